// The push button, check box, radio button and repeat button on a skinned dialog, driven by injected
// input: self-sizing, hover and press traces, the faces by state, the image setters' rules and messages,
// the check tooltip, toggling, radio groups across panels, and the repeat button's timing and thread.
#include "panel/ui/controls/skin_button.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "panel/ui/controls/skin_exception.h"
#include "panel/ui/controls/skin_repeat_button.h"
#include "panel/ui/window/skin_tooltip.h"
#include "panel/ui/controls/tests/button_test_support.h"
#include "platform/gui/sim_gui.h"
#include "platform/testing/image_probes.h"
#include "platform/win32/mmsystem.h"
#include "platform/win32/thread.h"

namespace {

using panel_testing::BandedImage;
using panel_testing::FaceButton;
using panel_testing::HandledPanel;
using panel_testing::ProbeContainer;
using panel_testing::SkinTest;
using panel_testing::SkinTestHost;
using sim::testing::PixelIs;

using SkinButtonTest = SkinTest;

constexpr std::uint32_t kRed = 0xFFFF0000, kGreen = 0xFF00FF00, kBlue = 0xFF0000FF;

// Mixes each colour channel linearly and returns an opaque colour: 64 under 255 at 0.4 gives 64 +
// 191 * 0.4 + 0.5 = 140.9, cut to 140. The 0.5 makes the cut round to nearest, and an alpha of 1
// returns `over` itself, made opaque.
std::uint32_t Blend(std::uint32_t under, std::uint32_t over, double alpha) {
  std::uint32_t out = 0xFF000000;
  for (int shift = 0; shift < 24; shift += 8) {
    const double a = (under >> shift) & 0xFF, b = (over >> shift) & 0xFF;
    out |= static_cast<std::uint32_t>(a + (b - a) * alpha + 0.5) << shift;
  }
  return out;
}

template <typename Button>
Button* Named(Button* button, const std::u16string& name) {
  button->SetName(name);
  return button;
}

TEST_F(SkinButtonTest, SizesItselfFromTheImageAndTheText) {
  const std::u16string small = PutImage("Skin\\small.png", 10, 8, kRed);
  const std::u16string face = PutImage("Skin\\face.png", 30, 20, kRed);
  SkinTestHost host(400, 300);
  auto* probe = new CxSkinButton;
  probe->SetText(u"A rather long caption");
  host.Add(probe, RECT{0, 0, 300, 40});
  const SIZE text = probe->MeasureText();
  // The small image is 10 wide; a text no wider would not show that the larger of the two wins.
  ASSERT_GT(text.cx, 10);

  struct Case {
    std::u16string image, caption;
    int width, height;
    BOOL sizedToText;
  };
  // The button takes the larger of the image and the text, the text with 6 added across and 4
  // down. The flag is set only where there is no image, not where the text merely outgrows one.
  const std::vector<Case> cases = {
      {face, u"", 30, 20, FALSE},
      {small, u"A rather long caption", text.cx + 6, text.cy + 4, FALSE},
      {u"", u"A rather long caption", text.cx + 6, text.cy + 4, TRUE},
  };
  for (const Case& c : cases) {
    auto* button = new CxSkinButton;
    if (!c.image.empty()) button->SetNormalSkin(c.image);
    button->SetText(c.caption);
    // An empty rectangle makes the button size itself, so image and caption must be in place
    // before it is added.
    host.Add(button, RECT{10, 50, 10, 50});
    const RECT r = button->GetRect();
    EXPECT_EQ(r.right - r.left, c.width) << c.caption.size();
    EXPECT_EQ(r.bottom - r.top, c.height) << c.caption.size();
    EXPECT_EQ(button->m_bSizedToText, c.sizedToText);
  }
}

TEST_F(SkinButtonTest, HoverPressAndReleaseTraces) {
  SkinTestHost host(300, 200);
  auto* button = Named(host.Add(new CxSkinButton, RECT{50, 50, 150, 90}), u"Go");
  // Parks the pointer off the button, so the next move is a true entry. Only entering and leaving
  // present a frame, one each.
  host.Move(10, 10);

  unsigned presents = host.Presents();
  host.Move(60, 60);
  EXPECT_EQ(host.Presents(), presents + 1) << "hover in";
  host.Move(70, 70);
  EXPECT_EQ(host.Presents(), presents + 1) << "moving inside";
  host.Move(10, 10);
  EXPECT_EQ(host.Presents(), presents + 2) << "hover out";

  // Press inside, release outside: a leave, no click.
  host.Move(60, 60);
  host.Press();
  EXPECT_TRUE(button->IsPressed());
  host.Move(200, 150);
  host.Release();
  EXPECT_FALSE(button->IsPressed());
  EXPECT_FALSE(button->IsHovered());
  EXPECT_TRUE(host.Lines().empty());

  // A second is enough that the next press is not taken for the second half of a double click.
  host.Advance(1000);
  host.Click(60, 60);
  EXPECT_EQ(host.Lines(), (std::vector<std::u16string>{u"Click(Go)"}));

  host.Lines().clear();
  host.Advance(1000);
  host.DoubleClick(60, 60);
  // The release after the double click counts as a click as well, so a handler of both gets three
  // calls.
  EXPECT_EQ(host.Lines(), (std::vector<std::u16string>{u"Click(Go)", u"DblClick(Go)", u"Click(Go)"}));

  host.Lines().clear();
  host.Move(60, 60);
  host.RightPress();
  host.RightRelease();
  EXPECT_EQ(host.Lines(), (std::vector<std::u16string>{u"RClick(Go)"}));
}

TEST_F(SkinButtonTest, TheClickComesAfterTheRepaint) {
  SkinTestHost host(300, 200);
  // Declared after the host and so destroyed before it, which drops the callback while the
  // controls still exist.
  HandledPanel page(host);
  auto* button = Named(host.Add(new CxSkinButton, RECT{50, 50, 150, 90}, page.panel), u"Go");
  int clicks = 0;
  unsigned pressed = 0;
  page.OnLine([&](const std::u16string&) {
    ++clicks;
    EXPECT_FALSE(button->IsPressed());
    EXPECT_FALSE(button->IsHovered());
    // `pressed` holds the count taken after the press, so a higher one can only come from the
    // repaint at the release.
    EXPECT_GT(host.Presents(), pressed) << "the released face is presented before the click";
  });
  host.Move(60, 60);
  host.Press();
  pressed = host.Presents();
  host.Release();
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(page.Lines(), (std::vector<std::u16string>{u"PanelHandler.ButtonClick(Go)"}));
}

TEST_F(SkinButtonTest, DisabledButtonsNeverClickAndFadeTheirFace) {
  SkinTestHost host(300, 200);
  // Read before the button covers this point, since the expected faded face is mixed from it.
  const std::uint32_t background = host.Pixel(70, 70);
  auto* panel = host.Add(new CxSkinPanel, RECT{0, 0, 300, 200});
  auto* own = Named(host.Add(new FaceButton<>, RECT{50, 50, 150, 90}, panel), u"Own");
  own->SetNormal(BandedImage({100}, {kRed}, 40));
  own->SetText(u"WWWW");
  own->SetFontSize(20);
  own->SetFontStyle(1);
  own->EnableWindow(FALSE, TRUE);
  host.Pump();
  // Without a disabled image the face is drawn at 102/255 = 0.4 over the background. The probe
  // sits near the corner, clear of the letters.
  EXPECT_TRUE(PixelIs(host.Snapshot(), POINT{55, 52}, Blend(background, kRed, 102.0 / 255), 3));
  EXPECT_TRUE(sim::testing::BoundsOfColor(host.Snapshot(), Blend(Blend(background, kRed, 102.0 / 255), 0xFF808080, 1),
                                          12))
      << "the text in the disabled colour";
  host.Click(60, 60);

  auto* inner = Named(host.Add(new CxSkinButton, RECT{50, 120, 150, 160}, panel), u"Inner");
  // Only the panel is disabled; nothing is called on the inner button itself. IsEnabled(TRUE)
  // takes the parents into account, and a click is refused on the same ground.
  panel->EnableWindow(FALSE, TRUE);
  host.Click(60, 130);
  EXPECT_TRUE(host.Lines().empty());
  EXPECT_FALSE(inner->IsEnabled(TRUE));
}

TEST_F(SkinButtonTest, TheDownFaceShowsOnlyWhilePressed) {
  SkinTestHost host(300, 200);
  auto* button = host.Add(new FaceButton<>, RECT{50, 50, 150, 90});
  button->SetNormal(BandedImage({100}, {kRed}, 40));
  button->SetDown(BandedImage({100}, {kBlue}, 40));
  // The test's setters only swap the image pointer, so the repaint has to be asked for.
  button->Redraw(FALSE);
  host.Move(60, 60);
  EXPECT_TRUE(PixelIs(host.Snapshot(), POINT{100, 70}, kRed));
  host.Press();
  EXPECT_TRUE(PixelIs(host.Snapshot(), POINT{100, 70}, kBlue));
  host.Release();
  EXPECT_TRUE(PixelIs(host.Snapshot(), POINT{100, 70}, kRed));
}

TEST_F(SkinButtonTest, AThreePartFaceKeepsItsCaps) {
  SkinTestHost host(300, 200);
  auto* button = host.Add(new FaceButton<>, RECT{50, 50, 150, 90});
  // The 40-wide image is drawn 100 wide: the 15-pixel caps keep their width and the middle
  // stretches from 10 to 70. On the dialog, red covers 50 to 64, green 65 to 134 and blue 135 to
  // 149.
  button->SetNormal(BandedImage({15, 10, 15}, {kRed, kGreen, kBlue}, 40));
  button->SetThreePartFace(TRUE);
  button->Redraw(FALSE);
  host.Pump();
  const auto shown = host.Snapshot();
  struct Probe {
    int x;
    std::uint32_t colour;
  };
  // The inner probes stand close to each seam, where a cap stretched with the rest would show the
  // wrong colour: scaled evenly by 2.5, red would reach to about 87.
  for (const Probe& p : {Probe{50, kRed}, Probe{63, kRed}, Probe{67, kGreen}, Probe{100, kGreen}, Probe{133, kGreen},
                         Probe{137, kBlue}, Probe{149, kBlue}})
    EXPECT_TRUE(PixelIs(shown, POINT{p.x, 70}, p.colour, 8)) << p.x;
}

TEST_F(SkinButtonTest, ContentIconsArePlacedByTheirAlignment) {
  SkinTestHost host(300, 200);
  const std::uint32_t background = host.Pixel(5, 5);
  struct Case {
    unsigned align;
    int iconLeft;
  };
  int top = 20;
  // Alignment 1 puts the icon 3 pixels from the left edge (50 + 3); 2 and 0 both centre it: 50 +
  // (100 - 10) / 2 = 95.
  for (const Case& c : {Case{1, 53}, Case{2, 95}, Case{0, 95}}) {
    auto* button = host.Add(new FaceButton<>, RECT{50, top, 150, top + 40});
    button->SetContentImageAlign(c.align);
    const std::u16string path = PutImage("Skin\\icon.png", 10, 10, kGreen);
    button->SetContentSkin(path);
    button->Redraw(FALSE);
    host.Pump();
    const auto shown = host.Snapshot();
    // y = top + (40 - 10 + 1) / 2 = top + 15.
    EXPECT_TRUE(PixelIs(shown, POINT{c.iconLeft, top + 15}, kGreen)) << c.align;
    // The button has no face, so the pixel to the left of the icon must still be the dialog's;
    // with the opposite corner at +9 this pins the place and size of the 10x10 icon.
    EXPECT_TRUE(PixelIs(shown, POINT{c.iconLeft - 1, top + 15}, background)) << c.align;
    EXPECT_TRUE(PixelIs(shown, POINT{c.iconLeft + 9, top + 24}, kGreen)) << c.align;
    top += 55;
  }
}

TEST_F(SkinButtonTest, ImageSettersFollowTheirRules) {
  const std::u16string red = PutImage("Skin\\red.png", 20, 20, kRed);
  const std::u16string blue = PutImage("Skin\\blue.png", 20, 20, kBlue);
  const std::u16string missing = u"C:\\Skin\\missing.png";
  SkinTestHost host(300, 200);
  const std::uint32_t background = host.Pixel(60, 60);
  auto* button = host.Add(new CxSkinButton, RECT{50, 50, 70, 70});
  button->SetNormalSkin(red);
  button->Redraw(FALSE);
  host.Pump();
  EXPECT_TRUE(PixelIs(host.Snapshot(), POINT{52, 52}, kRed));
  // The two setters treat an empty path differently: the normal face is removed, the content below
  // is kept. So an empty path cannot be used to take the content away.
  button->SetNormalSkin(u"");
  button->Redraw(FALSE);
  host.Pump();
  EXPECT_TRUE(PixelIs(host.Snapshot(), POINT{52, 52}, background)) << "an empty path removes the face";

  button->SetContentSkin(blue);
  button->SetContentSkin(u"");
  button->Redraw(FALSE);
  host.Pump();
  EXPECT_TRUE(PixelIs(host.Snapshot(), POINT{60, 60}, kBlue)) << "an empty path keeps the content";

  struct Case {
    void (*set)(CxSkinButton&, const std::u16string&);
    const char16_t* message;
  };
  // Many messages name a shared setter and not the one called: SetPowerOverSkin reports
  // SetPowerSkin and SetOverSkin reports SetSkin, so the text alone does not tell which call
  // failed.
  const std::vector<Case> cases = {
      {[](CxSkinButton& b, const std::u16string& p) { b.SetPowerSkin(p, u"", u"", u""); },
       u"SetPowerSkin: failed to load power skin (%s)!"},
      {[](CxSkinButton& b, const std::u16string& p) { b.SetPowerSkin(u"", p, u"", u""); },
       u"SetPowerSkin: failed to load down image (%s)!"},
      {[](CxSkinButton& b, const std::u16string& p) { b.SetPowerSkin(u"", u"", p, u""); },
       u"SetPowerSkin: failed to load over image (%s)!"},
      {[](CxSkinButton& b, const std::u16string& p) { b.SetPowerSkin(u"", u"", u"", p); },
       u"SetPowerSkin: failed to load disabled image (%s)!"},
      {[](CxSkinButton& b, const std::u16string& p) { b.SetPowerNormalSkin(p); }, u"SetPowerSkin: failed to load power skin (%s)!"},
      {[](CxSkinButton& b, const std::u16string& p) { b.SetPowerOverSkin(p); }, u"SetPowerSkin: failed to load over image (%s)!"},
      {[](CxSkinButton& b, const std::u16string& p) { b.SetPowerDownSkin(p); }, u"SetPowerSkin: failed to load down image (%s)!"},
      {[](CxSkinButton& b, const std::u16string& p) { b.SetPowerDisableSkin(p); },
       u"SetPowerSkin: failed to load disabled image (%s)!"},
      {[](CxSkinButton& b, const std::u16string& p) { b.SetContentSkin(p); }, u"SetContentSkin: failed to load content skin (%s)!"},
      {[](CxSkinButton& b, const std::u16string& p) { b.SetContentDownSkin(p); },
       u"SetContentDownSkin: failed to load content down skin (%s)!"},
      {[](CxSkinButton& b, const std::u16string& p) { b.SetContentOverSkin(p); },
       u"SetContentOverSkin: failed to load content over skin (%s)!"},
      {[](CxSkinButton& b, const std::u16string& p) { b.SetContentDisableSkin(p); },
       u"SetContentDisableSkin: failed to load content disable skin (%s)!"},
      {[](CxSkinButton& b, const std::u16string& p) { b.SetNormalSkin(p); }, u"SetNormalSkin: failed to load normal skin (%s)!"},
      {[](CxSkinButton& b, const std::u16string& p) { b.SetOverSkin(p); }, u"SetSkin: failed to load over image (%s)!"},
      {[](CxSkinButton& b, const std::u16string& p) { b.SetDisableSkin(p); }, u"SetSkin: failed to load disabled image (%s)!"},
      {[](CxSkinButton& b, const std::u16string& p) { b.SetDownSkin(p); }, u"SetSkin: failed to load down image (%s)!"},
  };
  for (const Case& c : cases) {
    // A new button for each case, never added to a host: loading needs no window, and no image of
    // an earlier case remains.
    CxSkinButton loose;
    std::u16string expected = c.message;
    expected.replace(expected.find(u"%s"), 2, missing);
    try {
      c.set(loose, missing);
      ADD_FAILURE() << "no throw";
    } catch (const CxSkinControlsException& e) {
      EXPECT_EQ(e.GetMessage(), expected);
    }
  }
  try {
    // 3 is the first value past the range in use. The refused value is not stored: the alignment
    // still reads 2 afterwards.
    button->SetContentImageAlign(3);
    ADD_FAILURE() << "no throw";
  } catch (const CxSkinControlsException& e) {
    EXPECT_EQ(e.GetMessage(), u"SetContentImageAlign: nAlign is invalid (nAlign=3)!");
  }
  EXPECT_EQ(button->GetContentImageAlign(), 2u);

  // A failing down image stops the selected set there: over and disabled keep their images.
  auto* checked = host.Add(new CxSkinButton, RECT{100, 100, 120, 120});
  checked->SetPowerSkin(red, u"", red, red);
  checked->SetCheck(TRUE, FALSE);
  // Down comes before over and disabled in the loading order, so although the blue file for those
  // two exists, the missing down image ends the call before they are reached.
  EXPECT_THROW(checked->SetPowerSkin(blue, missing, blue, blue), CxSkinControlsException);
  host.Move(110, 110);
  EXPECT_TRUE(PixelIs(host.Snapshot(), POINT{110, 110}, kRed)) << "the selected over face is unchanged";
  checked->EnableWindow(FALSE, TRUE);
  host.Pump();
  EXPECT_TRUE(PixelIs(host.Snapshot(), POINT{110, 110}, kRed)) << "the selected disabled face is unchanged";
}

TEST_F(SkinButtonTest, TheCheckTooltipShowsWhileChecked) {
  SkinTestHost host(300, 200);
  auto* button = new CxSkinButton;
  button->SetTooltip(u"Turn on");
  button->SetCheckTooltip(u"Turn off");
  host.Add(button, RECT{50, 50, 150, 90});
  CxSkinToolTip* tip = host.Dialog().GetToolTip();
  ASSERT_NE(tip, nullptr);
  ASSERT_NE(tip->FindTool(button, 0), nullptr);
  button->SetCheck(TRUE, TRUE);
  EXPECT_EQ(tip->FindTool(button, 0)->text, u"Turn off");
  button->SetCheck(FALSE, TRUE);
  EXPECT_EQ(tip->FindTool(button, 0)->text, u"Turn on");
}

TEST_F(SkinButtonTest, ACheckBoxFlipsBeforeItsClick) {
  SkinTestHost host(300, 200);
  HandledPanel page(host);
  auto* box = Named(host.Add(new CxSkinCheckbox, RECT{50, 50, 150, 90}, page.panel), u"Box");
  std::vector<BOOL> seen;
  // The callback reads the state from inside the click: TRUE, then FALSE, are the new values, so a
  // handler can rely on GetCheck.
  page.OnLine([&](const std::u16string&) { seen.push_back(box->GetCheck()); });
  host.Click(60, 60);
  host.Advance(1000);
  host.Click(60, 60);
  EXPECT_EQ(seen, (std::vector<BOOL>{TRUE, FALSE}));
  EXPECT_FALSE(box->GetCheck());

  box->SetToggleOnClick(FALSE);
  host.Advance(1000);
  host.Click(60, 60);
  EXPECT_FALSE(box->GetCheck());
  EXPECT_EQ(seen.size(), 3u) << "still clicks";
}

TEST_F(SkinButtonTest, ACheckedRadioButtonIgnoresClicksUnlessItRepeats) {
  SkinTestHost host(300, 200);
  auto* radio = Named(host.Add(new CxSkinRadioButton, RECT{50, 50, 150, 90}), u"One");
  auto* other = Named(host.Add(new CxSkinRadioButton, RECT{50, 100, 150, 140}), u"Two");
  radio->SetGroupName(u"G");
  other->SetGroupName(u"G");
  host.Click(60, 60);
  ASSERT_TRUE(radio->GetCheck());
  host.Lines().clear();
  // Moving first takes any hover repaint out of the count, so that the press and release alone
  // must present nothing.
  host.Move(70, 70);
  const unsigned presents = host.Presents();
  host.Press();
  host.Release();
  EXPECT_TRUE(host.Lines().empty());
  EXPECT_EQ(host.Presents(), presents);

  // Repeating adds the click report and no change of state: the button stays checked and its
  // partner unchecked.
  radio->SetRepeatClick(TRUE);
  host.Click(60, 60);
  EXPECT_EQ(host.Lines(), (std::vector<std::u16string>{u"Click(One)"}));
  EXPECT_TRUE(radio->GetCheck());
  EXPECT_FALSE(other->GetCheck());
}

TEST_F(SkinButtonTest, RadioGroupsSpanNestedPanelsUpToTheHandler) {
  SkinTestHost host(400, 300);
  auto* outer = host.Add(new CxSkinPanel, RECT{0, 0, 400, 300});
  auto* inner = host.Add(new CxSkinPanel, RECT{200, 0, 400, 300}, outer);
  auto* box = host.Add(new ProbeContainer, RECT{0, 200, 100, 300}, outer);
  auto add = [&](IxSkinObject* parent, RECT rect, const std::u16string& name, const std::u16string& group) {
    auto* radio = Named(host.Add(new CxSkinRadioButton, rect, parent), name);
    radio->SetGroupName(group);
    // SetCheck does not clear the rest of the group, unlike a click, so several buttons of one
    // group can start checked and each cleared one shows how far the search went.
    radio->SetCheck(TRUE, FALSE);
    return radio;
  };
  CxSkinRadioButton* a = add(nullptr, RECT{0, 0, 0, 0}, u"A", u"G");
  CxSkinRadioButton* b = add(outer, RECT{10, 10, 60, 40}, u"B", u"G");
  CxSkinRadioButton* c = add(inner, RECT{10, 10, 60, 40}, u"C", u"G");
  CxSkinRadioButton* other = add(outer, RECT{10, 60, 60, 90}, u"D", u"H");
  CxSkinRadioButton* hidden = add(box, RECT{10, 10, 60, 40}, u"E", u"G");
  b->SetCheck(FALSE, FALSE);

  host.Click(20, 20);
  EXPECT_TRUE(b->GetCheck());
  // The search from B goes up to the dialog, where A is, and down into the nested panel, where C
  // is.
  EXPECT_FALSE(a->GetCheck());
  EXPECT_FALSE(c->GetCheck());
  EXPECT_TRUE(other->GetCheck()) << "another group";
  EXPECT_TRUE(hidden->GetCheck()) << "inside a container that is no panel";
  EXPECT_EQ(host.Lines().back(), u"Click(B)");

  // SelectInGroup without redraw presents nothing.
  const unsigned presents = host.Presents();
  c->SelectInGroup(FALSE);
  host.Pump();
  EXPECT_EQ(host.Presents(), presents);
  EXPECT_TRUE(c->GetCheck());
  EXPECT_FALSE(b->GetCheck());
}

TEST_F(SkinButtonTest, AnInnerHandlerPanelBoundsTheGroup) {
  SkinTestHost host(400, 300);
  auto* outer = host.Add(new CxSkinPanel, RECT{0, 0, 400, 300});
  // A panel with a handler closes the group: the search from In does not climb past it, so Out
  // keeps its check although the group name is the same. The click report goes to this handler
  // too.
  HandledPanel page(host, RECT{200, 0, 400, 300});
  auto* outside = Named(host.Add(new CxSkinRadioButton, RECT{10, 10, 60, 40}, outer), u"Out");
  auto* inside = Named(host.Add(new CxSkinRadioButton, RECT{10, 10, 60, 40}, page.panel), u"In");
  auto* sibling = Named(host.Add(new CxSkinRadioButton, RECT{10, 60, 60, 90}, page.panel), u"Sib");
  for (CxSkinRadioButton* r : {outside, inside, sibling}) r->SetGroupName(u"G");
  outside->SetCheck(TRUE, FALSE);
  sibling->SetCheck(TRUE, FALSE);
  host.Click(220, 20);
  EXPECT_TRUE(inside->GetCheck());
  EXPECT_FALSE(sibling->GetCheck());
  EXPECT_TRUE(outside->GetCheck());
  EXPECT_EQ(page.Lines(), (std::vector<std::u16string>{u"PanelHandler.ButtonClick(In)"}));
}

// ---- Repeat button ----
struct RepeatPage {
  explicit RepeatPage(SkinTestHost& host) : page(host) {
    // Delay and speed must be set before a press; with 1 and 31 the first click comes after 528 ms
    // and the following ones 28 ms apart.
    sim::gui::SetKeyboardDelay(1);
    sim::gui::SetKeyboardSpeed(31);
    host.Pump();
    button = Named(host.Add(new CxSkinRepeatButton, RECT{50, 50, 150, 90}, page.panel), u"Up");
    // The callback holds this object's address, so a RepeatPage must stay where it was made and
    // not be copied or moved.
    page.OnLine([this](const std::u16string&) {
      times.push_back(::timeGetTime() - pressedAt);
      threads.push_back(::GetCurrentThreadId());
    });
  }
  void Press(SkinTestHost& host) {
    host.Move(60, 60);
    pressedAt = ::timeGetTime();
    host.Press();
  }
  HandledPanel page;
  CxSkinRepeatButton* button = nullptr;
  DWORD pressedAt = 0;
  std::vector<DWORD> times;
  std::vector<DWORD> threads;
};

TEST_F(SkinButtonTest, ARepeatButtonClicksAtTheKeyboardPaceOnTheWindowThread) {
  SkinTestHost host(300, 200);
  RepeatPage r(host);
  r.Press(host);
  EXPECT_TRUE(r.times.empty()) << "no click at the press";
  // One millisecond short of the first click. The next advance ends at 528 + 3 * 28 = 612, exactly
  // on the fourth.
  host.Advance(527);
  EXPECT_TRUE(r.times.empty());
  host.Advance(1 + 28 * 3);
  ASSERT_EQ(r.times, (std::vector<DWORD>{528, 556, 584, 612}));
  host.Release();
  EXPECT_EQ(r.times.size(), 4u) << "the release adds none";
  for (DWORD thread : r.threads) EXPECT_EQ(thread, ::GetCurrentThreadId());
  // Back at rest with no timer left, which lets the next press start from the full delay.
  EXPECT_EQ(r.button->GetRepeatPhase(), 0);
  EXPECT_EQ(r.button->GetTimerId(), 0u);

  r.times.clear();
  r.Press(host);
  // 300 ms is less than the 528 of the first repeat, so the release has to make the click; after a
  // repeat has fired it must not, as above.
  host.Advance(300);
  host.Release();
  EXPECT_EQ(r.times.size(), 1u) << "a short press clicks once, at the release";
}

TEST_F(SkinButtonTest, LeavingStopsTheRepeatForGood) {
  SkinTestHost host(300, 200);
  RepeatPage r(host);
  r.Press(host);
  host.Advance(560);
  const size_t before = r.times.size();
  ASSERT_GE(before, 1u);
  host.Move(200, 150);
  host.Advance(200);
  // The mouse button is still down on the way back, but the return does not start the repeat again
  // and the release adds no click.
  host.Move(60, 60);
  host.Advance(200);
  host.Release();
  EXPECT_EQ(r.times.size(), before);
}

TEST_F(SkinButtonTest, ADisabledRepeatButtonFiresNoFurtherClicks) {
  SkinTestHost host(300, 200);
  RepeatPage r(host);
  r.Press(host);
  host.Advance(560);
  const size_t before = r.times.size();
  ASSERT_GE(before, 1u);
  // The panel is disabled, not the button, while it is held. At 28 ms apart the next 200 ms would
  // otherwise bring seven clicks.
  r.page.panel->EnableWindow(FALSE, TRUE);
  host.Advance(200);
  EXPECT_EQ(r.times.size(), before);
}

TEST_F(SkinButtonTest, DestroyingAHeldRepeatButtonLeavesNoTick) {
  SkinTestHost host(300, 200);
  RepeatPage r(host);
  r.Press(host);
  host.Advance(540);
  ASSERT_EQ(r.times.size(), 1u);
  // Taken out of its parent first, so that the parent holds no pointer to the deleted button.
  r.button->GetParent()->RemoveChild(r.button);
  delete r.button;
  // The next repeat was due at 556 ms; a timer left behind would call into the deleted button.
  host.Advance(300);
  EXPECT_EQ(r.times.size(), 1u);
}

}  // namespace
