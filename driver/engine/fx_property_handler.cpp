#include "driver/engine/fx_property_handler.h"

#include <cmath>
#include <cstring>

#include "driver/engine/fx_engine.h"
#include "platform/portcls/ks_constants.h"

namespace {

// Where each listener id's value lies in the record, and its size.
struct Field {
  size_t offset;
  ULONG size;
};
constexpr Field kListenerFields[] = {{0, 64},  {4, 12},  {16, 12}, {28, 24}, {52, 4}, {56, 4}, {60, 4}};
constexpr Field kBufferFields[] = {{0, 64}, {4, 12}, {16, 12}, {28, 8}, {36, 12}, {48, 4}, {52, 4}, {56, 4}, {60, 4}};

constexpr ULONG kListenerDeferred = 7;
constexpr ULONG kListenerAllocate = 8;

bool Finite(const FLOAT* v, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (!std::isfinite(v[i])) return false;
  }
  return true;
}

// Application values within their published ranges.
bool ListenerValid(const FxListener3DRecord& r) {
  if (!Finite(r.position, 3) || !Finite(r.velocity, 3) || !Finite(r.front, 3) || !Finite(r.top, 3)) return false;
  const bool factors = std::isfinite(r.distanceFactor) && std::isfinite(r.rolloffFactor) &&
                       std::isfinite(r.dopplerFactor);
  return factors && r.distanceFactor > 0.0f && r.rolloffFactor >= 0.0f && r.rolloffFactor <= 10.0f &&
         r.dopplerFactor >= 0.0f && r.dopplerFactor <= 10.0f;
}

bool BufferValid(const FxBuffer3DRecord& r) {
  if (!Finite(r.position, 3) || !Finite(r.velocity, 3) || !Finite(r.coneOrientation, 3)) return false;
  if (!std::isfinite(r.minDistance) || !std::isfinite(r.maxDistance)) return false;
  return r.insideConeAngle <= 360 && r.outsideConeAngle <= 360 && r.coneOutsideVolume >= -10000 &&
         r.coneOutsideVolume <= 0 && r.minDistance > 0.0f && r.maxDistance > 0.0f && r.mode <= 2;
}

HRESULT CopyOut(const void* record, const Field& field, void* out, ULONG outSize, ULONG* returned) {
  if (!out || outSize < field.size) return E_INVALIDARG;
  std::memcpy(out, static_cast<const UCHAR*>(record) + field.offset, field.size);
  if (returned) *returned = field.size;
  return S_OK;
}

bool SpeakerAccepted(ULONG config) {
  const ULONG low = config & 0xFF;
  return (low >= 1 && low <= 7) || low == 19 || low == 20;
}

}  // namespace

HRESULT CFxPropertyHandler::GetProperty(const KSNODEPROPERTY* request, void* out, ULONG outSize, ULONG* returned) {
  if (returned) *returned = 0;
  if (!request) return E_INVALIDARG;
  const GUID& set = request->Property.Set;
  HRESULT hr = E_NOTIMPL;
  if (set == FXPROPSETID_Listener3D) hr = ListenerGet(*request, out, outSize, returned);
  if (set == FXPROPSETID_Speaker) hr = SpeakerGet(*request, out, outSize, returned);
  if (hr == S_OK) return hr;
  return VoiceSide(*request, out, outSize, returned, nullptr, 0, false);
}

HRESULT CFxPropertyHandler::SetProperty(const KSNODEPROPERTY* request, const void* value, ULONG size) {
  if (!request || !value) return E_INVALIDARG;
  const GUID& set = request->Property.Set;
  HRESULT hr = E_NOTIMPL;
  if (set == FXPROPSETID_Listener3D) hr = ListenerSet(*request, value, size);
  if (set == FXPROPSETID_Speaker) hr = SpeakerSet(*request, value, size);
  // A refused value is the caller's fault and says so; other listener failures read as not served.
  if (hr == S_OK || hr == E_INVALIDARG) return hr;
  return VoiceSide(*request, nullptr, 0, nullptr, value, size, true);
}

HRESULT CFxPropertyHandler::VoiceSide(const KSNODEPROPERTY& request, void* out, ULONG outSize, ULONG* returned,
                                      const void* value, ULONG size, bool set) {
  const GUID& id = request.Property.Set;
  if (id == FXPROPSETID_Buffer3D) return set ? BufferSet(request, value, size) : BufferGet(request, out, outSize, returned);
  return E_NOTIMPL;
}

HRESULT CFxPropertyHandler::ListenerGet(const KSNODEPROPERTY& request, void* out, ULONG outSize, ULONG* returned) {
  CFxListener3DSet* listeners = FxListeners3D(engine_);
  if (!listeners) return E_NOTIMPL;
  std::lock_guard<std::recursive_mutex> hold(listeners->Lock());
  CFxListener3D* listener = listeners->Find(request.NodeId);
  if (!listener) return E_NOTIMPL;
  const ULONG id = request.Property.Id;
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
  if (id == kListenerAllocate) {
    if (size != 4) return E_INVALIDARG;
    ULONG allocate;
    std::memcpy(&allocate, value, 4);
    const bool done = allocate ? listeners->Allocate(request.NodeId, engine_->params->gameAudio)
                               : listeners->Destroy(request.NodeId);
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
  FxListener3DRecord candidate = listener->pending;
  std::memcpy(reinterpret_cast<UCHAR*>(&candidate) + field.offset, value, field.size);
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
  if (request.Property.Id != 0 || size != 4) return E_NOTIMPL;
  ULONG config;
  std::memcpy(&config, value, 4);
  if (!SpeakerAccepted(config)) return E_NOTIMPL;
  return SUCCEEDED(engine_->SetSpeakerConfig(config)) ? S_OK : E_NOTIMPL;
}

HRESULT CFxPropertyHandler::BufferGet(const KSNODEPROPERTY& request, void* out, ULONG outSize, ULONG* returned) {
  const ULONG id = request.Property.Id;
  if (!voice_ || id >= std::size(kBufferFields)) return E_NOTIMPL;
  CFxListener3DSet* listeners = FxListeners3D(engine_);
  if (!listeners) return E_NOTIMPL;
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
  FxBuffer3DRecord candidate = voice_->pending;
  std::memcpy(reinterpret_cast<UCHAR*>(&candidate) + field.offset, value, field.size);
  candidate.size = sizeof(FxBuffer3DRecord);
  if (!BufferValid(candidate)) return E_INVALIDARG;
  voice_->pending = candidate;
  listeners->Bind(voice_, request.NodeId);
  voice_->Changed();
  return S_OK;
}

HRESULT CFxPropertyHandler::GetSupport(REFGUID set, ULONG id, ULONG* flags) const {
  if (!flags) return S_OK;
  const ULONG both = kFxSupportGet | kFxSupportSet;
  ULONG answer = 0;
  if (set == FXPROPSETID_Listener3D) answer = id <= 7 ? both : id == 8 ? kFxSupportSet : 0;
  if (set == FXPROPSETID_Speaker) answer = id == 0 ? both : 0;
  if (set == FXPROPSETID_Buffer3D) answer = id <= 8 ? both : 0;
  // The environment, identification and voice-manager sets are not served by this handler yet.
  *flags = answer;
  return S_OK;
}
