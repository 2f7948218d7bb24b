// The sample skin's page of buttons in the markup viewer: clean under the checks, drawn, and clicked by
// a script so that each click reaches the handler of its page by the button's name.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "platform/testing/program_run.h"

namespace {

namespace fs = std::filesystem;

class SkinViewButtonsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() / ("skinview_buttons_" + std::to_string(::getpid()) + "_" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }
  sim::testing::ProgramResult View(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), SKINVIEW);
    return sim::testing::RunProgram(arguments, folder_);
  }
  std::string Page() const { return std::string(SAMPLE_SKIN) + "/DesignButtons.rvl"; }
  fs::path folder_;
};

TEST_F(SkinViewButtonsTest, ThePageIsCleanUnderTheChecks) {
  const auto run = View({"--check", Page()});
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_EQ(run.out.find(": "), std::string::npos) << run.out;
}

TEST_F(SkinViewButtonsTest, ClicksReachThePageHandlersByName) {
  const fs::path script = folder_ / "clicks.txt";
  std::ofstream(script) << "click 40 30\nwait 600\nclick 28 68\nwait 600\nclick 58 118\nwait 600\n"
                           "click 38 158\nwait 600\nclick 38 158\nwait 600\n";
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
