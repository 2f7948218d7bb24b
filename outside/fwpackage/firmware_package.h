// The firmware program's package as its installer lays it out: the files of this build and the program's
// folder. Runs in a user process of the simulated PC (sim::ProcessScope).
#pragma once

#include <filesystem>
#include <string>

struct PackageFiles {
  std::filesystem::path program;   // "Reflasher.exe"
  std::filesystem::path config;    // "Reflasher.ini"
  std::filesystem::path driver32;  // "RVVC.sys"
  std::filesystem::path driver64;  // "RVVC64.sys"
  std::filesystem::path image;     // the image "FileName" of the configuration names
};

// The files of this build.
PackageFiles BuiltPackageFiles();

// Where the installer puts the program.
inline constexpr char16_t kProgramFolder[] = u"C:\\Program Files\\Ravone\\Reflasher\\";

// The name the image is installed under: the last part of its path, either slash a separator as on Windows.
// Empty with the reason in *why (when given) when that part is no file name Windows takes, or is the name of
// one of the program's files.
std::u16string InstalledImageName(const std::filesystem::path& image, std::string* why);

// Copies the package into `folder` (ending with a backslash), the image under InstalledImageName, which
// goes into "FileName" of the configuration. False when a file could not be installed or the name is refused,
// with the file and the system's reason in *reason when given.
bool LayOutProgramFolder(const PackageFiles& files, const std::u16string& folder, std::string* reason = nullptr);
