// What every wave stream of the filter shares with the others: its cyclic buffer, handed to the port as the
// stream's DMA channel (a memory buffer, no hardware DMA), and the notification, position and silence rules
// of the port's stream interface.
#pragma once

#include "platform/base/wave_format.h"
#include "platform/kernel/dispatcher.h"
#include "platform/kernel/pool.h"
#include "platform/portcls/portcls.h"

struct IStreamEngine;
class CKernelLibWaveCyclic;

class CWaveStreamDma : public IDmaChannel {
 public:
  static constexpr ULONG kMaximumBufferBytes = 307200;
  // The interval every stream notifies at (ms), whatever the port asks for.
  static constexpr ULONG kNotificationMs = 10;

  // `bufferLock`: when given, CopyTo and CopyFrom hold it.
  CWaveStreamDma(ULONG tag, KSPIN_LOCK* bufferLock) : tag_(tag), copyLock_(bufferLock) {}
  ~CWaveStreamDma();
  CWaveStreamDma(const CWaveStreamDma&) = delete;
  CWaveStreamDma& operator=(const CWaveStreamDma&) = delete;

  // IDmaChannel (the IUnknown part is the stream's).
  NTSTATUS AllocateBuffer(ULONG bufferSize, PPHYSICAL_ADDRESS constraint) override;
  void FreeBuffer() override;
  ULONG TransferCount() override { return allocatedSize_; }
  ULONG MaximumBufferSize() override { return kMaximumBufferBytes; }
  ULONG AllocatedBufferSize() override { return allocatedSize_; }
  ULONG BufferSize() override { return bufferSize_ ? bufferSize_ : allocatedSize_; }
  void SetBufferSize(ULONG bufferSize) override;
  PVOID SystemAddress() override { return buffer_; }
  PHYSICAL_ADDRESS PhysicalAddress() override { return {}; }
  PADAPTER_OBJECT GetAdapterObject() override { return nullptr; }
  void CopyTo(PVOID destination, PVOID source, ULONG bytes) override;
  void CopyFrom(PVOID destination, PVOID source, ULONG bytes) override;

  // 50 ms of `format`.
  NTSTATUS AllocateFormatBuffer(const WAVEFORMATEX& format);
  // The port's stream interface, alike for every stream.
  static ULONG NotificationFreq(const WAVEFORMATEX& format, PULONG framingSize);
  static NTSTATUS NormalizePosition(const WAVEFORMATEX& format, PLONGLONG position);
  void Silence(const WAVEFORMATEX& format, PVOID address, ULONG bytes);
  // Protected content is refused: the stream engine offers no content-id interface.
  static NTSTATUS SetContentIdOn(IStreamEngine* streamEngine, ULONG contentId, PCDRMRIGHTS rights);

 protected:
  PBYTE Buffer() const { return buffer_; }
  // The stream's own offset into the buffer goes with the buffer.
  virtual void OnBufferFreed() {}

 private:
  bool Inside(const void* address, ULONG bytes) const;

  ULONG tag_;
  KSPIN_LOCK* copyLock_;
  PBYTE buffer_ = nullptr;
  ULONG allocatedSize_ = 0;
  ULONG bufferSize_ = 0;
};

// Copies bytes into a ring at `offset`, and out of it, in two moves at the ring's end.
void CopyIntoRing(PBYTE ring, ULONG ringBytes, ULONG offset, const BYTE* source, ULONG bytes);
void CopyOutOfRing(PBYTE target, const BYTE* ring, ULONG ringBytes, ULONG offset, ULONG bytes);

// Rate, channels and container: what a stream's buffer depends on.
inline bool SameStreamLayout(const WAVEFORMATEX& a, const WAVEFORMATEX& b) {
  return a.nSamplesPerSec == b.nSamplesPerSec && a.nChannels == b.nChannels && a.wBitsPerSample == b.wBitsPerSample;
}
// The wave format with its extra bytes, at most a whole extensible record.
void CopyStreamFormat(WAVEFORMATEXTENSIBLE* target, const WAVEFORMATEX* source);

// Makes and initialises a wave stream of the filter (non-paged, "WAVC"): the stream and its DMA channel get
// a reference each; on failure both are null and the half-made stream is gone.
template <class Stream>
NTSTATUS CreateWaveStream(CKernelLibWaveCyclic* filter, PKSDATAFORMAT dataFormat, PMINIPORTWAVECYCLICSTREAM* stream,
                          PDMACHANNEL* dmaChannel) {
  *stream = nullptr;
  *dmaChannel = nullptr;
  auto* made = new (NonPagedPool, sim::PoolTagFromString("WAVC")) Stream(filter);
  if (!made) return STATUS_INSUFFICIENT_RESOURCES;
  made->NonDelegatingAddRef();
  const NTSTATUS status = made->Initialize(dataFormat);
  if (!NT_SUCCESS(status)) {
    made->NonDelegatingRelease();
    return status;
  }
  made->AddRef();
  *stream = made;
  *dmaChannel = made;
  return STATUS_SUCCESS;
}
