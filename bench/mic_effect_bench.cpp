// The microphone-effect module (pitch shifter and echo reverb) on 1 s of 48 kHz 16-bit stereo in 2 ms
// capture blocks: ms of CPU per second of audio and the worst block; beside it, in the same run, sox's pitch
// and reverb effects on the same file (wall time per second of audio).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "bench/sox_peer.h"
#include "bench/voice_bench_support.h"
#include "driver/engine/fx_engine.h"
#include "driver/engine/fx_voice_effect_module.h"
#include "driver/voice3d/fx_environment_makers.h"

namespace {

using bench::BenchHost;
using bench::CpuMicroseconds;

constexpr ULONG kRate = 48000;
constexpr ULONG kCallFrames = kRate / 500;  // 2 ms
constexpr ULONG kCallsPerSecond = kRate / kCallFrames;

// A voice-like test signal: a 180 Hz harmonic complex with a 4 Hz envelope, both channels, 16-bit.
std::vector<SHORT> Voice(size_t frames) {
  std::vector<SHORT> out(2 * frames);
  for (size_t n = 0; n < frames; ++n) {
    const double t = double(n) / kRate;
    double x = 0.0;
    for (int h = 1; h <= 8; ++h) x += std::sin(2.0 * M_PI * 180.0 * h * t) / h;
    x *= 0.25 * (0.6 + 0.4 * std::sin(2.0 * M_PI * 4.0 * t));
    out[2 * n] = out[2 * n + 1] = SHORT(std::lrint(std::clamp(x, -1.0, 1.0) * 32767.0));
  }
  return out;
}

// One iteration is one second of audio, so the CPU time per iteration is ms of CPU per second.
void BM_MicEffectModule(benchmark::State& state) {
  FxRegisterEnvironment();
  BenchHost host;
  IFxEngine* engine = bench::InitializedEngine(&host);
  if (!engine) {
    state.SkipWithError("no engine");
    return;
  }
  void* made = nullptr;
  engine->CreateVoiceEffect(&made);
  auto* module = static_cast<IFxVoiceEffectControl*>(made);
  module->SetMode(0);  // echo on
  module->SetEchoLevel(0);
  module->SetPitchSwitch(1);
  module->SetPitch(-6);
  if (module->Enable(1) != S_OK) {
    state.SkipWithError("the module cannot be switched on");
    module->Release();
    engine->Release();
    return;
  }
  const std::vector<SHORT> input = Voice(kRate);
  std::vector<SHORT> block(2 * kCallFrames);
  double worst = 0.0;
  for (auto _ : state) {
    for (ULONG call = 0; call < kCallsPerSecond; ++call) {
      std::copy_n(input.begin() + 2 * call * kCallFrames, block.size(), block.begin());
      const double start = CpuMicroseconds();
      module->ProcessInterleaved16(block.data(), kCallFrames, 1);
      worst = std::max(worst, CpuMicroseconds() - start);
      benchmark::DoNotOptimize(block[0]);
    }
  }
  state.counters["worst_block_us"] = worst;
  module->Release();
  engine->Release();
  SetFxModuleReverbMaker(nullptr);
  SetFxEnvironmentMakers(nullptr);
}
BENCHMARK(BM_MicEffectModule)->Unit(benchmark::kMillisecond);

// sox on the same second as a file: 0 pitch -600 cents, 1 reverb, 2 both; wall time per second of audio.
void BM_SoxPeer(benchmark::State& state) {
  const char* effects[] = {"pitch -600", "reverb", "pitch -600 reverb"};
  state.SetLabel(effects[state.range(0)]);
  bench::RunSoxPeer(state, "mic_effect_bench", Voice(kRate), kRate, effects[state.range(0)]);
}
BENCHMARK(BM_SoxPeer)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace
