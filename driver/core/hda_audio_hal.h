// CHdaAudioHal: the adapter object of an HD Audio function. It holds the bus driver's interface, sends the
// codec its commands, runs the DMA engines for the stream engines, takes the codec's unsolicited responses
// and answers port-class's adapter power management. The rest of the driver sees it through IHdaCodec and
// IAudioHal (hda_codec.h).
#pragma once

#include "driver/core/asio_private.h"
#include "driver/core/hda_codec.h"
#include "driver/core/kernel_mutex.h"
#include "platform/hdaudio/hdaudio.h"
#include "platform/kernel/dispatcher.h"
#include "platform/kernel/thread.h"
#include "platform/portcls/portcls.h"

struct StreamClient;
struct StreamEngineFrame;

// A pin or control registered for unsolicited responses (non-paged, "HalH").
struct UnsolicitedRegistration {
  ULONG kind;           // kUnsolicitedJack or kUnsolicitedControl
  ULONG value;          // the number the notification thread passes on
  volatile LONG fired;  // changed only by atomic exchange
  UCHAR nodeId;
  UCHAR tag;  // assigned by the bus driver
  UnsolicitedRegistration* next;
};

// Defaults of the ASIO settings, which the registry values override.
inline constexpr ULONG kAsioDefaultSampleType = 27;
inline constexpr LONG kAsioDefaultLatencyIndex = 4;
inline constexpr ULONG kAsioDefaultSampleRate = 48000;

class CHdaAudioHal : public CAudioHal,
                     public IHdaBusAccess,
                     public IHdaCodec,
                     public IAsioPrivate,
                     public IAdapterPowerManagement {
 public:
  // Non-paged pool, tag "PcCr", zeroed (STATUS_INSUFFICIENT_RESOURCES when the pool fails). The caller owns
  // the one reference; the last release tears the adapter down.
  static NTSTATUS Create(CHdaAudioHal** adapter);

  DECLARE_STD_UNKNOWN();

  // IAudioHal
  // The feature record of the endpoint at `endpointIndex` (zero for an index without engine). On the
  // headset board with its power check failed: STATUS_DEVICE_POWER_FAILURE and the zero record, which the
  // callers carry on with (the device still starts).
  NTSTATUS GetStreamEngineInfo(ULONG endpointIndex, RvFeatureFlags* record) override;
  // Obtains the bus interface and brings the audio function group up; refuses codecs that are not ours
  // (STATUS_NO_SUCH_DEVICE) and function groups that are not audio (STATUS_INVALID_DEVICE_REQUEST). Then
  // reads the widget table, builds an endpoint (node chain, stream engine, jack registration) for every
  // pin that starts a jack group, and starts the notification thread when something is registered.
  NTSTATUS InitCodec() override;

  // IHdaBusAccess
  NTSTATUS AllocateDmaEngine(BOOLEAN capture, const WAVEFORMATEX* format, PHANDLE handle,
                             PUSHORT converterFormat) override;
  NTSTATUS AllocateDmaBuffer(HANDLE handle, SIZE_T requestedSize, PMDL* bufferMdl, PSIZE_T allocatedSize,
                             PULONG fifoSize, PUCHAR streamId) override;
  NTSTATUS FreeDmaEngine(HANDLE handle) override;
  NTSTATUS FreeDmaBuffer(HANDLE handle) override;
  NTSTATUS SetDmaEngineState(HANDLE handle, HDAUDIO_STREAM_STATE state) override;
  volatile ULONG* GetLinkPositionRegister(HANDLE handle) override;
  NTSTATUS SendVerb(ULONG verb, ULONG payload, UCHAR nodeId, PULONG response) override;

  // IAsioPrivate
  NTSTATUS Open(PFILE_OBJECT file) override;
  NTSTATUS Reserved() override { return STATUS_UNSUCCESSFUL; }
  // Disposes the session's rings, drops its events and frees it.
  NTSTATUS Close(PFILE_OBJECT file) override;
  NTSTATUS GetDeviceName(PFILE_OBJECT file, PCHAR buffer, PULONG length) override;
  NTSTATUS GetChannels(PFILE_OBJECT file, PVOID buffer, ULONG length) override;
  NTSTATUS GetChannelInfo(PFILE_OBJECT file, ASIOChannelInfo* record, ULONG length) override;
  NTSTATUS SetNotifyEvent(PFILE_OBJECT file, HANDLE event) override;
  NTSTATUS ClearNotifyEvent(PFILE_OBJECT file) override;
  NTSTATUS GetInUse(PFILE_OBJECT file, PULONG buffer, PULONG length) override;
  NTSTATUS GetSampleTypes(PFILE_OBJECT file, PULONG buffer, PULONG length) override;
  NTSTATUS GetLatencyList(PFILE_OBJECT file, AsioLatencyList* buffer, PULONG length) override;
  // Refused with STATUS_DEVICE_BUSY while another session's rings exist: they are sized for the current
  // sample type and latency.
  NTSTATUS SetSampleType(PFILE_OBJECT file, ULONG type) override;
  NTSTATUS SetLatency(PFILE_OBJECT file, ULONG index) override;
  NTSTATUS GetLatencies(PFILE_OBJECT file, AsioLatencies* latencies) override;
  NTSTATUS GetSampleRate(PFILE_OBJECT file, PULONG rate) override;
  NTSTATUS CanSampleRate(PFILE_OBJECT file, ULONG rate) override;
  NTSTATUS SetSampleRate(PFILE_OBJECT file, ULONG rate) override;
  NTSTATUS GetBufferSize(PFILE_OBJECT file, AsioBufferSizes* sizes) override;
  // Makes a ring per ASIO engine, maps them into the calling process and starts the clients of the rings
  // that hold a requested channel.
  NTSTATUS CreateBuffers(PFILE_OBJECT file, const AsioCreateBuffersRequest* request, PULONGLONG reply,
                         ULONG replyLength) override;
  NTSTATUS DisposeBuffers(PFILE_OBJECT file) override;
  NTSTATUS Start(PFILE_OBJECT file, HANDLE event) override;
  NTSTATUS Stop(PFILE_OBJECT file) override;

  // IAdapterPowerManagement
  // A transition to the current state does nothing at all. Returning to D0 brings the function group up
  // again (a codec that no longer answers as ours leaves the state unchanged), reads the widget table
  // again, programs the endpoint pins and re-arms every registration (PowerUpReplay), and lets every node
  // object write its cached state back.
  void PowerChangeState(POWER_STATE newState) override;
  NTSTATUS QueryPowerChangeState(POWER_STATE newStateQuery) override;
  NTSTATUS QueryDeviceCapabilities(PDEVICE_CAPABILITIES capabilities) override;

  // IHdaCodec
  NTSTATUS GetParameter(UCHAR nodeId, ULONG parameterId, PULONG value) override;
  NTSTATUS GetConnectionListEntry(UCHAR nodeId, ULONG listLength, ULONG index, PUSHORT entry) override;
  IHdaBusAccess* BusAccess() override { return this; }
  NTSTATUS AddNode(ICodecNode* node) override { return CAudioHal::AddNode(node); }
  NTSTATUS AddStreamEngine(IStreamEngine* engine) override { return CAudioHal::AddStreamEngine(engine); }
  ULONG GetNodeCount() override { return CAudioHal::GetNodeCount(); }
  NTSTATUS GetNode(ULONG index, ICodecNode** node) override { return CAudioHal::GetNode(index, node); }
  PDEVICE_OBJECT GetDeviceObject() override { return CAudioHal::GetDeviceObject(); }

  // Registers `nodeId` for unsolicited responses: the bus gives the tag, the widget gets verb 0x708 with
  // the tag and its enable bit, and the registration goes to the head of the list. A registration the bus
  // refuses is freed and its status returned; otherwise the status of the 0x708 command.
  NTSTATUS RegisterUnsolicited(ULONG kind, ULONG value, UCHAR nodeId) override;
  UnsolicitedRegistration* Registrations() const { return registrations_; }

  // Starts the jack-notification thread on `routine` with the adapter as its context. Teardown sets the
  // stop event and waits for the thread to end.
  NTSTATUS StartNotificationThread(PKSTART_ROUTINE routine);
  PKEVENT JackEvent() { return &jackEvent_; }
  PKEVENT ControlEvent() { return &controlEvent_; }
  PKEVENT StopEvent() { return &stopEvent_; }

  // Called by the bus driver at DISPATCH_LEVEL with the adapter as context: marks the registration of the
  // response's tag fired and sets its event, once until the thread clears the flag.
  static void OnUnsolicitedResponse(HDAUDIO_CODEC_RESPONSE response, PVOID context);

  UCHAR CodecAddress() const { return codecAddress_; }
  UCHAR FunctionGroupNode() const override { return functionGroupNode_; }

  // The widget table, in node-id order.
  ULONG WidgetCount() const override { return widgets_ ? widgetCount_ : 0; }
  const WidgetEntry* WidgetAt(ULONG index) const override {
    return index < WidgetCount() ? &widgets_[index] : nullptr;
  }
  // Null for a node id that is no widget of the table.
  const WidgetEntry* FindWidget(UCHAR nodeId) const override;

  // The microphone pin the headset board's jack check watches, and its registration value.
  void SetBoardJack(UCHAR pin, ULONG value) override {
    boardJackPin_ = pin;
    boardJackValue_ = value;
  }
  UCHAR BoardJackPin() const { return boardJackPin_; }
  ULONG BoardJackValue() const { return boardJackValue_; }

  // One entry per stream engine (null without engines).
  AsioRingEntry* AsioRings() const { return asioRings_; }
  ULONG AsioSampleType() const { return asioSampleType_; }
  LONG AsioLatencyIndex() const { return asioLatencyIndex_; }
  ULONG AsioSampleRate() const { return asioSampleRate_; }

 private:
  CHdaAudioHal();
  ~CHdaAudioHal() override;

  NTSTATUS AcquireBusInterface();
  // Codec address, power and reset of the start node, the codec-id gate and the function group type. With
  // `findGroup` the function group node is taken from the root node, else the stored one is checked.
  NTSTATUS BringUpFunctionGroup(bool findGroup);
  void RequestTimerResolution();
  void ReleaseTimerResolution();
  void StopNotificationThread();
  void RemoveRegistrations();
  // Every widget entry of the stored count, from the first widget id (the codec bring-up's step over the
  // widgets). The status of the last codec command.
  NTSTATUS ReadWidgetEntries();
  void FreeWidgetTable();
  NTSTATUS AllocateAsioRings();
  void LoadAsioSettings();

  // ASIO parts, all under the ASIO lock (asio_private.cpp).
  AsioSession* FindAsioSession(PFILE_OBJECT file);
  // The distinct sample types of the first ASIO render engine's formats, in format order, into `types`
  // (room for every type of the table); their count, or kNoAsioRenderEngine.
  ULONG OfferedAsioSampleTypes(ULONG* types);
  static constexpr ULONG kNoAsioRenderEngine = ~0u;
  bool OffersAsioSampleType(ULONG type);
  // The ASIO engines' channel totals and count; STATUS_INVALID_PARAMETER without any.
  NTSTATUS CountAsioChannels(AsioChannelCounts* counts);
  NTSTATUS MakeAsioRings(const AsioCreateBuffersRequest* request);
  // Unmaps every ring from the owner's process and frees it; empty entries are passed over.
  void FreeAsioRings();
  NTSTATUS StartAsioStreaming();
  NTSTATUS StopAsioStreaming();
  // Stops and closes the ring's engine client and forgets it.
  NTSTATUS CloseAsioClient(ULONG index);
  void ResetAsioRings(PKEVENT event);
  void NotifyAsioSessions();
  // Takes the owner's data-ready event away from the ring callback and drops the session's reference.
  void DisarmAsioEvent(AsioSession* session);
  void ReleaseAsioOwner();
  void SuspendAsioStreaming();
  void ResumeAsioStreaming();
  void FreeAsioSessions();
  static void AsioRingCallback(PVOID context, PVOID frame, PVOID);
  void OnAsioFrame(const StreamEngineFrame& frame);

  PHDAUDIO_BUS_INTERFACE busInterface_ = nullptr;
  UnsolicitedRegistration* registrations_ = nullptr;
  PKTHREAD notificationThread_ = nullptr;
  KEVENT jackEvent_;
  KEVENT controlEvent_;
  KEVENT stopEvent_;
  UCHAR codecAddress_ = 0;
  UCHAR functionGroupNode_ = 0;
  WidgetEntry* widgets_ = nullptr;  // non-paged, "HalH"
  UCHAR widgetCount_ = 0;
  UCHAR firstWidget_ = 0;
  UCHAR boardJackPin_ = 0;
  ULONG boardJackValue_ = 0;
  AsioRingEntry* asioRings_ = nullptr;  // non-paged, "HalH"
  ULONG asioSampleType_ = kAsioDefaultSampleType;
  LONG asioLatencyIndex_ = kAsioDefaultLatencyIndex;
  ULONG asioSampleRate_ = kAsioDefaultSampleRate;
  bool timerResolutionHeld_ = false;
  CKernelMutex asioLock_;
  KSPIN_LOCK asioRingLock_ = 0;
  ULONG asioRingCount_ = 0;
  AsioSession* asioSessions_ = nullptr;  // newest first
  AsioSession* asioOwner_ = nullptr;
  ULONG asioInUse_ = 0;
  PEPROCESS asioRingProcess_ = nullptr;  // referenced while rings are mapped into it
  PKEVENT asioArmedEvent_ = nullptr;     // the owner's data-ready event, under the ring spin lock
  bool asioStreaming_ = false;
  bool asioSuspended_ = false;
};
