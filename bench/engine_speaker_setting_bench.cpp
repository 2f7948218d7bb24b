// The whole engine under the heavy speaker setting: one stereo 48 kHz 16-bit voice through the real graph
// (matrix mix, Pl2x, main mix, render node) with the ten-band equaliser, bass management with speaker
// compensation, the smart volume leveller and the dither into 16-bit output. Arguments: output channels
// (2, 6 or 8: speaker modes 4, 6 and 7) and output rate. With two outputs the matrix decoder does not
// apply (stereo speakers without a virtualiser), so that case is the plain stereo path with the rest of
// the setting. ms_cpu_per_audio_s is the thread's CPU time per second of audio; p99_period_us and
// worst_period_us the 99th percentile and the longest single period, after a warm-up second (each
// including one read of the CPU clock).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "bench/thread_cpu_time.h"
#include "bench/voice_bench_support.h"
#include "driver/effects/fx_matrix_decoders.h"
#include "driver/engine/fx_engine.h"
#include "driver/engine/fx_params.h"

namespace {

using bench::BenchHost;
using bench::CpuMicroseconds;
using bench::ToneStream;

ULONG SpeakerModeFor(ULONG outputs) { return outputs == 8 ? 7 : outputs == 6 ? 6 : 4; }

// The setting as the render node takes it when the graph is built.
void HeavySetting(IFxEngine* engineInterface, CFxParams& p) {
  engineInterface->SetChannelProcessors(1);  // dither
  p.sampleType = 0;                          // 16-bit out
  Pl2xParam pl2x = {1, 3, 7, 3, 0};
  p.WritePl2x(&pl2x);
  p.equalizerEnable = 1;
  for (int c = 0; c < kFxChannels; ++c) {
    for (int k = 0; k < kFxEqualizerBands; ++k) {
      p.bandGains[c][k] = p.appliedBandGains[c][k] = LONG((k % 2 ? 6 : -4) + c % 3) * 65536;
    }
  }
  p.bandGainChangeMask = 0xFF;
  p.bassEnable = 1;
  p.speakerCompensation = 1;
  const float angles[] = {-30, 30, -90, 90, 0, -135, 135};
  for (int k = 0; k < 7; ++k) {
    const float a = angles[k] * float(std::numbers::pi) / 180.0f;
    const float d = 2.0f + 0.3f * float(k);
    p.speakerPositionsA[k] = d * std::sin(a);
    p.speakerPositionsB[k] = d * std::cos(a);
  }
  p.speakerPositionsA[7] = 3.0f;
  p.bassChangeMask |= kFxBassSwitchChanged | kFxCompensationChanged | kFxSpeakerPositionsChanged;
  p.smartVolumeMode = 1;
}

// One voice into a started engine, timed period by period; `heavy` applies the setting before the start.
void MeasureEngine(benchmark::State& state, ULONG outputs, ULONG rate, bool heavy) {
  FxRegisterVoiceRenderer();
  FxRegisterMatrixDecoders();
  BenchHost host;
  IFxEngine* engineInterface = bench::InitializedEngine(&host);
  if (!engineInterface) {
    state.SkipWithError("no engine");
    return;
  }
  auto* engine = static_cast<CFxEngine*>(engineInterface);
  if (heavy) HeavySetting(engineInterface, *engine->params);
  engineInterface->SetOutputChannels(outputs);
  IFxMixerVoice* voice = nullptr;
  auto* stream = new ToneStream(48000, 440.0);
  static_cast<CFxUnknown*>(stream)->AddRef();
  if (engineInterface->Start(rate, SpeakerModeFor(outputs), 0) == S_OK) {
    const WAVEFORMATEX format{WAVE_FORMAT_PCM, 2, 48000, 48000 * 4, 4, 16, 0};
    void* result = nullptr;
    if (engineInterface->CreateVoice(&result, stream->AsPull(), &format, 0, 0, nullptr) == S_OK) {
      voice = static_cast<IFxMixerVoice*>(result);
      voice->Run();
    }
  }
  if (!voice) state.SkipWithError("start or voice refused");

  // Periods of 128 frames at the processing rate; a second of them per iteration.
  const ULONG periodsPerSecond = std::max<ULONG>(1, engine->processingRate / 128);
  const auto period = [&] {
    host.sink->room = 1;
    engineInterface->RunPeriod();
  };
  for (ULONG p = 0; voice && p < periodsPerSecond; ++p) period();
  // Reading the thread's CPU clock is a system call that costs about as much as a plain period, so the
  // seconds alternate: one timed as a whole for the CPU per audio second, one period by period for the
  // percentiles.
  double totalUs = 0;
  int wholeSeconds = 0;
  std::vector<double> periods;
  bool byPeriod = false;
  for (auto _ : state) {
    if (!voice) break;
    byPeriod = !byPeriod;
    if (!byPeriod) {
      const double start = CpuMicroseconds();
      for (ULONG p = 0; p < periodsPerSecond; ++p) period();
      totalUs += CpuMicroseconds() - start;
      wholeSeconds++;
      continue;
    }
    for (ULONG p = 0; p < periodsPerSecond; ++p) {
      const double start = CpuMicroseconds();
      period();
      periods.push_back(CpuMicroseconds() - start);
    }
  }
  if (!periods.empty()) {
    std::sort(periods.begin(), periods.end());
    if (wholeSeconds > 0) state.counters["ms_cpu_per_audio_s"] = totalUs / 1000.0 / double(wholeSeconds);
    state.counters["p99_period_us"] = periods[periods.size() * 99 / 100];
    state.counters["worst_period_us"] = periods.back();
  }

  if (voice) voice->Release();
  static_cast<CFxUnknown*>(stream)->Release();
  engineInterface->Stop();
  engineInterface->Release();
  if (host.sink) static_cast<CFxUnknown*>(host.sink)->Release();
  FxRemoveVoiceRenderer();
}

void BM_EngineHeavySpeakerSetting(benchmark::State& state) {
  MeasureEngine(state, ULONG(state.range(0)), ULONG(state.range(1)), true);
}
BENCHMARK(BM_EngineHeavySpeakerSetting)
    ->ArgsProduct({{2, 6, 8}, {48000, 96000, 192000}})
    ->Unit(benchmark::kMillisecond);

// The plain stereo path: the same voice on stereo speakers at 48 kHz with the engine's defaults.
void BM_EnginePlainStereo(benchmark::State& state) { MeasureEngine(state, 2, 48000, false); }
BENCHMARK(BM_EnginePlainStereo)->Unit(benchmark::kMillisecond);

}  // namespace
