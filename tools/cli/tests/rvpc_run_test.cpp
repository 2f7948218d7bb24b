// "rvpc run": a program image started on the simulated PC, its exit code printed and given back.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/testing/program_run.h"
#include "tools/cli/tests/run_rvpc.h"
#include "tools/cli/tests/scratch_dir.h"

namespace {

using rvpc::testing::Outcome;
using rvpc::testing::RunRvpc;

class RvpcRun : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(scratch_.path().empty()); }
  std::string Machine() const { return "--machine '" + (scratch_.path() / "machine").string() + "' "; }
  std::string Path(const std::string& name) const { return (scratch_.path() / name).string(); }

  rvpc::testing::ScratchDir scratch_;
};

TEST_F(RvpcRun, RunsTheProgramUntilItEndsAndGivesItsExitCode) {
  Outcome run = RunRvpc(Machine() + "run '" + RV_TEST_PROGRAM + "' exit 9");
  EXPECT_EQ(run.status, 9);
  EXPECT_EQ(run.out, "exit code 9\n");
  // Installed by the first run, the program is there by its Windows path.
  run = RunRvpc(Machine() + "run 'C:\\Program Files\\RvTestProgram\\RvTestProgram.exe' \"a b\" c");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "exit code 0\n");
  run = RunRvpc(Machine() + "run 'C:\\Program Files\\Nothing\\x.exe'");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "rvpc: run: cannot start C:\\Program Files\\Nothing\\x.exe (error 2)\n");
}

// A program the run's program opened and left showing (the system's volume mixer) is closed with the run,
// so the machine goes down cleanly.
TEST_F(RvpcRun, ProgramsLeftOpenAreClosedAtTheEnd) {
  const Outcome run = RunRvpc(Machine() + "run '" + RV_TEST_PROGRAM + "' open sndvol.exe");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "exit code 0\n");
}

// A program's own fault ends that program, not rvpc: rvpc says how it ended, gives a failing status and
// leaves the machine to the next run; the program's lines came before, and --quiet leaves out only them.
TEST_F(RvpcRun, AProgramThatFaultsEndsAloneAndIsReported) {
  // The faulting program's frames are abandoned, as Windows abandons a crashed process's; what they held stays
  // allocated in the host process, which a leak check at rvpc's exit would count.
  const char* sanitizer = std::getenv("ASAN_OPTIONS");
  setenv("ASAN_OPTIONS", ((sanitizer ? std::string(sanitizer) + ":" : "") + "detect_leaks=0").c_str(), 1);
  struct Case {
    const char* how;
    int status;
    const char* out;
  } cases[] = {
      {"access", 1, "RvTestProgram.exe ended with exception 0xC0000005\n"},
      {"throw", 3, "exit code 3\n"},
      {"abort", 3, "exit code 3\n"},
      {"access-in-thread", 1, "RvTestProgram.exe ended with exception 0xC0000005\n"},
      {"abort-in-thread", 3, "exit code 3\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    const Outcome run = RunRvpc(Machine() + "run '" + RV_TEST_PROGRAM + "' fault " + c.how);
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, "RvTestProgram: about to fault\n");
    const Outcome quiet = RunRvpc(Machine() + "run --quiet '" + RV_TEST_PROGRAM + "' fault " + c.how);
    EXPECT_EQ(quiet.status, c.status) << quiet.err;
    EXPECT_EQ(quiet.out, c.out);
    EXPECT_EQ(quiet.err, "");
  }
  EXPECT_EQ(RunRvpc(Machine() + "run '" + RV_TEST_PROGRAM + "' exit 4").status, 4) << "the machine is free again";

  // What reached the jacks before the fault is written: 300 ms of its tone, 16-bit stereo after the header.
  const Outcome recorded =
      RunRvpc(Machine() + "run -o '" + Path("crash.wav") + "' '" + RV_TEST_PROGRAM + "' fault access-after-sound");
  EXPECT_EQ(recorded.status, 1) << recorded.err;
  EXPECT_EQ(recorded.out, "RvTestProgram.exe ended with exception 0xC0000005\n");
  std::error_code error;
  EXPECT_GE(std::filesystem::file_size(Path("crash.wav"), error), 44u + 48000 / 4 * 4) << error.message();
}

// Through the hook launcher a program that cannot start is told as without it, with the Windows error, and
// --quiet does not hide it.
TEST_F(RvpcRun, WhyAProgramDidNotStartIsToldWithAndWithoutTheLauncher) {
  std::ofstream(Path("text.exe")) << "no program image\n";
  struct Case {
    std::string program;
    std::string err;
  } cases[] = {
      {"C:\\Program Files\\Nothing\\x.exe", "rvpc: run: cannot start C:\\Program Files\\Nothing\\x.exe (error 2)\n"},
      {Path("text.exe"), "rvpc: run: cannot start C:\\Program Files\\text\\text.exe (error 193)\n"},
  };
  for (const Case& c : cases) {
    for (const char* options : {"", "--hook ", "--hook --quiet "}) {
      SCOPED_TRACE(c.program + " " + options);
      const Outcome run = RunRvpc(Machine() + "run " + options + "'" + c.program + "'");
      EXPECT_EQ(run.status, 1);
      EXPECT_EQ(run.out, "");
      EXPECT_EQ(run.err, c.err);
    }
  }
}

TEST_F(RvpcRun, MalformedCommandLinesAreRefused) {
  for (const char* line : {"run", "run --quiet", "run --loud x.exe", "run -o", "run --endpoint"})
    EXPECT_EQ(RunRvpc(Machine() + line).status, 2) << line;
  // An endpoint the card lacks, in play's words.
  const Outcome run = RunRvpc(Machine() + "run -o '" + Path("x.wav") + "' --endpoint Nope '" + RV_TEST_PROGRAM + "'");
  const Outcome play = RunRvpc(Machine() + "play --tone 1000 -o '" + Path("x.wav") + "' --endpoint Nope");
  EXPECT_EQ(run.status, play.status);
  ASSERT_EQ(play.err.rfind("rvpc: play: ", 0), 0u) << play.err;
  EXPECT_EQ(run.err, "rvpc: run: " + play.err.substr(12));
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(RunRvpc(Machine() + "run --endpoint Nope '" + RV_TEST_PROGRAM + "'").err, run.err) << "without -o too";
}

// Modules are found where an installed system has them and nowhere else: a missing one is null with error
// 126. The program's debug lines come on standard error under its name unless --quiet.
TEST_F(RvpcRun, ProgramsFindTheMachinesModulesAndMissOthers) {
  const std::string modules =
      " load dsound.dll DSOUND 'C:\\Program Files\\Orlo\\Tessary\\Asiolink.dll' Setwright.dll"
      " 'C:\\Windows\\System32\\Taphook.dll' Nothing.dll";
  const Outcome run = RunRvpc(Machine() + "run '" + RV_TEST_PROGRAM + "'" + modules);
  EXPECT_EQ(run.status, 126);
  EXPECT_EQ(run.out, "exit code 126\n");
  EXPECT_EQ(run.err,
            "RvTestProgram: load dsound.dll: C:\\Windows\\System32\\dsound.dll\n"
            "RvTestProgram: load DSOUND: C:\\Windows\\System32\\dsound.dll\n"
            "RvTestProgram: DLL_PROCESS_ATTACH\n"  // the ASIO driver's own line
            "RvTestProgram: load C:\\Program Files\\Orlo\\Tessary\\Asiolink.dll: "
            "C:\\Program Files\\Orlo\\Tessary\\Asiolink.dll\n"
            "RvTestProgram: load Setwright.dll: null, error 126\n"  // beside the panel, not beside this program
            "RvTestProgram: load C:\\Windows\\System32\\Taphook.dll: null, error 126\n"
            "RvTestProgram: load Nothing.dll: null, error 126\n"
            "RvTestProgram: DLL_PROCESS_DETACH\n");
  const Outcome quiet = RunRvpc(Machine() + "run --quiet '" + RV_TEST_PROGRAM + "'" + modules);
  EXPECT_EQ(quiet.status, 126);
  EXPECT_EQ(quiet.err, "");
}

}  // namespace

// A program's settings reach the machine's files while it runs, so that killing it (or rvpc) keeps them.
TEST_F(RvpcRun, WhatARunningProgramSetsIsOnTheMachineBeforeItEnds) {
  const std::filesystem::path hive = scratch_.path() / "machine" / "registry" / "user.hive";
  const sim::testing::StartedProgram run = sim::testing::StartProgram(
      {RVPC_PROGRAM, "--machine", (scratch_.path() / "machine").string(), "--realtime", "run", "--quiet",
       RV_TEST_PROGRAM, "set-and-stay", "Colour", "blue"},
      scratch_.path());
  ASSERT_GT(run.pid, 0);
  auto saved = [&hive] {
    std::ifstream in(hive);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The hive keeps a string value as the hex of its UTF-16 text.
    return text.find(":Colour 1 :62006C00750065000000") != std::string::npos;
  };
  bool found = false;
  for (int i = 0; i < 300 && !(found = saved()); ++i) usleep(100 * 1000);
  kill(run.pid, SIGKILL);
  sim::testing::WaitForProgram(run);
  EXPECT_TRUE(found) << "the setting was not in " << hive << " while the program ran";
  EXPECT_TRUE(saved()) << "and it is there after the kill";
}
