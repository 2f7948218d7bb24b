// Kernel file access: the few Zw file calls the drivers make, on files of the current machine
// directory. "\SystemRoot\..." and "\??\C:\Windows\..." name files below its system root; each name is
// looked up without regard to case. Existing files are opened, and FILE_OVERWRITE_IF creates a file or cuts
// one to nothing; no data is written.
#pragma once

#include <string_view>

#include "platform/base/status.h"
#include "platform/base/types.h"
#include "platform/kernel/object.h"

struct IO_STATUS_BLOCK {
  union {
    NTSTATUS Status;
    PVOID Pointer;
  };
  ULONG_PTR Information;
};
using PIO_STATUS_BLOCK = IO_STATUS_BLOCK*;

using IO_APC_ROUTINE = void(PVOID ApcContext, PIO_STATUS_BLOCK IoStatusBlock, ULONG Reserved);
using PIO_APC_ROUTINE = IO_APC_ROUTINE*;

enum FILE_INFORMATION_CLASS {
  FileStandardInformation = 5,
  FilePositionInformation = 14,
};

struct FILE_STANDARD_INFORMATION {
  LARGE_INTEGER AllocationSize;
  LARGE_INTEGER EndOfFile;
  ULONG NumberOfLinks;
  BOOLEAN DeletePending;
  BOOLEAN Directory;
};
using PFILE_STANDARD_INFORMATION = FILE_STANDARD_INFORMATION*;

struct FILE_POSITION_INFORMATION {
  LARGE_INTEGER CurrentByteOffset;
};
using PFILE_POSITION_INFORMATION = FILE_POSITION_INFORMATION*;

// Access rights of files.
inline constexpr ACCESS_MASK FILE_READ_DATA = 0x0001;
inline constexpr ACCESS_MASK FILE_WRITE_DATA = 0x0002;
inline constexpr ACCESS_MASK FILE_APPEND_DATA = 0x0004;
inline constexpr ACCESS_MASK FILE_READ_EA = 0x0008;
inline constexpr ACCESS_MASK FILE_WRITE_EA = 0x0010;
inline constexpr ACCESS_MASK FILE_READ_ATTRIBUTES = 0x0080;
inline constexpr ACCESS_MASK FILE_WRITE_ATTRIBUTES = 0x0100;
inline constexpr ACCESS_MASK FILE_GENERIC_READ = 0x00120089;
inline constexpr ACCESS_MASK FILE_GENERIC_WRITE = 0x00120116;
inline constexpr ACCESS_MASK FILE_ALL_ACCESS = 0x001F01FF;

// Share access.
inline constexpr ULONG FILE_SHARE_READ = 0x1;
inline constexpr ULONG FILE_SHARE_WRITE = 0x2;
inline constexpr ULONG FILE_SHARE_DELETE = 0x4;

// File attributes.
inline constexpr ULONG FILE_ATTRIBUTE_READONLY = 0x01;
inline constexpr ULONG FILE_ATTRIBUTE_NORMAL = 0x80;

// Create dispositions.
inline constexpr ULONG FILE_SUPERSEDE = 0;
inline constexpr ULONG FILE_OPEN = 1;
inline constexpr ULONG FILE_CREATE = 2;
inline constexpr ULONG FILE_OPEN_IF = 3;
inline constexpr ULONG FILE_OVERWRITE = 4;
inline constexpr ULONG FILE_OVERWRITE_IF = 5;

// Create options.
inline constexpr ULONG FILE_DIRECTORY_FILE = 0x00000001;
inline constexpr ULONG FILE_WRITE_THROUGH = 0x00000002;
inline constexpr ULONG FILE_SEQUENTIAL_ONLY = 0x00000004;
inline constexpr ULONG FILE_NO_INTERMEDIATE_BUFFERING = 0x00000008;
inline constexpr ULONG FILE_SYNCHRONOUS_IO_ALERT = 0x00000010;
inline constexpr ULONG FILE_SYNCHRONOUS_IO_NONALERT = 0x00000020;
inline constexpr ULONG FILE_NON_DIRECTORY_FILE = 0x00000040;
inline constexpr ULONG FILE_RANDOM_ACCESS = 0x00000800;

// IO_STATUS_BLOCK.Information of a successful create.
inline constexpr ULONG_PTR FILE_OPENED = 1;
inline constexpr ULONG_PTR FILE_CREATED = 2;
inline constexpr ULONG_PTR FILE_OVERWRITTEN = 3;

// Opens an existing file (FILE_OPEN), or with FILE_OVERWRITE_IF and write access a new or emptied one (without
// write access STATUS_ACCESS_DENIED); any other disposition gives STATUS_NOT_SUPPORTED, as does a folder, a
// root directory handle or asynchronous I/O. An open that the share access of the file's other opens, or its
// own, does not allow gives STATUS_SHARING_VIOLATION. OBJ_KERNEL_HANDLE gives a kernel handle, else the
// handle belongs to the current process; ZwClose releases it. A missing file gives
// STATUS_OBJECT_NAME_NOT_FOUND, a missing folder or a path outside the system root
// STATUS_OBJECT_PATH_NOT_FOUND, a ".." above the system root STATUS_OBJECT_PATH_INVALID. Synchronous I/O
// options need SYNCHRONIZE access (else STATUS_INVALID_PARAMETER). Passive level only.
NTSTATUS ZwCreateFile(PHANDLE fileHandle, ACCESS_MASK desiredAccess, POBJECT_ATTRIBUTES objectAttributes,
                      PIO_STATUS_BLOCK ioStatusBlock, PLARGE_INTEGER allocationSize, ULONG fileAttributes,
                      ULONG shareAccess, ULONG createDisposition, ULONG createOptions, PVOID eaBuffer,
                      ULONG eaLength);

// Reads synchronously at `byteOffset`, or at the file's current position when it is null; the position
// moves past what was read. At or past the end: STATUS_END_OF_FILE with nothing read. `event` and
// `apcRoutine` must be null (STATUS_NOT_SUPPORTED). Passive level only.
NTSTATUS ZwReadFile(HANDLE fileHandle, HANDLE event, PIO_APC_ROUTINE apcRoutine, PVOID apcContext,
                    PIO_STATUS_BLOCK ioStatusBlock, PVOID buffer, ULONG length, PLARGE_INTEGER byteOffset,
                    PULONG key);

// FileStandardInformation and FilePositionInformation; other classes give STATUS_INVALID_INFO_CLASS, a
// short buffer STATUS_INFO_LENGTH_MISMATCH. Passive level only.
NTSTATUS ZwQueryInformationFile(HANDLE fileHandle, PIO_STATUS_BLOCK ioStatusBlock, PVOID fileInformation,
                                ULONG length, FILE_INFORMATION_CLASS fileInformationClass);

namespace sim {

// The file rights that GENERIC_READ, GENERIC_WRITE and GENERIC_ALL stand for.
constexpr ACCESS_MASK MapGenericFileAccess(ACCESS_MASK access) {
  ACCESS_MASK mapped = access & ~(GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE | GENERIC_ALL);
  if (access & GENERIC_READ) mapped |= FILE_GENERIC_READ;
  if (access & GENERIC_WRITE) mapped |= FILE_GENERIC_WRITE;
  if (access & GENERIC_ALL) mapped |= FILE_ALL_ACCESS;
  return mapped;
}

// Reads of files whose path, as given to ZwCreateFile, ends with `pathSuffix` (compared without regard
// to case; empty: every file) fail with `status`. STATUS_SUCCESS removes the rule for that suffix.
void FileFailReads(std::u16string_view pathSuffix, NTSTATUS status);
void FileResetInjection();

}  // namespace sim
