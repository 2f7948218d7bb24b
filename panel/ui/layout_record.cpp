#include "panel/ui/layout_record.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <typeinfo>

#include "panel/ui/window/layer_wnd.h"
#include "platform/gui/gdiplus/gdiplus_text.h"

namespace layout_record {
namespace {

using sim::gui::drawn::Drawn;
using sim::gui::drawn::Intersect;
using sim::gui::drawn::Offset;
using sim::gui::drawn::Painting;

// The element's index among its parent's children, at each level from below the root down to it.
sim::gui::drawn::Stacking StackingOf(CLayerWnd* element) {
  sim::gui::drawn::Stacking path;
  for (CLayerWnd* at = element; at && at->GetParent(); at = at->GetParent()) {
    CLayerWnd* parent = at->GetParent();
    int index = 0;
    while (index < parent->GetChildCount() && parent->GetChild(index) != at) ++index;
    path.insert(path.begin(), index);
  }
  return path;
}

bool PaintingOf(CLayerWnd* element, Painting* out) {
  if (!element || !sim::gui::drawn::Recording()) return false;
  CWnd* host = element->GetHostWnd();
  if (!host || !host->m_hWnd) return false;
  Painting& p = *out;
  p.element = element;
  p.window = host->m_hWnd;
  p.name = element->GetName();
  p.type = typeid(*element).name();
  p.stacking = StackingOf(element);
  p.box = element->GetRect();
  element->GetHostRect(&p.box);
  // Containers inside the window cut what shows of the element; the window's own root does not, so
  // that an element placed past the window's edge stays seen as outside it.
  p.shown = p.box;
  for (CLayerWnd* up = element->GetParent(); up; up = up->GetParent()) {
    p.ancestors.push_back(up);
    if (!up->GetParent()) break;
    RECT container = up->GetRect();
    up->GetHostRect(&container);
    p.shown = Intersect(p.shown, container);
  }
  // Containers may paint their children into buffers of their own: the element's place in the window,
  // not the DC's origin, tells where its drawing lands.
  p.origin = POINT{p.box.left, p.box.top};
  return true;
}

}  // namespace

ElementScope::ElementScope(CLayerWnd* element) {
  Painting p;
  if (PaintingOf(element, &p)) active_ = sim::gui::drawn::BeginPainting(std::move(p));
}

ElementScope::ElementScope(const void* item, CLayerWnd* drawnBy, const std::u16string& name, const RECT& rect) {
  Painting p;
  if (!PaintingOf(drawnBy, &p)) return;
  p.element = item;
  p.name = name;
  p.ancestors.insert(p.ancestors.begin(), drawnBy);
  p.box = Offset(rect, p.origin);
  p.shown = drawnBy->GetParent() ? Intersect(p.box, p.shown) : p.box;
  active_ = sim::gui::drawn::BeginPainting(std::move(p));
}

ElementScope::ElementScope(const void* item, HWND window, const std::u16string& name, const RECT& box)
    : ElementScope(item, window, name, box, box) {}

ElementScope::ElementScope(const void* item, HWND window, const std::u16string& name, const RECT& box,
                           const RECT& shown) {
  Painting p;
  p.element = item;
  p.window = window;
  p.name = name;
  p.box = box;
  p.shown = Intersect(box, shown);
  active_ = sim::gui::drawn::BeginPainting(std::move(p));
}

ElementScope::~ElementScope() {
  if (active_) sim::gui::drawn::EndPainting();
}

void NoteText(const WCHAR* text, const RECT& rect, const Gdiplus::Font* font, const Gdiplus::Brush* brush,
              const Gdiplus::StringFormat* format) {
  Painting painting;
  if (!text || !text[0] || !font || !sim::gui::drawn::CurrentPainting(&painting)) return;
  const Gdiplus::RectF room(0, 0, static_cast<Gdiplus::REAL>(rect.right - rect.left),
                            static_cast<Gdiplus::REAL>(rect.bottom - rect.top));
  const sim::gdiplus::PlacedText placed = sim::gdiplus::PlaceText(text, -1, font->Spec(), room, true, format);
  if (!placed.layout) return;
  double left = 1e9, right = -1e9;
  double inkLeft = 1e9, inkTop = 1e9, inkRight = -1e9, inkBottom = -1e9;
  Drawn d;
  for (int i = 0; i < placed.layout->LineCount(); ++i) {
    const sim::text::Layout::Line line = placed.layout->LineAt(i);
    d.lines.push_back(placed.layout->LineText(i));
    if (line.width <= 0) continue;
    left = std::min(left, placed.x + line.left);
    right = std::max(right, placed.x + line.left + line.width);
    if (line.inkRight <= line.inkLeft) continue;
    inkLeft = std::min(inkLeft, placed.x + line.inkLeft);
    inkRight = std::max(inkRight, placed.x + line.inkRight);
    inkTop = std::min(inkTop, placed.y + line.inkTop);
    inkBottom = std::max(inkBottom, placed.y + line.inkBottom);
  }
  if (right < left) return;  // only spaces
  d.kind = Kind::Text;
  d.text = text;
  d.room = Offset(rect, painting.origin);
  d.box = Offset(RECT{rect.left + static_cast<LONG>(left), rect.top + static_cast<LONG>(placed.y),
                      rect.left + static_cast<LONG>(right + 0.999),
                      rect.top + static_cast<LONG>(placed.y + placed.layout->Height() + 0.999)},
                 painting.origin);
  d.fontSize = font->Spec().pixelSize;
  d.unknownGlyphs = placed.layout->UnknownGlyphs();
  d.wordBroken = placed.layout->BreaksAWord();
  d.cutWord = placed.layout->CutThaiWord();
  if (inkRight > inkLeft)
    d.ink = Offset(RECT{rect.left + static_cast<LONG>(std::floor(inkLeft)), rect.top + static_cast<LONG>(std::floor(inkTop)),
                        rect.left + static_cast<LONG>(std::ceil(inkRight)), rect.top + static_cast<LONG>(std::ceil(inkBottom))},
                   painting.origin);
  Gdiplus::Color colour(0xFF000000);
  if (brush && brush->GetType() == Gdiplus::BrushTypeSolidColor)
    static_cast<const Gdiplus::SolidBrush*>(brush)->GetColor(&colour);
  d.colour = colour.GetValue();
  sim::gui::drawn::Add(std::move(d));
}

namespace {

// Pixels of one colour, or nearly: an image's fill, where its border has ended.
bool Alike(const Gdiplus::Color& a, const Gdiplus::Color& b) {
  constexpr int kTolerance = 12;
  return a.GetA() == 255 && b.GetA() == 255 && std::abs(a.GetR() - b.GetR()) <= kTolerance &&
         std::abs(a.GetG() - b.GetG()) <= kTolerance && std::abs(a.GetB() - b.GetB()) <= kTolerance;
}

// The image's pixels as its surface holds them, premultiplied ARGB rows, read in place: the scans below
// look at every pixel, and one call per pixel would cost most of a gallery's time.
class SurfacePixels {
 public:
  explicit SurfacePixels(Gdiplus::Bitmap* bitmap) : surface_(bitmap->Surface()) {
    if (!surface_ || cairo_surface_get_type(surface_) != CAIRO_SURFACE_TYPE_IMAGE ||
        cairo_image_surface_get_format(surface_) != CAIRO_FORMAT_ARGB32)
      return;
    cairo_surface_flush(surface_);
    data_ = cairo_image_surface_get_data(surface_);
    stride_ = cairo_image_surface_get_stride(surface_);
  }
  bool Readable() const { return data_ != nullptr; }
  const std::uint32_t* Row(int y) const {
    return reinterpret_cast<const std::uint32_t*>(data_ + static_cast<std::size_t>(y) * stride_);
  }
  // What Alike needs of a pixel: its alpha and, where that is 255, its colour (an opaque pixel's
  // premultiplied colour is its colour).
  Gdiplus::Color OpaqueColourAt(int x, int y) const { return Gdiplus::Color(Row(y)[x]); }

 private:
  cairo_surface_t* surface_;
  const unsigned char* data_ = nullptr;
  int stride_ = 0;
};

// How many pixels of the image's edge, from (x, y) inwards by (dx, dy) along its middle, its border (and
// the see-through pixels outside it) takes: up to the first pixel that is like the next two.
int BorderDepth(const SurfacePixels& pixels, int x, int y, int dx, int dy, int length) {
  const int most = length / 3;
  for (int depth = 0; depth < most; ++depth) {
    const Gdiplus::Color at = pixels.OpaqueColourAt(x + dx * depth, y + dy * depth);
    const Gdiplus::Color next = pixels.OpaqueColourAt(x + dx * (depth + 1), y + dy * (depth + 1));
    const Gdiplus::Color after = pixels.OpaqueColourAt(x + dx * (depth + 2), y + dy * (depth + 2));
    if (Alike(at, next) && Alike(next, after)) return depth;
  }
  return 0;
}

// The opaque part of the image and its border's inner edge, in the image's pixels.
struct Edges {
  RECT opaque{};
  RECT inner{};
};

Edges EdgesOf(Gdiplus::Bitmap* bitmap) {
  const int w = static_cast<int>(bitmap->GetWidth()), h = static_cast<int>(bitmap->GetHeight());
  Edges e;
  const SurfacePixels pixels(bitmap);
  if (!pixels.Readable()) return Edges{RECT{}, RECT{0, 0, w, h}};
  e.inner = RECT{BorderDepth(pixels, 0, h / 2, 1, 0, w), BorderDepth(pixels, w / 2, 0, 0, 1, h),
                 w - BorderDepth(pixels, w - 1, h / 2, -1, 0, w), h - BorderDepth(pixels, w / 2, h - 1, 0, -1, h)};
  // Opaque: alpha of at least 128, the same premultiplied or not. Each row gives its first and last such
  // pixel; the rows with any give the top and bottom.
  RECT opaque{w, h, 0, 0};
  const auto isOpaque = [](std::uint32_t p) { return (p >> 24) >= 128; };
  for (int y = 0; y < h; ++y) {
    const std::uint32_t* row = pixels.Row(y);
    int left = 0;
    while (left < w && !isOpaque(row[left])) ++left;
    if (left == w) continue;
    int right = w;
    while (!isOpaque(row[right - 1])) --right;
    opaque = RECT{std::min<LONG>(opaque.left, left), std::min<LONG>(opaque.top, y), std::max<LONG>(opaque.right, right),
                  std::max<LONG>(opaque.bottom, y + 1)};
  }
  e.opaque = opaque.right > opaque.left ? opaque : RECT{};
  return e;
}

// An image rectangle's part `r` (in the image's pixels) as drawn into `box`: stretched, or with its
// left and right caps kept when three-slice.
RECT Placed(const RECT& r, const RECT& box, int w, int h, bool caps) {
  const double across = static_cast<double>(box.right - box.left) / w, down = static_cast<double>(box.bottom - box.top) / h;
  const auto x = [&](LONG at) {
    if (caps) return at <= w / 2 ? box.left + at : box.right - (w - at);
    return box.left + static_cast<LONG>(std::lround(at * across));
  };
  return RECT{x(r.left), box.top + static_cast<LONG>(std::lround(r.top * down)), x(r.right),
              box.top + static_cast<LONG>(std::lround(r.bottom * down))};
}

}  // namespace

void NoteImage(Gdiplus::Image* image, const RECT& rect, Kind kind, bool checked) {
  Painting painting;
  if (!image || rect.right <= rect.left || rect.bottom <= rect.top || !sim::gui::drawn::CurrentPainting(&painting))
    return;
  Drawn d;
  d.kind = kind;
  d.box = Offset(rect, painting.origin);
  d.inner = d.box;
  if (auto* bitmap = dynamic_cast<Gdiplus::Bitmap*>(image); bitmap && image->GetWidth() >= 3 && image->GetHeight() >= 3) {
    const Edges edges = EdgesOf(bitmap);
    const int w = static_cast<int>(image->GetWidth()), h = static_cast<int>(image->GetHeight());
    const bool caps = kind == Kind::Stretchable;
    d.inner = Placed(edges.inner, d.box, w, h, caps);
    if (edges.opaque.right > edges.opaque.left) d.ink = Placed(edges.opaque, d.box, w, h, caps);
  }
  d.sourceWidth = static_cast<int>(image->GetWidth());
  d.sourceHeight = static_cast<int>(image->GetHeight());
  d.checked = checked;
  sim::gui::drawn::Add(std::move(d));
}

void NoteCaret(const RECT& rect) {
  Painting painting;
  if (rect.right <= rect.left || rect.bottom <= rect.top || !sim::gui::drawn::CurrentPainting(&painting)) return;
  Drawn d;
  d.kind = Kind::Caret;
  d.box = d.ink = d.inner = Offset(rect, painting.origin);
  sim::gui::drawn::Add(std::move(d));
}

void NotePlace() {
  Painting painting;
  if (!sim::gui::drawn::CurrentPainting(&painting)) return;
  // An empty box at the element's origin: the element's own box and what shows of it come with the draw.
  Drawn d;
  d.box = Offset(RECT{}, painting.origin);
  d.inner = d.box;
  sim::gui::drawn::Add(std::move(d));
}

void ForgetHidden(CLayerWnd* element) {
  if (!element || !sim::gui::drawn::Recording()) return;
  if (CWnd* host = element->GetHostWnd(); host && host->m_hWnd) sim::gui::drawn::ForgetElement(host->m_hWnd, element);
}

}  // namespace layout_record
