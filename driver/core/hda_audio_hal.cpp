/*
 * Connects the adapter object to the HD Audio codec through the function table that the bus driver
 * hands out. AcquireBusInterface must succeed before BringUpFunctionGroup, which learns the codec
 * address that SendVerb puts into each command. Responses the codec sends unasked are matched by
 * tag to a registration and set an event for the notification thread. Power changes bring the
 * codec up again and pause or resume streaming. Teardown runs in the reverse direction: clients,
 * thread, registrations, nodes, and then the bus interface they all depend on.
 */
#include "driver/core/hda_audio_hal.h"

#include <new>

#include "driver/core/asio_port.h"
#include "driver/core/codec_bringup.h"
#include "driver/core/codec_node_interfaces.h"
#include "platform/hw/codec_ids.h"
#include "platform/kernel/interlocked.h"
#include "platform/kernel/ktime.h"
#include "platform/kernel/pool.h"
#include "platform/kernel/rtl_string.h"

namespace {

constexpr ULONG kAdapterTag = sim::PoolTagFromString("PcCr");
constexpr ULONG kRecordTag = sim::PoolTagFromString("HalH");
// ExSetTimerResolution counts in units of 100 ns, so 10000 is one millisecond.
constexpr ULONG kOneMillisecond = 10000;
// Bit 7 of the payload enables unsolicited responses and the low six bits carry the tag. 0x7F has
// bit 7 clear and so disables them.
constexpr ULONG kUnsolicitedEnable = 0x80;
constexpr ULONG kUnsolicitedDisabled = 0x7F;
constexpr ULONG kPowerStateD0 = 0;

}  // namespace

NTSTATUS CHdaAudioHal::Create(CHdaAudioHal** adapter) {
  if (!adapter) return STATUS_INVALID_PARAMETER;
  *adapter = new (NonPagedPool, kAdapterTag) CHdaAudioHal();
  if (!*adapter) return STATUS_INSUFFICIENT_RESOURCES;
  (*adapter)->NonDelegatingAddRef();
  // The constructor cannot return a status, so a port that could not be created is noticed here
  // and the new reference is given back.
  if (!(*adapter)->asio_) {
    (*adapter)->NonDelegatingRelease();
    *adapter = nullptr;
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  return STATUS_SUCCESS;
}

NTSTATUS CreateHdaAudioHal(IAudioHal** adapter) {
  if (!adapter) return STATUS_INVALID_PARAMETER;
  CHdaAudioHal* hal = nullptr;
  // Create leaves hal null on failure, so the caller's pointer becomes null as well.
  const NTSTATUS status = CHdaAudioHal::Create(&hal);
  *adapter = hal;
  return status;
}

CHdaAudioHal::CHdaAudioHal() : CAudioHal(nullptr) {
  // Notification events stay set until they are reset, so a response that arrives while the thread
  // is busy is still seen at its next wait.
  KeInitializeEvent(&jackEvent_, NotificationEvent, FALSE);
  KeInitializeEvent(&controlEvent_, NotificationEvent, FALSE);
  KeInitializeEvent(&stopEvent_, NotificationEvent, FALSE);
  asio_ = CAsioPort::Create(*this);
  RequestTimerResolution();
}

CHdaAudioHal::~CHdaAudioHal() {
  // The rings' engine clients stop before the engines go, or their destruction waits for them.
  if (asio_) asio_->FreeSessions();
  StopNotificationThread();
  // The bus interface must still be held here: each node is disabled by verb and each callback is
  // unregistered through it.
  RemoveRegistrations();
  FreeWidgetTable();
  CAsioPort::Destroy(asio_);
  asio_ = nullptr;
  // Node objects and stream engines go while the bus is still held: an engine frees its DMA engine then.
  FreeLists();
  if (busInterface_) {
    // The reference goes back to the bus driver before the record is freed, because the record
    // holds the function pointer used for it.
    busInterface_->InterfaceDereference(busInterface_->Context);
    ExFreePoolWithTag(busInterface_, kRecordTag);
    busInterface_ = nullptr;
  }
  ReleaseTimerResolution();
}

NTSTATUS CHdaAudioHal::NonDelegatingQueryInterface(REFIID iid, PVOID* object) {
  if (!object) return STATUS_INVALID_PARAMETER;
  // IUnknown is answered through the IAudioHal base, so it gives the same pointer whichever way it
  // is asked for; the class has several interface bases.
  if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, IID_IAudioHal)) {
    return PcAnswerInterface(static_cast<IAudioHal*>(this), object);
  }
  if (IsEqualGUID(iid, IID_IHdaBusAccess))
    return PcAnswerInterface(static_cast<IHdaBusAccess*>(this), object);
  // This interface belongs to the separate port object in asio_, not to a base of the adapter.
  if (IsEqualGUID(iid, IID_IAsioPrivate)) return PcAnswerInterface(static_cast<IAsioPrivate*>(asio_), object);
  if (IsEqualGUID(iid, IID_IAdapterPowerManagement)) {
    return PcAnswerInterface(static_cast<IAdapterPowerManagement*>(this), object);
  }
  *object = nullptr;
  return STATUS_INVALID_PARAMETER;
}

// ---- bus interface and codec bring-up ----

NTSTATUS CHdaAudioHal::AcquireBusInterface() {
  if (!functionalDevice_) return STATUS_UNSUCCESSFUL;
  // A repeated call keeps the record already held, so only one bus reference has to be returned in
  // the destructor.
  if (busInterface_) return STATUS_SUCCESS;

  auto* record = static_cast<PHDAUDIO_BUS_INTERFACE>(
      ExAllocatePoolWithTag(NonPagedPool, sizeof(HDAUDIO_BUS_INTERFACE), kRecordTag));
  if (!record) return STATUS_INSUFFICIENT_RESOURCES;
  RtlZeroMemory(record, sizeof *record);

  PIRP irp = IoAllocateIrp(functionalDevice_->StackSize, FALSE);
  if (!irp) {
    ExFreePoolWithTag(record, kRecordTag);
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  // PnP requests start as not supported. If no driver in the stack answers, this status comes back
  // and the query counts as failed.
  irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
  irp->IoStatus.Information = 0;
  // The parameters go into the next stack location, the one the first driver called will see as
  // its own.
  PIO_STACK_LOCATION stack = IoGetNextIrpStackLocation(irp);
  stack->MajorFunction = IRP_MJ_PNP;
  stack->MinorFunction = IRP_MN_QUERY_INTERFACE;
  stack->Parameters.QueryInterface.InterfaceType = &GUID_HDAUDIO_BUS_INTERFACE;
  stack->Parameters.QueryInterface.Size = sizeof(HDAUDIO_BUS_INTERFACE);
  stack->Parameters.QueryInterface.Version = HDAUDIO_BUS_INTERFACE_VERSION;
  stack->Parameters.QueryInterface.Interface = reinterpret_cast<PINTERFACE>(record);
  stack->Parameters.QueryInterface.InterfaceSpecificData = nullptr;

  const NTSTATUS status = PcForwardIrpSynchronous(functionalDevice_, irp);
  // An IRP from IoAllocateIrp belongs to its allocator, so it is freed on success and failure
  // alike, once the synchronous call has returned.
  IoFreeIrp(irp);
  if (!NT_SUCCESS(status)) {
    ExFreePoolWithTag(record, kRecordTag);
    return status;
  }
  // The member is set only after success, so a non-null busInterface_ means a filled function
  // table. The other methods rely on that test.
  busInterface_ = record;
  return STATUS_SUCCESS;
}

// The caller must hold the bus interface, which is used here without a test. With findGroup false,
// as on return to D0, the function group node found earlier is used again.
NTSTATUS CHdaAudioHal::BringUpFunctionGroup(bool findGroup) {
  UCHAR startNode = 0;
  // This comes before any verb, because SendVerb builds every command from codecAddress_.
  busInterface_->GetResourceInformation(busInterface_->Context, &codecAddress_, &startNode);
  SendVerb(kVerbSetPowerState, kPowerStateD0, startNode, nullptr);
  SendVerb(kVerbFunctionReset, 0, startNode, nullptr);

  ULONG codecId = 0;
  GetParameter(0, kParamVendorId, &codecId);
  if (!product_ids::IsSupportedCodec(codecId)) return STATUS_NO_SUCH_DEVICE;

  if (findGroup) {
    ULONG nodeCount = 0;
    GetParameter(0, kParamNodeCount, &nodeCount);
    // Bits 16 to 23 hold the first child node and the low byte the number of nodes: 0x00010001
    // gives start node 1.
    functionGroupNode_ = static_cast<UCHAR>(nodeCount >> 16);
  }
  ULONG groupType = 0;
  GetParameter(functionGroupNode_, kParamFunctionGroupType, &groupType);
  // Type 1 is an audio function group. The mask drops the capability bit above the type, so 0x101
  // passes too.
  if ((groupType & 0xFF) != 1) return STATUS_INVALID_DEVICE_REQUEST;
  return STATUS_SUCCESS;
}

// ---- IHdaBusAccess ----

NTSTATUS CHdaAudioHal::SendVerb(ULONG verb, ULONG payload, UCHAR nodeId, PULONG response) {
  if (!busInterface_) return STATUS_UNSUCCESSFUL;
  HDAUDIO_CODEC_TRANSFER transfer{};
  // The codec address fills bits 28 to 31 and the node bits 20 to 27. A verb above 0xF is a 12-bit
  // verb with an 8-bit payload, any other a 4-bit verb with a 16-bit payload. At address 0 and
  // node 2, verb 0xF00 with payload 4 gives 0x002F0004, and verb 2 with payload 0x11 gives
  // 0x00220011.
  const ULONG target = static_cast<ULONG>(codecAddress_) << 28 | static_cast<ULONG>(nodeId) << 20;
  transfer.Output.Command = (verb & 0xFF0) ? target | (verb & 0xFFF) << 8 | (payload & 0xFF)
                                           : target | (verb & 0xF) << 16 | (payload & 0xFFFF);
  // Without a callback the transfer is finished when the call returns, so the record may live on
  // the stack.
  const NTSTATUS status =
      busInterface_->TransferCodecVerbs(busInterface_->Context, 1, &transfer, nullptr, nullptr);
  // A failed command yields 0, so callers that ignore the status still read a defined value.
  if (response) *response = NT_SUCCESS(status) ? transfer.Input.Response : 0;
  return status;
}

NTSTATUS CHdaAudioHal::AllocateDmaEngine(BOOLEAN capture, const WAVEFORMATEX* format, PHANDLE handle,
                                         PUSHORT converterFormat) {
  if (!busInterface_) return STATUS_INVALID_DEVICE_REQUEST;
  if (!format || !handle || !converterFormat) return STATUS_INVALID_PARAMETER;
  HDAUDIO_STREAM_FORMAT streamFormat{};
  streamFormat.SampleRate = format->nSamplesPerSec;
  streamFormat.ValidBitsPerSample = format->wBitsPerSample;
  // Only the extensible form separates valid bits from container size: 24-bit samples in 32-bit
  // containers give 24 and 32. In a plain format both are wBitsPerSample.
  if (format->wFormatTag == WAVE_FORMAT_EXTENSIBLE && format->cbSize == 22) {
    streamFormat.ValidBitsPerSample =
        reinterpret_cast<const WAVEFORMATEXTENSIBLE*>(format)->Samples.wValidBitsPerSample;
  }
  streamFormat.ContainerSize = format->wBitsPerSample;
  streamFormat.NumberOfChannels = format->nChannels;

  HDAUDIO_CONVERTER_FORMAT word{};
  *converterFormat = 0;
  NTSTATUS status;
  // A capture engine is bound to the codec that feeds it, so its allocation needs the codec
  // address; a render engine's does not.
  if (capture) {
    UCHAR codecAddress = 0;
    UCHAR startNode = 0;
    busInterface_->GetResourceInformation(busInterface_->Context, &codecAddress, &startNode);
    status = busInterface_->AllocateCaptureDmaEngine(busInterface_->Context, codecAddress, &streamFormat,
                                                     handle, &word);
  } else {
    status =
        busInterface_->AllocateRenderDmaEngine(busInterface_->Context, &streamFormat, FALSE, handle, &word);
  }
  *converterFormat = word.ConverterFormat;
  return status;
}

NTSTATUS CHdaAudioHal::AllocateDmaBuffer(HANDLE handle, SIZE_T requestedSize, PMDL* bufferMdl,
                                         PSIZE_T allocatedSize, PULONG fifoSize, PUCHAR streamId) {
  if (!busInterface_) return STATUS_INVALID_DEVICE_REQUEST;
  // The bus function takes the stream id before the FIFO size, the reverse of this method's own
  // parameters.
  return busInterface_->AllocateDmaBuffer(busInterface_->Context, handle, requestedSize, bufferMdl,
                                          allocatedSize, streamId, fifoSize);
}

NTSTATUS CHdaAudioHal::FreeDmaEngine(HANDLE handle) {
  if (!busInterface_) return STATUS_INVALID_DEVICE_REQUEST;
  return busInterface_->FreeDmaEngine(busInterface_->Context, handle);
}

NTSTATUS CHdaAudioHal::FreeDmaBuffer(HANDLE handle) {
  if (!busInterface_) return STATUS_INVALID_DEVICE_REQUEST;
  return busInterface_->FreeDmaBuffer(busInterface_->Context, handle);
}

NTSTATUS CHdaAudioHal::SetDmaEngineState(HANDLE handle, HDAUDIO_STREAM_STATE state) {
  if (!busInterface_) return STATUS_INVALID_DEVICE_REQUEST;
  // The bus call takes an array of handles, so the single handle is passed as an array of one.
  return busInterface_->SetDmaEngineState(busInterface_->Context, state, 1, &handle);
}

// The register changes as the hardware runs, hence volatile. Callers must be ready for null, which
// means no bus interface, no handle or a refused request.
volatile ULONG* CHdaAudioHal::GetLinkPositionRegister(HANDLE handle) {
  if (!busInterface_ || !handle) return nullptr;
  PULONG position = nullptr;
  if (!NT_SUCCESS(busInterface_->GetLinkPositionRegister(busInterface_->Context, handle, &position)))
    return nullptr;
  return position;
}

NTSTATUS CHdaAudioHal::GetParameter(UCHAR nodeId, ULONG parameterId, PULONG value) {
  return SendVerb(kVerbGetParameter, parameterId, nodeId, value);
}

NTSTATUS CHdaAudioHal::GetConnectionListEntry(UCHAR nodeId, ULONG listLength, ULONG index, PUSHORT entry) {
  // Bit 7 of the length marks long entries, two of 16 bits per response instead of four of 8 bits.
  // The request uses the index rounded down to a full response and the shift picks the entry:
  // short index 5 asks for 4 and shifts by 8, long index 5 asks for 4 and shifts by 16.
  const bool longForm = (listLength & 0x80) != 0;
  const ULONG perResponse = longForm ? 2 : 4;
  const ULONG bits = longForm ? 16 : 8;
  ULONG response = 0;
  const NTSTATUS status =
      SendVerb(kVerbGetConnectionListEntry, index - index % perResponse, nodeId, &response);
  if (entry)
    *entry = static_cast<USHORT>((response >> (bits * (index % perResponse))) & (longForm ? 0xFFFF : 0xFF));
  return status;
}

// ---- unsolicited responses and the notification thread ----

NTSTATUS CHdaAudioHal::RegisterUnsolicited(ULONG kind, ULONG value, UCHAR nodeId) {
  if (!busInterface_) return STATUS_INVALID_DEVICE_REQUEST;
  auto* registration = static_cast<UnsolicitedRegistration*>(
      ExAllocatePoolWithTag(NonPagedPool, sizeof(UnsolicitedRegistration), kRecordTag));
  if (!registration) return STATUS_INSUFFICIENT_RESOURCES;
  *registration = {kind, value, 0, nodeId, 0, nullptr};
  // The bus driver chooses the tag and writes it into the record, which must therefore stay
  // allocated while it is registered.
  const NTSTATUS status = busInterface_->RegisterEventCallback(busInterface_->Context, &OnUnsolicitedResponse,
                                                               this, &registration->tag);
  if (!NT_SUCCESS(status)) {
    ExFreePoolWithTag(registration, kRecordTag);
    return status;
  }
  // The record is linked before the node is enabled, so the first response already finds it. If
  // the enabling verb fails, the record stays in the list until RemoveRegistrations.
  registration->next = registrations_;
  registrations_ = registration;
  return SendVerb(kVerbSetUnsolicitedEnable, registration->tag | kUnsolicitedEnable, nodeId, nullptr);
}

// The bus driver calls this at DISPATCH_LEVEL, so it must not wait or send synchronous verbs. It
// only marks the record and sets an event.
void CHdaAudioHal::OnUnsolicitedResponse(HDAUDIO_CODEC_RESPONSE response, PVOID context) {
  auto* adapter = static_cast<CHdaAudioHal*>(context);
  if (!adapter) return;
  // The tag sits in the top six bits: a response of 0x0C000000 carries tag 3.
  const UCHAR tag = static_cast<UCHAR>(response.Response >> 26);
  for (UnsolicitedRegistration* registration = adapter->registrations_; registration;
       registration = registration->next) {
    if (registration->tag != tag) continue;
    // A record signals once until fired returns to 0, so a burst of responses sets the event a
    // single time. The exchange lets only one of two simultaneous calls go on.
    if (registration->fired == 1 || InterlockedExchange(&registration->fired, 1) == 1) return;
    KeSetEvent(registration->kind == kUnsolicitedJack ? &adapter->jackEvent_ : &adapter->controlEvent_,
               IO_NO_INCREMENT, FALSE);
    return;
  }
}

NTSTATUS CHdaAudioHal::StartNotificationThread(PKSTART_ROUTINE routine) {
  if (notificationThread_) return STATUS_UNSUCCESSFUL;
  OBJECT_ATTRIBUTES attributes;
  // A kernel handle does not depend on the process in whose context this happens to run.
  InitializeObjectAttributes(&attributes, nullptr, OBJ_KERNEL_HANDLE, nullptr, nullptr);
  HANDLE handle = nullptr;
  NTSTATUS status =
      PsCreateSystemThread(&handle, THREAD_ALL_ACCESS, &attributes, nullptr, nullptr, routine, this);
  if (!NT_SUCCESS(status)) return status;
  PVOID thread = nullptr;
  // StopNotificationThread waits on the thread object, so a reference to it is kept and the handle
  // can be closed at once.
  status = ObReferenceObjectByHandle(handle, THREAD_ALL_ACCESS, *PsThreadType, KernelMode, &thread, nullptr);
  ZwClose(handle);
  if (NT_SUCCESS(status)) notificationThread_ = static_cast<PKTHREAD>(thread);
  return status;
}

void CHdaAudioHal::StopNotificationThread() {
  if (!notificationThread_) return;
  // The thread reads the registrations; they go only once it has ended.
  KeSetEvent(&stopEvent_, IO_NO_INCREMENT, FALSE);
  // The wait has no timeout: the thread routine must end when stopEvent_ is set, and the thread
  // must not call this itself.
  KeWaitForSingleObject(notificationThread_, Executive, KernelMode, FALSE, nullptr);
  ObDereferenceObject(notificationThread_);
  notificationThread_ = nullptr;
}

void CHdaAudioHal::RemoveRegistrations() {
  // Every registration leaves the bus before any is freed, so no response reaches a freed record.
  for (UnsolicitedRegistration* registration = registrations_; registration;
       registration = registration->next) {
    InterlockedExchange(&registration->fired, 0);
    SendVerb(kVerbSetUnsolicitedEnable, kUnsolicitedDisabled, registration->nodeId, nullptr);
    // SendVerb tests for a missing bus interface itself; this direct call needs its own test.
    if (busInterface_) busInterface_->UnregisterEventCallback(busInterface_->Context, registration->tag);
  }
  while (registrations_) {
    UnsolicitedRegistration* registration = registrations_;
    registrations_ = registration->next;
    ExFreePoolWithTag(registration, kRecordTag);
  }
}

// ---- power ----

void CHdaAudioHal::RequestTimerResolution() {
  // The flag allows repeated calls, such as the constructor's request followed by a change to D0.
  if (timerResolutionHeld_) return;
  ExSetTimerResolution(kOneMillisecond, TRUE);
  timerResolutionHeld_ = true;
}

void CHdaAudioHal::ReleaseTimerResolution() {
  // Only a held request is released: D3 followed by D2, or by teardown, would otherwise release twice.
  if (!timerResolutionHeld_) return;
  ExSetTimerResolution(0, FALSE);
  timerResolutionHeld_ = false;
}

void CHdaAudioHal::PowerChangeState(POWER_STATE newState) {
  const DEVICE_POWER_STATE state = newState.DeviceState;
  if (state == powerState_) return;

  if (state == PowerDeviceD0) {
    // Returning here leaves powerState_ unchanged, so a later request for D0 is not taken for a
    // repeat and tries again.
    if (!busInterface_ || !NT_SUCCESS(BringUpFunctionGroup(false))) return;
    // BringUpFunctionGroup has reset the codec, so the replay, the streams and the nodes can only
    // follow it.
    ReadWidgetEntries();
    PowerUpReplay(this);
    RequestTimerResolution();
    asio_->ResumeStreaming();
    ULONG position = 0;
    for (PointerListNode* node = nodes_ ? nodes_->First() : nullptr; node; ++position) {
      auto* codecNode = static_cast<ICodecNode*>(CPointerList::Step(node, &node));
      // The first node that fails ends the walk, and the nodes behind it are not called.
      if (!NT_SUCCESS(codecNode->PowerUp(position))) break;
    }
  } else if (state >= PowerDeviceD1 && state <= PowerDeviceD3) {
    // D1, D2 and D3 are treated alike, so going from D3 to D2 calls SuspendStreaming again with no
    // resume between.
    asio_->SuspendStreaming();
    ReleaseTimerResolution();
  }
  // A value outside D0 to D3, such as PowerDeviceUnspecified, does not replace the stored state.
  if (state >= PowerDeviceD0 && state <= PowerDeviceD3) powerState_ = state;
}

NTSTATUS CHdaAudioHal::QueryPowerChangeState(POWER_STATE) { return STATUS_SUCCESS; }

NTSTATUS CHdaAudioHal::QueryDeviceCapabilities(PDEVICE_CAPABILITIES capabilities) {
  // This tells the system that the device may vanish without being stopped first; the other
  // capabilities stay as they came in.
  if (capabilities) capabilities->SurpriseRemovalOK = 1;
  return STATUS_SUCCESS;
}
