// Device contexts: window, screen and memory DCs, their attributes, selections and Cairo drawing, and
// the window surfaces they draw on.
#include <algorithm>
#include <utility>

#include "platform/base/fault.h"
#include "platform/gui/gdi/gdi_state.h"
#include "platform/gui/gdi/region_ops.h"
#include "platform/gui/gdi/window_geometry.h"
#include "platform/gui/system_metrics.h"
#include "platform/win32/error.h"

namespace sim::gdi {

namespace {

// Hands out device contexts and turns them into Cairo contexts for drawing. The DC functions work
// under the GDI lock and resolve handles through LookupDC; AddDC gives a new DC its stock objects
// and counts its selections, SelectObject swaps them, and DropDC gives them up when the DC is
// released or deleted. BeginDrawing sets up origin and clip on the DC's surface, and EndDrawing
// has to follow it to destroy the context and publish the pixels. Window DCs draw on a shared
// surface per window, memory DCs on the selected bitmap.
HDC AddDC(std::unique_ptr<DeviceContext> dc) {
  GdiState& s = G();
  dc->process = PsGetCurrentProcess();
  dc->pen = reinterpret_cast<HPEN>(Stock(BLACK_PEN));
  dc->brush = reinterpret_cast<HBRUSH>(Stock(WHITE_BRUSH));
  dc->font = reinterpret_cast<HFONT>(Stock(SYSTEM_FONT));
  for (HGDIOBJ o : {reinterpret_cast<HGDIOBJ>(dc->pen), reinterpret_cast<HGDIOBJ>(dc->brush),
                    reinterpret_cast<HGDIOBJ>(dc->font), reinterpret_cast<HGDIOBJ>(dc->bitmap)})
    if (GdiObject* object = FindObject(o)) ++object->selections;
  return reinterpret_cast<HDC>(s.dcs.Add(std::move(dc)));
}

// A DC on a window's surface; `paint` (client coordinates) narrows what it may reach.
HDC WindowDC(HWND window, bool wholeWindow, const RECT* paint) {
  // The geometry is queried before the GDI lock is taken, and everything below works from this one
  // snapshot.
  const std::optional<WindowGeometry> geometry = QueryGeometry(window);
  if (!geometry) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  auto lock = GdiLock();
  WindowSurface* surface = SurfaceFor(*geometry);
  auto dc = std::make_unique<DeviceContext>();
  dc->type = DeviceContext::Type::Window;
  dc->window = window;
  dc->windowSurface = surface;
  if (wholeWindow) {
    dc->bounds = RECT{0, 0, geometry->width, geometry->height};
  } else {
    // Surface coordinates cover the whole window, so a client DC is shifted by the client origin.
    // With the client area at (4, 23) and 100 x 50 in size, bounds become (4, 23, 104, 73).
    dc->deviceOrigin = geometry->clientOrigin;
    dc->bounds = RECT{geometry->clientOrigin.x, geometry->clientOrigin.y,
                      geometry->clientOrigin.x + geometry->clientWidth, geometry->clientOrigin.y + geometry->clientHeight};
    if (paint) {
      std::vector<RECT> narrowed = Combine(
          RectRegion(dc->bounds),
          RectRegion(RECT{paint->left + dc->deviceOrigin.x, paint->top + dc->deviceOrigin.y,
                          paint->right + dc->deviceOrigin.x, paint->bottom + dc->deviceOrigin.y}),
          RGN_AND);
      // Two rectangles intersect in at most one, so the first is the whole result. Without any
      // overlap the bounds are empty and nothing can be drawn.
      dc->bounds = narrowed.empty() ? RECT{0, 0, 0, 0} : narrowed.front();
    }
  }
  return AddDC(std::move(dc));
}

// Null means there is nothing to draw on, which is the case for every screen DC; BeginDrawing then
// returns null as well.
cairo_surface_t* TargetOf(DeviceContext& dc) {
  switch (dc.type) {
    case DeviceContext::Type::Screen: return nullptr;
    case DeviceContext::Type::Window:
      if (!dc.windowSurface) return nullptr;
      return dc.windowSurface->image;
    case DeviceContext::Type::Memory:
      // Surface also brings in pixels the caller wrote straight into a section's bits, so the
      // target is current when drawing starts.
      if (auto* bitmap = FindObjectOf<BitmapObject>(dc.bitmap, ObjectKind::Bitmap)) return bitmap->Surface();
      return nullptr;
  }
  return nullptr;
}

}  // namespace

// Tells two failures apart: a handle the table does not know gives null quietly, while a slot that
// is present but emptied belonged to a DC already released or deleted and is reported as a fault
// if asked.
DeviceContext* LookupDC(HDC handle, bool fault) {
  std::unique_ptr<DeviceContext>* entry = G().dcs.Find(reinterpret_cast<ULONG_PTR>(handle));
  if (!entry) return nullptr;
  if (!*entry) {
    if (fault) sim::ReportFaultF("gdi", "DC %p used after it was released or deleted", static_cast<void*>(handle));
    return nullptr;
  }
  return entry->get();
}

DeviceContext* FindDC(HDC handle) {
  auto lock = GdiLock();
  return LookupDC(handle, true);
}

void DropDC(DeviceContext& dc) {
  for (HGDIOBJ o : {reinterpret_cast<HGDIOBJ>(dc.pen), reinterpret_cast<HGDIOBJ>(dc.brush),
                    reinterpret_cast<HGDIOBJ>(dc.font), reinterpret_cast<HGDIOBJ>(dc.bitmap)}) {
    // The table is searched directly and the object checked for null, since an entry can outlive
    // its object.
    ObjectEntry* entry = G().objects.Find(reinterpret_cast<ULONG_PTR>(o));
    if (entry && entry->object) --entry->object->selections;
  }
  // With the handles cleared, dropping the same DC again could not lower the counts twice.
  dc.pen = nullptr;
  dc.brush = nullptr;
  dc.font = nullptr;
  dc.bitmap = nullptr;
}

// The drawable area in the DC's own device coordinates, before the viewport origin is applied. A
// client DC with bounds (4, 23, 104, 73) and origin (4, 23) gives (0, 0, 100, 50).
RECT DcExtent(const DeviceContext& dc) {
  switch (dc.type) {
    case DeviceContext::Type::Screen:
      return RECT{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    case DeviceContext::Type::Window:
      return RECT{dc.bounds.left - dc.deviceOrigin.x, dc.bounds.top - dc.deviceOrigin.y,
                  dc.bounds.right - dc.deviceOrigin.x, dc.bounds.bottom - dc.deviceOrigin.y};
    case DeviceContext::Type::Memory:
      if (auto* bitmap = FindObjectOf<BitmapObject>(dc.bitmap, ObjectKind::Bitmap))
        return RECT{0, 0, bitmap->Width(), bitmap->Height()};
      return RECT{0, 0, 0, 0};
  }
  return RECT{0, 0, 0, 0};
}

// Returns null for a dead handle or a DC without a surface, and EndDrawing accepts that null. The
// lock is held only during setup and not until EndDrawing.
cairo_t* BeginDrawing(HDC handle) {
  auto lock = GdiLock();
  DeviceContext* dc = LookupDC(handle, true);
  if (!dc) return nullptr;
  cairo_surface_t* target = TargetOf(*dc);
  if (!target) return nullptr;
  cairo_t* cr = cairo_create(target);
  std::vector<RECT> visible = RectRegion(DcExtent(*dc));
  if (dc->clip) visible = Combine(visible, dc->clip->rects, RGN_AND);
  // The order of the two translations matters. The clip is laid down after the device origin but
  // before the viewport origin, so moving the viewport shifts what is drawn and not the area that
  // may be drawn on.
  cairo_translate(cr, dc->deviceOrigin.x, dc->deviceOrigin.y);
  cairo_new_path(cr);
  for (const RECT& r : visible) cairo_rectangle(cr, r.left, r.top, r.right - r.left, r.bottom - r.top);
  // If no rectangle is left the path is empty, and clipping to an empty path blocks all drawing.
  cairo_clip(cr);
  cairo_translate(cr, dc->viewportOrigin.x, dc->viewportOrigin.y);
  return cr;
}

void EndDrawing(HDC handle, cairo_t* cr) {
  if (!cr) return;
  auto lock = GdiLock();
  // Destroyed before the DC is looked up, so the context is not leaked when the DC was released
  // between the two calls.
  cairo_destroy(cr);
  DeviceContext* dc = LookupDC(handle, true);
  if (!dc) return;
  if (dc->type == DeviceContext::Type::Memory) {
    // Copies the drawing back into the caller-visible bits of a bottom-up section.
    if (auto* bitmap = FindObjectOf<BitmapObject>(dc->bitmap, ObjectKind::Bitmap)) bitmap->Changed();
  } else if (dc->windowSurface) {
    cairo_surface_flush(dc->windowSurface->image);
    NoteShownChange();
  }
}

void SetSourceColor(cairo_t* cr, COLORREF color) {
  // COLORREF channels run from 0 to 255 and Cairo's from 0 to 1, so 51 becomes 0.2.
  cairo_set_source_rgb(cr, GetRValue(color) / 255.0, GetGValue(color) / 255.0, GetBValue(color) / 255.0);
}

}  // namespace sim::gdi

using namespace sim::gdi;

HDC GetDC(HWND window) {
  if (!window) {
    auto lock = GdiLock();
    auto dc = std::make_unique<DeviceContext>();
    dc->type = DeviceContext::Type::Screen;
    return AddDC(std::move(dc));
  }
  return WindowDC(window, false, nullptr);
}

HDC GetWindowDC(HWND window) {
  if (!window) return GetDC(nullptr);
  return WindowDC(window, true, nullptr);
}

int ReleaseDC(HWND, HDC handle) {
  auto lock = GdiLock();
  DeviceContext* dc = LookupDC(handle, true);
  if (!dc) return 0;
  // The memory DC is left alive and usable after the report; only DeleteDC ends it.
  if (dc->type == DeviceContext::Type::Memory) {
    sim::ReportFaultF("gdi", "ReleaseDC of memory DC %p (DeleteDC frees it)", static_cast<void*>(handle));
    return 0;
  }
  DropDC(*dc);
  // Only the pointer is reset and the slot stays in the table, which is how LookupDC recognizes a
  // later use of this handle.
  G().dcs.Find(reinterpret_cast<ULONG_PTR>(handle))->reset();
  return 1;
}

HDC CreateCompatibleDC(HDC) {
  auto lock = GdiLock();
  auto dc = std::make_unique<DeviceContext>();
  dc->type = DeviceContext::Type::Memory;
  // A new memory DC starts with the stock bitmap. It is set before AddDC so that its selection is
  // counted along with pen, brush and font.
  dc->bitmap = reinterpret_cast<HBITMAP>(Stock(kStockBitmap));
  return AddDC(std::move(dc));
}

BOOL DeleteDC(HDC handle) {
  auto lock = GdiLock();
  DeviceContext* dc = LookupDC(handle, true);
  if (!dc) return FALSE;
  DropDC(*dc);
  G().dcs.Find(reinterpret_cast<ULONG_PTR>(handle))->reset();
  return TRUE;
}

int GetDeviceCaps(HDC handle, int index) {
  auto lock = GdiLock();
  // The DC only has to be live; the values are the same for each DC type.
  if (!LookupDC(handle, true)) return 0;
  switch (index) {
    case HORZRES: return GetSystemMetrics(SM_CXSCREEN);
    case VERTRES: return GetSystemMetrics(SM_CYSCREEN);
    case BITSPIXEL: return 32;
    case PLANES: return 1;
    case LOGPIXELSX:
    case LOGPIXELSY: return static_cast<int>(GetDpiForSystem());
    default: return 0;
  }
}

HGDIOBJ SelectObject(HDC handle, HGDIOBJ object) {
  auto lock = GdiLock();
  DeviceContext* dc = LookupDC(handle, true);
  GdiObject* selected = FindObject(object);
  if (!dc || !selected) return nullptr;
  HGDIOBJ* slot = nullptr;
  switch (selected->Kind()) {
    case ObjectKind::Region:
      // A region takes no slot in the DC: it becomes the clip, and the result is SelectClipRgn's
      // region code, not a previous object.
      return reinterpret_cast<HGDIOBJ>(static_cast<ULONG_PTR>(SelectClipRgn(handle, reinterpret_cast<HRGN>(object))));
    case ObjectKind::Pen: slot = reinterpret_cast<HGDIOBJ*>(&dc->pen); break;
    case ObjectKind::Brush: slot = reinterpret_cast<HGDIOBJ*>(&dc->brush); break;
    case ObjectKind::Font: slot = reinterpret_cast<HGDIOBJ*>(&dc->font); break;
    case ObjectKind::Bitmap:
      if (dc->type != DeviceContext::Type::Memory) return nullptr;
      // A bitmap is in one memory DC at a time.
      if (selected->selections > 0 && object != reinterpret_cast<HGDIOBJ>(dc->bitmap) && !selected->stock)
        return nullptr;
      slot = reinterpret_cast<HGDIOBJ*>(&dc->bitmap);
      break;
  }
  HGDIOBJ previous = *slot;
  // Selecting the object that is already in the slot takes its count down and up again, so it ends
  // unchanged.
  if (GdiObject* old = FindObject(previous)) --old->selections;
  ++selected->selections;
  *slot = object;
  return previous;
}

HGDIOBJ GetCurrentObject(HDC handle, UINT type) {
  auto lock = GdiLock();
  DeviceContext* dc = LookupDC(handle, true);
  if (!dc) return nullptr;
  switch (type) {
    case OBJ_PEN: return reinterpret_cast<HGDIOBJ>(dc->pen);
    case OBJ_BRUSH: return reinterpret_cast<HGDIOBJ>(dc->brush);
    case OBJ_FONT: return reinterpret_cast<HGDIOBJ>(dc->font);
    case OBJ_BITMAP: return reinterpret_cast<HGDIOBJ>(dc->bitmap);
    default: return nullptr;
  }
}

// Generates a setter that returns the previous value and a getter. Both return the failed value
// for a dead handle: CLR_INVALID for the colors, 0 for the background mode.
#define RV_DC_ATTRIBUTE(Setter, Getter, Type, field, failed)   \
  Type Setter(HDC handle, Type value) {                        \
    auto lock = GdiLock();                                     \
    DeviceContext* dc = LookupDC(handle, true);                \
    if (!dc) return failed;                                    \
    Type previous = dc->field;                                 \
    dc->field = value;                                         \
    return previous;                                           \
  }                                                            \
  Type Getter(HDC handle) {                                    \
    auto lock = GdiLock();                                     \
    DeviceContext* dc = LookupDC(handle, true);                \
    return dc ? dc->field : failed;                            \
  }
RV_DC_ATTRIBUTE(SetTextColor, GetTextColor, COLORREF, textColor, CLR_INVALID)
RV_DC_ATTRIBUTE(SetBkColor, GetBkColor, COLORREF, bkColor, CLR_INVALID)
RV_DC_ATTRIBUTE(SetBkMode, GetBkMode, int, bkMode, 0)
#undef RV_DC_ATTRIBUTE

COLORREF SetDCBrushColor(HDC handle, COLORREF color) {
  auto lock = GdiLock();
  DeviceContext* dc = LookupDC(handle, true);
  if (!dc) return CLR_INVALID;
  // Stored whatever brush is selected, so the color can be set before or after selecting one; the
  // previous color is returned.
  return std::exchange(dc->dcBrushColor, color);
}

COLORREF SetDCPenColor(HDC handle, COLORREF color) {
  auto lock = GdiLock();
  DeviceContext* dc = LookupDC(handle, true);
  if (!dc) return CLR_INVALID;
  return std::exchange(dc->dcPenColor, color);
}

BOOL SetViewportOrgEx(HDC handle, int x, int y, LPPOINT previous) {
  auto lock = GdiLock();
  DeviceContext* dc = LookupDC(handle, true);
  if (!dc) return FALSE;
  if (previous) *previous = dc->viewportOrigin;
  // BeginDrawing reads the origin when it builds a context, so a context already begun keeps the
  // old one.
  dc->viewportOrigin = POINT{x, y};
  return TRUE;
}

BOOL GetViewportOrgEx(HDC handle, LPPOINT origin) {
  auto lock = GdiLock();
  DeviceContext* dc = LookupDC(handle, true);
  if (!dc || !origin) return FALSE;
  *origin = dc->viewportOrigin;
  return TRUE;
}

BOOL OffsetViewportOrgEx(HDC handle, int dx, int dy, LPPOINT previous) {
  auto lock = GdiLock();
  DeviceContext* dc = LookupDC(handle, true);
  if (!dc) return FALSE;
  // The caller receives the origin from before the shift: at x = 10 with dx = -3 it gets 10 and
  // the DC ends at 7.
  if (previous) *previous = dc->viewportOrigin;
  dc->viewportOrigin.x += dx;
  dc->viewportOrigin.y += dy;
  return TRUE;
}

namespace sim::gdi {

// The paint rectangle limits the DC but does not move its origin. With the client area at (4, 23),
// paint (10, 10, 50, 40) gives surface bounds (14, 33, 54, 63) if it lies within the client area,
// and client point (0, 0) stays where it was.
HDC PaintDC(HWND window, const RECT& paint) { return WindowDC(window, false, &paint); }

}  // namespace sim::gdi
