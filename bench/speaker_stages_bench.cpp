// The speaker stages of the render chain, each over one second of 8-channel 48 kHz audio in 375 periods
// of 128 frames: the phase splitter on every channel, one by one and in groups, bass management with
// compensation (standard and re-panned placement), the virtual speaker panner (steady and cross-fading
// every period) and the pitch shifter at several levels. ms_cpu_per_audio_s is the thread's CPU time per
// second of audio, p99_period_us and worst_period_us the 99th percentile and the longest single period
// after a warm-up.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

#include "bench/thread_cpu_time.h"
#include "driver/engine/fx_bass_manager.h"
#include "driver/engine/fx_params.h"
#include "driver/engine/fx_phase_splitter.h"
#include "driver/engine/fx_pitch_shifter.h"
#include "driver/engine/fx_virtual_speaker_panner.h"

namespace {

constexpr ULONG kFrames = 128;
constexpr int kPeriods = 375;  // one second at 48 kHz

using bench::CpuMicroseconds;

// One second of eight lines of tones (a different one per channel), refilled before every period so
// that in-place stages always see fresh input.
class Audio {
 public:
  Audio() {
    for (int c = 0; c < 8; ++c) {
      source_[c].resize(kPeriods * kFrames);
      for (size_t n = 0; n < source_[c].size(); ++n)
        source_[c][n] =
            float(12000.0 * std::sin(2.0 * std::numbers::pi * (110.0 + 37.0 * c) * double(n) / 48000.0));
      lines[c] = work_[c];
    }
  }
  void Load(int period) {
    for (int c = 0; c < 8; ++c) std::copy_n(source_[c].data() + period * kFrames, kFrames, work_[c]);
  }
  float* lines[8];

 private:
  std::vector<float> source_[8];
  float work_[8][kFrames];
};

// Runs `period(p, lines)` over one second per iteration.
template <typename Period>
void Measure(benchmark::State& state, Period period) {
  Audio audio;
  // A warm-up second first: its periods count in neither figure.
  for (int p = 0; p < kPeriods; ++p) {
    audio.Load(p);
    period(p, audio.lines);
  }
  double totalUs = 0;
  std::vector<double> periods;
  for (auto _ : state) {
    for (int p = 0; p < kPeriods; ++p) {
      audio.Load(p);
      const double start = CpuMicroseconds();
      period(p, audio.lines);
      const double spent = CpuMicroseconds() - start;
      totalUs += spent;
      periods.push_back(spent);
    }
    benchmark::ClobberMemory();
  }
  std::sort(periods.begin(), periods.end());
  state.counters["ms_cpu_per_audio_s"] = totalUs / 1000.0 / double(state.iterations());
  state.counters["p99_period_us"] = periods[periods.size() * 99 / 100];
  state.counters["worst_period_us"] = periods.back();
}

void BM_PhaseSplitter8Channels(benchmark::State& state) {
  CFxPhaseSplitter splitters[8];
  for (CFxPhaseSplitter& s : splitters) s.Init(100.0f, 48000.0f);
  float high[kFrames], low[kFrames];
  Measure(state, [&](int, float* const* lines) {
    for (int c = 0; c < 8; ++c) splitters[c].Process(lines[c], high, low, kFrames);
  });
}
BENCHMARK(BM_PhaseSplitter8Channels)->Unit(benchmark::kMillisecond);

// Eight splitters run `count` at a time as one group (two, four or eight to a register), in place as bass
// management and the decoder run them; without low bands when `keepLow` is false.
void MeasureSplitterGroup(benchmark::State& state, bool keepLow) {
  const ULONG count = ULONG(state.range(0));
  CFxPhaseSplitter splitters[8];
  CFxPhaseSplitter* group[8];
  for (int c = 0; c < 8; ++c) {
    splitters[c].Init(100.0f, 48000.0f);
    group[c] = &splitters[c];
  }
  float lows[8][kFrames];
  float* low[8];
  for (int c = 0; c < 8; ++c) low[c] = lows[c];
  Measure(state, [&](int, float* const* lines) {
    CFxPhaseSplitter::ProcessGroup(group, lines, lines, keepLow ? low : nullptr, count, kFrames);
  });
}

// Argument: the group's size; its peer is the eight splitters one by one above.
void BM_PhaseSplitterGroup(benchmark::State& state) { MeasureSplitterGroup(state, true); }
BENCHMARK(BM_PhaseSplitterGroup)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond);

// The same groups keeping only their high bands, as the decoder runs its four; the peer is the group
// above with the same argument.
void BM_PhaseSplitterGroupHighOnly(benchmark::State& state) { MeasureSplitterGroup(state, false); }
BENCHMARK(BM_PhaseSplitterGroupHighOnly)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond);

// Argument: 0 standard placement, 1 front left moved off its angle (the re-pan).
void BM_BassManager71(benchmark::State& state) {
  CFxParams params(nullptr);
  params.bassEnable = 1;
  params.speakerCompensation = 1;
  const float angles[] = {-30, 30, -90, 90, 0, -135, 135};
  for (int k = 0; k < 7; ++k) {
    const float a = (k == 0 && state.range(0) ? -45.0f : angles[k]) * float(std::numbers::pi) / 180.0f;
    const float d = 2.0f + 0.3f * float(k);
    params.speakerPositionsA[k] = d * std::sin(a);
    params.speakerPositionsB[k] = d * std::cos(a);
  }
  params.speakerPositionsA[7] = 3.0f;
  params.bassChangeMask |= kFxBassSwitchChanged | kFxCompensationChanged | kFxSpeakerPositionsChanged;
  std::unique_ptr<CFxBassManager> manager(new CFxBassManager(&params, 7, 1, 100.0, 48000, 0, 0));
  manager->Init();
  Measure(state, [&](int, float* const* lines) { manager->Process(lines, kFrames); });
}
BENCHMARK(BM_BassManager71)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Argument: 1 to move the front-left angle every period, so that every period cross-fades.
void BM_VirtualSpeakerPanner71(benchmark::State& state) {
  std::unique_ptr<CFxVirtualSpeakerPanner> panner(CFxVirtualSpeakerPanner::Create(8, 7));
  panner->Init();
  for (ULONG i = 0; i < 8; ++i) panner->SetChannel(i, panner->ChannelAngle(i), 1.0f);
  const bool moving = state.range(0) != 0;
  Measure(state, [&](int p, float* const* lines) {
    if (moving) panner->SetChannel(0, float(p % 90) - 45.0f, 1.0f);
    panner->Process(lines, kFrames);
  });
}
BENCHMARK(BM_VirtualSpeakerPanner71)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Argument: the level in semitones; the render node's set-up (140-frame blocks, long period range).
void BM_PitchShifter8Channels(benchmark::State& state) {
  std::unique_ptr<CFxPitchShifter> shifter(new CFxPitchShifter);
  shifter->Init(8, 140, 1);
  shifter->SetLevel(LONG(state.range(0)));
  Measure(state, [&](int, float* const* lines) { shifter->Process(lines, kFrames); });
}
BENCHMARK(BM_PitchShifter8Channels)
    ->Arg(-12)
    ->Arg(-7)
    ->Arg(0)
    ->Arg(7)
    ->Arg(12)
    ->Unit(benchmark::kMillisecond);

}  // namespace
