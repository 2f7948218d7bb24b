// CPhysCapture, the physical capture stream of a capture wave filter: a stream-engine client whose capture
// frames fill a ring in the endpoint's format, and a 2 ms timer whose service routine takes the newly
// captured part, lets the microphone settings process it when the capture source is the microphone, and
// delivers it to the filter's capture stream.
//
// The microphone settings work on 16-bit audio at 44.1 or 48 kHz (the processing format): one converter
// takes the captured piece there, a second one back into the endpoint's format before delivery.
#pragma once

#include "driver/core/audio_hal.h"
#include "driver/core/codec_node_interfaces.h"
#include "driver/core/effect_setting.h"
#include "driver/core/kernel_mutex.h"
#include "driver/core/master_byte_rate.h"
#include "driver/core/stream_engine_interface.h"
#include "driver/core/wave_miniport.h"
#include "platform/kernel/dispatcher.h"
#include "platform/portcls/unknown.h"

class CFormatConverter;

class CPhysCapture final : public CUnknown, public IPhysCaptureControl, public IPhysCaptureDestination {
 public:
  static constexpr ULONG kTimerPeriodMs = 2;
  static constexpr ULONG kMaxSinks = 8;
  static constexpr ULONG kWorkFrames = 480;

  // The stream of `filter` (not referenced); the adapter and the stream engine are referenced.
  static NTSTATUS Create(CKernelLibWaveCyclic* filter, IAudioHal* adapter, IStreamEngine* streamEngine,
                         IPhysCaptureControl** control);
  // 16-bit PCM of the hardware's channels at 44100 Hz for the 44.1 kHz family, else 48000 Hz.
  static WAVEFORMATEXTENSIBLE ProcessingFormatFor(const WAVEFORMATEX& hardware);

  DECLARE_STD_UNKNOWN();

  // IPhysCaptureControl
  NTSTATUS Init() override;
  NTSTATUS AttachSink(ICaptureSink* sink, PWAVEFORMATEX format) override;
  NTSTATUS DetachSink(ICaptureSink* sink) override;
  NTSTATUS NotifyFormatChange(ULONG value) override;
  NTSTATUS Reserved() override { return STATUS_NOT_IMPLEMENTED; }
  // IPhysCaptureDestination
  NTSTATUS StartSink(ICaptureSink* sink) override;
  NTSTATUS StopSink(ICaptureSink* sink) override;
  NTSTATUS Service() override;
  NTSTATUS PowerChange(ULONG deviceState) override;

  // Replaces the microphone settings (each referenced); what their creation hands over, and how tests
  // attach their own.
  void AdoptSettings(IEffectSetting* micArray, IEffectSetting* micEffect);

  // For tests and tools.
  bool Running() const { return running_; }
  StreamClient* Client() const { return client_; }
  ULONG RingBytes() const { return ringBytes_; }
  const WAVEFORMATEXTENSIBLE& Format() const { return format_; }
  ULONG MicInput() const { return micInput_; }
  ULONG ConverterResets() const { return converterResets_; }
  PKDPC TimerDpc() { return &dpc_; }

 private:
  CPhysCapture(CKernelLibWaveCyclic* filter, IAudioHal* adapter, IStreamEngine* streamEngine);
  ~CPhysCapture() override;

  static void OnTimer(PKDPC dpc, PVOID context, PVOID, PVOID);
  static void OnStreamEngineFrame(PVOID context, PVOID frame, PVOID);
  static void OnAdapterNotification(PVOID context, PVOID notification, PVOID);
  NTSTATUS CreateCaptureSettings();
  ULONG FindMicInput();
  ULONG PinTypeOf(ULONG nodeId, ULONG depth);
  NTSTATUS OpenClient();
  void CloseClient();
  NTSTATUS StartClient();
  void StopClient();
  void FreeRing();
  void TakeMaster(ULONG period, const WAVEFORMATEX& master);
  ULONG AdvancePosition(ULONG bytes, const WAVEFORMATEX& master);
  void TakeRegion(const BYTE* region, ULONG bytes);
  void SilenceAhead(ULONG bytes);
  bool MasterDataIsOurs(const StreamClient* master) const;
  // The microphone settings work between the two converters.
  bool ConvertedPath() const;
  // Hardware frames of one group of the rate stages (1, 2 or 4).
  ULONG GroupFrames() const;
  void ProcessPiece(PBYTE piece, ULONG bytes);
  void SetUpConverters();

  CKernelLibWaveCyclic* filter_;
  IAudioHal* adapter_;
  IStreamEngine* streamEngine_;
  ICyclicStreamControl* control_ = nullptr;
  ICaptureSink* sinks_[kMaxSinks] = {};
  KSPIN_LOCK ringLock_ = 0;
  ULONGLONG lastPositionTime_ = 0;
  PBYTE ring_ = nullptr;  // non-paged, "PHCP"
  ULONG playPosition_ = 0;
  ULONG ringBytes_ = 0;
  ULONG writePosition_ = 0;
  ULONG servicedPosition_ = 0;
  ULONG lastAdvance_ = 0;
  PVOID registration_ = nullptr;
  StreamClient* client_ = nullptr;
  ULONG period_ = kPeriodStreams;
  WAVEFORMATEXTENSIBLE format_ = {};
  WAVEFORMATEXTENSIBLE processingFormat_ = {};
  CKernelMutex setupLock_;
  ULONG runningMask_ = 0;
  bool running_ = false;
  bool suspended_ = false;
  KTIMER timer_;
  KDPC dpc_;
  CMasterByteRate masterRate_;
  IEffectSetting* micEffect_ = nullptr;
  IEffectSetting* micArray_ = nullptr;
  CFormatConverter* converterIn_ = nullptr;
  CFormatConverter* converterOut_ = nullptr;
  bool converting_ = false;  // both converters are set up for the current format
  PBYTE work_ = nullptr;     // kWorkFrames of 16-bit stereo, "PHCP"
  INodeMux* mux_ = nullptr;  // the endpoint's input selector, no reference (the adapter's list holds it)
  ULONG currentMuxInput_ = 1;
  ULONG micInput_ = 0;
  PVOID adapterRegistration_ = nullptr;
  ULONG converterResets_ = 0;
};
