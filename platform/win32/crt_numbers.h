// The user-mode C run-time's number parsing of wide texts, with the run-time's 32-bit long whatever the
// host's long is. In namespace ucrt beside the file streams, so they do not clash with the host C library.
#pragma once

#include "platform/base/types.h"

namespace ucrt {

// Leading white space skipped, an optional sign, then digits of `base` (2 to 36; 0: "0x" hex, "0" octal,
// else decimal). Out of range: LONG_MAX or LONG_MIN of a 32-bit long. No digits: 0 with *end = text.
LONG wcstol(const WCHAR* text, WCHAR** end, int base);
// Leading white space skipped, then a decimal or hexadecimal floating number, "inf" or "nan", read in the
// "C" locale whatever locale the process has set. Nothing readable: 0.0 with *end = text.
double wcstod(const WCHAR* text, WCHAR** end);

}  // namespace ucrt
