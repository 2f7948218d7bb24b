// rvpc [options] run [-o OUT.wav] [--endpoint E] [--hook] [--quiet] PROGRAM [ARGUMENT]...: boots the
// simulated PC (the machine and the sound card with its driver), installs what an installed system has
// (program_install.h) and PROGRAM, runs it with its ARGUMENTs as its command line until it ends and prints
// "exit code N". PROGRAM is a Windows path of the machine ("C:\Program Files\...") or a host file, which is
// installed as "C:\Program Files\<stem>\<file>". -o writes what reached the jacks while it ran as "play -o"
// does (E checked as play checks it); --hook runs it through the hook launcher, which gets PROGRAM's command
// line as its one argument; the programs' debug output goes to standard error, "<process>: " before each
// line, unless --quiet. A program that faults ends alone: an exception's end is printed as "PROGRAM ended
// with exception 0xC0000005" in place of the exit code. rvpc's exit status is PROGRAM's exit code (through
// the launcher, as it reports it), 1 when it could not be installed or started (told alike with --hook),
// ended with an exception or the recording failed, 2 for a malformed command line.
// rvpc [options] panel [ARGS]...: the same with the control panel, installed as a setup does
// ("C:\Program Files\Orlo\Tessary\"). "panel --close-after MS [ARGS]" closes its main window as a user would
// once MS ms of machine time have passed; without it the panel shows in an X11 window on $DISPLAY until that
// window goes, and a run with no display to show it on is refused (exit 2).
// rvpc [options] hook-settings [NAME=VALUE]...: see hook_settings.h.
#pragma once

namespace rvpc {

// False when the command line is not a run, panel or hook-settings command (the other commands parse it);
// else true with rvpc's exit code in *exitCode.
bool RunProgramCommand(int argc, const char* const* argv, int* exitCode);

}  // namespace rvpc
