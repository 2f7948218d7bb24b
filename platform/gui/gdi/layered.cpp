// Layered windows: UpdateLayeredWindow keeps the given image and constant alpha for the display and the
// hit test; SetLayeredWindowAttributes shows the painted window with a constant alpha instead.
#include "platform/gui/gdi/display.h"
#include "platform/gui/gdi/gdi_state.h"
#include "platform/gui/gdi/window_geometry.h"
#include "platform/gui/window.h"
#include "platform/win32/error.h"

using namespace sim::gdi;

// Moves or resizes the window first, then copies the source into an image, makes it the shown one
// and refreshes the hit shape. Without a source the previous image stays and only position, size
// and alpha change.
BOOL UpdateLayeredWindow(HWND window, HDC, POINT* destination, SIZE* size, HDC source, POINT* sourcePoint,
                         COLORREF colorKey, BLENDFUNCTION* blend, DWORD flags) {
  if (!(static_cast<DWORD>(GetWindowLongW(window, GWL_EXSTYLE)) & WS_EX_LAYERED)) {
    // An invalid handle also reads as having no layered style, so IsWindow tells the two errors
    // apart.
    SetLastError(IsWindow(window) ? ERROR_INVALID_PARAMETER : ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  if ((flags & ULW_ALPHA) && (!blend || blend->BlendOp != AC_SRC_OVER)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  RECT current{};
  GetWindowRect(window, &current);
  const int width = size ? size->cx : current.right - current.left;
  const int height = size ? size->cy : current.bottom - current.top;
  if (width <= 0 || height <= 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  UINT move = SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOREDRAW;
  if (!destination) move |= SWP_NOMOVE;
  if (!size) move |= SWP_NOSIZE;
  // Done before the geometry is queried, so the surface is looked up for the new place and size,
  // and before the GDI lock is taken.
  if (destination || size)
    SetWindowPos(window, nullptr, destination ? destination->x : 0, destination ? destination->y : 0, width, height, move);
  std::optional<WindowGeometry> geometry = QueryGeometry(window);
  if (!geometry) return FALSE;

  auto lock = GdiLock();
  WindowSurface* surface = SurfaceFor(*geometry);
  if (!surface) return FALSE;
  if (source) {
    cairo_t* from = BeginDrawing(source);
    if (!from) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    double ox = sourcePoint ? sourcePoint->x : 0, oy = sourcePoint ? sourcePoint->y : 0;
    // The source point is in the DC's user space, but the target surface is read in device pixels:
    // under a translation of 5, x = 10 becomes 15.
    cairo_user_to_device(from, &ox, &oy);
    // A present draws into the image the present before last gave (readers of the shown one hold the
    // GDI lock or, for the hit test, their own reference).
    cairo_surface_t* image = surface->spareLayeredImage;
    surface->spareLayeredImage = nullptr;
    // The spare is reused only at exactly the new size; after a resize a fresh image replaces it.
    if (image && (cairo_image_surface_get_width(image) != width || cairo_image_surface_get_height(image) != height)) {
      cairo_surface_destroy(image);
      image = nullptr;
    }
    if (!image) image = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    cairo_t* cr = cairo_create(image);
    cairo_set_source_surface(cr, cairo_get_target(from), -ox, -oy);
    // SOURCE replaces alpha as well as colour; with the default OVER, a reused image's old pixels
    // would show through transparent parts.
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_destroy(from);
    // Cairo must finish pending drawing before the pixels are touched directly; mark_dirty below
    // closes that access.
    cairo_surface_flush(image);
    auto* data = cairo_image_surface_get_data(image);
    const int stride = cairo_image_surface_get_stride(image);
    for (int y = 0; y < height && (flags & (ULW_COLORKEY | ULW_OPAQUE)); ++y) {
      auto* row = reinterpret_cast<std::uint32_t*>(data + static_cast<size_t>(y) * stride);
      for (int x = 0; x < width; ++x) {
        // COLORREF keeps red in the low byte, the pixel in bits 16 to 23: pixel 0xFFFF8000
        // compares as 0x000080FF.
        const COLORREF rgb = RGB((row[x] >> 16) & 0xFF, (row[x] >> 8) & 0xFF, row[x] & 0xFF);
        // The colour key is tested first, so with both flags a matching pixel turns fully
        // transparent and the others opaque.
        if ((flags & ULW_COLORKEY) && rgb == (colorKey & 0xFFFFFF)) row[x] = 0;
        else if (flags & ULW_OPAQUE) row[x] |= 0xFF000000u;
      }
    }
    cairo_surface_mark_dirty(image);
    // The two images swap roles: the third present draws into the first one's image while the
    // second's is still shown.
    surface->spareLayeredImage = surface->layeredImage;
    surface->layeredImage = image;
  }
  surface->constantAlpha = (flags & ULW_ALPHA) && blend ? blend->SourceConstantAlpha : 255;
  // Makes the given image count again after SetLayeredWindowAttributes had switched to the painted
  // window.
  surface->attributeAlpha = false;
  UpdateHitShape(*surface);
  ++surface->presents;
  NoteShownChange();
  // Released first so that NotePresent runs without the GDI lock.
  lock.unlock();
  sim::gui::NotePresent(window);
  return TRUE;
}

// Switches the window to its painted content under one constant alpha, leaving any image from
// UpdateLayeredWindow stored. Without LWA_ALPHA the alpha argument is ignored and the window is
// shown at 255.
BOOL SetLayeredWindowAttributes(HWND window, COLORREF, BYTE alpha, DWORD flags) {
  if (!(static_cast<DWORD>(GetWindowLongW(window, GWL_EXSTYLE)) & WS_EX_LAYERED)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::optional<WindowGeometry> geometry = QueryGeometry(window);
  if (!geometry) return FALSE;
  auto lock = GdiLock();
  WindowSurface* surface = SurfaceFor(*geometry);
  if (!surface) return FALSE;
  surface->attributeAlpha = true;
  surface->constantAlpha = (flags & LWA_ALPHA) ? alpha : 255;
  UpdateHitShape(*surface);
  NoteShownChange();
  return TRUE;
}
