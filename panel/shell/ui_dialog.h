// The skinned top-level dialog built from a markup file: the base of the main window and of every markup
// dialog. Its markup names the window, which attaches the window's handler; the handler is told to
// initialise once the content is built. While open it is listed with the main window. Strings pass
// between the opener and the dialog's handler: a list the opener fills before the run, and a table the
// handler fills for the opener to read after it.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "panel/ui/window/skin_dialog.h"

class IHandler;

// Dialog templates: the main window, the message box, and every other markup dialog (system modal).
inline constexpr UINT kMessageBoxDialogId = 200;
inline constexpr UINT kMarkupDialogId = 201;

// Private messages every skinned top-level dialog understands, each with its object as wParam.
inline constexpr UINT kMsgInitializeHandler = 1125;
inline constexpr UINT kMsgRedrawElement = 1126;
// A handler's notification (the code in lParam) for itself on the dialog's thread; dropped when the
// handler (wParam) is no longer attached to the dialog.
inline constexpr UINT kMsgNotifyHandler = 1145;

class CUIDialog : public CxSkinDialog {
 public:
  CUIDialog(UINT templateId, CWnd* parent);
  ~CUIDialog() override;

  // The full path of the markup file, set before the dialog runs.
  std::u16string m_strMarkupFile;

  void SetDialogString(const std::u16string& key, const std::u16string& value) { m_dialogStrings[key] = value; }
  // Empty when the key is missing.
  std::u16string GetDialogString(const std::u16string& key) const;
  void ClearDialogStrings() { m_dialogStrings.clear(); }

  void SetStringList(std::vector<std::u16string> list) { m_stringList = std::move(list); }
  const std::vector<std::u16string>& GetStringList() const { return m_stringList; }

  // The Name of the markup window.
  const std::u16string& GetDialogName() const { return GetName(); }

  // A visible dialog is hidden and shown again without activation, then redrawn whole.
  virtual void Reshow();

  // The dialog whose tree holds the element; null when it lies in no top-level markup dialog.
  static CUIDialog* FromElement(CLayerWnd* element);

  BOOL OnInitDialog() override;
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

 private:
  bool IsMainWindow() const;
  // The handler when it is this dialog's own or that of a control in its tree: a posted pointer is only
  // followed while what it names is still attached here.
  IHandler* AttachedHandler(const void* handler);

  std::map<std::u16string, std::u16string> m_dialogStrings;
  std::vector<std::u16string> m_stringList;
};
