// A handler that turns every call it gets into one line ("PanelScroll(0, 45)", "SetWindow(Dialog)") for
// a sink: tests keep the lines, the markup viewer prints them.
#pragma once

#include <functional>
#include <string>

#include "panel/ui/handler_interface.h"

namespace panel_testing {

// Reports notifications through the sink and answers the queries with fixed or stored values,
// without a line. An instance deletes itself in Release, so it must be created with new and not
// also be deleted by its creator.
class NotificationHandler final : public IHandler {
 public:
  using Sink = std::function<void(const std::u16string& line)>;
  // An empty sink is allowed: Add then drops the line and still returns TRUE.
  NotificationHandler(std::u16string name, Sink sink) : name_(std::move(name)), sink_(std::move(sink)) {}

  void OnPanelScroll(BOOL bVertical, int pos) override;
  BOOL OnButtonClick(const std::u16string& name) override;
  BOOL OnButtonRClick(const std::u16string& name) override;
  BOOL OnButtonDblClick(const std::u16string& name) override;
  void OnComboBoxSelChange(const std::u16string& name, int index) override;
  BOOL OnTextBoxReturn(const std::u16string& name, const std::u16string& text) override;
  BOOL OnTextBoxContextMenu(const std::u16string& name) override;
  BOOL OnTextBoxCaretTimer(const std::u16string& name) override;
  BOOL OnTextBoxKillFocus(const std::u16string& name, const std::u16string& text) override;
  void OnMenuShow(const std::u16string& menuName, BOOL bShow) override;
  void OnMenuClosed(const std::u16string& menuName, int itemId, const std::u16string& itemName) override;
  BOOL OnSpeakerMoved(int index, float angle, float distance, BOOL bRedraw) override;
  BOOL OnSpeakerAnglesChanged(const float angles[8], BOOL bRedraw) override;
  void OnSpeakerPanelRedraw() override;
  BOOL OnSliderPosChanged(const std::u16string& name, float pos, int code) override;
  void OnSoundPlayStarted(int channel) override;
  void OnSoundPlayStopped(int channel) override;
  std::u16string GetName() override { return name_; }
  void OnInitialize() override;
  void OnNotify(int code) override;
  // The line names the window's element class: "SetWindow(Dialog)" for a dialog's root, "SetWindow(Panel)".
  void SetWindow(CLayerWnd* window) override;
  void OnDestroy() override;
  BOOL IsPageKept() override { return FALSE; }
  void Release() override;
  BOOL IsStale() override { return FALSE; }
  // The name is ignored, so controls count as visible and enabled even when the handler has no
  // knowledge of them.
  BOOL IsControlVisible(const std::u16string&) override { return TRUE; }
  BOOL IsControlEnabled(const std::u16string&) override { return TRUE; }

  // The pointer from the latest SetWindow call, null before the first. It is not owned, and
  // OnDestroy does not clear it; only SetWindow(nullptr) does.
  CLayerWnd* Window() const { return window_; }

 private:
  // Puts the name and a dot before the line: a handler named "Main" sends "Main.Notify(3)". The
  // result is TRUE with or without a sink, so callers can return it directly.
  BOOL Add(const std::u16string& line);
  std::u16string name_;
  Sink sink_;
  CLayerWnd* window_ = nullptr;
};

}  // namespace panel_testing
