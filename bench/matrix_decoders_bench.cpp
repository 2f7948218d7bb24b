// The matrix decoders over one second of 48 kHz stereo pink noise in 375 periods of 128 frames: Pl2x
// instance 0 on a 5.1 layout, instance 0 alone and instances 0 and 1 on 7.1, Neo with seven outputs, and
// beside them a passive 2-to-5 matrix loop as the floor. ms_cpu_per_audio_s is the thread's CPU time per
// second of audio, worst_period_us the longest single period over three seconds after a warm-up second.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include "bench/thread_cpu_time.h"
#include "driver/effects/fx_neo_decoder.h"
#include "driver/effects/fx_pl2x_decoder.h"
#include "driver/effects/tests/pink_noise.h"
#include "driver/engine/fx_engine.h"

namespace {

constexpr ULONG kFrames = 128;
constexpr int kPeriods = 375;

using bench::CpuMicroseconds;

struct Audio {
  Audio() : left(fxtest::PinkNoise(kPeriods * kFrames, 3276.8, 1)), right(fxtest::PinkNoise(kPeriods * kFrames, 3276.8, 2)) {
    for (int k = 0; k < 8; ++k) lines[k] = work[k];
  }
  void Load(int period) {
    std::copy_n(left.data() + period * kFrames, kFrames, work[0]);
    std::copy_n(right.data() + period * kFrames, kFrames, work[1]);
    std::copy_n(left.data() + period * kFrames, kFrames, work[2]);
    std::copy_n(right.data() + period * kFrames, kFrames, work[3]);
  }
  std::vector<float> left, right;
  float work[8][kFrames] = {};
  float* lines[8];
};

// The clock is read once per second of audio for the total, so its own cost stays out of the figure; the
// worst period comes from a separate pass that times every period.
template <typename Period>
void Measure(benchmark::State& state, Period period) {
  Audio audio;
  const auto second = [&] {
    for (int p = 0; p < kPeriods; ++p) {
      audio.Load(p);
      period(audio.lines);
    }
  };
  second();
  double totalUs = 0;
  for (auto _ : state) {
    const double start = CpuMicroseconds();
    second();
    totalUs += CpuMicroseconds() - start;
    benchmark::ClobberMemory();
  }
  double worst = 0;
  for (int s = 0; s < 3; ++s) {
    for (int p = 0; p < kPeriods; ++p) {
      audio.Load(p);
      const double start = CpuMicroseconds();
      period(audio.lines);
      worst = std::max(worst, CpuMicroseconds() - start);
    }
  }
  state.counters["ms_cpu_per_audio_s"] = totalUs / 1000.0 / double(state.iterations());
  state.counters["worst_period_us"] = worst;
}

CFxEngine* Engine() {
  static IFxEngine* engine = [] {
    IFxEngine* e = nullptr;
    CreateFxEngine(&e, nullptr, nullptr);
    return e;
  }();
  return static_cast<CFxEngine*>(engine);
}

void BM_Pl2xFiveOne(benchmark::State& state) {
  CFxPl2xDecoder front(Engine());
  front.Init(7, 0, 48000);
  front.SetEnable(1);
  front.SetMode(3);
  Measure(state, [&](float* const* lines) { front.Decode(lines, 6, kFrames); });
}
BENCHMARK(BM_Pl2xFiveOne);

// Instance 0 alone on 7.1 in mode 3, as the engine's heavy speaker setting runs it.
void BM_Pl2xSevenOneFront(benchmark::State& state) {
  CFxPl2xDecoder front(Engine());
  front.Init(9, 0, 48000);
  front.SetEnable(1);
  front.SetMode(3);
  Measure(state, [&](float* const* lines) { front.Decode(lines, 8, kFrames); });
}
BENCHMARK(BM_Pl2xSevenOneFront);

void BM_Pl2xSevenOneBothInstances(benchmark::State& state) {
  CFxPl2xDecoder front(Engine()), rear(Engine());
  front.Init(9, 0, 48000);
  rear.Init(6, 1, 48000);
  for (CFxPl2xDecoder* d : {&front, &rear}) {
    d->SetEnable(1);
    d->SetMode(7);
  }
  float delayed[4][kFrames] = {};
  float* outputs[4] = {delayed[0], delayed[1], delayed[2], delayed[3]};
  Measure(state, [&](float* const* lines) {
    front.Decode(lines, 8, kFrames);
    rear.DecodeRear(lines[2], lines[3], outputs, kFrames);
  });
}
BENCHMARK(BM_Pl2xSevenOneBothInstances);

void BM_NeoSevenOutputs(benchmark::State& state) {
  CFxNeoDecoder neo(Engine());
  neo.Init(7, 48000);
  neo.SetMode(1);
  Measure(state, [&](float* const* lines) { neo.Decode(lines, 8, kFrames); });
}
BENCHMARK(BM_NeoSevenOutputs);

// The floor: a fixed 2-to-5 matrix.
void BM_PassiveMatrixFloor(benchmark::State& state) {
  static constexpr float kMatrix[5][2] = {{0.74f, 0.0f}, {0.0f, 0.74f}, {0.38f, -0.38f}, {-0.38f, 0.38f}, {0.52f, 0.52f}};
  Measure(state, [&](float* const* lines) {
    for (ULONG i = 0; i < kFrames; ++i) {
      const float l = lines[0][i], r = lines[1][i];
      for (int k = 0; k < 5; ++k) lines[k][i] = kMatrix[k][0] * l + kMatrix[k][1] * r;
    }
  });
}
BENCHMARK(BM_PassiveMatrixFloor);

}  // namespace

BENCHMARK_MAIN();
