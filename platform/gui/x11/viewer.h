// A window on an X11 display for a person to watch: the composed desktop (or a rectangle of it) 1:1,
// refreshed after presents and repaints at most 60 times per wall-clock second. Pointer, buttons, wheel
// and keys in it become injected input. Meant for the real-time clock.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "platform/gui/user_types.h"

namespace sim::gui {

struct ViewerOptions {
  std::optional<RECT> area;      // of the desktop; none: all of it
  std::string display;           // empty: $DISPLAY
  // The person asked to close the window (called on the viewer's thread, at each request); it stays,
  // drawn and taking input, until the viewer is destroyed. Also called, once, when the window is gone
  // without that: destroyed by another client, or its display lost.
  std::function<void()> closed;
};

class Viewer {
 public:
  ~Viewer();  // closes the window
  Viewer(const Viewer&) = delete;
  Viewer& operator=(const Viewer&) = delete;

  std::uint32_t XWindow() const { return window_; }
  // Images put to the window so far.
  unsigned Frames() const { return frames_.load(); }
  bool Closed() const { return closed_.load(); }

 private:
  friend std::unique_ptr<Viewer> OpenViewer(const ViewerOptions&, std::string*);
  struct Connection;
  Viewer() = default;
  void Run();
  void TellClosed();

  std::unique_ptr<Connection> connection_;
  std::uint32_t window_ = 0;
  RECT area_{};
  std::function<void()> closedCallback_;
  std::atomic<unsigned> frames_{0};
  std::atomic<bool> closed_{false};
  std::atomic<bool> stop_{false};
  bool gone_ = false;  // the window was destroyed from outside or the display lost; the viewer's thread's until it ends
  std::thread thread_;
};

// The size of the display's screen (empty `display`: $DISPLAY), or none without a display, with the reason
// in *error when given (as OpenViewer gives it).
std::optional<SIZE> DisplayScreenSize(const std::string& display = std::string(), std::string* error = nullptr);

// Null with `error` set when there is no display (DISPLAY unset, or it cannot be opened); everything
// stays headless then.
std::unique_ptr<Viewer> OpenViewer(const ViewerOptions& options, std::string* error);

}  // namespace sim::gui
