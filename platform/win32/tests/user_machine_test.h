// Test fixture: a fresh temporary machine, and one user process that the test runs in.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/machine/machine_directory.h"
#include "platform/win32/files.h"
#include "platform/win32/find.h"
#include "platform/win32/process.h"

namespace sim::testing {

// Whether a temporary file, named as GetTempFileNameW names one, is left in the folder of the drive path
// `path` (a file's).
inline bool TemporaryLeftBeside(const std::u16string& path) {
  const std::u16string folder = path.substr(0, path.find_last_of(u'\\') + 1);
  WIN32_FIND_DATAW found{};
  HANDLE search = FindFirstFileW((folder + u".*.tmp-*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return false;
  FindClose(search);
  return true;
}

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
