// An in-process server of one class, as the system's DLLs are: an entry point, the four COM exports, and a
// plain export for GetProcAddress.
#include "platform/win32/tests/com_test_server.h"

#include <atomic>
#include <new>
#include <string>

#include "platform/win32/debug_output.h"
#include "platform/win32/error.h"
#include "platform/win32/module.h"
#include "platform/win32/registry.h"

namespace {

HINSTANCE g_instance = nullptr;
// Adders and factories are both counted in g_objects, while g_locks holds the balance of
// LockServer calls. DllCanUnloadNow returns S_OK only when both are zero.
std::atomic<long> g_objects{0};
std::atomic<long> g_locks{0};

// Reference counting and the query of one interface, for both classes of the server.
template <class Interface, const IID& kInterfaceId>
class ServerObject : public Interface {
 public:
  ServerObject() { ++g_objects; }
  virtual ~ServerObject() { --g_objects; }
  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    if (iid != IID_IUnknown && iid != kInterfaceId) {
      *object = nullptr;
      return E_NOINTERFACE;
    }
    *object = static_cast<Interface*>(this);
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ULONG(++references_); }
  // The new count goes into a local because no member may be read after "delete this".
  ULONG Release() override {
    long left = --references_;
    if (left == 0) delete this;
    return ULONG(left);
  }

 private:
  // The count starts at zero, not one, so whoever creates an object must call AddRef before
  // anything that could call Release.
  std::atomic<long> references_{0};
};

class Adder final : public ServerObject<ITestAdder, IID_ITestAdder> {
 public:
  int Add(int a, int b) override { return a + b; }
};

class Factory final : public ServerObject<IClassFactory, IID_IClassFactory> {
 public:
  HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    auto* adder = new (std::nothrow) Adder;
    if (!adder) return E_OUTOFMEMORY;
    // This reference belongs to the function and keeps the adder alive during the query. On
    // success the count goes 1, 2, then back to 1, which is the caller's. On a failed query it
    // goes from 1 to 0 and Release deletes the adder.
    adder->AddRef();
    HRESULT result = adder->QueryInterface(iid, object);
    adder->Release();
    return result;
  }
  HRESULT LockServer(BOOL lock) override {
    g_locks += lock ? 1 : -1;
    return S_OK;
  }
};

std::u16string ServerKey() { return u"CLSID\\" + sim::FormatGuidWide(CLSID_TestAdder) + u"\\InprocServer32"; }

}  // namespace

extern "C" BOOL DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    g_instance = instance;
    DisableThreadLibraryCalls(instance);
    OutputDebugStringA("test server: process attach\n");
  } else if (reason == DLL_PROCESS_DETACH) {
    OutputDebugStringA("test server: process detach\n");
  }
  return TRUE;
}

extern "C" HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, LPVOID* object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (clsid != CLSID_TestAdder) return CLASS_E_CLASSNOTAVAILABLE;
  auto* factory = new (std::nothrow) Factory;
  if (!factory) return E_OUTOFMEMORY;
  // The same temporary reference as in CreateInstance: an unsupported iid leaves the count at 1,
  // and the Release below destroys the factory.
  factory->AddRef();
  HRESULT result = factory->QueryInterface(iid, object);
  factory->Release();
  return result;
}

extern "C" HRESULT DllCanUnloadNow() { return g_objects == 0 && g_locks == 0 ? S_OK : S_FALSE; }

extern "C" HRESULT DllRegisterServer() {
  WCHAR path[260];
  DWORD length = GetModuleFileNameW(g_instance, path, 260);
  // A path that doesn't fit is cut and reported as the full buffer size, so 260 means truncated
  // and must not be registered.
  if (length == 0 || length >= 260) return SELFREG_E_CLASS;
  HKEY key;
  if (RegCreateKeyExW(HKEY_CLASSES_ROOT, ServerKey().c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                      nullptr) != ERROR_SUCCESS)
    return SELFREG_E_CLASS;
  // The null name selects the key's default value. The length returned above leaves out the
  // terminator, and the size is in bytes, hence (length + 1) * sizeof(WCHAR).
  LSTATUS status = RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(path),
                                  (length + 1) * sizeof(WCHAR));
  RegCloseKey(key);
  return status == ERROR_SUCCESS ? S_OK : SELFREG_E_CLASS;
}

extern "C" HRESULT DllUnregisterServer() {
  HKEY key;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, ServerKey().c_str(), 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS)
    return S_OK;
  // Only the default value is removed and the key stays. The result is ignored, so a second call
  // also returns S_OK.
  RegDeleteValueW(key, nullptr);
  RegCloseKey(key);
  return S_OK;
}

extern "C" int TestAdd(int a, int b) { return a + b; }

// TestAdd is also export ordinal 3.
extern "C" const ModuleOrdinal RvModuleOrdinals[] = {{3, "TestAdd"}, {0, nullptr}};
