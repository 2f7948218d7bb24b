// Time difference of arrival between two microphone signals, once per hop, by cross-correlation with the
// smoothed-coherence weighting restricted to 500-3000 Hz: the smoothed cross-spectrum divided by the
// geometric mean of the smoothed auto spectra, transformed back, and the peak refined by a parabola.
#pragma once

#include "driver/voice/voip_pool.h"
#include "driver/voice/voip_transforms.h"
#include "platform/base/types.h"

class CGccDelayEstimator {
 public:
  // Frames of 32 ms (512 samples at 16 kHz) advanced by half a frame; the transforms run in the owner's
  // workspace, which gets the frame length prepared here.
  CGccDelayEstimator(LONG rate, float fullScale, CVoipWorkspace& workspace);
  CGccDelayEstimator(const CGccDelayEstimator&) = delete;
  CGccDelayEstimator& operator=(const CGccDelayEstimator&) = delete;

  bool IsValid() const { return valid_; }

  // One hop of each input; returns the lag of input 2 behind input 1 in samples (fractional), from
  // -Length() / 2 to Bins() - 2, and keeps it as LastLag.
  float Estimate(const float* x1, const float* x2);
  float LastLag() const { return lastLag_; }

  LONG Length() const { return n_; }
  LONG Hop() const { return n_ / 2; }
  LONG Bins() const { return bins_; }
  // The band's bins: from BandLow() up to BandHigh() - 1 (16 to 95 at 16 kHz).
  LONG BandLow() const { return bandLow_; }
  LONG BandHigh() const { return bandHigh_; }

  // The coherence-weighted cross-spectrum's real part of the last estimate, per bin (0 outside the band).
  const float* KeptCrossSpectrum() const { return kept_.Data(); }
  // Both inputs' transforms of the last estimate (Length() values each), until the next estimate.
  const float* Real1() const { return frame1_; }
  const float* Imag1() const { return imag1_; }
  const float* Real2() const { return frame2_; }
  const float* Imag2() const { return imag2_; }

 private:
  CVoipWorkspace& workspace_;
  LONG n_, bins_;
  LONG bandLow_, bandHigh_;
  float floor_;
  float lastLag_ = 0.0f;
  bool valid_ = false;
  CVoipArray<float> block_;  // every array below, in one allocation
  CVoipArray<float> kept_;
  float *weightedRe_ = nullptr, *weightedIm_ = nullptr;
  float *frame1_ = nullptr, *frame2_ = nullptr, *imag1_ = nullptr, *imag2_ = nullptr;
  float *window_ = nullptr, *history1_ = nullptr, *history2_ = nullptr;
  // Smoothed auto spectra and cross-spectrum, per bin of the band.
  float *s11_ = nullptr, *s22_ = nullptr, *s12Re_ = nullptr, *s12Im_ = nullptr;
};
