// The system's own modules "kernel32.dll" and "user32.dll": always loaded in every process, with the calls
// that the system looks up by name with GetProcAddress. LoadLibraryW, GetModuleHandleW, GetProcAddress,
// FreeLibrary and GetModuleFileNameW (platform/win32/module.h) know them.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/win32/module.h"

namespace sim {

// The module a name or path names ("KERNEL32", "user32.dll", "C:\Windows\System32\kernel32.dll"); null for
// any other.
HMODULE FindSystemModule(std::u16string_view name);
bool IsSystemModule(HMODULE module);
// Null when the module has no such export.
FARPROC SystemModuleExport(HMODULE module, const char* procName);
std::u16string SystemModulePath(HMODULE module);

// A platform library that stands for a further DLL of the system folder ("d3d9.dll") adds it with its
// exports while the library is part of the program; it is never unloaded.
void AddSystemModule(std::u16string_view fileName, std::vector<std::pair<const char*, FARPROC>> exports);
// An added module that is not present (a PC without it) is not found by name until it is present again.
void SetSystemModulePresent(std::u16string_view fileName, bool present);

}  // namespace sim
