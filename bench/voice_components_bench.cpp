// The per-sample and per-frame loops the beamformers and echo cancellers are made of, each on 10 s of
// 16 kHz audio: the 128-tap NLMS canceller's output and update on every sample (beside a plain scalar
// loop of the same arithmetic), one delay estimate per 256-sample frame, the order-20 fractional delay
// and the peak limiter. ns_per_sample (or us_per_frame) is the time per unit, ms_per_s the time per
// second of audio (the beamformers' budget is 10 ms per second), and pool_allocations_after_1s is 1 when
// anything took pool memory after the first second (it must be 0).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <random>
#include <vector>

#include "bench/pool_probe.h"
#include "driver/voice/voip_components.h"
#include "driver/voice/voip_delay_estimator.h"
#include "driver/voice/voip_nlms_filter.h"
#include "driver/voice/voip_peak_limiter.h"
#include "driver/voice/voip_transforms.h"
#include "platform/hw/mic_scene.h"

namespace {

constexpr LONG kRate = 16000;
constexpr LONG kSeconds = 10;
constexpr LONG kSamples = kRate * kSeconds;
constexpr LONG kFrame = 256;
constexpr LONG kTaps = 128;

std::vector<float> White(std::uint32_t seed, float rms) {
  std::mt19937 generator(seed);
  std::normal_distribution<float> normal(0.0f, rms);
  std::vector<float> x(kSamples);
  for (float& v : x) v = normal(generator);
  return x;
}

// A reference and what reaches the primary from it through a 64-tap path.
struct Pair {
  std::vector<float> reference, primary;
};
const Pair& NoisePair() {
  static const Pair pair = [] {
    Pair p{White(1, 3000.0f), std::vector<float>(kSamples)};
    const std::vector<float> path = White(2, 0.25f);
    for (LONG t = 0; t < kSamples; ++t) {
      float sum = 0.0f;
      for (LONG k = 0; k < 64 && k <= t; ++k) sum += path[std::size_t(k)] * p.reference[std::size_t(t - k)];
      p.primary[std::size_t(t)] = sum;
    }
    return p;
  }();
  return pair;
}

// Speech from ahead of an end-fire pair in diffuse noise 20 dB down, both microphones in 16-bit units.
struct Scene {
  std::vector<float> mic0, mic1;
};
const Scene& TalkerScene(double levelDbfs) {
  static std::map<double, Scene> cache;
  if (auto found = cache.find(levelDbfs); found != cache.end()) return found->second;
  sim::hw::MicSceneConfig config;
  config.sampleRate = kRate;
  config.sources = {{sim::hw::SceneSignal::kSpeech, 0.0, levelDbfs}};
  config.diffuseNoiseDbfs = levelDbfs - 20.0;
  sim::hw::MicScene source(config);
  Scene scene{std::vector<float>(kSamples), std::vector<float>(kSamples)};
  source.Render(scene.mic0.data(), scene.mic1.data(), kSamples);
  for (std::vector<float>* x : {&scene.mic0, &scene.mic1})
    for (float& v : *x) v *= 32768.0f;
  return cache.emplace(levelDbfs, std::move(scene)).first->second;
}

// Runs `unit(from, to)` over the 10 s in pieces of `step` samples, timing every iteration; the first
// second is run outside the allocation probe.
template <typename Unit>
void RunTenSeconds(benchmark::State& state, LONG step, double unitsPerSample, const char* perUnitName,
                   double perUnitScale, Unit unit) {
  bool allocated = false;
  double totalNs = 0.0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    for (LONG at = 0; at < kRate; at += step) unit(at);
    allocated |= bench::PoolAllocated([&] {
      for (LONG at = kRate; at + step <= kSamples; at += step) unit(at);
    });
    totalNs += std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    benchmark::ClobberMemory();
  }
  const double nsPerSample = totalNs / double(state.iterations()) / double(kSamples);
  state.counters[perUnitName] = nsPerSample / unitsPerSample * perUnitScale;
  state.counters["ms_per_s"] = nsPerSample * kRate / 1e6;
  state.counters["pool_allocations_after_1s"] = allocated ? 1 : 0;
}

// The canceller of `ms` milliseconds, adapting on every sample.
void RunNlms(benchmark::State& state, float ms, LONG taps) {
  CNlmsFilter filter(kRate, ms, 16.0f, 32768.0f);
  if (!filter.IsValid() || filter.TapCount() != taps) return state.SkipWithError("no canceller");
  filter.SetAdaptation(0.58f, 0.1f, 1);
  const Pair& pair = NoisePair();
  std::vector<float> error(kFrame), estimate(kFrame);
  RunTenSeconds(state, kFrame, 1.0, "ns_per_sample", 1.0, [&](LONG at) {
    filter.Process(pair.reference.data() + at, pair.primary.data() + at, error.data(), estimate.data(),
                   kFrame);
    benchmark::DoNotOptimize(error.data());
  });
}
void BM_Nlms128OutputAndUpdate(benchmark::State& state) { RunNlms(state, 8.0f, kTaps); }
BENCHMARK(BM_Nlms128OutputAndUpdate)->Unit(benchmark::kMillisecond);
// The echo canceller's filter.
void BM_Nlms512OutputAndUpdate(benchmark::State& state) { RunNlms(state, 32.0f, 512); }
BENCHMARK(BM_Nlms512OutputAndUpdate)->Unit(benchmark::kMillisecond);

// The same arithmetic written as plain loops over the whole signal (no delay line, no compaction).
void BM_Nlms128PlainScalarLoop(benchmark::State& state) {
  const Pair& pair = NoisePair();
  std::vector<float> w(kTaps), error(kSamples);
  const float alpha = std::exp(-1000.0f / (kRate * 20.0f)), floor = 32768.0f * 32768.0f * 1e-5f;
  const float step = 0.58f / kTaps, weight = 0.1f;
  float px = floor, pe = floor, energy = 0.0f;
  RunTenSeconds(state, kFrame, 1.0, "ns_per_sample", 1.0, [&](LONG at) {
    for (LONG t = std::max(at, kTaps); t < at + kFrame; ++t) {
      const float* window = pair.reference.data() + (t - kTaps + 1);
      const float x = window[kTaps - 1], old = window[-1];
      energy += x * x - old * old;
      float y = 0.0f;
      for (LONG k = 0; k < kTaps; ++k) y += w[std::size_t(k)] * window[k];
      const float e = pair.primary[std::size_t(t)] - y;
      px = alpha * px + (1.0f - alpha) * x * x;
      pe = alpha * pe + (1.0f - alpha) * e * e;
      const float mu = step * e / std::max(weight * pe + px, floor);
      for (LONG k = 0; k < kTaps; ++k) w[std::size_t(k)] += mu * window[k];
      error[std::size_t(t)] = pair.primary[std::size_t(t)] - (y + mu * energy);
    }
  });
  benchmark::DoNotOptimize(error.data());
}
BENCHMARK(BM_Nlms128PlainScalarLoop)->Unit(benchmark::kMillisecond);

void BM_DelayEstimatePerFrame(benchmark::State& state) {
  CVoipWorkspace workspace;
  CGccDelayEstimator estimator(kRate, 32768.0f, workspace);
  if (!estimator.IsValid()) return state.SkipWithError("no estimator");
  const Scene& scene = TalkerScene(-20.0);
  RunTenSeconds(state, kFrame, 1.0 / kFrame, "us_per_frame", 1e-3, [&](LONG at) {
    benchmark::DoNotOptimize(estimator.Estimate(scene.mic0.data() + at, scene.mic1.data() + at));
  });
}
BENCHMARK(BM_DelayEstimatePerFrame)->Unit(benchmark::kMillisecond);

void BM_FractionalDelayOrder20(benchmark::State& state) {
  CFractionalDelay line(1.4f, kFrame, 20, true);
  if (!line.IsValid()) return state.SkipWithError("no delay");
  const Scene& scene = TalkerScene(-20.0);
  RunTenSeconds(state, kFrame, 1.0, "ns_per_sample", 1.0, [&](LONG at) {
    line.Process(scene.mic1.data() + at, kFrame);
    benchmark::DoNotOptimize(line.Output());
  });
}
BENCHMARK(BM_FractionalDelayOrder20)->Unit(benchmark::kMillisecond);

// Speech loud enough that its peaks reach the threshold.
void BM_PeakLimiter(benchmark::State& state) {
  CPeakLimiter limiter(kRate, 32768.0f);
  if (!limiter.IsValid()) return state.SkipWithError("no limiter");
  const Scene& scene = TalkerScene(-6.0);
  std::vector<float> block(kFrame);
  RunTenSeconds(state, kFrame, 1.0, "ns_per_sample", 1.0, [&](LONG at) {
    std::copy(scene.mic0.begin() + at, scene.mic0.begin() + at + kFrame, block.begin());
    limiter.Process(block.data(), kFrame);
    benchmark::DoNotOptimize(block.data());
  });
}
BENCHMARK(BM_PeakLimiter)->Unit(benchmark::kMillisecond);

}  // namespace
