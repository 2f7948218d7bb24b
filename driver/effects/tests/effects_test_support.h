// Pool checks shared by the enhancement-processor tests, with their signals and measurements.
#pragma once

#include <gtest/gtest.h>

#include "driver/effects/tests/tone_measure.h"
#include "platform/kernel/pool.h"

namespace fxtest {

inline constexpr ULONG kEngineTag = sim::PoolTagFromString("Wdm ");

// Every test ends with injection disarmed and no pool block left.
class PoolCheckedTest : public testing::Test {
 protected:
  void TearDown() override {
    sim::PoolResetInjection();
    EXPECT_EQ(sim::PoolLeakReport(), "");
  }
};

template <class Param>
class PoolCheckedParamTest : public testing::TestWithParam<Param> {
 protected:
  void TearDown() override {
    sim::PoolResetInjection();
    EXPECT_EQ(sim::PoolLeakReport(), "");
  }
};

// Proves that no pool allocation happens between Arm and NoneSince.
class AllocationProbe {
 public:
  void Arm() { armedAt_ = sim::PoolAllocationCount(); }
  bool NoneSince() const { return sim::PoolAllocationCount() == armedAt_; }

 private:
  size_t armedAt_ = 0;
};

}  // namespace fxtest
