// Test fixture: a fresh temporary machine, and one user process that the test runs in.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "platform/machine/machine_directory.h"
#include "platform/win32/files.h"
#include "platform/win32/process.h"

namespace sim::testing {

class UserMachineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    machine_ = MachineDirectory::CreateTemporary();
    ASSERT_NE(machine_, nullptr);
    SetCurrentMachineDirectory(machine_.get());
    process_ = CreateUserProcess("test");
    scope_ = std::make_unique<ProcessScope>(process_);
  }
  void TearDown() override {
    scope_.reset();
    EndUserProcess(process_);
    ClearDiskFull();
    EXPECT_EQ(OpenDiskFileCount(), 0u);
    SetCurrentMachineDirectory(nullptr);
  }

  std::unique_ptr<MachineDirectory> machine_;
  PEPROCESS process_ = nullptr;
  std::unique_ptr<ProcessScope> scope_;
};

}  // namespace sim::testing
