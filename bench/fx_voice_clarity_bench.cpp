// Voice clarity with noise reduction over one second of audio in 128-frame periods: the iteration time is
// the CPU time per second of audio, and worst_period_us the slowest single period (a hop ends only every
// few periods, and the spectral work all falls into those), taken from the quietest second so that a
// preemption of the benchmark does not stand in for it. Targets: 30 ms per second for 48 kHz stereo, 60 ms
// for 192 kHz eight-channel audio, no period above 1 ms.
//
// With RV_HAVE_SPEEXDSP, in the same run: speexdsp's preprocessor with denoising on the same stereo
// signal (one state per channel, 10 ms frames of 16-bit samples) as the noise-suppression peer.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "driver/effects/fx_voice_clarity.h"

#ifdef RV_HAVE_SPEEXDSP
#include <speex/speex_preprocess.h>
#endif

namespace {

// Centred tones with a syllable-rate envelope over side noise, in 16-bit units.
std::vector<std::vector<float>> Signal(LONG channels, LONG rate) {
  auto audio = std::vector<std::vector<float>>(size_t(channels), std::vector<float>(size_t(rate)));
  std::uint32_t state = 12345;
  for (LONG t = 0; t < rate; ++t) {
    const double time = double(t) / rate;
    const double envelope = 0.5 + 0.5 * std::sin(2 * std::numbers::pi * 4 * time);
    double voice = 0;
    for (double f : {220.0, 440.0, 660.0, 1320.0, 2640.0}) voice += std::sin(2 * std::numbers::pi * f * time);
    for (LONG c = 0; c < channels; ++c) {
      state = state * 1664525u + 1013904223u;
      const double noise = (double(state >> 8) / 8388608.0 - 1.0) * 1000.0;
      audio[size_t(c)][size_t(t)] = float(2000.0 * envelope * voice + (c % 2 ? -noise : noise));
    }
  }
  return audio;
}

void RunOneSecond(benchmark::State& state, LONG rate, LONG channels) {
  IFxVoiceClarityProcessor* processor = nullptr;
  CreateFxVoiceClarity(rate, channels, &processor);
  if (!processor || !static_cast<CFxVoiceClarity*>(processor)->IsReady()) {
    state.SkipWithError("processor not ready");
    if (processor) processor->Destroy();
    return;
  }
  processor->SetLevel(10);
  processor->SetNoiseReduction(12);
  const LONG period = 128;
  const std::vector<std::vector<float>> signal = Signal(channels, rate);
  std::vector<std::vector<float>> audio = signal;
  double quietestWorst = 1e300;
  for (auto _ : state) {
    state.PauseTiming();
    audio = signal;
    state.ResumeTiming();
    double worstPeriod = 0;
    for (LONG done = 0; done < rate; done += period) {
      float* pointers[CFxSfxProcessor::kMaxChannels];
      for (LONG c = 0; c < channels; ++c) pointers[c] = audio[size_t(c)].data() + done;
      const LONG n = std::min(period, rate - done);
      const auto start = std::chrono::steady_clock::now();
      processor->Process(pointers, channels, pointers, channels, n);
      const std::chrono::duration<double, std::micro> took = std::chrono::steady_clock::now() - start;
      worstPeriod = std::max(worstPeriod, took.count());
    }
    quietestWorst = std::min(quietestWorst, worstPeriod);
    benchmark::ClobberMemory();
  }
  state.counters["worst_period_us"] = quietestWorst;
  processor->Destroy();
}

void BM_VoiceClarity48kStereo(benchmark::State& state) { RunOneSecond(state, 48000, 2); }
void BM_VoiceClarity192k8ch(benchmark::State& state) { RunOneSecond(state, 192000, 8); }

BENCHMARK(BM_VoiceClarity48kStereo)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VoiceClarity192k8ch)->Unit(benchmark::kMillisecond);

#ifdef RV_HAVE_SPEEXDSP
void BM_SpeexDenoise48kStereo(benchmark::State& state) {
  const int rate = 48000, frame = rate / 100;
  const std::vector<std::vector<float>> signal = Signal(2, rate);
  std::vector<std::vector<spx_int16_t>> samples(2, std::vector<spx_int16_t>(size_t(rate)));
  SpeexPreprocessState* channel[2];
  for (int c = 0; c < 2; ++c) {
    channel[c] = speex_preprocess_state_init(frame, rate);
    int on = 1;
    speex_preprocess_ctl(channel[c], SPEEX_PREPROCESS_SET_DENOISE, &on);
  }
  double quietestWorst = 1e300;
  for (auto _ : state) {
    state.PauseTiming();
    for (int c = 0; c < 2; ++c)
      for (int t = 0; t < rate; ++t)
        samples[size_t(c)][size_t(t)] =
            spx_int16_t(std::clamp(signal[size_t(c)][size_t(t)], -32768.0f, 32767.0f));
    state.ResumeTiming();
    double worstFrame = 0;
    for (int done = 0; done + frame <= rate; done += frame) {
      const auto start = std::chrono::steady_clock::now();
      for (int c = 0; c < 2; ++c) speex_preprocess_run(channel[c], samples[size_t(c)].data() + done);
      const std::chrono::duration<double, std::micro> took = std::chrono::steady_clock::now() - start;
      worstFrame = std::max(worstFrame, took.count());
    }
    quietestWorst = std::min(quietestWorst, worstFrame);
    benchmark::ClobberMemory();
  }
  state.counters["worst_frame_us"] = quietestWorst;
  for (SpeexPreprocessState* s : channel) speex_preprocess_state_destroy(s);
}
BENCHMARK(BM_SpeexDenoise48kStereo)->Unit(benchmark::kMillisecond);
#endif

}  // namespace
