// The equaliser page's two costs: one band slider's notification end to end (the handler, the driver
// instance, the configuration DLL stand-in, the IOCTL and the driver's setting), beside the same band sent
// straight to the wave filter's private property by another program; and loading a user preset file of
// 10,000 records, beside reading the file's bytes alone.
//
// Reported (medians of thread CPU time): per_call_us and raw_us, and ratio = per_call_us / raw_us; for the
// file load_ms and read_ms, ratio = load_ms / read_ms, and of_budget = load_ms / 100 ms.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/speaker_filter.h"
#include "bench/thread_cpu_time.h"
#include "contracts/private_properties.h"
#include "panel/handlers/eq_handler.h"
#include "panel/shell/driver_instance.h"
#include "panel/shell/sunglade_app.h"
#include "platform/portcls/ks.h"
#include "platform/portcls/ks_constants.h"
#include "platform/win32/audio_endpoints.h"
#include "platform/win32/device_io.h"
#include "platform/win32/files.h"
#include "platform/win32/paths.h"
#include "platform/win32/process.h"
#include "bench/card_panel.h"
#include "bench/median.h"

namespace {

// Compares two equaliser-page paths with a barer route to the same work, both on one shared panel.
// In each iteration a benchmark times the page's path and then its peer, so both run under the
// same conditions. Samples are collected by hand and reduced to medians, because the framework's
// own iteration time covers both sides together.
constexpr double kLoadBudgetMs = 100.0;
constexpr int kRecords = 10000;

struct Panel : bench::CardPanel {
  // ready stays false without a driver instance, and the switch is tried only once the page is
  // selected. It does not cover wavePath, which comes from the last endpoint of kind 1 and may
  // stay empty, so users of the path test both.
  Panel() {
    if (!instance) return;
    ready = SelectSpeakerPage(u"SpeakerEQ") && SwitchOnAtSpeaker(u"Enable_EQ_GFX");
    for (const sim::SystemEndpoint& e : sim::ListSystemEndpoints(false))
      if (e.kind == 1) wavePath = e.wavePath;
  }
  std::u16string wavePath;
  bool ready = false;
};

Panel& ThePanel() {
  // Built on the first call, ahead of the timed loops, and never deleted, so no panel teardown
  // runs at exit.
  static Panel* panel = new Panel();
  return *panel;
}

using bench::Median;

void BM_BandSliderNotification(benchmark::State& state) {
  Panel& panel = ThePanel();
  if (!panel.ready || panel.wavePath.empty()) {
    state.SkipWithError("the panel did not reach the driver");
    return;
  }
  CSpeakerEQHandler handler;
  // Another program's handle on the same filter, for the straight request.
  PEPROCESS other = sim::CreateUserProcess("other");
  HANDLE filter = INVALID_HANDLE_VALUE;
  {
    sim::ProcessScope scope(other);
    filter = CreateFileW(panel.wavePath.c_str(), GENERIC_READ | GENERIC_WRITE, 3, nullptr, OPEN_EXISTING, 0, nullptr);
  }
  if (filter == INVALID_HANDLE_VALUE) {
    state.SkipWithError("the wave filter did not open");
    return;
  }
  std::vector<double> viaPage, raw;
  float gain = -2.4f;
  for (auto _ : state) {
    // The first call sends -3.6 and the two values then alternate, so successive notifications
    // never carry the same gain.
    gain = gain == -2.4f ? -3.6f : -2.4f;
    double start = bench::CpuMicroseconds();
    handler.OnSliderPosChanged(u"Hz250", gain, 0);
    viaPage.push_back(bench::CpuMicroseconds() - start);
    {
      sim::ProcessScope scope(other);
      // The cast drops the fraction before scaling: -2.4 becomes -2 and then -131072, -3.6 becomes
      // -3 and then -196608. A KS property set carries its value in the output buffer, hence
      // record's place in the call.
      LONG record[2] = {3, static_cast<LONG>(gain) * 65536};
      KSPROPERTY request{KSPROPSETID_RvPrivate, 5, KSPROPERTY_TYPE_SET};
      DWORD returned = 0;
      // The clock restarts only after the scope is entered and the request built, which keeps both
      // out of raw_us.
      start = bench::CpuMicroseconds();
      DeviceIoControl(filter, IOCTL_KS_PROPERTY, &request, sizeof request, record, sizeof record, &returned, nullptr);
      raw.push_back(bench::CpuMicroseconds() - start);
    }
  }
  {
    // The handle was opened in the other process, so it is closed in that scope and before the
    // process ends.
    sim::ProcessScope scope(other);
    CloseHandle(filter);
  }
  sim::EndUserProcess(other);
  state.counters["per_call_us"] = Median(viaPage);
  state.counters["raw_us"] = Median(raw);
  state.counters["ratio"] = Median(raw) > 0 ? Median(viaPage) / Median(raw) : 0;
}
BENCHMARK(BM_BandSliderNotification)->Iterations(201)->Unit(benchmark::kMicrosecond);

void BM_LoadTenThousandPresets(benchmark::State& state) {
  Panel& panel = ThePanel();
  if (!panel.ready) {
    state.SkipWithError("the panel did not start");
    return;
  }
  std::map<std::u16string, EqGains> presets;
  for (int i = 0; i < kRecords; ++i) {
    const std::string name = "Preset " + std::to_string(100000 + i);
    // Six-digit numbers keep the names unique, so the map holds all kRecords. The gains cycle
    // through 25 steps: i = 0 gives -12, 24 gives 12 and 25 gives -12 again.
    presets.emplace(std::u16string(name.begin(), name.end()), EqGains(kEqBands, float(i % 25) - 12.0f));
  }
  const std::string bytes = FormatEqPresetFile(presets);
  const std::u16string path = panel.app->m_dataFolder + u"\\EffectPlugins\\SpeakerEQProfile.dat";
  HANDLE out = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  DWORD written = 0;
  WriteFile(out, bytes.data(), DWORD(bytes.size()), &written, nullptr);
  // The file was opened with no sharing, so it must be closed before the handler reads it.
  CloseHandle(out);
  CSpeakerEQHandler handler;
  // A failed or short write shows up here too, before anything is timed.
  if (handler.GetUserPresets().size() != size_t(kRecords)) {
    state.SkipWithError("the file did not load whole");
    return;
  }
  std::vector<double> load, read;
  for (auto _ : state) {
    double start = bench::CpuMicroseconds();
    handler.LoadUserPresets();
    load.push_back((bench::CpuMicroseconds() - start) / 1000.0);
    start = bench::CpuMicroseconds();
    HANDLE in = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    std::string got;
    char chunk[65536];
    // A successful read of 0 bytes marks the end of the file and stops the loop, as a failed read
    // does.
    DWORD n = 0;
    while (ReadFile(in, chunk, sizeof chunk, &n, nullptr) && n > 0) got.append(chunk, n);
    CloseHandle(in);
    benchmark::DoNotOptimize(got.data());
    read.push_back((bench::CpuMicroseconds() - start) / 1000.0);
  }
  state.counters["load_ms"] = Median(load);
  state.counters["read_ms"] = Median(read);
  state.counters["ratio"] = Median(read) > 0 ? Median(load) / Median(read) : 0;
  state.counters["of_budget"] = Median(load) / kLoadBudgetMs;
}
BENCHMARK(BM_LoadTenThousandPresets)->Iterations(21)->Unit(benchmark::kMillisecond);

}  // namespace
