/*
 * Loads and saves the preferences by walking two tables that tie each key of the "Setting" section
 * to a member of CAppSettings. A preference added to a table is therefore both read and written.
 * The constructor sets the system's culture before it loads, so the file wins where it has a
 * value. SetSystemTray changes the window as well as the setting, but the file is written only by
 * Save.
 */
#include "panel/shell/app_settings.h"

#include <algorithm>
#include <string>

#include "panel/shell/language_strings.h"
#include "panel/shell/sunglade_app.h"
#include "platform/base/wstring.h"
#include "platform/win32/debug_output.h"
#include "platform/win32/error.h"
#include "platform/win32/format_message.h"
#include "platform/win32/ini.h"

namespace {

constexpr const char16_t* kSection = u"Setting";
// The terminator counts, so a string longer than 99 characters is cut when it is read.
constexpr DWORD kValueChars = 100;

struct StringKey {
  const char16_t* name;
  std::u16string CAppSettings::*field;
};
struct IntKey {
  const char16_t* name;
  int CAppSettings::*field;
  // Used when the key is missing from the file; it replaces whatever the member held before the
  // load.
  int fallback;
};

constexpr StringKey kStringKeys[] = {
    {u"AudioDevice", &CAppSettings::AudioDevice},     {u"AsioDriver", &CAppSettings::AsioDriver},
    {u"MultiLanguage", &CAppSettings::MultiLanguage}, {u"Skin", &CAppSettings::Skin},
    {u"LastAPOName", &CAppSettings::LastAPOName},
};
constexpr IntKey kIntKeys[] = {
    {u"UITransparent", &CAppSettings::UITransparent, 1},
    {u"SystemTray", &CAppSettings::SystemTray, 1},
    {u"WelcomeMsg", &CAppSettings::WelcomeMsg, 1},
    {u"MicInListenToDevice", &CAppSettings::MicInListenToDevice, 0},
    {u"LineInListenToDevice", &CAppSettings::LineInListenToDevice, 0},
    {u"AuxInListenToDevice", &CAppSettings::AuxInListenToDevice, 0},
    {u"EQIndex", &CAppSettings::EQIndex, 0},
};

}  // namespace

CAppSettings::CAppSettings() {
  MultiLanguage = GetSystemCultureName();
  Load();
}

CAppSettings::~CAppSettings() = default;

std::u16string CAppSettings::FilePath() const {
  CSungladeApp* app = GetSungladeApp();
  // The name is appended as it is, so the data folder must end with a separator.
  return (app ? app->m_dataFolder : std::u16string()) + u"setting.ini";
}

void CAppSettings::Load() {
  const std::u16string file = FilePath();
  for (const StringKey& key : kStringKeys) {
    WCHAR value[kValueChars] = {};
    const DWORD read = GetPrivateProfileStringW(kSection, key.name, u"", value, kValueChars, file.c_str());
    // A missing or empty key leaves the member as it was, which keeps the system's culture and the
    // default skin.
    if (read > 0) this->*key.field = std::u16string(value, read);
  }
  for (const IntKey& key : kIntKeys)
    this->*key.field = static_cast<int>(GetPrivateProfileIntW(kSection, key.name, key.fallback, file.c_str()));
  // Beyond 100 the skinned windows vanish and the alpha wraps.
  UITransparent = std::clamp(UITransparent, 0, 100);
}

BOOL CAppSettings::Save() {
  const std::u16string file = FilePath();
  BOOL saved = TRUE;
  DWORD failure = ERROR_SUCCESS;  // the first write's that failed
  const auto write = [&](const char16_t* name, const std::u16string& value) {
    if (WritePrivateProfileStringW(kSection, name, value.c_str(), file.c_str())) return;
    // Read straight after the failed write, before another call can replace the error code.
    if (saved) failure = GetLastError();
    saved = FALSE;
  };
  for (const StringKey& key : kStringKeys) {
    const std::u16string& value = this->*key.field;
    // Empty strings are skipped, so clearing a member does not clear its key: the file keeps the
    // earlier value.
    if (!value.empty()) write(key.name, value);
  }
  for (const IntKey& key : kIntKeys) {
    const std::u16string value = [&] {
      const std::string digits = std::to_string(this->*key.field);
      // Digits and a minus sign are plain ASCII, so widening them character by character is
      // correct.
      return std::u16string(digits.begin(), digits.end());
    }();
    write(key.name, value);
  }
  if (!saved && !saveFailed_)
    OutputDebugStringW((u"Tessary: cannot write " + file + u": " + sim::Utf8ToUtf16(sim::SystemErrorText(failure)) + u"\n").c_str());
  if (!saved) saveFailed_ = true;
  return saved;
}

void CAppSettings::SetSystemTray(BOOL on) {
  if (SystemTray == on) return;
  CSungladeApp* app = GetSungladeApp();
  CSungladeDlg* window = app ? app->m_pMainDlg : nullptr;
  if (window) {
    window->ShowTrayIcon(on);
    // With the icon gone a hidden window could no longer be reached from the tray, so it is
    // brought back.
    if (!on && window->GetSafeHwnd() && !::IsWindowVisible(window->GetSafeHwnd()))
      ::ShowWindow(window->GetSafeHwnd(), SW_RESTORE);
  }
  SystemTray = on;
}
