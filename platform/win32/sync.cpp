/*
 * Builds the user-mode event, wait and sleep calls on the kernel's object and dispatcher routines.
 * A handle is first turned into a referenced object, the kernel routine works on that object, and
 * the reference is dropped before returning. A single wait runs as a multiple wait with a count of
 * one. Kernel statuses become Win32 return values, with the last error set on failure.
 */
#include "platform/win32/sync.h"

#include <algorithm>
#include <climits>

#include "platform/kernel/dispatcher.h"
#include "platform/kernel/object.h"
#include "platform/kernel/thread.h"
#include "platform/win32/error.h"

namespace {

bool IsWaitable(PVOID object) {
  POBJECT_TYPE type = sim::ObTypeOf(object);
  return type == *ExEventObjectType || type == *ExSemaphoreObjectType || type == *PsThreadType;
}

// SetEvent and ResetEvent share this. A handle that is not an event, or that lacks
// EVENT_MODIFY_STATE, gives FALSE with the last error set.
BOOL ChangeEvent(HANDLE handle, bool set) {
  PVOID event;
  NTSTATUS status =
      ObReferenceObjectByHandle(handle, EVENT_MODIFY_STATE, *ExEventObjectType, UserMode, &event, nullptr);
  if (!NT_SUCCESS(status)) {
    sim::SetLastErrorFromStatus(status);
    return FALSE;
  }
  if (set)
    KeSetEvent(static_cast<PKEVENT>(event), IO_NO_INCREMENT, FALSE);
  else
    KeResetEvent(static_cast<PKEVENT>(event));
  ObDereferenceObject(event);
  return TRUE;
}

}  // namespace

HANDLE CreateEventW(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCWSTR name) {
  if (name) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  PVOID event = sim::ObCreateObject(*ExEventObjectType, sizeof(KEVENT), nullptr);
  if (!event) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  KeInitializeEvent(static_cast<PKEVENT>(event), manualReset ? NotificationEvent : SynchronizationEvent,
                    initialState ? TRUE : FALSE);
  HANDLE handle = nullptr;
  NTSTATUS status = sim::ObInsertHandle(nullptr, event, EVENT_ALL_ACCESS, false, &handle);
  // The creation reference is dropped whether or not the insertion worked; after a success the
  // handle keeps the event alive.
  ObDereferenceObject(event);
  if (!NT_SUCCESS(status)) {
    sim::SetLastErrorFromStatus(status);
    return nullptr;
  }
  SetLastError(ERROR_SUCCESS);
  return handle;
}

BOOL SetEvent(HANDLE event) { return ChangeEvent(event, true); }

BOOL ResetEvent(HANDLE event) { return ChangeEvent(event, false); }

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  return WaitForMultipleObjects(1, &handle, FALSE, milliseconds);
}

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds) {
  if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || !handles) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  // A wait for all refuses a repeated handle; a wait for any accepts it.
  if (waitAll) {
    for (DWORD i = 0; i < count; ++i)
      if (std::count(handles, handles + count, handles[i]) > 1) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
      }
  }
  PVOID objects[MAXIMUM_WAIT_OBJECTS];
  NTSTATUS status = STATUS_SUCCESS;
  DWORD referenced = 0;
  // `referenced` counts just the objects still held, so the release loop below also fits a pass
  // that stopped halfway.
  for (; referenced < count; ++referenced) {
    status = ObReferenceObjectByHandle(handles[referenced], SYNCHRONIZE, nullptr, UserMode,
                                       &objects[referenced], nullptr);
    if (!NT_SUCCESS(status)) break;
    if (!IsWaitable(objects[referenced])) {
      // This object is not yet counted in `referenced`, so it has to be released here.
      ObDereferenceObject(objects[referenced]);
      status = STATUS_INVALID_HANDLE;
      break;
    }
  }
  if (NT_SUCCESS(status)) {
    LARGE_INTEGER timeout;
    // A negative value is a relative time in units of 100 ns: 1500 ms becomes -15,000,000, and 0
    // ms polls without blocking.
    timeout.QuadPart = -static_cast<LONGLONG>(milliseconds) * 10000;
    KWAIT_BLOCK blocks[MAXIMUM_WAIT_OBJECTS];
    status = KeWaitForMultipleObjects(count, objects, waitAll ? WaitAll : WaitAny, UserRequest, UserMode,
                                      FALSE, milliseconds == INFINITE ? nullptr : &timeout, blocks);
  }
  for (DWORD i = 0; i < referenced; ++i) ObDereferenceObject(objects[i]);
  if (status == STATUS_TIMEOUT) return WAIT_TIMEOUT;
  if (status >= STATUS_WAIT_0 && status < STATUS_WAIT_0 + static_cast<NTSTATUS>(count))
    return WAIT_OBJECT_0 + static_cast<DWORD>(status - STATUS_WAIT_0);
  if (status >= STATUS_ABANDONED_WAIT_0 && status < STATUS_ABANDONED_WAIT_0 + static_cast<NTSTATUS>(count))
    return WAIT_ABANDONED_0 + static_cast<DWORD>(status - STATUS_ABANDONED_WAIT_0);
  // A success status outside both ranges also ends as WAIT_FAILED, reported as an invalid handle.
  sim::SetLastErrorFromStatus(NT_SUCCESS(status) ? STATUS_INVALID_HANDLE : status);
  return WAIT_FAILED;
}

void Sleep(DWORD milliseconds) {
  LARGE_INTEGER interval;
  // INFINITE becomes a relative delay of about 14,600 years.
  interval.QuadPart = milliseconds == INFINITE ? LLONG_MIN / 2 : -static_cast<LONGLONG>(milliseconds) * 10000;
  KeDelayExecutionThread(UserMode, FALSE, &interval);
}
