// The handler interface's layout: the panel listener is its primary base, and the handler is destroyed
// through its own pointer only.
#include <gtest/gtest.h>

#include <string>
#include <type_traits>

#include "panel/ui/handler_interface.h"

namespace {

// These checks run at compile time, so a change to the interfaces that breaks one stops the build
// instead of failing a test run. Being abstract is what makes the stub class below necessary:
// IHandler itself cannot be instantiated.
static_assert(std::is_abstract_v<IHandler>);
static_assert(std::has_virtual_destructor_v<IHandler>);
// Without a virtual destructor, deleting a handler through this listener pointer would be
// undefined behaviour. Code that holds only the listener must therefore leave the deletion to
// whoever holds the IHandler pointer.
static_assert(!std::has_virtual_destructor_v<IxSkinButtonListener>, "no listener owns the handler");
// An empty class has no data members and no virtual functions, so it brings no table pointer of
// its own into a class that derives from it.
static_assert(std::is_empty_v<IEventListener>);

// Gives each override an empty body or a neutral result so that a handler object can exist at all.
// A new pure virtual in the interface needs an override here too, otherwise the stub stays
// abstract and the test no longer compiles.
class CStubHandler : public IHandler {
 public:
  void OnPanelScroll(BOOL bVertical, int pos) override {}
  std::u16string GetName() override { return {}; }
  void OnInitialize() override {}
  void OnNotify(int code) override {}
  void SetWindow(CLayerWnd* window) override {}
  void OnDestroy() override {}
  BOOL IsPageKept() override { return FALSE; }
  void Release() override {}
  BOOL IsStale() override { return FALSE; }
  BOOL IsControlVisible(const std::u16string& name) override { return FALSE; }
  BOOL IsControlEnabled(const std::u16string& name) override { return FALSE; }
  BOOL OnButtonClick(const std::u16string& name) override { return FALSE; }
  BOOL OnButtonRClick(const std::u16string& name) override { return FALSE; }
  BOOL OnButtonDblClick(const std::u16string& name) override { return FALSE; }
  void OnComboBoxSelChange(const std::u16string& name, int index) override {}
  BOOL OnTextBoxReturn(const std::u16string& name, const std::u16string& text) override { return FALSE; }
  BOOL OnTextBoxContextMenu(const std::u16string& name) override { return FALSE; }
  BOOL OnTextBoxCaretTimer(const std::u16string& name) override { return FALSE; }
  BOOL OnTextBoxKillFocus(const std::u16string& name, const std::u16string& text) override { return FALSE; }
  void OnMenuShow(const std::u16string& menuName, BOOL bShow) override {}
  void OnMenuClosed(const std::u16string& menuName, int itemId, const std::u16string& itemName) override {}
  BOOL OnSpeakerMoved(int index, float angle, float distance, BOOL bRedraw) override { return FALSE; }
  BOOL OnSpeakerAnglesChanged(const float angles[8], BOOL bRedraw) override { return FALSE; }
  void OnSpeakerPanelRedraw() override {}
  BOOL OnSliderPosChanged(const std::u16string& name, float pos, int code) override { return FALSE; }
  void OnSoundPlayStarted(int channel) override {}
  void OnSoundPlayStopped(int channel) override {}
};

TEST(HandlerInterfaceTest, ThePanelListenerIsThePrimaryBase) {
  CStubHandler stub;
  IHandler* handler = &stub;
  // Casting to the base adds that base's offset within the object, so equal addresses mean offset
  // zero. Both sides go through void* because comparing the typed pointers would convert one to
  // the other's type first and hide any offset.
  EXPECT_EQ(static_cast<void*>(static_cast<IxSkinPanelListener*>(handler)), static_cast<void*>(handler));
}

}  // namespace
