// What the driver hands the signal-processing kit before using it: the memory routines for the kit's own
// buffers, and the processor-dispatch initialisation.
#pragma once

#include <cstddef>

#include "platform/base/status.h"

namespace dsp {

// The driver's memory routines. The kit takes every buffer it owns (filter states) from `allocate` and gives
// it back through `free`; the pool tag is the supplier's business. `allocateArray` takes count x size bytes
// and `reallocate` may answer null; the kit itself does not call them but keeps them with the table.
struct Allocator {
  void* (*allocate)(std::size_t bytes);
  void* (*allocateArray)(std::size_t count, std::size_t size);
  void* (*reallocate)(void* block, std::size_t bytes);
  void (*free)(void* block);
};

// The table on malloc, calloc, realloc and free that the kit starts with.
const Allocator& DefaultAllocator();

// Replaces the kit's memory routines. Call before creating filters: each filter remembers the `free` of the
// table that made it, so it is released correctly after a later change. A table with a null routine is a
// rule break (fault "dsp") and leaves the current table in place.
void SetAllocator(const Allocator& allocator);

const Allocator& CurrentAllocator();

// Processor-dispatch initialisation. The choice is made on first use (see WideVectors), so this has
// nothing left to do; kept so that callers run it where the driver expects to.
NTSTATUS Init();

// Whether the eight-lane (AVX and AVX2, never fused multiply-add) paths run: the processor has them and
// no limit below eight lanes is set. They give the same bits as the four-lane paths.
bool WideVectors();
// Whether the sixteen-lane (AVX-512F, never fused multiply-add) paths run: WideVectors, the processor has
// them and no limit below sixteen lanes is set. The same bits again.
bool SixteenLaneVectors();
// The widest vectors the paths may use: 16, 8 or 4 lanes (the processor may offer fewer). Tests step
// through kVectorLaneLimits to run every form this machine has.
void LimitVectorLanes(int lanes);
inline constexpr int kVectorLaneLimits[] = {16, 8, 4};

// Runs `loop` (a simple element-wise loop, with everything it calls) compiled for eight-lane vectors where
// WideVectors holds, else as compiled for the baseline: the wide form without a second copy of its code.
// Every element gets the same operations in the same order, so the bits are the same.
template <class Loop>
[[gnu::flatten]] __attribute__((target("avx2"))) void RunEightLanes(const Loop& loop) {
  loop();
}
template <class Loop>
inline void RunWidest(const Loop& loop) {
  if (WideVectors()) {
    RunEightLanes(loop);
  } else {
    loop();
  }
}

}  // namespace dsp
