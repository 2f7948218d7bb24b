/*
 * Tests the printf-style formatter in its UTF-16 and 8-bit versions. The conversion tests build
 * tables of formatted and expected text through the forms that return a string. The bounded tests
 * go through two small variadic wrappers, since the bounded forms take a va_list. Their buffers
 * are filled with '#' beforehand, so that a write past the capacity shows up as a changed marker.
 */
#include "platform/base/format.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/base/wstring.h"

namespace {

using sim::FormatNarrowF;
using sim::FormatWideF;

// Packs the variadic arguments into the va_list that the bounded form takes, and passes its result
// through unchanged.
int BoundedWide(WCHAR* buffer, size_t capacity, const WCHAR* format, ...) {
  va_list args;
  va_start(args, format);
  const int result = sim::FormatWide(buffer, capacity, format, args);
  va_end(args);
  return result;
}

// The 8-bit counterpart of BoundedWide.
int BoundedNarrow(char* buffer, size_t capacity, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int result = sim::FormatNarrow(buffer, capacity, format, args);
  va_end(args);
  return result;
}

// Some expected values follow from argument sizes: 0x12345 under %hd keeps its low 16 bits,
// 0x2345, which is 9029, and 0x1FF under %hhd keeps 0xFF, which is -1. A star width of -4 acts as
// the '-' flag with width 4, and a star precision of -1 counts as no precision. A given integer
// precision switches off zero padding, so %08.3d of 5 is padded with spaces.
TEST(FormatWide, Conversions) {
  // Typed nulls, so that each variadic argument has the pointer type its conversion reads.
  const WCHAR* nullWide = nullptr;
  const char* nullNarrow = nullptr;
  int untouched = 0;
  struct Case {
    std::u16string actual, expected;
  } cases[] = {
      // Strings and characters: the output's width by default, h narrow, l and w wide, capitals swap.
      {FormatWideF(u"%s|%ls|%ws", u"Gr\u00F6\u00DFe", u"\u97F3", u"\U0001F600"),
       u"Gr\u00F6\u00DFe|\u97F3|\U0001F600"},
      {FormatWideF(u"%S|%hs", "Gr\xF6\xDF" "e", "ab"), u"Gr\u00F6\u00DFe|ab"},
      {FormatWideF(u"%c%lc%wc%C%hc", u'\u97F3', u'b', u'c', 'D', '\xE9'), u"\u97F3bcD\u00E9"},
      {FormatWideF(u"%s %S %.2s", nullWide, nullNarrow, nullWide), u"(null) (null) (n"},
      {FormatWideF(u"[%5s][%-5s][%.2s][%5.1S]", u"ab", u"ab", u"abc", "xyz"), u"[   ab][ab   ][ab][    x]"},
      // LONG is 32-bit: %ld, %lu and %lx read a 32-bit argument.
      {FormatWideF(u"%ld %lu %lx %d", LONG(-1), ULONG(4000000000u), ULONG(0xFFFFFFFFu), -7),
       u"-1 4000000000 ffffffff -7"},
      {FormatWideF(u"%I64x %I64d %lld %llu", 0x123456789ABCDEF0ull, -1ll, LONGLONG(-9000000000), ~0ull),
       u"123456789abcdef0 -1 -9000000000 18446744073709551615"},
      {FormatWideF(u"%Iu %zu %Ix %I32d", SIZE_T(1) << 40, SIZE_T(5), ULONG_PTR(0xABCDEF012ull), LONG(-3)),
       u"1099511627776 5 abcdef012 -3"},
      {FormatWideF(u"%hd %hu %hhd %hhx", 0x12345, 0xFFFF, 0x1FF, 0x1FF), u"9029 65535 -1 ff"},
      {FormatWideF(u"%p|%p", reinterpret_cast<void*>(0x1234), nullptr), u"0000000000001234|0000000000000000"},
      {FormatWideF(u"[%20p][%-18p]", reinterpret_cast<void*>(0xFEDCBA9876543210ull),
                   reinterpret_cast<void*>(1)),
       u"[    FEDCBA9876543210][0000000000000001  ]"},
      // Flags, width and precision.
      {FormatWideF(u"%08X|%-6d|%+d|% d|%+u", 0xBEEFu, 42, 5, 5, 5u), u"0000BEEF|42    |+5| 5|5"},
      {FormatWideF(u"%#x|%#X|%#o|%#x|%o", 255u, 255u, 8u, 0u, 8u), u"0xff|0XFF|010|0|10"},
      {FormatWideF(u"%#010x|%-#8x|", 255u, 255u), u"0x000000ff|0xff    |"},
      {FormatWideF(u"%.3d|%08.3d|%.0d|%5.0d|%-05d", 5, 5, 0, 0, -5), u"005|     005||     |-5   "},
      {FormatWideF(u"%05d|%+05d|%x", -42, 42, -1), u"-0042|+0042|ffffffff"},
      {FormatWideF(u"%*d|%-*d|%*d|", 5, 42, 4, 7, -4, 7), u"   42|7   |7   |"},
      {FormatWideF(u"%.*s|%.*d|%.*d", 3, u"abcdef", 4, 7, -1, 7), u"abc|0007|7"},
      {FormatWideF(u"%d %d", INT32_MIN, INT32_MAX), u"-2147483648 2147483647"},
      {FormatWideF(u"%I64d", INT64_MIN), u"-9223372036854775808"},
      // Floating point.
      {FormatWideF(u"%.2f|%8.3f|%-8.1f|%+.1f|%08.2f", 3.14159, -1.5, 2.25, 2.0, -3.5),
       u"3.14|  -1.500|2.2     |+2.0|-0003.50"},
      {FormatWideF(u"%e|%E|%g|%G|%g|%.3g", 12345.678, 0.5, 0.0001, 1e-10, 100000.0, 3.14159),
       u"1.234568e+04|5.000000E-01|0.0001|1E-10|100000|3.14"},
      {FormatWideF(u"%f|%.0f|%#.0f|%*.*f", 1.0f, 2.5, 2.0, 7, 2, 1.005), u"1.000000|2|2.|   1.00"},
      // %% , %n and unknown conversions.
      {FormatWideF(u"100%% a%nb %d", &untouched, 3), u"100% ab 3"},
      {FormatWideF(u"%y|%k%d", 4), u"%y|%k4"},
      {FormatWideF(u"end%"), u"end%"},
  };
  // Both sides go through Utf16ToUtf8, so a mismatch is reported as 8-bit text.
  for (const Case& c : cases) {
    EXPECT_EQ(sim::Utf16ToUtf8(c.actual), sim::Utf16ToUtf8(c.expected));
  }
  // The %n in the table was given this variable's address. The formatter has to consume that
  // argument, or the %d after it would not print 3, but it must not store a count through it.
  EXPECT_EQ(untouched, 0);
}

// Here the capitals and the l and w prefixes take WCHAR, while plain %s and %c take char.
// Precision cuts before width pads: "%6.3ws" takes three characters of "abcdef" and pads them to
// six.
TEST(FormatNarrow, Conversions) {
  const WCHAR* nullWide = nullptr;
  struct Case {
    std::string actual, expected;
  } cases[] = {
      {FormatNarrowF("%s|%hs", "ab", "cd"), "ab|cd"},
      // WCHAR arguments narrow to Latin-1; anything above 0xFF becomes '?' (each half of a pair too).
      {FormatNarrowF("%S|%ls|%ws", u"Gr\u00F6\u00DFe", u"\u97F3", u"\U0001F600"), "Gr\xF6\xDF" "e|?|??"},
      {FormatNarrowF("%c%hc%C%lc%wc", 'a', 'b', u'\u00E9', u'\u97F3', u'z'), "ab\xE9?z"},
      {FormatNarrowF("%S|%ws|%s", nullWide, nullWide, static_cast<const char*>(nullptr)),
       "(null)|(null)|(null)"},
      {FormatNarrowF("%ws_%02d ch", u"Speakers", 3), "Speakers_03 ch"},
      {FormatNarrowF("[%6.3ws][%-4S]", u"abcdef", u"ab"), "[   abc][ab  ]"},
      {FormatNarrowF("%ld %lx %I64X %p", LONG(-2), ULONG(0x80000000u), 0xABCDEF0123ull,
                     reinterpret_cast<void*>(0xABC)),
       "-2 80000000 ABCDEF0123 0000000000000ABC"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.actual, c.expected);
}

TEST(FormatWide, BoundedOutputTruncatesAndTerminates) {
  const std::u16string prefix(48, u'p');
  // Two elements more than the largest capacity passed below, so index 50 can be inspected for an
  // overrun.
  WCHAR buffer[52];
  std::fill(std::begin(buffer), std::end(buffer), u'#');

  // 48 + "Out07" = 53 characters into 50: 49 kept, the NUL in the last slot, nothing past it.
  EXPECT_EQ(BoundedWide(buffer, 50, u"%sOut%02d", prefix.c_str(), 7), 53);
  // The view is built from a pointer and ends at the first NUL, so this equality also proves where
  // the terminator was put.
  EXPECT_EQ(std::u16string_view(buffer), prefix + u"O");
  EXPECT_EQ(buffer[50], u'#');

  // 44 + "Out07" = 49 characters fit exactly.
  EXPECT_EQ(BoundedWide(buffer, 50, u"%sOut%02d", prefix.substr(0, 44).c_str(), 7), 49);
  EXPECT_EQ(std::u16string_view(buffer), prefix.substr(0, 44) + u"Out07");

  // Padding and float digits are cut at the bound as well.
  EXPECT_EQ(BoundedWide(buffer, 4, u"%10d", 1), 10);
  EXPECT_EQ(std::u16string_view(buffer), u"   ");
  // "%f" of 1.5 is "1.500000", eight characters, of which three fit in front of the NUL.
  EXPECT_EQ(BoundedWide(buffer, 4, u"%f", 1.5), 8);
  EXPECT_EQ(std::u16string_view(buffer), u"1.5");

  // With capacity 0 there is no room even for the NUL, so the marker must survive while the full
  // length is still returned.
  buffer[0] = u'#';
  EXPECT_EQ(BoundedWide(buffer, 0, u"abc"), 3);
  EXPECT_EQ(buffer[0], u'#');
  // A null buffer is only counted for, even when the capacity passed with it is not zero.
  EXPECT_EQ(BoundedWide(nullptr, 10, u"%d", 12345), 5);
}

TEST(FormatNarrow, BoundedOutputTruncatesAndTerminates) {
  char buffer[12];
  std::fill(std::begin(buffer), std::end(buffer), '#');
  // "Speakers_03 ch" has 14 characters. Capacity 8 keeps seven of them and puts the NUL at index
  // 7, which leaves the marker at index 8 alone.
  EXPECT_EQ(BoundedNarrow(buffer, 8, "%ws_%02d ch", u"Speakers", 3), 14);
  EXPECT_STREQ(buffer, "Speaker");
  EXPECT_EQ(buffer[8], '#');

  // A capacity of one has room for the terminator only.
  EXPECT_EQ(BoundedNarrow(buffer, 1, "%d", 5), 1);
  EXPECT_EQ(buffer[0], '\0');
}

}  // namespace
