// The machine clock, the scheduler of simulated threads, and the dispatcher objects that they wait on.
//
// All scheduler and dispatcher state is guarded by one mutex. A simulated thread runs only while it holds
// the processor token; waiting hands the token on in a fixed order (the DPC processor first, then other
// threads first come, first served), and when nobody can run the clock jumps to the next due event.
//
// System threads and the DPC processor are fibers: the host thread of the one that gives the token up
// jumps straight into the one that takes it, with no host-kernel wake-up. Host threads that join the
// machine (the main thread, a plain thread) carry fibers while they wait themselves; a fiber that gets
// the token while no joined host thread waits (its waker runs outside the machine) goes to a carrier host
// thread of the scheduler's own.

#include "platform/kernel/scheduler.h"

#include <unistd.h>
#include <sys/syscall.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <limits>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/fault.h"
#include "platform/kernel/dispatcher.h"
#include "platform/kernel/fiber.h"
#include "platform/kernel/ktime.h"
#include "platform/kernel/node_spares.h"
#include "platform/kernel/thread.h"
#include "platform/kernel/thread_context.h"

namespace sim {

// The scheduler's lock. It counts its acquisitions, so that a spinning counter read can see without
// taking it that nobody has held it since its own last read; such a read then moves the clock inside a
// section of its own, which an acquisition waits out (each side announces itself before it looks at the
// other's mark, so at most one of them goes on).
//
// The spinning side announces itself with a plain store: a spin costs no fence. An acquisition on another
// host thread, while a spinner may be in its section, makes the spinner's host thread order its accesses
// with a process-wide barrier instead (membarrier); without that call both sides fence as usual.
class SchedulerLock {
 public:
  SchedulerLock() : asymmetric_(RegisterProcessBarrier()) {}

  void lock() {
    mu_.lock();
    Acquired();
  }

  bool try_lock() {
    if (!mu_.try_lock()) return false;
    Acquired();
    return true;
  }

  void unlock() { mu_.unlock(); }

  // The number of the acquisition holding the lock now (read by its holder).
  uint64_t Acquisition() const { return acquisitions_.load(std::memory_order_relaxed); }

  // By the holder: the calling host thread may spin in sections until the next acquisition.
  void NoteSpinnerHere() { spinnerHost_ = &HostThreadMark(); }

  // Without the lock: enters the section when no acquisition came after number `seen`.
  bool EnterUnchangedSince(uint64_t seen) {
    if (asymmetric_) {
      unlockedSection_.store(true, std::memory_order_relaxed);
      std::atomic_signal_fence(std::memory_order_seq_cst);
      if (acquisitions_.load(std::memory_order_acquire) == seen) return true;
    } else {
      unlockedSection_.store(true, std::memory_order_seq_cst);
      if (acquisitions_.load(std::memory_order_seq_cst) == seen) return true;
    }
    unlockedSection_.store(false, std::memory_order_release);
    return false;
  }

  void LeaveUnchanged() { unlockedSection_.store(false, std::memory_order_release); }

 private:
  static bool RegisterProcessBarrier() {
#ifdef SYS_membarrier
    constexpr int kRegisterPrivateExpedited = 1 << 4;  // MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED
    return syscall(SYS_membarrier, kRegisterPrivateExpedited, 0, 0) == 0;
#else
    return false;
#endif
  }

  static void ProcessBarrier() {
#ifdef SYS_membarrier
    constexpr int kPrivateExpedited = 1 << 3;  // MEMBARRIER_CMD_PRIVATE_EXPEDITED
    if (syscall(SYS_membarrier, kPrivateExpedited, 0, 0) == 0) return;
#endif
    std::abort();  // registered at construction, so it cannot fail
  }

  static char& HostThreadMark() {
    static thread_local char mark;
    return mark;
  }

  void Acquired() {
    acquisitions_.fetch_add(1, std::memory_order_seq_cst);
    if (spinnerHost_) {
      // The spinner's section may have begun before the count moved; the barrier makes its mark visible
      // here, or the moved count visible there. Its own host thread runs sections in program order.
      if (asymmetric_ && spinnerHost_ != &HostThreadMark()) ProcessBarrier();
      spinnerHost_ = nullptr;
    }
    for (int round = 0; unlockedSection_.load(std::memory_order_acquire); ++round)
      if (round > 64) std::this_thread::yield();
  }

  std::mutex mu_;
  std::atomic<uint64_t> acquisitions_{0};
  std::atomic<bool> unlockedSection_{false};
  const bool asymmetric_;
  const char* spinnerHost_ = nullptr;  // under mu_
};

enum class ThreadState { Running, Ready, Waiting, DpcIdle, Quiescent, Stepping, Parallel, Exited };

struct SimThread {
  ULONG id = 0;
  std::string name;
  std::condition_variable_any cv;
  ThreadState state = ThreadState::Ready;
  bool hasToken = false;
  bool isDpcProcessor = false;
  bool isSystemThread = false;
  ETHREAD* ethread = nullptr;

  // The current wait.
  ULONG waitCount = 0;
  DISPATCHER_HEADER* waitObjects[MAXIMUM_WAIT_OBJECTS] = {};
  WAIT_TYPE waitType = WaitAny;
  PKTHREAD waitIdentity = nullptr;
  bool hasTimeout = false;
  TimedEventKey timeoutKey{};
  NTSTATUS waitResult = STATUS_SUCCESS;
  ULONGLONG blockSequence = 0;
  bool stepAdvanced = false;
  bool readCounterSinceWait = false;  // a further counter read before any wait is a spin

  // A fiber's stack and its own context; null for a host thread, which waits on `cv` instead.
  Fiber* fiber = nullptr;
  ThreadContext context;
  bool onCarrier = false;  // running on a host thread, or still switching away from it
  PKSTART_ROUTINE startRoutine = nullptr;
  PVOID startContext = nullptr;

  ~SimThread() { DeleteFiber(fiber); }
};

namespace {

enum class EventKind { TimerExpiry, TimerDpc, WaitTimeout };

struct TimedEvent {
  EventKind kind;
  KTIMER* timer;
  SimThread* thread;
};

using EventMap = std::map<std::pair<LONGLONG, ULONGLONG>, TimedEvent>;

constexpr LONGLONG kDefaultSystemTimeBase = 134116992000000000LL;  // 2026-01-01 00:00 UTC
constexpr auto kDeadlockGrace = std::chrono::seconds(2);


bool IsMainThread() { return static_cast<pid_t>(syscall(SYS_gettid)) == getpid(); }

// What a host thread carries. Never inlined, so that a fiber continuing on another host thread never
// uses the previous one's.
struct Carrier {
  SimThread* current = nullptr;  // the fiber on it; null while it runs on its own stack
  SimThread* leaving = nullptr;  // the fiber just switched away from, settled by the context switched to
  bool leavingEnded = false;
};

[[gnu::noinline]] Carrier& ThisCarrier() {
  static thread_local Carrier carrier;
  return carrier;
}

class Scheduler {
 public:
  SchedulerLock mu;
  ClockMode mode = ClockMode::Virtual;
  bool timeHasPassed = false;
  // Written under the lock or in the unlocked spin section; Now() reads it without the lock.
  std::atomic<LONGLONG> now{0};
  ULONGLONG sequence = 0;
  EventMap events;
  NodeSpares<EventMap> eventNodes;
  std::deque<SimThread*> ready;
  std::vector<SimThread*> threads;
  std::vector<SimThread*> waitingScratch;
  SimThread* running = nullptr;
  bool dispatching = false;              // a thread is choosing who runs next
  std::condition_variable_any dispatcherCv;  // something changed while the dispatcher was idle
  std::chrono::steady_clock::time_point wallStart = std::chrono::steady_clock::now();
  ULONG nextThreadId = 1;

  KDPC* dpcHead = nullptr;
  KDPC* dpcTail = nullptr;
  SimThread* dpc0 = nullptr;
  bool dpc0Busy = false;
  SimThread* dpc1 = nullptr;
  bool secondDpc = false;
  bool dpc1Busy = false;
  int quietWaiters = 0;  // threads in the Quiescent or Stepping state
  // A thread whose counter read found nothing else to run or due before `quietSpinLimit`: its next
  // spins may move the clock without the lock while the lock's acquisition is still `quietSpinSeen`.
  SimThread* quietSpinner = nullptr;
  LONGLONG quietSpinLimit = 0;
  std::atomic<uint64_t> quietSpinSeen{~uint64_t{0}};
  std::condition_variable_any dpc1Cv;
  bool carrierStarted = false;
  std::condition_variable_any carrierCv;  // a fiber holds the token and no host thread carries it

  LONGLONG systemTimeBase = kDefaultSystemTimeBase;
  LONGLONG performanceFrequency = 10000000;
  int resolutionRequests = 0;

  Scheduler() {
    dpc0 = NewThread("DPC processor 0");
    dpc0->isDpcProcessor = true;
    dpc0->state = ThreadState::DpcIdle;
    dpc0->fiber = CreateFiber(&Scheduler::Dpc0Main, dpc0);
    if (!dpc0->fiber) {
      std::fprintf(stderr, "simulated machine: no stack for the DPC processor\n");
      std::abort();
    }
    dpc0->context.self = dpc0;
  }

  // ---- threads ----

  SimThread* NewThread(const std::string& name) {
    auto* thread = new SimThread();
    thread->id = nextThreadId++;
    thread->name = name.empty() ? "thread " + std::to_string(thread->id) : name;
    void* body = ObCreateObject(*PsThreadType, sizeof(ETHREAD), nullptr);
    auto* ethread = static_cast<ETHREAD*>(body);
    ethread->Tcb.Header.Type = DispatcherThread;
    ethread->Tcb.Header.SignalState = 0;
    ethread->Tcb.Sim = thread;
    ethread->Tcb.Priority = 8;
    ethread->Tcb.Id = thread->id;
    ethread->Process = PsInitialSystemProcess;
    thread->ethread = ethread;
    threads.push_back(thread);
    return thread;
  }

  // The second DPC processor runs beside the token holder, so it is a host thread.
  SimThread* StartSecondDpcProcessor() {
    SimThread* thread = NewThread("DPC processor 1");
    thread->isDpcProcessor = true;
    thread->state = ThreadState::DpcIdle;
    std::thread([this, thread] { Dpc1Loop(thread); }).detach();
    return thread;
  }

  // The calling thread's record; a thread unknown so far joins the scheduler and waits for the processor.
  SimThread* Self(std::unique_lock<SchedulerLock>& lk) {
    ThreadContext& context = CurrentContext();
    if (context.self) return context.self;
    SimThread* thread = NewThread("");
    if (IsMainThread()) thread->name = "main";
    context.self = thread;
    static thread_local struct Leaver {
      ~Leaver() {
        if (CurrentContext().self && !IsMainThread()) LeaveForeign();
      }
    } leaver;
    (void)leaver;
    MakeReady(thread);
    Kick(lk, /*callerCarries=*/true);
    AwaitToken(lk, thread);
    return thread;
  }

  static void LeaveForeign();

  // DPC processors go first; a thread goes behind every ready thread of its priority or above, so equal
  // priorities keep their order and a raised one (a time-critical thread) overtakes the lower ones.
  void MakeReady(SimThread* thread) {
    if (thread->state == ThreadState::Quiescent || thread->state == ThreadState::Stepping) quietWaiters--;
    thread->state = ThreadState::Ready;
    if (thread->isDpcProcessor) {
      ready.push_front(thread);
      return;
    }
    const KPRIORITY priority = thread->ethread ? thread->ethread->Tcb.Priority : 0;
    auto lower = std::find_if(ready.begin(), ready.end(), [&](SimThread* other) {
      return !other->isDpcProcessor && other->ethread && other->ethread->Tcb.Priority < priority;
    });
    ready.insert(lower, thread);
  }

  // Hands the processor on and returns once the caller holds it again.
  void GiveUp(std::unique_lock<SchedulerLock>& lk, SimThread* self) {
    self->hasToken = false;
    running = nullptr;
    Dispatch(lk);
    AwaitToken(lk, self);
  }

  // ---- fibers ----

  // The fiber that holds the token and waits for a host thread to run it, now claimed by the caller's.
  SimThread* ClaimFiber() {
    SimThread* thread = running;
    if (!thread || !thread->fiber || thread->onCarrier) return nullptr;
    thread->onCarrier = true;
    return thread;
  }

  // Until `self` holds the token: a fiber leaves its host thread for the fiber that takes the token (or
  // for the host thread's own stack); a host thread runs such fibers, or sleeps.
  void AwaitToken(std::unique_lock<SchedulerLock>& lk, SimThread* self) {
    for (;;) {
      if (self->hasToken) return;
      SimThread* next = ClaimFiber();
      if (self->fiber || next) {
        SwitchTo(lk, next);
        continue;
      }
      self->cv.wait(lk);
    }
  }

  // Runs `next` (a claimed fiber; null: this host thread's own stack) in place of the context running now
  // and returns, with the lock held again, once something switches back to it. An ending context never
  // returns; the context switched to frees it.
  void SwitchTo(std::unique_lock<SchedulerLock>& lk, SimThread* next, bool currentEnds = false) {
    Carrier& carrier = ThisCarrier();
    SimThread* current = carrier.current;
    Fiber* from = current ? current->fiber : HostThreadFiber();
    Fiber* to = next ? next->fiber : HostThreadFiber();
    carrier.leaving = current;
    carrier.leavingEnded = currentEnds;
    carrier.current = next;
    SetCurrentContext(next ? &next->context : nullptr);
    lk.unlock();
    SwitchFiber(from, to, currentEnds);
    lk.lock();
    Arrived();
  }

  // In the context just switched to, with the lock held: the one switched away from may now be claimed
  // (or, when it ended, is freed).
  void Arrived() {
    Carrier& carrier = ThisCarrier();
    SimThread* left = carrier.leaving;
    carrier.leaving = nullptr;
    if (!left) return;
    if (carrier.leavingEnded)
      delete left;
    else
      left->onCarrier = false;
  }

  // After a change by a context that will not run the token holder itself.
  void HandOffFiber() {
    if (!running || !running->fiber || running->onCarrier) return;
    if (!carrierStarted) {
      carrierStarted = true;
      std::thread([this] { CarrierLoop(); }).detach();
    }
    carrierCv.notify_one();
  }

  void CarrierLoop() {
    std::unique_lock<SchedulerLock> lk(mu);
    for (;;) {
      if (SimThread* next = ClaimFiber()) {
        SwitchTo(lk, next);
        continue;
      }
      carrierCv.wait(lk);
    }
  }

  // The first code of a new fiber: it holds the token and was claimed by the host thread that runs it.
  void BeginFiber() {
    std::unique_lock<SchedulerLock> lk(mu);
    Arrived();
  }

  // The last of a fiber that has left the scheduler's records (Exit): on to the token holder, or to the
  // host thread's own stack.
  [[noreturn]] void EndFiber(std::unique_lock<SchedulerLock>& lk) {
    SimThread* next = ClaimFiber();
    SwitchTo(lk, next, /*currentEnds=*/true);
    std::abort();
  }

  // Ends a thread: signals its object and drops the thread's own reference to it before handing the
  // processor on, so nothing of the thread runs once others (and the end of the process) may.
  void Exit(std::unique_lock<SchedulerLock>& lk, SimThread* self) {
    self->state = ThreadState::Exited;
    ETHREAD* ethread = self->ethread;
    ethread->Tcb.Header.SignalState = 1;
    WakeWaiters();
    threads.erase(std::find(threads.begin(), threads.end(), self));
    ready.erase(std::remove(ready.begin(), ready.end(), self), ready.end());
    ethread->Tcb.Sim = nullptr;
    self->ethread = nullptr;
    lk.unlock();
    ObDereferenceObject(ethread);
    lk.lock();
    if (self->hasToken) {
      self->hasToken = false;
      running = nullptr;
      // Leaving is no reason to wait for others: with nothing ready and nothing due, the processor
      // stays free until a thread joins or something is signalled.
      Dispatch(lk, /*mayIdle=*/true);
    }
    if (!self->fiber) HandOffFiber();
  }

  // Makes sure that someone chooses who runs after a change by a thread without the processor.
  void Kick(std::unique_lock<SchedulerLock>& lk, bool callerCarries = false) {
    if (running) {
      if (!callerCarries) HandOffFiber();
      return;
    }
    if (dispatching)
      dispatcherCv.notify_all();
    else
      Dispatch(lk, /*mayIdle=*/true);
    if (!callerCarries) HandOffFiber();
  }

  // ---- dispatching ----

  void Dispatch(std::unique_lock<SchedulerLock>& lk, bool mayIdle = false) {
    if (dispatching) {
      // Another thread is choosing already; it will see this change.
      dispatcherCv.notify_all();
      return;
    }
    dispatching = true;
    DispatchLoop(lk, mayIdle);
    dispatching = false;
  }

  void DispatchLoop(std::unique_lock<SchedulerLock>& lk, bool mayIdle) {
    for (;;) {
      if (!ready.empty()) {
        SimThread* next = ready.front();
        ready.pop_front();
        next->state = ThreadState::Running;
        next->hasToken = true;
        running = next;
        if (!next->fiber) next->cv.notify_one();
        return;
      }
      if (dpc1Busy) {
        // The clock waits for the second processor; it picks up the schedule itself when done.
        if (mayIdle || CurrentContext().self == dpc1) return;
        dispatcherCv.wait(lk);
        continue;
      }
      if (WakeQuietWaiters()) continue;
      if (events.empty()) {
        if (mayIdle) return;
        if (mode == ClockMode::RealTime) {
          dispatcherCv.wait(lk);
          continue;
        }
        if (dispatcherCv.wait_for(lk, kDeadlockGrace) == std::cv_status::no_timeout) continue;
        if (!ready.empty() || !events.empty()) continue;
        std::string description = DescribeLocked();
        std::fprintf(stderr, "simulated machine deadlock: every thread waits and nothing is due\n%s",
                     description.c_str());
        std::fflush(stderr);
        std::abort();
      }
      LONGLONG due = events.begin()->first.first;
      if (mode == ClockMode::RealTime && due > now) {
        auto target = wallStart + std::chrono::nanoseconds(due * 100);
        if (dispatcherCv.wait_until(lk, target) == std::cv_status::no_timeout) continue;
      }
      AdvanceTo(due);
    }
  }

  bool WakeQuietWaiters() {
    bool woke = false;
    for (SimThread* thread : threads) {
      if (thread->state == ThreadState::Quiescent) {
        MakeReady(thread);
        woke = true;
      } else if (thread->state == ThreadState::Stepping && thread->stepAdvanced) {
        CancelTimeout(thread);
        MakeReady(thread);
        woke = true;
      }
    }
    return woke;
  }

  void AdvanceTo(LONGLONG due) {
    if (due > now) now.store(due, std::memory_order_release);
    timeHasPassed = true;
    for (SimThread* thread : threads)
      if (thread->state == ThreadState::Stepping) thread->stepAdvanced = true;
    while (!events.empty() && events.begin()->first.first <= now) {
      TimedEvent event = events.begin()->second;
      eventNodes.Erase(events, events.begin());
      switch (event.kind) {
        case EventKind::TimerExpiry: ExpireTimer(event.timer); break;
        case EventKind::TimerDpc: QueueDpc(event.timer->Dpc, nullptr, nullptr); break;
        case EventKind::WaitTimeout:
          event.thread->hasTimeout = false;
          event.thread->waitResult = STATUS_TIMEOUT;
          MakeReady(event.thread);
          break;
      }
    }
  }

  TimedEventKey AddEvent(LONGLONG time, TimedEvent event) {
    TimedEventKey key{std::max(time, now.load()), ++sequence};
    eventNodes.Put(events, std::make_pair(key.time, key.sequence), event);
    return key;
  }

  void RemoveEvent(const TimedEventKey& key) { eventNodes.Erase(events, std::make_pair(key.time, key.sequence)); }

  void CancelTimeout(SimThread* thread) {
    if (thread->hasTimeout) RemoveEvent(thread->timeoutKey);
    thread->hasTimeout = false;
  }

  // After a change that may let a thread run: when the caller does not hold the processor (a plain
  // thread, the second DPC processor), someone must pick the thread up.
  // The main thread drives the machine (tests, tools), so its first change joins it to the scheduler:
  // otherwise the clock would run on by itself while the main thread is busy.
  void NoteOutsideChange(std::unique_lock<SchedulerLock>& lk, SimThread* self) {
    if (!self && IsMainThread()) {
      Self(lk);
      return;
    }
    if (!self || !self->hasToken) Kick(lk);
  }

  // ---- waits ----

  static bool IsSignalledFor(DISPATCHER_HEADER* object, PKTHREAD identity) {
    if (object->Type == DispatcherMutex) {
      auto* mutex = reinterpret_cast<KMUTEX*>(object);
      return object->SignalState > 0 || mutex->OwnerThread == identity;
    }
    return object->SignalState > 0;
  }

  static void Consume(DISPATCHER_HEADER* object, PKTHREAD identity) {
    switch (object->Type) {
      case DispatcherSynchronizationEvent:
      case DispatcherSynchronizationTimer: object->SignalState = 0; break;
      case DispatcherSemaphore: object->SignalState--; break;
      case DispatcherMutex: {
        auto* mutex = reinterpret_cast<KMUTEX*>(object);
        mutex->OwnerThread = identity;
        object->SignalState--;
        break;
      }
      default: break;
    }
  }

  // Satisfies the wait when it can be, consuming what it takes; sets `result`.
  static bool TrySatisfy(ULONG count, DISPATCHER_HEADER** objects, WAIT_TYPE type, PKTHREAD identity,
                         NTSTATUS* result) {
    if (count == 0) return false;
    if (type == WaitAny) {
      for (ULONG i = 0; i < count; ++i) {
        if (IsSignalledFor(objects[i], identity)) {
          Consume(objects[i], identity);
          *result = STATUS_WAIT_0 + static_cast<NTSTATUS>(i);
          return true;
        }
      }
      return false;
    }
    for (ULONG i = 0; i < count; ++i)
      if (!IsSignalledFor(objects[i], identity)) return false;
    for (ULONG i = 0; i < count; ++i) Consume(objects[i], identity);
    *result = STATUS_WAIT_0;
    return true;
  }

  // After any object became signalled: wakes the waiters it satisfies, longest waiting first.
  void WakeWaiters() {
    std::vector<SimThread*>& waiting = waitingScratch;  // kept between calls: no allocation per signal
    waiting.clear();
    for (SimThread* thread : threads)
      if (thread->state == ThreadState::Waiting && thread->waitCount > 0) waiting.push_back(thread);
    if (waiting.size() > 1)
      std::sort(waiting.begin(), waiting.end(),
                [](SimThread* a, SimThread* b) { return a->blockSequence < b->blockSequence; });
    for (SimThread* thread : waiting) {
      if (TrySatisfy(thread->waitCount, thread->waitObjects, thread->waitType, thread->waitIdentity,
                     &thread->waitResult)) {
        CancelTimeout(thread);
        MakeReady(thread);
      }
    }
  }

  LONGLONG DeadlineOf(const LARGE_INTEGER& timeout) const {
    if (timeout.QuadPart < 0) return now - timeout.QuadPart;
    return std::max(now.load(), timeout.QuadPart - systemTimeBase);
  }

  NTSTATUS Wait(ULONG count, PVOID* objects, WAIT_TYPE type, PLARGE_INTEGER timeout, const char* caller) {
    const bool test = timeout && timeout->QuadPart == 0;
    if (!test) {
      if (SpinLocksHeld() > 0) {
        ReportFaultF("irql", "%s waits while holding %d spin lock(s)", caller, SpinLocksHeld());
        return STATUS_TIMEOUT;
      }
      if (!CheckIrql(APC_LEVEL, caller)) return STATUS_TIMEOUT;
    } else if (!CheckIrql(DISPATCH_LEVEL, caller)) {
      return STATUS_TIMEOUT;
    }
    std::unique_lock<SchedulerLock> lk(mu);
    SimThread* self = CurrentContext().self;
    if (!test || !self) self = Self(lk);
    if (!test) self->readCounterSinceWait = false;
    PKTHREAD identity = CurrentContext().identity;
    if (!identity) identity = &self->ethread->Tcb;
    DISPATCHER_HEADER* headers[MAXIMUM_WAIT_OBJECTS];
    for (ULONG i = 0; i < count; ++i) headers[i] = static_cast<DISPATCHER_HEADER*>(objects[i]);
    NTSTATUS result = STATUS_SUCCESS;
    if (TrySatisfy(count, headers, type, identity, &result)) return result;
    if (test) return STATUS_TIMEOUT;

    if (count == 0 && !timeout) {
      // A delay of zero only lets the others that are ready run first.
      MakeReady(self);
      GiveUp(lk, self);
      return STATUS_SUCCESS;
    }
    if (count == 0 && running == self && self->hasToken) {
      // A plain delay on a quiet machine ends where the dispatcher would wake it, without the round trip.
      const LONGLONG deadline = DeadlineOf(*timeout);
      if (QuietThrough(deadline)) {
        MoveClockTo(deadline);
        return STATUS_TIMEOUT;
      }
    }
    self->waitCount = count;
    std::copy(headers, headers + count, self->waitObjects);
    self->waitType = type;
    self->waitIdentity = identity;
    self->blockSequence = ++sequence;
    self->state = ThreadState::Waiting;
    if (timeout) {
      self->hasTimeout = true;
      self->timeoutKey = AddEvent(DeadlineOf(*timeout), {EventKind::WaitTimeout, nullptr, self});
    }
    GiveUp(lk, self);
    self->waitCount = 0;
    return self->waitResult;
  }

  void WaitQuiet(bool step, LONGLONG deadline) {
    std::unique_lock<SchedulerLock> lk(mu);
    SimThread* self = Self(lk);
    self->readCounterSinceWait = false;
    if (step) {
      self->state = ThreadState::Stepping;
      quietWaiters++;
      self->stepAdvanced = false;
      self->hasTimeout = true;
      self->timeoutKey = AddEvent(deadline, {EventKind::WaitTimeout, nullptr, self});
    } else {
      self->state = ThreadState::Quiescent;
      quietWaiters++;
    }
    GiveUp(lk, self);
  }

  // A spin of `self` moves the clock by `step`: with nothing else to run or due before then, directly;
  // otherwise as a timed wait, so that the due work runs first.
  void Spin(std::unique_lock<SchedulerLock>& lk, SimThread* self, LONGLONG step) {
    const LONGLONG target = now + step;
    if (QuietThrough(target)) {
      MoveClockTo(target);
      return;
    }
    self->blockSequence = ++sequence;
    self->state = ThreadState::Waiting;
    self->hasTimeout = true;
    self->timeoutKey = AddEvent(target, {EventKind::WaitTimeout, nullptr, self});
    GiveUp(lk, self);
  }

  // With the lock held: nothing else can run or is due up to `target`, so the clock may move there directly.
  bool QuietThrough(LONGLONG target) const {
    return mode == ClockMode::Virtual && ready.empty() && !dpc1Busy && !dpcHead && quietWaiters == 0 &&
           (events.empty() || events.begin()->first.first > target);
  }

  void MoveClockTo(LONGLONG target) {
    if (target > now.load(std::memory_order_relaxed)) now.store(target, std::memory_order_release);
    timeHasPassed = true;
  }

  // After a counter read of `self` with the lock held: notes whether its next spin could move the clock
  // directly, and until when.
  void NoteQuietSpinner(SimThread* self) {
    const bool quiet = mode == ClockMode::Virtual && running == self && self->hasToken &&
                       self->readCounterSinceWait && ready.empty() && !dpc1Busy && !dpcHead &&
                       quietWaiters == 0;
    quietSpinner = quiet ? self : nullptr;
    quietSpinLimit = events.empty() ? std::numeric_limits<LONGLONG>::max() : events.begin()->first.first;
    quietSpinSeen.store(quiet ? mu.Acquisition() : ~uint64_t{0}, std::memory_order_relaxed);
    if (quiet) mu.NoteSpinnerHere();
  }

  // Without the lock: a spin of `self` that moves the clock directly, when nothing changed since its
  // last counter read found the machine quiet and the step stays short of the next due event.
  bool SpinUnchanged(SimThread* self, LONGLONG step, LONGLONG* counter) {
    if (!mu.EnterUnchangedSince(quietSpinSeen.load(std::memory_order_relaxed))) return false;
    const bool quiet = quietSpinner == self && now + step < quietSpinLimit;
    if (quiet) {
      // Nobody holds the lock or can take it before the section ends: a plain store is enough.
      const LONGLONG moved = now.load(std::memory_order_relaxed) + step;
      now.store(moved, std::memory_order_release);
      *counter = CounterOf(moved);
    }
    mu.LeaveUnchanged();
    return quiet;
  }

  LONGLONG CounterOf(LONGLONG clock) const {
    if (performanceFrequency == sim::kTicksPerSecond) return clock;
    return static_cast<LONGLONG>(static_cast<__int128>(clock) * performanceFrequency / sim::kTicksPerSecond);
  }

  // ---- DPCs ----

  bool QueueDpc(KDPC* dpc, PVOID argument1, PVOID argument2) {
    if (!dpc || dpc->Queued) return false;
    dpc->Queued = true;
    dpc->SystemArgument1 = argument1;
    dpc->SystemArgument2 = argument2;
    dpc->NextQueued = nullptr;
    if (dpcTail)
      dpcTail->NextQueued = dpc;
    else
      dpcHead = dpc;
    dpcTail = dpc;
    if (secondDpc && dpc0Busy && !dpc1Busy) dpc1Cv.notify_one();
    if (dpc0->state == ThreadState::DpcIdle) MakeReady(dpc0);
    return true;
  }

  KDPC* PopDpc() {
    KDPC* dpc = dpcHead;
    if (!dpc) return nullptr;
    dpcHead = dpc->NextQueued;
    if (!dpcHead) dpcTail = nullptr;
    dpc->Queued = false;
    dpc->NextQueued = nullptr;
    return dpc;
  }

  bool RemoveDpc(KDPC* dpc) {
    if (!dpc->Queued) return false;
    KDPC** link = &dpcHead;
    KDPC* previous = nullptr;
    while (*link && *link != dpc) {
      previous = *link;
      link = &(*link)->NextQueued;
    }
    if (*link) {
      *link = dpc->NextQueued;
      if (dpcTail == dpc) dpcTail = previous;
    }
    dpc->Queued = false;
    dpc->NextQueued = nullptr;
    return true;
  }

  // Runs one DPC routine at DISPATCH_LEVEL with the scheduler lock released.
  static void RunDpc(std::unique_lock<SchedulerLock>& lk, KDPC* dpc) {
    PKDEFERRED_ROUTINE routine = dpc->DeferredRoutine;
    PVOID context = dpc->DeferredContext;
    PVOID argument1 = dpc->SystemArgument1;
    PVOID argument2 = dpc->SystemArgument2;
    PKTHREAD host = dpc->HostThread;
    lk.unlock();
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    CurrentContext().identity = host;
    routine(dpc, context, argument1, argument2);
    CurrentContext().identity = nullptr;
    if (KeGetCurrentIrql() != DISPATCH_LEVEL)
      ReportFaultF("irql", "a DPC returned at IRQL %u", KeGetCurrentIrql());
    if (SpinLocksHeld() != 0) ReportFaultF("irql", "a DPC returned holding %d spin lock(s)", SpinLocksHeld());
    KeLowerIrql(old);
    lk.lock();
  }

  static void Dpc0Main(void* thread);

  void Dpc0Loop(SimThread* self) {
    BeginFiber();
    std::unique_lock<SchedulerLock> lk(mu);
    for (;;) {
      KDPC* dpc = PopDpc();
      if (!dpc) {
        self->state = ThreadState::DpcIdle;
        GiveUp(lk, self);
        continue;
      }
      dpc0Busy = true;
      RunDpc(lk, dpc);
      dpc0Busy = false;
    }
  }

  void Dpc1Loop(SimThread* self) {
    CurrentContext().self = self;
    self->state = ThreadState::Parallel;
    std::unique_lock<SchedulerLock> lk(mu);
    for (;;) {
      dpc1Cv.wait(lk, [this] { return dpcHead && dpc0Busy; });
      KDPC* dpc = PopDpc();
      dpc1Busy = true;
      RunDpc(lk, dpc);
      dpc1Busy = false;
      Kick(lk);
    }
  }

  // ---- timers ----

  LONGLONG NextJitter(KTIMER* timer) {
    if (timer->JitterMax <= 0) return 0;
    timer->JitterState = timer->JitterState * 1103515245u + 12345u;
    return static_cast<LONGLONG>((timer->JitterState >> 8) % static_cast<ULONG>(timer->JitterMax + 1));
  }

  void ArmTimer(KTIMER* timer) {
    LONGLONG due = timer->NominalDue + NextJitter(timer);
    timer->EventKey = AddEvent(due, {EventKind::TimerExpiry, timer, nullptr});
    timer->DueTime.QuadPart = static_cast<ULONGLONG>(timer->EventKey.time);
    timer->Inserted = true;
  }

  void RemoveTimerDpcEvents(KTIMER* timer) {
    for (auto it = events.begin(); it != events.end();) {
      auto current = it++;
      if (current->second.kind == EventKind::TimerDpc && current->second.timer == timer)
        eventNodes.Erase(events, current);
    }
  }

  void ExpireTimer(KTIMER* timer) {
    timer->Inserted = false;
    timer->ExpiryCount++;
    timer->Header.SignalState = 1;
    WakeWaiters();
    PKDPC dpc = timer->Dpc;
    if (timer->Period > 0) {
      timer->NominalDue += static_cast<LONGLONG>(timer->Period) * kTicksPerMs;
      ArmTimer(timer);
    }
    if (!dpc) return;
    if (timer->DpcDelay > 0) {
      AddEvent(now + timer->DpcDelay, {EventKind::TimerDpc, timer, nullptr});
    } else {
      LARGE_INTEGER time;
      time.QuadPart = now + systemTimeBase;
      QueueDpc(dpc, reinterpret_cast<PVOID>(static_cast<ULONG_PTR>(time.u.LowPart)),
               reinterpret_cast<PVOID>(static_cast<ULONG_PTR>(static_cast<ULONG>(time.u.HighPart))));
    }
  }

  // ---- description ----

  std::string DescribeLocked() const {
    std::string out;
    char line[256];
    std::snprintf(line, sizeof line, "machine time %lld (100 ns), %zu event(s) due\n", static_cast<long long>(now),
                  events.size());
    out += line;
    for (const SimThread* thread : threads) {
      const char* state = "?";
      switch (thread->state) {
        case ThreadState::Running: state = "running"; break;
        case ThreadState::Ready: state = "ready"; break;
        case ThreadState::Waiting: state = "waiting"; break;
        case ThreadState::DpcIdle: state = "idle DPC processor"; break;
        case ThreadState::Quiescent: state = "waiting for quiet"; break;
        case ThreadState::Stepping: state = "waiting for the clock"; break;
        case ThreadState::Parallel: state = "parallel DPC processor"; break;
        case ThreadState::Exited: state = "ended"; break;
      }
      std::snprintf(line, sizeof line, "  [%u] %s: %s", thread->id, thread->name.c_str(), state);
      out += line;
      if (thread->state == ThreadState::Waiting) {
        std::snprintf(line, sizeof line, " on %u object(s)%s", thread->waitCount,
                      thread->hasTimeout ? " with a time-out" : "");
        out += line;
      }
      out += "\n";
    }
    return out;
  }
};

Scheduler& Sched() {
  // Never destroyed: detached simulated threads may still wait on it while the process exits.
  static Scheduler* scheduler = new Scheduler();
  return *scheduler;
}

void Scheduler::Dpc0Main(void* thread) { Sched().Dpc0Loop(static_cast<SimThread*>(thread)); }

void SystemThreadMain(void* argument) {
  auto* thread = static_cast<SimThread*>(argument);
  Scheduler& s = Sched();
  s.BeginFiber();
  NTSTATUS exitStatus = STATUS_SUCCESS;
  try {
    thread->startRoutine(thread->startContext);
  } catch (const ThreadExitSignal& exit) {
    exitStatus = exit.status;
  }
  if (KeGetCurrentIrql() != PASSIVE_LEVEL) ReportFaultF("irql", "system thread ended at IRQL %u", KeGetCurrentIrql());
  thread->ethread->ExitStatus = exitStatus;
  thread->context.values.clear();
  std::unique_lock<SchedulerLock> lk(s.mu);
  s.Exit(lk, thread);
  s.EndFiber(lk);
}

void Scheduler::LeaveForeign() {
  Scheduler& s = Sched();
  std::unique_lock<SchedulerLock> lk(s.mu);
  SimThread* self = CurrentContext().self;
  s.Exit(lk, self);
  CurrentContext().self = nullptr;
  lk.unlock();
  delete self;
}

}  // namespace

// ---- scheduler control ----

void SetClockMode(ClockMode mode) {
  Scheduler& s = Sched();
  std::lock_guard<SchedulerLock> guard(s.mu);
  if (s.timeHasPassed) {
    ReportFault("clock", "the clock mode can only change before any time passes");
    return;
  }
  s.mode = mode;
  s.wallStart = std::chrono::steady_clock::now();
}

void StopWallClockPacing() {
  Scheduler& s = Sched();
  std::lock_guard<SchedulerLock> guard(s.mu);
  if (s.mode != ClockMode::RealTime) return;
  s.mode = ClockMode::Virtual;
  s.dispatcherCv.notify_all();  // a dispatcher waiting for the wall clock moves on at once
}

ClockMode GetClockMode() {
  Scheduler& s = Sched();
  std::lock_guard<SchedulerLock> guard(s.mu);
  return s.mode;
}

void SetSecondDpcProcessor(bool enabled) {
  Scheduler& s = Sched();
  std::lock_guard<SchedulerLock> guard(s.mu);
  s.secondDpc = enabled;
  if (enabled && !s.dpc1) s.dpc1 = s.StartSecondDpcProcessor();
}

LONGLONG Now() { return Sched().now.load(std::memory_order_acquire); }

void RunFor(LONGLONG duration) {
  LARGE_INTEGER interval;
  interval.QuadPart = -std::max<LONGLONG>(duration, 0);
  Sched().Wait(0, nullptr, WaitAny, &interval, __func__);
  RunPending();
}

void RunPending() {
  if (!CheckIrql(APC_LEVEL, __func__)) return;
  Sched().WaitQuiet(false, 0);
}

bool RunUntil(const std::function<bool()>& condition, LONGLONG maxDuration) {
  const LONGLONG deadline = Now() + std::max<LONGLONG>(maxDuration, 0);
  for (;;) {
    RunPending();
    if (condition()) return true;
    if (Now() >= deadline) return false;
    Sched().WaitQuiet(true, deadline);
  }
}

namespace {
std::atomic<LONGLONG> g_handOverHold{0};
}  // namespace

void SetHandOverPreemption(LONGLONG maxHold) { g_handOverHold.store(std::max<LONGLONG>(maxHold, 0)); }

void HandOverPoint() {
  const LONGLONG hold = g_handOverHold.load(std::memory_order_relaxed);
  if (hold == 0) return;
  const SimThread* self = CurrentContext().self;
  if (!self || self->isDpcProcessor || KeGetCurrentIrql() >= DISPATCH_LEVEL || SpinLocksHeld() > 0) return;
  Sched().WaitQuiet(true, Now() + hold);
}

void HandOverWait() {
  if (CurrentContext().self && KeGetCurrentIrql() < DISPATCH_LEVEL) {
    LARGE_INTEGER interval;
    interval.QuadPart = -1;
    Sched().Wait(0, nullptr, WaitAny, &interval, __func__);
  } else {
    std::this_thread::yield();
  }
}

LONGLONG ReadCounterSpinning() {
  Scheduler& s = Sched();
  const ThreadContext& context = CurrentContext();
  const bool mayWait = context.irql < DISPATCH_LEVEL && context.spinLocks == 0;
  SimThread* self = context.self;
  LONGLONG counter = 0;
  if (self && mayWait && s.SpinUnchanged(self, kSpinStep, &counter)) return counter;
  std::unique_lock<SchedulerLock> lk(s.mu);
  if (!self && mayWait && IsMainThread()) self = s.Self(lk);
  if (self && mayWait && !self->isDpcProcessor) {
    if (self->readCounterSinceWait) s.Spin(lk, self, kSpinStep);
    self->readCounterSinceWait = true;
    s.NoteQuietSpinner(self);
  }
  return s.CounterOf(s.now);
}

void SetThreadName(const std::string& name) {
  Scheduler& s = Sched();
  std::unique_lock<SchedulerLock> lk(s.mu);
  s.Self(lk)->name = name;
}

int LiveThreadCount() {
  Scheduler& s = Sched();
  std::lock_guard<SchedulerLock> guard(s.mu);
  return static_cast<int>(s.threads.size());
}

std::string DescribeThreads() {
  Scheduler& s = Sched();
  std::lock_guard<SchedulerLock> guard(s.mu);
  return s.DescribeLocked();
}

void SetDpcHostThread(PKDPC dpc, PKTHREAD thread) {
  Scheduler& s = Sched();
  std::lock_guard<SchedulerLock> guard(s.mu);
  dpc->HostThread = thread;
}

void SetTimerJitter(PKTIMER timer, LONGLONG jitterMax, ULONG seed) {
  Scheduler& s = Sched();
  std::lock_guard<SchedulerLock> guard(s.mu);
  timer->JitterMax = jitterMax;
  timer->JitterState = seed;
}

void SetTimerDpcDelay(PKTIMER timer, LONGLONG dpcDelay) {
  Scheduler& s = Sched();
  std::lock_guard<SchedulerLock> guard(s.mu);
  timer->DpcDelay = dpcDelay;
}

ULONG TimerExpiryCount(PKTIMER timer) {
  Scheduler& s = Sched();
  std::lock_guard<SchedulerLock> guard(s.mu);
  return timer->ExpiryCount;
}

void SetSystemTimeBase(LONGLONG systemTimeAtBoot) {
  Scheduler& s = Sched();
  std::lock_guard<SchedulerLock> guard(s.mu);
  s.systemTimeBase = systemTimeAtBoot;
}

void SetPerformanceFrequency(LONGLONG countsPerSecond) {
  Scheduler& s = Sched();
  std::lock_guard<SchedulerLock> guard(s.mu);
  s.performanceFrequency = countsPerSecond;
}

int TimerResolutionRequests() {
  Scheduler& s = Sched();
  std::lock_guard<SchedulerLock> guard(s.mu);
  return s.resolutionRequests;
}

}  // namespace sim

using sim::Sched;
using sim::Scheduler;
using sim::SchedulerLock;

// ---- events ----

void KeInitializeEvent(PRKEVENT event, EVENT_TYPE type, BOOLEAN state) {
  event->Header.Type = type == NotificationEvent ? DispatcherNotificationEvent : DispatcherSynchronizationEvent;
  event->Header.SignalState = state ? 1 : 0;
}

LONG KeSetEvent(PRKEVENT event, KPRIORITY, BOOLEAN) {
  if (!sim::CheckIrql(DISPATCH_LEVEL, __func__)) return 0;
  Scheduler& s = Sched();
  std::unique_lock<SchedulerLock> guard(s.mu);
  LONG previous = event->Header.SignalState;
  if (previous == 0) {
    event->Header.SignalState = 1;
    s.WakeWaiters();
    s.NoteOutsideChange(guard, sim::CurrentContext().self);
  }
  return previous;
}

LONG KePulseEvent(PRKEVENT event, KPRIORITY, BOOLEAN) {
  if (!sim::CheckIrql(DISPATCH_LEVEL, __func__)) return 0;
  Scheduler& s = Sched();
  std::unique_lock<SchedulerLock> guard(s.mu);
  LONG previous = event->Header.SignalState;
  if (previous == 0) {
    event->Header.SignalState = 1;
    s.WakeWaiters();
    s.NoteOutsideChange(guard, sim::CurrentContext().self);
  }
  event->Header.SignalState = 0;
  return previous;
}

LONG KeResetEvent(PRKEVENT event) {
  if (!sim::CheckIrql(DISPATCH_LEVEL, __func__)) return 0;
  Scheduler& s = Sched();
  std::unique_lock<SchedulerLock> guard(s.mu);
  LONG previous = event->Header.SignalState;
  event->Header.SignalState = 0;
  return previous;
}

void KeClearEvent(PRKEVENT event) { KeResetEvent(event); }

LONG KeReadStateEvent(PRKEVENT event) {
  Scheduler& s = Sched();
  std::unique_lock<SchedulerLock> guard(s.mu);
  return event->Header.SignalState;
}

// ---- mutexes ----

void KeInitializeMutex(PRKMUTEX mutex, ULONG level) {
  mutex->Header.Type = DispatcherMutex;
  mutex->Header.SignalState = 1;
  mutex->OwnerThread = nullptr;
  mutex->Level = level;
}

LONG KeReleaseMutex(PRKMUTEX mutex, BOOLEAN) {
  if (!sim::CheckIrql(DISPATCH_LEVEL, __func__)) return 0;
  Scheduler& s = Sched();
  std::unique_lock<SchedulerLock> guard(s.mu);
  const sim::ThreadContext& context = sim::CurrentContext();
  PKTHREAD identity = context.identity ? context.identity : (context.self ? &context.self->ethread->Tcb : nullptr);
  if (mutex->Header.SignalState > 0 || mutex->OwnerThread != identity) {
    sim::ReportFault("mutex", "KeReleaseMutex of a mutex the caller does not own");
    return mutex->Header.SignalState;
  }
  LONG previous = mutex->Header.SignalState;
  if (++mutex->Header.SignalState == 1) {
    mutex->OwnerThread = nullptr;
    s.WakeWaiters();
    s.NoteOutsideChange(guard, sim::CurrentContext().self);
  }
  return previous;
}

LONG KeReadStateMutex(PRKMUTEX mutex) {
  Scheduler& s = Sched();
  std::unique_lock<SchedulerLock> guard(s.mu);
  return mutex->Header.SignalState;
}

// ---- semaphores ----

void KeInitializeSemaphore(PRKSEMAPHORE semaphore, LONG count, LONG limit) {
  semaphore->Header.Type = DispatcherSemaphore;
  semaphore->Header.SignalState = count;
  semaphore->Limit = limit;
}

LONG KeReleaseSemaphore(PRKSEMAPHORE semaphore, KPRIORITY, LONG adjustment, BOOLEAN) {
  if (!sim::CheckIrql(DISPATCH_LEVEL, __func__)) return 0;
  Scheduler& s = Sched();
  std::unique_lock<SchedulerLock> guard(s.mu);
  LONG previous = semaphore->Header.SignalState;
  if (adjustment <= 0 || previous > semaphore->Limit - adjustment) {
    sim::ReportFault("semaphore", "KeReleaseSemaphore beyond the limit");
    return previous;
  }
  semaphore->Header.SignalState += adjustment;
  s.WakeWaiters();
  s.NoteOutsideChange(guard, sim::CurrentContext().self);
  return previous;
}

LONG KeReadStateSemaphore(PRKSEMAPHORE semaphore) {
  Scheduler& s = Sched();
  std::unique_lock<SchedulerLock> guard(s.mu);
  return semaphore->Header.SignalState;
}

// ---- waits ----

NTSTATUS KeWaitForSingleObject(PVOID object, KWAIT_REASON, KPROCESSOR_MODE, BOOLEAN, PLARGE_INTEGER timeout) {
  return Sched().Wait(1, &object, WaitAny, timeout, __func__);
}

NTSTATUS KeWaitForMultipleObjects(ULONG count, PVOID objects[], WAIT_TYPE waitType, KWAIT_REASON,
                                  KPROCESSOR_MODE, BOOLEAN, PLARGE_INTEGER timeout,
                                  PKWAIT_BLOCK waitBlockArray) {
  if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || (count > THREAD_WAIT_OBJECTS && !waitBlockArray)) {
    sim::ReportFaultF("wait", "KeWaitForMultipleObjects with %u object(s)%s", count,
                      waitBlockArray ? "" : " and no wait blocks");
    return STATUS_INVALID_PARAMETER;
  }
  return Sched().Wait(count, objects, waitType, timeout, __func__);
}

NTSTATUS KeDelayExecutionThread(KPROCESSOR_MODE, BOOLEAN, PLARGE_INTEGER interval) {
  LARGE_INTEGER zero{};
  if (!interval) interval = &zero;
  if (interval->QuadPart == 0) {
    if (!sim::CheckIrql(APC_LEVEL, __func__)) return STATUS_SUCCESS;
    sim::Sched().Wait(0, nullptr, WaitAny, nullptr, __func__);
    return STATUS_SUCCESS;
  }
  sim::Sched().Wait(0, nullptr, WaitAny, interval, __func__);
  return STATUS_SUCCESS;
}

// ---- DPCs ----

void KeInitializeDpc(PRKDPC dpc, PKDEFERRED_ROUTINE routine, PVOID context) {
  *dpc = KDPC{};
  dpc->Type = 0x13;
  dpc->Importance = MediumImportance;
  dpc->DeferredRoutine = routine;
  dpc->DeferredContext = context;
}

BOOLEAN KeInsertQueueDpc(PRKDPC dpc, PVOID systemArgument1, PVOID systemArgument2) {
  Scheduler& s = Sched();
  std::unique_lock<SchedulerLock> guard(s.mu);
  bool queued = s.QueueDpc(dpc, systemArgument1, systemArgument2);
  if (queued) s.NoteOutsideChange(guard, sim::CurrentContext().self);
  return queued;
}

BOOLEAN KeRemoveQueueDpc(PRKDPC dpc) {
  Scheduler& s = Sched();
  std::unique_lock<SchedulerLock> guard(s.mu);
  return s.RemoveDpc(dpc);
}

void KeSetImportanceDpc(PRKDPC dpc, KDPC_IMPORTANCE importance) { dpc->Importance = importance; }

void KeFlushQueuedDpcs() {
  if (!sim::CheckIrql(PASSIVE_LEVEL, __func__)) return;
  Scheduler& s = Sched();
  for (;;) {
    {
      std::unique_lock<SchedulerLock> guard(s.mu);
      if (!s.dpcHead && !s.dpc0Busy && !s.dpc1Busy) return;
    }
    sim::RunPending();
  }
}

// ---- timers ----

void KeInitializeTimer(PKTIMER timer) { KeInitializeTimerEx(timer, NotificationTimer); }

void KeInitializeTimerEx(PKTIMER timer, TIMER_TYPE type) {
  *timer = KTIMER{};
  timer->Header.Type = type == NotificationTimer ? DispatcherNotificationTimer : DispatcherSynchronizationTimer;
}

BOOLEAN KeSetTimer(PKTIMER timer, LARGE_INTEGER dueTime, PKDPC dpc) { return KeSetTimerEx(timer, dueTime, 0, dpc); }

BOOLEAN KeSetTimerEx(PKTIMER timer, LARGE_INTEGER dueTime, LONG periodMs, PKDPC dpc) {
  if (!sim::CheckIrql(DISPATCH_LEVEL, __func__)) return FALSE;
  Scheduler& s = Sched();
  std::unique_lock<SchedulerLock> guard(s.mu);
  const bool wasInserted = timer->Inserted;
  if (wasInserted) s.RemoveEvent(timer->EventKey);
  s.RemoveTimerDpcEvents(timer);
  timer->Header.SignalState = 0;
  timer->Period = periodMs > 0 ? periodMs : 0;
  timer->Dpc = dpc;
  timer->ExpiryCount = 0;
  timer->NominalDue = s.DeadlineOf(dueTime);
  s.ArmTimer(timer);
  s.NoteOutsideChange(guard, sim::CurrentContext().self);
  return wasInserted ? TRUE : FALSE;
}

BOOLEAN KeCancelTimer(PKTIMER timer) {
  if (!sim::CheckIrql(DISPATCH_LEVEL, __func__)) return FALSE;
  Scheduler& s = Sched();
  std::unique_lock<SchedulerLock> guard(s.mu);
  const bool wasInserted = timer->Inserted;
  if (wasInserted) s.RemoveEvent(timer->EventKey);
  s.RemoveTimerDpcEvents(timer);
  timer->Inserted = false;
  return wasInserted ? TRUE : FALSE;
}

BOOLEAN KeReadStateTimer(PKTIMER timer) {
  Scheduler& s = Sched();
  std::unique_lock<SchedulerLock> guard(s.mu);
  return timer->Header.SignalState > 0 ? TRUE : FALSE;
}

// ---- threads ----

NTSTATUS PsCreateSystemThread(PHANDLE threadHandle, ULONG desiredAccess, POBJECT_ATTRIBUTES objectAttributes,
                              HANDLE, PCLIENT_ID clientId, PKSTART_ROUTINE startRoutine, PVOID startContext) {
  if (!sim::CheckIrql(PASSIVE_LEVEL, __func__)) return STATUS_INVALID_DEVICE_STATE;
  Scheduler& s = Sched();
  sim::SimThread* thread;
  {
    std::unique_lock<SchedulerLock> lk(s.mu);
    s.Self(lk);
    thread = s.NewThread("");
    thread->isSystemThread = true;
    thread->state = sim::ThreadState::Exited;  // not runnable until it is ready below
    thread->startRoutine = startRoutine;
    thread->startContext = startContext;
    thread->context.self = thread;
    thread->fiber = sim::CreateFiber(&sim::SystemThreadMain, thread);
  }
  const bool kernelHandle = objectAttributes && (objectAttributes->Attributes & OBJ_KERNEL_HANDLE);
  NTSTATUS status = thread->fiber ? sim::ObInsertHandle(nullptr, thread->ethread, desiredAccess, kernelHandle, threadHandle)
                                  : STATUS_INSUFFICIENT_RESOURCES;
  if (!NT_SUCCESS(status)) {
    std::unique_lock<SchedulerLock> lk(s.mu);
    s.threads.erase(std::find(s.threads.begin(), s.threads.end(), thread));
    ETHREAD* ethread = thread->ethread;
    lk.unlock();
    ObDereferenceObject(ethread);
    delete thread;
    return status;
  }
  if (clientId) {
    clientId->UniqueProcess = PsGetCurrentProcessId();
    clientId->UniqueThread = reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(thread->id));
  }
  {
    std::unique_lock<SchedulerLock> guard(s.mu);
    s.MakeReady(thread);
  }
  return STATUS_SUCCESS;
}

NTSTATUS PsTerminateSystemThread(NTSTATUS exitStatus) {
  const sim::SimThread* self = sim::CurrentContext().self;
  if (!self || !self->isSystemThread)
    sim::ReportFault("thread", "PsTerminateSystemThread outside a system thread");
  throw sim::ThreadExitSignal{exitStatus};
}

PKTHREAD KeGetCurrentThread() {
  if (PKTHREAD identity = sim::CurrentContext().identity) return identity;
  Scheduler& s = Sched();
  std::unique_lock<SchedulerLock> lk(s.mu);
  return &s.Self(lk)->ethread->Tcb;
}

PETHREAD PsGetCurrentThread() { return reinterpret_cast<PETHREAD>(KeGetCurrentThread()); }

HANDLE PsGetCurrentThreadId() {
  return reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(KeGetCurrentThread()->Id));
}

KPRIORITY KeSetPriorityThread(PKTHREAD thread, KPRIORITY priority) {
  KPRIORITY previous = thread->Priority;
  thread->Priority = priority;
  return previous;
}

KPRIORITY KeQueryPriorityThread(PKTHREAD thread) { return thread->Priority; }

// ---- time ----

ULONGLONG KeQueryInterruptTime() { return static_cast<ULONGLONG>(sim::Now()); }

ULONG KeQueryTimeIncrement() { return 156250; }

void KeQueryTickCount(PLARGE_INTEGER tickCount) { tickCount->QuadPart = sim::Now() / KeQueryTimeIncrement(); }

void KeQuerySystemTime(PLARGE_INTEGER currentTime) {
  Scheduler& s = Sched();
  std::unique_lock<SchedulerLock> guard(s.mu);
  currentTime->QuadPart = s.systemTimeBase + s.now;
}

LARGE_INTEGER KeQueryPerformanceCounter(PLARGE_INTEGER performanceFrequency) {
  Scheduler& s = Sched();
  std::unique_lock<SchedulerLock> guard(s.mu);
  if (performanceFrequency) performanceFrequency->QuadPart = s.performanceFrequency;
  LARGE_INTEGER counter;
  counter.QuadPart = static_cast<LONGLONG>(static_cast<__int128>(s.now) * s.performanceFrequency /
                                           sim::kTicksPerSecond);
  return counter;
}

ULONG ExSetTimerResolution(ULONG desiredTime, BOOLEAN setResolution) {
  constexpr ULONG kDefaultResolution = 156250;
  constexpr ULONG kFinestResolution = 5000;
  Scheduler& s = Sched();
  std::unique_lock<SchedulerLock> guard(s.mu);
  if (setResolution) {
    s.resolutionRequests++;
    return std::max(kFinestResolution, std::min(desiredTime, kDefaultResolution));
  }
  if (s.resolutionRequests == 0) {
    sim::ReportFault("timer", "ExSetTimerResolution released a resolution that was never requested");
    return kDefaultResolution;
  }
  s.resolutionRequests--;
  return s.resolutionRequests > 0 ? 10000 : kDefaultResolution;
}

void KeStallExecutionProcessor(ULONG) { sim::CheckIrql(HIGH_LEVEL, __func__); }
