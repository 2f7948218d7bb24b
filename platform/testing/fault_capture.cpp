/*
 * Routes platform faults either into a shared list, while at least one expectation is alive, or
 * into a failure of the running test, with one mutex guarding both the list and the nesting count.
 */
#include "platform/testing/fault_capture.h"

#include <gtest/gtest.h>

#include <mutex>

namespace sim::testing {
namespace {

std::mutex g_lock;
int g_expecting = 0;
std::vector<Fault> g_faults;

void OnFault(const Fault& fault) {
  {
    std::lock_guard<std::mutex> guard(g_lock);
    if (g_expecting > 0) {
      g_faults.push_back(fault);
      return;
    }
  }
  // Reported after the guard's scope ends, so the lock is not held while the test framework runs.
  ADD_FAILURE() << "platform fault [" << fault.kind << "]: " << fault.message;
}

}  // namespace

void InstallFaultCapture() { SetFaultHandler(OnFault); }

FaultExpectation::FaultExpectation() {
  std::lock_guard<std::mutex> guard(g_lock);
  // Only the outermost expectation clears the list; a nested one also sees the faults collected
  // before it.
  if (g_expecting++ == 0) g_faults.clear();
}

FaultExpectation::~FaultExpectation() {
  std::lock_guard<std::mutex> guard(g_lock);
  --g_expecting;
}

std::vector<Fault> FaultExpectation::Faults() const {
  std::lock_guard<std::mutex> guard(g_lock);
  return g_faults;
}

size_t FaultExpectation::Count(const std::string& kind) const {
  std::lock_guard<std::mutex> guard(g_lock);
  size_t n = 0;
  for (const Fault& f : g_faults) n += (f.kind == kind);
  return n;
}

}  // namespace sim::testing
