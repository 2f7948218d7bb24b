// Thread CPU time for the benchmarks, so that a preemption on a loaded machine does not count as a slow block.
#pragma once

#include <time.h>

namespace bench {

inline double CpuMicroseconds() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) * 1e6 + double(t.tv_nsec) / 1e3;
}

}  // namespace bench
