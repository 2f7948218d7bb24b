// The notification area in the X11 window: the icon is shown, and a person's click on it reaches the
// icon's window as its callback message.
#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

#include "platform/gui/control_look.h"
#include "platform/gui/shell/shell_api.h"
#include "platform/gui/shell/taskbar.h"
#include "platform/gui/tests/gui_test_support.h"
#include "platform/gui/x11/viewer.h"
#include "platform/testing/private_xvfb.h"

namespace {

// Checks the notification area from outside, through a viewer window on a private X server. The
// test adds a green icon, opens a viewer on the screen area around its button, reads one pixel
// back over a second X connection and sends a right click over the same connection. The click
// returns as callback messages in the owner's trace. WaitFor joins the two sides: it pumps this
// thread, tests the condition and sleeps 10 ms, up to 400 times, so it gives up after about four
// seconds.
template <typename Condition>
bool WaitFor(Condition condition) {
  for (int i = 0; i < 400; ++i) {
    sim::gui::Pump();
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

class TaskbarViewerTest : public gui_test::GuiTest {};

TEST_F(TaskbarViewerTest, TheIconIsShownAndAClickOnItBecomesTheCallbackMessage) {
  sim::testing::PrivateXvfb xvfb;
  if (!xvfb.Running()) GTEST_SKIP() << "Xvfb is not installed (scripts/setup.sh installs it)";
  sim::gui::InstallControlLook();
  HWND owner = gui_test::MakeWindow(WS_POPUP, 0, RECT{0, 0, 10, 10});
  sim::gui::ShowTaskbar(sim::gui::TaskbarEdge::Bottom);
  auto picture = std::make_unique<HICON__>();
  picture->width = picture->height = 16;
  picture->argb.assign(16 * 16, 0xFF00C800u);
  HICON icon = sim::gui::AdoptIcon(std::move(picture));
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = owner;
  data.uID = 484;
  data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
  data.uCallbackMessage = WM_USER + 7;
  data.hIcon = icon;
  ASSERT_TRUE(Shell_NotifyIconW(NIM_ADD, &data));
  sim::gui::RunFor(sim::Ms(20));
  const RECT button = sim::gui::NotifyIcons().at(0).button;

  // The button plus a margin of 20 at the sides and 8 above and below. The viewer's window begins
  // at this area's corner, not at the screen's.
  const RECT area{button.left - 20, button.top - 8, button.right + 20, button.bottom + 8};
  sim::gui::ViewerOptions options;
  options.display = xvfb.Display();
  options.area = area;
  std::string error;
  std::unique_ptr<sim::gui::Viewer> viewer = sim::gui::OpenViewer(options, &error);
  ASSERT_NE(viewer, nullptr) << error;
  ASSERT_TRUE(WaitFor([&] { return viewer->Frames() > 0; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));

  // From screen to viewer coordinates: a button from 1000 to 1024 has its centre at 1012, the area
  // starts at 980, so x is 32.
  const int x = (button.left + button.right) / 2 - area.left, y = (button.top + button.bottom) / 2 - area.top;
  xcb_connection_t* c = xcb_connect(xvfb.Display().c_str(), nullptr);
  ASSERT_FALSE(xcb_connection_has_error(c));
  xcb_get_image_reply_t* image = xcb_get_image_reply(
      c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, viewer->XWindow(), int16_t(x), int16_t(y), 1, 1, ~0u), nullptr);
  ASSERT_NE(image, nullptr);
  // The top byte of the pixel is masked off, as it carries no colour.
  EXPECT_EQ(*reinterpret_cast<const std::uint32_t*>(xcb_get_image_data(image)) & 0xFFFFFF, 0x00C800u);
  // xcb leaves its replies to the caller, to be released with free.
  std::free(image);

  sim::testing::SendButtonClick(c, viewer->XWindow(), x, y, 3);  // the right button
  auto callbacks = [&] {
    std::vector<LPARAM> out;
    for (const auto& m : gui_test::Traced(owner, {WM_USER + 7}))
      if (m.wParam == 484 && m.lParam != WM_MOUSEMOVE) out.push_back(m.lParam);
    return out;
  };
  ASSERT_TRUE(WaitFor([&] { return callbacks().size() == 2; }));
  EXPECT_EQ(callbacks(), (std::vector<LPARAM>{WM_RBUTTONDOWN, WM_RBUTTONUP}));
  xcb_disconnect(c);
  viewer.reset();
  sim::gui::RemoveTaskbar();
  DestroyIcon(icon);
  DestroyWindow(owner);
}

}  // namespace
