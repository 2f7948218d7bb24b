/*
 * Brackets a program's run on a machine directory: lock it, make it current and load its registry,
 * then at the end save the registry and stop it being current. Failures come back as a false or
 * null result with the text in *error, while warnings go to standard error as they are collected.
 */
#include "platform/kernel/machine_run.h"

#include <cstdio>

#include "platform/kernel/registry.h"

namespace sim {
namespace {

void PrintMachineWarnings(const char* program, MachineDirectory& machine) {
  for (const std::string& warning : machine.TakeWarnings()) std::fprintf(stderr, "%s: warning: %s\n", program, warning.c_str());
}

}  // namespace

bool StartMachineRun(const char* program, MachineDirectory& machine, std::string* error) {
  long holder = 0;
  if (!machine.Lock(MachineDirectory::kLockWait, &holder)) {
    *error = machine.LockRefusal(holder);
    return false;
  }
  // LoadRegistry is given no directory, so the machine is made current before the call.
  SetCurrentMachineDirectory(&machine);
  LoadRegistry();
  PrintMachineWarnings(program, machine);
  // Checked after the warnings are printed, so they appear even when the start is refused.
  if (const auto unusable = machine.Unusable()) {
    SetCurrentMachineDirectory(nullptr);
    *error = "registry file " + unusable->file.string() + ": " + unusable->reason +
             ", and no good copy is kept; move it away to start that part of the machine afresh";
    return false;
  }
  return true;
}

std::unique_ptr<MachineDirectory> OpenMachineForRun(const char* program, const std::string& path, std::string* error) {
  std::string reason;
  std::unique_ptr<MachineDirectory> machine = MachineDirectory::Open(path, &reason);
  if (!machine) {
    *error = "cannot open the machine directory " + path + ": " + reason;
    return nullptr;
  }
  if (!StartMachineRun(program, *machine, error)) return nullptr;
  return machine;
}

bool CloseMachineAfterRun(const char* program, MachineDirectory& machine, std::string* error) {
  PrintMachineWarnings(program, machine);
  // The registry keeps serving what it could not write; the run did not do what it says.
  SaveRegistry();
  // Asked after SaveRegistry, so that a failure in this last save counts too.
  const auto failure = machine.WriteFailure();
  if (failure)
    *error = std::string(failure->file.parent_path() == machine.RegistryDir() ? "cannot save the settings: " : "cannot save ") +
             failure->file.string() + ": " + failure->reason;
  SetCurrentMachineDirectory(nullptr);
  return !failure;
}

}  // namespace sim
