// One program runs a machine directory at a time: every program that boots the simulated PC opens it
// through here, so that a second one waits a few seconds and then names the process that holds it, and the
// registry's trouble is told the same way by all of them ("PROGRAM: warning: ..." on standard error).
#pragma once

#include <memory>
#include <string>

#include "platform/machine/machine_directory.h"

namespace sim {

// Locks the machine directory, makes it the current one and loads its registry, printing the registry's
// warnings under `program`'s name. False with the reason in *error when it is held by another process or
// holds a hive that is unusable (it is then not current).
bool StartMachineRun(const char* program, MachineDirectory& machine, std::string* error);

// Opens the machine directory at `path` and starts the run on it; null with the reason in *error.
std::unique_ptr<MachineDirectory> OpenMachineForRun(const char* program, const std::string& path, std::string* error);

// At the end of a run: prints the warnings that came up and makes the machine no longer current. False
// with the reason in *error when a file of the machine could not be saved, so that the run did not keep
// all it did.
bool CloseMachineAfterRun(const char* program, MachineDirectory& machine, std::string* error);

}  // namespace sim
