// One instance of a module file per load, as Windows maps an image into each process on its own: every
// process that loads a DLL or runs a program gets its own copy of the file's globals. The first instance of a
// file is the file itself; while it is open, further instances load from private copies (removed from the
// disk once loaded).
#pragma once

#include <filesystem>

namespace sim {

// The dlopen handle of a new instance, or null when the file is no loadable shared object.
void* OpenModuleInstance(const std::filesystem::path& hostFile);
void CloseModuleInstance(void* instance);

}  // namespace sim
