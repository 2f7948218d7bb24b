// Voice clarity: makes dialogue in a render stream easier to follow. Two peaking sections at 1750 and
// 3250 Hz lift the speech band of the centre content; for stereo, a spectral centre extractor keeps from
// the mid signal what the side signal does not hold, and adds it to both channels with a gain that rises
// slowly when the extracted dialogue is weak against the rest of the mix and falls back when it is not.
// Optionally each channel (or the stereo downmix) goes through a spectral noise suppressor whose depth in
// decibels is the second setting. Streams of 1, 2, 4, 6 and 8 channels are processed (six and eight
// channels also down to stereo); other layouts pass unchanged.
#pragma once

#include "driver/effects/fx_delay_line.h"
#include "driver/effects/fx_enhancement_base.h"
#include "driver/effects/fx_iir_section.h"
#include "driver/effects/fx_spectral_frame.h"
#include "platform/base/types.h"

// What the engine's mix node holds: SetFormat first, then the setters and getters, Process, and Destroy
// last. Every call comes from the render path of one node.
class IFxVoiceClarityProcessor {
 public:
  // Answers 1; the pending block is dropped and every filter restarts from silence.
  virtual LONG SetFormat(LONG streamRate, LONG inputChannels, LONG outputChannels, LONG nominalFrames) = 0;
  // 0 switches the processing off (the noise suppression may still run); the law clamps to [0, 10], the
  // getter answers the value as given.
  virtual void SetLevel(LONG level) = 0;
  // Above 0 the noise suppression runs (depths below 6 dB act as 6, above 40 as 40) and the centre gain
  // stays at its maximum; 0 switches the suppression off and the adaptive centre gain on.
  virtual void SetNoiseReduction(LONG depthDb) = 0;
  virtual LONG GetLevel() const = 0;
  virtual LONG GetNoiseReduction() const = 0;
  // As CFxSfxProcessor::Process: in place is allowed; answers the block ends crossed.
  virtual LONG Process(float* const* outputs, LONG outputCount, const float* const* inputs, LONG inputCount,
                       LONG frames) = 0;
  virtual void Destroy() = 0;

 protected:
  ~IFxVoiceClarityProcessor() = default;
};

// Stores the processor for rate and channels (inputs = outputs), or null when it could not be allocated;
// answers 1.
LONG CreateFxVoiceClarity(LONG streamRate, LONG channels, IFxVoiceClarityProcessor** processor);

// Coefficients of a filter of first or second order: count numerator and count denominator values, the
// first denominator value 1.
struct FxCoefficientRow {
  LONG count;
  float numerator[3];
  float denominator[3];
};
struct FxVoiceClarityFilters {
  FxCoefficientRow bandPass;  // the speech band of the emphasis, 700 Hz to 4.5 kHz
  FxCoefficientRow highPass;  // keeps the extracted centre above 300 Hz
};
// The pair for a processing rate; rates without a design of their own get a first-order 300 Hz
// high-pass for both.
const FxVoiceClarityFilters& FxVoiceClarityFiltersFor(LONG processingRate);

// A second-order peaking section built on an all-pass: gain at w (radians per sample), unity at DC and
// Nyquist, with a bandwidth of w / bandwidthDivisor.
void FxDesignPeakingSection(float w, float gain, float bandwidthDivisor, float numerator[3],
                            float denominator[3]);

// The gains that the level sets (linear).
struct FxVoiceClarityGains {
  float peak;            // both peaking sections at their centre frequencies
  float centre;          // stereo: the extracted centre, added to both channels
  float send;            // stereo: the emphasised mid, added to each channel
  float centreEmphasis;  // six and eight channels: the centre channel before its emphasis
  float centreMin;       // range of the adaptive centre gain
  float centreMax;
};

class CFxVoiceClarity final : public CFxSfxProcessor, public IFxVoiceClarityProcessor {
 public:
  CFxVoiceClarity(LONG streamRate, LONG nominalFrames, LONG inputChannels, LONG outputChannels,
                  float fullScale);
  ~CFxVoiceClarity() override;

  LONG SetFormat(LONG streamRate, LONG inputChannels, LONG outputChannels, LONG nominalFrames) override;
  void SetLevel(LONG level) override;
  void SetNoiseReduction(LONG depthDb) override;
  LONG GetLevel() const override { return level_; }
  LONG GetNoiseReduction() const override { return depth_; }
  LONG Process(float* const* outputs, LONG outputCount, const float* const* inputs, LONG inputCount,
               LONG frames) override;
  void Destroy() override { delete this; }

  // Clears the blocks, every filter and spectral state and the centre gain's energies.
  void Reset();

  LONG ProcessingRate() const { return processRate_; }
  LONG Hop() const { return processFrames_; }
  LONG FftSize() const { return fftSize_; }
  LONG WindowLength() const { return window_; }
  const FxVoiceClarityGains& Gains() const { return gains_; }
  float CentreGainNow() const { return centreGainNow_; }
  // Smoothed ratio in dB of the extracted centre to the rest of the mid signal.
  float CentreRatio() const { return ratioSmoothed_; }

 protected:
  void ProcessBlock(float* const* outputs, LONG outputCount, float* const* inputs, LONG inputCount,
                    LONG frames) override;
  void Initialize() override;

 private:
  void FreeMembers();
  void Fail();
  bool SupportedLayout() const;
  void LoadPeakingSections();
  void UpdateCentreSteps();
  void MainPath(float* const* outputs, LONG outputCount, const float* const* inputs, LONG inputCount,
                LONG frames);
  void NoiseReduction(float* const* outputs, LONG outputCount, const float* const* inputs, LONG inputCount,
                      LONG frames);
  void UpdateCentreGain(const float* mid, const float* centre, LONG frames);

  bool ready_ = true;  // cleared for good by a failed allocation
  float energyFloor_;
  float* work_ = nullptr;
  float* centre_ = nullptr;
  float* mid_ = nullptr;
  float* side_ = nullptr;
  float* leftResult_ = nullptr;
  float* rightResult_ = nullptr;
  float* emphasis_ = nullptr;
  float* leftSum_ = nullptr;
  float* rightSum_ = nullptr;
  CFxDelayLine* leftDelay_ = nullptr;  // the direct path, in step with the extracted centre
  CFxDelayLine* rightDelay_ = nullptr;
  FxVoiceClarityGains gains_;
  LONG level_ = 5;
  bool enabled_ = true;
  float peakW_[2] = {};
  CFxIirSection peakSection_[2];
  CFxIirSection bandPass_;
  CFxIirSection highPass_;
  CFxSpectralFrame* centreExtractor_ = nullptr;
  CFxSpectralFrame* channelReducer_[2] = {};
  float blocksPer16s_ = 0.0f;
  float blocksPer1s_ = 0.0f;
  float fallStep_ = 1.0f;
  float riseStep_ = 1.0f;
  float ratioSmoothed_;
  float centreGainNow_;
  float midEnergy_;
  float centreEnergy_;
  bool adaptive_ = true;
  bool reduce_ = false;
  LONG depth_ = 0;
  LONG window_ = 0;
  LONG fftSize_ = 0;
};
