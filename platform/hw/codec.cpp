/*
 * Models an HD Audio codec as a table of nodes driven by 32-bit commands: gets read the
 * description or the stored state, sets change what later gets return and how samples flow. Render
 * frames are matched to output converters by stream number and format word and go to the sinks of
 * the pins those converters reach, scaled by the amplifiers on the way; capture runs from a pin's
 * source into an input converter's channels. Both rest on FindPath, which walks connections
 * against the render signal or from the recording converter towards its pin. Render routes and
 * their gains are cached behind two flags, cleared when a selection or an amplifier changes. mu_
 * guards node state, caches and the scratch buffer; unsolicited responses are built under it and
 * sent after it is released.
 */
#include "platform/hw/codec.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/hw/audio_io.h"
#include "platform/hw/stream_format.h"

namespace sim::hw {
namespace {

// One slot for each value of an 8-bit node id, so the tables can be indexed by a UCHAR without a
// range check. Slots without a widget keep a null pointer and default state.
constexpr int kNodes = 256;
constexpr UCHAR kUnsolicitedEnable = 0x80;
constexpr ULONG kPresenceDetected = 1u << 31;
constexpr ULONG kAllPowerStates = 0x0F;  // D0 to D3

// Parameter ids (verb 0xF00).
enum : UCHAR {
  kVendorId = 0x00,
  kRevisionId = 0x02,
  kSubordinateNodes = 0x04,
  kGroupType = 0x05,
  kWidgetCaps = 0x09,
  kPcmSupport = 0x0A,
  kStreamFormats = 0x0B,
  kPinCaps = 0x0C,
  kInputAmpCaps = 0x0D,
  kConnectionListLength = 0x0E,
  kPowerStates = 0x0F,
  kOutputAmpCaps = 0x12,
};

// Lets four one-byte verbs build up a 32-bit register: ReplaceByte(0x01020304, 1, 0xAA) gives
// 0x0102AA04. `byte` must be 0 to 3, since a larger one would shift by 32 bits or more.
ULONG ReplaceByte(ULONG value, int byte, UCHAR payload) {
  const int shift = 8 * byte;
  return (value & ~(0xFFu << shift)) | static_cast<ULONG>(payload) << shift;
}

}  // namespace

// The tables filled here point into description_, not into the caller's argument, so description_
// and its widget vectors must stay unchanged for as long as the codec lives.
Codec::Codec(CodecDescription description)
    : description_(std::move(description)),
      widgets_(kNodes, nullptr),
      state_(kNodes),
      groupOf_(kNodes, nullptr),
      groupPower_(kNodes, 0),
      subsystemId_(description_.subsystemId),
      gpiData_(description_.gpiData) {
  for (const FunctionGroupDescription& group : description_.groups) {
    for (const WidgetDescription& widget : group.widgets) {
      widgets_[widget.nid] = &widget;
      if (widget.type == WidgetType::OutputConverter) outputConverters_.push_back(&widget);
      groupOf_[widget.nid] = &group;
      // The configuration default and jack presence are seeded here rather than in ResetWidget,
      // which is why a later function reset leaves them alone.
      state_[widget.nid].configDefault = widget.configDefault;
      state_[widget.nid].present = widget.plugged;
    }
    PowerOn(group);
  }
}

Codec::~Codec() = default;

// Serves both construction and the function reset verb 0x7FF. It takes no lock: in the constructor
// nobody else can hold the object, and for the verb Execute already holds mu_.
void Codec::PowerOn(const FunctionGroupDescription& group) {
  groupPower_[group.nid] = 0;
  for (const WidgetDescription& widget : group.widgets) ResetWidget(widget);
}

// Everything a function reset returns to its power-on value; jack presence, the configuration default and
// what is plugged in stay.
void Codec::ResetWidget(const WidgetDescription& widget) {
  WidgetState& state = state_[widget.nid];
  for (AmpDirection direction : {AmpDirection::Input, AmpDirection::Output}) {
    const bool present =
        widget.Has(direction == AmpDirection::Input ? widget_caps::kInputAmp : widget_caps::kOutputAmp);
    const ULONG caps = direction == AmpDirection::Input ? widget.inputAmpCaps : widget.outputAmpCaps;
    const bool startsUnmuted =
        direction == AmpDirection::Input ? widget.inputAmpStartsUnmuted : widget.outputAmpStartsUnmuted;
    AmpState initial;
    // An amplifier starts at its offset, the 0 dB step, and muted when it can mute and is not
    // described as starting unmuted. A direction without an amplifier gets the default AmpState.
    if (present) initial = {amp_caps::Offset(caps), (caps & amp_caps::kMute) != 0 && !startsUnmuted};
    for (auto& side : state.amp[static_cast<int>(direction)])
      for (AmpState& amp : side) amp = initial;
  }
  state.pinControl = 0;
  state.connectionSelect = 0;
  // The selection just went back to entry 0, so cached render routes may be stale. The amplifiers
  // changed too, but FindRoutes clears the gain flag itself, so this one flag covers both.
  routesValid_ = false;
  state.unsolicited = 0;
  state.power = 0;
  state.converter = {};
}

// Number of input amplifier indices a widget answers to: one for each connection, at least 1 so
// that a pin without connections still has its own input amplifier, and at most what the state
// array holds.
int Codec::AmpInputs(const WidgetDescription& widget) const {
  return std::clamp(static_cast<int>(widget.connections.size()), 1, kMaxAmpIndex);
}

// Takes handlerMu_, which Send holds during a call, so a replacement waits for a running handler;
// once this returns, the previous handler is no longer being called.
void Codec::SetUnsolicitedHandler(UnsolicitedHandler handler) {
  std::lock_guard<std::mutex> lock(handlerMu_);
  handler_ = std::move(handler);
}

// Zero means there is nothing to report. The handler runs with handlerMu_ held but without mu_, so
// it may query the codec or execute commands, but it must not install a handler or cause another
// response on the same thread, as either would lock handlerMu_ twice.
void Codec::Send(ULONG response) {
  if (!response) return;
  std::lock_guard<std::mutex> lock(handlerMu_);
  if (handler_) handler_(response);
}

// Packs the tag into bits 31..26, the sub-tag into 25..21 and the data into 20..0, or returns 0
// when the node cannot or may not report. With 0x85 stored by verb 0x708 (enabled, tag 5), sub-tag
// 0 and data 1, the result is 0x14000001. The caller holds mu_.
ULONG Codec::UnsolicitedResponse(UCHAR nid, UCHAR subTag, ULONG data) const {
  const WidgetDescription* widget = Widget(nid);
  const UCHAR enable = state_[nid].unsolicited;
  if (!widget || !widget->Has(widget_caps::kUnsolicited) || !(enable & kUnsolicitedEnable)) return 0;
  return static_cast<ULONG>(enable & 0x3F) << 26 | static_cast<ULONG>(subTag & 0x1F) << 21 |
         (data & 0x1FFFFF);
}

// Splits the command into node, verb and payload; the cast to UCHAR drops the bits above the node
// id. Verbs starting with 7 or F have 12 bits and an 8-bit payload, the others 4 bits and a 16-bit
// payload. 0x01470640 is node 0x14, verb 0x706, payload 0x40, while 0x00224011 is node 2, verb 2,
// payload 0x4011.
ULONG Codec::Execute(ULONG command) {
  const UCHAR nid = static_cast<UCHAR>(command >> 20);
  const ULONG verb12 = (command >> 8) & 0xFFF;
  const ULONG top = verb12 >> 8;
  std::lock_guard<std::mutex> lock(mu_);
  if (top == 0x7 || top == 0xF) return ExecuteVerb12(nid, verb12, static_cast<UCHAR>(command));
  return ExecuteVerb4(nid, top, static_cast<USHORT>(command));
}

// Looks in the node's own parameter table first, so a description can override any value computed
// below. Unknown nodes and parameters read 0.
ULONG Codec::Parameter(UCHAR nid, UCHAR id) const {
  if (nid == 0) {
    if (auto it = description_.rootParameters.find(id); it != description_.rootParameters.end())
      return it->second;
    switch (id) {
      case kVendorId: return description_.vendorId;
      case kRevisionId: return description_.revisionId;
      // First node id in the upper half, count in the lower. The reader derives the other ids by
      // counting up, so groups, and likewise the widgets of a group, must be listed with
      // consecutive ids, lowest first: widgets 0x02 to 0x25 read as 0x00020024.
      case kSubordinateNodes:
        return description_.groups.empty()
                   ? 0
                   : static_cast<ULONG>(description_.groups.front().nid) << 16 | description_.groups.size();
      default: return 0;
    }
  }
  if (const FunctionGroupDescription* group = description_.FindGroup(nid)) {
    if (auto it = group->parameters.find(id); it != group->parameters.end()) return it->second;
    switch (id) {
      case kSubordinateNodes:
        return group->widgets.empty()
                   ? 0
                   : static_cast<ULONG>(group->widgets.front().nid) << 16 | group->widgets.size();
      case kGroupType: return group->type;
      case kPcmSupport: return group->pcmSupport;
      case kStreamFormats: return group->streamFormats;
      case kInputAmpCaps: return group->inputAmpCaps;
      case kOutputAmpCaps: return group->outputAmpCaps;
      case kPowerStates: return kAllPowerStates;
      default: return 0;
    }
  }
  const WidgetDescription* widget = Widget(nid);
  if (!widget) return 0;
  if (auto it = widget->parameters.find(id); it != widget->parameters.end()) return it->second;
  switch (id) {
    case kWidgetCaps: return widget->capabilities;
    // Without the override capability a widget reports 0 here, and the reader is expected to use
    // the function group's value instead.
    case kPcmSupport: return widget->Has(widget_caps::kFormatOverride) ? widget->pcmSupport : 0;
    case kStreamFormats: return widget->Has(widget_caps::kFormatOverride) ? widget->streamFormats : 0;
    case kPinCaps: return widget->type == WidgetType::Pin ? widget->pinCapabilities : 0;
    case kInputAmpCaps: return widget->Has(widget_caps::kInputAmp) ? widget->inputAmpCaps : 0;
    case kOutputAmpCaps: return widget->Has(widget_caps::kOutputAmp) ? widget->outputAmpCaps : 0;
    case kConnectionListLength:
      return widget->Has(widget_caps::kConnectionList)
                 ? static_cast<ULONG>(widget->connections.size()) | (widget->longFormConnections ? 0x80u : 0u)
                 : 0;
    case kPowerStates: return widget->Has(widget_caps::kPowerControl) ? kAllPowerStates : 0;
    default: return 0;
  }
}

// Entries from `index` on: four 8-bit entries (short form) or two 16-bit entries (long form) per response;
// positions past the end read 0.
ULONG Codec::ConnectionEntries(const WidgetDescription& widget, UCHAR index) const {
  const int perResponse = widget.longFormConnections ? 2 : 4;
  const int bits = widget.longFormConnections ? 16 : 8;
  ULONG response = 0;
  for (int i = 0; i < perResponse; ++i) {
    const size_t at = static_cast<size_t>(index) + static_cast<size_t>(i);
    if (at < widget.connections.size()) response |= static_cast<ULONG>(widget.connections[at]) << (bits * i);
  }
  return response;
}

// Called with mu_ held. The parameter verb comes first because it applies to the root node as
// well; after it the root has nothing to answer. A function group and a widget then interpret the
// same verb numbers separately.
ULONG Codec::ExecuteVerb12(UCHAR nid, ULONG verb, UCHAR payload) {
  if (verb == 0xF00) return Parameter(nid, payload);
  if (nid == 0) return 0;

  if (const FunctionGroupDescription* group = description_.FindGroup(nid)) {
    switch (verb) {
      case 0x705: groupPower_[nid] = payload & 0x0F; return 0;
      // Actual state in bits 7..4 and requested state in 3..0; a group reaches the requested state
      // at once, so both are equal.
      case 0xF05: return static_cast<ULONG>(groupPower_[nid]) << 4 | groupPower_[nid];
      case 0x7FF: PowerOn(*group); return 0;
      case 0xF10: return gpiData_;
      case 0xF20: return subsystemId_;
      case 0x720:
      case 0x721:
      case 0x722:
      case 0x723: subsystemId_ = ReplaceByte(subsystemId_, static_cast<int>(verb - 0x720), payload); return 0;
      default: return 0;
    }
  }

  const WidgetDescription* widget = Widget(nid);
  if (!widget) return 0;
  WidgetState& state = state_[nid];
  const bool isPin = widget->type == WidgetType::Pin;
  const bool isConverter =
      widget->type == WidgetType::OutputConverter || widget->type == WidgetType::InputConverter;
  // A mixer has a connection list but sums all its entries, so it has no selection to read or set.
  const bool selects = widget->Has(widget_caps::kConnectionList) && widget->type != WidgetType::Mixer;
  const bool digital = isConverter && widget->Has(widget_caps::kDigital);
  switch (verb) {
    case 0xF01: return selects ? state.connectionSelect : 0;
    case 0x701:
      // A selection past the end of the list is ignored and the previous one stays, which keeps
      // the stored index usable for PathInputs.
      if (selects && payload < widget->connections.size()) {
        state.connectionSelect = payload;
        routesValid_ = false;
      }
      return 0;
    case 0xF02: return widget->Has(widget_caps::kConnectionList) ? ConnectionEntries(*widget, payload) : 0;
    case 0x705:
      if (widget->Has(widget_caps::kPowerControl)) state.power = payload & 0x0F;
      return 0;
    case 0xF05: {
      // A widget is never more awake than its group: with the group in D3 and the widget set to D0
      // the answer is 0x30, actual 3 over requested 0. A widget without power control follows its
      // group in both fields.
      const UCHAR groupState = groupPower_[groupOf_[nid]->nid];
      const UCHAR set = widget->Has(widget_caps::kPowerControl) ? state.power : groupState;
      return static_cast<ULONG>(std::max(set, groupState)) << 4 | set;
    }
    case 0x706:
      if (isConverter) {
        // Payload 0x51 puts the converter on stream 5 starting at channel 1. Stream 0 means
        // unassigned, and the two stream functions below ignore it.
        state.converter.stream = payload >> 4;
        state.converter.channel = payload & 0x0F;
      }
      return 0;
    case 0xF06:
      return isConverter ? static_cast<ULONG>(state.converter.stream) << 4 | state.converter.channel : 0;
    case 0x707:
      if (isPin) state.pinControl = payload;
      return 0;
    case 0xF07: return isPin ? state.pinControl : 0;
    case 0x708:
      // Bit 6 is dropped, so what is stored and read back is just the enable bit and the 6-bit
      // tag.
      if (widget->Has(widget_caps::kUnsolicited)) state.unsolicited = payload & (kUnsolicitedEnable | 0x3F);
      return 0;
    case 0xF08: return state.unsolicited;
    case 0x709: return 0;
    case 0xF09:
      return isPin && (widget->pinCapabilities & pin_caps::kPresenceDetect) && state.present
                 ? kPresenceDetected
                 : 0;
    case 0x70D:
      // The digital control word is written in halves: this verb replaces the low byte and 0x70E
      // the high one, whose top bit is masked off.
      if (digital)
        state.converter.digital = static_cast<USHORT>((state.converter.digital & 0xFF00) | payload);
      return 0;
    case 0x70E:
      if (digital)
        state.converter.digital =
            static_cast<USHORT>((state.converter.digital & 0x00FF) | (payload & 0x7F) << 8);
      return 0;
    case 0xF0D: return digital ? state.converter.digital : 0;
    case 0xF1C: return isPin ? state.configDefault : 0;
    case 0x71C:
    case 0x71D:
    case 0x71E:
    case 0x71F:
      if (isPin)
        state.configDefault = ReplaceByte(state.configDefault, static_cast<int>(verb - 0x71C), payload);
      return 0;
    default: return 0;
  }
}

// Handles the verbs with a 16-bit payload: converter format and amplifier gain. The caller holds
// mu_.
ULONG Codec::ExecuteVerb4(UCHAR nid, ULONG verb, USHORT payload) {
  const WidgetDescription* widget = Widget(nid);
  if (!widget) return 0;
  WidgetState& state = state_[nid];
  const bool isConverter =
      widget->type == WidgetType::OutputConverter || widget->type == WidgetType::InputConverter;
  switch (verb) {
    case 0x2:
      if (isConverter) state.converter.format = payload;
      return 0;
    case 0xA: return isConverter ? state.converter.format : 0;
    case 0x3: {
      // Bit 15 output, 14 input, 13 left, 12 right, 11..8 index, 7 mute, 6..0 gain.
      const int index = (payload >> 8) & 0xF;
      // One command may address both directions and both sides. 0xB01F sets the output amplifier,
      // left and right, to gain 0x1F; 0x7180 mutes both sides of input index 1 and sets its gain
      // to 0.
      for (AmpDirection direction : {AmpDirection::Input, AmpDirection::Output}) {
        const bool input = direction == AmpDirection::Input;
        if (!(payload & (input ? 0x4000 : 0x8000))) continue;
        if (!widget->Has(input ? widget_caps::kInputAmp : widget_caps::kOutputAmp)) continue;
        const ULONG caps = input ? widget->inputAmpCaps : widget->outputAmpCaps;
        const int at = input ? index : 0;
        // The index matters for input amplifiers only; an output amplifier has a single entry
        // whatever the index bits say. An input index beyond the widget's inputs changes nothing.
        if (at >= (input ? AmpInputs(*widget) : 1)) continue;
        // The gain is held to the number of steps: with 0x1F steps, a payload gain of 0x7F is
        // stored as 0x1F. The mute bit is dropped when the amplifier cannot mute.
        AmpState value{static_cast<UCHAR>(std::min<int>(payload & 0x7F, amp_caps::Steps(caps))),
                       (payload & 0x80) && (caps & amp_caps::kMute)};
        for (AmpSide side : {AmpSide::Left, AmpSide::Right})
          if (payload & (side == AmpSide::Left ? 0x2000 : 0x1000))
            state.amp[static_cast<int>(direction)][static_cast<int>(side)][at] = value;
      }
      // Amplifiers do not affect which route is taken, so only the gains need recomputing and the
      // path search is spared.
      routeGainsValid_ = false;
      return 0;
    }
    case 0xB: {
      // Bit 15 output (else input), 13 left (else right), 3..0 index.
      const bool input = !(payload & 0x8000);
      if (!widget->Has(input ? widget_caps::kInputAmp : widget_caps::kOutputAmp)) return 0;
      const int index = input ? payload & 0xF : 0;
      if (index >= (input ? AmpInputs(*widget) : 1)) return 0;
      // These literal indices rely on Input and Left being 0 in their enums, because the set verb
      // and PathGain index the same array by the enum values.
      const AmpState& amp = state.amp[input ? 0 : 1][(payload & 0x2000) ? 0 : 1][index];
      return amp.gain | (amp.mute ? 0x80u : 0u);
    }
    default: return 0;
  }
}

// The connections a signal really comes through: all of them for a mixer, otherwise the selected
// one, or none when the selection is past the list, as with an empty list. The span points into
// the widget's connection vector.
std::span<const USHORT> Codec::PathInputs(const WidgetDescription& widget) const {
  const std::span<const USHORT> listed(widget.connections);
  if (widget.type == WidgetType::Mixer) return listed;
  const UCHAR selected = state_[widget.nid].connectionSelect;
  if (selected < listed.size()) return listed.subspan(selected, 1);
  return {};
}

// Depth-first search from `nid` to the first input-capable pin (inputPin) or output converter;
// returns its id, or 0. On success `path` gains a hop for each node, start first, holding the
// connection index taken, and the target with -1. On failure it is back at its entry length. When
// a mixer joins several branches, the earliest listed one that leads to a target wins. The depth
// limit also ends searches in connection loops.
UCHAR Codec::FindPath(UCHAR nid, bool inputPin, int depth, std::vector<PathHop>* path) const {
  const WidgetDescription* widget = Widget(nid);
  if (!widget || depth > 8) return 0;
  const size_t mark = path->size();
  const std::vector<USHORT>& listed = widget->connections;
  for (USHORT entry : PathInputs(*widget)) {
    const WidgetDescription* input = Widget(static_cast<UCHAR>(entry));
    if (!input) continue;
    // The hop needs the position in the full list, since input amplifiers are numbered that way;
    // the span from PathInputs may hold just the selected entry.
    const int index = static_cast<int>(std::find(listed.begin(), listed.end(), entry) - listed.begin());
    // Drops the hops of a branch that led nowhere before the next one is tried.
    path->resize(mark);
    path->push_back({nid, index});
    const bool found = inputPin ? input->type == WidgetType::Pin && (input->pinCapabilities & pin_caps::kInput)
                                : input->type == WidgetType::OutputConverter;
    if (found) {
      path->push_back({input->nid, -1});
      return input->nid;
    }
    // Only mixers and selectors pass a signal on; a wrong kind of pin or converter ends its
    // branch.
    if (input->type == WidgetType::Mixer || input->type == WidgetType::Selector)
      if (UCHAR reached = FindPath(input->nid, inputPin, depth + 1, path)) return reached;
  }
  path->resize(mark);
  return 0;
}

UCHAR Codec::FindConverter(UCHAR nid, int depth) const {
  std::vector<PathHop> path;
  return FindPath(nid, false, depth, &path);
}

UCHAR Codec::FindPin(UCHAR nid, int depth) const {
  std::vector<PathHop> path;
  return FindPath(nid, true, depth, &path);
}

// Multiplies the amplifiers met along a FindPath result into one linear factor for left and one
// for right. Pins and converters are endpoints, so just the amplifier on the signal's side counts;
// mixers and selectors contribute both input and output.
std::array<double, 2> Codec::PathGain(const std::vector<PathHop>& path, bool render) const {
  std::array<double, 2> gain = {1.0, 1.0};
  auto apply = [&](const WidgetDescription& widget, AmpDirection direction, int index) {
    const bool input = direction == AmpDirection::Input;
    if (!widget.Has(input ? widget_caps::kInputAmp : widget_caps::kOutputAmp)) return;
    // The target hop carries index -1, which skips an input amplifier unless the caller passes 0
    // explicitly, as it does for a capture pin.
    if (index < 0 || index >= (input ? AmpInputs(widget) : 1)) return;
    const ULONG caps = input ? widget.inputAmpCaps : widget.outputAmpCaps;
    // The caps field counts quarter decibels less one: 5 means 1.5 dB a step. A gain ten steps
    // below the offset is then -15 dB, a factor of about 0.178.
    const double stepDb = 0.25 * (((caps >> 16) & 0x7F) + 1);
    for (int side = 0; side < 2; ++side) {
      const AmpState& amp = state_[widget.nid].amp[static_cast<int>(direction)][side][index];
      if (amp.mute) {
        gain[side] = 0.0;
      } else if (amp.gain != amp_caps::Offset(caps)) {
        gain[side] *= std::pow(10.0, (amp.gain - amp_caps::Offset(caps)) * stepDb / 20.0);
      }
    }
  };
  for (const PathHop& hop : path) {
    const WidgetDescription& widget = *Widget(hop.nid);
    const bool between = widget.type == WidgetType::Mixer || widget.type == WidgetType::Selector;
    // A selector has one input amplifier whatever connection it selects.
    const int input = widget.type == WidgetType::Selector ? 0 : hop.input;
    if (render) {
      apply(widget, AmpDirection::Output, 0);
      if (between) apply(widget, AmpDirection::Input, input);
    } else {
      if (widget.type == WidgetType::Pin) apply(widget, AmpDirection::Input, 0);
      else apply(widget, AmpDirection::Input, input);
      if (between) apply(widget, AmpDirection::Output, 0);
    }
  }
  return gain;
}

namespace {

// The converters carry only the format's valid bits of each container, at any gain.
bool CutsValidBits(const PcmFormat& format) {
  return format.validBits > 0 && format.validBits < format.containerBits;
}

bool PassesUnchanged(const PcmFormat& format, const std::array<double, 2>& gain) {
  return gain[0] == 1.0 && gain[1] == 1.0 && !CutsValidBits(format);
}

// Scales interleaved samples in place, even channels by the left gain and odd ones by the right, keeping
// the valid bits; a gain of exactly 1 in a format of whole containers leaves its samples as they are.
void ScaleSamples(BYTE* data, size_t frames, const PcmFormat& format, const std::array<double, 2>& gain) {
  if (PassesUnchanged(format, gain)) return;
  const size_t sampleBytes = format.containerBits / 8;
  for (size_t f = 0; f < frames; ++f)
    for (USHORT c = 0; c < format.channels; ++c) {
      // Sides are counted from the converter's own first channel, so a converter that starts at
      // stream channel 3 still applies its left gain to that channel.
      const double g = gain[c & 1];
      BYTE* sample = data + (f * format.channels + c) * sampleBytes;
      if (g == 1.0) {
        // The sample is rewritten even at unity gain, so that the format's valid bits are applied
        // to it; the other side may be the one that is scaled.
        WriteSample(sample, format.containerBits, format.validBits, ReadSample(sample, format.containerBits));
        continue;
      }
      // Rounded and then clamped, because a gain above 1 can exceed the range of LONG and
      // converting such a double would be undefined.
      const double scaled = std::round(static_cast<double>(ReadSample(sample, format.containerBits)) * g);
      WriteSample(sample, format.containerBits, format.validBits,
                  static_cast<LONG>(std::clamp(scaled, -2147483648.0, 2147483647.0)));
    }
}

}  // namespace

// Searches from each pin back to its converter and files the result under the converter's id. A
// pin lands under at most one converter, while one converter may feed several pins. New routes
// have no computed gain yet, hence the cleared gain flag.
void Codec::FindRoutes() {
  routes_.assign(widgets_.size(), {});
  std::vector<PathHop> path;
  for (const FunctionGroupDescription& group : description_.groups)
    for (const WidgetDescription& converter : group.widgets) {
      if (converter.type != WidgetType::OutputConverter) continue;
      for (const WidgetDescription& pin : group.widgets) {
        path.clear();
        if (pin.type == WidgetType::Pin && FindPath(pin.nid, false, 0, &path) == converter.nid)
          routes_[converter.nid].push_back({pin.nid, path});
      }
    }
  routesValid_ = true;
  routeGainsValid_ = false;
}

void Codec::FindRouteGains() {
  for (std::vector<Route>& routes : routes_)
    for (Route& route : routes) route.gain = PathGain(route.path, true);
  routeGainsValid_ = true;
}

// Called with interleaved frames of one stream. Sinks are written with mu_ held, so a sink must
// not call back into a codec method that takes it.
void Codec::ReceiveRender(UCHAR streamId, USHORT formatWord, const BYTE* frames, size_t frameCount) {
  const auto format = DecodeStreamFormat(formatWord);
  if (!format || streamId == 0) return;
  const size_t sampleBytes = format->containerBits / 8;
  std::lock_guard<std::mutex> lock(mu_);
  // The order matters: finding routes clears the gain flag, so the gains have to be brought up to
  // date second.
  if (!routesValid_) FindRoutes();
  if (!routeGainsValid_) FindRouteGains();
  for (const WidgetDescription* converter : outputConverters_) {
    const ConverterState& state = state_[converter->nid].converter;
    // The format word must equal the converter's setting exactly; a converter set up differently
    // plays nothing. The channel test also keeps the subtraction below positive.
    if (state.stream != streamId || state.format != formatWord || state.channel >= format->channels) continue;
    PcmFormat share = *format;
    // A two-channel converter at channel 4 of a six-channel stream takes channels 4 and 5; at
    // channel 5 just one is left. The pointer below is moved to that first channel, and the
    // stream's full block size remains the stride.
    share.channels = static_cast<USHORT>(std::min<int>(converter->ChannelCount(), format->channels - state.channel));
    const BYTE* channels = frames + state.channel * sampleBytes;
    for (const Route& route : routes_[converter->nid]) {
      AudioSink* sink = state_[route.pin].sink.get();
      if (!sink) continue;
      // Each jack gets the converter's share through the amplifiers on its own path.
      const std::array<double, 2>& gain = route.gain;
      if (PassesUnchanged(share, gain)) {
        // Every channel at unity: the link data where it stands.
        sink->WriteStreamChannels(share, channels, frameCount, format->BlockAlign(), state.channel);
        continue;
      }
      // Scaling works in place, so the share is first packed into a buffer of its own: the link
      // data must stay intact for other jacks and converters.
      scratch_.resize(frameCount * share.BlockAlign());
      CopyFrames(channels, format->BlockAlign(), scratch_.data(), share.BlockAlign(), share.BlockAlign(), frameCount);
      ScaleSamples(scratch_.data(), frameCount, share, gain);
      sink->WriteStreamChannels(share, scratch_.data(), frameCount, share.BlockAlign(), state.channel);
    }
  }
}

// Fills the channels of each matching input converter and leaves the rest of `frames` as the
// caller passed it. If two converters claim the same channel, the later one in the description
// overwrites the earlier. Paths and gains are worked out anew on each call, so the route flags
// play no part here. Sources are read with mu_ held.
void Codec::ProduceCapture(UCHAR streamId, USHORT formatWord, BYTE* frames, size_t frameCount) {
  const auto format = DecodeStreamFormat(formatWord);
  if (!format || streamId == 0) return;
  const size_t sampleBytes = format->containerBits / 8;
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<PathHop> path;
  for (const FunctionGroupDescription& group : description_.groups) {
    for (const WidgetDescription& converter : group.widgets) {
      const ConverterState& state = state_[converter.nid].converter;
      if (converter.type != WidgetType::InputConverter || state.stream != streamId ||
          state.format != formatWord || state.channel >= format->channels)
        continue;
      path.clear();
      const UCHAR pin = FindPath(converter.nid, true, 0, &path);
      // A converter without a reachable input pin, or whose pin has no source, writes nothing.
      if (!pin || !state_[pin].source) continue;
      PcmFormat share = *format;
      share.channels =
          static_cast<USHORT>(std::min<int>(converter.ChannelCount(), format->channels - state.channel));
      scratch_.resize(frameCount * share.BlockAlign());
      state_[pin].source->Read(share, scratch_.data(), frameCount);
      ScaleSamples(scratch_.data(), frameCount, share, PathGain(path, false));
      CopyFrames(scratch_.data(), share.BlockAlign(), frames + state.channel * sampleBytes, format->BlockAlign(),
                 share.BlockAlign(), frameCount);
    }
  }
}

// Stores the presence and reports only a change, with data 1 for plugged and 0 for unplugged. The
// response is built under mu_ but sent after the block ends, so the handler can read the new state
// without a deadlock.
void Codec::SetJackPresence(UCHAR pin, bool present) {
  ULONG response = 0;
  {
    std::lock_guard<std::mutex> lock(mu_);
    const WidgetDescription* widget = Widget(pin);
    if (!widget || widget->type != WidgetType::Pin) return;
    const bool changed = state_[pin].present != present;
    state_[pin].present = present;
    if (changed && (widget->pinCapabilities & pin_caps::kPresenceDetect))
      response = UnsolicitedResponse(pin, 0, present ? 1 : 0);
  }
  Send(response);
}

bool Codec::JackPresence(UCHAR pin) const {
  std::lock_guard<std::mutex> lock(mu_);
  return state_[pin].present;
}

// Waits for a render call in progress, since that holds mu_; after the return no further frames go
// to the previous sink through this pin.
void Codec::SetSink(UCHAR pin, std::shared_ptr<AudioSink> sink) {
  std::lock_guard<std::mutex> lock(mu_);
  state_[pin].sink = std::move(sink);
}

void Codec::SetSource(UCHAR pin, std::shared_ptr<AudioSource> source) {
  std::lock_guard<std::mutex> lock(mu_);
  state_[pin].source = std::move(source);
}

void Codec::RaiseUnsolicited(UCHAR nid, UCHAR subTag, ULONG data) {
  ULONG response;
  {
    std::lock_guard<std::mutex> lock(mu_);
    response = UnsolicitedResponse(nid, subTag, data);
  }
  Send(response);
}

void Codec::SetGpiData(ULONG data) {
  std::lock_guard<std::mutex> lock(mu_);
  gpiData_ = data;
}

AmpState Codec::Amp(UCHAR nid, AmpDirection direction, AmpSide side, int index) const {
  std::lock_guard<std::mutex> lock(mu_);
  // The index is an int and needs a check, unlike the node id, whose type already fits the table.
  if (index < 0 || index >= kMaxAmpIndex) return {};
  return state_[nid].amp[static_cast<int>(direction)][static_cast<int>(side)][index];
}

UCHAR Codec::PinControl(UCHAR nid) const {
  std::lock_guard<std::mutex> lock(mu_);
  return state_[nid].pinControl;
}

ConverterState Codec::Converter(UCHAR nid) const {
  std::lock_guard<std::mutex> lock(mu_);
  return state_[nid].converter;
}

UnsolicitedState Codec::Unsolicited(UCHAR nid) const {
  std::lock_guard<std::mutex> lock(mu_);
  const UCHAR value = state_[nid].unsolicited;
  return {(value & kUnsolicitedEnable) != 0, static_cast<UCHAR>(value & 0x3F)};
}

UCHAR Codec::ConnectionSelect(UCHAR nid) const {
  std::lock_guard<std::mutex> lock(mu_);
  return state_[nid].connectionSelect;
}

UCHAR Codec::PowerState(UCHAR nid) const {
  std::lock_guard<std::mutex> lock(mu_);
  return IsGroup(nid) ? groupPower_[nid] : state_[nid].power;
}

ULONG Codec::ConfigDefault(UCHAR nid) const {
  std::lock_guard<std::mutex> lock(mu_);
  return state_[nid].configDefault;
}

ULONG Codec::SubsystemId() const {
  std::lock_guard<std::mutex> lock(mu_);
  return subsystemId_;
}

ULONG Codec::GpiData() const {
  std::lock_guard<std::mutex> lock(mu_);
  return gpiData_;
}

// Follows the current selections, so the answer changes with verb 0x701; 0 means no converter is
// reached.
UCHAR Codec::ConverterFeeding(UCHAR pin) const {
  std::lock_guard<std::mutex> lock(mu_);
  return FindConverter(pin, 0);
}

UCHAR Codec::PinRecordedBy(UCHAR converter) const {
  std::lock_guard<std::mutex> lock(mu_);
  return FindPin(converter, 0);
}

}  // namespace sim::hw
