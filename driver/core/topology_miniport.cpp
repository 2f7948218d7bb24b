/*
 * Describes one endpoint's codec objects to PortCls as a topology filter and serves the property
 * and event requests on its nodes. Init builds the object lists, then the pin and node
 * descriptors, then the connections, each from the tables before it, and undoes everything if a
 * step fails. A pin or node has the same index in its list and in its descriptor table, so a
 * handler gets from the request's node number to the codec object and queries it for a switch,
 * level, mux or value interface. Control changes reported by the adapter travel the other way,
 * from the codec object's id back to the node index, and leave as KS events.
 */
#include "driver/core/topology_miniport.h"

#include <cstring>

#include "driver/core/audio_hal.h"
#include "driver/core/codec_node_interfaces.h"
#include "driver/core/endpoint_type.h"
#include "driver/core/feature_record.h"
#include "driver/core/hda_codec.h"
#include "driver/core/settings_store.h"
#include "driver/core/stream_engine_interface.h"
#include "platform/kernel/rtl_string.h"
#include "platform/kernel/version.h"
#include "platform/portcls/ks_constants.h"
#include "platform/portcls/portcls.h"

namespace {

// Memory must be freed with the tag it was allocated with: the tables use this one, the
// short-lived name buffer in Init the next.
constexpr ULONG kTopoTag = sim::PoolTagFromString("TOPO");
constexpr ULONG kTempTag = sim::PoolTagFromString("Temp");
// Counts the terminating null, so a subdevice name has at most 50 characters.
constexpr ULONG kNameChars = 51;
// The type BuildPins assumes for a list entry that has no IEndpointPinType, which is how a capture
// endpoint's sum node becomes a pin.
constexpr ULONG kPinTypeWithoutInterface = kEndpointStereoMix;
// These share one number space with the kNode constants from the headers; both are compared with
// what GetKind returns.
constexpr ULONG kNodeLoudness = 7;
constexpr ULONG kNodeBass = 9;
constexpr ULONG kNodeMid = 10;
constexpr ULONG kNodeTreble = 11;
constexpr ULONG kNodeDevValue = 13;
constexpr ULONG kNodeDevSwitch = 16;
constexpr ULONG kNodeVolumeNamed = 17;
constexpr ULONG kMaxWalkDepth = 64;  // a loop in the codec objects' inputs must not recurse forever

constexpr GUID MakeGuid(ULONG a, USHORT b, USHORT c, UCHAR d0, UCHAR d1, UCHAR d2, UCHAR d3, UCHAR d4,
                        UCHAR d5, UCHAR d6, UCHAR d7) {
  return GUID{a, b, c, {d0, d1, d2, d3, d4, d5, d6, d7}};
}
// The terminal-type family {DFF2xxxx-F70F-11D0-B917-00A0C9223196}.
constexpr GUID TerminalType(ULONG first) {
  return MakeGuid(first, 0xF70F, 0x11D0, 0xB9, 0x17, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96);
}
// The number in each of these names is the endpoint pin type that BuildPins maps to the category.
constexpr GUID kType9 = TerminalType(0xDFF220E3);
constexpr GUID kType10 = TerminalType(0xDFF220EA);
constexpr GUID kType11 = TerminalType(0xDFF21BE2);
constexpr GUID kType12 = TerminalType(0xDFF21EE2);
constexpr GUID kType13 = TerminalType(0xDFF21DE1);
constexpr GUID kType14 = TerminalType(0xDFF21DE3);
constexpr GUID kStereoMixBeforeVista =
    MakeGuid(0x00DFF077, 0x96E3, 0x11D2, 0xAC, 0x4C, 0x00, 0xC0, 0x4F, 0x8E, 0xFB, 0x68);
constexpr GUID kSpdifOutDefaultName =
    MakeGuid(0x12C15946, 0xBA58, 0x42C1, 0x9F, 0x11, 0x83, 0x41, 0xE2, 0x19, 0x86, 0x22);
constexpr GUID kSpdifInName =
    MakeGuid(0x017D895C, 0x7AE7, 0x4F4D, 0xB7, 0x8C, 0xCD, 0x1F, 0xFC, 0x0C, 0xE7, 0x76);
constexpr GUID kHdmiName =
    MakeGuid(0x387BFC03, 0xE7EF, 0x4901, 0x86, 0xE0, 0x35, 0xB7, 0xC3, 0x2B, 0x00, 0xEF);
constexpr GUID kDisplayPortName =
    MakeGuid(0x21FBB329, 0x1A4A, 0x48DA, 0xA0, 0x76, 0x23, 0x18, 0xA3, 0xC5, 0x9B, 0x26);
constexpr GUID kAuxName =
    MakeGuid(0x5F4BB488, 0xA646, 0x408A, 0x92, 0x65, 0x86, 0x47, 0xF9, 0xC3, 0x74, 0xD4);
constexpr GUID kStereoMixName =
    MakeGuid(0x8C5716E6, 0xC984, 0x492E, 0xA2, 0xFB, 0x13, 0x85, 0xF2, 0xD0, 0xF3, 0xC9);
constexpr GUID kMidName =
    MakeGuid(0xA2CBE478, 0xAE84, 0x49A1, 0x8B, 0x72, 0x4A, 0xD0, 0x9B, 0x78, 0xED, 0x34);
constexpr GUID kTrebleName =
    MakeGuid(0x185FEDE1, 0x9905, 0x11D1, 0x95, 0xA9, 0x00, 0xC0, 0x4F, 0xB9, 0x25, 0xD3);
constexpr GUID kNamedVolumeName =
    MakeGuid(0x2BC31D6A, 0x96E3, 0x11D2, 0xAC, 0x4C, 0x00, 0xC0, 0x4F, 0x8E, 0xFB, 0x68);
constexpr GUID kDevLevelType =
    MakeGuid(0xBAE3AD68, 0x0CB6, 0x4A9A, 0x94, 0xB5, 0x0B, 0xB6, 0x28, 0xC4, 0x1D, 0x7A);
constexpr GUID kDevValueType =
    MakeGuid(0x0D18F5A4, 0x5721, 0x4A07, 0x92, 0xE5, 0x84, 0x30, 0x99, 0xFA, 0x8F, 0xDB);
constexpr GUID kDevSwitchType =
    MakeGuid(0x97491449, 0xE534, 0x4A7E, 0xB1, 0x4F, 0x94, 0x1B, 0x20, 0x7D, 0x58, 0x6D);

constexpr ULONG kAccessFlags = KSPROPERTY_TYPE_BASICSUPPORT | KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_SET;
// VARTYPE codes (VT_BOOL, VT_I4 and VT_UI4), which KSPROPTYPESETID_General uses as its type ids.
constexpr ULONG kPropTypeBool = 11;
constexpr ULONG kPropTypeLong = 3;
constexpr ULONG kPropTypeUlong = 19;

// One analog range without a format specifier, shared by every pin. It has static storage because
// the pin descriptors keep a pointer to it.
KSDATARANGE g_bridgeRange = {{sizeof(KSDATARANGE), 0, 0, 0, KSDATAFORMAT_TYPE_AUDIO,
                              KSDATAFORMAT_SUBTYPE_ANALOG, KSDATAFORMAT_SPECIFIER_NONE}};
PKSDATARANGE g_bridgeRanges[] = {&g_bridgeRange};

// Id and kind are read once while the lists are built, so lookups and dispatch need no call into
// the codec object. The reference is given back in ReleaseAll.
struct ListEntry {
  ICodecNode* object;  // referenced
  ULONG id;
  ULONG kind;
};

NTSTATUS PropertyFilter(PPCPROPERTY_REQUEST request);
NTSTATUS PropertySwitch(PPCPROPERTY_REQUEST request);
NTSTATUS PropertyLevel(PPCPROPERTY_REQUEST request);
NTSTATUS PropertyMux(PPCPROPERTY_REQUEST request);
NTSTATUS PropertyDeviceSpecific(PPCPROPERTY_REQUEST request);
NTSTATUS PropertyDeviceSpecificType(PPCPROPERTY_REQUEST request);
NTSTATUS EventControlChange(PPCEVENT_REQUEST request);

constexpr ULONG kGetSet = PCPROPERTY_ITEM_FLAG_GET | PCPROPERTY_ITEM_FLAG_SET;
constexpr ULONG kGetSetSupport = kGetSet | PCPROPERTY_ITEM_FLAG_BASICSUPPORT;

const PCEVENT_ITEM kControlChangeEvents[] = {{&KSEVENTSETID_AudioControlChange, KSEVENT_CONTROL_CHANGE,
                                              PCEVENT_ITEM_FLAG_ENABLE | PCEVENT_ITEM_FLAG_BASICSUPPORT,
                                              EventControlChange}};

const PCPROPERTY_ITEM kFilterProperties[] = {
    {&KSPROPSETID_RvTopology, kRvTopologyFeatureRecord, PCPROPERTY_ITEM_FLAG_GET, PropertyFilter},
    {&KSPROPSETID_RvTopology, kRvTopologyEmpty, PCPROPERTY_ITEM_FLAG_GET, PropertyFilter}};
const PCPROPERTY_ITEM kMuteProperties[] = {
    {&KSPROPSETID_Audio, KSPROPERTY_AUDIO_MUTE, kGetSetSupport, PropertySwitch}};
// The private node level writes the same level as the standard property, but PropertyLevel also
// raises a control-change event after it.
const PCPROPERTY_ITEM kVolumeProperties[] = {
    {&KSPROPSETID_Audio, KSPROPERTY_AUDIO_VOLUMELEVEL, kGetSetSupport, PropertyLevel},
    {&KSPROPSETID_RvTopology, kRvTopologyNodeLevel, PCPROPERTY_ITEM_FLAG_SET, PropertyLevel}};
// Bass, mid and treble nodes share this table, so each of them lists all three properties;
// LevelPairing then refuses the two that do not belong to the node.
const PCPROPERTY_ITEM kToneProperties[] = {
    {&KSPROPSETID_Audio, KSPROPERTY_AUDIO_BASS, kGetSetSupport, PropertyLevel},
    {&KSPROPSETID_Audio, KSPROPERTY_AUDIO_MID, kGetSetSupport, PropertyLevel},
    {&KSPROPSETID_Audio, KSPROPERTY_AUDIO_TREBLE, kGetSetSupport, PropertyLevel},
    {&KSPROPSETID_RvTopology, kRvTopologyNodeLevel, PCPROPERTY_ITEM_FLAG_SET, PropertyLevel}};
// Registered without basic support, as PropertyMux has no branch for it.
const PCPROPERTY_ITEM kMuxProperties[] = {
    {&KSPROPSETID_Audio, KSPROPERTY_AUDIO_MUX_SOURCE, kGetSet, PropertyMux}};
const PCPROPERTY_ITEM kAgcProperties[] = {
    {&KSPROPSETID_Audio, KSPROPERTY_AUDIO_AGC, kGetSetSupport, PropertySwitch}};
const PCPROPERTY_ITEM kLoudnessProperties[] = {
    {&KSPROPSETID_Audio, KSPROPERTY_AUDIO_LOUDNESS, kGetSetSupport, PropertySwitch}};
const PCPROPERTY_ITEM kDeviceSpecificProperties[] = {
    {&KSPROPSETID_Audio, KSPROPERTY_AUDIO_DEV_SPECIFIC, kGetSetSupport, PropertyDeviceSpecific},
    {&KSPROPSETID_RvDeviceSpecificType, 1, PCPROPERTY_ITEM_FLAG_GET, PropertyDeviceSpecificType}};

DEFINE_PCAUTOMATION_TABLE_PROP(kFilterTable, kFilterProperties);
DEFINE_PCAUTOMATION_TABLE_PROP_EVENT(kMuteTable, kMuteProperties, kControlChangeEvents);
DEFINE_PCAUTOMATION_TABLE_PROP_EVENT(kVolumeTable, kVolumeProperties, kControlChangeEvents);
DEFINE_PCAUTOMATION_TABLE_PROP_EVENT(kToneTable, kToneProperties, kControlChangeEvents);
DEFINE_PCAUTOMATION_TABLE_PROP(kMuxTable, kMuxProperties);
DEFINE_PCAUTOMATION_TABLE_PROP_EVENT(kAgcTable, kAgcProperties, kControlChangeEvents);
DEFINE_PCAUTOMATION_TABLE_PROP_EVENT(kLoudnessTable, kLoudnessProperties, kControlChangeEvents);
DEFINE_PCAUTOMATION_TABLE_PROP_EVENT(kDeviceSpecificTable, kDeviceSpecificProperties, kControlChangeEvents);

// Type, name and automation of a node kind; false for a kind the filter has no node type for.
bool NodeDescriptorOf(ULONG kind, PCNODE_DESCRIPTOR* node) {
  *node = {};
  switch (kind) {
    case kNodeMute: *node = {0, &kMuteTable, &KSNODETYPE_MUTE, nullptr}; return true;
    case kNodeVolume: *node = {0, &kVolumeTable, &KSNODETYPE_VOLUME, nullptr}; return true;
    case kNodeSelector: *node = {0, &kMuxTable, &KSNODETYPE_MUX, nullptr}; return true;
    // A sum has no control to set, so it carries no automation table.
    case kNodeSum: *node = {0, nullptr, &KSNODETYPE_SUM, nullptr}; return true;
    case kNodeAgc: *node = {0, &kAgcTable, &KSNODETYPE_AGC, nullptr}; return true;
    case kNodeLoudness: *node = {0, &kLoudnessTable, &KSNODETYPE_LOUDNESS, nullptr}; return true;
    // Three kinds look alike to a client: same node type, same table. PropertyDeviceSpecific tells
    // them apart by kind, and the client can ask for the type GUID.
    case kNodeDeviceSpecific:
    case kNodeDevValue:
    case kNodeDevSwitch: *node = {0, &kDeviceSpecificTable, &KSNODETYPE_DEV_SPECIFIC, nullptr}; return true;
    case kNodeBass: *node = {0, &kToneTable, &KSNODETYPE_TONE, &KSAUDFNAME_BASS}; return true;
    case kNodeMid: *node = {0, &kToneTable, &KSNODETYPE_TONE, &kMidName}; return true;
    case kNodeTreble: *node = {0, &kToneTable, &KSNODETYPE_TONE, &kTrebleName}; return true;
    case kNodeVolumeNamed: *node = {0, &kVolumeTable, &KSNODETYPE_VOLUME, &kNamedVolumeName}; return true;
    default: return false;
  }
}

// Takes the pointer by reference and nulls it, so the destructor's ReleaseAll finds nothing left
// to free after a failed Init has already cleaned up.
template <class T>
void FreeTable(T*& table) {
  if (table) ExFreePoolWithTag(table, kTopoTag);
  table = nullptr;
}

template <class T>
void ReleaseHeld(T*& held) {
  if (held) held->Release();
  held = nullptr;
}

// The object is either fresh or fully built: Init fills all tables or puts the fresh state back.
// The descriptors point into this object and its pool tables, so whatever they name must stay in
// place until ReleaseAll.
class CKernelLibTopology : public CUnknown,
                           public IMiniportTopology,
                           public IPowerNotify,
                           public IMiniportIdentity {
 public:
  DECLARE_STD_UNKNOWN()
  CKernelLibTopology(PUNKNOWN outer, ULONG endpointIndex) : CUnknown(outer), endpointIndex_(endpointIndex) {}
  ~CKernelLibTopology() override;

  // Hands out the object's own table, not a copy. Before a successful Init the caller gets null
  // and an error.
  NTSTATUS GetDescription(PPCFILTER_DESCRIPTOR* descriptor) override {
    if (!descriptor) return STATUS_INVALID_PARAMETER;
    *descriptor = descriptor_;
    return descriptor_ ? STATUS_SUCCESS : STATUS_DEVICE_CONFIGURATION_ERROR;
  }
  // The pins are bridges that carry no stream of their own, so there is no format to agree on.
  NTSTATUS DataRangeIntersection(ULONG, PKSDATARANGE, PKSDATARANGE, ULONG, PVOID, PULONG) override {
    return STATUS_NOT_IMPLEMENTED;
  }
  NTSTATUS Init(PUNKNOWN unknownAdapter, PRESOURCELIST resourceList, PPORTTOPOLOGY port) override;
  void PowerChangeNotify(POWER_STATE state) override {
    ULONG value = static_cast<ULONG>(state.DeviceState);
    // Takes only the device states D0 to D3, numbered 1 to 4; unspecified and out-of-range values
    // leave the last state standing.
    if (value >= 1 && value <= 4 && value != powerState_) powerState_ = value;
  }
  NTSTATUS QueryReady(PULONG ready) override {
    // The answer is in the status: without pins, as before Init, the call fails. On success the
    // optional output is set to 0.
    if (pinCount_ == 0) return STATUS_UNSUCCESSFUL;
    if (ready) *ready = 0;
    return STATUS_SUCCESS;
  }
  // Points at the buffer inside the object, so the caller must not free it or use it after the
  // object is gone.
  NTSTATUS GetSubdeviceName(PWSTR* name) override {
    if (!name) return STATUS_INVALID_PARAMETER;
    *name = name_;
    return STATUS_SUCCESS;
  }

  // The node entry of descriptor index `node`, or null.
  const ListEntry* Node(ULONG node) const { return node < nodeCount_ ? &nodes_[node] : nullptr; }
  ULONG NodeCount() const { return nodeCount_; }
  IAudioHal* Adapter() const { return adapter_; }
  ULONG EndpointIndex() const { return endpointIndex_; }
  PPORTEVENTS PortEvents() const { return portEvents_; }
  void RaiseControlChange(ULONG node) {
    // The event interface is obtained late in Init, so there is nobody to tell before that.
    if (!portEvents_) return;
    GUID set = KSEVENTSETID_AudioControlChange;
    // FALSE with the all-ones id says that no pin is meant; TRUE with `node` limits the event to
    // that node's listeners.
    portEvents_->GenerateEventList(&set, KSEVENT_CONTROL_CHANGE, FALSE, 0xFFFFFFFFu, TRUE, node);
  }

 private:
  static void OnAdapterNotification(PVOID context, PVOID argument1, PVOID argument2);
  NTSTATUS BuildLists();
  NTSTATUS BuildPins();
  NTSTATUS BuildNodes();
  // Releases and frees everything Init took, leaving a fresh object.
  void ReleaseAll();
  NTSTATUS BuildConnections();
  NTSTATUS WalkInputs(const ListEntry& node, ULONG depth);
  NTSTATUS AppendConnection(ULONG fromNode, ULONG fromPin, ULONG toNode, ULONG toPin);
  const ListEntry* FindById(const ListEntry* list, ULONG count, ULONG id, ULONG* index) const;

  PPCFILTER_DESCRIPTOR descriptor_ = nullptr;
  PCPIN_DESCRIPTOR* pinDescriptors_ = nullptr;
  PCNODE_DESCRIPTOR* nodeDescriptors_ = nullptr;
  PCCONNECTION_DESCRIPTOR* connections_ = nullptr;
  PPORTTOPOLOGY port_ = nullptr;
  PPORTEVENTS portEvents_ = nullptr;
  WCHAR name_[kNameChars] = {};
  // The token from RegisterCallback; unregistering needs both it and `adapter_`.
  PVOID registration_ = nullptr;
  IAudioHal* adapter_ = nullptr;
  IStreamEngine* engine_ = nullptr;
  ULONG endpointIndex_;
  ULONG powerState_ = 1;
  ListEntry* pins_ = nullptr;
  ListEntry* nodes_ = nullptr;
  ULONG pinCount_ = 0;
  ULONG nodeCount_ = 0;
  ULONG connectionCount_ = 0;
  // Number of slots allocated in `connections_`; AppendConnection grows the table when the count
  // reaches it.
  ULONG connectionCapacity_ = 0;
  // Kept as a member because the pin descriptor stores the address of the name, not the GUID
  // itself.
  GUID spdifOutName_ = {};
};

NTSTATUS CKernelLibTopology::NonDelegatingQueryInterface(REFIID iid, PVOID* object) {
  if (!object) return STATUS_INVALID_PARAMETER;
  // IUnknown has to be the non-delegating one, or an aggregating outer object would get itself
  // back.
  if (iid == IID_IUnknown) return PcAnswerInterface(NonDelegatingUnknown(), object);
  // IMiniportTopology derives from IMiniport, so one pointer answers for both.
  if (iid == IID_IMiniport || iid == IID_IMiniportTopology) {
    return PcAnswerInterface(static_cast<IMiniportTopology*>(this), object);
  }
  if (iid == IID_IMiniportIdentity) return PcAnswerInterface(static_cast<IMiniportIdentity*>(this), object);
  if (iid == IID_IPowerNotify) return PcAnswerInterface(static_cast<IPowerNotify*>(this), object);
  *object = nullptr;
  return STATUS_INVALID_PARAMETER;
}

CKernelLibTopology::~CKernelLibTopology() { ReleaseAll(); }

void CKernelLibTopology::ReleaseAll() {
  // Comes first: OnAdapterNotification walks `nodes_`, so no callback may arrive once the tables
  // below are being freed. It also needs the adapter, which is released near the end.
  if (registration_ && adapter_) adapter_->UnregisterCallback(registration_);
  registration_ = nullptr;
  ReleaseHeld(port_);
  ReleaseHeld(portEvents_);
  FreeTable(descriptor_);
  FreeTable(pinDescriptors_);
  FreeTable(nodeDescriptors_);
  FreeTable(connections_);
  // The objects are released while the arrays that name them still exist. If a list was never
  // allocated its count is 0 and the loop does nothing.
  for (ULONG i = 0; i < pinCount_; ++i) pins_[i].object->Release();
  for (ULONG i = 0; i < nodeCount_; ++i) nodes_[i].object->Release();
  FreeTable(pins_);
  FreeTable(nodes_);
  // With the counts at zero and `descriptor_` null the object counts as fresh again, and Init
  // would accept a new call.
  pinCount_ = nodeCount_ = connectionCount_ = connectionCapacity_ = 0;
  ReleaseHeld(engine_);
  ReleaseHeld(adapter_);
  name_[0] = 0;
}

NTSTATUS CKernelLibTopology::Init(PUNKNOWN unknownAdapter, PRESOURCELIST, PPORTTOPOLOGY port) {
  // A set `descriptor_` means that Init has already succeeded; a second call would overwrite owned
  // pointers.
  if (!port || !unknownAdapter || descriptor_) return STATUS_INVALID_PARAMETER;
  port_ = port;
  port_->AddRef();
  NTSTATUS status = unknownAdapter->QueryInterface(IID_IAudioHal, reinterpret_cast<PVOID*>(&adapter_));
  // From here on a step runs only if the previous one succeeded, so a single check at the end can
  // clean up after whichever failed.
  if (NT_SUCCESS(status)) status = adapter_->GetStreamEngine(endpointIndex_, &engine_);
  if (NT_SUCCESS(status)) {
    // The engine pointer is kept beyond this call, so it gets its own reference, which ReleaseAll
    // gives back.
    engine_->AddRef();
    status = BuildLists();
  }
  if (NT_SUCCESS(status)) {
    // Only reserved here and not yet initialised; it is filled below, when the tables and their
    // counts are final.
    descriptor_ = static_cast<PPCFILTER_DESCRIPTOR>(
        ExAllocatePoolWithTag(PagedPool, sizeof(PCFILTER_DESCRIPTOR), kTopoTag));
    if (!descriptor_) status = STATUS_INSUFFICIENT_RESOURCES;
  }
  if (NT_SUCCESS(status)) status = BuildPins();
  if (NT_SUCCESS(status)) status = BuildNodes();
  if (NT_SUCCESS(status)) status = BuildConnections();
  if (NT_SUCCESS(status)) {
    *descriptor_ = {0,
                    &kFilterTable,
                    sizeof(PCPIN_DESCRIPTOR),
                    pinCount_,
                    pinDescriptors_,
                    sizeof(PCNODE_DESCRIPTOR),
                    nodeCount_,
                    nodeDescriptors_,
                    connectionCount_,
                    connections_,
                    0,
                    nullptr};
    // GetName receives no buffer size, so it gets the full kStreamEngineNameBytes rather than the
    // smaller `name_`.
    auto* scratch = static_cast<PWSTR>(ExAllocatePoolWithTag(PagedPool, kStreamEngineNameBytes, kTempTag));
    status = scratch ? engine_->GetName(scratch) : STATUS_INSUFFICIENT_RESOURCES;
    // The size is in bytes. An engine name of up to 46 characters fits together with "Topo" and
    // the null; a longer one fails and makes Init fail.
    if (NT_SUCCESS(status)) status = RtlStringCbPrintfW(name_, sizeof(name_), u"%s%s", scratch, u"Topo");
    if (scratch) ExFreePoolWithTag(scratch, kTempTag);
  }
  if (NT_SUCCESS(status))
    status = port_->QueryInterface(IID_IPortEvents, reinterpret_cast<PVOID*>(&portEvents_));
  // Registered last, since a notification may come right away and uses the node list and the event
  // interface.
  if (NT_SUCCESS(status)) status = adapter_->RegisterCallback(OnAdapterNotification, this, &registration_);
  if (!NT_SUCCESS(status)) ReleaseAll();
  return status;
}

NTSTATUS CKernelLibTopology::BuildLists() {
  ULONG count = engine_->GetPinCount();
  // Success here only postpones the failure: without pins BuildConnections finds no output pin and
  // Init fails.
  if (count == 0) return STATUS_SUCCESS;
  // How many objects are pins and how many nodes is not known yet, so each list gets room for all
  // of them.
  pins_ = static_cast<ListEntry*>(ExAllocatePoolWithTag(PagedPool, count * sizeof(ListEntry), kTopoTag));
  nodes_ = static_cast<ListEntry*>(ExAllocatePoolWithTag(PagedPool, count * sizeof(ListEntry), kTopoTag));
  if (!pins_ || !nodes_) return STATUS_INSUFFICIENT_RESOURCES;
  const bool capture = engine_->IsCapture() != 0;
  // Pins of type 0 go to the head: collect them first, then the others in order.
  for (int pass = 0; pass < 2; ++pass) {
    for (ULONG i = 0; i < count; ++i) {
      ICodecNode* object = nullptr;
      // The pointer from GetPin is not released here; an object that goes into a list gets a
      // reference of its own.
      if (!NT_SUCCESS(engine_->GetPin(i, &object)) || !object) continue;
      ULONG kind = object->GetKind();
      bool pin = kind == kNodeSourcePin || kind == kNodeSinkPin;
      // On a capture endpoint a sum node is presented as a pin and kept out of the node list.
      bool stereoMixPin = capture && kind == kNodeSum;
      // Nodes are taken in the second pass only, otherwise each would be listed twice. For a
      // speaker pin, a mute and a stream pin, in that order, the pins become stream, speaker and
      // the nodes just the mute.
      if (pass == 1 && !pin && !stereoMixPin) {
        object->AddRef();
        nodes_[nodeCount_++] = {object, object->GetId(), kind};
        continue;
      }
      if (!pin && !stereoMixPin) continue;
      bool headType = false;
      if (pin) {
        IEndpointPinType* type = nullptr;
        // A pin that cannot tell its type goes into neither list.
        if (!NT_SUCCESS(object->QueryInterface(IID_IEndpointPinType, reinterpret_cast<PVOID*>(&type))))
          continue;
        headType = type->GetType() == kEndpointStream;
        type->Release();
      }
      // The first pass keeps only stream pins and the second only the others. A sum node has
      // `headType` false and so joins in the second.
      if (headType != (pass == 0)) continue;
      object->AddRef();
      pins_[pinCount_++] = {object, object->GetId(), kind};
    }
  }
  return STATUS_SUCCESS;
}

NTSTATUS CKernelLibTopology::BuildPins() {
  if (pinCount_ == 0) return STATUS_SUCCESS;
  pinDescriptors_ = static_cast<PCPIN_DESCRIPTOR*>(
      ExAllocatePoolWithTag(PagedPool, pinCount_ * sizeof(PCPIN_DESCRIPTOR), kTopoTag));
  if (!pinDescriptors_) return STATUS_INSUFFICIENT_RESOURCES;
  // Fields that the loop does not set, such as the automation table, must read as zero or null.
  std::memset(static_cast<void*>(pinDescriptors_), 0, pinCount_ * sizeof(PCPIN_DESCRIPTOR));
  // Types 8 and 15 get a different name or category before Vista.
  const bool vista = RtlIsNtDdiVersionAvailable(NTDDI_VISTA) != FALSE;
  for (ULONG i = 0; i < pinCount_; ++i) {
    const ListEntry& pin = pins_[i];
    ULONG type = kPinTypeWithoutInterface;
    IEndpointPinType* pinType = nullptr;
    if (NT_SUCCESS(pin.object->QueryInterface(IID_IEndpointPinType, reinterpret_cast<PVOID*>(&pinType)))) {
      type = pinType->GetType();
      pinType->Release();
    }
    // A sink pin ends the codec path, so seen from the filter the data leaves there.
    const bool output = pin.kind == kNodeSinkPin;
    const GUID* category = nullptr;
    const GUID* name = nullptr;
    switch (type) {
      case 0: category = &KSCATEGORY_AUDIO; break;
      case 1: category = &KSNODETYPE_SPEAKER; break;
      case 2:
      case 16: category = &KSNODETYPE_HEADPHONES; break;
      case 3:
        category = &KSNODETYPE_SPDIF_INTERFACE;
        if (output) {
          GUID stored = {};
          // The name is looked up under this endpoint's index. If it cannot be read, the default
          // name is used, so a missing setting does not stop Init.
          if (NT_SUCCESS(SettingsReadWriteIndexed(adapter_->GetDeviceObject(), kSettingsRead, &stored,
                                                  sizeof(stored), u"SpdifOutName",
                                                  static_cast<LONG>(endpointIndex_)))) {
            spdifOutName_ = stored;
          } else {
            spdifOutName_ = kSpdifOutDefaultName;
          }
          // Must point at the member: `stored` is gone when the block ends, while the descriptor
          // is read much later.
          name = &spdifOutName_;
        } else {
          name = &kSpdifInName;
        }
        break;
      case 4:
        category = &KSNODETYPE_HDMI_INTERFACE;
        name = &kHdmiName;
        break;
      case 5:
        category = &KSNODETYPE_DISPLAYPORT_INTERFACE;
        name = &kDisplayPortName;
        break;
      case 6: category = &KSNODETYPE_LINE_CONNECTOR; break;
      case 7: category = &KSNODETYPE_MICROPHONE; break;
      case 8:
        category = &KSNODETYPE_ANALOG_CONNECTOR;
        name = vista ? &kAuxName : nullptr;
        break;
      case 9: category = &kType9; break;
      case 10: category = &kType10; break;
      case 11: category = &kType11; break;
      case 12: category = &kType12; break;
      case 13: category = &kType13; break;
      case 14: category = &kType14; break;
      case 15:
        category = vista ? &KSNODETYPE_ANALOG_CONNECTOR : &kStereoMixBeforeVista;
        name = vista ? &kStereoMixName : nullptr;
        break;
      // One pin of an unknown type makes the whole Init fail.
      default: return STATUS_INVALID_PARAMETER;
    }
    KSPIN_DESCRIPTOR& ks = pinDescriptors_[i].KsPinDescriptor;
    ks.DataRangesCount = 1;
    ks.DataRanges = g_bridgeRanges;
    ks.DataFlow = output ? KSPIN_DATAFLOW_OUT : KSPIN_DATAFLOW_IN;
    // Bridge pins stand for fixed wiring to a jack or to the wave filter, so clients cannot open
    // them.
    ks.Communication = KSPIN_COMMUNICATION_NONE;
    ks.Category = category;
    ks.Name = name;
  }
  return STATUS_SUCCESS;
}

NTSTATUS CKernelLibTopology::BuildNodes() {
  if (nodeCount_ == 0) return STATUS_SUCCESS;
  nodeDescriptors_ = static_cast<PCNODE_DESCRIPTOR*>(
      ExAllocatePoolWithTag(PagedPool, nodeCount_ * sizeof(PCNODE_DESCRIPTOR), kTopoTag));
  if (!nodeDescriptors_) return STATUS_INSUFFICIENT_RESOURCES;
  // Zeroing first gives defined content to entries that the loop does not reach. `nodeCount_` is
  // not lowered for them, so the indexes still match `nodes_`.
  std::memset(static_cast<void*>(nodeDescriptors_), 0, nodeCount_ * sizeof(PCNODE_DESCRIPTOR));
  for (ULONG i = 0; i < nodeCount_; ++i) {
    if (!NodeDescriptorOf(nodes_[i].kind, &nodeDescriptors_[i])) break;  // this and later nodes stay empty
  }
  return STATUS_SUCCESS;
}

const ListEntry* CKernelLibTopology::FindById(const ListEntry* list, ULONG count, ULONG id,
                                              ULONG* index) const {
  // The first match wins. On a miss `index` is not written, which is why callers start it at 0.
  for (ULONG i = 0; i < count; ++i) {
    if (list[i].id == id) {
      *index = i;
      return &list[i];
    }
  }
  return nullptr;
}

NTSTATUS CKernelLibTopology::AppendConnection(ULONG fromNode, ULONG fromPin, ULONG toNode, ULONG toPin) {
  if (connectionCount_ == connectionCapacity_) {
    // Starts at 8 and doubles: the ninth connection allocates 16 slots and copies the 8 old ones.
    ULONG capacity = connectionCapacity_ ? connectionCapacity_ * 2 : 8;
    auto* grown = static_cast<PCCONNECTION_DESCRIPTOR*>(
        ExAllocatePoolWithTag(PagedPool, capacity * sizeof(PCCONNECTION_DESCRIPTOR), kTopoTag));
    // The old table is still in `connections_` at this point, so ReleaseAll can free it.
    if (!grown) return STATUS_INSUFFICIENT_RESOURCES;
    if (connections_) {
      std::memcpy(grown, connections_, connectionCount_ * sizeof(PCCONNECTION_DESCRIPTOR));
      ExFreePoolWithTag(connections_, kTopoTag);
    }
    connections_ = grown;
    connectionCapacity_ = capacity;
  }
  connections_[connectionCount_++] = {fromNode, fromPin, toNode, toPin};
  return STATUS_SUCCESS;
}

// Goes from a node back towards the sources and adds each source's connections before its own. For
// pin 0, volume (node 0), mute (node 1) and output pin 1, the walk starts at the mute and yields
// pin 0 to node 0, then node 0 to node 1; BuildConnections adds node 1 to pin 1. On a node, pin 0
// is the output and the inputs count from 1.
NTSTATUS CKernelLibTopology::WalkInputs(const ListEntry& node, ULONG depth) {
  // The walk starts at depth 0, so a chain that goes deeper than 64 further steps ends in an
  // error, which fails Init.
  if (depth > kMaxWalkDepth) return STATUS_UNSUCCESSFUL;
  ULONG nodeIndex = 0;
  // The result needs no check, as callers pass entries taken from `nodes_`.
  FindById(nodes_, nodeCount_, node.id, &nodeIndex);
  ULONG inputCount = node.object->GetInputCount();
  // A node without inputs must share its id with a pin, and that pin then feeds its input 1.
  // Without such a pin the path has no source and the walk fails.
  if (inputCount == 0) {
    ULONG pinIndex = 0;
    if (!FindById(pins_, pinCount_, node.id, &pinIndex)) return STATUS_UNSUCCESSFUL;
    return AppendConnection(PCFILTER_NODE, pinIndex, nodeIndex, 1);
  }
  auto* inputs = static_cast<PULONG>(ExAllocatePoolWithTag(PagedPool, inputCount * sizeof(ULONG), kTopoTag));
  if (!inputs) return STATUS_INSUFFICIENT_RESOURCES;
  // Passed in as the room in `inputs` and read back afterwards, so the loop follows the count that
  // GetInputs leaves.
  ULONG count = inputCount;
  NTSTATUS status = node.object->GetInputs(&count, inputs);
  for (ULONG i = 0; NT_SUCCESS(status) && i < count; ++i) {
    ULONG index = 0;
    // Nodes are searched before pins, so an id found in both lists is walked as a node.
    if (const ListEntry* input = FindById(nodes_, nodeCount_, inputs[i], &index)) {
      status = WalkInputs(*input, depth + 1);
      if (NT_SUCCESS(status)) status = AppendConnection(index, 0, nodeIndex, i + 1);
    } else if (FindById(pins_, pinCount_, inputs[i], &index)) {
      // Input pins count from 1, as 0 is the output: the third input, i = 2, arrives at pin 3.
      status = AppendConnection(PCFILTER_NODE, index, nodeIndex, i + 1);
    } else {
      // An input id that is in neither list ends the loop, but the buffer is still freed below.
      status = STATUS_UNSUCCESSFUL;
    }
  }
  ExFreePoolWithTag(inputs, kTopoTag);
  return status;
}

NTSTATUS CKernelLibTopology::BuildConnections() {
  // The first sink pin in list order is the filter's output, and the walk starts from it.
  ULONG outputPin = 0;
  while (outputPin < pinCount_ && pins_[outputPin].kind != kNodeSinkPin) ++outputPin;
  if (outputPin == pinCount_) return STATUS_UNSUCCESSFUL;
  ULONG input = 0;
  // Room for one id: a sink pin is followed through a single input.
  ULONG count = 1;
  if (pins_[outputPin].object->GetInputCount() == 0) return STATUS_UNSUCCESSFUL;
  NTSTATUS status = pins_[outputPin].object->GetInputs(&count, &input);
  if (!NT_SUCCESS(status)) return status;
  ULONG index = 0;
  if (const ListEntry* node = FindById(nodes_, nodeCount_, input, &index)) {
    status = WalkInputs(*node, 0);
    return NT_SUCCESS(status) ? AppendConnection(index, 0, PCFILTER_NODE, outputPin) : status;
  }
  // Nothing lies between the two pins, so both ends of the connection belong to the filter itself.
  if (FindById(pins_, pinCount_, input, &index))
    return AppendConnection(PCFILTER_NODE, index, PCFILTER_NODE, outputPin);
  return STATUS_UNSUCCESSFUL;
}

void CKernelLibTopology::OnAdapterNotification(PVOID context, PVOID argument1, PVOID) {
  auto* self = static_cast<CKernelLibTopology*>(context);
  auto* note = static_cast<const AdapterNotification*>(argument1);
  // The adapter also sends other notifications to this callback; just this one code and detail
  // pair carries the id of a changed control in `value`.
  if (!self || !note || note->code != kNotifyControlChange || note->detail != kNotifyControlChangeDetail)
    return;
  for (ULONG i = 0; i < self->nodeCount_; ++i) {
    // Events name the node by its descriptor index, not the codec object's id.
    if (self->nodes_[i].id == note->value) {
      // With node ids 21 and 22, a note for 22 raises the event on node 1. An id that is not in
      // this filter is passed over.
      self->RaiseControlChange(i);
      return;
    }
  }
}

// ---- property and event handlers ----

CKernelLibTopology* MiniportOf(PUNKNOWN major) {
  // The request carries the miniport as its IMiniportTopology base, so the cast must pass through
  // that type to find the start of the object.
  return static_cast<CKernelLibTopology*>(static_cast<IMiniportTopology*>(major));
}

// The instance data begins with the channel number. Call it only after HasChannelAndValue has
// confirmed that the data is there.
ULONG ChannelOf(PPCPROPERTY_REQUEST request) { return *static_cast<PULONG>(request->Instance); }

bool HasChannelAndValue(PPCPROPERTY_REQUEST request) {
  return request->InstanceSize >= sizeof(ULONG) && request->Instance && request->ValueSize >= sizeof(ULONG) &&
         request->Value;
}

template <class Interface>
NTSTATUS QueryNode(PPCPROPERTY_REQUEST request, const IID& iid, const ListEntry** entry, Interface** node) {
  *entry = MiniportOf(request->MajorTarget)->Node(request->Node);
  // Node numbers at or beyond the node count end here, including the all-ones number of a request
  // on the filter itself.
  if (!*entry) return STATUS_INVALID_PARAMETER;
  // On success the caller owns a reference on the interface and must release it.
  return (*entry)->object->QueryInterface(iid, reinterpret_cast<PVOID*>(node));
}

// Basic support of a per-channel property: the access flags, the description, then one stepping per channel.
NTSTATUS ChannelBasicSupport(PPCPROPERTY_REQUEST request, ULONG channels, ULONG propType, LONG minimum,
                             LONG maximum, ULONG step) {
  // For two channels this is 2 * 16 + 40 + 16 = 88 bytes.
  const ULONG size = channels * sizeof(KSPROPERTY_STEPPING_LONG) + sizeof(KSPROPERTY_DESCRIPTION) +
                     sizeof(KSPROPERTY_MEMBERSHEADER);
  // A caller that only asks for the size gets it along with an error status, and can come back
  // with a large enough buffer.
  if (request->ValueSize < sizeof(ULONG)) {
    request->ValueSize = size;
    return STATUS_BUFFER_TOO_SMALL;
  }
  // From 4 to 39 bytes there is room for the access flags alone, which is a valid short answer.
  if (request->ValueSize < sizeof(KSPROPERTY_DESCRIPTION)) {
    *static_cast<PULONG>(request->Value) = kAccessFlags;
    request->ValueSize = sizeof(ULONG);
    return STATUS_SUCCESS;
  }
  auto* description = static_cast<PKSPROPERTY_DESCRIPTION>(request->Value);
  *description = {kAccessFlags, size, {KSPROPTYPESETID_General, propType, 0}, 1, 0};
  // The description has been written with the full size in it, so the caller can see how much more
  // to ask for.
  if (request->ValueSize < size) {
    request->ValueSize = sizeof(KSPROPERTY_DESCRIPTION);
    return STATUS_SUCCESS;
  }
  auto* header = reinterpret_cast<PKSPROPERTY_MEMBERSHEADER>(description + 1);
  *header = {KSPROPERTY_MEMBER_STEPPEDRANGES, sizeof(KSPROPERTY_STEPPING_LONG), channels,
             KSPROPERTY_MEMBER_FLAG_BASICSUPPORT_MULTICHANNEL};
  auto* steppings = reinterpret_cast<PKSPROPERTY_STEPPING_LONG>(header + 1);
  // The codec object reports one range, so each channel gets the same stepping.
  for (ULONG i = 0; i < channels; ++i) steppings[i] = {step, 0, {minimum, maximum}};
  request->ValueSize = size;
  return STATUS_SUCCESS;
}

NTSTATUS PropertySwitch(PPCPROPERTY_REQUEST request) {
  ULONG id = request->PropertyItem->Id;
  if (id != KSPROPERTY_AUDIO_MUTE && id != KSPROPERTY_AUDIO_AGC && id != KSPROPERTY_AUDIO_LOUDNESS) {
    return STATUS_INVALID_PARAMETER;
  }
  const ListEntry* entry = nullptr;
  INodeSwitch* node = nullptr;
  NTSTATUS status = QueryNode(request, IID_INodeSwitch, &entry, &node);
  if (!NT_SUCCESS(status)) return status;
  // Basic support is tested first because it needs no channel number, which HasChannelAndValue
  // would insist on.
  if (request->Verb & KSPROPERTY_TYPE_BASICSUPPORT) {
    ULONG channels = 0;
    status = node->GetChannelCount(&channels);
    if (NT_SUCCESS(status)) status = ChannelBasicSupport(request, channels, kPropTypeBool, 0, 1, 1);
  } else if (!HasChannelAndValue(request)) {
    status = STATUS_INVALID_PARAMETER;
  } else if (request->Verb & KSPROPERTY_TYPE_GET) {
    *static_cast<PULONG>(request->Value) = 0;
    // GetSwitch writes a single byte, so the whole ULONG was cleared before it; otherwise the
    // upper three bytes would keep what the caller had there.
    status = node->GetSwitch(ChannelOf(request), static_cast<PUCHAR>(request->Value));
    request->ValueSize = sizeof(ULONG);
  } else {
    // Any nonzero value counts as on and reaches the codec object as exactly 1.
    status = node->SetSwitch(ChannelOf(request), *static_cast<PULONG>(request->Value) != 0 ? 1 : 0);
    request->ValueSize = sizeof(ULONG);
  }
  // Every path after a successful query comes through here, so the reference is given back once.
  node->Release();
  return status;
}

bool LevelPairing(const PCPROPERTY_ITEM* item, ULONG kind) {
  // The private level property suits any node kind; the query for INodeLevel that follows decides
  // whether the node really has a level.
  if (*item->Set == KSPROPSETID_RvTopology) return item->Id == kRvTopologyNodeLevel;
  switch (item->Id) {
    case KSPROPERTY_AUDIO_VOLUMELEVEL: return kind == kNodeVolume || kind == kNodeVolumeNamed;
    case KSPROPERTY_AUDIO_BASS: return kind == kNodeBass;
    case KSPROPERTY_AUDIO_MID: return kind == kNodeMid;
    case KSPROPERTY_AUDIO_TREBLE: return kind == kNodeTreble;
    default: return false;
  }
}

NTSTATUS LevelGetSet(PPCPROPERTY_REQUEST request, INodeLevel* node) {
  if (!HasChannelAndValue(request)) return STATUS_INVALID_PARAMETER;
  NTSTATUS status;
  if (request->Verb & KSPROPERTY_TYPE_GET) {
    status = node->GetLevel(ChannelOf(request), static_cast<PLONG>(request->Value));
  } else {
    status = node->SetLevel(ChannelOf(request), *static_cast<PLONG>(request->Value));
  }
  request->ValueSize = sizeof(LONG);
  return status;
}

NTSTATUS PropertyLevel(PPCPROPERTY_REQUEST request) {
  const ListEntry* entry = MiniportOf(request->MajorTarget)->Node(request->Node);
  // Checked before the object is queried, so that a bass request on a treble node, for example,
  // cannot set the wrong control.
  if (!entry || !LevelPairing(request->PropertyItem, entry->kind)) return STATUS_INVALID_PARAMETER;
  INodeLevel* node = nullptr;
  NTSTATUS status = QueryNode(request, IID_INodeLevel, &entry, &node);
  if (!NT_SUCCESS(status)) return status;
  if (request->Verb & KSPROPERTY_TYPE_BASICSUPPORT) {
    ULONG channels = 0;
    LONG maximum = 0, minimum = 0, step = 0;
    status = node->GetChannelCount(&channels);
    // GetRange returns the maximum first, whereas ChannelBasicSupport takes the minimum first;
    // keep the two orders apart when changing either.
    if (NT_SUCCESS(status)) status = node->GetRange(&maximum, &minimum, &step);
    if (NT_SUCCESS(status)) {
      status =
          ChannelBasicSupport(request, channels, kPropTypeLong, minimum, maximum, static_cast<ULONG>(step));
    }
  } else {
    status = LevelGetSet(request, node);
    // Only a successful set through the private property raises the event here; the standard
    // property leaves that out.
    if (NT_SUCCESS(status) && (request->Verb & KSPROPERTY_TYPE_SET) &&
        *request->PropertyItem->Set == KSPROPSETID_RvTopology) {
      MiniportOf(request->MajorTarget)->RaiseControlChange(request->Node);
    }
  }
  node->Release();
  return status;
}

NTSTATUS PropertyMux(PPCPROPERTY_REQUEST request) {
  if (request->PropertyItem->Id != KSPROPERTY_AUDIO_MUX_SOURCE) return STATUS_INVALID_PARAMETER;
  const ListEntry* entry = nullptr;
  INodeMux* node = nullptr;
  NTSTATUS status = QueryNode(request, IID_INodeMux, &entry, &node);
  if (!NT_SUCCESS(status)) return status;
  // The source selection belongs to the whole node, so no channel number is needed, just room for
  // one ULONG.
  if (request->ValueSize < sizeof(ULONG) || !request->Value) {
    status = STATUS_INVALID_PARAMETER;
  } else {
    status = (request->Verb & KSPROPERTY_TYPE_GET) ? node->GetSelected(static_cast<PULONG>(request->Value))
                                                   : node->SetSelected(*static_cast<PULONG>(request->Value));
    request->ValueSize = sizeof(ULONG);
  }
  node->Release();
  return status;
}

// Basic support of a device-specific control without members: the flags, then the description alone.
NTSTATUS DescriptionOnly(PPCPROPERTY_REQUEST request, ULONG size, ULONG propType, ULONG membersLists,
                         bool* complete) {
  *complete = false;
  // The same size steps as in ChannelBasicSupport, except that it stops after the description; a
  // caller with members to report adds them itself.
  if (request->ValueSize < sizeof(ULONG)) {
    request->ValueSize = size;
    return STATUS_BUFFER_TOO_SMALL;
  }
  if (request->ValueSize < sizeof(KSPROPERTY_DESCRIPTION)) {
    *static_cast<PULONG>(request->Value) = kAccessFlags;
    request->ValueSize = sizeof(ULONG);
    return STATUS_SUCCESS;
  }
  *static_cast<PKSPROPERTY_DESCRIPTION>(request->Value) = {
      kAccessFlags, size, {KSPROPTYPESETID_General, propType, 0}, membersLists, 0};
  // Replaces the caller's buffer size with 40, so whoever needs the original must save it first.
  // `complete` therefore becomes true only for a control whose full answer is the description
  // alone.
  request->ValueSize = sizeof(KSPROPERTY_DESCRIPTION);
  *complete = request->ValueSize >= size;
  return STATUS_SUCCESS;
}

// The member of a kind-8 node's basic support: its size, control type, value size and range.
struct DevLevelMember {
  ULONG size;
  GUID type;
  ULONG valueSize;
  LONG maximum;
  LONG minimum;
  LONG step;
};
// Clients read this as raw bytes, so there must be no padding: 4 + 16 + 4 + 3 * 4 = 36.
static_assert(sizeof(DevLevelMember) == 36);
constexpr ULONG kDevLevelSupportSize =
    sizeof(KSPROPERTY_DESCRIPTION) + sizeof(KSPROPERTY_MEMBERSHEADER) + sizeof(DevLevelMember);
// 40 for the description, 16 for the header and 36 for the member.
static_assert(kDevLevelSupportSize == 92);

NTSTATUS DevLevel(PPCPROPERTY_REQUEST request, const ListEntry* entry) {
  INodeLevel* node = nullptr;
  NTSTATUS status = entry->object->QueryInterface(IID_INodeLevel, reinterpret_cast<PVOID*>(&node));
  if (!NT_SUCCESS(status)) return status;
  if (request->Verb & KSPROPERTY_TYPE_BASICSUPPORT) {
    // Saved now, because DescriptionOnly overwrites the field and the test below needs the real
    // buffer size.
    ULONG valueSize = request->ValueSize;
    bool unused = false;
    status = DescriptionOnly(request, kDevLevelSupportSize, kPropTypeLong, 0, &unused);
    if (NT_SUCCESS(status) && valueSize >= kDevLevelSupportSize) {
      auto* description = static_cast<PKSPROPERTY_DESCRIPTION>(request->Value);
      // The description was written with a count of 0, which is right for a buffer of 40 to 91
      // bytes; it becomes 1 only when the member follows.
      description->MembersListCount = 1;
      auto* header = reinterpret_cast<PKSPROPERTY_MEMBERSHEADER>(description + 1);
      *header = {KSPROPERTY_MEMBER_VALUES, sizeof(DevLevelMember), 1, 0};
      auto* member = reinterpret_cast<DevLevelMember*>(header + 1);
      *member = {sizeof(DevLevelMember), kDevLevelType, 12, 0, 0, 0};
      // Writes the range straight into the reply. If it fails, that status goes back to the
      // caller.
      status = node->GetRange(&member->maximum, &member->minimum, &member->step);
      request->ValueSize = kDevLevelSupportSize;
    }
  } else {
    // Unlike the two other device-specific kinds, this one needs a channel number in the instance
    // data.
    status = LevelGetSet(request, node);
  }
  node->Release();
  return status;
}

NTSTATUS DevSwitch(PPCPROPERTY_REQUEST request, const ListEntry* entry) {
  INodeSwitch* node = nullptr;
  NTSTATUS status = entry->object->QueryInterface(IID_INodeSwitch, reinterpret_cast<PVOID*>(&node));
  if (!NT_SUCCESS(status)) return status;
  if (request->Verb & KSPROPERTY_TYPE_BASICSUPPORT) {
    bool unused = false;
    // The size asked for is that of the description, so a buffer of 40 bytes gets the complete
    // answer.
    status = DescriptionOnly(request, sizeof(KSPROPERTY_DESCRIPTION), kPropTypeBool, 0, &unused);
  } else if (request->ValueSize < sizeof(ULONG) || !request->Value) {
    status = STATUS_INVALID_PARAMETER;
  } else if (request->Verb & KSPROPERTY_TYPE_GET) {
    // GetSwitch fills one byte; going through a local widens it cleanly to the ULONG of the reply.
    // The switch exists once per node, hence channel 0.
    UCHAR value = 0;
    status = node->GetSwitch(0, &value);
    *static_cast<PULONG>(request->Value) = value;
    request->ValueSize = sizeof(ULONG);
  } else {
    status = node->SetSwitch(0, *static_cast<PULONG>(request->Value) != 0 ? 1 : 0);
    request->ValueSize = sizeof(ULONG);
  }
  node->Release();
  return status;
}

// A kind-13 node's basic support: one members list of one range, 1 to 17.
struct DevValueSupport {
  // Laid directly over the caller's buffer, so the three parts must follow each other without
  // gaps: 40 + 16 + 8 = 64.
  KSPROPERTY_DESCRIPTION description;
  KSPROPERTY_MEMBERSHEADER header;
  KSPROPERTY_BOUNDS_LONG bounds;
};
static_assert(sizeof(DevValueSupport) == 64);

NTSTATUS DevValue(PPCPROPERTY_REQUEST request, const ListEntry* entry) {
  INodeValue* node = nullptr;
  NTSTATUS status = entry->object->QueryInterface(IID_INodeValue, reinterpret_cast<PVOID*>(&node));
  if (!NT_SUCCESS(status)) return status;
  if (request->Verb & KSPROPERTY_TYPE_BASICSUPPORT) {
    const ULONG valueSize = request->ValueSize;
    bool unused = false;
    status = DescriptionOnly(request, sizeof(DevValueSupport), kPropTypeUlong, 0, &unused);
    // Tests the saved size, as the request now holds 40. With 40 to 63 bytes the caller keeps the
    // plain description and its count of 0.
    if (NT_SUCCESS(status) && valueSize >= sizeof(DevValueSupport)) {
      auto* support = static_cast<DevValueSupport*>(request->Value);
      support->description.MembersListCount = 1;
      support->header = {KSPROPERTY_MEMBER_RANGES, sizeof(KSPROPERTY_BOUNDS_LONG), 1, 0};
      // The order is minimum, then maximum.
      support->bounds = {1, 17};
      request->ValueSize = sizeof(DevValueSupport);
    }
  } else if (request->ValueSize < sizeof(ULONG) || !request->Value) {
    status = STATUS_INVALID_PARAMETER;
  } else {
    status = (request->Verb & KSPROPERTY_TYPE_GET) ? node->GetValue(static_cast<PULONG>(request->Value))
                                                   : node->SetValue(*static_cast<PULONG>(request->Value));
    request->ValueSize = sizeof(ULONG);
  }
  node->Release();
  return status;
}

NTSTATUS PropertyDeviceSpecific(PPCPROPERTY_REQUEST request) {
  if (request->PropertyItem->Id != KSPROPERTY_AUDIO_DEV_SPECIFIC) return STATUS_INVALID_PARAMETER;
  const ListEntry* entry = MiniportOf(request->MajorTarget)->Node(request->Node);
  if (!entry) return STATUS_INVALID_PARAMETER;
  // The three kinds share one property id, so the kind decides how the value is read and what
  // basic support reports.
  switch (entry->kind) {
    case kNodeDeviceSpecific: return DevLevel(request, entry);
    case kNodeDevValue: return DevValue(request, entry);
    case kNodeDevSwitch: return DevSwitch(request, entry);
    default: return STATUS_INVALID_PARAMETER;
  }
}

NTSTATUS PropertyDeviceSpecificType(PPCPROPERTY_REQUEST request) {
  const ListEntry* entry = MiniportOf(request->MajorTarget)->Node(request->Node);
  if (!entry || request->PropertyItem->Id != 1 || !(request->Verb & KSPROPERTY_TYPE_GET) ||
      request->ValueSize < sizeof(GUID) || !request->Value) {
    return STATUS_INVALID_PARAMETER;
  }
  // Lets a client find out which of the three controls it has, since their node descriptors are
  // identical. Any other kind has no type and is refused.
  const GUID* type = entry->kind == kNodeDeviceSpecific ? &kDevLevelType
                     : entry->kind == kNodeDevValue     ? &kDevValueType
                     : entry->kind == kNodeDevSwitch    ? &kDevSwitchType
                                                        : nullptr;
  if (!type) return STATUS_INVALID_PARAMETER;
  std::memcpy(request->Value, type, sizeof(GUID));
  request->ValueSize = sizeof(GUID);
  return STATUS_SUCCESS;
}

NTSTATUS PropertyFilter(PPCPROPERTY_REQUEST request) {
  if (*request->PropertyItem->Set != KSPROPSETID_RvTopology) return STATUS_INVALID_DEVICE_REQUEST;
  CKernelLibTopology* miniport = MiniportOf(request->MajorTarget);
  switch (request->PropertyItem->Id) {
    case kRvTopologyFeatureRecord: {
      if (request->ValueSize < sizeof(RvFeatureFlags) || !request->Value)
        return STATUS_INVALID_DEVICE_REQUEST;
      // The adapter fills the caller's buffer itself with the record of this miniport's endpoint;
      // nothing is cached here.
      NTSTATUS status = miniport->Adapter()->GetStreamEngineInfo(
          miniport->EndpointIndex(), static_cast<RvFeatureFlags*>(request->Value));
      request->ValueSize = sizeof(RvFeatureFlags);
      return status;
    }
    // Succeeds with an empty answer.
    case kRvTopologyEmpty: request->ValueSize = 0; return STATUS_SUCCESS;
    default: return STATUS_INVALID_DEVICE_REQUEST;
  }
}

NTSTATUS EventControlChange(PPCEVENT_REQUEST request) {
  CKernelLibTopology* miniport = MiniportOf(request->MajorTarget);
  // Events exist on nodes only, so a request on the filter itself, whose node number is out of
  // range, is refused.
  if (request->Node >= miniport->NodeCount()) return STATUS_INVALID_PARAMETER;
  switch (request->Verb) {
    case PCEVENT_VERB_ADD:
      if (!request->EventEntry || !miniport->PortEvents()) return STATUS_UNSUCCESSFUL;
      // From here the port's list holds the entry, and GenerateEventList in RaiseControlChange
      // picks it from there.
      miniport->PortEvents()->AddEventToEventList(request->EventEntry);
      return STATUS_SUCCESS;
    // The miniport keeps no record of listeners, so it has nothing to undo when one leaves.
    case PCEVENT_VERB_REMOVE:
    case PCEVENT_VERB_SUPPORT: return STATUS_SUCCESS;
    default: return STATUS_INVALID_PARAMETER;
  }
}

}  // namespace

NTSTATUS CreateMiniportTopology(PUNKNOWN* unknown, REFCLSID, PUNKNOWN outerUnknown, POOL_TYPE poolType,
                                ULONG endpointIndex) {
  if (!unknown) return STATUS_INVALID_PARAMETER;
  auto* miniport = new (poolType, kTopoTag) CKernelLibTopology(outerUnknown, endpointIndex);
  // The pool form of new reports failure by returning null, not by throwing.
  if (!miniport) {
    *unknown = nullptr;
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  *unknown = miniport->NonDelegatingUnknown();
  // The caller's reference must count on the inner object; an ordinary AddRef would go to the
  // outer object when there is one.
  miniport->NonDelegatingAddRef();
  return STATUS_SUCCESS;
}
