/*
 * Changes one channel's sample rate with FIR filters that double it, quadruple it or divide it by
 * six. The coefficient tables are stored as halves or single phases and unfolded at compile time.
 * Each stage needs the samples of earlier calls: the doubler keeps them in the caller's line, the
 * other two inside their object. A channel therefore needs its own line or object, and its blocks
 * must arrive in order.
 */
#include "driver/engine/fx_output_stages.h"

#include <cstring>

#include "driver/engine/fx_rate_tables.h"

namespace {

constexpr int kTaps4x = CFxInterpolator4x::kTaps;
// The quarter phase; the three-quarter phase is the same filter reversed.
constexpr float kPhase1[kTaps4x] = {
    -1.724036e-05f, 7.939908e-05f, -0.0002366484f, 0.0005695734f,  -0.001196326f, 0.002279525f,
    -0.004033408f,  0.006734461f,  -0.01074359f,   0.01655864f,    -0.02494348f,  0.03726379f,
    -0.05647328f,   0.09076328f,   -0.1747556f,    0.899241f,      0.2968934f,    -0.1212808f,
    0.07075325f,    -0.04570096f,  0.03048452f,    -0.02036504f,   0.01338627f,   -0.008548574f,
    0.005245358f,   -0.003056983f, 0.001668785f,   -0.0008371779f, 0.0003747308f, -0.0001418964f,
    4.020374e-05f,  -5.075346e-06f};
// The half phase, symmetric: its first half.
constexpr float kPhase2Half[kTaps4x / 2] = {-1.42701e-05f, 8.113596e-05f, -0.0002610651f, 0.0006563644f,
                                            -0.0014199f,   0.002765038f,  -0.004975413f,  0.008418018f,
                                            -0.01356881f,  0.02107228f,   -0.0318868f,    0.04765544f,
                                            -0.07175399f,  0.1129013f,    -0.2032522f,    0.6335832f};

constexpr int kTapsDecimator = CFxDecimator6::kTaps;
// The decimation filter up to its centre tap; it is symmetric about tap 35 and tap 71 is 0.
constexpr float kDecimatorHalf[36] = {
    -0.0001669349f, -0.0004120172f, -0.0006458641f, -0.0007338144f, -0.0005417546f, 0.0f,
    0.000837196f,   0.001764038f,   0.002449926f,   0.002527139f,   0.001723294f,   0.0f,
    -0.002354032f,  -0.004723817f,  -0.006288949f,  -0.006253308f,  -0.004130564f,  0.0f,
    0.005362519f,   0.01055282f,    0.01383032f,    0.01359038f,    0.008907913f,   0.0f,
    -0.01154683f,   -0.02289492f,   -0.03044525f,   -0.03062137f,   -0.02077683f,   0.0f,
    0.03040647f,    0.06692917f,    0.1043737f,     0.13683f,       0.158865f,      0.1666667f};

struct Interpolator4xTables {
  float phase1[kTaps4x];
  float phase2[kTaps4x];
  float phase3[kTaps4x];
};

// Unfolds the three fractional phases. Tap 16 of the half phase mirrors tap 15 (0.6335832), and
// the largest tap, 0.899241, is tap 15 of phase 1 but tap 16 of phase 3.
constexpr Interpolator4xTables MakeInterpolatorTables() {
  Interpolator4xTables t{};
  for (int m = 0; m < kTaps4x; ++m) {
    t.phase1[m] = kPhase1[m];
    t.phase2[m] = m < kTaps4x / 2 ? kPhase2Half[m] : kPhase2Half[kTaps4x - 1 - m];
    t.phase3[m] = kPhase1[kTaps4x - 1 - m];
  }
  return t;
}

struct DecimatorTable {
  float taps[kTapsDecimator];
};

// Tap 36 mirrors tap 34 (0.158865) and tap 70 mirrors tap 0; tap 71 only pads the table to 72.
constexpr DecimatorTable MakeDecimatorTable() {
  DecimatorTable t{};
  for (int k = 0; k < kTapsDecimator; ++k)
    t.taps[k] = k <= 35 ? kDecimatorHalf[k] : k <= 70 ? kDecimatorHalf[70 - k] : 0.0f;
  return t;
}

constexpr Interpolator4xTables kInterpolator = MakeInterpolatorTables();
constexpr DecimatorTable kDecimator = MakeDecimatorTable();

}  // namespace

// The sums run over the taps in order for every output at once, so they vectorise across the block and
// still add up exactly as the filter is written.
void FxUpsample2x(float* line, float* output) {
  const float* h = FxGetRateTables().halfBand;
  float even[kFxRenderFrames] = {};
  // Each coefficient weighs two samples placed evenly about n - 17.5, so the even output falls
  // half a sample before line[n - 17], which the odd output copies unfiltered.
  for (int k = 0; k < kFxHalfBandTaps; ++k) {
    const float* early = line - 35 + k;
    const float* late = line - k;
    for (ULONG n = 0; n < kFxRenderFrames; ++n) even[n] += h[k] * (early[n] + late[n]);
  }
  for (ULONG n = 0; n < kFxRenderFrames; ++n) {
    output[2 * n] = even[n];
    output[2 * n + 1] = line[LONG(n) - 17];
  }
  // The last 36 inputs, line[92] to line[127], become line[-36] to line[-1]. This must follow both
  // loops, which still read the old history.
  std::memmove(line - kFxUpsample2xHistory, line + kFxRenderFrames - kFxUpsample2xHistory,
               kFxUpsample2xHistory * sizeof(float));
}

void CFxInterpolator4x::Process(const float* input, float* output) {
  // The old tail, entries 128 to 158, must move to the front before the new block overwrites
  // entries 31 to 158.
  std::memmove(window_, window_ + kFxRenderFrames, kHistory * sizeof(float));
  std::memcpy(window_ + kHistory, input, kFxRenderFrames * sizeof(float));
  float quarter[kFxRenderFrames] = {};
  float half[kFxRenderFrames] = {};
  float threeQuarter[kFxRenderFrames] = {};
  for (int m = 0; m < kTaps; ++m) {
    const float* w = window_ + m;
    const float a = kInterpolator.phase1[m];
    const float b = kInterpolator.phase2[m];
    const float c = kInterpolator.phase3[m];
    for (ULONG j = 0; j < kFxRenderFrames; ++j) {
      quarter[j] += a * w[j];
      half[j] += b * w[j];
      threeQuarter[j] += c * w[j];
    }
  }
  for (ULONG j = 0; j < kFxRenderFrames; ++j) {
    // For j = 0 this is window_[15], 16 samples before the first new input at entry 31. The other
    // three outputs step by quarters from it towards window_[16].
    output[4 * j] = window_[j + 15];
    output[4 * j + 1] = quarter[j];
    output[4 * j + 2] = half[j];
    output[4 * j + 3] = threeQuarter[j];
  }
}

ULONG CFxDecimator6::Process(const float* input, float* output, ULONG count) {
  ULONG produced = 0;
  for (ULONG i = 0; i < count; ++i) {
    ++index_;
    ring_[index_] = input[i];
    // The counter outlives the call: from a fresh start, three blocks of 128 give 21, 21 and 22
    // outputs, leaving counts of 2, 4 and 0.
    if (++counter_ < kFactor) continue;
    float y = 0.0f;
    // The cast wraps the index into the 256-entry ring: with index_ 3 and k 5, -2 becomes 254. Tap
    // 0 weighs the newest sample.
    for (int k = 0; k < kTaps; ++k) y += ring_[UCHAR(index_ - k)] * kDecimator.taps[k];
    output[produced++] = y;
    counter_ = 0;
  }
  return produced;
}
