/*
 * Computes a gain for each spectrum bin from a hop's power spectra, recursively from hop to hop.
 * Create builds the object with its arrays and, for the suppressor, a noise tracker. Analyse then
 * turns powers into an absence indicator, a signal-to-noise estimate and a Wiener gain, weights
 * that gain by a presence probability smoothed across bins, and lets AfterGain finish the output.
 * A hop reads the ratios, gains and probabilities its predecessor left, so hops must come in
 * order. The estimates exist in a four-lane and a scalar form that must stay alike.
 */
#include "driver/effects/fx_spectral_gain.h"

#include <xmmintrin.h>

#include <algorithm>
#include <cmath>

#include "driver/effects/fx_buffers.h"
#include "driver/effects/fx_four_lanes.h"
#include "platform/dsp/vector_ops.h"

namespace {

using fx_lanes::Clamp;
using fx_lanes::MaxOf;
using fx_lanes::MinOf;
using fx_lanes::Select;

constexpr float kInitialFloor = 0.031622777f;  // 10^(−1.5)
constexpr float kLowestFloor = 0.01f;
// Weight of the previous hop's result in the a-priori ratio; the rest goes to the current hop's
// excess.
constexpr float kDecisionDirected = 0.92f;
// The least weight of the old noise estimate in the centre extractor; presence raises it towards
// 1.
constexpr float kNoiseSmoothing = 0.85f;
constexpr float kAbsenceSmoothing = 0.95f;
// The limits hold both ratios within ±20 dB, so the Wiener gain xi / (xi + 1) stays between about
// 0.0099 and 0.99 before any indicator weighting.
constexpr float kSnrMin = 0.01f;
constexpr float kSnrMax = 100.0f;
// The noise suppressor's ratio of smoothed power to floor: below the low mark noise, above the high mark
// speech. The centre extractor's mid-to-side excess ratio likewise.
constexpr float kRatioLow = 0.8f;
constexpr float kRatioHigh = 2.4f;
constexpr float kCentreRatioLow = 3.0f;
constexpr float kCentreRatioHigh = 7.0f;
constexpr float kPowerSmoothing = 0.15f;  // weight of the new hop in the centre extractor's powers
// Estimated bins or bands per array, and how many arrays of them.
constexpr LONG kArrays = 13;

// A falling ramp from 1 at low to 0 at high. Between the suppressor's marks 0.8 and 2.4, a ratio
// of 1.6 gives (2.4 − 1.6) / 1.6 = 0.5.
float Indicator(float value, float low, float high) {
  if (value >= high) return 0.0f;
  if (value < low) return 1.0f;
  return (high - value) / (high - low);
}

// Lanes cannot branch, so the ramp is computed for all four and replaced where a lane lies outside
// the marks.
__m128 Indicator(__m128 value, float low, float high) {
  const __m128 h = _mm_set1_ps(high);
  const __m128 between = _mm_div_ps(_mm_sub_ps(h, value), _mm_sub_ps(h, _mm_set1_ps(low)));
  return Select(_mm_cmpge_ps(value, h), _mm_setzero_ps(),
                Select(_mm_cmplt_ps(value, _mm_set1_ps(low)), _mm_set1_ps(1.0f), between));
}

}  // namespace

CFxSpectralGain* CFxSpectralGain::Create(LONG kind, LONG fftSize, LONG hop, LONG rate, float fullScale) {
  if (fftSize < 8 || (fftSize & (fftSize - 1)) != 0 || hop <= 0 || rate <= 0) return nullptr;
  CFxSpectralGain* gain = nullptr;
  if (kind == kNoiseSuppressor)
    gain = new CFxSpectralGain(kind, fftSize, hop, rate, fullScale);
  else if (kind == kCentreExtractor)
    gain = new CFxCentreGain(fftSize, hop, rate, fullScale);
  if (!gain) return nullptr;
  // Build is virtual and therefore runs here: called from the base constructor, it would not reach
  // CFxCentreGain's override. On failure the destructor releases whatever had been allocated.
  if (!gain->Build()) {
    delete gain;
    return nullptr;
  }
  // Needs Build's limit_ and output array. Reset leaves outputGain_ alone, so the fixed gains
  // written here survive it.
  gain->SetFloor(kInitialFloor);
  gain->Reset();
  return gain;
}

// Bin() reads fftSize_ and rate_, so both must stay declared ahead of the bin members. powerFloor_
// lies 50 dB below the square of full scale: 32768 gives about 10737.
CFxSpectralGain::CFxSpectralGain(LONG kind, LONG fftSize, LONG hop, LONG rate, float fullScale)
    : kind_(kind),
      fftSize_(fftSize),
      hop_(hop),
      rate_(rate),
      bins_(fftSize / 2 + 1),
      powerFloor_(float(double(fullScale) * fullScale * 1e-5)),
      bin1k_(Bin(1000)),
      bin3k4_(Bin(3400)) {}

CFxSpectralGain::~CFxSpectralGain() {
  delete bands_;
  delete tracker_;
  FxFree(block_);
}

// Rounds to the nearest bin: 1000 Hz with 512 points at 48000 Hz is 10.67, hence bin 11.
LONG CFxSpectralGain::Bin(double frequency) const { return LONG(fftSize_ * frequency / rate_ + 0.5); }

bool CFxSpectralGain::Build() {
  if (kind_ == kCentreExtractor) {
    limit_ = Bin(3400);
  } else if (rate_ == 8000 || rate_ == 16000) {
    if (!(bands_ = CFxOctaveBands::Create(fftSize_, rate_))) return false;
    // From here on limit_ counts bands, not bins, and so must not be used as an offset into a
    // spectrum.
    limit_ = bands_->BandCount();
  } else {
    limit_ = Bin(8000);
  }
  // Low rates put 8 kHz beyond Nyquist.
  limit_ = std::clamp(limit_, kFxFirstEstimatedBin, bins_);

  const LONG n = limit_;
  if (!(block_ = FxZeroedFloats(kArrays * n + 2 * bins_))) return false;
  // The list below must name exactly kArrays arrays of n floats; outputGain_ and scratch_ follow
  // with bins_ floats each, which uses up the block.
  float* next = block_;
  for (float** array :
       {&noise_, &previousSnr_, &prioriSnr_, &presence_, &absence_, &previousGain_, &bandPower_, &indicator_,
        &gain_, &smoothedMid_, &smoothedSide_, &midExcess_, &sideExcess_}) {
    *array = next;
    next += n;
  }
  outputGain_ = next;
  scratch_ = next + bins_;
  if (kind_ == kNoiseSuppressor && !(tracker_ = CFxNoiseFloorTracker::Create(n, hop_, rate_, powerFloor_)))
    return false;
  return true;
}

// Estimated bins pick up a new floor at the next Analyse. The fixed ones are written at once: the
// lowest bins, and those from limit_ up, which get the floor in the centre extractor and unity in
// a suppressor without bands.
void CFxSpectralGain::SetFloor(float gain) {
  floor_ = std::max(gain, kLowestFloor);
  dsp::Set(floor_, outputGain_, size_t(kFxFirstEstimatedBin));
  if (kind_ == kCentreExtractor)
    dsp::Set(floor_, outputGain_ + limit_, size_t(bins_ - limit_));
  else if (!bands_)
    dsp::Set(1.0f, outputGain_ + limit_, size_t(bins_ - limit_));
}

// Ratio and gain start at 1, so the first hop's a-priori ratio is at least 0.92 and its Wiener
// gain, before any indicator weighting, at least 0.92 / 1.92 ≈ 0.48. Absence also starts at 1, so
// the first q lies between 0.95 and 0.99.
void CFxSpectralGain::Reset() {
  const size_t n = size_t(limit_);
  dsp::Zero(noise_, n);
  dsp::Set(1.0f, previousSnr_, n);
  dsp::Zero(prioriSnr_, n);
  dsp::Set(1.0f, presence_, n);
  dsp::Set(1.0f, absence_, n);
  dsp::Set(1.0f, previousGain_, n);
  dsp::Zero(bandPower_, n);
  dsp::Zero(indicator_, n);
  dsp::Zero(gain_, n);
  dsp::Set(powerFloor_, smoothedMid_, n);
  dsp::Set(powerFloor_, smoothedSide_, n);
  dsp::Zero(midExcess_, n);
  dsp::Zero(sideExcess_, n);
}

void CFxSpectralGain::SmoothedBandPower(const float* power) {
  // Raw bins below 1 kHz, then wider smoothing where the bins are denser than the harmonics of a voice;
  // each smoothed stretch keeps its edges raw so that the kernel stays inside it.
  const LONG first = kFxFirstEstimatedBin;
  // The clamps keep first ≤ rawEnd ≤ midEnd ≤ limit_, so at low limits a stretch may become empty
  // but never gets a negative length.
  const LONG rawEnd = std::clamp(bin1k_, first, limit_);
  const LONG midEnd = std::clamp(bin3k4_, rawEnd, limit_);
  dsp::Copy(power + first, bandPower_ + first, size_t(rawEnd - first));
  // The inner bins four at a time, each lane with FxSmoothAt's products and sums in its order.
  auto stretch = [&](LONG from, LONG to, FxSmoothingKernel kernel) {
    LONG k = from;
    for (; k < to && k < from + kernel.half; ++k) bandPower_[k] = power[k];
    // The maximum covers stretches shorter than two half-widths, which stay raw throughout. With a
    // half-width of 2, bins 10 to 29 keep 10, 11, 28 and 29 raw.
    const LONG innerEnd = std::max(k, to - kernel.half);
    // Since k + 4 ≤ innerEnd, the furthest load ends at bin to − 1, inside the stretch.
    for (; k + 4 <= innerEnd; k += 4) {
      __m128 sum = _mm_mul_ps(_mm_set1_ps(kernel.taps[0]), _mm_loadu_ps(power + k));
      for (LONG j = 1; j <= kernel.half; ++j) {
        const __m128 pair = _mm_add_ps(_mm_loadu_ps(power + k - j), _mm_loadu_ps(power + k + j));
        sum = _mm_add_ps(sum, _mm_mul_ps(_mm_set1_ps(kernel.taps[j]), pair));
      }
      _mm_storeu_ps(bandPower_ + k, sum);
    }
    for (; k < innerEnd; ++k) bandPower_[k] = FxSmoothAt(power, k, kernel);
    for (; k < to; ++k) bandPower_[k] = power[k];
  };
  stretch(rawEnd, midEnd, FxSmoothingKernelOfLevel(1));
  stretch(midEnd, limit_, FxSmoothingKernelOfLevel(2));
}

// The returned array belongs to this object and is overwritten by the next hop. power2 is read by
// the centre extractor alone.
const float* CFxSpectralGain::Analyse(const float* power1, const float* power2) {
  const LONG first = kFxFirstEstimatedBin;
  const bool centre = kind_ == kCentreExtractor;
  if (centre) {
    for (LONG k = first; k < limit_; ++k) {
      smoothedMid_[k] = kPowerSmoothing * power1[k] + (1.0f - kPowerSmoothing) * smoothedMid_[k];
      midExcess_[k] = std::max(smoothedMid_[k] - powerFloor_, 0.0f);
      smoothedSide_[k] = kPowerSmoothing * power2[k] + (1.0f - kPowerSmoothing) * smoothedSide_[k];
      // Held at powerFloor_ rather than 0 because it is the divisor of the mid-to-side ratio. Over
      // a silent side, a mid excess of seven power floors gives 7 and thus an indicator of 0.
      sideExcess_[k] = std::max(smoothedSide_[k] - powerFloor_, powerFloor_);
    }
  } else {
    if (bands_)
      bands_->Bands(power1, bandPower_);
    else
      SmoothedBandPower(power1);
    tracker_->Update(bandPower_);
  }
  // The centre extractor has no tracker; its branches below never read these two pointers.
  const float* trackerRatio = centre ? nullptr : tracker_->Ratio();
  const float* trackerMinimum = centre ? nullptr : tracker_->Minimum();

  // The element-wise part four bins at a time up to the exponent, the exponent from the library bin by
  // bin, then the presence four at a time; the bins past the last four take the scalar form.
  const LONG vectorEnd = first + (limit_ - first) / 4 * 4;
  EstimateFourAtATime(first, vectorEnd, trackerRatio, trackerMinimum);
  for (LONG k = first; k < vectorEnd; ++k) scratch_[k] = std::exp(-scratch_[k]);
  // This overwrites the previous hop's presence, which EstimateFourAtATime needs, so it has to
  // come after that call.
  for (LONG k = first; k < vectorEnd; k += 4) {
    const __m128 q = _mm_loadu_ps(absence_ + k);
    const __m128 present = _mm_sub_ps(_mm_set1_ps(1.0f), q);
    const __m128 odds = _mm_mul_ps(_mm_mul_ps(_mm_add_ps(_mm_loadu_ps(prioriSnr_ + k), _mm_set1_ps(1.0f)), q),
                                   _mm_loadu_ps(scratch_ + k));
    _mm_storeu_ps(presence_ + k, _mm_div_ps(present, MaxOf(_mm_add_ps(present, odds), _mm_set1_ps(0.01f))));
  }
  for (LONG k = vectorEnd; k < limit_; ++k) {
    const float indicator = centre
                                ? Indicator(midExcess_[k] / sideExcess_[k], kCentreRatioLow, kCentreRatioHigh)
                                : Indicator(trackerRatio[k], kRatioLow, kRatioHigh);
    indicator_[k] = indicator;
    // The cap at 0.99 keeps 1 − q above zero, so presence can recover after long noise. With the
    // indicator at 0, q falls by 5 % a hop and takes 14 hops from 0.99 to below 0.5.
    const float q = std::min((1.0f - kAbsenceSmoothing) * indicator + kAbsenceSmoothing * absence_[k], 0.99f);
    absence_[k] = q;

    float snr;  // a-posteriori
    if (centre) {
      // Noise follows the mid slowly while speech is likely present; where the side explains the mid it
      // is the mid.
      const float alpha = kNoiseSmoothing + (1.0f - kNoiseSmoothing) * presence_[k];
      // presence_ still holds the previous hop's smoothed value here. At 1 alpha is 1 and the
      // noise stands still; at 0 it takes 15 % of the mid.
      const float noise = (1.0f - alpha) * smoothedMid_[k] + alpha * noise_[k];
      // An indicator of 0 drops the noise to powerFloor_, so the mid then counts as signal.
      noise_[k] = std::max(noise - powerFloor_, 0.0f) * indicator + powerFloor_;
      snr = smoothedMid_[k] / std::max(noise_[k], powerFloor_);
    } else {
      noise_[k] = trackerMinimum[k];
      snr = trackerRatio[k];
    }
    snr = std::clamp(snr, kSnrMin, kSnrMax);

    const float g0 = previousGain_[k];
    // The squared previous gain times the previous ratio estimates the last hop's speech-to-noise
    // ratio. With gain 0.5, previous ratio 4 and current ratio 3: 0.92 · 0.25 · 4 + 0.08 · 2 =
    // 1.08, a Wiener gain of about 0.52.
    const float xi = std::clamp(kDecisionDirected * g0 * g0 * previousSnr_[k] +
                                    (1.0f - kDecisionDirected) * std::max(snr - 1.0f, 0.0f),
                                kSnrMin, kSnrMax);
    prioriSnr_[k] = xi;
    previousSnr_[k] = snr;
    float wiener = xi / (xi + 1.0f);
    if (centre) wiener *= 1.0f - indicator;
    // The floored gain is stored for the next hop, while the exponent below uses the unfloored
    // one.
    previousGain_[k] = std::max(wiener, floor_);

    const float v = snr * wiener;
    // With q = 0.5, xi = 1 and v = 1 this is 0.5 / (0.5 + 2 · 0.5 · 0.368) ≈ 0.58. A larger v
    // shrinks the exponential and pushes presence towards 1.
    presence_[k] = (1.0f - q) / std::max((1.0f - q) + (xi + 1.0f) * q * std::exp(-v), 0.01f);
  }

  // Four bins at a time, each with the scalar form's products and sums in its order.
  dsp::Copy(presence_, scratch_, size_t(limit_));
  // Presence is smoothed across neighbouring bins from the copy, so no sum picks up an already
  // smoothed neighbour: a lone 1 among zeros becomes 0.2, 0.6, 0.2. The first and last estimated
  // bins keep their value.
  const __m128 edge = _mm_set1_ps(0.2f), middle = _mm_set1_ps(0.6f);
  LONG k = first + 1;
  for (; k + 4 <= limit_ - 1; k += 4) {
    const __m128 sum = _mm_add_ps(_mm_mul_ps(edge, _mm_loadu_ps(scratch_ + k - 1)),
                                  _mm_mul_ps(middle, _mm_loadu_ps(scratch_ + k)));
    _mm_storeu_ps(presence_ + k, _mm_add_ps(sum, _mm_mul_ps(edge, _mm_loadu_ps(scratch_ + k + 1))));
  }
  for (; k < limit_ - 1; ++k) presence_[k] = 0.2f * scratch_[k - 1] + 0.6f * scratch_[k] + 0.2f * scratch_[k + 1];

  dsp::Set(floor_, gain_, size_t(first));
  const __m128 floor = _mm_set1_ps(floor_);
  for (k = first; k + 4 <= limit_; k += 4) {
    const __m128 product = _mm_mul_ps(_mm_loadu_ps(presence_ + k), _mm_loadu_ps(previousGain_ + k));
    // The product can fall below the floor again: 0.1 · 0.5 = 0.05 becomes 0.1 under a floor of
    // 0.1. previousGain_ stays without the presence weight, which thus does not enter the next
    // a-priori ratio through it.
    _mm_storeu_ps(gain_ + k, MaxOf(product, floor));
  }
  for (; k < limit_; ++k) gain_[k] = std::max(presence_[k] * previousGain_[k], floor_);
  // Without bands the copy starts at first and ends at limit_, leaving SetFloor's fixed gains in
  // place.
  if (bands_)
    bands_->Expand(gain_, outputGain_);
  else
    dsp::Copy(gain_ + first, outputGain_ + first, size_t(limit_ - first));
  AfterGain();
  return outputGain_;
}

// Mirrors the scalar loop in Analyse step by step, including the order of products and sums,
// because float arithmetic depends on it. A change to one form must be made in the other, or the
// bins past the last four behave differently.
void CFxSpectralGain::EstimateFourAtATime(LONG from, LONG to, const float* trackerRatio,
                                          const float* trackerMinimum) {
  const bool centre = kind_ == kCentreExtractor;
  const __m128 one = _mm_set1_ps(1.0f), powerFloor = _mm_set1_ps(powerFloor_);
  for (LONG k = from; k < to; k += 4) {
    const __m128 indicator =
        centre ? Indicator(_mm_div_ps(_mm_loadu_ps(midExcess_ + k), _mm_loadu_ps(sideExcess_ + k)), kCentreRatioLow,
                           kCentreRatioHigh)
               : Indicator(_mm_loadu_ps(trackerRatio + k), kRatioLow, kRatioHigh);
    _mm_storeu_ps(indicator_ + k, indicator);
    const __m128 q = MinOf(_mm_add_ps(_mm_mul_ps(_mm_set1_ps(1.0f - kAbsenceSmoothing), indicator),
                                      _mm_mul_ps(_mm_set1_ps(kAbsenceSmoothing), _mm_loadu_ps(absence_ + k))),
                           _mm_set1_ps(0.99f));
    _mm_storeu_ps(absence_ + k, q);

    __m128 snr;
    if (centre) {
      const __m128 alpha = _mm_add_ps(_mm_set1_ps(kNoiseSmoothing),
                                      _mm_mul_ps(_mm_set1_ps(1.0f - kNoiseSmoothing), _mm_loadu_ps(presence_ + k)));
      const __m128 mid = _mm_loadu_ps(smoothedMid_ + k);
      const __m128 noise =
          _mm_add_ps(_mm_mul_ps(_mm_sub_ps(one, alpha), mid), _mm_mul_ps(alpha, _mm_loadu_ps(noise_ + k)));
      // As in the scalar form, the indicator scales only the noise above powerFloor_, so the
      // result never drops below that floor.
      const __m128 kept = _mm_add_ps(_mm_mul_ps(MaxOf(_mm_sub_ps(noise, powerFloor), _mm_setzero_ps()), indicator),
                                     powerFloor);
      _mm_storeu_ps(noise_ + k, kept);
      snr = _mm_div_ps(mid, MaxOf(kept, powerFloor));
    } else {
      _mm_storeu_ps(noise_ + k, _mm_loadu_ps(trackerMinimum + k));
      snr = _mm_loadu_ps(trackerRatio + k);
    }
    snr = Clamp(snr, kSnrMin, kSnrMax);

    const __m128 g0 = _mm_loadu_ps(previousGain_ + k);
    const __m128 carried =
        _mm_mul_ps(_mm_mul_ps(_mm_mul_ps(_mm_set1_ps(kDecisionDirected), g0), g0), _mm_loadu_ps(previousSnr_ + k));
    const __m128 fresh =
        _mm_mul_ps(_mm_set1_ps(1.0f - kDecisionDirected), MaxOf(_mm_sub_ps(snr, one), _mm_setzero_ps()));
    const __m128 xi = Clamp(_mm_add_ps(carried, fresh), kSnrMin, kSnrMax);
    _mm_storeu_ps(prioriSnr_ + k, xi);
    _mm_storeu_ps(previousSnr_ + k, snr);
    __m128 wiener = _mm_div_ps(xi, _mm_add_ps(xi, one));
    if (centre) wiener = _mm_mul_ps(wiener, _mm_sub_ps(one, indicator));
    // Only the stored gain is floored; the exponent's argument takes wiener as it is.
    _mm_storeu_ps(previousGain_ + k, MaxOf(wiener, _mm_set1_ps(floor_)));
    // The exponent's argument, for the library's exponential.
    _mm_storeu_ps(scratch_ + k, _mm_mul_ps(snr, wiener));
  }
}

CFxCentreGain::CFxCentreGain(LONG fftSize, LONG hop, LONG rate, float fullScale)
    : CFxSpectralGain(kCentreExtractor, fftSize, hop, rate, fullScale), bin500_(Bin(500)) {}

CFxCentreGain::~CFxCentreGain() { FxFree(smoothedGain_); }

bool CFxCentreGain::Build() {
  // Keeps the copy length in AfterGain from going negative, whatever the rate.
  bin500_ = std::clamp(bin500_, kFxFirstEstimatedBin, bins_);
  return CFxSpectralGain::Build() && (smoothedGain_ = FxZeroedFloats(bins_)) != nullptr;
}

void CFxCentreGain::Reset() {
  CFxSpectralGain::Reset();
  dsp::Zero(smoothedGain_, size_t(bins_));
}

// Averages each gain with its own history at equal weight: after a reset a steady 0.8 yields 0.4,
// 0.6, 0.7. All bins are tracked, but only those below bin500_ are written back; the others keep
// the current hop's gain.
void CFxCentreGain::AfterGain() {
  for (LONG k = kFxFirstEstimatedBin; k < bins_; ++k)
    smoothedGain_[k] = 0.5f * (smoothedGain_[k] + outputGain_[k]);
  dsp::Copy(smoothedGain_ + kFxFirstEstimatedBin, outputGain_ + kFxFirstEstimatedBin,
            size_t(bin500_ - kFxFirstEstimatedBin));
}
