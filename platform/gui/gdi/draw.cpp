// Block transfers, rectangles, polygons and lines, drawn without anti-aliasing as GDI draws.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "platform/gui/gdi/gdi_state.h"
#include "platform/gui/gdi/region_ops.h"

using namespace sim::gdi;

namespace {

// A brush's colour, or nothing for a null brush.
std::optional<COLORREF> BrushColor(DeviceContext& dc, HBRUSH handle) {
  // The colour of DC_BRUSH belongs to the DC, not to the stock object, so this handle is
  // recognised before any table lookup.
  if (handle == reinterpret_cast<HBRUSH>(Stock(DC_BRUSH))) return dc.dcBrushColor;
  // Win32 accepts a system colour index plus one in place of a brush handle: COLOR_WINDOW is 5, so
  // 6 stands for its brush. Zero is excluded, as it would give index -1.
  if (reinterpret_cast<ULONG_PTR>(handle) <= 31 && handle)
    handle = GetSysColorBrush(static_cast<int>(reinterpret_cast<ULONG_PTR>(handle)) - 1);
  auto* brush = FindObjectOf<BrushObject>(handle, ObjectKind::Brush);
  if (!brush || brush->null) return std::nullopt;
  return brush->color;
}

std::optional<COLORREF> PenColor(DeviceContext& dc, int* width) {
  if (dc.pen == reinterpret_cast<HPEN>(Stock(DC_PEN))) {
    *width = 1;
    return dc.dcPenColor;
  }
  auto* pen = FindObjectOf<PenObject>(dc.pen, ObjectKind::Pen);
  // Callers take the empty answer as no outline. The width is then left as they set it.
  if (!pen || pen->style == PS_NULL) return std::nullopt;
  *width = pen->width;
  return pen->color;
}

// A drawing session on a DC, for the calls below (the GDI lock is held throughout).
class Drawing {
 public:
  explicit Drawing(HDC handle) : handle_(handle), dc_(FindDC(handle)), cr_(dc_ ? BeginDrawing(handle) : nullptr) {
    // Without anti-aliasing a pixel is either fully coloured or untouched, so no blended edge
    // colours arise.
    if (cr_) cairo_set_antialias(cr_, CAIRO_ANTIALIAS_NONE);
  }
  ~Drawing() { EndDrawing(handle_, cr_); }
  Drawing(const Drawing&) = delete;
  Drawing& operator=(const Drawing&) = delete;
  DeviceContext* dc() const { return dc_; }
  cairo_t* cr() const { return cr_; }
  bool valid() const { return dc_ != nullptr; }

 private:
  // Declared first so that it is initialised before the handle is looked up and drawing begins.
  // Members are destroyed after the destructor's body, so EndDrawing also still runs under the
  // lock.
  std::unique_lock<std::recursive_mutex> lock_ = GdiLock();
  HDC handle_;
  DeviceContext* dc_;
  cairo_t* cr_;
};

void FillArea(cairo_t* cr, COLORREF color) {
  SetSourceColor(cr, color);
  // Fills with whatever fill rule the caller has set, and cairo_fill clears the path, so the next
  // shape starts empty.
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_fill(cr);
}

// GDI's pen runs along pixel centres and leaves out the last point.
void StrokeLine(cairo_t* cr, POINT from, POINT to, int width, COLORREF color) {
  SetSourceColor(cr, color);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  if (width <= 1) {
    const int dx = to.x - from.x, dy = to.y - from.y;
    // One pixel for each step along the longer axis, stopping before the end: (0, 0) to (4, 2)
    // sets (0, 0), (1, 1), (2, 1) and (3, 2). Equal points give zero steps, so nothing is drawn
    // and nothing is divided by zero.
    const int steps = std::max(std::abs(dx), std::abs(dy));
    for (int i = 0; i < steps; ++i) {
      const double x = from.x + static_cast<double>(dx) * i / steps, y = from.y + static_cast<double>(dy) * i / steps;
      cairo_rectangle(cr, std::floor(x + 0.5), std::floor(y + 0.5), 1, 1);
    }
    cairo_fill(cr);
    return;
  }
  cairo_set_line_width(cr, width);
  // A wide line does reach its end point, and the round caps extend half the width past both ends,
  // which also closes the corners between polygon edges.
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_move_to(cr, from.x + 0.5, from.y + 0.5);
  cairo_line_to(cr, to.x + 0.5, to.y + 0.5);
  cairo_stroke(cr);
}

}  // namespace

BOOL BitBlt(HDC destination, int x, int y, int width, int height, HDC source, int sourceX, int sourceY, DWORD rop) {
  auto lock = GdiLock();
  if (rop != SRCCOPY) return FALSE;
  DeviceContext* from = FindDC(source);
  if (!from || width <= 0 || height <= 0) return FALSE;
  cairo_t* src = BeginDrawing(source);
  // A screen DC with nothing to draw on counts as a successful transfer that copies nothing.
  if (!src) return from->type == DeviceContext::Type::Screen;
  cairo_surface_t* sourceSurface = cairo_get_target(src);
  double offsetX = 0, offsetY = 0;
  // Mapping (0, 0) gives the position of the source DC's logical origin on its surface, viewport
  // and device origins included.
  cairo_user_to_device(src, &offsetX, &offsetY);
  const double sourceLeft = offsetX + sourceX, sourceTop = offsetY + sourceY;

  Drawing drawing(destination);
  bool done = false;
  if (cairo_t* cr = drawing.cr()) {
    // Within one surface, a copy of the source part first, so that the transfer reads what was there before.
    cairo_surface_t* part = nullptr;
    // Surfaces are compared, not DC handles, because two DCs can draw on the same surface.
    if (cairo_get_target(cr) == sourceSurface) {
      part = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
      cairo_t* copy = cairo_create(part);
      cairo_set_source_surface(copy, sourceSurface, -sourceLeft, -sourceTop);
      cairo_set_operator(copy, CAIRO_OPERATOR_SOURCE);
      cairo_paint(copy);
      cairo_destroy(copy);
      cairo_set_source_surface(cr, part, x, y);
    } else {
      // Places the source surface so that its wanted corner falls on x, y: with x 10 and
      // sourceLeft 30 it starts at -20, and column 10 reads source column 30.
      cairo_set_source_surface(cr, sourceSurface, x - sourceLeft, y - sourceTop);
    }
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_rectangle(cr, x, y, width, height);
    cairo_fill(cr);
    if (part) cairo_surface_destroy(part);
    done = true;
  } else if (drawing.valid()) {
    done = drawing.dc()->type == DeviceContext::Type::Screen;
  }
  // Closed without EndDrawing, since the source was only read and has no change to write back. It
  // is kept until here because sourceSurface is borrowed from it.
  cairo_destroy(src);
  return done ? TRUE : FALSE;
}

int FillRect(HDC handle, const RECT* rect, HBRUSH brush) {
  Drawing drawing(handle);
  if (!drawing.valid() || !rect) return 0;
  std::optional<COLORREF> color = BrushColor(*drawing.dc(), brush);
  if (!color) return 0;
  if (cairo_t* cr = drawing.cr()) {
    cairo_rectangle(cr, rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top);
    FillArea(cr, *color);
  }
  return 1;
}

int FrameRect(HDC handle, const RECT* rect, HBRUSH brush) {
  Drawing drawing(handle);
  if (!drawing.valid() || !rect) return 0;
  std::optional<COLORREF> color = BrushColor(*drawing.dc(), brush);
  if (!color) return 0;
  if (rect->right <= rect->left || rect->bottom <= rect->top) return 1;
  if (cairo_t* cr = drawing.cr()) {
    const int w = rect->right - rect->left, h = rect->bottom - rect->top;
    cairo_rectangle(cr, rect->left, rect->top, w, h);
    // The even-odd rule leaves a ring one pixel wide. At a width or height of 2 or less there is
    // no interior, so the whole rectangle is filled.
    if (w > 2 && h > 2) {
      cairo_rectangle(cr, rect->left + 1, rect->top + 1, w - 2, h - 2);
      cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
    }
    FillArea(cr, *color);
  }
  return 1;
}

BOOL Rectangle(HDC handle, int left, int top, int right, int bottom) {
  Drawing drawing(handle);
  if (!drawing.valid()) return FALSE;
  if (right < left) std::swap(left, right);
  if (bottom < top) std::swap(top, bottom);
  cairo_t* cr = drawing.cr();
  if (!cr) return TRUE;
  DeviceContext& dc = *drawing.dc();
  int penWidth = 1;
  std::optional<COLORREF> pen = PenColor(dc, &penWidth);
  // One pixel is enough for any pen width: the outline is painted afterwards and covers the fill
  // beneath a thicker pen.
  const int inset = pen ? 1 : 0;
  if (std::optional<COLORREF> fill = BrushColor(dc, dc.brush)) {
    cairo_rectangle(cr, left + inset, top + inset, right - left - 2 * inset, bottom - top - 2 * inset);
    FillArea(cr, *fill);
  }
  if (pen) {
    cairo_rectangle(cr, left, top, right - left, bottom - top);
    // An interior remains only when both sides of the pen fit: a width of 10 leaves 4 with pen
    // width 3, but with 5 the pen covers everything.
    if (right - left > 2 * penWidth && bottom - top > 2 * penWidth) {
      cairo_rectangle(cr, left + penWidth, top + penWidth, right - left - 2 * penWidth, bottom - top - 2 * penWidth);
      cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
    }
    FillArea(cr, *pen);
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
  }
  return TRUE;
}

BOOL Polygon(HDC handle, const POINT* points, int count) {
  Drawing drawing(handle);
  if (!drawing.valid() || !points || count < 2) return FALSE;
  cairo_t* cr = drawing.cr();
  if (!cr) return TRUE;
  DeviceContext& dc = *drawing.dc();
  if (std::optional<COLORREF> fill = BrushColor(dc, dc.brush)) {
    cairo_move_to(cr, points[0].x, points[0].y);
    for (int i = 1; i < count; ++i) cairo_line_to(cr, points[i].x, points[i].y);
    cairo_close_path(cr);
    // Where the outline crosses itself, areas enclosed twice stay unfilled, such as the centre of
    // a five-pointed star.
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
    FillArea(cr, *fill);
  }
  int penWidth = 1;
  // The modulo joins the last point to the first. A thin edge omits its end point, which the
  // following edge draws as its start.
  if (std::optional<COLORREF> pen = PenColor(dc, &penWidth))
    for (int i = 0; i < count; ++i) StrokeLine(cr, points[i], points[(i + 1) % count], penWidth, *pen);
  return TRUE;
}

BOOL MoveToEx(HDC handle, int x, int y, LPPOINT previous) {
  auto lock = GdiLock();
  DeviceContext* dc = FindDC(handle);
  if (!dc) return FALSE;
  if (previous) *previous = dc->penPosition;
  dc->penPosition = POINT{x, y};
  return TRUE;
}

BOOL LineTo(HDC handle, int x, int y) {
  Drawing drawing(handle);
  if (!drawing.valid()) return FALSE;
  DeviceContext& dc = *drawing.dc();
  int penWidth = 1;
  if (cairo_t* cr = drawing.cr())
    if (std::optional<COLORREF> pen = PenColor(dc, &penWidth)) StrokeLine(cr, dc.penPosition, POINT{x, y}, penWidth, *pen);
  // The position moves even when a null pen or a missing surface meant that nothing was drawn. The
  // next thin line begins on the pixel this one left out.
  dc.penPosition = POINT{x, y};
  return TRUE;
}

COLORREF SetPixel(HDC handle, int x, int y, COLORREF color) {
  Drawing drawing(handle);
  if (!drawing.cr()) return CLR_INVALID;
  cairo_rectangle(drawing.cr(), x, y, 1, 1);
  // Only the three colour bytes count. The masked colour is also the answer when the clip kept the
  // pixel from being written.
  FillArea(drawing.cr(), color & 0xFFFFFF);
  return color & 0xFFFFFF;
}

COLORREF GetPixel(HDC handle, int x, int y) {
  auto lock = GdiLock();
  cairo_t* cr = BeginDrawing(handle);
  if (!cr) return CLR_INVALID;
  double dx = x, dy = y;
  cairo_user_to_device(cr, &dx, &dy);
  // Tested at the pixel's centre, so a clip edge running along the pixel's border gives a clear
  // answer.
  const bool inside = cairo_in_clip(cr, x + 0.5, y + 0.5);
  cairo_surface_t* target = cairo_get_target(cr);
  COLORREF answer = CLR_INVALID;
  const int px = static_cast<int>(dx), py = static_cast<int>(dy);
  // The pixel is read straight from memory, so the position must also lie within the surface.
  if (inside && px >= 0 && py >= 0 && px < cairo_image_surface_get_width(target) &&
      py < cairo_image_surface_get_height(target)) {
    std::uint32_t pixel;
    std::memcpy(&pixel, cairo_image_surface_get_data(target) + static_cast<size_t>(py) * cairo_image_surface_get_stride(target) + px * 4, 4);
    answer = RGB((pixel >> 16) & 0xFF, (pixel >> 8) & 0xFF, pixel & 0xFF);
  }
  cairo_destroy(cr);
  return answer;
}
