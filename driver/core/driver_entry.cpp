/*
 * Ties the driver into port-class and keeps per-device state in the driver's part of the device
 * extension. DriverEntry fills the dispatch table and the reference strings. AddDevice then
 * constructs the extension and registers the two interfaces under those strings. StartDevice
 * builds the adapter, installs its endpoints, enables the interfaces and leaves one adapter
 * reference in the extension. DispatchPnp gives back what the two earlier steps left there.
 * Create, cleanup, close and device-control requests are offered to the ASIO handlers first and
 * fall through to port-class.
 */
#include "driver/core/driver_entry.h"

#include <new>

#include "driver/core/asio_private.h"
#include "driver/core/endpoint_type_names.h"
#include "driver/core/feature_record.h"
#include "driver/core/hda_codec.h"
#include "driver/core/ini_file.h"
#include "driver/core/stream_engine_interface.h"
#include "driver/core/topology_miniport.h"
#include "driver/core/wave_miniport.h"
#include "driver/effects/fx_engine_processors.h"
#include "driver/effects/fx_matrix_decoders.h"
#include "driver/voice3d/fx_environment_makers.h"
#include "driver/voice3d/fx_pcm_voice.h"
#include "platform/kernel/debug.h"
#include "platform/kernel/object.h"
#include "platform/kernel/pool.h"
#include "platform/kernel/rtl_string.h"
#include "platform/kernel/version.h"

// DriverEntry points these at string literals, so their buffers are not allocated and must not be
// freed. Each file name is its reference string with a leading backslash.
UNICODE_STRING g_asioReferenceString;
UNICODE_STRING g_enumReferenceString;
UNICODE_STRING g_asioFileName;
UNICODE_STRING g_enumFileName;

namespace {

// Port-class is told this limit when the device is added. With a topology and a wave subdevice per
// endpoint, 20 leaves room for ten endpoints.
constexpr ULONG kMaxSubdevices = 20;
constexpr DWORD kMinimumPortClsVersion = 11;
// The limit counts the terminator: 50 two-byte characters take 100 bytes, which fits the 102-byte
// buffer. Raising one constant means checking the other.
constexpr ULONG kNameChars = 50;
constexpr ULONG kNameBufferBytes = 102;
const ULONG kTempTag = sim::PoolTagFromString("Temp");

PMINIPORTCREATOR g_topologyCreator = &CreateMiniportTopology;
PMINIPORTCREATOR g_waveCreator = &CreateMiniportWaveCyclic;

// Makes a throwaway wave port only to ask it for its version interface. A port-class without that
// interface is turned down just like one whose version is below 11.
NTSTATUS CheckPortClsVersion() {
  PPORT port = nullptr;
  NTSTATUS status = PcNewPort(&port, CLSID_PortWaveCyclic);
  if (!NT_SUCCESS(status)) return status;
  PVOID version = nullptr;
  status = port->QueryInterface(IID_IPortClsVersion, &version);
  if (NT_SUCCESS(status)) {
    if (static_cast<IPortClsVersion*>(version)->GetVersion() < kMinimumPortClsVersion)
      status = STATUS_UNSUCCESSFUL;
    static_cast<IPortClsVersion*>(version)->Release();
  } else {
    status = STATUS_UNSUCCESSFUL;
  }
  port->Release();
  return status;
}

// A successful registration allocates the link name's buffer, so `registered` also records that
// there is a buffer to free later.
void RegisterInterface(PDEVICE_OBJECT physicalDevice, const GUID& guid, PUNICODE_STRING reference,
                       PrivateInterface* entry, NTSTATUS* status) {
  *status = IoRegisterDeviceInterface(physicalDevice, &guid, reference, &entry->linkName);
  if (NT_SUCCESS(*status)) entry->registered = TRUE;
}

// May be called repeatedly: a surprise removal disables the interface, and the remove request that
// follows then finds `enabled` already clear.
void DisableInterface(PrivateInterface& entry) {
  if (!entry.enabled) return;
  IoSetDeviceInterfaceState(&entry.linkName, FALSE);
  entry.enabled = FALSE;
}

// Disabling comes first because it still needs the link name. Clearing `registered` keeps a second
// call from freeing the buffer again.
void DisableAndFreeInterface(PrivateInterface& entry) {
  DisableInterface(entry);
  if (!entry.registered) return;
  RtlFreeUnicodeString(&entry.linkName);
  entry.registered = FALSE;
}

// Names, wires up and installs one endpoint; sets *asio when its feature record offers ASIO.
NTSTATUS InstallEndpoint(RvDeviceExtension* extension, IAudioHal* audioHal, PDEVICE_OBJECT functionalDevice,
                         PIRP irp, ULONG index, IStreamEngine* engine, PWSTR name, bool* asio) {
  const ULONG type = engine->GetTypeIndex();
  if (type >= kEndpointTypeCount) return STATUS_SUCCESS;  // no pins: nothing to name or install
  const bool capture = engine->IsCapture() != 0;
  // Numbers run separately for each type and direction. The first render endpoint of a type ends
  // in "Out00", the second in "Out01", while its first capture endpoint ends in "In00". The
  // reference makes the increment land in the extension, where only AddDevice zeroes the counters,
  // so the numbering carries on over a restart.
  UCHAR& counter = capture ? extension->captureNameCounters[type] : extension->renderNameCounters[type];
  RtlStringCchPrintfW(name, kNameChars, capture ? u"%sIn%02d" : u"%sOut%02d", EndpointTypeNames[type],
                      static_cast<int>(counter));
  ++counter;

  // The name and both creators are handed over before Install. The first failure skips the
  // remaining steps and becomes the result.
  NTSTATUS status = engine->SetName(name);
  if (NT_SUCCESS(status)) status = engine->SetTopologyCreator(g_topologyCreator);
  if (NT_SUCCESS(status)) status = engine->SetWaveCreator(g_waveCreator, CLSID_PortWaveCyclic);
  if (NT_SUCCESS(status)) status = engine->Install(functionalDevice, irp, audioHal);
  if (!NT_SUCCESS(status)) return status;

  // The record starts zeroed because the call's result is not looked at: if nothing is filled in,
  // no ASIO is reported. The flag is only ever raised here, so one endpoint offering ASIO is
  // enough for the whole device.
  RvFeatureFlags record{};
  audioHal->GetStreamEngineInfo(index, &record);
  if (record.modeBits & RvFeatureFlagsAsio) *asio = true;
  return STATUS_SUCCESS;
}

NTSTATUS InstallEndpoints(RvDeviceExtension* extension, IAudioHal* audioHal, PDEVICE_OBJECT functionalDevice,
                          PIRP irp, bool* asio) {
  // One buffer serves all endpoints in turn, each name overwriting the last. Every path after the
  // allocation reaches the free below the loop.
  auto* name = static_cast<PWSTR>(ExAllocatePoolWithTag(PagedPool, kNameBufferBytes, kTempTag));
  if (!name) return STATUS_INSUFFICIENT_RESOURCES;
  NTSTATUS status = STATUS_SUCCESS;
  const ULONG count = audioHal->GetStreamEngineCount();
  for (ULONG i = 0; i < count && NT_SUCCESS(status); ++i) {
    IStreamEngine* engine = nullptr;
    status = audioHal->GetStreamEngine(i, &engine);
    if (!NT_SUCCESS(status) || !engine) break;
    status = InstallEndpoint(extension, audioHal, functionalDevice, irp, i, engine, name, asio);
  }
  ExFreePoolWithTag(name, kTempTag);
  return status;
}

// Does nothing until a start has stored an adapter. The adapter's IUnknown reference is held
// across the loop, which ends at the first endpoint that cannot be fetched or uninstalled.
void UninstallEndpoints(RvDeviceExtension* extension, PDEVICE_OBJECT functionalDevice) {
  if (!extension->adapter) return;
  PVOID unknown = nullptr;
  if (!NT_SUCCESS(extension->adapter->QueryInterface(IID_IUnknown, &unknown))) return;
  const ULONG count = extension->adapter->GetStreamEngineCount();
  for (ULONG i = 0; i < count; ++i) {
    IStreamEngine* engine = nullptr;
    if (!NT_SUCCESS(extension->adapter->GetStreamEngine(i, &engine)) || !engine) break;
    if (!NT_SUCCESS(engine->Uninstall(functionalDevice, nullptr, static_cast<PUNKNOWN>(unknown)))) {
      DbgPrint("Remove Miniport Failed StreamEngine ulIdx = %d\n", static_cast<int>(i));
      break;
    }
  }
  static_cast<PUNKNOWN>(unknown)->Release();
}

}  // namespace

// Plain pointer arithmetic with no check, so it is valid only for a functional device made by
// AddDevice. Use FindRvDeviceExtension for a device of unknown origin.
RvDeviceExtension* GetRvDeviceExtension(PDEVICE_OBJECT functionalDevice) {
  return reinterpret_cast<RvDeviceExtension*>(static_cast<UCHAR*>(functionalDevice->DeviceExtension) +
                                              PORT_CLASS_DEVICE_EXTENSION_SIZE);
}

RvDeviceExtension* FindRvDeviceExtension(PDEVICE_OBJECT device) {
  // A device is recognised by its driver's PnP entry, which DriverEntry points at DispatchPnp.
  // Replacing that entry would make this lookup fail for the driver's own devices.
  if (!device || !device->DriverObject || device->DriverObject->MajorFunction[IRP_MJ_PNP] != &DispatchPnp)
    return nullptr;
  return GetRvDeviceExtension(device);
}

// Takes effect for endpoints installed afterwards, since InstallEndpoint reads the creators each
// time.
void SetEndpointMiniportCreators(PMINIPORTCREATOR topology, PMINIPORTCREATOR wave) {
  g_topologyCreator = topology ? topology : &CreateMiniportTopology;
  g_waveCreator = wave ? wave : &CreateMiniportWaveCyclic;
}

NTSTATUS DriverEntry(PDRIVER_OBJECT driverObject, PUNICODE_STRING registryPath) {
  if (!RtlIsNtDdiVersionAvailable(NTDDI_WINXP)) return STATUS_UNSUCCESSFUL;
  const NTSTATUS status = PcInitializeAdapterDriver(driverObject, registryPath, &AddDevice);
  if (NT_SUCCESS(status)) {
    // PcInitializeAdapterDriver fills the dispatch table with port-class's own handlers, so these
    // entries must be written after it or they would be overwritten.
    driverObject->MajorFunction[IRP_MJ_CREATE] = &DispatchCreate;
    driverObject->MajorFunction[IRP_MJ_CLEANUP] = &DispatchCleanup;
    driverObject->MajorFunction[IRP_MJ_CLOSE] = &DispatchClose;
    driverObject->MajorFunction[IRP_MJ_DEVICE_CONTROL] = &DispatchDeviceControl;
    driverObject->MajorFunction[IRP_MJ_PNP] = &DispatchPnp;
    // The engine builds its voices, decoders, environment and enhancement processors through these makers.
    FxRegisterVoiceRenderer();
    FxRegisterMatrixDecoders();
    FxRegisterEnvironment();
    FxRegisterEnhancementProcessors();
  }
  RtlInitUnicodeString(&g_asioReferenceString, u"RVASIOPrivateInterface");
  RtlInitUnicodeString(&g_enumReferenceString, u"RVEnumPrivateInterface");
  RtlInitUnicodeString(&g_asioFileName, u"\\RVASIOPrivateInterface");
  RtlInitUnicodeString(&g_enumFileName, u"\\RVEnumPrivateInterface");
  return status;
}

NTSTATUS AddDevice(PDRIVER_OBJECT driverObject, PDEVICE_OBJECT physicalDevice) {
  // Taken before port-class attaches the new device, so the top of the stack is still the device
  // that will lie below it. The reference is kept until removal, or dropped at once when adding
  // fails.
  PDEVICE_OBJECT lowerDevice = IoGetAttachedDeviceReference(physicalDevice);
  NTSTATUS status =
      PcAddAdapterDevice(driverObject, physicalDevice, &StartDevice, kMaxSubdevices, kRvDeviceExtensionSize);
  if (!NT_SUCCESS(status)) {
    ObDereferenceObject(lowerDevice);
    return status;
  }
  // Now the top of the stack is the device just attached. Only its pointer is wanted, so the
  // reference is given straight back.
  PDEVICE_OBJECT functionalDevice = IoGetAttachedDeviceReference(physicalDevice);
  ObDereferenceObject(functionalDevice);
  RvDeviceExtension* extension = GetRvDeviceExtension(functionalDevice);
  // The extension is raw memory from port-class. Constructing it in place clears the pointers,
  // counters and flags and constructs the mutex, so it must come before the assignments below.
  new (extension) RvDeviceExtension{};
  extension->functionalDevice = functionalDevice;
  extension->lowerDevice = lowerDevice;
  extension->physicalDevice = physicalDevice;

  // Neither interface is needed to play audio: a failed registration leaves that interface unavailable
  // rather than failing AddDevice with the functional device already attached.
  RegisterInterface(physicalDevice, GUID_DEVINTERFACE_ENUM_PRIVATE, &g_enumReferenceString,
                    &extension->enumerator, &status);
  RegisterInterface(physicalDevice, GUID_DEVINTERFACE_ASIO_PRIVATE, &g_asioReferenceString, &extension->asio,
                    &status);
  if (!NT_SUCCESS(status)) DbgPrint("ASIO interface not registered: %08x\n", static_cast<unsigned>(status));
  return STATUS_SUCCESS;
}

// Checks that need no adapter come first and may return directly. Once the adapter exists, each
// step runs only if the one before succeeded, and all paths meet at the releases at the end.
NTSTATUS StartDevice(PDEVICE_OBJECT functionalDevice, PIRP irp, PRESOURCELIST resources) {
  NTSTATUS status = CheckPortClsVersion();
  if (!NT_SUCCESS(status)) return status;
  status = ApplyIniFile(functionalDevice);
  if (!NT_SUCCESS(status)) return status;

  RvDeviceExtension* extension = GetRvDeviceExtension(functionalDevice);
  IAudioHal* adapter = nullptr;
  status = CreateHdaAudioHal(&adapter);
  if (!NT_SUCCESS(status)) return STATUS_INSUFFICIENT_RESOURCES;
  PVOID queried = nullptr;
  // If the query fails, `audioHal` stays null; the steps below are then skipped and the final
  // release tests for it.
  status = adapter->QueryInterface(IID_IAudioHal, &queried);
  auto* audioHal = static_cast<IAudioHal*>(queried);
  if (NT_SUCCESS(status)) {
    status = audioHal->Init(resources, functionalDevice, extension->lowerDevice, extension->physicalDevice);
  }
  if (NT_SUCCESS(status)) status = PcRegisterAdapterPowerManagement(audioHal, functionalDevice);
  bool asio = false;
  if (NT_SUCCESS(status)) status = InstallEndpoints(extension, audioHal, functionalDevice, irp, &asio);
  if (NT_SUCCESS(status)) {
    // ASIO is optional: a failure to enable it does not fail the start. `enabled` is set only on
    // success, so teardown switches off only what was switched on.
    if (asio && extension->asio.registered && !extension->asio.enabled &&
        NT_SUCCESS(IoSetDeviceInterfaceState(&extension->asio.linkName, TRUE))) {
      extension->asio.enabled = TRUE;
    }
    if (extension->enumerator.enabled) {
      status = STATUS_SUCCESS;
    } else {
      status = extension->enumerator.registered
                   ? IoSetDeviceInterfaceState(&extension->enumerator.linkName, TRUE)
                   : STATUS_INVALID_DEVICE_REQUEST;
      if (NT_SUCCESS(status)) extension->enumerator.enabled = TRUE;
    }
  }
  if (NT_SUCCESS(status)) {
    // A second start replaces the adapter of the first.
    if (extension->adapter) extension->adapter->Release();
    // The extension takes a reference of its own, because both local ones are dropped below
    // whether or not the start succeeded.
    extension->adapter = audioHal;
    audioHal->AddRef();
  }
  if (audioHal) audioHal->Release();
  adapter->Release();
  return status;
}

NTSTATUS DispatchPnp(PDEVICE_OBJECT deviceObject, PIRP irp) {
  RvDeviceExtension* extension = GetRvDeviceExtension(deviceObject);
  switch (IoGetCurrentIrpStackLocation(irp)->MinorFunction) {
    case IRP_MN_REMOVE_DEVICE: {
      // Must precede the call to port-class, because the link names live in the extension, which
      // goes away with the device.
      DisableAndFreeInterface(extension->asio);
      DisableAndFreeInterface(extension->enumerator);
      // Port-class deletes the device: keep what is released after it.
      PDEVICE_OBJECT lowerDevice = extension->lowerDevice;
      IAudioHal* adapter = extension->adapter;
      // An ASIO file still open must not reach the adapter once it is released.
      extension->adapter = nullptr;
      const NTSTATUS status = PcDispatchIrp(deviceObject, irp);
      // After success the extension may no longer be touched, so only the saved locals are used.
      // After a failure the device stays, so the adapter is put back and neither reference is
      // dropped.
      if (NT_SUCCESS(status)) {
        if (lowerDevice) ObDereferenceObject(lowerDevice);
        if (adapter) adapter->Release();
      } else {
        extension->adapter = adapter;
      }
      return status;
    }
    case IRP_MN_SURPRISE_REMOVAL: {
      // The endpoints are uninstalled while the adapter is still in place and before port-class
      // handles the request. The link names and the adapter reference stay for the remove request
      // that follows.
      UninstallEndpoints(extension, deviceObject);
      const NTSTATUS status = PcDispatchIrp(deviceObject, irp);
      DisableInterface(extension->asio);
      DisableInterface(extension->enumerator);
      return status;
    }
    default:
      return PcDispatchIrp(deviceObject, irp);
  }
}

namespace {

// `status` counts only when the ASIO side reports the request as its own; port-class must then not
// see the same request.
NTSTATUS DispatchAsioOrPortClass(PDEVICE_OBJECT deviceObject, PIRP irp) {
  NTSTATUS status = STATUS_SUCCESS;
  return DispatchAsioRequest(deviceObject, irp, &status) ? status : PcDispatchIrp(deviceObject, irp);
}

}  // namespace

NTSTATUS DispatchCreate(PDEVICE_OBJECT deviceObject, PIRP irp) { return DispatchAsioOrPortClass(deviceObject, irp); }

NTSTATUS DispatchCleanup(PDEVICE_OBJECT deviceObject, PIRP irp) { return DispatchAsioOrPortClass(deviceObject, irp); }

NTSTATUS DispatchClose(PDEVICE_OBJECT deviceObject, PIRP irp) { return DispatchAsioOrPortClass(deviceObject, irp); }

NTSTATUS DispatchDeviceControl(PDEVICE_OBJECT deviceObject, PIRP irp) {
  return DispatchAsioOrPortClass(deviceObject, irp);
}
