#include "driver/voice/voip_pool.h"

#include <cstring>

void* VoipAllocateZeroed(SIZE_T bytes, ULONG tag) {
  void* block = ExAllocatePoolWithTag(NonPagedPool, bytes, tag);
  if (block) std::memset(block, 0, bytes);
  return block;
}

void VoipFree(void* block, ULONG tag) {
  if (block) ExFreePoolWithTag(block, tag);
}
