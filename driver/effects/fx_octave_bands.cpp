#include "driver/effects/fx_octave_bands.h"

#include "platform/dsp/vector_ops.h"

namespace {

// Centre first, then outwards.
constexpr float kTaps3[] = {1.0f, 0.0f};
constexpr float kTaps7[] = {0.25195f, 0.21329f, 0.12446f, 0.04122f};
constexpr float kTaps15[] = {0.12695f,  0.12175f,  0.10716f,  0.085955f,
                             0.061916f, 0.038909f, 0.019974f, 0.0067553f};
constexpr float kTaps31[] = {0.064453f,  0.063761f,  0.061719f,  0.058432f,  0.054068f, 0.048842f,
                             0.043005f,  0.036825f,  0.030572f,  0.024497f,  0.018819f, 0.013718f,
                             0.0093171f, 0.0056907f, 0.0028576f, 0.00078877f};

constexpr FxSmoothingKernel kKernels[] = {{kTaps3, 1}, {kTaps7, 3}, {kTaps15, 7}, {kTaps31, 15}};

}  // namespace

FxSmoothingKernel FxSmoothingKernelOfLevel(LONG level) {
  return level >= 0 && level < LONG(sizeof(kKernels) / sizeof(kKernels[0])) ? kKernels[level] : kKernels[0];
}

float FxSmoothAt(const float* x, LONG k, FxSmoothingKernel kernel) {
  float sum = kernel.taps[0] * x[k];
  for (LONG j = 1; j <= kernel.half; ++j) sum += kernel.taps[j] * (x[k - j] + x[k + j]);
  return sum;
}

CFxOctaveBands* CFxOctaveBands::Create(LONG fftSize, LONG rate) {
  // Levels double the band width; the last level ends just below Nyquist, where one more band sits.
  LONG levels, divisor;
  if (rate == 16000) {
    levels = 4;
    divisor = 8;
  } else if (rate == 8000) {
    levels = 3;
    divisor = 4;
  } else {
    return nullptr;
  }
  // The layout is made for the transform size of a 8 ms hop at 50 % overlap.
  if (fftSize != 4 * divisor * kBandsPerLevel) return nullptr;
  // The longest kernel, of the last level, reaches this far past either end of the spectrum.
  const LONG margin = FxSmoothingKernelOfLevel(levels - 1).half;
  auto* extended = static_cast<float*>(FxAlloc(sizeof(float) * size_t(fftSize / 2 + 1 + 2 * margin)));
  if (!extended) return nullptr;
  auto* bands = new CFxOctaveBands(fftSize, levels, divisor, extended);
  if (!bands) FxFree(extended);
  return bands;
}

CFxOctaveBands::CFxOctaveBands(LONG fftSize, LONG levels, LONG divisor, float* extended)
    : bins_(fftSize / 2 + 1),
      levels_(levels),
      firstLevelBins_(fftSize / divisor / 2),
      margin_(FxSmoothingKernelOfLevel(levels - 1).half),
      extended_(extended) {
  // Level 0 has one band per bin; each later level kBandsPerLevel bands; one band at the last bin.
  bandCount_ = firstLevelBins_ + (levels_ - 1) * kBandsPerLevel + 1;
  dsp::Zero(extended_, size_t(bins_ + 2 * margin_));
}

CFxOctaveBands::~CFxOctaveBands() { FxFree(extended_); }

void CFxOctaveBands::Bands(const float* power, float* bands) {
  // Mirrored about the first and the last bin, without repeating them.
  float* spectrum = extended_ + margin_;
  dsp::Copy(power, spectrum, size_t(bins_));
  for (LONG j = 1; j <= margin_; ++j) {
    spectrum[-j] = power[j];
    spectrum[bins_ - 1 + j] = power[bins_ - 1 - j];
  }
  dsp::Copy(power, bands, size_t(firstLevelBins_));
  LONG band = firstLevelBins_;
  LONG centre = firstLevelBins_;
  for (LONG level = 1; level < levels_; ++level) {
    const FxSmoothingKernel kernel = FxSmoothingKernelOfLevel(level);
    const LONG width = LONG(1) << level;
    for (LONG m = 0; m < kBandsPerLevel; ++m, centre += width)
      bands[band++] = FxSmoothAt(spectrum, centre, kernel);
  }
  bands[band] = FxSmoothAt(spectrum, centre, FxSmoothingKernelOfLevel(levels_ - 1));
}

void CFxOctaveBands::Expand(const float* bandGains, float* binGains) const {
  dsp::Copy(bandGains, binGains, size_t(firstLevelBins_));
  LONG band = firstLevelBins_;
  LONG bin = firstLevelBins_;
  for (LONG level = 1; level < levels_; ++level) {
    const LONG width = LONG(1) << level;
    for (LONG m = 0; m < kBandsPerLevel; ++m, ++band)
      for (LONG j = 0; j < width; ++j) binGains[bin++] = bandGains[band];
  }
  binGains[bin] = bandGains[band];
}
