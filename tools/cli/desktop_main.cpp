// rvpc-desktop: rvpc's commands that run a program of the machine (run_program.h) with the window and
// drawing layers those programs use. rvpc hands these command lines over to it unchanged.
#include <cstdio>
#include <string>

#include "tools/cli/command_line.h"
#include "tools/cli/refusal.h"
#include "tools/cli/run_program.h"

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(rvpc::UsageText(), stdout);
      return 0;
    }
  }
  if (int code = 0; rvpc::RunProgramCommand(argc, argv, &code)) return code;
  return rvpc::Malformed("rvpc-desktop runs run, panel and hook-settings; the other commands are rvpc's");
}
