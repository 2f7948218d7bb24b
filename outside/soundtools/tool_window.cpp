#include "outside/soundtools/tool_window.h"

#include "platform/gui/gdi/gdi.h"
#include "platform/gui/input.h"
#include "platform/gui/messages.h"
#include "platform/gui/system_metrics.h"

namespace soundtools {

int RunToolWindow(HINSTANCE instance, const char16_t* className, const char16_t* title, WNDPROC procedure,
                  int clientWidth, int clientHeight, int show) {
  WNDCLASSW windowClass{};
  windowClass.lpfnWndProc = procedure;
  windowClass.hInstance = instance;
  windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  windowClass.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
  windowClass.lpszClassName = className;
  if (!RegisterClassW(&windowClass)) return 1;
  constexpr DWORD kStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
  RECT frame{0, 0, clientWidth, clientHeight};
  AdjustWindowRectEx(&frame, kStyle, FALSE, 0);
  const int width = frame.right - frame.left, height = frame.bottom - frame.top;
  RECT work{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  const int x = (work.left + work.right - width) / 2, y = (work.top + work.bottom - height) / 2;
  HWND window = CreateWindowExW(0, className, title, kStyle, x, y, width, height, nullptr, nullptr, instance, nullptr);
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
