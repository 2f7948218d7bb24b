/*
 * Creates in-process COM objects by finding a class's server path in the registry, loading that
 * module and asking its DllGetClassObject for a factory. A thread calls CoInitializeEx first; it
 * counts per thread in t_apartment and per process in the Runtime list, whose entry holds the
 * loaded servers. CoGetClassObject fills that entry through ServerModule, CoFreeUnusedLibraries
 * trims it and the last CoUninitialize removes it. One mutex guards the list and is released
 * before servers are loaded, called or freed. The rest handles class-id text, task memory and
 * self-registration.
 */
#include "platform/win32/com.h"
#include "platform/win32/detour_table.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "platform/base/wstring.h"
#include "platform/kernel/thread_context.h"
#include "platform/win32/error.h"
#include "platform/win32/module.h"
#include "platform/win32/registry.h"

namespace {

// 32 hex digits, 4 hyphens and 2 braces.
constexpr int kGuidTextChars = 38;  // without the terminator

// One thread's nesting depth and the model of its first initialisation; the model means something
// only while the depth is above 0.
struct Apartment {
  int initialisations = 0;
  DWORD model = 0;
};
const sim::ThreadValue<Apartment> t_apartment;

// Per process: its initialised threads and the servers loaded for them.
struct ProcessState {
  PEPROCESS process;
  int threads;
  std::vector<HMODULE> servers;
};

struct Runtime {
  std::mutex lock;
  std::vector<ProcessState> processes;
};

// Never deleted, so COM calls made during static destruction still find a live mutex and list.
Runtime& TheRuntime() {
  static Runtime* runtime = new Runtime();
  return *runtime;
}

// Call with the lock held, and drop the pointer when releasing it: adding or erasing a process
// moves the vector's elements.
ProcessState* StateOf(Runtime& runtime, PEPROCESS process) {
  for (ProcessState& state : runtime.processes)
    if (state.process == process) return &state;
  return nullptr;
}

// Call without the runtime lock: unloading can run a module's own code, and if that called back
// into COM it would block on the non-recursive mutex.
void FreeServers(std::vector<HMODULE> servers) {
  for (HMODULE server : servers) FreeLibrary(server);
}

// The server path of a class from its InprocServer32 default value; empty when not registered.
std::u16string ServerPathOf(REFCLSID clsid) {
  std::u16string key = u"CLSID\\" + sim::FormatGuidWide(clsid) + u"\\InprocServer32";
  HKEY handle;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS) return {};
  DWORD type = 0, size = 0;
  std::u16string path;
  // The first query only asks for type and size. The size is in bytes: "a.dll" stored with its
  // terminator is 12 bytes, so 6 characters are read and 5 remain once trailing NULs are stripped.
  if (RegQueryValueExW(handle, nullptr, nullptr, &type, nullptr, &size) == ERROR_SUCCESS &&
      (type == REG_SZ || type == REG_EXPAND_SZ) && size >= sizeof(WCHAR)) {
    path.resize(size / sizeof(WCHAR));
    if (RegQueryValueExW(handle, nullptr, nullptr, &type, reinterpret_cast<LPBYTE>(path.data()), &size) !=
        ERROR_SUCCESS)
      path.clear();
    while (!path.empty() && path.back() == u'\0') path.pop_back();
  }
  RegCloseKey(handle);
  return path;
}

// The loaded server module of a path for the calling process, loading it the first time.
HRESULT ServerModule(const std::u16string& path, HMODULE* module) {
  Runtime& runtime = TheRuntime();
  PEPROCESS process = PsGetCurrentProcess();
  {
    std::lock_guard<std::mutex> guard(runtime.lock);
    if (ProcessState* state = StateOf(runtime, process)) {
      for (HMODULE server : state->servers) {
        // Servers are kept as handles without their paths, so the path is resolved to a module and
        // compared with each.
        if (GetModuleHandleW(path.c_str()) == server) {
          *module = server;
          return S_OK;
        }
      }
    }
  }
  HMODULE loaded = LoadLibraryW(path.c_str());
  if (!loaded) return HRESULT_FROM_WIN32(GetLastError());
  std::lock_guard<std::mutex> guard(runtime.lock);
  // Looked up again because the lock was free during the load: the earlier entry may have moved or
  // gone.
  ProcessState* state = StateOf(runtime, process);
  if (!state) {  // the last thread uninitialised meanwhile
    FreeLibrary(loaded);
    return CO_E_NOTINITIALIZED;
  }
  // The entry now owns the reference LoadLibraryW took; FreeServers gives it back.
  state->servers.push_back(loaded);
  *module = loaded;
  return S_OK;
}

// The module stays loaded only for the one call, and COM's server list is not touched. A load
// error of 126 is answered as 0x8007007E.
HRESULT CallRegistration(LPCWSTR modulePath, const char* exportName) {
  HMODULE module = LoadLibraryW(modulePath);
  if (!module) return HRESULT_FROM_WIN32(GetLastError());
  auto call = reinterpret_cast<LPFNREGISTERSERVER>(GetProcAddress(module, exportName));
  HRESULT result = call ? call() : CO_E_ERRORINDLL;
  FreeLibrary(module);
  return result;
}

}  // namespace

HRESULT CoInitialize(LPVOID reserved) { return CoInitializeEx(reserved, COINIT_APARTMENTTHREADED); }

HRESULT CoInitializeEx(LPVOID, DWORD coInit) {
  Apartment& apartment = t_apartment.Get();
  if (apartment.initialisations > 0) {
    // A refused call is not counted, so it must not be balanced by a CoUninitialize.
    if (apartment.model != coInit) return RPC_E_CHANGED_MODE;
    apartment.initialisations++;
    return S_FALSE;
  }
  Runtime& runtime = TheRuntime();
  std::lock_guard<std::mutex> guard(runtime.lock);
  PEPROCESS process = PsGetCurrentProcess();
  // Only a thread's first initialisation gets here, so the process count is of threads, not of
  // calls.
  if (ProcessState* state = StateOf(runtime, process))
    state->threads++;
  else
    runtime.processes.push_back({process, 1, {}});
  apartment.initialisations = 1;
  apartment.model = coInit;
  return S_OK;
}

void CoUninitialize() {
  Apartment& apartment = t_apartment.Get();
  // An unbalanced call does nothing; a nested one only lowers the depth.
  if (apartment.initialisations == 0 || --apartment.initialisations > 0) return;
  std::vector<HMODULE> servers;
  {
    Runtime& runtime = TheRuntime();
    std::lock_guard<std::mutex> guard(runtime.lock);
    ProcessState* state = StateOf(runtime, PsGetCurrentProcess());
    if (!state || --state->threads > 0) return;
    // The handles are moved out before the entry is erased, so they can be freed after the lock is
    // released.
    servers = std::move(state->servers);
    runtime.processes.erase(runtime.processes.begin() + (state - runtime.processes.data()));
  }
  FreeServers(std::move(servers));
}

HRESULT CoGetClassObject(REFCLSID clsid, DWORD clsContext, LPVOID, REFIID iid, LPVOID* object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (t_apartment.Get().initialisations == 0) return CO_E_NOTINITIALIZED;
  // One bit decides: CLSCTX_ALL (0x17) contains 0x1 and passes, CLSCTX_LOCAL_SERVER (0x4) alone
  // does not.
  if (!(clsContext & CLSCTX_INPROC_SERVER)) return REGDB_E_CLASSNOTREG;
  const std::u16string path = ServerPathOf(clsid);
  if (path.empty()) return REGDB_E_CLASSNOTREG;
  HMODULE module = nullptr;
  HRESULT result = ServerModule(path, &module);
  if (FAILED(result)) return result;
  auto getClassObject = reinterpret_cast<LPFNGETCLASSOBJECT>(GetProcAddress(module, "DllGetClassObject"));
  if (!getClassObject) return CO_E_ERRORINDLL;
  return getClassObject(clsid, iid, object);
}

namespace {

HRESULT CoCreateInstanceImplementation(REFCLSID clsid, LPUNKNOWN outer, DWORD clsContext, REFIID iid,
                                       LPVOID* object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  IClassFactory* factory = nullptr;
  HRESULT result =
      CoGetClassObject(clsid, clsContext, nullptr, IID_IClassFactory, reinterpret_cast<LPVOID*>(&factory));
  if (FAILED(result)) return result;
  result = factory->CreateInstance(outer, iid, object);
  // The factory was needed for this one object only; its reference is dropped whether or not
  // CreateInstance succeeded.
  factory->Release();
  if (FAILED(result)) *object = nullptr;
  return result;
}

HRESULT CoCreateInstanceExImplementation(REFCLSID clsid, LPUNKNOWN outer, DWORD clsContext, COSERVERINFO*,
                                         DWORD count, MULTI_QI* results) {
  if (count == 0 || !results) return E_INVALIDARG;
  // Preset so that entries skipped below for a null pIID still carry a defined answer.
  for (DWORD i = 0; i < count; ++i) {
    results[i].pItf = nullptr;
    results[i].hr = E_NOINTERFACE;
  }
  IUnknown* object = nullptr;
  // Calls the implementation directly, so a detour on CoCreateInstance does not see objects
  // created here.
  HRESULT result = CoCreateInstanceImplementation(clsid, outer, clsContext, IID_IUnknown,
                                                  reinterpret_cast<LPVOID*>(&object));
  if (FAILED(result)) {
    for (DWORD i = 0; i < count; ++i) results[i].hr = result;
    return result;
  }
  DWORD found = 0;
  for (DWORD i = 0; i < count; ++i) {
    if (!results[i].pIID) continue;
    results[i].hr = object->QueryInterface(*results[i].pIID, reinterpret_cast<LPVOID*>(&results[i].pItf));
    if (SUCCEEDED(results[i].hr)) ++found;
    else results[i].pItf = nullptr;
  }
  // Drops the creation reference; the object lives on through the interfaces handed out, or goes
  // away if none was found.
  object->Release();
  // A skipped entry counts as not found: two hits out of three give CO_S_NOTALLINTERFACES.
  return found == count ? S_OK : found > 0 ? CO_S_NOTALLINTERFACES : E_NOINTERFACE;
}

// Pairs each public function with its body. The bodies do not look for a detour on themselves, so
// calling one cannot loop back into the detour.
const sim::DetourEntryRegistration g_coCreateInstanceEntry(&CoCreateInstance, &CoCreateInstanceImplementation);
const sim::DetourEntryRegistration g_coCreateInstanceExEntry(&CoCreateInstanceEx,
                                                             &CoCreateInstanceExImplementation);

}  // namespace

HRESULT CoCreateInstance(REFCLSID clsid, LPUNKNOWN outer, DWORD clsContext, REFIID iid, LPVOID* object) {
  if (auto detour = sim::DetourOf(&CoCreateInstance)) return detour(clsid, outer, clsContext, iid, object);
  return CoCreateInstanceImplementation(clsid, outer, clsContext, iid, object);
}

HRESULT CoCreateInstanceEx(REFCLSID clsid, LPUNKNOWN outer, DWORD clsContext, COSERVERINFO* serverInfo,
                           DWORD count, MULTI_QI* results) {
  if (auto detour = sim::DetourOf(&CoCreateInstanceEx))
    return detour(clsid, outer, clsContext, serverInfo, count, results);
  return CoCreateInstanceExImplementation(clsid, outer, clsContext, serverInfo, count, results);
}

void CoFreeUnusedLibraries() {
  std::vector<HMODULE> servers;
  {
    Runtime& runtime = TheRuntime();
    std::lock_guard<std::mutex> guard(runtime.lock);
    ProcessState* state = StateOf(runtime, PsGetCurrentProcess());
    if (!state) return;
    // A copy, so the servers can be asked below without holding the lock.
    servers = state->servers;
  }
  std::vector<HMODULE> unused;
  for (HMODULE server : servers) {
    auto canUnload = reinterpret_cast<LPFNCANUNLOADNOW>(GetProcAddress(server, "DllCanUnloadNow"));
    // A server without the export is kept until the process's last thread uninitialises.
    if (canUnload && canUnload() == S_OK) unused.push_back(server);
  }
  {
    Runtime& runtime = TheRuntime();
    std::lock_guard<std::mutex> guard(runtime.lock);
    // The entry is looked up anew because it may have gone while the servers were being asked.
    if (ProcessState* state = StateOf(runtime, PsGetCurrentProcess()))
      std::erase_if(state->servers,
                    [&](HMODULE s) { return std::count(unused.begin(), unused.end(), s) > 0; });
  }
  FreeServers(std::move(unused));
}

HRESULT StringFromCLSID(REFCLSID clsid, LPOLESTR* text) {
  if (!text) return E_INVALIDARG;
  *text = static_cast<LPOLESTR>(CoTaskMemAlloc((kGuidTextChars + 1) * sizeof(OLECHAR)));
  if (!*text) return E_OUTOFMEMORY;
  // The caller owns the block: 39 characters, 78 bytes.
  StringFromGUID2(clsid, *text, kGuidTextChars + 1);
  return S_OK;
}

int StringFromGUID2(REFGUID guid, LPOLESTR text, int size) {
  if (!text || size < kGuidTextChars + 1) return 0;
  std::u16string formatted = sim::FormatGuidWide(guid);
  std::copy(formatted.begin(), formatted.end(), text);
  text[formatted.size()] = u'\0';
  return static_cast<int>(formatted.size()) + 1;
}

HRESULT CLSIDFromString(LPCOLESTR text, LPCLSID clsid) {
  if (!text || !clsid) return E_INVALIDARG;
  std::u16string_view view(text);
  // The length is checked first, so text without braces (36 characters) is refused before parsing.
  if (view.size() != kGuidTextChars || !sim::ParseGuid(view, clsid)) return CO_E_CLASSSTRING;
  return S_OK;
}

// A request for 0 bytes still gets a block of its own, so null means only that memory ran out.
LPVOID CoTaskMemAlloc(SIZE_T size) { return std::malloc(size ? size : 1); }

void CoTaskMemFree(LPVOID block) { std::free(block); }

namespace sim {

HRESULT RegisterServer(LPCWSTR modulePath) { return CallRegistration(modulePath, "DllRegisterServer"); }

HRESULT UnregisterServer(LPCWSTR modulePath) { return CallRegistration(modulePath, "DllUnregisterServer"); }

size_t LoadedServerCount(PEPROCESS process) {
  if (!process) process = PsGetCurrentProcess();
  Runtime& runtime = TheRuntime();
  std::lock_guard<std::mutex> guard(runtime.lock);
  ProcessState* state = StateOf(runtime, process);
  return state ? state->servers.size() : 0;
}

void EndProcessCom(PEPROCESS process) {
  Runtime& runtime = TheRuntime();
  std::lock_guard<std::mutex> guard(runtime.lock);
  // Drops the handles without FreeLibrary. A CoUninitialize arriving later finds no entry and
  // returns.
  std::erase_if(runtime.processes, [&](const ProcessState& state) { return state.process == process; });
}

}  // namespace sim
