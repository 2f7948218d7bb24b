// The interfaces a sound buffer hands out besides its own: each is a small object that shares the
// buffer's reference count and identity and passes its calls on.
#pragma once

#include <cmath>

#include "platform/dsound/dsound_objects.h"
#include "platform/dsound/dsound_sim.h"
#include "platform/portcls/ks_constants.h"

namespace dsound {

// Lets a sound buffer offer extra COM interfaces without inheriting from them all. Each object
// forwards QueryInterface, AddRef and Release to the buffer, so a client can hold any of the
// interfaces and keep the whole buffer alive. The buffer owns these objects and they point back to
// it without a reference of their own; the last Release through one of them destroys it along with
// the buffer. The derived types check arguments and then pass the work to the buffer or, for the
// listener, to its device.
template <class Interface>
struct BufferTearOff : Interface {
  explicit BufferTearOff(SoundBuffer* owner) : buffer(owner) { owner->Expose(this); }
  HRESULT QueryInterface(REFIID iid, void** object) override { return buffer->QueryInterface(iid, object); }
  ULONG AddRef() override { return buffer->AddRef(); }
  ULONG Release() override { return buffer->Release(); }
  SoundBuffer* buffer;
};

// Keeps NaN and infinity out of positions and velocities.
inline bool Finite(FLOAT x) { return std::isfinite(x); }

// 3D settings of one secondary buffer. Getters pick a field from a copy of the parameters; setters
// change that copy and hand the whole record back with the id of the property that changed, so
// that an immediate change sends just that property to the pin.
struct SoundBuffer::Buffer3D final : BufferTearOff<IDirectSound3DBuffer> {
  using BufferTearOff::BufferTearOff;
  DS3DBUFFER P() const { return buffer->Params3D(); }
  // `id` tells which part of the record is new, and `apply` whether it takes effect now or waits
  // for a commit.
  HRESULT Put(const DS3DBUFFER& p, ULONG id, DWORD apply) { return buffer->Set3D(p, id, apply); }

  HRESULT GetAllParameters(DS3DBUFFER* p) override {
    // The caller must fill in dwSize beforehand, which shows that its structure has the layout
    // about to be written.
    if (!p || p->dwSize != sizeof(DS3DBUFFER)) return DSERR_INVALIDPARAM;
    *p = P();
    return DS_OK;
  }
  HRESULT GetConeAngles(DWORD* inside, DWORD* outside) override {
    // Either pointer may be null if the caller wants only one of the angles.
    if (inside) *inside = P().dwInsideConeAngle;
    if (outside) *outside = P().dwOutsideConeAngle;
    return DS_OK;
  }
  HRESULT GetConeOrientation(D3DVECTOR* v) override {
    if (!v) return DSERR_INVALIDPARAM;
    *v = P().vConeOrientation;
    return DS_OK;
  }
  HRESULT GetConeOutsideVolume(LONG* v) override {
    if (!v) return DSERR_INVALIDPARAM;
    *v = P().lConeOutsideVolume;
    return DS_OK;
  }
  HRESULT GetMaxDistance(FLOAT* v) override {
    if (!v) return DSERR_INVALIDPARAM;
    *v = P().flMaxDistance;
    return DS_OK;
  }
  HRESULT GetMinDistance(FLOAT* v) override {
    if (!v) return DSERR_INVALIDPARAM;
    *v = P().flMinDistance;
    return DS_OK;
  }
  HRESULT GetMode(DWORD* v) override {
    if (!v) return DSERR_INVALIDPARAM;
    *v = P().dwMode;
    return DS_OK;
  }
  HRESULT GetPosition(D3DVECTOR* v) override {
    if (!v) return DSERR_INVALIDPARAM;
    *v = P().vPosition;
    return DS_OK;
  }
  HRESULT GetVelocity(D3DVECTOR* v) override {
    if (!v) return DSERR_INVALIDPARAM;
    *v = P().vVelocity;
    return DS_OK;
  }
  HRESULT SetAllParameters(const DS3DBUFFER* p, DWORD apply) override {
    // The distances are checked against each other here because they arrive together: a minimum of
    // 5 with a maximum of 2 is refused, while equal values pass.
    if (!p || p->dwSize != sizeof(DS3DBUFFER) || p->dwMode > 2 || p->flMinDistance <= 0 ||
        p->flMaxDistance < p->flMinDistance)
      return DSERR_INVALIDPARAM;
    return Put(*p, KSPROPERTY_DIRECTSOUND3DBUFFER_ALL, apply);
  }
  HRESULT SetConeAngles(DWORD inside, DWORD outside, DWORD apply) override {
    // The inside cone can't be wider than the outside one: 90 and 60 is refused, 60 and 90 is
    // accepted, and so are two equal angles up to 360.
    if (inside > 360 || outside > 360 || inside > outside) return DSERR_INVALIDPARAM;
    DS3DBUFFER p = P();
    p.dwInsideConeAngle = inside;
    p.dwOutsideConeAngle = outside;
    return Put(p, KSPROPERTY_DIRECTSOUND3DBUFFER_CONEANGLES, apply);
  }
  HRESULT SetConeOrientation(FLOAT x, FLOAT y, FLOAT z, DWORD apply) override {
    DS3DBUFFER p = P();
    p.vConeOrientation = {x, y, z};
    return Put(p, KSPROPERTY_DIRECTSOUND3DBUFFER_CONEORIENTATION, apply);
  }
  HRESULT SetConeOutsideVolume(LONG volume, DWORD apply) override {
    // The level outside the cone uses the same range as a buffer's volume, in hundredths of a
    // decibel.
    if (volume < DSBVOLUME_MIN || volume > DSBVOLUME_MAX) return DSERR_INVALIDPARAM;
    DS3DBUFFER p = P();
    p.lConeOutsideVolume = volume;
    return Put(p, KSPROPERTY_DIRECTSOUND3DBUFFER_CONEOUTSIDEVOLUME, apply);
  }
  HRESULT SetMaxDistance(FLOAT distance, DWORD apply) override {
    // Written as a negation so that NaN, which fails every comparison, is refused along with zero
    // and negative values.
    if (!(distance > 0)) return DSERR_INVALIDPARAM;
    DS3DBUFFER p = P();
    p.flMaxDistance = distance;
    return Put(p, KSPROPERTY_DIRECTSOUND3DBUFFER_MAXDISTANCE, apply);
  }
  HRESULT SetMinDistance(FLOAT distance, DWORD apply) override {
    if (!(distance > 0)) return DSERR_INVALIDPARAM;
    DS3DBUFFER p = P();
    p.flMinDistance = distance;
    return Put(p, KSPROPERTY_DIRECTSOUND3DBUFFER_MINDISTANCE, apply);
  }
  HRESULT SetMode(DWORD mode, DWORD apply) override {
    // Modes run from 0 to 2: normal, relative to the listener's head, and 3D processing off.
    if (mode > 2) return DSERR_INVALIDPARAM;
    DS3DBUFFER p = P();
    p.dwMode = mode;
    return Put(p, KSPROPERTY_DIRECTSOUND3DBUFFER_MODE, apply);
  }
  HRESULT SetPosition(FLOAT x, FLOAT y, FLOAT z, DWORD apply) override {
    // Checked before the copy is taken, so a refused call leaves both current and deferred
    // settings as they were.
    if (!Finite(x) || !Finite(y) || !Finite(z)) return DSERR_INVALIDPARAM;
    DS3DBUFFER p = P();
    p.vPosition = {x, y, z};
    return Put(p, KSPROPERTY_DIRECTSOUND3DBUFFER_POSITION, apply);
  }
  HRESULT SetVelocity(FLOAT x, FLOAT y, FLOAT z, DWORD apply) override {
    if (!Finite(x) || !Finite(y) || !Finite(z)) return DSERR_INVALIDPARAM;
    DS3DBUFFER p = P();
    p.vVelocity = {x, y, z};
    return Put(p, KSPROPERTY_DIRECTSOUND3DBUFFER_VELOCITY, apply);
  }
};

// The listener is reached through the primary buffer, but its changes go to the device, as one
// listener serves all of the device's buffers. Setters follow the same copy, change and put back
// pattern as Buffer3D.
struct SoundBuffer::Listener3D final : BufferTearOff<IDirectSound3DListener> {
  using BufferTearOff::BufferTearOff;
  DS3DLISTENER L() const { return buffer->ListenerValues(); }
  // Owner() is the device, which decides by `apply` what happens to the values.
  HRESULT Put(const DS3DLISTENER& l, ULONG id, DWORD apply) { return buffer->Owner()->SetListener(l, id, apply); }

  HRESULT GetAllParameters(DS3DLISTENER* l) override {
    if (!l || l->dwSize != sizeof(DS3DLISTENER)) return DSERR_INVALIDPARAM;
    *l = L();
    return DS_OK;
  }
  HRESULT GetDistanceFactor(FLOAT* v) override {
    if (!v) return DSERR_INVALIDPARAM;
    *v = L().flDistanceFactor;
    return DS_OK;
  }
  HRESULT GetDopplerFactor(FLOAT* v) override {
    if (!v) return DSERR_INVALIDPARAM;
    *v = L().flDopplerFactor;
    return DS_OK;
  }
  HRESULT GetOrientation(D3DVECTOR* front, D3DVECTOR* top) override {
    // Both vectors are required, and neither is written if one pointer is missing.
    if (!front || !top) return DSERR_INVALIDPARAM;
    *front = L().vOrientFront;
    *top = L().vOrientTop;
    return DS_OK;
  }
  HRESULT GetPosition(D3DVECTOR* v) override {
    if (!v) return DSERR_INVALIDPARAM;
    *v = L().vPosition;
    return DS_OK;
  }
  HRESULT GetRolloffFactor(FLOAT* v) override {
    if (!v) return DSERR_INVALIDPARAM;
    *v = L().flRolloffFactor;
    return DS_OK;
  }
  HRESULT GetVelocity(D3DVECTOR* v) override {
    if (!v) return DSERR_INVALIDPARAM;
    *v = L().vVelocity;
    return DS_OK;
  }
  HRESULT SetAllParameters(const DS3DLISTENER* l, DWORD apply) override {
    // As with the getter, dwSize must match before any other field is read.
    if (!l || l->dwSize != sizeof(DS3DLISTENER)) return DSERR_INVALIDPARAM;
    return Put(*l, KSPROPERTY_DIRECTSOUND3DLISTENER_ALL, apply);
  }
  HRESULT SetDistanceFactor(FLOAT factor, DWORD apply) override {
    // Zero is refused as well as negative values and NaN.
    if (!(factor > 0)) return DSERR_INVALIDPARAM;
    DS3DLISTENER l = L();
    l.flDistanceFactor = factor;
    return Put(l, KSPROPERTY_DIRECTSOUND3DLISTENER_DISTANCEFACTOR, apply);
  }
  HRESULT SetDopplerFactor(FLOAT factor, DWORD apply) override {
    // The accepted range includes both limits. Testing for "inside" and negating it refuses NaN,
    // which a pair of "outside" tests would let through.
    if (!(factor >= DS3D_MINDOPPLERFACTOR && factor <= DS3D_MAXDOPPLERFACTOR)) return DSERR_INVALIDPARAM;
    DS3DLISTENER l = L();
    l.flDopplerFactor = factor;
    return Put(l, KSPROPERTY_DIRECTSOUND3DLISTENER_DOPPLERFACTOR, apply);
  }
  HRESULT SetOrientation(FLOAT fx, FLOAT fy, FLOAT fz, FLOAT tx, FLOAT ty, FLOAT tz, DWORD apply) override {
    DS3DLISTENER l = L();
    // Front and top are changed together and sent under a single property id, so the device never
    // sees a new front with an old top.
    l.vOrientFront = {fx, fy, fz};
    l.vOrientTop = {tx, ty, tz};
    return Put(l, KSPROPERTY_DIRECTSOUND3DLISTENER_ORIENTATION, apply);
  }
  HRESULT SetPosition(FLOAT x, FLOAT y, FLOAT z, DWORD apply) override {
    if (!Finite(x) || !Finite(y) || !Finite(z)) return DSERR_INVALIDPARAM;
    DS3DLISTENER l = L();
    l.vPosition = {x, y, z};
    return Put(l, KSPROPERTY_DIRECTSOUND3DLISTENER_POSITION, apply);
  }
  HRESULT SetRolloffFactor(FLOAT factor, DWORD apply) override {
    // Both limits are allowed, and NaN is refused as for the Doppler factor.
    if (!(factor >= DS3D_MINROLLOFFFACTOR && factor <= DS3D_MAXROLLOFFFACTOR)) return DSERR_INVALIDPARAM;
    DS3DLISTENER l = L();
    l.flRolloffFactor = factor;
    return Put(l, KSPROPERTY_DIRECTSOUND3DLISTENER_ROLLOFFFACTOR, apply);
  }
  HRESULT SetVelocity(FLOAT x, FLOAT y, FLOAT z, DWORD apply) override {
    if (!Finite(x) || !Finite(y) || !Finite(z)) return DSERR_INVALIDPARAM;
    DS3DLISTENER l = L();
    l.vVelocity = {x, y, z};
    return Put(l, KSPROPERTY_DIRECTSOUND3DLISTENER_VELOCITY, apply);
  }
  // Goes to the device and not to this buffer, since a commit concerns settings deferred anywhere
  // on the device.
  HRESULT CommitDeferredSettings() override { return buffer->Owner()->CommitDeferred(); }
};

// Gives applications direct access to property sets on the pin's 3D node. Arguments are not
// examined here; the buffer answers E_NOTIMPL when it has no pin.
struct SoundBuffer::PropertySet3D final : BufferTearOff<IKsPropertySet> {
  using BufferTearOff::BufferTearOff;
  HRESULT Get(REFGUID set, ULONG id, LPVOID instance, ULONG instanceLength, LPVOID data, ULONG dataLength,
              ULONG* returned) override {
    return buffer->PropertyGet(set, id, instance, instanceLength, data, dataLength, returned);
  }
  HRESULT Set(REFGUID set, ULONG id, LPVOID instance, ULONG instanceLength, LPVOID data,
              ULONG dataLength) override {
    return buffer->PropertySet(set, id, instance, instanceLength, data, dataLength);
  }
  HRESULT QuerySupport(REFGUID set, ULONG id, ULONG* support) override {
    return buffer->PropertySupport(set, id, support);
  }
};

// Offered on secondary buffers only, which is why SetNotifications can compare offsets with the
// buffer's memory without first checking that there is any.
struct SoundBuffer::Notify final : BufferTearOff<IDirectSoundNotify> {
  using BufferTearOff::BufferTearOff;
  // Replaces the whole list rather than adding to it, and is refused while the buffer is playing.
  HRESULT SetNotificationPositions(DWORD count, const DSBPOSITIONNOTIFY* positions) override {
    return buffer->SetNotifications(count, positions);
  }
};

}  // namespace dsound
