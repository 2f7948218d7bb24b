// The coarse band layout of the noise suppressor at 8000 and 16000 Hz, where a hop's spectrum is too
// short for bin-wise estimates: full resolution up to a quarter of Nyquist, then bands that double in
// width every octave, each band a smoothing kernel centred on its first bin. Also the smoothing kernels
// that the suppressor uses by themselves at the other rates.
#pragma once

#include "driver/engine/fx_alloc.h"
#include "platform/base/types.h"

// A symmetric kernel of 2·half + 1 taps: taps[0] is the centre weight, taps[j] the weight j bins away on
// either side. Levels 0 to 3 have 3, 7, 15 and 31 taps; a level outside that range gives level 0.
struct FxSmoothingKernel {
  const float* taps;
  LONG half;
};
FxSmoothingKernel FxSmoothingKernelOfLevel(LONG level);
// Σ taps[|j|]·x[k + j] over j in [−half, half]; x must be readable that far on both sides of k.
float FxSmoothAt(const float* x, LONG k, FxSmoothingKernel kernel);

class CFxOctaveBands {
 public:
  FX_ALLOCATED_CLASS

  static constexpr LONG kBandsPerLevel = 8;

  // For a power spectrum of fftSize / 2 + 1 bins; null for rates other than 8000 and 16000 Hz, a size
  // other than the rate's (128 at 8000 Hz, 256 at 16000 Hz), or a failed allocation.
  static CFxOctaveBands* Create(LONG fftSize, LONG rate);
  ~CFxOctaveBands();
  CFxOctaveBands(const CFxOctaveBands&) = delete;
  CFxOctaveBands& operator=(const CFxOctaveBands&) = delete;

  LONG BandCount() const { return bandCount_; }
  LONG Bins() const { return bins_; }
  // Band powers (BandCount values) of a power spectrum (Bins values).
  void Bands(const float* power, float* bands);
  // Every bin takes the gain of the band that covers it.
  void Expand(const float* bandGains, float* binGains) const;

 private:
  CFxOctaveBands(LONG fftSize, LONG levels, LONG divisor, float* extended);

  LONG bins_;
  LONG levels_;
  LONG firstLevelBins_;  // bins of full resolution: fftSize / divisor / 2
  LONG bandCount_;
  LONG margin_;      // mirrored values on each side of the extended spectrum
  float* extended_;  // margin + bins + margin
};
