/*
 * Checks the pixels of an image against expected colours and answers with test assertion results.
 * The region checks go pixel by pixel through the single-pixel check and stop at the first
 * mismatch, whose message names the point. A failed pixel check also tries to save the whole image
 * under a name taken from the running test. The bounds searches share one scan, and the layout
 * check works on a live window instead of a given image.
 */
#include "platform/testing/image_probes.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "platform/gui/gdi/drawn_layout.h"
#include "platform/gui/gdi/layout_check.h"
#include "platform/gui/window.h"

namespace sim::testing {

namespace {

std::string Hex(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", value);
  return text;
}

::testing::AssertionResult Failed(const Image& image, const std::string& message) {
  const std::string path = FailureImagePath();
  const bool saved = sim::gui::WritePng(image, path);
  return ::testing::AssertionFailure() << message << (saved ? " (image: " + path + ")" : " (image not saved)");
}

}  // namespace

// An unset or empty variable falls back to a relative folder. The name depends only on the running
// test, so every failure within one test gets the same path.
std::string FailureImagePath() {
  const char* folder = std::getenv("RV_TEST_OUTPUT");
  std::filesystem::path dir = folder && *folder ? folder : "test-output";
  std::error_code error;
  // The error code overload keeps a failed creation from throwing; the path is still returned.
  std::filesystem::create_directories(dir, error);
  std::string name = "image";
  if (const auto* info = ::testing::UnitTest::GetInstance()->current_test_info())
    name = std::string(info->test_suite_name()) + "." + info->name();
  // Parameterized tests have slashes in their names, which would otherwise act as folders:
  // "Sizes/Draw.Fits/0" becomes "Sizes_Draw.Fits_0".
  for (char& c : name)
    if (c == '/' || c == '\\') c = '_';
  return (dir / (name + ".png")).string();
}

// Compares each of the four bytes on its own, the top one included. With tolerance 2, 0xFF102030
// matches 0xFF122030, but not 0xFF132030, where one byte differs by 3.
bool ChannelsNear(std::uint32_t actual, std::uint32_t expected, int tolerance) {
  for (int shift = 0; shift < 32; shift += 8) {
    const int a = (actual >> shift) & 0xFF, e = (expected >> shift) & 0xFF;
    if (std::abs(a - e) > tolerance) return false;
  }
  return true;
}

::testing::AssertionResult PixelIs(const Image& image, POINT point, std::uint32_t expected, int tolerance) {
  // Tested before the pixel is read, so a region that runs over the image's edge fails with a
  // message.
  if (point.x < 0 || point.y < 0 || point.x >= image.width || point.y >= image.height)
    return Failed(image, "point (" + std::to_string(point.x) + ", " + std::to_string(point.y) + ") outside the image");
  const std::uint32_t actual = image.At(point.x, point.y);
  if (ChannelsNear(actual, expected, tolerance)) return ::testing::AssertionSuccess();
  return Failed(image, "pixel (" + std::to_string(point.x) + ", " + std::to_string(point.y) + ") is " + Hex(actual) +
                           ", expected " + Hex(expected) + " +-" + std::to_string(tolerance));
}

::testing::AssertionResult RegionIs(const Image& image, const RECT& rect, std::uint32_t expected, int tolerance) {
  // Right and bottom are exclusive, and an empty rectangle succeeds without looking at a pixel.
  for (int y = rect.top; y < rect.bottom; ++y)
    for (int x = rect.left; x < rect.right; ++x) {
      auto result = PixelIs(image, POINT{x, y}, expected, tolerance);
      if (!result) return result;
    }
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult RegionMatches(const Image& image, const RECT& rect, const Image& expected, int tolerance) {
  // The sizes must agree exactly: {10, 20, 13, 22} needs a 3 by 2 expected image, whose pixel (0,
  // 0) is compared with (10, 20).
  if (rect.right - rect.left != expected.width || rect.bottom - rect.top != expected.height)
    return Failed(image, "region and expected image differ in size");
  for (int y = 0; y < expected.height; ++y)
    for (int x = 0; x < expected.width; ++x) {
      auto result = PixelIs(image, POINT{rect.left + x, rect.top + y}, expected.At(x, y), tolerance);
      if (!result) return result;
    }
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult InkOnlyInside(const Image& image, const RECT& rect, std::uint32_t background, int tolerance) {
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x) {
      if (x >= rect.left && x < rect.right && y >= rect.top && y < rect.bottom) continue;
      if (!ChannelsNear(image.At(x, y), background, tolerance))
        return Failed(image, "ink at (" + std::to_string(x) + ", " + std::to_string(y) + "): " + Hex(image.At(x, y)));
    }
  return ::testing::AssertionSuccess();
}

namespace {

// Returns the smallest half-open box around the wanted pixels, or nothing when there are none.
// Hits at (7, 2) and then (3, 5) start with {7, 2, 8, 3} and end with {3, 2, 8, 6}.
template <typename Wanted>
std::optional<RECT> Bounds(const Image& image, Wanted wanted) {
  std::optional<RECT> box;
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x) {
      if (!wanted(image.At(x, y))) continue;
      if (!box) box = RECT{x, y, x + 1, y + 1};
      box->left = std::min<LONG>(box->left, x);
      box->top = std::min<LONG>(box->top, y);
      box->right = std::max<LONG>(box->right, x + 1);
      box->bottom = std::max<LONG>(box->bottom, y + 1);
    }
  return box;
}

}  // namespace

std::optional<RECT> BoundsOfColor(const Image& image, std::uint32_t color, int tolerance) {
  return Bounds(image, [&](std::uint32_t p) { return ChannelsNear(p, color, tolerance); });
}

std::optional<RECT> BoundsOfInk(const Image& image, std::uint32_t background, int tolerance) {
  return Bounds(image, [&](std::uint32_t p) { return !ChannelsNear(p, background, tolerance); });
}

::testing::AssertionResult LaysOutCleanly(HWND window) {
  RECT frame{};
  if (!GetWindowRect(window, &frame)) return ::testing::AssertionFailure() << "no such window";
  const std::vector<sim::gui::drawn::Drawn> drawn = sim::gui::drawn::Of(window);
  // An empty record counts as a failure, since a check with nothing to look at would otherwise
  // pass.
  if (drawn.empty()) return ::testing::AssertionFailure() << "nothing of the window was recorded";
  // The window rectangle is in screen coordinates, so it can cut the window out of the desktop
  // picture directly.
  const Image shown = sim::gui::Crop(sim::gui::DesktopSnapshot(), frame);
  std::string findings;
  // Gathers every finding before failing, so one run shows them all.
  for (const std::string& line : sim::gui::layout_check::Check(drawn, shown)) findings += line + "\n";
  if (findings.empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << findings;
}

}  // namespace sim::testing
