// Texts drawn onto clear images, kept: labels are drawn into fresh transparent buffers on every repaint,
// and what such a draw gives depends only on the draw and the image's size.
#pragma once

#include <cairo.h>

#include <string>

namespace sim::gdiplus {

// Whether every pixel of the image target is 0 (false for other targets and for large images).
bool IsClearImage(cairo_surface_t* target);
// Copies what the draw `key` gave on a clear image of this size before; false when it was not kept.
bool ComposeKeptText(cairo_surface_t* target, const std::string& key);
// Keeps what the draw `key` gave on the clear image `target`.
void KeepText(cairo_surface_t* target, const std::string& key);

// For the layer's tests.
size_t KeptTextEntries();
void ClearKeptText();

}  // namespace sim::gdiplus
