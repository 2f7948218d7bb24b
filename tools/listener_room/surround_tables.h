// The driver's constant filter data made from the listener-and-room model: the virtual surround's filter
// bank (three rooms and heads, four front-speaker spreads each) and the room stage's five crossfeed tables.
#pragma once

#include <array>
#include <vector>

#include "tools/listener_room/listener_room.h"

namespace listener_room {

inline constexpr int kBankGroups = 3;
inline constexpr int kBankSets = 4;
inline constexpr int kShortTaps = 1024;
inline constexpr int kTailTaps = 3072;
inline constexpr int kRoomTables = 5;
inline constexpr int kRoomTaps = 256;
inline constexpr double kTableRate = 48000.0;

// Front speakers at +-spread for set 0..3 (set 2 is the usual +-30 degrees); surround speakers at +-110.
inline constexpr double kFrontSpreads[kBankSets] = {20.0, 25.0, 30.0, 35.0};
inline constexpr double kSurroundAzimuth = 110.0;
// The first taps of group 0 set 0's h0, and its largest tap.
inline constexpr double kFirstTaps[4] = {0.04126, 0.002777, -0.148865, 0.069702};
inline constexpr int kFirstPeakIndex = 8;
inline constexpr double kFirstPeak = -0.20828;
// Room-stage tables 0..4: a virtual speaker pair at +-spread.
inline constexpr double kRoomSpreads[kRoomTables] = {10.0, 16.0, 20.0, 25.0, 30.0};

struct BankGroup {
  // Filter set s: front[s][0] is h0 (front speaker to the ear on its side), front[s][1] h1 (to the far ear).
  std::array<std::array<std::vector<double>, 2>, kBankSets> front;
  std::vector<double> centre;       // h2
  std::vector<double> surround[2];  // h3 near ear, h4 far ear
  std::vector<double> tail[2];      // A left, B right: the response after tap 1024 of the mono sum
};

struct RoomTable {
  std::vector<double> direct;  // hA
  std::vector<double> cross;   // hB
};

// The listener and room of group g.
Head GroupHead(int group);
Room GroupRoom(int group);

std::array<BankGroup, kBankGroups> MakeSurroundBank();
std::array<RoomTable, kRoomTables> MakeRoomTables();

}  // namespace listener_room
