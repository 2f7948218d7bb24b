// Lines of text drawn from grey glyph masks, each covered once from its outline at a quarter-pixel phase of
// the pen's position and kept: an image surface would put each glyph image on a whole pixel (spacing small
// letters unevenly), and filling every line's outlines costs far more than composing kept masks.
#pragma once

#include <cairo.h>
#include <pango/pango.h>

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

struct FT_LibraryRec_;

namespace sim::text {

class GlyphMasks {
 public:
  // Phases of the pen's position a mask is filled at, per pixel and axis.
  static constexpr int kPhases = 4;
  // Past this many bytes of masks they are dropped and filled again as they are drawn (a panel's texts
  // keep well under it).
  static constexpr std::size_t kBytesLimit = 4u << 20;

  GlyphMasks() = default;
  GlyphMasks(const GlyphMasks&) = delete;
  GlyphMasks& operator=(const GlyphMasks&) = delete;
  ~GlyphMasks();

  // Draws the line's glyphs with the current source and operator, the baseline's left at (x, baseline) in
  // user space. False, having drawn nothing, where masks cannot stand for the outlines: a transform other
  // than a whole-pixel-aligned translation, or a line with glyphs, decorations or offsets drawn otherwise.
  bool DrawLine(cairo_t* cr, PangoLayoutLine* line, double x, double baseline);

  std::size_t Bytes() const { return bytes_; }

 private:
  struct Mask {
    int left = 0, top = 0;  // from the pen's whole pixel
    int width = 0, height = 0;
    std::vector<std::uint8_t> coverage;  // width x height, rows packed
    bool drawable = true;                // false: its outline is beyond the rasterizer, and is filled
  };
  struct FaceMasks {
    cairo_scaled_font_t* font = nullptr;  // referenced while its masks are kept
    std::unordered_map<std::uint64_t, Mask> masks;  // by glyph and phases
  };

  const Mask& MaskOf(FaceMasks& face, unsigned glyph, int phaseX, int phaseY);
  void Clear();

  std::unordered_map<cairo_scaled_font_t*, FaceMasks> faces_;
  std::size_t bytes_ = 0;
  std::vector<std::uint8_t> scratch_;  // the line's composed coverage
  cairo_t* paths_ = nullptr;           // where glyph outlines are taken from the fonts
  FT_LibraryRec_* rasterizer_ = nullptr;  // covers them
};

}  // namespace sim::text
