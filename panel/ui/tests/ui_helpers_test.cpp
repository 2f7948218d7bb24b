// Markup value converters, wide-string helpers and the mouse-message drain.
#include "panel/ui/ui_helpers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>

#include "platform/gui/messages.h"
#include "platform/win32/code_pages.h"
#include "platform/win32/thread.h"

namespace {

// The tables mix well-formed texts with damaged ones, because the exact value a damaged text falls
// back to is part of the contract.
TEST(MarkupValues, ConvertersReadAttributeTextAsTheMarkupWritesIt) {
  struct ColorCase {
    const char16_t* text;
    Gdiplus::ARGB expected;
  };
  // Names match by exact case, so "red" falls back to white while "Lime" is found. A '#' text
  // counts as hexadecimal only at 7 or 9 characters, which rules out "#FFF" and the ten characters
  // of "#FF00FF00 ". Within that length, reading stops at the first bad digit: "#12345G" yields
  // 0x12345 and so 0xFF012345, and "#GGGGGG" yields opaque black.
  const ColorCase colors[] = {
      {u"#80FF0000", 0x80FF0000}, {u"#00FF00", 0xFF00FF00}, {u"#FFF", 0xFFFFFFFF},  {u"red", 0xFFFFFFFF},
      {u"Lime", 0xFF00FF00},      {u"Green", 0xFF008000},   {u"#GGGGGG", 0xFF000000}, {u"", 0xFFFFFFFF},
      {u"#12345G", 0xFF012345},   {u"Navy", 0xFF000080},    {u"#FF00FF00 ", 0xFFFFFFFF},
  };
  for (const ColorCase& c : colors) EXPECT_EQ(ParseColor(c.text), c.expected) << std::u16string(c.text).size();

  struct DoubleCase {
    const char16_t* text;
    double expected;
  };
  // Reading stops where the text ceases to be a number: "3e" drops the exponent that has no
  // digits, and "12,5" ends at the comma because only '.' is a decimal point. "1e400" overflows to
  // infinity.
  const DoubleCase doubles[] = {{u" -0.25", -0.25}, {u"1.5e2x", 150.0}, {u"", 0.0},     {u"abc", 0.0},
                                {u"+.5", 0.5},      {u"3e", 3.0},       {u"7.", 7.0},   {u"2E-1", 0.2},
                                {u"\t12,5", 12.0},  {u".", 0.0},        {u"1e400", HUGE_VAL}};
  for (const DoubleCase& c : doubles) EXPECT_DOUBLE_EQ(ParseDouble(c.text), c.expected);

  struct PointCase {
    const char16_t* text;
    LONG x, y;
  };
  const PointCase points[] = {{u"12,-5", 12, -5}, {u"7", 0, 7}, {u",3", 0, 3}, {u" 4 , 9", 4, 9}, {u"", 0, 0}};
  for (const PointCase& c : points) {
    const POINT p = ParsePoint(c.text);
    EXPECT_EQ(p.x, c.x);
    EXPECT_EQ(p.y, c.y);
  }

  struct ThicknessCase {
    const char16_t* text;
    RECT expected;
  };
  // The last number goes to the bottom and the ones before it fill from the left, so "1,2,3"
  // leaves right at 0. With five numbers the rest "4,5" is read as 4.
  const ThicknessCase thicknesses[] = {
      {u"1,2,3,4", {1, 2, 3, 4}}, {u"1,2,3", {1, 2, 0, 3}}, {u"1,2", {1, 0, 0, 2}}, {u"9", {0, 0, 0, 9}},
      {u"1,2,3,4,5", {1, 2, 3, 4}},
  };
  for (const ThicknessCase& c : thicknesses) {
    const RECT r = ParseThickness(c.text);
    EXPECT_EQ(r.left, c.expected.left);
    EXPECT_EQ(r.top, c.expected.top);
    EXPECT_EQ(r.right, c.expected.right);
    EXPECT_EQ(r.bottom, c.expected.bottom);
  }

  using Pieces = std::vector<std::u16string>;
  // Leading, trailing and repeated separators produce no empty pieces.
  EXPECT_EQ(SplitString(u"a,,b,", u","), (Pieces{u"a", u"b"}));
  EXPECT_EQ(SplitString(u"", u","), Pieces{});
  EXPECT_EQ(SplitString(u",;x;y,,", u",;"), (Pieces{u"x", u"y"}));
  EXPECT_EQ(SplitString(u"whole", u","), Pieces{u"whole"});
}

TEST(MarkupValues, WideHelpersKeepUtf16AndReportWhatTheyCannotMake) {
  // The three letters in the middle have upper-case forms or lie outside ASCII, and all must stay
  // as they are.
  std::u16string text = u"abz\u00e9\u00ff\u0444AZ";
  WideString::MakeUpper(text);
  EXPECT_EQ(text, u"ABZ\u00e9\u00ff\u0444AZ");

  std::unique_ptr<char[]> utf8(WideToCodePage(u"\u00e9", CP_UTF8));
  ASSERT_TRUE(utf8);
  // Three bytes are compared so that the terminator is checked along with the two bytes of the
  // letter.
  EXPECT_EQ(std::memcmp(utf8.get(), "\xC3\xA9\0", 3), 0);
  std::unique_ptr<char[]> ansi(WideToAnsi(u"\u00e9x"));
  ASSERT_TRUE(ansi);
  EXPECT_STREQ(ansi.get(), "\xE9x");
  // Null has three causes here: an empty text, a null text and a code page the conversion refuses.
  EXPECT_EQ(WideToCodePage(u"", CP_UTF8), nullptr);
  EXPECT_EQ(WideToCodePage(nullptr, CP_UTF8), nullptr);
  EXPECT_EQ(WideToCodePage(u"x", 1234), nullptr);

  // The difference is exactly the tolerance, and the comparison is strict, so this is not nearly
  // equal.
  EXPECT_FALSE(FloatNearlyEqual(1.0f, 1.5f, 0.5f));
  EXPECT_TRUE(FloatNearlyEqual(1.0f, 1.4f, 0.5f));
  EXPECT_TRUE(ColorEquals(0x80FF0000, 0x80FF0000));
  EXPECT_FALSE(ColorEquals(0x80FF0000, 0x81FF0000));

  const char16_t* name = u"Vol\u00fcme";
  EXPECT_EQ(WideString::Format(u"%s=%d", name, -3), u"Vol\u00fcme=-3");
  EXPECT_EQ(WideString::Format(nullptr), u"");
  EXPECT_EQ(WideString::Format(u"%s", u""), u"");
}

TEST(MouseDrain, DropsOnlyTheThreadsPendingMouseMessages) {
  const DWORD self = GetCurrentThreadId();
  MSG m;
  // A thread has no message queue until it first calls a message function, and posting to a thread
  // without one fails. This peek creates the queue and removes nothing.
  PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE);  // the thread's queue
  PostThreadMessageW(self, WM_MOUSEMOVE, 1, 0);
  PostThreadMessageW(self, WM_KEYDOWN, 2, 0);
  PostThreadMessageW(self, WM_LBUTTONDOWN, 3, 0);
  PostThreadMessageW(self, WM_TIMER, 4, 0);
  // 0x20E is the last message inside the drained range and 0x20F the first beyond it, so the pair
  // pins down the upper bound.
  PostThreadMessageW(self, 0x20E, 5, 0);
  PostThreadMessageW(self, 0x20F, 6, 0);
  DrainMouseMessages();
  // Each posted message carries its own wParam, so the list shows which ones survived and that
  // they kept their order.
  std::vector<std::pair<UINT, WPARAM>> left;
  while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) left.emplace_back(m.message, m.wParam);
  const std::vector<std::pair<UINT, WPARAM>> expected = {{WM_KEYDOWN, 2}, {WM_TIMER, 4}, {0x20F, 6}};
  EXPECT_EQ(left, expected);
}

}  // namespace
