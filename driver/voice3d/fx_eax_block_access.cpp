// The environment blocks by property id, as the 3D property handler calls them: each id goes to the
// writer, getter or setter of that property.
#include <cstring>

#include "driver/voice3d/fx_listener_params.h"
#include "driver/voice3d/fx_voice_env_params.h"

namespace {

// Copies four bytes instead of casting the pointer, so the value needs no alignment and its bits
// are reinterpreted, not converted: 0x3F800000 comes out as 1.0f when T is FLOAT. The pointer must
// not be null.
template <class T>
T Word(const void* value) {
  static_assert(sizeof(T) == 4);
  T word;
  std::memcpy(&word, value, 4);
  return word;
}

// One getter's 32-bit value into `out`; the getter refuses a null destination.
template <class Block, class T>
HRESULT ReadWord(const Block& block, HRESULT (Block::*get)(T*) const, void* out) {
  static_assert(sizeof(T) == 4);
  T word{};
  // A null destination is passed on as null so that the getter itself picks the error code; the
  // copy below is then skipped because that code is a failure.
  const HRESULT hr = (block.*get)(out ? &word : nullptr);
  if (SUCCEEDED(hr)) std::memcpy(out, &word, 4);
  return hr;
}

}  // namespace

void CFxListenerParamsEax2::GetEax2Listener(void* record) const { std::memcpy(record, &eax2_, sizeof eax2_); }

void CFxListenerParamsEax2::SetEax2Listener(ULONG id, const void* value) {
  // Id 1 carries a whole record, so value must then span sizeof(FxEax2ListenerRecord) bytes. Other
  // ids go to FxSetEax2ListenerField.
  if (id != 1) return FxSetEax2ListenerField(*this, id, value);
  FxEax2ListenerRecord record;
  std::memcpy(&record, value, sizeof record);
  SetAll(record);
}

void CFxListenerParamsEax2::GetEax1Listener(void* record) const { std::memcpy(record, &Eax1(), sizeof(FxEax1ListenerRecord)); }

void CFxListenerParamsEax2::SetEax1Listener(ULONG id, const void* value) {
  // The whole record is id 0 here, not id 1 as in the Eax2 calls. An unknown id is dropped
  // silently, since there is no result to report it with.
  switch (id) {
    case 0: {
      FxEax1ListenerRecord record;
      std::memcpy(&record, value, sizeof record);
      SetEax1All(record);
      break;
    }
    case 1: SetEax1Environment(Word<ULONG>(value)); break;
    case 2: SetEax1Volume(Word<FLOAT>(value)); break;
    case 3: SetEax1DecayTime(Word<FLOAT>(value)); break;
    case 4: SetEax1Damping(Word<FLOAT>(value)); break;
    default: break;
  }
}

// Both base versions refuse whatever the id, with the same code that CFxVoiceEnvParamsEax2 gives
// for an id outside 1 to 14.
HRESULT CFxVoiceEnvParams::GetEax2Buffer(ULONG, void*) const { return E_NOTIMPL; }
HRESULT CFxVoiceEnvParams::SetEax2Buffer(ULONG, const void*) { return E_NOTIMPL; }

HRESULT CFxVoiceEnvParamsEax2::GetEax2Buffer(ULONG id, void* out) const {
  using Block = CFxVoiceEnvParamsEax2;
  switch (id) {
    case 1: {
      FxEax2BufferRecord record;
      // Works like ReadWord, but for the full record: null goes through to GetEax2All, and the
      // caller's memory is written only after success.
      const HRESULT hr = GetEax2All(out ? &record : nullptr);
      if (SUCCEEDED(hr)) std::memcpy(out, &record, sizeof record);
      return hr;
    }
    case 2: return ReadWord(*this, &Block::GetDirect, out);
    case 3: return ReadWord(*this, &Block::GetDirectHF, out);
    case 4: return ReadWord(*this, &Block::GetRoom, out);
    case 5: return ReadWord(*this, &Block::GetRoomHF, out);
    case 6: return ReadWord(*this, &Block::GetRoomRolloffFactor, out);
    case 7: return ReadWord(*this, &Block::GetObstruction, out);
    case 8: return ReadWord(*this, &Block::GetObstructionLFRatio, out);
    case 9: return ReadWord(*this, &Block::GetOcclusion, out);
    case 10: return ReadWord(*this, &Block::GetOcclusionLFRatio, out);
    case 11: return ReadWord(*this, &Block::GetOcclusionRoomRatio, out);
    case 12: return ReadWord(*this, &Block::GetOutsideVolumeHF, out);
    case 13: return ReadWord(*this, &Block::GetAirAbsorptionFactor, out);
    case 14: return ReadWord(*this, &Block::GetFlags, out);
    default: return E_NOTIMPL;
  }
}

HRESULT CFxVoiceEnvParamsEax2::SetEax2Buffer(ULONG id, const void* value) {
  // Tested before the id, because Word and the record copy read through the pointer. A null value
  // with an unknown id therefore gives E_INVALIDARG, not E_NOTIMPL.
  if (!value) return E_INVALIDARG;
  switch (id) {
    case 1: {
      FxEax2BufferRecord record;
      std::memcpy(&record, value, sizeof record);
      return SetEax2All(&record);
    }
    // The type given to Word must match the property's own. Reading a FLOAT property as LONG would
    // turn 1.0f into 1065353216.
    case 2: return SetDirect(Word<LONG>(value));
    case 3: return SetDirectHF(Word<LONG>(value));
    case 4: return SetRoom(Word<LONG>(value));
    case 5: return SetRoomHF(Word<LONG>(value));
    case 6: return SetRoomRolloffFactor(Word<FLOAT>(value));
    case 7: return SetObstruction(Word<LONG>(value));
    case 8: return SetObstructionLFRatio(Word<FLOAT>(value));
    case 9: return SetOcclusion(Word<LONG>(value));
    case 10: return SetOcclusionLFRatio(Word<FLOAT>(value));
    case 11: return SetOcclusionRoomRatio(Word<FLOAT>(value));
    case 12: return SetOutsideVolumeHF(Word<LONG>(value));
    case 13: return SetAirAbsorptionFactor(Word<FLOAT>(value));
    case 14: return SetFlags(Word<ULONG>(value));
    default: return E_NOTIMPL;
  }
}
