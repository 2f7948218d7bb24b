/*
 * Serves one kind of buffer from non-paged pool under a single tag, so allocation and release must
 * stay paired here.
 */
#include "driver/effects/fx_ipp_pool.h"

#include "platform/kernel/pool.h"

namespace {
constexpr ULONG kIppTag = sim::PoolTagFromString("IPP ");
}  // namespace

void* IppPoolAlloc(size_t bytes) { return ExAllocatePoolWithTag(NonPagedPool, bytes, kIppTag); }

void IppPoolFree(void* block) {
  if (block) ExFreePoolWithTag(block, kIppTag);
}

void NoOperation(LONG, const char*, LONG) {}
