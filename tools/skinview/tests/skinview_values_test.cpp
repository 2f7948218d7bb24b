// The sample skin's pages of sliders, text boxes, labels, pictures, shapes and an embedded page, and of
// the speaker room, in the markup viewer: clean under the checks, and driven by a script whose drags
// reach the pages' handlers.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "platform/testing/program_run.h"

namespace {

namespace fs = std::filesystem;

class SkinViewValuesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() / ("skinview_values_" + std::to_string(::getpid()) + "_" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }
  sim::testing::ProgramResult View(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), SKINVIEW);
    return sim::testing::RunProgram(arguments, folder_);
  }
  sim::testing::ProgramResult RunScript(const std::string& page, const std::string& steps) {
    const fs::path script = folder_ / "steps.txt";
    std::ofstream(script) << steps;
    return View({"--script", script.string(), "--png", (folder_ / "page.png").string(), Page(page)});
  }
  static std::string Page(const std::string& name) { return std::string(SAMPLE_SKIN) + "/" + name; }
  fs::path folder_;
};

TEST_F(SkinViewValuesTest, ThePagesAreCleanUnderTheChecks) {
  for (const char* page : {"DesignValues.rvl", "DesignSpeakers.rvl", "DesignCardPage.rvl"}) {
    const auto run = View({"--check", Page(page)});
    EXPECT_EQ(run.exitCode, 0) << page << "\n" << run.out << run.err;
    EXPECT_EQ(run.out.find(": "), std::string::npos) << run.out;
  }
}

TEST_F(SkinViewValuesTest, ASliderDragAndASpeakerDragReachTheirPages) {
  // The volume slider's thumb at 40 of 0 to 100, dragged to the right.
  auto run = RunScript("DesignValues.rvl", "drag 90 27 150 27\nwait 100\n");
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.out.find("DesignValues.SliderPosChanged(SliderVolume, "), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("DesignCardPage.SetWindow(Panel)"), std::string::npos) << "the embedded page is built";

  // The front-left speaker, dragged down towards the side.
  run = RunScript("DesignSpeakers.rvl", "drag 94 94 94 134\nwait 100\n");
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.out.find("DesignSpeakers.SpeakerMoved(1, "), std::string::npos) << run.out;
  EXPECT_TRUE(fs::exists(folder_ / "page.png"));
}

}  // namespace
