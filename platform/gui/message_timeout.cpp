/*
 * Sends a message to a window of another thread and stops waiting at a deadline.
 * SendMessageTimeoutW queues a heap-allocated message with the receiver, and AwaitAnswer waits
 * while still serving what is sent to the caller. The outcome decides who frees the message: the
 * sender if it was answered or is still queued, the receiver if it is being handled at that
 * moment. S().lock guards the queue and the message's state, so both sides agree on that outcome.
 */
#include "platform/gui/message_timeout.h"

#include <algorithm>

#include "platform/gui/window_manager.h"
#include "platform/kernel/scheduler.h"
#include "platform/kernel/thread.h"
#include "platform/win32/error.h"

using namespace sim::gui::detail;

namespace {

// Waits for the answer until the deadline; handles what is sent to the caller meanwhile.
bool AwaitAnswer(GuiThread* self, SentMessage* sent, LONGLONG deadline) {
  for (;;) {
    {
      Lock lock(S().lock);
      if (sent->done) return true;
    }
    // May run past the deadline, as handlers take their own time; the clock is therefore read
    // afterwards.
    ProcessSentMessages(self);
    const LONGLONG now = sim::Now();
    {
      Lock lock(S().lock);
      if (sent->done) return true;
    }
    // Tested after `done`, so an answer that came late but before this check still counts.
    if (now >= deadline) return false;
    LARGE_INTEGER timeout;
    timeout.QuadPart = -(deadline - now);
    KeWaitForSingleObject(&self->wake, UserRequest, UserMode, FALSE, &timeout);
  }
}

}  // namespace

LRESULT SendMessageTimeoutW(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT flags, UINT timeoutMs,
                            DWORD_PTR* result) {
  if (result) *result = 0;
  if (window == HWND_BROADCAST) {
    std::vector<HWND> tops;
    {
      Lock lock(S().lock);
      for (Window* w : S().topLevel) tops.push_back(w->handle);
    }
    // Each window gets the full time-out in turn, so three silent windows at 100 ms take about 300
    // ms.
    for (HWND top : tops) SendMessageTimeoutW(top, message, wParam, lParam, flags, timeoutMs, nullptr);
    return 1;
  }
  GuiThread* self = CurrentThread();
  GuiThread* receiver = nullptr;
  {
    Lock lock(S().lock);
    Window* w = Find(window);
    if (!w) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return 0;
    }
    receiver = w->thread;
  }
  if (!receiver || receiver == self) {
    const LRESULT answer = Deliver(window, message, wParam, lParam);
    if (result) *result = static_cast<DWORD_PTR>(answer);
    return 1;
  }
  // On the heap: a receiver that takes it after the sender gave up frees it (sender null).
  auto* sent = new SentMessage{window, message, wParam, lParam, self};
  {
    Lock lock(S().lock);
    if (receiver->ended) {
      delete sent;
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return 0;
    }
    receiver->sent.push_back(sent);
    Wake(receiver);
  }
  const LONGLONG deadline = sim::Now() + static_cast<LONGLONG>(timeoutMs) * sim::kTicksPerMs;
  if (AwaitAnswer(self, sent, deadline)) {
    if (result) *result = static_cast<DWORD_PTR>(sent->result);
    delete sent;
    return 1;
  }
  // Held to the end, so that the receiver can neither take nor finish the message while its owner
  // is settled.
  Lock lock(S().lock);
  if (sent->done) {  // answered just now
    if (result) *result = static_cast<DWORD_PTR>(sent->result);
    delete sent;
    return 1;
  }
  auto& queue = receiver->sent;
  if (auto it = std::find(queue.begin(), queue.end(), sent); it != queue.end()) {
    queue.erase(it);
    delete sent;
  } else {
    sent->sender = nullptr;  // being handled: the receiver frees it when done
  }
  SetLastError(ERROR_TIMEOUT);
  return 0;
}
