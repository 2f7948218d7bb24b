// The adapter's ASIO operations: sessions and owner, settings, the rings and their stream-engine clients.
#include <algorithm>
#include <cstring>

#include "driver/core/feature_record.h"
#include "driver/core/hda_audio_hal.h"
#include "driver/core/settings_store.h"
#include "driver/core/stream_engine_interface.h"
#include "driver/core/wave_stream_dma.h"
#include "platform/kernel/debug.h"
#include "platform/kernel/mdl.h"
#include "platform/kernel/pool.h"
#include "platform/kernel/rtl_string.h"
#include "platform/portcls/ks_constants.h"

namespace {

constexpr ULONG kRecordTag = sim::PoolTagFromString("HalH");
constexpr char kDeviceName[] = "Ravone HDA ASIO Device";
constexpr ULONG kDeviceNameMax = 256;
constexpr ULONG kRingMs = 40;
constexpr ULONG kNameBufferBytes = 102;
constexpr LONGLONG kStopWait = -5 * 10000LL;
constexpr LONGLONG kOneMs = -10000LL;
constexpr ULONG kPowerWaitLimit = 1000;

// The largest channel count among the engine's formats.
ULONG MaxChannels(IStreamEngine* engine) {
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

ICyclicStreamControl* ControlOf(IStreamEngine* engine) {
  PVOID control = nullptr;
  if (!NT_SUCCESS(engine->QueryInterface(IID_ICyclicStreamControl, &control))) return nullptr;
  return static_cast<ICyclicStreamControl*>(control);
}

void DropEvent(PKEVENT& event) {
  if (!event) return;
  ObDereferenceObject(event);
  event = nullptr;
}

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
  if (bytes >= ring.dataBytes) return;
  CopyOutOfRing(region, ring.data, ring.dataBytes, ring.driverPosition, bytes);
  ring.driverPosition = (ring.driverPosition + bytes) % ring.dataBytes;
}

void AsioCopyRegionToRing(AsioRingEntry& ring, const BYTE* region, ULONG bytes) {
  if (bytes >= ring.dataBytes) return;
  CopyIntoRing(ring.data, ring.dataBytes, ring.driverPosition, region, bytes);
  ring.driverPosition = (ring.driverPosition + bytes) % ring.dataBytes;
}

// ---- sessions ----

AsioSession* CHdaAudioHal::FindAsioSession(PFILE_OBJECT file) {
  for (AsioSession* session = asioSessions_; session; session = session->next)
    if (file && session->fileObject == file) return session;
  return nullptr;
}

void CHdaAudioHal::NotifyAsioSessions() {
  for (AsioSession* session = asioSessions_; session; session = session->next)
    if (session->notifyEvent) KeSetEvent(session->notifyEvent, IO_SOUND_INCREMENT, FALSE);
}

void CHdaAudioHal::ReleaseAsioOwner() {
  asioOwner_ = nullptr;
  asioInUse_ = 0;
  NotifyAsioSessions();
}

void CHdaAudioHal::DisarmAsioEvent(AsioSession* session) {
  if (!session->dataReadyEvent) return;
  KIRQL irql;
  KeAcquireSpinLock(&asioRingLock_, &irql);
  if (asioArmedEvent_ == session->dataReadyEvent) asioArmedEvent_ = nullptr;
  KeReleaseSpinLock(&asioRingLock_, irql);
  KeClearEvent(session->dataReadyEvent);
  DropEvent(session->dataReadyEvent);
}

NTSTATUS CHdaAudioHal::Open(PFILE_OBJECT file) {
  CKernelMutexLock lock(asioLock_);
  auto* session = static_cast<AsioSession*>(ExAllocatePoolWithTag(NonPagedPool, sizeof(AsioSession), kRecordTag));
  if (!session) return STATUS_UNSUCCESSFUL;
  RtlZeroMemory(session, sizeof *session);
  session->fileObject = file;
  session->next = asioSessions_;
  if (asioSessions_) asioSessions_->previous = session;
  asioSessions_ = session;
  return STATUS_SUCCESS;
}

NTSTATUS CHdaAudioHal::Close(PFILE_OBJECT file) {
  CKernelMutexLock lock(asioLock_);
  AsioSession* session = FindAsioSession(file);
  if (!session) return STATUS_INVALID_PARAMETER;
  if (session->hasRings) DisposeBuffers(file);
  DisarmAsioEvent(session);
  if (asioOwner_ == session) ReleaseAsioOwner();
  DropEvent(session->notifyEvent);
  if (session->previous) session->previous->next = session->next;
  else asioSessions_ = session->next;
  if (session->next) session->next->previous = session->previous;
  ExFreePoolWithTag(session, kRecordTag);
  return STATUS_SUCCESS;
}

void CHdaAudioHal::FreeAsioSessions() {
  {
    CKernelMutexLock lock(asioLock_);
    if (asioOwner_ && asioOwner_->hasRings) DisposeBuffers(asioOwner_->fileObject);
  }
  while (asioSessions_) Close(asioSessions_->fileObject);
}

// ---- queries and settings ----

NTSTATUS CHdaAudioHal::GetDeviceName(PFILE_OBJECT file, PCHAR buffer, PULONG length) {
  CKernelMutexLock lock(asioLock_);
  if (!FindAsioSession(file) || !length) return STATUS_INVALID_PARAMETER;
  size_t nameLength = 0;
  RtlStringCchLengthA(kDeviceName, kDeviceNameMax, &nameLength);
  if (*length == 0) {
    *length = static_cast<ULONG>(nameLength + 1);
    return STATUS_BUFFER_OVERFLOW;
  }
  if (!buffer) return STATUS_INVALID_PARAMETER;
  const ULONG printed = std::min<ULONG>(*length - 1, static_cast<ULONG>(nameLength));
  std::memcpy(buffer, kDeviceName, printed);
  buffer[printed] = 0;
  *length = printed + 1;
  return STATUS_SUCCESS;
}

NTSTATUS CHdaAudioHal::CountAsioChannels(AsioChannelCounts* counts) {
  *counts = {};
  const ULONG engines = GetStreamEngineCount();
  if (!engines) return STATUS_INVALID_PARAMETER;
  for (ULONG i = 0; i < engines; ++i) {
    IStreamEngine* engine = nullptr;
    NTSTATUS status = GetStreamEngine(i, &engine);
    if (!NT_SUCCESS(status)) return status;
    RvFeatureFlags record{};
    GetStreamEngineInfo(i, &record);
    if (!(record.modeBits & RvFeatureFlagsAsio)) continue;
    (engine->IsCapture() ? counts->inputChannels : counts->outputChannels) += MaxChannels(engine);
    ++counts->ringCount;
  }
  return counts->ringCount ? STATUS_SUCCESS : STATUS_INVALID_PARAMETER;
}

NTSTATUS CHdaAudioHal::GetChannels(PFILE_OBJECT file, PVOID buffer, ULONG length) {
  CKernelMutexLock lock(asioLock_);
  if (length != sizeof(AsioChannelCounts) || !buffer) return STATUS_INVALID_PARAMETER;
  RtlZeroMemory(buffer, length);
  if (!FindAsioSession(file)) return STATUS_INVALID_PARAMETER;
  AsioChannelCounts counts{};
  const NTSTATUS status = CountAsioChannels(&counts);
  if (NT_SUCCESS(status)) std::memcpy(buffer, &counts, sizeof counts);
  return status;
}

NTSTATUS CHdaAudioHal::GetChannelInfo(PFILE_OBJECT file, ASIOChannelInfo* record, ULONG length) {
  CKernelMutexLock lock(asioLock_);
  if (length != sizeof(ASIOChannelInfo) || !record) return STATUS_INVALID_PARAMETER;
  if (!FindAsioSession(file)) return STATUS_INVALID_PARAMETER;
  auto* name = static_cast<PWSTR>(ExAllocatePoolWithTag(PagedPool, kNameBufferBytes, kRecordTag));
  if (!name) return STATUS_INSUFFICIENT_RESOURCES;
  record->channelGroup = 0;
  const ULONG channel = static_cast<ULONG>(record->channel);
  const bool input = record->isInput != 0;
  NTSTATUS status = STATUS_INVALID_PARAMETER;
  bool anyAsio = false;
  ULONG total = 0;
  for (ULONG i = 0; i < GetStreamEngineCount(); ++i) {
    IStreamEngine* engine = nullptr;
    if (!NT_SUCCESS(GetStreamEngine(i, &engine))) break;
    RvFeatureFlags features{};
    GetStreamEngineInfo(i, &features);
    if (!(features.modeBits & RvFeatureFlagsAsio)) continue;
    anyAsio = true;
    if ((engine->IsCapture() != 0) != input) continue;
    const ULONG before = total;
    total += MaxChannels(engine);
    if (channel >= total) continue;
    RtlZeroMemory(name, kNameBufferBytes);
    engine->GetName(name);
    RtlStringCbPrintfA(record->name, sizeof record->name, "%ws_%02d ch", name, static_cast<int>(channel - before));
    record->isActive = asioOwner_ ? 1 : 0;
    record->type = static_cast<LONG>(asioSampleType_);
    status = STATUS_SUCCESS;
    break;
  }
  // A channel beyond the last engine of its direction is no channel of the device.
  if (!anyAsio) status = STATUS_INVALID_PARAMETER;
  ExFreePoolWithTag(name, kRecordTag);
  return status;
}

NTSTATUS CHdaAudioHal::SetNotifyEvent(PFILE_OBJECT file, HANDLE event) {
  CKernelMutexLock lock(asioLock_);
  AsioSession* session = FindAsioSession(file);
  if (!session || session->notifyEvent) return STATUS_INVALID_PARAMETER;
  return ReferenceUserEvent(event, &session->notifyEvent);
}

NTSTATUS CHdaAudioHal::ClearNotifyEvent(PFILE_OBJECT file) {
  CKernelMutexLock lock(asioLock_);
  AsioSession* session = FindAsioSession(file);
  if (!session) return STATUS_INVALID_PARAMETER;
  DropEvent(session->notifyEvent);
  return STATUS_SUCCESS;
}

NTSTATUS CHdaAudioHal::GetInUse(PFILE_OBJECT file, PULONG buffer, PULONG length) {
  CKernelMutexLock lock(asioLock_);
  if (!FindAsioSession(file) || !length) return STATUS_INVALID_PARAMETER;
  if (*length == 0) {
    *length = sizeof(ULONG);
    return STATUS_BUFFER_OVERFLOW;
  }
  if (*length < sizeof(ULONG) || !buffer) return STATUS_BUFFER_TOO_SMALL;
  *buffer = asioInUse_;
  *length = sizeof(ULONG);
  return STATUS_SUCCESS;
}

ULONG CHdaAudioHal::OfferedAsioSampleTypes(ULONG* types) {
  ULONG count = 0;
  for (ULONG i = 0; i < GetStreamEngineCount(); ++i) {
    IStreamEngine* engine = nullptr;
    if (!NT_SUCCESS(GetStreamEngine(i, &engine))) break;
    RvFeatureFlags features{};
    GetStreamEngineInfo(i, &features);
    if (!(features.modeBits & RvFeatureFlagsAsio) || engine->IsCapture()) continue;
    for (ULONG f = 0; f < engine->GetFormatCount(); ++f) {
      WAVEFORMATEXTENSIBLE format{};
      if (!NT_SUCCESS(engine->GetFormat(f, &format))) continue;
      const ULONG type = AsioSampleTypeOf(format.Format.wBitsPerSample, format.Samples.wValidBitsPerSample);
      if (type && std::find(types, types + count, type) == types + count) types[count++] = type;
    }
    return count;
  }
  return kNoAsioRenderEngine;
}

bool CHdaAudioHal::OffersAsioSampleType(ULONG type) {
  ULONG types[std::size(kAsioSampleTypes)] = {};
  const ULONG count = OfferedAsioSampleTypes(types);
  return count != kNoAsioRenderEngine && std::find(types, types + count, type) != types + count;
}

NTSTATUS CHdaAudioHal::GetSampleTypes(PFILE_OBJECT file, PULONG buffer, PULONG length) {
  CKernelMutexLock lock(asioLock_);
  if (!FindAsioSession(file) || !length) return STATUS_INVALID_PARAMETER;
  ULONG types[std::size(kAsioSampleTypes)] = {};
  const ULONG count = OfferedAsioSampleTypes(types);
  if (count == kNoAsioRenderEngine) return STATUS_INVALID_PARAMETER;
  const ULONG size = sizeof(AsioSampleTypeListHeader) + count * sizeof(ULONG);
  if (!buffer) {
    if (*length != 0) return STATUS_INVALID_PARAMETER;
    *length = size;
    return STATUS_BUFFER_OVERFLOW;
  }
  if (*length < size) return STATUS_BUFFER_TOO_SMALL;
  buffer[0] = asioSampleType_;
  buffer[1] = count;
  std::memcpy(buffer + 2, types, count * sizeof(ULONG));
  *length = size;
  return STATUS_SUCCESS;
}

NTSTATUS CHdaAudioHal::GetLatencyList(PFILE_OBJECT file, AsioLatencyList* buffer, PULONG length) {
  CKernelMutexLock lock(asioLock_);
  if (!FindAsioSession(file) || !length) return STATUS_INVALID_PARAMETER;
  if (!buffer) {
    if (*length != 0) return STATUS_INVALID_PARAMETER;
    *length = sizeof(AsioLatencyList);
    return STATUS_BUFFER_OVERFLOW;
  }
  if (*length < sizeof(AsioLatencyList)) return STATUS_BUFFER_TOO_SMALL;
  buffer->current = static_cast<ULONG>(asioLatencyIndex_);
  buffer->count = kAsioLatencyCount;
  std::copy(std::begin(kAsioLatencyTable), std::end(kAsioLatencyTable), buffer->milliseconds);
  *length = sizeof(AsioLatencyList);
  return STATUS_SUCCESS;
}

NTSTATUS CHdaAudioHal::SetSampleType(PFILE_OBJECT file, ULONG type) {
  CKernelMutexLock lock(asioLock_);
  AsioSession* session = FindAsioSession(file);
  // Only a type the formats offer: a stored type they cannot carry would fail every later session.
  if (!session || !OffersAsioSampleType(type)) return STATUS_INVALID_PARAMETER;
  if (asioOwner_ && asioOwner_ != session && asioOwner_->hasRings) return STATUS_DEVICE_BUSY;
  asioSampleType_ = type;
  SettingsReadWrite(functionalDevice_, kSettingsWrite, u"ASIOMLDataBitDepth", &asioSampleType_,
                    sizeof asioSampleType_);
  NotifyAsioSessions();
  return STATUS_SUCCESS;
}

NTSTATUS CHdaAudioHal::SetLatency(PFILE_OBJECT file, ULONG index) {
  CKernelMutexLock lock(asioLock_);
  AsioSession* session = FindAsioSession(file);
  if (!session || index >= kAsioLatencyCount) return STATUS_INVALID_PARAMETER;
  if (asioOwner_ && asioOwner_ != session && asioOwner_->hasRings) return STATUS_DEVICE_BUSY;
  asioLatencyIndex_ = static_cast<LONG>(index);
  SettingsReadWrite(functionalDevice_, kSettingsWrite, u"ASIOMLDataLatency", &asioLatencyIndex_,
                    sizeof asioLatencyIndex_);
  NotifyAsioSessions();
  return STATUS_SUCCESS;
}

// A stored index outside the table reads as the default, so no query indexes past it.
static ULONG LatencyMs(LONG index) {
  return kAsioLatencyTable[index >= 0 && static_cast<ULONG>(index) < kAsioLatencyCount ? index
                                                                                       : kAsioDefaultLatencyIndex];
}

NTSTATUS CHdaAudioHal::GetLatencies(PFILE_OBJECT file, AsioLatencies* latencies) {
  CKernelMutexLock lock(asioLock_);
  if (!FindAsioSession(file) || !latencies) return STATUS_INVALID_PARAMETER;
  const ULONG r = asioSampleRate_ / 1000;
  const ULONG l = LatencyMs(asioLatencyIndex_);
  latencies->input = l * r + 2 * r;
  latencies->output = 2 * l * r + 8 * r;
  return STATUS_SUCCESS;
}

NTSTATUS CHdaAudioHal::GetSampleRate(PFILE_OBJECT file, PULONG rate) {
  CKernelMutexLock lock(asioLock_);
  if (!FindAsioSession(file) || !rate) return STATUS_INVALID_PARAMETER;
  *rate = asioSampleRate_;
  return STATUS_SUCCESS;
}

NTSTATUS CHdaAudioHal::GetBufferSize(PFILE_OBJECT file, AsioBufferSizes* sizes) {
  CKernelMutexLock lock(asioLock_);
  if (!FindAsioSession(file) || !sizes) return STATUS_INVALID_PARAMETER;
  const ULONG frames = LatencyMs(asioLatencyIndex_) * (asioSampleRate_ / 1000);
  *sizes = {frames, frames, frames, 0};
  return STATUS_SUCCESS;
}

NTSTATUS CHdaAudioHal::CanSampleRate(PFILE_OBJECT file, ULONG rate) {
  CKernelMutexLock lock(asioLock_);
  if (!FindAsioSession(file) || !GetStreamEngineCount()) return STATUS_INVALID_PARAMETER;
  for (ULONG i = 0; i < GetStreamEngineCount(); ++i) {
    IStreamEngine* engine = nullptr;
    if (!NT_SUCCESS(GetStreamEngine(i, &engine)) || !ListsRate(engine, rate)) return STATUS_UNSUCCESSFUL;
  }
  return STATUS_SUCCESS;
}

NTSTATUS CHdaAudioHal::SetSampleRate(PFILE_OBJECT file, ULONG rate) {
  CKernelMutexLock lock(asioLock_);
  AsioSession* session = FindAsioSession(file);
  if (!session || (asioOwner_ && asioOwner_ != session) || !GetStreamEngineCount())
    return STATUS_INVALID_PARAMETER;
  // The owner may change the rate while it holds rings: the DLL then asks its host for a reset, which makes
  // new rings at the new rate. Until then the copies stay inside the old rings' sizes.
  for (ULONG i = 0; i < GetStreamEngineCount(); ++i) {
    IStreamEngine* engine = nullptr;
    if (!NT_SUCCESS(GetStreamEngine(i, &engine)) || !ListsRate(engine, rate)) return STATUS_UNSUCCESSFUL;
  }
  asioOwner_ = session;
  asioSampleRate_ = rate;
  asioInUse_ = 1;
  NotifyAsioSessions();
  return STATUS_SUCCESS;
}

// ---- rings ----

NTSTATUS CHdaAudioHal::MakeAsioRings(const AsioCreateBuffersRequest* request) {
  const AsioSampleTypeFormat* type = FindAsioSampleType(asioSampleType_);
  const ULONG bytesPerSample = type->containerBits / 8u;
  ULONG totals[2] = {};
  asioRingCount_ = GetStreamEngineCount();
  asioRingProcess_ = PsGetCurrentProcess();
  ObReferenceObject(asioRingProcess_);
  for (ULONG i = 0; i < asioRingCount_; ++i) {
    IStreamEngine* engine = nullptr;
    NTSTATUS status = GetStreamEngine(i, &engine);
    if (!NT_SUCCESS(status)) return status;
    RvFeatureFlags features{};
    GetStreamEngineInfo(i, &features);
    if (!(features.modeBits & RvFeatureFlagsAsio)) continue;
    AsioRingEntry& entry = asioRings_[i];
    const ULONG channels = MaxChannels(engine);
    const ULONG frameBytes = channels * bytesPerSample;
    if (!frameBytes) return STATUS_INVALID_PARAMETER;
    const ULONGLONG data = ULONGLONG{asioSampleRate_} * frameBytes * kRingMs / 1000 / frameBytes * frameBytes;
    if (!data || data > 0x10000000) return STATUS_INVALID_PARAMETER;
    const ULONG ringBytes = static_cast<ULONG>(data) + sizeof(AsioRingHeader);
    entry.ring = ExAllocatePoolWithTag(NonPagedPool, ringBytes, kRecordTag);
    if (!entry.ring) return STATUS_INSUFFICIENT_RESOURCES;
    RtlZeroMemory(entry.ring, ringBytes);
    entry.mdl = IoAllocateMdl(entry.ring, ringBytes, FALSE, TRUE, nullptr);
    if (!entry.mdl) return STATUS_INSUFFICIENT_RESOURCES;
    MmBuildMdlForNonPagedPool(entry.mdl);
    entry.userAddress =
        MmMapLockedPagesSpecifyCache(entry.mdl, UserMode, MmCached, nullptr, FALSE, HighPagePriority);
    if (!entry.userAddress) return STATUS_INSUFFICIENT_RESOURCES;
    entry.header = static_cast<AsioRingHeader*>(entry.ring);
    entry.data = static_cast<PBYTE>(entry.ring) + sizeof(AsioRingHeader);
    entry.dataBytes = static_cast<ULONG>(data);
    entry.channels = channels;
    entry.frameBytes = frameBytes;
    entry.isInput = engine->IsCapture() != 0;
    entry.header->channels = channels;
    entry.header->dataBytes = entry.dataBytes;
    entry.header->isInput = entry.isInput;
    entry.header->firstChannel = totals[entry.isInput];
    totals[entry.isInput] += channels;
  }

  const auto* entries = reinterpret_cast<const AsioCreateBuffersEntry*>(request + 1);
  for (ULONG n = 0; n < request->count; ++n) {
    for (ULONG i = 0; i < asioRingCount_; ++i) {
      AsioRingEntry& entry = asioRings_[i];
      if (!entry.ring || entry.isInput != entries[n].isInput) continue;
      const ULONG first = entry.header->firstChannel;
      if (entries[n].channel >= first && entries[n].channel - first < entry.channels) {
        entry.active = TRUE;
        entry.header->active = 1;
        break;
      }
    }
  }
  return STATUS_SUCCESS;
}

void CHdaAudioHal::FreeAsioRings() {
  if (!asioRings_) return;
  KAPC_STATE attached{};
  const bool attach = asioRingProcess_ && asioRingProcess_ != PsGetCurrentProcess();
  // The mappings belong to the process that made the rings, whichever context this runs in.
  if (attach) KeStackAttachProcess(asioRingProcess_, &attached);
  for (ULONG i = 0; i < asioRingCount_; ++i) {
    AsioRingEntry& entry = asioRings_[i];
    if (entry.userAddress) MmUnmapLockedPages(entry.userAddress, entry.mdl);
    if (entry.mdl) IoFreeMdl(entry.mdl);
    if (entry.ring) ExFreePoolWithTag(entry.ring, kRecordTag);
    entry = AsioRingEntry{};
  }
  if (attach) KeUnstackDetachProcess(&attached);
  if (asioRingProcess_) ObDereferenceObject(asioRingProcess_);
  asioRingProcess_ = nullptr;
}

NTSTATUS CHdaAudioHal::CreateBuffers(PFILE_OBJECT file, const AsioCreateBuffersRequest* request,
                                     PULONGLONG reply, ULONG replyLength) {
  CKernelMutexLock lock(asioLock_);
  AsioSession* session = FindAsioSession(file);
  if (!session || !request || !asioRings_) return STATUS_INVALID_PARAMETER;
  if (asioOwner_ && asioOwner_ != session) return STATUS_INVALID_PARAMETER;
  // Rings of this session already exist: a second set would leak the first.
  if (session->hasRings) return STATUS_INVALID_PARAMETER;
  if (!asioOwner_) {
    asioOwner_ = session;
    asioInUse_ = 1;
    NotifyAsioSessions();
  }
  if (!FindAsioSampleType(asioSampleType_)) return STATUS_INVALID_PARAMETER;

  NTSTATUS status = MakeAsioRings(request);
  if (NT_SUCCESS(status)) {
    ULONG rings = 0;
    for (ULONG i = 0; i < asioRingCount_; ++i) rings += asioRings_[i].ring ? 1 : 0;
    if (replyLength != rings * sizeof(ULONGLONG) || !reply) status = STATUS_INVALID_PARAMETER;
  }
  if (NT_SUCCESS(status)) {
    ULONG n = 0;
    for (ULONG i = 0; i < asioRingCount_; ++i)
      if (asioRings_[i].ring) reply[n++] = reinterpret_cast<ULONG_PTR>(asioRings_[i].userAddress);
    status = StartAsioStreaming();
  }
  if (!NT_SUCCESS(status)) {
    FreeAsioRings();
    return status;
  }
  session->hasRings = 1;
  return STATUS_SUCCESS;
}

NTSTATUS CHdaAudioHal::DisposeBuffers(PFILE_OBJECT file) {
  CKernelMutexLock lock(asioLock_);
  AsioSession* session = FindAsioSession(file);
  if (!session || session != asioOwner_) return STATUS_INVALID_PARAMETER;
  StopAsioStreaming();
  // The event goes with the rings: a later set of rings must not wake this session's thread.
  DisarmAsioEvent(session);
  FreeAsioRings();
  // Nothing is left for the return to D0 to restart.
  asioSuspended_ = false;
  session->hasRings = 0;
  ReleaseAsioOwner();
  return STATUS_SUCCESS;
}

NTSTATUS CHdaAudioHal::Start(PFILE_OBJECT file, HANDLE event) {
  CKernelMutexLock lock(asioLock_);
  AsioSession* session = FindAsioSession(file);
  if (!session || session != asioOwner_ || session->dataReadyEvent) return STATUS_INVALID_PARAMETER;
  const NTSTATUS status = ReferenceUserEvent(event, &session->dataReadyEvent);
  if (NT_SUCCESS(status)) ResetAsioRings(session->dataReadyEvent);
  return status;
}

NTSTATUS CHdaAudioHal::Stop(PFILE_OBJECT file) {
  CKernelMutexLock lock(asioLock_);
  AsioSession* session = FindAsioSession(file);
  if (!session || session != asioOwner_) return STATUS_INVALID_PARAMETER;
  if (!session->dataReadyEvent) return STATUS_SUCCESS;
  DisarmAsioEvent(session);
  KIRQL irql;
  KeAcquireSpinLock(&asioRingLock_, &irql);
  for (ULONG i = 0; asioRings_ && i < asioRingCount_; ++i)
    if (asioRings_[i].ring && asioRings_[i].active) RtlZeroMemory(asioRings_[i].data, asioRings_[i].dataBytes);
  KeReleaseSpinLock(&asioRingLock_, irql);
  LARGE_INTEGER wait;
  wait.QuadPart = kStopWait;
  KeDelayExecutionThread(KernelMode, FALSE, &wait);
  return STATUS_SUCCESS;
}

void CHdaAudioHal::ResetAsioRings(PKEVENT event) {
  const ULONG perMs = asioSampleRate_ / 1000;
  const ULONG latency = LatencyMs(asioLatencyIndex_);
  KIRQL irql;
  KeAcquireSpinLock(&asioRingLock_, &irql);
  for (ULONG i = 0; asioRings_ && i < asioRingCount_; ++i) {
    AsioRingEntry& entry = asioRings_[i];
    if (!entry.ring) continue;
    entry.ready = 0;
    entry.driverPosition = 0;
    AsioRingHeader& header = *entry.header;
    header.ready = header.clientPosition = header.driverPosition = 0;
    header.caughtUp = 1;
    if (entry.isInput) {
      const ULONG behind = 2 * perMs * entry.frameBytes;
      header.copyOffset = entry.dataBytes > behind ? entry.dataBytes - behind : 0;
    } else {
      const ULONG half = entry.dataBytes / 2 / entry.frameBytes;
      header.copyOffset = std::min(2 * latency * perMs, half) * entry.frameBytes;
    }
  }
  asioArmedEvent_ = event;
  KeReleaseSpinLock(&asioRingLock_, irql);
}

// ---- the rings' stream-engine clients ----

NTSTATUS CHdaAudioHal::StartAsioStreaming() {
  const AsioSampleTypeFormat* type = FindAsioSampleType(asioSampleType_);
  NTSTATUS status = STATUS_INVALID_PARAMETER;
  bool anyActive = false;
  bool failed = !type;
  for (ULONG i = 0; !failed && asioRings_ && i < asioRingCount_; ++i) {
    AsioRingEntry& entry = asioRings_[i];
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
    status = GetStreamEngine(i, &engine);
    if (!NT_SUCCESS(status)) {
      DbgPrint("GetStreamEngine - ulIdx = %d, ntStatus = %x \n", static_cast<int>(i), static_cast<unsigned>(status));
      failed = true;
      break;
    }
    WAVEFORMATEXTENSIBLE format{};
    status = FillWaveFormatExtensible(engine, *type, entry.channels, asioSampleRate_, &format);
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
    status = control->Open(kPriorityAsio, &format.Format, kPeriodAsio, &CHdaAudioHal::AsioRingCallback, this,
                           &client);
    control->Release();
    if (!NT_SUCCESS(status)) {
      failed = true;
      break;
    }
    KIRQL irql;
    KeAcquireSpinLock(&asioRingLock_, &irql);
    entry.client = client;
    KeReleaseSpinLock(&asioRingLock_, irql);
    asioStreaming_ = true;
  }
  if (!failed && anyActive) {
    for (ULONG i = 0; i < asioRingCount_; ++i) {
      AsioRingEntry& entry = asioRings_[i];
      if (!entry.client) continue;
      IStreamEngine* engine = nullptr;
      GetStreamEngine(i, &engine);
      ICyclicStreamControl* control = engine ? ControlOf(engine) : nullptr;
      ULONG period = 0;
      const NTSTATUS started = control ? control->Start(entry.client->registration, 0, &period) : STATUS_UNSUCCESSFUL;
      if (control) control->Release();
      if (!NT_SUCCESS(started)) break;
    }
    return STATUS_SUCCESS;
  }
  if (!failed) status = STATUS_INVALID_PARAMETER;
  for (ULONG i = 0; asioRings_ && i < asioRingCount_; ++i)
    if (asioRings_[i].client) CloseAsioClient(i);
  asioStreaming_ = false;
  return status;
}

NTSTATUS CHdaAudioHal::CloseAsioClient(ULONG index) {
  AsioRingEntry& entry = asioRings_[index];
  IStreamEngine* engine = nullptr;
  NTSTATUS status = GetStreamEngine(index, &engine);
  if (!NT_SUCCESS(status)) return status;
  ICyclicStreamControl* control = ControlOf(engine);
  if (!control) return STATUS_INVALID_PARAMETER;
  const PVOID registration = entry.client->registration;
  control->Stop(registration, 0, 0);
  status = control->Close(registration);
  control->Release();
  KIRQL irql;
  KeAcquireSpinLock(&asioRingLock_, &irql);
  entry.client = nullptr;
  KeReleaseSpinLock(&asioRingLock_, irql);
  return status;
}

NTSTATUS CHdaAudioHal::StopAsioStreaming() {
  NTSTATUS status = STATUS_INVALID_PARAMETER;
  for (ULONG i = 0; asioRings_ && i < asioRingCount_; ++i) {
    AsioRingEntry& entry = asioRings_[i];
    if (!entry.ring || !entry.active || !entry.client) continue;
    status = CloseAsioClient(i);
    // A failing engine query ends the walk.
    if (entry.client) break;
  }
  asioStreaming_ = false;
  return status;
}

void CHdaAudioHal::SuspendAsioStreaming() {
  CKernelMutexLock lock(asioLock_);
  if (!asioStreaming_) return;
  StopAsioStreaming();
  if (asioOwner_ && asioOwner_->dataReadyEvent) KeResetEvent(asioOwner_->dataReadyEvent);
  asioSuspended_ = true;
}

void CHdaAudioHal::ResumeAsioStreaming() {
  CKernelMutexLock lock(asioLock_);
  if (!asioSuspended_) return;
  StartAsioStreaming();
  ULONG sleeps = 0;
  for (ULONG i = 0; asioRings_ && i < asioRingCount_; ++i) {
    for (;;) {
      KIRQL irql;
      KeAcquireSpinLock(&asioRingLock_, &irql);
      const bool waiting = asioRings_[i].ring && asioRings_[i].active && asioRings_[i].client &&
                           asioRings_[i].ready == 0;
      KeReleaseSpinLock(&asioRingLock_, irql);
      if (!waiting || sleeps > kPowerWaitLimit) break;
      LARGE_INTEGER interval;
      interval.QuadPart = kOneMs;
      KeDelayExecutionThread(KernelMode, FALSE, &interval);
      ++sleeps;
    }
  }
  if (sleeps > kPowerWaitLimit) DbgPrint("Power Wait Failed\n");
  ResetAsioRings(asioOwner_ ? asioOwner_->dataReadyEvent : nullptr);
  asioSuspended_ = false;
}

void CHdaAudioHal::AsioRingCallback(PVOID context, PVOID frame, PVOID) {
  if (context && frame) static_cast<CHdaAudioHal*>(context)->OnAsioFrame(*static_cast<StreamEngineFrame*>(frame));
}

void CHdaAudioHal::OnAsioFrame(const StreamEngineFrame& frame) {
  if (!frame.client || frame.kind == kFrameMasterChange) return;
  KIRQL irql;
  KeAcquireSpinLock(&asioRingLock_, &irql);
  AsioRingEntry* entry = nullptr;
  for (ULONG i = 0; asioRings_ && i < asioRingCount_ && !entry; ++i)
    if (asioRings_[i].client == frame.client) entry = &asioRings_[i];
  if (entry && frame.client->running && entry->ring) {
    if (frame.kind == kFramePosition) {
      ++entry->ready;
      entry->header->ready = entry->ready;
      bool complete = true;
      for (ULONG i = 0; i < asioRingCount_; ++i) {
        const AsioRingEntry& other = asioRings_[i];
        if (other.ring && other.active && other.ready != entry->ready) complete = false;
      }
      // Set under the lock: Stop drops the event right after taking it away.
      if (complete && asioArmedEvent_) KeSetEvent(asioArmedEvent_, IO_SOUND_INCREMENT, FALSE);
    } else if (frame.kind == kFrameRenderRegion && !entry->isInput) {
      AsioCopyRingToRegion(*entry, static_cast<PBYTE>(frame.data), frame.count);
      entry->header->driverPosition = entry->driverPosition;
    } else if (frame.kind == kFrameCaptureRegion && entry->isInput) {
      AsioCopyRegionToRing(*entry, static_cast<const BYTE*>(frame.data), frame.count);
      entry->header->driverPosition = entry->driverPosition;
    }
  }
  KeReleaseSpinLock(&asioRingLock_, irql);
}
