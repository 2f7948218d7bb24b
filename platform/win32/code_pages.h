// Conversion between the system's 8-bit texts and UTF-16: CP_UTF8 and CP_ACP (the Latin-1 of
// platform/base) with flags 0. A length of -1 means NUL-terminated, and the terminator is converted
// and counted too. A destination size of 0 asks for the size needed. Failures answer 0 with the last
// error: ERROR_INVALID_PARAMETER (another code page, a null or overlapping buffer, an empty source),
// ERROR_INVALID_FLAGS (any flag), ERROR_INSUFFICIENT_BUFFER (the result does not fit; what fitted
// is written).
#pragma once

#include "platform/base/types.h"

inline constexpr UINT CP_ACP = 0;
inline constexpr UINT CP_UTF8 = 65001;

// CP_UTF8: an ill-formed byte sequence becomes U+FFFD, one per maximal ill-formed part.
int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR multiByteStr, int multiByteCount,
                        LPWSTR wideCharStr, int wideCharCount);

// CP_UTF8: a lone surrogate becomes U+FFFD; defaultChar and usedDefaultChar must be null. CP_ACP: a
// character outside Latin-1 becomes *defaultChar ('?' when null), each half of a surrogate pair too, and
// sets *usedDefaultChar.
int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR wideCharStr, int wideCharCount,
                        LPSTR multiByteStr, int multiByteCount, LPCSTR defaultChar, BOOL* usedDefaultChar);
