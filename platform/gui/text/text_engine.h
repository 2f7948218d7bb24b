// Text shaping, measuring and drawing for GDI and GDI+ on Pango.
//
// The engine uses its own font configuration holding only the DejaVu core faces, the Noto Sans CJK
// collection and the Thai face Loma, fixed font options (grey anti-aliasing, no hinting, no metric hinting)
// and 96 DPI, so the host's font setup cannot change a result. Every face name maps to "DejaVu Sans" unless
// it names one of those families; a character DejaVu lacks is drawn from the others. Calls are serialised on
// one lock. The configuration is read on first use; on a machine its faces come from the machine's cache
// of them (face_cache.h).
#pragma once

#include <cairo.h>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

typedef struct _PangoLayout PangoLayout;

namespace sim::text {

struct FontSpec {
  std::u16string face;
  double pixelSize = 12;  // the em height in pixels
  bool bold = false;
  bool italic = false;
  bool underline = false;
  bool strikeOut = false;
};

// The language of the texts drawn ("zh-CN"; "en-US" unless set): Han characters take its forms, and
// lines break where it allows.
void SetLanguage(std::string_view language);
std::string Language();

// Whether this process has read its font configuration: the first text measured or drawn reads it.
bool FontsLoaded();

// Whether a face name names one of the installed families (letter case aside).
bool IsInstalledFamily(std::u16string_view face);
// The installed family a face name stands for.
std::string ResolveFamily(std::u16string_view face);

// How many glyphs no installed face has were drawn (or added to a path) by this process so far.
int UnknownGlyphsDrawn();
// The bytes of glyph masks kept for drawing lines.
std::size_t GlyphMaskBytes();

// Design metrics of a face in pixels at the font's em size.
struct FontMetrics {
  double ascent = 0;
  double descent = 0;
  double averageCharWidth = 0;
  double maxCharWidth = 0;
};
FontMetrics Metrics(const FontSpec& font);

enum class Align { Near, Center, Far };

struct LayoutOptions {
  double width = -1;          // the box width in pixels; negative: unlimited
  bool wrap = false;          // break lines at words (and inside a word wider than the box) to the width
  bool wordsOnly = false;     // with wrap: a word wider than the box is not broken either
  bool ellipsisEnd = false;   // a line wider than the box ends in an ellipsis
  Align align = Align::Near;  // within the width (only with a width)
  double tabWidth = 0;        // tab stops every this many pixels; 0 keeps the default
};

class Layout {
 public:
  Layout(const FontSpec& font, std::u16string_view text, const LayoutOptions& options = {});
  ~Layout();
  Layout(const Layout&) = delete;
  Layout& operator=(const Layout&) = delete;

  // The logical size of all lines (advance widths, line boxes), in pixels.
  double Width() const;
  double Height() const;
  int LineCount() const;
  // Characters no face of the configuration can draw (each shows as a box).
  int UnknownGlyphs() const;
  // Whether a line starts inside a word: a word wider than the width was broken.
  bool BreaksAWord() const;
  // A line's logical left (alignment applied), width, top and baseline, relative to the layout's origin.
  struct Line {
    double left = 0;
    double width = 0;
    double top = 0;
    double baseline = 0;
    // Where its glyphs put ink (empty for a line of spaces), and its first UTF-16 unit.
    double inkLeft = 0, inkTop = 0, inkRight = 0, inkBottom = 0;
    std::size_t start = 0;
  };
  Line LineAt(int index) const;
  // A line's text.
  std::u16string LineText(int index) const;
  // A Thai word that a line's start cuts in two (one of the dictionary's, or a kept loanword); empty when
  // every line starts between words.
  std::u16string CutThaiWord() const;
  // The pen position before UTF-16 unit `index` (index == size: after the last), in pixels from the left.
  double CaretX(std::size_t index) const;

  // Draws with the cairo_t's current source, the layout's origin at (x, y) in user space.
  void Draw(cairo_t* cr, double x, double y) const;
  // Draws one line with its baseline's left at (x, baseline) (alignment not applied).
  void DrawLine(cairo_t* cr, int index, double x, double baseline) const;
  // Appends the glyph outlines to the cairo_t's path.
  void AppendPath(cairo_t* cr, double x, double y) const;

 private:
  // What a shaped text is, shared by every layout of the same font, text and options (the Pango layout
  // is not changed once it is built).
  struct Shaped;
  std::size_t ByteOf(std::size_t unit) const;
  double AlignOffset(double lineWidth) const;  // of a line aligned here, not by Pango
  std::shared_ptr<const Shaped> shaped_;
};

}  // namespace sim::text
