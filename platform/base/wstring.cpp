/*
 * Converts between UTF-8 and UTF-16 and provides copying, upcasing and comparison for UTF-16
 * strings. A single decoder reads UTF-8 and hands out UTF-16 units through a callback, so counting
 * and storing share the same rules. Ill-formed input in either direction becomes U+FFFD and never
 * stops a conversion. The functions that ignore case work unit by unit through UpcaseWide.
 */
#include "platform/base/wstring.h"

#include <algorithm>

namespace sim {
namespace {

constexpr char16_t kReplacement = 0xFFFD;

bool IsHighSurrogate(char32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool IsLowSurrogate(char32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// Writes one code point in one to four bytes: U+00E9 becomes 0xC0 | 3 and 0x80 | 0x29, that is C3
// A9. It does not check for surrogates; the caller has replaced unpaired ones by then.
void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Emits the UTF-16 units of `text` one by one.
template <typename Emit>
void DecodeUtf8(std::string_view text, Emit&& emit) {
  size_t i = 0;
  while (i < text.size()) {
    const unsigned char lead = static_cast<unsigned char>(text[i++]);
    if (lead < 0x80) {
      emit(static_cast<char16_t>(lead));
      continue;
    }
    // The allowed range of the second byte excludes overlong forms, surrogates and values past U+10FFFF.
    int trailing = 0;
    char32_t cp = 0;
    // These bounds apply to the next byte only. Some leads narrow them for the second byte, and
    // the loop widens them again afterwards.
    unsigned char low = 0x80, high = 0xBF;
    // 0xC0 and 0xC1 could only start overlong forms, and leads above 0xF4 only values past
    // U+10FFFF. They end in the last branch together with stray continuation bytes.
    if (lead >= 0xC2 && lead <= 0xDF) {
      trailing = 1;
      cp = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      trailing = 2;
      cp = lead & 0x0F;
      // E0 followed by a byte below A0 would encode a value under U+0800, which has a shorter
      // form; ED followed by A0 or more would encode a surrogate.
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      trailing = 3;
      cp = lead & 0x07;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      emit(kReplacement);
      continue;
    }
    bool complete = true;
    for (int k = 0; k < trailing; ++k) {
      const unsigned char next = i < text.size() ? static_cast<unsigned char>(text[i]) : 0;
      if (i >= text.size() || next < low || next > high) {
        complete = false;  // the offending byte starts the next sequence
        break;
      }
      cp = (cp << 6) | (next & 0x3F);
      low = 0x80;
      high = 0xBF;
      ++i;
    }
    if (!complete) {
      // One mark stands for the lead and the continuation bytes accepted so far.
      emit(kReplacement);
    } else if (cp < 0x10000) {
      emit(static_cast<char16_t>(cp));
    } else {
      // U+1F600 leaves 0xF600, whose upper ten bits 0x3D give D83D and lower ten bits 0x200 give
      // DE00.
      cp -= 0x10000;
      emit(static_cast<char16_t>(0xD800 + (cp >> 10)));
      emit(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    }
  }
}

}  // namespace

// Returns the number of units the whole text needs, even when fewer fit, and adds no NUL. With
// capacity 0 nothing is stored, so `out` may be null.
size_t Utf8ToUtf16(std::string_view text, WCHAR* out, size_t capacity) {
  size_t count = 0;
  DecodeUtf8(text, [&](char16_t unit) {
    if (count < capacity) out[count] = unit;
    ++count;
  });
  return count;
}

std::u16string Utf8ToUtf16(std::string_view text) {
  // Decodes twice, first to count and then to fill, so the string gets its exact size at once.
  std::u16string out(Utf8ToUtf16(text, nullptr, 0), u'\0');
  Utf8ToUtf16(text, out.data(), out.size());
  return out;
}

std::string Utf16ToUtf8(std::u16string_view text) {
  std::string out;
  // A lower bound: each unit yields at least one byte on average, and plain ASCII exactly one.
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t u = text[i];
    if (IsHighSurrogate(u) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
      // The increment consumes the low half as well. D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
      // 0x1F600.
      u = 0x10000 + ((u - 0xD800) << 10) + (text[++i] - 0xDC00);
    } else if (IsHighSurrogate(u) || IsLowSurrogate(u)) {
      u = kReplacement;
    }
    AppendUtf8(out, u);
  }
  return out;
}

size_t WideLength(const WCHAR* text) { return text ? std::char_traits<WCHAR>::length(text) : 0; }

size_t WideCopy(WCHAR* dest, size_t capacityChars, std::u16string_view source) {
  // Must come first: the subtraction below would wrap around for a capacity of zero.
  if (capacityChars == 0) return 0;
  const size_t count = std::min(source.size(), capacityChars - 1);
  // move, unlike copy, allows the source to overlap the destination.
  std::char_traits<WCHAR>::move(dest, source.data(), count);
  dest[count] = 0;
  return count;
}

// Replaces one unit by one unit, so the length stays the same. A caller that passes the same
// string again can reuse its storage.
void UpcaseWideInto(std::u16string_view text, std::u16string* out) {
  out->assign(text);
  for (WCHAR& c : *out) c = UpcaseWide(c);
}

std::u16string UpcasedWide(std::u16string_view text) {
  std::u16string upcased;
  UpcaseWideInto(text, &upcased);
  return upcased;
}

// Names compared are mostly spelt alike: a code unit equal as it stands needs no upcasing.
int CompareWideNoCase(std::u16string_view a, std::u16string_view b) {
  const size_t common = std::min(a.size(), b.size());
  for (size_t i = 0; i < common; ++i) {
    if (a[i] == b[i]) continue;
    const int diff = static_cast<int>(UpcaseWide(a[i])) - static_cast<int>(UpcaseWide(b[i]));
    if (diff != 0) return diff;
  }
  // Reached when the common part matches, so the length decides and the shorter text sorts first.
  return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

bool EqualWideNoCase(std::u16string_view a, std::u16string_view b) {
  // Upcasing keeps the length, so texts of different length cannot be equal and need no scan.
  return a.size() == b.size() && CompareWideNoCase(a, b) == 0;
}

}  // namespace sim
