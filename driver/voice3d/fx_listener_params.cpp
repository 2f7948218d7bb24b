/*
 * Settles environment settings written in four forms (preset, I3DL2, EAX 1.0 and EAX 2.0) into
 * applied_ and offers that record to the reverb. Setters store a value and set a pending bit;
 * Apply clamps the marked fields, copies them over and collects in changed_ which words differ for
 * the reverb. EAX 2.0 writes need CommitDeferred between setter and Apply. A non-zero hold, given
 * with a preset, leaves the other three forms pending until a preset with hold 0 arrives. After a
 * form is applied, the views of the others are refreshed so that they report what is in force.
 */
#include "driver/voice3d/fx_listener_params.h"

#include <algorithm>
#include <cmath>

#include "driver/engine/fx_engine.h"
#include "driver/voice3d/fx_env_reverb.h"
#include "driver/voice3d/fx_environment_presets.h"
#include "driver/voice3d/fx_voice3d_params.h"

namespace bits = fx_reverb_bits;

namespace {

// Values come from applications: NaN takes the lower bound, infinities the
// nearer bound.
FLOAT Clamp(FLOAT value, FLOAT lo, FLOAT hi) {
  // Comparisons with NaN are false, so the negated test catches it; `value < lo` would let NaN
  // through.
  if (!(value >= lo)) return lo;
  return value > hi ? hi : value;
}

LONG Clamp(LONG value, LONG lo, LONG hi) { return std::clamp(value, lo, hi); }

// A size that is not a number or infinite stands for the generic environment's.
FLOAT SaneSize(FLOAT size) { return std::isfinite(size) ? Clamp(size, 1.0f, 100.0f) : 7.5f; }

// I3DL2 has no size field, so one is derived. Density 100 with a decay of 1.49 s gives 1 * 0.49 *
// 5 = 2.45, and density 0 gives 4.9. Decays of 1 s or less end at the lower bound 1.
FLOAT I3dl2Size(FLOAT density, FLOAT decayTime) {
  return Clamp((2.0f - density * 0.01f) * (decayTime - 1.0f) * 5.0f, 1.0f, 60.0f);
}

// Converts a linear volume to hundredths of a decibel, rounded to nearest: 0.5 gives -602.06 and
// so -602. Zero, negative and NaN volumes have no usable logarithm and become the floor, -10000.
LONG VolumeToLevel(FLOAT volume) {
  if (!(volume > 0.0f)) return -10000;
  return std::max(LONG(std::floor(2000.0 * std::log10(double(volume)) + 0.5)), LONG(-10000));
}

// Without the flag the limit is 20 s, the longest decay the clamps allow. With it, an absorption
// of -5 gives 20 * 10^-0.5, about 6.3 s.
FLOAT DecayLimit(FLOAT airAbsorptionHF, ULONG flags) {
  return flags & kFxEax2DecayHFLimit ? 20.0f * std::pow(10.0f, airAbsorptionHF / 10.0f) : 20.0f;
}

// I3DL2 form change bits, in record order.
enum : ULONG {
  kI3Room = 0x1,
  kI3RoomHF = 0x2,
  kI3Rolloff = 0x4,
  kI3DecayTime = 0x8,
  kI3DecayHFRatio = 0x10,
  kI3Reflections = 0x20,
  kI3ReflectionsDelay = 0x40,
  kI3Reverb = 0x80,
  kI3ReverbDelay = 0x100,
  kI3Diffusion = 0x200,
  kI3Density = 0x400,
  kI3HfReference = 0x800,
  kI3All = 0xFFF,
};

// EAX 2.0 listener change bits, in record order.
enum : ULONG {
  kE2Room = 0x1,
  kE2RoomHF = 0x2,
  kE2Rolloff = 0x4,
  kE2DecayTime = 0x8,
  kE2DecayHFRatio = 0x10,
  kE2Reflections = 0x20,
  kE2ReflectionsDelay = 0x40,
  kE2Reverb = 0x80,
  kE2ReverbDelay = 0x100,
  kE2Environment = 0x200,
  kE2Size = 0x400,
  kE2Diffusion = 0x800,
  kE2AirAbsorption = 0x1000,
  kE2Flags = 0x2000,
  kE2All = 0x3FFF,
};

// EAX 1.0 change bits.
enum : ULONG { kE1Environment = 0x1, kE1Volume = 0x2, kE1DecayTime = 0x4, kE1Damping = 0x8, kE1All = 0xF };

// Clamps every field of an I3DL2 record in place.
void ClampI3dl2(FxI3dl2ListenerRecord& r, ULONG fields) {
  // Fields outside the mask are left as they are, so callers must pass the same mask here and to
  // CopyI3dl2.
  if (fields & kI3Room) r.room = Clamp(r.room, -10000, 0);
  if (fields & kI3RoomHF) r.roomHf = Clamp(r.roomHf, -10000, 0);
  if (fields & kI3Rolloff) r.roomRolloffFactor = Clamp(r.roomRolloffFactor, 0.0f, 10.0f);
  if (fields & kI3DecayTime) r.decayTime = Clamp(r.decayTime, 0.1f, 20.0f);
  if (fields & kI3DecayHFRatio) r.decayHfRatio = Clamp(r.decayHfRatio, 0.1f, 2.0f);
  if (fields & kI3Reflections) r.reflections = Clamp(r.reflections, -10000, 1000);
  if (fields & kI3ReflectionsDelay) r.reflectionsDelay = Clamp(r.reflectionsDelay, 0.0f, 0.3f);
  if (fields & kI3Reverb) r.reverb = Clamp(r.reverb, -10000, 2000);
  if (fields & kI3ReverbDelay) r.reverbDelay = Clamp(r.reverbDelay, 0.0f, 0.1f);
  if (fields & kI3Diffusion) r.diffusion = Clamp(r.diffusion, 0.0f, 100.0f);
  if (fields & kI3Density) r.density = Clamp(r.density, 0.0f, 100.0f);
  if (fields & kI3HfReference) r.hfReference = Clamp(r.hfReference, 20.0f, 20000.0f);
}

// Copies the clamped fields into the applied record and answers the applied
// change bits.
ULONG CopyI3dl2(const FxI3dl2ListenerRecord& r, ULONG fields, CFxReverbParams& a) {
  ULONG changed = 0;
  // Form bits and applied bits are separate numberings, so each call names both.
  auto take = [&](ULONG field, ULONG bit, auto& word, auto value) {
    if (fields & field) {
      word = value;
      changed |= bit;
    }
  };
  take(kI3Room, bits::kRoom, a.room, r.room);
  take(kI3RoomHF, bits::kRoomHF, a.roomHF, r.roomHf);
  take(kI3Rolloff, bits::kRoomRolloff, a.roomRolloffFactor, r.roomRolloffFactor);
  take(kI3DecayTime, bits::kDecayTime, a.decayTime, r.decayTime);
  take(kI3DecayHFRatio, bits::kDecayHFRatio, a.decayHFRatio, r.decayHfRatio);
  take(kI3Reflections, bits::kReflections, a.reflections, r.reflections);
  take(kI3ReflectionsDelay, bits::kReflectionsDelay, a.reflectionsDelay, r.reflectionsDelay);
  take(kI3Reverb, bits::kReverb, a.reverb, r.reverb);
  take(kI3ReverbDelay, bits::kReverbDelay, a.reverbDelay, r.reverbDelay);
  // I3DL2 gives diffusion in percent, the applied record as a fraction: 100 becomes 1.0.
  // RefreshI3dl2View converts back.
  take(kI3Diffusion, bits::kDiffusion, a.diffusion, r.diffusion * 0.01f);
  take(kI3HfReference, bits::kHfReference, a.hfReference, r.hfReference);
  // Size depends on both fields, so a change to either one recomputes it.
  if (fields & (kI3DecayTime | kI3Density)) {
    a.size = I3dl2Size(r.density, r.decayTime);
    changed |= bits::kSize;
  }
  return changed;
}

// Clamps the given fields of an EAX 2.0 record in place.
void ClampEax2(FxEax2ListenerRecord& e, ULONG fields) {
  // The environment number is not handled here; ApplyEax2 bounds it beforehand, when it picks the
  // row.
  if (fields & kE2Room) e.room = Clamp(e.room, -10000, 0);
  if (fields & kE2RoomHF) e.roomHF = Clamp(e.roomHF, -10000, 0);
  if (fields & kE2Rolloff) e.roomRolloffFactor = Clamp(e.roomRolloffFactor, 0.0f, 10.0f);
  if (fields & kE2DecayTime) e.decayTime = Clamp(e.decayTime, 0.1f, 20.0f);
  if (fields & kE2DecayHFRatio) e.decayHFRatio = Clamp(e.decayHFRatio, 0.1f, 2.0f);
  if (fields & kE2Reflections) e.reflections = Clamp(e.reflections, -10000, 1000);
  if (fields & kE2ReflectionsDelay) e.reflectionsDelay = Clamp(e.reflectionsDelay, 0.0f, 0.3f);
  if (fields & kE2Reverb) e.reverb = Clamp(e.reverb, -10000, 2000);
  if (fields & kE2ReverbDelay) e.reverbDelay = Clamp(e.reverbDelay, 0.0f, 0.1f);
  if (fields & kE2Size) e.environmentSize = SaneSize(e.environmentSize);
  if (fields & kE2Diffusion) e.environmentDiffusion = Clamp(e.environmentDiffusion, 0.0f, 1.0f);
  if (fields & kE2AirAbsorption) e.airAbsorptionHF = Clamp(e.airAbsorptionHF, -100.0f, 0.0f);
}

}  // namespace

// ---- base: sources, EAX 1.0, hand-over

CFxListenerParamsBase::~CFxListenerParamsBase() {
  // The list owns its nodes but not the blocks, so each block is told that the listener is going
  // and only the node is deleted.
  while (sources_) {
    SourceNode* next = sources_->next;
    sources_->block->ForgetListener();
    delete sources_;
    sources_ = next;
  }
}

int CFxListenerParamsBase::AddSource(CFxVoice3DParams* block) {
  // New nodes go to the head without a search, so a block added twice is listed twice and needs
  // two RemoveSource calls.
  auto* node = new SourceNode{block, sources_};
  if (!node) return 0;
  sources_ = node;
  return 1;
}

void CFxListenerParamsBase::RemoveSource(CFxVoice3DParams* block) {
  // Walking the links rather than the nodes lets the head be unlinked like any other node. A block
  // that is not listed changes nothing.
  for (SourceNode** link = &sources_; *link; link = &(*link)->next) {
    if ((*link)->block == block) {
      SourceNode* node = *link;
      *link = node->next;
      delete node;
      return;
    }
  }
}

void CFxListenerParamsBase::MarkSources(ULONG groups) {
  for (SourceNode* node = sources_; node; node = node->next) node->block->MarkDirty(groups);
}

bool CFxListenerParamsBase::HasSource(const CFxVoice3DParams* block) const {
  for (const SourceNode* node = sources_; node; node = node->next) {
    if (node->block == block) return true;
  }
  return false;
}

void CFxListenerParamsBase::InitParams(IFxEnvironmentReverb* reverb) {
  // The cast gives null for a null pointer or another kind of reverb, and HandOver then offers
  // nothing. The reset marks everything changed, so a new reverb receives the full record.
  reverb_ = dynamic_cast<CFxReverbBase*>(reverb);
  ResetApplied();
}

void CFxListenerParamsBase::ResetApplied() {
  applied_ = CFxReverbParams{};
  applied_.decayLimit = 20.0f;
  applied_.hfReference = 5000.0f;
  changed_ = bits::kEverything;
}

void CFxListenerParamsBase::SetEax1All(const FxEax1ListenerRecord& record) {
  eax1_ = record;
  eax1Changed_ = kE1All;
  ResetAppliedUnlessHeld();
}

// Fills in volume, decay time and damping at once so that Eax1() reads consistently before Apply.
// Only the environment bit is set, because ApplyEax1 adds the other three itself.
void CFxListenerParamsBase::SetEax1Environment(ULONG environment) {
  eax1_.environment = std::min(environment, kFxEnvironmentCount - 1);
  eax1_.volume = FxEax1EnvironmentVolume(environment);
  const CFxReverbParams& row = FxEax1EnvironmentRow(environment);
  eax1_.decayTime = row.decayTime;
  eax1_.damping = row.decayHFRatio;
  eax1Changed_ |= kE1Environment;
}

void CFxListenerParamsBase::SetEax1Volume(FLOAT volume) {
  eax1_.volume = volume;
  eax1Changed_ |= kE1Volume;
}

void CFxListenerParamsBase::SetEax1DecayTime(FLOAT decayTime) {
  eax1_.decayTime = decayTime;
  eax1Changed_ |= kE1DecayTime;
}

void CFxListenerParamsBase::SetEax1Damping(FLOAT damping) {
  eax1_.damping = damping;
  eax1Changed_ |= kE1Damping;
}

// The values are those of environment 0. They reach applied_ at the next Apply, where the row
// replaces the whole record, so no separate reset is needed.
void CFxListenerParamsBase::ResetEax1() {
  model_ = kFxModelEax1;
  eax1_ = {0, 0.5f, 1.49f, 0.83f};
  eax1Changed_ |= kE1Environment;
}

// The volume is the inverse of VolumeToLevel: a room level of -1000 reads as about 0.316, and
// -10000 as 0.00001 rather than 0. The environment number stays as last set.
void CFxListenerParamsBase::RefreshEax1View() {
  eax1_.volume = std::pow(10.0f, FLOAT(applied_.room) / 2000.0f);
  eax1_.decayTime = applied_.decayTime;
  eax1_.damping = applied_.decayHFRatio;
}

void CFxListenerParamsBase::ApplyEax1() {
  if (hold_ || !eax1Changed_) return;
  // The environment comes first because its row replaces all of applied_. The view is then read
  // from the row and its bits are set, so the steps below clamp and write the same values back:
  // for environment 0, room -602 becomes volume 0.5 and then -602 again.
  if (eax1Changed_ & kE1Environment) {
    eax1_.environment = std::min(eax1_.environment, kFxEnvironmentCount - 1);
    applied_ = FxEax1EnvironmentRow(eax1_.environment);
    RefreshEax1View();
    changed_ |= bits::kEveryWord;
    eax1Changed_ |= kE1Volume | kE1DecayTime | kE1Damping;
  }
  if (eax1Changed_ & kE1Volume) {
    eax1_.volume = Clamp(eax1_.volume, 0.0f, 1.0f);
    applied_.room = VolumeToLevel(eax1_.volume);
    changed_ |= bits::kRoom;
  }
  if (eax1Changed_ & kE1DecayTime) {
    // The clamped value goes to the view as well, so a reader sees what is in force.
    applied_.decayTime = eax1_.decayTime = Clamp(eax1_.decayTime, 0.1f, 20.0f);
    changed_ |= bits::kDecayTime;
  }
  if (eax1Changed_ & kE1Damping) {
    applied_.decayHFRatio = eax1_.damping = Clamp(eax1_.damping, 0.0f, 2.0f);
    changed_ |= bits::kDecayHFRatio;
  }
  eax1Changed_ = 0;
}

// The reverb gets the address of changed_, since nothing here clears it; bits left set are offered
// again at the next Apply.
void CFxListenerParamsBase::HandOver() {
  if (changed_ && reverb_) reverb_->Offer(applied_, &changed_);
}

// ---- I3DL2 and preset forms

// Until a record is applied, a rebuilt graph seeds the listener with the environment switched off.
CFxListenerParams::CFxListenerParams(CFxEngine* engine)
    : CFxListenerParamsBase(engine), engineCopy_(kFxEnvironmentWithoutReverb) {}

// The hold takes effect at once, the record at the next Apply. Unlike the other forms, a preset
// resets the applied record even while held, so nothing of the earlier environment survives in
// fields that I3DL2 lacks.
void CFxListenerParams::SetPresetRecord(const FxI3dl2ListenerRecord& record, ULONG hold) {
  presetRecord_ = record;
  hold_ = hold;
  presetPending_ = 1;
  ResetApplied();
}

void CFxListenerParams::SetI3dl2Listener(const FxI3dl2ListenerRecord& record) {
  listenerRecord_ = record;
  listenerChanged_ = kI3All;
  ResetAppliedUnlessHeld();
}

void CFxListenerParams::ResetModel2() {
  model_ = kFxModelI3dl2;
  listenerRecord_ = kFxEnvironmentWithoutReverb;
  listenerChanged_ = kI3All;
  ResetAppliedUnlessHeld();
}

void CFxListenerParams::ResetModel4() {
  // Must come before the assignment below, because ResetModel2 sets the model to kFxModelI3dl2.
  ResetModel2();
  model_ = kFxModelGlobal;
}

// Drops a waiting preset and I3DL2 record only; EAX 1.0 and EAX 2.0 bits and changed_ stay.
void CFxListenerParams::ClearPendingChanges() {
  presetPending_ = 0;
  listenerChanged_ = 0;
}

void CFxListenerParams::RefreshI3dl2View() {
  const CFxReverbParams& a = applied_;
  // Density cannot be read back from the applied record, which holds only the size computed from
  // it.
  listenerRecord_ = {a.room,
                     a.roomHF,
                     a.roomRolloffFactor,
                     a.decayTime,
                     a.decayHFRatio,
                     a.reflections,
                     a.reflectionsDelay,
                     a.reverb,
                     a.reverbDelay,
                     a.diffusion * 100.0f,
                     listenerRecord_.density,
                     a.hfReference};
  engineCopy_ = listenerRecord_;
}

void CFxListenerParams::ApplyPreset() {
  if (!presetPending_) return;
  ClampI3dl2(presetRecord_, kI3All);
  CopyI3dl2(presetRecord_, kI3All, applied_);
  changed_ |= bits::kEverything;
  presetPending_ = 0;
  // The preset's density has already gone into the applied size; the listener's view keeps its
  // own.
  FLOAT density = listenerRecord_.density;
  listenerRecord_ = presetRecord_;
  listenerRecord_.density = density;
  engineCopy_ = listenerRecord_;
  RefreshEax1View();
}

void CFxListenerParams::ApplyI3dl2() {
  if (hold_ || !listenerChanged_) return;
  ClampI3dl2(listenerRecord_, listenerChanged_);
  changed_ |= CopyI3dl2(listenerRecord_, listenerChanged_, applied_);
  listenerChanged_ = 0;
  engineCopy_ = listenerRecord_;
  RefreshEax1View();
}

// Later forms overwrite earlier ones: with an I3DL2 decay of 3 s and an EAX 1.0 decay of 2 s both
// pending, the reverb gets 2 s. HandOver is last so that it offers the settled record.
void CFxListenerParams::Apply() {
  ApplyPreset();
  ApplyI3dl2();
  ApplyEax1();
  HandOver();
}

// ---- EAX 2.0 form

void CFxListenerParamsEax2::TakeScaleBase() {
  scaleBase_ = {eax2_.decayTime, eax2_.reflections, eax2_.reflectionsDelay,
                eax2_.reverb,    eax2_.reverbDelay, SaneSize(eax2_.environmentSize)};
}

void CFxListenerParamsEax2::SetAll(const FxEax2ListenerRecord& record) {
  eax2_ = record;
  eax2Pending_ |= kE2All;
  TakeScaleBase();
  ResetAppliedUnlessHeld();
}

void CFxListenerParamsEax2::SetRoom(LONG value) { Write(eax2_.room, value, kE2Room); }

void CFxListenerParamsEax2::SetRoomHF(LONG value) { Write(eax2_.roomHF, value, kE2RoomHF); }

void CFxListenerParamsEax2::SetRoomRolloffFactor(FLOAT value) {
  Write(eax2_.roomRolloffFactor, value, kE2Rolloff);
}

void CFxListenerParamsEax2::SetDecayTime(FLOAT value) { Write(eax2_.decayTime, value, kE2DecayTime, true); }

void CFxListenerParamsEax2::SetDecayHFRatio(FLOAT value) {
  Write(eax2_.decayHFRatio, value, kE2DecayHFRatio);
}

void CFxListenerParamsEax2::SetReflections(LONG value) {
  Write(eax2_.reflections, value, kE2Reflections, true);
}

void CFxListenerParamsEax2::SetReflectionsDelay(FLOAT value) {
  Write(eax2_.reflectionsDelay, value, kE2ReflectionsDelay, true);
}

void CFxListenerParamsEax2::SetReverb(LONG value) { Write(eax2_.reverb, value, kE2Reverb, true); }

void CFxListenerParamsEax2::SetReverbDelay(FLOAT value) {
  Write(eax2_.reverbDelay, value, kE2ReverbDelay, true);
}

// Loads every field from the row, so later setters and size changes start from this environment.
// One pending bit is enough, since ApplyEax2 loads the same row; the number is kept as given until
// then.
void CFxListenerParamsEax2::SetEnvironment(ULONG environment) {
  const CFxReverbParams& row = FxEax2EnvironmentRow(environment);
  eax2_ = {row.room,
           row.roomHF,
           row.roomRolloffFactor,
           row.decayTime,
           row.decayHFRatio,
           row.reflections,
           row.reflectionsDelay,
           row.reverb,
           row.reverbDelay,
           environment,
           row.size,
           row.diffusion,
           row.airAbsorptionHF,
           row.eaxFlags};
  eax2Pending_ |= kE2Environment;
  TakeScaleBase();
}

// The scale base is deliberately not retaken here. With no scale flag set, only the size itself
// changes.
void CFxListenerParamsEax2::SetEnvironmentSize(FLOAT size) {
  eax2_.environmentSize = size;
  if (eax2_.flags & (kFxEax2DecayTimeScale | kFxEax2ReflectionsScale | kFxEax2ReflectionsDelayScale |
                     kFxEax2ReverbScale | kFxEax2ReverbDelayScale))
    RescaleToSize(SaneSize(size));
  eax2Pending_ |= kE2Size;
}

// Scales the flagged fields by new size over base size. From the generic environment, size 7.5 to
// 15 doubles the decay from 1.49 to 2.98 s and both delays, while the levels drop by 602:
// reflections go from -2602 to -3204 and reverb from 200 to -402.
void CFxListenerParamsEax2::RescaleToSize(FLOAT size) {
  const ScaleBase& base = scaleBase_;
  const FLOAT ratio = size / base.size;
  const LONG step = LONG(std::floor(2000.0 * std::log10(double(base.size) / double(size)) + 0.5));
  const ULONG flags = eax2_.flags;
  if (flags & kFxEax2DecayTimeScale) {
    eax2_.decayTime = Clamp(ratio * base.decayTime, 0.1f, 20.0f);
    eax2Pending_ |= kE2DecayTime;
  }
  if (flags & kFxEax2ReflectionsScale) {
    eax2_.reflections = Clamp(base.reflections + step, -10000, 1000);
    eax2Pending_ |= kE2Reflections;
  }
  if (flags & kFxEax2ReflectionsDelayScale) {
    eax2_.reflectionsDelay = Clamp(ratio * base.reflectionsDelay, 0.0f, 0.3f);
    eax2Pending_ |= kE2ReflectionsDelay;
  }
  if (flags & kFxEax2ReverbScale) {
    eax2_.reverb = Clamp(base.reverb + step, -10000, 2000);
    eax2Pending_ |= kE2Reverb;
  }
  if (flags & kFxEax2ReverbDelayScale) {
    eax2_.reverbDelay = Clamp(ratio * base.reverbDelay, 0.0f, 0.1f);
    eax2Pending_ |= kE2ReverbDelay;
  }
}

void CFxListenerParamsEax2::SetEnvironmentDiffusion(FLOAT value) {
  Write(eax2_.environmentDiffusion, value, kE2Diffusion);
}

void CFxListenerParamsEax2::SetAirAbsorptionHF(FLOAT value) {
  Write(eax2_.airAbsorptionHF, value, kE2AirAbsorption);
}

// Switching on a scale flag rescales nothing by itself; SetEnvironmentSize reads the flags at its
// next call.
void CFxListenerParamsEax2::SetFlags(ULONG flags) { Write(eax2_.flags, flags, kE2Flags); }

// Only the bits move, as the values are already in eax2_. Adding them keeps an earlier commit that
// Apply has not taken yet, for example during a hold.
void CFxListenerParamsEax2::CommitDeferred() {
  eax2Committed_ |= eax2Pending_;
  eax2Pending_ = 0;
}

void CFxListenerParamsEax2::ResetEax2() {
  model_ = kFxModelEax2;
  eax2_ = {-1000, -100, 0.0f, 1.49f, 0.83f, -2602, 0.007f, 200, 0.011f, 0, 7.5f, 1.0f, -5.0f, 0x3F};
  TakeScaleBase();
  // Commits directly, so the reset needs no CommitDeferred.
  eax2Committed_ |= eax2Pending_ | kE2Environment;
  eax2Pending_ = 0;
}

void CFxListenerParamsEax2::ApplyEax2() {
  const ULONG committed = eax2Committed_;
  FxEax2ListenerRecord& e = eax2_;
  CFxReverbParams& a = applied_;
  // The row must be loaded before the single fields, or it would wipe out values committed with
  // it. Fields without a setter, such as the HF reference, come from the row alone.
  if (committed & kE2Environment) {
    e.environment = std::min(e.environment, kFxEnvironmentCount - 1);
    a = FxEax2EnvironmentRow(e.environment);
    changed_ |= bits::kEveryWord;
  }
  ClampEax2(e, committed);
  auto take = [&](ULONG field, ULONG bit, auto& word, auto value) {
    if (committed & field) {
      word = value;
      changed_ |= bit;
    }
  };
  take(kE2Room, bits::kRoom, a.room, e.room);
  take(kE2RoomHF, bits::kRoomHF, a.roomHF, e.roomHF);
  take(kE2Rolloff, bits::kRoomRolloff, a.roomRolloffFactor, e.roomRolloffFactor);
  take(kE2DecayTime, bits::kDecayTime, a.decayTime, e.decayTime);
  take(kE2DecayHFRatio, bits::kDecayHFRatio, a.decayHFRatio, e.decayHFRatio);
  take(kE2Reflections, bits::kReflections, a.reflections, e.reflections);
  take(kE2ReflectionsDelay, bits::kReflectionsDelay, a.reflectionsDelay, e.reflectionsDelay);
  take(kE2Reverb, bits::kReverb, a.reverb, e.reverb);
  take(kE2ReverbDelay, bits::kReverbDelay, a.reverbDelay, e.reverbDelay);
  take(kE2Size, bits::kSize, a.size, e.environmentSize);
  take(kE2Diffusion, bits::kDiffusion, a.diffusion, e.environmentDiffusion);
  take(kE2AirAbsorption, bits::kAirAbsorption, a.airAbsorptionHF, e.airAbsorptionHF);
  // An air absorption the game writes (mB per metre) also lowers every source's HF levels by its
  // distance; an environment's own value does not, so the presets play as they always did.
  if ((committed & kE2AirAbsorption) && listenerAirAbsorption_ != a.airAbsorptionHF) {
    listenerAirAbsorption_ = a.airAbsorptionHF;
    MarkSources(kFxEnvDirectHFGroup | kFxEnvRoomHFGroup);
  }
  // Computed after the copies above, because it needs the new absorption. An environment committed
  // alone keeps its row's limit of 2.
  if (committed & (kE2AirAbsorption | kE2Flags)) {
    a.decayLimit = DecayLimit(a.airAbsorptionHF, e.flags);
    changed_ |= bits::kDecayLimit;
  }
  if (committed & kE2Flags) changed_ |= bits::kEaxFlags;
  eax2Committed_ = 0;
  RefreshI3dl2View();
  RefreshEax1View();
}

void CFxListenerParams::SetListenerRolloff(FLOAT rolloff) {
  // The negated test also turns away NaN, and an equal value returns early to spare the sources a
  // recomputation.
  if (!(rolloff >= 0.0f) || rolloff == listenerRolloff_) return;
  listenerRolloff_ = rolloff;
  MarkSources(kFxEnvRoomGroup);
}

void CFxListenerParamsEax2::Apply() {
  // Runs before the base Apply, which ends with the hand-over; afterwards, these changes would
  // wait for the next Apply.
  if (!hold_ && eax2Committed_) ApplyEax2();
  CFxListenerParams::Apply();
}
