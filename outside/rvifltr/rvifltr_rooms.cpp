/*
 * Turns a few room dimensions and reverberation figures into the filters of the coefficient file.
 * MakeCoefficientFile drives it: MakeRoomSet calls MakeRoom for each room and rate, EncodeRecord
 * codes each record, and ScrambleFile joins them. In a designed room the model's ear responses
 * fill the direct filters, and a diffuse tail per ear fills the reverb partitions. Plain rooms
 * carry just the matrix.
 */
#include "outside/rvifltr/rvifltr_rooms.h"

#include <cmath>

#include "tools/listener_room/listener_room.h"

namespace rvifltr {

namespace {

using listener_room::Ear;

// 1024 taps: the current and previous halves that DirectHalves cuts.
constexpr int kResponseTaps = 2 * kFilterTaps;
// 6144 taps, 128 ms at 48 kHz.
constexpr int kTailTaps = kPartitions * kFilterTaps;
constexpr double kBulkDelay = 24;
constexpr double kSpeakerDistance = 2.0;
// Azimuths of the five channels (front left, centre, front right, surround left, surround right).
constexpr double kSurroundAzimuth = 110;
constexpr double kSendGain = 0.5;
constexpr double kPlainMatrix[kChannels][2] = {{1, 0}, {0.7071, 0.7071}, {0, 1}, {0.7071, 0}, {0, 0.7071}};

struct RoomDesign {
  double frontSpread;  // degrees either side
  double reflectivity;
  double width, depth, height;
  double rt60;
  double tailEnergy;  // of each ear's send path
};

// Rooms 1..3 and 5; 0 and 4 have no design.
RoomDesign Design(int room) {
  // The default serves room 5, but any other number lands there too, so RoomT60 checks the range
  // before asking.
  switch (room) {
    case 1: return {30, 0.3, 3.5, 4.0, 2.5, 0.25, 0.010};
    case 2: return {30, 0.4, 5.0, 6.0, 2.8, 0.40, 0.016};
    case 3: return {30, 0.5, 8.0, 10.0, 3.5, 0.60, 0.024};
    default: return {45, 0.5, 8.0, 10.0, 3.5, 0.60, 0.020};
  }
}

bool PlainRoom(int room) { return room == 0 || room == 4; }

}  // namespace

double RoomT60(int room) { return PlainRoom(room) || room < 0 || room >= kRooms ? 0.0 : Design(room).rt60; }

RoomRecord MakeRoom(int room, uint32_t rate) {
  RoomRecord record;
  record.room = uint8_t(room);
  record.rateCode = RateCode(rate);
  record.identifier = uint16_t(0x100 + room);
  for (int ch = 0; ch < kChannels; ++ch)
    for (int ear = 0; ear < 2; ++ear) record.matrix[size_t(ch)][size_t(ear)] = kPlainMatrix[ch][ear];
  // Plain rooms leave with empty filters, zero send gains and zero partition bins.
  if (PlainRoom(room)) return record;

  const RoomDesign design = Design(room);
  // A rate without a code is modelled at 48 kHz; 88200, for example, gets kAnyRate and 48000.
  const double modelRate = rate == 0 || record.rateCode == kAnyRate ? 48000.0 : double(rate);
  listener_room::Head head;
  listener_room::Room model;
  model.width = design.width;
  model.depth = design.depth;
  model.height = design.height;
  // The listener sits at 45% of the depth: 1.8 m in the 4 m room.
  model.listenerY = design.depth * 0.45;
  model.reflectivity = design.reflectivity;
  model.rt60 = design.rt60;
  const double azimuth[kChannels] = {-design.frontSpread, 0, design.frontSpread, -kSurroundAzimuth,
                                     kSurroundAzimuth};
  for (int ch = 0; ch < kChannels; ++ch) {
    const auto arrivals = listener_room::Arrivals(model, azimuth[ch], kSpeakerDistance);
    for (int ear = 0; ear < 2; ++ear) {
      const auto response = listener_room::EarResponse(head, arrivals, ear ? Ear::kRight : Ear::kLeft,
                                                       kResponseTaps, kBulkDelay, modelRate);
      record.direct[size_t(ch)][size_t(ear)] = DirectHalves(response);
    }
    record.sendGain[size_t(ch)] = kSendGain;
  }
  for (int ear = 0; ear < 2; ++ear) {
    // The seed differs by room and ear, so the two ears get different noise, but not by rate. Room
    // 2, right ear: 0xD0A10000 + 33.
    auto tail = listener_room::DiffuseTail(0xD0A10000u + 16 * uint64_t(room) + uint64_t(ear), kTailTaps,
                                           kResponseTaps, design.rt60, modelRate);
    // Scaled before the split, so the energy holds for the whole tail and not for each partition.
    listener_room::ScaleToEnergy(tail, design.tailEnergy);
    record.reverb[size_t(ear)] = ReverbPartitions(tail);
  }
  // 256 bins, the upper end of the field's range.
  for (auto& bins : record.partitionBins) bins = kFilterTaps / 2;
  return record;
}

std::vector<RoomRecord> MakeRoomSet() {
  std::vector<RoomRecord> set;
  // Six rooms at two rates make twelve records; the any-rate one below is the thirteenth.
  for (int room = 0; room < kRooms; ++room)
    for (uint32_t rate : {44100u, 48000u}) set.push_back(MakeRoom(room, rate));
  RoomRecord any = MakeRoom(1, 48000);
  // Just the code changes; the filters remain those designed at 48 kHz.
  any.rateCode = kAnyRate;
  set.push_back(any);
  return set;
}

std::vector<uint8_t> MakeCoefficientFile() {
  std::vector<std::vector<uint8_t>> records;
  for (const RoomRecord& record : MakeRoomSet()) records.push_back(EncodeRecord(record));
  return ScrambleFile(records);
}

}  // namespace rvifltr
