// The system's version, 32- and 64-bit Windows, its own modules, locale, local time, error texts, rights.
#include "platform/win32/system_info.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/base/wstring.h"
#include "platform/kernel/scheduler.h"
#include "platform/win32/error.h"
#include "platform/win32/format_message.h"
#include "platform/win32/module.h"
#include "platform/win32/paths.h"
#include "platform/win32/process.h"

namespace {

// Checks what the simulated system reports about itself: version, bitness, system modules, clock,
// language, message texts and rights. The tests change system-wide settings through sim calls and
// then read them back through the Win32 functions a program would use. Those settings outlive a
// single test, so TearDown resets them. Where an answer depends on the calling process, a
// ProcessScope chooses which process asks.
class SystemInfoTest : public ::testing::Test {
 protected:
  void TearDown() override { sim::ResetSystemSettings(); }
};

TEST_F(SystemInfoTest, VersionsAsTheMachineIsSet) {
  struct Case {
    const char* name;
    void (*set)();
    DWORD major, minor, build, platform;
    const char* servicePack;
    WORD servicePackMajor;
  };
  // The expected values follow from the setters: 0x05010300 yields version 5.1 with service pack
  // 3. For Windows 98 the build number also carries the version in its high word: 4 and 10 give
  // 0x040A, and build 2222 is 0x08AE, together 0x040A08AE.
  const Case cases[] = {
      {"default", [] {}, 6, 1, 7601, VER_PLATFORM_WIN32_NT, "Service Pack 1", 1},
      {"XP SP3", [] { sim::SetWindowsNtVersion(0x05010300); }, 5, 1, 2600, VER_PLATFORM_WIN32_NT, "Service Pack 3", 3},
      {"Vista", [] { sim::SetOsVersion(NTDDI_VISTA); }, 6, 0, 6000, VER_PLATFORM_WIN32_NT, "", 0},
      {"98 SE", [] { sim::SetWindows9xVersion(10, 2222, u" A "); }, 4, 10, 0x040A08AE, VER_PLATFORM_WIN32_WINDOWS,
       " A ", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from the defaults, so no setting of the case before it remains.
    sim::ResetSystemSettings();
    c.set();
    OSVERSIONINFOEXW wide{};
    // The size tells the call which structure it was given. With the extended size it also fills
    // wServicePackMajor, although the pointer is cast to the shorter type.
    wide.dwOSVersionInfoSize = sizeof wide;
    ASSERT_TRUE(GetVersionExW(reinterpret_cast<LPOSVERSIONINFOW>(&wide)));
    EXPECT_EQ(wide.dwMajorVersion, c.major);
    EXPECT_EQ(wide.dwMinorVersion, c.minor);
    EXPECT_EQ(wide.dwBuildNumber, c.build);
    EXPECT_EQ(wide.dwPlatformId, c.platform);
    EXPECT_EQ(sim::Utf16ToUtf8(wide.szCSDVersion), c.servicePack);
    EXPECT_EQ(wide.wServicePackMajor, c.servicePackMajor);
    OSVERSIONINFOA narrow{};
    narrow.dwOSVersionInfoSize = sizeof narrow;
    ASSERT_TRUE(GetVersionExA(&narrow));
    EXPECT_EQ(narrow.dwBuildNumber, c.build);
    EXPECT_STREQ(narrow.szCSDVersion, c.servicePack);
    if (c.platform == VER_PLATFORM_WIN32_NT) {
      RTL_OSVERSIONINFOW kernel{};
      kernel.dwOSVersionInfoSize = sizeof kernel;
      RtlGetVersion(&kernel);
      EXPECT_EQ(kernel.dwBuildNumber, wide.dwBuildNumber);
      EXPECT_EQ(kernel.dwMinorVersion, wide.dwMinorVersion);
    }
  }
  OSVERSIONINFOW wrong{};
  // 20 bytes match neither version structure, so the call must refuse and not write past the
  // stated size.
  wrong.dwOSVersionInfoSize = 20;
  EXPECT_FALSE(GetVersionExW(&wrong));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
}

TEST_F(SystemInfoTest, TheSystemModulesFindTheCallsLookedUpByName) {
  // The second argument makes this a 32-bit process, which the IsWow64Process answer below depends
  // on.
  PEPROCESS process = sim::CreateUserProcess("wow", true);
  {
    sim::ProcessScope scope(process);
    HMODULE kernel32 = GetModuleHandleW(u"kernel32.dll");
    ASSERT_NE(kernel32, nullptr);
    // Module names match without regard to case, and a missing extension stands for .dll. Loading
    // a module that is already there gives the same handle.
    EXPECT_EQ(GetModuleHandleA("KERNEL32"), kernel32);
    EXPECT_EQ(LoadLibraryW(u"Kernel32.dll"), kernel32);
    using Wow64Folder = UINT (*)(LPWSTR, UINT);
    using IsWow64 = BOOL (*)(HANDLE, PBOOL);
    auto folder = reinterpret_cast<Wow64Folder>(GetProcAddress(kernel32, "GetSystemWow64DirectoryW"));
    auto isWow64 = reinterpret_cast<IsWow64>(GetProcAddress(kernel32, "IsWow64Process"));
    ASSERT_NE(folder, nullptr);
    ASSERT_NE(isWow64, nullptr);
    EXPECT_EQ(GetProcAddress(kernel32, "NoSuchCall"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
    WCHAR path[0x7FFF];
    // The count leaves out the terminating null: 3 characters for the drive, 7 for Windows, a
    // backslash and 8 for SysWOW64 make 19.
    EXPECT_EQ(folder(path, 0x7FFF), 19u);
    EXPECT_EQ(std::u16string(path), u"C:\\Windows\\SysWOW64");
    BOOL wow = FALSE;
    ASSERT_TRUE(isWow64(GetCurrentProcess(), &wow));
    EXPECT_TRUE(wow);  // a 32-bit process on 64-bit Windows

    // The function pointers fetched earlier stay in use, so they must follow the setting at call
    // time and not the one at lookup.
    sim::SetWindows64Bit(false);
    EXPECT_EQ(folder(path, 0x7FFF), 0u);
    EXPECT_EQ(GetLastError(), ERROR_CALL_NOT_IMPLEMENTED);
    ASSERT_TRUE(isWow64(GetCurrentProcess(), &wow));
    EXPECT_FALSE(wow);

    HMODULE user32 = GetModuleHandleW(u"user32.dll");
    using Wow64Message = BOOL (*)();
    auto message = reinterpret_cast<Wow64Message>(GetProcAddress(user32, "IsWow64Message"));
    ASSERT_NE(message, nullptr);
    EXPECT_FALSE(message());
    WCHAR name[MAX_PATH];
    GetModuleFileNameW(user32, name, MAX_PATH);
    EXPECT_EQ(std::u16string(name), u"C:\\Windows\\System32\\user32.dll");
    EXPECT_EQ(GetCurrentProcessId(), sim::ProcessId(process));
  }
  sim::EndUserProcess(process);
  // Starts TRUE so that the FALSE expected below must have been written by the call.
  BOOL wow = TRUE;
  sim::SetWindows64Bit(true);
  ASSERT_TRUE(IsWow64Process(GetCurrentProcess(), &wow));  // the host's own context is 64-bit
  EXPECT_FALSE(wow);
}

TEST_F(SystemInfoTest, LocalTimeMovesWithTheMachineClockFromTheSetDate) {
  // The clock may already have run before this test, and that time is added to the set date. Below
  // 500 ms, the first reading stays within second 59 and the later milliseconds stay below 1000.
  const LONGLONG elapsedMs = sim::Now() / sim::kTicksPerMs;
  ASSERT_LT(elapsedMs, 500);
  sim::SetMachineStartTime({2012, 12, 1, 31, 23, 59, 59, 0});
  SYSTEMTIME now{};
  GetLocalTime(&now);
  EXPECT_EQ(now.wYear, 2012);
  EXPECT_EQ(now.wSecond, 59);
  // From 23:59:59.000, 1500 ms lead to 00:00:00.500 on the next day, which carries over into the
  // month and the year.
  sim::RunFor(sim::Ms(1500));
  GetLocalTime(&now);
  EXPECT_EQ(now.wYear, 2013);
  EXPECT_EQ(now.wMonth, 1);
  EXPECT_EQ(now.wDay, 1);
  EXPECT_EQ(now.wDayOfWeek, 2);  // a Tuesday
  EXPECT_EQ(now.wHour, 0);
  EXPECT_EQ(now.wSecond, 0);
  EXPECT_EQ(now.wMilliseconds, 500 + elapsedMs);
  sim::SetMachineStartTime({2024, 2, 4, 28, 12, 0, 0, 0});
  // 86400 seconds are one day, so 28 February moves on to the 29th.
  sim::RunFor(sim::Seconds(86400));
  GetLocalTime(&now);
  EXPECT_EQ(now.wMonth, 2);
  EXPECT_EQ(now.wDay, 29);  // a leap year
}

TEST_F(SystemInfoTest, LocaleTextsAndRights) {
  EXPECT_EQ(GetSystemDefaultLCID(), 0x0409u);
  sim::SetSystemDefaultLCID(0x0411);
  // The primary language is the low ten bits of the language identifier: 0x0411 leaves 0x11.
  EXPECT_EQ(PRIMARYLANGID(LANGIDFROMLCID(GetSystemDefaultLCID())), 0x11);

  LPSTR text = nullptr;
  // With FORMAT_MESSAGE_ALLOCATE_BUFFER the buffer argument is really the address of a pointer,
  // hence the cast. The call allocates the text and the caller must release it with LocalFree,
  // which the block counts check.
  const DWORD length =
      FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, ERROR_ACCESS_DENIED, 0, reinterpret_cast<LPSTR>(&text), 0, nullptr);
  ASSERT_GT(length, 2u);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(std::string(text).substr(length - 2), "\r\n");
  EXPECT_EQ(sim::LocalBlockCount(), 1u);
  EXPECT_EQ(LocalFree(text), nullptr);
  EXPECT_EQ(sim::LocalBlockCount(), 0u);
  WCHAR small[4];
  EXPECT_EQ(FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, ERROR_ACCESS_DENIED, 0, small, 4, nullptr), 0u);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  WCHAR wide[256];
  EXPECT_EQ(FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, 0xDEAD, 0, wide, 256, nullptr), 0u);
  EXPECT_EQ(GetLastError(), ERROR_MR_MID_NOT_FOUND);

  PEPROCESS process = sim::CreateUserProcess("rights");
  {
    sim::ProcessScope scope(process);
    EXPECT_FALSE(IsUserAnAdmin());  // not elevated on Windows 7
    sim::SetOsVersion(NTDDI_WINXP);
    EXPECT_TRUE(IsUserAnAdmin());  // an administrator's processes have the rights before Vista
    sim::SetUserIsAdministrator(false);
    EXPECT_FALSE(IsUserAnAdmin());
    // A right given to the process itself wins over the user not being an administrator.
    sim::SetProcessAdministrator(process, true);
    EXPECT_TRUE(IsUserAnAdmin());
  }
  sim::EndUserProcess(process);
}

}  // namespace
