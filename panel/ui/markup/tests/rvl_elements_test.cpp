// The markup element base and its common attributes, the window element over a skinned dialog and the
// canvas element of panels: clamps, flags, handlers found by name, the build's last steps.
#include "panel/ui/markup/rvl_elements.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "panel/ui/panel_services.h"
#include "panel/ui/controls/skin_panel.h"
#include "panel/ui/markup/tests/markup_window_support.h"
#include "platform/gui/input.h"
#include "platform/testing/image_probes.h"

namespace {

using panel_testing::MarkupWindowTest;
using panel_testing::SkinTestHost;
using sim::testing::PixelIs;
using Attributes = std::vector<std::pair<std::u16string, std::u16string>>;

using RvlElementsTest = MarkupWindowTest;

// A canvas element with its own panel, which stays with the test (no window owns it).
struct LooseCanvas {
  // The canvas element makes its panel in its constructor. The element is declared first, so it
  // exists when the panel is fetched from it.
  LooseCanvas() : element(new CRvlCanvas), panel(dynamic_cast<CxSkinPanel*>(element->GetControl())) {}
  ~LooseCanvas() {
    // Release does not take the panel along. It has no window to own it, so it is deleted here,
    // after the element.
    element->Release();
    delete panel;
  }
  CRvlCanvas* element;
  CxSkinPanel* panel;
};

TEST_F(RvlElementsTest, CommonAttributesThroughTheElement) {
  services_->SetString(u"ml_ok", u"OK");
  struct Case {
    // A list of pairs and not a map: the order counts, and several rows set the same name twice to
    // show what the second value does to the first.
    Attributes attributes;
    std::function<void(CxSkinPanel&)> check;
    // Only the row on font scaling changes it: size 10 at 120 dpi becomes 10 * 96 / 120 = 8.
    int dpi = 96;
  };
  // Opacity turns into its opposite in percent, so 0.25 gives 75, after clamping to 0..1. A scale
  // above 10 is clamped to 10, but one below 0.1 falls back to 1.0. A skew angle is divided by 45,
  // so 30 gives 0.6667, and beyond 45 either way the result is 1.0, also for -46. Font styles add
  // up as bold 1, italic 2 and underline 4: all three give 7, and a later Normal takes only the
  // bold away, leaving 6.
  const std::vector<Case> cases = {
      {{{u"Opacity", u"0.25"}}, [](CxSkinPanel& p) { EXPECT_EQ(p.GetTransparency(), 75); }},
      {{{u"Opacity", u"1.5"}}, [](CxSkinPanel& p) { EXPECT_EQ(p.GetTransparency(), 0); }},
      {{{u"Opacity", u"-1"}}, [](CxSkinPanel& p) { EXPECT_EQ(p.GetTransparency(), 100); }},
      {{{u"RotateAngle", u"400"}}, [](CxSkinPanel& p) { EXPECT_EQ(p.GetRotateAngle(), 360); }},
      {{{u"RotateAngle", u"-30"}}, [](CxSkinPanel& p) { EXPECT_EQ(p.GetRotateAngle(), 0); }},
      {{{u"ScaleX", u"0.05"}}, [](CxSkinPanel& p) { EXPECT_DOUBLE_EQ(p.GetScaleX(), 1.0); }},
      {{{u"ScaleX", u"0.1"}}, [](CxSkinPanel& p) { EXPECT_DOUBLE_EQ(p.GetScaleX(), 0.1); }},
      {{{u"ScaleX", u"12"}}, [](CxSkinPanel& p) { EXPECT_DOUBLE_EQ(p.GetScaleX(), 10); }},
      {{{u"SkewAngleX", u"30"}}, [](CxSkinPanel& p) { EXPECT_NEAR(p.m_dShearX, 0.6666667, 1e-6); }},
      {{{u"SkewAngleX", u"-45"}}, [](CxSkinPanel& p) { EXPECT_DOUBLE_EQ(p.m_dShearX, -1.0); }},
      {{{u"SkewAngleX", u"-46"}}, [](CxSkinPanel& p) { EXPECT_DOUBLE_EQ(p.m_dShearX, 1.0); }},
      {{{u"SkewAngleY", u"46"}}, [](CxSkinPanel& p) { EXPECT_DOUBLE_EQ(p.m_dShearY, 1.0); }},
      {{{u"TransformOrigin", u"0.2"}, {u"TransformOrigin", u"0.1,0.2,0.3"}},
       [](CxSkinPanel& p) {
         // The origin needs exactly two numbers. One or three are accepted by SetAttribute but
         // change nothing, so both coordinates stay at the centre.
         EXPECT_DOUBLE_EQ(p.m_dOriginX, 0.5);
         EXPECT_DOUBLE_EQ(p.m_dOriginY, 0.5);
       }},
      {{{u"TransformOrigin", u"0.5,2"}},
       [](CxSkinPanel& p) {
         EXPECT_DOUBLE_EQ(p.m_dOriginX, 0.5);
         // Each coordinate is clamped to at most 1, so the 2 becomes 1.0 and does not void the
         // pair.
         EXPECT_DOUBLE_EQ(p.m_dOriginY, 1.0);
       }},
      {{{u"FontSize", u"0"}}, [](CxSkinPanel& p) { EXPECT_EQ(p.GetFontSize(), 1); }},
      {{{u"FontSize", u"-5"}}, [](CxSkinPanel& p) { EXPECT_EQ(p.GetFontSize(), 1); }},
      {{{u"FontSize", u"250"}}, [](CxSkinPanel& p) { EXPECT_EQ(p.GetFontSize(), 100); }},
      {{{u"FontSize", u"12.9"}}, [](CxSkinPanel& p) { EXPECT_EQ(p.GetFontSize(), 12); }},
      {{{u"FontSize", u"10"}}, [](CxSkinPanel& p) { EXPECT_EQ(p.GetFontSize(), 8); }, 120},
      {{{u"FontItalic", u"True"}, {u"FontUnderline", u"True"}, {u"FontWeight", u"Bold"}},
       [](CxSkinPanel& p) { EXPECT_EQ(p.GetFontStyle(), 7); }},
      {{{u"FontItalic", u"True"}, {u"FontUnderline", u"True"}, {u"FontWeight", u"Bold"}, {u"FontWeight", u"Normal"}},
       [](CxSkinPanel& p) { EXPECT_EQ(p.GetFontStyle(), 6); }},
      {{{u"Text", u"ml_ok"}},
       [](CxSkinPanel& p) {
         EXPECT_EQ(p.GetText(), u"OK");
         // The flag is set only when the text was found as a string key, which tells translated
         // text from literal text.
         EXPECT_TRUE(p.m_bKeyedText);
       }},
      {{{u"Text", u"plain"}},
       [](CxSkinPanel& p) {
         EXPECT_EQ(p.GetText(), u"plain");
         EXPECT_FALSE(p.m_bKeyedText);
       }},
      {{{u"Width", u"50"}, {u"Width", u"-1"}, {u"Height", u"-1"}},
       [](CxSkinPanel& p) {
         // On a control -1 is accepted but ignored: the width keeps its earlier 50, and the
         // height, never set otherwise, stays 0.
         EXPECT_EQ(p.GetLayout().width, 50);
         EXPECT_EQ(p.GetLayout().height, 0);
       }},
      {{{u"Visibility", u"Hidden"}}, [](CxSkinPanel& p) { EXPECT_FALSE(p.IsVisible()); }},
      {{{u"Visibility", u"Hidden"}, {u"Visibility", u"Collapsed"}}, [](CxSkinPanel& p) { EXPECT_TRUE(p.IsVisible()); }},
      {{{u"Background", u"#FF102030"}, {u"Background", u"Transparent"}},
       [](CxSkinPanel& p) { EXPECT_FALSE(p.m_bBackground); }},
      {{{u"Background", u"#FF102030"}, {u"Background", u"Transparent"}, {u"Background", u"#80405060"}},
       [](CxSkinPanel& p) {
         // Transparent switches the background off, and a later colour switches it on again,
         // keeping its own alpha byte, here 0x80.
         EXPECT_TRUE(p.m_bBackground);
         EXPECT_EQ(p.GetBackColor(), 0x80405060u);
       }},
      {{{u"Cursor", u"Hand"}}, [](CxSkinPanel& p) { EXPECT_EQ(p.GetCursor()->systemId, 32649u); }},
      {{{u"Cursor", u"Hand"}, {u"Cursor", u"Bogus"}},
       [](CxSkinPanel& p) { EXPECT_EQ(p.GetCursor(), ::LoadCursorW(nullptr, IDC_ARROW)); }},
      {{{u"Cursor", u"None"}},
       [](CxSkinPanel& p) {
         // None still sets a real cursor, not a null one. It comes from a resource, so it has no
         // system id, and "#301" is the Windows notation for the integer resource name 301.
         ASSERT_NE(p.GetCursor(), nullptr);
         EXPECT_EQ(p.GetCursor()->systemId, 0u);
         EXPECT_EQ(p.GetCursor()->name, u"#301");
       }},
  };
  for (const Case& c : cases) {
    // ScreenDpi is global and is read while the attributes are applied, so it is set before them,
    // and for every row, so that 120 does not carry over to the next.
    ScreenDpi = c.dpi;
    LooseCanvas canvas;
    std::u16string trace;
    for (const auto& [name, value] : c.attributes) {
      // TRUE is expected in every row, also where the value is clamped or ignored, such as an
      // unknown cursor or Visibility "Collapsed".
      EXPECT_TRUE(canvas.element->SetAttribute(name, value)) << std::string(name.begin(), name.end());
      trace += name + u"=" + value + u" ";
    }
    SCOPED_TRACE(std::string(trace.begin(), trace.end()));
    c.check(*canvas.panel);
  }
  // Restores the usual value for the lines below and for later tests in the same process.
  ScreenDpi = 96;

  // An empty value or an unknown name is not taken.
  LooseCanvas canvas;
  EXPECT_FALSE(canvas.element->SetAttribute(u"Opacity", u""));
  EXPECT_FALSE(canvas.element->SetAttribute(u"Nonsense", u"1"));
  // The refused empty value must leave the default opacity alone and not be read as zero, which
  // would give 100.
  EXPECT_EQ(canvas.panel->GetTransparency(), 0);
}

TEST_F(RvlElementsTest, WindowRootTakesItsHandlerAndIsShapedOnceBuilt) {
  RegisterHandlers({u"DlgTest"});
  services_->SetString(u"ml_title", u"Translated");
  PutImage("Skin\\back.png", 300, 200, 0xFF3050A0);
  const std::u16string file = Put("Skin\\dlg.rvl",
                                  "<Window Name=\"DlgTest\" Title=\"ml_title\" Width=\"300\" Height=\"200\" "
                                  "Background.Image=\"back.png\" CornerRadius=\"8\"><Canvas Left=\"10\" Top=\"10\" "
                                  "Width=\"50\" Height=\"40\"/></Window>");
  // Deliberately smaller than the 300 by 200 of the markup, so the size checked below can only
  // come from the build.
  SkinTestHost host(100, 100);
  ASSERT_TRUE(Controller()->CreateWindowFromMarkup(file, &host.Dialog(), nullptr));
  // A dialog root gives its handler the window but no Initialize, unlike the canvas root in the
  // next test.
  EXPECT_EQ(lines, (std::vector<std::u16string>{u"DlgTest.SetWindow(Dialog)"}));
  EXPECT_EQ(host.HandlerReleases(), 1) << "the host's own handler was replaced";
  ASSERT_EQ(handlers[u"DlgTest"]->Window(), &host.Root());
  EXPECT_EQ(host.Dialog().GetHandler(), handlers[u"DlgTest"]);
  EXPECT_EQ(host.Dialog().GetName(), u"DlgTest");
  // Read from the system window and not from the control, to show that the translated title
  // reached it.
  WCHAR title[32] = {};
  ::GetWindowTextW(host.Window(), title, 32);
  EXPECT_EQ(std::u16string(title), u"Translated");

  // Shaped after the build: the window has the markup's size, the image's colour and rounded corners.
  const RECT r = host.WindowRect();
  EXPECT_EQ(r.right - r.left, 300);
  EXPECT_EQ(r.bottom - r.top, 200);
  // The whole window is repainted and its messages are run before the pixels are read, otherwise
  // the snapshot could hold an older frame.
  host.Root().Invalidate(TRUE);
  host.Pump();
  // The centre of the window, clear of the child canvas, which ends at 60 across and 50 down. Each
  // channel may differ by 2.
  EXPECT_TRUE(PixelIs(host.Snapshot(), POINT{150, 100}, 0xFF3050A0, 2));
  // The top byte of the pixel is its alpha. The corner point lies outside the curve of radius 8.
  EXPECT_EQ(host.Pixel(0, 0) >> 24, 0u) << "a rounded corner is transparent";
  EXPECT_EQ(host.Root().GetChildCount(), 1);

  // Width -1 is stored on a window, ignored on a control.
  CRvlWindow* window = CRvlWindow::CreateInstance(&host.Dialog());
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(window->SetAttribute(u"Width", u"-1"));
  int width = 0, height = 0;
  window->GetSize(width, height);
  EXPECT_EQ(width, -1);
  // A window element has no position attribute, so Left is refused and not silently ignored.
  EXPECT_FALSE(window->SetAttribute(u"Left", u"5"));
  window->Release();
  EXPECT_EQ(CRvlWindow::CreateInstance(nullptr), nullptr);
}

TEST_F(RvlElementsTest, CanvasRootInitialisesItsHandlerOnceAfterTheWholeFile) {
  RegisterHandlers({u"PageTest", u"InnerTest"});
  const std::u16string file = Put("Skin\\page.rvl",
                                  "<Canvas Name=\"PageTest\"><Canvas Name=\"InnerTest\" Width=\"20\" Height=\"20\">"
                                  "<Panel Width=\"5\" Height=\"5\"/></Canvas></Canvas>");
  SkinTestHost host(200, 200);
  // The panel already stands in the window, and the file's outer Canvas is applied to it instead
  // of making another.
  auto* page = host.Add(new CxSkinPanel, RECT{0, 0, 200, 200});
  ASSERT_TRUE(Controller()->CreateWindowFromMarkup(file, page, nullptr));
  // Each handler gets its window as its element is built, so the page comes before the inner
  // canvas. Initialize follows once all children exist, and only for the root: InnerTest gets none
  // from this build.
  EXPECT_EQ(lines, (std::vector<std::u16string>{u"PageTest.SetWindow(Panel)", u"InnerTest.SetWindow(Panel)",
                                                 u"PageTest.Initialize()"}));
  ASSERT_EQ(page->GetChildCount(), 1);
  auto* inner = dynamic_cast<CxSkinPanel*>(page->GetChild(0));
  ASSERT_NE(inner, nullptr);
  EXPECT_EQ(inner->GetHandler(), handlers[u"InnerTest"]);
  EXPECT_EQ(inner->GetChildCount(), 1);

  // A background image that does not load fails the attribute and keeps the one before.
  PutImage("Skin\\tile.png", 4, 4, 0xFF00FF00);
  LooseCanvas canvas;
  EXPECT_TRUE(canvas.element->SetAttribute(u"Background.Image", u"tile.png"));
  // The pointer is kept to compare identity: a failed load must neither free nor replace the image
  // in use. Unlike the button images, a missing background is answered with FALSE.
  Gdiplus::Image* before = canvas.panel->GetBackgroundImage();
  ASSERT_NE(before, nullptr);
  EXPECT_FALSE(canvas.element->SetAttribute(u"Background.Image", u"missing.png"));
  EXPECT_EQ(canvas.panel->GetBackgroundImage(), before);
  // The rows run on one canvas, in order. A negative scroll range is stored as 0. The "3D" row
  // comes after "2D" so that its style 0 has to be set again and cannot just be the value left
  // from the start.
  for (const auto& [name, value, check] :
       std::vector<std::tuple<std::u16string, std::u16string, std::function<bool()>>>{
           {u"Stretch", u"Uniform", [&] { return canvas.panel->GetStretchMode() == 2; }},
           {u"Scroll.cy", u"300", [&] { return canvas.panel->GetScrollRange(TRUE) == 300; }},
           {u"Scroll.cx", u"-4", [&] { return canvas.panel->GetScrollRange(FALSE) == 0; }},
           {u"Page.cx", u"25", [&] { return canvas.panel->GetPageSize(FALSE) == 25; }},
           {u"Animate.Style", u"D3D", [&] { return canvas.panel->GetAnimateStyle() == 2; }},
           {u"Animate.Style", u"2D", [&] { return canvas.panel->GetAnimateStyle() == 1; }},
           {u"Animate.Style", u"3D", [&] { return canvas.panel->GetAnimateStyle() == 0; }},
       }) {
    EXPECT_TRUE(canvas.element->SetAttribute(name, value));
    EXPECT_TRUE(check()) << std::string(name.begin(), name.end());
  }
}

TEST_F(RvlElementsTest, NestedControlsFindTheNearestHandler) {
  RegisterHandlers({u"DlgTest", u"InnerTest"});
  // Builds window, unnamed canvas, named canvas, unnamed leaf. Only the name of the third level
  // varies, so it alone decides where the leaf's search for a handler ends.
  auto build = [&](const std::string& innerName) {
    const std::u16string file =
        Put("Skin\\nest.rvl", "<Window Name=\"DlgTest\" Width=\"200\" Height=\"200\"><Canvas Width=\"150\" "
                              "Height=\"150\"><Canvas Name=\"" + innerName + "\" Width=\"100\" Height=\"100\">"
                              "<Canvas Width=\"10\" Height=\"10\"/></Canvas></Canvas></Window>");
    auto host = std::make_unique<SkinTestHost>(100, 100);
    EXPECT_TRUE(Controller()->CreateWindowFromMarkup(file, &host->Dialog(), nullptr));
    return host;
  };
  // Follows the first child three levels down from the root, and answers null when a level is
  // missing.
  auto leafOf = [](SkinTestHost& host) {
    CLayerWnd* outer = host.Root().GetChild(0);
    CLayerWnd* inner = outer ? outer->GetChild(0) : nullptr;
    return inner ? dynamic_cast<CxSkinObject*>(inner->GetChild(0)) : nullptr;
  };
  {
    auto host = build("Unknown");
    CxSkinObject* leaf = leafOf(*host);
    ASSERT_NE(leaf, nullptr);
    // "Unknown" has no registered handler, so the search passes that canvas and the unnamed one
    // and ends at the dialog.
    EXPECT_EQ(leaf->FindHandler(), handlers[u"DlgTest"]);
  }
  {
    auto host = build("InnerTest");
    CxSkinObject* leaf = leafOf(*host);
    ASSERT_NE(leaf, nullptr);
    // Now the named canvas has a handler of its own, which is nearer than the dialog's and wins.
    // The map holds the handler made last for a name, here the one from this second build.
    EXPECT_EQ(leaf->FindHandler(), handlers[u"InnerTest"]);
  }
}

}  // namespace
