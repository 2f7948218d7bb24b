// The microphone-array setting of a capture filter (object 0x800C): the ENC, beamforming and noise-reduction
// switches (private ids 12, 18, 19) kept in the registry, and the voice engine that they and the array
// values configure, run over the captured microphone pair.
#pragma once

#include "driver/core/effect_setting.h"
#include "platform/kernel/dispatcher.h"

// Private property ids the setting serves.
inline constexpr ULONG kMicSwitchEnc = 12;
inline constexpr ULONG kMicSwitchBeamforming = 18;
inline constexpr ULONG kMicSwitchNoiseReduction = 19;

// What the holder built the engine with, for tests and tools.
struct MicArrayConfiguration {
  ULONG arrayType;  // 0 end-fire, 1 broadside
  float spacing;    // millimetres
  ULONG halfRate;
  LONG broadsideCriterion;
  LONG endFireCriterion;
  ULONG aecMode;
  bool hasEngine;
};

// `engineLock` is the lock under which the physical capture stream calls Process (its ring spin lock): the
// engine is exchanged under it. `modeFlag` is set when the endpoint lacks the two-microphone array (feature
// bit 9). *setting gets one reference; STATUS_UNSUCCESSFUL without the filter's effects engine.
NTSTATUS CreateMicArraySetting(const EffectSettingContext& context, bool modeFlag, KSPIN_LOCK* engineLock,
                               IEffectSetting** setting);

// The configuration of a microphone-array setting's current engine.
MicArrayConfiguration MicArrayConfigurationOf(IEffectSetting* setting);
