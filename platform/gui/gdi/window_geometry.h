// What the drawing layer asks the window manager about a window, asked before the GDI lock is taken.
#pragma once

#include <optional>

#include "platform/gui/gdi/gdi_state.h"

namespace sim::gdi {

struct WindowGeometry {
  HWND window = nullptr;
  RECT screen{};           // window rectangle on the screen
  int width = 0;
  int height = 0;
  POINT clientOrigin{};    // client area's corner in the window
  int clientWidth = 0;
  int clientHeight = 0;
  DWORD style = 0;
  DWORD exStyle = 0;
};

// With `makeSurface`, also gives the window its surface record when it has none yet (only the window's
// own simulated threads draw, so only they make surfaces).
std::optional<WindowGeometry> QueryGeometry(HWND window, bool makeSurface = true);
// The window's surface, sized to the geometry (GDI lock held).
WindowSurface* SurfaceFor(const WindowGeometry& geometry);
// After a layered window's image, constant alpha or style changed.
void UpdateHitShape(const WindowSurface& surface);
// Every change of what the display shows.
void NoteShownChange();
// A DC for BeginPaint: the client area narrowed to `paint`.
HDC PaintDC(HWND window, const RECT& paint);

}  // namespace sim::gdi
