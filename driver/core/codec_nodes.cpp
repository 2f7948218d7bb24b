/*
 * Implements the node objects that put an endpoint's pins, mutes, levels, sums and selectors on
 * top of codec widgets. Each Create makes a node, initializes it and hands the result to
 * AddToAdapter, which registers it or lets it go. Switch and level nodes turn channel requests
 * into amplifier or pin verbs, cache the value and, for most, store it in the settings, from which
 * it is applied again at creation. PowerUp writes cached values back after a reset. A path
 * selector marks members of unselected paths inactive: their changes are then kept in software
 * until the path is selected.
 */
#include "driver/core/codec_nodes.h"

#include <algorithm>
#include <initializer_list>

#include "driver/core/settings_store.h"
#include "platform/kernel/pool.h"
#include "platform/kernel/rtl_string.h"

namespace {

// Each block must be freed with the tag it was allocated with, so a tag here is shared by the
// allocation and the matching ExFreePoolWithTag.
constexpr ULONG kNodeTag = sim::PoolTagFromString("HalH");
constexpr ULONG kInputsTag = sim::PoolTagFromString("Topo");
constexpr ULONG kPinTag = sim::PoolTagFromString("TerT");
constexpr ULONG kSoftMuteTag = sim::PoolTagFromString("DSPs");
constexpr ULONG kPathListTag = sim::PoolTagFromString("HalH");
constexpr ULONG kMaxPinTypes = 5;
// An amplifier index has four bits in the verb payloads, so a connection list is covered up to
// index 15.
constexpr ULONG kMaxAmpIndices = 16;

// Widget capabilities and amplifier fields.
constexpr ULONG kCapsInputAmp = 1u << 1;
constexpr ULONG kCapsOutputAmp = 1u << 2;
constexpr ULONG kCapsAmpOverride = 1u << 3;
constexpr ULONG kCapsConnectionList = 1u << 8;
constexpr ULONG kAmpCapsMute = 1u << 31;
// Bits 8 to 14 hold the number of gain steps: 0x00025757 gives 0x57, that is 87, and gains then
// run from 0 to 87. Zero means a fixed gain, which the volume and gain pad nodes refuse.
constexpr ULONG AmpSteps(ULONG ampCaps) { return (ampCaps >> 8) & 0x7F; }

// Amplifier verb payloads.
constexpr ULONG kAmpGetOutput = 0x8000;
constexpr ULONG kAmpGetLeft = 0x2000;
constexpr ULONG kAmpSetOutput = 0x8000;
constexpr ULONG kAmpSetInput = 0x4000;
// A set payload may carry both side bits and so write left and right with one verb. A get payload
// names one side: with the left bit clear it reads the right.
constexpr ULONG kAmpSetLeft = 0x2000;
constexpr ULONG kAmpSetRight = 0x1000;
constexpr ULONG kAmpMute = 0x80;
constexpr ULONG kAmpGainMask = 0x7F;

// A pin widget is muted by clearing one of these enable bits in its pin control, not by the mute
// bit of its amplifier.
constexpr ULONG kPinOutEnable = 0x40;
constexpr ULONG kPinInEnable = 0x20;

constexpr const WCHAR* kUnitName = u"Unit";
constexpr const WCHAR* kGainPadName = u"GainPadControlVolume";

// "Unit" + the node id in two digits + "_"; the channel index follows it in the value name.
void UnitPrefix(ULONG nodeId, WCHAR (&prefix)[16]) {
  RtlStringCchPrintfW(prefix, 16, u"%s%02d_", kUnitName, nodeId);
}

// The value name is built from the node id and the channel, so stored settings follow the id. If
// endpoints are built in another order or with more nodes, a node reads the value that was stored
// for whichever node had its id before.
NTSTATUS UnitValue(IHdaCodec* adapter, ULONG operation, ULONG nodeId, ULONG channel, PVOID value,
                   ULONG size) {
  WCHAR prefix[16];
  UnitPrefix(nodeId, prefix);
  return SettingsReadWriteIndexed(adapter->GetDeviceObject(), operation, value, size, prefix,
                                  static_cast<LONG>(channel));
}

// The creation reference of a new node (null when the pool failed).
template <class Node>
Node* Referenced(Node* node) {
  // The reference is taken before initialization runs, so the release in AddToAdapter is the one
  // that balances it whether initialization worked or not.
  if (node) node->NonDelegatingAddRef();
  return node;
}

}  // namespace

// ---- CCodecNode ----

NTSTATUS CCodecNode::CreateSum(IHdaCodec* adapter, ULONG nodeId, ULONG inputCount, const ULONG* inputIds) {
  // A sum has no control of its own, so the base class serves as it is. SetInputs refuses a null
  // list or a count of 0 unless both are given; with both, the sum is made without inputs.
  auto* node = new (NonPagedPool, kNodeTag) CCodecNode(nodeId, kNodeSum);
  if (!node) return STATUS_INSUFFICIENT_RESOURCES;
  node->NonDelegatingAddRef();
  return AddToAdapter(adapter, node, node->SetInputs(inputCount, inputIds));
}

// Common end of every Create. The caller's initialization has already run, as its result is the
// `status` argument; a failed node is not offered to the adapter. The creation reference is
// dropped on both paths, so a node that failed is destroyed here, and one that was added lives on
// the references others hold. Callers must not touch the node afterwards.
NTSTATUS CCodecNode::AddToAdapter(IHdaCodec* adapter, CCodecNode* node, NTSTATUS status) {
  if (NT_SUCCESS(status)) status = adapter ? adapter->AddNode(node) : STATUS_INVALID_PARAMETER;
  node->NonDelegatingRelease();
  return status;
}

CCodecNode::~CCodecNode() {
  if (inputIds_) ExFreePoolWithTag(inputIds_, kInputsTag);
}

NTSTATUS CCodecNode::NonDelegatingQueryInterface(REFIID iid, PVOID* object) {
  if (!object) return STATUS_INVALID_PARAMETER;
  // IUnknown is answered with the ICodecNode pointer, so a node has a single identity whichever
  // interface the caller started from. Derived classes test their own interface first and pass
  // everything else, a null `object` included, down to this method, which rejects it.
  if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, IID_ICodecNode)) {
    return PcAnswerInterface(static_cast<ICodecNode*>(this), object);
  }
  *object = nullptr;
  return STATUS_INVALID_PARAMETER;
}

// `count` is the room in `ids` on entry and the number copied on return: with three inputs and
// room for two, two are copied and the call still succeeds. The full number comes from
// GetInputCount.
NTSTATUS CCodecNode::GetInputs(PULONG count, PULONG ids) {
  if (!count || !ids) return STATUS_INVALID_PARAMETER;
  *count = std::min(*count, inputCount_);
  RtlCopyMemory(ids, inputIds_, *count * sizeof(ULONG));
  return STATUS_SUCCESS;
}

NTSTATUS CCodecNode::PowerUp(ULONG) { return STATUS_SUCCESS; }

NTSTATUS CCodecNode::SetInputs(ULONG count, const ULONG* ids) {
  if (!ids && count == 0) {
    if (inputIds_) ExFreePoolWithTag(inputIds_, kInputsTag);
    inputIds_ = nullptr;
    inputCount_ = 0;
    return STATUS_SUCCESS;
  }
  if (!ids || count == 0) return STATUS_INVALID_PARAMETER;
  // The new list is complete before the old one is freed, so a failed allocation leaves the node
  // with its previous inputs, and `ids` may even point into the old list. The list is in paged
  // pool and must not be read at DISPATCH_LEVEL or above.
  auto* copy = static_cast<PULONG>(ExAllocatePoolWithTag(PagedPool, count * sizeof(ULONG), kInputsTag));
  if (!copy) return STATUS_INSUFFICIENT_RESOURCES;
  RtlCopyMemory(copy, ids, count * sizeof(ULONG));
  if (inputIds_) ExFreePoolWithTag(inputIds_, kInputsTag);
  inputIds_ = copy;
  inputCount_ = count;
  return STATUS_SUCCESS;
}

// ---- CPinNode ----

NTSTATUS CPinNode::Create(IHdaCodec* adapter, ULONG nodeId, ULONG kind, ULONG inputId, ULONG typeCount,
                          const ULONG* types, ULONG jackCount, const JackDescription* jacks) {
  // Other kinds are refused because Init and the path selector tell pins apart by exactly these
  // two values.
  if (kind != kNodeSourcePin && kind != kNodeSinkPin) return STATUS_INVALID_PARAMETER;
  auto* node = new (NonPagedPool, kNodeTag) CPinNode(nodeId, kind);
  if (!node) return STATUS_INSUFFICIENT_RESOURCES;
  node->NonDelegatingAddRef();
  return AddToAdapter(adapter, node, node->Init(inputId, typeCount, types, jackCount, jacks));
}

CPinNode::~CPinNode() {
  if (types_) ExFreePoolWithTag(types_, kPinTag);
  if (jacks_) ExFreePoolWithTag(jacks_, kPinTag);
}

NTSTATUS CPinNode::NonDelegatingQueryInterface(REFIID iid, PVOID* object) {
  if (object && IsEqualGUID(iid, IID_IEndpointPinType)) {
    return PcAnswerInterface(static_cast<IEndpointPinType*>(this), object);
  }
  return CCodecNode::NonDelegatingQueryInterface(iid, object);
}

// Meant to run once, on a fresh node. When it stops halfway, whatever was allocated stays in the
// members and the destructor frees it as AddToAdapter drops the node.
NTSTATUS CPinNode::Init(ULONG inputId, ULONG typeCount, const ULONG* types, ULONG jackCount,
                        const JackDescription* jacks) {
  if (typeCount < 1 || typeCount > kMaxPinTypes || !types) return STATUS_INVALID_PARAMETER;
  if (jackCount && !jacks) return STATUS_INVALID_PARAMETER;
  // Only a sink pin has a node in front of it. A source pin begins its chain, so `inputId` is
  // ignored for it.
  if (GetKind() == kNodeSinkPin) {
    const NTSTATUS status = SetInputs(1, &inputId);
    if (!NT_SUCCESS(status)) return status;
  }
  types_ = static_cast<PULONG>(ExAllocatePoolWithTag(PagedPool, typeCount * sizeof(ULONG), kPinTag));
  if (!types_) return STATUS_INSUFFICIENT_RESOURCES;
  RtlCopyMemory(types_, types, typeCount * sizeof(ULONG));
  typeCount_ = typeCount;
  currentType_ = types[0];
  if (jackCount) {
    jacks_ = static_cast<JackDescription*>(
        ExAllocatePoolWithTag(PagedPool, jackCount * sizeof(JackDescription), kPinTag));
    if (!jacks_) return STATUS_INSUFFICIENT_RESOURCES;
    RtlCopyMemory(jacks_, jacks, jackCount * sizeof(JackDescription));
    // The count is set only after the copy, so a count other than 0 means that jacks_ can be read;
    // GetJackDescriptions relies on this.
    jackCount_ = jackCount;
  }
  return STATUS_SUCCESS;
}

NTSTATUS CPinNode::GetTypes(PULONG types) {
  if (!types) return STATUS_INVALID_PARAMETER;
  RtlCopyMemory(types, types_, typeCount_ * sizeof(ULONG));
  return STATUS_SUCCESS;
}

// The current type changes only to one of the types given to Init; any other value is rejected and
// the current one stays.
NTSTATUS CPinNode::SetType(ULONG type) {
  for (ULONG i = 0; i < typeCount_; ++i) {
    if (types_[i] == type) {
      currentType_ = type;
      return STATUS_SUCCESS;
    }
  }
  return STATUS_INVALID_PARAMETER;
}

NTSTATUS CPinNode::GetJackDescriptions(ULONG size, JackDescription* jacks) {
  if (size == 0 || !jacks || jackCount_ == 0) return STATUS_INVALID_PARAMETER;
  // `size` is in bytes and need not be a whole number of records: with two jacks (64 bytes) and a
  // size of 40, the caller gets the first record and 8 bytes of the second.
  RtlCopyMemory(jacks, jacks_, std::min<SIZE_T>(size, jackCount_ * sizeof(JackDescription)));
  return STATUS_SUCCESS;
}

// ---- HdaAmpBinding and CPathMember ----

NTSTATUS HdaAmpBinding::Bind(IHdaCodec* owner, ULONG count, const UCHAR* ids, bool inputSide,
                             UCHAR index) {
  // The widgets are copied into a fixed array, hence the upper limit. At least one is needed
  // because the capabilities of the first widget are read below and stand for all of them.
  if (count < 1 || count > kMaxWidgets || !ids) return STATUS_INVALID_PARAMETER;
  if (!owner) return STATUS_INVALID_DEVICE_REQUEST;
  adapter = owner;
  widgetCount = count;
  std::copy(ids, ids + count, widgets);
  input = inputSide;
  ampIndex = index;
  return adapter->GetParameter(widgets[0], kParamWidgetCaps, &widgetCaps);
}

// Gives the range of amplifier indices that a read or write has to cover. A fixed index gives just
// itself. kAllInputs on the input side of a widget with a connection list gives one index for each
// connection, so a list of 4 entries means indices 0 to 3; on an output amplifier or without a
// list it means index 0 alone. The count is at least 1 on success, which GetSwitch needs for its
// all-muted test.
NTSTATUS HdaAmpBinding::Indices(UCHAR widget, PULONG first, PULONG count) const {
  *first = ampIndex == kAllInputs ? 0 : ampIndex;
  *count = 1;
  if (ampIndex != kAllInputs || !input || !(widgetCaps & kCapsConnectionList)) return STATUS_SUCCESS;
  ULONG listLength = 0;
  const NTSTATUS status = adapter->GetParameter(widget, kParamConnectionListLength, &listLength);
  if (!NT_SUCCESS(status)) return status;
  *count = std::clamp<ULONG>(listLength & 0x7F, 1, kMaxAmpIndices);
  return STATUS_SUCCESS;
}

// Builds a get payload for one side and one index: the left side of input 3 is 0x2003, the right
// side of an output amplifier is 0x8000. The answer holds the mute bit and the gain together.
NTSTATUS HdaAmpBinding::ReadAmp(UCHAR widget, bool left, ULONG index, PULONG gainMute) const {
  const ULONG payload = (input ? 0 : kAmpGetOutput) | (left ? kAmpGetLeft : 0) | (index & 0xF);
  return adapter->SendVerb(kVerbGetAmpGainMute, payload, widget, gainMute);
}

// Builds a set payload, with the index in bits 8 to 11 here and not in the lowest bits as for a
// read. Muting the left side of input 2 at gain 0x1F sends 0x4000 + 0x2000 + 0x200 + 0x80 + 0x1F =
// 0x629F. Mute and gain are always written together, so callers read first and keep the half they
// do not change.
NTSTATUS HdaAmpBinding::WriteAmp(UCHAR widget, bool left, ULONG index, ULONG gainMute) const {
  const ULONG payload = (input ? kAmpSetInput : kAmpSetOutput) | (left ? kAmpSetLeft : kAmpSetRight) |
                        (index & 0xF) << 8 | (gainMute & (kAmpMute | kAmpGainMask));
  return adapter->SendVerb(kVerbSetAmpGainMute, payload, widget, nullptr);
}

// Closing a path only sets the flag and sends nothing to the codec. Opening it replays the cached
// state, since changes made while it was closed never reached the hardware. Opening an open path
// does nothing, so the selector may call this as often as it likes.
void CPathMember::SetPathActive(bool active) {
  if (!active) {
    inactive_ = true;
    return;
  }
  if (!inactive_) return;
  // The flag must be cleared before the replay: the setters skip the hardware while it is set.
  inactive_ = false;
  ReplayCachedState();
}

// ---- CSwitchNode ----

NTSTATUS CSwitchNode::NonDelegatingQueryInterface(REFIID iid, PVOID* object) {
  if (object && IsEqualGUID(iid, IID_INodeSwitch))
    return PcAnswerInterface(static_cast<INodeSwitch*>(this), object);
  return CCodecNode::NonDelegatingQueryInterface(iid, object);
}

NTSTATUS CSwitchNode::GetChannelCount(PULONG count) {
  if (!count) return STATUS_INVALID_PARAMETER;
  *count = channelCount_;
  return STATUS_SUCCESS;
}

NTSTATUS CSwitchNode::Init(ULONG inputId, ULONG channelCount) {
  const NTSTATUS status = SetInputs(1, &inputId);
  if (NT_SUCCESS(status)) channelCount_ = channelCount;
  return status;
}

// ---- CHdaMuteNode ----

NTSTATUS CHdaMuteNode::Create(IHdaCodec* adapter, ULONG nodeId, ULONG inputId, ULONG widgetCount,
                              const UCHAR* widgets, bool input, UCHAR ampIndex) {
  auto* node = Referenced(new (NonPagedPool, kNodeTag) CHdaMuteNode(nodeId));
  if (!node) return STATUS_INSUFFICIENT_RESOURCES;
  return AddToAdapter(adapter, node,
                      node->Initialize(adapter, inputId, widgetCount, widgets, input, ampIndex));
}

// The order matters: Bind supplies the widget capabilities and the channel count, and Init makes
// the channels valid for GetSwitch and SetSwitch, which the last loop calls.
NTSTATUS CHdaMuteNode::Initialize(IHdaCodec* adapter, ULONG inputId, ULONG widgetCount,
                                  const UCHAR* widgets, bool input, UCHAR ampIndex) {
  NTSTATUS status = amp_.Bind(adapter, widgetCount, widgets, input, ampIndex);
  if (!NT_SUCCESS(status)) return status;
  status = Init(inputId, amp_.ChannelCount());
  if (!NT_SUCCESS(status)) return status;
  ULONG ampCaps = 0;
  adapter->GetParameter(widgets[0], input ? kParamInputAmpCaps : kParamOutputAmpCaps, &ampCaps);
  // Without the mute capability the creation fails, so the chain gets no mute node that could not
  // work.
  if (!(ampCaps & kAmpCapsMute)) return STATUS_INVALID_DEVICE_REQUEST;

  // Every input of a mixer starts unmuted, in the hardware only: the stored state is applied next.
  if ((amp_.widgetCaps & kCapsInputAmp) && (amp_.widgetCaps & kCapsConnectionList) &&
      ampIndex == HdaAmpBinding::kAllInputs) {
    for (ULONG channel = 0; channel < channelCount_; ++channel) WriteMute(channel, false);
  }
  for (ULONG channel = 0; channel < channelCount_; ++channel) {
    UCHAR muted = 0;
    // The hardware state is read first and serves as the default; a stored value replaces it.
    // SetSwitch then brings hardware, settings and cache to the same state. Results are not
    // checked here, so a failing verb or setting does not stop the node from being made.
    GetSwitch(channel, &muted);
    UnitValue(adapter, kSettingsRead, GetId(), channel, &muted, sizeof muted);
    SetSwitch(channel, muted);
  }
  return STATUS_SUCCESS;
}

NTSTATUS CHdaMuteNode::GetSwitch(ULONG channel, PUCHAR value) {
  if (!value || channel >= channelCount_) return STATUS_INVALID_PARAMETER;
  if (!amp_.Bound()) return STATUS_INVALID_DEVICE_REQUEST;
  // A closed path may share its widgets with the open one, so the cached value is the one that
  // belongs to this node.
  if (inactive_) {
    *value = cache_[channel];
    return STATUS_SUCCESS;
  }
  const UCHAR widget = amp_.WidgetOf(channel);
  bool muted = false;
  // A pin has one enable bit for the whole widget, so both channels of a pin read the same state,
  // and writing either one changes both.
  if (amp_.IsPinWidget()) {
    ULONG control = 0;
    const NTSTATUS status = amp_.adapter->SendVerb(kVerbGetPinControl, 0, widget, &control);
    if (!NT_SUCCESS(status)) return status;
    muted = !(control & (amp_.input ? kPinInEnable : kPinOutEnable));
  } else {
    ULONG first = 0;
    ULONG count = 0;
    NTSTATUS status = amp_.Indices(widget, &first, &count);
    if (!NT_SUCCESS(status)) return status;
    // Muted only when every input covered is muted.
    muted = true;
    for (ULONG index = first; index < first + count; ++index) {
      ULONG gainMute = 0;
      status = amp_.ReadAmp(widget, HdaAmpBinding::IsLeft(channel), index, &gainMute);
      if (!NT_SUCCESS(status)) return status;
      if (!(gainMute & kAmpMute)) muted = false;
    }
  }
  cache_[channel] = muted ? 1 : 0;
  *value = cache_[channel];
  return STATUS_SUCCESS;
}

// Writes the hardware only; cache and settings are left to SetSwitch. Both branches read first and
// change a single bit. On a pin, muting the output with a control of 0xC0 writes 0x80, so the
// other control bits survive. On an amplifier the gain of each index is kept, because a volume
// node may drive the same amplifier.
NTSTATUS CHdaMuteNode::WriteMute(ULONG channel, bool muted) {
  const UCHAR widget = amp_.WidgetOf(channel);
  if (amp_.IsPinWidget()) {
    ULONG control = 0;
    NTSTATUS status = amp_.adapter->SendVerb(kVerbGetPinControl, 0, widget, &control);
    if (!NT_SUCCESS(status)) return status;
    const ULONG enable = amp_.input ? kPinInEnable : kPinOutEnable;
    control = muted ? (control & ~enable) : (control | enable);
    return amp_.adapter->SendVerb(kVerbSetPinControl, control & 0xFF, widget, nullptr);
  }
  ULONG first = 0;
  ULONG count = 0;
  NTSTATUS status = amp_.Indices(widget, &first, &count);
  for (ULONG index = first; NT_SUCCESS(status) && index < first + count; ++index) {
    ULONG gainMute = 0;
    status = amp_.ReadAmp(widget, HdaAmpBinding::IsLeft(channel), index, &gainMute);
    if (!NT_SUCCESS(status)) break;
    gainMute = (gainMute & kAmpGainMask) | (muted ? kAmpMute : 0);
    status = amp_.WriteAmp(widget, HdaAmpBinding::IsLeft(channel), index, gainMute);
  }
  return status;
}

// Hardware first, then settings and cache: if a verb fails, both still hold the old value and
// nothing claims a state the codec did not take. On an inactive path the verbs are skipped and the
// value waits for the replay.
NTSTATUS CHdaMuteNode::SetSwitch(ULONG channel, UCHAR value) {
  if (channel >= channelCount_) return STATUS_INVALID_PARAMETER;
  if (!amp_.Bound()) return STATUS_INVALID_DEVICE_REQUEST;
  UCHAR muted = value ? 1 : 0;
  if (!inactive_) {
    const NTSTATUS status = WriteMute(channel, muted);
    if (!NT_SUCCESS(status)) return status;
  }
  UnitValue(amp_.adapter, kSettingsWrite, GetId(), channel, &muted, sizeof muted);
  cache_[channel] = muted;
  return STATUS_SUCCESS;
}

// Replays through SetSwitch, so a node on an inactive path sends nothing here either. The first
// failure ends the loop and is returned.
NTSTATUS CHdaMuteNode::PowerUp(ULONG) {
  NTSTATUS status = STATUS_SUCCESS;
  for (ULONG channel = 0; channel < channelCount_ && NT_SUCCESS(status); ++channel) {
    status = SetSwitch(channel, cache_[channel]);
  }
  return status;
}

// ---- CSoftMuteNode ----

NTSTATUS CSoftMuteNode::Create(IHdaCodec* adapter, ULONG nodeId, ULONG inputId, ULONG channelCount) {
  auto* node = Referenced(new (NonPagedPool, kNodeTag) CSoftMuteNode(nodeId));
  if (!node) return STATUS_INSUFFICIENT_RESOURCES;
  return AddToAdapter(adapter, node, node->Init(inputId, channelCount));
}

CSoftMuteNode::~CSoftMuteNode() {
  if (state_) ExFreePoolWithTag(const_cast<UCHAR*>(state_), kSoftMuteTag);
}

NTSTATUS CSoftMuteNode::NonDelegatingQueryInterface(REFIID iid, PVOID* object) {
  if (object && IsEqualGUID(iid, IID_IStreamProcessor)) {
    return PcAnswerInterface(static_cast<IStreamProcessor*>(this), object);
  }
  return CSwitchNode::NonDelegatingQueryInterface(iid, object);
}

NTSTATUS CSoftMuteNode::Init(ULONG inputId, ULONG channelCount) {
  // The node mutes the whole block, so it has exactly one channel.
  if (channelCount != 1) return STATUS_INSUFFICIENT_RESOURCES;
  // The state lives in nonpaged pool, so Process can read it at raised IRQL without a page fault.
  auto* state = static_cast<UCHAR*>(ExAllocatePoolWithTag(NonPagedPool, 2, kSoftMuteTag));
  if (!state) return STATUS_INSUFFICIENT_RESOURCES;
  state[0] = state[1] = 0;
  state_ = state;
  return CSwitchNode::Init(inputId, channelCount);
}

NTSTATUS CSoftMuteNode::GetSwitch(ULONG channel, PUCHAR value) {
  if (!value || channel >= channelCount_) return STATUS_INVALID_PARAMETER;
  if (!state_) return STATUS_INVALID_DEVICE_REQUEST;
  *value = state_[0];
  return STATUS_SUCCESS;
}

NTSTATUS CSoftMuteNode::SetSwitch(ULONG channel, UCHAR value) {
  if (channel >= channelCount_) return STATUS_INVALID_PARAMETER;
  if (!state_) return STATUS_INVALID_DEVICE_REQUEST;
  // Process looks at this byte for each region, so a change takes effect from the next region on.
  // The setting is not stored: the node starts unmuted.
  state_[0] = value ? 1 : 0;
  return STATUS_SUCCESS;
}

// An unmuted node leaves the data as it is. A muted one clears it in the layout the engine uses
// for the format: for 480 frames of stereo PCM, two buffers of 480 * 4 = 1920 bytes each, whatever
// the sample size of the format.
NTSTATUS CSoftMuteNode::Process(const WAVEFORMATEX* format, PVOID data, ULONG frames) {
  if (!format || !data) return STATUS_INVALID_PARAMETER;
  if (!state_ || !state_[0]) return STATUS_SUCCESS;
  bool pcm = format->wFormatTag == WAVE_FORMAT_PCM;
  if (format->wFormatTag == WAVE_FORMAT_EXTENSIBLE) {
    const GUID subFormat = reinterpret_cast<const WAVEFORMATEXTENSIBLE*>(format)->SubFormat;
    // The first field of the subformat GUID carries the format tag, and 1 is PCM. Float in an
    // extensible format has 3 there and so takes the branch that clears the region as one block.
    pcm = subFormat.Data1 == 1;
  }
  if (pcm) {
    // Planar 32-bit float channel buffers, at most eight.
    auto* const* channels = static_cast<float* const*>(data);
    const ULONG count = std::min<ULONG>(format->nChannels, 8);
    for (ULONG channel = 0; channel < count; ++channel) RtlZeroMemory(channels[channel], SIZE_T{frames} * 4);
  } else {
    // Here `data` is the region itself, not a table of pointers, and nBlockAlign is the size of
    // one frame over all channels.
    RtlZeroMemory(data, SIZE_T{frames} * format->nBlockAlign);
  }
  return STATUS_SUCCESS;
}

// ---- CHdaGainNode ----

NTSTATUS CHdaGainNode::Create(IHdaCodec* adapter, ULONG nodeId, ULONG inputId, UCHAR pinWidget) {
  auto* node = Referenced(new (NonPagedPool, kNodeTag) CHdaGainNode(nodeId));
  if (!node) return STATUS_INSUFFICIENT_RESOURCES;
  NTSTATUS status = adapter ? node->Init(inputId, 1) : STATUS_INVALID_DEVICE_REQUEST;
  if (NT_SUCCESS(status)) {
    node->adapter_ = adapter;
    node->pin_ = pinWidget;
    ULONG ampCaps = 0;
    status = adapter->GetParameter(pinWidget, kParamInputAmpCaps, &ampCaps);
    node->steps_ = AmpSteps(ampCaps);
  }
  return AddToAdapter(adapter, node, status);
}

NTSTATUS CHdaGainNode::GetSwitch(ULONG channel, PUCHAR value) {
  if (!value || channel >= channelCount_) return STATUS_INVALID_PARAMETER;
  if (!adapter_) return STATUS_INVALID_DEVICE_REQUEST;
  ULONG left = 0;
  ULONG right = 0;
  NTSTATUS status = adapter_->SendVerb(kVerbGetAmpGainMute, kAmpGetLeft, pin_, &left);
  if (NT_SUCCESS(status)) status = adapter_->SendVerb(kVerbGetAmpGainMute, 0, pin_, &right);
  if (!NT_SUCCESS(status)) return status;
  *value = ((left | right) & kAmpGainMask) ? 1 : 0;
  return STATUS_SUCCESS;
}

NTSTATUS CHdaGainNode::SetSwitch(ULONG channel, UCHAR value) {
  if (channel >= channelCount_) return STATUS_INVALID_PARAMETER;
  if (!adapter_ || steps_ == 0) return STATUS_INVALID_DEVICE_REQUEST;
  // Off is gain 0. On is one less than the step count, so steps_ of 3 writes gain 2.
  const ULONG gain = value ? steps_ - 1 : 0;
  NTSTATUS status = STATUS_SUCCESS;
  for (bool left : {true, false}) {
    ULONG current = 0;
    status = adapter_->SendVerb(kVerbGetAmpGainMute, left ? kAmpGetLeft : 0, pin_, &current);
    if (!NT_SUCCESS(status)) return status;
    // The mute bit read from the same side goes back unchanged, so switching the gain never mutes
    // or unmutes the pin. The sides are read separately because their mute bits may differ.
    const ULONG payload = kAmpSetInput | (left ? kAmpSetLeft : kAmpSetRight) | (current & kAmpMute) | gain;
    status = adapter_->SendVerb(kVerbSetAmpGainMute, payload, pin_, nullptr);
    if (!NT_SUCCESS(status)) return status;
  }
  cache_ = value ? 1 : 0;
  return status;
}

NTSTATUS CHdaGainNode::PowerUp(ULONG) {
  // Without gain steps there is nothing to write back; failing here would end the replay of the nodes after
  // this one.
  if (steps_ == 0) return STATUS_SUCCESS;
  return SetSwitch(0, cache_);
}

// ---- CLevelNode ----

NTSTATUS CLevelNode::NonDelegatingQueryInterface(REFIID iid, PVOID* object) {
  if (object && IsEqualGUID(iid, IID_INodeLevel))
    return PcAnswerInterface(static_cast<INodeLevel*>(this), object);
  return CCodecNode::NonDelegatingQueryInterface(iid, object);
}

NTSTATUS CLevelNode::GetRange(PLONG maximum, PLONG minimum, PLONG step) {
  if (!maximum || !minimum || !step) return STATUS_INVALID_PARAMETER;
  *maximum = maximum_;
  *minimum = minimum_;
  *step = step_;
  return STATUS_SUCCESS;
}

NTSTATUS CLevelNode::GetChannelCount(PULONG count) {
  if (!count) return STATUS_INVALID_PARAMETER;
  *count = channelCount_;
  return STATUS_SUCCESS;
}

NTSTATUS CLevelNode::Init(ULONG inputId, ULONG channelCount, LONG maximum, LONG minimum, LONG step) {
  const NTSTATUS status = SetInputs(1, &inputId);
  if (!NT_SUCCESS(status)) return status;
  channelCount_ = channelCount;
  maximum_ = maximum;
  minimum_ = minimum;
  step_ = step;
  return STATUS_SUCCESS;
}

// Turns amplifier capabilities into a decibel range; the offset is the gain that means 0 dB. For
// 0x00025757, offset and steps are 87 and the step size is 2: a step is 3 << 14 = 49152 (0.75 dB),
// the minimum is -87 * 49152 = -4276224 (-65.25 dB) and the maximum is 0.
NTSTATUS CLevelNode::InitFromAmpCaps(ULONG inputId, ULONG channelCount, ULONG ampCaps) {
  const LONG offset = static_cast<LONG>(ampCaps & 0x7F);
  const LONG steps = static_cast<LONG>(AmpSteps(ampCaps));
  const LONG stepSize = static_cast<LONG>((ampCaps >> 16) & 0x7F);
  const LONG step = (stepSize + 1) << 14;  // a quarter decibel per unit, 16.16
  return Init(inputId, channelCount, (steps - offset) * step, -offset * step, step);
}

LONG CLevelNode::Clamp(LONG level) const { return std::clamp(level, minimum_, maximum_); }

// Clamps the level, then rounds up to the next step, so the result is never quieter than an
// in-range request. With a minimum of -65.25 dB and steps of 0.75 dB, a request of -10 dB lies
// 73.67 steps above the minimum and gives gain 74, which is -9.75 dB. A step of 0, as before Init,
// gives gain 0 and avoids the division.
ULONG CLevelNode::GainFor(LONG level) const {
  if (step_ <= 0) return 0;
  const LONGLONG above = LONGLONG{Clamp(level)} - minimum_;
  return static_cast<ULONG>((above + step_ - 1) / step_);
}

LONG CLevelNode::Reported(ULONG gain, LONG cached) const {
  // The cached level is finer than a step: report it while the hardware still has its gain.
  if (cached >= minimum_ && cached <= maximum_ && GainFor(cached) == gain) return cached;
  return LevelOf(gain);
}

// ---- CHdaVolumeNode ----

NTSTATUS CHdaVolumeNode::Create(IHdaCodec* adapter, ULONG nodeId, ULONG inputId, ULONG widgetCount,
                                const UCHAR* widgets, bool input, UCHAR ampIndex) {
  auto* node = Referenced(new (NonPagedPool, kNodeTag) CHdaVolumeNode(nodeId));
  if (!node) return STATUS_INSUFFICIENT_RESOURCES;
  return AddToAdapter(adapter, node,
                      node->Initialize(adapter, inputId, widgetCount, widgets, input, ampIndex));
}

// The range has to be set before the loop, as GetLevel and SetLevel convert between levels and
// gains with it. An amplifier that is absent or has no steps is refused, so a node that exists can
// change its level.
NTSTATUS CHdaVolumeNode::Initialize(IHdaCodec* adapter, ULONG inputId, ULONG widgetCount,
                                    const UCHAR* widgets, bool input, UCHAR ampIndex) {
  NTSTATUS status = amp_.Bind(adapter, widgetCount, widgets, input, ampIndex);
  if (!NT_SUCCESS(status)) return status;
  if (!(amp_.widgetCaps & (input ? kCapsInputAmp : kCapsOutputAmp))) return STATUS_INVALID_PARAMETER;
  // A widget without its own amplifier capabilities has the function group's.
  const UCHAR capsNode = (amp_.widgetCaps & kCapsAmpOverride) ? widgets[0] : adapter->FunctionGroupNode();
  ULONG ampCaps = 0;
  adapter->GetParameter(capsNode, input ? kParamInputAmpCaps : kParamOutputAmpCaps, &ampCaps);
  if (AmpSteps(ampCaps) == 0) return STATUS_INVALID_PARAMETER;
  status = InitFromAmpCaps(inputId, amp_.ChannelCount(), ampCaps);
  if (!NT_SUCCESS(status)) return status;

  for (ULONG channel = 0; channel < channelCount_; ++channel) {
    LONG level = 0;
    // As for the mute, the hardware level is the default and a stored one replaces it; SetLevel
    // then writes it to hardware, settings and cache.
    GetLevel(channel, &level);
    UnitValue(adapter, kSettingsRead, GetId(), channel, &level, sizeof level);
    SetLevel(channel, level);
  }
  return STATUS_SUCCESS;
}

NTSTATUS CHdaVolumeNode::GetLevel(ULONG channel, PLONG level) {
  if (!level || channel >= channelCount_) return STATUS_INVALID_PARAMETER;
  if (!amp_.Bound()) return STATUS_INVALID_DEVICE_REQUEST;
  // The mutex keeps the cache and the read-then-write verb pairs of this node together when
  // several threads use it. It is taken in GetLevel and SetLevel themselves, so their callers must
  // not need it held across both.
  CKernelMutexLock lock(mutex_);
  if (inactive_) {
    *level = cache_[channel];
    return STATUS_SUCCESS;
  }
  const UCHAR widget = amp_.WidgetOf(channel);
  ULONG first = 0;
  ULONG count = 0;
  NTSTATUS status = amp_.Indices(widget, &first, &count);
  if (!NT_SUCCESS(status)) return status;
  ULONG gain = 0;
  for (ULONG index = first; index < first + count; ++index) {
    ULONG gainMute = 0;
    status = amp_.ReadAmp(widget, HdaAmpBinding::IsLeft(channel), index, &gainMute);
    if (!NT_SUCCESS(status)) return status;
    // When several inputs are covered the loudest one counts: gains of 10, 12 and 11 report the
    // level of 12.
    gain = std::max(gain, gainMute & kAmpGainMask);
  }
  // The cache follows the hardware, so a gain that was changed elsewhere is also what a later
  // PowerUp restores.
  cache_[channel] = Reported(gain, cache_[channel]);
  *level = cache_[channel];
  return STATUS_SUCCESS;
}

NTSTATUS CHdaVolumeNode::SetLevel(ULONG channel, LONG level) {
  if (channel >= channelCount_) return STATUS_INVALID_PARAMETER;
  if (!amp_.Bound()) return STATUS_INVALID_DEVICE_REQUEST;
  CKernelMutexLock lock(mutex_);
  if (!inactive_) {
    const UCHAR widget = amp_.WidgetOf(channel);
    const ULONG gain = GainFor(level);
    ULONG first = 0;
    ULONG count = 0;
    NTSTATUS status = amp_.Indices(widget, &first, &count);
    for (ULONG index = first; NT_SUCCESS(status) && index < first + count; ++index) {
      ULONG gainMute = 0;
      status = amp_.ReadAmp(widget, HdaAmpBinding::IsLeft(channel), index, &gainMute);
      if (NT_SUCCESS(status)) {
        // The mute bit is read back for each index and kept, because a mute node may control the
        // same amplifier.
        status = amp_.WriteAmp(widget, HdaAmpBinding::IsLeft(channel), index, (gainMute & kAmpMute) | gain);
      }
    }
    if (!NT_SUCCESS(status)) return status;
  }
  // The level as requested, not clamped.
  UnitValue(amp_.adapter, kSettingsWrite, GetId(), channel, &level, sizeof level);
  cache_[channel] = level;
  return STATUS_SUCCESS;
}

// Goes through SetLevel, so it also takes the mutex channel by channel and sends nothing while the
// path is inactive.
NTSTATUS CHdaVolumeNode::PowerUp(ULONG) {
  NTSTATUS status = STATUS_SUCCESS;
  for (ULONG channel = 0; channel < channelCount_ && NT_SUCCESS(status); ++channel) {
    status = SetLevel(channel, cache_[channel]);
  }
  return status;
}

// ---- CGainPadNode ----

NTSTATUS CGainPadNode::Create(IHdaCodec* adapter, ULONG nodeId, ULONG inputId, UCHAR pinWidget) {
  auto* node = Referenced(new (NonPagedPool, kNodeTag) CGainPadNode(nodeId));
  if (!node) return STATUS_INSUFFICIENT_RESOURCES;
  return AddToAdapter(adapter, node, node->Initialize(adapter, inputId, pinWidget));
}

// Works on the output amplifier of one pin with two channels, left and right. The stored level is
// named by the pin's widget, not by the node id, so it does not depend on the order in which nodes
// are made. The level starts at 0, which is 0 dB, for the case that the settings read leaves it
// alone.
NTSTATUS CGainPadNode::Initialize(IHdaCodec* adapter, ULONG inputId, UCHAR pinWidget) {
  if (!adapter) return STATUS_INVALID_DEVICE_REQUEST;
  adapter_ = adapter;
  pin_ = pinWidget;
  ULONG ampCaps = 0;
  adapter->GetParameter(pinWidget, kParamOutputAmpCaps, &ampCaps);
  if (AmpSteps(ampCaps) == 0) return STATUS_INVALID_PARAMETER;
  const NTSTATUS status = InitFromAmpCaps(inputId, 2, ampCaps);
  if (!NT_SUCCESS(status)) return status;
  LONG stored = 0;
  SettingsReadWriteIndexed(adapter->GetDeviceObject(), kSettingsRead, &stored, sizeof stored, kGainPadName,
                           pin_);
  // One stored value for the pad: both sides take it.
  SetLevel(0, stored);
  SetLevel(1, stored);
  return STATUS_SUCCESS;
}

NTSTATUS CGainPadNode::GetLevel(ULONG channel, PLONG level) {
  if (!level || channel >= channelCount_) return STATUS_INVALID_PARAMETER;
  if (!adapter_) return STATUS_INVALID_DEVICE_REQUEST;
  ULONG gainMute = 0;
  const NTSTATUS status =
      adapter_->SendVerb(kVerbGetAmpGainMute,
                         kAmpGetOutput | (HdaAmpBinding::IsLeft(channel) ? kAmpGetLeft : 0), pin_, &gainMute);
  if (!NT_SUCCESS(status)) return status;
  *level = Reported(gainMute & kAmpGainMask, cache_[channel]);
  return STATUS_SUCCESS;
}

NTSTATUS CGainPadNode::SetLevel(ULONG channel, LONG level) {
  if (channel >= channelCount_) return STATUS_INVALID_PARAMETER;
  if (!adapter_) return STATUS_INVALID_DEVICE_REQUEST;
  const bool left = HdaAmpBinding::IsLeft(channel);
  ULONG gainMute = 0;
  NTSTATUS status =
      adapter_->SendVerb(kVerbGetAmpGainMute, kAmpGetOutput | (left ? kAmpGetLeft : 0), pin_, &gainMute);
  if (!NT_SUCCESS(status)) return status;
  const ULONG gain = GainFor(level);
  // Verb and settings write are both skipped when the amplifier already has the wanted gain. After
  // a reset the gain read back is the codec's own, so PowerUp writes again wherever it differs.
  if ((gainMute & kAmpGainMask) != gain) {
    const ULONG payload = kAmpSetOutput | (left ? kAmpSetLeft : kAmpSetRight) | (gainMute & kAmpMute) | gain;
    status = adapter_->SendVerb(kVerbSetAmpGainMute, payload, pin_, nullptr);
    if (!NT_SUCCESS(status)) return status;
    SettingsReadWriteIndexed(adapter_->GetDeviceObject(), kSettingsWrite, &level, sizeof level, kGainPadName,
                             pin_);
  }
  cache_[channel] = level;
  return STATUS_SUCCESS;
}

NTSTATUS CGainPadNode::PowerUp(ULONG) {
  NTSTATUS status = SetLevel(0, cache_[0]);
  if (NT_SUCCESS(status)) status = SetLevel(1, cache_[1]);
  return status;
}

// ---- CMuxNode ----

NTSTATUS CMuxNode::Create(IHdaCodec* adapter, ULONG nodeId, ULONG inputCount, const ULONG* inputIds) {
  auto* node = Referenced(new (NonPagedPool, kNodeTag) CMuxNode(nodeId));
  if (!node) return STATUS_INSUFFICIENT_RESOURCES;
  return AddToAdapter(adapter, node, node->SetInputs(inputCount, inputIds));
}

NTSTATUS CMuxNode::NonDelegatingQueryInterface(REFIID iid, PVOID* object) {
  if (object && IsEqualGUID(iid, IID_INodeMux))
    return PcAnswerInterface(static_cast<INodeMux*>(this), object);
  return CCodecNode::NonDelegatingQueryInterface(iid, object);
}

NTSTATUS CMuxNode::GetSelected(PULONG position) {
  if (!position) return STATUS_INVALID_PARAMETER;
  *position = selected_;
  return STATUS_SUCCESS;
}

// Positions start at 1, so with three inputs 1 to 3 are valid, and a node without inputs accepts
// none. This base version keeps the choice in software only; the derived selectors add the
// hardware part.
NTSTATUS CMuxNode::SetSelected(ULONG position) {
  if (position < 1 || position > GetInputCount()) return STATUS_INVALID_PARAMETER;
  selected_ = position;
  return STATUS_SUCCESS;
}

NTSTATUS CMuxNode::GetInputCount(PULONG count) {
  if (!count) return STATUS_INVALID_PARAMETER;
  *count = GetInputCount();
  return STATUS_SUCCESS;
}

// ---- CHdaMixerMuxNode ----

NTSTATUS CHdaMixerMuxNode::Create(IHdaCodec* adapter, ULONG nodeId, ULONG inputCount,
                                  const ULONG* inputIds, UCHAR pinWidget, UCHAR mixerWidget) {
  auto* node = Referenced(new (NonPagedPool, kNodeTag) CHdaMixerMuxNode(nodeId));
  if (!node) return STATUS_INSUFFICIENT_RESOURCES;
  node->adapter_ = adapter;
  node->pin_ = pinWidget;
  node->mixer_ = mixerWidget;
  return AddToAdapter(adapter, node, node->SetInputs(inputCount, inputIds));
}

// Routes by muting the mixer's inputs. The last position is the mix and opens every entry;
// position 1 opens only the entry of pin_; a position in between mutes all of them. With three
// positions, pin 0x18 and a mixer list of 0x18, 0x1A, position 1 sends 0x7000 and 0x7180, and
// position 3 sends 0x7000 and 0x7100. The selection is kept before the verbs are sent, so it stays
// even if one fails.
NTSTATUS CHdaMixerMuxNode::SetSelected(ULONG position) {
  NTSTATUS status = CMuxNode::SetSelected(position);
  if (!NT_SUCCESS(status)) return status;
  if (!adapter_) return STATUS_INVALID_DEVICE_REQUEST;
  ULONG listLength = 0;
  status = adapter_->GetParameter(mixer_, kParamConnectionListLength, &listLength);
  if (!NT_SUCCESS(status)) return status;
  const ULONG entries = std::min<ULONG>(listLength & 0x7F, kMaxAmpIndices);
  const bool mix = position == GetInputCount();
  // Only the microphone path has a widget of its own to leave open.
  const USHORT selectedWidget = position == 1 ? pin_ : 0;
  // One verb for each index sets left and right together at gain 0, so whatever gain the mixer
  // input had is replaced.
  constexpr ULONG kInputBothSidesGain0 = kAmpSetInput | kAmpSetLeft | kAmpSetRight;
  for (ULONG index = 0; index < entries; ++index) {
    bool muted = false;
    if (!mix) {
      USHORT entry = 0;
      status = adapter_->GetConnectionListEntry(mixer_, listLength, index, &entry);
      if (!NT_SUCCESS(status) || entry == 0) continue;
      muted = entry != selectedWidget;
    }
    status = adapter_->SendVerb(kVerbSetAmpGainMute,
                                kInputBothSidesGain0 | index << 8 | (muted ? kAmpMute : 0), mixer_, nullptr);
  }
  return status;
}

// SetSelected is virtual, so on a CHdaPathMuxNode the replay also runs its path activation.
NTSTATUS CHdaMixerMuxNode::PowerUp(ULONG) { return SetSelected(selected_); }

// ---- CHdaPathMuxNode ----

NTSTATUS CHdaPathMuxNode::Create(IHdaCodec* adapter, ULONG nodeId, ULONG inputCount, const ULONG* inputIds,
                                 UCHAR pinWidget, UCHAR mixerWidget, ULONG pathCount, const ULONG* pathIds) {
  auto* node = Referenced(new (NonPagedPool, kNodeTag) CHdaPathMuxNode(nodeId));
  if (!node) return STATUS_INSUFFICIENT_RESOURCES;
  node->adapter_ = adapter;
  node->pin_ = pinWidget;
  node->mixer_ = mixerWidget;
  // The inputs and path nodes must be in place before the node is added, since any later selection
  // walks them.
  NTSTATUS status = node->SetInputs(inputCount, inputIds);
  if (NT_SUCCESS(status)) status = node->KeepPathNodes(pathCount, pathIds);
  return AddToAdapter(adapter, node, status);
}

// Gives back the reference that KeepPathNodes took on each node, then frees the list. The list is
// null if creation failed before it was made.
CHdaPathMuxNode::~CHdaPathMuxNode() {
  if (!pathNodes_) return;
  while (!pathNodes_->IsEmpty()) static_cast<ICodecNode*>(pathNodes_->PopFirst())->Release();
  CPointerList::Destroy(pathNodes_, kPathListTag);
}

// Collects the path nodes in the order of `pathIds`, not in the adapter's order, because
// ActivatePath reads the paths from that order. The nodes must already be with the adapter: an id
// that is not found is passed over without an error.
NTSTATUS CHdaPathMuxNode::KeepPathNodes(ULONG pathCount, const ULONG* pathIds) {
  if (!adapter_) return STATUS_INVALID_DEVICE_REQUEST;
  if (pathCount && !pathIds) return STATUS_INVALID_PARAMETER;
  pathNodes_ = CPointerList::Create(NonPagedPool, kPathListTag);
  if (!pathNodes_) return STATUS_INSUFFICIENT_RESOURCES;
  for (ULONG i = 0; i < pathCount; ++i) {
    for (ULONG n = 0; n < adapter_->GetNodeCount(); ++n) {
      ICodecNode* node = nullptr;
      if (!NT_SUCCESS(adapter_->GetNode(n, &node)) || node->GetId() != pathIds[i]) continue;
      // The reference is taken before the append, so the list never holds a node it does not own;
      // a failed append gives it back. The nodes appended earlier are released by the destructor.
      node->AddRef();
      if (!pathNodes_->Append(node)) {
        node->Release();
        return STATUS_INSUFFICIENT_RESOURCES;
      }
      break;
    }
  }
  return STATUS_SUCCESS;
}

void CHdaPathMuxNode::ActivatePath(ULONG position) {
  // The position-th source pin opens the selected path, the next source pin closes it.
  ULONG sourcePins = 0;
  bool inPath = false;
  for (PointerListNode* entry = pathNodes_ ? pathNodes_->First() : nullptr; entry;) {
    // The list holds untyped pointers that were stored as ICodecNode*, so they must be cast back
    // to exactly that type; the dynamic_cast below then finds the CPathMember part of a node that
    // has one.
    auto* node = static_cast<ICodecNode*>(CPointerList::Step(entry, &entry));
    if (node->GetKind() == kNodeSourcePin) {
      // For a list of pin, volume, mute, pin, volume, position 2 closes the first volume and mute
      // and opens the last volume. A position beyond the number of source pins, such as a mix
      // after the single paths, matches no pin and closes them all.
      inPath = ++sourcePins == position;
      continue;
    }
    if (auto* member = dynamic_cast<CPathMember*>(node)) member->SetPathActive(inPath);
  }
}

NTSTATUS CHdaPathMuxNode::GetSelected(PULONG position) {
  const NTSTATUS status = CHdaMixerMuxNode::GetSelected(position);
  // Reading the selection also applies it to the paths, so they match the selector even if nothing
  // was ever selected explicitly. Repeating this costs no verbs for members that are already open.
  if (NT_SUCCESS(status)) ActivatePath(*position);
  return status;
}

NTSTATUS CHdaPathMuxNode::SetSelected(ULONG position) {
  const NTSTATUS status = CHdaMixerMuxNode::SetSelected(position);
  // The paths are switched only after the mixer took the selection; on failure the members keep
  // their former active state.
  if (NT_SUCCESS(status)) ActivatePath(position);
  return status;
}
