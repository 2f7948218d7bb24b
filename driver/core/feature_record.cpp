/*
 * Turns codec, board and endpoint type into the 32-byte feature record.
 * CHdaAudioHal::GetStreamEngineInfo reads the codec and subsystem identifiers by verb, takes the
 * type from the stream engine and hands them to FeatureRecordFor, which picks one board table and
 * copies its words. The headset board alone also needs live GPI data, for its power check and its
 * microphone configuration. A board that matches no table gives an all-zero record, not an error.
 */
#include "driver/core/feature_record.h"

#include "driver/core/endpoint_type.h"
#include "driver/core/hda_audio_hal.h"
#include "driver/core/stream_engine_interface.h"
#include "platform/hw/codec_ids.h"

namespace {

// What a board gives by endpoint type (word 0) and to every endpoint (word 6).
struct BoardFeatures {
  ULONG speaker;
  ULONG headphone;
  ULONG spdif;
  ULONG microphone;
  ULONG modeBits;
};

constexpr BoardFeatures kRangeAFeatures = {0x001060CF, 0x001060A7, 0, 0x00028200, RvFeatureFlagsGameAudio};
constexpr BoardFeatures kRangeBFeatures = {0x003C60CF, 0x003C60A7, 0, 0x00028200,
                                           RvFeatureFlagsGameAudio | RvFeatureFlagsAsio};
constexpr BoardFeatures kHeadsetFeatures = {
    0x000060DF, 0x000060B7, 0x00006017, 0x00028000,
    RvFeatureFlagsGameAudio | RvFeatureFlagsAsio | RvFeatureFlagsGameAudioSetting};
constexpr BoardFeatures kBoardDFeatures = {0, 0x003C00A6, 0, 0, 0};

const BoardFeatures* FeaturesOf(ULONG codecId, ULONG subsystemId) {
  namespace ids = product_ids;
  if (codecId == ids::kCodecA) {
    return ids::InReferenceRange(subsystemId, ids::kReferenceRangeA) ? &kRangeAFeatures : nullptr;
  }
  // The two exact boards are tested first, because the codec test below returns for every kCodecC
  // board and would hide them.
  if (codecId == ids::kCodecC && subsystemId == ids::kHeadsetBoard) return &kHeadsetFeatures;
  if (codecId == ids::kCodecC && subsystemId == ids::kBoardD) return &kBoardDFeatures;
  if (codecId == ids::kCodecB || codecId == ids::kCodecC) {
    const bool rangeB =
        ids::InReferenceRange(subsystemId, ids::kReferenceRangeB) || subsystemId == ids::kPartnerBoard;
    return rangeB ? &kRangeBFeatures : nullptr;
  }
  return nullptr;
}

}  // namespace

RvFeatureFlags FeatureRecordFor(ULONG codecId, ULONG subsystemId, ULONG endpointType, ULONG gpiData) {
  RvFeatureFlags record{};
  const BoardFeatures* board = FeaturesOf(codecId, subsystemId);
  if (!board) return record;
  // An endpoint of another type, such as Line, keeps effectFeatures at 0 but still gets the
  // board's mode bits.
  if (endpointType == kEndpointSpeaker) record.effectFeatures = board->speaker;
  if (endpointType == kEndpointHeadphone) record.effectFeatures = board->headphone;
  if (endpointType == kEndpointSpdif) record.effectFeatures = board->spdif;
  if (IsMicrophoneType(endpointType)) {
    record.effectFeatures = board->microphone;
    // One configuration bit joins the table value 0x00028000: the first gives 0x00029000, the
    // second 0x00028400. A suppressed microphone stays at 0x00028000.
    if (board == &kHeadsetFeatures && !(gpiData & product_ids::kHeadsetGpiMicSuppressed)) {
      record.effectFeatures |= (gpiData & product_ids::kHeadsetGpiSecondMicConfig)
                                   ? RvEffectMicArraySecondConfig
                                   : RvEffectMicArrayFirstConfig;
    }
  }
  record.modeBits = board->modeBits;
  return record;
}

NTSTATUS CHdaAudioHal::GetStreamEngineInfo(ULONG endpointIndex, RvFeatureFlags* record) {
  if (!record) return STATUS_INVALID_PARAMETER;
  *record = {};
  IStreamEngine* engine = nullptr;
  if (!NT_SUCCESS(GetStreamEngine(endpointIndex, &engine)) || !engine) return STATUS_SUCCESS;

  // A failed command reads as 0, which no codec or board has.
  ULONG codecId = 0;
  ULONG subsystemId = 0;
  GetParameter(0, kParamVendorId, &codecId);
  SendVerb(kVerbGetSubsystemId, 0, kBoardInfoNode, &subsystemId);
  ULONG gpiData = 0;
  const bool headset = codecId == product_ids::kCodecC && subsystemId == product_ids::kHeadsetBoard;
  if (headset) {
    SendVerb(kVerbGetGpiData, 0, kBoardInfoNode, &gpiData);
    // A failed read leaves gpiData at 0, so it too counts as missing power.
    if (!(gpiData & product_ids::kHeadsetGpiPowerGood)) return STATUS_DEVICE_POWER_FAILURE;
  }
  const ULONG type = engine->GetTypeIndex();
  // The microphone configuration comes from this second read. If it fails, gpiData is 0 and the
  // first configuration is reported.
  if (headset && IsMicrophoneType(type)) SendVerb(kVerbGetGpiData, 0, kBoardInfoNode, &gpiData);
  *record = FeatureRecordFor(codecId, subsystemId, type, gpiData);
  return STATUS_SUCCESS;
}
