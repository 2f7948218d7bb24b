// CBT hooks of every thread: what they see, on which thread, and their veto.
#include <gtest/gtest.h>

#include <tuple>

#include "platform/gui/tests/gui_test_support.h"
#include "platform/win32/device_io.h"
#include "platform/win32/error.h"
#include "platform/win32/sync.h"
#include "platform/win32/thread.h"

namespace {

using namespace gui_test;

class HookTest : public GuiTest {};

using Event = std::tuple<int, HWND, DWORD>;
// The hook procedure is a plain function, so its log and its switches are globals; it appends here
// from whichever thread the event happens on.
std::vector<Event> g_events;
bool g_refuseCreation = false;
HHOOK g_hook = nullptr;

// Logs window creation and activation together with the thread it runs on, which is how the test
// tells that each window's events arrive on that window's thread. Other codes go straight to the
// next hook.
LRESULT CbtProc(int code, WPARAM wParam, LPARAM lParam) {
  if (code == HCBT_CREATEWND || code == HCBT_ACTIVATE)
    g_events.emplace_back(code, reinterpret_cast<HWND>(wParam), GetCurrentThreadId());
  // The veto comes after the logging, so a refused creation still leaves an entry in the log.
  if (code == HCBT_CREATEWND && g_refuseCreation) return 1;
  return CallNextHookEx(g_hook, code, wParam, lParam);
}

struct Scene {
  HWND other = nullptr;
  DWORD otherThread = 0;
};
Scene g_scene;

TEST_F(HookTest, AHookOfEveryThreadSeesEachWindowOnItsOwnThreadInEventOrder) {
  // Thread id 0 asks for a hook of every thread, and that needs a module handle; with null the
  // call fails.
  EXPECT_EQ(SetWindowsHookExW(WH_CBT, CbtProc, nullptr, 0), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_HOOK_NEEDS_HMOD);
  g_hook = SetWindowsHookExW(WH_CBT, CbtProc, GetModuleHandleW(nullptr), 0);
  ASSERT_NE(g_hook, nullptr);
  const DWORD self = GetCurrentThreadId();
  HWND mine = MakeWindow(WS_POPUP | WS_VISIBLE, 0, {0, 0, 10, 10});
  HANDLE ui = CreateThread(
      nullptr, 0,
      [](LPVOID) -> DWORD {
        g_scene.other = MakeWindow(WS_POPUP | WS_VISIBLE, 0, {0, 0, 10, 10});
        MSG m;
        while (GetMessageW(&m, nullptr, 0, 0)) DispatchMessageW(&m);
        DestroyWindow(g_scene.other);
        return 0;
      },
      nullptr, 0, &g_scene.otherThread);
  // Lets the other thread create its window, which also takes the activation from the first one.
  sim::gui::RunFor(sim::Ms(5));
  SetForegroundWindow(mine);
  SetForegroundWindow(g_scene.other);
  sim::gui::RunFor(sim::Ms(5));
  const DWORD other = g_scene.otherThread;
  // The first four entries come from creating the two windows, the last two from the
  // SetForegroundWindow calls. The thread id stays with the window's owner even though the test's
  // thread asked for both switches.
  EXPECT_EQ(g_events, (std::vector<Event>{{HCBT_CREATEWND, mine, self},
                                          {HCBT_ACTIVATE, mine, self},
                                          {HCBT_CREATEWND, g_scene.other, other},
                                          {HCBT_ACTIVATE, g_scene.other, other},
                                          {HCBT_ACTIVATE, mine, self},
                                          {HCBT_ACTIVATE, g_scene.other, other}}));
  EXPECT_EQ(GetForegroundWindow(), g_scene.other);
  std::vector<WPARAM> app;
  for (const auto& m : Traced(mine, {WM_ACTIVATEAPP})) app.push_back(m.wParam);
  // TRUE when the window is created, FALSE when the other thread's window appears, then TRUE and
  // FALSE for the two switches.
  EXPECT_EQ(app, (std::vector<WPARAM>{TRUE, FALSE, TRUE, FALSE})) << "each change of the active thread";

  g_refuseCreation = true;
  EXPECT_EQ(MakeWindow(WS_POPUP, 0, {0, 0, 10, 10}), nullptr);
  g_refuseCreation = false;
  EXPECT_TRUE(UnhookWindowsHookEx(g_hook));
  EXPECT_FALSE(UnhookWindowsHookEx(g_hook));
  // Drops the earlier events, the refused creation among them, so that an empty log proves the
  // removed hook is silent.
  g_events.clear();
  MakeWindow(WS_POPUP | WS_VISIBLE, 0, {0, 0, 10, 10});
  EXPECT_TRUE(g_events.empty());
  // Ends the other thread's loop, after which that thread destroys its own window.
  PostThreadMessageW(g_scene.otherThread, WM_QUIT, 0, 0);
  WaitForSingleObject(ui, INFINITE);
  CloseHandle(ui);
}

TEST_F(HookTest, AHookMayForbidActivationFocusAndMinimising) {
  // Static so that the captureless hook procedure can read it; each step below sets the one code
  // to refuse.
  static int forbidden;
  g_hook = SetWindowsHookExW(
      WH_CBT, [](int code, WPARAM w, LPARAM l) -> LRESULT { return code == forbidden ? 1 : CallNextHookEx(g_hook, code, w, l); },
      nullptr, GetCurrentThreadId());
  ASSERT_NE(g_hook, nullptr);
  HWND a = MakeWindow(WS_POPUP | WS_VISIBLE, 0, {0, 0, 10, 10});
  HWND b = MakeWindow(WS_POPUP | WS_VISIBLE, 0, {0, 0, 10, 10});
  forbidden = HCBT_ACTIVATE;
  SetActiveWindow(a);
  // The window created last holds the activation, and the veto leaves it there.
  EXPECT_EQ(GetActiveWindow(), b);
  forbidden = HCBT_SETFOCUS;
  HWND child = MakeWindow(WS_CHILD | WS_VISIBLE, 0, {0, 0, 5, 5}, b);
  // A refused SetFocus answers null, and the focus stays where it was.
  EXPECT_EQ(SetFocus(child), nullptr);
  EXPECT_EQ(GetFocus(), b);
  forbidden = HCBT_MINMAX;
  ShowWindow(b, SW_MINIMIZE);
  EXPECT_FALSE(IsIconic(b));
  forbidden = HCBT_DESTROYWND;
  EXPECT_FALSE(DestroyWindow(a));
  EXPECT_TRUE(IsWindow(a));
  // Matches none of the hook codes used here, so nothing more is refused before the hook is
  // removed.
  forbidden = -1;
  UnhookWindowsHookEx(g_hook);
}

}  // namespace
