// The viewer's page flip on the sample skin's two flip pages: both directions play their frames, each
// written from its present, and the window ends on the flipping page; a name the window lacks is refused.
#include <filesystem>
#include <string>
#include <vector>

#include "tools/skinview/tests/skinview_fixture.h"

namespace {

namespace fs = std::filesystem;

class SkinViewFlipTest : public SkinViewFixture {
 protected:
  // The viewer on the sample flip pages.
  sim::testing::ProgramResult View(std::vector<std::string> arguments) {
    arguments.push_back(SamplePage("FlipPages.rvl"));
    return SkinViewFixture::View(arguments);
  }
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
