// SIGINT, SIGTERM and SIGHUP for a program that writes an output file: the first signal asks the run to stop
// (Interrupted() turns true, the run cleans up itself); a second one removes the registered temporary file
// at once and ends the process.
#pragma once

namespace rvpc {

void InstallInterruptHandler();
bool Interrupted();
// The temporary file the handler removes on a second interrupt (null: none). The path is copied.
void SetInterruptTemporary(const char* path);

// The exit status of a run ended by SIGINT; by another signal it is 128 plus its number, as a shell gives.
inline constexpr int kInterruptedExit = 130;
int InterruptedExitStatus();

}  // namespace rvpc
