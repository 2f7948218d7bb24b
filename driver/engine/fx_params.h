// CFxParams: every effect setting of one engine, between the interface method that writes it and the
// render path that applies it. Writers store whole 32-bit words and set change bits; each reader owns
// bits of the change masks and clears them when it takes the values, at the start of a period. Nothing
// is locked, so no setter waits for the audio path.
#pragma once

#include "driver/engine/fx_alloc.h"
#include "driver/engine/fx_interfaces.h"
#include "platform/base/types.h"

class CFxEngine;
class CFxEffectHandle;
class IFxVirtualizer;

inline constexpr ULONG kFxAllChanged = 0xFFFFFFFF;

// Bass-management change bits; the bass manager clears each as it takes that value.
inline constexpr ULONG kFxBassSwitchChanged = 0x01;
inline constexpr ULONG kFxBassCornerChanged = 0x02;
inline constexpr ULONG kFxBassGainChanged = 0x04;
inline constexpr ULONG kFxSpeakerSizesChanged = 0x08;
inline constexpr ULONG kFxSpeakerPositionsChanged = 0x10;
inline constexpr ULONG kFxCompensationChanged = 0x20;
inline constexpr ULONG kFxDelaysChanged = 0x40;
// Every bass value but the speaker positions, which nothing has written yet.
inline constexpr ULONG kFxBassInitialChanges = 0x6F;

// Karaoke change bits.
inline constexpr ULONG kFxKaraokeEnableChanged = 0x01;
inline constexpr ULONG kFxPitchShiftEnableChanged = 0x02;
inline constexpr ULONG kFxPitchShiftLevelChanged = 0x04;
inline constexpr ULONG kFxVocalFadingEnableChanged = 0x08;
inline constexpr ULONG kFxVocalFadingLevelChanged = 0x10;

inline constexpr int kFxChannels = 8;
inline constexpr int kFxEqualizerBands = 10;
inline constexpr int kFxMeters = 10;
inline constexpr LONG kFxIdleMeter = LONG(0xFFA00000);  // -96 dB in 16.16
inline constexpr size_t kFxVersionTextBytes = 128;

struct FxBassSwitch {
  LONG enable;
  LONG fullRange;
  LONG largeKeep;
};

struct FxBassDelays {
  LONG centreMs;
  LONG firstPairMs;   // engine buffers 2 and 3
  LONG secondPairMs;  // engine buffers 6 and 7
};

class CFxParams {
 public:
  FX_ALLOCATED_CLASS

  explicit CFxParams(CFxEngine* owner);
  ~CFxParams();
  CFxParams(const CFxParams&) = delete;
  CFxParams& operator=(const CFxParams&) = delete;

  // Record routines: a read copies the record out and clears `bits` in its mask, a write copies it in and
  // sets the whole mask; both answer 1, or 0 for a null record. A test answers whether any of `bits` is set.
  bool TestChannelCopy(ULONG bits) const { return (channelCopyChangeMask & bits) != 0; }
  BOOL ReadChannelCopy(FxChannelCopyParam* record, ULONG bits);
  BOOL WriteChannelCopy(const FxChannelCopyParam* record);
  bool TestPl2x(ULONG bits) const { return (pl2xChangeMask & bits) != 0; }
  BOOL ReadPl2x(Pl2xParam* record, ULONG bits);
  // Keeps the words with bit 31 clear; marks the caller's words 2 to 4 with bit 31 for mode 3 and clears
  // the mark for mode 2.
  BOOL WritePl2x(Pl2xParam* record);
  bool TestNeo(ULONG bits) const { return (neoChangeMask & bits) != 0; }
  BOOL ReadNeo(NeoParam* record, ULONG bits);
  BOOL WriteNeo(const NeoParam* record);

  // Bass routines, one per change bit: each clears its bit and gives the value.
  FxBassSwitch TakeBassSwitch();
  LONG TakeBassCornerFrequency();
  FLOAT TakeBassGain();
  const LONG* TakeSpeakerSizes();
  void TakeSpeakerPositions(const FLOAT** first, const FLOAT** second);
  LONG TakeSpeakerCompensation();
  FxBassDelays TakeBassDelays();

  // Store the value when it differs; answer 1.
  BOOL SetDolbyHeadphoneEnable(LONG value);
  BOOL SetDolbyHeadphoneRoom(LONG value);
  BOOL SetDolbyVirtualSpeakerEnable(LONG value);
  BOOL SetDolbyVirtualSpeakerRoom(LONG value);

  void WriteVirtualSpeakerEnable(LONG value);
  LONG ReadVirtualSpeakerEnable(ULONG bits);
  // 0 when no channel level changed; else clears `bits` and answers 1. *levels is set either way.
  BOOL ReadChannelLevels(const LONG** levels, ULONG bits);
  void WriteMeters(const LONG* record);

  // Tests on the speaker-mode code.
  bool IsDolbyHeadphoneActive() const;
  bool IsDolbyVirtualSpeakerActive() const;
  bool IsVirtualizerEffectOn() const;
  bool IsSurroundModeActive() const;
  bool IsSurroundFallback() const;
  bool IsPl2xActive() const;
  bool IsNeoActive() const;

  ULONG SpeakerModeCode() const { return ULONG(speakerMode) & 0xFF; }

  // Fields. Defaults in the constructor.
  LONG reverbLevel[2];
  LONG reverbLevelChanged;
  IFxVirtualizer* headphoneVirtualizer;  // owned
  IFxVirtualizer* speakerVirtualizer;    // owned
  LONG headphoneVirtualizerEnable;
  LONG speakerVirtualizerEnable;
  LONG headphoneVirtualizerWordA;
  LONG headphoneVirtualizerWordB;
  LONG speakerVirtualizerWordA;
  LONG speakerVirtualizerWordB;
  FLOAT speakerVirtualizerLevel;
  FLOAT headphoneVirtualizerFloatA;
  FLOAT headphoneVirtualizerFloatB;
  FLOAT speakerVirtualizerFloatB;
  FLOAT speakerVirtualizerFloatC;
  LONG auxWordA;
  LONG auxWordB;
  ZUParam gameAudio;
  LONG surroundEffectEnable;
  LONG surroundMode;
  LONG surroundType;
  LONG surroundSelector;  // 0: room stage on (mode, FIR preset, parameter apply); 1: room stage off (type)
  LONG firPreset;
  LONG surroundParam;
  LONG virtualSurroundBlocks;
  CFxEffectHandle* surroundChain;  // owned
  LONG voiceClarityEnable;
  LONG voiceClarityLevel;
  LONG voiceClarityMode;
  LONG virtualBassEnable;
  LONG virtualBassValue1;
  LONG virtualBassValue2;
  LONG virtualBassValue3;
  LONG adaptiveVolumeEnable;
  LONG adaptiveVolumeValue1;
  LONG adaptiveVolumeValue2;
  LONG brillianceEnable;
  LONG brillianceLevel;
  LONG virtualBassBlocks;
  LONG adaptiveVolumeBlocks;
  CFxEngine* owner;
  LONG speakerMode;  // low byte significant
  LONG bassEnable;
  LONG bassFullRange;
  LONG bassLargeKeep;
  LONG speakerCompensation;
  LONG speakerSizes[kFxChannels];  // engine buffer order; 1 large, 0 small
  LONG bassCornerFrequency;
  ULONG bassChangeMask;
  FLOAT bassGain;
  FLOAT speakerPositionsA[kFxChannels];
  FLOAT speakerPositionsB[kFxChannels];
  FxBassDelays bassDelays;
  ULONG pl2xChangeMask;
  ULONG neoChangeMask;
  ULONG channelCopyChangeMask;
  LONG neoExtraWord;
  Pl2xParam pl2x;
  FxChannelCopyParam channelCopy;
  NeoParam neo;
  LONG outputBoost;
  LONG surroundSelect;
  LONG dolbyHeadphoneEnable;
  LONG dolbyHeadphoneRoom;
  LONG dolbyVirtualSpeakerEnable;
  LONG dolbyVirtualSpeakerRoom;
  LONG sampleType;  // 0 16-bit, 1 24-bit, 2 32-bit or float
  LONG equalizerEnable;
  LONG bandGains[kFxChannels][kFxEqualizerBands];
  LONG appliedBandGains[kFxChannels][kFxEqualizerBands];
  LONG meterEnable;
  LONG meters[kFxMeters];
  ULONG bandGainChangeMask;  // one bit per channel
  LONG fixedSwitch;
  LONG virtualSpeakerEnable;
  FLOAT distance0dB;
  FLOAT speakerAzimuths[kFxChannels];  // virtual-speaker parameter order
  FLOAT speakerElevations[kFxChannels];
  FLOAT speakerDistances[kFxChannels];
  FLOAT speakerGains[kFxChannels];
  LONG speakerGainsDb[kFxChannels];
  ULONG virtualSpeakerChangeMask;
  ULONG karaokeChangeMask;
  LONG karaokeEnable;
  LONG pitchShiftEnable;
  LONG vocalFadingEnable;
  LONG spareWord;
  LONG pitchShiftLevel;
  LONG vocalFadingLevel;
  LONG environmentLevel;
  LONG outputCeiling;  // 16-bit sample units, 32768 full scale
  LONG smartVolumeExtraWord;
  LONG smartVolumeMode;
  FLOAT channelCurrentGains[kFxMeters];
  SHORT channelOutputLevels[kFxChannels];
  ULONG channelLevelChangeMask;
  LONG surroundFlags;  // bit 0 surround processing; bit 3 the alternative surround stage in mode 1
  LONG bassManagementBypass;
  LONG ditherEnable;
  LONG lfeMute;
  LONG voiceRouting;
  LONG channelLevels[kFxChannels];
  LONG rateClass;
  LONG mixNodeParameter;
  UCHAR versionText[kFxVersionTextBytes];
};
