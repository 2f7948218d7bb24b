/*
 * Boots a simulated machine with a chosen codec id, board id and GPI input, asks the adapter for
 * the feature record of one endpoint and compares it with the expected effect and mode bits. One
 * test walks a table of such combinations; the other covers an engine index past the end, a null
 * output pointer and a codec whose vendor id cannot be read. Boot has to run first, because every
 * later step reaches the adapter through the machine it creates. Records are filled with a nonzero
 * pattern before the query, so a field the adapter leaves unwritten shows up as a mismatch.
 */
#include "driver/core/feature_record.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "driver/core/endpoint_type.h"
#include "driver/core/stream_engine_interface.h"
#include "driver/core/tests/core_test_machine.h"
#include "platform/hw/codec_ids.h"
#include "platform/kernel/pool.h"

namespace {

namespace ids = product_ids;

class FeatureRecordTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // The machine owns the adapter's allocations, so it has to go before the report or they would
    // be listed as leaks.
    machine_.reset();
    EXPECT_EQ(sim::PoolLeakReport(), "");
  }
  // The card's full graph (speaker, headphone, S/PDIF, microphones, line and CD endpoints) with another
  // codec id and board.
  void Boot(ULONG codec, ULONG board, ULONG gpi) {
    core_test::MachineSetup setup;
    setup.codecVendorId = codec;
    setup.subsystemId = board;
    machine_ = std::make_unique<core_test::CoreMachine>(setup);
    ASSERT_EQ(machine_->BootStatus(), STATUS_SUCCESS);
    ASSERT_EQ(machine_->CreateAdapter(), STATUS_SUCCESS);
    // Set only after the adapter exists. The expected records still depend on this value, so the
    // driver must read the GPI when a record is asked for and not keep what it saw during
    // creation.
    machine_->Codec().SetGpiData(gpi);
  }
  // The index of the first endpoint of that type.
  ULONG EndpointOf(ULONG type) {
    for (ULONG i = 0; i < machine_->Adapter()->GetStreamEngineCount(); ++i) {
      IStreamEngine* engine = nullptr;
      machine_->Adapter()->GetStreamEngine(i, &engine);
      if (engine->GetTypeIndex() == type) return i;
    }
    // The failure is recorded but the test carries on with index 0, so a comparison that fails
    // after this message may belong to the wrong endpoint.
    ADD_FAILURE() << "no endpoint of type " << type;
    return 0;
  }

  std::unique_ptr<core_test::CoreMachine> machine_;
};

TEST_F(FeatureRecordTest, FollowsThePerBoardTable) {
  constexpr ULONG kPowerGood = ids::kHeadsetGpiPowerGood;
  // Neighbouring rows mark the limits of a rule. Board kReferenceRangeA + 15 still gets features
  // and + 16 gets none; the headset board has features with kCodecC but zeros with kCodecB. A
  // combination without features is still STATUS_SUCCESS with a zero record; only the failed power
  // check returns an error. For microphones on the headset board 0x00028000 is common to the three
  // GPI cases: the default adds 0x1000, the second configuration adds 0x400 and suppression adds
  // nothing.
  const struct {
    ULONG codec;
    ULONG board;
    ULONG gpi;
    ULONG type;
    NTSTATUS status;
    ULONG effects;
    ULONG modes;
  } cases[] = {
      {ids::kCodecA, ids::kReferenceRangeA + 2, 0, kEndpointSpeaker, STATUS_SUCCESS, 0x001060CF, 1},
      {ids::kCodecA, ids::kReferenceRangeA + 15, 0, kEndpointHeadphone, STATUS_SUCCESS, 0x001060A7, 1},
      {ids::kCodecA, ids::kReferenceRangeA, 0, kEndpointSpdif, STATUS_SUCCESS, 0, 1},
      {ids::kCodecA, ids::kReferenceRangeA, 0, kEndpointFrontMic, STATUS_SUCCESS, 0x00028200, 1},
      {ids::kCodecA, ids::kReferenceRangeA, 0, kEndpointLine, STATUS_SUCCESS, 0, 1},
      {ids::kCodecA, ids::kReferenceRangeA + 16, 0, kEndpointSpeaker, STATUS_SUCCESS, 0, 0},
      {ids::kCodecA, ids::kPartnerBoard, 0, kEndpointSpeaker, STATUS_SUCCESS, 0, 0},
      {ids::kCodecB, ids::kPartnerBoard, 0, kEndpointHeadphone, STATUS_SUCCESS, 0x003C60A7, 3},
      {ids::kCodecB, ids::kReferenceRangeB + 7, 0, kEndpointSpeaker, STATUS_SUCCESS, 0x003C60CF, 3},
      {ids::kCodecB, ids::kReferenceRangeB, 0, kEndpointRecord, STATUS_SUCCESS, 0x00028200, 3},
      {ids::kCodecB, ids::kHeadsetBoard, kPowerGood, kEndpointSpeaker, STATUS_SUCCESS, 0, 0},
      {ids::kCodecC, ids::kReferenceRangeB + 1, 0, kEndpointSpeaker, STATUS_SUCCESS, 0x003C60CF, 3},
      {ids::kCodecC, ids::kPartnerBoard, 0, kEndpointCd, STATUS_SUCCESS, 0, 3},
      {ids::kCodecC, ids::kHeadsetBoard, kPowerGood, kEndpointSpeaker, STATUS_SUCCESS, 0x000060DF, 7},
      {ids::kCodecC, ids::kHeadsetBoard, kPowerGood, kEndpointHeadphone, STATUS_SUCCESS, 0x000060B7, 7},
      {ids::kCodecC, ids::kHeadsetBoard, kPowerGood, kEndpointSpdif, STATUS_SUCCESS, 0x00006017, 7},
      {ids::kCodecC, ids::kHeadsetBoard, kPowerGood, kEndpointLine, STATUS_SUCCESS, 0, 7},
      // Microphones: the GPI picks the configuration, or suppresses it.
      {ids::kCodecC, ids::kHeadsetBoard, kPowerGood, kEndpointFrontMic, STATUS_SUCCESS, 0x00029000, 7},
      {ids::kCodecC, ids::kHeadsetBoard, kPowerGood | ids::kHeadsetGpiSecondMicConfig, kEndpointRecord,
       STATUS_SUCCESS, 0x00028400, 7},
      {ids::kCodecC, ids::kHeadsetBoard, kPowerGood | ids::kHeadsetGpiMicSuppressed, kEndpointFrontMic,
       STATUS_SUCCESS, 0x00028000, 7},
      // The power check failed: every endpoint is refused.
      {ids::kCodecC, ids::kHeadsetBoard, 0, kEndpointSpeaker, STATUS_DEVICE_POWER_FAILURE, 0, 0},
      {ids::kCodecC, ids::kHeadsetBoard, ids::kHeadsetGpiSecondMicConfig, kEndpointFrontMic,
       STATUS_DEVICE_POWER_FAILURE, 0, 0},
      {ids::kCodecC, ids::kBoardD, 0, kEndpointHeadphone, STATUS_SUCCESS, 0x003C00A6, 0},
      {ids::kCodecC, ids::kBoardD, 0, kEndpointSpeaker, STATUS_SUCCESS, 0, 0},
      {ids::kCodecFamilyFirst + 2, ids::kReferenceRangeB, 0, kEndpointSpeaker, STATUS_SUCCESS, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << "codec " << c.codec << " board " << c.board << " gpi "
                                    << c.gpi << std::dec << " type " << c.type);
    Boot(c.codec, c.board, c.gpi);
    RvFeatureFlags record;
    // The refused rows are compared as well, so the adapter has to zero the record even when it
    // returns an error.
    std::memset(&record, 0xA5, sizeof record);
    EXPECT_EQ(machine_->Adapter()->GetStreamEngineInfo(EndpointOf(c.type), &record), c.status);
    // Fields other than the two set below stay zero here, which makes the comparison of the whole
    // record also check that the adapter put nothing in them.
    RvFeatureFlags expected{};
    expected.effectFeatures = c.effects;
    expected.modeBits = c.modes;
    EXPECT_EQ(std::memcmp(&record, &expected, sizeof record), 0)
        << std::hex << record.effectFeatures << " " << record.modeBits;
    // Without this the next Boot would construct its machine while the old one still existed,
    // since make_unique finishes before the assignment destroys the previous object.
    machine_.reset();
  }
}

TEST_F(FeatureRecordTest, AnIndexWithoutEngineGetsTheZeroRecord) {
  Boot(ids::kCodecA, ids::kReferenceRangeA, 0);
  CHdaAudioHal* adapter = machine_->Adapter();
  RvFeatureFlags record;
  std::memset(&record, 0xA5, sizeof record);
  // The engine count is the first index past the end. It is answered with success and a zero
  // record, unlike a null record pointer, which is refused even for index 0.
  EXPECT_EQ(adapter->GetStreamEngineInfo(adapter->GetStreamEngineCount(), &record), STATUS_SUCCESS);
  EXPECT_EQ(record.effectFeatures | record.modeBits | record.reserved7, 0u);
  EXPECT_EQ(adapter->GetStreamEngineInfo(0, nullptr), STATUS_INVALID_PARAMETER);
  // A codec that does not answer reads as no codec of ours.
  machine_->Bus().InjectVerbFault({0, kVerbGetParameter, kParamVendorId, sim::hda::VerbFault::Kind::Fail});
  EXPECT_EQ(adapter->GetStreamEngineInfo(0, &record), STATUS_SUCCESS);
  EXPECT_EQ(record.effectFeatures | record.modeBits, 0u);
}

}  // namespace
