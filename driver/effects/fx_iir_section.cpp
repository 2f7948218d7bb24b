#include "driver/effects/fx_iir_section.h"

#include <cstring>

namespace {

LONG PartLength(const float* coefficients, LONG length) { return coefficients && length >= 2 ? length : 0; }

// Coefficients followed by a zeroed history; null when the part is absent or the allocation failed.
float* MakePart(const float* coefficients, LONG length) {
  auto* part = static_cast<float*>(FxAlloc(sizeof(float) * 2 * size_t(length)));
  if (!part) return nullptr;
  std::memcpy(part, coefficients, sizeof(float) * size_t(length));
  std::memset(part + length, 0, sizeof(float) * size_t(length));
  return part;
}

// Σ over j in [first, length) of c[j] × h[(pos + j) mod length], as two runs without a wrap test.
inline float CircularDot(const float* c, const float* h, LONG length, LONG pos, LONG first) {
  const LONG split = length - pos;  // from here on j wraps to the start of h
  float acc = 0.0f;
  LONG j = first;
  for (; j < split; ++j) acc += c[j] * h[pos + j];
  for (; j < length; ++j) acc += c[j] * h[j - split];
  return acc;
}

// The same filter, with the same order of operations, for lengths known at compile time: histories and
// coefficients are unpacked into locals for the run (so that the stores to the output cannot make the
// compiler reload them) and the histories packed back, with the positions moved on as the circular form
// would have moved them.
template <LONG kNb, LONG kNa>
void RunFixedOrder(const float* b, float* xHistory, LONG& xPos, const float* a, float* yHistory, LONG& yPos,
                   float* output, const float* input, LONG count) {
  float x[kNb];  // x[j] = x(n - j)
  float y[kNa];  // y[j] = y(n - j); y[0] unused
  for (LONG j = 1; j < kNb; ++j) x[j] = xHistory[(xPos + j) % kNb];
  for (LONG j = 1; j < kNa; ++j) y[j] = yHistory[(yPos + j) % kNa];
  float bc[kNb], ac[kNa];
  for (LONG j = 0; j < kNb; ++j) bc[j] = b[j];
  for (LONG j = 0; j < kNa; ++j) ac[j] = a[j];
  for (LONG n = 0; n < count; ++n) {
    x[0] = input[n];
    float acc = 0.0f;
#pragma GCC unroll 4
    for (LONG j = 0; j < kNb; ++j) acc += bc[j] * x[j];
    float older = 0.0f;
#pragma GCC unroll 4
    for (LONG j = 2; j < kNa; ++j) older += ac[j] * y[j];
    acc = (acc - older) - ac[1] * y[1];
#pragma GCC unroll 4
    for (LONG j = kNb - 1; j > 0; --j) x[j] = x[j - 1];
#pragma GCC unroll 4
    for (LONG j = kNa - 1; j > 1; --j) y[j] = y[j - 1];
    y[1] = output[n] = acc;
  }
  xPos = ((xPos - count) % kNb + kNb) % kNb;
  yPos = ((yPos - count) % kNa + kNa) % kNa;
  for (LONG j = 1; j < kNb; ++j) xHistory[(xPos + j) % kNb] = x[j];
  for (LONG j = 1; j < kNa; ++j) yHistory[(yPos + j) % kNa] = y[j];
}

}  // namespace

bool CFxIirSection::Create(const float* numerator, LONG nb, const float* denominator, LONG na) {
  Free();
  nb_ = PartLength(numerator, nb);
  na_ = PartLength(denominator, na);
  ok_ = true;
  if (nb_ && !(numerator_ = MakePart(numerator, nb_))) ok_ = false;
  if (na_ && !(denominator_ = MakePart(denominator, na_))) ok_ = false;
  if (!ok_) Free();
  return ok_;
}

void CFxIirSection::SetCoefficients(const float* numerator, LONG nb, const float* denominator, LONG na) {
  if (!ok_ || PartLength(numerator, nb) != nb_ || PartLength(denominator, na) != na_) return;
  if (nb_) std::memcpy(numerator_, numerator, sizeof(float) * size_t(nb_));
  if (na_) std::memcpy(denominator_, denominator, sizeof(float) * size_t(na_));
}

void CFxIirSection::Reset() {
  if (numerator_) std::memset(numerator_ + nb_, 0, sizeof(float) * size_t(nb_));
  if (denominator_) std::memset(denominator_ + na_, 0, sizeof(float) * size_t(na_));
  numeratorPos_ = denominatorPos_ = 0;
}

float* CFxIirSection::Process(float* output, const float* input, LONG count) {
  const float* b = numerator_;
  float* x = numerator_ ? numerator_ + nb_ : nullptr;
  const float* a = denominator_;
  float* y = denominator_ ? denominator_ + na_ : nullptr;
  // First to fourth order with both parts: every recursive section the processors use.
  if (nb_ == na_ && nb_ >= 2 && nb_ <= 5) {
    auto run = nb_ == 2   ? RunFixedOrder<2, 2>
               : nb_ == 3 ? RunFixedOrder<3, 3>
               : nb_ == 4 ? RunFixedOrder<4, 4>
                          : RunFixedOrder<5, 5>;
    run(b, x, numeratorPos_, a, y, denominatorPos_, output, input, count);
    return output;
  }
  // The newest sample sits at the current position and older ones follow it, so b[j] meets x(n - j) and
  // a[j] meets y(n - j); the position then steps back to make room for the next one. The previous output
  // is also kept at hand, and its term comes last, so the rest of the sum need not wait for it.
  float previous = y ? y[denominatorPos_ + 1 == na_ ? 0 : denominatorPos_ + 1] : 0.0f;
  for (LONG n = 0; n < count; ++n) {
    float acc = input[n];
    if (b) {
      x[numeratorPos_] = acc;
      acc = CircularDot(b, x, nb_, numeratorPos_, 0);
      numeratorPos_ = numeratorPos_ == 0 ? nb_ - 1 : numeratorPos_ - 1;
    }
    if (a) {
      acc = (acc - CircularDot(a, y, na_, denominatorPos_, 2)) - a[1] * previous;
      y[denominatorPos_] = previous = acc;
      denominatorPos_ = denominatorPos_ == 0 ? na_ - 1 : denominatorPos_ - 1;
    }
    output[n] = acc;
  }
  return output;
}

void CFxIirSection::Free() {
  FxFree(numerator_);
  FxFree(denominator_);
  numerator_ = denominator_ = nullptr;
  na_ = nb_ = 0;
  numeratorPos_ = denominatorPos_ = 0;
  ok_ = false;
}
