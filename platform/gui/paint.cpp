// Update regions (kept as bounding rectangles) and the paint calls.
#include "platform/gui/paint.h"

#include "platform/gui/window_manager.h"
#include "platform/win32/error.h"

using namespace sim::gui::detail;

namespace {

// Tracks what each window still has to paint and lets WM_PAINT handlers collect it. Invalidation
// marks the window, UpdateWindow sends WM_PAINT while the mark stands, and BeginPaint takes the
// rectangle and clears the mark. The marks live in the Window under the window manager's lock,
// which is released before a message is sent or the drawing layer is called. That layer's
// callbacks sit in the static device here, null until SetPaintDevice fills them.
sim::gui::PaintDevice& Device() {
  static sim::gui::PaintDevice device;
  return device;
}

}  // namespace

BOOL InvalidateRect(HWND window, const RECT* rect, BOOL erase) {
  Lock lock(S().lock);
  Window* w = Find(window);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  Invalidate(w, rect, erase != FALSE, false);
  return TRUE;
}

BOOL ValidateRect(HWND window, const RECT* rect) {
  Lock lock(S().lock);
  Window* w = Find(window);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  // A single bounding rectangle cannot have a piece cut out, so it goes only when covered whole.
  // With an update of {10, 10, 50, 50}, {0, 0, 60, 60} clears the flags and {10, 10, 50, 30}
  // changes nothing.
  if (!rect || (rect->left <= w->update.left && rect->top <= w->update.top && rect->right >= w->update.right &&
                rect->bottom >= w->update.bottom)) {
    w->needsPaint = false;
    w->eraseOnPaint = false;
  }
  return TRUE;
}

BOOL RedrawWindow(HWND window, const RECT* rect, void*, UINT flags) {
  {
    Lock lock(S().lock);
    Window* w = Find(window);
    if (!w) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    if (flags & RDW_INVALIDATE) Invalidate(w, rect, flags & RDW_ERASE, flags & RDW_ALLCHILDREN);
    if (flags & RDW_VALIDATE) w->needsPaint = false;
  }
  if (flags & RDW_UPDATENOW) UpdateWindow(window);
  return TRUE;
}

BOOL UpdateWindow(HWND window) {
  {
    Lock lock(S().lock);
    Window* w = Find(window);
    if (!w) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    if (!w->needsPaint || !IsVisibleLocked(w)) return TRUE;
  }
  SendMessageW(window, WM_PAINT, 0, 0);
  Lock lock(S().lock);
  // Looked up again because the handler may have destroyed the window. Clearing the mark also
  // covers a handler that did not call BeginPaint.
  if (Window* w = Find(window)) w->needsPaint = false;
  return TRUE;
}

BOOL GetUpdateRect(HWND window, LPRECT rect, BOOL) {
  Lock lock(S().lock);
  Window* w = Find(window);
  if (!w) return FALSE;
  if (rect) *rect = w->needsPaint ? w->update : RECT{0, 0, 0, 0};
  return w->needsPaint ? TRUE : FALSE;
}

HDC BeginPaint(HWND window, LPPAINTSTRUCT paint) {
  if (!paint) return nullptr;
  *paint = PAINTSTRUCT{};
  bool erase;
  {
    Lock lock(S().lock);
    Window* w = Find(window);
    if (!w) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return nullptr;
    }
    // Read before the flags are cleared below; a window with nothing to paint gets an empty
    // rectangle.
    paint->rcPaint = w->needsPaint ? w->update : RECT{0, 0, 0, 0};
    erase = w->needsPaint && w->eraseOnPaint;
    w->needsPaint = false;
    w->eraseOnPaint = false;
  }
  const sim::gui::PaintDevice device = Device();
  paint->hdc = device.beginPaint ? device.beginPaint(window, paint->rcPaint) : nullptr;
  // TRUE leaves the erasing to the caller: it was asked for and WM_ERASEBKGND answered 0.
  paint->fErase = erase && !SendMessageW(window, WM_ERASEBKGND, reinterpret_cast<WPARAM>(paint->hdc), 0);
  return paint->hdc;
}

BOOL EndPaint(HWND window, const PAINTSTRUCT* paint) {
  const sim::gui::PaintDevice device = Device();
  if (paint && paint->hdc && device.endPaint) device.endPaint(window, paint->hdc);
  return TRUE;
}

namespace sim::gui {

void SetPaintDevice(const PaintDevice& device) { Device() = device; }

BOOL EraseBackground(HWND window, HDC dc, HBRUSH classBrush) {
  const PaintDevice device = Device();
  return device.eraseBackground ? device.eraseBackground(window, dc, classBrush) : FALSE;
}

}  // namespace sim::gui
