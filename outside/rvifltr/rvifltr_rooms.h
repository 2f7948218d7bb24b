// The room set of the coefficient file, designed with the listener-and-room model: rooms 0 and 4 are
// plain 5-to-2 matrices, 1 to 3 headphone rooms (small, medium, large), 5 a large virtual-speaker room,
// each at 44.1 and 48 kHz, and room 1 once more for any rate, last so that exact-rate records win.
#pragma once

#include <cstdint>
#include <vector>

#include "outside/rvifltr/rvifltr_writer.h"

namespace rvifltr {

inline constexpr int kRooms = 6;

// Reverberation time of a room's diffuse tail, seconds (0 for the plain-matrix rooms).
double RoomT60(int room);

RoomRecord MakeRoom(int room, uint32_t rate);
// The thirteen records in file order.
std::vector<RoomRecord> MakeRoomSet();
// The whole scrambled file of that set.
std::vector<uint8_t> MakeCoefficientFile();

}  // namespace rvifltr
