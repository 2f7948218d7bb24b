// The wave-cyclic miniport of one endpoint: the wave filter with its pins, data ranges and format
// negotiation, its own effects engine with the host object the engine talks to, the physical render (or
// capture) stream between the engine and the endpoint's DMA buffer, the effect-setting list and the
// filter's stored format and environment value.
#pragma once

#include "driver/core/audio_hal.h"
#include "driver/core/effect_setting.h"
#include "driver/core/global_reverb_values.h"
#include "driver/core/kernel_mutex.h"
#include "driver/core/miniport_identity.h"
#include "driver/core/stream_engine_interface.h"
#include "platform/base/guid.h"
#include "platform/kernel/dispatcher.h"
#include "platform/portcls/ks.h"
#include "platform/portcls/portcls.h"
#include "platform/portcls/unknown.h"

class IFxEngine;
class IFxGlobalReverb;
class IFxHost;
class CFilterHost;
struct IPhysRenderControl;

// {CAA7CAF0-A008-4372-9A87-5A60BBD0E89B}
inline constexpr IID IID_IPhysCaptureControl = {
    0xCAA7CAF0, 0xA008, 0x4372, {0x9A, 0x87, 0x5A, 0x60, 0xBB, 0xD0, 0xE8, 0x9B}};
// {DBE792BC-A61B-4AF6-9B82-F2DCBB3DA71C}: the capture stream's destination, which takes power changes.
inline constexpr IID IID_IPhysCaptureDestination = {
    0xDBE792BC, 0xA61B, 0x4AF6, {0x9B, 0x82, 0xF2, 0xDC, 0xBB, 0x3D, 0xA7, 0x1C}};

// What the physical capture stream delivers to: a capture stream. Called at DISPATCH_LEVEL (DeliverData,
// from the capture service) or at passive level (FormatChange).
struct ICaptureSink {
  virtual void DeliverData(const BYTE* data, ULONG bytes) = 0;
  virtual NTSTATUS FormatChange(ULONG value) = 0;
};

// The filter's physical capture stream as the miniport and its capture stream drive it.
struct IPhysCaptureControl : IUnknown {
  // STATUS_DEVICE_POWER_FAILURE: the board lacks its external power; the filter still comes up.
  virtual NTSTATUS Init() = 0;
  // Attaches a sink that takes data in `format` (the hardware format, which may be normalised).
  virtual NTSTATUS AttachSink(ICaptureSink* sink, PWAVEFORMATEX format) = 0;
  virtual NTSTATUS DetachSink(ICaptureSink* sink) = 0;
  // While running, every attached sink gets FormatChange(value).
  virtual NTSTATUS NotifyFormatChange(ULONG value) = 0;
  virtual NTSTATUS Reserved() = 0;
};
// The capture stream's destination: starts and stops delivery to one sink, serves the new data, and
// follows the device's power state.
struct IPhysCaptureDestination : IUnknown {
  virtual NTSTATUS StartSink(ICaptureSink* sink) = 0;
  virtual NTSTATUS StopSink(ICaptureSink* sink) = 0;
  virtual NTSTATUS Service() = 0;
  virtual NTSTATUS PowerChange(ULONG deviceState) = 0;
};

struct EffectSettingEntry {
  ULONG id;
  IEffectSetting* setting;  // one reference
};
static_assert(sizeof(EffectSettingEntry) == 16);

// Stream kinds NewStream makes.
enum class WaveStreamKind { kRender, kCapture, kPassThrough };

class CKernelLibWaveCyclic : public CUnknown,
                             public IMiniportWaveCyclic,
                             public IMiniportIdentity,
                             public IPowerNotify {
 public:
  static constexpr ULONG kNameChars = 51;
  static constexpr ULONG kMaxRenderStreams = 65;
  static constexpr ULONG kSpdifTypeIndex = 3;

  CKernelLibWaveCyclic(PUNKNOWN outerUnknown, ULONG endpointIndex);
  ~CKernelLibWaveCyclic() override;

  DECLARE_STD_UNKNOWN();

  // IMiniport
  NTSTATUS GetDescription(PPCFILTER_DESCRIPTOR* descriptor) override;
  NTSTATUS DataRangeIntersection(ULONG pin, PKSDATARANGE clientRange, PKSDATARANGE filterRange,
                                 ULONG outputSize, PVOID resultantFormat, PULONG resultantFormatSize) override;
  // IMiniportWaveCyclic
  NTSTATUS Init(PUNKNOWN unknownAdapter, PRESOURCELIST resourceList, PPORTWAVECYCLIC port) override;
  NTSTATUS NewStream(PMINIPORTWAVECYCLICSTREAM* stream, PUNKNOWN outerUnknown, POOL_TYPE poolType, ULONG pin,
                     BOOLEAN capture, PKSDATAFORMAT dataFormat, PDMACHANNEL* dmaChannel,
                     PSERVICEGROUP* serviceGroup) override;
  // IMiniportIdentity
  NTSTATUS QueryReady(PULONG ready) override;
  NTSTATUS GetSubdeviceName(PWSTR* name) override;
  // IPowerNotify
  void PowerChangeNotify(POWER_STATE state) override;

  // The entry's reference passes to the list; on failure it stays with the caller.
  NTSTATUS AddEffectSetting(const EffectSettingEntry& entry);
  // The object of the last entry with that id, without a reference; null when none.
  IEffectSetting* FindEffectSetting(ULONG id);
  void FreeEffectSettings();

  // Validates a requested data format and points *waveFormat at its wave format. A render format is
  // bounded by its own sizes before anything reads or copies it.
  NTSTATUS CheckFormat(PKSDATAFORMAT dataFormat, PWAVEFORMATEX* waveFormat);
  // Replaces `format` by the engine format of the same channels, rate, valid bits and subformat;
  // STATUS_NO_MATCH when there is none.
  NTSTATUS FindFormat(PWAVEFORMATEXTENSIBLE format);
  static ULONG SpeakerCodeFromFormat(const WAVEFORMATEX* format);

  // What the filter's streams, host and physical streams share.
  bool IsCapture() const { return capture_; }
  ULONG EndpointIndex() const { return endpointIndex_; }
  LONG EndpointKey() const { return endpointKey_; }
  IAudioHal* Adapter() const { return adapter_; }
  IStreamEngine* StreamEngine() const { return streamEngine_; }
  IFxEngine* Engine() const { return engine_; }
  PPORTWAVECYCLIC Port() const { return port_; }
  PSERVICEGROUP StreamServiceGroup() const { return serviceGroup_; }
  PSERVICEGROUP PassThroughServiceGroup() const { return passThroughGroup_; }
  IPhysRenderControl* PhysicalRender() const { return physRender_; }
  IPhysCaptureControl* PhysicalCapture() const { return physCapture_; }
  const WAVEFORMATEXTENSIBLE& CurrentFormat() const { return currentFormat_; }
  // A format of the stream engine's list becomes the filter's format (not stored); STATUS_NO_MATCH else.
  NTSTATUS SetCurrentFormat(const WAVEFORMATEXTENSIBLE& format);
  // The internal channel position of each interleaved channel of the current format.
  void ChannelPositions(LONG positions[8]) const;

  // Values of the private property set that the filter keeps itself (the current format, the environment
  // value and the global reverb); each operation answers one property request.
  NTSTATUS CurrentFormatProperty(PPCPROPERTY_REQUEST request);
  NTSTATUS EnvironmentProperty(PPCPROPERTY_REQUEST request);
  // Null on capture filters.
  CGlobalReverbValues* GlobalReverb() { return globalReverb_ ? &globalReverbValues_ : nullptr; }
  // Hands the current format and the environment's routing to the started engine (else succeeds).
  NTSTATUS ApplyFormatToEngine();
  // The engine line of each channel of the format, as the environment's exchange switches route them.
  void BuildChannelMap(LONG map[8]) const;
  // What node property requests without a stream read and change: the speaker configuration and the
  // levels of the two volume nodes (slot 0 node 0, slot 1 node 3), per channel.
  ULONG& ChannelConfig() { return channelConfig_; }
  LONG& StereoGeometry() { return stereoGeometry_; }
  LONG& NodeLevel(ULONG slot, ULONG channel) { return nodeLevels_[slot][channel]; }

  // Set-up paths (engine start and stop, stream creation, property changes) run inside a SetupScope:
  // it holds the engine mutex and marks the filter busy, so the engine period skips instead of running in
  // the middle of the change, also when the period's DPC runs on the thread that holds the mutex.
  class SetupScope {
   public:
    explicit SetupScope(CKernelLibWaveCyclic& filter);
    ~SetupScope();
    SetupScope(const SetupScope&) = delete;
    SetupScope& operator=(const SetupScope&) = delete;

   private:
    CKernelLibWaveCyclic& filter_;
  };
  // The period's side: true when the engine mutex was free and no set-up is under way; then
  // EndPeriod must follow.
  bool TryBeginPeriod();
  void EndPeriod();

  // Engine configured: started by the first render stream and with an initialised render sink.
  bool EngineConfigured() const { return engineStarted_ && renderSinkReady_; }
  bool EngineStarted() const { return engineStarted_; }
  void SetEngineStarted(bool started) { engineStarted_ = started; }
  bool RenderSinkReady() const { return renderSinkReady_; }
  void SetRenderSinkReady(bool ready) { renderSinkReady_ = ready; }
  ULONG& RenderStreamCount() { return renderStreamCount_; }

  // Stream life: the first live stream clears the no-streams event, the last one sets it.
  void StreamCreated();
  void StreamDestroyed();
  void SetCaptureStreamOpen(bool open) { captureOpen_ = open; }
  void SetPassThroughStreamOpen(bool open) { passThroughOpen_ = open; }

 private:
  NTSTATUS BuildDataRanges();
  NTSTATUS BuildDescriptor();
  NTSTATUS BuildPins();
  NTSTATUS BuildNodes();
  NTSTATUS BuildConnections();
  void FreeDescriptor();
  void ReleaseAll();
  bool HasPassThrough() const { return !capture_ && typeIndex_ == kSpdifTypeIndex && otherRangeCount_ != 0; }
  // The stream classes make their stream and its DMA channel, each with a reference.
  NTSTATUS MakeStream(WaveStreamKind kind, PUNKNOWN outerUnknown, POOL_TYPE poolType, ULONG pin,
                      PKSDATAFORMAT dataFormat, PMINIPORTWAVECYCLICSTREAM* stream, PDMACHANNEL* dmaChannel);
  NTSTATUS CreatePhysicalCapture();
  NTSTATUS CreateEffectSettings();

  PPCFILTER_DESCRIPTOR descriptor_ = nullptr;  // paged, "WAVE"
  PPCPIN_DESCRIPTOR pins_ = nullptr;
  PPCNODE_DESCRIPTOR nodes_ = nullptr;
  PPCCONNECTION_DESCRIPTOR connections_ = nullptr;
  PPORTWAVECYCLIC port_ = nullptr;
  PWSTR name_ = nullptr;  // kNameChars, paged, "WAVC"
  IAudioHal* adapter_ = nullptr;
  IStreamEngine* streamEngine_ = nullptr;
  ULONG endpointIndex_;
  bool captureOpen_ = false;
  bool passThroughOpen_ = false;
  ULONG devicePowerState_ = 0;
  KEVENT noStreams_;
  volatile LONG liveStreams_ = 0;
  KSDATARANGE_AUDIO* ranges_ = nullptr;  // paged, "WAVC"
  PKSDATARANGE* pcmRangeList_ = nullptr;
  PKSDATARANGE* otherRangeList_ = nullptr;
  ULONG rangeCount_ = 0;
  ULONG otherRangeCount_ = 0;
  PSERVICEGROUP serviceGroup_ = nullptr;
  PSERVICEGROUP passThroughGroup_ = nullptr;
  ULONG channelConfig_ = 0;
  LONG stereoGeometry_ = 0;
  LONG nodeLevels_[2][8] = {};
  CFilterHost* host_ = nullptr;
  IFxEngine* engine_ = nullptr;
  IFxGlobalReverb* globalReverb_ = nullptr;
  CGlobalReverbValues globalReverbValues_;
  CKernelMutex settingsMutex_;  // the environment value
  struct EffectSettingRecord;
  EffectSettingRecord* effectSettings_ = nullptr;  // list head, non-paged, "WAVC"
  CKernelMutex engineMutex_;
  volatile LONG setupBusy_ = 0;
  ULONG renderStreamCount_ = 0;
  WAVEFORMATEXTENSIBLE currentFormat_ = {};
  UCHAR environment_[3] = {};
  IPhysRenderControl* physRender_ = nullptr;
  IPhysCaptureControl* physCapture_ = nullptr;
  bool engineStarted_ = false;
  bool renderSinkReady_ = false;
  bool capture_ = false;
  ULONG typeIndex_ = 0;
  LONG endpointKey_ = 0;
};

// The endpoint's wave miniport creator (a PMINIPORTCREATOR): the non-delegating unknown with one reference.
NTSTATUS CreateMiniportWaveCyclic(PUNKNOWN* unknown, REFCLSID classId, PUNKNOWN outerUnknown, POOL_TYPE poolType,
                                  ULONG endpointIndex);
