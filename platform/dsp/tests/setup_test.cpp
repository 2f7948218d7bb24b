/*
 * Swaps the DSP allocator table for counting or failing routines, then creates and destroys FIR
 * filters to see what memory they ask for and give back. The routines are plain functions, so they
 * report through two globals, liveBlocks and allocations, which the fixture resets before each of
 * its tests. Init gets a single check of its status.
 */
#include "platform/dsp/setup.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "platform/dsp/fir.h"
#include "platform/testing/fault_capture.h"

namespace {

std::vector<void*> liveBlocks;
int allocations = 0;

void* CountingAllocate(std::size_t bytes) {
  ++allocations;
  void* block = std::malloc(bytes);
  liveBlocks.push_back(block);
  return block;
}
// Counts the attempt before failing, so a test can tell a refused request from one never made.
void* FailingAllocate(std::size_t) {
  ++allocations;
  return nullptr;
}
// The tables still need a routine in this slot and the next, because a null slot gets the whole
// table refused.
void* NoArray(std::size_t, std::size_t) { return nullptr; }
void* NoReallocate(void*, std::size_t) { return nullptr; }
void CountingFree(void* block) {
  std::erase(liveBlocks, block);
  std::free(block);
}

class AllocatorTest : public testing::Test {
 protected:
  void SetUp() override {
    liveBlocks.clear();
    allocations = 0;
  }
  // The table is global, so a counting or failing one left behind would reach later tests.
  void TearDown() override { dsp::SetAllocator(dsp::DefaultAllocator()); }
};

const float kTaps[66] = {0.5f, 0.25f};

TEST_F(AllocatorTest, FailedAllocationMakesCreationFailCleanly) {
  dsp::SetAllocator({FailingAllocate, NoArray, NoReallocate, CountingFree});
  EXPECT_EQ(dsp::CreateFirFilter(kTaps, 64), nullptr);
  EXPECT_EQ(dsp::CreateMultirateFirFilter(kTaps, 66, {.upFactor = 2}), nullptr);
  EXPECT_EQ(allocations, 2);
}

TEST_F(AllocatorTest, FiltersLiveInTheSuppliedMemoryAndGoBackToItAfterAChange) {
  dsp::SetAllocator({CountingAllocate, NoArray, NoReallocate, CountingFree});
  dsp::FirFilter* fir = dsp::CreateFirFilter(kTaps, 64);
  dsp::MultirateFirFilter* multirate = dsp::CreateMultirateFirFilter(kTaps, 66, {.downFactor = 2});
  ASSERT_NE(fir, nullptr);
  ASSERT_NE(multirate, nullptr);
  EXPECT_EQ(liveBlocks.size(), 2u);

  // The default table is current from here on, so liveBlocks can only empty if each filter is
  // freed by the routine it was created under.
  dsp::SetAllocator(dsp::DefaultAllocator());
  dsp::DestroyFirFilter(fir);
  dsp::DestroyMultirateFirFilter(multirate);
  dsp::DestroyFirFilter(nullptr);
  EXPECT_TRUE(liveBlocks.empty());
}

TEST_F(AllocatorTest, OutOfRangeArgumentsFailWithoutAllocating) {
  dsp::SetAllocator({CountingAllocate, NoArray, NoReallocate, CountingFree});
  EXPECT_EQ(dsp::CreateFirFilter(kTaps, 0), nullptr);
  EXPECT_EQ(dsp::CreateFirFilter(nullptr, 4), nullptr);
  EXPECT_EQ(dsp::CreateMultirateFirFilter(kTaps, 66, {.upFactor = 2, .upPhase = 2}), nullptr);
  EXPECT_EQ(dsp::CreateMultirateFirFilter(kTaps, 66, {.downFactor = 0}), nullptr);
  EXPECT_EQ(dsp::CreateMultirateFirFilter(kTaps, 66, {.upFactor = dsp::kMaxRateFactor + 1}), nullptr);
  EXPECT_EQ(allocations, 0);
}

TEST_F(AllocatorTest, TableWithANullRoutineIsRefused) {
  sim::testing::FaultExpectation faults;
  dsp::SetAllocator({CountingAllocate, nullptr, NoReallocate, CountingFree});
  EXPECT_EQ(faults.Count("dsp"), 1u);
  EXPECT_EQ(dsp::CurrentAllocator().allocate, dsp::DefaultAllocator().allocate);
}

TEST(DspInit, Succeeds) { EXPECT_EQ(dsp::Init(), STATUS_SUCCESS); }

}  // namespace
