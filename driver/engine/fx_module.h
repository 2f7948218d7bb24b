// The engine's effect module: an environment reverb (driven by its EAX 2.0 listener interface, a preset
// reverb row or a level) with a pitch shifter, over stereo in 128-frame blocks. The stages are made at
// creation and live until the module goes; the destructor waits for the engine's module event first.
#pragma once

#include <atomic>

#include "driver/engine/fx_module_control.h"
#include "driver/engine/fx_module_reverb.h"
#include "driver/engine/fx_unknown.h"

class CFxEngine;
class CFxPitchShifter;

class CFxModule final : public CFxUnknown,
                        public CFxForwardingInterface<CFxModule, IFxModuleControl>,
                        public CFxForwardingInterface<CFxModule, IFxModuleEaxListener> {
 public:
  explicit CFxModule(CFxEngine* engine);
  ~CFxModule() override;

  // Makes and initialises the stages: E_OUTOFMEMORY, or E_FAIL when the reverb cannot be initialised.
  HRESULT Init();

  // Control interface.
  HRESULT SetEnvironmentSwitch(ULONG on) override;
  HRESULT SetReverbPresetSwitch(ULONG on) override;
  HRESULT SelectReverbPreset(ULONG preset) override;
  HRESULT SetPitchSwitch(ULONG on) override;
  HRESULT SelectPitchPreset(ULONG preset) override;
  HRESULT SetLevelReverbSwitch(ULONG on) override;
  HRESULT SetLevel(LONG decibels16_16) override;
  HRESULT SetType(ULONG type) override;
  HRESULT ProcessPlanarFloat(float* left, float* right, ULONG frames, ULONG reverb) override;
  HRESULT ProcessInterleaved32(LONG* samples, ULONG frames, ULONG reverb) override;
  HRESULT ProcessInterleaved16(SHORT* samples, ULONG frames, ULONG reverb) override;

  // EAX listener interface.
  HRESULT SetAllParameters(const void* record56) override;
  HRESULT SetRoom(LONG value) override { return StoreWord(2, &value); }
  HRESULT SetRoomHF(LONG value) override { return StoreWord(3, &value); }
  HRESULT SetRoomRolloffFactor(FLOAT value) override { return StoreWord(4, &value); }
  HRESULT SetDecayTime(FLOAT value) override { return StoreWord(5, &value); }
  HRESULT SetDecayHFRatio(FLOAT value) override { return StoreWord(6, &value); }
  HRESULT SetReflections(LONG value) override { return StoreWord(7, &value); }
  HRESULT SetReflectionsDelay(FLOAT value) override { return StoreWord(8, &value); }
  HRESULT SetReverb(LONG value) override { return StoreWord(9, &value); }
  HRESULT SetReverbDelay(FLOAT value) override { return StoreWord(10, &value); }
  HRESULT SetEnvironment(ULONG value) override { return StoreWord(11, &value); }
  HRESULT SetEnvironmentSize(FLOAT value) override { return StoreWord(12, &value); }
  HRESULT SetEnvironmentDiffusion(FLOAT value) override { return StoreWord(13, &value); }
  HRESULT SetAirAbsorptionHF(FLOAT value) override { return StoreWord(14, &value); }
  HRESULT SetFlags(ULONG value) override { return StoreWord(15, &value); }
  HRESULT CommitDeferredSettings() override;
  HRESULT Apply() override;

  // Read-outs.
  ULONG Type() const { return type_; }
  bool PitchActive() const { return pitchActive_ != 0; }
  bool ReverbActive() const { return reverbActive_ != 0; }
  ULONG FillPosition() const { return fill_; }
  ULONG ListenerWord(ULONG property) const { return listener_[property - 2]; }

 protected:
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** result) override;

 private:
  static constexpr ULONG kListenerWords = kFxEax2ListenerBytes / 4;

  void FreeStages();
  bool UsesLevel() const { return type_ == kFxModuleLevelType || type_ == kFxModuleLevelReverbType; }
  // Stores a switch or selector and, when the current type uses it (`used`), applies the type again.
  template <class T>
  HRESULT StoreAndApply(T& field, T value, bool used) {
    field = value;
    if (used) ApplyType();
    return S_OK;
  }
  // Sets the stages up for the current type.
  void ApplyType();
  // The environment form: the stored environment, committed and applied, at unity.
  void ApplyEnvironment();
  // `property` 2..15: stores the word and, in the environment type, hands it to the listener block.
  HRESULT StoreWord(ULONG property, const void* value);
  void RunStages(float* left, float* right, ULONG reverb);
  template <class Sample>
  HRESULT ProcessInterleaved(Sample* samples, ULONG frames, ULONG reverb);

  CFxEngine* engine_;
  ULONG environmentSwitch_ = 0;
  ULONG presetReverbSwitch_ = 0;
  ULONG pitchSwitch_ = 0;
  ULONG levelReverbSwitch_ = 0;
  ULONG reverbPreset_ = 0;
  ULONG pitchPreset_ = 0;
  LONG level_ = 0;
  ULONG type_ = kFxModuleLevelReverbType;
  std::atomic<ULONG> pitchActive_{0};
  std::atomic<ULONG> reverbActive_{0};
  ULONG listener_[kListenerWords] = {};
  CFxPitchShifter* pitchShifter_ = nullptr;
  IFxModuleReverb* reverb_ = nullptr;
  float* area_ = nullptr;  // input left, input right, output left, output right
  ULONG fill_ = 0;
};
