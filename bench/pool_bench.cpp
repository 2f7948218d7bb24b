// Cost of one tagged pool block: allocate and free 256 bytes of non-paged pool; the same over a few small
// sizes of both pools; and the three blocks one device I/O control takes (IRP, system buffer, MDL).
#include <benchmark/benchmark.h>

#include "platform/kernel/pool.h"

namespace {

constexpr ULONG kTag = sim::PoolTagFromString("Bnch");

void BM_PoolAllocateFree256(benchmark::State& state) {
  for (auto _ : state) {
    PVOID p = ExAllocatePoolWithTag(NonPagedPool, 256, kTag);
    benchmark::DoNotOptimize(p);
    ExFreePoolWithTag(p, kTag);
  }
}
BENCHMARK(BM_PoolAllocateFree256);

void BM_PoolAllocateFree(benchmark::State& state) {
  const POOL_TYPE type = state.range(0) ? PagedPool : NonPagedPool;
  const auto bytes = static_cast<SIZE_T>(state.range(1));
  for (auto _ : state) {
    PVOID p = ExAllocatePoolWithTag(type, bytes, kTag);
    benchmark::DoNotOptimize(p);
    ExFreePoolWithTag(p, kTag);
  }
}
BENCHMARK(BM_PoolAllocateFree)->ArgNames({"paged", "bytes"})->ArgsProduct({{0, 1}, {16, 64, 1024}});

void BM_PoolIoControlBlocks(benchmark::State& state) {
  constexpr ULONG kIrpTag = sim::PoolTagFromString("Irp ");
  constexpr ULONG kBufferTag = sim::PoolTagFromString("SysB");
  constexpr ULONG kMdlTag = sim::PoolTagFromString("Mdl ");
  for (auto _ : state) {
    PVOID irp = ExAllocatePoolWithTag(NonPagedPool, 400, kIrpTag);
    PVOID buffer = ExAllocatePoolWithTag(NonPagedPool, 16, kBufferTag);
    PVOID mdl = ExAllocatePoolWithTag(NonPagedPool, 56, kMdlTag);
    benchmark::DoNotOptimize(irp);
    benchmark::DoNotOptimize(buffer);
    benchmark::DoNotOptimize(mdl);
    ExFreePoolWithTag(mdl, kMdlTag);
    ExFreePoolWithTag(buffer, kBufferTag);
    ExFreePoolWithTag(irp, kIrpTag);
  }
}
BENCHMARK(BM_PoolIoControlBlocks);

}  // namespace
