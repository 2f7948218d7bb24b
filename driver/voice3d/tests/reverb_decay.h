// The decay time of a reverb's response, by Schroeder backward integration.
#pragma once

#include <cmath>
#include <vector>

#include "platform/base/types.h"

namespace fxreverb {

// The T60 of the summed energy of `lines` at `rate`, from the slope of the integrated decay between -5 dB
// and `floorDb` (a least-squares line).
inline double SchroederT60(const std::vector<std::vector<float>>& lines, ULONG rate, double floorDb = -55.0) {
  const size_t frames = lines[0].size();
  std::vector<double> tail(frames + 1, 0.0);
  for (size_t s = frames; s-- > 0;) {
    double e = 0.0;
    for (const auto& line : lines) e += double(line[s]) * line[s];
    tail[s] = tail[s + 1] + e;
  }
  double sx = 0, sy = 0, sxx = 0, sxy = 0;
  int count = 0;
  for (size_t s = 0; s < frames; ++s) {
    const double db = 10.0 * std::log10(tail[s] / tail[0]);
    if (db > -5.0 || db < floorDb) continue;
    const double t = double(s) / rate;
    sx += t, sy += db, sxx += t * t, sxy += t * db, ++count;
  }
  const double slope = (count * sxy - sx * sy) / (count * sxx - sx * sx);
  return -60.0 / slope;
}

}  // namespace fxreverb
