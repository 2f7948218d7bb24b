// The two dialogs of the profile strip's "AddProfile" and "DeleteProfile" buttons: saving the current
// settings of the default render endpoint as a named user profile (its document and its button markup),
// and deleting user profiles one at a time. DeleteUserProfiles removes every user profile without a window.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "panel/profiles/profile_control.h"
#include "panel/profiles/profile_panel_handler.h"
#include "panel/shell/base_handler.h"

class IXmlObject;

// Deletes every markup file with a ".profile" twin, and the twin, in the data folder's "Profile\" and its
// Speaker, HeadPhone and SPDIFOut folders; a file without a twin stays.
void DeleteUserProfiles();

// TRUE for a profile name that can name a file: no character below U+0020, none of / \ : * ? " < > |,
// and no reserved device name, alone or before a point.
BOOL IsValidProfileName(const std::u16string& name);

class CProfileAddingDlgHandler : public CBaseHandler, public IProfileControllerListener {
 public:
  CProfileAddingDlgHandler() : CBaseHandler(u"Dialog_AddProFile") {}

  void OnInitialize() override;
  BOOL OnButtonClick(const std::u16string& name) override;

  // TRUE when both files were written; on a failure the pair on disk is as it was before.
  BOOL WriteProfileFile(const std::u16string& name, const std::u16string& description);
  // The document of the driver's current values; the save's result.
  int WriteProfileDocument(const std::u16string& path);
  void WriteEndpoints(IXmlObject* root);
  IXmlObject* GetOrCreateApoEffect(IXmlObject* endpoint, int code, int row, std::map<std::u16string, IXmlObject*>& apos);
  int AddPropertyElement(int code, IXmlObject* apo, int row, int channel);
  void LoadButtonTemplate();

  void OnLoaded(IXmlObject* root) override;
  void OnError(const std::u16string& message) override {}

 private:
  void EndHostDialog(int result);
  int Message(const char16_t* text, const char16_t* title, UINT type);

  std::u16string m_strName;
  std::u16string m_strDescription;
  std::u16string m_strMarkupTarget;  // where OnLoaded saves the button markup
  int m_nMarkupSaved = 0;
};

class CProfileDeletingDlgHandler : public CBaseHandler, public IProfileControllerListener {
 public:
  CProfileDeletingDlgHandler() : CBaseHandler(u"Dialog_DelProFile") {}

  void OnInitialize() override;
  BOOL OnButtonClick(const std::u16string& name) override;
  void OnComboBoxSelChange(const std::u16string& name, int index) override;

  void FillProfileList();
  void OnSelectionChanged(const std::u16string& name, int index, BOOL bRedraw);
  void ShowDescription(const std::u16string& text);

  void OnLoaded(IXmlObject* root) override;
  void OnError(const std::u16string& message) override {}

  const std::vector<std::u16string>& GetMarkupList() const { return m_markupList; }

 private:
  void EndHostDialog(int result);
  void Redraw();

  int32_t m_nDeletedCount = 0;
  int32_t m_nSelectedIndex = 0;
  std::vector<std::u16string> m_markupList;
};
