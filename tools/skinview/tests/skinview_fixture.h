// The viewer's page tests run it as a program in a folder of their own, on the sample skin's pages.
// The test program defines SKINVIEW (the viewer's path) and SAMPLE_SKIN (the built sample skin).
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/testing/program_run.h"

class SkinViewFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    folder_ = std::filesystem::temp_directory_path() /
              ("skinview_" + std::to_string(::getpid()) + "_" + test->test_suite_name() + "_" + test->name());
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  sim::testing::ProgramResult View(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), SKINVIEW);
    return sim::testing::RunProgram(arguments, folder_);
  }
  static std::string SamplePage(const std::string& name) { return std::string(SAMPLE_SKIN) + "/" + name; }
  // The viewer's input script, written into the test's folder.
  std::filesystem::path Script(const std::string& steps) {
    const std::filesystem::path script = folder_ / "steps.txt";
    std::ofstream(script) << steps;
    return script;
  }

  std::filesystem::path folder_;
};
