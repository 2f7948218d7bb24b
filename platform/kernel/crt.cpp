#include "platform/kernel/crt.h"

#include <atomic>

namespace kcrt {
namespace {

std::atomic<unsigned> g_seed{1};

}  // namespace

// The kernel's run-time keeps its seed in a plain shared variable: concurrent callers may draw the same
// value, which is harmless for noise, and a call costs no locked instruction.
int rand() {
  unsigned next = g_seed.load(std::memory_order_relaxed) * 214013u + 2531011u;
  g_seed.store(next, std::memory_order_relaxed);
  return static_cast<int>((next >> 16) & 0x7FFF);
}

void srand(unsigned seed) { g_seed.store(seed, std::memory_order_relaxed); }

}  // namespace kcrt
