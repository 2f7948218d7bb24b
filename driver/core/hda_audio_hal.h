// CHdaAudioHal: the adapter object of an HD Audio function. It holds the bus driver's interface, sends the
// codec its commands, runs the DMA engines for the stream engines, takes the codec's unsolicited responses
// and answers port-class's adapter power management.
#pragma once

#include "driver/core/audio_hal.h"
#include "platform/hdaudio/hdaudio.h"
#include "platform/kernel/dispatcher.h"
#include "platform/kernel/thread.h"
#include "platform/portcls/portcls.h"

// Kinds of unsolicited-response registrations.
inline constexpr ULONG kUnsolicitedJack = 1;
inline constexpr ULONG kUnsolicitedControl = 2;

// A pin or control registered for unsolicited responses (non-paged, "HalH").
struct UnsolicitedRegistration {
  ULONG kind;           // kUnsolicitedJack or kUnsolicitedControl
  ULONG value;          // the number the notification thread passes on
  volatile LONG fired;  // changed only by atomic exchange
  UCHAR nodeId;
  UCHAR tag;  // assigned by the bus driver
  UnsolicitedRegistration* next;
};

// Codec verbs and parameters the driver core uses.
inline constexpr ULONG kVerbGetParameter = 0xF00;
inline constexpr ULONG kVerbGetConnectionListEntry = 0xF02;
inline constexpr ULONG kVerbGetPinControl = 0xF07;
inline constexpr ULONG kVerbSetPinControl = 0x707;
inline constexpr ULONG kVerbSetUnsolicitedEnable = 0x708;
inline constexpr ULONG kVerbSetPowerState = 0x705;
inline constexpr ULONG kVerbFunctionReset = 0x7FF;
inline constexpr ULONG kVerbSetAmpGainMute = 0x3;
inline constexpr ULONG kVerbGetAmpGainMute = 0xB;
inline constexpr ULONG kParamVendorId = 0x00;
inline constexpr ULONG kParamNodeCount = 0x04;
inline constexpr ULONG kParamFunctionGroupType = 0x05;
inline constexpr ULONG kParamWidgetCaps = 0x09;
inline constexpr ULONG kParamInputAmpCaps = 0x0D;
inline constexpr ULONG kParamConnectionListLength = 0x0E;
inline constexpr ULONG kParamOutputAmpCaps = 0x12;

class CHdaAudioHal : public CAudioHal, public IHdaBusAccess, public IAdapterPowerManagement {
 public:
  // Non-paged pool, tag "PcCr", zeroed (STATUS_INSUFFICIENT_RESOURCES when the pool fails). The caller owns
  // the one reference; the last release tears the adapter down.
  static NTSTATUS Create(CHdaAudioHal** adapter);

  DECLARE_STD_UNKNOWN();

  // IAudioHal
  // Obtains the bus interface and brings the audio function group up; refuses codecs that are not ours
  // (STATUS_NO_SUCH_DEVICE) and function groups that are not audio (STATUS_INVALID_DEVICE_REQUEST).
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
  // again (a codec that no longer answers as ours leaves the state unchanged) and lets every node object
  // write its cached state back.
  void PowerChangeState(POWER_STATE newState) override;
  NTSTATUS QueryPowerChangeState(POWER_STATE newStateQuery) override;
  NTSTATUS QueryDeviceCapabilities(PDEVICE_CAPABILITIES capabilities) override;

  // Parameter `parameterId` of `nodeId` (verb 0xF00).
  NTSTATUS GetParameter(UCHAR nodeId, ULONG parameterId, PULONG value);
  // Entry `index` of a widget's connection list; `listLength` is its parameter 0x0E (bit 7: long form).
  NTSTATUS GetConnectionListEntry(UCHAR nodeId, ULONG listLength, ULONG index, PUSHORT entry);

  // Registers `nodeId` for unsolicited responses: the bus gives the tag, the widget gets verb 0x708 with
  // the tag and its enable bit, and the registration goes to the head of the list. A registration the bus
  // refuses is freed and its status returned; otherwise the status of the 0x708 command.
  NTSTATUS RegisterUnsolicited(ULONG kind, ULONG value, UCHAR nodeId);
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
  UCHAR FunctionGroupNode() const { return functionGroupNode_; }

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

  PHDAUDIO_BUS_INTERFACE busInterface_ = nullptr;
  UnsolicitedRegistration* registrations_ = nullptr;
  PKTHREAD notificationThread_ = nullptr;
  KEVENT jackEvent_;
  KEVENT controlEvent_;
  KEVENT stopEvent_;
  UCHAR codecAddress_ = 0;
  UCHAR functionGroupNode_ = 0;
  bool timerResolutionHeld_ = false;
};
