// Simulated user-mode processes. A process is a context of the object manager (its own handle table and
// address space); its code runs on any thread inside sim::ProcessScope(process), which is how a client
// thread binds to it.
#pragma once

#include "platform/kernel/object.h"

namespace sim {

// A 32-bit process makes IoIs32bitProcess answer TRUE for its requests, and drivers' mappings into it land
// below 2 GiB, so its 4-byte addresses and handles hold them.
PEPROCESS CreateUserProcess(const char* name, bool is32Bit = false);

// Ends the process as its exit does, in its own context: its COM state is dropped and the modules it still
// holds are detached and unloaded, its handles are closed (opened devices get IRP_MJ_CLEANUP and
// IRP_MJ_CLOSE), then whatever drivers left mapped into it is removed. Passive level only.
void EndUserProcess(PEPROCESS process);

}  // namespace sim
