// Update regions and WM_PAINT. The window manager keeps each window's region that needs painting (as its
// bounding rectangle) and generates WM_PAINT for it; the drawing layer supplies the device contexts.
#pragma once

#include "platform/gui/user_types.h"

struct PAINTSTRUCT {
  HDC hdc;
  BOOL fErase;
  RECT rcPaint;
  BOOL fRestore;
  BOOL fIncUpdate;
  BYTE rgbReserved[32];
};
using LPPAINTSTRUCT = PAINTSTRUCT*;

inline constexpr UINT RDW_INVALIDATE = 0x0001;
inline constexpr UINT RDW_ERASE = 0x0004;
inline constexpr UINT RDW_VALIDATE = 0x0008;
inline constexpr UINT RDW_ALLCHILDREN = 0x0080;
inline constexpr UINT RDW_UPDATENOW = 0x0100;

// Null rectangles stand for the whole client area.
BOOL InvalidateRect(HWND window, const RECT* rect, BOOL erase);
BOOL ValidateRect(HWND window, const RECT* rect);
BOOL RedrawWindow(HWND window, const RECT* rect, void* region, UINT flags);
// Sends WM_PAINT now when the window needs painting.
BOOL UpdateWindow(HWND window);
BOOL GetUpdateRect(HWND window, LPRECT rect, BOOL erase);
// Sends WM_ERASEBKGND when the region asked for it, validates the region and answers the DC the drawing
// layer gives (null without one).
HDC BeginPaint(HWND window, LPPAINTSTRUCT paint);
BOOL EndPaint(HWND window, const PAINTSTRUCT* paint);

namespace sim::gui {

// What the drawing layer provides for painting: a DC over the window's client area clipped to `paint`,
// its release, and the default erasing of the background with the class brush (TRUE when erased).
struct PaintDevice {
  HDC (*beginPaint)(HWND window, const RECT& paint) = nullptr;
  void (*endPaint)(HWND window, HDC dc) = nullptr;
  BOOL (*eraseBackground)(HWND window, HDC dc, HBRUSH classBrush) = nullptr;
};
void SetPaintDevice(const PaintDevice& device);
// DefWindowProcW's WM_ERASEBKGND.
BOOL EraseBackground(HWND window, HDC dc, HBRUSH classBrush);

}  // namespace sim::gui
