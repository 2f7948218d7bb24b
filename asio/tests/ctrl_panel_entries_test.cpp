// The settings dialog's entries: which sample types get a text, and which type OK sends for an entry.
#include <gtest/gtest.h>

#include <cstring>

#include "asio/ctrl_panel_entries.h"

namespace {

TEST(AsioPanelEntries, EachBitDepthTypeHasItsTextAndOtherTypesNone) {
  const struct {
    uint32_t type;
    const char* text;
  } kCases[] = {{16, "16/16 Bits"}, {17, "24/24 Bits"}, {18, "32/32 Bits"}, {24, "32/16 Bits"}, {25, "32/18 Bits"},
                {26, "32/20 Bits"}, {27, "32/24 Bits"}, {0, nullptr},       {19, nullptr},        {23, nullptr},
                {28, nullptr},      {32, nullptr}};
  for (const auto& c : kCases) {
    const char* text = AsioBitDepthText(c.type);
    if (!c.text)
      EXPECT_EQ(text, nullptr) << c.type;
    else
      EXPECT_STREQ(text, c.text) << c.type;
  }
}

TEST(AsioPanelEntries, LatencyTextsPadOneDigitLengths) {
  EXPECT_EQ(AsioLatencyText(2), u" 2 ms");
  EXPECT_EQ(AsioLatencyText(8), u" 8 ms");
  EXPECT_EQ(AsioLatencyText(10), u"10 ms");
  EXPECT_EQ(AsioLatencyText(50), u"50 ms");
}

// A driver list whose first type has no text: the entries no longer line up with the list's positions, and
// each entry still stands for its own type.
TEST(AsioPanelEntries, AnEntryChosenAfterALeftOutTypeSendsItsOwnType) {
  const std::vector<uint32_t> types = {19, 16, 25, 27};
  const std::vector<AsioBitDepthEntry> entries = AsioBitDepthEntries(types);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].text, u"16/16 Bits");
  EXPECT_EQ(entries[1].text, u"32/18 Bits");
  EXPECT_EQ(entries[2].text, u"32/24 Bits");
  EXPECT_EQ(AsioEntryOf(entries, 25), 1);
  EXPECT_EQ(AsioEntryOf(entries, 19), -1);

  const struct {
    int chosen;
    std::vector<uint32_t> listAtOk;
    uint32_t currentAtOk;
    uint32_t sent;
  } kCases[] = {
      {1, types, 16, 25},         // the entry's type, not the list's type at that position (16)
      {2, types, 16, 27},         //
      {0, types, 16, 0},          // the current type: nothing
      {1, {19, 16, 27}, 16, 0},   // no longer listed
      {3, types, 16, 0},          // past the entries
      {-1, types, 16, 0},         // no selection
  };
  for (const auto& c : kCases)
    EXPECT_EQ(AsioSampleTypeToSend(entries, c.chosen, c.listAtOk, c.currentAtOk), c.sent) << c.chosen;
}

}  // namespace
