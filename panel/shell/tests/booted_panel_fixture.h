// The panel's process on a booted card, with the configuration DLL stand-in and the driver behind it: the
// skin, the English texts and the settings installed, and the driver instance enumerated. A test runs its
// window on `ui_` and says how to close it.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "driver/core/driver_entry.h"
#include "driver/core/tests/core_test_machine.h"
#include "driver/core/tests/wave_test_support.h"
#include "panel/shell/driver_instance.h"
#include "panel/shell/tests/shell_dialog_fixture.h"
#include "panel/shell/tests/shell_test_support.h"
#include "platform/hw/codec_description.h"
#include "platform/kernel/pool.h"
#include "platform/testing/ui_thread.h"

namespace booted_panel_test {

inline constexpr char16_t kDllFolder[] = u"C:\\Program Files\\Driver\\x64\\vista\\";

class BootedPanelTest : public ::testing::Test {
 protected:
  void TearDown() override {
    if (ui_) {
      CloseUi();
      ui_.Join();
    }
    if (app_) {
      BeforeAppEnds();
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
  // Asks the window that runs on `ui_` to close; its thread ends after it.
  virtual void CloseUi() {}
  // After the window's thread ended, while the program's objects are still there.
  virtual void BeforeAppEnds() {}

  // The card on `board`; the panel's process with the DLL (and the stand-in's `script` when there is one),
  // the skin and the English texts.
  void Boot(const char* board, const std::string& script = "") {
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
    // The welcome message off, as after its first run; its own tests turn it on.
    settings_->WelcomeMsg = 0;
    SetAppSettings(settings_.get());
    app_->m_pSettings = settings_.get();
    app_->m_pRvlController = CRvlController::CreateInstance();
    instance_ = CDriverInstance::GetInstance();
    ASSERT_NE(instance_->Module(), nullptr);
    app_->m_pDriverInstance = instance_;
    instance_->EnumerateDevices();
  }

  std::unique_ptr<core_test::CoreMachine> machine_;
  PEPROCESS panel_ = nullptr;
  std::unique_ptr<sim::ProcessScope> scope_;
  ULONG_PTR gdiplusToken_ = 0;
  std::unique_ptr<CSungladeApp> app_;
  std::unique_ptr<CAppSettings> settings_;
  CDriverInstance* instance_ = nullptr;
  sim::testing::UiThread ui_;
};

}  // namespace booted_panel_test
