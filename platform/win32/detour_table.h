// Functions of the system that a process may detour: each such entry looks first in the calling process's
// table and, when a detour is installed there, hands the call to it; its own code lives in a separate
// implementation, which the detour reaches through the pointer the interception layer rewrote
// (platform/detours). Other processes keep reaching the implementation directly.
#pragma once

#include "platform/kernel/object.h"

namespace sim {

// Makes `entry` patchable with `implementation` behind it (a module registers its exports while loaded).
void RegisterDetourEntry(void* entry, void* implementation);
void UnregisterDetourEntry(void* entry);
// The implementation behind a registered entry, or null for anything else.
void* DetourEntryImplementation(void* entry);
// The entry whose implementation this is, or null.
void* DetourEntryOfImplementation(void* implementation);

// Installs (a null detour removes) the detour of `entry` for `process`.
void SetProcessDetour(PEPROCESS process, void* entry, void* detour);
// The calling process's detour of `entry`, or null.
void* FindDetour(void* entry);
// The detour `process` installed on `entry`, or null.
void* ProcessDetour(PEPROCESS process, void* entry);
// At the end of a process: its detours go.
void EndProcessDetours(PEPROCESS process);

// The calling process's detour of the function `entry`, typed as it.
template <typename Function>
Function DetourOf(Function entry) {
  return reinterpret_cast<Function>(FindDetour(reinterpret_cast<void*>(entry)));
}

// Registers a function's entry for the lifetime of the object (a module's static).
class DetourEntryRegistration {
 public:
  template <typename Function>
  DetourEntryRegistration(Function entry, Function implementation)
      : entry_(reinterpret_cast<void*>(entry)) {
    RegisterDetourEntry(entry_, reinterpret_cast<void*>(implementation));
  }
  ~DetourEntryRegistration() { UnregisterDetourEntry(entry_); }
  DetourEntryRegistration(const DetourEntryRegistration&) = delete;
  DetourEntryRegistration& operator=(const DetourEntryRegistration&) = delete;

 private:
  void* entry_;
};

}  // namespace sim
