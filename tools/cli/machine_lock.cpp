#include "tools/cli/machine_lock.h"

#include <chrono>
#include <cstdio>

#include "platform/kernel/registry.h"

namespace rvpc {
namespace {

// How long a run waits for another one on the same machine directory to finish.

void PrintMachineWarnings(sim::MachineDirectory& machine) {
  for (const std::string& warning : machine.TakeWarnings()) std::fprintf(stderr, "rvpc: warning: %s\n", warning.c_str());
}

}  // namespace

std::unique_ptr<sim::MachineDirectory> OpenMachineForRun(const std::string& path, std::string* error) {
  std::unique_ptr<sim::MachineDirectory> machine = sim::MachineDirectory::Open(path);
  if (!machine) {
    *error = "cannot open the machine directory " + path;
    return nullptr;
  }
  long holder = 0;
  if (!machine->Lock(sim::MachineDirectory::kLockWait, &holder)) {
    *error = machine->LockRefusal(holder);
    return nullptr;
  }
  sim::SetCurrentMachineDirectory(machine.get());
  sim::LoadRegistry();
  PrintMachineWarnings(*machine);
  if (const auto unusable = machine->Unusable()) {
    sim::SetCurrentMachineDirectory(nullptr);
    *error = "registry file " + unusable->file.string() + ": " + unusable->reason +
             ", and no good copy is kept; move it away to start that part of the machine afresh";
    return nullptr;
  }
  return machine;
}

bool CloseMachineAfterRun(sim::MachineDirectory& machine, std::string* error) {
  PrintMachineWarnings(machine);
  // The registry keeps serving what it could not write; the run did not do what it says.
  sim::SaveRegistry();
  const auto failure = machine.WriteFailure();
  if (failure) *error = "cannot save the settings: " + failure->file.string() + ": " + failure->reason;
  sim::SetCurrentMachineDirectory(nullptr);
  return !failure;
}

}  // namespace rvpc
