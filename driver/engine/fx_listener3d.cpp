/*
 * Works out the direction, loudness and Doppler ratio at which each voice is heard by its 3D
 * listener, redoing only what a change touched. A commit turns the differences between the pending
 * and applied listener records into a mask of change bits and runs the callback of every voice
 * state on that listener; Recompute merges that mask with the voice's own differences. The commit
 * clears the mask once the callbacks return, so a voice has to recompute inside its callback to
 * see it. The set owns the allocated listeners but only points to the voice states.
 */
#include "driver/engine/fx_listener3d.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "driver/engine/fx_3d_math.h"
#include "driver/engine/fx_engine.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kSpeedOfSound = 342.0;

// Compares bits, not values: 0.0 and -0.0 count as different, which costs at most a needless
// recompute.
bool Differs(const FLOAT* a, const FLOAT* b, size_t n = 3) { return std::memcmp(a, b, n * sizeof(FLOAT)) != 0; }

double Dot(const FLOAT* a, const FLOAT* b) { return double(a[0]) * b[0] + double(a[1]) * b[1] + double(a[2]) * b[2]; }

// A unit copy of v, or `fallback` for a vector without direction.
void UnitOr(const FLOAT* v, const FLOAT* fallback, FLOAT* out) {
  if (NormalizeVector3d(v[0], v[1], v[2], out) == 0.0) std::memcpy(out, fallback, 3 * sizeof(FLOAT));
}

constexpr FLOAT kAhead[3] = {0, 0, 1};
constexpr FLOAT kUp[3] = {0, 1, 0};
constexpr FLOAT kRight[3] = {1, 0, 0};

}  // namespace

FxListener3DRecord FxDefaultListenerRecord() {
  return FxListener3DRecord{64, {0, 0, 0}, {0, 0, 0}, {0, 0, 1}, {0, 1, 0}, 1.0f, 1.0f, 1.0f};
}

FxBuffer3DRecord FxDefaultBufferRecord() {
  // The 360-degree cones mean no cone loss in any direction, since the cone angle in Recompute
  // does not pass 360.
  return FxBuffer3DRecord{64, {0, 0, 0}, {0, 0, 0}, 360, 360, {0, 0, 1}, 0, 1.0f, 1000000000.0f, 0};
}

void CFxListener3D::Construct(CFxListener3DSet* set, ULONG instance, const ZUParam& gameAudio) {
  set_ = set;
  id = instance;
  pending = applied = FxDefaultListenerRecord();
  gameApplied = gamePending = gameAudio;
  std::memcpy(side, kRight, sizeof(side));
  std::memcpy(focus, kAhead, sizeof(focus));
  std::memcpy(frontUnit, kAhead, sizeof(frontUnit));
  std::memcpy(topUnit, kUp, sizeof(topUnit));
  changeMask = deferred = previousDeferred = 0;
}

void CFxListener3D::Reset(CFxListener3DSet* set) { Construct(set, 0, ZUParam{1.0f, 0, 0, 0, 0, 0}); }

// Each constant collects the results that depend on a field: a moved listener touches everything
// but the basis (0x76E), a rolloff change only distance and final gain (0x408 = 0x400 + 0x008).
// Copying at the end makes a second call return 0 unless `all` is set.
ULONG CFxListener3D::DetectChanges(bool all) {
  ULONG mask = all ? 0x76F : 0;
  if (Differs(pending.position, applied.position)) mask |= 0x76E;
  if (Differs(pending.velocity, applied.velocity)) mask |= 0x100;
  if (Differs(pending.front, applied.front) || Differs(pending.top, applied.top)) mask |= 0x60D;
  if (pending.distanceFactor != applied.distanceFactor) mask |= 0x100;
  if (pending.rolloffFactor != applied.rolloffFactor) mask |= 0x408;
  if (pending.dopplerFactor != applied.dopplerFactor) mask |= 0x100;
  if (gamePending.scale != gameApplied.scale) mask |= 0x408;
  if (gamePending.value1 != gameApplied.value1 || gamePending.value2 != gameApplied.value2 ||
      gamePending.value3 != gameApplied.value3 || gamePending.value4 != gameApplied.value4 ||
      gamePending.rotation != gameApplied.rotation)
    mask |= 0x600;
  applied = pending;
  gameApplied = gamePending;
  if (mask & (kFx3DBasis | kFx3DFocus)) {
    UnitOr(applied.front, kAhead, frontUnit);
    UnitOr(applied.top, kUp, topUnit);
    const FLOAT* f = frontUnit;
    const FLOAT* t = topUnit;
    // Top (0,1,0) and front (0,0,1) give side (1,0,0). The result is not normalised, so it is
    // shorter than a unit when top and front are not perpendicular.
    side[0] = f[2] * t[1] - f[1] * t[2];
    side[1] = f[0] * t[2] - t[0] * f[2];
    side[2] = t[0] * f[1] - f[0] * t[1];
    const double r = gameApplied.rotation * kPi / 180.0;
    // Turns front towards side by the rotation in degrees: 0 keeps front, 90 gives side.
    for (int i = 0; i < 3; ++i) focus[i] = FLOAT(f[i] * std::cos(r) + side[i] * std::sin(r));
  }
  changeMask = mask;
  return mask;
}

void CFxListener3D::CommitNow() {
  DetectChanges(false);
  // The mask must stay set during the callbacks, because Recompute reads it from the listener.
  // Clearing it afterwards keeps a later recompute of one voice from redoing the listener's share.
  if (set_ && changeMask) set_->ReplanBound(this);
  changeMask = 0;
}

void CFxListener3D::Commit() {
  if (!deferred) CommitNow();
}

void CFxListener3D::SetDeferred(ULONG flag) {
  deferred = flag;
  // Only the step from deferred to not deferred commits here, so the values gathered meanwhile
  // reach the voices in one go.
  if (previousDeferred && !flag) {
    CommitNow();
    previousDeferred = 0;
  } else {
    previousDeferred = flag;
  }
}

void CFxVoice3DState::Init() {
  pending = applied = FxDefaultBufferRecord();
  applied.mode = 1;  // the first recompute sees a mode change
  changeMask = 0;
  finalGain = 1.0f;
  gain16 = 0xFFFF;
  doppler = frontWeight = rearWeight = 0x10000;
}

// Copies changed fields to applied while gathering their bits, then redoes the marked results in
// order of dependence: direction first, then angles, cone, Doppler and focus, and the gain last.
// Results whose bit is clear keep their old value. A mask of the Doppler bit alone updates doppler
// yet returns false.
bool CFxVoice3DState::Recompute(const CFxListener3D& l) {
  FxBuffer3DRecord& v = applied;
  const FxBuffer3DRecord& p = pending;
  const FxListener3DRecord& lr = l.applied;
  ULONG mask = 0;
  if (Differs(p.position, v.position)) {
    mask = 0x76E;
    std::memcpy(v.position, p.position, sizeof(v.position));
  }
  if (p.mode != v.mode) {
    if (p.mode == 0) mask |= 0x76F;
    if (p.mode == 1) mask |= 0x76E;
    if (p.mode == 2) {
      // A voice without 3D takes the listener's place and velocity, so distance and relative
      // velocity are 0: no distance loss and a Doppler ratio of 1.
      std::memcpy(v.position, lr.position, sizeof(v.position));
      std::memcpy(v.velocity, lr.velocity, sizeof(v.velocity));
      mask |= 0x76E;
    }
    v.mode = p.mode;
  } else if (v.mode == 2) {
    return false;
  }
  if (v.mode != 2 && Differs(p.velocity, v.velocity)) {
    mask |= 0x100;
    std::memcpy(v.velocity, p.velocity, sizeof(v.velocity));
  }
  if (p.insideConeAngle != v.insideConeAngle || p.outsideConeAngle != v.outsideConeAngle ||
      p.coneOutsideVolume != v.coneOutsideVolume) {
    mask |= 0x440;
    v.insideConeAngle = p.insideConeAngle;
    v.outsideConeAngle = p.outsideConeAngle;
    v.coneOutsideVolume = p.coneOutsideVolume;
  }
  if (Differs(p.coneOrientation, v.coneOrientation)) {
    mask |= 0x460;
    std::memcpy(v.coneOrientation, p.coneOrientation, sizeof(v.coneOrientation));
  }
  if (p.minDistance != v.minDistance || p.maxDistance != v.maxDistance) {
    mask |= 0x408;
    v.minDistance = p.minDistance;
    v.maxDistance = p.maxDistance;
  }
  mask |= l.changeMask;
  changeMask = mask;
  if (!mask) return false;

  if (mask & kFx3DRelativePosition) {
    distance = NormalizeVector3d(double(v.position[0]) - lr.position[0], double(v.position[1]) - lr.position[1],
                                 double(v.position[2]) - lr.position[2], direction);
  }
  bool result = false;
  if (mask & kFx3DAngles) {
    const double front = Dot(direction, l.frontUnit);
    const double side = Dot(direction, l.side);
    frontComponent = FLOAT(front);
    sideComponent = FLOAT(side);
    if (distance != 0.0) {
      const double t = Dot(direction, l.topUnit);
      const double up = std::fabs(t);
      const double h = std::sqrt(front * front + side * side);
      // The ratio of the smaller to the larger component is mapped linearly onto 45 degrees, in
      // place of an arctangent: 0.6 up against 0.8 level gives 33.75, straight up gives 90.
      double e = up < h ? up / h * 45.0 : 90.0 - h / up * 45.0;
      if (t < 0) e = -e;
      const double af = std::fabs(front);
      const double as = std::fabs(side);
      double a = 0.0;
      if (af > as) {
        a = as / af * 45.0;
      } else if (as > 0.0) {
        a = 90.0 - af / as * 45.0;
      }
      // Unfolds the angle to the full circle: front -0.8 and side -0.6 start as 33.75, become
      // 146.25 and then -146.25. Turning -180 into 180 gives straight behind a single value.
      if (front < 0) a = 180.0 - a;
      if (side < 0) a = -a;
      if (a == -180.0) a = 180.0;
      azimuth = FLOAT(a);
      elevation = FLOAT(e);
    } else {
      azimuth = elevation = 0.0f;
    }
    result = true;
  }
  if (mask & kFx3DConeAngle) {
    FLOAT o[3];
    UnitOr(v.coneOrientation, kAhead, o);
    const FLOAT minus[3] = {o[0] - direction[0], o[1] - direction[1], o[2] - direction[2]};
    const FLOAT plus[3] = {o[0] + direction[0], o[1] + direction[1], o[2] + direction[2]};
    const double a = std::sqrt(Dot(minus, minus));
    const double b = std::sqrt(Dot(plus, plus));
    // Approximates the full cone angle, twice the angle off the axis, from two unit vectors;
    // direction runs from listener to voice. A cone facing the listener has a = 2 and b = 0,
    // giving 0; a right angle has a = b, giving 180; one facing away has a = 0, giving 360.
    coneAngle = FLOAT(a > b ? b / a * 180.0 : (90.0 - a / b * 45.0) * 4.0);
  }
  if (mask & kFx3DConeAttenuation) {
    const double inside = v.insideConeAngle;
    const double outside = v.outsideConeAngle;
    // Equal cone angles never reach the division, as one of the first two tests then holds. Angles
    // 90 and 270 with an outside volume of -1000 give -500 at 180 degrees.
    if (coneAngle <= inside) {
      coneAttenuation = 0.0f;
    } else if (coneAngle >= outside) {
      coneAttenuation = FLOAT(v.coneOutsideVolume);
    } else {
      coneAttenuation = FLOAT((coneAngle - inside) / (outside - inside) * v.coneOutsideVolume);
    }
  }
  if (mask & kFx3DDoppler) {
    const FLOAT relative[3] = {v.velocity[0] - lr.velocity[0], v.velocity[1] - lr.velocity[1],
                               v.velocity[2] - lr.velocity[2]};
    // Moving away lowers the ratio: 34.2 units per second straight away, with both factors 1,
    // gives 0.9, stored as 58982 in 16.16 fixed point.
    double ratio = 1.0 - Dot(relative, direction) * lr.dopplerFactor * lr.distanceFactor / kSpeedOfSound;
    ratio = std::clamp(ratio, kFxDopplerLowest, kFxDopplerHighest);
    doppler = ULONG(std::lround(ratio * 65536.0));
  }
  const bool focusOn = l.gameApplied.value1 != 0;
  if (mask & kFx3DFocus) {
    focusBoost = 0.0f;
    if (focusOn) {
      double a = std::acos(std::clamp(Dot(l.focus, direction), -1.0, 1.0)) * 180.0 / kPi;
      // With value2 set, the space behind mirrors the front: 170 degrees counts as 10.
      if (a > 90.0 && l.gameApplied.value2) a = 180.0 - a;
      const double cone = l.gameApplied.value3;
      const double boost = l.gameApplied.value4;
      // A cone of 60 and a boost of 600 give the full 600 below 15 degrees, nothing above 30, and
      // (30 - 20) * 600 / 15 = 400 at 20.
      if (a > cone / 2) {
        focusBoost = 0.0f;
      } else if (a < cone / 4) {
        focusBoost = FLOAT(boost);
      } else {
        focusBoost = FLOAT((cone / 2 - a) * boost / (cone / 4));
      }
    }
  }
  if (!(mask & kFx3DFinalGain) && !(mask & kFx3DAngles)) return false;

  QuantizeDirection(azimuth, elevation, &quantAzimuth, &quantElevation);
  FrontRearSplit(quantAzimuth, quantElevation, &frontWeight, &rearWeight, distance * lr.distanceFactor);
  cleared[0] = cleared[1] = 0.0f;
  if (mask & kFx3DDistance) {
    const double m = std::max<double>(v.minDistance, 0.01);
    if (distance <= m || v.maxDistance <= m) {
      distanceAttenuation = 0.0f;
    } else {
      const double r = focusOn && lr.rolloffFactor == 0.0f ? l.gameApplied.scale
                                                            : lr.rolloffFactor * l.gameApplied.scale;
      // The loss is in hundredths of a decibel: minimum 1, distance 2 and r = 1 give x = 1 and
      // about -602, half the amplitude. Beyond the maximum distance x stops growing.
      const double x = distance < v.maxDistance ? distance / m - 1.0 : v.maxDistance / m - 1.0;
      distanceAttenuation = FLOAT(-2000.0 * std::log10(1.0 + x * r));
    }
  }
  if (!(mask & kFx3DFinalGain)) return result;
  double gain;
  const double cone = coneAttenuation;
  const double dist = distanceAttenuation;
  if (!focusOn) {
    gain = std::pow(10.0, (cone + dist) / 2000.0);
  } else {
    if (lr.rolloffFactor != 0.0f) {
      gain = std::min(1.0, std::pow(10.0, (cone + dist + focusBoost) / 2000.0));
    } else {
      // With a zero rolloff factor the distance loss only limits the boost: with no cone loss and
      // a distance loss of -600, a boost of 1000 adds 600 and one of 400 adds 400.
      gain = std::pow(10.0, (cone + std::min<double>(focusBoost, -(cone + dist))) / 2000.0);
    }
    gain *= 0.1;
  }
  finalGain = FLOAT(gain);
  gain16 = ULONG(std::min<long>(std::lround(gain * 65535.0), 0xFFFF));
  return true;
}

CFxListener3DSet::CFxListener3DSet() { builtIn_.Reset(this); }

CFxListener3DSet::~CFxListener3DSet() {
  for (CFxListener3D* listener : allocated_) delete listener;
}

// Id 0 is found without a search, which is why Allocate refuses it as a duplicate. A pointer to an
// allocated listener is valid only until Destroy.
CFxListener3D* CFxListener3DSet::Find(ULONG id) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  if (id == 0) return &builtIn_;
  for (CFxListener3D* listener : allocated_) {
    if (listener->id == id) return listener;
  }
  return nullptr;
}

ULONG CFxListener3DSet::AllocatedCount() {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  return ULONG(allocated_.size());
}

bool CFxListener3DSet::Allocate(ULONG id, const ZUParam& gameAudio) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  if (Find(id) || allocated_.size() >= kMaxAllocated) return false;
  auto* listener = new (std::nothrow) CFxListener3D;
  if (!listener) return false;
  listener->Construct(this, id, gameAudio);
  allocated_.push_back(listener);
  // Voices that asked for this instance before it existed bind now.
  for (CFxVoice3DState* state : states_) {
    if (state->boundId == id && state->listener == &builtIn_ && state->bound) {
      state->listener = listener;
      state->changeMask = 0x76F;
      state->Changed();
    }
  }
  return true;
}

bool CFxListener3DSet::Destroy(ULONG id) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  auto it = std::find_if(allocated_.begin(), allocated_.end(), [id](CFxListener3D* l) { return l->id == id; });
  if (it == allocated_.end()) return false;
  CFxListener3D* listener = *it;
  allocated_.erase(it);
  // The voices must let go of the listener before it is deleted. They keep bound and boundId, so a
  // later Allocate of the same id picks them up again.
  for (CFxVoice3DState* state : states_) {
    if (state->listener == listener) state->listener = &builtIn_;
  }
  delete listener;
  return true;
}

void CFxListener3DSet::Add(CFxVoice3DState* state) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  state->listener = &builtIn_;
  // The set keeps a plain pointer, so a state must be removed before it is destroyed.
  states_.push_back(state);
}

void CFxListener3DSet::Remove(CFxVoice3DState* state) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  states_.erase(std::remove(states_.begin(), states_.end(), state), states_.end());
}

void CFxListener3DSet::Bind(CFxVoice3DState* state, ULONG id) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  if (state->bound) return;
  state->bound = true;
  state->boundId = id;
  if (CFxListener3D* listener = Find(id)) state->listener = listener;
}

// The callbacks run under the lock. A callback may call the set again on the same thread because
// the mutex is recursive, but adding or removing a state there would invalidate this loop.
void CFxListener3DSet::ReplanBound(CFxListener3D* listener) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  for (CFxVoice3DState* state : states_) {
    if (state->listener == listener) state->Changed();
  }
}

void CFxListener3DSet::SetGameAudio(const ZUParam& gameAudio) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  for (CFxListener3D* listener : allocated_) {
    listener->gamePending = gameAudio;
    // A deferred listener only stores the values; they are applied when its deferral ends.
    listener->Commit();
  }
}

CFxListener3DSet* FxListeners3D(CFxEngine* engine) {
  if (!engine) return nullptr;
  // After a failed allocation the pointer stays null, so the next call tries again.
  if (!engine->listeners3D) engine->listeners3D = new (std::nothrow) CFxListener3DSet;
  return engine->listeners3D;
}
