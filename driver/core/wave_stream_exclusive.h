// CMiniportWaveStreamExclusive, the stream of an S/PDIF render filter's pin 2: compressed audio (AC-3 bit
// streams and the like) bypasses the effects engine. The stream is a client of the endpoint's stream engine
// above the physical render stream, so while it runs the DMA engine runs in its format and its render
// frames copy the stream's bytes into the DMA buffer unchanged.
#pragma once

#include "driver/core/stream_engine_interface.h"
#include "driver/core/wave_miniport.h"
#include "driver/core/wave_stream_dma.h"
#include "platform/portcls/unknown.h"

class CMiniportWaveStreamExclusive final : public CUnknown,
                                           public IMiniportWaveCyclicStream,
                                           public CWaveStreamDma,
                                           public IDrmAudioStream {
 public:
  static constexpr ULONG kPin = 2;

  // The stream and its DMA channel, each with a reference; on failure both null.
  static NTSTATUS Create(CKernelLibWaveCyclic* filter, PKSDATAFORMAT dataFormat,
                         PMINIPORTWAVECYCLICSTREAM* stream, PDMACHANNEL* dmaChannel);

  DECLARE_STD_UNKNOWN();

  // IMiniportWaveCyclicStream
  NTSTATUS SetFormat(PKSDATAFORMAT dataFormat) override;
  ULONG SetNotificationFreq(ULONG interval, PULONG framingSize) override;
  NTSTATUS SetState(KSSTATE state) override;
  NTSTATUS GetPosition(PULONG position) override;
  NTSTATUS NormalizePhysicalPosition(PLONGLONG physicalPosition) override;
  void Silence(PVOID buffer, ULONG bytes) override;
  // IDrmAudioStream
  NTSTATUS SetContentId(ULONG contentId, PCDRMRIGHTS rights) override;

  // For tests.
  StreamClient* Client() const { return client_; }
  ULONG ReadOffset() const { return readOffset_; }
  ULONG Period() const { return period_; }

 private:
  template <class Stream>
  friend NTSTATUS CreateWaveStream(CKernelLibWaveCyclic*, PKSDATAFORMAT, PMINIPORTWAVECYCLICSTREAM*, PDMACHANNEL*);
  explicit CMiniportWaveStreamExclusive(CKernelLibWaveCyclic* filter);
  ~CMiniportWaveStreamExclusive() override;

  NTSTATUS Initialize(PKSDATAFORMAT dataFormat);
  static void OnFrame(PVOID context, PVOID frame, PVOID);
  // Position update; answers how many notifications are due (given outside the buffer lock).
  ULONG Advance(ULONG bytes, const WAVEFORMATEX& master);
  void FeedRegion(PBYTE region, ULONG bytes, const StreamClient* master);
  void TakeMaster(ULONG period, const WAVEFORMATEX& master);
  ULONG NotifyBytes() const { return notificationMs_ * format_.Format.nAvgBytesPerSec / 1000; }
  // Performance-counter time in 10 microsecond units.
  static ULONGLONG Now();
  void OnBufferFreed() override { position_ = 0; }

  CKernelLibWaveCyclic* filter_;  // not referenced
  IStreamEngine* streamEngine_ = nullptr;
  KSSTATE state_ = KSSTATE_STOP;
  ULONG notificationMs_ = kNotificationMs;
  ULONG period_ = kPeriodStreams;
  PVOID registration_ = nullptr;
  StreamClient* client_ = nullptr;
  WAVEFORMATEXTENSIBLE format_ = {};
  ULONG position_ = 0;
  ULONG reportedPosition_ = 0;
  ULONG readOffset_ = 0;
  ULONG bytesSinceNotify_ = 0;
  ULONGLONG updateTime_ = 0;
  ULONG lastUpdateBytes_ = 0;
  KSPIN_LOCK bufferLock_ = 0;
  ULONG streamBytesPerMs_ = 0;
  ULONG streamRemainder_ = 0;
  ULONG masterBytesPerMs_ = 0;
  ULONG masterRemainder_ = 0;
  LONG pendingMasterBytes_ = 0;
  ULONG remainderCarry_ = 0;
  bool counted_ = false;
};
