// "ComboBox" as a drop-down list (CBS_DROPDOWNLIST): a field showing the selected item and a list that a
// click opens below it, in a popup of its own, with a vertical scroll bar when the items exceed its height.
#include <algorithm>

#include "platform/gui/control_support.h"

namespace sim::gui::detail {
namespace {

// Runs a drop-down list from two window procedures that share one ComboBox state, owned by the
// field window. ComboBoxProc handles the field, the keyboard and the CB_ messages; ComboListProc
// handles the popup, finding the field through its own small state. A press travels from ListPress
// to a scroll or to Choose, which closes the list, stores the index and tells the parent.
// ComboBox::list is non-null just while the popup counts as open, and the list procedure handles
// input only when it matches its own window. So it must be cleared before the popup is torn down.
constexpr int kWheelLines = 3;

// The popup's own state holds just the field's handle; items, selection and scroll position stay
// in the field's ComboBox, so there is one copy to keep right.
struct ComboList {
  HWND combo = nullptr;
};

ComboBox* Of(HWND combo) { return ControlState<ComboBox>(combo); }

void Redraw(HWND window) {
  // The check matters because callers pass c.list, which is null while closed, and InvalidateRect
  // with a null window invalidates every window.
  if (window) InvalidateRect(window, nullptr, TRUE);
}

int VisibleRows(const ComboBox& c) { return std::max(1, c.listHeight / kComboItemHeight); }
// An empty list still gets one blank row; 3 items with room for 8 give 3 rows, and 20 items give
// 8.
int Rows(const ComboBox& c) { return std::min(std::max(1, static_cast<int>(c.items.size())), VisibleRows(c)); }

void ScrollTo(ComboBox& c, int top) {
  // The last allowed top leaves the final page full: 20 items with 8 visible give 12, so a request
  // for 15 ends at 12 and one for -3 at 0.
  const int last = std::max(0, static_cast<int>(c.items.size()) - VisibleRows(c));
  const int clamped = std::clamp(top, 0, last);
  if (clamped == c.top) return;
  c.top = clamped;
  Redraw(c.list);
}

void CloseList(HWND combo, ComboBox& c) {
  if (!c.list) return;
  HWND list = c.list;
  // Cleared before the capture is released: ReleaseCapture sends WM_CAPTURECHANGED to the list,
  // and ComboListProc would otherwise call back into CloseList for a window already closing.
  c.list = nullptr;
  if (GetCapture() == list) ReleaseCapture();
  DestroyWindow(list);
  Redraw(combo);
  NotifyParent(combo, CBN_CLOSEUP);
}

void OpenList(HWND combo, ComboBox& c) {
  if (c.list) return;
  // Sent before the items are counted, so items added while the parent handles it are included in
  // the popup's size and scroll decision.
  NotifyParent(combo, CBN_DROPDOWN);
  RECT field;
  GetWindowRect(combo, &field);
  const bool scrolls = static_cast<int>(c.items.size()) > VisibleRows(c);
  // The extra 2 pixels are for the WS_BORDER line above and below the rows.
  const int height = Rows(c) * kComboItemHeight + 2;
  // The selected item opens as the first row unless that would leave blank rows at the end: with
  // 20 items and 8 visible, selection 5 gives top 5 and selection 15 gives 12.
  c.top = c.selected >= 0 && scrolls ? std::min(c.selected, static_cast<int>(c.items.size()) - VisibleRows(c)) : 0;
  // The field's handle goes in as the creation parameter, which ComboListProc stores at
  // WM_NCCREATE. Until this call returns, c.list is null, so other messages sent during creation
  // get default handling.
  c.list = CreateWindowExW(WS_EX_TOPMOST | WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE, u"ComboLBox", u"",
                           WS_POPUP | WS_BORDER | (scrolls ? WS_VSCROLL : 0), field.left, field.bottom,
                           field.right - field.left, height, GetAncestor(combo, GA_ROOT), nullptr, nullptr, combo);
  if (!c.list) return;
  // Shown without activation, so that the focus stays on the field; losing it would close the list
  // through WM_KILLFOCUS.
  ShowWindow(c.list, SW_SHOWNA);
  // Capture brings presses outside the popup to ListPress, which closes the list on them.
  SetCapture(c.list);
}

void Choose(HWND combo, ComboBox& c, int index) {
  // Closing comes first, so the parent gets CBN_CLOSEUP before CBN_SELCHANGE, and a press below
  // the last item or on the current one still closes the list.
  CloseList(combo, c);
  if (index < 0 || index >= static_cast<int>(c.items.size()) || index == c.selected) return;
  c.selected = index;
  Redraw(combo);
  NotifyParent(combo, CBN_SELCHANGE);
}

void Wheel(ComboBox& c, WPARAM wParam) {
  // The high word is signed: 120 is one notch and moves the top up 3 items, while -240 moves it
  // down 6.
  const int notches = static_cast<SHORT>(HIWORD(wParam)) / WHEEL_DELTA;
  ScrollTo(c, c.top - notches * kWheelLines);
}

// A press in the open list, in its client coordinates.
void ListPress(HWND list, ComboBox& c, int x, int y) {
  RECT client;
  GetClientRect(list, &client);
  // With the mouse captured, coordinates can be negative or beyond the client area; such a press
  // dismisses the list without choosing.
  if (x < client.left || x >= client.right || y < client.top || y >= client.bottom) {
    CloseList(c.self, c);
    return;
  }
  const bool scrolls = (StyleOf(list) & WS_VSCROLL) != 0;
  const int bar = GetSystemMetrics(SM_CXVSCROLL);
  if (scrolls && x >= client.right - bar) {
    // The bar is part of the client area here: a square at each end steps one item, and between
    // them the upper half of the list pages up, the lower half down.
    if (y < bar)
      ScrollTo(c, c.top - 1);
    else if (y >= client.bottom - bar)
      ScrollTo(c, c.top + 1);
    else
      ScrollTo(c, y < (client.bottom / 2) ? c.top - VisibleRows(c) : c.top + VisibleRows(c));
    return;
  }
  // A press in the third row with top 5 gives index 7.
  Choose(c.self, c, c.top + y / kComboItemHeight);
}

}  // namespace

LRESULT ComboBoxProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_NCCREATE: MakeControlState<ComboBox>(window)->self = window; return DefWindowProcW(window, message, wParam, lParam);
    case WM_NCDESTROY: FreeControlState<ComboBox>(window); return DefWindowProcW(window, message, wParam, lParam);
    case WM_SETFONT:
    case WM_GETFONT: return ControlFontMessage(window, message, wParam, lParam);
    default: break;
  }
  ComboBox* c = Of(window);
  if (!c) return DefWindowProcW(window, message, wParam, lParam);
  const auto count = static_cast<int>(c->items.size());
  switch (message) {
    case WM_CREATE: {
      // The height asked for is the field's and the open list's together.
      const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
      // A requested height of just the field, or less, still leaves room for one row.
      c->listHeight = std::max(kComboItemHeight, create->cy - kComboFieldHeight);
      SetWindowPos(window, nullptr, 0, 0, create->cx, kComboFieldHeight, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case WM_DESTROY:
      if (c->list) {
        HWND list = c->list;
        // The popup is owned by the root window, not by this field, so it has to be destroyed
        // here. Unlike CloseList, this path sends the parent no CBN_CLOSEUP.
        c->list = nullptr;
        DestroyWindow(list);
      }
      return 0;
    case WM_GETDLGCODE: return DLGC_WANTARROWS;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
      if (GetFocus() != window) SetFocus(window);
      if (c->list)
        CloseList(window, *c);
      else
        OpenList(window, *c);
      return 0;
    case WM_MOUSEWHEEL:
      if (c->list) Wheel(*c, wParam);
      return 0;
    case WM_KEYDOWN:
      if (wParam == static_cast<WPARAM>(VK_UP) || wParam == static_cast<WPARAM>(VK_DOWN)) {
        const int next = std::clamp(c->selected + (wParam == static_cast<WPARAM>(VK_UP) ? -1 : 1), 0, count - 1);
        // At either end the clamped index equals the current one, so no CBN_SELCHANGE goes out.
        if (count && next != c->selected) {
          c->selected = next;
          Redraw(window);
          NotifyParent(window, CBN_SELCHANGE);
        }
      } else if (wParam == static_cast<WPARAM>(VK_F1 + 3)) {
        // VK_F1 + 3 is F4, which toggles the list.
        c->list ? CloseList(window, *c) : OpenList(window, *c);
      } else if (wParam == static_cast<WPARAM>(VK_ESCAPE) || wParam == static_cast<WPARAM>(VK_RETURN)) {
        CloseList(window, *c);
      }
      return 0;
    case WM_KILLFOCUS:
      CloseList(window, *c);
      Redraw(window);
      return 0;
    case WM_SETFOCUS: Redraw(window); return 0;
    case CB_ADDSTRING: {
      const auto* text = reinterpret_cast<LPCWSTR>(lParam);
      c->items.emplace_back(text ? text : u"");
      Redraw(window);
      // The count was taken before the item was added, so it is the new item's index: adding to 3
      // items returns 3.
      return count;
    }
    case CB_RESETCONTENT:
      CloseList(window, *c);
      c->items.clear();
      c->selected = -1;
      c->top = 0;
      Redraw(window);
      return 0;
    case CB_SETCURSEL: {
      const auto index = static_cast<int>(static_cast<INT_PTR>(wParam));
      // An index out of range, -1 included, clears the selection and returns CB_ERR. The parent
      // gets no CBN_SELCHANGE for a change made by message.
      c->selected = index >= 0 && index < count ? index : -1;
      Redraw(window);
      Redraw(c->list);
      return c->selected >= 0 ? c->selected : CB_ERR;
    }
    case CB_GETCURSEL: return c->selected >= 0 ? c->selected : CB_ERR;
    case CB_GETCOUNT: return count;
    case CB_GETLBTEXTLEN:
    case CB_GETLBTEXT: {
      const auto index = static_cast<int>(static_cast<INT_PTR>(wParam));
      if (index < 0 || index >= count) return CB_ERR;
      const std::u16string& item = c->items[static_cast<size_t>(index)];
      if (message == CB_GETLBTEXT) {
        auto* buffer = reinterpret_cast<LPWSTR>(lParam);
        if (!buffer) return CB_ERR;
        std::copy(item.begin(), item.end(), buffer);  // the caller's buffer holds the item, as it asked
        buffer[item.size()] = u'\0';
      }
      // The length leaves out the terminator, so a caller needs room for one unit more than
      // CB_GETLBTEXTLEN returns.
      return static_cast<LRESULT>(item.size());
    }
    case CB_SHOWDROPDOWN:
      wParam ? OpenList(window, *c) : CloseList(window, *c);
      return TRUE;
    case CB_GETDROPPEDSTATE: return c->list ? TRUE : FALSE;
    case CB_GETTOPINDEX: return c->top;
    case WM_ENABLE:
      if (!wParam) CloseList(window, *c);
      Redraw(window);
      return 0;
    case WM_ERASEBKGND: return TRUE;
    case WM_PAINT: PaintControl(window, [&](const ControlLook& look, HDC dc) {
        if (look.comboField) look.comboField(window, dc, *c, GetFocus() == window);
      }); return 0;
    default: return DefWindowProcW(window, message, wParam, lParam);
  }
}

LRESULT ComboListProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_NCCREATE: {
      auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
      MakeControlState<ComboList>(window)->combo = static_cast<HWND>(create->lpCreateParams);
      return DefWindowProcW(window, message, wParam, lParam);
    }
    case WM_NCDESTROY: FreeControlState<ComboList>(window); return DefWindowProcW(window, message, wParam, lParam);
    default: break;
  }
  ComboList* list = ControlState<ComboList>(window);
  ComboBox* c = list && IsWindow(list->combo) ? Of(list->combo) : nullptr;
  // While the popup is being created or closed, c->list differs from this window, and its messages
  // must not act on the shared state.
  if (!c || c->list != window) return DefWindowProcW(window, message, wParam, lParam);
  switch (message) {
    case WM_MOUSEACTIVATE: return MA_NOACTIVATE;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: ListPress(window, *c, GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)); return 0;
    case WM_MOUSEWHEEL: Wheel(*c, wParam); return 0;
    case WM_CAPTURECHANGED:
      // Another window taking the capture ends the drop-down, since outside presses would no
      // longer arrive here.
      if (reinterpret_cast<HWND>(lParam) != window) CloseList(list->combo, *c);
      return 0;
    case WM_ERASEBKGND: return TRUE;
    case WM_PAINT: PaintControl(window, [&](const ControlLook& look, HDC dc) {
        if (look.comboList) look.comboList(window, dc, *c);
      }); return 0;
    default: return DefWindowProcW(window, message, wParam, lParam);
  }
}

}  // namespace sim::gui::detail
