// The button-family markup elements: which element takes which attribute, empty and missing images,
// paths in and outside the skin folder, translated check tooltips, and a page of buttons built from
// markup whose clicks reach the page's handler by name.
#include "panel/ui/markup/rvl_button_elements.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "panel/ui/markup/element_factory.h"
#include "panel/ui/controls/skin_button.h"
#include "panel/ui/controls/skin_repeat_button.h"
#include "panel/ui/markup/tests/markup_window_support.h"

namespace {

using panel_testing::MarkupWindowTest;
using panel_testing::SkinTestHost;

using RvlButtonElementsTest = MarkupWindowTest;

// An element made by the factory with its control, which stays with the test (no window owns it).
struct LooseElement {
  // Members initialise in the order they are declared, so element is set before control's
  // initialiser reads it. A name without a factory row gives a null element, and a control of
  // another class gives a null control.
  explicit LooseElement(const char16_t* name)
      : element(ControlPanelElementFactory().CreateElement(name)),
        control(element ? dynamic_cast<CxSkinButton*>(element->GetControl()) : nullptr) {}
  ~LooseElement() {
    // Releasing the element leaves its control alive, so the control is deleted separately, after
    // the element that refers to it is gone.
    if (element) element->Release();
    delete control;
  }
  IRvlObject* element;
  CxSkinButton* control;
};

TEST_F(RvlButtonElementsTest, EachElementTakesItsOwnAttributes) {
  // red.png is the one image these rows can load. Rows naming missing.png depend on that file not
  // being there.
  PutImage("Skin\\red.png", 10, 10, 0xFFFF0000);
  struct Case {
    const char16_t* element;
    std::u16string name, value;
    // The answer expected from SetAttribute. It tells whether the element accepts the name and
    // value, not whether the image behind it loaded: missing.png is still TRUE.
    BOOL taken;
  };
  // Names match by case, so "image.normal" is refused, and an empty value is refused even for a
  // known name. The check images belong to CheckBox and RadioButton, while RepeatClick and
  // GroupName are taken by RadioButton and refused where the rows try them elsewhere.
  const std::vector<Case> cases = {
      {u"Button", u"Image.Selected", u"red.png", TRUE},
      {u"Button", u"Tooltip.Check", u"On", TRUE},
      {u"Button", u"Image.Check.Normal", u"red.png", FALSE},
      {u"Button", u"image.normal", u"red.png", FALSE},
      {u"Button", u"Image.Normal", u"", FALSE},
      {u"Button", u"Image.Normal", u"missing.png", TRUE},
      {u"Button", u"GroupName", u"G", FALSE},
      {u"RepeatButton", u"Image.Down", u"red.png", TRUE},
      {u"RepeatButton", u"Image.Check.Normal", u"red.png", FALSE},
      {u"CheckBox", u"Image.Selected", u"red.png", TRUE},
      {u"CheckBox", u"Tooltip.Check", u"On", TRUE},
      {u"CheckBox", u"Image.Check.Normal", u"red.png", TRUE},
      {u"CheckBox", u"Image.Uncheck.MouseOver", u"missing.png", TRUE},
      {u"CheckBox", u"RepeatClick", u"True", FALSE},
      {u"RadioButton", u"Image.Check.MouseOver", u"red.png", TRUE},
      {u"RadioButton", u"RepeatClick", u"True", TRUE},
      {u"RadioButton", u"GroupName", u"G", TRUE},
  };
  for (const Case& c : cases) {
    // A fresh element for each row keeps one row's attributes from affecting the next.
    LooseElement e(c.element);
    ASSERT_NE(e.control, nullptr) << std::string(c.element, c.element + std::char_traits<char16_t>::length(c.element));
    EXPECT_EQ(e.element->SetAttribute(c.name, c.value), c.taken)
        << std::string(c.name.begin(), c.name.end()) << "=" << std::string(c.value.begin(), c.value.end());
  }
  // Each temporary is destroyed, with its control, at the end of its statement, so the cast
  // pointer is only tested and not kept.
  EXPECT_TRUE(dynamic_cast<CxSkinRepeatButton*>(LooseElement(u"RepeatButton").control));
  EXPECT_TRUE(dynamic_cast<CxSkinRadioButton*>(LooseElement(u"RadioButton").control));
  EXPECT_TRUE(dynamic_cast<CxSkinCheckbox*>(LooseElement(u"CheckBox").control));
}

TEST_F(RvlButtonElementsTest, RepeatClickAndTranslatedCheckTooltips) {
  services_->SetString(u"ml_on", u"Switched on");
  LooseElement radio(u"RadioButton");
  auto* control = dynamic_cast<CxSkinRadioButton*>(radio.control);
  radio.element->SetAttribute(u"RepeatClick", u"True");
  EXPECT_TRUE(control->GetRepeatClick());
  // Only the exact spelling "True" switches it on. Any other case is not ignored but switches it
  // off, as this second call shows after the first one set it.
  radio.element->SetAttribute(u"RepeatClick", u"true");
  EXPECT_FALSE(control->GetRepeatClick());
  radio.element->SetAttribute(u"Tooltip.Check", u"ml_on");
  EXPECT_EQ(control->GetCheckTooltip(), u"Switched on");
  // A key without a translation becomes the tooltip itself, replacing the earlier text.
  radio.element->SetAttribute(u"Tooltip.Check", u"ml_unknown");
  EXPECT_EQ(control->GetCheckTooltip(), u"ml_unknown");
}

TEST_F(RvlButtonElementsTest, APageOfButtonsFromMarkup) {
  // The widths 31 and 45 differ so that the image size read back tells which file a button loaded.
  PutImage("Skin\\face.png", 31, 17, 0xFFFF0000);
  PutImage("Other\\wide.png", 45, 12, 0xFF0000FF);
  // The names must be registered before the build, because the handler is looked up by the
  // window's Name while the markup is applied.
  RegisterHandlers({u"DlgTest"});
  SkinTestHost host(400, 300);
  const std::u16string file = Put(
      "Skin\\buttons.rvl",
      "<Window Name=\"DlgTest\" Width=\"400\" Height=\"300\">"
      "<Button Name=\"Bare\" Left=\"10\" Top=\"10\" Image.Normal=\"face.png\"/>"
      "<Button Name=\"Drive\" Left=\"10\" Top=\"40\" Image.Normal=\"C:\\Other\\wide.png\" Image.Down=\"nothere.png\"/>"
      "<CheckBox Name=\"Box\" Left=\"10\" Top=\"70\" Width=\"60\" Height=\"20\"/>"
      "<RadioButton Name=\"R1\" GroupName=\"G\" Left=\"10\" Top=\"100\" Width=\"60\" Height=\"20\"/>"
      "<Canvas Left=\"100\" Top=\"100\" Width=\"200\" Height=\"100\">"
      "<RadioButton Name=\"R2\" GroupName=\"G\" Left=\"10\" Top=\"10\" Width=\"60\" Height=\"20\"/>"
      "</Canvas>"
      "<RepeatButton Name=\"Rep\" Left=\"10\" Top=\"200\" Width=\"60\" Height=\"20\"/>"
      "</Window>");
  ASSERT_TRUE(Controller()->CreateWindowFromMarkup(file, &host.Dialog(), nullptr));
  host.Pump();
  // Searches depth first and answers the first control of that name, or null when it is no button
  // or does not exist.
  auto find = [&](const std::u16string& name) -> CxSkinButton* {
    // The lambda calls itself, which needs a named std::function that it can capture by reference.
    std::function<CxSkinButton*(CLayerWnd*)> walk = [&](CLayerWnd* at) -> CxSkinButton* {
      for (int i = 0; i < at->GetChildCount(); ++i) {
        CLayerWnd* child = at->GetChild(i);
        if (child->GetName() == name) return dynamic_cast<CxSkinButton*>(child);
        if (CxSkinButton* found = walk(child)) return found;
      }
      return nullptr;
    };
    return walk(&host.Root());
  };
  ASSERT_NE(find(u"Bare"), nullptr);
  EXPECT_EQ(find(u"Bare")->GetImageSize().cx, 31) << "a bare name resolves in the skin folder";
  EXPECT_EQ(find(u"Drive")->GetImageSize().cx, 45) << "a drive path is used unchanged";

  // Drops what the build itself recorded, such as the handler's SetWindow call, so that only
  // clicks are compared below.
  lines.clear();
  // Bare has no Width or Height, so this click can only reach it if the button took the 31 by 17
  // size of its image: it then covers 10 to 41 across and 10 to 27 down.
  host.Click(20, 20);
  host.Advance(1000);
  host.Click(20, 80);
  host.Advance(1000);
  host.Click(20, 110);
  host.Advance(1000);
  // R2 sits at 10,10 inside a canvas at 100,100, so in window coordinates it covers 110 to 170
  // across and 110 to 130 down.
  host.Click(120, 120);
  host.Advance(1000);
  host.Click(20, 210);
  EXPECT_EQ(lines, (std::vector<std::u16string>{u"DlgTest.ButtonClick(Bare)", u"DlgTest.ButtonClick(Box)",
                                                u"DlgTest.ButtonClick(R1)", u"DlgTest.ButtonClick(R2)",
                                                u"DlgTest.ButtonClick(Rep)"}));
  // One click checks the box. R1 was checked by its own click and then cleared by the click on R2,
  // so a GroupName reaches across different parents.
  EXPECT_TRUE(find(u"Box")->GetCheck());
  EXPECT_FALSE(find(u"R1")->GetCheck());
  EXPECT_TRUE(find(u"R2")->GetCheck());
}

}  // namespace
