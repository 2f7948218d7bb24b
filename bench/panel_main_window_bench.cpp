// The main window over the configuration DLL stand-in and the simulated driver, with the installed skin:
// - the 500 ms stale check's tick (the main handler's quick keys, the shown panel and the current page,
//   each read from the driver and from the property cache), its p99 against 2 ms;
// - RefreshVolume on the window's thread (the frame's mute and master volume read from the driver, both
//   controls redrawn, and the shown volume page refreshed), its median and p99 against 1 ms, beside the
//   same reads and control states without the redraws and the page; and a storm
//   of 1000 event-0 callbacks from another thread until the window has taken them all, against 1.1 s, with
//   the refreshes it made;
// - start-up with 17 cultures of 100 KB language files: the language load, the window's construction and
//   its OnInitDialog (markup, driver enumeration, handlers), wall time against 300 ms.
// Each figure is also given as a share of its budget (of_budget, p99_of_budget).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench/iteration_times.h"
#include "bench/speaker_filter.h"
#include "bench/thread_cpu_time.h"
#include "panel/profiles/profile_control.h"
#include "panel/shell/app_settings.h"
#include "panel/shell/driver_instance.h"
#include "panel/shell/language_strings.h"
#include "panel/shell/main_handler.h"
#include "panel/shell/sunglade_app.h"
#include "panel/shell/sunglade_dlg.h"
#include "panel/ui/markup/rvl_controller.h"
#include "platform/base/wstring.h"
#include "platform/gui/gdiplus/gdiplus.h"
#include "platform/gui/sim_gui.h"
#include "platform/kernel/scheduler.h"
#include "platform/win32/files.h"
#include "platform/win32/paths.h"
#include "platform/win32/process.h"
#include "platform/win32/shell.h"
#include "platform/win32/sync.h"
#include "platform/win32/thread.h"
#include "bench/machine_files.h"

namespace {

constexpr double kTickBudgetMs = 2.0;
constexpr double kRefreshBudgetMs = 1.0;
constexpr double kStormBudgetMs = 1100.0;
constexpr double kStartUpBudgetMs = 300.0;
constexpr int kStormEvents = 1000;

// About 100 KB: 1,000 keys of 80-character texts.
std::string LanguageDocument(const std::u16string& culture) {
  std::string text = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<ResourceDictionary>\n";
  text += "  <sys:String x:Key=\"LanguageName\">" + std::string(culture.begin(), culture.end()) + "</sys:String>\n";
  for (int k = 0; k < 1000; ++k)
    text += "  <sys:String x:Key=\"ml_Page_Key" + std::to_string(k) + "\">" + std::string(80, 'a' + k % 26) +
            "</sys:String>\n";
  return text + "</ResourceDictionary>\n";
}

constexpr auto Put = bench::PutMachineFile;

void InstallFolder(const std::filesystem::path& from, const std::u16string& to) {
  SHCreateDirectoryExW(nullptr, to.c_str(), nullptr);
  std::filesystem::copy(from, sim::ResolveWindowsPath(to).host,
                        std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
}

double Percentile(std::vector<double> values, double share) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<size_t>(share * static_cast<double>(values.size())))];
}

// A main window that notes when its initialisation ended.
class TimedMainWindow final : public CSungladeDlg {
 public:
  BOOL OnInitDialog() override {
    const BOOL result = CSungladeDlg::OnInitDialog();
    initialised = std::chrono::steady_clock::now();
    done = true;
    return result;
  }
  std::chrono::steady_clock::time_point initialised;
  std::atomic<bool> done{false};
};

// The shared window: runs a measured call on its own thread, as the window answers message 1131, and
// gives the call's thread CPU time.
class MeasuringMainWindow final : public CSungladeDlg {
 public:
  static constexpr UINT kMsgMeasure = WM_APP + 0x77;
  double Measure(std::function<void()> call) {
    call_ = std::move(call);
    ::SendMessageW(m_hWnd, kMsgMeasure, 0, 0);
    return cpuMs_;
  }
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
    if (message != kMsgMeasure) return CSungladeDlg::WindowProc(message, wParam, lParam);
    const double start = bench::CpuMicroseconds();
    call_();
    cpuMs_ = (bench::CpuMicroseconds() - start) / 1000.0;
    return 0;
  }

 private:
  std::function<void()> call_;
  double cpuMs_ = 0;
};

struct Panel {
  Panel() {
    if (!card.Booted()) {
      std::fprintf(stderr, "the card did not boot\n");
      return;
    }
    DefineTessaryResources();
    process = sim::CreateUserProcess("Tessary");
    scope = std::make_unique<sim::ProcessScope>(process);
    const std::u16string dll = u"C:\\Program Files\\Driver\\x64\\vista\\Setwright.dll";
    SHCreateDirectoryExW(nullptr, u"C:\\Program Files\\Driver\\x64\\vista\\", nullptr);
    std::filesystem::copy_file(RV_SETWRIGHT_DLL, sim::ResolveWindowsPath(dll).host,
                               std::filesystem::copy_options::overwrite_existing);
    Gdiplus::GdiplusStartupInput input;
    Gdiplus::GdiplusStartup(&gdiplusToken, &input, nullptr);
    app = std::make_unique<CSungladeApp>();
    app->InitFolders();
    InstallFolder(RV_PANEL_STAGE_DIR "/Skin/Sunglade", app->m_skinFolder);
    for (LPCWSTR culture : CultureNames) {
      const std::u16string folder = app->m_moduleFolder + u"lang\\" + culture + u"\\";
      SHCreateDirectoryExW(nullptr, folder.c_str(), nullptr);
      Put(folder + u"common.xaml", LanguageDocument(culture));
    }
    settings = std::make_unique<CAppSettings>();
    SetAppSettings(settings.get());
    app->m_pSettings = settings.get();
    app->m_pRvlController = CRvlController::CreateInstance();
    instance = CDriverInstance::GetInstance();
    app->m_pDriverInstance = instance;
    ready = instance->Module() != nullptr;
    if (!ready) std::fprintf(stderr, "the configuration DLL did not load\n");
  }
  // Runs a main window's modal loop on a thread of the panel's process until the window has initialised.
  HANDLE Start(CSungladeDlg* window) {
    app->m_pMainDlg = window;
    HANDLE ui = CreateThread(
        nullptr, 0,
        [](LPVOID w) -> DWORD {
          static_cast<CSungladeDlg*>(w)->DoModal();
          return 0;
        },
        window, 0, nullptr);
    for (int i = 0; i < 200 && !::IsWindow(window->m_hWnd); ++i) sim::RunFor(sim::Ms(5));
    sim::RunFor(sim::Ms(50));
    return ui;
  }
  void Stop(CSungladeDlg* window, HANDLE ui) {
    ::PostMessageW(window->m_hWnd, WM_COMMAND, kCmdExit, 0);
    while (WaitForSingleObject(ui, 0) == WAIT_TIMEOUT) sim::RunFor(sim::Ms(5));
    CloseHandle(ui);
  }
  // The window the tick and refresh benchmarks share, opened at the first use.
  MeasuringMainWindow* Shared() {
    if (!shared) {
      shared = std::make_unique<MeasuringMainWindow>();
      sharedUi = Start(shared.get());
    }
    return shared.get();
  }

  bench::SpeakerCard card;
  PEPROCESS process = nullptr;
  std::unique_ptr<sim::ProcessScope> scope;
  ULONG_PTR gdiplusToken = 0;
  std::unique_ptr<CSungladeApp> app;
  std::unique_ptr<CAppSettings> settings;
  CDriverInstance* instance = nullptr;
  std::unique_ptr<MeasuringMainWindow> shared;
  HANDLE sharedUi = nullptr;
  bool ready = false;
};

Panel& ThePanel() {
  static Panel* panel = new Panel();
  return *panel;
}

void BM_StartUpTo17CulturesInitialised(benchmark::State& state) {
  Panel& panel = ThePanel();
  if (!panel.ready) return state.SkipWithError("no card or no configuration DLL");
  std::vector<double> wall;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    if (!panel.app->LoadLanguage(u"en-US")) state.SkipWithError("no language loaded");
    auto window = std::make_unique<TimedMainWindow>();
    HANDLE ui = panel.Start(window.get());
    if (!window->done) state.SkipWithError("the window did not initialise");
    wall.push_back(std::chrono::duration<double, std::milli>(window->initialised - start).count());
    state.PauseTiming();
    panel.Stop(window.get(), ui);
    window.reset();
    state.ResumeTiming();
  }
  const double median = Percentile(wall, 0.5);
  state.counters["median_wall_ms"] = median;
  state.counters["of_budget"] = median / kStartUpBudgetMs;
}

void BM_StaleCheckTick(benchmark::State& state) {
  Panel& panel = ThePanel();
  if (!panel.ready) return state.SkipWithError("no card or no configuration DLL");
  CMainHandler* handler = panel.Shared()->GetMainHandler();
  if (!handler) return state.SkipWithError("no main handler");
  std::vector<double> cpu;
  for (auto _ : state) {
    const double start = bench::CpuMicroseconds();
    BOOL effects = FALSE, shownPanel = FALSE, page = FALSE;
    std::u16string key;
    benchmark::DoNotOptimize(handler->CollectExternalChanges(&effects, &shownPanel, &page, &key));
    cpu.push_back((bench::CpuMicroseconds() - start) / 1000.0);
  }
  const double p99 = Percentile(cpu, 0.99);
  // How many of the quick keys the tick compares on this card.
  int quick = 0;
  const std::u16string render = panel.instance->GetDefaultRenderName();
  for (const QuickButton& button : kQuickButtons) quick += panel.instance->IsFeatureSupported(render + button.feature) == TRUE;
  state.counters["quick_keys"] = quick;
  state.counters["median_ms"] = Percentile(cpu, 0.5);
  state.counters["p99_ms"] = p99;
  state.counters["p99_of_budget"] = p99 / kTickBudgetMs;
}

void BM_RefreshVolume(benchmark::State& state) {
  Panel& panel = ThePanel();
  if (!panel.ready) return state.SkipWithError("no card or no configuration DLL");
  CMainHandler* handler = panel.Shared()->GetMainHandler();
  if (!handler) return state.SkipWithError("no main handler");
  std::vector<double> cpu;
  for (auto _ : state) cpu.push_back(panel.Shared()->Measure([handler] { handler->RefreshVolume(); }));
  const double median = Percentile(cpu, 0.5);
  state.counters["median_ms"] = median;
  state.counters["of_budget"] = median / kRefreshBudgetMs;
  state.counters["p99_of_budget"] = Percentile(cpu, 0.99) / kRefreshBudgetMs;
  state.SetLabel(sim::Utf16ToUtf8(u"page " + handler->GetCurrentPageName()));
}

// The peer of RefreshVolume: the same reads and control states, without the two redraws.
void BM_SpeakerControlsWithoutRedraw(benchmark::State& state) {
  Panel& panel = ThePanel();
  if (!panel.ready) return state.SkipWithError("no card or no configuration DLL");
  CMainHandler* handler = panel.Shared()->GetMainHandler();
  if (!handler) return state.SkipWithError("no main handler");
  std::vector<double> cpu;
  for (auto _ : state) cpu.push_back(panel.Shared()->Measure([handler] { handler->UpdateSpeakerControls(FALSE); }));
  const double median = Percentile(cpu, 0.5);
  state.counters["median_ms"] = median;
  state.counters["of_budget"] = median / kRefreshBudgetMs;
}

int Count(HWND window, UINT message) {
  int n = 0;
  for (const sim::gui::TracedMessage& m : sim::gui::MessageTrace(window)) n += m.message == message;
  return n;
}

void BM_VolumeEventStorm(benchmark::State& state) {
  Panel& panel = ThePanel();
  if (!panel.ready) return state.SkipWithError("no card or no configuration DLL");
  HWND window = panel.Shared()->m_hWnd;
  std::vector<double> wall;
  int refreshes = 0;
  for (auto _ : state) {
    sim::gui::ClearMessageTrace(window);
    const auto start = std::chrono::steady_clock::now();
    HANDLE caller = CreateThread(
        nullptr, 0,
        [](LPVOID) -> DWORD {
          for (int i = 0; i < kStormEvents; ++i) CSungladeDlg::OnConfLibNotify(0, 0, 0, 0);
          return 0;
        },
        nullptr, 0, nullptr);
    WaitForSingleObject(caller, INFINITE);
    CloseHandle(caller);
    while (Count(window, kMsgRelayNotify) < kStormEvents) sim::RunFor(sim::Ms(1));
    sim::RunFor(sim::Ms(5));
    wall.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    refreshes = Count(window, kMsgRefreshVolume);
  }
  const double median = Percentile(wall, 0.5);
  state.counters["median_wall_ms"] = median;
  state.counters["of_budget"] = median / kStormBudgetMs;
  state.counters["refreshes"] = refreshes;
}

BENCHMARK(BM_StartUpTo17CulturesInitialised)->Unit(benchmark::kMillisecond)->Iterations(15);
BENCHMARK(BM_StaleCheckTick)->Unit(benchmark::kMicrosecond)->MinTime(1.0);
BENCHMARK(BM_RefreshVolume)->Unit(benchmark::kMicrosecond)->MinTime(1.0);
BENCHMARK(BM_SpeakerControlsWithoutRedraw)->Unit(benchmark::kMicrosecond)->MinTime(1.0);
BENCHMARK(BM_VolumeEventStorm)->Unit(benchmark::kMillisecond)->Iterations(10);

// The shared window closes and the configuration DLL is let go before the process ends: their threads
// would otherwise run on while the DLL's statics are destroyed.
void CloseSharedWindow() {
  Panel& panel = ThePanel();
  if (panel.shared) panel.Stop(panel.shared.get(), panel.sharedUi);
  if (CDriverInstance* instance = CDriverInstance::PeekInstance()) instance->Release();
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  CloseSharedWindow();
  benchmark::Shutdown();
  return 0;
}
