// Activation, the keyboard focus and the mouse capture.
#include "platform/gui/hook.h"
#include "platform/gui/window_manager.h"
#include "platform/win32/error.h"

namespace sim::gui::detail {
namespace {

// Moves activation, keyboard focus and mouse capture between windows. One handle of each is held
// in state shared by the GUI threads and changed under its lock, while hooks and messages go out
// with the lock released, because a handler may call back into these functions or destroy windows;
// handles are therefore looked up again afterwards. ActivateWindow works on root windows and
// passes a window of another thread to that thread by message. SetFocus activates the root of its
// window first, and deactivation prefers the owner over leaving nobody active.
std::vector<HWND> TopLevelOf(GuiThread* thread) {
  std::vector<HWND> out;
  for (Window* w : S().topLevel)
    if (w->thread == thread) out.push_back(w->handle);
  return out;
}

// Takes the focus from a window inside `root` without giving it to anyone.
void DropFocusInside(HWND root) {
  HWND lost = nullptr;
  {
    Lock lock(S().lock);
    Window* r = Find(root);
    Window* f = Find(S().focus);
    // The root counts as inside itself, so a dialog or frame that holds the focus directly loses
    // it too.
    if (r && f && (f == r || IsDescendant(r, f))) {
      lost = S().focus;
      S().focus = nullptr;
    }
  }
  if (lost) SendMessageW(lost, WM_KILLFOCUS, 0, 0);
}

}  // namespace

// True when the root is active already or becomes active; false for an unknown window, the
// desktop, a veto by the hook, or a window destroyed while the hook ran.
bool ActivateWindow(HWND handle, WORD how) {
  GuiThread* self = CurrentThread();
  HWND root = nullptr, old = nullptr;
  GuiThread* oldThread = nullptr;
  bool elsewhere = false;
  {
    Lock lock(S().lock);
    Window* w = Find(handle);
    if (!w || w == S().desktop) return false;
    w = RootOf(w);
    root = w->handle;
    elsewhere = w->thread != self;
    if (!elsewhere) {
      if (S().active == root) return true;
      old = S().active;
      if (Window* o = Find(old)) oldThread = o->thread;
    }
  }
  // The owning thread runs the activation, and its answer comes back as the message result.
  if (elsewhere) return SendMessageW(root, kInternalActivate, how, 0) != 0;
  CBTACTIVATESTRUCT cbt{how == WA_CLICKACTIVE, old};
  // The hook is asked before any state changes, so a nonzero answer leaves the old window active
  // with nothing to undo.
  if (CallCbtHook(HCBT_ACTIVATE, reinterpret_cast<WPARAM>(root), reinterpret_cast<LPARAM>(&cbt)) != 0) return false;
  std::vector<HWND> oldApp, newApp;
  {
    Lock lock(S().lock);
    Window* w = Find(root);
    if (!w) return false;
    S().active = root;
    BringToTopLocked(w);
    // WM_ACTIVATEAPP is due only when activation crosses threads. The lists are taken here because
    // TopLevelOf walks the shared window list and needs the lock its caller holds. With no window
    // active before, oldThread is null and only the new side is told.
    if (oldThread != self) {
      if (oldThread) oldApp = TopLevelOf(oldThread);
      newApp = TopLevelOf(self);
    }
  }
  // The hook may have destroyed the old window in the meantime.
  if (old && IsWindow(old)) {
    SendMessageW(old, WM_ACTIVATE, MAKEWPARAM(WA_INACTIVE, static_cast<WORD>(IsIconic(old))),
                 reinterpret_cast<LPARAM>(root));
    for (HWND w : oldApp) SendMessageW(w, WM_ACTIVATEAPP, FALSE, self->id);
    DropFocusInside(old);
  }
  for (HWND w : newApp) SendMessageW(w, WM_ACTIVATEAPP, TRUE, oldThread ? oldThread->id : 0);
  SendMessageW(root, WM_ACTIVATE, MAKEWPARAM(how, static_cast<WORD>(IsIconic(root))), reinterpret_cast<LPARAM>(old));
  return true;
}

void DeactivateWindow(HWND handle) {
  HWND owner = nullptr;
  {
    Lock lock(S().lock);
    if (S().active != handle) return;
    Window* w = Find(handle);
    // An owner that is hidden, disabled or being destroyed is passed over, and the activation then
    // goes to nobody.
    if (w && w->owner && IsVisibleLocked(w->owner) && IsEnabledLocked(w->owner) && !w->owner->destroying)
      owner = w->owner->handle;
  }
  // The window is still recorded as active at this point, so ActivateWindow itself sends it
  // WA_INACTIVE and takes the focus from it.
  if (owner && ActivateWindow(owner, WA_ACTIVE)) return;
  DeactivateToNobody(handle);
}

void DeactivateToNobody(HWND handle) {
  {
    Lock lock(S().lock);
    // Checked again because handlers run by a failed attempt on the owner may already have moved
    // the activation.
    if (S().active != handle) return;
    S().active = nullptr;
  }
  SendMessageW(handle, WM_ACTIVATE, MAKEWPARAM(WA_INACTIVE, static_cast<WORD>(IsIconic(handle))), 0);
  DropFocusInside(handle);
}

}  // namespace sim::gui::detail

using namespace sim::gui::detail;

HWND SetFocus(HWND window) {
  GuiThread* self = CurrentThread();
  HWND previous;
  HWND root = nullptr;
  {
    Lock lock(S().lock);
    previous = S().focus;
    if (window) {
      Window* w = Find(window);
      if (!w || w == S().desktop) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
      }
      if (w->thread != self) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
      }
      if (previous == window) return previous;
      // Only noted here; activating sends messages and has to wait until the lock is released.
      if (S().active != RootOf(w)->handle) root = RootOf(w)->handle;
    } else {
      Window* f = Find(previous);
      // A null window clears the focus only where the calling thread holds it; another thread's
      // focus is left alone.
      if (!f || f->thread != self) return nullptr;
    }
  }
  if (CallCbtHook(HCBT_SETFOCUS, reinterpret_cast<WPARAM>(window), reinterpret_cast<LPARAM>(previous)) != 0)
    return nullptr;
  if (root) ActivateWindow(root, WA_ACTIVE);
  HWND lost;
  {
    Lock lock(S().lock);
    // The hook or an activation handler may have destroyed the window.
    if (window && !Find(window)) return nullptr;
    // Read again, since activation takes the focus from the old root and a WM_ACTIVATE handler may
    // have set it elsewhere. Using the value from the start could send WM_KILLFOCUS to a window
    // that has already lost the focus.
    lost = S().focus;
    S().focus = window;
  }
  if (lost && lost != window) SendMessageW(lost, WM_KILLFOCUS, reinterpret_cast<WPARAM>(window), 0);
  if (window && lost != window) SendMessageW(window, WM_SETFOCUS, reinterpret_cast<WPARAM>(lost), 0);
  return previous;
}

HWND GetFocus() {
  GuiThread* self = CurrentThread();
  Lock lock(S().lock);
  Window* f = Find(S().focus);
  // Focus held by another thread reads as null here, just as GetActiveWindow hides another
  // thread's active window; GetForegroundWindow reports it whatever the thread.
  return f && f->thread == self ? f->handle : nullptr;
}

HWND SetActiveWindow(HWND window) {
  HWND previous = GetActiveWindow();
  if (!IsWindow(window)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  ActivateWindow(window, WA_ACTIVE);
  return previous;
}

HWND GetActiveWindow() {
  GuiThread* self = CurrentThread();
  Lock lock(S().lock);
  Window* a = Find(S().active);
  return a && a->thread == self ? a->handle : nullptr;
}

BOOL SetForegroundWindow(HWND window) {
  if (!IsWindow(window)) return FALSE;
  return ActivateWindow(window, WA_ACTIVE) ? TRUE : FALSE;
}

HWND GetForegroundWindow() {
  Lock lock(S().lock);
  return Find(S().active) ? S().active : nullptr;
}

HWND SetCapture(HWND window) {
  HWND previous;
  {
    Lock lock(S().lock);
    if (!Find(window)) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return nullptr;
    }
    previous = S().capture;
    S().capture = window;
  }
  // Taking the capture again for the same window notifies nobody.
  if (previous && previous != window)
    SendMessageW(previous, WM_CAPTURECHANGED, 0, reinterpret_cast<LPARAM>(window));
  return previous;
}

BOOL ReleaseCapture() {
  HWND previous;
  {
    Lock lock(S().lock);
    previous = S().capture;
    S().capture = nullptr;
  }
  if (previous) SendMessageW(previous, WM_CAPTURECHANGED, 0, 0);
  return TRUE;
}

HWND GetCapture() {
  Lock lock(S().lock);
  return Find(S().capture) ? S().capture : nullptr;
}
