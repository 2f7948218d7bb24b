/*
 * Keeps the table of system modules that exist without a file being loaded: two built-in ones and
 * those that platform libraries add. A module handle is simply the module's image base, which Find
 * turns back into its entry for the export and path queries. Name lookups search the built-in
 * modules first, then the added ones under their lock.
 */
#include "platform/win32/system_modules.h"

#include <cstring>
#include <list>
#include <mutex>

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

// The bases serve as handles, so they must differ from each other and from those given out in
// AddSystemModule.
const SystemModule kModules[] = {
    {u"kernel32.dll", 0x77000000, kKernel32Exports, std::size(kKernel32Exports)},
    {u"user32.dll", 0x76E00000, kUser32Exports, std::size(kUser32Exports)},
};

// Modules added by platform libraries, at image bases below the built-in ones.
struct AddedModule {
  // `module` points into this entry's own `fileName` and `exports`, so neither may change once it
  // is filled in.
  std::u16string fileName;
  std::vector<Export> exports;
  SystemModule module;
  bool present = true;
};

struct AddedModules {
  std::mutex lock;
  std::list<AddedModule> modules;  // stable addresses: handles point into it
};

AddedModules& Added() {
  static AddedModules* added = new AddedModules;  // lives as long as the program; static libraries add at start
  return *added;
}

// The pointer is used after the lock is released; that works because entries are not removed and
// list nodes do not move. Presence is not checked, so a handle obtained earlier keeps working
// after its module is hidden.
const SystemModule* Find(HMODULE module) {
  for (const SystemModule& known : kModules)
    if (reinterpret_cast<HMODULE>(known.base) == module) return &known;
  AddedModules& added = Added();
  std::lock_guard<std::mutex> guard(added.lock);
  for (const AddedModule& known : added.modules)
    if (reinterpret_cast<HMODULE>(known.module.base) == module) return &known.module;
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
  // A name without a dot gets the extension: "KERNEL32" becomes "KERNEL32.dll", which matches
  // whatever its case.
  if (file.find(u'.') == std::u16string::npos) file += u".dll";
  for (const SystemModule& known : kModules)
    if (EqualWideNoCase(file, known.fileName)) return reinterpret_cast<HMODULE>(known.base);
  AddedModules& added = Added();
  std::lock_guard<std::mutex> guard(added.lock);
  for (const AddedModule& known : added.modules)
    if (known.present && EqualWideNoCase(file, known.fileName)) return reinterpret_cast<HMODULE>(known.module.base);
  return nullptr;
}

bool IsSystemModule(HMODULE module) { return Find(module) != nullptr; }

FARPROC SystemModuleExport(HMODULE module, const char* procName) {
  const SystemModule* known = Find(module);
  if (!known || !procName) return nullptr;
  for (size_t i = 0; i < known->exportCount; ++i) {
    const Export& entry = known->exports[i];
    // On Windows 9x an NT-only export is reported as absent, so a program that probes for it takes
    // its fallback.
    if (std::strcmp(entry.name, procName) == 0) return entry.nt && IsWindows9x() ? nullptr : entry.proc;
  }
  return nullptr;
}

std::u16string SystemModulePath(HMODULE module) {
  const SystemModule* known = Find(module);
  return known ? std::u16string(u"C:\\Windows\\System32\\") + known->fileName : std::u16string();
}

void AddSystemModule(std::u16string_view fileName, std::vector<std::pair<const char*, FARPROC>> exports) {
  AddedModules& added = Added();
  std::lock_guard<std::mutex> guard(added.lock);
  // The first addition of a name wins; a repeat changes nothing.
  for (const AddedModule& known : added.modules)
    if (EqualWideNoCase(known.fileName, fileName)) return;
  AddedModule& module = added.modules.emplace_back();
  module.fileName = std::u16string(fileName);
  // Only the name pointers are stored, so the strings must outlive the table, as literals do.
  for (const auto& [name, proc] : exports) module.exports.push_back(Export{name, proc, false});
  // The new entry is already counted in size(): the first module gets 0x75F00000, the second
  // 0x75E00000.
  const ULONG_PTR base = 0x76000000 - 0x00100000 * static_cast<ULONG_PTR>(added.modules.size());
  module.module = SystemModule{module.fileName.c_str(), base, module.exports.data(), module.exports.size()};
}

// Built-in modules and unknown names are unaffected.
void SetSystemModulePresent(std::u16string_view fileName, bool present) {
  AddedModules& added = Added();
  std::lock_guard<std::mutex> guard(added.lock);
  for (AddedModule& known : added.modules)
    if (EqualWideNoCase(known.fileName, fileName)) known.present = present;
}

}  // namespace sim
