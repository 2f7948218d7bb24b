// "Edit": one line of text, read-only or editable, with a caret that typing, Backspace, Delete, Home, End
// and the arrows move.
#include <algorithm>

#include "platform/gui/control_support.h"

namespace sim::gui::detail {
namespace {

// Keeps a caret position beside the text that the window itself stores, and edits that text by
// reading it whole, changing it and writing it back. EditProc sends WM_KEYDOWN to KeyDown for
// movement and Delete, and WM_CHAR to Char for typing and Backspace; both write through Store,
// which also notifies the parent. The text can change between messages, so the caret is limited to
// its length before use.
struct Edit {
  // Counts UTF-16 units from 0 to the text's length; typed text goes in at this index.
  size_t caret = 0;
  bool focused = false;
};

void Redraw(HWND window) { InvalidateRect(window, nullptr, TRUE); }

bool ReadOnly(HWND window) { return (StyleOf(window) & ES_READONLY) != 0; }

void Store(HWND window, Edit& e, const std::u16string& text, size_t caret) {
  // Calling the default procedure directly skips EditProc's own WM_SETTEXT case, which sends no
  // EN_CHANGE; text set from outside therefore does not notify the parent.
  DefWindowProcW(window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
  e.caret = std::min(caret, text.size());
  Redraw(window);
  NotifyParent(window, EN_CHANGE);
}

void KeyDown(HWND window, Edit& e, int key) {
  std::u16string text = WindowText(window);
  e.caret = std::min(e.caret, text.size());
  switch (key) {
    case VK_LEFT: e.caret = e.caret ? e.caret - 1 : 0; break;
    case VK_RIGHT: e.caret = std::min(e.caret + 1, text.size()); break;
    case VK_HOME: e.caret = 0; break;
    case VK_END: e.caret = text.size(); break;
    case VK_DELETE:
      if (!ReadOnly(window) && e.caret < text.size()) {
        text.erase(e.caret, 1);
        Store(window, e, text, e.caret);
      }
      // Returns past the final Redraw because Store has already redrawn when something was
      // deleted.
      return;
    default: return;
  }
  Redraw(window);
}

void Char(HWND window, Edit& e, char16_t c) {
  if (ReadOnly(window)) return;
  std::u16string text = WindowText(window);
  e.caret = std::min(e.caret, text.size());
  if (c == u'\b') {
    if (e.caret == 0) return;
    // With "abcd" and caret 2, Backspace leaves "acd" and caret 1; typing x instead gives "abxcd"
    // and caret 3.
    text.erase(e.caret - 1, 1);
    Store(window, e, text, e.caret - 1);
  } else if (c >= 0x20 && c != 0x7F) {
    // Control characters such as Enter, Tab and Escape also arrive as WM_CHAR and are dropped by
    // the range test.
    text.insert(e.caret, 1, c);
    Store(window, e, text, e.caret + 1);
  }
}

}  // namespace

LRESULT EditProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_NCCREATE: MakeControlState<Edit>(window); return DefWindowProcW(window, message, wParam, lParam);
    case WM_NCDESTROY: FreeControlState<Edit>(window); return DefWindowProcW(window, message, wParam, lParam);
    case WM_SETFONT:
    case WM_GETFONT: return ControlFontMessage(window, message, wParam, lParam);
    default: break;
  }
  Edit* e = ControlState<Edit>(window);
  if (!e) return DefWindowProcW(window, message, wParam, lParam);
  switch (message) {
    case WM_GETDLGCODE: return DLGC_WANTCHARS | DLGC_HASSETSEL | DLGC_WANTARROWS;
    case WM_LBUTTONDOWN:
      if (GetFocus() != window) SetFocus(window);
      return 0;
    case WM_SETFOCUS:
      e->focused = true;
      Redraw(window);
      return 0;
    case WM_KILLFOCUS:
      e->focused = false;
      Redraw(window);
      return 0;
    case WM_KEYDOWN: KeyDown(window, *e, static_cast<int>(wParam)); return 0;
    case WM_CHAR: Char(window, *e, static_cast<char16_t>(wParam)); return 0;
    case WM_SETTEXT: {
      const LRESULT r = DefWindowProcW(window, message, wParam, lParam);
      e->caret = std::min(e->caret, static_cast<size_t>(GetWindowTextLengthW(window)));
      Redraw(window);
      return r;
    }
    case EM_GETSEL: {
      // There is no selection range, so start and end are both the caret.
      const auto at = static_cast<DWORD>(e->caret);
      if (auto* start = reinterpret_cast<DWORD*>(wParam)) *start = at;
      if (auto* end = reinterpret_cast<DWORD*>(lParam)) *end = at;
      return MAKELONG(static_cast<WORD>(at), static_cast<WORD>(at));
    }
    case EM_SETSEL: {
      const size_t length = static_cast<size_t>(GetWindowTextLengthW(window));
      const auto end = static_cast<long long>(static_cast<int>(lParam));
      // Just the end position counts: a range of 0 to -1, which selects all in a standard edit
      // control, puts the caret after the last character.
      e->caret = end < 0 ? length : std::min(static_cast<size_t>(end), length);
      Redraw(window);
      return 0;
    }
    case EM_SETREADONLY: {
      const DWORD style = wParam ? (StyleOf(window) | ES_READONLY) : (StyleOf(window) & ~ES_READONLY);
      // The style bit is the one record of the read-only state; ReadOnly and the drawing code both
      // read it from there.
      SetWindowLongW(window, GWL_STYLE, static_cast<LONG>(style));
      Redraw(window);
      return TRUE;
    }
    case WM_ENABLE: Redraw(window); return 0;
    case WM_ERASEBKGND: return TRUE;
    case WM_PAINT: PaintControl(window, [&](const ControlLook& look, HDC dc) {
        if (look.edit) look.edit(window, dc, e->caret, e->focused);
      }); return 0;
    default: return DefWindowProcW(window, message, wParam, lParam);
  }
}

}  // namespace sim::gui::detail
