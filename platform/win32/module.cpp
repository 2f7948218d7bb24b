/*
 * Loads, looks up and unloads modules for each simulated process, on top of the host's shared
 * libraries. LoadLibraryW tries the system modules first, then the list of loaded modules, and
 * only then finds and opens a host file, lists it and runs its DllMain. A handle from such a load
 * is the address of its record in that list, so functions given a handle look for it there before
 * they read through it. FreeLibrary and UnloadProcessModules take the record off the list, call
 * the entry point for detach, close the library and delete the record. One mutex guards the list
 * and the search directories, and it is released while entry points run.
 */
#include "platform/win32/module.h"

#include <dlfcn.h>
#include <link.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <vector>

#include "platform/base/wstring.h"
#include "platform/kernel/irql.h"
#include "platform/machine/machine_directory.h"
#include "platform/win32/ansi.h"
#include "platform/win32/error.h"
#include "platform/win32/module_instances.h"
#include "platform/win32/paths.h"
#include "platform/win32/process_images.h"
#include "platform/win32/system_modules.h"

// The record behind a module handle, one for each module and process. `references` counts the
// loads not yet matched by a FreeLibrary; the record is deleted once it has left the list.
struct HINSTANCE__ {
  PEPROCESS process;
  std::u16string path;      // as the process sees it
  std::u16string fileName;  // the path's last part
  void* library;            // dlopen handle
  int references;
};

namespace {

constexpr char16_t kSystemFolder[] = u"C:\\Windows\\System32\\";
constexpr char16_t kProgramFolder[] = u"C:\\Program Files\\";

// `loaded` is in load order, except that a module loaded from another's entry point stands before
// that one. UnloadProcessModules walks it backwards and depends on this order.
struct Modules {
  std::mutex lock;
  std::vector<std::string> directories;
  std::vector<HINSTANCE__*> loaded;
};

// The module whose entry point is running its attach on this thread.
thread_local HINSTANCE__* t_attaching = nullptr;

// The program's own module: its image base, as the system gives it.
const HMODULE kProgramModule = reinterpret_cast<HMODULE>(static_cast<ULONG_PTR>(0x140000000));

// Never deleted, so that modules can still be looked up and freed during static destruction.
Modules& TheModules() {
  static Modules* modules = new Modules();
  return *modules;
}

std::u16string LastPart(std::u16string_view path) {
  size_t slash = path.find_last_of(u"\\/");
  return std::u16string(slash == std::u16string_view::npos ? path : path.substr(slash + 1));
}

// The file name a load names: its last part, with ".dll" when it has no extension.
std::u16string ModuleFileName(std::u16string_view name) {
  std::u16string file = LastPart(name);
  if (file.find(u'.') == std::u16string::npos) file += u".dll";
  return file;
}

bool IsPath(std::u16string_view name) { return name.find_first_of(u"\\/") != std::u16string_view::npos; }

// The caller must hold the lock. A name with a folder has to match the whole path, while a bare
// name matches a module's file name whatever folder it came from. The reference count is left to
// the caller.
HINSTANCE__* FindLoaded(Modules& modules, PEPROCESS process, std::u16string_view name) {
  const std::u16string file = ModuleFileName(name);
  for (HINSTANCE__* module : modules.loaded) {
    if (module->process != process) continue;
    if (IsPath(name) ? sim::EqualWideNoCase(module->path, name)
                     : sim::EqualWideNoCase(module->fileName, file))
      return module;
  }
  return nullptr;
}

// Lists each directory and compares names itself, because the host's file system may tell upper
// from lower case. Directories are searched in the order they were added, and the first match
// wins.
std::string FindFile(const Modules& modules, const std::u16string& file) {
  for (const std::string& directory : modules.directories) {
    std::error_code error;
    // With `error` passed, a directory that cannot be opened gives an empty range instead of an
    // exception, and the search goes on to the next.
    for (const auto& entry : std::filesystem::directory_iterator(directory, error)) {
      if (entry.is_regular_file(error) &&
          sim::EqualWideNoCase(sim::Utf8ToUtf16(entry.path().filename().string()), file))
        return entry.path().string();
    }
  }
  return {};
}

// The machine file at a Windows path, empty when the machine has none there.
std::string MachineFile(std::u16string_view path) {
  sim::ResolvedPath resolved = sim::ResolveWindowsPath(path);
  if (resolved.error || resolved.target != sim::PathTarget::File || !resolved.exists || resolved.isFolder) return {};
  return resolved.host.string();
}

// Keeps the final separator so that a file name can be appended directly: "C:\App\a.exe" gives
// "C:\App\". A path without a folder gives an empty string.
std::u16string FolderOf(const std::u16string& path) {
  const size_t slash = path.find_last_of(u"\\/");
  return slash == std::u16string::npos ? std::u16string() : path.substr(0, slash + 1);
}

// The host file a load names, and in *path the Windows path it has there. A path with a folder names
// exactly that file of the machine. A bare name is looked for as Windows does, in the program's folder and
// then in System32; after that in the host's module directories (the build's DLLs that tests load without
// installing them), as if they were in System32.
std::string HostFileOf(const Modules& modules, std::u16string_view name, const std::u16string& file,
                       std::u16string* path) {
  const bool onMachine = sim::CurrentMachineDirectoryIfAny() != nullptr;
  if (IsPath(name)) {
    *path = std::u16string(name);
    // The module directories are no fallback here: without a current machine, a name with a folder
    // finds nothing.
    return onMachine ? MachineFile(name) : std::string();
  }
  if (onMachine) {
    const std::u16string programFolder = FolderOf(sim::ProgramImagePath(PsGetCurrentProcess()));
    for (const std::u16string& folder : {programFolder, std::u16string(kSystemFolder)}) {
      // The program's folder is empty when its image path is unknown.
      if (folder.empty()) continue;
      if (std::string host = MachineFile(folder + file); !host.empty()) {
        *path = folder + file;
        return host;
      }
    }
  }
  *path = std::u16string(kSystemFolder) + file;
  return FindFile(modules, file);
}

// A loaded module of the calling process, or null with ERROR_INVALID_HANDLE.
HINSTANCE__* Resolve(Modules& modules, HMODULE module) {
  // The caller must hold the lock. The handle is only compared with the listed addresses, so one
  // that is not listed is never read through. A module of another process counts as unknown too.
  PEPROCESS process = PsGetCurrentProcess();
  for (HINSTANCE__* known : modules.loaded)
    if (known == module && known->process == process) return known;
  SetLastError(ERROR_INVALID_HANDLE);
  return nullptr;
}

std::u16string ProgramPath() {
  std::u16string image = sim::ProgramImagePath(PsGetCurrentProcess());
  if (!image.empty()) return image;
  // A process without an image path gets one made from its name: "app" becomes "C:\Program
  // Files\app.exe".
  return std::u16string(kProgramFolder) + sim::Utf8ToUtf16(sim::ProcessName(PsGetCurrentProcess())) + u".exe";
}

// Null when no DllMain is found; a load then counts as attached, and an unload skips the detach
// call.
DllEntryPoint EntryPointOf(void* library) {
  return reinterpret_cast<DllEntryPoint>(dlsym(library, "DllMain"));
}

}  // namespace

HMODULE LoadLibraryW(LPCWSTR fileName) {
  if (!sim::CheckIrql(PASSIVE_LEVEL, __func__)) return nullptr;
  if (!fileName || !*fileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // System modules keep no reference count here, which is why FreeLibrary simply answers TRUE for
  // them.
  if (HMODULE system = sim::FindSystemModule(fileName)) {
    SetLastError(ERROR_SUCCESS);
    return system;
  }
  Modules& modules = TheModules();
  PEPROCESS process = PsGetCurrentProcess();
  HINSTANCE__* module;
  {
    std::lock_guard<std::mutex> guard(modules.lock);
    // A second load gives the same handle and does not run the entry point again. This also ends
    // the recursion when two entry points load each other, since a module is listed before its own
    // entry point runs.
    if ((module = FindLoaded(modules, process, fileName))) {
      module->references++;
      return module;
    }
    const std::u16string file = ModuleFileName(fileName);
    std::u16string path;
    const std::string hostPath = HostFileOf(modules, fileName, file, &path);
    // Opened under the same lock as the search above, so that two threads loading one name cannot
    // both add a record for it.
    void* library = hostPath.empty() ? nullptr : sim::OpenModuleInstance(hostPath);
    if (!library) {
      SetLastError(ERROR_MOD_NOT_FOUND);
      return nullptr;
    }
    module = new HINSTANCE__{process, path, file, library, 1};
    // A module loaded by another's entry point is an import of it: it goes before it, so that at process
    // exit the importer hears its detach while the import still works.
    auto importer = std::find(modules.loaded.begin(), modules.loaded.end(), t_attaching);
    // If A's entry point loads B and then C, the list goes from [A] to [B, A] to [B, C, A].
    // Process exit walks it from the back: A, C, B. A load outside any attach goes to the end.
    if (t_attaching && t_attaching->process == process && importer != modules.loaded.end())
      modules.loaded.insert(importer, module);
    else
      modules.loaded.push_back(module);
  }
  // The entry point runs without the lock, so that it may load and free modules itself.
  HINSTANCE__* const outerAttaching = t_attaching;
  // Attaches nest, so the outer value is put back afterwards. When A loads B and then C, C must
  // again find A here, not B.
  t_attaching = module;
  DllEntryPoint entry = EntryPointOf(module->library);
  // A null third argument marks a load at run time. An entry point that answers FALSE makes the
  // whole load fail.
  const BOOL attached = !entry || entry(module, DLL_PROCESS_ATTACH, nullptr);
  t_attaching = outerAttaching;
  if (!attached) {
    {
      std::lock_guard<std::mutex> guard(modules.lock);
      // The position is looked up again, because the entry point may have loaded or freed modules
      // and so changed the list.
      modules.loaded.erase(std::find(modules.loaded.begin(), modules.loaded.end(), module));
    }
    sim::CloseModuleInstance(module->library);
    delete module;
    SetLastError(ERROR_DLL_INIT_FAILED);
    return nullptr;
  }
  SetLastError(ERROR_SUCCESS);
  return module;
}

HMODULE LoadLibraryA(LPCSTR fileName) {
  if (!fileName) return LoadLibraryW(nullptr);
  return LoadLibraryW(sim::WidenAnsi(fileName).c_str());
}

FARPROC GetProcAddress(HMODULE module, LPCSTR procName) {
  if (sim::IsSystemModule(module)) {
    // A value below 0x10000 is an ordinal and must not be read as a string. System modules are
    // asked for names only.
    const bool byName = procName && reinterpret_cast<ULONG_PTR>(procName) >= 0x10000;
    FARPROC proc = byName ? sim::SystemModuleExport(module, procName) : nullptr;
    if (!proc) SetLastError(ERROR_PROC_NOT_FOUND);
    return proc;
  }
  Modules& modules = TheModules();
  // Held until the symbol is found, so that a FreeLibrary on another thread cannot delete the
  // record in the meantime.
  std::lock_guard<std::mutex> guard(modules.lock);
  HINSTANCE__* known = Resolve(modules, module);
  if (!known) return nullptr;
  if (!procName) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  if (reinterpret_cast<ULONG_PTR>(procName) < 0x10000) {  // an ordinal: its name from the module's table
    const auto ordinal = static_cast<WORD>(reinterpret_cast<ULONG_PTR>(procName));
    const auto* table = static_cast<const ModuleOrdinal*>(dlsym(known->library, kModuleOrdinalTable));
    // Cleared so that null after the loop means the ordinal was not found. The table ends at an
    // entry with a null name, and a module without a table has no ordinals.
    procName = nullptr;
    for (; table && table->name; ++table)
      if (table->ordinal == ordinal) procName = table->name;
    if (!procName) {
      SetLastError(ERROR_PROC_NOT_FOUND);
      return nullptr;
    }
  }
  auto proc = reinterpret_cast<FARPROC>(dlsym(known->library, procName));
  if (!proc) SetLastError(ERROR_PROC_NOT_FOUND);
  return proc;
}

BOOL FreeLibrary(HMODULE module) {
  if (!sim::CheckIrql(PASSIVE_LEVEL, __func__)) return FALSE;
  if (sim::IsSystemModule(module)) return TRUE;  // never unloaded
  Modules& modules = TheModules();
  {
    std::lock_guard<std::mutex> guard(modules.lock);
    HINSTANCE__* known = Resolve(modules, module);
    if (!known) return FALSE;
    // Only the call that gives back the last reference goes on to unload.
    if (--known->references > 0) return TRUE;
    // Taken off the list before the detach call, so no other thread can find the module while it
    // shuts down. From here on its handle is unknown, even to its own entry point.
    modules.loaded.erase(std::find(modules.loaded.begin(), modules.loaded.end(), known));
  }
  // The null third argument tells the entry point that it is being freed, not that the process is
  // ending.
  if (DllEntryPoint entry = EntryPointOf(module->library)) entry(module, DLL_PROCESS_DETACH, nullptr);
  sim::CloseModuleInstance(module->library);
  delete module;
  return TRUE;
}

// Adds no reference, so the handle is good only as long as some load of the module is still
// outstanding.
HMODULE GetModuleHandleW(LPCWSTR moduleName) {
  Modules& modules = TheModules();
  std::lock_guard<std::mutex> guard(modules.lock);
  if (!moduleName) return kProgramModule;
  if (HMODULE system = sim::FindSystemModule(moduleName)) return system;
  HINSTANCE__* module = FindLoaded(modules, PsGetCurrentProcess(), moduleName);
  if (!module) SetLastError(ERROR_MOD_NOT_FOUND);
  return module;
}

HMODULE GetModuleHandleA(LPCSTR moduleName) {
  if (!moduleName) return GetModuleHandleW(nullptr);
  return GetModuleHandleW(sim::WidenAnsi(moduleName).c_str());
}

DWORD GetModuleFileNameW(HMODULE module, LPWSTR fileName, DWORD size) {
  std::u16string path;
  if (!module || module == kProgramModule) {
    path = ProgramPath();
  } else if (sim::IsSystemModule(module)) {
    path = sim::SystemModulePath(module);
  } else {
    Modules& modules = TheModules();
    std::lock_guard<std::mutex> guard(modules.lock);
    HINSTANCE__* known = Resolve(modules, module);
    if (!known) return 0;
    // Copied under the lock, since the record may be deleted once the lock is released.
    path = known->path;
  }
  if (!fileName || size == 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  // The terminator needs room as well, so a path of exactly `size` characters is cut. With size 4,
  // three characters and a null are stored and 4 is answered; a path that fits answers at most
  // size - 1, which tells the two cases apart.
  if (path.size() >= size) {
    std::copy(path.begin(), path.begin() + (size - 1), fileName);
    fileName[size - 1] = u'\0';
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return size;
  }
  std::copy(path.begin(), path.end(), fileName);
  fileName[path.size()] = u'\0';
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(path.size());
}

DWORD GetModuleFileNameA(HMODULE module, LPSTR fileName, DWORD size) {
  // One element at least, so that a size of 0 still passes a real buffer on and fails there for
  // its size. The elements start as zero, so after a failed call the loop below stops at the first
  // character.
  std::vector<WCHAR> wide(size ? size : 1);
  DWORD length = GetModuleFileNameW(module, wide.data(), size);
  if (size == 0 || !fileName) return length;
  for (DWORD i = 0; i < size; ++i) {
    fileName[i] = sim::AnsiFromWide(wide[i]);
    if (wide[i] == u'\0') break;
  }
  return length;
}

// Only checks the handle. The entry points are called here for process attach and detach, not for
// threads, so there is nothing to switch off.
BOOL DisableThreadLibraryCalls(HMODULE module) {
  Modules& modules = TheModules();
  std::lock_guard<std::mutex> guard(modules.lock);
  return module == kProgramModule || sim::IsSystemModule(module) || Resolve(modules, module) ? TRUE : FALSE;
}

namespace sim {

void AddModuleDirectory(const std::string& hostDirectory) {
  Modules& modules = TheModules();
  std::lock_guard<std::mutex> guard(modules.lock);
  modules.directories.push_back(hostDirectory);
}

// Affects later searches only; modules already loaded stay as they are.
void ClearModuleDirectories() {
  Modules& modules = TheModules();
  std::lock_guard<std::mutex> guard(modules.lock);
  modules.directories.clear();
}

// Counts modules, not references; a null process means the calling one. A module whose entry point
// is still attaching is included.
size_t LoadedModuleCount(PEPROCESS process) {
  if (!process) process = PsGetCurrentProcess();
  Modules& modules = TheModules();
  std::lock_guard<std::mutex> guard(modules.lock);
  return size_t(std::count_if(modules.loaded.begin(), modules.loaded.end(),
                              [&](const HINSTANCE__* m) { return m->process == process; }));
}

// Unloads whatever the process still has, whatever the reference counts say. The records leave the
// list together before the first detach call, so a FreeLibrary made by an entry point on one of
// them finds no handle, and no record is deleted twice.
void UnloadProcessModules(PEPROCESS process) {
  Modules& modules = TheModules();
  std::vector<HINSTANCE__*> left;
  {
    std::lock_guard<std::mutex> guard(modules.lock);
    for (HINSTANCE__* module : modules.loaded)
      if (module->process == process) left.push_back(module);
    std::erase_if(modules.loaded, [&](const HINSTANCE__* m) { return m->process == process; });
  }
  static int processExit;                                   // any non-null pointer says "process exit"
  for (auto it = left.rbegin(); it != left.rend(); ++it) {  // the newest first
    if (DllEntryPoint entry = EntryPointOf((*it)->library)) entry(*it, DLL_PROCESS_DETACH, &processExit);
    sim::CloseModuleInstance((*it)->library);
    delete *it;
  }
}

}  // namespace sim

namespace sim {

// Unlike Resolve, it finds modules of any process and leaves the last error alone. The program's
// own handle is not in the list and gives an empty path.
std::u16string ModulePathOf(HMODULE module) {
  Modules& modules = TheModules();
  std::lock_guard<std::mutex> guard(modules.lock);
  for (HINSTANCE__* known : modules.loaded)
    if (known == module) return known->path;
  return {};
}

// Carries an address over by its offset from the load base: with `from` at 0x1000 and `to` at
// 0x5000, 0x1234 becomes 0x5234. The result is meaningful only when both are instances of the same
// library, with the same layout.
void* SameAddressIn(HMODULE from, const void* address, HMODULE to) {
  Modules& modules = TheModules();
  std::lock_guard<std::mutex> guard(modules.lock);
  auto base = [&](HMODULE module) -> const char* {
    for (HINSTANCE__* known : modules.loaded) {
      link_map* map = nullptr;
      // The handle is compared first, so dlinfo is asked only about the module sought.
      if (known == module && dlinfo(known->library, RTLD_DI_LINKMAP, &map) == 0 && map)
        return reinterpret_cast<const char*>(map->l_addr);
    }
    return nullptr;
  };
  const char* fromBase = base(from);
  const char* toBase = base(to);
  // Null also when either module is not in the list, as for system modules and the program itself.
  if (!fromBase || !toBase) return nullptr;
  return const_cast<char*>(toBase + (static_cast<const char*>(address) - fromBase));
}

}  // namespace sim
