// The combo box and its drop-down list through a skinned dialog: where and how wide the list opens, its
// scroll bar, keys, mouse choices and the reopen guard, the item operations and their label, and the
// list's looks (ellipsis and tooltips, empty items, background columns).
#include "panel/ui/controls/skin_combo_box.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "panel/ui/panel_services.h"
#include "panel/ui/markup/rvl_list_elements.h"
#include "panel/ui/controls/skin_button.h"
#include "panel/ui/controls/skin_drop_list.h"
#include "panel/ui/controls/skin_exception.h"
#include "panel/ui/controls/skin_repeat_button.h"
#include "panel/ui/controls/skin_slider.h"
#include "panel/ui/window/skin_tooltip.h"
#include "panel/ui/testing/skin_test_host.h"
#include "platform/gui/gdi/display.h"
#include "platform/gui/input.h"
#include "platform/gui/window.h"

namespace {

using panel_testing::SkinTest;
using panel_testing::SkinTestHost;

// The combo's place on the host, in client coordinates.
constexpr RECT kComboRect{20, 20, 144, 44};

// Helpers shared by the tests below. Each test builds its own host and combo, so selection, scroll
// offset and recorded lines never carry over from one test to the next.
class SkinComboBoxTest : public SkinTest {
 protected:
  // A combo box of 124 x 24 with a 100 px list of 20 px items (five fit) and `texts` as its items.
  CxSkinComboBox* AddCombo(SkinTestHost& host, const std::vector<std::u16string>& texts, BOOL scrollBar = TRUE) {
    auto* combo = new CxSkinComboBox;
    // The setup calls go through the interface pointer, while the object itself is what the host
    // receives and the tests inspect.
    IxSkinComboBox* c = combo;
    combo->SetName(u"Combo");
    c->SetLabelRect(4, 0, 96, 24);
    c->SetDropButtonLeft(104);
    c->SetDropButtonTop(4);
    c->SetDropButtonWidth(16);
    c->SetDropButtonHeight(16);
    c->SetDropButtonNormal(PutImage("drop.png", 16, 16, 0xFF4060C0));
    c->SetDropButtonDown(PutImage("drop_down.png", 16, 16, 0xFF102040));
    c->SetDropButtonOver(PutImage("drop_over.png", 16, 16, 0xFF6080E0));
    c->SetItemHeight(20);
    c->SetDropListHeight(100);
    c->SetItemBackColor(0, 0xFF203040);
    for (int state = 0; state < 2; ++state) c->SetItemFontHeight(state, 9);
    // Without the two scroll images the combo is set up with no bar graphics at all, which the
    // background test uses to see the list's own picture alone.
    if (scrollBar) {
      c->SetScrollBackground(PutImage("bar.png", 10, 100, 0xFF808080));
      c->SetScrollThumb(PutImage("thumb.png", 10, 10, 0xFFE0E0E0));
    }
    for (const std::u16string& text : texts) c->AddString(text);
    return host.Add(combo, kComboRect);
  }

  // Screen coordinates of the list's window. The list is a window of its own, so its place has to
  // be compared with host points that were converted to the screen first.
  static RECT ListRect(CxSkinComboBox* combo) {
    RECT r{};
    ::GetWindowRect(combo->GetDropList()->m_hWnd, &r);
    return r;
  }
  // The handle is tested before the visibility, so a list that has no window counts as closed.
  static bool ListShown(CxSkinComboBox* combo) {
    HWND list = combo->GetDropList()->m_hWnd;
    return list && ::IsWindowVisible(list);
  }
  // A click on the list's item `index` (as laid out), in the list's own coordinates.
  static void ClickItem(SkinTestHost& host, CxSkinComboBox* combo, int index) {
    // The list must be open here, since the click uses the item's laid-out place. The assertions
    // leave only this helper and not the calling test, which then goes on to its own checks.
    const DropListItem* item = combo->GetDropList()->Item(index);
    ASSERT_NE(item, nullptr);
    ASSERT_GT(item->h, 0) << "item " << index << " is visible";
    RECT list = ListRect(combo);
    const RECT host_rect = host.WindowRect();
    // Subtracting the host's origin turns the list's screen position into the host-relative point
    // that Click takes. The point lies 5 px into the item and at half its height, clear of the
    // borders to its neighbours.
    host.Click(list.left - host_rect.left + item->x + 5, list.top - host_rect.top + item->y + item->h / 2);
  }
  // Gives "Item A", "Item B" and so on, one letter per item, so that every text differs and an
  // index can be told from its label. The largest count used here, 17, ends at "Item Q".
  static std::vector<std::u16string> Texts(int count) {
    std::vector<std::u16string> texts;
    for (int i = 0; i < count; ++i) texts.push_back(u"Item " + std::u16string(1, static_cast<char16_t>(u'A' + i)));
    return texts;
  }
};

// Follows one list through three openings, because the width taken at the first one is what the
// later two are measured against.
TEST_F(SkinComboBoxTest, OpensDirectlyUnderItselfAsWideAsItselfAndKeepsThatWidth) {
  SkinTestHost host(400, 300);
  CxSkinComboBox* combo = AddCombo(host, Texts(3));
  host.Click(30, 30);
  ASSERT_TRUE(ListShown(combo));
  const POINT comboOnScreen = host.ToScreen(kComboRect.left, kComboRect.top);
  const RECT list = ListRect(combo);
  EXPECT_EQ(list.left, comboOnScreen.x);
  EXPECT_EQ(list.top, comboOnScreen.y + 24);
  EXPECT_EQ(list.right - list.left, 124);
  EXPECT_EQ(list.bottom - list.top, 60) << "three items of 20 px, under the 100 px maximum";
  EXPECT_TRUE(combo->GetDropButton()->GetState()) << "the drop button shows the list is open";

  // Closed by Escape, then resized: the list keeps the width it took first.
  host.Key(VK_ESCAPE);
  ASSERT_FALSE(ListShown(combo));
  // The combo grows from 124 to 200 px while the list is closed, so a list that took its width
  // anew at each opening would show 200 below.
  combo->SetRect(RECT{kComboRect.left, kComboRect.top, kComboRect.left + 200, kComboRect.bottom}, FALSE);
  host.Click(30, 30);
  ASSERT_TRUE(ListShown(combo));
  EXPECT_EQ(ListRect(combo).right - ListRect(combo).left, 124);
  host.Key(VK_ESCAPE);

  // A long item with dynamic width widens it, at most to twice the width.
  combo->AddString(std::u16string(200, u'W'));
  host.Click(30, 30);
  ASSERT_TRUE(ListShown(combo));
  // 248 is twice the first width of 124. Twice the combo's present 200 px would be 400, so the
  // limit also counts from the width that was kept.
  EXPECT_EQ(ListRect(combo).right - ListRect(combo).left, 248);
}

// Six items need 120 px and the list has 100, which leaves a scroll range of 20. The bar runs
// opposite to the offset: its position is the maximum less the offset, so 20 means the top and 0
// the end.
TEST_F(SkinComboBoxTest, OneItemMoreThanFitsShowsTheScrollBarAndAFarSelectionOpensAsTheLastVisible) {
  SkinTestHost host(400, 300);
  CxSkinComboBox* combo = AddCombo(host, Texts(6));
  host.Click(30, 30);
  ASSERT_TRUE(ListShown(combo));
  CxSkinDropList* list = combo->GetDropList();
  ASSERT_TRUE(list->IsScrollBarShown());
  EXPECT_EQ(list->GetScrollBar()->GetMin(), 0);
  EXPECT_EQ(list->GetScrollBar()->GetMax(), 20) << "six items of 20 px in 100 px";
  EXPECT_EQ(list->GetScrollBar()->GetPos(), 20.0f) << "the thumb at the top (the maximum)";
  EXPECT_EQ(list->GetItemArea().right, 114) << "the bar's 10 px come off the items";
  EXPECT_EQ(ListRect(combo).right - ListRect(combo).left, 124);
  host.Key(VK_ESCAPE);

  // Selected while the list is closed, so the scrolling checked next is done by the opening
  // itself. Item 5 ends at 120 px, and an offset of 20 brings that edge to the bottom of the 100
  // px area.
  static_cast<IxSkinComboBox*>(combo)->SetCurSel(5, FALSE);
  host.Click(30, 30);
  ASSERT_TRUE(ListShown(combo));
  EXPECT_EQ(list->GetScrollOffset(), 20);
  const DropListItem* last = list->Item(5);
  EXPECT_EQ(last->y + last->h, list->GetItemArea().bottom) << "the selection is the last visible item";
  EXPECT_EQ(list->GetScrollBar()->GetPos(), 0.0f);

  // The wheel towards the user scrolls no further; away from it back to the top.
  host.Wheel(-120);
  // The offset was already at its maximum of 20, so the wheel step is held there.
  EXPECT_EQ(list->GetScrollOffset(), 20);
  host.Wheel(120);
  EXPECT_EQ(list->GetScrollOffset(), 0);
  EXPECT_EQ(list->GetScrollBar()->GetPos(), 20.0f);
}

// The settings dialog's language list: a room that holds seven and a half rows (and the list's margins)
// is cut down to the seven whole rows, the scroll bar reaching the rest; a list that fits keeps its size.
TEST_F(SkinComboBoxTest, AListTallerThanItsRoomShowsWholeRows) {
  // The margins take 4 px from each height. 154 leaves 150, which is seven rows or 140, plus 4
  // gives 144. 164 leaves exactly eight rows and stays. 10 leaves less than one row, yet one is
  // still shown, giving 24. Three items need only 60 + 4 = 64.
  const struct {
    int dropHeight, items, height;
  } cases[] = {{154, 17, 144}, {164, 17, 164}, {10, 17, 24}, {154, 3, 64}};
  for (const auto& c : cases) {
    SkinTestHost host(400, 300);
    CxSkinComboBox* combo = AddCombo(host, Texts(c.items));
    static_cast<IxSkinComboBox*>(combo)->SetDropListHeight(c.dropHeight);
    static_cast<IxSkinComboBox*>(combo)->SetDropListMargins(0, 2, 0, 2);
    host.Click(30, 30);
    ASSERT_TRUE(ListShown(combo));
    EXPECT_EQ(ListRect(combo).bottom - ListRect(combo).top, c.height) << c.dropHeight << " px for " << c.items << " items";
    const RECT area = combo->GetDropList()->GetItemArea();
    // Checks the item area separately from the window height, as a right total could still hide a
    // partly shown row.
    EXPECT_EQ((area.bottom - area.top) % 20, 0) << c.dropHeight << " px for " << c.items << " items";
    host.Key(VK_ESCAPE);
  }
}

// Each case opens a fresh three-item list with the given selection, which is also the starting
// highlight, and then sends its keys. Only Enter may change the label or produce a ComboSel line;
// moving the highlight alone does neither.
TEST_F(SkinComboBoxTest, KeysMoveTheHighlightEnterChoosesAndOtherKeysCloseWithoutAChoice) {
  struct Case {
    const char* what;
    int selection;
    std::vector<int> keys;
    // Closed needs a value of its own, because -1 already stands for an open list without a
    // highlight.
    int highlight;           // after the keys, while open (-9: closed)
    std::u16string label;    // after closing with Escape or by the keys
    std::vector<std::u16string> lines;
  };
  const std::vector<Case> cases = {
      {"down without a highlight takes item 0", -1, {VK_DOWN}, 0, u"", {}},
      {"up without a highlight does nothing", -1, {VK_UP}, -1, u"", {}},
      {"down on the last item does nothing", 2, {VK_DOWN}, 2, u"Item C", {}},
      {"up on the first item does nothing", 0, {VK_UP}, 0, u"Item A", {}},
      {"enter chooses the highlight", 0, {VK_DOWN, VK_RETURN}, -9, u"Item B", {u"ComboSel(Combo, 1)"}},
      {"escape keeps the label", 1, {VK_DOWN, VK_ESCAPE}, -9, u"Item B", {}},
      {"another key keeps the label", 1, {'A'}, -9, u"Item B", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SkinTestHost host(400, 300);
    CxSkinComboBox* combo = AddCombo(host, Texts(3));
    static_cast<IxSkinComboBox*>(combo)->SetCurSel(c.selection, FALSE);
    host.Click(30, 30);
    ASSERT_TRUE(ListShown(combo));
    // Drops whatever the setup and the opening click recorded, so that the comparison below sees
    // only the lines the keys caused.
    host.Lines().clear();
    for (int key : c.keys) host.Key(key);
    if (c.highlight != -9) {
      EXPECT_TRUE(ListShown(combo));
      EXPECT_EQ(combo->GetDropList()->GetHighlight(), c.highlight);
      // Closes the lists that the keys left open, so that the checks after it hold for every case.
      // It also shows that a moved highlight is given up on Escape.
      host.Key(VK_ESCAPE);
    }
    EXPECT_FALSE(ListShown(combo));
    EXPECT_EQ(combo->GetLabelText(), c.label);
    EXPECT_EQ(host.Lines(), c.lines);
    EXPECT_FALSE(combo->GetDropButton()->GetState());
  }
}

// The one choice has to reach four places: the label, the handler's line, the current selection
// and the combo's tooltip. The lines are compared as a whole, so a second notification for the
// same click would fail the test.
TEST_F(SkinComboBoxTest, ChoosingAnItemByMouseShowsItInTheLabelTellsTheHandlerAndBecomesTheTooltip) {
  SkinTestHost host(400, 300);
  CxSkinComboBox* combo = AddCombo(host, Texts(3));
  host.Click(30, 30);
  ASSERT_TRUE(ListShown(combo));
  host.Lines().clear();
  ClickItem(host, combo, 2);
  EXPECT_FALSE(ListShown(combo));
  EXPECT_EQ(combo->GetLabelText(), u"Item C");
  EXPECT_EQ(host.Lines(), (std::vector<std::u16string>{u"ComboSel(Combo, 2)"}));
  EXPECT_EQ(static_cast<IxSkinComboBox*>(combo)->GetCurSel(), 2);
  CxSkinToolTipInfo* tool = host.Dialog().GetToolTip()->FindTool(combo, 0);
  ASSERT_NE(tool, nullptr);
  EXPECT_EQ(tool->text, u"Item C");
}

// The click that closes an open list lands on the combo, which would normally open it. The guard
// has to swallow that one click and no more, or the list would either reopen at once or ignore the
// next click.
TEST_F(SkinComboBoxTest, AClickWhileOpenClosesWithoutReopeningAndTheNextClickOpens) {
  SkinTestHost host(400, 300);
  CxSkinComboBox* combo = AddCombo(host, Texts(3));
  // The steps share one combo and depend on their order: each expected state is the opposite of
  // the one before, also when the click moves to another part of the combo.
  for (const auto& [x, open] : std::vector<std::pair<int, bool>>{{30, true}, {30, false}, {30, true}, {112, false},
                                                                  {112, true}}) {
    host.Click(x, 30);
    EXPECT_EQ(ListShown(combo), open) << "click at x " << x;
    EXPECT_EQ(combo->GetDropButton()->GetState() ? true : false, open);
  }
  EXPECT_TRUE(host.Lines().empty() || host.Lines().back().find(u"ComboSel") == std::u16string::npos);
}

// The operations build on each other, so the indexes in each step refer to the list as the earlier
// steps left it.
TEST_F(SkinComboBoxTest, ItemOperationsKeepTheLabelAndTheSelectionInStep) {
  SkinTestHost host(400, 300);
  CxSkinComboBox* combo = AddCombo(host, Texts(3));
  IxSkinComboBox* c = combo;
  // With three items index 5 is out of range: the call returns -1 and nothing becomes selected.
  EXPECT_EQ(c->SetCurSel(5, FALSE), -1);
  EXPECT_EQ(c->GetCurSel(), -1);
  EXPECT_EQ(c->SetCurSel(2, TRUE), 2);
  EXPECT_EQ(combo->GetLabelText(), u"Item C");
  // Here -1 is a valid request that clears the selection. The return value is the same as for a
  // bad index, so only GetCurSel and the label show the effect.
  EXPECT_EQ(c->SetCurSel(-1, TRUE), -1);
  EXPECT_EQ(c->GetCurSel(), -1);
  EXPECT_EQ(combo->GetLabelText(), u"Item C") << "no selection keeps the label";

  c->SetCurSel(2, TRUE);
  // DeleteString returns the number of items left, 2 of 3, and not an index. Item C moves from
  // index 2 to 1 and the selection moves with it.
  EXPECT_EQ(c->DeleteString(0), 2);
  EXPECT_EQ(c->GetCurSel(), 1) << "the same item stays selected";
  EXPECT_EQ(combo->GetLabelText(), u"Item C");
  EXPECT_EQ(c->DeleteString(7), -1);
  // This removes the selected item itself. The selection goes and the label is emptied, unlike
  // with SetCurSel(-1), which keeps the label. Item B is left as the only item.
  EXPECT_EQ(c->DeleteString(1), 1);
  EXPECT_EQ(c->GetCurSel(), -1);
  EXPECT_EQ(combo->GetLabelText(), u"");

  // A bad index leaves the output string as it was, so a caller has to give it a value beforehand.
  std::u16string text = u"untouched";
  c->GetItemText(4, text);
  EXPECT_EQ(text, u"untouched");
  EXPECT_EQ(c->SetItemText(0, u"Renamed"), 0);
  EXPECT_EQ(c->SetItemText(3, u"Nowhere"), -1);
  c->GetItemText(0, text);
  EXPECT_EQ(text, u"Renamed");
  EXPECT_EQ(c->SetItemValue(0, u"code"), 0);
  EXPECT_EQ(c->GetItemValue(0), u"code");
  // The getters answer a bad index with a neutral value: an empty string here and -1 for the item
  // data. That -1 cannot be told from a stored -1.
  EXPECT_EQ(c->GetItemValue(9), u"");
  EXPECT_EQ(c->SetItemData(0, 77), 0);
  EXPECT_EQ(c->GetItemData(0), 77);
  EXPECT_EQ(c->GetItemData(-1), -1);
  // Selects the remaining item first, so that the label has a text for ResetContent to clear.
  c->SetCurSel(0, TRUE);
  c->ResetContent();
  EXPECT_EQ(c->GetCount(), 0);
  EXPECT_EQ(combo->GetLabelText(), u"");
}

// Every setter has to throw CxSkinControlsException with its own wording, which is compared
// character by character. Another exception type is not caught here and fails the test.
TEST_F(SkinComboBoxTest, ImageSettersThrowTheirMessages) {
  SkinTestHost host(400, 300);
  CxSkinComboBox* combo = AddCombo(host, Texts(1));
  IxSkinComboBox* c = combo;
  const std::u16string missing = u"C:\\nothing.png";
  struct Case {
    std::function<void()> call;
    std::u16string message;
  };
  // The calls capture `c` and `missing` by reference, which holds because they run in the loop
  // below, within the same scope.
  const std::vector<Case> cases = {
      {[&] { c->SetDropButtonNormal(u""); }, u"Drop Buttom Normal: Empty"},
      {[&] { c->SetLabelBkImage(missing); }, u"SetLabelBkImage: failed to load " + missing},
      {[&] { c->SetDropListBackground(missing); }, u"DropList background: failed to load " + missing},
      {[&] { c->SetItemImage(1, missing); }, u"DropList ItemNormal: failed to load " + missing},
      {[&] { c->SetScrollBackground(missing); }, u"Scroll background: failed to load " + missing},
      {[&] { c->SetScrollThumb(missing); }, u"Scroll Block: failed to load " + missing},
      {[&] { c->SetItemFontHeight(0, 201); }, u""},
  };
  for (const Case& k : cases) {
    try {
      k.call();
      ADD_FAILURE() << "no exception for " << std::string(k.message.begin(), k.message.end());
    } catch (const CxSkinControlsException& e) {
      // An empty expected message means that only the exception's type matters, as for the font
      // height of 201.
      if (!k.message.empty()) {
        EXPECT_EQ(e.GetMessage(), k.message);
      }
    }
  }
}

// Uses one combo for two layouts: first a text too wide for the list, then items without any
// height.
TEST_F(SkinComboBoxTest, ALongItemEndsInAnEllipsisWithATooltipAndItemsOfHeightZeroAreNeverShown) {
  SkinTestHost host(400, 300);
  CxSkinComboBox* combo = AddCombo(host, {u"Short", std::u16string(60, u'M')});
  // With dynamic width the list would widen for the long text, up to twice its width. Switching it
  // off keeps the list at 124 px, so that the text has to be cut.
  static_cast<IxSkinComboBox*>(combo)->SetDropListDynamicWidth(FALSE);
  host.Click(30, 30);
  ASSERT_TRUE(ListShown(combo));
  CxSkinDropList* list = combo->GetDropList();
  EXPECT_FALSE(list->Item(0)->truncated);
  EXPECT_TRUE(list->Item(1)->truncated);
  CxSkinToolTip* tip = list->GetToolTip();
  ASSERT_NE(tip, nullptr);
  // The tooltip is registered on the list's root under the item's index and holds the full text,
  // not the shortened one. Index 2 has no item and so no tool.
  CxSkinToolTipInfo* tool = tip->FindTool(&list->GetRoot(), 1);
  ASSERT_NE(tool, nullptr);
  EXPECT_EQ(tool->text, std::u16string(60, u'M'));
  EXPECT_EQ(tip->FindTool(&list->GetRoot(), 2), nullptr);
  host.Key(VK_ESCAPE);

  // Changed while the list is closed; the next opening lays the items out again. The list height
  // is set as well, so that there is still a window to click on when the rows add up to 0 px.
  static_cast<IxSkinComboBox*>(combo)->SetItemHeight(0);
  static_cast<IxSkinComboBox*>(combo)->SetDropListHeight(60);
  host.Click(30, 30);
  ASSERT_TRUE(ListShown(combo));
  for (int i = 0; i < 2; ++i) EXPECT_EQ(list->Item(i)->h, 0);
  host.Lines().clear();
  const RECT r = ListRect(combo), h = host.WindowRect();
  // A point inside the list's window that would lie in item 0 if the items had their former 20 px.
  // With no height none of them can be hit, so no choice is reported.
  host.Click(r.left - h.left + 10, r.top - h.top + 5);
  EXPECT_EQ(list->GetClickedIndex(), -1) << "nothing was hit";
  EXPECT_TRUE(host.Lines().empty());
}

// Sends the scroll commands straight to the list's window, as hidden buttons cannot be clicked.
// First the items overflow and the commands work, then two are deleted and the same commands must
// do nothing.
TEST_F(SkinComboBoxTest, AListWhoseItemsFitScrollsByNoCommandAndShowsNoScrollButtons) {
  SkinTestHost host(400, 300);
  CxSkinComboBox* combo = AddCombo(host, Texts(6));
  IxSkinComboBox* c = combo;
  for (int top = 0; top < 2; ++top)
    c->SetScrollButtonImage(PutImage(top ? "up.png" : "down.png", 10, 8, 0xFF00FF00), top, 0);
  host.Click(30, 30);
  CxSkinDropList* list = combo->GetDropList();
  ASSERT_TRUE(list->IsScrollBarShown());
  EXPECT_TRUE(list->GetScrollButton(TRUE)->IsVisible());
  ::SendMessageW(list->m_hWnd, WM_COMMAND, CxSkinDropList::kScrollDownId, 0);
  // The range is 6 x 20 - 100 = 20, so one command reaches the end and the second is held there.
  EXPECT_EQ(list->GetScrollOffset(), 20);
  ::SendMessageW(list->m_hWnd, WM_COMMAND, CxSkinDropList::kScrollDownId, 0);
  EXPECT_EQ(list->GetScrollOffset(), 20) << "no further than the last item";
  host.Key(VK_ESCAPE);

  // The higher index goes first: once item 4 was deleted, the former item 5 would be at index 4
  // and a call for 5 would fail. The four items left need 80 px of the 100.
  c->DeleteString(5);
  c->DeleteString(4);
  host.Click(30, 30);
  ASSERT_TRUE(ListShown(combo));
  EXPECT_FALSE(list->IsScrollBarShown());
  EXPECT_FALSE(list->GetScrollButton(TRUE)->IsVisible());
  EXPECT_FALSE(list->GetScrollButton(FALSE)->IsVisible());
  for (UINT command : {CxSkinDropList::kScrollDownId, CxSkinDropList::kScrollUpId}) {
    ::SendMessageW(list->m_hWnd, WM_COMMAND, command, 0);
    EXPECT_EQ(list->GetScrollOffset(), 0);
  }
  EXPECT_EQ(list->Item(0)->y, list->GetItemArea().top) << "the items stay in place";
}

// A 10 px wide picture has to cover a 124 px list. The two ends are drawn from it, and with no
// columns left between them the middle stays transparent instead of being filled. The combo has no
// items and no bar, so nothing is drawn over the background.
TEST_F(SkinComboBoxTest, ABackgroundNarrowerThanItsCapsLeavesTheMiddleColumnOut) {
  SkinTestHost host(400, 300);
  CxSkinComboBox* combo = AddCombo(host, {}, FALSE);
  IxSkinComboBox* c = combo;
  c->SetDropListBackground(PutImage("narrow.png", 10, 60, 0xFFFF0000));
  c->SetDropListHeight(60);
  host.Click(30, 30);
  ASSERT_TRUE(ListShown(combo));
  const sim::gui::Image image = sim::gui::WindowImage(combo->GetDropList()->m_hWnd);
  ASSERT_EQ(image.width, 124);
  // The top byte of a pixel is its alpha: 0xFF is opaque and 0 was never painted. The three points
  // lie on one row, at the left end, the middle and the right end.
  EXPECT_EQ(image.At(5, 30) >> 24, 0xFFu) << "the left cap";
  EXPECT_EQ(image.At(60, 30) >> 24, 0u) << "no middle column";
  EXPECT_EQ(image.At(118, 30) >> 24, 0xFFu) << "the right cap";
}

// The element turns the markup's pixel height into points for the screen's resolution: 10 at 120
// dpi gives 10 x 96 / 120 = 8, and 12 at 144 dpi also gives 8. 0 is raised to 1, 250 is lowered to
// 100, and the fraction of 9.9 is dropped.
TEST_F(SkinComboBoxTest, FontHeightsOfTheMarkupFollowTheScreen) {
  struct Case {
    const char16_t* value;
    int dpi;
    double points;
  };
  const Case cases[] = {{u"0", 96, 1}, {u"250", 96, 100}, {u"10", 120, 8}, {u"12", 144, 8}, {u"9.9", 96, 9}};
  for (const Case& k : cases) {
    // Set before the attribute, which reads the resolution when it converts the value.
    ScreenDpi = k.dpi;
    IRvlObject* element = MakeComboBoxElement();
    auto* combo = dynamic_cast<CxSkinComboBox*>(element->GetControl());
    ASSERT_NE(combo, nullptr);
    EXPECT_TRUE(element->SetAttribute(u"Item.Text.FontHeight", k.value));
    EXPECT_EQ(combo->GetFontSize(), k.points) << std::string(k.value, k.value + 1) << " at " << k.dpi;
    element->Release();
    // No host has taken this control, so the test deletes it itself once the element that handed
    // it out is released.
    delete combo;
  }
  ScreenDpi = 96;
}

// Closing the host takes the open list down with it, and that must not count as a choice. Lines of
// other kinds are allowed; only ComboSel is ruled out.
TEST_F(SkinComboBoxTest, ClosingTheWindowWhileTheListIsOpenReportsNothing) {
  SkinTestHost host(400, 300);
  CxSkinComboBox* combo = AddCombo(host, Texts(6));
  host.Click(30, 30);
  ASSERT_TRUE(ListShown(combo));
  host.Lines().clear();
  // The combo is not touched after this call; only the host's recorded lines are read.
  host.Close();
  for (const std::u16string& line : host.Lines()) EXPECT_EQ(line.find(u"ComboSel"), std::u16string::npos);
}

}  // namespace
