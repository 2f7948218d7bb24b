/*
 * Keeps a stream's cyclic buffer in non-paged pool and does the bounds checks, ring copies and
 * format arithmetic around it. Replacing or freeing the buffer swaps the pointer under the
 * stream's lock and frees the old memory afterwards, so a copy holding that lock never sees its
 * buffer vanish.
 */
#include "driver/core/wave_stream_dma.h"

#include <cstring>

#include "driver/core/kernel_mutex.h"
#include "driver/core/stream_engine_interface.h"
#include "platform/kernel/pool.h"

namespace {

// {AA68946D-7D26-4137-9A5D-71E1EDB6C0CC}
constexpr IID kContentIdInterface = {0xAA68946D, 0x7D26, 0x4137, {0x9A, 0x5D, 0x71, 0xE1, 0xED, 0xB6, 0xC0, 0xCC}};

// The call goes by vtable slot, so SetContentId must stay directly after the three IUnknown
// methods.
struct ContentIdTarget : IUnknown {
  virtual NTSTATUS SetContentId(ULONG contentId, PCDRMRIGHTS rights) = 0;
};

}  // namespace

// Needs offset and bytes no greater than ringBytes, since the remainder is written from the start
// in a single move.
void CopyIntoRing(PBYTE ring, ULONG ringBytes, ULONG offset, const BYTE* source, ULONG bytes) {
  const ULONG first = bytes < ringBytes - offset ? bytes : ringBytes - offset;
  std::memcpy(ring + offset, source, first);
  if (bytes > first) std::memcpy(ring, source + first, bytes - first);
}

void CopyOutOfRing(PBYTE target, const BYTE* ring, ULONG ringBytes, ULONG offset, ULONG bytes) {
  const ULONG first = bytes < ringBytes - offset ? bytes : ringBytes - offset;
  std::memcpy(target, ring + offset, first);
  if (bytes > first) std::memcpy(target + first, ring, bytes - first);
}

void CopyStreamFormat(WAVEFORMATEXTENSIBLE* target, const WAVEFORMATEX* source) {
  // With cbSize 22 this is 18 + 22 = 40 bytes, a whole extensible record. A plain format with
  // cbSize 0 fills 18 and leaves the rest zero; a larger cbSize is cut.
  const ULONG bytes = sizeof(WAVEFORMATEX) + source->cbSize;
  std::memset(target, 0, sizeof *target);
  std::memcpy(target, source, bytes < sizeof *target ? bytes : sizeof *target);
}

CWaveStreamDma::~CWaveStreamDma() {
  if (buffer_) ExFreePoolWithTag(buffer_, tag_);
}

NTSTATUS CWaveStreamDma::AllocateBuffer(ULONG bufferSize, PPHYSICAL_ADDRESS) {
  // Allocated and cleared before the old buffer is touched, so a failure leaves the stream with
  // what it had.
  auto* buffer = static_cast<PBYTE>(ExAllocatePoolWithTag(NonPagedPoolCacheAligned, bufferSize, tag_));
  if (!buffer) return STATUS_INSUFFICIENT_RESOURCES;
  std::memset(buffer, 0, bufferSize);
  PBYTE old = nullptr;
  {
    CSpinLockScope lock(copyLock_);
    old = buffer_;
    buffer_ = buffer;
    allocatedSize_ = bufferSize_ = bufferSize;
  }
  if (old) ExFreePoolWithTag(old, tag_);
  return STATUS_SUCCESS;
}

void CWaveStreamDma::FreeBuffer() {
  PBYTE old = nullptr;
  {
    CSpinLockScope lock(copyLock_);
    old = buffer_;
    buffer_ = nullptr;
    allocatedSize_ = 0;
    // Runs with the lock held, so an override must not take it again.
    OnBufferFreed();
  }
  if (old) ExFreePoolWithTag(old, tag_);
}

void CWaveStreamDma::SetBufferSize(ULONG bufferSize) {
  // A size at or above the allocation is ignored; 0 makes BufferSize() report the allocated size
  // again.
  if (bufferSize < allocatedSize_) bufferSize_ = bufferSize;
}

bool CWaveStreamDma::Inside(const void* address, ULONG bytes) const {
  if (!buffer_ || !address) return false;
  const auto* start = static_cast<const BYTE*>(address);
  // The start is checked against the end first, so the subtraction cannot go negative. At offset
  // 9000 of 9600 allocated bytes, 600 bytes pass and 601 do not.
  return start >= buffer_ && start <= buffer_ + allocatedSize_ && bytes <= ULONG(buffer_ + allocatedSize_ - start);
}

void CWaveStreamDma::CopyTo(PVOID destination, PVOID source, ULONG bytes) {
  CSpinLockScope lock(copyLock_);
  if (Inside(destination, bytes) && source) std::memcpy(destination, source, bytes);
}

void CWaveStreamDma::CopyFrom(PVOID destination, PVOID source, ULONG bytes) {
  CSpinLockScope lock(copyLock_);
  if (Inside(source, bytes) && destination) std::memcpy(destination, source, bytes);
}

NTSTATUS CWaveStreamDma::AllocateFormatBuffer(const WAVEFORMATEX& format) {
  // 48 kHz 16-bit stereo has 192000 bytes per second, which gives 9600.
  return AllocateBuffer(format.nAvgBytesPerSec / 20, nullptr);
}

ULONG CWaveStreamDma::NotificationFreq(const WAVEFORMATEX& format, PULONG framingSize) {
  // The framing size is one interval in bytes: at 48 kHz 16-bit stereo, 480 frames of 4 bytes make
  // 1920.
  if (framingSize) {
    *framingSize = format.nSamplesPerSec * kNotificationMs / 1000 * (format.wBitsPerSample / 8u) * format.nChannels;
  }
  return kNotificationMs;
}

// Turns a byte position into 100 ns units in place: with 4-byte frames at 48000 Hz, 192000 bytes
// give 2500000 * 192000 / 48000 = 10000000, one second.
NTSTATUS CWaveStreamDma::NormalizePosition(const WAVEFORMATEX& format, PLONGLONG position) {
  const LONGLONG frameBytes = LONGLONG(format.wBitsPerSample / 8u) * format.nChannels;
  if (!position || frameBytes == 0 || format.nSamplesPerSec == 0) return STATUS_INVALID_PARAMETER;
  *position = (10000000 / frameBytes) * *position / format.nSamplesPerSec;
  return STATUS_SUCCESS;
}

void CWaveStreamDma::Silence(const WAVEFORMATEX& format, PVOID address, ULONG bytes) {
  // 8-bit PCM is unsigned with its midpoint at 0x80; wider samples are silent at zero. A range not
  // wholly inside the buffer is left alone.
  if (Inside(address, bytes)) std::memset(address, format.wBitsPerSample == 8 ? 0x80 : 0, bytes);
}

NTSTATUS CWaveStreamDma::SetContentIdOn(IStreamEngine* streamEngine, ULONG contentId, PCDRMRIGHTS rights) {
  if (!streamEngine) return STATUS_INVALID_PARAMETER;
  PVOID target = nullptr;
  const NTSTATUS status = streamEngine->QueryInterface(kContentIdInterface, &target);
  if (!NT_SUCCESS(status) || !target) return status;
  auto* content = static_cast<ContentIdTarget*>(target);
  const NTSTATUS result = content->SetContentId(contentId, rights);
  // Gives back the reference from QueryInterface, whatever SetContentId answered.
  content->Release();
  return result;
}
