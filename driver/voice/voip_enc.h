// Two-microphone noise cancellation (mode 5): a blocking filter takes the talker out of the right
// microphone to leave a noise reference, a noise canceller takes that reference out of the delayed left
// (primary) microphone, and the spectral post-filter suppresses what noise remains.
#pragma once

#include "driver/voice/voip_enc_postfilter.h"
#include "driver/voice/voip_iir_filter.h"
#include "driver/voice/voip_mode_processor.h"
#include "driver/voice/voip_nlms_filter.h"
#include "driver/voice/voip_pool.h"
#include "platform/base/types.h"

// The NLMS canceller with a step control per sample, its own step rule, an input delay of a quarter of its
// length and a check that pulls the taps back to their initial shape when they wander from it.
class CEncNlmsFilter : public CNlmsFilter {
 public:
  // Blocks of one 16 ms frame.
  CEncNlmsFilter(LONG rate, float lengthMs, float fullScale);

  bool IsValid() const { return CNlmsFilter::IsValid() && buffer_.Data() != nullptr; }

  // The step is taken as given (at most 0.01), not divided by the tap count.
  void SetFixedAdaptation(float step, float errorWeight, LONG interval);
  // `table[j]` weighs the input delayed by j samples; it becomes the filter's taps and its reference shape.
  void SetInitialTaps(const float* table, LONG n);
  void EnableShapeCheck(bool enable) { shapeCheck_ = enable; }
  // After an update the error is that of the updated taps.
  void SetAPosteriori(bool enable) { aPosteriori_ = enable; }

  // n samples (at most one frame): estimate = filter(input), error = desired - estimate, adapting where the
  // step control (StepControl(), one value per sample) is above 1e-5.
  void Process(const float* input, const float* desired, float* error, float* estimate, LONG n);
  // Output = input delayed by Delay() samples.
  void DelayInput(const float* input, float* output, LONG n);
  // Restores the initial taps when the taps' correlation with them fell below 0.8 or a tap on the ten
  // newest inputs exceeds 0.2; true when it did.
  bool CheckShape();

  LONG Delay() const { return delay_; }
  LONG BlockLength() const { return block_; }
  float* StepControl() { return stepControl_; }
  float* Desired() { return desired_; }
  float* Input() { return input_; }
  float* Output() { return output_; }
  const float* InitialTaps() const { return initialTaps_; }

 private:
  LONG delay_, block_;
  CVoipArray<float> buffer_;
  float *desired_ = nullptr, *output_ = nullptr, *stepControl_ = nullptr, *input_ = nullptr;
  float *delayState_ = nullptr, *initialTaps_ = nullptr;
  bool aPosteriori_ = true;
  bool shapeCheck_ = false;
  LONG sampleCounter_ = 0;
  LONG checkPeriod_;
  float initialMean_ = 0.0f, initialSpread_ = 0.0f;
};

// Step control of the blocking filter from the ratio of the primary's to the right microphone's band
// envelope: 0 up to +3 dB, rising linearly to 1 at +9 dB.
float EncBlockingStepControl(float envelopeRatio);

// The sixth-order 340-3400 Hz band-pass of the blocking control for the inner rate (16000 or 8000).
bool InitEncBandPass(CVoipIirFilter& filter, LONG innerRate);

class CEncProcessor : public CVoipModeProcessor {
 public:
  CEncProcessor(LONG rate, LONG halfRate, float fullScale);
  ~CEncProcessor() override = default;

  bool SelectBlockingFilter(LONG which) override;
  // The processor applies no level gain: always 0 dB.
  bool GetEncLevelDb(float* decibels) override;

  bool NoisePeriod() const { return noisePeriod_; }
  CEncNlmsFilter& BlockingFilter() { return stage1_; }
  CEncNlmsFilter& NoiseCanceller() { return stage2_; }
  const float* NoiseReference() const { return noiseReference_.Data(); }

 protected:
  void ProcessFrame(float* out, float* in0, float* in1, float* in2) override;

 private:
  void SpectralStage(float* primary, const float* reference, float* out);

  CEncPostFilter postFilter_;
  CEncNlmsFilter stage2_;
  CEncNlmsFilter stage1_;
  CVoipIirFilter bandPassA_, bandPassB_;
  CVoipArray<float> work_, envelopeBuffers_, noiseReference_;
  float *primaryPower_ = nullptr, *referencePower_ = nullptr, *gain_ = nullptr, *taper_ = nullptr;
  float *primaryRe_ = nullptr, *primaryIm_ = nullptr, *referenceRe_ = nullptr, *referenceIm_ = nullptr;
  float *tail_ = nullptr, *primaryHistory_ = nullptr, *referenceHistory_ = nullptr;
  bool noisePeriod_ = false;
  LONG lowBandBin_, highBandBin_;
  float initialEnergy_;
  float primaryBandEnergy_, referenceBandEnergy_;
  float previousPrimaryEnergy_ = 0.0f, previousReferenceEnergy_ = 0.0f;
  float smoothedPrimaryEnergy_ = 0.0f, smoothedReferenceEnergy_ = 0.0f;
  float preEmphasis1_ = 0.0f, preEmphasis0_ = 0.0f;
  float deEmphasisOutput_ = 0.0f, deEmphasisReference_ = 0.0f;
  float fastCoefficient_, slowCoefficient_;
  float envelopeA_ = 0.0f, envelopeB_ = 0.0f;
};
