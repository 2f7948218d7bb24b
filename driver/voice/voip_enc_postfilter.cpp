/*
 * Turns the power spectra of the primary and the reference into a gain per bin, working on 97 or
 * 129 bands in between. Analyse drives each frame: it maps bins to bands, seeds the state on the
 * first frame, and afterwards runs UpdateInputs and then UpdatePresence. In the post-filter these
 * two steps feed its pair of noise trackers, compare their smoothed spectra and leave the results
 * in gain_ and presence_. GetGain then maps the product back to bins, so it has to follow Analyse,
 * and SetPrimaryPower has to come before it because the pitch search reads that power. Several
 * arrays, gamma_ and enhancedPower_ above all, double as scratch, which makes the order of steps
 * matter.
 */
#include "driver/voice/voip_enc_postfilter.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr float kKernel7[7] = {0.04122f, 0.12446f, 0.21329f, 0.25195f, 0.21329f, 0.12446f, 0.04122f};
constexpr float kKernel15[15] = {0.0067553f, 0.019974f, 0.038909f, 0.061916f, 0.085955f,
                                 0.10716f,   0.12175f,  0.12695f,  0.12175f,  0.10716f,
                                 0.085955f,  0.061916f, 0.038909f, 0.019974f, 0.0067553f};
// Group g covers bands kGroupEdges[g] .. kGroupEdges[g + 1] - 1.
constexpr LONG kGroupEdges[23] = {0,  3,  6,  9,  12, 16, 20, 24,  29,  34,  40, 47,
                                  55, 64, 69, 75, 82, 91, 97, 106, 115, 125, 129};
// Group 18 starts at band 97, one past the 4 kHz band. With 18 groups at the lower rate, the loops
// from here to groupCount_ do not run at all.
constexpr LONG kFirstHighGroup = 18;  // groups above 4 kHz
constexpr float kSmoothingKernel[3] = {0.25f, 0.5f, 0.25f};
constexpr float kGainKernel[3] = {0.1f, 0.8f, 0.1f};
constexpr float kBandGainFloor = 0.05f;

constexpr float kMinPitch = 100.0f, kPitchStep = 2.0f, kHarmonicLimit = 1250.0f;
constexpr float kHarmonicWeight = 0.915f;
constexpr int kHarmonicsScored = 15;

// The first and last value of the range are copied; `scratch` holds n values.
void SmoothRange(float* values, LONG n, const float (&kernel)[3], float* scratch) {
  if (n < 3) return;
  for (LONG i = 1; i < n - 1; ++i)
    scratch[i] = kernel[0] * values[i - 1] + kernel[1] * values[i] + kernel[2] * values[i + 1];
  // Results go through scratch because each one needs its left neighbour unsmoothed.
  std::copy(scratch + 1, scratch + n - 1, values + 1);
}

// The result is speech absence: 1 when the power is close to the noise, 0 when it is well above
// it. A ratio of 1.6 gives (2.4 - 1.6) / 1.6 = 0.5.
float PresenceMapping(float ratio) {
  if (ratio > 2.4f) return 0.0f;
  if (ratio < 0.8f) return 1.0f;
  return (2.4f - ratio) / (2.4f - 0.8f);
}

}  // namespace

LONG EncBandOfFrequency(float hertz, float binsPerHertz) {
  if (hertz <= 2000.0f) return LONG(hertz * binsPerHertz + 0.5f);
  if (hertz <= 4000.0f) return 64 + LONG((hertz - 2000.0f) * binsPerHertz * 0.5f + 0.5f);
  return 96 + LONG((hertz - 4000.0f) * binsPerHertz * 0.25f + 0.5f);
}

CEncBandMap::CEncBandMap(LONG rate, LONG length) : rate_(rate), length_(length), bins_(length / 2 + 1) {
  const bool full = rate >= 16000;
  stages_ = full ? 3 : 2;
  // Half the longest kernel in use: 15 taps reach 7 bins to each side, 7 taps reach 3.
  margin_ = full ? 7 : 3;
  // 64 + 32 + 32 bands plus one for the last bin, or 64 + 32 plus one without the third stage.
  bands_ = full ? 129 : 97;
  padded_.Allocate(std::size_t(bins_ + 2 * margin_), kHae2Tag);
}

void CEncBandMap::ToBands(const float* bins, float* bands) {
  float* padded = padded_.Data();
  const LONG m = margin_, k = bins_;
  for (LONG i = 0; i < k; ++i) padded[m + i] = bins[i];
  // Mirrors the spectrum about its first and last bin without repeating them, so the kernel
  // centred on bin length / 2 has values on both sides.
  for (LONG j = 1; j <= m; ++j) {
    padded[m - j] = bins[j];
    padded[m + k - 1 + j] = bins[k - 1 - j];
  }
  auto weighted = [&](const float* kernel, LONG taps, LONG centre) {
    float sum = 0.0f;
    for (LONG t = 0; t < taps; ++t) sum += kernel[t] * padded[m + centre + t - taps / 2];
    return sum;
  };
  for (LONG b = 0; b < 64; ++b) bands[b] = bins[b];
  for (LONG j = 0; j < 32; ++j) bands[64 + j] = weighted(kKernel7, 7, 64 + 2 * j);
  if (stages_ == 3) {
    for (LONG j = 0; j < 32; ++j) bands[96 + j] = weighted(kKernel15, 15, 128 + 4 * j);
    bands[bands_ - 1] = weighted(kKernel15, 15, length_ / 2);
  } else {
    bands[bands_ - 1] = weighted(kKernel7, 7, length_ / 2);
  }
}

void CEncBandMap::ToBins(const float* bands, float* bins) const {
  for (LONG i = 0; i < 64; ++i) bins[i] = bands[i];
  // Integer division repeats a band over its bins: bins 64 and 65 both take band 64. In the next
  // stage, bins 128 to 131 take band 96.
  for (LONG i = 64; i < 128; ++i) bins[i] = bands[64 + (i - 64) / 2];
  if (stages_ == 3)
    for (LONG i = 128; i < length_ / 2; ++i) bins[i] = bands[96 + (i - 128) / 4];
  bins[length_ / 2] = bands[bands_ - 1];
}

CEncSpectrumBase::CEncSpectrumBase(LONG rate)
    : rate_(rate), length_(rate * 32 / 1000), bins_(length_ / 2 + 1), bandMap_(rate, length_) {
  bands_ = bandMap_.Bands();
  const std::size_t nb = std::size_t(bands_);
  // One block holds the ten band arrays. On failure the pointers stay null and valid_ stays false,
  // which is why Analyse checks it first.
  if (!bandMap_.IsValid() || !block_.Allocate(10 * nb, kHea4Tag)) return;
  CVoipArrayCursor<float> cursor(block_);
  cursor.Take(nb, {&gammaPrevious_, &xi_, &lambda_, &gain_, &gamma_, &absenceQ_, &presence_, &spectrum_,
                   &mappedPrimary_, &mappedReference_});
  // With a previous SNR and gain of 1, the first a priori SNR starts from alpha_ instead of from
  // silence.
  std::fill(gammaPrevious_, gammaPrevious_ + nb, 1.0f);
  std::fill(gain_, gain_ + nb, 1.0f);
  std::fill(absenceQ_, absenceQ_ + nb, 0.99f);
  valid_ = true;
}

void CEncSpectrumBase::Analyse(const float* primary, const float* reference) {
  if (!valid_) return;
  if (bandMode_) {
    bandMap_.ToBands(primary, mappedPrimary_);
    primary = mappedPrimary_;
    if (reference) {
      bandMap_.ToBands(reference, mappedReference_);
      reference = mappedReference_;
    }
  }
  // Each object counts its own first frame. The post-filter returns here on its first, so its
  // trackers see no input until the second and are seeded then.
  if (framesToInitialise_ > 0) {
    SetInput(primary);
    --framesToInitialise_;
    return;
  }
  UpdateInputs(primary, reference);
  UpdatePresence(primary, reference);
}

void CEncSpectrumBase::SetInput(const float* y) { std::copy(y, y + bands_, lambda_); }

// Decision-directed estimate: the a priori SNR mixes last frame's SNR after its gain with this
// frame's excess over the noise. With previous SNR 1, gain 1 and gamma 3 it is 0.92 + 0.08 * 2 =
// 1.08. It reads gain_ before UpdatePresence rewrites it, and saves gamma for the next frame.
void CEncSpectrumBase::UpdateSnr() {
  for (LONG k = kFirstBand; k < bands_; ++k) {
    const float gamma = std::clamp(spectrum_[k] / std::max(lambda_[k], kPowerFloor), 0.01f, 100.0f);
    gamma_[k] = gamma;
    const float xi =
        alpha_ * gammaPrevious_[k] * gain_[k] * gain_[k] + (1.0f - alpha_) * std::max(gamma - 1.0f, 0.0f);
    xi_[k] = std::clamp(xi, 0.01f, 100.0f);
    gammaPrevious_[k] = gamma;
  }
}

// A sub-window is 240 / 16 = 15 frames. The counter starts at its end, so the first tracked frame
// already closes a sub-window and sets the noise estimate.
CEncNoiseTracker::CEncNoiseTracker(LONG rate)
    : CEncSpectrumBase(rate), subWindowLength_(int(240.0f / 16.0f)), frameCounter_(subWindowLength_) {
  const std::size_t nb = std::size_t(bands_);
  if (!valid_ || !minima_.Allocate(kSubWindows * nb, kHea3Tag) || !absence_.Allocate(nb, kHea3Tag) ||
      !minimumUpdated_.Allocate(nb, kHea3Tag) || !localMinimum_.Allocate(nb, kHea3Tag)) {
    valid_ = false;
    return;
  }
  // 1e32 stands for "no minimum yet": it loses to the real powers compared with it.
  std::fill(minima_.Data(), minima_.Data() + minima_.Count(), 1e32f);
}

void CEncNoiseTracker::SetInput(const float* y) {
  std::copy(y, y + bands_, spectrum_);
  std::copy(y, y + bands_, lambda_);
  current_ = 0;
  frameCounter_ = subWindowLength_;
  std::fill(minima_.Data(), minima_.Data() + minima_.Count(), 1e32f);
}

// Smooths the spectrum with a factor chosen per band, records minima of twice the smoothed power,
// and derives lambda_ from them. lambda_ can fall on most frames but rises only where a sub-window
// closes.
void CEncNoiseTracker::Track(const float* y) {
  float* s = spectrum_;
  double sumS = 0.0, sumY = 0.0;
  for (LONG k = kFirstBand; k < bands_; ++k) {
    sumS += s[k];
    sumY += y[k];
  }
  const float r = float(sumS / std::max(sumY, double(kPowerFloor)));
  // Near 1 while the smoothed total matches the current total, small when they part. A ratio of 3
  // gives 1 / (4 + 1) = 0.2, which enters the average below as 0.7.
  correction_ = 1.0f / ((r - 1.0f) * (r - 1.0f) + 1.0f);
  smoothedCorrection_ = 0.7f * smoothedCorrection_ + 0.3f * std::max(correction_, 0.7f);

  float* currentMinima = minima_.Data() + std::size_t(current_) * std::size_t(bands_);
  for (LONG k = kFirstBand; k < bands_; ++k) {
    const float deviation = gammaPrevious_[k] - 1.0f;
    // gammaPrevious_ is still last frame's value, as UpdateSnr runs at the end. At 1 the band
    // looks like noise and is smoothed heavily; at 3 the divisor is 5 and the factor drops to its
    // floor of 0.3, so the spectrum follows speech quickly.
    const float alpha = std::max(smoothedCorrection_ * alphaMax_ / (1.0f + deviation * deviation), 0.3f);
    s[k] = alpha * s[k] + (1.0f - alpha) * y[k];
    const bool lower = currentMinima[k] > 2.0f * s[k];
    if (lower) currentMinima[k] = 2.0f * s[k];
    minimumUpdated_[k] = lower;
  }

  if (frameCounter_ == subWindowLength_) {
    for (LONG k = kFirstBand; k < bands_; ++k) {
      // A minimum lowered on the closing frame may still be falling, so it does not count as a
      // local one.
      if (minimumUpdated_[k]) localMinimum_[k] = 0;
      float smallest = minima_[std::size_t(k)];
      for (int w = 1; w < kSubWindows; ++w)
        smallest = std::min(smallest, minima_[std::size_t(w) * std::size_t(bands_) + std::size_t(k)]);
      lambda_[k] = smallest;
      // Lets the estimate follow slowly rising noise before old minima expire. With an overall
      // minimum of 100, a local minimum of 115 is accepted and one of 130 is not.
      if (localMinimum_[k] && 1.2f * smallest > currentMinima[k] && currentMinima[k] > smallest)
        lambda_[k] = currentMinima[k];
      localMinimum_[k] = 0;
    }
    // The next slot holds the oldest sub-window; clearing it limits the memory to 8 * 15 = 120
    // frames.
    current_ = (current_ + 1) % kSubWindows;
    frameCounter_ = 1;
    float* fresh = minima_.Data() + std::size_t(current_) * std::size_t(bands_);
    std::fill(fresh, fresh + bands_, 1e32f);
  } else {
    // The first frame of a sub-window beats the 1e32 fill whatever its level, so it says nothing
    // about a local minimum.
    if (frameCounter_ > 1) {
      for (LONG k = kFirstBand; k < bands_; ++k) {
        if (!minimumUpdated_[k]) continue;
        localMinimum_[k] = 1;
        lambda_[k] = std::min(lambda_[k], currentMinima[k]);
      }
    }
    ++frameCounter_;
  }
  UpdateSnr();
}

CEncPostFilter::CEncPostFilter(LONG rate)
    : CEncSpectrumBase(rate), primaryTracker_(rate), referenceTracker_(rate) {
  // The base class has already mapped this object's input to bands, so the trackers must not map
  // it again.
  primaryTracker_.SetBandMode(false);
  referenceTracker_.SetBandMode(false);
  binsPerHertz_ = float(length_) / float(rate_);
  band500_ = EncBandOfFrequency(500.0f, binsPerHertz_);
  band2000_ = EncBandOfFrequency(2000.0f, binsPerHertz_);
  band3400_ = EncBandOfFrequency(3400.0f, binsPerHertz_);
  bin100_ = BinOf(100.0f);
  bin500_ = BinOf(500.0f);
  bin2000_ = BinOf(2000.0f);
  bin4000_ = 4 * bin500_;
  const bool full = rate_ >= 16000;
  upperSmoothingBand_ = EncBandOfFrequency(full ? 6000.0f : 3400.0f, binsPerHertz_);
  groupCount_ = full ? 22 : 18;

  const std::size_t nb = std::size_t(bands_), k = std::size_t(bins_);
  if (!valid_ || !primaryTracker_.IsValid() || !referenceTracker_.IsValid() ||
      !bandArrays_.Allocate(7 * nb, kHea5Tag) || !binArrays_.Allocate(6 * k, kHea5Tag) ||
      !harmonicCounts_.Allocate(kCandidates, kHea5Tag) ||
      !candidateFrequencies_.Allocate(kCandidates, kHea5Tag) || !scores_.Allocate(kCandidates, kHea5Tag)) {
    valid_ = false;
    return;
  }
  CVoipArrayCursor<float> cursor(bandArrays_);
  cursor.Take(nb,
              {&omega_, &deltaY_, &deltaU_, &reference_, &upperThreshold_, &bandGainFloor_, &localAbsence_});
  CVoipArrayCursor<float> binCursor(binArrays_);
  binCursor.Take(k, {&binGainFloor_, &binGain_, &smoothedGain_, &primaryPower_, &harmonicMask_,
                     &enhancedPower_});
  for (LONG i = 0; i < kCandidates; ++i) {
    const float f = kMinPitch + kPitchStep * float(i);
    candidateFrequencies_[i] = f;
    // Keeps the top harmonic at least half a pitch step below 4 kHz: 39 harmonics at 100 Hz, 9 at
    // 400 Hz. HarmonicStage relies on this when it writes the bin above each harmonic.
    harmonicCounts_[i] = LONG(4000.0f / f + 0.5f) - 1;
  }
  Reset();
}

LONG CEncPostFilter::BinOf(float hertz) const { return LONG(float(length_) * hertz / float(rate_) + 0.5f); }

// Restores floors, thresholds and gain history, and needs the arrays handed out by the
// constructor. Noise estimates and the trackers are left alone, and no new seeding frame is
// requested.
void CEncPostFilter::Reset() {
  noisePeriod_ = true;
  gainFloor_ = kBandGainFloor;
  std::fill(bandGainFloor_, bandGainFloor_ + bands_, gainFloor_);
  bandMap_.ToBins(bandGainFloor_, binGainFloor_);
  std::fill(binGain_, binGain_ + bins_, 0.0f);
  std::fill(smoothedGain_, smoothedGain_ + bins_, 0.0f);
  std::fill(presence_, presence_ + bands_, 0.0f);
  lowerThresholdLow_ = 3.0f;
  lowerThresholdHigh_ = 2.0f;
  for (LONG b = 0; b < bands_; ++b) upperThreshold_[b] = b <= 16 ? 8.0f : b < 96 ? 5.0f : 3.0f;
  for (LONG g = 0; g < 22; ++g) groupThreshold_[g] = g < 5 ? 8.0f : g < 18 ? 6.0f : 3.0f;
  groupLowerThreshold_ = 2.0f;
}

void CEncPostFilter::SetPrimaryPower(const float* power) { std::copy(power, power + bins_, primaryPower_); }

void CEncPostFilter::SetInput(const float* y) { std::copy(y, y + bands_, lambda_); }

void CEncPostFilter::UpdateInputs(const float* y, const float* u) {
  primaryTracker_.Analyse(y, nullptr);
  referenceTracker_.Analyse(u, nullptr);
  std::copy(primaryTracker_.Smoothed(), primaryTracker_.Smoothed() + bands_, spectrum_);
  std::copy(referenceTracker_.Smoothed(), referenceTracker_.Smoothed() + bands_, reference_);
  const LONG n = upperSmoothingBand_ - band500_;
  // gamma_ is free as scratch here because UpdateSnr refills it just below.
  SmoothRange(spectrum_ + band500_, n, kSmoothingKernel, gamma_);
  SmoothRange(reference_ + band500_, n, kSmoothingKernel, gamma_);
  UpdateSnr();
}

// Speech must stand out twice: above the primary's own noise, and in the primary more than in the
// reference. The stricter test decides each band's absence, from which the gain, the presence
// probability and the next noise estimate follow.
void CEncPostFilter::UpdatePresence(const float*, const float*) {
  const float* noiseY = primaryTracker_.NoiseEstimate();
  const float* noiseU = referenceTracker_.NoiseEstimate();
  float* indicator = primaryTracker_.SpeechAbsence();
  const float* x = spectrum_;

  double sumX = 0.0, sumNoise = 0.0;
  for (LONG k = 6; k < band2000_; ++k) {
    sumX += x[k];
    sumNoise += noiseY[k];
  }
  const float globalAbsence = PresenceMapping(float(sumX / std::max(sumNoise, double(kPowerFloor))));
  // A frame that looks like noise overall marks every band from kFirstBand up as absent. The
  // result is stored in the tracker, where HarmonicStage reads it.
  for (LONG k = kFirstBand; k < bands_; ++k)
    indicator[k] = std::max(PresenceMapping(x[k] / std::max(noiseY[k], kPowerFloor)), globalAbsence);

  for (LONG k = kFirstBand; k < bands_; ++k) {
    deltaY_[k] = std::max(x[k] - noiseY[k], 0.0f);
    // The floor keeps the divisor of omega_ above zero when the reference holds nothing but noise.
    deltaU_[k] = std::max(reference_[k] - noiseU[k], kPowerFloor);
  }
  for (LONG g = kFirstHighGroup; g < groupCount_; ++g) {
    double sumY = 0.0, sumU = 0.0;
    for (LONG k = kGroupEdges[g]; k < kGroupEdges[g + 1]; ++k) {
      sumY += deltaY_[k];
      sumU += deltaU_[k];
    }
    const float ratio = float((kPowerFloor + sumY) / (kPowerFloor + sumU));
    groupRatio_[g] = ratio;
    groupPresence_[g] = ratio > groupThreshold_[g] ? 1.0f
                        : ratio < groupLowerThreshold_
                            ? 0.0f
                            : (ratio - groupLowerThreshold_) / (groupThreshold_[g] - groupLowerThreshold_);
  }
  for (LONG k = kFirstBand; k < bands_; ++k) {
    omega_[k] = deltaY_[k] / deltaU_[k];
    const float lower = k < band3400_ ? lowerThresholdLow_ : lowerThresholdHigh_;
    const float upper = upperThreshold_[k];
    const float presence = omega_[k] > upper   ? 1.0f
                           : omega_[k] < lower ? 0.0f
                                               : (omega_[k] - lower) / (upper - lower);
    localAbsence_[k] = std::max(1.0f - presence, indicator[k]);
  }
  // Group evidence can only raise the absence: 0.2 with a group presence of 0.5 becomes 1 - 0.8 *
  // 0.5 = 0.6.
  for (LONG g = kFirstHighGroup; g < groupCount_; ++g)
    for (LONG k = kGroupEdges[g]; k < kGroupEdges[g + 1]; ++k)
      localAbsence_[k] = 1.0f - (1.0f - localAbsence_[k]) * groupPresence_[g];

  for (LONG k = kFirstBand; k < bands_; ++k) {
    const float a = localAbsence_[k];
    float& q = absenceQ_[k];
    // The cap leaves 1 - q at 0.01 or more, so the presence can recover after a long silence.
    q = std::min(0.95f * q + 0.05f * a, 0.99f);
    const float w = (1.0f - a) * xi_[k] / (1.0f + xi_[k]);
    gain_[k] = std::min(std::max(w, bandGainFloor_[k]), 1.0f);
    const float v = gamma_[k] * w;
    presence_[k] = (1.0f - q) / std::max(1.0f - q + q * (1.0f + xi_[k]) * std::exp(-v), 1e-6f);
  }
  // Works in place, so presence_[m - 1] is already smoothed and a peak spreads further upward than
  // downward.
  for (LONG m = 1; m < bands_ - 1; ++m)
    presence_[m] = 0.2f * presence_[m - 1] + 0.6f * presence_[m] + 0.2f * presence_[m + 1];

  // High presence holds the old estimate (factor 1), low presence lets it adapt (0.85). The excess
  // over the tracker's estimate counts only as far as speech is absent, so with absence 0 the
  // result is exactly noiseY.
  for (LONG k = kFirstBand; k < bands_; ++k) {
    const float alphaD = 0.85f + 0.15f * presence_[k];
    const float smoothed = alphaD * lambda_[k] + (1.0f - alphaD) * x[k];
    lambda_[k] = noiseY[k] + localAbsence_[k] * std::max(smoothed - noiseY[k], 0.0f);
  }
  SmoothRange(lambda_ + band500_, upperSmoothingBand_ - band500_, kSmoothingKernel, gamma_);
}

void CEncPostFilter::GetGain(float* out) {
  if (!valid_) return;
  // The a posteriori SNR is free until the next frame's UpdateSnr: the band gain goes there.
  float* bandGain = gamma_;
  for (LONG k = 0; k < kFirstBand; ++k) bandGain[k] = 0.0f;
  for (LONG k = kFirstBand; k < bands_; ++k) bandGain[k] = gain_[k] * presence_[k];
  bandMap_.ToBins(bandGain, binGain_);
  HarmonicStage(binGain_);

  // Averages with the previous frame: a gain that jumps from 0 to 1 comes out as 0.5, 0.75, 0.875.
  // Smoothing over frequency is done on `out`, so it does not feed back into this history.
  for (LONG k = kFirstBand; k < bins_; ++k) smoothedGain_[k] = 0.5f * (smoothedGain_[k] + binGain_[k]);
  std::copy(smoothedGain_ + kFirstBand, smoothedGain_ + bins_, out + kFirstBand);
  SmoothRange(out + bin500_, bins_ - bin500_, kGainKernel, enhancedPower_);
  if (voiced_) {
    for (LONG k = bin2000_; k < bin4000_; ++k) {
      const float m = harmonicMask_[k];
      out[k] = std::min((1.0f - m) * out[k] + 1.5f * m * out[k], 1.0f);
    }
  }
  for (LONG k = 0; k < kFirstBand; ++k) out[k] = bandGainFloor_[k];
}

// Works on the gain in place: applies the floor, and outside noise periods and quiet frames picks
// a pitch, opens its harmonics and closes the gaps between them. enhancedPower_ holds the gained
// power for the search and afterwards the absence per bin.
void CEncPostFilter::HarmonicStage(float* g) {
  if (noisePeriod_)
    for (LONG k = bin500_; k < bin2000_; ++k) g[k] *= 0.3f;
  for (LONG k = kFirstBand; k < bins_; ++k) g[k] = std::max(g[k], binGainFloor_[k]);

  auto mean = [&](LONG from, LONG to) {
    double sum = 0.0;
    for (LONG k = from; k < to; ++k) sum += g[k];
    return sum / double(to - from);
  };
  const int lowMeans = int(mean(bin100_, bin500_) < 0.15) + int(mean(bin500_, bin2000_) < 0.15) +
                       int(mean(bin2000_, bin4000_) < 0.15);
  const bool quiet = lowMeans >= 2;
  if (quiet)
    for (LONG k = bin500_; k < bins_; ++k) g[k] = binGainFloor_[k];

  for (LONG k = 0; k < bins_; ++k) enhancedPower_[k] = primaryPower_[k] * g[k];
  voiced_ = false;
  // harmonicMask_ keeps old values on this path; GetGain reads it only when voiced_ is set.
  if (noisePeriod_ || quiet) return;

  voiced_ = true;
  LONG best = 0;
  for (LONG i = 0; i < kCandidates; ++i) {
    const float f = candidateFrequencies_[i];
    float score = 0.0f, weight = 1.0f;
    for (int h = 1; h <= kHarmonicsScored && float(h) * f <= kHarmonicLimit; ++h) {
      score += weight * enhancedPower_[LONG(float(h) * f * binsPerHertz_ + 0.5f)];
      // Falling weights work against choosing half the true pitch. For a 200 Hz voice, the 200 Hz
      // candidate weighs the first peaks 1, 0.915 and 0.837, while 100 Hz meets them at its even
      // harmonics with 0.915, 0.766 and 0.641.
      weight *= kHarmonicWeight;
    }
    scores_[i] = score;
    // The strict comparison keeps the lowest pitch on a tie.
    if (score > scores_[best]) best = i;
  }
  const float pitch = candidateFrequencies_[best];
  std::fill(harmonicMask_, harmonicMask_ + bins_, 0.0f);
  bandMap_.ToBins(primaryTracker_.SpeechAbsence(), enhancedPower_);
  LONG last = kFirstBand;
  for (LONG h = 1; h <= harmonicCounts_[best]; ++h) {
    const LONG n = LONG(float(h) * pitch * binsPerHertz_ + 0.5f);
    if (enhancedPower_[n] < 0.3f) g[n] = 1.0f;
    harmonicMask_[n - 1] = harmonicMask_[n] = harmonicMask_[n + 1] = 1.0f;
    last = n;
  }
  // Bins outside the three-bin teeth fall to the floor, up to the last harmonic; those above it
  // keep their gain.
  for (LONG k = kFirstBand; k <= last; ++k)
    g[k] = binGainFloor_[k] + harmonicMask_[k] * (g[k] - binGainFloor_[k]);
}
