// GDI+ text: face mapping, measuring against drawing, padding of the generic formats, trimming,
// alignment and wrapping, and text as a path.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "platform/gui/gdiplus/drawn_text_cache.h"
#include "platform/gui/gdiplus/tests/gdiplus_support.h"

namespace {

using namespace Gdiplus;
using gdiplus_test::GdiplusTest;
using gdiplus_test::InkBox;

// Returns the box MeasureString reports for a null-terminated text, on a one-pixel bitmap that
// only serves to get a Graphics. The default layout is 10000 wide, so the short strings used here
// stay on one line unless a test passes its own box. A null format is passed through as it is.
RectF Measure(const WCHAR* text, const Font& font, const StringFormat* format = StringFormat::GenericTypographic(),
              RectF layout = RectF(0, 0, 10000, 100)) {
  Bitmap scratch(1, 1);
  Graphics g(&scratch);
  RectF box;
  EXPECT_EQ(g.MeasureString(text, -1, &font, layout, format, &box), Ok);
  return box;
}

// Equal widths and heights stand as evidence that two face names resolve to the same glyphs,
// whether the name is a Windows face, an unknown one or a differently cased spelling.
TEST_F(GdiplusTest, EveryFaceButDejaVuOnesMapsToDejaVuSans) {
  const Font dejaVu(u"DejaVu Sans", 10);
  const RectF reference = Measure(u"Hz250", dejaVu);
  // Without a real width here, the equality checks in the loop would also hold if nothing were
  // measured.
  EXPECT_GT(reference.Width, 20);
  for (const char16_t* face : {u"Tahoma", u"MS Shell Dlg 2", u"No Such Face", u"dejavu sans"}) {
    const Font font(face, 10);
    EXPECT_EQ(font.GetLastStatus(), Ok) << sim::text::ResolveFamily(face);
    const RectF box = Measure(u"Hz250", font);
    EXPECT_FLOAT_EQ(box.Width, reference.Width);
    EXPECT_FLOAT_EQ(box.Height, reference.Height);
  }
  // A serif face and a bold style must give other widths, which shows that the comparison can tell
  // faces apart.
  EXPECT_NE(Measure(u"Hz250", Font(u"DejaVu Serif", 10)).Width, reference.Width);
  EXPECT_GT(Measure(u"Hz250", Font(u"Tahoma", 10, FontStyleBold)).Width, reference.Width);
  // Points are 96 DPI: 10 pt is 13 1/3 px; the same in pixels measures the same.
  EXPECT_FLOAT_EQ(Measure(u"Hz250", Font(u"Tahoma", 40.0f / 3, FontStyleRegular, UnitPixel)).Width, reference.Width);

  // The failure has to travel from the family to the font built on it, and from there to a
  // measuring call that uses the font.
  FontFamily empty(u"");
  EXPECT_EQ(empty.GetLastStatus(), FontFamilyNotFound);
  Font none(&empty, 10);
  EXPECT_EQ(none.GetLastStatus(), FontFamilyNotFound);
  Bitmap scratch(1, 1);
  Graphics g(&scratch);
  RectF box;
  EXPECT_NE(g.MeasureString(u"x", -1, &none, PointF(0, 0), &box), Ok);
  // GetFamilyName writes up to LF_FACESIZE characters, terminator included, so the buffer must not
  // be smaller.
  WCHAR name[LF_FACESIZE];
  ASSERT_EQ(FontFamily::GenericSansSerif()->GetFamilyName(name), Ok);
  EXPECT_EQ(std::u16string(name), u"DejaVu Sans");
}

// Carets and selections rely on this: the measured width of the first n characters must match the
// caret position after n characters in the layout of the whole word.
TEST_F(GdiplusTest, PrefixWidthsAreWhereTheWholeStringDrawsThem) {
  const Font font(u"Tahoma", 10);
  const std::u16string word = u"Equaliser";
  const sim::gdiplus::PlacedText whole =
      sim::gdiplus::PlaceText(word.c_str(), -1, font.Spec(), RectF(0, 0, 0, 0), false, StringFormat::GenericTypographic());
  double previous = 0;
  // Runs from one letter to all nine. Starting from a previous width of 0, each prefix must be
  // strictly wider than the last and lie within half a pixel of the caret.
  for (size_t n = 1; n <= word.size(); ++n) {
    const std::u16string prefix = word.substr(0, n);
    const double width = Measure(prefix.c_str(), font).Width;
    EXPECT_GT(width, previous) << n;
    EXPECT_NEAR(width, whole.layout->CaretX(n), 0.5) << n;
    previous = width;
  }
  // The drawn word starts where its first glyph alone does and ends within its measured width.
  Bitmap prefixInk(200, 30), wholeInk(200, 30);
  SolidBrush black(Color(0xFF000000));
  // Each Graphics is a temporary that ends with its statement, so the drawing is finished before
  // InkBox reads the bitmap.
  Graphics(&prefixInk).DrawString(u"E", -1, &font, PointF(0, 0), StringFormat::GenericTypographic(), &black);
  Graphics(&wholeInk).DrawString(u"Equaliser", -1, &font, PointF(0, 0), StringFormat::GenericTypographic(), &black);
  EXPECT_EQ(InkBox(prefixInk).left, InkBox(wholeInk).left);
  // Rounding up and adding one pixel leaves room for a partly covered pixel at the right edge.
  EXPECT_LE(InkBox(wholeInk).right, std::ceil(Measure(u"Equaliser", font).Width) + 1);
}

TEST_F(GdiplusTest, GenericDefaultPadsBySixthOfAnEmOnEachSide) {
  const Font font(u"Tahoma", 10);  // em 13 1/3 px
  const RectF typographic = Measure(u"Hz250", font);
  const RectF padded = Measure(u"Hz250", font, StringFormat::GenericDefault());
  // 13.3333 / 6 is about 2.22 pixels a side, so the default format measures about 4.44 pixels
  // wider than the typographic one.
  EXPECT_NEAR(padded.Width - typographic.Width, 2 * 13.3333 / 6, 1e-3);
  EXPECT_FLOAT_EQ(padded.Height, typographic.Height);
  EXPECT_NEAR(padded.Height, font.GetHeight(96.0f), 1e-3);
  // A null format must measure like GenericDefault, padding included, not like the typographic
  // format.
  const RectF nullFormat = Measure(u"Hz250", font, nullptr);
  EXPECT_FLOAT_EQ(nullFormat.Width, padded.Width);
  // Trailing spaces count only when asked for.
  EXPECT_FLOAT_EQ(Measure(u"Hz250  ", font).Width, typographic.Width);
  // GenericTypographic hands out a shared object, so the flag goes on a copy. The flags already
  // set are kept by or-ing the new one in.
  StringFormat trailing(StringFormat::GenericTypographic());
  trailing.SetFormatFlags(trailing.GetFormatFlags() | StringFormatFlagsMeasureTrailingSpaces);
  EXPECT_GT(Measure(u"Hz250  ", font, &trailing).Width, typographic.Width + 4);
  EXPECT_EQ(Measure(u"", font).Width, 0);
}

// Trimmed text must stay within the layout box both when drawn and when measured. The box spans 10
// to 70 across and 5 to 25 down.
TEST_F(GdiplusTest, NoWrapWithEllipsisStaysInsideItsBox) {
  const Font font(u"Tahoma", 10);
  StringFormat format(StringFormatFlagsNoWrap);
  format.SetTrimming(StringTrimmingEllipsisCharacter);
  const RectF box(10, 5, 60, 20);
  Bitmap target(200, 40);
  Graphics g(&target);
  SolidBrush black(Color(0xFF000000));
  ASSERT_EQ(g.DrawString(u"Equaliser settings for the speakers", -1, &font, box, &format, &black), Ok);
  const RECT ink = InkBox(target);
  // The upper bounds below would also suit text trimmed away to nothing, so a minimum width of ink
  // is asked for first.
  EXPECT_GT(ink.right - ink.left, 30) << "something is drawn";
  EXPECT_GE(ink.left, 10);
  EXPECT_LE(ink.right, 70);
  EXPECT_GE(ink.top, 5);
  EXPECT_LE(ink.bottom, 25);
  RectF measured;
  g.MeasureString(u"Equaliser settings for the speakers", -1, &font, box, &format, &measured);
  EXPECT_LE(measured.Width, 60);
}

TEST_F(GdiplusTest, AlignmentAndWrappingPlaceTheBox) {
  const Font font(u"Tahoma", 10);
  const RectF single = Measure(u"Hz250", font);
  StringFormat centred(StringFormat::GenericTypographic());
  centred.SetAlignment(StringAlignmentCenter);
  centred.SetLineAlignment(StringAlignmentFar);
  const RectF layout(0, 0, 200, 100);
  const RectF box = Measure(u"Hz250", font, &centred, layout);
  // The left edge is half of what the text leaves free of the 200 pixels, and far line alignment
  // puts the bottom edge at 100.
  EXPECT_NEAR(box.X, (200 - single.Width) / 2, 0.5);
  EXPECT_NEAR(box.Y + box.Height, 100, 0.01);
  // Around an origin point: centred and far.
  Bitmap scratch(1, 1);
  Graphics g(&scratch);
  RectF around;
  // A point gives the layout no size, so the alignment is taken about the point itself: the box is
  // centred on x = 100 and its bottom rests on y = 50.
  g.MeasureString(u"Hz250", -1, &font, PointF(100, 50), &centred, &around);
  EXPECT_NEAR(around.X + around.Width / 2, 100, 0.01);
  EXPECT_NEAR(around.GetBottom(), 50, 0.01);
  // Words wrap in a narrow box, lines one line height apart.
  INT lines = 0;
  RectF wrapped;
  // The height of 1000 leaves room for every line, so only the width of 45 shapes the result. The
  // last argument receives the number of lines.
  g.MeasureString(u"one two three four", -1, &font, RectF(0, 0, 45, 1000), StringFormat::GenericTypographic(),
                  &wrapped, nullptr, &lines);
  // Only a lower bound is set for the lines, and the height is then checked against the count that
  // was reported.
  EXPECT_GE(lines, 3);
  EXPECT_NEAR(wrapped.Height, lines * font.GetHeight(96.0f), 0.5);
  EXPECT_LE(wrapped.Width, 45);
  // Without wrapping the centred line stays one line, centred on the box.
  StringFormat noWrap(StringFormatFlagsNoWrap);
  noWrap.SetAlignment(StringAlignmentCenter);
  RectF unwrapped;
  g.MeasureString(u"one two three four", -1, &font, RectF(0, 0, 45, 1000), &noWrap, &unwrapped, nullptr, &lines);
  EXPECT_EQ(lines, 1);
  // Half of 45 is 22.5, and the middle of the line must be there however wide the line is.
  EXPECT_NEAR(unwrapped.X + unwrapped.Width / 2, 22.5, 0.5);
}

TEST_F(GdiplusTest, AddStringGivesFillableOutlinesInsideTheLayout) {
  GraphicsPath path;
  FontFamily family(u"Tahoma");
  // The size 20 is an em height in the path's own units, not points, and the null format leaves
  // the layout at its defaults.
  ASSERT_EQ(path.AddString(u"Hz", -1, &family, FontStyleBold, 20, RectF(5, 5, 100, 40), nullptr), Ok);
  EXPECT_GT(path.GetPointCount(), 10);
  RectF bounds;
  path.GetBounds(&bounds);
  EXPECT_GE(bounds.X, 5);
  EXPECT_GE(bounds.Y, 5);
  // The layout starts at 5 and is 100 wide, so its right edge is 105.
  EXPECT_LE(bounds.GetRight(), 105);
  Bitmap target(120, 50);
  Graphics g(&target);
  SolidBrush black(Color(0xFF000000));
  g.FillPath(&black, &path);
  const RECT ink = InkBox(target);
  // Filling the path must put ink where its bounds say. One pixel of tolerance covers the step
  // from fractional outlines to whole pixels.
  EXPECT_NEAR(ink.left, bounds.X, 1);
  EXPECT_NEAR(ink.right, bounds.GetRight(), 1);
}

}  // namespace

namespace {

// Texts drawn onto clear bitmaps are kept: a repeat gives the same pixels, a draw differing in colour,
// text or format is drawn anew, and a text onto a bitmap that is not clear is drawn over what is there.
TEST_F(GdiplusTest, TextsOnClearBitmapsAreKeptAndOnlyEqualDrawsReuseThem) {
  const Font font(u"Skin Face", 9);
  StringFormat centred;
  centred.SetAlignment(StringAlignmentCenter);
  centred.SetLineAlignment(StringAlignmentCenter);
  // One draw to try. With background set, the bitmap is painted red first and so is no longer
  // clear when the text arrives.
  struct Draw {
    const WCHAR* text;
    ARGB colour;
    const StringFormat* format;
    bool background;
  };
  // Each call draws on a new bitmap, so equal results cannot come from pixels left by an earlier
  // call. The pixels come back row by row, with (x, y) at index y * 70 + x.
  auto render = [&](const Draw& d) {
    auto bitmap = std::make_unique<Bitmap>(70, 20, PixelFormat32bppPARGB);
    Graphics g(bitmap.get());
    if (d.background) {
      SolidBrush red(Color(0xFFFF0000));
      g.FillRectangle(&red, 0, 0, 70, 20);
    }
    g.SetTextRenderingHint(TextRenderingHintAntiAlias);
    SolidBrush brush{Color(d.colour)};
    EXPECT_EQ(g.DrawString(d.text, -1, &font, RectF(0, 0, 70, 20), d.format, &brush), Ok);
    std::vector<std::uint32_t> pixels;
    for (int y = 0; y < 20; ++y)
      for (int x = 0; x < 70; ++x) pixels.push_back(gdiplus_test::Raw(*bitmap, x, y));
    return pixels;
  };
  // The kept draws outlive a single test, so the counts below hold only when starting from an
  // empty store.
  sim::gdiplus::ClearKeptText();
  const Draw base{u"Speaker", 0xFF202020, &centred, false};
  const auto first = render(base);
  EXPECT_EQ(sim::gdiplus::KeptTextEntries(), 1u);
  EXPECT_EQ(render(base), first);
  EXPECT_EQ(sim::gdiplus::KeptTextEntries(), 1u) << "the repeat reused the kept draw";
  // Each entry differs from base in just one respect: text, colour, then format. Each must give
  // other pixels and add an entry, making 1 + 3 = 4.
  const Draw others[] = {{u"Speakers", 0xFF202020, &centred, false},
                         {u"Speaker", 0xFF2020F0, &centred, false},
                         {u"Speaker", 0xFF202020, nullptr, false}};
  int n = 0;
  for (const Draw& d : others) EXPECT_NE(render(d), first) << "draw " << n++;
  EXPECT_EQ(sim::gdiplus::KeptTextEntries(), 4u);
  // Equal to base except for the background. Index 0 is the top left corner, which the centred
  // text does not reach, so it must still be red, and the count must stay at 4.
  const auto over = render({u"Speaker", 0xFF202020, &centred, true});
  EXPECT_EQ(over[0], 0xFFFF0000u) << "drawn over the background, not replaced by the kept draw";
  EXPECT_EQ(sim::gdiplus::KeptTextEntries(), 4u);
  sim::gdiplus::ClearKeptText();
}

}  // namespace
