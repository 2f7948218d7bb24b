#include "driver/engine/fx_voice_effect_module.h"

#include <algorithm>

#include "driver/engine/fx_db_gain.h"

namespace {

constexpr LONG kPresetPitch[CFxVoiceEffectModule::kPresets] = {0, -6, 10, -3, 5};
constexpr LONG kPresetEchoDb = -96 * 65536;

}  // namespace

HRESULT CFxVoiceEffectModule::NonDelegatingQueryInterface(REFIID iid, void** result) {
  if (iid == IID_IFxVoiceEffectControl || iid == IID_IFxUnknown)
    return FxAnswerInterface(static_cast<IFxVoiceEffectControl*>(this), result);
  *result = nullptr;
  return E_NOINTERFACE;
}

ULONG CFxVoiceEffectModule::LevelFromDecibels(LONG decibels16_16) {
  const LONG gain = FxDecibelToGain(decibels16_16);
  return gain > 4095 ? 65535 : ULONG(gain) * 16;
}

HRESULT CFxVoiceEffectModule::Enable(ULONG on) {
  if (!on) {
    active_ = 0;
    return S_OK;
  }
  if (active_) return S_OK;
  ApplyMode();
  active_ = 1;
  return S_OK;
}

void CFxVoiceEffectModule::ApplyMode() {
  if (mode_ == 1 && preset_ >= 0) {
    echoLevel_ = LevelFromDecibels(kPresetEchoDb);
    pitch_ = kPresetPitch[preset_];
  } else {
    echoLevel_ = LevelFromDecibels(storedEchoDb_);
  }
}

HRESULT CFxVoiceEffectModule::SetEchoSwitch(ULONG on) {
  echoSwitch_ = on;
  return S_OK;
}

HRESULT CFxVoiceEffectModule::SetPitchSwitch(ULONG on) {
  pitchSwitch_ = on;
  return S_OK;
}

HRESULT CFxVoiceEffectModule::SetEchoLevel(LONG decibels16_16) {
  storedEchoDb_ = decibels16_16;
  echoLevel_ = LevelFromDecibels(decibels16_16);
  return S_OK;
}

HRESULT CFxVoiceEffectModule::SetEchoRecord(const FxI3dl2ListenerRecord*) { return S_OK; }

HRESULT CFxVoiceEffectModule::SetPitch(LONG semitones) {
  pitch_ = std::clamp(semitones, LONG(-12), LONG(12));
  return S_OK;
}

HRESULT CFxVoiceEffectModule::SetMode(ULONG mode) {
  if (mode > 1) return E_INVALIDARG;
  mode_ = LONG(mode);
  echoSwitch_ = 1;
  pitchSwitch_ = mode == 1 ? 1 : 0;
  if (mode == 1 && preset_ >= 0) {
    echoLevel_ = LevelFromDecibels(kPresetEchoDb);
    pitch_ = kPresetPitch[preset_];
  } else if (mode == 0) {
    echoLevel_ = LevelFromDecibels(storedEchoDb_);
  }
  return S_OK;
}

HRESULT CFxVoiceEffectModule::SelectPreset(ULONG preset) {
  if (preset >= ULONG(kPresets)) return E_INVALIDARG;
  preset_ = LONG(preset);
  echoLevel_ = LevelFromDecibels(kPresetEchoDb);
  pitch_ = kPresetPitch[preset];
  return S_OK;
}

HRESULT CFxVoiceEffectModule::ProcessPlanar16(SHORT*, SHORT*, ULONG) { return S_OK; }

template <class Sample>
void CFxVoiceEffectModule::Exchange(Sample* samples, ULONG frames) {
  // 32-bit samples travel as their upper 16 bits.
  constexpr int kShift = sizeof(Sample) == 4 ? 16 : 0;
  while (frames) {
    const ULONG count = std::min(kBlockFrames - fill_, frames);
    for (ULONG i = 0; i < count; ++i) {
      inLeft_[fill_ + i] = SHORT(samples[2 * i] >> kShift);
      inRight_[fill_ + i] = SHORT(samples[2 * i + 1] >> kShift);
      samples[2 * i] = Sample(Sample(outLeft_[fill_ + i]) * (Sample(1) << kShift));
      samples[2 * i + 1] = Sample(Sample(outRight_[fill_ + i]) * (Sample(1) << kShift));
    }
    samples += 2 * count;
    frames -= count;
    fill_ += count;
    if (fill_ == kBlockFrames) {
      fill_ = 0;
      std::copy(inLeft_, inLeft_ + kBlockFrames, outLeft_);
      std::copy(inRight_, inRight_ + kBlockFrames, outRight_);
    }
  }
}

HRESULT CFxVoiceEffectModule::ProcessInterleaved16(SHORT* samples, ULONG frames, ULONG) {
  if (!active_ || !samples) return S_OK;
  Exchange(samples, frames);
  return S_OK;
}

HRESULT CFxVoiceEffectModule::ProcessInterleaved32(LONG* samples, ULONG frames, ULONG) {
  if (!active_ || !samples) return S_OK;
  Exchange(samples, frames);
  return S_OK;
}
