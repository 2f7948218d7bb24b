/*
 * Holds the adapter's generic state: two lists that own a reference to each node and stream
 * engine, the named callback object, and the device pointers. Init builds it in a fixed order,
 * lists first, then the callback object, then the devices, and calls InitCodec last, so that codec
 * bring-up finds all of them ready. The Get methods lend out list items without a reference, so a
 * borrowed pointer is good only while the list holds the item. A failed Init frees the lists at
 * once; otherwise they live until the destructor.
 */
#include "driver/core/audio_hal.h"

#include "driver/core/codec_node_interfaces.h"
#include "driver/core/driver_version.h"
#include "driver/core/stream_engine_interface.h"
#include "platform/kernel/pool.h"
#include "platform/kernel/rtl_string.h"

namespace {
constexpr ULONG kListTag = sim::PoolTagFromString("HALB");
constexpr ULONG kNameTag = sim::PoolTagFromString("Temp");
constexpr SIZE_T kNameBufferBytes = 102;
constexpr SIZE_T kNameBytes = 98;

template <class Interface>
void ReleaseAll(CPointerList*& list) {
  // The pointer is passed by reference and nulled at the end, so FreeLists may run in a failed
  // Init and again in the destructor.
  if (!list) return;
  while (!list->IsEmpty()) static_cast<Interface*>(list->PopFirst())->Release();
  CPointerList::Destroy(list, kListTag);
  list = nullptr;
}

template <class Interface>
NTSTATUS ItemOf(CPointerList* list, ULONG index, Interface** item) {
  if (!item) return STATUS_INVALID_PARAMETER;
  *item = nullptr;
  if (!list) return STATUS_UNSUCCESSFUL;
  if (index >= list->Count()) return STATUS_INVALID_PARAMETER;
  *item = static_cast<Interface*>(list->ItemAt(index));
  return STATUS_SUCCESS;
}

template <class Interface>
NTSTATUS AppendReferenced(CPointerList* list, Interface* item) {
  if (!item) return STATUS_INVALID_PARAMETER;
  if (!list) return STATUS_UNSUCCESSFUL;
  // The reference is taken before the item becomes reachable through the list, and given back when
  // Append cannot store it.
  item->AddRef();
  if (!list->Append(item)) {
    item->Release();
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  return STATUS_SUCCESS;
}
}  // namespace

CAudioHal::~CAudioHal() {
  FreeLists();
  if (callbackObject_) {
    // The object was created permanent so that its name holds while the adapter lives; nobody can look an
    // address-based name up once the adapter is gone.
    ObMakeTemporaryObject(callbackObject_);
    ObDereferenceObject(callbackObject_);
    callbackObject_ = nullptr;
  }
}

void CAudioHal::FreeLists() {
  ReleaseAll<ICodecNode>(nodes_);
  ReleaseAll<IStreamEngine>(streamEngines_);
}

ULONG CAudioHal::GetStreamEngineCount() { return streamEngines_ ? streamEngines_->Count() : 0; }

NTSTATUS CAudioHal::GetStreamEngine(ULONG index, IStreamEngine** engine) {
  return ItemOf(streamEngines_, index, engine);
}

ULONG CAudioHal::GetNodeCount() { return nodes_ ? nodes_->Count() : 0; }

NTSTATUS CAudioHal::GetNode(ULONG index, ICodecNode** node) { return ItemOf(nodes_, index, node); }

NTSTATUS CAudioHal::AddNode(ICodecNode* node) { return AppendReferenced(nodes_, node); }

NTSTATUS CAudioHal::AddStreamEngine(IStreamEngine* engine) {
  return AppendReferenced(streamEngines_, engine);
}

NTSTATUS CAudioHal::Init(PRESOURCELIST, PDEVICE_OBJECT functionalDevice, PDEVICE_OBJECT lowerDevice,
                         PDEVICE_OBJECT physicalDevice) {
  PAGED_CODE();
  nodes_ = CPointerList::Create(NonPagedPool, kListTag);
  streamEngines_ = CPointerList::Create(NonPagedPool, kListTag);
  if (!nodes_ || !streamEngines_) {
    FreeLists();
    return STATUS_INSUFFICIENT_RESOURCES;
  }

  auto* name = static_cast<PWSTR>(ExAllocatePoolWithTag(PagedPool, kNameBufferBytes, kNameTag));
  if (!name) {
    FreeLists();
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  // The name carries the address of the IAudioHal part, so each live adapter has its own. With a
  // 16-digit address it needs 22 + 16 + 1 = 39 characters, 78 bytes, within the 98 allowed.
  RtlStringCbPrintfW(name, kNameBytes, u"\\Callback\\AudioHalAddr%p", static_cast<IAudioHal*>(this));
  UNICODE_STRING objectName;
  RtlInitUnicodeString(&objectName, name);
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &objectName, OBJ_CASE_INSENSITIVE | OBJ_PERMANENT, nullptr,
                             nullptr);
  // Creates the object if it is absent and lets several routines register on it.
  NTSTATUS status = ExCreateCallback(&callbackObject_, &attributes, TRUE, TRUE);
  ExFreePoolWithTag(name, kNameTag);
  if (!NT_SUCCESS(status)) {
    callbackObject_ = nullptr;
    FreeLists();
    return status;
  }

  functionalDevice_ = functionalDevice;
  lowerDevice_ = lowerDevice;
  physicalDevice_ = physicalDevice;
  powerState_ = PowerDeviceD0;

  status = InitCodec();
  // Only the lists go here; the callback object stays for the destructor to release.
  if (!NT_SUCCESS(status)) FreeLists();
  return status;
}

NTSTATUS CAudioHal::RegisterCallback(PCALLBACK_FUNCTION callback, PVOID context, PVOID* registration) {
  if (!callbackObject_ || !registration) return STATUS_UNSUCCESSFUL;
  *registration = ExRegisterCallback(callbackObject_, callback, context);
  return *registration ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

NTSTATUS CAudioHal::UnregisterCallback(PVOID registration) {
  if (registration) ExUnregisterCallback(registration);
  return STATUS_SUCCESS;
}

NTSTATUS CAudioHal::GetComponentId(ULONG endpointIndex, KSCOMPONENTID* componentId) {
  // Endpoints and stream engines share one index, so the engine count bounds it.
  if (!componentId || endpointIndex >= GetStreamEngineCount()) return STATUS_INVALID_PARAMETER;
  *componentId = {};
  componentId->Manufacturer = kRvManufacturerGuid;
  componentId->Version = kDriverVersionHigh;
  componentId->Revision = kDriverVersionLow;
  return STATUS_SUCCESS;
}
