// An Xvfb server of the test's own on a display number nobody uses (never :0 or another's lock), ended
// by its process id. Running() is false when Xvfb is not installed or would not start; tests skip then.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include "platform/kernel/scheduler.h"

struct xcb_connection_t;

namespace sim::testing {

class PrivateXvfb {
 public:
  PrivateXvfb();
  ~PrivateXvfb();
  PrivateXvfb(const PrivateXvfb&) = delete;
  PrivateXvfb& operator=(const PrivateXvfb&) = delete;

  bool Running() const { return pid_ > 0; }
  const std::string& Display() const { return display_; }  // ":N"

 private:
  void Stop();
  std::string display_;
  pid_t pid_ = -1;
};

// Sends the window a press and then a release of `button` at its point (x, y), as the X server does for a
// person's click there, and flushes the connection.
void SendButtonClick(xcb_connection_t* c, std::uint32_t window, int x, int y, std::uint8_t button = 1);
// A press (or release) of `button`, or a move with it held, at the window's point (x, y); flushed.
void SendButton(xcb_connection_t* c, std::uint32_t window, int x, int y, bool down, std::uint8_t button = 1);
void SendPointerMove(xcb_connection_t* c, std::uint32_t window, int x, int y);
// What a window manager sends when a person closes the window (WM_DELETE_WINDOW); flushed.
void SendWindowClose(xcb_connection_t* c, std::uint32_t window);
// The top-level window whose WM_NAME is `title`; 0 when none shows.
std::uint32_t FindTopLevelWindow(xcb_connection_t* c, const std::string& title);
// The colour of the window's pixel (x, y) as 0xRRGGBB; 0 when it cannot be read.
std::uint32_t WindowPixel(xcb_connection_t* c, std::uint32_t window, int x, int y);

// Lets the machine and a real window's threads run until `condition` holds: 10 ms of machine time and
// 10 ms of wall time a step, for at most `wallSeconds`.
template <typename Condition>
bool RunMachineAndViewerUntil(Condition condition, int wallSeconds) {
  for (int step = 0; step < wallSeconds * 100; ++step) {
    sim::RunFor(sim::Ms(10));
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

}  // namespace sim::testing
