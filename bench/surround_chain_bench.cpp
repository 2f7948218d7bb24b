// The surround chain (virtual surround and room stage) on one second of six-channel 48 kHz audio in
// 128-frame calls: the iteration time is the CPU time per second of audio and worst_call_us the slowest
// call (the one in twelve where the convolver's 512-frame block and the room filter's 768-frame block
// fall together), taken from the quietest second. Targets: 4 ms per second, no call over 120 us.
//
// In the same run, as peers: the same filters and tails (the six channels through their 1024-tap filters
// and their sum through the tails, then the 2 x 2 room crossfeed) through zita-convolver, and through a
// plain FFTW uniformly partitioned overlap-add with 512-frame partitions.
#include <benchmark/benchmark.h>
#include <fftw3.h>
#include <pthread.h>
#include <sched.h>
#include <zita-convolver.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <vector>

#include "driver/effects/fx_surround_chain.h"
#include "driver/effects/fx_surround_tables.h"

namespace {

constexpr int kRate = 48000;
constexpr int kCall = 128;
constexpr int kResponse = kFxShortTaps + kFxTailTaps;
constexpr float kSix = 1.414f;

using Planar = std::vector<std::vector<float>>;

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

// zita-convolver with 128-frame quantum and partitions from 128 up; its longer partitions run on its own
// threads, so the CPU time is the process's.
class ZitaStage {
 public:
  bool Init(int inputs, int outputs, int length, std::vector<float> (*response)(int, int)) {
    if (convolver_.configure(inputs, outputs, length, kCall, kCall, Convproc::MAXPART, 0.0f)) return false;
    for (int i = 0; i < inputs; ++i) {
      for (int o = 0; o < outputs; ++o) {
        std::vector<float> h = response(i, o);
        // Leading zeros (the tails' offset) are left out of the partitions.
        int first = 0;
        while (first < int(h.size()) && h[first] == 0.0f) ++first;
        if (convolver_.impdata_create(i, o, 1, h.data() + first, first, int(h.size()))) return false;
      }
    }
    return convolver_.start_process(0, SCHED_OTHER) == 0;
  }
  ~ZitaStage() {
    convolver_.stop_process();
    while (!convolver_.check_stop()) sched_yield();
    convolver_.cleanup();
  }
  Convproc convolver_;
};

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

// Uniformly partitioned overlap-add on FFTW: 512-frame partitions, 1024-point real transforms, one
// frequency-domain delay line per input, and per path only the partitions its response has (the tails'
// leading zeros are skipped); 128-frame calls are gathered into 512-frame blocks.
class FftwOverlapAdd {
 public:
  static constexpr int kBlock = 512;
  static constexpr int kSize = 2 * kBlock;
  static constexpr int kBins = kBlock + 1;

  FftwOverlapAdd(int inputs, int outputs, int length, std::vector<float> (*response)(int, int))
      : inputs_(inputs), outputs_(outputs), depth_((length + kBlock - 1) / kBlock) {
    time_ = fftwf_alloc_real(kSize);
    spectrum_ = fftwf_alloc_complex(kBins);
    forward_ = fftwf_plan_dft_r2c_1d(kSize, time_, spectrum_, FFTW_ESTIMATE);
    inverse_ = fftwf_plan_dft_c2r_1d(kSize, spectrum_, time_, FFTW_ESTIMATE);
    for (int i = 0; i < inputs; ++i) {
      for (int o = 0; o < outputs; ++o) {
        const std::vector<float> h = response(i, o);
        for (int p = 0; p * kBlock < int(h.size()); ++p) {
          std::fill_n(time_, kSize, 0.0f);
          bool any = false;
          for (int n = 0; n < kBlock && p * kBlock + n < int(h.size()); ++n) {
            time_[n] = h[p * kBlock + n] / kSize;
            any = any || time_[n] != 0.0f;
          }
          if (!any) continue;
          fftwf_execute(forward_);
          Partition part{i, o, p, Spectrum(kBins)};
          for (int k = 0; k < kBins; ++k) {
            part.h.re[k] = spectrum_[k][0];
            part.h.im[k] = spectrum_[k][1];
          }
          parts_.push_back(std::move(part));
        }
      }
    }
    history_.assign(size_t(inputs * depth_), Spectrum(kBins));
    accumulator_.assign(outputs, Spectrum(kBins));
    overlap_.assign(outputs, std::vector<float>(kBlock, 0.0f));
    in_.assign(inputs, std::vector<float>(kBlock, 0.0f));
    out_.assign(outputs, std::vector<float>(kBlock, 0.0f));
  }
  ~FftwOverlapAdd() {
    fftwf_destroy_plan(forward_);
    fftwf_destroy_plan(inverse_);
    fftwf_free(time_);
    fftwf_free(spectrum_);
  }

  // 128 frames in, 128 frames out, one block late.
  void Process(const float* const* input, float* const* output, int frames) {
    for (int c = 0; c < inputs_; ++c) std::copy_n(input[c], frames, in_[c].begin() + fill_);
    for (int c = 0; c < outputs_; ++c) std::copy_n(out_[c].begin() + fill_, frames, output[c]);
    fill_ += frames;
    if (fill_ == kBlock) {
      Block();
      fill_ = 0;
    }
  }

 private:
  struct Spectrum {
    explicit Spectrum(int n) : re(n, 0.0f), im(n, 0.0f) {}
    std::vector<float> re, im;
  };
  struct Partition {
    int input, output, index;
    Spectrum h;
  };

  void Block() {
    position_ = (position_ + depth_ - 1) % depth_;
    for (int i = 0; i < inputs_; ++i) {
      std::copy_n(in_[i].begin(), kBlock, time_);
      std::fill_n(time_ + kBlock, kBlock, 0.0f);
      fftwf_execute(forward_);
      Spectrum& x = history_[size_t(i * depth_ + position_)];
      for (int k = 0; k < kBins; ++k) {
        x.re[k] = spectrum_[k][0];
        x.im[k] = spectrum_[k][1];
      }
    }
    for (Spectrum& acc : accumulator_) {
      std::fill(acc.re.begin(), acc.re.end(), 0.0f);
      std::fill(acc.im.begin(), acc.im.end(), 0.0f);
    }
    for (const Partition& part : parts_) {
      const Spectrum& x = history_[size_t(part.input * depth_ + (position_ + part.index) % depth_)];
      Spectrum& acc = accumulator_[part.output];
      const float* hr = part.h.re.data();
      const float* hi = part.h.im.data();
      for (int k = 0; k < kBins; ++k) {
        acc.re[k] += x.re[k] * hr[k] - x.im[k] * hi[k];
        acc.im[k] += x.re[k] * hi[k] + x.im[k] * hr[k];
      }
    }
    for (int o = 0; o < outputs_; ++o) {
      for (int k = 0; k < kBins; ++k) {
        spectrum_[k][0] = accumulator_[o].re[k];
        spectrum_[k][1] = accumulator_[o].im[k];
      }
      fftwf_execute(inverse_);
      for (int n = 0; n < kBlock; ++n) out_[o][n] = time_[n] + overlap_[o][n];
      std::copy_n(time_ + kBlock, kBlock, overlap_[o].begin());
    }
  }

  int inputs_, outputs_, depth_;
  int position_ = 0;
  int fill_ = 0;
  float* time_;
  fftwf_complex* spectrum_;
  fftwf_plan forward_, inverse_;
  std::vector<Partition> parts_;
  std::vector<Spectrum> history_, accumulator_;
  Planar overlap_, in_, out_;
};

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
