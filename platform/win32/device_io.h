// Opening devices and talking to their drivers from user mode: CreateFileW on a device path ("\\?\..." as
// SetupDi gives it, or "\\.\<link>"), DeviceIoControl, CloseHandle. Each enters the I/O manager on the
// calling thread, in the calling process, as platform/kernel/io.h describes.
#pragma once

#include "platform/base/types.h"
#include "platform/kernel/file.h"
#include "platform/kernel/io.h"
#include "platform/win32/types.h"

// Creation dispositions.
inline constexpr DWORD CREATE_NEW = 1;
inline constexpr DWORD CREATE_ALWAYS = 2;
inline constexpr DWORD OPEN_EXISTING = 3;
inline constexpr DWORD OPEN_ALWAYS = 4;
inline constexpr DWORD TRUNCATE_EXISTING = 5;

inline constexpr DWORD FILE_FLAG_OVERLAPPED = 0x40000000;

struct OVERLAPPED;  // asynchronous I/O is not supported
using LPOVERLAPPED = OVERLAPPED*;

// Device paths go to the I/O manager; drive paths are files of the machine (platform/win32/files.h).
// FILE_FLAG_OVERLAPPED gives ERROR_NOT_SUPPORTED.
HANDLE CreateFileW(LPCWSTR fileName, DWORD desiredAccess, DWORD shareMode,
                   LPSECURITY_ATTRIBUTES securityAttributes, DWORD creationDisposition,
                   DWORD flagsAndAttributes, HANDLE templateFile);

// Synchronous only (`overlapped` must be null). TRUE on a success status with the bytes the driver returned;
// FALSE with the last error otherwise. On a warning status (STATUS_BUFFER_OVERFLOW: ERROR_MORE_DATA) the
// count the driver reported is still returned, for size queries; on an error it is 0.
BOOL DeviceIoControl(HANDLE device, DWORD ioControlCode, LPVOID inBuffer, DWORD inBufferSize,
                     LPVOID outBuffer, DWORD outBufferSize, LPDWORD bytesReturned, LPOVERLAPPED overlapped);

// Any handle of the calling process. Closing the last handle of an opened device sends IRP_MJ_CLEANUP,
// then IRP_MJ_CLOSE.
BOOL CloseHandle(HANDLE object);
