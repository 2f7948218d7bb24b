#include "driver/effects/fx_phase_splitter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include <immintrin.h>

#include "platform/dsp/setup.h"
#include "platform/dsp/transpose.h"

namespace {
// Keeps the recursions out of denormal numbers on silence.
constexpr double kInputOffset = 0.00001;
// Frames per group pass: the spare lanes' silence and scratch blocks are this long.
constexpr ULONG kGroupChunk = 128;
}  // namespace

void CFxPhaseSplitter::Design(FLOAT corner, FLOAT rate) {
  const double f = double(corner / rate);
  const double pi = std::numbers::pi;
  const double d = std::sin((0.25 - f) * pi) / std::sin((0.25 + f) * pi);
  const double d2 = d * d;
  p1_ = (d2 + 0.12) / (1.0 + 0.12 * d2);
  p2_ = -2.0 * 1.12 * d / (1.0 + 0.12 * d2);
  const double g = 0.5545 * d2;
  q1_ = -(d2 + 0.5545) * d / (g + 1.0);
  q2_ = (4.109 * d2 + 0.5545) / (g + 1.0);
  q3_ = -(g + 4.109) * d / (g + 1.0);
}

void CFxPhaseSplitter::Init(FLOAT corner, FLOAT rate) {
  Design(corner, rate);
  x1_ = x2_ = x3_ = 0;
  a1_ = a2_ = 0;
  b1_ = b2_ = b3_ = 0;
}

void CFxPhaseSplitter::Process(const float* input, float* high, float* low, ULONG frames) {
  if (low) {
    Run<true>(input, high, low, frames);
  } else {
    Run<false>(input, high, nullptr, frames);
  }
}

template <bool kLow>
void CFxPhaseSplitter::Run(const float* input, float* high, float* low, ULONG frames) {
  // Coefficients and histories as locals of the loop.
  const double p1 = p1_, p2 = p2_, q1 = q1_, q2 = q2_, q3 = q3_;
  double x1 = x1_, x2 = x2_, x3 = x3_, a1 = a1_, a2 = a2_, b1 = b1_, b2 = b2_, b3 = b3_;
  for (ULONG n = 0; n < frames; ++n) {
    double x = double(input[n]);
    x += kInputOffset;
    const double a = p1 * x + p2 * x1 + x2 - p2 * a1 - p1 * a2;
    const double b = q1 * x + q2 * x1 + q3 * x2 + x3 - q3 * b1 - q2 * b2 - q1 * b3;
    high[n] = float((a - b) * 0.5);
    if constexpr (kLow) low[n] = float((b + a) * 0.5);
    x3 = x2;
    x2 = x1;
    x1 = x;
    a2 = a1;
    a1 = a;
    b3 = b2;
    b2 = b1;
    b1 = b;
  }
  x1_ = x1, x2_ = x2, x3_ = x3;
  a1_ = a1, a2_ = a2;
  b1_ = b1, b2_ = b2, b3_ = b3;
}

namespace {

// What a group's block needs of the processor: the rows of kBlock samples of the kWidth splitters, and
// frames of kWidth floats, their widening into a register of kWidth doubles and back (rounding as a
// single conversion does), and the turns between rows and frames. Two lanes with SSE2, four with AVX,
// eight with AVX-512F; none fuses a multiply and an add.
struct TwoLanes {
  static constexpr int kWidth = 2;
  static constexpr int kBlock = 4;
  using V = __m128d;
  using Frame = __m128;  // a row of four samples, or a frame in the lower two lanes
  static inline void Load(const float* p, Frame& v) { v = _mm_loadu_ps(p); }
  static inline void Store(float* p, const Frame& v) { _mm_storeu_ps(p, v); }
  static inline void Widen(const Frame& f, V& v) { v = _mm_cvtps_pd(f); }
  static inline void Narrow(const V& v, Frame& f) { f = _mm_cvtpd_ps(v); }
  static inline void ToFrames(Frame* r) {
    const Frame first = _mm_unpacklo_ps(r[0], r[1]), second = _mm_unpackhi_ps(r[0], r[1]);
    r[0] = first, r[1] = _mm_movehl_ps(first, first), r[2] = second, r[3] = _mm_movehl_ps(second, second);
  }
  static inline void ToRows(Frame* f) {
    const Frame first = _mm_movelh_ps(f[0], f[1]), second = _mm_movelh_ps(f[2], f[3]);
    f[0] = _mm_shuffle_ps(first, second, _MM_SHUFFLE(2, 0, 2, 0));
    f[1] = _mm_shuffle_ps(first, second, _MM_SHUFFLE(3, 1, 3, 1));
  }
};

#pragma GCC push_options
#pragma GCC target("avx")
struct FourLanes {
  static constexpr int kWidth = 4;
  static constexpr int kBlock = 4;
  using V = __m256d;
  using Frame = __m128;
  static inline void Load(const float* p, Frame& v) { v = _mm_loadu_ps(p); }
  static inline void Store(float* p, const Frame& v) { _mm_storeu_ps(p, v); }
  static inline void Widen(const Frame& f, V& v) { v = _mm256_cvtps_pd(f); }
  static inline void Narrow(const V& v, Frame& f) { f = _mm256_cvtpd_ps(v); }
  static inline void ToFrames(Frame* r) { _MM_TRANSPOSE4_PS(r[0], r[1], r[2], r[3]); }
  static inline void ToRows(Frame* f) { ToFrames(f); }
};
#pragma GCC pop_options

#pragma GCC push_options
#pragma GCC target("avx512f")
struct EightLanes {
  static constexpr int kWidth = 8;
  static constexpr int kBlock = 8;
  using V = __m512d;
  using Frame = __m256;
  static inline void Load(const float* p, Frame& v) { v = _mm256_loadu_ps(p); }
  static inline void Store(float* p, const Frame& v) { _mm256_storeu_ps(p, v); }
  // All lanes written; the unmasked forms leave g++ 12 warning of their undefined fill.
  static inline void Widen(const Frame& f, V& v) { v = _mm512_maskz_cvtps_pd(0xFF, f); }
  static inline void Narrow(const V& v, Frame& f) { f = _mm512_maskz_cvtpd_ps(0xFF, v); }
  static inline void ToFrames(Frame* r) { dsp::Transpose8x8(r); }
  static inline void ToRows(Frame* f) { dsp::Transpose8x8(f); }
};
#pragma GCC pop_options

}  // namespace

// The splitters of a group as the lanes of one register. A block of kBlock frames is turned in registers
// from the splitters' rows into frames, each frame takes one step of every recursion at once,
// lane by lane with the single splitter's arithmetic, and the outputs are transposed back; without low
// bands only the high ones are narrowed and turned. A block is read whole before it is written, so an
// output may be its own input.
template <typename L>
struct CFxPhaseSplitter::Interleaved {
  static constexpr int kWidth = L::kWidth;
  static constexpr int kBlock = L::kBlock;
  using V = typename L::V;
  using Frame = typename L::Frame;
  using Field = double CFxPhaseSplitter::*;

  // Unrolled, the lanes are put together in registers; as a loop they went through the stack, and the
  // register load after eight single stores waited for all of them.
  [[gnu::always_inline]] static void Gather(CFxPhaseSplitter* const* s, Field f, V& v) {
#pragma GCC unroll 8
    for (int c = 0; c < kWidth; ++c) v[c] = s[c]->*f;
  }
  [[gnu::always_inline]] static void Scatter(CFxPhaseSplitter* const* s, Field f, const V& v) {
#pragma GCC unroll 8
    for (int c = 0; c < kWidth; ++c) s[c]->*f = v[c];
  }

  template <bool kLow>
  [[gnu::always_inline]] static void Run(CFxPhaseSplitter* const* s, const float* const* input, float* const* high,
                                         float* const* low, ULONG frames) {
    V p1, p2, q1, q2, q3, x1, x2, x3, a1, a2, b1, b2, b3;
    Gather(s, &CFxPhaseSplitter::p1_, p1), Gather(s, &CFxPhaseSplitter::p2_, p2);
    Gather(s, &CFxPhaseSplitter::q1_, q1), Gather(s, &CFxPhaseSplitter::q2_, q2);
    Gather(s, &CFxPhaseSplitter::q3_, q3);
    Gather(s, &CFxPhaseSplitter::x1_, x1), Gather(s, &CFxPhaseSplitter::x2_, x2);
    Gather(s, &CFxPhaseSplitter::x3_, x3);
    Gather(s, &CFxPhaseSplitter::a1_, a1), Gather(s, &CFxPhaseSplitter::a2_, a2);
    Gather(s, &CFxPhaseSplitter::b1_, b1), Gather(s, &CFxPhaseSplitter::b2_, b2);
    Gather(s, &CFxPhaseSplitter::b3_, b3);
    const auto step = [&](const Frame& frame, Frame& h, Frame& l) __attribute__((always_inline)) {
      V x;
      L::Widen(frame, x);
      x += kInputOffset;
      const V a = p1 * x + p2 * x1 + x2 - p2 * a1 - p1 * a2;
      const V b = q1 * x + q2 * x1 + q3 * x2 + x3 - q3 * b1 - q2 * b2 - q1 * b3;
      L::Narrow((a - b) * 0.5, h);
      if constexpr (kLow) L::Narrow((b + a) * 0.5, l);
      x3 = x2;
      x2 = x1;
      x1 = x;
      a2 = a1;
      a1 = a;
      b3 = b2;
      b2 = b1;
      b1 = b;
    };
    ULONG i = 0;
    for (; i + kBlock <= frames; i += kBlock) {
      Frame f[kBlock], h[kBlock], l[kBlock];
#pragma GCC unroll 8
      for (int c = 0; c < kWidth; ++c) L::Load(input[c] + i, f[c]);
      L::ToFrames(f);
#pragma GCC unroll 8
      for (int j = 0; j < kBlock; ++j) step(f[j], h[j], l[j]);
      L::ToRows(h);
#pragma GCC unroll 8
      for (int c = 0; c < kWidth; ++c) L::Store(high[c] + i, h[c]);
      if constexpr (kLow) {
        L::ToRows(l);
#pragma GCC unroll 8
        for (int c = 0; c < kWidth; ++c) L::Store(low[c] + i, l[c]);
      }
    }
    for (; i < frames; ++i) {
      Frame f{}, h, l;
      for (int c = 0; c < kWidth; ++c) f[c] = input[c][i];
      step(f, h, l);
      for (int c = 0; c < kWidth; ++c) {
        high[c][i] = h[c];
        if constexpr (kLow) low[c][i] = l[c];
      }
    }
    Scatter(s, &CFxPhaseSplitter::x1_, x1), Scatter(s, &CFxPhaseSplitter::x2_, x2);
    Scatter(s, &CFxPhaseSplitter::x3_, x3);
    Scatter(s, &CFxPhaseSplitter::a1_, a1), Scatter(s, &CFxPhaseSplitter::a2_, a2);
    Scatter(s, &CFxPhaseSplitter::b1_, b1), Scatter(s, &CFxPhaseSplitter::b2_, b2);
    Scatter(s, &CFxPhaseSplitter::b3_, b3);
  }
};

void CFxPhaseSplitter::ProcessPair(CFxPhaseSplitter* const splitters[2], const float* const input[2],
                                   float* const high[2], float* const low[2], ULONG frames) {
  if (low) {
    Interleaved<TwoLanes>::Run<true>(splitters, input, high, low, frames);
  } else {
    Interleaved<TwoLanes>::Run<false>(splitters, input, high, nullptr, frames);
  }
}

__attribute__((target("avx"))) void CFxPhaseSplitter::RunFour(CFxPhaseSplitter* const* s, const float* const* input,
                                                   float* const* high, float* const* low, ULONG frames) {
  if (low) {
    Interleaved<FourLanes>::Run<true>(s, input, high, low, frames);
  } else {
    Interleaved<FourLanes>::Run<false>(s, input, high, nullptr, frames);
  }
}

__attribute__((target("avx512f"))) void CFxPhaseSplitter::RunEight(CFxPhaseSplitter* const* s, const float* const* input,
                                                        float* const* high, float* const* low, ULONG frames) {
  if (low) {
    Interleaved<EightLanes>::Run<true>(s, input, high, low, frames);
  } else {
    Interleaved<EightLanes>::Run<false>(s, input, high, nullptr, frames);
  }
}

void CFxPhaseSplitter::ProcessGroup(CFxPhaseSplitter* const* splitters, const float* const* input,
                                    float* const* high, float* const* low, ULONG count, ULONG frames) {
  count = std::min(count, kMaxGroup);
  const ULONG width = dsp::SixteenLaneVectors() && count > 4 ? 8 : dsp::WideVectors() && count > 2 ? 4 : 2;
  const auto lowsFrom = [low](ULONG k) { return low ? low + k : nullptr; };
  const auto lowOf = [low](ULONG k) { return low ? low[k] : nullptr; };
  if (width == 2) {
    ULONG done = 0;
    for (; done + 2 <= count; done += 2)
      ProcessPair(splitters + done, input + done, high + done, lowsFrom(done), frames);
    if (done < count) splitters[done]->Process(input[done], high[done], lowOf(done), frames);
    return;
  }
  // Lanes past `count` run on silence into scratch blocks, with the first splitter's coefficients and
  // silent histories. They can share one splitter: they all compute the same.
  static const float kSilence[kGroupChunk] = {};
  float scratch[kGroupChunk];
  for (ULONG first = 0; first < count; first += width) {
    const ULONG used = std::min(width, count - first);
    if (used <= 2 && width == 4) {
      if (used == 2) {
        ProcessPair(splitters + first, input + first, high + first, lowsFrom(first), frames);
      } else {
        splitters[first]->Process(input[first], high[first], lowOf(first), frames);
      }
      continue;
    }
    CFxPhaseSplitter spare;
    const CFxPhaseSplitter& model = *splitters[first];
    spare.p1_ = model.p1_, spare.p2_ = model.p2_, spare.q1_ = model.q1_, spare.q2_ = model.q2_, spare.q3_ = model.q3_;
    CFxPhaseSplitter* lanes[kMaxGroup];
    const float* in[kMaxGroup];
    float* highs[kMaxGroup];
    float* lows[kMaxGroup];
    for (ULONG c = 0; c < width; ++c) {
      if (c < used) {
        lanes[c] = splitters[first + c];
        in[c] = input[first + c];
        highs[c] = high[first + c];
        lows[c] = lowOf(first + c);
      } else {
        lanes[c] = &spare;
        in[c] = kSilence;
        highs[c] = lows[c] = scratch;
      }
    }
    for (ULONG done = 0; done < frames; done += kGroupChunk) {
      const ULONG n = std::min(frames - done, kGroupChunk);
      const float* inputs[kMaxGroup];
      float* highOut[kMaxGroup];
      float* lowOut[kMaxGroup];
      for (ULONG c = 0; c < width; ++c) {
        inputs[c] = c < used ? in[c] + done : kSilence;
        highOut[c] = c < used ? highs[c] + done : scratch;
        lowOut[c] = c < used && low ? lows[c] + done : scratch;
      }
      float* const* lowsOut = low ? lowOut : nullptr;
      if (width == 8) {
        RunEight(lanes, inputs, highOut, lowsOut, n);
      } else {
        RunFour(lanes, inputs, highOut, lowsOut, n);
      }
    }
  }
}
