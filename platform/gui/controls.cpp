// The control classes' registration and what they share.
#include "platform/gui/controls.h"

#include "platform/gui/control_support.h"
#include "platform/gui/window_manager.h"

namespace sim::gui::detail {

// Registers the control classes and holds the small helpers their window procedures share.
// AddControlClasses turns a fixed table into WindowClass records in the given state; the helpers
// send WM_COMMAND to the parent, keep a control's font in its Window record and read text and
// style. The font is read and written under the state's lock, which is let go before a repaint is
// asked for.
void AddControlClasses(State& state) {
  struct Entry {
    LPCWSTR name;
    WNDPROC proc;
    UINT style;
    int background = 0;  // a system colour index plus one
  };
  const Entry entries[] = {
      {WC_BUTTONW, ButtonProc, CS_DBLCLKS | CS_PARENTDC},
      {WC_STATICW, StaticProc, CS_PARENTDC},
      {WC_EDITW, EditProc, CS_DBLCLKS | CS_PARENTDC},
      {WC_COMBOBOXW, ComboBoxProc, CS_DBLCLKS | CS_PARENTDC},
      {u"ComboLBox", ComboListProc, CS_DBLCLKS | CS_SAVEBITS},
      {PROGRESS_CLASSW, ProgressProc, 0},
      {u"MessageBoxWindow", MessageBoxWindowProc, CS_SAVEBITS, COLOR_BTNFACE + 1},
  };
  for (const Entry& entry : entries) {
    auto* c = new WindowClass();
    c->name = entry.name;
    c->atom = state.nextAtom++;
    c->info.cbSize = sizeof(WNDCLASSEXW);
    c->info.style = entry.style;
    c->info.lpfnWndProc = entry.proc;
    c->info.cbWndExtra = kControlExtraBytes;
    c->info.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<ULONG_PTR>(entry.background));
    // Points into the record's own string, so the name must be set first and must not change
    // afterwards.
    c->info.lpszClassName = c->name.c_str();
    state.classes.push_back(c);
  }
}

void NotifyParent(HWND control, WORD code) {
  HWND parent = GetParent(control);
  if (!parent) return;
  // Sent, not posted: the parent has finished handling it when this returns.
  SendMessageW(parent, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(GetDlgCtrlID(control)), code),
               reinterpret_cast<LPARAM>(control));
}

LRESULT ControlFontMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_GETFONT) {
    Lock lock(S().lock);
    Window* w = Find(window);
    return w ? reinterpret_cast<LRESULT>(w->font) : 0;
  }
  {
    Lock lock(S().lock);
    if (Window* w = Find(window)) w->font = reinterpret_cast<void*>(wParam);
  }
  if (LOWORD(lParam)) InvalidateRect(window, nullptr, TRUE);
  return 0;
}

std::u16string WindowText(HWND window) {
  std::u16string text(static_cast<size_t>(GetWindowTextLengthW(window)) + 1, u'\0');
  // Cut to the count really copied, which also drops the room for the terminator: 5 characters
  // need a buffer of 6 and end as 5.
  text.resize(static_cast<size_t>(GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
  return text;
}

DWORD StyleOf(HWND window) { return static_cast<DWORD>(GetWindowLongW(window, GWL_STYLE)); }

}  // namespace sim::gui::detail

BOOL InitCommonControlsEx(LPINITCOMMONCONTROLSEX init) {
  // The class bits in dwICC are not looked at.
  return init && init->dwSize == sizeof(INITCOMMONCONTROLSEX) ? TRUE : FALSE;
}
