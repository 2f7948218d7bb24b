// Injected input: routing, capture, click activation, double clicks, the move loop, keys and characters,
// the input method, the wheel, mouse leave and cursors.
#include <gtest/gtest.h>

#include <thread>

#include "platform/gui/tests/gui_test_support.h"
#include "platform/win32/device_io.h"
#include "platform/win32/sync.h"
#include "platform/win32/thread.h"

namespace {

using namespace gui_test;
using sim::gui::MouseButton;

class InputTest : public GuiTest {};

// Mouse moves and activation messages are left out, so the sequences compared below hold button
// messages alone.
const std::set<UINT> kButtons{WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDBLCLK};

TEST_F(InputTest, WithCaptureAPressInsideAndAReleaseOutsideBothReachTheWindow) {
  // The capture is taken while the press is being handled and given up on the release, which is
  // what produces the final WM_CAPTURECHANGED. The handler answers nothing, so the default
  // procedure still sees both.
  CurrentHandler() = [](HWND w, UINT m, WPARAM, LPARAM) -> std::optional<LRESULT> {
    if (m == WM_LBUTTONDOWN) SetCapture(w);
    if (m == WM_LBUTTONUP) ReleaseCapture();
    return std::nullopt;
  };
  HWND window = MakeWindow(WS_POPUP | WS_VISIBLE, 0, {100, 100, 200, 200});
  // Covers the point of the release, so the test can show that the capture kept the move and the
  // release away from the window under the cursor.
  HWND beside = MakeWindow(WS_POPUP | WS_VISIBLE | WS_DISABLED, 0, {300, 100, 400, 200});
  sim::gui::InjectMouseMove(150, 150);
  sim::gui::InjectMouseButton(MouseButton::Left, true);
  sim::gui::InjectMouseMove(350, 160);
  sim::gui::InjectMouseButton(MouseButton::Left, false);
  // The injected input waits in the queue until it is pumped, so the whole gesture is in place
  // before the handler takes the capture.
  sim::gui::Pump();
  auto seen = Traced(window, {WM_LBUTTONDOWN, WM_MOUSEMOVE, WM_LBUTTONUP, WM_CAPTURECHANGED});
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_EQ(seen[0].message, WM_MOUSEMOVE);
  EXPECT_EQ(seen[1].message, WM_LBUTTONDOWN);
  // The screen point 150 less the window's left edge 100.
  EXPECT_EQ(GET_X_LPARAM(seen[1].lParam), 50) << "client coordinates";
  EXPECT_EQ(seen[2].message, WM_MOUSEMOVE);
  // 350 - 100 = 250, well past the client width of 100: under capture the coordinates stay
  // relative to the window and may lie outside it.
  EXPECT_EQ(GET_X_LPARAM(seen[2].lParam), 250);
  EXPECT_EQ(seen[3].message, WM_LBUTTONUP);
  EXPECT_EQ(seen[4].message, WM_CAPTURECHANGED);
  EXPECT_EQ(sim::gui::Capture(), nullptr);
  EXPECT_TRUE(Messages(beside, {WM_MOUSEMOVE, WM_LBUTTONUP}).empty());
}

TEST_F(InputTest, AClickOnAnotherWindowDeactivatesThePopupUnlessTheClickedOneRefusesActivation) {
  static LRESULT answer;
  for (LRESULT mouseActivate : {MA_ACTIVATE, MA_NOACTIVATE}) {
    answer = mouseActivate;
    // Static, like the answer above, so that the handler can use them without capturing; each
    // round of the loop assigns new windows.
    static HWND popup, field, other;
    CurrentHandler() = [](HWND w, UINT m, WPARAM, LPARAM) -> std::optional<LRESULT> {
      // Only the clicked window is scripted. MA_NOACTIVATE refuses the activation but does not
      // swallow the click.
      if (m == WM_MOUSEACTIVATE && w == other) return answer;
      return std::nullopt;
    };
    popup = MakeWindow(WS_POPUP | WS_VISIBLE, WS_EX_TOPMOST, {0, 0, 100, 100});
    field = MakeWindow(WS_CHILD | WS_VISIBLE, 0, {10, 10, 50, 30}, popup);
    other = MakeWindow(WS_POPUP | WS_VISIBLE, 0, {200, 0, 300, 100});
    SetActiveWindow(popup);
    SetFocus(field);
    ASSERT_EQ(GetFocus(), field);
    // Creating and activating the windows has already left activation and focus messages behind;
    // without this the counts below would include them.
    for (HWND w : {popup, field, other}) sim::gui::ClearMessageTrace(w);
    sim::gui::InjectClick(250, 50);
    sim::gui::Pump();
    auto popupSeen = Traced(popup, {WM_ACTIVATE});
    auto fieldSeen = Traced(field, {WM_KILLFOCUS});
    if (mouseActivate == MA_ACTIVATE) {
      ASSERT_EQ(popupSeen.size(), 1u);
      EXPECT_EQ(LOWORD(popupSeen[0].wParam), WA_INACTIVE);
      ASSERT_EQ(fieldSeen.size(), 1u);
      // The activation comes before the button message, so a window is already active when it
      // handles the click.
      EXPECT_EQ(Messages(other, {WM_ACTIVATE, WM_LBUTTONDOWN}), (std::vector<UINT>{WM_ACTIVATE, WM_LBUTTONDOWN}));
      EXPECT_EQ(LOWORD(Traced(other, {WM_ACTIVATE})[0].wParam), WA_CLICKACTIVE);
      EXPECT_EQ(sim::gui::ActiveWindow(), other);
    } else {
      EXPECT_TRUE(popupSeen.empty());
      EXPECT_TRUE(fieldSeen.empty());
      EXPECT_EQ(sim::gui::ActiveWindow(), popup);
      EXPECT_EQ(GetFocus(), field);
      EXPECT_EQ(Messages(other, {WM_LBUTTONDOWN}).size(), 1u) << "the click itself arrives";
    }
    // The field is a child of the popup and goes with it.
    for (HWND w : {popup, other}) DestroyWindow(w);
  }
}

// The bare desktop takes a click as the shell's desktop does: the active window loses the activation (a
// popup menu closes on it), unless a window holds the capture, which then gets the click.
TEST_F(InputTest, AClickOnTheBareDesktopDeactivatesThePopupUnlessItHoldsTheCapture) {
  for (const bool capture : {false, true}) {
    HWND popup = MakeWindow(WS_POPUP | WS_VISIBLE, WS_EX_TOPMOST, {0, 0, 100, 100});
    HWND field = MakeWindow(WS_CHILD | WS_VISIBLE, 0, {10, 10, 50, 30}, popup);
    SetActiveWindow(popup);
    SetFocus(field);
    if (capture) SetCapture(popup);
    for (HWND w : {popup, field}) sim::gui::ClearMessageTrace(w);
    // Lies outside every window made here, so the click lands on the desktop.
    sim::gui::InjectClick(600, 500);
    sim::gui::Pump();
    if (capture) {
      EXPECT_EQ(sim::gui::ActiveWindow(), popup);
      // WM_ACTIVATE is in the wanted set but absent from the expected list, which proves that the
      // popup saw no change of activation.
      EXPECT_EQ(Messages(popup, {WM_ACTIVATE, WM_LBUTTONDOWN}), (std::vector<UINT>{WM_LBUTTONDOWN}));
      ReleaseCapture();
    } else {
      auto popupSeen = Traced(popup, {WM_ACTIVATE});
      ASSERT_EQ(popupSeen.size(), 1u);
      EXPECT_EQ(LOWORD(popupSeen[0].wParam), WA_INACTIVE);
      EXPECT_EQ(Messages(field, {WM_KILLFOCUS}).size(), 1u);
      // No window takes over the activation: the desktop click leaves none active.
      EXPECT_EQ(sim::gui::ActiveWindow(), nullptr);
    }
    DestroyWindow(popup);
  }
}

TEST_F(InputTest, TwoQuickClicksMakeADoubleClickOnlyForAClassThatWantsThem) {
  RegisterTestClass(u"Dbl", CS_DBLCLKS);
  struct Case {
    LPCWSTR className;
    LONGLONG gapMs;
    std::vector<UINT> expected;
  };
  // The double-click time is 500 ms, so a gap of 300 can pair the clicks and 600 cannot. The last
  // case has the short gap but a class without CS_DBLCLKS. In a pair, WM_LBUTTONDBLCLK replaces
  // the second press and does not follow it.
  const Case cases[] = {
      {u"Dbl", 300, {WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDBLCLK, WM_LBUTTONUP}},
      {u"Dbl", 600, {WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDOWN, WM_LBUTTONUP}},
      {u"Test", 300, {WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDOWN, WM_LBUTTONUP}},
  };
  for (const Case& c : cases) {
    HWND window = MakeWindow(WS_POPUP | WS_VISIBLE, 0, {0, 0, 100, 100}, nullptr, c.className);
    sim::gui::InjectClick(20, 20);
    sim::gui::RunFor(sim::Ms(c.gapMs));
    // One pixel off in each direction, still inside the 4 x 4 box, so the time and the class alone
    // decide.
    sim::gui::InjectClick(21, 19);
    // Lets more than the double-click time pass, so the first click of the next case cannot pair
    // with this one.
    sim::gui::RunFor(sim::Ms(1000));
    EXPECT_EQ(Messages(window, kButtons), c.expected) << c.gapMs;
    DestroyWindow(window);
  }
  HWND window = MakeWindow(WS_POPUP | WS_VISIBLE, 0, {0, 0, 100, 100}, nullptr, u"Dbl");
  sim::gui::InjectClick(20, 20);
  // No time passes between these clicks, so the distance of 5 pixels is the only thing that keeps
  // them apart.
  sim::gui::InjectClick(25, 20);  // outside the 4 x 4 box
  sim::gui::Pump();
  EXPECT_EQ(Messages(window, kButtons),
            (std::vector<UINT>{WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDOWN, WM_LBUTTONUP}));
}

TEST_F(InputTest, ACaptionDragMovesTheWindowUntilTheReleaseAndLeavesNoCapture) {
  // The press on the client asks for the caption drag, as a skinned dialog does.
  CurrentHandler() = [](HWND w, UINT m, WPARAM, LPARAM l) -> std::optional<LRESULT> {
    if (m == WM_LBUTTONDOWN) {
      // WM_LBUTTONDOWN carries client coordinates while WM_NCLBUTTONDOWN takes screen coordinates,
      // so the point is converted: client 50 becomes screen 150 again.
      POINT p{GET_X_LPARAM(l), GET_Y_LPARAM(l)};
      ClientToScreen(w, &p);
      // The handler passes this message on to the default procedure, whose move loop runs inside
      // the call and takes the queued moves and the release before it returns.
      SendMessageW(w, WM_NCLBUTTONDOWN, static_cast<WPARAM>(HTCAPTION), MAKEPOINTLPARAM(p.x, p.y));
      return 0;
    }
    return std::nullopt;
  };
  HWND window = MakeWindow(WS_POPUP | WS_VISIBLE, WS_EX_LAYERED, {100, 100, 300, 200});
  sim::gui::InjectMouseMove(150, 150);
  sim::gui::InjectMouseButton(MouseButton::Left, true);
  sim::gui::InjectMouseMove(165, 160);
  sim::gui::InjectMouseMove(180, 170);
  sim::gui::InjectMouseButton(MouseButton::Left, false);
  sim::gui::Pump();
  RECT rect;
  GetWindowRect(window, &rect);
  // The cursor went from (150, 150) to (180, 170), so the window moves by 30 and 20: left 100 to
  // 130, top 100 to 120, right 300 to 330.
  EXPECT_EQ(rect.left, 130);
  EXPECT_EQ(rect.top, 120);
  EXPECT_EQ(rect.right, 330);
  EXPECT_EQ(sim::gui::Capture(), nullptr);

  // A real caption does the same through the default procedure.
  CurrentHandler() = nullptr;
  HWND framed = MakeWindow(WS_POPUP | WS_VISIBLE | WS_CAPTION, 0, {400, 400, 600, 500});
  // Ten pixels below the window's top edge, within its caption, so the press arrives as a
  // non-client message without any script.
  sim::gui::InjectMouseMove(500, 410);
  sim::gui::InjectMouseButton(MouseButton::Left, true);
  sim::gui::InjectMouseMove(530, 430);
  sim::gui::InjectMouseButton(MouseButton::Left, false);
  sim::gui::Pump();
  GetWindowRect(framed, &rect);
  // The same distance again, 30 and 20, from a corner at (400, 400).
  EXPECT_EQ(rect.left, 430);
  EXPECT_EQ(rect.top, 420);
  EXPECT_EQ(Messages(framed, {WM_NCLBUTTONDOWN}).size(), 1u);
  EXPECT_EQ(sim::gui::Capture(), nullptr);
}

// Some of this can only be sampled while a message is being handled; once everything is pumped,
// Shift is up again.
struct KeyScene {
  std::vector<std::pair<UINT, WPARAM>> keys;
  bool shiftDownAtChar = false;
  LONG imeBytes = 0;
  std::u16string imeText;
};
KeyScene* g_keys;

TEST_F(InputTest, KeysCharactersAndTheInputMethodReachTheFocusWindow) {
  KeyScene scene;
  g_keys = &scene;
  CurrentHandler() = [](HWND w, UINT m, WPARAM wp, LPARAM) -> std::optional<LRESULT> {
    // The range takes in key, character and system key messages alike, so a single list keeps
    // their order relative to each other.
    if (m >= WM_KEYFIRST && m <= WM_KEYLAST) g_keys->keys.push_back({m, wp});
    if (m == WM_CHAR && wp == 'A') g_keys->shiftDownAtChar = GetKeyState(VK_SHIFT) < 0;
    if (m == WM_IME_COMPOSITION) {
      HIMC context = ImmGetContext(w);
      // A null buffer of size 0 asks for the length only, and the answer is in bytes.
      g_keys->imeBytes = ImmGetCompositionStringW(context, GCS_RESULTSTR, nullptr, 0);
      WCHAR buffer[128] = {};
      // The size is in bytes as well, 256 for 128 characters, and so is the result, which is
      // halved below: three characters make 6 bytes.
      LONG got = ImmGetCompositionStringW(context, GCS_RESULTSTR, buffer, 256);
      g_keys->imeText.assign(buffer, static_cast<size_t>(got) / 2);
      ImmReleaseContext(w, context);
      return 0;
    }
    return std::nullopt;
  };
  HWND window = MakeWindow(WS_POPUP | WS_VISIBLE, 0, {0, 0, 100, 100});
  HWND edit = MakeWindow(WS_CHILD | WS_VISIBLE, 0, {0, 0, 50, 20}, window);
  SetFocus(edit);
  sim::gui::InjectKey(VK_SHIFT, true);
  sim::gui::InjectKeyStroke('A');
  sim::gui::InjectKey(VK_SHIFT, false);
  // The character lies outside the 16-bit range, so it arrives as two WM_CHAR messages, the
  // surrogates 0xD83D and 0xDE00, without any key messages.
  sim::gui::InjectText(u"\U0001F600");
  // While Alt is held the keys come as system key messages; Shift has been released, so the
  // character is a small x.
  sim::gui::InjectKey(VK_MENU, true);
  sim::gui::InjectKeyStroke('X');
  sim::gui::InjectKey(VK_MENU, false);
  sim::gui::InjectImeResult(u"日本語");
  sim::gui::Pump();
  using P = std::pair<UINT, WPARAM>;
  EXPECT_EQ(scene.keys, (std::vector<P>{{WM_KEYDOWN, VK_SHIFT},
                                        {WM_KEYDOWN, 'A'},
                                        {WM_CHAR, 'A'},
                                        {WM_KEYUP, 'A'},
                                        {WM_KEYUP, VK_SHIFT},
                                        {WM_CHAR, 0xD83D},
                                        {WM_CHAR, 0xDE00},
                                        {WM_SYSKEYDOWN, VK_MENU},
                                        {WM_SYSKEYDOWN, 'X'},
                                        {WM_SYSCHAR, 'x'},
                                        {WM_SYSKEYUP, 'X'},
                                        {WM_SYSKEYUP, VK_MENU}}));
  EXPECT_TRUE(scene.shiftDownAtChar);
  EXPECT_EQ(scene.imeBytes, 6);
  EXPECT_EQ(scene.imeText, u"日本語");
  EXPECT_EQ(Messages(edit, {WM_IME_STARTCOMPOSITION, WM_IME_COMPOSITION, WM_IME_ENDCOMPOSITION}),
            (std::vector<UINT>{WM_IME_STARTCOMPOSITION, WM_IME_COMPOSITION, WM_IME_ENDCOMPOSITION}));
  EXPECT_GE(GetKeyState(VK_SHIFT), 0) << "up as of the last key message retrieved";
  EXPECT_EQ(GetAsyncKeyState(VK_SHIFT), 0);
  // Not pumped on purpose: GetAsyncKeyState reports the key at once, while GetKeyState changes
  // only as key messages are retrieved.
  sim::gui::InjectKey(VK_CONTROL, true);
  EXPECT_LT(GetAsyncKeyState(VK_CONTROL), 0);
  EXPECT_EQ(GetKeyState(VK_CONTROL), 0) << "not retrieved yet";

  const HKL german = reinterpret_cast<HKL>(static_cast<ULONG_PTR>(0x04070407));
  sim::gui::InjectInputLanguageRequest(german);
  sim::gui::Pump();
  // The request reaches the focus window, and the layout it asks for is recorded.
  EXPECT_EQ(Messages(edit, {WM_INPUTLANGCHANGEREQUEST}).size(), 1u);
  EXPECT_EQ(sim::gui::KeyboardLayoutRequests(), (std::vector<HKL>{german}));
}

TEST_F(InputTest, WheelGoesToTheFocusAndLeavingATrackedWindowPostsMouseLeave) {
  HWND window = MakeWindow(WS_POPUP | WS_VISIBLE, 0, {0, 0, 100, 100});
  HWND target = MakeWindow(WS_POPUP | WS_VISIBLE, 0, {200, 0, 300, 100});
  // The focus and the cursor are put on different windows, so the wheel message shows which of the
  // two decides where it goes.
  SetFocus(target);
  sim::gui::InjectMouseMove(50, 50);
  sim::gui::Pump();
  TRACKMOUSEEVENT track{sizeof track, TME_LEAVE, window, 0};
  // Asks for one WM_MOUSELEAVE; the cursor must already be over the window, hence the move and the
  // pump before it.
  ASSERT_TRUE(TrackMouseEvent(&track));
  sim::gui::InjectWheel(-WHEEL_DELTA);
  // Still inside the window, so no leave message is due yet.
  sim::gui::InjectMouseMove(60, 50);
  sim::gui::Pump();
  EXPECT_TRUE(Messages(window, {WM_MOUSELEAVE}).empty());
  // x = 150 falls in the gap between the two windows, which end at 100 and begin at 200.
  sim::gui::InjectMouseMove(150, 50);
  sim::gui::Pump();
  EXPECT_EQ(Messages(window, {WM_MOUSELEAVE}).size(), 1u);
  auto wheel = Traced(target, {WM_MOUSEWHEEL});
  ASSERT_EQ(wheel.size(), 1u);
  // The distance sits in the high word as a signed value; without the cast, -120 would read as
  // 65416.
  EXPECT_EQ(static_cast<SHORT>(HIWORD(wheel[0].wParam)), -WHEEL_DELTA);
  EXPECT_EQ(GET_X_LPARAM(wheel[0].lParam), 50) << "screen point";
  POINT p;
  GetCursorPos(&p);
  EXPECT_EQ(p.x, 150);
}

TEST_F(InputTest, FocusChangesNameTheOtherWindowAndTheClassCursorIsSetOverTheClient) {
  RegisterTestClass(u"Hand", 0, LoadCursorW(nullptr, IDC_HAND));
  HWND window = MakeWindow(WS_POPUP | WS_VISIBLE, 0, {0, 0, 100, 100}, nullptr, u"Hand");
  HWND a = MakeWindow(WS_CHILD | WS_VISIBLE, 0, {0, 0, 10, 10}, window);
  HWND b = MakeWindow(WS_CHILD | WS_VISIBLE, 0, {20, 0, 30, 10}, window);
  SetFocus(a);
  EXPECT_EQ(SetFocus(b), a);
  auto killed = Traced(a, {WM_KILLFOCUS});
  auto set = Traced(b, {WM_SETFOCUS});
  ASSERT_EQ(killed.size(), 1u);
  ASSERT_EQ(set.size(), 1u);
  EXPECT_EQ(reinterpret_cast<HWND>(killed[0].wParam), b);
  EXPECT_EQ(reinterpret_cast<HWND>(set[0].wParam), a);
  // The point is clear of both children, whose class has no cursor, so the parent's class cursor
  // applies.
  sim::gui::InjectMouseMove(50, 50);
  sim::gui::Pump();
  EXPECT_EQ(sim::gui::CursorId(GetCursor()), 32649u);
  EXPECT_EQ(LoadCursorW(nullptr, IDC_HAND), GetCursor());
  // No system cursor has this id, so the answer is null and not some default.
  EXPECT_EQ(LoadCursorW(nullptr, MAKEINTRESOURCEW(100)), nullptr);
}

// Lets both the captureless thread procedure and the viewer thread reach the window.
HWND g_uiWindow = nullptr;

TEST_F(InputTest, AViewerThreadOutsideTheSimulationCanInjectForAUiThreadThatWaits) {
  DWORD uiThread = 0;
  HANDLE ui = CreateThread(
      nullptr, 0,
      [](LPVOID) -> DWORD {
        g_uiWindow = MakeWindow(WS_POPUP | WS_VISIBLE, 0, {0, 0, 100, 100});
        MSG m;
        while (GetMessageW(&m, nullptr, 0, 0)) {
          // Needed for the WM_CHAR expected below: it makes the character from the key press,
          // ahead of the release.
          TranslateMessage(&m);
          DispatchMessageW(&m);
        }
        return 0;
      },
      nullptr, 0, &uiThread);
  sim::RunFor(sim::Ms(5));
  ASSERT_NE(g_uiWindow, nullptr);
  // An ordinary thread that the simulation's scheduler did not create. It is joined before
  // simulated time moves on, so everything it sent is queued when the UI thread wakes.
  std::thread viewer([] {
    sim::gui::InjectClick(40, 40);
    sim::gui::InjectKeyStroke('Q');
    PostMessageW(g_uiWindow, WM_USER, 0, 0);
  });
  viewer.join();
  sim::RunFor(sim::Ms(5));
  // WM_USER was sent last yet is retrieved first; the input keeps its own order behind it.
  EXPECT_EQ(Messages(g_uiWindow, {WM_LBUTTONDOWN, WM_LBUTTONUP, WM_KEYDOWN, WM_CHAR, WM_KEYUP, WM_USER}),
            (std::vector<UINT>{WM_USER, WM_LBUTTONDOWN, WM_LBUTTONUP, WM_KEYDOWN, WM_CHAR, WM_KEYUP}))
      << "posted messages go before input";
  // Ends the loop of the UI thread, so that the wait below can finish.
  PostThreadMessageW(uiThread, WM_QUIT, 0, 0);
  WaitForSingleObject(ui, INFINITE);
  CloseHandle(ui);
}

}  // namespace
