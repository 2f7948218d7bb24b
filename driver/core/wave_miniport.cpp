/*
 * Builds the wave filter of one endpoint, hands out its streams and takes it down again. Init
 * collects the adapter, the stream engine, the stored format and environment, the host, the
 * effects engine, the physical stream and the descriptor, in an order where later steps use
 * earlier results; a failing step goes through ReleaseAll, which the destructor uses too.
 * NewStream relies on what Init left behind and picks the stream kind from the pin. Set-up work
 * and the engine's period share one mutex and a busy count, so a period is skipped while a change
 * is under way. A count of live streams drives the event on which the destructor waits before it
 * frees anything.
 */
#include "driver/core/wave_miniport.h"

#include <cstring>

#include "driver/core/driver_entry.h"
#include "driver/core/phys_render.h"
#include "driver/core/settings_store.h"
#include "driver/engine/fx_engine.h"
#include "platform/kernel/interlocked.h"
#include "platform/kernel/pool.h"
#include "platform/kernel/rtl_string.h"

namespace {

constexpr ULONG kWaveTag = sim::PoolTagFromString("WAVC");
constexpr ULONG kPowerD0 = 1;
constexpr ULONG kPowerD3 = 4;
constexpr ULONG kDefaultChannelConfig = 4;
constexpr LONG kDefaultStereoGeometry = 180;
constexpr ULONG kOutputChannels = 8;

}  // namespace

// One link of the effect-setting list. The first record is an empty head that Init allocates, so
// the real entries start at its `next`.
struct CKernelLibWaveCyclic::EffectSettingRecord {
  EffectSettingRecord* next;
  EffectSettingEntry entry;
};

NTSTATUS CreateMiniportWaveCyclic(PUNKNOWN* unknown, REFCLSID, PUNKNOWN outerUnknown, POOL_TYPE poolType,
                                  ULONG endpointIndex) {
  if (!unknown) return STATUS_INVALID_PARAMETER;
  *unknown = nullptr;
  auto* miniport = new (poolType, kWaveTag) CKernelLibWaveCyclic(outerUnknown, endpointIndex);
  if (!miniport) return STATUS_INSUFFICIENT_RESOURCES;
  // This is the reference the caller receives, and its release destroys the object.
  miniport->NonDelegatingAddRef();
  *unknown = miniport->NonDelegatingUnknown();
  return STATUS_SUCCESS;
}

CKernelLibWaveCyclic::CKernelLibWaveCyclic(PUNKNOWN outerUnknown, ULONG endpointIndex)
    : CUnknown(outerUnknown), endpointIndex_(endpointIndex) {
  // Starts signalled because no stream lives yet; otherwise destroying a filter that never had a
  // stream would wait forever.
  KeInitializeEvent(&noStreams_, NotificationEvent, TRUE);
  // A default until Init reads the stored format: 2 channels of 16 bits make a 4-byte frame, and
  // 48000 frames of 4 bytes make 192000 bytes a second.
  currentFormat_.Format = {WAVE_FORMAT_PCM, 2, 48000, 192000, 4, 16, 0};
}

CKernelLibWaveCyclic::~CKernelLibWaveCyclic() {
  // The adapter is missing when Init never got that far; then there is no device mutex to take,
  // and the rest still runs.
  RvDeviceExtension* extension = adapter_ ? FindRvDeviceExtension(adapter_->GetDeviceObject()) : nullptr;
  CKernelMutex* deviceMutex = extension ? &extension->deviceMutex : nullptr;
  if (deviceMutex) deviceMutex->Lock();
  // Waits without a timeout, holding the device mutex, until the last stream has called
  // StreamDestroyed. A stream's teardown on another thread must therefore get there without
  // needing that mutex.
  KeWaitForSingleObject(&noStreams_, Executive, KernelMode, FALSE, nullptr);
  ReleaseAll();
  if (deviceMutex) deviceMutex->Unlock();
  // Released last, as the mutex unlocked above lives in the extension of this adapter's device.
  // ReleaseAll leaves the adapter alone for the same reason.
  if (adapter_) adapter_->Release();
}

NTSTATUS CKernelLibWaveCyclic::NonDelegatingQueryInterface(REFIID iid, PVOID* object) {
  if (iid == IID_IUnknown || iid == IID_IMiniport || iid == IID_IMiniportWaveCyclic)
    return PcAnswerInterface(static_cast<IMiniportWaveCyclic*>(this), object);
  if (iid == IID_IMiniportIdentity) return PcAnswerInterface(static_cast<IMiniportIdentity*>(this), object);
  if (iid == IID_IPowerNotify) return PcAnswerInterface(static_cast<IPowerNotify*>(this), object);
  // The engine host is a separate object with its own reference count, so it answers for itself.
  // Before Init has made it, the request falls through to the failure below.
  if (iid == IID_IFxHost && host_) return host_->NonDelegatingQueryInterface(iid, object);
  *object = nullptr;
  return STATUS_INVALID_PARAMETER;
}

// Serves both a failed Init and the destructor, so it must cope with a half-built filter and with
// a second run: each pointer is tested before its release and cleared afterwards.
void CKernelLibWaveCyclic::ReleaseAll() {
  if (physRender_) {
    // The engine's graph holds the sink, which holds the stream: stop the tick before the engine goes.
    IPhysRenderControl* render = physRender_;
    physRender_ = nullptr;
    if (engine_) engine_->Stop();
    render->Release();
  }
  if (serviceGroup_) serviceGroup_->Release();
  if (passThroughGroup_) passThroughGroup_->Release();
  if (port_) port_->Release();
  serviceGroup_ = passThroughGroup_ = nullptr;
  port_ = nullptr;
  FreeDescriptor();
  if (ranges_) ExFreePoolWithTag(ranges_, kWaveTag);
  if (pcmRangeList_) ExFreePoolWithTag(pcmRangeList_, kWaveTag);
  if (otherRangeList_) ExFreePoolWithTag(otherRangeList_, kWaveTag);
  ranges_ = nullptr;
  pcmRangeList_ = otherRangeList_ = nullptr;
  rangeCount_ = otherRangeCount_ = 0;
  if (streamEngine_) streamEngine_->Release();
  streamEngine_ = nullptr;
  if (name_) ExFreePoolWithTag(name_, kWaveTag);
  name_ = nullptr;
  if (globalReverb_) globalReverb_->Release();
  globalReverb_ = nullptr;
  FreeEffectSettings();
  if (engine_) engine_->Release();
  engine_ = nullptr;
  if (physCapture_) physCapture_->Release();
  physCapture_ = nullptr;
  // The host goes after the engine, which was created with a pointer to it.
  if (host_) host_->NonDelegatingRelease();
  host_ = nullptr;
}

NTSTATUS CKernelLibWaveCyclic::Init(PUNKNOWN unknownAdapter, PRESOURCELIST, PPORTWAVECYCLIC port) {
  if (!port || !unknownAdapter) return STATUS_INVALID_PARAMETER;
  port_ = port;
  port_->AddRef();
  devicePowerState_ = kPowerD0;
  channelConfig_ = kDefaultChannelConfig;
  stereoGeometry_ = kDefaultStereoGeometry;

  NTSTATUS status = STATUS_SUCCESS;
  NTSTATUS carried = STATUS_SUCCESS;
  // The one way out once the port is referenced: it drops everything gathered so far and passes
  // the status through.
  auto fail = [&](NTSTATUS failure) {
    ReleaseAll();
    return failure;
  };

  // The list head comes first, since AddEffectSetting refuses to work without it. The memory is
  // raw pool, so both members are set by hand.
  effectSettings_ = static_cast<EffectSettingRecord*>(
      ExAllocatePoolWithTag(NonPagedPool, sizeof(EffectSettingRecord), kWaveTag));
  if (!effectSettings_) return fail(STATUS_INSUFFICIENT_RESOURCES);
  effectSettings_->next = nullptr;
  effectSettings_->entry = {};

  // ReleaseAll does not drop the adapter, so a second Init after a failed one finds it still held
  // and must not query another reference.
  if (!adapter_) {
    status = unknownAdapter->QueryInterface(IID_IAudioHal, reinterpret_cast<PVOID*>(&adapter_));
    if (!NT_SUCCESS(status)) return fail(status);
  }
  status = adapter_->GetStreamEngine(endpointIndex_, &streamEngine_);
  if (!NT_SUCCESS(status) || !streamEngine_) return fail(NT_SUCCESS(status) ? STATUS_UNSUCCESSFUL : status);
  // The reference that ReleaseAll gives back.
  streamEngine_->AddRef();

  capture_ = streamEngine_->IsCapture() != 0;
  typeIndex_ = streamEngine_->GetTypeIndex();
  // The key must exist before the two reads below, which use it to find this endpoint's values.
  endpointKey_ = EndpointIndexKey(endpointIndex_, typeIndex_);

  environment_[0] = 0;
  PDEVICE_OBJECT device = adapter_->GetDeviceObject();
  SettingsReadWriteIndexed(device, kSettingsRead, &currentFormat_, sizeof currentFormat_, u"CurrentFormat",
                           endpointKey_);
  SettingsReadWriteIndexed(device, kSettingsRead, environment_, sizeof environment_, u"Environment",
                           endpointKey_);

  // Neither read's status is examined; this test decides instead. A stored format the stream
  // engine refuses is replaced by format 0 of its own list, and Init fails only if that cannot be
  // had either.
  if (!NT_SUCCESS(streamEngine_->CheckFormat(&currentFormat_.Format))) {
    status = streamEngine_->GetFormat(0, &currentFormat_);
    if (!NT_SUCCESS(status)) return fail(status);
  }

  // Made before the engine because CreateFxEngine takes it.
  host_ = new (NonPagedPool, kWaveTag) CFilterHost(this);
  if (!host_) return fail(STATUS_INSUFFICIENT_RESOURCES);
  host_->NonDelegatingAddRef();

  // Only render filters get a physical render, so other code can use a non-null physRender_ as the
  // sign of one.
  if (!capture_) {
    status = CPhysRender::Create(this, adapter_, streamEngine_, &physRender_);
    if (!NT_SUCCESS(status)) return fail(status);
  }

  status = BuildDataRanges();
  if (!NT_SUCCESS(status)) return fail(status);

  if (FAILED(CreateFxEngine(&engine_, host_, nullptr)) || !engine_) {
    engine_ = nullptr;
    return fail(STATUS_INSUFFICIENT_RESOURCES);
  }
  if (FAILED(engine_->Initialize(65, 65, 0, 0, 0xFFFFFFFF, 1, 0, 192000, 192000, 30)))
    return fail(STATUS_INSUFFICIENT_RESOURCES);
  engine_->SetOutputChannels(kOutputChannels);
  engine_->SetChannelCopy(environment_[0]);

  if (capture_) {
    status = CreatePhysicalCapture();
    if (NT_SUCCESS(status)) status = physCapture_->Init();
    // The only failure tolerated here; any other status undoes the whole filter.
    if (status == STATUS_DEVICE_POWER_FAILURE) {
      carried = status;
    } else if (!NT_SUCCESS(status)) {
      return fail(status);
    }
  }

  status = BuildDescriptor();
  if (!NT_SUCCESS(status)) return fail(status);

  status = PcNewServiceGroup(&serviceGroup_, nullptr);
  if (!NT_SUCCESS(status)) return fail(status);

  status = CreateEffectSettings();
  if (status == STATUS_DEVICE_POWER_FAILURE) {
    carried = status;
  } else if (!NT_SUCCESS(status)) {
    return fail(status);
  }

  // The result is ignored, so passThroughGroup_ may stay null; NewStream tests the group before it
  // adds a reference.
  if (typeIndex_ == kSpdifTypeIndex && !capture_) PcNewServiceGroup(&passThroughGroup_, nullptr);

  auto* scratch = static_cast<PWSTR>(ExAllocatePoolWithTag(PagedPool, kNameChars * sizeof(WCHAR), kWaveTag));
  name_ = static_cast<PWSTR>(ExAllocatePoolWithTag(PagedPool, kNameChars * sizeof(WCHAR), kWaveTag));
  if (!scratch || !name_) {
    if (scratch) ExFreePoolWithTag(scratch, kWaveTag);
    return fail(STATUS_INSUFFICIENT_RESOURCES);
  }
  // GetName fills up to kStreamEngineNameBytes; the engine name is at most 50 characters.
  WCHAR engineName[kStreamEngineNameBytes / sizeof(WCHAR)] = {};
  // The status is looked at only after scratch has been freed, so a failure here does not leak it.
  status = streamEngine_->GetName(engineName);
  RtlStringCchCopyW(scratch, kNameChars, engineName);
  // The buffer holds 50 characters and the terminator, and the call cuts what does not fit: an
  // engine name of 46 characters still gets the whole suffix.
  RtlStringCchPrintfW(name_, kNameChars, u"%s%s", scratch, u"Wave");
  ExFreePoolWithTag(scratch, kWaveTag);
  if (!NT_SUCCESS(status)) return fail(status);

  // Eight neutral channel levels.
  engine_->SetChannelLevels(0, 0, 0, 0, 0, 0, 0, 0);
  (void)carried;  // a board without its external power still gets its filter
  return STATUS_SUCCESS;
}

NTSTATUS CKernelLibWaveCyclic::GetDescription(PPCFILTER_DESCRIPTOR* descriptor) {
  if (!descriptor) return STATUS_INVALID_PARAMETER;
  *descriptor = descriptor_;
  return descriptor_ ? STATUS_SUCCESS : STATUS_DEVICE_CONFIGURATION_ERROR;
}

// The outputs are nulled first and filled only after MakeStream has succeeded, so a failed call
// leaves the caller nothing to release.
NTSTATUS CKernelLibWaveCyclic::NewStream(PMINIPORTWAVECYCLICSTREAM* stream, PUNKNOWN outerUnknown,
                                         POOL_TYPE poolType, ULONG pin, BOOLEAN capture,
                                         PKSDATAFORMAT dataFormat, PDMACHANNEL* dmaChannel,
                                         PSERVICEGROUP* serviceGroup) {
  if (!stream || !dmaChannel || !serviceGroup) return STATUS_INVALID_PARAMETER;
  *stream = nullptr;
  *dmaChannel = nullptr;
  *serviceGroup = nullptr;
  PWAVEFORMATEX wave = nullptr;
  NTSTATUS status = CheckFormat(dataFormat, &wave);
  if (!NT_SUCCESS(status)) return status;

  WaveStreamKind kind;
  if (capture) {
    // One capture stream at a time; the flag is changed through SetCaptureStreamOpen, not here.
    // The pass-through pin follows the same rule with its own flag.
    if (captureOpen_) return STATUS_INSUFFICIENT_RESOURCES;
    kind = WaveStreamKind::kCapture;
  } else if (pin == 0) {
    kind = WaveStreamKind::kRender;
  } else if (pin == 2 && HasPassThrough()) {
    if (passThroughOpen_) return STATUS_INSUFFICIENT_RESOURCES;
    kind = WaveStreamKind::kPassThrough;
  } else {
    return STATUS_INVALID_PARAMETER;  // the bridge pin has no streams
  }

  PMINIPORTWAVECYCLICSTREAM made = nullptr;
  PDMACHANNEL dma = nullptr;
  status = MakeStream(kind, outerUnknown, poolType, pin, dataFormat, &made, &dma);
  if (!NT_SUCCESS(status)) {
    // MakeStream may fail with one of the two objects already made, so each is tested and released
    // on its own.
    if (dma) dma->Release();
    if (made) made->Release();
    return status;
  }
  *stream = made;
  *dmaChannel = dma;
  PSERVICEGROUP group = kind == WaveStreamKind::kPassThrough ? passThroughGroup_ : serviceGroup_;
  // The caller owns a reference to the group, as it does to the stream and the channel.
  if (group) group->AddRef();
  *serviceGroup = group;
  return STATUS_SUCCESS;
}

NTSTATUS CKernelLibWaveCyclic::QueryReady(PULONG ready) {
  if (ready) *ready = 1;
  return STATUS_SUCCESS;
}

// Hands out the filter's own buffer rather than a copy: it must not be freed by the caller and
// ends with ReleaseAll.
NTSTATUS CKernelLibWaveCyclic::GetSubdeviceName(PWSTR* name) {
  if (!name) return STATUS_INVALID_PARAMETER;
  *name = name_;
  return STATUS_SUCCESS;
}

void CKernelLibWaveCyclic::PowerChangeNotify(POWER_STATE state) {
  ULONG newState = static_cast<ULONG>(state.DeviceState);
  // Device states run from 1 (D0) to 4 (D3). Anything outside that range is dropped, and so is a
  // repeat of the current state.
  if (newState == devicePowerState_ || newState < kPowerD0 || newState > kPowerD3) return;
  if (!capture_ && physRender_) {
    physRender_->PowerChange(kPowerChangeDevice, &newState);
  } else if (capture_ && physCapture_) {
    IPhysCaptureDestination* destination = nullptr;
    // The destination is another interface of the capture stream; the reference from this query is
    // held just for the one call.
    if (NT_SUCCESS(physCapture_->QueryInterface(IID_IPhysCaptureDestination,
                                                reinterpret_cast<PVOID*>(&destination))) &&
        destination) {
      destination->PowerChange(newState);
      destination->Release();
    }
  }
  devicePowerState_ = newState;
}

NTSTATUS CKernelLibWaveCyclic::AddEffectSetting(const EffectSettingEntry& entry) {
  if (!effectSettings_) return STATUS_INSUFFICIENT_RESOURCES;
  auto* record = static_cast<EffectSettingRecord*>(
      ExAllocatePoolWithTag(NonPagedPool, sizeof(EffectSettingRecord), kWaveTag));
  if (!record) return STATUS_INSUFFICIENT_RESOURCES;
  record->next = nullptr;
  record->entry = entry;
  // The walk can start without an empty-list case because the head is always there. Appending at
  // the tail keeps the order of addition, on which FindEffectSetting depends.
  EffectSettingRecord* last = effectSettings_;
  while (last->next) last = last->next;
  last->next = record;
  return STATUS_SUCCESS;
}

IEffectSetting* CKernelLibWaveCyclic::FindEffectSetting(ULONG id) {
  IEffectSetting* found = nullptr;
  // Skips the empty head and runs to the end instead of stopping at a match: of two entries with
  // id 5, the one added later is returned.
  for (EffectSettingRecord* r = effectSettings_ ? effectSettings_->next : nullptr; r; r = r->next) {
    if (r->entry.id == id) found = r->entry.setting;
  }
  return found;
}

void CKernelLibWaveCyclic::FreeEffectSettings() {
  if (!effectSettings_) return;
  for (EffectSettingRecord* r = effectSettings_->next; r;) {
    // Read before the record is freed. The head is freed separately, as it holds no setting to
    // release.
    EffectSettingRecord* next = r->next;
    if (r->entry.setting) r->entry.setting->Release();
    ExFreePoolWithTag(r, kWaveTag);
    r = next;
  }
  ExFreePoolWithTag(effectSettings_, kWaveTag);
  effectSettings_ = nullptr;
}

NTSTATUS CKernelLibWaveCyclic::SetCurrentFormat(const WAVEFORMATEXTENSIBLE& format) {
  WAVEFORMATEXTENSIBLE checked = format;
  const NTSTATUS status = streamEngine_ ? streamEngine_->CheckFormat(&checked.Format) : STATUS_NO_MATCH;
  // The copy that went through the check is what gets stored. The engine is not told; that takes a
  // call to ApplyFormatToEngine.
  if (NT_SUCCESS(status)) currentFormat_ = checked;
  return status;
}

void CKernelLibWaveCyclic::ChannelPositions(LONG positions[8]) const {
  // A quad format has the back pair right after the front pair; every other layout is routed as the
  // environment value says.
  static constexpr LONG kQuad[8] = {0, 1, 2, 3, 4, 5, 6, 7};
  if (currentFormat_.Format.nChannels == 4) {
    std::memcpy(positions, kQuad, sizeof kQuad);
  } else {
    BuildChannelMap(positions);
  }
}

CKernelLibWaveCyclic::SetupScope::SetupScope(CKernelLibWaveCyclic& filter) : filter_(filter) {
  filter_.engineMutex_.Lock();
  // A count rather than a flag, so the end of an inner scope does not clear the mark of an outer
  // one on the same thread.
  InterlockedIncrement(&filter_.setupBusy_);
}

CKernelLibWaveCyclic::SetupScope::~SetupScope() {
  InterlockedDecrement(&filter_.setupBusy_);
  filter_.engineMutex_.Unlock();
}

bool CKernelLibWaveCyclic::TryBeginPeriod() {
  // Only tries the lock, since the period must not block; a busy mutex means this period is
  // skipped.
  if (!engineMutex_.TryLock()) return false;
  // A DPC that interrupted the set-up thread gets the mutex recursively: the busy mark still stops it.
  if (InterlockedCompareExchange(&setupBusy_, 0, 0) != 0) {
    engineMutex_.Unlock();
    return false;
  }
  return true;
}

void CKernelLibWaveCyclic::EndPeriod() { engineMutex_.Unlock(); }

void CKernelLibWaveCyclic::StreamCreated() {
  if (InterlockedIncrement(&liveStreams_) == 1) KeClearEvent(&noStreams_);
}

void CKernelLibWaveCyclic::StreamDestroyed() {
  // Once the event is set the waiting destructor may go on and free the filter, so a stream must
  // not touch the filter after its StreamDestroyed call.
  if (InterlockedDecrement(&liveStreams_) == 0) KeSetEvent(&noStreams_, 0, FALSE);
}
