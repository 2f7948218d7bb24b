// A fault of a program's own code ends that program, as Windows ends a process whose exception nobody
// handles, not the PC it runs on: an access violation (0xC0000005), abort() and a C++ exception that
// leaves the program's code (both the C run-time's abort, exit code 3). The faulting thread leaves the
// program's code where it entered it; its frames are abandoned without unwinding, as Windows abandons a
// crashed process's.
#pragma once

#include <functional>

#include "platform/base/types.h"

namespace sim {

inline constexpr DWORD kAbortExitCode = 3;
inline constexpr DWORD kAccessViolation = 0xC0000005;

// Runs `code` on the calling simulated thread: true when it returned, false with the fault's exit code in
// *exitCode when it faulted. An exit of the thread (ExitThread, ExitProcess) passes through. A fault while
// the thread holds a spin lock or runs above PASSIVE_LEVEL is the platform's, not the program's, and ends
// the host as before.
bool RunProgramCode(const std::function<void()>& code, DWORD* exitCode);

}  // namespace sim
