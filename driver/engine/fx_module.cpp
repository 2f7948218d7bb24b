/*
 * Keeps the settings of an effect module and runs its pitch shifter and reverb over stereo audio
 * in blocks. The setters store a value first and touch the stages only when the selected type uses
 * it, so settings for another type wait in the fields until that type is applied. Applying a type
 * loads the stages and sets two atomic active flags, which the processing calls read to decide
 * what runs. Init must succeed before audio is processed, since the stages and the line buffer
 * come from it.
 */
#include "driver/engine/fx_module.h"

#include <cstring>

#include "driver/engine/fx_engine.h"
#include "driver/engine/fx_module_blocks.h"
#include "driver/engine/fx_pitch_shifter.h"

namespace {

// Four lines of one block each: with 128-frame blocks, 512 floats.
constexpr ULONG kLineFloats = 4 * kFxModuleBlockFrames;
constexpr ULONG kPitchChannels = 2;
constexpr ULONG kPitchBlockFrames = 256;
// The level-reverb types use the last reverb row.
constexpr ULONG kLevelReverbRow = kFxModuleReverbRows - 1;

}  // namespace

CFxModule::CFxModule(CFxEngine* engine) : CFxUnknown(nullptr), engine_(engine) {}

// The flags drop before the wait, so a processing call that starts later finds nothing to run,
// while one already inside is waited for before the stages are freed.
CFxModule::~CFxModule() {
  pitchActive_ = 0;
  reverbActive_ = 0;
  if (engine_->events) engine_->events->Wait(CFxEngineEvent::kModule);
  FreeStages();
}

// The base interface is answered through the control interface, so both requests yield the same
// pointer.
HRESULT CFxModule::NonDelegatingQueryInterface(REFIID iid, void** result) {
  if (iid == IID_IFxModuleControl || iid == IID_IFxUnknown)
    return FxAnswerInterface(static_cast<IFxModuleControl*>(this), result);
  if (iid == IID_IFxModuleEaxListener) return FxAnswerInterface(static_cast<IFxModuleEaxListener*>(this), result);
  *result = nullptr;
  return E_NOINTERFACE;
}

HRESULT CFxModule::Init() {
  pitchShifter_ = new CFxPitchShifter(engine_->params);
  area_ = static_cast<float*>(FxAlloc(kLineFloats * sizeof(float)));
  if (!pitchShifter_ || !area_ || !pitchShifter_->Init(kPitchChannels, kPitchBlockFrames, 0)) {
    FreeStages();
    return E_OUTOFMEMORY;
  }
  // The output lines are read before the first block has run, so zeroing them makes the first
  // block of output silent.
  std::memset(area_, 0, kLineFloats * sizeof(float));
  const FxModuleReverbMaker maker = GetFxModuleReverbMaker();
  reverb_ = maker ? maker() : nullptr;
  // A reverb that cannot be had fails the creation with a failure code (not a success code).
  if (!reverb_ || FAILED(reverb_->Init(engine_))) {
    FreeStages();
    return E_FAIL;
  }
  return S_OK;
}

// Pointers are nulled as they are freed, so the destructor can run this again after a failed Init.
// The reverb is released through its own Destroy, not delete.
void CFxModule::FreeStages() {
  delete pitchShifter_;
  pitchShifter_ = nullptr;
  if (reverb_) reverb_->Destroy();
  reverb_ = nullptr;
  FxFree(area_);
  area_ = nullptr;
}

// Needs a non-null reverb_, which both callers check. Property numbers start at 2, so property 11
// sits in listener_[9].
void CFxModule::ApplyEnvironment() {
  reverb_->WriteListener(kFxEax2ListenerEnvironment, &listener_[kFxEax2ListenerEnvironment - 2]);
  reverb_->CommitListener();
  reverb_->ApplyListener();
  reverb_->SetLevel(LONG(kFxModuleUnityLevel));
}

void CFxModule::ApplyType() {
  if (!reverb_) return;
  switch (type_) {
    case kFxModuleEnvironmentType:
      pitchActive_ = 0;
      reverbActive_ = environmentSwitch_ ? 1 : 0;
      if (environmentSwitch_) ApplyEnvironment();
      return;
    case kFxModulePresetType:
      reverb_->ApplyPreset(FxModuleReverbRow(reverbPreset_));
      reverb_->SetLevel(LONG(kFxModuleUnityLevel));
      pitchShifter_->SetLevel(kFxModulePitchPreset[pitchPreset_]);
      reverbActive_ = presetReverbSwitch_ ? 1 : 0;
      pitchActive_ = pitchSwitch_ ? 1 : 0;
      return;
    // Takes the level types and also any unknown number, because SetType does not check its
    // argument.
    default:
      pitchActive_ = 0;
      reverb_->ApplyPreset(FxModuleReverbRow(kLevelReverbRow));
      reverb_->SetLevel(LONG(FxModuleLevel(level_)));
      reverbActive_ = levelReverbSwitch_ ? 1 : 0;
  }
}

HRESULT CFxModule::SetEnvironmentSwitch(ULONG on) {
  return StoreAndApply(environmentSwitch_, on, type_ == kFxModuleEnvironmentType);
}

HRESULT CFxModule::SetReverbPresetSwitch(ULONG on) {
  return StoreAndApply(presetReverbSwitch_, on, type_ == kFxModulePresetType);
}

// Rows past the table use its last row.
HRESULT CFxModule::SelectReverbPreset(ULONG preset) {
  return StoreAndApply(reverbPreset_, preset, type_ == kFxModulePresetType);
}

HRESULT CFxModule::SetPitchSwitch(ULONG on) { return StoreAndApply(pitchSwitch_, on, type_ == kFxModulePresetType); }

HRESULT CFxModule::SelectPitchPreset(ULONG preset) {
  // The pitch table has five rows; another index would read past it.
  if (preset >= kFxModulePitchPresets) return E_INVALIDARG;
  return StoreAndApply(pitchPreset_, preset, type_ == kFxModulePresetType);
}

HRESULT CFxModule::SetLevelReverbSwitch(ULONG on) { return StoreAndApply(levelReverbSwitch_, on, UsesLevel()); }

HRESULT CFxModule::SetLevel(LONG decibels16_16) { return StoreAndApply(level_, decibels16_16, UsesLevel()); }

HRESULT CFxModule::SetType(ULONG type) {
  type_ = type;
  // The level type is only recorded here: the active flags and reverb settings stay as they were
  // until a level setter calls ApplyType.
  if (type == kFxModuleLevelType || !reverb_) return S_OK;
  // Unlike ApplyType, this applies the stored environment even when its switch is off.
  if (type == kFxModuleEnvironmentType) {
    pitchActive_ = 0;
    reverbActive_ = environmentSwitch_ ? 1 : 0;
    reverb_->ClearListenerPending();
    ApplyEnvironment();
    return S_OK;
  }
  ApplyType();
  return S_OK;
}

HRESULT CFxModule::SetAllParameters(const void* record56) {
  if (!record56) return E_INVALIDARG;
  std::memcpy(listener_, record56, sizeof listener_);
  if (type_ == kFxModuleEnvironmentType && reverb_) {
    reverb_->WriteListener(kFxEax2ListenerAll, listener_);
    reverb_->SetLevel(LONG(kFxModuleUnityLevel));
  }
  return S_OK;
}

HRESULT CFxModule::StoreWord(ULONG property, const void* value) {
  // Copies the raw 32 bits, so float properties keep their bit pattern in the ULONG array.
  std::memcpy(&listener_[property - 2], value, sizeof(ULONG));
  if (type_ == kFxModuleEnvironmentType && reverb_) reverb_->WriteListener(property, value);
  return S_OK;
}

HRESULT CFxModule::CommitDeferredSettings() {
  if (type_ == kFxModuleEnvironmentType && reverb_) reverb_->CommitListener();
  return S_OK;
}

HRESULT CFxModule::Apply() {
  if (type_ == kFxModuleEnvironmentType && reverb_) reverb_->ApplyListener();
  return S_OK;
}

// Works in place, pitch first, so the reverb is fed the shifted signal.
void CFxModule::RunStages(float* left, float* right, ULONG reverb) {
  if (pitchActive_) {
    float* lines[kPitchChannels] = {left, right};
    pitchShifter_->Process(lines, kFxModuleBlockFrames);
  }
  if (reverbActive_) reverb_->ProcessFloat(left, right, reverb);
}

HRESULT CFxModule::ProcessPlanarFloat(float* left, float* right, ULONG frames, ULONG reverb) {
  // Takes exactly one block and bypasses area_ and fill_, so this path adds no block of delay.
  if (!left || !right || frames != kFxModuleBlockFrames) return E_INVALIDARG;
  CFxModuleProcessing processing(*engine_->events);
  if (pitchActive_ || reverbActive_) RunStages(left, right, reverb);
  return S_OK;
}

template <class Sample>
HRESULT CFxModule::ProcessInterleaved(Sample* samples, ULONG frames, ULONG reverb) {
  CFxModuleProcessing processing(*engine_->events);
  // With both stages off the samples pass through unchanged and undelayed, and fill_ stays where
  // it was.
  if (!samples || !(pitchActive_ || reverbActive_)) return S_OK;
  const FxModuleLines<float> lines = FxModuleLinesOf(area_);
  // Any frame count works: 480 frames from fill_ 0 run three blocks (384 frames) and leave fill_
  // at 96.
  FxExchangeModuleFrames(lines, fill_, samples, frames, [&] { RunStages(lines.inLeft, lines.inRight, reverb); });
  return S_OK;
}

HRESULT CFxModule::ProcessInterleaved16(SHORT* samples, ULONG frames, ULONG reverb) {
  return ProcessInterleaved(samples, frames, reverb);
}

HRESULT CFxModule::ProcessInterleaved32(LONG* samples, ULONG frames, ULONG reverb) {
  return ProcessInterleaved(samples, frames, reverb);
}
