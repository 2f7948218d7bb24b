// The engine family's small file object over the kernel's file layer: open, seek, read and close one
// file, keeping the byte position itself. Passive level only.
#pragma once

#include "platform/base/types.h"

struct FxFileOps;

struct FxFile {
  const FxFileOps* ops;
  HANDLE handle;  // null while closed
  ULONG position;
};

void FxFileInit(FxFile* file);
// Opens a file; with `underSystemRoot` the path is taken below "\SystemRoot\". Read mode opens an existing
// file, shared for reading; write mode creates the file or cuts it to nothing, shared with no one. 1 on
// success, 0 otherwise.
LONG FxOpenFile(FxFile* file, const char* path, BOOL underSystemRoot, BOOL readMode);
// Origin 0 from the start, 1 from the current position, 2 from the end of the file; the new position.
ULONG FxSeekFile(FxFile* file, LONG offset, ULONG origin);
// Reads `count` bytes at the position and moves it past them; 1 when the read succeeded (`bytesRead`
// tells how many came, which at the end of the file may be fewer).
LONG FxReadFile(FxFile* file, void* buffer, ULONG count, ULONG* bytesRead);
// 1 when nothing was open or the close succeeded.
LONG FxCloseFile(FxFile* file);
// FxCloseFile, and the file object gets its operations table again.
LONG FxCloseFileAndRestore(FxFile* file);
