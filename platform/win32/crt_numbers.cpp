#include "platform/win32/crt_numbers.h"

#include <locale.h>

#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>

namespace ucrt {
namespace {

bool IsSpace(WCHAR c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); }

int DigitValue(WCHAR c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'z') return c - u'a' + 10;
  if (c >= u'A' && c <= u'Z') return c - u'A' + 10;
  return 99;
}

void SetEnd(WCHAR** end, const WCHAR* at) {
  if (end) *end = const_cast<WCHAR*>(at);
}

}  // namespace

LONG wcstol(const WCHAR* text, WCHAR** end, int base) {
  SetEnd(end, text);
  if (!text || base < 0 || base == 1 || base > 36) return 0;
  const WCHAR* p = text;
  while (IsSpace(*p)) ++p;
  bool negative = false;
  if (*p == u'+' || *p == u'-') negative = *p++ == u'-';
  if ((base == 0 || base == 16) && p[0] == u'0' && (p[1] == u'x' || p[1] == u'X') && DigitValue(p[2]) < 16) {
    p += 2;
    base = 16;
  } else if (base == 0) {
    base = p[0] == u'0' ? 8 : 10;
  }
  // Accumulated as a magnitude in 64 bits and clamped, so the host's long never decides the range.
  const int64_t limit = negative ? int64_t{1} << 31 : (int64_t{1} << 31) - 1;
  int64_t magnitude = 0;
  const WCHAR* digits = p;
  for (; DigitValue(*p) < base; ++p) {
    magnitude = magnitude * base + DigitValue(*p);
    if (magnitude > limit) magnitude = limit + 1;  // stays above the limit, never overflows
  }
  if (p == digits) return 0;
  SetEnd(end, p);
  if (magnitude > limit) return negative ? std::numeric_limits<LONG>::min() : std::numeric_limits<LONG>::max();
  return static_cast<LONG>(negative ? -magnitude : magnitude);
}

double wcstod(const WCHAR* text, WCHAR** end) {
  SetEnd(end, text);
  if (!text) return 0.0;
  // Only ASCII can belong to a number: the prefix of ASCII characters goes to the host's parser.
  std::string narrow;
  for (const WCHAR* p = text; *p != 0 && *p < 0x80; ++p) narrow += static_cast<char>(*p);
  static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  char* narrowEnd = nullptr;
  const double value = strtod_l(narrow.c_str(), &narrowEnd, c);
  SetEnd(end, text + (narrowEnd - narrow.c_str()));
  return value;
}

}  // namespace ucrt
