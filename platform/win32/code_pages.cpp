/*
 * Converts text between 8-bit code pages and UTF-16, refusing bad arguments before anything is
 * written. Both calls run CheckArguments, then work out the source length, then reject overlapping
 * buffers. MultiByteToWideChar converts straight into the caller's buffer, while
 * WideCharToMultiByte builds the whole result in a string and leaves the size query, the copy and
 * the truncation to Deliver. Failures return 0 with the reason in the last error.
 */
#include "platform/win32/code_pages.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/base/wstring.h"
#include "platform/win32/error.h"

namespace {

// The converted text goes out whole or not at all, as the real calls do.
template <typename Char>
int Deliver(const std::basic_string<Char>& converted, Char* out, int outCount) {
  if (converted.size() > static_cast<size_t>(INT32_MAX)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const int needed = static_cast<int>(converted.size());
  if (outCount == 0) return needed;
  // A short buffer still receives the leading part that fits, without a terminator, although the
  // call answers 0.
  if (needed > outCount) {
    std::memcpy(out, converted.data(), static_cast<size_t>(outCount) * sizeof(Char));
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::memcpy(out, converted.data(), static_cast<size_t>(needed) * sizeof(Char));
  return needed;
}

// The ranges are half-open, so buffers that only touch pass: bytes 0-3 and 4-7 do not overlap, 0-4
// and 4-7 do.
bool Overlap(const void* a, size_t aBytes, const void* b, size_t bBytes) {
  const auto* pa = static_cast<const char*>(a);
  const auto* pb = static_cast<const char*>(b);
  return pa < pb + bBytes && pb < pa + aBytes;
}

// The checks both directions share: code page, flags, counts and buffers. 0 when they pass, else the error.
DWORD CheckArguments(UINT codePage, DWORD flags, const void* source, int sourceCount, const void* out,
                     int outCount) {
  if (codePage != CP_UTF8 && codePage != CP_ACP) return ERROR_INVALID_PARAMETER;
  if (flags != 0) return ERROR_INVALID_FLAGS;
  // A null destination is fine with a count of 0, the size query; -1 is the only negative source
  // count let through.
  if (!source || sourceCount == 0 || sourceCount < -1 || outCount < 0 || (outCount > 0 && !out)) {
    return ERROR_INVALID_PARAMETER;
  }
  return 0;
}

}  // namespace

int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR multiByteStr, int multiByteCount,
                        LPWSTR wideCharStr, int wideCharCount) {
  if (const DWORD error = CheckArguments(codePage, flags, multiByteStr, multiByteCount, wideCharStr, wideCharCount)) {
    SetLastError(error);
    return 0;
  }
  // With -1 the terminator is part of the source: "AB" gives 3 bytes and is counted as 3 in the
  // answer.
  const size_t bytes = multiByteCount == -1 ? std::strlen(multiByteStr) + 1 : static_cast<size_t>(multiByteCount);
  if (wideCharCount > 0 &&
      Overlap(multiByteStr, bytes, wideCharStr, static_cast<size_t>(wideCharCount) * sizeof(WCHAR))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const std::string_view source(multiByteStr, bytes);
  const size_t room = static_cast<size_t>(wideCharCount);
  // In CP_ACP each byte makes exactly one character, so the byte count is already the answer; only
  // UTF-8 has to compute it.
  size_t needed = bytes;
  if (codePage == CP_UTF8) {
    needed = sim::Utf8ToUtf16(source, wideCharStr, room);
  } else {
    // Room is 0 in a size query, so the loop writes nothing and the null buffer is never touched.
    for (size_t i = 0; i < std::min(bytes, room); ++i) wideCharStr[i] = sim::WideFromAnsi(source[i]);
  }
  if (needed > static_cast<size_t>(INT32_MAX)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (wideCharCount > 0 && needed > room) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  return static_cast<int>(needed);
}

int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR wideCharStr, int wideCharCount,
                        LPSTR multiByteStr, int multiByteCount, LPCSTR defaultChar, BOOL* usedDefaultChar) {
  DWORD error = CheckArguments(codePage, flags, wideCharStr, wideCharCount, multiByteStr, multiByteCount);
  if (!error && codePage == CP_UTF8 && (defaultChar || usedDefaultChar)) error = ERROR_INVALID_PARAMETER;
  if (error) {
    SetLastError(error);
    return 0;
  }
  const size_t chars =
      wideCharCount == -1 ? sim::WideLength(wideCharStr) + 1 : static_cast<size_t>(wideCharCount);
  if (multiByteCount > 0 &&
      Overlap(wideCharStr, chars * sizeof(WCHAR), multiByteStr, static_cast<size_t>(multiByteCount))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const std::u16string_view source(wideCharStr, chars);
  std::string converted;
  if (codePage == CP_UTF8) {
    converted = sim::Utf16ToUtf8(source);
  } else {
    const char fallback = defaultChar ? *defaultChar : '?';
    bool used = false;
    converted.reserve(chars);
    for (WCHAR c : source) {
      if (c <= 0xFF) {
        // Only characters up to 0xFF reach AnsiFromWide. The loop sees UTF-16 units, not code
        // points, so U+1F600 comes out as two fallback characters.
        converted.push_back(sim::AnsiFromWide(c));
      } else {
        converted.push_back(fallback);
        used = true;
      }
    }
    // Set before Deliver runs, so the caller gets this flag even for a size query or a buffer that
    // is too small.
    if (usedDefaultChar) *usedDefaultChar = used ? TRUE : FALSE;
  }
  return Deliver(converted, multiByteStr, multiByteCount);
}
