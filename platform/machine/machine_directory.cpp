#include "platform/machine/machine_directory.h"

#include <stdlib.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <system_error>

#include "platform/base/fault.h"

namespace sim {
namespace {

std::atomic<MachineDirectory*> g_current{nullptr};

bool CreateLayout(const std::filesystem::path& root) {
  std::error_code error;
  for (const char* folder :
       {"registry", "C/Windows/System32/drivers", "C/Windows/SysWOW64", "C/Windows/Temp", "C/Program Files",
        "C/ProgramData", "C/Users/User/Desktop", "C/Users/User/Documents", "C/Users/User/AppData/Local",
        "C/Users/User/AppData/Roaming", "D"}) {
    std::filesystem::create_directories(root / folder, error);
    if (error) return false;
  }
  return true;
}

bool KeepTemporaryMachines() {
  const char* keep = std::getenv("RV_KEEP_MACHINE");
  return keep && std::string(keep) == "1";
}

}  // namespace

MachineDirectory::MachineDirectory(std::filesystem::path root, bool temporary)
    : root_(std::move(root)), temporary_(temporary) {}

MachineDirectory::~MachineDirectory() {
  if (g_current.load() == this) g_current.store(nullptr);
  if (!temporary_) return;
  if (KeepTemporaryMachines()) {
    std::fprintf(stderr, "machine directory kept: %s\n", root_.c_str());
    return;
  }
  std::error_code error;
  std::filesystem::remove_all(root_, error);
}

std::unique_ptr<MachineDirectory> MachineDirectory::Open(const std::filesystem::path& root) {
  if (!CreateLayout(root)) return nullptr;
  return std::unique_ptr<MachineDirectory>(new MachineDirectory(root, false));
}

std::unique_ptr<MachineDirectory> MachineDirectory::CreateTemporary() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/rv-machine-XXXXXX";
  if (!mkdtemp(pattern.data())) return nullptr;
  auto machine = std::unique_ptr<MachineDirectory>(new MachineDirectory(pattern, true));
  if (!CreateLayout(machine->Root())) return nullptr;
  return machine;
}

std::filesystem::path MachineDirectory::UserProfile(std::string_view user) const {
  std::filesystem::path profile = root_ / "C" / "Users" / std::filesystem::path(user);
  std::error_code error;
  std::filesystem::create_directories(profile, error);
  return profile;
}

std::filesystem::path MachineDirectory::DriveRoot(char letter) const {
  if (letter == 'C' || letter == 'c') return root_ / "C";
  if (letter == 'D' || letter == 'd') return root_ / "D";
  return {};
}

void SetCurrentMachineDirectory(MachineDirectory* machine) { g_current.store(machine); }

MachineDirectory* CurrentMachineDirectory() {
  MachineDirectory* machine = g_current.load();
  if (!machine) ReportFault("machine", "no machine directory is set (sim::SetCurrentMachineDirectory)");
  return machine;
}

MachineDirectory* CurrentMachineDirectoryIfAny() { return g_current.load(); }

}  // namespace sim
