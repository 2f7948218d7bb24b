/*
 * Keeps one process-wide table of libsndfile entry points, looked up by name at run time, which
 * LoadSndfile fills or reports as failed and Sndfile then hands out with no way to report an
 * error.
 */
#include "tools/cli/sndfile_library.h"

#include "platform/base/late_library.h"

namespace rvpc {
namespace {

sim::LateCalls<SndfileLibrary>& TheLibrary() {
  // The names are plain strings, so the linker checks none of them against the field it fills.
  static sim::LateCalls<SndfileLibrary> library("libsndfile.so.1", [](sim::LateLibrary& l, SndfileLibrary& c) {
    l.Find("sf_open", &c.open);
    l.Find("sf_open_fd", &c.openFd);
    l.Find("sf_open_virtual", &c.openVirtual);
    l.Find("sf_close", &c.close);
    l.Find("sf_error", &c.error);
    l.Find("sf_error_number", &c.errorNumber);
    l.Find("sf_strerror", &c.strerror);
    l.Find("sf_readf_int", &c.readfInt);
    l.Find("sf_readf_double", &c.readfDouble);
    l.Find("sf_seek", &c.seek);
    l.Find("sf_writef_short", &c.writefShort);
    l.Find("sf_writef_int", &c.writefInt);
  });
  return library;
}

}  // namespace

const SndfileLibrary* LoadSndfile(std::string* error) { return TheLibrary().Load(error); }

const SndfileLibrary& Sndfile() { return TheLibrary().Loaded(); }

}  // namespace rvpc
