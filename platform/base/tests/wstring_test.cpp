/*
 * Tests the conversions between UTF-8 and UTF-16 and the helpers for wide strings. Well-formed
 * text must survive the trip in both directions, and ill-formed input must turn into a definite
 * number of U+FFFD characters. The remaining tests cover length, bounded copying, upcasing and
 * comparison without regard to case.
 */
#include "platform/base/wstring.h"

#include <gtest/gtest.h>

namespace {

// The escaped cases sit on the edges where the UTF-8 length changes: U+007F and U+0080, U+07FF and
// U+0800, U+FFFF and U+10000, then the last code point. The embedded NUL needs explicit lengths,
// since a plain literal would end there.
TEST(Utf, RoundTripIsExact) {
  struct Case {
    std::string utf8;
    std::u16string utf16;
  } cases[] = {
      {"Größe 音 😀", u"Größe 音 😀"},
      {"\x7F", u"\x7F"},
      {"\xC2\x80", u"\u0080"},
      {"\xDF\xBF", u"\u07FF"},
      {"\xE0\xA0\x80", u"\u0800"},
      {"\xEF\xBF\xBF", u"\uFFFF"},
      {"\xF0\x90\x80\x80", u"\U00010000"},
      {"\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
      {std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sim::Utf8ToUtf16(c.utf8), c.utf16) << c.utf8;
    EXPECT_EQ(sim::Utf16ToUtf8(c.utf16), c.utf8) << c.utf8;
  }
}

// The number of marks matters. A byte that cannot continue a sequence is decoded afresh, so C0 AF
// gives two, while F0 9F 98, a valid beginning that merely ends early, gives one.
TEST(Utf, IllFormedInputBecomesReplacementCharacters) {
  struct Case {
    const char* utf8;
    std::u16string expected;
  } cases[] = {
      {"\xC0\xAF", u"\uFFFD\uFFFD"},                  // overlong
      {"\xE0\x80\x80", u"\uFFFD\uFFFD\uFFFD"},        // overlong three-byte form
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},        // encoded surrogate
      {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // past U+10FFFF
      {"\xF0\x9F\x98", u"\uFFFD"},                    // cut short at the end
      {"\xE2\x82" "A", u"\uFFFDA"},                   // cut short before a character
      {"\x80" "x", u"\uFFFDx"},                       // stray continuation byte
      {"\xFF", u"\uFFFD"},
  };
  for (const Case& c : cases) EXPECT_EQ(sim::Utf8ToUtf16(c.utf8), c.expected) << c.utf8;

  // The literals are split so that the 'b' is not read as another digit of the hex escape.
  EXPECT_EQ(sim::Utf16ToUtf8(u"a\xD800" "b"), "a\xEF\xBF\xBD" "b");
  // A low half before a high half is no pair, so each is replaced on its own.
  EXPECT_EQ(sim::Utf16ToUtf8(u"\xDC00\xD800"), "\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(sim::Utf16ToUtf8(u"\xD83D"), "\xEF\xBF\xBD");
}

TEST(WideString, LengthAndBoundedCopy) {
  EXPECT_EQ(sim::WideLength(nullptr), 0u);
  EXPECT_EQ(sim::WideLength(u"Gr\u00F6\u00DFe"), 5u);

  WCHAR buffer[6] = {u'#', u'#', u'#', u'#', u'#', u'#'};
  // Capacity 4 means three characters and the NUL, so index 4 keeps its marker.
  EXPECT_EQ(sim::WideCopy(buffer, 4, u"abcdef"), 3u);
  EXPECT_EQ(std::u16string_view(buffer), u"abc");
  EXPECT_EQ(buffer[4], u'#');
  EXPECT_EQ(sim::WideCopy(buffer, 0, u"xyz"), 0u);
  EXPECT_EQ(buffer[0], u'a');
}

// 0xF7 is the division sign and stays, as does the sharp s at 0xDF. 0xFF is the one case here
// whose capital, U+0178, lies outside Latin-1.
TEST(WideString, UpcaseCoversAsciiAndLatin1Only) {
  struct Case {
    WCHAR in, out;
  } cases[] = {
      {u'a', u'A'}, {u'z', u'Z'}, {u'A', u'A'}, {u'`', u'`'}, {u'{', u'{'}, {u'1', u'1'},
      {0xE0, 0xC0}, {0xE9, 0xC9}, {0xFE, 0xDE}, {0xF7, 0xF7}, {0xDF, 0xDF}, {0xFF, 0x178},
      {0x3B1, 0x3B1},  // Greek stays as it is
  };
  for (const Case& c : cases) EXPECT_EQ(sim::UpcaseWide(c.in), c.out) << std::hex << int(c.in);
}

TEST(WideString, CaseInsensitiveCompare) {
  EXPECT_TRUE(sim::EqualWideNoCase(u"\\RVASIOPrivateInterface", u"\\rvasioprivateINTERFACE"));
  EXPECT_TRUE(sim::EqualWideNoCase(u"gr\u00F6\u00DFe", u"GR\u00D6\u00DFE"));
  EXPECT_FALSE(sim::EqualWideNoCase(u"\u03B1", u"\u0391"));
  EXPECT_FALSE(sim::EqualWideNoCase(u"abc", u"abcd"));
  // When the shorter text matches the start of the longer one, the shorter sorts first.
  EXPECT_LT(sim::CompareWideNoCase(u"abc", u"ABCD"), 0);
  EXPECT_LT(sim::CompareWideNoCase(u"a", u"B"), 0);
  EXPECT_GT(sim::CompareWideNoCase(u"b", u"A"), 0);
  EXPECT_EQ(sim::CompareWideNoCase(u"", u""), 0);
}

}  // namespace
