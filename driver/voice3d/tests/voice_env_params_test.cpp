/*
 * Checks the per-voice environment block, which turns EAX 1, I3DL2 and EAX 2 source settings into
 * direct and room levels in hundredths of a decibel. A test picks a model with one of the reset
 * calls, writes settings, distance and cone share, then calls ComputeLevels before reading the
 * levels. EAX 2 writes stay pending until CommitEax2, so they need a commit before the
 * computation. The blocks also list themselves on a shared listener, and either side may be
 * destroyed first.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "driver/voice3d/fx_listener_params.h"
#include "driver/voice3d/fx_voice_env_params.h"

namespace {

class VoiceEnvParamsTest : public ::testing::Test {
 protected:
  // A fixture member, so it outlives the blocks that the test bodies create on the stack.
  CFxListenerParamsEax2 listener{nullptr};
};

TEST_F(VoiceEnvParamsTest, BlocksListThemselvesOnTheListener) {
  auto* first = new CFxVoiceEnvParamsEax2(&listener);
  auto* second = new CFxVoiceEnvParamsEax2(&listener);
  EXPECT_TRUE(listener.HasSource(first));
  EXPECT_TRUE(listener.HasSource(second));
  EXPECT_EQ(first->RoomLevel(), -10000);
  EXPECT_EQ(first->Volumes()[0], 0x7FFFu);
  // All thirteen low bits are set: a new block counts as changed in every part.
  EXPECT_EQ(first->Dirty(), 0x1FFFu);
  delete first;
  EXPECT_FALSE(listener.HasSource(first));
  EXPECT_TRUE(listener.HasSource(second));
  delete second;

  // A listener that goes first leaves its blocks working without it.
  auto* listener2 = new CFxListenerParamsEax2(nullptr);
  // The block's destructor runs at the end of the test, after its listener is gone, so it must not
  // reach for the listener either.
  CFxVoiceEnvParamsEax2 orphan(listener2);
  delete listener2;
  orphan.ResetEax2Voice();
  orphan.SetDistance(10.0f);
  orphan.ComputeLevels();
  EXPECT_EQ(orphan.RoomLevel(), 0);
}

// The EAX 1.0 reverb mix, with the mix following the distance at -1.
TEST_F(VoiceEnvParamsTest, Eax1MixTable) {
  struct Case {
    float mix;
    float distance;
    LONG direct;
    LONG room;
  };
  // Room follows 2000*log10(mix): 0.75 gives -250, 0.25 gives -1204, and 0 is held at -10000.
  // Direct is still 0 at a mix of 0.25, -602 at 0.75 and -10000 at 1.
  const Case cases[] = {
      {1.0f, 0.0f, -10000, 0}, {0.75f, 0.0f, -602, -250}, {0.25f, 0.0f, 0, -1204}, {0.0f, 0.0f, 0, -10000},
      {-1.0f, 4.0f, 0, -602},  {-1.0f, 0.5f, 0, 0},       {-1.0f, 1.0f, 0, -194},
  };
  for (const Case& c : cases) {
    CFxVoiceEnvParamsEax2 block(&listener);
    block.ResetEax1Voice();
    ASSERT_EQ(block.SetEax1ReverbMix(c.mix), S_OK);
    // SetDistance returns 1 when it accepts the value and 0 when it refuses it, not an HRESULT.
    EXPECT_EQ(block.SetDistance(c.distance), 1);
    block.ComputeLevels();
    EXPECT_EQ(block.DirectLevel(), c.direct) << c.mix << " at " << c.distance;
    EXPECT_EQ(block.RoomLevel(), c.room) << c.mix << " at " << c.distance;
  }
  CFxVoiceEnvParamsEax2 block(&listener);
  block.ResetEax1Voice();
  FLOAT mix = 0.0f;
  EXPECT_EQ(block.GetEax1ReverbMix(&mix), S_OK);
  EXPECT_EQ(mix, -1.0f);
  // Besides 0 to 1 only -1 is valid, so -1.01 is refused. NaN needs its own case because it fails
  // every ordered comparison.
  for (float bad : {1.5f, -1.01f, std::numeric_limits<float>::quiet_NaN()})
    EXPECT_EQ(block.SetEax1ReverbMix(bad), E_INVALIDARG) << bad;
  EXPECT_EQ(block.SetEax1ReverbMixRecord(nullptr), E_INVALIDARG);
  EXPECT_EQ(block.GetEax1ReverbMix(nullptr), E_INVALIDARG);
  EXPECT_EQ(block.SetDistance(-1.0f), 0);
  EXPECT_EQ(block.SetDistance(std::numeric_limits<float>::quiet_NaN()), 0);
  // Infinity is a valid distance. The mix is still -1 from the reset, so it follows the distance
  // and the room level drops to its floor.
  EXPECT_EQ(block.SetDistance(std::numeric_limits<float>::infinity()), 1);
  block.ComputeLevels();
  EXPECT_EQ(block.RoomLevel(), -10000);
}

TEST_F(VoiceEnvParamsTest, I3dl2OcclusionSplitsIntoLowAndHighLevels) {
  CFxVoiceEnvParamsEax2 block(&listener);
  block.ResetModel2();
  EXPECT_EQ(block.Model(), 2u);
  // The occlusion of -2000 is split by the ratio 0.25: -2000 * 0.25 = -500 goes to the level and
  // the remaining -1500 to the high frequencies, for direct and room alike.
  FxI3dl2SourceRecord source = {0, 0, 0, 0, 0.0f, 0, 0.0f, -2000, 0.25f};
  ASSERT_EQ(block.SetI3dl2Source(&source), S_OK);
  block.ComputeLevels();
  EXPECT_EQ(block.DirectLevel(), -500);
  EXPECT_EQ(block.DirectHFLevel(), -1500);
  EXPECT_EQ(block.RoomHFLevel(), -1500);
  EXPECT_EQ(block.RoomLevel(), -500);

  // A bad field stops the write; the fields before it stay.
  FxI3dl2SourceRecord bad = {-300, -400, 2000, 0, 0.0f, 0, 0.0f, 0, 0.25f};
  block.ClearDirty();
  EXPECT_EQ(block.SetI3dl2Source(&bad), E_INVALIDARG);
  // Two bits for the two fields stored before the third, 2000, was refused. ClearDirty beforehand
  // leaves just these visible.
  EXPECT_EQ(block.Dirty(), 0x3u);
  block.ComputeLevels();
  // The -500 is the earlier occlusion, still in force because the write stopped before reaching
  // the record's occlusion of 0.
  EXPECT_EQ(block.DirectLevel(), -300 - 500);
  EXPECT_EQ(block.DirectHFLevel(), -400 - 1500);
  EXPECT_EQ(block.SetI3dl2Source(nullptr), E_INVALIDARG);
}

TEST_F(VoiceEnvParamsTest, Eax2DefaultsAndDeferredWrites) {
  CFxVoiceEnvParamsEax2 block(&listener);
  block.ResetEax2Voice();
  block.SetDistance(20.0f);
  block.SetConeOutside(1.0f);
  block.ComputeLevels();
  EXPECT_EQ(block.DirectLevel(), 0);
  EXPECT_EQ(block.DirectHFLevel(), 0);
  EXPECT_EQ(block.RoomLevel(), 0);
  EXPECT_EQ(block.RoomHFLevel(), 0);
  FxEax2BufferRecord record{};
  ASSERT_EQ(block.GetEax2All(&record), S_OK);
  EXPECT_EQ(record.occlusionLFRatio, 0.25f);
  EXPECT_EQ(record.occlusionRoomRatio, 0.5f);
  EXPECT_EQ(record.airAbsorptionFactor, 1.0f);
  EXPECT_EQ(record.flags, 7u);

  // A deferred write reads back at once but reaches the levels only with the commit.
  ASSERT_EQ(block.SetRoom(-700), S_OK);
  LONG room = 0;
  EXPECT_EQ(block.GetRoom(&room), S_OK);
  EXPECT_EQ(room, -700);
  block.ComputeLevels();
  EXPECT_EQ(block.RoomLevel(), 0);
  // The commit alone does not change the level. ComputeLevels has to run again after it.
  block.CommitEax2();
  block.ComputeLevels();
  EXPECT_EQ(block.RoomLevel(), -700);

  // Occlusion reaches the room through the room ratio, and the cone through the outside volume.
  ASSERT_EQ(block.SetOcclusion(-1000), S_OK);
  ASSERT_EQ(block.SetOutsideVolumeHF(-600), S_OK);
  block.CommitEax2();
  block.SetConeOutside(0.5f);
  block.ComputeLevels();
  // Direct takes -1000 * 0.25 = -250, leaving -750 for the high frequencies, plus -600 * 0.5 =
  // -300 from the cone. With the room ratio of 0.5 the room gets -1000 * 1.5 = -1500, split into
  // -375 and -1125, on top of the -700 committed earlier.
  EXPECT_EQ(block.DirectLevel(), -250);
  EXPECT_EQ(block.DirectHFLevel(), -750 - 300);
  EXPECT_EQ(block.RoomLevel(), -700 - 375);
  EXPECT_EQ(block.RoomHFLevel(), -1125 - 300);
}

TEST_F(VoiceEnvParamsTest, Eax2RangesRefuseWithoutMarking) {
  CFxVoiceEnvParamsEax2 block(&listener);
  block.ResetEax2Voice();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(block.SetOcclusionRoomRatio(10.5f), E_INVALIDARG);
  EXPECT_EQ(block.SetOcclusionRoomRatio(nan), E_INVALIDARG);
  // One past the limit: 1000 is accepted for this field in the whole-record test below.
  EXPECT_EQ(block.SetDirect(1001), E_INVALIDARG);
  EXPECT_EQ(block.SetDirectHF(1), E_INVALIDARG);
  EXPECT_EQ(block.SetAirAbsorptionFactor(std::numeric_limits<float>::infinity()), E_INVALIDARG);
  EXPECT_EQ(block.SetObstructionLFRatio(-0.1f), E_INVALIDARG);
  EXPECT_EQ(block.Pending(), 0u) << "a refused setter marks nothing";
  EXPECT_EQ(block.GetDirect(nullptr), E_INVALIDARG);
  EXPECT_EQ(block.GetEax2All(nullptr), E_INVALIDARG);
}

bool SameRecord(const FxEax2BufferRecord& a, const FxEax2BufferRecord& b) {
  // A byte comparison, so floats have to come back bit for bit, not just numerically equal.
  return std::memcmp(&a, &b, sizeof(a)) == 0;
}

// A whole record with one bad field stores nothing, wherever that field stands; a good one is stored whole.
TEST_F(VoiceEnvParamsTest, Eax2RecordIsStoredWholeOrNotAtAll) {
  CFxVoiceEnvParamsEax2 block(&listener);
  block.ResetEax2Voice();
  const FxEax2BufferRecord before = {-100, -200, -300, -400, 1.0f, -500, 0.5f, -600, 0.5f, 1.5f, -700, 2.0f, 3};
  ASSERT_EQ(block.SetEax2All(&before), S_OK);
  block.CommitEax2();
  const struct {
    const char* name;
    FxEax2BufferRecord record;
  } kBad[] = {
      {"first", {5000, -10, -20, -30, 0.0f, -40, 0.0f, -50, 0.25f, 0.5f, 0, 1.0f, 7}},
      {"middle", {0, 0, 5000, 0, 0.0f, -700, 0.0f, -500, 0.25f, 0.5f, 0, 1.0f, 7}},
      {"last", {0, 0, -20, 0, 0.0f, -700, 0.0f, -500, 0.25f, 0.5f, 0, 10.5f, 7}},
  };
  for (const auto& c : kBad) {
    EXPECT_EQ(block.SetEax2All(&c.record), E_INVALIDARG) << c.name;
    EXPECT_EQ(block.Pending(), 0u) << c.name;
    FxEax2BufferRecord read = {};
    ASSERT_EQ(block.GetEax2All(&read), S_OK);
    EXPECT_TRUE(SameRecord(read, before)) << c.name;
  }

  // Many fields sit exactly on a limit, such as 1000, -10000 and 10.0, to show that the ranges
  // include their ends.
  const FxEax2BufferRecord good = {1000, -10000, -10000, -10000, 10.0f, -10000, 1.0f, 0, 0.0f, 10.0f, 0, 0.0f, 0};
  ASSERT_EQ(block.SetEax2All(&good), S_OK);
  FxEax2BufferRecord read = {};
  ASSERT_EQ(block.GetEax2All(&read), S_OK);
  EXPECT_TRUE(SameRecord(read, good));
  // Four bits cover a record of thirteen fields, so a pending bit does not stand for a single
  // field.
  EXPECT_EQ(block.Pending(), 0xFu);
}

TEST_F(VoiceEnvParamsTest, DirectionIsNormalisedAndVolumesMarked) {
  CFxVoiceEnvParamsEax2 block(&listener);
  block.ClearDirty();
  // The length is 5, so it is scaled to 0.6, 0, 0.8. The shorter vector below, of length 0.5, is
  // kept as given.
  const FLOAT longer[3] = {3.0f, 0.0f, 4.0f};
  ASSERT_EQ(block.SetDirection(longer), S_OK);
  EXPECT_FLOAT_EQ(block.Direction()[0], 0.6f);
  EXPECT_FLOAT_EQ(block.Direction()[2], 0.8f);
  const FLOAT shorter[3] = {0.0f, 0.5f, 0.0f};
  ASSERT_EQ(block.SetDirection(shorter), S_OK);
  EXPECT_EQ(block.Direction()[1], 0.5f);
  const FLOAT bad[3] = {std::numeric_limits<float>::quiet_NaN(), 0.0f, 0.0f};
  EXPECT_EQ(block.SetDirection(bad), E_INVALIDARG);
  EXPECT_EQ(block.SetDirection(nullptr), E_INVALIDARG);
  // Only the direction bit is set, and the two refused writes add nothing. SetVolumes then adds
  // 0x1000, giving 0x1080.
  EXPECT_EQ(block.Dirty(), 0x80u);
  block.SetVolumes(100, 200);
  EXPECT_EQ(block.Dirty(), 0x1080u);
  EXPECT_EQ(block.Volumes()[1], 200u);
}

}  // namespace
