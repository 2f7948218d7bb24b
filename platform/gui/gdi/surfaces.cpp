// Window surfaces: one image per window, the size of its window rectangle, kept with the window by the
// window manager and handed back when it goes; and the devices painting uses.
#include <cstring>

#include "platform/gui/gdi/gdi_state.h"
#include "platform/gui/gdi/window_geometry.h"
#include "platform/gui/sim_gui.h"
#include "platform/gui/window.h"

namespace sim::gdi {

namespace {

void ReleaseSurface(HWND window, void* record) {
  auto* surface = static_cast<WindowSurface*>(record);
  auto lock = GdiLock();
  GdiState& s = G();
  for (auto& [handle, dc] : s.dcs)
    if (dc && dc->windowSurface == surface) dc->windowSurface = nullptr;
  auto it = s.surfaces.find(window);
  if (it != s.surfaces.end() && it->second == surface) s.surfaces.erase(it);
  delete surface;
  NoteShownChange();
}

bool PassesHitTest(HWND window, POINT screen);

void InstallOnce() {
  static const bool installed = [] {
    sim::gui::SetSurfaceReleaseListener(ReleaseSurface);
    sim::gui::SetHitTestFilter(PassesHitTest);
    return true;
  }();
  (void)installed;
}

// Called by the window manager with its lock held: only the GDI lock is taken here.
bool PassesHitTest(HWND window, POINT screen) {
  auto lock = GdiLock();
  auto it = G().surfaces.find(window);
  if (it == G().surfaces.end()) return true;
  const WindowSurface& surface = *it->second;
  if (!surface.layered || surface.attributeAlpha) return true;
  if (!surface.layeredImage) return false;
  const int x = screen.x - surface.origin.x, y = screen.y - surface.origin.y;
  if (x < 0 || y < 0 || x >= surface.width || y >= surface.height) return false;
  const auto* data = cairo_image_surface_get_data(surface.layeredImage);
  const int stride = cairo_image_surface_get_stride(surface.layeredImage);
  std::uint32_t pixel;
  std::memcpy(&pixel, data + static_cast<size_t>(y) * stride + static_cast<size_t>(x) * 4, 4);
  return (pixel >> 24) * surface.constantAlpha != 0;
}

cairo_surface_t* NewImage(int width, int height) {
  return cairo_image_surface_create(CAIRO_FORMAT_ARGB32, std::max(width, 1), std::max(height, 1));
}

}  // namespace

WindowSurface::~WindowSurface() {
  if (image) cairo_surface_destroy(image);
  if (layeredImage) cairo_surface_destroy(layeredImage);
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
  surface.layered = (geometry.exStyle & WS_EX_LAYERED) != 0;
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
