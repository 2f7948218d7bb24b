// The window manager for tests and tools: injected input, pumping, settings and queries.
//
// Injection is thread-safe (a viewer's host thread may call it) and in screen coordinates; the input
// waits in the system queue until the GUI thread of the window it goes to retrieves it, so a modal loop
// started later takes input injected ahead of it. Pump and RunFor let the calling thread be a UI thread.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/gui/user_types.h"

namespace sim::gui {

enum class MouseButton { Left, Right, Middle };

void InjectMouseMove(int x, int y);
void InjectMouseButton(MouseButton button, bool down);
// Move, press and release.
void InjectClick(int x, int y, MouseButton button = MouseButton::Left);
// Two clicks at once (within any double-click time).
void InjectDoubleClick(int x, int y, MouseButton button = MouseButton::Left);
// Multiples of WHEEL_DELTA (120) per notch; positive away from the user.
void InjectWheel(int delta);
void InjectKey(int virtualKey, bool down);
// Press and release.
void InjectKeyStroke(int virtualKey);
// Each UTF-16 code unit arrives as one WM_CHAR at the focus window.
void InjectText(std::u16string_view text);
// Stages `result` as the input method's result string and sends the composition messages (start,
// WM_IME_COMPOSITION with GCS_RESULTSTR, end) to the focus window.
void InjectImeResult(std::u16string_view result);
// WM_INPUTLANGCHANGEREQUEST to the focus window.
void InjectInputLanguageRequest(HKL layout);

// Dispatches on the calling thread what is due now (its sent, posted, input, paint and timer messages),
// letting the other simulated threads run what is due too, until nothing is left.
void Pump();
// Lets the clock run for `duration` (100 ns units) while the calling thread keeps pumping.
void RunFor(LONGLONG duration);

// Queries.
std::vector<HWND> ZOrder();  // visible and hidden top-level windows, front to back
// What a sign-out asks of the programs still open: WM_CLOSE posted to each shown top-level window of
// another process than the caller's, front to back (so a box is answered before the window it stands
// over is closed), the desktop's own tool windows (the taskbar) apart.
void AskOtherProgramsToClose();
HWND Focus();
HWND Capture();
HWND ActiveWindow();
HWND ForegroundWindow();
HCURSOR Cursor();
// The system cursor id (32512 ...) or resource id of a cursor; 0 for none.
UINT CursorId(HCURSOR cursor);
std::vector<HKL> KeyboardLayoutRequests();

// Every message a window procedure got, oldest first (at most the last 4096 per window), with the
// machine time in ms. The trace outlives the window.
struct TracedMessage {
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  DWORD time;
};
std::vector<TracedMessage> MessageTrace(HWND window);
void ClearMessageTrace(HWND window);

// Settings (each announced with WM_SETTINGCHANGE).
struct MonitorLayout {
  RECT monitor;
  RECT work;
};
void SetMonitors(const std::vector<MonitorLayout>& monitors);  // the first is the primary
void SetDpi(UINT dpi);
void SetKeyboardDelay(int delay);
void SetKeyboardSpeed(int speed);
void SetCaretBlinkTime(UINT ms);
void SetDoubleClickTime(UINT ms);
void SetSysColor(int index, DWORD color);
// While set, OpenClipboard fails.
void SetClipboardOpenFails(bool fails);

// The drawing layer's own record of a window (its surface), kept with the window. When the window goes,
// the listener gets it back, outside the window manager's lock, on the thread that destroyed the window.
void SetWindowSurface(HWND window, void* surface);
void* WindowSurface(HWND window);
void SetSurfaceReleaseListener(void (*release)(HWND window, void* surface));

// The drawing layer's say in hit-testing: false lets the point through a window (a transparent pixel of
// a layered window).
void SetHitTestFilter(std::function<bool(HWND window, POINT screenPoint)> filter);

}  // namespace sim::gui
