// The viewer's page flip on the sample skin's two flip pages: both directions play their frames, each
// written from its present, and the window ends on the flipping page; a name the window lacks is refused.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "platform/testing/program_run.h"

namespace {

namespace fs = std::filesystem;

class SkinViewFlipTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() / ("skinview_flip_" + std::to_string(::getpid()) + "_" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }
  sim::testing::ProgramResult View(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), SKINVIEW);
    arguments.push_back(std::string(SAMPLE_SKIN) + "/FlipPages.rvl");
    return sim::testing::RunProgram(arguments, folder_);
  }
  fs::path folder_;
};

TEST_F(SkinViewFlipTest, PlaysForwardAndBackWithAFramePerPresent) {
  const fs::path frames = folder_ / "frames";
  const auto run = View({"--check", "--flip", "FlipStatus,FlipProfile", "--frames", frames.string()});
  ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("flip forward: 12 frames\nflip backward: 12 frames\n"), std::string::npos) << run.out;
  size_t written = 0;
  for (const auto& entry : fs::directory_iterator(frames)) written += entry.path().extension() == ".png";
  EXPECT_GE(written, 24u) << "each frame is presented";
}

TEST_F(SkinViewFlipTest, RefusesNamesTheWindowLacks) {
  struct Case {
    std::string spec;
    std::string message;
  } cases[] = {
      {"FlipStatus,Nowhere", "no element named \"Nowhere\""},
      {"FlipStatus", "two element names"},
  };
  for (const Case& c : cases) {
    const auto run = View({"--flip", c.spec});
    EXPECT_EQ(run.exitCode, 1) << c.spec;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
  }
}

}  // namespace
