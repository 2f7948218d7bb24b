// The panel control on a skinned dialog, driven by the injected wheel and presses: which axis a wheel
// notch scrolls, the smooth scroll's per-present steps, clipping at the edge, nested panels, the fade's
// transparency.
#include "panel/ui/controls/skin_panel.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "panel/ui/effects/item_animation.h"
#include "panel/ui/testing/skin_test_host.h"
#include "platform/testing/image_probes.h"

namespace {

using panel_testing::ProbeControl;
using panel_testing::SkinTest;
using panel_testing::SkinTestHost;
using sim::testing::PixelIs;

using SkinPanelTest = SkinTest;

// A probe that notes where it stood at each paint.
class TrackingProbe : public ProbeControl {
 public:
  using ProbeControl::ProbeControl;
  // The position is noted before the base class paints, one entry per paint, so the differences
  // between neighbours are the steps of a scroll.
  void Paint(HDC dc, const RECT* updateRect) override {
    tops.push_back(GetRect().top);
    ProbeControl::Paint(dc, updateRect);
  }
  // A row of a list: the wheel is the list's.
  BOOL OnMouseWheel(UINT, short, CPoint) override { return FALSE; }
  std::vector<int> tops;
};

// A panel whose fade level can be set as the fade animation sets it.
class FadingPanel : public CxSkinPanel {
 public:
  // Runs before the base destructor, which then finds neither an animation object nor a fade
  // level.
  ~FadingPanel() override { StopFade(); }
  void Fade(int level) {
    // Kept across calls, so a series of levels uses one object until StopFade deletes it.
    if (!m_pAnimation) m_pAnimation = new CItemAnimation();
    m_rcAnimationStart = GetRect();
    SetFadeLevel(level);
  }
  // May be called twice, as the last test does by hand and again through the destructor: deleting
  // a null pointer does nothing.
  void StopFade() {
    delete m_pAnimation;
    m_pAnimation = nullptr;
    SetFadeLevel(0);
  }
};

struct PanelOnDialog {
  // The panel is 200x150 at (50,50) on the dialog. The tests therefore write points as 50 + the
  // position inside the panel.
  explicit PanelOnDialog(CxSkinPanel* made = new CxSkinPanel)
      : host(400, 300), panel(host.Add(made, RECT{50, 50, 250, 200})) {}
  // Has to be declared before the panel: members are initialised in the order of their
  // declaration, and the panel comes from host.Add.
  SkinTestHost host;
  CxSkinPanel* panel;
};

TEST_F(SkinPanelTest, AWheelNotchScrollsTheFirstAxisThatCanMove) {
  struct Case {
    const char* what;
    int rangeX, rangeY, pageX, pageY, startX, startY, delta;
    int endX, endY;
    std::vector<std::u16string> notified;
  };
  // A notch of -120 moves forward by one page, 120 moves back. The vertical axis goes first and
  // the horizontal one takes over when the vertical cannot move. Results are clamped: 30+40 = 70
  // stops at 50, and 30-40 = -10 stops at 0. The first number in the notification is 1 for
  // vertical and 0 for horizontal.
  const std::vector<Case> cases = {
      {"no range on either axis", 0, 0, 30, 30, 0, 0, -120, 0, 0, {}},
      {"only the horizontal axis scrolls", 100, 0, 30, 30, 0, 0, -120, 30, 0, {u"PanelScroll(0, 30)"}},
      {"vertical first", 100, 100, 30, 40, 0, 0, -120, 0, 40, {u"PanelScroll(1, 40)"}},
      {"vertical at its end", 100, 50, 30, 40, 0, 50, -120, 30, 50, {u"PanelScroll(0, 30)"}},
      {"forward stops at the range", 0, 50, 30, 40, 0, 30, -120, 0, 50, {u"PanelScroll(1, 50)"}},
      {"away from the user at 0", 100, 100, 30, 40, 0, 0, 120, 0, 0, {}},
      {"back towards 0", 0, 100, 30, 40, 0, 30, 120, 0, 0, {u"PanelScroll(1, 0)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PanelOnDialog on;
    on.panel->SetScrollRange(c.rangeX, FALSE);
    on.panel->SetScrollRange(c.rangeY, TRUE);
    on.panel->SetPageSize(c.pageX, FALSE);
    on.panel->SetPageSize(c.pageY, TRUE);
    on.panel->SetScrollPos(c.startX, FALSE, FALSE);
    on.panel->SetScrollPos(c.startY, TRUE, FALSE);
    on.host.Move(100, 100);
    // Cleared after the set-up calls and the move, so that the wheel's notifications stand alone.
    on.host.Lines().clear();
    on.host.Wheel(c.delta);
    EXPECT_EQ(on.panel->GetScrollPos(FALSE), c.endX);
    EXPECT_EQ(on.panel->GetScrollPos(TRUE), c.endY);
    EXPECT_EQ(on.host.Lines(), c.notified);
    // The answer tells an ancestor whether it may take the notch.
    const POINT over = on.host.ToScreen(100, 100);
    // The notch above has moved the panel, so the start is restored before the same notch is given
    // to the handler directly. It returns TRUE exactly in the cases that also notified.
    on.panel->SetScrollPos(c.startX, FALSE, FALSE);
    on.panel->SetScrollPos(c.startY, TRUE, FALSE);
    EXPECT_EQ(on.panel->OnMouseWheel(0, static_cast<short>(c.delta), CPoint(over.x, over.y)),
              c.notified.empty() ? FALSE : TRUE);
  }
}

TEST_F(SkinPanelTest, ASmoothScrollMovesTheChildrenTwoOrThreePixelsPerPresent) {
  PanelOnDialog on;
  auto* probe = on.host.Add(new TrackingProbe(u"Row"), RECT{10, 100, 60, 130}, on.panel);
  // A bare layer window beside the probe, to show which children the scroll leaves in place.
  auto* plain = new CLayerWnd;
  plain->Create(RECT{70, 100, 90, 120}, on.panel, 7);
  on.panel->SetScrollRange(100, TRUE);
  on.panel->SetPageSize(45, TRUE);
  on.host.Move(100, 100);
  // Creating the row and moving the mouse may have painted it already; those entries would spoil
  // the first step.
  probe->tops.clear();
  const unsigned presents = on.host.Presents();
  on.host.Wheel(-120);
  ASSERT_GE(probe->tops.size(), 20u);
  EXPECT_GE(on.host.Presents() - presents, 20u);
  int previous = 100;
  int threes = 0;
  // 45 px over 20 presents is 2.25 each. In whole pixels that makes fifteen steps of 2 and five of
  // 3: 30+15 = 45. Paints after the twentieth are allowed and not looked at.
  for (size_t i = 0; i < 20; ++i) {
    const int step = previous - probe->tops[i];
    EXPECT_TRUE(step == 2 || step == 3) << "step " << i << " moved " << step;
    threes += step == 3;
    previous = probe->tops[i];
  }
  EXPECT_EQ(threes, 5);
  EXPECT_EQ(probe->GetRect().top, 55) << "exactly 45 in all";
  EXPECT_EQ(on.panel->GetShownOffset().y, 45);
  EXPECT_EQ(plain->GetRect().top, 100) << "an element that is not a skin control stays";

  // Beyond the range the position is stored as given, and the children jump at once.
  probe->tops.clear();
  // SetScrollPos does not clamp, so a caller has to keep to the range itself.
  on.panel->SetScrollPos(500, TRUE, FALSE);
  EXPECT_EQ(on.panel->GetScrollPos(TRUE), 500);
  EXPECT_EQ(probe->GetRect().top, 100 - 500);
  // A smooth scroll would leave about twenty entries; two at most means the row jumped.
  EXPECT_LE(probe->tops.size(), 2u);
  // A step clamps into the range again.
  EXPECT_TRUE(on.panel->ScrollBack(TRUE));
  // A page of 45 either way from 500 is still beyond 100, so this value can come from the clamp
  // alone.
  EXPECT_EQ(on.panel->GetScrollPos(TRUE), 100);
  EXPECT_EQ(probe->GetRect().top, 0);
  EXPECT_FALSE(on.panel->ScrollBack(FALSE)) << "no horizontal range";
}

TEST_F(SkinPanelTest, ChildrenAreClippedAtThePanelsEdge) {
  PanelOnDialog on;
  // Taken right of the panel, whose edge is at x 250, and before the child exists, so it is the
  // plain dialog colour.
  const std::uint32_t background = on.host.Pixel(300, 150);
  // The child reaches to 300x200 inside a panel of 200x150. The probes at (220,120) and (190,170)
  // are within the child but past the panel's right and bottom edges.
  on.host.Add(new ProbeControl(u"Wide", 0xFFC02020), RECT{150, 100, 300, 200}, on.panel);
  on.host.Root().Invalidate(TRUE);
  on.host.Pump();
  EXPECT_TRUE(PixelIs(on.host.Snapshot(), POINT{50 + 190, 50 + 120}, 0xFFC02020, 2)) << "inside the panel";
  EXPECT_TRUE(PixelIs(on.host.Snapshot(), POINT{50 + 220, 50 + 120}, background, 2)) << "right of the panel";
  EXPECT_TRUE(PixelIs(on.host.Snapshot(), POINT{50 + 190, 50 + 170}, background, 2)) << "below the panel";
}

TEST_F(SkinPanelTest, AnInnerPanelThatTakesTheWheelLeavesTheOuterOne) {
  PanelOnDialog on;
  auto* inner = on.host.Add(new CxSkinPanel, RECT{10, 10, 110, 110}, on.panel);
  // Both panels get the same range and page, so the position that changes shows which one took the
  // notch.
  for (CxSkinPanel* p : {on.panel, inner}) {
    p->SetScrollRange(100, TRUE);
    p->SetPageSize(20, TRUE);
  }
  on.host.Move(50 + 50, 50 + 50);
  on.host.Wheel(-120);
  EXPECT_EQ(inner->GetScrollPos(TRUE), 20);
  EXPECT_EQ(on.panel->GetScrollPos(TRUE), 0);
  // Outside the inner panel (it has moved up by the outer's scroll only) the outer one scrolls.
  on.host.Move(50 + 150, 50 + 130);
  on.host.Wheel(-120);
  EXPECT_EQ(inner->GetScrollPos(TRUE), 20);
  EXPECT_EQ(on.panel->GetScrollPos(TRUE), 20);
  // A hidden panel takes nothing.
  inner->SetVisible(FALSE, TRUE);
  // After the outer scroll of 20 the inner panel's place is y 40..140 on the dialog, still under
  // this point. Being hidden, it must let the notch through, and the outer panel goes from 20 to
  // 40.
  on.host.Move(50 + 50, 50 + 50);
  on.host.Wheel(-120);
  EXPECT_EQ(on.panel->GetScrollPos(TRUE), 40);
}

TEST_F(SkinPanelTest, APressOnTheBackgroundNeitherFocusesNorCaptures) {
  PanelOnDialog on;
  auto* probe = on.host.Add(new ProbeControl(u"Child"), RECT{10, 10, 60, 40}, on.panel);
  // Right of and below the child, which ends at (60,40) in the panel, so the press meets the bare
  // background.
  on.host.Move(50 + 150, 50 + 100);
  on.host.Press();
  EXPECT_EQ(on.host.Focus(), nullptr);
  EXPECT_EQ(on.host.Capture(), nullptr);
  on.host.Release();
  on.host.Move(50 + 20, 50 + 20);
  on.host.Press();
  EXPECT_EQ(on.host.Focus(), probe) << "the press reaches the child";
  on.host.Release();
  EXPECT_TRUE(on.panel->IsContainer());
  // host.Add has already created the panel; the repeated call still answers TRUE.
  EXPECT_TRUE(on.panel->Create()) << "a second creation does nothing";
}

TEST_F(SkinPanelTest, AFadingPanelIsNeverMoreOpaqueThanAtRest) {
  struct Case {
    int transparency, fade, expected;
  };
  // The fade takes its percentage of the opacity that is left: at transparency 50 and fade 50,
  // half of the remaining 50 is added, giving 75. A fade of 0 leaves the resting value, and 100 is
  // the upper end.
  for (const Case& c : {Case{0, 40, 40}, Case{30, 0, 30}, Case{50, 50, 75}, Case{50, 100, 100}, Case{100, 20, 100}})
    EXPECT_EQ(CxSkinPanel::FadeTransparency(c.transparency, c.fade), c.expected) << c.transparency << " " << c.fade;

  auto* fading = new FadingPanel;
  PanelOnDialog on(fading);
  const std::u16string tile = PutImage("Skin\\tile.png", 8, 8, 0xFF2080FF);
  fading->SetBackgroundImage(Gdiplus::Bitmap::FromFile(reinterpret_cast<const WCHAR*>(tile.c_str())));
  fading->SetTransparency(50);
  on.host.Root().Invalidate(TRUE);
  on.host.Pump();
  const std::uint32_t dialog = on.host.Pixel(300, 250);
  // The centre of the panel, while the dialog pixel above is taken beyond its right and bottom
  // edges.
  const std::uint32_t rest = on.host.Pixel(150, 125);
  auto distance = [](std::uint32_t a, std::uint32_t b) {
    int d = 0;
    // Sums the differences of the three colour bytes; the alpha byte is left out.
    for (int shift = 0; shift < 24; shift += 8) d += std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF));
    return d;
  };
  // If the resting panel could hardly be told from the dialog, the comparisons in the loop would
  // mean little.
  ASSERT_GT(distance(rest, dialog), 30) << "the panel shows at rest";
  // With a resting transparency of 50 these levels give 60, 75 and 95, so the pixel should move
  // towards the dialog's colour and not away from it.
  for (int level : {20, 50, 90}) {
    fading->Fade(level);
    fading->Invalidate(FALSE);
    on.host.Pump();
    EXPECT_LE(distance(on.host.Pixel(150, 125), dialog), distance(rest, dialog)) << "fade " << level;
  }
  fading->StopFade();
}

}  // namespace
