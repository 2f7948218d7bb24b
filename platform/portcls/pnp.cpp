/*
 * Acts as the plug-and-play manager for one device: it creates the physical device, loads the
 * driver and sends the stack its PnP and power requests. Requests go through SendToStack, which
 * builds one IRP, hands it to the topmost attached device and waits for the answer. DeviceNode
 * guards each transition with state_, so Boot has to come first and a call made in the wrong state
 * sends nothing. The free functions at the end supply the settings and hardware ids that describe
 * an HD Audio function to such a node.
 */
#include "platform/portcls/pnp.h"

#include <cstring>

#include "platform/base/fault.h"
#include "platform/base/format.h"
#include "platform/hdaudio/bus_driver.h"
#include "platform/kernel/irql.h"

namespace sim {
namespace {

// Address and UINumber of all ones mean "unknown" until a driver fills them in. The loop first
// maps all system states to D3, then the working state is overwritten with D0, so a stack that
// changes nothing reports a device that is on only while the system runs.
DEVICE_CAPABILITIES DefaultCapabilities() {
  DEVICE_CAPABILITIES capabilities{};
  capabilities.Size = sizeof capabilities;
  capabilities.Version = 1;
  capabilities.Address = 0xFFFFFFFF;
  capabilities.UINumber = 0xFFFFFFFF;
  for (int s = 0; s < PowerSystemMaximum; ++s) capabilities.DeviceState[s] = PowerDeviceD3;
  capabilities.DeviceState[PowerSystemWorking] = PowerDeviceD0;
  capabilities.SystemWake = PowerSystemUnspecified;
  capabilities.DeviceWake = PowerDeviceUnspecified;
  return capabilities;
}

// Sends a request that the caller prepares in the first stack location to the top of the stack and waits.
template <class Prepare>
NTSTATUS SendToStack(PDEVICE_OBJECT pdo, UCHAR major, UCHAR minor, Prepare prepare) {
  // This takes a reference on the top device, so both exits below have to drop it, including the
  // one where no IRP could be allocated.
  PDEVICE_OBJECT top = IoGetAttachedDeviceReference(pdo);
  PIRP irp = IoAllocateIrp(top->StackSize, FALSE);
  if (!irp) {
    ObDereferenceObject(top);
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  // A PnP request that no driver answers comes back with the status set here, so
  // STATUS_NOT_SUPPORTED tells the sender that nobody handled it.
  irp->IoStatus.Status = major == IRP_MJ_PNP ? STATUS_NOT_SUPPORTED : STATUS_SUCCESS;
  irp->IoStatus.Information = 0;
  PIO_STACK_LOCATION stack = IoGetNextIrpStackLocation(irp);
  stack->MajorFunction = major;
  stack->MinorFunction = minor;
  // The next stack location is the one the top driver will see as its current one, so it must be
  // complete before the call below.
  prepare(stack);
  // The reference keeps the driver's device (and its extension) readable until the request is done, as the
  // PnP manager's does while a removal runs.
  NTSTATUS status = IoCallDriverAndWait(top, irp);
  IoFreeIrp(irp);
  ObDereferenceObject(top);
  return status;
}

}  // namespace

DeviceNode::DeviceNode(DeviceNodeOptions options) : options_(std::move(options)) {}

DeviceNode::~DeviceNode() {
  // The removal travels through the stack on pdo_ into the driver's code, so it has to run before
  // either of them is deleted.
  if (state_ == State::Added || state_ == State::Started || state_ == State::Stopped ||
      state_ == State::SurpriseRemoved)
    Remove();
  if (driver_) IoDeleteDriver(driver_);
  if (pdo_) DeletePhysicalDevice(pdo_);
}

// The reference is dropped before returning, so the caller gets a borrowed pointer that is good
// only while the device stays attached. A stack holding nothing but the physical device gives
// null.
PDEVICE_OBJECT DeviceNode::FunctionalDevice() const {
  if (!pdo_ || state_ == State::Absent || state_ == State::Removed) return nullptr;
  PDEVICE_OBJECT top = IoGetAttachedDeviceReference(pdo_);
  ObDereferenceObject(top);
  return top == pdo_ ? nullptr : top;
}

NTSTATUS DeviceNode::SendPnp(UCHAR minor) {
  return SendToStack(pdo_, IRP_MJ_PNP, minor, [](PIO_STACK_LOCATION) {});
}

NTSTATUS DeviceNode::SendPower(UCHAR minor, DEVICE_POWER_STATE state) {
  return SendToStack(pdo_, IRP_MJ_POWER, minor, [&](PIO_STACK_LOCATION stack) {
    stack->Parameters.Power.Type = DevicePowerState;
    stack->Parameters.Power.State.DeviceState = state;
    stack->Parameters.Power.ShutdownType = PowerActionNone;
  });
}

// Shared by Boot and Start. A failed start is followed by a removal without a query, and because
// the state becomes Removed, a later Boot may try again.
NTSTATUS DeviceNode::SendStart() {
  NTSTATUS status = SendToStack(pdo_, IRP_MJ_PNP, IRP_MN_START_DEVICE, [](PIO_STACK_LOCATION stack) {
    stack->Parameters.StartDevice.AllocatedResources = nullptr;
    stack->Parameters.StartDevice.AllocatedResourcesTranslated = nullptr;
  });
  if (!NT_SUCCESS(status)) {
    // A device that does not start is removed again.
    SendPnp(IRP_MN_REMOVE_DEVICE);
    state_ = State::Removed;
    return status;
  }
  state_ = State::Started;
  powerState_ = PowerDeviceD0;
  DEVICE_CAPABILITIES capabilities = DefaultCapabilities();
  // The stack writes into the local record through this pointer, which works because SendToStack
  // does not return before the request is done.
  status = SendToStack(pdo_, IRP_MJ_PNP, IRP_MN_QUERY_CAPABILITIES, [&](PIO_STACK_LOCATION stack) {
    stack->Parameters.DeviceCapabilities.Capabilities = &capabilities;
  });
  capabilities_ = capabilities;
  return STATUS_SUCCESS;
}

// On a second boot after a removal, pdo_ and driver_ are still set, so both creation steps are
// skipped and only AddDevice and the start run again. The same holds when an earlier attempt
// failed in AddDevice.
NTSTATUS DeviceNode::Boot() {
  if (!CheckIrql(PASSIVE_LEVEL, "DeviceNode::Boot")) return STATUS_INVALID_DEVICE_STATE;
  if (state_ != State::Absent && state_ != State::Removed) return STATUS_INVALID_DEVICE_STATE;
  if (!options_.driverEntry) return STATUS_INVALID_PARAMETER;
  if (!pdo_) {
    NTSTATUS status = CreatePhysicalDevice(options_.device, &pdo_);
    if (!NT_SUCCESS(status)) return status;
  }
  if (!driver_) {
    NTSTATUS status = IoCreateDriver(options_.driverName, options_.driverEntry, &driver_);
    if (!NT_SUCCESS(status)) {
      // Keeps a failed load from looking like a loaded driver to the next Boot and to the
      // destructor.
      driver_ = nullptr;
      return status;
    }
  }
  PDRIVER_ADD_DEVICE addDevice = driver_->DriverExtension ? driver_->DriverExtension->AddDevice : nullptr;
  if (!addDevice) return STATUS_INVALID_DEVICE_REQUEST;
  NTSTATUS status = addDevice(driver_, pdo_);
  if (!NT_SUCCESS(status)) return status;
  state_ = State::Added;
  return SendStart();
}

NTSTATUS DeviceNode::Start() {
  if (state_ != State::Stopped && state_ != State::Added) return STATUS_INVALID_DEVICE_STATE;
  return SendStart();
}

NTSTATUS DeviceNode::Stop() {
  if (state_ != State::Started) return STATUS_INVALID_DEVICE_STATE;
  NTSTATUS status = SendPnp(IRP_MN_QUERY_STOP_DEVICE);
  if (!NT_SUCCESS(status)) {
    // Drivers that had already agreed to the query are waiting for a stop, and the cancel lets
    // them resume work.
    SendPnp(IRP_MN_CANCEL_STOP_DEVICE);
    return status;
  }
  status = SendPnp(IRP_MN_STOP_DEVICE);
  state_ = State::Stopped;
  return status;
}

NTSTATUS DeviceNode::SurpriseRemove() {
  if (state_ != State::Started && state_ != State::Stopped) return STATUS_INVALID_DEVICE_STATE;
  NTSTATUS status = SendPnp(IRP_MN_SURPRISE_REMOVAL);
  state_ = State::SurpriseRemoved;
  return status;
}

NTSTATUS DeviceNode::Remove() {
  if (state_ == State::Absent || state_ == State::Removed) return STATUS_INVALID_DEVICE_STATE;
  // A device that is already gone cannot refuse to go, so the query is left out after a surprise
  // removal.
  if (state_ != State::SurpriseRemoved) {
    NTSTATUS status = SendPnp(IRP_MN_QUERY_REMOVE_DEVICE);
    if (!NT_SUCCESS(status)) {
      SendPnp(IRP_MN_CANCEL_REMOVE_DEVICE);
      return status;
    }
  }
  NTSTATUS status = SendPnp(IRP_MN_REMOVE_DEVICE);
  state_ = State::Removed;
  // With the driver's device detached, the physical device is itself the top of the stack. The
  // pointer is only compared, so its reference can go first.
  PDEVICE_OBJECT top = IoGetAttachedDeviceReference(pdo_);
  ObDereferenceObject(top);
  if (top != pdo_) ReportFault("pnp", "the driver left its device attached after IRP_MN_REMOVE_DEVICE");
  return status;
}

NTSTATUS DeviceNode::SetPowerState(DEVICE_POWER_STATE state) {
  if (state_ != State::Started) return STATUS_INVALID_DEVICE_STATE;
  // Relies on D0 to D3 being consecutive enum values, which also shuts out PowerDeviceUnspecified.
  if (state < PowerDeviceD0 || state > PowerDeviceD3) return STATUS_INVALID_PARAMETER;
  // Going to D3 sends a query and then the set, while going to D0 sends the set alone. powerState_
  // changes only when the set succeeds.
  if (state != PowerDeviceD0) {
    NTSTATUS status = SendPower(IRP_MN_QUERY_POWER, state);
    if (!NT_SUCCESS(status)) return status;
  }
  NTSTATUS status = SendPower(IRP_MN_SET_POWER, state);
  if (NT_SUCCESS(status)) powerState_ = state;
  return status;
}

PhysicalDeviceSettings HdAudioFunctionDevice(hda::BusDriver& bus, UCHAR codecAddress,
                                             std::u16string instanceId,
                                             std::vector<std::u16string> hardwareIds) {
  PhysicalDeviceSettings settings;
  settings.instanceId = std::move(instanceId);
  settings.hardwareIds = std::move(hardwareIds);
  settings.queryInterface = [&bus, codecAddress](PIO_STACK_LOCATION stack) {
    const auto& query = stack->Parameters.QueryInterface;
    // The GUID is dereferenced in the next statement, so a query without one is refused here.
    if (!query.InterfaceType) return STATUS_INVALID_PARAMETER;
    return bus.QueryInterface(codecAddress, *query.InterfaceType, query.Size, query.Version, query.Interface);
  };
  return settings;
}

std::vector<std::u16string> HdAudioHardwareIds(ULONG codecId, ULONG subsystemId, USHORT revision) {
  // For example, codecId 0x12345678 gives VEN_1234&DEV_5678, and a subsystemId of 0xABCD is padded
  // to SUBSYS_0000ABCD.
  const unsigned vendor = codecId >> 16, device = codecId & 0xFFFF;
  return {FormatWideF(u"HDAUDIO\\FUNC_01&VEN_%04X&DEV_%04X&SUBSYS_%08X&REV_%04X", vendor, device,
                      static_cast<unsigned>(subsystemId), static_cast<unsigned>(revision)),
          FormatWideF(u"HDAUDIO\\FUNC_01&VEN_%04X&DEV_%04X&SUBSYS_%08X", vendor, device,
                      static_cast<unsigned>(subsystemId)),
          FormatWideF(u"HDAUDIO\\FUNC_01&VEN_%04X&DEV_%04X", vendor, device)};
}

}  // namespace sim
