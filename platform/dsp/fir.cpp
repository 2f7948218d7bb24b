#include "platform/dsp/fir.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <new>

#include "platform/dsp/setup.h"

namespace dsp {

// Both filters are this one polyphase engine; the single-rate filter is the case U = D = 1.
//
// Output j = i * U + p of iteration i lands on y[m] with m = (i * U + p) * D + pd. Only the taps k with
// m - k = pu (mod U) meet a real input, so output phase p uses the filter phase (row) r = (p*D + pd - pu)
// mod U, i.e. the taps h[r], h[r + U], h[r + 2U], ..., against the inputs x[q], x[q - 1], ... with
// q = i * D + offset(p). Each row is stored reversed so that it runs over the inputs oldest first.
//
// The line holds a window of `historyLength` past inputs followed by up to one chunk of new ones, so every
// output of a chunk reads contiguous memory. The window slides on by each chunk's inputs; the past inputs
// move back to the front only when the next chunk would not fit, not after every chunk.
struct OutputPhase {
  int row;
  std::ptrdiff_t offset;  // q - i * D
  std::size_t rowTaps;
};

struct PolyphaseFir {
  void (*release)(void* block);
  std::size_t tapCount;
  RateChange rates;
  std::size_t rowLength;      // taps in the longest row: ceil(tapCount / U)
  std::size_t historyLength;  // past inputs any output can still reach
  OutputPhase* phases;        // U of them, worked out at creation: their divisions cost more than a chunk
  float* rows;                // U rows of rowLength
  float* line;                // lineLength floats
  std::size_t lineLength;
  std::size_t start;          // where the window's oldest past input is
  std::size_t phaseLength;    // down-sampling only: the line split into D phases of this length
  float* split;
};

struct FirFilter : PolyphaseFir {};
struct MultirateFirFilter : PolyphaseFir {};

namespace {

constexpr std::size_t kChunkIterations = 256;
// Room for the window to slide through: a 128-input block moves the history back once in eight calls.
constexpr std::size_t kSlideInputs = 4 * kChunkIterations;
constexpr std::size_t kMaxTaps = std::size_t{1} << 20;

OutputPhase PhaseOf(const PolyphaseFir& f, int p) {
  const int up = f.rates.upFactor;
  const int shifted = p * f.rates.downFactor + f.rates.downPhase - f.rates.upPhase;
  const int row = ((shifted % up) + up) % up;
  const auto tapCount = static_cast<std::ptrdiff_t>(f.tapCount);
  const std::size_t rowTaps = row < tapCount ? static_cast<std::size_t>((tapCount - row + up - 1) / up) : 0;
  return {row, (shifted - row) / up, rowTaps};
}

bool RatesAllowed(const RateChange& r) {
  return r.upFactor >= 1 && r.upFactor <= kMaxRateFactor && r.downFactor >= 1 &&
         r.downFactor <= kMaxRateFactor && r.upPhase >= 0 && r.upPhase < r.upFactor && r.downPhase >= 0 &&
         r.downPhase < r.downFactor;
}

template <typename Filter>
Filter* Create(const float* taps, std::size_t tapCount, const RateChange& rates) {
  if (!taps || tapCount == 0 || tapCount > kMaxTaps || !RatesAllowed(rates)) return nullptr;

  PolyphaseFir layout{};
  layout.tapCount = tapCount;
  layout.rates = rates;
  const auto up = static_cast<std::size_t>(rates.upFactor);
  const auto down = static_cast<std::size_t>(rates.downFactor);
  layout.rowLength = (tapCount + up - 1) / up;
  std::ptrdiff_t history = 0;
  for (int p = 0; p < rates.upFactor; ++p) {
    const OutputPhase phase = PhaseOf(layout, p);
    history = std::max(history, static_cast<std::ptrdiff_t>(phase.rowTaps) - 1 - phase.offset);
  }
  layout.historyLength = static_cast<std::size_t>(history);

  const std::size_t rowFloats = up * layout.rowLength;
  const std::size_t windowFloats = layout.historyLength + kChunkIterations * down;
  const std::size_t lineFloats = layout.historyLength + std::max(kChunkIterations * down, kSlideInputs);
  layout.lineLength = lineFloats;
  const std::size_t phaseBytes = up * sizeof(OutputPhase);
  layout.phaseLength = down > 1 ? (windowFloats + down - 1) / down : 0;
  const std::size_t splitFloats = down * layout.phaseLength;
  static_assert(sizeof(Filter) % alignof(OutputPhase) == 0 && sizeof(OutputPhase) % alignof(float) == 0);
  const Allocator& allocator = CurrentAllocator();
  void* block =
      allocator.allocate(sizeof(Filter) + phaseBytes + (rowFloats + lineFloats + splitFloats) * sizeof(float));
  if (!block) return nullptr;

  auto* filter = new (block) Filter{};
  static_cast<PolyphaseFir&>(*filter) = layout;
  filter->release = allocator.free;
  auto* bytes = reinterpret_cast<unsigned char*>(block) + sizeof(Filter);
  filter->phases = reinterpret_cast<OutputPhase*>(bytes);
  for (int p = 0; p < rates.upFactor; ++p) new (filter->phases + p) OutputPhase(PhaseOf(layout, p));
  filter->rows = reinterpret_cast<float*>(bytes + phaseBytes);
  filter->line = filter->rows + rowFloats;
  filter->split = filter->line + lineFloats;
  std::fill_n(filter->rows, rowFloats + lineFloats + splitFloats, 0.0f);
  for (std::size_t r = 0; r < up; ++r) {
    float* row = filter->rows + r * layout.rowLength;
    const std::size_t rowTaps = r < tapCount ? (tapCount - r + up - 1) / up : 0;
    for (std::size_t s = 0; s < rowTaps; ++s) row[s] = taps[r + (rowTaps - 1 - s) * up];
  }
  return filter;
}

void Destroy(PolyphaseFir* filter) {
  if (filter) filter->release(filter);  // trivially destructible: only the block goes back
}

void ClearHistory(PolyphaseFir& f) {
  f.start = 0;
  std::fill_n(f.line, f.historyLength, 0.0f);
}

// Where tap s of output i reads its input. Single rate: x[i + s]. Down by D: the line split into its D
// phases (phase r holds line[r], line[r + D], ...), so that x[i * D + s], x = line + oldest, is phase
// (oldest + s) % D at (oldest + s) / D + i; the outputs of a tap read contiguous memory either way.
struct ContiguousTaps {
  const float* x;  // tap 0 of output 0
  ContiguousTaps Shifted(std::size_t outputs) const { return {x + outputs}; }
  void Next() { ++x; }
};

struct SplitTaps {
  const float* x;  // the current tap's input of output 0
  std::size_t phase;
  std::size_t down;
  std::size_t phaseLength;
  SplitTaps Shifted(std::size_t outputs) const { return {x + outputs, phase, down, phaseLength}; }
  void Next() {
    if (++phase < down) {
      x += phaseLength;
    } else {
      phase = 0;
      x -= (down - 1) * phaseLength - 1;  // phase 0, one input on
    }
  }
};

constexpr std::uint32_t kMagnitudeBits = 0x7FFFFFFF;

// Unsigned lanes as wide as a float vector of that many bytes (spelled out: the compiler drops a
// vector size that depends on a template argument).
template <std::size_t kBytes>
struct MagnitudeLanes;
template <>
struct MagnitudeLanes<16> {
  using Type = std::uint32_t __attribute__((vector_size(16)));
};
template <>
struct MagnitudeLanes<32> {
  using Type = std::uint32_t __attribute__((vector_size(32)));
};
template <>
struct MagnitudeLanes<64> {
  using Type = std::uint32_t __attribute__((vector_size(64)));
};

// The largest magnitude bit pattern of n values, read back from memory.
std::uint32_t LargestMagnitudeOf(const float* values, std::size_t n) {
  std::uint32_t largest = 0;
  for (std::size_t i = 0; i < n; ++i) {
    largest = std::max(largest, std::bit_cast<std::uint32_t>(values[i]) & kMagnitudeBits);
  }
  return largest;
}

// Copies n floats and folds their largest magnitude bit pattern into `largest`: one pass where a copy and
// a separate scan would read the inputs twice. Integer maxima in any order give the same answer.
__attribute__((target("avx2"))) void CopyWithLargestMagnitudeAvx2(float* __restrict dst,
                                                                  const float* __restrict src, std::size_t n,
                                                                  std::uint32_t& largest) {
  using Lanes = MagnitudeLanes<32>::Type;
  Lanes a = {}, b = {};
  std::size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    Lanes x, y;
    std::memcpy(&x, src + i, sizeof x);
    std::memcpy(&y, src + i + 8, sizeof y);
    std::memcpy(dst + i, &x, sizeof x);
    std::memcpy(dst + i + 8, &y, sizeof y);
    x &= kMagnitudeBits;
    y &= kMagnitudeBits;
    a = a > x ? a : x;
    b = b > y ? b : y;
  }
  a = a > b ? a : b;
  std::uint32_t lanes[8];
  std::memcpy(lanes, &a, sizeof lanes);
  std::uint32_t found = largest;
  for (const std::uint32_t lane : lanes) found = std::max(found, lane);
  for (; i < n; ++i) {
    std::uint32_t bits;
    std::memcpy(&bits, src + i, sizeof bits);
    std::memcpy(dst + i, &bits, sizeof bits);
    found = std::max(found, bits & kMagnitudeBits);
  }
  largest = found;
}

void CopyWithLargestMagnitude(float* dst, const float* src, std::size_t n, std::uint32_t& largest) {
  if (WideVectors()) {
    CopyWithLargestMagnitudeAvx2(dst, src, n, largest);
  } else {
    std::memcpy(dst, src, n * sizeof(float));
    largest = std::max(largest, LargestMagnitudeOf(dst, n));
  }
}

// acc[i] = sum over s of row[s] * (tap s of output i), register-blocked: a span of outputs stays in
// registers over the whole row, each summed from zero in the order of s (multiply, then add: no fused
// form), as a plain tap-by-tap loop sums it. Answers how many outputs it made (whole spans only). With
// `largest`, also folds the largest magnitude bit pattern of those outputs into it while they are still in
// registers.
template <typename V, int kAccumulators, typename Taps>
[[gnu::always_inline]] inline std::size_t AccumulateSpans(float* __restrict acc, const float* __restrict row,
                                                          std::size_t rowTaps, Taps taps, std::size_t n,
                                                          std::uint32_t* largest = nullptr) {
  using Bits = typename MagnitudeLanes<sizeof(V)>::Type;
  Bits peak = {};
  constexpr std::size_t kWidth = sizeof(V) / sizeof(float);
  constexpr std::size_t kSpan = kWidth * kAccumulators;
  std::size_t i = 0;
  for (; i + kSpan <= n; i += kSpan) {
    V a[kAccumulators] = {};
    Taps xs = taps.Shifted(i);
    for (std::size_t s = 0; s < rowTaps; ++s, xs.Next()) {
      const float tap = row[s];  // scalar times vector: broadcast straight from memory, no shuffle
#pragma GCC unroll 8
      for (int j = 0; j < kAccumulators; ++j) {
        V v;
        std::memcpy(&v, xs.x + j * kWidth, sizeof v);
        a[j] += tap * v;
      }
    }
#pragma GCC unroll 8
    for (int j = 0; j < kAccumulators; ++j) std::memcpy(acc + i + j * kWidth, &a[j], sizeof(V));
    if (largest) {
#pragma GCC unroll 8
      for (int j = 0; j < kAccumulators; ++j) {
        Bits magnitude;
        std::memcpy(&magnitude, &a[j], sizeof magnitude);
        magnitude &= kMagnitudeBits;
        peak = peak > magnitude ? peak : magnitude;
      }
    }
  }
  if (largest) {
    std::uint32_t lanes[kWidth];
    std::memcpy(lanes, &peak, sizeof lanes);
    for (const std::uint32_t lane : lanes) *largest = std::max(*largest, lane);
  }
  return i;
}

using Float4 = float __attribute__((vector_size(16)));
using Float8 = float __attribute__((vector_size(32)));

template <typename Taps>
[[gnu::always_inline]] inline void AccumulateRest(float* __restrict acc, const float* __restrict row,
                                                  std::size_t rowTaps, Taps taps, std::size_t n, std::size_t i) {
  i += AccumulateSpans<Float4, 1>(acc + i, row, rowTaps, taps.Shifted(i), n - i);
  for (; i < n; ++i) {
    float a = 0.0f;
    Taps xs = taps.Shifted(i);
    for (std::size_t s = 0; s < rowTaps; ++s, xs.Next()) a += row[s] * *xs.x;
    acc[i] = a;
  }
}

template <typename Taps>
void AccumulateRowSse(float* __restrict acc, const float* __restrict row, std::size_t rowTaps, Taps taps,
                      std::size_t n) {
  AccumulateRest(acc, row, rowTaps, taps, n, AccumulateSpans<Float4, 8>(acc, row, rowTaps, taps, n));
}

// Eight lanes where the processor has them (AVX without FMA: the same multiply and add per lane).
template <typename Taps>
__attribute__((target("avx"))) void AccumulateRowAvx(float* __restrict acc, const float* __restrict row,
                                                    std::size_t rowTaps, Taps taps, std::size_t n) {
  AccumulateRest(acc, row, rowTaps, taps, n, AccumulateSpans<Float8, 8>(acc, row, rowTaps, taps, n));
}

using Float16 = float __attribute__((vector_size(64)));

// Sixteen lanes with AVX-512F (again never fused: the file is built without contraction).
template <typename Taps>
__attribute__((target("avx512f"))) void AccumulateRowAvx512(float* __restrict acc, const float* __restrict row,
                                                           std::size_t rowTaps, Taps taps, std::size_t n) {
  std::size_t i = AccumulateSpans<Float16, 8>(acc, row, rowTaps, taps, n);
  i += AccumulateSpans<Float8, 2>(acc + i, row, rowTaps, taps.Shifted(i), n - i);
  AccumulateRest(acc, row, rowTaps, taps, n, i);
}

// The outputs' largest magnitude bit pattern: the sixteen-lane spans' from their registers, the rest's
// read back.
__attribute__((target("avx512f"))) std::uint32_t AccumulateRowAvx512Largest(float* __restrict acc,
                                                                            const float* __restrict row,
                                                                            std::size_t rowTaps,
                                                                            ContiguousTaps taps, std::size_t n) {
  std::uint32_t largest = 0;
  const std::size_t spans = AccumulateSpans<Float16, 8>(acc, row, rowTaps, taps, n, &largest);
  const std::size_t i =
      spans + AccumulateSpans<Float8, 2>(acc + spans, row, rowTaps, taps.Shifted(spans), n - spans);
  AccumulateRest(acc, row, rowTaps, taps, n, i);
  return std::max(largest, LargestMagnitudeOf(acc + spans, n - spans));
}

template <typename Taps>
void AccumulateRow(float* __restrict acc, const float* __restrict row, std::size_t rowTaps, Taps taps,
                   std::size_t n) {
  if (SixteenLaneVectors()) {
    AccumulateRowAvx512(acc, row, rowTaps, taps, n);
  } else if (WideVectors()) {
    AccumulateRowAvx(acc, row, rowTaps, taps, n);
  } else {
    AccumulateRowSse(acc, row, rowTaps, taps, n);
  }
}

// Phase r of the split gets window[r], window[r + D], ... of the window's first `length` values.
void SplitPhases(PolyphaseFir& f, const float* window, std::size_t length) {
  const auto down = static_cast<std::size_t>(f.rates.downFactor);
  for (std::size_t r = 0; r < down; ++r) {
    float* phase = f.split + r * f.phaseLength;
    for (std::size_t k = r; k < length; k += down) *phase++ = window[k];
  }
}

// With `largest`, folds the outputs' largest magnitude bit pattern into it, and with `inputLargest` the
// inputs' (single rate only).
void Run(PolyphaseFir& f, const float* src, float* dst, std::size_t iterations, std::uint32_t* largest = nullptr,
         std::uint32_t* inputLargest = nullptr) {
  const int up = f.rates.upFactor;
  const auto down = static_cast<std::size_t>(f.rates.downFactor);
  const auto history = static_cast<std::ptrdiff_t>(f.historyLength);
  float acc[kChunkIterations];
  while (iterations > 0) {
    const std::size_t n = std::min(iterations, kChunkIterations);
    const std::size_t inputs = n * down;
    if (f.start + f.historyLength + inputs > f.lineLength) {
      std::memmove(f.line, f.line + f.start, f.historyLength * sizeof(float));
      f.start = 0;
    }
    float* const window = f.line + f.start;
    // The chunk's inputs are in the line before any output is written, so a single-rate filter may
    // write over its input.
    if (inputLargest) {
      CopyWithLargestMagnitude(window + history, src, inputs, *inputLargest);
    } else {
      std::memcpy(window + history, src, inputs * sizeof(float));
    }
    if (down > 1) SplitPhases(f, window, f.historyLength + inputs);
    for (int p = 0; p < up; ++p) {
      // A single output phase lands in order: straight into the output.
      float* const out = up == 1 ? dst : acc;
      const OutputPhase& phase = f.phases[p];
      const float* row = f.rows + static_cast<std::size_t>(phase.row) * f.rowLength;
      const std::ptrdiff_t oldest = history + phase.offset - (static_cast<std::ptrdiff_t>(phase.rowTaps) - 1);
      if (largest && down == 1 && SixteenLaneVectors()) {
        *largest = std::max(*largest, AccumulateRowAvx512Largest(out, row, phase.rowTaps,
                                                                 ContiguousTaps{window + oldest}, n));
      } else if (down == 1) {
        AccumulateRow(out, row, phase.rowTaps, ContiguousTaps{window + oldest}, n);
        if (largest) *largest = std::max(*largest, LargestMagnitudeOf(out, n));
      } else {
        const auto first = static_cast<std::size_t>(oldest);
        const std::size_t r = first % down;
        const SplitTaps taps{f.split + r * f.phaseLength + first / down, r, down, f.phaseLength};
        AccumulateRow(out, row, phase.rowTaps, taps, n);
      }
      if (up == 1) continue;
      for (std::size_t i = 0; i < n; ++i)
        dst[i * static_cast<std::size_t>(up) + static_cast<std::size_t>(p)] = acc[i];
    }
    f.start += inputs;
    src += inputs;
    dst += n * static_cast<std::size_t>(up);
    iterations -= n;
  }
}

}  // namespace

FirFilter* CreateFirFilter(const float* taps, std::size_t tapCount) {
  return Create<FirFilter>(taps, tapCount, RateChange{});
}

void DestroyFirFilter(FirFilter* filter) { Destroy(filter); }

void ProcessFirFilter(FirFilter* filter, const float* src, float* dst, std::size_t count) {
  Run(*filter, src, dst, count);
}

std::uint32_t ProcessFirFilterLargestMagnitude(FirFilter* filter, const float* src, float* dst,
                                               std::size_t count, std::uint32_t* inputLargest) {
  std::uint32_t largest = 0;
  *inputLargest = 0;
  Run(*filter, src, dst, count, &largest, inputLargest);
  return largest;
}

void ResetFirFilter(FirFilter* filter) { ClearHistory(*filter); }

std::size_t FirDelayLineLength(const FirFilter* filter) { return filter->historyLength; }

void GetFirDelayLine(const FirFilter* filter, float* delayLine) {
  std::copy_n(filter->line + filter->start, filter->historyLength, delayLine);
}

void SetFirDelayLine(FirFilter* filter, const float* delayLine) {
  filter->start = 0;
  std::copy_n(delayLine, filter->historyLength, filter->line);
}

MultirateFirFilter* CreateMultirateFirFilter(const float* taps, std::size_t tapCount,
                                             const RateChange& rates) {
  return Create<MultirateFirFilter>(taps, tapCount, rates);
}

void DestroyMultirateFirFilter(MultirateFirFilter* filter) { Destroy(filter); }

void ProcessMultirateFirFilter(MultirateFirFilter* filter, const float* src, float* dst,
                               std::size_t iterations) {
  Run(*filter, src, dst, iterations);
}

void ResetMultirateFirFilter(MultirateFirFilter* filter) { ClearHistory(*filter); }

}  // namespace dsp
