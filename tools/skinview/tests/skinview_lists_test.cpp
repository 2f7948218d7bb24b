// The sample skin's page of combo boxes and its menu files through the viewer: clean under the checks, a
// choice in a list reaches the page's handler, and a menu file opens as a popup menu at the given point
// and reports what was chosen.
#include <filesystem>
#include <string>
#include <vector>

#include "tools/skinview/tests/skinview_fixture.h"

namespace {

namespace fs = std::filesystem;

class SkinViewListsTest : public SkinViewFixture {
 protected:
  static std::string Page(const char* name) { return SamplePage(name); }
};

TEST_F(SkinViewListsTest, ThePagesAreCleanUnderTheChecks) {
  for (const char* page : {"DesignCombo.rvl", "DesignMenu.rvl", "MenuTextBox.rvl"}) {
    const auto run = View({"--check", Page(page)});
    EXPECT_EQ(run.exitCode, 0) << page << "\n" << run.out << run.err;
    EXPECT_EQ(run.out.find(": "), std::string::npos) << run.out;
  }
}

TEST_F(SkinViewListsTest, AChoiceInTheListReachesThePageHandler) {
  const fs::path script = Script("click 40 42\nwait 100\nclick 40 84\nwait 100\n");
  const auto run = View({"--script", script.string(), Page("DesignCombo.rvl")});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.out.find("DesignCombo.ComboBoxSelChange(ComboRate, 1)"), std::string::npos) << run.out;
}

TEST_F(SkinViewListsTest, AMenuFileOpensAsAPopupAtThePointAndReportsTheChoice) {
  const fs::path png = folder_ / "menu.png";
  const auto shown = View({"--at", "200,150", "--png", png.string(), Page("MenuTextBox.rvl")});
  ASSERT_EQ(shown.exitCode, 0) << shown.err;
  EXPECT_NE(shown.out.find("MenuTextBox.MenuShow(MenuTextBox, 1)"), std::string::npos) << shown.out;
  ASSERT_TRUE(fs::exists(png));

  const fs::path script = Script("click 60 16\nwait 100\n");
  const auto chosen = View({"--at", "200,150", "--script", script.string(), Page("MenuTextBox.rvl")});
  ASSERT_EQ(chosen.exitCode, 0) << chosen.err;
  const size_t hidden = chosen.out.find("MenuTextBox.MenuShow(MenuTextBox, 0)");
  ASSERT_NE(hidden, std::string::npos) << chosen.out;
  EXPECT_NE(chosen.out.find(", TextBox_Cut)", hidden), std::string::npos) << chosen.out;
}

}  // namespace
