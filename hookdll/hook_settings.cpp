/*
 * Fills HookSettings for the current process from the user's registry key, then switches EnableEX
 * off for programs on the exclusion list. Each reader stores a value only when its query succeeds,
 * so a missing or oversized entry leaves the existing default. LoadHookSettings must run before
 * anything logs or tests EnableEX.
 */
#include "hookdll/hook_settings.h"

#include <cstring>
#include <strings.h>

#include "hookdll/hook_state.h"
#include "platform/win32/error.h"
#include "platform/win32/module.h"
#include "platform/win32/registry.h"

// The board vendor's audio-centre programs; the build may name them.
#ifndef RV_AUDIO_CENTRE_NAMES
#define RV_AUDIO_CENTRE_NAMES "rvaudiocentre", "rvaudiotray", "rvaudioservice", "rvaudiosetup"
#endif

// The empty string ends the search. The size is fixed at 26, so a build naming fewer audio-centre
// programs leaves zeroed rows after it, while one naming more must enlarge the array to compile.
const char HookExclusionList[26][256] = {
    "taskmgr", "tapstarter", "regedit", "dbgview", "rundll32", "msoobe", "wpabaln", "dllhost", "dwm",
    "msascui", "mobsync", "helppane", "wercon", "winhlp32", "sndvol", RV_AUDIO_CENTRE_NAMES,
    "wmplayer", "foobar2000", "ttplayer", "explorer", "CoDWaW", "CoDWaWmp", ""};

namespace {

// Any nonzero number is stored as 1, so a registry value of 2 still means on.
void ReadSwitch(HKEY key, const char* name, BOOL* setting) {
  DWORD value = 0;
  DWORD size = sizeof(value);
  if (RegQueryValueExA(key, name, nullptr, nullptr, reinterpret_cast<LPBYTE>(&value), &size) == ERROR_SUCCESS)
    *setting = value != 0;
}

void ReadNumber(HKEY key, const char* name, DWORD* setting) {
  DWORD value = 0;
  DWORD size = sizeof(value);
  if (RegQueryValueExA(key, name, nullptr, nullptr, reinterpret_cast<LPBYTE>(&value), &size) == ERROR_SUCCESS)
    *setting = value;
}

// The last byte stays a terminator: a value stored without one is read as its first 255 characters.
void ReadText(HKEY key, const char* name, char (&setting)[256]) {
  char text[256] = {};
  DWORD size = sizeof(text);
  if (RegQueryValueExA(key, name, nullptr, nullptr, reinterpret_cast<LPBYTE>(text), &size) != ERROR_SUCCESS)
    return;
  text[sizeof(text) - 1] = '\0';
  std::memcpy(setting, text, sizeof(text));
}

}  // namespace

void LoadHookSettings() {
  char path[256] = {};
  GetModuleFileNameA(nullptr, path, sizeof(path));
  // The name is set even if the key can't be opened, because the exclusion check below and the log
  // path use it.
  SetHookProcessName(path);

  HKEY key = nullptr;
  // Creates the key when it doesn't exist yet; a new key has no values, so the defaults stand.
  if (RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Ravone\\Hook", 0, nullptr, 0, KEY_READ | KEY_WOW64_64KEY,
                      nullptr, &key, nullptr) == ERROR_SUCCESS) {
    ReadSwitch(key, "EnableEX", &HookSettings.EnableEX);
    ReadSwitch(key, "OverwritePolicy", &HookSettings.OverwritePolicy);
    // The three EAX switches count only under OverwritePolicy; with it off, stored values for them
    // are ignored.
    if (HookSettings.OverwritePolicy) {
      ReadSwitch(key, "DisableEAX50Support", &HookSettings.DisableEAX50Support);
      ReadSwitch(key, "FakeEAX40Support", &HookSettings.FakeEAX40Support);
      ReadSwitch(key, "FakeEAX30Support", &HookSettings.FakeEAX30Support);
    }
    ReadSwitch(key, "LogToFile", &HookSettings.LogToFile);
    ReadNumber(key, "UseHookSwitch", &HookSettings.UseHookSwitch);
    ReadNumber(key, "DigitalOutEncoder", &HookSettings.DigitalOutEncoder);
    ReadNumber(key, "DumpOSCPCM", &HookSettings.DumpOSCPCM);
    ReadText(key, "LogFilePrefix", HookSettings.LogFilePrefix);
    ReadText(key, "LogAPITable", HookSettings.LogAPITable);
    RegCloseKey(key);
  }

  // Applied after the registry is read, so a stored EnableEX of 1 can't enable an excluded
  // program. Case is ignored: "Explorer" matches "explorer".
  if (HookSettings.EnableEX) {
    for (const char* name : HookExclusionList) {
      if (!*name) break;
      if (strcasecmp(name, g_processName) == 0) {
        HookSettings.EnableEX = FALSE;
        break;
      }
    }
  }
}
