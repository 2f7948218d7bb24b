/*
 * Tests the GUID type and its text conversions against one sample value and a near twin. The
 * checks cover the byte layout in memory, parsing and formatting in both character widths,
 * rejection of malformed text, and use as a key in a hash set. The twin differs only in the last
 * byte, so a comparison that stopped early would be caught.
 */
#include "platform/base/guid.h"

#include <gtest/gtest.h>

#include <cstring>
#include <unordered_set>

namespace {

inline constexpr GUID kSample = {
    0x3B4D22E7, 0xCC10, 0x4B58, {0xA7, 0x38, 0x44, 0x78, 0xE2, 0x64, 0x47, 0x23}};
inline constexpr GUID kSampleLastByteDiffers = {
    0x3B4D22E7, 0xCC10, 0x4B58, {0xA7, 0x38, 0x44, 0x78, 0xE2, 0x64, 0x47, 0x24}};

// Evaluated by the compiler, so a wrong comparison, or one that is no longer constexpr, stops the
// build.
static_assert(IsEqualGUID(kSample, kSample));
static_assert(kSample != kSampleLastByteDiffers);

TEST(Guid, LayoutMatchesTheSystemsBytes) {
  // The first three fields are stored low byte first, so 0x3B4D22E7 begins with 0xE7. Data4 is a
  // byte array and keeps its written order.
  const unsigned char expected[16] = {0xE7, 0x22, 0x4D, 0x3B, 0x10, 0xCC, 0x58, 0x4B,
                                      0xA7, 0x38, 0x44, 0x78, 0xE2, 0x64, 0x47, 0x23};
  EXPECT_EQ(std::memcmp(&kSample, expected, sizeof expected), 0);
}

// Braces and letter case must not change the parsed value, while formatting has a single spelling:
// upper case with braces.
TEST(Guid, ParseAndFormatRoundTrip) {
  struct Case {
    const char* text;
  } cases[] = {
      {"{3B4D22E7-CC10-4B58-A738-4478E2644723}"},
      {"3B4D22E7-CC10-4B58-A738-4478E2644723"},
      {"{3b4d22e7-cc10-4b58-a738-4478e2644723}"},
      {"3b4D22e7-Cc10-4b58-A738-4478e2644723"},
  };
  for (const Case& c : cases) {
    GUID parsed{};
    ASSERT_TRUE(sim::ParseGuid(c.text, &parsed)) << c.text;
    EXPECT_EQ(parsed, kSample) << c.text;
  }
  EXPECT_EQ(sim::FormatGuid(kSample), "{3B4D22E7-CC10-4B58-A738-4478E2644723}");
  EXPECT_EQ(sim::FormatGuidWide(kSample), u"{3B4D22E7-CC10-4B58-A738-4478E2644723}");

  GUID wide{};
  ASSERT_TRUE(sim::ParseGuid(u"{3b4d22e7-cc10-4b58-a738-4478e2644723}", &wide));
  EXPECT_EQ(wide, kSample);
}

TEST(Guid, RejectsMalformedTextAndLeavesTheOutputAlone) {
  const char* cases[] = {
      "",
      "{}",
      "{3B4D22E7-CC10-4B58-A738-4478E2644723",    // opening brace only
      "3B4D22E7-CC10-4B58-A738-4478E2644723}",    // closing brace only
      "(3B4D22E7-CC10-4B58-A738-4478E2644723)",   // wrong brackets
      "{3B4D22E7-CC10-4B58-A738-4478E264472}",    // one digit short
      "{3B4D22E7-CC10-4B58-A738-4478E26447230}",  // one digit long
      "3B4D22E7CC10-4B58-A738-4478E2644723-",     // dash moved
      "3B4D22E7-CC10-4B58-A7384-478E2644723",     // dash moved inside Data4
      "3B4D22E7-CC10-4B58-A738_4478E2644723",     // wrong separator
      "3B4D22G7-CC10-4B58-A738-4478E2644723",     // not hex
      "+B4D22E7-CC10-4B58-A738-4478E2644723",     // sign
      " 3B4D22E7-CC10-4B58-A738-4478E264472",     // leading space
      "0x4D22E7-CC10-4B58-A738-4478E2644723",     // radix prefix
  };
  for (const char* text : cases) {
    // Starts from a nonzero value, so that a parser which cleared or partly filled the output
    // before failing would be noticed.
    GUID guid = kSampleLastByteDiffers;
    EXPECT_FALSE(sim::ParseGuid(text, &guid)) << '"' << text << '"';
    EXPECT_EQ(guid, kSampleLastByteDiffers) << text;
  }
}

TEST(Guid, HashTellsNearlyEqualGuidsApart) {
  // The repeated kSample collapses into one entry and the twin stays separate, which makes two.
  std::unordered_set<GUID> set{kSample, kSampleLastByteDiffers, kSample};
  EXPECT_EQ(set.size(), 2u);
  EXPECT_EQ(set.count(kSample), 1u);
}

}  // namespace
