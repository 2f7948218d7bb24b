// Test support: every platform fault fails the running test, unless a FaultExpectation is in scope,
// which collects the faults for the test to inspect.
#pragma once

#include <string>
#include <vector>

#include "platform/base/fault.h"

namespace sim::testing {

// Called by the test main before any test runs.
void InstallFaultCapture();

class FaultExpectation {
 public:
  FaultExpectation();
  ~FaultExpectation();
  FaultExpectation(const FaultExpectation&) = delete;
  FaultExpectation& operator=(const FaultExpectation&) = delete;

  std::vector<Fault> Faults() const;
  // Number of faults of this kind seen so far.
  size_t Count(const std::string& kind) const;
};

}  // namespace sim::testing
