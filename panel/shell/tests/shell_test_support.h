// A fresh machine with the panel's process, and small file helpers for the shell's tests.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/machine/machine_directory.h"
#include "platform/win32/files.h"
#include "platform/win32/paths.h"
#include "platform/win32/process.h"

// What the tests' configuration DLL notes of its life (initialise, uninitialise, unload).
extern std::vector<std::string> g_setwrightFixtureNotes;

namespace shell_test {

class ShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    machine_ = sim::MachineDirectory::CreateTemporary();
    ASSERT_NE(machine_, nullptr);
    sim::SetCurrentMachineDirectory(machine_.get());
    process_ = sim::CreateUserProcess("Tessary");
    scope_ = std::make_unique<sim::ProcessScope>(process_);
  }
  void TearDown() override {
    scope_.reset();
    sim::EndUserProcess(process_);
    sim::ClearDiskFull();
    sim::SetCurrentMachineDirectory(nullptr);
  }

  std::unique_ptr<sim::MachineDirectory> machine_;
  PEPROCESS process_ = nullptr;
  std::unique_ptr<sim::ProcessScope> scope_;
};

inline std::string ReadBytes(const std::u16string& path) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return "<missing>";
  std::string bytes;
  char buffer[4096];
  DWORD read = 0;
  while (ReadFile(file, buffer, sizeof buffer, &read, nullptr) && read > 0) bytes.append(buffer, read);
  CloseHandle(file);
  return bytes;
}

inline void WriteBytes(const std::u16string& path, const std::string& bytes) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  CloseHandle(file);
}

// Puts a host file (a build of a DLL) at a path of the machine, creating its folders.
inline void InstallFile(const std::u16string& windowsPath, const char* hostFile) {
  const std::u16string folder = windowsPath.substr(0, windowsPath.find_last_of(u'\\') + 1);
  SHCreateDirectoryExW(nullptr, folder.c_str(), nullptr);
  const sim::ResolvedPath target = sim::ResolveWindowsPath(windowsPath);
  std::filesystem::copy_file(hostFile, target.host, std::filesystem::copy_options::overwrite_existing);
}

inline bool Exists(const std::u16string& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

}  // namespace shell_test
