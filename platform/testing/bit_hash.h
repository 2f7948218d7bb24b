// A hash of the exact bits of a test's output (FNV-1a, a 64-bit word at a time), for tests that pin a long
// run of a stage to the output it gave before a rewrite.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace sim::testing {

class BitHash {
 public:
  void Add(const void* data, std::size_t bytes) {
    const auto* p = static_cast<const unsigned char*>(data);
    for (; bytes >= 8; bytes -= 8, p += 8) {
      std::uint64_t word;
      std::memcpy(&word, p, 8);
      value_ = (value_ ^ word) * 0x100000001B3ull;
    }
    for (; bytes > 0; --bytes, ++p) value_ = (value_ ^ *p) * 0x100000001B3ull;
  }
  template <class T>
  void AddValue(T v) {
    Add(&v, sizeof v);
  }
  std::uint64_t Value() const { return value_; }

 private:
  std::uint64_t value_ = 0xCBF29CE484222325ull;
};

}  // namespace sim::testing
