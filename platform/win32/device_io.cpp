/*
 * Sorts opens by path: drive paths go to the machine's files, device paths are rewritten to a
 * kernel name and opened through the I/O manager. Control requests and closes go to the I/O
 * manager as well. Failed statuses are turned into the thread's last error, and the caller sees
 * only the Win32 result.
 */
#include "platform/win32/device_io.h"

#include <string>

#include "platform/base/wstring.h"
#include "platform/win32/error.h"
#include "platform/win32/files.h"

HANDLE CreateFileW(LPCWSTR fileName, DWORD desiredAccess, DWORD shareMode, LPSECURITY_ATTRIBUTES,
                   DWORD creationDisposition, DWORD flagsAndAttributes, HANDLE) {
  // The dispositions run from 1 to 5 without gaps, so two comparisons cover them.
  if (!fileName || creationDisposition < CREATE_NEW || creationDisposition > TRUNCATE_EXISTING) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  const std::u16string path(fileName);
  const bool devicePath = path.size() > 4 && path[0] == u'\\' && path[1] == u'\\' &&
                          (path[2] == u'?' || path[2] == u'.') && path[3] == u'\\' &&
                          !(path.size() > 5 && path[5] == u':');  // "\\?\C:\..." is a drive path
  if (flagsAndAttributes & FILE_FLAG_OVERLAPPED) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return INVALID_HANDLE_VALUE;
  }
  if (!devicePath) return sim::CreateDriveFile(path, desiredAccess, shareMode, creationDisposition, flagsAndAttributes);
  const std::u16string name = u"\\??\\" + path.substr(4);
  // UNICODE_STRING counts bytes in 16 bits, and 0xFFFE is the largest even count, which is 32767
  // characters. A longer name would be cut by the casts below.
  if (name.size() * sizeof(WCHAR) > 0xFFFE) {
    SetLastError(ERROR_INVALID_NAME);
    return INVALID_HANDLE_VALUE;
  }
  // Borrows the characters of name, which has to outlive the open call.
  UNICODE_STRING counted{static_cast<USHORT>(name.size() * sizeof(WCHAR)),
                         static_cast<USHORT>(name.size() * sizeof(WCHAR)), const_cast<PWSTR>(name.c_str())};
  HANDLE handle = nullptr;
  NTSTATUS status = sim::IoOpenFile(&counted, nullptr, desiredAccess, UserMode, &handle);
  if (!NT_SUCCESS(status)) {
    sim::SetLastErrorFromStatus(status);
    return INVALID_HANDLE_VALUE;
  }
  SetLastError(ERROR_SUCCESS);
  return handle;
}

BOOL DeviceIoControl(HANDLE device, DWORD ioControlCode, LPVOID inBuffer, DWORD inBufferSize,
                     LPVOID outBuffer, DWORD outBufferSize, LPDWORD bytesReturned, LPOVERLAPPED overlapped) {
  if (overlapped) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  if (!bytesReturned) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Zeroed first, so the count is 0 if the call leaves the block untouched.
  IO_STATUS_BLOCK ioStatus{};
  NTSTATUS status = sim::IoDeviceControl(device, ioControlCode, inBuffer, inBufferSize, outBuffer,
                                         outBufferSize, UserMode, &ioStatus);
  *bytesReturned = NT_ERROR(status) ? 0 : static_cast<DWORD>(ioStatus.Information);
  // A warning status is neither a success nor an error here, so it returns FALSE with the count
  // kept.
  if (NT_SUCCESS(status)) return TRUE;
  sim::SetLastErrorFromStatus(status);
  return FALSE;
}

BOOL CloseHandle(HANDLE object) {
  // INVALID_HANDLE_VALUE is what a failed CreateFileW returned, so closing it is refused before
  // the I/O manager is asked.
  if (!object || object == INVALID_HANDLE_VALUE) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  NTSTATUS status = sim::IoCloseHandle(object, UserMode);
  if (NT_SUCCESS(status)) return TRUE;
  sim::SetLastErrorFromStatus(status);
  return FALSE;
}
