// What user mode asks of the system: its version, 32- or 64-bit Windows, the locale, the local time, the
// calling process and its administrator rights. Each is a machine setting that a test or rvpc sets; the
// NT versions are one setting with the kernel's RtlGetVersion (sim::SetOsVersion).
#pragma once

#include <string_view>

#include "platform/base/types.h"
#include "platform/kernel/object.h"
#include "platform/kernel/version.h"

inline constexpr ULONG VER_PLATFORM_WIN32s = 0;
inline constexpr ULONG VER_PLATFORM_WIN32_WINDOWS = 1;
inline constexpr BYTE VER_NT_WORKSTATION = 1;

using OSVERSIONINFOW = RTL_OSVERSIONINFOW;
using LPOSVERSIONINFOW = OSVERSIONINFOW*;

struct OSVERSIONINFOEXW {
  DWORD dwOSVersionInfoSize;
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  WCHAR szCSDVersion[128];
  WORD wServicePackMajor;
  WORD wServicePackMinor;
  WORD wSuiteMask;
  BYTE wProductType;
  BYTE wReserved;
};

struct OSVERSIONINFOA {
  DWORD dwOSVersionInfoSize;
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  CHAR szCSDVersion[128];
};
using LPOSVERSIONINFOA = OSVERSIONINFOA*;

struct OSVERSIONINFOEXA {
  DWORD dwOSVersionInfoSize;
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  CHAR szCSDVersion[128];
  WORD wServicePackMajor;
  WORD wServicePackMinor;
  WORD wSuiteMask;
  BYTE wProductType;
  BYTE wReserved;
};

struct SYSTEMTIME {
  WORD wYear;
  WORD wMonth;
  WORD wDayOfWeek;  // 0 is Sunday
  WORD wDay;
  WORD wHour;
  WORD wMinute;
  WORD wSecond;
  WORD wMilliseconds;
};
using LPSYSTEMTIME = SYSTEMTIME*;

using LCID = DWORD;
using LANGID = WORD;
using PBOOL = BOOL*;

constexpr LANGID LANGIDFROMLCID(LCID lcid) { return static_cast<LANGID>(lcid); }
constexpr WORD PRIMARYLANGID(LANGID language) { return language & 0x3FF; }
constexpr WORD SUBLANGID(LANGID language) { return language >> 10; }

// dwOSVersionInfoSize must be the size of the plain or the EX structure, else ERROR_INSUFFICIENT_BUFFER.
// On Windows 9x the build number carries the version in its high word.
BOOL GetVersionExW(LPOSVERSIONINFOW versionInformation);
BOOL GetVersionExA(LPOSVERSIONINFOA versionInformation);
// TRUE for a 32-bit process on 64-bit Windows. `process` is GetCurrentProcess() or a process handle.
BOOL IsWow64Process(HANDLE process, PBOOL wow64Process);
// "C:\Windows\SysWOW64" on 64-bit Windows (the length; a buffer too small: the size needed); on 32-bit
// Windows 0 with ERROR_CALL_NOT_IMPLEMENTED.
UINT GetSystemWow64DirectoryW(LPWSTR buffer, UINT size);
// No message here comes from a 32-bit sender on 64-bit Windows.
BOOL IsWow64Message();
LCID GetSystemDefaultLCID();
// The machine clock, counted from the machine's start date.
void GetLocalTime(LPSYSTEMTIME systemTime);
DWORD GetCurrentProcessId();
// The pseudo handle of the calling process (not to be closed).
HANDLE GetCurrentProcess();
// Whether the calling process runs with administrator rights.
BOOL IsUserAnAdmin();

namespace sim {

// Windows 95, 98 or Me: version 4.`minor`, `build`, service-pack text (" A " for 98 Second Edition).
void SetWindows9xVersion(DWORD minor, DWORD build, std::u16string_view servicePack);
// An NT system again (as sim::SetOsVersion, and leaves a 9x setting).
void SetWindowsNtVersion(ULONG ntddi);
bool IsWindows9x();
// 64-bit Windows unless set.
void SetWindows64Bit(bool is64Bit);
bool IsWindows64Bit();
// English (United States), 0x0409, unless set.
void SetSystemDefaultLCID(LCID lcid);
// The local time at boot (machine time 0); 4 March 2013, 09:00, unless set.
void SetMachineStartTime(const SYSTEMTIME& localTime);
// The machine's user is an administrator unless set.
void SetUserIsAdministrator(bool administrator);
bool UserIsAdministrator();
// Rights a process has from its creation. Without a setting a process has them only on systems before
// Vista, when the user is an administrator.
void SetProcessAdministrator(PEPROCESS process, bool administrator);
bool ProcessIsAdministrator(PEPROCESS process);
void ForgetProcessRights(PEPROCESS process);
// The process of a process handle (the pseudo handle included), referenced; null when it is none.
PEPROCESS ReferenceProcessByHandle(HANDLE process);
// Resets every setting above to its default.
void ResetSystemSettings();

}  // namespace sim
