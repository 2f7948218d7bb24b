// The skinned dialog and its layered root, driven by injected input on the simulated desktop: window
// alpha, background and placement, rounded outline, dirty-rectangle repaint, hover tracking, capture,
// dragging, the pre-translation rules, deactivation, element messages and the teardown.
#include <gtest/gtest.h>

#include <algorithm>

#include "panel/ui/controls/skin_exception.h"
#include "panel/ui/testing/skin_test_host.h"
#include "platform/gui/clipboard.h"
#include "platform/gui/gdi/device_context.h"
#include "platform/gui/sim_gui.h"
#include "platform/gui/input.h"
#include "platform/testing/image_probes.h"
#include "platform/win32/message_box.h"

namespace {

using panel_testing::ProbeContainer;
using panel_testing::ProbeControl;
using panel_testing::SkinTest;
using panel_testing::SkinTestHost;
using sim::testing::PixelIs;
using sim::testing::RegionIs;

using SkinDialogTest = SkinTest;

// The journal is shared by the probe controls and prefixes entries with the control's name, so it
// shows the order across controls. A control's own events list has no prefix.
std::vector<std::string>& Journal() { return ProbeControl::Journal(); }

// Compares whole strings, so the coordinates in an event have to match too.
bool Has(const std::vector<std::string>& events, const std::string& event) {
  return std::find(events.begin(), events.end(), event) != events.end();
}

// The alpha is 255 * (100 - percent) / 100, rounded down: 50 percent gives 127.5 and so 127. 100
// percent is fully transparent.
TEST_F(SkinDialogTest, TransparencyIsTheConstantAlphaOfThePresent) {
  SkinTestHost host(200, 100);
  EXPECT_EQ(host.PresentedAlpha(), 255);
  for (const auto& [percent, alpha] : {std::pair{50, 127}, std::pair{100, 0}, std::pair{0, 255}}) {
    host.Dialog().SetTransparency(percent, TRUE);
    EXPECT_EQ(host.Dialog().GetTransparency(), percent);
    EXPECT_EQ(host.PresentedAlpha(), alpha) << percent;
  }
}

TEST_F(SkinDialogTest, BackgroundSizeAndPlacement) {
  const std::u16string image = PutImage("Skin\\Back.png", 300, 200, 0xFF3050A0);
  {
    // With a size of 0 by 0 the window takes its size from the image. It is centred on the
    // desktop: 810 = (1920 - 300) / 2 and 440 = (1080 - 200) / 2.
    SkinTestHost alone(0, 0, nullptr, 0, image);
    const RECT r = alone.WindowRect();
    EXPECT_EQ(r.left, 810);
    EXPECT_EQ(r.top, 440);
    EXPECT_EQ(r.right - r.left, 300);
    EXPECT_EQ(r.bottom - r.top, 200);
    EXPECT_TRUE(RegionIs(alone.Snapshot(), RECT{0, 0, 300, 200}, 0xFF3050A0, 1));
  }
  {
    SkinTestHost owner(400, 300);
    ::MoveWindow(owner.Window(), 100, 100, 400, 300, FALSE);
    SkinTestHost owned(0, 0, &owner.Dialog(), 0, image);
    const RECT r = owned.WindowRect();
    // The owner spans (100, 100)-(500, 400). Half the image size taken off its centre gives 300 -
    // 150 = 150 and 250 - 100 = 150.
    EXPECT_EQ(r.left, 150) << "centred on the owner's (300, 250)";
    EXPECT_EQ(r.top, 150);
    EXPECT_EQ(r.right - r.left, 300);
  }
  SkinTestHost grey(400, 300);
  const sim::gui::Image shown = grey.Snapshot();
  ASSERT_EQ(shown.width, 400);
  ASSERT_EQ(shown.height, 300);
  EXPECT_TRUE(RegionIs(shown, RECT{0, 0, 400, 300}, 0xFF808080)) << "no image: grey everywhere";
}

TEST_F(SkinDialogTest, RoundedWindowOutlineOnBothSidesOfThePathAndAClearCorner) {
  const std::u16string image = PutImage("Skin\\Blue.png", 200, 100, 0xFF0000FF);
  // A negative radius also rounds the window, with the same pixels at the probed places.
  for (int radius : {4, -3}) {
    SkinTestHost host(200, 100, nullptr, radius, image);
    const sim::gui::Image shown = host.Snapshot();
    EXPECT_TRUE(PixelIs(shown, POINT{0, 0}, 0x00000000)) << "the corner lies outside the rounded path";
    EXPECT_TRUE(PixelIs(shown, POINT{199, 50}, 0xE0C2C2C2, 3)) << "outside the path: the border alone";
    // The border colour is premultiplied, so the blue image adds what the border's alpha lets
    // through: 0xC2 + (0xFF - 0xE0) = 0xE1. Red and green stay at 0xC2.
    EXPECT_TRUE(PixelIs(shown, POINT{198, 50}, 0xFFC2C2E1, 3)) << "inside: the border over the image";
    EXPECT_TRUE(PixelIs(shown, POINT{100, 50}, 0xFF0000FF, 1));
  }
  SkinTestHost square(200, 100, nullptr, 0, image);
  EXPECT_TRUE(PixelIs(square.Snapshot(), POINT{0, 0}, 0xFF0000FF, 1)) << "radius 0: no path, no border";
}

// The control is larger than the invalidated rect, so its new green must show only inside (10,
// 10)-(50, 50). A repaint of the whole control would turn pixels outside green and be counted.
TEST_F(SkinDialogTest, APartialInvalidationChangesNothingOutsideItsRect) {
  SkinTestHost host(200, 200);
  auto* control = host.Add(new ProbeControl(u"Fill", 0xFFFF0000), RECT{0, 0, 100, 100});
  host.Root().Invalidate(TRUE);
  const sim::gui::Image before = host.Snapshot();
  control->SetFill(0xFF00FF00);
  // Read after SetFill, so the count covers the invalidation alone.
  const unsigned presents = host.Presents();
  host.Root().InvalidateRect(RECT{10, 10, 50, 50}, FALSE);
  EXPECT_EQ(host.Presents(), presents + 1);
  const sim::gui::Image after = host.Snapshot();
  EXPECT_TRUE(RegionIs(after, RECT{10, 10, 50, 50}, 0xFF00FF00));
  // Counting the differing pixels instead of checking each one gives a single failure with a
  // number, not thousands of messages.
  int changedOutside = 0;
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 200; ++x)
      if ((x < 10 || x >= 50 || y < 10 || y >= 50) && before.At(x, y) != after.At(x, y)) ++changedOutside;
  EXPECT_EQ(changedOutside, 0);
}

TEST_F(SkinDialogTest, AnElementRedrawPaintsItAloneAndPresents) {
  SkinTestHost host(200, 200);
  auto* control = host.Add(new ProbeControl(u"Fill", 0xFFFF0000), RECT{20, 20, 60, 60});
  host.Root().Invalidate(TRUE);
  control->SetFill(0xFF00FF00);
  const unsigned presents = host.Presents();
  // Paint and present are counted separately: the redraw must cause exactly one of each.
  const int paints = control->paints;
  host.Root().RedrawElement(control);
  EXPECT_EQ(host.Presents(), presents + 1);
  EXPECT_EQ(control->paints, paints + 1);
  EXPECT_TRUE(RegionIs(host.Snapshot(), RECT{20, 20, 60, 60}, 0xFF00FF00));
  // A null element is ignored and presents nothing.
  host.Root().RedrawElement(nullptr);
  EXPECT_EQ(host.Presents(), presents + 1);
}

// The control's origin is (10, 10), so the double click at (20, 30) arrives as (10, 20). The right
// button is then used at the same place.
TEST_F(SkinDialogTest, HostInputReachesTheTreeThroughTheWindow) {
  SkinTestHost host(300, 200);
  auto* a = host.Add(new ProbeControl(u"A"), RECT{10, 10, 60, 60});
  host.Move(20, 20);
  host.DoubleClick(20, 30);
  host.Advance(1000);
  host.RightPress();
  EXPECT_EQ(host.Capture(), nullptr) << "a right press focuses without capturing";
  EXPECT_EQ(host.Focus(), a);
  host.RightRelease();
  host.Wheel(120);
  host.Paste(u"pasted");
  EXPECT_TRUE(Has(a->events, "DblClk(10,20)"));
  EXPECT_TRUE(Has(a->events, "RDown(10,20)"));
  EXPECT_TRUE(Has(a->events, "RUp(10,20)"));
  EXPECT_TRUE(Has(a->events, "Wheel(120)"));
  // 86 is the key code of 'V'. The control sees the key, and the clipboard still holds the pasted
  // text afterwards.
  EXPECT_TRUE(Has(a->events, "Key(86)")) << "Ctrl+V";
  ::OpenClipboard(nullptr);
  // The clipboard owns this handle, so it is only locked and unlocked, not freed, and it is read
  // before the clipboard is closed.
  auto text = static_cast<HGLOBAL>(::GetClipboardData(CF_UNICODETEXT));
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(std::u16string(static_cast<const char16_t*>(::GlobalLock(text))), u"pasted");
  ::GlobalUnlock(text);
  ::CloseClipboard();

  // Empties the trace so that the messages found below come from the two calls that follow.
  sim::gui::ClearMessageTrace(host.Window());
  host.Char(u'x');
  host.Ime(u"\u4E2D");
  bool sawChar = false, sawComposition = false;
  for (const auto& m : sim::gui::MessageTrace(host.Window())) {
    sawChar |= m.message == WM_CHAR && m.wParam == u'x';
    sawComposition |= m.message == WM_IME_COMPOSITION;
  }
  EXPECT_TRUE(sawChar);
  EXPECT_TRUE(sawComposition);
}

// D sits in a container at (0, 100), so the host point (20, 120) is (20, 20) in the container and
// (10, 10) in D.
TEST_F(SkinDialogTest, HoverLeavesTheOldElementBeforeTheNewOneMovesInItsOwnCoordinates) {
  SkinTestHost host(300, 300);
  host.Add(new ProbeControl(u"A"), RECT{10, 10, 60, 60});
  host.Add(new ProbeControl(u"B"), RECT{100, 10, 150, 60});
  auto* panel = host.Add(new ProbeContainer, RECT{0, 100, 300, 300});
  host.Add(new ProbeControl(u"D"), RECT{10, 10, 60, 60}, panel);
  Journal().clear();
  host.Move(20, 20);
  host.Move(110, 25);
  host.Move(112, 25);
  host.Move(20, 120);
  // This point is inside the container but on none of its controls, so D gets its leave and no
  // control gets a move.
  host.Move(200, 250);
  const std::vector<std::string> expected = {"A:Move(10,10)",  "A:Leave", "B:Move(10,15)", "B:Move(12,15)",
                                             "B:Leave",        "D:Move(10,10)", "D:Leave"};
  EXPECT_EQ(Journal(), expected);
}

TEST_F(SkinDialogTest, PressCapturesAndTheReleaseOutsideLeaves) {
  SkinTestHost host(300, 200);
  auto* a = host.Add(new ProbeControl(u"A"), RECT{10, 10, 60, 60});
  host.Move(20, 20);
  host.Press();
  EXPECT_EQ(host.Capture(), a);
  EXPECT_EQ(host.Focus(), a);
  a->events.clear();
  // Outside A, yet the capture still sends A the move, in its own coordinates: 150 - 10 = 140. The
  // leave waits until the release ends the capture.
  host.Move(150, 150);
  host.Release();
  const std::vector<std::string> expected = {"Move(140,140)", "Up(140,140)", "Leave"};
  EXPECT_EQ(a->events, expected);
  EXPECT_EQ(host.Capture(), nullptr);
  EXPECT_EQ(host.Focus(), a) << "the focus stays";

  // The pause keeps the second press at the same spot from joining the first into a double click.
  host.Advance(1000);
  host.Move(20, 20);
  host.Press();
  a->events.clear();
  ::PostMessageW(host.Window(), WM_MOUSEMOVE, 0, MAKELPARAM(10001, 5));
  host.Pump();
  // A still holds the capture here, but gets no move to (9991, -5), only the leave.
  EXPECT_EQ(a->events, std::vector<std::string>{"Leave"}) << "far outside counts as leaving";
  host.Release();
}

// The drag runs from (50, 50) to (100, 90), so the window must follow by 50 across and 40 down, or
// stay where it is when dragging is off.
TEST_F(SkinDialogTest, APressOutsideEveryPressableElementDragsTheWindow) {
  struct Case {
    const char* name;
    bool drag;
    bool frozenControl;
    int moved;
  };
  for (const Case& c : {Case{"background", true, false, 50}, Case{"drag off", false, false, 0},
                        Case{"frozen control", true, true, 50}}) {
    SkinTestHost host(200, 100);
    ProbeControl* frozen = nullptr;
    if (c.frozenControl) {
      // The frozen control covers the whole client area. The window can move only if the press
      // passes over the control, so the missing Down event is checked as well.
      frozen = host.Add(new ProbeControl(u"F"), RECT{0, 0, 200, 100});
      frozen->SetFreeze(TRUE);
    }
    host.Dialog().SetDragEnabled(c.drag ? TRUE : FALSE);
    const RECT before = host.WindowRect();
    host.Drag({{50, 50}, {80, 70}, {100, 90}});
    const RECT after = host.WindowRect();
    EXPECT_EQ(after.left - before.left, c.moved) << c.name;
    EXPECT_EQ(after.top - before.top, c.moved ? 40 : 0) << c.name;
    if (frozen) {
      EXPECT_FALSE(Has(frozen->events, "Down(50,50)")) << c.name;
    }
  }
}

// The press gives A both focus and capture. B is destroyed first, to show that the dialog compares
// the dying control with its pointers before it clears them.
TEST_F(SkinDialogTest, DestroyingAControlLetsGoOnlyOfTheFocusAndCaptureThatPointAtIt) {
  SkinTestHost host(300, 200);
  auto* a = host.Add(new ProbeControl(u"A"), RECT{10, 10, 60, 60});
  auto* b = host.Add(new ProbeControl(u"B"), RECT{100, 10, 150, 60});
  host.Move(20, 20);
  host.Press();
  ASSERT_EQ(host.Focus(), a);
  ASSERT_EQ(host.Capture(), a);
  // RemoveChild only unlinks, so the test deletes the control itself.
  host.Root().RemoveChild(b);
  delete b;
  EXPECT_EQ(host.Focus(), a) << "another control's end leaves the focus alone";
  EXPECT_EQ(host.Capture(), a);
  host.Root().RemoveChild(a);
  delete a;
  EXPECT_EQ(host.Focus(), nullptr);
  EXPECT_EQ(host.Capture(), nullptr);
  // The button is still down when A is gone. Its release must find neither a capture nor a hovered
  // element that points at the deleted control.
  host.Release();
  EXPECT_EQ(host.Root().GetHoveredElement(), nullptr);
}

TEST_F(SkinDialogTest, PreTranslationSwallowsClicksWhileAnimatingAndEnterAlways) {
  SkinTestHost host(300, 200);
  auto* a = host.Add(new ProbeControl(u"A"), RECT{10, 10, 60, 60});
  host.Dialog().SetAnimating(TRUE);
  host.Click(20, 20);
  EXPECT_TRUE(a->events.empty()) << "swallowed while animating";
  host.Dialog().SetAnimating(FALSE);
  // Without the pause, the second click at the same spot could arrive as a double click and the
  // Down event would be missing.
  host.Advance(1000);
  host.Click(20, 20);
  EXPECT_TRUE(Has(a->events, "Down(10,10)"));
  ASSERT_EQ(host.Focus(), a);
  a->events.clear();
  host.Key(VK_RETURN);
  host.Key('A');
  host.Key(VK_ESCAPE);
  // Enter is missing from the list because the dialog swallows it. 65 is 'A' and 27 is Escape,
  // which reaches the control without closing the window.
  EXPECT_EQ(a->events, (std::vector<std::string>{"Key(65)", "Key(27)"}));
  EXPECT_TRUE(::IsWindow(host.Window())) << "no key ends the dialog";
}

// A control that the dialog takes for a text box by its run-time class name; it consumes the key 'A'.
class TextBoxLike : public ProbeControl {
 public:
  TextBoxLike() : ProbeControl(u"Text") {}
  // The object is static because callers get a pointer to it. Its base is CxSkinCtrl's class, so
  // the control still counts as a skin control while it reports the text box name.
  CRuntimeClass* GetRuntimeClass() const override {
    static CRuntimeClass runtimeClass{"CxSkinTextBox", static_cast<int>(sizeof(TextBoxLike)), 0xFFFF,
                                      &CxSkinCtrl::GetThisClass};
    return &runtimeClass;
  }
  BOOL PreTranslateMessage(MSG* message) override {
    // Each message is recorded before the decision, so "seen" also holds those that are let
    // through. Keys are noted by key code, other messages by message number.
    seen.push_back(message->message == WM_KEYDOWN ? "KeyDown(" + std::to_string(message->wParam) + ")"
                                                  : "Message(" + std::to_string(message->message) + ")");
    return message->message == WM_KEYDOWN && message->wParam == 'A';
  }
  std::vector<std::string> seen;
};

// Three outcomes follow from the order. The box sees Enter but the dialog then swallows it, 'A'
// ends in the box's own TRUE, and 'B' passes both and arrives as Key(66).
TEST_F(SkinDialogTest, AFocusedTextBoxPreTranslatesKeysAndInputMethodMessagesFirst) {
  SkinTestHost host(300, 200);
  auto* box = host.Add(new TextBoxLike, RECT{10, 10, 110, 40});
  host.Click(20, 20);
  ASSERT_EQ(host.Focus(), box);
  // Drops the events of the click that set the focus, so that only the keys are compared.
  box->events.clear();
  host.Key(VK_RETURN);
  host.Key('A');
  host.Key('B');
  host.Ime(u"x");
  EXPECT_TRUE(Has(box->seen, "KeyDown(13)")) << "Enter reaches the text box";
  EXPECT_TRUE(Has(box->seen, "KeyDown(65)"));
  EXPECT_TRUE(Has(box->seen, "Message(" + std::to_string(WM_IME_COMPOSITION) + ")"));
  EXPECT_EQ(box->events, std::vector<std::string>{"Key(66)"}) << "Enter swallowed after it, 'A' consumed";
}

TEST_F(SkinDialogTest, DeactivatingAnAutoHideWindowHidesItAndResetsTracking) {
  SkinTestHost host(300, 200);
  auto* a = host.Add(new ProbeControl(u"A"), RECT{10, 10, 60, 60});
  host.Dialog().SetAutoHide(TRUE);
  host.Move(20, 20);
  host.Press();
  ASSERT_TRUE(a->GetHover());
  ASSERT_EQ(host.Capture(), a);
  a->events.clear();
  // Opening a second dialog takes the activation away from the first. The press is still held at
  // that point, so capture, focus and hover are all set when the window hides.
  SkinTestHost other(100, 100);
  host.Pump();
  EXPECT_FALSE(::IsWindowVisible(host.Window()));
  EXPECT_EQ(host.Capture(), nullptr);
  EXPECT_EQ(host.Focus(), nullptr);
  EXPECT_FALSE(a->GetHover());
  EXPECT_TRUE(Has(a->events, "KillFocus"));
}

TEST_F(SkinDialogTest, SizeHelpCommandsAndElementMessages) {
  SkinTestHost host(300, 200);
  auto* a = host.Add(new ProbeControl(u"A"), RECT{10, 10, 60, 60});
  const RECT unchanged = host.Root().GetRect();
  ::SendMessageW(host.Window(), WM_SIZE, 0, MAKELPARAM(0, 50));
  EXPECT_EQ(host.Root().GetRect().bottom, unchanged.bottom);
  ::SendMessageW(host.Window(), WM_SIZE, 0, MAKELPARAM(120, 0));
  EXPECT_EQ(host.Root().GetRect().right, unchanged.right) << "a zero side leaves the root's rect";
  ::SendMessageW(host.Window(), WM_SIZE, 0, MAKELPARAM(120, 80));
  EXPECT_EQ(host.Root().GetRect().right, 120);
  EXPECT_EQ(host.Root().GetRect().bottom, 80);

  // The help commands must have no visible effect: the window stays and no message box opens.
  for (UINT command : {ID_HELP_FINDER, ID_HELP, ID_CONTEXT_HELP, ID_DEFAULT_HELP})
    ::SendMessageW(host.Window(), WM_COMMAND, command, 0);
  host.Pump();
  EXPECT_TRUE(::IsWindowVisible(host.Window()));
  EXPECT_TRUE(sim::MessageBoxes().empty());

  auto* gone = host.Add(new ProbeControl(u"Gone"), RECT{100, 10, 150, 60});
  host.Root().RemoveChild(gone);
  // Only the stale address is used from here on, as a message parameter. The dialog has to look it
  // up among its own elements before it calls anything through it.
  delete gone;
  SkinTestHost other(100, 100);
  // This control is alive but belongs to another dialog's tree, so being a valid object isn't
  // enough to receive the message.
  auto* foreign = other.Add(new ProbeControl(u"Foreign"), RECT{0, 0, 50, 50});
  Journal().clear();
  ::PostMessageW(host.Window(), 2025, 0, 1);
  ::PostMessageW(host.Window(), 2025, reinterpret_cast<WPARAM>(gone), 2);
  ::PostMessageW(host.Window(), 2025, reinterpret_cast<WPARAM>(foreign), 3);
  ::PostMessageW(host.Window(), 3023, reinterpret_cast<WPARAM>(a), 4);
  ::PostMessageW(host.Window(), 3024, reinterpret_cast<WPARAM>(a), 5);
  ::PostMessageW(host.Window(), 2025, reinterpret_cast<WPARAM>(a), 6);
  host.Pump();
  // Only 3023 and 2025 addressed to A are handed on, in the order posted and with their lParam, 4
  // and 6. Message 3024 isn't, although it names A too.
  EXPECT_EQ(Journal(), (std::vector<std::string>{"A:Host(3023,4)", "A:Host(2025,6)"}));
}

TEST_F(SkinDialogTest, ClosingReleasesTheHandlerOnceAndGivesBackEveryGdiObject) {
  // The counts are taken before the image and the dialog exist and compared after the block has
  // destroyed the host, so a leak in any step between shows up.
  const size_t objects = sim::gdi::LiveObjectCount();
  const size_t dcs = sim::gdi::LiveDcCount();
  const std::u16string image = PutImage("Skin\\Back.png", 120, 80, 0xFF3050A0);
  {
    SkinTestHost host(0, 0, nullptr, 25, image);
    auto* a = host.Add(new ProbeControl(u"A"), RECT{10, 10, 60, 60});
    // Text, a measurement and a saved background make the control use more drawing resources
    // before the window closes.
    a->SetText(u"Text");
    a->MeasureText();
    a->SaveBackground(host.Root().GetMemoryDC());
    host.Add(new ProbeControl(u"B"), RECT{60, 10, 110, 60});
    host.Move(20, 20);
    host.Click(20, 20);
    EXPECT_EQ(ProbeControl::Live(), 2);
    host.Close();
    // Exactly one release of the handler is expected, and after it the dialog no longer points at
    // the handler.
    EXPECT_EQ(host.HandlerReleases(), 1);
    EXPECT_EQ(ProbeControl::Live(), 0) << "the tree went with the window";
    EXPECT_EQ(host.Dialog().GetHandler(), nullptr);
  }
  EXPECT_EQ(sim::gdi::LiveObjectCount(), objects);
  EXPECT_EQ(sim::gdi::LiveDcCount(), dcs);
}

// The exception is thrown while the press is being handled. The dialog has to catch it in its
// message handling and put its text in a message box.
TEST_F(SkinDialogTest, AnExceptionOutOfAMouseHandlerIsShownAndTheDialogRunsOn) {
  SkinTestHost host(300, 200);
  auto* a = host.Add(new ProbeControl(u"A"), RECT{10, 10, 60, 60});
  auto* b = host.Add(new ProbeControl(u"B"), RECT{100, 10, 150, 60});
  a->ThrowOnPress(u"SetNormalSkin: failed to load normal skin (C:\\Skin\\x.png)!");
  host.Click(20, 20);
  const auto boxes = sim::MessageBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, u"SetNormalSkin: failed to load normal skin (C:\\Skin\\x.png)!");
  // Only the stop icon's bits are tested, so the type may carry other flags.
  EXPECT_EQ(boxes[0].type & MB_ICONSTOP, static_cast<UINT>(MB_ICONSTOP));
  host.Release();
  // A second control gets the next click, at 110 - 100 = 10 and 20 - 10 = 10, which shows that
  // input is still routed.
  host.Click(110, 20);
  EXPECT_TRUE(Has(b->events, "Down(10,10)")) << "the dialog keeps running";
}

}  // namespace
