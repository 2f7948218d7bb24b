// The handler of the main window, as far as the pages and profiles call it: the main-handler interface,
// the refreshes a page asks for, stopping every test, the two panels' handlers and the speaker test.
// Until the main window's own logic arrives each refresh leaves the window as it is.
#pragma once

#include <memory>
#include <string>

#include "panel/shell/base_handler.h"
#include "panel/shell/main_handler_interface.h"
#include "panel/shell/speaker_test_player.h"

class CMainHandler : public CBaseHandler, public IMainHandler {
 public:
  CMainHandler();
  // Waits for a speaker-test stop worker that still uses the player.
  ~CMainHandler() override;

  // ---- IMainHandler ----
  void ShowInfoDialog() override {}
  void ShowAppSettingDialog() override {}
  void RestoreMainWindow() override {}
  void ShowAsioPanel() override {}
  void Notify(int code) override { OnNotify(code); }
  void MinimizeMainWindow() override {}
  void CloseMainWindow() override {}
  void OpenFile(const std::u16string& path) override {}
  void SwitchStatusProfile(int panel, BOOL bAnimate) override {}
  void OnPropertyChanged(const std::u16string& key, BOOL bRefreshStatus) override {}
  float GetMasterVolume() override { return 0.0f; }

  // The main window's volume slider and mute button read the driver again.
  void UpdateVolumeSlider() {}
  void UpdateMuteButton() {}
  // Re-reads the current page's endpoint and values.
  void UpdateCurrentEndpoint() {}
  // Stops the virtual speakers' rotation and the speaker test.
  void StopAllTests() { RunStopOnWorker(TRUE); }

  CSpeakerTestPlayer* GetSpeakerTestPlayer() { return m_pSpeakerTest.get(); }
  IHandler* GetStatusHandler() const { return m_pStatusHandler; }
  IHandler* GetProfileHandler() const { return m_pProfileHandler; }

 protected:
  IHandler* m_pStatusHandler = nullptr;
  IHandler* m_pProfileHandler = nullptr;
  std::unique_ptr<CSpeakerTestPlayer> m_pSpeakerTest;
};
