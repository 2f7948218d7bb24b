// The engine's 3D listeners and the 3D state of a voice against its listener. A listener holds the
// pending and applied listener records and the game-audio values that tilt and focus it; committing it
// re-plans every voice bound to it. A voice's 3D state turns its buffer record and its listener into
// direction, distance, angles, cone, Doppler, focus and the final gain.
#pragma once

#include <mutex>
#include <vector>

#include "driver/engine/fx_interfaces.h"
#include "platform/base/types.h"

class CFxEngine;
class CFxVoice;
class IFxEaxVoiceBlock;

struct FxListener3DRecord {
  ULONG size;
  FLOAT position[3];
  FLOAT velocity[3];
  FLOAT front[3];
  FLOAT top[3];
  FLOAT distanceFactor;
  FLOAT rolloffFactor;
  FLOAT dopplerFactor;
};
static_assert(sizeof(FxListener3DRecord) == 64);

struct FxBuffer3DRecord {
  ULONG size;
  FLOAT position[3];
  FLOAT velocity[3];
  ULONG insideConeAngle;
  ULONG outsideConeAngle;
  FLOAT coneOrientation[3];
  LONG coneOutsideVolume;
  FLOAT minDistance;
  FLOAT maxDistance;
  ULONG mode;  // 0 normal, 1 head-relative, 2 no 3D
};
static_assert(sizeof(FxBuffer3DRecord) == 64);

FxListener3DRecord FxDefaultListenerRecord();
FxBuffer3DRecord FxDefaultBufferRecord();

// Change bits of listeners and voices.
inline constexpr ULONG kFx3DBasis = 0x001;
inline constexpr ULONG kFx3DRelativePosition = 0x002;
inline constexpr ULONG kFx3DAngles = 0x004;
inline constexpr ULONG kFx3DDistance = 0x008;
inline constexpr ULONG kFx3DConeAngle = 0x020;
inline constexpr ULONG kFx3DConeAttenuation = 0x040;
inline constexpr ULONG kFx3DDoppler = 0x100;
inline constexpr ULONG kFx3DFocus = 0x200;
inline constexpr ULONG kFx3DFinalGain = 0x400;

// Doppler ratios are kept within this range; nothing at or below 0 may reach a rate converter.
inline constexpr double kFxDopplerLowest = 0.1;
inline constexpr double kFxDopplerHighest = 10.0;

class CFxListener3DSet;

class CFxListener3D {
 public:
  // Defaults, the game-audio values of `gameAudio` in both copies.
  void Construct(CFxListener3DSet* set, ULONG id, const ZUParam& gameAudio);
  // The built-in listener's defaults: instance 0, rolloff scale 1.0, every game-audio switch off.
  void Reset(CFxListener3DSet* set);
  // Copies pending into applied and returns what changed (everything with `all`).
  ULONG DetectChanges(bool all);
  // Unless deferred: applies the pending values and re-plans the bound voices.
  void Commit();
  void SetDeferred(ULONG flag);

  FxListener3DRecord pending;
  FxListener3DRecord applied;
  ULONG deferred = 0;
  ULONG previousDeferred = 0;
  FLOAT side[3] = {1, 0, 0};   // top × front, both as unit vectors
  FLOAT focus[3] = {0, 0, 1};
  FLOAT frontUnit[3] = {0, 0, 1};
  FLOAT topUnit[3] = {0, 1, 0};
  ZUParam gameApplied = {};
  ZUParam gamePending = {};
  ULONG changeMask = 0;
  ULONG id = 0;

 private:
  void CommitNow();
  CFxListener3DSet* set_ = nullptr;
};

class CFxVoice3DState {
 public:
  virtual ~CFxVoice3DState() = default;
  // The change callback: the owner recomputes and re-plans its node.
  virtual void Changed() {}
  // The voice that owns the state, and its per-voice environment block; null when there is none.
  virtual CFxVoice* Voice() { return nullptr; }
  virtual IFxEaxVoiceBlock* EnvironmentBlock() { return nullptr; }

  void Init();
  // Brings the derived values up to date; true when gains or filters must be re-sent.
  bool Recompute(const CFxListener3D& listener);

  FxBuffer3DRecord applied;
  FxBuffer3DRecord pending;
  ULONG changeMask = 0;
  FLOAT direction[3] = {};
  FLOAT sideComponent = 0;
  FLOAT zero = 0;
  FLOAT frontComponent = 0;
  double distance = 0;
  FLOAT azimuth = 0;
  FLOAT elevation = 0;
  FLOAT distanceAttenuation = 0;
  FLOAT coneAttenuation = 0;
  FLOAT focusBoost = 0;
  FLOAT finalGain = 1.0f;
  FLOAT coneAngle = 0;
  LONG quantAzimuth = 0;
  LONG quantElevation = 0;
  ULONG gain16 = 0xFFFF;
  ULONG unity[2] = {0x10000, 0x10000};
  ULONG doppler = 0x10000;
  ULONG frontWeight = 0x10000;
  ULONG rearWeight = 0x10000;
  CFxListener3D* listener = nullptr;  // the built-in listener until the voice is bound
  ULONG boundId = 0;
  bool bound = false;
  FLOAT cleared[2] = {};
};

// The built-in listener (instance 0) and up to 64 allocated ones, with the voice states bound to them.
// Every change and walk of the lists holds the set's lock.
class CFxListener3DSet {
 public:
  static constexpr ULONG kMaxAllocated = 64;

  CFxListener3DSet();
  ~CFxListener3DSet();

  CFxListener3D* Find(ULONG id);
  // False for a duplicate, a full set or an allocation failure.
  bool Allocate(ULONG id, const ZUParam& gameAudio);
  // False for an unknown id or the built-in listener; its voices fall back to the built-in one.
  bool Destroy(ULONG id);
  CFxListener3D& BuiltIn() { return builtIn_; }
  ULONG AllocatedCount();

  void Add(CFxVoice3DState* state);
  void Remove(CFxVoice3DState* state);
  // Binds the state to instance `id` the first time; an instance that does not exist yet binds it
  // when it is allocated.
  void Bind(CFxVoice3DState* state, ULONG id);
  // Runs the change callback of every state bound to `listener`.
  void ReplanBound(CFxListener3D* listener);
  // Every allocated listener takes new game-audio values and commits; the built-in one keeps its own.
  void SetGameAudio(const ZUParam& gameAudio);

  std::recursive_mutex& Lock() { return lock_; }

 private:
  std::recursive_mutex lock_;
  CFxListener3D builtIn_;
  std::vector<CFxListener3D*> allocated_;
  std::vector<CFxVoice3DState*> states_;
};

// The engine's listener set, made on first use; null when it cannot be had.
CFxListener3DSet* FxListeners3D(CFxEngine* engine);
