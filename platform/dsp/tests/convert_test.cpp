/*
 * Checks the conversions between float samples and 16-, 24- and 32-bit integers in both
 * directions. For float to integer, a table of inputs goes one value at a time through ConvertOne,
 * which picks the converter by width and returns the result widened to 32 bits, under each of the
 * four SSE rounding modes. Integer to float is checked on arrays of edge values. A last test sends
 * all 16- and 24-bit values to float and back, and expects the integers it started from.
 */
#include "platform/dsp/convert.h"

#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace {

using dsp::Rounding;
using dsp::ScaleOfPowerOfTwo;

enum class Width { k16, k24, k32 };

// Converts a single sample and widens the result to int32, so that one table can hold expected
// values for the three widths. Each output starts with the pattern 0x55 in its bytes, which no
// table entry expects, so a converter that writes nothing fails the comparison.
std::int32_t ConvertOne(Width width, float input, float scale, Rounding rounding) {
  switch (width) {
    case Width::k16: {
      std::int16_t out = 0x5555;
      dsp::ConvertFloatToInt16(&input, &out, 1, scale, rounding);
      return out;
    }
    case Width::k24: {
      // The fourth byte is a guard: a packed 24-bit sample takes three bytes, and a four-byte
      // store would replace the 0xAA.
      std::uint8_t out[4] = {0x55, 0x55, 0x55, 0xAA};
      dsp::ConvertFloatToInt24(&input, out, 1, scale, rounding);
      EXPECT_EQ(out[3], 0xAA) << "wrote past the three bytes";
      // The bytes are little-endian and go into the top 24 bits, so that the sample's sign bit
      // lands in bit 31. The arithmetic shift back by 8 then extends the sign: 00 00 80 becomes
      // 0x80000000, then 0xFF800000, which is -8388608.
      const std::uint32_t bits =
          std::uint32_t{out[0]} << 8 | std::uint32_t{out[1]} << 16 | std::uint32_t{out[2]} << 24;
      return static_cast<std::int32_t>(bits) >> 8;
    }
    case Width::k32: {
      std::int32_t out = 0x55555555;
      dsp::ConvertFloatToInt32(&input, &out, 1, scale, rounding);
      return out;
    }
  }
  // Each Width returns from its own case, so this line only gives the function a value on the
  // remaining path.
  return 0;
}

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float k15 = ScaleOfPowerOfTwo(15);
constexpr float k23 = ScaleOfPowerOfTwo(23);
constexpr float k31 = ScaleOfPowerOfTwo(31);
// x LSBs of the type, as the float the driver would hand over.
constexpr float Lsb16(float x) { return x / k15; }
// Dividing by a power of two is exact, so the halfway values stay exact halves after the converter
// multiplies them back. Just below 2^23 floats are 0.5 apart, so even 8388606.5 can be written,
// and it rounds to the even 8388606.
constexpr float Lsb24(float x) { return x / k23; }
// Just below 1.0 floats are 2^-24 apart, which is 128 steps at this scale. The largest input under
// full scale therefore gives 2^31 - 128 = 2147483520 in the table.
constexpr float Lsb32(float x) { return x / k31; }

// One conversion to check; expected is the signed sample value after widening, not the packed
// bytes.
struct ToIntCase {
  Width width;
  float input;
  Rounding rounding;
  std::int32_t expected;
};

constexpr Rounding kZero = Rounding::kTowardZero;
constexpr Rounding kEven = Rounding::kNearestEven;

// At and beyond full scale, halfway values and NaN, with the scale and rounding the driver's formats use
// (16 and 32 bits toward zero, 24 bits to nearest) and a few of the other rounding.
const ToIntCase kToIntCases[] = {
    {Width::k16, 1.0f, kZero, 32767},
    {Width::k16, -1.0f, kZero, -32768},
    {Width::k16, 2.0f, kZero, 32767},
    {Width::k16, -2.0f, kZero, -32768},
    {Width::k16, kInf, kZero, 32767},
    {Width::k16, -kInf, kZero, -32768},
    {Width::k16, kNaN, kZero, 0},
    {Width::k16, Lsb16(32767.5f), kZero, 32767},
    {Width::k16, Lsb16(-32767.5f), kZero, -32767},
    {Width::k16, Lsb16(-32768.5f), kZero, -32768},
    {Width::k16, Lsb16(0.5f), kZero, 0},
    {Width::k16, Lsb16(-0.5f), kZero, 0},
    {Width::k16, Lsb16(1.5f), kZero, 1},
    {Width::k16, Lsb16(-1.999f), kZero, -1},
    {Width::k16, Lsb16(2.5f), kEven, 2},
    {Width::k16, Lsb16(-3.5f), kEven, -4},
    {Width::k16, Lsb16(32766.5f), kEven, 32766},
    {Width::k16, Lsb16(32767.5f), kEven, 32767},

    {Width::k24, 1.0f, kEven, 8388607},
    {Width::k24, -1.0f, kEven, -8388608},
    {Width::k24, 1.5f, kEven, 8388607},
    {Width::k24, -kInf, kEven, -8388608},
    {Width::k24, kNaN, kEven, 0},
    {Width::k24, Lsb24(8388606.5f), kEven, 8388606},
    {Width::k24, Lsb24(8388605.5f), kEven, 8388606},
    {Width::k24, Lsb24(-8388607.5f), kEven, -8388608},
    {Width::k24, Lsb24(0.5f), kEven, 0},
    {Width::k24, Lsb24(1.5f), kEven, 2},
    {Width::k24, Lsb24(2.5f), kEven, 2},
    {Width::k24, Lsb24(-0.5f), kEven, 0},
    {Width::k24, Lsb24(-1.5f), kEven, -2},
    {Width::k24, Lsb24(-2.5f), kEven, -2},
    {Width::k24, Lsb24(0.75f), kEven, 1},
    {Width::k24, Lsb24(-0.25f), kEven, 0},
    {Width::k24, Lsb24(2.75f), kZero, 2},
    {Width::k24, Lsb24(-2.75f), kZero, -2},

    {Width::k32, 1.0f, kZero, INT32_MAX},
    {Width::k32, -1.0f, kZero, INT32_MIN},
    {Width::k32, 3.0f, kZero, INT32_MAX},
    {Width::k32, -kInf, kZero, INT32_MIN},
    {Width::k32, kNaN, kZero, 0},
    {Width::k32, std::nextafter(1.0f, 0.0f), kZero, 2147483520},
    {Width::k32, std::nextafter(-1.0f, 0.0f), kZero, -2147483520},
    {Width::k32, Lsb32(0.5f), kZero, 0},
    {Width::k32, Lsb32(-1.5f), kZero, -1},
    {Width::k32, Lsb32(1.5f), kEven, 2},
    {Width::k32, Lsb32(-2.5f), kEven, -2},
    {Width::k32, 1.0f, kEven, INT32_MAX},
};

// Full-scale factor of a width: -1.0 lands exactly on the lowest integer, while +1.0 lands one
// above the highest and has to saturate.
float ScaleOf(Width width) { return width == Width::k16 ? k15 : width == Width::k24 ? k23 : k31; }

// The results must not depend on the processor's rounding mode, whatever the caller left set.
TEST(ConvertFloatToInt, SaturatesAndRoundsAsAskedInEveryProcessorRoundingMode) {
  const unsigned saved = _mm_getcsr();
  for (unsigned mode : {_MM_ROUND_NEAREST, _MM_ROUND_DOWN, _MM_ROUND_UP, _MM_ROUND_TOWARD_ZERO}) {
    // Only the rounding bits change; the exception masks and the other control bits stay as the
    // caller had them.
    _mm_setcsr((saved & ~_MM_ROUND_MASK) | mode);
    for (const ToIntCase& c : kToIntCases) {
      const std::int32_t got = ConvertOne(c.width, c.input, ScaleOf(c.width), c.rounding);
      // The caller's mode comes back before the check, so that the comparison and the printing of
      // a failure don't run under the mode being tested.
      _mm_setcsr(saved);
      EXPECT_EQ(got, c.expected) << "width " << static_cast<int>(c.width) << " input " << c.input
                                 << " rounding " << static_cast<int>(c.rounding) << " mode " << mode;
      // Set the tested mode again for the next case, since the check ran in the saved one.
      _mm_setcsr((saved & ~_MM_ROUND_MASK) | mode);
    }
  }
  // The loop ends with a tested mode still set, and without this it would stay on for the tests
  // that run later in this thread.
  _mm_setcsr(saved);
}

// The three products are 50, the tie 1.5, which goes to the even 2, and 100000, which saturates at
// 32767.
TEST(ConvertFloatToInt, ScaleNeedNotBeAPowerOfTwo) {
  EXPECT_EQ(ConvertOne(Width::k16, 100.0f, 0.5f, kZero), 50);
  EXPECT_EQ(ConvertOne(Width::k16, 3.0f, 0.5f, kEven), 2);
  EXPECT_EQ(ConvertOne(Width::k16, 10.0f, 10000.0f, kZero), 32767);
}

// Results are compared exactly: an integer of at most 24 significant bits times a power of two has
// no rounding error as a float.
TEST(ConvertIntToFloat, FullScaleValuesAndTheSignOfPacked24Bits) {
  const std::int16_t in16[] = {-32768, 32767, -1, 1};
  float out16[4];
  dsp::ConvertInt16ToFloat(in16, out16, 4, ScaleOfPowerOfTwo(-15));
  EXPECT_EQ(out16[0], -1.0f);
  EXPECT_EQ(out16[1], 32767.0f / 32768.0f);
  EXPECT_EQ(out16[2], -1.0f / 32768.0f);
  EXPECT_EQ(out16[3], 1.0f / 32768.0f);

  // Four little-endian samples: 0x7FFFFF, 0x800000, 1 and -1. The top bit of the third byte is the
  // sign, so a converter that didn't extend it would give +1.0 for the second.
  const std::uint8_t in24[] = {0xFF, 0xFF, 0x7F, 0x00, 0x00, 0x80, 0x01, 0x00, 0x00, 0xFF, 0xFF, 0xFF};
  float out24[4];
  dsp::ConvertInt24ToFloat(in24, out24, 4, 1.0f / 8388608.0f);
  EXPECT_EQ(out24[0], 8388607.0f / 8388608.0f);
  EXPECT_EQ(out24[1], -1.0f);
  EXPECT_EQ(out24[2], 1.0f / 8388608.0f);
  EXPECT_EQ(out24[3], -1.0f / 8388608.0f);

  const std::int32_t in32[] = {INT32_MIN, INT32_MAX, 256, -1};
  float out32[4];
  dsp::ConvertInt32ToFloat(in32, out32, 4, ScaleOfPowerOfTwo(-31));
  EXPECT_EQ(out32[0], -1.0f);
  EXPECT_EQ(out32[1], 1.0f);  // 2^31 - 1 has no float; it rounds up to 2^31
  EXPECT_EQ(out32[2], 256.0f / 2147483648.0f);
  EXPECT_EQ(out32[3], -1.0f / 2147483648.0f);
}

// Every 16- and 24-bit value survives the trip through float at the driver's scales.
TEST(ConvertRoundTrip, EveryInt16AndInt24ValueComesBack) {
  std::vector<std::int16_t> values16(65536);
  // The subtraction wraps for i below 32768, and the cast keeps the low 16 bits: i = 0 gives
  // -32768 and i = 65535 gives 32767.
  for (std::size_t i = 0; i < values16.size(); ++i) values16[i] = static_cast<std::int16_t>(i - 32768);
  std::vector<float> floats(values16.size());
  std::vector<std::int16_t> back16(values16.size());
  dsp::ConvertInt16ToFloat(values16.data(), floats.data(), values16.size(), ScaleOfPowerOfTwo(-15));
  // Truncation is enough here, because scaling down and up by 2^15 is exact and gives whole
  // numbers again.
  dsp::ConvertFloatToInt16(floats.data(), back16.data(), floats.size(), k15, kZero);
  EXPECT_EQ(back16, values16);

  // The 2^24 values go through in 256 blocks of 65536, which keeps the buffers small.
  constexpr std::size_t kBlock = 1 << 16;
  std::vector<std::uint8_t> packed(kBlock * 3), back24(kBlock * 3);
  floats.resize(kBlock);
  for (std::uint32_t start = 0; start < (1u << 24); start += kBlock) {
    for (std::uint32_t i = 0; i < kBlock; ++i) {
      // v is the bit pattern of the sample, so from 0x800000 on the values are negative, starting
      // at -8388608.
      const std::uint32_t v = start + i;
      packed[i * 3] = static_cast<std::uint8_t>(v);
      packed[i * 3 + 1] = static_cast<std::uint8_t>(v >> 8);
      packed[i * 3 + 2] = static_cast<std::uint8_t>(v >> 16);
    }
    dsp::ConvertInt24ToFloat(packed.data(), floats.data(), kBlock, 1.0f / 8388608.0f);
    dsp::ConvertFloatToInt24(floats.data(), back24.data(), kBlock, k23, kEven);
    // Stops at the first block that differs, rather than printing a mismatch for each of the
    // blocks after it.
    ASSERT_EQ(back24, packed) << "block starting at " << start;
  }
}

}  // namespace
