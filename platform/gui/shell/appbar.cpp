// Application bars and the display's mode changes.
#include <map>
#include <mutex>

#include "platform/gui/shell/shell_api.h"
#include "platform/gui/shell/taskbar.h"
#include "platform/gui/sim_gui.h"
#include "platform/gui/user.h"
#include "platform/gui/window_manager.h"

namespace {

// Keeps the registered application bars in one process-wide table and sends shell and display
// notices to windows. SHAppBarMessage adds and removes entries under the table's lock, and
// NotifyFullScreenApp first drops entries whose window is gone, then queues the notice to the
// rest. ChangeDisplayMode doesn't use the table: it replaces the first monitor's layout and
// notifies the windows that ZOrder returns.
struct AppBars {
  std::mutex lock;
  std::map<HWND, UINT> callbacks;
};

AppBars& Bars() {
  static AppBars* bars = new AppBars();
  return *bars;
}

}  // namespace

UINT_PTR SHAppBarMessage(DWORD message, PAPPBARDATA data) {
  if (!data || data->cbSize != sizeof(APPBARDATA)) return 0;
  std::lock_guard<std::mutex> guard(Bars().lock);
  switch (message) {
    case ABM_NEW:
      if (!data->hWnd || !IsWindow(data->hWnd) || Bars().callbacks.count(data->hWnd)) return FALSE;
      Bars().callbacks[data->hWnd] = data->uCallbackMessage;
      return TRUE;
    case ABM_REMOVE: return Bars().callbacks.erase(data->hWnd) ? TRUE : FALSE;
    default: return 0;
  }
}

namespace sim::gui {

void NotifyFullScreenApp(bool active) {
  std::map<HWND, UINT> bars;
  {
    std::lock_guard<std::mutex> guard(Bars().lock);
    // A window that went is no application bar any more.
    for (auto it = Bars().callbacks.begin(); it != Bars().callbacks.end();)
      it = IsWindow(it->first) ? std::next(it) : Bars().callbacks.erase(it);
    // Queue from a copy, so the table's lock is not held during the calls into the window system.
    bars = Bars().callbacks;
  }
  for (const auto& [window, callback] : bars)
    detail::QueueSystemNotification(window, callback, ABN_FULLSCREENAPP, active ? 1 : 0);
}

void ChangeDisplayMode(int width, int height, int bitsPerPixel) {
  std::vector<MonitorLayout> monitors;
  {
    detail::Lock lock(detail::S().lock);
    monitors = detail::S().settings.monitors;
  }
  monitors.front() = MonitorLayout{{0, 0, width, height}, {0, 0, width, height}};
  // The new layout must be in place before the windows are told, because the taskbar answers
  // WM_DISPLAYCHANGE by reading the screen size again.
  SetMonitors(monitors);
  for (HWND window : ZOrder())
    detail::QueueSystemNotification(window, WM_DISPLAYCHANGE, static_cast<WPARAM>(bitsPerPixel),
                                    MAKELPARAM(static_cast<WORD>(width), static_cast<WORD>(height)));
}

}  // namespace sim::gui
