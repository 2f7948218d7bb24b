// Profile documents at 1 MiB (about 10,000 Property elements): the parse into an element tree beside the
// XML reader alone on the same file (its floor), and the save beside writing the same bytes through the
// same temporary file, flush and replace (its floor). Each reports the median thread CPU time of its
// iterations (median_ms), the median wall time beside it (the flush waits for the host's disk), and the
// CPU median as a share of the 50 ms budget (of_budget).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "bench/iteration_times.h"
#include "panel/profiles/profile_parser.h"
#include "panel/ui/markup/xml_reader.h"
#include "platform/machine/machine_directory.h"
#include "platform/win32/files.h"
#include "platform/win32/process.h"

namespace {

using bench::IterationTimes;

constexpr double kBudgetMs = 50.0;

struct Machine {
  Machine() {
    directory = sim::MachineDirectory::CreateTemporary();
    sim::SetCurrentMachineDirectory(directory.get());
    process = sim::CreateUserProcess("bench");
    scope = std::make_unique<sim::ProcessScope>(process);
    std::filesystem::create_directories(directory->Root() / "C" / "Profile");
    std::ofstream(directory->Root() / "C" / "Profile" / "big.profile", std::ios::binary) << Document();
  }
  // Ten endpoints of twenty effects of fifty properties each, in the form the writer gives.
  static std::string Document() {
    std::string text = "<Profile Name=\"UserDefine\">\n";
    for (int e = 0; e < 10; ++e) {
      text += "  <Endpoint Name=\"Speakers" + std::to_string(e) + "\" DataFlow=\"Out\">\n";
      for (int a = 0; a < 20; ++a) {
        text += "    <ApoEffect Name=\"SpeakerEffect" + std::to_string(a) + "\">\n";
        for (int p = 0; p < 50; ++p) {
          text += "      <Property Name=\"EQ_Slider" + std::to_string(p) + "\" Value=\"" + std::to_string(p - 25) +
                  ".500000\" UIName=\"\" ValueType=\"\" Args=\"0\" ArgsType=\"Int32\" />\n";
        }
        text += "    </ApoEffect>\n";
      }
      text += "  </Endpoint>\n";
    }
    return text + "</Profile>\n";
  }
  std::unique_ptr<sim::MachineDirectory> directory;
  PEPROCESS process = nullptr;
  std::unique_ptr<sim::ProcessScope> scope;
};

const std::u16string kPath = u"C:\\Profile\\big.profile";

Machine& TheMachine() {
  static Machine machine;
  return machine;
}

class KeepingListener : public IProfileParserListener {
 public:
  ~KeepingListener() { Drop(); }
  IXmlObject* CreateElement(const std::u16string&) override {
    ++elements;
    return new CProfileObject;
  }
  void OnParsed(IXmlObject* parsed) override { root = parsed; }
  void OnError(const std::u16string&) override {}
  void Drop() {
    if (root) root->Release();
    root = nullptr;
  }
  IXmlObject* root = nullptr;
  int elements = 0;
};

void BM_ParseProfile1MiB(benchmark::State& state) {
  TheMachine();
  KeepingListener listener;
  CProfileParser parser(&listener);
  IterationTimes times;
  for (auto _ : state) {
    times.Start();
    if (!parser.Parse(kPath)) state.SkipWithError("not read");
    times.Stop();
    listener.Drop();
  }
  state.counters["elements"] = listener.elements / static_cast<double>(state.iterations());
  times.Report(state, kBudgetMs);
}

void BM_ReaderOnly1MiB(benchmark::State& state) {
  TheMachine();
  IterationTimes times;
  for (auto _ : state) {
    times.Start();
    CXmlReader reader;
    reader.keepWhitespace = true;
    if (!reader.LoadFile(kPath)) state.SkipWithError("not read");
    benchmark::DoNotOptimize(reader.count);
    times.Stop();
  }
  times.Report(state, kBudgetMs);
}

void BM_SaveProfile1MiB(benchmark::State& state) {
  TheMachine();
  KeepingListener listener;
  CProfileParser parser(&listener);
  parser.Parse(kPath);
  IterationTimes times;
  for (auto _ : state) {
    times.Start();
    if (!parser.Save(u"C:\\Profile\\saved.profile", listener.root)) state.SkipWithError("not saved");
    times.Stop();
  }
  times.Report(state, kBudgetMs);
}

void BM_WriteBytesOnly1MiB(benchmark::State& state) {
  const std::string bytes = Machine::Document();
  TheMachine();
  IterationTimes times;
  for (auto _ : state) {
    times.Start();
    HANDLE file = CreateFileW(u"C:\\Profile\\raw.profile.tmp", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD written = 0;
    WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    FlushFileBuffers(file);
    CloseHandle(file);
    MoveFileExW(u"C:\\Profile\\raw.profile.tmp", u"C:\\Profile\\raw.profile",
                MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
    times.Stop();
  }
  state.counters["bytes"] = static_cast<double>(bytes.size());
  times.Report(state, kBudgetMs);
}

BENCHMARK(BM_ParseProfile1MiB)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_ReaderOnly1MiB)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_SaveProfile1MiB)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_WriteBytesOnly1MiB)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace
