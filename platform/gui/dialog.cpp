// Dialogs from templates and the dialog manager.
#include <algorithm>

#include "platform/gui/dialog.h"
#include "platform/base/wstring.h"
#include "platform/gui/control_support.h"
#include "platform/gui/controls.h"
#include "platform/gui/resources.h"
#include "platform/gui/window_manager.h"
#include "platform/win32/error.h"

using namespace sim::gui::detail;

namespace {

// Builds dialog windows from resource templates, runs modal ones and gives dialogs their keyboard
// behaviour. CreateFromTemplate makes the hidden window, its DialogState and the controls, then
// sends WM_INITDIALOG; DialogBoxParamW adds a message loop that runs until EndDialog marks the
// state as ended. DefDlgProcW offers each message to the dialog procedure before the default
// handling, and IsDialogMessageW turns keys into commands and focus moves. The DialogState hangs
// on the Window, is looked up under the global lock and dies at WM_NCDESTROY together with the
// template's font.
constexpr int kBaseUnitX = 6;
constexpr int kBaseUnitY = 13;
// The high word of the DM_GETDEFID answer, which marks the low word as a valid id.
constexpr LRESULT kHasDefaultId = 0x534B;

// A horizontal unit is a quarter of the base width and a vertical one an eighth of the base
// height: with 6 and 13, 100 units across give 150 pixels and 14 down give 182 / 8 = 22, the
// fraction dropped.
RECT DialogUnitsToPixels(RECT rect, int baseUnitX, int baseUnitY) {
  rect.left = rect.left * baseUnitX / 4;
  rect.right = rect.right * baseUnitX / 4;
  rect.top = rect.top * baseUnitY / 8;
  rect.bottom = rect.bottom * baseUnitY / 8;
  return rect;
}

// The template's font (DS_SETFONT), whose characters give the base units, so that the controls' boxes
// are measured with the font they draw in; without one, or without a drawing layer, the system's units.
sim::gui::detail::DialogFont TemplateFont(const sim::gui::DialogTemplate& dialog) {
  const sim::gui::detail::ControlLook look = sim::gui::detail::Look();
  if ((dialog.style & DS_SETFONT) && !dialog.fontName.empty() && look.dialogFont) {
    sim::gui::detail::DialogFont font = look.dialogFont(dialog.fontName, dialog.pointSize);
    // A base unit of 0 would collapse the boxes, so such a font is released and the system's units
    // are used.
    if (font.font && font.baseUnitX > 0 && font.baseUnitY > 0) return font;
    if (font.font && look.deleteFont) look.deleteFont(font.font);
  }
  return {nullptr, kBaseUnitX, kBaseUnitY};
}

// The pointer is used after the lock is let go and is good only until WM_NCDESTROY deletes the
// state, so callers look it up again after handling messages.
DialogState* StateOf(HWND dialog) {
  Lock lock(S().lock);
  Window* w = Find(dialog);
  return w ? w->dialog : nullptr;
}

// The first visible, enabled tab stop among the children (else the first child).
HWND FirstTabStop(HWND dialog) {
  Lock lock(S().lock);
  Window* w = Find(dialog);
  if (!w) return nullptr;
  std::vector<Window*> order(w->children.rbegin(), w->children.rend());  // creation order
  for (Window* child : order)
    if ((child->style & WS_TABSTOP) && (child->style & WS_VISIBLE) && !(child->style & WS_DISABLED))
      return child->handle;
  // The fallback may be hidden or disabled; it is null only for a dialog without children.
  return order.empty() ? nullptr : order.front()->handle;
}

// The next (or previous) tab stop after `from`, in creation order, wrapping.
HWND NextTabStop(HWND dialog, HWND from, bool backwards) {
  Lock lock(S().lock);
  Window* w = Find(dialog);
  if (!w) return nullptr;
  std::vector<Window*> order(w->children.rbegin(), w->children.rend());
  if (backwards) std::reverse(order.begin(), order.end());
  auto at = std::find_if(order.begin(), order.end(), [&](Window* c) { return c->handle == from; });
  // Starts one past `from`, or at 0 when it is not a direct child. With 4 children and `from` at
  // index 3, start is 4 and 4 % 4 wraps to 0. The last index tried is `from` itself, so a lone tab
  // stop gets the focus back.
  const size_t start = at == order.end() ? 0 : static_cast<size_t>(at - order.begin()) + 1;
  for (size_t i = 0; i < order.size(); ++i) {
    Window* child = order[(start + i) % order.size()];
    if ((child->style & WS_TABSTOP) && (child->style & WS_VISIBLE) && !(child->style & WS_DISABLED))
      return child->handle;
  }
  return nullptr;
}

// Returns null on failure with nothing left behind. A modal dialog comes back still hidden, since
// DialogBoxParamW shows it once the owner is disabled.
HWND CreateFromTemplate(HINSTANCE instance, const sim::gui::DialogTemplate& dialog, HWND parent, DLGPROC proc,
                        LPARAM initParam, bool modal) {
  const DWORD style = dialog.style;
  const sim::gui::detail::DialogFont font = TemplateFont(dialog);
  const auto toPixels = [&font](RECT r) { return DialogUnitsToPixels(r, font.baseUnitX, font.baseUnitY); };
  RECT client = toPixels(RECT{dialog.x, dialog.y, dialog.x + dialog.cx, dialog.y + dialog.cy});
  // The template's size is that of the client area; AdjustWindowRectEx adds the borders and
  // caption around it.
  RECT frame{0, 0, client.right - client.left, client.bottom - client.top};
  AdjustWindowRectEx(&frame, style, FALSE, dialog.exStyle);
  const int width = frame.right - frame.left;
  const int height = frame.bottom - frame.top;
  int x = client.left;
  int y = client.top;
  if (style & DS_CENTER) {
    RECT area;
    // Without a usable parent the dialog is centred in the work area: 300 pixels in an area from 0
    // to 1024 start at 362.
    if (!parent || !GetWindowRect(parent, &area)) SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
    x = area.left + (area.right - area.left - width) / 2;
    y = area.top + (area.bottom - area.top - height) / 2;
  } else if (parent && !(style & DS_ABSALIGN) && !(style & WS_CHILD)) {
    // The template's position counts from the parent's client area, while a top-level window is
    // placed in screen coordinates. Child dialogs are placed relative to the parent anyway, and
    // DS_ABSALIGN already means the screen.
    POINT origin{0, 0};
    ClientToScreen(parent, &origin);
    x += origin.x;
    y += origin.y;
  }
  // WS_VISIBLE is held back so that the dialog does not appear before its controls exist and
  // WM_INITDIALOG has run.
  HWND handle = CreateWindowExW(dialog.exStyle, u"#32770", dialog.caption.c_str(), style & ~WS_VISIBLE, x, y, width,
                                height, parent, nullptr, instance, reinterpret_cast<LPVOID>(initParam));
  if (!handle) {
    // No DialogState owns the font yet, so it has to be released here.
    if (font.font) sim::gui::detail::Look().deleteFont(font.font);
    return nullptr;
  }
  {
    Lock lock(S().lock);
    Window* w = Find(handle);
    w->dialog = new DialogState();
    w->dialog->modal = modal;
    // From here on the font goes with the window: WM_NCDESTROY releases it, and the failure paths
    // below need only DestroyWindow.
    w->dialog->font = font.font;
    w->dialog->baseUnitX = font.baseUnitX;
    w->dialog->baseUnitY = font.baseUnitY;
  }
  // Stored only now, so DefDlgProcW finds no dialog procedure for the messages sent during
  // CreateWindowExW.
  SetWindowLongPtrW(handle, DWLP_DLGPROC, reinterpret_cast<LONG_PTR>(proc));
  for (const sim::gui::DialogItemTemplate& item : dialog.items) {
    // The edges are converted, not the width and height, so boxes that touch in the template also
    // touch in pixels.
    RECT r = toPixels(RECT{item.x, item.y, item.x + item.cx, item.y + item.cy});
    HWND control = CreateWindowExW(item.exStyle, item.className.c_str(), item.text.c_str(), item.style | WS_CHILD,
                                   r.left, r.top, r.right - r.left, r.bottom - r.top, handle,
                                   reinterpret_cast<HMENU>(static_cast<UINT_PTR>(item.id)), instance, nullptr);
    if (!control) {
      // One control that cannot be made gives up the whole dialog. The error is set after
      // DestroyWindow so that its messages cannot overwrite it.
      DestroyWindow(handle);
      SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
      return nullptr;
    }
    if (font.font) SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font.font), FALSE);
  }
  HWND first = FirstTabStop(handle);
  // A nonzero answer asks for the focus on `first`; zero means that the procedure has placed the
  // focus itself.
  const bool focusFirst = SendMessageW(handle, WM_INITDIALOG, reinterpret_cast<WPARAM>(first), initParam) != 0;
  // The dialog procedure may have destroyed the dialog while handling WM_INITDIALOG.
  if (!IsWindow(handle)) return nullptr;
  {
    Lock lock(S().lock);
    // Kept for DialogBoxParamW, which sets the focus only after showing the window.
    if (Window* w = Find(handle); w && focusFirst) w->dialog->initialFocus = first;
  }
  if ((style & WS_VISIBLE) && !modal) {
    ShowWindow(handle, SW_SHOWNORMAL);
    if (focusFirst && first) SetFocus(first);
  }
  return handle;
}

// The dialog's children in creation order.
std::vector<HWND> ChildrenOf(HWND dialog) {
  // Copies the handles, so that callers can send messages to the children without holding the
  // lock.
  Lock lock(S().lock);
  std::vector<HWND> out;
  if (Window* w = Find(dialog))
    for (auto it = w->children.rbegin(); it != w->children.rend(); ++it) out.push_back((*it)->handle);
  return out;
}

}  // namespace

HWND CreateDialogParamW(HINSTANCE instance, LPCWSTR templateName, HWND parent, DLGPROC dialogProc, LPARAM initParam) {
  const sim::gui::ResourceTable* table = sim::gui::ResourcesOf(instance);
  const sim::gui::DialogTemplate* dialog = table ? table->Dialog(templateName) : nullptr;
  if (!dialog) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  const sim::gui::DialogTemplate copy = *dialog;  // the table may be redefined meanwhile
  return CreateFromTemplate(instance, copy, parent, dialogProc, initParam, false);
}

INT_PTR DialogBoxParamW(HINSTANCE instance, LPCWSTR templateName, HWND parent, DLGPROC dialogProc, LPARAM initParam) {
  const sim::gui::ResourceTable* table = sim::gui::ResourcesOf(instance);
  const sim::gui::DialogTemplate* dialog = table ? table->Dialog(templateName) : nullptr;
  if (!dialog) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return -1;
  }
  const sim::gui::DialogTemplate copy = *dialog;
  // A control may be passed as parent; its top-level window is the one to disable.
  HWND owner = parent ? GetAncestor(parent, GA_ROOT) : nullptr;
  HWND handle = CreateFromTemplate(instance, copy, owner, dialogProc, initParam, true);
  if (!handle) return -1;
  // An owner that was already disabled, say by another modal dialog, must not be enabled at the
  // end.
  const bool disableOwner = owner && IsWindowEnabled(owner);
  if (disableOwner) EnableWindow(owner, FALSE);
  DialogState* state = StateOf(handle);
  // If EndDialog was called during WM_INITDIALOG, the dialog is never shown and the loop below
  // does not run.
  if (state && !state->ended) {
    ShowWindow(handle, SW_SHOWNORMAL);
    if (state->initialFocus && IsWindow(state->initialFocus)) SetFocus(state->initialFocus);
  }
  // Looked up on each pass, because a handled message may have destroyed the window; the state is
  // then null and the result -1.
  while ((state = StateOf(handle)) && !state->ended) {
    MSG message;
    BOOL got = GetMessageW(&message, nullptr, 0, 0);
    if (got == 0) {
      // WM_QUIT was meant for the whole thread, so it is posted again for the outer loop.
      PostQuitMessage(static_cast<int>(message.wParam));
      break;
    }
    if (got < 0) break;
    if (!IsDialogMessageW(handle, &message)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
  }
  // Read before DestroyWindow, which deletes the state. The owner is enabled before that too, so
  // that activation can return to it.
  INT_PTR result = state ? state->result : -1;
  if (disableOwner) EnableWindow(owner, TRUE);
  if (IsWindow(handle)) DestroyWindow(handle);
  return result;
}

// Only marks the end and stores the result; a modal dialog is destroyed by DialogBoxParamW once
// its loop sees the mark.
BOOL EndDialog(HWND dialog, INT_PTR result) {
  bool modal;
  {
    Lock lock(S().lock);
    Window* w = Find(dialog);
    if (!w || !w->dialog) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    w->dialog->ended = true;
    w->dialog->result = result;
    modal = w->dialog->modal;
  }
  // Wakes the loop, also when the end comes inside a sent message, which GetMessageW handles without
  // returning.
  if (modal) PostMessageW(dialog, WM_NULL, 0, 0);
  // A modeless dialog is only hidden: its window and state remain until DestroyWindow.
  if (!modal) ShowWindow(dialog, SW_HIDE);
  return TRUE;
}

LRESULT DefDlgProcW(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  auto proc = reinterpret_cast<DLGPROC>(GetWindowLongPtrW(dialog, DWLP_DLGPROC));
  if (proc) {
    // Cleared so that a result left by an earlier message is not given as the answer to this one.
    SetWindowLongPtrW(dialog, DWLP_MSGRESULT, 0);
    INT_PTR handled = proc(dialog, message, wParam, lParam);
    if (handled) {
      // For these two messages the procedure's return value is itself the answer, not a sign that
      // DWLP_MSGRESULT holds one.
      if (message == WM_INITDIALOG || message == WM_QUERYDRAGICON) return handled;
      return IsWindow(dialog) ? GetWindowLongPtrW(dialog, DWLP_MSGRESULT) : 0;
    }
    if (!IsWindow(dialog)) return 0;
  }
  switch (message) {
    case WM_CLOSE:
      // Closing acts like Cancel and destroys nothing here; the command goes out even without a
      // Cancel button, with a null handle.
      PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, 0), reinterpret_cast<LPARAM>(GetDlgItem(dialog, IDCANCEL)));
      return 0;
    case WM_ACTIVATE:
      if (LOWORD(wParam) != WA_INACTIVE) {
        HWND focus = GetFocus();
        // A focus already inside the dialog is left where it is.
        if (!focus || !IsChild(dialog, focus)) {
          HWND first = FirstTabStop(dialog);
          SetFocus(first ? first : dialog);
        }
      }
      return 0;
    case DM_GETDEFID: {
      // The default push button's id, else IDOK.
      WORD id = IDOK;
      for (HWND child : ChildrenOf(dialog))
        if (SendMessageW(child, WM_GETDLGCODE, 0, 0) & DLGC_DEFPUSHBUTTON) {
          id = static_cast<WORD>(GetDlgCtrlID(child));
          break;
        }
      return MAKELONG(id, static_cast<WORD>(kHasDefaultId));
    }
    case WM_INITDIALOG: return 0;
    case WM_NCDESTROY: {
      void* font = nullptr;
      {
        Lock lock(S().lock);
        if (Window* w = Find(dialog)) {
          if (w->dialog) font = w->dialog->font;
          delete w->dialog;
          // From now on StateOf answers null for this window, which ends a modal loop still
          // running on it.
          w->dialog = nullptr;
        }
      }
      // The controls are gone by now, so nothing draws with the font any more.
      if (font) sim::gui::detail::Look().deleteFont(font);
      return DefWindowProcW(dialog, message, wParam, lParam);
    }
    default: return DefWindowProcW(dialog, message, wParam, lParam);
  }
}

namespace {

// The next (or previous) visible, enabled control of `from`'s group (WS_GROUP starts one), wrapping
// inside the group.
HWND NextInGroup(HWND dialog, HWND from, bool backwards) {
  Lock lock(S().lock);
  Window* d = Find(dialog);
  if (!d) return nullptr;
  std::vector<Window*> order(d->children.rbegin(), d->children.rend());
  auto at = std::find_if(order.begin(), order.end(), [&](Window* c) { return c->handle == from; });
  if (at == order.end()) return nullptr;
  // Walks back to the nearest WS_GROUP control, or to the first child if there is none; `last`
  // then stops just before the next one.
  size_t first = static_cast<size_t>(at - order.begin());
  while (first > 0 && !(order[first]->style & WS_GROUP)) --first;
  size_t last = static_cast<size_t>(at - order.begin()) + 1;
  while (last < order.size() && !(order[last]->style & WS_GROUP)) ++last;
  const size_t size = last - first;
  const size_t self = static_cast<size_t>(at - order.begin()) - first;
  for (size_t step = 1; step < size; ++step) {
    // In a group of 4 with `from` at place 1, going back tries 0, 3, 2 and going forward 2, 3, 0.
    // Adding size first keeps the unsigned difference from passing below zero.
    const size_t i = backwards ? (self + size - step) % size : (self + step) % size;
    Window* c = order[first + i];
    if ((c->style & WS_VISIBLE) && !(c->style & WS_DISABLED)) return c->handle;
  }
  return nullptr;
}

// The control whose text marks `c` with '&', compared without regard to case.
HWND MnemonicOwner(HWND dialog, char16_t c) {
  const char16_t wanted = sim::UpcaseWide(c);
  for (HWND child : ChildrenOf(dialog)) {
    if (!IsWindowVisible(child) || !IsWindowEnabled(child)) continue;
    WCHAR text[256];
    const int length = GetWindowTextW(child, text, 256);
    // Stops one short of the end, so a trailing '&' marks nothing. In "Save && E&xit" the pair is
    // skipped as a literal '&' and x is the mark; only the first mark counts.
    for (int i = 0; i + 1 < length; ++i) {
      if (text[i] != u'&') continue;
      if (text[i + 1] == u'&') {
        ++i;
        continue;
      }
      if (sim::UpcaseWide(text[i + 1]) == wanted) return child;
      break;
    }
  }
  return nullptr;
}

void Command(HWND dialog, int id) {
  SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(id), 0), reinterpret_cast<LPARAM>(GetDlgItem(dialog, id)));
}

// A mnemonic clicks its button, or moves the focus to the tab stop after its label.
bool Mnemonic(HWND dialog, char16_t c) {
  HWND owner = MnemonicOwner(dialog, c);
  if (!owner) return false;
  // Anything that is not a button counts as a label. The character is used up even if no tab stop
  // follows.
  const LRESULT code = SendMessageW(owner, WM_GETDLGCODE, 0, 0);
  if (code & DLGC_BUTTON) {
    SetFocus(owner);
    SendMessageW(owner, BM_CLICK, 0, 0);
  } else if (HWND next = NextTabStop(dialog, owner, false)) {
    SetFocus(next);
  }
  return true;
}

}  // namespace

BOOL IsDialogMessageW(HWND dialog, LPMSG message) {
  if (!message || !dialog) return FALSE;
  // Messages of other windows are refused, and the caller has to dispatch them.
  if (message->hwnd != dialog && !IsChild(dialog, message->hwnd)) return FALSE;
  const UINT kind = message->message;
  if (kind == WM_KEYDOWN || kind == WM_CHAR || kind == WM_SYSCHAR) {
    const auto key = static_cast<int>(message->wParam);
    // The control with the key says which keys it keeps for itself; the bits in `code` steer the
    // tests below.
    const LRESULT code = SendMessageW(message->hwnd, WM_GETDLGCODE, message->wParam, reinterpret_cast<LPARAM>(message));
    const bool wantsAll = (code & DLGC_WANTALLKEYS) != 0;
    if (kind == WM_KEYDOWN && !wantsAll) {
      switch (key) {
        case VK_ESCAPE: Command(dialog, IDCANCEL); return TRUE;
        case VK_RETURN: {
          // A focused push button is the default for the moment.
          HWND focus = GetFocus();
          if (focus && IsChild(dialog, focus) && (code & (DLGC_DEFPUSHBUTTON | DLGC_UNDEFPUSHBUTTON)) && message->hwnd == focus) {
            Command(dialog, GetDlgCtrlID(focus));
          } else {
            // A disabled default button gives nothing.
            const int id = LOWORD(static_cast<ULONG_PTR>(SendMessageW(dialog, DM_GETDEFID, 0, 0)));
            HWND button = GetDlgItem(dialog, id);
            // If no control has the id, the command is still sent, so Enter gives IDOK in a dialog
            // without buttons.
            if (!button || IsWindowEnabled(button)) Command(dialog, id);
          }
          return TRUE;
        }
        case VK_TAB:
          // Leaves the switch, so the key goes on to the control as ordinary input.
          if (code & DLGC_WANTTAB) break;
          if (HWND next = NextTabStop(dialog, GetFocus(), GetKeyState(VK_SHIFT) < 0)) SetFocus(next);
          return TRUE;
        case VK_LEFT:
        case VK_UP:
        case VK_RIGHT:
        case VK_DOWN:
          if (code & DLGC_WANTARROWS) break;
          if (HWND next = NextInGroup(dialog, GetFocus(), key == VK_LEFT || key == VK_UP)) SetFocus(next);
          return TRUE;
        default: break;
      }
    }
    if (kind == WM_CHAR && !wantsAll && (key == 27 || key == u'\r' || (key == u'\t' && !(code & DLGC_WANTTAB))))
      return TRUE;  // the character of a key handled above
    // With Alt (WM_SYSCHAR) a mnemonic works from whichever control has the focus; a plain
    // character works only where the control takes no text. Space and control characters are ruled
    // out.
    if ((kind == WM_SYSCHAR || (kind == WM_CHAR && !(code & (DLGC_WANTCHARS | DLGC_WANTALLKEYS)))) && key > u' ' &&
        Mnemonic(dialog, static_cast<char16_t>(key)))
      return TRUE;
  }
  // What is not navigation is dispatched here, so after TRUE the caller must not dispatch it
  // again.
  TranslateMessage(message);
  DispatchMessageW(message);
  return TRUE;
}

HWND GetDlgItem(HWND dialog, int id) {
  Lock lock(S().lock);
  Window* w = Find(dialog);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  // Searches direct children in creation order; if an id occurs twice, the control created first
  // is found.
  for (auto it = w->children.rbegin(); it != w->children.rend(); ++it)
    if (static_cast<int>((*it)->id) == id) return (*it)->handle;
  SetLastError(ERROR_NOT_FOUND);
  return nullptr;
}

int GetDlgCtrlID(HWND window) {
  Lock lock(S().lock);
  Window* w = Find(window);
  // A 0 is also a valid id, so only the last error tells a failure apart.
  if (!w || !w->parent) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  return static_cast<int>(w->id);
}

LRESULT SendDlgItemMessageW(HWND dialog, int id, UINT message, WPARAM wParam, LPARAM lParam) {
  HWND item = GetDlgItem(dialog, id);
  return item ? SendMessageW(item, message, wParam, lParam) : 0;
}

BOOL SetDlgItemTextW(HWND dialog, int id, LPCWSTR text) {
  HWND item = GetDlgItem(dialog, id);
  return item ? SetWindowTextW(item, text) : FALSE;
}

UINT GetDlgItemTextW(HWND dialog, int id, LPWSTR text, int maxCount) {
  HWND item = GetDlgItem(dialog, id);
  if (!item) {
    if (text && maxCount > 0) text[0] = u'\0';
    return 0;
  }
  return static_cast<UINT>(GetWindowTextW(item, text, maxCount));
}

BOOL MapDialogRect(HWND dialog, LPRECT rect) {
  if (!rect || !IsWindow(dialog)) return FALSE;
  Lock lock(S().lock);
  Window* w = Find(dialog);
  // A window that is not a dialog is measured with the system's units.
  const int x = w && w->dialog ? w->dialog->baseUnitX : kBaseUnitX;
  const int y = w && w->dialog ? w->dialog->baseUnitY : kBaseUnitY;
  *rect = DialogUnitsToPixels(*rect, x, y);
  return TRUE;
}

// These are the system's units; a dialog with its own font may differ, and MapDialogRect takes
// that into account.
LONG GetDialogBaseUnits() { return MAKELONG(kBaseUnitX, kBaseUnitY); }
