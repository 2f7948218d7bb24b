/*
 * Implements the 3D buffer, 3D listener and property set that a buffer proxy hands out, as thin
 * layers that log calls and forward them to `real_`. Identity and lifetime belong to the owner:
 * QueryInterface goes to it, and its count is the one the application sees. The 3D buffer's
 * setters also remember whether a setting was deferred. QuerySupport is the exception to the
 * forwarding: it decides from the hook settings and the process name and does not consult the real
 * object.
 */
#include "hookdll/my_3d_proxies.h"

#include "hookdll/hook_log.h"
#include "hookdll/hook_state.h"
#include "hookdll/my_sound_buffer.h"
#include "platform/portcls/ks_constants.h"

namespace {

// QuerySupport reports either both bits together or 0, never get or set alone.
constexpr ULONG kSupportGetSet = KSPROPERTY_SUPPORT_GET | KSPROPERTY_SUPPORT_SET;

void LogParameters(const DS3DBUFFER& p) {
  // The casts spell out the widening from float to the double that %f expects.
  HookLog("[D3B]   Position=[%f %f %f] Velocity=[%f %f %f]\n", double(p.vPosition.x), double(p.vPosition.y),
          double(p.vPosition.z), double(p.vVelocity.x), double(p.vVelocity.y), double(p.vVelocity.z));
  HookLog("[D3B]   InsideConeAngle=%d OutsideConeAngle=%d ConeOutsideVolume=%d\n", p.dwInsideConeAngle,
          p.dwOutsideConeAngle, p.lConeOutsideVolume);
  HookLog("[D3B]   ConeOrientation=[%f %f %f] MinDist=%f MaxDist=%f\n", double(p.vConeOrientation.x),
          double(p.vConeOrientation.y), double(p.vConeOrientation.z), double(p.flMinDistance),
          double(p.flMaxDistance));
  HookLog("[D3B]   Mode=0x%X\n", p.dwMode);
}

// Takes pointers because an initializer_list cannot hold references; the comparison is by GUID
// value, not by address.
bool IsOneOf(REFGUID set, std::initializer_list<const GUID*> sets) {
  for (const GUID* candidate : sets)
    if (*candidate == set) return true;
  return false;
}

}  // namespace

// ---- myDirectSound3DBuffer ----
// Without a real 3D buffer (no real buffer behind the proxy) every forwarded call answers
// DSERR_CONTROLUNAVAIL.

HRESULT myDirectSound3DBuffer::QueryInterface(REFIID iid, void** object) { return owner_->QueryInterface(iid, object); }

// Counts twice: on the real interface, if there is one, and on the owner. Release undoes exactly
// this pair, so a change to one of the two methods needs the same change in the other.
ULONG myDirectSound3DBuffer::AddRef() {
  if (real_) real_->AddRef();
  return owner_->AddRef();
}

ULONG myDirectSound3DBuffer::Release() {
  HookLog("[D3B] IDirectSound3DBuffer::Release() \n");
  // The real interface goes first because the owner's Release may destroy the buffer proxy, and
  // this object lives inside it. No member may be touched after the owner's Release.
  if (real_) real_->Release();
  return owner_->Release();
}

HRESULT myDirectSound3DBuffer::GetAllParameters(DS3DBUFFER* parameters) {
  const HRESULT result = real_ ? real_->GetAllParameters(parameters) : DSERR_CONTROLUNAVAIL;
  HookLog("[D3B] IDirectSound3DBuffer::GetAllParameters()...(0x%X)\n", result);
  // Logged after the call, since it is the real buffer that fills the structure.
  if (parameters) LogParameters(*parameters);
  return result;
}

HRESULT myDirectSound3DBuffer::GetConeAngles(DWORD* inside, DWORD* outside) {
  HookLog("[D3B] IDirectSound3DBuffer::GetConeAngles()...\n");
  // The output pointers are passed on unchecked. Without a real buffer nothing is written to them,
  // so the caller must look at the result before using the values. The other getters work the same
  // way.
  return real_ ? real_->GetConeAngles(inside, outside) : DSERR_CONTROLUNAVAIL;
}

HRESULT myDirectSound3DBuffer::GetConeOrientation(D3DVECTOR* orientation) {
  HookLog("[D3B] IDirectSound3DBuffer::GetConeOrientation()...\n");
  return real_ ? real_->GetConeOrientation(orientation) : DSERR_CONTROLUNAVAIL;
}

HRESULT myDirectSound3DBuffer::GetConeOutsideVolume(LONG* volume) {
  HookLog("[D3B] IDirectSound3DBuffer::GetConeOutsideVolume()...\n");
  return real_ ? real_->GetConeOutsideVolume(volume) : DSERR_CONTROLUNAVAIL;
}

HRESULT myDirectSound3DBuffer::GetMaxDistance(FLOAT* distance) {
  HookLog("[D3B] IDirectSound3DBuffer::GetMaxDistance()...\n");
  return real_ ? real_->GetMaxDistance(distance) : DSERR_CONTROLUNAVAIL;
}

HRESULT myDirectSound3DBuffer::GetMinDistance(FLOAT* distance) {
  HookLog("[D3B] IDirectSound3DBuffer::GetMinDistance()...\n");
  return real_ ? real_->GetMinDistance(distance) : DSERR_CONTROLUNAVAIL;
}

HRESULT myDirectSound3DBuffer::GetMode(DWORD* mode) {
  HookLog("[D3B] IDirectSound3DBuffer::GetMode()...\n");
  return real_ ? real_->GetMode(mode) : DSERR_CONTROLUNAVAIL;
}

HRESULT myDirectSound3DBuffer::GetPosition(D3DVECTOR* position) {
  HookLog("[D3B] IDirectSound3DBuffer::GetPosition()...\n");
  return real_ ? real_->GetPosition(position) : DSERR_CONTROLUNAVAIL;
}

HRESULT myDirectSound3DBuffer::GetVelocity(D3DVECTOR* velocity) {
  HookLog("[D3B] IDirectSound3DBuffer::GetVelocity()...\n");
  return real_ ? real_->GetVelocity(velocity) : DSERR_CONTROLUNAVAIL;
}

HRESULT myDirectSound3DBuffer::SetAllParameters(const DS3DBUFFER* parameters, DWORD apply) {
  HookLog("[D3B] IDirectSound3DBuffer::SetAllParameters()... Buffer=0x%X Apply=0x%X\n", LogPointer(owner_), apply);
  // A null pointer is skipped only for the log; it is still passed on, and the real buffer decides
  // what to answer.
  if (parameters) LogParameters(*parameters);
  // Noted before the real call and whatever its result, so a deferred setting that the real buffer
  // refuses, or that meets no real buffer, still sets the flag.
  NoteApply(apply);
  return real_ ? real_->SetAllParameters(parameters, apply) : DSERR_CONTROLUNAVAIL;
}

HRESULT myDirectSound3DBuffer::SetConeAngles(DWORD inside, DWORD outside, DWORD apply) {
  HookLog("[D3B] IDirectSound3DBuffer::SetConeAngles(%d %d)...(%d)\n", inside, outside, apply);
  // Example: SetConeAngles(90, 180, DS3D_DEFERRED) sets the flag here, and a later
  // SetConeAngles(90, 180, DS3D_IMMEDIATE) leaves it set.
  NoteApply(apply);
  return real_ ? real_->SetConeAngles(inside, outside, apply) : DSERR_CONTROLUNAVAIL;
}

HRESULT myDirectSound3DBuffer::SetConeOrientation(FLOAT x, FLOAT y, FLOAT z, DWORD apply) {
  HookLog("[D3B] IDirectSound3DBuffer::SetConeOrientation(%f %f %f)...(%d)\n", double(x), double(y), double(z), apply);
  NoteApply(apply);
  return real_ ? real_->SetConeOrientation(x, y, z, apply) : DSERR_CONTROLUNAVAIL;
}

HRESULT myDirectSound3DBuffer::SetConeOutsideVolume(LONG volume, DWORD apply) {
  HookLog("[D3B] IDirectSound3DBuffer::SetConeOutsideVolume(%d)...(%d)\n", volume, apply);
  NoteApply(apply);
  // The volume is neither clamped nor converted on the way; range checks are left to the real
  // buffer.
  return real_ ? real_->SetConeOutsideVolume(volume, apply) : DSERR_CONTROLUNAVAIL;
}

HRESULT myDirectSound3DBuffer::SetMaxDistance(FLOAT distance, DWORD apply) {
  HookLog("[D3B] IDirectSound3DBuffer::SetMaxDistance(%f)...(%d)\n", double(distance), apply);
  NoteApply(apply);
  return real_ ? real_->SetMaxDistance(distance, apply) : DSERR_CONTROLUNAVAIL;
}

HRESULT myDirectSound3DBuffer::SetMinDistance(FLOAT distance, DWORD apply) {
  HookLog("[D3B] IDirectSound3DBuffer::SetMinDistance(%f)...(%d)\n", double(distance), apply);
  NoteApply(apply);
  // Minimum and maximum distance arrive in separate calls and are not compared here, so a minimum
  // above the maximum reaches the real buffer as it is.
  return real_ ? real_->SetMinDistance(distance, apply) : DSERR_CONTROLUNAVAIL;
}

HRESULT myDirectSound3DBuffer::SetMode(DWORD mode, DWORD apply) {
  HookLog("[D3B] IDirectSound3DBuffer::SetMode(%d)...(%d)\n", mode, apply);
  NoteApply(apply);
  // The mode is not cached in the proxy; GetMode asks the real buffer each time.
  return real_ ? real_->SetMode(mode, apply) : DSERR_CONTROLUNAVAIL;
}

HRESULT myDirectSound3DBuffer::SetPosition(FLOAT x, FLOAT y, FLOAT z, DWORD apply) {
  HookLog("[D3B] IDirectSound3DBuffer::SetPosition(%f %f %f)...(%d)\n", double(x), double(y), double(z), apply);
  NoteApply(apply);
  // Coordinates go through unscaled and in the order x, y, z; the proxy keeps no position of its
  // own.
  return real_ ? real_->SetPosition(x, y, z, apply) : DSERR_CONTROLUNAVAIL;
}

HRESULT myDirectSound3DBuffer::SetVelocity(FLOAT x, FLOAT y, FLOAT z, DWORD apply) {
  HookLog("[D3B] IDirectSound3DBuffer::SetVelocity(%f %f %f)...(%d)\n", double(x), double(y), double(z), apply);
  NoteApply(apply);
  return real_ ? real_->SetVelocity(x, y, z, apply) : DSERR_CONTROLUNAVAIL;
}

// ---- myDirectSound3DListener ----

HRESULT myDirectSound3DListener::QueryInterface(REFIID iid, void** object) {
  // The owner answers for this interface too, since COM expects one object to give the same
  // answers through each of its interfaces.
  return owner_->QueryInterface(iid, object);
}

// The same double count as in the 3D buffer proxy, here on the real listener and the owner.
ULONG myDirectSound3DListener::AddRef() {
  if (real_) real_->AddRef();
  return owner_->AddRef();
}

ULONG myDirectSound3DListener::Release() {
  HookLog("[D3L] IDirectSound3DListener::Release() \n");
  if (real_) real_->Release();
  // The returned number is the owner's count, not the real listener's, and this must stay the last
  // step because the owner may be destroyed by it.
  return owner_->Release();
}

HRESULT myDirectSound3DListener::GetAllParameters(DS3DLISTENER* parameters) {
  HookLog("[D3L] IDirectSound3DListener::GetAllParameters()...\n");
  // Unlike the 3D buffer's GetAllParameters, this one does not log the values that come back.
  return real_ ? real_->GetAllParameters(parameters) : DSERR_CONTROLUNAVAIL;
}

HRESULT myDirectSound3DListener::GetDistanceFactor(FLOAT* factor) {
  HookLog("[D3L] IDirectSound3DListener::GetDistanceFactor()...\n");
  return real_ ? real_->GetDistanceFactor(factor) : DSERR_CONTROLUNAVAIL;
}

HRESULT myDirectSound3DListener::GetDopplerFactor(FLOAT* factor) {
  HookLog("[D3L] IDirectSound3DListener::GetDopplerFactor()...\n");
  return real_ ? real_->GetDopplerFactor(factor) : DSERR_CONTROLUNAVAIL;
}

HRESULT myDirectSound3DListener::GetOrientation(D3DVECTOR* front, D3DVECTOR* top) {
  HookLog("[D3L] IDirectSound3DListener::GetOrientation()...\n");
  return real_ ? real_->GetOrientation(front, top) : DSERR_CONTROLUNAVAIL;
}

HRESULT myDirectSound3DListener::GetPosition(D3DVECTOR* position) {
  HookLog("[D3L] IDirectSound3DListener::GetPosition()...\n");
  return real_ ? real_->GetPosition(position) : DSERR_CONTROLUNAVAIL;
}

HRESULT myDirectSound3DListener::GetRolloffFactor(FLOAT* factor) {
  HookLog("[D3L] IDirectSound3DListener::GetRolloffFactor()...\n");
  return real_ ? real_->GetRolloffFactor(factor) : DSERR_CONTROLUNAVAIL;
}

HRESULT myDirectSound3DListener::GetVelocity(D3DVECTOR* velocity) {
  HookLog("[D3L] IDirectSound3DListener::GetVelocity()...\n");
  return real_ ? real_->GetVelocity(velocity) : DSERR_CONTROLUNAVAIL;
}

HRESULT myDirectSound3DListener::SetAllParameters(const DS3DLISTENER* parameters, DWORD apply) {
  HookLog("[D3L] IDirectSound3DListener::SetAllParameters()...\n");
  // `apply` is only forwarded, here and in the other listener setters: the listener proxy has no
  // deferred flag, so a postponed listener setting is known to the real listener alone.
  return real_ ? real_->SetAllParameters(parameters, apply) : DSERR_CONTROLUNAVAIL;
}

HRESULT myDirectSound3DListener::SetDistanceFactor(FLOAT factor, DWORD apply) {
  HookLog("[D3L] IDirectSound3DListener::SetDistanceFactor(%f)...(%d)\n", double(factor), apply);
  return real_ ? real_->SetDistanceFactor(factor, apply) : DSERR_CONTROLUNAVAIL;
}

HRESULT myDirectSound3DListener::SetDopplerFactor(FLOAT factor, DWORD apply) {
  HookLog("[D3L] IDirectSound3DListener::SetDopplerFactor(%f)...(%d)\n", double(factor), apply);
  return real_ ? real_->SetDopplerFactor(factor, apply) : DSERR_CONTROLUNAVAIL;
}

HRESULT myDirectSound3DListener::SetOrientation(FLOAT frontX, FLOAT frontY, FLOAT frontZ, FLOAT topX, FLOAT topY,
                                                FLOAT topZ, DWORD apply) {
  HookLog("[D3L] IDirectSound3DListener::SetOrientation(Front=[%f %f %f] Top=[%f %f %f])...(%d)\n", double(frontX),
          double(frontY), double(frontZ), double(topX), double(topY), double(topZ), apply);
  // The six numbers are two vectors, front and then top. They are neither normalised nor checked
  // for being at right angles to each other.
  return real_ ? real_->SetOrientation(frontX, frontY, frontZ, topX, topY, topZ, apply) : DSERR_CONTROLUNAVAIL;
}

HRESULT myDirectSound3DListener::SetPosition(FLOAT x, FLOAT y, FLOAT z, DWORD apply) {
  HookLog("[D3L] IDirectSound3DListener::SetPosition(%f %f %f)...(%d)\n", double(x), double(y), double(z), apply);
  return real_ ? real_->SetPosition(x, y, z, apply) : DSERR_CONTROLUNAVAIL;
}

HRESULT myDirectSound3DListener::SetRolloffFactor(FLOAT factor, DWORD apply) {
  HookLog("[D3L] IDirectSound3DListener::SetRolloffFactor(%f)...(%d)\n", double(factor), apply);
  return real_ ? real_->SetRolloffFactor(factor, apply) : DSERR_CONTROLUNAVAIL;
}

HRESULT myDirectSound3DListener::SetVelocity(FLOAT x, FLOAT y, FLOAT z, DWORD apply) {
  HookLog("[D3L] IDirectSound3DListener::SetVelocity(%f %f %f)...(%d)\n", double(x), double(y), double(z), apply);
  return real_ ? real_->SetVelocity(x, y, z, apply) : DSERR_CONTROLUNAVAIL;
}

HRESULT myDirectSound3DListener::CommitDeferredSettings() {
  // Called before the log line so that the line can carry the result. In DirectSound this also
  // applies the settings that 3D buffers deferred, yet their proxies' flags stay set, because
  // nothing here resets them.
  const HRESULT result = real_ ? real_->CommitDeferredSettings() : DSERR_CONTROLUNAVAIL;
  HookLog("[D3L] IDirectSound3DListener::CommitDeferredSettings() returns 0x%X\n", result);
  return result;
}

// ---- myKsPropertySet ----

HRESULT myKsPropertySet::QueryInterface(REFIID iid, void** object) {
  // The pointer logged here and in AddRef and Release is the real property set, not this proxy;
  // the failure line in Set is the one that shows `this`.
  HookLog("[KSP] KsProperty::QueryInterface(%s) (%X)\n", GuidToName(&iid), LogPointer(real_));
  return owner_->QueryInterface(iid, object);
}

ULONG myKsPropertySet::AddRef() {
  HookLog("[KSP] KsProperty::AddRef (%X) \n", LogPointer(real_));
  if (real_) real_->AddRef();
  return owner_->AddRef();
}

ULONG myKsPropertySet::Release() {
  HookLog("[KSP] KsProperty::Release (%X) \n", LogPointer(real_));
  // Same order as in the other two proxies: the real interface first, then the owner, which may
  // take this object down with it.
  if (real_) real_->Release();
  return owner_->Release();
}

HRESULT myKsPropertySet::Get(REFGUID set, ULONG id, LPVOID instance, ULONG instanceLength, LPVOID data,
                             ULONG dataLength, ULONG* returned) {
  // The id is printed in decimal and again in hex, so id 16 appears as `Id=16 (0x10)`.
  HookLog("[KSP] KsProperty::Get(%s Id=%d (0x%X) InstanceLength=%d DataLength=%d)\n", GuidToName(&set), id, id,
          instanceLength, dataLength);
  // No set is filtered out here. One that QuerySupport refuses is still forwarded, and one that it
  // grants can still fail if the real property set does not accept it.
  const HRESULT result =
      real_ ? real_->Get(set, id, instance, instanceLength, data, dataLength, returned) : DSERR_CONTROLUNAVAIL;
  // Compares with S_OK instead of testing for failure, so other success codes such as S_FALSE are
  // logged as well.
  if (result != S_OK) HookLog("[KSP] KsProperty::Get(%s) returns 0x%X\n", GuidToName(&set), result);
  return result;
}

HRESULT myKsPropertySet::Set(REFGUID set, ULONG id, LPVOID instance, ULONG instanceLength, LPVOID data,
                             ULONG dataLength) {
  HookLog("[KSP] KsProperty::Set(%s Id=%d (0x%X) InstanceLength=%d DataLength=%d)\n", GuidToName(&set), id, id,
          instanceLength, dataLength);
  // `data` and `instance` go on as they came, without being read or changed; only their lengths
  // appear in the log.
  const HRESULT result =
      real_ ? real_->Set(set, id, instance, instanceLength, data, dataLength) : DSERR_CONTROLUNAVAIL;
  if (result != S_OK)
    HookLog("[KSP] KsProperty::Set(%s) returns 0x%X this=0x%X\n", GuidToName(&set), result, LogPointer(this));
  return result;
}

// Answered here, never by the real property set: the EAX paths games choose by it are served by the
// card whatever the real buffer would say.
HRESULT myKsPropertySet::QuerySupport(REFGUID set, ULONG id, ULONG* support) {
  HookLog("[KSP] KsProperty::QuerySupport(%s, %d (0x%X))\n", GuidToName(&set), id, id);
  // Cleared first, so that a refused set leaves 0 with the caller and the comparison at the end
  // reads a defined value.
  if (support) *support = 0;
  bool supported;
  // The branches look at the set alone; `id` is logged but does not affect the answer. These four
  // sets are granted before any setting or process name is considered.
  if (IsOneOf(set, {&DSPROPSETID_EAX20_ListenerProperties, &DSPROPSETID_EAX20_BufferProperties,
                    &DSPROPSETID_EAX_ReverbProperties, &DSPROPSETID_EAXBUFFER_ReverbProperties})) {
    supported = true;
  } else if (!HookSettings.DisableEAX50Support &&
             IsOneOf(set, {&EAXPROPERTYID_EAX50_FXSlot0, &EAXPROPERTYID_EAX50_Source, &EAXPROPERTYID_EAX50_Context})) {
    // For the process name "bioshock" this gives false and the call ends in E_NOTIMPL. The last
    // branch is not reached from here, so the benchmark flag cannot overrule the list. With
    // DisableEAX50Support set, the whole branch is skipped and these sets fall to the last one.
    supported = !IsNoEax5Process();
    if (!supported) HookLog("[KSP] No EAX5!!!\n");
  } else if (HookSettings.FakeEAX30Support &&
             IsOneOf(set, {&DSPROPSETID_EAX3_ListenerProperties, &DSPROPSETID_EAX3_BufferProperties})) {
    supported = true;
  } else if (HookSettings.FakeEAX40Support &&
             IsOneOf(set, {&EAXPROPERTYID_EAX40_FXSlot0, &EAXPROPERTYID_EAX40_FXSlot1, &EAXPROPERTYID_EAX40_FXSlot2,
                           &EAXPROPERTYID_EAX40_FXSlot3, &EAXPROPERTYID_EAX40_Source,
                           &EAXPROPERTYID_EAX40_Context})) {
    // This switch and FakeEAX30Support are independent. Both default to FALSE, so by default the
    // EAX 3 and EAX 4 sets are refused, outside the benchmark, while the EAX 5 sets above are
    // granted.
    supported = true;
  } else {
    // Reached by unknown sets and by known ones whose setting leaves them out. The 3D benchmark is
    // told yes to all of them, any other process no.
    supported = g_is3DBenchmark;
  }
  if (supported && support) *support = kSupportGetSet;
  // S_OK needs a place to store the answer: with a null `support` even a granted set returns
  // E_NOTIMPL. With default settings and a process named "game", EAXPROPERTYID_EAX50_Source stores
  // 3 (get 1 plus set 2) and returns S_OK; an unknown set stores 0 and returns E_NOTIMPL.
  const HRESULT result = support && *support == kSupportGetSet ? S_OK : E_NOTIMPL;
  HookLog("[KSP] KsProperty::QuerySupport() returning %d (0x%X)\n", support ? *support : 0, result);
  return result;
}
