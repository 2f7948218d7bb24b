// The information dialog's module list over the installed skin: the lines of "Information.info" as
// entries, the rows the detail window copies from its templates, the arrows over the list's scroll
// position, the link button and the results the dialogs end with.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "panel/shell/info_handler.h"
#include "panel/shell/tests/shell_dialog_fixture.h"
#include "panel/shell/tests/shell_test_support.h"
#include "panel/ui/controls/skin_panel.h"
#include "platform/win32/shell.h"

namespace {

using shell_dialog_test::FindByName;
using shell_dialog_test::Settle;

// One case for ParseModuleList: the raw bytes of a list file and the flat sequence of values
// expected from it, in the order name, version, date, with no grouping by module.
struct ParseCase {
  const char* what;
  std::string bytes;
  std::vector<std::u16string> entries;
};

std::string LongLine() {
  std::string line = "<Module Name=\"Long\" Version=\"1\" ModifiedDate=\"d\"";
  // Pads to 299 characters so that the newline makes 300. The three values end at character 48,
  // well before the cut, so they are still expected.
  line.append(300 - line.size() - 1, 'x');
  return line + "\n";
}

class ModuleListParseTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ModuleListParseTest, GivesTheEntriesOfEachLine) {
  EXPECT_EQ(ParseModuleList(GetParam().bytes), GetParam().entries) << GetParam().what;
}

// The result has no placeholder for a missing value: module A gives two entries and B three, so
// B's name lands where A's date would be. In the case of the 255th character the first two
// attributes take 30 characters and the blanks 240, so ModifiedDate starts at character 271 and is
// lost. The code page case also ends without a newline, and its last line still counts.
INSTANTIATE_TEST_SUITE_P(
    Lines, ModuleListParseTest,
    ::testing::Values(
        ParseCase{"a full line", "<Module Name=\"Driver\" Version=\"1.2\" ModifiedDate=\"2010/01/01\"/>\n",
                  {u"Driver", u"1.2", u"2010/01/01"}},
        ParseCase{"a line without the date shifts the later modules",
                  "<Module Name=\"A\" Version=\"1\"/>\n<Module Name=\"B\" Version=\"2\" ModifiedDate=\"d2\"/>\n",
                  {u"A", u"1", u"B", u"2", u"d2"}},
        ParseCase{"a line of 300 characters is cut and reading goes on",
                  LongLine() + "<Module Name=\"After\" Version=\"3\" ModifiedDate=\"d3\"/>\n",
                  {u"Long", u"1", u"d", u"After", u"3", u"d3"}},
        ParseCase{"a value past the 255th character is not read",
                  "<Module Name=\"Cut\" Version=\"1\"" + std::string(240, ' ') + "ModifiedDate=\"d\"/>\n",
                  {u"Cut", u"1"}},
        ParseCase{"8-bit text in the system code page", "<Module Name=\"Caf\xE9\" Version=\"1\" ModifiedDate=\"d\"/>",
                  {u"Caf\u00e9", u"1", u"d"}},
        ParseCase{"other lines, short lines and an unclosed name are passed over",
                  "# modules\nshort\n<Module Name=\"Open\n<Module Name=\"X\" Version=\"9\" ModifiedDate=\"e\"/>\n",
                  {u"X", u"9", u"e"}},
        ParseCase{"an empty file", "", {}}));

// A file that cannot be opened gives an empty string, which the caller notices when its search for
// the tag fails.
std::string ReadHostFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The dialog runs on the user-interface thread, which stores the result after DoModal returns; a
// test may read result_ only after JoinUi.
class InfoDialogTest : public shell_dialog_test::ShellDialogTest {
 protected:
  // Has to be called before the detail window opens for its rows to show these modules.
  void PutModuleFile(const std::string& bytes) {
    shell_test::WriteBytes(app_->m_moduleFolder + u"Information.info", bytes);
  }
  // Runs the markup file as a modal dialog on the user-interface thread.
  void Run(const std::u16string& file) {
    // The file name is captured by value because Run returns while the dialog is still open.
    StartUi([this, file] {
      CUIDialog dialog(kMarkupDialogId, &mainWindow_);
      dialog.m_strMarkupFile = app_->m_skinFolder + file;
      result_ = static_cast<int>(dialog.DoModal());
    });
    Settle();
  }
  // Looks in whichever dialog is open at the moment, so the same call reaches the detail window
  // once that has opened over the information dialog.
  CLayerWnd* Element(const std::u16string& name) { return Control(OpenDialog(), name); }
  // The list's children that show the text.
  std::vector<CLayerWnd*> Cells(const std::u16string& text) {
    // Returns all matches, so a test can also detect a text that appears twice; a missing list
    // gives none.
    std::vector<CLayerWnd*> cells;
    CLayerWnd* list = Element(u"PanelDetailList");
    for (int i = 0; list && i < list->GetChildCount(); ++i)
      if (auto* cell = dynamic_cast<CxSkinCtrl*>(list->GetChild(i)); cell && cell->GetText() == text)
        cells.push_back(cell);
    return cells;
  }
  int result_ = 0;
};

TEST_F(InfoDialogTest, TenModulesStandOneRowApartAndTheArrowsFollowTheScrollPosition) {
  std::string bytes;
  for (int i = 0; i < 10; ++i) {
    const std::string n = std::to_string(i);
    bytes += "<Module Name=\"Module" + n + "\" Version=\"1." + n + "\" ModifiedDate=\"2010/01/0" + n + "\"/>\n";
  }
  PutModuleFile(bytes);
  // Opens the detail window's markup directly, without the information dialog beneath it.
  Run(u"DialogInfo_DetailWindow.rvl");
  ASSERT_NE(OpenDialog(), nullptr);
  auto* list = dynamic_cast<IxSkinPanel*>(Element(u"PanelDetailList"));
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->GetScrollRange(TRUE), 110);
  // The first module takes the place of the template cell, so its position is the origin for the
  // others. Rows are 18 high and 19 apart: module 3 stands 57 below the first.
  const RECT first = Element(u"item")->GetRect();
  ASSERT_EQ(first.bottom - first.top, 18);
  for (int i = 0; i < 10; ++i) {
    const std::u16string n(1, static_cast<char16_t>(u'0' + i));
    for (const std::u16string& text : {u"Module" + n, u"1." + n, u"2010/01/0" + n}) {
      const std::vector<CLayerWnd*> cells = Cells(text);
      // Every text is unique to its module and column, so a second match would mean a row was
      // copied twice.
      ASSERT_EQ(cells.size(), 1u) << i;
      EXPECT_EQ(cells[0]->GetRect().top - first.top, 19 * i);
    }
  }
  struct Step {
    const char16_t* click;
    bool up, down;
  };
  EXPECT_FALSE(Element(u"ArrowUp")->IsEnabled(FALSE));
  EXPECT_TRUE(Element(u"ArrowDown")->IsEnabled(FALSE));
  // Two clicks cover the whole range: both arrows are enabled in the middle, and each one is
  // disabled at its own end.
  for (const Step& step : {Step{u"ArrowDown", true, true}, Step{u"ArrowDown", true, false},
                           Step{u"ArrowUp", true, true}, Step{u"ArrowUp", false, true}}) {
    Click(step.click);
    const int pos = list->GetScrollPos(TRUE);
    EXPECT_EQ(Element(u"ArrowUp")->IsEnabled(FALSE), step.up) << pos;
    EXPECT_EQ(Element(u"ArrowDown")->IsEnabled(FALSE), step.down) << pos;
  }
  EXPECT_EQ(list->GetScrollPos(TRUE), 0);
  Click(u"DetailWindowClose");
  JoinUi();
  EXPECT_EQ(result_, IDOK);
}

TEST_F(InfoDialogTest, AMissingFileLeavesTheTemplatesAndDisablesBothArrows) {
  Run(u"DialogInfo_DetailWindow.rvl");
  ASSERT_NE(OpenDialog(), nullptr);
  EXPECT_EQ(static_cast<CxSkinCtrl*>(Element(u"item"))->GetText(), u"-");
  // The three children are the cells of the template row, still with the text of the markup; with
  // no rows added there is nothing to scroll.
  EXPECT_EQ(Element(u"PanelDetailList")->GetChildCount(), 3);
  EXPECT_FALSE(Element(u"ArrowUp")->IsEnabled(FALSE));
  EXPECT_FALSE(Element(u"ArrowDown")->IsEnabled(FALSE));
  Click(u"DetailWindowExit");
  JoinUi();
  EXPECT_EQ(result_, IDCANCEL);
}

struct EndCase {
  const char16_t* button;
  int result;
};
// The fixture base is already a test class, so the parameter is added through the interface alone.
class InfoDialogEndTest : public InfoDialogTest, public ::testing::WithParamInterface<EndCase> {};

TEST_P(InfoDialogEndTest, EndsWithTheButtonsResult) {
  Run(u"DialogInfo.rvl");
  ASSERT_NE(OpenDialog(), nullptr);
  EXPECT_EQ(static_cast<CxSkinCtrl*>(Element(u"CPLVer"))->GetText(), u"3.0.0.6");
  Click(GetParam().button);
  JoinUi();
  EXPECT_EQ(result_, GetParam().result);
}

INSTANTIATE_TEST_SUITE_P(Buttons, InfoDialogEndTest,
                         ::testing::Values(EndCase{u"BtnExit", IDCANCEL}, EndCase{u"BtnClose", IDOK}));

TEST_F(InfoDialogTest, TheDetailButtonRunsTheModuleListOverTheDialog) {
  PutModuleFile("<Module Name=\"Tessary.exe\" Version=\"3.0.0.6\" ModifiedDate=\"2026/12/19\"/>\n");
  Run(u"DialogInfo.rvl");
  CUIDialog* info = OpenDialog();
  ASSERT_NE(info, nullptr);
  Click(u"BtnDetail");
  CUIDialog* detail = OpenDialog();
  // The detail window is a second dialog; the first stays alive beneath it and is the open one
  // again after the close.
  ASSERT_NE(detail, info);
  EXPECT_EQ(detail->GetDialogName(), u"DialogInfo_DetailWindow");
  // A single module is written into the template cells themselves.
  EXPECT_EQ(static_cast<CxSkinCtrl*>(Element(u"itemVer"))->GetText(), u"3.0.0.6");
  Click(u"DetailWindowClose");
  EXPECT_EQ(OpenDialog(), info);
  Click(u"BtnClose");
  JoinUi();
  // This is the outer dialog's result: closing the detail window did not end it.
  EXPECT_EQ(result_, IDOK);
}

TEST_F(InfoDialogTest, TheLinkButtonOpensItsTagAndAnEmptyTagNothing) {
  std::string markup = ReadHostFile(RV_PANEL_STAGE_DIR "/Skin/Sunglade/DialogInfo.rvl");
  const size_t tag = markup.find("Tag=\"");
  ASSERT_NE(tag, std::string::npos);
  // The 5 is the length of Tag=" with its quote. For Tag="abc" at position 10 the value starts at
  // 15, the closing quote is at 18, and 18 - 10 - 5 = 3 characters are taken.
  const size_t end = markup.find('"', tag + 5);
  const std::string link = markup.substr(tag + 5, end - tag - 5);
  ASSERT_FALSE(link.empty());
  // Drops calls recorded earlier, so the count of one belongs to this click.
  sim::ClearShellExecuteCalls();
  Run(u"DialogInfo.rvl");
  Click(u"BtnUrl");
  std::vector<sim::ShellExecuteCall> calls = sim::ShellExecuteCalls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].verb, u"open");
  EXPECT_EQ(calls[0].file, std::u16string(link.begin(), link.end()));
  EXPECT_EQ(calls[0].show, SW_SHOW);
  Click(u"BtnExit");
  // The first dialog has to be finished before Run starts the next.
  JoinUi();

  // The + 1 includes the closing quote, so the whole attribute is replaced: 9 characters for
  // Tag="abc".
  markup.replace(tag, end - tag + 1, "Tag=\"\"");
  PutSkinFile(u"DialogInfoWithoutLink.rvl", markup);
  sim::ClearShellExecuteCalls();
  Run(u"DialogInfoWithoutLink.rvl");
  ASSERT_NE(OpenDialog(), nullptr);
  Click(u"BtnUrl");
  EXPECT_TRUE(sim::ShellExecuteCalls().empty());
  Click(u"BtnExit");
  JoinUi();
}

}  // namespace
