// The sample skin's pages of sliders, text boxes, labels, pictures, shapes and an embedded page, and of
// the speaker room, in the markup viewer: clean under the checks, driven by a script whose drags reach
// the pages' handlers, and each kind of element found outside its window.
#include <filesystem>
#include <fstream>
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

// Each kind of element the layout record once missed, in a copy of the sample skin: placed in the window
// it gives no finding (a slider's thumb on its own track is no overlap), and partly past the window's
// right edge, or wider or taller than the largest bitmap (32767 px), it is outside its window by the
// amount it reaches past.
TEST_F(SkinViewValuesTest, EachKindOfElementIsFoundOutsideItsWindow) {
  const fs::path skin = folder_ / "skin";
  fs::copy(SAMPLE_SKIN, skin, fs::copy_options::recursive);
  // A page whose root has neither a size nor a background: it takes the embed's rectangle.
  std::ofstream(skin / "BarePage.rvl") << "<Canvas Name=\"Bare\"><TextBlock Name=\"BareLabel\" Left=\"4\" Top=\"4\" "
                                           "Width=\"40\" Height=\"20\" Text=\"In\" Foreground=\"#FFFFFFFF\"/></Canvas>";
  const struct {
    const char* kind;
    const char* name;  // the element the finding names
    std::string element;  // GEOMETRY stands for its Left, Top, Width and Height
    int width, height;    // its size in the window
  } kinds[] = {
      {"Slider", "X",
       "<Slider Name=\"X\" GEOMETRY Orientation=\"Horizontal\" Image.Bar.Normal=\"Slider\\Bar.png\" "
       "Image.Thumb.Normal=\"Slider\\Thumb.png\" Minimum=\"0\" Maximum=\"100\" Pos=\"40\"/>",
       174, 14},
      {"Shape", "X", "<Shape Name=\"X\" GEOMETRY Type=\"Ellipse\" Fill=\"Solid\" Solid.Color=\"#FFFFC040\"/>", 60, 30},
      {"PanelVS", "X",
       "<PanelVS Name=\"X\" GEOMETRY Image.Bg=\"Speaker\\Room.png\" Image.Head=\"Speaker\\Head.png\" "
       "Image.L=\"Speaker\\L.png\" Image.R=\"Speaker\\R.png\"/>",
       260, 260},
      {"TextBox", "X", "<TextBox Name=\"X\" GEOMETRY BackgroundImage=\"TextBox\\Back.png\"/>", 140, 22},
      {"Embed", "Bare", "<Embed Name=\"BarePage\" GEOMETRY/>", 120, 60},
      {"Canvas without a background", "X",
       "<Canvas Name=\"X\" GEOMETRY><TextBlock Name=\"Label\" Left=\"4\" Top=\"4\" Width=\"40\" Height=\"20\" "
       "Text=\"In\" Foreground=\"#FFFFFFFF\"/></Canvas>",
       120, 60},
  };
  constexpr int kWindowWidth = 400, kWindowHeight = 300;
  for (const auto& k : kinds) {
    const struct {
      const char* place;
      long long left, top, width, height;
      long long outside;  // 0: inside
    } places[] = {
        {"inside", 20, 20, k.width, k.height, 0},
        {"partly past the right edge", kWindowWidth - 50, 20, 300, k.height, 250},
        {"32768 px wide", kWindowWidth - 50, 20, 32768, k.height, kWindowWidth - 50 + 32768 - kWindowWidth},
        {"32768 px tall", 20, 20, k.width, 32768, 20 + 32768 - kWindowHeight},
    };
    for (const auto& p : places) {
      SCOPED_TRACE(std::string(k.kind) + " " + p.place);
      std::string element = k.element;
      element.replace(element.find("GEOMETRY"), 8,
                      "Left=\"" + std::to_string(p.left) + "\" Top=\"" + std::to_string(p.top) + "\" Width=\"" +
                          std::to_string(p.width) + "\" Height=\"" + std::to_string(p.height) + "\"");
      const fs::path page = skin / "Probe.rvl";
      std::ofstream(page) << "<Window Name=\"Probe\" Width=\"" << kWindowWidth << "\" Height=\"" << kWindowHeight
                          << "\">" << element << "</Window>";
      const auto run = View({"--check", page.string()});
      if (p.outside == 0) {
        EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
        EXPECT_EQ(run.out.find("Probe.rvl: "), std::string::npos) << run.out;
      } else {
        EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
        const std::string finding = std::string(k.name) + ": outside its window by " + std::to_string(p.outside) + " px";
        EXPECT_NE(run.out.find("Probe.rvl: " + finding + "\n"), std::string::npos) << run.out;
      }
    }
  }
}

}  // namespace
