/*
 * Maps a block described by an MDL into simulated processes and checks the address, contents and
 * lifetime of the mappings. The fixture builds one MDL over an off-page block and makes two
 * processes; tests map through MapInto, read and write by both addresses, and unmap while the
 * owning process is current. Mappings have to be gone before TearDown frees the MDL. Misuse is
 * expected as counted "mdl" faults, caught by a FaultExpectation set up before the offending call.
 * The last test works on the allocator behind such blocks, looking for overlap and wrong
 * alignment.
 */
#include "platform/kernel/mdl.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/kernel/io.h"
#include "platform/kernel/pool.h"
#include "platform/testing/fault_capture.h"

namespace {

// A ring as the driver shares it with a client: header fields written on one side, read on the other.
class UserMappingTest : public ::testing::Test {
 protected:
  static constexpr ULONG kBytes = 7096;  // not a whole number of pages, and not page-aligned below

  void SetUp() override {
    // The allocator gives a multiple of 16, so adding 40 leaves a remainder of 8 and the block
    // cannot start on a page boundary. The extra 40 bytes keep kBytes usable after the shift.
    block_ = static_cast<BYTE*>(sim::AllocateMappableMemory(kBytes + 40, 16)) + 40;
    mdl_ = IoAllocateMdl(block_, kBytes, FALSE, TRUE, nullptr);
    ASSERT_NE(mdl_, nullptr);
    MmBuildMdlForNonPagedPool(mdl_);
    client_ = sim::CreateProcessContext("client");
    other_ = sim::CreateProcessContext("other");
  }

  // The MDL goes before the memory it describes, and the 40 is taken off again because the
  // allocator must get back the pointer it returned.
  void TearDown() override {
    IoFreeMdl(mdl_);
    sim::FreeMappableMemory(block_ - 40);
    sim::TerminateProcessContext(client_);
    sim::TerminateProcessContext(other_);
    EXPECT_EQ(sim::MmUserMappingCount(nullptr), 0u);
    EXPECT_EQ(sim::PoolLeakReport(), "");
  }

  // The mapping lands in whichever process is current, so the scope covers just this call; the
  // test can still use the address after the scope ends.
  BYTE* MapInto(PEPROCESS process) {
    sim::ProcessScope scope(process);
    return static_cast<BYTE*>(
        MmMapLockedPagesSpecifyCache(mdl_, UserMode, MmCached, nullptr, FALSE, HighPagePriority));
  }

  BYTE* block_ = nullptr;
  PMDL mdl_ = nullptr;
  PEPROCESS client_ = nullptr;
  PEPROCESS other_ = nullptr;
};

TEST_F(UserMappingTest, TheClientSeesTheKernelBytesAtAnAddressOfItsOwn) {
  EXPECT_EQ(MmMapLockedPagesSpecifyCache(mdl_, KernelMode, MmCached, nullptr, FALSE, NormalPagePriority),
            block_);
  BYTE* user = MapInto(client_);
  ASSERT_NE(user, nullptr);
  EXPECT_NE(user, block_);
  // Mapping works in whole pages, so the offset within the page carries over: 40 bytes into a page
  // on one side is 40 on the other.
  EXPECT_EQ(BYTE_OFFSET(user), BYTE_OFFSET(block_));

  block_[0] = 0x5A;
  // At 7096 bytes the block spans more than one 4096-byte page, so its last byte shows that later
  // pages are mapped too.
  block_[kBytes - 1] = 0xA5;
  EXPECT_EQ(user[0], 0x5A);
  EXPECT_EQ(user[kBytes - 1], 0xA5);
  user[100] = 0x42;  // the client's position, read by the driver
  EXPECT_EQ(block_[100], 0x42);

  {
    sim::testing::FaultExpectation faults;
    sim::ProcessScope scope(other_);
    MmUnmapLockedPages(user, mdl_);
    EXPECT_EQ(faults.Count("mdl"), 1u);
  }
  EXPECT_EQ(sim::MmUserMappingCount(client_), 1u);  // still mapped: the fault left it
  EXPECT_EQ(user[0], 0x5A);
  {
    sim::ProcessScope scope(client_);
    MmUnmapLockedPages(user, mdl_);
  }
  EXPECT_EQ(sim::MmUserMappingCount(client_), 0u);
}

TEST_F(UserMappingTest, EachProcessGetsItsOwnMappingAndLosesItWhenItEnds) {
  BYTE* first = MapInto(client_);
  BYTE* second = MapInto(other_);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(first, second);
  first[8] = 7;
  EXPECT_EQ(second[8], 7);
  // Cleaning removes the client's mapping without an unmap call; the other process's mapping still
  // has to be undone by hand before TearDown.
  sim::MmCleanProcessAddressSpace(client_);
  EXPECT_EQ(sim::MmUserMappingCount(client_), 0u);
  EXPECT_EQ(sim::MmUserMappingCount(other_), 1u);
  {
    sim::ProcessScope scope(other_);
    MmUnmapLockedPages(second, mdl_);
  }
}

TEST_F(UserMappingTest, MappingAgainAfterAnUnmapWorksAndTheOldAddressStaysDead) {
  for (int round = 0; round < 3; ++round) {
    BYTE* user = MapInto(client_);
    ASSERT_NE(user, nullptr);
    block_[round] = static_cast<BYTE>(0x30 + round);
    EXPECT_EQ(user[round], 0x30 + round);
    // Looks up the system address behind a user address, for a span of one byte; null means that
    // process has nothing mapped there.
    EXPECT_EQ(sim::MmSystemAddressOfUserMapping(client_, user, 1), block_);
    {
      sim::ProcessScope scope(client_);
      MmUnmapLockedPages(user, mdl_);
    }
    EXPECT_EQ(sim::MmSystemAddressOfUserMapping(client_, user, 1), nullptr);
    BYTE* other = MapInto(other_);  // another process never gets the client's pages
    ASSERT_NE(other, nullptr);
    EXPECT_NE(other, user);
    EXPECT_EQ(sim::MmSystemAddressOfUserMapping(other_, user, 1), nullptr);
    EXPECT_EQ(sim::MmSystemAddressOfUserMapping(client_, other, 1), nullptr);
    sim::ProcessScope scope(other_);
    MmUnmapLockedPages(other, mdl_);
  }
}

TEST_F(UserMappingTest, A32BitProcessGetsAnAddressItCanHold) {
  // Set before mapping, because the address is picked then and must lie below 2 GB.
  sim::SetProcess32Bit(client_, true);
  BYTE* user = MapInto(client_);
  ASSERT_NE(user, nullptr);
  EXPECT_LT(reinterpret_cast<std::uintptr_t>(user), std::uintptr_t(1) << 31);
  sim::ProcessScope scope(client_);
  MmUnmapLockedPages(user, mdl_);
}

TEST_F(UserMappingTest, AFailedMappingReturnsNullAndTheNextOneWorks) {
  // Arms one failure: the first call uses it up and leaves nothing to unmap.
  sim::MmFailUserMappings(1);
  EXPECT_EQ(MapInto(client_), nullptr);
  BYTE* user = MapInto(client_);
  ASSERT_NE(user, nullptr);
  sim::ProcessScope scope(client_);
  MmUnmapLockedPages(user, mdl_);
}

TEST_F(UserMappingTest, FreeingAnMdlThatIsStillMappedIsAFault) {
  PMDL second = IoAllocateMdl(block_, 64, FALSE, FALSE, nullptr);
  MmBuildMdlForNonPagedPool(second);
  {
    sim::ProcessScope scope(client_);
    ASSERT_NE(MmMapLockedPagesSpecifyCache(second, UserMode, MmCached, nullptr, FALSE, NormalPagePriority),
              nullptr);
  }
  sim::testing::FaultExpectation faults;
  IoFreeMdl(second);
  EXPECT_EQ(faults.Count("mdl"), 1u);
  // The free drops the mapping despite the fault; TearDown's count would fail otherwise.
  EXPECT_EQ(sim::MmUserMappingCount(nullptr), 0u);
}

TEST(Mdl, OrdinaryHostMemoryCannotBeMappedIntoAProcess) {
  // A kernel mapping of this memory is just its own address, but a user mapping is refused with
  // null and a fault.
  std::vector<BYTE> heap(512);
  PMDL mdl = IoAllocateMdl(heap.data(), 512, FALSE, FALSE, nullptr);
  MmBuildMdlForNonPagedPool(mdl);
  EXPECT_EQ(MmMapLockedPagesSpecifyCache(mdl, KernelMode, MmNonCached, nullptr, FALSE, NormalPagePriority),
            heap.data());
  EXPECT_EQ(mdl->MappedCacheType, MmNonCached);
  PEPROCESS client = sim::CreateProcessContext("client");
  {
    sim::testing::FaultExpectation faults;
    sim::ProcessScope scope(client);
    EXPECT_EQ(MmMapLockedPagesSpecifyCache(mdl, UserMode, MmCached, nullptr, FALSE, NormalPagePriority),
              nullptr);
    EXPECT_EQ(faults.Count("mdl"), 1u);
  }
  sim::TerminateProcessContext(client);
  IoFreeMdl(mdl);
}

TEST(MappableMemory, BlocksAreAlignedDisjointAndReusedAfterFree) {
  struct Block {
    BYTE* p;
    size_t size;
    size_t alignment;
  };
  std::vector<Block> blocks;
  const size_t sizes[] = {1, 16, 40, 4096, 7096, 100000};
  const size_t alignments[] = {16, 64, 4096};
  for (int round = 0; round < 3; ++round)
    for (size_t size : sizes)
      for (size_t alignment : alignments) {
        auto* p = static_cast<BYTE*>(sim::AllocateMappableMemory(size, alignment));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % alignment, 0u);
        // Three rounds of 6 sizes and 3 alignments make 54 blocks, so indexes 0 to 53 fit a byte
        // and give each block its own fill.
        std::memset(p, static_cast<int>(blocks.size() & 0xFF), size);
        blocks.push_back({p, size, alignment});
      }
  // Freeing every other block and allocating again must not hand out memory that is still in use.
  for (size_t i = 0; i < blocks.size(); i += 2) sim::FreeMappableMemory(blocks[i].p);
  std::vector<Block> kept;
  for (size_t i = 1; i < blocks.size(); i += 2) kept.push_back(blocks[i]);
  for (size_t size : sizes) {
    auto* p = static_cast<BYTE*>(sim::AllocateMappableMemory(size, 16));
    // 0xEE is 238, beyond the fills in use, so a new block laid over a kept one would show.
    std::memset(p, 0xEE, size);
    kept.push_back({p, size, 16});
  }
  for (size_t i = 0; i < blocks.size() / 2; ++i) {
    const Block& b = kept[i];
    // The first 27 kept blocks are the odd ones: kept[2] is block 5 and must still be filled with
    // 5.
    const BYTE expected = static_cast<BYTE>((2 * i + 1) & 0xFF);
    EXPECT_TRUE(std::all_of(b.p, b.p + b.size, [&](BYTE v) { return v == expected; }))
        << "block " << 2 * i + 1;
  }
  // In address order, comparing neighbours is enough to find an overlap anywhere.
  std::sort(kept.begin(), kept.end(), [](const Block& a, const Block& b) { return a.p < b.p; });
  for (size_t i = 1; i < kept.size(); ++i) EXPECT_LE(kept[i - 1].p + kept[i - 1].size, kept[i].p);
  for (const Block& b : kept) sim::FreeMappableMemory(b.p);

  sim::testing::FaultExpectation faults;
  sim::FreeMappableMemory(kept[0].p);
  EXPECT_EQ(faults.Count("mdl"), 1u);
}

}  // namespace
