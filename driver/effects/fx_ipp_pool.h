// The driver core's allocator for the signal-kit buffers of the adaptive-volume analysis: non-paged pool
// under the tag "IPP ", not cleared, and its empty diagnostic sink.
#pragma once

#include <cstddef>

#include "platform/base/types.h"

// Null when the pool is exhausted.
void* IppPoolAlloc(size_t bytes);
// Null is skipped.
void IppPoolFree(void* block);
// Takes a diagnostic message (level, printf format, value) and discards it.
void NoOperation(LONG level, const char* format, LONG value);
