// Runs the rvpc program (RVPC_PROGRAM, given by the test's build) with arguments and takes its standard
// output, standard error and exit status.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

namespace rvpc::testing {

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

inline Outcome RunRvpc(const std::string& arguments) {
  Outcome outcome;
  char errors[] = "/tmp/rvpc-stderr-XXXXXX";
  const int errorFile = mkstemp(errors);
  if (errorFile < 0) return outcome;
  close(errorFile);
  const std::string command = std::string(RVPC_PROGRAM) + " " + arguments + " 2>'" + errors + "'";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe) {
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe)) outcome.out += buffer;
    const int status = pclose(pipe);
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::ifstream in(errors);
  outcome.err.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  std::remove(errors);
  return outcome;
}

}  // namespace rvpc::testing
