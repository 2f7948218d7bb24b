/*
 * Holds two process-wide settings: the table of memory routines and a cap on vector width. The
 * table starts on the C library's heap and is replaced whole or not at all. The width queries
 * combine the processor's features with the cap.
 */
#include "platform/dsp/setup.h"

#include <atomic>
#include <cstdlib>

#include "platform/base/fault.h"

namespace dsp {
namespace {

void* MallocAllocate(std::size_t bytes) { return std::malloc(bytes); }
void* MallocAllocateArray(std::size_t count, std::size_t size) { return std::calloc(count, size); }
void* MallocReallocate(void* block, std::size_t bytes) { return std::realloc(block, bytes); }
void MallocFree(void* block) { std::free(block); }

constexpr Allocator kMallocAllocator{MallocAllocate, MallocAllocateArray, MallocReallocate, MallocFree};

// Hands out the one live table itself, so a reference from CurrentAllocator also shows a later
// SetAllocator; copy the table to keep the old one.
Allocator& Current() {
  static Allocator current = kMallocAllocator;
  return current;
}

}  // namespace

const Allocator& DefaultAllocator() { return kMallocAllocator; }

void SetAllocator(const Allocator& allocator) {
  if (!allocator.allocate || !allocator.allocateArray || !allocator.reallocate || !allocator.free) {
    sim::ReportFault("dsp", "SetAllocator: the allocation table has a null routine");
    return;
  }
  Current() = allocator;
}

const Allocator& CurrentAllocator() { return Current(); }

NTSTATUS Init() { return STATUS_SUCCESS; }

namespace {
std::atomic<int> g_laneLimit{16};
}  // namespace

bool WideVectors() {
  // The processor is asked once but the cap is read on each call, so a new limit counts from the
  // next query: 4 turns both queries false, 8 only SixteenLaneVectors.
  static const bool available = __builtin_cpu_supports("avx") && __builtin_cpu_supports("avx2");
  return available && g_laneLimit.load(std::memory_order_relaxed) >= 8;
}

bool SixteenLaneVectors() {
  static const bool available = __builtin_cpu_supports("avx512f");
  return available && WideVectors() && g_laneLimit.load(std::memory_order_relaxed) >= 16;
}

void LimitVectorLanes(int lanes) { g_laneLimit.store(lanes, std::memory_order_relaxed); }

}  // namespace dsp
