// The voice-effect module a capture filter's engine makes for the microphone effects: a pitch shifter and
// an echo reverb over 16-bit stereo, in 128-frame blocks. Its stages exist while it is enabled; switching
// it off waits for the engine's module event, which processing clears while it runs, before they go.
#pragma once

#include <atomic>

#include "driver/engine/fx_hand_over.h"
#include "driver/engine/fx_module_reverb.h"
#include "driver/engine/fx_unknown.h"
#include "driver/engine/fx_voice_effect_control.h"

class CFxEngine;
class CFxPitchShifter;

class CFxVoiceEffectModule final : public CFxUnknown,
                                   public CFxForwardingInterface<CFxVoiceEffectModule, IFxVoiceEffectControl> {
 public:
  static constexpr ULONG kBlockFrames = kFxModuleBlockFrames;
  static constexpr LONG kPresets = LONG(kFxModulePitchPresets);

  explicit CFxVoiceEffectModule(CFxEngine* engine);
  ~CFxVoiceEffectModule() override;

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
  bool Active() const { return active_.load() != 0; }
  LONG Pitch() const { return pitch_; }
  ULONG EchoLevel() const { return echoLevel_; }
  ULONG FillPosition() const { return fill_; }
  LONG Mode() const { return mode_; }
  LONG Preset() const { return preset_; }
  ULONG EchoSwitch() const { return echoSwitch_; }
  ULONG PitchSwitch() const { return pitchSwitch_; }

 protected:
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** result) override;

 private:
  HRESULT MakeStages();
  void FreeStages();
  void ApplyMode();
  void ApplyEchoLevel(ULONG level);
  void ApplyPitch(LONG semitones);
  // Hands the switches, levels and echo record to the processing path, which takes them at a block's
  // start (setters run on the request thread while capture runs).
  void PublishControls();
  void TakeControls();
  // The two stages over one block of the input lines (or the caller's planar block), in place.
  void RunStages(SHORT* left, SHORT* right, ULONG reverb);
  template <class Sample>
  HRESULT ProcessInterleaved(Sample* samples, ULONG frames, ULONG reverb);

  CFxEngine* engine_;
  ULONG echoSwitch_ = 0;
  ULONG pitchSwitch_ = 0;
  std::atomic<ULONG> active_{0};
  ULONG echoLevel_ = kFxModuleUnityLevel;
  ULONG fill_ = 0;
  LONG pitch_ = 0;
  CFxPitchShifter* pitchShifter_ = nullptr;
  IFxModuleReverb* reverb_ = nullptr;
  SHORT* area_ = nullptr;  // input left, input right, output left, output right
  LONG mode_ = -1;
  LONG preset_ = -1;
  // The last echo record: a reverb made at a later Enable starts from it.
  FxI3dl2ListenerRecord echoRecord_{};
  bool hasEchoRecord_ = false;
  ULONG echoRecordSerial_ = 0;

  struct Controls {
    ULONG echoSwitch;
    ULONG pitchSwitch;
    ULONG echoLevel;
    LONG pitch;
    ULONG echoRecordSerial;
    FxI3dl2ListenerRecord echoRecord;
  };
  CFxHandOver<Controls> controls_;
  ULONG appliedRecordSerial_ = 0;  // the processing path's
};
