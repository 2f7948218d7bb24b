// How soon a program shown in its X11 window (on a private Xvfb) ends after that window is closed or
// destroyed, from the close to the process's end: fwsetup's firmware program at the moments that once kept
// it running (its first read of a card, its open-file dialog, a write), beside the control panel closed
// during its welcome message, the peer. Medians of the wall time in seconds, and each case's ratio to the
// peer's median of the same run.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "bench/median.h"
#include "bench/quiet_program.h"
#include "outside/fwsetup/tests/firmware_window.h"
#include "platform/testing/private_xvfb.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

void Pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

sim::testing::PrivateXvfb& Display() {
  static sim::testing::PrivateXvfb xvfb;
  return xvfb;
}

pid_t Start(const std::vector<std::string>& argv, const fs::path& folder) {
  return bench::StartQuietly(argv, folder, {{"DISPLAY", Display().Display()}});
}

// Seconds until the child ends, looked at every millisecond; negative when it ran on past `limitS` (it is
// killed then) or did not end with status 0.
double SecondsToEnd(pid_t child, double limitS) {
  const Clock::time_point from = Clock::now();
  for (;;) {
    int status = 0;
    if (waitpid(child, &status, WNOHANG) == child)
      return WIFEXITED(status) && WEXITSTATUS(status) == 0
                 ? std::chrono::duration<double>(Clock::now() - from).count()
                 : -1;
    if (std::chrono::duration<double>(Clock::now() - from).count() > limitS) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      return -1;
    }
    Pause(1);
  }
}

std::uint32_t WaitForViewer(xcb_connection_t* c) {
  for (int i = 0; i < 1500; ++i) {
    if (const std::uint32_t window = sim::testing::FindTopLevelWindow(c, "Simulated desktop")) return window;
    Pause(20);
  }
  return 0;
}

struct Case {
  bool panel;  // else fwsetup
  std::function<void(xcb_connection_t*, std::uint32_t)> before;
  bool destroy;
};

// One run of a case: the seconds from the close to the end, negative when it did not end.
double RunCase(const Case& c, const fs::path& folder, xcb_connection_t* x) {
  const fs::path machine = folder / "machine";
  fs::remove_all(machine);
  std::vector<std::string> argv;
  if (c.panel) {
    argv = {RVPC_PROGRAM, "--machine", machine.string(), "panel"};
  } else {
    // A card that holds the older image: its first read lasts seconds, and a write changes it.
    const pid_t setup = Start({RV_FWSETUP, "--machine", machine.string()}, folder);
    if (SecondsToEnd(setup, 60) < 0) return -1;
    std::ifstream older(std::string(RV_FWIMAGE_DIR) + "/card_rev2.bin", std::ios::binary);
    const std::vector<char> bytes(std::istreambuf_iterator<char>(older), {});
    std::fstream(machine / "hardware" / "eeprom.bin", std::ios::binary | std::ios::in | std::ios::out)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    argv = {RV_FWSETUP, "--machine", machine.string(), "--interactive", "--window"};
  }
  const pid_t child = Start(argv, folder);
  const std::uint32_t window = WaitForViewer(x);
  if (!window) {
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    return -1;
  }
  c.before(x, window);
  if (c.destroy) {
    xcb_destroy_window(x, window);
    xcb_flush(x);
  } else {
    sim::testing::SendWindowClose(x, window);
  }
  return SecondsToEnd(child, 60);
}

std::vector<double> g_peerSeconds;  // the panel's, from its case, which runs first

void BM_EndAfterClose(benchmark::State& state, const Case& c) {
  if (!Display().Running()) {
    state.SkipWithError("Xvfb is not installed");
    return;
  }
  const fs::path folder = fs::temp_directory_path() / ("window_close_bench_" + std::to_string(getpid()));
  fs::create_directories(folder);
  xcb_connection_t* x = xcb_connect(Display().Display().c_str(), nullptr);
  std::vector<double> seconds;
  for (auto _ : state) {
    const double s = RunCase(c, folder, x);
    if (s < 0) {
      state.SkipWithError("the program did not end after its window went");
      break;
    }
    state.SetIterationTime(s);
    seconds.push_back(s);
  }
  xcb_disconnect(x);
  fs::remove_all(folder);
  if (c.panel) g_peerSeconds = seconds;
  state.counters["end_s"] = bench::Median(seconds);
  if (!g_peerSeconds.empty()) state.counters["of_panel"] = bench::Median(seconds) / bench::Median(g_peerSeconds);
}

using namespace fwsetup_window;

const auto kNothing = [](xcb_connection_t*, std::uint32_t) {};
const auto kFirstRead = [](xcb_connection_t*, std::uint32_t) { Pause(1000); };
const auto kOpenFile = [](xcb_connection_t* c, std::uint32_t w) { OpenFileDialog(c, w); };
const auto kWriteDone = [](xcb_connection_t* c, std::uint32_t w) {
  OpenFileDialog(c, w);
  StartForcedWrite(c, w);
  WaitForWriteCompletedBox(c, w);
};
const auto kWriting = [](xcb_connection_t* c, std::uint32_t w) {
  OpenFileDialog(c, w);
  StartForcedWrite(c, w);
  Pause(1500);
};

#define WINDOW_CASE(name, ...) \
  BENCHMARK_CAPTURE(BM_EndAfterClose, name, Case{__VA_ARGS__})->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond)

WINDOW_CASE(panel_closed_in_its_welcome, true, [](xcb_connection_t*, std::uint32_t) { Pause(2500); }, false);
WINDOW_CASE(fwsetup_closed_as_it_shows, false, kNothing, false);
WINDOW_CASE(fwsetup_closed_in_its_first_read, false, kFirstRead, false);
WINDOW_CASE(fwsetup_destroyed_in_its_first_read, false, kFirstRead, true);
WINDOW_CASE(fwsetup_closed_with_the_open_file_dialog, false, kOpenFile, false);
WINDOW_CASE(fwsetup_destroyed_with_the_open_file_dialog, false, kOpenFile, true);
WINDOW_CASE(fwsetup_closed_with_the_write_completed_box, false, kWriteDone, false);
WINDOW_CASE(fwsetup_closed_during_a_write, false, kWriting, false);
WINDOW_CASE(fwsetup_destroyed_during_a_write, false, kWriting, true);

}  // namespace
