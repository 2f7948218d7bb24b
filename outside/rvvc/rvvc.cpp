// The hardware-access driver: maps the card controller's EEPROM command block into the calling process,
// reads the PCI configuration ports for it (and writes configuration data for that controller only), and
// on 32-bit Windows lets it use the port instructions itself. Only administrators and the system can open its device, and a control needs a
// handle opened for reading and writing. Built twice from this file: "RVVC64.sys" (RVVC_64BIT) and
// "RVVC.sys".
//
// Test knobs, read when the driver starts, from HKLM\SOFTWARE\RvvcStandIn (DWORD values):
// FailMapAt / ZeroMapAt (the n-th map request since the start fails / answers address 0), FailPorts (every
// port request fails), FailEnableDirectIo.
#include <cstring>

#include "contracts/rvvc_interface.h"
#include "platform/hw/codec_ids.h"
#include "platform/kernel/dispatcher.h"
#include "platform/kernel/hal.h"
#include "platform/kernel/io.h"
#include "platform/kernel/pool.h"
#include "platform/kernel/registry.h"
#include "platform/win32/services.h"

#ifndef RVVC_64BIT
#define RVVC_64BIT 0
#endif

namespace {

constexpr ULONG kTag = sim::PoolTagFromString("Rvvc");
constexpr ULONG kMaxMappings = 64;
constexpr USHORT kConfigAddressPort = 0xCF8;
constexpr USHORT kConfigDataPort = 0xCFC;
constexpr ULONG kEepromBlockOffset = 0x3090;  // in the controller's first memory range
constexpr ULONG kEepromBlockBytes = 13;
constexpr char16_t kAdministratorsAndSystemOnly[] = u"D:P(A;;GA;;;SY)(A;;GA;;;BA)";

struct Mapping {
  bool used;
  PFILE_OBJECT file;  // the open that asked for it
  PEPROCESS process;
  PVOID kernelAddress;
  PMDL mdl;
  PVOID userAddress;
  RvvcPhysMapRecord record;  // as returned
};

struct Faults {
  ULONG failMapAt = 0;
  ULONG zeroMapAt = 0;
  ULONG failPorts = 0;
  ULONG failEnableDirectIo = 0;
};

struct Driver {
  KMUTEX lock;
  Mapping mappings[kMaxMappings];
  Faults faults;
  ULONG mapRequests = 0;
  ULONGLONG nextId = 1;
  PUCHAR accessMap = nullptr;  // the I/O permission map handed to the kernel (32-bit build)
  ULONGLONG blockStart = 0;    // the EEPROM command block of the card's controller; 0: none found
  ULONG controllerConfig = 0;  // that controller's configuration address (enable bit, bus, device, function)
};

Driver* g_driver = nullptr;

NTSTATUS Complete(PIRP irp, NTSTATUS status, ULONG_PTR information) {
  irp->IoStatus.Status = status;
  irp->IoStatus.Information = NT_SUCCESS(status) ? information : 0;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return status;
}

ULONG ReadKnob(HANDLE key, const char16_t* name) {
  UNICODE_STRING valueName;
  RtlInitUnicodeString(&valueName, name);
  UCHAR buffer[sizeof(KEY_VALUE_PARTIAL_INFORMATION) + sizeof(ULONG)];
  ULONG length = 0;
  auto* info = reinterpret_cast<PKEY_VALUE_PARTIAL_INFORMATION>(buffer);
  if (!NT_SUCCESS(ZwQueryValueKey(key, &valueName, KeyValuePartialInformation, info, sizeof buffer, &length)) ||
      info->Type != REG_DWORD || info->DataLength != sizeof(ULONG))
    return 0;
  ULONG value;
  std::memcpy(&value, info->Data, sizeof value);
  return value;
}

void ReadFaults(Faults* faults) {
  UNICODE_STRING path;
  RtlInitUnicodeString(&path, u"\\Registry\\Machine\\SOFTWARE\\RvvcStandIn");
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &path, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
  HANDLE key = nullptr;
  if (!NT_SUCCESS(ZwOpenKey(&key, KEY_READ, &attributes))) return;
  faults->failMapAt = ReadKnob(key, u"FailMapAt");
  faults->zeroMapAt = ReadKnob(key, u"ZeroMapAt");
  faults->failPorts = ReadKnob(key, u"FailPorts");
  faults->failEnableDirectIo = ReadKnob(key, u"FailEnableDirectIo");
  ZwClose(key);
}

constexpr ULONG kConfigEnable = 0x80000000u;
constexpr ULONG kConfigRegisterByte = 0xFFu;  // of a configuration address: the register

ULONG ConfigAddress(ULONG bus, ULONG device, ULONG function) { return kConfigEnable | bus << 16 | device << 11 | function << 8; }

ULONG ReadConfigDword(ULONG bus, ULONG device, ULONG function, ULONG reg) {
  WRITE_PORT_ULONG(reinterpret_cast<PULONG>(ULONG_PTR{kConfigAddressPort}), ConfigAddress(bus, device, function) | reg);
  return READ_PORT_ULONG(reinterpret_cast<PULONG>(ULONG_PTR{kConfigDataPort}));
}

// The first HD Audio function with the card controller's ids, scanned as the firmware program scans, and
// its 32-bit memory BAR0 (its configuration address in *config); 0 when there is none.
ULONGLONG FindEepromBlock(ULONG* config) {
  constexpr ULONG kIds = ULONG{product_ids::kControllerDeviceId} << 16 | product_ids::kControllerVendorId;
  for (ULONG bus = 0; bus <= 5; ++bus)
    for (ULONG device = 0; device < 32; ++device)
      for (ULONG function = 0; function < 8; ++function) {
        if (ReadConfigDword(bus, device, function, 0) != kIds) continue;
        if (ReadConfigDword(bus, device, function, 8) >> 16 != 0x0403) continue;
        const ULONG bar = ReadConfigDword(bus, device, function, 0x10);
        if ((bar & 1) || ((bar & 6) == 4 && ReadConfigDword(bus, device, function, 0x14) != 0)) return 0;
        if (!(bar & ~0xFu)) return 0;
        *config = ConfigAddress(bus, device, function);
        return (bar & ~0xFu) + ULONGLONG{kEepromBlockOffset};
      }
  return 0;
}

// Undoes a mapping, in the process it was made for.
void RemoveMapping(Mapping* mapping) {
  if (mapping->userAddress) {
    KAPC_STATE state;
    const bool attach = PsGetCurrentProcess() != mapping->process;
    if (attach) KeStackAttachProcess(mapping->process, &state);
    MmUnmapLockedPages(mapping->userAddress, mapping->mdl);
    if (attach) KeUnstackDetachProcess(&state);
  }
  IoFreeMdl(mapping->mdl);
  MmUnmapIoSpace(mapping->kernelAddress, static_cast<SIZE_T>(mapping->record.length));
  *mapping = Mapping{};
}

NTSTATUS MapPhysical(PIRP irp, PIO_STACK_LOCATION stack, RvvcPhysMapRecord* record) {
  Driver& d = *g_driver;
  const ULONG request = ++d.mapRequests;
  if (request == d.faults.failMapAt) return STATUS_INSUFFICIENT_RESOURCES;
  if (record->length == 0 || record->length > 0x100000 || record->driverValue1 || record->mappedAddress ||
      record->driverValue2)
    return STATUS_INVALID_PARAMETER;
  // Nothing but the EEPROM command block: any other register of any device is not the program's.
  const ULONGLONG offset = record->physicalAddress - d.blockStart;
  if (!d.blockStart || record->physicalAddress < d.blockStart || offset >= kEepromBlockBytes ||
      record->length > kEepromBlockBytes - offset)
    return STATUS_ACCESS_DENIED;
  Mapping* slot = nullptr;
  for (Mapping& mapping : d.mappings)
    if (!mapping.used) {
      slot = &mapping;
      break;
    }
  if (!slot) return STATUS_INSUFFICIENT_RESOURCES;
  if (request == d.faults.zeroMapAt) {
    record->mappedAddress = 0;
    return STATUS_SUCCESS;
  }

  PHYSICAL_ADDRESS physical;
  physical.QuadPart = static_cast<LONGLONG>(record->physicalAddress);
  const auto length = static_cast<SIZE_T>(record->length);
  PVOID kernel = MmMapIoSpace(physical, length, MmNonCached);
  if (!kernel) return STATUS_INSUFFICIENT_RESOURCES;
  PMDL mdl = IoAllocateMdl(kernel, static_cast<ULONG>(length), FALSE, FALSE, nullptr);
  if (!mdl) {
    MmUnmapIoSpace(kernel, length);
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  MmBuildMdlForNonPagedPool(mdl);
  PVOID user = MmMapLockedPagesSpecifyCache(mdl, UserMode, MmNonCached, nullptr, FALSE, NormalPagePriority);
  if (!user) {
    IoFreeMdl(mdl);
    MmUnmapIoSpace(kernel, length);
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  record->driverValue1 = d.nextId++;
  record->mappedAddress = reinterpret_cast<ULONG_PTR>(user);
  record->driverValue2 = record->driverValue1 ^ 0x5256564300000000ull;
  *slot = Mapping{true, stack->FileObject, PsGetCurrentProcess(), kernel, mdl, user, *record};
  return STATUS_SUCCESS;
}

NTSTATUS UnmapPhysical(PIO_STACK_LOCATION stack, const RvvcPhysMapRecord* record) {
  for (Mapping& mapping : g_driver->mappings) {
    if (!mapping.used || mapping.process != PsGetCurrentProcess() || mapping.file != stack->FileObject) continue;
    if (std::memcmp(&mapping.record, record, sizeof *record) != 0) continue;
    RemoveMapping(&mapping);
    return STATUS_SUCCESS;
  }
  return STATUS_INVALID_PARAMETER;
}

NTSTATUS EnableDirectIo(bool enable) {
  if (RVVC_64BIT) return STATUS_NOT_SUPPORTED;
  Driver& d = *g_driver;
  if (enable && d.faults.failEnableDirectIo) return STATUS_ACCESS_DENIED;
  if (enable) {
    // Only the configuration ports are opened to the process: 0xCF8 to 0xCFF, which the dword accesses at
    // 0xCF8 and 0xCFC span. A direct write reaches any function's configuration space, as the instruction does.
    std::memset(d.accessMap, 0xFF, IOPM_SIZE);
    for (USHORT port : {USHORT(0xCF8), USHORT(0xCFC)})
      for (ULONG p = port; p < port + 4u; ++p) d.accessMap[p / 8] &= static_cast<UCHAR>(~(1u << (p % 8)));
    if (!Ke386SetIoAccessMap(1, d.accessMap)) return STATUS_UNSUCCESSFUL;
  }
  return Ke386IoSetAccessProcess(PsGetCurrentProcess(), enable ? 1 : 0) ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

NTSTATUS OnDeviceControl(PDEVICE_OBJECT, PIRP irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  const ULONG in = stack->Parameters.DeviceIoControl.InputBufferLength;
  const ULONG out = stack->Parameters.DeviceIoControl.OutputBufferLength;
  void* buffer = irp->AssociatedIrp.SystemBuffer;
  Driver& d = *g_driver;
  KeWaitForSingleObject(&d.lock, Executive, KernelMode, FALSE, nullptr);
  NTSTATUS status = STATUS_INVALID_DEVICE_REQUEST;
  ULONG_PTR information = 0;
  // The controls are declared for any access; the open must still have asked for both.
  const PFILE_OBJECT file = stack->FileObject;
  const ULONG code = file && file->ReadAccess && file->WriteAccess ? stack->Parameters.DeviceIoControl.IoControlCode : 0;
  if (!code) status = STATUS_ACCESS_DENIED;
  switch (code) {
    case IOCTL_RVVC_MAP_PHYSICAL: {
      if (in != sizeof(RvvcPhysMapRecord) || out != sizeof(RvvcPhysMapRecord)) {
        status = STATUS_INVALID_PARAMETER;
        break;
      }
      RvvcPhysMapRecord record;
      std::memcpy(&record, buffer, sizeof record);
      status = MapPhysical(irp, stack, &record);
      if (NT_SUCCESS(status)) {
        std::memcpy(buffer, &record, sizeof record);
        information = sizeof record;
      }
      break;
    }
    case IOCTL_RVVC_UNMAP_PHYSICAL: {
      if (in != sizeof(RvvcPhysMapRecord) || out != 0) {
        status = STATUS_INVALID_PARAMETER;
        break;
      }
      RvvcPhysMapRecord record;
      std::memcpy(&record, buffer, sizeof record);
      status = UnmapPhysical(stack, &record);
      break;
    }
    case IOCTL_RVVC_ENABLE_DIRECT_IO:
    case IOCTL_RVVC_DISABLE_DIRECT_IO:
      if (in != 0 || out != 0) {
        status = STATUS_INVALID_PARAMETER;
        break;
      }
      status = EnableDirectIo(stack->Parameters.DeviceIoControl.IoControlCode == IOCTL_RVVC_ENABLE_DIRECT_IO);
      break;
    case IOCTL_RVVC_READ_PORT:
    case IOCTL_RVVC_WRITE_PORT: {
      const bool read = stack->Parameters.DeviceIoControl.IoControlCode == IOCTL_RVVC_READ_PORT;
      if (in != sizeof(RvvcPortRecord) || out != (read ? sizeof(ULONG) : 0)) {
        status = STATUS_INVALID_PARAMETER;
        break;
      }
      RvvcPortRecord record;
      std::memcpy(&record, buffer, sizeof record);
      if (record.size != 4) {
        status = STATUS_INVALID_PARAMETER;
        break;
      }
      if (record.port != kConfigAddressPort && record.port != kConfigDataPort) {
        status = STATUS_ACCESS_DENIED;
        break;
      }
      if (d.faults.failPorts) {
        status = STATUS_IO_DEVICE_ERROR;
        break;
      }
      auto* port = reinterpret_cast<PULONG>(static_cast<ULONG_PTR>(record.port));
      // Configuration space is written only for the card's controller: another function's BARs would move
      // what the block mapping trusts. Reads of any slot still answer, for the program's bus scan.
      if (!read && record.port == kConfigDataPort) {
        const ULONG address = READ_PORT_ULONG(reinterpret_cast<PULONG>(ULONG_PTR{kConfigAddressPort}));
        if (!d.controllerConfig || (address & ~kConfigRegisterByte) != d.controllerConfig) {
          status = STATUS_ACCESS_DENIED;
          break;
        }
      }
      if (read) {
        const ULONG value = READ_PORT_ULONG(port);
        std::memcpy(buffer, &value, sizeof value);
        information = sizeof value;
      } else {
        WRITE_PORT_ULONG(port, record.value);
      }
      status = STATUS_SUCCESS;
      break;
    }
    default:
      break;
  }
  KeReleaseMutex(&d.lock, FALSE);
  return Complete(irp, status, information);
}

NTSTATUS OnCreateClose(PDEVICE_OBJECT, PIRP irp) { return Complete(irp, STATUS_SUCCESS, 0); }

// What the open left mapped goes with its last handle.
NTSTATUS OnCleanup(PDEVICE_OBJECT, PIRP irp) {
  PFILE_OBJECT file = IoGetCurrentIrpStackLocation(irp)->FileObject;
  Driver& d = *g_driver;
  KeWaitForSingleObject(&d.lock, Executive, KernelMode, FALSE, nullptr);
  for (Mapping& mapping : d.mappings)
    if (mapping.used && mapping.file == file) RemoveMapping(&mapping);
  KeReleaseMutex(&d.lock, FALSE);
  return Complete(irp, STATUS_SUCCESS, 0);
}

void OnUnload(PDRIVER_OBJECT driver) {
  UNICODE_STRING link;
  RtlInitUnicodeString(&link, kRvvcLinkName);
  IoDeleteSymbolicLink(&link);
  if (driver->DeviceObject) IoDeleteDevice(driver->DeviceObject);
  if (g_driver) {
    for (Mapping& mapping : g_driver->mappings)
      if (mapping.used) RemoveMapping(&mapping);
    if (g_driver->accessMap) ExFreePoolWithTag(g_driver->accessMap, kTag);
    ExFreePoolWithTag(g_driver, kTag);
    g_driver = nullptr;
  }
}

}  // namespace

extern "C" NTSTATUS DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING) {
  auto* state = static_cast<Driver*>(ExAllocatePoolWithTag(NonPagedPool, sizeof(Driver), kTag));
  if (!state) return STATUS_INSUFFICIENT_RESOURCES;
  new (state) Driver();
  KeInitializeMutex(&state->lock, 0);
  if (!RVVC_64BIT) {
    state->accessMap = static_cast<PUCHAR>(ExAllocatePoolWithTag(NonPagedPool, IOPM_SIZE, kTag));
    if (!state->accessMap) {
      ExFreePoolWithTag(state, kTag);
      return STATUS_INSUFFICIENT_RESOURCES;
    }
  }
  ReadFaults(&state->faults);
  state->blockStart = FindEepromBlock(&state->controllerConfig);
  g_driver = state;

  UNICODE_STRING deviceName, link;
  RtlInitUnicodeString(&deviceName, kRvvcDeviceName);
  RtlInitUnicodeString(&link, kRvvcLinkName);
  PDEVICE_OBJECT device = nullptr;
  UNICODE_STRING sddl;
  RtlInitUnicodeString(&sddl, kAdministratorsAndSystemOnly);
  NTSTATUS status = IoCreateDeviceSecure(driver, 0, &deviceName, FILE_DEVICE_UNKNOWN, FILE_DEVICE_SECURE_OPEN, FALSE,
                                         &sddl, nullptr, &device);
  if (NT_SUCCESS(status)) {
    status = IoCreateSymbolicLink(&link, &deviceName);
    if (!NT_SUCCESS(status)) IoDeleteDevice(device);
  }
  if (!NT_SUCCESS(status)) {
    OnUnload(driver);
    return status;
  }
  driver->MajorFunction[IRP_MJ_CREATE] = OnCreateClose;
  driver->MajorFunction[IRP_MJ_CLOSE] = OnCreateClose;
  driver->MajorFunction[IRP_MJ_CLEANUP] = OnCleanup;
  driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = OnDeviceControl;
  driver->DriverUnload = OnUnload;
  device->Flags |= DO_BUFFERED_IO;
  device->Flags &= ~DO_DEVICE_INITIALIZING;
  return STATUS_SUCCESS;
}

RV_DRIVER_IMAGE(DriverEntry);
