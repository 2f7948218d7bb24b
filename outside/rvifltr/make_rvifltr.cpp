// Writes the coefficient file of the headphone room stage into a simulated PC:
//   make_rvifltr [--machine DIR | <output file>]
// With a machine directory (default $RV_MACHINE, else ./machines/default) the file goes to its
// "System32" folder.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "outside/rvifltr/rvifltr_rooms.h"

int main(int argc, char** argv) {
  std::filesystem::path target;
  const char* fromEnvironment = std::getenv("RV_MACHINE");
  std::string machine = fromEnvironment && *fromEnvironment ? fromEnvironment : "machines/default";
  if (argc == 3 && !std::strcmp(argv[1], "--machine")) {
    machine = argv[2];
  } else if (argc == 2 && argv[1][0] != '-') {
    target = argv[1];
  } else if (argc != 1) {
    std::fprintf(stderr, "usage: make_rvifltr [--machine DIR | <output file>]\n");
    return 2;
  }
  if (target.empty()) target = std::filesystem::path(machine) / "C" / "Windows" / "System32" / "RviFltr.dll";
  if (!rvifltr::WriteFile(target, rvifltr::MakeCoefficientFile())) {
    std::fprintf(stderr, "make_rvifltr: cannot write %s\n", target.string().c_str());
    return 1;
  }
  std::printf("%s\n", target.string().c_str());
  return 0;
}
