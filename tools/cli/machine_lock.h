// One program runs a machine directory at a time: every command opens it through here, so that a second
// one waits a few seconds and then names the process that holds it, and the registry's trouble is told
// the same way by all of them.
#pragma once

#include <memory>
#include <string>

#include "platform/machine/machine_directory.h"

namespace rvpc {

// Opens and locks the machine directory, makes it the current one and loads its registry, printing the
// registry's warnings ("rvpc: warning: ..."). Null with the reason in *error when the directory cannot be
// opened, is held by another process or holds a hive that is unusable (it is then not current).
std::unique_ptr<sim::MachineDirectory> OpenMachineForRun(const std::string& path, std::string* error);

// At the end of a run: prints the warnings that came up and makes the machine no longer current. False
// with the reason in *error when a registry file could not be saved, so that the run did not keep all it
// did.
bool CloseMachineAfterRun(sim::MachineDirectory& machine, std::string* error);

}  // namespace rvpc
