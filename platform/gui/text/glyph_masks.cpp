/*
 * Draws a laid-out Pango line from cached coverage masks of its glyphs instead of filling their
 * outlines each time. DrawLine first checks that the target and every run suit this, and answers
 * false with nothing drawn when they do not. MaskOf makes a mask once for each scaled font, glyph
 * and position within a pixel, by passing cairo's outline to FreeType's rasterizer. DrawLine then
 * adds the visible masks into one buffer and paints through it with the context's source. The
 * cache may be emptied only before a line starts collecting masks, since it points at them until
 * it ends.
 */
#include "platform/gui/text/glyph_masks.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace sim::text {
namespace {

bool IsWhole(double v) { return v == std::floor(v); }

// Attributes that change only which glyphs a run has, not how its glyphs are drawn.
bool DrawnAsGlyphsOnly(const PangoGlyphItem* run) {
  // DrawLine adds none of these run offsets to its pen, so a run that has one is refused.
  if (run->y_offset != 0 || run->start_x_offset != 0 || run->end_x_offset != 0) return false;
  for (GSList* a = run->item->analysis.extra_attrs; a; a = a->next) {
    // Lists what is known to be harmless, so that anything else, such as an underline or a colour,
    // refuses the line rather than getting lost.
    switch (static_cast<const PangoAttribute*>(a->data)->klass->type) {
      case PANGO_ATTR_INSERT_HYPHENS:
      case PANGO_ATTR_ALLOW_BREAKS:
      case PANGO_ATTR_LANGUAGE:
      case PANGO_ATTR_FALLBACK:
        break;
      default:
        return false;
    }
  }
  // DrawLine casts the font to a cairo font without checking again.
  if (!PANGO_IS_CAIRO_FONT(run->item->analysis.font)) return false;
  const PangoGlyphString* glyphs = run->glyphs;
  for (int i = 0; i < glyphs->num_glyphs; ++i)
    if (glyphs->glyphs[i].glyph & PANGO_GLYPH_UNKNOWN_FLAG) return false;  // drawn as a box of its code
  return true;
}

// A device coordinate as its whole pixel and the phase within it, to the nearest phase.
void Split(double device, int& pixel, int& phase) {
  // Rounding before the split lets a position carry into the next pixel, and floor keeps the phase
  // from going negative. With 4 phases, 10.9 becomes 44 quarters, pixel 11 phase 0; -0.3 becomes
  // -1 quarter, pixel -1 phase 3.
  const double phases = std::round(device * GlyphMasks::kPhases);
  const double whole = std::floor(phases / GlyphMasks::kPhases);
  pixel = static_cast<int>(whole);
  phase = static_cast<int>(phases - whole * GlyphMasks::kPhases);
}

// The outline cairo gives a glyph in a box `height` pixels high, as FreeType's outline in that box (26.6
// units, y up); false when it has more points than such an outline holds.
struct Outline {
  std::vector<FT_Vector> points;
  std::vector<char> tags;
  std::vector<short> contours;

  bool From(const cairo_path_t* path, int height) {
    std::size_t contourStart = 0;
    // Scales to 64 units a pixel and turns y over, as cairo's runs down: in a box 10 high, (1.5,
    // 2) becomes (96, 512).
    auto point = [&](const cairo_path_data_t& p, char tag) {
      points.push_back({std::lround(p.point.x * 64), std::lround((height - p.point.y) * 64)});
      tags.push_back(tag);
    };
    // FreeType wants the index of each contour's last point. A contour of fewer than two points
    // encloses nothing and is removed, as happens to the lone move cairo puts after a closed path.
    auto endContour = [&] {
      if (points.size() - contourStart >= 2) contours.push_back(static_cast<short>(points.size() - 1));
      else points.resize(contourStart), tags.resize(contourStart);
      contourStart = points.size();
    };
    // An element takes a header and its points, so the index advances by the length the header
    // gives.
    for (int i = 0; i < path->num_data; i += path->data[i].header.length) {
      const cairo_path_data_t* d = &path->data[i];
      switch (d->header.type) {
        case CAIRO_PATH_MOVE_TO: endContour(); point(d[1], FT_CURVE_TAG_ON); break;
        case CAIRO_PATH_LINE_TO: point(d[1], FT_CURVE_TAG_ON); break;
        case CAIRO_PATH_CURVE_TO:
          point(d[1], FT_CURVE_TAG_CUBIC), point(d[2], FT_CURVE_TAG_CUBIC), point(d[3], FT_CURVE_TAG_ON);
          break;
        case CAIRO_PATH_CLOSE_PATH: endContour(); break;
      }
      // Point counts and contour ends are stored as short. An element adds at most three points,
      // so the count stays within 32003, below the limit of 32767.
      if (points.size() > 32000) return false;
    }
    // Ends a last contour that the path left open; a fill treats it as closed.
    endContour();
    return true;
  }
};

}  // namespace

GlyphMasks::~GlyphMasks() {
  Clear();
  // The path context and the rasterizer are made when a first outline is needed, so either may
  // still be null here.
  if (paths_) cairo_destroy(paths_);
  if (rasterizer_) FT_Done_FreeType(rasterizer_);
}

// Gives back the font references taken in DrawLine. Any mask reference or pointer obtained earlier
// is invalid afterwards.
void GlyphMasks::Clear() {
  for (auto& [font, face] : faces_) cairo_scaled_font_destroy(face.font);
  faces_.clear();
  bytes_ = 0;
}

// DrawLine keeps the addresses of returned masks while it asks for more, so the containers must
// not move their elements as they grow. A glyph without ink keeps its entry too, with empty
// coverage, and is not measured again.
const GlyphMasks::Mask& GlyphMasks::MaskOf(FaceMasks& face, unsigned glyph, int phaseX, int phaseY) {
  // The phases take four bits each below the glyph number, which works while both are under 16:
  // glyph 5 with phases 2 and 1 gives 5 * 256 + 33 = 1313.
  const std::uint64_t key = (static_cast<std::uint64_t>(glyph) << 8) | static_cast<std::uint64_t>(phaseX << 4 | phaseY);
  auto [it, added] = face.masks.try_emplace(key);
  Mask& mask = it->second;
  if (!added) return mask;
  const double penX = static_cast<double>(phaseX) / kPhases, penY = static_cast<double>(phaseY) / kPhases;
  cairo_glyph_t g{glyph, penX, penY};
  cairo_text_extents_t ink;
  cairo_scaled_font_glyph_extents(face.font, &g, 1, &ink);
  if (ink.width <= 0 || ink.height <= 0) return mask;
  // A pixel to spare on each side: the extents may round the outline's own bounds.
  const int left = static_cast<int>(std::floor(penX + ink.x_bearing)) - 1;
  const int top = static_cast<int>(std::floor(penY + ink.y_bearing)) - 1;
  // With a pen at 0.25, a bearing of 1 and a width of 6.5, left is 1 - 1 = 0 and the right edge 8
  // + 1 = 9, so the box is 9 wide.
  const int w = static_cast<int>(std::ceil(penX + ink.x_bearing + ink.width)) + 1 - left;
  const int h = static_cast<int>(std::ceil(penY + ink.y_bearing + ink.height)) + 1 - top;

  // The outline cairo would fill, covered by FreeType's rasterizer, which takes a small glyph in a fraction
  // of the time a fill does.
  if (!paths_) {
    // Nothing is painted on this surface; one pixel is enough for a context that only builds
    // paths.
    paths_ = cairo_create(cairo_image_surface_create(CAIRO_FORMAT_A8, 1, 1));
    cairo_surface_destroy(cairo_get_target(paths_));  // the context holds its own reference
    FT_Init_FreeType(&rasterizer_);
  }
  cairo_new_path(paths_);
  cairo_set_scaled_font(paths_, face.font);
  // Moves the glyph so that its box starts at (0, 0), where the bitmap does.
  g.x -= left;
  g.y -= top;
  cairo_glyph_path(paths_, &g, 1);
  cairo_path_t* path = cairo_copy_path(paths_);
  cairo_new_path(paths_);
  Outline outline;
  const bool held = outline.From(path, h);
  cairo_path_destroy(path);
  if (!held || !rasterizer_) {
    // The refusal is cached as well, so later lines with this glyph are turned down without
    // building its outline again.
    mask.drawable = false;
    return mask;
  }
  // Starts at zero because the rasterizer writes only where the outline lies.
  std::vector<std::uint8_t> covered(static_cast<std::size_t>(w) * static_cast<std::size_t>(h), 0);
  if (!outline.contours.empty()) {
    FT_Outline ft{};
    ft.n_points = static_cast<short>(outline.points.size());
    ft.n_contours = static_cast<short>(outline.contours.size());
    ft.points = outline.points.data();
    ft.tags = outline.tags.data();
    ft.contours = outline.contours.data();
    ft.flags = FT_OUTLINE_NONE;  // non-zero winding, as the fill
    FT_Bitmap bitmap{};
    bitmap.rows = static_cast<unsigned>(h);
    bitmap.width = static_cast<unsigned>(w);
    bitmap.pitch = w;  // top row first
    bitmap.buffer = covered.data();
    bitmap.num_grays = 256;
    bitmap.pixel_mode = FT_PIXEL_MODE_GRAY;
    FT_Outline_Get_Bitmap(rasterizer_, &ft, &bitmap);
  }
  // Kept cut to its ink.
  int x0 = w, x1 = 0, y0 = h, y1 = 0;
  // The bounds start inside out and their far ends are exclusive, so a box with no ink leaves x0
  // above x1 and the coverage empty.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if (covered[static_cast<std::size_t>(y * w + x)]) {
        x0 = std::min(x0, x), x1 = std::max(x1, x + 1);
        y0 = std::min(y0, y), y1 = std::max(y1, y + 1);
      }
  if (x0 < x1) {
    // Adds back the columns and rows cut away, so the position stays relative to the pen's whole
    // pixel.
    mask.left = left + x0;
    mask.top = top + y0;
    mask.width = x1 - x0;
    mask.height = y1 - y0;
    mask.coverage.resize(static_cast<std::size_t>(mask.width) * static_cast<std::size_t>(mask.height));
    for (int y = 0; y < mask.height; ++y)
      std::memcpy(&mask.coverage[static_cast<std::size_t>(y * mask.width)], &covered[static_cast<std::size_t>((y0 + y) * w + x0)],
                  static_cast<std::size_t>(mask.width));
    // Counts coverage bytes only, not the map entries, for the limit DrawLine checks.
    bytes_ += mask.coverage.size();
  }
  return mask;
}

// On false neither the pixels nor the context's current path have changed, so the caller can draw
// the line another way.
bool GlyphMasks::DrawLine(cairo_t* cr, PangoLayoutLine* line, double x, double baseline) {
  cairo_matrix_t m;
  cairo_get_matrix(cr, &m);
  // Masks are made upright at scale 1, so only a translation will do; its fraction goes into the
  // phase.
  if (m.xx != 1 || m.yy != 1 || m.xy != 0 || m.yx != 0) return false;
  // Inside a pushed group this is the group's surface, whose offset differs from that of the
  // surface below it.
  cairo_surface_t* target = cairo_get_group_target(cr);
  double offsetX = 0, offsetY = 0, scaleX = 1, scaleY = 1;
  cairo_surface_get_device_offset(target, &offsetX, &offsetY);
  cairo_surface_get_device_scale(target, &scaleX, &scaleY);
  if (scaleX != 1 || scaleY != 1 || !IsWhole(offsetX) || !IsWhole(offsetY)) return false;
  constexpr double kFar = 1e7;  // past this whole pixels do not fit the masks' coordinates
  // Written as a negated test so that NaN is refused too.
  if (!(std::abs(x + m.x0) < kFar && std::abs(baseline + m.y0) < kFar)) return false;
  for (GSList* r = line->runs; r; r = r->next)
    if (!DrawnAsGlyphsOnly(static_cast<const PangoGlyphItem*>(r->data))) return false;
  // Done before any mask is looked up. One line may therefore take the cache past the limit, and
  // the next line empties it.
  if (bytes_ > kBytesLimit) Clear();

  // Where each mask goes, in device pixels, and the box of those the clip leaves in sight.
  struct Placed {
    const Mask* mask;
    int x, y;
  };
  std::vector<Placed> placed;
  double clipX0, clipY0, clipX1, clipY1;
  cairo_clip_extents(cr, &clipX0, &clipY0, &clipX1, &clipY1);
  // The clip is in user coordinates; adding the translation gives pixels, and rounding outwards
  // keeps those it covers partly.
  const int seenX0 = static_cast<int>(std::floor(clipX0 + m.x0)), seenY0 = static_cast<int>(std::floor(clipY0 + m.y0));
  const int seenX1 = static_cast<int>(std::ceil(clipX1 + m.x0)), seenY1 = static_cast<int>(std::ceil(clipY1 + m.y0));
  int boxX0 = seenX1, boxY0 = seenY1, boxX1 = seenX0, boxY1 = seenY0;
  int runX = 0;  // Pango units from the line's left
  for (GSList* r = line->runs; r; r = r->next) {
    const auto* run = static_cast<const PangoGlyphItem*>(r->data);
    cairo_scaled_font_t* font = pango_cairo_font_get_scaled_font(PANGO_CAIRO_FONT(run->item->analysis.font));
    auto [it, added] = faces_.try_emplace(font);
    // The reference keeps the font alive while its address is a key, so no other font can turn up
    // at that address.
    if (added) it->second.font = cairo_scaled_font_reference(font);
    const PangoGlyphString* glyphs = run->glyphs;
    for (int i = 0; i < glyphs->num_glyphs; ++i) {
      const PangoGlyphInfo& info = glyphs->glyphs[i];
      const int penX = runX + info.geometry.x_offset;
      // Advances before the skip below, so an empty glyph still takes its width. Summing in whole
      // Pango units collects no rounding error along the line.
      runX += info.geometry.width;
      if (info.glyph == PANGO_GLYPH_EMPTY) continue;
      int pixelX, phaseX, pixelY, phaseY;
      Split(x + m.x0 + static_cast<double>(penX) / PANGO_SCALE, pixelX, phaseX);
      Split(baseline + m.y0 + static_cast<double>(info.geometry.y_offset) / PANGO_SCALE, pixelY, phaseY);
      const Mask& mask = MaskOf(it->second, info.glyph, phaseX, phaseY);
      if (!mask.drawable) return false;  // nothing is drawn yet
      if (mask.coverage.empty()) continue;
      const int x0 = pixelX + mask.left, y0 = pixelY + mask.top;
      const int x1 = x0 + mask.width, y1 = y0 + mask.height;
      if (x1 <= seenX0 || x0 >= seenX1 || y1 <= seenY0 || y0 >= seenY1) continue;
      placed.push_back({&mask, x0, y0});
      // Only the part inside the clip widens the box, so the buffer is no larger than what can be
      // seen.
      boxX0 = std::min(boxX0, std::max(x0, seenX0)), boxX1 = std::max(boxX1, std::min(x1, seenX1));
      boxY0 = std::min(boxY0, std::max(y0, seenY0)), boxY1 = std::max(boxY1, std::min(y1, seenY1));
    }
  }
  cairo_new_path(cr);  // as filling the outlines leaves it
  // A line that is blank or wholly clipped counts as drawn.
  if (placed.empty()) return true;

  // The masks added into one (overlapping glyphs' coverage adds, up to full), composed once.
  const int width = boxX1 - boxX0, height = boxY1 - boxY0;
  // Cairo wants rows aligned, so the stride can exceed the width; the row offsets below use the
  // stride.
  const int stride = cairo_format_stride_for_width(CAIRO_FORMAT_A8, width);
  scratch_.assign(static_cast<std::size_t>(stride) * static_cast<std::size_t>(height), 0);
  for (const Placed& p : placed) {
    const int fromX = std::max(p.x, boxX0), toX = std::min(p.x + p.mask->width, boxX1);
    const int fromY = std::max(p.y, boxY0), toY = std::min(p.y + p.mask->height, boxY1);
    for (int y = fromY; y < toY; ++y) {
      const std::uint8_t* in = &p.mask->coverage[static_cast<std::size_t>((y - p.y) * p.mask->width + (fromX - p.x))];
      std::uint8_t* out = &scratch_[static_cast<std::size_t>((y - boxY0) * stride + (fromX - boxX0))];
      // Added as int and capped: 200 and 100 give 255, where a byte would wrap to 44.
      for (int k = 0; k < toX - fromX; ++k) out[k] = static_cast<std::uint8_t>(std::min(255, out[k] + in[k]));
    }
  }
  cairo_surface_t* coverage =
      cairo_image_surface_create_for_data(scratch_.data(), CAIRO_FORMAT_A8, width, height, stride);
  // Takes the translation off again, so the buffer lands on the whole pixels it was built for.
  cairo_mask_surface(cr, coverage, boxX0 - m.x0, boxY0 - m.y0);
  cairo_surface_destroy(coverage);
  return true;
}

}  // namespace sim::text
