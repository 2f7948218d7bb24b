// Gains per bin for the spectral noise-suppression stages. CSpectralGainEstimator keeps a noise power per
// bin and forms the decision-directed a priori SNR and the log-spectral-amplitude gain; CMcraNoiseEstimator
// tracks the noise by minima-controlled recursive averaging with a speech presence probability per bin and
// hands out the presence-weighted gain G^p x floor^(1 - p). Both work on power spectra of overlapped frames.
#pragma once

#include "driver/voice/voip_pool.h"
#include "platform/base/types.h"

inline constexpr ULONG kGausTag = sim::PoolTagFromString("GAUS");  // gain estimator arrays
inline constexpr ULONG kConfTag = sim::PoolTagFromString("CONF");  // noise estimator arrays
inline constexpr ULONG kSpxeTag = sim::PoolTagFromString("SPXE");  // noise reducer buffers

// The approximation of the exponential integral E1 the gains use, for n values: 10^(-0.52 v - 0.26) above
// 1, -2.31 log10(v) - 0.6 below 0.1, 0.166 - 1.544 log10(v) between (v clamped to at least 1e-5).
// `scratch` holds n floats; neither it nor `e1` may be `v`.
void SpectralExpIntegral(const float* v, float* e1, float* scratch, LONG n);

class CSpectralGainEstimator {
 public:
  // Frames of windowMs at `rate`: bins = N / 2 + 1 of the N-sample transform.
  CSpectralGainEstimator(float windowMs, LONG rate);
  virtual ~CSpectralGainEstimator() = default;
  CSpectralGainEstimator(const CSpectralGainEstimator&) = delete;
  CSpectralGainEstimator& operator=(const CSpectralGainEstimator&) = delete;

  bool IsValid() const { return valid_; }
  LONG Bins() const { return bins_; }

  // One frame's power spectrum (and the auxiliary spectrum of the variants, else null): the first frame
  // only initialises, every later one updates the SNRs, the gain and the noise.
  void ProcessSpectrum(const float* power, const float* auxiliary);
  // The gains of the last frame, bins values.
  virtual void GetGains(float* out);
  virtual void Reset();

  const float* Noise() const { return noise_; }
  const float* Gain() const { return gain_; }
  const float* PriorSnr() const { return priorSnr_; }
  const float* PosteriorSnr() const { return posteriorSnr_; }
  float GainFloor() const { return gainFloor_; }

 protected:
  virtual void InitFrame(const float* power, const float* auxiliary);
  virtual void UpdateSnr(const float* power, const float* auxiliary);
  virtual void UpdateGain();
  virtual void UpdateNoise(const float*, const float*) {}

  void Invalidate() { valid_ = false; }
  float* Scratch() { return scratch_; }

  LONG length_, bins_;
  float alpha_ = 0.92f;  // decision-directed weight
  float gainFloor_ = 0.1f;
  float* noise_ = nullptr;

 private:
  bool valid_ = false;
  LONG framesToInitialise_ = 1;
  CVoipArray<float> arrays_;
  float *posteriorSnr_ = nullptr, *priorSnr_ = nullptr, *gain_ = nullptr, *scratch_ = nullptr;
};

class CMcraNoiseEstimator : public CSpectralGainEstimator {
 public:
  // With estimatorOnly the SNRs and the gain stay as reset and only the noise is tracked.
  CMcraNoiseEstimator(LONG estimatorOnly, float windowMs, float frameMs, LONG rate);

  // Frequency smoothing over 2 halfWidth + 1 bins, time smoothing of the local power 1 - frameMs / base
  // (at least 0.2), and the presence smoothing.
  void SetSmoothing(LONG halfWidth, float base, float presenceSmoothing);

  void GetGains(float* out) override;
  void Reset() override;

  const float* Smoothed() const { return smoothed_; }
  const float* Minimum() const { return minimum_; }
  const float* Presence() const { return presence_; }
  const float* Thresholds() const { return threshold_; }
  float PowerSmoothing() const { return powerSmoothing_; }

 protected:
  void InitFrame(const float* power, const float* auxiliary) override;
  void UpdateSnr(const float* power, const float* auxiliary) override;
  void UpdateGain() override;
  void UpdateNoise(const float* power, const float* auxiliary) override;

  float auxiliaryShare_ = 0.0f;  // of the auxiliary spectrum added to the noise

 private:
  static constexpr LONG kSubWindows = 8;
  static constexpr float kUnfilledMinimum = 1e25f;

  bool BuildKernel();
  void SmoothOverFrequency(const float* power, float* out) const;

  LONG estimatorOnly_;
  float windowMs_, frameMs_;
  LONG halfWidth_ = 1;
  float powerSmoothing_;
  float noiseSmoothing_ = 0.85f;
  float presenceSmoothing_ = 0.3f;
  LONG subWindowFrames_;
  LONG frameCounter_ = 0, subWindow_ = 0;
  CVoipArray<float> kernel_;
  CVoipArray<float> arrays_;
  float *smoothed_ = nullptr, *minimum_ = nullptr, *presence_ = nullptr, *threshold_ = nullptr;
  float *subWindowMinima_ = nullptr;  // kSubWindows arrays of bins
};

// The echo cancellers' estimator: full gains, and a thousandth of the echo estimate (the auxiliary
// spectrum) added to the noise of every frame.
class CMcraEchoNoiseEstimator : public CMcraNoiseEstimator {
 public:
  CMcraEchoNoiseEstimator(float windowMs, float frameMs, LONG rate)
      : CMcraNoiseEstimator(0, windowMs, frameMs, rate) {
    auxiliaryShare_ = 0.001f;
  }
};
