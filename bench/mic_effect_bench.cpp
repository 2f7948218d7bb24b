// The microphone-effect module (pitch shifter and echo reverb) on 1 s of 48 kHz 16-bit stereo in 2 ms
// capture blocks: ms of CPU per second of audio and the worst block; beside it, in the same run, sox's pitch
// and reverb effects on the same file (wall time per second of audio).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "driver/engine/fx_engine.h"
#include "driver/engine/fx_voice_effect_module.h"
#include "driver/voice3d/fx_environment_makers.h"
#include "platform/hw/wav_file.h"

namespace {

constexpr ULONG kRate = 48000;
constexpr ULONG kCallFrames = kRate / 500;  // 2 ms
constexpr ULONG kCallsPerSecond = kRate / kCallFrames;

class BenchHost final : public IFxHost {
 public:
  HRESULT QueryInterface(REFIID, void** result) override {
    *result = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return 1; }
  ULONG Release() override { return 1; }
  NTSTATUS CreateRenderSink(ULONG, IFxUnknown*, IFxNode** result, const WAVEFORMATEX*) override {
    *result = nullptr;
    return STATUS_UNSUCCESSFUL;
  }
  NTSTATUS NotifySpeakerMode(ULONG) override { return STATUS_SUCCESS; }
  NTSTATUS OnTick() override { return STATUS_SUCCESS; }
  NTSTATUS Reserved6() override { return STATUS_SUCCESS; }
  NTSTATUS Reserved7() override { return STATUS_SUCCESS; }
  NTSTATUS Reserved8() override { return STATUS_SUCCESS; }
  NTSTATUS Reserved9() override { return STATUS_SUCCESS; }
  NTSTATUS Reserved10() override { return STATUS_SUCCESS; }
  NTSTATUS Reserved11() override { return STATUS_SUCCESS; }
  NTSTATUS Reserved12() override { return STATUS_SUCCESS; }
  NTSTATUS Reserved13() override { return STATUS_SUCCESS; }
  NTSTATUS Reserved14() override { return STATUS_SUCCESS; }
};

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

double CpuMicroseconds() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) * 1e6 + double(t.tv_nsec) / 1e3;
}

// One iteration is one second of audio, so the CPU time per iteration is ms of CPU per second.
void BM_MicEffectModule(benchmark::State& state) {
  FxRegisterEnvironment();
  BenchHost host;
  IFxEngine* engine = nullptr;
  if (CreateFxEngine(&engine, &host, nullptr) != S_OK) {
    state.SkipWithError("no engine");
    return;
  }
  engine->Initialize(65, 65, 0, 0, 0xFFFFFFFF, 1, 0, 192000, 192000, 30);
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
  if (std::system("command -v sox > /dev/null 2>&1") != 0) {
    state.SkipWithError("sox is not installed");
    return;
  }
  const std::string in = "/tmp/rv_mic_effect_bench_in.wav", out = "/tmp/rv_mic_effect_bench_out.wav";
  const std::vector<SHORT> input = Voice(kRate);
  sim::hw::WavWriter writer;
  if (!writer.Open(in, sim::hw::PcmFormat{kRate, 16, 16, 2})) {
    state.SkipWithError("cannot write the input file");
    return;
  }
  writer.Append(reinterpret_cast<const BYTE*>(input.data()), input.size() * sizeof(SHORT));
  writer.Close();
  const char* effects[] = {"pitch -600", "reverb", "pitch -600 reverb"};
  const std::string command = "sox " + in + " " + out + " " + effects[state.range(0)];
  state.SetLabel(effects[state.range(0)]);
  double seconds = 0.0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("sox failed");
      break;
    }
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  std::remove(in.c_str());
  std::remove(out.c_str());
  state.counters["ms_per_audio_s"] =
      seconds * 1000.0 / double(std::max<benchmark::IterationCount>(state.iterations(), 1));
}
BENCHMARK(BM_SoxPeer)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace
