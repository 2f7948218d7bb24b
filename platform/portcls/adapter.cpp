// The adapter's device: driver set-up, the functional device, plug and play and power, the subdevice and
// physical connection tables, and the device services (properties, forwarding, power management).

#include <algorithm>
#include <cstring>

#include "platform/base/fault.h"
#include "platform/base/wstring.h"
#include "platform/kernel/debug.h"
#include "platform/portcls/portcls_internal.h"

namespace sim::pc {
namespace {

// Guards g_devices alone; the tables and power state of one device are under that device's own
// lock. No function here takes one of the two while it holds the other, which leaves no lock order
// to get wrong.
std::mutex g_devicesLock;
// The devices between PcAddAdapterDevice and IRP_MN_REMOVE_DEVICE. DeviceOf searches this list, so
// a device object that isn't in it counts as unknown to the entry points below.
std::vector<Device*> g_devices;

// Ends the IRP at this device. The status is returned from the parameter and not read back from
// the IRP, because the IRP may already be freed once IoCompleteRequest returns. Callers that leave
// out information reset it to 0.
NTSTATUS Complete(PIRP irp, NTSTATUS status, ULONG_PTR information = 0) {
  irp->IoStatus.Status = status;
  irp->IoStatus.Information = information;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return status;
}

// Skipping hands the lower device this same stack location, so no completion routine can be set
// and the IRP must not be touched after the call. A caller that wants a status to travel down
// stores it in IoStatus first.
NTSTATUS PassDown(Device* device, PIRP irp) {
  IoSkipCurrentIrpStackLocation(irp);
  return IoCallDriver(device->lower, irp);
}

// Returning STATUS_MORE_PROCESSING_REQUIRED halts completion at this point, which gives the IRP
// back to ForwardAndWait instead of letting the I/O manager finish it.
NTSTATUS SignalForwarded(PDEVICE_OBJECT, PIRP, PVOID context) {
  KeSetEvent(static_cast<PKEVENT>(context), IO_NO_INCREMENT, FALSE);
  return STATUS_MORE_PROCESSING_REQUIRED;
}

// Sends the IRP below the functional device and waits; the caller still owns it afterwards.
NTSTATUS ForwardAndWait(Device* device, PIRP irp) {
  // The event lives on this stack frame, so the function may not return before the completion
  // routine has signalled it. That is why the wait below is unconditional, even when the lower
  // driver finishes at once.
  KEVENT done;
  KeInitializeEvent(&done, NotificationEvent, FALSE);
  // An IRP that has just been allocated has CurrentLocation equal to StackCount + 1 and so no
  // current location to copy. With a StackCount of 3, for example, 4 skips the copy and 3 performs
  // it.
  if (irp->CurrentLocation <= irp->StackCount) IoCopyCurrentIrpStackLocationToNext(irp);
  // The three TRUE values ask for the routine on success, on error and on cancel; without any one
  // of them the wait below could last forever.
  IoSetCompletionRoutine(irp, SignalForwarded, &done, TRUE, TRUE, TRUE);
  IoCallDriver(device->lower, irp);
  KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
  // Taken from the IRP and not from IoCallDriver, whose result may be just STATUS_PENDING.
  return irp->IoStatus.Status;
}

// Categories named by the miniport's descriptor replace the defaults completely; they are not
// merged. Without them a WaveCyclic port gets the audio, render and capture categories, and every
// other kind of port gets audio and topology.
std::vector<GUID> CategoriesOf(PortBase* port) {
  const PCFILTER_DESCRIPTOR* descriptor = port->Descriptor();
  std::vector<GUID> categories;
  if (descriptor->CategoryCount) {
    categories.assign(descriptor->Categories, descriptor->Categories + descriptor->CategoryCount);
  } else if (port->GetKind() == PortBase::Kind::WaveCyclic) {
    categories = {KSCATEGORY_AUDIO, KSCATEGORY_RENDER, KSCATEGORY_CAPTURE};
  } else {
    categories = {KSCATEGORY_AUDIO, KSCATEGORY_TOPOLOGY};
  }
  return categories;
}

// Empties the vector after freeing the strings, so a second call on the same vector finds nothing
// to free twice.
void DisableAndFreeLinks(std::vector<UNICODE_STRING>& links) {
  for (UNICODE_STRING& link : links) {
    IoSetDeviceInterfaceState(&link, FALSE);  // a surprise removal may have disabled it already
    RtlFreeUnicodeString(&link);
  }
  links.clear();
}

// Unregisters every subdevice, forgets the connections and the adapter's power management, and drops the
// children of every port initialised on the device: what stop and removal leave behind.
void TearDown(Device* device) {
  // The tables are moved to locals under the lock and released after it is dropped. Releasing can
  // run port, miniport and adapter code, and if that code came back into a function here that
  // takes device->lock, the non-recursive mutex would be locked twice by one thread.
  std::vector<Subdevice> subdevices;
  std::vector<PortBase*> ports;
  PADAPTERPOWERMANAGEMENT adapterPower;
  {
    std::lock_guard<std::mutex> guard(device->lock);
    subdevices.swap(device->subdevices);
    device->connections.clear();
    // device->ports keeps its entries, unlike the subdevice table, since DestroyDevice still has
    // to tell these ports that the device is gone. The extra reference keeps each port alive
    // through the second loop below.
    for (PortBase* port : device->ports) {
      port->NonDelegatingAddRef();
      ports.push_back(port);
    }
    // Leaves null behind, so AdapterPower finds nothing from here on and the reference is released
    // exactly once, at the end.
    adapterPower = std::exchange(device->adapterPower, nullptr);
  }
  // ReleasePort here gives back the reference that the subdevice table has held since
  // PcRegisterSubdevice.
  for (Subdevice& subdevice : subdevices) {
    DisableAndFreeLinks(subdevice.links);
    subdevice.port->DropChildren();
    subdevice.port->ReleasePort();
  }
  // This pass also reaches ports that were initialised on the device but never registered as a
  // subdevice. Its ReleasePort matches the reference added under the lock above.
  for (PortBase* port : ports) {
    port->DropChildren();
    port->ReleasePort();
  }
  if (adapterPower) adapterPower->Release();
}

// Expects TearDown to have run, as it releases neither subdevices nor adapter power. The device
// leaves g_devices first so that DeviceOf can't hand it out while it is being taken apart.
void DestroyDevice(Device* device) {
  {
    std::lock_guard<std::mutex> guard(g_devicesLock);
    g_devices.erase(std::remove(g_devices.begin(), g_devices.end(), device), g_devices.end());
  }
  {
    std::lock_guard<std::mutex> guard(device->lock);
    // A port that someone still references outlives the device, so its pointer back to the device
    // has to be cleared before the memory goes.
    for (PortBase* port : device->ports) port->ForgetDevice();
    device->ports.clear();
  }
  *static_cast<Device**>(device->fdo->DeviceExtension) = nullptr;
  // Must come after the block above has ended, because the lock that the guard releases is a
  // member of the device being deleted.
  PoolDelete(device, kTagDevice);
}

// Every registered miniport that answers IPowerNotify, in registration order.
void NotifyMiniports(Device* device, DEVICE_POWER_STATE state) {
  // Collects referenced ports under the lock and calls them without it, so a PowerChangeNotify
  // that calls back into this code can take the lock, and a subdevice unregistered meanwhile stays
  // alive until its turn is over.
  std::vector<PortBase*> ports;
  {
    std::lock_guard<std::mutex> guard(device->lock);
    for (const Subdevice& subdevice : device->subdevices) {
      subdevice.port->NonDelegatingAddRef();
      ports.push_back(subdevice.port);
    }
  }
  POWER_STATE power;
  power.DeviceState = state;
  for (PortBase* port : ports) {
    PPOWERNOTIFY notify = nullptr;
    // A port may have no miniport yet, and a miniport need not support IPowerNotify; both are
    // passed over without an error.
    if (port->Miniport() && NT_SUCCESS(port->Miniport()->QueryInterface(IID_IPowerNotify, (PVOID*)&notify))) {
      notify->PowerChangeNotify(power);
      notify->Release();
    }
    port->ReleasePort();
  }
}

// Returns a new reference, or null when no power management is registered. The caller releases it
// after use. Taking the reference under the lock stops a concurrent TearDown or re-registration
// from releasing the object in between.
PADAPTERPOWERMANAGEMENT AdapterPower(Device* device) {
  std::lock_guard<std::mutex> guard(device->lock);
  if (device->adapterPower) device->adapterPower->AddRef();
  return device->adapterPower;
}

// Start and capabilities need the lower device's answer first, so they wait for it and complete
// the IRP here. The other requests do their own work first and then pass the IRP down.
NTSTATUS DispatchPnp(Device* device, PIRP irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  switch (stack->MinorFunction) {
    case IRP_MN_START_DEVICE: {
      NTSTATUS status = ForwardAndWait(device, irp);
      if (NT_SUCCESS(status)) {
        // The start callback gets a list with no entries, and the reference held here is released
        // right after the callback. If the list can't be allocated, the start fails and the
        // callback is not called.
        PRESOURCELIST resources = NewEmptyResourceList();
        status = resources ? device->startDevice(device->fdo, irp, resources) : STATUS_INSUFFICIENT_RESOURCES;
        if (resources) resources->Release();
      }
      // Only a start that succeeded both below and in the adapter's callback marks the device as
      // started and in D0. DispatchPower later compares against this D0, so a first request for D0
      // brings no notification.
      if (NT_SUCCESS(status)) {
        std::lock_guard<std::mutex> guard(device->lock);
        device->started = true;
        device->powerState = PowerDeviceD0;
      }
      return Complete(irp, status);
    }
    case IRP_MN_QUERY_CAPABILITIES: {
      // A bus that leaves the request as it came (STATUS_NOT_SUPPORTED) still lets the adapter answer.
      NTSTATUS status = ForwardAndWait(device, irp);
      if (NT_SUCCESS(status) || status == STATUS_NOT_SUPPORTED) {
        status = STATUS_SUCCESS;
        if (PADAPTERPOWERMANAGEMENT adapterPower = AdapterPower(device)) {
          // The adapter edits the same structure that the bus has just filled in, which is why the
          // IRP goes down first. Its status becomes the result of the request.
          status = adapterPower->QueryDeviceCapabilities(stack->Parameters.DeviceCapabilities.Capabilities);
          adapterPower->Release();
        }
      }
      return Complete(irp, status);
    }
    case IRP_MN_QUERY_STOP_DEVICE:
    case IRP_MN_CANCEL_STOP_DEVICE:
    case IRP_MN_QUERY_REMOVE_DEVICE:
    case IRP_MN_CANCEL_REMOVE_DEVICE: irp->IoStatus.Status = STATUS_SUCCESS; return PassDown(device, irp);
    case IRP_MN_STOP_DEVICE:
      // The device itself stays in g_devices, so it can be started again. The subdevices,
      // connections and adapter power management are gone by then, and the next start callback has
      // to register them anew.
      TearDown(device);
      {
        std::lock_guard<std::mutex> guard(device->lock);
        device->started = false;
      }
      irp->IoStatus.Status = STATUS_SUCCESS;
      return PassDown(device, irp);
    case IRP_MN_SURPRISE_REMOVAL: {
      std::vector<UNICODE_STRING*> links;
      {
        std::lock_guard<std::mutex> guard(device->lock);
        // From here on PcRegisterSubdevice refuses new subdevices with
        // STATUS_DEVICE_DOES_NOT_EXIST. The existing ones stay in the table with their links
        // disabled; IRP_MN_REMOVE_DEVICE frees them.
        device->surpriseRemoved = true;
        for (Subdevice& subdevice : device->subdevices)
          for (UNICODE_STRING& link : subdevice.links) links.push_back(&link);
      }
      for (UNICODE_STRING* link : links) IoSetDeviceInterfaceState(link, FALSE);
      StopAllPins(device);
      irp->IoStatus.Status = STATUS_SUCCESS;
      return PassDown(device, irp);
    }
    case IRP_MN_REMOVE_DEVICE: {
      // Files are closed while the subdevices and ports behind them are still in place; TearDown
      // then takes those away.
      CloseAllFiles(device);
      TearDown(device);
      // Both pointers are copied out because DestroyDevice frees the structure that holds them,
      // and they are needed until the end of this case.
      PDEVICE_OBJECT fdo = device->fdo;
      PDEVICE_OBJECT lower = device->lower;
      DestroyDevice(device);
      irp->IoStatus.Status = STATUS_SUCCESS;
      IoSkipCurrentIrpStackLocation(irp);
      // The IRP goes down while the functional device is still attached. Detaching and deleting
      // follow only after the lower drivers have handled the removal, and the status is kept
      // because the IRP may be gone by then.
      NTSTATUS status = IoCallDriver(lower, irp);
      IoDetachDevice(lower);
      IoDeleteDevice(fdo);
      return status;
    }
    default: return PassDown(device, irp);
  }
}

// Acts on device power only. A query can be vetoed by the adapter, while a set request runs in an
// order that depends on direction: power-up goes from the bus to the adapter to the miniports, and
// power-down goes the opposite way.
NTSTATUS DispatchPower(Device* device, PIRP irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  const bool devicePower = stack->Parameters.Power.Type == DevicePowerState;
  if (stack->MinorFunction == IRP_MN_QUERY_POWER && devicePower) {
    if (PADAPTERPOWERMANAGEMENT adapterPower = AdapterPower(device)) {
      NTSTATUS status = adapterPower->QueryPowerChangeState(stack->Parameters.Power.State);
      adapterPower->Release();
      // A refusal ends the IRP here, so the lower drivers don't see a query that has already
      // failed.
      if (!NT_SUCCESS(status)) return Complete(irp, status);
    }
    irp->IoStatus.Status = STATUS_SUCCESS;
    return PassDown(device, irp);
  }
  // System power requests are marked successful and passed on without a change to powerState.
  // Other minor functions go down with their status untouched.
  if (stack->MinorFunction != IRP_MN_SET_POWER || !devicePower) {
    if (stack->MinorFunction == IRP_MN_SET_POWER || stack->MinorFunction == IRP_MN_QUERY_POWER)
      irp->IoStatus.Status = STATUS_SUCCESS;
    return PassDown(device, irp);
  }

  const DEVICE_POWER_STATE target = stack->Parameters.Power.State.DeviceState;
  DEVICE_POWER_STATE current;
  {
    std::lock_guard<std::mutex> guard(device->lock);
    current = device->powerState;
  }
  // A repeated request, such as D3 while already in D3, notifies nobody and just travels on.
  if (target == current) {
    irp->IoStatus.Status = STATUS_SUCCESS;
    return PassDown(device, irp);
  }
  POWER_STATE power;
  power.DeviceState = target;
  PADAPTERPOWERMANAGEMENT adapterPower = AdapterPower(device);
  if (target == PowerDeviceD0) {
    // The bus powers the device up before anyone touches it: adapter first, then the miniports.
    NTSTATUS status = ForwardAndWait(device, irp);
    // If the bus fails to power up, nobody is notified and powerState keeps its old value, so a
    // later D0 request is treated as a real change again.
    if (NT_SUCCESS(status)) {
      if (adapterPower) adapterPower->PowerChangeState(power);
      NotifyMiniports(device, target);
      std::lock_guard<std::mutex> guard(device->lock);
      device->powerState = target;
    }
    if (adapterPower) adapterPower->Release();
    // ForwardAndWait has already sent the IRP down and taken it back, so it is completed here and
    // must not be passed down a second time.
    return Complete(irp, status);
  }
  // Leaving D0 (or moving between low states): the miniports quiesce before the adapter powers down.
  NotifyMiniports(device, target);
  if (adapterPower) {
    adapterPower->PowerChangeState(power);
    adapterPower->Release();
  }
  {
    // The new state is recorded before the IRP goes down, since nothing here runs after PassDown
    // to do it later.
    std::lock_guard<std::mutex> guard(device->lock);
    device->powerState = target;
  }
  irp->IoStatus.Status = STATUS_SUCCESS;
  return PassDown(device, irp);
}

// Nothing is left to do, as each device is cleaned up by its own IRP_MN_REMOVE_DEVICE. The routine
// still has to exist, because Windows doesn't unload a driver whose DriverUnload is null.
void UnloadDriver(PDRIVER_OBJECT) {}

// The resource list given to the start callback. It reports zero entries of every type, and both
// list calls return a pointer into the object, valid only as long as the object is referenced.
class EmptyResourceList final : public CUnknown, public IResourceList {
 public:
  DECLARE_STD_UNKNOWN()
  EmptyResourceList() : CUnknown(nullptr) {}
  ULONG NumberOfEntries() override { return 0; }
  ULONG NumberOfEntriesOfType(CM_RESOURCE_TYPE) override { return 0; }
  PCM_RESOURCE_LIST TranslatedList() override { return &list_; }
  PCM_RESOURCE_LIST UntranslatedList() override { return &list_; }

 private:
  // The count is 0 and the rest is zero-filled, so a caller that walks the list by its count
  // visits nothing.
  CM_RESOURCE_LIST list_{0};
};

// The cast selects the IResourceList base, whose method table differs from that of the CUnknown
// base. Other interface IDs are left to CUnknown.
NTSTATUS EmptyResourceList::NonDelegatingQueryInterface(REFIID iid, PVOID* object) {
  if (!object) return STATUS_INVALID_PARAMETER;
  if (IsEqualGUID(iid, IID_IResourceList))
    return PcAnswerInterface(static_cast<IResourceList*>(this), object);
  return CUnknown::NonDelegatingQueryInterface(iid, object);
}

}  // namespace

// A CUnknown starts with a count of 0, so the AddRef makes the caller the owner of one reference.
// Returns null when the pool allocation fails.
PRESOURCELIST NewEmptyResourceList() {
  auto* list = new (NonPagedPool, kTagResourceList) EmptyResourceList();
  if (list) list->AddRef();
  return list;
}

// Compares addresses without reading through the argument, so a physical device object or another
// driver's object just gives null. The search is linear over the added devices.
Device* DeviceOf(PVOID deviceObject) {
  if (!deviceObject) return nullptr;
  std::lock_guard<std::mutex> guard(g_devicesLock);
  for (Device* device : g_devices)
    if (device->fdo == deviceObject) return device;
  return nullptr;
}

}  // namespace sim::pc

using namespace sim::pc;

// Points seven major functions at the one dispatcher and leaves the others in the driver object's
// table as they are.
NTSTATUS PcInitializeAdapterDriver(PDRIVER_OBJECT DriverObject, PUNICODE_STRING RegistryPathName,
                                   PDRIVER_ADD_DEVICE AddDevice) {
  if (!DriverObject || !DriverObject->DriverExtension || !AddDevice) return STATUS_INVALID_PARAMETER;
  DriverObject->DriverExtension->AddDevice = AddDevice;
  for (UCHAR major : {IRP_MJ_CREATE, IRP_MJ_CLOSE, IRP_MJ_CLEANUP, IRP_MJ_DEVICE_CONTROL, IRP_MJ_PNP,
                      IRP_MJ_POWER, IRP_MJ_SYSTEM_CONTROL})
    DriverObject->MajorFunction[major] = PcDispatchIrp;
  DriverObject->DriverUnload = UnloadDriver;
  return STATUS_SUCCESS;
}

NTSTATUS PcAddAdapterDevice(PDRIVER_OBJECT DriverObject, PDEVICE_OBJECT PhysicalDeviceObject,
                            PCPFNSTARTDEVICE StartDevice, ULONG MaxObjects, ULONG DeviceExtensionSize) {
  if (!sim::CheckIrql(PASSIVE_LEVEL, __func__)) return STATUS_INVALID_DEVICE_STATE;
  // An extension size of 0 asks for the default. Any other value must be at least
  // PORT_CLASS_DEVICE_EXTENSION_SIZE, because this code keeps its Device pointer at the start of
  // the extension.
  if (!DriverObject || !PhysicalDeviceObject || !StartDevice || MaxObjects == 0 ||
      (DeviceExtensionSize && DeviceExtensionSize < PORT_CLASS_DEVICE_EXTENSION_SIZE))
    return STATUS_INVALID_PARAMETER;
  const ULONG extensionSize = DeviceExtensionSize ? DeviceExtensionSize : PORT_CLASS_DEVICE_EXTENSION_SIZE;
  PDEVICE_OBJECT fdo;
  NTSTATUS status = IoCreateDevice(DriverObject, extensionSize, nullptr, FILE_DEVICE_KS,
                                   FILE_AUTOGENERATED_DEVICE_NAME | FILE_DEVICE_SECURE_OPEN, FALSE, &fdo);
  if (!NT_SUCCESS(status)) return status;
  Device* device = PoolNew<Device>(kTagDevice);
  if (!device) {
    IoDeleteDevice(fdo);
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  // Returns the device that was on top of the stack until now, which may be a filter and not the
  // physical device itself. IRPs are sent to that one, while pdo is kept for interface
  // registration and properties.
  PDEVICE_OBJECT lower = IoAttachDeviceToDeviceStack(fdo, PhysicalDeviceObject);
  if (!lower) {
    PoolDelete(device, kTagDevice);
    IoDeleteDevice(fdo);
    return STATUS_NO_SUCH_DEVICE;
  }
  device->fdo = fdo;
  device->pdo = PhysicalDeviceObject;
  device->lower = lower;
  device->startDevice = StartDevice;
  device->maxObjects = MaxObjects;
  *static_cast<Device**>(fdo->DeviceExtension) = device;
  {
    // The device is published only after its fields are set, since DeviceOf can return it to any
    // caller from this moment.
    std::lock_guard<std::mutex> guard(g_devicesLock);
    g_devices.push_back(device);
  }
  fdo->Flags |= DO_POWER_PAGABLE;
  // The I/O manager doesn't clear this flag for devices created in an AddDevice routine, and it
  // refuses to open the device while the flag is set.
  fdo->Flags &= ~DO_DEVICE_INITIALIZING;
  return STATUS_SUCCESS;
}

NTSTATUS PcDispatchIrp(PDEVICE_OBJECT DeviceObject, PIRP Irp) {
  // An object that isn't in g_devices has no lower device to forward to, so its IRP is completed
  // with an error.
  Device* device = DeviceOf(DeviceObject);
  if (!device) return Complete(Irp, STATUS_INVALID_DEVICE_REQUEST);
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(Irp);
  switch (stack->MajorFunction) {
    case IRP_MJ_PNP: return DispatchPnp(device, Irp);
    case IRP_MJ_POWER: return DispatchPower(device, Irp);
    case IRP_MJ_CREATE: return DispatchCreate(device, Irp);
    case IRP_MJ_DEVICE_CONTROL: return DispatchDeviceControl(device, Irp);
    case IRP_MJ_CLEANUP: return DispatchCleanup(device, Irp);
    case IRP_MJ_CLOSE: return DispatchClose(device, Irp);
    case IRP_MJ_SYSTEM_CONTROL: return PassDown(device, Irp);
    default: return Complete(Irp, STATUS_INVALID_DEVICE_REQUEST);
  }
}

// Lets an adapter send an IRP down and look at the outcome. After a successful forward the IRP
// belongs to the caller again, who has to complete it.
NTSTATUS PcForwardIrpSynchronous(PDEVICE_OBJECT DeviceObject, PIRP Irp) {
  if (!sim::CheckIrql(PASSIVE_LEVEL, __func__)) return STATUS_INVALID_DEVICE_STATE;
  Device* device = DeviceOf(DeviceObject);
  if (!device || !Irp) return STATUS_INVALID_PARAMETER;
  return ForwardAndWait(device, Irp);
}

NTSTATUS PcRegisterAdapterPowerManagement(PUNKNOWN Unknown, PVOID pvContext1) {
  Device* device = DeviceOf(pvContext1);
  if (!Unknown || !device) return STATUS_INVALID_PARAMETER;
  PADAPTERPOWERMANAGEMENT adapterPower = nullptr;
  // The reference from QueryInterface is the one the device keeps; TearDown or a later
  // registration releases it.
  NTSTATUS status = Unknown->QueryInterface(IID_IAdapterPowerManagement, (PVOID*)&adapterPower);
  if (!NT_SUCCESS(status)) return status;
  PADAPTERPOWERMANAGEMENT previous;
  {
    std::lock_guard<std::mutex> guard(device->lock);
    previous = std::exchange(device->adapterPower, adapterPower);
  }
  // A second registration replaces the first. The old object is released outside the lock, as its
  // destructor may run adapter code.
  if (previous) previous->Release();
  return STATUS_SUCCESS;
}

NTSTATUS PcGetDeviceProperty(PVOID DeviceObject, DEVICE_REGISTRY_PROPERTY DeviceProperty, ULONG BufferLength,
                             PVOID PropertyBuffer, PULONG ResultLength) {
  if (!sim::CheckIrql(PASSIVE_LEVEL, __func__)) return STATUS_INVALID_DEVICE_STATE;
  if (!ResultLength) return STATUS_INVALID_PARAMETER;
  *ResultLength = 0;
  PDEVICE_OBJECT pdo = static_cast<PDEVICE_OBJECT>(DeviceObject);
  // Accepts either the functional or the physical device object. The functional one is translated
  // through g_devices, and anything else is tried as a physical device.
  if (Device* device = DeviceOf(DeviceObject)) pdo = device->pdo;
  const sim::PhysicalDeviceSettings* settings = sim::GetPhysicalDeviceSettings(pdo);
  if (!settings) return STATUS_INVALID_DEVICE_REQUEST;
  if (DeviceProperty != DevicePropertyHardwareID) return STATUS_INVALID_PARAMETER_2;
  if (settings->hardwareIds.empty()) return STATUS_OBJECT_NAME_NOT_FOUND;
  // Builds a multi-string: each ID with its terminator, then one more terminator. IDs of 3 and 5
  // characters give 4 + 6 + 1 = 11 characters, which is 22 bytes with 2-byte WCHARs.
  std::u16string multi;
  for (const std::u16string& id : settings->hardwareIds) {
    multi += id;
    multi += u'\0';
  }
  multi += u'\0';
  const ULONG bytes = static_cast<ULONG>(multi.size() * sizeof(WCHAR));
  *ResultLength = bytes;
  // ResultLength already holds the needed size here, so a caller can ask with a length of 0,
  // allocate and call again.
  if (BufferLength < bytes || !PropertyBuffer) return STATUS_BUFFER_TOO_SMALL;
  std::memcpy(PropertyBuffer, multi.data(), bytes);
  return STATUS_SUCCESS;
}

// Publishes a port under a name: it checks the port and the name against the device's table,
// registers one interface per category and only then adds the entry. Registering happens in this
// order so that a failure leaves no entry behind.
NTSTATUS PcRegisterSubdevice(PDEVICE_OBJECT DeviceObject, PCWSTR Name, PUNKNOWN Unknown) {
  if (!sim::CheckIrql(PASSIVE_LEVEL, __func__)) return STATUS_INVALID_DEVICE_STATE;
  Device* device = DeviceOf(DeviceObject);
  PortBase* port = PortFromUnknown(Unknown);
  const std::u16string name = Name ? std::u16string(Name) : std::u16string();
  // PortFromUnknown returned a referenced port, so each failing path has to give that reference
  // back.
  auto fail = [&](NTSTATUS status) {
    if (port) port->ReleasePort();
    return status;
  };
  if (!device || !port || name.empty()) return fail(STATUS_INVALID_PARAMETER);
  // The port must have been initialised, and on this same device, because teardown works through
  // the device's own tables.
  if (!port->Initialized() || port->GetDevice() != device) return fail(STATUS_INVALID_DEVICE_REQUEST);
  {
    std::lock_guard<std::mutex> guard(device->lock);
    if (device->surpriseRemoved) return fail(STATUS_DEVICE_DOES_NOT_EXIST);
    // MaxObjects from PcAddAdapterDevice is the limit: with a value of 2, the third registration
    // fails.
    if (device->subdevices.size() >= device->maxObjects) return fail(STATUS_INSUFFICIENT_RESOURCES);
    // One port can be registered once, and names that differ only in case, such as Wave and WAVE,
    // collide.
    for (const Subdevice& subdevice : device->subdevices)
      if (subdevice.port == port || sim::EqualWideNoCase(subdevice.name, name))
        return fail(STATUS_OBJECT_NAME_COLLISION);
  }

  Subdevice subdevice{name, port, CategoriesOf(port), {}};
  UNICODE_STRING reference;
  // The string points into subdevice.name without copying it, so subdevice must not be moved until
  // the loop is done.
  RtlInitUnicodeString(&reference, subdevice.name.c_str());
  for (const GUID& category : subdevice.categories) {
    UNICODE_STRING link{};
    NTSTATUS status = IoRegisterDeviceInterface(device->pdo, &category, &reference, &link);
    if (NT_SUCCESS(status)) {
      // The link is stored before it is enabled, so that if enabling fails, the cleanup below
      // frees this string along with those of the earlier categories.
      subdevice.links.push_back(link);
      status = IoSetDeviceInterfaceState(&subdevice.links.back(), TRUE);
    }
    if (!NT_SUCCESS(status)) {
      DisableAndFreeLinks(subdevice.links);
      return fail(status);
    }
  }
  std::lock_guard<std::mutex> guard(device->lock);
  device->subdevices.push_back(std::move(subdevice));  // keeps the reference PortFromUnknown took
  return STATUS_SUCCESS;
}

// Records a directed link between two pins. The same two pins with from and to exchanged count as
// a different connection.
NTSTATUS PcRegisterPhysicalConnection(PDEVICE_OBJECT DeviceObject, PUNKNOWN FromUnknown, ULONG FromPin,
                                      PUNKNOWN ToUnknown, ULONG ToPin) {
  Device* device = DeviceOf(DeviceObject);
  PortBase* from = PortFromUnknown(FromUnknown);
  PortBase* to = PortFromUnknown(ToUnknown);
  NTSTATUS status = STATUS_SUCCESS;
  if (!device || !from || !to) {
    status = STATUS_INVALID_PARAMETER;
  } else {
    std::lock_guard<std::mutex> guard(device->lock);
    auto registered = [&](PortBase* port) {
      return std::any_of(device->subdevices.begin(), device->subdevices.end(),
                         [&](const Subdevice& subdevice) { return subdevice.port == port; });
    };
    // A Connection holds plain pointers without references, so both ports must be in the subdevice
    // table, whose references keep them alive. Pin IDs start at 0, so a filter with 2 pins accepts
    // 0 and 1.
    if (!registered(from) || !registered(to) || FromPin >= from->Descriptor()->PinCount ||
        ToPin >= to->Descriptor()->PinCount) {
      status = STATUS_INVALID_PARAMETER;
    } else if (std::any_of(device->connections.begin(), device->connections.end(), [&](const Connection& c) {
                 return c.from == from && c.fromPin == FromPin && c.to == to && c.toPin == ToPin;
               })) {
      status = STATUS_OBJECT_NAME_COLLISION;
    } else {
      device->connections.push_back(Connection{from, FromPin, to, ToPin});
    }
  }
  if (from) from->ReleasePort();
  if (to) to->ReleasePort();
  return status;
}

// Undoes PcRegisterSubdevice for one port. The entry is taken out under the lock, and its links,
// children and reference are dealt with after the lock is free, as in TearDown.
NTSTATUS PortBase::UnregisterSubdevice(PDEVICE_OBJECT DeviceObject, PUNKNOWN Unknown) {
  if (!sim::CheckIrql(PASSIVE_LEVEL, __func__)) return STATUS_INVALID_DEVICE_STATE;
  Device* device = DeviceOf(DeviceObject);
  PortBase* target = PortFromUnknown(Unknown);
  if (!device || !target) {
    if (target) target->ReleasePort();
    return STATUS_INVALID_PARAMETER;
  }
  Subdevice removed{};
  bool found = false;
  {
    std::lock_guard<std::mutex> guard(device->lock);
    auto it = std::find_if(device->subdevices.begin(), device->subdevices.end(),
                           [&](const Subdevice& subdevice) { return subdevice.port == target; });
    if (it != device->subdevices.end()) {
      removed = std::move(*it);
      device->subdevices.erase(it);
      found = true;
      // Connections hold unreferenced port pointers, so those that touch this port on either end
      // have to go together with its table entry.
      std::erase_if(device->connections,
                    [&](const Connection& c) { return c.from == target || c.to == target; });
    }
  }
  if (found) {
    DisableAndFreeLinks(removed.links);
    removed.port->DropChildren();
    removed.port->ReleasePort();
  }
  // Two references are released on success: the table's in the block above, and here the one
  // PortFromUnknown added for this call.
  target->ReleasePort();
  return found ? STATUS_SUCCESS : STATUS_NOT_FOUND;
}

// Removes the one connection that matches in both ports, both pins and direction. A missing device
// or port gives STATUS_INVALID_PARAMETER, and valid arguments without a match give
// STATUS_NOT_FOUND.
NTSTATUS PortBase::UnregisterPhysicalConnection(PDEVICE_OBJECT DeviceObject, PUNKNOWN FromUnknown,
                                                ULONG FromPin, PUNKNOWN ToUnknown, ULONG ToPin) {
  Device* device = DeviceOf(DeviceObject);
  PortBase* from = PortFromUnknown(FromUnknown);
  PortBase* to = PortFromUnknown(ToUnknown);
  NTSTATUS status = STATUS_INVALID_PARAMETER;
  if (device && from && to) {
    std::lock_guard<std::mutex> guard(device->lock);
    auto it = std::find_if(device->connections.begin(), device->connections.end(), [&](const Connection& c) {
      return c.from == from && c.fromPin == FromPin && c.to == to && c.toPin == ToPin;
    });
    status = STATUS_NOT_FOUND;
    if (it != device->connections.end()) {
      device->connections.erase(it);
      status = STATUS_SUCCESS;
    }
  }
  if (from) from->ReleasePort();
  if (to) to->ReleasePort();
  return status;
}

namespace sim {

// Returns a copy taken under the lock, so the caller can read it freely while subdevices come and
// go. An unknown device gives an empty list.
std::vector<PcSubdeviceInfo> PcSubdevices(PDEVICE_OBJECT functionalDevice) {
  std::vector<PcSubdeviceInfo> result;
  Device* device = DeviceOf(functionalDevice);
  if (!device) return result;
  std::lock_guard<std::mutex> guard(device->lock);
  for (const Subdevice& subdevice : device->subdevices) {
    PcSubdeviceInfo info{subdevice.name, subdevice.port->PortInterface(), subdevice.categories, {}};
    // Length counts bytes, so a Length of 20 is 10 characters when WCHAR takes 2 bytes.
    for (const UNICODE_STRING& link : subdevice.links)
      info.symbolicLinks.emplace_back(link.Buffer, link.Length / sizeof(WCHAR));
    result.push_back(std::move(info));
  }
  return result;
}

std::vector<PcPhysicalConnection> PcPhysicalConnections(PDEVICE_OBJECT functionalDevice) {
  std::vector<PcPhysicalConnection> result;
  Device* device = DeviceOf(functionalDevice);
  if (!device) return result;
  std::lock_guard<std::mutex> guard(device->lock);
  // Turns a port pointer into its registered name. It reads the subdevice table and relies on the
  // lock taken above.
  auto nameOf = [&](PortBase* port) {
    for (const Subdevice& subdevice : device->subdevices)
      if (subdevice.port == port) return subdevice.name;
    return std::u16string();
  };
  for (const Connection& c : device->connections)
    result.push_back(PcPhysicalConnection{nameOf(c.from), c.fromPin, nameOf(c.to), c.toPin});
  return result;
}

// The state last recorded by a successful start or by DispatchPower; PowerDeviceUnspecified stands
// for an unknown device.
DEVICE_POWER_STATE PcDevicePowerState(PDEVICE_OBJECT functionalDevice) {
  Device* device = DeviceOf(functionalDevice);
  if (!device) return PowerDeviceUnspecified;
  std::lock_guard<std::mutex> guard(device->lock);
  return device->powerState;
}

}  // namespace sim
