// The text engine's language: the forms of the Han characters and where lines may break.
#include <gtest/gtest.h>

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "platform/base/wstring.h"
#include "platform/gui/text/glyph_masks.h"
#include "platform/gui/text/text_engine.h"
#include "platform/gui/text/thai_words.h"

namespace {

using sim::text::FontSpec;
using sim::text::Layout;
using sim::text::LayoutOptions;

// The ink of one text drawn black on white with its baseline on a whole pixel, cut to its bounding box:
// the same glyph from the same face gives the same ink whatever the line's ascent.
std::vector<unsigned char> Ink(const FontSpec& font, std::u16string_view text) {
  constexpr int kSize = 80;
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_A8, kSize, kSize);
  cairo_t* cr = cairo_create(surface);
  const Layout layout(font, text);
  layout.DrawLine(cr, 0, 8, 8 + std::round(layout.LineAt(0).baseline));
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  int left = kSize, top = kSize, right = 0, bottom = 0;
  for (int y = 0; y < kSize; ++y)
    for (int x = 0; x < kSize; ++x)
      if (data[y * stride + x]) left = std::min(left, x), top = std::min(top, y), right = std::max(right, x + 1),
                                bottom = std::max(bottom, y + 1);
  std::vector<unsigned char> ink{static_cast<unsigned char>(right - left), static_cast<unsigned char>(bottom - top)};
  for (int y = top; y < bottom; ++y) ink.insert(ink.end(), data + y * stride + left, data + y * stride + right);
  cairo_surface_destroy(surface);
  return ink;
}

// The face files this process has mapped: a face is, once it is opened to measure or draw.
std::set<std::string> MappedFaceFiles() {
  std::ifstream maps("/proc/self/maps");
  std::set<std::string> files;
  for (std::string line; std::getline(maps, line);)
    if (const auto at = line.find("/usr/share/fonts/"); at != std::string::npos)
      files.insert(std::filesystem::path(line.substr(at)).filename().string());
  return files;
}

// A program that sets its language and looks faces up but measures and draws nothing reads no font; its
// first text opens the face that draws it and no other.
TEST(TextEngine, AStartThatDrawsNothingReadsNoFont) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // a process of its own, where no other test drew
  EXPECT_EXIT(
      {
        sim::text::SetLanguage("ja-JP");
        const bool installed = sim::text::IsInstalledFamily(u"Noto Sans CJK JP");
        const bool loadedEarly = sim::text::FontsLoaded();
        const std::set<std::string> mappedEarly = MappedFaceFiles();
        const double width = Layout(FontSpec{u"Tahoma", 12}, u"Volume").Width();
        const std::set<std::string> mapped = MappedFaceFiles();
        std::fprintf(stderr, "installed %d, loaded before the text %d, faces mapped before %zu, after:", installed,
                     loadedEarly, mappedEarly.size());
        for (const std::string& file : mapped) std::fprintf(stderr, " %s", file.c_str());
        std::exit(installed && !loadedEarly && mappedEarly.empty() && width > 0 && sim::text::FontsLoaded() &&
                          mapped == std::set<std::string>{"DejaVuSans.ttf"}
                      ? 0
                      : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

struct LanguageScope {
  explicit LanguageScope(const char* language) { sim::text::SetLanguage(language); }
  ~LanguageScope() { sim::text::SetLanguage("en-US"); }
};

// 直 has a form of its own in each of the four: a face that is not named draws it as the language writes it.
TEST(TextLanguage, HanCharactersTakeTheFormsOfTheLanguage) {
  const struct {
    const char* language;
    const char16_t* face;
  } cases[] = {{"zh-CN", u"Noto Sans CJK SC"},
               {"zh-TW", u"Noto Sans CJK TC"},
               {"ko-KR", u"Noto Sans CJK KR"},
               {"ja-JP", u"Noto Sans CJK JP"}};
  FontSpec plain{u"Tahoma", 40};
  std::vector<std::vector<unsigned char>> forms;
  for (const auto& c : cases) {
    FontSpec own{c.face, 40};
    const std::vector<unsigned char> expected = Ink(own, u"直");
    LanguageScope scope(c.language);
    EXPECT_TRUE(Ink(plain, u"直") == expected) << c.language;
    forms.push_back(expected);
  }
  EXPECT_FALSE(forms[0] == forms[3]) << "the simplified and the Japanese forms differ";
  EXPECT_FALSE(forms[1] == forms[3]) << "the traditional and the Japanese forms differ";
}

// Lines break between words, never inside a word that fits a line of its own; a katakana or Korean word
// is such a word too, though the line-break rules would split it at any character.
TEST(TextLayout, WrapsAtWordsOnly) {
  const struct {
    const char16_t* text;
    const char16_t* boxWidthOf;
    const char16_t* firstLine;
  } cases[] = {{u"Profil löschen", u"Profil lösch", u"Profil"},
               {u"Добавить профиль", u"Добавить про", u"Добавить"},
               {u"RPGアクション", u"RPGアクショ", u"RPG"},
               {u"재생 장치", u"재생 장", u"재생"}};
  const FontSpec font{u"Tahoma", 12};
  for (const auto& c : cases)
    for (bool wordsOnly : {false, true}) {
      LayoutOptions options;
      options.width = Layout(font, c.boxWidthOf).Width() + 1;
      options.wrap = true;
      options.wordsOnly = wordsOnly;
      const Layout layout(font, c.text, options);
      const std::string name = sim::Utf16ToUtf8(c.text) + (wordsOnly ? " words only" : "");
      EXPECT_FALSE(layout.BreaksAWord()) << name;
      EXPECT_EQ(layout.LineCount(), 2) << name;
      EXPECT_NEAR(layout.LineAt(0).width, Layout(font, c.firstLine).Width(), 4) << name;
    }
}

// A word wider than the box is broken at a character only when words may break, with no hyphen added,
// and the layout says so.
TEST(TextLayout, AWordWiderThanTheBoxIsBrokenWithoutAHyphenAndSaysSo) {
  const FontSpec font{u"Tahoma", 12};
  LayoutOptions options;
  options.width = Layout(font, u"Lösch").Width() + 1;
  options.wrap = true;
  const Layout broken(font, u"Löschen", options);
  ASSERT_EQ(broken.LineCount(), 2);
  EXPECT_TRUE(broken.BreaksAWord());
  EXPECT_NEAR(broken.LineAt(0).width + broken.LineAt(1).width, Layout(font, u"Löschen").Width(), 0.5)
      << "the lines hold the word's letters and nothing more";
  options.wordsOnly = true;
  EXPECT_EQ(Layout(font, u"Löschen", options).LineCount(), 1);
}

// A grey picture of what `draw` puts on a cairo_t, `scale` times the size.
struct Grey {
  int width = 0, height = 0;
  std::vector<double> coverage;
  double At(int x, int y) const { return coverage[static_cast<std::size_t>(y * width + x)]; }
};

template <typename DrawFn>
Grey DrawnGrey(int width, int height, double scale, DrawFn draw) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_A8, width, height);
  cairo_t* cr = cairo_create(surface);
  cairo_scale(cr, scale, scale);
  draw(cr);
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  Grey grey{width, height, {}};
  const unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) grey.coverage.push_back(data[y * stride + x] / 255.0);
  cairo_surface_destroy(surface);
  return grey;
}

// The grey-weighted centre of the ink between columns `from` and `to` (pixel centres), across, and the
// ink's extent there.
struct ColumnInk {
  double centre = 0, left = 1e9, right = -1e9;
};
ColumnInk InkBetween(const Grey& grey, double from, double to, double perPixel = 1) {
  double weight = 0, moment = 0;
  ColumnInk ink;
  for (int x = 0; x < grey.width; ++x) {
    const double centre = (x + 0.5) / perPixel;
    if (centre < from || centre >= to) continue;
    for (int y = 0; y < grey.height; ++y) {
      const double c = grey.At(x, y);
      if (c <= 0) continue;
      weight += c;
      moment += c * centre;
      ink.left = std::min(ink.left, x / perPixel);
      ink.right = std::max(ink.right, (x + 1) / perPixel);
    }
  }
  ink.centre = weight > 0 ? moment / weight : 0;
  return ink;
}

// Drawn at small sizes, each glyph's ink sits where its unrounded pen position puts it: the distance
// between neighbouring glyphs' ink centres is the pen's advance (plus where each glyph's own ink centre
// lies), not the advance rounded to whole pixels one way here and the other way there.
TEST(TextDrawing, GlyphsAtSmallSizesKeepTheirUnroundedAdvances) {
  constexpr double kOversample = 16;
  for (const double points : {8.0, 9.0, 10.0})
    for (const char16_t* text : {u"nnnnnnnnnn", u"Подробно", u"Rauschen"}) {
      const FontSpec font{u"Tahoma", points * 96 / 72};
      const std::u16string word = text;
      const Layout layout(font, word);
      constexpr double kLeft = 4.3, kTop = 4;
      const Grey drawn = DrawnGrey(static_cast<int>(layout.Width() + 12), static_cast<int>(layout.Height() + 8), 1,
                                   [&](cairo_t* cr) { layout.Draw(cr, kLeft, kTop); });
      // Where each glyph's ink lies from its pen position, and its extent: from its outline filled at
      // many times the size.
      std::vector<ColumnInk> own;
      for (char16_t c : word) {
        const Layout alone(font, std::u16string(1, c));
        const Grey big = DrawnGrey(static_cast<int>((alone.Width() + 4) * kOversample),
                                   static_cast<int>((alone.Height() + 4) * kOversample), kOversample,
                                   [&](cairo_t* cr) {
                                     alone.AppendPath(cr, 2, 2);
                                     cairo_fill(cr);
                                   });
        ColumnInk ink = InkBetween(big, 0, 1e9, kOversample);
        own.push_back(ColumnInk{ink.centre - 2, ink.left - 2, ink.right - 2});
      }
      std::vector<double> expected, measured;
      for (std::size_t i = 0; i < word.size(); ++i) {
        const double pen = kLeft + layout.CaretX(i);
        const double from = i == 0 ? 0 : (kLeft + layout.CaretX(i - 1) + own[i - 1].right + pen + own[i].left) / 2;
        const double to = i + 1 == word.size()
                              ? 1e9
                              : (pen + own[i].right + kLeft + layout.CaretX(i + 1) + own[i + 1].left) / 2;
        expected.push_back(pen + own[i].centre);
        measured.push_back(InkBetween(drawn, from, to).centre);
      }
      for (std::size_t i = 1; i < word.size(); ++i)
        EXPECT_NEAR(measured[i] - measured[i - 1], expected[i] - expected[i - 1], 0.25)
            << sim::Utf16ToUtf8(word) << " at " << points << " pt, glyphs " << i - 1 << " and " << i;
    }
}

// A line put where its outlines would be filled gives their ink, whatever the pen's fraction of a pixel
// (within the quarter pixel it is drawn to), for marks set above and below their letters, bold and oblique
// faces, under a clip that cuts the line, and under a scale.
TEST(TextDrawing, LinesDrawTheInkTheirOutlinesFill) {
  struct Case {
    const char16_t* text;
    bool bold, italic;
    double x, baseline, scale;
    bool clip;
  };
  const Case cases[] = {
      {u"Lautsprecher und Kopfhörer", false, false, 3.0, 14.0, 1, false},
      {u"Lautsprecher und Kopfhörer", false, false, 3.3, 14.0, 1, false},
      {u"Lautsprecher und Kopfhörer", true, false, 2.55, 14.6, 1, false},
      {u"Lautsprecher und Kopfhörer", false, true, 3.8, 13.25, 1, true},
      {u"ลำโพงและหูฟังที่นี่", false, false, 2.7, 15.0, 1, false},
      {u"Q\u0301 X\u0308 F\u0302 V\u030C", false, false, 4.2, 16.0, 1, false},
      {u"スピーカー設定と音量", false, false, 3.45, 15.0, 1, true},
      {u"Подробно 12.5 dB", false, false, 1.3, 7.2, 2, false},
  };
  for (const Case& c : cases) {
    FontSpec font{u"Tahoma", 11};
    font.bold = c.bold;
    font.italic = c.italic;
    const Layout layout(font, c.text);
    const Layout::Line line = layout.LineAt(0);
    const int width = static_cast<int>((layout.Width() + 8) * c.scale), height = static_cast<int>(24 * c.scale);
    auto clip = [&](cairo_t* cr) {
      if (!c.clip) return;
      cairo_rectangle(cr, c.x + 10.5, 0, layout.Width() / 2, 24);
      cairo_clip(cr);
    };
    const Grey drawn = DrawnGrey(width, height, c.scale, [&](cairo_t* cr) {
      clip(cr);
      layout.DrawLine(cr, 0, c.x, c.baseline);
    });
    const Grey filled = DrawnGrey(width, height, c.scale, [&](cairo_t* cr) {
      clip(cr);
      layout.AppendPath(cr, c.x - line.left, c.baseline - line.baseline);
      cairo_fill(cr);
    });
    // How far the drawn ink lies from the filled, along each axis: the shift that best turns one into the
    // other (to first order, blind to a glyph inked a little lighter or darker).
    double ink = 0, apart = 0, worst = 0, alongX = 0, slopeX = 0, alongY = 0, slopeY = 0;
    for (int y = 1; y + 1 < height; ++y)
      for (int x = 1; x + 1 < width; ++x) {
        const double d = drawn.At(x, y), f = filled.At(x, y);
        const double fx = (filled.At(x + 1, y) - filled.At(x - 1, y)) / 2;
        const double fy = (filled.At(x, y + 1) - filled.At(x, y - 1)) / 2;
        ink += f, apart += std::abs(d - f), worst = std::max(worst, std::abs(d - f));
        alongX -= (d - f) * fx, slopeX += fx * fx, alongY -= (d - f) * fy, slopeY += fy * fy;
      }
    const std::string name = sim::Utf16ToUtf8(c.text) + " at " + std::to_string(c.x) + ", " + std::to_string(c.baseline);
    ASSERT_GT(ink, 20) << name;
    EXPECT_LT(apart / ink, 0.12) << name;
    EXPECT_LT(worst, 0.3) << name;
    EXPECT_NEAR(alongX / slopeX, 0, 0.18) << name;
    EXPECT_NEAR(alongY / slopeY, 0, 0.18) << name;
  }
}

// The masks kept for drawing stay bounded however many sizes are drawn: past the bound they are dropped and
// filled again, and the text still comes out.
TEST(TextDrawing, KeptGlyphMasksStayBounded) {
  constexpr std::size_t kBound = sim::text::GlyphMasks::kBytesLimit;
  std::size_t most = 0;
  for (double size = 40; size <= 400; size += 20)
    for (const double x : {2.0, 2.25, 2.5, 2.75}) {
      const Layout layout(FontSpec{u"Tahoma", size}, u"Speaker 0123456789");
      const Grey drawn = DrawnGrey(static_cast<int>(layout.Width()) + 4, static_cast<int>(layout.Height()) + 4, 1,
                                   [&](cairo_t* cr) { layout.DrawLine(cr, 0, x, 2 + std::round(layout.LineAt(0).baseline)); });
      double ink = 0;
      for (double c : drawn.coverage) ink += c;
      EXPECT_GT(ink, size * size / 4) << size;
      most = std::max(most, sim::text::GlyphMaskBytes());
    }
  EXPECT_GT(most, kBound / 2);
  EXPECT_LT(most, 2 * kBound);
}

// A Thai loanword the dictionary splits into syllables (เซอร์ / ราวด์) stays whole on a line, as the
// dictionary's own words do; the layout names a word its lines cut, and there is none.
TEST(TextLayout, AThaiLoanwordIsKeptWholeAcrossLines) {
  const FontSpec font{u"Tahoma", 12};
  const std::u16string text = u"ต้องใช้เซอร์ราวด์เสมือน";
  // Boxes that hold the loanword on a line, and would hold its first syllable after the words before it.
  for (const char16_t* upTo : {u"ต้องใช้เซอร์ราว", u"ต้องใช้เซอร์ราวด์เส"}) {
    LayoutOptions options;
    options.width = Layout(font, upTo).Width() + 1;
    options.wrap = true;
    const Layout layout(font, text, options);
    ASSERT_GE(layout.LineCount(), 2) << sim::Utf16ToUtf8(upTo);
    EXPECT_EQ(sim::Utf16ToUtf8(layout.CutThaiWord()), "") << sim::Utf16ToUtf8(upTo);
    for (int i = 1; i < layout.LineCount(); ++i) {
      const std::u16string line = layout.LineText(i);
      EXPECT_NE(line.rfind(u"ราวด์", 0), 0u) << sim::Utf16ToUtf8(line);
      EXPECT_NE(line.rfind(u"วด์", 0), 0u) << sim::Utf16ToUtf8(line);
    }
  }
  EXPECT_EQ(sim::Utf16ToUtf8(sim::text::ThaiWordCutAt(text, 12)), "เซอร์ราวด์");
  EXPECT_EQ(sim::Utf16ToUtf8(sim::text::ThaiWordCutAt(text, 7)), "");
  EXPECT_EQ(sim::Utf16ToUtf8(sim::text::ThaiWordCutAt(u"เสมือน", 3)), "เสมือน") << "a word of the dictionary";
}

}  // namespace
