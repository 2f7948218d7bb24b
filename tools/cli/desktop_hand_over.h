// rvpc's commands that run a program of the machine (IsProgramCommand) are the program rvpc-desktop beside
// it, so that the other commands start without loading the window and drawing libraries.
#pragma once

namespace rvpc {

// Replaces this process with rvpc-desktop of this program's folder, with the same arguments; returns only
// when that could not start, with rvpc's exit status.
int HandOverToDesktop(char** argv);

}  // namespace rvpc
