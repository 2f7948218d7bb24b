// The dialog's tooltip window on the virtual clock: delay, placement, how it hides, disabled tools,
// two-part texts, placement at the monitor's edges and the size of the popup.
#include "panel/ui/window/skin_tooltip.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>
#include <string>

#include "panel/ui/testing/skin_test_host.h"
#include "platform/gui/gdi/display.h"
#include "platform/gui/input.h"
#include "platform/gui/sim_gui.h"
#include "platform/gui/system_metrics.h"

namespace {

using panel_testing::ProbeControl;
using panel_testing::SkinTest;
using panel_testing::SkinTestHost;

using SkinToolTipTest = SkinTest;

// A dialog with two controls that carry tooltips and one without.
struct TipDialog {
  explicit TipDialog(const std::u16string& text = u"Hello") : host(400, 300) {
    auto* a = new ProbeControl(u"A");
    a->SetTooltip(text);
    tool = host.Add(a, RECT{20, 20, 120, 60});
    auto* b = new ProbeControl(u"B");
    b->SetTooltip(u"Other");
    other = host.Add(b, RECT{200, 20, 300, 60});
    bare = host.Add(new ProbeControl(u"C"), RECT{20, 150, 120, 190});
  }
  CxSkinToolTip& Tip() { return *host.Dialog().GetToolTip(); }
  bool Shown() { return ::IsWindowVisible(Tip().m_hWnd) != FALSE; }
  RECT TipRect() {
    RECT r{};
    ::GetWindowRect(Tip().m_hWnd, &r);
    return r;
  }
  SkinTestHost host;
  ProbeControl* tool;
  ProbeControl* other;
  ProbeControl* bare;
};

bool IsDark(std::uint32_t argb) {
  return ((argb >> 16) & 0xFF) < 80 && ((argb >> 8) & 0xFF) < 80 && (argb & 0xFF) < 80;
}

TEST_F(SkinToolTipTest, RestingOnAToolShowsItBelowThePointerAfterTheDelay) {
  TipDialog d;
  ASSERT_NE(d.host.Dialog().GetToolTip(), nullptr);
  EXPECT_EQ(d.Tip().GetToolCount(), 2) << "each control with a tooltip registered one tool";
  d.host.Move(50, 40);
  d.host.Advance(450);
  EXPECT_FALSE(d.Shown());
  d.host.Advance(100);
  ASSERT_TRUE(d.Shown());
  const POINT cursor = d.host.ToScreen(50, 40);
  EXPECT_EQ(d.TipRect().left, cursor.x);
  EXPECT_EQ(d.TipRect().top, cursor.y + 20);
  EXPECT_EQ(d.Tip().GetShownText(), u"Hello");

  // Resting on it, it hides 5 s after it appeared.
  d.host.Advance(4400);
  EXPECT_TRUE(d.Shown());
  d.host.Advance(600);
  EXPECT_FALSE(d.Shown());
}

TEST_F(SkinToolTipTest, ItHidesAtTheFirstPollAfterLeavingAndAtOnceOnAClickOrKey) {
  struct Case {
    const char* what;
    std::function<void(TipDialog&)> act;
    int hiddenAfter;  // ms after the action
  };
  const std::vector<Case> cases = {
      {"pointer left", [](TipDialog& d) { d.host.Move(60, 100); }, 500},
      {"click", [](TipDialog& d) { d.host.Click(50, 40); }, 0},
      {"key", [](TipDialog& d) { d.host.Key('A'); }, 0},
      {"right button", [](TipDialog& d) { d.host.RightPress(); }, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TipDialog d;
    d.host.Move(50, 40);
    d.host.Advance(550);
    ASSERT_TRUE(d.Shown());
    c.act(d);
    if (c.hiddenAfter > 0) {
      EXPECT_TRUE(d.Shown()) << "until the next poll";
      d.host.Advance(c.hiddenAfter);
    }
    EXPECT_FALSE(d.Shown());
    // Hidden stays hidden on the same tool until the pointer moves to another.
    d.host.Advance(1000);
    EXPECT_FALSE(d.Shown());
  }
}

TEST_F(SkinToolTipTest, NoTipOnADisabledElementNorWhileCapturedOrSwitchedOff) {
  TipDialog d;
  d.tool->EnableWindow(FALSE, FALSE);
  d.host.Move(50, 40);
  d.host.Advance(2000);
  EXPECT_FALSE(d.Shown());
  // Another tool still shows, and a move to a disabled one does not take it over.
  d.host.Move(250, 40);
  d.host.Advance(550);
  EXPECT_TRUE(d.Shown());
  EXPECT_EQ(d.Tip().GetShownText(), u"Other");
  // While an element holds the capture nothing is relayed.
  d.host.Move(50, 170);
  d.host.Advance(600);
  EXPECT_FALSE(d.Shown());
  d.host.Dialog().SetCaptureCtrl(d.bare);
  d.host.Move(250, 40);
  d.host.Advance(1000);
  EXPECT_FALSE(d.Shown()) << "no tip while a capture element is set";
  d.host.Dialog().SetCaptureCtrl(nullptr);
  d.host.Move(50, 170);
  d.host.Move(250, 40);
  d.host.Advance(550);
  EXPECT_TRUE(d.Shown());
  // Tooltips switched off on the dialog hide it and relay nothing.
  d.host.Dialog().EnableToolTips(FALSE);
  EXPECT_FALSE(d.Shown());
  d.host.Move(50, 170);
  d.host.Move(250, 40);
  d.host.Advance(1000);
  EXPECT_FALSE(d.Shown());
}

TEST_F(SkinToolTipTest, ATwoPartTextShowsOnePartWithATriangleAndAClickShowsTheOther) {
  TipDialog d(u"A\rB");
  d.host.Move(50, 40);
  d.host.Advance(550);
  ASSERT_TRUE(d.Shown());
  EXPECT_TRUE(d.Tip().IsTwoPart());
  EXPECT_EQ(d.Tip().GetShownText(), u"A  ");
  EXPECT_EQ(d.Tip().GetPartShown(), 0);

  // Inside the margins, the eight columns at one end of the text area: 1 when they hold a triangle
  // pointing outwards (its darkest column inside, its apex at the edge), 0 when they are empty, -1 else.
  auto triangleAt = [&](bool rightEnd) {
    const sim::gui::Image image = sim::gui::WindowImage(d.Tip().m_hWnd);
    const int from = rightEnd ? image.width - 3 - 8 : 2;
    std::vector<int> counts;
    for (int x = from; x < from + 8; ++x) {
      int dark = 0;
      for (int y = 2; y < image.height - 3; ++y) dark += IsDark(image.At(x, y));
      if (dark > 0) counts.push_back(dark);
    }
    if (counts.empty()) return 0;
    if (counts.size() < 3) return -1;
    const bool outwards = rightEnd ? counts.front() > counts.back() : counts.front() < counts.back();
    return outwards ? 1 : -1;
  };
  EXPECT_EQ(triangleAt(true), 1) << "part one ends in a right-pointing triangle";

  // Leaving the tool keeps a two-part tip; a click on the popup shows the second part.
  d.host.Move(60, 100);
  EXPECT_TRUE(d.Shown());
  EXPECT_NE(d.Tip().GetCurrentTool(), nullptr);
  const RECT before = d.TipRect();
  const POINT onTip{before.left + 4, before.top + 4};
  sim::gui::InjectMouseMove(onTip.x, onTip.y);
  sim::gui::InjectMouseButton(sim::gui::MouseButton::Left, true);
  sim::gui::InjectMouseButton(sim::gui::MouseButton::Left, false);
  d.host.Pump();
  EXPECT_EQ(d.Tip().GetPartShown(), 1);
  EXPECT_EQ(d.Tip().GetShownText(), u"  B");
  EXPECT_TRUE(d.Shown());
  EXPECT_EQ(d.TipRect().left, before.left);
  EXPECT_EQ(d.TipRect().top, before.top);
  EXPECT_EQ(triangleAt(false), 1) << "part two starts with a left-pointing triangle";
  EXPECT_EQ(triangleAt(true), 0);
  // Over the popup it stays through the polls.
  d.host.Advance(1500);
  EXPECT_TRUE(d.Shown());
}

TEST_F(SkinToolTipTest, PlacementKeepsTheTipOnTheMonitorAndItsSizeIsTheWidestLine) {
  TipDialog d;
  const int screenW = ::GetSystemMetrics(SM_CXSCREEN);
  const int screenH = ::GetSystemMetrics(SM_CYSCREEN);
  struct Case {
    POINT at;
    RECT expected;
  };
  for (const Case& c : {Case{{100, 100}, {100, 100, 150, 120}},
                        Case{{100, screenH - 10}, {100, screenH - 45, 150, screenH - 25}},
                        Case{{screenW - 20, 100}, {screenW - 50, 100, screenW, 120}},
                        Case{{-30, 100}, {0, 100, 50, 120}}}) {
    const RECT r = d.Tip().AdjustRect(RECT{0, 0, 50, 20}, c.at);
    EXPECT_EQ(r.left, c.expected.left);
    EXPECT_EQ(r.top, c.expected.top);
    EXPECT_EQ(r.right, c.expected.right);
    EXPECT_EQ(r.bottom, c.expected.bottom);
  }

  // Every line counts, also one after an empty line.
  const std::u16string text = u"ab\nmiddle line\n\nthe longest line comes last";
  HDC dc = ::GetDC(nullptr);
  HGDIOBJ old = ::SelectObject(dc, d.Tip().GetFontHandle());
  int widest = 0;
  for (const std::u16string line : {u"ab  ", u"middle line  ", u"  ", u"the longest line comes last  "}) {
    SIZE size{};
    ::GetTextExtentPoint32W(dc, line.c_str(), static_cast<int>(line.size()), &size);
    widest = std::max<int>(widest, size.cx);
  }
  RECT measured{0, 0, widest, 0};
  ::DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &measured, CxSkinToolTip::kTextFormat | DT_CALCRECT);
  ::SelectObject(dc, old);
  ::ReleaseDC(nullptr, dc);
  const RECT r = d.Tip().CalcTextRect(text, 0);
  EXPECT_EQ(r.right, widest + 2 + 3);
  EXPECT_EQ(r.bottom, measured.bottom + 2 + 3);
  EXPECT_GT(measured.bottom, 0);
}

TEST_F(SkinToolTipTest, ToolsAreKeptPerElementAndKey) {
  TipDialog d;
  CxSkinToolTip& tip = d.Tip();
  EXPECT_EQ(tip.AddTool(nullptr, u"x", nullptr, 0), 0);
  // Two tools on one element, each over its own part of it (host coordinates).
  const RECT top{20, 150, 120, 170};
  const RECT bottom{20, 170, 120, 190};
  EXPECT_EQ(tip.AddTool(d.bare, u"Top", &top, 1), 1);
  EXPECT_EQ(tip.AddTool(d.bare, u"Bottom", &bottom, 2), 1);
  EXPECT_EQ(tip.ToolFromPoint(POINT{50, 160}), tip.FindTool(d.bare, 1));
  EXPECT_EQ(tip.ToolFromPoint(POINT{50, 180}), tip.FindTool(d.bare, 2));
  EXPECT_EQ(tip.ToolFromPoint(POINT{150, 160}), nullptr);
  d.host.Move(50, 180);
  d.host.Advance(550);
  EXPECT_EQ(tip.GetShownText(), u"Bottom");
  // Removing the tool being shown hides it.
  tip.RemoveTool(d.bare, 2);
  EXPECT_FALSE(d.Shown());
  EXPECT_EQ(tip.GetCurrentTool(), nullptr);
  EXPECT_EQ(tip.FindTool(d.bare, 2), nullptr);
  tip.SetToolText(d.bare, u"Renamed");
  EXPECT_EQ(tip.FindTool(d.bare, 1)->text, u"Renamed");
}

}  // namespace
