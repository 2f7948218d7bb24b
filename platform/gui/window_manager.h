// The window manager's own state, shared by its parts. One lock guards it all; window procedures, hooks
// and callbacks are never called with it held, and no thread waits while holding it.
#pragma once

#include <array>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/gui/dialog.h"
#include "platform/gui/input.h"
#include "platform/gui/messages.h"
#include "platform/gui/process_handle_table.h"
#include "platform/gui/sim_gui.h"
#include "platform/gui/system_metrics.h"
#include "platform/gui/window.h"
#include "platform/kernel/dispatcher.h"
#include "platform/kernel/object.h"

namespace sim::gui::detail {

struct GuiThread;
struct Window;

struct WindowClass {
  std::u16string name;
  ATOM atom = 0;
  PEPROCESS process = nullptr;  // null: a system class of every process
  WNDCLASSEXW info{};
  int windows = 0;
};

struct WindowTimer {
  HWND window;
  UINT_PTR id;
  UINT elapseMs;
  LONGLONG due;
  TIMERPROC proc;
  ULONGLONG order;  // ties of equal due times go by setting order
};

// A message sent to a window of another thread; the sender waits for `done`.
struct SentMessage {
  HWND window;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  GuiThread* sender;  // null: nobody waits (SendNotifyMessageW); the receiver frees it
  LRESULT result = 0;
  bool done = false;
  std::vector<BYTE> data;  // when not empty, lParam points at it on delivery
};

struct GuiThread {
  DWORD id = 0;
  KEVENT wake;  // something was queued for the thread, or a send it waits for was answered
  bool ended = false;
  std::deque<MSG> posted;
  std::deque<SentMessage*> sent;
  std::vector<WindowTimer> timers;
  bool quit = false;
  int quitCode = 0;
  std::array<BYTE, 256> keyState{};  // as of the last input message retrieved
  DWORD lastTime = 0;
  POINT lastPos{0, 0};
  int inSentMessage = 0;
};

struct DialogState {
  bool modal = false;
  bool ended = false;
  INT_PTR result = 0;
  HWND initialFocus = nullptr;
  void* font = nullptr;  // the template's font, which the dialog owns
  int baseUnitX = 6;     // dialog base units of that font
  int baseUnitY = 13;
};

struct Window {
  HWND handle = nullptr;
  WindowClass* windowClass = nullptr;
  GuiThread* thread = nullptr;  // null for the desktop
  PEPROCESS process = nullptr;  // referenced while the window lives
  DWORD style = 0;
  DWORD exStyle = 0;
  std::u16string text;
  WNDPROC proc = nullptr;
  HINSTANCE instance = nullptr;
  LONG_PTR userData = 0;
  UINT_PTR id = 0;
  Window* parent = nullptr;  // null for top-level windows (the desktop's children)
  Window* owner = nullptr;
  std::vector<Window*> children;  // front to back
  RECT rect{};                    // relative to the parent's client area (screen for top-level windows)
  RECT restoreRect{};
  bool destroying = false;
  bool destroyed = false;
  bool created = false;
  bool needsPaint = false;
  bool eraseOnPaint = false;
  RECT update{};  // client coordinates, valid when needsPaint
  std::vector<BYTE> extra;
  DialogState* dialog = nullptr;
  void* surface = nullptr;  // the drawing layer's
  void* font = nullptr;     // a standard control's WM_SETFONT font
  bool closePressed = false;  // the left button went down on the caption's close box
};
inline PEPROCESS OwnerOf(Window* window) { return window->process; }

struct RawInput {
  enum class Kind { MouseMove, MouseButton, Wheel, Key, Char, ImeStart, ImeResult, ImeEnd, LanguageRequest };
  Kind kind;
  POINT point{0, 0};
  DWORD time = 0;
  MouseButton button = MouseButton::Left;
  bool down = false;
  int virtualKey = 0;
  bool wasDown = false;
  WCHAR character = 0;
  int delta = 0;
  HKL layout = nullptr;
  std::u16string text;
  std::array<BYTE, 256> keyState{};  // after the event
};

struct Hook {
  HHOOK handle;
  HOOKPROC proc;
  DWORD threadId;     // 0: every thread
  DWORD setByThread;  // the hook goes with this thread's end
  PEPROCESS process;
  bool removed = false;
  HINSTANCE module = nullptr;  // thread 0: loaded by the other 32-bit processes that use windows
};

// A hook's module as another process loaded it, with the procedure at the same place in its instance.
struct MappedHook {
  PEPROCESS process;
  HHOOK hook;
  HINSTANCE module;
  HOOKPROC proc;
};

struct Settings {
  std::vector<MonitorLayout> monitors{{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}}};
  UINT dpi = 96;
  int keyboardDelay = 1;
  int keyboardSpeed = 31;
  UINT caretBlinkMs = 530;
  UINT doubleClickMs = 500;
  int doubleClickWidth = 4;
  int doubleClickHeight = 4;
  std::map<int, DWORD> sysColors;
};

struct ClickMemory {
  HWND window = nullptr;
  MouseButton button = MouseButton::Left;
  DWORD time = 0;
  POINT point{0, 0};
  bool armed = false;
};

struct State {
  std::recursive_mutex lock;
  // Any process may use a window's handle; its owner's end sweeps it.
  ProcessHandleTable<Window*, CallerLocked> windows{0x00010010};
  std::vector<Window*> retired;  // destroyed windows are kept, so stale pointers stay readable
  Window* desktop = nullptr;
  std::vector<Window*> topLevel;  // front to back
  std::vector<WindowClass*> classes;
  ATOM nextAtom = 0xC000;
  std::vector<GuiThread*> threads;
  std::map<std::u16string, UINT> registeredMessages;
  UINT nextRegisteredMessage = 0xC000;
  std::map<ULONG_PTR, std::deque<TracedMessage>> traces;
  ULONGLONG timerOrder = 0;
  UINT_PTR nextThreadTimerId = 0x7F00;

  HWND focus = nullptr;
  HWND active = nullptr;
  HWND capture = nullptr;

  std::deque<RawInput> input;
  POINT cursorPos{0, 0};
  std::array<BYTE, 256> asyncKeys{};
  ClickMemory lastClick;
  std::vector<HWND> leaveTracking;
  HCURSOR cursor = nullptr;
  std::u16string imeResult;
  std::vector<HKL> layoutRequests;
  std::function<bool(HWND, POINT)> hitTestFilter;

  std::vector<Hook> hooks;
  ULONG_PTR nextHook = 0x00020010;
  std::vector<MappedHook> mappedHooks;
  DWORD hookFailure = 0;  // nonzero: SetWindowsHookEx fails with this error

  Settings settings;

  int lockDepth = 0;                  // of the holder
  std::vector<GuiThread*> toWake;     // events to set when the lock is let go
  std::vector<std::pair<HWND, void*>> surfacesToRelease;  // handed back when the lock is let go
  void (*releaseSurface)(HWND, void*) = nullptr;
};

State& S();

// Holds the lock. Threads woken meanwhile get their events when the outermost holder lets go, so that
// nothing touches the scheduler (which may make the caller wait to join it) with the lock held.
class Lock {
 public:
  explicit Lock(std::recursive_mutex& mutex);
  ~Lock();
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;

 private:
  std::recursive_mutex& mutex_;
};

// The calling simulated thread's record, made on first use. Not with the lock held.
GuiThread* CurrentThread();
DWORD NowMs();

// All below need the lock.
Window* Find(HWND handle);
Window* RootOf(Window* window);  // the top-level ancestor
RECT ScreenRect(const Window* window);
RECT ClientRectScreen(const Window* window);
RECT FrameInsets(DWORD style, DWORD exStyle);  // thickness of frame and caption on each side
// A window with a caption and a system menu has a close box at the caption's right end: its square, in the
// coordinates of `caption` (the caption band, inside the frame); empty for other styles. Needs no lock.
RECT CloseBoxOf(DWORD style, const RECT& caption);
bool IsVisibleLocked(const Window* window);
bool IsEnabledLocked(const Window* window);
bool IsDescendant(const Window* ancestor, const Window* window);
LRESULT HitTestLocked(const Window* window, POINT screen);
Window* WindowFromPointLocked(POINT screen);
void Wake(GuiThread* thread);  // sets its event once the lock is let go
void Invalidate(Window* window, const RECT* clientRect, bool erase, bool children);
void BringToTopLocked(Window* window);
void RetireTree(Window* window);  // takes the window and its children out without messages

// Without the lock.
LRESULT Deliver(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT CallCbtHook(int code, WPARAM wParam, LPARAM lParam);
// Activation on the window's own thread (the CBT hook runs there). how: WA_ACTIVE or WA_CLICKACTIVE.
bool ActivateWindow(HWND root, WORD how);
// Takes the activation away from `window` (when it hides or goes) to its owner or to nobody.
void DeactivateWindow(HWND window);
// Takes it from `window` to nobody: a click on the bare desktop, as on the shell's desktop.
void DeactivateToNobody(HWND window);
void RunMoveLoop(HWND window, POINT start);
// Messages the window manager sends itself to act on another thread.
inline constexpr UINT kInternalActivate = 0x03F0;
inline constexpr UINT kInternalShowWindow = 0x03F1;
inline constexpr UINT kInternalDeactivate = 0x03F2;

void ProcessSentMessages(GuiThread* self);
// A notification that the system sends: queued for the window's thread as a send nobody waits for, also
// from that thread itself, so that it arrives when the thread next takes messages and never inside the
// caller. `data`, when given, is copied and handed over as lParam instead. False for no window or an
// ended thread.
bool QueueSystemNotification(HWND window, UINT message, WPARAM wParam, LPARAM lParam, const void* data = nullptr,
                             size_t size = 0);
bool TakeInput(GuiThread* self, HWND filter, UINT filterMin, UINT filterMax, bool remove, MSG* out);
void NoteTrace(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
void ThreadEnded(GuiThread* thread);
void RemoveThreadHooks(DWORD threadId);
void RemoveProcessHooks(PEPROCESS process);
// On a thread that creates a window or retrieves a message: a 32-bit process loads the modules of the
// other processes' hooks of every thread, and frees those whose hook went.
void LoadHookModules();
void AnnounceSettingChange(UINT action);
// The standard control classes, as system classes.
void AddControlClasses(State& state);

}  // namespace sim::gui::detail
