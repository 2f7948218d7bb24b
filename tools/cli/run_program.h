// rvpc [--machine DIR] [--card NAME] [--realtime] run PATH [ARGS]...: boots the simulated PC (the machine
// and the sound card with its driver), runs the program image PATH with ARGS as its command line until it
// ends and prints its exit code. PATH is a Windows path of the machine ("C:\Program Files\...") or a host
// file, which is first installed as "C:\Program Files\<name>\<file>".
#pragma once

namespace rvpc {

// False when the command line is not a run command (the other commands parse it); else true with rvpc's
// exit code in *exitCode (2 for a malformed run command, 1 when the program did not start).
bool RunProgramCommand(int argc, const char* const* argv, int* exitCode);

}  // namespace rvpc
