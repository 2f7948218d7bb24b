// Texts of the system's error codes (our own wording, for the codes the platform sets) and the local heap
// that FORMAT_MESSAGE_ALLOCATE_BUFFER hands them out from.
#pragma once

#include <cstdarg>
#include <string>
#include <string_view>

#include "platform/base/types.h"

using HLOCAL = void*;

inline constexpr DWORD FORMAT_MESSAGE_ALLOCATE_BUFFER = 0x00000100;
inline constexpr DWORD FORMAT_MESSAGE_IGNORE_INSERTS = 0x00000200;
inline constexpr DWORD FORMAT_MESSAGE_FROM_STRING = 0x00000400;
inline constexpr DWORD FORMAT_MESSAGE_FROM_HMODULE = 0x00000800;
inline constexpr DWORD FORMAT_MESSAGE_FROM_SYSTEM = 0x00001000;
inline constexpr DWORD FORMAT_MESSAGE_MAX_WIDTH_MASK = 0x000000FF;

inline constexpr UINT LMEM_FIXED = 0x0000;
inline constexpr UINT LMEM_ZEROINIT = 0x0040;
inline constexpr UINT LPTR = LMEM_FIXED | LMEM_ZEROINIT;

// FORMAT_MESSAGE_FROM_SYSTEM only (else 0, ERROR_INVALID_PARAMETER). The text ends with "\r\n"; a code
// without a text gives 0 and ERROR_MR_MID_NOT_FOUND. With FORMAT_MESSAGE_ALLOCATE_BUFFER `buffer` is an
// LPWSTR* (LPSTR*) that receives a LocalAlloc block of at least `size` characters, which the caller frees
// with LocalFree; else `size` characters of `buffer` (too small: 0, ERROR_INSUFFICIENT_BUFFER). Answers the
// length without the terminator.
DWORD FormatMessageW(DWORD flags, LPCVOID source, DWORD messageId, DWORD languageId, LPWSTR buffer, DWORD size,
                     va_list* arguments);
DWORD FormatMessageA(DWORD flags, LPCVOID source, DWORD messageId, DWORD languageId, LPSTR buffer, DWORD size,
                     va_list* arguments);

HLOCAL LocalAlloc(UINT flags, SIZE_T bytes);
// Null on success; a block that LocalAlloc did not give is a "win32" fault and comes back.
HLOCAL LocalFree(HLOCAL memory);

namespace sim {

// The system's text of an error code, one line without its line end; empty for a code without one.
std::string_view SystemMessage(DWORD code);

// The system's text of an error code for a program's own message, without its line end and with the
// code after it ("A folder on the path does not exist. (error 3)"); "error N" for a code without a text.
std::string SystemErrorText(DWORD code);

// Blocks of LocalAlloc not yet freed (for leak checks).
size_t LocalBlockCount();

}  // namespace sim
