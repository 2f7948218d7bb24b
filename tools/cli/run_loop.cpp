/*
 * Advances the simulated machine in 50 ms slices until the job finishes, an interrupt arrives or
 * the limit passes.
 */
#include "tools/cli/run_loop.h"

#include "platform/kernel/scheduler.h"
#include "tools/cli/interrupt.h"

namespace rvpc {

RunEnd RunUntilDone(const std::function<bool()>& done, const std::function<double()>& doneSeconds,
                    ProgressBar* bar, LONGLONG limit) {
  constexpr LONGLONG kSlice = sim::Ms(50);
  const LONGLONG end = sim::Now() + limit;
  while (!done()) {
    if (Interrupted()) return RunEnd::Interrupted;
    // Checked after done(), so a job finishing in the last slice still counts.
    if (sim::Now() >= end) return RunEnd::TimedOut;
    sim::RunFor(kSlice);
    if (bar) bar->Update(doneSeconds());
  }
  return RunEnd::Done;
}

}  // namespace rvpc
