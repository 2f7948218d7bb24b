/*
 * Turns a voice's environment properties into direct and room levels, each with a high-frequency
 * companion, in hundredths of a decibel. Accepted values mark the groups they influence, and
 * ComputeLevels recalculates just the marked groups with the formulas model_ selects. The I3DL2
 * and EAX 1 setters write straight to the working fields and dirty_. The EAX 2.0 setters stage
 * values in eax2_ and pending_ until CommitEax2 copies them to the working fields and moves the
 * marks to dirty_. The computations leave dirty_ set, since the later push to the send node needs
 * it.
 */
#include "driver/voice3d/fx_voice_env_params.h"

#include <algorithm>
#include <cmath>

#include "driver/voice3d/fx_listener_params.h"

namespace {

// Written so that NaN is out of every range.
template <class T>
bool InRange(T value, T lo, T hi) {
  return lo <= value && value <= hi;
}

// A rejected value leaves both the field and the marks as they were. The marks are dirty_ for
// immediate writes and pending_ for staged ones.
template <class T>
HRESULT Store(T value, T lo, T hi, T& field, ULONG groups, ULONG& marks) {
  if (!InRange(value, lo, hi)) return E_INVALIDARG;
  field = value;
  marks |= groups;
  return S_OK;
}

template <class T>
HRESULT Read(const T& field, T* out) {
  if (!out) return E_INVALIDARG;
  *out = field;
  return S_OK;
}

// The published ranges of the EAX 2.0 buffer fields.
template <class T>
struct Range {
  T lo, hi;
  bool Holds(T value) const { return InRange(value, lo, hi); }
};
constexpr Range<LONG> kLevelRange{-10000, 1000};     // direct, room
constexpr Range<LONG> kAttenuationRange{-10000, 0};  // direct HF, room HF, obstruction, occlusion, outside HF
constexpr Range<FLOAT> kFactorRange{0.0f, 10.0f};    // rolloff, occlusion room ratio, air absorption
constexpr Range<FLOAT> kRatioRange{0.0f, 1.0f};      // the LF ratios

template <class T>
HRESULT Store(T value, const Range<T>& range, T& field, ULONG groups, ULONG& marks) {
  return Store(value, range.lo, range.hi, field, groups, marks);
}

// Halves round upwards for either sign: 2.5 becomes 3 and -2.5 becomes -2.
LONG Round(double x) { return LONG(std::floor(x + 0.5)); }

// 2000 log10(y) in millibels, or -10000 for y at most 1e-5.
LONG LevelOf(double y) { return y <= 1e-5 ? -10000 : Round(2000.0 * std::log10(y)); }

constexpr FxI3dl2SourceRecord kI3dl2SourceDefault = {0, 0, 0, 0, 0.0f, 0, 0.0f, 0, 0.25f};
constexpr FxEax2BufferRecord kEax2BufferDefault = {0, 0, 0, 0, 0.0f, 0, 0.0f, 0, 0.25f, 0.5f, 0, 1.0f, 7};

}  // namespace

// ---- the block

int CFxVoiceEnvParams::SetDistance(FLOAT distance) {
  // A refused distance must mark nothing, because the stored one is still in force.
  if (!CFxVoice3DParams::SetDistance(distance)) return 0;
  dirty_ |= kFxEnvDirectGroup | kFxEnvRoomGroup;
  return 1;
}

void CFxVoiceEnvParams::ResetEax1Voice() {
  // A negative mix makes ComputeEax1Levels derive the room level from the distance.
  reverbMix_ = -1.0f;
  model_ = 1;
  dirty_ |= kFxEnvDirectGroup | kFxEnvRoomGroup;
}

void CFxVoiceEnvParams::ResetModel2() {
  ResetEax1Voice();
  // This must follow ResetEax1Voice, which selects model 1.
  model_ = 2;
  SetI3dl2Source(&kI3dl2SourceDefault);
}

HRESULT CFxVoiceEnvParams::GetEax1ReverbMix(FLOAT* mix) const { return Read(reverbMix_, mix); }

HRESULT CFxVoiceEnvParams::SetEax1ReverbMix(FLOAT mix) {
  // The check comes before the model switch, so a bad mix leaves the voice in its current model.
  if (!InRange(mix, -1.0f, 1.0f)) return E_INVALIDARG;
  reverbMix_ = mix;
  model_ = 1;
  dirty_ |= kFxEnvDirectGroup | kFxEnvRoomGroup;
  return S_OK;
}

HRESULT CFxVoiceEnvParams::SetEax1ReverbMixRecord(const FLOAT* mix) {
  return mix ? SetEax1ReverbMix(*mix) : E_INVALIDARG;
}

HRESULT CFxVoiceEnvParams::SetI3dl2Source(const FxI3dl2SourceRecord* r) {
  if (!r) return E_INVALIDARG;
  // Field by field: a bad field stops the write and keeps the ones before it.
  Applied& a = applied_;
  HRESULT hr;
  if (FAILED(hr = Store(r->direct, -10000, 1000, a.direct, 0x1, dirty_))) return hr;
  if (FAILED(hr = Store(r->directHF, -10000, 0, a.directHF, 0x2, dirty_))) return hr;
  if (FAILED(hr = Store(r->room, -10000, 1000, a.room, 0x4, dirty_))) return hr;
  if (FAILED(hr = Store(r->roomHF, -10000, 0, a.roomHF, 0x8, dirty_))) return hr;
  if (FAILED(hr = Store(r->roomRolloffFactor, 0.0f, 10.0f, a.roomRolloffFactor, 0x4, dirty_))) return hr;
  // The LF ratio divides obstruction between the direct level and the direct HF level, so either
  // field marks both (0x3). Occlusion is divided the same way but also reaches the two room
  // levels, hence 0xF below.
  if (FAILED(hr = Store(r->obstruction, -10000, 0, a.obstruction, 0x3, dirty_))) return hr;
  if (FAILED(hr = Store(r->obstructionLFRatio, 0.0f, 1.0f, a.obstructionLFRatio, 0x3, dirty_))) return hr;
  if (FAILED(hr = Store(r->occlusion, -10000, 0, a.occlusion, 0xF, dirty_))) return hr;
  return Store(r->occlusionLFRatio, 0.0f, 1.0f, a.occlusionLFRatio, 0xF, dirty_);
}

HRESULT CFxVoiceEnvParams::SetDirection(const FLOAT* v) {
  // Checked before the copy, so a null or non-finite vector keeps the old direction.
  if (!v || !std::isfinite(v[0]) || !std::isfinite(v[1]) || !std::isfinite(v[2])) return E_INVALIDARG;
  std::copy(v, v + 3, direction_);
  // Summed in double because the squares of large finite floats would overflow a float.
  const double length = std::sqrt(double(v[0]) * v[0] + double(v[1]) * v[1] + double(v[2]) * v[2]);
  // Only vectors longer than 1 are scaled: (3, 0, 4) has length 5 and becomes (0.6, 0, 0.8).
  // Shorter ones keep their length, and the zero vector never reaches the division.
  if (length > 1.0) {
    for (FLOAT& c : direction_) c = FLOAT(c / length);
  }
  dirty_ |= kFxEnvDirectionGroup;
  return S_OK;
}

// Distance 1 gives 0 and distance 10 gives 2000; the result is positive beyond 1, so callers
// subtract it.
LONG CFxVoiceEnvParams::DistanceLevel() const { return LevelOf(distance_); }

// Zero without a listener removes the distance term from the room level.
FLOAT CFxVoiceEnvParams::ListenerRolloff() const { return listener_ ? listener_->ListenerRolloff() : 0.0f; }

void CFxVoiceEnvParams::ComputeLevels() {
  // Every other model value that arrives here, including the initial 0, takes the EAX 1 formulas.
  if (model_ == 2 || model_ == 4)
    ComputeI3dl2Levels();
  else
    ComputeEax1Levels();
}

void CFxVoiceEnvParams::ComputeI3dl2Levels() {
  const Applied& a = applied_;
  // The low-frequency share: occlusion -2000 with ratio 0.25 lowers the direct level by 500, and
  // the HF formula below takes the remaining 1500.
  if (dirty_ & kFxEnvDirectGroup)
    directLevel_ = a.direct + Round(a.occlusion * a.occlusionLFRatio + a.obstruction * a.obstructionLFRatio);
  if (dirty_ & kFxEnvDirectHFGroup)
    directHFLevel_ = a.directHF + Round((1.0 - a.obstructionLFRatio) * a.obstruction +
                                        (1.0 - a.occlusionLFRatio) * a.occlusion);
  if (dirty_ & kFxEnvRoomGroup) {
    double level = double(a.occlusion) * a.occlusionLFRatio;
    // Within distance 1 the logarithm is zero or negative and would raise the level, so rolloff
    // starts beyond it. At distance 10 with both rolloff factors at 1 the level drops by 2000.
    if (distance_ > 1.0f) level -= double(DistanceLevel()) * ListenerRolloff() * a.roomRolloffFactor;
    // The sum is not clamped to -10000; Push sends a gain of zero for anything below -9999.
    roomLevel_ = a.room + Round(level);
  }
  if (dirty_ & kFxEnvRoomHFGroup) roomHFLevel_ = a.roomHF + Round((1.0 - a.occlusionLFRatio) * a.occlusion);
  // Without a listener the last reference stays in use.
  if ((dirty_ & kFxEnvReferenceGroup) && listener_) hfReference_ = listener_->Applied().hfReference;
}

void CFxVoiceEnvParams::ComputeEax1Levels() {
  const double m = reverbMix_;
  // The direct path stays at full level up to a mix of 0.5 and fades out above it: 0.75 gives
  // LevelOf(0.5) = -602, and 1 gives -10000.
  if (dirty_ & kFxEnvDirectGroup) directLevel_ = m > 0.5 ? LevelOf((1.0 - m) * 2.0) : 0;
  if (dirty_ & kFxEnvRoomGroup) {
    if (m >= 0.0)
      roomLevel_ = LevelOf(m);
    else
      roomLevel_ = distance_ < 1.0f ? 0 : LevelOf(1.0 / (0.25 * distance_ + 1.0));
  }
}

// ---- EAX 2.0

int CFxVoiceEnvParamsEax2::SetDistance(FLOAT distance) {
  if (!CFxVoiceEnvParams::SetDistance(distance)) return 0;
  // Air absorption grows with distance and enters both HF levels.
  dirty_ |= kFxEnvDirectHFGroup | kFxEnvRoomHFGroup;
  return 1;
}

void CFxVoiceEnvParamsEax2::SetConeOutside(FLOAT outside) {
  // Scales the outside HF volume in the EAX 2.0 formulas: 0 adds none of it, 1 all of it.
  coneOutside_ = outside;
  dirty_ |= kFxEnvDirectHFGroup | kFxEnvRoomHFGroup;
}

void CFxVoiceEnvParamsEax2::ResetEax2Voice() {
  model_ = 8;
  coneOutside_ = 0.0f;
  SetEax2All(&kEax2BufferDefault);
  // The defaults are only staged by SetEax2All; committing here puts them in force at once.
  CommitEax2();
}

void CFxVoiceEnvParamsEax2::CommitEax2() {
  if (!pending_) return;
  const FxEax2BufferRecord& e = eax2_;
  Applied& a = applied_;
  // Each field is copied under a single bit, which its setter's mask must contain, or a staged
  // value would never arrive. Copying unchanged neighbours under the same bit does no harm.
  if (pending_ & 0x1) {
    a.direct = e.direct;
    a.obstruction = e.obstruction;
    a.obstructionLFRatio = e.obstructionLFRatio;
    a.occlusion = e.occlusion;
    a.occlusionLFRatio = e.occlusionLFRatio;
  }
  if (pending_ & 0x2) {
    a.directHF = e.directHF;
    outsideVolumeHF_ = e.outsideVolumeHF;
    airAbsorptionFactor_ = e.airAbsorptionFactor;
  }
  if (pending_ & 0x4) {
    a.room = e.room;
    a.roomRolloffFactor = e.roomRolloffFactor;
    occlusionRoomRatio_ = e.occlusionRoomRatio;
  }
  if (pending_ & 0x8) a.roomHF = e.roomHF;
  // The pending bits have the same meaning as the dirty groups, so they carry over unchanged.
  dirty_ |= pending_;
  pending_ = 0;
}

void CFxVoiceEnvParamsEax2::ComputeLevels() {
  if (model_ == 8)
    ComputeEax2Levels();
  else
    CFxVoiceEnvParams::ComputeLevels();
}

void CFxVoiceEnvParamsEax2::ComputeEax2Levels() {
  const Applied& a = applied_;
  // A listener value of -5 with factor 1 at distance 100 contributes -500; without a listener the
  // term is 0.
  const double air =
      double(listener_ ? listener_->ListenerAirAbsorption() : 0.0f) * airAbsorptionFactor_ * distance_;
  // The ratio adds occlusion on the room path alone: occlusion -2000 with ratio 0.5 counts as
  // -3000. An LF ratio of 0.25 then puts -750 in the room level and -2250 in room HF.
  const double occlusionRoom = (double(occlusionRoomRatio_) + 1.0) * a.occlusion;
  if (dirty_ & kFxEnvDirectGroup)
    directLevel_ = a.direct + Round(a.occlusion * a.occlusionLFRatio + a.obstruction * a.obstructionLFRatio);
  if (dirty_ & kFxEnvDirectHFGroup) {
    double level =
        air + (1.0 - a.obstructionLFRatio) * a.obstruction + (1.0 - a.occlusionLFRatio) * a.occlusion;
    // An outside volume of -1000 with a cone value of 0.5 adds -500.
    if (eax2Flags_ & kFxEax2DirectHFAuto) level += double(outsideVolumeHF_) * coneOutside_;
    directHFLevel_ = a.directHF + Round(level);
  }
  if (dirty_ & kFxEnvRoomGroup) {
    double level = occlusionRoom * a.occlusionLFRatio;
    // Unlike the I3DL2 formula, distance rolloff here also depends on a flag.
    if ((eax2Flags_ & kFxEax2RoomAuto) && distance_ > 1.0f)
      level -= double(DistanceLevel()) * ListenerRolloff() * a.roomRolloffFactor;
    roomLevel_ = a.room + Round(level);
  }
  if (dirty_ & kFxEnvRoomHFGroup) {
    double level = occlusionRoom * (1.0 - a.occlusionLFRatio) + air;
    if (eax2Flags_ & kFxEax2RoomHFAuto) level += double(outsideVolumeHF_) * coneOutside_;
    roomHFLevel_ = a.roomHF + Round(level);
  }
}

HRESULT CFxVoiceEnvParamsEax2::GetEax2All(FxEax2BufferRecord* record) const {
  if (!record) return E_INVALIDARG;
  *record = eax2_;
  // SetFlags writes to eax2Flags_, not to the record, so the flags are filled in separately.
  record->flags = eax2Flags_;
  return S_OK;
}

HRESULT CFxVoiceEnvParamsEax2::SetEax2All(const FxEax2BufferRecord* r) {
  if (!r) return E_INVALIDARG;
  // Every field is checked before any is stored: a record with one bad field changes nothing.
  const bool valid = kLevelRange.Holds(r->direct) && kAttenuationRange.Holds(r->directHF) &&
                     kLevelRange.Holds(r->room) && kAttenuationRange.Holds(r->roomHF) &&
                     kFactorRange.Holds(r->roomRolloffFactor) && kAttenuationRange.Holds(r->obstruction) &&
                     kRatioRange.Holds(r->obstructionLFRatio) && kAttenuationRange.Holds(r->occlusion) &&
                     kRatioRange.Holds(r->occlusionLFRatio) && kFactorRange.Holds(r->occlusionRoomRatio) &&
                     kAttenuationRange.Holds(r->outsideVolumeHF) && kFactorRange.Holds(r->airAbsorptionFactor);
  if (!valid) return E_INVALIDARG;
  // The results can be ignored because these setters fail only on ranges already checked above.
  // Together they mark all four groups, and CommitEax2 must still run to apply them.
  SetDirect(r->direct);
  SetDirectHF(r->directHF);
  SetRoom(r->room);
  SetRoomHF(r->roomHF);
  SetRoomRolloffFactor(r->roomRolloffFactor);
  SetObstruction(r->obstruction);
  SetObstructionLFRatio(r->obstructionLFRatio);
  SetOcclusion(r->occlusion);
  SetOcclusionLFRatio(r->occlusionLFRatio);
  SetOcclusionRoomRatio(r->occlusionRoomRatio);
  SetOutsideVolumeHF(r->outsideVolumeHF);
  SetAirAbsorptionFactor(r->airAbsorptionFactor);
  return SetFlags(r->flags);
}

// The getters return the staged value, so a setting reads back even before it is committed.
HRESULT CFxVoiceEnvParamsEax2::GetDirect(LONG* v) const { return Read(eax2_.direct, v); }
HRESULT CFxVoiceEnvParamsEax2::SetDirect(LONG v) {
  return Store(v, kLevelRange, eax2_.direct, 0x1, pending_);
}
HRESULT CFxVoiceEnvParamsEax2::GetDirectHF(LONG* v) const { return Read(eax2_.directHF, v); }
HRESULT CFxVoiceEnvParamsEax2::SetDirectHF(LONG v) {
  return Store(v, kAttenuationRange, eax2_.directHF, 0x2, pending_);
}
HRESULT CFxVoiceEnvParamsEax2::GetRoom(LONG* v) const { return Read(eax2_.room, v); }
HRESULT CFxVoiceEnvParamsEax2::SetRoom(LONG v) { return Store(v, kLevelRange, eax2_.room, 0x4, pending_); }
HRESULT CFxVoiceEnvParamsEax2::GetRoomHF(LONG* v) const { return Read(eax2_.roomHF, v); }
HRESULT CFxVoiceEnvParamsEax2::SetRoomHF(LONG v) {
  return Store(v, kAttenuationRange, eax2_.roomHF, 0x8, pending_);
}
HRESULT CFxVoiceEnvParamsEax2::GetRoomRolloffFactor(FLOAT* v) const {
  return Read(eax2_.roomRolloffFactor, v);
}
HRESULT CFxVoiceEnvParamsEax2::SetRoomRolloffFactor(FLOAT v) {
  // Rolloff enters only the room level, so only that group is marked.
  return Store(v, kFactorRange, eax2_.roomRolloffFactor, 0x4, pending_);
}
HRESULT CFxVoiceEnvParamsEax2::GetObstruction(LONG* v) const { return Read(eax2_.obstruction, v); }
HRESULT CFxVoiceEnvParamsEax2::SetObstruction(LONG v) {
  return Store(v, kAttenuationRange, eax2_.obstruction, 0x3, pending_);
}
HRESULT CFxVoiceEnvParamsEax2::GetObstructionLFRatio(FLOAT* v) const {
  return Read(eax2_.obstructionLFRatio, v);
}
HRESULT CFxVoiceEnvParamsEax2::SetObstructionLFRatio(FLOAT v) {
  return Store(v, kRatioRange, eax2_.obstructionLFRatio, 0x3, pending_);
}
HRESULT CFxVoiceEnvParamsEax2::GetOcclusion(LONG* v) const { return Read(eax2_.occlusion, v); }
HRESULT CFxVoiceEnvParamsEax2::SetOcclusion(LONG v) {
  return Store(v, kAttenuationRange, eax2_.occlusion, 0xF, pending_);
}
HRESULT CFxVoiceEnvParamsEax2::GetOcclusionLFRatio(FLOAT* v) const { return Read(eax2_.occlusionLFRatio, v); }
HRESULT CFxVoiceEnvParamsEax2::SetOcclusionLFRatio(FLOAT v) {
  return Store(v, kRatioRange, eax2_.occlusionLFRatio, 0xF, pending_);
}
HRESULT CFxVoiceEnvParamsEax2::GetOcclusionRoomRatio(FLOAT* v) const {
  return Read(eax2_.occlusionRoomRatio, v);
}
HRESULT CFxVoiceEnvParamsEax2::SetOcclusionRoomRatio(FLOAT v) {
  // The ratio scales occlusion in the room and room HF formulas, hence 0xC; the direct path does
  // not use it.
  return Store(v, kFactorRange, eax2_.occlusionRoomRatio, 0xC, pending_);
}
HRESULT CFxVoiceEnvParamsEax2::GetOutsideVolumeHF(LONG* v) const { return Read(eax2_.outsideVolumeHF, v); }
HRESULT CFxVoiceEnvParamsEax2::SetOutsideVolumeHF(LONG v) {
  // 0xA marks direct HF and room HF, the two formulas that can add the outside volume.
  return Store(v, kAttenuationRange, eax2_.outsideVolumeHF, 0xA, pending_);
}
HRESULT CFxVoiceEnvParamsEax2::GetAirAbsorptionFactor(FLOAT* v) const {
  return Read(eax2_.airAbsorptionFactor, v);
}
HRESULT CFxVoiceEnvParamsEax2::SetAirAbsorptionFactor(FLOAT v) {
  // Both HF levels contain the air term. Bit 0x2 within 0xA is also the one under which CommitEax2
  // copies this factor.
  return Store(v, kFactorRange, eax2_.airAbsorptionFactor, 0xA, pending_);
}
HRESULT CFxVoiceEnvParamsEax2::GetFlags(ULONG* v) const { return Read(eax2Flags_, v); }
HRESULT CFxVoiceEnvParamsEax2::SetFlags(ULONG v) {
  // Flags take effect at the next level computation, deferred or not.
  eax2Flags_ = v;
  // Direct HF, room and room HF each test a flag, so CommitEax2 has to mark these three for
  // recalculation; the plain direct level reads none.
  pending_ |= 0xE;
  return S_OK;
}
