/*
 * Turns handler notifications into text lines and passes them to one sink. The notification
 * methods format their numbers through N and F and hand the line to Add, which puts the handler's
 * name in front and calls the sink at once, so lines come out in call order. Those that return
 * BOOL pass on Add's TRUE. SetWindow also keeps its pointer, and Release ends the object's life
 * after its last line.
 */
#include "panel/ui/testing/notification_handler.h"

#include <string>

#include "panel/ui/window/layer_dialog.h"

namespace panel_testing {

namespace {

// Widening char by char is enough because the text holds only ASCII digits and perhaps a minus
// sign.
std::u16string N(long long value) {
  const std::string text = std::to_string(value);
  return std::u16string(text.begin(), text.end());
}

// %g keeps six significant digits and drops trailing zeros, so 45.0 reads "45" and 0.5 reads
// "0.5"; expected lines must be written that way.
std::u16string F(double value) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%g", value);
  const std::string text = buffer;
  return std::u16string(text.begin(), text.end());
}

}  // namespace

BOOL NotificationHandler::Add(const std::u16string& line) {
  if (sink_) sink_(name_ + u"." + line);
  return TRUE;
}

void NotificationHandler::OnPanelScroll(BOOL bVertical, int pos) {
  Add(u"PanelScroll(" + N(bVertical) + u", " + N(pos) + u")");
}
BOOL NotificationHandler::OnButtonClick(const std::u16string& name) { return Add(u"ButtonClick(" + name + u")"); }
BOOL NotificationHandler::OnButtonRClick(const std::u16string& name) { return Add(u"ButtonRClick(" + name + u")"); }
BOOL NotificationHandler::OnButtonDblClick(const std::u16string& name) {
  return Add(u"ButtonDblClick(" + name + u")");
}
void NotificationHandler::OnComboBoxSelChange(const std::u16string& name, int index) {
  Add(u"ComboBoxSelChange(" + name + u", " + N(index) + u")");
}
BOOL NotificationHandler::OnTextBoxReturn(const std::u16string& name, const std::u16string& text) {
  return Add(u"TextBoxReturn(" + name + u", " + text + u")");
}
BOOL NotificationHandler::OnTextBoxContextMenu(const std::u16string& name) {
  return Add(u"TextBoxContextMenu(" + name + u")");
}
BOOL NotificationHandler::OnTextBoxCaretTimer(const std::u16string& name) {
  return Add(u"TextBoxCaretTimer(" + name + u")");
}
BOOL NotificationHandler::OnTextBoxKillFocus(const std::u16string& name, const std::u16string& text) {
  return Add(u"TextBoxKillFocus(" + name + u", " + text + u")");
}
void NotificationHandler::OnMenuShow(const std::u16string& menuName, BOOL bShow) {
  Add(u"MenuShow(" + menuName + u", " + N(bShow) + u")");
}
void NotificationHandler::OnMenuClosed(const std::u16string& menuName, int itemId, const std::u16string& itemName) {
  Add(u"MenuClosed(" + menuName + u", " + N(itemId) + u", " + itemName + u")");
}
BOOL NotificationHandler::OnSpeakerMoved(int index, float angle, float distance, BOOL bRedraw) {
  return Add(u"SpeakerMoved(" + N(index) + u", " + F(angle) + u", " + F(distance) + u", " + N(bRedraw) + u")");
}
BOOL NotificationHandler::OnSpeakerAnglesChanged(const float angles[8], BOOL bRedraw) {
  std::u16string line = u"SpeakerAnglesChanged(";
  // Each angle brings its own trailing separator, so the redraw flag can follow the eighth
  // directly.
  for (int i = 0; i < 8; ++i) line += F(angles[i]) + u", ";
  return Add(line + N(bRedraw) + u")");
}
void NotificationHandler::OnSpeakerPanelRedraw() { Add(u"SpeakerPanelRedraw()"); }
BOOL NotificationHandler::OnSliderPosChanged(const std::u16string& name, float pos, int code) {
  return Add(u"SliderPosChanged(" + name + u", " + F(pos) + u", " + N(code) + u")");
}
void NotificationHandler::OnSoundPlayStarted(int channel) { Add(u"SoundPlayStarted(" + N(channel) + u")"); }
void NotificationHandler::OnSoundPlayStopped(int channel) { Add(u"SoundPlayStopped(" + N(channel) + u")"); }
void NotificationHandler::OnInitialize() { Add(u"Initialize()"); }
void NotificationHandler::OnNotify(int code) { Add(u"Notify(" + N(code) + u")"); }
void NotificationHandler::SetWindow(CLayerWnd* window) {
  window_ = window;
  // Null is tested first, since dynamic_cast gives null both for a null pointer and for a window
  // that is no CLayerDialog; the latter reads "Panel".
  const char* kind = !window ? "null" : dynamic_cast<CLayerDialog*>(window) ? "Dialog" : "Panel";
  const std::string k = kind;
  Add(u"SetWindow(" + std::u16string(k.begin(), k.end()) + u")");
}
void NotificationHandler::OnDestroy() { Add(u"Destroy()"); }
void NotificationHandler::Release() {
  // The line must go out before the delete, because Add reads name_ and sink_. The handler has to
  // come from new, and its pointer is dead once this returns.
  Add(u"Release()");
  delete this;
}

}  // namespace panel_testing
