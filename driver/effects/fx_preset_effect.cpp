/*
 * Setters and SetFormat mostly just record a value and raise a change flag. UpdateParams, which
 * Process runs before each block, then copies the table row for the current rate and column into
 * the band processor. The block is filtered there, or passed through while the effect is inactive.
 * The gain skips this path and goes straight to the processor.
 */
#include "driver/effects/fx_preset_effect.h"

CFxPresetEffect::CFxPresetEffect() : processor_(new CFxPresetProcessor) {
  if (!processor_) errorState_ = -1;
  // All flags start raised so that the first update loads the default column. If no format is set
  // by then, rateRow_ is -1 and nothing loads, but SetFormat raises kRateChanged again.
  changeFlags_ = ~0u;
}

CFxPresetEffect::~CFxPresetEffect() { delete processor_; }

LONG CFxPresetEffect::SetFormat(const WAVEFORMATEXTENSIBLE* format) {
  if (CFxEffect::SetFormat(format) != 0) return -1;
  if (errorState_) {
    formatState_ = -1;
    return -1;
  }
  processor_->SetFormat(format);
  switch (format->Format.nSamplesPerSec) {
    case 32000: rateRow_ = 0; break;
    case 44100: rateRow_ = 1; break;
    case 48000: rateRow_ = 2; break;
    // An unlisted rate is still accepted with 0. The row of -1 makes LoadRow do nothing and
    // Process return before it writes any output.
    default: rateRow_ = -1; break;
  }
  changeFlags_ |= kRateChanged;
  return 0;
}

void CFxPresetEffect::LoadRow() {
  if (errorState_ || !processor_ || rateRow_ < 0 || rateRow_ >= kFxPresetRates || column_ < 0 ||
      column_ >= kFxPresetColumns) {
    return;
  }
  const FxPresetEntry& e = kFxPresetTable[rateRow_][column_];
  processor_->SetLowPass(e.alpha, e.oneMinusAlpha);
  processor_->SetResonator1(e.resonators[0][0], e.resonators[0][1], e.resonators[0][2]);
  processor_->SetResonator2(e.resonators[1][0], e.resonators[1][1], e.resonators[1][2]);
  processor_->SetResonator3(e.resonators[2][0], e.resonators[2][1], e.resonators[2][2]);
  processor_->SetDynamics(e.levels[0], e.levels[1], e.levels[2], e.levels[3], e.levels[4]);
}

LONG CFxPresetEffect::UpdateParams() {
  const bool rowChanged = changeFlags_ & (kRateChanged | kColumnChanged);
  const bool loads = rowChanged && !errorState_ && processor_ && rateRow_ >= 0 && rateRow_ < kFxPresetRates;
  if (changeFlags_ & kRateChanged) LoadRow();
  if (changeFlags_ & kColumnChanged) LoadRow();
  // The conditional binds last, so the result is 1 if a row was loaded or the active state
  // changed.
  const LONG result = loads || (changeFlags_ & kActiveChanged) ? 1 : 0;
  changeFlags_ = 0;
  return result;
}

ULONG CFxPresetEffect::Process(float* const* input, float* const* output, ULONG frames) {
  if (errorState_) return 0;
  UpdateParams();
  if (rateRow_ < 0 || rateRow_ >= kFxPresetRates || outputFormat_.Format.nChannels != 2) return frames;
  if (active_) {
    processor_->Process(input, output, frames);
  } else {
    PassThrough(input, output, frames);
  }
  return frames;
}

LONG CFxPresetEffect::UpdateAll() {
  // Own parameters go first, so the processor hands on a freshly loaded row in the same call. The
  // sum can reach 2.
  LONG result = UpdateParams();
  if (active_ && processor_) result += processor_->UpdateAll();
  return result;
}

void CFxPresetEffect::SetActive(LONG active) {
  active_ = active;
  changeFlags_ |= kActiveChanged;
}

void CFxPresetEffect::SetPreset(LONG column) {
  // This limit is tighter than the table's eight columns, and it keeps column_ a valid index for
  // LoadRow.
  if (column < 0 || column > 4) return;
  column_ = column;
  changeFlags_ |= kColumnChanged;
}

void CFxPresetEffect::SetGain(float gain) {
  if (!errorState_) processor_->SetGain(gain);
}

CFxPresetHandle::CFxPresetHandle() : CFxOwningEffectHandle(new CFxPresetEffect) {}

void CFxPresetHandle::SetActive(LONG active) {
  if (Preset()) Preset()->SetActive(active);
}

void CFxPresetHandle::SetPreset(LONG column) {
  if (Preset()) Preset()->SetPreset(column);
}

void CFxPresetHandle::SetGain(float gain) {
  if (Preset()) Preset()->SetGain(gain);
}
