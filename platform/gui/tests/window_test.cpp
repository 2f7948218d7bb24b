// Classes, creation and destruction, window data, geometry, z-order, visibility, finding windows.
#include <gtest/gtest.h>

#include <vector>

#include "platform/gui/tests/gui_test_support.h"
#include "platform/win32/device_io.h"
#include "platform/win32/error.h"
#include "platform/win32/process.h"
#include "platform/win32/sync.h"
#include "platform/win32/thread.h"

namespace {

using namespace gui_test;

class WindowTest : public GuiTest {};

TEST_F(WindowTest, ClassesKeepTheirStylesAndLiveWhileTheirWindowsDo) {
  // The class is looked up as TIP and registered again as tip below, so the test also covers class
  // names being compared without regard to case.
  RegisterTestClass(u"Tip", CS_DBLCLKS | CS_OWNDC);
  WNDCLASSEXW info{};
  ASSERT_TRUE(GetClassInfoExW(nullptr, u"TIP", &info));
  EXPECT_EQ(info.style, CS_DBLCLKS | CS_OWNDC);
  WNDCLASSEXW again{sizeof(WNDCLASSEXW), 0, TestProc};
  again.lpszClassName = u"tip";
  EXPECT_EQ(RegisterClassExW(&again), 0);
  EXPECT_EQ(GetLastError(), ERROR_CLASS_ALREADY_EXISTS);
  HWND window = MakeWindow(WS_POPUP, 0, {0, 0, 10, 10}, nullptr, u"Tip");
  ASSERT_NE(window, nullptr);
  // A class cannot be removed while a window of it exists. After DestroyWindow the same call
  // succeeds, and creating by that name then fails.
  EXPECT_FALSE(UnregisterClassW(u"Tip", nullptr));
  EXPECT_EQ(GetLastError(), ERROR_CLASS_HAS_WINDOWS);
  DestroyWindow(window);
  EXPECT_TRUE(UnregisterClassW(u"Tip", nullptr));
  EXPECT_EQ(MakeWindow(WS_POPUP, 0, {0, 0, 10, 10}, nullptr, u"Tip"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_CANNOT_FIND_WND_CLASS);
}

TEST_F(WindowTest, CreationSendsItsMessagesAndARefusalFailsIt) {
  // WS_VISIBLE makes creation go on to show and activate the window, so the sequence runs past
  // WM_CREATE to WM_SHOWWINDOW and WM_ACTIVATE.
  HWND window = MakeWindow(WS_POPUP | WS_VISIBLE, 0, {10, 20, 110, 70});
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(Messages(window, {WM_NCCREATE, WM_CREATE, WM_SIZE, WM_MOVE, WM_SHOWWINDOW, WM_ACTIVATE}),
            (std::vector<UINT>{WM_NCCREATE, WM_CREATE, WM_SIZE, WM_MOVE, WM_SHOWWINDOW, WM_ACTIVATE}));
  EXPECT_TRUE(IsWindowVisible(window));
  EXPECT_EQ(GetActiveWindow(), window);

  struct Case {
    UINT refused;
    LRESULT answer;
    std::vector<UINT> expected;
  };
  // Static so that the handler, which captures nothing, can read the values of the current case.
  static UINT refused;
  static LRESULT answer;
  // Each message has its own refusal value: FALSE for WM_NCCREATE and -1 for WM_CREATE. Either one
  // must make creation return null.
  for (const Case& c : {Case{WM_NCCREATE, FALSE, {WM_NCCREATE, WM_NCDESTROY}},
                        Case{WM_CREATE, -1, {WM_NCCREATE, WM_CREATE, WM_DESTROY, WM_NCDESTROY}}}) {
    refused = c.refused;
    answer = c.answer;
    CurrentHandler() = [](HWND, UINT m, WPARAM, LPARAM) -> std::optional<LRESULT> {
      if (m == refused) return answer;
      return std::nullopt;
    };
    const std::vector<HWND> before = sim::gui::ZOrder();
    EXPECT_EQ(MakeWindow(WS_POPUP, 0, {0, 0, 10, 10}), nullptr);
    // A refused window must leave no trace in the z-order.
    EXPECT_EQ(sim::gui::ZOrder(), before);
  }
  // Handles are never reused: the failed ones took theirs.
  CurrentHandler() = nullptr;
  HWND next = MakeWindow(WS_POPUP, 0, {0, 0, 10, 10});
  // The gap must be more than 8, which leaves room for the handles the two refused creations used
  // up.
  EXPECT_GT(reinterpret_cast<ULONG_PTR>(next), reinterpret_cast<ULONG_PTR>(window) + 8);
}

// One log for all windows, because a trace read per window cannot show the order between different
// windows.
std::vector<std::pair<HWND, UINT>> g_destroyLog;

TEST_F(WindowTest, DestroyTakesOwnedWindowsFirstThenTheWindowBeforeItsChildren) {
  CurrentHandler() = [](HWND w, UINT m, WPARAM, LPARAM) -> std::optional<LRESULT> {
    if (m == WM_DESTROY || m == WM_NCDESTROY) g_destroyLog.push_back({w, m});
    return std::nullopt;
  };
  HWND parent = MakeWindow(WS_POPUP, 0, {0, 0, 100, 100});
  HWND child = MakeWindow(WS_CHILD, 0, {0, 0, 10, 10}, parent);
  HWND owned = MakeWindow(WS_POPUP, 0, {0, 0, 10, 10}, parent);
  // For a popup without a parent, GetParent gives the owner, so this agrees with GW_OWNER below.
  EXPECT_EQ(GetParent(owned), parent);
  EXPECT_EQ(GetWindow(owned, GW_OWNER), parent);
  ASSERT_TRUE(DestroyWindow(parent));
  // The owned window is finished completely before the parent begins. The parent then gets
  // WM_DESTROY ahead of its child but WM_NCDESTROY after it, so it outlives the child's teardown.
  EXPECT_EQ(g_destroyLog, (std::vector<std::pair<HWND, UINT>>{{owned, WM_DESTROY},
                                                              {owned, WM_NCDESTROY},
                                                              {parent, WM_DESTROY},
                                                              {child, WM_DESTROY},
                                                              {child, WM_NCDESTROY},
                                                              {parent, WM_NCDESTROY}}));
  for (HWND w : {parent, child, owned}) EXPECT_FALSE(IsWindow(w));
}

TEST_F(WindowTest, GeometryOfFramesChildrenAndMinimisedWindows) {
  HWND framed = MakeWindow(WS_POPUP | WS_CAPTION | WS_SYSMENU, 0, {100, 50, 400, 250});
  RECT rect, client;
  GetWindowRect(framed, &rect);
  GetClientRect(framed, &client);
  // The frame and caption sizes are read from the metrics, so the expectations below hold whatever
  // those sizes are.
  const int frame = GetSystemMetrics(SM_CXFIXEDFRAME);
  const int caption = GetSystemMetrics(SM_CYCAPTION);
  // The window is 300 by 200. The frame takes its width from both sides, and the caption is taken
  // off the height once.
  EXPECT_EQ(client.right, 300 - 2 * frame);
  EXPECT_EQ(client.bottom, 200 - 2 * frame - caption);
  HWND child = MakeWindow(WS_CHILD | WS_VISIBLE, 0, {10, 20, 60, 40}, framed);
  POINT p{0, 0};
  ClientToScreen(child, &p);
  // The child's position counts from the parent's client area, so the parent's left edge, its
  // frame and the child's offset add up: 100 + frame + 10.
  EXPECT_EQ(p.x, 100 + frame + 10);
  EXPECT_EQ(p.y, 50 + frame + caption + 20);
  POINT back = p;
  ScreenToClient(framed, &back);
  EXPECT_EQ(back.x, 10);
  POINT mapped{5, 5};
  // The child sits at (10, 20) in the parent's client area, so its point (5, 5) becomes (15, 25)
  // there.
  MapWindowPoints(child, framed, &mapped, 1);
  EXPECT_EQ(mapped.x, 15);
  EXPECT_EQ(mapped.y, 25);
  EXPECT_EQ(GetParent(child), framed);
  EXPECT_EQ(GetAncestor(child, GA_ROOT), framed);
  EXPECT_EQ(GetAncestor(framed, GA_PARENT), GetDesktopWindow());
  EXPECT_TRUE(IsChild(framed, child));
  EXPECT_EQ(GetWindow(framed, GW_CHILD), child);
  GetWindowRect(child, &rect);
  // The child has WS_VISIBLE, yet a hidden parent keeps it from being found. Showing the parent is
  // enough for the same point to hit the child.
  EXPECT_EQ(WindowFromPoint(POINT{rect.left + 1, rect.top + 1}), nullptr) << "the parent is hidden";
  ShowWindow(framed, SW_SHOW);
  EXPECT_EQ(WindowFromPoint(POINT{rect.left + 1, rect.top + 1}), child);

  ShowWindow(framed, SW_MINIMIZE);
  EXPECT_TRUE(IsIconic(framed));
  GetWindowRect(framed, &rect);
  // A minimised window is parked at -32000, far off the screen, and SW_RESTORE brings back the
  // earlier rectangle.
  EXPECT_EQ(rect.left, -32000);
  EXPECT_EQ(rect.top, -32000);
  ShowWindow(framed, SW_RESTORE);
  EXPECT_FALSE(IsIconic(framed));
  GetWindowRect(framed, &rect);
  EXPECT_EQ(rect.left, 100);
  EXPECT_EQ(rect.bottom, 250);
  // MoveWindow takes a width and height, not a far corner: the right edge is 5 + 50 = 55 and the
  // bottom is 6 + 60 = 66.
  MoveWindow(framed, 5, 6, 50, 60, TRUE);
  GetWindowRect(framed, &rect);
  EXPECT_EQ(rect.right, 55);
  EXPECT_EQ(rect.bottom, 66);
}

TEST_F(WindowTest, ATopmostPopupStaysAboveANormalWindowActivatedAfterIt) {
  HWND topmost = MakeWindow(WS_POPUP | WS_VISIBLE, WS_EX_TOPMOST | WS_EX_TOOLWINDOW, {0, 0, 50, 50});
  HWND normal = MakeWindow(WS_POPUP | WS_VISIBLE, 0, {0, 0, 100, 100});
  HWND owned = MakeWindow(WS_POPUP | WS_VISIBLE, 0, {0, 0, 20, 20}, normal);
  HWND other = MakeWindow(WS_POPUP | WS_VISIBLE, 0, {0, 0, 30, 30});
  // The order runs from top to bottom. Each new normal window goes above the older normal ones but
  // below the topmost one.
  EXPECT_EQ(sim::gui::ZOrder(), (std::vector<HWND>{topmost, other, owned, normal}));
  SetActiveWindow(normal);
  EXPECT_EQ(sim::gui::ZOrder(), (std::vector<HWND>{topmost, owned, normal, other})) << "owned stays above owner";
  EXPECT_EQ(GetForegroundWindow(), normal);
  // The first call takes the window out of the topmost group; the second puts it below the normal
  // windows.
  SetWindowPos(topmost, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  SetWindowPos(topmost, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  EXPECT_EQ(sim::gui::ZOrder().back(), topmost);
  SetWindowPos(other, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  EXPECT_EQ(sim::gui::ZOrder().front(), other);
  EXPECT_TRUE(GetWindowLongPtrW(other, GWL_EXSTYLE) & WS_EX_TOPMOST);
  // SWP_NOACTIVATE keeps the foreground where it was, although other is now in front.
  EXPECT_EQ(GetForegroundWindow(), normal);
}

TEST_F(WindowTest, AWindowOwnedByATopmostWindowIsShownAboveItAndTopmostToo) {
  HWND owner = MakeWindow(WS_POPUP | WS_VISIBLE, WS_EX_TOPMOST | WS_EX_TOOLWINDOW, {0, 0, 50, 50});
  // Created hidden and without WS_EX_TOPMOST, so the topmost style checked below can only come
  // from its owner.
  HWND tip = MakeWindow(WS_POPUP, WS_EX_TOOLWINDOW, {0, 0, 0, 0}, owner);
  HWND normal = MakeWindow(WS_POPUP | WS_VISIBLE, 0, {0, 0, 100, 100});
  // A null insert-after handle is HWND_TOP. Without SWP_NOMOVE and SWP_NOSIZE the call also places
  // the tip, which then covers x from 10 to 30 and y from 10 to 20.
  SetWindowPos(tip, nullptr, 10, 10, 20, 10, SWP_SHOWWINDOW | SWP_NOACTIVATE);
  EXPECT_EQ(sim::gui::ZOrder(), (std::vector<HWND>{tip, owner, normal}));
  EXPECT_TRUE(GetWindowLongPtrW(tip, GWL_EXSTYLE) & WS_EX_TOPMOST);
  // The point lies inside all three windows, so the answer depends on the z-order alone.
  EXPECT_EQ(WindowFromPoint(POINT{15, 15}), tip);
  SetWindowPos(owner, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  EXPECT_EQ(sim::gui::ZOrder().front(), tip) << "raising the owner keeps its owned window above";
}

TEST_F(WindowTest, ShowingSendsShowWindowAndAPositionChangeMayRefuseTheShow) {
  static bool refuse = true;
  CurrentHandler() = [](HWND, UINT m, WPARAM, LPARAM l) -> std::optional<LRESULT> {
    // lParam points to the WINDOWPOS that is about to be applied, so clearing the flag in place
    // cancels the show while the rest of the change goes on.
    if (m == WM_WINDOWPOSCHANGING && refuse) reinterpret_cast<WINDOWPOS*>(l)->flags &= ~SWP_SHOWWINDOW;
    return std::nullopt;
  };
  HWND window = MakeWindow(WS_POPUP, 0, {0, 0, 10, 10});
  // Drops the creation messages so that the counts below start with the first ShowWindow.
  sim::gui::ClearMessageTrace(window);
  ShowWindow(window, SW_SHOW);
  EXPECT_FALSE(IsWindowVisible(window));
  refuse = false;
  // ShowWindow returns whether the window was visible before the call, not whether it worked:
  // FALSE here after the refused show, TRUE for the hide below.
  EXPECT_FALSE(ShowWindow(window, SW_SHOWNA));
  EXPECT_TRUE(IsWindowVisible(window));
  EXPECT_EQ(GetForegroundWindow(), nullptr) << "SW_SHOWNA does not activate";
  EXPECT_TRUE(ShowWindow(window, SW_HIDE));
  EXPECT_FALSE(IsWindowVisible(window));
  const std::vector<sim::gui::TracedMessage> shows = Traced(window, {WM_SHOWWINDOW});
  // The three are the refused show, the SW_SHOWNA and the hide. The refused one still sent
  // WM_SHOWWINDOW, because the refusal came in the position change.
  ASSERT_EQ(shows.size(), 3u);
  EXPECT_EQ(shows[0].wParam, TRUE);
  EXPECT_EQ(shows[2].wParam, FALSE);
  EXPECT_EQ(Messages(window, {WM_WINDOWPOSCHANGED}).size(), 3u);
  // SWP_SHOWWINDOW alone can show a window; the other flags leave its place, size, z-order and
  // activation alone.
  SetWindowPos(window, nullptr, 0, 0, 0, 0, SWP_SHOWWINDOW | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  EXPECT_TRUE(IsWindowVisible(window));
}

TEST_F(WindowTest, WindowDataTextAndSubclassing) {
  // The replacement procedure captures nothing, so it finds the previous one through this static.
  static WNDPROC original;
  HWND window = MakeWindow(WS_POPUP, 0, {0, 0, 10, 10});
  HWND child = MakeWindow(WS_CHILD, 0, {0, 0, 5, 5}, window, u"Test", 1001);
  EXPECT_EQ(GetWindowLongPtrW(child, GWLP_ID), 1001);
  // The call returns the previous value, which is 0 for a new window.
  EXPECT_EQ(SetWindowLongPtrW(window, GWLP_USERDATA, 1234), 0);
  EXPECT_EQ(GetWindowLongPtrW(window, GWLP_USERDATA), 1234);
  // The old style is read and combined first, because the call replaces the whole value.
  SetWindowLongPtrW(window, GWL_EXSTYLE, GetWindowLongPtrW(window, GWL_EXSTYLE) | WS_EX_LAYERED);
  EXPECT_TRUE(GetWindowLongPtrW(window, GWL_EXSTYLE) & WS_EX_LAYERED);
  // The unary plus turns the lambda into a function pointer, which the cast to LONG_PTR needs. The
  // procedure answers WM_USER itself and passes the rest to the one it replaced.
  original = reinterpret_cast<WNDPROC>(SetWindowLongPtrW(
      window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(+[](HWND w, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
        if (m == WM_USER) return 99;
        return CallWindowProcW(original, w, m, wp, lp);
      })));
  EXPECT_EQ(original, &TestProc);
  EXPECT_EQ(SendMessageW(window, WM_USER, 0, 0), 99);
  EXPECT_TRUE(SetWindowTextW(window, u"Speaker test"));
  WCHAR text[100];
  EXPECT_EQ(GetWindowTextW(window, text, 100), 12);
  EXPECT_EQ(std::u16string(text), u"Speaker test");
  // A buffer of 8 holds 7 characters and the terminator, so the text is cut to "Speaker" and the
  // return value counts only what was copied.
  EXPECT_EQ(GetWindowTextW(window, text, 8), 7);
  EXPECT_EQ(std::u16string(text), u"Speaker");
  EXPECT_EQ(GetWindowTextLengthW(window), 12);
  // Zero can also be a valid value, so the last error is what marks the index as out of range.
  EXPECT_EQ(GetWindowLongPtrW(window, 64), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_INDEX);
  // EnableWindow returns whether the window was disabled before: FALSE for the first call, TRUE
  // when it is enabled again.
  EXPECT_FALSE(EnableWindow(window, FALSE));
  EXPECT_FALSE(IsWindowEnabled(window));
  EXPECT_TRUE(EnableWindow(window, TRUE));
  EXPECT_EQ(Messages(window, {WM_ENABLE}).size(), 2u);
}

// Callback for EnumWindows. lParam carries a pointer to the caller's vector, and returning TRUE
// keeps the enumeration going, so titles are gathered in enumeration order.
BOOL CollectTitles(HWND window, LPARAM lParam) {
  WCHAR text[100];
  GetWindowTextW(window, text, 100);
  reinterpret_cast<std::vector<std::u16string>*>(lParam)->push_back(text);
  return TRUE;
}

TEST_F(WindowTest, EveryProcessSeesTheTopLevelWindowsOfAllAndAProcessEndTakesItsOwn) {
  PEPROCESS panel = sim::CreateUserProcess("Tessary");
  PEPROCESS host = sim::CreateUserProcess("Host");
  HWND panelWindow, hostWindow;
  {
    // Code in this block runs as the panel process, so the class and the window made here belong
    // to it.
    sim::ProcessScope scope(panel);
    RegisterTestClass(u"PanelClass");
    panelWindow = CreateWindowExW(0, u"PanelClass", u"ASIO Panel", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr,
                                  nullptr);
  }
  {
    sim::ProcessScope scope(host);
    EXPECT_EQ(CreateWindowExW(0, u"PanelClass", u"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr),
              nullptr)
        << "a class belongs to its process";
    // Classes are held per process, so the host needs its own registration before MakeWindow can
    // create a window here.
    RegisterTestClass(u"Test");
    hostWindow = MakeWindow(WS_POPUP, 0, {0, 0, 10, 10});
    SetWindowTextW(hostWindow, u"Host");
    EXPECT_EQ(FindWindowW(nullptr, u"asio panel"), panelWindow);
    EXPECT_EQ(FindWindowW(u"PanelClass", nullptr), panelWindow);
    // The search starts after panelWindow, and no other window of that class follows it.
    EXPECT_EQ(FindWindowExW(nullptr, panelWindow, u"PanelClass", nullptr), nullptr);
    std::vector<std::u16string> titles;
    EnumWindows(CollectTitles, reinterpret_cast<LPARAM>(&titles));
    // Enumeration follows the z-order from the top, so the newer host window comes before the
    // panel, whichever process asks.
    EXPECT_EQ(titles, (std::vector<std::u16string>{u"Host", u"ASIO Panel"}));
    DWORD process = 0;
    // Both scopes run on this one thread, so the thread id is the caller's own while the process
    // id still names the panel.
    EXPECT_EQ(GetWindowThreadProcessId(panelWindow, &process), GetCurrentThreadId());
    EXPECT_EQ(process, sim::ProcessId(panel));
  }
  // Ending a process destroys the windows it created and leaves those of the host alone.
  sim::EndUserProcess(panel);
  EXPECT_FALSE(IsWindow(panelWindow));
  EXPECT_TRUE(IsWindow(hostWindow));
  sim::EndUserProcess(host);
  EXPECT_FALSE(IsWindow(hostWindow));
}

TEST_F(WindowTest, PaintComesAfterTheQueuesAndBeginPaintValidates) {
  static int paints = 0;
  CurrentHandler() = [](HWND, UINT m, WPARAM, LPARAM) -> std::optional<LRESULT> {
    if (m == WM_PAINT) ++paints;
    return std::nullopt;
  };
  HWND window = MakeWindow(WS_POPUP | WS_VISIBLE, 0, {0, 0, 40, 30});
  PostMessageW(window, WM_USER, 0, 0);
  RECT update;
  // A new visible window starts with its whole client area due for painting, here up to x = 40.
  EXPECT_TRUE(GetUpdateRect(window, &update, FALSE));
  EXPECT_EQ(update.right, 40);
  sim::gui::Pump();
  EXPECT_EQ(paints, 1);
  // The paint was due before WM_USER was posted but still comes after it. WM_ERASEBKGND follows
  // WM_PAINT because BeginPaint sends it.
  EXPECT_EQ(Messages(window, {WM_USER, WM_PAINT, WM_ERASEBKGND}), (std::vector<UINT>{WM_USER, WM_PAINT, WM_ERASEBKGND}));
  EXPECT_FALSE(GetUpdateRect(window, &update, FALSE));
  RECT part{5, 5, 10, 10};
  InvalidateRect(window, &part, FALSE);
  GetUpdateRect(window, &update, FALSE);
  EXPECT_EQ(update.left, 5);
  // UpdateWindow sends WM_PAINT at once, so the second paint is counted without another pump.
  UpdateWindow(window);
  EXPECT_EQ(paints, 2);
}

// Filled by the release listener in call order, so it shows which window gave up its surface
// first.
std::vector<std::pair<HWND, void*>> g_released;

TEST_F(WindowTest, TheDrawingLayersSurfaceComesBackWhenItsWindowGoes) {
  sim::gui::SetSurfaceReleaseListener([](HWND w, void* surface) { g_released.push_back({w, surface}); });
  // Only the addresses matter: they serve as three distinct surface pointers and are never read.
  int surfaces[3];
  HWND parent = MakeWindow(WS_POPUP, 0, {0, 0, 10, 10});
  HWND child = MakeWindow(WS_CHILD, 0, {0, 0, 5, 5}, parent);
  sim::gui::SetWindowSurface(parent, &surfaces[0]);
  sim::gui::SetWindowSurface(child, &surfaces[1]);
  EXPECT_EQ(sim::gui::WindowSurface(child), &surfaces[1]);
  DestroyWindow(parent);
  // The child's surface is released before its parent's, and each window returns the pointer it
  // was given.
  EXPECT_EQ(g_released, (std::vector<std::pair<HWND, void*>>{{child, &surfaces[1]}, {parent, &surfaces[0]}}));
  EXPECT_EQ(sim::gui::WindowSurface(parent), nullptr);

  PEPROCESS process = sim::CreateUserProcess("Viewer");
  HWND other;
  {
    sim::ProcessScope scope(process);
    RegisterTestClass(u"Test");
    other = MakeWindow(WS_POPUP, 0, {0, 0, 10, 10});
    sim::gui::SetWindowSurface(other, &surfaces[2]);
  }
  // No DestroyWindow is called for this window; the end of its process has to release the surface
  // too.
  sim::EndUserProcess(process);
  EXPECT_EQ(g_released.back(), (std::pair<HWND, void*>{other, &surfaces[2]}));
  // The listener is removed so that windows destroyed later no longer reach this log.
  sim::gui::SetSurfaceReleaseListener(nullptr);
}

}  // namespace
