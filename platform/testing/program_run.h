// Runs a program as a user would and gives back what it printed and its exit status.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace sim::testing {

struct ProgramResult {
  int exitCode = -1;  // -1: ended by a signal or not started
  std::string out, err;
};

// Runs argv[0] with `argv` in `folder` and waits for it; its output goes to files outside that folder.
ProgramResult RunProgram(const std::vector<std::string>& argv, const std::filesystem::path& folder);

// The same in two steps, so that several runs can overlap or a run can be killed.
struct StartedProgram {
  int pid = -1;  // -1: not started
  std::string outPath, errPath;
};
// `environment` holds "NAME=VALUE" entries set for the program alone.
StartedProgram StartProgram(const std::vector<std::string>& argv, const std::filesystem::path& folder,
                            const std::vector<std::string>& environment = {});
ProgramResult WaitForProgram(const StartedProgram& program);
// The same for at most `wallSeconds`; a program still running then is killed (exitCode -1, timedOut).
struct BoundedResult : ProgramResult {
  bool timedOut = false;
};
BoundedResult WaitForProgramAtMost(const StartedProgram& program, double wallSeconds);

// Runs the program as RunProgram does, with the file names of the shared libraries the dynamic loader loaded
// for it, at its start and later, each once (as named when asked for: "libc.so.6").
ProgramResult RunProgramListingLibraries(const std::vector<std::string>& argv, const std::filesystem::path& folder,
                                         std::vector<std::string>* libraries);

// The id of a process that has run and been reaped, as one killed mid-write leaves behind; -1 when none
// could be made.
int EndedProcessId();

}  // namespace sim::testing
