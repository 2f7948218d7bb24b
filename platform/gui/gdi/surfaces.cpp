// Window surfaces: one image per window, the size of its window rectangle, kept with the window by the
// window manager and handed back when it goes; and the devices painting uses.
#include <map>
#include <mutex>
#include <vector>

#include "platform/gui/gdi/gdi_state.h"
#include "platform/gui/gdi/window_geometry.h"
#include "platform/gui/sim_gui.h"
#include "platform/gui/window.h"

namespace sim::gdi {

namespace {

// What the hit test needs of a layered window, under its own lock: the window manager asks with its lock
// held, and the GDI lock is taken before the window manager's, never after. The shape holds a reference
// to the shown image, which no present writes again while it is shown (see spareLayeredImage).
struct HitShape {
  HitShape() = default;
  HitShape(const HitShape&) = delete;
  HitShape& operator=(const HitShape&) = delete;
  ~HitShape() { Hold(nullptr); }
  void Hold(cairo_surface_t* shown) {
    if (shown) cairo_surface_reference(shown);
    if (image) cairo_surface_destroy(image);
    image = shown;
  }
  bool passesAll = true;  // not layered, or shown as painted
  BYTE constantAlpha = 255;
  cairo_surface_t* image = nullptr;  // null: nothing was given yet
};

std::mutex& HitLock() {
  static std::mutex mutex;
  return mutex;
}

std::map<HWND, HitShape>& HitShapes() {
  static auto* shapes = new std::map<HWND, HitShape>();
  return *shapes;
}

bool PassesHitTest(HWND window, POINT screen) {
  RECT rect{};
  GetWindowRect(window, &rect);  // the window manager's lock is held (and recursive)
  std::lock_guard<std::mutex> guard(HitLock());
  auto it = HitShapes().find(window);
  if (it == HitShapes().end() || it->second.passesAll) return true;
  const HitShape& shape = it->second;
  const int x = screen.x - rect.left, y = screen.y - rect.top;
  if (!shape.image || x < 0 || y < 0 || x >= cairo_image_surface_get_width(shape.image) ||
      y >= cairo_image_surface_get_height(shape.image))
    return false;
  const unsigned char* row =
      cairo_image_surface_get_data(shape.image) + static_cast<size_t>(y) * cairo_image_surface_get_stride(shape.image);
  const std::uint32_t pixel = reinterpret_cast<const std::uint32_t*>(row)[x];
  return (pixel >> 24) * shape.constantAlpha != 0;
}

void ReleaseSurface(HWND window, void* record) {
  auto* surface = static_cast<WindowSurface*>(record);
  auto lock = GdiLock();
  GdiState& s = G();
  s.dcs.VisitAll([&](ULONG_PTR, std::unique_ptr<DeviceContext>& dc) {
    if (dc && dc->windowSurface == surface) dc->windowSurface = nullptr;
  });
  auto it = s.surfaces.find(window);
  if (it != s.surfaces.end() && it->second == surface) s.surfaces.erase(it);
  delete surface;
  {
    std::lock_guard<std::mutex> guard(HitLock());
    HitShapes().erase(window);
  }
  NoteShownChange();
}

void InstallOnce() {
  static const bool installed = [] {
    sim::gui::SetSurfaceReleaseListener(ReleaseSurface);
    sim::gui::SetHitTestFilter(PassesHitTest);
    return true;
  }();
  (void)installed;
}

cairo_surface_t* NewImage(int width, int height) {
  return cairo_image_surface_create(CAIRO_FORMAT_ARGB32, std::max(width, 1), std::max(height, 1));
}

}  // namespace

WindowSurface::~WindowSurface() {
  if (image) cairo_surface_destroy(image);
  if (layeredImage) cairo_surface_destroy(layeredImage);
  if (spareLayeredImage) cairo_surface_destroy(spareLayeredImage);
}

std::optional<WindowGeometry> QueryGeometry(HWND window, bool makeSurface) {
  if (!IsWindow(window)) return std::nullopt;
  InstallOnce();
  WindowGeometry g;
  g.window = window;
  GetWindowRect(window, &g.screen);
  g.width = g.screen.right - g.screen.left;
  g.height = g.screen.bottom - g.screen.top;
  RECT client{};
  GetClientRect(window, &client);
  POINT origin{0, 0};
  ClientToScreen(window, &origin);
  g.clientOrigin = POINT{origin.x - g.screen.left, origin.y - g.screen.top};
  g.clientWidth = client.right;
  g.clientHeight = client.bottom;
  g.style = static_cast<DWORD>(GetWindowLongW(window, GWL_STYLE));
  g.exStyle = static_cast<DWORD>(GetWindowLongW(window, GWL_EXSTYLE));
  if (makeSurface && !sim::gui::WindowSurface(window)) {
    auto* surface = new WindowSurface();
    surface->window = window;
    sim::gui::SetWindowSurface(window, surface);
    if (sim::gui::WindowSurface(window) != surface) {
      delete surface;
      return std::nullopt;
    }
    auto lock = GdiLock();
    G().surfaces[window] = surface;
  }
  return g;
}

WindowSurface* SurfaceFor(const WindowGeometry& geometry) {
  auto it = G().surfaces.find(geometry.window);
  if (it == G().surfaces.end()) return nullptr;
  WindowSurface& surface = *it->second;
  const bool layered = (geometry.exStyle & WS_EX_LAYERED) != 0;
  if (layered != surface.layered) {
    surface.layered = layered;
    UpdateHitShape(surface);
  }
  surface.origin = POINT{geometry.screen.left, geometry.screen.top};
  if (!surface.image || surface.width != geometry.width || surface.height != geometry.height) {
    cairo_surface_t* image = NewImage(geometry.width, geometry.height);
    if (surface.image) {
      // Keep what was drawn where it still fits.
      cairo_t* cr = cairo_create(image);
      cairo_set_source_surface(cr, surface.image, 0, 0);
      cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
      cairo_paint(cr);
      cairo_destroy(cr);
      cairo_surface_destroy(surface.image);
    }
    surface.image = image;
    surface.width = geometry.width;
    surface.height = geometry.height;
  }
  return &surface;
}

void NoteShownChange() { ++G().changes; }

void UpdateHitShape(const WindowSurface& surface) {
  std::lock_guard<std::mutex> guard(HitLock());
  HitShape& shape = HitShapes()[surface.window];
  shape.passesAll = !surface.layered || surface.attributeAlpha;
  shape.constantAlpha = surface.constantAlpha;
  shape.Hold(shape.passesAll ? nullptr : surface.layeredImage);
}

namespace {

HDC BeginPaintDevice(HWND window, const RECT& paint) { return PaintDC(window, paint); }
void EndPaintDevice(HWND window, HDC dc) { ReleaseDC(window, dc); }

BOOL EraseBackground(HWND window, HDC dc, HBRUSH brush) {
  if (!brush || !dc) return FALSE;
  // A system colour index plus one stands for that colour's brush.
  if (reinterpret_cast<ULONG_PTR>(brush) <= 31) brush = GetSysColorBrush(static_cast<int>(reinterpret_cast<ULONG_PTR>(brush)) - 1);
  RECT client{};
  GetClientRect(window, &client);
  return FillRect(dc, &client, brush) ? TRUE : FALSE;
}

const bool kPaintDeviceSet = [] {
  sim::gui::SetPaintDevice(sim::gui::PaintDevice{BeginPaintDevice, EndPaintDevice, EraseBackground});
  return true;
}();

}  // namespace

}  // namespace sim::gdi
