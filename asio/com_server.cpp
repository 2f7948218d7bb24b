// The in-process server around the ASIO driver object: the class table, the class factory, the entry
// point and the four exports.
#include <atomic>
#include <cstdio>
#include <new>

#include "asio/asio_driver.h"
#include "asio/registration.h"
#include "platform/win32/debug_output.h"
#include "platform/win32/message_box.h"
#include "platform/win32/module.h"

HINSTANCE g_hInst = nullptr;

namespace {

// Net count of LockServer calls, TRUE adding one and FALSE taking one away; while it is above
// zero, DllCanUnloadNow answers S_FALSE even with no live object.
std::atomic<long> g_locks{0};

constexpr char kMessageTitle[] = "ASIO Driver for Orlo Tessary";

// One COM class the server offers. `create` reports in two ways that CreateInstance tells apart:
// null means no memory, while an object with a failed `result` must still be deleted by the
// caller.
struct AsioClassTemplate {
  const char16_t* name;
  const CLSID* clsid;
  INonDelegatingUnknown* (*create)(IUnknown* outer, HRESULT* result);
};

const AsioClassTemplate kClassTemplates[] = {{u"ASIOORLOTESSARY", &CLSID_ASIO_DRIVER, CreateAsioDriver}};

// Starts with no references, so DllGetClassObject takes the first one for the host; the Release
// that brings the count back to zero deletes the object, which therefore has to come from new.
class CAsioClassFactory final : public IClassFactory {
 public:
  explicit CAsioClassFactory(const AsioClassTemplate* row) : row_(row) { ++g_liveObjects; }
  ~CAsioClassFactory() { --g_liveObjects; }

  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (iid != IID_IUnknown && iid != IID_IClassFactory) return E_NOINTERFACE;
    *object = static_cast<IClassFactory*>(this);
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ULONG(++references_); }
  ULONG Release() override {
    const long count = --references_;
    if (count == 0) delete this;
    return ULONG(count);
  }

  HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    // COM's aggregation rule: an outer object may ask only for IUnknown at creation, since it
    // needs the inner object's own, non-delegating one.
    if (outer && iid != IID_IUnknown) return E_NOINTERFACE;
    HRESULT result = S_OK;
    INonDelegatingUnknown* created = row_->create(outer, &result);
    if (!created) return E_OUTOFMEMORY;
    if (FAILED(result)) {
      delete created;
      return result;
    }
    // The factory's own reference spans the query; after the release below, only what the query
    // took for the host is left.
    created->NonDelegatingAddRef();
    result = created->NonDelegatingQueryInterface(iid, object);
    created->NonDelegatingRelease();
    return result;
  }
  HRESULT LockServer(BOOL lock) override {
    g_locks += lock ? 1 : -1;
    return S_OK;
  }

 private:
  const AsioClassTemplate* row_;
  long references_ = 0;
};

// Shows the code in a box, waits until it is dismissed and returns -1, which as a negative HRESULT
// counts as failure: kRegNoModule gives "Register Server failed ! (-101)".
HRESULT Report(const char* format, int code) {
  char text[128];
  std::snprintf(text, sizeof text, format, code);
  MessageBoxA(nullptr, text, kMessageTitle, MB_OK);
  return -1;
}

}  // namespace

extern "C" BOOL DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    OutputDebugStringA("DLL_PROCESS_ATTACH\n");
    DisableThreadLibraryCalls(instance);
    g_hInst = instance;
  } else if (reason == DLL_PROCESS_DETACH) {
    OutputDebugStringA("DLL_PROCESS_DETACH\n");
  }
  return TRUE;
}

extern "C" HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, LPVOID* object) {
  if (iid != IID_IUnknown && iid != IID_IClassFactory) return E_NOINTERFACE;
  if (!object) return E_POINTER;
  for (const AsioClassTemplate& row : kClassTemplates) {
    if (clsid != *row.clsid) continue;
    auto* factory = new (std::nothrow) CAsioClassFactory(&row);
    *object = factory;
    if (!factory) return E_OUTOFMEMORY;
    factory->AddRef();
    return S_OK;
  }
  return CLASS_E_CLASSNOTAVAILABLE;
}

// Class factories count as live objects: a host may hold one without any driver object.
extern "C" HRESULT DllCanUnloadNow() { return g_locks > 0 || g_liveObjects > 0 ? S_FALSE : S_OK; }

// The module is looked up by file name, so a DLL loaded under another name ends with kRegNoModule
// before the registry is touched.
extern "C" HRESULT DllRegisterServer() {
  HMODULE module = GetModuleHandleW(u"Asiolink.dll");
  const int result = module ? RegisterAsioServer(CLSID_ASIO_DRIVER, module) : kRegNoModule;
  return result == 0 ? 0 : Report("Register Server failed ! (%d)", result);
}

extern "C" HRESULT DllUnregisterServer() {
  HMODULE module = GetModuleHandleW(u"Asiolink.dll");
  const int result = module ? UnregisterAsioServer(CLSID_ASIO_DRIVER, module) : kRegNoModule;
  return result == 0 ? 0 : Report("Unregister Server failed ! (%d)", result);
}
