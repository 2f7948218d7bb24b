/*
 * Swaps the running process for the program that lies beside it in its real folder on disk.
 */
#include "tools/cli/desktop_hand_over.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "tools/cli/refusal.h"

namespace rvpc {

int HandOverToDesktop(char** argv) {
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return Fail("cannot find this program's folder: " + ec.message());
  const std::string desktop = (self.parent_path() / "rvpc-desktop").string();
  // execv comes back only on failure, so what follows is the error path.
  execv(desktop.c_str(), argv);
  return Fail("cannot start " + desktop + ": " + std::strerror(errno));
}

}  // namespace rvpc
