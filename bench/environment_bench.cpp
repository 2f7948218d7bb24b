// The environment reverb at 44.1 kHz in 128-frame blocks: CPU per second of audio with the worst block,
// the cost of a silent tail after a burst against noise (denormals), 64 moving 3D voices sending into it
// under an EAX 2.0 listener on a 48 kHz 7.1 engine, and, in the same run when it is installed, sox's
// reverb effect on the same 10 s of noise (wall time per second of audio).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include "bench/sox_peer.h"
#include "bench/voice_bench_support.h"
#include "driver/voice3d/fx_env_reverb.h"
#include "driver/voice3d/fx_environment_presets.h"

namespace {

constexpr ULONG kRate = 44100;
constexpr ULONG kBlock = 128;
constexpr ULONG kBlocksPerSecond = kRate / kBlock;

std::vector<float> Noise(size_t frames) {
  std::vector<float> out(frames);
  unsigned state = 1;
  for (float& s : out) {
    state = state * 1664525u + 1013904223u;
    s = float(int(state >> 8) - (1 << 23)) / float(1 << 23) * 0.5f;
  }
  return out;
}

using bench::CpuMicroseconds;

struct Reverb {
  Reverb() {
    reverb.Init(kRate, 1, kBlock);
    CFxReverbParams generic = FxEax2EnvironmentRow(0);
    ULONG changed = 0x31FFFF;
    reverb.Update(&generic, &changed);
    for (auto& o : out) o.resize(kBlock);
  }
  // Runs `blocks` blocks from `input` (both channels), or silence past its end; answers the worst block in us
  // of CPU.
  double Run(const std::vector<float>& input, ULONG blocks) {
    float* outputs[4] = {out[0].data(), out[1].data(), out[2].data(), out[3].data()};
    std::vector<float> silence(kBlock, 0.0f);
    double worst = 0.0;
    for (ULONG b = 0; b < blocks; ++b) {
      const size_t at = size_t(b) * kBlock;
      const float* in = at + kBlock <= input.size() ? input.data() + at : silence.data();
      const double start = CpuMicroseconds();
      reverb.RunBlock(in, in, TRUE, outputs, FALSE);
      worst = std::max(worst, CpuMicroseconds() - start);
      benchmark::DoNotOptimize(out[0][0]);
    }
    return worst;
  }
  CFxEnvReverb reverb;
  std::vector<float> out[4];
};

// One iteration is one second of audio, so the time per iteration is ms of CPU per second.
void BM_EnvironmentReverb(benchmark::State& state) {
  Reverb r;
  const std::vector<float> noise = Noise(size_t(kBlocksPerSecond) * kBlock);
  double worst = 0.0;
  for (auto _ : state) worst = std::max(worst, r.Run(noise, kBlocksPerSecond));
  state.counters["worst_block_us"] = worst;
}
BENCHMARK(BM_EnvironmentReverb)->Unit(benchmark::kMillisecond)->UseRealTime();

// 10 s of noise, then 10 s of the tail after a 0.1 s burst, in CPU time; the ratio should stay at or
// below 1.2.
void BM_EnvironmentReverbDenormals(benchmark::State& state) {
  const ULONG blocks = 10 * kBlocksPerSecond;
  const std::vector<float> noise = Noise(size_t(blocks) * kBlock);
  const std::vector<float> burst(noise.begin(), noise.begin() + kRate / 10);
  double noiseSeconds = 0.0, silenceSeconds = 0.0;
  for (auto _ : state) {
    Reverb a, b;
    double start = CpuMicroseconds();
    a.Run(noise, blocks);
    noiseSeconds += CpuMicroseconds() - start;
    start = CpuMicroseconds();
    b.Run(burst, blocks);
    silenceSeconds += CpuMicroseconds() - start;
  }
  state.counters["tail_over_noise"] = silenceSeconds / noiseSeconds;
}
BENCHMARK(BM_EnvironmentReverbDenormals)->Unit(benchmark::kMillisecond)->Iterations(3);

// 64 moving 3D mono voices (22.05 kHz, 16-bit) with their EAX 2.0 sends and the reverb into a 48 kHz 7.1
// mix; the iteration time is the CPU time for 1 s of audio, worst_period_us the slowest period of the
// quietest iteration.
void BM_Voice3DEnvironmentMix64(benchmark::State& state) {
  bench::Voices3D mix;
  if (!mix.Open(true)) {
    state.SkipWithError("no environment or voice refused");
    return;
  }
  for (CFxPcmVoice* voice : mix.voices) {
    if (!voice->SendNode()) {
      state.SkipWithError("a voice does not send");
      return;
    }
  }
  double worst = 1e9;
  for (auto _ : state) worst = std::min(worst, mix.PlayMovingSecond());
  state.counters["worst_period_us"] = worst;
}
BENCHMARK(BM_Voice3DEnvironmentMix64)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

// sox's reverb on the same 10 s of noise, as a stereo file; wall time per second of audio.
void BM_SoxReverbPeer(benchmark::State& state) {
  const std::vector<float> noise = Noise(size_t(10) * kRate);
  std::vector<SHORT> stereo(noise.size() * 2);
  for (size_t n = 0; n < noise.size(); ++n) stereo[2 * n] = stereo[2 * n + 1] = SHORT(noise[n] * 32767.0f);
  bench::RunSoxPeer(state, "environment_bench", stereo, kRate, "reverb");
}
BENCHMARK(BM_SoxReverbPeer)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
