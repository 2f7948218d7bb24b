// Tessary as a program image: two processes of it on one machine, each with its own application object.
#include <string>

#include "platform/gui/messages.h"
#include "platform/gui/window.h"
#include "platform/kernel/scheduler.h"
#include "platform/win32/process_images.h"
#include "platform/win32/sync.h"
#include "platform/win32/tests/user_machine_test.h"

namespace {

// The UTF-16 literals here keep their own escaped backslashes, and the spaces in this path are why
// Start puts it in quotes.
const std::u16string kImage = u"C:\\Program Files\\Orlo\\Tessary\\Tessary.exe";

class TessaryImageTest : public sim::testing::UserMachineTest {
 protected:
  void SetUp() override {
    // The base fixture is set up first, and both installs are asserted, so a missing file stops
    // the test before any process is started.
    UserMachineTest::SetUp();
    ASSERT_TRUE(sim::InstallFile(RV_TESSARY_IMAGE, kImage));
    ASSERT_TRUE(sim::InstallFile(RV_ENGLISH_TEXTS, u"C:\\Program Files\\Orlo\\Tessary\\lang\\en-US\\common.xaml"));
  }
  // The quotes keep the path, which has spaces, as one argument. CreateProcessW may write into the
  // command line it is given, so it gets a mutable local string. The caller owns the returned
  // process handle and must close it; null means no process was created.
  HANDLE Start(const std::u16string& arguments) {
    std::u16string line = u"\"" + kImage + u"\" " + arguments;
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(kImage.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr, &info))
      return nullptr;
    // Closing the thread handle does not end the thread; only the process handle is needed for
    // waiting.
    CloseHandle(info.hThread);
    return info.hProcess;
  }
  // Call this once a wait on the process has succeeded, since a process that is still running
  // reports STILL_ACTIVE instead of a real exit code.
  static DWORD ExitCode(HANDLE process) {
    DWORD code = 0;
    GetExitCodeProcess(process, &code);
    return code;
  }
};

TEST_F(TessaryImageTest, ASecondProcessEndsWhileTheFirstRunsAndANewStartAfterItIsAFirstAgain) {
  HANDLE first = Start(u"/d");
  ASSERT_NE(first, nullptr);
  HWND window = nullptr;
  // Polls for at most 100 rounds of 50 ms, 5 seconds of simulated time, and stops as soon as the
  // window is found.
  for (int i = 0; i < 100 && !window; ++i) {
    sim::RunFor(sim::Ms(50));
    window = FindWindowW(nullptr, u"Orlo Tessary");
  }
  ASSERT_NE(window, nullptr) << "the first instance shows its window";
  for (const char16_t* arguments : {u"", u"/u", u"/d"}) {
    HANDLE second = Start(arguments);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(WaitForSingleObject(second, 20000), WAIT_OBJECT_0);
    EXPECT_EQ(ExitCode(second), 0u);
    CloseHandle(second);
  }
  // A zero timeout only asks: WAIT_TIMEOUT means the first process is still running after the
  // three later starts.
  EXPECT_EQ(WaitForSingleObject(first, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_EQ(GetFileAttributesW(u"C:\\ProgramData\\Sunglade\\setting.ini"), INVALID_FILE_ATTRIBUTES)
      << "a second instance writes no settings";
  PostMessageW(window, WM_CLOSE, 0, 0);
  EXPECT_EQ(WaitForSingleObject(first, 20000), WAIT_OBJECT_0);
  EXPECT_EQ(ExitCode(first), 0u);
  CloseHandle(first);
  EXPECT_NE(GetFileAttributesW(u"C:\\ProgramData\\Sunglade\\setting.ini"), INVALID_FILE_ATTRIBUTES);

  // The mutex went with the first process: this start is a first instance and shows its window.
  HANDLE again = Start(u"/d");
  ASSERT_NE(again, nullptr);
  // Without this reset the old handle would end the loop below before its first round.
  window = nullptr;
  for (int i = 0; i < 100 && !window; ++i) {
    sim::RunFor(sim::Ms(50));
    window = FindWindowW(nullptr, u"Orlo Tessary");
  }
  ASSERT_NE(window, nullptr);
  PostMessageW(window, WM_CLOSE, 0, 0);
  EXPECT_EQ(WaitForSingleObject(again, 20000), WAIT_OBJECT_0);
  CloseHandle(again);
}

}  // namespace
