#include "tools/cli/sndfile_library.h"

#include <dlfcn.h>

#include <cstdlib>

namespace rvpc {
namespace {

constexpr const char* kLibraryName = "libsndfile.so.1";

struct Loaded {
  SndfileLibrary calls{};
  std::string failure;  // empty when every call was found
};

template <typename Call>
void Find(void* library, const char* name, Call* call, std::string* failure) {
  *call = reinterpret_cast<Call>(dlsym(library, name));
  if (!*call && failure->empty()) *failure = std::string(kLibraryName) + " lacks " + name;
}

Loaded LoadOnce() {
  Loaded loaded;
  // Never closed: files opened through it may be open until the process ends.
  void* library = dlopen(kLibraryName, RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    const char* reason = dlerror();
    loaded.failure = std::string("cannot load ") + kLibraryName + (reason ? std::string(": ") + reason : "");
    return loaded;
  }
  SndfileLibrary& c = loaded.calls;
  std::string* f = &loaded.failure;
  Find(library, "sf_open", &c.open, f);
  Find(library, "sf_open_fd", &c.openFd, f);
  Find(library, "sf_close", &c.close, f);
  Find(library, "sf_error", &c.error, f);
  Find(library, "sf_error_number", &c.errorNumber, f);
  Find(library, "sf_strerror", &c.strerror, f);
  Find(library, "sf_readf_int", &c.readfInt, f);
  Find(library, "sf_readf_double", &c.readfDouble, f);
  Find(library, "sf_seek", &c.seek, f);
  Find(library, "sf_writef_short", &c.writefShort, f);
  Find(library, "sf_writef_int", &c.writefInt, f);
  return loaded;
}

const Loaded& TheLibrary() {
  static const Loaded loaded = LoadOnce();
  return loaded;
}

}  // namespace

const SndfileLibrary* LoadSndfile(std::string* error) {
  const Loaded& loaded = TheLibrary();
  if (loaded.failure.empty()) return &loaded.calls;
  *error = loaded.failure;
  return nullptr;
}

const SndfileLibrary& Sndfile() {
  const Loaded& loaded = TheLibrary();
  if (!loaded.failure.empty()) std::abort();  // no file can be open without the library
  return loaded.calls;
}

}  // namespace rvpc
