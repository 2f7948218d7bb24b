// Debug output, the kernel C run-time and the system version.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/base/wstring.h"
#include "platform/kernel/crt.h"
#include "platform/kernel/debug.h"
#include "platform/kernel/version.h"
#include "platform/testing/fault_capture.h"

namespace {

TEST(DbgPrint, CapturesLinesWithTheSystemsFormats) {
  // The log is shared between tests, so it is emptied before its contents are compared.
  sim::ClearDebugLog();
  DbgPrint("Power Wait Failed\n");
  DbgPrint("%ws_%02d ch\n", u"Speakers", 2);
  // The doubled parentheses pass the whole argument list as one macro argument. The embedded
  // newline splits this call into two entries, and the unfinished last line is recorded too.
  KdPrint(("first %S\nsecond %d", u"wide", -1));
  EXPECT_EQ(sim::DebugLog(),
            (std::vector<std::string>{"Power Wait Failed", "Speakers_02 ch", "first wide", "second -1"}));
  EXPECT_TRUE(sim::DebugLogContains("Wait Failed"));
  // %02d printed "02", so the unpadded form must not be found.
  EXPECT_FALSE(sim::DebugLogContains("Speakers_2"));

  DbgPrint("%s\n", std::string(600, 'x').c_str());
  EXPECT_EQ(sim::DebugLog().back().size(), 511u);  // one call prints at most 511 characters
  sim::ClearDebugLog();
  EXPECT_TRUE(sim::DebugLog().empty());
}

TEST(DbgPrint, FailedAssertIsAFault) {
  sim::testing::FaultExpectation faults;
  int value = 3;
  ASSERT(value == 3);
  ASSERT(value == 4);
  // The true assertion adds nothing to the count. This check stops the test on a mismatch, so
  // Faults()[0] is not read from an empty list.
  ASSERT_EQ(faults.Count("assert"), 1u);
  EXPECT_NE(faults.Faults()[0].message.find("value == 4"), std::string::npos);
}

TEST(KernelCrt, RandFollowsTheClassicGenerator) {
  kcrt::srand(1);
  // Seed 1 has the well-known opening 41, 18467, 6334; code that relies on the sequence would
  // notice a change to the generator.
  EXPECT_EQ(kcrt::rand(), 41);
  EXPECT_EQ(kcrt::rand(), 18467);
  EXPECT_EQ(kcrt::rand(), 6334);
  kcrt::srand(12345);
  int first = kcrt::rand();
  kcrt::srand(12345);
  EXPECT_EQ(kcrt::rand(), first);
  for (int i = 0; i < 1000; ++i) {
    int r = kcrt::rand();
    ASSERT_GE(r, 0);
    ASSERT_LE(r, kcrt::kRandMax);
  }
}

// A bulk draw is the same values as as many calls, and leaves the seed where they would.
TEST(KernelCrt, RandFillMatchesSingleDraws) {
  // The counts include zero and sit on and around 8, 16, 32 and 64, where a fill working in blocks
  // would switch to its remainder.
  for (unsigned count : {0u, 1u, 7u, 8u, 9u, 15u, 16u, 17u, 31u, 32u, 33u, 63u, 64u, 95u, 1023u, 1024u}) {
    kcrt::srand(777 + count);
    // The one extra value is what the next single draw must return after a fill of count values,
    // which shows where the seed was left.
    std::vector<int> expected(count + 1);
    for (int& v : expected) v = kcrt::rand();
    kcrt::srand(777 + count);
    std::vector<int> filled(count);
    kcrt::rand_fill(filled.data(), count);
    EXPECT_TRUE(std::equal(filled.begin(), filled.end(), expected.begin())) << count;
    EXPECT_EQ(kcrt::rand(), expected[count]) << count;
  }
}

TEST(OsVersion, ReportsTheSimulatedSystem) {
  struct Case {
    ULONG system;
    ULONG asked;
    BOOLEAN available;
  } cases[] = {
      {NTDDI_WIN7, NTDDI_WINXP, TRUE},   {NTDDI_WIN7, NTDDI_VISTA, TRUE}, {NTDDI_WIN7, NTDDI_WIN7, TRUE},
      {NTDDI_WIN7, NTDDI_WIN8, FALSE},   {NTDDI_VISTA, NTDDI_WIN7, FALSE}, {0x05000000, NTDDI_WINXP, FALSE},
      {NTDDI_WS03, NTDDI_WINXP, TRUE},
  };
  // The answer is TRUE when the system is at least the version asked for, so WS03 satisfies WINXP
  // while 0x05000000 does not.
  for (const Case& c : cases) {
    sim::SetOsVersion(c.system);
    EXPECT_EQ(RtlIsNtDdiVersionAvailable(c.asked), c.available) << std::hex << c.system << " " << c.asked;
  }

  sim::SetOsVersion(0x06010100);  // Windows 7 SP1
  RTL_OSVERSIONINFOW info{};
  // The caller states the structure's size first; the value 4 further down is too small and is
  // refused.
  info.dwOSVersionInfoSize = sizeof info;
  ASSERT_EQ(RtlGetVersion(&info), STATUS_SUCCESS);
  EXPECT_EQ(info.dwMajorVersion, 6u);
  EXPECT_EQ(info.dwMinorVersion, 1u);
  EXPECT_EQ(info.dwBuildNumber, 7601u);
  EXPECT_EQ(sim::Utf16ToUtf8(info.szCSDVersion), "Service Pack 1");
  info.dwOSVersionInfoSize = 4;
  EXPECT_EQ(RtlGetVersion(&info), STATUS_INVALID_PARAMETER);
  // The version is global and outlasts the test, so the test ends on a fixed value.
  sim::SetOsVersion(NTDDI_WIN7SP1);
}

}  // namespace
