// The profile panel's work on the user-interface thread, with a driver instance that answers at once and
// counts its calls: the change watch over every watched setting of every supported feature (budget 1 ms),
// the search for the first matching profile over twelve records (2 ms), and one click's apply, switching
// off and writing what differs (100 ms of CPU; its 50 ms wait is sleep, not CPU). Each reports the median
// thread CPU time (median_ms), the median wall time, the CPU median as a share of its budget (of_budget),
// and the driver calls one operation makes (driver_calls). Beside the watch, as many calls of the driver
// instance alone (its floor).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "bench/iteration_times.h"
#include "panel/profiles/profile_control.h"
#include "panel/profiles/profile_panel_handler.h"
#include "panel/shell/sunglade_app.h"
#include "panel/shell/tests/fake_driver_instance.h"
#include "platform/machine/machine_directory.h"
#include "platform/win32/files.h"
#include "platform/win32/process.h"
#include "platform/win32/shell.h"
#include "bench/machine_files.h"

namespace {

using bench::IterationTimes;

constexpr double kWatchBudgetMs = 1.0;
constexpr double kMatchBudgetMs = 2.0;
constexpr double kClickBudgetMs = 100.0;

std::string Prop(const std::string& key, const std::string& value) {
  return "<Property Name=\"" + key + "\" Value=\"" + value + "\" UIName=\"\" ValueType=\"\" Args=\"\" ArgsType=\"\" />";
}

// A profile of equaliser, environment and virtual speaker settings for Speaker and HeadPhone; `n` varies
// the values so that records differ.
std::string ProfileDocument(int n) {
  std::string properties = Prop("Enable_EQ_GFX", "1");
  for (int band = 1; band <= 10; ++band) properties += Prop("EQ_Slider" + std::to_string(band), std::to_string((band + n) % 7 - 3));
  properties += Prop("Enable_RFX_GFX", "1") + Prop("RFX_ENVIRONMENT", std::to_string(n % 26 + 1)) + Prop("RFX_ROOMSIZE", "1");
  properties += Prop("Enable_SS_LFX", std::to_string(n % 2));
  for (const char* speaker : {"LF", "RF", "LB", "RB", "LS", "RS", "C", "LFE"})
    properties += Prop(std::string("SS_") + speaker + "_ANGLE", std::to_string(n * 5)) +
                  Prop(std::string("SS_") + speaker + "_DIST", "3");
  properties += Prop("HWEQBassControl", "0.25") + Prop("DolbyPCEEv4Control", "0");
  std::string text = "<Profile Name=\"P\">";
  for (const char* endpoint : {"Speakers", "Headphone"})
    text += std::string("<Endpoint Name=\"") + endpoint + "\" DataFlow=\"Out\"><ApoEffect Name=\"x\">" + properties +
            "</ApoEffect></Endpoint>";
  return text + "</Profile>";
}

constexpr auto Put = bench::PutMachineFile;

struct Machine {
  Machine() {
    directory = sim::MachineDirectory::CreateTemporary();
    sim::SetCurrentMachineDirectory(directory.get());
    process = sim::CreateUserProcess("Tessary");
    scope = std::make_unique<sim::ProcessScope>(process);
    app = std::make_unique<CSungladeApp>();
    app->InitFolders();
    app->m_pDriverInstance = &driver;
    // Every feature word of the table on every endpoint name.
    driver.SupportAll({u"Speaker", u"HeadPhone", u"SPDIFOut", u"SPDIFIn", u"MicIn", u"LineIn", u"StereoMix", u"AuxIn"},
                      {u"Vol", u"Setting", u"HWEQ", u"SamplingRate", u"EQ", u"EM", u"Virtual", u"FlexBass",
                       u"PitchShifter", u"VocalFading", u"SingingEcho", u"MagicVoice", u"VexoSurroundHeadPhone",
                       u"VexoSurroundSpeakers", u"DTSSS", u"DTSUltraPCII", u"DTSNeoPC", u"DolbyHPVS", u"DolbyPLIIx",
                       u"DolbyPCEEv4", u"ENC", u"AEC", u"BeamForming", u"Boost"});
    const std::u16string folder = app->m_dataFolder + u"Bench\\";
    SHCreateDirectoryExW(nullptr, folder.c_str(), nullptr);
    for (int n = 0; n < 12; ++n) {
      const std::u16string path = folder + u"P" + std::u16string(1, static_cast<char16_t>(u'A' + n)) + u".profile";
      Put(path, ProfileDocument(n));
      panel.LoadProfileFile(path, TRUE);
    }
    // The cache holds what the device has, as after the lists were loaded.
    panel.LoadProfileLists(nullptr, RECT{});
  }
  ~Machine() {
    if (CProfileControl* profiles = CProfileControl::GetInstance()) profiles->Release();
  }
  std::unique_ptr<sim::MachineDirectory> directory;
  PEPROCESS process = nullptr;
  std::unique_ptr<sim::ProcessScope> scope;
  shell_test::FakeDriverInstance driver;
  std::unique_ptr<CSungladeApp> app;
  CPanelProfileHandler panel;
};

Machine& TheMachine() {
  static Machine machine;
  return machine;
}

void BM_FindChangedSettingOverEveryFeature(benchmark::State& state) {
  Machine& machine = TheMachine();
  IterationTimes times;
  long calls = 0;
  for (auto _ : state) {
    std::u16string name;
    const long before = machine.driver.calls;
    times.Start();
    const BOOL changed = machine.panel.FindChangedSetting(&name);
    times.Stop();
    calls = machine.driver.calls - before;
    if (changed) state.SkipWithError("a setting changed");
  }
  times.Report(state, kWatchBudgetMs);
  state.counters["driver_calls"] = static_cast<double>(calls);
}
BENCHMARK(BM_FindChangedSettingOverEveryFeature)->Iterations(200);

void BM_FindFirstMatchingProfileOfTwelve(benchmark::State& state) {
  Machine& machine = TheMachine();
  IterationTimes times;
  long calls = 0;
  for (auto _ : state) {
    const long before = machine.driver.calls;
    times.Start();
    benchmark::DoNotOptimize(machine.panel.FindFirstMatchingProfile());
    times.Stop();
    calls = machine.driver.calls - before;
  }
  times.Report(state, kMatchBudgetMs);
  state.counters["driver_calls"] = static_cast<double>(calls);
}
BENCHMARK(BM_FindFirstMatchingProfileOfTwelve)->Iterations(200);

// The floor of the watch: as many reads of the driver instance alone, on one key.
void BM_DriverReadsAlone(benchmark::State& state) {
  Machine& machine = TheMachine();
  std::u16string name;
  const long before = machine.driver.calls;
  machine.panel.FindChangedSetting(&name);
  const long reads = machine.driver.calls - before;
  IterationTimes times;
  for (auto _ : state) {
    times.Start();
    for (long i = 0; i < reads; ++i) {
      int32_t word = 0;
      void* value = &word;
      machine.driver.GetPropertyOnEndpoint(1, u"EQ_Slider1", &value, 0, 4, nullptr, 0, 0, 0, i & 1);
    }
    times.Stop();
  }
  times.Report(state, kWatchBudgetMs);
  state.counters["driver_calls"] = static_cast<double>(reads);
}
BENCHMARK(BM_DriverReadsAlone)->Iterations(200);

// Alternating between two profiles, so that every click switches off and writes what differs.
void BM_ClickApply(benchmark::State& state) {
  Machine& machine = TheMachine();
  IterationTimes times;
  long calls = 0;
  int n = 0;
  for (auto _ : state) {
    const std::u16string key = (n++ % 2) ? u"PA*" : u"PB*";
    const long before = machine.driver.calls;
    times.Start();
    machine.panel.OnProfileButtonClicked(key);
    times.Stop();
    calls = machine.driver.calls - before;
    machine.driver.ClearJournal();
  }
  times.Report(state, kClickBudgetMs);
  state.counters["driver_calls"] = static_cast<double>(calls);
}
BENCHMARK(BM_ClickApply)->Iterations(40);

}  // namespace
