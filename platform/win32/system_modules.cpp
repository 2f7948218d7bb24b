#include "platform/win32/system_modules.h"

#include <cstring>

#include "platform/base/wstring.h"
#include "platform/win32/system_info.h"

namespace {

struct Export {
  const char* name;
  FARPROC proc;
  bool nt;  // only on NT systems (XP and later)
};

struct SystemModule {
  const char16_t* fileName;
  ULONG_PTR base;  // the handle: its image base
  const Export* exports;
  size_t exportCount;
};

const Export kKernel32Exports[] = {
    {"IsWow64Process", reinterpret_cast<FARPROC>(&IsWow64Process), true},
    {"GetSystemWow64DirectoryW", reinterpret_cast<FARPROC>(&GetSystemWow64DirectoryW), true},
};

const Export kUser32Exports[] = {
    {"IsWow64Message", reinterpret_cast<FARPROC>(&IsWow64Message), true},
};

const SystemModule kModules[] = {
    {u"kernel32.dll", 0x77000000, kKernel32Exports, std::size(kKernel32Exports)},
    {u"user32.dll", 0x76E00000, kUser32Exports, std::size(kUser32Exports)},
};

const SystemModule* Find(HMODULE module) {
  for (const SystemModule& known : kModules)
    if (reinterpret_cast<HMODULE>(known.base) == module) return &known;
  return nullptr;
}

}  // namespace

namespace sim {

HMODULE FindSystemModule(std::u16string_view name) {
  const size_t slash = name.find_last_of(u"\\/");
  if (slash != std::u16string_view::npos) {
    // A path names a system module only in the system folder.
    if (!EqualWideNoCase(name.substr(0, slash + 1), u"C:\\Windows\\System32\\")) return nullptr;
    name.remove_prefix(slash + 1);
  }
  std::u16string file(name);
  if (file.find(u'.') == std::u16string::npos) file += u".dll";
  for (const SystemModule& known : kModules)
    if (EqualWideNoCase(file, known.fileName)) return reinterpret_cast<HMODULE>(known.base);
  return nullptr;
}

bool IsSystemModule(HMODULE module) { return Find(module) != nullptr; }

FARPROC SystemModuleExport(HMODULE module, const char* procName) {
  const SystemModule* known = Find(module);
  if (!known || !procName) return nullptr;
  for (size_t i = 0; i < known->exportCount; ++i) {
    const Export& entry = known->exports[i];
    if (std::strcmp(entry.name, procName) == 0) return entry.nt && IsWindows9x() ? nullptr : entry.proc;
  }
  return nullptr;
}

std::u16string SystemModulePath(HMODULE module) {
  const SystemModule* known = Find(module);
  return known ? std::u16string(u"C:\\Windows\\System32\\") + known->fileName : std::u16string();
}

}  // namespace sim
