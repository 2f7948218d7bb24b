// The text box, configured through IxSkinTextBox and driven by injected keys, characters, mouse and
// input-method results through its host dialog: editing, selection and scrolling, the paste filter and
// limits, the hint, the caret's blink and column, read-only and password boxes and their commands.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>
#include <string>

#include "panel/ui/controls/skin_textbox.h"
#include "panel/ui/testing/clipboard_text.h"
#include "panel/ui/testing/skin_test_host.h"
#include "platform/gui/clipboard.h"
#include "platform/gui/gdiplus/gdiplus.h"
#include "platform/gui/input.h"
#include "platform/gui/sim_gui.h"
#include "platform/testing/image_probes.h"
#include "platform/win32/thread.h"

namespace {

using panel_testing::SkinTest;
using panel_testing::SkinTestHost;

using TextBoxTest = SkinTest;
using Action = std::function<void(SkinTestHost&, CxSkinTextBox*)>;

// Boxes are 200 x 24 at (20, 20): the text rect runs from x 23 to 217 and y 23 to 41.
constexpr RECT kBox{20, 20, 220, 44};
// The middle row of the 24-pixel box, used both for clicks and for finding the caret.
constexpr int kRow = 32;
// Where the text starts across: the frame's border and the room kept inside it.
constexpr int kInsetAcross = 5;

// Creates a box and hands it to the host's tree. The text is set to the left first, so that caret
// columns can be worked out from the inset, and `setup` runs afterwards so that it can choose
// another alignment. It may be null.
CxSkinTextBox* AddBox(SkinTestHost& host, const std::function<void(CxSkinTextBox*)>& setup, RECT rect = kBox,
                      const char16_t* name = u"Edit") {
  auto* box = new CxSkinTextBox();
  box->SetName(name);
  box->SetTextHAlign(0);
  if (setup) setup(box);
  host.Add(box, rect);
  host.Root().Invalidate(TRUE);
  return box;
}

// Holds the modifier down around the whole key, so the box finds it pressed when it handles the
// key. The last pump delivers the modifier's release, which is injected without the host's help.
void Chord(SkinTestHost& host, int modifier, int key) {
  sim::gui::InjectKey(modifier, true);
  host.Key(key);
  sim::gui::InjectKey(modifier, false);
  host.Pump();
}

// The caret is the only dark ink in a box: the text is light grey on the grey dialog. Answers the
// centre of the dark columns of the row, none when there are none.
std::optional<double> CaretColumn(SkinTestHost& host, const RECT& box = kBox, int row = kRow) {
  const sim::gui::Image shown = host.Snapshot();
  int first = -1, last = -1;
  for (int x = box.left; x < box.right; ++x) {
    const std::uint32_t pixel = shown.At(x, row);
    // The background's red is 0x80 and the text is lighter still, so a value under 0x70 can come
    // from the caret alone.
    if (((pixel >> 16) & 0xFF) < 0x70) {
      if (first < 0) first = x;
      last = x;
    }
  }
  if (first < 0) return std::nullopt;
  // The mean of the first and last dark column: a caret over columns 45 and 46 is placed at 45.5.
  return (first + last) / 2.0;
}

// Width of a text in the box's own font. The typographic format adds no padding at the ends, so
// widths can be added to a start position to give a caret column.
float MeasuredWidth(CxSkinTextBox* box, const std::u16string& text) {
  if (text.empty()) return 0;
  HDC screen = ::GetDC(nullptr);
  float width = 0;
  {
    // Lives in its own block, so that it is destroyed before the device context it draws on is
    // released.
    Gdiplus::Graphics graphics(screen);
    Gdiplus::RectF bounds;
    graphics.MeasureString(text.c_str(), static_cast<INT>(text.size()), box->GetFont(), Gdiplus::PointF(0, 0),
                           Gdiplus::StringFormat::GenericTypographic(), &bounds);
    width = bounds.Width;
  }
  ::ReleaseDC(nullptr, screen);
  return width;
}

// Gives the box the focus and, for a text shorter than the box, puts the caret after its last
// character. A longer text lies under the click, so the rows with a full box press End as well.
void ClickEnd(SkinTestHost& host, CxSkinTextBox*) { host.Click(kBox.right - 4, kRow); }

TEST_F(TextBoxTest, EditingSequences) {
  // Fills a box up to its default maximum length, as the rows show in which one more letter is
  // refused.
  const std::u16string full(100, u'a');
  // The longest text SetText takes. It goes far past the default maximum of 100, so that limit
  // holds for typing and pasting but not here; one unit more and the call is ignored.
  const std::u16string longest(65533, u'a');
  // One editing sequence: the setup before creation, the starting text, the input, and the state
  // expected afterwards.
  struct Row {
    const char* name;
    std::function<void(CxSkinTextBox*)> setup;
    std::u16string text;
    Action act;
    std::u16string content;
    // Positions between characters. Equal values mean that nothing is selected; after Shift+Home
    // on "hello" the caret is 0 and the anchor 5.
    int caret, anchor;
    int firstVisible;  // -1: not checked
  } rows[] = {
      {"ctrl+left", nullptr, u"hello", [](SkinTestHost& h, CxSkinTextBox* b) { ClickEnd(h, b); Chord(h, VK_CONTROL, VK_LEFT); },
       u"hello", 0, 0, 0},
      {"ctrl+right", nullptr, u"hello",
       [](SkinTestHost& h, CxSkinTextBox* b) { ClickEnd(h, b); h.Key(VK_HOME); Chord(h, VK_CONTROL, VK_RIGHT); }, u"hello", 5,
       5, 0},
      {"shift+home", nullptr, u"hello", [](SkinTestHost& h, CxSkinTextBox* b) { ClickEnd(h, b); Chord(h, VK_SHIFT, VK_HOME); },
       u"hello", 0, 5, 0},
      {"left, right, delete", nullptr, u"hello",
       [](SkinTestHost& h, CxSkinTextBox* b) { ClickEnd(h, b); h.Key(VK_LEFT); h.Key(VK_LEFT); h.Key(VK_RIGHT); h.Key(VK_DELETE); },
       u"hell", 4, 4, 0},
      {"up and down", nullptr, u"hello", [](SkinTestHost& h, CxSkinTextBox* b) { ClickEnd(h, b); h.Key(VK_UP); h.Key(VK_DOWN); },
       u"hello", 5, 5, 0},
      {"backspace at 0", nullptr, u"hello",
       [](SkinTestHost& h, CxSkinTextBox*) { h.Click(kBox.left + 1, kRow); h.Char(u'\b'); }, u"hello", 0, 0, 0},
      {"backspace", nullptr, u"hello", [](SkinTestHost& h, CxSkinTextBox* b) { ClickEnd(h, b); h.Char(u'\b'); }, u"hell", 4, 4, 0},
      {"double click", nullptr, u"hello", [](SkinTestHost& h, CxSkinTextBox*) { h.DoubleClick(kBox.left + 30, kRow); },
       u"hello", 5, 0, 0},
      {"typing over a selection", nullptr, u"hello",
       [](SkinTestHost& h, CxSkinTextBox* b) { ClickEnd(h, b); Chord(h, VK_SHIFT, VK_LEFT); Chord(h, VK_SHIFT, VK_LEFT); h.Char(u'p'); },
       u"help", 4, 4, 0},
      {"full box", nullptr, full, [](SkinTestHost& h, CxSkinTextBox* b) { ClickEnd(h, b); h.Key(VK_END); h.Char(u'b'); }, full,
       100, 100, -1},
      {"full box over a selection", nullptr, full,
       [](SkinTestHost& h, CxSkinTextBox* b) { ClickEnd(h, b); h.Key(VK_END); Chord(h, VK_SHIFT, VK_HOME); h.Char(u'b'); }, full, 0,
       100, 0},
      {"paste", nullptr, u"ab", [](SkinTestHost& h, CxSkinTextBox* b) { ClickEnd(h, b); h.Paste(u"cd"); }, u"abcd", 4, 4, 0},
      {"paste apostrophe", nullptr, u"ab", [](SkinTestHost& h, CxSkinTextBox* b) { ClickEnd(h, b); h.Paste(u"it's"); }, u"ab", 2, 2,
       0},
      {"paste backslash", nullptr, u"ab", [](SkinTestHost& h, CxSkinTextBox* b) { ClickEnd(h, b); h.Paste(u"a\\b"); }, u"ab", 2, 2,
       0},
      {"paste tab", nullptr, u"ab", [](SkinTestHost& h, CxSkinTextBox* b) { ClickEnd(h, b); h.Paste(u"a\tb"); }, u"ab", 2, 2, 0},
      {"paste beyond the maximum", [](CxSkinTextBox* b) { b->SetMaxLength(4); }, u"abc",
       [](SkinTestHost& h, CxSkinTextBox* b) { ClickEnd(h, b); h.Paste(u"de"); }, u"abc", 3, 3, 0},
      {"number paste", [](CxSkinTextBox* b) { b->SetNumberOnly(TRUE); }, u"",
       [](SkinTestHost& h, CxSkinTextBox* b) { ClickEnd(h, b); h.Paste(u"-12.5"); }, u"-12.5", 5, 5, 0},
      {"number paste with a letter", [](CxSkinTextBox* b) { b->SetNumberOnly(TRUE); }, u"7",
       [](SkinTestHost& h, CxSkinTextBox* b) { ClickEnd(h, b); h.Paste(u"1a2"); }, u"7", 1, 1, 0},
      {"number typing", [](CxSkinTextBox* b) { b->SetNumberOnly(TRUE); }, u"7",
       [](SkinTestHost& h, CxSkinTextBox* b) { ClickEnd(h, b); h.Char(u'x'); h.Char(u'8'); }, u"78", 2, 2, 0},
      {"number text with a letter", [](CxSkinTextBox* b) { b->SetNumberOnly(TRUE); }, u"12",
       [](SkinTestHost&, CxSkinTextBox* b) { static_cast<IxSkinTextBox*>(b)->SetText(u"1x", TRUE); }, u"12", 0, 0, 0},
      {"a text of 65534 units is ignored", nullptr, u"ab",
       [](SkinTestHost&, CxSkinTextBox* b) { static_cast<IxSkinTextBox*>(b)->SetText(std::u16string(65534, u'a'), TRUE); },
       u"ab", 0, 0, 0},
      {"65533 units pass the maximum length", nullptr, u"ab",
       [&](SkinTestHost&, CxSkinTextBox* b) { static_cast<IxSkinTextBox*>(b)->SetText(longest, TRUE); }, longest, 0, 0, 0},
      {"input method cut to the room left", [](CxSkinTextBox* b) { b->SetMaxLength(5); }, u"abc",
       [](SkinTestHost& h, CxSkinTextBox* b) { ClickEnd(h, b); h.Ime(u"defgh"); }, u"abcde", 5, 5, 0},
      {"input method", nullptr, u"ab", [](SkinTestHost& h, CxSkinTextBox* b) { ClickEnd(h, b); h.Ime(u"cd"); }, u"abcd", 4, 4, 0},
      {"input method into a number box", [](CxSkinTextBox* b) { b->SetNumberOnly(TRUE); }, u"1",
       [](SkinTestHost& h, CxSkinTextBox* b) { ClickEnd(h, b); h.Ime(u"2b"); }, u"1", 1, 1, 0},
  };
  // The rows fix how input over a limit is treated. A paste with a refused character or too many
  // is dropped whole, while input-method text is cut: at a maximum of 5, "abc" and "defgh" give
  // "abcde". A full box refuses a letter even over a selection, as the length is tested before the
  // selection would be replaced.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A new host for each row, so no selection, focus or scroll position carries over.
    SkinTestHost host(300, 100);
    CxSkinTextBox* box = AddBox(host, row.setup);
    static_cast<IxSkinTextBox*>(box)->SetText(row.text, TRUE);
    // Cleared after the text is set, so the trace holds just the messages of the row's own input.
    sim::gui::ClearMessageTrace(host.Window());
    row.act(host, box);
    EXPECT_EQ(static_cast<IxSkinTextBox*>(box)->GetText(), row.content);
    EXPECT_EQ(box->GetCaret(), row.caret);
    EXPECT_EQ(box->GetAnchor(), row.anchor);
    if (row.firstVisible >= 0) {
      EXPECT_EQ(box->GetFirstVisible(), row.firstVisible);
    }
    // Keys the box handles never reach the dialog.
    for (const auto& message : sim::gui::MessageTrace(host.Window()))
      if (message.message == WM_KEYDOWN) {
        EXPECT_NE(message.wParam, static_cast<WPARAM>(VK_UP));
      }
  }
}

TEST_F(TextBoxTest, TheHintShowsInItalicsWhileEmptyAndUnfocusedAndIsNoContent) {
  SkinTestHost host(300, 100);
  CxSkinTextBox* box = AddBox(host, [](CxSkinTextBox* b) { b->SetInputHintText(u"Name"); });
  // A second box to click on, so that the focus has somewhere to go.
  AddBox(host, nullptr, RECT{20, 60, 220, 84}, u"Other");
  IxSkinTextBox* edit = box;
  EXPECT_TRUE(box->IsHintShown());
  // The box switches its own font while the hint shows, so widths measured with GetFont differ
  // between the two states.
  EXPECT_TRUE(box->GetFont()->GetStyle() & Gdiplus::FontStyleItalic);
  EXPECT_TRUE(sim::testing::BoundsOfInk(host.Snapshot(), 0xFF808080, 8).has_value()) << "the hint is drawn";
  EXPECT_FALSE(edit->HasText());
  EXPECT_EQ(edit->GetText(), u"");

  // The click lands 100 pixels in, where the hint may be drawn, yet the caret must go to 0: the
  // hint offers no positions to click on.
  host.Click(kBox.left + 100, kRow);
  EXPECT_TRUE(box->IsFocused());
  EXPECT_FALSE(box->IsHintShown());
  EXPECT_FALSE(box->GetFont()->GetStyle() & Gdiplus::FontStyleItalic);
  EXPECT_EQ(box->GetCaret(), 0);
  const auto caret = CaretColumn(host);
  ASSERT_TRUE(caret.has_value());
  EXPECT_NEAR(*caret, kBox.left + kInsetAcross, 1.0) << "the caret at the start";

  host.Lines().clear();
  // Row 72 is the middle of the second box, so the focus moves there and the first box, still
  // empty, shows its hint again.
  host.Click(kBox.left + 100, 72);
  EXPECT_FALSE(box->IsFocused());
  EXPECT_TRUE(box->IsHintShown());
  EXPECT_FALSE(edit->HasText());
  EXPECT_EQ(edit->GetText(), u"");
  ASSERT_FALSE(host.Lines().empty());
  // Just the first line is compared, so what the other box may report after it does not matter.
  EXPECT_EQ(host.Lines()[0], u"TextKillFocus(Edit, )") << "the hint is not reported as the content";

  // Enter while the hint shows reports no content either.
  edit->ExecuteCommand(u"TextBox_SelectAll");
  // The text set here equals the hint, and Enter is expected to report an empty content for it.
  edit->SetText(u"Name", FALSE);
  host.Lines().clear();
  host.Key(VK_RETURN);
  EXPECT_EQ(host.Lines(), std::vector<std::u16string>{u"TextReturn(Edit, )"});
}

TEST_F(TextBoxTest, TheCaretBlinksOncePerPeriodFromTimerTicksAndSitsAfterTheMeasuredText) {
  // Fixes the blink period, so the timeline does not depend on a system setting.
  sim::gui::SetCaretBlinkTime(530);
  SkinTestHost host(300, 100);
  CxSkinTextBox* box = AddBox(host, nullptr);
  static_cast<IxSkinTextBox*>(box)->SetText(u"abc", TRUE);
  ClickEnd(host, box);
  ASSERT_EQ(box->GetCaret(), 3);
  const auto column = CaretColumn(host);
  ASSERT_TRUE(column.has_value());
  EXPECT_NEAR(*column, kBox.left + kInsetAcross + MeasuredWidth(box, u"abc"), 1.0);

  host.Lines().clear();
  // `ms` is the time since the previous row and `ticks` the running total. The ticks fall at 530,
  // 1060 and 1590 ms, and each turns the caret over: off, on, off. The rows of 529 ms check that
  // nothing happens early.
  const struct {
    int ms;
    size_t ticks;
    bool shown;
  } timeline[] = {{529, 0, true}, {1, 1, false}, {529, 1, false}, {1, 2, true}, {530, 3, false}};
  for (const auto& point : timeline) {
    // The simulated clock moves by exact amounts, so a tick can be pinned to one millisecond.
    host.Advance(point.ms);
    EXPECT_EQ(host.Lines().size(), point.ticks) << point.ms;
    EXPECT_EQ(CaretColumn(host).has_value(), point.shown) << "after " << point.ms << " ms more";
  }
  for (const std::u16string& line : host.Lines()) EXPECT_EQ(line, u"CaretTimer(Edit)");
  EXPECT_NE(host.CaretTimerThread(), 0u);
  // The notification arrives on another thread than the one running the test, so whatever handles
  // a tick must not count on being on the window's thread.
  EXPECT_NE(host.CaretTimerThread(), ::GetCurrentThreadId()) << "ticks come on the timer's thread";

  // The last tick left the caret hidden, so its return here is due to the typed letter and not to
  // the blinking.
  host.Char(u'd');
  const auto typed = CaretColumn(host);
  ASSERT_TRUE(typed.has_value()) << "input shows the caret again";
  EXPECT_NEAR(*typed, kBox.left + kInsetAcross + MeasuredWidth(box, u"abcd"), 1.0);
}

TEST_F(TextBoxTest, ACentredBoxPlacesItsCaretInTheCentredText) {
  SkinTestHost host(300, 100);
  // Replaces the left alignment AddBox sets first.
  CxSkinTextBox* box = AddBox(host, [](CxSkinTextBox* b) { b->SetTextHAlign(1); });
  host.Click(kBox.left + 150, kRow);
  auto caret = CaretColumn(host);
  ASSERT_TRUE(caret.has_value());
  // 200 pixels less an inset of 5 on each side leave 190, and half of that is 95.
  EXPECT_NEAR(*caret, kBox.left + kInsetAcross + 95, 1.0) << "an empty centred box: the caret in the middle";
  host.Char(u'a');
  host.Char(u'b');
  host.Char(u'c');
  const float width = MeasuredWidth(box, u"abc");
  caret = CaretColumn(host);
  ASSERT_TRUE(caret.has_value());
  // The centred text starts at (190 - width) / 2, so its end, where the caret stands, is at (190 +
  // width) / 2.
  EXPECT_NEAR(*caret, kBox.left + kInsetAcross + (190 + width) / 2, 1.0) << "after the centred text";
  // Clicks in the empty room beside a centred text go to its nearer end, so hit testing has to
  // start from where the text is placed, not from the box's edge.
  host.Click(kBox.left + 5, kRow);
  EXPECT_EQ(box->GetCaret(), 0) << "left of the placed text";
  host.Click(kBox.right - 5, kRow);
  EXPECT_EQ(box->GetCaret(), 3) << "right of it";
}

TEST_F(TextBoxTest, ALongTextScrollsToKeepTheCaretInsideAndHomeScrollsBack) {
  SkinTestHost host(300, 100);
  CxSkinTextBox* box = AddBox(host, nullptr);
  // 60 wide letters are far more than the 190 pixels inside the box can show, so End has to
  // scroll.
  const std::u16string text(60, u'W');
  static_cast<IxSkinTextBox*>(box)->SetText(text, TRUE);
  // Gives the box the focus; without it End would not reach it.
  host.Click(kBox.left + 50, kRow);
  host.Key(VK_END);
  EXPECT_EQ(box->GetCaret(), 60);
  EXPECT_GT(box->GetFirstVisible(), 0);
  const auto column = CaretColumn(host);
  ASSERT_TRUE(column.has_value());
  EXPECT_GE(*column, kBox.left + kInsetAcross);
  EXPECT_LE(*column, kBox.right - kInsetAcross);
  const int first = box->GetFirstVisible();
  // What is scrolled out on the left is the text before the first visible character, so the caret
  // stands at the full width less the width of that part.
  EXPECT_NEAR(*column, kBox.left + kInsetAcross + MeasuredWidth(box, text) - MeasuredWidth(box, text.substr(0, static_cast<size_t>(first))),
              1.5);
  host.Key(VK_HOME);
  EXPECT_EQ(box->GetFirstVisible(), 0);
  EXPECT_EQ(box->GetCaret(), 0);
}

TEST_F(TextBoxTest, AReadOnlyBoxIgnoresInputAndShowsNoCaretUntilALaterFlagBringsItBack) {
  SkinTestHost host(300, 120);
  CxSkinTextBox* plain = AddBox(host, [](CxSkinTextBox* b) { b->SetReadOnly(TRUE); });
  // Same read-only flag, but number-only is set after it. The order matters: the later setter
  // brings the caret back, although input stays blocked.
  CxSkinTextBox* later = AddBox(
      host,
      [](CxSkinTextBox* b) {
        b->SetReadOnly(TRUE);
        b->SetNumberOnly(TRUE);
      },
      RECT{20, 60, 220, 84}, u"Later");
  // Read-only stops the user's input, not the program: SetText must still work.
  static_cast<IxSkinTextBox*>(plain)->SetText(u"abc", TRUE);
  static_cast<IxSkinTextBox*>(later)->SetText(u"12", TRUE);

  host.Click(kBox.left + 100, kRow);
  EXPECT_FALSE(plain->IsFocused()) << "clicks are ignored";
  // The command fails for lack of a selection and still gives the box the focus, which a click
  // could not. The keys below rely on that.
  EXPECT_FALSE(static_cast<IxSkinTextBox*>(plain)->ExecuteCommand(u"TextBox_Copy")) << "no selection";
  EXPECT_TRUE(plain->IsFocused()) << "a command focuses the box";
  host.Char(u'x');
  host.Key(VK_DELETE);
  EXPECT_EQ(static_cast<IxSkinTextBox*>(plain)->GetText(), u"abc");
  EXPECT_FALSE(CaretColumn(host).has_value());

  // A read-only box copies on cut and does not delete.
  SetClipboardText(u"before");
  EXPECT_TRUE(static_cast<IxSkinTextBox*>(plain)->ExecuteCommand(u"TextBox_SelectAll"));
  // Cut answers true here although the text stays, since the copy succeeded; Delete, which has
  // nothing else to do, answers false.
  EXPECT_TRUE(static_cast<IxSkinTextBox*>(plain)->ExecuteCommand(u"TextBox_Cut"));
  EXPECT_EQ(ClipboardText(), u"abc");
  EXPECT_FALSE(static_cast<IxSkinTextBox*>(plain)->ExecuteCommand(u"TextBox_Delete"));
  EXPECT_EQ(static_cast<IxSkinTextBox*>(plain)->GetText(), u"abc");

  // Brings the focus to the second box by a command, as its clicks are ignored too.
  static_cast<IxSkinTextBox*>(later)->ExecuteCommand(u"TextBox_SelectAll");
  ASSERT_TRUE(later->IsFocused());
  host.Char(u'5');
  EXPECT_EQ(static_cast<IxSkinTextBox*>(later)->GetText(), u"12") << "keys stay ignored";
  EXPECT_TRUE(CaretColumn(host, RECT{20, 60, 220, 84}, 72).has_value()) << "the caret shows";
}

TEST_F(TextBoxTest, APasswordBoxMasksItsTextAndRefusesCopyAndCut) {
  SkinTestHost host(300, 140);
  // Three boxes of one size, 40 pixels apart, so a pixel of one can be compared with the same
  // place in the next.
  const RECT rects[] = {{20, 20, 220, 44}, {20, 60, 220, 84}, {20, 100, 220, 124}};
  CxSkinTextBox* secret = AddBox(host, [](CxSkinTextBox* b) { b->SetPassword(TRUE); }, rects[0], u"A");
  CxSkinTextBox* other = AddBox(host, [](CxSkinTextBox* b) { b->SetPassword(TRUE); }, rects[1], u"B");
  CxSkinTextBox* plain = AddBox(host, nullptr, rects[2], u"C");
  static_cast<IxSkinTextBox*>(secret)->SetText(u"abc", TRUE);
  static_cast<IxSkinTextBox*>(other)->SetText(u"xyz", TRUE);
  static_cast<IxSkinTextBox*>(plain)->SetText(u"abc", TRUE);
  // Taken before any command gives a box the focus, so no caret adds a difference.
  const sim::gui::Image shown = host.Snapshot();
  int differentFromOther = 0, differentFromPlain = 0;
  for (int y = 0; y < 24; ++y)
    for (int x = 0; x < 200; ++x) {
      const std::uint32_t a = shown.At(20 + x, 20 + y);
      // Two masked texts of equal length must look exactly alike, or the drawing would give away
      // something about the characters. The comparison with the plain box shows that equal pixels
      // are not just a result of nothing being drawn.
      if (a != shown.At(20 + x, 60 + y)) ++differentFromOther;
      if (a != shown.At(20 + x, 100 + y)) ++differentFromPlain;
    }
  EXPECT_EQ(differentFromOther, 0);
  EXPECT_GT(differentFromPlain, 0);

  // A known content, so that a copy that went through would be noticed.
  SetClipboardText(u"before");
  static_cast<IxSkinTextBox*>(secret)->ExecuteCommand(u"TextBox_SelectAll");
  // Goes through the keyboard as well as the commands, since both ways lead to the clipboard.
  Chord(host, VK_CONTROL, 'C');
  Chord(host, VK_CONTROL, 'X');
  Chord(host, VK_CONTROL, VK_INSERT);
  EXPECT_FALSE(static_cast<IxSkinTextBox*>(secret)->ExecuteCommand(u"TextBox_Copy"));
  EXPECT_FALSE(static_cast<IxSkinTextBox*>(secret)->ExecuteCommand(u"TextBox_Cut"));
  EXPECT_EQ(ClipboardText(), u"before");
  // Cut must not delete what it refused to copy.
  EXPECT_EQ(static_cast<IxSkinTextBox*>(secret)->GetText(), u"abc");

  // The counter-check: the same chord on a plain box does copy, so the unchanged clipboard above
  // is due to the password flag.
  static_cast<IxSkinTextBox*>(plain)->ExecuteCommand(u"TextBox_SelectAll");
  Chord(host, VK_CONTROL, 'C');
  EXPECT_EQ(ClipboardText(), u"abc") << "a plain box copies";
}

TEST_F(TextBoxTest, TheContextMenuIsAskedForAtTheRightButtonOrTheCentreAndKeepsTheSelection) {
  SkinTestHost host(300, 100);
  CxSkinTextBox* box = AddBox(host, nullptr);
  IxSkinTextBox* edit = box;
  edit->SetText(u"hello", TRUE);
  edit->ExecuteCommand(u"TextBox_SelectAll");
  // The press is at (60, 32) in the dialog. The menu point is relative to the box, so it is
  // expected as (40, 12).
  host.Move(kBox.left + 40, kRow);
  host.RightPress();
  host.RightRelease();
  EXPECT_EQ(host.Lines(), std::vector<std::u16string>{u"TextMenu(Edit)"});
  EXPECT_EQ(edit->GetMenuPoint().x, 40);
  EXPECT_EQ(edit->GetMenuPoint().y, kRow - kBox.top);
  EXPECT_TRUE(edit->HasSelection()) << "the right button leaves the selection for the menu's commands";
  host.Lines().clear();
  // Asked for by key, the menu has no pointer place to go by and takes the middle of the 200 x 24
  // box, (100, 12).
  host.Key(93);
  EXPECT_EQ(host.Lines(), std::vector<std::u16string>{u"TextMenu(Edit)"});
  EXPECT_EQ(edit->GetMenuPoint().x, 100);
  EXPECT_EQ(edit->GetMenuPoint().y, 12);
  // The selection made at the start has lasted through both requests, so Cut takes the whole text
  // and Paste can put it back.
  EXPECT_TRUE(edit->ExecuteCommand(u"TextBox_Cut"));
  EXPECT_EQ(ClipboardText(), u"hello");
  EXPECT_EQ(edit->GetText(), u"");
  EXPECT_TRUE(edit->ExecuteCommand(u"TextBox_Paste"));
  EXPECT_EQ(edit->GetText(), u"hello");
  // An unknown command name is answered with false and does not throw.
  EXPECT_FALSE(edit->ExecuteCommand(u"TextBox_Unknown"));
}

TEST_F(TextBoxTest, TearingDownATreeWithAFocusedBoxAfterOtherControls) {
  SkinTestHost host(300, 100);
  // Added first, so the focused box is not the first control of the tree that is torn down.
  AddBox(host, nullptr, RECT{20, 50, 220, 74}, u"First");
  CxSkinTextBox* box = AddBox(host, nullptr);
  static_cast<IxSkinTextBox*>(box)->SetText(u"abc", TRUE);
  ClickEnd(host, box);
  ASSERT_TRUE(box->IsFocused());
  host.Lines().clear();
  host.Dialog().DestroyTree();
  // Going away counts as losing the focus, so the box has to report it while its text can still be
  // read, and just once.
  EXPECT_EQ(host.Lines(), std::vector<std::u16string>{u"TextKillFocus(Edit, abc)"});
  host.Advance(1000);
  EXPECT_EQ(host.Lines().size(), 1u) << "no caret tick after the teardown";
}

TEST_F(TextBoxTest, DestroyingAFocusedBoxStopsItsCaretTimer) {
  SkinTestHost host(300, 100);
  CxSkinTextBox* box = AddBox(host, nullptr);
  static_cast<IxSkinTextBox*>(box)->SetText(u"abc", TRUE);
  ClickEnd(host, box);
  // Lets the caret timer run before the box goes, so there is a live timer to stop.
  host.Advance(600);
  // Out of the tree first, then deleted, so the root is not left with a pointer to a deleted
  // control.
  host.Root().RemoveChild(box);
  delete box;
  // Drops the ticks and any report of the lost focus up to here; whatever appears later could come
  // only from a timer that outlived its box.
  host.Lines().clear();
  host.Advance(2000);
  EXPECT_TRUE(host.Lines().empty());
}

}  // namespace
