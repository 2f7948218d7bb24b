// Z-order, positions and visibility.
#include <algorithm>

#include "platform/gui/hook.h"
#include "platform/gui/window_manager.h"
#include "platform/win32/error.h"

namespace sim::gui::detail {
namespace {

// Keeps the z-order lists and drives moving, sizing, showing and hiding. The front of
// S().topLevel, or of a parent's children, is the highest window, and topmost windows form a band
// ahead of the others in topLevel. The public calls lead to SetWindowPos, which changes state
// under S().lock but releases it around messages and activation, so handles are looked up again
// afterwards. IsOwnedBy climbs from owner to root to next owner, because an owner may itself be a
// child window.
bool IsOwnedBy(Window* window, Window* owner) {
  for (Window* o = window->owner; o; o = RootOf(o)->owner)
    if (RootOf(o) == owner) return true;
  return false;
}

bool IsTopmost(const Window* w) { return (w->exStyle & WS_EX_TOPMOST) != 0; }

// Moves the windows owned by `window` right above it, keeping their order: those of its band, and under
// a topmost window all of them.
void RaiseOwned(Window* window) {
  auto& list = S().topLevel;
  std::vector<Window*> owned;
  for (Window* other : list)
    if (other != window && IsOwnedBy(other, window) && (IsTopmost(window) || !IsTopmost(other))) owned.push_back(other);
  // The matches leave the list before the position of `window` is searched, since erasing shifts
  // positions and invalidates iterators. They go back as one block: [A, X, B, W] with A and B
  // owned by W becomes [X, A, B, W].
  for (Window* other : owned) {
    std::erase(list, other);
    if (IsTopmost(window)) other->exStyle |= WS_EX_TOPMOST;
  }
  auto at = std::find(list.begin(), list.end(), window);
  list.insert(at, owned.begin(), owned.end());
}

void InsertTopLevel(Window* w, HWND insertAfter) {
  auto& list = S().topLevel;
  // Taken out first, so w never appears twice, and naming w as its own insertAfter finds nothing
  // and falls through to the top of its band.
  std::erase(list, w);
  if (insertAfter == HWND_TOPMOST) {
    w->exStyle |= WS_EX_TOPMOST;
  } else if (insertAfter == HWND_NOTOPMOST) {
    w->exStyle &= ~WS_EX_TOPMOST;
  } else if (insertAfter == HWND_BOTTOM) {
    w->exStyle &= ~WS_EX_TOPMOST;
    list.push_back(w);
    return;
  } else if (insertAfter != HWND_TOP) {
    Window* after = Find(insertAfter);
    auto at = after ? std::find(list.begin(), list.end(), after) : list.end();
    if (at != list.end()) {
      // Directly below a window means in its band, so w takes over that window's topmost bit.
      if (IsTopmost(after))
        w->exStyle |= WS_EX_TOPMOST;
      else
        w->exStyle &= ~WS_EX_TOPMOST;
      list.insert(at + 1, w);
      return;
    }
  }
  // HWND_TOP, the two band changes and an insertAfter that isn't in topLevel end here. With T
  // topmost, raising B in [T, A, B] finds A's position and gives [T, B, A].
  auto band = IsTopmost(w) ? list.begin()
                           : std::find_if(list.begin(), list.end(), [](Window* o) { return !IsTopmost(o); });
  list.insert(band, w);
  RaiseOwned(w);
}

// An owned window stays above its owner, and a topmost owner makes it topmost (so a slider's value tip
// shows whole above a topmost pop-up).
void KeepAboveOwner(Window* w) {
  if (!w->owner) return;
  Window* owner = RootOf(w->owner);
  auto& list = S().topLevel;
  const auto self = std::find(list.begin(), list.end(), w);
  const auto at = std::find(list.begin(), list.end(), owner);
  if (at == list.end() || self == list.end() || self < at) return;
  // The bit is set before w moves in front of a topmost owner: [T, w, A] becomes [w, T, A], with w
  // topmost so that the band stays unbroken.
  if (IsTopmost(owner)) w->exStyle |= WS_EX_TOPMOST;
  list.erase(self);
  list.insert(std::find(list.begin(), list.end(), owner), w);
}

void PlaceTopLevel(Window* w, HWND insertAfter) {
  // The order matters: InsertTopLevel may put w behind its owner, and KeepAboveOwner then corrects
  // that.
  InsertTopLevel(w, insertAfter);
  KeepAboveOwner(w);
}

void PlaceChild(Window* w, HWND insertAfter) {
  auto& list = w->parent->children;
  std::erase(list, w);
  if (insertAfter == HWND_BOTTOM) {
    list.push_back(w);
    return;
  }
  // Children have no topmost band, so both band values act like HWND_TOP, as does a handle that
  // isn't a sibling.
  if (insertAfter != HWND_TOP && insertAfter != HWND_TOPMOST && insertAfter != HWND_NOTOPMOST) {
    Window* after = Find(insertAfter);
    auto at = after ? std::find(list.begin(), list.end(), after) : list.end();
    if (at != list.end()) {
      list.insert(at + 1, w);
      return;
    }
  }
  list.insert(list.begin(), w);
}

}  // namespace

// Expects the caller to hold S().lock, and only reorders: no message is sent and activation stays
// as it is.
void BringToTopLocked(Window* window) {
  if (window->parent)
    PlaceChild(window, HWND_TOP);
  else
    PlaceTopLevel(window, HWND_TOP);
}

}  // namespace sim::gui::detail

using namespace sim::gui::detail;

BOOL SetWindowPos(HWND window, HWND insertAfter, int x, int y, int cx, int cy, UINT flags) {
  WINDOWPOS pos{window, insertAfter, x, y, cx, cy, flags};
  {
    Lock lock(S().lock);
    Window* w = Find(window);
    if (!w || w == S().desktop) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    // Fields the caller left out are filled with the present position and size, so the
    // WM_WINDOWPOSCHANGING handler sees real values.
    if (flags & SWP_NOMOVE) pos.x = w->rect.left, pos.y = w->rect.top;
    if (flags & SWP_NOSIZE) pos.cx = w->rect.right - w->rect.left, pos.cy = w->rect.bottom - w->rect.top;
  }
  SendMessageW(window, WM_WINDOWPOSCHANGING, 0, reinterpret_cast<LPARAM>(&pos));
  // The handler may have edited pos, so position, size, order and flags are taken from it from
  // here on, not from the arguments.
  flags = pos.flags;
  bool hidden = false;
  bool topLevel;
  bool visibleNow;
  {
    Lock lock(S().lock);
    Window* w = Find(window);
    if (!w) return FALSE;
    topLevel = !w->parent;
    const RECT old = w->rect;
    if (!(flags & SWP_NOMOVE)) {
      // The far edges shift by the same distance before left and top change: {10, 10, 110, 60}
      // moved to x = 30 gets right 130 and stays 100 wide.
      w->rect.right += pos.x - w->rect.left;
      w->rect.bottom += pos.y - w->rect.top;
      w->rect.left = pos.x;
      w->rect.top = pos.y;
    }
    if (!(flags & SWP_NOSIZE)) {
      w->rect.right = w->rect.left + std::max(0, pos.cx);
      w->rect.bottom = w->rect.top + std::max(0, pos.cy);
    }
    const bool resized = (w->rect.right - w->rect.left) != (old.right - old.left) ||
                         (w->rect.bottom - w->rect.top) != (old.bottom - old.top);
    const bool moved = w->rect.left != old.left || w->rect.top != old.top;
    if (!(flags & SWP_NOZORDER)) {
      if (w->parent)
        PlaceChild(w, pos.hwndInsertAfter);
      else
        PlaceTopLevel(w, pos.hwndInsertAfter);
    }
    const bool wasVisible = (w->style & WS_VISIBLE) != 0;
    if ((flags & SWP_SHOWWINDOW) && !wasVisible) {
      w->style |= WS_VISIBLE;
      Invalidate(w, nullptr, true, true);
    }
    if ((flags & SWP_HIDEWINDOW) && wasVisible) {
      w->style &= ~WS_VISIBLE;
      hidden = true;
    }
    if (resized && !(flags & SWP_NOREDRAW) && (w->style & WS_VISIBLE)) Invalidate(w, nullptr, true, false);
    // A child's rect is in its parent's client coordinates, so its old rect names the area of the
    // parent to repaint.
    if (w->parent && (hidden || moved || resized) && !(flags & SWP_NOREDRAW)) {
      RECT uncovered = old;
      Invalidate(w->parent, &uncovered, true, false);
    }
    visibleNow = (w->style & WS_VISIBLE) != 0;
  }
  if (hidden && topLevel) DeactivateWindow(window);
  if (!(flags & SWP_NOACTIVATE) && topLevel && visibleNow) ActivateWindow(window, WA_ACTIVE);
  SendMessageW(window, WM_WINDOWPOSCHANGED, 0, reinterpret_cast<LPARAM>(&pos));
  return TRUE;
}

BOOL MoveWindow(HWND window, int x, int y, int width, int height, BOOL repaint) {
  return SetWindowPos(window, nullptr, x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE | (repaint ? 0 : SWP_NOREDRAW));
}

// The zeros are ignored under these flags. Without SWP_NOACTIVATE, a visible top-level window is
// activated too.
BOOL BringWindowToTop(HWND window) { return SetWindowPos(window, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE); }

BOOL ShowWindow(HWND window, int command) {
  GuiThread* self = CurrentThread();
  bool wasVisible, minimized, child, elsewhere;
  RECT restore;
  {
    Lock lock(S().lock);
    Window* w = Find(window);
    if (!w || w == S().desktop) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    elsewhere = w->thread != self;
    wasVisible = (w->style & WS_VISIBLE) != 0;
    minimized = (w->style & WS_MINIMIZE) != 0;
    child = w->parent != nullptr;
    restore = w->restoreRect;
  }
  // A window of another thread is shown by that thread: the command travels as a message and its
  // result is the return value.
  if (elsewhere) return static_cast<BOOL>(SendMessageW(window, kInternalShowWindow, static_cast<WPARAM>(command), 0));
  const UINT quiet = SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE;
  // WM_SHOWWINDOW goes out only when visibility really changes; restoring a minimized window that
  // is already visible sends none.
  auto announce = [&](BOOL show) {
    if ((show != FALSE) != wasVisible) SendMessageW(window, WM_SHOWWINDOW, show, 0);
  };
  switch (command) {
    case SW_HIDE:
      if (!wasVisible) return FALSE;
      announce(FALSE);
      SetWindowPos(window, nullptr, 0, 0, 0, 0, SWP_HIDEWINDOW | quiet);
      return TRUE;
    case SW_MINIMIZE:
    case SW_SHOWMINIMIZED:
    case SW_SHOWMINNOACTIVE: {
      if (!minimized) {
        // A nonzero hook answer vetoes the change. The rect is saved only when the window wasn't
        // minimized yet, or a second minimize would overwrite it with the parked position.
        if (CallCbtHook(HCBT_MINMAX, reinterpret_cast<WPARAM>(window), command) != 0) return wasVisible;
        Lock lock(S().lock);
        Window* w = Find(window);
        if (!w) return FALSE;
        w->restoreRect = w->rect;
        w->style |= WS_MINIMIZE;
      }
      announce(TRUE);
      SetWindowPos(window, nullptr, kMinimizedPosition, kMinimizedPosition, 160, 28,
                   SWP_NOZORDER | SWP_NOACTIVATE | SWP_SHOWWINDOW);
      if (!child) DeactivateWindow(window);
      return wasVisible;
    }
    case SW_RESTORE:
    case SW_SHOWNORMAL:
    case SW_SHOWDEFAULT:
    case SW_SHOW:
    case SW_SHOWNA:
    case SW_SHOWNOACTIVATE: {
      const bool activate = !child && (command != SW_SHOWNA && command != SW_SHOWNOACTIVATE);
      // Children and the two no-activate commands keep both their z-order and the present
      // activation.
      const UINT activation = activate ? 0 : SWP_NOACTIVATE | SWP_NOZORDER;
      // SW_SHOW and SW_SHOWNA make a minimized window visible but leave it minimized, so they take
      // the shorter path below.
      if (minimized && command != SW_SHOW && command != SW_SHOWNA) {
        if (CallCbtHook(HCBT_MINMAX, reinterpret_cast<WPARAM>(window), command) != 0) return wasVisible;
        {
          Lock lock(S().lock);
          Window* w = Find(window);
          if (!w) return FALSE;
          w->style &= ~WS_MINIMIZE;
        }
        announce(TRUE);
        SetWindowPos(window, nullptr, restore.left, restore.top, restore.right - restore.left,
                     restore.bottom - restore.top, SWP_SHOWWINDOW | activation);
        return wasVisible;
      }
      announce(TRUE);
      SetWindowPos(window, nullptr, 0, 0, 0, 0, SWP_SHOWWINDOW | SWP_NOSIZE | SWP_NOMOVE | activation);
      return wasVisible;
    }
    default: SetLastError(ERROR_INVALID_PARAMETER); return FALSE;
  }
}
