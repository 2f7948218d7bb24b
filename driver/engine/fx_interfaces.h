// The interfaces the effects engine answers through its query, with their identifiers and records.
// Methods stand in table order: the three IFxUnknown operations are slots 0 to 2, the first method
// below is slot 3. Keep the order; callers and tests rely on the slot numbers.
#pragma once

#include "driver/engine/fx_unknown.h"
#include "platform/base/wave_format.h"
#include "platform/base/guid.h"
#include "platform/base/status.h"
#include "platform/base/types.h"

// The graph's pull and node interfaces.
class IFxPull;
// Forward declarations are enough here, since the methods below only pass pointers to these types.
class IFxNode;

// Being inline, each identifier is one object in the whole program, however many source files
// include this header.
inline constexpr IID IID_IFxEngine = {
    0xDD8CF725, 0x08D5, 0x45E4, {0xA2, 0xE5, 0x36, 0xAF, 0x3A, 0xEA, 0x85, 0xE4}};
inline constexpr IID IID_IFxVirtualSpeaker = {
    0x3628B958, 0xAEBA, 0x4C5D, {0xA8, 0xC2, 0x5F, 0x55, 0xA4, 0x1C, 0xB8, 0x4C}};
inline constexpr IID IID_IFxEqualizer = {
    0xD95152C0, 0x5C0E, 0x4B06, {0x94, 0xE1, 0x6E, 0x70, 0xC1, 0x76, 0xFA, 0xBF}};
inline constexpr IID IID_IFxKaraoke = {
    0x06CCCE43, 0x2B65, 0x4D5E, {0xA8, 0x0D, 0xC0, 0x5A, 0x7E, 0x75, 0xF1, 0x75}};
inline constexpr IID IID_IFxPl2x = {
    0x4FECDFA5, 0xE409, 0x47D4, {0xB2, 0xFA, 0xC0, 0x6B, 0x98, 0x74, 0x90, 0xA5}};
inline constexpr IID IID_IFxDolbyHeadphone = {
    0x394D33A4, 0x746B, 0x461D, {0x81, 0xDA, 0xB6, 0xA5, 0xBD, 0x03, 0x54, 0xC6}};
inline constexpr IID IID_IFxDolbyVirtualSpeaker = {
    0x3C648A02, 0xB230, 0x4619, {0x81, 0xA7, 0xA2, 0x7B, 0xB7, 0xE3, 0xBF, 0x79}};
inline constexpr IID IID_IFxNeo = {
    0x0678CE9B, 0x400A, 0x40FD, {0x90, 0x9E, 0xFE, 0xBF, 0xD9, 0x96, 0x70, 0x8B}};
inline constexpr IID IID_IFxBassManagement = {
    0xB8BD6E95, 0x4A72, 0x4EE4, {0xBB, 0xFD, 0xB6, 0x94, 0xD1, 0x86, 0xBB, 0xCB}};
inline constexpr IID IID_IFxSmartVolume = {
    0xECEB3483, 0x6F32, 0x4ED9, {0xB0, 0xD6, 0x8E, 0xCF, 0x4A, 0xD6, 0x14, 0xDD}};
inline constexpr IID IID_IFxZu = {
    0x11CB4E16, 0xF50E, 0x41AA, {0xAA, 0x9C, 0x49, 0xDD, 0x2B, 0x4D, 0x27, 0x77}};
inline constexpr IID IID_IFxSfx = {
    0x3F3C9658, 0x1504, 0x4AAD, {0x96, 0xDF, 0x92, 0xFD, 0x51, 0x08, 0x42, 0x51}};
inline constexpr IID IID_IFxHeadphoneVirtualizer = {
    0x43455288, 0x5BDF, 0x4DB6, {0xA8, 0x7C, 0x91, 0xD7, 0x73, 0xFC, 0x31, 0x85}};
inline constexpr IID IID_IFxSpeakerVirtualizer = {
    0x41FC17DA, 0x09EA, 0x4523, {0xB7, 0x57, 0xAE, 0xC7, 0x53, 0xFD, 0xEF, 0x99}};
inline constexpr IID IID_IFxMisc = {
    0xA335D157, 0xAC39, 0x4B76, {0xA4, 0x65, 0x7C, 0x7B, 0xAA, 0x17, 0xE7, 0xFC}};
inline constexpr IID IID_IFxSfxEffect = {
    0x556E80C9, 0xC375, 0x425E, {0xB1, 0xFB, 0x4C, 0x4A, 0xAD, 0xE4, 0x92, 0x86}};
inline constexpr IID IID_IFxAuxControl = {
    0xD5D02360, 0xCC29, 0x11D4, {0xAF, 0x01, 0x00, 0x50, 0x04, 0x4F, 0x07, 0xBE}};
// A second identifier of the same interface.
inline constexpr IID IID_IFxAuxControl2 = {
    0x681CE8B0, 0x1798, 0x4463, {0xB0, 0x36, 0xEA, 0x39, 0x48, 0x9D, 0x29, 0x98}};
// Differs from IID_IFxAuxControl only in the last digit of the first word, 2361 against 2360, so a
// comparison has to cover that word in full.
inline constexpr IID IID_IFxGlobalReverb = {
    0xD5D02361, 0xCC29, 0x11D4, {0xAF, 0x01, 0x00, 0x50, 0x04, 0x4F, 0x07, 0xBE}};
inline constexpr IID IID_IFxRenderStream = {
    0x432B19AE, 0xC5E0, 0x4FF1, {0xB6, 0xC9, 0x48, 0x1A, 0x02, 0xF4, 0x4A, 0x34}};

// Environment record in I3DL2 listener form (levels in millibels, times in seconds).
struct FxI3dl2ListenerRecord {
  // Levels are hundredths of a decibel: -1000 means -10 dB.
  LONG room;
  // High-frequency level relative to room, taken at the frequency in hfReference.
  LONG roomHf;
  FLOAT roomRolloffFactor;
  FLOAT decayTime;
  FLOAT decayHfRatio;
  LONG reflections;
  FLOAT reflectionsDelay;
  LONG reverb;
  // Counted from the first reflection, not from the direct sound.
  FLOAT reverbDelay;
  FLOAT diffusion;
  FLOAT density;
  FLOAT hfReference;
};
// Twelve fields of four bytes. The check stops the build if a field is added, widened or padded,
// which would shift what callers fill in.
static_assert(sizeof(FxI3dl2ListenerRecord) == 48);

// Pl2x decoder settings. Inside the engine bit 31 of every word is clear.
struct Pl2xParam {
  ULONG enable;
  ULONG mode;
  // This word and the two after it are the ones SetParams marks in the caller's record: after a
  // call with mode 3, a dimension of 7 reads 0x80000007 there. Mask bit 31 off before using the
  // number.
  ULONG dimension;    // 0..14
  ULONG centreWidth;  // 0..7
  ULONG panorama;
};
static_assert(sizeof(Pl2xParam) == 20);

struct NeoParam {
  ULONG enable;
  ULONG mode;
  // A float, unlike the integer centre settings of Pl2xParam and FxChannelCopyParam, so the
  // records cannot be filled by the same code.
  FLOAT centreLevel;
  ULONG dimension;  // 0..14
};
static_assert(sizeof(NeoParam) == 16);

// Game-audio values: a rolloff scale, then five integers of which the last is a listener rotation in degrees.
struct ZUParam {
  FLOAT scale;
  LONG value1;
  LONG value2;
  LONG value3;
  LONG value4;
  LONG rotation;
};
static_assert(sizeof(ZUParam) == 24);

// Channel copy (upmix) settings.
struct FxChannelCopyParam {
  ULONG enable;
  ULONG balance;      // front/rear, 0..14
  ULONG centreLevel;  // 0..7
};
static_assert(sizeof(FxChannelCopyParam) == 12);

// Engine results are HRESULTs; FX_E_UNSUPPORTED refuses a format, mode or voice.
class IFxEngine : public IFxUnknown {
 public:
  // The output rate comes first here but second in SetSampleRate. Both parameters are ULONG, so a
  // swapped call compiles without complaint.
  virtual HRESULT Start(ULONG outputRate, ULONG speakerConfig, ULONG processingRate) = 0;
  virtual HRESULT Stop() = 0;
  // Ten arguments of the same type: the compiler cannot notice two in the wrong order, so check a
  // call position by position.
  virtual HRESULT Initialize(ULONG voices2D, ULONG voices3D, ULONG capabilityA, ULONG capabilityB,
                             ULONG spareWord, ULONG channelCopy, ULONG voiceStealing, ULONG maximumRate,
                             ULONG rateClassRate, ULONG mixNodeParameter) = 0;
  // The result is an untyped pointer, so the caller has to know which interface it receives; a
  // wrong cast compiles and then calls through the wrong table.
  virtual HRESULT CreateVoice(void** result, IFxPull* source, const WAVEFORMATEX* format, ULONG voiceFlags,
                              ULONG secondFlag, IFxUnknown* outer) = 0;
  virtual HRESULT RunPeriod() = 0;
  virtual HRESULT SetSpeakerConfig(ULONG speakerConfig) = 0;
  virtual HRESULT SetSampleRate(ULONG speakerConfig, ULONG outputRate) = 0;
  virtual HRESULT SetChannelLevels(LONG level0, LONG level1, LONG level2, LONG level3, LONG level4,
                                   LONG level5, LONG level6, LONG level7) = 0;
  // Takes no length, so the number of entries is an agreement between caller and engine that the
  // signature does not show.
  virtual HRESULT SetChannelMap(const LONG* entries) = 0;
  // The number in the name is the slot: three base operations and nine methods stand before it.
  // Removing it would move each later method up by one.
  virtual HRESULT Reserved12() = 0;
  // This method and the next have the same signatures as the first two of IFxBassManagement, where
  // they stand in slots 3 and 4 instead of 13 and 14. In a class that derives from both
  // interfaces, one override serves both tables.
  virtual HRESULT SetBassManagement(ULONG enable, ULONG mode) = 0;
  virtual HRESULT SetBassCornerFrequency(ULONG hertz) = 0;
  virtual HRESULT Reserved15() = 0;
  virtual HRESULT CreateStereoModule(void** result, IFxPull* source, const WAVEFORMATEX* format) = 0;
  // Here the caller passes the room in its array, whereas GetLevels below takes only a pointer.
  virtual HRESULT ReadOutputLevels(SHORT* levels, ULONG count) = 0;
  virtual HRESULT SetOutputChannels(ULONG count) = 0;
  virtual HRESULT CreateVoiceEffect(void** result) = 0;
  virtual HRESULT SetChannelCopy(ULONG enable) = 0;
  virtual HRESULT SetChannelCopyParams(const FxChannelCopyParam* record) = 0;
  virtual HRESULT SetRenderNodeOption(ULONG value) = 0;
  virtual HRESULT SetSampleType(ULONG sampleType) = 0;
  virtual HRESULT EnableLevels(ULONG enable) = 0;
  virtual HRESULT GetLevels(LONG* meters) = 0;
  virtual HRESULT SetLfeMute(ULONG enable) = 0;
  virtual HRESULT SetBassManagementBypass(ULONG enable) = 0;
  virtual HRESULT CreateMultichannelVoice(void** result, IFxPull* source, const WAVEFORMATEX* format,
                                          IFxUnknown* outer) = 0;
  virtual HRESULT SetChannelProcessors(ULONG enable) = 0;
  // The buffer comes without a size, so it has to be large enough before the call.
  virtual HRESULT GetVersionInfo(void* buffer) = 0;
  virtual HRESULT SetOutputBoost(ULONG enable) = 0;
  virtual HRESULT SetSurroundSelect(ULONG value) = 0;
  virtual HRESULT SetSurroundFlags(ULONG flags) = 0;
  virtual HRESULT SetVoiceRouting(ULONG value) = 0;
  virtual HRESULT SetZuScale(FLOAT scale) = 0;
  virtual HRESULT CreateStereoVoice(void** result, IFxPull* source, const WAVEFORMATEX* format,
                                    IFxUnknown* outer) = 0;
  virtual HRESULT CreateOutputStereoModule(void** result, IFxPull* source, const WAVEFORMATEX* format) = 0;
  virtual HRESULT CreateModule(void** result) = 0;
  virtual HRESULT SetOutputCeiling(LONG levelDb) = 0;

 protected:
  // Protected and not virtual: nobody can delete the object through this interface, and no
  // destructor entry is added to the table, where it would disturb the slot numbers. The other
  // interfaces here follow the same pattern.
  ~IFxEngine() = default;
};

// Two identifiers stand for this one interface, so a query for either has to lead to the same
// three methods.
class IFxAuxControl : public IFxUnknown {
 public:
  virtual HRESULT SetAuxWordA(ULONG value) = 0;
  virtual HRESULT SetAuxWordB(ULONG value) = 0;
  virtual HRESULT SetAuxWordC(ULONG value) = 0;

 protected:
  ~IFxAuxControl() = default;
};

// With flags 2 the record applies, with 0 the built-in record without reverb is used, and 3
// applies the record and holds as well.
class IFxGlobalReverb : public IFxUnknown {
 public:
  // flags bit 0: hold; bit 1: reverb on (the record applies), else the built-in record without reverb.
  virtual HRESULT SetEnvironment(const FxI3dl2ListenerRecord* record, ULONG flags) = 0;
  virtual HRESULT SetReverbLevel(LONG first, LONG second) = 0;

 protected:
  ~IFxGlobalReverb() = default;
};

class IFxRenderStream : public IFxUnknown {
 public:
  virtual HRESULT SetStreamWord(ULONG value) = 0;

 protected:
  ~IFxRenderStream() = default;
};

// Speaker indexes of slots 4 and 6 are the caller's (0..7); positions: x right, y up, z front.
class IFxVirtualSpeaker : public IFxUnknown {
 public:
  // Several interfaces here declare Enable with this same signature. A class deriving from more
  // than one of them would have a single override answering for all, so separate switches need
  // separate implementing objects.
  virtual HRESULT Enable(ULONG enable) = 0;
  // With these axes, x = -1, y = 0, z = 1 is a speaker to the front left at the listener's height.
  virtual HRESULT SetSpeakerPosition(ULONG speaker, FLOAT x, FLOAT y, FLOAT z) = 0;
  virtual HRESULT SetDistance0dB(FLOAT distance) = 0;
  // The gain comes back through the pointer; the return value carries only the status.
  virtual HRESULT GetSpeakerGain(ULONG speaker, LONG* gainDb) = 0;
  virtual HRESULT SetSpeakerSwitch(ULONG speaker, ULONG enable) = 0;
  virtual HRESULT Reserved8() = 0;

 protected:
  ~IFxVirtualSpeaker() = default;
};

// Gains are decibels in 16.16.
class IFxEqualizer : public IFxUnknown {
 public:
  virtual HRESULT Enable(ULONG enable) = 0;
  // 65536 is 1 dB, so +6 dB is passed as 393216 and -6.5 dB as -425984.
  virtual HRESULT SetBandGain(ULONG band, LONG gain) = 0;
  virtual HRESULT SetChannelBandGain(ULONG channel, ULONG band, LONG gain) = 0;

 protected:
  ~IFxEqualizer() = default;
};

class IFxKaraoke : public IFxUnknown {
 public:
  virtual HRESULT EnableKaraoke(ULONG enable) = 0;
  virtual HRESULT EnablePitchShift(ULONG enable) = 0;
  // Signed, so that a shift can go down as well as up.
  virtual HRESULT SetPitchShiftLevel(LONG semitones) = 0;
  virtual HRESULT EnableVocalFading(ULONG enable) = 0;
  virtual HRESULT SetVocalFadingLevel(LONG level) = 0;

 protected:
  ~IFxKaraoke() = default;
};

// SetParams writes to the record it is given, so callers need a writable one and should expect
// words 2 to 4 to come back changed.
class IFxPl2x : public IFxUnknown {
 public:
  // Also marks the caller's record: bit 31 of words 2 to 4 set for mode 3, cleared for mode 2.
  virtual HRESULT SetParams(Pl2xParam* record) = 0;
  virtual HRESULT GetParams(Pl2xParam* record) = 0;
  virtual HRESULT Reserved5() = 0;

 protected:
  ~IFxPl2x() = default;
};

class IFxDolbyHeadphone : public IFxUnknown {
 public:
  virtual HRESULT Enable(ULONG enable) = 0;
  virtual HRESULT SetRoom(ULONG room) = 0;

 protected:
  ~IFxDolbyHeadphone() = default;
};

class IFxDolbyVirtualSpeaker : public IFxUnknown {
 public:
  virtual HRESULT Enable(ULONG enable) = 0;
  // Same signature as SetRoom in IFxDolbyHeadphone, so a class deriving from both could not tell
  // the two rooms apart.
  virtual HRESULT SetRoom(ULONG room) = 0;

 protected:
  ~IFxDolbyVirtualSpeaker() = default;
};

class IFxNeo : public IFxUnknown {
 public:
  // Takes a const record, unlike its Pl2x counterpart. The differing parameter types make the two
  // overloads, so one class can implement both separately.
  virtual HRESULT SetParams(const NeoParam* record) = 0;
  virtual HRESULT SetExtraWord(ULONG value) = 0;

 protected:
  ~IFxNeo() = default;
};

// Slot 6 takes an engine buffer index, slot 8 a caller's speaker index (both 0..7).
class IFxBassManagement : public IFxUnknown {
 public:
  virtual HRESULT SetBassManagement(ULONG enable, ULONG mode) = 0;
  virtual HRESULT SetBassCornerFrequency(ULONG hertz) = 0;
  // Plain decibels as a float, not the 16.16 integers of the equalizer.
  virtual HRESULT SetBassGain(FLOAT decibels) = 0;
  // An engine buffer index and a caller's speaker index share the range 0 to 7, so a mix-up goes
  // unnoticed. In the headphone stage's buffers, for instance, the centre is 4 and the surround
  // left 2.
  virtual HRESULT SetSpeakerSize(ULONG buffer, LONG size) = 0;
  virtual HRESULT SetSpeakerCompensation(ULONG enable) = 0;
  // Two coordinates here against three in IFxVirtualSpeaker: the methods are overloads, and
  // overriding one does not implement the other.
  virtual HRESULT SetSpeakerPosition(ULONG speaker, FLOAT first, FLOAT second) = 0;
  virtual HRESULT SetDelays(LONG centreMs, LONG firstPairMs, LONG secondPairMs) = 0;

 protected:
  ~IFxBassManagement() = default;
};

class IFxSmartVolume : public IFxUnknown {
 public:
  virtual HRESULT SetMode(ULONG mode) = 0;
  virtual HRESULT SetExtraWord(ULONG value) = 0;

 protected:
  ~IFxSmartVolume() = default;
};

class IFxZu : public IFxUnknown {
 public:
  virtual HRESULT SetScale(FLOAT scale) = 0;
  virtual HRESULT SetValue1(LONG value) = 0;
  virtual HRESULT SetValue2(LONG value) = 0;
  // Value 4 stands in slot 6 and value 3 in slot 7, the reverse of their order in ZUParam. The
  // signatures match, so putting them in numeric order would silently exchange the two for
  // existing callers.
  virtual HRESULT SetValue4(LONG value) = 0;
  virtual HRESULT SetValue3(LONG value) = 0;
  virtual HRESULT SetRotation(LONG degrees) = 0;

 protected:
  ~IFxZu() = default;
};

class IFxSfx : public IFxUnknown {
 public:
  virtual HRESULT SetVoiceClarityEnable(LONG value) = 0;
  virtual HRESULT SetVoiceClarityLevel(LONG value) = 0;
  virtual HRESULT SetVoiceClarityMode(LONG value) = 0;
  virtual HRESULT SetVirtualBassEnable(LONG value) = 0;
  virtual HRESULT SetVirtualBassValue1(LONG value) = 0;
  virtual HRESULT SetVirtualBassValue2(LONG value) = 0;
  virtual HRESULT SetVirtualBassValue3(LONG value) = 0;
  virtual HRESULT SetBrillianceEnable(LONG value) = 0;
  virtual HRESULT SetBrillianceLevel(LONG value) = 0;
  virtual HRESULT SetAdaptiveVolumeEnable(LONG value) = 0;
  // As in IFxZu, the numbers run against the slots: value 2 is slot 13 and value 1 is slot 14.
  virtual HRESULT SetAdaptiveVolumeValue2(LONG value) = 0;
  virtual HRESULT SetAdaptiveVolumeValue1(LONG value) = 0;

 protected:
  ~IFxSfx() = default;
};

class IFxHeadphoneVirtualizer : public IFxUnknown {
 public:
  virtual HRESULT Enable(ULONG enable) = 0;
  // Integer and float setters alternate in slots 4 to 7, so a call made by slot number has to pass
  // the matching type.
  virtual HRESULT SetWordA(LONG value) = 0;
  virtual HRESULT SetFloatA(FLOAT value) = 0;
  virtual HRESULT SetWordB(LONG value) = 0;
  virtual HRESULT SetFloatB(FLOAT value) = 0;

 protected:
  ~IFxHeadphoneVirtualizer() = default;
};

class IFxSpeakerVirtualizer : public IFxUnknown {
 public:
  virtual HRESULT Enable(ULONG enable) = 0;
  virtual HRESULT SetLevel(FLOAT level) = 0;
  // Slot 5 here, slot 4 in IFxHeadphoneVirtualizer and slot 3 in IFxMisc: equal names do not mean
  // equal slots across these interfaces.
  virtual HRESULT SetWordA(LONG value) = 0;
  virtual HRESULT SetFloatB(FLOAT value) = 0;
  virtual HRESULT SetWordB(LONG value) = 0;
  virtual HRESULT SetFloatC(FLOAT value) = 0;

 protected:
  ~IFxSpeakerVirtualizer() = default;
};

class IFxMisc : public IFxUnknown {
 public:
  virtual HRESULT SetWordA(LONG value) = 0;
  virtual HRESULT SetWordB(LONG value) = 0;

 protected:
  ~IFxMisc() = default;
};

class IFxSfxEffect : public IFxUnknown {
 public:
  virtual HRESULT Enable(ULONG enable) = 0;
  // From here to the end the setters share one signature, so only the slot number tells them
  // apart.
  virtual HRESULT SetSelector(ULONG selector) = 0;
  virtual HRESULT SetMode(ULONG mode) = 0;
  virtual HRESULT SetType(ULONG type) = 0;
  virtual HRESULT SetFirPreset(ULONG preset) = 0;
  virtual HRESULT SetSurroundParam(ULONG value) = 0;

 protected:
  ~IFxSfxEffect() = default;
};
