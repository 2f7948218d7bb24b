/*
 * Stands in for the sound creation functions: it calls the real function and, when IsZUDevice
 * accepts the device, replaces the resulting DirectSound object with a proxy. Both
 * DirectSoundCreate variants and the CoCreateInstance path end in Wrap, which also enters the
 * proxy in the live list. Requests that do not qualify go to the real function unchanged. Full
 * duplex objects get a proxy of their own, without a device test and without an entry in the live
 * list.
 */
#include "hookdll/hooked_creation.h"

#include <new>

#include "hookdll/device_test.h"
#include "hookdll/hook_log.h"
#include "hookdll/my_direct_sound.h"
#include "platform/portcls/ks_constants.h"

namespace {

// Puts a proxy around the real object (null when the real creation failed) into *out. A proxy that cannot
// be made leaves the real object with the application; without one either there is nothing to hand out.
template <typename Interface>
HRESULT Wrap(Interface** out, const GUID& device) {
  // The proxy is built even over a null `*out`, so after a failed real creation the application
  // still receives an object and S_OK.
  auto* proxy = new (std::nothrow) myDirectSound(*out, device);
  if (!proxy) return *out ? S_OK : E_OUTOFMEMORY;
  // The return value is not used: without a list node the proxy is handed out all the same, only
  // unlisted.
  PushLiveDirectSound(proxy);
  *out = proxy;
  return S_OK;
}

}  // namespace

HRESULT HookedCoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD dwClsContext, REFIID riid, LPVOID* ppv) {
  if (ppv) *ppv = nullptr;
  if (riid == IID_IDirectSound) {
    HookLog("[HKD] CoCreateInstance for IDirectSound...(clsid=[%s]\n", GuidToName(&rclsid));
    // Any failure falls through to the plain real call below. No real object is lost by that:
    // E_FAIL comes before one is created, and E_OUTOFMEMORY only when none was.
    if (CreateHookedDirectSound(riid, ppv, rclsid, pUnkOuter, dwClsContext) == 0) return 0;
  } else if (riid == IID_IDirectSound8) {
    HookLog("[HKD] CoCreateInstance for IDirectSound8...\n");
    if (CreateHookedDirectSound(riid, ppv, rclsid, pUnkOuter, dwClsContext) == 0) return 0;
  } else if (riid == IID_IDirectSoundCapture) {
    // Capture and full duplex requests are only logged; the real function serves them and no proxy
    // is made.
    HookLog("[HKD] CoCreateInstance for IDirectSoundCapture...\n");
  } else if (riid == IID_IDirectSoundFullDuplex) {
    HookLog("[HKD] CoCreateInstance for IDirectSoundFullDuplex...\n");
  }
  return RealCoCreateInstance(rclsid, pUnkOuter, dwClsContext, riid, ppv);
}

HRESULT CreateHookedDirectSound(REFIID riid, LPVOID* ppv, REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD dwClsContext) {
  if (ppv) *ppv = nullptr;
  // Without an out pointer the real function refuses the call itself.
  if (!ppv || (riid != IID_IDirectSound && riid != IID_IDirectSound8) || !IsZUDevice(nullptr)) return E_FAIL;
  // The result is not kept, because Wrap goes by the pointer: `*ppv` was cleared above and stays
  // null if nothing was created.
  RealCoCreateInstance(rclsid, pUnkOuter, dwClsContext, riid, ppv);
  auto* object = static_cast<IDirectSound*>(*ppv);
  HookLog("[DSI] HookDirectSound(0x%X)...\n", LogPointer(object));
  const HRESULT result = Wrap(&object, GUID_NULL);
  *ppv = object;
  return result;
}

HRESULT HookedCoCreateInstanceEx(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD dwClsCtx, COSERVERINFO* pServerInfo,
                                 DWORD dwCount, MULTI_QI* pResults) {
  // Passed through without a log line or a proxy, even when a DirectSound interface is requested.
  return RealCoCreateInstanceEx(rclsid, pUnkOuter, dwClsCtx, pServerInfo, dwCount, pResults);
}

HRESULT HookedDirectSoundCreate(const GUID* pcGuidDevice, IDirectSound** ppDS, IUnknown* pUnkOuter) {
  HookLog("[HKD] DirectSoundCreate() called!!! guidDevice=[%s]\n", GuidToName(pcGuidDevice));
  HRESULT result;
  if (ppDS) *ppDS = nullptr;
  if (ppDS && IsZUDevice(pcGuidDevice)) {
    RealDirectSoundCreate(pcGuidDevice, ppDS, pUnkOuter);
    HookLog("[DSI] HookDirectSound(0x%X)...\n", LogPointer(*ppDS));
    // A null device pointer means the default device in DirectSound; the proxy gets GUID_NULL for
    // it.
    result = Wrap(ppDS, pcGuidDevice ? *pcGuidDevice : GUID_NULL);
  } else {
    result = RealDirectSoundCreate(pcGuidDevice, ppDS, pUnkOuter);
  }
  HookLog("[HKD] DirectSoundCreate() returning 0x%X.\n", unsigned(result));
  return result;
}

HRESULT HookedDirectSoundCreate8(const GUID* pcGuidDevice, IDirectSound8** ppDS8, IUnknown* pUnkOuter) {
  HookLog("[HKD] DirectSoundCreate8() called!!! guidDevice=[%s]\n", GuidToName(pcGuidDevice));
  if (ppDS8) *ppDS8 = nullptr;
  if (!ppDS8 || !IsZUDevice(pcGuidDevice)) return RealDirectSoundCreate8(pcGuidDevice, ppDS8, pUnkOuter);
  RealDirectSoundCreate8(pcGuidDevice, ppDS8, pUnkOuter);
  HookLog("[DSI] HookDirectSound(0x%X)...\n", LogPointer(*ppDS8));
  return Wrap(ppDS8, pcGuidDevice ? *pcGuidDevice : GUID_NULL);
}

HRESULT HookedDirectSoundFullDuplexCreate(const GUID* pcGuidCaptureDevice, const GUID* pcGuidRenderDevice,
                                          const DSCBUFFERDESC* pcDSCBufferDesc, const DSBUFFERDESC* pcDSBufferDesc,
                                          HWND hWnd, DWORD dwLevel, IDirectSoundFullDuplex** ppDSFD,
                                          IDirectSoundCaptureBuffer8** ppDSCBuffer8, IDirectSoundBuffer8** ppDSBuffer8,
                                          IUnknown* pUnkOuter) {
  const HRESULT result =
      RealDirectSoundFullDuplexCreate(pcGuidCaptureDevice, pcGuidRenderDevice, pcDSCBufferDesc, pcDSBufferDesc, hWnd,
                                      dwLevel, ppDSFD, ppDSCBuffer8, ppDSBuffer8, pUnkOuter);
  HookLog("[DSC] DirectSoundFullDuplexCreate() called...\n");
  if (result == 0 && ppDSFD) {
    HookLog("[DSC] HookDirectSoundFullDuplex...\n");
    // If the proxy cannot be allocated, the real object stays in `*ppDSFD` and the call still
    // succeeds. The two buffers are returned as the real function made them.
    if (auto* proxy = new (std::nothrow) myDirectSoundFullDuplex(*ppDSFD)) *ppDSFD = proxy;
  }
  return result;
}
