// Files and folders of the machine for user mode: CreateFileW on a drive path (device paths go to the I/O
// manager, see device_io.h), reads and writes straight into the host file (what a process writes is in
// the file at once), share modes enforced across handles and processes, attributes kept across boots
// (read-only refuses writes and deletion), MoveFileExW replacing its target atomically. Every call sets
// the last error as Windows does. Paths as platform/win32/paths.h resolves them.
#pragma once

#include <string_view>

#include "platform/base/types.h"
#include "platform/win32/device_io.h"
#include "platform/win32/file_attributes.h"
#include "platform/win32/paths.h"
#include "platform/win32/types.h"

inline constexpr DWORD ERROR_NOT_SAME_DEVICE = 17;
inline constexpr DWORD ERROR_WRITE_FAULT = 29;
inline constexpr DWORD ERROR_READ_FAULT = 30;
inline constexpr DWORD ERROR_NEGATIVE_SEEK = 131;
inline constexpr DWORD ERROR_DIRECTORY = 267;
inline constexpr DWORD ERROR_DIR_NOT_EMPTY = 145;
inline constexpr DWORD ERROR_HANDLE_DISK_FULL = 39;
inline constexpr DWORD ERROR_DISK_FULL = 112;
inline constexpr DWORD ERROR_BUFFER_OVERFLOW = 111;

inline constexpr DWORD FILE_FLAG_WRITE_THROUGH = 0x80000000;
inline constexpr DWORD FILE_FLAG_BACKUP_SEMANTICS = 0x02000000;

inline constexpr DWORD FILE_BEGIN = 0;
inline constexpr DWORD FILE_CURRENT = 1;
inline constexpr DWORD FILE_END = 2;
inline constexpr DWORD INVALID_SET_FILE_POINTER = 0xFFFFFFFF;
inline constexpr DWORD INVALID_FILE_SIZE = 0xFFFFFFFF;

inline constexpr DWORD MOVEFILE_REPLACE_EXISTING = 0x1;
inline constexpr DWORD MOVEFILE_COPY_ALLOWED = 0x2;
inline constexpr DWORD MOVEFILE_WRITE_THROUGH = 0x8;

struct FILETIME {
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
};
using LPFILETIME = FILETIME*;

enum GET_FILEEX_INFO_LEVELS { GetFileExInfoStandard = 0 };

struct WIN32_FILE_ATTRIBUTE_DATA {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
};

// The five dispositions; GENERIC_READ/WRITE (and the FILE_ rights); FILE_SHARE_*; FILE_ATTRIBUTE_HIDDEN,
// READONLY and SYSTEM for a new file. CREATE_ALWAYS and OPEN_ALWAYS on an existing file succeed with
// ERROR_ALREADY_EXISTS; CREATE_ALWAYS on a hidden or system file without those attributes, a write to a
// read-only file and any open of a folder fail with ERROR_ACCESS_DENIED; an open that another handle's
// share mode refuses with ERROR_SHARING_VIOLATION. NUL takes writes and reads empty; the other device
// names give ERROR_FILE_NOT_FOUND.
HANDLE CreateFileA(LPCSTR fileName, DWORD desiredAccess, DWORD shareMode,
                   LPSECURITY_ATTRIBUTES securityAttributes, DWORD creationDisposition,
                   DWORD flagsAndAttributes, HANDLE templateFile);

// Synchronous only (`overlapped` must be null). At the end ReadFile answers TRUE with 0 bytes.
BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD bytesToRead, LPDWORD bytesRead, LPOVERLAPPED overlapped);
BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD bytesToWrite, LPDWORD bytesWritten, LPOVERLAPPED overlapped);
DWORD SetFilePointer(HANDLE file, LONG distance, PLONG distanceHigh, DWORD moveMethod);
BOOL SetFilePointerEx(HANDLE file, LARGE_INTEGER distance, PLARGE_INTEGER newPointer, DWORD moveMethod);
BOOL SetEndOfFile(HANDLE file);
DWORD GetFileSize(HANDLE file, LPDWORD fileSizeHigh);
BOOL GetFileSizeEx(HANDLE file, PLARGE_INTEGER fileSize);
BOOL FlushFileBuffers(HANDLE file);

// Renames a file or folder; MOVEFILE_REPLACE_EXISTING replaces a target file atomically (a reader sees the
// old or the new file). A target that exists otherwise: ERROR_ALREADY_EXISTS; another drive without
// MOVEFILE_COPY_ALLOWED: ERROR_NOT_SAME_DEVICE.
BOOL MoveFileExW(LPCWSTR existingFileName, LPCWSTR newFileName, DWORD flags);
BOOL DeleteFileW(LPCWSTR fileName);
BOOL DeleteFileA(LPCSTR fileName);
// The parent must exist (else ERROR_PATH_NOT_FOUND); an existing entry gives ERROR_ALREADY_EXISTS.
BOOL CreateDirectoryW(LPCWSTR pathName, LPSECURITY_ATTRIBUTES securityAttributes);
BOOL RemoveDirectoryW(LPCWSTR pathName);
// Creates every missing folder; answers ERROR_SUCCESS, ERROR_ALREADY_EXISTS (a folder) or ERROR_FILE_EXISTS
// (a file), ERROR_BAD_PATHNAME for a relative path, or why a folder could not be made.
int SHCreateDirectoryExW(HWND window, LPCWSTR path, const SECURITY_ATTRIBUTES* securityAttributes);
// Creates every folder of `dirPath` up to its last separator (what follows is a file name).
BOOL MakeSureDirectoryPathExists(PCSTR dirPath);

// Makes a new empty file in the folder `pathName` for a program's temporary data and puts its path in
// `tempFileName` (MAX_PATH units). It is named ".<prefix>.tmp-<process>-<n>", as the machine's own
// crash-safe writes name their temporaries, so that one a killed run leaves behind is removed by the next
// run that takes the machine. Answers a nonzero number, or 0 with the last error (the folder missing, the
// path too long: ERROR_BUFFER_OVERFLOW). Only `unique` 0 (a new file) is taken.
UINT GetTempFileNameW(LPCWSTR pathName, LPCWSTR prefixString, UINT unique, LPWSTR tempFileName);

// INVALID_FILE_ATTRIBUTES with ERROR_FILE_NOT_FOUND or ERROR_PATH_NOT_FOUND when missing.
DWORD GetFileAttributesW(LPCWSTR fileName);
DWORD GetFileAttributesA(LPCSTR fileName);
BOOL GetFileAttributesExW(LPCWSTR fileName, GET_FILEEX_INFO_LEVELS infoLevel, LPVOID fileInformation);
BOOL SetFileAttributesW(LPCWSTR fileName, DWORD fileAttributes);

namespace sim {

// Test switch: writes to files below `folder` (a Windows path) fail with ERROR_DISK_FULL once `bytesLeft`
// more bytes have been written there (0: at once); a write that does not fit writes nothing. An empty
// folder clears every switch.
void SetDiskFull(std::u16string_view folder, ULONGLONG bytesLeft = 0);
void ClearDiskFull();
// Takes `bytes` from the room left for writes to `fullPath`; false (nothing taken) when they do not fit.
bool TakeDiskSpace(std::u16string_view fullPath, ULONGLONG bytes);

// FILETIME of a host time (100 ns since 1601).
FILETIME FileTimeOf(const std::filesystem::file_time_type& time);

// Handles of disk files open in the machine now, of every process (for leak checks).
size_t OpenDiskFileCount();

}  // namespace sim

namespace sim {

// CreateFileW of a drive path (device paths are the I/O manager's, see device_io.cpp).
HANDLE CreateDriveFile(std::u16string_view fileName, DWORD desiredAccess, DWORD shareMode,
                       DWORD creationDisposition, DWORD flagsAndAttributes);

}  // namespace sim
