// The handlers of the profile panel and the profile dialogs, each answering its name until the profile
// code brings its logic.
#pragma once

#include <string>

#include "panel/shell/base_handler.h"

// The operations the main handler calls; until the profile panel brings its list they do nothing.
class CPanelProfileHandler : public CBaseHandler {
 public:
  CPanelProfileHandler() : CBaseHandler(u"PanelProfile") {}
  // Forgets the selected profile.
  virtual void ClearSelection() {}
  // Clears the selection and redraws.
  virtual void ResetSelection() {}
  // Finds the profile that matches the current values and checks its button.
  virtual void RefreshSelection(BOOL bRedraw) {}
  // Loads and applies the factory default profile; TRUE on success.
  virtual BOOL LoadFactoryDefault() { return FALSE; }
  // Installs the Dolby static keys.
  virtual void ApplyDolbyStaticKeys() {}
  // Deletes the user profiles and their buttons.
  virtual BOOL DeleteAllUserProfiles(BOOL bRelayout) { return FALSE; }
  // TRUE when a profile key changed outside the panel; its qualified name goes to `changed`.
  virtual BOOL FindChangedSetting(std::u16string* changed) { return FALSE; }
  // TRUE when the written key (endpoint name, ".", key) concerns the profiles.
  virtual BOOL OnPropertyChanged(const std::u16string& qualifiedName) { return FALSE; }
  // Set: the next RefreshSelection re-checks every listed profile first.
  int m_nRefreshAvailability = 1;
};

class CProfileAddingDlgHandler : public CBaseHandler {
 public:
  CProfileAddingDlgHandler() : CBaseHandler(u"Dialog_AddProFile") {}
};

class CProfileDeletingDlgHandler : public CBaseHandler {
 public:
  CProfileDeletingDlgHandler() : CBaseHandler(u"Dialog_DelProFile") {}
};
