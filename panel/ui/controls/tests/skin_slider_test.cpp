// The slider and its value tip, configured through IxSkinSlider and driven by injected input on the
// simulated desktop: units and scale, dragging, snapping, keys with ticks, the page repeat's timeline
// and its teardown, drawing (thumb place, filled part, disabled grey), the tip's text, place and life.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "panel/ui/controls/intelli_tip.h"
#include "panel/ui/controls/skin_exception.h"
#include "panel/ui/controls/skin_slider.h"
#include "panel/ui/testing/skin_test_host.h"
#include "platform/gui/input.h"
#include "platform/gui/sim_gui.h"
#include "platform/kernel/scheduler.h"
#include "platform/testing/image_probes.h"

namespace {

using panel_testing::SkinTest;
using panel_testing::SkinTestHost;
using sim::testing::BoundsOfColor;
using sim::testing::PixelIs;

// Each picture gets one plain opaque colour of its own, so a probe for a colour tells which
// picture drew a pixel and where it lies.
constexpr std::uint32_t kBarColour = 0xFF0000FF;
constexpr std::uint32_t kFillColour = 0xFFFFFF00;
constexpr std::uint32_t kThumbColour = 0xFFFF0000;
constexpr std::uint32_t kThumbOverColour = 0xFF00A000;
constexpr std::uint32_t kThumbDownColour = 0xFF00FFFF;
constexpr std::uint32_t kBackground = 0xFF808080;

// Horizontal sliders sit at (20, 40) with 211 x 15 pixels and an 11 x 15 thumb: the track runs from
// x 5 to 205 of the slider (200 pixels), the bar from y 4 to 10.
constexpr int kLeft = 20;
constexpr int kTop = 40;
// The track is the path of the thumb's centre. An 11-pixel thumb has its centre 5 pixels from its
// left edge, and 211 - 11 leaves 200 pixels of travel, so 1% of the range is 2 pixels.
constexpr int kTrackLeft = 5;
constexpr int kTrackLength = 200;

// Fixture that prepares the pictures and adds named sliders to a host. The tests work in two
// units: the setters and the reported lines use shown values, while GetPos, GetMin and GetMax
// answer internal ones, which are shown values times the scale.
class SliderTest : public SkinTest {
 protected:
  // Keeps the names PutImage returns, since those are what the skin setters are given later.
  void SetUp() override {
    SkinTest::SetUp();
    bar_ = PutImage("Skin\\Bar.png", 211, 6, kBarColour);
    // The same bar turned by 90 degrees, for the vertical sliders.
    barV_ = PutImage("Skin\\BarV.png", 6, 211, kBarColour);
    // Lower than the 6-pixel bar, so the bar stays visible beside the fill and both can be probed.
    fill_ = PutImage("Skin\\Fill.png", 211, 4, kFillColour);
    thumb_ = PutImage("Skin\\Thumb.png", 11, 15, kThumbColour);
    // The three thumb pictures share one size, so a change of state alters the colour under a
    // probe but not the thumb's bounds.
    over_ = PutImage("Skin\\ThumbOver.png", 11, 15, kThumbOverColour);
    down_ = PutImage("Skin\\ThumbDown.png", 11, 15, kThumbDownColour);
  }

  // Configured by `setup` before creation, as the markup does.
  template <typename Setup>
  CxSkinSlider* AddSlider(SkinTestHost& host, Setup setup, RECT rect = RECT{kLeft, kTop, kLeft + 211, kTop + 15}) {
    // Not deleted here: once added, the slider belongs to the dialog's tree. A test that wants to
    // delete it must call RemoveChild first.
    auto* slider = new CxSkinSlider();
    IxSkinSlider* s = slider;
    slider->SetName(u"Vol");
    s->SetBarSkin(bar_);
    s->SetThumbSkin(thumb_);
    s->SetThumbOverSkin(over_);
    s->SetThumbDownSkin(down_);
    // Runs after the default skins, so a test can replace them, and before host.Add, so range,
    // scale and position are in place when the control is created.
    setup(slider);
    host.Add(slider, rect);
    // Marks the whole root for drawing, so the next Snapshot shows the new slider.
    host.Root().Invalidate(TRUE);
    return slider;
  }

  // The x of a slider value (internal units over the range) in dialog coordinates.
  static int XOf(float share) { return kLeft + kTrackLeft + static_cast<int>(share * kTrackLength); }
  // The middle row of the 15-pixel slider, 40 + 7 = 47, which crosses both the thumb and the bar.
  static int Y() { return kTop + 7; }

  std::u16string bar_, barV_, fill_, thumb_, over_, down_;
};

// Builds the line the host records for a notification of the slider called Vol. Code 0 is a value
// passed during a drag; code 1 is a finished change, as after a release, a key or a page step.
// Example: Line(u"2.5", 0) gives "Slider(Vol, 2.5, 0)".
std::u16string Line(const std::u16string& value, int code) { return u"Slider(Vol, " + value + u", " + (code ? u"1" : u"0") + u")"; }

// Writes a count of half units the way the slider reports them at scale 10, without a trailing
// ".0": 15 gives "7.5" and 20 gives "10".
std::u16string Decimal(int halves) {
  std::string text = std::to_string(halves / 2);
  if (halves % 2) text += ".5";
  return std::u16string(text.begin(), text.end());
}

// The right edge is exclusive, hence the - 1: a thumb covering columns 20 to 30 has left 20 and
// right 31, and its centre is 25.
double CentreX(const RECT& r) { return (r.left + r.right - 1) / 2.0; }

TEST_F(SliderTest, ScaleGivesInternalUnitsAndADragReportsEveryHalfStepThenOneFinish) {
  SkinTestHost host(300, 100);
  // The step is in internal units: 5 at scale 10 is 0.5 shown. The range of 100 internal units
  // over 200 pixels makes one step 10 pixels wide.
  CxSkinSlider* slider = AddSlider(host, [](CxSkinSlider* s) {
    s->SetScale(10);
    s->SetStep(5);
    s->SetMin(0);
    s->SetMax(10);
  });
  EXPECT_EQ(slider->GetMax(), 100);
  EXPECT_EQ(slider->GetMin(), 0);
  EXPECT_EQ(slider->GetPos(), 0.0f);
  EXPECT_EQ(slider->GetScaleFormat(), u"%.1f");

  host.Move(XOf(0), Y());
  host.Press();
  // Moves pixel by pixel so that no half step is jumped over; one long move would report just its
  // end value. Both loops run 10 pixels past the track, to x 235 and x 15, which is outside the
  // slider, so the drag must go on there with the value held at the end of the range.
  for (int x = XOf(0) + 1; x <= XOf(1) + 10; ++x) host.Move(x, Y());
  for (int x = XOf(1) + 10; x >= XOf(0) - 10; --x) host.Move(x, Y());
  host.Release();

  // 20 values up, 20 down and one finish make 41 lines. The many moves that stay within one step,
  // or lie past an end, must add nothing, because a value is reported when it changes.
  std::vector<std::u16string> expected;
  for (int halves = 1; halves <= 20; ++halves) expected.push_back(Line(Decimal(halves), 0));
  for (int halves = 19; halves >= 0; --halves) expected.push_back(Line(Decimal(halves), 0));
  expected.push_back(Line(u"0", 1));
  EXPECT_EQ(host.Lines(), expected);

  // Lines() gives access to the host's growing record, so it is emptied before each new part of a
  // test.
  host.Lines().clear();
  host.Move(XOf(0), Y());
  host.Press();
  host.Release();
  EXPECT_EQ(host.Lines(), std::vector<std::u16string>{Line(u"0", 1)}) << "press and release on the thumb";
}

TEST_F(SliderTest, SetPosDuringADragIsRefusedAndSetPosPlacesTheThumbOnTheTrack) {
  SkinTestHost host(300, 100);
  CxSkinSlider* slider = AddSlider(host, [](CxSkinSlider* s) {
    s->SetScale(10);
    s->SetStep(5);
    s->SetMax(10);
  });
  host.Move(XOf(0), Y());
  host.Press();
  // A quarter of the track is 50 pixels, which at 2 pixels per unit is 25 internal units, or 2.5
  // shown.
  for (int x = XOf(0) + 1; x <= XOf(0.25f); ++x) host.Move(x, Y());
  ASSERT_EQ(slider->GetPos(), 25.0f);
  // The thumb is held, so it is drawn with its pressed picture; looking for the plain colour would
  // find nothing here.
  const auto during = BoundsOfColor(host.Snapshot(), kThumbDownColour);
  ASSERT_TRUE(during.has_value());
  EXPECT_FALSE(static_cast<IxSkinSlider*>(slider)->SetPos(7.5f, TRUE));
  EXPECT_EQ(slider->GetPos(), 25.0f);
  const auto after = BoundsOfColor(host.Snapshot(), kThumbDownColour);
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ(after->left, during->left) << "the thumb stays under the pointer";
  EXPECT_NEAR(CentreX(*during), XOf(0.25f), 1.0);
  host.Release();

  // Takes the pointer off the slider so that the thumb is drawn with the plain picture the next
  // probe looks for.
  host.Move(10, 90);
  // SetPos takes the shown value: 7.5 times the scale of 10 gives 75 internal units, which puts
  // the thumb's centre at 20 + 5 + 150 = 175.
  EXPECT_TRUE(static_cast<IxSkinSlider*>(slider)->SetPos(7.5f, TRUE));
  EXPECT_EQ(slider->GetPos(), 75.0f);
  const auto placed = BoundsOfColor(host.Snapshot(), kThumbColour);
  ASSERT_TRUE(placed.has_value());
  EXPECT_NEAR(CentreX(*placed), kLeft + kTrackLeft + 0.75 * kTrackLength, 1.0);
  EXPECT_FALSE(static_cast<IxSkinSlider*>(slider)->SetPos(7.5f, TRUE)) << "the same value again";
}

TEST_F(SliderTest, CreationStartsAtTheMinimumAndClampsThePosition) {
  // The range is 3 to 9 in each case. `pos` is a shown value and `expected` an internal one: at
  // scale 10 a position of 12 becomes 120 and is held at 90. Where `written` is false no position
  // is set and the slider must start at its minimum.
  struct Case {
    unsigned scale;
    bool written;
    float pos;
    float expected;
  } cases[] = {{1, false, 0, 3}, {1, true, 20, 9},  {1, true, -5, 3},
               {1, true, 5, 5},  {10, false, 0, 30}, {10, true, 5, 50}, {10, true, 12, 90}};
  SkinTestHost host(300, 200);
  int row = 0;
  for (const Case& c : cases) {
    // Each case gets its own slider in its own 20-pixel row of the same host, the last one ending
    // at y 145, inside the 200-pixel dialog.
    CxSkinSlider* slider = AddSlider(
        host,
        [&](CxSkinSlider* s) {
          s->SetScale(c.scale);
          s->SetMin(3);
          s->SetMax(9);
          if (c.written) s->WritePos(c.pos);
        },
        RECT{kLeft, 10 + row * 20, kLeft + 211, 25 + row * 20});
    EXPECT_EQ(slider->GetPos(), c.expected) << row;
    ++row;
  }
}

TEST_F(SliderTest, KeysStepBetweenTicks) {
  SkinTestHost host(300, 100);
  // The expected values match the joined list 0, 10, 50, so the second SetTicks call must add to
  // the first. A key moves by the gap between neighbouring ticks and keeps the offset from them:
  // 12 + (50 - 10) = 52 going up and 12 - (10 - 0) = 2 going down.
  CxSkinSlider* slider = AddSlider(host, [](CxSkinSlider* s) {
    s->SetTicks({0, 10});
    s->SetTicks({50});
    s->WritePos(12);
  });
  slider->SetFocus();
  for (const auto& [key, expected] : {std::pair{VK_UP, 52.0f}, std::pair{VK_DOWN, 2.0f}}) {
    // Puts the slider back to 12 so that the second key does not start from the first one's
    // result; the record is cleared after this, leaving just what the key reports.
    static_cast<IxSkinSlider*>(slider)->SetPos(12, FALSE);
    host.Lines().clear();
    host.Key(key);
    EXPECT_EQ(slider->GetPos(), expected) << key;
    ASSERT_EQ(host.Lines().size(), 1u);
    EXPECT_EQ(host.Lines()[0], Line(expected == 52.0f ? u"52" : u"2", 1));
  }
  host.Lines().clear();
  // A key without a meaning for the slider must change and report nothing.
  host.Key('A');
  EXPECT_TRUE(host.Lines().empty());
}

TEST_F(SliderTest, APressOnTheBarRepeatsAtTheKeyboardDelayThenEvery100MsUntilTheThumbIsThere) {
  // A keyboard delay setting of 1 means 500 ms, which is where the timeline expects the first
  // repeat.
  sim::gui::SetKeyboardDelay(1);
  SkinTestHost host(300, 100);
  // With a range of 10 and steps of 1, a press at 40% of the track needs four steps to arrive: one
  // at the press, then at 500, 600 and 700 ms.
  CxSkinSlider* slider = AddSlider(host, [](CxSkinSlider* s) { s->SetMax(10); });
  host.Move(XOf(0.4f), Y());
  host.Press();
  EXPECT_EQ(host.Lines(), std::vector<std::u16string>{Line(u"1", 1)}) << "a step at the press";
  const struct {
    int ms;
    // `ms` is the time since the previous row, while `lines` is the running total, so 499 then 1
    // checks both sides of the 500 ms mark.
    size_t lines;
  } timeline[] = {{499, 1}, {1, 2}, {99, 2}, {1, 3}, {100, 4}, {1000, 4}};
  for (const auto& point : timeline) {
    host.Advance(point.ms);
    EXPECT_EQ(host.Lines().size(), point.lines) << "after another " << point.ms << " ms";
  }
  EXPECT_EQ(host.Lines().back(), Line(u"4", 1));
  // State 2 goes with the pressed picture: once the repeat has brought the thumb under the
  // pointer, it counts as held until the release.
  EXPECT_EQ(slider->GetThumbState(), 2);
  const auto thumb = BoundsOfColor(host.Snapshot(), kThumbDownColour);
  ASSERT_TRUE(thumb.has_value());
  EXPECT_NEAR(CentreX(*thumb), XOf(0.4f), 1.0) << "the thumb under the pointer";
  host.Release();
  EXPECT_EQ(slider->GetThumbState(), 0);

  host.Lines().clear();
  host.Move(XOf(0.9f), Y());
  host.Press();
  // At 550 ms the press and the first repeat have been reported and the next repeat is 50 ms away,
  // so the release falls between two ticks.
  host.Advance(550);
  EXPECT_EQ(host.Lines().size(), 2u);
  host.Release();
  host.Advance(1000);
  EXPECT_EQ(host.Lines().size(), 2u) << "the release stopped the repeat";
}

TEST_F(SliderTest, DestroyingASliderWhileTheButtonIsHeldLeavesNoTickAndNoMessage) {
  // Covers both ways a slider can go: with the whole tree, and alone out of a dialog that lives
  // on.
  for (const bool wholeTree : {true, false}) {
    SkinTestHost host(300, 100);
    CxSkinSlider* slider = AddSlider(host, [](CxSkinSlider* s) {
      // At steps of 1 the way to 90 is long, so the repeat cannot end by itself during the test;
      // just the teardown can stop it.
      s->SetMax(100);
      s->ShowValueTip(TRUE);
    });
    host.Move(XOf(0.9f), Y());
    host.Press();
    // Enough for the press and the repeats at 500 and 600 ms, hence three lines.
    host.Advance(650);
    ASSERT_EQ(host.Lines().size(), 3u) << wholeTree;
    // One request already queued when the slider goes.
    ::PostMessageW(host.Window(), CxSkinSlider::kRepeatMessage, reinterpret_cast<WPARAM>(slider), 0);
    if (wholeTree) {
      host.Dialog().DestroyTree();
    } else {
      // The slider is taken out of the tree before it is deleted, so the root keeps no pointer to
      // it.
      host.Root().RemoveChild(slider);
      delete slider;
    }
    // Delivers the queued request after the slider is gone. Its wParam still holds the old
    // address, so the handler must not use it as a slider without checking that it is one.
    host.Pump();
    // Emptied after the pump, so that the request posted by the test itself is not counted as a
    // late tick.
    sim::gui::ClearMessageTrace(host.Window());
    host.Advance(1000);
    for (const auto& message : sim::gui::MessageTrace(host.Window()))
      EXPECT_NE(message.message, CxSkinSlider::kRepeatMessage) << wholeTree;
    EXPECT_EQ(host.Lines().size(), 3u) << wholeTree;
    // Lets the injected button go again, so the next round starts with it up.
    host.Release();
  }
}

TEST_F(SliderTest, ProgressBarDrawsBarAndFillAndTakesNoInput) {
  SkinTestHost host(300, 100);
  auto* bar = new CxSkinSlider();
  IxSkinSlider* s = bar;
  bar->SetName(u"Vol");
  // Type 1 is the progress bar. It is created here without a thumb picture, which an ordinary
  // slider refuses at creation.
  s->SetType(1);
  s->SetBarSkin(bar_);
  s->SetBarColorSkin(fill_);
  // 50 is half of the default range, so the fill must cover the probe at 50 pixels and stop short
  // of the one at 150.
  bar->WritePos(50);
  host.Add(bar, RECT{kLeft, kTop, kLeft + 211, kTop + 15});
  host.Root().Invalidate(TRUE);
  const sim::gui::Image shown = host.Snapshot();
  // A 5 x 5 default thumb: the bar lies from y 0 to 6, the fill (4 high) one pixel in at y 2.
  EXPECT_TRUE(PixelIs(shown, POINT{kLeft + 50, kTop + 2}, kFillColour)) << "filled half";
  EXPECT_TRUE(PixelIs(shown, POINT{kLeft + 150, kTop + 2}, kBarColour)) << "the rest is bar";
  // Focus, a press beyond the filled part, a key and a wait longer than the repeat delay: each
  // would move an ordinary slider.
  bar->SetFocus();
  host.Move(kLeft + 150, kTop + 2);
  host.Press();
  host.Release();
  host.Key(VK_RIGHT);
  host.Advance(700);
  EXPECT_TRUE(host.Lines().empty());
  EXPECT_EQ(bar->GetPos(), 50.0f);
}

TEST_F(SliderTest, ADisabledSliderWithoutADisabledBarIsGreyAtHalfAlphaWithoutFill) {
  SkinTestHost host(300, 100);
  CxSkinSlider* slider = AddSlider(host, [&](CxSkinSlider* s) {
    s->SetBarColorSkin(fill_);
    // At the default maximum the fill spans the bar, so the probe 60 pixels in shows the fill
    // first and any change there comes from disabling.
    s->WritePos(100);
  });
  EXPECT_TRUE(PixelIs(host.Snapshot(), POINT{kLeft + 60, kTop + 7}, kFillColour));
  // Disabling must turn the probe to 0x4E, or 78: the mean of 29 and 128 is 78.5.
  static_cast<IxSkinSlider*>(slider)->Enable(FALSE);
  EXPECT_FALSE(static_cast<IxSkinSlider*>(slider)->IsEnabled());
  // Blue's luminance (0.114 x 255 = 29) at half alpha over the grey background (128).
  EXPECT_TRUE(PixelIs(host.Snapshot(), POINT{kLeft + 60, kTop + 7}, 0xFF4E4E4E, 2)) << "grey bar, no filled part";
}

TEST_F(SliderTest, DegenerateRangesAndTracksIgnoreDragsAndSnappingStaysInRange) {
  SkinTestHost host(300, 200);
  // max = min through the unchecked setters; a thumb as wide as the slider leaves no track.
  CxSkinSlider* flat = AddSlider(host, [](CxSkinSlider* s) {
    // SetRange refuses equal ends, but the single setters accept them, so the drag code must cope
    // with a range of 0.
    s->SetMin(5);
    s->SetMax(5);
  });
  // The 11-pixel thumb in an 11-pixel slider leaves a track of length 0, by which a pixel distance
  // must not be divided.
  CxSkinSlider* full = AddSlider(host, [](CxSkinSlider*) {}, RECT{kLeft, 80, kLeft + 11, 95});
  for (CxSkinSlider* slider : {flat, full}) {
    RECT r{};
    slider->GetHostRect(&r);
    // Both thumbs stand at the left end, so this point is on the thumb and the press starts a
    // drag, not a page step.
    host.Move(r.left + 3, r.top + 7);
    host.Press();
    for (int dx = 1; dx < 40; dx += 3) host.Move(r.left + 3 + dx, r.top + 7);
    host.Release();
  }
  EXPECT_EQ(flat->GetPos(), 5.0f);
  EXPECT_EQ(full->GetPos(), 0.0f);
  // The closing bracket matters: ", 0)" matches code 0, a drag value, but not a finished value of
  // 0, which reads ", 0, 1)".
  for (const std::u16string& line : host.Lines()) EXPECT_EQ(line.find(u", 0)"), std::u16string::npos) << "no drag value";

  host.Lines().clear();
  CxSkinSlider* coarse = AddSlider(host, [](CxSkinSlider* s) {
    s->SetMax(10);
    s->SetStep(4);
  }, RECT{kLeft, 140, kLeft + 211, 155});
  // One jump from 0 to the far end snaps to 12 before it is brought back to the maximum.
  host.Move(XOf(0), 147);
  host.Press();
  host.Move(XOf(1) + 20, 147);
  host.Release();
  EXPECT_EQ(coarse->GetPos(), 10.0f);
  // One drag value and one finish; both must already be limited to the range.
  EXPECT_EQ(host.Lines().size(), 2u);
  for (const std::u16string& line : host.Lines()) {
    const size_t comma = line.find(u", ");
    // Reads the number after the first comma; stoi stops at the next one, so "10, 1)" gives 10.
    const int value = std::stoi(std::string(line.begin() + static_cast<long>(comma) + 2, line.end()));
    EXPECT_LE(value, 10) << std::string(line.begin(), line.end());
  }
}

TEST_F(SliderTest, SetRangeAndImagesThrowTheirMessages) {
  // Not added to a host: the range and picture setters must work, and throw, before there is a
  // window.
  CxSkinSlider slider;
  IxSkinSlider* s = &slider;
  try {
    s->SetRange(5, 5);
    ADD_FAILURE() << "no throw";
  } catch (const CxSkinControlsException& e) {
    EXPECT_EQ(e.GetMessage(), u"CxSkinSlider::SetRange: max <= min error, exchange them !");
  }
  // The refused call must not stop a later valid one from taking effect.
  s->SetRange(2, 8);
  EXPECT_EQ(s->GetMin(), 2);
  EXPECT_EQ(s->GetMax(), 8);
  try {
    s->SetBarSkin(u"C:\\Skin\\Missing.png");
    ADD_FAILURE() << "no throw";
  } catch (const CxSkinControlsException& e) {
    EXPECT_EQ(e.GetMessage(), u"CxSkinSlider::SetSkinImage: failed to load skin (C:\\Skin\\Missing.png)!");
  }
  // An empty name is no load failure: it must pass without an exception.
  s->SetBarSkin(u"");
  SkinTestHost host(300, 100);
  auto* noThumb = new CxSkinSlider();
  static_cast<IxSkinSlider*>(noThumb)->SetBarSkin(bar_);
  try {
    // The missing thumb is noticed when the slider is created on the host, not when its other
    // pictures are set.
    host.Add(noThumb, RECT{0, 0, 100, 15});
    ADD_FAILURE() << "no throw";
  } catch (const CxSkinControlsException& e) {
    EXPECT_EQ(e.GetMessage(), u"CxSkinSlider::SetMap: thumb image is invalid!");
  }
  // The number of decimals follows the power of ten: scale 10 gives one, scale 100 gives two.
  noThumb->SetScale(100);
  EXPECT_EQ(noThumb->GetScaleFormat(), u"%.2f");
}

TEST_F(SliderTest, AVerticalSliderHasItsMaximumAtTheTopAndFillsFromTheBottom) {
  SkinTestHost host(300, 300);
  auto* slider = new CxSkinSlider();
  IxSkinSlider* s = slider;
  slider->SetName(u"Vol");
  // Orientation 0 is vertical. The slider is 211 high and the thumb 15, so the thumb's top runs
  // from 196 at the minimum to 0 at the maximum.
  s->SetOrientation(0);
  s->SetBarSkin(barV_);
  s->SetBarColorSkin(PutImage("Skin\\FillV.png", 4, 211, kFillColour));
  s->SetThumbSkin(thumb_);
  s->SetMax(10);
  host.Add(slider, RECT{150, 40, 161, 251});
  host.Root().Invalidate(TRUE);
  EXPECT_EQ(slider->GetThumbRect().top, 196) << "the minimum at the bottom";
  EXPECT_TRUE(PixelIs(host.Snapshot(), POINT{155, 140}, kBarColour)) << "no fill at the minimum";

  // 196 + 7 = 203 is the middle row of the thumb at the minimum, so the press takes hold of it.
  host.Move(155, 40 + 203);
  host.Press();
  // The last move is to y 31, above the slider's top at 40, so the value must be held at the
  // maximum.
  for (int y = 40 + 203; y >= 30; y -= 4) host.Move(155, y);
  host.Release();
  EXPECT_EQ(slider->GetPos(), 10.0f);
  EXPECT_EQ(host.Lines().back(), Line(u"10", 1));
  EXPECT_EQ(slider->GetThumbRect().top, 0);
  host.Move(10, 10);
  // The 4-pixel fill one pixel right of the bar's centre line, from the bottom up.
  EXPECT_TRUE(PixelIs(host.Snapshot(), POINT{150 + 5, 140}, kFillColour));
  EXPECT_TRUE(PixelIs(host.Snapshot(), POINT{150 + 3, 140}, kBarColour));
}

// ---- Value tip ----
RECT TipRect(CxSkinSlider* slider) {
  // Stays an empty rectangle when there is no tip. Otherwise it is in screen coordinates, so it
  // has to be compared with points passed through ToScreen.
  RECT r{};
  if (slider->GetValueTip()) ::GetWindowRect(slider->GetValueTip()->m_hWnd, &r);
  return r;
}

// Tells a visible tip from both other states: a hidden one, whose window still exists after the
// delay, and none at all, once the pointer has left the thumb.
bool TipShown(CxSkinSlider* slider) {
  return slider->GetValueTip() && ::IsWindowVisible(slider->GetValueTip()->m_hWnd);
}

TEST_F(SliderTest, TheTipShowsTheValueAboveAHorizontalThumbAndHidesASecondAfterItsLastShow) {
  SkinTestHost host(300, 100);
  CxSkinSlider* slider = AddSlider(host, [](CxSkinSlider* s) {
    s->SetScale(10);
    s->SetStep(5);
    s->SetMax(10);
    s->ShowValueTip(TRUE);
  });
  // Puts the thumb's centre at x 175, so the moves 2 pixels to either side of it stay on the
  // 11-pixel thumb.
  static_cast<IxSkinSlider*>(slider)->SetPos(7.5f, TRUE);
  host.Move(XOf(0.75f) - 2, Y());
  ASSERT_TRUE(TipShown(slider));
  EXPECT_EQ(slider->GetValueTip()->GetText(), u"7.5");
  const RECT tip = TipRect(slider);
  const RECT thumb = slider->GetThumbRect();
  // The thumb's rectangle is relative to the slider, so the slider's corner is added before the
  // change to screen coordinates.
  const POINT thumbTop = host.ToScreen(kLeft + (thumb.left + thumb.right) / 2, kTop + thumb.top);
  EXPECT_EQ(tip.bottom, thumbTop.y - 2);
  EXPECT_NEAR((tip.left + tip.right) / 2.0, thumbTop.x, 1.0);
  const SIZE size{tip.right - tip.left, tip.bottom - tip.top};

  // 600 ms pass, the second move shows the tip again, and 600 more pass: 1200 ms after the first
  // show but 600 after the second, so it is still up. The last 400 complete the second.
  host.Advance(600);
  host.Move(XOf(0.75f) + 2, Y());
  EXPECT_EQ(TipRect(slider).right - TipRect(slider).left, size.cx) << "same text, same size";
  EXPECT_EQ(TipRect(slider).bottom - TipRect(slider).top, size.cy);
  host.Advance(600);
  EXPECT_TRUE(TipShown(slider)) << "the second show restarted the delay";
  host.Advance(400);
  EXPECT_FALSE(TipShown(slider));

  // A tip hidden by its delay must come back on the next move over the thumb.
  host.Move(XOf(0.75f), Y());
  EXPECT_TRUE(TipShown(slider));
  host.Move(XOf(0.1f), Y());
  EXPECT_EQ(slider->GetValueTip(), nullptr) << "off the thumb the tip goes";
}

TEST_F(SliderTest, TheTipOfAVerticalSliderSitsLeftOfTheThumbWithWholeNumbers) {
  SkinTestHost host(300, 300);
  auto* slider = new CxSkinSlider();
  IxSkinSlider* s = slider;
  s->SetOrientation(0);
  s->SetBarSkin(barV_);
  s->SetThumbSkin(thumb_);
  s->SetMax(10);
  s->ShowValueTip(TRUE);
  slider->WritePos(4);
  host.Add(slider, RECT{150, 40, 161, 251});
  const RECT thumb = slider->GetThumbRect();
  // 4 of 10 lies 6 tenths down from the top: 196 * 6 / 10 = 117 in whole numbers. The thumb's half
  // height, 7, is added for its centre and taken off again for its top.
  EXPECT_EQ(thumb.top, 7 + 196 * 6 / 10 - 7) << "the maximum at the top";
  host.Move(150 + 5, 40 + (thumb.top + thumb.bottom) / 2);
  ASSERT_TRUE(TipShown(slider));
  EXPECT_EQ(slider->GetValueTip()->GetText(), u"4");
  const RECT tip = TipRect(slider);
  const POINT thumbLeft = host.ToScreen(150 + thumb.left, 40 + (thumb.top + thumb.bottom) / 2);
  // The same 2-pixel gap as above a horizontal thumb, here to the left, with the tip centred on
  // the thumb's height.
  EXPECT_EQ(tip.right, thumbLeft.x - 2);
  EXPECT_NEAR((tip.top + tip.bottom) / 2.0, thumbLeft.y, 1.0);
}

}  // namespace
