/*
 * Receives what the system, the driver and the user report to the main window and passes it to
 * CMainHandler. The driver callback only posts messages and sets flags; WindowProc hands the
 * private messages to HandlePrivate. m_pending holds one mark per private message, so PostUnique
 * queues a message once until TakeUnique clears the mark as its handling starts. Comparing the
 * driver with the panel waits for m_bRefreshPending, which a timer looks at. OnInitDialog sets up
 * the registrations, the driver and the markup content, and WM_DESTROY takes the registrations
 * back.
 */
#include "panel/shell/sunglade_dlg.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "panel/shell/app_settings.h"
#include "panel/shell/driver_instance.h"
#include "panel/shell/main_handler.h"
#include "panel/shell/sunglade_app.h"
#include "panel/ui/controls/skin_ctrl.h"
#include "panel/shell/system_tray.h"
#include "panel/shell/system_tray_handler.h"
#include "platform/gui/device_notification.h"
#include "platform/gui/gdi/gdi.h"
#include "platform/gui/resources.h"
#include "platform/gui/input.h"
#include "platform/gui/shell/shell_api.h"
#include "platform/gui/window.h"
#include "platform/portcls/ks_constants.h"
#include "platform/base/format.h"
#include "platform/win32/error.h"
#include "platform/win32/message_box.h"
#include "platform/win32/sync.h"

namespace {

constexpr UINT kSysCommandClose = 0xF060;
// Windows parks a minimised window far off the desktop, near -32000. A left edge there counts as
// minimised, while -1920 on a monitor to the left does not.
constexpr int kMinimisedOffset = 10000;

// What each notification flag asks the window to do.
struct FlagMessage {
  uint32_t flags;
  UINT message;
};
constexpr FlagMessage kFlagMessages[] = {
    {1, 1128}, {16, 1128}, {2, 1127}, {4, 1127}, {8, 1127}, {32, 1127}, {64, 1129},
    {128, 1130}, {256, 1139}, {512, 1137}, {1024, 1138}, {2048, 1143},
};

CSungladeDlg* MainWindow() {
  CSungladeApp* app = GetSungladeApp();
  return app ? app->m_pMainDlg : nullptr;
}

bool IsVistaOrLater() {
  CSungladeApp* app = GetSungladeApp();
  return !app || app->IsVistaOrLater();
}

// WM_DEVICECHANGE also comes with a null lParam or other broadcast types, so the header is checked
// before the larger structure is read. One character is taken off the size because the device name
// is not needed.
bool IsAudioInterface(LPARAM lParam) {
  const auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(lParam);
  if (!header || header->dbch_devicetype != DBT_DEVTYP_DEVICEINTERFACE ||
      header->dbch_size < sizeof(DEV_BROADCAST_DEVICEINTERFACE_W) - sizeof(WCHAR))
    return false;
  const auto* broadcast = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(lParam);
  return std::memcmp(&broadcast->dbcc_classguid, &KSCATEGORY_AUDIO, sizeof(GUID)) == 0;
}

}  // namespace

CSungladeDlg::CSungladeDlg(CWnd* parent) : CUIDialog(kMainDialogId, parent) {
  m_hIcon = ::LoadIconW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(kAppIconId));
  if (CSungladeApp* app = GetSungladeApp())
    m_hTrayImage = static_cast<HICON>(::LoadImageW(nullptr, (app->m_skinFolder + u"Main\\SystemTray.ico").c_str(),
                                                   IMAGE_ICON, 0, 0, LR_LOADFROMFILE));
  // Only an icon loaded from the file belongs to this object. The fallback is the shared
  // application icon, which must not be destroyed.
  m_bTrayImageFromFile = m_hTrayImage != nullptr;
  if (!m_hTrayImage) m_hTrayImage = m_hIcon;
  CAppSettings* settings = GetAppSettings();
  m_bWelcomePending = settings && settings->WelcomeMsg != 0;
}

CSungladeDlg::~CSungladeDlg() {
  delete m_pSystemTray;
  if (m_bTrayImageFromFile) ::DestroyIcon(m_hTrayImage);
}

// Hiding keeps the tray object, so a later call shows the same one again. It is created at the
// first showing.
void CSungladeDlg::ShowTrayIcon(BOOL show) {
  if (!show) {
    if (m_pSystemTray) m_pSystemTray->HideIcon();
    return;
  }
  if (!m_pSystemTray) {
    CSungladeApp* app = GetSungladeApp();
    if (!m_trayMessage) m_trayMessage = RegisterWindowMessageW(u"Sunglade tray notification");
    m_pSystemTray = new CSystemTray;
    m_pSystemTray->Create(nullptr, m_trayMessage, app ? app->m_productName : u"Orlo Tessary", m_hTrayImage,
                          kTrayIconId);
  }
  m_pSystemTray->ShowIcon();
}

CMainHandler* CSungladeDlg::GetMainHandler() { return dynamic_cast<CMainHandler*>(GetHandler()); }

// Queues a private message with zero parameters unless one is waiting already. The exchange sets
// the mark and tells in one step whether it was set before, so two callers at once cannot both
// post. Messages outside the private range are ignored.
void CSungladeDlg::PostUnique(UINT message) {
  if (message < kMsgFirstPrivate || message > kMsgLastPrivate) return;
  if (m_pending[message - kMsgFirstPrivate].exchange(true)) return;
  // The mark is taken back when nothing was queued; left set, it would suppress this message from
  // then on, because no handling would come to clear it.
  if (!m_hWnd || !::PostMessageW(m_hWnd, message, 0, 0)) m_pending[message - kMsgFirstPrivate].store(false);
}

// Called before the work and not after it, so that a change reported during the work queues the
// message again and is not lost.
bool CSungladeDlg::TakeUnique(UINT message) {
  if (message < kMsgFirstPrivate || message > kMsgLastPrivate) return false;
  m_pending[message - kMsgFirstPrivate].store(false);
  return true;
}

void CSungladeDlg::OnConfLibNotify(uintptr_t, uintptr_t, int32_t event, uint32_t flags) {
  CSungladeDlg* window = MainWindow();
  if (!window || window->m_bClosing.load() || !window->m_hWnd) return;
  switch (event) {
    // Volume events are posted without a mark. HandlePrivate turns each relay into
    // PostUnique(kMsgRefreshVolume), so three relays waiting in a row lead to one refresh: the
    // first queues it behind the others, and the next two find the mark set.
    case 0:
    case 1:
    case 2:
      ::PostMessageW(window->m_hWnd, kMsgRelayNotify, kMsgRefreshVolume, 0);
      return;
    case 8:
      window->PostUnique(1134);
      return;
    case 12:
    case 13:
      window->PostUnique(1130);
      window->m_bRefreshPending.store(true);
      return;
    default:
      break;
  }
  if (flags == 0) {
    window->PostUnique(1140);
    return;
  }
  // The flags are matched as a whole value. 4 finds 1127, while a combination such as 1 | 2 = 3
  // matches no row and is ignored.
  for (const FlagMessage& row : kFlagMessages)
    if (row.flags == flags) {
      window->PostUnique(row.message);
      if (flags == 128) window->m_bRefreshPending.store(true);
      return;
    }
}

BOOL CSungladeDlg::OnInitDialog() {
  CxSkinDialog::OnInitDialog();
  // The desktop's DPI is not measured into the markup library's ScreenDpi: its font heights are divided by
  // DPI / 96 because Windows' text scales points with the DPI, which our text layer does not, so the
  // division would only shrink the text. It is due once the text layer scales with the DPI.
  m_deviceChangeMessage = RegisterWindowMessageW(u"winmm_devicechange");
  CSungladeApp* app = GetSungladeApp();
  CAppSettings* settings = GetAppSettings();
  // The taskbar button gets a window menu.
  ::SetWindowLongW(m_hWnd, GWL_STYLE, ::GetWindowLongW(m_hWnd, GWL_STYLE) | WS_MINIMIZEBOX | WS_SYSMENU);
  if (m_hIcon) {
    SetIcon(m_hIcon, TRUE);
    SetIcon(m_hIcon, FALSE);
  }
  const int transparency = settings ? settings->UITransparent : 0;
  SetTransparency(transparency, FALSE);
  if (!IsVistaOrLater()) {
    OpenMixerNotification();
    RegisterAudioNotification();
  }
  IDriverInstance* driver = app ? app->m_pDriverInstance : nullptr;
  if (driver) {
    driver->RegisterCallback(&CSungladeDlg::OnConfLibNotify);
    driver->EnumerateDevices();
    driver->InitFeaturePages();
  }
  IRvlController* controller = app ? app->m_pRvlController : nullptr;
  if (app) m_strMarkupFile = app->m_skinFolder + u"MainWindow.rvl";
  if (!controller || !controller->CreateWindowFromMarkup(m_strMarkupFile, static_cast<CxSkinObject*>(this), nullptr)) {
    // The skin's files have said why in the debug output; the run ends as a failure.
    if (app) app->MarkRunFailed();
    // Posted, so that the window is destroyed after its initialisation has returned.
    PostMessage(WM_COMMAND, kCmdExit, 0);
  } else {
    if (GetTransparency() != transparency) SetTransparency(transparency, FALSE);
    const DWORD flags = app->m_switchFlags;
    // A hidden or driverless start skips the layout and the welcome message; OnRestore makes up
    // for both when the window is shown.
    if (!(flags & (kSwitchHidden | kFlagNoDriver))) {
      CMainHandler* handler = GetMainHandler();
      // After creation the device list and the shown panel are laid out with the frame.
      if (handler) handler->Reinitialize(FALSE);
      m_root.Invalidate(TRUE);
      // A device that appeared during start-up.
      if (driver && handler && driver->GetDeviceCountNow() > driver->GetDeviceEntryCount()) {
        driver->EnumerateDevices();
        handler->Reinitialize(FALSE);
      }
      PostWelcomeIfPending();
    }
    SetTimer(kStaleCheckTimer, kStaleCheckPeriodMs);
    m_bTimerSet = true;
    if (settings && settings->SystemTray) ShowTrayIcon(TRUE);
    if (flags) ApplySwitches(flags);
  }
  if (driver) driver->ApplyListenSettings();
  // Only to hear of full-screen applications; it reserves no space.
  APPBARDATA bar{};
  bar.cbSize = sizeof bar;
  bar.hWnd = m_hWnd;
  bar.uCallbackMessage = kMsgAppBar;
  m_bAppBar = SHAppBarMessage(ABM_NEW, &bar) != FALSE;
  return TRUE;
}

// The order is fixed and differs from the bit order. For "/q /i /p", 0x08 | 0x10 | 0x40 = 0x58,
// the factory defaults are loaded first, then the exit request is posted, and the static keys are
// still applied because the posted command waits in the queue.
void CSungladeDlg::ApplySwitches(DWORD flags) {
  for (DWORD flag : {kFlagNoDriver, kSwitchHidden, kSwitchUserProfiles, kSwitchFactoryProfile, kSwitchQuiet,
                     kSwitchStaticKeys})
    if (flags & flag) ApplySwitch(flag);
}

void CSungladeDlg::ApplySwitch(DWORD flag) {
  CAppSettings* settings = GetAppSettings();
  switch (flag) {
    case kSwitchHidden:
      if (settings && settings->SystemTray) {
        // Until the posted command has run, OnRestore does nothing, so the window does not show up
        // in between.
        m_bHidePending = true;
        PostMessage(WM_COMMAND, kCmdHideToTray, 0);
      } else {
        // Without a tray icon a hidden window would be hard to reach again, so it is minimised to
        // the taskbar instead.
        m_root.Invalidate(TRUE);
        PostMessage(WM_COMMAND, kCmdMinimize, 0);
      }
      break;
    case kSwitchQuiet:
      PostMessage(WM_COMMAND, kCmdExitRequest, 0);
      break;
    case kFlagNoDriver:
      PostMessage(WM_COMMAND, kCmdHideToTray, 0);
      // OnInitDialog may have just shown the icon for the SystemTray setting. It stays away until
      // a device arrival brings it back through OnDeviceListChanged.
      ShowTrayIcon(FALSE);
      break;
    case kSwitchUserProfiles:
      if (CMainHandler* handler = GetMainHandler()) handler->DeleteUserProfiles();
      break;
    case kSwitchFactoryProfile:
      if (CMainHandler* handler = GetMainHandler()) handler->LoadFactoryDefaults();
      break;
    case kSwitchStaticKeys:
      if (CMainHandler* handler = GetMainHandler()) handler->ApplyDolbyStaticKeys();
      break;
    default:
      break;
  }
}

void CSungladeDlg::HideToTray() {
  CloseChildDialogs();
  // An active window that belongs to this one without being in m_childDialogs is not closed above,
  // so it is hidden separately.
  HWND active = ::GetActiveWindow();
  if (active && active != m_hWnd && (::GetParent(active) == m_hWnd || ::GetWindow(active, GW_OWNER) == m_hWnd))
    ::ShowWindow(active, SW_HIDE);
  ShowWindow(SW_HIDE);
  m_bHidePending = false;
}

void CSungladeDlg::OnMinimize() {
  if (m_childDialogs.empty()) ShowWindow(SW_MINIMIZE);
}

void CSungladeDlg::OnRestore() {
  if (m_bHidePending) return;
  if (CMainHandler* handler = GetMainHandler()) handler->Reinitialize(FALSE);
  ShowWindow(SW_RESTORE);
  PostWelcomeIfPending();
}

void CSungladeDlg::PostWelcomeIfPending() {
  if (!m_bWelcomePending) return;
  m_bWelcomePending = false;
  PostMessage(WM_COMMAND, kCmdShowWelcome, 0);
}

// An open welcome dialog is left as it is. The new one can be a local object because DoModal
// returns only after it has closed.
void CSungladeDlg::OnShowWelcome() {
  for (CUIDialog* dialog : m_childDialogs)
    if (dialog->GetDialogName() == u"Dialog_WelcomeMsg") return;
  CloseChildDialogs();
  CSungladeApp* app = GetSungladeApp();
  if (!app) return;
  CUIDialog dialog(kMarkupDialogId, this);
  dialog.m_strMarkupFile = app->m_skinFolder + u"Dialog_WelcomeMsg.rvl";
  dialog.DoModal();
}

void CSungladeDlg::OnExitRequest() {
  CloseChildDialogs();
  // Posted and not called, to give the modal loops of the cancelled dialogs a chance to unwind
  // before the main window is destroyed.
  PostMessage(WM_COMMAND, kCmdExit, 0);
}

void CSungladeDlg::OnExit() {
  if (m_bTimerSet) {
    KillTimer(kStaleCheckTimer);
    m_bTimerSet = false;
  }
  // The exchange lets only the first exit through and at the same time stops OnConfLibNotify from
  // posting to the window.
  if (m_bClosing.exchange(true)) return;
  delete m_pSystemTray;
  m_pSystemTray = nullptr;
  if (HWND tray = ::FindWindowW(u"Shell_TrayWnd", u""))
    if (HWND area = ::FindWindowExW(tray, nullptr, u"TrayNotifyWnd", u"")) ::InvalidateRect(area, nullptr, TRUE);
  DestroyWindow();
}

void CSungladeDlg::OnCancel() {
  CAppSettings* settings = GetAppSettings();
  if (settings && settings->SystemTray)
    HideToTray();
  else
    OnExit();
}

void CSungladeDlg::OnAppSettings() {
  for (CUIDialog* dialog : m_childDialogs)
    if (dialog->GetDialogName() == u"Dialog_AppSetting") return;
  if (!m_childDialogs.empty()) {
    // The settings open on the retry, once the others are closed.
    CloseChildDialogs();
    PostMessage(WM_COMMAND, kCmdOpenSettings, 0);
    return;
  }
  if (CMainHandler* handler = GetMainHandler()) handler->ShowAppSettingDialog();
}

// Works on a copy, because closing a dialog may change m_childDialogs during the loop. The last in
// the list goes first, so a dialog opened from another is closed before it, and each handler gets
// OnDestroy before its window is cancelled.
void CSungladeDlg::CloseChildDialogs() {
  const std::vector<CUIDialog*> open = m_childDialogs;
  for (auto it = open.rbegin(); it != open.rend(); ++it) {
    if (IHandler* handler = (*it)->GetHandler()) handler->OnDestroy();
    if ((*it)->m_hWnd) ::SendMessageW((*it)->m_hWnd, WM_COMMAND, IDCANCEL, 0);
  }
  m_childDialogs.clear();
}

// Finds the top-level windows belonging to the main one whose title contains "ASIO" in capitals.
// They are collected first and closed afterwards, so that the set of windows is not altered from
// inside the EnumWindows walk.
void CSungladeDlg::CloseAsioPanels() {
  struct Walk {
    HWND main;
    std::vector<HWND> found;
  } walk{m_hWnd, {}};
  ::EnumWindows(
      [](HWND window, LPARAM lParam) -> BOOL {
        auto* w = reinterpret_cast<Walk*>(lParam);
        if (::GetParent(window) != w->main && ::GetWindow(window, GW_OWNER) != w->main) return TRUE;
        WCHAR title[100] = {};
        ::GetWindowTextW(window, title, 100);
        if (std::u16string(title).find(u"ASIO") != std::u16string::npos) w->found.push_back(window);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&walk));
  for (HWND window : walk.found) ::SendMessageW(window, WM_CLOSE, 0, 0);
}

void CSungladeDlg::ReshowWindows() {
  const std::vector<CUIDialog*> open = m_childDialogs;
  for (auto it = open.rbegin(); it != open.rend(); ++it) (*it)->Reshow();
  Reshow();
}

void CSungladeDlg::OnDeviceListChanged(BOOL bArrival) {
  CMainHandler* handler = GetMainHandler();
  CSungladeApp* app = GetSungladeApp();
  IDriverInstance* driver = app ? app->m_pDriverInstance : nullptr;
  if (!handler || !driver) return;
  if (bArrival) {
    ::Sleep(500);  // the device settles
    if (driver->GetDeviceCountNow() <= 0) return;
    if (driver->GetDeviceEntryCount() == 0) CloseChildDialogs();
    driver->EnumerateDevices();
    handler->Reinitialize(TRUE);
    CAppSettings* settings = GetAppSettings();
    if (settings && settings->SystemTray) ShowTrayIcon(TRUE);
    handler->OpenStartPageIfNone();
    return;
  }
  const int now = driver->GetDeviceCountNow();
  // A second notice of the same removal finds nothing gone; compare with the entries in use.
  if (now >= driver->GetDeviceEntryCount()) return;
  // Taken before the enumeration, which may choose another current endpoint.
  const std::u16string current = driver->GetCurrentEndpointName();
  driver->EnumerateDevices();
  // With the last device gone the process keeps running unseen, and a later arrival shows the tray
  // icon again if the setting allows it.
  if (now == 0) {
    CloseAsioPanels();
    HideToTray();
    ShowTrayIcon(FALSE);
    return;
  }
  if (driver->IsEndpointPresent(current) != 1)
    handler->SwitchPage(driver->GetEndpointDisplayName(driver->GetCurrentEndpointName()), FALSE);
  handler->Reinitialize(TRUE);
}

// Closes a handle from an earlier call first, since before Vista each audio device arrival comes
// here again. Having no mixer at all counts as success. Only mixer 0 is opened, and its changes
// reach WindowProc as MM_MIXM_ messages.
BOOL CSungladeDlg::OpenMixerNotification() {
  CloseMixerNotification();
  m_mixerCount = mixerGetNumDevs();
  if (m_mixerCount == 0) return TRUE;
  if (mixerOpen(&m_hMixer, 0, reinterpret_cast<DWORD_PTR>(m_hWnd), 0, CALLBACK_WINDOW | MIXER_OBJECTF_MIXER) !=
      MMSYSERR_NOERROR) {
    m_hMixer = nullptr;
    return FALSE;
  }
  MIXERCAPSW caps{};
  return mixerGetDevCapsW(reinterpret_cast<UINT_PTR>(m_hMixer), &caps, sizeof caps) == MMSYSERR_NOERROR;
}

BOOL CSungladeDlg::CloseMixerNotification() {
  if (!m_hMixer) return TRUE;
  const BOOL closed = mixerClose(m_hMixer) == MMSYSERR_NOERROR;
  m_hMixer = nullptr;
  return closed;
}

void CSungladeDlg::UnregisterAudioNotification() {
  if (!m_hDeviceNotify) return;
  UnregisterDeviceNotification(m_hDeviceNotify);
  m_hDeviceNotify = nullptr;
}

// Asks for WM_DEVICECHANGE about audio interfaces only. An earlier registration is dropped first,
// so the window does not hold two.
BOOL CSungladeDlg::RegisterAudioNotification() {
  UnregisterAudioNotification();
  DEV_BROADCAST_DEVICEINTERFACE_W filter{};
  filter.dbcc_size = sizeof filter;
  filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  filter.dbcc_classguid = KSCATEGORY_AUDIO;
  m_hDeviceNotify = RegisterDeviceNotificationW(m_hWnd, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
  if (m_hDeviceNotify) return TRUE;
  const std::u16string text =
      sim::FormatWideF(u"RegisterDeviceNotification failed: %d\n", static_cast<int>(GetLastError()));
  MessageBoxW(m_hWnd, text.c_str(), u"Registration", MB_OK);
  return FALSE;
}

// OnConfLibNotify raises the flag for events 12 and 13 and for flag 128, so ticks without such a
// report return at once.
void CSungladeDlg::OnStaleCheck() {
  // Cleared before the collection, so a change flagged meanwhile is seen at the next tick.
  if (!m_bRefreshPending.exchange(false)) return;
  CMainHandler* handler = GetMainHandler();
  if (!handler) return;
  BOOL effects = FALSE, panel = FALSE, page = FALSE;
  std::u16string key;
  if (handler->CollectExternalChanges(&effects, &panel, &page, &key))
    handler->ApplyExternalChanges(effects, panel, page, key);
}

// Returns true when the message was consumed, even if there was no handler to act on it; false
// sends it on to the base class.
bool CSungladeDlg::HandlePrivate(UINT message, WPARAM wParam, LPARAM lParam) {
  CMainHandler* handler = GetMainHandler();
  switch (message) {
    case kMsgRelayNotify:
      if (wParam == kMsgRefreshVolume) PostUnique(kMsgRefreshVolume);
      return true;
    case kMsgRefreshVolume:
      TakeUnique(message);
      if (handler) handler->RefreshVolume();
      return true;
    // Several sources fold together here: flags 2, 4, 8 and 32 all arrive as 1127 and are reported
    // to the handler as 4, while 1 and 16 arrive as 1128 and are reported as 1. The device list is
    // renewed between the two OnNotify calls.
    case 1127:
    case 1128:
      TakeUnique(message);
      if (handler) handler->OnNotify(32888);
      OnDeviceListChanged(message == 1128);
      if (handler) handler->OnNotify(message == 1128 ? 1 : 4);
      return true;
    case 1130:
    case 1137:
    case 1138:
    case 1139:
    case 1140:
    case 1143: {
      TakeUnique(message);
      // Turns a message back into the flag it was posted for: 512 went out as 1137 and comes back
      // as 512, and 1140 gives 0.
      static constexpr struct {
        UINT message;
        int code;
      } kCodes[] = {{1130, 128}, {1137, 512}, {1138, 1024}, {1139, 256}, {1140, 0}, {1143, 2048}};
      for (const auto& row : kCodes)
        if (row.message == message && handler) handler->OnNotify(row.code);
      return true;
    }
    // These carry a code in wParam, which PostUnique could not deliver, so there is no mark to
    // clear.
    case kMsgOpenSettingPage:
    case kMsgOpenSamplingRatePage:
    case kMsgOpenVexoSurroundPage:
      if (handler) {
        const int code = static_cast<int>(wParam);
        if (message == kMsgOpenSettingPage) handler->OpenSettingPage(code);
        if (message == kMsgOpenSamplingRatePage) handler->OpenSamplingRatePage(code);
        if (message == kMsgOpenVexoSurroundPage) handler->OpenVexoSurroundPage(code);
      }
      return true;
    case 1134:
      TakeUnique(message);
      if (handler) handler->OnTestSoundDone(wParam, lParam);
      return true;
    case 1129:
      TakeUnique(message);
      if (handler) handler->OnDefaultDeviceChanged();
      return true;
    case 1135:
      TakeUnique(message);
      ReshowWindows();
      return true;
    default:
      return false;
  }
}

// Messages not answered with a return go on to CUIDialog::WindowProc, including those marked
// handled; that flag only keeps them out of the self-activation test below.
LRESULT CSungladeDlg::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  CSungladeApp* app = GetSungladeApp();
  bool handled = false;
  switch (message) {
    case WM_MOVE: {
      RECT r{};
      ::GetWindowRect(m_hWnd, &r);
      if (std::abs(r.left) > kMinimisedOffset || std::abs(r.top) > kMinimisedOffset) {
        if (CMainHandler* handler = GetMainHandler()) handler->ClosePopups();
        if (m_pSystemTray && m_pSystemTray->m_hWnd) ::PostMessageW(m_pSystemTray->m_hWnd, kMsgCloseTrayPopups, 0, 0);
      }
      break;
    }
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case kCmdHideToTray: HideToTray(); return 0;
        case kCmdMinimize: OnMinimize(); return 0;
        case kCmdRestore: OnRestore(); return 0;
        case kCmdExitRequest: OnExitRequest(); return 0;
        case kCmdExit: OnExit(); return 0;
        case kCmdOpenSettings: OnAppSettings(); return 0;
        case kCmdShowWelcome: OnShowWelcome(); return 0;
        default: break;
      }
      break;
    case WM_SYSCOMMAND:
      if (wParam == kSysCommandClose && !m_childDialogs.empty()) {
        CUIDialog* last = m_childDialogs.back();
        if (IHandler* handler = last->GetHandler()) handler->OnDestroy();
        ::SendMessageW(last->m_hWnd, WM_COMMAND, IDCANCEL, 0);
        return 0;
      }
      break;
    // No WM_PAINT of the icon while minimised: the window system here never draws a minimised window, so
    // the skinned dialog's own painting serves every WM_PAINT.
    case WM_QUERYDRAGICON:
      return reinterpret_cast<LRESULT>(m_hIcon);
    case WM_QUERYENDSESSION:
      // Windows may end the process after this without ExitInstance being reached, so the settings
      // are saved now.
      if (CAppSettings* settings = GetAppSettings()) settings->Save();
      handled = true;
      break;
    case WM_DISPLAYCHANGE:
      // A full-screen application often changes the display mode; the redraw then waits until
      // kMsgAppBar reports its end.
      if (!m_bFullScreen) PostUnique(1135);
      handled = true;
      break;
    case WM_TIMER:
      if (wParam == kStaleCheckTimer) OnStaleCheck();
      handled = true;
      break;
    case MM_MIXM_LINE_CHANGE:
    case MM_MIXM_CONTROL_CHANGE:
      // From Vista on the configuration DLL reports volume changes.
      if (!IsVistaOrLater())
        if (CMainHandler* handler = GetMainHandler()) {
          if (handler->IsVolumeStale()) handler->RefreshVolume();
          handler->OnNotify(0);
        }
      handled = true;
      break;
    case WM_DEVICECHANGE:
      if (IsAudioInterface(lParam)) {
        if (wParam == DBT_DEVICEARRIVAL && !IsVistaOrLater()) OpenMixerNotification();
        // The driver's flags lead to the same messages, so a device reported by both routes is
        // handled once if the first message is still waiting.
        if (wParam == DBT_DEVICEARRIVAL) PostUnique(1128);
        if (wParam == DBT_DEVICEREMOVECOMPLETE) PostUnique(1127);
      }
      handled = true;
      break;
    case kMsgAppBar:
      // lParam is nonzero when a full-screen application opens and zero when the last one closes.
      // A close without a recorded open is ignored.
      if (wParam == ABN_FULLSCREENAPP) {
        if (lParam) {
          m_bFullScreen = true;
        } else if (m_bFullScreen) {
          m_bFullScreen = false;
          PostUnique(1135);
        }
      }
      return 0;
    case WM_DESTROY:
      if (CMainHandler* handler = GetMainHandler()) handler->OnDestroy();
      CloseMixerNotification();
      UnregisterAudioNotification();
      if (m_bAppBar) {
        APPBARDATA bar{};
        bar.cbSize = sizeof bar;
        bar.hWnd = m_hWnd;
        SHAppBarMessage(ABM_REMOVE, &bar);
        m_bAppBar = false;
      }
      break;
    default:
      if (message == kMsgRelayNotify || (message >= kMsgFirstPrivate && message <= kMsgLastPrivate))
        if (HandlePrivate(message, wParam, lParam)) return 0;
      break;
  }
  if (!handled && app && message == app->m_selfActivationMessage) {
    // wParam holds the second instance's switches. A value of 0, sent when it had none or only
    // "/h", falls outside the range and brings the window to the front if a device is active.
    if ((wParam >= 1 && wParam <= 16) || wParam == 64) {
      ApplySwitches(static_cast<DWORD>(wParam));
    } else if (app->m_pDriverInstance && app->m_pDriverInstance->GetActiveDeviceCount() > 0) {
      // Making the window topmost and taking that back at once lifts it above the others without
      // keeping it there.
      OnRestore();
      ::SetForegroundWindow(m_hWnd);
      ::SetWindowPos(m_hWnd, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
      ::SetWindowPos(m_hWnd, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    } else {
      app->ShowDeviceMissingMessage();
    }
    return 0;
  }
  // The number is 0 if the registration failed; without the first test WM_NULL, which is also 0,
  // would match.
  if (m_deviceChangeMessage && message == m_deviceChangeMessage)
    if (CMainHandler* handler = GetMainHandler()) handler->OnDefaultDeviceChanged();
  return CUIDialog::WindowProc(message, wParam, lParam);
}
