// Start-up's language load and the device description file's rewrite. The load reads 17 cultures'
// "common.xaml" of about 100 KB each (and the chosen one's again), beside the XML reader alone on the same
// 18 files (its floor), against the 300 ms start-up budget. The rewrite is one balance-button write that
// rewrites "Profile.xml" whole through a temporary file, beside writing the same bytes the same way (its
// floor), against 2 ms. Each reports the median thread CPU time (median_ms), the median wall time, and
// the CPU median as a share of its budget (of_budget).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "bench/iteration_times.h"
#include "panel/profiles/profile_control.h"
#include "panel/shell/device_info_setting.h"
#include "panel/shell/language_strings.h"
#include "panel/shell/sunglade_app.h"
#include "panel/ui/markup/xml_reader.h"
#include "platform/machine/machine_directory.h"
#include "platform/win32/files.h"
#include "platform/win32/process.h"
#include "platform/win32/shell.h"
#include "bench/machine_files.h"

namespace {

using bench::IterationTimes;

// In milliseconds, as handed to Report: a median of 150 ms against this budget is a share of 0.5.
constexpr double kStartUpBudgetMs = 300.0;
constexpr double kRewriteBudgetMs = 2.0;

// About 100 KB: 1,000 keys of 80-character texts.
std::string LanguageDocument(const std::u16string& culture) {
  std::string text = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<ResourceDictionary>\n";
  // Each UTF-16 unit is narrowed to one char, which keeps the text intact only for ASCII names
  // such as en-US.
  text += "  <sys:String x:Key=\"LanguageName\">" + std::string(culture.begin(), culture.end()) + "</sys:String>\n";
  text += "  <sys:String x:Key=\"LanguageDescription\">Language</sys:String>\n";
  // Keys run from ml_Page_Key0 to ml_Page_Key999 without a duplicate, and the filler letter cycles
  // through the alphabet: k = 27 gives 80 times 'b'.
  for (int k = 0; k < 1000; ++k)
    text += "  <sys:String x:Key=\"ml_Page_Key" + std::to_string(k) + "\">" + std::string(80, 'a' + k % 26) +
            "</sys:String>\n";
  return text + "</ResourceDictionary>\n";
}

constexpr auto Put = bench::PutMachineFile;

// The order of construction matters: the machine directory becomes current before the process, the
// app and the files that rely on it. Members are destroyed in reverse, so the app goes first, then
// the process scope, and the directory last.
struct Machine {
  Machine() {
    directory = sim::MachineDirectory::CreateTemporary();
    // Only a raw pointer is passed; the directory member stays the owner.
    sim::SetCurrentMachineDirectory(directory.get());
    process = sim::CreateUserProcess("Tessary");
    scope = std::make_unique<sim::ProcessScope>(process);
    app = std::make_unique<CSungladeApp>();
    app->InitFolders();
    for (LPCWSTR culture : CultureNames) {
      const std::u16string folder = app->m_moduleFolder + u"lang\\" + culture + u"\\";
      SHCreateDirectoryExW(nullptr, folder.c_str(), nullptr);
      Put(folder + u"common.xaml", LanguageDocument(culture));
    }
  }
  std::unique_ptr<sim::MachineDirectory> directory;
  PEPROCESS process = nullptr;
  std::unique_ptr<sim::ProcessScope> scope;
  std::unique_ptr<CSungladeApp> app;
};

// Built on the first call and then shared by the four benchmarks, so the culture files are written
// once and outside the timed spans.
Machine& TheMachine() {
  static Machine machine;
  return machine;
}

void BM_LoadLanguage17Cultures(benchmark::State& state) {
  Machine& machine = TheMachine();
  IterationTimes times;
  for (auto _ : state) {
    times.Start();
    // SkipWithError does not leave the loop body, so Stop still pairs with Start after a failed
    // load.
    if (!machine.app->LoadLanguage(u"en-US")) state.SkipWithError("nothing loaded");
    times.Stop();
  }
  state.counters["keys"] = static_cast<double>(machine.app->m_pLanguageTable->size());
  times.Report(state, kStartUpBudgetMs);
}

void BM_ReaderOnly18Files(benchmark::State& state) {
  Machine& machine = TheMachine();
  IterationTimes times;
  for (auto _ : state) {
    times.Start();
    // The bound is inclusive on purpose: with 17 cultures, f = 0 to 16 walks the table and f = 17
    // reads en-US a second time, matching the load's 18 reads.
    for (int f = 0; f <= kCultureCount; ++f) {
      LPCWSTR culture = f < kCultureCount ? CultureNames[f] : u"en-US";
      CXmlReader reader;
      reader.keepWhitespace = true;
      if (!reader.LoadFile(machine.app->m_moduleFolder + u"lang\\" + culture + u"\\common.xaml"))
        state.SkipWithError("not read");
      benchmark::DoNotOptimize(reader.count);
    }
    times.Stop();
  }
  times.Report(state, kStartUpBudgetMs);
}

void BM_ProfileXmlRewrite(benchmark::State& state) {
  // Called for its effect alone: the machine directory and process must be in place before the
  // store writes its file.
  TheMachine();
  CDeviceInfoSetting store;
  if (!store.WriteDefaultProfileXml()) state.SkipWithError("not written");
  int32_t value = 0;
  IterationTimes times;
  for (auto _ : state) {
    // Alternates 1, 0, 1 and so on, so no write repeats the value of the one before it.
    value ^= 1;
    times.Start();
    if (store.GetLocalProperty(7, u"__Manual", &value, 0, 4, nullptr, 0, 0, 1, 4) != 0)
      state.SkipWithError("not served");
    times.Stop();
  }
  times.Report(state, kRewriteBudgetMs);
  // Comes after Report, so it stays out of the figures. The library may call this function several
  // times while it settles the iteration count, and each call cleans up after itself.
  if (CProfileControl* profiles = CProfileControl::GetInstance()) profiles->Release();
}

void BM_ProfileXmlBytesOnly(benchmark::State& state) {
  Machine& machine = TheMachine();
  CDeviceInfoSetting store;
  store.WriteDefaultProfileXml();
  const std::u16string path = machine.app->m_dataFolder + u"Profile.xml";
  // The content is read once, ahead of the loop, so that only writing is timed. At the end of the
  // file ReadFile succeeds with zero bytes, which is why the loop also tests read: 10,000 bytes
  // arrive as 4096, 4096 and 1808, then 0.
  std::string bytes;
  {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    char buffer[4096];
    DWORD read = 0;
    while (ReadFile(file, buffer, sizeof buffer, &read, nullptr) && read > 0) bytes.append(buffer, read);
    CloseHandle(file);
  }
  // Separate names leave Profile.xml itself untouched, and staying in its folder keeps the final
  // move a rename on one volume.
  const std::u16string temporary = path + u".raw.tmp";
  IterationTimes times;
  for (auto _ : state) {
    times.Start();
    HANDLE file = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD written = 0;
    WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    // Flushing before the rename puts the data on disk before the final name points to it; its
    // cost belongs to the floor.
    FlushFileBuffers(file);
    CloseHandle(file);
    // From the second pass on the target already exists, so the move would fail without the
    // replace flag.
    MoveFileExW(temporary.c_str(), (path + u".raw").c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
    times.Stop();
  }
  state.counters["bytes"] = static_cast<double>(bytes.size());
  times.Report(state, kRewriteBudgetMs);
  if (CProfileControl* profiles = CProfileControl::GetInstance()) profiles->Release();
}

// The minimum of one second is counted in CPU time, as UseRealTime is not set, so runs that wait
// on the disk last longer by the clock.
BENCHMARK(BM_LoadLanguage17Cultures)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_ReaderOnly18Files)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_ProfileXmlRewrite)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_ProfileXmlBytesOnly)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace
