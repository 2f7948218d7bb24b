// The build of a whole markup page into a panel of a skinned dialog with the control panel's own element
// factory: 300 elements of every kind the factory builds, styled from 20 dictionaries, once without
// images and once with 100 PNG pictures of 100 x 40 (budgets 5 ms and 100 ms); and one step of the
// speaker room's rotation with its repaint and present (budget 5 ms), beside a copy of the window's
// back buffer. Each reports the median thread CPU time (median_ms), the median wall time and the CPU
// median as a share of its budget (of_budget) or of its peer (of_peer).
#include <benchmark/benchmark.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/iteration_times.h"
#include "bench/skin_bench_process.h"
#include "panel/ui/controls/panel_virtual_speaker.h"
#include "panel/ui/markup/rvl_controller.h"
#include "panel/ui/controls/skin_panel.h"
#include "panel/ui/testing/panel_services_standin.h"
#include "panel/ui/testing/skin_test_host.h"
#include "platform/gui/gdi/display.h"

namespace {

using bench::IterationTimes;

std::string Str(int n) { return std::to_string(n); }

// The process, the skin folder C:\Skin\ with its design dictionary and images, and one host dialog.
struct Scene {
  Scene() {
    services.SetSkinFolder(u"C:\\Skin\\");
    PutDictionaries();
    PutImage("Bar.png", 160, 6, 0xFF303840);
    PutImage("Thumb.png", 14, 14, 0xFFE8ECF0);
    PutImage("Face.png", 80, 24, 0xFF5A8FD0);
    PutImage("Room.png", 240, 240, 0xFF28323C);
    PutImage("Head.png", 48, 48, 0xFFE0C8A8);
    PutImage("Speaker.png", 28, 28, 0xFF5A8FD0);
    for (int i = 0; i < 100; ++i) PutImage("Pic" + Str(i) + ".png", 100, 40, 0xFF000000u | (0x010305u * i));
    Put("Inner.rvl", "<Canvas><TextBlock Width=\"40\" Height=\"16\" Text=\"inner\"/></Canvas>");
  }

  std::u16string Put(const std::string& name, const std::string& text) {
    const std::filesystem::path host = process.Machine().Root() / "C" / "Skin" / name;
    std::filesystem::create_directories(host.parent_path());
    std::ofstream(host, std::ios::binary) << text;
    return u"C:\\Skin\\" + std::u16string(name.begin(), name.end());
  }
  // Opaque colours, so that premultiplied and straight pixels agree.
  void PutImage(const std::string& name, int width, int height, std::uint32_t argb) {
    sim::gui::Image image;
    image.width = width;
    image.height = height;
    image.argb.assign(static_cast<size_t>(width) * height, argb);
    const std::filesystem::path host = process.Machine().Root() / "C" / "Skin" / name;
    std::filesystem::create_directories(host.parent_path());
    sim::gui::WritePng(image, host.string());
  }

  // "Control" and one dictionary per kind and variant, with setters every element of the kind takes and
  // named styles.
  void PutDictionaries() {
    struct Kind {
      const char* name;
      std::vector<std::pair<const char*, const char*>> setters;
    };
    const std::vector<Kind> kinds = {
        {"Control", {{"Opacity", "1"}}},
        {"Button", {{"Foreground", "#FFFFFFFF"}, {"FontSize", "11"}}},
        {"RepeatButton", {{"Foreground", "#FFFFFFFF"}}},
        {"CheckBox", {{"Width", "16"}, {"Height", "16"}}},
        {"RadioButton", {{"Width", "16"}, {"Height", "16"}, {"GroupName", "G"}}},
        {"Slider", {{"Orientation", "Horizontal"}, {"Minimum", "0"}, {"Maximum", "100"}, {"SmallChange", "0.5"}}},
        {"TextBlock", {{"Foreground", "#FFD0D8E0"}, {"FontSize", "10"}}},
        {"Image", {{"Stretch", "Uniform"}}},
        {"TextBox", {{"MaxLength", "20"}, {"CaretColor", "#FF000000"}}},
        {"Shape", {{"Fill", "Solid"}, {"Solid.Color", "#FF2F8F4F"}}},
        {"Canvas", {{"Animate.Style", "2D"}}},
        {"Panel", {{"Animate.Style", "2D"}}},
        {"PanelVS", {{"Tooltip.Head", "Listener"}}},
        {"Embed", {{"Visibility", "Visible"}}},
        {"ComboBox", {{"Foreground", "#FFFFFFFF"}}},
        {"ComboBoxItem", {{"Foreground", "#FFFFFFFF"}}},
        {"SkinMenu", {{"Foreground", "#FFFFFFFF"}}},
        {"SkinMenuItem", {{"Foreground", "#FFFFFFFF"}}},
        {"Window", {{"Opacity", "1"}}},
        {"Style", {{"Opacity", "1"}}},
    };
    std::string design = "<ResourceDictionary.MergedDictionaries>\n";
    for (const Kind& kind : kinds) {
      std::string dictionary = std::string("<") + kind.name + "Styles>\n";
      for (const auto& [property, value] : kind.setters)
        dictionary += std::string("  <Setter Property=\"") + property + "\" Value=\"" + value + "\"/>\n";
      for (const char* key : {"Small", "Wide"}) {
        dictionary += std::string("  <Style Key=\"") + key + "\">\n    <Setter Property=\"Tag\" Value=\"" + key +
                      "\"/>\n  </Style>\n";
      }
      dictionary += std::string("</") + kind.name + "Styles>\n";
      Put(std::string(kind.name) + "Styles.rvl", dictionary);
      design += std::string("  <ResourceDictionary Source=\"") + kind.name + "Styles.rvl\"/>\n";
    }
    Put("DesignDictResource.rvl", design + "</ResourceDictionary.MergedDictionaries>\n");
  }

  // Groups of eleven elements of every kind. Without pictures no element loads an image (a slider then
  // stays without geometry); with them 100 elements show a PNG of their own, and sliders, buttons and
  // speaker rooms have theirs.
  std::string Page(int elements, bool pictures) {
    std::string page = "<Canvas Name=\"Page\" Width=\"740\" Height=\"560\">\n";
    int made = 1, picture = 0;
    for (int group = 0; made < elements; ++group) {
      page += "  <Canvas Name=\"G" + Str(group) + "\" Left=\"0\" Top=\"" + Str(group % 14 * 40) +
              "\" Width=\"740\" Height=\"40\">\n";
      ++made;
      for (int i = 0; i < 11 && made < elements; ++i, ++made) {
        const std::string n = Str(made), left = Str(i * 66);
        const std::string at = " Name=\"E" + n + "\" Left=\"" + left + "\" Top=\"4\" Style=\"Small\"";
        switch (i) {
          case 0:
            page += "    <Button" + at + " Width=\"60\" Height=\"24\" Text=\"ml_b" + n + "\"" +
                    (pictures ? " Image.Normal=\"Face.png\"" : "") + "/>\n";
            break;
          case 1: page += "    <RepeatButton" + at + " Width=\"60\" Height=\"24\"/>\n"; break;
          case 2: page += "    <CheckBox" + at + "/>\n"; break;
          case 3: page += "    <RadioButton" + at + "/>\n"; break;
          case 4:
            page += "    <Slider" + at + " Width=\"60\" Height=\"14\" Pos=\"40\"" +
                    (pictures ? " Image.Bar.Normal=\"Bar.png\" Image.Thumb.Normal=\"Thumb.png\"" : "") + "/>\n";
            break;
          case 5: page += "    <TextBox" + at + " Width=\"60\" Height=\"20\" InputHintText=\"name\"/>\n"; break;
          case 6: page += "    <TextBlock" + at + " Width=\"60\" Height=\"16\" Text=\"+12 dB\"/>\n"; break;
          case 7:
            if (pictures && picture < 100)
              page += "    <Image" + at + " Width=\"60\" Height=\"30\" Source=\"Pic" + Str(picture++) + ".png\"/>\n";
            else
              page += "    <Image" + at + " Width=\"60\" Height=\"30\" BorderLine=\"1,1,1,1\"/>\n";
            break;
          case 8:
            page += "    <Shape" + at + " Width=\"60\" Height=\"30\" Fill=\"Gradient\" Gradient.StartPoint=\"0,0\" "
                    "Gradient.EndPoint=\"1,0\" Gradient.Stops=\"0,#FF000000;1,#FFFFFFFF\"/>\n";
            break;
          case 9:
            if (group % 10 == 0)
              page += "    <PanelVS" + at + " Width=\"240\" Height=\"240\"" +
                      (pictures ? " Image.Bg=\"Room.png\" Image.Head=\"Head.png\" Image.C=\"Speaker.png\"" : "") + "/>\n";
            else
              page += "    <Embed Name=\"Inner\" Left=\"" + left + "\" Top=\"4\" Width=\"60\" Height=\"30\"/>\n";
            break;
          default:
            if (group % 2 == 0) {
              page += "    <Panel" + at + " Width=\"60\" Height=\"30\"/>\n";
            } else {
              page += "    <ComboBox" + at + " Width=\"60\" Height=\"24\" Item.Height=\"20\" Droplist.Height=\"80\">"
                      "<ComboBoxItem Name=\"first\" Content=\"First\"/></ComboBox>\n";
              ++made;
            }
            break;
        }
      }
      page += "  </Canvas>\n";
    }
    // The remaining pictures, so that the page shows exactly 100.
    while (pictures && picture < 100)
      page += "  <Image Width=\"100\" Height=\"40\" Source=\"Pic" + Str(picture++) + ".png\"/>\n";
    return page + "</Canvas>\n";
  }

  bench::SkinBenchProcess process;
  panel_testing::PanelServicesStandIn services;
};

void BuildPageBench(benchmark::State& state, bool pictures, double budgetMs) {
  Scene scene;
  const std::u16string path = scene.Put(pictures ? "pictures.rvl" : "plain.rvl", scene.Page(300, pictures));
  panel_testing::SkinTestHost host(760, 580);
  auto* frame = host.Add(new CxSkinPanel, RECT{0, 0, 740, 560});
  IRvlController* controller = CRvlController::CreateInstance();
  IterationTimes times;
  for (auto _ : state) {
    times.Start();
    const BOOL built = controller->CreateWindowFromMarkup(path, frame, nullptr);
    times.Stop();
    if (!built) state.SkipWithError("the page was not built");
    state.PauseTiming();
    frame->DestroyChildren();
    state.ResumeTiming();
  }
  controller->Release();
  times.Report(state, budgetMs);
}

void BM_BuildPage300Elements(benchmark::State& state) { BuildPageBench(state, false, 5.0); }
void BM_BuildPage300ElementsWith100Pictures(benchmark::State& state) { BuildPageBench(state, true, 100.0); }
BENCHMARK(BM_BuildPage300Elements)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuildPage300ElementsWith100Pictures)->Unit(benchmark::kMillisecond);

// The speaker room on a 300 x 300 dialog: background, head and eight speakers, seven of them turned.
struct RoomScene {
  RoomScene() {
    scene.services.SetSkinFolder(u"C:\\Skin\\");
    panel = new CPanelVirtualSpeaker();
    IPanelVirtualSpeaker* p = panel;
    p->SetBarNormalSkin(u"C:\\Skin\\Room.png");
    p->SetSpeakerImage(CPanelVirtualSpeaker::kHead, u"C:\\Skin\\Head.png");
    for (int i = 0; i < CPanelVirtualSpeaker::kSpeakers; ++i) p->SetSpeakerImage(i, u"C:\\Skin\\Speaker.png");
    host.Add(panel, RECT{20, 20, 280, 280});
    p->SetListener(nullptr);
    host.Root().Invalidate(TRUE);
  }
  Scene scene;
  panel_testing::SkinTestHost host{300, 300};
  CPanelVirtualSpeaker* panel = nullptr;
};

// One step as the rotation thread takes it, then the repaint the page's handler asks for.
void BM_RotationStepWithRepaintAndPresent(benchmark::State& state) {
  RoomScene room;
  // The rotation thread takes its first step and then waits for virtual time that never passes here;
  // the steps measured are taken on the benchmark's thread.
  room.panel->SetRotateMode(1);
  room.host.Pump();
  IterationTimes times;
  for (auto _ : state) {
    times.Start();
    room.panel->RotateStep();
    room.host.Root().RedrawElement(room.panel);
    times.Stop();
  }
  room.panel->SetRotateMode(0);
  times.Report(state, 5.0);
}
BENCHMARK(BM_RotationStepWithRepaintAndPresent)->Unit(benchmark::kMillisecond);

// The peer: a copy of the 300 x 300 back buffer, the least a present can cost.
void BM_BackBufferCopy300x300(benchmark::State& state) {
  std::vector<std::uint32_t> from(300 * 300, 0xFF203040), to(300 * 300);
  IterationTimes times;
  for (auto _ : state) {
    times.Start();
    std::memcpy(to.data(), from.data(), from.size() * sizeof(std::uint32_t));
    benchmark::DoNotOptimize(to.data());
    times.Stop();
  }
  times.Report(state, 5.0);
}
BENCHMARK(BM_BackBufferCopy300x300)->Unit(benchmark::kMillisecond);

}  // namespace
