// The taskbar's windows on their own thread, and the notification icons they show.
#include "platform/gui/shell/taskbar.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "platform/gui/control_support.h"
#include "platform/gui/shell/shell_api.h"
#include "platform/gui/shell/taskbar_state.h"
#include "platform/gui/system_metrics.h"
#include "platform/gui/icon_pictures.h"
#include "platform/gui/user.h"
#include "platform/win32/device_io.h"
#include "platform/win32/error.h"
#include "platform/win32/process.h"
#include "platform/win32/sync.h"
#include "platform/win32/thread.h"

namespace sim::gui {
namespace {

// Runs a four-window taskbar on a thread of its own process and keeps the list of notification
// icons that its toolbar paints and hit-tests. ShowTaskbar starts the thread and publishes its
// windows once they exist; Shell_NotifyIconW then edits the icon list from the caller's thread and
// invalidates the toolbar. The window procedure reads the same list to paint, and to turn a mouse
// position into a message for the icon's owner. One mutex guards the shared state, and code copies
// what it needs and lets go before calling into the window system.
struct Icon {
  HWND window;
  UINT id;
  UINT callbackMessage;  // 0: none
  std::u16string tip;
  IconResource image;
  detail::StaticPicture shown;  // the image at the button's icon size
};

struct Windows {
  HWND tray = nullptr;
  HWND notify = nullptr;
  HWND pager = nullptr;
  HWND toolbar = nullptr;
};

// The position of an entry in icons is also its button's position, so erasing one moves the later
// buttons up by a place. A null process means there is no taskbar for RemoveTaskbar to take down.
struct TaskbarState {
  std::mutex lock;
  PEPROCESS process = nullptr;
  HANDLE thread = nullptr;
  Windows windows;
  TaskbarEdge edge = TaskbarEdge::Bottom;
  std::vector<Icon> icons;
  bool refuse = false;
};

TaskbarState& T() {
  static TaskbarState* state = new TaskbarState();
  return *state;
}

bool Vertical(TaskbarEdge edge) { return edge == TaskbarEdge::Left || edge == TaskbarEdge::Right; }

// Rectangles of the four windows, each in its parent's client coordinates (the strip's on the screen).
struct Layout {
  RECT tray, notify, pager, toolbar;
};

// Reads the screen size on each call, so a repeated call follows a mode change. On a 1920 x 1080
// screen with the bottom edge, the tray is {0, 1040, 1920, 1080}, notify {1720, 0, 1920, 40},
// pager {4, 4, 196, 36} and toolbar {0, 0, 192, 32}. For the left and right edges the lengths run
// down the screen instead.
Layout LayoutFor(TaskbarEdge edge) {
  const int w = GetSystemMetrics(SM_CXSCREEN), h = GetSystemMetrics(SM_CYSCREEN);
  const int t = kTaskbarThickness, n = kNotifyAreaLength;
  Layout l{};
  switch (edge) {
    case TaskbarEdge::Bottom: l.tray = {0, h - t, w, h}; break;
    case TaskbarEdge::Top: l.tray = {0, 0, w, t}; break;
    case TaskbarEdge::Left: l.tray = {0, 0, t, h}; break;
    case TaskbarEdge::Right: l.tray = {w - t, 0, w, h}; break;
  }
  const int length = Vertical(edge) ? h : w;
  l.notify = Vertical(edge) ? RECT{0, length - n, t, length} : RECT{length - n, 0, length, t};
  l.pager = Vertical(edge) ? RECT{4, 4, t - 4, n - 4} : RECT{4, 4, n - 4, t - 4};
  l.toolbar = {0, 0, l.pager.right - l.pager.left, l.pager.bottom - l.pager.top};
  return l;
}

// In the toolbar's client coordinates.
RECT ButtonRect(size_t index, TaskbarEdge edge) {
  const Layout l = LayoutFor(edge);
  const int across = Vertical(edge) ? l.toolbar.right : l.toolbar.bottom;
  const int offset = (across - kTrayButtonSize) / 2;
  const int along = static_cast<int>(index) * kTrayButtonSize;
  return Vertical(edge) ? RECT{offset, along, offset + kTrayButtonSize, along + kTrayButtonSize}
                        : RECT{along, offset, along + kTrayButtonSize, offset + kTrayButtonSize};
}

// Scales by picking the nearest source pixel at or before each position: from a 32-wide image,
// column 5 takes source column 5 * 32 / 16 = 10. An empty image, or one whose pixel count does not
// match its size, gives a picture that is not marked loaded, which also keeps the indexing in
// range.
detail::StaticPicture Shown(const IconResource& image) {
  detail::StaticPicture picture;
  if (image.width <= 0 || image.height <= 0 || image.argb.size() != size_t(image.width) * image.height) return picture;
  picture.loaded = true;
  picture.width = picture.height = kTrayIconSize;
  picture.argb.resize(size_t(kTrayIconSize) * kTrayIconSize);
  for (int y = 0; y < kTrayIconSize; ++y)
    for (int x = 0; x < kTrayIconSize; ++x)
      picture.argb[size_t(y) * kTrayIconSize + x] =
          image.argb[size_t(y * image.height / kTrayIconSize) * image.width + x * image.width / kTrayIconSize];
  return picture;
}

void Place(const Windows& w, TaskbarEdge edge) {
  const Layout l = LayoutFor(edge);
  auto move = [](HWND window, const RECT& r) {
    SetWindowPos(window, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top, SWP_NOZORDER | SWP_NOACTIVATE);
  };
  move(w.tray, l.tray);
  move(w.notify, l.notify);
  move(w.pager, l.pager);
  move(w.toolbar, l.toolbar);
}

LRESULT TaskbarProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_PAINT: {
      // The pictures are copied under the lock and drawn after it is released. For the tray,
      // notify and pager windows the list stays empty.
      std::vector<std::pair<RECT, detail::StaticPicture>> pictures;
      {
        std::lock_guard<std::mutex> guard(T().lock);
        if (window == T().windows.toolbar)
          for (size_t i = 0; i < T().icons.size(); ++i) pictures.emplace_back(ButtonRect(i, T().edge), T().icons[i].shown);
      }
      detail::PaintControl(window, [&](const detail::ControlLook& look, HDC dc) {
        if (look.taskbarArea) look.taskbarArea(window, dc, pictures);
      });
      return 0;
    }
    case WM_ERASEBKGND: return 1;  // the paint covers it all
    case WM_MOUSEMOVE:
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_LBUTTONDBLCLK:
    case WM_RBUTTONDOWN:
    case WM_RBUTTONUP:
    case WM_RBUTTONDBLCLK:
    case WM_MBUTTONDOWN:
    case WM_MBUTTONUP:
    case WM_MBUTTONDBLCLK: {
      HWND target = nullptr;
      UINT callback = 0, id = 0;
      {
        std::lock_guard<std::mutex> guard(T().lock);
        // Leaves the switch, so the mouse messages of the other three windows get default
        // handling.
        if (window != T().windows.toolbar) break;
        const POINT p{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
        for (size_t i = 0; i < T().icons.size(); ++i) {
          const RECT r = ButtonRect(i, T().edge);
          // Right and bottom are exclusive, so neighbouring buttons never both match: x = 24 on a
          // horizontal bar belongs to button 1, not button 0.
          if (p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom) {
            target = T().icons[i].window;
            callback = T().icons[i].callbackMessage;
            id = T().icons[i].id;
            break;
          }
        }
      }
      // Posted rather than sent, so the taskbar's thread does not wait for the icon's owner. An
      // icon added without NIF_MESSAGE has callback 0 and gets nothing.
      if (target && callback) PostMessageW(target, callback, id, static_cast<LPARAM>(message));
      return 0;
    }
    case WM_DISPLAYCHANGE: {
      // The strip follows the screen's new size.
      Windows windows;
      TaskbarEdge edge;
      {
        std::lock_guard<std::mutex> guard(T().lock);
        windows = T().windows;
        edge = T().edge;
      }
      // All four windows share this procedure; the tray alone reacts, and places the whole set.
      if (window == windows.tray) Place(windows, edge);
      break;
    }
    case WM_DESTROY:
      // The children are destroyed along with the tray and get this message too, but the tray's
      // ends the message loop.
      if (window == T().windows.tray) PostQuitMessage(0);
      break;
    default: break;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

// Lives on ShowTaskbar's stack. The thread may use it only until it signals ready, after which
// ShowTaskbar can return.
struct Start {
  TaskbarEdge edge;
  HANDLE ready;
  Windows windows;
};

DWORD TaskbarThread(LPVOID parameter) {
  auto* start = static_cast<Start*>(parameter);
  for (LPCWSTR name : {u"Shell_TrayWnd", u"TrayNotifyWnd", u"SysPager", u"ToolbarWindow32"}) {
    WNDCLASSEXW c{};
    c.cbSize = sizeof c;
    // Without CS_DBLCLKS the windows would get no double-click messages to pass on to the icons'
    // owners.
    c.style = CS_DBLCLKS;
    c.lpfnWndProc = TaskbarProc;
    c.lpszClassName = name;
    RegisterClassExW(&c);
  }
  Windows& w = start->windows;
  // Created without WS_VISIBLE and at 1 x 1, so the strip first appears when it has its children
  // and its real place. Each window is the parent of the next, which fixes the order of creation.
  w.tray = CreateWindowExW(WS_EX_TOOLWINDOW | WS_EX_TOPMOST | WS_EX_NOACTIVATE, u"Shell_TrayWnd", u"",
                           WS_POPUP | WS_CLIPCHILDREN, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
  w.notify = CreateWindowExW(0, u"TrayNotifyWnd", u"", WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN, 0, 0, 1, 1, w.tray,
                             nullptr, nullptr, nullptr);
  w.pager = CreateWindowExW(0, u"SysPager", u"", WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN, 0, 0, 1, 1, w.notify,
                            nullptr, nullptr, nullptr);
  w.toolbar = CreateWindowExW(0, u"ToolbarWindow32", u"", WS_CHILD | WS_VISIBLE, 0, 0, 1, 1, w.pager, nullptr,
                              nullptr, nullptr);
  Place(w, start->edge);
  // Shows the strip without taking activation from the window that has it.
  ShowWindow(w.tray, SW_SHOWNA);
  SetEvent(start->ready);
  MSG message;
  // Ends on WM_QUIT, which gives 0, and on an error, which gives -1.
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return 0;
}

// Call without holding the lock: the mutex is not recursive, and this takes it to read the
// toolbar's handle.
void RepaintIcons() {
  HWND toolbar;
  {
    std::lock_guard<std::mutex> guard(T().lock);
    toolbar = T().windows.toolbar;
  }
  if (toolbar) InvalidateRect(toolbar, nullptr, TRUE);
}

}  // namespace

void ShowTaskbar(TaskbarEdge edge) {
  Windows up;
  {
    std::lock_guard<std::mutex> guard(T().lock);
    T().edge = edge;
    up = T().windows;
  }
  // A taskbar already up keeps its thread, windows and icons; it is moved and fully repainted,
  // since the buttons may now run the other way.
  if (up.tray) {
    Place(up, edge);
    RedrawWindow(up.tray, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
    return;
  }
  PEPROCESS process = sim::CreateUserProcess("explorer");
  Start start{edge, nullptr, {}};
  HANDLE thread;
  {
    // The event and the thread are created while the new process is current, and RemoveTaskbar
    // enters the same process again to close the thread's handle.
    sim::ProcessScope scope(process);
    start.ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    thread = CreateThread(nullptr, 0, TaskbarThread, &start, 0, nullptr);
    // Needed before start is read or goes out of scope, because the thread fills in its windows
    // through a pointer to it.
    WaitForSingleObject(start.ready, INFINITE);
    CloseHandle(start.ready);
  }
  std::lock_guard<std::mutex> guard(T().lock);
  T().process = process;
  T().thread = thread;
  T().windows = start.windows;
}

void RemoveTaskbar() {
  PEPROCESS process;
  HANDLE thread;
  HWND tray;
  {
    // Taking process and thread out of the state under the lock makes a later call find null and
    // return. The windows stay recorded for now, because the WM_DESTROY handler compares against
    // the tray's handle to end its thread.
    std::lock_guard<std::mutex> guard(T().lock);
    process = T().process;
    thread = T().thread;
    tray = T().windows.tray;
    T().process = nullptr;
    T().thread = nullptr;
    T().icons.clear();
  }
  if (!process) return;
  {
    sim::ProcessScope scope(process);
    PostMessageW(tray, WM_CLOSE, 0, 0);
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
  }
  {
    std::lock_guard<std::mutex> guard(T().lock);
    // Only after the thread has ended can the handles be forgotten.
    T().windows = Windows{};
  }
  sim::EndUserProcess(process);
}

HWND TaskbarWindow() {
  std::lock_guard<std::mutex> guard(T().lock);
  return T().windows.tray;
}

// Affects additions alone: icons already shown stay, and NIM_DELETE still works.
void SetNotifyIconRefusal(bool refuse) {
  std::lock_guard<std::mutex> guard(T().lock);
  T().refuse = refuse;
}

// Moves each button from toolbar to screen coordinates by adding the toolbar's corner. On a 1920 x
// 1080 screen with the bottom edge that corner is (1724, 1044), so button 0 is {1724, 1048, 1748,
// 1072}.
std::vector<NotifyIconInfo> NotifyIcons() {
  std::vector<NotifyIconInfo> out;
  HWND toolbar;
  {
    std::lock_guard<std::mutex> guard(T().lock);
    toolbar = T().windows.toolbar;
  }
  RECT origin{};
  if (toolbar) GetWindowRect(toolbar, &origin);
  std::lock_guard<std::mutex> guard(T().lock);
  for (size_t i = 0; i < T().icons.size(); ++i) {
    const Icon& icon = T().icons[i];
    RECT r = ButtonRect(i, T().edge);
    r = RECT{r.left + origin.left, r.top + origin.top, r.right + origin.left, r.bottom + origin.top};
    out.push_back(NotifyIconInfo{icon.window, icon.id, icon.callbackMessage, icon.tip, icon.image, r});
  }
  return out;
}

namespace detail {

bool TrayToolbarButtons(HWND window, std::vector<std::pair<std::u16string, RECT>>* buttons) {
  {
    // This lock must end before NotifyIcons is called, which takes the same mutex. The buttons are
    // appended; what the vector held before stays.
    std::lock_guard<std::mutex> guard(T().lock);
    if (!window || window != T().windows.toolbar) return false;
  }
  for (const NotifyIconInfo& icon : NotifyIcons()) buttons->emplace_back(icon.tip, icon.button);
  return true;
}

}  // namespace detail
}  // namespace sim::gui

BOOL Shell_NotifyIconW(DWORD message, PNOTIFYICONDATAW data) {
  using namespace sim::gui;
  if (!data || data->cbSize != sizeof(NOTIFYICONDATAW)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (message == NIM_ADD) {
    if (!data->hWnd || !IsWindow(data->hWnd)) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    Icon icon{data->hWnd, data->uID, 0, {}, {0, 0, {}}, {}};
    if (data->uFlags & NIF_MESSAGE) icon.callbackMessage = data->uCallbackMessage;
    if (data->uFlags & NIF_TIP) {
      // Searches 127 characters at most, so a tip without a terminator is cut there instead of
      // being read past the array.
      const WCHAR* end = std::find(data->szTip, data->szTip + 127, u'\0');
      icon.tip.assign(static_cast<const WCHAR*>(data->szTip), end);
    }
    // The picture is copied and scaled before the lock is taken. If the copy fails, the icon is
    // still added, with a button but no loaded picture.
    if ((data->uFlags & NIF_ICON) && CopyIconPicture(data->hIcon, &icon.image)) icon.shown = Shown(icon.image);
    {
      std::lock_guard<std::mutex> guard(T().lock);
      // An icon's identity is the pair of window and id, so one window can own several icons.
      const bool known = std::any_of(T().icons.begin(), T().icons.end(), [&](const Icon& i) {
        return i.window == data->hWnd && i.id == data->uID;
      });
      if (T().refuse || !T().windows.toolbar || known) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
      }
      T().icons.push_back(std::move(icon));
    }
    RepaintIcons();
    return TRUE;
  }
  if (message == NIM_DELETE) {
    {
      std::lock_guard<std::mutex> guard(T().lock);
      // The window is not checked for being alive, so an icon can still be deleted after its owner
      // window is gone.
      auto it = std::find_if(T().icons.begin(), T().icons.end(),
                             [&](const Icon& i) { return i.window == data->hWnd && i.id == data->uID; });
      if (it == T().icons.end()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
      }
      T().icons.erase(it);
    }
    RepaintIcons();
    return TRUE;
  }
  SetLastError(ERROR_INVALID_PARAMETER);
  return FALSE;
}
