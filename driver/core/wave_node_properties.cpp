// The property items of a render wave filter's nodes: the volume nodes' levels, the sample-rate node, the
// speaker configuration of the DAC and 3D nodes, the processor load, and the game-audio sets of the 3D
// node. A request on a pin goes to that pin's stream; requests on the filter itself are answered here.

#include <array>
#include <cstring>

#include "driver/core/wave_filter_properties.h"
#include "driver/core/wave_miniport.h"
#include "driver/core/wave_render_stream.h"
#include "platform/kernel/debug.h"
#include "platform/portcls/ks_constants.h"

namespace {

constexpr ULONG kNoNode = 0xFFFFFFFF;
constexpr ULONG kGet = PCPROPERTY_ITEM_FLAG_GET;
constexpr ULONG kSet = PCPROPERTY_ITEM_FLAG_SET;
constexpr ULONG kSupport = PCPROPERTY_ITEM_FLAG_BASICSUPPORT;
constexpr ULONG kGetSet = kGet | kSet;
constexpr ULONG kCpuResources = 33;
constexpr ULONG kStereoSpeakerGeometry = 34;
constexpr ULONG kVolumeNodeFirst = 0, kVolumeNodeSecond = 3, kSrcNode = 4, kDacNode = 6, k3dNode = 1;
constexpr LONG kLevelFloor = LONG(0xFFA00000);  // -96 dB in 16.16
constexpr ULONG kVolumeAccess = 0x203;

CKernelLibWaveCyclic* FilterOf(PPCPROPERTY_REQUEST request) {
  if (!request->MajorTarget) return nullptr;
  // The filter has several base classes, so the pointer must be cast back through the interface it
  // was stored as; a direct cast through another base would give a wrong address. This relies on
  // MajorTarget being the IMiniportWaveCyclic pointer.
  return static_cast<CKernelLibWaveCyclic*>(static_cast<IMiniportWaveCyclic*>(request->MajorTarget));
}

bool HasValue(PPCPROPERTY_REQUEST request) { return request->Value && request->ValueSize >= sizeof(ULONG); }

bool ChannelOf(PPCPROPERTY_REQUEST request, ULONG* channel) {
  if (!request->Instance || request->InstanceSize < sizeof(ULONG)) return false;
  // Copied bytewise, so the instance data needs no alignment. The number is not range-checked
  // here; the callers decide which channels they accept.
  std::memcpy(channel, request->Instance, sizeof(ULONG));
  return true;
}

// The caller must have checked the buffer with HasValue. ValueSize goes back as the number of
// bytes written, even if the buffer was larger.
void PutUlong(PPCPROPERTY_REQUEST request, ULONG value) {
  std::memcpy(request->Value, &value, sizeof value);
  request->ValueSize = sizeof value;
}

// One interface of the stream a request came on, held for the handler's run.
template <class Interface>
class StreamInterface {
 public:
  StreamInterface(PPCPROPERTY_REQUEST request, REFIID iid) {
    PVOID found = nullptr;
    status_ = request->MinorTarget ? request->MinorTarget->QueryInterface(iid, &found) : STATUS_INVALID_PARAMETER;
    // A query that succeeds without giving a pointer counts as a failure, so Status() and the bool
    // test always agree.
    if (NT_SUCCESS(status_) && !found) status_ = STATUS_INVALID_PARAMETER;
    if (NT_SUCCESS(status_)) interface_ = static_cast<Interface*>(found);
  }
  ~StreamInterface() {
    if (interface_) interface_->Release();
  }
  // A copy would release the same reference twice.
  StreamInterface(const StreamInterface&) = delete;
  StreamInterface& operator=(const StreamInterface&) = delete;

  Interface* operator->() const { return interface_; }
  explicit operator bool() const { return interface_ != nullptr; }
  NTSTATUS Status() const { return status_; }

 private:
  Interface* interface_ = nullptr;
  NTSTATUS status_;
};

// The stored level slot of a volume node, or -1.
int LevelSlot(ULONG node) { return node == kVolumeNodeFirst ? 0 : node == kVolumeNodeSecond ? 1 : -1; }

NTSTATUS VolumeBasicSupport(PPCPROPERTY_REQUEST request) {
  struct Reply {
    KSPROPERTY_DESCRIPTION description;
    KSPROPERTY_MEMBERSHEADER members;
    KSPROPERTY_STEPPING_LONG stepping;
  };
  // The parts are 40 bytes of description, 16 of members header and 16 of stepping range. They
  // must lie without gaps, because the reply is copied out as one block.
  static_assert(sizeof(Reply) == 72);
  if (LevelSlot(request->Node) < 0) {
    DbgPrint("CKernelLibWaveCyclic::PropertyHandler_Vol ASSERT\n");
    return STATUS_INVALID_PARAMETER;
  }
  if (!request->Value || request->ValueSize < sizeof(ULONG)) return STATUS_INVALID_DEVICE_REQUEST;
  Reply reply{{kVolumeAccess, sizeof(Reply), {KSPROPTYPESETID_General, 3, 0}, 1, 0},
              {KSPROPERTY_MEMBER_STEPPEDRANGES, 16, 1, 0},
              {0x10000, 0, {kLevelFloor, 0}}};  // 1 dB steps from -96 dB to 0 dB
  // Answers with the largest part that fits: 4 bytes of access flags, the 40-byte description or
  // all 72 bytes. A 50-byte buffer gets 40, and the description's size field still says 72, so the
  // caller can see how much to ask for.
  ULONG size = sizeof(ULONG);
  if (request->ValueSize >= sizeof(Reply)) {
    size = sizeof(Reply);
  } else if (request->ValueSize >= sizeof(KSPROPERTY_DESCRIPTION)) {
    size = sizeof(KSPROPERTY_DESCRIPTION);
  }
  std::memcpy(request->Value, &reply, size);
  request->ValueSize = size;
  return STATUS_SUCCESS;
}

// A level of one of the stream's two volume nodes. A set answers success whatever the stream answered:
// the system's audio stack, which sends these, relies on that.
NTSTATUS StreamVolume(PPCPROPERTY_REQUEST request, LONG channel) {
  const int slot = LevelSlot(request->Node);
  if (request->Verb != KSPROPERTY_TYPE_GET && request->Verb != KSPROPERTY_TYPE_SET) return STATUS_INVALID_PARAMETER;
  StreamInterface<IWaveStreamVolume> volume(request, IID_IWaveStreamVolume);
  if (!volume || slot < 0) return STATUS_INVALID_PARAMETER;
  const ULONG verb = request->Verb == KSPROPERTY_TYPE_GET ? kStreamVerbGet : kStreamVerbSet;
  LONG level = 0;
  if (verb == kStreamVerbSet) std::memcpy(&level, request->Value, sizeof level);
  const NTSTATUS status =
      slot == 0 ? volume->ChannelLevel(verb, channel, &level, 0x10000) : volume->ChannelLevel2(verb, channel, &level);
  if (verb == kStreamVerbSet) return STATUS_SUCCESS;
  // The request's value is written only when the stream delivered a level; on failure the buffer
  // stays as it came.
  if (NT_SUCCESS(status)) PutUlong(request, ULONG(level));
  return status;
}

NTSTATUS VolumeHandler(PPCPROPERTY_REQUEST request) {
  CKernelLibWaveCyclic* filter = FilterOf(request);
  if (!filter || request->Node == kNoNode || request->PropertyItem->Id != KSPROPERTY_AUDIO_VOLUMELEVEL)
    return STATUS_INVALID_PARAMETER;
  // Answered before the checks below because a support query names no channel and does its own
  // size check.
  if (request->Verb == KSPROPERTY_TYPE_BASICSUPPORT) return VolumeBasicSupport(request);
  ULONG channel = 0;
  if (!HasValue(request) || !ChannelOf(request, &channel)) return STATUS_INVALID_PARAMETER;
  // A stream gets the channel as a signed number without a range check, so 0xFFFFFFFF arrives as
  // -1. The filter's own levels below accept only channels 0 to 7.
  if (request->MinorTarget) return StreamVolume(request, LONG(channel));
  const int slot = LevelSlot(request->Node);
  if (channel > 7 || slot < 0) return STATUS_INVALID_PARAMETER;
  // A reference into the filter's level table: the set below writes through it and nothing else,
  // so no stream hears of the new level from here.
  LONG& stored = filter->NodeLevel(ULONG(slot), channel);
  if (request->Verb == KSPROPERTY_TYPE_GET) {
    PutUlong(request, ULONG(stored));
    return STATUS_SUCCESS;
  }
  if (request->Verb != KSPROPERTY_TYPE_SET) return STATUS_INVALID_PARAMETER;
  LONG level;
  std::memcpy(&level, request->Value, sizeof level);
  // Levels are clamped to the range that basic support reports, then lose their fraction. Clearing
  // the low 16 bits of a negative number moves it down: -1.5 dB is 0xFFFE8000 and becomes
  // 0xFFFE0000, which is -2 dB.
  if (level > 0) level = 0;
  if (level < kLevelFloor) level = kLevelFloor;
  stored = LONG(ULONG(level) & 0xFFFF0000u);  // whole decibels, rounded down
  return STATUS_SUCCESS;
}

NTSTATUS CpuHandler(PPCPROPERTY_REQUEST request) {
  // Tests the GET bit instead of comparing the whole verb, so a verb with further bits set is
  // answered as well.
  if (request->Node == kNoNode || !(request->Verb & KSPROPERTY_TYPE_GET) ||
      request->PropertyItem->Id != kCpuResources || !HasValue(request))
    return STATUS_INVALID_PARAMETER;
  PutUlong(request, 0);  // not on the host processor
  return STATUS_SUCCESS;
}

NTSTATUS SampleRateHandler(PPCPROPERTY_REQUEST request) {
  // The rate belongs to a stream and the filter keeps none for this node, so a request without a
  // stream cannot be answered.
  if (!request->MinorTarget) {
    DbgPrint("CKernelLibWaveCyclic::PropertyHandler_Ulong PropertyRequest->MinorTarget = NULL\n");
    return STATUS_INVALID_PARAMETER;
  }
  // The sample rate is reached through the same stream interface as the volume levels.
  StreamInterface<IWaveStreamVolume> stream(request, IID_IWaveStreamVolume);
  if (request->Node != kSrcNode || !stream || request->PropertyItem->Id != KSPROPERTY_AUDIO_SAMPLING_RATE ||
      !HasValue(request))
    return STATUS_INVALID_PARAMETER;
  ULONG rate = 0;
  if (request->Verb == KSPROPERTY_TYPE_GET) {
    const NTSTATUS status = stream->SamplingRate(kStreamVerbGet, &rate);
    if (NT_SUCCESS(status)) PutUlong(request, rate);
    return status;
  }
  if (request->Verb != KSPROPERTY_TYPE_SET) return STATUS_INVALID_PARAMETER;
  std::memcpy(&rate, request->Value, sizeof rate);
  // Unlike a volume set, the stream's own answer goes back to the caller.
  return stream->SamplingRate(kStreamVerbSet, &rate);
}

// Reads and changes the filter's own two values. MinorTarget is not looked at, so a request on a
// stream gives the same answer as one on the filter.
NTSTATUS SpeakerConfigHandler(PPCPROPERTY_REQUEST request) {
  CKernelLibWaveCyclic* filter = FilterOf(request);
  if ((request->Node != kDacNode && request->Node != k3dNode) || !filter || !HasValue(request)) {
    DbgPrint("Leave CKernelLibWaveCyclic::PropertyHandler_SpeakerConfig status = %x\n",
             unsigned(STATUS_INVALID_PARAMETER));
    return STATUS_INVALID_PARAMETER;
  }
  const ULONG id = request->PropertyItem->Id;
  if (request->Verb == KSPROPERTY_TYPE_GET) {
    if (id == KSPROPERTY_AUDIO_CHANNEL_CONFIG) {
      PutUlong(request, filter->ChannelConfig());
    } else if (id == kStereoSpeakerGeometry) {
      PutUlong(request, ULONG(filter->StereoGeometry()));
    } else {
      return STATUS_INVALID_PARAMETER;
    }
    return STATUS_SUCCESS;
  }
  if (request->Verb != KSPROPERTY_TYPE_SET) return STATUS_INVALID_PARAMETER;
  // Read as signed so that the geometry test below can compare with -1; a later get returns that
  // value as 0xFFFFFFFF.
  LONG value;
  std::memcpy(&value, request->Value, sizeof value);
  if (id == KSPROPERTY_AUDIO_CHANNEL_CONFIG) {
    filter->ChannelConfig() = ULONG(value);
    return STATUS_SUCCESS;
  }
  if (id != kStereoSpeakerGeometry) return STATUS_INVALID_PARAMETER;
  // Only these five geometries are kept. A value such as 30 is refused and the stored one stays;
  // the value Init starts with, 180, is in the list.
  if (value != 5 && value != 10 && value != 20 && value != 180 && value != -1) return STATUS_INVALID_PARAMETER;
  filter->StereoGeometry() = value;
  return STATUS_SUCCESS;
}

NTSTATUS PlaceholderHandler(PPCPROPERTY_REQUEST request) {
  if (request->Node != k3dNode) return STATUS_NOT_IMPLEMENTED;
  // A get or set of id 1 is accepted without reading or writing the value buffer.
  if (request->PropertyItem->Id == 1 && (request->Verb == KSPROPERTY_TYPE_GET || request->Verb == KSPROPERTY_TYPE_SET))
    return STATUS_SUCCESS;
  return STATUS_INVALID_PARAMETER;
}

// DirectSound 3D buffer and listener requests: without a stream they succeed and do nothing.
NTSTATUS ThreeDHandler(PPCPROPERTY_REQUEST request) {
  if (!FilterOf(request) || !request->MinorTarget) return STATUS_SUCCESS;
  if (request->Node != k3dNode) return STATUS_UNSUCCESSFUL;
  StreamInterface<IWaveStream3D> stream(request, IID_IWaveStream3D);
  if (!stream) return STATUS_UNSUCCESSFUL;
  // The sets are compared by GUID value, not by pointer. Only the listener and buffer sets are
  // registered with this handler, so whatever is not the listener set belongs to the buffer.
  if (*request->PropertyItem->Set == KSPROPSETID_DirectSound3DListener) return stream->ListenerProperty(request);
  return stream->BufferProperty(request);
}

// Every other set of the 3D node reaches the stream's environment.
NTSTATUS EnvironmentSetHandler(PPCPROPERTY_REQUEST request) {
  // Here a missing stream is an error, unlike in ThreeDHandler, because the filter has no
  // environment of its own to answer with.
  if (!FilterOf(request) || !request->MinorTarget) return STATUS_UNSUCCESSFUL;
  StreamInterface<IWaveStream3D> stream(request, IID_IWaveStream3D);
  // Passes on the stream's reason for not having the interface, where ThreeDHandler gives one
  // general failure.
  if (!stream) return stream.Status();
  if (request->Node != k3dNode) return STATUS_UNSUCCESSFUL;
  if (request->Verb == KSPROPERTY_TYPE_GET || request->Verb == KSPROPERTY_TYPE_SET)
    return stream->EnvironmentProperty(request);
  // Support queries arrive here as a verb of their own, since the items of these sets carry the
  // basic-support flag.
  if (request->Verb == KSPROPERTY_TYPE_BASICSUPPORT) return stream->EnvironmentBasicSupport(request);
  return STATUS_INVALID_PARAMETER;
}

// ---- the tables

const PCPROPERTY_ITEM kVolumeItems[] = {
    {&KSPROPSETID_Audio, KSPROPERTY_AUDIO_VOLUMELEVEL, kGetSet | kSupport, VolumeHandler},
    {&KSPROPSETID_Audio, kCpuResources, kGet, CpuHandler}};
const PCPROPERTY_ITEM kSampleRateItems[] = {
    {&KSPROPSETID_Audio, KSPROPERTY_AUDIO_SAMPLING_RATE, kGetSet, SampleRateHandler},
    {&KSPROPSETID_Audio, kCpuResources, kGet, CpuHandler}};
const PCPROPERTY_ITEM kSpeakerConfigItems[] = {
    {&KSPROPSETID_Audio, KSPROPERTY_AUDIO_CHANNEL_CONFIG, kGetSet, SpeakerConfigHandler},
    {&KSPROPSETID_Audio, kStereoSpeakerGeometry, kGetSet, SpeakerConfigHandler}};

// A run of consecutive ids of one set with one handler; `flags` null: every id gets `allFlags`.
struct ItemRun {
  const GUID* set;
  ULONG firstId;
  ULONG count;
  // Zero sends the table builder to `flags`, indexed by the id's place in the run. Such a run can
  // have at most seven ids, the size of that array.
  ULONG allFlags;
  PCPFNPROPERTY_HANDLER handler;
  std::array<ULONG, 7> flags;  // per id, when the run's ids differ
};

constexpr ULONG kGS = kGetSet, kGSB = kGetSet | kSupport, kSB = kSet | kSupport, kGB = kGet | kSupport;
// Expanded into one item per id at compile time. The two EAX20 sets appear twice because each has
// a second range of ids that starts at 0x80000000; a single run could not span the gap.
constexpr ItemRun k3dRuns[] = {
    {&KSPROPSETID_DirectSound3DBuffer, 0, 9, kGS, ThreeDHandler, {}},
    {&KSPROPSETID_DirectSound3DListener, 0, 9, kGS, ThreeDHandler, {}},
    {&KSPROPSETID_Audio, kCpuResources, 1, kGet, CpuHandler, {}},
    {&KSPROPSETID_Audio, KSPROPERTY_AUDIO_CHANNEL_CONFIG, 1, kGS, SpeakerConfigHandler, {}},
    {&KSPROPSETID_Audio, kStereoSpeakerGeometry, 1, kGS, SpeakerConfigHandler, {}},
    {&KSPROPSETID_3DPlaceholder, 1, 1, kGS, PlaceholderHandler, {}},
    {&FXPROPSETID_Identification, 0, 7, 0, EnvironmentSetHandler, {kGSB, kGSB, kSB, kGB, kGB, kGSB, kSB}},
    {&PROPSETID_VoiceManager, 0, 3, 0, EnvironmentSetHandler, {kGSB, kGSB, kGB}},
    {&DSPROPSETID_EAX_ReverbProperties, 0, 5, kGSB, EnvironmentSetHandler, {}},
    {&DSPROPSETID_EAXBUFFER_ReverbProperties, 0, 2, kGSB, EnvironmentSetHandler, {}},
    {&DSPROPSETID_EAX20_ListenerProperties, 0, 16, kGSB, EnvironmentSetHandler, {}},
    {&DSPROPSETID_EAX20_ListenerProperties, 0x80000000, 16, kGSB, EnvironmentSetHandler, {}},
    {&DSPROPSETID_EAX20_BufferProperties, 0, 15, kGSB, EnvironmentSetHandler, {}},
    {&DSPROPSETID_EAX20_BufferProperties, 0x80000000, 15, kGSB, EnvironmentSetHandler, {}},
    {&I3DL2_ListenerProperties, 0, 13, kGSB, EnvironmentSetHandler, {}},
    {&I3DL2_BufferProperties, 0, 12, kGSB, EnvironmentSetHandler, {}},
    {&DSPROPSETID_ZOOMFX_BufferProperties, 0, 4, kGSB, EnvironmentSetHandler, {}},
};

constexpr ULONG Count3dItems() {
  ULONG count = 0;
  for (const ItemRun& run : k3dRuns) count += run.count;
  return count;
}
constexpr ULONG k3dItemCount = Count3dItems();
// Guards the size of the table: adding or removing ids in a run stops the build until this number
// is changed too.
static_assert(k3dItemCount == 130);

struct ThreeDItems {
  PCPROPERTY_ITEM items[k3dItemCount];
  // Being constexpr, the constructor fills the table during compilation, so the driver needs no
  // start-up code before the table is used.
  constexpr ThreeDItems() : items() {
    // Runs on across all runs while `i` restarts in each. For the voice manager's run, `i` = 2
    // gives id 2 with flags[2], which is get and basic support without set.
    ULONG n = 0;
    for (const ItemRun& run : k3dRuns) {
      for (ULONG i = 0; i < run.count; ++i)
        items[n++] = {run.set, run.firstId + i, run.allFlags ? run.allFlags : run.flags[i], run.handler};
    }
  }
};
constexpr ThreeDItems k3dItems;

DEFINE_PCAUTOMATION_TABLE_PROP(kVolumeTable, kVolumeItems);
DEFINE_PCAUTOMATION_TABLE_PROP(kSampleRateTable, kSampleRateItems);
DEFINE_PCAUTOMATION_TABLE_PROP(kSpeakerConfigTable, kSpeakerConfigItems);
// The item count must be that of the array it points to. The zeros and nulls after it say that the
// node has no methods and no events.
const PCAUTOMATION_TABLE k3dTable = {
    sizeof(PCPROPERTY_ITEM), k3dItemCount, k3dItems.items, 0, 0, nullptr, 0, 0, nullptr, 0};

}  // namespace

// The tables are constants shared by every render filter, so handlers find their filter and stream
// in the request. Both volume nodes use one table, and VolumeHandler tells them apart by the
// request's node number.
const PCAUTOMATION_TABLE* WaveNodeAutomationTable(ULONG node) {
  switch (node) {
    case kVolumeNodeFirst:
    case kVolumeNodeSecond: return &kVolumeTable;
    case kSrcNode: return &kSampleRateTable;
    case kDacNode: return &kSpeakerConfigTable;
    case k3dNode: return &k3dTable;
    // Nodes without properties, such as 2 and 5, get no table.
    default: return nullptr;
  }
}
