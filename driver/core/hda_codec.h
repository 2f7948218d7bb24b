// The HD Audio hardware layer as the rest of the driver sees it: the codec's verbs and parameters, the
// widget table read at bring-up, the registrations for unsolicited responses, the adapter's node and
// stream-engine lists, and the notifications it sends on its callback object. The layer itself is
// CHdaAudioHal; nothing outside it needs that class.
#pragma once

#include "driver/core/audio_hal.h"
#include "driver/core/codec_widgets.h"

// Kinds of unsolicited-response registrations.
inline constexpr ULONG kUnsolicitedJack = 1;
inline constexpr ULONG kUnsolicitedControl = 2;

// Codec verbs and parameters the driver core uses.
inline constexpr ULONG kVerbGetParameter = 0xF00;
inline constexpr ULONG kVerbGetConnectionSelect = 0xF01;
inline constexpr ULONG kVerbGetConnectionListEntry = 0xF02;
inline constexpr ULONG kVerbSetPowerState = 0x705;
inline constexpr ULONG kVerbSetConverterStream = 0x706;
inline constexpr ULONG kVerbGetPinControl = 0xF07;
inline constexpr ULONG kVerbSetPinControl = 0x707;
inline constexpr ULONG kVerbSetUnsolicitedEnable = 0x708;
inline constexpr ULONG kVerbGetDigitalControl = 0xF0D;
inline constexpr ULONG kVerbSetDigitalControl = 0x70D;
inline constexpr ULONG kVerbGetGpiData = 0xF10;
inline constexpr ULONG kVerbGetConfigDefault = 0xF1C;
inline constexpr ULONG kVerbGetSubsystemId = 0xF20;
inline constexpr ULONG kVerbFunctionReset = 0x7FF;
inline constexpr ULONG kVerbSetConverterFormat = 0x2;
inline constexpr ULONG kVerbSetAmpGainMute = 0x3;
inline constexpr ULONG kVerbGetAmpGainMute = 0xB;
inline constexpr ULONG kParamVendorId = 0x00;
inline constexpr ULONG kParamNodeCount = 0x04;
inline constexpr ULONG kParamFunctionGroupType = 0x05;
inline constexpr ULONG kParamWidgetCaps = 0x09;
inline constexpr ULONG kParamPcmSupport = 0x0A;
inline constexpr ULONG kParamStreamFormats = 0x0B;
inline constexpr ULONG kParamPinCaps = 0x0C;
inline constexpr ULONG kParamInputAmpCaps = 0x0D;
inline constexpr ULONG kParamConnectionListLength = 0x0E;
inline constexpr ULONG kParamOutputAmpCaps = 0x12;
// The subsystem id and the GPI data are read on node 1, where every board has its audio function group.
inline constexpr UCHAR kBoardInfoNode = 1;

// What the notification thread passes to the parties registered on the adapter's callback object, as the
// first argument.
struct AdapterNotification {
  ULONG code;
  ULONG detail;
  ULONG value;     // the registration's value
  ULONG_PTR flag;  // headset jack change: 1 for the first microphone configuration
};
// A control node changed: value = its node id.
inline constexpr ULONG kNotifyControlChange = 1;
inline constexpr ULONG kNotifyControlChangeDetail = 1;
// The headset board's microphone jack changed: value = the jack's registration value.
inline constexpr ULONG kNotifyHeadsetJack = 3;
inline constexpr ULONG kNotifyHeadsetJackDetail = 2;

// What the codec's node objects, the stream engines and the endpoint walk ask of the adapter. Not a COM
// interface: the adapter's own reference counting covers it.
class IHdaCodec {
 public:
  // One codec command to `nodeId` (see IHdaBusAccess::SendVerb).
  virtual NTSTATUS SendVerb(ULONG verb, ULONG payload, UCHAR nodeId, PULONG response) = 0;
  // Parameter `parameterId` of `nodeId` (verb 0xF00).
  virtual NTSTATUS GetParameter(UCHAR nodeId, ULONG parameterId, PULONG value) = 0;
  // Entry `index` of a widget's connection list; `listLength` is its parameter 0x0E (bit 7: long form).
  virtual NTSTATUS GetConnectionListEntry(UCHAR nodeId, ULONG listLength, ULONG index, PUSHORT entry) = 0;
  // The bus access the stream engines run their DMA engines through.
  virtual IHdaBusAccess* BusAccess() = 0;

  virtual UCHAR FunctionGroupNode() const = 0;
  // The widget table, in node-id order.
  virtual ULONG WidgetCount() const = 0;
  virtual const WidgetEntry* WidgetAt(ULONG index) const = 0;
  // Null for a node id that is no widget of the table.
  virtual const WidgetEntry* FindWidget(UCHAR nodeId) const = 0;

  // Registers `nodeId` for unsolicited responses of `kind`; `value` is what the notification carries.
  virtual NTSTATUS RegisterUnsolicited(ULONG kind, ULONG value, UCHAR nodeId) = 0;
  // The microphone pin the headset board's jack check watches, and its registration value.
  virtual void SetBoardJack(UCHAR pin, ULONG value) = 0;

  // The adapter's lists, which keep a reference to what is added; GetNode adds none.
  virtual NTSTATUS AddNode(ICodecNode* node) = 0;
  virtual NTSTATUS AddStreamEngine(IStreamEngine* engine) = 0;
  virtual ULONG GetNodeCount() = 0;
  virtual NTSTATUS GetNode(ULONG index, ICodecNode** node) = 0;
  // The functional device: owner of the settings key.
  virtual PDEVICE_OBJECT GetDeviceObject() = 0;

 protected:
  ~IHdaCodec() = default;
};

// A new adapter of an HD Audio function (non-paged pool; STATUS_INSUFFICIENT_RESOURCES when the pool
// fails). The caller owns the one reference; the last release tears the adapter down.
NTSTATUS CreateHdaAudioHal(IAudioHal** adapter);
