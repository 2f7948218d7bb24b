// rvpc [--machine DIR] [--card NAME] [--realtime] run PATH [ARGS]...: boots the simulated PC (the machine
// and the sound card with its driver), runs the program image PATH with ARGS as its command line until it
// ends and prints its exit code. PATH is a Windows path of the machine ("C:\Program Files\...") or a host
// file, which is first installed as "C:\Program Files\<name>\<file>".
// rvpc [--machine DIR] [--card NAME] [--realtime] panel [ARGS]...: the same with the control panel, after
// installing it as a setup does ("C:\Program Files\Orlo\Tessary\"). "panel --close-after MS [ARGS]" closes
// its main window as a user would once MS ms of machine time have passed.
#pragma once

namespace rvpc {

// False when the command line is not a run command (the other commands parse it); else true with rvpc's
// exit code in *exitCode (2 for a malformed run command, 1 when the program did not start).
bool RunProgramCommand(int argc, const char* const* argv, int* exitCode);

}  // namespace rvpc
