// GDI text on memory DCs: fonts as objects, metrics, DrawTextW's layout flags and TextOutW's colours.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>

#include "platform/gui/gdi/device_context.h"
#include "platform/gui/text/gdi_text.h"
#include "platform/base/wstring.h"
#include "platform/gui/text/text_engine.h"
#include "platform/win32/error.h"
#include "platform/win32/registry.h"
#include "platform/win32/tests/user_machine_test.h"

namespace {

// A memory DC over a top-down DIB section, white and opaque, with a font selected.
struct TextCanvas {
  TextCanvas(int width, int height, LONG fontHeight = -13, std::u16string face = u"Tahoma")
      : width(width), height(height) {
    BITMAPINFO info{};
    // The negative height makes row 0 the top row. At 32 bits a pixel the rows have no padding, so
    // pixel (x, y) is simply bits[y * width + x].
    info.bmiHeader = BITMAPINFOHEADER{sizeof(BITMAPINFOHEADER), width, -height, 1, 32, BI_RGB};
    // The pixel memory belongs to the bitmap, so bits may be read only until the bitmap is
    // deleted.
    bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, reinterpret_cast<void**>(&bits), nullptr, 0);
    // The top byte is set as well, because Ink compares whole 32-bit values and would count white
    // with another alpha as ink.
    for (int i = 0; i < width * height; ++i) bits[i] = 0xFFFFFFFF;
    dc = CreateCompatibleDC(nullptr);
    previousBitmap = SelectObject(dc, bitmap);
    LOGFONTW lf{};
    lf.lfHeight = fontHeight;
    lf.lfWeight = FW_NORMAL;
    // copy adds no terminator. Stopping at LF_FACESIZE - 1 characters leaves the last element of
    // the zeroed structure as one, even for an overlong name.
    face.copy(lf.lfFaceName, std::min<size_t>(face.size(), LF_FACESIZE - 1));
    font = CreateFontIndirectW(&lf);
    previousFont = SelectObject(dc, font);
  }
  // The DC gets its first objects back before anything is deleted, since a bitmap or font must not
  // be deleted while it is selected into a DC.
  ~TextCanvas() {
    SelectObject(dc, previousFont);
    SelectObject(dc, previousBitmap);
    DeleteDC(dc);
    DeleteObject(bitmap);
    DeleteObject(font);
  }
  std::uint32_t At(int x, int y) const { return bits[y * width + x]; }
  // The box of pixels that are not white.
  RECT Ink() const {
    // The box starts inside out, so a blank canvas gives {width, height, 0, 0} and a right edge of
    // 0 means no ink. Right and bottom are exclusive: a single pixel at (3, 5) gives {3, 5, 4, 6}.
    RECT box{width, height, 0, 0};
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x)
        if (At(x, y) != 0xFFFFFFFF) {
          box.left = std::min<LONG>(box.left, x), box.top = std::min<LONG>(box.top, y);
          box.right = std::max<LONG>(box.right, x + 1), box.bottom = std::max<LONG>(box.bottom, y + 1);
        }
    return box;
  }
  int width, height;
  std::uint32_t* bits = nullptr;
  HBITMAP bitmap;
  HDC dc;
  HFONT font;
  HGDIOBJ previousBitmap, previousFont;
};

TEST(GdiText, FontsAreObjectsWithTheirLogFontAndCellMetrics) {
  // Counted before the canvases exist and compared after the inner block has destroyed them, so a
  // bitmap, DC or font left behind shows as a difference.
  const size_t objects = sim::gdi::LiveObjectCount();
  {
    TextCanvas canvas(10, 10);
    LOGFONTW back{};
    ASSERT_EQ(GetObjectW(canvas.font, sizeof back, &back), static_cast<int>(sizeof back));
    EXPECT_EQ(back.lfHeight, -13);
    EXPECT_EQ(std::u16string(back.lfFaceName), u"Tahoma");
    TEXTMETRICW tm{};
    ASSERT_TRUE(GetTextMetricsW(canvas.dc, &tm));
    EXPECT_EQ(tm.tmHeight, tm.tmAscent + tm.tmDescent);
    // A negative lfHeight asks for the character height without internal leading, so whatever the
    // cell has beyond 13 is the leading: a cell of 16 would leave 3.
    EXPECT_EQ(tm.tmInternalLeading, tm.tmHeight - 13);
    EXPECT_GT(tm.tmAveCharWidth, 4);
    EXPECT_EQ(tm.tmWeight, FW_NORMAL);
    SIZE extent{};
    ASSERT_TRUE(GetTextExtentPoint32W(canvas.dc, u"Hz250", 5, &extent));
    EXPECT_EQ(extent.cy, tm.tmHeight);
    SIZE longer{};
    GetTextExtentPoint32W(canvas.dc, u"Hz250 Hz", 8, &longer);
    EXPECT_GT(longer.cx, extent.cx);
    // A positive height is the cell.
    TextCanvas cell(10, 10, 20);
    GetTextMetricsW(cell.dc, &tm);
    EXPECT_NEAR(tm.tmHeight, 20, 1);
    // The stock GUI font selects and measures too.
    HGDIOBJ gui = GetStockObject(DEFAULT_GUI_FONT);
    HGDIOBJ previous = SelectObject(canvas.dc, gui);
    EXPECT_TRUE(GetTextMetricsW(canvas.dc, &tm));
    SelectObject(canvas.dc, previous);
  }
  EXPECT_EQ(sim::gdi::LiveObjectCount(), objects);
}

// A character the selected face lacks is drawn from another face, on the selected face's lines: the text
// measures the font's height, whatever script it is in, and its glyphs stay inside its cell.
TEST(GdiText, EveryScriptOfThePanelsLanguagesHasGlyphsAndAMissingOneIsCounted) {
  struct Case {
    std::u16string text;
    bool missing;
  };
  const Case cases[] = {
      {u"Dansk Français Türkçe Português", false}, {u"Русский", false}, {u"ไทย", false}, {u"日本語", false},
      {u"한국어", false}, {u"简体中文", false}, {u"繁體中文", false},
      {u"\U0010FFFD", true},  // a private-use character no face has
  };
  const sim::text::FontSpec spec{u"DejaVu Sans", 13};
  const double lineHeight = sim::text::Layout(spec, u"Hamburg").Height();
  for (const Case& c : cases) {
    TextCanvas canvas(200, 40);
    TEXTMETRICW tm{};
    ASSERT_TRUE(GetTextMetricsW(canvas.dc, &tm));
    // Only the change across the call counts, since earlier cases or tests may already have drawn
    // unknown glyphs.
    const int before = sim::text::UnknownGlyphsDrawn();
    // The length is in UTF-16 units, so the private-use character is passed as 2, its surrogate
    // pair.
    ASSERT_TRUE(TextOutW(canvas.dc, 2, 10, c.text.c_str(), static_cast<int>(c.text.size())));
    EXPECT_EQ(sim::text::UnknownGlyphsDrawn() > before, c.missing) << sim::Utf16ToUtf8(c.text);
    // This holds for the missing character too: it must leave a visible mark, not a gap.
    const RECT ink = canvas.Ink();
    EXPECT_LT(ink.left, ink.right) << sim::Utf16ToUtf8(c.text);
    // One pixel of spill is allowed above and below the cell: with a tmHeight of 16, ink may span
    // rows 9 up to, but not including, 27.
    EXPECT_GE(ink.top, 10 - 1) << sim::Utf16ToUtf8(c.text);
    EXPECT_LE(ink.bottom, 10 + tm.tmHeight + 1) << sim::Utf16ToUtf8(c.text);
    EXPECT_DOUBLE_EQ(sim::text::Layout(spec, c.text).Height(), lineHeight) << sim::Utf16ToUtf8(c.text);
    const sim::text::Layout twoLines(spec, c.text + u"\n" + c.text);
    // A taller fallback face on the first line must not push the second line down.
    EXPECT_DOUBLE_EQ(twoLines.LineAt(1).top, lineHeight) << sim::Utf16ToUtf8(c.text);
  }
}

class GdiTextOnAMachine : public sim::testing::UserMachineTest {
 protected:
  // Measures one fixed word in the given face. At 40 pixels two faces differ by many pixels, so
  // equal widths serve as the sign that the same face was used.
  static LONG WidthIn(const std::u16string& face) {
    TextCanvas canvas(10, 10, -40, face);
    SIZE extent{};
    GetTextExtentPoint32W(canvas.dc, u"Hamburgefonts", 13, &extent);
    return extent.cx;
  }
};

TEST_F(GdiTextOnAMachine, AFaceTheMachineLacksTakesTheRegistrysSubstitute) {
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Microsoft\\Windows NT\\CurrentVersion\\FontSubstitutes", 0,
                          KEY_ALL_ACCESS, &key),
            ERROR_SUCCESS);
  // The second entry names a face that is installed, to show that its substitute is ignored.
  for (const auto& [name, substitute] : {std::pair<std::u16string, std::u16string>{u"Fancy", u"DejaVu Serif"},
                                         {u"DejaVu Sans", u"DejaVu Serif"}, {u"Empty", u""}}) {
    // The size is in bytes and includes the terminator: the 12 characters of "DejaVu Serif" make
    // (12 + 1) * 2 = 26.
    RegSetValueExW(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(substitute.c_str()),
                   static_cast<DWORD>((substitute.size() + 1) * sizeof(WCHAR)));
  }
  RegCloseKey(key);
  const LONG sans = WidthIn(u"DejaVu Sans");
  const LONG serif = WidthIn(u"DejaVu Serif");
  // The comparisons below tell the faces apart by width alone, so they would prove nothing if
  // these two were equal. They would also be equal if the entry for DejaVu Sans had been applied.
  ASSERT_NE(sans, serif) << "an installed face is never substituted";
  EXPECT_EQ(WidthIn(u"Fancy"), serif);
  EXPECT_EQ(WidthIn(u"fancy"), serif) << "names match in any case";
  EXPECT_EQ(WidthIn(u"Tahoma"), sans) << "the machine's own substitute";
  EXPECT_EQ(WidthIn(u"Empty"), sans);
  EXPECT_EQ(WidthIn(u"No Such Face"), sans);
}

TEST(GdiText, DrawTextLinesAreTheFontHeightApart) {
  TextCanvas canvas(300, 100);
  TEXTMETRICW tm{};
  GetTextMetricsW(canvas.dc, &tm);
  struct Case {
    const char16_t* text;
    UINT format;
    LONG width;
    int lines;
  } cases[] = {
      {u"First line\nSecond line", DT_CALCRECT | DT_WORDBREAK, 290, 2},
      {u"First line\r\nSecond line", DT_CALCRECT | DT_WORDBREAK | DT_EXPANDTABS | DT_EXTERNALLEADING | DT_NOPREFIX, 290, 2},
      {u"First line\nSecond line", DT_CALCRECT | DT_SINGLELINE, 290, 1},
      {u"one two three four five six", DT_CALCRECT | DT_WORDBREAK, 70, 3},
      {u"one two three four five six", DT_CALCRECT | DT_CENTER, 70, 1},  // no word break: one long line
  };
  for (const Case& c : cases) {
    // The box starts with no height, so the height found afterwards comes from the call itself.
    RECT r{10, 10, 10 + c.width, 10};
    const int height = DrawTextW(canvas.dc, c.text, -1, &r, c.format);
    // The same line height is expected with and without DT_EXTERNALLEADING. With DT_SINGLELINE the
    // newline starts no second line, so the count is 1.
    EXPECT_EQ(height, c.lines * (tm.tmHeight + tm.tmExternalLeading)) << std::string(c.text, c.text + 5);
    EXPECT_EQ(r.bottom - r.top, height);
    EXPECT_GT(r.right, r.left);
    // Without word breaking, DT_CALCRECT may widen the rectangle past the box to hold the whole
    // line, so the limit is checked only for wrapped text.
    if (c.format & DT_WORDBREAK) {
      EXPECT_LE(r.right, 10 + c.width);
    }
  }
  EXPECT_EQ(canvas.Ink().right, 0) << "DT_CALCRECT draws nothing";
}

TEST(GdiText, DrawTextAlignsClipsAndEllipsises) {
  TextCanvas canvas(300, 60);
  SetBkMode(canvas.dc, TRANSPARENT);
  // The box is 60 pixels wide, too narrow for the text. Ink must stay within it yet span more than
  // 40 pixels, which shows the text was shortened rather than dropped.
  RECT narrow{20, 5, 80, 25};
  DrawTextW(canvas.dc, u"Equaliser settings for the speakers", -1, &narrow, DT_SINGLELINE | DT_END_ELLIPSIS);
  RECT ink = canvas.Ink();
  EXPECT_GE(ink.left, 20);
  EXPECT_LE(ink.right, 80);
  EXPECT_GT(ink.right - ink.left, 40);

  TextCanvas centred(300, 60);
  SetBkMode(centred.dc, TRANSPARENT);
  RECT box{0, 0, 300, 60};
  DrawTextW(centred.dc, u"Hz", -1, &box, DT_SINGLELINE | DT_CENTER | DT_VCENTER);
  ink = centred.Ink();
  EXPECT_NEAR((ink.left + ink.right) / 2.0, 150, 2);
  // The looser tolerance is for the vertical axis, where the font's cell is centred and the ink of
  // "Hz" need not lie in the middle of that cell.
  EXPECT_NEAR((ink.top + ink.bottom) / 2.0, 30, 4);
}

TEST(GdiText, TextOutUsesTheTextColourBackgroundModeAndViewportOrigin) {
  TextCanvas canvas(200, 60);
  // A COLORREF keeps red in its low byte, while the pixels read back keep it in bits 16 to 23:
  // RGB(255, 0, 0) is 0x0000FF here and 0xFFFF0000 in the bitmap.
  SetTextColor(canvas.dc, RGB(255, 0, 0));
  SetBkColor(canvas.dc, RGB(0, 0, 255));
  SetBkMode(canvas.dc, OPAQUE);
  // Logical (0, 0) now falls on device pixel (100, 20). Ink and At read the bitmap directly, so
  // their coordinates include this shift.
  SetViewportOrgEx(canvas.dc, 100, 20, nullptr);
  ASSERT_TRUE(TextOutW(canvas.dc, 0, 0, u"Hz", 2));
  SIZE extent{};
  GetTextExtentPoint32W(canvas.dc, u"Hz", 2, &extent);
  // The blue background is not white, so here Ink gives the whole text cell and not just the
  // letters.
  const RECT ink = canvas.Ink();
  EXPECT_EQ(ink.left, 100);
  EXPECT_EQ(ink.top, 20);
  EXPECT_NEAR(ink.right, 100 + extent.cx, 1);
  EXPECT_EQ(ink.bottom, 20 + extent.cy);
  EXPECT_EQ(canvas.At(100, 20), 0xFF0000FFu) << "the background fills the cell";
  bool red = false;
  // Glyph edges blend red with blue, so the search is for at least one fully covered pixel of pure
  // red.
  for (int y = 20; y < ink.bottom; ++y)
    for (int x = 100; x < ink.right; ++x) red |= canvas.At(x, y) == 0xFFFF0000u;
  EXPECT_TRUE(red);

  TextCanvas clear(200, 60);
  SetBkMode(clear.dc, TRANSPARENT);
  TextOutW(clear.dc, 0, 0, u"Hz", 2);
  EXPECT_EQ(clear.At(0, 0), 0xFFFFFFFFu) << "a transparent background leaves the cell";
  // The extent measured on the other canvas applies here, as both select the same font. Two pixels
  // are allowed for ink beyond the advance width.
  EXPECT_LT(clear.Ink().right, extent.cx + 2);
}

}  // namespace

namespace {

struct Measured {
  double width, height;
  int lines;
  double left, caret;
  // Exact comparison of doubles is intended: equal requests must give identical numbers, not
  // merely close ones.
  bool operator==(const Measured& o) const {
    return width == o.width && height == o.height && lines == o.lines && left == o.left && caret == o.caret;
  }
};

Measured Measure(const sim::text::FontSpec& font, std::u16string_view text, const sim::text::LayoutOptions& options) {
  sim::text::Layout layout(font, text, options);
  // The caret before the fourth character depends on the widths of the first three, so it tells
  // faces apart even where line counts agree.
  return {layout.Width(), layout.Height(), layout.LineCount(), layout.LineAt(0).left, layout.CaretX(3)};
}

// Layouts are shared between equal requests: a request differing in any one font, text or option field
// measures as it would alone, and the first request's layout is unchanged by the others.
TEST(TextLayout, EqualRequestsShareALayoutAndEveryFieldTellsRequestsApart) {
  sim::text::FontSpec font{u"Skin Face", 12};
  sim::text::LayoutOptions wrapped;
  wrapped.width = 60;
  wrapped.wrap = true;
  const std::u16string text = u"Volume and balance";
  const Measured base = Measure(font, text, wrapped);
  // The base has to wrap, or the wider and unwrapped variants, which expect a single line, would
  // not differ from it.
  ASSERT_GT(base.lines, 1);
  EXPECT_EQ(Measure(font, text, wrapped), base);

  auto bold = font;
  bold.bold = true;
  auto larger = font;
  // Half a pixel more, so a request matched by its size in whole pixels would wrongly get the
  // 12-pixel layout.
  larger.pixelSize = 12.5;
  auto mono = font;
  mono.face = u"DejaVu Sans Mono";
  auto wide = wrapped;
  wide.width = 500;
  auto unwrapped = wrapped;
  unwrapped.wrap = false;
  auto centred = unwrapped;
  centred.align = sim::text::Align::Center;
  struct Case {
    const char* name;
    sim::text::FontSpec font;
    std::u16string text;
    sim::text::LayoutOptions options;
    bool (*differs)(const Measured& variant, const Measured& base);
  } cases[] = {
      {"bold", bold, text, wrapped, [](const Measured& v, const Measured& b) { return v.width != b.width; }},
      {"larger", larger, text, wrapped, [](const Measured& v, const Measured& b) { return v.height != b.height; }},
      {"another face", mono, text, wrapped, [](const Measured& v, const Measured& b) { return v.caret != b.caret; }},
      {"another text", font, u"Volume and balances", wrapped,
       [](const Measured& v, const Measured& b) { return v.width != b.width; }},
      {"a wider box", font, text, wide, [](const Measured& v, const Measured&) { return v.lines == 1; }},
      {"not wrapped", font, text, unwrapped, [](const Measured& v, const Measured&) { return v.lines == 1; }},
      {"centred", font, text, centred, [](const Measured& v, const Measured&) { return v.left < 0; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Measured variant = Measure(c.font, c.text, c.options);
    EXPECT_TRUE(c.differs(variant, base));
    // Asking again must repeat the variant's own numbers, not those of the base or of an earlier
    // case.
    EXPECT_EQ(Measure(c.font, c.text, c.options), variant);
  }
  // Repeated after all the variants, to catch one that altered the layout the first request
  // shares.
  EXPECT_EQ(Measure(font, text, wrapped), base);
}

}  // namespace
