// Window hooks. A CBT hook hears what the window manager is about to do, on the thread of the window
// concerned, and may forbid it: creating a window, destroying it, activating it, giving it the focus,
// minimising or restoring it, moving it. A hook of thread 0 hears every GUI thread.
#pragma once

#include "platform/gui/user_types.h"

inline constexpr int WH_CBT = 5;

inline constexpr int HCBT_MOVESIZE = 0;
inline constexpr int HCBT_MINMAX = 1;
inline constexpr int HCBT_CREATEWND = 3;
inline constexpr int HCBT_DESTROYWND = 4;
inline constexpr int HCBT_ACTIVATE = 5;
inline constexpr int HCBT_SETFOCUS = 9;

struct CREATESTRUCTW;
// HCBT_CREATEWND: wParam the window, lParam this.
struct CBT_CREATEWNDW {
  CREATESTRUCTW* lpcs;
  HWND hwndInsertAfter;
};
// HCBT_ACTIVATE: wParam the window, lParam this.
struct CBTACTIVATESTRUCT {
  BOOL fMouse;
  HWND hWndActive;
};

// Only WH_CBT. Thread 0 needs a module (null: ERROR_HOOK_NEEDS_HMOD); while the hook lives, every other
// 32-bit process whose thread creates a window or retrieves a message loads that module into its own
// instance and runs the procedure there, at the same place in the image; a process that never does, and
// a 64-bit one, never hears the hook. After UnhookWindowsHookEx each such process frees the module at its
// next message retrieval. The hook goes when the thread that set it ends.
HHOOK SetWindowsHookExW(int hookId, HOOKPROC proc, HINSTANCE module, DWORD threadId);
HHOOK SetWindowsHookExA(int hookId, HOOKPROC proc, HINSTANCE module, DWORD threadId);
LRESULT CallNextHookEx(HHOOK hook, int code, WPARAM wParam, LPARAM lParam);
BOOL UnhookWindowsHookEx(HHOOK hook);

inline constexpr DWORD ERROR_HOOK_NEEDS_HMOD = 1428;
inline constexpr DWORD ERROR_INVALID_HOOK_FILTER = 1426;

namespace sim::gui {
// Nonzero: SetWindowsHookEx fails with this error (as when the system has no room for a hook).
void SetHookInstallFailure(DWORD error);
}  // namespace sim::gui
