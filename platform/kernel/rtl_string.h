// Kernel run-time library strings and memory: counted UNICODE_STRING/ANSI_STRING routines, the memory
// helpers and the bounded "safe string" functions. ANSI strings are Latin-1 here (see sim::AnsiFromWide).
// The counted-string routines that live in pageable code report an "irql" fault above APC_LEVEL.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstring>

#include "platform/base/status.h"
#include "platform/base/types.h"

// Length and MaximumLength count bytes; Buffer need not be NUL-terminated.
struct UNICODE_STRING {
  USHORT Length;
  USHORT MaximumLength;
  PWSTR Buffer;
};
using PUNICODE_STRING = UNICODE_STRING*;
using PCUNICODE_STRING = const UNICODE_STRING*;

struct STRING {
  USHORT Length;
  USHORT MaximumLength;
  PCHAR Buffer;
};
using PSTRING = STRING*;
using ANSI_STRING = STRING;
using PANSI_STRING = STRING*;
using PCANSI_STRING = const STRING*;

// Points the string at `source` (not copied); a null source gives an empty string with a null Buffer.
VOID RtlInitUnicodeString(PUNICODE_STRING destination, PCWSTR source);
VOID RtlInitAnsiString(PANSI_STRING destination, PCSTR source);

BOOLEAN RtlEqualUnicodeString(PCUNICODE_STRING a, PCUNICODE_STRING b, BOOLEAN caseInsensitive);
// < 0, 0 or > 0; a proper prefix sorts first.
LONG RtlCompareUnicodeString(PCUNICODE_STRING a, PCUNICODE_STRING b, BOOLEAN caseInsensitive);

WCHAR RtlUpcaseUnicodeChar(WCHAR c);
// With allocateDestination the buffer comes from paged pool and is released by RtlFreeUnicodeString.
// Otherwise STATUS_BUFFER_OVERFLOW when destination cannot hold the whole source. Works in place.
NTSTATUS RtlUpcaseUnicodeString(PUNICODE_STRING destination, PCUNICODE_STRING source,
                                BOOLEAN allocateDestination);

// Release buffers allocated by the conversion routines and empty the string.
VOID RtlFreeUnicodeString(PUNICODE_STRING string);
VOID RtlFreeAnsiString(PANSI_STRING string);

// The result is NUL-terminated. Without allocation a short destination gets the part that fits, and
// STATUS_BUFFER_OVERFLOW.
NTSTATUS RtlUnicodeStringToAnsiString(PANSI_STRING destination, PCUNICODE_STRING source,
                                      BOOLEAN allocateDestination);
// Without allocation a short destination is left alone and STATUS_BUFFER_OVERFLOW returned. A source
// too long for a UNICODE_STRING gives STATUS_INVALID_PARAMETER_2.
NTSTATUS RtlAnsiStringToUnicodeString(PUNICODE_STRING destination, PCANSI_STRING source,
                                      BOOLEAN allocateDestination);

// Copies what fits in destination->MaximumLength; NUL-terminates when there is room.
VOID RtlCopyUnicodeString(PUNICODE_STRING destination, PCUNICODE_STRING source);
// STATUS_BUFFER_TOO_SMALL, and no change, when the result would not fit.
NTSTATUS RtlAppendUnicodeToString(PUNICODE_STRING destination, PCWSTR source);
NTSTATUS RtlAppendUnicodeStringToString(PUNICODE_STRING destination, PCUNICODE_STRING source);

inline VOID RtlZeroMemory(PVOID destination, SIZE_T length) {
  if (length) std::memset(destination, 0, length);
}
inline VOID RtlFillMemory(PVOID destination, SIZE_T length, UCHAR fill) {
  if (length) std::memset(destination, fill, length);
}
inline VOID RtlCopyMemory(PVOID destination, const VOID* source, SIZE_T length) {
  if (length) std::memcpy(destination, source, length);
}
inline VOID RtlMoveMemory(PVOID destination, const VOID* source, SIZE_T length) {
  if (length) std::memmove(destination, source, length);
}
// Number of leading bytes that match.
SIZE_T RtlCompareMemory(const VOID* a, const VOID* b, SIZE_T length);
inline BOOLEAN RtlEqualMemory(const VOID* a, const VOID* b, SIZE_T length) {
  return length == 0 || std::memcmp(a, b, length) == 0;
}

// ASCII case-insensitive compare (letters compare as lower case).
int _stricmp(const char* a, const char* b);
int _strnicmp(const char* a, const char* b, size_t count);

// Bounded string functions. Sizes are in characters (Cch) or bytes (Cb) of the destination and must be
// 1..NTSTRSAFE_MAX_CCH characters, else STATUS_INVALID_PARAMETER and nothing is written (so too for a
// null pointer). Output that does not fit is truncated, always NUL-terminated, and gives
// STATUS_BUFFER_OVERFLOW. The printf forms follow sim::FormatWide / sim::FormatNarrow (%s is WCHAR in the
// W forms, %ws is WCHAR in the A forms).
inline constexpr size_t NTSTRSAFE_MAX_CCH = 2147483647;

NTSTATUS RtlStringCbPrintfW(PWSTR destination, size_t cbDestination, PCWSTR format, ...);
NTSTATUS RtlStringCchPrintfW(PWSTR destination, size_t cchDestination, PCWSTR format, ...);
NTSTATUS RtlStringCbPrintfA(PSTR destination, size_t cbDestination, PCSTR format, ...);
NTSTATUS RtlStringCchPrintfA(PSTR destination, size_t cchDestination, PCSTR format, ...);

NTSTATUS RtlStringCbCopyW(PWSTR destination, size_t cbDestination, PCWSTR source);
NTSTATUS RtlStringCchCopyW(PWSTR destination, size_t cchDestination, PCWSTR source);
NTSTATUS RtlStringCbCopyA(PSTR destination, size_t cbDestination, PCSTR source);
NTSTATUS RtlStringCchCopyA(PSTR destination, size_t cchDestination, PCSTR source);

// The destination must already hold a NUL within its size, else STATUS_INVALID_PARAMETER.
NTSTATUS RtlStringCbCatW(PWSTR destination, size_t cbDestination, PCWSTR source);
NTSTATUS RtlStringCchCatW(PWSTR destination, size_t cchDestination, PCWSTR source);

// STATUS_INVALID_PARAMETER, and a length of 0, when no NUL lies within the maximum. The length
// pointer may be null.
NTSTATUS RtlStringCbLengthW(PCWSTR string, size_t cbMax, size_t* cbLength);
NTSTATUS RtlStringCchLengthW(PCWSTR string, size_t cchMax, size_t* cchLength);
NTSTATUS RtlStringCbLengthA(PCSTR string, size_t cbMax, size_t* cbLength);
NTSTATUS RtlStringCchLengthA(PCSTR string, size_t cchMax, size_t* cchLength);
