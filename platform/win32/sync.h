// Events, waits and sleeping for user-mode code, on the machine clock. A user event is an object of type
// *ExEventObjectType whose body is a KEVENT, so a driver that references its handle with
// ObReferenceObjectByHandle(..., UserMode) in the caller's process holds the very object the caller waits on.
#pragma once

#include "platform/base/types.h"
#include "platform/win32/types.h"

inline constexpr DWORD INFINITE = 0xFFFFFFFF;
inline constexpr DWORD WAIT_OBJECT_0 = 0x00000000;
inline constexpr DWORD WAIT_ABANDONED_0 = 0x00000080;
inline constexpr DWORD WAIT_TIMEOUT = 0x00000102;
inline constexpr DWORD WAIT_FAILED = 0xFFFFFFFF;

// Manual-reset events stay signalled until reset; the others release one waiter and reset. Named events
// are not supported (null, ERROR_NOT_SUPPORTED).
HANDLE CreateEventW(LPSECURITY_ATTRIBUTES eventAttributes, BOOL manualReset, BOOL initialState, LPCWSTR name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);

// Events, semaphores and threads can be waited on. WAIT_OBJECT_0 + the index of the first signalled
// handle in array order, WAIT_TIMEOUT, or WAIT_FAILED with the last error set. Passive level only.
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);
DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds);

// Sleep(0) lets the others that are ready run first.
void Sleep(DWORD milliseconds);
