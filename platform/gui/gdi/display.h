// The headless display: the desktop composed from the visible top-level windows, each window's last
// image, PNG files, and the changes a viewer follows.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/gui/user_types.h"

namespace sim::gui {

// Premultiplied ARGB, top row first.
struct Image {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> argb;
  std::uint32_t At(int x, int y) const { return argb[static_cast<size_t>(y) * width + x]; }
  bool Empty() const { return argb.empty(); }
};

// The screen (the primary monitor's size): the desktop colour (COLOR_BACKGROUND) with every visible
// top-level window composed bottom to top. Ordinary windows are opaque; a layered window is laid over
// premultiplied with pixel alpha x constant alpha / 255.
Image DesktopSnapshot();
// A window's image with its frame and child windows; a layered window's is what UpdateLayeredWindow
// gave. Empty for an unknown window.
Image WindowImage(HWND window);
// A rectangle of an image (clipped to it).
Image Crop(const Image& image, const RECT& rect);

// Writes the image as PNG (the file is replaced atomically); false on failure.
bool WritePng(const Image& image, const std::string& path);

// Presents of a layered window through UpdateLayeredWindow.
unsigned PresentCount(HWND window);
// Called on the presenting thread after every present of a layered window, outside the drawing lock
// (a tool that records each frame); an empty hook removes it.
void SetPresentHook(std::function<void(HWND window)> hook);
void NotePresent(HWND window);
// The constant alpha a layered window is shown with (255 for an unknown window).
BYTE LayeredConstantAlpha(HWND window);
// Bumped by every change of what is shown (drawing, presents, windows going).
unsigned long long DisplayChanges();

}  // namespace sim::gui
