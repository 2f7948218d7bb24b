// The main window over the installed skin with the profile strip shown, driven by injected mouse input,
// with a programmed driver instance; helpers that put user profiles and the installation data in place.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "panel/profiles/tests/profile_panel_fixture.h"
#include "panel/shell/main_handler.h"
#include "panel/shell/sunglade_dlg.h"
#include "panel/ui/controls/skin_button.h"
#include "panel/ui/controls/skin_panel.h"
#include "platform/gui/window.h"

namespace profile_test {

using shell_dialog_test::FindByName;
using shell_dialog_test::Settle;

inline constexpr int kSpeaker = 1, kHeadPhone = 7;
// The buttons written by PutUserProfile are 72 wide, which leaves a gap of 2.
inline constexpr int kStep = 74;  // the list's page: one button and its gap

// Cuts each character down to one byte, so it suits the ASCII names used here and not text in
// general.
inline std::string Narrow(const std::u16string& text) { return std::string(text.begin(), text.end()); }

// A test puts its files in place, calls Open once and then works through injected clicks, looking
// elements up by name each time. TearDown copes with a test that never opened the window.
class StripTest : public ProfilePanelTest {
 protected:
  void TearDown() override {
    // The dialog has to end its modal loop by itself before the UI is stopped, hence the posted
    // exit command and the wait for it.
    if (ui_ && window_ && window_->m_hWnd) {
      ::PostMessageW(window_->m_hWnd, WM_COMMAND, kCmdExit, 0);
      Settle();
    }
    ui_.Stop();
    // The application gets the fixture's own main window back before the dialog is destroyed, so
    // it is not left with a dangling pointer.
    app_->m_pMainDlg = &mainWindow_;
    window_.reset();
    ProfilePanelTest::TearDown();
  }

  // The main window up with the profile strip shown.
  void Open() {
    // The dialog must exist and be known to the application before it runs. DoModal does not
    // return until the dialog closes, so it is handed to StartUi and the test goes on after
    // Settle.
    window_ = std::make_unique<CSungladeDlg>();
    app_->m_pMainDlg = window_.get();
    StartUi([this] { window_->DoModal(); });
    Settle();
    ASSERT_TRUE(::IsWindow(window_->m_hWnd));
    ClickElement(u"PanelSwitchButton");
    ASSERT_NE(Panel(), nullptr);
  }
  CLayerWnd* Element(const std::u16string& name) { return FindByName(&window_->GetRoot(), name); }
  // Gives null when the element is missing or has another type or handler; Open relies on this to
  // see whether the strip really came up.
  CPanelProfileHandler* Panel() {
    auto* canvas = dynamic_cast<CxSkinCtrl*>(Element(u"PanelProfile"));
    return canvas ? dynamic_cast<CPanelProfileHandler*>(canvas->GetHandler()) : nullptr;
  }
  CxSkinPanel* List() { return dynamic_cast<CxSkinPanel*>(Element(u"PanelProfileList")); }
  // The element's rectangle is relative to the host window, while mouse input is injected in
  // screen coordinates. A left of 10 and a right of 82 give 46 before the conversion.
  POINT Centre(CLayerWnd* element) {
    RECT r{};
    element->GetHostRect(&r);
    POINT p{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    ::ClientToScreen(window_->m_hWnd, &p);
    return p;
  }
  void ClickElement(const std::u16string& name) {
    CLayerWnd* element = Element(name);
    ASSERT_NE(element, nullptr) << Narrow(name);
    const POINT p = Centre(element);
    sim::gui::InjectClick(p.x, p.y);
    Settle();
  }
  // A profile's click waits 50 ms between switching off and applying.
  void ClickProfile(const std::u16string& name) {
    ClickElement(name);
    // This runs simulated time, and 200 ms leaves ample room for the pause.
    sim::RunFor(sim::Ms(200));
  }
  // The names of the shown buttons of the list, left to right.
  std::vector<std::u16string> ShownOrder() {
    // Sorting pairs orders by the left edge first and by name where two edges are equal. Hidden
    // buttons are left out, and a missing list gives an empty result.
    std::vector<std::pair<int, std::u16string>> shown;
    CxSkinPanel* list = List();
    for (int i = 0; list && i < list->GetChildCount(); ++i) {
      CLayerWnd* child = list->GetChild(i);
      if (child->IsVisible()) shown.push_back({child->GetRect().left, child->GetName()});
    }
    std::sort(shown.begin(), shown.end());
    std::vector<std::u16string> names;
    for (const auto& [x, name] : shown) names.push_back(name);
    return names;
  }
  // A button that does not exist also gives FALSE, so this answer alone does not show that the
  // button is there.
  BOOL Checked(const std::u16string& name) {
    auto* button = dynamic_cast<CxSkinButton*>(Element(name));
    return button ? button->GetCheck() : FALSE;
  }
  void InstallUserDefineOnly() {
    for (const char16_t* file : {u"UserDefine.rvl", u"UserDefineFormwork.rvl"}) {
      // The folder has to exist first, because copy_file does not create it; it also throws if the
      // target file is already there.
      SHCreateDirectoryExW(nullptr, app_->m_factoryProfileFolder.c_str(), nullptr);
      std::filesystem::copy_file(std::filesystem::path(RV_PANEL_STAGE_DIR "/profile") / Narrow(file),
                                 sim::ResolveWindowsPath(app_->m_factoryProfileFolder + file).host);
    }
  }
  // A user profile is a pair of files with the same base name: the button as .rvl and the settings
  // as .profile. The button's markup is the same for each profile, so only the file name tells
  // them apart.
  void PutUserProfile(const std::u16string& endpoint, const std::u16string& name, const std::string& document) {
    const std::u16string base = app_->m_dataFolder + u"Profile\\" + endpoint + u"\\" + name;
    PutFile(base + u".rvl",
            "<RadioButton Name=\"x\" Left=\"0\" Top=\"4\" Width=\"72\" Height=\"58\" GroupName=\"ProfileStrip\" "
            "Image.Uncheck.Normal=\"Profile\\Button.png\" Image.Check.Normal=\"Profile\\Button_on.png\"/>");
    PutFile(base + u".profile", document);
  }
  void InstallAuthoredSet() {
    InstallProfileData();
    PutUserProfile(u"Speaker", u"Mine", Document(Section("Speakers", "Out", Prop("RFX_ROOMSIZE", "2"))));
    PutUserProfile(u"HeadPhone", u"Cans", Document(Section("Headphone", "Out", Prop("RFX_ROOMSIZE", "1"))));
  }
  // Every file below a folder of the machine, with its size and time.
  std::map<std::string, std::pair<uintmax_t, std::filesystem::file_time_type>> Files(const std::u16string& folder) {
    std::map<std::string, std::pair<uintmax_t, std::filesystem::file_time_type>> out;
    const std::filesystem::path root = sim::ResolveWindowsPath(folder).host;
    std::error_code ec;
    // With the error code a folder that does not exist gives an empty map instead of an exception.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root, ec))
      if (entry.is_regular_file()) out[entry.path().string()] = {entry.file_size(), entry.last_write_time()};
    return out;
  }

  // Empty until Open. It owns the dialog and must outlive the UI run, which uses it through
  // DoModal.
  std::unique_ptr<CSungladeDlg> window_;
};

}  // namespace profile_test
