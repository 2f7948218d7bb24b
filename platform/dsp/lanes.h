// Eight floats as one vector type, for element-wise loops that run compiled for eight lanes (RunEightLanes)
// or for the baseline: one AVX register in the first form, two SSE registers in the second, the same
// operations lane by lane and so the same bits. Loads and stores go by reference, since a function that
// returns an eight-lane vector differs in its calling convention between the two forms.
#pragma once

#include <cstring>

namespace dsp {

typedef float Lanes8 __attribute__((vector_size(32)));
// Eight floats at any address, for reading and writing through a cast pointer.
typedef float UnalignedLanes8 __attribute__((vector_size(32), aligned(4), may_alias));

template <class T>
[[gnu::always_inline]] inline void LoadLanes(T& x, const float* p) {
  std::memcpy(&x, p, sizeof x);
}
template <class T>
[[gnu::always_inline]] inline void StoreLanes(float* p, const T& x) {
  std::memcpy(p, &x, sizeof x);
}

}  // namespace dsp
