// The list and menu markup elements: which attribute each takes and how it reads the value, combo box
// entries from markup in document order with translated contents, and a menu file loaded into a menu.
#include "panel/ui/markup/rvl_list_elements.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "panel/ui/markup/element_factory.h"
#include "panel/ui/panel_services.h"
#include "panel/ui/controls/skin_combo_box.h"
#include "panel/ui/controls/skin_drop_list.h"
#include "panel/ui/controls/skin_menu.h"
#include "panel/ui/controls/skin_menu_item.h"
#include "panel/ui/markup/tests/markup_window_support.h"

namespace {

using panel_testing::MarkupWindowTest;
using panel_testing::SkinTestHost;

using RvlListElementsTest = MarkupWindowTest;

// A menu item element whose item no menu takes: it goes with the element.
struct LooseItem {
  // The members are filled in declaration order: the element first, then the item taken from it.
  // If the factory makes no element, or its control is of another class, item stays null, so a
  // test has to check it before use.
  LooseItem() : element(ControlPanelElementFactory().CreateElement(u"SkinMenuItem")) {
    item = element ? dynamic_cast<CxSkinMenuItem*>(element->GetControl()) : nullptr;
  }
  // Releasing the element ends the item too, so nothing here deletes it. The combo box tests below
  // differ: there the control outlives its element and the test deletes it. Since the struct holds
  // a raw reference, a copy of it would release the element twice.
  ~LooseItem() {
    if (element) element->Release();
  }
  IRvlObject* element;
  CxSkinMenuItem* item;
};

TEST_F(RvlListElementsTest, MenuItemAttributesReadTheirValues) {
  // The picture must exist before the row "Normal.Image.Content" runs. That row names it as plain
  // "icon.png", while "missing.png" in the next row is never written.
  PutImage("Skin\\icon.png", 12, 12, 0xFFFF0000);
  struct Case {
    std::u16string name, value;
    // The return value SetAttribute must give. It tells whether the element knows the attribute,
    // not whether the value changed something: a missing picture still counts as taken.
    BOOL taken;
    std::function<bool(CxSkinMenuItem&)> holds;
  };
  // Flags are not combined: "Checked,Separator" ends as the separator flag alone, and the unknown
  // word "Plain" gives 0. Keywords are matched by case, so "true" leaves SkipTitleDrawing off
  // although the attribute is taken. A foreground colour needs its state prefix; without one it is
  // refused and both states keep 0xFF000000. The font height 250 is cut to 100.
  const std::vector<Case> cases = {
      {u"Flags", u"Checked,Separator", TRUE, [](CxSkinMenuItem& i) { return i.GetFlags() == CxSkinMenuItem::kSeparator; }},
      {u"Flags", u"Checked", TRUE, [](CxSkinMenuItem& i) { return i.GetFlags() == CxSkinMenuItem::kChecked; }},
      {u"Flags", u"Disabled", TRUE, [](CxSkinMenuItem& i) { return i.GetFlags() == CxSkinMenuItem::kDisabled; }},
      {u"Flags", u"Plain", TRUE, [](CxSkinMenuItem& i) { return i.GetFlags() == 0; }},
      {u"Over.Text.Foreground", u"#FF00FF00", TRUE,
       [](CxSkinMenuItem& i) { return i.GetState(1).textColour == 0xFF00FF00 && i.GetState(0).textColour == 0xFF000000; }},
      {u"Text.Foreground", u"#FF00FF00", FALSE,
       [](CxSkinMenuItem& i) { return i.GetState(0).textColour == 0xFF000000 && i.GetState(1).textColour == 0xFF000000; }},
      {u"Effect", u"Image", TRUE, [](CxSkinMenuItem& i) { return i.GetEffect() == CxSkinMenuItem::kEffectImage; }},
      {u"Effect", u"ColorMasking", TRUE, [](CxSkinMenuItem& i) { return i.GetEffect() == CxSkinMenuItem::kEffectGlow; }},
      {u"Effect", u"Shine", TRUE, [](CxSkinMenuItem& i) { return i.GetEffect() == CxSkinMenuItem::kEffectFill; }},
      {u"SkipTitleDrawing", u"true", TRUE, [](CxSkinMenuItem& i) { return !i.GetSkipTitleDrawing(); }},
      {u"DrawTextContent", u"False", TRUE, [](CxSkinMenuItem& i) { return !i.GetDrawTextContent(); }},
      {u"Normal.Text.FontHeight", u"250", TRUE, [](CxSkinMenuItem& i) { return i.GetState(0).fontHeight == 100; }},
      {u"Over.LightColor", u"#80112233", TRUE, [](CxSkinMenuItem& i) { return i.GetLightColor() == 0x80112233; }},
      {u"Normal.Image.Content", u"icon.png", TRUE, [](CxSkinMenuItem& i) { return i.GetState(0).content != nullptr; }},
      {u"Over.Image.Content", u"missing.png", TRUE, [](CxSkinMenuItem& i) { return i.GetState(1).content == nullptr; }},
      {u"Content", u"", FALSE, [](CxSkinMenuItem& i) { return i.GetText().empty(); }},
      {u"Width", u"10", FALSE, [](CxSkinMenuItem&) { return true; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name.begin(), c.name.end()) + "=" + std::string(c.value.begin(), c.value.end()));
    // A new item for each row keeps the rows independent. Several of them expect a default, such
    // as black text in state 0, which an earlier row could otherwise have changed.
    LooseItem loose;
    ASSERT_NE(loose.item, nullptr);
    // An EXPECT rather than an ASSERT, so that the item's state is still checked when the return
    // value is wrong.
    EXPECT_EQ(loose.element->SetAttribute(c.name, c.value), c.taken);
    EXPECT_TRUE(c.holds(*loose.item));
  }
  // At 144 dpi the height is scaled back by 96/144, so 12 becomes 8. The value is set before the
  // attribute arrives because the expected result depends on the dpi.
  ScreenDpi = 144;
  LooseItem scaled;
  scaled.element->SetAttribute(u"Over.Text.FontHeight", u"12");
  EXPECT_EQ(scaled.item->GetState(1).fontHeight, 8);
  // Put back by hand for whatever runs next. No ASSERT stands between the two assignments, so a
  // failed check cannot skip this line.
  ScreenDpi = 96;
}

TEST_F(RvlListElementsTest, MenuAttributesReadTheirValues) {
  SkinTestHost host(200, 200);
  struct Case {
    std::u16string name, value;
    BOOL taken;
    std::function<bool(CxSkinMenu&)> holds;
  };
  // Opacity is turned round into a transparency in percent and held to 0 to 100: 0.75 gives 100 -
  // 75 = 25, 1.5 gives 0 and -0.2 gives 100. "TOP" gives alignment 1 while "top" gives 0, so the
  // keyword depends on case, yet both spellings count as taken.
  const std::vector<Case> cases = {
      {u"Opacity", u"1.5", TRUE, [](CxSkinMenu& m) { return m.GetTransparency() == 0; }},
      {u"Opacity", u"-0.2", TRUE, [](CxSkinMenu& m) { return m.GetTransparency() == 100; }},
      {u"Opacity", u"0.75", TRUE, [](CxSkinMenu& m) { return m.GetTransparency() == 25; }},
      {u"TrackingAlign", u"TOP", TRUE, [](CxSkinMenu& m) { return m.GetTrackingAlign() == 1; }},
      {u"TrackingAlign", u"top", TRUE, [](CxSkinMenu& m) { return m.GetTrackingAlign() == 0; }},
      {u"Margin.Background", u"1,2,3,4", TRUE, [](CxSkinMenu& m) { return m.GetBackgroundMargin().bottom == 4; }},
      // An empty value and a name outside the table are not taken.
      {u"MaxWidth", u"", FALSE, [](CxSkinMenu&) { return true; }},
      {u"Name", u"Menu", FALSE, [](CxSkinMenu&) { return true; }},
      {u"Width", u"10", FALSE, [](CxSkinMenu&) { return true; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name.begin(), c.name.end()) + "=" + std::string(c.value.begin(), c.value.end()));
    CxSkinMenu menu;
    // CreateRoot wraps a control that exists already, where CreateElement makes a new one. The
    // menu therefore stays a local of the loop.
    IRvlObject* root = ControlPanelElementFactory().CreateRoot(&menu);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->SetAttribute(c.name, c.value), c.taken);
    EXPECT_TRUE(c.holds(menu));
    // The root is released while the menu it refers to still exists; the menu goes at the end of
    // this pass.
    root->Release();
  }
  // "MaxWidth" with a value is a valid menu attribute, as the menu file further down shows. The
  // refusal here comes from the null control, which the element has to check before it writes.
  CRvlMenu withoutControl(nullptr);
  EXPECT_FALSE(withoutControl.SetAttribute(u"MaxWidth", u"100"));
}

// "Item.Background.Selected" writes the same record as "Droplist.Background": the later one wins, and the
// selected state's record stays as it was.
TEST_F(RvlListElementsTest, BothListBackgroundsWriteTheNormalStateTheLaterWinning) {
  struct Case {
    // A vector of pairs and not a map, because the order in which the attributes are set is what
    // the last two rows compare.
    std::vector<std::pair<std::u16string, std::u16string>> attributes;
    DWORD normal;
  };
  const Case cases[] = {
      {{{u"Item.Background.Selected", u"#FF112233"}}, 0xFF112233},
      {{{u"Droplist.Background", u"#FF445566"}}, 0xFF445566},
      {{{u"Droplist.Background", u"#FF445566"}, {u"Item.Background.Selected", u"#FF112233"}}, 0xFF112233},
      {{{u"Item.Background.Selected", u"#FF112233"}, {u"Droplist.Background", u"#FF445566"}}, 0xFF445566},
  };
  for (const Case& c : cases) {
    IRvlObject* element = ControlPanelElementFactory().CreateElement(u"ComboBox");
    auto* combo = dynamic_cast<CxSkinComboBox*>(element->GetControl());
    ASSERT_NE(combo, nullptr);
    // Read before any attribute is set, so the later check compares with the control's own default
    // and needs no fixed colour.
    const DWORD selected = combo->GetDropList()->GetStateBackColor(1);
    for (const auto& [name, value] : c.attributes) EXPECT_TRUE(element->SetAttribute(name, value));
    EXPECT_EQ(combo->GetDropList()->GetStateBackColor(0), c.normal);
    EXPECT_EQ(combo->GetDropList()->GetStateBackColor(1), selected);
    // The element goes first, while its combo box still exists. Releasing it does not free the
    // control, which has no parent window here, so the test deletes it.
    element->Release();
    delete combo;
  }
}

TEST_F(RvlListElementsTest, ComboBoxReadsTheKeywordsExactly) {
  struct Case {
    std::u16string value;
    BOOL dynamic;
  };
  // Just the exact spelling "False" turns the dynamic width off. The lower-case "false" must leave
  // it TRUE, the same result as "True".
  for (const Case& c : {Case{u"False", FALSE}, Case{u"false", TRUE}, Case{u"True", TRUE}}) {
    IRvlObject* element = ControlPanelElementFactory().CreateElement(u"ComboBox");
    auto* combo = dynamic_cast<CxSkinComboBox*>(element->GetControl());
    ASSERT_NE(combo, nullptr);
    EXPECT_TRUE(element->SetAttribute(u"Droplist.DynamicWidth", c.value));
    EXPECT_EQ(combo->GetDropListDynamicWidth(), c.dynamic);
    EXPECT_TRUE(element->SetAttribute(u"Droplist.Image.Background", u"missing.png")) << "a failed image is taken";
    // The prefix "Droplist." alone is not enough; the part after it has to be a known name too.
    EXPECT_FALSE(element->SetAttribute(u"Droplist.Nothing", u"1"));
    element->Release();
    delete combo;
  }
}

TEST_F(RvlListElementsTest, ComboBoxItemsComeInDocumentOrderWithTranslatedContentsAndTheirNames) {
  // The translation has to be in place before the markup is loaded, since the contents are looked
  // up while the entries are built.
  services_->SetString(u"ml_second", u"Zweite");
  // The window's Name, "Page", picks the handler, and the lines it logs begin with that name.
  RegisterHandlers({u"Page"});
  SkinTestHost host(300, 200);
  const std::u16string file = Put("Skin\\Combo.rvl",
                                  "<Window Name=\"Page\" Width=\"300\" Height=\"200\">"
                                  "<ComboBox Name=\"Pick\" Left=\"10\" Top=\"10\" Width=\"120\" Height=\"24\""
                                  " Item.Height=\"20\" Droplist.Height=\"80\">"
                                  "<ComboBoxItem Name=\"one\" Content=\"First\"/>"
                                  "<ComboBoxItem Name=\"ml_two\" Content=\"ml_second\"/>"
                                  "<ComboBoxItem Content=\"Third\"/>"
                                  "</ComboBox>"
                                  "</Window>");
  ASSERT_TRUE(Controller()->CreateWindowFromMarkup(file, &host.Dialog(), nullptr));
  CxSkinComboBox* combo = nullptr;
  // The search ends at the first combo box, so the test does not depend on its index among the
  // root's children.
  for (int i = 0; i < host.Root().GetChildCount() && !combo; ++i)
    combo = dynamic_cast<CxSkinComboBox*>(host.Root().GetChild(i));
  ASSERT_NE(combo, nullptr);
  IxSkinComboBox* c = combo;
  ASSERT_EQ(c->GetCount(), 3);
  // Text and value pairs in document order. The content "ml_second" comes back translated, the
  // name "ml_two" comes back as written, and an entry without a Name has an empty value.
  const std::vector<std::pair<std::u16string, std::u16string>> expected = {
      {u"First", u"one"}, {u"Zweite", u"ml_two"}, {u"Third", u""}};
  for (int i = 0; i < 3; ++i) {
    std::u16string text;
    c->GetItemText(i, text);
    EXPECT_EQ(text, expected[static_cast<size_t>(i)].first);
    EXPECT_EQ(c->GetItemValue(i), expected[static_cast<size_t>(i)].second);
  }
  // Drops what was logged while the page was built, so the final comparison sees just the lines
  // caused by the input.
  lines.clear();
  // The point lies inside the box, which covers 10 to 130 across and 10 to 34 down. With the list
  // open and nothing chosen yet, the first Down reaches entry 0 and the second entry 1, which
  // Return then takes.
  host.Click(20, 20);
  host.Key(VK_DOWN);
  host.Key(VK_DOWN);
  host.Key(VK_RETURN);
  EXPECT_EQ(combo->GetLabelText(), u"Zweite");
  // Comparing the whole list also proves that passing over entry 0 sends no notification; one
  // arrives, for the entry taken.
  EXPECT_EQ(lines, (std::vector<std::u16string>{u"Page.ComboBoxSelChange(Pick, 1)"}));
}

TEST_F(RvlListElementsTest, AMenuFileFillsTheMenuItIsLoadedInto) {
  services_->SetString(u"ml_copy", u"Kopieren");
  SkinTestHost host(300, 200);
  const std::u16string file = Put("Skin\\Menu.rvl",
                                  "<SkinMenu Background=\"#FFF0F0F0\" Margin.Background=\"2,2,2,2\" MaxWidth=\"150\""
                                  " Opacity=\"0.5\">"
                                  "<SkinMenuItem Name=\"Cut\" Content=\"Cut\" Height=\"22\"/>"
                                  "<SkinMenuItem Name=\"Line\" Flags=\"Separator\"/>"
                                  "<SkinMenuItem Name=\"Copy\" Content=\"ml_copy\" Flags=\"Disabled\"/>"
                                  "</SkinMenu>");
  CxSkinMenu menu;
  // The menu window is created before the file is loaded, because the markup fills this menu and
  // does not make another.
  ASSERT_TRUE(menu.Create(CxSkinMenu::kTemplateId, &host.Dialog()));
  ASSERT_TRUE(Controller()->CreateWindowFromMarkup(file, &menu, nullptr));
  ASSERT_EQ(menu.GetItemCount(), 3);
  EXPECT_EQ(menu.Item(0)->GetName(), u"Cut");
  EXPECT_EQ(menu.Item(0)->GetHeight(), 22);
  EXPECT_EQ(menu.Item(1)->GetFlags(), CxSkinMenuItem::kSeparator);
  EXPECT_EQ(menu.Item(2)->GetText(), u"Kopieren");
  EXPECT_EQ(menu.Item(2)->GetFlags(), CxSkinMenuItem::kDisabled);
  EXPECT_EQ(menu.GetTransparency(), 50);
  EXPECT_TRUE(static_cast<IxSkinMenu&>(menu).TrackPopup(50, 50));
  // Top margin 2, "Cut" with its own height 22, the separator with 0, "Copy" with the default 24
  // as it names no height, and bottom margin 2: 50 in all. The size is read after TrackPopup.
  EXPECT_EQ(menu.GetMenuSize().cy, 2 + 22 + 0 + 24 + 2);
  // Closes the menu's window while the host dialog it was created under still exists, as host is
  // destroyed after menu.
  menu.DestroyWindow();
}

}  // namespace
