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

void CFxPhaseSplitter::Process(const float* input, float* high, float* low, ULONG frames) {
  double x1 = x_[0], x2 = x_[1], x3 = x_[2];
  double a1 = a_[0], a2 = a_[1];
  double b1 = b_[0], b2 = b_[1], b3 = b_[2];
  for (ULONG n = 0; n < frames; ++n) {
    const double x = double(input[n]) + kInputOffset;
    const double a = p1_ * x + p2_ * x1 + x2 - p2_ * a1 - p1_ * a2;
    const double b = q1_ * x + q2_ * x1 + q3_ * x2 + x3 - q3_ * b1 - q2_ * b2 - q1_ * b3;
    high[n] = float((a - b) * 0.5);
    low[n] = float((b + a) * 0.5);
    x3 = x2;
    x2 = x1;
    x1 = x;
    a2 = a1;
    a1 = a;
    b3 = b2;
    b2 = b1;
    b1 = b;
  }
  x_[0] = x1, x_[1] = x2, x_[2] = x3;
  a_[0] = a1, a_[1] = a2;
  b_[0] = b1, b_[1] = b2, b_[2] = b3;
}
