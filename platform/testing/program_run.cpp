/*
 * Starts programs by fork and execv with their output sent to temporary files, then waits for them
 * and collects exit code and texts. Files rather than pipes mean that a program with much output
 * never blocks on an unread pipe. Each StartedProgram should be waited for once, since waiting
 * reaps the process and deletes its two files. The library listing is built on the same steps,
 * with the dynamic loader's debug log switched on for the child.
 */
#include "platform/testing/program_run.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>

namespace sim::testing {
namespace {

// Reads the file and removes it, so a second call gives the empty text, as a missing file does.
std::string TakeText(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::string text(std::istreambuf_iterator<char>(file), {});
  std::remove(path.c_str());
  return text;
}

}  // namespace

int EndedProcessId() {
  const pid_t ended = fork();
  if (ended == 0) _exit(0);
  if (ended < 0 || waitpid(ended, nullptr, 0) != ended) return -1;
  return ended;
}

StartedProgram StartProgram(const std::vector<std::string>& argv, const std::filesystem::path& folder,
                            const std::vector<std::string>& environment) {
  const char* tmp = std::getenv("TMPDIR");
  StartedProgram program;
  program.outPath = std::string(tmp && *tmp ? tmp : "/tmp") + "/program-out-XXXXXX";
  program.errPath = std::string(tmp && *tmp ? tmp : "/tmp") + "/program-err-XXXXXX";
  // mkstemp writes the chosen name over the XXXXXX in place, which is why it gets the strings' own
  // buffers.
  const int out = mkstemp(program.outPath.data()), err = mkstemp(program.errPath.data());
  if (out < 0 || err < 0) return program;
  const pid_t child = fork();
  if (child == 0) {
    // The child's folder changes before execv, so a relative argv[0] is resolved in `folder`; PATH
    // is not searched. Exit code 121 means this setup failed, 122 that execv did.
    if (chdir(folder.c_str()) != 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(121);
    // putenv keeps the pointer it is given, hence the strdup; the parent's environment stays as it
    // was.
    for (const std::string& entry : environment) putenv(strdup(entry.c_str()));
    std::vector<std::string> args = argv;
    std::vector<char*> pointers;
    for (std::string& arg : args) pointers.push_back(arg.data());
    pointers.push_back(nullptr);
    execv(pointers[0], pointers.data());
    _exit(122);
  }
  close(out);
  close(err);
  program.pid = child > 0 ? child : -1;
  return program;
}

ProgramResult WaitForProgram(const StartedProgram& program) {
  ProgramResult result;
  int status = 0;
  // A program ended by a signal has no exit status, so exitCode stays -1.
  if (program.pid > 0 && waitpid(program.pid, &status, 0) == program.pid && WIFEXITED(status))
    result.exitCode = WEXITSTATUS(status);
  result.out = TakeText(program.outPath);
  result.err = TakeText(program.errPath);
  return result;
}

BoundedResult WaitForProgramAtMost(const StartedProgram& program, double wallSeconds) {
  BoundedResult result;
  int status = 0;
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::duration<double>(wallSeconds);
  pid_t ended = 0;
  // With WNOHANG, 0 means still running; the id means ended and reaped.
  while (program.pid > 0 && (ended = waitpid(program.pid, &status, WNOHANG)) == 0) {
    if (std::chrono::steady_clock::now() >= giveUp) {
      result.timedOut = true;
      kill(program.pid, SIGKILL);
      // SIGKILL cannot be caught, so this wait is short; it reaps the child before its output is
      // read.
      waitpid(program.pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (!result.timedOut && ended == program.pid && WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  result.out = TakeText(program.outPath);
  result.err = TakeText(program.errPath);
  return result;
}

ProgramResult RunProgram(const std::vector<std::string>& argv, const std::filesystem::path& folder) {
  return WaitForProgram(StartProgram(argv, folder));
}

ProgramResult RunProgramListingLibraries(const std::vector<std::string>& argv, const std::filesystem::path& folder,
                                         std::vector<std::string>* libraries) {
  // The loader's own account of each file it opens, in a file named after the process.
  const char* tmp = std::getenv("TMPDIR");
  std::string logFolder = std::string(tmp && *tmp ? tmp : "/tmp") + "/program-loads-XXXXXX";
  libraries->clear();
  if (!mkdtemp(logFolder.data())) return {};
  const StartedProgram started =
      StartProgram(argv, folder, {"LD_DEBUG=files", "LD_DEBUG_OUTPUT=" + logFolder + "/loads"});
  ProgramResult result = WaitForProgram(started);
  // The loader adds a dot and the process id to the LD_DEBUG_OUTPUT name.
  const std::string log = TakeText(logFolder + "/loads." + std::to_string(started.pid));
  for (size_t at = log.find("file="); at != std::string::npos; at = log.find("file=", at + 1)) {
    // Skips the five characters of "file=" and reads to the next blank: "file=/lib/libm.so.6 [0]"
    // gives "/lib/libm.so.6", then "libm.so.6" without its folder.
    const size_t start = at + 5, end = log.find_first_of(" \t\n", start);
    std::string name = log.substr(start, end == std::string::npos ? std::string::npos : end - start);
    name = std::filesystem::path(name).filename().string();
    if (std::find(libraries->begin(), libraries->end(), name) == libraries->end()) libraries->push_back(name);
  }
  std::error_code ec;
  std::filesystem::remove_all(logFolder, ec);
  return result;
}

}  // namespace sim::testing
