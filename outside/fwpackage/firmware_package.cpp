#include "outside/fwpackage/firmware_package.h"

#include <cstring>

#include "platform/base/wstring.h"
#include "platform/win32/error.h"
#include "platform/win32/ini.h"
#include "platform/win32/install_manifest.h"
#include "platform/win32/paths.h"
#include "platform/win32/process_images.h"

PackageFiles BuiltPackageFiles() {
  return PackageFiles{RV_FWSETUP_PROGRAM, RV_FWSETUP_CONFIG, RV_FWSETUP_DRIVER32, RV_FWSETUP_DRIVER64,
                      RV_FWSETUP_IMAGE};
}

std::u16string InstalledImageName(const std::filesystem::path& image, std::string* why) {
  // Windows takes either slash as a separator: the host name "x/..\..\b.bin" names the file b.bin there.
  const std::string path = image.string();
  const size_t slash = path.find_last_of("/\\");
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  auto refuse = [&](const std::string& reason) {
    if (why) *why = "the image's name \"" + name + "\" " + reason;
    return std::u16string();
  };
  if (name.empty() || name == "." || name == "..") return refuse("is not a file name");
  for (const unsigned char c : name)
    if (c < 0x20 || std::strchr("<>:\"|?*", c)) return refuse("holds a character Windows refuses in a file name");
  if (name.back() == '.' || name.back() == ' ') return refuse("ends with a dot or a space");
  // The program reads "FileName" as a profile string, which drops leading blanks.
  if (name.front() == ' ' || name.front() == '\t') return refuse("starts with a space");
  const std::u16string wide = sim::Utf8ToUtf16(name);
  if (sim::DeviceOf(wide) != sim::PathTarget::File) return refuse("is the name of a device on Windows");
  // The folder and the name make one path, which Windows keeps below MAX_PATH characters.
  const size_t longest = MAX_PATH - 1 - std::char_traits<char16_t>::length(kProgramFolder);
  if (wide.size() > longest)
    return refuse("is " + std::to_string(wide.size()) + " characters long; in the program's folder a name takes at most " +
                  std::to_string(longest));
  for (const char16_t* packageName : {u"Reflasher.exe", u"Reflasher.ini", u"RVVC.sys", u"RVVC64.sys"})
    if (sim::EqualWideNoCase(wide, packageName)) return refuse("is one of the program's own files");
  return wide;
}

bool LayOutProgramFolder(const PackageFiles& files, const std::u16string& folder, std::string* reason) {
  std::string ignored;
  std::string& why = reason ? *reason : ignored;
  // The configuration names the image under its own file name.
  const std::u16string imageName = InstalledImageName(files.image, &why);
  if (imageName.empty()) return false;
  const std::u16string config = folder + u"Reflasher.ini";
  // The machine's record of its installs tells an unchanged file without reading it (the program is a
  // megabyte, laid out again at every run).
  sim::InstallManifest manifest = sim::InstallManifest::OfCurrentMachine();
  sim::InstallManifest* record = manifest.File().empty() ? nullptr : &manifest;
  const auto install = [&](const std::filesystem::path& from, const std::u16string& to) {
    std::string failure;
    if (sim::InstallFile(from, to, sim::Durability::Synced, nullptr, record, &failure)) return true;
    why = "cannot install " + sim::Utf16ToUtf8(to) + ": " + failure;
    return false;
  };
  // The configuration is edited after its copy, so the record keeps the edited file: an unchanged run then
  // neither copies nor rewrites it.
  const auto recordEdited = [&] {
    std::u16string full;
    DWORD error = 0;
    if (!record || !sim::FullWindowsPath(config, &full, &error)) return true;
    const sim::ResolvedPath present = sim::ResolveWindowsPath(full);
    if (!present.error && present.exists)
      record->Record(full, files.config, sim::FileStamp::Of(files.config), sim::FileStamp::Of(present.host));
    return true;
  };
  const auto edit = [&] {
    if (WritePrivateProfileStringW(u"Config", u"FileName", imageName.c_str(), config.c_str())) return true;
    why = "cannot write " + sim::Utf16ToUtf8(config) + " (error " + std::to_string(GetLastError()) + ")";
    return false;
  };
  const auto saveRecord = [&] {
    std::string failure;
    if (!record || manifest.Save(&failure)) return true;
    why = "cannot save the record of installed files: " + failure;
    return false;
  };
  return install(files.program, folder + u"Reflasher.exe") && install(files.config, config) && edit() &&
         recordEdited() && install(files.driver32, folder + u"RVVC.sys") && install(files.driver64, folder + u"RVVC64.sys") &&
         install(files.image, folder + imageName) && saveRecord();
}
