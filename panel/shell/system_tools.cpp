// The version code and the launchers of the system's sound tools.
#include "panel/shell/app_settings.h"
#include "platform/win32/process_images.h"
#include "platform/win32/shell.h"
#include "platform/win32/system_info.h"

namespace {

constexpr DWORD kPlatform9x = VER_PLATFORM_WIN32_WINDOWS;
constexpr DWORD kPlatformNt = VER_PLATFORM_WIN32_NT;

// A failed version query counts as an older system, so the launchers below then pick the sndrec32
// and sndvol32 names.
bool HasVistaTools() {
  OSVERSIONINFOEXW version{};
  version.dwOSVersionInfoSize = sizeof version;
  if (!GetVersionExW(reinterpret_cast<LPOSVERSIONINFOW>(&version))) return false;
  // The code gives 20 for NT 10.0 and later, which have the same tools as 6.x.
  return version.dwPlatformId == kPlatformNt && version.dwMajorVersion >= 6;
}

// The result is not a real module handle: ShellExecuteW returns a value above 32 on success and an
// error code otherwise.
HINSTANCE Launch(const char16_t* file, const char16_t* arguments = nullptr) {
  return ShellExecuteW(nullptr, nullptr, file, arguments, nullptr, SW_SHOWNORMAL);
}

}  // namespace

DWORD GetWindowsVersionCode() {
  OSVERSIONINFOEXW version{};
  version.dwOSVersionInfoSize = sizeof version;
  if (!GetVersionExW(reinterpret_cast<LPOSVERSIONINFOW>(&version))) return 20;
  const DWORD major = version.dwMajorVersion;
  const DWORD minor = version.dwMinorVersion;
  if (version.dwPlatformId == kPlatform9x) {
    if (major != 4) return 20;
    if (minor == 0) return 0;
    // The second character of the service pack text decides: " A " gives 2, while an empty text
    // has a zero there and gives 1.
    if (minor == 10) return version.szCSDVersion[1] == u'A' ? 2 : 1;
    if (minor == 90) return 3;
    return 20;
  }
  if (version.dwPlatformId == kPlatformNt) {
    if (major <= 4) return 4;
    // 5.0 gives 5, while 5.1 and 5.2 both give 6.
    if (major == 5) return minor == 0 ? 5 : 6;
    // 6.1 gives 9, while 6.0, 6.2 and 6.3 all give 7.
    if (major == 6) return minor == 1 ? 9 : 7;
  }
  return 20;
}

void LaunchMediaPlayer() {
  // A value of 32 or less means the first player did not start, and only then is the second tried.
  if (reinterpret_cast<INT_PTR>(Launch(u"wmplayer.exe")) <= 32) Launch(u"mplayer2.exe");
}

void LaunchSoundRecorder() { Launch(HasVistaTools() ? u"SoundRecorder.exe" : u"sndrec32.exe"); }

void LaunchVolumeControl() { Launch(HasVistaTools() ? u"sndvol.exe" : u"sndvol32.exe"); }

void LaunchMultimediaProperties() { Launch(u"control.exe", u"mmsys.cpl"); }
