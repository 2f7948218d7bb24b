// The surround chain's preset stage: drives the preset band processor from a constant table of
// coefficient rows, one per sample rate (32, 44.1 and 48 kHz) and preset column.
#pragma once

#include "driver/effects/fx_preset_processor.h"
#include "driver/engine/fx_effect.h"

struct FxPresetEntry {
  float alpha;
  float oneMinusAlpha;
  float resonators[3][3];  // b0, a1, a2 of resonators 1..3
  float levels[5];
};

inline constexpr int kFxPresetRates = 3;
inline constexpr int kFxPresetColumns = 8;
// Rows 32000, 44100 and 48000 Hz.
extern const FxPresetEntry kFxPresetTable[kFxPresetRates][kFxPresetColumns];

class CFxPresetEffect : public CFxEffect {
 public:
  static constexpr ULONG kActiveChanged = 0x2;
  static constexpr ULONG kColumnChanged = 0x4;
  static constexpr ULONG kRateChanged = 0x8;

  CFxPresetEffect();
  ~CFxPresetEffect() override;

  LONG SetFormat(const WAVEFORMATEXTENSIBLE* format) override;
  LONG UpdateParams() override;
  ULONG Process(float* const* input, float* const* output, ULONG frames) override;
  LONG UpdateAll() override;

  void SetActive(LONG active);
  // Columns 0..4; other values are ignored.
  void SetPreset(LONG column);
  void SetGain(float gain);

  LONG Column() const { return column_; }
  LONG RateRow() const { return rateRow_; }
  CFxPresetProcessor* Processor() const { return processor_; }

 private:
  void LoadRow();

  LONG column_ = 1;
  LONG rateRow_ = -1;
  LONG active_ = 1;
  CFxPresetProcessor* processor_;
};

class CFxPresetHandle : public CFxOwningEffectHandle {
 public:
  CFxPresetHandle();
  void SetActive(LONG active);
  void SetPreset(LONG column);
  void SetGain(float gain);
  CFxPresetEffect* Preset() const { return static_cast<CFxPresetEffect*>(implementation_); }
};
