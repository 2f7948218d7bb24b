#include "platform/kernel/crt.h"

#include <atomic>

namespace kcrt {
namespace {

std::atomic<unsigned> g_seed{1};

}  // namespace

int rand() {
  unsigned seed = g_seed.load(std::memory_order_relaxed);
  unsigned next;
  do {
    next = seed * 214013u + 2531011u;
  } while (!g_seed.compare_exchange_weak(seed, next, std::memory_order_relaxed));
  return static_cast<int>((next >> 16) & 0x7FFF);
}

void srand(unsigned seed) { g_seed.store(seed, std::memory_order_relaxed); }

}  // namespace kcrt
