// The X11 viewer under a private Xvfb: its pixels are the snapshot's, X button events become clicks,
// and without a display it fails with its message while snapshots keep working.
#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "platform/gui/gdi/device_context.h"
#include "platform/gui/gdi/display.h"
#include "platform/gui/tests/gui_test_support.h"
#include "platform/gui/x11/viewer.h"
#include "platform/testing/private_xvfb.h"

namespace {

using namespace gui_test;

using sim::testing::PrivateXvfb;

template <typename Condition>
bool WaitFor(Condition condition) {
  for (int i = 0; i < 400; ++i) {
    sim::gui::Pump();
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

class ViewerTest : public GuiTest {};

TEST_F(ViewerTest, ShowsTheDesktopAndTurnsButtonsIntoClicks) {
  PrivateXvfb xvfb;
  if (!xvfb.Running()) GTEST_SKIP() << "Xvfb is not installed (scripts/setup.sh installs it)";
  sim::gui::SetSysColor(COLOR_BACKGROUND, RGB(0, 0, 128));
  static HBRUSH green;
  green = CreateSolidBrush(RGB(0, 200, 0));
  CurrentHandler() = [](HWND w, UINT m, WPARAM, LPARAM) -> std::optional<LRESULT> {
    if (m != WM_PAINT) return std::nullopt;
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(w, &paint);
    RECT r{10, 10, 60, 40};
    FillRect(dc, &r, green);
    EndPaint(w, &paint);
    return 0;
  };
  HWND window = MakeWindow(WS_POPUP | WS_VISIBLE, 0, {100, 100, 300, 250});
  UpdateWindow(window);

  sim::gui::ViewerOptions options;
  options.display = xvfb.Display();
  options.area = RECT{50, 50, 450, 350};
  std::string error;
  std::unique_ptr<sim::gui::Viewer> viewer = sim::gui::OpenViewer(options, &error);
  ASSERT_NE(viewer, nullptr) << error;
  const unsigned before = viewer->Frames();
  ASSERT_TRUE(WaitFor([&] { return viewer->Frames() > before; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));

  xcb_connection_t* c = xcb_connect(xvfb.Display().c_str(), nullptr);
  ASSERT_FALSE(xcb_connection_has_error(c));
  xcb_get_image_reply_t* image = xcb_get_image_reply(
      c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, viewer->XWindow(), 0, 0, 400, 300, ~0u), nullptr);
  ASSERT_NE(image, nullptr);
  const auto* pixels = reinterpret_cast<const std::uint32_t*>(xcb_get_image_data(image));
  ASSERT_GE(xcb_get_image_data_length(image), 400 * 300 * 4);
  const sim::gui::Image expected = sim::gui::Crop(sim::gui::DesktopSnapshot(), RECT{50, 50, 450, 350});
  int differing = 0;
  for (int i = 0; i < 400 * 300; ++i)
    if ((pixels[i] & 0xFFFFFF) != (expected.argb[i] & 0xFFFFFF)) ++differing;
  EXPECT_EQ(differing, 0);
  EXPECT_EQ(pixels[(100 - 50 + 20) * 400 + (100 - 50 + 20)] & 0xFFFFFF, 0x00C800u);
  std::free(image);

  // A press and release at window point (80, 70) is a click at desktop (130, 120): client (30, 20).
  auto click = [&] { sim::testing::SendButtonClick(c, viewer->XWindow(), 80, 70); };
  click();
  ASSERT_TRUE(WaitFor([&] { return Messages(window, {WM_LBUTTONUP}).size() == 1; }));
  const auto down = Traced(window, {WM_LBUTTONDOWN});
  ASSERT_EQ(down.size(), 1u);
  EXPECT_EQ(GET_X_LPARAM(down[0].lParam), 30);
  EXPECT_EQ(GET_Y_LPARAM(down[0].lParam), 20);

  // The close box only tells the owner, as WM_CLOSE does: the window goes on showing the desktop and
  // taking clicks (a box the close brings up can be answered) until its owner closes it.
  sim::testing::SendWindowClose(c, viewer->XWindow());
  ASSERT_TRUE(WaitFor([&] { return viewer->Closed(); }));
  const unsigned framesAtClose = viewer->Frames();
  InvalidateRect(window, nullptr, TRUE);
  UpdateWindow(window);
  EXPECT_TRUE(WaitFor([&] { return viewer->Frames() > framesAtClose; })) << "no longer drawn after the close";
  click();
  EXPECT_TRUE(WaitFor([&] { return Messages(window, {WM_LBUTTONUP}).size() == 2; })) << "no longer takes clicks";
  xcb_disconnect(c);
  viewer.reset();
  DestroyWindow(window);
  DeleteObject(green);
}

// A window another client destroys (as a window manager's kill does) is gone as a close is taken: the
// owner is told, and the viewer ends without touching it again.
TEST_F(ViewerTest, AWindowDestroyedFromOutsideTellsItsOwner) {
  PrivateXvfb xvfb;
  if (!xvfb.Running()) GTEST_SKIP() << "Xvfb is not installed (scripts/setup.sh installs it)";
  std::atomic<int> told{0};
  sim::gui::ViewerOptions options;
  options.display = xvfb.Display();
  options.area = RECT{0, 0, 200, 100};
  options.closed = [&told] { ++told; };
  std::string error;
  std::unique_ptr<sim::gui::Viewer> viewer = sim::gui::OpenViewer(options, &error);
  ASSERT_NE(viewer, nullptr) << error;
  ASSERT_TRUE(WaitFor([&] { return viewer->Frames() > 0; }));
  xcb_connection_t* c = xcb_connect(xvfb.Display().c_str(), nullptr);
  ASSERT_FALSE(xcb_connection_has_error(c));
  xcb_destroy_window(c, viewer->XWindow());
  xcb_flush(c);
  EXPECT_TRUE(WaitFor([&] { return told > 0; })) << "the owner was not told";
  EXPECT_TRUE(viewer->Closed());
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(told, 1);
  viewer.reset();
  xcb_disconnect(c);
}

TEST_F(ViewerTest, WithoutADisplayItFailsAndSnapshotsStillWork) {
  const char* saved = std::getenv("DISPLAY");
  const std::string previous = saved ? saved : "";
  unsetenv("DISPLAY");
  std::string error;
  EXPECT_EQ(sim::gui::OpenViewer({}, &error), nullptr);
  EXPECT_NE(error.find("DISPLAY"), std::string::npos) << error;
  sim::gui::ViewerOptions options;
  options.display = ":59999";
  EXPECT_EQ(sim::gui::OpenViewer(options, &error), nullptr);
  EXPECT_NE(error.find("cannot open"), std::string::npos) << error;
  if (!previous.empty()) setenv("DISPLAY", previous.c_str(), 1);
  HWND window = MakeWindow(WS_POPUP | WS_VISIBLE, 0, {0, 0, 20, 20});
  HDC dc = GetDC(window);
  RECT r{0, 0, 20, 20};
  FillRect(dc, &r, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
  ReleaseDC(window, dc);
  EXPECT_EQ(sim::gui::DesktopSnapshot().At(5, 5), 0xFF000000u);
  DestroyWindow(window);
}

}  // namespace
