#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/gui/dialog.h"
#include "platform/gui/gdi/display.h"
#include "platform/gui/messages.h"
#include "platform/gui/sim_gui.h"
#include "platform/gui/system_metrics.h"
#include "platform/kernel/registry.h"
#include "platform/kernel/scheduler.h"
#include "platform/gui/shell/taskbar.h"
#include "platform/gui/window.h"
#include "platform/gui/x11/viewer.h"
#include "platform/gui/x11/window_run.h"
#include "platform/win32/sync.h"
#include "tools/cli/panel_install.h"

namespace rvpc {
namespace {

// How long the main window may take to show, in machine time.
constexpr DWORD kMainWindowTimeoutMs = 60000;
// How often the run looks whether the panel ended.
constexpr DWORD kExitPollMs = 100;

// The background the device list's icons stand on; the list centres a short stack, so the first icon is
// found by its pixels.
constexpr std::uint32_t kListBackground = 0xFF1E262E;

// A drawn pixel, told from the background even through the window's transparency.
bool FarFrom(std::uint32_t pixel, std::uint32_t background) {
  for (int shift : {0, 8, 16}) {
    const int a = static_cast<int>((pixel >> shift) & 0xFF);
    const int b = static_cast<int>((background >> shift) & 0xFF);
    if (a - b > 40 || b - a > 40) return true;
  }
  return false;
}

// Right-clicks the first icon of the device list (a press and a release posted to the window), so that
// its jack menu shows; false without one. The window's own image is searched: it is there even while
// the desktop does not show the window.
bool OpenFirstJackMenu(HWND window) {
  const sim::gui::Image shown = sim::gui::WindowImage(window);
  if (shown.Empty() || kIconColumnX >= shown.width || kListBottom >= shown.height) return false;
  for (int y = kListTop; y < kListBottom; ++y)
    if (FarFrom(shown.At(kIconColumnX, y), kListBackground)) {
      const LPARAM at = MAKELPARAM(kIconColumnX, y + 24);
      PostMessageW(window, WM_RBUTTONDOWN, MK_RBUTTON, at);
      PostMessageW(window, WM_RBUTTONUP, 0, at);
      return true;
    }
  return false;
}

// The panel's main window: the shown top-level window titled with the product name that no window owns
// (its welcome message may carry the same title). Null before it shows.
HWND FindPanelMainWindow() {
  HWND found = nullptr;
  const WNDENUMPROC visit = [](HWND window, LPARAM context) -> BOOL {
    WCHAR title[32] = {};
    GetWindowTextW(window, title, 32);
    if (std::u16string_view(title) != u"Orlo Tessary" || GetWindow(window, GW_OWNER)) return TRUE;
    *reinterpret_cast<HWND*>(context) = window;
    return FALSE;
  };
  EnumWindows(visit, reinterpret_cast<LPARAM>(&found));
  return found;
}

}  // namespace

// ---- The information and settings dialogs, opened by clicks at their markup's places ----
namespace {

// Clicks at a point of the window given in its own coordinates.
void ClickAt(HWND window, int x, int y) {
  RECT r{};
  if (!GetWindowRect(window, &r)) return;
  sim::gui::InjectClick(r.left + x, r.top + y);
}

// The shown window that `owner` owns: a dialog the panel opened, whatever culture titles it.
HWND WaitForOwnedWindow(HWND owner, DWORD ms) {
  struct Search {
    HWND owner;
    HWND found;
  } search{owner, nullptr};
  const WNDENUMPROC visit = [](HWND window, LPARAM context) -> BOOL {
    auto* s = reinterpret_cast<Search*>(context);
    if (GetWindow(window, GW_OWNER) != s->owner || !IsWindowVisible(window)) return TRUE;
    s->found = window;
    return FALSE;
  };
  for (DWORD waited = 0; waited < ms; waited += 10) {
    EnumWindows(visit, reinterpret_cast<LPARAM>(&search));
    if (search.found) return search.found;
    Sleep(10);
  }
  return nullptr;
}

void ShotOf(HWND window, const char* name) {
  RECT r{};
  if (!window || !GetWindowRect(window, &r) || !WriteShot(window, r, name))
    std::fprintf(stderr, "rvpc: panel: cannot write the shot %s\n", name);
}

ShotSink& TheShotSink() {
  static ShotSink sink;
  return sink;
}

// The welcome message of a start, closed as its user would close it.
void WriteWelcomeShot(HWND mainWindow) {
  if (HWND welcome = WaitForOwnedWindow(mainWindow, 500)) {
    Sleep(200);
    ShotOf(welcome, "welcome.png");
    PostMessageW(welcome, WM_CLOSE, 0, 0);
    Sleep(200);
  }
}

}  // namespace

void WriteDialogShots(HWND mainWindow) {
  // "BtnInfo", then "BtnDetail" and "DetailWindowClose", then "BtnClose" (DialogInfo*.rvl).
  ClickAt(mainWindow, 641, 21);
  HWND info = WaitForOwnedWindow(mainWindow, 2000);
  Sleep(200);
  ShotOf(info, "info.png");
  if (info) {
    ClickAt(info, 160, 271);
    HWND detail = WaitForOwnedWindow(info, 2000);
    Sleep(200);
    ShotOf(detail, "info-detail.png");
    if (detail) ClickAt(detail, 200, 193);
    Sleep(200);
    ClickAt(info, 250, 271);
    Sleep(200);
  }
  // "BtnSetting", then "Cancel" (Dialog_AppSetting.rvl).
  ClickAt(mainWindow, 615, 21);
  HWND settings = WaitForOwnedWindow(mainWindow, 2000);
  Sleep(200);
  ShotOf(settings, "settings.png");
  if (settings) ClickAt(settings, 250, 275);
  Sleep(200);
}

void SetShotSink(ShotSink sink) { TheShotSink() = std::move(sink); }

bool WriteShot(HWND window, const RECT& area, const std::string& name) {
  if (TheShotSink()) return TheShotSink()(window, area, name);
  std::error_code ec;
  std::filesystem::create_directories(kPanelShotFolder, ec);
  return sim::gui::WritePng(sim::gui::Crop(sim::gui::DesktopSnapshot(), area), kPanelShotFolder + name);
}

bool WritePanelShot(HWND window, const std::string& path) {
  RECT r{};
  if (!GetWindowRect(window, &r)) return false;
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
  return sim::gui::WritePng(sim::gui::Crop(sim::gui::DesktopSnapshot(), r), path);
}

bool WriteAsioPanelShot(DWORD ms) {
  HWND dialog = nullptr;
  for (DWORD waited = 0; !(dialog = FindWindowW(u"#32770", u"ASIO Control Panel")) && waited < ms; waited += 10)
    Sleep(10);
  if (!dialog) return false;
  RECT r{};
  GetWindowRect(dialog, &r);
  const bool written = WriteShot(dialog, r, "asio-panel.png");
  PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
  return written;
}

bool ClosePanelAfter(HANDLE process, DWORD ms) {
  if (WaitForSingleObject(process, ms) != WAIT_TIMEOUT) return true;
  // A time shorter than the start (0 too) takes the shots as soon as the window shows.
  HWND window = nullptr;
  for (DWORD waited = 0; !(window = FindPanelMainWindow()) || !IsWindowVisible(window);
       waited += 10) {
    if (WaitForSingleObject(process, 10) != WAIT_TIMEOUT) return true;
    if (waited >= kMainWindowTimeoutMs) {
      std::fprintf(stderr, "rvpc: panel: no main window after %u s\n", unsigned(kMainWindowTimeoutMs / 1000));
      return false;
    }
  }
  // The main window as it shows once the welcome is closed.
  WriteWelcomeShot(window);
  if (!WritePanelShot(window, kPanelShotFolder + std::string("main.png")))
    std::fprintf(stderr, "rvpc: panel: cannot write %smain.png\n", kPanelShotFolder);
  WriteDialogShots(window);
  // The jack menu points right from the icon's middle and may reach past the window.
  RECT frame{};
  GetWindowRect(window, &frame);
  if (OpenFirstJackMenu(window)) {
    WaitForSingleObject(process, 500);
    RECT area = frame;
    area.right += 200;
    area.bottom += 100;
    std::error_code ec;
    std::filesystem::create_directories(kPanelShotFolder, ec);
    if (!sim::gui::WritePng(sim::gui::Crop(sim::gui::DesktopSnapshot(), area),
                            kPanelShotFolder + std::string("jack-menu.png")))
      std::fprintf(stderr, "rvpc: panel: cannot write %sjack-menu.png\n", kPanelShotFolder);
  } else {
    std::fprintf(stderr, "rvpc: panel: no device icon to open a jack menu from\n");
  }
  WriteTrayShots(process);
  PostMessageW(window, WM_COMMAND, kPanelExitRequest, 0);
  return true;
}

// Room the real screen's own panels and the viewer window's frame take.
constexpr int kRealScreenMargin = 80;

// A display to show a window on: DISPLAY set and not empty.
bool DisplayIsSet() {
  const char* display = std::getenv("DISPLAY");
  return display && *display;
}

bool ShowPanelTaskbar(std::string*) {
  // Shown in a window, the desktop is no larger than the real screen, so that every control can be reached.
  if (DisplayIsSet() && sim::GetClockMode() == sim::ClockMode::RealTime)
    if (const std::optional<SIZE> screen = sim::gui::DisplayScreenSize()) {
      const RECT desktop{0, 0, std::min<LONG>(1920, screen->cx), std::min<LONG>(1080, screen->cy - kRealScreenMargin)};
      if (desktop.right < 1920 || desktop.bottom < 1080) sim::gui::SetMonitors({{desktop, desktop}});
    }
  // The panel's tray icon and its full-screen tracking live on the taskbar.
  sim::gui::ShowTaskbar(sim::gui::TaskbarEdge::Bottom);
  return true;
}

bool PanelShowsAWindow(long closeAfterMs) { return closeAfterMs < 0 && DisplayIsSet(); }

std::string PanelRunProblem(long closeAfterMs) {
  if (closeAfterMs >= 0) return {};
  if (!DisplayIsSet())
    return "nothing would end this run: set DISPLAY to show the panel in a window, or give --close-after MS to "
           "close it after MS ms";
  std::string why;
  if (!sim::gui::DisplayScreenSize({}, &why)) return "no X11 window: " + why;
  return {};
}

bool RunPanelUntilExit(HANDLE process, long closeAfterMs) {
  if (closeAfterMs >= 0) {
    if (!ClosePanelAfter(process, static_cast<DWORD>(closeAfterMs))) {
      // Nothing can ask a panel without a window to exit; the machine's files are each replaced whole, so
      // leaving here loses no more than the stuck panel's own changes.
      std::fflush(nullptr);
      std::_Exit(1);
    }
    while (WaitForSingleObject(process, kExitPollMs) == WAIT_TIMEOUT) sim::SaveRegistry();
  } else {
    // A close ends the panel the way its tray menu's exit does.
    const auto askToExit = [] {
      if (HWND main = FindPanelMainWindow()) PostMessageW(main, WM_COMMAND, kPanelExitRequest, 0);
    };
    std::string error;
    std::unique_ptr<sim::gui::WindowRun> window = sim::gui::WindowRun::Open({}, &error);
    if (!window) {
      // The display went since the run's start: nobody could close the panel, so it ends at once.
      std::fprintf(stderr, "rvpc: panel: no X11 window: %s\n", error.c_str());
      while (WaitForSingleObject(process, kExitPollMs) == WAIT_TIMEOUT) askToExit();
      sim::gui::RemoveTaskbar();
      return false;
    }
    // The settings the panel changes reach the machine's files as it runs, not only at its exit.
    window->WaitForEnd(process, askToExit, [] { sim::SaveRegistry(); });
  }
  sim::gui::RemoveTaskbar();
  return true;
}

}  // namespace rvpc
