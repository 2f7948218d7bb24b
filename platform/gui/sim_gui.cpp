// Pumping and queries for tests and tools.
#include "platform/gui/sim_gui.h"

#include "platform/gui/messages.h"
#include "platform/gui/window.h"
#include "platform/gui/window_manager.h"
#include "platform/win32/system_info.h"
#include "platform/kernel/scheduler.h"

using namespace sim::gui::detail;

namespace sim::gui {

namespace {

// Dispatches what the calling thread has now; false when it had nothing. WM_QUIT stays for the loop
// that owns it.
bool DispatchAvailable() {
  bool any = false;
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    if (message.message == WM_QUIT) {
      // Taking WM_QUIT off the queue would lose it, so it is posted again with its exit code.
      // Returning false, even after other messages were dispatched, lets Pump finish instead of
      // fetching it for ever.
      PostQuitMessage(static_cast<int>(message.wParam));
      return false;
    }
    any = true;
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return any;
}

}  // namespace

void Pump() {
  for (;;) {
    sim::RunPending();
    if (!DispatchAvailable()) {
      // The first look may have missed what other threads send while they run here, so the pump
      // ends only when a second look finds nothing either.
      sim::RunPending();
      if (!DispatchAvailable()) return;
    }
  }
}

void RunFor(LONGLONG duration) {
  GuiThread* self = CurrentThread();
  // A negative duration counts as 0.
  const LONGLONG deadline = sim::Now() + std::max<LONGLONG>(duration, 0);
  for (;;) {
    Pump();
    const LONGLONG now = sim::Now();
    if (now >= deadline) break;
    LONGLONG next = deadline;
    {
      Lock lock(S().lock);
      // Sleeps no further than this thread's next timer. Timers already due were left to the pump
      // above.
      for (const WindowTimer& timer : self->timers)
        if (timer.due > now && timer.due < next) next = timer.due;
    }
    LARGE_INTEGER timeout;
    // A negative timeout is relative: with now 1000 and next 1500 it is -500, a wait of 500 units.
    // A signal on wake ends it early and the loop pumps again.
    timeout.QuadPart = now - next;
    KeWaitForSingleObject(&self->wake, UserRequest, UserMode, FALSE, &timeout);
  }
  Pump();
}

void AskOtherProgramsToClose() {
  // ZOrder returns a copy and has released the lock, so the calls in the loop run without it.
  for (HWND window : ZOrder()) {
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    const bool desktops = (GetWindowLongW(window, GWL_EXSTYLE) & WS_EX_TOOLWINDOW) != 0;
    if (owner != GetCurrentProcessId() && !desktops && IsWindowVisible(window)) PostMessageW(window, WM_CLOSE, 0, 0);
  }
}

std::vector<HWND> ZOrder() {
  Lock lock(S().lock);
  std::vector<HWND> out;
  for (Window* w : S().topLevel) out.push_back(w->handle);
  return out;
}

HWND Focus() {
  Lock lock(S().lock);
  return S().focus;
}

HWND Capture() {
  Lock lock(S().lock);
  return S().capture;
}

HWND ActiveWindow() {
  Lock lock(S().lock);
  return S().active;
}

HWND ForegroundWindow() { return ActiveWindow(); }

std::vector<TracedMessage> MessageTrace(HWND window) {
  Lock lock(S().lock);
  // Looked up by handle value and not through Find, so a destroyed window's trace can still be
  // read.
  auto it = S().traces.find(reinterpret_cast<ULONG_PTR>(window));
  if (it == S().traces.end()) return {};
  return std::vector<TracedMessage>(it->second.begin(), it->second.end());
}

void ClearMessageTrace(HWND window) {
  Lock lock(S().lock);
  S().traces.erase(reinterpret_cast<ULONG_PTR>(window));
}

void SetWindowSurface(HWND window, void* surface) {
  Lock lock(S().lock);
  if (Window* w = Find(window)) w->surface = surface;
}

void* WindowSurface(HWND window) {
  Lock lock(S().lock);
  Window* w = Find(window);
  return w ? w->surface : nullptr;
}

void SetSurfaceReleaseListener(void (*release)(HWND window, void* surface)) {
  Lock lock(S().lock);
  S().releaseSurface = release;
}

void SetHitTestFilter(std::function<bool(HWND, POINT)> filter) {
  Lock lock(S().lock);
  S().hitTestFilter = std::move(filter);
}

}  // namespace sim::gui
