// Property calls of the driver instance through the configuration DLL stand-in to the simulated driver:
// one "EQ_Slider4" write and one read (the driver's two-step read), and a profile-sized burst of 400 effect
// writes while the speaker renders 7.1 at 48 kHz, each write followed by 0.5 ms of machine time so that
// the burst spans 100 of the render's 2 ms periods.
//
// Reported: the median thread CPU time per call (per_call_us) and its share of 500 us (of_budget: 400
// writes in 200 ms); for the burst its CPU and wall time (burst_ms, burst_wall_ms), its share of 200 ms
// (of_budget) and the render periods run and skipped during it.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "bench/card_panel.h"
#include "bench/median.h"
#include "bench/speaker_filter.h"
#include "bench/thread_cpu_time.h"
#include "driver/core/phys_render.h"
#include "panel/shell/driver_instance.h"
#include "platform/hw/audio_io.h"
#include "platform/portcls/audio_client.h"

namespace {

constexpr double kWriteBudgetUs = 500.0;
constexpr double kBurstBudgetMs = 200.0;
constexpr int kBurstWrites = 400;

struct Panel : bench::CardPanel {
  Panel() { ready = instance && SwitchOnAtSpeaker(u"Enable_EQ_GFX"); }
  bool ready = false;
};

Panel& ThePanel() {
  static Panel* panel = new Panel();
  return *panel;
}

using bench::Median;

void BM_BridgedEqWrite(benchmark::State& state) {
  Panel& panel = ThePanel();
  if (!panel.ready) {
    state.SkipWithError("the panel did not reach the driver");
    return;
  }
  std::vector<double> perCall;
  int32_t gain = -3;
  for (auto _ : state) {
    gain = gain == -3 ? -2 : -3;
    const double start = bench::CpuMicroseconds();
    panel.instance->SetPropertyOnEndpoint(1, u"EQ_Slider4", &gain, kValueInteger, 0, nullptr, 0, 0);
    perCall.push_back(bench::CpuMicroseconds() - start);
  }
  state.counters["per_call_us"] = Median(perCall);
  state.counters["of_budget"] = Median(perCall) / kWriteBudgetUs;
}
BENCHMARK(BM_BridgedEqWrite)->Iterations(201)->Unit(benchmark::kMicrosecond);

void BM_BridgedEqRead(benchmark::State& state) {
  Panel& panel = ThePanel();
  if (!panel.ready) {
    state.SkipWithError("the panel did not reach the driver");
    return;
  }
  std::vector<double> perCall;
  int32_t value = 0;
  void* buffer = &value;
  for (auto _ : state) {
    const double start = bench::CpuMicroseconds();
    panel.instance->GetPropertyOnEndpoint(1, u"EQ_Slider4", &buffer, kValueInteger, 0, nullptr, 0, 0, 1, 0);
    perCall.push_back(bench::CpuMicroseconds() - start);
  }
  state.counters["per_call_us"] = Median(perCall);
  state.counters["of_budget"] = Median(perCall) / kWriteBudgetUs;
}
BENCHMARK(BM_BridgedEqRead)->Iterations(201)->Unit(benchmark::kMicrosecond);

struct PeriodCounts {
  ULONG run = 0, skipped = 0;
};
PeriodCounts Periods() {
  PeriodCounts counts;
  PVOID host = nullptr;
  if (NT_SUCCESS(bench::SpeakerFilter()->QueryInterface(IID_IFxHost, &host)) && host) {
    auto* filterHost = static_cast<CFilterHost*>(static_cast<IFxHost*>(host));
    counts = {filterHost->PeriodsRun(), filterHost->PeriodsSkipped()};
    filterHost->Release();
  }
  return counts;
}

void BM_ProfileBurstWhileRendering71(benchmark::State& state) {
  Panel& panel = ThePanel();
  if (!panel.ready) {
    state.SkipWithError("the panel did not reach the driver");
    return;
  }
  PWSTR name = nullptr;
  bench::SpeakerFilter()->GetSubdeviceName(&name);
  sim::AudioClientOptions options;
  options.referenceString = name;
  options.format = sim::MakeAudioFormat(sim::FormatRecord::Extensible, WAVE_FORMAT_PCM, 48000, 16, 8);
  options.pinId = 0;
  std::unique_ptr<sim::AudioClient> client;
  sim::hw::ToneSource tone(1000.0, 0.25);
  if (!NT_SUCCESS(sim::AudioClient::Open(options, &client)) || !NT_SUCCESS(client->StartRender(&tone))) {
    state.SkipWithError("the 7.1 stream did not start");
    return;
  }
  sim::RunFor(sim::Ms(50));
  // Effect keys of a profile: the equaliser's switch and bands and the enhancement switches.
  const char16_t* keys[] = {u"EQ_Slider1", u"EQ_Slider2", u"EQ_Slider3", u"EQ_Slider4",  u"EQ_Slider5",
                            u"EQ_Slider6", u"EQ_Slider7", u"EQ_Slider8", u"EQ_Slider9",  u"EQ_Slider10",
                            u"Enable_EQ_GFX", u"Enable_SMART_VOLUME_GFX", u"Enable_BM_GFX", u"Enable_SS_LFX"};
  std::vector<double> cpu, wall;
  PeriodCounts total;
  for (auto _ : state) {
    const PeriodCounts before = Periods();
    const double cpuStart = bench::CpuMicroseconds();
    const auto wallStart = std::chrono::steady_clock::now();
    for (int i = 0; i < kBurstWrites; ++i) {
      const char16_t* key = keys[i % std::size(keys)];
      const int32_t value = std::u16string_view(key).substr(0, 6) == u"Enable" ? (i / 14) % 2 : -(i % 7);
      panel.instance->SetPropertyOnEndpoint(1, key, &value, kValueInteger, 0, nullptr, 0, 0);
      sim::RunFor(sim::Us(500));
    }
    cpu.push_back((bench::CpuMicroseconds() - cpuStart) / 1000.0);
    wall.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - wallStart).count());
    const PeriodCounts after = Periods();
    total.run += after.run - before.run;
    total.skipped += after.skipped - before.skipped;
  }
  client->Stop();
  state.counters["burst_ms"] = Median(cpu);
  state.counters["burst_wall_ms"] = Median(wall);
  state.counters["of_budget"] = Median(wall) / kBurstBudgetMs;
  state.counters["periods_run"] = double(total.run) / double(state.iterations());
  state.counters["periods_skipped"] = double(total.skipped) / double(state.iterations());
}
BENCHMARK(BM_ProfileBurstWhileRendering71)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace
