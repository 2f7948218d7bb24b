// Device pixels of scaled or colour-adjusted image draws, kept so that a repaint drawing the same image
// the same way into the same place composes them instead of sampling the image again.
#pragma once

#include <cairo.h>

#include <functional>
#include <string>

namespace sim::gdiplus {

// What a draw samples of its image: a rectangle of its pixels, compared with what was kept before a
// kept draw is used.
struct SampledArea {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// Fills the user-space rectangle (x, y, width, height) of `cr` with the source `setSource` sets, as
// cairo_fill would with `cr`'s operator and clip, from kept pixels when `key` (everything the source
// depends on besides the image's sampled pixels and `cr`'s state) was drawn before the same way.
// False, with nothing drawn, when `cr` is not a plain image target with an axis-aligned, whole-pixel
// rectangle and clip; the caller then draws as usual.
bool FillFromDrawnImageCache(cairo_t* cr, const std::string& key, cairo_surface_t* image, const SampledArea& sampled,
                             double x, double y, double width, double height,
                             const std::function<void(cairo_t*)>& setSource);

// For the layer's tests: the kept draws, and switching keeping off (every draw then samples its image).
size_t DrawnImageCacheEntries();
void ClearDrawnImageCache();
void SetDrawnImageCacheEnabled(bool enabled);

}  // namespace sim::gdiplus
