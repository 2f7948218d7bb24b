// The engine's implementations of its per-effect interfaces. Each is a base class of CFxEngine: its
// methods reach the engine by a fixed offset (Self()), write the parameter block or an engine word and
// set the change bits the render pass reads. Indexes and floats from callers are checked: an index
// outside its table or a value outside its range is refused with E_INVALIDARG and nothing is written.
#pragma once

#include "driver/engine/fx_interfaces.h"
#include "driver/engine/fx_unknown.h"

// Declarations are enough here because no inline body in this header looks inside either class;
// the source file includes the full definitions.
class CFxEngine;
class CFxParams;

// The caller's speaker index (0..7) to the engine's parameter order, for the virtual-speaker and
// bass-management position methods.
inline constexpr ULONG kFxSpeakerIndexMap[8] = {0, 1, 4, 7, 2, 3, 5, 6};

// Adds access to the parameter block to the forwarding base. Each part below derives from one
// instantiation, so its interface's methods can reach the shared state without a pointer of their
// own.
template <class Interface>
class CFxEnginePart : public CFxForwardingInterface<CFxEngine, Interface> {
 protected:
  // Protected and not virtual: code outside cannot delete a part through this type, since a part
  // lives and dies with the object that derives from it.
  ~CFxEnginePart() = default;
  CFxParams& Params();
};

class CFxAuxControlPart : public CFxEnginePart<IFxAuxControl> {
 public:
  HRESULT SetAuxWordA(ULONG value) override;
  HRESULT SetAuxWordB(ULONG value) override;
  HRESULT SetAuxWordC(ULONG value) override;
};

class CFxGlobalReverbPart : public CFxEnginePart<IFxGlobalReverb> {
 public:
  // Bit 0 of the flags is the hold word and bit 1 switches the reverb on. The record may be null
  // only when bit 1 is clear.
  HRESULT SetEnvironment(const FxI3dl2ListenerRecord* record, ULONG flags) override;
  HRESULT SetReverbLevel(LONG first, LONG second) override;
};

class CFxRenderStreamPart : public CFxEnginePart<IFxRenderStream> {
 public:
  HRESULT SetStreamWord(ULONG value) override;
};

class CFxVirtualSpeakerPart : public CFxEnginePart<IFxVirtualSpeaker> {
 public:
  HRESULT Enable(ULONG enable) override;
  // Takes the caller's speaker index and a finite position relative to the listener. The gain it
  // derives depends on the distance set by SetDistance0dB, but the two may be called in either
  // order.
  HRESULT SetSpeakerPosition(ULONG speaker, FLOAT x, FLOAT y, FLOAT z) override;
  // The distance at which a speaker has a gain of 1. It must be finite and above 2^-23.
  HRESULT SetDistance0dB(FLOAT distance) override;
  // Returns decibels times 65536 through the pointer, which must not be null.
  HRESULT GetSpeakerGain(ULONG speaker, LONG* gainDb) override;
  HRESULT SetSpeakerSwitch(ULONG speaker, ULONG enable) override;
  HRESULT Reserved8() override;

 private:
  // The index is in the engine's parameter order, so callers map a speaker number first.
  void StoreGain(ULONG index, double gain);
};

class CFxEqualizerPart : public CFxEnginePart<IFxEqualizer> {
 public:
  HRESULT Enable(ULONG enable) override;
  // Sets one band on all channels, replacing what SetChannelBandGain stored for that band.
  HRESULT SetBandGain(ULONG band, LONG gain) override;
  HRESULT SetChannelBandGain(ULONG channel, ULONG band, LONG gain) override;

 private:
  // Must run after every change to a channel's set gains, or the applied gains go stale.
  void ApplyChannel(ULONG channel);
};

class CFxKaraokePart : public CFxEnginePart<IFxKaraoke> {
 public:
  HRESULT EnableKaraoke(ULONG enable) override;
  HRESULT EnablePitchShift(ULONG enable) override;
  HRESULT SetPitchShiftLevel(LONG semitones) override;
  HRESULT EnableVocalFading(ULONG enable) override;
  HRESULT SetVocalFadingLevel(LONG level) override;
};

class CFxPl2xPart : public CFxEnginePart<IFxPl2x> {
 public:
  HRESULT SetParams(Pl2xParam* record) override;
  // Copies the stored record out to the caller; null is refused.
  HRESULT GetParams(Pl2xParam* record) override;
  HRESULT Reserved5() override;
};

class CFxDolbyHeadphonePart : public CFxEnginePart<IFxDolbyHeadphone> {
 public:
  // Can fail with E_OUTOFMEMORY when the running graph cannot switch its stage; the earlier
  // setting then stays stored.
  HRESULT Enable(ULONG enable) override;
  HRESULT SetRoom(ULONG room) override;
};

// The counterpart of the headphone part for speaker mode 4, with settings of its own in the
// parameter block.
class CFxDolbyVirtualSpeakerPart : public CFxEnginePart<IFxDolbyVirtualSpeaker> {
 public:
  HRESULT Enable(ULONG enable) override;
  HRESULT SetRoom(ULONG room) override;
};

class CFxNeoPart : public CFxEnginePart<IFxNeo> {
 public:
  HRESULT SetParams(const NeoParam* record) override;
  HRESULT SetExtraWord(ULONG value) override;
};

// Slots 3 and 4 are the engine's own routines, shared with IFxEngine.
class CFxBassManagementPart : public CFxEnginePart<IFxBassManagement> {
 public:
  HRESULT SetBassGain(FLOAT decibels) override;
  // Takes a buffer number in the engine's order, whereas SetSpeakerPosition below takes the
  // caller's speaker index.
  HRESULT SetSpeakerSize(ULONG buffer, LONG size) override;
  HRESULT SetSpeakerCompensation(ULONG enable) override;
  HRESULT SetSpeakerPosition(ULONG speaker, FLOAT first, FLOAT second) override;
  HRESULT SetDelays(LONG centreMs, LONG firstPairMs, LONG secondPairMs) override;
};

class CFxSmartVolumePart : public CFxEnginePart<IFxSmartVolume> {
 public:
  HRESULT SetMode(ULONG mode) override;
  HRESULT SetExtraWord(ULONG value) override;
};

// Every setter stores its value and then hands the complete set to the 3D listeners, if there are
// any.
class CFxZuPart : public CFxEnginePart<IFxZu> {
 public:
  HRESULT SetScale(FLOAT scale) override;
  HRESULT SetValue1(LONG value) override;
  HRESULT SetValue2(LONG value) override;
  HRESULT SetValue4(LONG value) override;
  HRESULT SetValue3(LONG value) override;
  HRESULT SetRotation(LONG degrees) override;
};

class CFxSfxPart : public CFxEnginePart<IFxSfx> {
 public:
  HRESULT SetVoiceClarityEnable(LONG value) override;
  HRESULT SetVoiceClarityLevel(LONG value) override;
  HRESULT SetVoiceClarityMode(LONG value) override;
  // A change to a nonzero value also restarts the block counter of the cross-fade.
  HRESULT SetVirtualBassEnable(LONG value) override;
  HRESULT SetVirtualBassValue1(LONG value) override;
  HRESULT SetVirtualBassValue2(LONG value) override;
  HRESULT SetVirtualBassValue3(LONG value) override;
  HRESULT SetBrillianceEnable(LONG value) override;
  HRESULT SetBrillianceLevel(LONG value) override;
  HRESULT SetAdaptiveVolumeEnable(LONG value) override;
  HRESULT SetAdaptiveVolumeValue2(LONG value) override;
  HRESULT SetAdaptiveVolumeValue1(LONG value) override;
};

class CFxHeadphoneVirtualizerPart : public CFxEnginePart<IFxHeadphoneVirtualizer> {
 public:
  // The first nonzero call may allocate the virtualiser. The other setters work without one, since
  // they only write the parameter block.
  HRESULT Enable(ULONG enable) override;
  HRESULT SetWordA(LONG value) override;
  HRESULT SetFloatA(FLOAT value) override;
  HRESULT SetWordB(LONG value) override;
  HRESULT SetFloatB(FLOAT value) override;
};

class CFxSpeakerVirtualizerPart : public CFxEnginePart<IFxSpeakerVirtualizer> {
 public:
  HRESULT Enable(ULONG enable) override;
  // Accepts 0 to 10 inclusive.
  HRESULT SetLevel(FLOAT level) override;
  HRESULT SetWordA(LONG value) override;
  HRESULT SetFloatB(FLOAT value) override;
  HRESULT SetWordB(LONG value) override;
  HRESULT SetFloatC(FLOAT value) override;
};

class CFxMiscPart : public CFxEnginePart<IFxMisc> {
 public:
  HRESULT SetWordA(LONG value) override;
  HRESULT SetWordB(LONG value) override;
};

class CFxSfxEffectPart : public CFxEnginePart<IFxSfxEffect> {
 public:
  // Every nonzero call switches the chain on again and restarts its block counter, so repeating it
  // is not free of effect.
  HRESULT Enable(ULONG enable) override;
  HRESULT SetSelector(ULONG selector) override;
  // Accepts 0 to 3, with 3 stored as 2.
  HRESULT SetMode(ULONG mode) override;
  HRESULT SetType(ULONG type) override;
  HRESULT SetFirPreset(ULONG preset) override;
  HRESULT SetSurroundParam(ULONG value) override;
};
