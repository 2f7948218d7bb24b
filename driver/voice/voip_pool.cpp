/*
 * Wraps the pool calls so that an empty CVoipArray can be released without reaching
 * ExFreePoolWithTag.
 */
#include "driver/voice/voip_pool.h"

#include <cstring>

PVOID AllocateZeroedPool(SIZE_T bytes, POOL_TYPE poolType, ULONG tag) {
  void* block = ExAllocatePoolWithTag(poolType, bytes, tag);
  if (block) std::memset(block, 0, bytes);
  return block;
}

void VoipFree(void* block, ULONG tag) {
  if (block) ExFreePoolWithTag(block, tag);
}
