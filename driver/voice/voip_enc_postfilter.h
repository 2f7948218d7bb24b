// Spectral post-filter of the two-microphone noise cancellation: once per frame it compares the transient
// power of the canceller's output (primary) with that of the noise reference, tracks the primary's noise,
// forms a Wiener-type gain weighted by speech presence, restores the harmonics of voiced speech and smooths
// the gain in time and frequency.
#pragma once

#include "driver/voice/voip_pool.h"
#include "platform/base/types.h"

inline constexpr ULONG kHea1Tag = sim::PoolTagFromString("HEA1");  // noise cancellation processor
inline constexpr ULONG kHea3Tag = sim::PoolTagFromString("HEA3");  // noise tracker arrays
inline constexpr ULONG kHea4Tag = sim::PoolTagFromString("HEA4");  // estimator band arrays
inline constexpr ULONG kHea5Tag = sim::PoolTagFromString("HEA5");  // post-filter arrays
inline constexpr ULONG kHae2Tag = sim::PoolTagFromString("HAE2");  // band map padding

// Maps the bins of a 32 ms power spectrum to bands: one bin per band up to 2 kHz, then bands of every second
// bin and (at 16 kHz) of every fourth bin above 4 kHz, each a short smoothing kernel's weighted sum.
class CEncBandMap {
 public:
  CEncBandMap(LONG rate, LONG length);
  CEncBandMap(const CEncBandMap&) = delete;
  CEncBandMap& operator=(const CEncBandMap&) = delete;

  bool IsValid() const { return padded_.Data() != nullptr; }
  LONG Bands() const { return bands_; }
  LONG Bins() const { return bins_; }

  void ToBands(const float* bins, float* bands);
  // Each band's value goes to the 1, 2 or 4 bins it stands for; the last band to bin length / 2.
  void ToBins(const float* bands, float* bins) const;

 private:
  LONG rate_, length_, bins_;
  LONG stages_, margin_, bands_;
  CVoipArray<float> padded_;
};

// Band of a frequency in the band map's layout (500 Hz is band 16, 4000 Hz band 96).
LONG EncBandOfFrequency(float hertz, float binsPerHertz);

// Band-domain state shared by the noise tracker and the post-filter, and their frame driver.
class CEncSpectrumBase {
 public:
  explicit CEncSpectrumBase(LONG rate);
  virtual ~CEncSpectrumBase() = default;
  CEncSpectrumBase(const CEncSpectrumBase&) = delete;
  CEncSpectrumBase& operator=(const CEncSpectrumBase&) = delete;

  bool IsValid() const { return valid_; }
  LONG Bands() const { return bands_; }
  LONG Bins() const { return bins_; }
  LONG Length() const { return length_; }

  // One frame: the first only seeds the state; later ones update it. `reference` may be null.
  void Analyse(const float* primary, const float* reference);
  // Band inputs are mapped from bins first (the default) or taken as they are.
  void SetBandMode(bool inputsAreBins) { bandMode_ = inputsAreBins; }

  const float* NoiseEstimate() const { return lambda_; }

 protected:
  virtual void SetInput(const float* y);
  virtual void UpdateInputs(const float*, const float*) {}
  virtual void UpdatePresence(const float* y, const float* u) = 0;
  // A posteriori and a priori SNR of X against the noise estimate, from the first band up.
  void UpdateSnr();

  static constexpr LONG kFirstBand = 3;
  static constexpr float kPowerFloor = 1073.74f;
  static constexpr float kLowSnr = 0.8f, kHighSnr = 2.4f;

  LONG rate_, length_, bins_, bands_ = 0;
  float gainFloor_ = 0.08f;
  float alpha_ = 0.92f;
  bool valid_ = false;
  int framesToInitialise_ = 1;
  bool bandMode_ = true;
  CEncBandMap bandMap_;
  CVoipArray<float> block_;
  float *gammaPrevious_ = nullptr, *xi_ = nullptr, *lambda_ = nullptr, *gain_ = nullptr, *gamma_ = nullptr;
  float *absenceQ_ = nullptr, *presence_ = nullptr, *spectrum_ = nullptr;
  float *mappedPrimary_ = nullptr, *mappedReference_ = nullptr;
};

// Minimum-statistics noise estimate of one band spectrum: minima of the smoothed spectrum over 8 sub-windows
// of 240 ms.
class CEncNoiseTracker : public CEncSpectrumBase {
 public:
  explicit CEncNoiseTracker(LONG rate);

  const float* Smoothed() const { return spectrum_; }
  // Written by the post-filter, read back by its harmonic stage.
  float* SpeechAbsence() { return absence_.Data(); }

 protected:
  void SetInput(const float* y) override;
  void UpdatePresence(const float* y, const float*) override { Track(y); }

 private:
  static constexpr int kSubWindows = 8;
  void Track(const float* y);

  int subWindowLength_, frameCounter_, current_ = 0;
  float alphaMax_ = 0.98f, correction_ = 0.98f, smoothedCorrection_ = 0.98f;
  CVoipArray<float> minima_;  // kSubWindows band arrays
  CVoipArray<float> absence_;
  CVoipArray<UCHAR> minimumUpdated_, localMinimum_;
};

class CEncPostFilter : public CEncSpectrumBase {
 public:
  explicit CEncPostFilter(LONG rate);

  void SetNoisePeriod(bool noisePeriod) { noisePeriod_ = noisePeriod; }
  void SetPrimaryPower(const float* power);
  // The gain per bin of the last analysed frame.
  void GetGain(float* out);
  void Reset();

  LONG UpperSmoothingBand() const { return upperSmoothingBand_; }
  LONG GroupCount() const { return groupCount_; }
  LONG HarmonicCount(LONG candidate) const { return harmonicCounts_[candidate]; }
  static constexpr LONG kCandidates = 151;
  float CandidateFrequency(LONG candidate) const { return candidateFrequencies_[candidate]; }
  bool Voiced() const { return voiced_; }

 protected:
  void SetInput(const float* y) override;
  void UpdateInputs(const float* y, const float* u) override;
  void UpdatePresence(const float* y, const float* u) override;

 private:
  void HarmonicStage(float* g);
  LONG BinOf(float hertz) const;

  CEncNoiseTracker primaryTracker_, referenceTracker_;
  bool noisePeriod_ = true;
  bool voiced_ = false;
  LONG band500_, band2000_, band3400_;
  LONG bin100_, bin500_, bin2000_, bin4000_;
  LONG upperSmoothingBand_, groupCount_;
  float binsPerHertz_;
  CVoipArray<float> bandArrays_, binArrays_;
  float *omega_ = nullptr, *deltaY_ = nullptr, *deltaU_ = nullptr, *reference_ = nullptr;
  float *upperThreshold_ = nullptr, *bandGainFloor_ = nullptr, *localAbsence_ = nullptr;
  float *binGainFloor_ = nullptr, *binGain_ = nullptr, *smoothedGain_ = nullptr, *primaryPower_ = nullptr;
  float *harmonicMask_ = nullptr, *enhancedPower_ = nullptr;
  float groupRatio_[22] = {}, groupPresence_[22] = {}, groupThreshold_[22] = {};
  float lowerThresholdLow_ = 3.0f, lowerThresholdHigh_ = 2.0f, groupLowerThreshold_ = 2.0f;
  CVoipArray<LONG> harmonicCounts_;
  CVoipArray<float> candidateFrequencies_, scores_;
};
