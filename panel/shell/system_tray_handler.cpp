/*
 * Turns clicks, slider moves and menu choices from the tray's pop-ups into calls on the driver and
 * on the main window's handler. Whichever is needed is looked up again for each event, as either
 * may be absent; the event then does less or nothing, and the controls are disabled. Mute is read
 * back from the endpoints instead of being remembered, so the drag is the one thing this class
 * itself carries between events. After a mute or volume change the main window's handler is told
 * to update its controls too.
 */
#include "panel/shell/system_tray_handler.h"

#include <algorithm>
#include <cstdint>

#include "panel/shell/app_settings.h"
#include "panel/shell/driver_instance.h"
#include "panel/shell/main_handler.h"
#include "panel/shell/sunglade_app.h"
#include "panel/shell/sunglade_dlg.h"
#include "panel/ui/window/layer_wnd.h"
#include "panel/ui/controls/skin_button.h"
#include "panel/ui/controls/skin_slider.h"
#include "platform/gui/input.h"
#include "platform/gui/window.h"

namespace {

// TRUE when every output is muted; one that cannot be read counts as muted.
bool AllOutputsMuted(IDriverInstance* driver) {
  for (int code : kFrameEndpoints) {
    int32_t muted = 0;
    void* value = &muted;
    // One readable endpoint with a 0 settles it: readings of 1, failed, 0 give false, while 1,
    // failed, 1 give true.
    if (driver->GetPropertyOnEndpoint(code, u"MuteControl", &value, kValueInteger, 4, nullptr, 0, 0, 1, 0) ==
            kResultOk &&
        muted == 0)
      return false;
  }
  return true;
}

}  // namespace

CMainHandler* CSystemTrayHandler::MainWindowHandler() {
  CSungladeApp* app = GetSungladeApp();
  return app && app->m_pMainDlg ? app->m_pMainDlg->GetMainHandler() : nullptr;
}

void CSystemTrayHandler::UpdateControls(BOOL bRedraw) {
  IDriverInstance* driver = GetDriverInstance();
  const bool active = driver && driver->IsMainRenderActive();
  if (auto* mute = dynamic_cast<CxSkinButton*>(FindControl(u"SpeakerMute"))) {
    if (active)
      mute->SetState(AllOutputsMuted(driver) ? TRUE : FALSE, TRUE);
    else
      mute->EnableWindow(FALSE, FALSE);
    if (bRedraw) mute->Redraw(FALSE);
  }
  if (auto* slider = dynamic_cast<CxSkinSlider*>(FindControl(u"SpeakerVol"))) {
    CMainHandler* main = MainWindowHandler();
    // The slider counts in hundredths: a master volume of 0.35 puts the thumb at 35.
    if (active && main)
      slider->SetPos(main->GetMasterVolume() * 100.0f, TRUE);
    else
      slider->EnableWindow(FALSE, FALSE);
    if (bRedraw) slider->Redraw(FALSE);
  }
}

BOOL CSystemTrayHandler::OnButtonClick(const std::u16string& name) {
  if (name != u"SpeakerMute") return TRUE;
  IDriverInstance* driver = GetDriverInstance();
  if (!driver) return TRUE;
  // A mixed state is muted first: with 1, 0, 1 the click writes 1 to all three; once those hold,
  // the next click writes 0.
  const int32_t state = AllOutputsMuted(driver) ? 0 : 1;
  for (int code : kFrameEndpoints) {
    int32_t value = state;
    driver->SetPropertyOnEndpoint(code, u"MuteControl", &value, kValueInteger, 4, nullptr, 0, 0);
  }
  if (CMainHandler* main = MainWindowHandler()) {
    main->UpdateMuteButton();
    main->UpdateCurrentEndpoint();
  }
  return TRUE;
}

BOOL CSystemTrayHandler::OnSliderPosChanged(const std::u16string& name, float pos, int code) {
  IDriverInstance* driver = GetDriverInstance();
  CMainHandler* main = MainWindowHandler();
  if (!driver || !main) return TRUE;
  // The volume from before the first move is the drag's starting point, so an active drag is not
  // started again from a volume it has already changed.
  if (!m_drag.Active()) m_drag.Start(driver, main->GetMasterVolume());
  m_drag.Move(driver, pos, code);
  main->UpdateVolumeSlider();
  main->UpdateCurrentEndpoint();
  return TRUE;
}

void CSystemTrayHandler::OnMenuClosed(const std::u16string&, int, const std::u16string& item) {
  CMainHandler* main = MainWindowHandler();
  if (item == u"OpenMainWnd") {
    if (main) main->RestoreMainWindow();
  } else if (item == u"VolumeControl") {
    LaunchVolumeControl();
  } else if (item == u"WindowMediaPlayer") {
    LaunchMediaPlayer();
  } else if (item == u"SoundRecorder") {
    LaunchSoundRecorder();
  } else if (item == u"MultimediaProperties") {
    LaunchMultimediaProperties();
  } else if (item == u"ASIO") {
    // The driver's dialog takes the active window as its owner; the menu is still active while it closes,
    // and the main window closes the dialog (as an owned "ASIO" window) when the card goes.
    CSungladeApp* app = GetSungladeApp();
    HWND window = app && app->m_pMainDlg ? app->m_pMainDlg->m_hWnd : nullptr;
    if (window && ::IsWindowVisible(window)) ::SetActiveWindow(window);
    if (main) main->ShowAsioPanel();
  } else if (item == u"Settings") {
    PostToHost(WM_COMMAND, kCmdOpenSettings);
  } else if (item == u"AppClose") {
    if (main) {
      main->RestoreMainWindow();
      main->OnNotify(kCmdExitRequest);
    }
    CSungladeApp* app = GetSungladeApp();
    // Posted, so it is handled after this callback has returned; it needs the window's handle but
    // no main handler.
    if (app && app->m_pMainDlg && app->m_pMainDlg->m_hWnd)
      ::PostMessageW(app->m_pMainDlg->m_hWnd, WM_COMMAND, kCmdExitRequest, 0);
  }
}
