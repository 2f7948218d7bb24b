// A small root over a platform window and elements that record what reaches them.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "panel/ui/controls/skin_slider.h"
#include "panel/ui/window/layer_wnd.h"
#include "platform/gui/window.h"

namespace layer_test {

// The middle of `control` on the screen, where a click on it goes; `host` is the window it draws in.
inline POINT ScreenCentreOf(HWND host, CLayerWnd* control) {
  RECT r{};
  control->GetHostRect(&r);
  POINT p{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
  ::ClientToScreen(host, &p);
  return p;
}

// The middle of the slider's thumb on the screen, where a drag of it starts.
inline POINT ThumbScreenCentreOf(HWND host, CxSkinSlider* slider) {
  const RECT thumb = slider->GetThumbRect();
  RECT r{};
  slider->GetHostRect(&r);
  POINT p{r.left + (thumb.left + thumb.right) / 2, r.top + (thumb.top + thumb.bottom) / 2};
  ::ClientToScreen(host, &p);
  return p;
}

// Every call an element got, as "name:what", in order.
inline std::vector<std::string>& Log() {
  static std::vector<std::string> log;
  return log;
}

class RecordingElement : public CLayerWnd {
 public:
  RecordingElement(std::string name, BOOL container) : label_(std::move(name)), container_(container) {}

  void OnLButtonDown(UINT flags, CPoint p) override { Note("ldown", p); CLayerWnd::OnLButtonDown(flags, p); }
  void OnRButtonDown(UINT flags, CPoint p) override { Note("rdown", p); CLayerWnd::OnRButtonDown(flags, p); }
  void OnLButtonUp(UINT flags, CPoint p) override { Note("lup", p); CLayerWnd::OnLButtonUp(flags, p); }
  void OnLButtonDblClk(UINT flags, CPoint p) override { Note("ldbl", p); CLayerWnd::OnLButtonDblClk(flags, p); }
  void OnRButtonUp(UINT flags, CPoint p) override { Note("rup", p); CLayerWnd::OnRButtonUp(flags, p); }
  void OnMouseMove(UINT flags, CPoint p) override { Note("move", p); CLayerWnd::OnMouseMove(flags, p); }
  LRESULT OnMouseLeave() override {
    Log().push_back(label_ + ":leave");
    return CLayerWnd::OnMouseLeave();
  }
  void OnKeyDown(UINT key, UINT repeat, UINT flags) override {
    Log().push_back(label_ + ":key");
    CLayerWnd::OnKeyDown(key, repeat, flags);
  }
  BOOL PreTranslateMessage(MSG* message) override {
    Log().push_back(label_ + ":pretranslate");
    return CLayerWnd::PreTranslateMessage(message);
  }
  void OnKillFocus() override { Log().push_back(label_ + ":killfocus"); }
  BOOL IsContainer() override { return container_; }
  BOOL HitTest(CPoint point, BOOL pressTest) override {
    if (pressTest && refusePress_) return FALSE;
    return CLayerWnd::HitTest(point, pressTest);
  }
  BOOL NeedsFrameRedraw() override { return needsFrameRedraw_; }

  void RefusePress() { refusePress_ = TRUE; }
  void SetNeedsFrameRedraw(BOOL needs) { needsFrameRedraw_ = needs; }
  const std::string& Label() const { return label_; }

 private:
  void Note(const char* what, CPoint p) {
    Log().push_back(label_ + ":" + what + "@" + std::to_string(p.x) + "," + std::to_string(p.y));
  }
  std::string label_;
  BOOL container_;
  BOOL refusePress_ = FALSE;
  BOOL needsFrameRedraw_ = FALSE;
};

struct Invalidation {
  RECT rect;
  BOOL full;
};

// The root: records the invalidations that reach it and keeps focus, capture and hover as a skinned
// dialog's root does (the old focus element gets its kill-focus).
class TestRoot : public CLayerWnd {
 public:
  TestRoot() = default;
  ~TestRoot() override {
    DestroyChildren();
    if (host_.m_hWnd) host_.DestroyWindow();
  }

  // Binds the root to a new popup window at (x, y).
  void AttachWindow(int x, int y, int width, int height) {
    host_.CreateEx(0, AfxRegisterWndClass(0), u"", WS_POPUP, x, y, width, height, nullptr, nullptr);
    SetHostWnd(&host_);
    m_rect = RECT{0, 0, width, height};
  }

  void InvalidateRect(const RECT& rect, BOOL full) override {
    invalidations.push_back(Invalidation{rect, full});
    if (onInvalidate) onInvalidate();
  }
  void SetFocusElement(CLayerWnd* element) override {
    if (focus_ == element) return;
    CLayerWnd* old = focus_;
    focus_ = element;
    if (old) old->OnKillFocus();
  }
  CLayerWnd* GetFocusElement() override { return focus_; }
  void RedrawElement(CLayerWnd* element) override { redrawn.push_back(element); }
  void SetCaptureElement(CLayerWnd* element) override { capture_ = element; }
  CLayerWnd* GetCaptureElement() override { return capture_; }
  void ForgetHoverElement(CLayerWnd* element) override {
    if (hovered == element) hovered = nullptr;
  }

  std::vector<Invalidation> invalidations;
  std::vector<CLayerWnd*> redrawn;
  std::function<void()> onInvalidate;
  CLayerWnd* hovered = nullptr;
  CWnd host_;

 private:
  CLayerWnd* focus_ = nullptr;
  CLayerWnd* capture_ = nullptr;
};

inline RecordingElement* Add(CLayerWnd* parent, std::string name, RECT rect, BOOL container = FALSE) {
  auto* element = new RecordingElement(std::move(name), container);
  element->Create(rect, parent, 0);
  return element;
}

}  // namespace layer_test
