// The enhancement-processor base with its pass-through subclass over one second of audio in 128-frame
// periods: the iteration time is the CPU time per second of audio, and worst_period_us the slowest single
// period (the block work is bursty: a block ends only every few periods), taken from the quietest second
// so that a preemption of the benchmark does not stand in for it. These are the floor under every
// enhancement processor. In the same run: the processors' own 1024-point FFT against FFTW of the same size
// and form.
#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <vector>

#include "driver/effects/fx_spectral_fft.h"
#include "driver/effects/tests/pass_through_processor.h"

namespace {

void Fill(float* data, std::size_t count, float peak) {
  std::uint32_t state = 12345;
  for (std::size_t i = 0; i < count; ++i) {
    state = state * 1664525u + 1013904223u;
    data[i] = (static_cast<float>(state >> 8) / 8388608.0f - 1.0f) * peak;
  }
}

void RunOneSecond(benchmark::State& state, const fxtest::PassThroughFormat& format, LONG period) {
  fxtest::PassThroughProcessor processor(format);
  if (!processor.IsReady()) {
    state.SkipWithError("processor not ready");
    return;
  }
  const LONG channels = format.inputs;
  std::vector<std::vector<float>> audio(size_t(channels), std::vector<float>(size_t(format.streamRate)));
  for (auto& plane : audio) Fill(plane.data(), plane.size(), 8000.0f);
  double quietestWorst = 1e300;
  for (auto _ : state) {
    double worstPeriod = 0;
    for (LONG done = 0; done < format.streamRate; done += period) {
      float* pointers[CFxSfxProcessor::kMaxChannels];
      for (LONG c = 0; c < channels; ++c) pointers[c] = audio[size_t(c)].data() + done;
      const LONG n = std::min(period, format.streamRate - done);
      const auto start = std::chrono::steady_clock::now();
      processor.Process(pointers, channels, pointers, channels, n);
      const std::chrono::duration<double, std::micro> took = std::chrono::steady_clock::now() - start;
      worstPeriod = std::max(worstPeriod, took.count());
    }
    quietestWorst = std::min(quietestWorst, worstPeriod);
    benchmark::ClobberMemory();
  }
  state.counters["worst_period_us"] = quietestWorst;
}

void BM_PassThrough48kStereo(benchmark::State& state) { RunOneSecond(state, {48000, 48000}, 128); }

void BM_PassThrough192k8chBandSplit(benchmark::State& state) {
  RunOneSecond(state, {192000, 48000, true, 0, 8, 8}, 128);
}

constexpr int kFftSize = 1024;

void BM_OwnFft1024(benchmark::State& state) {
  std::vector<float> input(kFftSize), re(kFftSize), im(kFftSize);
  Fill(input.data(), input.size(), 1.0f);
  for (auto _ : state) {
    std::copy(input.begin(), input.end(), re.begin());
    FxFftForward(re.data(), im.data(), kFftSize);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kFftSize);
}

// The same transform: complex, split arrays, real input with a zero imaginary part.
void BM_Fftw1024(benchmark::State& state) {
  float* in = fftwf_alloc_real(2 * kFftSize);
  float* out = fftwf_alloc_real(2 * kFftSize);
  std::vector<float> input(kFftSize);
  Fill(input.data(), input.size(), 1.0f);
  const fftwf_iodim dim = {kFftSize, 1, 1};
  fftwf_plan plan =
      fftwf_plan_guru_split_dft(1, &dim, 0, nullptr, in, in + kFftSize, out, out + kFftSize, FFTW_MEASURE);
  for (auto _ : state) {
    std::copy(input.begin(), input.end(), in);
    std::fill(in + kFftSize, in + 2 * kFftSize, 0.0f);
    fftwf_execute(plan);
    benchmark::ClobberMemory();
  }
  fftwf_destroy_plan(plan);
  fftwf_free(in);
  fftwf_free(out);
  state.SetItemsProcessed(state.iterations() * kFftSize);
}

}  // namespace

BENCHMARK(BM_PassThrough48kStereo)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PassThrough192k8chBandSplit)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OwnFft1024)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Fftw1024)->Unit(benchmark::kMicrosecond);
