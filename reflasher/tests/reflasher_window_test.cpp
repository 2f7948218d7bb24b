// The dialog in a real X window where a display can be had: it shows, reads the card and closes.
#include <chrono>
#include <thread>

#include "platform/gui/x11/viewer.h"
#include "platform/testing/private_xvfb.h"
#include "reflasher/tests/reflasher_test_support.h"

namespace {

using namespace reflasher_test;

// At most 8 s of wall time for the window's threads.
template <typename Condition>
bool WaitFor(Condition condition) {
  return sim::testing::RunMachineAndViewerUntil(condition, 8);
}

TEST_F(ReflasherTest, TheDialogRunsInARealWindow) {
  sim::testing::PrivateXvfb xvfb;
  if (!xvfb.Running()) GTEST_SKIP() << "Xvfb is not installed (scripts/setup.sh installs it)";
  sim::gui::ViewerOptions options;
  options.display = xvfb.Display();
  options.area = RECT{0, 0, 800, 600};
  std::string error;
  std::unique_ptr<sim::gui::Viewer> viewer = sim::gui::OpenViewer(options, &error);
  ASSERT_NE(viewer, nullptr) << error;

  HANDLE process = StartReflasher(kProgramFolder, u"");
  ASSERT_NE(process, nullptr);
  HWND dialog = nullptr;
  ASSERT_TRUE(WaitFor([&] { return (dialog = FindWindowW(nullptr, u"Reflasher")) != nullptr; }));
  const unsigned before = viewer->Frames();
  ASSERT_TRUE(WaitFor([&] {
    WCHAR text[16] = {};
    GetDlgItemTextW(dialog, 1010, text, 16);
    return std::u16string(text) == u"0002";
  })) << "the first timer read the card";
  EXPECT_TRUE(WaitFor([&] { return viewer->Frames() > before; })) << "the window shows the dialog";
  EXPECT_TRUE(IsWindowEnabled(GetDlgItem(dialog, 1000)));
  PostMessageW(dialog, WM_CLOSE, 0, 0);
  EXPECT_TRUE(WaitFor([&] { return WaitForSingleObject(process, 0) == WAIT_OBJECT_0; }));
  CloseHandle(process);
  viewer.reset();
}

}  // namespace
