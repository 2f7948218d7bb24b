// Modules of a simulated process: the system's DLLs are shared libraries of the host, installed in the
// machine (or found in the host's module directories) and loaded with dlopen. Each process keeps its own list of loaded modules with
// their load counts; a module's "DllMain" export (when it has one) hears DLL_PROCESS_ATTACH when the
// process loads it and DLL_PROCESS_DETACH when its last reference goes. A DLL's calls into the platform
// resolve against the program that loads it (see rv_module and rv_module_host in cmake/Rv.cmake).
#pragma once

#include <string>

#include "platform/base/types.h"
#include "platform/kernel/object.h"

struct HINSTANCE__;
using HINSTANCE = HINSTANCE__*;
using HMODULE = HINSTANCE;
// Generic: a cast to the export's real type is needed before a call (void (*)() casts without warnings).
using FARPROC = void (*)();

inline constexpr DWORD DLL_PROCESS_DETACH = 0;
inline constexpr DWORD DLL_PROCESS_ATTACH = 1;
inline constexpr DWORD DLL_THREAD_ATTACH = 2;
inline constexpr DWORD DLL_THREAD_DETACH = 3;

inline constexpr DWORD ERROR_MOD_NOT_FOUND = 126;
inline constexpr DWORD ERROR_PROC_NOT_FOUND = 127;
inline constexpr DWORD ERROR_DLL_INIT_FAILED = 1114;

using DllEntryPoint = BOOL (*)(HINSTANCE instance, DWORD reason, LPVOID reserved);

// A path with a folder loads exactly that file of the machine. A bare `fileName` ("Asiolink.dll"; without an
// extension ".dll" is added) is looked for as Windows does, in the folder of the process's program image
// and then in C:\Windows\System32 of the machine, then in the host's module directories, matched without
// regard to case. Each process gets its own instance of the file (its own globals). A module the process
// has loaded already gets another reference. "kernel32.dll" and "user32.dll" are the system's own
// (platform/win32/system_modules.h). Not found: null, ERROR_MOD_NOT_FOUND; an entry point answering FALSE:
// ERROR_DLL_INIT_FAILED. Passive level only.
HMODULE LoadLibraryW(LPCWSTR fileName);
HMODULE LoadLibraryA(LPCSTR fileName);
// Exports by name, or by ordinal (MAKEINTRESOURCEA) where the module lists its ordinals: an exported
// array named kModuleOrdinalTable of ModuleOrdinal, ended by a null name. Missing: null,
// ERROR_PROC_NOT_FOUND.
FARPROC GetProcAddress(HMODULE module, LPCSTR procName);

struct ModuleOrdinal {
  WORD ordinal;
  const char* name;
};
inline constexpr char kModuleOrdinalTable[] = "RvModuleOrdinals";
inline LPCSTR MAKEINTRESOURCEA(WORD ordinal) { return reinterpret_cast<LPCSTR>(static_cast<ULONG_PTR>(ordinal)); }
BOOL FreeLibrary(HMODULE module);
// A module the calling process has loaded, by file name or path; null names the program itself.
HMODULE GetModuleHandleW(LPCWSTR moduleName);
HMODULE GetModuleHandleA(LPCSTR moduleName);
// The path the module was loaded from: the path given to LoadLibrary, or for a bare name the folder it was
// found in (a module directory's file counts as "C:\Windows\System32\") and the name; the program is its
// image's path (CreateProcessW), else "C:\Program Files\<process name>.exe". A buffer too small gets what
// fits and its terminator, answers `size` and sets ERROR_INSUFFICIENT_BUFFER.
DWORD GetModuleFileNameW(HMODULE module, LPWSTR fileName, DWORD size);
DWORD GetModuleFileNameA(HMODULE module, LPSTR fileName, DWORD size);
// Thread notifications are never sent here; answers whether the module is loaded.
BOOL DisableThreadLibraryCalls(HMODULE module);

namespace sim {

// A host directory where LoadLibraryW looks for module files named bare, after the machine's folders and
// the directories added before: the build's DLLs that tests load without installing them.
void AddModuleDirectory(const std::string& hostDirectory);
void ClearModuleDirectories();
// Modules the process (null: the current one) has loaded and not yet freed.
size_t LoadedModuleCount(PEPROCESS process = nullptr);
// At the end of a process, in its context: every module it still holds hears DLL_PROCESS_DETACH (with a
// non-null reserved argument, as at process exit) and is unloaded.
void UnloadProcessModules(PEPROCESS process);
// The path a module of any process was loaded with; empty for a handle no process holds.
std::u16string ModulePathOf(HMODULE module);
// Where `address`, inside the instance `from`, lies in the instance `to` of the same file (any processes);
// null when either handle is unknown.
void* SameAddressIn(HMODULE from, const void* address, HMODULE to);

}  // namespace sim
