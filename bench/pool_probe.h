// Whether anything took pool memory while a piece of work ran.
#pragma once

#include "platform/kernel/pool.h"

namespace bench {

template <typename Work>
bool PoolAllocated(Work work) {
  const size_t before = sim::PoolAllocationCount();
  work();
  return sim::PoolAllocationCount() != before;
}

}  // namespace bench
