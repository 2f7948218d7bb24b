// A kernel driver for the service tests: one device "\Device\RvTestDriver" with the link of the same name.
#include "platform/kernel/io.h"
#include "platform/win32/services.h"

namespace {

// A minimal driver whose device can be opened and closed and does nothing else. Entry creates the
// device and its link and installs the callbacks; Complete finishes each request with success, and
// Unload removes what Entry made.
NTSTATUS Complete(PDEVICE_OBJECT, PIRP irp) {
  irp->IoStatus.Status = STATUS_SUCCESS;
  irp->IoStatus.Information = 0;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return STATUS_SUCCESS;
}

void Unload(PDRIVER_OBJECT driver) {
  UNICODE_STRING link;
  RtlInitUnicodeString(&link, u"\\DosDevices\\RvTestDriver");
  IoDeleteSymbolicLink(&link);
  IoDeleteDevice(driver->DeviceObject);
}

NTSTATUS Entry(PDRIVER_OBJECT driver, PUNICODE_STRING) {
  UNICODE_STRING name, link;
  RtlInitUnicodeString(&name, u"\\Device\\RvTestDriver");
  RtlInitUnicodeString(&link, u"\\DosDevices\\RvTestDriver");
  PDEVICE_OBJECT device = nullptr;
  NTSTATUS status = IoCreateDevice(driver, 0, &name, FILE_DEVICE_UNKNOWN, 0, FALSE, &device);
  if (!NT_SUCCESS(status)) return status;
  status = IoCreateSymbolicLink(&link, &name);
  if (!NT_SUCCESS(status)) {
    // A failed Entry has to clean up itself, since DriverUnload is not set yet at this point.
    IoDeleteDevice(device);
    return status;
  }
  driver->MajorFunction[IRP_MJ_CREATE] = Complete;
  driver->MajorFunction[IRP_MJ_CLOSE] = Complete;
  driver->MajorFunction[IRP_MJ_CLEANUP] = Complete;
  driver->DriverUnload = Unload;
  // Opens are refused while this flag is set, so it is cleared last, once the callbacks are in
  // place.
  device->Flags &= ~DO_DEVICE_INITIALIZING;
  return STATUS_SUCCESS;
}

}  // namespace

RV_DRIVER_IMAGE(Entry);
