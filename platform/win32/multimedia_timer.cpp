/*
 * Keeps the timers in a map by id and runs their callbacks one at a time on a single system
 * thread, which the first timeSetEvent starts. The thread takes the earliest due timer, marks its
 * id as running and calls it with the lock released, so a callback may set and kill timers itself.
 * Setting or killing a timer signals `wake`, which makes the thread choose again. timeKillEvent
 * removes the entry and then uses `running` to wait for a callback in progress.
 */
#include "platform/win32/multimedia_timer.h"

#include <map>
#include <mutex>

#include "platform/kernel/scheduler.h"
#include "platform/kernel/thread.h"

namespace {

struct MmTimer {
  LONGLONG due;
  UINT periodMs;  // 0: one-shot
  LPTIMECALLBACK callback;
  DWORD_PTR user;
  PEPROCESS process;  // referenced while the timer lives
};

struct TimerService {
  std::mutex lock;
  std::map<UINT, MmTimer> timers;
  UINT nextId = 1;
  UINT running = 0;  // the timer whose callback runs now
  bool started = false;
  PKTHREAD thread = nullptr;
  KEVENT wake;          // a timer was set or killed
  KEVENT callbackDone;  // pulsed after every callback
};

TimerService& TheService() {
  static TimerService* service = [] {
    auto* s = new TimerService();
    KeInitializeEvent(&s->wake, SynchronizationEvent, FALSE);
    KeInitializeEvent(&s->callbackDone, NotificationEvent, FALSE);
    return s;
  }();
  return *service;
}

// The earliest timer (by due time, then id), or the end of the map.
std::map<UINT, MmTimer>::iterator Earliest(TimerService& s) {
  // The caller holds the lock. The map runs in rising id order and the comparison is strict, so
  // among equal due times the lowest id stays.
  auto best = s.timers.end();
  for (auto it = s.timers.begin(); it != s.timers.end(); ++it)
    if (best == s.timers.end() || it->second.due < best->second.due) best = it;
  return best;
}

void TimerThread(PVOID) {
  TimerService& s = TheService();
  sim::SetThreadName("multimedia timer");
  KeSetPriorityThread(KeGetCurrentThread(), 15);
  for (;;) {
    std::unique_lock<std::mutex> guard(s.lock);
    auto next = Earliest(s);
    const LONGLONG now = sim::Now();
    if (next == s.timers.end() || next->second.due > now) {
      LARGE_INTEGER timeout;
      // A negative timeout is relative: a timer due in 50 ms gives -50 * kTicksPerMs. With no
      // timers the wait has no timeout.
      if (next != s.timers.end()) timeout.QuadPart = now - next->second.due;
      guard.unlock();
      // `wake` is a synchronization event and stays set until a wait takes it, so a timer set
      // after the unlock still ends this wait.
      KeWaitForSingleObject(&s.wake, UserRequest, KernelMode, FALSE,
                            next == s.timers.end() ? nullptr : &timeout);
      continue;
    }
    const UINT id = next->first;
    MmTimer timer = next->second;
    // A reference for the callback's own time, since timeKillEvent may drop the map's while it
    // runs.
    ObReferenceObject(timer.process);
    if (timer.periodMs > 0) {
      // Counted from the last due time, not from now, so lateness does not add up. With a 10 ms
      // period, a timer due at 100 and reached at 135 runs four times in a row (100, 110, 120,
      // 130) and then waits for 140.
      next->second.due += static_cast<LONGLONG>(timer.periodMs) * sim::kTicksPerMs;
    } else {
      ObDereferenceObject(timer.process);  // the map's reference
      s.timers.erase(next);
    }
    s.running = id;
    guard.unlock();
    {
      sim::ProcessScope scope(timer.process);
      timer.callback(id, 0, timer.user, 0, 0);
    }
    ObDereferenceObject(timer.process);
    guard.lock();
    s.running = 0;
    guard.unlock();
    KePulseEvent(&s.callbackDone, IO_NO_INCREMENT, FALSE);
  }
}

void StartThreadOnce(TimerService& s) {
  if (s.started) return;
  s.started = true;
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, nullptr, OBJ_KERNEL_HANDLE, nullptr, nullptr);
  HANDLE handle = nullptr;
  if (NT_SUCCESS(PsCreateSystemThread(&handle, THREAD_ALL_ACCESS, &attributes, nullptr, nullptr, TimerThread,
                                      nullptr))) {
    PVOID object = nullptr;
    if (NT_SUCCESS(ObReferenceObjectByHandle(handle, 0, *PsThreadType, KernelMode, &object, nullptr))) {
      s.thread = &static_cast<PETHREAD>(object)->Tcb;  // the thread never ends; the reference is kept
    }
    ZwClose(handle);
  }
}

}  // namespace

UINT timeSetEvent(UINT delayMs, UINT, LPTIMECALLBACK callback, DWORD_PTR user, UINT event) {
  if (delayMs == 0 || !callback || (event & ~TIME_PERIODIC) != TIME_CALLBACK_FUNCTION) return 0;
  TimerService& s = TheService();
  PEPROCESS process = PsGetCurrentProcess();
  const LONGLONG due = sim::Now() + static_cast<LONGLONG>(delayMs) * sim::kTicksPerMs;
  UINT id;
  {
    std::lock_guard<std::mutex> guard(s.lock);
    // Called under the lock, which the new thread needs first, so `thread` is set before any
    // callback runs.
    StartThreadOnce(s);
    id = s.nextId++;
    ObReferenceObject(process);
    s.timers[id] = MmTimer{due, (event & TIME_PERIODIC) ? delayMs : 0, callback, user, process};
  }
  KeSetEvent(&s.wake, IO_NO_INCREMENT, FALSE);
  return id;
}

MMRESULT timeKillEvent(UINT timerId) {
  TimerService& s = TheService();
  std::unique_lock<std::mutex> guard(s.lock);
  auto it = s.timers.find(timerId);
  const bool wasRunning = s.running == timerId && timerId != 0;
  if (it == s.timers.end() && !wasRunning) return MMSYSERR_INVALPARAM;
  if (it != s.timers.end()) {
    ObDereferenceObject(it->second.process);
    // Gone from the map before the wait below, so a periodic timer cannot start again.
    s.timers.erase(it);
  }
  const bool insideCallback = s.thread && KeGetCurrentThread() == s.thread;
  while (s.running == timerId && !insideCallback) {
    guard.unlock();
    KeWaitForSingleObject(&s.callbackDone, UserRequest, UserMode, FALSE, nullptr);
    guard.lock();
  }
  guard.unlock();
  KeSetEvent(&s.wake, IO_NO_INCREMENT, FALSE);
  return TIMERR_NOERROR;
}
