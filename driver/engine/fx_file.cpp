/*
 * Wraps kernel file handles in a small object that carries its own byte position. Initialise the
 * object first, because the other calls test its handle to tell open from closed. Seeking only
 * changes the stored position; each read passes that position to the kernel explicitly and
 * advances it by the bytes received. Close before opening again, since a successful open
 * overwrites the handle.
 */
#include "driver/engine/fx_file.h"

#include <cstring>

#include "platform/kernel/file.h"
#include "platform/kernel/rtl_string.h"

struct FxFileOps {
  LONG (*close)(FxFile*);
};

namespace {

constexpr char kSystemRootPrefix[] = "\\SystemRoot\\";
constexpr size_t kMaxPath = 260;

const FxFileOps kFileOps = {&FxCloseFile};

}  // namespace

void FxFileInit(FxFile* file) {
  file->ops = &kFileOps;
  file->handle = nullptr;
  file->position = 0;
}

LONG FxOpenFile(FxFile* file, const char* path, BOOL underSystemRoot, BOOL readMode) {
  if (!file || !path) return 0;
  char full[kMaxPath];
  const size_t prefix = underSystemRoot ? sizeof kSystemRootPrefix - 1 : 0;
  const size_t length = std::strlen(path);
  // The terminator needs a byte too: with the 12-character prefix, a path of 247 characters fits
  // and one of 248 is refused.
  if (prefix + length >= sizeof full) return 0;
  std::memcpy(full, kSystemRootPrefix, prefix);
  std::memcpy(full + prefix, path, length + 1);

  ANSI_STRING ansi;
  RtlInitAnsiString(&ansi, full);
  UNICODE_STRING name;
  // TRUE makes the routine allocate the wide buffer, which must be released whether or not the
  // open succeeds.
  if (!NT_SUCCESS(RtlAnsiStringToUnicodeString(&name, &ansi, TRUE))) return 0;
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
  IO_STATUS_BLOCK io{};
  HANDLE handle = nullptr;
  // Synchronous mode requires SYNCHRONIZE access and lets reads use their results as soon as the
  // call returns.
  const NTSTATUS status =
      readMode ? ZwCreateFile(&handle, GENERIC_READ | SYNCHRONIZE, &attributes, &io, nullptr, FILE_ATTRIBUTE_NORMAL,
                              FILE_SHARE_READ, FILE_OPEN, FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0)
               : ZwCreateFile(&handle, GENERIC_WRITE | SYNCHRONIZE, &attributes, &io, nullptr, FILE_ATTRIBUTE_NORMAL,
                              0, FILE_OVERWRITE_IF, FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
  RtlFreeUnicodeString(&name);
  if (!NT_SUCCESS(status)) return 0;
  file->handle = handle;
  file->position = 0;
  return 1;
}

ULONG FxSeekFile(FxFile* file, LONG offset, ULONG origin) {
  if (origin == 1) {
    // Unsigned wraparound makes negative offsets work: position 100 with offset -40 gives 60.
    file->position += ULONG(offset);
  } else if (origin == 2) {
    FILE_STANDARD_INFORMATION standard{};
    IO_STATUS_BLOCK io{};
    // With no open file or a failed query, the position stays as it was.
    if (file->handle && NT_SUCCESS(ZwQueryInformationFile(file->handle, &io, &standard, sizeof standard,
                                                          FileStandardInformation)))
      file->position = ULONG(standard.EndOfFile.QuadPart) + ULONG(offset);
  } else {
    file->position = ULONG(offset);
  }
  return file->position;
}

LONG FxReadFile(FxFile* file, void* buffer, ULONG count, ULONG* bytesRead) {
  *bytesRead = 0;
  if (!file->handle) return 0;
  IO_STATUS_BLOCK io{};
  LARGE_INTEGER offset;
  offset.QuadPart = file->position;
  const NTSTATUS status = ZwReadFile(file->handle, nullptr, nullptr, nullptr, &io, buffer, count, &offset, nullptr);
  // A read starting at or past the end fails with an end-of-file status, so it returns 0 with no
  // bytes.
  if (!NT_SUCCESS(status)) return 0;
  *bytesRead = ULONG(io.Information);
  file->position += *bytesRead;
  return 1;
}

LONG FxCloseFile(FxFile* file) {
  if (!file->handle) return 1;
  const NTSTATUS status = ZwClose(file->handle);
  // Cleared even if the close fails, so a repeated call does nothing and returns 1.
  file->handle = nullptr;
  return NT_SUCCESS(status) ? 1 : 0;
}

LONG FxCloseFileAndRestore(FxFile* file) {
  const LONG closed = FxCloseFile(file);
  file->ops = &kFileOps;
  return closed;
}
