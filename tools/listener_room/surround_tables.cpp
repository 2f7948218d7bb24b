#include "tools/listener_room/surround_tables.h"

#include <cmath>

namespace listener_room {
namespace {

constexpr double kSpeakerDistance = 1.8;
// Group 0's narrowest front speaker reaches its near ear at tap 8, where that filter has its largest tap.
constexpr double kBankBulkDelay = 12.0;
constexpr double kRoomBulkDelay = 118.5;  // both ears' lobes within taps 112..125

// Sums of squares the driver's gains are laid out for.
constexpr double kFrontNearEnergy = 0.17;
constexpr double kFrontFarEnergy[kBankSets] = {0.019, 0.017, 0.015, 0.013};
constexpr double kCentreEnergy = 0.10;
constexpr double kSurroundNearEnergy = 0.19;
constexpr double kSurroundFarEnergy = 0.004;
constexpr double kTailEnergy[kBankGroups] = {0.004, 0.003, 0.0022};
// Group 2 is group 1's room with a slightly larger head and 1.3 % more level in the short filters.
constexpr double kShortLevel[kBankGroups] = {1.0, 1.0, 1.013};
constexpr double kRoomEnergy[kRoomTables][2] = {
    {0.71, 0.26}, {0.51, 0.09}, {0.50, 0.056}, {0.54, 0.047}, {0.50, 0.023}};

std::vector<double> Designed(const Head& head, const Room& room, double azimuth, Ear ear, int taps,
                             double bulkDelay, double energy, bool reflections) {
  std::vector<Arrival> arrivals = Arrivals(room, azimuth, kSpeakerDistance);
  if (!reflections) arrivals.resize(1);
  std::vector<double> h = EarResponse(head, arrivals, ear, taps, bulkDelay, kTableRate);
  ScaleToEnergy(h, energy);
  return h;
}

// The bank's main lobes are negative, as in the first filter's named taps; the sign is the same for every
// filter, so the virtual surround's output is only inverted as a whole.
std::vector<double> Inverted(std::vector<double> h) {
  for (double& v : h) v = -v;
  return h;
}

// Group 0 set 0's h0 opens with its named taps and has its largest one at tap 8; the other taps keep the
// design's shape, scaled so that the filter keeps its energy.
void MeetNamedTaps(std::vector<double>& h, double energy) {
  double named = 0;
  for (int i = 0; i < 4; ++i) {
    h[i] = kFirstTaps[i];
    named += h[i] * h[i];
  }
  h[kFirstPeakIndex] = kFirstPeak;
  named += kFirstPeak * kFirstPeak;
  double rest = 0;
  for (size_t i = 4; i < h.size(); ++i)
    if (int(i) != kFirstPeakIndex) rest += h[i] * h[i];
  const double scale = std::sqrt((energy - named) / rest);
  for (size_t i = 4; i < h.size(); ++i)
    if (int(i) != kFirstPeakIndex) h[i] *= scale;
}

}  // namespace

Head GroupHead(int group) {
  Head head;
  head.radius = group == 0 ? 0.0875 : group == 1 ? 0.0900 : 0.0910;
  head.notchHz = group == 0 ? 8500 : 8000;
  return head;
}

Room GroupRoom(int group) {
  Room room;
  if (group > 0) {
    room.width = 6.0;
    room.depth = 7.5;
    room.height = 3.0;
    room.listenerY = 3.2;
    room.reflectivity = 0.6;
    room.rt60 = group == 1 ? 0.5 : 0.45;
  }
  return room;
}

std::array<BankGroup, kBankGroups> MakeSurroundBank() {
  std::array<BankGroup, kBankGroups> bank;
  for (int g = 0; g < kBankGroups; ++g) {
    const Head head = GroupHead(g);
    const Room room = GroupRoom(g);
    const double level = kShortLevel[g] * kShortLevel[g];
    BankGroup& group = bank[g];
    // The left speakers to the left ear (near) and the right ear (far); the right side is the mirror.
    const auto designed = [&](double azimuth, Ear ear, double energy) {
      return Inverted(Designed(head, room, azimuth, ear, kShortTaps, kBankBulkDelay, energy * level, true));
    };
    for (int s = 0; s < kBankSets; ++s) {
      group.front[s][0] = designed(-kFrontSpreads[s], Ear::kLeft, kFrontNearEnergy);
      group.front[s][1] = designed(-kFrontSpreads[s], Ear::kRight, kFrontFarEnergy[s]);
    }
    group.centre = designed(0.0, Ear::kLeft, kCentreEnergy);
    group.surround[0] = designed(-kSurroundAzimuth, Ear::kLeft, kSurroundNearEnergy);
    group.surround[1] = designed(-kSurroundAzimuth, Ear::kRight, kSurroundFarEnergy);
    for (int t = 0; t < 2; ++t) {
      group.tail[t] = DiffuseTail(0x5EED0000u + 16 * g + t, kTailTaps, kShortTaps, room.rt60, kTableRate);
      ScaleToEnergy(group.tail[t], kTailEnergy[g]);
      group.tail[t] = Inverted(group.tail[t]);
    }
  }
  MeetNamedTaps(bank[0].front[0][0], kFrontNearEnergy * kShortLevel[0] * kShortLevel[0]);
  return bank;
}

std::array<RoomTable, kRoomTables> MakeRoomTables() {
  std::array<RoomTable, kRoomTables> tables;
  const Head head = GroupHead(0);
  const Room room = GroupRoom(0);
  for (int t = 0; t < kRoomTables; ++t) {
    tables[t].direct = Designed(head, room, -kRoomSpreads[t], Ear::kLeft, kRoomTaps, kRoomBulkDelay,
                                kRoomEnergy[t][0], false);
    tables[t].cross = Designed(head, room, -kRoomSpreads[t], Ear::kRight, kRoomTaps, kRoomBulkDelay,
                               kRoomEnergy[t][1], false);
  }
  return tables;
}

}  // namespace listener_room
