// Message queues: posting from simulated and host threads, sending across threads, retrieval order and
// filters, window timers on the machine clock.
#include <gtest/gtest.h>

#include <thread>

#include "platform/gui/tests/gui_test_support.h"
#include "platform/win32/device_io.h"
#include "platform/win32/sync.h"
#include "platform/win32/thread.h"

namespace {

using namespace gui_test;

// Base number for the messages these tests send to themselves. Tests also use kA + 1 and kA + 2,
// so those stay distinct from kA in handlers and trace filters.
constexpr UINT kA = WM_USER + 1;

class MessageTest : public GuiTest {};

// Reads the wParam of each traced kA message, in trace order. Posters put a running number in
// wParam, so the result shows delivery order directly.
std::vector<WPARAM> UserMessages(HWND window) {
  std::vector<WPARAM> out;
  for (const auto& m : Traced(window, {kA})) out.push_back(m.wParam);
  return out;
}

// Posts 1 to 3 from a simulated thread, 4 to 6 from a host thread and 7 from the caller. Each
// poster has finished before the next starts, so only one order is right.
std::vector<WPARAM> PostFromBothKindsOfThread() {
  HWND window = MakeWindow(WS_POPUP, 0, {0, 0, 10, 10});
  HANDLE poster = CreateThread(
      nullptr, 0,
      [](LPVOID p) -> DWORD {
        for (WPARAM i = 1; i <= 3; ++i) PostMessageW(static_cast<HWND>(p), kA, i, 0);
        return 0;
      },
      window, 0, nullptr);
  // Without this wait the simulated thread's posts could mix with those of the host thread below.
  WaitForSingleObject(poster, INFINITE);
  CloseHandle(poster);
  std::thread host([window] {
    for (WPARAM i = 4; i <= 6; ++i) PostMessageW(window, kA, i, 0);
  });
  host.join();
  PostMessageW(window, kA, 7, 0);
  // The posts reach the window procedure when the queue is pumped, so the trace is read after this
  // and before the window is destroyed.
  sim::gui::Pump();
  std::vector<WPARAM> seen = UserMessages(window);
  DestroyWindow(window);
  return seen;
}

TEST_F(MessageTest, PostsFromAnotherSimulatedThreadAndFromAHostThreadArriveInPostingOrder) {
  const std::vector<WPARAM> first = PostFromBothKindsOfThread();
  EXPECT_EQ(first, (std::vector<WPARAM>{1, 2, 3, 4, 5, 6, 7}));
  // Repeating the scene with a fresh window must give the same list, which shows the order does
  // not depend on host scheduling.
  EXPECT_EQ(PostFromBothKindsOfThread(), first);
  EXPECT_EQ(PostFromBothKindsOfThread(), first);
}

// State shared by the test, its message handler and the sending thread. The thread function
// captures nothing, so it reaches this through g_scene.
struct SendScene {
  HWND mainWindow = nullptr;
  HWND threadWindow = nullptr;
  LRESULT answer = 0;
  bool sentBackDuringSend = false;
  bool inSend = false;
};
// Must be set before a kA message can arrive, since the handler dereferences it.
SendScene* g_scene = nullptr;

TEST_F(MessageTest, ASendAcrossThreadsReturnsTheAnswerWhileTheSenderHandlesWhatIsSentBack) {
  SendScene scene;
  g_scene = &scene;
  // The answer travels through two nested sends: the sender's window returns 7 for kA + 1, this
  // handler returns 7 * 6, and the sender's own SendMessageW gives 42.
  CurrentHandler() = [](HWND w, UINT m, WPARAM wParam, LPARAM) -> std::optional<LRESULT> {
    if (m == kA && w == g_scene->mainWindow) {
      g_scene->inSend = InSendMessage() != FALSE;
      // Ask the sender while it waits for us.
      return SendMessageW(g_scene->threadWindow, kA + 1, wParam, 0) * 6;
    }
    if (m == kA + 1 && w == g_scene->threadWindow) {
      g_scene->sentBackDuringSend = true;
      return 7;
    }
    return std::nullopt;
  };
  scene.mainWindow = MakeWindow(WS_POPUP, 0, {0, 0, 10, 10});
  HANDLE sender = CreateThread(
      nullptr, 0,
      [](LPVOID) -> DWORD {
        // A window belongs to the thread that creates it. Made here, it has kA + 1 handled by the
        // sender while that thread is still waiting in SendMessageW.
        g_scene->threadWindow = MakeWindow(WS_POPUP, 0, {0, 0, 10, 10});
        PostMessageW(g_scene->mainWindow, kA + 2, 0, 0);
        g_scene->answer = SendMessageW(g_scene->mainWindow, kA, 1, 0);
        DestroyWindow(g_scene->threadWindow);
        return 0;
      },
      nullptr, 0, nullptr);
  // The main window's thread has to process messages for the send to be answered. Simply waiting
  // for the sender here would leave both threads stuck.
  sim::gui::RunFor(sim::Ms(10));
  // A timeout of zero only asks whether the thread has already ended.
  EXPECT_EQ(WaitForSingleObject(sender, 0), WAIT_OBJECT_0);
  EXPECT_EQ(scene.answer, 42);
  EXPECT_TRUE(scene.sentBackDuringSend);
  EXPECT_TRUE(scene.inSend);
  // Sent before posted, though posted first.
  EXPECT_EQ(Messages(scene.mainWindow, {kA, kA + 2}), (std::vector<UINT>{kA, kA + 2}));
  CloseHandle(sender);
}

TEST_F(MessageTest, ASendToAWindowWhoseThreadEndedGivesZero) {
  static HWND window;
  // The handler would answer 5, so the zero expected below shows that no window procedure ran.
  CurrentHandler() = [](HWND, UINT m, WPARAM, LPARAM) -> std::optional<LRESULT> {
    if (m == kA) return 5;
    return std::nullopt;
  };
  HANDLE owner = CreateThread(
      nullptr, 0,
      [](LPVOID) -> DWORD {
        window = MakeWindow(WS_POPUP, 0, {0, 0, 10, 10});
        return 0;
      },
      nullptr, 0, nullptr);
  WaitForSingleObject(owner, INFINITE);
  CloseHandle(owner);
  EXPECT_FALSE(IsWindow(window)) << "the end of its thread destroys the window";
  EXPECT_EQ(SendMessageW(window, kA, 0, 0), 0);
  EXPECT_FALSE(PostMessageW(window, kA, 0, 0));
}

// wParam numbers the posts 1 to 4, so each retrieval shows which one was picked. The fourth goes
// to the thread and has no window.
TEST_F(MessageTest, PeekFiltersByRangeAndWindowAndLeavesWhatItDoesNotRemove) {
  HWND window = MakeWindow(WS_POPUP, 0, {0, 0, 10, 10});
  HWND other = MakeWindow(WS_POPUP, 0, {0, 0, 10, 10});
  PostMessageW(window, kA, 1, 0);
  PostMessageW(other, WM_MOUSEMOVE, 2, 0);
  PostMessageW(window, WM_LBUTTONDOWN, 3, 0);
  PostThreadMessageW(GetCurrentThreadId(), kA, 4, 0);
  MSG m;
  // The mouse range skips post 1, and PM_NOREMOVE leaves post 2 queued for the later retrieval.
  ASSERT_TRUE(PeekMessageW(&m, nullptr, WM_MOUSEFIRST, WM_MOUSELAST, PM_NOREMOVE));
  EXPECT_EQ(m.wParam, 2u);
  // The window filter passes over post 2, which belongs to the other window, and takes post 3.
  ASSERT_TRUE(PeekMessageW(&m, window, WM_MOUSEFIRST, WM_MOUSELAST, PM_REMOVE));
  EXPECT_EQ(m.wParam, 3u);
  ASSERT_TRUE(PeekMessageW(&m, nullptr, WM_MOUSEFIRST, WM_MOUSELAST, PM_REMOVE));
  EXPECT_EQ(m.wParam, 2u);
  EXPECT_FALSE(PeekMessageW(&m, nullptr, WM_MOUSEFIRST, WM_MOUSELAST, PM_REMOVE));
  // A range of 0 to 0 means no filter, so the leftovers come out in posting order: 1, then 4.
  ASSERT_TRUE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.wParam, 1u);
  ASSERT_TRUE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.hwnd, nullptr);
  EXPECT_EQ(m.wParam, 4u);
  PostQuitMessage(3);
  // GetMessageW returns FALSE for WM_QUIT, with the exit code in wParam. That retrieval uses up
  // the quit, so the last peek finds nothing.
  EXPECT_EQ(GetMessageW(&m, nullptr, 0, 0), FALSE);
  EXPECT_EQ(m.message, WM_QUIT);
  EXPECT_EQ(m.wParam, 3u);
  EXPECT_FALSE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));
}

TEST_F(MessageTest, RegisteredMessagesAreOneNumberPerStringFrom0xC000) {
  const UINT first = RegisterWindowMessageW(u"winmm_devicechange");
  EXPECT_GE(first, 0xC000u);
  // The lookup ignores case, so both spellings share one number.
  EXPECT_EQ(RegisterWindowMessageW(u"WINMM_DEVICECHANGE"), first);
  EXPECT_NE(RegisterWindowMessageW(u"Sunglade tray notification"), first);
  EXPECT_EQ(RegisterWindowMessageW(u""), 0u);
}

TEST_F(MessageTest, BroadcastReachesEveryTopLevelWindow) {
  HWND a = MakeWindow(WS_POPUP, 0, {0, 0, 10, 10});
  HWND b = MakeWindow(WS_POPUP, 0, {0, 0, 10, 10});
  HWND child = MakeWindow(WS_CHILD, 0, {0, 0, 5, 5}, a);
  SendMessageW(HWND_BROADCAST, kA, 0, 0);
  PostMessageW(HWND_BROADCAST, kA + 1, 0, 0);
  sim::gui::Pump();
  for (HWND w : {a, b}) EXPECT_EQ(Messages(w, {kA, kA + 1}), (std::vector<UINT>{kA, kA + 1}));
  EXPECT_TRUE(Messages(child, {kA, kA + 1}).empty());
}

struct TimerScene {
  HWND window = nullptr;
  DWORD start = 0;
};

TEST_F(MessageTest, ATimerOnAnIdleThreadFiresOnTimeAndTheClockJumpsToIt) {
  static TimerScene scene;
  scene.start = NowMs();
  DWORD id = 0;
  HANDLE ui = CreateThread(
      nullptr, 0,
      [](LPVOID) -> DWORD {
        scene.window = MakeWindow(WS_POPUP, 0, {0, 0, 10, 10});
        SetTimer(scene.window, 7, 500, nullptr);
        MSG m;
        while (GetMessageW(&m, nullptr, 0, 0)) DispatchMessageW(&m);
        DestroyWindow(scene.window);
        return 0;
      },
      nullptr, 0, &id);
  // Covers the timer's due times 500 and 1000; the next, 1500, lies past 1200. The UI thread
  // meanwhile waits in GetMessageW.
  sim::RunFor(sim::Ms(1200));
  std::vector<DWORD> times;
  for (const auto& m : Traced(scene.window, {WM_TIMER})) {
    EXPECT_EQ(m.wParam, 7u);
    times.push_back(m.time - scene.start);
  }
  EXPECT_EQ(times, (std::vector<DWORD>{500, 1000}));
  // WM_QUIT ends the loop, so the thread destroys its own window and returns.
  PostThreadMessageW(id, WM_QUIT, 0, 0);
  WaitForSingleObject(ui, INFINITE);
  CloseHandle(ui);
}

TEST_F(MessageTest, AThreadThatRetrievesNothingForAWhileFindsOneTimerMessage) {
  HWND window = MakeWindow(WS_POPUP, 0, {0, 0, 10, 10});
  const DWORD start = NowMs();
  SetTimer(window, 1, 500, nullptr);
  // Advances the clock without retrieving messages, so the due times 500 and 1000 collapse into
  // one WM_TIMER.
  sim::RunFor(sim::Ms(1200));
  sim::gui::Pump();
  EXPECT_EQ(Messages(window, {WM_TIMER}).size(), 1u);
  sim::gui::RunFor(sim::Ms(300));  // the next one is due at 1500
  auto timers = Traced(window, {WM_TIMER});
  ASSERT_EQ(timers.size(), 2u);
  // The period keeps to its original grid: 1500, not 1700 as it would be if counted from the
  // retrieval at 1200.
  EXPECT_EQ(timers[1].time - start, 1500u);
  EXPECT_TRUE(KillTimer(window, 1));
  EXPECT_FALSE(KillTimer(window, 1));
  sim::gui::RunFor(sim::Ms(1000));
  EXPECT_EQ(Messages(window, {WM_TIMER}).size(), 2u);
}

}  // namespace
