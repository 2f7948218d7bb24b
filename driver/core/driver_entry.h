// The driver's entry toward the operating system: port-class gets the driver, AddDevice makes the
// functional device with the two private device interfaces, StartDevice brings the adapter up and installs
// a topology and a wave subdevice for every endpoint, DispatchPnp takes the driver down on removal.
#pragma once

#include "contracts/asio_ioctl.h"
#include "driver/core/audio_hal.h"
#include "driver/core/endpoint_type.h"
#include "driver/core/kernel_mutex.h"
#include "driver/core/miniport_identity.h"
#include "platform/base/guid.h"
#include "platform/kernel/io.h"
#include "platform/portcls/portcls.h"

// {82891954-C54B-4BD1-A49C-6B18EBAD8E31}
inline constexpr GUID GUID_DEVINTERFACE_ENUM_PRIVATE = {
    0x82891954, 0xC54B, 0x4BD1, {0xA4, 0x9C, 0x6B, 0x18, 0xEB, 0xAD, 0x8E, 0x31}};

// Name counters per type index; room for more types than are named.
inline constexpr ULONG kEndpointNameCounters = 21;

struct PrivateInterface {
  BOOLEAN registered;
  UNICODE_STRING linkName;
  BOOLEAN enabled;
};

// The driver's part of the functional device's extension, after port-class's part.
struct RvDeviceExtension {
  IAudioHal* adapter;  // one reference, from a successful start until removal
  PDEVICE_OBJECT functionalDevice;
  PDEVICE_OBJECT lowerDevice;  // referenced
  PDEVICE_OBJECT physicalDevice;
  UCHAR renderNameCounters[kEndpointNameCounters];
  UCHAR captureNameCounters[kEndpointNameCounters];
  PrivateInterface asio;
  PrivateInterface enumerator;
  // Serialises the teardowns of the endpoints' wave filters.
  CKernelMutex deviceMutex;
};

inline constexpr ULONG kRvDeviceExtensionSize = 696;
static_assert(PORT_CLASS_DEVICE_EXTENSION_SIZE + sizeof(RvDeviceExtension) <= kRvDeviceExtensionSize);

RvDeviceExtension* GetRvDeviceExtension(PDEVICE_OBJECT functionalDevice);
// The extension of a functional device this driver serves; null for any other device.
RvDeviceExtension* FindRvDeviceExtension(PDEVICE_OBJECT device);

// Reference strings of the two interfaces, and the file names under which opens of them reach the driver;
// set by DriverEntry.
extern UNICODE_STRING g_asioReferenceString;
extern UNICODE_STRING g_enumReferenceString;
extern UNICODE_STRING g_asioFileName;
extern UNICODE_STRING g_enumFileName;

NTSTATUS DriverEntry(PDRIVER_OBJECT driverObject, PUNICODE_STRING registryPath);
NTSTATUS AddDevice(PDRIVER_OBJECT driverObject, PDEVICE_OBJECT physicalDevice);
NTSTATUS StartDevice(PDEVICE_OBJECT functionalDevice, PIRP irp, PRESOURCELIST resources);
NTSTATUS DispatchPnp(PDEVICE_OBJECT deviceObject, PIRP irp);
// Requests to the ASIO interface are served by the ASIO interface's handlers; every other goes to
// port-class.
NTSTATUS DispatchCreate(PDEVICE_OBJECT deviceObject, PIRP irp);
NTSTATUS DispatchCleanup(PDEVICE_OBJECT deviceObject, PIRP irp);
NTSTATUS DispatchClose(PDEVICE_OBJECT deviceObject, PIRP irp);
NTSTATUS DispatchDeviceControl(PDEVICE_OBJECT deviceObject, PIRP irp);

// The creators StartDevice gives every endpoint for its topology and wave miniports (tests record or
// replace them); null means the driver's own miniport.
void SetEndpointMiniportCreators(PMINIPORTCREATOR topology, PMINIPORTCREATOR wave);
