// Executive pool: tagged kernel heap blocks. Every block is counted under its tag, so a test can name
// what leaked, and allocations can be made to fail per tag or per call.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/base/types.h"

enum POOL_TYPE {
  NonPagedPool = 0,
  PagedPool = 1,
  NonPagedPoolMustSucceed = 2,
  NonPagedPoolCacheAligned = 4,
  PagedPoolCacheAligned = 5,
  NonPagedPoolNx = 512,
};

// Blocks are 16-byte aligned (64 for the cache-aligned types) and come filled with a non-zero pattern.
// Paged pool is allowed up to APC_LEVEL, non-paged up to DISPATCH_LEVEL; above that the call is an
// "irql" fault and returns null.
PVOID ExAllocatePoolWithTag(POOL_TYPE poolType, SIZE_T numberOfBytes, ULONG tag);
// Tag "None".
PVOID ExAllocatePool(POOL_TYPE poolType, SIZE_T numberOfBytes);
// A tag other than the block's, a pointer that is no live block (a second free included) or a free at too
// high an IRQL is a fault ("pool" or "irql"). The block is poisoned before it goes.
VOID ExFreePoolWithTag(PVOID p, ULONG tag);
VOID ExFreePool(PVOID p);

namespace sim {

// The tag as its four characters read in memory ("PcCr" is 'P' | 'c' << 8 | ...); a shorter text leaves
// the high bytes zero.
constexpr ULONG PoolTagFromString(std::string_view text) {
  ULONG tag = 0;
  for (size_t i = 0; i < text.size() && i < 4; ++i)
    tag |= ULONG(static_cast<unsigned char>(text[i])) << (8 * i);
  return tag;
}

// Live blocks of one tag, and of all tags.
size_t PoolLiveCount(ULONG tag);
size_t PoolLiveTotal();
// One line per live block, oldest first: tag, size, pool type and allocation sequence number. Empty when
// no block is live, so `EXPECT_EQ(sim::PoolLeakReport(), "")` shows the leaks when it fails.
std::string PoolLeakReport();

// Every block is followed by guard bytes, checked when it is freed (a "pool" fault) and here: one line per
// live block whose guard was overwritten, empty when none was.
std::string PoolGuardReport();

// Successful allocations since the machine started (of every tag), so a test can show that a piece of
// work allocated nothing.
size_t PoolAllocationCount();

// Failure injection. Every allocation that passes the IRQL check counts, failed ones included.
// The nth allocation of `tag` from now fails, once (n counts from 1; several may be armed).
void PoolFailAllocation(ULONG tag, unsigned nth);
// The nth allocation of any tag from now fails, once; 0 disarms.
void PoolFailNthAllocation(unsigned n);
// Every allocation of `tag` fails while set.
void PoolFailAll(ULONG tag, bool fail);
void PoolResetInjection();

}  // namespace sim
