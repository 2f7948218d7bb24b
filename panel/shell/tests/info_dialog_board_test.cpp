// The information dialog on the booted card, with the configuration DLL stand-in and the driver behind
// it: the codec, driver and firmware texts the stand-in answers, the DirectX text once its worker has
// delivered it, and the logos of the families the card offers.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "driver/core/driver_entry.h"
#include "driver/core/tests/core_test_machine.h"
#include "driver/core/tests/wave_test_support.h"
#include "panel/shell/driver_instance.h"
#include "panel/shell/info_handler.h"
#include "panel/shell/sunglade_dlg.h"
#include "panel/shell/tests/shell_dialog_fixture.h"
#include "panel/shell/tests/shell_test_support.h"
#include "platform/hw/codec_description.h"
#include "platform/kernel/pool.h"
#include "platform/portcls/audio_client.h"

namespace {

using shell_dialog_test::FindByName;
using shell_dialog_test::Settle;

constexpr char16_t kDllFolder[] = u"C:\\Program Files\\Driver\\x64\\vista\\";

class InfoDialogBoardTest : public ::testing::Test {
 protected:
  void TearDown() override {
    if (ui_) {
      if (CUIDialog* dialog = Open()) ::PostMessageW(dialog->m_hWnd, WM_CLOSE, 0, 0);
      Settle();
      WaitForSingleObject(ui_, INFINITE);
      CloseHandle(ui_);
    }
    if (app_) {
      app_->m_pMainDlg = nullptr;
      app_->m_pRvlController->Release();
      app_->m_pSettings = nullptr;
      SetAppSettings(nullptr);
      settings_.reset();
      if (CDriverInstance* instance = CDriverInstance::PeekInstance()) instance->Release();
      app_.reset();
      if (CProfileControl* profiles = CProfileControl::GetInstance()) profiles->Release();
      Gdiplus::GdiplusShutdown(gdiplusToken_);
    }
    scope_.reset();
    if (panel_) sim::EndUserProcess(panel_);
    machine_.reset();
    wave_test::Filters().clear();
    SetEndpointMiniportCreators(nullptr, nullptr);
    EXPECT_EQ(sim::PoolLeakReport(), "");
  }

  // The card on the board; the panel's process with the DLL (and its script), the skin and the texts.
  void Boot(const char* board, const std::string& script) {
    core_test::MachineSetup setup;
    setup.codecFile = sim::hw::CodecDescriptionPath(board);
    machine_ = wave_test::BootWithRecordedFilters(setup);
    DefineTessaryResources();
    panel_ = sim::CreateUserProcess("Tessary", false);
    scope_ = std::make_unique<sim::ProcessScope>(panel_);
    shell_test::InstallFile(std::u16string(kDllFolder) + u"Setwright.dll", RV_SETWRIGHT_DLL);
    if (!script.empty()) shell_test::WriteBytes(std::u16string(kDllFolder) + u"setwright-standin.ini", script);
    Gdiplus::GdiplusStartupInput input;
    ASSERT_EQ(Gdiplus::GdiplusStartup(&gdiplusToken_, &input, nullptr), Gdiplus::Ok);
    app_ = std::make_unique<CSungladeApp>();
    app_->InitFolders();
    shell_dialog_test::InstallFolder(RV_PANEL_STAGE_DIR "/Skin/Sunglade", app_->m_skinFolder);
    shell_dialog_test::InstallFolder(RV_PANEL_STAGE_DIR "/lang", app_->m_moduleFolder + u"lang");
    ASSERT_TRUE(app_->LoadLanguage(u"en-US"));
    settings_ = std::make_unique<CAppSettings>();
    SetAppSettings(settings_.get());
    app_->m_pSettings = settings_.get();
    app_->m_pRvlController = CRvlController::CreateInstance();
    app_->m_pMainDlg = &mainWindow_;
    instance_ = CDriverInstance::GetInstance();
    ASSERT_NE(instance_->Module(), nullptr);
    app_->m_pDriverInstance = instance_;
    instance_->EnumerateDevices();
  }
  void Run() {
    ui_ = CreateThread(
        nullptr, 0,
        [](LPVOID self) -> DWORD {
          auto* test = static_cast<InfoDialogBoardTest*>(self);
          CUIDialog dialog(kMarkupDialogId, &test->mainWindow_);
          dialog.m_strMarkupFile = test->app_->m_skinFolder + u"DialogInfo.rvl";
          dialog.DoModal();
          return 0;
        },
        this, 0, nullptr);
    sim::RunFor(sim::Ms(300));
    ASSERT_NE(Open(), nullptr);
  }
  CUIDialog* Open() {
    const auto& open = mainWindow_.GetChildDialogs();
    return open.empty() ? nullptr : open.back();
  }
  std::u16string Text(const std::u16string& name) {
    auto* control = dynamic_cast<CxSkinCtrl*>(FindByName(&Open()->GetRoot(), name));
    return control ? control->GetText() : u"(none)";
  }
  // The text the stand-in answers for the query on the current endpoint.
  std::u16string Answer(LPCWSTR query) {
    char16_t buffer[256] = {};
    void* value = buffer;
    if (instance_->GetProperty(query, &value, kValueText, sizeof buffer, nullptr, 0, 0, 0, 0) != kResultOk) return {};
    return buffer;
  }

  std::unique_ptr<core_test::CoreMachine> machine_;
  PEPROCESS panel_ = nullptr;
  std::unique_ptr<sim::ProcessScope> scope_;
  ULONG_PTR gdiplusToken_ = 0;
  std::unique_ptr<CSungladeApp> app_;
  std::unique_ptr<CAppSettings> settings_;
  CSungladeDlg mainWindow_;
  CDriverInstance* instance_ = nullptr;
  HANDLE ui_ = nullptr;
};

TEST_F(InfoDialogBoardTest, ShowsTheStandInsTextsAndTheLogosOfTheOfferedFamilies) {
  Boot("ref_a_codec_a", "");
  const std::u16string codec = Answer(u"GetAudioCodecName");
  const std::u16string driver = Answer(u"GetDriverVer");
  ASSERT_FALSE(codec.empty());
  ASSERT_FALSE(driver.empty());
  Run();
  EXPECT_EQ(Text(u"AudioCodec"), codec);
  EXPECT_EQ(Text(u"DriverVer"), driver);
  EXPECT_EQ(Text(u"FirmwareVer"), Answer(u"GetFirmwareVer"));
  // The worker has not run: nothing to show yet.
  EXPECT_EQ(Text(u"DirectXVer"), u"");
  EXPECT_EQ(Text(u"CPLVer"), u"3.0.0.6");
  int shown = 0, hidden = 0;
  for (const InfoLogoRow& row : kInfoLogos) {
    bool offered = false;
    for (const InfoLogoRow& other : kInfoLogos)
      if (std::u16string_view(other.logo) == row.logo && instance_->IsFeatureOnAnyDevice(other.feature))
        offered = true;
    CLayerWnd* logo = FindByName(&Open()->GetRoot(), row.logo);
    ASSERT_NE(logo, nullptr);
    EXPECT_EQ(logo->IsVisible() != 0, offered) << std::string(row.logo, row.logo + std::char_traits<char16_t>::length(row.logo));
    (offered ? shown : hidden) += 1;
  }
  EXPECT_GT(shown, 0);
  EXPECT_GT(hidden, 0);
}

TEST_F(InfoDialogBoardTest, TheDirectXTextIsTheWorkersAndALongAnswerIsCut) {
  const std::string longVersion(300, '7');
  Boot("ref_a_codec_a", "[Device]\nDirectXVer=DirectX 9.0c\nDriverVer=" + longVersion + "\n");
  CWinThread* worker = instance_->InitFeaturePages();
  ASSERT_NE(worker, nullptr);
  for (int i = 0; i < 100 && instance_->GetDirectXVersionText().empty(); ++i) sim::RunFor(sim::Ms(20));
  ASSERT_EQ(instance_->GetDirectXVersionText(), u"DirectX 9.0c");
  Run();
  EXPECT_EQ(Text(u"DirectXVer"), u"DirectX 9.0c");
  const std::u16string shown = Text(u"DriverVer");
  EXPECT_LE(shown.size(), 255u);
  EXPECT_EQ(shown, std::u16string(shown.size(), u'7'));
}

}  // namespace
