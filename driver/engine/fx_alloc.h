// The engine family's allocator: 16-byte aligned blocks of non-paged pool, tag "Wdm ", not zero-filled.
#pragma once

#include <cstddef>

void* FxAlloc(size_t bytes);
void FxFree(void* block);

// Class-level new and delete on FxAlloc/FxFree: a failed allocation yields null and constructs nothing.
#define FX_ALLOCATED_CLASS                                                    \
  static void* operator new(size_t bytes) noexcept { return FxAlloc(bytes); } \
  static void operator delete(void* block) { FxFree(block); }
