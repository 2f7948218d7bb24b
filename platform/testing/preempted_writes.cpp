/*
 * Arms a 1 ms periodic timer whose DPC runs the caller's period, then does the writes with
 * hand-over preemption on, so that a period can land inside a write and be counted.
 */
#include "platform/testing/preempted_writes.h"

#include <atomic>

#include "platform/kernel/dispatcher.h"
#include "platform/kernel/scheduler.h"

namespace sim::testing {

namespace {

struct PeriodTimer {
  KTIMER timer;
  KDPC dpc;
  const std::function<bool()>* period;
  std::atomic<bool> writing{false};
  PreemptedRun result;

  static void Run(PKDPC, PVOID context, PVOID, PVOID) {
    auto* self = static_cast<PeriodTimer*>(context);
    if (!(*self->period)()) ++self->result.torn;
    if (self->writing) ++self->result.duringWrites;
  }
};

}  // namespace

PreemptedRun RunPreemptedWrites(const std::function<bool()>& period, const std::function<void(int)>& write,
                                int writes) {
  PeriodTimer t;
  t.period = &period;
  KeInitializeTimerEx(&t.timer, NotificationTimer);
  KeInitializeDpc(&t.dpc, &PeriodTimer::Run, &t);
  LARGE_INTEGER due;
  // A negative due time is relative: the first expiry comes 1 ms from now.
  due.QuadPart = -Ms(1);
  KeSetTimerEx(&t.timer, due, 1, &t.dpc);
  RunFor(Ms(3));
  SetHandOverPreemption(Ms(5));
  for (int i = 0; i < writes; ++i) {
    t.writing = true;
    write(i);
    t.writing = false;
  }
  SetHandOverPreemption(0);
  RunFor(Ms(3));
  // The DPC holds a pointer to the local `t`, so the timer is cancelled and queued DPCs are
  // flushed before it goes.
  KeCancelTimer(&t.timer);
  KeFlushQueuedDpcs();
  return t.result;
}

}  // namespace sim::testing
