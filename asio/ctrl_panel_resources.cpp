// The module resources of "Asiolink.dll": the settings dialog 101 and its picture, bitmap 102.
#include <cmath>
#include <cstdint>
#include <vector>

#include "asio/ctrl_panel_dlg.h"
#include "asio/ctrl_panel_resources.h"
#include "platform/gui/controls.h"
#include "platform/gui/dialog.h"
#include "platform/gui/resources.h"
#include "platform/gui/window.h"

namespace {

constexpr int kPictureWidth = 78;
constexpr int kPictureHeight = 29;

// The picture is drawn with a palette of its own, as an 8-bit image: sixteen shades of blue from top to
// bottom, then the frame, the letters and the wave.
constexpr int kShades = 16;
constexpr uint8_t kFrame = 16, kLetter = 17, kWave = 18;

uint32_t PaletteColour(uint8_t index) {
  if (index < kShades) {
    const int r = 0x0A + (0x1F - 0x0A) * index / (kShades - 1);
    const int g = 0x1A + (0x4F - 0x1A) * index / (kShades - 1);
    const int b = 0x3A + (0x8F - 0x3A) * index / (kShades - 1);
    return 0xFF000000u | uint32_t(r) << 16 | uint32_t(g) << 8 | uint32_t(b);
  }
  switch (index) {
    case kFrame: return 0xFF08101Fu;
    case kLetter: return 0xFFFFFFFFu;
    default: return 0xFF40E0D0u;
  }
}

// Five by seven cells, top row first, the left column in the highest of five bits.
constexpr uint8_t kGlyphA[7] = {0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11};
constexpr uint8_t kGlyphS[7] = {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E};
constexpr uint8_t kGlyphI[7] = {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x1F};
constexpr uint8_t kGlyphO[7] = {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E};

std::vector<uint8_t> DrawPicture() {
  std::vector<uint8_t> pixels(size_t(kPictureWidth) * kPictureHeight);
  auto set = [&](int x, int y, uint8_t index) {
    if (x >= 0 && x < kPictureWidth && y >= 0 && y < kPictureHeight) pixels[size_t(y) * kPictureWidth + x] = index;
  };
  for (int y = 0; y < kPictureHeight; ++y)
    for (int x = 0; x < kPictureWidth; ++x) set(x, y, uint8_t(y * kShades / kPictureHeight));
  for (int x = 0; x < kPictureWidth; ++x) {
    set(x, 0, kFrame);
    set(x, kPictureHeight - 1, kFrame);
  }
  for (int y = 0; y < kPictureHeight; ++y) {
    set(0, y, kFrame);
    set(kPictureWidth - 1, y, kFrame);
  }
  // "ASIO" at twice the cell size.
  const uint8_t* const word[] = {kGlyphA, kGlyphS, kGlyphI, kGlyphO};
  for (int letter = 0; letter < 4; ++letter)
    for (int row = 0; row < 7; ++row)
      for (int column = 0; column < 5; ++column)
        if (word[letter][row] & (0x10 >> column))
          for (int dy = 0; dy < 2; ++dy)
            for (int dx = 0; dx < 2; ++dx) set(4 + letter * 12 + column * 2 + dx, 7 + row * 2 + dy, kLetter);
  // One period and a half of a wave beside the word.
  for (int x = 54; x <= 74; ++x) {
    const int y = 14 - int(std::lround(7 * std::sin((x - 54) * 3 * 3.14159265358979 / 20)));
    set(x, y, kWave);
    set(x, y + 1, kWave);
  }
  return pixels;
}

}  // namespace

sim::gui::BitmapResource AsioPanelPicture() {
  sim::gui::BitmapResource bitmap;
  bitmap.width = kPictureWidth;
  bitmap.height = kPictureHeight;
  for (uint8_t index : DrawPicture()) bitmap.argb.push_back(PaletteColour(index));
  return bitmap;
}

void FillAsiolinkResources(sim::gui::ResourceTable& table) {
  constexpr DWORD kLabel = WS_VISIBLE | SS_LEFT | SS_CENTERIMAGE;
  constexpr DWORD kList = WS_VISIBLE | WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWNLIST;
  sim::gui::DialogTemplate dialog;
  dialog.style = WS_POPUP | WS_VISIBLE | WS_CAPTION | DS_MODALFRAME | DS_SETFONT;
  dialog.caption = u"ASIO Control Panel";
  dialog.fontName = u"MS Sans Serif";
  dialog.pointSize = 8;
  dialog.cx = 110;
  dialog.cy = 140;
  dialog.items = {
      {u"Button", u"OK", IDOK, WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, 0, 15, 121, 35, 14},
      {u"Button", u"CANCEL", IDCANCEL, WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, 0, 60, 121, 35, 14},
      {u"Static", u"#102", 0xFFFF, WS_VISIBLE | SS_BITMAP | SS_SUNKEN | SS_REALSIZEIMAGE, WS_EX_STATICEDGE, 24, 12, 55,
       24},
      {u"Static", u"Bit-Depth :", 0xFFFF, kLabel, 0, 12, 49, 40, 14},
      {u"ComboBox", u"", IDC_ASIO_BIT_DEPTH, kList, 0, 51, 49, 48, 100},
      {u"Static", u"Latency :", 0xFFFF, kLabel, 0, 12, 79, 40, 14},
      {u"ComboBox", u"", IDC_ASIO_LATENCY, kList, 0, 51, 79, 48, 100},
  };
  table.AddDialog(MAKEINTRESOURCEW(IDD_ASIO_CONTROL_PANEL), dialog);
  table.AddBitmap(MAKEINTRESOURCEW(IDB_ASIO_PANEL_PICTURE), AsioPanelPicture());
}

namespace {
// Filled when the module loads, under its file name.
const sim::gui::ResourceRegistration kResources(u"Asiolink.dll", FillAsiolinkResources);
}  // namespace
