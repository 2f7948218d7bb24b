#include "tools/cli/panel_install.h"

#include <filesystem>
#include <system_error>

#include "panel/shell/language_strings.h"
#include "platform/base/wstring.h"
#include "platform/win32/com.h"
#include "platform/win32/error.h"
#include "platform/win32/files.h"
#include "platform/win32/format_message.h"
#include "platform/win32/ini.h"
#include "platform/win32/registry.h"
#include "platform/win32/process_images.h"

namespace rvpc {

bool InstallPanel(std::string* error) {
  const std::filesystem::path staged = RV_PANEL_STAGE_DIR;
  std::error_code failure;
  bool anyWritten = false;
  std::string reason;
  sim::InstallManifest manifest = sim::InstallManifest::OfCurrentMachine();
  if (!std::filesystem::is_directory(staged, failure)) {
    *error = "the control panel is not staged at " + staged.string();
    return false;
  }
  for (auto it = std::filesystem::recursive_directory_iterator(staged, failure);
       !failure && it != std::filesystem::recursive_directory_iterator(); it.increment(failure)) {
    std::u16string relative = sim::Utf8ToUtf16(it->path().lexically_relative(staged).string());
    for (char16_t& c : relative)
      if (c == u'/') c = u'\\';
    const std::u16string target = kPanelFolder + relative;
    if (it->is_directory()) {
      const int made = SHCreateDirectoryExW(nullptr, target.c_str(), nullptr);
      if (made != ERROR_SUCCESS && made != static_cast<int>(ERROR_ALREADY_EXISTS)) {
        *error = "cannot create " + sim::Utf16ToUtf8(target) + ": " + sim::SystemErrorText(DWORD(made));
        return false;
      }
    } else if (bool written = false; !sim::InstallFile(it->path(), target, sim::Durability::Deferred, &written,
                                                        &manifest, &reason)) {
      *error = "cannot install " + sim::Utf16ToUtf8(target) + ": " + reason;
      return false;
    } else {
      anyWritten = anyWritten || written;
    }
  }
  if (failure) {
    *error = "cannot read the staged control panel: " + failure.message();
    return false;
  }
  // Hundreds of files: one flush for all of them rather than one each. A file a host crash damages
  // before that differs from the staged one and is written again at the next start.
  if (std::string reason; anyWritten && !sim::FlushInstalledFiles(kPanelFolder, &reason)) {
    *error = "cannot flush " + sim::Utf16ToUtf8(kPanelFolder) + ": " + reason;
    return false;
  }
  // Only after the flush: the manifest never vouches for a file that is not on disk yet.
  if (std::string reason; !manifest.Save(&reason)) {
    *error = "cannot write " + manifest.File().string() + ": " + reason;
    return false;
  }
  // The ASIO driver's COM class and its entry under SOFTWARE\ASIO, as the setup registers them.
  const std::u16string asio = std::u16string(kPanelFolder) + u"Asiolink.dll";
  if (const HRESULT registered = sim::RegisterServer(asio.c_str()); registered != S_OK) {
    *error = "cannot register " + sim::Utf16ToUtf8(asio) + " (" + std::to_string(registered) + ")";
    return false;
  }
  return true;
}

namespace {

// The panel's settings file: in the system's common application data (its folder when that is not set).
std::u16string PanelSettingsFile() {
  std::u16string folder = kPanelFolder;
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders", 0,
                    KEY_READ, &key) == ERROR_SUCCESS) {
    WCHAR value[260] = {};
    DWORD size = sizeof value - sizeof(WCHAR);
    DWORD type = 0;
    if (RegQueryValueExW(key, u"Common AppData", nullptr, &type, reinterpret_cast<LPBYTE>(value), &size) ==
        ERROR_SUCCESS)
      folder = std::u16string(value) + u"\\";
    RegCloseKey(key);
  }
  return folder + u"Sunglade\\setting.ini";
}

// What the settings held before UsePanelCulture changed them; empty when it did not.
std::u16string& CultureBefore() {
  static std::u16string before;
  return before;
}
bool& CultureChanged() {
  static bool changed = false;
  return changed;
}

}  // namespace

bool IsPanelCulture(const std::string& name) {
  for (LPCWSTR culture : CultureNames)
    if (sim::Utf8ToUtf16(name) == culture) return true;
  return false;
}

std::string PanelCultureList() {
  std::string list;
  for (LPCWSTR culture : CultureNames) list += (list.empty() ? "" : ", ") + sim::Utf16ToUtf8(culture);
  return list;
}

bool UsePanelCulture(const std::string& culture) {
  const std::u16string file = PanelSettingsFile();
  if (culture.empty()) {
    if (!CultureChanged()) return true;
    CultureChanged() = false;
    // No value before: the key goes again, so the system's culture applies as it did.
    return WritePrivateProfileStringW(u"Setting", u"MultiLanguage",
                                      CultureBefore().empty() ? nullptr : CultureBefore().c_str(), file.c_str()) != FALSE;
  }
  SHCreateDirectoryExW(nullptr, file.substr(0, file.rfind(u'\\')).c_str(), nullptr);
  WCHAR value[64] = {};
  const DWORD read = GetPrivateProfileStringW(u"Setting", u"MultiLanguage", u"", value, 64, file.c_str());
  CultureBefore() = std::u16string(value, read);
  CultureChanged() = true;
  return WritePrivateProfileStringW(u"Setting", u"MultiLanguage", sim::Utf8ToUtf16(culture).c_str(), file.c_str()) !=
         FALSE;
}

}  // namespace rvpc
