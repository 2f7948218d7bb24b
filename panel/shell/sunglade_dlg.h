// The program's one main window: the skinned dialog of the markup "MainWindow", served by the main handler.
// It turns the configuration DLL's notifications into its own private messages, hears of audio device
// arrivals and removals, display changes and full-screen applications, answers a second instance's
// self-activation, carries out the command-line switches and runs the show, hide and close commands.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

#include "panel/shell/pending_parts.h"
#include "panel/shell/ui_dialog.h"
#include "platform/gui/device_notification.h"
#include "platform/gui/mixer.h"

class CMainHandler;
class CSystemTray;

// The main window's private messages.
inline constexpr UINT kMsgRelayNotify = 1074;
inline constexpr UINT kMsgFirstPrivate = 1124;
inline constexpr UINT kMsgLastPrivate = 1143;
inline constexpr UINT kMsgAppBar = 1174;
inline constexpr UINT kCmdShowWelcome = 1010;
inline constexpr UINT_PTR kStaleCheckTimer = 1234;
inline constexpr UINT kStaleCheckPeriodMs = 500;

class CSungladeDlg : public CUIDialog {
 public:
  explicit CSungladeDlg(CWnd* parent = nullptr);
  ~CSungladeDlg() override;

  BOOL OnInitDialog() override;
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
  void OnCancel() override;

  // Makes the tray icon at the first TRUE and shows it; FALSE only takes it out of the tray.
  void ShowTrayIcon(BOOL show);
  CSystemTray* GetSystemTray() const { return m_pSystemTray; }
  UINT GetTrayMessage() const { return m_trayMessage; }

  // The markup dialogs open now, oldest first.
  void AddChildDialog(CUIDialog* dialog) { m_childDialogs.push_back(dialog); }
  void RemoveChildDialog(CUIDialog* dialog) { std::erase(m_childDialogs, dialog); }
  const std::vector<CUIDialog*>& GetChildDialogs() const { return m_childDialogs; }

  // The configuration DLL's notification, on whatever thread it calls: only posts messages.
  static void OnConfLibNotify(uintptr_t unused1, uintptr_t unused2, int32_t event, uint32_t flags);

  CMainHandler* GetMainHandler();
  void ApplySwitches(DWORD flags);
  void ApplySwitch(DWORD flag);
  void HideToTray();
  void OnMinimize();
  void OnRestore();
  // Command 1010: the welcome message, unless it is open already.
  void OnShowWelcome();
  void OnExitRequest();
  void OnExit();
  // Command 32889 (the tray menu's "Settings"): the application settings dialog.
  void OnAppSettings();
  void CloseChildDialogs();
  void CloseAsioPanels();
  void ReshowWindows();
  void OnDeviceListChanged(BOOL bArrival);

  // Before Vista the window hears of volume and mute changes from mixer device 0, and of audio devices
  // coming and going from its own device-interface registration.
  BOOL OpenMixerNotification();
  BOOL CloseMixerNotification();
  BOOL RegisterAudioNotification();
  void UnregisterAudioNotification();

  BOOL IsClosing() const { return m_bClosing.load(); }
  // Icon resource 128: the window's icons and its drag icon.
  HICON GetAppIcon() const { return m_hIcon; }
  // "Main\SystemTray.ico" of the skin at its own size, else the application icon; for the tray icon.
  HICON GetTrayImage() const { return m_hTrayImage; }
  BOOL IsFullScreenAppActive() const { return m_bFullScreen; }

 private:
  // Posts a private message unless the same one is still waiting.
  void PostUnique(UINT message);
  // TRUE for a private message posted unique: it may be posted again from now on.
  bool TakeUnique(UINT message);
  bool HandlePrivate(UINT message, WPARAM wParam, LPARAM lParam);
  void OnStaleCheck();
  void PostWelcomeIfPending();

  std::vector<CUIDialog*> m_childDialogs;
  std::atomic<bool> m_bClosing{false};
  std::atomic<bool> m_bRefreshPending{false};
  std::array<std::atomic<bool>, kMsgLastPrivate - kMsgFirstPrivate + 1> m_pending{};
  bool m_bHidePending = false;
  // The WelcomeMsg setting at construction; cleared once the welcome message is asked for.
  bool m_bWelcomePending = false;
  bool m_bFullScreen = false;
  bool m_bTimerSet = false;
  bool m_bAppBar = false;
  UINT m_deviceChangeMessage = 0;
  HICON m_hIcon = nullptr;
  HICON m_hTrayImage = nullptr;
  bool m_bTrayImageFromFile = false;
  CSystemTray* m_pSystemTray = nullptr;
  UINT m_trayMessage = 0;
  HMIXER m_hMixer = nullptr;
  UINT m_mixerCount = 0;
  HDEVNOTIFY m_hDeviceNotify = nullptr;
};
