// The profile panel's tests: the program's process with its application object, the installed skin and
// English texts, the programmed driver instance, and helpers that put documents and the installation's
// profile data on the machine.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "panel/profiles/profile_panel_handler.h"
#include "panel/shell/tests/fake_driver_instance.h"
#include "panel/shell/tests/shell_dialog_fixture.h"
#include "platform/win32/files.h"

namespace profile_test {

using shell_test::PropertyWrite;

inline std::string Prop(const std::string& key, const std::string& value) {
  return "<Property Name=\"" + key + "\" Value=\"" + value + "\" UIName=\"\" ValueType=\"\" Args=\"\" ArgsType=\"\" />";
}
inline std::string Section(const std::string& name, const std::string& flow, const std::string& properties) {
  return "<Endpoint Name=\"" + name + "\" DataFlow=\"" + flow + "\"><ApoEffect Name=\"x\">" + properties +
         "</ApoEffect></Endpoint>";
}
inline std::string Document(const std::string& sections) { return "<Profile Name=\"P\">" + sections + "</Profile>"; }

class ProfilePanelTest : public shell_dialog_test::ShellDialogTest {
 protected:
  void SetUp() override {
    ShellDialogTest::SetUp();
    app_->m_pDriverInstance = &driver_;
  }

  void PutFile(const std::u16string& path, const std::string& bytes) {
    const size_t slash = path.find_last_of(u'\\');
    SHCreateDirectoryExW(nullptr, path.substr(0, slash).c_str(), nullptr);
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(file);
  }
  // A factory profile document loaded into the panel under "<base>*"; its record, or null.
  ProfileRecord* Load(CPanelProfileHandler& panel, const std::u16string& base, const std::string& text) {
    const std::u16string path = app_->m_dataFolder + u"Docs\\" + base + u".profile";
    PutFile(path, text);
    panel.LoadProfileFile(path, TRUE);
    const auto found = panel.GetProfiles().find(base + u"*");
    return found == panel.GetProfiles().end() ? nullptr : found->second;
  }
  void InstallProfileData() {
    shell_dialog_test::InstallFolder(RV_PANEL_STAGE_DIR "/profile", app_->m_factoryProfileFolder);
    std::filesystem::copy_file(RV_PANEL_STAGE_DIR "/FactoryDefault.xml",
                               sim::ResolveWindowsPath(app_->m_moduleFolder + u"FactoryDefault.xml").host,
                               std::filesystem::copy_options::overwrite_existing);
  }

  shell_test::FakeDriverInstance driver_;
};

}  // namespace profile_test
