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

// One splitter's coefficients and histories as locals of a processing loop.
struct CFxPhaseSplitter::Lane {
  explicit Lane(const CFxPhaseSplitter& s)
      : p1(s.p1_), p2(s.p2_), q1(s.q1_), q2(s.q2_), q3(s.q3_), x1(s.x_[0]), x2(s.x_[1]), x3(s.x_[2]),
        a1(s.a_[0]), a2(s.a_[1]), b1(s.b_[0]), b2(s.b_[1]), b3(s.b_[2]) {}
  void Store(CFxPhaseSplitter& s) const {
    s.x_[0] = x1, s.x_[1] = x2, s.x_[2] = x3;
    s.a_[0] = a1, s.a_[1] = a2;
    s.b_[0] = b1, s.b_[1] = b2, s.b_[2] = b3;
  }
  void Step(float input, float& high, float& low) {
    const double x = double(input) + kInputOffset;
    const double a = p1 * x + p2 * x1 + x2 - p2 * a1 - p1 * a2;
    const double b = q1 * x + q2 * x1 + q3 * x2 + x3 - q3 * b1 - q2 * b2 - q1 * b3;
    high = float((a - b) * 0.5);
    low = float((b + a) * 0.5);
    x3 = x2;
    x2 = x1;
    x1 = x;
    a2 = a1;
    a1 = a;
    b3 = b2;
    b2 = b1;
    b1 = b;
  }
  const double p1, p2, q1, q2, q3;
  double x1, x2, x3, a1, a2, b1, b2, b3;
};

void CFxPhaseSplitter::Process(const float* input, float* high, float* low, ULONG frames) {
  Lane lane(*this);
  for (ULONG n = 0; n < frames; ++n) lane.Step(input[n], high[n], low[n]);
  lane.Store(*this);
}

void CFxPhaseSplitter::ProcessPair(CFxPhaseSplitter* const splitters[2], const float* const input[2],
                                   float* const high[2], float* const low[2], ULONG frames) {
  Lane first(*splitters[0]), second(*splitters[1]);
  const float *in0 = input[0], *in1 = input[1];
  float *high0 = high[0], *high1 = high[1], *low0 = low[0], *low1 = low[1];
  for (ULONG n = 0; n < frames; ++n) {
    first.Step(in0[n], high0[n], low0[n]);
    second.Step(in1[n], high1[n], low1[n]);
  }
  first.Store(*splitters[0]);
  second.Store(*splitters[1]);
}
