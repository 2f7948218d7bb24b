// Creating and destroying windows, window data and text, and the default window procedure.
#include <algorithm>
#include <cstring>

#include "platform/base/wstring.h"
#include "platform/gui/hook.h"
#include "platform/gui/paint.h"
#include "platform/gui/window_manager.h"
#include "platform/win32/error.h"

namespace sim::gui::detail {
WindowClass* FindClass(LPCWSTR name);
}

using namespace sim::gui::detail;

namespace {

constexpr int kDefaultX = 100, kDefaultY = 100, kDefaultWidth = 800, kDefaultHeight = 600;

// Puts a new window into the z-order: on top of its siblings, an owned window above its owner.
void InsertLocked(Window* window) {
  // The front of `children` is the top of the z-order among siblings.
  if (window->parent) {
    window->parent->children.insert(window->parent->children.begin(), window);
    return;
  }
  S().topLevel.push_back(window);
  BringToTopLocked(window);
}

// Tells the window first, then its children. The children are listed after the window's own
// WM_DESTROY, so the list reflects what its handler created or destroyed. Handles are collected
// instead of pointers because the lock is released during delivery and a handler may destroy any
// of them.
void SendDestroy(HWND handle) {
  Deliver(handle, WM_DESTROY, 0, 0);
  std::vector<HWND> children;
  {
    Lock lock(S().lock);
    if (Window* w = Find(handle))
      for (Window* child : w->children) children.push_back(child->handle);
  }
  for (HWND child : children) SendDestroy(child);
}

// Works from the leaves up: each child gets its WM_NCDESTROY and is retired before its parent
// hears of it. The window must stay findable until its own message is delivered, so RetireTree
// comes last.
void SendNcDestroy(HWND handle) {
  std::vector<HWND> children;
  {
    Lock lock(S().lock);
    if (Window* w = Find(handle))
      for (Window* child : w->children) children.push_back(child->handle);
  }
  for (HWND child : children) SendNcDestroy(child);
  Deliver(handle, WM_NCDESTROY, 0, 0);
  Lock lock(S().lock);
  if (Window* w = Find(handle)) {
    // Loops over a copy, so that a change to w->children during RetireTree cannot upset the
    // iteration.
    for (Window* child : std::vector<Window*>(w->children)) RetireTree(child);
    RetireTree(w);
  }
}

bool OwnedByCaller(Window* window, GuiThread* self) {
  if (window->thread == self) return true;
  SetLastError(ERROR_ACCESS_DENIED);
  return false;
}

}  // namespace

// Builds the window and links it into the tree under the lock, then runs the CBT hook,
// WM_NCCREATE, WM_CREATE, WM_SIZE, WM_MOVE and the first showing without it. Each of those can run
// code that destroys the window, so later steps go by the handle and look the window up again.
HWND CreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, int x, int y, int width,
                     int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param) {
  LoadHookModules();
  GuiThread* self = CurrentThread();
  PEPROCESS process = PsGetCurrentProcess();
  HWND handle;
  CREATESTRUCTW create{};
  {
    Lock lock(S().lock);
    WindowClass* windowClass = className ? FindClass(className) : nullptr;
    if (!windowClass) {
      SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
      return nullptr;
    }
    Window* parentWindow = parent ? Find(parent) : nullptr;
    // A parent that is given must exist, and a WS_CHILD window cannot do without one.
    if ((parent && !parentWindow) || ((style & WS_CHILD) && !parentWindow)) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return nullptr;
    }
    // The desktop counts as no parent, so the new window goes into the top-level list and gets no
    // owner.
    if (parentWindow == S().desktop) parentWindow = nullptr;
    auto* w = new Window();
    w->windowClass = windowClass;
    w->thread = self;
    w->process = process;
    // The reference keeps the process object alive while w->process points to it.
    ObReferenceObject(process);
    // WS_VISIBLE is held back until the ShowWindow call at the end, so the creation messages reach
    // a window that is still hidden. Windows without WS_CHILD get WS_CLIPSIBLINGS added.
    w->style = (style & ~WS_VISIBLE) | ((style & WS_CHILD) ? 0 : WS_CLIPSIBLINGS);
    w->exStyle = exStyle;
    w->proc = windowClass->info.lpfnWndProc;
    w->instance = instance;
    w->extra.assign(static_cast<size_t>(std::max(0, windowClass->info.cbWndExtra)), 0);
    if (style & WS_CHILD) {
      w->parent = parentWindow;
      w->id = reinterpret_cast<UINT_PTR>(menu);
    } else if (parentWindow) {
      w->owner = RootOf(parentWindow);
    }
    // Only x and width are tested for CW_USEDEFAULT; each then replaces its partner too, whatever
    // y or height was passed. A child starts at 0, 0 but gets the same default size as other
    // windows.
    if (x == CW_USEDEFAULT) x = (style & WS_CHILD) ? 0 : kDefaultX, y = (style & WS_CHILD) ? 0 : kDefaultY;
    if (width == CW_USEDEFAULT) width = kDefaultWidth, height = kDefaultHeight;
    // A negative size counts as zero: x 10 with width -5 gives left 10 and right 10.
    w->rect = RECT{x, y, x + std::max(0, width), y + std::max(0, height)};
    windowClass->windows++;
    w->handle = reinterpret_cast<HWND>(S().windows.Add(w));
    InsertLocked(w);
    handle = w->handle;
    // Handlers see the position and size with the defaults filled in, but the style as the caller
    // passed it, including WS_VISIBLE.
    create = CREATESTRUCTW{param,  instance, menu,  parent,          height,    width,
                           y,      x,        static_cast<LONG>(style), windowName, className, exStyle};
  }
  CBT_CREATEWNDW cbt{&create, HWND_TOP};
  if (CallCbtHook(HCBT_CREATEWND, reinterpret_cast<WPARAM>(handle), reinterpret_cast<LPARAM>(&cbt)) != 0) {
    Lock lock(S().lock);
    // No message has been delivered yet, so the window is retired without WM_DESTROY or
    // WM_NCDESTROY.
    if (Window* w = Find(handle)) RetireTree(w);
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  if (!Deliver(handle, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&create))) {
    // A window refused at WM_NCCREATE gets only WM_NCDESTROY. One refused at WM_CREATE goes
    // through DestroyWindow below and gets WM_DESTROY as well.
    SendNcDestroy(handle);
    return nullptr;
  }
  if (Deliver(handle, WM_CREATE, 0, reinterpret_cast<LPARAM>(&create)) == -1) {
    DestroyWindow(handle);
    return nullptr;
  }
  RECT client{};
  RECT rect{};
  {
    Lock lock(S().lock);
    Window* w = Find(handle);
    // A handler may have destroyed the window although WM_CREATE did not answer -1.
    if (!w) return nullptr;
    w->created = true;
    rect = w->rect;
  }
  GetClientRect(handle, &client);
  Deliver(handle, WM_SIZE, SIZE_RESTORED, MAKELPARAM(static_cast<WORD>(client.right), static_cast<WORD>(client.bottom)));
  POINT origin{0, 0};
  ClientToScreen(handle, &origin);
  // WM_MOVE carries the client area's origin: relative to the parent's client area for a child, in
  // screen coordinates otherwise.
  if (style & WS_CHILD) ScreenToClient(parent, &origin);
  Deliver(handle, WM_MOVE, 0, MAKEPOINTLPARAM(origin.x, origin.y));
  if (style & WS_VISIBLE) {
    if (style & WS_CHILD)
      ShowWindow(handle, SW_SHOWNA);
    else
      ShowWindow(handle, SW_SHOW);
  }
  if (!IsWindow(handle)) return nullptr;
  SetLastError(ERROR_SUCCESS);
  return handle;
}

// Runs in stages, with the lock dropped wherever other code is called: the hook may refuse, owned
// windows go, the window is hidden and deactivated, capture and focus are released, and last come
// the destroy messages. A window that vanished during an earlier stage counts as success.
BOOL DestroyWindow(HWND handle) {
  GuiThread* self = CurrentThread();
  std::vector<HWND> owned;
  bool wasVisible;
  bool topLevel;
  {
    Lock lock(S().lock);
    Window* w = Find(handle);
    if (!w || w == S().desktop) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    if (!OwnedByCaller(w, self)) return FALSE;
    // A handler that calls DestroyWindow again while the destruction is running gets TRUE and
    // starts nothing new.
    if (w->destroying) return TRUE;
    wasVisible = (w->style & WS_VISIBLE) != 0;
    topLevel = !w->parent;
  }
  // The hook is asked before anything changes, so a refusal leaves the window as it was.
  if (CallCbtHook(HCBT_DESTROYWND, reinterpret_cast<WPARAM>(handle), 0) != 0) return FALSE;
  {
    Lock lock(S().lock);
    Window* w = Find(handle);
    if (!w) return TRUE;
    w->destroying = true;
    // Owned windows of other threads are passed over, since OwnedByCaller would refuse to destroy
    // them from here.
    for (Window* other : S().topLevel)
      if (other->owner == w && other->thread == self) owned.push_back(other->handle);
  }
  for (HWND other : owned) DestroyWindow(other);
  if (wasVisible)
    SetWindowPos(handle, nullptr, 0, 0, 0, 0,
                 SWP_HIDEWINDOW | SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | (topLevel ? 0 : SWP_NOACTIVATE));
  if (topLevel) DeactivateWindow(handle);
  HWND lostCapture = nullptr;
  {
    Lock lock(S().lock);
    Window* w = Find(handle);
    if (!w) return TRUE;
    // Capture or focus held by a descendant is released as well, because the whole tree is going.
    // The capture holder is told once the lock is free; focus is cleared without a message.
    if (S().capture && (S().capture == handle || IsDescendant(w, Find(S().capture)))) {
      lostCapture = S().capture;
      S().capture = nullptr;
    }
    if (S().focus && (S().focus == handle || IsDescendant(w, Find(S().focus)))) S().focus = nullptr;
  }
  if (lostCapture) Deliver(lostCapture, WM_CAPTURECHANGED, 0, 0);
  SendDestroy(handle);
  SendNcDestroy(handle);
  return TRUE;
}

LONG_PTR GetWindowLongPtrW(HWND handle, int index) {
  Lock lock(S().lock);
  Window* w = Find(handle);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  switch (index) {
    case GWLP_WNDPROC: return reinterpret_cast<LONG_PTR>(w->proc);
    case GWLP_HINSTANCE: return reinterpret_cast<LONG_PTR>(w->instance);
    case GWLP_HWNDPARENT:
      // Answers the parent of a child, else the owner, else null.
      return reinterpret_cast<LONG_PTR>(w->parent ? w->parent->handle : w->owner ? w->owner->handle : nullptr);
    case GWLP_ID: return static_cast<LONG_PTR>(w->id);
    // The style is sign-extended through LONG, so one with WS_POPUP (0x80000000) comes back
    // negative.
    case GWL_STYLE: return static_cast<LONG_PTR>(static_cast<LONG>(w->style));
    case GWL_EXSTYLE: return static_cast<LONG_PTR>(static_cast<LONG>(w->exStyle));
    case GWLP_USERDATA: return w->userData;
    default: break;
  }
  // The whole value must fit: with 16 extra bytes and eight-byte values, index 8 is the last valid
  // one. The negative test is needed because -4 converted to size_t plus 8 would wrap round to 4
  // and pass.
  if (index < 0 || static_cast<size_t>(index) + sizeof(LONG_PTR) > w->extra.size()) {
    SetLastError(ERROR_INVALID_INDEX);
    return 0;
  }
  LONG_PTR value;
  // Copying bytes allows an index that is not aligned for LONG_PTR.
  std::memcpy(&value, w->extra.data() + index, sizeof value);
  return value;
}

LONG_PTR SetWindowLongPtrW(HWND handle, int index, LONG_PTR value) {
  Lock lock(S().lock);
  Window* w = Find(handle);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  LONG_PTR previous = 0;
  switch (index) {
    case GWLP_WNDPROC:
      previous = reinterpret_cast<LONG_PTR>(w->proc);
      w->proc = reinterpret_cast<WNDPROC>(value);
      return previous;
    case GWLP_HINSTANCE:
      previous = reinterpret_cast<LONG_PTR>(w->instance);
      w->instance = reinterpret_cast<HINSTANCE>(value);
      return previous;
    case GWLP_HWNDPARENT: {
      previous = reinterpret_cast<LONG_PTR>(w->owner ? w->owner->handle : nullptr);
      // Only a window without a parent can change its owner here. A handle that is not found, or
      // the desktop, clears the owner.
      if (!w->parent) {
        Window* owner = Find(reinterpret_cast<HWND>(value));
        w->owner = owner && owner != S().desktop ? RootOf(owner) : nullptr;
      }
      return previous;
    }
    case GWLP_ID:
      previous = static_cast<LONG_PTR>(w->id);
      w->id = static_cast<UINT_PTR>(value);
      return previous;
    case GWL_STYLE: {
      previous = static_cast<LONG_PTR>(static_cast<LONG>(w->style));
      // The kind of window (child or popup) stays what it was created as.
      const DWORD kept = WS_CHILD;
      // All other bits are replaced, WS_VISIBLE included, without any message or repaint.
      w->style = (static_cast<DWORD>(value) & ~kept) | (w->style & kept);
      return previous;
    }
    case GWL_EXSTYLE:
      previous = static_cast<LONG_PTR>(static_cast<LONG>(w->exStyle));
      // Topmost is a matter of SetWindowPos.
      w->exStyle = (static_cast<DWORD>(value) & ~WS_EX_TOPMOST) | (w->exStyle & WS_EX_TOPMOST);
      return previous;
    case GWLP_USERDATA:
      previous = w->userData;
      w->userData = value;
      return previous;
    default: break;
  }
  if (index < 0 || static_cast<size_t>(index) + sizeof(LONG_PTR) > w->extra.size()) {
    SetLastError(ERROR_INVALID_INDEX);
    return 0;
  }
  std::memcpy(&previous, w->extra.data() + index, sizeof previous);
  std::memcpy(w->extra.data() + index, &value, sizeof value);
  return previous;
}

// Cuts the value to a LONG, so a pointer wider than that needs GetWindowLongPtrW.
LONG GetWindowLongW(HWND window, int index) { return static_cast<LONG>(GetWindowLongPtrW(window, index)); }
LONG SetWindowLongW(HWND window, int index, LONG value) {
  return static_cast<LONG>(SetWindowLongPtrW(window, index, value));
}

LRESULT CallWindowProcW(WNDPROC proc, HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return proc ? proc(window, message, wParam, lParam) : 0;
}

BOOL SetWindowTextW(HWND window, LPCWSTR text) {
  if (!IsWindow(window)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  // Sent as a message so that the window's own procedure can handle the text; DefWindowProcW
  // stores it in w->text.
  return SendMessageW(window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text ? text : u"")) ? TRUE : FALSE;
}

int GetWindowTextW(HWND window, LPWSTR text, int maxCount) {
  if (!text || maxCount <= 0) return 0;
  // Terminated first, so the caller has an empty string if the window is not found.
  text[0] = u'\0';
  bool ask;
  {
    Lock lock(S().lock);
    Window* w = Find(window);
    if (!w) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return 0;
    }
    ask = w->process == PsGetCurrentProcess();
    if (!ask) return static_cast<int>(sim::WideCopy(text, static_cast<size_t>(maxCount), w->text));
  }
  // Sent after the lock is released, since the window procedure may run any code and
  // DefWindowProcW takes the lock itself.
  return static_cast<int>(SendMessageW(window, WM_GETTEXT, static_cast<WPARAM>(maxCount), reinterpret_cast<LPARAM>(text)));
}

int GetWindowTextLengthW(HWND window) {
  {
    Lock lock(S().lock);
    Window* w = Find(window);
    if (!w) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return 0;
    }
    if (w->process != PsGetCurrentProcess()) return static_cast<int>(w->text.size());
  }
  return static_cast<int>(SendMessageW(window, WM_GETTEXTLENGTH, 0, 0));
}

// The cases hold the lock only to read or change window state, and drop it before they send
// messages or call functions that may reach a window procedure. Messages without a case answer 0.
LRESULT DefWindowProcW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_NCCREATE: {
      auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
      Lock lock(S().lock);
      if (Window* w = Find(window); w && create && create->lpszName && !IS_INTRESOURCE(create->lpszName))
        w->text = create->lpszName;
      // CreateWindowExW takes 0 as a refusal, so a window procedure must answer WM_NCCREATE itself
      // or pass it on to here.
      return TRUE;
    }
    case WM_NCHITTEST: {
      Lock lock(S().lock);
      Window* w = Find(window);
      return w ? HitTestLocked(w, POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)}) : HTNOWHERE;
    }
    case WM_SETTEXT: {
      Lock lock(S().lock);
      Window* w = Find(window);
      if (!w) return FALSE;
      auto* text = reinterpret_cast<LPCWSTR>(lParam);
      w->text = text ? std::u16string(text) : std::u16string();
      return TRUE;
    }
    case WM_GETTEXT: {
      Lock lock(S().lock);
      Window* w = Find(window);
      auto* buffer = reinterpret_cast<LPWSTR>(lParam);
      if (!w || !buffer || wParam == 0) return 0;
      return static_cast<LRESULT>(sim::WideCopy(buffer, wParam, w->text));
    }
    case WM_GETTEXTLENGTH: {
      Lock lock(S().lock);
      Window* w = Find(window);
      return w ? static_cast<LRESULT>(w->text.size()) : 0;
    }
    case WM_CLOSE: DestroyWindow(window); return 0;
    case WM_SYSCOMMAND:
      // The low four bits are not part of the command: 0xF063 is handled as 0xF060.
      switch (wParam & 0xFFF0) {
        case SC_CLOSE: SendMessageW(window, WM_CLOSE, 0, 0); break;
        case SC_MINIMIZE: ShowWindow(window, SW_MINIMIZE); break;
        case SC_RESTORE: ShowWindow(window, SW_RESTORE); break;
        case SC_MOVE: {
          POINT start;
          GetCursorPos(&start);
          RunMoveLoop(window, start);
          break;
        }
        default: break;
      }
      return 0;
    case WM_SYSKEYDOWN:
      // Bit 29 is set while Alt is down. The command is posted, so the key message is finished
      // before the window starts to close.
      if (wParam == 0x73 /* F4 */ && (lParam & (1 << 29))) PostMessageW(window, WM_SYSCOMMAND, SC_CLOSE, 0);
      return 0;
    case WM_SETCURSOR: {
      HWND parent = nullptr;
      HCURSOR cursor = nullptr;
      {
        Lock lock(S().lock);
        Window* w = Find(window);
        if (!w) return FALSE;
        if (w->parent && w->parent != S().desktop) parent = w->parent->handle;
        cursor = w->windowClass->info.hCursor;
      }
      // The parent may claim the cursor by answering non-zero. A parent that ends up here sets its
      // own cursor and answers FALSE, and this window then sets its cursor over it.
      if (parent && SendMessageW(parent, WM_SETCURSOR, wParam, lParam)) return TRUE;
      // Hit-test codes can be negative, hence the signed cast. In the client area a class without
      // a cursor leaves the current one in place.
      if (static_cast<SHORT>(LOWORD(static_cast<ULONG_PTR>(lParam))) == HTCLIENT) {
        if (cursor) SetCursor(cursor);
      } else {
        SetCursor(LoadCursorW(nullptr, IDC_ARROW));
      }
      return FALSE;
    }
    case WM_MOUSEACTIVATE: {
      HWND parent = nullptr;
      bool noActivate;
      {
        Lock lock(S().lock);
        Window* w = Find(window);
        if (!w) return MA_NOACTIVATE;
        if (w->parent) parent = w->parent->handle;
        noActivate = (RootOf(w)->exStyle & WS_EX_NOACTIVATE) != 0;
      }
      if (parent)
        if (LRESULT answer = SendMessageW(parent, WM_MOUSEACTIVATE, wParam, lParam)) return answer;
      return noActivate ? MA_NOACTIVATE : MA_ACTIVATE;
    }
    case WM_NCLBUTTONDOWN: {
      {
        Lock lock(S().lock);
        // A press anywhere else in the frame clears the flag, so an earlier press on the close box
        // is forgotten.
        if (Window* w = Find(window)) w->closePressed = wParam == static_cast<WPARAM>(HTCLOSE);
      }
      if (wParam == static_cast<WPARAM>(HTCAPTION)) RunMoveLoop(window, POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
      return 0;
    }
    case WM_NCLBUTTONUP: {
      // The close box closes when the press that began on it also ends on it.
      bool close = false;
      {
        Lock lock(S().lock);
        if (Window* w = Find(window)) {
          // A press on the close box released over the caption gives false here, and the flag is
          // cleared either way.
          close = w->closePressed && wParam == static_cast<WPARAM>(HTCLOSE);
          w->closePressed = false;
        }
      }
      if (close) PostMessageW(window, WM_SYSCOMMAND, SC_CLOSE, 0);
      return 0;
    }
    case WM_ACTIVATE:
      // The high word is non-zero for a minimised window, which does not take the focus.
      if (LOWORD(wParam) != WA_INACTIVE && !HIWORD(wParam)) SetFocus(window);
      return 0;
    case WM_PAINT: {
      PAINTSTRUCT paint;
      // Nothing is drawn between the two calls, but they mark the window as painted, so that
      // WM_PAINT does not keep coming.
      BeginPaint(window, &paint);
      EndPaint(window, &paint);
      return 0;
    }
    case WM_WINDOWPOSCHANGED: {
      auto* pos = reinterpret_cast<const WINDOWPOS*>(lParam);
      if (!pos) return 0;
      // WM_MOVE and WM_SIZE are made here, so a procedure that keeps WM_WINDOWPOSCHANGED to itself
      // gets neither for that change.
      if (!(pos->flags & SWP_NOMOVE)) {
        POINT origin{0, 0};
        ClientToScreen(window, &origin);
        if (HWND parent = GetAncestor(window, GA_PARENT); parent && parent != GetDesktopWindow())
          ScreenToClient(parent, &origin);
        SendMessageW(window, WM_MOVE, 0, MAKEPOINTLPARAM(origin.x, origin.y));
      }
      if (!(pos->flags & SWP_NOSIZE)) {
        RECT client;
        GetClientRect(window, &client);
        SendMessageW(window, WM_SIZE, IsIconic(window) ? SIZE_MINIMIZED : SIZE_RESTORED,
                     MAKELPARAM(static_cast<WORD>(client.right), static_cast<WORD>(client.bottom)));
      }
      return 0;
    }
    case WM_IME_COMPOSITION:
      if (lParam & GCS_RESULTSTR) {
        std::u16string result;
        {
          Lock lock(S().lock);
          result = S().imeResult;
        }
        // Works on a copy taken under the lock and posts one WM_CHAR per UTF-16 unit, so a
        // character outside the basic plane arrives as two messages, high surrogate first.
        for (WCHAR unit : result) PostMessageW(window, WM_CHAR, unit, 1);
      }
      return 0;
    case WM_INPUTLANGCHANGEREQUEST: ActivateKeyboardLayout(reinterpret_cast<HKL>(lParam), 0); return 0;
    case WM_ERASEBKGND: {
      HBRUSH brush = nullptr;
      {
        Lock lock(S().lock);
        // Only the brush handle is read under the lock; the erasing itself runs after it is
        // released.
        if (Window* w = Find(window); w && w->windowClass) brush = w->windowClass->info.hbrBackground;
      }
      return sim::gui::EraseBackground(window, reinterpret_cast<HDC>(wParam), brush);
    }
    default: return 0;
  }
}
