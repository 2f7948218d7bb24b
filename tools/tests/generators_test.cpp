// The table generators and demos as a user runs them: --help answers, a name is written only where an
// option says so, and anything else is refused without writing.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/testing/program_run.h"
#include "tools/cli/tests/scratch_dir.h"

namespace {

TEST(Generators, AnswerHelpAndWriteOnlyWhereAnOptionNames) {
  const struct Case {
    const char* program;
    std::vector<std::string> args;
    int exitCode;
  } cases[] = {
      {MAKE_SURROUND_TABLES, {"--help"}, 0},
      {MAKE_SURROUND_TABLES, {"surround.cpp"}, 2},
      {MAKE_SURROUND_TABLES, {"--surround"}, 2},
      {NEO_WINDOW_DESIGNER, {"--help"}, 0},
      {NEO_WINDOW_DESIGNER, {"window.cpp"}, 2},
      {LOUDNESS_WEIGHTING_DESIGN, {"--help"}, 0},
      {LOUDNESS_WEIGHTING_DESIGN, {"taps.inc"}, 2},
      {BAND_SPLIT_DEMO, {"--help"}, 0},
      {BAND_SPLIT_DEMO, {"."}, 2},
      {BAND_SPLIT_DEMO, {"--delay", "0x10"}, 2},
      {BAND_SPLIT_DEMO, {}, 0},  // measures and prints, writes nothing
      {MAKE_RVIFLTR, {"--help"}, 0},
      {MAKE_RVIFLTR, {"--machine", ""}, 2},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv = {c.program};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const std::string shown = std::filesystem::path(c.program).filename().string() + " " +
                              (c.args.empty() ? "" : c.args.front());
    rvpc::testing::ScratchDir dir;
    const sim::testing::ProgramResult run = sim::testing::RunProgram(argv, dir.path());
    EXPECT_EQ(run.exitCode, c.exitCode) << shown << "\n" << run.err;
    if (c.args == std::vector<std::string>{"--help"}) {
      EXPECT_EQ(run.out.rfind("usage: ", 0), 0u) << shown;
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << shown;
  }
}

}  // namespace
