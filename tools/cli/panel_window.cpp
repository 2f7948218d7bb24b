#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <filesystem>
#include <string>

#include "platform/gui/gdi/display.h"
#include "platform/gui/messages.h"
#include "platform/gui/shell/taskbar.h"
#include "platform/gui/window.h"
#include "platform/gui/x11/viewer.h"
#include "platform/win32/sync.h"
#include "tools/cli/panel_install.h"

namespace rvpc {
namespace {

// The main window's exit request: what the tray menu's exit sends (a close alone may only hide it).
constexpr WPARAM kPanelExitRequest = 32888;

// The skin's device list: where its icons stand in the window (their column's middle) and the
// background they stand on; the list centres a short stack, so the first icon is found by its pixels.
constexpr int kIconColumnX = 60;
constexpr int kListTop = 62;
constexpr int kListBottom = 376;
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

}  // namespace

bool WritePanelShot(HWND window, const std::string& path) {
  RECT r{};
  if (!GetWindowRect(window, &r)) return false;
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
  return sim::gui::WritePng(sim::gui::Crop(sim::gui::DesktopSnapshot(), r), path);
}

void ClosePanelAfter(HANDLE process, DWORD ms) {
  if (WaitForSingleObject(process, ms) != WAIT_TIMEOUT) return;
  HWND window = FindWindowW(nullptr, u"Orlo Tessary");
  if (!window) return;
  if (!WritePanelShot(window, kPanelShotFolder + std::string("main.png")))
    std::fprintf(stderr, "rvpc: panel: cannot write %smain.png\n", kPanelShotFolder);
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
  PostMessageW(window, WM_COMMAND, kPanelExitRequest, 0);
}

bool InstallPanelWithTaskbar(std::string* error) {
  if (!InstallPanel(error)) return false;
  // The panel's tray icon and its full-screen tracking live on the taskbar.
  sim::gui::ShowTaskbar(sim::gui::TaskbarEdge::Bottom);
  return true;
}

bool PanelShowsAWindow(long closeAfterMs) { return closeAfterMs < 0 && std::getenv("DISPLAY") != nullptr; }

void RunPanelUntilExit(HANDLE process, long closeAfterMs) {
  if (closeAfterMs >= 0) ClosePanelAfter(process, static_cast<DWORD>(closeAfterMs));
  std::unique_ptr<sim::gui::Viewer> viewer;
  std::atomic<bool> closed{false};
  if (PanelShowsAWindow(closeAfterMs)) {
    sim::gui::ViewerOptions options;
    // Called on the viewer's own thread: only noted here, the exit is asked for below.
    options.closed = [&closed] { closed = true; };
    std::string error;
    viewer = sim::gui::OpenViewer(options, &error);
    // Nobody could close the panel then: it ends as soon as its window is up.
    if (!viewer) {
      std::fprintf(stderr, "rvpc: panel: no X11 window: %s\n", error.c_str());
      closed = true;
    }
  }
  bool asked = false;
  while (WaitForSingleObject(process, 100) == WAIT_TIMEOUT) {
    if (!closed || asked) continue;
    // Closing the X11 window ends the panel the way its tray menu's exit does.
    if (HWND window = FindWindowW(nullptr, u"Orlo Tessary")) {
      PostMessageW(window, WM_COMMAND, kPanelExitRequest, 0);
      asked = true;
    }
  }
  viewer.reset();
  sim::gui::RemoveTaskbar();
}

}  // namespace rvpc
