// The handler interface: the panel listener is its primary base, every listener base reaches the one
// handler, and the handler is destroyed through its own pointer only.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <type_traits>
#include <vector>

#include "panel/ui/handler_interface.h"
#include "platform/base/wstring.h"

namespace {

static_assert(std::is_abstract_v<IHandler>);
static_assert(std::has_virtual_destructor_v<IHandler>);
static_assert(!std::has_virtual_destructor_v<IxSkinButtonListener>, "no listener owns the handler");
static_assert(std::is_empty_v<IEventListener>);

std::string U8(const std::u16string& text) { return sim::Utf16ToUtf8(text); }

class CLoggingHandler : public IHandler {
 public:
  explicit CLoggingHandler(std::vector<std::string>& log) : log_(log) {}
  ~CLoggingHandler() override { log_.push_back("destroyed"); }

  void OnPanelScroll(BOOL bVertical, int pos) override { Log("Scroll(" + std::to_string(bVertical) + ", " + std::to_string(pos) + ")"); }
  std::u16string GetName() override { return u"Logging"; }
  void OnInitialize() override { Log("Initialize"); }
  void OnNotify(int code) override { Log("Notify(" + std::to_string(code) + ")"); }
  void SetWindow(CLayerWnd* window) override { Log(window ? "SetWindow" : "SetWindow(null)"); }
  void OnDestroy() override { Log("Destroy"); }
  BOOL IsPageKept() override { return FALSE; }
  void Release() override { delete this; }
  BOOL IsStale() override { return TRUE; }
  BOOL IsControlVisible(const std::u16string& name) override { return name != u"Hidden"; }
  BOOL IsControlEnabled(const std::u16string& name) override { return name != u"Off"; }
  BOOL OnButtonClick(const std::u16string& name) override { return Log("Click(" + U8(name) + ")"); }
  BOOL OnButtonRClick(const std::u16string& name) override { return Log("RClick(" + U8(name) + ")"); }
  BOOL OnButtonDblClick(const std::u16string& name) override { return Log("DblClick(" + U8(name) + ")"); }
  void OnComboBoxSelChange(const std::u16string& name, int index) override {
    Log("SelChange(" + U8(name) + ", " + std::to_string(index) + ")");
  }
  BOOL OnTextBoxReturn(const std::u16string& name, const std::u16string& text) override {
    return Log("Return(" + U8(name) + ", " + U8(text) + ")");
  }
  BOOL OnTextBoxContextMenu(const std::u16string& name) override { return Log("ContextMenu(" + U8(name) + ")"); }
  BOOL OnTextBoxCaretTimer(const std::u16string& name) override { return Log("Caret(" + U8(name) + ")"); }
  BOOL OnTextBoxKillFocus(const std::u16string& name, const std::u16string& text) override {
    return Log("KillFocus(" + U8(name) + ", " + U8(text) + ")");
  }
  void OnMenuShow(const std::u16string& menuName, BOOL bShow) override {
    Log("MenuShow(" + U8(menuName) + ", " + std::to_string(bShow) + ")");
  }
  void OnMenuClosed(const std::u16string& menuName, int itemId, const std::u16string& itemName) override {
    Log("MenuClosed(" + U8(menuName) + ", " + std::to_string(itemId) + ", " + U8(itemName) + ")");
  }
  BOOL OnSpeakerMoved(int index, float angle, float distance, BOOL bRedraw) override {
    return Log("Moved(" + std::to_string(index) + ", " + std::to_string(angle) + ", " + std::to_string(distance) +
               ", " + std::to_string(bRedraw) + ")");
  }
  BOOL OnSpeakerAnglesChanged(const float angles[8], BOOL bRedraw) override {
    return Log("Angles(" + std::to_string(angles[0]) + ".." + std::to_string(angles[7]) + ", " +
               std::to_string(bRedraw) + ")");
  }
  void OnSpeakerPanelRedraw() override { Log("PanelRedraw"); }
  BOOL OnSliderPosChanged(const std::u16string& name, float pos, int code) override {
    return Log("Slider(" + U8(name) + ", " + std::to_string(pos) + ", " + std::to_string(code) + ")");
  }
  void OnSoundPlayStarted(int channel) override { Log("Started(" + std::to_string(channel) + ")"); }
  void OnSoundPlayStopped(int channel) override { Log("Stopped(" + std::to_string(channel) + ")"); }

 private:
  BOOL Log(const std::string& line) {
    log_.push_back(line);
    return TRUE;
  }
  std::vector<std::string>& log_;
};

TEST(HandlerInterfaceTest, EveryListenerBaseReachesTheOneHandler) {
  std::vector<std::string> log;
  IHandler* handler = new CLoggingHandler(log);
  EXPECT_EQ(static_cast<void*>(static_cast<IxSkinPanelListener*>(handler)), static_cast<void*>(handler))
      << "the panel listener is the primary base";

  const float angles[8] = {0.5f, 1, 2, 3, 4, 5, 6, 7.25f};
  struct Case {
    std::function<void()> call;
    std::string line;
  };
  const Case cases[] = {
      {[&] { static_cast<IxSkinPanelListener*>(handler)->OnPanelScroll(TRUE, 40); }, "Scroll(1, 40)"},
      {[&] { static_cast<IxSkinButtonListener*>(handler)->OnButtonClick(u"Button1"); }, "Click(Button1)"},
      {[&] { static_cast<IxSkinButtonListener*>(handler)->OnButtonRClick(u"Button1"); }, "RClick(Button1)"},
      {[&] { static_cast<IxSkinButtonListener*>(handler)->OnButtonDblClick(u"Button1"); }, "DblClick(Button1)"},
      {[&] { static_cast<IxSkinComboBoxListener*>(handler)->OnComboBoxSelChange(u"", 2); }, "SelChange(, 2)"},
      {[&] { static_cast<IxSkinTextBoxListener*>(handler)->OnTextBoxReturn(u"Name", u"abc"); }, "Return(Name, abc)"},
      {[&] { static_cast<IxSkinTextBoxListener*>(handler)->OnTextBoxContextMenu(u"Name"); }, "ContextMenu(Name)"},
      {[&] { static_cast<IxSkinTextBoxListener*>(handler)->OnTextBoxCaretTimer(u"Name"); }, "Caret(Name)"},
      {[&] { static_cast<IxSkinTextBoxListener*>(handler)->OnTextBoxKillFocus(u"Name", u"x"); }, "KillFocus(Name, x)"},
      {[&] { static_cast<IxSkinMenuListener*>(handler)->OnMenuShow(u"Jack", TRUE); }, "MenuShow(Jack, 1)"},
      {[&] { static_cast<IxSkinMenuListener*>(handler)->OnMenuClosed(u"Jack", 3, u"Item3"); }, "MenuClosed(Jack, 3, Item3)"},
      {[&] { static_cast<IPanelVirtualSpeakerListener*>(handler)->OnSpeakerMoved(2, 1.5f, 0.75f, TRUE); },
       "Moved(2, 1.500000, 0.750000, 1)"},
      {[&] { static_cast<IPanelVirtualSpeakerListener*>(handler)->OnSpeakerAnglesChanged(angles, FALSE); },
       "Angles(0.500000..7.250000, 0)"},
      {[&] { static_cast<IPanelVirtualSpeakerListener*>(handler)->OnSpeakerPanelRedraw(); }, "PanelRedraw"},
      {[&] { static_cast<IxSkinSliderListener*>(handler)->OnSliderPosChanged(u"Vol", 0.5f, 0); }, "Slider(Vol, 0.500000, 0)"},
      {[&] { static_cast<ISoundPlayListener*>(handler)->OnSoundPlayStarted(4); }, "Started(4)"},
      {[&] { static_cast<ISoundPlayListener*>(handler)->OnSoundPlayStopped(4); }, "Stopped(4)"},
      {[&] { handler->OnNotify(7); }, "Notify(7)"},
  };
  for (const Case& c : cases) {
    log.clear();
    c.call();
    EXPECT_EQ(log, std::vector<std::string>{c.line});
  }
  EXPECT_EQ(handler->GetName(), u"Logging");
  EXPECT_FALSE(handler->IsControlVisible(u"Hidden"));
  EXPECT_TRUE(handler->IsControlEnabled(u"On"));
  log.clear();
  handler->Release();
  EXPECT_EQ(log, std::vector<std::string>{"destroyed"});
}

}  // namespace
