// rvpc-desktop: rvpc's commands that run a program of the machine (run_program.h) with the window and
// drawing layers those programs use. rvpc hands these command lines over to it unchanged, after its own
// look for --help.
#include "tools/cli/refusal.h"
#include "tools/cli/run_program.h"

int main(int argc, char** argv) {
  if (int code = 0; rvpc::RunProgramCommand(argc, argv, &code)) return code;
  return rvpc::Malformed("rvpc-desktop runs run, panel and hook-settings; the other commands are rvpc's");
}
