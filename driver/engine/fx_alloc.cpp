/*
 * Over-allocates pool memory and keeps the raw address just below the aligned block, where FxFree
 * finds it again; FxFree therefore accepts only null or a pointer from FxAlloc.
 */
#include "driver/engine/fx_alloc.h"

#include <cstdint>

#include "platform/kernel/pool.h"

namespace {
constexpr ULONG kEngineTag = sim::PoolTagFromString("Wdm ");
constexpr size_t kOverhead = 40;
constexpr size_t kRawAddressOffset = 24;  // the raw pool address sits this far below the block
}  // namespace

void* FxAlloc(size_t bytes) {
  void* raw = ExAllocatePoolWithTag(NonPagedPool, bytes + kOverhead, kEngineTag);
  if (!raw) return nullptr;
  // The block lands 24 to 39 bytes above raw, leaving room for the stored address: 0x1000 and
  // 0x1008 both give 0x1020.
  auto block = (reinterpret_cast<std::uintptr_t>(raw) + kOverhead - 1) & ~std::uintptr_t(15);
  *reinterpret_cast<void**>(block - kRawAddressOffset) = raw;
  return reinterpret_cast<void*>(block);
}

void FxFree(void* block) {
  if (!block) return;
  void* raw = *reinterpret_cast<void**>(reinterpret_cast<std::uintptr_t>(block) - kRawAddressOffset);
  ExFreePoolWithTag(raw, kEngineTag);
}
