// Cost of one tagged pool block: allocate and free 256 bytes of non-paged pool.
#include <benchmark/benchmark.h>

#include "platform/kernel/pool.h"

namespace {

void BM_PoolAllocateFree256(benchmark::State& state) {
  constexpr ULONG kTag = sim::PoolTagFromString("Bnch");
  for (auto _ : state) {
    PVOID p = ExAllocatePoolWithTag(NonPagedPool, 256, kTag);
    benchmark::DoNotOptimize(p);
    ExFreePoolWithTag(p, kTag);
  }
}
BENCHMARK(BM_PoolAllocateFree256);

}  // namespace
