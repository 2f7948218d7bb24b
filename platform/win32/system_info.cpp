/*
 * Answers what user mode asks about the system and holds the machine settings behind the answers.
 * One Settings object, reached through TheSettings and guarded by its lock, carries the 9x
 * version, the 64-bit flag, the locale, the start time and the administrator rights. The NT
 * version is kept with the kernel's version setting instead, and windows9x decides which of the
 * two a version query reads. The lock is not recursive, so code that holds it must not call
 * another function that takes it.
 */
#include "platform/win32/system_info.h"

#include <cstddef>
#include <map>
#include <mutex>
#include <string>

#include "platform/base/wstring.h"
#include "platform/kernel/io.h"
#include "platform/kernel/scheduler.h"
#include "platform/win32/error.h"

namespace {

const HANDLE kCurrentProcessPseudoHandle = reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-1));
constexpr char16_t kWow64Folder[] = u"C:\\Windows\\SysWOW64";
// In field order this is Monday (1), the 4th, at 09:00; GetLocalTime works out the weekday itself
// and does not read this one.
constexpr SYSTEMTIME kDefaultStart{2013, 3, 1, 4, 9, 0, 0, 0};

// `lock` guards the other fields. `rights` is keyed by the process's address and holds explicit
// settings only; a process without an entry gets the default worked out in ProcessIsAdministrator.
struct Settings {
  std::mutex lock;
  bool windows9x = false;
  DWORD minor9x = 0;
  DWORD build9x = 0;
  std::u16string servicePack9x;
  bool windows64 = true;
  LCID lcid = 0x0409;
  SYSTEMTIME start = kDefaultStart;
  bool userIsAdministrator = true;
  std::map<PEPROCESS, bool> rights;
};

// The object is created on first use and not destroyed, so it can still be used while static
// objects are torn down at exit.
Settings& TheSettings() {
  static Settings* settings = new Settings();
  return *settings;
}

// Days since 1 January 1970 of a civil date, and back (proleptic Gregorian calendar).
LONGLONG DaysFromCivil(LONGLONG year, unsigned month, unsigned day) {
  // Years are counted from March, which puts the leap day last: January and February belong to the
  // year before.
  year -= month <= 2;
  // An era is 400 years or 146097 days; the adjustment makes the division round down for negative
  // years too.
  const LONGLONG era = (year >= 0 ? year : year - 399) / 400;
  const unsigned yearOfEra = static_cast<unsigned>(year - era * 400);
  // With March as month 0, (153 * m + 2) / 5 is the number of days before month m: 0, 31, 61, 92
  // and so on.
  const unsigned dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  // 719468 is the number of days from 1 March of year 0 to 1 January 1970. For 4 March 2013: era
  // 5, year 13, day of year 3, day of era 4751, so 730485 + 4751 - 719468 = 15768.
  return era * 146097 + static_cast<LONGLONG>(dayOfEra) - 719468;
}

// Reverses DaysFromCivil and sets only the year, month and day. For 15768 the shifted count is
// 735236: era 5, day of era 4751, year 13, day of year 3, month index 0, which is 4 March 2013.
void CivilFromDays(LONGLONG days, SYSTEMTIME* time) {
  days += 719468;
  const LONGLONG era = (days >= 0 ? days : days - 146096) / 146097;
  const unsigned dayOfEra = static_cast<unsigned>(days - era * 146097);
  // Takes the leap days out before dividing by 365, so the last day of a leap year does not spill
  // into the next year.
  const unsigned yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const unsigned monthIndex = (5 * dayOfYear + 2) / 153;
  time->wDay = static_cast<WORD>(dayOfYear - (153 * monthIndex + 2) / 5 + 1);
  time->wMonth = static_cast<WORD>(monthIndex < 10 ? monthIndex + 3 : monthIndex - 9);
  time->wYear = static_cast<WORD>(static_cast<LONGLONG>(yearOfEra) + era * 400 + (time->wMonth <= 2));
}

// Serves the wide and the ANSI call, whose structures differ only in the character type of the
// text. The size field set by the caller tells whether the fields after the text exist.
template <typename Info, typename Char>
BOOL FillVersion(Info* info, Char* servicePackText) {
  if (!info) {
    SetLastError(ERROR_NOACCESS);
    return FALSE;
  }
  // The plain structure ends where the EX fields begin: 276 of 284 bytes for the wide form, 148 of
  // 156 for the ANSI form.
  constexpr DWORD kPlainSize = offsetof(Info, wServicePackMajor);
  const DWORD size = info->dwOSVersionInfoSize;
  if (size != kPlainSize && size != sizeof(Info)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::u16string text;
  WORD servicePack = 0;
  bool windows9x = false;
  Settings& settings = TheSettings();
  {
    std::lock_guard<std::mutex> guard(settings.lock);
    windows9x = settings.windows9x;
    if (windows9x) {
      info->dwMajorVersion = 4;
      info->dwMinorVersion = settings.minor9x;
      // Major version in the top byte, minor in the next, build in the low word: minor 10 with
      // build 2222 gives 0x040A08AE.
      info->dwBuildNumber = (4u << 24) | (settings.minor9x << 16) | (settings.build9x & 0xFFFF);
      info->dwPlatformId = VER_PLATFORM_WIN32_WINDOWS;
      text = settings.servicePack9x;
    }
  }
  if (!windows9x) {
    RTL_OSVERSIONINFOW nt{};
    nt.dwOSVersionInfoSize = sizeof nt;
    RtlGetVersion(&nt);
    info->dwMajorVersion = nt.dwMajorVersion;
    info->dwMinorVersion = nt.dwMinorVersion;
    info->dwBuildNumber = nt.dwBuildNumber;
    info->dwPlatformId = nt.dwPlatformId;
    text = nt.szCSDVersion;
    // The service pack is the second lowest byte of the NTDDI value: 0x06010100 gives 1.
    servicePack = static_cast<WORD>((sim::OsVersion() >> 8) & 0xFF);
  }
  // All 128 characters are cleared and at most 127 copied, so the text ends with a zero even when
  // it is cut.
  for (size_t i = 0; i < 128; ++i) servicePackText[i] = 0;
  for (size_t i = 0; i < text.size() && i < 127; ++i)
    servicePackText[i] = static_cast<Char>(sizeof(Char) == 1 ? sim::AnsiFromWide(text[i]) : text[i]);
  // A plain structure ends before these fields, so writing them would run past the caller's
  // memory.
  if (size == sizeof(Info)) {
    info->wServicePackMajor = servicePack;
    info->wServicePackMinor = 0;
    info->wSuiteMask = 0;
    info->wProductType = windows9x ? 0 : VER_NT_WORKSTATION;
    info->wReserved = 0;
  }
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

}  // namespace

BOOL GetVersionExW(LPOSVERSIONINFOW versionInformation) {
  return FillVersion(reinterpret_cast<OSVERSIONINFOEXW*>(versionInformation),
                     reinterpret_cast<OSVERSIONINFOEXW*>(versionInformation)->szCSDVersion);
}

BOOL GetVersionExA(LPOSVERSIONINFOA versionInformation) {
  return FillVersion(reinterpret_cast<OSVERSIONINFOEXA*>(versionInformation),
                     reinterpret_cast<OSVERSIONINFOEXA*>(versionInformation)->szCSDVersion);
}

BOOL IsWow64Process(HANDLE process, PBOOL wow64Process) {
  if (!wow64Process) {
    SetLastError(ERROR_NOACCESS);
    return FALSE;
  }
  PEPROCESS object = sim::ReferenceProcessByHandle(process);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  *wow64Process = sim::IsWindows64Bit() && sim::IsProcess32Bit(object) ? TRUE : FALSE;
  ObDereferenceObject(object);
  return TRUE;
}

UINT GetSystemWow64DirectoryW(LPWSTR buffer, UINT size) {
  if (!sim::IsWindows64Bit()) {
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return 0;
  }
  const std::u16string_view folder = kWow64Folder;
  // The size needed includes the terminator, the length returned on success does not: a buffer of
  // 19 gives 20, a buffer of 20 is filled and gives 19.
  if (!buffer || size <= folder.size()) return static_cast<UINT>(folder.size() + 1);
  sim::WideCopy(buffer, size, folder);
  return static_cast<UINT>(folder.size());
}

BOOL IsWow64Message() { return FALSE; }

LCID GetSystemDefaultLCID() {
  Settings& settings = TheSettings();
  std::lock_guard<std::mutex> guard(settings.lock);
  return settings.lcid;
}

void GetLocalTime(LPSYSTEMTIME systemTime) {
  if (!systemTime) return;
  SYSTEMTIME start;
  {
    Settings& settings = TheSettings();
    std::lock_guard<std::mutex> guard(settings.lock);
    start = settings.start;
  }
  const LONGLONG startMs =
      DaysFromCivil(start.wYear, start.wMonth, start.wDay) * 86400000LL +
      ((start.wHour * 60LL + start.wMinute) * 60 + start.wSecond) * 1000 + start.wMilliseconds;
  // All in milliseconds since 1970: the start date plus the machine time passed, so a clock
  // running past midnight carries into the date.
  const LONGLONG nowMs = startMs + sim::Now() / sim::kTicksPerMs;
  const LONGLONG days = nowMs / 86400000LL;
  LONGLONG rest = nowMs % 86400000LL;
  CivilFromDays(days, systemTime);
  // Day 15768 leaves 4, and (4 + 11) % 7 is 1, a Monday.
  systemTime->wDayOfWeek = static_cast<WORD>((days % 7 + 11) % 7);  // 1 January 1970 was a Thursday
  systemTime->wHour = static_cast<WORD>(rest / 3600000);
  rest %= 3600000;
  systemTime->wMinute = static_cast<WORD>(rest / 60000);
  rest %= 60000;
  systemTime->wSecond = static_cast<WORD>(rest / 1000);
  systemTime->wMilliseconds = static_cast<WORD>(rest % 1000);
}

DWORD GetCurrentProcessId() { return sim::ProcessId(PsGetCurrentProcess()); }

HANDLE GetCurrentProcess() { return kCurrentProcessPseudoHandle; }

BOOL IsUserAnAdmin() { return sim::ProcessIsAdministrator(PsGetCurrentProcess()) ? TRUE : FALSE; }

namespace sim {

// Also switches 64-bit Windows off, since no 9x system is 64-bit.
void SetWindows9xVersion(DWORD minor, DWORD build, std::u16string_view servicePack) {
  Settings& settings = TheSettings();
  std::lock_guard<std::mutex> guard(settings.lock);
  settings.windows9x = true;
  settings.minor9x = minor;
  settings.build9x = build;
  settings.servicePack9x = std::u16string(servicePack);
  settings.windows64 = false;
}

// Leaves the 64-bit flag as it is. The lock is released before the kernel's version is set.
void SetWindowsNtVersion(ULONG ntddi) {
  {
    Settings& settings = TheSettings();
    std::lock_guard<std::mutex> guard(settings.lock);
    settings.windows9x = false;
  }
  SetOsVersion(ntddi);
}

bool IsWindows9x() {
  Settings& settings = TheSettings();
  std::lock_guard<std::mutex> guard(settings.lock);
  return settings.windows9x;
}

void SetWindows64Bit(bool is64Bit) {
  Settings& settings = TheSettings();
  std::lock_guard<std::mutex> guard(settings.lock);
  settings.windows64 = is64Bit;
}

bool IsWindows64Bit() {
  Settings& settings = TheSettings();
  std::lock_guard<std::mutex> guard(settings.lock);
  return settings.windows64;
}

void SetSystemDefaultLCID(LCID lcid) {
  Settings& settings = TheSettings();
  std::lock_guard<std::mutex> guard(settings.lock);
  settings.lcid = lcid;
}

void SetMachineStartTime(const SYSTEMTIME& localTime) {
  Settings& settings = TheSettings();
  std::lock_guard<std::mutex> guard(settings.lock);
  settings.start = localTime;
}

void SetUserIsAdministrator(bool administrator) {
  Settings& settings = TheSettings();
  std::lock_guard<std::mutex> guard(settings.lock);
  settings.userIsAdministrator = administrator;
}

bool UserIsAdministrator() {
  Settings& settings = TheSettings();
  std::lock_guard<std::mutex> guard(settings.lock);
  return settings.userIsAdministrator;
}

void SetProcessAdministrator(PEPROCESS process, bool administrator) {
  Settings& settings = TheSettings();
  std::lock_guard<std::mutex> guard(settings.lock);
  settings.rights[process] = administrator;
}

bool ProcessIsAdministrator(PEPROCESS process) {
  // Worked out before the lock is taken, because IsWindows9x takes the same lock and would
  // deadlock under it.
  const bool beforeVista = IsWindows9x() || OsVersion() < NTDDI_VISTA;
  Settings& settings = TheSettings();
  std::lock_guard<std::mutex> guard(settings.lock);
  auto it = settings.rights.find(process);
  // An explicit setting wins on every system, also when it denies the rights.
  if (it != settings.rights.end()) return it->second;
  return beforeVista && settings.userIsAdministrator;
}

// After this the process has the default rights again, and a later process at the same address
// does not inherit the old entry.
void ForgetProcessRights(PEPROCESS process) {
  Settings& settings = TheSettings();
  std::lock_guard<std::mutex> guard(settings.lock);
  settings.rights.erase(process);
}

void ResetSystemSettings() {
  {
    Settings& settings = TheSettings();
    std::lock_guard<std::mutex> guard(settings.lock);
    // The other 9x fields can keep their old values, as they are read only while this flag is
    // true.
    settings.windows9x = false;
    settings.windows64 = true;
    settings.lcid = 0x0409;
    settings.start = kDefaultStart;
    settings.userIsAdministrator = true;
  }
  SetOsVersion(NTDDI_WIN7SP1);
}

}  // namespace sim
