// GDI+ started for a test, and pixel helpers for bitmaps.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>

#include "platform/gui/gdiplus/gdiplus.h"

namespace gdiplus_test {

// Starts GDI+ before each test and stops it afterwards. Objects local to a test body are destroyed
// before `TearDown`, so they end while GDI+ is still running.
class GdiplusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Gdiplus::GdiplusStartupInput input;
    ASSERT_EQ(Gdiplus::GdiplusStartup(&token_, &input, nullptr), Gdiplus::Ok);
  }
  void TearDown() override { Gdiplus::GdiplusShutdown(token_); }
  ULONG_PTR token_ = 0;
};

// The premultiplied pixel as stored.
inline std::uint32_t Raw(const Gdiplus::Bitmap& bitmap, int x, int y) {
  cairo_surface_t* s = bitmap.Surface();
  // Flushing finishes pending drawing before the memory is read. The stride is in bytes, which is
  // why the row offset is added before the cast to pixels.
  cairo_surface_flush(s);
  return reinterpret_cast<const std::uint32_t*>(cairo_image_surface_get_data(s) +
                                                y * cairo_image_surface_get_stride(s))[x];
}

inline int Channel(std::uint32_t p, int shift) { return static_cast<int>((p >> shift) & 0xFF); }

// Per channel within `tolerance`.
inline ::testing::AssertionResult Near(std::uint32_t actual, std::uint32_t expected, int tolerance) {
  // Shifts 0, 8, 16 and 24 cover blue, green, red and alpha, so alpha must match as well.
  for (int shift = 0; shift < 32; shift += 8)
    if (std::abs(Channel(actual, shift) - Channel(expected, shift)) > tolerance)
      return ::testing::AssertionFailure() << std::hex << "0x" << actual << " is not 0x" << expected << " within "
                                           << std::dec << tolerance;
  return ::testing::AssertionSuccess();
}

// The smallest rectangle holding every pixel with alpha (empty when none).
inline RECT InkBox(const Gdiplus::Bitmap& bitmap) {
  // The inverted start lets the first inked pixel set all four sides. Right and bottom are
  // exclusive: a lone pixel at (3, 4) gives {3, 4, 4, 5}.
  RECT box{INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
  for (int y = 0; y < static_cast<int>(bitmap.GetHeight()); ++y)
    for (int x = 0; x < static_cast<int>(bitmap.GetWidth()); ++x)
      if (Raw(bitmap, x, y) >> 24) {
        box.left = std::min<LONG>(box.left, x), box.top = std::min<LONG>(box.top, y);
        box.right = std::max<LONG>(box.right, x + 1), box.bottom = std::max<LONG>(box.bottom, y + 1);
      }
  if (box.left > box.right) box = RECT{0, 0, 0, 0};
  return box;
}

}  // namespace gdiplus_test
