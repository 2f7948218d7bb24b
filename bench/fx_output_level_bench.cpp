// The equaliser (8 channels and stereo at 48 kHz, ten bands, meters on) and the smart-volume stage (8 channels at 48
// and 192 kHz, limiter and leveller) over one second of audio in render-pass blocks (128 frames at the
// processing rate; 128 or 512 at the output rate). The iteration's CPU time is the CPU time per second of
// audio; worst_period_us is the slowest block, taken from the quietest second so that a preemption of the
// benchmark does not stand in for it. Each stage runs beside a plain reference loop of the same
// arithmetic in the same run (BM_*Reference*).
//
// The peer: a parametric equaliser with ten bell filters at the same centres (LSP's stereo equaliser,
// IIR mode) run by lv2apply on the same signal, written as four stereo WAV files. lv2apply's CPU time is
// measured over a 1 s and an 11 s file (least of three runs each) and the difference taken, so that
// start-up is not counted; host_ms_per_audio_s is the same with every filter off. lv2apply reads, runs
// and writes one frame at a time, so both figures are mostly per-frame call and file overhead, not
// filtering. The peer is left out when lv2apply or the plugin is not installed.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "driver/engine/fx_engine.h"
#include "driver/engine/fx_equalizer_stage.h"
#include "driver/engine/fx_params.h"
#include "driver/engine/fx_smart_volume.h"
#include "platform/hw/wav_file.h"

namespace {

constexpr int kChannels = 8;
constexpr ULONG kLfe = 5;
constexpr LONG kBandGainsDb[10] = {6, -3, 4, -6, 2, 5, -4, 3, -2, 6};

// Tones and noise in 16-bit scale, different on every channel.
std::vector<std::vector<float>> Signal(ULONG rate, ULONG frames) {
  std::vector<std::vector<float>> audio(kChannels, std::vector<float>(frames));
  std::uint32_t state = 12345;
  for (ULONG n = 0; n < frames; ++n) {
    const double t = double(n) / rate;
    for (int c = 0; c < kChannels; ++c) {
      state = state * 1664525u + 1013904223u;
      const double noise = (double(state >> 8) / 8388608.0 - 1.0) * 1500.0;
      audio[size_t(c)][n] = float(6000.0 * std::sin(2 * std::numbers::pi * (110.0 * (c + 1)) * t) +
                                  3000.0 * std::sin(2 * std::numbers::pi * 2500.0 * t) + noise);
    }
  }
  return audio;
}

// Runs one second as `blocks` blocks of `block(b)`, restoring the audio first (untimed); reports the
// slowest block of the quietest second.
template <typename Block>
void RunSeconds(benchmark::State& state, ULONG blocks, std::vector<std::vector<float>>& audio,
                const std::vector<std::vector<float>>& signal, Block block) {
  double quietestWorst = 1e300;
  for (auto _ : state) {
    state.PauseTiming();
    audio = signal;
    state.ResumeTiming();
    double worst = 0;
    for (ULONG b = 0; b < blocks; ++b) {
      const auto start = std::chrono::steady_clock::now();
      block(b);
      worst = std::max(
          worst, std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    quietestWorst = std::min(quietestWorst, worst);
    benchmark::ClobberMemory();
  }
  state.counters["worst_period_us"] = quietestWorst;
}

// With repetitions, the least of them: on a shared machine other work only ever adds.
double Least(const std::vector<double>& values) { return *std::min_element(values.begin(), values.end()); }

// ---- equaliser

struct Engine {
  Engine() {
    CreateFxEngine(&engineInterface, nullptr, nullptr);
    engineInterface->Initialize(65, 65, 0, 0, 0, 1, 0, 192000, 192000, 30);
    engine = static_cast<CFxEngine*>(engineInterface);
    engine->processingRate = 48000;
    CFxParams& p = *engine->params;
    p.equalizerEnable = 1;
    p.meterEnable = 1;
    for (auto& channel : p.appliedBandGains)
      for (int k = 0; k < 10; ++k) channel[k] = kBandGainsDb[k] * 65536;
  }
  ~Engine() { engineInterface->Release(); }
  IFxEngine* engineInterface = nullptr;
  CFxEngine* engine = nullptr;
};

// Argument: the vector flag (four-lane form).
void RunEqualizer(benchmark::State& state, int channels) {
  Engine e;
  e.engine->vectorFlag = ULONG(state.range(0));
  const std::vector<std::vector<float>> signal = Signal(48000, 48000);
  std::vector<std::vector<float>> audio = signal;
  std::vector<float> work[kChannels];
  float* lines[kChannels];
  for (int c = 0; c < kChannels; ++c) {
    work[c].resize(128);
    lines[c] = work[c].data();
  }
  auto stage = std::make_unique<CFxEqualizerStage>();
  stage->Init(lines, ULONG(channels), e.engine);
  RunSeconds(state, 375, audio, signal, [&](ULONG b) {
    for (int c = 0; c < channels; ++c) std::copy_n(audio[size_t(c)].data() + b * 128, 128, lines[c]);
    stage->Process(128);
    for (int c = 0; c < channels; ++c) std::copy_n(lines[c], 128, audio[size_t(c)].data() + b * 128);
  });
}

void BM_Equalizer8ch48k(benchmark::State& state) { RunEqualizer(state, kChannels); }
BENCHMARK(BM_Equalizer8ch48k)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", Least);

// The same sections, weights and peak tracking as plain loops over arrays.
void RunEqualizerReference(benchmark::State& state, ULONG channels);
void BM_EqualizerReference8ch48k(benchmark::State& state) { RunEqualizerReference(state, kChannels); }
BENCHMARK(BM_EqualizerReference8ch48k)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", Least);

void RunEqualizerReference(benchmark::State& state, ULONG channels) {
  const CFxEqualizerStage::Section* s = CFxEqualizerStage::SectionsFor(48000);
  float a1[10], a2[10], weight[10], w1[kChannels][10] = {}, w2[kChannels][10] = {};
  for (int k = 0; k < 10; ++k) {
    a1[k] = s[k].a1;
    a2[k] = s[k].a2;
    weight[k] = float((std::pow(10.0, kBandGainsDb[k] / 20.0) - 1.0) * s[k].scale);
  }
  const std::vector<std::vector<float>> signal = Signal(48000, 48000);
  std::vector<std::vector<float>> audio = signal;
  float tracked[10];
  RunSeconds(state, 375, audio, signal, [&](ULONG b) {
    std::fill_n(tracked, 10, 0.0f);
    for (ULONG c = 0; c < channels; ++c) {
      if (c == kLfe) continue;
      float* x = audio[c].data() + b * 128;
      for (int i = 0; i < 128; ++i) {
        float y = x[i];
        for (int k = 0; k < 10; ++k) {
          const float w = x[i] - w1[c][k] * a1[k] - w2[c][k] * a2[k];
          const float band = w - w2[c][k];
          y += band * weight[k];
          tracked[k] = std::max(tracked[k], band);
          w2[c][k] = w1[c][k];
          w1[c][k] = w;
        }
        x[i] = y;
      }
    }
    benchmark::DoNotOptimize(tracked);
  });
}

// Stereo, as on the headset board: the stage beside the same plain loops over two channels.
void BM_EqualizerStereo48k(benchmark::State& state) { RunEqualizer(state, 2); }
BENCHMARK(BM_EqualizerStereo48k)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", Least);
void BM_EqualizerReferenceStereo48k(benchmark::State& state) { RunEqualizerReference(state, 2); }
BENCHMARK(BM_EqualizerReferenceStereo48k)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", Least);

// ---- smart volume

ULONG BlockAt(ULONG rate) { return rate == 192000 ? 512 : 128; }

// Output rate and mode (0 limiter, 1 leveller).
void SmartVolumeCases(benchmark::internal::Benchmark* b) {
  b->Args({48000, 0})->Args({48000, 1})->Args({192000, 0})->Args({192000, 1})->ArgNames({"rate", "mode"});
  b->Unit(benchmark::kMillisecond)->ComputeStatistics("min", Least);
}

void BM_SmartVolume8ch(benchmark::State& state) {
  const ULONG rate = ULONG(state.range(0)), block = BlockAt(rate);
  Engine e;
  CFxParams& params = *e.engine->params;
  CFxSmartVolume stage(kChannels, block, &params, 1);
  stage.Init(rate);
  stage.SetMode(LONG(state.range(1)));
  const std::vector<std::vector<float>> signal = Signal(rate, rate);
  std::vector<std::vector<float>> audio = signal;
  RunSeconds(state, rate / block, audio, signal, [&](ULONG b) {
    float* lines[kChannels];
    for (int c = 0; c < kChannels; ++c) lines[c] = audio[size_t(c)].data() + b * block;
    stage.Process(lines, block);
  });
  stage.Free();
}
BENCHMARK(BM_SmartVolume8ch)->Apply(SmartVolumeCases);

// The same work as plain loops: the 101-tap weighting FIR as a direct sum (leveller only), the block
// peaks, and a per-sample gain ramp.
void BM_SmartVolumeReference8ch(benchmark::State& state) {
  const ULONG rate = ULONG(state.range(0)), block = BlockAt(rate);
  const bool leveller = state.range(1) != 0;
  float taps[kFxLoudnessWeightingTaps];
  CFxSmartVolume::WeightingTaps(rate, taps);
  std::vector<float> history[kChannels];
  for (auto& h : history) h.assign(kFxLoudnessWeightingTaps - 1 + block, 0.0f);
  std::vector<float> weighted(block);
  float gain[kChannels];
  std::fill_n(gain, kChannels, 1.0f);
  const std::vector<std::vector<float>> signal = Signal(rate, rate);
  std::vector<std::vector<float>> audio = signal;
  RunSeconds(state, rate / block, audio, signal, [&](ULONG b) {
    for (int c = 0; c < kChannels; ++c) {
      float* x = audio[size_t(c)].data() + b * block;
      float peak = 0, weightedPeak = 0;
      for (ULONG i = 0; i < block; ++i) peak = std::max(peak, std::fabs(x[i]));
      if (leveller) {
        float* h = history[c].data();
        std::copy_n(x, block, h + kFxLoudnessWeightingTaps - 1);
        for (ULONG i = 0; i < block; ++i) {
          float y = 0;
          for (int k = 0; k < kFxLoudnessWeightingTaps; ++k)
            y += taps[k] * h[i + kFxLoudnessWeightingTaps - 1 - k];
          weighted[i] = y;
        }
        std::copy_n(h + block, kFxLoudnessWeightingTaps - 1, h);
        for (ULONG i = 0; i < block; ++i) weightedPeak = std::max(weightedPeak, std::fabs(weighted[i]));
      }
      const float target = leveller ? std::min(8.0f, std::sqrt(32768.0f / std::max(weightedPeak, 1.0f)))
                                    : std::min(1.0f, 32768.0f / std::max(peak, 1.0f));
      const float step = (target - gain[c]) / float(block);
      float g = gain[c];
      for (ULONG i = 0; i < block; ++i) {
        x[i] *= g;
        g += step;
      }
      gain[c] = target;
    }
  });
}
BENCHMARK(BM_SmartVolumeReference8ch)->Apply(SmartVolumeCases);

// ---- the lv2apply peer

const char* const kPeerPlugin = "http://lsp-plug.in/plugins/lv2/para_equalizer_x16_stereo";

double ChildrenCpuMs() {
  rusage usage;
  getrusage(RUSAGE_CHILDREN, &usage);
  auto ms = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
  return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// CPU time of one lv2apply run; negative when it fails.
double RunPeer(const std::string& arguments) {
  const double before = ChildrenCpuMs();
  const int status = std::system(("lv2apply " + arguments + " >/dev/null 2>&1").c_str());
  if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return ChildrenCpuMs() - before;
}

std::filesystem::path PeerDir() {
  return std::filesystem::temp_directory_path() / "rv_fx_output_level_bench";
}

std::string PairFile(int pair, int seconds) {
  return (PeerDir() / ("pair" + std::to_string(pair) + "_" + std::to_string(seconds) + "s.wav")).string();
}

// The benchmark's 48 kHz signal, repeated to `seconds`, as four stereo 16-bit files.
void WritePairFiles(int seconds) {
  const std::vector<std::vector<float>> audio = Signal(48000, 48000);
  for (int pair = 0; pair < kChannels / 2; ++pair) {
    sim::hw::WavWriter writer;
    writer.Open(PairFile(pair, seconds), {48000, 16, 16, 2});
    std::vector<SHORT> frames(2 * 48000);
    for (ULONG n = 0; n < 48000; ++n)
      for (int side = 0; side < 2; ++side)
        frames[2 * n + side] = SHORT(std::clamp(audio[size_t(2 * pair + side)][n], -32768.0f, 32767.0f));
    for (int s = 0; s < seconds; ++s)
      writer.Append(reinterpret_cast<const BYTE*>(frames.data()), frames.size() * sizeof(SHORT));
    writer.Close();
  }
}

// Ten bells at the equaliser's band centres with its gains (the plugin's gains are linear), or every
// filter off.
std::string PeerControls(bool filters) {
  std::string controls = "-c mode 0";
  for (int k = 0; k < 10; ++k) {
    const int centre = 31 << k;
    controls += " -c ft_" + std::to_string(k) + (filters ? " 1" : " 0") + " -c f_" + std::to_string(k) + " " +
                std::to_string(centre) + " -c g_" + std::to_string(k) + " " +
                std::to_string(std::pow(10.0, kBandGainsDb[k] / 20.0)) + " -c q_" + std::to_string(k) +
                " 1.4";
  }
  return controls;
}

// Marginal CPU ms per second of 8-channel audio: (11 s run - 1 s run) / 10, over the four pairs, each run
// the least of three (other work on the machine only ever adds).
double PeerMsPerSecond(bool filters) {
  constexpr int kRuns = 3;
  double total = 0;
  for (int pair = 0; pair < kChannels / 2; ++pair) {
    double cpu[2];
    const int lengths[2] = {1, 11};
    for (int i = 0; i < 2; ++i) {
      const std::string out = (PeerDir() / "out.wav").string();
      cpu[i] = 1e300;
      for (int run = 0; run < kRuns; ++run) {
        const double ms = RunPeer(PeerControls(filters) + " -i " + PairFile(pair, lengths[i]) + " -o " + out +
                                  " " + kPeerPlugin);
        if (ms < 0) return -1;
        cpu[i] = std::min(cpu[i], ms);
      }
    }
    total += (cpu[1] - cpu[0]) / 10.0;
  }
  return total;
}

void BM_LspParaEqualizer8ch48k(benchmark::State& state) {
  double filtered = 0, host = 0;
  for (auto _ : state) {
    filtered = PeerMsPerSecond(true);
    host = PeerMsPerSecond(false);
    if (filtered < 0 || host < 0) {
      state.SkipWithError("lv2apply failed");
      return;
    }
    state.SetIterationTime(filtered / 1e3);
  }
  state.counters["ms_per_audio_s"] = filtered;
  state.counters["host_ms_per_audio_s"] = host;
}

// Registered only when lv2apply runs the plugin on a short file.
const bool kPeerRegistered = [] {
  std::error_code error;
  std::filesystem::create_directories(PeerDir(), error);
  if (error) return false;
  WritePairFiles(1);
  if (RunPeer(PeerControls(true) + " -i " + PairFile(0, 1) + " -o " + (PeerDir() / "out.wav").string() + " " +
              kPeerPlugin) < 0) {
    std::fprintf(stderr, "lv2apply or %s is missing: the peer equaliser is left out\n", kPeerPlugin);
    return false;
  }
  WritePairFiles(11);
  benchmark::RegisterBenchmark("BM_LspParaEqualizer8ch48k", BM_LspParaEqualizer8ch48k)
      ->Iterations(1)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
  return true;
}();

}  // namespace
