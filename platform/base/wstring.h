// UTF-16 helpers for the system's WCHAR strings. Every function takes std::u16string_view, so u"..."
// literals, std::u16string and NUL-terminated WCHAR pointers all pass as they are.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/base/types.h"

namespace sim {

// Exact for all of Unicode, surrogate pairs included. Ill-formed input (a bad UTF-8 sequence, a lone
// surrogate) becomes U+FFFD, one per maximal ill-formed part.
std::u16string Utf8ToUtf16(std::string_view text);
// The same conversion into `out`, as much as `capacity` WCHARs hold; returns the WCHARs the whole text needs.
size_t Utf8ToUtf16(std::string_view text, WCHAR* out, size_t capacity);
std::string Utf16ToUtf8(std::u16string_view text);

// Length in WCHARs of a NUL-terminated string; 0 for a null pointer.
size_t WideLength(const WCHAR* text);

// Copies as much of `source` as fits in `capacityChars` - 1 WCHARs and NUL-terminates when capacityChars
// > 0. Returns the number of WCHARs copied (less than source.size() means truncated).
size_t WideCopy(WCHAR* dest, size_t capacityChars, std::u16string_view source);

// Upper-cases a-z and the Latin-1 letters (U+00FF becomes U+0178) as the system's case table does;
// every other code unit is returned unchanged.
inline WCHAR UpcaseWide(WCHAR c) {
  if (c >= u'a' && c <= u'z') return static_cast<WCHAR>(c - 0x20);
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return static_cast<WCHAR>(c - 0x20);  // 0xF7 is the division sign
  if (c == 0xFF) return 0x178;
  return c;
}
// The text with every code unit upper-cased by UpcaseWide; Into reuses the string's storage.
std::u16string UpcasedWide(std::u16string_view text);
void UpcaseWideInto(std::u16string_view text, std::u16string* out);

// Compares code units after UpcaseWide: < 0, 0 or > 0; a proper prefix sorts first.
int CompareWideNoCase(std::u16string_view a, std::u16string_view b);
bool EqualWideNoCase(std::u16string_view a, std::u16string_view b);

// The system's 8-bit ("ANSI") strings are Latin-1 here: a byte widens to the same code point, and a
// WCHAR above 0xFF narrows to '?' (each half of a surrogate pair too).
inline WCHAR WideFromAnsi(char c) { return static_cast<unsigned char>(c); }
inline char AnsiFromWide(WCHAR c) { return c <= 0xFF ? static_cast<char>(c) : '?'; }

}  // namespace sim
