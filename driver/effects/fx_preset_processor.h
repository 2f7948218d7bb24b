// The preset band processor: a bass signal from the stereo mid, low-passed twice, split into three
// resonant bands and summed, scaled by one minus its own smoothed magnitude, added at a small gain to both
// channels. The coefficients come from the preset effect's table through the setters.
#pragma once

#include "driver/engine/fx_dsp_toolkit.h"
#include "driver/engine/fx_effect.h"

class CFxPresetProcessor : public CFxEffect {
 public:
  static constexpr ULONG kLowPassChanged = 0x1;
  static constexpr ULONG kResonator1Changed = 0x2;  // 0x4, 0x8 for resonators 2 and 3
  static constexpr ULONG kGainChanged = 0x10;
  static constexpr ULONG kDynamicsChanged = 0x20;
  static constexpr int kBuffers = 8;
  static constexpr LONG kInitialCapacity = 512;

  CFxPresetProcessor();
  ~CFxPresetProcessor() override;

  // One-pole low-pass y = alpha x + beta y[-1], used twice in a row.
  void SetLowPass(float alpha, float beta);
  // Two-pole band-pass y = k (x - x[-2]) + c1 y[-1] + c2 y[-2]; index 0..2.
  void SetResonator(int index, float k, float c1, float c2);
  void SetResonator1(float k, float c1, float c2) { SetResonator(0, k, c1, c2); }
  void SetResonator2(float k, float c1, float c2) { SetResonator(1, k, c1, c2); }
  void SetResonator3(float k, float c1, float c2) { SetResonator(2, k, c1, c2); }
  // Fall and rise rates of the envelope, its level g (scale 10^((g - 1) / 20)), a value kept but not used,
  // and the gain of the mid signal.
  void SetDynamics(float fall, float rise, float level, float spare, float inputGain);
  // Gain of the added bass; also taken while the processor is unusable.
  void SetGain(float gain);

  // Hands the staged coefficients to the band filters; 1 when anything changed.
  LONG UpdateParams() override;
  LONG UpdateAll() override { return UpdateParams(); }
  // Two-channel pairs; the frame count, or 0 (output untouched) once an allocation failed.
  ULONG Process(float* const* input, float* const* output, ULONG frames) override;

  LONG Capacity() const { return capacity_; }
  float OutputGain() const { return outputGain_; }
  float Fall() const { return fall_; }
  float Rise() const { return rise_; }
  float Level() const { return level_; }
  float InputGain() const { return inputGain_; }

 private:
  enum Buffer { kMid, kLowPassed, kBand1, kBand2, kBand3, kSum, kEnvelope, kAdded };
  enum Filter { kLowPass1, kResonator1, kResonator2, kResonator3, kLowPass2, kFilters };

  bool AllocateBuffers(LONG frames);
  void FreeBuffers();

  float fall_ = 100.0f;
  float rise_ = 10.0f;
  float level_ = 0.70794576f;
  float spare_ = 1.4125376f;
  float inputGain_ = 0.70794576f;
  CFxBandFilter filters_[kFilters];
  float outputGain_ = 0.1f;
  LONG capacity_ = kInitialCapacity;
  float envelopeState_ = 0.0f;
  float* buffers_[kBuffers] = {};
  float lowPassNumerator_[1] = {};
  float lowPassDenominator_[2] = {};
  float resonatorNumerator_[3][3] = {};
  float resonatorDenominator_[3][3] = {};
};
