// The surround chain (virtual surround and room stage) on one second of six-channel 48 kHz audio in
// 128-frame calls: the iteration time is the CPU time per second of audio and worst_call_us the slowest
// call (the one in twelve where the convolver's 512-frame block and the room filter's 768-frame block
// fall together), taken from the quietest second. Targets: 4 ms per second, no call over 120 us.
//
// In the same run, as peers: the same filters and tails (the six channels through their 1024-tap filters
// and their sum through the tails, then the 2 x 2 room crossfeed) through zita-convolver, and through a
// plain FFTW uniformly partitioned overlap-add with 512-frame partitions.
#include <benchmark/benchmark.h>
#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <vector>

#include "bench/convolution_peers.h"
#include "driver/effects/fx_surround_chain.h"
#include "driver/effects/fx_surround_tables.h"

namespace {

constexpr int kRate = 48000;
using bench_peers::FftwOverlapAdd;
using bench_peers::kCall;
using bench_peers::Planar;
using bench_peers::ZitaStage;
constexpr int kResponse = kFxShortTaps + kFxTailTaps;
constexpr float kSix = 1.414f;


Planar Signal(int channels) {
  Planar audio(channels, std::vector<float>(kRate));
  uint32_t state = 99;
  for (auto& line : audio) {
    for (float& v : line) {
      state = state * 1664525u + 1013904223u;
      v = (float(state >> 8) / 8388608.0f - 1.0f) * 0.25f;
    }
  }
  return audio;
}

// The chain's first stage (group 1, set 3, as the chain starts) as a 7 x 2 matrix: inputs 0..5 (FL, FR,
// C, LFE, SL, SR) through their 1024-tap filters, and input 6, the mono sum, through the tails, which
// begin at tap 1024.
constexpr int kMatrixInputs = 7;

std::vector<float> SurroundResponse(int input, int output) {
  const FxSurroundGroup& g = kFxSurroundBank[1];
  if (input == 6) {
    std::vector<float> h(kResponse, 0.0f);
    for (int n = 0; n < kFxTailTaps; ++n) h[kFxShortTaps + n] = kSix * g.tail[output][n];
    return h;
  }
  const float* near = g.front[3][0];
  const float* far = g.front[3][1];
  std::vector<float> h(kFxShortTaps);
  for (int n = 0; n < kFxShortTaps; ++n) {
    float v = 0;
    switch (input) {
      case 0: v = output == 0 ? near[n] : far[n]; break;
      case 1: v = output == 0 ? far[n] : near[n]; break;
      case 2: v = g.centre[n]; break;
      case 3: v = (near[n] + far[n]) / 2; break;
      case 4: v = g.surround[output == 0 ? 0 : 1][n]; break;
      case 5: v = g.surround[output == 0 ? 1 : 0][n]; break;
    }
    h[n] = kSix * v;
  }
  return h;
}

// The six channels and their sum, the matrix's input.
void MatrixInput(const Planar& signal, int at, float* const* lines) {
  for (int i = 0; i < kCall; ++i) {
    float sum = 0;
    for (int c = 0; c < 6; ++c) {
      lines[c][i] = signal[c][at + i];
      sum += lines[c][i];
    }
    lines[6][i] = sum;
  }
}

std::vector<float> RoomResponse(int input, int output) {
  const float* taps = kFxRoomTables[3].taps;
  const float* h = input == output ? taps : taps + kFxRoomTaps;
  return std::vector<float>(h, h + kFxRoomTaps);
}

// Times one second of calls; the iteration time is the CPU time, worst_call_us the slowest call of the
// quietest second.
template <class Call>
void RunOneSecond(benchmark::State& state, Call&& call) {
  double quietestWorst = 1e300;
  for (auto _ : state) {
    double worst = 0;
    for (int at = 0; at < kRate; at += kCall) {
      const auto start = std::chrono::steady_clock::now();
      call(at);
      const std::chrono::duration<double, std::micro> took = std::chrono::steady_clock::now() - start;
      worst = std::max(worst, took.count());
    }
    quietestWorst = std::min(quietestWorst, worst);
  }
  state.counters["worst_call_us"] = quietestWorst;
}

void BM_SurroundChain(benchmark::State& state) {
  CFxSurroundChain chain;
  const WAVEFORMATEXTENSIBLE format = FxSurroundChainFormat(kRate);
  if (chain.SetFormat(&format) != 0) {
    state.SkipWithError("chain refused the format");
    return;
  }
  const Planar signal = Signal(6);
  Planar lines(6, std::vector<float>(kCall));
  RunOneSecond(state, [&](int at) {
    float* p[6];
    for (int c = 0; c < 6; ++c) {
      std::copy_n(signal[c].begin() + at, kCall, lines[c].begin());
      p[c] = lines[c].data();
    }
    chain.ProcessInPlace(p, kCall);
    benchmark::DoNotOptimize(lines[0][0]);
  });
}
BENCHMARK(BM_SurroundChain)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

void BM_ZitaConvolver(benchmark::State& state) {
  ZitaStage surround, room;
  if (!surround.Init(kMatrixInputs, 2, kResponse, &SurroundResponse) ||
      !room.Init(2, 2, kFxRoomTaps, &RoomResponse)) {
    state.SkipWithError("zita-convolver set-up failed");
    return;
  }
  const Planar signal = Signal(6);
  float* inputs[kMatrixInputs];
  for (int c = 0; c < kMatrixInputs; ++c) inputs[c] = surround.convolver_.inpdata(c);
  RunOneSecond(state, [&](int at) {
    MatrixInput(signal, at, inputs);
    surround.convolver_.process(true);
    for (int c = 0; c < 2; ++c) std::copy_n(surround.convolver_.outdata(c), kCall, room.convolver_.inpdata(c));
    room.convolver_.process(true);
    benchmark::DoNotOptimize(room.convolver_.outdata(0)[0]);
  });
}
BENCHMARK(BM_ZitaConvolver)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

void BM_FftwOverlapAdd(benchmark::State& state) {
  FftwOverlapAdd surround(kMatrixInputs, 2, kResponse, &SurroundResponse);
  FftwOverlapAdd room(2, 2, kFxRoomTaps, &RoomResponse);
  const Planar signal = Signal(6);
  Planar matrix(kMatrixInputs, std::vector<float>(kCall));
  Planar stereo(2, std::vector<float>(kCall)), wet(2, std::vector<float>(kCall));
  float* in[kMatrixInputs];
  for (int c = 0; c < kMatrixInputs; ++c) in[c] = matrix[c].data();
  float* mid[2] = {stereo[0].data(), stereo[1].data()};
  float* out[2] = {wet[0].data(), wet[1].data()};
  RunOneSecond(state, [&](int at) {
    MatrixInput(signal, at, in);
    surround.Process(in, mid, kCall);
    room.Process(mid, out, kCall);
    benchmark::DoNotOptimize(wet[0][0]);
  });
}
BENCHMARK(BM_FftwOverlapAdd)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

}  // namespace
