// Number parsing of wide texts: the run-time's 32-bit range on a 64-bit host, and where parsing stops.
#include "platform/win32/crt_numbers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "platform/base/wstring.h"

namespace {

TEST(CrtNumbersTest, WcstolClampsToThirtyTwoBitsAndStopsAtTheFirstOtherCharacter) {
  // The field consumed is how far the end pointer moved from the start of the text. It is 0 when
  // no digits were found, even after a sign, as for "-". A number out of range is still read to
  // its last digit: "99999999999" clamps but consumes 11.
  struct Case {
    std::u16string text;
    int base;
    LONG value;
    size_t consumed;
  } const cases[] = {
      {u"-1", 10, -1, 2},
      {u"12abc", 10, 12, 2},
      {u"", 10, 0, 0},
      {u"abc", 10, 0, 0},
      {u" \t\n+7 ", 10, 7, 5},
      {u"-", 10, 0, 0},
      {u"2147483647", 10, 2147483647, 10},
      {u"2147483648", 10, 2147483647, 10},
      {u"99999999999", 10, 2147483647, 11},
      {u"-2147483648", 10, -2147483647 - 1, 11},
      {u"-99999999999999999999999", 10, -2147483647 - 1, 24},
      {u"0x1F", 16, 31, 4},
      {u"0x1F", 10, 0, 1},
      {u"0x", 0, 0, 1},
      {u"017", 0, 15, 3},
      {u"z", 36, 35, 1},
  };
  for (const Case& c : cases) {
    WCHAR* end = nullptr;
    EXPECT_EQ(ucrt::wcstol(c.text.c_str(), &end, c.base), c.value) << sim::Utf16ToUtf8(c.text);
    EXPECT_EQ(static_cast<size_t>(end - c.text.c_str()), c.consumed);
  }
}

TEST(CrtNumbersTest, WcstodReadsInTheCLocaleAndStopsAtNonAscii) {
  // The text before the degree sign is seven units long, counting the leading space, and -0.5
  // times 10 gives -5.
  std::u16string text = u" -0.5e1\u00B0";
  WCHAR* end = nullptr;
  EXPECT_EQ(ucrt::wcstod(text.c_str(), &end), -5.0);
  EXPECT_EQ(end - text.c_str(), 7);
  text = u"1,5";
  EXPECT_EQ(ucrt::wcstod(text.c_str(), &end), 1.0);
  EXPECT_EQ(end - text.c_str(), 1);
  text = u"x";
  EXPECT_EQ(ucrt::wcstod(text.c_str(), &end), 0.0);
  EXPECT_EQ(end, text.c_str());
  // Overflow yields infinity, and a null end pointer is accepted.
  EXPECT_TRUE(std::isinf(ucrt::wcstod(u"1e999", nullptr)));
}

}  // namespace
