// "Button": push buttons (BN_CLICKED on a release over the button or a Space stroke while it has the
// focus) and group boxes (a frame with a caption that takes no input).
#include "platform/gui/control_support.h"

namespace sim::gui::detail {
namespace {

// One button's state, made on WM_NCCREATE and freed on WM_NCDESTROY.
struct Button {
  bool pressed = false;   // the mouse went down on it and holds the capture
  bool pushed = false;    // drawn pushed in
  // Space went down here and hasn't come up; its release clicks only if this is set.
  bool spaceDown = false;
  bool focused = false;
};

DWORD Kind(HWND window) { return StyleOf(window) & BS_TYPEMASK; }

void Redraw(HWND window) { InvalidateRect(window, nullptr, TRUE); }

// Coordinates are signed because a captured mouse can be left of or above the window. Right and
// bottom are outside: a width of 80 takes x from 0 to 79.
bool Inside(HWND window, LPARAM lParam) {
  RECT client;
  GetClientRect(window, &client);
  const int x = GET_X_LPARAM(lParam);
  const int y = GET_Y_LPARAM(lParam);
  return x >= client.left && x < client.right && y >= client.top && y < client.bottom;
}

void SetPushed(HWND window, Button& b, bool pushed) {
  // Each mouse move of a drag comes through here, so only a real change repaints.
  if (b.pushed == pushed) return;
  b.pushed = pushed;
  Redraw(window);
}

}  // namespace

LRESULT ButtonProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_NCCREATE: MakeControlState<Button>(window); return DefWindowProcW(window, message, wParam, lParam);
    case WM_NCDESTROY: FreeControlState<Button>(window); return DefWindowProcW(window, message, wParam, lParam);
    case WM_SETFONT:
    case WM_GETFONT: return ControlFontMessage(window, message, wParam, lParam);
    default: break;
  }
  Button* b = ControlState<Button>(window);
  // Messages can arrive before WM_NCCREATE or after WM_NCDESTROY, when there is no state to use.
  if (!b) return DefWindowProcW(window, message, wParam, lParam);
  const bool group = Kind(window) == BS_GROUPBOX;
  switch (message) {
    case WM_GETDLGCODE:
      if (group) return DLGC_STATIC;
      return DLGC_BUTTON | (Kind(window) == BS_DEFPUSHBUTTON ? DLGC_DEFPUSHBUTTON : DLGC_UNDEFPUSHBUTTON);
    case WM_NCHITTEST:
      // A group box passes the mouse on to the window beneath, such as a button its frame
      // surrounds.
      return group ? HTTRANSPARENT : DefWindowProcW(window, message, wParam, lParam);
    case WM_LBUTTONDOWN:
    // The second press of a fast pair arrives as a double click and must count as a press too.
    case WM_LBUTTONDBLCLK:
      if (group) return 0;
      SetCapture(window);
      b->pressed = true;
      if (GetFocus() != window) SetFocus(window);
      SetPushed(window, *b, true);
      return 0;
    case WM_MOUSEMOVE:
      // Dragging off the button lets it up and dragging back pushes it in again, while the press
      // itself stays on.
      if (b->pressed && GetCapture() == window) SetPushed(window, *b, Inside(window, lParam));
      return 0;
    case WM_LBUTTONUP: {
      if (!b->pressed) return 0;
      // pressed is cleared and the hit test kept in click before ReleaseCapture, whose
      // WM_CAPTURECHANGED resets the state.
      b->pressed = false;
      const bool click = Inside(window, lParam);
      SetPushed(window, *b, false);
      if (GetCapture() == window) ReleaseCapture();
      // Comes last, since the parent may destroy the window in its handler and b would then be
      // freed.
      if (click) NotifyParent(window, BN_CLICKED);
      return 0;
    }
    case WM_CAPTURECHANGED:
      b->pressed = false;
      SetPushed(window, *b, false);
      return 0;
    case WM_KEYDOWN:
      // Bit 30 is set when the key was already down, so auto-repeat doesn't press again.
      if (wParam == static_cast<WPARAM>(VK_SPACE) && !group && !(lParam & (1 << 30))) {
        b->spaceDown = true;
        SetPushed(window, *b, true);
      }
      return 0;
    case WM_KEYUP:
      if (wParam == static_cast<WPARAM>(VK_SPACE) && b->spaceDown) {
        b->spaceDown = false;
        SetPushed(window, *b, false);
        NotifyParent(window, BN_CLICKED);
      }
      return 0;
    case WM_SETFOCUS:
      b->focused = true;
      Redraw(window);
      return 0;
    case WM_KILLFOCUS:
      b->focused = false;
      // A Space held while the focus leaves must not click when it is released.
      b->spaceDown = false;
      SetPushed(window, *b, false);
      Redraw(window);
      return 0;
    case BM_CLICK:
      if (IsWindowEnabled(window) && !group) NotifyParent(window, BN_CLICKED);
      return 0;
    case BM_GETSTATE: return (b->pushed ? BST_PUSHED : 0) | (b->focused ? BST_FOCUS : 0);
    case BM_SETSTYLE: {
      const DWORD style = (StyleOf(window) & ~BS_TYPEMASK) | (static_cast<DWORD>(wParam) & BS_TYPEMASK);
      SetWindowLongW(window, GWL_STYLE, static_cast<LONG>(style));
      if (LOWORD(static_cast<ULONG_PTR>(lParam))) Redraw(window);
      return 0;
    }
    case WM_SETTEXT: {
      // The text is stored first, so that the repaint finds the new caption.
      const LRESULT r = DefWindowProcW(window, message, wParam, lParam);
      Redraw(window);
      return r;
    }
    case WM_ENABLE: Redraw(window); return 0;
    // Reports the background as erased without filling it, so whatever must be covered is left to
    // the look routines in WM_PAINT.
    case WM_ERASEBKGND: return TRUE;
    case WM_PAINT:
      PaintControl(window, [&](const ControlLook& look, HDC dc) {
        if (group && look.groupBox) look.groupBox(window, dc);
        if (!group && look.pushButton) look.pushButton(window, dc, b->pushed, b->focused);
      });
      return 0;
    default: return DefWindowProcW(window, message, wParam, lParam);
  }
}

}  // namespace sim::gui::detail
