// Cost of the simulated kernel's hot paths on the virtual clock.
#include <benchmark/benchmark.h>

#include "platform/kernel/dispatcher.h"
#include "platform/kernel/scheduler.h"

namespace {

void CountDpc(PKDPC, PVOID context, PVOID, PVOID) { ++*static_cast<long*>(context); }

// One timer expiry with its DPC dispatch: a 1 ms periodic timer run for 1000 expiries an iteration.
void BM_TimerExpiryWithDpc(benchmark::State& state) {
  KTIMER timer;
  KDPC dpc;
  long fired = 0;
  KeInitializeTimerEx(&timer, NotificationTimer);
  KeInitializeDpc(&dpc, CountDpc, &fired);
  LARGE_INTEGER due{};
  KeSetTimerEx(&timer, due, 1, &dpc);
  for (auto _ : state) sim::RunFor(sim::Ms(1000));
  KeCancelTimer(&timer);
  state.SetItemsProcessed(fired);
}
BENCHMARK(BM_TimerExpiryWithDpc);

// A DPC queued from a passive thread and run on the DPC processor, with the hand-over back.
void BM_QueueDpcAndRun(benchmark::State& state) {
  KDPC dpc;
  long fired = 0;
  KeInitializeDpc(&dpc, CountDpc, &fired);
  for (auto _ : state) {
    KeInsertQueueDpc(&dpc, nullptr, nullptr);
    sim::RunPending();
  }
  state.SetItemsProcessed(fired);
}
BENCHMARK(BM_QueueDpcAndRun);

}  // namespace
