// The main window over the installed skin with a programmed driver instance, run modally on a
// user-interface thread of the test, and found, clicked and closed by element name.
#pragma once

#include <memory>
#include <string>

#include "panel/shell/main_handler.h"
#include "panel/shell/sunglade_dlg.h"
#include "panel/shell/tests/fake_driver_instance.h"
#include "panel/shell/tests/shell_dialog_fixture.h"
#include "panel/ui/controls/skin_button.h"
#include "panel/ui/controls/skin_slider.h"
#include "platform/gui/window.h"

namespace main_window_test {

using shell_dialog_test::FindByName;
using shell_dialog_test::Settle;

struct CaseName {
  template <typename Param>
  std::string operator()(const ::testing::TestParamInfo<Param>& info) const {
    return "Case" + std::to_string(info.index);
  }
};

class MainWindowTest : public shell_dialog_test::ShellDialogTest {
 protected:
  void SetUp() override {
    ShellDialogTest::SetUp();
    app_->m_pDriverInstance = &driver_;
    if (supportAll_)
      for (const char16_t* feature : {u"SpeakerSVN", u"SpeakerEX", u"SpeakerSoundRadar"}) driver_.Support(feature);
  }
  void TearDown() override {
    if (ui_ && window_->m_hWnd) {
      ::PostMessageW(window_->m_hWnd, WM_COMMAND, kCmdExit, 0);
      Settle();
    }
    ui_.Stop();
    // Its skin objects go while the process and the drawing library are still there.
    app_->m_pMainDlg = &mainWindow_;
    window_.reset();
    BeforeProcessEnds();
    ShellDialogTest::TearDown();
  }

  // After the window is gone, in the program's process.
  virtual void BeforeProcessEnds() {}
  void Open() {
    window_ = std::make_unique<CSungladeDlg>();
    app_->m_pMainDlg = window_.get();
    StartUi([this] { result_ = window_->DoModal(); });
    Settle();
  }
  CLayerWnd* Element(const std::u16string& name) { return FindByName(&window_->GetRoot(), name); }
  CxSkinButton* Button(const std::u16string& name) { return dynamic_cast<CxSkinButton*>(Element(name)); }
  // The volume slider, not the speaker volume page of the same name.
  CxSkinSlider* VolumeSlider() { return shell_dialog_test::FindByNameAs<CxSkinSlider>(&window_->GetRoot(), u"SpeakerVol"); }
  void ClickElement(const std::u16string& name, sim::gui::MouseButton button = sim::gui::MouseButton::Left) {
    CLayerWnd* element = Element(name);
    ASSERT_NE(element, nullptr) << std::string(name.begin(), name.end());
    const POINT p = ScreenPointOf(window_.get(), element);
    sim::gui::InjectClick(p.x, p.y, button);
    Settle();
  }
  std::u16string Title() {
    WCHAR text[64] = {};
    ::GetWindowTextW(window_->m_hWnd, text, 64);
    return text;
  }

  shell_test::FakeDriverInstance driver_;
  std::unique_ptr<CSungladeDlg> window_;
  INT_PTR result_ = 0;
  bool supportAll_ = true;
};

}  // namespace main_window_test
