// The standard controls under the framework's classes: the drop-down list and the edit box.
#include "platform/mfc/tests/framework_test_support.h"

namespace {

using namespace mfc_test;
using sample::CSampleDialog;

// A point on item `index` of the open list under `combo`.
POINT ItemPoint(HWND combo, int index) {
  // The list opens directly under the field, with a one-pixel border and rows 16 pixels high, so
  // adding 8 lands in the middle of a row. Index 2 gives bottom + 1 + 32 + 8, which is 41 pixels
  // below the field. The index counts the rows shown, so in a scrolled list it is relative to the
  // top item.
  RECT field;
  GetWindowRect(combo, &field);
  return POINT{field.left + 20, field.bottom + 1 + index * 16 + 8};
}

// Looks the open list up by its window class; null tells the tests that no list is open.
HWND OpenList() { return FindWindowW(u"ComboLBox", nullptr); }

TEST_F(FrameworkTest, ADropDownListOpensOnAClickAndAClickOnAnItemSelectsIt) {
  CSampleDialog dialog;
  // The items are added in onInit because the combo box has no window to hold them before the
  // dialog is created.
  dialog.onInit = [](CSampleDialog& d) {
    d.m_list.AddString(u"Speakers");
    d.m_list.AddString(u"Headphones");
    // AddString answers the zero-based index of the new item, so the third one gives 2.
    EXPECT_EQ(d.m_list.AddString(u"Line out"), 2);
  };
  StartUi([&] { dialog.DoModal(); });
  HWND combo = dialog.m_list.m_hWnd;
  EXPECT_EQ(dialog.m_list.GetCount(), 3);
  EXPECT_EQ(dialog.m_list.GetCurSel(), CB_ERR);
  RECT field;
  GetWindowRect(combo, &field);
  EXPECT_EQ(field.bottom - field.top, 21) << "the field alone; the list takes the rest of the template height";

  ClickOn(combo);
  HWND list = OpenList();
  ASSERT_NE(list, nullptr);
  EXPECT_TRUE(IsWindowVisible(list));
  EXPECT_FALSE(GetWindowLongW(list, GWL_STYLE) & WS_VSCROLL) << "three items fit";
  const POINT third = ItemPoint(combo, 2);
  sim::gui::InjectClick(third.x, third.y);
  Settle();
  EXPECT_EQ(dialog.selChanges, 1);
  EXPECT_EQ(dialog.m_list.GetCurSel(), 2);
  EXPECT_EQ(OpenList(), nullptr) << "the list closes";
  CString text;
  dialog.m_list.GetLBText(2, text);
  EXPECT_EQ(text, u"Line out");

  // Opening and clicking beside the list closes it without a change.
  sim::RunFor(sim::Ms(1000));
  ClickOn(combo);
  ASSERT_NE(OpenList(), nullptr);
  // The dialog has not moved, so the rectangle taken at the start still serves to find a point
  // clear of both the field and the list.
  sim::gui::InjectClick(field.right + 200, field.bottom + 200);
  Settle();
  EXPECT_EQ(OpenList(), nullptr);
  EXPECT_EQ(dialog.selChanges, 1);

  // Index 7 is past the three items: the call fails and also clears the selection that was on item
  // 2.
  EXPECT_EQ(dialog.m_list.SetCurSel(7), CB_ERR);
  EXPECT_EQ(dialog.m_list.GetCurSel(), CB_ERR);
  dialog.m_list.ResetContent();
  EXPECT_EQ(dialog.m_list.GetCount(), 0);
  EXPECT_EQ(dialog.selChanges, 1) << "changes by the program are not notified";
  // The dialog is a local that the UI thread is still using, so the thread has to end before the
  // test returns.
  PostMessageW(dialog.m_hWnd, WM_CLOSE, 0, 0);
  JoinUi();
}

TEST_F(FrameworkTest, ALongListShowsAScrollBarAndTheWheelScrollsIt) {
  CSampleDialog dialog;
  dialog.onInit = [](CSampleDialog& d) {
    for (int i = 0; i < 20; ++i) {
      CString item;
      item.Format(u"Profile %d", i);
      d.m_list.AddString(item);
    }
  };
  StartUi([&] { dialog.DoModal(); });
  HWND combo = dialog.m_list.m_hWnd;
  ClickOn(combo);
  HWND list = OpenList();
  ASSERT_NE(list, nullptr);
  EXPECT_TRUE(GetWindowLongW(list, GWL_STYLE) & WS_VSCROLL);
  RECT r;
  GetWindowRect(list, &r);
  // Integer arithmetic: 60 * 13 / 8 is 97, less the 21 pixels of the field is 76, and 76 / 16
  // leaves 4 whole rows. The list is then 4 * 16 + 2 = 66 pixels high.
  const int rows = (60 * 13 / 8 - 21) / 16;
  EXPECT_EQ(r.bottom - r.top, rows * 16 + 2) << "as many rows as the template height leaves";
  EXPECT_EQ(dialog.m_list.SendMessage(CB_GETTOPINDEX), 0);
  // A negative delta scrolls towards the end, and one notch moves three rows.
  sim::gui::InjectWheel(-WHEEL_DELTA);
  Settle();
  EXPECT_EQ(dialog.m_list.SendMessage(CB_GETTOPINDEX), 3);
  // Ten more notches would ask for row 3 + 30 = 33, but the top index stops at 20 - 4 = 16, where
  // the last four items fill the list.
  sim::gui::InjectWheel(-10 * WHEEL_DELTA);
  Settle();
  EXPECT_EQ(dialog.m_list.SendMessage(CB_GETTOPINDEX), 20 - rows) << "no further than the last page";
  // A click on the first row shown picks the item scrolled to.
  const POINT first = ItemPoint(combo, 0);
  sim::gui::InjectClick(first.x, first.y);
  Settle();
  EXPECT_EQ(dialog.m_list.GetCurSel(), 20 - rows);
  PostMessageW(dialog.m_hWnd, WM_CLOSE, 0, 0);
  JoinUi();
}

TEST_F(FrameworkTest, AnEditableBoxTakesTypingAndTheEditingKeys) {
  CSampleDialog dialog;
  CEdit edit;
  dialog.onInit = [&](CSampleDialog& d) {
    edit.CreateEx(WS_EX_CLIENTEDGE, WC_EDITW, u"ab", WS_CHILD | WS_VISIBLE | WS_TABSTOP, CRect(10, 146, 170, 163), &d,
                  2001);
  };
  StartUi([&] { dialog.DoModal(); });
  ClickOn(edit.m_hWnd);
  // The text goes from "ab" to "abcd", then Home and Delete leave "bcd". Right puts the caret
  // behind the b, so X gives "bXcd". Two Lefts bring the caret to the start, where Backspace has
  // no effect, and End with Backspace removes the d.
  Key(VK_END);
  sim::gui::InjectText(u"cd");
  Settle();
  Key(VK_HOME);
  Key(VK_DELETE);
  Key(VK_RIGHT);
  sim::gui::InjectText(u"X");
  Settle();
  Key(VK_LEFT);
  Key(VK_LEFT);
  Key(VK_BACK);  // nothing before the caret
  Key(VK_END);
  Key(VK_BACK);
  CString text;
  edit.GetWindowText(text);
  EXPECT_EQ(text, u"bXc");
  // Read-only boxes keep their text.
  HWND version = ::GetDlgItem(dialog.m_hWnd, sample::kVersionId);
  ClickOn(version);
  sim::gui::InjectText(u"9");
  Settle();
  WCHAR shown[16];
  GetWindowTextW(version, shown, 16);
  EXPECT_EQ(std::u16string(shown), u"1.0");
  PostMessageW(dialog.m_hWnd, WM_CLOSE, 0, 0);
  JoinUi();
}

}  // namespace
