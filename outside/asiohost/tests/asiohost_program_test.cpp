// The host program as a user runs it: a bad number, name or file gets one line and a non-zero exit before
// the card starts.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/testing/program_run.h"
#include "tools/cli/tests/scratch_dir.h"

namespace {

TEST(AsiohostProgram, BadArgumentsAndFilesGetOneLine) {
  rvpc::testing::ScratchDir dir;
  std::ofstream(dir.path() / "text.wav") << "just text\n";
  std::filesystem::create_directory(dir.path() / "folder");
  const struct Case {
    std::vector<std::string> args;
    int exitCode;
    std::string line;
  } cases[] = {
      {{"--switches", "0x10"}, 2, "asiohost: --switches takes a whole number from 1 to 1000000, not '0x10'"},
      {{"--switches", "2.5"}, 2, "asiohost: --switches takes a whole number from 1 to 1000000, not '2.5'"},
      {{"--rate", "nan"}, 2, "asiohost: --rate takes a number from 1 to 384000, not 'nan'"},
      {{"--latency", "-1"}, 2, "asiohost: --latency takes a whole number from 0 to 4294967295, not '-1'"},
      {{"--codec", "../../etc/passwd"}, 2, "asiohost: no codec description '../../etc/passwd'"},
      {{"--machine", ""}, 2, "asiohost: --machine needs a path, not ''"},
      {{"--play", "missing.wav"}, 1, "asiohost: cannot play missing.wav: cannot open"},
      {{"--play", "text.wav"}, 1, "asiohost: cannot play text.wav: not a RIFF WAVE file"},
      {{"--record", "none/r.wav"}, 1, "asiohost: cannot write none/r.wav: No such file or directory"},
      {{"--record", "folder"}, 1, "asiohost: cannot write folder: Is a directory"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv = {ASIOHOST_PROGRAM, "--machine", (dir.path() / "machine").string()};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const sim::testing::ProgramResult run = sim::testing::RunProgram(argv, dir.path());
    EXPECT_EQ(run.exitCode, c.exitCode) << c.line;
    EXPECT_EQ(run.err, c.line + "\n");
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "machine")) << c.line << ": stopped before the card started";
  }
  const sim::testing::ProgramResult help = sim::testing::RunProgram({ASIOHOST_PROGRAM, "--help"}, dir.path());
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_EQ(help.out.rfind("usage: asiohost ", 0), 0u);
}

}  // namespace
