// The module "dsound.dll": its exports (by name, and ordinals 1, 10 and 11), the class factory of
// CLSID_DirectSound, CLSID_DirectSound8 and CLSID_DirectSoundPrivate, the private device enumeration, the
// registration of those classes, and the tear-down of a process's objects when it lets the module go.
#include <cstring>
#include <string>

#include "platform/base/wstring.h"
#include "platform/dsound/dsound_objects.h"
#include "platform/dsound/dsound_sim.h"
#include "platform/win32/detour_table.h"
#include "platform/win32/error.h"
#include "platform/win32/module.h"
#include "platform/win32/registry.h"
#include "platform/win32/version_info.h"

namespace dsound {
namespace {

// Turns a program's requests for DirectSound into objects, by two roads. The creation exports
// first look for a detour and otherwise run their Implementation functions, which check pointers
// and aggregation before they build anything. COM clients go through DllGetClassObject to a
// ClassFactory, which makes either a device that still needs Initialize or the PrivateProperties
// object that reports devices through a callback. DllCanUnloadNow weighs the process's live
// objects together with the lock count here, and DllMain abandons those objects at detach.
LONG g_locks = 0;

// One factory class serves all three class ids: the id given at construction decides in
// CreateInstance what is built. The count starts at 1 for the creator, who must release that
// reference after handing out another.
class ClassFactory final : public IClassFactory {
 public:
  explicit ClassFactory(const CLSID& clsid) : clsid_(clsid) {}
  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (iid != IID_IUnknown && iid != IID_IClassFactory) return E_NOINTERFACE;
    AddRef();
    *object = static_cast<IClassFactory*>(this);
    return S_OK;
  }
  ULONG AddRef() override { return ULONG(++refs_); }
  ULONG Release() override {
    // The count is copied to a local because the object may be gone after the delete, so the
    // return value cannot be read from the member.
    const LONG left = --refs_;
    if (left == 0) delete this;
    return ULONG(left);
  }
  // The device objects come uninitialised, as from CoCreateInstance.
  HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    IUnknown* made;
    // DllGetClassObject lets just three ids through, so whatever is not the private class is a
    // device, and the flag tells the DirectSound8 form from the older one.
    if (clsid_ == CLSID_DirectSoundPrivate) {
      made = new PrivateProperties();
    } else {
      made = static_cast<IDirectSound8*>(new Device(clsid_ == CLSID_DirectSound8));
    }
    // The query adds the caller's reference and the Release drops the one from construction. If
    // the interface is refused, that Release is what frees the new object, and the caller keeps
    // the null stored above.
    const HRESULT hr = made->QueryInterface(iid, object);
    made->Release();
    return hr;
  }
  // Locks from every factory share one count, so a client can keep the module loaded while it
  // holds no device. Each TRUE must be paired with a later FALSE, or DllCanUnloadNow keeps
  // answering S_FALSE.
  HRESULT LockServer(BOOL lock) override {
    g_locks += lock ? 1 : -1;
    return S_OK;
  }

 private:
  CLSID clsid_;
  LONG refs_ = 1;
};

std::string Ansi(const std::u16string& text) {
  std::string out;
  for (char16_t c : text) out.push_back(sim::AnsiFromWide(c));
  return out;
}

}  // namespace

// ---- the private enumeration ----

PrivateProperties::PrivateProperties() { Expose(static_cast<IKsPropertySet*>(this)); }

HRESULT PrivateProperties::QueryInterface(REFIID iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (iid != IID_IUnknown && iid != IID_IKsPropertySet) return E_NOINTERFACE;
  AddRef();
  *object = static_cast<IKsPropertySet*>(this);
  return S_OK;
}

ULONG PrivateProperties::AddRef() { return ULONG(++refs_); }
ULONG PrivateProperties::Release() {
  const LONG left = --refs_;
  if (left == 0) delete this;
  return ULONG(left);
}

// Answers a single property, the ANSI enumeration, by calling the client back once per device,
// render devices first and capture devices after them. The qualifier arguments are ignored. A
// client that ends the enumeration early still gets DS_OK, so the result does not tell whether the
// list was complete.
HRESULT PrivateProperties::Get(REFGUID set, ULONG id, LPVOID, ULONG, LPVOID data, ULONG dataLength,
                               ULONG* returned) {
  if (set != DSPROPSETID_DirectSoundDevice) return E_PROP_SET_UNSUPPORTED;
  if (id != DSPROPERTY_DIRECTSOUNDDEVICE_ENUMERATE_A) return E_PROP_ID_UNSUPPORTED;
  if (!data || dataLength < sizeof(DSPROPERTY_DIRECTSOUNDDEVICE_ENUMERATE_A_DATA)) return DSERR_INVALIDPARAM;
  // The request is copied out, so a callback that writes over the caller's buffer cannot change
  // the function or context used for the remaining devices.
  DSPROPERTY_DIRECTSOUNDDEVICE_ENUMERATE_A_DATA request;
  std::memcpy(&request, data, sizeof request);
  if (!request.Callback) return DSERR_INVALIDPARAM;
  for (const bool capture : {false, true}) {
    const std::vector<sim::AudioEndpoint> devices = DeviceList(capture);
    for (size_t i = 0; i < devices.size(); ++i) {
      // These strings back the pointers in the record and die at the end of the iteration, so a
      // callback that wants to keep the text must copy it before it returns.
      std::string description = Ansi(devices[i].name), module = "RVHDAudio.sys", path = Ansi(devices[i].path);
      DSPROPERTY_DIRECTSOUNDDEVICE_DESCRIPTION_A_DATA record{};
      record.Type = DIRECTSOUNDDEVICE_TYPE_WDM;
      record.DataFlow = capture ? DIRECTSOUNDDEVICE_DATAFLOW_CAPTURE : DIRECTSOUNDDEVICE_DATAFLOW_RENDER;
      record.DeviceId = devices[i].deviceId;
      record.Description = description.data();
      record.Module = module.data();
      record.Interface = path.data();
      // The index starts again at 0 for the capture flow. With three render and two capture
      // devices the callback sees 0, 1, 2 and then 0, 1.
      record.WaveDeviceId = ULONG(i);
      if (!request.Callback(&record, request.Context)) {
        if (returned) *returned = sizeof request;
        return DS_OK;
      }
    }
  }
  if (returned) *returned = sizeof request;
  return DS_OK;
}

HRESULT PrivateProperties::Set(REFGUID set, ULONG, LPVOID, ULONG, LPVOID, ULONG) {
  return set == DSPROPSETID_DirectSoundDevice ? E_PROP_ID_UNSUPPORTED : E_PROP_SET_UNSUPPORTED;
}

// The answer is cleared before the checks, so a caller that ignores an error code reads no support
// rather than an old value.
HRESULT PrivateProperties::QuerySupport(REFGUID set, ULONG id, ULONG* support) {
  if (!support) return DSERR_INVALIDPARAM;
  *support = 0;
  if (set != DSPROPSETID_DirectSoundDevice) return E_PROP_SET_UNSUPPORTED;
  if (id != DSPROPERTY_DIRECTSOUNDDEVICE_ENUMERATE_A) return E_PROP_ID_UNSUPPORTED;
  *support = KSPROPERTY_SUPPORT_GET;
  return DS_OK;
}

}  // namespace dsound

using namespace dsound;

namespace {

// Makes the older device form. CreateDevice fills an IDirectSound8 pointer, which cannot be passed
// through the caller's IDirectSound argument, hence the local that is converted afterwards.
HRESULT DirectSoundCreateImplementation(const GUID* device, IDirectSound** object, IUnknown* outer) {
  if (!object) return DSERR_INVALIDPARAM;
  *object = nullptr;
  if (outer) return DSERR_NOAGGREGATION;
  IDirectSound8* made = nullptr;
  const HRESULT hr = CreateDevice(device, false, &made);
  *object = made;
  return hr;
}

HRESULT DirectSoundCreate8Implementation(const GUID* device, IDirectSound8** object, IUnknown* outer) {
  if (!object) return DSERR_INVALIDPARAM;
  *object = nullptr;
  if (outer) return DSERR_NOAGGREGATION;
  return CreateDevice(device, true, object);
}

// Builds the full duplex object and lets its Initialize make both buffers. The object pointer is
// handed over on success alone; on failure the half-made object is released here and the caller's
// pointer stays null.
HRESULT DirectSoundFullDuplexCreateImplementation(const GUID* captureDevice, const GUID* renderDevice,
                                    const DSCBUFFERDESC* captureDesc, const DSBUFFERDESC* renderDesc, HWND window,
                                    DWORD level, IDirectSoundFullDuplex** object,
                                    IDirectSoundCaptureBuffer8** captureBuffer, IDirectSoundBuffer8** renderBuffer,
                                    IUnknown* outer) {
  if (!object || !captureBuffer || !renderBuffer) return DSERR_INVALIDPARAM;
  *object = nullptr;
  if (outer) return DSERR_NOAGGREGATION;
  auto* made = new FullDuplex();
  const HRESULT hr = made->Initialize(captureDevice, renderDevice, captureDesc, renderDesc, window, level,
                                      captureBuffer, renderBuffer);
  if (FAILED(hr)) {
    made->Release();
    return hr;
  }
  *object = made;
  return DS_OK;
}

}  // namespace

extern "C" {

// The three creation exports are patchable: a process's detour hears the call first.
HRESULT DirectSoundCreate(const GUID* device, IDirectSound** object, IUnknown* outer) {
  // A detour gets the arguments unchanged and its result is returned as it stands. Without one,
  // the Implementation does the work.
  if (auto detour = sim::DetourOf(&DirectSoundCreate)) return detour(device, object, outer);
  return DirectSoundCreateImplementation(device, object, outer);
}

HRESULT DirectSoundCreate8(const GUID* device, IDirectSound8** object, IUnknown* outer) {
  if (auto detour = sim::DetourOf(&DirectSoundCreate8)) return detour(device, object, outer);
  return DirectSoundCreate8Implementation(device, object, outer);
}

HRESULT DirectSoundFullDuplexCreate(const GUID* captureDevice, const GUID* renderDevice,
                                    const DSCBUFFERDESC* captureDesc, const DSBUFFERDESC* renderDesc, HWND window,
                                    DWORD level, IDirectSoundFullDuplex** object,
                                    IDirectSoundCaptureBuffer8** captureBuffer, IDirectSoundBuffer8** renderBuffer,
                                    IUnknown* outer) {
  if (auto detour = sim::DetourOf(&DirectSoundFullDuplexCreate))
    return detour(captureDevice, renderDevice, captureDesc, renderDesc, window, level, object, captureBuffer,
                  renderBuffer, outer);
  return DirectSoundFullDuplexCreateImplementation(captureDevice, renderDevice, captureDesc, renderDesc, window,
                                                   level, object, captureBuffer, renderBuffer, outer);
}

}  // extern "C"

namespace {
// Static registrations, made when the module is initialised, pair each export's address with the
// function holding its real body. A new patchable export needs such an entry as well as the
// DetourOf test in its own body.
const sim::DetourEntryRegistration g_createEntry(&DirectSoundCreate, &DirectSoundCreateImplementation);
const sim::DetourEntryRegistration g_create8Entry(&DirectSoundCreate8, &DirectSoundCreate8Implementation);
const sim::DetourEntryRegistration g_fullDuplexEntry(&DirectSoundFullDuplexCreate,
                                                     &DirectSoundFullDuplexCreateImplementation);
}  // namespace

extern "C" {

HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, LPVOID* object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (clsid != CLSID_DirectSound && clsid != CLSID_DirectSound8 && clsid != CLSID_DirectSoundPrivate)
    return CLASS_E_CLASSNOTAVAILABLE;
  // The count goes 1, 2, 1 when the interface is known. When it is not, it goes 1, 0 and the
  // Release deletes the factory.
  auto* factory = new ClassFactory(clsid);
  const HRESULT hr = factory->QueryInterface(iid, object);
  factory->Release();
  return hr;
}

// Both counts must be zero: the objects of the calling process and the server locks. A factory is
// not among the counted objects, which is why a client that keeps just a factory takes a lock.
HRESULT DllCanUnloadNow() { return ProcessObjects(PsGetCurrentProcess()) == 0 && g_locks == 0 ? S_OK : S_FALSE; }

// The classes under HKCR\CLSID, served by this module from the system folder.
HRESULT DllRegisterServer() {
  // Stops at the first class that fails, and the keys written for earlier classes stay. Running it
  // again is harmless, as an existing key is opened and its values are overwritten.
  for (const CLSID& clsid : {CLSID_DirectSound, CLSID_DirectSound8, CLSID_DirectSoundPrivate}) {
    const std::u16string path = u"CLSID\\" + sim::FormatGuidWide(clsid) + u"\\InprocServer32";
    HKEY key;
    if (RegCreateKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
        ERROR_SUCCESS)
      return SELFREG_E_CLASS;
    const std::u16string server = kDirectSoundModulePath;
    const std::u16string model = u"Both";
    // The null name sets the key's default value, where COM looks for the server path. Sizes are
    // in bytes and include the terminator: u"Both" is (4 + 1) * 2 = 10 bytes.
    LSTATUS status = RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(server.c_str()),
                                    DWORD((server.size() + 1) * sizeof(WCHAR)));
    if (status == ERROR_SUCCESS)
      status = RegSetValueExW(key, u"ThreadingModel", 0, REG_SZ, reinterpret_cast<const BYTE*>(model.c_str()),
                              DWORD((model.size() + 1) * sizeof(WCHAR)));
    // Closed before the status is looked at, so the handle is released on the failing path too.
    RegCloseKey(key);
    if (status != ERROR_SUCCESS) return SELFREG_E_CLASS;
  }
  return S_OK;
}

// A process letting the module go (or ending) takes every object it still holds with it.
BOOL DllMain(HINSTANCE, DWORD reason, LPVOID) {
  // Thread notices and the attach need nothing. The reserved argument is ignored, so FreeLibrary
  // and a process's end take the same path.
  if (reason == DLL_PROCESS_DETACH) AbandonProcessObjects(PsGetCurrentProcess());
  return TRUE;
}

// The fixed part of the module's version resource: a 32-bit Windows NT file.
extern const VS_FIXEDFILEINFO RvModuleVersion = {VS_FFI_SIGNATURE, 0x00010000, 0x0006000A, 0, 0x0006000A, 0, 0x3F, 0,
                                                 VOS_NT_WINDOWS32, 2, 0, 0, 0};

// The entry with a null name ends the table, so new ordinals go in before it.
extern const ModuleOrdinal RvModuleOrdinals[] = {{kDirectSoundCreateOrdinal, "DirectSoundCreate"},
                                                 {kDirectSoundFullDuplexCreateOrdinal, "DirectSoundFullDuplexCreate"},
                                                 {kDirectSoundCreate8Ordinal, "DirectSoundCreate8"},
                                                 {0, nullptr}};

}  // extern "C"
