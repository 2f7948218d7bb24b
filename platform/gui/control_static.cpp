// "Static": text, a group of text centred vertically (SS_CENTERIMAGE), and SS_ICON / SS_BITMAP pictures
// taken from the resources of the module that made the control; the window text names the resource.
#include "platform/gui/control_support.h"
#include "platform/gui/resources.h"

namespace sim::gui::detail {
namespace {

// Runs the static control, which shows text or a picture. At WM_CREATE, LoadPicture takes the
// window text as a resource name and fills the window's StaticPicture; WM_PAINT hands that record
// to the installed look. The record lives from WM_NCCREATE to WM_NCDESTROY, and messages that
// arrive without one get the default handling, apart from the font messages.
void Redraw(HWND window) { InvalidateRect(window, nullptr, TRUE); }

// The picture of an SS_ICON or SS_BITMAP control; without SS_CENTERIMAGE the control takes its size.
void LoadPicture(HWND window, StaticPicture& picture) {
  const DWORD kind = StyleOf(window) & SS_TYPEMASK;
  if (kind != SS_ICON && kind != SS_BITMAP) return;
  const std::u16string name = WindowText(window);
  if (name.empty()) return;
  auto* instance = reinterpret_cast<HINSTANCE>(GetWindowLongPtrW(window, GWLP_HINSTANCE));
  // A module without a table leaves a bitmap control without a picture; icons go through LoadIconW
  // and do not use the table here.
  const ResourceTable* table = ResourcesOf(instance);
  if (kind == SS_ICON) {
    if (HICON icon = LoadIconW(instance, name.c_str())) {
      picture.width = icon->width;
      picture.height = icon->height;
      picture.argb = icon->argb;
      picture.systemIcon = icon->systemId;
      picture.loaded = true;
    }
  } else if (const BitmapResource* bitmap = table ? table->Bitmap(name.c_str()) : nullptr) {
    picture.width = bitmap->width;
    picture.height = bitmap->height;
    picture.argb = bitmap->argb;
    picture.loaded = true;
  }
  // After a failed load the control keeps the size it was created with, since width and height
  // would still be 0.
  if (picture.loaded && !(StyleOf(window) & SS_CENTERIMAGE))
    SetWindowPos(window, nullptr, 0, 0, picture.width, picture.height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

}  // namespace

LRESULT StaticProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_NCCREATE: MakeControlState<StaticPicture>(window); return DefWindowProcW(window, message, wParam, lParam);
    case WM_NCDESTROY: FreeControlState<StaticPicture>(window); return DefWindowProcW(window, message, wParam, lParam);
    case WM_SETFONT:
    case WM_GETFONT: return ControlFontMessage(window, message, wParam, lParam);
    default: break;
  }
  StaticPicture* picture = ControlState<StaticPicture>(window);
  if (!picture) return DefWindowProcW(window, message, wParam, lParam);
  switch (message) {
    // This is the only load: a later WM_SETTEXT changes the name but keeps the picture.
    case WM_CREATE: LoadPicture(window, *picture); return 0;
    // Mouse input passes on to the window underneath, so a label takes no clicks itself.
    case WM_NCHITTEST: return HTTRANSPARENT;
    case WM_GETDLGCODE: return DLGC_STATIC;
    case WM_SETTEXT: {
      const LRESULT r = DefWindowProcW(window, message, wParam, lParam);
      Redraw(window);
      return r;
    }
    case WM_ENABLE: Redraw(window); return 0;
    case WM_ERASEBKGND: return TRUE;
    case WM_PAINT: PaintControl(window, [&](const ControlLook& look, HDC dc) {
        if (look.staticControl) look.staticControl(window, dc, *picture);
      }); return 0;
    default: return DefWindowProcW(window, message, wParam, lParam);
  }
}

}  // namespace sim::gui::detail
