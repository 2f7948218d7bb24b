// Frequency of a tone from its rising zero crossings, shared by tests and benchmarks.
#pragma once

#include <vector>

namespace sim::testing {

// Hz from the interpolated rising zero crossings of `samples` at `rate`, first to last; 0 with fewer
// than two crossings.
double ZeroCrossingHertz(const std::vector<double>& samples, double rate);

}  // namespace sim::testing
