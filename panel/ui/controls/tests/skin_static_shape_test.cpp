// The static text and image control and the shape control on a skinned dialog: self-sizing, the wide
// box of a long unwrapped text, border lines, the disabled picture, the window drag from a label;
// gradient bands, the stop rules, the gradient centre and the outlined triangle.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "panel/ui/controls/skin_shape.h"
#include "panel/ui/controls/skin_exception.h"
#include "panel/ui/controls/skin_static.h"
#include "panel/ui/testing/skin_test_host.h"
#include "platform/testing/image_probes.h"

namespace {

using panel_testing::SkinTest;
using panel_testing::SkinTestHost;
using sim::testing::BoundsOfInk;
using sim::testing::ChannelsNear;
using sim::testing::PixelIs;
using sim::testing::RegionIs;

using SkinStaticTest = SkinTest;
using SkinShapeTest = SkinTest;

constexpr std::uint32_t kRed = 0xFFFF0000, kGreen = 0xFF00FF00, kBlue = 0xFF0000FF;

// Mixes `over` onto `under` channel by channel, rounding to the nearest value. The loop stops
// before the top byte, so the result stays opaque. Example: 255 over 128 at 0.4 is 128 + 50.8 +
// 0.5, cut to 179.
std::uint32_t Blend(std::uint32_t under, std::uint32_t over, double alpha) {
  std::uint32_t out = 0xFF000000;
  for (int shift = 0; shift < 24; shift += 8) {
    const double a = (under >> shift) & 0xFF, b = (over >> shift) & 0xFF;
    out |= static_cast<std::uint32_t>(a + (b - a) * alpha + 0.5) << shift;
  }
  return out;
}

TEST_F(SkinStaticTest, SizesItselfFromThePictureOrTheText) {
  const std::u16string picture = PutImage("Skin\\pic.png", 37, 23, kRed);
  SkinTestHost host(800, 600);
  auto* image = new CxSkinStatic;
  image->SetSkin(picture);
  // A rectangle without width and height asks the control to size itself, keeping the given
  // corner; the picture's 37 x 23 pixels must come back as its size.
  host.Add(image, RECT{10, 10, 10, 10});
  EXPECT_EQ(image->GetRect().right - image->GetRect().left, 37);
  EXPECT_EQ(image->GetRect().bottom - image->GetRect().top, 23);

  auto* label = new CxSkinStatic;
  label->SetText(u"Label");
  host.Add(label, RECT{10, 100, 10, 100});
  // Measured after the add and used as the expected size, so the check does not depend on the
  // metrics of a certain font.
  const SIZE measured = label->MeasureText();
  EXPECT_EQ(label->GetRect().right - label->GetRect().left, measured.cx);
  EXPECT_EQ(label->GetRect().bottom - label->GetRect().top, measured.cy);
  EXPECT_TRUE(label->m_bSizedToText);

  // 300 wide letters at size 100 would go far beyond the dialog. In this 800 x 600 host the width
  // must stop at 600 and the height at 400.
  auto* huge = new CxSkinStatic;
  huge->SetText(std::u16string(300, u'W'));
  huge->SetFontSize(100);
  host.Add(huge, RECT{0, 0, 0, 0});
  EXPECT_EQ(huge->GetRect().right - huge->GetRect().left, 600);
  EXPECT_GT(huge->GetRect().bottom - huge->GetRect().top, 0);
  EXPECT_LE(huge->GetRect().bottom - huge->GetRect().top, 400);

  // A failed load throws and also drops the picture set before, so the control does not keep
  // showing the old one.
  EXPECT_THROW(image->SetSkin(u"C:\\Skin\\missing.png"), CxSkinControlsException);
  EXPECT_EQ(image->GetContentImage(), nullptr);
}

TEST_F(SkinStaticTest, ALongUnwrappedTextIsDrawnInABoxAsWideAsTheText) {
  SkinTestHost host(400, 200);
  // Sampled before the label exists, as the colour against which ink is told apart.
  const std::uint32_t background = host.Pixel(5, 5);
  auto* label = new CxSkinStatic;
  label->SetText(u"WWWWWWWWWW");
  label->SetTextColor(0xFF000000);
  host.Add(label, RECT{100, 50, 140, 90});
  label->Redraw(TRUE);
  // The case needs a text wider than the 40-pixel label; with a narrower one the checks below
  // would prove nothing about the box.
  ASSERT_GT(label->m_szText.cx, 40);
  host.Pump();
  const auto ink = BoundsOfInk(host.Snapshot(), background, 40);
  ASSERT_TRUE(ink.has_value());
  // Centred in a 40-pixel box the text would start far left of the label and be cut at its left edge;
  // centred in a box as wide as itself it starts just inside.
  EXPECT_GT(ink->left, 101) << ink->left << ".." << ink->right;
  EXPECT_LE(ink->left, 108) << ink->left << ".." << ink->right;
  // The right bound is exclusive, so 140 means that ink reaches the label's last column, 139, and
  // none is drawn beyond it.
  EXPECT_EQ(ink->right, 140) << "clipped at the label's right edge";
}

// The four parts switch the sides on and off. "1,0,1,0" draws the left and right lines without top
// and bottom, while a list of two parts is dropped as a whole and draws no line, not even the one
// its first part asks for.
TEST_F(SkinStaticTest, BorderLinesNeedFourParts) {
  SkinTestHost host(300, 200);
  const std::uint32_t background = host.Pixel(5, 5);
  struct Case {
    std::u16string lines;
    bool left, right;
  };
  int top = 10;
  for (const Case& c : {Case{u"1,0,1,0", true, true}, Case{u"1,0", false, false}}) {
    auto* framed = new CxSkinStatic;
    framed->SetBorderColor(kRed);
    framed->SetBorderLines(c.lines);
    host.Add(framed, RECT{50, top, 150, top + 40});
    framed->Redraw(TRUE);
    host.Pump();
    const auto shown = host.Snapshot();
    // Columns 50 and 149 are the first and last of the frame, sampled halfway down so that no top
    // or bottom line can colour them.
    EXPECT_EQ(!ChannelsNear(shown.At(50, top + 20), background, 8), c.left) << "left";
    EXPECT_EQ(!ChannelsNear(shown.At(149, top + 20), background, 8), c.right) << "right";
    EXPECT_TRUE(PixelIs(shown, POINT{100, top}, background, 8)) << "top";
    EXPECT_TRUE(PixelIs(shown, POINT{100, top + 39}, background, 8)) << "bottom";
    // Each frame is 40 high, so steps of 60 keep the cases 20 pixels apart.
    top += 60;
  }
}

TEST_F(SkinStaticTest, ADisabledPictureIsFaded) {
  const std::u16string picture = PutImage("Skin\\pic.png", 40, 40, kRed);
  SkinTestHost host(300, 200);
  // Read where the picture will lie, before it is added, because the faded picture is expected to
  // be a mix with this colour.
  const std::uint32_t background = host.Pixel(70, 70);
  auto* image = new CxSkinStatic;
  image->SetSkin(picture);
  host.Add(image, RECT{50, 50, 90, 90});
  image->EnableWindow(FALSE, TRUE);
  host.Pump();
  // A disabled picture keeps 40% of its own colour over the background; the tolerance of 3 leaves
  // room for rounding.
  EXPECT_TRUE(PixelIs(host.Snapshot(), POINT{70, 70}, Blend(background, kRed, 0.4), 3));

  auto* label = new CxSkinStatic;
  label->SetText(u"WWW");
  // Large letters have strokes thick enough to hold pixels of the full text colour, which the
  // probe needs besides the blended edges.
  label->SetFontSize(24);
  label->SetFontStyle(1);
  label->SetTextColor(kBlue);
  label->SetDisabledTextColor(kGreen);
  host.Add(label, RECT{120, 50, 220, 110});
  label->EnableWindow(FALSE, TRUE);
  host.Pump();
  EXPECT_TRUE(sim::testing::BoundsOfColor(host.Snapshot(), kGreen, 16)) << "the disabled text colour";
  // The wide tolerance makes this check stricter: even a shade near the normal text colour would
  // fail it.
  EXPECT_FALSE(sim::testing::BoundsOfColor(host.Snapshot(), kBlue, 60));
}

TEST_F(SkinStaticTest, APressOnALabelDragsTheWindow) {
  SkinTestHost host(300, 200);
  auto* label = new CxSkinStatic;
  label->SetText(u"Drag me");
  host.Add(label, RECT{50, 50, 200, 90});
  const RECT before = host.WindowRect();
  // The path goes 40 pixels right and 20 down in two moves, and the window must follow by exactly
  // that.
  host.Drag({{60, 60}, {80, 70}, {100, 80}});
  const RECT after = host.WindowRect();
  EXPECT_EQ(after.left - before.left, 40);
  EXPECT_EQ(after.top - before.top, 20);
}

TEST_F(SkinShapeTest, ADefaultShapeDrawsNothing) {
  SkinTestHost host(300, 200);
  const std::uint32_t background = host.Pixel(70, 70);
  // Without a type, fill or colour being set, the shape must leave each pixel of its area as it
  // was.
  host.Add(new CxSkinShape, RECT{50, 50, 150, 100})->Redraw(TRUE);
  host.Pump();
  EXPECT_TRUE(RegionIs(host.Snapshot(), RECT{50, 50, 150, 100}, background));
}

TEST_F(SkinShapeTest, GradientStopsDrawBands) {
  struct Probe {
    // Distance from the start of the gradient, in pixels of the vertical case; the horizontal case
    // doubles it.
    int along;
    std::uint32_t colour;
  };
  // Checks both ends and the two pixels on either side of the middle stop. 24 and 25 must both be
  // near green, so the two bands have to meet there without a gap or a jump.
  const std::vector<Probe> probes = {{0, kRed}, {24, kGreen}, {25, kGreen}, {49, kBlue}};
  for (bool vertical : {true, false}) {
    SkinTestHost host(300, 200);
    auto* shape = new CxSkinShape;
    // The shape draws in a box 2 pixels smaller each way, 100 x 50, which puts the middle stop at
    // column 50 or row 25.
    shape->SetWidth(102);
    shape->SetHeight(52);
    shape->SetFill(CxSkinShape::kFillGradient);
    // The points are shares of the box, not pixels: (0, 0) to (0, 1) runs from top to bottom and
    // (0, 0) to (1, 0) from left to right.
    shape->SetGradientStartPoint(0, 0);
    if (vertical) shape->SetGradientEndPoint(0, 1);
    else shape->SetGradientEndPoint(1, 0);
    EXPECT_EQ(shape->AddGradientStop(0, kRed), 1);
    EXPECT_EQ(shape->AddGradientStop(0.5, kGreen), 1);
    EXPECT_EQ(shape->AddGradientStop(1, kBlue), 1);
    host.Add(shape, RECT{20, 20, 122, 72});
    shape->Redraw(TRUE);
    host.Pump();
    const auto shown = host.Snapshot();
    // Vertical: two 25-pixel bands over the 50-pixel box; horizontal: two 50-pixel columns of 100.
    const int scale = vertical ? 1 : 2;
    for (const Probe& p : probes) {
      const POINT at = vertical ? POINT{70, 20 + p.along} : POINT{20 + p.along * scale, 40};
      EXPECT_TRUE(PixelIs(shown, at, p.colour, 40)) << vertical << " at " << p.along;
    }
    // Row 12 of 25, or column 25 of 50, is about halfway through the first band, where red and
    // green are each near 128; the tolerance of 40 takes up the uneven half.
    const POINT middle = vertical ? POINT{70, 20 + 12} : POINT{20 + 25, 40};
    EXPECT_TRUE(PixelIs(shown, middle, 0xFF808000, 40)) << "halfway from red to green";
  }
}

TEST_F(SkinShapeTest, StopsAndTheGradientCentre) {
  CxSkinShape shape;
  // The result tells whether the stop was taken: 1 if added, 0 if refused. 0.5 is refused right
  // after the first 0.5 and again once 0.6 has followed, so two stops remain.
  EXPECT_EQ(shape.AddGradientStop(0.5, kRed), 1);
  EXPECT_EQ(shape.AddGradientStop(0.5, kGreen), 0);
  EXPECT_EQ(shape.AddGradientStop(0.6, kGreen), 1);
  EXPECT_EQ(shape.AddGradientStop(0.5, kBlue), 0);
  EXPECT_EQ(shape.GetStops().size(), 2u);

  auto offsets = [](const CxSkinShape& s) {
    std::vector<double> out;
    for (const CGradientStop* stop : s.GetStops()) out.push_back(stop->m_dOffset);
    return out;
  };
  shape.SetGradientCenter(0.3);
  EXPECT_EQ(offsets(shape), (std::vector<double>{0.5, 0.6})) << "two stops: unchanged";

  struct Case {
    double centre;
    std::vector<double> expected;
  };
  // With three stops the middle one goes to the centre, the end nearer to it stays, and the other
  // end comes in to 0.5. A centre of 0.1 turns 0, 0.5, 1 into 0, 0.1, 0.5, and 0.9 turns it into
  // 0.5, 0.9, 1.
  for (const Case& c : {Case{0.1, {0, 0.1, 0.5}}, Case{0.9, {0.5, 0.9, 1}}}) {
    CxSkinShape three;
    three.AddGradientStop(0, kRed);
    three.AddGradientStop(0.5, kGreen);
    three.AddGradientStop(1, kBlue);
    three.SetGradientCenter(c.centre);
    const std::vector<double> got = offsets(three);
    // An assertion, not an expectation, because the loop reads three entries.
    ASSERT_EQ(got.size(), 3u);
    for (size_t i = 0; i < 3; ++i) EXPECT_NEAR(got[i], c.expected[i], 1e-12) << c.centre;
  }
  // Four stops are left alone just as two are, so the centre has no effect on either number.
  CxSkinShape four;
  for (double o : {0.0, 0.2, 0.4, 0.8}) four.AddGradientStop(o, kRed);
  four.SetGradientCenter(0.5);
  EXPECT_EQ(offsets(four), (std::vector<double>{0.0, 0.2, 0.4, 0.8}));
}

TEST_F(SkinShapeTest, AnOutlinedTriangleJoinsItsCorners) {
  SkinTestHost host(300, 200);
  const std::uint32_t background = host.Pixel(70, 70);
  auto* shape = new CxSkinShape;
  shape->SetType(CxSkinShape::kTriangle);
  shape->SetFill(0);
  shape->SetColor(kRed);
  // 52 x 42 leaves a box of 50 x 40, from which the corner points below follow.
  host.Add(shape, RECT{50, 50, 102, 92});
  shape->Redraw(TRUE);
  host.Pump();
  const auto shown = host.Snapshot();
  // Corners (25, 0), (50, 40), (0, 40) and the middles of the sides.
  for (POINT p : {POINT{25, 0}, POINT{50, 40}, POINT{0, 40}, POINT{25, 40}, POINT{12, 20}, POINT{37, 20}})
    EXPECT_FALSE(ChannelsNear(shown.At(50 + p.x, 50 + p.y), background, 30)) << p.x << "," << p.y;
  // (25, 30) within the shape, well inside the triangle: 30 rows down it reaches from about column
  // 6 to column 44.
  EXPECT_TRUE(PixelIs(shown, POINT{75, 80}, background, 8)) << "outline only";
}

}  // namespace
