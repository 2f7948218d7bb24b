// The feature record of an endpoint: which effects, microphone functions, game-audio mode and ASIO
// participation it offers, from the codec, the board and the endpoint's type. The hook DLL and the
// configuration DLL read the same 32 bytes through the private property set.
#pragma once

#include "platform/base/types.h"

struct RvFeatureFlags {
  ULONG effectFeatures;  // RvEffect* bits
  ULONG reserved1[3];
  ULONG decoderFeatures;  // RvDecoder* bits; no board sets them
  ULONG reserved5;
  ULONG modeBits;  // RvFeatureFlags* bits
  ULONG reserved7;
};
static_assert(sizeof(RvFeatureFlags) == 32);

// Effect features (word 0).
inline constexpr ULONG RvEffectVirtualSpeaker = 0x00000001;
inline constexpr ULONG RvEffectEqualizer = 0x00000004;
inline constexpr ULONG RvEffectBassManagement = 0x00000008;
inline constexpr ULONG RvEffectSmartVolume = 0x00000010;
inline constexpr ULONG RvEffectSurroundMask = 0x00000060;  // either bit: both surround-effect settings
inline constexpr ULONG RvEffectMicArray = 0x00000200;
inline constexpr ULONG RvEffectMicArraySecondConfig = 0x00000400;
inline constexpr ULONG RvEffectMicArrayFirstConfig = 0x00001000;
inline constexpr ULONG RvEffectKaraokeFirst = 0x00002000;
inline constexpr ULONG RvEffectKaraokeSecond = 0x00004000;
inline constexpr ULONG RvEffectMicEffect = 0x00008000;
inline constexpr ULONG RvEffectMicEffectFlag = 0x00020000;
inline constexpr ULONG RvEffectEnhancementMask = 0x003C0000;  // any bit: the enhancement setting

// Decoder features (word 4).
inline constexpr ULONG RvDecoderHeadphone = 0x00000004;
inline constexpr ULONG RvDecoderPl2x = 0x00000008;
inline constexpr ULONG RvDecoderNeo = 0x00000040;

// Mode bits (word 6).
inline constexpr ULONG RvFeatureFlagsGameAudio = 0x00000001;
inline constexpr ULONG RvFeatureFlagsAsio = 0x00000002;
inline constexpr ULONG RvFeatureFlagsGameAudioSetting = 0x00000004;  // together with the game-audio bit

// The record of an endpoint of `endpointType` on the board `subsystemId` with the codec `codecId`; `gpiData`
// counts only on the headset board (whose power check is the caller's).
RvFeatureFlags FeatureRecordFor(ULONG codecId, ULONG subsystemId, ULONG endpointType, ULONG gpiData);
