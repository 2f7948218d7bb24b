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

// Proves that no pool allocation happens between Arm and NoneSince: the first allocation after Arm is made
// to fail, and NoneSince's own allocation is that first one only when nothing allocated in between.
class AllocationProbe {
 public:
  void Arm() { sim::PoolFailNthAllocation(1); }
  bool NoneSince() {
    void* block = ExAllocatePoolWithTag(NonPagedPool, 16, kProbeTag);
    if (!block) return true;
    ExFreePoolWithTag(block, kProbeTag);
    sim::PoolFailNthAllocation(0);
    return false;
  }

 private:
  static constexpr ULONG kProbeTag = sim::PoolTagFromString("Prob");
};

}  // namespace fxtest
