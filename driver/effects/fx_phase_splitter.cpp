#include "driver/effects/fx_phase_splitter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <type_traits>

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

// The coefficients and histories of N splitters as locals of one loop: a double for one, a pair of
// doubles for two, with lane by lane the same arithmetic, so both run at the cost of one.
template <int N>
struct CFxPhaseSplitter::Lanes {
  using T = std::conditional_t<N == 1, double, double __attribute__((vector_size(16)))>;
  using Field = double CFxPhaseSplitter::*;

  explicit Lanes(CFxPhaseSplitter* const* splitters) : s(splitters) {
    p1 = Gather(&CFxPhaseSplitter::p1_), p2 = Gather(&CFxPhaseSplitter::p2_);
    q1 = Gather(&CFxPhaseSplitter::q1_), q2 = Gather(&CFxPhaseSplitter::q2_), q3 = Gather(&CFxPhaseSplitter::q3_);
    x1 = Gather(&CFxPhaseSplitter::x1_), x2 = Gather(&CFxPhaseSplitter::x2_), x3 = Gather(&CFxPhaseSplitter::x3_);
    a1 = Gather(&CFxPhaseSplitter::a1_), a2 = Gather(&CFxPhaseSplitter::a2_);
    b1 = Gather(&CFxPhaseSplitter::b1_), b2 = Gather(&CFxPhaseSplitter::b2_), b3 = Gather(&CFxPhaseSplitter::b3_);
  }
  ~Lanes() {
    Scatter(&CFxPhaseSplitter::x1_, x1), Scatter(&CFxPhaseSplitter::x2_, x2), Scatter(&CFxPhaseSplitter::x3_, x3);
    Scatter(&CFxPhaseSplitter::a1_, a1), Scatter(&CFxPhaseSplitter::a2_, a2);
    Scatter(&CFxPhaseSplitter::b1_, b1), Scatter(&CFxPhaseSplitter::b2_, b2), Scatter(&CFxPhaseSplitter::b3_, b3);
  }
  T Gather(Field f) const {
    if constexpr (N == 1) {
      return s[0]->*f;
    } else {
      return T{s[0]->*f, s[1]->*f};
    }
  }
  void Scatter(Field f, T v) const {
    for (int c = 0; c < N; ++c) s[c]->*f = Lane(v, c);
  }
  static double Lane(T v, int c) {
    if constexpr (N == 1) {
      return v;
    } else {
      return v[c];
    }
  }

  void Run(const float* const* input, float* const* high, float* const* low, ULONG frames) {
    for (ULONG n = 0; n < frames; ++n) {
      T x;
      if constexpr (N == 1) {
        x = double(input[0][n]);
      } else {
        x = T{double(input[0][n]), double(input[1][n])};
      }
      x += kInputOffset;
      const T a = p1 * x + p2 * x1 + x2 - p2 * a1 - p1 * a2;
      const T b = q1 * x + q2 * x1 + q3 * x2 + x3 - q3 * b1 - q2 * b2 - q1 * b3;
      const T h = (a - b) * 0.5, l = (b + a) * 0.5;
      for (int c = 0; c < N; ++c) {
        high[c][n] = float(Lane(h, c));
        low[c][n] = float(Lane(l, c));
      }
      x3 = x2;
      x2 = x1;
      x1 = x;
      a2 = a1;
      a1 = a;
      b3 = b2;
      b2 = b1;
      b1 = b;
    }
  }

  CFxPhaseSplitter* const* s;
  T p1, p2, q1, q2, q3;
  T x1, x2, x3, a1, a2, b1, b2, b3;
};

void CFxPhaseSplitter::Process(const float* input, float* high, float* low, ULONG frames) {
  CFxPhaseSplitter* self = this;
  Lanes<1>(&self).Run(&input, &high, &low, frames);
}

void CFxPhaseSplitter::ProcessPair(CFxPhaseSplitter* const splitters[2], const float* const input[2],
                                   float* const high[2], float* const low[2], ULONG frames) {
  Lanes<2>(splitters).Run(input, high, low, frames);
}

namespace {

// What a group's block needs of the processor: rows and frames of kWidth floats, their widening into a
// register of kWidth doubles and back (rounding as a single conversion does), and the transpose. Four
// lanes with AVX, eight with AVX-512F; neither fuses a multiply and an add.
#pragma GCC push_options
#pragma GCC target("avx")
struct FourLanes {
  static constexpr int kWidth = 4;
  using V = __m256d;
  using Frame = __m128;
  static inline void Load(const float* p, Frame& v) { v = _mm_loadu_ps(p); }
  static inline void Store(float* p, const Frame& v) { _mm_storeu_ps(p, v); }
  static inline void Widen(const Frame& f, V& v) { v = _mm256_cvtps_pd(f); }
  static inline void Narrow(const V& v, Frame& f) { f = _mm256_cvtpd_ps(v); }
  static inline void Transpose(Frame* r) { _MM_TRANSPOSE4_PS(r[0], r[1], r[2], r[3]); }
};
#pragma GCC pop_options

#pragma GCC push_options
#pragma GCC target("avx512f")
struct EightLanes {
  static constexpr int kWidth = 8;
  using V = __m512d;
  using Frame = __m256;
  static inline void Load(const float* p, Frame& v) { v = _mm256_loadu_ps(p); }
  static inline void Store(float* p, const Frame& v) { _mm256_storeu_ps(p, v); }
  // All lanes written; the unmasked forms leave g++ 12 warning of their undefined fill.
  static inline void Widen(const Frame& f, V& v) { v = _mm512_maskz_cvtps_pd(0xFF, f); }
  static inline void Narrow(const V& v, Frame& f) { f = _mm512_maskz_cvtpd_ps(0xFF, v); }
  static inline void Transpose(Frame* r) { dsp::Transpose8x8(r); }
};
#pragma GCC pop_options

}  // namespace

// The splitters of a group as the lanes of one register. A block of kWidth frames is transposed in
// registers from the splitters' rows into frames, each frame takes one step of every recursion at once,
// lane by lane with the single splitter's arithmetic, and both outputs are transposed back. A block is
// read whole before it is written, so an output may be its own input.
template <typename L>
struct CFxPhaseSplitter::Interleaved {
  static constexpr int kWidth = L::kWidth;
  using V = typename L::V;
  using Frame = typename L::Frame;
  using Field = double CFxPhaseSplitter::*;

  [[gnu::always_inline]] static void Gather(CFxPhaseSplitter* const* s, Field f, V& v) {
    for (int c = 0; c < kWidth; ++c) v[c] = s[c]->*f;
  }
  [[gnu::always_inline]] static void Scatter(CFxPhaseSplitter* const* s, Field f, const V& v) {
    for (int c = 0; c < kWidth; ++c) s[c]->*f = v[c];
  }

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
      L::Narrow((b + a) * 0.5, l);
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
    for (; i + kWidth <= frames; i += kWidth) {
      Frame f[kWidth], h[kWidth], l[kWidth];
#pragma GCC unroll 8
      for (int c = 0; c < kWidth; ++c) L::Load(input[c] + i, f[c]);
      L::Transpose(f);
#pragma GCC unroll 8
      for (int j = 0; j < kWidth; ++j) step(f[j], h[j], l[j]);
      L::Transpose(h);
      L::Transpose(l);
#pragma GCC unroll 8
      for (int c = 0; c < kWidth; ++c) L::Store(high[c] + i, h[c]), L::Store(low[c] + i, l[c]);
    }
    for (; i < frames; ++i) {
      Frame f, h, l;
      for (int c = 0; c < kWidth; ++c) f[c] = input[c][i];
      step(f, h, l);
      for (int c = 0; c < kWidth; ++c) high[c][i] = h[c], low[c][i] = l[c];
    }
    Scatter(s, &CFxPhaseSplitter::x1_, x1), Scatter(s, &CFxPhaseSplitter::x2_, x2);
    Scatter(s, &CFxPhaseSplitter::x3_, x3);
    Scatter(s, &CFxPhaseSplitter::a1_, a1), Scatter(s, &CFxPhaseSplitter::a2_, a2);
    Scatter(s, &CFxPhaseSplitter::b1_, b1), Scatter(s, &CFxPhaseSplitter::b2_, b2);
    Scatter(s, &CFxPhaseSplitter::b3_, b3);
  }
};

__attribute__((target("avx"))) void CFxPhaseSplitter::RunFour(CFxPhaseSplitter* const* s, const float* const* input,
                                                   float* const* high, float* const* low, ULONG frames) {
  Interleaved<FourLanes>::Run(s, input, high, low, frames);
}

__attribute__((target("avx512f"))) void CFxPhaseSplitter::RunEight(CFxPhaseSplitter* const* s, const float* const* input,
                                                        float* const* high, float* const* low, ULONG frames) {
  Interleaved<EightLanes>::Run(s, input, high, low, frames);
}

void CFxPhaseSplitter::ProcessGroup(CFxPhaseSplitter* const* splitters, const float* const* input,
                                    float* const* high, float* const* low, ULONG count, ULONG frames) {
  count = std::min(count, kMaxGroup);
  const ULONG width = dsp::SixteenLaneVectors() && count > 4 ? 8 : dsp::WideVectors() && count > 2 ? 4 : 2;
  if (width == 2) {
    ULONG done = 0;
    for (; done + 2 <= count; done += 2)
      ProcessPair(splitters + done, input + done, high + done, low + done, frames);
    if (done < count) splitters[done]->Process(input[done], high[done], low[done], frames);
    return;
  }
  // Lanes past `count` run a copy of the first splitter on silence into scratch blocks.
  static const float kSilence[kGroupChunk] = {};
  float scratch[kGroupChunk];
  for (ULONG first = 0; first < count; first += width) {
    const ULONG used = std::min(width, count - first);
    if (used <= 2 && width == 4) {
      if (used == 2) {
        ProcessPair(splitters + first, input + first, high + first, low + first, frames);
      } else {
        splitters[first]->Process(input[first], high[first], low[first], frames);
      }
      continue;
    }
    CFxPhaseSplitter spare[kMaxGroup];
    CFxPhaseSplitter* lanes[kMaxGroup];
    const float* in[kMaxGroup];
    float* highs[kMaxGroup];
    float* lows[kMaxGroup];
    for (ULONG c = 0; c < width; ++c) {
      if (c < used) {
        lanes[c] = splitters[first + c];
        in[c] = input[first + c];
        highs[c] = high[first + c];
        lows[c] = low[first + c];
      } else {
        spare[c] = *splitters[first];
        spare[c].x1_ = spare[c].x2_ = spare[c].x3_ = spare[c].a1_ = spare[c].a2_ = 0;
        spare[c].b1_ = spare[c].b2_ = spare[c].b3_ = 0;
        lanes[c] = &spare[c];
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
        lowOut[c] = c < used ? lows[c] + done : scratch;
      }
      if (width == 8) {
        RunEight(lanes, inputs, highOut, lowOut, n);
      } else {
        RunFour(lanes, inputs, highOut, lowOut, n);
      }
    }
  }
}
