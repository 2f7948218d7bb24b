// The hook DLL's diagnostic lines and the readable names of the ids they mention.
#pragma once

#include "platform/base/guid.h"
#include "platform/base/types.h"

// Writes one printf-style line to the process's log file when the line's tag (the format's first five
// characters) is listed in "LogAPITable" and "LogToFile" is on. The file is opened and closed per line.
void HookLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Whether a line with `tag` would be written; for arguments that cost something to gather.
bool HookLogWants(const char* tag);
// "%s\HookLog_%s.txt" from "LogFilePrefix" and the process name, cut at 255 characters.
void HookLogPath(char (&path)[256]);

// The name of an interface, class or property-set id, or its braced spelling; "NULL" for a null pointer.
// The text is the calling thread's own and valid until that thread's next call.
const char* GuidToName(const GUID* guid);

// A pointer as the log's "0x%X" fields show it: its low 32 bits.
inline DWORD LogPointer(const void* pointer) { return DWORD(reinterpret_cast<ULONG_PTR>(pointer)); }
