// The environment blocks as the 3D property handler reaches them, by property id: the EAX side of the
// engine's listener block and a voice's per-voice block. The voice renderer's blocks implement both; the
// handler finds the listener's side on the graph's listener block.
#pragma once

#include <cstring>

#include "platform/base/status.h"
#include "platform/base/types.h"

inline constexpr ULONG kFxEax2ListenerBytes = 56;
inline constexpr ULONG kFxEax2BufferBytes = 52;
inline constexpr ULONG kFxEax1ListenerBytes = 16;

class IFxEaxListener {
 public:
  // The EAX 2.0 listener record as stored (kFxEax2ListenerBytes).
  virtual void GetEax2Listener(void* record) const = 0;
  // Id 1 the whole record, 2 to 15 one 32-bit field, through the writer of that id; stored and marked
  // pending, applied only after CommitDeferred and Apply.
  virtual void SetEax2Listener(ULONG id, const void* value) = 0;
  virtual void CommitDeferred() = 0;
  // The EAX 1.0 listener record (kFxEax1ListenerBytes).
  virtual void GetEax1Listener(void* record) const = 0;
  // Id 0 the whole record, 1 to 4 one field.
  virtual void SetEax1Listener(ULONG id, const void* value) = 0;

 protected:
  ~IFxEaxListener() = default;
};

class IFxEaxVoiceBlock {
 public:
  // The block's environment model code (0 none, 1 EAX 1.0, 2 I3DL2, 8 EAX 2.0).
  virtual ULONG EnvironmentModel() const = 0;
  // Id 1 the whole record (kFxEax2BufferBytes), 2 to 14 one 32-bit field. E_NOTIMPL for a block without
  // the EAX 2.0 form; a set out of the field's range is E_INVALIDARG and stores nothing.
  virtual HRESULT GetEax2Buffer(ULONG id, void* out) const = 0;
  virtual HRESULT SetEax2Buffer(ULONG id, const void* value) = 0;
  // Moves the pending EAX 2.0 changes into the applied fields.
  virtual void CommitEax2Buffer() = 0;
  // The EAX 1.0 reverb mix; a set outside -1..1 is E_INVALIDARG.
  virtual HRESULT GetEax1Mix(FLOAT* mix) const = 0;
  virtual HRESULT SetEax1Mix(FLOAT mix) = 0;

 protected:
  ~IFxEaxVoiceBlock() = default;
};

// Ids 2 to 15 of the EAX 2.0 listener set to `target`'s setter of that property, from one 32-bit word.
template <class Target>
void FxSetEax2ListenerField(Target& target, ULONG id, const void* value) {
  LONG level;
  FLOAT factor;
  ULONG word;
  std::memcpy(&level, value, 4);
  std::memcpy(&factor, value, 4);
  std::memcpy(&word, value, 4);
  switch (id) {
    case 2: target.SetRoom(level); break;
    case 3: target.SetRoomHF(level); break;
    case 4: target.SetRoomRolloffFactor(factor); break;
    case 5: target.SetDecayTime(factor); break;
    case 6: target.SetDecayHFRatio(factor); break;
    case 7: target.SetReflections(level); break;
    case 8: target.SetReflectionsDelay(factor); break;
    case 9: target.SetReverb(level); break;
    case 10: target.SetReverbDelay(factor); break;
    case 11: target.SetEnvironment(word); break;
    case 12: target.SetEnvironmentSize(factor); break;
    case 13: target.SetEnvironmentDiffusion(factor); break;
    case 14: target.SetAirAbsorptionHF(factor); break;
    case 15: target.SetFlags(word); break;
    default: break;
  }
}
