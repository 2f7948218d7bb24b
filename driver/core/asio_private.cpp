// The adapter's ASIO port: sessions and owner, settings, the rings and their stream-engine clients.
#include <algorithm>
#include <cstring>
#include <new>

#include "driver/core/asio_port.h"
#include "driver/core/feature_record.h"
#include "driver/core/settings_store.h"
#include "driver/core/stream_engine_interface.h"
#include "driver/core/wave_stream_dma.h"
#include "platform/kernel/debug.h"
#include "platform/kernel/mdl.h"
#include "platform/kernel/pool.h"
#include "platform/kernel/rtl_string.h"
#include "platform/portcls/ks_constants.h"

namespace {

// Each allocation is freed with the tag it was made with: kPortTag for the port object, kRecordTag
// for sessions, the ring array, ring memory and name buffers.
constexpr ULONG kRecordTag = sim::PoolTagFromString("HalH");
constexpr ULONG kPortTag = sim::PoolTagFromString("PcCr");
constexpr char kDeviceName[] = "Ravone HDA ASIO Device";
constexpr ULONG kDeviceNameMax = 256;
constexpr ULONG kRingMs = 40;
constexpr ULONG kInputCopyLagMs = 2;
// Room for 51 UTF-16 units, the terminator included.
constexpr ULONG kNameBufferBytes = 102;
// A negative interval is relative and counts 100 ns units, so -5 * 10000 waits 5 ms and kOneMs
// waits 1 ms.
constexpr LONGLONG kStopWait = -5 * 10000LL;
constexpr LONGLONG kOneMs = -10000LL;
// Counts sleeps of kOneMs over one whole ResumeStreaming call, not per ring, so the wait for the
// streams has a bound.
constexpr ULONG kPowerWaitLimit = 1000;

// The largest channel count among the engine's formats.
ULONG MaxChannels(IStreamEngine* engine) {
  // Stays 0 when no format can be read. MakeRings then fails the request, and GetLatencies passes
  // over the engine.
  ULONG channels = 0;
  for (ULONG i = 0; i < engine->GetFormatCount(); ++i) {
    WAVEFORMATEXTENSIBLE format{};
    if (NT_SUCCESS(engine->GetFormat(i, &format))) channels = std::max<ULONG>(channels, format.Format.nChannels);
  }
  return channels;
}

bool ListsRate(IStreamEngine* engine, ULONG rate) {
  for (ULONG i = 0; i < engine->GetFormatCount(); ++i) {
    WAVEFORMATEXTENSIBLE format{};
    if (NT_SUCCESS(engine->GetFormat(i, &format)) && format.Format.nSamplesPerSec == rate) return true;
  }
  return false;
}

// The listed format that the ring's stream takes; STATUS_NO_MATCH when the engine has none.
NTSTATUS FillWaveFormatExtensible(IStreamEngine* engine, const AsioSampleTypeFormat& type, ULONG channels,
                                  ULONG rate, WAVEFORMATEXTENSIBLE* format) {
  // Takes the first listed format that agrees in channels, rate, container bits, valid bits and
  // PCM subtype; `format` is written only on a match.
  for (ULONG i = 0; i < engine->GetFormatCount(); ++i) {
    WAVEFORMATEXTENSIBLE listed{};
    if (!NT_SUCCESS(engine->GetFormat(i, &listed))) continue;
    if (listed.Format.nChannels == channels && listed.Format.nSamplesPerSec == rate &&
        listed.Format.wBitsPerSample == type.containerBits &&
        listed.Samples.wValidBitsPerSample == type.validBits &&
        IsEqualGUID(listed.SubFormat, KSDATAFORMAT_SUBTYPE_PCM)) {
      *format = listed;
      return STATUS_SUCCESS;
    }
  }
  return STATUS_NO_MATCH;
}

// A ring's data area: 40 ms of frames, whole frames; 0 when it would not fit the ring's 32-bit sizes.
ULONG RingDataBytes(ULONG rate, ULONG frameBytes) {
  if (!frameBytes) return 0;
  // The product is formed in 64 bits so that it cannot wrap before the limit is tested. Dividing
  // and multiplying by frameBytes drops a partial frame. At 48000 Hz with 8-byte frames, 48000 * 8
  // * 40 / 1000 gives 15360 bytes, which is 1920 frames.
  const ULONGLONG data = ULONGLONG{rate} * frameBytes * kRingMs / 1000 / frameBytes * frameBytes;
  return data > 0x10000000 ? 0 : static_cast<ULONG>(data);
}

// Where the client copies at reset, from the driver position: an output ring ahead of it by twice the
// latency setting, at most half the ring; an input ring 2 ms behind it.
ULONG OutputCopyOffset(ULONG dataBytes, ULONG frameBytes, ULONG latencyMs, ULONG perMs) {
  // Counted in whole frames, so the offset never splits one. With 15360 bytes of 8-byte frames
  // half is 960 frames; at 48 frames per ms a 5 ms setting gives 480 frames, or 3840 bytes, while
  // a 20 ms setting asks for 1920 and is held to 960.
  const ULONG half = dataBytes / 2 / frameBytes;
  return std::min(2 * latencyMs * perMs, half) * frameBytes;
}
ULONG InputCopyOffset(ULONG dataBytes, ULONG frameBytes, ULONG perMs) {
  // Behind the driver means the far end of the ring, because positions wrap. At 48 frames per ms
  // and 8 bytes per frame the lag is 768 bytes, so a 15360-byte ring gives offset 14592. A ring no
  // larger than the lag gets 0.
  const ULONG behind = kInputCopyLagMs * perMs * frameBytes;
  return dataBytes > behind ? dataBytes - behind : 0;
}

// Calls `visit` with each engine whose feature flags name ASIO, in order, until it returns false; an engine
// the adapter cannot hand out ends the walk.
template <typename Visit>
void ForEachAsioEngine(IAudioHal& adapter, Visit visit) {
  // Index order matters: GetChannelInfo numbers the channels of a direction in this order, and
  // MakeRings hands out firstChannel in the same order.
  for (ULONG i = 0; i < adapter.GetStreamEngineCount(); ++i) {
    IStreamEngine* engine = nullptr;
    if (!NT_SUCCESS(adapter.GetStreamEngine(i, &engine))) return;
    // Cleared first, so an engine whose flags are not filled in counts as one without ASIO.
    RvFeatureFlags features{};
    adapter.GetStreamEngineInfo(i, &features);
    if ((features.modeBits & RvFeatureFlagsAsio) && !visit(engine)) return;
  }
}

// The returned interface carries a reference that the caller gives back with Release; nullptr
// means the engine does not offer it.
ICyclicStreamControl* ControlOf(IStreamEngine* engine) {
  PVOID control = nullptr;
  if (!NT_SUCCESS(engine->QueryInterface(IID_ICyclicStreamControl, &control))) return nullptr;
  return static_cast<ICyclicStreamControl*>(control);
}

// Gives back the reference taken by ReferenceUserEvent and clears the caller's pointer, so
// dropping twice does nothing the second time.
void DropEvent(PKEVENT& event) {
  if (!event) return;
  ObDereferenceObject(event);
  event = nullptr;
}

// Must run in the context of the process that owns the handle, since the handle is looked up
// there. UserMode applies the caller's access rights, and the type argument rejects handles to
// other objects. On failure `event` is left as it was.
NTSTATUS ReferenceUserEvent(HANDLE handle, PKEVENT* event) {
  PVOID object = nullptr;
  const NTSTATUS status =
      ObReferenceObjectByHandle(handle, EVENT_MODIFY_STATE, *ExEventObjectType, UserMode, &object, nullptr);
  if (NT_SUCCESS(status)) *event = static_cast<PKEVENT>(object);
  return status;
}

}  // namespace

const AsioSampleTypeFormat* FindAsioSampleType(ULONG code) {
  for (const AsioSampleTypeFormat& type : kAsioSampleTypes)
    if (type.code == code) return &type;
  return nullptr;
}

// Valid bits matter only in a 32-bit container: 24 of 32 gives 27, while 32 of 32 falls to the
// default 18. The result 0 means no code fits, and OfferedSampleTypes skips such a format.
ULONG AsioSampleTypeOf(USHORT containerBits, USHORT validBits) {
  switch (containerBits) {
    case 16: return 16;
    case 24: return 17;
    case 32:
      switch (validBits) {
        case 16: return 24;
        case 18: return 25;
        case 20: return 26;
        case 24: return 27;
        default: return 18;
      }
    default: return 0;
  }
}

void AsioCopyRingToRegion(AsioRingEntry& ring, PBYTE region, ULONG bytes) {
  // A region as large as the ring is dropped whole and the position stays. The test also stops an
  // entry with dataBytes 0 before the modulo below would divide by zero.
  if (bytes >= ring.dataBytes) return;
  CopyOutOfRing(region, ring.data, ring.dataBytes, ring.driverPosition, bytes);
  // Wraps at the end of the ring: position 15000 plus 480 bytes in a ring of 15360 becomes 120.
  ring.driverPosition = (ring.driverPosition + bytes) % ring.dataBytes;
}

// The capture counterpart of AsioCopyRingToRegion, with the same size limit and the same advance
// of driverPosition. OnFrame calls both with ringLock_ held.
void AsioCopyRegionToRing(AsioRingEntry& ring, const BYTE* region, ULONG bytes) {
  if (bytes >= ring.dataBytes) return;
  CopyIntoRing(ring.data, ring.dataBytes, ring.driverPosition, region, bytes);
  ring.driverPosition = (ring.driverPosition + bytes) % ring.dataBytes;
}

// ---- the port ----

CAsioPort* CAsioPort::Create(IAudioHal& adapter) {
  // Nonpaged, because the object holds ringLock_ and the state read under it, and a spin lock is
  // held at DISPATCH_LEVEL, where a page fault cannot be served.
  void* block = ExAllocatePoolWithTag(NonPagedPool, sizeof(CAsioPort), kPortTag);
  return block ? new (block) CAsioPort(adapter) : nullptr;
}

void CAsioPort::Destroy(CAsioPort* port) {
  if (!port) return;
  // Placement new built the object, so the destructor is run by hand before the block is freed.
  port->~CAsioPort();
  ExFreePoolWithTag(port, kPortTag);
}

// Two locks split the work. lock_ serialises the requests and has to allow its holder to take it
// again, since Close calls DisposeBuffers, which locks too. ringLock_ guards what OnFrame shares
// with them: entry clients, ready counts, positions and armedEvent_. It is taken inside lock_ and
// never held across a wait.
CAsioPort::CAsioPort(IAudioHal& adapter) : adapter_(adapter) { KeInitializeSpinLock(&ringLock_); }

CAsioPort::~CAsioPort() {
  // Frees only the array. Ring memory, mappings, process reference and sessions must already be
  // gone, which is the work of FreeSessions.
  if (rings_) ExFreePoolWithTag(rings_, kRecordTag);
}

// Makes one entry per stream engine, so the same index names an engine and its ring. Call it only
// while no rings are held, because it frees the array and not what the entries point to.
NTSTATUS CAsioPort::AllocateRings() {
  if (rings_) ExFreePoolWithTag(rings_, kRecordTag);
  rings_ = nullptr;
  const ULONG count = adapter_.GetStreamEngineCount();
  // With no engines rings_ stays null, which counts as success here; CreateBuffers later refuses
  // to work without the array.
  if (!count) return STATUS_SUCCESS;
  rings_ = static_cast<AsioRingEntry*>(ExAllocatePoolWithTag(NonPagedPool, count * sizeof(AsioRingEntry), kRecordTag));
  if (!rings_) return STATUS_INSUFFICIENT_RESOURCES;
  // A null ring or client in an entry means there is none, and the loops over rings_ test for
  // that, so the array has to start out zeroed.
  RtlZeroMemory(rings_, count * sizeof(AsioRingEntry));
  return STATUS_SUCCESS;
}

void CAsioPort::LoadSettings() {
  PDEVICE_OBJECT device = adapter_.GetDeviceObject();
  // Defaults go in before the reads, so a read that stores nothing still leaves a usable value.
  sampleType_ = kAsioDefaultSampleType;
  latencyIndex_ = kAsioDefaultLatencyIndex;
  sampleRate_ = kAsioDefaultSampleRate;
  SettingsReadWrite(device, kSettingsRead, u"ASIOMLDataBitDepth", &sampleType_, sizeof sampleType_);
  SettingsReadWrite(device, kSettingsRead, u"ASIOMLDataLatency", &latencyIndex_, sizeof latencyIndex_);
  SettingsReadWrite(device, kSettingsRead, u"ASIOMLSampleRate", &sampleRate_, sizeof sampleRate_);
  // A type stored before the driver checked it against the formats would fail every session.
  ULONG offered[std::size(kAsioSampleTypes)] = {};
  // With no render engine, or one without a usable format, there is nothing to check against and
  // the stored type is kept.
  const ULONG count = OfferedSampleTypes(offered);
  if (count == kNoRenderEngine || count == 0 || std::find(offered, offered + count, sampleType_) != offered + count)
    return;
  const ULONG stored = sampleType_;
  // Prefers the default type if the formats offer it, else the first one they offer. The choice is
  // written back below, so the next load starts from a type that fits.
  sampleType_ = std::find(offered, offered + count, kAsioDefaultSampleType) != offered + count ? kAsioDefaultSampleType
                                                                                                 : offered[0];
  DbgPrint("ASIO sample type %u is not offered; using %u\n", static_cast<unsigned>(stored),
           static_cast<unsigned>(sampleType_));
  SettingsReadWrite(device, kSettingsWrite, u"ASIOMLDataBitDepth", &sampleType_, sizeof sampleType_);
}

// ---- sessions ----

AsioSession* CAsioPort::FindSession(PFILE_OBJECT file) {
  // The caller holds lock_, which guards the list. A null file matches no session.
  for (AsioSession* session = sessions_; session; session = session->next)
    if (file && session->fileObject == file) return session;
  return nullptr;
}

// Wakes each session that registered an event, including the one whose request caused the change.
// The event carries no data, so a woken client has to query again.
void CAsioPort::NotifySessions() {
  for (AsioSession* session = sessions_; session; session = session->next)
    if (session->notifyEvent) KeSetEvent(session->notifyEvent, IO_SOUND_INCREMENT, FALSE);
}

// Called with lock_ held. The owner and the flag are cleared before the sessions are woken, so a
// client that reacts with GetInUse reads 0.
void CAsioPort::ReleaseOwner() {
  owner_ = nullptr;
  inUse_ = 0;
  NotifySessions();
}

// Takes the session's event away from OnFrame before dropping the reference. The pointer is
// cleared under ringLock_, and OnFrame signals under the same lock, so it cannot be signalling the
// event when the reference goes.
void CAsioPort::DisarmEvent(AsioSession* session) {
  if (!session->dataReadyEvent) return;
  KIRQL irql;
  KeAcquireSpinLock(&ringLock_, &irql);
  // Another session's armed event is left alone.
  if (armedEvent_ == session->dataReadyEvent) armedEvent_ = nullptr;
  KeReleaseSpinLock(&ringLock_, irql);
  KeClearEvent(session->dataReadyEvent);
  DropEvent(session->dataReadyEvent);
}

NTSTATUS CAsioPort::Open(PFILE_OBJECT file) {
  CKernelMutexLock lock(lock_);
  auto* session = static_cast<AsioSession*>(ExAllocatePoolWithTag(NonPagedPool, sizeof(AsioSession), kRecordTag));
  if (!session) return STATUS_UNSUCCESSFUL;
  RtlZeroMemory(session, sizeof *session);
  session->fileObject = file;
  // New sessions go to the head of a doubly linked list; the zeroed `previous` marks the head,
  // which Close relies on when it unlinks.
  session->next = sessions_;
  if (sessions_) sessions_->previous = session;
  sessions_ = session;
  return STATUS_SUCCESS;
}

// Undoes whatever the session still holds: rings, data event, ownership, notify event, and last
// its place in the list. Each step does nothing if an earlier request already did it.
NTSTATUS CAsioPort::Close(PFILE_OBJECT file) {
  CKernelMutexLock lock(lock_);
  AsioSession* session = FindSession(file);
  if (!session) return STATUS_INVALID_PARAMETER;
  if (session->hasRings) DisposeBuffers(file);
  DisarmEvent(session);
  // DisposeBuffers has already released an owner that had rings. This covers a session that became
  // owner through SetSampleRate and never made any.
  if (owner_ == session) ReleaseOwner();
  DropEvent(session->notifyEvent);
  if (session->previous) session->previous->next = session->next;
  else sessions_ = session->next;
  if (session->next) session->next->previous = session->previous;
  ExFreePoolWithTag(session, kRecordTag);
  return STATUS_SUCCESS;
}

void CAsioPort::FreeSessions() {
  {
    // The rings go first, while their owner is still listed, because DisposeBuffers looks the
    // session up by its file. The loop below then closes the head until the list is empty, with
    // Close taking the lock each time.
    CKernelMutexLock lock(lock_);
    if (owner_ && owner_->hasRings) DisposeBuffers(owner_->fileObject);
  }
  while (sessions_) Close(sessions_->fileObject);
}

// ---- queries and settings ----

NTSTATUS CAsioPort::GetDeviceName(PFILE_OBJECT file, PCHAR buffer, PULONG length) {
  CKernelMutexLock lock(lock_);
  if (!FindSession(file) || !length) return STATUS_INVALID_PARAMETER;
  size_t nameLength = 0;
  RtlStringCchLengthA(kDeviceName, kDeviceNameMax, &nameLength);
  // A length of 0 asks for the size: the 22 characters of the name and a terminator give 23.
  if (*length == 0) {
    *length = static_cast<ULONG>(nameLength + 1);
    return STATUS_BUFFER_OVERFLOW;
  }
  if (!buffer) return STATUS_INVALID_PARAMETER;
  // A short buffer gets a cut name that is still terminated: length 8 takes 7 characters and a
  // zero. The subtraction cannot wrap, because length 0 returned above.
  const ULONG printed = std::min<ULONG>(*length - 1, static_cast<ULONG>(nameLength));
  std::memcpy(buffer, kDeviceName, printed);
  buffer[printed] = 0;
  *length = printed + 1;
  return STATUS_SUCCESS;
}

// Sums the widest format of each ASIO engine by direction and counts one ring for each. That count
// fixes the reply size in CreateBuffers, which wants one 64-bit address per ring.
NTSTATUS CAsioPort::CountChannels(AsioChannelCounts* counts) {
  *counts = {};
  const ULONG engines = adapter_.GetStreamEngineCount();
  if (!engines) return STATUS_INVALID_PARAMETER;
  for (ULONG i = 0; i < engines; ++i) {
    IStreamEngine* engine = nullptr;
    NTSTATUS status = adapter_.GetStreamEngine(i, &engine);
    // A failing engine fails the request instead of ending the walk early as ForEachAsioEngine
    // does, so the totals are never partial.
    if (!NT_SUCCESS(status)) return status;
    RvFeatureFlags record{};
    adapter_.GetStreamEngineInfo(i, &record);
    if (!(record.modeBits & RvFeatureFlagsAsio)) continue;
    (engine->IsCapture() ? counts->inputChannels : counts->outputChannels) += MaxChannels(engine);
    ++counts->ringCount;
  }
  return counts->ringCount ? STATUS_SUCCESS : STATUS_INVALID_PARAMETER;
}

NTSTATUS CAsioPort::GetChannels(PFILE_OBJECT file, PVOID buffer, ULONG length) {
  CKernelMutexLock lock(lock_);
  if (length != sizeof(AsioChannelCounts) || !buffer) return STATUS_INVALID_PARAMETER;
  RtlZeroMemory(buffer, length);
  if (!FindSession(file)) return STATUS_INVALID_PARAMETER;
  AsioChannelCounts counts{};
  const NTSTATUS status = CountChannels(&counts);
  // The caller's buffer was zeroed above and gets the totals only on success.
  if (NT_SUCCESS(status)) std::memcpy(buffer, &counts, sizeof counts);
  return status;
}

// `record` goes both ways: channel and isInput choose the channel, the other fields are filled in.
// A channel number counts across the engines of its direction, as firstChannel does in MakeRings.
NTSTATUS CAsioPort::GetChannelInfo(PFILE_OBJECT file, ASIOChannelInfo* record, ULONG length) {
  CKernelMutexLock lock(lock_);
  if (length != sizeof(ASIOChannelInfo) || !record) return STATUS_INVALID_PARAMETER;
  if (!FindSession(file)) return STATUS_INVALID_PARAMETER;
  auto* name = static_cast<PWSTR>(ExAllocatePoolWithTag(PagedPool, kNameBufferBytes, kRecordTag));
  if (!name) return STATUS_INSUFFICIENT_RESOURCES;
  record->channelGroup = 0;
  // A negative channel turns into a huge number here, which no engine's range reaches.
  const ULONG channel = static_cast<ULONG>(record->channel);
  const bool input = record->isInput != 0;
  // A channel beyond the last engine of its direction is no channel of the device.
  NTSTATUS status = STATUS_INVALID_PARAMETER;
  ULONG total = 0;
  ForEachAsioEngine(adapter_, [&](IStreamEngine* engine) {
    if ((engine->IsCapture() != 0) != input) return true;
    // Engines of 8 and 2 channels cover 0 to 7 and 8 to 9. Channel 9 is found in the second one
    // with `before` at 8, so its name ends in "_01 ch".
    const ULONG before = total;
    total += MaxChannels(engine);
    if (channel >= total) return true;
    RtlZeroMemory(name, kNameBufferBytes);
    engine->GetName(name);
    RtlStringCbPrintfA(record->name, sizeof record->name, "%ws_%02d ch", name, static_cast<int>(channel - before));
    // Tells whether the device has an owner at all, not whether this channel is in a ring.
    record->isActive = owner_ ? 1 : 0;
    record->type = static_cast<LONG>(sampleType_);
    status = STATUS_SUCCESS;
    return false;
  });
  ExFreePoolWithTag(name, kRecordTag);
  return status;
}

NTSTATUS CAsioPort::SetNotifyEvent(PFILE_OBJECT file, HANDLE event) {
  CKernelMutexLock lock(lock_);
  AsioSession* session = FindSession(file);
  // A session keeps one notify event; ClearNotifyEvent has to drop it before another is accepted.
  if (!session || session->notifyEvent) return STATUS_INVALID_PARAMETER;
  return ReferenceUserEvent(event, &session->notifyEvent);
}

NTSTATUS CAsioPort::ClearNotifyEvent(PFILE_OBJECT file) {
  CKernelMutexLock lock(lock_);
  AsioSession* session = FindSession(file);
  if (!session) return STATUS_INVALID_PARAMETER;
  DropEvent(session->notifyEvent);
  // The request reports failure even when it dropped an event: clients do not test it.
  return STATUS_INVALID_PARAMETER;
}

NTSTATUS CAsioPort::GetInUse(PFILE_OBJECT file, PULONG buffer, PULONG length) {
  CKernelMutexLock lock(lock_);
  if (!FindSession(file) || !length) return STATUS_INVALID_PARAMETER;
  if (*length == 0) {
    *length = sizeof(ULONG);
    return STATUS_BUFFER_OVERFLOW;
  }
  if (*length < sizeof(ULONG) || !buffer) return STATUS_BUFFER_TOO_SMALL;
  *buffer = inUse_;
  *length = sizeof(ULONG);
  return STATUS_SUCCESS;
}

ULONG CAsioPort::OfferedSampleTypes(ULONG* types) {
  // The first ASIO render engine's formats.
  ULONG count = kNoRenderEngine;
  // Only the first render engine is asked: returning false ends the walk. kNoRenderEngine stays in
  // place if none is found, which differs from 0, a render engine with no usable format.
  ForEachAsioEngine(adapter_, [&](IStreamEngine* engine) {
    if (engine->IsCapture()) return true;
    count = 0;
    for (ULONG f = 0; f < engine->GetFormatCount(); ++f) {
      WAVEFORMATEXTENSIBLE format{};
      if (!NT_SUCCESS(engine->GetFormat(f, &format))) continue;
      const ULONG type = AsioSampleTypeOf(format.Format.wBitsPerSample, format.Samples.wValidBitsPerSample);
      // Duplicates are skipped, since formats that differ only in rate or channels give the same
      // code. AsioSampleTypeOf has seven nonzero results, so the caller's array needs a slot for
      // each.
      if (type && std::find(types, types + count, type) == types + count) types[count++] = type;
    }
    return false;
  });
  return count;
}

bool CAsioPort::OffersSampleType(ULONG type) {
  ULONG types[std::size(kAsioSampleTypes)] = {};
  const ULONG count = OfferedSampleTypes(types);
  return count != kNoRenderEngine && std::find(types, types + count, type) != types + count;
}

NTSTATUS CAsioPort::GetSampleTypes(PFILE_OBJECT file, PULONG buffer, PULONG length) {
  CKernelMutexLock lock(lock_);
  if (!FindSession(file) || !length) return STATUS_INVALID_PARAMETER;
  ULONG types[std::size(kAsioSampleTypes)] = {};
  const ULONG count = OfferedSampleTypes(types);
  if (count == kNoRenderEngine) return STATUS_INVALID_PARAMETER;
  // Callers first pass a null buffer with length 0 to learn this size, then call again with a
  // buffer at least that large.
  const ULONG size = sizeof(AsioSampleTypeListHeader) + count * sizeof(ULONG);
  if (!buffer) {
    if (*length != 0) return STATUS_INVALID_PARAMETER;
    *length = size;
    return STATUS_BUFFER_OVERFLOW;
  }
  if (*length < size) return STATUS_BUFFER_TOO_SMALL;
  buffer[0] = sampleType_;
  buffer[1] = count;
  // Starting at buffer + 2 relies on the list header being two ULONGs, the current type and the
  // count.
  std::memcpy(buffer + 2, types, count * sizeof(ULONG));
  *length = size;
  return STATUS_SUCCESS;
}

NTSTATUS CAsioPort::GetLatencyList(PFILE_OBJECT file, AsioLatencyList* buffer, PULONG length) {
  CKernelMutexLock lock(lock_);
  if (!FindSession(file) || !length) return STATUS_INVALID_PARAMETER;
  if (!buffer) {
    if (*length != 0) return STATUS_INVALID_PARAMETER;
    *length = sizeof(AsioLatencyList);
    return STATUS_BUFFER_OVERFLOW;
  }
  if (*length < sizeof(AsioLatencyList)) return STATUS_BUFFER_TOO_SMALL;
  buffer->current = static_cast<ULONG>(latencyIndex_);
  buffer->count = kAsioLatencyCount;
  std::copy(std::begin(kAsioLatencyTable), std::end(kAsioLatencyTable), buffer->milliseconds);
  *length = sizeof(AsioLatencyList);
  return STATUS_SUCCESS;
}

NTSTATUS CAsioPort::SetSampleType(PFILE_OBJECT file, ULONG type) {
  CKernelMutexLock lock(lock_);
  AsioSession* session = FindSession(file);
  // Only a type the formats offer: a stored type they cannot carry would fail every later session.
  if (!session || !OffersSampleType(type)) return STATUS_INVALID_PARAMETER;
  // Another session's live rings block the change, while an owner may change the type under its
  // own. Its rings keep their frame size until they are made again, and StartStreaming compares
  // that size with the new format.
  if (owner_ && owner_ != session && owner_->hasRings) return STATUS_DEVICE_BUSY;
  sampleType_ = type;
  SettingsReadWrite(adapter_.GetDeviceObject(), kSettingsWrite, u"ASIOMLDataBitDepth", &sampleType_,
                    sizeof sampleType_);
  NotifySessions();
  return STATUS_SUCCESS;
}

NTSTATUS CAsioPort::SetLatency(PFILE_OBJECT file, ULONG index) {
  CKernelMutexLock lock(lock_);
  AsioSession* session = FindSession(file);
  if (!session || index >= kAsioLatencyCount) return STATUS_INVALID_PARAMETER;
  // Any session may change this, owner or not. Rings in use keep their copy offsets until the next
  // ResetRings.
  latencyIndex_ = static_cast<LONG>(index);
  SettingsReadWrite(adapter_.GetDeviceObject(), kSettingsWrite, u"ASIOMLDataLatency", &latencyIndex_,
                    sizeof latencyIndex_);
  NotifySessions();
  return STATUS_SUCCESS;
}

// A stored index outside the table reads as the default, so no query indexes past it.
static ULONG LatencyMs(LONG index) {
  return kAsioLatencyTable[index >= 0 && static_cast<ULONG>(index) < kAsioLatencyCount ? index
                                                                                       : kAsioDefaultLatencyIndex];
}

// What the rings' streams really take, from the quantities they run on: the host's half buffer of the
// preferred size, then for output the copy offset ahead of the driver and the cyclic buffer the render
// region waits out; for input the copy offset behind the driver. The slowest ring of a direction counts.
NTSTATUS CAsioPort::GetLatencies(PFILE_OBJECT file, AsioLatencies* latencies) {
  CKernelMutexLock lock(lock_);
  if (!FindSession(file) || !latencies) return STATUS_INVALID_PARAMETER;
  // Whole frames per millisecond, so 44100 Hz counts as 44. GetBufferSize and ResetRings round the
  // same way, which keeps the reported figures in step with the rings.
  const ULONG perMs = sampleRate_ / 1000;
  const ULONG latencyMs = LatencyMs(latencyIndex_);
  const ULONG hostBuffer = latencyMs * perMs;
  const AsioSampleTypeFormat* type = FindAsioSampleType(sampleType_);
  // Four bytes stand in when the stored type has no table entry, so the query still answers.
  const ULONG bytesPerSample = type ? type->containerBits / 8u : 4u;
  *latencies = {hostBuffer, hostBuffer};
  ForEachAsioEngine(adapter_, [&](IStreamEngine* engine) {
    const ULONG frameBytes = MaxChannels(engine) * bytesPerSample;
    const ULONG dataBytes = RingDataBytes(sampleRate_, frameBytes);
    if (!dataBytes) return true;
    if (engine->IsCapture()) {
      // Turns the wrapped offset back into a distance. At 48 kHz with 8-byte frames, (15360 -
      // 14592) / 8 is 96 frames, so a 10 ms host buffer of 480 frames reports an input latency of
      // 576.
      const ULONG behind = (dataBytes - InputCopyOffset(dataBytes, frameBytes, perMs)) / frameBytes;
      latencies->input = std::max(latencies->input, hostBuffer + behind);
    } else {
      // With the same ring and a 10 ms setting this is 960 frames, so output reports 480 + 960
      // plus the cyclic buffer.
      const ULONG ahead = OutputCopyOffset(dataBytes, frameBytes, latencyMs, perMs) / frameBytes;
      const ULONG cyclic = CyclicBufferBytes(sampleRate_ * frameBytes, frameBytes) / frameBytes;
      latencies->output = std::max(latencies->output, hostBuffer + ahead + cyclic);
    }
    return true;
  });
  return STATUS_SUCCESS;
}

NTSTATUS CAsioPort::GetSampleRate(PFILE_OBJECT file, PULONG rate) {
  CKernelMutexLock lock(lock_);
  if (!FindSession(file) || !rate) return STATUS_INVALID_PARAMETER;
  *rate = sampleRate_;
  return STATUS_SUCCESS;
}

NTSTATUS CAsioPort::GetBufferSize(PFILE_OBJECT file, AsioBufferSizes* sizes) {
  CKernelMutexLock lock(lock_);
  if (!FindSession(file) || !sizes) return STATUS_INVALID_PARAMETER;
  // One size fills the first three fields, so the client is offered no range: 10 ms at 44100 Hz
  // gives 10 * 44 = 440 frames.
  const ULONG frames = LatencyMs(latencyIndex_) * (sampleRate_ / 1000);
  *sizes = {frames, frames, frames, 0};
  return STATUS_SUCCESS;
}

NTSTATUS CAsioPort::CanSampleRate(PFILE_OBJECT file, ULONG rate) {
  CKernelMutexLock lock(lock_);
  if (!FindSession(file) || !adapter_.GetStreamEngineCount()) return STATUS_INVALID_PARAMETER;
  // Every engine must list the rate, including those without the ASIO flag, and an engine that
  // cannot be had counts as a refusal.
  for (ULONG i = 0; i < adapter_.GetStreamEngineCount(); ++i) {
    IStreamEngine* engine = nullptr;
    if (!NT_SUCCESS(adapter_.GetStreamEngine(i, &engine)) || !ListsRate(engine, rate)) return STATUS_UNSUCCESSFUL;
  }
  return STATUS_SUCCESS;
}

NTSTATUS CAsioPort::SetSampleRate(PFILE_OBJECT file, ULONG rate) {
  CKernelMutexLock lock(lock_);
  AsioSession* session = FindSession(file);
  if (!session || (owner_ && owner_ != session) || !adapter_.GetStreamEngineCount())
    return STATUS_INVALID_PARAMETER;
  // The owner may change the rate while it holds rings: the DLL then asks its host for a reset, which makes
  // new rings at the new rate. Until then the copies stay inside the old rings' sizes.
  for (ULONG i = 0; i < adapter_.GetStreamEngineCount(); ++i) {
    IStreamEngine* engine = nullptr;
    if (!NT_SUCCESS(adapter_.GetStreamEngine(i, &engine)) || !ListsRate(engine, rate)) return STATUS_UNSUCCESSFUL;
  }
  // Setting the rate also claims the device, even before any rings exist. State changes only after
  // all engines have accepted the rate, so a refusal leaves everything as it was.
  owner_ = session;
  sampleRate_ = rate;
  inUse_ = 1;
  NotifySessions();
  return STATUS_SUCCESS;
}

// ---- rings ----

NTSTATUS CAsioPort::MakeRings(const AsioCreateBuffersRequest* request) {
  // CreateBuffers has just checked that the stored type is in the table, so the lookup cannot fail
  // here.
  const AsioSampleTypeFormat* type = FindAsioSampleType(sampleType_);
  const ULONG bytesPerSample = type->containerBits / 8u;
  ULONG totals[2] = {};
  // Count and process are recorded before anything can fail, because CreateBuffers answers a
  // failure with FreeRings, which needs both. The count must not exceed the one AllocateRings
  // sized rings_ for.
  ringCount_ = adapter_.GetStreamEngineCount();
  ringProcess_ = PsGetCurrentProcess();
  // Keeps the process object alive until FreeRings has attached to it to remove the mappings.
  ObReferenceObject(ringProcess_);
  for (ULONG i = 0; i < ringCount_; ++i) {
    IStreamEngine* engine = nullptr;
    NTSTATUS status = adapter_.GetStreamEngine(i, &engine);
    if (!NT_SUCCESS(status)) return status;
    RvFeatureFlags features{};
    adapter_.GetStreamEngineInfo(i, &features);
    if (!(features.modeBits & RvFeatureFlagsAsio)) continue;
    AsioRingEntry& entry = rings_[i];
    const ULONG channels = MaxChannels(engine);
    const ULONG frameBytes = channels * bytesPerSample;
    if (!frameBytes) return STATUS_INVALID_PARAMETER;
    const ULONG data = RingDataBytes(sampleRate_, frameBytes);
    if (!data) return STATUS_INVALID_PARAMETER;
    const ULONG ringBytes = data + sizeof(AsioRingHeader);
    // Each result goes into the entry at once, so FreeRings can undo a ring that was only partly
    // made.
    entry.ring = ExAllocatePoolWithTag(NonPagedPool, ringBytes, kRecordTag);
    if (!entry.ring) return STATUS_INSUFFICIENT_RESOURCES;
    // The memory is mapped into the client's process, so old pool contents must not show through;
    // zeros also serve as silence until the client writes.
    RtlZeroMemory(entry.ring, ringBytes);
    entry.mdl = IoAllocateMdl(entry.ring, ringBytes, FALSE, TRUE, nullptr);
    if (!entry.mdl) return STATUS_INSUFFICIENT_RESOURCES;
    MmBuildMdlForNonPagedPool(entry.mdl);
    entry.userAddress =
        MmMapLockedPagesSpecifyCache(entry.mdl, UserMode, MmCached, nullptr, FALSE, HighPagePriority);
    if (!entry.userAddress) return STATUS_INSUFFICIENT_RESOURCES;
    // Header and sample data share one block, so one mapping shows both to the client. The driver
    // copies by the sizes and position in the entry; the header receives copies of them.
    entry.header = static_cast<AsioRingHeader*>(entry.ring);
    entry.data = static_cast<PBYTE>(entry.ring) + sizeof(AsioRingHeader);
    entry.dataBytes = data;
    entry.channels = channels;
    entry.frameBytes = frameBytes;
    entry.isInput = engine->IsCapture() != 0;
    entry.header->channels = channels;
    entry.header->dataBytes = entry.dataBytes;
    entry.header->isInput = entry.isInput;
    // totals[0] runs over outputs and totals[1] over inputs. Output rings of 8 and 2 channels
    // start at 0 and 8, while the first input ring starts at 0 again.
    entry.header->firstChannel = totals[entry.isInput];
    totals[entry.isInput] += channels;
  }

  const auto* entries = reinterpret_cast<const AsioCreateBuffersEntry*>(request + 1);
  for (ULONG n = 0; n < request->count; ++n) {
    for (ULONG i = 0; i < ringCount_; ++i) {
      AsioRingEntry& entry = rings_[i];
      if (!entry.ring || entry.isInput != entries[n].isInput) continue;
      const ULONG first = entry.header->firstChannel;
      // The first test keeps the subtraction from wrapping. Channel 9 against a ring that starts
      // at 8 with 2 channels gives 1 < 2, a match.
      if (entries[n].channel >= first && entries[n].channel - first < entry.channels) {
        // One requested channel activates its whole ring. Rings nobody asked for stay mapped and
        // are reported to the client, but StartStreaming opens no stream for them.
        entry.active = TRUE;
        entry.header->active = 1;
        break;
      }
    }
  }
  return STATUS_SUCCESS;
}

// Undoes MakeRings, finished or not. The streams must be closed first, because OnFrame copies into
// and out of this memory.
void CAsioPort::FreeRings() {
  if (!rings_) return;
  KAPC_STATE attached{};
  const bool attach = ringProcess_ && ringProcess_ != PsGetCurrentProcess();
  // The mappings belong to the process that made the rings, whichever context this runs in.
  if (attach) KeStackAttachProcess(ringProcess_, &attached);
  for (ULONG i = 0; i < ringCount_; ++i) {
    AsioRingEntry& entry = rings_[i];
    // The order is fixed: unmapping needs the MDL, and the MDL describes the pool block, so the
    // block goes last.
    if (entry.userAddress) MmUnmapLockedPages(entry.userAddress, entry.mdl);
    if (entry.mdl) IoFreeMdl(entry.mdl);
    if (entry.ring) ExFreePoolWithTag(entry.ring, kRecordTag);
    // A cleared entry makes a second call harmless and stops OnFrame from matching it.
    entry = AsioRingEntry{};
  }
  if (attach) KeUnstackDetachProcess(&attached);
  if (ringProcess_) ObDereferenceObject(ringProcess_);
  ringProcess_ = nullptr;
}

// Claims the device if it is free, makes and maps the rings, returns their user addresses and
// starts the streams. The streams run from here on; Start only resets the rings and arms the
// client's event.
NTSTATUS CAsioPort::CreateBuffers(PFILE_OBJECT file, const AsioCreateBuffersRequest* request, PULONGLONG reply,
                                  ULONG replyLength) {
  CKernelMutexLock lock(lock_);
  AsioSession* session = FindSession(file);
  if (!session || !request || !rings_) return STATUS_INVALID_PARAMETER;
  if (owner_ && owner_ != session) return STATUS_INVALID_PARAMETER;
  // Rings of this session already exist: a second set would leak the first.
  if (session->hasRings) return STATUS_INVALID_PARAMETER;
  if (!owner_) {
    owner_ = session;
    inUse_ = 1;
    NotifySessions();
  }
  if (!FindAsioSampleType(sampleType_)) return STATUS_INVALID_PARAMETER;

  NTSTATUS status = MakeRings(request);
  if (NT_SUCCESS(status)) {
    ULONG rings = 0;
    for (ULONG i = 0; i < ringCount_; ++i) rings += rings_[i].ring ? 1 : 0;
    // The reply must fit exactly, inactive rings included: three rings need 24 bytes. Addresses
    // are 64 bits wide whatever the pointer size.
    if (replyLength != rings * sizeof(ULONGLONG) || !reply) status = STATUS_INVALID_PARAMETER;
  }
  if (NT_SUCCESS(status)) {
    ULONG n = 0;
    for (ULONG i = 0; i < ringCount_; ++i)
      if (rings_[i].ring) reply[n++] = reinterpret_cast<ULONG_PTR>(rings_[i].userAddress);
    status = StartStreaming();
  }
  if (!NT_SUCCESS(status)) {
    FreeRings();
    return status;
  }
  // Set only when all steps have succeeded, since this flag is what makes Close and FreeSessions
  // dispose of the rings.
  session->hasRings = 1;
  return STATUS_SUCCESS;
}

NTSTATUS CAsioPort::DisposeBuffers(PFILE_OBJECT file) {
  CKernelMutexLock lock(lock_);
  AsioSession* session = FindSession(file);
  if (!session || session != owner_) return STATUS_INVALID_PARAMETER;
  // Streams are stopped before the event and the memory go, as both are used from their callback.
  StopStreaming();
  // The event goes with the rings: a later set of rings must not wake this session's thread.
  DisarmEvent(session);
  FreeRings();
  // Nothing is left for the return to D0 to restart.
  suspended_ = false;
  session->hasRings = 0;
  ReleaseOwner();
  return STATUS_SUCCESS;
}

NTSTATUS CAsioPort::Start(PFILE_OBJECT file, HANDLE event) {
  CKernelMutexLock lock(lock_);
  AsioSession* session = FindSession(file);
  // A second Start needs a Stop in between, because the session holds one data event at a time.
  if (!session || session != owner_ || session->dataReadyEvent) return STATUS_INVALID_PARAMETER;
  const NTSTATUS status = ReferenceUserEvent(event, &session->dataReadyEvent);
  // Resetting and arming happen together, so the first wake-up belongs to positions counted from
  // zero.
  if (NT_SUCCESS(status)) ResetRings(session->dataReadyEvent);
  return status;
}

NTSTATUS CAsioPort::Stop(PFILE_OBJECT file) {
  CKernelMutexLock lock(lock_);
  AsioSession* session = FindSession(file);
  if (!session || session != owner_) return STATUS_INVALID_PARAMETER;
  if (!session->dataReadyEvent) return STATUS_SUCCESS;
  // The event goes first, so the client is not woken for rings that are being cleared.
  DisarmEvent(session);
  KIRQL irql;
  KeAcquireSpinLock(&ringLock_, &irql);
  // The streams keep running after Stop, so the zeros are what an output ring plays until the next
  // Start or DisposeBuffers.
  for (ULONG i = 0; rings_ && i < ringCount_; ++i)
    if (rings_[i].ring && rings_[i].active) RtlZeroMemory(rings_[i].data, rings_[i].dataBytes);
  KeReleaseSpinLock(&ringLock_, irql);
  LARGE_INTEGER wait;
  wait.QuadPart = kStopWait;
  KeDelayExecutionThread(KernelMode, FALSE, &wait);
  return STATUS_SUCCESS;
}

void CAsioPort::ResetRings(PKEVENT event) {
  const ULONG perMs = sampleRate_ / 1000;
  const ULONG latency = LatencyMs(latencyIndex_);
  KIRQL irql;
  // All rings restart in one hold of the lock. OnFrame wakes the client when the ready counts
  // agree, so a frame between two resets would put them out of step.
  KeAcquireSpinLock(&ringLock_, &irql);
  for (ULONG i = 0; rings_ && i < ringCount_; ++i) {
    AsioRingEntry& entry = rings_[i];
    if (!entry.ring) continue;
    entry.ready = 0;
    entry.driverPosition = 0;
    AsioRingHeader& header = *entry.header;
    header.ready = header.clientPosition = header.driverPosition = 0;
    header.caughtUp = 1;
    header.copyOffset = entry.isInput ? InputCopyOffset(entry.dataBytes, entry.frameBytes, perMs)
                                      : OutputCopyOffset(entry.dataBytes, entry.frameBytes, latency, perMs);
  }
  // Null disarms: ResumeStreaming passes it when there is no owner or the owner has not started.
  armedEvent_ = event;
  KeReleaseSpinLock(&ringLock_, irql);
}

// ---- the rings' stream-engine clients ----

NTSTATUS CAsioPort::StartStreaming() {
  const AsioSampleTypeFormat* type = FindAsioSampleType(sampleType_);
  NTSTATUS status = STATUS_INVALID_PARAMETER;
  bool anyActive = false;
  bool failed = !type;
  // The first pass only opens the clients and the second starts them, so a ring that cannot be
  // opened is found before any stream runs.
  for (ULONG i = 0; !failed && rings_ && i < ringCount_; ++i) {
    AsioRingEntry& entry = rings_[i];
    if (!entry.ring) {
      DbgPrint("pAsioData == NULL \n");
      continue;
    }
    if (!entry.active) {
      DbgPrint("pAsioData->bNeedStart = False \n");
      continue;
    }
    anyActive = true;
    IStreamEngine* engine = nullptr;
    status = adapter_.GetStreamEngine(i, &engine);
    if (!NT_SUCCESS(status)) {
      DbgPrint("GetStreamEngine - ulIdx = %d, ntStatus = %x \n", static_cast<int>(i), static_cast<unsigned>(status));
      failed = true;
      break;
    }
    WAVEFORMATEXTENSIBLE format{};
    status = FillWaveFormatExtensible(engine, *type, entry.channels, sampleRate_, &format);
    if (!NT_SUCCESS(status)) {
      DbgPrint("FillWaveFormatExtensible - ntStatus = %x \n", static_cast<unsigned>(status));
      failed = true;
      break;
    }
    // The rings were made for this container size; a ring whose frames differ is not streamed.
    if (format.Format.nBlockAlign != entry.frameBytes) {
      status = STATUS_NO_MATCH;
      failed = true;
      break;
    }
    ICyclicStreamControl* control = ControlOf(engine);
    if (!control) {
      status = STATUS_INVALID_PARAMETER;
      DbgPrint("QueryInterface - IID_ICyclicStreamControl ntStatus = %x \n", static_cast<unsigned>(status));
      failed = true;
      break;
    }
    StreamClient* client = nullptr;
    // The port goes along as the context that RingCallback casts back, so it must outlive the
    // client.
    status = control->Open(kPriorityAsio, &format.Format, kPeriodAsio, &CAsioPort::RingCallback, this,
                           &client);
    control->Release();
    if (!NT_SUCCESS(status)) {
      failed = true;
      break;
    }
    KIRQL irql;
    KeAcquireSpinLock(&ringLock_, &irql);
    // Stored under the lock because OnFrame finds a ring by comparing this pointer.
    entry.client = client;
    KeReleaseSpinLock(&ringLock_, irql);
    streaming_ = true;
  }
  if (!failed && anyActive) {
    for (ULONG i = 0; i < ringCount_; ++i) {
      AsioRingEntry& entry = rings_[i];
      if (!entry.client) continue;
      IStreamEngine* engine = nullptr;
      adapter_.GetStreamEngine(i, &engine);
      ICyclicStreamControl* control = engine ? ControlOf(engine) : nullptr;
      ULONG period = 0;
      const NTSTATUS started = control ? control->Start(entry.client->registration, 0, &period) : STATUS_UNSUCCESSFUL;
      if (control) control->Release();
      if (!NT_SUCCESS(started)) break;
    }
    return STATUS_SUCCESS;
  }
  if (!failed) status = STATUS_INVALID_PARAMETER;
  // Closes the clients opened before the failure. It is also reached with no failure when no ring
  // is active, which reports STATUS_INVALID_PARAMETER.
  for (ULONG i = 0; rings_ && i < ringCount_; ++i)
    if (rings_[i].client) CloseClient(i);
  streaming_ = false;
  return status;
}

NTSTATUS CAsioPort::CloseClient(ULONG index) {
  AsioRingEntry& entry = rings_[index];
  IStreamEngine* engine = nullptr;
  NTSTATUS status = adapter_.GetStreamEngine(index, &engine);
  if (!NT_SUCCESS(status)) return status;
  ICyclicStreamControl* control = ControlOf(engine);
  if (!control) return STATUS_INVALID_PARAMETER;
  // Saved first, so that the client is not read again once Close has been called.
  const PVOID registration = entry.client->registration;
  control->Stop(registration, 0, 0);
  status = control->Close(registration);
  control->Release();
  KIRQL irql;
  // Taken only after Stop and Close: a callback that arrives during them needs this same lock.
  KeAcquireSpinLock(&ringLock_, &irql);
  entry.client = nullptr;
  KeReleaseSpinLock(&ringLock_, irql);
  return status;
}

NTSTATUS CAsioPort::StopStreaming() {
  NTSTATUS status = STATUS_INVALID_PARAMETER;
  for (ULONG i = 0; rings_ && i < ringCount_; ++i) {
    AsioRingEntry& entry = rings_[i];
    if (!entry.ring || !entry.active || !entry.client) continue;
    status = CloseClient(i);
    // A failing engine query ends the walk.
    if (entry.client) break;
  }
  streaming_ = false;
  return status;
}

// Closes the streams but keeps rings, mappings and owner, so the client's addresses stay valid for
// ResumeStreaming. It does nothing if no stream runs, so a repeated call is harmless.
void CAsioPort::SuspendStreaming() {
  CKernelMutexLock lock(lock_);
  if (!streaming_) return;
  StopStreaming();
  // Takes back a wake-up the client has not consumed yet, which would refer to positions from
  // before the pause.
  if (owner_ && owner_->dataReadyEvent) KeResetEvent(owner_->dataReadyEvent);
  suspended_ = true;
}

void CAsioPort::ResumeStreaming() {
  CKernelMutexLock lock(lock_);
  if (!suspended_) return;
  // If this fails it has closed its clients, so the loop below finds nothing to wait for.
  StartStreaming();
  ULONG sleeps = 0;
  for (ULONG i = 0; rings_ && i < ringCount_; ++i) {
    for (;;) {
      KIRQL irql;
      KeAcquireSpinLock(&ringLock_, &irql);
      const bool waiting = rings_[i].ring && rings_[i].active && rings_[i].client &&
                           rings_[i].ready == 0;
      KeReleaseSpinLock(&ringLock_, irql);
      // The limit is shared by the rings: once it is passed, each remaining ring is looked at once
      // without sleeping. The sleep comes after the spin lock is released, since a thread cannot
      // wait while holding one.
      if (!waiting || sleeps > kPowerWaitLimit) break;
      LARGE_INTEGER interval;
      interval.QuadPart = kOneMs;
      KeDelayExecutionThread(KernelMode, FALSE, &interval);
      ++sleeps;
    }
  }
  if (sleeps > kPowerWaitLimit) DbgPrint("Power Wait Failed\n");
  // The streams started one after another, so their counts may differ; this brings them level and
  // arms the owner's event again.
  ResetRings(owner_ ? owner_->dataReadyEvent : nullptr);
  suspended_ = false;
}

void CAsioPort::RingCallback(PVOID context, PVOID frame, PVOID) {
  if (context && frame) static_cast<CAsioPort*>(context)->OnFrame(*static_cast<StreamEngineFrame*>(frame));
}

void CAsioPort::OnFrame(const StreamEngineFrame& frame) {
  // A null client would match an entry that has no stream, so it is turned away before the search.
  if (!frame.client || frame.kind == kFrameMasterChange) return;
  KIRQL irql;
  KeAcquireSpinLock(&ringLock_, &irql);
  AsioRingEntry* entry = nullptr;
  for (ULONG i = 0; rings_ && i < ringCount_ && !entry; ++i)
    if (rings_[i].client == frame.client) entry = &rings_[i];
  if (entry && frame.client->running && entry->ring) {
    if (frame.kind == kFramePosition) {
      // A ring's count rises by one with each position frame and is mirrored to the header for the
      // client.
      ++entry->ready;
      entry->header->ready = entry->ready;
      bool complete = true;
      for (ULONG i = 0; i < ringCount_; ++i) {
        const AsioRingEntry& other = rings_[i];
        // The client wakes once per round, when the last active ring catches up. With counts 5 and
        // 4 there is no signal; when the second ring reaches 5 there is. A lone active ring
        // signals on each position frame.
        if (other.ring && other.active && other.ready != entry->ready) complete = false;
      }
      // Set under the lock: Stop drops the event right after taking it away.
      if (complete && armedEvent_) KeSetEvent(armedEvent_, IO_SOUND_INCREMENT, FALSE);
    } else if (frame.kind == kFrameRenderRegion && !entry->isInput) {
      AsioCopyRingToRegion(*entry, static_cast<PBYTE>(frame.data), frame.count);
      // Published after the copy, so the client does not see the driver past bytes it has yet to
      // read.
      entry->header->driverPosition = entry->driverPosition;
    } else if (frame.kind == kFrameCaptureRegion && entry->isInput) {
      AsioCopyRegionToRing(*entry, static_cast<const BYTE*>(frame.data), frame.count);
      // Here too the position follows the copy, so the client finds captured data behind it.
      entry->header->driverPosition = entry->driverPosition;
    }
  }
  KeReleaseSpinLock(&ringLock_, irql);
}
