// The skin control base: transform and its bounding box, the clip wedge, the font size rule, enabling,
// freezing, the default face and the handler lookup, through a skinned dialog on the desktop.
#include <gtest/gtest.h>

#include <cstring>

#include "panel/ui/handler_interface.h"
#include "panel/ui/controls/skin_exception.h"
#include "panel/ui/testing/skin_test_host.h"
#include "platform/gui/gdiplus/gdiplus.h"
#include "platform/testing/image_probes.h"
#include "platform/win32/error.h"
#include "platform/win32/registry.h"

namespace {

using panel_testing::ProbeContainer;
using panel_testing::ProbeControl;
using panel_testing::SkinTest;
using panel_testing::SkinTestHost;

// A failing EXPECT_TRUE prints no more than "false", so the callers that need the numbers stream
// Show of the rectangle behind it.
bool SameRect(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

std::string Show(const RECT& r) {
  return "(" + std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
         std::to_string(r.bottom) + ")";
}

using SkinCtrlTest = SkinTest;

TEST_F(SkinCtrlTest, RotationGivesTheBoundingBoxOnTheSameCentreAndPaintsAboutThePivot) {
  SkinTestHost host(400, 300);
  auto* control = host.Add(new ProbeControl(u"Gauge"), RECT{100, 100, 200, 140});
  EXPECT_TRUE(SameRect(control->GetRect(), RECT{100, 100, 200, 140})) << "no transform: the layout rectangle";
  EXPECT_TRUE(SameRect(control->GetPaintRect(), control->GetRect()));
  // The mark lies at (90,20) inside the control, which is (190,120) on the dialog: 40 px right of
  // the centre (150,120). A quarter turn clockwise takes it 40 px below the centre, to (150,160),
  // where the snapshot is probed later.
  control->SetMark(POINT{90, 20}, 0xFFFF0000);

  // The 100x40 rectangle turned by 90 degrees becomes 40x100 about the same centre: 150-20 = 130
  // to 170 across, 120-50 = 70 to 170 down. GetPaintRect keeps the layout rectangle, so painting
  // code must not take its corner from GetRect once a transform is set.
  control->SetRotateAngle(90, TRUE);
  const RECT rotated = control->GetRect();
  EXPECT_TRUE(SameRect(rotated, RECT{130, 70, 170, 170})) << Show(rotated);
  EXPECT_TRUE(SameRect(control->GetPaintRect(), RECT{100, 100, 200, 140})) << "painted from the layout corner";
  host.Root().Invalidate(TRUE);
  const sim::gui::Image shown = host.Snapshot();
  EXPECT_TRUE(sim::testing::PixelIs(shown, POINT{150, 160}, 0xFFFF0000, 8)) << "40 px below the centre";
  // x 190 is beyond the turned box's right edge at 170, so the background must show here without
  // any tolerance.
  EXPECT_TRUE(sim::testing::PixelIs(shown, POINT{190, 120}, 0xFF808080, 0)) << "nothing left where it was";

  // The count is taken after the first turn has been presented. The TRUE in the next call asks for
  // a redraw, yet an unchanged angle must not cause one.
  const unsigned presents = host.Presents();
  control->SetRotateAngle(90, TRUE);
  EXPECT_EQ(host.Presents(), presents) << "the stored angle changes nothing";
}

TEST_F(SkinCtrlTest, ScaleThresholdAndAnOffCentreOriginKeepsItsPlace) {
  SkinTestHost host(400, 300);
  auto* control = host.Add(new ProbeControl(u"Knob"), RECT{100, 100, 200, 140});
  // The cut-off for "no scale" lies somewhere between 0.0005 and 0.002 away from 1; the two calls
  // bracket it from either side.
  control->SetScaleX(1.0005);
  EXPECT_FALSE(control->HasTransform()) << "1.0005 counts as no scale";
  control->SetScaleX(1.002);
  EXPECT_TRUE(control->HasTransform()) << "1.002 counts";
  control->SetScaleX(1.0);
  control->SetScale(2, 3, FALSE);
  EXPECT_EQ(control->GetScaleX(), 2);
  EXPECT_EQ(control->GetScaleY(), 3);
  control->SetScale(1, 1, FALSE);
  EXPECT_TRUE(SameRect(control->GetRect(), RECT{100, 100, 200, 140}));

  // The pivot fields are written directly, which moves the pivot from the centre to the layout's
  // top-left corner before the next angle is set.
  control->m_dOriginX = 0;
  control->m_dOriginY = 0;
  control->SetRotateAngle(30, FALSE);
  const RECT first = control->GetRect();
  // Going to 31 and back to 30 must land on the same box. That holds if the box is computed from
  // the layout rectangle; one computed from the previous box would grow or drift with each turn.
  control->SetRotateAngle(31, FALSE);
  control->SetRotateAngle(30, FALSE);
  EXPECT_TRUE(SameRect(control->GetRect(), first)) << Show(first) << " then " << Show(control->GetRect());
  // About (100,100) the bottom-left corner, 40 px below the pivot, swings left by 40 * sin 30 =
  // 20, which gives 100-20 = 80.
  EXPECT_EQ(first.left, 80) << "rotated about the top-left corner: " << Show(first);
}

// The wedge's apex is the middle of the bottom edge. On the wide control its sides reach the top
// edge and three points are enough; on the tall one they meet the left and right edges first, so
// the top corners are added and there are five. At angle 0 both sides fall on one vertical line
// and the two end points coincide.
TEST_F(SkinCtrlTest, ClipWedgeCorners) {
  struct Case {
    int angle, width, height;
    std::vector<POINT> corners;
  };
  // For 90 degrees on 200x50 the apex is (100,50) and each side leans 45 degrees, so it runs 50 px
  // sideways over the height of 50. The left end is at 100-50 = 50; the right one is pinned at
  // 149, so a change in rounding shows here.
  const Case cases[] = {
      {90, 200, 50, {{50, 0}, {100, 50}, {149, 0}}},
      {90, 50, 200, {{0, 0}, {0, 150}, {25, 200}, {50, 150}, {50, 0}}},
      {0, 100, 100, {{50, 0}, {50, 100}, {50, 0}}},
  };
  SkinTestHost host(400, 300);
  for (const Case& c : cases) {
    auto* control = host.Add(new ProbeControl(u"Wedge"), RECT{0, 0, c.width, c.height});
    control->SetClipAngle(c.angle, FALSE);
    Gdiplus::GraphicsPath* path = control->GetClipPath();
    ASSERT_NE(path, nullptr) << c.angle;
    const INT count = path->GetPointCount();
    // The count has to be right before the loop goes on, because it is also the index limit for
    // the expected corners.
    ASSERT_EQ(count, static_cast<INT>(c.corners.size())) << c.angle << " on " << c.width << "x" << c.height;
    std::vector<Gdiplus::PointF> points(static_cast<size_t>(count));
    path->GetPathPoints(points.data(), count);
    for (INT i = 0; i < count; ++i) {
      EXPECT_EQ(points[i].X, c.corners[i].x) << c.angle << " corner " << i;
      EXPECT_EQ(points[i].Y, c.corners[i].y) << c.angle << " corner " << i;
    }
    const unsigned presents = host.Presents();
    control->SetClipAngle(c.angle, TRUE);
    EXPECT_EQ(host.Presents(), presents) << "the same angle does nothing";
    // At 180 there is no clip path at all, and leaving the wedge costs one present, counted from
    // before the repeated call.
    control->SetClipAngle(180, TRUE);
    EXPECT_EQ(control->GetClipPath(), nullptr);
    EXPECT_EQ(host.Presents(), presents + 1);
  }
}

TEST_F(SkinCtrlTest, FontSizeAbove200ThrowsAndKeepsTheSize) {
  SkinTestHost host(100, 100);
  auto* control = host.Add(new ProbeControl(u"Text"), RECT{0, 0, 50, 20});
  EXPECT_EQ(control->GetFontSize(), 10.0);
  // EXPECT_THROW could not look at the message, so the exception is caught by hand and ADD_FAILURE
  // covers the path where nothing is thrown.
  try {
    control->SetFontSize(201);
    ADD_FAILURE() << "201 was taken";
  } catch (const CxSkinControlsException& e) {
    EXPECT_EQ(e.GetMessage(), u"CxSkinCtrl::SetFontSize: font size is invalid (nFontSize=201)!");
  }
  EXPECT_EQ(control->GetFontSize(), 10.0);
  // 200 itself is still accepted; the limit is inclusive.
  control->SetFontSize(200);
  EXPECT_EQ(control->GetFontSize(), 200.0);
  // The parameter is unsigned, so -5 arrives as 4294967291 and fails the same upper limit as 201.
  // No separate check for negative sizes is needed.
  EXPECT_THROW(control->SetFontSize(static_cast<unsigned>(-5)), CxSkinControlsException) << "negative is above 200";
  EXPECT_EQ(control->GetFontSize(), 200.0);
}

TEST_F(SkinCtrlTest, DisablingRepaintsOnceAndRestoresTheArrow) {
  SkinTestHost host(200, 100);
  auto* control = host.Add(new ProbeControl(u"Hand"), RECT{20, 20, 120, 60});
  // 32649 is the system's hand cursor and 32512, expected after disabling, its arrow.
  control->SetCursor(32649, TRUE);
  host.Move(50, 40);
  EXPECT_EQ(host.CursorId(), 32649u) << "the control's cursor over it";
  const unsigned presents = host.Presents();
  // The mouse is not moved between this call and the cursor check, so the arrow has to come back
  // through the disabling itself and not through the next mouse move.
  control->EnableWindow(FALSE, TRUE);
  EXPECT_EQ(host.Presents(), presents + 1);
  EXPECT_EQ(host.CursorId(), 32512u);
  control->EnableWindow(FALSE, TRUE);
  EXPECT_EQ(host.Presents(), presents + 1) << "a second identical call does nothing";
  // The earlier move may have left entries in the log. Clearing it limits the loop below to what
  // the click brings; other events may still arrive, a press may not.
  control->events.clear();
  host.Click(50, 40);
  for (const std::string& event : control->events)
    EXPECT_EQ(event.find("Down"), std::string::npos) << "disabled: no press";
}

TEST_F(SkinCtrlTest, AFrozenControlIsPassedThrough) {
  SkinTestHost host(200, 200);
  // Both controls cover (60,60) and the frozen one is added later, above the other. The lower
  // control starts at (0,0), so its logged coordinates equal the dialog's.
  auto* below = host.Add(new ProbeControl(u"Below"), RECT{0, 0, 150, 150});
  auto* frozen = host.Add(new ProbeControl(u"Frozen"), RECT{20, 20, 120, 120});
  frozen->SetFreeze(TRUE);
  host.Move(60, 60);
  host.Click(60, 60);
  EXPECT_TRUE(frozen->events.empty());
  // An assertion that stops the test, since front() on an empty vector is undefined.
  ASSERT_FALSE(below->events.empty());
  EXPECT_EQ(below->events.front(), "Move(60,60)");
  EXPECT_NE(std::find(below->events.begin(), below->events.end(), "Down(60,60)"), below->events.end());
  EXPECT_EQ(host.Focus(), below) << "the press focused what lay beneath";
}

TEST_F(SkinCtrlTest, DefaultFaceFromTheRegistrySubstitute) {
  struct Case {
    const char* name;
    // Type 0 marks the case in which no value is written at all.
    DWORD type;
    std::u16string data;  // stored without its terminator unless it has one
    DWORD bytes;
    std::u16string face;
  };
  const std::u16string fifty(50, u'A');
  // Lengths are in bytes, two to a character: "Verdana" with its terminator is 16. Fifty
  // characters without one take 100 bytes and come back as 49, the last place going to the
  // terminator. At 104 bytes the value is too long, and the fallback Tahoma is used rather than a
  // shortened name.
  const Case cases[] = {
      {"no value", 0, u"", 0, u"Tahoma"},
      {"a terminated string", REG_SZ, std::u16string(u"Verdana\0", 8), 16, u"Verdana"},
      {"an unterminated 100-byte string", REG_SZ, fifty, 100, std::u16string(49, u'A')},
      {"a longer value", REG_SZ, fifty + u"BB", 104, u"Tahoma"},
      {"not a string", REG_BINARY, std::u16string(u"Verdana\0", 8), 16, u"Tahoma"},
  };
  for (const Case& c : cases) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Microsoft\\Windows NT\\CurrentVersion\\FontSubstitutes",
                              0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // The key is shared by the cases, so the value of the previous one has to go first. The result
    // is ignored because the value may not exist.
    RegDeleteValueW(key, u"MS Shell Dlg 2");
    if (c.type)
      RegSetValueExW(key, u"MS Shell Dlg 2", 0, c.type, reinterpret_cast<const BYTE*>(c.data.data()), c.bytes);
    RegCloseKey(key);
    // The face name is remembered between controls. Without this call, a later case would see the
    // name found by an earlier one.
    CxSkinCtrl::ForgetDefaultFaceName();
    ProbeControl control(u"Face");
    EXPECT_EQ(control.GetFontName(), c.face) << c.name;
  }
}

TEST_F(SkinCtrlTest, HandlerLookupWalksUpThroughContainers) {
  SkinTestHost host(300, 300);
  // Neither container has a handler of its own, so the search from the innermost control passes
  // both and ends at the root, which answers for the dialog.
  auto* outer = host.Add(new ProbeContainer, RECT{0, 0, 300, 300});
  auto* inner = host.Add(new ProbeContainer, RECT{10, 10, 200, 200}, outer);
  auto* control = host.Add(new ProbeControl(u"Deep"), RECT{5, 5, 50, 50}, inner);
  IHandler* dialogHandler = host.Dialog().GetHandler();
  ASSERT_NE(dialogHandler, nullptr);
  EXPECT_EQ(control->FindHandler(), dialogHandler);
  EXPECT_EQ(control->FindHandlerOwner(), &host.Root());

  control->SetName(u"Deep");
  // The calls go through the handler that was found, and their arrival in the host's lines shows
  // that it is the one the dialog really reports to.
  control->FindHandler()->OnButtonClick(control->GetName());
  control->FindHandler()->OnSliderPosChanged(u"Vol", 0.5f, 0);
  EXPECT_EQ(host.Lines(), (std::vector<std::u16string>{u"Click(Deep)", u"Slider(Vol, 0.5, 0)"}));

  // A handler of the inner panel (here the dialog's, moved) takes over below it.
  inner->SetHandler(host.Dialog().DetachHandler());
  EXPECT_EQ(control->FindHandler(), dialogHandler);
  EXPECT_EQ(control->FindHandlerOwner(), inner);
  // The search goes upwards from where it starts, so a handler on the inner panel is invisible to
  // the outer one.
  EXPECT_EQ(outer->FindHandler(), nullptr) << "nothing above the panel now";
  // The handler is handed back before the host is torn down, so the dialog holds its own handler
  // again and the inner panel keeps none.
  host.Dialog().SetHandler(inner->DetachHandler());
}

TEST_F(SkinCtrlTest, EmptyTextFitsToNothingAndCopyToCarriesTheLook) {
  SkinTestHost host(200, 100);
  auto* control = host.Add(new ProbeControl(u"Label"), RECT{10, 10, 90, 40});
  // Fitting changes the size and leaves the top-left corner where it was, hence the empty
  // rectangle at (10,10).
  control->FitToText();
  EXPECT_EQ(control->GetLayout().width, 0);
  EXPECT_EQ(control->GetLayout().height, 0);
  EXPECT_TRUE(SameRect(control->GetRect(), RECT{10, 10, 10, 10}));

  control->SetText(u"Volume");
  control->SetFontSize(12);
  control->SetTextHAlign(2);
  // The exact size depends on the font's metrics, so just lower bounds are checked.
  const SIZE measured = control->MeasureText();
  EXPECT_GT(measured.cx, 5);
  EXPECT_GT(measured.cy, 0);
  // The copy is not passed to host.Add; that its parent is the root afterwards is the work of
  // CopyTo, which takes over the place in the tree along with the text and font settings.
  ProbeControl* copy = new ProbeControl(u"Copy");
  control->CopyTo(copy);
  EXPECT_EQ(copy->GetParent(), &host.Root());
  EXPECT_EQ(copy->GetText(), u"Volume");
  EXPECT_EQ(copy->GetFontSize(), 12.0);
  EXPECT_EQ(copy->GetTextHAlign(), 2);
}

}  // namespace
