// Message boxes as modal windows.
#include "platform/gui/windowed_boxes.h"

#include <algorithm>
#include <string>
#include <vector>

#include "platform/base/format.h"
#include "platform/gui/control_support.h"
#include "platform/gui/window_manager.h"
#include "platform/win32/message_box.h"

namespace sim::gui::detail {
namespace {

// Shows message boxes and a path box as modal windows and returns the user's answer. Present and
// PresentFile put a Box on their own stack, create the window with its address, disable an enabled
// owner and pump messages in RunBox. MessageBoxWindowProc keeps that address in the window and
// writes the chosen button id into the Box, which ends the loop. The window must be gone before
// the presenter returns, as the Box goes with it. UseWindowedDialogs installs or removes both
// presenters.
constexpr int kButtonWidth = 75;
constexpr int kButtonHeight = 23;
constexpr int kMargin = 12;
constexpr int kCharWidth = 7;  // a generous average for the box's width
constexpr int kLineHeight = 16;

struct Box {
  std::vector<int> buttons;
  int defaultAnswer = IDOK;
  // 0 means no answer yet and keeps RunBox going, so no button may have id 0.
  int answer = 0;
};

LPCWSTR ButtonText(int id) {
  switch (id) {
    case IDOK: return u"OK";
    case IDCANCEL: return u"Cancel";
    case IDABORT: return u"&Abort";
    case IDRETRY: return u"&Retry";
    case IDIGNORE: return u"&Ignore";
    case IDYES: return u"&Yes";
    case IDNO: return u"&No";
    default: return u"";
  }
}

// The system icon of the style; 0 for none.
WORD IconOf(UINT type) {
  // The mask keeps only the icon bits: 0x24, a yes/no question, gives 0x20 and so 32514.
  switch (type & 0xF0) {
    case MB_ICONHAND: return 32513;
    case MB_ICONQUESTION: return 32514;
    case MB_ICONEXCLAMATION: return 32515;
    case MB_ICONASTERISK: return 32516;
    default: return 0;
  }
}

// The box's modal loop, until a button answers or the window goes.
void RunBox(HWND window, const Box& box) {
  // box is const here but changes during the dispatch, as the window procedure writes to the same
  // object through its own pointer.
  while (!box.answer && IsWindow(window)) {
    MSG message;
    const BOOL got = GetMessageW(&message, nullptr, 0, 0);
    if (got == 0) {
      // WM_QUIT also concerns the loop outside this one, so it is posted again; swallowing it
      // would leave that loop waiting.
      PostQuitMessage(static_cast<int>(message.wParam));
      break;
    }
    if (got < 0) break;
    // Dialog keys such as Tab, Enter and Escape are handled in IsDialogMessageW; a message it has
    // processed must not be dispatched a second time.
    if (!IsDialogMessageW(window, &message)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
  }
}

int Present(HWND owner, const std::u16string& text, const std::u16string& caption, UINT type,
            const std::vector<int>& buttons, int defaultAnswer) {
  Box box;
  box.buttons = buttons;
  box.defaultAnswer = defaultAnswer;
  // Size from the text's lines and the buttons.
  int lines = 1;
  size_t longest = 0;
  for (size_t start = 0;;) {
    const size_t end = text.find(u'\n', start);
    longest = std::max(longest, (end == std::u16string::npos ? text.size() : end) - start);
    if (end == std::u16string::npos) break;
    start = end + 1;
    ++lines;
  }
  const WORD icon = IconOf(type);
  const int textLeft = kMargin + (icon ? 32 + kMargin : 0);
  // One gap fewer than buttons: three take 3 * 81 - 6 = 237.
  const int buttonsWidth = static_cast<int>(buttons.size()) * (kButtonWidth + 6) - 6;
  // 40 characters beside an icon need 56 + 280 + 12 = 348; a short text with one button falls back
  // to 200.
  const int clientWidth = std::max({textLeft + static_cast<int>(longest) * kCharWidth + kMargin, buttonsWidth + 2 * kMargin, 200});
  const int textHeight = std::max(lines * kLineHeight, icon ? 32 : 0);
  const int clientHeight = kMargin + textHeight + kMargin + kButtonHeight + kMargin;
  const DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU;
  RECT frame{0, 0, clientWidth, clientHeight};
  AdjustWindowRectEx(&frame, style, FALSE, WS_EX_DLGMODALFRAME);
  RECT area;
  if (!owner || !GetWindowRect(owner, &area)) SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
  const int width = frame.right - frame.left;
  const int height = frame.bottom - frame.top;
  // Created without WS_VISIBLE, so the controls exist before anything shows. &box arrives in
  // WM_NCCREATE as lpCreateParams.
  HWND window = CreateWindowExW(WS_EX_DLGMODALFRAME | WS_EX_TOPMOST, u"MessageBoxWindow", caption.c_str(), style,
                                area.left + (area.right - area.left - width) / 2,
                                area.top + (area.bottom - area.top - height) / 2, width, height, owner, nullptr,
                                nullptr, &box);
  if (!window) return defaultAnswer;
  if (icon)
    CreateWindowExW(0, WC_STATICW, FormatWideF(u"#%u", icon).c_str(), WS_CHILD | WS_VISIBLE | SS_ICON, kMargin, kMargin,
                    32, 32, window, nullptr, nullptr, nullptr);
  CreateWindowExW(0, WC_STATICW, text.c_str(), WS_CHILD | WS_VISIBLE | SS_NOPREFIX, textLeft, kMargin,
                  clientWidth - textLeft - kMargin, textHeight, window, nullptr, nullptr, nullptr);
  int x = (clientWidth - buttonsWidth) / 2;
  HWND defaultButton = nullptr;
  for (int id : buttons) {
    const DWORD kind = id == defaultAnswer ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON;
    // A button's control id is the answer itself, which comes back in the low word of WM_COMMAND's
    // wParam.
    HWND button = CreateWindowExW(0, WC_BUTTONW, ButtonText(id), WS_CHILD | WS_VISIBLE | WS_TABSTOP | kind, x,
                                  clientHeight - kMargin - kButtonHeight, kButtonWidth, kButtonHeight, window,
                                  reinterpret_cast<HMENU>(static_cast<UINT_PTR>(id)), nullptr, nullptr);
    if (id == defaultAnswer) defaultButton = button;
    x += kButtonWidth + 6;
  }
  // An owner that was disabled before stays so afterwards; only one disabled here is enabled
  // again.
  const bool enableOwner = owner && IsWindowEnabled(owner);
  if (enableOwner) EnableWindow(owner, FALSE);
  ShowWindow(window, SW_SHOWNORMAL);
  if (defaultButton) SetFocus(defaultButton);
  RunBox(window, box);
  // Enabled before the box is destroyed, so that the owner isn't still disabled when the box goes.
  if (enableOwner) EnableWindow(owner, TRUE);
  if (IsWindow(window)) DestroyWindow(window);
  return box.answer ? box.answer : defaultAnswer;
}

// The path box: OK answers its text, Cancel nothing.
std::optional<std::u16string> PresentFile(HWND owner, const std::u16string& title, const std::u16string& initialPath) {
  Box box;
  box.buttons = {IDOK, IDCANCEL};
  const int clientWidth = 420;
  const int clientHeight = kMargin + 21 + kMargin + kButtonHeight + kMargin;
  const DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU;
  RECT frame{0, 0, clientWidth, clientHeight};
  AdjustWindowRectEx(&frame, style, FALSE, WS_EX_DLGMODALFRAME);
  RECT area;
  if (!owner || !GetWindowRect(owner, &area)) SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
  const int width = frame.right - frame.left;
  const int height = frame.bottom - frame.top;
  HWND window = CreateWindowExW(WS_EX_DLGMODALFRAME | WS_EX_TOPMOST, u"MessageBoxWindow",
                                title.empty() ? u"Open" : title.c_str(), style,
                                area.left + (area.right - area.left - width) / 2,
                                area.top + (area.bottom - area.top - height) / 2, width, height, owner, nullptr,
                                nullptr, &box);
  if (!window) return std::nullopt;
  // Id 100 is not in box.buttons, so the edit control's own WM_COMMAND notifications never count
  // as an answer.
  HWND path = CreateWindowExW(WS_EX_CLIENTEDGE, WC_EDITW, initialPath.c_str(), WS_CHILD | WS_VISIBLE | WS_TABSTOP,
                              kMargin, kMargin, clientWidth - 2 * kMargin, 21, window,
                              reinterpret_cast<HMENU>(static_cast<UINT_PTR>(100)), nullptr, nullptr);
  // Right-aligned: 420 - 12 - 150 - 6 = 252 for OK and 333 for Cancel, which ends at 408, one
  // margin from the edge.
  int x = clientWidth - kMargin - 2 * kButtonWidth - 6;
  for (int id : box.buttons) {
    CreateWindowExW(0, WC_BUTTONW, ButtonText(id),
                    WS_CHILD | WS_VISIBLE | WS_TABSTOP | (id == IDOK ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON), x,
                    clientHeight - kMargin - kButtonHeight, kButtonWidth, kButtonHeight, window,
                    reinterpret_cast<HMENU>(static_cast<UINT_PTR>(id)), nullptr, nullptr);
    x += kButtonWidth + 6;
  }
  SendMessageW(path, EM_SETSEL, 0, -1);
  const bool enableOwner = owner && IsWindowEnabled(owner);
  if (enableOwner) EnableWindow(owner, FALSE);
  ShowWindow(window, SW_SHOWNORMAL);
  SetFocus(path);
  RunBox(window, box);
  // Read while the edit control still exists. An empty text ends up like Cancel below.
  const std::u16string chosen = box.answer == IDOK ? WindowText(path) : std::u16string();
  if (enableOwner) EnableWindow(owner, TRUE);
  if (IsWindow(window)) DestroyWindow(window);
  if (chosen.empty()) return std::nullopt;
  return chosen;
}

// Escape and the close box: Cancel where there is one, OK for a box with only OK.
int CancelAnswer(const Box& box) {
  if (std::find(box.buttons.begin(), box.buttons.end(), IDCANCEL) != box.buttons.end()) return IDCANCEL;
  if (box.buttons.size() == 1 && box.buttons[0] == IDOK) return IDOK;
  // 0 leaves the box unanswered, so a yes/no box stays open on Escape or close.
  return 0;
}

}  // namespace

LRESULT MessageBoxWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // Has to come before the state is read, as the window holds no Box until this message stores it.
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
    SetWindowLongPtrW(window, 0, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    return DefWindowProcW(window, message, wParam, lParam);
  }
  Box* box = ControlState<Box>(window);
  if (!box) return DefWindowProcW(window, message, wParam, lParam);
  switch (message) {
    case WM_COMMAND: {
      const int id = LOWORD(wParam);
      // Ids outside the list are ignored, except IDCANCEL, which Escape sends even where there is
      // no Cancel button.
      if (std::find(box->buttons.begin(), box->buttons.end(), id) != box->buttons.end())
        box->answer = id;
      else if (id == IDCANCEL)
        box->answer = CancelAnswer(*box);
      return 0;
    }
    // The window isn't destroyed here: the answer ends RunBox, and the presenter destroys it.
    case WM_CLOSE: box->answer = CancelAnswer(*box); return 0;
    case DM_GETDEFID: return MAKELONG(static_cast<WORD>(box->defaultAnswer), 0x534B);
    case WM_NCDESTROY:
      SetWindowLongPtrW(window, 0, 0);  // the box belongs to the presenter
      return DefWindowProcW(window, message, wParam, lParam);
    default: return DefWindowProcW(window, message, wParam, lParam);
  }
}

}  // namespace sim::gui::detail

namespace sim::gui {

void UseWindowedDialogs(bool windowed) {
  sim::SetMessageBoxPresenter(windowed ? detail::Present : nullptr);
  detail::SetFilePresenter(windowed ? detail::PresentFile : nullptr);
}

}  // namespace sim::gui
