// Writes the headphone room stage's coefficient file "RviFltr.dll": room records coded as the driver's
// reader and room stage expect them, scrambled with the shared key behind a lead of zeros.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <vector>

namespace rvifltr {

inline constexpr int kChannels = 5;  // front left, centre, front right, surround left, surround right
inline constexpr int kPartitions = 12;
inline constexpr int kFilterTaps = 512;
inline constexpr uint8_t kAnyRate = 0xFF;

// Rate codes of the record header.
uint8_t RateCode(uint32_t rate);

// One room at one rate. Filters are plain FIR taps of the 512-frame blocks: an ear's "current" filter is
// taps 0..511 of a speaker's response at that ear, "previous" taps 512..1023; reverb partition p is taps
// 1024 + 512 p .. 1535 + 512 p of the path from the mono send to that ear. Empty filters are not stored.
struct RoomRecord {
  uint8_t room = 0;
  uint8_t rateCode = 0;
  uint16_t identifier = 0;
  std::array<double, kChannels> sendGain{};
  std::array<int16_t, kPartitions> partitionBins{};  // bins per partition, 0..256
  std::array<std::array<double, 2>, kChannels> matrix{};  // left, right gain per channel
  // direct[ch][ear][half]: half 0 current, 1 previous.
  std::array<std::array<std::array<std::vector<double>, 2>, 2>, kChannels> direct;
  // reverb[ear][p]
  std::array<std::array<std::vector<double>, kPartitions>, 2> reverb;
};

// The record's bytes, unscrambled.
std::vector<uint8_t> EncodeRecord(const RoomRecord& record);

// The whole file from already encoded records (the reader wants thirteen).
std::vector<uint8_t> ScrambleFile(const std::vector<std::vector<uint8_t>>& records);

bool WriteFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes);

// Splits a response of up to 1024 taps into the current and previous halves of one ear.
std::array<std::vector<double>, 2> DirectHalves(const std::vector<double>& response);
// Splits a send-path response (taps from 1024 on) into twelve partitions.
std::array<std::vector<double>, kPartitions> ReverbPartitions(const std::vector<double>& tail);

}  // namespace rvifltr
