// The handlers of the message box and of the welcome message dialog.
#pragma once

#include <string>

#include "panel/shell/base_handler.h"

class IMessageBoxHandler {
 public:
  // Each ends the hosting dialog with 6, 7, 2 and 1.
  virtual void OnYes() = 0;
  virtual void OnNo() = 0;
  virtual void OnCancel() = 0;
  virtual void OnClose() = 0;

 protected:
  ~IMessageBoxHandler() = default;
};

// The box's text, title and type come through the language table's entries "ml_Message_Text",
// "ml_Message_Title" and "ml_Message_Type" (the type as a decimal number).
class CMessageBoxHandler : public CBaseHandler, public IMessageBoxHandler {
 public:
  CMessageBoxHandler() = default;

  void OnInitialize() override;
  // TRUE for every name.
  BOOL OnButtonClick(const std::u16string& name) override;
  // 0 when the id names one of the box's buttons, else -1.
  int OnCommand(int controlId);

  void OnYes() override;
  void OnNo() override;
  void OnCancel() override;
  void OnClose() override;

 private:
  bool Answer(const std::u16string& name);
  void EndHostDialog(int result);
};

class CWelcomeMsgHandler : public CBaseHandler {
 public:
  CWelcomeMsgHandler() = default;

  void OnInitialize() override;
  // TRUE for every name.
  BOOL OnButtonClick(const std::u16string& name) override;

 private:
  BOOL m_bWelcome = TRUE;
};
