/*
 * Keeps one process-wide NTDDI value and answers version questions from it.
 * RtlIsNtDdiVersionAvailable compares that value whole, while RtlGetVersion splits it into the
 * fields of RTL_OSVERSIONINFOW. SetOsVersion changes what later calls see; RtlGetVersion loads the
 * value once, so a change made meanwhile cannot mix two versions in one answer.
 */
#include "platform/kernel/version.h"

#include <atomic>
#include <cstring>
#include <string>

#include "platform/base/wstring.h"

namespace {

std::atomic<ULONG> g_ntddi{NTDDI_WIN7SP1};

// Release build numbers. Service packs of the 6.x systems add one to the build; XP's and 2003's keep it.
ULONG BaseBuild(ULONG majorMinor) {
  switch (majorMinor) {
    case 0x0501: return 2600;
    case 0x0502: return 3790;
    case 0x0600: return 6000;
    case 0x0601: return 7600;
    case 0x0602: return 9200;
    case 0x0603: return 9600;
    case 0x0A00: return 10240;
    default: return 0;
  }
}

}  // namespace

BOOLEAN RtlIsNtDdiVersionAvailable(ULONG version) { return version <= g_ntddi.load() ? TRUE : FALSE; }

NTSTATUS RtlGetVersion(PRTL_OSVERSIONINFOW info) {
  if (!info || info->dwOSVersionInfoSize != sizeof(RTL_OSVERSIONINFOW)) return STATUS_INVALID_PARAMETER;
  const ULONG ntddi = g_ntddi.load();
  const ULONG servicePack = (ntddi >> 8) & 0xFF;
  info->dwMajorVersion = ntddi >> 24;
  info->dwMinorVersion = (ntddi >> 16) & 0xFF;
  // 0x06010100 has major 6 and service pack 1, giving 7600 + 1 = 7601; 0x05010300 stays at 2600.
  info->dwBuildNumber = BaseBuild(ntddi >> 16) + (info->dwMajorVersion == 6 ? servicePack : 0);
  info->dwPlatformId = VER_PLATFORM_WIN32_NT;
  std::memset(info->szCSDVersion, 0, sizeof info->szCSDVersion);
  if (servicePack) {
    sim::WideCopy(info->szCSDVersion, ARRAYSIZE(info->szCSDVersion),
                  sim::Utf8ToUtf16("Service Pack " + std::to_string(servicePack)));
  }
  return STATUS_SUCCESS;
}

namespace sim {

void SetOsVersion(ULONG ntddi) { g_ntddi.store(ntddi); }

ULONG OsVersion() { return g_ntddi.load(); }

}  // namespace sim
