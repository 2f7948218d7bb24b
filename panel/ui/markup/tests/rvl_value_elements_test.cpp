// The slider, text-box, label, shape, speaker-panel and embed markup elements: what each attribute does
// to its control, skin errors that leave the rest of a page built, and embedded pages and places.
#include "panel/ui/markup/rvl_value_elements.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "panel/ui/markup/element_factory.h"
#include "panel/ui/controls/panel_virtual_speaker.h"
#include "panel/ui/controls/skin_panel.h"
#include "panel/ui/controls/skin_shape.h"
#include "panel/ui/controls/skin_slider.h"
#include "panel/ui/controls/skin_static.h"
#include "panel/ui/controls/skin_textbox.h"
#include "panel/ui/markup/tests/markup_window_support.h"

namespace {

using panel_testing::MarkupWindowTest;
using panel_testing::SkinTestHost;

using RvlValueElementsTest = MarkupWindowTest;

// Cuts each UTF-16 unit to one char, which is enough for the ASCII names and values shown in
// failure messages.
std::string Narrow(const std::u16string& text) { return std::string(text.begin(), text.end()); }

// An element made by the factory with its control, which stays with the test (no window owns it).
template <typename Control>
struct LooseElement {
  // The members are set in the order they are declared below, and each one is made from the one
  // before: ctrl from element, control from ctrl. A dynamic_cast of null gives null, so a failed
  // step carries through to control.
  explicit LooseElement(const char16_t* name)
      : element(ControlPanelElementFactory().CreateElement(name)),
        ctrl(element ? dynamic_cast<CxSkinCtrl*>(element->GetControl()) : nullptr),
        control(dynamic_cast<Control*>(ctrl)) {}
  // The element is released while its control still exists, then the control is deleted. The
  // delete goes through ctrl and not control, so a control of an unexpected class, for which
  // control is null, is freed as well.
  ~LooseElement() {
    if (element) element->Release();
    delete ctrl;
  }
  // Uses element without a check, so it is meant for names the factory knows.
  BOOL Set(const std::u16string& name, const std::u16string& value) { return element->SetAttribute(name, value); }
  IRvlObject* element;
  CxSkinCtrl* ctrl;
  Control* control;
};

TEST_F(RvlValueElementsTest, FactoryRowsMakeTheirControls) {
  // The temporary lives until the end of the whole statement, so the pointer is compared before
  // its control is deleted. "Image" and "TextBlock" both make a CxSkinStatic.
  EXPECT_NE(LooseElement<CxSkinSlider>(u"Slider").control, nullptr);
  EXPECT_NE(LooseElement<CxSkinTextBox>(u"TextBox").control, nullptr);
  EXPECT_NE(LooseElement<CxSkinStatic>(u"Image").control, nullptr);
  EXPECT_NE(LooseElement<CxSkinStatic>(u"TextBlock").control, nullptr);
  EXPECT_NE(LooseElement<CxSkinShape>(u"Shape").control, nullptr);
  EXPECT_NE(LooseElement<CPanelVirtualSpeaker>(u"PanelVS").control, nullptr);
  // Made directly and not through LooseElement, because an embed element has no control of its
  // own.
  IRvlObject* embed = ControlPanelElementFactory().CreateElement(u"Embed");
  ASSERT_NE(embed, nullptr);
  EXPECT_EQ(embed->GetControl(), nullptr);
  EXPECT_EQ(embed->GetType(), u"Embed");
  EXPECT_TRUE(embed->SetAttribute(u"Name", u"Page"));
  EXPECT_FALSE(embed->SetAttribute(u"Name", u""));
  EXPECT_FALSE(embed->SetAttribute(u"Opacity", u"0.5")) << "no common attributes";
  embed->Release();
}

TEST_F(RvlValueElementsTest, SliderSmallChangeTicksAndPosition) {
  // The decimal text is split into a whole step and a scale, a power of ten with one zero for each
  // digit behind the point. "0.05" gives 5 with scale 100, "0.5" gives 5 with scale 10, and "1."
  // has no such digit and keeps scale 1.
  struct Step {
    std::u16string value;
    unsigned int scale;
    int step;
  };
  for (const Step& c : std::vector<Step>{{u"0.05", 100, 5}, {u"0.5", 10, 5}, {u"0.25", 100, 25}, {u"10", 1, 10},
                                         {u"1.", 1, 1}, {u"2", 1, 2}}) {
    LooseElement<CxSkinSlider> e(u"Slider");
    EXPECT_TRUE(e.Set(u"SmallChange", c.value));
    EXPECT_EQ(e.control->GetScale(), c.scale) << Narrow(c.value);
    EXPECT_EQ(e.control->GetStep(), c.step) << Narrow(c.value);
  }

  LooseElement<CxSkinSlider> e(u"Slider");
  EXPECT_TRUE(e.Set(u"Ticks", u"0,,50,100"));
  // The empty field between the two commas is skipped and does not become a tick at 0.
  EXPECT_EQ(e.control->GetTicks(), (std::vector<int>{0, 50, 100}));
  EXPECT_TRUE(e.Set(u"Minimum", u"-10"));
  EXPECT_TRUE(e.Set(u"Maximum", u"x"));
  EXPECT_EQ(e.control->GetMin(), -10);
  EXPECT_EQ(e.control->GetMax(), 0) << "no digits read as 0";
  EXPECT_TRUE(e.Set(u"Pos", u"-3.5"));
  // An exact comparison works here because -3.5 can be held in a float without rounding.
  EXPECT_EQ(e.control->GetPos(), -3.5f);
  EXPECT_TRUE(e.Set(u"Image.Bar.Normal", u"missing.png")) << "a skin error counts as taken";
  // Refused because the slider has no such attribute. The missing bar image above differs: its
  // name is known, so the attribute is taken even though the picture fails to load.
  EXPECT_FALSE(e.Set(u"Image.Thumb.Over", u"t.png"));
  EXPECT_FALSE(e.Set(u"Ticks", u""));
  EXPECT_TRUE(e.Set(u"Width", u"30")) << "common attributes first";
}

TEST_F(RvlValueElementsTest, TextBoxSwitchesTakeOnlyTrueAndFalse) {
  LooseElement<CxSkinTextBox> e(u"TextBox");
  EXPECT_TRUE(e.Set(u"Password", u"True"));
  EXPECT_TRUE(e.control->IsPassword());
  EXPECT_TRUE(e.Set(u"Password", u"yes"));
  EXPECT_TRUE(e.control->IsPassword()) << "any other value keeps the setting";
  // Read-only also suppresses the caret. The next steps depend on this state, so their order
  // matters.
  EXPECT_TRUE(e.Set(u"IsReadOnly", u"True"));
  EXPECT_TRUE(e.control->IsReadOnly());
  EXPECT_TRUE(e.control->IsCaretSuppressed());
  EXPECT_TRUE(e.Set(u"Password", u"False"));
  EXPECT_FALSE(e.control->IsPassword());
  // Turning Password off brings back the caret that IsReadOnly had suppressed. The two attributes
  // share that one setting, and the later one decides it, while the box stays read-only.
  EXPECT_FALSE(e.control->IsCaretSuppressed()) << "the caret comes back";
  EXPECT_TRUE(e.Set(u"IsReadOnly", u"true"));
  EXPECT_TRUE(e.control->IsReadOnly());
  // Neither keyword, yet taken: the attribute's name decides the return value, as with "yes"
  // above.
  EXPECT_TRUE(e.Set(u"ClearText", u"maybe"));
  EXPECT_TRUE(e.Set(u"BackgroundImage", u"missing.png"));
  EXPECT_FALSE(e.Set(u"Hint", u"x"));
}

// The rows share one element and run in order, and one relies on it: "5,6,7" has three numbers,
// not four, and must leave the "1,2,3,4" of the row before.
TEST_F(RvlValueElementsTest, LabelStretchWrappingAndBorders) {
  LooseElement<CxSkinStatic> e(u"Image");
  struct Case {
    std::u16string name, value;
    // Takes no argument, since the lambdas capture the one element by reference; they must not
    // outlive it.
    std::function<bool()> check;
  };
  // "Uniform" and "Fill" share mode 2. "Wrap" is matched by case, so "wrap" turns wrapping off. A
  // failed picture leaves the content image null.
  const std::vector<Case> cases = {
      {u"Stretch", u"Uniform", [&] { return e.control->GetStretchMode() == 2; }},
      {u"Stretch", u"Fill", [&] { return e.control->GetStretchMode() == 2; }},
      {u"Stretch", u"UniformToFill", [&] { return e.control->GetStretchMode() == 3; }},
      {u"Stretch", u"None", [&] { return e.control->GetStretchMode() == 1; }},
      {u"TextWrapping", u"Wrap", [&] { return e.control->GetStringFormatFlags() == 0; }},
      {u"TextWrapping", u"wrap", [&] { return e.control->GetStringFormatFlags() == CxSkinStatic::kNoWrap; }},
      {u"BorderLine", u"1,2,3,4", [&] { return e.control->GetBorderText() == u"1,2,3,4"; }},
      {u"BorderLine", u"5,6,7", [&] { return e.control->GetBorderText() == u"1,2,3,4"; }},
      {u"BorderLineColor", u"#FF102030", [&] { return e.control->GetBorderColor() == 0xFF102030; }},
      {u"Source", u"missing.png", [&] { return e.control->GetContentImage() == nullptr; }},
  };
  for (const Case& c : cases) {
    // Each row must be taken, including those with a value that cannot be used; just an empty
    // value is refused, as the last line checks.
    EXPECT_TRUE(e.Set(c.name, c.value)) << Narrow(c.name);
    EXPECT_TRUE(c.check()) << Narrow(c.name) << "=" << Narrow(c.value);
  }
  EXPECT_FALSE(e.Set(u"Stretch", u""));
}

TEST_F(RvlValueElementsTest, ShapeGradientPointsAndStops) {
  LooseElement<CxSkinShape> e(u"Shape");
  // Gradient points are fractions of the shape's size and are multiplied out at once. With no size
  // set yet, 0.5 gives 0 on both axes, and setting Width and Height later does not work the point
  // out again.
  EXPECT_TRUE(e.Set(u"Gradient.StartPoint", u"0.5,0.5"));
  EXPECT_TRUE(e.Set(u"Width", u"100"));
  EXPECT_TRUE(e.Set(u"Height", u"40"));
  // Now 100 by 40, so "1,0.25" becomes x = 100 and y = 10. The single number in the next call is
  // taken but changes nothing.
  EXPECT_TRUE(e.Set(u"Gradient.EndPoint", u"1,0.25"));
  EXPECT_TRUE(e.Set(u"Gradient.EndPoint", u"1"));
  EXPECT_EQ(e.control->GetGradientStart().x, 0) << "the width was 0 when the start came";
  EXPECT_EQ(e.control->GetGradientStart().y, 0);
  EXPECT_EQ(e.control->GetGradientEnd().x, 100);
  EXPECT_EQ(e.control->GetGradientEnd().y, 10);
  // Four entries, two kept. 0.4 is dropped as it would step back behind 0.5, and 0.9 is dropped as
  // it has no colour.
  EXPECT_TRUE(e.Set(u"Gradient.Stops", u"0,#FFFF0000;0.5,#FF00FF00;0.4,#FF0000FF;0.9"));
  ASSERT_EQ(e.control->GetStops().size(), 2u);
  EXPECT_EQ(e.control->GetStops()[1]->m_dOffset, 0.5);
  EXPECT_EQ(e.control->GetStops()[1]->m_crColor, 0xFF00FF00u);
  EXPECT_TRUE(e.Set(u"Type", u"Ellipse"));
  EXPECT_TRUE(e.Set(u"Fill", u"Gradient"));
  EXPECT_FALSE(e.Set(u"Stroke", u"1"));
}

TEST_F(RvlValueElementsTest, SpeakerPanelImagesAndTooltipsReachTheirSpeakers) {
  RegisterHandlers({u"PageTest"});
  // Set before the page is built, since tooltips are translated as the attributes are read. "Me"
  // has no entry and comes through unchanged.
  services_->SetString(u"ml_sub", u"Subwoofer");
  PutImage("Skin\\head.png", 30, 30, 0xFFE0C080);
  PutImage("Skin\\sp.png", 16, 16, 0xFFFF0000);
  PutImage("Skin\\spoff.png", 16, 16, 0xFF808080);
  const std::u16string file =
      Put("Skin\\vs.rvl",
          "<Window Name=\"PageTest\" Width=\"300\" Height=\"300\"><Shape Width=\"10\" Height=\"10\"/>"
          "<PanelVS Left=\"20\" Top=\"20\" Width=\"240\" Height=\"240\" Image.Head=\"head.png\" Image.Sw=\"sp.png\" "
          "Image.Sw.Disable=\"spoff.png\" Image.C=\"sp.png\" Tooltip.Sw=\"ml_sub\" Tooltip.Head=\"Me\" "
          "Image.Bg=\"missing.png\"/></Window>");
  SkinTestHost host(100, 100);
  ASSERT_TRUE(Controller()->CreateWindowFromMarkup(file, &host.Dialog(), nullptr));
  ASSERT_EQ(host.Root().GetChildCount(), 2);
  // The shape comes first in the markup, yet the panel is child 0 and the shape follows it.
  auto* panel = dynamic_cast<CPanelVirtualSpeaker*>(host.Root().GetChild(0));
  ASSERT_NE(panel, nullptr) << "moved before its siblings";
  // The missing background leaves no image but does not undo or stop the panel's other attributes.
  EXPECT_EQ(panel->GetBackgroundImage(), nullptr);
  EXPECT_EQ(panel->GetHead()->GetImagePath(0), u"C:\\Skin\\head.png");
  EXPECT_EQ(panel->GetHead()->GetTooltipText(), u"Me");
  // "Sw" is speaker 7 and "C" is speaker 0. State 0 holds the plain image and state 2 the one
  // given with ".Disable". Speaker 1 was not named in the markup and has no image.
  EXPECT_EQ(panel->GetSpeaker(7)->GetImagePath(0), u"C:\\Skin\\sp.png");
  EXPECT_EQ(panel->GetSpeaker(7)->GetImagePath(2), u"C:\\Skin\\spoff.png");
  EXPECT_EQ(panel->GetSpeaker(7)->GetTooltipText(), u"Subwoofer");
  EXPECT_EQ(panel->GetSpeaker(0)->GetImagePath(0), u"C:\\Skin\\sp.png");
  EXPECT_EQ(panel->GetSpeaker(1)->GetStateImage(0), nullptr);

  // The page's handler hears the drags.
  host.Root().Invalidate(TRUE);
  // The centre is relative to the panel, so the panel's Left and Top of 20 are added to get a
  // point in the host. The pointer is moved there before the press, and the drag then goes 40
  // right and 30 down.
  const POINT at = panel->GetSpeaker(0)->GetCentre();
  host.Move(20 + at.x, 20 + at.y);
  host.Press();
  host.Move(20 + at.x + 40, 20 + at.y + 30);
  host.Release();
  // Must stop the test, because calling back() on an empty vector is undefined.
  ASSERT_FALSE(lines.empty());
  // The first 25 characters run up to and including the blank after the speaker's index. The
  // position that follows depends on the layout and is left out.
  EXPECT_EQ(lines.back().substr(0, 25), u"PageTest.SpeakerMoved(0, ");

  LooseElement<CPanelVirtualSpeaker> e(u"PanelVS");
  // A part the panel does not know, a tooltip for the background, and a state other than the known
  // ones are refused. "Tooltip" without a part is a common attribute and is taken.
  EXPECT_FALSE(e.Set(u"Image.X", u"sp.png"));
  EXPECT_FALSE(e.Set(u"Tooltip.Bg", u"x"));
  EXPECT_FALSE(e.Set(u"Image.Head.Over", u"x"));
  EXPECT_TRUE(e.Set(u"Tooltip", u"common"));
}

TEST_F(RvlValueElementsTest, APageWithMissingImagesBuildsEveryElement) {
  // These two pictures are the only ones written. Each of the other names in the page fails to
  // load, and the page must still be built in full.
  PutImage("Skin\\bar.png", 200, 6, 0xFF0000FF);
  PutImage("Skin\\thumb.png", 10, 14, 0xFFFF0000);
  const std::u16string file = Put(
      "Skin\\broken.rvl",
      "<Window Name=\"PageTest\" Width=\"300\" Height=\"200\">"
      "<Slider Name=\"Broken\" Left=\"10\" Top=\"10\" Width=\"200\" Height=\"14\" Image.Bar.Normal=\"nobar.png\" "
      "Image.Thumb.Normal=\"thumb.png\" Maximum=\"10\"/>"
      "<Slider Name=\"Vol\" Left=\"10\" Top=\"40\" Width=\"210\" Height=\"14\" Orientation=\"Horizontal\" "
      "Image.Bar.Normal=\"bar.png\" Image.Thumb.Normal=\"thumb.png\" Minimum=\"-10\" Maximum=\"10\" Pos=\"-3.5\"/>"
      "<TextBox Left=\"10\" Top=\"70\" Width=\"100\" Height=\"20\" BackgroundImage=\"nobox.png\"/>"
      "<Shape Left=\"10\" Top=\"100\" Width=\"50\" Height=\"20\" Fill=\"Solid\" Solid.Color=\"#FF00FF00\"/>"
      "<PanelVS Left=\"150\" Top=\"80\" Width=\"100\" Height=\"100\" Image.Bg=\"noroom.png\"/>"
      "<Image Left=\"70\" Top=\"100\" Width=\"20\" Height=\"20\" Source=\"nopic.png\"/>"
      "<TextBlock Left=\"100\" Top=\"100\" Width=\"40\" Height=\"20\" Text=\"Label\"/></Window>");
  RegisterHandlers({u"PageTest"});
  SkinTestHost host(100, 100);
  ASSERT_TRUE(Controller()->CreateWindowFromMarkup(file, &host.Dialog(), nullptr));
  ASSERT_EQ(host.Root().GetChildCount(), 7);
  host.Root().Invalidate(TRUE);

  // The sliders are told apart by name and not by index, because a speaker panel is moved ahead of
  // its siblings. The conditional picks which of the two pointers is assigned.
  CxSkinSlider* broken = nullptr;
  CxSkinSlider* volume = nullptr;
  for (int i = 0; i < host.Root().GetChildCount(); ++i)
    if (auto* slider = dynamic_cast<CxSkinSlider*>(host.Root().GetChild(i)))
      (slider->GetName() == u"Broken" ? broken : volume) = slider;
  ASSERT_NE(broken, nullptr);
  ASSERT_NE(volume, nullptr);

  // The slider without its bar stays without geometry and ignores input.
  EXPECT_EQ(broken->GetTrackRect().right - broken->GetTrackRect().left, 0);
  // Inside the broken slider's box, 10 to 210 across and 10 to 24 down, so the input does reach a
  // place where a working slider would react.
  host.Click(100, 17);
  host.Move(150, 17);

  // "Pos" is stored without a notification and the created thumb stands there.
  EXPECT_EQ(volume->GetPos(), -3.5f);
  const RECT track = volume->GetTrackRect();
  const RECT thumb = volume->GetThumbRect();
  // The position -3.5 lies 6.5 above the minimum of -10, in a range of 20, so the thumb's centre
  // belongs at 0.325 of the track. On a track 200 wide that is 65 from its left edge. One pixel of
  // difference is allowed for rounding.
  const int expectedCentre = track.left + static_cast<int>((track.right - track.left) * 6.5 / 20);
  EXPECT_LE(std::abs((thumb.left + thumb.right) / 2 - expectedCentre), 1);
  // No slider line at all covers both claims: the input on the broken slider and the "Pos"
  // attribute of the other one stay silent.
  for (const std::u16string& line : lines) EXPECT_EQ(line.find(u"Slider"), std::u16string::npos) << Narrow(line);
}

TEST_F(RvlValueElementsTest, EmbedBuildsAPageOrAsksItsHandlerAndStaysInTheSkinFolder) {
  RegisterHandlers({u"PageTest", u"MainTest"});
  const std::string inner = "<Canvas><Shape Left=\"2\" Top=\"2\" Width=\"10\" Height=\"10\"/></Canvas>";
  Put("Skin\\Inner.rvl", inner);
  // A copy beside the skin folder. Without it "..\Inner" would fail because no file is there, and
  // the test could not show that the name itself is refused.
  Put("Inner.rvl", inner);
  Put("Skin\\Sub\\Inner.rvl", inner);
  const std::u16string file = Put(
      "Skin\\embed.rvl",
      "<Window Name=\"PageTest\" Width=\"300\" Height=\"200\">"
      "<Embed Name=\"Inner\" Left=\"10\" Top=\"20\" Width=\"100\" Height=\"30\"/>"
      "<Embed Name=\"Inner\" Left=\"10\" Top=\"60\" Width=\"100\" Height=\"30\" Visibility=\"Hidden\"/>"
      "<Embed Name=\"Sub\\Inner\" Left=\"10\" Top=\"100\" Width=\"50\" Height=\"30\"/>"
      "<Embed Name=\"..\\Inner\" Width=\"10\" Height=\"10\"/><Embed Name=\"Sub\\..\\..\\Inner\" Width=\"10\"/>"
      "<Embed Name=\"\\Inner\" Width=\"10\"/><Embed Name=\"C:\\Inner\" Width=\"10\"/>"
      "<Embed Name=\"C:Inner\" Width=\"10\"/><Embed Name=\"Missing\" Width=\"10\"/>"
      "<Embed Name=\"FrameContent\" Left=\"1\" Top=\"2\" Width=\"30\" Height=\"40\"/>"
      "<Embed Name=\"PanelProfileListContent\" Left=\"5\" Top=\"6\" Width=\"70\" Height=\"80\"/></Window>");
  SkinTestHost main(50, 50);
  // Set before the page is built, since the "FrameContent" embed asks for the main window's
  // handler during the build.
  services_->SetMainWindow(&main.Dialog());
  SkinTestHost host(100, 100);
  ASSERT_TRUE(Controller()->CreateWindowFromMarkup(file, &host.Dialog(), nullptr));

  // The names that climb out of the folder, start at a root or carry a drive add no child, and
  // neither does the missing file. The two special names add none either; the services record them
  // instead.
  ASSERT_EQ(host.Root().GetChildCount(), 3) << "two pages of the skin folder and one of its sub-folder";
  struct Page {
    RECT rect;
    BOOL visible;
  };
  // Left and Top from the embed, Right and Bottom with Width and Height added: 10+100=110 and
  // 20+30=50 for the first. The embed's Visibility is passed on to the page it builds.
  const Page pages[] = {{{10, 20, 110, 50}, TRUE}, {{10, 60, 110, 90}, FALSE}, {{10, 100, 60, 130}, TRUE}};
  for (int i = 0; i < 3; ++i) {
    CLayerWnd* page = host.Root().GetChild(i);
    const RECT r = page->GetRect();
    EXPECT_EQ(r.left, pages[i].rect.left) << i;
    EXPECT_EQ(r.top, pages[i].rect.top) << i;
    EXPECT_EQ(r.right, pages[i].rect.right) << i;
    EXPECT_EQ(r.bottom, pages[i].rect.bottom) << i;
    EXPECT_EQ(page->IsVisible(), pages[i].visible) << i;
    EXPECT_EQ(page->GetChildCount(), 1) << i;
  }

  // "FrameContent" loads no file. It asks for a start page with the handler of the main window's
  // dialog, not that of the page it stands in, and the bottom edge is 2+40=42.
  ASSERT_EQ(services_->StartPages().size(), 1u);
  EXPECT_EQ(services_->StartPages()[0].handler, main.Dialog().GetHandler());
  EXPECT_EQ(services_->StartPages()[0].rect.left, 1);
  EXPECT_EQ(services_->StartPages()[0].rect.bottom, 42);
  // "PanelProfileListContent" goes to the handler of the page that contains it instead. Its
  // rectangle ends at 5+70=75 and 6+80=86.
  ASSERT_EQ(services_->ProfileLists().size(), 1u);
  EXPECT_EQ(services_->ProfileLists()[0].handler, handlers[u"PageTest"]);
  EXPECT_EQ(services_->ProfileLists()[0].rect.right, 75);
  EXPECT_EQ(services_->ProfileLists()[0].rect.bottom, 86);
}

TEST_F(RvlValueElementsTest, OnlyNamesInsideTheSkinFolderAreEmbedded) {
  struct Case {
    std::u16string name;
    bool local;
  };
  // Both slashes count as separators. Dots matter just as a whole path part, so "a..b" passes and
  // "Sub/../../x" does not. "C:x" is refused although it has no slash, because of its drive, and
  // an empty name is refused as well.
  for (const Case& c : std::vector<Case>{{u"Page", true}, {u"Sub\\Page", true}, {u"a..b", true},
                                         {u"..\\x", false}, {u"Sub/../../x", false}, {u"\\x", false},
                                         {u"/x", false}, {u"C:\\x", false}, {u"C:x", false}, {u"", false}})
    EXPECT_EQ(CRvlEmbed::IsSkinLocalName(c.name), c.local) << Narrow(c.name);
}

// The page names its own file, so without a limit on nesting the call that builds it would not
// return.
TEST_F(RvlValueElementsTest, APageThatEmbedsItselfEnds) {
  const std::u16string file =
      Put("Skin\\Loop.rvl", "<Canvas Width=\"50\" Height=\"50\"><Embed Name=\"Loop\" Width=\"40\" Height=\"40\"/></Canvas>");
  SkinTestHost host(100, 100);
  auto* page = host.Add(new CxSkinPanel, RECT{0, 0, 100, 100});
  ASSERT_TRUE(Controller()->CreateWindowFromMarkup(file, page, nullptr));
  int depth = 0;
  // Follows the first child down and counts the levels until a page has no children.
  for (CLayerWnd* e = page; e->GetChildCount() > 0; e = e->GetChild(0)) ++depth;
  // More than one level proves that the embedded page embedded itself again; the upper bound
  // proves that the nesting was cut off.
  EXPECT_GT(depth, 1);
  EXPECT_LE(depth, 10);
}

}  // namespace
