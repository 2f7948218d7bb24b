// The plug-and-play manager of the simulated PC: it puts a device on the simulated bus, loads its driver and
// takes the device through start, stop, removal and power changes with the requests Windows sends, in
// Windows's order. Also the records those requests carry.
//
//   Boot:            physical device created, DriverEntry (IoCreateDriver), AddDevice,
//                    IRP_MN_START_DEVICE, then IRP_MN_QUERY_CAPABILITIES; a failed start is followed by
//                    IRP_MN_REMOVE_DEVICE.
//   Stop / Start:    IRP_MN_QUERY_STOP_DEVICE, IRP_MN_STOP_DEVICE; later IRP_MN_START_DEVICE again.
//   SurpriseRemove:  IRP_MN_SURPRISE_REMOVAL (the device is gone; handles may still be open).
//   Remove:          IRP_MN_QUERY_REMOVE_DEVICE, IRP_MN_REMOVE_DEVICE; after a surprise removal only
//                    IRP_MN_REMOVE_DEVICE.
//   SetPowerState:   IRP_MJ_POWER IRP_MN_QUERY_POWER (not for D0), then IRP_MN_SET_POWER, device power.
// Every request goes to the top of the device's stack and is waited for on the machine clock, at
// PASSIVE_LEVEL, on the caller's thread.
#pragma once

#include <string>
#include <vector>

#include "platform/base/status.h"
#include "platform/base/types.h"
#include "platform/kernel/io.h"

namespace sim::hda {
class BusDriver;
}

// ---- records of PnP requests ----

// IRP_MN_QUERY_CAPABILITIES. The PnP manager fills the defaults; the bus and the drivers of the stack
// adjust them on the way.
struct DEVICE_CAPABILITIES {
  USHORT Size;
  USHORT Version;  // 1
  ULONG DeviceD1 : 1;
  ULONG DeviceD2 : 1;
  ULONG LockSupported : 1;
  ULONG EjectSupported : 1;
  ULONG Removable : 1;
  ULONG DockDevice : 1;
  ULONG UniqueID : 1;
  ULONG SilentInstall : 1;
  ULONG RawDeviceOK : 1;
  ULONG SurpriseRemovalOK : 1;  // no warning to the user when the device goes away
  ULONG WakeFromD0 : 1;
  ULONG WakeFromD1 : 1;
  ULONG WakeFromD2 : 1;
  ULONG WakeFromD3 : 1;
  ULONG HardwareDisabled : 1;
  ULONG NonDynamic : 1;
  ULONG WarmEjectSupported : 1;
  ULONG NoDisplayInUI : 1;
  ULONG Reserved : 14;
  ULONG Address;
  ULONG UINumber;
  DEVICE_POWER_STATE DeviceState[PowerSystemMaximum];  // per system state, the deepest device state
  SYSTEM_POWER_STATE SystemWake;
  DEVICE_POWER_STATE DeviceWake;
  ULONG D1Latency;
  ULONG D2Latency;
  ULONG D3Latency;
};
using PDEVICE_CAPABILITIES = DEVICE_CAPABILITIES*;

// The resources of IRP_MN_START_DEVICE. The HD Audio function has none: the bus interface gives it all it
// uses, so the list is always empty here.
using CM_RESOURCE_TYPE = UCHAR;
struct CM_RESOURCE_LIST {
  ULONG Count;
};
using PCM_RESOURCE_LIST = CM_RESOURCE_LIST*;

// What PcGetDeviceProperty (and IoGetDeviceProperty) answer about a physical device.
enum DEVICE_REGISTRY_PROPERTY {
  DevicePropertyDeviceDescription = 0,
  DevicePropertyHardwareID = 1,  // REG_MULTI_SZ of the physical device's hardware ids
  DevicePropertyCompatibleIDs = 2,
};

namespace sim {

struct DeviceNodeOptions {
  PhysicalDeviceSettings device;  // instance id, hardware ids and the bus's IRP_MN_QUERY_INTERFACE answer
  std::u16string driverName;      // the service: "\Driver\<name>", registry path ...\Services\<name>
  PDRIVER_INITIALIZE driverEntry = nullptr;
};

// One device of the PnP manager, with the driver that serves it.
class DeviceNode {
 public:
  enum class State { Absent, Added, Started, Stopped, SurpriseRemoved, Removed };

  explicit DeviceNode(DeviceNodeOptions options);
  // Removes the device when it is still there, then deletes the driver and the physical device.
  ~DeviceNode();
  DeviceNode(const DeviceNode&) = delete;
  DeviceNode& operator=(const DeviceNode&) = delete;

  // Absent (or Removed: the device plugged in again) -> Started. DriverEntry runs once, on the first boot.
  // A failed DriverEntry or AddDevice returns its status and leaves the state as it was; a failed start
  // returns its status after the removal that follows it (state Removed).
  NTSTATUS Boot();
  // Stopped -> Started, or Added -> Started.
  NTSTATUS Start();
  // Started -> Stopped. A refused query leaves the device started and returns the query's status.
  NTSTATUS Stop();
  // Started or Stopped -> SurpriseRemoved.
  NTSTATUS SurpriseRemove();
  // -> Removed: the driver has deleted its device; only the physical device is left.
  NTSTATUS Remove();
  // A device power transition of the started device. A refused query returns its status, and nothing is set.
  NTSTATUS SetPowerState(DEVICE_POWER_STATE state);

  State GetState() const { return state_; }
  PDRIVER_OBJECT Driver() const { return driver_; }
  PDEVICE_OBJECT PhysicalDevice() const { return pdo_; }
  // The top of the device's stack (the driver's device once added), null before.
  PDEVICE_OBJECT FunctionalDevice() const;
  // The capabilities as the last IRP_MN_QUERY_CAPABILITIES came back.
  const DEVICE_CAPABILITIES& Capabilities() const { return capabilities_; }
  DEVICE_POWER_STATE PowerState() const { return powerState_; }

 private:
  NTSTATUS SendPnp(UCHAR minor);
  NTSTATUS SendPower(UCHAR minor, DEVICE_POWER_STATE state);
  NTSTATUS SendStart();

  DeviceNodeOptions options_;
  State state_ = State::Absent;
  PDRIVER_OBJECT driver_ = nullptr;
  PDEVICE_OBJECT pdo_ = nullptr;
  DEVICE_CAPABILITIES capabilities_{};
  DEVICE_POWER_STATE powerState_ = PowerDeviceD0;
};

// The physical device of the HD Audio function of the codec at `codecAddress`: IRP_MN_QUERY_INTERFACE for
// GUID_HDAUDIO_BUS_INTERFACE is answered with `bus`'s record for that codec. `bus` must outlive the device.
PhysicalDeviceSettings HdAudioFunctionDevice(hda::BusDriver& bus, UCHAR codecAddress,
                                             std::u16string instanceId,
                                             std::vector<std::u16string> hardwareIds);

// The hardware ids the HD Audio bus gives a function, most specific first:
//   HDAUDIO\FUNC_01&VEN_vvvv&DEV_dddd&SUBSYS_ssssssss&REV_rrrr, ...&SUBSYS_ssssssss,
//   HDAUDIO\FUNC_01&VEN_vvvv&DEV_dddd
// `codecId` is the codec's vendor (31..16) and device (15..0) id.
std::vector<std::u16string> HdAudioHardwareIds(ULONG codecId, ULONG subsystemId, USHORT revision);

}  // namespace sim
