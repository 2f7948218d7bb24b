/*
 * Exercises a parameter block by itself: the values its constructor leaves, how its read, write
 * and take routines keep the change masks, and what its mode tests answer for given settings. The
 * fixture builds a new block for each test, so a value or mask changed in one can't reach the
 * next. Writes raise change bits; reads clear the bits the caller passes, and the bass routines
 * each clear one fixed bit. The mask tests therefore start from a known mask, make a call and
 * compare what is left.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "driver/engine/fx_params.h"
#include "driver/engine/tests/engine_test_support.h"
#include "platform/kernel/pool.h"

namespace {

using fxtest::kPoolFreshFill;

// Owns one block per test. It is built with a null argument and no engine, so what a test sees
// comes from the block and its own calls.
class Params : public ::testing::Test {
 protected:
  void SetUp() override {
    params = new CFxParams(nullptr);
    // A fatal failure here skips the test body, but TearDown still runs; deleting a null pointer
    // there does nothing.
    ASSERT_NE(params, nullptr);
  }
  void TearDown() override {
    // The delete has to come before the leak check, because the block itself lives in the pool and
    // would be reported as a leak.
    delete params;
    EXPECT_EQ(sim::PoolLeakReport(), "");
  }
  CFxParams* params = nullptr;
};

TEST_F(Params, FreshBlockHasItsMasksAndDefaults) {
  // Signed and unsigned fields share one table by widening to long long: a full ULONG mask becomes
  // 4294967295, not -1. The meters hold decibels times 65536, so -96 dB is stored as -6291456.
  struct Case {
    const char* field;
    long long actual;
    long long expected;
  } cases[] = {
      {"bass mask", params->bassChangeMask, 0x6F},
      {"karaoke mask", params->karaokeChangeMask, 0x1F},
      {"Pl2x mask", params->pl2xChangeMask, 0xFFFFFFFF},
      {"Neo mask", params->neoChangeMask, 0xFFFFFFFF},
      {"channel-copy mask", params->channelCopyChangeMask, 0xFFFFFFFF},
      {"virtual-speaker mask", params->virtualSpeakerChangeMask, 0xFFFFFFFF},
      {"channel-level mask", params->channelLevelChangeMask, 0xFFFFFFFF},
      {"band-gain mask", params->bandGainChangeMask, 0},
      {"speaker mode", params->speakerMode, 4},
      {"corner frequency", params->bassCornerFrequency, 100},
      {"surround mode", params->surroundMode, 1},
      {"surround type", params->surroundType, 1},
      {"FIR preset", params->firPreset, 3},
      {"surround parameter", params->surroundParam, 3},
      {"voice clarity level", params->voiceClarityLevel, 5},
      {"virtual bass second value", params->virtualBassValue2, 5},
      {"adaptive volume third value", params->adaptiveVolumeValue2, 100},
      {"Neo extra word", params->neoExtraWord, 1},
      {"Dolby headphone room", params->dolbyHeadphoneRoom, 1},
      {"Dolby virtual speaker room", params->dolbyVirtualSpeakerRoom, 4},
      {"karaoke enable", params->karaokeEnable, 1},
      {"pitch-shift level", params->pitchShiftLevel, 2},
      {"fixed switch", params->fixedSwitch, 1},
      {"spare word", params->spareWord, 1},
      {"environment level", params->environmentLevel, 32767},
      {"output ceiling", params->outputCeiling, 32768},
      {"game-audio value 3", params->gameAudio.value3, 2000},
      {"game-audio value 4", params->gameAudio.value4, 60},
      {"large front left", params->speakerSizes[0], 1},
      {"large front right", params->speakerSizes[1], 1},
      {"small centre", params->speakerSizes[4], 0},
      {"Pl2x mode", params->pl2x.mode, 2},
      {"Pl2x dimension", params->pl2x.dimension, 7},
      {"Pl2x centre width", params->pl2x.centreWidth, 3},
      {"channel copy enable", params->channelCopy.enable, 1},
      {"channel copy balance", params->channelCopy.balance, 7},
      {"channel copy centre", params->channelCopy.centreLevel, 3},
      {"Neo mode", params->neo.mode, 1},
      {"Neo dimension", params->neo.dimension, 7},
      {"first meter", params->meters[0], fxtest::Db(-96)},
      {"last meter", params->meters[9], fxtest::Db(-96)},
  };
  // EXPECT lets the loop go on after a mismatch, so one run names every wrong default.
  for (const Case& c : cases) EXPECT_EQ(c.actual, c.expected) << c.field;

  // The float fields are checked apart from the table, whose long long columns can't hold a value
  // such as 0.5.
  EXPECT_FLOAT_EQ(params->gameAudio.scale, 1.0f);
  EXPECT_FLOAT_EQ(params->neo.centreLevel, 0.5f);
  EXPECT_FLOAT_EQ(params->distance0dB, 1.0f);
  // Entries 0 to 3 and 5 to 6 are mirrored pairs, entry 4 is 0, and entry 7 holds 90 with no
  // partner. The order matters, since each index is compared with the same index in the block.
  const float azimuths[8] = {-45, 45, -135, 135, 0, -165, 165, 90};
  for (int i = 0; i < 8; ++i) {
    EXPECT_FLOAT_EQ(params->speakerAzimuths[i], azimuths[i]) << i;
    EXPECT_FLOAT_EQ(params->speakerDistances[i], 1.0f) << i;
  }
  for (float gain : params->channelCurrentGains) EXPECT_FLOAT_EQ(gain, 1.0f);
}

TEST_F(Params, BlockComesFromTheEngineAllocatorUnzeroed) {
  // The premise of the version-record check below: a fresh engine block is full of the pool's pattern.
  auto* block = static_cast<unsigned char*>(FxAlloc(sizeof(CFxParams)));
  ASSERT_NE(block, nullptr);
  for (size_t i = 0; i < sizeof(CFxParams); ++i) ASSERT_EQ(block[i], kPoolFreshFill) << i;
  // The two live blocks are the fixture's params and the one allocated here. FxFree below brings
  // the count back to one before TearDown deletes the other.
  EXPECT_EQ(sim::PoolLiveCount(fxtest::kEngineTag), 2u);
  FxFree(block);
}

// Builds the whole expected area from zeros and compares it in one go, so the gaps between strings
// are tested too. The text at 0 takes 10 characters and a terminator, for example, so bytes 11 to
// 19 must be zero; memory the constructor left alone would still hold the pool's pattern.
TEST_F(Params, VersionTextHoldsItsStringsAndZeros) {
  unsigned char expected[kFxVersionTextBytes] = {};
  auto put = [&](size_t offset, const char* text) {
    std::memcpy(expected + offset, text, std::strlen(text) + 1);
  };
  put(0, "1082.4.0.0");
  put(60, "x86 32-bit");
  put(80, "1.1.3");
  put(92, "1.1.3");
  put(104, "1.1.4");
  put(116, "1.0.1");
  // The notice at 20 is ours: printable text ending within its 33 bytes.
  std::string notice(reinterpret_cast<const char*>(params->versionText + 20));
  // This has to be fatal and come before put(20), which copies the notice into a fixed buffer.
  // Below 33 characters, the text and its terminator end by byte 52, short of the next string at
  // 60.
  ASSERT_LT(notice.size(), 33u);
  EXPECT_FALSE(notice.empty());
  // The notice is copied from the block itself, so its wording isn't tested, only that zeros
  // follow it up to byte 60.
  put(20, notice.c_str());
  EXPECT_EQ(std::memcmp(params->versionText, expected, sizeof expected), 0);
}

// WritePl2x changes the caller's record as well as the block. With mode 3, a dimension of
// 0x80000005 is stored as 5 and the caller keeps 0x80000005; with mode 2 the block again gets 5,
// but the caller's word becomes 5 too. The stored words never carry bit 31.
TEST_F(Params, Pl2xWriteMarksTheCallersWordsByMode) {
  struct Case {
    ULONG mode;
    ULONG callerBit31;  // expected bit 31 of the caller's words 2 to 4 afterwards
  } cases[] = {{3, 0x80000000}, {2, 0}, {7, 0x80000000}};
  for (const Case& c : cases) {
    // Words 2 to 4 arrive with bit 31 set so that clearing shows as well as setting.
    Pl2xParam caller = {1, c.mode, 0x80000005, 0x80000002, 0x80000001};
    // A new block starts with this mask full, so it is emptied first; the full mask seen
    // afterwards can then only come from the write.
    params->pl2xChangeMask = 0;
    ASSERT_EQ(params->WritePl2x(&caller), 1);
    EXPECT_EQ(params->pl2xChangeMask, kFxAllChanged) << c.mode;
    EXPECT_EQ(params->pl2x.dimension, 5u) << c.mode;
    EXPECT_EQ(params->pl2x.centreWidth, 2u) << c.mode;
    EXPECT_EQ(params->pl2x.panorama, 1u) << c.mode;
    EXPECT_EQ(caller.dimension, 5u | c.callerBit31) << c.mode;
    EXPECT_EQ(caller.centreWidth, 2u | c.callerBit31) << c.mode;
    EXPECT_EQ(caller.panorama, 1u | c.callerBit31) << c.mode;
    EXPECT_EQ(caller.enable, 1u) << c.mode;
  }
}

// Follows one reader's bit through a full cycle: set at the start, cleared by that reader's read,
// raised again by a write. Reading with 0x4 must leave 0x1 set, so one reader can't hide a change
// from another.
TEST_F(Params, RecordRoutinesMoveRecordsAndMaskBits) {
  FxChannelCopyParam copy = {};
  EXPECT_TRUE(params->TestChannelCopy(0x4));
  ASSERT_EQ(params->ReadChannelCopy(&copy, 0x4), 1);
  EXPECT_FALSE(params->TestChannelCopy(0x4));
  EXPECT_TRUE(params->TestChannelCopy(0x1));
  EXPECT_EQ(copy.balance, 7u);
  const FxChannelCopyParam written = {0, 14, 7};
  ASSERT_EQ(params->WriteChannelCopy(&written), 1);
  EXPECT_TRUE(params->TestChannelCopy(0x4));
  // The second read shows that the write replaced the record as well as raising the bit: balance
  // goes from the default 7 to 14.
  ASSERT_EQ(params->ReadChannelCopy(&copy, 0x4), 1);
  EXPECT_EQ(copy.balance, 14u);

  NeoParam neo = {};
  ASSERT_EQ(params->ReadNeo(&neo, 0x2), 1);
  EXPECT_FALSE(params->TestNeo(0x2));
  const NeoParam written2 = {1, 2, 0.25f, 9};
  ASSERT_EQ(params->WriteNeo(&written2), 1);
  EXPECT_TRUE(params->TestNeo(0x2));

  Pl2xParam pl2x = {};
  ASSERT_EQ(params->ReadPl2x(&pl2x, 0x1), 1);
  EXPECT_FALSE(params->TestPl2x(0x1));

  // Null records are refused without touching the mask.
  EXPECT_EQ(params->ReadChannelCopy(nullptr, 0xFFFFFFFF), 0);
  EXPECT_EQ(params->WriteNeo(nullptr), 0);
  EXPECT_EQ(params->ReadPl2x(nullptr, 0xFFFFFFFF), 0);
  // No read has taken bit 0x1 since the last write, so it would be gone if the refused read with a
  // full mask had cleared anything.
  EXPECT_TRUE(params->TestChannelCopy(0x1));
}

// Each row pairs a routine with the one bit it may clear. The calls are stored as std::function so
// that lambdas of different types fit one array, and they run only in the loop below.
TEST_F(Params, BassRoutinesClearOnlyTheirOwnBit) {
  struct Case {
    const char* routine;
    ULONG bit;
    std::function<void()> take;
  } cases[] = {
      {"switch", kFxBassSwitchChanged, [&] { params->TakeBassSwitch(); }},
      {"corner", kFxBassCornerChanged, [&] { EXPECT_EQ(params->TakeBassCornerFrequency(), 100); }},
      {"gain", kFxBassGainChanged, [&] { params->TakeBassGain(); }},
      {"sizes", kFxSpeakerSizesChanged, [&] { EXPECT_EQ(params->TakeSpeakerSizes(), params->speakerSizes); }},
      {"positions", kFxSpeakerPositionsChanged,
       [&] {
         const FLOAT *first, *second;
         params->TakeSpeakerPositions(&first, &second);
         EXPECT_EQ(first, params->speakerPositionsA);
       }},
      {"compensation", kFxCompensationChanged, [&] { params->TakeSpeakerCompensation(); }},
      {"delays", kFxDelaysChanged, [&] { params->TakeBassDelays(); }},
  };
  for (const Case& c : cases) {
    // All seven bits are set again for every row, so a routine that clears a neighbour's bit shows
    // up, and no row depends on the one before.
    params->bassChangeMask = 0x7F;
    c.take();
    EXPECT_EQ(params->bassChangeMask, 0x7Fu & ~c.bit) << c.routine;
  }
}

TEST_F(Params, ChannelLevelAndVirtualSpeakerReadsClearTheReadersBits) {
  const LONG* levels = nullptr;
  EXPECT_EQ(params->ReadChannelLevels(&levels, 0x1), 1);
  // The caller gets a pointer into the block, not a copy, so it is valid only while the block
  // lives.
  EXPECT_EQ(levels, params->channelLevels);
  EXPECT_EQ(params->channelLevelChangeMask, 0xFFFFFFFEu);
  params->channelLevelChangeMask = 0;
  // With no change bit set the read answers 0, even though the arguments are the same as in the
  // call that succeeded.
  EXPECT_EQ(params->ReadChannelLevels(&levels, 0x1), 0);

  params->WriteVirtualSpeakerEnable(1);
  EXPECT_EQ(params->ReadVirtualSpeakerEnable(0x2), 1);
  EXPECT_EQ(params->virtualSpeakerChangeMask, 0xFFFFFFFDu);
}

// Speaker-mode tests. Columns: code, surround word, Dolby headphone, Dolby virtual speaker, headphone
// virtualiser, surround effect, Pl2x enable, Neo enable; then the expected answers.
TEST_F(Params, SpeakerModeTestsFollowTheCode) {
  // In these rows, codes 1 and 4 let the decoders run only while a virtualizer is on: code 4 with
  // both decoders enabled answers false for both until the surround effect is set. Codes 20 and 7
  // need no virtualizer for that. A surround word of 1 gives surround mode at code 5 but not at
  // code 7.
  struct Case {
    LONG code, surround, dolbyHeadphone, dolbyVirtual, headphoneVirtualizer, surroundEffect, pl2x, neo;
    bool dhActive, dvsActive, virtualizer, surroundMode, fallback, pl2xActive, neoActive;
  } cases[] = {
      // Only the value 1 of the surround word counts, even in a multichannel mode.
      {5, 3, 0, 0, 0, 0, 0, 0, false, false, false, false, false, false, false},
      {5, 1, 0, 0, 0, 0, 0, 0, false, false, false, true, false, false, false},
      // Headphones: surround needs the Dolby headphone, else it is a fallback.
      {1, 1, 0, 0, 0, 0, 1, 1, false, false, false, false, true, false, false},
      {1, 1, 1, 0, 0, 0, 1, 1, true, false, true, true, false, true, true},
      {1, 0, 0, 0, 1, 0, 1, 0, false, false, true, false, false, true, false},
      // Code 20 is virtual-speaker capable like 4, but the decoders treat it as any other code.
      {20, 0, 0, 0, 0, 0, 1, 1, false, false, false, false, false, true, true},
      {20, 0, 0, 1, 0, 0, 0, 0, false, true, true, false, false, false, false},
      {4, 0, 0, 0, 0, 0, 1, 1, false, false, false, false, false, false, false},
      {4, 0, 0, 0, 0, 1, 1, 1, false, false, true, false, false, true, true},
      {4, 1, 0, 1, 0, 0, 0, 0, false, true, true, true, false, false, false},
      {7, 1, 0, 0, 0, 0, 1, 0, false, false, false, false, false, true, false},
  };
  // Every input is assigned in every pass, since the block is shared by all rows and a leftover
  // switch would change later answers.
  for (const Case& c : cases) {
    params->speakerMode = c.code;
    params->surroundFlags = c.surround;
    params->dolbyHeadphoneEnable = c.dolbyHeadphone;
    params->dolbyVirtualSpeakerEnable = c.dolbyVirtual;
    params->headphoneVirtualizerEnable = c.headphoneVirtualizer;
    params->surroundEffectEnable = c.surroundEffect;
    params->pl2x.enable = ULONG(c.pl2x);
    params->neo.enable = ULONG(c.neo);
    // Some rows share both traced values, such as the two with code 4 and surround 0; the failing
    // expectation has to tell those apart.
    SCOPED_TRACE(::testing::Message() << "code " << c.code << " surround " << c.surround);
    EXPECT_EQ(params->IsDolbyHeadphoneActive(), c.dhActive);
    EXPECT_EQ(params->IsDolbyVirtualSpeakerActive(), c.dvsActive);
    EXPECT_EQ(params->IsVirtualizerEffectOn(), c.virtualizer);
    EXPECT_EQ(params->IsSurroundModeActive(), c.surroundMode);
    EXPECT_EQ(params->IsSurroundFallback(), c.fallback);
    EXPECT_EQ(params->IsPl2xActive(), c.pl2xActive);
    EXPECT_EQ(params->IsNeoActive(), c.neoActive);
  }
}

// The rooms use 3 and 5, which differ from each other and from the defaults 1 and 4, so a setter
// that stored nothing or wrote to the other's field would fail.
TEST_F(Params, DolbySettersStoreTheirValue) {
  EXPECT_EQ(params->SetDolbyHeadphoneEnable(1), 1);
  EXPECT_EQ(params->SetDolbyHeadphoneRoom(3), 1);
  EXPECT_EQ(params->SetDolbyVirtualSpeakerEnable(1), 1);
  EXPECT_EQ(params->SetDolbyVirtualSpeakerRoom(5), 1);
  EXPECT_EQ(params->dolbyHeadphoneEnable, 1);
  EXPECT_EQ(params->dolbyHeadphoneRoom, 3);
  EXPECT_EQ(params->dolbyVirtualSpeakerEnable, 1);
  EXPECT_EQ(params->dolbyVirtualSpeakerRoom, 5);
}

}  // namespace
