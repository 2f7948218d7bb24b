// The markup library's hot paths: the XML reader on the largest file it takes (4 MiB) and on a typical
// 50 KiB page, beside the read and UTF-8 decode of the same bytes as their floor; and the build of a
// 300-element page styled from 20 dictionaries with recording elements. Each reports the median thread CPU
// time of its iterations (median_ms; the machine is shared, so a preemption must not count), the median wall
// time beside it, and the CPU median as a share of its budget (of_budget: 100 ms, 2 ms and 5 ms).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/iteration_times.h"
#include "panel/ui/markup/rvl_controller.h"
#include "panel/ui/testing/panel_services_standin.h"
#include "panel/ui/testing/recording_elements.h"
#include "panel/ui/markup/xml_reader.h"
#include "platform/machine/machine_directory.h"
#include "platform/win32/code_pages.h"
#include "platform/win32/files.h"
#include "platform/win32/process.h"

namespace {

using bench::IterationTimes;

// One machine and user process for the whole run, with the skin folder C:\Skin\.
struct Machine {
  Machine() {
    directory = sim::MachineDirectory::CreateTemporary();
    sim::SetCurrentMachineDirectory(directory.get());
    process = sim::CreateUserProcess("bench");
    scope = std::make_unique<sim::ProcessScope>(process);
    services.SetSkinFolder(u"C:\\Skin\\");
  }
  std::u16string Put(const std::string& name, const std::string& text) {
    const std::filesystem::path host = directory->Root() / "C" / "Skin" / name;
    std::filesystem::create_directories(host.parent_path());
    std::ofstream(host, std::ios::binary) << text;
    return u"C:\\Skin\\" + std::u16string(name.begin(), name.end());
  }
  std::unique_ptr<sim::MachineDirectory> directory;
  PEPROCESS process = nullptr;
  std::unique_ptr<sim::ProcessScope> scope;
  panel_testing::PanelServicesStandIn services;
};

Machine& TheMachine() {
  static Machine machine;
  return machine;
}

// Elements of a page: nested panels of buttons, sliders and labels with a few attributes each.
std::string Page(size_t exactBytes) {
  const size_t targetBytes = exactBytes - 300;
  std::string page = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Canvas Name=\"Page\" Width=\"740\" Height=\"560\">\n";
  for (int panel = 0; page.size() < targetBytes; ++panel) {
    page += "  <Canvas Name=\"Group" + std::to_string(panel) + "\" Left=\"10\" Top=\"" + std::to_string(panel * 3) +
            "\" Width=\"700\" Height=\"40\">\n";
    for (int i = 0; i < 8 && page.size() < targetBytes; ++i) {
      const std::string n = std::to_string(panel * 8 + i);
      switch (i % 3) {
        case 0:
          page += "    <Button Name=\"B" + n + "\" Left=\"" + n + "\" Top=\"4\" Style=\"Small\" Text=\"ml_b" + n +
                  "\" Tooltip=\"Button &amp; more\"/>\n";
          break;
        case 1:
          page += "    <Slider Name=\"S" + n + "\" Left=\"" + n + "\" Top=\"4\" Style=\"Band\" SmallChange=\"0.5\"/>\n";
          break;
        default:
          page += "    <TextBlock Left=\"" + n + "\" Top=\"20\" Width=\"40\" Height=\"16\" Text=\"+12 dB\"/>\n";
          break;
      }
    }
    page += "  </Canvas>\n";
  }
  page += "</Canvas>\n";
  // A trailing comment brings the file to exactly its size.
  if (page.size() + 7 <= exactBytes) page += "<!--" + std::string(exactBytes - page.size() - 7, ' ') + "-->";
  return page;
}

void LoadFileBench(benchmark::State& state, size_t bytes, double budgetMs) {
  const std::string page = Page(bytes);
  const std::u16string path = TheMachine().Put("bench" + std::to_string(bytes) + ".rvl", page);
  IterationTimes times;
  for (auto _ : state) {
    times.Start();
    CXmlReader reader;
    reader.keepWhitespace = true;
    if (!reader.LoadFile(path)) state.SkipWithError("not read");
    benchmark::DoNotOptimize(reader.count);
    times.Stop();
  }
  CXmlReader reader;
  reader.keepWhitespace = true;
  reader.LoadFile(path);
  state.counters["elements"] = reader.count - 1;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page.size()));
  times.Report(state, budgetMs);
}

// The floor of a load: the same file read whole and decoded, nothing parsed.
void ReadAndDecodeBench(benchmark::State& state, size_t bytes, double budgetMs) {
  const std::string page = Page(bytes);
  const std::u16string path = TheMachine().Put("bench" + std::to_string(bytes) + ".rvl", page);
  IterationTimes times;
  for (auto _ : state) {
    times.Start();
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    LARGE_INTEGER size{};
    GetFileSizeEx(file, &size);
    std::vector<char> data(static_cast<size_t>(size.QuadPart));
    DWORD got = 0;
    ReadFile(file, data.data(), static_cast<DWORD>(data.size()), &got, nullptr);
    CloseHandle(file);
    const int wide = MultiByteToWideChar(CP_UTF8, 0, data.data(), static_cast<int>(got), nullptr, 0);
    std::vector<WCHAR> text(static_cast<size_t>(wide) + 1);
    MultiByteToWideChar(CP_UTF8, 0, data.data(), static_cast<int>(got), text.data(), wide);
    benchmark::DoNotOptimize(text.data());
    times.Stop();
  }
  times.Report(state, budgetMs);
}

void BM_LoadFile4MiB(benchmark::State& state) { LoadFileBench(state, CXmlReader::kMaxFileBytes, 100.0); }
void BM_ReadAndDecode4MiB(benchmark::State& state) { ReadAndDecodeBench(state, CXmlReader::kMaxFileBytes, 100.0); }
void BM_LoadFile50KiB(benchmark::State& state) { LoadFileBench(state, 50 * 1024, 2.0); }
void BM_ReadAndDecode50KiB(benchmark::State& state) { ReadAndDecodeBench(state, 50 * 1024, 2.0); }

BENCHMARK(BM_LoadFile4MiB)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_ReadAndDecode4MiB)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_LoadFile50KiB)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReadAndDecode50KiB)->Unit(benchmark::kMicrosecond);

// 20 dictionaries: "Control", one per element kind and its variants, each with setters and named styles.
void PutDictionaries(Machine& machine) {
  const char* const kinds[] = {"Control", "Button", "RepeatButton", "CheckBox", "RadioButton", "Slider",
                               "TextBlock", "Image", "TextBox", "ComboBox", "ComboBoxItem", "Canvas",
                               "Panel", "Shape", "SkinMenu", "SkinMenuItem", "Embed", "PanelVS",
                               "ButtonLarge", "SliderWide"};
  std::string design = "<ResourceDictionary.MergedDictionaries>\n";
  for (const char* kind : kinds) {
    std::string dictionary = std::string("<") + kind + "Styles>\n";
    for (int s = 0; s < 6; ++s) {
      dictionary += "  <Setter Property=\"P" + std::to_string(s) + "\" Value=\"" + std::to_string(s) + "\"/>\n";
    }
    for (const char* key : {"Small", "Band", "Caption", "Wide"}) {
      dictionary += std::string("  <Style Key=\"") + key + "\">\n";
      for (int s = 0; s < 4; ++s) {
        dictionary += "    <Setter Property=\"Q" + std::to_string(s) + "\" Value=\"" + key + "\"/>\n";
      }
      dictionary += "  </Style>\n";
    }
    dictionary += std::string("</") + kind + "Styles>\n";
    machine.Put(std::string(kind) + "Styles.rvl", dictionary);
    design += std::string("  <ResourceDictionary Source=\"") + kind + "Styles.rvl\"/>\n";
  }
  machine.Put("DesignDictResource.rvl", design + "</ResourceDictionary.MergedDictionaries>\n");
}

std::string StyledPage(int elements) {
  std::string page = "<Canvas Name=\"Page\" Width=\"740\" Height=\"560\">\n";
  int made = 1;
  for (int group = 0; made < elements; ++group) {
    page += "  <Canvas Name=\"G" + std::to_string(group) + "\" Left=\"0\" Top=\"0\" Width=\"700\" Height=\"40\">\n";
    ++made;
    for (int i = 0; i < 9 && made < elements; ++i, ++made) {
      const std::string n = std::to_string(made);
      const char* kind = i % 3 == 0 ? "Button" : i % 3 == 1 ? "Slider" : "TextBlock";
      const char* style = i % 3 == 0 ? "Small" : i % 3 == 1 ? "Band" : "Caption";
      page += std::string("    <") + kind + " Name=\"E" + n + "\" Left=\"" + n + "\" Top=\"4\" Style=\"" + style +
              "\" Q1=\"explicit\" Text=\"ml_" + n + "\"/>\n";
    }
    page += "  </Canvas>\n";
  }
  return page + "</Canvas>\n";
}

void BM_StyledPage300Elements20Dictionaries(benchmark::State& state) {
  Machine& machine = TheMachine();
  PutDictionaries(machine);
  const std::u16string path = machine.Put("styled.rvl", StyledPage(300));
  panel_testing::RecordingLog log;
  panel_testing::RecordingControlStore controls;
  IRvlController* controller = CRvlController::CreateInstance(panel_testing::RecordingElementFactory());
  const RECT rect = {0, 0, 740, 560};
  // One build with the log on, to count what a build makes and styles.
  auto* first = new panel_testing::RecordingElement(u"Frame", nullptr);
  controller->ParseInto(path, first, &rect);
  first->Release();
  size_t built = 0, attributes = 0;
  for (const std::u16string& line : log.lines) {
    built += line.find(u".SetParent(") != std::u16string::npos;
    attributes += line.find(u".SetAttribute(") != std::u16string::npos;
  }
  state.counters["elements"] = static_cast<double>(built);
  state.counters["attributes"] = static_cast<double>(attributes);
  log.enabled = false;
  IterationTimes times;
  for (auto _ : state) {
    auto* parent = new panel_testing::RecordingElement(u"Frame", nullptr);
    times.Start();
    benchmark::DoNotOptimize(controller->ParseInto(path, parent, &rect));
    times.Stop();
    parent->Release();
  }
  controller->Release();
  times.Report(state, 5.0);
}
BENCHMARK(BM_StyledPage300Elements20Dictionaries)->Unit(benchmark::kMillisecond);

}  // namespace
