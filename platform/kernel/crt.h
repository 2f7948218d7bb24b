// The kernel C run-time's rand/srand: one seed for the whole system, shared by every thread, stepped by
// the classic linear congruential generator. They live in namespace kcrt so they do not clash with the
// host C library's: driver code calls kcrt::rand() and kcrt::srand(seed).
#pragma once

namespace kcrt {

inline constexpr int kRandMax = 0x7FFF;  // RAND_MAX of the kernel run-time

// seed = seed * 214013 + 2531011; returns (seed >> 16) & 0x7FFF. The seed starts at 1.
int rand();
void srand(unsigned seed);
// The next `count` values rand() would give, in order, leaving the seed where those calls would.
void rand_fill(int* values, unsigned count);

}  // namespace kcrt

namespace sim {

inline int CrtRand() { return kcrt::rand(); }
inline void CrtSrand(unsigned seed) { kcrt::srand(seed); }

}  // namespace sim
