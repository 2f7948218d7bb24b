// CMiniportWaveStreamCapture, the stream of a capture filter's pin 0: the physical capture stream delivers
// the captured blocks to it in the hardware format, and it writes them into its cyclic buffer, converted
// into the stream's format when the two differ.
#pragma once

#include "driver/core/kernel_mutex.h"
#include "driver/core/wave_miniport.h"
#include "driver/core/wave_stream_dma.h"
#include "platform/portcls/unknown.h"

class CFormatConverter;

class CMiniportWaveStreamCapture final : public CUnknown,
                                         public IMiniportWaveCyclicStream,
                                         public CWaveStreamDma,
                                         public IDrmAudioStream,
                                         public ICaptureSink {
 public:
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
  // ICaptureSink
  void DeliverData(const BYTE* data, ULONG bytes) override;
  NTSTATUS FormatChange(ULONG value) override;

  const WAVEFORMATEXTENSIBLE& HardwareFormat() const { return hardwareFormat_; }
  bool Converting() const { return converting_; }

 private:
  template <class Stream>
  friend NTSTATUS CreateWaveStream(CKernelLibWaveCyclic*, PKSDATAFORMAT, PMINIPORTWAVECYCLICSTREAM*, PDMACHANNEL*);
  explicit CMiniportWaveStreamCapture(CKernelLibWaveCyclic* filter);
  ~CMiniportWaveStreamCapture() override;

  NTSTATUS Initialize(PKSDATAFORMAT dataFormat);
  NTSTATUS QueryDestination();
  // Sets the converter up for the hardware and stream formats; false when they differ in a way it cannot
  // convert.
  bool PrepareConversion(const WAVEFORMATEX& stream);
  void OnBufferFreed() override { writeOffset_ = 0; }
  void WriteSilence(ULONG frames, ULONG bufferBytes);

  CKernelLibWaveCyclic* filter_;  // referenced once initialised
  KSSTATE state_ = KSSTATE_STOP;
  WAVEFORMATEXTENSIBLE format_ = {};
  WAVEFORMATEXTENSIBLE hardwareFormat_ = {};
  ULONGLONG runTime_ = 0;
  CKernelMutex streamMutex_;
  CFormatConverter* converter_ = nullptr;  // "CAPT"
  bool converting_ = false;                // the converter's formats are the hardware's and the stream's
  IPhysCaptureDestination* destination_ = nullptr;
  bool attached_ = false;
  bool counted_ = false;
  KSPIN_LOCK bufferLock_ = 0;
  ULONG writeOffset_ = 0;
};
