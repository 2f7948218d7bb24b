#include "driver/effects/fx_phase_splitter.h"

#include <cmath>
#include <numbers>
#include <type_traits>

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
