// Buttons on a skinned dialog under a panel whose handler records every call, so that a test can read
// the controls from inside a notification; images made in memory or as files on the machine.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "panel/ui/controls/skin_button.h"
#include "panel/ui/controls/skin_panel.h"
#include "panel/ui/testing/notification_handler.h"
#include "panel/ui/testing/skin_test_host.h"
#include "platform/gui/gdiplus/gdiplus.h"

namespace panel_testing {

// A button whose face slots a test can fill with images made in memory.
template <typename Base = CxSkinButton>
class FaceButton : public Base {
 public:
  void SetNormal(Gdiplus::Bitmap* image) { Replace(this->m_pNormal, image); }
  void SetDown(Gdiplus::Bitmap* image) { Replace(this->m_pDown, image); }

 private:
  static void Replace(Gdiplus::Bitmap*& slot, Gdiplus::Bitmap* image) {
    delete slot;
    slot = image;
  }
};

// Vertical bands of colours, each `widths[i]` columns wide.
inline Gdiplus::Bitmap* BandedImage(const std::vector<int>& widths, const std::vector<std::uint32_t>& colours,
                                    int height) {
  int total = 0;
  for (int w : widths) total += w;
  auto* image = new Gdiplus::Bitmap(total, height);
  int x = 0;
  for (size_t i = 0; i < widths.size(); ++i)
    for (int c = 0; c < widths[i]; ++c, ++x)
      for (int y = 0; y < height; ++y) image->SetPixel(x, y, Gdiplus::Color(colours[i]));
  return image;
}

// A panel filling the host with a handler whose lines ("PanelHandler.ButtonClick(Go)") are kept; `onLine`
// runs inside each button notification. The handler may outlive the test's locals (the dialog releases
// it), so what it writes to is shared with it.
struct HandledPanel {
  struct State {
    std::vector<std::u16string> lines;
    std::function<void(const std::u16string&)> onLine;
  };
  HandledPanel(SkinTestHost& host, RECT rect = RECT{0, 0, 300, 200})
      : panel(host.Add(new CxSkinPanel, rect)), state(std::make_shared<State>()) {
    auto* handler = new NotificationHandler(u"PanelHandler", [s = state](const std::u16string& line) {
      s->lines.push_back(line);
      if (s->onLine && line.find(u"Button") != std::u16string::npos) s->onLine(line);
    });
    panel->SetHandler(handler);
  }
  // Before the host goes: nothing the notifications captured is used again.
  ~HandledPanel() { state->onLine = nullptr; }
  std::vector<std::u16string>& Lines() { return state->lines; }
  void OnLine(std::function<void(const std::u16string&)> call) { state->onLine = std::move(call); }

  CxSkinPanel* panel;
  std::shared_ptr<State> state;
};

}  // namespace panel_testing
