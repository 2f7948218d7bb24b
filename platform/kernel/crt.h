// The kernel C run-time's rand/srand: one seed for the whole system, shared by every thread, stepped by
// the classic linear congruential generator. They live in namespace kcrt so they do not clash with the
// host C library's: driver code calls kcrt::rand() and kcrt::srand(seed).
#pragma once

namespace kcrt {

inline constexpr int kRandMax = 0x7FFF;  // RAND_MAX of the kernel run-time
inline constexpr unsigned kRandMultiplier = 214013u;
inline constexpr unsigned kRandIncrement = 2531011u;

// `steps` steps of the generator at once: the seed becomes seed * multiplier + increment.
struct RandJump {
  unsigned multiplier;
  unsigned increment;
};
constexpr RandJump RandJumpOf(unsigned steps) {
  RandJump jump{1, 0};
  for (unsigned k = 0; k < steps; ++k)
    jump = {jump.multiplier * kRandMultiplier, jump.increment * kRandMultiplier + kRandIncrement};
  return jump;
}

// seed = seed * 214013 + 2531011; returns (seed >> 16) & 0x7FFF. The seed starts at 1.
int rand();
void srand(unsigned seed);
// The next `count` values rand() would give, in order, leaving the seed where those calls would.
void rand_fill(int* values, unsigned count);
// The seed the next rand() steps from, for code that makes its draws in registers by itself and then
// sets the seed on with srand.
unsigned rand_seed();

}  // namespace kcrt

namespace sim {

inline int CrtRand() { return kcrt::rand(); }
inline void CrtSrand(unsigned seed) { kcrt::srand(seed); }

}  // namespace sim
