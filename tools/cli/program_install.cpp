/*
 * Puts host files onto the simulated machine at Windows paths, stopping at the first failure with
 * one line in *error. Single files go through Install, while the firmware program's folder and the
 * control panel are laid out by their own helpers. Files installed before a failure are not
 * removed here.
 */
#include "tools/cli/program_install.h"

#include <filesystem>

#include "outside/fwpackage/firmware_package.h"
#include "outside/soundtools/sound_tools.h"
#include "platform/base/wstring.h"
#include "platform/win32/process_images.h"
#include "tools/cli/panel_install.h"

namespace rvpc {
namespace {

bool Install(const std::filesystem::path& host, const std::u16string& windowsPath, std::string* error) {
  std::string reason;
  if (sim::InstallFile(host, windowsPath, sim::Durability::Synced, nullptr, nullptr, &reason)) return true;
  *error = "cannot install " + host.string() + " as " + sim::Utf16ToUtf8(windowsPath) + ": " + reason;
  return false;
}

// The stem names the folder, so "/tmp/Player.exe" becomes "C:\Program Files\Player\Player.exe";
// equal file names from different host directories share one path.
std::u16string ProgramFilesPath(const std::filesystem::path& host) {
  return u"C:\\Program Files\\" + sim::Utf8ToUtf16(host.stem().string()) + u"\\" +
         sim::Utf8ToUtf16(host.filename().string());
}

}  // namespace

bool InstallSystemModules(std::string* error) {
  for (const char* tool : soundtools::kToolImages)
    if (!Install(std::filesystem::path(RV_SOUND_TOOL_DIR) / tool,
                 soundtools::kSystemFolder + sim::Utf8ToUtf16(tool), error))
      return false;
  return Install(RV_DSOUND_MODULE, u"C:\\Windows\\System32\\dsound.dll", error) && InstallPanel(error);
}

bool InstallProgram(const std::string& path, std::u16string* image, std::string* error) {
  // A colon as second character marks a machine path such as "C:\Tools\a.exe"; nothing is copied
  // or checked for existence here.
  if (path.size() >= 2 && path[1] == ':') {
    *image = sim::Utf8ToUtf16(path);
    return true;
  }
  // The firmware program needs its driver, configuration and image beside it, as its installer lays them.
  if (sim::EqualWideNoCase(sim::Utf8ToUtf16(std::filesystem::path(path).filename().string()), u"Reflasher.exe")) {
    PackageFiles package = BuiltPackageFiles();
    package.program = path;
    *image = std::u16string(kProgramFolder) + u"Reflasher.exe";
    std::string reason;
    if (LayOutProgramFolder(package, kProgramFolder, &reason)) return true;
    *error = "cannot install the firmware program's folder " + sim::Utf16ToUtf8(kProgramFolder) + ": " + reason;
    return false;
  }
  *image = ProgramFilesPath(path);
  return Install(path, *image, error);
}

bool InstallHookLauncher(std::u16string* launcher, std::string* error) {
  *launcher = ProgramFilesPath(RV_HOOK_LAUNCHER);
  // The + 1 keeps the trailing backslash, so the DLL's name can be appended directly and lands in
  // the launcher's folder.
  const std::u16string folder = launcher->substr(0, launcher->find_last_of(u'\\') + 1);
  return Install(RV_HOOK_LAUNCHER, *launcher, error) && Install(RV_HOOK_MODULE, folder + u"Taphook.dll", error);
}

}  // namespace rvpc
