// How rvpc says no: one line "rvpc: MESSAGE" on standard error, and the exit status that goes with it
// (1 when the command could not do its job, 2 for a malformed command line).
#pragma once

#include <cstdio>
#include <string>

namespace rvpc {

inline int Refuse(int status, const std::string& message) {
  std::fprintf(stderr, "rvpc: %s\n", message.c_str());
  return status;
}
inline int Fail(const std::string& message) { return Refuse(1, message); }
inline int Malformed(const std::string& message) { return Refuse(2, message); }

}  // namespace rvpc
