/*
 * Checks codec descriptions from both sides. Fixture files are loaded, turned into a Codec and
 * questioned with raw command words, so the parser and the codec's answers are tested together.
 * Broken texts go to the parser, or through a file to the loader, and the tests check the error
 * string with its file name and line. The tests share no state; each builds its own descriptions
 * and codecs.
 */
#include "platform/hw/codec_description.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "platform/hw/codec.h"
#include "platform/hw/codec_ids.h"

namespace sim::hw {
namespace {

using namespace product_ids;

// Builds a get-parameter command: node from bit 20, verb 0xF00 from bit 8, parameter id in the low
// byte. Node 1, parameter 0x04 gives 0x001F0004.
ULONG Param(Codec& codec, UCHAR nid, UCHAR id) { return codec.Execute(nid << 20 | 0xF00 << 8 | id); }

// One fixture and what its codec must answer. The widget counts cover types 0, 1, 2 and 4; other
// types in a fixture go unchecked.
struct FixtureCase {
  const char* name;
  ULONG codecId;
  ULONG subsystemId;
  UCHAR groupType;
  int outputConverters, inputConverters, mixers, pins;
};

// What each fixture shows a driver through its root, function group and widget parameters.
TEST(CodecFixtures, EachLoadsAndExposesItsRole) {
  const FixtureCase cases[] = {
      {"ref_a_codec_a", kCodecA, kReferenceRangeA + 2, kAudioFunctionGroup, 6, 4, 7, 11},
      {"partner_codec_b", kCodecB, kPartnerBoard, kAudioFunctionGroup, 2, 2, 0, 4},
      {"headset_codec_c", kCodecC, kHeadsetBoard, kAudioFunctionGroup, 3, 1, 0, 4},
      {"board_d_codec_c", kCodecC, kBoardD, kAudioFunctionGroup, 1, 1, 0, 2},
      {"family", kCodecFamilyFirst, kReferenceRangeB, kAudioFunctionGroup, 1, 1, 0, 2},
      {"unsupported", 0xFA17FFF0, kReferenceRangeA, kAudioFunctionGroup, 1, 1, 0, 2},
      {"modem_group", kCodecA, kReferenceRangeA, kModemFunctionGroup, 0, 0, 0, 0},
      {"amp_without_mute", kCodecB, kPartnerBoard, kAudioFunctionGroup, 1, 0, 0, 1},
      {"sequence1_only", kCodecA, kReferenceRangeA, kAudioFunctionGroup, 2, 0, 0, 2},
  };
  for (const FixtureCase& c : cases) {
    SCOPED_TRACE(c.name);
    CodecDescription description;
    std::string error;
    ASSERT_TRUE(LoadCodecDescription(CodecDescriptionPath(c.name), &description, &error)) << error;
    Codec codec(description);
    EXPECT_EQ(Param(codec, 0, 0x00), c.codecId);
    // The first node number is in the upper half and the node count in the lower half.
    EXPECT_EQ(Param(codec, 0, 0x04), 0x00010001u) << "one function group at node 1";
    // Only the low byte holds the group type; the bits above it carry other capabilities.
    EXPECT_EQ(Param(codec, 1, 0x05) & 0xFF, c.groupType);
    EXPECT_EQ(codec.Execute(1 << 20 | 0xF20 << 8), c.subsystemId);
    EXPECT_EQ(IsSupportedCodec(c.codecId), std::string(c.name) != "unsupported");

    // Same layout as at the root: 0x0002001D would mean 29 widgets, nodes 0x02 to 0x1E. The loop
    // below walks that range.
    const ULONG widgets = Param(codec, 1, 0x04);
    // The widget type is a four-bit field at bit 20, so 16 slots take any value it can have.
    int counts[16] = {};
    for (ULONG nid = widgets >> 16; nid < (widgets >> 16) + (widgets & 0xFF); ++nid)
      counts[(Param(codec, static_cast<UCHAR>(nid), 0x09) >> 20) & 0xF]++;
    EXPECT_EQ(counts[0], c.outputConverters);
    EXPECT_EQ(counts[1], c.inputConverters);
    EXPECT_EQ(counts[2], c.mixers);
    EXPECT_EQ(counts[4], c.pins);
  }
}

TEST(CodecFixtures, RolesThatHangOnSingleWidgets) {
  CodecDescription description;
  std::string error;
  ASSERT_TRUE(LoadCodecDescription(CodecDescriptionPath("amp_without_mute"), &description, &error)) << error;
  Codec noMute(description);
  EXPECT_EQ(Param(noMute, 2, 0x12) & amp_caps::kMute, 0u);
  // Bits 8 to 14 hold the step count, so the amplifier still has gain and lacks only the mute.
  EXPECT_NE(Param(noMute, 2, 0x12) & 0x7F00, 0u) << "gain steps";

  ASSERT_TRUE(LoadCodecDescription(CodecDescriptionPath("sequence1_only"), &description, &error)) << error;
  Codec sequence(description);
  // The low byte of the configuration default has the association in its upper four bits and the
  // sequence in its lower four.
  EXPECT_EQ(sequence.Execute(4 << 20 | 0xF1C << 8) & 0xFF, 0x11u) << "association 1, sequence 1";

  ASSERT_TRUE(LoadCodecDescription(CodecDescriptionPath("headset_codec_c"), &description, &error)) << error;
  Codec headset(description);
  EXPECT_EQ(headset.Execute(1 << 20 | 0xF10 << 8), kHeadsetGpiPowerGood);
}

// The text is appended to a valid head, and the line is counted in the joined text.
struct MalformedCase {
  const char* text;
  int line;
  const char* message;
};

TEST(CodecDescriptionFile, MalformedTextIsRefusedNamingFileAndLine) {
  const std::string head = "codec\n  vendor_id codec_a\nnode 0x01 audio_group\n";  // lines 1-3
  // The head takes three lines, so a fault in a text's first line is reported at 4 and in its
  // second at 5. Node numbers must run on without gaps because a driver is told only the first
  // node and a count. Node 0x80 needs the long form because a short entry has seven bits for the
  // node.
  const MalformedCase cases[] = {
      {"node 0x02 pin\n  colour green\n", 5, "unknown widget attribute 'colour'"},
      {"node 0x02 pin\nnode 0x04 pin\n", 5, "does not follow 0x02"},
      {"node 0x02 mixer\n  connections 0x09\n", 5, "connection to node 0x09"},
      {"node 0x02 mixer\n  connections 0x80\n", 5, "needs the long form"},
      {"node 0x02 mixer\n  amp_in offset 0x10 steps 0x08\n", 5, "offset is above its step count"},
      {"node 0x02 mixer\n  pin_caps output\n", 5, "'pin_caps' is for pins"},
      {"node 0x02 pin\n  config device telly\n", 5, "bad value 'telly' for 'device'"},
      {"node 0x02 pin \"front\n", 4, "unterminated quoted label"},
      {"node 0x02 pin\n  param 0x1g 1\n", 5, "expected a parameter id, found '0x1g'"},
      {"node 0x02 pin\nnode 0x02 pin\n", 5, "described twice"},
      {"node 0x02 speaker\n", 4, "unknown node kind 'speaker'"},
      {"  pcm rates 44000\n", 4, "no rate 44000"},
  };
  for (const MalformedCase& c : cases) {
    SCOPED_TRACE(c.text);
    CodecDescription description;
    std::string error;
    EXPECT_FALSE(ParseCodecDescription(head + c.text, "bad.codec", &description, &error));
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(error.rfind("bad.codec:" + std::to_string(c.line) + ": ", 0), 0u) << error;
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
  }

  std::string error;
  CodecDescription description;
  EXPECT_FALSE(ParseCodecDescription("node 0x01 audio_group\n", "x.codec", &description, &error));
  EXPECT_EQ(error, "x.codec:1: no 'codec' section");
  EXPECT_FALSE(ParseCodecDescription("codec\nnode 0x01 audio_group\n", "x.codec", &description, &error));
  // A missing vendor_id is reported at the codec line, not where the text ends.
  EXPECT_EQ(error, "x.codec:1: the codec section has no vendor_id");
}

TEST(CodecDescriptionFile, LoaderNamesThePathOfAFileOnDisk) {
  const std::string path = ::testing::TempDir() + "/broken.codec";
  // The temporary stream closes at the end of this statement, so the text is on disk before the
  // loader opens it.
  std::ofstream(path) << "codec\n  vendor_id codec_q\n";
  CodecDescription description;
  std::string error;
  EXPECT_FALSE(LoadCodecDescription(path, &description, &error));
  EXPECT_EQ(error, path + ":2: unknown product id 'codec_q'");
  std::remove(path.c_str());

  // The file is gone now, so the message has the path but no line number.
  EXPECT_FALSE(LoadCodecDescription(path, &description, &error));
  EXPECT_EQ(error, path + ": cannot open the codec description");
}

}  // namespace
}  // namespace sim::hw
