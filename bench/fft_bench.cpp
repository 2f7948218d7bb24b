// The kit's FFTs against a plain FFTW call of the same size, form and planner flag in the same run: the
// difference is what the kit adds (plan choice per call, the split forms' pass through the work area).
#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <cstdint>
#include <vector>

#include "platform/dsp/fft.h"

namespace {

// Times split complex, interleaved complex and real forward transforms, each once through the kit
// and once through FFTW. Each benchmark fills its input, creates its transform object or plan
// outside the loop and then repeats one out-of-place transform, so that setup is not timed. Finish
// turns the iterations into points per second, which compares directly within a pair.
void Fill(float* data, std::size_t count) {
  std::uint32_t state = 12345;
  for (std::size_t i = 0; i < count; ++i) {
    state = state * 1664525u + 1013904223u;
    // The shift leaves 24 bits, which a float holds exactly. Dividing by 2^23 and subtracting 1
    // maps them to [-1, 1): 0 gives -1 and 8388608 gives 0.
    data[i] = static_cast<float>(state >> 8) / 8388608.0f - 1.0f;
  }
}

// FFTW-aligned arrays, as the engine's own 16-byte aligned blocks are.
struct Arrays {
  explicit Arrays(std::size_t floats) : in(fftwf_alloc_real(floats)), out(fftwf_alloc_real(floats)) {
    Fill(in, floats);
  }
  ~Arrays() {
    fftwf_free(in);
    fftwf_free(out);
  }
  float* in;
  float* out;
};

// Finds the smallest order with 2^order >= n: 128 gives 7 and 1024 gives 10. A size of 600 would
// also give 10 while the arrays are sized for n, so the arguments must be powers of two.
int OrderOf(std::int64_t n) {
  int order = 0;
  while ((std::int64_t{1} << order) < n) ++order;
  return order;
}

void Finish(benchmark::State& state, std::size_t n) {
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(n));
}

void BM_KitSplit(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  Arrays a(2 * n);
  dsp::ComplexFft* fft = dsp::CreateComplexFft(OrderOf(state.range(0)));
  float* work = fftwf_alloc_real(dsp::FftWorkLength(fft));
  for (auto _ : state) {
    // The first n floats of each array are the real parts, the next n the imaginary parts.
    dsp::ForwardFft(fft, a.in, a.in + n, a.out, a.out + n, work);
    benchmark::ClobberMemory();
  }
  fftwf_free(work);
  dsp::DestroyComplexFft(fft);
  Finish(state, n);
}

void BM_FftwSplit(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  Arrays a(2 * n);
  const fftwf_iodim dim = {static_cast<int>(n), 1, 1};
  // The split guru call takes no sign and runs forward; swapping the real and imaginary pointers
  // would make it backward. FFTW_ESTIMATE leaves the arrays untouched while planning, so the
  // earlier fill survives.
  fftwf_plan plan =
      fftwf_plan_guru_split_dft(1, &dim, 0, nullptr, a.in, a.in + n, a.out, a.out + n, FFTW_ESTIMATE);
  for (auto _ : state) {
    fftwf_execute(plan);
    benchmark::ClobberMemory();
  }
  fftwf_destroy_plan(plan);
  Finish(state, n);
}

void BM_KitInterleaved(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  Arrays a(2 * n);
  dsp::ComplexFft* fft = dsp::CreateComplexFft(OrderOf(state.range(0)));
  for (auto _ : state) {
    dsp::ForwardFft(fft, reinterpret_cast<dsp::ComplexFloat*>(a.in),
                    reinterpret_cast<dsp::ComplexFloat*>(a.out));
    benchmark::ClobberMemory();
  }
  dsp::DestroyComplexFft(fft);
  Finish(state, n);
}

void BM_FftwInterleaved(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  Arrays a(2 * n);
  fftwf_plan plan = fftwf_plan_dft_1d(static_cast<int>(n), reinterpret_cast<fftwf_complex*>(a.in),
                                      reinterpret_cast<fftwf_complex*>(a.out), FFTW_FORWARD, FFTW_ESTIMATE);
  for (auto _ : state) {
    fftwf_execute(plan);
    benchmark::ClobberMemory();
  }
  fftwf_destroy_plan(plan);
  Finish(state, n);
}

void BM_KitRealForward(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  // A real transform of n points yields n / 2 + 1 complex bins, so the output needs n + 2 floats:
  // 65 bins, or 130 floats, for n = 128.
  Arrays a(n + 2);
  dsp::RealFft* fft = dsp::CreateRealFft(OrderOf(state.range(0)));
  for (auto _ : state) {
    dsp::ForwardRealFft(fft, a.in, reinterpret_cast<dsp::ComplexFloat*>(a.out));
    benchmark::ClobberMemory();
  }
  dsp::DestroyRealFft(fft);
  Finish(state, n);
}

void BM_FftwRealForward(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  Arrays a(n + 2);
  fftwf_plan plan = fftwf_plan_dft_r2c_1d(static_cast<int>(n), a.in, reinterpret_cast<fftwf_complex*>(a.out),
                                          FFTW_ESTIMATE);
  for (auto _ : state) {
    fftwf_execute(plan);
    benchmark::ClobberMemory();
  }
  fftwf_destroy_plan(plan);
  Finish(state, n);
}

}  // namespace

// A size added to one benchmark must be added to its peer as well, or it has nothing to compare
// with.
BENCHMARK(BM_KitSplit)->Arg(128)->Arg(512)->Arg(1024);
BENCHMARK(BM_FftwSplit)->Arg(128)->Arg(512)->Arg(1024);
BENCHMARK(BM_KitInterleaved)->Arg(128)->Arg(512)->Arg(1024);
BENCHMARK(BM_FftwInterleaved)->Arg(128)->Arg(512)->Arg(1024);
BENCHMARK(BM_KitRealForward)->Arg(128)->Arg(512)->Arg(1024);
BENCHMARK(BM_FftwRealForward)->Arg(128)->Arg(512)->Arg(1024);
