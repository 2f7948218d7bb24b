// Adaptive volume on eight channels, each virtual-bass processor on stereo and brilliance on eight
// channels, all at 48 kHz over one second of audio in 128-frame periods: the iteration time is the CPU
// time per second of audio, and worst_period_us the slowest single period of the quietest second (blocks
// end only every other period, so the work is bursty). Targets: 5, 10 and 5 ms per second, no period above
// 0.5 ms. The denormal check runs 10 s of silence after a full-scale burst through brilliance, virtual
// bass and adaptive volume in a row, against 10 s of noise (target: at most 1.2 times as long).
//
// With RV_HAVE_EBUR128, in the same run: libebur128's momentary loudness of the stereo signal as the peer
// of the loudness analysis, its speed, and its reading against the processor's level. The processor
// measures the mono mix 0.5·(L + R) without the -0.691 dB offset, so for identical channels the peer
// reads 10·log10(2) - 0.691 = 2.32 dB higher.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <numbers>
#include <vector>

#include "driver/effects/fx_adaptive_volume.h"
#include "driver/effects/fx_brilliance.h"
#include "driver/effects/fx_virtual_bass.h"

#ifdef RV_HAVE_EBUR128
#include <ebur128.h>
#endif

namespace {

constexpr LONG kRate = 48000;
constexpr LONG kPeriod = 128;
using Audio = std::vector<std::vector<float>>;
using Processing = std::function<void(float* const* lines, LONG channels, LONG frames)>;

// Music-like test signal in 16-bit units: a bass line, a few partials and noise, with a 4 Hz envelope
// unless it is steady.
Audio Signal(LONG channels, LONG frames, double scale = 1.0, bool steady = false) {
  Audio audio(size_t(channels), std::vector<float>(size_t(frames), 0.0f));
  std::uint32_t state = 12345;
  for (LONG t = 0; t < frames; ++t) {
    const double time = double(t) / kRate;
    const double envelope = steady ? 1.0 : 0.6 + 0.4 * std::sin(2 * std::numbers::pi * 4 * time);
    double tone = std::sin(2 * std::numbers::pi * 55 * time);
    for (double f : {440.0, 1320.0, 5000.0}) tone += 0.3 * std::sin(2 * std::numbers::pi * f * time);
    for (LONG c = 0; c < channels; ++c) {
      state = state * 1664525u + 1013904223u;
      const double noise = (double(state >> 8) / 8388608.0 - 1.0) * 800.0;
      audio[size_t(c)][size_t(t)] = float(scale * (3000.0 * envelope * tone + noise));
    }
  }
  return audio;
}

// Runs `audio` through in periods; answers the slowest period in µs.
double RunPeriods(const Processing& process, Audio& audio) {
  const LONG channels = LONG(audio.size());
  const LONG frames = LONG(audio[0].size());
  double worst = 0;
  for (LONG done = 0; done < frames; done += kPeriod) {
    float* lines[CFxSfxProcessor::kMaxChannels];
    for (LONG c = 0; c < channels; ++c) lines[c] = audio[size_t(c)].data() + done;
    const auto start = std::chrono::steady_clock::now();
    process(lines, channels, std::min(kPeriod, frames - done));
    const std::chrono::duration<double, std::micro> took = std::chrono::steady_clock::now() - start;
    worst = std::max(worst, took.count());
  }
  return worst;
}

void RunOneSecond(benchmark::State& state, LONG channels, const Processing& process) {
  const Audio signal = Signal(channels, kRate);
  Audio audio = signal;
  double quietestWorst = 1e300;
  for (auto _ : state) {
    state.PauseTiming();
    audio = signal;
    state.ResumeTiming();
    quietestWorst = std::min(quietestWorst, RunPeriods(process, audio));
    benchmark::ClobberMemory();
  }
  state.counters["worst_period_us"] = quietestWorst;
}

template <class Processor>
Processing InPlace(Processor* p) {
  return [p](float* const* lines, LONG channels, LONG frames) { p->Process(lines, channels, lines, channels, frames); };
}

void BM_AdaptiveVolume48k8ch(benchmark::State& state) {
  IFxAdaptiveVolumeProcessor* p = nullptr;
  CreateFxAdaptiveVolume(kRate, 8, &p);
  RunOneSecond(state, 8, InPlace(p));
  p->Destroy();
}

void VirtualBass(benchmark::State& state, LONG selector) {
  CFxVirtualBass* p = nullptr;
  CreateFxVirtualBass(kRate, 2, &p);
  p->SetSelector(selector);
  p->SetCutoff(200);
  p->SetLevel(7);
  RunOneSecond(state, 2, InPlace(p));
  p->Destroy();
}
void BM_VirtualBassA48kStereo(benchmark::State& state) { VirtualBass(state, 0); }
void BM_VirtualBassB48kStereo(benchmark::State& state) { VirtualBass(state, 1); }

void BM_Brilliance48k8ch(benchmark::State& state) {
  IFxBrillianceProcessor* p = nullptr;
  CreateFxGlissaro(kRate, 8, &p);
  p->SetLevel(7);
  RunOneSecond(state, 8, InPlace(p));
  p->Destroy();
}

BENCHMARK(BM_AdaptiveVolume48k8ch)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VirtualBassA48kStereo)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VirtualBassB48kStereo)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Brilliance48k8ch)->Unit(benchmark::kMillisecond);

// Brilliance, virtual bass (A) and adaptive volume in a row on stereo.
struct Chain {
  Chain() {
    CreateFxGlissaro(kRate, 2, &brilliance);
    CreateFxVirtualBass(kRate, 2, &bass);
    CreateFxAdaptiveVolume(kRate, 2, &volume);
    brilliance->SetLevel(10);
    bass->SetCutoff(200);
    bass->SetLevel(10);
  }
  ~Chain() {
    brilliance->Destroy();
    bass->Destroy();
    volume->Destroy();
  }
  Processing Run() {
    return [this](float* const* lines, LONG channels, LONG frames) {
      brilliance->Process(lines, channels, lines, channels, frames);
      bass->Process(lines, channels, lines, channels, frames);
      volume->Process(lines, channels, lines, channels, frames);
    };
  }
  IFxBrillianceProcessor* brilliance = nullptr;
  CFxVirtualBass* bass = nullptr;
  IFxAdaptiveVolumeProcessor* volume = nullptr;
};

// CPU time of 10 s of silence right after a full-scale burst, and of 10 s of noise, each through a fresh
// chain; the counter is the ratio of the quickest of each (so that preemption does not count).
void BM_DenormalSilenceAfterBurst(benchmark::State& state) {
  constexpr LONG kTen = 10 * kRate;
  const Audio burst = Signal(2, kRate / 2, 32767.0 / 6000.0);
  const Audio silence(2, std::vector<float>(size_t(kTen), 0.0f));
  const Audio noise = Signal(2, kTen);
  double silent = 1e300, noisy = 1e300;
  for (auto _ : state) {
    for (const Audio* tail : {&silence, &noise}) {
      state.PauseTiming();
      Chain chain;
      Audio lead = burst;
      RunPeriods(chain.Run(), lead);
      Audio audio = *tail;
      state.ResumeTiming();
      const auto start = std::chrono::steady_clock::now();
      RunPeriods(chain.Run(), audio);
      const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
      double& quickest = tail == &silence ? silent : noisy;
      quickest = std::min(quickest, took.count());
      benchmark::ClobberMemory();
    }
  }
  state.counters["silence_over_noise"] = silent / noisy;
}
BENCHMARK(BM_DenormalSilenceAfterBurst)->Unit(benchmark::kMillisecond)->Iterations(5);

#ifdef RV_HAVE_EBUR128
// The peer's momentary loudness of a steady stereo signal (identical channels), fed in 128-frame periods,
// against the processor's 400 ms level of the same signal.
void BM_Ebur128Momentary48kStereo(benchmark::State& state) {
  const LONG frames = 3 * kRate;
  const Audio mono = Signal(1, frames, 1.0, true);
  std::vector<float> interleaved(size_t(2 * frames));
  for (LONG t = 0; t < frames; ++t)
    interleaved[size_t(2 * t)] = interleaved[size_t(2 * t + 1)] = mono[0][size_t(t)] / 32768.0f;
  double momentary = 0;
  for (auto _ : state) {
    ebur128_state* peer = ebur128_init(2, kRate, EBUR128_MODE_M);
    for (LONG done = 0; done < frames; done += kPeriod)
      ebur128_add_frames_float(peer, interleaved.data() + 2 * done, size_t(std::min(kPeriod, frames - done)));
    ebur128_loudness_momentary(peer, &momentary);
    ebur128_destroy(&peer);
  }
  IFxAdaptiveVolumeProcessor* p = nullptr;
  CreateFxAdaptiveVolume(kRate, 2, &p);
  Audio stereo = {mono[0], mono[0]};
  RunPeriods(InPlace(p), stereo);
  const double level = static_cast<CFxAdaptiveVolume*>(p)->MomentaryLevel();
  p->Destroy();
  state.counters["peer_momentary_lufs"] = momentary;
  state.counters["processor_level_db"] = level;
  state.counters["peer_minus_processor_db"] = momentary - level;
  state.counters["documented_offset_db"] = 10 * std::log10(2.0) - 0.691;
  state.SetItemsProcessed(state.iterations() * frames);
}
BENCHMARK(BM_Ebur128Momentary48kStereo)->Unit(benchmark::kMillisecond);
#endif

}  // namespace
