// The sample dialog in a real X window: a real button press and release reach its handler. Runs where
// Xvfb is installed.
#include <xcb/xcb.h>

#include <chrono>
#include <thread>

#include "platform/gui/x11/viewer.h"
#include "platform/mfc/tests/framework_test_support.h"
#include "platform/testing/private_xvfb.h"

namespace {

using namespace mfc_test;

// At most 4 s of wall time for the window's threads.
template <typename Condition>
bool WaitFor(Condition condition) {
  return sim::testing::RunMachineAndViewerUntil(condition, 4);
}

TEST_F(FrameworkTest, TheSampleDialogRunsInARealWindowAndARealClickReachesItsHandler) {
  sim::testing::PrivateXvfb xvfb;
  if (!xvfb.Running()) GTEST_SKIP() << "Xvfb is not installed (scripts/setup.sh installs it)";
  sample::CSampleDialog dialog;
  StartUi([&] { dialog.DoModal(); });
  ASSERT_NE(dialog.m_hWnd, nullptr);
  sim::gui::ViewerOptions options;
  options.display = xvfb.Display();
  options.area = RECT{0, 0, 800, 600};
  std::string error;
  std::unique_ptr<sim::gui::Viewer> viewer = sim::gui::OpenViewer(options, &error);
  ASSERT_NE(viewer, nullptr) << error;
  ASSERT_TRUE(WaitFor([&] { return viewer->Frames() > 0; }));

  const POINT open = CenterOf(::GetDlgItem(dialog.m_hWnd, sample::kOpenId));
  xcb_connection_t* c = xcb_connect(xvfb.Display().c_str(), nullptr);
  ASSERT_FALSE(xcb_connection_has_error(c));
  sim::testing::SendButtonClick(c, viewer->XWindow(), open.x, open.y);
  EXPECT_TRUE(WaitFor([&] { return dialog.opened == 1; })) << "the click reached OnOpen";
  xcb_disconnect(c);
  viewer.reset();
  PostMessageW(dialog.m_hWnd, WM_CLOSE, 0, 0);
  JoinUi();
}

}  // namespace
