// The markup controller: control ids, the roots over existing controls, the factory's names, and that
// every element object is released by the call that made it.
#include "panel/ui/markup/rvl_controller.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "panel/ui/markup/element_factory.h"
#include "panel/ui/markup/tests/markup_test_support.h"

namespace {

using panel_testing::MarkupTest;
using panel_testing::RecordingControl;
using panel_testing::RecordingElement;
using Lines = std::vector<std::u16string>;

// Gives every test a design dictionary that is valid but merges no files. Without a readable one
// the controller builds nothing, as the last test shows, and every other test here would fail.
class RvlControllerTest : public MarkupTest {
 protected:
  void SetUp() override {
    MarkupTest::SetUp();
    PutDictionaries({});
  }
};

// Needs a process of its own (as CTest runs each test): the counter is process-wide.
TEST_F(RvlControllerTest, ControlIdsStartAt10001AndWrapFrom60001To30001) {
  // The host stands for the file's root Canvas, so the button is the first to draw an id and gets
  // 10001.
  const std::u16string page = Put("Skin\\ids.rvl", "<Canvas><Button/></Canvas>");
  Controller()->ParseInto(page, NewHost(), nullptr);
  EXPECT_EQ(log_.Lines(u"Button.SetControlId"), (Lines{u"Button.SetControlId(10001)"}));
  // Uses up the ids between, 49,999 calls from 10002 to 60000, stopping at the first one out of
  // step, so that the next page starts right at the upper end.
  for (int id = 10002; id <= 60000; ++id) ASSERT_EQ(CRvlController::NextControlId(), id);
  log_.lines.clear();
  // Rewrites the same file, and the second parse must see the new text. The first button still
  // gets 60001; the wrap comes after it, to 30001 and not back to 10001.
  Controller()->ParseInto(Put("Skin\\ids.rvl", "<Canvas><Button/><Button/><Button/></Canvas>"), NewHost(), nullptr);
  EXPECT_EQ(log_.Lines(u"Button.SetControlId"),
            (Lines{u"Button.SetControlId(60001)", u"Button.SetControlId(30001)", u"Button.SetControlId(30002)"}));
}

TEST_F(RvlControllerTest, RootsOverAnExistingControlFollowItsType) {
  const std::u16string window = Put("Skin\\Main.rvl", "<Window Name=\"Main\" Width=\"-1\"><Button/></Window>");
  struct Case {
    std::u16string hostType;
    std::u16string rootLabel;
  };
  // The type reported by the existing control chooses the root element, whatever the tag in the
  // file says: the same Window markup becomes a menu or a canvas. The type "control" shows the
  // case that is neither a dialog nor a menu.
  const std::vector<Case> cases = {{u"Dialog", u"Window"}, {u"SkinMenu", u"Menu"}, {u"control", u"Canvas"}};
  for (const Case& c : cases) {
    log_.lines.clear();
    RecordingControl* host = controls_.Make(u"Host", c.hostType);
    EXPECT_TRUE(Controller()->CreateWindowFromMarkup(window, host, nullptr));
    // The root receives its attributes in file order, and OnMarkupLoaded comes last. It has no
    // SetParent line, since nothing stands above it.
    EXPECT_EQ(log_.Lines(c.rootLabel + u"."),
              (Lines{c.rootLabel + u".SetAttribute(Name=Main)", c.rootLabel + u".SetAttribute(Width=-1)",
                     c.rootLabel + u".OnMarkupLoaded"}));
    ASSERT_EQ(log_.Lines(u"Button.SetParent").size(), 1u);
    EXPECT_EQ(log_.Lines(u"Button.SetParent")[0], u"Button.SetParent(" + c.rootLabel + u")");
    // The root element made over the host is released by the call as well, while the host control
    // stays in the store.
    EXPECT_EQ(RecordingElement::LiveCount(), 0);
  }

  // Below a root "Window" is no element: built at a rectangle, the file makes nothing.
  log_.lines.clear();
  RecordingElement* panel = NewHost();
  const RECT rect = {0, 0, 100, 100};
  EXPECT_EQ(Controller()->ParseInto(window, panel, &rect), nullptr);
  EXPECT_TRUE(log_.lines.empty());
  // The one element left is the panel. With a rectangle the caller keeps its parent element and
  // has to release it.
  EXPECT_EQ(RecordingElement::LiveCount(), 1);
  panel->Release();

  // A file that cannot be read builds nothing and releases its root.
  EXPECT_FALSE(Controller()->CreateWindowFromMarkup(u"C:\\Skin\\missing.rvl", controls_.Make(u"D", u"Dialog"), nullptr));
  // A null control is refused before any element is made, so the file being readable does not
  // help.
  EXPECT_FALSE(Controller()->CreateWindowFromMarkup(window, nullptr, nullptr));
}

TEST_F(RvlControllerTest, FactoryNamesAreExact) {
  // The names that are not made are button, BUTTON and Window. Skipping them does not end the
  // parse: the siblings that follow are still built.
  const std::u16string page = Put("Skin\\names.rvl",
                                  "<Canvas><button/><BUTTON/><Window/><Panel/><Image/><TextBlock/><Embed/>"
                                  "<ComboBoxItem/><SkinMenuItem/></Canvas>");
  Controller()->ParseInto(page, NewHost(), nullptr);
  Lines made;
  for (const std::u16string& line : log_.Lines(u"")) {
    // Each element logs SetParent when it joins its parent, so these lines give the elements in
    // document order. "Panel.SetParent(Host)" yields "Panel".
    if (line.find(u".SetParent(") != std::u16string::npos) made.push_back(line.substr(0, line.find(u'.')));
  }
  EXPECT_EQ(made, (Lines{u"Panel", u"Image", u"TextBlock", u"Embed", u"ComboBoxItem", u"SkinMenuItem"}));

  // The control panel's own table: every row named, and its names exact.
  const RvlElementFactory& factory = ControlPanelElementFactory();
  // Changes with the table: adding or removing an element type means updating this count.
  EXPECT_EQ(factory.rows.size(), 17u);
  EXPECT_EQ(factory.CreateElement(u"button"), nullptr);
  EXPECT_EQ(factory.CreateElement(u""), nullptr);
}

TEST_F(RvlControllerTest, ParseIntoARectangleAnswersTheNewControlAndLeavesNoChild) {
  const std::u16string page = Put("Skin\\embed.rvl", "<Canvas><Slider/></Canvas>");
  RecordingElement* parent = NewHost();
  const RECT rect = {0, 0, 50, 50};
  IxSkinObject* control = Controller()->ParseInto(page, parent, &rect);
  ASSERT_NE(control, nullptr);
  // The casts hold because the recording factory gives its elements recording controls.
  EXPECT_EQ(static_cast<RecordingControl*>(control)->Label(), u"Canvas");
  EXPECT_EQ(static_cast<RecordingControl*>(control)->Parent(), parent->GetControl());
  // Only the element leaves the parent again; the new control stays below the parent's control, as
  // the line on its parent shows.
  EXPECT_TRUE(parent->Children().empty());
  EXPECT_EQ(RecordingElement::LiveCount(), 1);
  parent->Release();

  // Without a rectangle the given element is consumed, also when the file cannot be read.
  EXPECT_NE(Controller()->ParseInto(page, NewHost(), nullptr), nullptr);
  EXPECT_EQ(Controller()->ParseInto(u"C:\\Skin\\missing.rvl", NewHost(), nullptr), nullptr);
  // A tag cut off before its closing bracket fails in the reader, and the host passed in is still
  // consumed.
  EXPECT_EQ(Controller()->ParseInto(Put("Skin\\bad.rvl", "<Canvas"), NewHost(), nullptr), nullptr);
  EXPECT_EQ(Controller()->ParseInto(page, nullptr, nullptr), nullptr);
  // Covers the three hosts handed over above, one parsed and two failed. A leak on any failure
  // path would show here.
  EXPECT_EQ(RecordingElement::LiveCount(), 0);
}

TEST_F(RvlControllerTest, WithoutTheDesignDictionaryNothingIsBuilt) {
  // Replaces the fixture's dictionary with an empty file. That is a read error, unlike a
  // dictionary that lists nothing.
  Put("Skin\\DesignDictResource.rvl", "");
  const std::u16string page = Put("Skin\\page.rvl", "<Canvas><Button/></Canvas>");
  const RECT rect = {0, 0, 10, 10};
  RecordingElement* parent = NewHost();
  EXPECT_EQ(Controller()->ParseInto(page, parent, &rect), nullptr);
  // The host is consumed here too; the fixture's count of live elements at the end of the test
  // would catch one left over.
  EXPECT_EQ(Controller()->ParseInto(page, NewHost(), nullptr), nullptr);
  EXPECT_FALSE(Controller()->CreateWindowFromMarkup(page, controls_.Make(u"D", u"Dialog"), nullptr));
  // The refusal comes before the root is touched, so not even an attribute or OnMarkupLoaded is
  // logged.
  EXPECT_TRUE(log_.lines.empty());
  parent->Release();
}

}  // namespace
