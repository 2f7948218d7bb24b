// CHdaAudioHal: the adapter object of an HD Audio function. It holds the bus driver's interface, sends the
// codec its commands, runs the DMA engines for the stream engines, takes the codec's unsolicited responses
// and answers port-class's adapter power management. The rest of the driver sees it through IHdaCodec and
// IAudioHal (hda_codec.h); the ASIO DLL through the port it hands out for IID_IAsioPrivate (asio_port.h).
#pragma once

#include "driver/core/hda_codec.h"
#include "platform/hdaudio/hdaudio.h"
#include "platform/kernel/dispatcher.h"
#include "platform/kernel/thread.h"
#include "platform/portcls/portcls.h"

class CAsioPort;

// A pin or control registered for unsolicited responses (non-paged, "HalH").
struct UnsolicitedRegistration {
  ULONG kind;           // kUnsolicitedJack or kUnsolicitedControl
  ULONG value;          // the number the notification thread passes on
  volatile LONG fired;  // changed only by atomic exchange
  UCHAR nodeId;
  UCHAR tag;  // assigned by the bus driver
  UnsolicitedRegistration* next;
};

class CHdaAudioHal : public CAudioHal,
                     public IHdaBusAccess,
                     public IHdaCodec,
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
  bool timerResolutionHeld_ = false;
  CAsioPort* asio_ = nullptr;  // the IAsioPrivate it hands out
};
