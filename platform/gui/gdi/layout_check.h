// Finds what a person sees wrong in a drawn window: texts larger than their room, drawn things on top
// of each other, texts under another element's drawing in the stacking, faces stretched past twice their size, faint text, characters the font lacks,
// labels whose words start far from the face they name, labels running up to the next choice, headings tight
// under the texts above them, faces at the window's edge, lists cut with no scroll bar, text or caret near a
// field's border, and elements outside the window. Reads the drawn-layout record beside the window's pixels.
#pragma once

#include <string>
#include <vector>

#include "platform/gui/gdi/display.h"
#include "platform/gui/gdi/drawn_layout.h"

namespace sim::gui::layout_check {

inline constexpr double kMinimumContrast = 3.0;

// One line per finding: "element: what by how much". `pixels` is the window as shown (its own size).
std::vector<std::string> Check(const std::vector<drawn::Drawn>& drawn, const sim::gui::Image& pixels);

// A window's edge rows that something on top of it covers: `own` is the window's image, `shown` what
// the screen shows of it (the same size). One line per covered edge.
std::vector<std::string> CoveredEdges(const sim::gui::Image& own, const sim::gui::Image& shown);

// The contrast ratio of two colours (1 to 21), from their relative luminance.
double ContrastRatio(std::uint32_t a, std::uint32_t b);

}  // namespace sim::gui::layout_check
