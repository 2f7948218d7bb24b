#include "outside/soundtools/tool_window.h"

#include <algorithm>
#include <vector>

#include "platform/gui/gdi/gdi.h"
#include "platform/gui/input.h"
#include "platform/gui/messages.h"
#include "platform/gui/system_metrics.h"

namespace soundtools {

namespace {

// The first tool opens here (a box of this size centred on the work area); each further one while the
// earlier ones are open one caption lower and to the right, so that none hides another's caption.
constexpr int kCascadeWidth = 360, kCascadeHeight = 320;

BOOL NoteCorner(HWND window, LPARAM corners) {
  RECT r{};
  if (IsWindowVisible(window) && GetWindowRect(window, &r))
    reinterpret_cast<std::vector<POINT>*>(corners)->push_back(POINT{r.left, r.top});
  return TRUE;
}

POINT CascadePlace(const RECT& work, int width, int height) {
  std::vector<POINT> taken;
  EnumWindows(NoteCorner, reinterpret_cast<LPARAM>(&taken));
  const int step = GetSystemMetrics(SM_CYCAPTION) + 2 * GetSystemMetrics(SM_CXFIXEDFRAME);
  const POINT first{work.left + (work.right - work.left - kCascadeWidth) / 2,
                    work.top + (work.bottom - work.top - kCascadeHeight) / 2};
  const auto isTaken = [&taken](POINT place) {
    return std::any_of(taken.begin(), taken.end(), [&](POINT corner) { return corner.x == place.x && corner.y == place.y; });
  };
  POINT place = first;
  while (isTaken(place)) {
    place = POINT{place.x + step, place.y + step};
    // Past the work area's corner the cascade starts again at the top left.
    if (place.x + width > work.right || place.y + height > work.bottom) return first;
  }
  return place;
}

}  // namespace

int RunToolWindow(HINSTANCE instance, const char16_t* className, const char16_t* title, WNDPROC procedure,
                  int clientWidth, int clientHeight, int show) {
  WNDCLASSW windowClass{};
  windowClass.lpfnWndProc = procedure;
  windowClass.hInstance = instance;
  windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  windowClass.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
  windowClass.lpszClassName = className;
  if (!RegisterClassW(&windowClass)) return 1;
  // The system menu gives the caption its close box.
  constexpr DWORD kStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
  RECT frame{0, 0, clientWidth, clientHeight};
  AdjustWindowRectEx(&frame, kStyle, FALSE, 0);
  const int width = frame.right - frame.left, height = frame.bottom - frame.top;
  RECT work{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  const POINT place = CascadePlace(work, width, height);
  HWND window =
      CreateWindowExW(0, className, title, kStyle, place.x, place.y, width, height, nullptr, nullptr, instance, nullptr);
  if (!window) return 1;
  ShowWindow(window, show);
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return static_cast<int>(message.wParam);
}

}  // namespace soundtools
