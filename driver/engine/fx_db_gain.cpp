/*
 * Turns decibels into fixed-point gain through a table built on first use and linear interpolation
 * between its entries.
 */
#include "driver/engine/fx_db_gain.h"

#include <array>
#include <cmath>

namespace {

constexpr int kLowestDb = -100;
constexpr int kHighestDb = 23;
constexpr LONG kCeilingGain = 14464;

const std::array<LONG, kHighestDb - kLowestDb + 1>& Table() {
  static const auto table = [] {
    std::array<LONG, kHighestDb - kLowestDb + 1> t{};
    // Starts one above the bottom, leaving the -100 entry zero.
    for (int d = kLowestDb + 1; d <= kHighestDb; ++d)
      t[d - kLowestDb] = LONG(std::lround(std::pow(10.0, d / 20.0) * 262144.0));
    return t;
  }();
  return table;
}

}  // namespace

LONG FxDecibelTableEntry(int decibels) { return Table()[decibels - kLowestDb]; }

LONG FxDecibelToGain(LONG levelDb) {
  if (levelDb <= kLowestDb * 65536) return 0;
  if (levelDb >= kHighestDb * 65536) return kCeilingGain;
  // The two clamps keep whole + 1 inside the table. For 0.5 dB, (262144 + 294130) x 128 / 65536
  // gives 1086.
  int whole = levelDb >> 16;  // floor, also for negative levels
  LONGLONG fraction = (levelDb >> 8) & 0xFF;
  LONGLONG mixed = LONGLONG(FxDecibelTableEntry(whole)) * (256 - fraction) +
                   LONGLONG(FxDecibelTableEntry(whole + 1)) * fraction;
  return LONG(mixed / 65536);
}
