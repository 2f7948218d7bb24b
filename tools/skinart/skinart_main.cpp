// Draws the images of a skin-art description into a folder:
//   skinart <description> <folder> [--list <file>]
// The list names every image written, one path a line; images a previous list named and this run no
// longer writes are removed. Any error is reported and ends the run with status 1.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <system_error>

#include "tools/skinart/skin_art.h"

namespace {

bool WriteListAtomically(const std::string& path, const std::vector<std::string>& lines) {
  const std::string temporary = path + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    for (const std::string& line : lines) out << line << '\n';
    out.flush();
    if (!out) return false;
  }
  std::error_code error;
  std::filesystem::rename(temporary, path, error);
  if (error) std::filesystem::remove(temporary, error);
  return !error;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && !(argc == 5 && std::string(argv[3]) == "--list")) {
    std::fprintf(stderr, "usage: skinart <description> <folder> [--list <file>]\n");
    return 2;
  }
  const std::string folder = argv[2];
  std::error_code made;
  std::filesystem::create_directories(folder, made);
  const skinart::WriteResult result = skinart::WriteAll(argv[1], folder);
  for (const std::string& error : result.errors) std::fprintf(stderr, "skinart: %s\n", error.c_str());
  if (!result.errors.empty()) return 1;
  if (argc == 5) {
    const std::string list = argv[4];
    const std::set<std::string> now(result.written.begin(), result.written.end());
    std::ifstream previous(list);
    for (std::string line; std::getline(previous, line);) {
      std::error_code error;
      if (!line.empty() && !now.count(line)) std::filesystem::remove(std::filesystem::path(folder) / line, error);
    }
    if (!WriteListAtomically(list, result.written)) {
      std::fprintf(stderr, "skinart: %s: cannot be written\n", list.c_str());
      return 1;
    }
  }
  return 0;
}
