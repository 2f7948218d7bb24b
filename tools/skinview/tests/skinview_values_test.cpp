// The sample skin's pages of sliders, text boxes, labels, pictures, shapes and an embedded page, and of
// the speaker room, in the markup viewer: clean under the checks, and driven by a script whose drags
// reach the pages' handlers.
#include <filesystem>
#include <string>
#include <vector>

#include "tools/skinview/tests/skinview_fixture.h"

namespace {

namespace fs = std::filesystem;

class SkinViewValuesTest : public SkinViewFixture {
 protected:
  sim::testing::ProgramResult RunScript(const std::string& page, const std::string& steps) {
    return View({"--script", Script(steps).string(), "--png", (folder_ / "page.png").string(), Page(page)});
  }
  static std::string Page(const std::string& name) { return SamplePage(name); }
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
