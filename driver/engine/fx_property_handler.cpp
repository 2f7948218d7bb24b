/*
 * Serves property get and set requests for an engine and, where there is one, a voice. GetProperty
 * and SetProperty try the listener and speaker sets first and pass what is left to VoiceSide,
 * which picks a handler by the set's GUID. Writes to the 3D records patch a copy of the pending
 * record, check it whole and only then store it, under the lock of the engine's listener set. EAX
 * requests first have the graph take up the matching environment model, then work on its listener
 * or on the voice's block.
 */
#include "driver/engine/fx_property_handler.h"

#include <cmath>
#include <cstring>

#include "driver/engine/fx_engine.h"
#include "driver/engine/fx_environment_node.h"
#include "driver/engine/fx_module_control.h"
#include "platform/portcls/ks_constants.h"

namespace {

// Where each listener id's value lies in the record, and its size.
struct Field {
  // Bytes from the start of the record.
  size_t offset;
  // Bytes to move; a set must bring exactly this many, a get needs room for at least this many.
  ULONG size;
};
// Indexed by property id. Id 0 is the whole 64-byte record, and id 3 moves two three-float vectors
// in one piece, bytes 28 to 51. A new entry shifts the ids after the table and must be matched in
// GetSupport.
constexpr Field kListenerFields[] = {{0, 64},  {4, 12},  {16, 12}, {28, 24}, {52, 4}, {56, 4}, {60, 4}};
// Indexed by property id like the table above, with nine entries, ids 0 to 8. Id 3 covers two
// 32-bit values at once, bytes 28 to 35.
constexpr Field kBufferFields[] = {{0, 64}, {4, 12}, {16, 12}, {28, 8}, {36, 12}, {48, 4}, {52, 4}, {56, 4}, {60, 4}};

// This id and the next follow the last table index, 6, and have no place in the record, so the
// handlers treat them apart from the table.
constexpr ULONG kListenerDeferred = 7;
constexpr ULONG kListenerAllocate = 8;

// EAX 2.0 ids: bit 31 defers the write, bits 0 to 15 select the property.
constexpr ULONG kEaxDeferred = 0x80000000;
// Strips the deferral bit before an id is compared or looked up: 0x80000005 selects property 5.
constexpr ULONG kEaxPropertyMask = 0xFFFF;
// The last ids are inclusive. They are also the only upper bound on the offsets EaxField computes,
// so each handler checks its id against them first.
constexpr ULONG kEax2ListenerLastId = 15;
constexpr ULONG kEax2BufferLastId = 14;
constexpr ULONG kEax1ListenerLastId = 4;

// Of the identification ids, these three are the ones the get and set handlers below serve.
constexpr ULONG kIdentificationRecord = 0;
constexpr ULONG kIdentificationValue = 1;
constexpr ULONG kIdentificationSpeaker = 9;

constexpr ULONG kManagerMode = 0;
constexpr ULONG kManagerPriority = 1;
constexpr ULONG kManagerState = 2;
// Inclusive: modes 0 to 3 are accepted.
constexpr ULONG kHighestSlotPolicy = 3;

// The speaker set's request for the same value.
KSNODEPROPERTY AsSpeakerRequest(const KSNODEPROPERTY& request) {
  // Copying keeps the node id and the other members; only the set and the id change, to the single
  // id the speaker handlers accept.
  KSNODEPROPERTY speaker = request;
  speaker.Property.Set = FXPROPSETID_Speaker;
  speaker.Property.Id = 0;
  return speaker;
}

// Below `wholeId` an id carries nothing, `wholeId` the whole record, above it one 32-bit field in id order.
Field EaxField(ULONG id, ULONG wholeId, ULONG recordBytes) {
  // The EAX 2.0 sets pass 1 as `wholeId`, which leaves id 0 empty; the EAX 1.0 listener passes 0,
  // so this branch is not taken there. With `wholeId` 1, id 5 gives offset (5 - 1 - 1) * 4 = 12
  // and size 4.
  if (id < wholeId) return {0, 0};
  if (id == wholeId) return {0, recordBytes};
  return {size_t(id - wholeId - 1) * 4, 4};
}

// Reads through memcpy because the caller's buffer need not be aligned for T. There is no length
// check here; the caller must have checked the size.
template <class T>
T Word(const void* value) {
  T word;
  std::memcpy(&word, value, sizeof word);
  return word;
}

// True when none of the n values is a NaN or an infinity.
bool Finite(const FLOAT* v, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (!std::isfinite(v[i])) return false;
  }
  return true;
}

// Application values within their published ranges.
bool ListenerValid(const FxListener3DRecord& r) {
  // The vectors have no range of their own, so being finite is all that is asked of them.
  if (!Finite(r.position, 3) || !Finite(r.velocity, 3) || !Finite(r.front, 3) || !Finite(r.top, 3)) return false;
  // distanceFactor has no upper bound below, so without this check an infinity would pass as
  // greater than zero.
  const bool factors = std::isfinite(r.distanceFactor) && std::isfinite(r.rolloffFactor) &&
                       std::isfinite(r.dopplerFactor);
  return factors && r.distanceFactor > 0.0f && r.rolloffFactor >= 0.0f && r.rolloffFactor <= 10.0f &&
         r.dopplerFactor >= 0.0f && r.dopplerFactor <= 10.0f;
}

bool BufferValid(const FxBuffer3DRecord& r) {
  if (!Finite(r.position, 3) || !Finite(r.velocity, 3) || !Finite(r.coneOrientation, 3)) return false;
  // Both distances are bounded only from below, so an infinity has to be refused here.
  if (!std::isfinite(r.minDistance) || !std::isfinite(r.maxDistance)) return false;
  return r.insideConeAngle <= 360 && r.outsideConeAngle <= 360 && r.coneOutsideVolume >= -10000 &&
         r.coneOutsideVolume <= 0 && r.minDistance > 0.0f && r.maxDistance > 0.0f && r.mode <= 2;
}

// Common end of the get handlers. The size is checked before anything is written, so a failure
// leaves both `out` and `returned` untouched. A larger buffer is fine; only field.size bytes are
// filled and reported.
HRESULT CopyOut(const void* record, const Field& field, void* out, ULONG outSize, ULONG* returned) {
  if (!out || outSize < field.size) return E_INVALIDARG;
  std::memcpy(out, static_cast<const UCHAR*>(record) + field.offset, field.size);
  if (returned) *returned = field.size;
  return S_OK;
}

// Judges the low byte alone; the upper bits pass unexamined. 0x00050004 has low byte 4 and is
// accepted, while 0x00050008 has low byte 8 and is not.
bool SpeakerAccepted(ULONG config) {
  const ULONG low = config & 0xFF;
  return (low >= 1 && low <= 7) || low == 19 || low == 20;
}

}  // namespace

HRESULT CFxPropertyHandler::GetProperty(const KSNODEPROPERTY* request, void* out, ULONG outSize, ULONG* returned) {
  // Cleared first, because the handlers set the count only on success; after a failure the caller
  // reads 0.
  if (returned) *returned = 0;
  if (!request) return E_INVALIDARG;
  const GUID& set = request->Property.Set;
  HRESULT hr = E_NOTIMPL;
  if (set == FXPROPSETID_Listener3D) hr = ListenerGet(*request, out, outSize, returned);
  if (set == FXPROPSETID_Speaker) hr = SpeakerGet(*request, out, outSize, returned);
  // Only S_OK ends the request here. A listener get with too small a buffer yields E_INVALIDARG,
  // falls through to VoiceSide, which does not know that set, and so reaches the caller as
  // E_NOTIMPL.
  if (hr == S_OK) return hr;
  return VoiceSide(*request, out, outSize, returned, nullptr, 0, false);
}

HRESULT CFxPropertyHandler::SetProperty(const KSNODEPROPERTY* request, const void* value, ULONG size) {
  // A null value is refused whatever its size, so the set handlers below read `value` without
  // checking it again.
  if (!request || !value) return E_INVALIDARG;
  const GUID& set = request->Property.Set;
  HRESULT hr = E_NOTIMPL;
  if (set == FXPROPSETID_Listener3D) hr = ListenerSet(*request, value, size);
  if (set == FXPROPSETID_Speaker) hr = SpeakerSet(*request, value, size);
  // A listener or speaker request that fails goes on to the voice's sets, which do not serve it.
  if (hr == S_OK) return hr;
  // The output arguments stay empty for a write, as the value arguments do for a read; the last
  // flag tells VoiceSide which group to use.
  return VoiceSide(*request, nullptr, 0, nullptr, value, size, true);
}

HRESULT CFxPropertyHandler::VoiceSide(const KSNODEPROPERTY& request, void* out, ULONG outSize, ULONG* returned,
                                      const void* value, ULONG size, bool set) {
  // Picks the handler by set GUID, and `set` chooses between its write and read form. A set
  // matched by none of the branches ends in E_NOTIMPL.
  const GUID& id = request.Property.Set;
  if (id == FXPROPSETID_Buffer3D) return set ? BufferSet(request, value, size) : BufferGet(request, out, outSize, returned);
  if (id == DSPROPSETID_EAX20_ListenerProperties) {
    return set ? Eax2ListenerSet(request, value, size) : Eax2ListenerGet(request, out, outSize, returned);
  }
  if (id == DSPROPSETID_EAX20_BufferProperties) {
    return set ? Eax2BufferSet(request, value, size) : Eax2BufferGet(request, out, outSize, returned);
  }
  if (id == DSPROPSETID_EAX_ReverbProperties) {
    return set ? Eax1ListenerSet(request, value, size) : Eax1ListenerGet(request, out, outSize, returned);
  }
  if (id == DSPROPSETID_EAXBUFFER_ReverbProperties) {
    return set ? Eax1BufferSet(request, value, size) : Eax1BufferGet(request, out, outSize, returned);
  }
  if (id == FXPROPSETID_Identification) {
    return set ? IdentificationSet(request, value, size) : IdentificationGet(request, out, outSize, returned);
  }
  if (id == PROPSETID_VoiceManager) {
    return set ? VoiceManagerSet(request, value, size) : VoiceManagerGet(request, out, outSize, returned);
  }
  return E_NOTIMPL;
}

HRESULT CFxPropertyHandler::ListenerGet(const KSNODEPROPERTY& request, void* out, ULONG outSize, ULONG* returned) {
  CFxListener3DSet* listeners = FxListeners3D(engine_);
  if (!listeners) return E_NOTIMPL;
  // Held until the copy is done, so a ListenerSet on another thread cannot change the record
  // halfway through. The mutex is recursive, so code called under it may take it again.
  std::lock_guard<std::recursive_mutex> hold(listeners->Lock());
  CFxListener3D* listener = listeners->Find(request.NodeId);
  if (!listener) return E_NOTIMPL;
  const ULONG id = request.Property.Id;
  // Reads the pending record, the one ListenerSet stores into, so a get gives back the last
  // accepted write.
  if (id < std::size(kListenerFields)) return CopyOut(&listener->pending, kListenerFields[id], out, outSize, returned);
  if (id == kListenerDeferred) {
    const Field field{0, 4};
    return CopyOut(&listener->deferred, field, out, outSize, returned);
  }
  return E_NOTIMPL;
}

HRESULT CFxPropertyHandler::ListenerSet(const KSNODEPROPERTY& request, const void* value, ULONG size) {
  CFxListener3DSet* listeners = FxListeners3D(engine_);
  if (!listeners) return E_NOTIMPL;
  std::lock_guard<std::recursive_mutex> hold(listeners->Lock());
  const ULONG id = request.Property.Id;
  // Handled before the lookup below, since the listener for this node may not exist yet. A nonzero
  // value creates it, zero removes it.
  if (id == kListenerAllocate) {
    if (size != 4) return E_INVALIDARG;
    ULONG allocate;
    std::memcpy(&allocate, value, 4);
    const bool done = allocate ? engine_->Create3DParams(request.NodeId) : engine_->Remove3DParams(request.NodeId);
    return done ? S_OK : E_NOTIMPL;
  }
  CFxListener3D* listener = listeners->Find(request.NodeId);
  if (!listener) return E_NOTIMPL;
  if (id == kListenerDeferred) {
    if (size != 4) return E_INVALIDARG;
    ULONG flag;
    std::memcpy(&flag, value, 4);
    listener->SetDeferred(flag);
    return S_OK;
  }
  if (id >= std::size(kListenerFields)) return E_NOTIMPL;
  const Field field = kListenerFields[id];
  if (size != field.size) return E_INVALIDARG;
  // The write goes into a copy, so a refused value leaves the pending record as it was. Checking
  // the whole record lets one validator serve single fields and full records alike.
  FxListener3DRecord candidate = listener->pending;
  std::memcpy(reinterpret_cast<UCHAR*>(&candidate) + field.offset, value, field.size);
  // A write of id 0 also overwrites the size member with the caller's number; this puts the real
  // size back.
  candidate.size = sizeof(FxListener3DRecord);
  if (!ListenerValid(candidate)) return E_INVALIDARG;
  listener->pending = candidate;
  listener->Commit();
  return S_OK;
}

HRESULT CFxPropertyHandler::SpeakerGet(const KSNODEPROPERTY& request, void* out, ULONG outSize, ULONG* returned) {
  if (request.Property.Id != 0) return E_NOTIMPL;
  const Field field{0, 4};
  return CopyOut(&engine_->requestedConfig, field, out, outSize, returned);
}

HRESULT CFxPropertyHandler::SpeakerSet(const KSNODEPROPERTY& request, const void* value, ULONG size) {
  // A wrong size answers E_NOTIMPL here, unlike the listener and buffer handlers, which answer
  // E_INVALIDARG.
  if (request.Property.Id != 0 || size != 4) return E_NOTIMPL;
  ULONG config;
  std::memcpy(&config, value, 4);
  if (!SpeakerAccepted(config)) return E_NOTIMPL;
  // Whatever error the engine gives is folded into E_NOTIMPL.
  return SUCCEEDED(engine_->SetSpeakerConfig(config)) ? S_OK : E_NOTIMPL;
}

HRESULT CFxPropertyHandler::BufferGet(const KSNODEPROPERTY& request, void* out, ULONG outSize, ULONG* returned) {
  const ULONG id = request.Property.Id;
  if (!voice_ || id >= std::size(kBufferFields)) return E_NOTIMPL;
  CFxListener3DSet* listeners = FxListeners3D(engine_);
  if (!listeners) return E_NOTIMPL;
  // The listener set's lock guards the voice's pending record too, as BufferSet writes it under
  // the same lock.
  std::lock_guard<std::recursive_mutex> hold(listeners->Lock());
  return CopyOut(&voice_->pending, kBufferFields[id], out, outSize, returned);
}

HRESULT CFxPropertyHandler::BufferSet(const KSNODEPROPERTY& request, const void* value, ULONG size) {
  const ULONG id = request.Property.Id;
  if (!voice_ || id >= std::size(kBufferFields)) return E_NOTIMPL;
  const Field field = kBufferFields[id];
  if (size != field.size) return E_INVALIDARG;
  CFxListener3DSet* listeners = FxListeners3D(engine_);
  if (!listeners) return E_NOTIMPL;
  std::lock_guard<std::recursive_mutex> hold(listeners->Lock());
  // Same steps as in ListenerSet: patch a copy, restore its size, check it whole, then store.
  FxBuffer3DRecord candidate = voice_->pending;
  std::memcpy(reinterpret_cast<UCHAR*>(&candidate) + field.offset, value, field.size);
  candidate.size = sizeof(FxBuffer3DRecord);
  if (!BufferValid(candidate)) return E_INVALIDARG;
  voice_->pending = candidate;
  // The request's node decides which listener the voice follows, so the binding is renewed with
  // each accepted write, before the voice is told that it changed.
  listeners->Bind(voice_, request.NodeId);
  voice_->Changed();
  return S_OK;
}

HRESULT CFxPropertyHandler::GetSupport(REFGUID set, ULONG id, ULONG* flags) const {
  // Without a place for the answer there is nothing to do, and that counts as success.
  if (!flags) return S_OK;
  const ULONG both = kFxSupportGet | kFxSupportSet;
  // The four EAX sets report no support at all unless the environment makers are present, matching
  // EaxListener, which refuses requests in that case.
  const bool environment = EnvironmentSupported();
  // Only the EAX 2.0 sets use the masked id. The EAX 1.0 sets have no deferral bit and compare the
  // id as it came.
  const ULONG eaxId = id & kEaxPropertyMask;
  // An unknown set or id keeps 0, which is still answered with S_OK.
  ULONG answer = 0;
  // These bounds repeat kListenerFields and the two ids after it by hand: 0 to 6 are fields, 7 is
  // the deferral flag, and 8 can only be written, as ListenerGet does not serve it.
  if (set == FXPROPSETID_Listener3D) answer = id <= 7 ? both : id == 8 ? kFxSupportSet : 0;
  if (set == FXPROPSETID_Speaker) answer = id == 0 ? both : 0;
  if (set == FXPROPSETID_Buffer3D) answer = id <= 8 ? both : 0;
  if (set == DSPROPSETID_EAX20_ListenerProperties) answer = environment && eaxId <= kEax2ListenerLastId ? both : 0;
  if (set == DSPROPSETID_EAX20_BufferProperties) answer = environment && eaxId <= kEax2BufferLastId ? both : 0;
  if (set == DSPROPSETID_EAX_ReverbProperties) answer = environment && id <= kEax1ListenerLastId ? both : 0;
  if (set == DSPROPSETID_EAXBUFFER_ReverbProperties) answer = environment && id <= 1 ? both : 0;
  if (set == FXPROPSETID_Identification) {
    answer = (id == 0 || id == 1 || id == 5 || id == 9) ? both : id == 2 ? kFxSupportSet : id == 3 ? kFxSupportGet : 0;
  }
  // Mode and priority go both ways; the state is read only, as in VoiceManagerSet.
  if (set == PROPSETID_VoiceManager) answer = id <= 1 ? both : id == 2 ? kFxSupportGet : 0;
  *flags = answer;
  return S_OK;
}

bool CFxPropertyHandler::EnvironmentSupported() {
  const FxEnvironmentMakers* makers = GetFxEnvironmentMakers();
  // Both makers are needed; a table with just one of them counts as no support.
  return makers && makers->makeListener && makers->makeReverb;
}

// ---- environment: the EAX 2.0 and EAX 1.0 sets

HRESULT CFxPropertyHandler::EaxListener(bool eax2, IFxEaxListener** listener) {
  *listener = nullptr;
  if (!EnvironmentSupported()) return E_NOTIMPL;
  // Runs for reads as well as writes, so even a get has the graph take up the model of the set it
  // asks for.
  const HRESULT hr = eax2 ? engine_->graph.UseEax2Environment() : engine_->graph.UseEax1Environment();
  if (FAILED(hr)) return hr;
  *listener = dynamic_cast<IFxEaxListener*>(engine_->graph.Listener());
  // The cast gives null when there is no listener or it lacks the EAX interface. It adds no
  // reference, so callers must not release the result.
  return *listener ? S_OK : E_NOTIMPL;
}

HRESULT CFxPropertyHandler::EaxVoiceBlock(bool eax2, IFxEaxVoiceBlock** block) {
  *block = nullptr;
  // The listener itself is not used here; the call makes the graph take up the model and passes on
  // its failure before the voice is asked for a block.
  IFxEaxListener* listener = nullptr;
  const HRESULT hr = EaxListener(eax2, &listener);
  if (FAILED(hr)) return hr;
  IFxEaxVoiceBlock* found = voice_ ? voice_->EnvironmentBlock() : nullptr;
  // An EAX 2.0 request needs a block of at least that model, while an EAX 1.0 request takes
  // whatever block the voice has.
  if (!found || (eax2 && found->EnvironmentModel() < kFxModelEax2)) return E_NOTIMPL;
  *block = found;
  return S_OK;
}

// Needs a voice; the callers have already obtained a block from it. They also hold the listener
// lock, which works because the mutex is recursive.
void CFxPropertyHandler::RebindVoice(ULONG node) {
  CFxListener3DSet* listeners = FxListeners3D(engine_);
  if (!listeners) return;
  std::lock_guard<std::recursive_mutex> hold(listeners->Lock());
  listeners->Bind(voice_, node);
  voice_->Changed();
}

void CFxPropertyHandler::ReplanListenerVoices(ULONG node) {
  CFxListener3DSet* listeners = FxListeners3D(engine_);
  if (!listeners) return;
  std::lock_guard<std::recursive_mutex> hold(listeners->Lock());
  // A node without a listener has no bound voices to plan again, so it is passed over silently.
  if (CFxListener3D* listener = listeners->Find(node)) listeners->ReplanBound(listener);
}

HRESULT CFxPropertyHandler::Eax2ListenerGet(const KSNODEPROPERTY& request, void* out, ULONG outSize,
                                            ULONG* returned) {
  const ULONG id = request.Property.Id & kEaxPropertyMask;
  if (id > kEax2ListenerLastId) return E_NOTIMPL;
  IFxEaxListener* listener = nullptr;
  const HRESULT hr = EaxListener(true, &listener);
  if (FAILED(hr)) return hr;
  // Id 0 carries no data. The call still succeeds, with the environment set up and a returned
  // count of 0.
  if (id == 0) return S_OK;
  UCHAR record[kFxEax2ListenerBytes];
  listener->GetEax2Listener(record);
  // The listener fills the whole record and the field is cut out of it: id 3 takes the four bytes
  // at offset 4.
  return CopyOut(record, EaxField(id, 1, kFxEax2ListenerBytes), out, outSize, returned);
}

HRESULT CFxPropertyHandler::Eax2ListenerSet(const KSNODEPROPERTY& request, const void* value, ULONG size) {
  const ULONG id = request.Property.Id & kEaxPropertyMask;
  if (id > kEax2ListenerLastId) return E_NOTIMPL;
  // Id 0 takes any size because its value is not read. Sent without the deferral bit, it commits
  // what earlier deferred writes left waiting.
  if (id != 0 && size != EaxField(id, 1, kFxEax2ListenerBytes).size) return E_INVALIDARG;
  IFxEaxListener* listener = nullptr;
  const HRESULT hr = EaxListener(true, &listener);
  if (FAILED(hr)) return hr;
  // The engine's environment-reverb module follows the same writes.
  void* found = nullptr;
  // A successful query hands over a reference, released at the end. If there is no module or it
  // lacks the interface, `found` stays null and the module steps are skipped.
  if (engine_->moduleInterface) engine_->moduleInterface->QueryInterface(IID_IFxModuleEaxListener, &found);
  auto* module = static_cast<IFxModuleEaxListener*>(found);
  if (id != 0) {
    listener->SetEax2Listener(id, value);
    // Id 1 hands the module the full record in one call; higher ids change a single field.
    if (module && id == 1) module->SetAllParameters(value);
    if (module && id > 1) FxSetEax2ListenerField(*module, id, value);
  }
  // With the deferral bit set the values are only stored. Otherwise the listener commits first, so
  // that planning the bound voices and applying come after the new values are in force.
  if (!(request.Property.Id & kEaxDeferred)) {
    listener->CommitDeferred();
    ReplanListenerVoices(request.NodeId);
    engine_->graph.Listener()->Apply();
    if (module) {
      module->CommitDeferredSettings();
      module->Apply();
    }
  }
  // Pairs with the query above. No return lies between the two, and a new one would have to
  // release the module as well.
  if (module) module->Release();
  return S_OK;
}

HRESULT CFxPropertyHandler::Eax2BufferGet(const KSNODEPROPERTY& request, void* out, ULONG outSize,
                                          ULONG* returned) {
  const ULONG id = request.Property.Id & kEaxPropertyMask;
  if (id > kEax2BufferLastId) return E_NOTIMPL;
  IFxEaxVoiceBlock* block = nullptr;
  HRESULT hr = EaxVoiceBlock(true, &block);
  // For id 0 this returns the success of the setup, with nothing copied.
  if (FAILED(hr) || id == 0) return hr;
  const Field field = EaxField(id, 1, kFxEax2BufferBytes);
  if (!out || outSize < field.size) return E_INVALIDARG;
  UCHAR value[kFxEax2BufferBytes];
  // The block writes the single value to the start of the buffer, so the copy below uses offset 0
  // and takes just the size from the field.
  hr = block->GetEax2Buffer(id, value);
  if (FAILED(hr)) return hr;
  return CopyOut(value, {0, field.size}, out, outSize, returned);
}

HRESULT CFxPropertyHandler::Eax2BufferSet(const KSNODEPROPERTY& request, const void* value, ULONG size) {
  const ULONG id = request.Property.Id & kEaxPropertyMask;
  if (id > kEax2BufferLastId) return E_NOTIMPL;
  if (id != 0 && size != EaxField(id, 1, kFxEax2BufferBytes).size) return E_INVALIDARG;
  IFxEaxVoiceBlock* block = nullptr;
  HRESULT hr = EaxVoiceBlock(true, &block);
  if (FAILED(hr)) return hr;
  // The render path pushes the block to the send node under this lock.
  CFxListener3DSet* listeners = FxListeners3D(engine_);
  if (!listeners) return E_NOTIMPL;
  std::lock_guard<std::recursive_mutex> hold(listeners->Lock());
  // A value out of its range is not stored, and the answer says so; what was stored still commits.
  const HRESULT stored = id != 0 ? block->SetEax2Buffer(id, value) : S_OK;
  // A commit follows even when this write was refused, so values deferred earlier still take
  // effect.
  if (!(request.Property.Id & kEaxDeferred)) block->CommitEax2Buffer();
  RebindVoice(request.NodeId);
  // Success codes other than S_OK are flattened to S_OK, because SetProperty tests for exactly
  // that value.
  return FAILED(stored) ? stored : S_OK;
}

HRESULT CFxPropertyHandler::Eax1ListenerGet(const KSNODEPROPERTY& request, void* out, ULONG outSize,
                                            ULONG* returned) {
  const ULONG id = request.Property.Id;
  // The id is not masked here, so one with bit 31 set is above the limit and refused.
  if (id > kEax1ListenerLastId) return E_NOTIMPL;
  IFxEaxListener* listener = nullptr;
  const HRESULT hr = EaxListener(false, &listener);
  if (FAILED(hr)) return hr;
  UCHAR record[kFxEax1ListenerBytes];
  listener->GetEax1Listener(record);
  // With the whole record at id 0 the fields begin at id 1: id 1 is at offset 0, id 4 at offset
  // 12.
  return CopyOut(record, EaxField(id, 0, kFxEax1ListenerBytes), out, outSize, returned);
}

HRESULT CFxPropertyHandler::Eax1ListenerSet(const KSNODEPROPERTY& request, const void* value, ULONG size) {
  const ULONG id = request.Property.Id;
  if (id > kEax1ListenerLastId) return E_NOTIMPL;
  if (size != EaxField(id, 0, kFxEax1ListenerBytes).size) return E_INVALIDARG;
  IFxEaxListener* listener = nullptr;
  const HRESULT hr = EaxListener(false, &listener);
  if (FAILED(hr)) return hr;
  listener->SetEax1Listener(id, value);
  // This set has no deferral, so a write is applied at once and the voices bound to the node's
  // listener are planned again.
  engine_->graph.Listener()->Apply();
  ReplanListenerVoices(request.NodeId);
  return S_OK;
}

HRESULT CFxPropertyHandler::Eax1BufferGet(const KSNODEPROPERTY& request, void* out, ULONG outSize,
                                          ULONG* returned) {
  // Ids 0 and 1 mean the same here: the whole record and its only field are both the one float
  // mix.
  if (request.Property.Id > 1) return E_NOTIMPL;
  IFxEaxVoiceBlock* block = nullptr;
  HRESULT hr = EaxVoiceBlock(false, &block);
  if (FAILED(hr)) return hr;
  FLOAT mix = 0;
  if (FAILED(hr = block->GetEax1Mix(&mix))) return hr;
  return CopyOut(&mix, {0, 4}, out, outSize, returned);
}

HRESULT CFxPropertyHandler::Eax1BufferSet(const KSNODEPROPERTY& request, const void* value, ULONG size) {
  if (request.Property.Id > 1) return E_NOTIMPL;
  // Checked before Word reads four bytes from the value.
  if (size != 4) return E_INVALIDARG;
  IFxEaxVoiceBlock* block = nullptr;
  HRESULT hr = EaxVoiceBlock(false, &block);
  if (FAILED(hr)) return hr;
  CFxListener3DSet* listeners = FxListeners3D(engine_);
  if (!listeners) return E_NOTIMPL;
  std::lock_guard<std::recursive_mutex> hold(listeners->Lock());
  // A mix out of its range is not stored, and the answer says so.
  const HRESULT stored = block->SetEax1Mix(Word<FLOAT>(value));
  RebindVoice(request.NodeId);
  return FAILED(stored) ? stored : S_OK;
}

// ---- identification and voice manager

HRESULT CFxPropertyHandler::IdentificationGet(const KSNODEPROPERTY& request, void* out, ULONG outSize,
                                              ULONG* returned) {
  switch (request.Property.Id) {
    case kIdentificationRecord: {
      UCHAR record[kFxInfoRecordBytes];
      engine_->GetInfoRecord(record);
      // The record is built whole on the stack, so too small a buffer is refused without a partial
      // copy.
      return CopyOut(record, {0, ULONG(kFxInfoRecordBytes)}, out, outSize, returned);
    }
    case kIdentificationValue:
      return CopyOut(&engine_->identificationValue, {0, 4}, out, outSize, returned);
    case kIdentificationSpeaker:
      // Same value as id 0 of the speaker set, served by the same handler with a rewritten
      // request.
      return SpeakerGet(AsSpeakerRequest(request), out, outSize, returned);
    default:
      return E_NOTIMPL;
  }
}

HRESULT CFxPropertyHandler::IdentificationSet(const KSNODEPROPERTY& request, const void* value, ULONG size) {
  switch (request.Property.Id) {
    case kIdentificationRecord:
      // SetInfoUnlock receives only a pointer, so the exact length has to be checked here.
      if (size != kFxInfoRecordBytes) return E_INVALIDARG;
      engine_->SetInfoUnlock(static_cast<const UCHAR*>(value));
      return S_OK;
    case kIdentificationValue:
      if (size != 4) return E_INVALIDARG;
      // Stored as it comes, with no range check; the get returns the same four bytes.
      std::memcpy(&engine_->identificationValue, value, 4);
      return S_OK;
    case kIdentificationSpeaker:
      return SpeakerSet(AsSpeakerRequest(request), value, size);
    default:
      return E_NOTIMPL;
  }
}

HRESULT CFxPropertyHandler::VoiceManagerGet(const KSNODEPROPERTY& request, void* out, ULONG outSize,
                                            ULONG* returned) {
  const ULONG id = request.Property.Id;
  // The mode belongs to the engine, so it is served before the voice is looked up and works
  // without one.
  if (id == kManagerMode) {
    // A one-byte buffer takes the mode's low byte.
    return CopyOut(&engine_->voiceSlotPolicy, {0, outSize == 1 ? 1u : 4u}, out, outSize, returned);
  }
  // Priority and state belong to the voice; without one both answer E_NOTIMPL.
  CFxVoice* voice = voice_ ? voice_->Voice() : nullptr;
  if (!voice) return E_NOTIMPL;
  if (id == kManagerPriority) return CopyOut(&voice->managerPriority, {0, 4}, out, outSize, returned);
  if (id == kManagerState) return CopyOut(&voice->managerState, {0, 4}, out, outSize, returned);
  return E_NOTIMPL;
}

HRESULT CFxPropertyHandler::VoiceManagerSet(const KSNODEPROPERTY& request, const void* value, ULONG size) {
  const ULONG id = request.Property.Id;
  if (id == kManagerMode) {
    // Any size but 4 carries the mode in its first byte; an empty value carries none.
    if (size == 0) return E_INVALIDARG;
    ULONG mode = *static_cast<const UCHAR*>(value);
    // A four-byte value replaces the first byte entirely, so 0x00000101 is judged as 257 and
    // refused, not taken as mode 1.
    if (size == 4) std::memcpy(&mode, value, 4);
    if (mode > kHighestSlotPolicy) return E_INVALIDARG;
    engine_->voiceSlotPolicy = mode;
    return S_OK;
  }
  CFxVoice* voice = voice_ ? voice_->Voice() : nullptr;
  // The state has no write path, so its id ends here together with unknown ones.
  if (!voice || id != kManagerPriority) return E_NOTIMPL;
  if (size != 4) return E_INVALIDARG;
  // Any 32-bit priority is accepted as it stands.
  std::memcpy(&voice->managerPriority, value, 4);
  return S_OK;
}
