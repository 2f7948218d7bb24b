/*
 * Turns the codec's widget table into endpoints and serves their events. InitCodec starts the
 * function group, reads the widgets into widgets_ and walks the table: a pin that passes
 * StartsEndpoint goes to BuildEndpoint, where an EndpointBuilder makes a chain of nodes, a stream
 * engine over it and, where the jack can be detected, a registration. NotificationThread then
 * waits on the adapter's events and forwards fired registrations to the callback object.
 * PowerUpReplay repeats the walk's pin and converter verbs without creating anything, so a change
 * to the programming in a Build method concerns it too.
 */
#include "driver/core/codec_bringup.h"

#include <algorithm>
#include <iterator>

#include "driver/core/asio_port.h"
#include "driver/core/codec_nodes.h"
#include "driver/core/endpoint_type.h"
#include "driver/core/hda_audio_hal.h"
#include "driver/core/settings_store.h"
#include "driver/core/stream_engine.h"
#include "platform/hw/codec_ids.h"
#include "platform/kernel/debug.h"
#include "platform/kernel/interlocked.h"
#include "platform/kernel/pool.h"

namespace {

constexpr ULONG kRecordTag = sim::PoolTagFromString("HalH");
constexpr ULONG kPinOutEnable = 0x40;
constexpr ULONG kPinInEnable = 0x20;
constexpr ULONG kDigitalEnable = 0x01;
constexpr ULONG kUnsolicitedEnable = 0x80;
constexpr ULONG kMaxConverters = 4;
constexpr ULONG kMaxJacks = 8;
constexpr ULONG kMaxChainNodes = 64;
constexpr ULONG kMaxConnections = 16;
// Bit 7 of the length parameter marks long-form entries, so only the low seven bits count: 0x82
// means two long entries. GetConnectionListEntry is given the raw value, flag included.
constexpr ULONG kConnectionListLengthMask = 0x7F;

// Speaker masks of the jacks of a line-out group by sequence, and of every other jack.
constexpr ULONG kGroupChannels[kMaxConverters] = {0x3, 0xC, 0x30, 0x600};
constexpr ULONG kStereoChannels = 0x3;
constexpr ULONG kCdOrAuxUnknownLocation = 14;

// Endpoint type by default device.
constexpr ULONG kTypeByDevice[16] = {
    kEndpointSpeaker, kEndpointSpeaker, kEndpointHeadphone, kEndpointCd,     kEndpointSpdif, kEndpointSpdif,
    kEndpointRecord,  kEndpointRecord,  kEndpointLine,      kEndpointAux,    kEndpointMic,   kEndpointRecord,
    kEndpointSpdif,   kEndpointSpdif,   kEndpointRecord,    kEndpointRecord,
};

ULONG ColorOf(ULONG field) {
  switch (field) {
    case 2:
      return 0x808080;  // grey
    case 3:
      return 0x0000FF;  // blue
    case 4:
      return 0x00FF00;  // green
    case 5:
      return 0xFF0000;  // red
    case 6:
      return 0xFF8000;  // orange
    case 7:
      return 0xFFFF00;  // yellow
    case 8:
      return 0x800080;  // purple
    case 9:
      return 0xFF0080;  // pink
    default:
      return 0;
  }
}

// The input half of the devices StartsEndpoint accepts. Build reaches them through its default
// case, while PowerUpReplay needs the test spelled out, so the sets must stay alike.
bool IsInputDevice(ULONG device) {
  return device == kDeviceCd || device == kDeviceLineIn || device == kDeviceAux || device == kDeviceMicIn ||
         device == kDeviceSpdifIn;
}

// A missing widget gives all ones, which equals none of the types compared here, so callers can
// pass a FindWidget result unchecked.
ULONG TypeOfWidget(const WidgetEntry* widget) { return widget ? WidgetTypeOf(widget->capabilities) : ~0u; }

ULONG ConnectionListLength(IHdaCodec* adapter, UCHAR widget) {
  ULONG length = 0;
  adapter->GetParameter(widget, kParamConnectionListLength, &length);
  return length;
}

// The widget's connection-list entries (at most kMaxConnections).
ULONG ConnectionList(IHdaCodec* adapter, UCHAR widget, UCHAR (&entries)[kMaxConnections]) {
  const ULONG length = ConnectionListLength(adapter, widget);
  // Masks off the long-form flag and caps the result to the caller's array: a list of 20 entries
  // is cut to its first 16.
  const ULONG count = std::min<ULONG>(length & kConnectionListLengthMask, kMaxConnections);
  for (ULONG i = 0; i < count; ++i) {
    USHORT entry = 0;
    adapter->GetConnectionListEntry(widget, length, i, &entry);
    entries[i] = static_cast<UCHAR>(entry);
  }
  return count;
}

// The position of `nodeId` in the widget's connection list, or -1.
LONG ConnectionIndex(IHdaCodec* adapter, UCHAR widget, UCHAR nodeId) {
  // Id 0 stands for "no widget" in these helpers. It is refused here because an entry that was not
  // read is also stored as 0 and would match.
  if (!widget || !nodeId) return -1;
  UCHAR entries[kMaxConnections];
  const ULONG count = ConnectionList(adapter, widget, entries);
  for (ULONG i = 0; i < count; ++i) {
    if (entries[i] == nodeId) return static_cast<LONG>(i);
  }
  return -1;
}

// Takes entry 0 whatever the widget's selector says; CurrentConnection is the one that follows the
// selector.
UCHAR FirstConnection(IHdaCodec* adapter, UCHAR widget) {
  USHORT entry = 0;
  adapter->GetConnectionListEntry(widget, ConnectionListLength(adapter, widget), 0, &entry);
  return static_cast<UCHAR>(entry);
}

// The output converter behind a pin's connected widget: the widget itself, or the first output converter
// of a mixer's inputs.
UCHAR OutputConverterBehind(IHdaCodec* adapter, UCHAR widget) {
  const ULONG type = TypeOfWidget(adapter->FindWidget(widget));
  if (type == kWidgetOutputConverter) return widget;
  if (type != kWidgetMixer) return 0;
  UCHAR entries[kMaxConnections];
  const ULONG count = ConnectionList(adapter, widget, entries);
  for (ULONG i = 0; i < count; ++i) {
    if (TypeOfWidget(adapter->FindWidget(entries[i])) == kWidgetOutputConverter) return entries[i];
  }
  return 0;
}

// The first mixer among a mixer's inputs: an analog mixer that mixes the input pins into the output.
UCHAR AnalogMixerBehind(IHdaCodec* adapter, UCHAR mixer) {
  // A connection that is no mixer ends the search with 0, and the callers then build the plain
  // path without the input pins.
  if (TypeOfWidget(adapter->FindWidget(mixer)) != kWidgetMixer) return 0;
  UCHAR entries[kMaxConnections];
  const ULONG count = ConnectionList(adapter, mixer, entries);
  for (ULONG i = 0; i < count; ++i) {
    if (TypeOfWidget(adapter->FindWidget(entries[i])) == kWidgetMixer) return entries[i];
  }
  return 0;
}

ULONG PinCapsOf(IHdaCodec* adapter, UCHAR pin) {
  // Pass pins only: wordA holds pin capabilities for a pin, but ReadWidgetEntries stores the PCM
  // support there for a converter.
  const WidgetEntry* widget = adapter->FindWidget(pin);
  return widget ? widget->wordA : 0;
}

ULONG CapsOf(IHdaCodec* adapter, UCHAR widget) {
  const WidgetEntry* entry = adapter->FindWidget(widget);
  return entry ? entry->capabilities : 0;
}

bool HasGainSteps(IHdaCodec* adapter, UCHAR widget, ULONG ampParameter) {
  ULONG ampCaps = 0;
  adapter->GetParameter(widget, ampParameter, &ampCaps);
  return AmpGainSteps(ampCaps) != 0;
}

// Output enable when the pin can drive, input enable when it can take a signal.
ULONG PinEnables(IHdaCodec* adapter, UCHAR pin) {
  // A pin able to do both gets 0x40 | 0x20 = 0x60, and one with neither capability gets 0.
  const ULONG pinCaps = PinCapsOf(adapter, pin);
  return ((pinCaps & kPinCapsOutput) ? kPinOutEnable : 0) | ((pinCaps & kPinCapsInput) ? kPinInEnable : 0);
}

// An input pin's control: input enable first, output enable beside it.
ULONG InputPinControl(IHdaCodec* adapter, UCHAR pin) {
  const ULONG pinCaps = PinCapsOf(adapter, pin);
  if (pinCaps & kPinCapsInput) return kPinInEnable | ((pinCaps & kPinCapsOutput) ? kPinOutEnable : 0);
  return (pinCaps & kPinCapsOutput) ? kPinOutEnable : 0;
}

void EnableOutputPin(IHdaCodec* adapter, UCHAR pin) {
  // Reads the control first so that bits other than the two enables survive. PowerUpReplay writes
  // the enables alone.
  ULONG control = 0;
  adapter->SendVerb(kVerbGetPinControl, 0, pin, &control);
  adapter->SendVerb(kVerbSetPinControl, (control | PinEnables(adapter, pin)) & 0xFF, pin, nullptr);
}

void UnmuteOutputAmp(IHdaCodec* adapter, UCHAR widget) {
  if (!(CapsOf(adapter, widget) & kWidgetCapsOutputAmp)) return;
  // The get and set payloads differ. Bit 15 picks the output amplifier in both, but get has one
  // side bit, 13 for left, so right is 0x8000; set has a bit for each side, 13 left and 12 right,
  // so right is 0x9000.
  constexpr struct {
    ULONG get;
    ULONG set;
  } kSides[] = {{0xA000, 0xA000}, {0x8000, 0x9000}};
  for (const auto& side : kSides) {
    ULONG gain = 0;
    adapter->SendVerb(kVerbGetAmpGainMute, side.get, widget, &gain);
    // Keeps the seven gain bits and drops bit 7, the mute: a left response of 0x9F goes back as
    // 0xA000 | 0x1F = 0xA01F.
    adapter->SendVerb(kVerbSetAmpGainMute, (gain & 0x7F) | side.set, widget, nullptr);
  }
}

// The pins of a jack group in widget order.
ULONG GroupPins(IHdaCodec* adapter, ULONG association, const WidgetEntry* (&pins)[kMaxJacks]) {
  // Membership goes by association alone; device and sequence play no part here. Pins past the
  // eighth are left out, which keeps the callers' arrays in bounds.
  ULONG count = 0;
  for (ULONG i = 0; i < adapter->WidgetCount() && count < kMaxJacks; ++i) {
    const WidgetEntry* widget = adapter->WidgetAt(i);
    if (WidgetTypeOf(widget->capabilities) == kWidgetPin &&
        pin_config::Association(widget->wordB) == association)
      pins[count++] = widget;
  }
  return count;
}

// The node chain of one endpoint as it is made: every node takes the running id, which grows when the
// creation succeeds; a node that fails is left out.
class EndpointBuilder {
 public:
  // nodeId_ refers to the caller's counter rather than a copy, so the next endpoint's builder goes
  // on where this one stopped. The counter must outlive the builder.
  EndpointBuilder(IHdaCodec* adapter, PULONG nodeId) : adapter_(adapter), nodeId_(*nodeId) {}

  NTSTATUS Build(const WidgetEntry& pin);

 private:
  NTSTATUS BuildLineOut(const WidgetEntry& pin);
  NTSTATUS BuildHeadphone(const WidgetEntry& pin);
  NTSTATUS BuildSpdifOut(const WidgetEntry& pin);
  NTSTATUS BuildInput(const WidgetEntry& pin);

  // The nodes of the analog mixer's input pins and the sum of them and the stream: the sum's inputs are
  // the stream's source pin and the last node of each pin input.
  void AnalogMixerPaths(UCHAR analogMixer, ULONG streamPin);

  bool Took(NTSTATUS status);
  // The id a new node takes as its input. It is 0 while the chain is empty, though 0 is also the
  // first id given out on the adapter.
  ULONG Last() const { return count_ ? ids_[count_ - 1] : 0; }
  bool SourcePin(ULONG type, ULONG jackCount = 0, const JackDescription* jacks = nullptr);
  bool SinkPin(ULONG type, ULONG jackCount, const JackDescription* jacks);
  // A hardware mute, or a soft mute where the amplifier cannot mute.
  bool Mute(ULONG widgetCount, const UCHAR* widgets, bool inputAmp, UCHAR ampIndex);
  bool Volume(ULONG widgetCount, const UCHAR* widgets, bool inputAmp, UCHAR ampIndex);
  // A control node's widget that can report changes reports them to the thread; a failure is ignored.
  void RegisterControl(UCHAR widget, ULONG controlNode);
  // The stream engine, then the jack registration when the pin can detect its jack.
  NTSTATUS Finish(ULONG direction, ULONG converterCount, const UCHAR* converters, const WidgetEntry* jackPin,
                  ULONG registrationValue);

  IHdaCodec* adapter_;
  ULONG& nodeId_;
  ULONG ids_[kMaxChainNodes] = {};
  ULONG count_ = 0;
};

// The Create call in the argument has already run with the current nodeId_ and Last(), so the id
// is recorded and advanced only afterwards. After a failure both stay as they were and the chain
// closes over the gap: with source pin 0 and a failed mute, the volume node becomes 1 and takes
// its input from 0.
bool EndpointBuilder::Took(NTSTATUS status) {
  if (!NT_SUCCESS(status)) return false;
  if (count_ < kMaxChainNodes) ids_[count_++] = nodeId_;
  ++nodeId_;
  return true;
}

bool EndpointBuilder::SourcePin(ULONG type, ULONG jackCount, const JackDescription* jacks) {
  return Took(CPinNode::Create(adapter_, nodeId_, kNodeSourcePin, 0, 1, &type, jackCount, jacks));
}

bool EndpointBuilder::SinkPin(ULONG type, ULONG jackCount, const JackDescription* jacks) {
  return Took(CPinNode::Create(adapter_, nodeId_, kNodeSinkPin, Last(), 1, &type, jackCount, jacks));
}

bool EndpointBuilder::Mute(ULONG widgetCount, const UCHAR* widgets, bool inputAmp, UCHAR ampIndex) {
  // STATUS_INVALID_DEVICE_REQUEST alone leads to the soft mute. After any other failure the chain
  // simply goes on without a mute node.
  NTSTATUS status = CHdaMuteNode::Create(adapter_, nodeId_, Last(), widgetCount, widgets, inputAmp, ampIndex);
  // A soft mute mutes the whole block: one channel.
  if (status == STATUS_INVALID_DEVICE_REQUEST) status = CSoftMuteNode::Create(adapter_, nodeId_, Last(), 1);
  return Took(status);
}

bool EndpointBuilder::Volume(ULONG widgetCount, const UCHAR* widgets, bool inputAmp, UCHAR ampIndex) {
  return Took(CHdaVolumeNode::Create(adapter_, nodeId_, Last(), widgetCount, widgets, inputAmp, ampIndex));
}

void EndpointBuilder::RegisterControl(UCHAR widget, ULONG controlNode) {
  if (CapsOf(adapter_, widget) & kWidgetCapsUnsolicited)
    adapter_->RegisterUnsolicited(kUnsolicitedControl, controlNode, widget);
}

NTSTATUS EndpointBuilder::Finish(ULONG direction, ULONG converterCount, const UCHAR* converters,
                                 const WidgetEntry* jackPin, ULONG registrationValue) {
  NTSTATUS status = CStreamEngine::Create(adapter_, direction, count_, ids_, converterCount, converters);
  // The engine must exist before its jack is registered. A null jackPin or a pin without jack
  // detection ends here with the engine's status; otherwise a failed registration fails the
  // endpoint, unlike a failed control registration, which is ignored.
  if (!NT_SUCCESS(status) || !jackPin || pin_config::NoJackDetection(jackPin->wordB)) return status;
  return adapter_->RegisterUnsolicited(kUnsolicitedJack, registrationValue, jackPin->nodeId);
}

NTSTATUS EndpointBuilder::Build(const WidgetEntry& pin) {
  switch (pin_config::Device(pin.wordB)) {
    case kDeviceLineOut:
      return BuildLineOut(pin);
    case kDeviceHeadphoneOut:
      return BuildHeadphone(pin);
    case kDeviceSpdifOut:
      return BuildSpdifOut(pin);
    default:
      return BuildInput(pin);
  }
}

void EndpointBuilder::AnalogMixerPaths(UCHAR analogMixer, ULONG streamPin) {
  ULONG ampCaps = 0;
  adapter_->GetParameter(analogMixer, kParamInputAmpCaps, &ampCaps);
  UCHAR entries[kMaxConnections];
  const ULONG count = ConnectionList(adapter_, analogMixer, entries);
  ULONG sumInputs[kMaxConnections + 1];
  ULONG sumCount = 0;
  // The stream comes first and at most kMaxConnections pin inputs follow, hence the one extra
  // element in the array.
  sumInputs[sumCount++] = streamPin;
  // Entries that are no pin (a beep generator, a converter) give the sum no input: no node stands for them.
  for (ULONG i = 0; i < count; ++i) {
    const WidgetEntry* input = adapter_->FindWidget(entries[i]);
    if (TypeOfWidget(input) != kWidgetPin || !SourcePin(PinTypeOf(input->wordB))) continue;
    // The amplifier index is the position in the mixer's connection list, not a count of pins.
    // With the entries pin, converter, pin, the two paths use indexes 0 and 2.
    const auto index = static_cast<UCHAR>(i);
    if (AmpGainSteps(ampCaps)) Volume(1, &analogMixer, true, index);
    // Calls the hardware node directly instead of Mute, so that no soft mute is made for an input
    // that cannot mute.
    if (ampCaps & kAmpCapsCanMute)
      Took(CHdaMuteNode::Create(adapter_, nodeId_, Last(), 1, &analogMixer, true, index));
    // Last() is whichever node of this path was made last. With stream pin 0, source pin 1, volume
    // 2 and mute 3 the sum gets {0, 3}; without a mute it gets {0, 2}.
    sumInputs[sumCount++] = Last();
  }
  Took(CCodecNode::CreateSum(adapter_, nodeId_, sumCount, sumInputs));
}

NTSTATUS EndpointBuilder::BuildLineOut(const WidgetEntry& pin) {
  if (!adapter_->FindWidget(CurrentConnection(adapter_, pin.nodeId))) return STATUS_UNSUCCESSFUL;

  const WidgetEntry* group[kMaxJacks];
  const ULONG jackCount = GroupPins(adapter_, pin_config::Association(pin.wordB), group);
  JackDescription jacks[kMaxJacks];
  UCHAR converters[kMaxConverters] = {};
  UCHAR mixers[kMaxConverters] = {};
  for (ULONG j = 0; j < jackCount; ++j) {
    const UCHAR jackPin = group[j]->nodeId;
    // The sequence picks the speaker pair and the converter slot, while jacks stays in widget
    // order. Sequence 1 found first gives jacks[0] the mask 0xC and fills converters[1]; sequences
    // of 3 and above share slot 3 with mask 0x600.
    const ULONG position = std::min<ULONG>(pin_config::Sequence(group[j]->wordB), kMaxConverters - 1);
    jacks[j] = JackDescriptionOf(group[j]->wordB, kGroupChannels[position]);
    const UCHAR connection = CurrentConnection(adapter_, jackPin);
    converters[position] = OutputConverterBehind(adapter_, connection);
    mixers[position] = TypeOfWidget(adapter_->FindWidget(connection)) == kWidgetMixer ? connection : 0;
    EnableOutputPin(adapter_, jackPin);
    UnmuteOutputAmp(adapter_, jackPin);
  }
  // The slots are taken from the front, which fits sequences that run 0, 1, 2 without a gap: three
  // jacks use slots 0 to 2.
  const ULONG converterCount = std::min(jackCount, kMaxConverters);

  SourcePin(kEndpointStream);
  // The mixer of the jack in slot 0 decides for the whole group whether the analog paths are
  // built.
  const UCHAR analogMixer = AnalogMixerBehind(adapter_, mixers[0]);
  if (analogMixer) {
    AnalogMixerPaths(analogMixer, Last());
    if (HasGainSteps(adapter_, mixers[0], kParamOutputAmpCaps)) Volume(converterCount, mixers, false, 0);
    Mute(converterCount, mixers, true, HdaAmpBinding::kAllInputs);
    if (HasGainSteps(adapter_, converters[0], kParamOutputAmpCaps))
      Volume(converterCount, converters, false, 0);
  } else {
    Mute(converterCount, converters, false, 0);
    if (CapsOf(adapter_, CurrentConnection(adapter_, pin.nodeId)) & kWidgetCapsOutputAmp)
      Volume(converterCount, converters, false, 0);
  }
  SinkPin(PinTypeOf(pin.wordB), jackCount, jacks);
  // Kept because this id is the value that a jack notification for the pin carries.
  const ULONG sinkPin = Last();
  return Finish(kStreamEngineRender, converterCount, converters, &pin, sinkPin);
}

NTSTATUS EndpointBuilder::BuildHeadphone(const WidgetEntry& pin) {
  UCHAR connection = CurrentConnection(adapter_, pin.nodeId);
  if (!adapter_->FindWidget(connection)) return STATUS_UNSUCCESSFUL;
  EnableOutputPin(adapter_, pin.nodeId);
  UnmuteOutputAmp(adapter_, pin.nodeId);
  // Two widgets matter from here on: the stream engine gets the converter, while the mute and
  // volume nodes act on the widget the pin is connected to. They are the same when no mixer lies
  // between.
  UCHAR converter = OutputConverterBehind(adapter_, connection);

  SourcePin(kEndpointStream);
  if (const UCHAR analogMixer = AnalogMixerBehind(adapter_, connection)) {
    AnalogMixerPaths(analogMixer, Last());
    if (HasGainSteps(adapter_, connection, kParamOutputAmpCaps)) Volume(1, &connection, false, 0);
    Mute(1, &connection, true, HdaAmpBinding::kAllInputs);
  } else {
    Mute(1, &connection, false, 0);
    // Volume creates the node as part of the test, so the registration happens only when the node
    // exists, and Last() is then its id.
    if ((CapsOf(adapter_, connection) & kWidgetCapsOutputAmp) && Volume(1, &connection, false, 0))
      RegisterControl(connection, Last());
    // The pin's own amplifier was unmuted above with its gain kept; a node for that gain is added
    // only if the amplifier has steps.
    if ((pin.capabilities & kWidgetCapsOutputAmp) && HasGainSteps(adapter_, pin.nodeId, kParamOutputAmpCaps))
      Took(CGainPadNode::Create(adapter_, nodeId_, Last(), pin.nodeId));
  }
  const JackDescription jack = JackDescriptionOf(pin.wordB, kStereoChannels);
  SinkPin(PinTypeOf(pin.wordB), 1, &jack);
  const ULONG sinkPin = Last();
  return Finish(kStreamEngineRender, 1, &converter, &pin, sinkPin);
}

NTSTATUS EndpointBuilder::BuildSpdifOut(const WidgetEntry& pin) {
  UCHAR converter = FirstConnection(adapter_, pin.nodeId);
  if (!adapter_->FindWidget(converter)) return STATUS_UNSUCCESSFUL;
  adapter_->SendVerb(kVerbSetDigitalControl, kDigitalEnable, converter, nullptr);

  SourcePin(kEndpointStream);
  Mute(1, &converter, false, 0);
  const JackDescription jack = JackDescriptionOf(pin.wordB, kStereoChannels);
  SinkPin(PinTypeOf(pin.wordB), 1, &jack);
  // A null jack pin keeps Finish from registering a jack event for this endpoint.
  return Finish(kStreamEngineRender, 1, &converter, nullptr, 0);
}

NTSTATUS EndpointBuilder::BuildInput(const WidgetEntry& pin) {
  const ULONG device = pin_config::Device(pin.wordB);
  adapter_->SendVerb(kVerbSetPinControl, InputPinControl(adapter_, pin.nodeId), pin.nodeId, nullptr);
  UCHAR mixer = 0;
  // mixer stays 0 when the converter takes the pin directly, and otherwise names the mixer between
  // them. That choice decides below between one capture path and two.
  UCHAR converter = FindInputConverter(adapter_, pin.nodeId, &mixer);
  if (!converter) return STATUS_UNSUCCESSFUL;
  if (device == kDeviceSpdifIn)
    adapter_->SendVerb(kVerbSetDigitalControl, kDigitalEnable, converter, nullptr);

  const ULONG type = PinTypeOf(pin.wordB);
  const JackDescription jack = JackDescriptionOf(pin.wordB, kStereoChannels);
  SourcePin(type, 1, &jack);
  const ULONG sourcePin = Last();
  if (device == kDeviceMicIn && (pin.capabilities & kWidgetCapsInputAmp))
    Took(CHdaGainNode::Create(adapter_, nodeId_, Last(), pin.nodeId));
  // The converter's input amplifier when it has one (at the input it records from), else the pin's.
  const bool converterAmp = (CapsOf(adapter_, converter) & kWidgetCapsInputAmp) != 0;
  UCHAR muteWidget = converterAmp ? converter : pin.nodeId;
  const LONG converterInput = ConnectionIndex(adapter_, converter, mixer ? mixer : pin.nodeId);
  // The index is the place of the mixer, or of the pin, in the converter's connection list. If the
  // list is {0x18, 0x1A} and the pin is 0x1A, the index is 1. It is 0 when the pin's amplifier is
  // used or the position was not found.
  const auto ampIndex = static_cast<UCHAR>(converterAmp && converterInput > 0 ? converterInput : 0);
  if (Mute(1, &muteWidget, true, ampIndex)) RegisterControl(converter, Last());
  if (converterAmp) Volume(1, &converter, true, ampIndex);
  const ULONG pinPath = Last();

  if (mixer) {
    // The mixer's output, the stereo mix, is the selector's second path.
    SourcePin(kEndpointStereoMix);
    // Both paths enter the converter through the mixer, so the second path's mute and volume nodes
    // control the same widget at the same index as the first path's.
    Mute(1, &muteWidget, true, ampIndex);
    if (converterAmp) Volume(1, &converter, true, ampIndex);
    const ULONG inputs[] = {pinPath, Last()};
    // The mux gets the chain as it stands before its own id is added. On a first endpoint without
    // a gain node, pin 0, mute 1, volume 2, stereo mix pin 3, mute 4 and volume 5 give the inputs
    // {2, 5}; the mux becomes 6 and the stream pin 7.
    Took(CHdaPathMuxNode::Create(adapter_, nodeId_, 2, inputs, pin.nodeId, mixer, count_, ids_));
  } else {
    Took(CMuxNode::Create(adapter_, nodeId_, 1, &pinPath));
  }
  SinkPin(kEndpointStream, 0, nullptr);

  NTSTATUS status = Finish(kStreamEngineCapture, 1, &converter, &pin, sourcePin);
  // ServeJackEvent compares a fired registration with this pin and value before it tells anyone.
  if (device == kDeviceMicIn) adapter_->SetBoardJack(pin.nodeId, sourcePin);
  return status;
}

// ---- the notification thread ----

void ServeControlEvent(CHdaAudioHal* adapter) {
  // Reset first: a response after the walk passed its registration sets the event again.
  KeResetEvent(adapter->ControlEvent());
  for (UnsolicitedRegistration* registration = adapter->Registrations(); registration;
       registration = registration->next) {
    // The kind is tested first so that a fired jack registration keeps its flag for
    // ServeJackEvent. The exchange reads and clears the flag in one step, so a response that
    // arrives during the notification marks the registration again instead of being lost.
    if (registration->kind != kUnsolicitedControl || InterlockedExchange(&registration->fired, 0) != 1)
      continue;
    AdapterNotification notification{kNotifyControlChange, kNotifyControlChangeDetail, registration->value,
                                     0};
    ExNotifyCallback(adapter->CallbackObject(), &notification, nullptr);
  }
}

void ServeJackEvent(CHdaAudioHal* adapter) {
  KeResetEvent(adapter->JackEvent());
  ULONG codecId = 0;
  ULONG subsystemId = 0;
  adapter->GetParameter(0, kParamVendorId, &codecId);
  adapter->SendVerb(kVerbGetSubsystemId, 0, kBoardInfoNode, &subsystemId);
  // Only the headset board tells anyone about a jack: its microphone jack.
  const bool headset = codecId == product_ids::kCodecC && subsystemId == product_ids::kHeadsetBoard;
  for (UnsolicitedRegistration* registration = adapter->Registrations(); registration;
       registration = registration->next) {
    // The exchange uses up the flag even when the checks below drop the event, so an ignored jack
    // is not looked at again until it fires anew.
    if (registration->kind != kUnsolicitedJack || InterlockedExchange(&registration->fired, 0) != 1) continue;
    if (!headset || registration->nodeId != adapter->BoardJackPin() ||
        registration->value != adapter->BoardJackValue()) {
      continue;
    }
    ULONG gpi = 0;
    adapter->SendVerb(kVerbGetGpiData, 0, kBoardInfoNode, &gpi);
    if (gpi & product_ids::kHeadsetGpiMicSuppressed) continue;
    AdapterNotification notification{kNotifyHeadsetJack, kNotifyHeadsetJackDetail, registration->value,
                                     (gpi & product_ids::kHeadsetGpiSecondMicConfig) ? 0u : 1u};
    ExNotifyCallback(adapter->CallbackObject(), &notification, nullptr);
  }
}

}  // namespace

// ---- pins and connections ----

bool StartsEndpoint(ULONG configDefault) {
  // One endpoint per group: only the pin with sequence 0 starts it, and BuildLineOut finds the
  // others by association. Three line-out jacks with sequences 0, 1 and 2 thus make one endpoint.
  if (pin_config::Sequence(configDefault) != 0) return false;
  switch (pin_config::Device(configDefault)) {
    case kDeviceLineOut:
    case kDeviceHeadphoneOut:
    case kDeviceCd:
    case kDeviceSpdifOut:
    case kDeviceLineIn:
    case kDeviceAux:
    case kDeviceMicIn:
    case kDeviceSpdifIn:
      return true;
    default:
      return false;
  }
}

ULONG PinTypeOf(ULONG configDefault) {
  const ULONG device = pin_config::Device(configDefault);
  if (device == kDeviceMicIn && pin_config::GeometricLocation(configDefault) == pin_config::kLocationFront)
    return kEndpointFrontMic;
  return kTypeByDevice[device];
}

JackDescription JackDescriptionOf(ULONG configDefault, ULONG channelMapping) {
  // The pin's connectivity codes are numbered differently from the jack description's port field.
  // Jack stays 0, no connection goes from 1 to 3 (unknown), a fixed device from 2 to 1, and both
  // from 3 to 2.
  static constexpr ULONG kPortConnection[4] = {0, 3, 1, 2};
  const ULONG device = pin_config::Device(configDefault);
  JackDescription jack{};
  jack.channelMapping = channelMapping;
  jack.color = ColorOf(pin_config::Color(configDefault));
  jack.connectionType = pin_config::ConnectionType(configDefault);
  jack.geoLocation = pin_config::GeometricLocation(configDefault);
  if ((device == kDeviceCd || device == kDeviceAux) && jack.geoLocation == 0)
    jack.geoLocation = kCdOrAuxUnknownLocation;
  jack.genLocation = pin_config::GeneralLocation(configDefault);
  jack.portConnection = kPortConnection[pin_config::Connectivity(configDefault)];
  jack.isConnected = pin_config::NoJackDetection(configDefault) ? 0 : 1;
  jack.reserved = 1;
  return jack;
}

UCHAR CurrentConnection(IHdaCodec* adapter, UCHAR nodeId) {
  if (!nodeId) return 0;
  ULONG caps = 0;
  adapter->GetParameter(nodeId, kParamWidgetCaps, &caps);
  if (!(caps & kWidgetCapsConnectionList)) return 0;
  const ULONG length = ConnectionListLength(adapter, nodeId);
  const ULONG count = length & kConnectionListLengthMask;
  if (count == 0) return 0;
  ULONG index = 0;
  // With a single entry there is nothing to select, so index 0 is used without asking. A selector
  // at or past the count, such as 3 in a list of three, gives 0.
  if (count >= 2) adapter->SendVerb(kVerbGetConnectionSelect, 0, nodeId, &index);
  if (index >= count) return 0;
  USHORT entry = 0;
  adapter->GetConnectionListEntry(nodeId, length, index, &entry);
  return static_cast<UCHAR>(entry);
}

bool IsConnectedTo(IHdaCodec* adapter, UCHAR widget, UCHAR nodeId) {
  return ConnectionIndex(adapter, widget, nodeId) >= 0;
}

UCHAR FindInputConverter(IHdaCodec* adapter, UCHAR pin, PUCHAR mixer) {
  *mixer = 0;
  // This pass covers all input converters before the mixer search starts, so a direct connection
  // on a later converter wins over a route through a mixer on an earlier one.
  for (ULONG i = 0; i < adapter->WidgetCount(); ++i) {
    const WidgetEntry* widget = adapter->WidgetAt(i);
    if (WidgetTypeOf(widget->capabilities) == kWidgetInputConverter &&
        IsConnectedTo(adapter, widget->nodeId, pin))
      return widget->nodeId;
  }
  for (ULONG i = 0; i < adapter->WidgetCount(); ++i) {
    const WidgetEntry* widget = adapter->WidgetAt(i);
    if (WidgetTypeOf(widget->capabilities) != kWidgetInputConverter) continue;
    UCHAR entries[kMaxConnections];
    const ULONG count = ConnectionList(adapter, widget->nodeId, entries);
    for (ULONG e = 0; e < count; ++e) {
      if (TypeOfWidget(adapter->FindWidget(entries[e])) == kWidgetMixer &&
          IsConnectedTo(adapter, entries[e], pin)) {
        *mixer = entries[e];
        return widget->nodeId;
      }
    }
  }
  return 0;
}

NTSTATUS BuildEndpoint(IHdaCodec* adapter, ULONG widgetIndex, PULONG nodeId) {
  const WidgetEntry* pin = adapter ? adapter->WidgetAt(widgetIndex) : nullptr;
  if (!pin || !nodeId) return STATUS_INVALID_PARAMETER;
  return EndpointBuilder(adapter, nodeId).Build(*pin);
}

void NotificationThread(PVOID context) {
  auto* adapter = static_cast<CHdaAudioHal*>(context);
  if (!adapter || !adapter->Registrations()) return;
  // In this order: when several are set, the first one is served.
  PVOID events[] = {adapter->StopEvent(), adapter->JackEvent(), adapter->ControlEvent()};
  KWAIT_BLOCK waitBlocks[3];
  for (;;) {
    const NTSTATUS status =
        KeWaitForMultipleObjects(3, events, WaitAny, Executive, KernelMode, FALSE, nullptr, waitBlocks);
    // The wait status is the index in events: 1 for the jack, 2 for a control. Index 0, the stop
    // event, and any other status end the thread.
    if (status == STATUS_WAIT_0 + 1) {
      ServeJackEvent(adapter);
    } else if (status == STATUS_WAIT_0 + 2) {
      ServeControlEvent(adapter);
    } else {
      return;
    }
  }
}

void PowerUpReplay(CHdaAudioHal* adapter) {
  for (ULONG i = 0; i < adapter->WidgetCount(); ++i) {
    const WidgetEntry& pin = *adapter->WidgetAt(i);
    if (WidgetTypeOf(pin.capabilities) != kWidgetPin || pin_config::Sequence(pin.wordB) != 0) continue;
    const ULONG device = pin_config::Device(pin.wordB);
    // Set when a headphone, S/PDIF or input pin has no widget behind it, the kind of pin at which
    // InitCodec's walk stops as well, so no later endpoint was built. A line-out pin never sets
    // it.
    bool replayEnds = false;
    if (device == kDeviceLineOut) {
      const WidgetEntry* group[kMaxJacks];
      const ULONG jackCount = GroupPins(adapter, pin_config::Association(pin.wordB), group);
      for (ULONG j = 0; j < jackCount; ++j) {
        adapter->SendVerb(kVerbSetPinControl, PinEnables(adapter, group[j]->nodeId), group[j]->nodeId,
                          nullptr);
        UnmuteOutputAmp(adapter, group[j]->nodeId);
      }
    } else if (device == kDeviceHeadphoneOut) {
      adapter->SendVerb(kVerbSetPinControl, PinEnables(adapter, pin.nodeId), pin.nodeId, nullptr);
      UnmuteOutputAmp(adapter, pin.nodeId);
      replayEnds = !adapter->FindWidget(FirstConnection(adapter, pin.nodeId));
    } else if (device == kDeviceSpdifOut) {
      const UCHAR converter = FirstConnection(adapter, pin.nodeId);
      replayEnds = !adapter->FindWidget(converter);
      if (!replayEnds) adapter->SendVerb(kVerbSetDigitalControl, kDigitalEnable, converter, nullptr);
    } else if (IsInputDevice(device)) {
      adapter->SendVerb(kVerbSetPinControl, InputPinControl(adapter, pin.nodeId), pin.nodeId, nullptr);
      UCHAR mixer = 0;
      const UCHAR converter = FindInputConverter(adapter, pin.nodeId, &mixer);
      replayEnds = !converter;
      if (converter && device == kDeviceSpdifIn)
        adapter->SendVerb(kVerbSetDigitalControl, kDigitalEnable, converter, nullptr);
    }
    if (replayEnds) break;
  }
  // The function reset cleared every unsolicited enable, the output jacks' too.
  for (UnsolicitedRegistration* registration = adapter->Registrations(); registration;
       registration = registration->next) {
    // The tag goes in the low bits beside the enable in bit 7: tag 3 is sent as 0x83. This loop
    // runs even when the pin replay ended early.
    adapter->SendVerb(kVerbSetUnsolicitedEnable, registration->tag | kUnsolicitedEnable, registration->nodeId,
                      nullptr);
  }
}

// ---- the adapter's part of the bring-up ----

const WidgetEntry* CHdaAudioHal::FindWidget(UCHAR nodeId) const {
  // Ids run without a gap from firstWidget_. With a first id of 2 and 30 widgets, 2 to 31 are
  // valid and 31 is element 29; null for the rest doubles as the callers' test for a real
  // connection.
  if (!widgets_ || nodeId < firstWidget_ || nodeId >= firstWidget_ + widgetCount_) return nullptr;
  return &widgets_[nodeId - firstWidget_];
}

// Pointers returned by FindWidget point into this block, so none may be used after this call.
void CHdaAudioHal::FreeWidgetTable() {
  if (widgets_) ExFreePoolWithTag(widgets_, kRecordTag);
  widgets_ = nullptr;
  widgetCount_ = 0;
}

NTSTATUS CHdaAudioHal::ReadWidgetEntries() {
  if (!widgets_) return STATUS_UNSUCCESSFUL;
  // Converters without format override have the function group's formats.
  ULONG groupPcm = 0;
  ULONG groupFormats = 0;
  GetParameter(functionGroupNode_, kParamPcmSupport, &groupPcm);
  GetParameter(functionGroupNode_, kParamStreamFormats, &groupFormats);
  NTSTATUS status = STATUS_SUCCESS;
  for (ULONG i = 0; i < widgetCount_; ++i) {
    WidgetEntry& entry = widgets_[i];
    entry.nodeId = static_cast<UCHAR>(firstWidget_ + i);
    status = GetParameter(entry.nodeId, kParamWidgetCaps, &entry.capabilities);
    // The type decides what wordA and wordB mean: PCM support and stream formats for a converter,
    // capabilities and configuration default for a pin, and 0 for everything else.
    const ULONG type = WidgetTypeOf(entry.capabilities);
    if (type == kWidgetOutputConverter || type == kWidgetInputConverter) {
      status = SendVerb(kVerbSetConverterStream, 0, entry.nodeId, nullptr);
      entry.wordA = groupPcm;
      entry.wordB = groupFormats;
      if (entry.capabilities & kWidgetCapsFormatOverride) {
        status = GetParameter(entry.nodeId, kParamPcmSupport, &entry.wordA);
        status = GetParameter(entry.nodeId, kParamStreamFormats, &entry.wordB);
      }
    } else if (type == kWidgetPin) {
      status = GetParameter(entry.nodeId, kParamPinCaps, &entry.wordA);
      status = SendVerb(kVerbGetConfigDefault, 0, entry.nodeId, &entry.wordB);
    } else {
      entry.wordA = entry.wordB = 0;
    }
    // Not kept, but a widget whose list cannot be read is as broken as one whose capabilities cannot.
    if (entry.capabilities & kWidgetCapsConnectionList) {
      ULONG length = 0;
      status = GetParameter(entry.nodeId, kParamConnectionListLength, &length);
    }
  }
  return status;
}

NTSTATUS CHdaAudioHal::InitCodec() {
  NTSTATUS status = AcquireBusInterface();
  if (!NT_SUCCESS(status)) return status;
  status = BringUpFunctionGroup(true);
  if (!NT_SUCCESS(status)) return status;

  ULONG nodeCount = 0;
  GetParameter(functionGroupNode_, kParamNodeCount, &nodeCount);
  FreeWidgetTable();
  // The low byte is the number of widgets and bits 16 to 23 the first id: 0x00020024 means 36
  // widgets with ids 2 to 37.
  const auto count = static_cast<UCHAR>(nodeCount & 0xFF);
  if (count == 0) return STATUS_UNSUCCESSFUL;
  widgets_ =
      static_cast<WidgetEntry*>(ExAllocatePoolWithTag(NonPagedPool, count * sizeof(WidgetEntry), kRecordTag));
  if (!widgets_) return STATUS_INSUFFICIENT_RESOURCES;
  // Entries start at zero, so a value that is never read in counts as a missing capability.
  RtlZeroMemory(widgets_, count * sizeof(WidgetEntry));
  widgetCount_ = count;
  firstWidget_ = static_cast<UCHAR>(nodeCount >> 16);

  status = ReadWidgetEntries();
  // One running node id over every endpoint: ids are unique on the adapter.
  ULONG nodeId = 0;
  // The walk stops at the first endpoint that fails. The status in the loop condition also skips
  // it entirely when reading the widgets failed.
  for (ULONG i = 0; NT_SUCCESS(status) && i < widgetCount_; ++i) {
    const WidgetEntry& widget = widgets_[i];
    if (WidgetTypeOf(widget.capabilities) == kWidgetPin && StartsEndpoint(widget.wordB))
      status = BuildEndpoint(this, i, &nodeId);
  }
  const bool walked = NT_SUCCESS(status);

  // Comes after the walk because there is one ring entry per stream engine. It runs even when the
  // walk failed, and its own failure then replaces the walk's status.
  const NTSTATUS ringStatus = asio_->AllocateRings();
  if (!NT_SUCCESS(ringStatus)) {
    status = ringStatus;
  } else if (walked && registrations_) {
    // Started only after a complete walk, when the endpoints have made their registrations; with
    // none the thread would return at once. A failed start becomes the result, while a good one
    // leaves status unchanged.
    const NTSTATUS threadStatus = StartNotificationThread(&NotificationThread);
    if (!NT_SUCCESS(threadStatus)) status = threadStatus;
  }
  asio_->LoadSettings();
  return status;
}
