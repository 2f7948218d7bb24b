// "rvpc run": a program image started on the simulated PC, its exit code printed.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>

#include "tools/cli/tests/scratch_dir.h"

namespace {

struct Outcome {
  int status = -1;
  std::string out;
};

Outcome RunRvpc(const std::string& arguments) {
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

TEST(RvpcRun, RunsTheProgramUntilItEndsAndPrintsItsExitCode) {
  rvpc::testing::ScratchDir scratch;
  ASSERT_FALSE(scratch.path().empty());
  const std::string machine = "--machine '" + (scratch.path() / "machine").string() + "'";
  Outcome run = RunRvpc(machine + " run '" + RV_TEST_PROGRAM + "' exit 9");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "exit code 9\n");
  // Installed by the first run, the program is there by its Windows path.
  run = RunRvpc(machine + " run 'C:\\Program Files\\RvTestProgram\\RvTestProgram.exe' \"a b\" c");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "exit code 0\n");
  run = RunRvpc(machine + " run 'C:\\Program Files\\Nothing\\x.exe'");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(RunRvpc(machine + " run").status, 2);
}

}  // namespace
