/*
 * Shifts the pitch of 16-bit stereo and then adds echo, one block at a time. The setters keep the
 * wanted values in members, even while the module is off, and publish them as one set through
 * controls_; RunStages takes the newest set before it works on a block. Enable builds the stages
 * and raises active_ last. Switching off goes the other way: active_ falls, the module event is
 * waited for, and only then are the stages freed.
 */
#include "driver/engine/fx_voice_effect_module.h"

#include <algorithm>
#include <cstring>

#include "driver/engine/fx_engine.h"
#include "driver/engine/fx_module_blocks.h"
#include "driver/engine/fx_pitch_shifter.h"

namespace {

constexpr LONG kPresetEchoDb = -96 * 65536;
constexpr ULONG kAreaBytes = 4 * kFxModuleBlockFrames * sizeof(SHORT);
// The pitch shifter's calls: two channels, up to 256 frames, the short period range.
constexpr ULONG kPitchChannels = 2;
constexpr ULONG kPitchBlockFrames = 256;

}  // namespace

CFxVoiceEffectModule::CFxVoiceEffectModule(CFxEngine* engine) : CFxUnknown(nullptr), engine_(engine) {}

CFxVoiceEffectModule::~CFxVoiceEffectModule() {
  if (area_ || pitchShifter_ || reverb_) {
    // Cleared before the wait, so that a processing call that starts later finds the module off
    // and leaves the stages alone.
    active_ = 0;
    engine_->events->Wait(CFxEngineEvent::kModule);
    FreeStages();
  }
}

HRESULT CFxVoiceEffectModule::NonDelegatingQueryInterface(REFIID iid, void** result) {
  // The root query gets the control interface as well, so the base version, which would answer
  // with its own IFxUnknown, is not called.
  if (iid == IID_IFxVoiceEffectControl || iid == IID_IFxUnknown)
    return FxAnswerInterface(static_cast<IFxVoiceEffectControl*>(this), result);
  *result = nullptr;
  return E_NOINTERFACE;
}

// A failure can leave some stages made; Enable then calls FreeStages to clear them away.
HRESULT CFxVoiceEffectModule::MakeStages() {
  pitchShifter_ = new CFxPitchShifter(engine_->params);
  area_ = static_cast<SHORT*>(FxAlloc(kAreaBytes));
  if (!pitchShifter_ || !area_ || !pitchShifter_->Init(kPitchChannels, kPitchBlockFrames, 0)) return E_OUTOFMEMORY;
  std::memset(area_, 0, kAreaBytes);
  const FxModuleReverbMaker maker = GetFxModuleReverbMaker();
  reverb_ = maker ? maker() : nullptr;
  // A reverb that cannot be had fails the switch-on with a failure code (not a success code).
  if (!reverb_ || FAILED(reverb_->Init(engine_))) return E_FAIL;
  if (hasEchoRecord_) reverb_->ApplyPreset(echoRecord_);
  // Marks the record as applied, so that TakeControls does not load it into the new reverb a
  // second time.
  appliedRecordSerial_ = echoRecordSerial_;
  return S_OK;
}

// Copes with a half-built set, and nulls each pointer so that a second call or the destructor
// finds nothing left to free.
void CFxVoiceEffectModule::FreeStages() {
  delete pitchShifter_;
  pitchShifter_ = nullptr;
  if (reverb_) reverb_->Destroy();
  reverb_ = nullptr;
  FxFree(area_);
  area_ = nullptr;
}

HRESULT CFxVoiceEffectModule::Enable(ULONG on) {
  if (!on) {
    active_ = 0;
    engine_->events->Wait(CFxEngineEvent::kModule);
    FreeStages();
    return S_OK;
  }
  if (active_) return S_OK;
  if (const HRESULT hr = MakeStages(); FAILED(hr)) {
    FreeStages();
    return hr;
  }
  fill_ = 0;
  ApplyMode();
  // No block runs the stages yet: they take the controls here, as the processing path would.
  PublishControls();
  // The publish just before gives Take something to find; without it, fresh stages would miss
  // levels that an earlier set of stages had already taken.
  TakeControls();
  active_ = 1;
  return S_OK;
}

// A preset overwrites echoLevel_ and pitch_, so going back to mode 0 keeps the preset's values
// until a setter changes them.
void CFxVoiceEffectModule::ApplyMode() {
  if (mode_ == 1 && preset_ >= 0) {
    ApplyEchoLevel(FxModuleLevel(kPresetEchoDb));
    ApplyPitch(kFxModulePitchPreset[preset_]);
  } else {
    ApplyEchoLevel(echoLevel_);
    ApplyPitch(pitch_);
  }
}

void CFxVoiceEffectModule::ApplyEchoLevel(ULONG level) { echoLevel_ = level; }

// The range is an octave each way: 15 semitones become 12.
void CFxVoiceEffectModule::ApplyPitch(LONG semitones) { pitch_ = std::clamp(semitones, LONG(-12), LONG(12)); }

void CFxVoiceEffectModule::PublishControls() {
  controls_.Write(
      [&](Controls& controls, bool) {
        controls = Controls{echoSwitch_, pitchSwitch_, echoLevel_, pitch_, echoRecordSerial_, echoRecord_};
      },
      /*fromLatest=*/false);
}

void CFxVoiceEffectModule::TakeControls() {
  if (!controls_.Take()) return;
  const Controls& controls = controls_.Active();
  reverb_->SetLevel(LONG(controls.echoLevel));
  pitchShifter_->SetLevel(controls.pitch);
  // The serial limits ApplyPreset to blocks where the record changed; a new pitch alone leaves it
  // out. Two records set between blocks move the serial by 2, and only the last is applied.
  if (controls.echoRecordSerial != appliedRecordSerial_) {
    reverb_->ApplyPreset(controls.echoRecord);
    appliedRecordSerial_ = controls.echoRecordSerial;
  }
}

HRESULT CFxVoiceEffectModule::SetEchoSwitch(ULONG on) {
  echoSwitch_ = on;
  PublishControls();
  return S_OK;
}

HRESULT CFxVoiceEffectModule::SetPitchSwitch(ULONG on) {
  pitchSwitch_ = on;
  PublishControls();
  return S_OK;
}

HRESULT CFxVoiceEffectModule::SetEchoLevel(LONG decibels16_16) {
  ApplyEchoLevel(FxModuleLevel(decibels16_16));
  PublishControls();
  return S_OK;
}

HRESULT CFxVoiceEffectModule::SetEchoRecord(const FxI3dl2ListenerRecord* record) {
  if (!record) return E_INVALIDARG;
  echoRecord_ = *record;
  hasEchoRecord_ = true;
  ++echoRecordSerial_;
  PublishControls();
  return S_OK;
}

HRESULT CFxVoiceEffectModule::SetPitch(LONG semitones) {
  ApplyPitch(semitones);
  PublishControls();
  return S_OK;
}

HRESULT CFxVoiceEffectModule::SetMode(ULONG mode) {
  if (mode > 1) return E_INVALIDARG;
  mode_ = LONG(mode);
  echoSwitch_ = 1;
  // Mode 0 turns the pitch stage off and mode 1 turns it on, over any earlier SetPitchSwitch; the
  // echo is on in both.
  pitchSwitch_ = mode;
  ApplyMode();
  PublishControls();
  return S_OK;
}

// The preset's levels count at once in either mode, but the pitch switch stays as it was.
HRESULT CFxVoiceEffectModule::SelectPreset(ULONG preset) {
  if (preset >= kFxModulePitchPresets) return E_INVALIDARG;
  preset_ = LONG(preset);
  ApplyEchoLevel(FxModuleLevel(kPresetEchoDb));
  ApplyPitch(kFxModulePitchPreset[preset]);
  PublishControls();
  return S_OK;
}

void CFxVoiceEffectModule::RunStages(SHORT* left, SHORT* right, ULONG reverb) {
  TakeControls();
  const Controls& controls = controls_.Active();
  // Pitch comes first, so the echo repeats the shifted voice.
  if (controls.pitchSwitch) {
    SHORT* lines[kPitchChannels] = {left, right};
    pitchShifter_->Process16(lines, kFxModuleBlockFrames);
  }
  if (controls.echoSwitch) reverb_->Process16(left, right, reverb);
}

HRESULT CFxVoiceEffectModule::ProcessPlanar16(SHORT* left, SHORT* right, ULONG reverb) {
  // Made before active_ is read, so that the test and the stages' work both fall within the
  // processing span that Enable and the destructor wait for.
  CFxModuleProcessing processing(*engine_->events);
  // There is no frame count: each line must hold kFxModuleBlockFrames samples. While off, the
  // samples stay as they are and the answer is still S_OK.
  if (active_ && left && right) RunStages(left, right, reverb);
  return S_OK;
}

template <class Sample>
HRESULT CFxVoiceEffectModule::ProcessInterleaved(Sample* samples, ULONG frames, ULONG reverb) {
  CFxModuleProcessing processing(*engine_->events);
  if (!active_ || !samples) return S_OK;
  const FxModuleLines<SHORT> lines = FxModuleLinesOf(area_);
  // The stages need whole blocks but `frames` is the caller's choice, so the block is kept in
  // area_ and its fill in fill_ from call to call.
  FxExchangeModuleFrames(lines, fill_, samples, frames, [&] { RunStages(lines.inLeft, lines.inRight, reverb); });
  return S_OK;
}

HRESULT CFxVoiceEffectModule::ProcessInterleaved16(SHORT* samples, ULONG frames, ULONG reverb) {
  return ProcessInterleaved(samples, frames, reverb);
}

HRESULT CFxVoiceEffectModule::ProcessInterleaved32(LONG* samples, ULONG frames, ULONG reverb) {
  return ProcessInterleaved(samples, frames, reverb);
}
