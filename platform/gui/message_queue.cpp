// Message queues: posting, sending across threads, retrieval in its order, dispatch, window timers.
#include <algorithm>

#include "platform/base/wstring.h"
#include "platform/gui/paint.h"
#include "platform/gui/window_manager.h"
#include "platform/kernel/scheduler.h"
#include "platform/kernel/thread.h"
#include "platform/win32/error.h"
#include "platform/win32/thread.h"

namespace sim::gui::detail {
namespace {

// Applied by SetTimer; it also keeps the period that TakeTimer divides by above zero.
constexpr UINT kMinimumTimerMs = 10;
// Compared as a plain value before any lookup, since it names no window.
const HWND kThreadMessagesOnly = reinterpret_cast<HWND>(static_cast<LONG_PTR>(-1));

// Both bounds 0 switch the range off. Otherwise both ends are inclusive, so 0x200 with an upper
// bound of 0 matches nothing.
bool InRange(UINT message, UINT filterMin, UINT filterMax) {
  return (filterMin == 0 && filterMax == 0) || (message >= filterMin && message <= filterMax);
}

bool MatchesWindow(HWND window, HWND filter) {
  if (!filter) return true;
  if (filter == kThreadMessagesOnly) return window == nullptr;
  if (window == filter) return true;
  Window* f = Find(filter);
  Window* w = Find(window);
  return f && w && IsDescendant(f, w);
}

bool Matches(const MSG& message, HWND filter, UINT filterMin, UINT filterMax) {
  return InRange(message.message, filterMin, filterMax) && MatchesWindow(message.hwnd, filter);
}

// Feeds GetMessageTime and GetMessagePos. The callers hold S().lock and call this for a peek that
// leaves the message queued as well.
void NoteRetrieved(GuiThread* self, const MSG& message) {
  self->lastTime = message.time;
  self->lastPos = message.pt;
}

// Stamps the time and cursor position of this call: the moment of posting for a posted message, of
// retrieval for WM_PAINT and WM_TIMER. Callers hold S().lock, which guards the cursor position.
MSG MakeMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return MSG{window, message, wParam, lParam, NowMs(), S().cursorPos};
}

// Takes the oldest posted message that passes the filter; those passed over keep their place in
// the queue.
bool TakePosted(GuiThread* self, HWND filter, UINT filterMin, UINT filterMax, bool remove, MSG* out) {
  Lock lock(S().lock);
  for (auto it = self->posted.begin(); it != self->posted.end(); ++it) {
    if (!Matches(*it, filter, filterMin, filterMax)) continue;
    *out = *it;
    if (remove) self->posted.erase(it);
    NoteRetrieved(self, *out);
    return true;
  }
  // WM_QUIT is a flag, not a queue entry, so it comes after every matching posted message and
  // ignores the filter. A peek without removal leaves the flag set.
  if (self->quit) {
    *out = MakeMessage(nullptr, WM_QUIT, static_cast<WPARAM>(self->quitCode), 0);
    if (remove) self->quit = false;
    return true;
  }
  return false;
}

// WM_PAINT is made up on demand from needsPaint and takes nothing off a queue, hence no `remove`
// parameter. The flag stays set here, so the message comes again until something clears it, as
// DispatchMessageW does.
bool TakePaint(GuiThread* self, HWND filter, UINT filterMin, UINT filterMax, MSG* out) {
  if (!InRange(WM_PAINT, filterMin, filterMax)) return false;
  Lock lock(S().lock);
  Window* paint = nullptr;
  S().windows.VisitAll([&](ULONG_PTR, Window* w) {
    if (!paint && w->thread == self && w->needsPaint && IsVisibleLocked(w) && MatchesWindow(w->handle, filter)) paint = w;
  });
  if (!paint) return false;
  *out = MakeMessage(paint->handle, WM_PAINT, 0, 0);
  NoteRetrieved(self, *out);
  return true;
}

// Timers queue nothing either: the due one is turned into a message here, so a late timer gives
// one WM_TIMER, not one per missed period.
bool TakeTimer(GuiThread* self, HWND filter, UINT filterMin, UINT filterMax, bool remove, MSG* out) {
  if (!InRange(WM_TIMER, filterMin, filterMax)) return false;
  Lock lock(S().lock);
  const LONGLONG now = sim::Now();
  WindowTimer* best = nullptr;
  for (WindowTimer& timer : self->timers) {
    if (timer.due > now || !MatchesWindow(timer.window, filter)) continue;
    // The earliest due time wins; on a tie, the timer set first.
    if (!best || timer.due < best->due || (timer.due == best->due && timer.order < best->order)) best = &timer;
  }
  if (!best) return false;
  *out = MakeMessage(best->window, WM_TIMER, best->id, reinterpret_cast<LPARAM>(best->proc));
  if (remove) {
    // Moves the due time past now in whole periods, keeping the rhythm. In milliseconds: period
    // 10, due at 100, taken at 135 gives missed = 3 and a next due time of 140. Taken exactly at
    // 100, it is next due at 110.
    const LONGLONG period = static_cast<LONGLONG>(best->elapseMs) * sim::kTicksPerMs;
    const LONGLONG missed = (now - best->due) / period;
    best->due += (missed + 1) * period;
  }
  NoteRetrieved(self, *out);
  return true;
}

// The order of these calls is the priority order of retrieval. Call without S().lock: sent
// messages run window procedures, and each step takes the lock itself.
bool Retrieve(GuiThread* self, HWND filter, UINT filterMin, UINT filterMax, bool remove, MSG* out) {
  ProcessSentMessages(self);
  if (TakePosted(self, filter, filterMin, filterMax, remove, out)) return true;
  if (TakeInput(self, filter, filterMin, filterMax, remove, out)) return true;
  if (TakePaint(self, filter, filterMin, filterMax, out)) return true;
  return TakeTimer(self, filter, filterMin, filterMax, remove, out);
}

// Waits until something is queued for the thread or its next timer is due.
void WaitForWork(GuiThread* self) {
  // Stays -1 when no timer lies ahead, and the wait then has no time-out. Timers already due are
  // left out: the caller's filter has just refused them, and counting them would make the wait
  // return at once, over and over.
  LONGLONG next = -1;
  {
    Lock lock(S().lock);
    const LONGLONG now = sim::Now();
    for (const WindowTimer& timer : self->timers)
      if (timer.due > now && (next < 0 || timer.due < next)) next = timer.due;
    if (next >= 0) next -= now;
  }
  LARGE_INTEGER timeout;
  // A negative value is a relative time-out for KeWaitForSingleObject; a positive one would be an
  // absolute time.
  timeout.QuadPart = -next;
  KeWaitForSingleObject(&self->wake, UserRequest, UserMode, FALSE, next >= 0 ? &timeout : nullptr);
}

// The message lives on this stack frame while the receiver's queue points to it, so once it is
// queued the function may return only after `done` is set.
LRESULT SendAcross(GuiThread* self, GuiThread* receiver, HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  SentMessage sent{window, message, wParam, lParam, self};
  {
    Lock lock(S().lock);
    // The receiver was looked up under an earlier hold of the lock and may have ended since.
    if (receiver->ended) return 0;
    receiver->sent.push_back(&sent);
    Wake(receiver);
  }
  for (;;) {
    {
      Lock lock(S().lock);
      if (sent.done) break;
    }
    // Serving our own queue while waiting keeps two threads that send to each other from blocking
    // for ever. A handler run here may itself wait on `wake`, so `done` is checked again before
    // sleeping.
    ProcessSentMessages(self);
    {
      Lock lock(S().lock);
      if (sent.done) break;
    }
    KeWaitForSingleObject(&self->wake, UserRequest, UserMode, FALSE, nullptr);
  }
  return sent.result;
}

// The thread of a window (null for the desktop); false with ERROR_INVALID_WINDOW_HANDLE for no window.
bool FindReceiver(HWND window, GuiThread** receiver) {
  Lock lock(S().lock);
  Window* w = Find(window);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return false;
  }
  *receiver = w->thread;
  return true;
}

// A copy of the handles, so that a broadcast can send without holding the lock while window
// procedures create or destroy windows.
std::vector<HWND> TopLevelWindows() {
  Lock lock(S().lock);
  std::vector<HWND> out;
  for (Window* w : S().topLevel) out.push_back(w->handle);
  return out;
}

}  // namespace

// Takes messages one at a time and runs each without the lock, so a handler may send, post or
// re-enter this function. The sender field decides ownership: null means the receiver deletes the
// message, otherwise it belongs to the waiting sender.
void ProcessSentMessages(GuiThread* self) {
  for (;;) {
    SentMessage* sent;
    {
      Lock lock(S().lock);
      if (self->sent.empty()) return;
      sent = self->sent.front();
      self->sent.pop_front();
    }
    // A counter rather than a flag, because a handler can retrieve messages and so nest another
    // sent one.
    self->inSentMessage++;
    LRESULT result;
    // The internal messages are requests to run a window manager function on this thread; they do
    // not go through Deliver.
    if (sent->message == kInternalActivate)
      result = ActivateWindow(sent->window, static_cast<WORD>(sent->wParam)) ? 1 : 0;
    else if (sent->message == kInternalDeactivate)
      result = (DeactivateToNobody(sent->window), 0);
    else if (sent->message == kInternalShowWindow)
      result = ShowWindow(sent->window, static_cast<int>(sent->wParam));
    else
      result = Deliver(sent->window, sent->message, sent->wParam,
                       sent->data.empty() ? sent->lParam : reinterpret_cast<LPARAM>(sent->data.data()));
    self->inSentMessage--;
    Lock lock(S().lock);
    // Read under the lock and only after the handler: SendMessageTimeoutW may have cleared the
    // sender meanwhile.
    if (!sent->sender) {
      delete sent;
      continue;
    }
    sent->result = result;
    // Once `done` is visible the sender may free the message. It cannot see it before the lock is
    // released, so reading `sender` on the next line is still valid.
    sent->done = true;
    Wake(sent->sender);
  }
}

// Queues a message without waiting for an answer. The bytes at `data` are copied, and the handler
// gets a pointer to that copy as lParam, valid only until it returns; with no bytes, lParam goes
// through unchanged.
bool QueueSystemNotification(HWND window, UINT message, WPARAM wParam, LPARAM lParam, const void* data, size_t size) {
  Lock lock(S().lock);
  Window* w = Find(window);
  if (!w || !w->thread || w->thread->ended) return false;
  auto* sent = new SentMessage{window, message, wParam, lParam, nullptr};
  const auto* bytes = static_cast<const BYTE*>(data);
  if (bytes) sent->data.assign(bytes, bytes + size);
  w->thread->sent.push_back(sent);
  Wake(w->thread);
  return true;
}

}  // namespace sim::gui::detail

using namespace sim::gui::detail;

LRESULT SendMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (window == HWND_BROADCAST) {
    for (HWND top : TopLevelWindows()) SendMessageW(top, message, wParam, lParam);
    return 0;
  }
  GuiThread* self = CurrentThread();
  GuiThread* receiver;
  if (!FindReceiver(window, &receiver)) return 0;
  // A window of this thread, or one without a thread, is handled directly as a plain call.
  if (!receiver || receiver == self) return Deliver(window, message, wParam, lParam);
  return SendAcross(self, receiver, window, message, wParam, lParam);
}

BOOL SendNotifyMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  GuiThread* self = CurrentThread();
  GuiThread* receiver;
  if (!FindReceiver(window, &receiver)) return FALSE;
  if (!receiver || receiver == self) {
    Deliver(window, message, wParam, lParam);
    return TRUE;
  }
  Lock lock(S().lock);
  if (receiver->ended) return FALSE;
  // The null sender makes ProcessSentMessages delete the message after handling it.
  receiver->sent.push_back(new SentMessage{window, message, wParam, lParam, nullptr});
  Wake(receiver);
  return TRUE;
}

BOOL PostMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (!window) return PostThreadMessageW(GetCurrentThreadId(), message, wParam, lParam);
  Lock lock(S().lock);
  if (window == HWND_BROADCAST) {
    // Posting runs no window procedure, so the list can be walked under the lock without a copy.
    for (Window* w : S().topLevel) {
      if (!w->thread || w->thread->ended) continue;
      w->thread->posted.push_back(MakeMessage(w->handle, message, wParam, lParam));
      Wake(w->thread);
    }
    return TRUE;
  }
  Window* w = Find(window);
  if (!w || !w->thread || w->thread->ended) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  w->thread->posted.push_back(MakeMessage(window, message, wParam, lParam));
  Wake(w->thread);
  return TRUE;
}

BOOL PostThreadMessageW(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam) {
  Lock lock(S().lock);
  // The message carries no window, so a filter naming a real window passes over it.
  for (GuiThread* thread : S().threads) {
    if (thread->id != threadId || thread->ended) continue;
    thread->posted.push_back(MakeMessage(nullptr, message, wParam, lParam));
    Wake(thread);
    return TRUE;
  }
  SetLastError(ERROR_INVALID_THREAD_ID);
  return FALSE;
}

BOOL GetMessageW(LPMSG message, HWND window, UINT filterMin, UINT filterMax) {
  if (!message) return -1;
  LoadHookModules();
  if (window && window != kThreadMessagesOnly && !IsWindow(window)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return -1;
  }
  GuiThread* self = CurrentThread();
  for (;;) {
    // Tests the message itself, so a WM_QUIT that was posted as an ordinary message also gives 0.
    if (Retrieve(self, window, filterMin, filterMax, true, message)) return message->message != WM_QUIT;
    WaitForWork(self);
  }
}

BOOL PeekMessageW(LPMSG message, HWND window, UINT filterMin, UINT filterMax, UINT removeMessage) {
  if (!message) return FALSE;
  LoadHookModules();
  GuiThread* self = CurrentThread();
  return Retrieve(self, window, filterMin, filterMax, (removeMessage & PM_REMOVE) != 0, message) ? TRUE : FALSE;
}

BOOL WaitMessage() {
  GuiThread* self = CurrentThread();
  for (;;) {
    MSG message;
    // A peek that removes nothing: the message found here is left for the caller to retrieve.
    if (Retrieve(self, nullptr, 0, 0, false, &message)) return TRUE;
    WaitForWork(self);
  }
}

LRESULT DispatchMessageW(const MSG* message) {
  if (!message || !message->hwnd) return 0;
  // TakeTimer puts the timer's callback in lParam; when there is one, it runs in place of the
  // window procedure.
  if (message->message == WM_TIMER && message->lParam) {
    auto proc = reinterpret_cast<TIMERPROC>(message->lParam);
    proc(message->hwnd, WM_TIMER, message->wParam, message->time);
    return 0;
  }
  LRESULT result = Deliver(message->hwnd, message->message, message->wParam, message->lParam);
  if (message->message == WM_PAINT) {
    // A window procedure that leaves the region would get WM_PAINT for ever.
    Lock lock(S().lock);
    if (Window* w = Find(message->hwnd)) w->needsPaint = false;
  }
  return result;
}

// Only sets the flag that TakePosted reads, so messages already posted still come first, and a
// second call just replaces the exit code.
void PostQuitMessage(int exitCode) {
  GuiThread* self = CurrentThread();
  Lock lock(S().lock);
  self->quit = true;
  self->quitCode = exitCode;
}

UINT RegisterWindowMessageW(LPCWSTR name) {
  if (!name || !*name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::u16string key(name);
  // Names are compared without regard to case: "Foo" and "FOO" get the same number.
  for (WCHAR& c : key) c = sim::UpcaseWide(c);
  Lock lock(S().lock);
  // An existing entry is left as it is, and the counter moves on only for a new name, so no number
  // is skipped.
  auto [it, added] = S().registeredMessages.emplace(key, S().nextRegisteredMessage);
  if (added) S().nextRegisteredMessage++;
  return it->second;
}

LONG GetMessageTime() {
  GuiThread* self = CurrentThread();
  Lock lock(S().lock);
  return static_cast<LONG>(self->lastTime);
}

DWORD GetMessagePos() {
  GuiThread* self = CurrentThread();
  Lock lock(S().lock);
  // Each coordinate is cut to 16 bits: x = -5, y = 10 gives 0x000AFFFB. Callers must sign-extend
  // the halves to get negative positions back.
  return static_cast<DWORD>(MAKELONG(static_cast<WORD>(self->lastPos.x), static_cast<WORD>(self->lastPos.y)));
}

BOOL InSendMessage() { return CurrentThread()->inSentMessage > 0 ? TRUE : FALSE; }

// The timer goes to the thread that owns the window, which need not be the caller.
UINT_PTR SetTimer(HWND window, UINT_PTR id, UINT elapseMs, TIMERPROC timerProc) {
  GuiThread* self = CurrentThread();
  Lock lock(S().lock);
  GuiThread* thread = self;
  if (window) {
    Window* w = Find(window);
    if (!w || !w->thread) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return 0;
    }
    thread = w->thread;
  } else {
    // The id passed in is ignored without a window, so such a timer cannot be replaced by setting
    // it again.
    id = S().nextThreadTimerId++;
  }
  elapseMs = std::max(elapseMs, kMinimumTimerMs);
  const LONGLONG due = sim::Now() + static_cast<LONGLONG>(elapseMs) * sim::kTicksPerMs;
  std::erase_if(thread->timers, [&](const WindowTimer& t) { return t.window == window && t.id == id; });
  thread->timers.push_back(WindowTimer{window, id, elapseMs, due, timerProc, S().timerOrder++});
  // A thread already waiting chose its time-out without this timer and must work it out anew.
  Wake(thread);
  // 0 would read as failure, so a window timer with id 0 is answered with 1, though it is stored
  // under 0.
  return window ? (id ? id : 1) : id;
}

BOOL KillTimer(HWND window, UINT_PTR id) {
  GuiThread* self = CurrentThread();
  Lock lock(S().lock);
  GuiThread* thread = self;
  if (window) {
    Window* w = Find(window);
    if (!w || !w->thread) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    thread = w->thread;
  }
  const size_t before = thread->timers.size();
  // Since WM_TIMER is made only at retrieval, this also cancels a timer that is due but not yet
  // retrieved.
  std::erase_if(thread->timers, [&](const WindowTimer& t) { return t.window == window && t.id == id; });
  return thread->timers.size() < before ? TRUE : FALSE;
}

