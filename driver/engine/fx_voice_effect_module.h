// The voice-effect module a capture filter's engine makes for the microphone effects: its switches, mode,
// preset, pitch and echo level, and the 128-frame block framing of its processing. Its two stages (pitch
// shifter and echo reverb) are not wired in yet: an active module hands every block back unchanged, one
// block late, as it will with its stages.
#pragma once

#include "driver/engine/fx_unknown.h"
#include "driver/engine/fx_voice_effect_control.h"

class CFxEngine;

class CFxVoiceEffectModule final : public CFxUnknown,
                                   public CFxForwardingInterface<CFxVoiceEffectModule, IFxVoiceEffectControl> {
 public:
  static constexpr ULONG kBlockFrames = 128;
  static constexpr LONG kPresets = 5;

  explicit CFxVoiceEffectModule(CFxEngine* engine) : CFxUnknown(nullptr), engine_(engine) {}

  HRESULT Enable(ULONG on) override;
  HRESULT SetEchoSwitch(ULONG on) override;
  HRESULT SetEchoLevel(LONG decibels16_16) override;
  HRESULT SetEchoRecord(const FxI3dl2ListenerRecord* record) override;
  HRESULT SetPitchSwitch(ULONG on) override;
  HRESULT SetPitch(LONG semitones) override;
  HRESULT ProcessPlanar16(SHORT* left, SHORT* right, ULONG reverb) override;
  HRESULT ProcessInterleaved32(LONG* samples, ULONG frames, ULONG reverb) override;
  HRESULT ProcessInterleaved16(SHORT* samples, ULONG frames, ULONG reverb) override;
  HRESULT SetMode(ULONG mode) override;
  HRESULT SelectPreset(ULONG preset) override;

  // Read-outs.
  bool Active() const { return active_ != 0; }
  LONG Pitch() const { return pitch_; }
  ULONG EchoLevel() const { return echoLevel_; }
  ULONG FillPosition() const { return fill_; }
  LONG Mode() const { return mode_; }
  LONG Preset() const { return preset_; }

 protected:
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** result) override;

 private:
  // Converts a level (decibels, 16.16) to the module's Q14 form.
  static ULONG LevelFromDecibels(LONG decibels16_16);
  void ApplyMode();
  // c frames at the fill position: the input goes in, the block of one block earlier comes out.
  template <class Sample>
  void Exchange(Sample* samples, ULONG frames);

  CFxEngine* engine_;
  ULONG echoSwitch_ = 0;
  ULONG pitchSwitch_ = 0;
  ULONG active_ = 0;
  ULONG echoLevel_ = 16384;
  ULONG fill_ = 0;
  LONG pitch_ = 0;
  LONG storedEchoDb_ = 0;
  SHORT inLeft_[kBlockFrames] = {};
  SHORT inRight_[kBlockFrames] = {};
  SHORT outLeft_[kBlockFrames] = {};
  SHORT outRight_[kBlockFrames] = {};
  LONG mode_ = -1;
  LONG preset_ = -1;
};
