#include "driver/effects/fx_phase_splitter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <type_traits>

#include <xmmintrin.h>

#include "platform/dsp/interleave.h"
#include "platform/dsp/setup.h"

namespace {
// Keeps the recursions out of denormal numbers on silence.
constexpr double kInputOffset = 0.00001;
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

// The splitters of a group as the lanes of V (four or eight doubles), their samples interleaved a chunk
// at a time so that each step loads one frame and stores two: the recursions then overlap in one loop,
// lane by lane with the single splitter's arithmetic.
template <typename V, typename Frame>
struct CFxPhaseSplitter::Interleaved {
  static constexpr int kWidth = sizeof(V) / sizeof(double);
  using Field = double CFxPhaseSplitter::*;
  static constexpr ULONG kChunk = 128;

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
    alignas(64) float in[kChunk * kWidth], highs[kChunk * kWidth], lows[kChunk * kWidth];
    for (ULONG start = 0; start < frames; start += kChunk) {
      const ULONG n = std::min(kChunk, frames - start);
      const float* planes[kWidth];
      float* highPlanes[kWidth];
      float* lowPlanes[kWidth];
      for (int c = 0; c < kWidth; ++c) {
        planes[c] = input[c] + start;
        highPlanes[c] = high[c] + start;
        lowPlanes[c] = low[c] + start;
      }
      const auto step = [&](const float* frame, float* h, float* l) __attribute__((always_inline)) {
        Frame f;
        std::memcpy(&f, frame, sizeof f);
        V x = __builtin_convertvector(f, V);
        x += kInputOffset;
        const V a = p1 * x + p2 * x1 + x2 - p2 * a1 - p1 * a2;
        const V b = q1 * x + q2 * x1 + q3 * x2 + x3 - q3 * b1 - q2 * b2 - q1 * b3;
        const Frame hf = __builtin_convertvector((a - b) * 0.5, Frame);
        const Frame lf = __builtin_convertvector((b + a) * 0.5, Frame);
        std::memcpy(h, &hf, sizeof hf);
        std::memcpy(l, &lf, sizeof lf);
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
      if constexpr (kWidth == 4) {
        // Four frames at a time through register transposes, which overlap the recursions' latency.
        for (; i + 4 <= n; i += 4) {
          alignas(16) float four[4][4], h4[4][4], l4[4][4];
          __m128 r0 = _mm_loadu_ps(planes[0] + i), r1 = _mm_loadu_ps(planes[1] + i);
          __m128 r2 = _mm_loadu_ps(planes[2] + i), r3 = _mm_loadu_ps(planes[3] + i);
          _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
          _mm_store_ps(four[0], r0), _mm_store_ps(four[1], r1), _mm_store_ps(four[2], r2), _mm_store_ps(four[3], r3);
          for (int j = 0; j < 4; ++j) step(four[j], h4[j], l4[j]);
          for (float(*out)[4] : {h4, l4}) {
            __m128 o0 = _mm_load_ps(out[0]), o1 = _mm_load_ps(out[1]);
            __m128 o2 = _mm_load_ps(out[2]), o3 = _mm_load_ps(out[3]);
            _MM_TRANSPOSE4_PS(o0, o1, o2, o3);
            float* const* planesOut = out == h4 ? highPlanes : lowPlanes;
            _mm_storeu_ps(planesOut[0] + i, o0), _mm_storeu_ps(planesOut[1] + i, o1);
            _mm_storeu_ps(planesOut[2] + i, o2), _mm_storeu_ps(planesOut[3] + i, o3);
          }
        }
      }
      if (i < n) {
        const float* rest[kWidth];
        float* highRest[kWidth];
        float* lowRest[kWidth];
        for (int c = 0; c < kWidth; ++c) {
          rest[c] = planes[c] + i;
          highRest[c] = highPlanes[c] + i;
          lowRest[c] = lowPlanes[c] + i;
        }
        dsp::Interleave(rest, kWidth, in, n - i);
        for (ULONG j = 0; j < n - i; ++j) step(in + j * kWidth, highs + j * kWidth, lows + j * kWidth);
        dsp::Deinterleave(highs, kWidth, highRest, n - i);
        dsp::Deinterleave(lows, kWidth, lowRest, n - i);
      }
    }
    Scatter(s, &CFxPhaseSplitter::x1_, x1), Scatter(s, &CFxPhaseSplitter::x2_, x2);
    Scatter(s, &CFxPhaseSplitter::x3_, x3);
    Scatter(s, &CFxPhaseSplitter::a1_, a1), Scatter(s, &CFxPhaseSplitter::a2_, a2);
    Scatter(s, &CFxPhaseSplitter::b1_, b1), Scatter(s, &CFxPhaseSplitter::b2_, b2);
    Scatter(s, &CFxPhaseSplitter::b3_, b3);
  }
};

namespace {

using Double4 = double __attribute__((vector_size(32)));
using Double8 = double __attribute__((vector_size(64)));
using Float4 = float __attribute__((vector_size(16)));
using Float8 = float __attribute__((vector_size(32)));

}  // namespace

// Four lanes with AVX (no fused multiply-add), eight with AVX-512F.
__attribute__((target("avx"))) void CFxPhaseSplitter::RunFour(CFxPhaseSplitter* const* s, const float* const* input,
                                                   float* const* high, float* const* low, ULONG frames) {
  Interleaved<Double4, Float4>::Run(s, input, high, low, frames);
}

__attribute__((target("avx512f"))) void CFxPhaseSplitter::RunEight(CFxPhaseSplitter* const* s, const float* const* input,
                                                        float* const* high, float* const* low, ULONG frames) {
  Interleaved<Double8, Float8>::Run(s, input, high, low, frames);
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
  static const float kSilence[Interleaved<Double4, Float4>::kChunk] = {};
  float scratch[Interleaved<Double4, Float4>::kChunk];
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
    for (ULONG done = 0; done < frames; done += Interleaved<Double4, Float4>::kChunk) {
      const ULONG n = std::min(frames - done, Interleaved<Double4, Float4>::kChunk);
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
