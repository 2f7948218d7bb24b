#include "platform/gui/text/glyph_masks.h"

#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace sim::text {
namespace {

bool IsWhole(double v) { return v == std::floor(v); }

// Attributes that change only which glyphs a run has, not how its glyphs are drawn.
bool DrawnAsGlyphsOnly(const PangoGlyphItem* run) {
  if (run->y_offset != 0 || run->start_x_offset != 0 || run->end_x_offset != 0) return false;
  for (GSList* a = run->item->analysis.extra_attrs; a; a = a->next) {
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
  if (!PANGO_IS_CAIRO_FONT(run->item->analysis.font)) return false;
  const PangoGlyphString* glyphs = run->glyphs;
  for (int i = 0; i < glyphs->num_glyphs; ++i)
    if (glyphs->glyphs[i].glyph & PANGO_GLYPH_UNKNOWN_FLAG) return false;  // drawn as a box of its code
  return true;
}

// A device coordinate as its whole pixel and the phase within it, to the nearest phase.
void Split(double device, int& pixel, int& phase) {
  const double phases = std::round(device * GlyphMasks::kPhases);
  const double whole = std::floor(phases / GlyphMasks::kPhases);
  pixel = static_cast<int>(whole);
  phase = static_cast<int>(phases - whole * GlyphMasks::kPhases);
}

}  // namespace

GlyphMasks::~GlyphMasks() { Clear(); }

void GlyphMasks::Clear() {
  for (auto& [font, face] : faces_) cairo_scaled_font_destroy(face.font);
  faces_.clear();
  bytes_ = 0;
}

const GlyphMasks::Mask& GlyphMasks::MaskOf(FaceMasks& face, unsigned glyph, int phaseX, int phaseY) {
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
  const int right = static_cast<int>(std::ceil(penX + ink.x_bearing + ink.width)) + 1;
  const int bottom = static_cast<int>(std::ceil(penY + ink.y_bearing + ink.height)) + 1;
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_A8, right - left, bottom - top);
  cairo_t* cr = cairo_create(surface);
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_GRAY);
  cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
  cairo_set_scaled_font(cr, face.font);
  g.x -= left;
  g.y -= top;
  cairo_glyph_path(cr, &g, 1);
  cairo_fill(cr);
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  // Kept cut to its ink.
  const unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  const int w = right - left, h = bottom - top;
  int x0 = w, x1 = 0, y0 = h, y1 = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if (data[y * stride + x]) {
        x0 = std::min(x0, x), x1 = std::max(x1, x + 1);
        y0 = std::min(y0, y), y1 = std::max(y1, y + 1);
      }
  if (x0 < x1) {
    mask.left = left + x0;
    mask.top = top + y0;
    mask.width = x1 - x0;
    mask.height = y1 - y0;
    mask.coverage.resize(static_cast<std::size_t>(mask.width) * static_cast<std::size_t>(mask.height));
    for (int y = 0; y < mask.height; ++y)
      std::memcpy(&mask.coverage[static_cast<std::size_t>(y * mask.width)], data + (y0 + y) * stride + x0,
                  static_cast<std::size_t>(mask.width));
    bytes_ += mask.coverage.size();
  }
  cairo_surface_destroy(surface);
  return mask;
}

bool GlyphMasks::DrawLine(cairo_t* cr, PangoLayoutLine* line, double x, double baseline) {
  cairo_matrix_t m;
  cairo_get_matrix(cr, &m);
  if (m.xx != 1 || m.yy != 1 || m.xy != 0 || m.yx != 0) return false;
  cairo_surface_t* target = cairo_get_group_target(cr);
  double offsetX = 0, offsetY = 0, scaleX = 1, scaleY = 1;
  cairo_surface_get_device_offset(target, &offsetX, &offsetY);
  cairo_surface_get_device_scale(target, &scaleX, &scaleY);
  if (scaleX != 1 || scaleY != 1 || !IsWhole(offsetX) || !IsWhole(offsetY)) return false;
  for (GSList* r = line->runs; r; r = r->next)
    if (!DrawnAsGlyphsOnly(static_cast<const PangoGlyphItem*>(r->data))) return false;
  if (bytes_ > kBytesLimit) Clear();

  // Where each mask goes, in device pixels, and the box of those the clip leaves in sight.
  struct Placed {
    const Mask* mask;
    int x, y;
  };
  std::vector<Placed> placed;
  double clipX0, clipY0, clipX1, clipY1;
  cairo_clip_extents(cr, &clipX0, &clipY0, &clipX1, &clipY1);
  const int seenX0 = static_cast<int>(std::floor(clipX0 + m.x0)), seenY0 = static_cast<int>(std::floor(clipY0 + m.y0));
  const int seenX1 = static_cast<int>(std::ceil(clipX1 + m.x0)), seenY1 = static_cast<int>(std::ceil(clipY1 + m.y0));
  int boxX0 = seenX1, boxY0 = seenY1, boxX1 = seenX0, boxY1 = seenY0;
  int runX = 0;  // Pango units from the line's left
  for (GSList* r = line->runs; r; r = r->next) {
    const auto* run = static_cast<const PangoGlyphItem*>(r->data);
    cairo_scaled_font_t* font = pango_cairo_font_get_scaled_font(PANGO_CAIRO_FONT(run->item->analysis.font));
    auto [it, added] = faces_.try_emplace(font);
    if (added) it->second.font = cairo_scaled_font_reference(font);
    const PangoGlyphString* glyphs = run->glyphs;
    for (int i = 0; i < glyphs->num_glyphs; ++i) {
      const PangoGlyphInfo& info = glyphs->glyphs[i];
      const int penX = runX + info.geometry.x_offset;
      runX += info.geometry.width;
      if (info.glyph == PANGO_GLYPH_EMPTY) continue;
      int pixelX, phaseX, pixelY, phaseY;
      Split(x + m.x0 + static_cast<double>(penX) / PANGO_SCALE, pixelX, phaseX);
      Split(baseline + m.y0 + static_cast<double>(info.geometry.y_offset) / PANGO_SCALE, pixelY, phaseY);
      const Mask& mask = MaskOf(it->second, info.glyph, phaseX, phaseY);
      if (mask.coverage.empty()) continue;
      const int x0 = pixelX + mask.left, y0 = pixelY + mask.top;
      const int x1 = x0 + mask.width, y1 = y0 + mask.height;
      if (x1 <= seenX0 || x0 >= seenX1 || y1 <= seenY0 || y0 >= seenY1) continue;
      placed.push_back({&mask, x0, y0});
      boxX0 = std::min(boxX0, std::max(x0, seenX0)), boxX1 = std::max(boxX1, std::min(x1, seenX1));
      boxY0 = std::min(boxY0, std::max(y0, seenY0)), boxY1 = std::max(boxY1, std::min(y1, seenY1));
    }
  }
  cairo_new_path(cr);  // as filling the outlines leaves it
  if (placed.empty()) return true;

  // The masks added into one (overlapping glyphs' coverage adds, up to full), composed once.
  const int width = boxX1 - boxX0, height = boxY1 - boxY0;
  const int stride = cairo_format_stride_for_width(CAIRO_FORMAT_A8, width);
  scratch_.assign(static_cast<std::size_t>(stride) * static_cast<std::size_t>(height), 0);
  for (const Placed& p : placed) {
    const int fromX = std::max(p.x, boxX0), toX = std::min(p.x + p.mask->width, boxX1);
    const int fromY = std::max(p.y, boxY0), toY = std::min(p.y + p.mask->height, boxY1);
    for (int y = fromY; y < toY; ++y) {
      const std::uint8_t* in = &p.mask->coverage[static_cast<std::size_t>((y - p.y) * p.mask->width + (fromX - p.x))];
      std::uint8_t* out = &scratch_[static_cast<std::size_t>((y - boxY0) * stride + (fromX - boxX0))];
      for (int k = 0; k < toX - fromX; ++k) out[k] = static_cast<std::uint8_t>(std::min(255, out[k] + in[k]));
    }
  }
  cairo_surface_t* coverage =
      cairo_image_surface_create_for_data(scratch_.data(), CAIRO_FORMAT_A8, width, height, stride);
  cairo_mask_surface(cr, coverage, boxX0 - m.x0, boxY0 - m.y0);
  cairo_surface_destroy(coverage);
  return true;
}

}  // namespace sim::text
