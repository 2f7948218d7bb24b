// The profile vocabulary's tables: feature property lookups and rows, the endpoint-code mappings and the
// endpoint words of "Endpoint" elements.
#include <gtest/gtest.h>

#include <string>

#include "panel/profiles/endpoint_words.h"
#include "panel/profiles/feature_property_table.h"
#include "platform/base/wstring.h"

namespace {

// A key is found by an exact comparison of the whole text: another case ("boostcontrol") or a mere
// beginning ("EQ_Slider") gives -1, as do an empty and an unknown key.
TEST(FeaturePropertyTableTest, LookupFindsTheFirstRowOfAKey) {
  const struct {
    std::u16string key;
    int row;
  } cases[] = {
      {u"MuteControl", 0},
      {u"__Balance", 8},
      {u"Enable_Channel_COPY_LFX", 12},
      {u"Enable_TERVIS_HPSPK_LFX", 72},
      {u"TERVIS_HPSPK_USEHP", 73},
      {u"EQ_Slider10", 34},
      {u"DTSUPCII_S2_Mode", 96},
      {u"BoostControl", 121},
      {u"", -1},
      {u"boostcontrol", -1},
      {u"Unknown", -1},
      {u"EQ_Slider", -1},
  };
  for (const auto& c : cases) EXPECT_EQ(FindFeatureProperty(c.key), c.row) << sim::Utf16ToUtf8(c.key);
  // 0xFE is every bit but 0x01. 0xB0 in the next line is 0x80 | 0x20 | 0x10, the bits for endpoint
  // codes 5, 3 and 10.
  EXPECT_EQ(FeaturePropertyTable[8].endpointMask, 0xFE);
  EXPECT_EQ(FeaturePropertyTable[10].endpointMask, 0xB0);
}

// Checks the table row by row: rows from kFilledFeaturePropertyRows on must be blank, and the
// filled ones must keep the relations between key, kind, mask and flags that the loop states.
TEST(FeaturePropertyTableTest, RowsCarryTheirMasksKindsAndFlags) {
  for (int row = kFilledFeaturePropertyRows; row < kFeaturePropertyRows; ++row) {
    const FeaturePropertyEntry& e = FeaturePropertyTable[row];
    // The three texts are joined, and the four numbers below combined with OR, so that one
    // comparison fails if any of them is not blank.
    EXPECT_EQ(std::u16string(e.key) + e.feature + e.parentKey, u"") << row;
    EXPECT_EQ(e.endpointMask | e.endpointSet | e.valueKind | e.flags, 0) << row;
  }
  int floats = 0;
  for (int row = 0; row < kFilledFeaturePropertyRows; ++row) {
    const FeaturePropertyEntry& e = FeaturePropertyTable[row];
    const std::u16string key = e.key;
    SCOPED_TRACE(row);
    EXPECT_FALSE(key.empty());
    EXPECT_EQ(e.endpointSet, 0);
    if (key == u"DevChannelNumControl" || key == u"DevBitDepthControl") {
      EXPECT_EQ(e.valueKind, 5);
    } else if (e.valueKind == 2) {
      ++floats;
    } else {
      EXPECT_EQ(e.valueKind, 0);
    }
    // A search from position 0 only is a test for the beginning of the key. Keys starting with
    // "__" must have no flags, and all other filled rows must have some.
    const bool pseudo = key.rfind(u"__", 0) == 0;
    EXPECT_EQ(e.flags == 0, pseudo);
    if (key.rfind(u"DTSUPCII_", 0) == 0) {
      EXPECT_EQ(e.endpointMask, key == u"DTSUPCII_S2_Mode" ? 0x04 : 0x07);
      EXPECT_EQ(std::u16string(e.parentKey), key);
      EXPECT_EQ(e.flags, 7);
      EXPECT_EQ(std::u16string(e.feature), u"DTSUltraPCII");
    }
  }
  // Together with the nine names below, this count proves that no other row has value kind 2.
  EXPECT_EQ(floats, 9);
  for (const char16_t* key : {u"VolumeControl", u"AAVolumeControl", u"HWEQBassControl", u"HWEQTrebleControl",
                              u"DTSUPCII_LEQ_LF_Level", u"DTSUPCII_LEQ_HF_Level", u"DTSUPCII_S2_StageExpansion",
                              u"DTSUPCII_S2_VoiceGain", u"DTSUPCII_Bass_Level"}) {
    EXPECT_EQ(FeaturePropertyTable[FindFeatureProperty(key)].valueKind, 2);
  }
  const FeaturePropertyEntry& slider = FeaturePropertyTable[FindFeatureProperty(u"SS_LFE_DIST")];
  EXPECT_EQ(std::u16string(slider.parentKey), u"Enable_SS_LFX");
  EXPECT_EQ(std::u16string(slider.feature), u"Virtual");
  EXPECT_EQ(slider.flags, 6);
  EXPECT_EQ(std::u16string(FeaturePropertyTable[80].feature), u"VexoSurroundSpeakers");
  EXPECT_EQ(FeaturePropertyTable[80].endpointMask, 0x07);
}

// The eight single-bit masks map to codes and back without loss; anything outside those pairs
// falls back to code 1 or mask 0x01.
TEST(FeaturePropertyTableTest, EndpointCodesAndMaskBitsMapBothWays) {
  const struct {
    int32_t mask;
    int32_t code;
  } pairs[] = {{0x01, 1}, {0x02, 7}, {0x04, 4}, {0x08, 1004}, {0x10, 10}, {0x20, 3}, {0x40, 8}, {0x80, 5}};
  for (const auto& p : pairs) {
    EXPECT_EQ(MaskToEndpointCode(p.mask), p.code);
    EXPECT_EQ(EndpointCodeToMask(p.code), p.mask);
  }
  // No bit, two bits at once (0x03), a bit beyond the eight (0x100) and a negative value are not
  // single endpoints, so they give code 1.
  for (const int32_t mask : {0, 0x03, 0x100, -1}) EXPECT_EQ(MaskToEndpointCode(mask), 1) << mask;
  // Code 9 has a row among the endpoint words but no mask bit, so it cannot make the round trip: 9
  // becomes 0x01, which maps back to 1.
  for (const int32_t code : {9, 6, 0, 2, 1005, -1}) EXPECT_EQ(EndpointCodeToMask(code), 0x01) << code;
}

// Both words have to match one row, in exact case; a known name with the wrong direction
// ("Speakers", "In") gives 0, the value for no match.
TEST(EndpointWordsTest, APairNamesTheEndpointOfItsRow) {
  EXPECT_EQ(EndpointCodeFromWords(u"SPDIF", u"Out"), 4);
  EXPECT_EQ(EndpointCodeFromWords(u"SPDIF", u"In"), 1004);
  EXPECT_EQ(EndpointCodeFromWords(u"HDMI", u"Out"), 9);
  EXPECT_EQ(EndpointCodeFromWords(u"Speakers", u"In"), 0);
  EXPECT_EQ(EndpointCodeFromWords(u"speakers", u"Out"), 0);
  EXPECT_EQ(EndpointCodeFromWords(u"", u""), 0);
  // The codes in row order, one for each of the kEndpointWordCount rows; a new row in the table
  // needs an entry here too.
  const int32_t order[] = {1, 4, 10, 3, 1004, 7, 8, 5, 6, 9};
  for (int i = 0; i < kEndpointWordCount; ++i) {
    EXPECT_EQ(EndpointWordTable[i].code, order[i]);
    const EndpointWord* row = EndpointWordsFromCode(order[i]);
    // Compares addresses: the lookup has to return the table's own row. It is asserted because the
    // next line reads through the pointer, which is null for an unknown code.
    ASSERT_EQ(row, &EndpointWordTable[i]);
    EXPECT_EQ(EndpointCodeFromWords(row->name, row->dataFlow), order[i]);
  }
  EXPECT_EQ(std::u16string(EndpointWordsFromCode(7)->name), u"Headphone");
  EXPECT_EQ(EndpointWordsFromCode(2), nullptr);
}

}  // namespace
