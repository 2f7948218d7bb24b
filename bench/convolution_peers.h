// Benchmark peers for the block convolvers of the render chain: zita-convolver, and a plain uniformly
// partitioned overlap-add on FFTW. Each takes an inputs x outputs matrix of impulse responses and runs in
// 128-frame calls.
#pragma once

#include <fftw3.h>
#include <sched.h>
#include <zita-convolver.h>

#include <algorithm>
#include <functional>
#include <vector>

namespace bench_peers {

inline constexpr int kCall = 128;
using Response = std::function<std::vector<float>(int input, int output)>;
using Planar = std::vector<std::vector<float>>;

// zita-convolver with 128-frame quantum and partitions from 128 up; its longer partitions run on its own
// threads, so the CPU time is the process's.
class ZitaStage {
 public:
  bool Init(int inputs, int outputs, int length, const Response& response) {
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

// Uniformly partitioned overlap-add on FFTW: 512-frame partitions, 1024-point real transforms, one
// frequency-domain delay line per input, and per path only the partitions its response has (the tails'
// leading zeros are skipped); 128-frame calls are gathered into 512-frame blocks.
class FftwOverlapAdd {
 public:
  static constexpr int kBlock = 512;
  static constexpr int kSize = 2 * kBlock;
  static constexpr int kBins = kBlock + 1;

  FftwOverlapAdd(int inputs, int outputs, int length, const Response& response)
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

}  // namespace bench_peers
