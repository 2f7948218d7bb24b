// Signal-processing kit: the block sizes the capture and stream-engine paths run.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "platform/dsp/convert.h"
#include "platform/dsp/fir.h"

namespace {

// A linear congruential generator with a fixed seed, so every run gets the same data. The upper 24
// bits are used because they fit a float exactly: 0 gives -1.0 and the largest value, 16777215,
// gives just under 1.0.
std::vector<float> TestSignal(std::size_t count) {
  std::vector<float> v(count);
  std::uint32_t state = 12345;
  for (float& x : v) {
    state = state * 1664525u + 1013904223u;
    x = static_cast<float>(state >> 8) / 8388608.0f - 1.0f;
  }
  return v;
}

void BM_ConvertInt16ToFloat(benchmark::State& state) {
  std::vector<std::int16_t> in(1024);
  // The product passes the 16-bit range and wraps, so both signs occur: index 537 gives 32757 and
  // index 538 gives -32718.
  for (std::size_t i = 0; i < in.size(); ++i) in[i] = static_cast<std::int16_t>(i * 61);
  std::vector<float> out(in.size());
  for (auto _ : state) {
    dsp::ConvertInt16ToFloat(in.data(), out.data(), in.size(), dsp::ScaleOfPowerOfTwo(-15));
    // These two keep the compiler from dropping the conversion, whose output is not read anywhere
    // else.
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(in.size()));
}
BENCHMARK(BM_ConvertInt16ToFloat);

void BM_ConvertFloatToInt16(benchmark::State& state) {
  const std::vector<float> in = TestSignal(1024);
  std::vector<std::int16_t> out(in.size());
  for (auto _ : state) {
    // The inputs lie in [-1, 1), so the scaled values fit 16 bits. The largest possible one
    // becomes about 32767.996, which rounding toward zero keeps at 32767.
    dsp::ConvertFloatToInt16(in.data(), out.data(), in.size(), dsp::ScaleOfPowerOfTwo(15),
                             dsp::Rounding::kTowardZero);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(in.size()));
}
BENCHMARK(BM_ConvertFloatToInt16);

// 256 inputs each; up gives 512 outputs, down 128.
void BM_MultirateFir2x66Taps(benchmark::State& state) {
  const bool up = state.range(0) != 0;
  const std::vector<float> taps = TestSignal(66);
  const std::vector<float> in = TestSignal(256);
  // Sized for the larger case, the upsampler's 512 outputs; downsampling fills only the first 128.
  std::vector<float> out(512);
  dsp::RateChange rates;
  (up ? rates.upFactor : rates.downFactor) = 2;
  dsp::MultirateFirFilter* filter = dsp::CreateMultirateFirFilter(taps.data(), taps.size(), rates);
  for (auto _ : state) {
    // The count is in frames at the lower of the two rates: the 256 inputs when going up, the 128
    // outputs when going down.
    dsp::ProcessMultirateFirFilter(filter, in.data(), out.data(), up ? 256 : 128);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  dsp::DestroyMultirateFirFilter(filter);
  // Both directions are counted by their 256 inputs, which makes their item rates comparable.
  state.SetItemsProcessed(state.iterations() * 256);
}
BENCHMARK(BM_MultirateFir2x66Taps)->ArgName("up")->Arg(1)->Arg(0);

// Shared body of the plain FIR cases. The filter is created and destroyed outside the timed loop,
// so only the processing of `frames` samples is measured.
void RunFir(benchmark::State& state, std::size_t tapCount, std::size_t frames) {
  const std::vector<float> taps = TestSignal(tapCount);
  const std::vector<float> in = TestSignal(frames);
  std::vector<float> out(in.size());
  dsp::FirFilter* filter = dsp::CreateFirFilter(taps.data(), taps.size());
  for (auto _ : state) {
    dsp::ProcessFirFilter(filter, in.data(), out.data(), in.size());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  dsp::DestroyFirFilter(filter);
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(in.size()));
}

void BM_Fir64Taps(benchmark::State& state) { RunFir(state, 64, 256); }
BENCHMARK(BM_Fir64Taps);

// The smart volume's loudness weighting: 101 taps over one 128-frame block.
void BM_Fir101Taps128Frames(benchmark::State& state) { RunFir(state, 101, 128); }
BENCHMARK(BM_Fir101Taps128Frames);

}  // namespace
