// The simulated system's version, as drivers ask for it. Windows 7 SP1 unless a test sets another.
#pragma once

#include "platform/base/status.h"
#include "platform/base/types.h"

// 0xMMmmSSss: major, minor, service pack, subversion.
inline constexpr ULONG NTDDI_WINXP = 0x05010000;
inline constexpr ULONG NTDDI_WS03 = 0x05020000;
inline constexpr ULONG NTDDI_VISTA = 0x06000000;
inline constexpr ULONG NTDDI_WIN7 = 0x06010000;
inline constexpr ULONG NTDDI_WIN7SP1 = 0x06010100;
inline constexpr ULONG NTDDI_WIN8 = 0x06020000;
inline constexpr ULONG NTDDI_WIN10 = 0x0A000000;

// TRUE when the running system is at least `version`.
BOOLEAN RtlIsNtDdiVersionAvailable(ULONG version);

inline constexpr ULONG VER_PLATFORM_WIN32_NT = 2;

struct RTL_OSVERSIONINFOW {
  ULONG dwOSVersionInfoSize;
  ULONG dwMajorVersion;
  ULONG dwMinorVersion;
  ULONG dwBuildNumber;
  ULONG dwPlatformId;
  WCHAR szCSDVersion[128];
};
using PRTL_OSVERSIONINFOW = RTL_OSVERSIONINFOW*;

// dwOSVersionInfoSize must be sizeof(RTL_OSVERSIONINFOW), else STATUS_INVALID_PARAMETER.
NTSTATUS RtlGetVersion(PRTL_OSVERSIONINFOW versionInformation);

namespace sim {

// An NTDDI value, e.g. NTDDI_VISTA; the service-pack byte shows in RtlGetVersion's build and text.
void SetOsVersion(ULONG ntddi);
ULONG OsVersion();

}  // namespace sim
