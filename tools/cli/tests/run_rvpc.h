// Runs the rvpc program (RVPC_PROGRAM, given by the test's build) with arguments and takes its standard
// output and exit status.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace rvpc::testing {

struct Outcome {
  int status = -1;
  std::string out;
};

inline Outcome RunRvpc(const std::string& arguments) {
  Outcome outcome;
  const std::string command = std::string(RVPC_PROGRAM) + " " + arguments + " 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return outcome;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe)) outcome.out += buffer;
  const int status = pclose(pipe);
  outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return outcome;
}

}  // namespace rvpc::testing
