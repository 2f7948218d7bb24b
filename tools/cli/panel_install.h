// The control panel's installation: the layout the build stages, copied into the machine as a setup does.
#pragma once

#include <functional>
#include <string>

#include "platform/base/types.h"
#include "platform/gui/user_types.h"
#include "platform/win32/types.h"

namespace rvpc {

inline constexpr const char16_t* kPanelFolder = u"C:\\Program Files\\Orlo\\Tessary\\";
inline constexpr const char16_t* kPanelProgram = u"C:\\Program Files\\Orlo\\Tessary\\Tessary.exe";

// Every folder and file of the staged layout below kPanelFolder, in the calling process; false with the
// reason when something could not be installed.
bool InstallPanel(std::string* error);

// Where the panel run writes its screenshots, below the current folder.
inline constexpr const char* kPanelShotFolder = "out/panel/";

// The window's screen area as a PNG; false when it could not be written.
bool WritePanelShot(HWND window, const std::string& path);

// The skin's device list: where its icons stand in the main window (their column's middle, the list's
// top and bottom).
inline constexpr int kIconColumnX = 60;
inline constexpr int kListTop = 62;
inline constexpr int kListBottom = 376;

// The main window's exit request: what the tray menu's exit sends (a close alone may only hide it).
inline constexpr WPARAM kPanelExitRequest = 32888;

// What becomes of the run's named shots: by default the screen's `area` (that shows `window`) is written
// as kPanelShotFolder + name; a gallery writes and checks them instead. False when nothing was written.
using ShotSink = std::function<bool(HWND window, const RECT& area, const std::string& name)>;
void SetShotSink(ShotSink sink);
bool WriteShot(HWND window, const RECT& area, const std::string& name);

// The gallery: every page of every device's jack menu, the dialogs and the tray's pop-ups, as PNG files in
// `folder` (ending in '/'), each checked for layout faults, one line of stdout per finding; then the
// panel is asked to exit. Files are named after the English texts whatever `culture` the panel shows. 0
// when all were written and nothing was found, else 1.
int RunPanelGallery(HANDLE process, const std::string& folder, const std::string& culture);
// Before the panel starts: what it draws is recorded from its first paint on.
void StartGalleryRecord();

// The ASIO driver's settings dialog, once something in the panel opened it: waits up to `ms` of machine time
// for it, writes it as "asio-panel.png" and closes it with Cancel, so that nothing is changed. False when no
// dialog came or the file could not be written.
bool WriteAsioPanelShot(DWORD ms);

// Once `ms` have passed while the panel's process runs and its main window (titled with its product
// name) shows, writes that window as "main.png", opens the jack menu of the device list's first icon and
// writes it as "jack-menu.png", and asks the panel to exit. False, after one line on standard error, when
// no window showed within a minute of machine time.
bool ClosePanelAfter(HANDLE process, DWORD ms);
// "info.png", "info-detail.png" and "settings.png": the dialogs the main window opens, each closed again.
void WriteDialogShots(HWND mainWindow);

// The taskbar put up for the panel's run (after InstallPanel); always true.
bool ShowPanelTaskbar(std::string* error);
// One of the cultures the panel speaks ("en-US", ...).
bool IsPanelCulture(const std::string& name);
// "da-DK, de-DE, ...": the panel's cultures, for a refusal.
std::string PanelCultureList();
// Makes the panel start in `culture` (its setting, as its settings dialog stores it), putting back what
// was there before when given "" after such a call; true for "" or when stored.
bool UsePanelCulture(const std::string& culture);
// Without a close time and with DISPLAY set, the panel runs in an X11 window on the real-time clock.
bool PanelShowsAWindow(long closeAfterMs);
// Why a panel run (no gallery) cannot start: without a close time it needs DISPLAY, and a display that
// opens, for the window that ends it. Empty when it can.
std::string PanelRunProblem(long closeAfterMs);
// Closes the panel after `closeAfterMs` when not negative (else shows it in an X11 window until that
// window is closed or destroyed, or the panel exits), waits for its end and takes the taskbar down. False
// when the window could not be opened after all (the panel is then asked to exit at once).
bool RunPanelUntilExit(HANDLE process, long closeAfterMs);

// Opens the tray icon's volume pop-up and then its menu, writing each as "tray-popup.png" and
// "tray-menu.png", then chooses the menu's "ASIO" item where there is one and writes the dialog it opens
// as "asio-panel.png"; nothing without an icon.
void WriteTrayShots(HANDLE process);

}  // namespace rvpc
