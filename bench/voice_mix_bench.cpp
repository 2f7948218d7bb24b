// 64 mixer voices into a started engine (48 kHz, two speakers) for one second of audio: stereo 16-bit
// streams at 22.05, 32, 44.1 and 48 kHz in turn, each through its converter, its voice node, the mix
// stages and the render node. The iteration time is the CPU time for 1 s of audio; worst_period_us is the
// slowest of its 375 periods (of the quietest iteration, so that a preemption does not stand in for it),
// and pool_allocations is 1 when a period took pool memory (it must be 0).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

#include "bench/pool_probe.h"
#include "bench/voice_bench_support.h"
#include "driver/engine/fx_engine.h"
#include "driver/engine/fx_property_handler.h"
#include "driver/voice3d/fx_pcm_voice.h"
#include "platform/portcls/ks_constants.h"

namespace {

using bench::BenchHost;
using bench::kPeriodsPerSecond;
using bench::kVoices;
using bench::ToneStream;
using bench::Voices3D;

void BM_VoiceMix64(benchmark::State& state) {
  FxRegisterVoiceRenderer();
  BenchHost host;
  IFxEngine* engine = bench::InitializedEngine(&host);
  if (!engine) {
    state.SkipWithError("no engine");
    return;
  }
  engine->Start(48000, 2, 0);
  const ULONG rates[] = {22050, 32000, 44100, 48000};
  std::vector<ToneStream*> streams;
  std::vector<IFxMixerVoice*> voices;
  for (ULONG i = 0; i < kVoices; ++i) {
    const ULONG rate = rates[i % 4];
    auto* stream = new ToneStream(rate, 200.0 + 10.0 * i);
    static_cast<CFxUnknown*>(stream)->AddRef();
    streams.push_back(stream);
    const WAVEFORMATEX format{WAVE_FORMAT_PCM, 2, rate, rate * 4, 4, 16, 0};
    void* result = nullptr;
    if (engine->CreateVoice(&result, stream->AsPull(), &format, 0, 0, nullptr) != S_OK) {
      state.SkipWithError("voice refused");
      break;
    }
    voices.push_back(static_cast<IFxMixerVoice*>(result));
    voices.back()->Run();
  }

  double worst = 1e9;
  bool allocated = false;
  for (auto _ : state) {
    double slowest = 0.0;
    allocated |= bench::PoolAllocated([&] {
      for (ULONG p = 0; p < kPeriodsPerSecond; ++p) {
        host.sink->room = 1;
        const auto start = std::chrono::steady_clock::now();
        engine->RunPeriod();
        const double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
        slowest = std::max(slowest, us);
      }
    });
    worst = std::min(worst, slowest);
  }
  state.counters["worst_period_us"] = worst;
  state.counters["pool_allocations"] = allocated ? 1 : 0;

  for (IFxMixerVoice* voice : voices) voice->Release();
  for (ToneStream* stream : streams) static_cast<CFxUnknown*>(stream)->Release();
  engine->Stop();
  engine->Release();
  if (host.sink) static_cast<CFxUnknown*>(host.sink)->Release();
  FxRemoveVoiceRenderer();
}
BENCHMARK(BM_VoiceMix64)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

// 64 moving 3D mono voices (22.05 kHz, 16-bit) into a 48 kHz 7.1 mix: each period every voice gets a new
// position on a circle around the listener through its property interface, as a game's runtime sends it.
// The iteration time is the CPU time for 1 s of audio; worst_period_us as above.
void BM_Voice3DMix64(benchmark::State& state) {
  Voices3D mix;
  if (!mix.Open()) {
    state.SkipWithError("voice refused");
    return;
  }
  double worst = 1e9;
  for (auto _ : state) worst = std::min(worst, mix.PlayMovingSecond());
  state.counters["worst_period_us"] = worst;
}
BENCHMARK(BM_Voice3DMix64)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

// One position write from the property interface to the re-planned voice node.
void BM_Voice3DPositionWrite(benchmark::State& state) {
  Voices3D mix;
  if (!mix.Open()) {
    state.SkipWithError("voice refused");
    return;
  }
  double angle = 0.0;
  for (auto _ : state) {
    angle += 0.01;
    benchmark::DoNotOptimize(mix.Move(mix.voices[0], angle, 2.0));
  }
}
BENCHMARK(BM_Voice3DPositionWrite)->Unit(benchmark::kMicrosecond);

// The floor: the same 64 mono voices, linearly resampled from 22.05 kHz and panned with constant power
// between the front pair into eight 48 kHz lines, without an engine.
void BM_ConstantPowerPan64(benchmark::State& state) {
  constexpr ULONG kFrames = 128;
  constexpr double kStep = 22050.0 / 48000.0;
  std::vector<std::vector<float>> sources(kVoices, std::vector<float>(22050));
  for (ULONG v = 0; v < kVoices; ++v) {
    for (ULONG n = 0; n < 22050; ++n)
      sources[v][n] = float(3000.0 * std::sin(2.0 * std::numbers::pi * (200.0 + 10.0 * v) * n / 22050));
  }
  std::vector<double> phase(kVoices, 0.0);
  std::vector<std::vector<float>> lines(8, std::vector<float>(kFrames));
  ULONG period = 0;
  for (auto _ : state) {
    for (ULONG p = 0; p < kPeriodsPerSecond; ++p, ++period) {
      for (auto& line : lines) std::fill(line.begin(), line.end(), 0.0f);
      for (ULONG v = 0; v < kVoices; ++v) {
        const double pan = 0.5 + 0.5 * std::sin(0.01 * period + 0.1 * v);
        const float left = float(std::cos(pan * std::numbers::pi / 2));
        const float right = float(std::sin(pan * std::numbers::pi / 2));
        const std::vector<float>& src = sources[v];
        double t = phase[v];
        for (ULONG i = 0; i < kFrames; ++i, t += kStep) {
          if (t >= 22049.0) t -= 22049.0;
          const auto n = size_t(t);
          const float x = src[n] + float(t - double(n)) * (src[n + 1] - src[n]);
          lines[0][i] += left * x;
          lines[1][i] += right * x;
        }
        phase[v] = t;
      }
      benchmark::DoNotOptimize(lines[0].data());
    }
  }
}
BENCHMARK(BM_ConstantPowerPan64)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

}  // namespace
