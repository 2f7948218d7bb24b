// The dispatch hooks' part for files opened on the ASIO interface: opens and closes become sessions, I/O
// controls are checked against their lengths and served by the adapter's IAsioPrivate.
#include <cstring>

#include "driver/core/asio_private.h"
#include "driver/core/driver_entry.h"
#include "platform/kernel/pool.h"

namespace {

// Claims the IRPs whose file object carries the ASIO name and completes them here, leaving the
// rest to the caller. DispatchAsioRequest borrows a referenced IAsioPrivate from the adapter for
// one request, passes the file object to it as the session's key, and drops the reference before
// completing the IRP. DeviceControl checks lengths and turns the system buffer into typed
// arguments, while the settings and rings stay behind the interface. The one state kept here is
// the byte count, which travels by pointer from the handlers to the completion.
constexpr ULONG kScratchTag = sim::PoolTagFromString("adap");

// The match is on the file object's name, ignoring case, so it gives the same answer for create,
// control, cleanup and close of one handle. A request without a file object is not claimed.
bool IsAsioFile(PIRP irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  return stack && stack->FileObject &&
         RtlEqualUnicodeString(&stack->FileObject->FileName, &g_asioFileName, TRUE);
}

// The status is returned from the parameter because the IRP may already be freed once
// IoCompleteRequest has been called; callers must not touch the IRP or its stack location
// afterwards.
NTSTATUS Complete(PIRP irp, NTSTATUS status, ULONG_PTR information) {
  irp->IoStatus.Status = status;
  irp->IoStatus.Information = information;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return status;
}

// A non-null result carries the reference QueryInterface took, which the caller must release. Null
// means there is no adapter yet or it does not offer the interface.
IAsioPrivate* QueryAsio(RvDeviceExtension* extension) {
  PVOID asio = nullptr;
  if (!extension || !extension->adapter ||
      !NT_SUCCESS(extension->adapter->QueryInterface(IID_IAsioPrivate, &asio))) {
    return nullptr;
  }
  return static_cast<IAsioPrivate*>(asio);
}

// A handle in the input: 8 bytes, or 4 from a 32-bit process, widened.
bool ReadHandle(PIRP irp, const BYTE* input, ULONG length, HANDLE* handle) {
  if (IoIs32bitProcess(irp)) {
    // The length must match the caller's handle size exactly, so empty input fails here before the
    // possibly null buffer is read. On failure the output handle is left untouched.
    if (length != sizeof(ULONG)) return false;
    ULONG small = 0;
    std::memcpy(&small, input, sizeof small);
    *handle = reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(small));
    return true;
  }
  if (length != sizeof(HANDLE)) return false;
  std::memcpy(handle, input, sizeof *handle);
  return true;
}

// Reads the first four bytes without checking, so each caller makes sure beforehand that the input
// holds at least that many.
ULONG ReadValue(const BYTE* input) {
  ULONG value = 0;
  std::memcpy(&value, input, sizeof value);
  return value;
}

NTSTATUS CreateBuffers(IAsioPrivate* asio, PIRP irp, PFILE_OBJECT file, PBYTE buffer, ULONG in, ULONG out,
                       ULONG_PTR* information) {
  // The count is checked against the input it claims to fill before any entry is read.
  if (in < sizeof(AsioCreateBuffersRequest)) return STATUS_INVALID_PARAMETER;
  AsioCreateBuffersRequest header{};
  std::memcpy(&header, buffer, sizeof header);
  // Dividing the room left, rather than multiplying the count, keeps a huge count from wrapping
  // past the check. With 24 input bytes, (24 - 8) / 8 allows 2 entries; a count of 3 is refused.
  // The subtraction cannot wrap because shorter input was turned away above.
  if (header.count > kAsioMaxBufferRequests ||
      header.count > (in - sizeof header) / sizeof(AsioCreateBuffersEntry)) {
    return STATUS_INVALID_PARAMETER;
  }
  // Sized by the count, not by the input length, so surplus input bytes are accepted but not
  // copied.
  const ULONG requestBytes = sizeof header + header.count * sizeof(AsioCreateBuffersEntry);
  // The request is read after the reply is written into the same system buffer: keep a copy.
  auto* request = static_cast<PBYTE>(ExAllocatePoolWithTag(PagedPool, requestBytes, kScratchTag));
  if (!request) return STATUS_INSUFFICIENT_RESOURCES;
  std::memcpy(request, buffer, requestBytes);
  const auto* typed = reinterpret_cast<const AsioCreateBuffersRequest*>(request);
  NTSTATUS status;
  if (!IoIs32bitProcess(irp)) {
    ULONGLONG* reply = out ? reinterpret_cast<ULONGLONG*>(buffer) : nullptr;
    status = asio->CreateBuffers(file, typed, reply, out);
    if (NT_SUCCESS(status)) *information = out;
  } else {
    // The interface writes 8-byte reply entries, but a 32-bit caller has room for 4-byte ones, so
    // the scratch is twice the output: 16 output bytes hold four entries and need 32 bytes of
    // scratch.
    const ULONG scratchBytes = 2 * out;
    auto* scratch = scratchBytes
                        ? static_cast<ULONGLONG*>(ExAllocatePoolWithTag(PagedPool, scratchBytes, kScratchTag))
                        : nullptr;
    // A null scratch is a failure only when bytes were wanted; with no output room the interface
    // is called with null and length 0.
    if (scratchBytes && !scratch) {
      status = STATUS_INSUFFICIENT_RESOURCES;
    } else {
      status = asio->CreateBuffers(file, typed, scratch, scratchBytes);
      if (NT_SUCCESS(status)) {
        for (ULONG i = 0; i < out / sizeof(ULONG); ++i) {
          // Keeps the low half of each entry and packs the results: entry 2 is read at scratch
          // byte 16 and lands at buffer byte 8.
          const ULONG low = static_cast<ULONG>(scratch[i]);
          std::memcpy(buffer + i * sizeof(ULONG), &low, sizeof low);
        }
        *information = out;
      }
      if (scratch) ExFreePoolWithTag(scratch, kScratchTag);
    }
  }
  // Both branches set the status instead of returning, so that the copy is freed on every path
  // after its allocation. The interface therefore must not hold on to the request pointer.
  ExFreePoolWithTag(request, kScratchTag);
  return status;
}

// Serves one I/O control; *information is what the caller gets back.
NTSTATUS DeviceControl(IAsioPrivate* asio, PIRP irp, ULONG_PTR* information) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  PFILE_OBJECT file = stack->FileObject;
  const ULONG in = stack->Parameters.DeviceIoControl.InputBufferLength;
  const ULONG out = stack->Parameters.DeviceIoControl.OutputBufferLength;
  auto* buffer = static_cast<PBYTE>(irp->AssociatedIrp.SystemBuffer);
  // With both lengths zero a null buffer is allowed, since controls such as stop carry no data.
  // Input and output share this one buffer, so a reply overwrites the input.
  if ((in || out) && !buffer) return STATUS_INVALID_PARAMETER;
  *information = 0;
  HANDLE handle = nullptr;
  // Goes in as the room available and comes back as the byte count to report for the
  // variable-length queries.
  ULONG length = out;
  NTSTATUS status;
  switch (stack->Parameters.DeviceIoControl.IoControlCode) {
    case IOCTL_ASIO_GET_DEVICE_NAME:
      status = asio->GetDeviceName(file, reinterpret_cast<PCHAR>(buffer), &length);
      *information = length;
      return status;
    case IOCTL_ASIO_GET_CHANNELS:
      status = asio->GetChannels(file, buffer, out);
      if (NT_SUCCESS(status)) *information = sizeof(AsioChannelCounts);
      return status;
    case IOCTL_ASIO_GET_CHANNEL_INFO:
      if (in != sizeof(ASIOChannelInfo)) return STATUS_INVALID_PARAMETER;
      status = asio->GetChannelInfo(file, reinterpret_cast<ASIOChannelInfo*>(buffer), out);
      if (NT_SUCCESS(status)) *information = sizeof(ASIOChannelInfo);
      return status;
    case IOCTL_ASIO_GET_SAMPLE_TYPES:
      // The buffer may exist only because of input, so a caller without output room is passed on
      // as a null pointer.
      status = asio->GetSampleTypes(file, out ? reinterpret_cast<PULONG>(buffer) : nullptr, &length);
      *information = length;
      return status;
    case IOCTL_ASIO_GET_LATENCY_LIST:
      status = asio->GetLatencyList(file, out ? reinterpret_cast<AsioLatencyList*>(buffer) : nullptr, &length);
      *information = length;
      return status;
    case IOCTL_ASIO_SET_NOTIFY_EVENT:
      if (!ReadHandle(irp, buffer, in, &handle)) return STATUS_INVALID_PARAMETER;
      return asio->SetNotifyEvent(file, handle);
    case IOCTL_ASIO_GET_IN_USE:
      status = asio->GetInUse(file, reinterpret_cast<PULONG>(buffer), &length);
      if (status == STATUS_BUFFER_OVERFLOW || NT_SUCCESS(status)) *information = sizeof(ULONG);
      return status;
    case IOCTL_ASIO_SET_SAMPLE_TYPE:
      // Longer input is accepted here and only its first four bytes count, unlike the handle
      // controls, which want an exact length.
      if (in < sizeof(ULONG)) return STATUS_INVALID_PARAMETER;
      return asio->SetSampleType(file, ReadValue(buffer));
    case IOCTL_ASIO_SET_LATENCY:
      if (in < sizeof(ULONG)) return STATUS_INVALID_PARAMETER;
      return asio->SetLatency(file, ReadValue(buffer));
    case IOCTL_ASIO_GET_LATENCIES:
      if (out < sizeof(AsioLatencies)) return STATUS_BUFFER_TOO_SMALL;
      status = asio->GetLatencies(file, reinterpret_cast<AsioLatencies*>(buffer));
      if (NT_SUCCESS(status)) *information = sizeof(AsioLatencies);
      return status;
    case IOCTL_ASIO_GET_SAMPLE_RATE:
      if (out < sizeof(ULONG)) return STATUS_BUFFER_TOO_SMALL;
      status = asio->GetSampleRate(file, reinterpret_cast<PULONG>(buffer));
      if (NT_SUCCESS(status)) *information = sizeof(ULONG);
      return status;
    case IOCTL_ASIO_CAN_SAMPLE_RATE:
      if (in < sizeof(ULONG)) return STATUS_INVALID_PARAMETER;
      return asio->CanSampleRate(file, ReadValue(buffer));
    case IOCTL_ASIO_SET_SAMPLE_RATE:
      if (in < sizeof(ULONG)) return STATUS_INVALID_PARAMETER;
      return asio->SetSampleRate(file, ReadValue(buffer));
    case IOCTL_ASIO_GET_BUFFER_SIZE:
      if (out < sizeof(AsioBufferSizes)) return STATUS_BUFFER_TOO_SMALL;
      status = asio->GetBufferSize(file, reinterpret_cast<AsioBufferSizes*>(buffer));
      if (NT_SUCCESS(status)) *information = sizeof(AsioBufferSizes);
      return status;
    case IOCTL_ASIO_CREATE_BUFFERS:
      return CreateBuffers(asio, irp, file, buffer, in, out, information);
    case IOCTL_ASIO_DISPOSE_BUFFERS:
      return asio->DisposeBuffers(file);
    case IOCTL_ASIO_START:
      if (!ReadHandle(irp, buffer, in, &handle)) return STATUS_INVALID_PARAMETER;
      return asio->Start(file, handle);
    case IOCTL_ASIO_STOP:
      if (in != 0) return STATUS_INVALID_PARAMETER;
      return asio->Stop(file);
    case IOCTL_ASIO_CLEAR_NOTIFY_EVENT:
      if (in != 0) return STATUS_INVALID_PARAMETER;
      return asio->ClearNotifyEvent(file);
    default:
      return STATUS_NOT_SUPPORTED;
  }
}

}  // namespace

// False means the IRP is untouched and the status unset, so the caller must still handle it; true
// means the IRP is already completed.
bool DispatchAsioRequest(PDEVICE_OBJECT deviceObject, PIRP irp, NTSTATUS* status) {
  RvDeviceExtension* extension = FindRvDeviceExtension(deviceObject);
  if (!extension || !IsAsioFile(irp)) return false;
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  IAsioPrivate* asio = QueryAsio(extension);
  ULONG_PTR information = 0;
  switch (stack->MajorFunction) {
    case IRP_MJ_CREATE:
      *status = asio && NT_SUCCESS(asio->Open(stack->FileObject)) ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
      break;
    // Cleanup and close report success whatever the interface answers, and even when there is
    // none.
    case IRP_MJ_CLEANUP:
      // The last handle went, in the process that held it: the rings go now, while their mappings
      // can still be undone; the close that follows may come from any context.
      if (asio) asio->Close(stack->FileObject);
      *status = STATUS_SUCCESS;
      break;
    case IRP_MJ_CLOSE:
      // Normally the cleanup has closed the session already.
      if (asio) asio->Close(stack->FileObject);
      *status = STATUS_SUCCESS;
      break;
    case IRP_MJ_DEVICE_CONTROL:
      *status = asio ? DeviceControl(asio, irp, &information) : STATUS_INVALID_PARAMETER;
      break;
    default:
      *status = STATUS_INVALID_DEVICE_REQUEST;
      break;
  }
  if (asio) asio->Release();
  // NT_ERROR covers error severity only, so a warning such as STATUS_BUFFER_OVERFLOW keeps its
  // byte count. An error such as STATUS_BUFFER_TOO_SMALL reports 0 bytes, even where a handler
  // stored a length without looking at its status.
  Complete(irp, *status, NT_ERROR(*status) ? 0 : information);
  return true;
}
