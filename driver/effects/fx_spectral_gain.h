// Per-bin gains of the spectral frame objects, computed from each hop's power spectra.
//
// CFxSpectralGain is a noise suppressor: it tracks the noise floor by minimum statistics, estimates the
// a-priori signal-to-noise ratio by the decision-directed rule and applies a Wiener gain weighted by the
// probability that speech is present, never below a floor. Only bins below 8 kHz are estimated (above
// they pass at unity); at 8000 and 16000 Hz it works on octave bands.
//
// CFxCentreGain takes a mid and a side spectrum and keeps, below 3.4 kHz, what the mid has and the side
// has not; above 3.4 kHz and in the lowest bins it gives the floor. Below 500 Hz, where a bin is wide
// against a voice's harmonics, its gains are smoothed over hops.
#pragma once

#include "driver/effects/fx_noise_floor.h"
#include "driver/effects/fx_octave_bands.h"
#include "driver/engine/fx_alloc.h"
#include "platform/base/types.h"

class CFxSpectralGain {
 public:
  FX_ALLOCATED_CLASS

  static constexpr LONG kNoiseSuppressor = 0;
  static constexpr LONG kCentreExtractor = 1;

  // A noise suppressor or (kCentreExtractor) a CFxCentreGain for spectra of fftSize / 2 + 1 bins taken
  // every hop samples; null for another kind or when an allocation failed. The floor starts at 10^(−1.5).
  static CFxSpectralGain* Create(LONG kind, LONG fftSize, LONG hop, LONG rate, float fullScale);
  virtual ~CFxSpectralGain();
  CFxSpectralGain(const CFxSpectralGain&) = delete;
  CFxSpectralGain& operator=(const CFxSpectralGain&) = delete;

  // The lowest gain; below 0.01 it acts as 0.01. Also sets the gains that no estimate writes.
  void SetFloor(float gain);
  // Forgets the estimates (the noise floor tracker keeps its own).
  virtual void Reset();
  // One hop: the gain of every bin from the power spectrum (and, for the centre extractor, the side's).
  const float* Analyse(const float* power1, const float* power2);

  LONG Kind() const { return kind_; }
  LONG Bins() const { return bins_; }
  // Bins (or, on octave bands, bands) [kFxFirstEstimatedBin, Limit()) are estimated.
  LONG Limit() const { return limit_; }
  float Floor() const { return floor_; }
  const float* OutputGain() const { return outputGain_; }
  // Only the noise suppressor has them; the bands only at 8000 and 16000 Hz.
  const CFxNoiseFloorTracker* Tracker() const { return tracker_; }
  const CFxOctaveBands* Bands() const { return bands_; }

 protected:
  CFxSpectralGain(LONG kind, LONG fftSize, LONG hop, LONG rate, float fullScale);
  // Everything that is allocated; false when an allocation failed.
  virtual bool Build();
  // Runs after the output gains are set.
  virtual void AfterGain() {}

  LONG Bin(double frequency) const;

  const LONG kind_;
  const LONG fftSize_;
  const LONG hop_;
  const LONG rate_;
  const LONG bins_;
  float* outputGain_ = nullptr;

 private:
  void SmoothedBandPower(const float* power);
  // Analyse's per-bin estimates for bins [from, to), a multiple of four apart; leaves the exponent's
  // argument of each bin's presence in scratch_.
  void EstimateFourAtATime(LONG from, LONG to, const float* trackerRatio, const float* trackerMinimum);

  const float powerFloor_;
  float floor_ = 0.0f;
  LONG limit_ = 0;
  LONG bin1k_;
  LONG bin3k4_;
  float* block_ = nullptr;
  // Per estimated bin or band.
  float* noise_ = nullptr;
  float* previousSnr_ = nullptr;  // a-posteriori
  float* prioriSnr_ = nullptr;
  float* presence_ = nullptr;  // speech-presence probability
  float* absence_ = nullptr;   // smoothed speech-absence probability
  float* previousGain_ = nullptr;
  float* bandPower_ = nullptr;
  float* indicator_ = nullptr;  // 1 where the frame looks like noise (or like side content), 0 like speech
  float* gain_ = nullptr;
  float* smoothedMid_ = nullptr;  // the centre extractor's smoothed powers and their excess over the floor
  float* smoothedSide_ = nullptr;
  float* midExcess_ = nullptr;
  float* sideExcess_ = nullptr;
  float* scratch_ = nullptr;  // bins
  CFxNoiseFloorTracker* tracker_ = nullptr;
  CFxOctaveBands* bands_ = nullptr;
};

class CFxCentreGain final : public CFxSpectralGain {
 public:
  CFxCentreGain(LONG fftSize, LONG hop, LONG rate, float fullScale);
  ~CFxCentreGain() override;

  void Reset() override;

 protected:
  bool Build() override;
  void AfterGain() override;

 private:
  LONG bin500_;
  float* smoothedGain_ = nullptr;  // bins
};
