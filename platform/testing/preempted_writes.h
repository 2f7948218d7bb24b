// Runs a period on the DPC processor every millisecond of the virtual clock while the calling thread
// writes with preemption at every hand-over point, so that periods run in the middle of the writes.
#pragma once

#include <functional>

namespace sim::testing {

struct PreemptedRun {
  int torn = 0;          // periods whose check failed
  int duringWrites = 0;  // periods that ran while a write was in progress
};

// `period()` runs one period and answers whether what it played was whole; `write(i)` is write i.
PreemptedRun RunPreemptedWrites(const std::function<bool()>& period, const std::function<void(int)>& write,
                                int writes);

}  // namespace sim::testing
