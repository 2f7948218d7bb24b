// The sample skin's page of buttons in the markup viewer: clean under the checks, drawn, and clicked by
// a script so that each click reaches the handler of its page by the button's name.
#include <filesystem>
#include <string>
#include <vector>

#include "tools/skinview/tests/skinview_fixture.h"

namespace {

namespace fs = std::filesystem;

class SkinViewButtonsTest : public SkinViewFixture {
 protected:
  static std::string Page() { return SamplePage("DesignButtons.rvl"); }
};

TEST_F(SkinViewButtonsTest, ThePageIsCleanUnderTheChecks) {
  const auto run = View({"--check", Page()});
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_EQ(run.out.find(": "), std::string::npos) << run.out;
}

TEST_F(SkinViewButtonsTest, ClicksReachThePageHandlersByName) {
  const fs::path script = Script("click 40 30\nwait 600\nclick 28 68\nwait 600\nclick 58 118\nwait 600\n"
                                  "click 38 158\nwait 600\nclick 38 158\nwait 600\n");
  const auto run = View({"--script", script.string(), "--png", (folder_ / "page.png").string(), Page()});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const std::vector<std::string> expected = {
      "DesignButtons.ButtonClick(ButtonOk)", "DesignButtons.ButtonClick(CheckLoud)",
      "DesignButtonsGroups.ButtonClick(RadioHigh)", "DesignButtonsGroups.ButtonClick(RadioMax)"};
  size_t at = 0;
  for (const std::string& line : expected) {
    const size_t found = run.out.find(line, at);
    ASSERT_NE(found, std::string::npos) << line << " in order in\n" << run.out;
    at = found + line.size();
  }
  EXPECT_EQ(run.out.find("ButtonClick(RadioMax)", at), std::string::npos) << "a checked radio button sends nothing";
  EXPECT_TRUE(fs::exists(folder_ / "page.png"));
}

}  // namespace
