#include "driver/engine/fx_phase_splitter.h"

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

// Four splitters with both sections of each in one register of eight doubles: lane c runs splitter c's
// second-order section and lane 4 + c its third-order one, each with the single splitter's arithmetic;
// the terms the second-order section lacks are masked off in its lanes (its x2 term is x2 itself). With
// sixteen lanes this does the group of four in half the operations of four lanes a section, with the
// whole state in registers. Eight frames at a time: the four rows come in as two registers, two frames
// at a time go out of them duplicated into both halves, and two frames' bands leave in one narrowing.
#pragma GCC push_options
#pragma GCC target("avx512f")
template <bool kLow>
struct CFxPhaseSplitter::SectionPairs {
  static constexpr __mmask8 kThird = 0xF0;
  __m512d c0, c1, c2, c4, c5, c6;  // the terms' coefficients, in the order the sections add them
  __m512d x1, x2, x3, y1, y2, y3;  // the last inputs (in both halves) and the sections' last outputs

  static inline __m512d Lanes(double a0, double a1, double a2, double a3, double b0, double b1, double b2,
                              double b3) {
    return _mm512_setr_pd(a0, a1, a2, a3, b0, b1, b2, b3);
  }
  explicit SectionPairs(CFxPhaseSplitter* const* s)
      : c0(Lanes(s[0]->p1_, s[1]->p1_, s[2]->p1_, s[3]->p1_, s[0]->q1_, s[1]->q1_, s[2]->q1_, s[3]->q1_)),
        c1(Lanes(s[0]->p2_, s[1]->p2_, s[2]->p2_, s[3]->p2_, s[0]->q2_, s[1]->q2_, s[2]->q2_, s[3]->q2_)),
        c2(Lanes(1, 1, 1, 1, s[0]->q3_, s[1]->q3_, s[2]->q3_, s[3]->q3_)),
        c4(Lanes(s[0]->p2_, s[1]->p2_, s[2]->p2_, s[3]->p2_, s[0]->q3_, s[1]->q3_, s[2]->q3_, s[3]->q3_)),
        c5(Lanes(s[0]->p1_, s[1]->p1_, s[2]->p1_, s[3]->p1_, s[0]->q2_, s[1]->q2_, s[2]->q2_, s[3]->q2_)),
        c6(Lanes(0, 0, 0, 0, s[0]->q1_, s[1]->q1_, s[2]->q1_, s[3]->q1_)),
        x1(Lanes(s[0]->x1_, s[1]->x1_, s[2]->x1_, s[3]->x1_, s[0]->x1_, s[1]->x1_, s[2]->x1_, s[3]->x1_)),
        x2(Lanes(s[0]->x2_, s[1]->x2_, s[2]->x2_, s[3]->x2_, s[0]->x2_, s[1]->x2_, s[2]->x2_, s[3]->x2_)),
        x3(Lanes(s[0]->x3_, s[1]->x3_, s[2]->x3_, s[3]->x3_, s[0]->x3_, s[1]->x3_, s[2]->x3_, s[3]->x3_)),
        y1(Lanes(s[0]->a1_, s[1]->a1_, s[2]->a1_, s[3]->a1_, s[0]->b1_, s[1]->b1_, s[2]->b1_, s[3]->b1_)),
        y2(Lanes(s[0]->a2_, s[1]->a2_, s[2]->a2_, s[3]->a2_, s[0]->b2_, s[1]->b2_, s[2]->b2_, s[3]->b2_)),
        y3(Lanes(0, 0, 0, 0, s[0]->b3_, s[1]->b3_, s[2]->b3_, s[3]->b3_)) {}

  void Save(CFxPhaseSplitter* const* s) const {
    alignas(64) double v[6][8];
    _mm512_store_pd(v[0], x1), _mm512_store_pd(v[1], x2), _mm512_store_pd(v[2], x3);
    _mm512_store_pd(v[3], y1), _mm512_store_pd(v[4], y2), _mm512_store_pd(v[5], y3);
    for (int c = 0; c < 4; ++c) {
      s[c]->x1_ = v[0][c], s[c]->x2_ = v[1][c], s[c]->x3_ = v[2][c];
      s[c]->a1_ = v[3][c], s[c]->a2_ = v[4][c];
      s[c]->b1_ = v[3][4 + c], s[c]->b2_ = v[4][4 + c], s[c]->b3_ = v[5][4 + c];
    }
  }

  // One frame, its four samples in both halves: lanes 0-3 answer a, lanes 4-7 b.
  [[gnu::always_inline]] inline __m512d Step(__m512d x) {
    x = _mm512_add_pd(x, _mm512_set1_pd(kInputOffset));
    __m512d v = _mm512_add_pd(_mm512_mul_pd(c0, x), _mm512_mul_pd(c1, x1));
    v = _mm512_add_pd(v, _mm512_mask_mul_pd(x2, kThird, c2, x2));
    v = _mm512_mask_add_pd(v, kThird, v, x3);
    v = _mm512_sub_pd(v, _mm512_mul_pd(c4, y1));
    v = _mm512_sub_pd(v, _mm512_mul_pd(c5, y2));
    v = _mm512_mask_sub_pd(v, kThird, v, _mm512_mul_pd(c6, y3));
    x3 = x2, x2 = x1, x1 = x;
    y3 = y2, y2 = y1, y1 = v;
    return v;
  }

  // Two frames' a and b side by side, then their bands narrowed together: four of frame 0, four of frame 1.
  [[gnu::always_inline]] static inline void Bands(__m512d first, __m512d second, __m256& h, __m256& l) {
    // As shuffles: the intrinsic leaves g++ 12 warning of an undefined fill.
    const __m512d a = __builtin_shufflevector(first, second, 0, 1, 2, 3, 8, 9, 10, 11);
    const __m512d b = __builtin_shufflevector(first, second, 4, 5, 6, 7, 12, 13, 14, 15);
    const __m512d half = _mm512_set1_pd(0.5);
    h = _mm512_maskz_cvtpd_ps(0xFF, _mm512_mul_pd(_mm512_sub_pd(a, b), half));
    if constexpr (kLow) l = _mm512_maskz_cvtpd_ps(0xFF, _mm512_mul_pd(_mm512_add_pd(b, a), half));
  }
  [[gnu::always_inline]] static inline __m512 Join(__m256 lower, __m256 upper) {
    return __builtin_shufflevector(lower, upper, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  }
  // Eight frames of bands, two to a register, back into the four rows.
  [[gnu::always_inline]] static inline void StoreRows(const __m256* bands, float* const* rows, ULONG i) {
    const __m512 early = Join(bands[0], bands[1]), late = Join(bands[2], bands[3]);
    const __m512i first = _mm512_setr_epi32(0, 4, 8, 12, 16, 20, 24, 28, 1, 5, 9, 13, 17, 21, 25, 29);
    const __m512i second = _mm512_setr_epi32(2, 6, 10, 14, 18, 22, 26, 30, 3, 7, 11, 15, 19, 23, 27, 31);
    const __m512 r01 = _mm512_permutex2var_ps(early, first, late);
    const __m512 r23 = _mm512_permutex2var_ps(early, second, late);
    _mm256_storeu_ps(rows[0] + i, __builtin_shufflevector(r01, r01, 0, 1, 2, 3, 4, 5, 6, 7));
    _mm256_storeu_ps(rows[1] + i, __builtin_shufflevector(r01, r01, 8, 9, 10, 11, 12, 13, 14, 15));
    _mm256_storeu_ps(rows[2] + i, __builtin_shufflevector(r23, r23, 0, 1, 2, 3, 4, 5, 6, 7));
    _mm256_storeu_ps(rows[3] + i, __builtin_shufflevector(r23, r23, 8, 9, 10, 11, 12, 13, 14, 15));
  }

  [[gnu::always_inline]] inline void Run(const float* const* input, float* const* high, float* const* low,
                                         ULONG frames) {
    ULONG i = 0;
    for (; i + 8 <= frames; i += 8) {
      const __m512 rows01 = Join(_mm256_loadu_ps(input[0] + i), _mm256_loadu_ps(input[1] + i));
      const __m512 rows23 = Join(_mm256_loadu_ps(input[2] + i), _mm256_loadu_ps(input[3] + i));
      __m256 h[4], l[4];
#pragma GCC unroll 4
      for (int p = 0; p < 4; ++p) {
        // Frames 2p and 2p + 1, each as its four samples twice.
        const int j = 2 * p;
        const __m512i pick = _mm512_setr_epi32(j, 8 + j, 16 + j, 24 + j, j, 8 + j, 16 + j, 24 + j, j + 1, 9 + j,
                                               17 + j, 25 + j, j + 1, 9 + j, 17 + j, 25 + j);
        const __m512 two = _mm512_permutex2var_ps(rows01, pick, rows23);
        const __m512d first = Step(_mm512_maskz_cvtps_pd(0xFF, __builtin_shufflevector(two, two, 0, 1, 2, 3, 4, 5, 6, 7)));
        const __m512d second =
            Step(_mm512_maskz_cvtps_pd(0xFF, __builtin_shufflevector(two, two, 8, 9, 10, 11, 12, 13, 14, 15)));
        Bands(first, second, h[p], l[p]);
      }
      StoreRows(h, high, i);
      if constexpr (kLow) StoreRows(l, low, i);
    }
    for (; i < frames; ++i) {
      alignas(32) float frame[8];
      for (int c = 0; c < 4; ++c) frame[c] = frame[4 + c] = input[c][i];
      const __m512d v = Step(_mm512_maskz_cvtps_pd(0xFF, _mm256_load_ps(frame)));
      __m256 h, l;
      Bands(v, v, h, l);
      alignas(32) float bands[2][8];
      _mm256_store_ps(bands[0], h);
      if constexpr (kLow) _mm256_store_ps(bands[1], l);
      for (int c = 0; c < 4; ++c) {
        high[c][i] = bands[0][c];
        if constexpr (kLow) low[c][i] = bands[1][c];
      }
    }
  }
};
#pragma GCC pop_options

__attribute__((target("avx512f"))) void CFxPhaseSplitter::RunFourSectionPairs(CFxPhaseSplitter* const* s,
                                                                             const float* const* input,
                                                                             float* const* high,
                                                                             float* const* low, ULONG frames) {
  if (low) {
    SectionPairs<true> pairs(s);
    pairs.Run(input, high, low, frames);
    pairs.Save(s);
  } else {
    SectionPairs<false> pairs(s);
    pairs.Run(input, high, nullptr, frames);
    pairs.Save(s);
  }
}

void CFxPhaseSplitter::ProcessGroup(CFxPhaseSplitter* const* splitters, const float* const* input,
                                    float* const* high, float* const* low, ULONG count, ULONG frames) {
  count = std::min(count, kMaxGroup);
  const bool sixteen = dsp::SixteenLaneVectors();
  const ULONG width = sixteen && count > 4 ? 8 : dsp::WideVectors() && count > 2 ? 4 : 2;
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
      } else if (sixteen) {
        RunFourSectionPairs(lanes, inputs, highOut, lowsOut, n);
      } else {
        RunFour(lanes, inputs, highOut, lowsOut, n);
      }
    }
  }
}
