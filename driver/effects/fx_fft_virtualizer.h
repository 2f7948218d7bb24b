// The two block-FFT virtualisers of the render pass: binaural rendering of the eight channel buffers for
// headphones, and a crossfeed network for a speaker pair. Both work on 512-sample blocks, so with calls
// of n frames the result comes 512 - n frames late; the first two buffers receive it.
//
// Every instance owns its transform, work buffers and filters, so two engines may run virtualisers at the
// same time. They assume the 24-bit integer scale.
#pragma once

#include "driver/effects/fx_iir_section.h"
#include "driver/effects/fx_virtualizer_tables.h"
#include "driver/engine/fx_alloc.h"
#include "driver/engine/fx_render_effects.h"
#include "platform/base/types.h"
#include "platform/dsp/fft.h"

class CFxEngine;
class CFxParams;

inline constexpr ULONG kFxVirtualizerBlock = 512;
inline constexpr float kFxVirtualizerFullScale = 8388608.0f;

// Look-ahead limiter of a stereo pair at 0.85 of full scale; the output is the input 32 samples late.
class CFxVirtualizerLimiter {
 public:
  void Reset(float fullScale);
  void Process(float* left, float* right);

 private:
  static constexpr ULONG kLookAhead = 32;
  float threshold_ = 0;
  float buffer_[2][kLookAhead + kFxVirtualizerBlock];
  float ring_[kLookAhead];
  float envelope_ = 0;
  ULONG read_ = 0;
  ULONG write_ = 0;
  bool first_ = true;
};

// Adaptive extraction of the centre signal of a stereo pair.
class CFxCentreExtractor {
 public:
  bool Reset();
  // Adds strength x the centre found in (left, right) to `centre`; the inputs are not changed.
  void Process(const float* left, const float* right, float strength, float* centre);

 private:
  CFxIirSection lowPass_[2];
  CFxIirSection highPass_[2];
  float sums_[4] = {};
  float balance_[4] = {};
  float width_[4] = {};
  float gainL_ = 0, gainR_ = 0;
};

// Harmonic enhancer with DC blocker and limiter on the stereo result.
class CFxPostStage {
 public:
  bool Reset(float fullScale);
  void Process(float* left, float* right, float gain);

 private:
  static constexpr ULONG kDelay = 90;
  float fullScale_ = kFxVirtualizerFullScale;
  CFxIirSection harmonicLowPass_[2];
  CFxIirSection highPass_[2];
  CFxIirSection bandLowPass_[2];
  CFxIirSection dcBlocker_[2];
  float history_[2][kDelay + kFxVirtualizerBlock] = {};
  CFxVirtualizerLimiter limiter_;
};

// The binaural stage's 1024-point overlap-add of five inputs through two-partition ear filters: each
// filter is 1024 taps, its first half applied to the current block and its second to the previous one.
class CFxBinauralConvolver {
 public:
  ~CFxBinauralConvolver();
  bool Reset();
  void LoadFilters(const FxBinauralTable& table);
  // Five 512-sample inputs (front left, front right, back left, back right, centre) to two ears.
  void Process(const float* const* inputs, float* left, float* right);

 private:
  static constexpr ULONG kBins = kFxVirtualizerBlock + 1;
  dsp::RealFft* fft_ = nullptr;
  float work_[2 * kFxVirtualizerBlock];
  dsp::ComplexFloat filters_[kFxBinauralInputs][2][2][kBins];  // input, ear, partition
  dsp::ComplexFloat spectra_[2][kFxBinauralInputs][kBins];     // two blocks, one of them current
  ULONG current_ = 0;
  dsp::ComplexFloat sum_[kBins];
  float overlap_[2][2 * kFxVirtualizerBlock];
};

// Block front end and the parameters shared by both virtualisers.
class CFxVirtualizerBase : public IFxVirtualizer {
 public:
  FX_ALLOCATED_CLASS
  explicit CFxVirtualizerBase(CFxEngine* engine);
  virtual ~CFxVirtualizerBase() = default;
  CFxVirtualizerBase(const CFxVirtualizerBase&) = delete;
  CFxVirtualizerBase& operator=(const CFxVirtualizerBase&) = delete;

  // Clears the state and sets up every stage; false when a stage could not get its memory.
  virtual bool Reset();
  // The render pass passes its buffer array as both arguments; `frames` must divide 512.
  void Process(float* const* input, float* const* output, ULONG frames) override;
  void Destroy() override { delete this; }

 protected:
  struct Settings {
    LONG centreSwitch;
    float centreStrength;
    LONG postSwitch;
    float postGain;
  };
  virtual Settings ReadSettings() const = 0;
  virtual void RunStage() = 0;
  void RunBlock();

  CFxParams* params_;
  float frontGain_ = 1, lfeGain_ = 1;
  float input_[8][kFxVirtualizerBlock];
  ULONG fill_ = 0;
  float output_[2][kFxVirtualizerBlock];
  CFxCentreExtractor centre_;
  CFxPostStage post_;
};

// The engine's makers: a virtualiser made and reset, null when it could not get its memory.
IFxVirtualizer* FxMakeHeadphoneVirtualizer(CFxEngine* engine);
IFxVirtualizer* FxMakeSpeakerVirtualizer(CFxEngine* engine);

class CFxHeadphoneVirtualizer final : public CFxVirtualizerBase {
 public:
  explicit CFxHeadphoneVirtualizer(CFxEngine* engine);
  bool Reset() override;

 private:
  static constexpr ULONG kBank = 2048;
  static constexpr ULONG kSubBlock = 128;
  static constexpr ULONG kReverbDelay = 20;

  Settings ReadSettings() const override;
  void RunStage() override;
  void RunReverb(float* direct[2]);

  CFxBinauralConvolver binaural_;
  float bank_[2][kBank];
  float reverbCarry_[2][kReverbDelay];
  CFxIirSection reverbLowPass_[2];
};

class CFxSpeakerVirtualizer final : public CFxVirtualizerBase {
 public:
  explicit CFxSpeakerVirtualizer(CFxEngine* engine);
  bool Reset() override;

 private:
  static constexpr ULONG kTaps = kFxCrossfeedTaps;
  // A 32-tap FIR over the block with the last 31 samples of the previous one.
  struct Fir {
    const float* taps;
    float history[kTaps - 1 + kFxVirtualizerBlock];
    void Run(const float* in, float* out, bool add);
  };

  Settings ReadSettings() const override;
  void RunStage() override;

  // Per-instance copies of the constant tables.
  FxSpeakerTable table_;
  Fir crossfeed_[kFxCrossfeedSets];
  Fir network_[4];  // A on left, B on left, B on right, A on right
  float accumulator_[2][kFxVirtualizerBlock];
  float networked_[2][kFxVirtualizerBlock];
  CFxVirtualizerLimiter limiter_;
};
