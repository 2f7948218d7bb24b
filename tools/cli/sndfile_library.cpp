#include "tools/cli/sndfile_library.h"

#include <cstdlib>

#include "platform/base/late_library.h"

namespace rvpc {
namespace {

struct Loaded {
  SndfileLibrary calls{};
  std::string failure;  // empty when every call was found
};

Loaded LoadOnce() {
  sim::LateLibrary library("libsndfile.so.1");
  Loaded loaded;
  SndfileLibrary& c = loaded.calls;
  library.Find("sf_open", &c.open);
  library.Find("sf_open_fd", &c.openFd);
  library.Find("sf_close", &c.close);
  library.Find("sf_error", &c.error);
  library.Find("sf_error_number", &c.errorNumber);
  library.Find("sf_strerror", &c.strerror);
  library.Find("sf_readf_int", &c.readfInt);
  library.Find("sf_readf_double", &c.readfDouble);
  library.Find("sf_seek", &c.seek);
  library.Find("sf_writef_short", &c.writefShort);
  library.Find("sf_writef_int", &c.writefInt);
  loaded.failure = library.Failure();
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
