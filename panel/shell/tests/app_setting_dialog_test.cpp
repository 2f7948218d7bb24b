// The application settings dialog opened from the main window over the installed skin: the transparency
// preview and its undo, the apply button's state, what "OK" and "Apply" write, the languages offered, their
// names' glyphs and a change of language up to the next start, the tray icon's switch and the welcome message.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "panel/shell/app_setting_handler.h"
#include "panel/shell/main_handler.h"
#include "panel/shell/sunglade_dlg.h"
#include "panel/shell/tests/fake_driver_instance.h"
#include "panel/shell/tests/shell_dialog_fixture.h"
#include "panel/shell/tests/shell_test_support.h"
#include "panel/ui/controls/skin_button.h"
#include "panel/ui/controls/skin_combo_box.h"
#include "panel/ui/controls/skin_drop_list.h"
#include "panel/ui/controls/skin_slider.h"
#include "platform/base/wstring.h"
#include "platform/gui/gdi/display.h"
#include "platform/gui/text/text_engine.h"

namespace {

using shell_dialog_test::FindByName;
using shell_dialog_test::Settle;

TEST(TransparencyMappingTest, PositionsAndPercentsMapBothWays) {
  const int percents[10] = {77, 70, 62, 54, 46, 38, 31, 23, 15, 1};
  for (int p = 0; p < 10; ++p) {
    EXPECT_EQ(TransparencyOfSliderPos(static_cast<float>(p)), percents[p]) << p;
    EXPECT_EQ(SliderPosOfTransparency(percents[p]), p == 1 ? 0.0f : static_cast<float>(p)) << percents[p];
  }
  // Beyond the range both ways stay on the slider's ends.
  EXPECT_EQ(SliderPosOfTransparency(100), 0.0f);
  EXPECT_EQ(SliderPosOfTransparency(0), 9.0f);
  EXPECT_EQ(TransparencyOfSliderPos(-3.0f), 77);
  EXPECT_EQ(TransparencyOfSliderPos(12.0f), 1);
}

class AppSettingDialogTest : public shell_dialog_test::ShellDialogTest {
 protected:
  void SetUp() override {
    ShellDialogTest::SetUp();
    app_->m_pDriverInstance = &driver_;
    settings_->MultiLanguage = u"en-US";
    settings_->AudioDevice = u"Speakers";
  }
  void TearDown() override {
    if (ui_ && window_ && window_->m_hWnd) {
      while (Setting()) {
        ClickIn(Setting(), u"Cancel");
      }
      ::PostMessageW(window_->m_hWnd, WM_COMMAND, kCmdExit, 0);
      Settle();
    }
    ui_.Stop();
    app_->m_pMainDlg = &mainWindow_;
    window_.reset();
    ShellDialogTest::TearDown();
  }

  // The main window, then the settings dialog from its button.
  void Open() {
    OpenMain();
    ClickMain(u"BtnSetting");
    ASSERT_NE(Setting(), nullptr);
  }
  void OpenMain() {
    window_ = std::make_unique<CSungladeDlg>();
    app_->m_pMainDlg = window_.get();
    StartUi([this] { window_->DoModal(); });
    Settle();
    ASSERT_TRUE(::IsWindow(window_->m_hWnd));
    // The welcome message of a first start is closed first.
    if (Setting() && Setting()->GetDialogName() == u"Dialog_WelcomeMsg") ClickIn(Setting(), u"BtnExit");
  }
  // Ends the main window and the application object, then starts both again from what the machine keeps:
  // the settings file, and the culture it names.
  void Restart() {
    ::PostMessageW(window_->m_hWnd, WM_COMMAND, kCmdExit, 0);
    Settle();
    JoinUi();
    app_->m_pMainDlg = &mainWindow_;
    window_.reset();
    app_->m_pRvlController->Release();
    SetAppSettings(nullptr);
    app_ = std::make_unique<CSungladeApp>();
    app_->InitFolders();
    settings_ = std::make_unique<CAppSettings>();
    SetAppSettings(settings_.get());
    app_->m_pSettings = settings_.get();
    ASSERT_TRUE(app_->LoadLanguage(settings_->GetMultiLanguage()));
    app_->m_pRvlController = CRvlController::CreateInstance();
    app_->m_pDriverInstance = &driver_;
    OpenMain();
  }
  // The language list, dropped by a click on the box.
  CxSkinComboBox* DropLanguageList() {
    auto* combo = dynamic_cast<CxSkinComboBox*>(Element(u"MultiLanguage"));
    if (!combo) return nullptr;
    ClickSetting(u"MultiLanguage");
    return combo->GetDropList()->m_hWnd && ::IsWindowVisible(combo->GetDropList()->m_hWnd) ? combo : nullptr;
  }
  // A shown element of the main window that draws exactly this text.
  static CxSkinCtrl* Showing(CLayerWnd* element, const std::u16string& text) {
    for (int i = 0; i < element->GetChildCount(); ++i) {
      CLayerWnd* child = element->GetChild(i);
      if (!child->IsVisible()) continue;
      if (auto* control = dynamic_cast<CxSkinCtrl*>(child); control && control->GetText() == text) return control;
      if (CxSkinCtrl* found = Showing(child, text)) return found;
    }
    return nullptr;
  }
  CxSkinCtrl* MainShowing(const std::u16string& text) { return Showing(&window_->GetRoot(), text); }
  // Every text and tooltip the main window shows, with its element's name, sorted (a page opened again
  // comes last among its siblings).
  static void CollectShown(CLayerWnd* element, std::vector<std::string>* texts) {
    for (int i = 0; i < element->GetChildCount(); ++i) {
      CLayerWnd* child = element->GetChild(i);
      if (!child->IsVisible()) continue;
      if (auto* control = dynamic_cast<CxSkinCtrl*>(child))
        texts->push_back(sim::Utf16ToUtf8(control->GetName() + u": " + control->GetText() + u" | " + control->GetTooltip()));
      CollectShown(child, texts);
    }
  }
  std::vector<std::string> MainTexts() {
    std::vector<std::string> texts;
    CollectShown(&window_->GetRoot(), &texts);
    std::sort(texts.begin(), texts.end());
    return texts;
  }
  // The profile strip in the panels' place, as its switch shows it.
  void ShowProfileStrip() {
    CLayerWnd* strip = FindByName(&window_->GetRoot(), u"PanelProfile");
    ASSERT_NE(strip, nullptr);
    if (!strip->IsVisible()) ClickMain(u"PanelSwitchButton");
    ASSERT_TRUE(strip->IsVisible());
  }
  CUIDialog* Setting() {
    if (!window_) return nullptr;
    const auto& open = window_->GetChildDialogs();
    return open.empty() ? nullptr : open.back();
  }
  CLayerWnd* Element(const std::u16string& name) { return Control(Setting(), name); }
  CAppSettingHandler* Handler() { return dynamic_cast<CAppSettingHandler*>(Setting()->GetHandler()); }
  void ClickIn(CUIDialog* dialog, const std::u16string& name) {
    CLayerWnd* control = Control(dialog, name);
    ASSERT_NE(control, nullptr) << std::string(name.begin(), name.end());
    const POINT p = ScreenPointOf(dialog, control);
    sim::gui::InjectClick(p.x, p.y);
    Settle();
  }
  void ClickMain(const std::u16string& name) { ClickIn(window_.get(), name); }
  void ClickSetting(const std::u16string& name) { ClickIn(Setting(), name); }
  CxSkinSlider* Slider() { return dynamic_cast<CxSkinSlider*>(Element(u"UITransparent")); }
  // Drags the thumb until the slider stands at the position.
  void DragTo(int target) {
    CxSkinSlider* slider = Slider();
    ASSERT_NE(slider, nullptr);
    shell_dialog_test::DragThumbTo(Setting()->m_hWnd, slider, target, 300);
    ASSERT_NEAR(slider->GetPos(), target, 0.01f);
  }
  // The combo's item of that value chosen, as its drop list reports a choice.
  void Choose(const std::u16string& culture) {
    auto* combo = dynamic_cast<IxSkinComboBox*>(Element(u"MultiLanguage"));
    ASSERT_NE(combo, nullptr);
    for (int i = 0; i < combo->GetCount(); ++i) {
      if (combo->GetItemValue(i) != culture) continue;
      combo->SetCurSel(i, TRUE);
      Handler()->OnComboBoxSelChange(u"MultiLanguage", i);
      return;
    }
    FAIL() << "no item for the culture";
  }
  int MainTransparency() { return window_->GetTransparency(); }
  bool SettingsFileExists() {
    return GetFileAttributesW((app_->m_dataFolder + u"setting.ini").c_str()) != INVALID_FILE_ATTRIBUTES;
  }
  // The settings file as the next start reads it.
  std::unique_ptr<CAppSettings> Saved() { return std::make_unique<CAppSettings>(); }
  std::u16string Text(CLayerWnd* element) {
    auto* control = dynamic_cast<CxSkinCtrl*>(element);
    return control ? control->GetText() : u"(none)";
  }
  void PutLanguageFile(const std::u16string& culture, const std::string& strings) {
    const std::u16string folder = app_->m_moduleFolder + u"lang\\" + culture + u"\\";
    const std::string text = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                             "<ResourceDictionary xmlns:x=\"urn:tessary-lang\" xmlns:sys=\"urn:tessary-lang\">\n" +
                             strings + "</ResourceDictionary>\n";
    shell_test::WriteBytes(folder + u"fixture.xaml", text);
  }

  shell_test::FakeDriverInstance driver_;
  std::unique_ptr<CSungladeDlg> window_;
};

TEST_F(AppSettingDialogTest, TheSliderPreviewsAtOnceAndCancelTakesItBack) {
  settings_->UITransparent = 15;
  Open();
  EXPECT_FLOAT_EQ(Slider()->GetPos(), 8.0f);
  EXPECT_FALSE(Element(u"Apply")->IsEnabled(FALSE));
  DragTo(0);
  EXPECT_EQ(MainTransparency(), 77);
  EXPECT_EQ(sim::gui::LayeredConstantAlpha(window_->m_hWnd), 58);
  EXPECT_EQ(settings_->UITransparent, 77);
  EXPECT_TRUE(Element(u"Apply")->IsEnabled(FALSE));
  ClickSetting(u"Cancel");
  EXPECT_EQ(Setting(), nullptr);
  EXPECT_EQ(MainTransparency(), 15);
  EXPECT_EQ(settings_->UITransparent, 15);
  EXPECT_FALSE(SettingsFileExists());
}

TEST_F(AppSettingDialogTest, CancelAfterApplyReturnsToWhatWasApplied) {
  settings_->UITransparent = 15;
  Open();
  DragTo(5);
  ClickSetting(u"Apply");
  EXPECT_FALSE(Element(u"Apply")->IsEnabled(FALSE));
  EXPECT_EQ(Saved()->UITransparent, 38);
  DragTo(9);
  EXPECT_EQ(MainTransparency(), 1);
  ClickSetting(u"BtnWinClose");
  EXPECT_EQ(Setting(), nullptr);
  EXPECT_EQ(MainTransparency(), 38);
  EXPECT_EQ(settings_->UITransparent, 38);
}

TEST_F(AppSettingDialogTest, OkWithoutAChangeWritesNothingAndOkWithOneKeepsIt) {
  Open();
  ClickSetting(u"OK");
  EXPECT_EQ(Setting(), nullptr);
  EXPECT_FALSE(SettingsFileExists());
  ClickMain(u"BtnSetting");
  DragTo(3);
  ClickSetting(u"OK");
  EXPECT_EQ(Setting(), nullptr);
  EXPECT_EQ(MainTransparency(), 54);
  EXPECT_EQ(Saved()->UITransparent, 54);
}

TEST_F(AppSettingDialogTest, ClosingFromTheMainWindowWithChangesPendingPutsTheTransparencyBack) {
  settings_->UITransparent = 23;
  Open();
  DragTo(0);
  ASSERT_EQ(MainTransparency(), 77);
  ::PostMessageW(window_->m_hWnd, WM_COMMAND, kCmdExitRequest, 0);
  Settle();
  EXPECT_EQ(settings_->UITransparent, 23);
  JoinUi();
}

TEST_F(AppSettingDialogTest, TrayAndWelcomeSwitchesAreSavedByApply) {
  settings_->SystemTray = 1;
  settings_->WelcomeMsg = 1;
  Open();
  auto* device = dynamic_cast<IxSkinComboBox*>(Element(u"AudioDevice"));
  ASSERT_NE(device, nullptr);
  ASSERT_EQ(device->GetCount(), 1);
  EXPECT_EQ(device->GetItemValue(0), u"Speakers");
  EXPECT_FALSE(Element(u"AudioDevice")->IsEnabled(FALSE));
  EXPECT_TRUE(dynamic_cast<IxSkinButton*>(Element(u"SystemTray"))->GetCheck());
  // The main window hidden to the tray comes back when the icon goes.
  ::ShowWindow(window_->m_hWnd, SW_HIDE);
  ClickSetting(u"SystemTray");
  ClickSetting(u"DisableWelcomeMsg");
  EXPECT_TRUE(Element(u"Apply")->IsEnabled(FALSE));
  ClickSetting(u"Apply");
  EXPECT_TRUE(::IsWindowVisible(window_->m_hWnd));
  EXPECT_EQ(settings_->SystemTray, 0);
  const std::unique_ptr<CAppSettings> saved = Saved();
  EXPECT_EQ(saved->SystemTray, 0);
  EXPECT_EQ(saved->WelcomeMsg, 0);
  EXPECT_EQ(saved->MultiLanguage, u"en-US");
}

TEST_F(AppSettingDialogTest, TheWelcomeMessageGreetsEachStartUntilItIsTurnedOffInTheSettings) {
  settings_->WelcomeMsg = 1;  // a new machine
  window_ = std::make_unique<CSungladeDlg>();
  app_->m_pMainDlg = window_.get();
  StartUi([this] { window_->DoModal(); });
  Settle();
  ASSERT_NE(Setting(), nullptr);
  EXPECT_EQ(Setting()->GetDialogName(), u"Dialog_WelcomeMsg");
  EXPECT_TRUE(::IsWindowVisible(Setting()->m_hWnd));
  ClickIn(Setting(), u"BtnExit");
  EXPECT_EQ(Setting(), nullptr);
  // Once a run: back from the tray it does not come again.
  ::PostMessageW(window_->m_hWnd, WM_COMMAND, kCmdHideToTray, 0);
  Settle();
  ::PostMessageW(window_->m_hWnd, WM_COMMAND, kCmdRestore, 0);
  Settle();
  EXPECT_EQ(Setting(), nullptr);

  ClickMain(u"BtnSetting");
  ClickSetting(u"DisableWelcomeMsg");
  ClickSetting(u"OK");
  ASSERT_EQ(Setting(), nullptr);
  ::PostMessageW(window_->m_hWnd, WM_COMMAND, kCmdExit, 0);
  JoinUi();
  app_->m_pMainDlg = &mainWindow_;
  window_.reset();

  // The next start reads the saved settings and shows no welcome.
  settings_ = Saved();
  SetAppSettings(settings_.get());
  app_->m_pSettings = settings_.get();
  window_ = std::make_unique<CSungladeDlg>();
  app_->m_pMainDlg = window_.get();
  StartUi([this] { window_->DoModal(); });
  Settle();
  ASSERT_TRUE(::IsWindow(window_->m_hWnd));
  EXPECT_EQ(Setting(), nullptr);
}

TEST_F(AppSettingDialogTest, WithoutOneCulturesFilesTheOthersAreOfferedAndTheCurrentOneSelected) {
  ASSERT_TRUE(DeleteFileW((app_->m_moduleFolder + u"lang\\de-DE\\common.xaml").c_str()));
  ASSERT_TRUE(app_->LoadLanguage(settings_->GetMultiLanguage()));
  Open();
  auto* combo = dynamic_cast<IxSkinComboBox*>(Element(u"MultiLanguage"));
  ASSERT_NE(combo, nullptr);
  EXPECT_EQ(combo->GetCount(), 16);
  for (int i = 0; i < combo->GetCount(); ++i) EXPECT_NE(combo->GetItemValue(i), u"de-DE");
  ASSERT_GE(combo->GetCurSel(), 0);
  EXPECT_EQ(combo->GetItemValue(combo->GetCurSel()), u"en-US");
}

TEST_F(AppSettingDialogTest, TheCurrentCultureReloadsNothingButIsWritten) {
  Open();
  app_->SetLanguageString(u"probe", u"kept while no culture loads");
  Choose(u"en-US");
  ClickSetting(u"Apply");
  EXPECT_EQ(app_->GetLanguageString(u"probe"), u"kept while no culture loads");
  ASSERT_TRUE(SettingsFileExists());
  EXPECT_EQ(Saved()->MultiLanguage, u"en-US");
}

TEST_F(AppSettingDialogTest, ANewCultureRelabelsBothWindowsAtOnceAndIsUsedNextTime) {
  PutLanguageFile(u"fr-FR",
                  "  <sys:String x:Key=\"ml_Setting_Apply\">Appliquer</sys:String>\n"
                  "  <sys:String x:Key=\"ml_Main_PanelSwitch\">Basculer</sys:String>\n");
  Open();
  ASSERT_EQ(Text(Element(u"Apply")), u"Apply");
  Choose(u"fr-FR");
  ClickSetting(u"Apply");
  EXPECT_EQ(Text(Element(u"Apply")), u"Appliquer");
  EXPECT_EQ(Text(FindByName(&window_->GetRoot(), u"PanelSwitchButton")), u"Basculer");
  EXPECT_EQ(Saved()->MultiLanguage, u"fr-FR");
  EXPECT_EQ(settings_->MultiLanguage, u"fr-FR");
}

TEST_F(AppSettingDialogTest, AVirtualSpeakerPageKeptBeforeASwitchToGermanComesBackInGerman) {
  Open();
  CMainHandler* main = window_->GetMainHandler();
  ASSERT_NE(main, nullptr);
  // To the virtual speakers and back: that page waits hidden in the cache.
  const std::u16string start = main->GetCurrentPageName();
  shell_dialog_test::RunOnUi(window_->m_hWnd, [&] {
    main->SwitchPage(u"SpeakerVirtual", FALSE);
    main->SwitchPage(start, FALSE);
  });
  ASSERT_EQ(main->GetCachedPageCount(), 1u);
  Choose(u"de-DE");
  ClickSetting(u"OK");
  EXPECT_EQ(main->GetCachedPageCount(), 0u);
  shell_dialog_test::RunOnUi(window_->m_hWnd, [&] { main->SwitchPage(u"SpeakerVirtual", FALSE); });
  EXPECT_EQ(main->GetCurrentPageName(), u"SpeakerVirtual");
  EXPECT_NE(MainShowing(u"Virtuelle Lautsprecher"), nullptr);
  EXPECT_EQ(MainShowing(u"Virtual speakers"), nullptr);
}

TEST_F(AppSettingDialogTest, JapaneseChosenLiveShowsEveryTextAStartInJapaneseShows) {
  shell_dialog_test::InstallFolder(RV_PANEL_STAGE_DIR "/profile", app_->m_factoryProfileFolder);
  Open();
  ClickSetting(u"Cancel");
  ShowProfileStrip();
  ASSERT_NE(MainShowing(u"Music"), nullptr);
  ClickMain(u"BtnSetting");
  ASSERT_NE(Setting(), nullptr);
  Choose(u"ja-JP");
  ClickSetting(u"OK");
  ASSERT_EQ(Setting(), nullptr);
  const std::vector<std::string> live = MainTexts();
  // The profile strip's button keeps its own word, not the decoder's of the same English text.
  EXPECT_NE(MainShowing(u"音楽"), nullptr);

  Restart();
  ShowProfileStrip();
  const std::vector<std::string> started = MainTexts();
  ASSERT_NE(MainShowing(u"音楽"), nullptr);
  EXPECT_EQ(live, started);
}

TEST_F(AppSettingDialogTest, ACultureThatFailsToLoadKeepsTheOldTexts) {
  Open();
  // Offered when the list was filled, gone when it is chosen.
  ASSERT_TRUE(DeleteFileW((app_->m_moduleFolder + u"lang\\it-IT\\common.xaml").c_str()));
  const std::u16string before = Text(FindByName(&window_->GetRoot(), u"PanelSwitchButton"));
  Choose(u"it-IT");
  ClickSetting(u"Apply");
  EXPECT_EQ(Text(Element(u"Apply")), u"Apply");
  EXPECT_EQ(Text(FindByName(&window_->GetRoot(), u"PanelSwitchButton")), before);
  EXPECT_EQ(Saved()->MultiLanguage, u"en-US");
}

TEST_F(AppSettingDialogTest, EveryLanguageNameInTheListDrawsWithTheGlyphsOfItsScript) {
  // The last name is drawn with a character no face has, so that the count is seen to work; then the
  // names as shipped.
  const std::u16string taiwan = app_->GetLanguageString(u"zh-TW");
  ASSERT_EQ(taiwan, u"繁體中文");
  for (const std::u16string& last : {taiwan + u"\U0010FFFD", taiwan}) {
    app_->SetLanguageString(u"zh-TW", last);
    Open();
    const int before = sim::text::UnknownGlyphsDrawn();
    CxSkinComboBox* combo = DropLanguageList();
    ASSERT_NE(combo, nullptr);
    // Down to the last name, every name shown on the way.
    for (int i = 0; i < combo->GetCount(); ++i) {
      sim::gui::InjectKeyStroke(VK_DOWN);
      Settle();
    }
    ASSERT_EQ(combo->GetDropList()->GetHighlight(), combo->GetCount() - 1);
    std::u16string shown;
    combo->GetItemText(combo->GetCount() - 1, shown);
    EXPECT_EQ(shown, last);
    EXPECT_EQ(sim::text::UnknownGlyphsDrawn() > before, last != taiwan);
    sim::gui::InjectKeyStroke(VK_ESCAPE);
    Settle();
    ClickSetting(u"Cancel");
    ::PostMessageW(window_->m_hWnd, WM_COMMAND, kCmdExit, 0);
    Settle();
    JoinUi();
    app_->m_pMainDlg = &mainWindow_;
    window_.reset();
  }
}

// The open language list is one of the skin's dark lists, its names in light text, not a white one.
TEST_F(AppSettingDialogTest, TheLanguageListOpensDarkLikeTheSkinsOtherLists) {
  Open();
  CxSkinComboBox* combo = DropLanguageList();
  ASSERT_NE(combo, nullptr);
  const sim::gui::Image list = sim::gui::WindowImage(combo->GetDropList()->m_hWnd);
  ASSERT_FALSE(list.Empty());
  int light = 0, dark = 0;
  for (int y = 0; y < list.height; ++y) {
    const std::uint32_t p = list.At(list.width * 3 / 4, y);
    const int luma = (((p >> 16) & 0xFF) * 3 + ((p >> 8) & 0xFF) * 6 + (p & 0xFF)) / 10;
    (luma > 160 ? light : dark) += 1;
  }
  // Rows right of the names show the list's ground; only the highlighted row is another colour.
  EXPECT_GT(dark, list.height * 3 / 4) << light << " light rows";
  sim::gui::InjectKeyStroke(VK_ESCAPE);
  Settle();
  ClickSetting(u"Cancel");
}

TEST_F(AppSettingDialogTest, GermanChosenByKeyRelabelsTheWindowAtOnceAndTheNextStartComesUpInGerman) {
  Open();
  ASSERT_NE(MainShowing(u"Speaker volume"), nullptr) << "the open page's title";
  CxSkinComboBox* combo = DropLanguageList();
  ASSERT_NE(combo, nullptr);
  // English is highlighted; German is the name above it.
  sim::gui::InjectKeyStroke(VK_UP);
  Settle();
  sim::gui::InjectKeyStroke(VK_RETURN);
  Settle();
  ASSERT_EQ(combo->GetItemValue(combo->GetCurSel()), u"de-DE");
  ClickSetting(u"OK");
  ASSERT_EQ(Setting(), nullptr);

  // The open page, the main window's own buttons, the status panel and the device list, at once.
  const auto expectGerman = [this] {
    EXPECT_NE(MainShowing(u"Lautsprecherlautstärke"), nullptr);
    EXPECT_EQ(MainShowing(u"Speaker volume"), nullptr);
    EXPECT_EQ(Text(FindByName(&window_->GetRoot(), u"PanelSwitchButton")), u"Wenden");
    EXPECT_EQ(Text(FindByName(&window_->GetRoot(), u"Out")), u"Ausgang");
    auto* speakers = dynamic_cast<CxSkinCtrl*>(FindByName(&window_->GetRoot(), u"MenuSpeakers"));
    ASSERT_NE(speakers, nullptr);
    EXPECT_EQ(speakers->GetTooltip(), u"Lautsprecher");
  };
  expectGerman();
  EXPECT_EQ(Saved()->MultiLanguage, u"de-DE");

  Restart();
  expectGerman();
}

}  // namespace
