// What every other handler asks of the main window: its dialogs, its window commands, the panels'
// refresh after a driver write, and the master volume.
#pragma once

#include <string>

#include "platform/base/types.h"

class IMainHandler {
 public:
  virtual void ShowInfoDialog() = 0;
  virtual void ShowAppSettingDialog() = 0;
  virtual void RestoreMainWindow() = 0;
  virtual void ShowAsioPanel() = 0;
  virtual void Notify(int code) = 0;
  virtual void MinimizeMainWindow() = 0;
  virtual void CloseMainWindow() = 0;
  virtual void OpenFile(const std::u16string& path) = 0;
  // 1 the status panel, 2 the profile panel.
  virtual void SwitchStatusProfile(int panel, BOOL bAnimate) = 0;
  // A handler wrote the key; the status and profile panels follow.
  virtual void OnPropertyChanged(const std::u16string& key, BOOL bRefreshStatus) = 0;
  virtual float GetMasterVolume() = 0;

 protected:
  ~IMainHandler() = default;
};
