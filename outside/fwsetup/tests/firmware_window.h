// What a person does in "fwsetup --interactive --window" on a private Xvfb, by the pixels of the window:
// the firmware program's dialog stands at the window's top left, its boxes centred over it.
#pragma once

#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <thread>

#include "platform/testing/private_xvfb.h"

namespace fwsetup_window {

struct Point {
  int x, y;
};

// The dialog's "Read Firmware" and "Force Write" buttons.
inline constexpr Point kReadFirmware{70, 241};
inline constexpr Point kForceWrite{443, 241};
// The open-file dialog: a point of its title bar, and its OK button.
inline constexpr Point kOpenTitle{300, 142};
inline constexpr Point kOpenOk{337, 208};
// A point of the title bar of the box that says "Write Firmware Completed".
inline constexpr Point kBoxTitle{250, 131};

// A title bar's blue, where the dialog shows its grey face.
inline bool ShowsATitleBar(xcb_connection_t* c, std::uint32_t window, Point at) {
  const std::uint32_t pixel = sim::testing::WindowPixel(c, window, at.x, at.y);
  const int red = static_cast<int>(pixel >> 16), blue = static_cast<int>(pixel & 0xFF);
  return blue > red + 40;
}

// Waits at most `seconds` for `shown`, looking every 50 ms; `poke` comes before each look.
template <typename Shown, typename Poke>
bool WaitUntil(Shown shown, Poke poke, int seconds) {
  for (int i = 0; i < seconds * 20; ++i) {
    poke();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (shown()) return true;
  }
  return false;
}

// Opens the open-file dialog: "Read Firmware" is clicked until the dialog shows (the button is enabled
// once the program has read the card). False when it did not come within 60 s.
inline bool OpenFileDialog(xcb_connection_t* c, std::uint32_t window) {
  int clicks = 0;
  return WaitUntil([&] { return ShowsATitleBar(c, window, kOpenTitle); },
                   [&] {
                     if (clicks++ % 10 == 0) sim::testing::SendButtonClick(c, window, kReadFirmware.x, kReadFirmware.y);
                   },
                   60);
}

// From the open-file dialog: takes the proposed image and starts its forced write.
inline void StartForcedWrite(xcb_connection_t* c, std::uint32_t window) {
  sim::testing::SendButtonClick(c, window, kOpenOk.x, kOpenOk.y);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  sim::testing::SendButtonClick(c, window, kForceWrite.x, kForceWrite.y);
}

// Waits at most 60 s for the box that ends a write.
inline bool WaitForWriteCompletedBox(xcb_connection_t* c, std::uint32_t window) {
  return WaitUntil([&] { return ShowsATitleBar(c, window, kBoxTitle); }, [] {}, 60);
}

}  // namespace fwsetup_window
