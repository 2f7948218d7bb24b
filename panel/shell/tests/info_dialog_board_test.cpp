// The information dialog on the booted card, with the configuration DLL stand-in and the driver behind
// it: the codec, driver and firmware texts the stand-in answers, the DirectX text once its worker has
// delivered it, and the logos of the families the card offers.
#include <gtest/gtest.h>

#include <iterator>
#include <map>
#include <memory>
#include <string>

#include "driver/core/driver_entry.h"
#include "driver/core/tests/core_test_machine.h"
#include "driver/core/tests/wave_test_support.h"
#include "panel/shell/driver_instance.h"
#include "panel/shell/info_handler.h"
#include "panel/shell/sunglade_dlg.h"
#include "panel/shell/tests/booted_panel_fixture.h"
#include "panel/shell/tests/shell_dialog_fixture.h"
#include "panel/shell/tests/shell_test_support.h"
#include "platform/hw/codec_description.h"
#include "platform/kernel/pool.h"
#include "platform/portcls/audio_client.h"
#include "platform/gui/sim_gui.h"

namespace {

using shell_dialog_test::FindByName;
using shell_dialog_test::Settle;

// Each test boots a card, opens the information dialog modally on the user-interface thread, and
// reads its controls from the test thread while the dialog stays open. The expected texts come
// from asking the same driver instance directly, so the tests compare what is shown with what is
// answered. Boot has to come before Run and Answer, and Run before Text, which looks into the
// dialog opened last.
class InfoDialogBoardTest : public booted_panel_test::BootedPanelTest {
 protected:
  // Only the dialog opened last gets the message, so a test that opens a second one over it has to
  // close that one itself first.
  void CloseUi() override {
    if (CUIDialog* dialog = Open()) ::PostMessageW(dialog->m_hWnd, WM_CLOSE, 0, 0);
    Settle();
  }
  // The card on the board, its dialogs owned by the main window object.
  void Boot(const char* board, const std::string& script) {
    BootedPanelTest::Boot(board, script);
    if (app_) app_->m_pMainDlg = &mainWindow_;
  }
  void Run() {
    // DoModal returns only when the dialog ends, so it runs on the other thread while simulated
    // time is advanced here until the dialog is up.
    ui_.Start([this] {
      CUIDialog dialog(kMarkupDialogId, &mainWindow_);
      dialog.m_strMarkupFile = app_->m_skinFolder + u"DialogInfo.rvl";
      dialog.DoModal();
    });
    sim::RunFor(sim::Ms(300));
    ASSERT_NE(Open(), nullptr);
  }
  CUIDialog* Open() {
    const auto& open = mainWindow_.GetChildDialogs();
    return open.empty() ? nullptr : open.back();
  }
  // The "(none)" result keeps a missing element apart from a control whose text is empty, which is
  // a valid state for DirectXVer.
  std::u16string Text(const std::u16string& name) {
    auto* control = dynamic_cast<CxSkinCtrl*>(FindByName(&Open()->GetRoot(), name));
    return control ? control->GetText() : u"(none)";
  }
  // The text the stand-in answers for the query on the current endpoint.
  std::u16string Answer(LPCWSTR query) {
    char16_t buffer[256] = {};
    void* value = buffer;
    // The size is passed in bytes: 512 for the 256 characters. A refused query gives an empty
    // string.
    if (instance_->GetProperty(query, &value, kValueText, sizeof buffer, nullptr, 0, 0, 0, 0) != kResultOk) return {};
    return buffer;
  }

  CSungladeDlg mainWindow_;
};

TEST_F(InfoDialogBoardTest, ShowsTheStandInsTextsAndTheLogosOfTheOfferedFamilies) {
  Boot("ref_a_codec_a", "");
  const std::u16string codec = Answer(u"GetAudioCodecName");
  const std::u16string driver = Answer(u"GetDriverVer");
  // Without these two checks a refused query would compare equal to an empty field.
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
    // A logo can stand in several rows with different features, and one offered feature is enough
    // to show it. With two rows for one logo and only one feature present, both rows expect it
    // visible.
    for (const InfoLogoRow& other : kInfoLogos)
      if (std::u16string_view(other.logo) == row.logo && instance_->IsFeatureOnAnyDevice(other.feature))
        offered = true;
    CLayerWnd* logo = FindByName(&Open()->GetRoot(), row.logo);
    ASSERT_NE(logo, nullptr);
    EXPECT_EQ(logo->IsVisible() != 0, offered) << std::string(row.logo, row.logo + std::char_traits<char16_t>::length(row.logo));
    (offered ? shown : hidden) += 1;
  }
  // Both outcomes have to occur, or the loop would also pass with every logo hidden.
  EXPECT_GT(shown, 0);
  EXPECT_GT(hidden, 0);
}

TEST_F(InfoDialogBoardTest, TheDriverVersionIsTheOneTheModuleListGivesTheDriver) {
  Boot("ref_a_codec_a", "");
  shell_test::InstallFile(app_->m_moduleFolder + u"Information.info", RV_PANEL_STAGE_DIR "/Information.info");
  Run();
  const std::u16string shown = Text(u"DriverVer");
  EXPECT_EQ(shown, u"6.0.1.0");
  CUIDialog* info = Open();
  // The click is injected in screen coordinates, so the button's centre is first converted through
  // the dialog's window.
  const POINT p = shell_dialog_test::ScreenCentreOf(info->m_hWnd, FindByName(&info->GetRoot(), u"BtnDetail"));
  sim::gui::InjectClick(p.x, p.y);
  Settle();
  ASSERT_NE(Open(), info);
  // The driver's row of the list: its cells by their left edges, name, version and date.
  CLayerWnd* list = FindByName(&Open()->GetRoot(), u"PanelDetailList");
  ASSERT_NE(list, nullptr);
  // The cells are direct children of the list with no row object, so a row is recognised by the
  // top edge its cells share.
  LONG rowTop = -1;
  for (int i = 0; i < list->GetChildCount(); ++i)
    if (auto* cell = dynamic_cast<CxSkinCtrl*>(list->GetChild(i)); cell && cell->GetText() == u"RvAudio.sys")
      rowTop = list->GetChild(i)->GetRect().top;
  ASSERT_GE(rowTop, 0) << "no row of the driver";
  // The map sorts the cells by left edge, which makes the second entry the version; two cells at
  // one edge would collapse and fail the count of 3.
  std::map<LONG, std::u16string> row;
  for (int i = 0; i < list->GetChildCount(); ++i)
    if (auto* cell = dynamic_cast<CxSkinCtrl*>(list->GetChild(i)); cell && list->GetChild(i)->GetRect().top == rowTop)
      row[list->GetChild(i)->GetRect().left] = cell->GetText();
  ASSERT_EQ(row.size(), 3u);
  const std::u16string listed = std::next(row.begin())->second;
  EXPECT_EQ(listed, shown);
  ::PostMessageW(Open()->m_hWnd, WM_CLOSE, 0, 0);
  Settle();
}

TEST_F(InfoDialogBoardTest, TheDirectXTextIsTheWorkersAndALongAnswerIsCut) {
  const std::string longVersion(300, '7');
  Boot("ref_a_codec_a", "[Device]\nDirectXVer=DirectX 9.0c\nDriverVer=" + longVersion + "\n");
  CWinThread* worker = instance_->InitFeaturePages();
  ASSERT_NE(worker, nullptr);
  // Waits at most 100 * 20 ms = 2 s of simulated time, and the dialog is opened only after the
  // text has arrived.
  for (int i = 0; i < 100 && instance_->GetDirectXVersionText().empty(); ++i) sim::RunFor(sim::Ms(20));
  ASSERT_EQ(instance_->GetDirectXVersionText(), u"DirectX 9.0c");
  Run();
  EXPECT_EQ(Text(u"DirectXVer"), u"DirectX 9.0c");
  const std::u16string shown = Text(u"DriverVer");
  // The answer of 300 digits has to fit 255 characters, and the next check wants nothing but
  // sevens in what is left.
  EXPECT_LE(shown.size(), 255u);
  EXPECT_EQ(shown, std::u16string(shown.size(), u'7'));
}

}  // namespace
