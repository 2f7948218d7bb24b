/*
 * Keeps the tree of windows that the simulated processes share: it places and hit-tests them,
 * gathers their invalid areas, delivers messages and takes windows out when a thread or process
 * ends. The first call of S() builds the state with its system classes and desktop and hooks up
 * the two end listeners. Work on the state happens under Lock; wakeups and surfaces to release are
 * only listed meanwhile, and the outermost Lock acts on them after unlocking. RetireTree unlinks
 * windows but keeps their records.
 */
#include "platform/gui/window_manager.h"

#include <algorithm>

#include "platform/gui/paint.h"
#include "platform/kernel/scheduler.h"
#include "platform/kernel/thread.h"
#include "platform/win32/error.h"
#include "platform/win32/user_lifetime.h"

namespace sim::gui::detail {
namespace {

constexpr size_t kTraceLimit = 4096;

void OnThreadEnd();
void OnProcessEnd(PEPROCESS process);

State* MakeState() {
  auto* state = new State();
  auto* desktopClass = new WindowClass();
  desktopClass->name = u"#32769";
  desktopClass->atom = 32769;
  desktopClass->info.cbSize = sizeof(WNDCLASSEXW);
  desktopClass->info.lpfnWndProc = DefWindowProcW;
  desktopClass->info.lpszClassName = desktopClass->name.c_str();
  state->classes.push_back(desktopClass);
  auto* dialogClass = new WindowClass();
  dialogClass->name = u"#32770";
  dialogClass->atom = 32770;
  dialogClass->info.cbSize = sizeof(WNDCLASSEXW);
  dialogClass->info.style = CS_DBLCLKS | CS_SAVEBITS;
  dialogClass->info.lpfnWndProc = DefDlgProcW;
  dialogClass->info.cbWndExtra = DLGWINDOWEXTRA;
  dialogClass->info.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<ULONG_PTR>(COLOR_BTNFACE + 1));
  dialogClass->info.lpszClassName = dialogClass->name.c_str();
  state->classes.push_back(dialogClass);
  // The state is passed in because S() is still running its initializer here; calling S() from
  // inside would enter that initializer again.
  AddControlClasses(*state);

  auto* desktop = new Window();
  desktop->windowClass = desktopClass;
  desktop->style = WS_POPUP | WS_VISIBLE | WS_CLIPCHILDREN;
  desktop->proc = DefWindowProcW;
  desktop->rect = state->settings.monitors.front().monitor;
  desktop->created = true;
  // The desktop is reached through this pointer and its handle but is not put in topLevel, so a
  // point over no other window finds nothing.
  state->desktop = desktop;
  desktop->handle = reinterpret_cast<HWND>(state->windows.Add(desktop));
  AddThreadEndListener(OnThreadEnd);
  AddProcessEndListener(OnProcessEnd);
  return state;
}

void FailPendingSends(GuiThread* thread) {
  for (SentMessage* sent : thread->sent) {
    // With no sender waiting, the message is freed here. Otherwise the sender still holds it and
    // reads the result, so it is only marked done with result 0.
    if (!sent->sender) {
      delete sent;
      continue;
    }
    sent->result = 0;
    sent->done = true;
    Wake(sent->sender);
  }
  thread->sent.clear();
}

// Gives handles, not pointers, because the callers let the lock go before destroying. A handle can
// be looked up again if its window went meanwhile.
std::vector<HWND> WindowsOf(const std::vector<Window*>& list, const std::function<bool(Window*)>& pick) {
  std::vector<HWND> out;
  for (Window* window : list)
    if (pick(window)) out.push_back(window->handle);
  return out;
}

void OnThreadEnd() {
  PETHREAD ethread = PsGetCurrentThread();
  // Reads the slot directly, as CurrentThread would make a record for a thread that never used
  // windows.
  auto* self = static_cast<GuiThread*>(ethread->Win32Thread);
  if (!self) return;
  std::vector<HWND> doomed;
  {
    Lock lock(S().lock);
    doomed = WindowsOf(S().topLevel, [&](Window* w) { return w->thread == self; });
    // Adds children that sit in another thread's window. Those under a parent of this same thread
    // are left to go with that parent.
    S().windows.VisitAll([&](ULONG_PTR, Window* window) {
      if (window->thread == self && window->parent && window->parent->thread != self)
        doomed.push_back(window->handle);
    });
  }
  // Comes before ThreadEnded, while the thread can still be woken and its queues still stand.
  for (HWND window : doomed) DestroyWindow(window);
  Lock lock(S().lock);
  ThreadEnded(self);
}

void OnProcessEnd(PEPROCESS process) {
  GuiThread* self = CurrentThread();
  std::vector<HWND> own;
  {
    Lock lock(S().lock);
    own = WindowsOf(S().topLevel, [&](Window* w) { return w->process == process && w->thread == self; });
  }
  for (HWND window : own) DestroyWindow(window);
  Lock lock(S().lock);
  // Windows of the process on other threads go without messages: their threads cannot be asked now.
  std::vector<Window*> rest;
  // Only the top of each subtree is gathered; a child whose parent is in the same process is
  // reached by RetireTree through that parent.
  S().windows.SweepProcess(process, [&](ULONG_PTR, Window* window) {
    if (!window->parent || window->parent->process != process) rest.push_back(window);
    return false;  // RetireTree takes them out of the table
  });
  for (Window* window : rest) RetireTree(window);
  // Must follow the retiring, which lowers the counts tested here. System classes have a null
  // process and stay.
  std::erase_if(S().classes, [&](WindowClass* c) { return c->process == process && c->windows == 0; });
  RemoveProcessHooks(process);
}

}  // namespace

State& S() {
  static State* state = MakeState();
  return *state;
}

GuiThread* CurrentThread() {
  PETHREAD ethread = PsGetCurrentThread();
  if (ethread->Win32Thread) return static_cast<GuiThread*>(ethread->Win32Thread);
  auto* thread = new GuiThread();
  thread->id = static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(PsGetCurrentThreadId()));
  // A synchronization event resets itself when it releases a waiter, so each wait needs a new
  // signal.
  KeInitializeEvent(&thread->wake, SynchronizationEvent, FALSE);
  Lock lock(S().lock);
  S().threads.push_back(thread);
  ethread->Win32Thread = thread;
  return thread;
}

DWORD NowMs() { return static_cast<DWORD>(sim::Now() / sim::kTicksPerMs); }

// Null for an unknown handle and for a retired window, whose handle RetireTree has removed.
Window* Find(HWND handle) {
  Window** window = S().windows.Find(reinterpret_cast<ULONG_PTR>(handle));
  return window ? *window : nullptr;
}

Window* RootOf(Window* window) {
  while (window && window->parent) window = window->parent;
  return window;
}

RECT FrameInsets(DWORD style, DWORD exStyle) {
  RECT insets{0, 0, 0, 0};
  int frame = 0;
  // WS_CAPTION is two bits, WS_BORDER and WS_DLGFRAME, hence the comparison with the whole mask.
  // The thick frame grows with the dpi, rounded down: 3 pixels at 96, 4 at 144. The thin one stays
  // at 1.
  if ((style & WS_CAPTION) == WS_CAPTION || (style & WS_DLGFRAME) || (exStyle & WS_EX_DLGMODALFRAME))
    frame = S().settings.dpi * 3 / 96;
  else if (style & WS_BORDER)
    frame = 1;
  insets.left = insets.right = insets.top = insets.bottom = frame;
  if ((style & WS_CAPTION) == WS_CAPTION) insets.top += GetSystemMetrics(SM_CYCAPTION);
  return insets;
}

// Calls ClientRectScreen for the parent, which calls back here, up to the top-level window. A
// child at left 10 in a window at left 100 with a 3-pixel frame lands at 113.
RECT ScreenRect(const Window* window) {
  RECT rect = window->rect;
  if (window->parent) {
    RECT client = ClientRectScreen(window->parent);
    rect.left += client.left;
    rect.right += client.left;
    rect.top += client.top;
    rect.bottom += client.top;
  }
  return rect;
}

RECT ClientRectScreen(const Window* window) {
  RECT rect = ScreenRect(window);
  if (window == S().desktop) return rect;
  RECT insets = FrameInsets(window->style, window->exStyle);
  rect.left += insets.left;
  rect.top += insets.top;
  // Keeps a window smaller than its frame from getting a negative client area: 4 pixels wide with
  // 3 on each side gives left 3 and right 3, not 1.
  rect.right = std::max(rect.left, rect.right - insets.right);
  rect.bottom = std::max(rect.top, rect.bottom - insets.bottom);
  return rect;
}

bool IsVisibleLocked(const Window* window) {
  for (; window; window = window->parent)
    if (!(window->style & WS_VISIBLE)) return false;
  return true;
}

// Looks at the window's own bit only; a disabled ancestor does not count.
bool IsEnabledLocked(const Window* window) { return window && !(window->style & WS_DISABLED); }

bool IsDescendant(const Window* ancestor, const Window* window) {
  for (const Window* w = window ? window->parent : nullptr; w; w = w->parent)
    if (w == ancestor) return true;
  return false;
}

static bool Contains(const RECT& rect, POINT point) {
  // Right and bottom are outside, so touching rectangles share no point and an empty one, such as
  // CloseBoxOf may return, holds none.
  return point.x >= rect.left && point.x < rect.right && point.y >= rect.top && point.y < rect.bottom;
}

RECT CloseBoxOf(DWORD style, const RECT& caption) {
  if ((style & WS_CAPTION) != WS_CAPTION || !(style & WS_SYSMENU)) return RECT{};
  constexpr LONG kMargin = 2;
  // A caption 22 high gives a square of 18; with the right edge at 200 it spans 180 to 198. A
  // caption narrower than 22 then gets no box.
  const LONG side = caption.bottom - caption.top - 2 * kMargin;
  if (side <= 0 || caption.right - caption.left < side + 2 * kMargin) return RECT{};
  return RECT{caption.right - kMargin - side, caption.top + kMargin, caption.right - kMargin, caption.top + kMargin + side};
}

LRESULT HitTestLocked(const Window* window, POINT screen) {
  RECT outer = ScreenRect(window);
  if (!Contains(outer, screen)) return HTNOWHERE;
  RECT client = ClientRectScreen(window);
  if (Contains(client, screen)) return HTCLIENT;
  RECT insets = FrameInsets(window->style, window->exStyle);
  // insets.top includes the caption, so insets.left serves as the bare frame thickness. The
  // frame's rows above the caption thus fall through to HTBORDER.
  if ((window->style & WS_CAPTION) == WS_CAPTION && screen.y < client.top && screen.y >= outer.top + insets.left &&
      screen.x >= client.left && screen.x < client.right) {
    const RECT caption{client.left, outer.top + insets.left, client.right, client.top};
    return Contains(CloseBoxOf(window->style, caption), screen) ? HTCLOSE : HTCAPTION;
  }
  return HTBORDER;
}

static bool PassesFilter(const Window* window, POINT screen) {
  const auto& filter = S().hitTestFilter;
  return !filter || filter(window->handle, screen);
}

// The deepest visible child under the point (a disabled child gives its parent).
static Window* ChildAt(Window* parent, POINT screen) {
  // A point on the parent's frame belongs to the parent, even where a child's rectangle reaches
  // under it.
  if (!Contains(ClientRectScreen(parent), screen)) return parent;
  for (Window* child : parent->children) {
    if (!(child->style & WS_VISIBLE) || !Contains(ScreenRect(child), screen) || !PassesFilter(child, screen))
      continue;
    // The search ends here: siblings behind a disabled child are not tried.
    if (child->style & WS_DISABLED) return parent;
    return ChildAt(child, screen);
  }
  return parent;
}

Window* WindowFromPointLocked(POINT screen) {
  for (Window* window : S().topLevel) {
    if (!(window->style & WS_VISIBLE) || !Contains(ScreenRect(window), screen) || !PassesFilter(window, screen))
      continue;
    return ChildAt(window, screen);
  }
  return nullptr;
}

Lock::Lock(std::recursive_mutex& mutex) : mutex_(mutex) {
  mutex_.lock();
  // The depth is guarded by the mutex itself, so it changes only after locking and before
  // unlocking.
  S().lockDepth++;
}

Lock::~Lock() {
  std::vector<GuiThread*> wake;
  std::vector<std::pair<HWND, void*>> surfaces;
  void (*release)(HWND, void*) = S().releaseSurface;
  // An inner Lock leaves both lists alone, because the mutex stays held until the outermost one
  // goes.
  if (--S().lockDepth == 0) {
    wake.swap(S().toWake);
    surfaces.swap(S().surfacesToRelease);
  }
  mutex_.unlock();
  // Records are never freed, so the pointers stay good without the lock.
  for (GuiThread* thread : wake) KeSetEvent(&thread->wake, IO_NO_INCREMENT, FALSE);
  if (release)
    for (auto& [window, surface] : surfaces) release(window, surface);
}

void Wake(GuiThread* thread) {
  if (!thread || thread->ended) return;
  auto& list = S().toWake;
  // A thread is listed once, so its event is set once however many wakeups came under the lock.
  if (std::find(list.begin(), list.end(), thread) == list.end()) list.push_back(thread);
}

void Invalidate(Window* window, const RECT* clientRect, bool erase, bool children) {
  RECT client = ClientRectScreen(window);
  RECT whole{0, 0, client.right - client.left, client.bottom - client.top};
  RECT add = clientRect ? *clientRect : whole;
  add.left = std::max<LONG>(add.left, 0);
  add.top = std::max<LONG>(add.top, 0);
  add.right = std::min(add.right, whole.right);
  add.bottom = std::min(add.bottom, whole.bottom);
  if (add.right > add.left && add.bottom > add.top) {
    // The update area is one bounding rectangle: (0,0,10,10) and (50,50,60,60) merge to
    // (0,0,60,60).
    if (window->needsPaint) {
      window->update.left = std::min(window->update.left, add.left);
      window->update.top = std::min(window->update.top, add.top);
      window->update.right = std::max(window->update.right, add.right);
      window->update.bottom = std::max(window->update.bottom, add.bottom);
    } else {
      window->update = add;
    }
    window->needsPaint = true;
    // An erase once asked for is kept when a later call does not want it.
    window->eraseOnPaint = window->eraseOnPaint || erase;
    Wake(window->thread);
  }
  // Children are invalidated whole, whatever clientRect was, and even if this window's own part
  // was empty.
  if (children)
    for (Window* child : window->children) Invalidate(child, nullptr, erase, true);
}

void RetireTree(Window* window) {
  // Walks a copy, since each child erases itself from the parent's list.
  for (Window* child : std::vector<Window*>(window->children)) RetireTree(child);
  State& s = S();
  if (window->parent)
    std::erase(window->parent->children, window);
  else
    std::erase(s.topLevel, window);
  // Owned windows outlive their owner here and just lose the link.
  s.windows.VisitAll([&](ULONG_PTR, Window* other) {
    if (other->owner == window) other->owner = nullptr;
  });
  s.windows.Remove(reinterpret_cast<ULONG_PTR>(window->handle));
  if (s.focus == window->handle) s.focus = nullptr;
  if (s.active == window->handle) s.active = nullptr;
  if (s.capture == window->handle) s.capture = nullptr;
  std::erase(s.leaveTracking, window->handle);
  if (window->thread)
    std::erase_if(window->thread->timers, [&](const WindowTimer& t) { return t.window == window->handle; });
  if (window->windowClass) window->windowClass->windows--;
  window->destroyed = true;
  window->children.clear();
  // Only listed here, since the release function runs after the outermost Lock has unlocked.
  if (window->surface) s.surfacesToRelease.emplace_back(window->handle, window->surface);
  window->surface = nullptr;
  if (window->process) ObDereferenceObject(window->process);
  window->process = nullptr;
  s.retired.push_back(window);
}

void NoteTrace(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  auto& trace = S().traces[reinterpret_cast<ULONG_PTR>(window)];
  trace.push_back({message, wParam, lParam, NowMs()});
  // The 4097th entry pushes out the oldest. RetireTree leaves the trace, so it can still be read
  // by handle afterwards.
  if (trace.size() > kTraceLimit) trace.pop_front();
}

LRESULT Deliver(HWND handle, UINT message, WPARAM wParam, LPARAM lParam) {
  WNDPROC proc;
  {
    Lock lock(S().lock);
    Window* window = Find(handle);
    if (!window || !window->proc) return 0;
    // Copied under the lock and called without it, so the procedure may itself destroy the window
    // or take the lock on another thread's behalf.
    proc = window->proc;
    NoteTrace(handle, message, wParam, lParam);
  }
  return proc(handle, message, wParam, lParam);
}

void ThreadEnded(GuiThread* thread) {
  // From here Wake ignores the thread. The record is not freed, as a Lock may still set its event
  // after unlocking.
  thread->ended = true;
  FailPendingSends(thread);
  thread->posted.clear();
  thread->timers.clear();
  RemoveThreadHooks(thread->id);
}

}  // namespace sim::gui::detail
