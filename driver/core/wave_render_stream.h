// The render wave stream: every pin-0 instance of a render wave filter. The port writes the application's
// audio into the stream's own cyclic buffer; a mixer voice of the filter's engine reads it from there, so
// each stream is one voice of the engine's mix. Volume, rate and 3D requests reach the voice through the
// stream. The first render stream of a filter starts the engine, the last one stops it.
#pragma once

#include "driver/core/wave_miniport.h"
#include "driver/engine/fx_node.h"
#include "driver/engine/fx_property_handler.h"
#include "driver/engine/fx_voice.h"
#include "platform/base/guid.h"
#include "platform/kernel/dispatcher.h"
#include "platform/portcls/portcls.h"
#include "platform/portcls/unknown.h"

class IFxMixerVoice;

// {1A0F1178-D969-4222-A360-D6379339B37D}
inline constexpr IID IID_IWaveStreamVolume = {
    0x1A0F1178, 0xD969, 0x4222, {0xA3, 0x60, 0xD6, 0x37, 0x93, 0x39, 0xB3, 0x7D}};
// {1A0F1179-D969-4222-A360-D6379339B37D}
inline constexpr IID IID_IWaveStream3D = {
    0x1A0F1179, 0xD969, 0x4222, {0xA3, 0x60, 0xD6, 0x37, 0x93, 0x39, 0xB3, 0x7D}};
// {AA68946D-7D26-4137-9A5D-71E1EDB6C0CC}: the stream engine's content-protection interface.
inline constexpr IID IID_IStreamEngineDrm = {
    0xAA68946D, 0x7D26, 0x4137, {0x9A, 0x5D, 0x71, 0xE1, 0xED, 0xB6, 0xC0, 0xCC}};

inline constexpr ULONG kStreamVerbGet = 1;
inline constexpr ULONG kStreamVerbSet = 2;

// Per-channel levels of the wave filter's volume nodes and the playback rate.
struct IWaveStreamVolume : IUnknown {
  // Level set 1 (dB in 16.16) with its 16.16 factor; channel -1: channel 0 for a get, all for a set.
  virtual NTSTATUS ChannelLevel(ULONG verb, LONG channel, PLONG value, ULONG factor) = 0;
  // Level set 2, without a factor.
  virtual NTSTATUS ChannelLevel2(ULONG verb, LONG channel, PLONG value) = 0;
  virtual NTSTATUS SamplingRate(ULONG verb, PULONG value) = 0;
};

// DirectSound 3D and environment requests on the stream's 3D node.
struct IWaveStream3D : IUnknown {
  virtual NTSTATUS Enable3D(ULONG verb, PULONG value) = 0;
  virtual NTSTATUS BufferProperty(PPCPROPERTY_REQUEST request) = 0;
  virtual NTSTATUS ListenerProperty(PPCPROPERTY_REQUEST request) = 0;
  virtual NTSTATUS EnvironmentProperty(PPCPROPERTY_REQUEST request) = 0;
  virtual NTSTATUS EnvironmentBasicSupport(PPCPROPERTY_REQUEST request) = 0;
};

// Two levels in 16.16 decibels (attenuations) to a linear gain 0..0xFFFF: 0 at or below -100 dB on
// either level or on their sum, 0xFFFF for a sum at or above 0 dB.
ULONG DbToLinearGain(LONG a, LONG b);

class CMiniportWaveStreamRender final : public CUnknown,
                                        public IMiniportWaveCyclicStream,
                                        public IDmaChannel,
                                        public IDrmAudioStream,
                                        public IWaveStreamVolume,
                                        public IWaveStream3D,
                                        public IFxPull,
                                        public IFxStreamSource {
 public:
  static constexpr ULONG kNotificationMs = 10;
  static constexpr ULONG kMaximumBufferSize = 307200;
  static constexpr ULONG kMaxChannels = 8;

  CMiniportWaveStreamRender(PUNKNOWN outerUnknown, CKernelLibWaveCyclic* filter);
  ~CMiniportWaveStreamRender() override;

  // References the filter, takes the format, makes the buffer and starts the filter's engine when it is
  // not started yet. On failure the stream holds no filter reference and is not counted.
  NTSTATUS Init(PKSDATAFORMAT dataFormat);

  DECLARE_STD_UNKNOWN();

  // IMiniportWaveCyclicStream
  NTSTATUS SetFormat(PKSDATAFORMAT dataFormat) override;
  ULONG SetNotificationFreq(ULONG interval, PULONG framingSize) override;
  NTSTATUS SetState(KSSTATE state) override;
  NTSTATUS GetPosition(PULONG position) override;
  NTSTATUS NormalizePhysicalPosition(PLONGLONG physicalPosition) override;
  void Silence(PVOID buffer, ULONG byteCount) override;

  // IDmaChannel
  NTSTATUS AllocateBuffer(ULONG bufferSize, PPHYSICAL_ADDRESS constraint) override;
  void FreeBuffer() override;
  ULONG TransferCount() override { return allocatedSize_; }
  ULONG MaximumBufferSize() override { return kMaximumBufferSize; }
  ULONG AllocatedBufferSize() override { return allocatedSize_; }
  ULONG BufferSize() override { return bufferSize_ ? bufferSize_ : allocatedSize_; }
  void SetBufferSize(ULONG bufferSize) override;
  PVOID SystemAddress() override { return buffer_; }
  PHYSICAL_ADDRESS PhysicalAddress() override;
  PADAPTER_OBJECT GetAdapterObject() override { return nullptr; }
  void CopyTo(PVOID destination, PVOID source, ULONG byteCount) override;
  void CopyFrom(PVOID destination, PVOID source, ULONG byteCount) override;

  // IDrmAudioStream
  NTSTATUS SetContentId(ULONG contentId, PCDRMRIGHTS rights) override;

  // IWaveStreamVolume
  NTSTATUS ChannelLevel(ULONG verb, LONG channel, PLONG value, ULONG factor) override;
  NTSTATUS ChannelLevel2(ULONG verb, LONG channel, PLONG value) override;
  NTSTATUS SamplingRate(ULONG verb, PULONG value) override;

  // IWaveStream3D
  NTSTATUS Enable3D(ULONG verb, PULONG value) override;
  NTSTATUS BufferProperty(PPCPROPERTY_REQUEST request) override;
  NTSTATUS ListenerProperty(PPCPROPERTY_REQUEST request) override;
  NTSTATUS EnvironmentProperty(PPCPROPERTY_REQUEST request) override;
  NTSTATUS EnvironmentBasicSupport(PPCPROPERTY_REQUEST request) override;

  // The source the voice reads (handed to the engine as its pull interface): exactly `frames` frames from
  // the read offset, silence without a buffer. Runs on the engine period at dispatch level.
  void Read(void* destination, ULONG frames) override;
  // The voice that reads the stream, referenced; null releases it.
  HRESULT SetVoice(IFxUnknown* sink) override;

  // For tests.
  KSSTATE State() const { return state_; }
  IFxMixerVoice* Voice() const { return voice_; }
  ULONG ChannelGain(ULONG channel) const { return gains_[channel]; }
  ULONG BytesRead() const { return bytesRead_; }

 private:
  NTSTATUS CreateVoice();
  void ApplyGains();
  void MirrorLevels(bool withFactors);
  NTSTATUS StartEngineIfNeeded();
  // The voice's property handler, with a reference; null when the voice has none.
  IFxPropertyHandler* PropertyHandler();
  NTSTATUS DirectSound3D(PPCPROPERTY_REQUEST request);
  // The request on the voice's handler: its value as it stands, a get's length set to what was answered.
  NTSTATUS ForwardToHandler(PPCPROPERTY_REQUEST request);
  // The DirectSound 3D whole record (id 0), whose value is checked to hold it.
  NTSTATUS ForwardWholeRecord(PPCPROPERTY_REQUEST request);
  ULONG Channels() const { return format_.Format.nChannels; }
  ULONG LevelChannels() const { return Channels() > 2 ? Channels() : 2; }
  bool InsideBuffer(const void* address, ULONG bytes) const;

  CKernelLibWaveCyclic* filter_;
  bool counted_ = false;  // the stream joined the filter's render stream count
  KSSTATE state_ = KSSTATE_STOP;
  ULONG notificationMs_ = kNotificationMs;
  WAVEFORMATEXTENSIBLE format_ = {};
  IFxMixerVoice* voice_ = nullptr;
  IFxUnknown* sink_ = nullptr;
  ULONGLONG runTime_ = 0;
  ULONGLONG lastReadTime_ = 0;
  ULONG enabled3D_ = 0;
  ULONG voice3DMode_ = 0;
  ULONG playbackRate_ = 0;
  ULONGLONG factors_[kMaxChannels] = {};
  ULONG gainMinimum_ = 0;
  ULONG gainMaximum_ = 0xFFFF;
  LONG levels_[kMaxChannels] = {};
  LONG levels2_[kMaxChannels] = {};
  ULONG gains_[kMaxChannels] = {};
  BYTE* buffer_ = nullptr;
  ULONG allocatedSize_ = 0;
  ULONG bufferSize_ = 0;
  ULONG readOffset_ = 0;
  ULONG bytesRead_ = 0;
  KSPIN_LOCK bufferLock_;
};

// NewStream's render branch: a stream of `filter` initialised for the format, handed out as the stream and
// as its DMA channel, each with a reference.
NTSTATUS MakeRenderStream(CKernelLibWaveCyclic* filter, PUNKNOWN outerUnknown, POOL_TYPE poolType,
                          PKSDATAFORMAT dataFormat, PMINIPORTWAVECYCLICSTREAM* stream, PDMACHANNEL* dmaChannel);
