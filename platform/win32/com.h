// A small COM runtime for user mode: the HRESULT-based IUnknown and IClassFactory, per-thread
// initialisation, in-process servers created through HKEY_CLASSES_ROOT\CLSID\{class id}\InprocServer32,
// class-id text, task memory, and the self-registration calls of an in-process server.
//
// The kernel's objects have their own IUnknown (platform/portcls/unknown.h, NTSTATUS-based); the two are
// never mixed in one source file.
#pragma once

#include "platform/base/guid.h"
#include "platform/base/status.h"
#include "platform/base/types.h"
#include "platform/kernel/object.h"

namespace com {

// {00000000-0000-0000-C000-000000000046}
inline constexpr IID IID_IUnknown = {
    0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
// {00000001-0000-0000-C000-000000000046}
inline constexpr IID IID_IClassFactory = {
    0x00000001, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

struct IUnknown {
  virtual HRESULT QueryInterface(REFIID iid, void** object) = 0;
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;

 protected:
  ~IUnknown() = default;  // objects go through Release
};

struct IClassFactory : IUnknown {
  virtual HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) = 0;
  virtual HRESULT LockServer(BOOL lock) = 0;

 protected:
  ~IClassFactory() = default;
};

}  // namespace com

using com::IClassFactory;
using com::IID_IClassFactory;
using com::IID_IUnknown;
using com::IUnknown;
using LPUNKNOWN = IUnknown*;
using LPCLASSFACTORY = IClassFactory*;
using OLECHAR = WCHAR;
using LPOLESTR = OLECHAR*;
using LPCOLESTR = const OLECHAR*;
using LPCLSID = CLSID*;

inline constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;
inline constexpr DWORD CLSCTX_INPROC_HANDLER = 0x2;
inline constexpr DWORD CLSCTX_LOCAL_SERVER = 0x4;
inline constexpr DWORD CLSCTX_ALL = 0x17;
inline constexpr DWORD COINIT_MULTITHREADED = 0x0;
inline constexpr DWORD COINIT_APARTMENTTHREADED = 0x2;

inline constexpr HRESULT RPC_E_CHANGED_MODE = (HRESULT)0x80010106;
inline constexpr HRESULT CO_E_NOTINITIALIZED = (HRESULT)0x800401F0;
inline constexpr HRESULT CO_E_ERRORINDLL = (HRESULT)0x800401F9;
inline constexpr HRESULT CO_E_CLASSSTRING = (HRESULT)0x800401F3;
inline constexpr HRESULT CO_S_NOTALLINTERFACES = (HRESULT)0x00080012;

constexpr HRESULT HRESULT_FROM_WIN32(DWORD error) {
  return error == 0 ? S_OK : static_cast<HRESULT>((error & 0x0000FFFF) | 0x80070000);
}

// The exports of an in-process server.
using LPFNGETCLASSOBJECT = HRESULT (*)(REFCLSID clsid, REFIID iid, LPVOID* object);
using LPFNCANUNLOADNOW = HRESULT (*)();
using LPFNREGISTERSERVER = HRESULT (*)();

// S_OK for the thread's first initialisation, S_FALSE for a further one (each is balanced by a
// CoUninitialize), RPC_E_CHANGED_MODE for another concurrency model than the first.
HRESULT CoInitialize(LPVOID reserved);
HRESULT CoInitializeEx(LPVOID reserved, DWORD coInit);
// When the last initialised thread of the process uninitialises, the servers COM loaded for it are freed.
void CoUninitialize();

// The class's factory from the server named by its InprocServer32 key (loaded once per process), asked
// for `iid`. REGDB_E_CLASSNOTREG without the key or without CLSCTX_INPROC_SERVER; the module's load error
// as an HRESULT; CO_E_ERRORINDLL when it lacks DllGetClassObject; CO_E_NOTINITIALIZED on a thread that did
// not initialise.
HRESULT CoGetClassObject(REFCLSID clsid, DWORD clsContext, LPVOID serverInfo, REFIID iid, LPVOID* object);
// The factory's CreateInstance (outer, iid), after CoGetClassObject; *object is null on failure.
// Patchable (platform/win32/detour_table.h).
HRESULT CoCreateInstance(REFCLSID clsid, LPUNKNOWN outer, DWORD clsContext, REFIID iid, LPVOID* object);

struct COSERVERINFO {
  DWORD dwReserved1;
  LPWSTR pwszName;
  void* pAuthInfo;
  DWORD dwReserved2;
};
struct MULTI_QI {
  const IID* pIID;
  IUnknown* pItf;
  HRESULT hr;
};
// One object of the class (in process only; the server information is not used), asked for each
// result's interface: S_OK when all were found, CO_S_NOTALLINTERFACES when some, E_NOINTERFACE when
// none; a creation failure answers it with every result's hr set to it. Patchable.
HRESULT CoCreateInstanceEx(REFCLSID clsid, LPUNKNOWN outer, DWORD clsContext, COSERVERINFO* serverInfo,
                           DWORD count, MULTI_QI* results);
// Frees the servers whose DllCanUnloadNow answers S_OK.
void CoFreeUnusedLibraries();

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" in task memory (CoTaskMemFree).
HRESULT StringFromCLSID(REFCLSID clsid, LPOLESTR* text);
// Characters written with the terminator (39), or 0 when `size` is too small.
int StringFromGUID2(REFGUID guid, LPOLESTR text, int size);
HRESULT CLSIDFromString(LPCOLESTR text, LPCLSID clsid);
LPVOID CoTaskMemAlloc(SIZE_T size);
void CoTaskMemFree(LPVOID block);

namespace sim {

// What a registration tool does with a server: loads it, calls its DllRegisterServer (or
// DllUnregisterServer) and frees it. The module's load error as an HRESULT, CO_E_ERRORINDLL without the
// export, else the export's answer.
HRESULT RegisterServer(LPCWSTR modulePath);
HRESULT UnregisterServer(LPCWSTR modulePath);
// Servers COM holds loaded for the process (null: the current one).
size_t LoadedServerCount(PEPROCESS process = nullptr);
// At the end of a process: forgets its COM state (its modules go with the process's other modules).
void EndProcessCom(PEPROCESS process);

}  // namespace sim
