// A headless desktop with the program's process, the installed skin and English texts, an application
// object with its markup controller and settings, a user-interface thread the test drives, and the
// markup dialogs found through the main window's list.
#pragma once

#include "panel/shell/ui_dialog.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>

#include "panel/profiles/profile_control.h"
#include "panel/shell/app_settings.h"
#include "panel/shell/message_box_handler.h"
#include "panel/shell/sunglade_app.h"
#include "panel/ui/handler_interface.h"
#include "panel/ui/markup/rvl_controller.h"
#include "panel/ui/controls/skin_button.h"
#include "panel/ui/controls/skin_ctrl.h"
#include "panel/ui/controls/skin_slider.h"
#include "panel/ui/testing/layer_test_support.h"
#include "platform/gui/gdi/display.h"
#include "platform/gui/gdiplus/gdiplus.h"
#include "platform/gui/sim_gui.h"
#include "platform/kernel/scheduler.h"
#include "platform/machine/machine_directory.h"
#include "platform/testing/ui_thread.h"
#include "platform/win32/files.h"
#include "platform/win32/ini.h"
#include "platform/win32/paths.h"
#include "platform/win32/process.h"
#include "platform/win32/sync.h"
#include "platform/win32/thread.h"

namespace shell_dialog_test {

inline void Settle() { sim::RunFor(sim::Ms(20)); }

// Runs `work` on the window's thread at its next timer tick, and settles.
inline void RunOnUi(HWND window, std::function<void()> work) {
  static std::function<void()> pending;
  pending = std::move(work);
  ::SetTimer(window, 4711, 1, [](HWND w, UINT, UINT_PTR id, DWORD) {
    ::KillTimer(w, id);
    if (pending) pending();
    pending = nullptr;
  });
  Settle();
}

inline CLayerWnd* FindByName(CLayerWnd* element, const std::u16string& name) {
  for (int i = 0; i < element->GetChildCount(); ++i) {
    CLayerWnd* child = element->GetChild(i);
    if (child->GetName() == name) return child;
    if (CLayerWnd* found = FindByName(child, name)) return found;
  }
  return nullptr;
}

using layer_test::ScreenCentreOf;

// Presses the slider's thumb and moves the mouse a pixel at a time along x, at most `maxPixels`, until the
// slider's position reaches `target`; then releases. `host` is the window the slider draws in.
inline void DragThumbTo(HWND host, CxSkinSlider* slider, float target, int maxPixels) {
  POINT p = layer_test::ThumbScreenCentreOf(host, slider);
  sim::gui::InjectMouseMove(p.x, p.y);
  sim::gui::InjectMouseButton(sim::gui::MouseButton::Left, true);
  Settle();
  const int direction = slider->GetPos() < target ? 1 : -1;
  for (int step = 0; step < maxPixels && (slider->GetPos() - target) * direction < 0; ++step) {
    p.x += direction;
    sim::gui::InjectMouseMove(p.x, p.y);
    Settle();
  }
  sim::gui::InjectMouseButton(sim::gui::MouseButton::Left, false);
  Settle();
}

// The first element of that name and kind: the speaker volume page carries the name of the main window's
// volume slider.
template <typename Kind>
Kind* FindByNameAs(CLayerWnd* element, const std::u16string& name) {
  for (int i = 0; i < element->GetChildCount(); ++i) {
    CLayerWnd* child = element->GetChild(i);
    if (auto* found = dynamic_cast<Kind*>(child); found && child->GetName() == name) return found;
    if (Kind* found = FindByNameAs<Kind>(child, name)) return found;
  }
  return nullptr;
}

// Copies a folder of the host into the machine, below a Windows path.
inline void InstallFolder(const std::filesystem::path& from, const std::u16string& to) {
  SHCreateDirectoryExW(nullptr, to.c_str(), nullptr);
  const std::filesystem::path target = sim::ResolveWindowsPath(to).host;
  std::filesystem::copy(from, target,
                        std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
}

// A handler the test attaches itself: it counts its initialisations and keeps the string list its dialog
// carried when it initialised.
class ProbeHandler final : public CBaseHandler {
 public:
  explicit ProbeHandler(int* releases) : releases_(releases) {}
  void OnInitialize() override {
    ++initialized;
    if (CUIDialog* dialog = CUIDialog::FromElement(m_pWindow)) {
      seenList = dialog->GetStringList();
      dialog->SetDialogString(u"Answer", u"from the handler");
    }
  }
  void Release() override {
    ++*releases_;
    delete this;
  }
  int initialized = 0;
  std::vector<std::u16string> seenList;

 private:
  int* releases_;
};

class ShellDialogTest : public ::testing::Test {
 protected:
  // The machine the test runs on: a fresh directory, made current.
  virtual void MakeMachine() {
    machine_ = sim::MachineDirectory::CreateTemporary();
    ASSERT_NE(machine_, nullptr);
    sim::SetCurrentMachineDirectory(machine_.get());
  }
  void SetUp() override {
    MakeMachine();
    if (HasFatalFailure()) return;
    DefineTessaryResources();
    process_ = sim::CreateUserProcess("Tessary");
    scope_ = std::make_unique<sim::ProcessScope>(process_);
    Gdiplus::GdiplusStartupInput input;
    ASSERT_EQ(Gdiplus::GdiplusStartup(&gdiplusToken_, &input, nullptr), Gdiplus::Ok);
    app_ = std::make_unique<CSungladeApp>();
    app_->InitFolders();
    InstallFolder(RV_PANEL_STAGE_DIR "/Skin/Sunglade", app_->m_skinFolder);
    InstallFolder(RV_PANEL_STAGE_DIR "/lang", app_->m_moduleFolder + u"lang");
    ASSERT_TRUE(app_->LoadLanguage(u"en-US"));
    settings_ = std::make_unique<CAppSettings>();
    // The welcome message off, as after its first run; its own tests turn it on.
    settings_->WelcomeMsg = 0;
    SetAppSettings(settings_.get());
    app_->m_pSettings = settings_.get();
    app_->m_pRvlController = CRvlController::CreateInstance();
    // Every markup dialog lists itself with the main window.
    app_->m_pMainDlg = &mainWindow_;
  }
  void TearDown() override {
    ui_.Stop();
    app_->m_pMainDlg = nullptr;
    app_->m_pRvlController->Release();
    app_->m_pRvlController = nullptr;
    app_->m_pSettings = nullptr;
    SetAppSettings(nullptr);
    settings_.reset();
    app_.reset();
    if (CProfileControl* profiles = CProfileControl::GetInstance()) profiles->Release();
    Gdiplus::GdiplusShutdown(gdiplusToken_);
    scope_.reset();
    sim::EndUserProcess(process_);
    sim::SetCurrentMachineDirectory(nullptr);
  }

  // Runs `body` on a user-interface thread of the program's process.
  void StartUi(std::function<void()> body) { ui_.Start(std::move(body)); }
  void JoinUi() { ui_.Join(); }

  void PutSkinFile(const std::u16string& name, const std::string& bytes) {
    HANDLE file = CreateFileW((app_->m_skinFolder + name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(file);
  }

  // The markup dialog opened last.
  CUIDialog* OpenDialog() {
    const auto& open = mainWindow_.GetChildDialogs();
    return open.empty() ? nullptr : open.back();
  }
  static CLayerWnd* Control(CUIDialog* dialog, const std::u16string& name) {
    return dialog ? FindByName(&dialog->GetRoot(), name) : nullptr;
  }
  static POINT ScreenPointOf(CUIDialog* dialog, CLayerWnd* control) {
    return ScreenCentreOf(dialog->m_hWnd, control);
  }
  void Click(const std::u16string& name) {
    CUIDialog* dialog = OpenDialog();
    CLayerWnd* control = Control(dialog, name);
    ASSERT_NE(control, nullptr) << std::string(name.begin(), name.end());
    const POINT p = ScreenPointOf(dialog, control);
    sim::gui::InjectClick(p.x, p.y);
    Settle();
  }

  std::unique_ptr<sim::MachineDirectory> machine_;
  PEPROCESS process_ = nullptr;
  std::unique_ptr<sim::ProcessScope> scope_;
  ULONG_PTR gdiplusToken_ = 0;
  std::unique_ptr<CSungladeApp> app_;
  std::unique_ptr<CAppSettings> settings_;
  CSungladeDlg mainWindow_;
  sim::testing::UiThread ui_;
};

}  // namespace shell_dialog_test
