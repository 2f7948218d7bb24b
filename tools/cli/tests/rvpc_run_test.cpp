// "rvpc run": a program image started on the simulated PC, its exit code printed.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>

#include "tools/cli/tests/run_rvpc.h"
#include "tools/cli/tests/scratch_dir.h"

namespace {

using rvpc::testing::Outcome;
using rvpc::testing::RunRvpc;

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
