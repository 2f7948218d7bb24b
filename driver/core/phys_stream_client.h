// The stream-engine client and ring blocks of a physical stream. The engine's frame callback reads
// them under the stream's ring lock, so they change only under that lock; the engine and the pool are
// called outside it.
#pragma once

#include <array>
#include <utility>

#include "driver/core/kernel_mutex.h"
#include "driver/core/stream_engine_interface.h"
#include "platform/kernel/pool.h"

// The bytes of `format` a physical stream keeps, at most an extensible format. The format check bounds an
// extensible format's extra size; a plain one carries none that we keep.
inline ULONG PhysStreamFormatBytes(const WAVEFORMATEX& format) {
  const ULONG bytes = sizeof(WAVEFORMATEX) + (format.wFormatTag == WAVE_FORMAT_EXTENSIBLE ? format.cbSize : 0);
  return bytes < sizeof(WAVEFORMATEXTENSIBLE) ? bytes : sizeof(WAVEFORMATEXTENSIBLE);
}

inline NTSTATUS OpenPhysStreamClient(ICyclicStreamControl* control, KSPIN_LOCK* lock, PWAVEFORMATEX format,
                                     ULONG period, PCALLBACK_FUNCTION callback, PVOID context,
                                     StreamClient*& client, PVOID& registration) {
  StreamClient* opened = nullptr;
  const NTSTATUS status = control->Open(kPriorityPhysicalStream, format, period, callback, context, &opened);
  if (!NT_SUCCESS(status)) return status;
  CSpinLockScope scope(lock);
  client = opened;
  registration = opened->registration;
  return STATUS_SUCCESS;
}

inline void ClosePhysStreamClient(ICyclicStreamControl* control, KSPIN_LOCK* lock, StreamClient*& client,
                                  PVOID& registration) {
  PVOID closing = registration;
  {
    CSpinLockScope scope(lock);
    client = nullptr;
    registration = nullptr;
  }
  if (closing) control->Close(closing);
}

// Detaches the blocks (and their size) under the lock, then frees them in the order given.
template <typename... Blocks>
void FreePhysStreamBlocks(KSPIN_LOCK* lock, ULONG tag, ULONG& bytes, Blocks&... blocks) {
  std::array<PBYTE, sizeof...(Blocks)> detached{};
  {
    CSpinLockScope scope(lock);
    detached = {std::exchange(blocks, nullptr)...};
    bytes = 0;
  }
  for (PBYTE block : detached) {
    if (block) ExFreePoolWithTag(block, tag);
  }
}
