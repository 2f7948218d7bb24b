/*
 * Forks an Xvfb on a free display number and waits until a client can connect, then offers helpers
 * that act on its windows over a caller's xcb connection. The constructor does all the starting;
 * pid_ is the state that tells whether a server is owned, and Stop() ends and reaps it. The input
 * helpers build raw events and send them to one window, flushing so they leave at once. The query
 * helpers make blocking round trips and free each reply themselves.
 */
#include "platform/testing/private_xvfb.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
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
  // The process id spreads the first try, so test processes running side by side tend to start
  // apart: id 1234 begins at 50 + 34 = 84.
  for (int number = 50 + getpid() % 200; number < 1000; ++number) {
    if (Exists("/tmp/.X" + std::to_string(number) + "-lock") || Exists("/tmp/.X11-unix/X" + std::to_string(number)))
      continue;
    display_ = ":" + std::to_string(number);
    pid_ = fork();
    if (pid_ == 0) {
      // No reset when the last client goes, so a probing connection does not close it for the next.
      execl(binary.c_str(), "Xvfb", display_.c_str(), "-screen", "0", "800x600x24", "-nolisten", "tcp", "-noreset",
            static_cast<char*>(nullptr));
      // Reached only when execl failed. _exit keeps the child from running the parent's exit
      // handlers or flushing its copied stdio buffers.
      _exit(127);
    }
    if (pid_ < 0) return;
    // Ready once a client can connect.
    for (int i = 0; i < 200; ++i) {
      // At most 200 tries of 25 ms, about 5 s of sleeping for each display number.
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
      xcb_connection_t* c = xcb_connect(display_.c_str(), nullptr);
      // xcb_connect gives back a connection object even on failure, so the error is asked for
      // separately and the object is released either way.
      const bool ok = !xcb_connection_has_error(c);
      xcb_disconnect(c);
      if (ok) return;
      int status;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {  // lost the race for the number
        // The child is already reaped here; forgetting its id keeps Stop() from signalling a
        // process that may since have taken that id.
        pid_ = -1;
        break;
      }
    }
    // Ends a server that ran but never accepted a client; after the break above pid_ is -1 and
    // this does nothing. The loop then tries the next number.
    Stop();
  }
}

PrivateXvfb::~PrivateXvfb() { Stop(); }

namespace {

// Press, release and motion events share one layout.
void SendPointerEvent(xcb_connection_t* c, std::uint32_t window, int x, int y, uint8_t type, uint8_t detail,
                      uint32_t mask) {
  xcb_button_press_event_t event{};
  event.response_type = type;
  event.detail = detail;
  event.event = window;
  event.root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  event.event_x = static_cast<int16_t>(x);
  event.event_y = static_cast<int16_t>(y);
  event.same_screen = 1;
  // No propagation to parent windows: the event goes to the clients that selected `mask` on this
  // very window.
  xcb_send_event(c, 0, window, mask, reinterpret_cast<const char*>(&event));
}

// Creates the atom if the server does not know it yet; 0 when no reply comes.
xcb_atom_t AtomNamed(xcb_connection_t* c, const char* name) {
  xcb_intern_atom_reply_t* reply =
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
  const xcb_atom_t atom = reply ? reply->atom : 0;
  std::free(reply);
  return atom;
}

}  // namespace

void SendButton(xcb_connection_t* c, std::uint32_t window, int x, int y, bool down, std::uint8_t button) {
  if (down)
    SendPointerEvent(c, window, x, y, XCB_BUTTON_PRESS, button, XCB_EVENT_MASK_BUTTON_PRESS);
  else
    SendPointerEvent(c, window, x, y, XCB_BUTTON_RELEASE, button, XCB_EVENT_MASK_BUTTON_RELEASE);
  xcb_flush(c);
}

void SendButtonClick(xcb_connection_t* c, std::uint32_t window, int x, int y, std::uint8_t button) {
  SendButton(c, window, x, y, true, button);
  SendButton(c, window, x, y, false, button);
}

void SendPointerMove(xcb_connection_t* c, std::uint32_t window, int x, int y) {
  SendPointerEvent(c, window, x, y, XCB_MOTION_NOTIFY, 0, XCB_EVENT_MASK_POINTER_MOTION);
  xcb_flush(c);
}

void SendWindowClose(xcb_connection_t* c, std::uint32_t window) {
  xcb_client_message_event_t close{};
  close.response_type = XCB_CLIENT_MESSAGE;
  close.format = 32;
  close.window = window;
  close.type = AtomNamed(c, "WM_PROTOCOLS");
  close.data.data32[0] = AtomNamed(c, "WM_DELETE_WINDOW");
  // With an empty event mask the X server delivers to the client that created the window, whatever
  // events it selected.
  xcb_send_event(c, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&close));
  xcb_flush(c);
}

std::uint32_t FindTopLevelWindow(xcb_connection_t* c, const std::string& title) {
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr);
  if (!tree) return 0;
  std::uint32_t found = 0;
  const xcb_window_t* children = xcb_query_tree_children(tree);
  // Looks only at the root's direct children and stops at the first match. The 256 in the property
  // request counts 4-byte units, so up to 1024 bytes of name are compared.
  for (int i = 0; i < xcb_query_tree_children_length(tree) && !found; ++i) {
    xcb_get_property_reply_t* name = xcb_get_property_reply(
        c, xcb_get_property(c, 0, children[i], XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 0, 256), nullptr);
    if (name && std::string(static_cast<const char*>(xcb_get_property_value(name)),
                            xcb_get_property_value_length(name)) == title)
      found = children[i];
    std::free(name);
  }
  std::free(tree);
  return found;
}

std::uint32_t WindowPixel(xcb_connection_t* c, std::uint32_t window, int x, int y) {
  xcb_get_image_reply_t* image = xcb_get_image_reply(
      c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, window, static_cast<int16_t>(x), static_cast<int16_t>(y), 1, 1, ~0u),
      nullptr);
  std::uint32_t pixel = 0;
  if (image && xcb_get_image_data_length(image) >= 4) std::memcpy(&pixel, xcb_get_image_data(image), 4);
  std::free(image);
  // The top byte of a 32-bit pixel carries no colour at depth 24, so it is cleared to give
  // 0xRRGGBB.
  return pixel & 0xFFFFFF;
}

// Safe to repeat, as pid_ becomes -1. The test for a positive id matters: kill(-1) would signal
// every process the user may signal.
void PrivateXvfb::Stop() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  pid_ = -1;
}

}  // namespace sim::testing
