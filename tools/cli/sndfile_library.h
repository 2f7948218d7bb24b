// libsndfile, loaded when the first audio file is opened: most commands open none, and the library brings
// its codec libraries, which would otherwise be mapped and bound at every start.
#pragma once

#include <sndfile.h>

#include <string>

namespace rvpc {

struct SndfileLibrary {
  decltype(&::sf_open) open;
  decltype(&::sf_open_fd) openFd;
  decltype(&::sf_open_virtual) openVirtual;
  decltype(&::sf_close) close;
  decltype(&::sf_error) error;
  decltype(&::sf_error_number) errorNumber;
  decltype(&::sf_strerror) strerror;
  decltype(&::sf_readf_int) readfInt;
  decltype(&::sf_readf_double) readfDouble;
  decltype(&::sf_seek) seek;
  decltype(&::sf_writef_short) writefShort;
  decltype(&::sf_writef_int) writefInt;
};

// The library, loaded at the first call; null, with the reason in *error, when it cannot be loaded.
const SndfileLibrary* LoadSndfile(std::string* error);

// The library once a LoadSndfile call has succeeded (every open SNDFILE comes after one).
const SndfileLibrary& Sndfile();

}  // namespace rvpc
