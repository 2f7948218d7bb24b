/*
 * Drives the simulated scheduler, with its timers, DPCs, waits, events, mutexes and threads, on a
 * virtual clock. A typical test sets up kernel objects, starts or queues work, lets the machine
 * run with RunFor, RunPending or a wait, and then checks counts, traces and sim::Now().
 * TimerProbe, TracingTimer and DpcAction hand their own address to their DPC and live on the
 * test's stack, so periodic timers are cancelled before these objects go away. FaultExpectation
 * gathers the reports of misuse, which the tests count by kind.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/kernel/dispatcher.h"
#include "platform/kernel/ktime.h"
#include "platform/kernel/scheduler.h"
#include "platform/kernel/thread.h"
#include "platform/kernel/thread_context.h"
#include "platform/testing/fault_capture.h"

namespace {

// Kernel time-outs are in 100 ns units, and a negative value means relative to now; a positive one
// would be an absolute time.
LARGE_INTEGER Relative(LONGLONG ticks) {
  LARGE_INTEGER value;
  value.QuadPart = -ticks;
  return value;
}

// As a timer's due time, zero means expire at once; as a wait's time-out, it means test the object
// without blocking.
LARGE_INTEGER Zero() {
  LARGE_INTEGER value;
  value.QuadPart = 0;
  return value;
}

// A periodic timer that records its expiries. The timer and DPC are embedded and the DPC's context
// is this object, so it must stay in place until the timer is cancelled.
struct TimerProbe {
  KTIMER timer;
  KDPC dpc;
  int id = 0;
  std::vector<std::pair<LONGLONG, int>>* trace = nullptr;
  int count = 0;
  bool allAtDispatch = true;

  static void Routine(PKDPC, PVOID context, PVOID, PVOID) {
    auto* self = static_cast<TimerProbe*>(context);
    self->count++;
    // Once false, the flag stays false, so a single run at another level is enough to fail the
    // test.
    self->allAtDispatch = self->allAtDispatch && KeGetCurrentIrql() == DISPATCH_LEVEL;
    if (self->trace) self->trace->emplace_back(sim::Now(), self->id);
  }

  // The first expiry is due immediately and the later ones follow every periodMs, so a run of n
  // periods gives n + 1 expiries when both ends are included.
  void Start(LONG periodMs) {
    KeInitializeTimerEx(&timer, NotificationTimer);
    KeInitializeDpc(&dpc, Routine, this);
    KeSetTimerEx(&timer, Zero(), periodMs, &dpc);
  }
};

TEST(Scheduler, PeriodicTimersFireOnTheVirtualClockInTimeOrderAtDispatchLevel) {
  std::vector<std::pair<LONGLONG, int>> trace;
  TimerProbe fast, slow;
  fast.id = 2;
  slow.id = 5;
  fast.trace = slow.trace = &trace;
  fast.Start(2);
  slow.Start(5);

  sim::RunFor(sim::Seconds(1));
  KeCancelTimer(&fast.timer);
  KeCancelTimer(&slow.timer);

  // Expiries at 0, 2, ... 1000 ms make 501, and at 0, 5, ... 1000 ms make 201.
  EXPECT_EQ(fast.count, 501);
  EXPECT_EQ(slow.count, 201);
  EXPECT_TRUE(fast.allAtDispatch && slow.allAtDispatch);
  EXPECT_EQ(sim::Now(), sim::Seconds(1));
  // Equal times are allowed, since both timers fall due together at every tenth millisecond.
  for (size_t i = 1; i < trace.size(); ++i) ASSERT_LE(trace[i - 1].first, trace[i].first) << "entry " << i;
  // The id doubles as the period in milliseconds, so an expiry must land on a multiple of it.
  for (const auto& [time, id] : trace) ASSERT_EQ(time % sim::Ms(id), 0) << "timer " << id << " at " << time;
}

// State shared by the thread and the timer DPC. Times are logged relative to origin, so runs that
// start at different clock values can be compared.
struct DelayLoop {
  std::vector<std::string>* trace;
  LONGLONG origin;
};

void DelayLoopThread(PVOID context) {
  auto* loop = static_cast<DelayLoop*>(context);
  // 200 delays of 5 ms add up to exactly one second if no delay overshoots.
  for (int i = 0; i < 200; ++i) {
    LARGE_INTEGER interval = Relative(sim::Ms(5));
    KeDelayExecutionThread(KernelMode, FALSE, &interval);
    loop->trace->push_back("thread@" + std::to_string(sim::Now() - loop->origin));
  }
}

struct TracingTimer {
  KTIMER timer;
  KDPC dpc;
  DelayLoop* loop;
  static void Routine(PKDPC, PVOID context, PVOID, PVOID) {
    auto* self = static_cast<TracingTimer*>(context);
    self->loop->trace->push_back("dpc@" + std::to_string(sim::Now() - self->loop->origin));
  }
};

// Runs the delay loop and a 2 ms timer side by side, both appending to one trace, and returns
// their interleaving. The trace, loop and timer are locals, so the thread must have ended and the
// timer must be cancelled before the function returns.
std::vector<std::string> RunDelayLoopBesideTimer(LONGLONG* elapsed) {
  std::vector<std::string> trace;
  DelayLoop loop{&trace, sim::Now()};
  TracingTimer timer{};
  timer.loop = &loop;
  KeInitializeTimerEx(&timer.timer, NotificationTimer);
  KeInitializeDpc(&timer.dpc, TracingTimer::Routine, &timer);
  KeSetTimerEx(&timer.timer, Zero(), 2, &timer.dpc);

  HANDLE handle;
  EXPECT_EQ(PsCreateSystemThread(&handle, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr, DelayLoopThread, &loop),
            STATUS_SUCCESS);
  PVOID thread;
  // The reference keeps the thread object valid after the handle is closed, so it can still be
  // waited on; it is dropped after the wait.
  EXPECT_EQ(ObReferenceObjectByHandle(handle, THREAD_ALL_ACCESS, *PsThreadType, KernelMode, &thread, nullptr),
            STATUS_SUCCESS);
  ZwClose(handle);
  EXPECT_EQ(KeWaitForSingleObject(thread, Executive, KernelMode, FALSE, nullptr), STATUS_SUCCESS);
  ObDereferenceObject(thread);
  *elapsed = sim::Now() - loop.origin;
  KeCancelTimer(&timer.timer);
  return trace;
}

TEST(Scheduler, DelayLoopBesideATimerEndsOnTimeAndInterleavesTheSameEveryRun) {
  LONGLONG elapsed = 0;
  std::vector<std::string> first = RunDelayLoopBesideTimer(&elapsed);
  EXPECT_EQ(elapsed, sim::Seconds(1));
  // One entry for each delay, and one for each timer expiry from 0 to 1000 ms inclusive.
  EXPECT_EQ(first.size(), 200u + 501u);
  for (int run = 0; run < 2; ++run) {
    sim::RunFor(sim::Ms(1));  // start the next run off the timer's grid
    // The whole trace is compared, so the order of a thread entry and a DPC entry at the same
    // time, such as at 10 ms, must repeat as well.
    EXPECT_EQ(RunDelayLoopBesideTimer(&elapsed), first);
    EXPECT_EQ(elapsed, sim::Seconds(1));
  }
}

// Wraps a callable as a DPC. The DPC holds a pointer to this object, so it must outlive any queued
// run. The counter goes up after the action, so it counts finished runs.
struct DpcAction {
  KDPC dpc;
  std::function<void()> action;
  std::atomic<int> runs{0};
  static void Routine(PKDPC, PVOID context, PVOID, PVOID) {
    auto* self = static_cast<DpcAction*>(context);
    self->action();
    self->runs++;
  }
  explicit DpcAction(std::function<void()> body) : action(std::move(body)) {
    KeInitializeDpc(&dpc, Routine, this);
  }
  // Queueing alone does not promise that the DPC has run; RunPending lets it do so before the
  // caller checks the outcome.
  void RunNow() {
    KeInsertQueueDpc(&dpc, nullptr, nullptr);
    sim::RunPending();
  }
};

TEST(Scheduler, WaitingAtDispatchLevelOrUnderASpinLockIsAFault) {
  KEVENT event;
  KeInitializeEvent(&event, NotificationEvent, FALSE);
  LARGE_INTEGER oneMs = Relative(sim::Ms(1));
  sim::testing::FaultExpectation faults;

  // DPCs run at DISPATCH_LEVEL, where a wait with a non-zero time-out may not block.
  DpcAction waitInDpc([&] { KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &oneMs); });
  waitInDpc.RunNow();
  EXPECT_EQ(faults.Count("irql"), 1u);

  KSPIN_LOCK lock;
  KeInitializeSpinLock(&lock);
  KIRQL old;
  // Taking the spin lock raises the level to DISPATCH_LEVEL, so the next wait breaks the same rule
  // outside a DPC. It still returns STATUS_TIMEOUT after the fault is recorded.
  KeAcquireSpinLock(&lock, &old);
  EXPECT_EQ(KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &oneMs), STATUS_TIMEOUT);
  KeReleaseSpinLock(&lock, old);
  EXPECT_EQ(faults.Count("irql"), 2u);

  // A zero time-out only tests the object and is allowed at DISPATCH_LEVEL.
  LARGE_INTEGER zero = Zero();
  DpcAction testInDpc([&] { KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &zero); });
  testInDpc.RunNow();
  EXPECT_EQ(faults.Count("irql"), 2u);
}

TEST(Scheduler, ZeroTimeoutMutexTryInADpcFollowsOwnership) {
  KMUTEX mutex;
  KeInitializeMutex(&mutex, 0);
  LARGE_INTEGER zero = Zero();
  NTSTATUS tried = STATUS_UNSUCCESSFUL;
  DpcAction tryLock([&] {
    tried = KeWaitForSingleObject(&mutex, Executive, KernelMode, FALSE, &zero);
    // A successful try is undone at once, so the mutex state seen after the DPC is the state from
    // before it.
    if (tried == STATUS_SUCCESS) KeReleaseMutex(&mutex, FALSE);
  });

  // The test's own thread becomes the owner; the DPC's tries are judged against that ownership.
  ASSERT_EQ(KeWaitForSingleObject(&mutex, Executive, KernelMode, FALSE, nullptr), STATUS_SUCCESS);
  tryLock.RunNow();
  EXPECT_EQ(tried, STATUS_TIMEOUT) << "the passive owner holds it";

  // Run in the owner's context: the DPC counts as the owner and takes the mutex recursively.
  sim::SetDpcHostThread(&tryLock.dpc, KeGetCurrentThread());
  tryLock.RunNow();
  EXPECT_EQ(tried, STATUS_SUCCESS);
  // The state is 1 when free and drops by one per acquisition: 0 is held once, and the DPC's extra
  // level has been given back.
  EXPECT_EQ(KeReadStateMutex(&mutex), 0) << "still held once by the owner";

  KeReleaseMutex(&mutex, FALSE);
  sim::SetDpcHostThread(&tryLock.dpc, nullptr);
  tryLock.RunNow();
  EXPECT_EQ(tried, STATUS_SUCCESS) << "free again";
  EXPECT_EQ(KeReadStateMutex(&mutex), 1);
}

TEST(Scheduler, WaitAnyReturnsTheFirstSignalledInArrayOrder) {
  KEVENT events[3];
  for (KEVENT& e : events) KeInitializeEvent(&e, NotificationEvent, FALSE);
  // The events are set in reverse order, so the result shows that the position in the array
  // decides and not which was signalled first.
  KeSetEvent(&events[2], IO_NO_INCREMENT, FALSE);
  KeSetEvent(&events[0], IO_NO_INCREMENT, FALSE);
  PVOID objects[3] = {&events[0], &events[1], &events[2]};
  KWAIT_BLOCK blocks[3];
  EXPECT_EQ(KeWaitForMultipleObjects(3, objects, WaitAny, Executive, KernelMode, FALSE, nullptr, blocks),
            STATUS_WAIT_0);
}

struct EventWaiter {
  PKEVENT event;
  std::vector<int>* woken;
  int id;
};

// Records its id only after the wait ends, so the order in woken is the order of release.
void WaitOnEvent(PVOID context) {
  auto* waiter = static_cast<EventWaiter*>(context);
  KeWaitForSingleObject(waiter->event, Executive, KernelMode, FALSE, nullptr);
  waiter->woken->push_back(waiter->id);
}

TEST(Scheduler, SynchronizationEventWakesOneWaiterNotificationEventWakesAll) {
  struct Case {
    EVENT_TYPE type;
    size_t wokenAfterOneSet;
  } cases[] = {{SynchronizationEvent, 1}, {NotificationEvent, 3}};
  for (const Case& c : cases) {
    KEVENT event;
    KeInitializeEvent(&event, c.type, FALSE);
    std::vector<int> woken;
    EventWaiter waiters[3] = {{&event, &woken, 0}, {&event, &woken, 1}, {&event, &woken, 2}};
    for (EventWaiter& w : waiters) {
      HANDLE handle;
      ASSERT_EQ(PsCreateSystemThread(&handle, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr, WaitOnEvent, &w),
                STATUS_SUCCESS);
      // Closing the handle does not end the thread; it goes on to its wait.
      ZwClose(handle);
    }
    // Lets all three threads reach their waits in creation order. Setting the event earlier could
    // let a thread find it already signalled, and the expected order would mean nothing.
    sim::RunPending();
    KeSetEvent(&event, IO_NO_INCREMENT, FALSE);
    sim::RunPending();
    EXPECT_EQ(woken.size(), c.wokenAfterOneSet) << "event type " << c.type;
    EXPECT_EQ(woken.front(), 0) << "the longest waiter goes first";
    // A synchronization event releases one waiter per set, so two more sets are needed; for a
    // notification event the loop body does not run. Either way the threads are finished before
    // their local data goes out of scope.
    while (woken.size() < 3) {
      KeSetEvent(&event, IO_NO_INCREMENT, FALSE);
      sim::RunPending();
    }
    EXPECT_EQ(woken, (std::vector<int>{0, 1, 2}));
  }
  EXPECT_EQ(sim::LiveThreadCount(), 2) << "the main thread and the DPC processor";
}

TEST(Scheduler, WaitTimesOutOnTheVirtualClock) {
  KEVENT event;
  KeInitializeEvent(&event, NotificationEvent, FALSE);
  LARGE_INTEGER timeout = Relative(sim::Ms(30));
  const LONGLONG start = sim::Now();
  EXPECT_EQ(KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &timeout), STATUS_TIMEOUT);
  // The clock moves to the time-out exactly, with no rounding up to a timer tick.
  EXPECT_EQ(sim::Now() - start, sim::Ms(30));
}

TEST(Scheduler, SecondDpcProcessorRunsAReQueuedDpcConcurrently) {
  sim::SetSecondDpcProcessor(true);
  std::atomic<int> inside{0};
  std::atomic<int> mostInside{0};
  std::atomic<int> runs{0};
  DpcAction* self = nullptr;
  DpcAction requeue([&] {
    // Counts the instances inside the routine at this moment; two at once are possible only on two
    // processors.
    int now = ++inside;
    // The separate load and store do no harm here: the first instance stores its 1 before it
    // queues the second, which then stores 2.
    mostInside = std::max(mostInside.load(), now);
    if (runs++ == 0) {
      // Only the first run queues the DPC again, which is possible while its routine is still
      // running. The wait below is limited to ten seconds of host time, so a missing second
      // processor fails the test instead of hanging it.
      KeInsertQueueDpc(&self->dpc, nullptr, nullptr);
      // Stay inside until the second instance has started on the other processor.
      auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (runs.load() < 2 && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    }
    --inside;
  });
  // The callable needs the DPC's address, which exists only after construction, so the pointer is
  // filled in before the first run.
  self = &requeue;
  requeue.RunNow();
  // Waits for the second instance too, so the counters are final and no run still uses the locals.
  KeFlushQueuedDpcs();
  EXPECT_EQ(requeue.runs.load(), 2);
  EXPECT_EQ(mostInside.load(), 2);
}

TEST(Scheduler, LateAndJitteredExpiriesKeepTheirPeriod) {
  std::vector<std::pair<LONGLONG, int>> trace;
  TimerProbe probe;
  probe.trace = &trace;
  KeInitializeTimerEx(&probe.timer, NotificationTimer);
  KeInitializeDpc(&probe.dpc, TimerProbe::Routine, &probe);
  sim::SetTimerJitter(&probe.timer, sim::Us(500), 7);
  sim::SetTimerDpcDelay(&probe.timer, sim::Us(300));
  const LONGLONG start = sim::Now();
  KeSetTimerEx(&probe.timer, Zero(), 2, &probe.dpc);
  sim::RunFor(sim::Ms(100));
  KeCancelTimer(&probe.timer);

  ASSERT_GE(trace.size(), 49u);
  bool someJitter = false;
  for (size_t i = 0; i < trace.size(); ++i) {
    // Subtracts the ideal expiry and the fixed delay, leaving only the jitter. For i = 3 the ideal
    // is 6 ms, so the DPC may run from 6.3 to 6.8 ms. Lateness that added up from one period to
    // the next would soon pass the upper limit.
    LONGLONG late = trace[i].first - start - static_cast<LONGLONG>(i) * sim::Ms(2) - sim::Us(300);
    EXPECT_GE(late, 0) << "expiry " << i;
    EXPECT_LE(late, sim::Us(500)) << "expiry " << i;
    someJitter = someJitter || late != 0;
  }
  // Without this, a jitter setting that did nothing would satisfy the limits above.
  EXPECT_TRUE(someJitter);
}

TEST(Scheduler, SystemTimeAndPerformanceCounterFollowTheMachineClock) {
  sim::SetSystemTimeBase(1000);
  sim::SetPerformanceFrequency(3000000000LL);  // a GHz-range counter
  sim::RunFor(sim::Ms(250));
  const LONGLONG now = sim::Now();
  LARGE_INTEGER system;
  KeQuerySystemTime(&system);
  EXPECT_EQ(system.QuadPart, 1000 + now);
  LARGE_INTEGER frequency;
  LARGE_INTEGER counter = KeQueryPerformanceCounter(&frequency);
  EXPECT_EQ(frequency.QuadPart, 3000000000LL);
  // 3,000,000,000 counts per second over 10,000,000 clock units per second is 300 counts per unit,
  // so 250 ms, or 2,500,000 units, is 750,000,000 counts.
  EXPECT_EQ(counter.QuadPart, now * 300);
  // Interrupt time follows the clock alone, without the base added to the system time.
  EXPECT_EQ(KeQueryInterruptTime(), static_cast<ULONGLONG>(now));
}

// A hand-over point is nothing until preemption is on; then the writer is held there until the next due
// event has run (here a 1 ms timer's DPC), and never at DISPATCH_LEVEL.
TEST(Scheduler, HandOverPointsPreemptTheWriterOnlyInTheTestMode) {
  TimerProbe probe;
  probe.Start(1);
  // Ends exactly on an expiry, so the next one is a full millisecond away.
  sim::RunFor(sim::Ms(1));
  const int before = probe.count;
  const LONGLONG start = sim::Now();
  sim::HandOverPoint();
  EXPECT_EQ(probe.count, before);
  EXPECT_EQ(sim::Now(), start);

  sim::SetHandOverPreemption(sim::Ms(5));
  sim::HandOverPoint();
  EXPECT_EQ(probe.count, before + 1);
  // The clock moves by the 1 ms to the next event, not by the 5 ms passed above.
  EXPECT_EQ(sim::Now(), start + sim::Ms(1));
  KIRQL old;
  KeRaiseIrql(DISPATCH_LEVEL, &old);
  sim::HandOverPoint();
  KeLowerIrql(old);
  EXPECT_EQ(probe.count, before + 1);
  // Zero turns preemption off again, so later hand-over points do nothing.
  sim::SetHandOverPreemption(0);
  KeCancelTimer(&probe.timer);
  // Makes sure that no DPC queued before the cancel still points at the probe when it goes out of
  // scope.
  KeFlushQueuedDpcs();
}

TEST(Scheduler, TimerResolutionRequestsMustBalance) {
  EXPECT_EQ(ExSetTimerResolution(10000, TRUE), 10000u);
  EXPECT_EQ(sim::TimerResolutionRequests(), 1);
  // FALSE gives back the earlier request. The same call further down has no request left to match
  // and is reported.
  ExSetTimerResolution(0, FALSE);
  EXPECT_EQ(sim::TimerResolutionRequests(), 0);
  sim::testing::FaultExpectation faults;
  ExSetTimerResolution(0, FALSE);
  EXPECT_EQ(faults.Count("timer"), 1u);
}

TEST(Scheduler, MutexIsRecursiveForItsOwnerAndReleaseByOthersIsAFault) {
  KMUTEX mutex;
  KeInitializeMutex(&mutex, 0);
  KeWaitForSingleObject(&mutex, Executive, KernelMode, FALSE, nullptr);
  KeWaitForSingleObject(&mutex, Executive, KernelMode, FALSE, nullptr);
  // Two acquisitions take the state from 1 to -1, so two releases are needed to free the mutex.
  EXPECT_EQ(KeReadStateMutex(&mutex), -1);
  KeReleaseMutex(&mutex, FALSE);
  KeReleaseMutex(&mutex, FALSE);
  EXPECT_EQ(KeReadStateMutex(&mutex), 1);
  sim::testing::FaultExpectation faults;
  // Nobody holds the mutex by now, so this release has no owner to match.
  KeReleaseMutex(&mutex, FALSE);
  EXPECT_EQ(faults.Count("mutex"), 1u);
}

}  // namespace

namespace {

TEST(Scheduler, PlainThreadsCanWaitAndLeaveWhileOthersWaitForThem) {
  // A plain thread joins the machine on its first wait and leaves it when it ends; neither stalls the
  // machine, nor do several joining and leaving while the main thread waits on them.
  KEVENT set;
  KeInitializeEvent(&set, NotificationEvent, TRUE);
  // The event is already signalled, so the wait ends at once and the thread only joins and leaves.
  std::thread alone([&] { KeWaitForSingleObject(&set, Executive, KernelMode, FALSE, nullptr); });
  alone.join();

  KEVENT gate;
  KeInitializeEvent(&gate, NotificationEvent, FALSE);
  std::atomic<int> passed{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 4; ++i)
    waiters.emplace_back([&] {
      KeWaitForSingleObject(&gate, Executive, KernelMode, FALSE, nullptr);
      ++passed;
    });
  // A notification event stays signalled, so a waiter that arrives after the set also passes and
  // the host's start order does not matter.
  std::thread opener([&] { KeSetEvent(&gate, IO_NO_INCREMENT, FALSE); });
  opener.join();
  for (std::thread& t : waiters) t.join();
  EXPECT_EQ(passed.load(), 4);
}

}  // namespace

// Busy waits: a counter read after another read with no wait between moves the clock by the spin step
// first, letting what falls due meanwhile run; a single read, or one after a wait, does not.
TEST(Scheduler, RepeatedCounterReadsSpinTheClock) {
  TimerProbe probe;
  probe.Start(1);
  // Stops halfway between two expiries, which puts the next one 500 us after start.
  sim::RunFor(sim::Us(500));
  const int before = probe.count;
  const LONGLONG start = sim::Now();
  EXPECT_EQ(sim::ReadCounterSpinning(), start);  // the default counter runs at 10 MHz
  EXPECT_EQ(sim::Now(), start);
  sim::ReadCounterSpinning();
  EXPECT_EQ(sim::Now(), start + sim::kSpinStep);
  // Running the clock counts as a wait, so the read that follows does not spin; the clock is ahead
  // by exactly these 100 us.
  sim::RunFor(sim::Us(100));
  sim::ReadCounterSpinning();
  EXPECT_EQ(sim::Now(), start + sim::kSpinStep + sim::Us(100));
  // Spin to the timer's next expiry (1 ms after the start): its DPC runs inside the loop.
  while (sim::Now() < start + sim::Us(600)) sim::ReadCounterSpinning();
  EXPECT_EQ(probe.count, before + 1);
  // The reads must land on 600 us exactly, which holds only while 500 us is a multiple of
  // kSpinStep.
  EXPECT_EQ(sim::Now(), start + sim::Us(600));
  KeCancelTimer(&probe.timer);
  KeFlushQueuedDpcs();
}

namespace {

// Simulated threads take turns on one host thread; what each keeps of its own must stay its own.
struct OwnState {
  // One event per thread: a thread sets the other's and waits on its own. The starting values of
  // the fields below cannot be mistaken for a correct result.
  KEVENT turn[2];
  int seen[2] = {-1, -1};
  KIRQL irqlAfter[2] = {0xFF, 0xFF};
  bool deepStackOk[2] = {false, false};
};
const sim::ThreadValue<int> g_ownValue;
// Points at a local of the test, so it may be used only while that test is still waiting for its
// threads.
OwnState* g_own = nullptr;

template <int Me>
void TakeTurns(PVOID) {
  constexpr int kOther = 1 - Me;
  // A sizeable frame, filled, as the effect stages use.
  volatile char frame[256 * 1024];
  // Writes one byte in every 4096, across the whole frame. The marks are 1 and 2, so they differ
  // between the threads and from zeroed memory.
  for (size_t i = 0; i < sizeof frame; i += 4096) frame[i] = static_cast<char>(Me + 1);
  g_ownValue.Get() = 100 + Me;
  if (Me == 1) {
    KIRQL old;
    // Only the second thread raises its level, so a level shared between threads would show up in
    // the other. APC_LEVEL is still low enough to wait at.
    KeRaiseIrql(APC_LEVEL, &old);
  }
  for (int round = 0; round < 3; ++round) {
    // Waking the partner comes before the wait; with the order reversed, both threads would block
    // with nobody left to set an event.
    KeSetEvent(&g_own->turn[kOther], IO_NO_INCREMENT, FALSE);
    KeWaitForSingleObject(&g_own->turn[Me], Executive, KernelMode, FALSE, nullptr);
  }
  g_own->seen[Me] = g_ownValue.Get();
  g_own->irqlAfter[Me] = KeGetCurrentIrql();
  bool ok = true;
  for (size_t i = 0; i < sizeof frame; i += 4096) ok = ok && frame[i] == static_cast<char>(Me + 1);
  g_own->deepStackOk[Me] = ok;
  // The level is recorded above before it is lowered, and the thread is back at PASSIVE_LEVEL when
  // it ends.
  if (Me == 1) KeLowerIrql(PASSIVE_LEVEL);
  // The partner may still be in its last wait, and this extra set releases it.
  KeSetEvent(&g_own->turn[kOther], IO_NO_INCREMENT, FALSE);
}

TEST(Scheduler, EachSimulatedThreadKeepsItsLevelValuesAndStackAcrossHandOvers) {
  OwnState state;
  g_own = &state;
  // Synchronization events reset when they release a waiter, so each turn has to be handed over
  // anew.
  for (KEVENT& event : state.turn) KeInitializeEvent(&event, SynchronizationEvent, FALSE);
  g_ownValue.Get() = 7;
  HANDLE handles[2];
  ASSERT_EQ(PsCreateSystemThread(&handles[0], THREAD_ALL_ACCESS, nullptr, nullptr, nullptr, TakeTurns<0>, nullptr),
            STATUS_SUCCESS);
  ASSERT_EQ(PsCreateSystemThread(&handles[1], THREAD_ALL_ACCESS, nullptr, nullptr, nullptr, TakeTurns<1>, nullptr),
            STATUS_SUCCESS);
  for (HANDLE handle : handles) {
    PVOID thread;
    ASSERT_EQ(ObReferenceObjectByHandle(handle, THREAD_ALL_ACCESS, *PsThreadType, KernelMode, &thread, nullptr),
              STATUS_SUCCESS);
    ZwClose(handle);
    // Waiting for both threads keeps state alive for as long as they use it through g_own.
    EXPECT_EQ(KeWaitForSingleObject(thread, Executive, KernelMode, FALSE, nullptr), STATUS_SUCCESS);
    ObDereferenceObject(thread);
  }
  EXPECT_EQ(state.seen[0], 100);
  EXPECT_EQ(state.seen[1], 101);
  EXPECT_EQ(state.irqlAfter[0], PASSIVE_LEVEL);
  EXPECT_EQ(state.irqlAfter[1], APC_LEVEL);
  EXPECT_TRUE(state.deepStackOk[0]);
  EXPECT_TRUE(state.deepStackOk[1]);
  // The main thread's own 7 survives the 100 and 101 written through the same object by the two
  // threads.
  EXPECT_EQ(g_ownValue.Get(), 7);
  EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
}

}  // namespace
