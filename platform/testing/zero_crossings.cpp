/*
 * Divides the whole cycles between the first and last rising crossing by the time between them.
 */
#include "platform/testing/zero_crossings.h"

#include <cstddef>

namespace sim::testing {

double ZeroCrossingHertz(const std::vector<double>& samples, double rate) {
  double first = -1, last = -1;
  int crossings = 0;
  for (size_t i = 1; i < samples.size(); ++i) {
    if (samples[i - 1] < 0 && samples[i] >= 0) {
      // Linear interpolation: -1 at index 4 and 3 at index 5 cross at 4 + 1/4 = 4.25.
      const double at = double(i - 1) + samples[i - 1] / (samples[i - 1] - samples[i]);
      if (first < 0) first = at;
      last = at;
      ++crossings;
    }
  }
  return crossings > 1 ? (crossings - 1) * rate / (last - first) : 0.0;
}

}  // namespace sim::testing
