#include "driver/effects/fx_neo_decoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace {

constexpr double kInputFactor = 2965820.799975424;
constexpr double kOutputFactor = 1.0 / 65536.0;
constexpr double kSteadyCoefficient = 0.005;
constexpr double kRoot2 = 1.414213562;
constexpr int kHalfBands = CFxNeoDecoder::kBands / 2;
// Entry n is n with its four bits reversed, such as 3 (0011) to 12 (1100); loading the FFT input
// in this order lets the butterflies work in place and leave the result in natural order.
constexpr int kBitReversed[kHalfBands] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};

// Signed dominance of p over q in (-1, 1).
double Dominance(double p, double q) { return p < q ? (p + 4) / (q + 4) - 1 : 1 - (q + 4) / (p + 4); }

// Surround-dominant corrections, soft below the level `surround` 35355.
void Correct(double& lr, double& cs, double surround) {
  if (cs < 0) {
    const double u = 2 * cs * cs, w = 7 * lr * lr;
    // k grows from 0 at silence to about 1 at 35355 (8e-10 × 35355² ≈ 1). There 1 - 0.3889 =
    // 0.6111 and 1 - 0.75 = 0.25, so the two branches meet without a jump.
    if (surround <= 35355) {
      const double k = 8e-10 * surround * surround;
      cs *= (u - 0.3889) * k + 1;
      lr *= (w - 0.75) * k + 1;
    } else {
      cs *= u + 0.6111;
      lr *= w + 0.25;
    }
  }
  // The corrections can overshoot: lr = 1 may become 7.25 and cs = -1 may become -2.61.
  // Interpolation weights need magnitudes up to 1. A positive cs was not changed, so it needs no
  // upper limit.
  lr = std::clamp(lr, -1.0, 1.0);
  cs = std::max(cs, -1.0);
}

// The three largest of `values` with their indices, largest first.
struct Strongest {
  // Lower than any mean magnitude, so even zero envelopes take the slots.
  double value[3] = {-1, -1, -1};
  int index[3] = {0, 0, 0};
};
Strongest FindStrongest(const double* values, int count) {
  Strongest s;
  for (int g = 0; g < count; ++g) {
    for (int r = 0; r < 3; ++r) {
      // The strict comparison leaves the lower index in front on a tie. Values 5, 9, 7 give 5,
      // then 9 5, then 9 7 5.
      if (values[g] > s.value[r]) {
        for (int m = 2; m > r; --m) {
          s.value[m] = s.value[m - 1];
          s.index[m] = s.index[m - 1];
        }
        s.value[r] = values[g];
        s.index[r] = g;
        break;
      }
    }
  }
  return s;
}

// Roughly 48000 / rate, which keeps the smoothing time similar when sub-blocks come faster or
// slower: 96000 gives 0.5 and 32000 gives 1.5. Unlisted rates count as 48000.
double RateFactor(ULONG rate) {
  switch (rate) {
    case 32000: return 1.5;
    case 44100: return 1.088;
    case 64000: return 1 / 1.3333;
    case 88200: return 1 / 1.8375;
    case 96000: return 0.5;
    case 176400:
    case 192000: return 0.25;
    default: return 1.0;
  }
}

// A band is twice as wide in hertz at 96000 as at 48000, so group 3 reads column 6 there and
// column 12 at four times the rate; groups past the table share its last column.
int ThresholdColumn(ULONG rate, int group) {
  if (rate == 88200 || rate == 96000) return std::min(2 * group, kNeoThresholdColumns - 1);
  if (rate == 176400 || rate == 192000) return group < 3 ? 4 * group : kNeoThresholdColumns - 1;
  return group;
}

// One radix-2 stage of the 16-point FFT, with the stage's own twiddles.
template <int Half>
void Butterflies(double* re, double* im, const double* wr, const double* wi) {
  for (int start = 0; start < kHalfBands; start += 2 * Half) {
    for (int j = 0; j < Half; ++j) {
      // p and q lie Half apart: with Half = 2 the pairs are (0, 2), (1, 3), (4, 6) and so on.
      const int p = start + j, q = p + Half;
      const double tr = re[q] * wr[j] - im[q] * wi[j], ti = re[q] * wi[j] + im[q] * wr[j];
      // The q values are written first, since both results need the old value at p.
      re[q] = re[p] - tr;
      im[q] = im[p] - ti;
      re[p] += tr;
      im[p] += ti;
    }
  }
}

enum Output { kFrontLeft, kFrontRight, kCentre, kRearLeft, kRearRight, kSideLeft, kSideRight };
constexpr int kLineOf[7] = {0, 1, 4, 2, 3, 6, 7};

}  // namespace

HRESULT CFxNeoDecoder::Init(ULONG outputs, ULONG rate) {
  outputs_ = outputs == 7 ? 7 : 5;
  rate_ = rate;
  // These survive a change of mode, so they are cleared here and not in Configure. The rate and
  // output count must already be set when Configure runs, as it picks its tables by them.
  std::fill(std::begin(broadband_), std::end(broadband_), 0.0);
  historyIndex_ = 0;
  tonal_ = false;
  // Configured from the start, so that a mode word of 0 decodes too.
  Configure(0, setLevel_);
  return S_OK;
}

void CFxNeoDecoder::SetCentreLevel(FLOAT level) {
  setLevel_ = level;
  // The level acts in mode 2 alone; in other modes it is only remembered for a later switch.
  if (mode_ == 2) level_ = level;
}

void CFxNeoDecoder::SetMode(ULONG mode) {
  // Configure clears the filter histories, so setting the same mode again must not reach it.
  if (mode != mode_) Configure(mode, setLevel_);
}

void CFxNeoDecoder::SetDimension(ULONG index) {
  // Below 7 energy moves from front to rear, above 7 from rear to front, with the same tables: 3
  // and 10 both read entry 3. At 7 the old gains may stay, because DimensionStep returns before
  // using them.
  dimension_ = std::min(index, 14u);
  if (dimension_ < 7) {
    g0_ = FLOAT(kNeoDimensionA[dimension_]);
    g1_ = FLOAT(kNeoDimensionB[dimension_]);
    // The centre feeds two side channels, and 2 × 0.7071² = 1 keeps the power of its share.
    g2_ = FLOAT(0.7071 * kNeoDimensionB[dimension_]);
  } else if (dimension_ > 7) {
    g0_ = FLOAT(kNeoDimensionA[dimension_ - 7]);
    g1_ = g2_ = FLOAT(kNeoDimensionB[dimension_ - 7]);
  }
}

void CFxNeoDecoder::Configure(ULONG mode, FLOAT level) {
  setLevel_ = level;
  mode_ = mode;
  std::memset(analysis_, 0, sizeof(analysis_));
  std::fill(std::begin(analysisStart_), std::end(analysisStart_), 0);
  for (int g = 0; g < kNeoGroups; ++g) {
    // a_ is overridden while a steady tone lasts; configuredA_ is the value it returns to.
    a_[g] = configuredA_[g] = kNeoSecondStage[g];
    b_[g] = 1 - a_[g];
    widths_[g] = rate_ >= 64000 ? kNeoGroupWidthsHighRate[g] : kNeoGroupWidths[g];
    for (int n = 0; n < 3; ++n) th_[n][g] = kNeoThresholds[n][ThresholdColumn(rate_, g)];
  }
  std::copy(std::begin(kNeoSmoothers), std::end(kNeoSmoothers), k_);
  level_ = 1.0f;
  if (mode == 2) {
    level_ = setLevel_;
    k_[3] = k_[2];
  }
  // The coefficients apply once per sub-block, so they follow the sub-block rate.
  for (double& k : k_) k *= RateFactor(rate_);

  std::memset(flags_, 0, sizeof(flags_));
  std::memset(env_, 0, sizeof(env_));
  std::memset(second_, 0, sizeof(second_));
  std::memset(raw_, 0, sizeof(raw_));
  std::memset(smooth_, 0, sizeof(smooth_));
  std::memset(choice_, 0, sizeof(choice_));
  std::memset(synthesis_, 0, sizeof(synthesis_));
  std::fill(std::begin(synthesisHead_), std::end(synthesisHead_), 0);
  std::memset(accumulator_, 0, sizeof(accumulator_));
  for (int n = 0; n < kHalfBands; ++n) {
    const double preAngle = -std::numbers::pi * (4 * n + 1) / (4.0 * kBands);
    const double postAngle = -std::numbers::pi * n / kBands;
    pre_[n][0] = std::cos(preAngle);
    pre_[n][1] = std::sin(preAngle);
    post_[n][0] = std::cos(postAngle);
    post_[n][1] = std::sin(postAngle);
  }
  // The FFT's twiddles stage by stage (half sizes 1, 2, 4, 8): stage `half` takes every (8 / half)-th.
  for (int half = 1, offset = 0; half < kHalfBands; offset += half, half *= 2) {
    for (int j = 0; j < half; ++j) {
      const int n = j * (kHalfBands / (2 * half));
      const double fftAngle = -2 * std::numbers::pi * n / kHalfBands;
      stageTwiddles_[0][offset + j] = std::cos(fftAngle);
      stageTwiddles_[1][offset + j] = std::sin(fftAngle);
    }
  }

  const int count = outputs_ == 7 ? 1 : 0;
  // The corners for full centre dominance come in a separate set for mode 3; those from index 3 on
  // depend only on the output count.
  std::memcpy(corner_[0], kNeoCentreRows[count][mode == 3 ? 0 : 1], sizeof(kNeoCentreRows[0][0]));
  std::memcpy(corner_[3], kNeoOtherRows[count], sizeof(kNeoOtherRows[0]));
}

// Unnormalised DCT-IV of 32 values through a 16-point complex FFT: the even and reversed odd inputs
// pair into complex values, turned by a pre-twiddle, transformed, and turned back by a post-twiddle.
void CFxNeoDecoder::Dct4(const double* in, double* out) const {
  double re[kHalfBands], im[kHalfBands];
  for (int n = 0; n < kHalfBands; ++n) {
    const int to = kBitReversed[n];
    const double a = in[2 * n], b = in[kBands - 1 - 2 * n];
    re[to] = a * pre_[n][0] - b * pre_[n][1];
    im[to] = a * pre_[n][1] + b * pre_[n][0];
  }
  const double* wr = stageTwiddles_[0];
  const double* wi = stageTwiddles_[1];
  // The stages have 1, 2, 4 and 8 twiddles stored in a row, hence the offsets 0, 1, 3 and 7.
  Butterflies<1>(re, im, wr, wi);
  Butterflies<2>(re, im, wr + 1, wi + 1);
  Butterflies<4>(re, im, wr + 3, wi + 3);
  Butterflies<8>(re, im, wr + 7, wi + 7);
  for (int k = 0; k < kHalfBands; ++k) {
    // Real parts fill the even outputs upwards and negated imaginary parts the odd ones downwards:
    // k = 0 writes 0 and 31, k = 1 writes 2 and 29.
    out[2 * k] = re[k] * post_[k][0] - im[k] * post_[k][1];
    out[kBands - 1 - 2 * k] = -(re[k] * post_[k][1] + im[k] * post_[k][0]);
  }
}

const double* CFxNeoDecoder::Append(int channel, const float* input) {
  double* line = analysis_[channel];
  int& start = analysisStart_[channel];
  // With 512 taps the start runs up to 1536. Another step would pass the end at 2048, so the
  // newest 480 samples go back to the front and the 32 new ones follow them.
  if (start + kNeoTaps + int(kSubBlock) > kAnalysisSpan) {
    std::memmove(line, line + start + kSubBlock, (kNeoTaps - kSubBlock) * sizeof(double));
    start = 0;
  } else {
    start += kSubBlock;
  }
  double* history = line + start;
  for (ULONG i = 0; i < kSubBlock; ++i) history[kNeoTaps - kSubBlock + i] = input[i] * kInputFactor;
  return history;
}

void CFxNeoDecoder::Analyse(const double* history, double* bands) {
  // The eight windowed blocks of 64 summed in order, block by block so the sums run side by side.
  double y[64];
  for (int i = 0; i < 64; ++i) y[i] = 0.0 + history[i] * kNeoWindow[i];  // as added to a cleared sum
  for (int j = 1; j < 8; ++j) {
    const double* h = history + 64 * j;
    const double* w = kNeoWindow + 64 * j;
    for (int i = 0; i < 64; ++i) y[i] += h[i] * w[i];
  }
  double x[kBands];
  // Folds the 64 sums to 32, so that a 32-point transform does the whole cosine modulation: x[0]
  // combines y[0], y[31], y[32] and y[63].
  for (int k = 0; k < kBands; ++k) x[k] = y[k] - y[31 - k] - y[32 + k] - y[63 - k];
  Dct4(x, bands);
}

// The overlap-add of the synthesis: for each of the last 16 sub-blocks the ring keeps the halves of its
// transform, already folded (V[i] - V[31 - i], then -(V[31 - i] + V[i])), so that every second one
// weights one window block of 64. The first 32 sums, with the carry, are this sub-block's output; the
// second 32 are the next one's carry.
void CFxNeoDecoder::Synthesise(int output, const double* bands, double* out) {
  int& head = synthesisHead_[output];
  head = (head + 1) % kSynthesisSlots;
  double v[kBands];
  Dct4(bands, v);
  double* slot = synthesis_[output][head];
  for (int i = 0; i < kBands; ++i) {
    slot[i] = v[i] - v[kBands - 1 - i];
    slot[kBands + i] = -(v[kBands - 1 - i] + v[i]);
  }
  double* carry = accumulator_[output];
  double now[kSubBlock], next[kSubBlock];
  for (ULONG j = 0; j < kSubBlock; ++j) {
    now[j] = carry[j] + slot[j] * kNeoWindow[j];
    next[j] = 0.0 + slot[kSubBlock + j] * kNeoWindow[kSubBlock + j];  // as added to a cleared sum
  }
  for (int b = 1; b < 8; ++b) {
    // Steps back two slots per window block; adding the slot count keeps the index from going
    // negative. With head = 5 and b = 3 it is (5 - 6 + 16) % 16 = 15.
    const double* folded = synthesis_[output][(head - 2 * b + kSynthesisSlots) % kSynthesisSlots];
    const double* w = kNeoWindow + 64 * b;
    for (ULONG j = 0; j < kSubBlock; ++j) now[j] += folded[j] * w[j];
    for (ULONG j = 0; j < kSubBlock; ++j) next[j] += folded[kSubBlock + j] * w[kSubBlock + j];
  }
  std::copy_n(now, kSubBlock, out);
  std::copy_n(next, kSubBlock, carry);
}

// Advances the same window that Decode uses, so calls mixed into a running stream would disturb
// it.
void CFxNeoDecoder::AnalyseInto(int channel, const float* input, double* bands) {
  Analyse(Append(channel, input), bands);
}

void CFxNeoDecoder::SynthesiseFrom(int output, const double* bands, double* output32) {
  Synthesise(output, bands, output32);
  for (ULONG i = 0; i < kSubBlock; ++i) output32[i] *= kOutputFactor;
}

void CFxNeoDecoder::Interpolate(double x, double y, double* c) const {
  // Grid: row 3 yi + xi with yi = 0, 1, 2 for y = +1, 0, -1 and xi likewise for x.
  const int xo = x >= 0 ? 0 : 2, yo = y >= 0 ? 0 : 2;
  // The signs pick one quadrant of the grid and the magnitudes weight its four corners, with
  // weights that sum to 1. For x = 0.5 and y = -0.25, corners 4 and 3 get 0.375 each and corners 7
  // and 6 get 0.125 each.
  const double fx = std::fabs(x), fy = std::fabs(y);
  const double* mid = corner_[4];
  const double* side = corner_[3 + xo];
  const double* top = corner_[3 * yo + 1];
  const double* corner = corner_[3 * yo + xo];
  for (int k = 0; k < kNeoCoefficients; ++k) {
    const double near = (1 - fx) * mid[k] + fx * side[k];
    const double far = (1 - fx) * top[k] + fx * corner[k];
    c[k] = (1 - fy) * near + fy * far;
  }
}

void CFxNeoDecoder::SubBlock(float* const* lines) {
  const float* left = lines[0];
  const float* right = lines[1];

  double sumL = 0, sumR = 0, sumC = 0, sumS = 0;
  for (ULONG i = 0; i < kSubBlock; ++i) {
    sumL += std::fabs(left[i]);
    sumR += std::fabs(right[i]);
    sumC += std::fabs(left[i] + right[i]);
    sumS += std::fabs(left[i] - right[i]);
  }
  double* e = broadband_;
  e[0] = 0.1 * sumL / 32 + 0.9 * e[0];
  e[1] = 0.1 * sumR / 32 + 0.9 * e[1];
  // 45.2548 is 32 × √2, which puts the sum and difference on a scale comparable with the single
  // channels.
  e[2] = 0.1 * sumC / 45.254833984 + 0.9 * e[2];
  e[3] = 0.1 * sumS / 45.254833984 + 0.9 * e[3];
  // With a steady left = right = 1000 the envelopes are 1000, 1000, 1414 and 0, so lr is 0 and cs
  // is 1 - 4 / 1418 = 0.997. The added 4 makes silence give 0 instead of a division by zero.
  double lr = Dominance(e[0], e[1]), cs = Dominance(e[2], e[3]);
  Correct(lr, cs, e[3]);

  double bl[kBands], br[kBands];
  Analyse(Append(0, left), bl);
  Analyse(Append(1, right), br);

  for (int g = 0, band = 0; g < kNeoGroups; band += widths_[g], ++g) {
    const int w = widths_[g];
    double sums[4] = {};
    for (int b = band; b < band + w; ++b) {
      sums[0] += std::fabs(bl[b]);
      sums[1] += std::fabs(br[b]);
      sums[2] += std::fabs(bl[b] + br[b]);
      sums[3] += std::fabs(bl[b] - br[b]);
    }
    const double norms[4] = {double(w), double(w), w * kRoot2, w * kRoot2};
    for (int x = 0; x < 4; ++x) {
      env_[x][g] = 0.25 * sums[x] / norms[x] + 0.75 * env_[x][g];
      // a_ and b_ still hold what the previous sub-block's tone decision left; this sub-block's
      // decision follows below.
      second_[x][g] = a_[g] * env_[x][g] + b_[g] * second_[x][g];
    }
    raw_[g][0] = Dominance(second_[0][g], second_[1][g]);
    raw_[g][1] = Dominance(second_[2][g], second_[3][g]);
    Correct(raw_[g][0], raw_[g][1], second_[3][g]);
  }

  // A few strong groups on a channel mark a tone; on both channels for the whole history, a steady one.
  const Strongest sl = FindStrongest(env_[0], kNeoGroups);
  const Strongest sr = FindStrongest(env_[1], kNeoGroups);
  // At most two groups may stand out: 3200, 500, 90 sets the flag as 32 × 90 = 2880. Silence does
  // not, because 0 > 0 is false.
  int leftFlag = sl.value[0] > 32 * sl.value[2];
  int rightFlag = sr.value[0] > 32 * sr.value[2];
  // A channel more than 32 times weaker than the other does not count as tonal.
  if (sl.value[0] * 32 < sr.value[0]) leftFlag = 0;
  if (sr.value[0] * 32 < sl.value[0]) rightFlag = 0;
  flags_[0][historyIndex_] = leftFlag;
  flags_[1][historyIndex_] = rightFlag;

  const bool lowestDominates = (sl.index[0] == 0 && sl.value[0] > 32 * sl.value[2]) ||
                               (sr.index[0] == 0 && sr.value[0] > 32 * sr.value[2]);
  // Unless the lowest group itself stands out, it takes over its neighbour's controls, along with
  // the smoother state so that both continue from the same values.
  if (rate_ <= 96000 && !lowestDominates) {
    raw_[0][0] = raw_[1][0];
    raw_[0][1] = raw_[1][1];
    for (auto& s : smooth_) {
      s[0][0] = s[1][0];
      s[0][1] = s[1][1];
    }
  }

  // Needs 80 flagged sub-blocks in a row on both channels, 2560 frames or about 53 ms at 48 kHz; a
  // single miss ends the state until 80 more have passed.
  bool steady = true;
  for (int i = 0; i < kHistory && steady; ++i) steady = flags_[0][i] && flags_[1][i];
  if (steady) {
    for (int g = 0; g < kNeoGroups; ++g) {
      a_[g] = kSteadyCoefficient;
      b_[g] = 1 - kSteadyCoefficient;
    }
    if ((sl.index[0] < 3 && sl.index[1] < 3) || (sr.index[0] < 3 && sr.index[1] < 3)) {
      for (int g : {sl.index[0], sl.index[1]}) {
        raw_[g][0] = lr;
        raw_[g][1] = cs;
      }
      tonal_ = true;
    }
  } else {
    for (int g = 0; g < kNeoGroups; ++g) {
      a_[g] = configuredA_[g];
      b_[g] = 1 - a_[g];
    }
    // A tone that spreads over the same two low groups on both channels is steered as one, by the
    // stronger group's controls.
    if (sl.index[0] == sr.index[0] && sl.index[1] == sr.index[1] && sl.index[0] < 3 && sl.index[1] < 3) {
      raw_[sl.index[1]][0] = raw_[sl.index[0]][0];
      raw_[sl.index[1]][1] = raw_[sl.index[0]][1];
    }
    tonal_ = false;
  }
  historyIndex_ = (historyIndex_ + 1) % kHistory;

  double bands[7][kBands] = {};
  for (int g = 0, band = 0; g < kNeoGroups; band += widths_[g], ++g) {
    for (int n = 0; n < 4; ++n)
      for (int c = 0; c < 2; ++c) smooth_[n][g][c] = k_[n] * raw_[g][c] + (1 - k_[n]) * smooth_[n][g][c];
    const double magnitude = std::max(std::fabs(raw_[g][0]), std::fabs(raw_[g][1]));
    int speed = 0;
    // The thresholds are tried from index 0 on, and the first one reached picks the smoother; a
    // low steady tone takes speed 3 whatever its magnitude.
    if (tonal_ || magnitude >= th_[0][g]) {
      speed = 3;
    } else if (magnitude >= th_[1][g]) {
      speed = 2;
    } else if (magnitude >= th_[2][g]) {
      speed = 1;
    }
    // All four smoothers restart from the chosen value, so a later change of speed does not jump.
    for (int n = 0; n < 4; ++n) {
      smooth_[n][g][0] = smooth_[speed][g][0];
      smooth_[n][g][1] = smooth_[speed][g][1];
    }
    choice_[g][0] = smooth_[speed][g][0];
    choice_[g][1] = smooth_[speed][g][1];

    double c[kNeoCoefficients];
    Interpolate(choice_[g][0], choice_[g][1], c);
    // The side pair shares the back band, weighted by the left/right control.
    const double p = choice_[g][0];
    // The gains are both 1 at p = 0 and move to 2 and 0 at p = 1; p = 0.25 gives 1.5 and 0.866.
    // The roots need p between -1 and 1.
    const double sideLeft = p >= 0 ? 1 + std::sqrt(p) : std::sqrt(1 + p);
    const double sideRight = p >= 0 ? std::sqrt(1 - p) : 1 + std::sqrt(-p);
    const int end = band + widths_[g];
    // In mode 2 the fronts still pass through the filterbank, which gives them the same delay as
    // the derived channels.
    if (mode_ == 2) {
      std::copy(bl + band, bl + end, bands[kFrontLeft] + band);
      std::copy(br + band, br + end, bands[kFrontRight] + band);
    } else {
      for (int b = band; b < end; ++b) {
        bands[kFrontLeft][b] = c[0] * bl[b] + c[1] * br[b];
        bands[kFrontRight][b] = c[4] * bl[b] + c[5] * br[b];
      }
    }
    for (int b = band; b < end; ++b) {
      const double l = bl[b], r = br[b];
      // The coefficients are pairs of left and right weights, here 2 and 3 for the centre; 8 and 9
      // make the back band, used only with seven outputs.
      bands[kCentre][b] = c[2] * l + c[3] * r;
      bands[kRearLeft][b] = c[6] * l + c[7] * r;
      bands[kRearRight][b] = c[10] * l + c[11] * r;
    }
    if (outputs_ == 7) {
      for (int b = band; b < end; ++b) {
        const double back = 0.707106781 * (c[8] * bl[b] + c[9] * br[b]);
        bands[kSideLeft][b] = sideLeft * back;
        bands[kSideRight][b] = sideRight * back;
      }
    }
  }

  double out[kSubBlock];
  for (int o = 0; o < (writeSides_ ? 7 : 5); ++o) {
    Synthesise(o, bands[o], out);
    const double scale = o == kCentre ? level_ * kOutputFactor : kOutputFactor;
    float* line = lines[kLineOf[o]];
    for (ULONG i = 0; i < kSubBlock; ++i) line[i] = float(scale * out[i]);
  }
  if (mode_ == 2) {
    for (ULONG i = 0; i < kSubBlock; ++i) {
      const float centre = 0.7071f * lines[4][i];
      lines[0][i] -= centre;
      lines[1][i] -= centre;
    }
  }
}

void CFxNeoDecoder::DimensionStep(float* const* lines) {
  if (dimension_ == 7) return;
  float* fl = lines[0];
  float* fr = lines[1];
  float* rl = lines[2];
  float* rr = lines[3];
  float* c = lines[4];
  const bool sides = writeSides_;
  for (ULONG i = 0; i < kSubBlock; ++i) {
    if (dimension_ < 7) {
      // The rear takes its share before the front is scaled down below; swapping the steps would
      // shrink that share by g0_.
      rl[i] += g1_ * fl[i];
      rr[i] += g1_ * fr[i];
      if (sides) {
        lines[6][i] += g2_ * c[i];
        lines[7][i] += g2_ * c[i];
      }
      fl[i] *= g0_;
      fr[i] *= g0_;
      c[i] *= g0_;
    } else {
      // The fronts likewise read the rear lines before those are attenuated.
      fl[i] += g0_ * rl[i];
      fr[i] += g0_ * rr[i];
      rl[i] *= g1_;
      rr[i] *= g1_;
      if (sides) {
        c[i] += g0_ * (lines[6][i] + lines[7][i]);
        lines[6][i] *= g2_;
        lines[7][i] *= g2_;
      }
    }
  }
}

void CFxNeoDecoder::Decode(float* const* lines, ULONG lineCount, ULONG frames) {
  writeSides_ = outputs_ == 7 && lineCount >= 8;
  // Only whole sub-blocks are decoded: of 100 frames the first 96 change, so callers need
  // multiples of 32.
  for (ULONG first = 0; first + kSubBlock <= frames; first += kSubBlock) {
    float* piece[8];
    for (int k = 0; k < 8; ++k) piece[k] = lines[k] + first;
    SubBlock(piece);
    DimensionStep(piece);
  }
}
