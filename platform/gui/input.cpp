// Input: the system queue of injected mouse and keyboard events, their routing to windows at retrieval,
// click activation and double clicks, key state and characters, the move loop, mouse tracking.
#include <algorithm>
#include <cstdlib>

#include "platform/gui/hook.h"
#include "platform/gui/window_manager.h"
#include "platform/kernel/scheduler.h"
#include "platform/win32/error.h"

namespace sim::gui::detail {
namespace {

using Kind = RawInput::Kind;

bool IsMouse(Kind kind) { return kind == Kind::MouseMove || kind == Kind::MouseButton; }

// Where an event goes now: capture or the window under the pointer for the mouse, the focus (else the
// active window) for the rest. `keysToActive` says the key goes to the active window for want of a focus.
// A click on the bare desktop: the active window loses the activation, on its own thread (the lock is held).
void DeactivateOnItsThread(Window* active) {
  // An ended thread would never take the entry queued below.
  if (!active || !active->thread || active->thread->ended) return;
  active->thread->sent.push_back(new SentMessage{active->handle, kInternalDeactivate, 0, 0, nullptr});
  Wake(active->thread);
}

Window* TargetOf(const RawInput& event, bool* keysToActive) {
  *keysToActive = false;
  if (IsMouse(event.kind)) {
    // The capture wins before any test of position or enabled state, so a captured window keeps
    // receiving the mouse outside its own bounds.
    if (Window* capture = Find(S().capture)) return capture;
    Window* under = WindowFromPointLocked(event.point);
    if (under && !IsEnabledLocked(RootOf(under))) return nullptr;  // a disabled window eats the click
    return under;
  }
  // Wheel, character and input method events fall back to the active window as well, but only a
  // key sets keysToActive, which makes MessageFor choose the WM_SYSKEY form.
  if (Window* focus = Find(S().focus)) return focus;
  *keysToActive = event.kind == Kind::Key;
  return Find(S().active);
}

WPARAM KeyFlags(const std::array<BYTE, 256>& keys) {
  WPARAM flags = 0;
  if (keys[VK_LBUTTON] & 0x80) flags |= MK_LBUTTON;
  if (keys[VK_RBUTTON] & 0x80) flags |= MK_RBUTTON;
  if (keys[VK_MBUTTON] & 0x80) flags |= MK_MBUTTON;
  if (keys[VK_SHIFT] & 0x80) flags |= MK_SHIFT;
  if (keys[VK_CONTROL] & 0x80) flags |= MK_CONTROL;
  return flags;
}

UINT ButtonMessage(MouseButton button, bool down, bool doubleClick, bool nonClient) {
  // Relies on the message numbering: for each button the release is the press plus 1 and the
  // double click plus 2. The non-client set has the same layout at another base, so WM_RBUTTONDOWN
  // 0x204 becomes 0x204 - 0x201 + 0xA1 = 0xA4, WM_NCRBUTTONDOWN.
  UINT base = button == MouseButton::Left ? WM_LBUTTONDOWN : button == MouseButton::Right ? WM_RBUTTONDOWN
                                                                                          : WM_MBUTTONDOWN;
  UINT message = base + (down ? (doubleClick ? 2 : 0) : 1);
  return nonClient ? message - WM_LBUTTONDOWN + WM_NCLBUTTONDOWN : message;
}

// Compares a press with the last one TakeInput removed from the queue. That memory is not armed
// after a double click, so of three quick presses the third is single again.
bool IsDoubleClick(const RawInput& event, const Window* target, bool nonClient) {
  const ClickMemory& last = S().lastClick;
  if (!event.down || !last.armed || last.window != target->handle || last.button != event.button) return false;
  // Only client-area double clicks need the class style; in the frame they are reported for every
  // class.
  if (!nonClient && !(target->windowClass->info.style & CS_DBLCLKS)) return false;
  const Settings& settings = S().settings;
  // The time limit is inclusive, and the width and height are full extents centred on the first
  // press: a width of 4 accepts a shift of 2 to either side and refuses 3.
  return event.time - last.time <= settings.doubleClickMs &&
         std::abs(event.point.x - last.point.x) <= settings.doubleClickWidth / 2 &&
         std::abs(event.point.y - last.point.y) <= settings.doubleClickHeight / 2;
}

// Packs a repeat count of 1, bit 29 for Alt held, bit 30 for a key that was already down and bit
// 31 for a release. The scan code bits stay zero.
LPARAM KeyLParam(const RawInput& event) {
  LPARAM value = 1;
  if (event.keyState[VK_MENU] & 0x80) value |= 1 << 29;
  if (event.wasDown) value |= 1 << 30;
  if (!event.down) value |= static_cast<LPARAM>(1u << 31);
  return value;
}

// The message an event gives at `target`; false when it gives none.
bool MessageFor(const RawInput& event, Window* target, bool keysToActive, MSG* out, bool* nonClient,
                LRESULT* hit) {
  *out = MSG{target->handle, 0, 0, 0, event.time, event.point};
  *nonClient = false;
  *hit = HTCLIENT;
  switch (event.kind) {
    case Kind::MouseMove:
    case Kind::MouseButton: {
      // A captured window skips the hit test and is treated as client area throughout, so its
      // coordinates may be negative or lie beyond its size.
      const bool captured = S().capture == target->handle;
      *hit = captured ? HTCLIENT : HitTestLocked(target, event.point);
      *nonClient = *hit != HTCLIENT;
      if (event.kind == Kind::MouseMove) {
        out->message = *nonClient ? WM_NCMOUSEMOVE : WM_MOUSEMOVE;
      } else {
        out->message = ButtonMessage(event.button, event.down, IsDoubleClick(event, target, *nonClient), *nonClient);
      }
      // Frame messages carry the hit code and screen coordinates, client messages the key flags
      // and client coordinates. With the client area at (100, 40), a pointer at (110, 60) gives
      // (10, 20).
      if (*nonClient) {
        out->wParam = static_cast<WPARAM>(*hit);
        out->lParam = MAKEPOINTLPARAM(event.point.x, event.point.y);
      } else {
        RECT client = ClientRectScreen(target);
        out->wParam = KeyFlags(event.keyState);
        out->lParam = MAKEPOINTLPARAM(event.point.x - client.left, event.point.y - client.top);
      }
      return true;
    }
    case Kind::Wheel:
      out->message = WM_MOUSEWHEEL;
      // The wheel delta travels as a 16-bit pattern in the high word, so -120 is stored as 0xFF88
      // and must be read back as signed. The position stays in screen coordinates.
      out->wParam = MAKEWPARAM(static_cast<WORD>(KeyFlags(event.keyState)), static_cast<WORD>(event.delta));
      out->lParam = MAKEPOINTLPARAM(event.point.x, event.point.y);
      return true;
    case Kind::Key: {
      // Ctrl with Alt does not count as Alt, so such combinations stay ordinary key messages.
      // VK_MENU needs its own test below because the key state is captured after the update: on
      // the release of Alt its down bit is already clear.
      const bool alt = (event.keyState[VK_MENU] & 0x80) && !(event.keyState[VK_CONTROL] & 0x80);
      const bool system = alt || event.virtualKey == VK_MENU || event.virtualKey == VK_F10 || keysToActive;
      out->message = event.down ? (system ? WM_SYSKEYDOWN : WM_KEYDOWN) : (system ? WM_SYSKEYUP : WM_KEYUP);
      out->wParam = static_cast<WPARAM>(event.virtualKey);
      out->lParam = KeyLParam(event);
      return true;
    }
    case Kind::Char:
      out->message = WM_CHAR;
      out->wParam = event.character;
      out->lParam = 1;
      return true;
    case Kind::ImeStart: out->message = WM_IME_STARTCOMPOSITION; return true;
    case Kind::ImeResult:
      out->message = WM_IME_COMPOSITION;
      // The message has room for the last UTF-16 unit only. TakeInput stores the full string,
      // which ImmGetCompositionStringW then hands out.
      out->wParam = event.text.empty() ? 0 : event.text.back();
      out->lParam = static_cast<LPARAM>(GCS_RESULTSTR);
      return true;
    case Kind::ImeEnd: out->message = WM_IME_ENDCOMPOSITION; return true;
    case Kind::LanguageRequest:
      out->message = WM_INPUTLANGCHANGEREQUEST;
      out->lParam = reinterpret_cast<LPARAM>(event.layout);
      return true;
  }
  return false;
}

bool InRange(UINT message, UINT filterMin, UINT filterMax) {
  return (filterMin == 0 && filterMax == 0) || (message >= filterMin && message <= filterMax);
}

// A filter window also admits messages of its descendants. A filter handle that no longer names a
// window admits only messages bearing that same handle.
bool MatchesFilter(HWND window, HWND filter) {
  if (!filter) return true;
  if (window == filter) return true;
  Window* f = Find(filter);
  return f && IsDescendant(f, Find(window));
}

// Posts WM_MOUSELEAVE to tracked windows the pointer is no longer over.
void CheckLeaves(POINT point) {
  Window* under = WindowFromPointLocked(point);
  // Collected first and removed in a second pass, since erasing from leaveTracking would
  // invalidate the loop over it.
  std::vector<HWND> left;
  for (HWND tracked : S().leaveTracking) {
    Window* w = Find(tracked);
    // The window itself must be the one under the pointer, so moving onto a child window or into
    // the frame counts as leaving.
    bool inside = w && under == w && HitTestLocked(w, point) == HTCLIENT;
    if (!inside) left.push_back(tracked);
  }
  for (HWND tracked : left) {
    // Tracking is used up by one leave; the window must call TrackMouseEvent again for another.
    std::erase(S().leaveTracking, tracked);
    if (Window* w = Find(tracked); w && w->thread) {
      w->thread->posted.push_back(MSG{tracked, WM_MOUSELEAVE, 0, 0, NowMs(), point});
      Wake(w->thread);
    }
  }
}

// Bit 0x80 means down and bit 0x01 is the toggle, which flips only when the key goes from up to
// down, so repeated presses without a release leave it alone. From 0x00, press and release give
// 0x81 and 0x01, the next pair 0x80 and 0x00.
void UpdateKeyState(std::array<BYTE, 256>& keys, int vk, bool down) {
  auto set = [&](int key) {
    if (down) {
      if (!(keys[key] & 0x80)) keys[key] ^= 0x01;
      keys[key] |= 0x80;
    } else {
      keys[key] &= static_cast<BYTE>(~0x80);
    }
  };
  set(vk);
  // A left or right key also changes the general one, because KeyFlags and CharacterOf look only
  // at the general codes.
  if (vk == VK_LSHIFT || vk == VK_RSHIFT) set(VK_SHIFT);
  if (vk == VK_LCONTROL || vk == VK_RCONTROL) set(VK_CONTROL);
  if (vk == VK_LMENU || vk == VK_RMENU) set(VK_MENU);
}

// The caller holds the lock and has already updated asyncKeys, as the event keeps a snapshot of
// it. Every thread is woken because the target is worked out only at retrieval, when focus,
// capture or windows may have changed.
void Queue(RawInput event) {
  event.time = NowMs();
  event.keyState = S().asyncKeys;
  S().input.push_back(std::move(event));
  for (GuiThread* thread : S().threads) Wake(thread);
}

int VirtualKeyOfButton(MouseButton button) {
  return button == MouseButton::Left ? VK_LBUTTON : button == MouseButton::Right ? VK_RBUTTON : VK_MBUTTON;
}

}  // namespace

// Finds the next queued event that belongs to this thread and passes the filters. The choice is
// made under the lock; activation and cursor messages are then sent without it. The outer loop
// starts over when an event is swallowed or its window disappears. With remove false the event
// stays queued and neither the thread's key state nor the activation changes, though events
// without a target may still be dropped from the head.
bool TakeInput(GuiThread* self, HWND filter, UINT filterMin, UINT filterMax, bool remove, MSG* out) {
  for (;;) {
    RawInput event;
    Window* target = nullptr;
    bool keysToActive = false, nonClient = false;
    LRESULT hit = HTCLIENT;
    MSG message{};
    {
      Lock lock(S().lock);
      auto& queue = S().input;
      size_t index = 0;
      // Events the filters refuse are stepped over and stay queued. An event for another thread
      // ends the scan, so this thread cannot overtake it.
      for (; index < queue.size(); ++index) {
        target = TargetOf(queue[index], &keysToActive);
        if (!target || !target->thread || target->thread->ended) {
          // An event without a usable target is dropped only at the head. Further back it stops
          // the scan, since its target may be different once the earlier events are handled.
          if (index == 0) {
            if (IsMouse(queue.front().kind)) CheckLeaves(queue.front().point);
            // A click eaten by a disabled window also arrives here, but the window under the
            // pointer is then neither null nor the desktop, so the activation stays as it is.
            if (queue.front().kind == Kind::MouseButton && queue.front().down && !Find(S().capture)) {
              Window* under = WindowFromPointLocked(queue.front().point);
              if (!under || under == S().desktop) DeactivateOnItsThread(Find(S().active));
            }
            queue.pop_front();
            // The unsigned value wraps, so the loop's increment brings the index back to 0.
            index = static_cast<size_t>(-1);  // the next one is at the head now
            continue;
          }
          break;
        }
        if (target->thread != self) {
          Wake(target->thread);
          break;
        }
        if (!MessageFor(queue[index], target, keysToActive, &message, &nonClient, &hit)) continue;
        if (InRange(message.message, filterMin, filterMax) && MatchesFilter(message.hwnd, filter)) break;
      }
      if (index >= queue.size() || !target || target->thread != self) return false;
      event = queue[index];
      if (!remove) {
        *out = message;
        return true;
      }
      queue.erase(queue.begin() + static_cast<std::ptrdiff_t>(index));
      // GetKeyState and TranslateMessage read this copy, so they see the keys as they were when
      // this event was queued, even if later input is already waiting.
      self->keyState = event.keyState;
      self->lastTime = event.time;
      self->lastPos = event.point;
      if (event.kind == Kind::MouseButton && event.down) {
        const bool wasDouble = message.message == WM_LBUTTONDBLCLK || message.message == WM_RBUTTONDBLCLK ||
                               message.message == WM_MBUTTONDBLCLK || message.message == WM_NCLBUTTONDBLCLK ||
                               message.message == WM_NCRBUTTONDBLCLK || message.message == WM_NCMBUTTONDBLCLK;
        S().lastClick = ClickMemory{target->handle, event.button, event.time, event.point, !wasDouble};
      }
      if (IsMouse(event.kind)) CheckLeaves(event.point);
      if (event.kind == Kind::ImeResult) S().imeResult = event.text;
    }
    // The lock is released by now: the sends below can run window procedures, and those may call
    // functions such as GetKeyState that take it themselves.
    const HWND handle = message.hwnd;
    if (IsMouse(event.kind)) {
      HWND root = GetAncestor(handle, GA_ROOT);
      if (event.kind == Kind::MouseButton && event.down && root && root != GetForegroundWindow()) {
        LRESULT answer = SendMessageW(handle, WM_MOUSEACTIVATE, reinterpret_cast<WPARAM>(root),
                                      MAKELPARAM(static_cast<WORD>(hit), static_cast<WORD>(message.message)));
        if (answer == MA_ACTIVATE || answer == MA_ACTIVATEANDEAT) ActivateWindow(root, WA_CLICKACTIVE);
        // The event has already left the queue, so going round again discards the click.
        // MA_NOACTIVATE falls through and still delivers it.
        if (answer == MA_ACTIVATEANDEAT || answer == MA_NOACTIVATEANDEAT) continue;
      }
      if (GetCapture() != handle)
        SendMessageW(handle, WM_SETCURSOR, reinterpret_cast<WPARAM>(handle),
                     MAKELPARAM(static_cast<WORD>(hit), static_cast<WORD>(message.message)));
    }
    // Handlers of the messages above may have destroyed the window; the loop then looks for the
    // next event.
    if (!IsWindow(handle)) continue;
    *out = message;
    return true;
  }
}

// Runs a nested message loop that drags the top-level window of the given one until the left
// button is released, Escape is pressed, the capture is lost or WM_QUIT arrives. `start` is the
// screen position where the drag began.
void RunMoveLoop(HWND window, POINT start) {
  RECT rect;
  {
    GuiThread* self = CurrentThread();
    Lock lock(S().lock);
    if (!(self->keyState[VK_LBUTTON] & 0x80)) return;  // the button is up already
    Window* w = Find(window);
    if (!w) return;
    rect = ScreenRect(RootOf(w));
    window = RootOf(w)->handle;
  }
  // A nonzero answer cancels the move before the capture is taken or WM_ENTERSIZEMOVE is sent. The
  // hook receives the address of rect, so changes it makes there become the origin copied below.
  if (CallCbtHook(HCBT_MOVESIZE, reinterpret_cast<WPARAM>(window), reinterpret_cast<LPARAM>(&rect)) != 0) return;
  const RECT origin = rect;
  // With the capture, MessageFor reports this window's mouse input as client messages, so the loop
  // need not look for the WM_NC forms.
  SetCapture(window);
  SendMessageW(window, WM_ENTERSIZEMOVE, 0, 0);
  for (;;) {
    MSG message;
    if (!GetMessageW(&message, nullptr, 0, 0)) {
      // Retrieving WM_QUIT consumed it, so it is posted again for the outer message loop, which
      // must end too.
      PostQuitMessage(static_cast<int>(message.wParam));
      break;
    }
    if (message.message == WM_MOUSEMOVE && message.hwnd == window) {
      // Each position is computed from the origin and the start point, so errors do not add up:
      // origin 100, start 150 and pointer 170 put the left edge at 120.
      SetWindowPos(window, nullptr, origin.left + message.pt.x - start.x, origin.top + message.pt.y - start.y, 0, 0,
                   SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    } else if (message.message == WM_LBUTTONUP) {
      break;
    } else if ((message.message >= WM_MOUSEFIRST && message.message <= WM_MOUSELAST) ||
               (message.message >= WM_KEYFIRST && message.message <= WM_KEYLAST)) {
      // Escape puts the window back at its origin. The other mouse and key messages in these
      // ranges are swallowed during the drag.
      if (message.message == WM_KEYDOWN && message.wParam == VK_ESCAPE) {
        SetWindowPos(window, nullptr, origin.left, origin.top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        break;
      }
    } else {
      // Everything else is dispatched as usual, so the thread's windows keep working during the
      // move.
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    // A handler may have released the capture or given it to another window. The drag then ends
    // with the window where it is, and the release below is skipped so that the new owner keeps
    // its capture.
    if (GetCapture() != window) break;
  }
  if (GetCapture() == window) ReleaseCapture();
  SendMessageW(window, WM_EXITSIZEMOVE, 0, 0);
}

}  // namespace sim::gui::detail

using namespace sim::gui::detail;

namespace {

// The character a key gives on the US layout with this key state; 0 for none.
WCHAR CharacterOf(int vk, const std::array<BYTE, 256>& keys) {
  const bool shift = keys[VK_SHIFT] & 0x80;
  const bool control = (keys[VK_CONTROL] & 0x80) && !(keys[VK_MENU] & 0x80);
  const bool caps = keys[VK_CAPITAL] & 0x01;
  if (vk >= 'A' && vk <= 'Z') {
    // Ctrl with a letter gives the control codes 1 to 26: Ctrl+A is 1 and Ctrl+Z is 26.
    if (control) return static_cast<WCHAR>(vk - 'A' + 1);
    // Shift and Caps Lock cancel each other out. Letter key codes equal the upper-case characters,
    // so only lower case needs shifting.
    return static_cast<WCHAR>((shift != caps) ? vk : vk - 'A' + 'a');
  }
  // Ctrl without Alt gives no character for the remaining keys, Enter and Space included.
  if (control) return 0;
  // The string is indexed by digit and so begins with the shifted 0: Shift+2 picks '@'.
  if (vk >= '0' && vk <= '9') return shift ? u")!@#$%^&*("[vk - '0'] : static_cast<WCHAR>(vk);
  if (vk >= VK_NUMPAD0 && vk <= VK_NUMPAD0 + 9) return static_cast<WCHAR>('0' + vk - VK_NUMPAD0);
  struct Pair {
    int vk;
    WCHAR plain, shifted;
  };
  static constexpr Pair kKeys[] = {
      {VK_SPACE, u' ', u' '},      {VK_RETURN, u'\r', u'\r'},   {VK_BACK, 8, 8},           {VK_TAB, 9, 9},
      {VK_ESCAPE, 27, 27},         {VK_OEM_1, u';', u':'},      {VK_OEM_PLUS, u'=', u'+'}, {VK_OEM_COMMA, u',', u'<'},
      {VK_OEM_MINUS, u'-', u'_'},  {VK_OEM_PERIOD, u'.', u'>'}, {VK_OEM_2, u'/', u'?'},    {VK_OEM_3, u'`', u'~'},
      {VK_OEM_4, u'[', u'{'},      {VK_OEM_5, u'\\', u'|'},     {VK_OEM_6, u']', u'}'},    {VK_OEM_7, u'\'', u'"'},
      {VK_MULTIPLY, u'*', u'*'},   {VK_ADD, u'+', u'+'},        {VK_SUBTRACT, u'-', u'-'}, {VK_DECIMAL, u'.', u'.'},
      {VK_DIVIDE, u'/', u'/'},
  };
  for (const Pair& pair : kKeys)
    if (pair.vk == vk) return shift ? pair.shifted : pair.plain;
  return 0;
}

}  // namespace

// Uses the key state of the last input this thread retrieved, so call it before retrieving the
// next message. The character is posted to the thread's own queue, not delivered here, and TRUE
// means that one was posted.
BOOL TranslateMessage(const MSG* message) {
  if (!message || (message->message != WM_KEYDOWN && message->message != WM_SYSKEYDOWN)) return FALSE;
  GuiThread* self = CurrentThread();
  Lock lock(S().lock);
  const WCHAR character = CharacterOf(static_cast<int>(message->wParam), self->keyState);
  if (!character) return FALSE;
  self->posted.push_back(MSG{message->hwnd, message->message == WM_KEYDOWN ? WM_CHAR : WM_SYSCHAR, character,
                             message->lParam, message->time, message->pt});
  return TRUE;
}

SHORT GetKeyState(int virtualKey) {
  GuiThread* self = CurrentThread();
  Lock lock(S().lock);
  const BYTE state = self->keyState[static_cast<size_t>(virtualKey) & 0xFF];
  // 0xFF80 sets the sign bit of the SHORT, so callers can test for a negative value; a key both
  // down and toggled gives 0xFF81.
  return static_cast<SHORT>(((state & 0x80) ? 0xFF80 : 0) | (state & 0x01));
}

SHORT GetAsyncKeyState(int virtualKey) {
  Lock lock(S().lock);
  return (S().asyncKeys[static_cast<size_t>(virtualKey) & 0xFF] & 0x80) ? static_cast<SHORT>(0x8000) : 0;
}

BOOL GetKeyboardState(BYTE* keyState) {
  if (!keyState) return FALSE;
  GuiThread* self = CurrentThread();
  Lock lock(S().lock);
  std::copy(self->keyState.begin(), self->keyState.end(), keyState);
  return TRUE;
}

BOOL GetCursorPos(LPPOINT point) {
  if (!point) return FALSE;
  Lock lock(S().lock);
  *point = S().cursorPos;
  return TRUE;
}

BOOL SetCursorPos(int x, int y) {
  sim::gui::InjectMouseMove(x, y);
  return TRUE;
}

BOOL TrackMouseEvent(TRACKMOUSEEVENT* track) {
  if (!track || track->cbSize != sizeof(TRACKMOUSEEVENT)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  Lock lock(S().lock);
  Window* w = Find(track->hwndTrack);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  // Removing an earlier request first prevents a double entry, which would post two leaves, and is
  // also all that TME_CANCEL needs.
  std::erase(S().leaveTracking, track->hwndTrack);
  if (track->dwFlags & TME_CANCEL) return TRUE;
  if (track->dwFlags & TME_LEAVE) {
    S().leaveTracking.push_back(track->hwndTrack);
    CheckLeaves(S().cursorPos);
  }
  return TRUE;
}

namespace sim::gui {

void InjectMouseMove(int x, int y) {
  Lock lock(S().lock);
  S().cursorPos = POINT{x, y};
  RawInput event{RawInput::Kind::MouseMove};
  event.point = S().cursorPos;
  Queue(std::move(event));
}

void InjectMouseButton(MouseButton button, bool down) {
  Lock lock(S().lock);
  // Done before queueing so that the snapshot includes this button: a left press carries
  // MK_LBUTTON and its release does not.
  UpdateKeyState(S().asyncKeys, VirtualKeyOfButton(button), down);
  RawInput event{RawInput::Kind::MouseButton};
  event.point = S().cursorPos;
  event.button = button;
  event.down = down;
  Queue(std::move(event));
}

void InjectClick(int x, int y, MouseButton button) {
  InjectMouseMove(x, y);
  InjectMouseButton(button, true);
  InjectMouseButton(button, false);
}

// Nothing marks the second press as double; IsDoubleClick decides that at retrieval, so a class
// without CS_DBLCLKS sees two single clicks in its client area.
void InjectDoubleClick(int x, int y, MouseButton button) {
  InjectClick(x, y, button);
  InjectMouseButton(button, true);
  InjectMouseButton(button, false);
}

void InjectWheel(int delta) {
  Lock lock(S().lock);
  RawInput event{RawInput::Kind::Wheel};
  event.point = S().cursorPos;
  event.delta = delta;
  Queue(std::move(event));
}

void InjectKey(int virtualKey, bool down) {
  Lock lock(S().lock);
  const int vk = virtualKey & 0xFF;
  RawInput event{RawInput::Kind::Key};
  event.point = S().cursorPos;
  event.virtualKey = vk;
  event.down = down;
  // Must be read before UpdateKeyState, which would overwrite the previous state.
  event.wasDown = (S().asyncKeys[static_cast<size_t>(vk)] & 0x80) != 0;
  UpdateKeyState(S().asyncKeys, vk, down);
  Queue(std::move(event));
}

void InjectKeyStroke(int virtualKey) {
  InjectKey(virtualKey, true);
  InjectKey(virtualKey, false);
}

void InjectText(std::u16string_view text) {
  Lock lock(S().lock);
  // One event per UTF-16 unit, so a surrogate pair arrives as two WM_CHAR messages. No key is
  // pressed and the key state stays unchanged.
  for (WCHAR unit : text) {
    RawInput event{RawInput::Kind::Char};
    event.point = S().cursorPos;
    event.character = unit;
    Queue(std::move(event));
  }
}

void InjectImeResult(std::u16string_view result) {
  Lock lock(S().lock);
  // The order matters to the receiver: start, result, end. All three carry the text, but only the
  // result event's copy is read.
  for (Kind kind : {Kind::ImeStart, Kind::ImeResult, Kind::ImeEnd}) {
    RawInput event{kind};
    event.point = S().cursorPos;
    event.text = std::u16string(result);
    Queue(std::move(event));
  }
}

void InjectInputLanguageRequest(HKL layout) {
  Lock lock(S().lock);
  RawInput event{RawInput::Kind::LanguageRequest};
  event.point = S().cursorPos;
  event.layout = layout;
  Queue(std::move(event));
}

}  // namespace sim::gui
