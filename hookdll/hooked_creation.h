// The replacements the detour transaction puts in front of the five creation functions of a served process.
#pragma once

#include "hookdll/hook_state.h"

HRESULT HookedCoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD dwClsContext, REFIID riid, LPVOID* ppv);
HRESULT HookedCoCreateInstanceEx(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD dwClsCtx, COSERVERINFO* pServerInfo,
                                 DWORD dwCount, MULTI_QI* pResults);
HRESULT HookedDirectSoundCreate(const GUID* pcGuidDevice, IDirectSound** ppDS, IUnknown* pUnkOuter);
HRESULT HookedDirectSoundCreate8(const GUID* pcGuidDevice, IDirectSound8** ppDS8, IUnknown* pUnkOuter);
HRESULT HookedDirectSoundFullDuplexCreate(const GUID* pcGuidCaptureDevice, const GUID* pcGuidRenderDevice,
                                          const DSCBUFFERDESC* pcDSCBufferDesc, const DSBUFFERDESC* pcDSBufferDesc,
                                          HWND hWnd, DWORD dwLevel, IDirectSoundFullDuplex** ppDSFD,
                                          IDirectSoundCaptureBuffer8** ppDSCBuffer8, IDirectSoundBuffer8** ppDSBuffer8,
                                          IUnknown* pUnkOuter);
// The wrapping step of the CoCreateInstance path: a proxy when waveOut device 0 is served, else E_FAIL.
HRESULT CreateHookedDirectSound(REFIID riid, LPVOID* ppv, REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD dwClsContext);
