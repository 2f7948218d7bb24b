// The DSP toolkit: Fourier transforms by size for the convolution effects, and recursive band filters.
//
// Transforms are forward, complex, unscaled (kernel e^(-2 pi j n k / N)) over separate real and imaginary
// arrays, for N = 8, 16, ..., 32768. Callers get the inverse by exchanging the real and imaginary arrays
// before and after a forward transform and dividing by N.
//
// One FFT object per size is kept in a driver-wide cache from the first transform of that size until the
// last toolkit goes. A cached object holds only the transform's plans and is shared read-only, so engines
// on different threads may transform at the same time; the lookup, the creation of an entry and the
// reordering of the size list run under the cache's spin lock, and each toolkit transforms through its
// own work area. A toolkit's first transform of a size (the convolvers make it when they load filters)
// makes the FFT object if the cache has none and sizes the toolkit's work area; later ones allocate
// nothing.
#pragma once

#include "driver/engine/fx_effect.h"
#include "platform/dsp/fft.h"

// One complex FFT of a fixed power-of-two size.
class CFxFft : public CFxEffect {
 public:
  static constexpr ULONG kOrderChanged = 0x1;

  ~CFxFft() override;

  // Order = floor(log2(size)); sizes of 1 or less, and sizes of the current order, change nothing.
  void SetSize(LONG size);
  // Rebuilds the transform when the order changed; a failed build sets the error state. Returns 0.
  LONG UpdateParams() override;
  // Transforms N points from the inputs to the outputs, which may be the inputs, through the caller's work
  // area of WorkLength() floats; returns `size`, or 0 without touching the outputs when the transform could
  // not be built.
  LONG Forward(const float* re, const float* im, float* reOut, float* imOut, LONG size, float* work);

  size_t WorkLength() const { return transform_ ? dsp::FftWorkLength(transform_) : 0; }
  LONG Order() const { return order_; }
  LONG Size() const { return size_; }

 private:
  LONG order_ = 0;
  LONG size_ = 1;
  dsp::ComplexFft* transform_ = nullptr;
};

class CFxDspToolkit : public CFxEffect {
 public:
  static constexpr int kCacheEntries = 13;

  CFxDspToolkit();
  ~CFxDspToolkit() override;

  // In-place forward transform: Fft with the same arrays as input and output.
  LONG Hook13(float* re, float* im, LONG size) override { return FftInPlace(re, im, size); }
  LONG FftInPlace(float* re, float* im, LONG size) { return Fft(re, im, re, im, size); }
  // Looks the size up like Fft (making and moving its entry alike) and transforms nothing; returns 0.
  LONG AltTransform(const float* re, const float* im, float* reOut, float* imOut, LONG size);
  LONG AltTransformInPlace(float* re, float* im, LONG size) { return AltTransform(re, im, re, im, size); }
  // Returns size, or 0 with the outputs untouched when the size is not in the size list or its object or
  // this toolkit's work area cannot be made (the latter sets the error state).
  LONG Fft(const float* re, const float* im, float* reOut, float* imOut, LONG size);

  // The driver-wide cache as it stands, in size-list order: each entry's size and whether it holds an
  // object.
  struct CacheEntry {
    LONG size;
    bool cached;
  };
  static void ReadCache(CacheEntry (&entries)[kCacheEntries]);

 private:
  CFxFft* Lookup(LONG size);
  bool ReserveWork(size_t floats);

  float* work_ = nullptr;
  size_t workLength_ = 0;
};

// Reaches a toolkit of its own, which its constructor makes with FxAlloc (none when that fails).
class CFxDspToolkitHandle : public CFxOwningEffectHandle {
 public:
  CFxDspToolkitHandle();

  LONG AltTransform(const float* re, const float* im, float* reOut, float* imOut, LONG size);
  LONG AltTransformInPlace(float* re, float* im, LONG size);
  LONG Fft(const float* re, const float* im, float* reOut, float* imOut, LONG size);

 private:
  CFxDspToolkit* Toolkit() const { return static_cast<CFxDspToolkit*>(implementation_); }
};

// Direct-form filter, sample by sample: an FIR part y = sum over j of b[j] x[n - j], then an all-pole
// part y -= sum over j >= 1 of a[j] y[n - j] (a[0] is taken as 1 and never read). Either part may be
// missing. New coefficients are staged and take effect at the next UpdateParams, which clears both
// histories.
class CFxBandFilter : public CFxEffect {
 public:
  static constexpr ULONG kCoefficientsStaged = 0x1;

  ~CFxBandFilter() override;

  // Stages copies of the M numerator and the D denominator coefficients; a count of 0 or less (or a null
  // array) stages none of that part. Installing without a staged denominator leaves the filter without
  // one; without a staged numerator the current one stays.
  void SetCoefficients(const float* numerator, LONG m, const float* denominator, LONG d);
  // Installs staged coefficients: 1 when it did, else 0.
  LONG UpdateParams() override;
  LONG Hook13(float* input, float* output, LONG count) override { return Filter(input, output, count); }
  LONG Hook14(float* data, LONG count) override { return FilterInPlace(data, count); }
  // Returns count; 0 without touching the data once the error state is set. The output may be the input.
  LONG Filter(const float* input, float* output, LONG count);
  LONG FilterInPlace(float* data, LONG count) { return Filter(data, data, count); }

 private:
  // Each part is one block: the coefficients, then a history ring of the same length.
  float* denominator_ = nullptr;
  float* numerator_ = nullptr;
  LONG d_ = 0;
  LONG m_ = 0;
  float* stagedDenominator_ = nullptr;
  float* stagedNumerator_ = nullptr;
  LONG stagedD_ = 0;
  LONG stagedM_ = 0;
  LONG outputPosition_ = 0;
  LONG inputPosition_ = 0;
  float* inputHistory_ = nullptr;
  float* outputHistory_ = nullptr;
};
