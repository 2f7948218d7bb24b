#include "platform/testing/private_xvfb.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
#include <thread>

namespace sim::testing {

namespace {

bool Exists(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0;
}

}  // namespace

PrivateXvfb::PrivateXvfb() {
  std::string binary;
  for (const char* candidate : {"/usr/bin/Xvfb", "/usr/local/bin/Xvfb"})
    if (Exists(candidate)) binary = candidate;
  if (binary.empty()) return;
  for (int number = 50 + getpid() % 200; number < 1000; ++number) {
    if (Exists("/tmp/.X" + std::to_string(number) + "-lock") || Exists("/tmp/.X11-unix/X" + std::to_string(number)))
      continue;
    display_ = ":" + std::to_string(number);
    pid_ = fork();
    if (pid_ == 0) {
      // No reset when the last client goes, so a probing connection does not close it for the next.
      execl(binary.c_str(), "Xvfb", display_.c_str(), "-screen", "0", "800x600x24", "-nolisten", "tcp", "-noreset",
            static_cast<char*>(nullptr));
      _exit(127);
    }
    if (pid_ < 0) return;
    // Ready once a client can connect.
    for (int i = 0; i < 200; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
      xcb_connection_t* c = xcb_connect(display_.c_str(), nullptr);
      const bool ok = !xcb_connection_has_error(c);
      xcb_disconnect(c);
      if (ok) return;
      int status;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {  // lost the race for the number
        pid_ = -1;
        break;
      }
    }
    Stop();
  }
}

PrivateXvfb::~PrivateXvfb() { Stop(); }

void SendButtonClick(xcb_connection_t* c, std::uint32_t window, int x, int y, std::uint8_t button) {
  for (uint8_t type : {XCB_BUTTON_PRESS, XCB_BUTTON_RELEASE}) {
    xcb_button_press_event_t event{};
    event.response_type = type;
    event.detail = button;
    event.event = window;
    event.root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    event.event_x = static_cast<int16_t>(x);
    event.event_y = static_cast<int16_t>(y);
    event.same_screen = 1;
    const uint32_t mask = type == XCB_BUTTON_PRESS ? XCB_EVENT_MASK_BUTTON_PRESS : XCB_EVENT_MASK_BUTTON_RELEASE;
    xcb_send_event(c, 0, window, mask, reinterpret_cast<const char*>(&event));
  }
  xcb_flush(c);
}

void PrivateXvfb::Stop() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  pid_ = -1;
}

}  // namespace sim::testing
