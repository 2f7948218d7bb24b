// "rvpc panel" and "fwsetup --interactive --window" in an X11 window on a private Xvfb: a close of the
// window, or its destruction by another client, ends the program at whatever moment of its run it comes,
// a box or dialog of the program up or not.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "outside/fwsetup/tests/firmware_window.h"
#include "platform/testing/private_xvfb.h"
#include "platform/testing/program_run.h"
#include "tools/cli/tests/scratch_dir.h"

namespace {

using sim::testing::PrivateXvfb;

// The viewer's title, and the panel's main window on the desktop it shows: Xvfb's 800x600 screen less
// the room kept for a real screen's panels makes an 800x520 desktop, on which the 720x460 window is centred.
constexpr const char* kViewerTitle = "Simulated desktop";
constexpr int kPanelLeft = 40, kPanelTop = 30;

// Far more than an end takes (well under a second): what is still running then has ignored it.
constexpr double kEndWithinSeconds = 20;

void Pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

std::vector<char> Bytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::vector<char>(std::istreambuf_iterator<char>(in), {});
}

class WindowedProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!xvfb_.Running()) GTEST_SKIP() << "Xvfb is not installed (scripts/setup.sh installs it)";
    ASSERT_FALSE(scratch_.path().empty());
    c_ = xcb_connect(xvfb_.Display().c_str(), nullptr);
    ASSERT_FALSE(xcb_connection_has_error(c_));
  }
  void TearDown() override {
    if (c_) xcb_disconnect(c_);
  }

  sim::testing::StartedProgram Start(const std::vector<std::string>& argv) {
    return sim::testing::StartProgram(argv, scratch_.path(), {"DISPLAY=" + xvfb_.Display()});
  }
  std::string Machine() const { return (scratch_.path() / "machine").string(); }

  // The viewer's window once it shows, 0 when none came within 30 s.
  std::uint32_t WaitForViewer() {
    for (int i = 0; i < 1500; ++i) {
      if (const std::uint32_t window = sim::testing::FindTopLevelWindow(c_, kViewerTitle)) return window;
      Pause(20);
    }
    return 0;
  }

  PrivateXvfb xvfb_;
  rvpc::testing::ScratchDir scratch_;
  xcb_connection_t* c_ = nullptr;
};

// What a person does in the window before it goes, and how it goes.
struct Moment {
  const char* name;
  std::function<void(xcb_connection_t*, std::uint32_t)> before;
  bool destroy;  // by another client, as a window manager's kill does; else a close
};

void Close(xcb_connection_t* c, std::uint32_t window, bool destroy) {
  if (destroy) {
    xcb_destroy_window(c, window);
    xcb_flush(c);
  } else {
    sim::testing::SendWindowClose(c, window);
  }
}

// The panel's first start shows its welcome message over the main window; each run here is a first start.
TEST_F(WindowedProgram, ThePanelEndsAtAnyCloseOrDestroyOfItsWindow) {
#if defined(__SANITIZE_THREAD__)
  // The viewer's snapshot and the panel's drawing on its own bitmaps each make cairo contexts, which cairo
  // hands round through a lock-free pool of its own that the race detector cannot see into.
  GTEST_SKIP() << "cairo's pool of contexts, shared by the viewer's thread and the panel, is not instrumented";
#endif
  const auto press = [](xcb_connection_t* c, std::uint32_t w) {
    // Down on the window's top band (its drag area) and moving, the button still held.
    sim::testing::SendButton(c, w, kPanelLeft + 300, kPanelTop + 12, true);
    for (int step = 1; step <= 5; ++step) {
      sim::testing::SendPointerMove(c, w, kPanelLeft + 300 + step * 8, kPanelTop + 12 + step * 4);
      Pause(30);
    }
  };
  const auto openSettings = [](xcb_connection_t* c, std::uint32_t w) {
    Pause(2500);  // the welcome message has come up by then, centred on the main window
    // Its "BtnExit" (Dialog_WelcomeMsg.rvl), then the main window's "BtnSetting", whose dialog is modal.
    sim::testing::SendButtonClick(c, w, kPanelLeft + 150 + 352, kPanelTop + 130 + 169);
    Pause(500);
    sim::testing::SendButtonClick(c, w, kPanelLeft + 615, kPanelTop + 21);
    Pause(1000);
  };
  const Moment moments[] = {
      {"as the window shows", [](xcb_connection_t*, std::uint32_t) {}, false},
      {"during the start", [](xcb_connection_t*, std::uint32_t) { Pause(600); }, false},
      {"during the welcome message", [](xcb_connection_t*, std::uint32_t) { Pause(2500); }, false},
      {"during a drag", press, false},
      {"with a dialog open", openSettings, false},
      {"destroyed as the window shows", [](xcb_connection_t*, std::uint32_t) {}, true},
      {"destroyed during the welcome message", [](xcb_connection_t*, std::uint32_t) { Pause(2500); }, true},
      {"destroyed with a dialog open", openSettings, true},
  };
  for (const Moment& moment : moments) {
    SCOPED_TRACE(moment.name);
    std::filesystem::remove_all(Machine());
    const sim::testing::StartedProgram panel = Start({RVPC_PROGRAM, "--machine", Machine(), "panel"});
    ASSERT_GT(panel.pid, 0);
    const std::uint32_t window = WaitForViewer();
    if (window) {
      moment.before(c_, window);
      Close(c_, window, moment.destroy);
    }
    const sim::testing::BoundedResult run = sim::testing::WaitForProgramAtMost(panel, kEndWithinSeconds);
    ASSERT_NE(window, 0u) << "no window showed: " << run.err;
    EXPECT_FALSE(run.timedOut) << "the panel kept running after its window went";
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "exit code 0\n");
  }
}

// Each run starts on a card that holds the older image: the program's first read of it lasts seconds, and
// a forced write of the newer one changes every page it writes.
TEST_F(WindowedProgram, TheFirmwareProgramEndsAtAnyCloseOrDestroyOfItsWindow) {
  using namespace fwsetup_window;
  const auto readOnce = [](xcb_connection_t*, std::uint32_t) { Pause(1000); };
  const auto openFile = [](xcb_connection_t* c, std::uint32_t w) { ASSERT_TRUE(OpenFileDialog(c, w)); };
  const auto writeDone = [](xcb_connection_t* c, std::uint32_t w) {
    ASSERT_TRUE(OpenFileDialog(c, w));
    StartForcedWrite(c, w);
    ASSERT_TRUE(WaitForWriteCompletedBox(c, w));
  };
  const auto writing = [](xcb_connection_t* c, std::uint32_t w) {
    ASSERT_TRUE(OpenFileDialog(c, w));
    StartForcedWrite(c, w);
    Pause(1500);  // of the write's seconds
  };
  struct FirmwareMoment : Moment {
    bool writes;  // the newer image goes to the card
  };
  const FirmwareMoment moments[] = {
      {{"as the window shows", [](xcb_connection_t*, std::uint32_t) {}, false}, false},
      {{"during the first read of the card", readOnce, false}, false},
      {{"with the open-file dialog up", openFile, false}, false},
      {{"with the box of a finished write up", writeDone, false}, true},
      {{"during a write", writing, false}, true},
      {{"destroyed during the first read of the card", readOnce, true}, false},
      {{"destroyed with the open-file dialog up", openFile, true}, false},
      {{"destroyed with the box of a finished write up", writeDone, true}, true},
      {{"destroyed during a write", writing, true}, true},
  };
  const std::filesystem::path eeprom = std::filesystem::path(Machine()) / "hardware" / "eeprom.bin";
  const std::vector<char> older = Bytes(std::string(RV_FWIMAGE_DIR) + "/card_rev2.bin");
  const std::vector<char> newer = Bytes(std::string(RV_FWIMAGE_DIR) + "/card_rev3.bin");
  ASSERT_FALSE(older.empty());
  for (const FirmwareMoment& moment : moments) {
    SCOPED_TRACE(moment.name);
    std::filesystem::remove_all(Machine());
    ASSERT_EQ(sim::testing::RunProgram({RV_FWSETUP, "--machine", Machine()}, scratch_.path()).exitCode, 0);
    {
      std::fstream cells(eeprom, std::ios::binary | std::ios::in | std::ios::out);
      cells.write(older.data(), static_cast<std::streamsize>(older.size()));
    }
    const sim::testing::StartedProgram fwsetup =
        Start({RV_FWSETUP, "--machine", Machine(), "--interactive", "--window"});
    ASSERT_GT(fwsetup.pid, 0);
    const std::uint32_t window = WaitForViewer();
    if (window) {
      moment.before(c_, window);
      Close(c_, window, moment.destroy);
    }
    const sim::testing::BoundedResult run = sim::testing::WaitForProgramAtMost(fwsetup, kEndWithinSeconds);
    ASSERT_NE(window, 0u) << "no window showed: " << run.err;
    EXPECT_FALSE(run.timedOut) << "fwsetup kept running after its window went";
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "interactive run ended\n");
    // A write under way ran to its end: the card holds one image whole, the newer after a write.
    const std::vector<char> cells = Bytes(eeprom);
    const std::vector<char>& held = moment.writes ? newer : older;
    ASSERT_GE(cells.size(), held.size());
    EXPECT_TRUE(std::equal(held.begin(), held.end(), cells.begin())) << "the card does not hold a whole image";
  }
}

}  // namespace
