// Probes of screenshots for UI tests: a pixel, a region against an expected colour or image, bounding
// boxes of ink. A failing probe writes the image it looked at as PNG into the test output folder
// ($RV_TEST_OUTPUT, else "test-output" in the working folder), named after the running test.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "platform/gui/gdi/display.h"

namespace sim::testing {

using sim::gui::Image;

// Where a failing probe's image goes, made on demand.
std::string FailureImagePath();

// Each of the four channels within the tolerance.
bool ChannelsNear(std::uint32_t actual, std::uint32_t expected, int tolerance);

::testing::AssertionResult PixelIs(const Image& image, POINT point, std::uint32_t expected, int tolerance = 0);
// Every pixel of `rect` is near `expected`.
::testing::AssertionResult RegionIs(const Image& image, const RECT& rect, std::uint32_t expected, int tolerance = 0);
// `rect` of `image` equals `expected` (its size) pixel by pixel within the tolerance.
::testing::AssertionResult RegionMatches(const Image& image, const RECT& rect, const Image& expected, int tolerance = 0);
// Every pixel outside `rect` equals `background` within the tolerance.
::testing::AssertionResult InkOnlyInside(const Image& image, const RECT& rect, std::uint32_t background, int tolerance = 0);

// Bounding boxes (right and bottom exclusive); none when no pixel qualifies.
std::optional<RECT> BoundsOfColor(const Image& image, std::uint32_t color, int tolerance = 0);
std::optional<RECT> BoundsOfInk(const Image& image, std::uint32_t background, int tolerance = 0);

// The window as shown on the desktop has a drawn-layout record (recording must be on while it paints) and
// the layout check finds nothing in it; else the findings, one a line.
::testing::AssertionResult LaysOutCleanly(HWND window);

}  // namespace sim::testing
