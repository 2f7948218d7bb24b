// Non-paged pool for the voice engine: zero-filled blocks under the tag of each object kind, a small owner
// of one such array, and a cursor that carves one array into several.
#pragma once

#include <cstddef>
#include <initializer_list>

#include "platform/base/types.h"
#include "platform/kernel/pool.h"

inline constexpr ULONG kVoipTag = sim::PoolTagFromString("VOIP");  // engine, processors, transforms
inline constexpr ULONG kPrepTag = sim::PoolTagFromString("PREP");  // frame buffers of the processor base
inline constexpr ULONG kIirfTag = sim::PoolTagFromString("IIRF");  // filter coefficients and histories
inline constexpr ULONG kIppfTag = sim::PoolTagFromString("IPPF");  // index scratch
inline constexpr ULONG kTdmaTag = sim::PoolTagFromString("TDMA");  // beamformer base arrays
inline constexpr ULONG kTdbnTag = sim::PoolTagFromString("TDBN");  // NLMS canceller and its filter
inline constexpr ULONG kGccTag = sim::PoolTagFromString("GCC");    // delay estimator ('G','C','C',0)
inline constexpr ULONG kSampTag = sim::PoolTagFromString("SAMP");  // sample and fractional delays
inline constexpr ULONG kHssTag = sim::PoolTagFromString("HS_S");   // peak limiter

// A zero-filled block of `poolType` under `tag`, freed with ExFreePoolWithTag; null (and nothing zeroed)
// when the pool is exhausted.
PVOID AllocateZeroedPool(SIZE_T bytes, POOL_TYPE poolType, ULONG tag);

// The same from non-paged pool, as every voice object takes it.
inline void* VoipAllocateZeroed(SIZE_T bytes, ULONG tag) {
  return AllocateZeroedPool(bytes, NonPagedPool, tag);
}

// Accepts null.
void VoipFree(void* block, ULONG tag);

// One zero-filled array of T (a plain number type) from the pool; freed with its owner.
template <typename T>
class CVoipArray {
 public:
  CVoipArray() = default;
  ~CVoipArray() { Release(); }
  CVoipArray(const CVoipArray&) = delete;
  CVoipArray& operator=(const CVoipArray&) = delete;

  // Replaces the held array by `count` zeroes; false (and nothing held) when the pool refuses.
  bool Allocate(std::size_t count, ULONG tag) {
    Release();
    data_ = static_cast<T*>(VoipAllocateZeroed(count * sizeof(T), tag));
    if (!data_) return false;
    count_ = count;
    tag_ = tag;
    return true;
  }
  void Release() {
    VoipFree(data_, tag_);
    data_ = nullptr;
    count_ = 0;
  }

  T* Data() { return data_; }
  const T* Data() const { return data_; }
  std::size_t Count() const { return count_; }
  T& operator[](std::size_t i) { return data_[i]; }
  const T& operator[](std::size_t i) const { return data_[i]; }

 private:
  T* data_ = nullptr;
  std::size_t count_ = 0;
  ULONG tag_ = 0;
};

// Hands out consecutive arrays of one CVoipArray, in order; the owner allocated room for all of them.
template <typename T>
class CVoipArrayCursor {
 public:
  explicit CVoipArrayCursor(CVoipArray<T>& array) : next_(array.Data()) {}

  T* Take(std::size_t count) {
    T* taken = next_;
    next_ += count;
    return taken;
  }
  // `count` elements for each of `arrays`, in the order listed.
  void Take(std::size_t count, std::initializer_list<T**> arrays) {
    for (T** array : arrays) *array = Take(count);
  }

 private:
  T* next_;
};
