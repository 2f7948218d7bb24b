#include "platform/gui/gdi/layout_check.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <set>

#include "platform/base/wstring.h"

namespace sim::gui::layout_check {
namespace {

using drawn::Drawn;
using drawn::Intersect;
using drawn::Kind;

// Anti-aliasing and rounding reach a pixel past a box.
constexpr int kSlack = 1;
// Less than this overlap on either axis is two edges touching.
constexpr int kOverlapSlack = 2;

// Edges may lie at both ends of the integer range: their distances are taken in 64 bits.
long long Span(LONG from, LONG to) { return static_cast<long long>(to) - from; }
long long Width(const RECT& r) { return Span(r.left, r.right); }
long long Height(const RECT& r) { return Span(r.top, r.bottom); }

// Nothing of an element its containers cut away (a list's items scrolled out) shows.
bool Hidden(const Drawn& d) { return Width(d.shown) <= 0 || Height(d.shown) <= 0; }

bool Contains(const RECT& outer, const RECT& inner) {
  return inner.left >= outer.left && inner.top >= outer.top && inner.right <= outer.right && inner.bottom <= outer.bottom;
}

std::string NameOf(const Drawn& d) {
  if (!d.name.empty()) return sim::Utf16ToUtf8(d.name);
  char place[64];
  std::snprintf(place, sizeof place, "(unnamed at %ld,%ld)", static_cast<long>(d.elementBox.left),
                static_cast<long>(d.elementBox.top));
  return place;
}

std::string Quoted(const std::u16string& text) { return "\"" + sim::Utf16ToUtf8(text) + "\""; }

std::string What(const Drawn& d) {
  switch (d.kind) {
    case Kind::Text: return "text " + Quoted(d.text);
    case Kind::StateImage: return "face image";
    default: return "image";
  }
}

double Channel(std::uint32_t value) {
  const double c = static_cast<double>(value & 0xFF) / 255.0;
  return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

double Luminance(std::uint32_t argb) {
  return 0.2126 * Channel(argb >> 16) + 0.7152 * Channel(argb >> 8) + 0.0722 * Channel(argb);
}

double Ratio(double a, double b) { return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05); }

bool IsAncestor(const Drawn& up, const Drawn& of) {
  return std::find(of.ancestors.begin(), of.ancestors.end(), up.element) != of.ancestors.end();
}

// Whether `upper` (at `upperOrder` in the record) is drawn over `lower`: by their places in the window's
// stacking where both are known and neither holds the other, else by the record's order.
bool Above(const Drawn& upper, std::size_t upperOrder, const Drawn& lower, std::size_t lowerOrder) {
  const std::size_t common = std::min(upper.stacking.size(), lower.stacking.size());
  const auto differ = std::mismatch(upper.stacking.begin(), upper.stacking.begin() + common, lower.stacking.begin());
  if (differ.first != upper.stacking.begin() + common) return *differ.first > *differ.second;
  return upperOrder > lowerOrder;
}

// An image under the other that holds its whole box, and more, lies behind it; two of one size on one
// spot are drawn over each other.
bool Behind(const Drawn& back, std::size_t backOrder, const Drawn& front, std::size_t frontOrder) {
  return back.kind != Kind::Text && Above(front, frontOrder, back, backOrder) && Contains(back.box, front.box) &&
         (Width(back.box) > Width(front.box) || Height(back.box) > Height(front.box));
}

std::string CoverOf(const Drawn& d) {
  switch (d.kind) {
    case Kind::Background: return "the background";
    case Kind::StateImage: return "the face image";
    default: return "the image";
  }
}

// A text with another element's drawing over it, other than its own or its containers': a sibling's
// image, a panel's background, a control's face.
bool CoveredBy(const Drawn& text, std::size_t textOrder, const Drawn& over, std::size_t overOrder) {
  return text.kind == Kind::Text && over.kind != Kind::Text && text.element != over.element &&
         !IsAncestor(over, text) && !IsAncestor(text, over) && Above(over, overOrder, text, textOrder);
}

void TextFindings(const Drawn& d, const RECT& window, const Image& pixels, std::vector<std::string>& out) {
  const RECT room = Intersect(d.room, d.elementBox);
  const long long wider = std::max(Span(d.box.left, room.left), Span(room.right, d.box.right));
  const long long taller = std::max(Span(d.box.top, room.top), Span(room.bottom, d.box.bottom));
  if (wider > kSlack) out.push_back(NameOf(d) + ": " + What(d) + " wider than its box by " + std::to_string(wider) + " px");
  if (taller > kSlack)
    out.push_back(NameOf(d) + ": " + What(d) + " taller than its box by " + std::to_string(taller) + " px");
  if (d.wordBroken) out.push_back(NameOf(d) + ": " + What(d) + " breaks a word wider than its box");
  if (d.unknownGlyphs > 0)
    out.push_back(NameOf(d) + ": " + What(d) + " has " + std::to_string(d.unknownGlyphs) +
                  " characters the font cannot draw");
  const RECT seen = Intersect(Intersect(d.box, room), window);
  if (Width(seen) <= 0 || Height(seen) <= 0 || pixels.Empty()) return;
  std::vector<double> behind;
  for (int y = seen.top; y < seen.bottom; ++y)
    for (int x = seen.left; x < seen.right; ++x) behind.push_back(Luminance(pixels.At(x, y)));
  std::sort(behind.begin(), behind.end());
  // Glyph pixels sit at one end; the background is the other.
  const double text = Luminance(d.colour);
  const double low = behind[behind.size() / 5], high = behind[behind.size() * 4 / 5];
  const double ratio = std::max(Ratio(text, low), Ratio(text, high));
  if (ratio < kMinimumContrast) {
    char figure[96];
    std::snprintf(figure, sizeof figure, " has a contrast of %.1f:1, below %.0f:1 by %.1f", ratio, kMinimumContrast,
                  kMinimumContrast - ratio);
    out.push_back(NameOf(d) + ": " + What(d) + figure);
  }
}

// Texts in one column, one below the other: the left edges of their boxes within this many pixels and
// no more than a line between them.
constexpr int kColumnSlack = 4;
// Font sizes closer than this are the same size.
constexpr double kSizeSlack = 0.25;

bool LinedUp(const Drawn& a, const Drawn& b) {
  if (std::abs(Span(a.room.left, b.room.left)) > kColumnSlack) return false;
  const long long gap = Span(std::min(a.room.bottom, b.room.bottom), std::max(a.room.top, b.room.top));
  return gap <= std::min(Height(a.box), Height(b.box));
}

// A check box's or radio button's label: a text whose box begins just right of a face, on its line.
constexpr int kLabelGap = 12;
const Drawn* FaceLabelled(const Drawn& text, const std::vector<Drawn>& drawn) {
  const auto face = std::find_if(drawn.begin(), drawn.end(), [&](const Drawn& f) {
    const long long gap = Span(f.box.right, text.room.left);
    return f.kind == Kind::StateImage && !Hidden(f) && gap >= -kSlack && gap <= kLabelGap &&
           f.box.top < text.room.bottom && text.room.top < f.box.bottom;
  });
  return face == drawn.end() ? nullptr : &*face;
}
bool LabelsAFace(const Drawn& text, const std::vector<Drawn>& drawn) { return FaceLabelled(text, drawn) != nullptr; }

bool DrawsMoreThanText(const Drawn& text, const std::vector<Drawn>& drawn) {
  return std::any_of(drawn.begin(), drawn.end(),
                     [&](const Drawn& d) { return d.element == text.element && d.kind != Kind::Text; });
}

// A label drawn centred in a wide box reads as belonging to nothing: its words start well away from the
// face it names. A button's own caption on its own face is no label.
void LabelGapFindings(const std::vector<Drawn>& drawn, std::vector<std::string>& out) {
  for (const Drawn& d : drawn) {
    if (d.kind != Kind::Text || Hidden(d) || d.text.empty() || DrawsMoreThanText(d, drawn)) continue;
    const Drawn* face = FaceLabelled(d, drawn);
    if (face == nullptr) continue;
    const long long gap = Span(face->box.right, d.box.left);
    if (gap > kLabelGap + kSlack)
      out.push_back(NameOf(d) + ": " + What(d) + " starts " + std::to_string(gap) + " px right of the face of " +
                    NameOf(*face) + " it labels");
  }
}

// A label set smaller than the labels it lines up with: a culture that needs less room is given room,
// not a smaller font.
void SizeFindings(const std::vector<Drawn>& drawn, std::vector<std::string>& out) {
  std::vector<const Drawn*> labels;
  for (const Drawn& d : drawn)
    if (d.kind == Kind::Text && d.fontSize > 0 && !Hidden(d) && LabelsAFace(d, drawn)) labels.push_back(&d);
  for (const Drawn* pa : labels) {
    const Drawn& a = *pa;
    for (const Drawn* pb : labels) {
      const Drawn& b = *pb;
      if (b.element == a.element || b.fontSize - a.fontSize < kSizeSlack || !LinedUp(a, b)) continue;
      char figure[64];
      std::snprintf(figure, sizeof figure, " set %.1f px smaller than ", b.fontSize - a.fontSize);
      out.push_back(NameOf(a) + ": " + What(a) + figure + What(b) + " of " + NameOf(b) + " beside it");
      break;
    }
  }
}

}  // namespace

namespace {

// A shown pixel this far from the window's own opaque one is something else's.
constexpr int kCoverTolerance = 24;

// The part of a row's opaque pixels that the screen does not show as the window drew them; -1 for a row
// with none.
double CoveredPart(const Image& own, const Image& shown, int y) {
  int opaque = 0, covered = 0;
  for (int x = 0; x < own.width; ++x) {
    const std::uint32_t mine = own.At(x, y), seen = shown.At(x, y);
    if ((mine >> 24) != 0xFF) continue;
    ++opaque;
    for (int shift : {0, 8, 16})
      if (std::abs(static_cast<int>((mine >> shift) & 0xFF) - static_cast<int>((seen >> shift) & 0xFF)) > kCoverTolerance) {
        ++covered;
        break;
      }
  }
  return opaque ? static_cast<double>(covered) / opaque : -1;
}

}  // namespace

std::vector<std::string> CoveredEdges(const Image& own, const Image& shown) {
  std::vector<std::string> out;
  if (own.Empty() || own.width != shown.width || own.height != shown.height) return out;
  // A window shown see-through differs everywhere: only one that shows as drawn in its middle counts.
  if (CoveredPart(own, shown, own.height / 2) > 0.1) return out;
  // From the edge inwards: rows with nothing opaque (an anti-aliased border) count with the covered rows
  // that follow them.
  const auto count = [&](int from, int step) {
    int rows = 0, covered = 0;
    for (int y = from; y >= 0 && y < own.height; y += step, ++rows) {
      const double part = CoveredPart(own, shown, y);
      if (part >= 0 && part <= 0.5) break;
      if (part > 0.5) covered = rows + 1;
    }
    return covered;
  };
  if (const int top = count(0, 1)) out.push_back("window: its top edge is covered by " + std::to_string(top) + " px");
  if (const int bottom = count(own.height - 1, -1))
    out.push_back("window: its bottom edge is covered by " + std::to_string(bottom) + " px");
  return out;
}

double ContrastRatio(std::uint32_t a, std::uint32_t b) { return Ratio(Luminance(a), Luminance(b)); }

std::vector<std::string> Check(const std::vector<Drawn>& drawn, const Image& pixels) {
  std::vector<std::string> out;
  const RECT window{0, 0, pixels.width, pixels.height};
  std::set<const void*> placed;
  for (const Drawn& d : drawn) {
    if (Hidden(d)) continue;
    if (!pixels.Empty() && placed.insert(d.element).second) {
      const long long outside = std::max({Span(d.shown.left, window.left), Span(d.shown.top, window.top),
                                          Span(window.right, d.shown.right), Span(window.bottom, d.shown.bottom)});
      if (outside > 0) out.push_back(NameOf(d) + ": outside its window by " + std::to_string(outside) + " px");
    }
    if (d.kind == Kind::Text) TextFindings(d, window, pixels, out);
    if (d.kind == Kind::StateImage && d.sourceWidth > 0 && d.sourceHeight > 0) {
      const double across = static_cast<double>(Width(d.box)) / d.sourceWidth;
      const double down = static_cast<double>(Height(d.box)) / d.sourceHeight;
      if (across > 2 || down > 2) {
        char figure[96];
        std::snprintf(figure, sizeof figure, ": face image %dx%d drawn at %lldx%lld, stretched by %.1f times",
                      d.sourceWidth, d.sourceHeight, Width(d.box), Height(d.box), std::max(across, down));
        out.push_back(NameOf(d) + figure);
      }
    }
  }
  for (std::size_t i = 0; i < drawn.size(); ++i) {
    const Drawn& a = drawn[i];
    if (Hidden(a)) continue;
    for (std::size_t j = 0; a.kind == Kind::Text && j < drawn.size(); ++j) {
      const Drawn& b = drawn[j];
      if (Hidden(b) || !CoveredBy(a, i, b, j)) continue;
      const RECT both = Intersect(Intersect(a.box, a.shown), Intersect(b.box, b.shown));
      if (Width(both) < kOverlapSlack || Height(both) < kOverlapSlack) continue;
      out.push_back(NameOf(a) + ": " + What(a) + " is covered by " + CoverOf(b) + " of " + NameOf(b) + " by " +
                    std::to_string(Width(both)) + "x" + std::to_string(Height(both)) + " px");
    }
    if (a.kind == Kind::Background) continue;
    for (std::size_t j = i + 1; j < drawn.size(); ++j) {
      const Drawn& b = drawn[j];
      if (b.kind == Kind::Background || Hidden(b) || a.element == b.element) continue;
      if (IsAncestor(a, b) || IsAncestor(b, a) || Behind(a, i, b, j) || Behind(b, j, a, i)) continue;
      if (CoveredBy(a, i, b, j) || CoveredBy(b, j, a, i)) continue;
      const RECT both = Intersect(Intersect(a.box, a.shown), Intersect(b.box, b.shown));
      if (Width(both) < kOverlapSlack || Height(both) < kOverlapSlack) continue;
      out.push_back(NameOf(b) + ": " + What(b) + " overlaps " + What(a) + " of " + NameOf(a) + " by " +
                    std::to_string(Width(both)) + "x" + std::to_string(Height(both)) + " px");
    }
  }
  SizeFindings(drawn, out);
  LabelGapFindings(drawn, out);
  std::vector<std::string> unique;
  std::set<std::string> seen;
  for (std::string& line : out)
    if (seen.insert(line).second) unique.push_back(std::move(line));
  return unique;
}

}  // namespace sim::gui::layout_check
