/*
 * Runs samples through a recursive filter whose coefficients and history share one array per side.
 * Init loads the sets and rewinds the ring positions; Filter then picks an unrolled routine for
 * the table sizes or a general loop for other shapes. Both read and leave the history in the same
 * ring layout, so a signal may be cut into calls of any length. FilterEach adds a paired run for
 * third-order filters.
 */
#include "driver/voice/voip_iir_filter.h"

namespace {

// The feed-forward values sum to zero, so a constant input decays to nothing.
constexpr float kPreFilter16kB[] = {0.965463221f, -2.89598775f, 2.89598775f, -0.965463221f};
constexpr float kPreFilter16kA[] = {1.0f, -2.92930365f, 2.86147904f, -0.932119250f};
constexpr float kPreFilterOtherB[] = {0.932130456f, -2.79483914f, 2.79483914f, -0.932130456f};
constexpr float kPreFilterOtherA[] = {1.0f, -2.85788584f, 2.72718596f, -0.868867218f};
// These are the first value times 1, 9, 36, 84, 126 and back again, which puts all nine zeros at
// half the sampling rate.
constexpr float kHalfBandB[] = {0.000301138061f, 0.00271024276f, 0.0108409710f, 0.0252955984f,
                                0.0379433967f,   0.0379433967f,  0.0252955984f, 0.0108409710f,
                                0.00271024276f,  0.000301138061f};
constexpr float kHalfBandA[] = {1.0f,         -3.76990128f, 8.61841202f,  -13.6566095f, 16.2446671f,
                                -14.8036385f, 10.3126736f,  -5.32420397f, 1.87801564f,  -0.365343899f};

template <typename T, LONG N>
constexpr LONG Length(const T (&)[N]) {
  return N;
}

bool CopyIn(CVoipArray<float>& array, const float* coefficients, LONG n) {
  // A dropped set is a success with no data, and the null pointer is what later marks that side as
  // absent.
  if (n <= 1) {
    array.Release();
    return true;
  }
  if (!array.Allocate(2 * static_cast<std::size_t>(n), kIirfTag)) return false;
  for (LONG i = 0; i < n; ++i) array[i] = coefficients[i];
  return true;
}

}  // namespace

bool CVoipIirFilter::InitKind(LONG innerRate, LONG kind) {
  switch (kind) {
    case kPreFilter:
      if (innerRate == 16000)
        return Init(kPreFilter16kB, Length(kPreFilter16kB), kPreFilter16kA, Length(kPreFilter16kA));
      return Init(kPreFilterOtherB, Length(kPreFilterOtherB), kPreFilterOtherA, Length(kPreFilterOtherA));
    case kHalfBand: return Init(kHalfBandB, Length(kHalfBandB), kHalfBandA, Length(kHalfBandA));
    // Drops both sets and still succeeds, leaving a filter that copies.
    default: return Init(nullptr, 0, nullptr, 0);
  }
}

bool CVoipIirFilter::Init(const float* b, LONG nb, const float* a, LONG na) {
  valid_ = CopyIn(feedForward_, b, nb) && CopyIn(feedback_, a, na);
  // The lengths follow the arrays, so a dropped set counts as 0 whatever length was passed.
  nb_ = feedForward_.Data() ? nb : 0;
  na_ = feedback_.Data() ? na : 0;
  forwardPosition_ = backPosition_ = 0;
  return valid_;
}

// The filters of the tables, with their histories in registers for the call: the same products, in the
// same order, as the general loop below, without its ring positions. K filters step together, so that
// their recursions overlap.
template <LONG NB, LONG NA, int K>
void CVoipIirFilter::FilterFixed(CVoipIirFilter* const* filters, const float* const* in, float* const* out,
                                 LONG n) {
  const float* b[K];
  const float* a[K];
  float x[K][NB], y[K][NA];  // x[c][j], y[c][j]: filter c's input and output j samples before the current one
  for (int c = 0; c < K; ++c) {
    CVoipIirFilter& f = *filters[c];
    b[c] = f.feedForward_.Data();
    a[c] = f.feedback_.Data();
    // The position is where the next sample will go, and entries after it grow older. With NB = 4
    // and position 2, the inputs 1, 2 and 3 samples back are entries 3, 0 and 1.
    for (LONG j = 1; j < NB; ++j) x[c][j] = b[c][NB + (f.forwardPosition_ + j) % NB];
    for (LONG j = 1; j < NA; ++j) y[c][j] = a[c][NA + (f.backPosition_ + j) % NA];
  }
  for (LONG i = 0; i < n; ++i) {
#pragma GCC unroll 2
    for (int c = 0; c < K; ++c) {
      x[c][0] = in[c][i];
      float acc = 0.0f;
#pragma GCC unroll 10
      for (LONG j = 0; j < NB; ++j) acc += b[c][j] * x[c][j];
#pragma GCC unroll 10
      for (LONG j = 1; j < NA; ++j) acc -= a[c][j] * y[c][j];
      // The input was read above, so `out` may be the same buffer.
      out[c][i] = acc;
#pragma GCC unroll 10
      // Shifts from the oldest end, so that no value is overwritten before it has moved on.
      for (LONG j = NB - 1; j > 0; --j) x[c][j] = x[c][j - 1];
#pragma GCC unroll 10
      // Stops above 1 because y[c][0] is not used; the new output goes straight into place 1.
      for (LONG j = NA - 1; j > 1; --j) y[c][j] = y[c][j - 1];
      y[c][1] = acc;
    }
  }
  // Back into the rings, the next sample to go to position 0.
  for (int c = 0; c < K; ++c) {
    CVoipIirFilter& f = *filters[c];
    f.forwardPosition_ = f.backPosition_ = 0;
    // Entry 0 keeps an old value, which the next sample replaces before it could be read.
    for (LONG j = 1; j < NB; ++j) f.feedForward_[std::size_t(NB + j)] = x[c][j];
    for (LONG j = 1; j < NA; ++j) f.feedback_[std::size_t(NA + j)] = y[c][j];
  }
}

bool CVoipIirFilter::IsThirdOrder() const {
  return feedForward_.Data() && feedback_.Data() && nb_ == 4 && na_ == 4;
}

void CVoipIirFilter::FilterEach(CVoipIirFilter* filters, float* const* samples, LONG count, LONG n) {
  LONG c = 0;
  for (; c + 2 <= count; c += 2) {
    // Pairs are formed by position only: of three third-order filters, the first two step together
    // and the third runs alone.
    if (filters[c].IsThirdOrder() && filters[c + 1].IsThirdOrder()) {
      CVoipIirFilter* const pair[2] = {&filters[c], &filters[c + 1]};
      FilterFixed<4, 4, 2>(pair, samples + c, samples + c, n);
    } else {
      filters[c].Filter(samples[c], n);
      filters[c + 1].Filter(samples[c + 1], n);
    }
  }
  if (c < count) filters[c].Filter(samples[c], n);
}

void CVoipIirFilter::Filter(float* in, LONG n, float* out) {
  if (!out) out = in;
  // Both sides must exist here, as the fixed routine has no branch for an absent one. One-sided
  // filters and other orders take the loop below.
  if (feedForward_.Data() && feedback_.Data()) {
    CVoipIirFilter* const self[1] = {this};
    const float* const from[1] = {in};
    float* const to[1] = {out};
    if (nb_ == 4 && na_ == 4) return FilterFixed<4, 4, 1>(self, from, to, n);
    if (nb_ == 10 && na_ == 10) return FilterFixed<10, 10, 1>(self, from, to, n);
  }
  const float* b = feedForward_.Data();
  float* xHistory = b ? feedForward_.Data() + nb_ : nullptr;
  const float* a = feedback_.Data();
  float* yHistory = a ? feedback_.Data() + na_ : nullptr;
  for (LONG i = 0; i < n; ++i) {
    // With neither set present this value goes straight to the output.
    float acc = in[i];
    if (b) {
      // History entry j places after the newest is the input j samples ago.
      const LONG p = forwardPosition_;
      // Stored before the sum, because b[0] applies to the current input.
      xHistory[p] = acc;
      acc = 0.0f;
      for (LONG j = 0, k = p; j < nb_; ++j, k = k + 1 == nb_ ? 0 : k + 1) acc += b[j] * xHistory[k];
      // The position steps backwards, so walking forwards from it goes from newest to oldest. With
      // three entries, samples land in 0, 2, 1 and then 0 again.
      forwardPosition_ = p == 0 ? nb_ - 1 : p - 1;
    }
    if (a) {
      const LONG q = backPosition_;
      // Starts one past q, at the previous output; entry q holds the oldest value and receives the
      // new output after the sum.
      for (LONG j = 1, k = q + 1 == na_ ? 0 : q + 1; j < na_; ++j, k = k + 1 == na_ ? 0 : k + 1)
        acc -= a[j] * yHistory[k];
      yHistory[q] = acc;
      backPosition_ = q == 0 ? na_ - 1 : q - 1;
    }
    out[i] = acc;
  }
}
