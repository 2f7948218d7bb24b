/*
 * Opens a shared library in the constructor and looks up its symbols by name, keeping the first
 * failure as text for the caller.
 */
#include "platform/base/late_library.h"

#include <dlfcn.h>

namespace sim {

LateLibrary::LateLibrary(const char* soname) : soname_(soname) {
  // RTLD_NOW resolves the library's undefined symbols here, so a missing dependency fails the open
  // and not a later call.
  handle_ = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (!handle_) {
    const char* reason = dlerror();
    failure_ = "cannot load " + soname_ + (reason ? std::string(": ") + reason : "");
  }
}

void* LateLibrary::Symbol(const char* name) {
  if (!handle_) return nullptr;
  void* symbol = dlsym(handle_, name);
  // Only the first missing name is recorded; later misses still return null.
  if (!symbol && failure_.empty()) failure_ = soname_ + " lacks " + name;
  return symbol;
}

}  // namespace sim
