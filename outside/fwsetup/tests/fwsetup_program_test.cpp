// fwsetup as a person runs it: one line and an exit code per run on a kept machine.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/testing/program_run.h"

namespace {

class FwsetupProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/fwsetup-XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }
  sim::testing::ProgramResult Run(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), FWSETUP_PROGRAM);
    return sim::testing::RunProgram(arguments, folder_);
  }

  std::filesystem::path folder_;
};

TEST_F(FwsetupProgramTest, UpdatesAFreshCardOnceThenFindsItUpToDate) {
  const std::string machine = (folder_ / "machine").string();
  sim::testing::ProgramResult result = Run({"--machine", machine});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.out, "firmware updated\n");
  result = Run({"--machine", machine});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.out, "firmware up to date\n");
  result = Run({"--machine", machine, "--interactive"});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.out, "interactive run ended\n");
}

TEST_F(FwsetupProgramTest, AWrongCommandLineShowsTheUsage) {
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"--window"}, {"--machine"}, {"--fast"}}) {
    const sim::testing::ProgramResult result = Run(arguments);
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_NE(result.err.find("usage: fwsetup"), std::string::npos) << result.err;
  }
}

}  // namespace
