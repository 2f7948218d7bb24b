// The window tree and geometry: parents, owners and siblings, coordinates, finding and enumerating.
#include <algorithm>

#include "platform/base/wstring.h"
#include "platform/gui/window_manager.h"
#include "platform/win32/error.h"

using namespace sim::gui::detail;

namespace {

// Answers questions about the window tree and changes it in SetParent and EnableWindow. The calls
// take S().lock, turn handles into Window pointers and work on S().topLevel or a parent's
// children, both ordered front to back. Pointers are used only under the lock; what leaves it is
// handles or copied values, and callbacks and messages run after it is released. Resolve records
// ERROR_INVALID_WINDOW_HANDLE for an unknown handle, while plain yes-or-no queries such as
// IsWindow use Find and leave the last error alone.
Window* Resolve(HWND handle) {
  Window* w = Find(handle);
  if (!w) SetLastError(ERROR_INVALID_WINDOW_HANDLE);
  return w;
}

const std::vector<Window*>& SiblingsOf(const Window* w) { return w->parent ? w->parent->children : S().topLevel; }

bool Matches(const Window* w, LPCWSTR className, LPCWSTR windowName) {
  if (className) {
    // className may carry a class atom in place of a string pointer, so it must be tested before
    // it is read as text. A null name matches any window.
    if (IS_INTRESOURCE(className)) {
      if (w->windowClass->atom != static_cast<ATOM>(reinterpret_cast<ULONG_PTR>(className))) return false;
    } else if (!sim::EqualWideNoCase(w->windowClass->name, className)) {
      return false;
    }
  }
  return !windowName || sim::EqualWideNoCase(w->text, windowName);
}

std::vector<HWND> Handles(const std::vector<Window*>& list) {
  std::vector<HWND> out;
  for (const Window* w : list) out.push_back(w->handle);
  return out;
}

// Depth first, each child before its own children: a parent with B, which holds C, and then D
// gives B, C, D.
void CollectDescendants(const Window* parent, std::vector<HWND>* out) {
  for (const Window* child : parent->children) {
    out->push_back(child->handle);
    CollectDescendants(child, out);
  }
}

}  // namespace

BOOL GetWindowRect(HWND window, LPRECT rect) {
  Lock lock(S().lock);
  Window* w = Resolve(window);
  if (!w || !rect) return FALSE;
  *rect = ScreenRect(w);
  return TRUE;
}

BOOL GetClientRect(HWND window, LPRECT rect) {
  Lock lock(S().lock);
  Window* w = Resolve(window);
  if (!w || !rect) return FALSE;
  RECT client = ClientRectScreen(w);
  *rect = RECT{0, 0, client.right - client.left, client.bottom - client.top};
  return TRUE;
}

BOOL AdjustWindowRectEx(LPRECT rect, DWORD style, BOOL, DWORD exStyle) {
  if (!rect) return FALSE;
  Lock lock(S().lock);
  // The unnamed BOOL has no effect. Left and top may turn negative: insets of 3, 22, 3, 3 turn {0,
  // 0, 100, 50} into {-3, -22, 103, 53}, so the outer size is the difference of the edges.
  RECT insets = FrameInsets(style, exStyle);
  rect->left -= insets.left;
  rect->top -= insets.top;
  rect->right += insets.right;
  rect->bottom += insets.bottom;
  return TRUE;
}

// Moves a point by the window's client origin (sign +1: client to screen, -1: back).
static BOOL OffsetByClientOrigin(HWND window, LPPOINT point, int sign) {
  Lock lock(S().lock);
  Window* w = Resolve(window);
  if (!w || !point) return FALSE;
  RECT client = ClientRectScreen(w);
  point->x += sign * client.left;
  point->y += sign * client.top;
  return TRUE;
}

BOOL ClientToScreen(HWND window, LPPOINT point) { return OffsetByClientOrigin(window, point, 1); }

BOOL ScreenToClient(HWND window, LPPOINT point) { return OffsetByClientOrigin(window, point, -1); }

int MapWindowPoints(HWND from, HWND to, LPPOINT points, UINT count) {
  Lock lock(S().lock);
  // Null and the desktop both stand for screen coordinates and add nothing. Both handles are
  // resolved before a point changes, so a failure leaves the array as it was. From client origin
  // (100, 100) to (150, 120) the offset is (-50, -20), and (60, 30) becomes (10, 10).
  POINT offset{0, 0};
  if (from && from != S().desktop->handle) {
    Window* w = Resolve(from);
    if (!w) return 0;
    RECT client = ClientRectScreen(w);
    offset.x += client.left;
    offset.y += client.top;
  }
  if (to && to != S().desktop->handle) {
    Window* w = Resolve(to);
    if (!w) return 0;
    RECT client = ClientRectScreen(w);
    offset.x -= client.left;
    offset.y -= client.top;
  }
  for (UINT i = 0; points && i < count; ++i) {
    points[i].x += offset.x;
    points[i].y += offset.y;
  }
  // A zero result is also what a failure returns, so clearing the last error lets the caller tell
  // two coinciding origins from a bad handle.
  SetLastError(ERROR_SUCCESS);
  return MAKELONG(static_cast<WORD>(offset.x), static_cast<WORD>(offset.y));
}

HWND GetParent(HWND window) {
  Lock lock(S().lock);
  Window* w = Resolve(window);
  if (!w) return nullptr;
  // The style decides before the links do: a WS_CHILD window that SetParent moved to the desktop
  // answers null, and an owner counts only for WS_POPUP.
  if (w->style & WS_CHILD) return w->parent ? w->parent->handle : nullptr;
  if ((w->style & WS_POPUP) && w->owner) return w->owner->handle;
  return nullptr;
}

HWND SetParent(HWND child, HWND newParent) {
  Lock lock(S().lock);
  Window* w = Resolve(child);
  Window* p = newParent ? Resolve(newParent) : S().desktop;
  // Putting a window under itself or one of its descendants would make a loop that upward walks
  // never leave.
  if (!w || !p || w == p || IsDescendant(w, p)) return nullptr;
  HWND previous = w->parent ? w->parent->handle : S().desktop->handle;
  // Taken while the old parent is still linked, because the window must keep its place on the
  // screen across the move.
  RECT screen = ScreenRect(w);
  if (w->parent)
    std::erase(w->parent->children, w);
  else
    std::erase(S().topLevel, w);
  if (p == S().desktop) {
    // parent is cleared before BringToTopLocked, which picks the list by it and then places the
    // window at the front of its band.
    w->parent = nullptr;
    w->rect = screen;
    S().topLevel.push_back(w);
    BringToTopLocked(w);
  } else {
    w->parent = p;
    RECT client = ClientRectScreen(p);
    // Child rects are relative to the parent's client area: a screen left of 300 under a client
    // left of 100 is stored as 200.
    w->rect = RECT{screen.left - client.left, screen.top - client.top, screen.right - client.left,
                   screen.bottom - client.top};
    p->children.insert(p->children.begin(), w);
  }
  return previous;
}

HWND GetWindow(HWND window, UINT command) {
  Lock lock(S().lock);
  Window* w = Resolve(window);
  if (!w) return nullptr;
  const std::vector<Window*>& siblings = SiblingsOf(w);
  auto at = std::find(siblings.begin(), siblings.end(), w);
  switch (command) {
    case GW_HWNDFIRST: return siblings.empty() ? nullptr : siblings.front()->handle;
    case GW_HWNDLAST: return siblings.empty() ? nullptr : siblings.back()->handle;
    case GW_HWNDNEXT: return at != siblings.end() && at + 1 != siblings.end() ? (*(at + 1))->handle : nullptr;
    case GW_HWNDPREV: return at != siblings.end() && at != siblings.begin() ? (*(at - 1))->handle : nullptr;
    case GW_OWNER: return w->owner ? w->owner->handle : nullptr;
    case GW_CHILD: {
      const std::vector<Window*>& children = w == S().desktop ? S().topLevel : w->children;
      return children.empty() ? nullptr : children.front()->handle;
    }
    case GW_ENABLEDPOPUP:
      // Front to back, so the highest match wins; only windows owned directly by w count.
      for (Window* other : S().topLevel)
        if (other->owner == w && IsVisibleLocked(other) && IsEnabledLocked(other)) return other->handle;
      return nullptr;
    default: SetLastError(ERROR_INVALID_PARAMETER); return nullptr;
  }
}

HWND GetAncestor(HWND window, UINT flags) {
  Lock lock(S().lock);
  Window* w = Resolve(window);
  if (!w || w == S().desktop) return nullptr;
  switch (flags) {
    case GA_PARENT: return w->parent ? w->parent->handle : S().desktop->handle;
    case GA_ROOT: return RootOf(w)->handle;
    case GA_ROOTOWNER: {
      // Owners may be child windows, so each step goes to the owner's root before asking for the
      // next owner.
      Window* root = RootOf(w);
      while (root->owner) root = RootOf(root->owner);
      return root->handle;
    }
    default: return nullptr;
  }
}

HWND GetDesktopWindow() {
  Lock lock(S().lock);
  return S().desktop->handle;
}

HWND GetTopWindow(HWND window) { return GetWindow(window ? window : GetDesktopWindow(), GW_CHILD); }

BOOL IsWindow(HWND window) {
  Lock lock(S().lock);
  return Find(window) ? TRUE : FALSE;
}

BOOL IsWindowVisible(HWND window) {
  Lock lock(S().lock);
  Window* w = Find(window);
  return w && IsVisibleLocked(w) ? TRUE : FALSE;
}

BOOL IsWindowEnabled(HWND window) {
  Lock lock(S().lock);
  Window* w = Find(window);
  return w && IsEnabledLocked(w) ? TRUE : FALSE;
}

BOOL IsIconic(HWND window) {
  Lock lock(S().lock);
  Window* w = Find(window);
  return w && (w->style & WS_MINIMIZE) ? TRUE : FALSE;
}

BOOL IsChild(HWND parent, HWND window) {
  Lock lock(S().lock);
  Window* p = Find(parent);
  Window* w = Find(window);
  if (!p || !w) return FALSE;
  // The climb stops at the first window without WS_CHILD, so a pop-up is no one's child, and a
  // window isn't its own.
  for (Window* up = w; up && (up->style & WS_CHILD); up = up->parent)
    if (up->parent == p) return TRUE;
  return FALSE;
}

BOOL EnableWindow(HWND window, BOOL enable) {
  bool wasDisabled;
  bool changed;
  HWND loseFocus = nullptr;
  {
    Lock lock(S().lock);
    Window* w = Resolve(window);
    if (!w) return FALSE;
    wasDisabled = (w->style & WS_DISABLED) != 0;
    // Equal values mean a change here: wasDisabled true with enable true, or both false.
    changed = wasDisabled == (enable != FALSE);
    if (enable)
      w->style &= ~WS_DISABLED;
    else
      w->style |= WS_DISABLED;
    // Focus is also lost when a descendant holds it. It is only noted here, as SetFocus is called
    // once the lock is free.
    if (!enable && S().focus && (S().focus == window || IsDescendant(w, Find(S().focus)))) loseFocus = window;
    if (!enable && S().capture == window) S().capture = nullptr;
  }
  if (loseFocus) SetFocus(nullptr);
  if (changed) SendMessageW(window, WM_ENABLE, enable ? TRUE : FALSE, 0);
  return wasDisabled ? TRUE : FALSE;
}

HWND WindowFromPoint(POINT point) {
  Lock lock(S().lock);
  Window* w = WindowFromPointLocked(point);
  return w ? w->handle : nullptr;
}

HWND ChildWindowFromPoint(HWND parent, POINT point) {
  Lock lock(S().lock);
  Window* p = Resolve(parent);
  if (!p) return nullptr;
  RECT client = ClientRectScreen(p);
  POINT screen{point.x + client.left, point.y + client.top};
  if (screen.x < ScreenRect(p).left || screen.x >= ScreenRect(p).right || screen.y < ScreenRect(p).top ||
      screen.y >= ScreenRect(p).bottom)
    return nullptr;
  // Front to back, the first hit wins. Hidden and disabled children count too, and the right and
  // bottom edges lie outside.
  for (Window* child : p->children) {
    RECT r = ScreenRect(child);
    if (screen.x >= r.left && screen.x < r.right && screen.y >= r.top && screen.y < r.bottom) return child->handle;
  }
  return parent;
}

HWND FindWindowW(LPCWSTR className, LPCWSTR windowName) { return FindWindowExW(nullptr, nullptr, className, windowName); }

HWND FindWindowExW(HWND parent, HWND childAfter, LPCWSTR className, LPCWSTR windowName) {
  Lock lock(S().lock);
  const std::vector<Window*>* list = &S().topLevel;
  if (parent && parent != S().desktop->handle) {
    Window* p = Resolve(parent);
    if (!p) return nullptr;
    list = &p->children;
  }
  auto it = list->begin();
  // The search starts behind childAfter, which lets a caller walk through the matches by passing
  // in the last result.
  if (childAfter) {
    it = std::find_if(list->begin(), list->end(), [&](Window* w) { return w->handle == childAfter; });
    if (it == list->end()) return nullptr;
    ++it;
  }
  for (; it != list->end(); ++it)
    if ((*it)->created && Matches(*it, className, windowName)) return (*it)->handle;
  SetLastError(ERROR_SUCCESS);
  return nullptr;
}

BOOL EnumWindows(WNDENUMPROC callback, LPARAM lParam) {
  if (!callback) return FALSE;
  std::vector<HWND> windows;
  {
    Lock lock(S().lock);
    windows = Handles(S().topLevel);
  }
  // Works on a snapshot: the callback may create or destroy windows, so each handle is checked
  // again, and windows created meanwhile aren't visited.
  for (HWND window : windows)
    if (IsWindow(window) && !callback(window, lParam)) return FALSE;
  return TRUE;
}

BOOL EnumChildWindows(HWND parent, WNDENUMPROC callback, LPARAM lParam) {
  if (!callback) return FALSE;
  std::vector<HWND> windows;
  {
    Lock lock(S().lock);
    Window* p = parent ? Resolve(parent) : S().desktop;
    if (!p) return FALSE;
    if (p == S().desktop) {
      for (Window* top : S().topLevel) {
        windows.push_back(top->handle);
        CollectDescendants(top, &windows);
      }
    } else {
      CollectDescendants(p, &windows);
    }
  }
  for (HWND window : windows)
    if (IsWindow(window) && !callback(window, lParam)) return FALSE;
  return TRUE;
}

DWORD GetWindowThreadProcessId(HWND window, LPDWORD processId) {
  Lock lock(S().lock);
  Window* w = Resolve(window);
  if (!w || !w->thread) return 0;
  if (processId) *processId = w->process ? sim::ProcessId(w->process) : 0;
  return w->thread->id;
}
