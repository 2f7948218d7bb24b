#include "driver/core/stream_engine.h"

#include <algorithm>

#include "driver/core/codec_node_interfaces.h"
#include "driver/core/endpoint_type.h"
#include "platform/dsp/convert.h"
#include "platform/dsp/float_control.h"
#include "platform/dsp/interleave.h"
#include "platform/kernel/debug.h"
#include "platform/kernel/ktime.h"
#include "platform/kernel/mdl.h"
#include "platform/kernel/pool.h"
#include "platform/kernel/rtl_string.h"
#include "platform/portcls/ks_constants.h"
#include "platform/portcls/portcls.h"

namespace {

constexpr ULONG kEngineTag = sim::PoolTagFromString("HalH");
constexpr ULONG kListTag = sim::PoolTagFromString("Stre");
constexpr ULONG kClientTag = sim::PoolTagFromString("HDAS");
constexpr SIZE_T kNameBufferBytes = 102;
constexpr SIZE_T kCallbackNameBytes = 98;
constexpr ULONG kMaxNameChars = 50;
constexpr ULONG kMaxConverters = 4;
constexpr ULONG kBufferMs = 50;
constexpr ULONG kBufferGranule = 4096;
constexpr LONG kDestructionStepMs = 50;
constexpr USHORT kDigitalNonAudio = 0x20;
constexpr ULONG kWaveFormatHeaderBytes = sizeof(WAVEFORMATEX);
constexpr ULONG kExtensibleExtraBytes = sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX);

// Supported PCM sizes (bits 16 to 20) and rates (bits 0 to 11) of parameter 0x0A.
constexpr ULONG kSampleSizes[] = {8, 16, 20, 24, 32};
constexpr ULONG kSampleRates[] = {8000,  11025, 16000, 22050,  32000,  44100,
                                  48000, 88200, 96000, 176400, 192000, 384000};
constexpr ULONG kStreamFormatsAc3 = 1u << 2;

ULONG ChannelMaskFor(ULONG channels) {
  switch (channels) {
    case 2:
      return 0x3;
    case 4:
      return 0x33;
    case 6:
      return 0x3F;
    default:
      return 0x63F;
  }
}

WAVEFORMATEXTENSIBLE ExtensibleFormat(ULONG channels, ULONG rate, ULONG container, ULONG valid, ULONG mask,
                                      const GUID& subFormat) {
  WAVEFORMATEXTENSIBLE format{};
  format.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
  format.Format.nChannels = static_cast<WORD>(channels);
  format.Format.nSamplesPerSec = rate;
  format.Format.nBlockAlign = static_cast<WORD>(channels * container / 8);
  format.Format.nAvgBytesPerSec = rate * format.Format.nBlockAlign;
  format.Format.wBitsPerSample = static_cast<WORD>(container);
  format.Format.cbSize = static_cast<WORD>(kExtensibleExtraBytes);
  format.Samples.wValidBitsPerSample = static_cast<WORD>(valid);
  format.dwChannelMask = mask;
  format.SubFormat = subFormat;
  return format;
}

// The sample type of a format: its tag, or for the extensible tag the first 16 bits of its subformat.
USHORT SampleTypeOf(const WAVEFORMATEXTENSIBLE& format) {
  if (format.Format.wFormatTag != WAVE_FORMAT_EXTENSIBLE) return format.Format.wFormatTag;
  return static_cast<USHORT>(format.SubFormat.Data1 & 0xFFFF);
}

bool IsAc3(const WAVEFORMATEXTENSIBLE& format) {
  return format.Format.wFormatTag == WAVE_FORMAT_DOLBY_AC3_SPDIF ||
         (format.Format.wFormatTag == WAVE_FORMAT_EXTENSIBLE &&
          IsEqualGUID(format.SubFormat, KSDATAFORMAT_SUBTYPE_IEC61937_DOLBY_DIGITAL));
}

// The pin's endpoint type; false when the object answers no IEndpointPinType.
bool JackTypeOf(ICodecNode* node, PULONG type) {
  IEndpointPinType* pin = nullptr;
  if (!NT_SUCCESS(node->QueryInterface(IID_IEndpointPinType, reinterpret_cast<PVOID*>(&pin)))) return false;
  *type = pin->GetType();
  pin->Release();
  return true;
}

template <class Interface>
void ReleaseList(CPointerList*& list) {
  if (!list) return;
  while (!list->IsEmpty()) static_cast<Interface*>(list->PopFirst())->Release();
  CPointerList::Destroy(list, kListTag);
  list = nullptr;
}

void FreeBlocks(CPointerList*& list) {
  if (!list) return;
  while (!list->IsEmpty()) ExFreePoolWithTag(list->PopFirst(), kListTag);
  CPointerList::Destroy(list, kListTag);
  list = nullptr;
}

}  // namespace

// ---- creation and destruction ----

CStreamEngine::CStreamEngine() : CUnknown(nullptr) { KeInitializeSpinLock(&listLock_); }

NTSTATUS CStreamEngine::Create(IHdaCodec* adapter, ULONG direction, ULONG nodeCount, const ULONG* nodeIds,
                               ULONG converterCount, const UCHAR* converterIds) {
  auto* engine = new (NonPagedPool, kEngineTag) CStreamEngine();
  if (!engine) return STATUS_INSUFFICIENT_RESOURCES;
  engine->NonDelegatingAddRef();
  NTSTATUS status = STATUS_SUCCESS;
  if (converterCount < 1 || converterCount > kMaxConverters || !converterIds || !adapter ||
      (nodeCount && !nodeIds)) {
    status = STATUS_INVALID_PARAMETER;
  }
  if (NT_SUCCESS(status)) {
    engine->capture_ = direction == kStreamEngineCapture;
    status = engine->Init(direction);
  }
  if (NT_SUCCESS(status)) {
    engine->converterCount_ = converterCount;
    std::copy(converterIds, converterIds + converterCount, engine->converters_);
    engine->bus_ = adapter->BusAccess();
    engine->dpc_ = static_cast<PKDPC>(ExAllocatePoolWithTag(NonPagedPool, sizeof(KDPC), kClientTag));
    engine->timer_ = static_cast<PKTIMER>(ExAllocatePoolWithTag(NonPagedPool, sizeof(KTIMER), kClientTag));
    if (!engine->dpc_ || !engine->timer_) status = STATUS_INSUFFICIENT_RESOURCES;
  }
  if (NT_SUCCESS(status)) {
    KeInitializeDpc(engine->dpc_, &CStreamEngine::TimerDpc, engine);
    KeInitializeTimerEx(engine->timer_, NotificationTimer);
    status = adapter->AddStreamEngine(engine);
  }
  // The chain's node objects: all of them are the engine's pins, the processing ones also its processors.
  for (ULONG i = 0; NT_SUCCESS(status) && i < nodeCount; ++i) {
    ICodecNode* node = nullptr;
    for (ULONG n = 0; n < adapter->GetNodeCount(); ++n) {
      ICodecNode* candidate = nullptr;
      if (NT_SUCCESS(adapter->GetNode(n, &candidate)) && candidate->GetId() == nodeIds[i]) {
        node = candidate;
        break;
      }
    }
    if (!node) {
      status = STATUS_UNSUCCESSFUL;
      break;
    }
    node->AddRef();
    if (!engine->pins_->Append(node)) {
      node->Release();
      status = STATUS_INSUFFICIENT_RESOURCES;
      break;
    }
    IStreamProcessor* processor = nullptr;
    if (NT_SUCCESS(node->QueryInterface(IID_IStreamProcessor, reinterpret_cast<PVOID*>(&processor))) &&
        !engine->processors_->Append(processor)) {
      processor->Release();
      status = STATUS_INSUFFICIENT_RESOURCES;
    }
  }
  if (NT_SUCCESS(status) && !engine->processors_->IsEmpty()) {
    engine->workBuffer_ = static_cast<float*>(
        ExAllocatePoolWithTag(NonPagedPool, kChunkFrames * kMaxChannels * sizeof(float), kListTag));
    if (!engine->workBuffer_) status = STATUS_INSUFFICIENT_RESOURCES;
    for (float*& channel : engine->channelBuffers_) {
      if (!NT_SUCCESS(status)) break;
      channel =
          static_cast<float*>(ExAllocatePoolWithTag(NonPagedPool, kChunkFrames * sizeof(float), kListTag));
      if (!channel) status = STATUS_INSUFFICIENT_RESOURCES;
    }
  }
  if (NT_SUCCESS(status)) status = engine->BuildFormats(adapter);
  engine->NonDelegatingRelease();
  return status;
}

NTSTATUS CStreamEngine::BuildFormats(IHdaCodec* adapter) {
  const UCHAR converter = converters_[0];
  ULONG caps = 0;
  NTSTATUS status = adapter->GetParameter(converter, kParamWidgetCaps, &caps);
  const UCHAR formatNode = (caps & kWidgetCapsFormatOverride) ? converter : adapter->FunctionGroupNode();
  ULONG pcm = 0;
  status = adapter->GetParameter(formatNode, kParamPcmSupport, &pcm);
  for (ULONG pair = 1; pair <= converterCount_; ++pair) {
    for (ULONG s = 0; s < std::size(kSampleSizes); ++s) {
      if (!(pcm & (1u << (16 + s)))) continue;
      const ULONG size = kSampleSizes[s];
      const ULONG container = size <= 16 ? size : 32;
      for (ULONG r = 0; r < std::size(kSampleRates); ++r) {
        if (!(pcm & (1u << r))) continue;
        const ULONG channels = 2 * pair;
        if (!AppendFormat(ExtensibleFormat(channels, kSampleRates[r], container, size,
                                           ChannelMaskFor(channels), KSDATAFORMAT_SUBTYPE_PCM))) {
          return STATUS_INSUFFICIENT_RESOURCES;
        }
      }
    }
  }
  if (!capture_ && (caps & kWidgetCapsDigital)) {
    ULONG streamFormats = 0;
    status = adapter->GetParameter(formatNode, kParamStreamFormats, &streamFormats);
    if (streamFormats & kStreamFormatsAc3) {
      for (ULONG rate : {44100u, 48000u}) {
        if (!AppendFormat(
                ExtensibleFormat(2, rate, 16, 16, 0x3, KSDATAFORMAT_SUBTYPE_IEC61937_DOLBY_DIGITAL)))
          return STATUS_INSUFFICIENT_RESOURCES;
      }
    }
  }
  return status;
}

bool CStreamEngine::AppendFormat(const WAVEFORMATEXTENSIBLE& format) {
  auto* copy =
      static_cast<PWAVEFORMATEXTENSIBLE>(ExAllocatePoolWithTag(NonPagedPool, sizeof format, kListTag));
  if (!copy) return false;
  *copy = format;
  if (formats_->Append(copy)) return true;
  ExFreePoolWithTag(copy, kListTag);
  return false;
}

NTSTATUS CStreamEngine::Init(ULONG direction) {
  direction_ = direction;
  CPointerList** lists[] = {&processors_, &pins_, &formats_, &opened_, &running_};
  for (CPointerList** list : lists) {
    *list = CPointerList::Create(NonPagedPool, kListTag);
    if (!*list) return STATUS_INSUFFICIENT_RESOURCES;
  }
  name_ = static_cast<PWSTR>(ExAllocatePoolWithTag(PagedPool, kNameBufferBytes, kListTag));
  if (!name_) return STATUS_INSUFFICIENT_RESOURCES;
  RtlZeroMemory(name_, kNameBufferBytes);

  WCHAR objectName[kCallbackNameBytes / sizeof(WCHAR)];
  RtlStringCbPrintfW(objectName, sizeof objectName, u"\\Callback\\StreamEngineAddr%p",
                     static_cast<IStreamEngine*>(this));
  UNICODE_STRING text;
  RtlInitUnicodeString(&text, objectName);
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &text, OBJ_CASE_INSENSITIVE | OBJ_PERMANENT, nullptr, nullptr);
  const NTSTATUS status = ExCreateCallback(&callbackObject_, &attributes, TRUE, TRUE);
  if (!NT_SUCCESS(status)) callbackObject_ = nullptr;
  return status;
}

CStreamEngine::~CStreamEngine() {
  if (timer_) KeCancelTimer(timer_);
  if (dpc_) KeRemoveQueueDpc(dpc_);
  if (timer_) ExFreePoolWithTag(timer_, kClientTag);
  if (dpc_) ExFreePoolWithTag(dpc_, kClientTag);
  timer_ = nullptr;
  dpc_ = nullptr;
  ReleaseList<IStreamProcessor>(processors_);
  if (workBuffer_) ExFreePoolWithTag(workBuffer_, kListTag);
  for (float*& channel : channelBuffers_) {
    if (channel) ExFreePoolWithTag(channel, kListTag);
    channel = nullptr;
  }
  ReleaseList<ICodecNode>(pins_);
  FreeBlocks(formats_);

  // Clients close before the adapter goes, but a client left behind must not hang the removal: wait a
  // while, then take them down.
  if (opened_ && running_) {
    for (LONG waited = 0; (!running_->IsEmpty() || !opened_->IsEmpty()) && waited < kDestructionWaitMs;
         waited += kDestructionStepMs) {
      LARGE_INTEGER interval;
      interval.QuadPart = -kDestructionStepMs * 10000LL;
      KeDelayExecutionThread(KernelMode, FALSE, &interval);
    }
    if (!running_->IsEmpty() || !opened_->IsEmpty()) {
      DbgPrint("CStreamEngine: %d running and %d open clients left at destruction\n", running_->Count(),
               opened_->Count());
    }
    if (!running_->IsEmpty()) StopAndResetDma();
    FreeClients(running_);
    FreeClients(opened_);
  }
  if (bus_ && dmaEngine_) UnmapBuffer();
  if (opened_) CPointerList::Destroy(opened_, kListTag);
  if (running_) CPointerList::Destroy(running_, kListTag);
  opened_ = running_ = nullptr;
  master_ = nullptr;
  if (name_) ExFreePoolWithTag(name_, kListTag);
  name_ = nullptr;
  if (callbackObject_) {
    // Permanent while the engine lives; nobody looks an address-based name up once it is gone.
    ObMakeTemporaryObject(callbackObject_);
    ObDereferenceObject(callbackObject_);
    callbackObject_ = nullptr;
  }
  if (wavePort_) wavePort_->Release();
  if (topologyPort_) topologyPort_->Release();
  wavePort_ = topologyPort_ = nullptr;
}

void CStreamEngine::FreeClients(CPointerList* list) {
  while (!list->IsEmpty()) {
    auto* client = static_cast<StreamClient*>(list->PopFirst());
    ExUnregisterCallback(client->registration);
    ExFreePoolWithTag(client, kClientTag);
  }
}

NTSTATUS CStreamEngine::NonDelegatingQueryInterface(REFIID iid, PVOID* object) {
  if (!object) return STATUS_INVALID_PARAMETER;
  if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, IID_IStreamEngine)) {
    return PcAnswerInterface(static_cast<IStreamEngine*>(this), object);
  }
  if (IsEqualGUID(iid, IID_ICyclicStreamControl)) {
    return PcAnswerInterface(static_cast<ICyclicStreamControl*>(this), object);
  }
  *object = nullptr;
  return STATUS_INVALID_PARAMETER;
}

// ---- formats, pins, names ----

ULONG CStreamEngine::GetTypeIndex() {
  if (!pins_) return kNoEndpointTypeIndex;
  const ULONG jackEnd = capture_ ? kNodeSourcePin : kNodeSinkPin;
  ULONG result = kEndpointStream;
  ULONG typedPins = 0;
  for (PointerListNode* entry = pins_->First(); entry;) {
    auto* node = static_cast<ICodecNode*>(CPointerList::Step(entry, &entry));
    if (node->GetKind() != jackEnd) continue;
    ULONG type = kEndpointStream;
    const bool answered = JackTypeOf(node, &type);
    if (!capture_) {
      if (answered) result = type;
      continue;
    }
    if (type == kEndpointStream) continue;
    ++typedPins;
    // An S/PDIF pin gives way to another kind of input.
    if (result == kEndpointStream || (result == kEndpointSpdif && type != kEndpointSpdif)) result = type;
  }
  return typedPins >= 2 ? kEndpointRecord : result;
}

NTSTATUS CStreamEngine::SetName(PCWSTR name) {
  size_t length = 0;
  if (!name || !NT_SUCCESS(RtlStringCchLengthW(name, kMaxNameChars + 1, &length)))
    return STATUS_INVALID_PARAMETER;
  if (!name_) return STATUS_UNSUCCESSFUL;
  RtlStringCbCopyW(name_, kNameBufferBytes, name);
  return STATUS_SUCCESS;
}

NTSTATUS CStreamEngine::GetName(PWSTR name) {
  if (!name) return STATUS_INVALID_PARAMETER;
  if (!name_) return STATUS_UNSUCCESSFUL;
  RtlStringCbCopyW(name, kStreamEngineNameBytes, name_);
  return STATUS_SUCCESS;
}

ULONG CStreamEngine::GetFormatCount() { return formats_ ? formats_->Count() : 0; }

NTSTATUS CStreamEngine::GetFormat(ULONG index, PWAVEFORMATEXTENSIBLE format) {
  if (!formats_) return STATUS_UNSUCCESSFUL;
  if (!format || index >= formats_->Count()) return STATUS_INVALID_PARAMETER;
  *format = *static_cast<PWAVEFORMATEXTENSIBLE>(formats_->ItemAt(index));
  return STATUS_SUCCESS;
}

ULONG CStreamEngine::GetPinCount() { return pins_ ? pins_->Count() : 0; }

NTSTATUS CStreamEngine::GetPin(ULONG index, ICodecNode** pin) {
  if (!pin) return STATUS_INVALID_PARAMETER;
  *pin = nullptr;
  if (!pins_) return STATUS_UNSUCCESSFUL;
  if (index >= pins_->Count()) return STATUS_INVALID_PARAMETER;
  *pin = static_cast<ICodecNode*>(pins_->ItemAt(index));
  return STATUS_SUCCESS;
}

NTSTATUS CStreamEngine::CheckFormat(PWAVEFORMATEX format) {
  if (!formats_ || !format) return STATUS_NO_MATCH;
  for (PointerListNode* entry = formats_->First(); entry;) {
    const auto* listed = static_cast<const WAVEFORMATEXTENSIBLE*>(CPointerList::Step(entry, &entry));
    if (format->wFormatTag == WAVE_FORMAT_EXTENSIBLE) {
      // Every listed format carries the full extensible part, so no other extra size can match (and a
      // larger one is not read beyond the record).
      if (format->cbSize == kExtensibleExtraBytes &&
          RtlCompareMemory(format, listed, sizeof *listed) == sizeof *listed) {
        return STATUS_SUCCESS;
      }
      continue;
    }
    if (format->nChannels == listed->Format.nChannels &&
        format->nSamplesPerSec == listed->Format.nSamplesPerSec &&
        format->wBitsPerSample == listed->Format.wBitsPerSample &&
        (listed->SubFormat.Data1 & 0xFFFF) == format->wFormatTag) {
      const WORD tag = format->wFormatTag;
      RtlCopyMemory(format, listed, kWaveFormatHeaderBytes - sizeof(WORD));
      format->wFormatTag = tag;
      format->cbSize = 0;
      return STATUS_SUCCESS;
    }
  }
  return STATUS_NO_MATCH;
}

NTSTATUS CStreamEngine::RegisterCallback(PCALLBACK_FUNCTION callback, PVOID context, PVOID* registration) {
  if (!callbackObject_ || !registration) return STATUS_UNSUCCESSFUL;
  *registration = ExRegisterCallback(callbackObject_, callback, context);
  return *registration ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

NTSTATUS CStreamEngine::UnregisterCallback(PVOID registration) {
  if (registration) ExUnregisterCallback(registration);
  return STATUS_SUCCESS;
}

// ---- clients ----

PointerListNode* CStreamEngine::FindClient(CPointerList* list, PVOID registration) {
  KIRQL irql;
  KeAcquireSpinLock(&listLock_, &irql);
  PointerListNode* found = nullptr;
  for (PointerListNode* entry = list->First(); entry && !found;) {
    PointerListNode* current = entry;
    if (static_cast<StreamClient*>(CPointerList::Step(entry, &entry))->registration == registration)
      found = current;
  }
  KeReleaseSpinLock(&listLock_, irql);
  return found;
}

void CStreamEngine::RemoveClient(CPointerList* list, StreamClient* client) {
  KIRQL irql;
  KeAcquireSpinLock(&listLock_, &irql);
  for (PointerListNode* entry = list->First(); entry;) {
    PointerListNode* current = entry;
    if (CPointerList::Step(entry, &entry) == client) {
      list->Unlink(current);
      break;
    }
  }
  KeReleaseSpinLock(&listLock_, irql);
}

NTSTATUS CStreamEngine::InsertRunning(StreamClient* client) {
  KIRQL irql;
  KeAcquireSpinLock(&listLock_, &irql);
  // Before the first client of lower or equal priority: among equals the latest started leads.
  PointerListNode* before = nullptr;
  for (PointerListNode* entry = running_->First(); entry;) {
    PointerListNode* current = entry;
    if (static_cast<StreamClient*>(CPointerList::Step(entry, &entry))->priority <= client->priority) {
      before = current;
      break;
    }
  }
  const bool inserted = running_->InsertBefore(before, client) != nullptr;
  KeReleaseSpinLock(&listLock_, irql);
  return inserted ? STATUS_SUCCESS : STATUS_INSUFFICIENT_RESOURCES;
}

StreamClient* CStreamEngine::RunningHead() {
  KIRQL irql;
  KeAcquireSpinLock(&listLock_, &irql);
  PointerListNode* first = running_->First();
  auto* head = first ? static_cast<StreamClient*>(first->item) : nullptr;
  KeReleaseSpinLock(&listLock_, irql);
  return head;
}

NTSTATUS CStreamEngine::Open(ULONG priority, PWAVEFORMATEX format, ULONG period, PCALLBACK_FUNCTION callback,
                             PVOID context, StreamClient** client) {
  if (!converterCount_ || !bus_) return STATUS_INVALID_DEVICE_REQUEST;
  if (!format || !callback || !client) return STATUS_INVALID_PARAMETER;
  CKernelMutexLock setup(setupLock_);
  NTSTATUS status = CheckFormat(format);
  if (!NT_SUCCESS(status)) return status;
  auto* record =
      static_cast<StreamClient*>(ExAllocatePoolWithTag(NonPagedPool, sizeof(StreamClient), kClientTag));
  if (!record) return STATUS_INSUFFICIENT_RESOURCES;
  RtlZeroMemory(record, sizeof *record);
  record->priority = priority;
  record->period = period;
  RtlCopyMemory(&record->format, format,
                std::min<SIZE_T>(kWaveFormatHeaderBytes + format->cbSize, sizeof(WAVEFORMATEXTENSIBLE)));
  record->registration = ExRegisterCallback(callbackObject_, callback, context);
  if (!record->registration) {
    ExFreePoolWithTag(record, kClientTag);
    return STATUS_UNSUCCESSFUL;
  }
  KIRQL irql;
  KeAcquireSpinLock(&listLock_, &irql);
  const bool appended = opened_->Append(record) != nullptr;
  KeReleaseSpinLock(&listLock_, irql);
  if (!appended) {
    ExUnregisterCallback(record->registration);
    ExFreePoolWithTag(record, kClientTag);
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  *client = record;
  return STATUS_SUCCESS;
}

NTSTATUS CStreamEngine::Close(PVOID registration) {
  if (!converterCount_ || !bus_) return STATUS_INVALID_DEVICE_REQUEST;
  CKernelMutexLock setup(setupLock_);
  PointerListNode* entry = FindClient(opened_, registration);
  if (!entry) return STATUS_UNSUCCESSFUL;
  auto* client = static_cast<StreamClient*>(entry->item);
  RemoveClient(opened_, client);
  ExUnregisterCallback(client->registration);
  ExFreePoolWithTag(client, kClientTag);
  return STATUS_SUCCESS;
}

NTSTATUS CStreamEngine::SetDmaState(HDAUDIO_STREAM_STATE state) {
  return dmaEngine_ ? bus_->SetDmaEngineState(dmaEngine_, state) : STATUS_INVALID_DEVICE_REQUEST;
}

void CStreamEngine::StopAndResetDma() {
  if (NT_SUCCESS(SetDmaState(StopState))) SetDmaState(ResetState);
}

void CStreamEngine::SetTimer() {
  if (!master_) return;
  LARGE_INTEGER dueNow{};
  KeSetTimerEx(timer_, dueNow, static_cast<LONG>(master_->period), dpc_);
}

NTSTATUS CStreamEngine::Start(PVOID registration, ULONG, PULONG period) {
  if (!converterCount_ || !bus_) return STATUS_INVALID_DEVICE_REQUEST;
  CKernelMutexLock setup(setupLock_);
  PointerListNode* entry = FindClient(opened_, registration);
  if (!entry) return STATUS_INVALID_PARAMETER;
  auto* client = static_cast<StreamClient*>(entry->item);
  NTSTATUS status = InsertRunning(client);
  if (!NT_SUCCESS(status)) return status;
  StreamClient* const previous = master_;
  StreamClient* const head = RunningHead();
  {
    // No service pass while the DMA engine and buffer change under it.
    CKernelMutexLock service(serviceLock_);
    if (previous && head == previous) {
      Notify(kFrameMasterChange, previous->period);
      client->running = TRUE;
    } else {
      if (previous) {
        KeCancelTimer(timer_);
        StopAndResetDma();
        UnmapBuffer();
      }
      status = MapBuffer(client);
      if (!NT_SUCCESS(status)) {
        RemoveClient(running_, client);
        return status;
      }
      master_ = client;
      currentFormat_ = client->format;
      Notify(kFrameMasterChange, client->period);
      client->running = TRUE;
      // A new DMA engine comes up in reset: it is armed (stopped) before it runs.
      lastPosition_ = 0;
      status = SetDmaState(StopState);
      if (NT_SUCCESS(status)) {
        status = ProgramConverters(client);
        if (!NT_SUCCESS(status)) {
          UnmapBuffer();
          RemoveClient(running_, client);
          client->running = FALSE;
          master_ = previous;
          if (previous) Notify(kFrameMasterChange, previous->period);
          return status;
        }
        status = SetDmaState(RunState);
      }
    }
  }
  // Running now, also after a failed state change (then as master without timer).
  RemoveClient(opened_, client);
  if (!NT_SUCCESS(status)) return status;
  if (period) *period = master_->period;
  if (master_ != previous) SetTimer();
  return STATUS_SUCCESS;
}

NTSTATUS CStreamEngine::Stop(PVOID registration, ULONG, ULONG) {
  if (!converterCount_ || !bus_) return STATUS_INVALID_DEVICE_REQUEST;
  CKernelMutexLock setup(setupLock_);
  PointerListNode* entry = FindClient(running_, registration);
  if (!entry) return STATUS_INVALID_PARAMETER;
  auto* client = static_cast<StreamClient*>(entry->item);
  RemoveClient(running_, client);
  StreamClient* const head = RunningHead();
  bool newMasterRuns = false;
  {
    CKernelMutexLock service(serviceLock_);
    client->running = FALSE;
    if (!head) {
      KeCancelTimer(timer_);
      StopAndResetDma();
      UnmapBuffer();
      master_ = nullptr;
    } else if (head != master_) {
      KeCancelTimer(timer_);
      StopAndResetDma();
      UnmapBuffer();
      master_ = head;
      NTSTATUS status = MapBuffer(head);
      if (NT_SUCCESS(status)) {
        currentFormat_ = head->format;
        status = ProgramConverters(head);
      }
      if (NT_SUCCESS(status)) status = SetDmaState(StopState);
      if (NT_SUCCESS(status)) {
        Notify(kFrameMasterChange, head->period | kMasterChangeFromStop);
        status = SetDmaState(RunState);
      }
      newMasterRuns = NT_SUCCESS(status);
      if (!newMasterRuns) {
        head->running = FALSE;
        SetDmaState(StopState);
        UnmapBuffer();
      }
    }
  }
  KIRQL irql;
  KeAcquireSpinLock(&listLock_, &irql);
  const bool appended = opened_->Append(client) != nullptr;
  KeReleaseSpinLock(&listLock_, irql);
  if (!appended) {
    ExUnregisterCallback(client->registration);
    ExFreePoolWithTag(client, kClientTag);
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  if (newMasterRuns) SetTimer();
  return STATUS_SUCCESS;
}

// ---- DMA engine, buffer and converters ----

ULONG CyclicBufferBytes(ULONG averageBytesPerSec, ULONG blockAlign) {
  if (!blockAlign) return 0;
  ULONG size = (averageBytesPerSec / (1000 / kBufferMs) + kBufferGranule - 1) / kBufferGranule * kBufferGranule;
  size = std::max(size, kBufferGranule);
  while (size % blockAlign) size += kBufferGranule;
  return size;
}

NTSTATUS CStreamEngine::MapBuffer(StreamClient* client) {
  if (!client || !bus_) return STATUS_INVALID_PARAMETER;
  const WAVEFORMATEX& format = client->format.Format;
  const ULONG blockAlign = format.nBlockAlign;
  if (!blockAlign) return STATUS_INVALID_PARAMETER;
  const ULONG size = CyclicBufferBytes(format.nAvgBytesPerSec, blockAlign);

  if (dmaEngine_) UnmapBuffer();
  streamFormat_ = 0;
  NTSTATUS status = bus_->AllocateDmaEngine(capture_, &client->format.Format, &dmaEngine_, &streamFormat_);
  if (!NT_SUCCESS(status)) {
    dmaEngine_ = nullptr;
    return status;
  }
  linkPosition_ = bus_->GetLinkPositionRegister(dmaEngine_);
  if (!linkPosition_) {
    UnmapBuffer();
    return STATUS_DEVICE_NOT_READY;
  }
  SIZE_T allocated = 0;
  status = bus_->AllocateDmaBuffer(dmaEngine_, size, &bufferMdl_, &allocated, &fifoSize_, &streamId_);
  if (!NT_SUCCESS(status)) {
    bufferMdl_ = nullptr;
    UnmapBuffer();
    return status;
  }
  buffer_ = static_cast<PBYTE>(MmMapLockedPagesSpecifyCache(
      bufferMdl_, KernelMode, capture_ ? MmNonCached : MmWriteCombined, nullptr, FALSE, NormalPagePriority));
  // The bus may grant a size that is not whole frames; the service pass and the conversion work in frames.
  bufferSize_ = static_cast<ULONG>(allocated - allocated % blockAlign);
  if (!buffer_ || !bufferSize_) {
    UnmapBuffer();
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  lastPosition_ = 0;
  RtlZeroMemory(buffer_, allocated);
  return STATUS_SUCCESS;
}

NTSTATUS CStreamEngine::UnmapBuffer() {
  NTSTATUS status = STATUS_SUCCESS;
  if (!bus_) return STATUS_INVALID_DEVICE_REQUEST;
  for (ULONG i = 0; i < converterCount_; ++i)
    status = bus_->SendVerb(kVerbSetConverterStream, 0, converters_[i], nullptr);
  if (buffer_) MmUnmapLockedPages(buffer_, bufferMdl_);
  buffer_ = nullptr;
  if (dmaEngine_ && bufferMdl_) status = bus_->FreeDmaBuffer(dmaEngine_);
  bufferMdl_ = nullptr;
  bufferSize_ = 0;
  fifoSize_ = 0;
  lastPosition_ = 0;
  if (dmaEngine_) status = bus_->FreeDmaEngine(dmaEngine_);
  dmaEngine_ = nullptr;
  linkPosition_ = nullptr;
  streamId_ = 0;
  return status;
}

NTSTATUS CStreamEngine::ProgramConverters(StreamClient* client) {
  if (!bus_) return STATUS_INVALID_DEVICE_REQUEST;
  NTSTATUS status = STATUS_SUCCESS;
  for (ULONG i = 0; i < converterCount_; ++i) {
    status = bus_->SendVerb(kVerbSetConverterFormat, streamFormat_, converters_[i], nullptr);
    if (!NT_SUCCESS(status)) return status;
  }
  const ULONG channels = (streamFormat_ & 0xF) + 1u;
  const ULONG stream = static_cast<ULONG>(streamId_) << 4;
  if (channels == 4) {
    // Front and back pairs: the centre and LFE converter stays without stream.
    status = bus_->SendVerb(kVerbSetConverterStream, stream, converters_[0], nullptr);
    if (converterCount_ > 2)
      status = bus_->SendVerb(kVerbSetConverterStream, stream | 2, converters_[2], nullptr);
  } else {
    for (ULONG i = 0; i < converterCount_ && i < channels / 2; ++i) {
      status = bus_->SendVerb(kVerbSetConverterStream, stream | 2 * i, converters_[i], nullptr);
    }
  }
  if (client) {
    ULONG digital = 0;
    bus_->SendVerb(kVerbGetDigitalControl, 0, converters_[0], &digital);
    digital = IsAc3(client->format) ? (digital | kDigitalNonAudio) : (digital & ~ULONG{kDigitalNonAudio});
    bus_->SendVerb(kVerbSetDigitalControl, digital & 0xFF, converters_[0], nullptr);
  }
  return status;
}

// ---- the service pass ----

void CStreamEngine::TimerDpc(PKDPC, PVOID context, PVOID, PVOID) {
  static_cast<CStreamEngine*>(context)->ServicePass();
}

void CStreamEngine::Notify(ULONG kind, ULONG value) {
  StreamEngineFrame frame{};
  frame.client = master_;
  frame.kind = kind;
  frame.value = value;
  ExNotifyCallback(callbackObject_, &frame, nullptr);
}

void CStreamEngine::NotifyRegion(ULONG kind, PVOID* data, PULONG count) {
  StreamEngineFrame frame{};
  frame.client = master_;
  frame.kind = kind;
  frame.data = *data;
  frame.count = *count;
  ExNotifyCallback(callbackObject_, &frame, nullptr);
  *data = frame.data;
  *count = frame.count;
}

void CStreamEngine::ServicePass() {
  if (!serviceLock_.TryLock()) return;
  if (buffer_ && bufferSize_) {
    const ULONG position = linkPosition_ ? *linkPosition_ : 0;
    ULONG done = static_cast<ULONG>((ULONGLONG{bufferSize_} + position - lastPosition_) % bufferSize_);
    if (master_ && master_->format.Format.nBlockAlign) done -= done % master_->format.Format.nBlockAlign;
    if (!capture_) Notify(kFramePosition, done);
    if (done) {
      struct Piece {
        PVOID data;
        ULONG count;
      } pieces[2] = {{buffer_ + lastPosition_, done}, {buffer_, 0}};
      if (position <= lastPosition_) {
        pieces[0].count = std::min(done, bufferSize_ - lastPosition_);
        pieces[1].count = done - pieces[0].count;
      }
      for (Piece& piece : pieces) {
        if (!piece.count) continue;
        if (capture_) {
          ConvertBuffer(piece.data, piece.count);
          NotifyRegion(kFrameCaptureRegion, &piece.data, &piece.count);
        } else {
          NotifyRegion(kFrameRenderRegion, &piece.data, &piece.count);
          ConvertBuffer(piece.data, piece.count);
        }
      }
    }
    if (capture_) Notify(kFramePosition, done);
    lastPosition_ = (lastPosition_ + done) % bufferSize_;
  }
  serviceLock_.Unlock();
}

NTSTATUS CStreamEngine::ConvertBuffer(PVOID region, ULONG bytes) {
  const ULONG blockAlign = currentFormat_.Format.nBlockAlign;
  if (!blockAlign || bytes % blockAlign) {
    DbgPrint("0 != lBufSize(%d) Div m_CurrentWaveFormat.Format.nBlockAlign(%d) \n", bytes, blockAlign);
    return STATUS_UNSUCCESSFUL;
  }
  if (!processors_ || processors_->IsEmpty()) return STATUS_SUCCESS;
  const bool pcm = SampleTypeOf(currentFormat_) == WAVE_FORMAT_PCM;
  dsp::FloatControlGuard floatControl;
  auto* cursor = static_cast<PBYTE>(region);
  for (ULONG frames = bytes / blockAlign; frames;) {
    const ULONG chunk = std::min(frames, kChunkFrames);
    if (!pcm || SamplesToChannels(cursor, chunk)) {
      for (PointerListNode* entry = processors_->First(); entry;) {
        auto* processor = static_cast<IStreamProcessor*>(CPointerList::Step(entry, &entry));
        const NTSTATUS status = processor->Process(&currentFormat_.Format,
                                                   pcm ? static_cast<PVOID>(channelBuffers_) : cursor, chunk);
        if (!NT_SUCCESS(status)) return status;
      }
      if (pcm) ChannelsToSamples(cursor, chunk);
    }
    cursor += SIZE_T{chunk} * blockAlign;
    frames -= chunk;
  }
  return STATUS_SUCCESS;
}

bool CStreamEngine::SamplesToChannels(const BYTE* samples, ULONG frames) {
  const ULONG channels = currentFormat_.Format.nChannels;
  const ULONG container = currentFormat_.Format.wBitsPerSample;
  if (channels < 1 || channels > kMaxChannels ||
      currentFormat_.Format.nBlockAlign != channels * container / 8)
    return false;
  // The container decides, not the valid bits: 24 bits in 32-bit containers convert as 32-bit samples.
  const size_t count = size_t{frames} * channels;
  switch (container) {
    case 16:
      dsp::ConvertInt16ToFloat(reinterpret_cast<const std::int16_t*>(samples), workBuffer_, count,
                               dsp::ScaleOfPowerOfTwo(-15));
      break;
    case 24:
      dsp::ConvertInt24ToFloat(samples, workBuffer_, count, dsp::ScaleOfPowerOfTwo(-23));
      break;
    case 32:
      dsp::ConvertInt32ToFloat(reinterpret_cast<const std::int32_t*>(samples), workBuffer_, count,
                               dsp::ScaleOfPowerOfTwo(-31));
      break;
    default:
      return false;  // 8-bit samples are not processed
  }
  dsp::Deinterleave(workBuffer_, channels, channelBuffers_, frames);
  return true;
}

void CStreamEngine::ChannelsToSamples(PBYTE samples, ULONG frames) {
  const ULONG channels = currentFormat_.Format.nChannels;
  const size_t count = size_t{frames} * channels;
  dsp::Interleave(channelBuffers_, channels, workBuffer_, frames);
  switch (currentFormat_.Format.wBitsPerSample) {
    case 16:
      dsp::ConvertFloatToInt16(workBuffer_, reinterpret_cast<std::int16_t*>(samples), count,
                               dsp::ScaleOfPowerOfTwo(15), dsp::Rounding::kTowardZero);
      break;
    case 24:
      dsp::ConvertFloatToInt24(workBuffer_, samples, count, dsp::ScaleOfPowerOfTwo(23),
                               dsp::Rounding::kNearestEven);
      break;
    default:
      dsp::ConvertFloatToInt32(workBuffer_, reinterpret_cast<std::int32_t*>(samples), count,
                               dsp::ScaleOfPowerOfTwo(31), dsp::Rounding::kTowardZero);
      break;
  }
}
