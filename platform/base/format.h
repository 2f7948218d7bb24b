// printf-style formatting with the system's meanings, into UTF-16 or into 8-bit text.
//
// Differences from the host's C library, which callers rely on:
// - String and character width follows the output: in FormatWide %s/%c take WCHAR and %S/%C take char;
//   in FormatNarrow %s/%c take char and %S/%C take WCHAR. h (%hs, %hc) always means char, l and w (%ls,
//   %ws, %lc, %wc) always mean WCHAR. char widens as Latin-1, WCHAR above 0xFF narrows to '?'.
//   A null string prints "(null)".
// - Integer sizes are the system's: no prefix, l and I32 read 32 bits (LONG is 32-bit), h 16, hh 8,
//   ll and I64 64, I and z pointer size.
// - %p prints 16 upper-case hex digits. %n prints nothing and stores nothing.
// Floating conversions (f e g E G a A) read a double and take their digits from the C library.
// An unknown conversion is copied to the output as written.
//
// Bounded forms return the length of the whole output (without the NUL) as if the buffer were large
// enough; the output was truncated when the result is >= the capacity. They never write more than
// `capacity` characters and always NUL-terminate when capacity > 0. A null buffer counts only.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <string>

#include "platform/base/types.h"

namespace sim {

int FormatWide(WCHAR* buffer, size_t capacityChars, const WCHAR* format, va_list args);
std::u16string FormatWide(const WCHAR* format, va_list args);
std::u16string FormatWideF(const WCHAR* format, ...);

int FormatNarrow(char* buffer, size_t capacityBytes, const char* format, va_list args);
std::string FormatNarrow(const char* format, va_list args);
std::string FormatNarrowF(const char* format, ...);

}  // namespace sim
