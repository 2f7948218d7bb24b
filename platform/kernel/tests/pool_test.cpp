/*
 * Tests the simulated kernel pool: failure injection, leak reports, alignment and fill, guard
 * bytes, misuse and IRQL rules. Tests allocate under two tags, free what they got and count the
 * faults that a deliberate mistake raises. Injection settings outlast a single call, so the
 * fixture's TearDown clears them and then checks that no block is still live. That leak check also
 * covers the bad frees: a faulty free of a live block still has to release it.
 */
#include "platform/kernel/pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/kernel/irql.h"
#include "platform/kernel/mdl.h"
#include "platform/testing/fault_capture.h"

namespace {

constexpr ULONG kTagA = sim::PoolTagFromString("PcCr");
constexpr ULONG kTagB = sim::PoolTagFromString("HalH");

// The first character sits in the lowest byte: 0x50, 0x63, 0x43, 0x72 give 0x72436350.
static_assert(kTagA == ULONG('P' | 'c' << 8 | 'C' << 16 | 'r' << 24));

class Pool : public ::testing::Test {
 protected:
  void TearDown() override {
    sim::PoolResetInjection();
    EXPECT_EQ(sim::PoolLeakReport(), "");
  }
};

TEST_F(Pool, InjectionFailsExactlyTheChosenAllocations) {
  // Tags the rule does not name are not counted: the third kTagA is the fifth allocation overall.
  // That failure happens once, so the sixth, also kTagA, succeeds.
  struct Case {
    const char* name;
    std::function<void()> arm;
    std::vector<ULONG> tags;          // allocated in this order
    std::vector<bool> expectFailure;  // per allocation
  } cases[] = {
      {"third of one tag", [] { sim::PoolFailAllocation(kTagA, 3); },
       {kTagA, kTagB, kTagA, kTagB, kTagA, kTagA, kTagB},
       {false, false, false, false, true, false, false}},
      {"second of any tag", [] { sim::PoolFailNthAllocation(2); },
       {kTagA, kTagB, kTagA, kTagB},
       {false, true, false, false}},
      {"all of one tag", [] { sim::PoolFailAll(kTagB, true); },
       {kTagA, kTagB, kTagA, kTagB},
       {false, true, false, true}},
  };
  for (const Case& c : cases) {
    sim::PoolResetInjection();
    c.arm();
    std::vector<PVOID> blocks;
    for (size_t i = 0; i < c.tags.size(); ++i) {
      PVOID p = ExAllocatePoolWithTag(NonPagedPool, 32, c.tags[i]);
      EXPECT_EQ(p == nullptr, c.expectFailure[i]) << c.name << ", allocation " << i + 1;
      // A failed allocation is skipped because freeing null is itself a fault.
      if (p) blocks.push_back(p);
    }
    for (size_t i = 0; i < blocks.size(); ++i) ExFreePool(blocks[i]);
  }
}

TEST_F(Pool, LeakReportNamesLiveBlocksUntilTheyAreFreed) {
  PVOID a = ExAllocatePoolWithTag(PagedPool, 100, kTagA);
  PVOID b = ExAllocatePoolWithTag(NonPagedPoolCacheAligned, 8, kTagB);
  // No tag is given here; the report shows it as 'None'.
  PVOID c = ExAllocatePool(NonPagedPool, 1);
  EXPECT_EQ(sim::PoolLiveCount(kTagA), 1u);
  EXPECT_EQ(sim::PoolLiveTotal(), 3u);
  const std::string report = sim::PoolLeakReport();
  EXPECT_NE(report.find("'PcCr' 100 bytes PagedPool"), std::string::npos) << report;
  EXPECT_NE(report.find("'HalH' 8 bytes NonPagedPoolCacheAligned"), std::string::npos) << report;
  EXPECT_NE(report.find("'None' 1 bytes NonPagedPool"), std::string::npos) << report;
  EXPECT_LT(report.find("PcCr"), report.find("HalH"));  // oldest first

  ExFreePoolWithTag(a, kTagA);
  ExFreePoolWithTag(b, kTagB);
  ExFreePool(c);
  EXPECT_EQ(sim::PoolLiveCount(kTagA), 0u);
  EXPECT_EQ(sim::PoolLiveTotal(), 0u);
}

TEST_F(Pool, BlocksAreAlignedAndNotZeroed) {
  struct Case {
    POOL_TYPE type;
    uintptr_t alignment;
  } cases[] = {{NonPagedPool, 16}, {PagedPool, 16}, {NonPagedPoolNx, 16}, {NonPagedPoolCacheAligned, 64},
               {PagedPoolCacheAligned, 64}};
  for (const Case& c : cases) {
    auto* p = static_cast<unsigned char*>(ExAllocatePoolWithTag(c.type, 24, kTagA));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % c.alignment, 0u) << c.type;
    // The OR is zero just when both the first and the last of the 24 bytes are zero.
    EXPECT_NE(p[0] | p[23], 0) << c.type;
    ExFreePoolWithTag(p, kTagA);
  }
}

TEST_F(Pool, BadFreesAreFaults) {
  // Freed before the cases run, so the second-free case works on a block that is already gone.
  PVOID once = ExAllocatePoolWithTag(NonPagedPool, 16, kTagA);
  ExFreePoolWithTag(once, kTagA);
  int notPool = 0;
  struct Case {
    const char* name;
    std::function<void()> free;
    size_t faults = 1;
  } cases[] = {
      {"wrong tag",
       [] {
         PVOID p = ExAllocatePoolWithTag(NonPagedPool, 16, kTagA);
         ExFreePoolWithTag(p, kTagB);
       }},
      {"second free", [&] { ExFreePoolWithTag(once, kTagA); }},
      {"not a pool block", [&] { ExFreePool(&notPool); }},
      {"null", [] { ExFreePool(nullptr); }},
      {"written past its end",
       [] {
         for (POOL_TYPE type : {NonPagedPool, PagedPool}) {
           auto* p = static_cast<BYTE*>(ExAllocatePoolWithTag(type, 21, kTagA));
           // Index 21 is the first byte past a 21-byte block, so the guard has to begin right
           // after the requested size, not after a rounded one. Each of the two types gives one
           // fault on free.
           p[21] = 0;
           EXPECT_NE(sim::PoolGuardReport(), "");
           ExFreePoolWithTag(p, kTagA);
         }
         EXPECT_EQ(sim::PoolGuardReport(), "");
       },
       2},
  };
  for (const Case& c : cases) {
    sim::testing::FaultExpectation faults;
    c.free();
    EXPECT_EQ(faults.Count("pool"), c.faults) << c.name;
  }
}

// Blocks that have been through the quarantine come back as a fresh block of their own kind would.
TEST_F(Pool, BlocksHandedOutAgainAreLikeFreshOnes) {
  const POOL_TYPE types[] = {NonPagedPool, PagedPool, NonPagedPoolCacheAligned, PagedPoolCacheAligned};
  // Two sizes side by side, so that blocks of the larger one start off the cache alignment.
  constexpr SIZE_T kSmall = 10, kBytes = 40;
  for (int i = 0; i < 300; ++i) {
    for (POOL_TYPE type : types) {
      auto* small = static_cast<BYTE*>(ExAllocatePoolWithTag(type, kSmall, kTagA));
      auto* p = static_cast<BYTE*>(ExAllocatePoolWithTag(type, kBytes, kTagA));
      // Zeroing before the free gives the later 0xCD check its meaning: a block reused without a
      // refill would still hold zeros.
      std::memset(small, 0, kSmall);
      std::memset(p, 0, kBytes);
      ExFreePoolWithTag(small, kTagA);
      ExFreePoolWithTag(p, kTagA);
    }
  }
  for (POOL_TYPE type : types) {
    const uintptr_t alignment = type == NonPagedPool || type == PagedPool ? 16 : 64;
    // Non-paged kinds must come from memory that can be mapped into a process and paged kinds must
    // not, also after reuse.
    const bool mappable = type == NonPagedPool || type == NonPagedPoolCacheAligned;
    std::vector<BYTE*> blocks;
    for (int i = 0; i < 300; ++i) {
      auto* p = static_cast<BYTE*>(ExAllocatePoolWithTag(type, kBytes, kTagB));
      ASSERT_NE(p, nullptr);
      EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % alignment, 0u) << type;
      EXPECT_TRUE(std::all_of(p, p + kBytes, [](BYTE b) { return b == 0xCD; })) << type;
      EXPECT_EQ(sim::IsMappableMemory(p, kBytes), mappable) << type;
      blocks.push_back(p);
    }
    EXPECT_EQ(sim::PoolGuardReport(), "") << type;
    // In this test kTagB is used for these blocks alone, so the count is exactly 300.
    EXPECT_EQ(sim::PoolLiveCount(kTagB), blocks.size());
    for (BYTE* p : blocks) ExFreePoolWithTag(p, kTagB);
    sim::testing::FaultExpectation faults;
    // Nothing was allocated since the loop freed it, so the address still belongs to the dead
    // block and the fault can name its old tag and size.
    ExFreePoolWithTag(blocks.back(), kTagB);
    ASSERT_EQ(faults.Count("pool"), 1u) << type;
    const std::string message = faults.Faults()[0].message;
    EXPECT_NE(message.find("a block freed before: 'HalH' 40 bytes"), std::string::npos) << message;
  }
}

TEST_F(Pool, PagedPoolAboveApcLevelIsAnIrqlFault) {
  // Taken before the raise, because paged pool may be used at APC_LEVEL and below, not at
  // DISPATCH_LEVEL.
  PVOID paged = ExAllocatePoolWithTag(PagedPool, 16, kTagA);
  KIRQL old;
  KeRaiseIrql(DISPATCH_LEVEL, &old);
  PVOID nonPaged = ExAllocatePoolWithTag(NonPagedPool, 16, kTagB);  // allowed here
  EXPECT_NE(nonPaged, nullptr);
  ExFreePoolWithTag(nonPaged, kTagB);
  {
    sim::testing::FaultExpectation faults;
    EXPECT_EQ(ExAllocatePoolWithTag(PagedPool, 16, kTagA), nullptr);
    // Faults but releases the block, so it must not be freed again after the IRQL is lowered.
    ExFreePoolWithTag(paged, kTagA);
    EXPECT_EQ(faults.Count("irql"), 2u);
  }
  KeLowerIrql(old);
}

}  // namespace
