#include "driver/effects/fx_phase_splitter.h"

#include <cmath>
#include <numbers>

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
  for (double& v : x_) v = 0;
  for (double& v : a_) v = 0;
  for (double& v : b_) v = 0;
}

// The same steps for N independent splitters, lane by lane, so that N > 1 keeps N recursions in flight.
template <int N>
void CFxPhaseSplitter::Run(CFxPhaseSplitter* const* splitters, const float* const* input, float* const* high,
                           float* const* low, ULONG frames) {
  double p1[N], p2[N], q1[N], q2[N], q3[N];
  double x1[N], x2[N], x3[N], a1[N], a2[N], b1[N], b2[N], b3[N];
  for (int c = 0; c < N; ++c) {
    const CFxPhaseSplitter& s = *splitters[c];
    p1[c] = s.p1_, p2[c] = s.p2_, q1[c] = s.q1_, q2[c] = s.q2_, q3[c] = s.q3_;
    x1[c] = s.x_[0], x2[c] = s.x_[1], x3[c] = s.x_[2];
    a1[c] = s.a_[0], a2[c] = s.a_[1];
    b1[c] = s.b_[0], b2[c] = s.b_[1], b3[c] = s.b_[2];
  }
  for (ULONG n = 0; n < frames; ++n) {
    for (int c = 0; c < N; ++c) {
      const double x = double(input[c][n]) + kInputOffset;
      const double a = p1[c] * x + p2[c] * x1[c] + x2[c] - p2[c] * a1[c] - p1[c] * a2[c];
      const double b = q1[c] * x + q2[c] * x1[c] + q3[c] * x2[c] + x3[c] - q3[c] * b1[c] - q2[c] * b2[c] - q1[c] * b3[c];
      high[c][n] = float((a - b) * 0.5);
      low[c][n] = float((b + a) * 0.5);
      x3[c] = x2[c];
      x2[c] = x1[c];
      x1[c] = x;
      a2[c] = a1[c];
      a1[c] = a;
      b3[c] = b2[c];
      b2[c] = b1[c];
      b1[c] = b;
    }
  }
  for (int c = 0; c < N; ++c) {
    CFxPhaseSplitter& s = *splitters[c];
    s.x_[0] = x1[c], s.x_[1] = x2[c], s.x_[2] = x3[c];
    s.a_[0] = a1[c], s.a_[1] = a2[c];
    s.b_[0] = b1[c], s.b_[1] = b2[c], s.b_[2] = b3[c];
  }
}

void CFxPhaseSplitter::Process(const float* input, float* high, float* low, ULONG frames) {
  CFxPhaseSplitter* self = this;
  Run<1>(&self, &input, &high, &low, frames);
}

void CFxPhaseSplitter::ProcessPair(CFxPhaseSplitter* const splitters[2], const float* const input[2],
                                   float* const high[2], float* const low[2], ULONG frames) {
  Run<2>(splitters, input, high, low, frames);
}
