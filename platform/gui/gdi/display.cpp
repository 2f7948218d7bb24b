// Composition of the desktop and of window images, and PNG files.
#include "platform/gui/gdi/display.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <cstddef>
#include <filesystem>
#include <span>
#include <vector>

#include "platform/gui/gdi/gdi_state.h"
#include "platform/gui/gdi/image_codec.h"
#include "platform/gui/gdi/window_geometry.h"
#include "platform/gui/sim_gui.h"
#include "platform/gui/system_metrics.h"
#include "platform/gui/window.h"
#include "platform/gui/window_manager.h"
#include "platform/machine/atomic_file.h"

namespace sim::gdi {

namespace {

// The painter is read in DrawFrame and replaced in SetCaptionPainter, both with the GDI lock held,
// so the static needs no lock of its own.
CaptionPainter& Painter() {
  static CaptionPainter painter = nullptr;
  return painter;
}

// One window as it was when gathered, with its visible descendants. Composition draws from these
// copies, so it need not walk the window tree while it holds the GDI lock.
struct Node {
  WindowGeometry geometry;
  std::u16string title;
  std::vector<Node> children;  // bottom to top
};

// Asked of the window manager before the GDI lock is taken.
// Any thread may compose (a viewer's host thread too): nothing here sends a message or makes a surface.
std::optional<Node> Gather(HWND window) {
  std::optional<WindowGeometry> geometry = QueryGeometry(window, false);
  // A window without geometry is left out together with its whole subtree.
  if (!geometry) return std::nullopt;
  Node node{*geometry, {}, {}};
  // WS_CAPTION is two bits (WS_BORDER and WS_DLGFRAME), so the whole mask is compared; a window
  // with only a border has no title.
  if ((geometry->style & WS_CAPTION) == WS_CAPTION) {
    // Held just for copying the text and released at the end of this block, before the recursion
    // into the children.
    sim::gui::detail::Lock lock(sim::gui::detail::S().lock);
    if (auto* w = sim::gui::detail::Find(window)) node.title = w->text;
  }
  std::vector<HWND> children;
  for (HWND child = GetWindow(window, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
    if (IsWindowVisible(child)) children.push_back(child);
  // GetWindow walks from the top child downwards; going through the list backwards gives the
  // bottom to top order in which DrawWindow paints siblings over each other.
  for (auto it = children.rbegin(); it != children.rend(); ++it)
    if (std::optional<Node> child = Gather(*it)) node.children.push_back(std::move(*child));
  return node;
}

void FillRectangle(cairo_t* cr, double x, double y, double w, double h, COLORREF color) {
  SetSourceColor(cr, color);
  cairo_rectangle(cr, x, y, w, h);
  cairo_fill(cr);
}

// A raised face with a cross, as the caption's close button.
void DrawCloseBox(cairo_t* cr, const RECT& box) {
  const double w = box.right - box.left, h = box.bottom - box.top;
  FillRectangle(cr, box.left, box.top, w, h, GetSysColor(COLOR_BTNFACE));
  SetSourceColor(cr, GetSysColor(COLOR_BTNTEXT));
  cairo_set_line_width(cr, 1.0);
  // A line one unit wide covers whole pixels only when it runs along pixel centres. With left 100
  // and w 16 the outline runs from 100.5 to 115.5 and so fills columns 100 and 115, the outermost
  // ones of the box.
  cairo_rectangle(cr, box.left + 0.5, box.top + 0.5, w - 1, h - 1);
  cairo_stroke(cr);
  // The cross scales with the box but keeps a smallest size: w 16 gives an inset of 4 and a line
  // width of 2, while w 10 gives 3 (not 2) and 1.5 (not 1.25).
  const double inset = std::max(3.0, std::floor(w / 4));
  cairo_set_line_width(cr, std::max(1.5, w / 8));
  cairo_move_to(cr, box.left + inset, box.top + inset);
  cairo_line_to(cr, box.right - inset, box.bottom - inset);
  cairo_move_to(cr, box.right - inset, box.top + inset);
  cairo_line_to(cr, box.left + inset, box.bottom - inset);
  cairo_stroke(cr);
}

void DrawFrame(cairo_t* cr, const Node& node) {
  const WindowGeometry& g = node.geometry;
  const int left = g.clientOrigin.x, top = g.clientOrigin.y;
  // What the client area leaves over on the far sides: width 200, client origin 4 and client width
  // 192 give a right border of 4.
  const int right = g.width - left - g.clientWidth, bottom = g.height - top - g.clientHeight;
  if (left <= 0 && top <= 0 && right <= 0 && bottom <= 0) return;
  cairo_save(cr);
  cairo_rectangle(cr, 0, 0, g.width, g.height);
  cairo_rectangle(cr, left, top, g.clientWidth, g.clientHeight);
  // The client rectangle lies inside the window rectangle, so even-odd counts it out and the clip
  // is the ring between the two. Without this the fill below would cover the painted client image.
  cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
  cairo_clip(cr);
  const bool captioned = (g.style & WS_CAPTION) == WS_CAPTION;
  FillRectangle(cr, 0, 0, g.width, g.height, GetSysColor(captioned ? COLOR_BTNFACE : COLOR_WINDOWFRAME));
  if (captioned) {
    // The left border's thickness serves as the top border too: with a client origin of (4, 30)
    // the caption bar runs from y 4 to y 30.
    const int edge = left;
    RECT caption{edge, edge, g.width - edge, top};
    FillRectangle(cr, caption.left, caption.top, caption.right - caption.left, caption.bottom - caption.top,
                  GetSysColor(COLOR_ACTIVECAPTION));
    const RECT close = sim::gui::detail::CloseBoxOf(g.style, caption);
    // An empty rectangle means that this style has no close box, and the title then gets the full
    // caption width.
    if (close.right > close.left) {
      DrawCloseBox(cr, close);
      caption.right = close.left;  // the title stops before the box
    }
    if (Painter() && !node.title.empty()) Painter()(cr, caption, node.title);
  }
  cairo_restore(cr);
}

// Draws the window (painted image, frame, children) with its corner at the context's origin.
void DrawWindow(cairo_t* cr, const Node& node) {
  // Without a surface neither the window nor its children are drawn. The caller holds the GDI lock
  // through the whole recursion.
  WindowSurface* surface = SurfaceFor(node.geometry);
  if (!surface) return;
  cairo_save(cr);
  cairo_rectangle(cr, 0, 0, node.geometry.width, node.geometry.height);
  cairo_clip(cr);
  cairo_set_source_surface(cr, surface->image, 0, 0);
  // SOURCE replaces what lies beneath, so the parent does not show through transparent pixels of
  // the child's image. OVER is set again for the frame and its title.
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_paint(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
  DrawFrame(cr, node);
  // Clips intersect, so from here on drawing is limited to the client area and no child can paint
  // over this window's frame or beyond it.
  cairo_rectangle(cr, node.geometry.clientOrigin.x, node.geometry.clientOrigin.y, node.geometry.clientWidth,
                  node.geometry.clientHeight);
  cairo_clip(cr);
  for (const Node& child : node.children) {
    cairo_save(cr);
    // Both corners are in screen coordinates, so their difference is the child's place in this
    // window: a child at 130 in a parent at 100 is moved by 30. The save and restore around it
    // keep the move and the child's clips from reaching its next sibling.
    cairo_translate(cr, child.geometry.screen.left - node.geometry.screen.left,
                    child.geometry.screen.top - node.geometry.screen.top);
    DrawWindow(cr, child);
    cairo_restore(cr);
  }
  cairo_restore(cr);
}

sim::gui::Image FromSurface(cairo_surface_t* surface) {
  // Cairo may hold back drawing; the flush makes the pixel memory current before it is read
  // directly.
  cairo_surface_flush(surface);
  sim::gui::Image image;
  image.width = cairo_image_surface_get_width(surface);
  image.height = cairo_image_surface_get_height(surface);
  image.argb.resize(static_cast<size_t>(image.width) * image.height);
  const int stride = cairo_image_surface_get_stride(surface);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  // Copied row by row, since the surface's stride may be larger than the packed width * 4 of an
  // Image.
  for (int y = 0; y < image.height; ++y)
    std::memcpy(&image.argb[static_cast<size_t>(y) * image.width], data + static_cast<size_t>(y) * stride,
                static_cast<size_t>(image.width) * 4);
  return image;
}

// Opaque: the window's pixels with alpha set, as the screen shows an ordinary window.
sim::gui::Image OpaqueImage(const Node& node) {
  cairo_surface_t* target = cairo_image_surface_create(CAIRO_FORMAT_RGB24, std::max(node.geometry.width, 1),
                                                       std::max(node.geometry.height, 1));
  cairo_t* cr = cairo_create(target);
  DrawWindow(cr, node);
  cairo_destroy(cr);
  sim::gui::Image image = FromSurface(target);
  cairo_surface_destroy(target);
  // In an RGB24 surface the top byte is unused and has no defined value, so alpha is filled in
  // here.
  for (auto& pixel : image.argb) pixel |= 0xFF000000u;
  return image;
}

// Two channels at once (0x00XX00YY) times factor / 255, rounded to nearest: (t + (t >> 8)) >> 8 with
// t = x + 128 is x / 255 rounded for every x up to 255 * 255.
inline std::uint32_t ScalePair(std::uint32_t pair, std::uint32_t factor) {
  // The largest lane is 255 * 255 + 128 = 65153, and adding its own high byte gives 65407, still
  // below 65536, so the low lane never carries into the high one. Both inputs must stay within
  // 255. Example: 200 * 128 + 128 = 25728, plus 100 is 25828, and >> 8 gives 100.
  const std::uint32_t t = pair * factor + 0x00800080u;
  return ((t + ((t >> 8) & 0x00FF00FFu)) >> 8) & 0x00FF00FFu;
}

// Lane sums of up to 510, saturated at 255.
inline std::uint32_t SaturatePair(std::uint32_t sum) {
  // Bit 8 of a lane is set exactly when its sum exceeds 255; times 0xFF it turns the low byte into
  // all ones. A sum of 300 becomes 255, and 255 stays as it is.
  const std::uint32_t over = (sum >> 8) & 0x00010001u;
  return (sum | (over * 0xFFu)) & 0x00FF00FFu;
}

// Premultiplied source-over with a constant alpha, in integers; the result is opaque. Branch-free, so
// that the compiler can do several pixels at once (a transparent pixel keeps the desktop exactly, an
// opaque one replaces it).
void BlendRow(std::uint32_t* out, const std::uint32_t* row, int count, std::uint32_t constant) {
  for (int x = 0; x < count; ++x) {
    std::uint32_t s = row[x];
    // The constant scales alpha along with the colours, as premultiplied pixels need. Opaque white
    // with constant 128 becomes 128 in all four channels, keep is then 127, and over a white
    // desktop the sum is 128 + 127 = 255.
    s = ScalePair(s & 0x00FF00FFu, constant) | ScalePair((s >> 8) & 0x00FF00FFu, constant) << 8;
    const std::uint32_t d = out[x], keep = 255 - (s >> 24);
    // A source colour larger than its own alpha can push a sum past 255; unclamped, the extra bit
    // would spill into the neighbouring channel.
    const std::uint32_t rb = SaturatePair((s & 0x00FF00FFu) + ScalePair(d & 0x00FF00FFu, keep));
    const std::uint32_t g = SaturatePair(((s >> 8) & 0xFFu) + ScalePair((d >> 8) & 0xFFu, keep));
    out[x] = 0xFF000000u | rb | g << 8;
  }
}

void BlendLayered(std::vector<std::uint32_t>& desktop, int desktopWidth, int desktopHeight, const unsigned char* data,
                  int stride, int width, int height, std::uint32_t constant, POINT at) {
  // The source columns that fall on the desktop: at.x -10 skips the first 10, and at.x 980 on a
  // desktop 1000 wide ends after 20. The row loop cuts the height in the same way, so the indexing
  // below stays inside both buffers.
  const int first = std::max(0, -at.x), end = std::min(width, desktopWidth - at.x);
  if (end <= first) return;
  for (int y = std::max(0, -at.y); y < height && y + at.y < desktopHeight; ++y) {
    const auto* row = reinterpret_cast<const std::uint32_t*>(data + static_cast<size_t>(y) * stride);
    BlendRow(&desktop[static_cast<size_t>(y + at.y) * desktopWidth + at.x + first], row + first, end - first, constant);
  }
}

}  // namespace

void SetCaptionPainter(CaptionPainter painter) {
  auto lock = GdiLock();
  Painter() = painter;
}

}  // namespace sim::gdi

namespace sim::gui {

using namespace sim::gdi;

Image DesktopSnapshot() {
  const int width = GetSystemMetrics(SM_CXSCREEN), height = GetSystemMetrics(SM_CYSCREEN);
  const COLORREF background = GetSysColor(COLOR_BACKGROUND);
  std::vector<Node> windows;  // bottom to top
  std::vector<HWND> order = ZOrder();
  // All windows are gathered before the GDI lock is taken, because the window manager's lock must
  // never be held around it. A window that moves afterwards is still drawn where it was gathered.
  for (auto it = order.rbegin(); it != order.rend(); ++it)
    if (IsWindowVisible(*it) && !IsIconic(*it))
      if (std::optional<Node> node = Gather(*it)) windows.push_back(std::move(*node));
  Image desktop;
  desktop.width = width;
  desktop.height = height;
  // A COLORREF keeps red in its lowest byte and ARGB keeps blue there, so the channels are taken
  // apart and put together again.
  desktop.argb.assign(static_cast<size_t>(width) * height,
                      0xFF000000u | (GetRValue(background) << 16) | (GetGValue(background) << 8) | GetBValue(background));
  auto lock = GdiLock();
  for (const Node& node : windows) {
    const POINT at{node.geometry.screen.left, node.geometry.screen.top};
    sim::gdi::WindowSurface* surface = SurfaceFor(node.geometry);
    if (!surface) continue;
    // Here the window's own image with its pixel alpha is the whole picture: no frame or children
    // are added, and without an image nothing is shown.
    if (surface->layered && !surface->attributeAlpha) {
      if (cairo_surface_t* image = surface->layeredImage) {
        cairo_surface_flush(image);
        BlendLayered(desktop.argb, width, height, cairo_image_surface_get_data(image), cairo_image_surface_get_stride(image),
                     cairo_image_surface_get_width(image), cairo_image_surface_get_height(image), surface->constantAlpha,
                     at);
      }
      continue;
    }
    const Image image = OpaqueImage(node);
    // A constant alpha set for the whole window applies to the finished picture, so frame, client
    // area and children fade together.
    if (surface->layered) {
      BlendLayered(desktop.argb, width, height, reinterpret_cast<const unsigned char*>(image.argb.data()), image.width * 4,
                   image.width, image.height, surface->constantAlpha, at);
      continue;
    }
    for (int y = std::max(0, -at.y); y < image.height && y + at.y < height; ++y)
      for (int x = std::max(0, -at.x); x < image.width && x + at.x < width; ++x)
        desktop.argb[static_cast<size_t>(y + at.y) * width + x + at.x] = image.At(x, y);
  }
  return desktop;
}

// Visibility is checked only for the children, so a hidden or minimised window can be asked for
// too. Unlike in DesktopSnapshot, the constant alpha is not applied.
Image WindowImage(HWND window) {
  std::optional<Node> node = Gather(window);
  if (!node) return {};
  auto lock = GdiLock();
  sim::gdi::WindowSurface* surface = SurfaceFor(node->geometry);
  if (!surface) return {};
  if (surface->layered && !surface->attributeAlpha) return surface->layeredImage ? FromSurface(surface->layeredImage) : Image{};
  return OpaqueImage(*node);
}

Image Crop(const Image& image, const RECT& rect) {
  const int left = std::max<int>(rect.left, 0), top = std::max<int>(rect.top, 0);
  const int right = std::min<int>(rect.right, image.width), bottom = std::min<int>(rect.bottom, image.height);
  Image out;
  if (right <= left || bottom <= top) return out;
  out.width = right - left;
  out.height = bottom - top;
  out.argb.reserve(static_cast<size_t>(out.width) * out.height);
  for (int y = top; y < bottom; ++y)
    for (int x = left; x < right; ++x) out.argb.push_back(image.At(x, y));
  return out;
}

bool WritePng(const Image& image, const std::string& path) {
  if (image.Empty()) return false;
  std::vector<std::uint8_t> encoded;
  // Encoding comes first, so when it fails the existing file is not touched.
  return sim::gdi::EncodePng(image.width, image.height, image.argb.data(), &encoded) &&
         WriteFileAtomic(path, std::as_bytes(std::span<const std::uint8_t>(encoded)), nullptr, Durability::Deferred);
}

namespace {
std::function<void(HWND)>& PresentHook() {
  static std::function<void(HWND)> hook;
  return hook;
}
}  // namespace

void SetPresentHook(std::function<void(HWND window)> hook) {
  auto lock = GdiLock();
  PresentHook() = std::move(hook);
}

void NotePresent(HWND window) {
  std::function<void(HWND)> hook;
  {
    auto lock = GdiLock();
    // Copied under the lock and called after its release, so the hook may itself take locks or
    // block. A hook that is being replaced at that moment can still get one last call.
    hook = PresentHook();
  }
  if (hook) hook(window);
}

unsigned PresentCount(HWND window) {
  auto lock = GdiLock();
  // A lookup with find adds no entry, so asking about an unknown window leaves the surfaces
  // unchanged.
  auto it = G().surfaces.find(window);
  return it == G().surfaces.end() ? 0 : it->second->presents;
}

BYTE LayeredConstantAlpha(HWND window) {
  auto lock = GdiLock();
  auto it = G().surfaces.find(window);
  return it == G().surfaces.end() ? 255 : it->second->constantAlpha;
}

unsigned long long DisplayChanges() {
  auto lock = GdiLock();
  return G().changes;
}

}  // namespace sim::gui
