// The handler framework: the interfaces' slot order, the factory's table, windows that find their handlers
// by name, controls found by name and id, the page requests, the language re-mapping and the worker that
// stops the speaker test.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "panel/shell/base_handler.h"
#include "panel/shell/driver_instance.h"
#include "panel/shell/info_handler.h"
#include "panel/shell/main_handler.h"
#include "panel/shell/sunglade_app.h"
#include "panel/shell/tests/shell_test_support.h"
#include "panel/ui/panel_services.h"
#include "panel/ui/markup/rvl_controller.h"
#include "panel/ui/controls/skin_button.h"
#include "panel/ui/controls/skin_menu.h"
#include "panel/ui/controls/skin_menu_item.h"
#include "panel/ui/controls/skin_names.h"
#include "panel/ui/controls/skin_panel.h"
#include "panel/ui/controls/skin_textbox.h"
#include "panel/ui/testing/clipboard_text.h"
#include "panel/ui/testing/skin_test_host.h"
#include "platform/base/wstring.h"
#include "platform/gui/sim_gui.h"
#include "platform/kernel/scheduler.h"
#include "platform/gui/clipboard.h"
#include "platform/win32/clock.h"
#include "platform/win32/sync.h"

// Exercises the handlers from the layout of their virtual tables up to whole windows with buttons,
// text boxes, menus and a speaker test. Handlers come from the factory by window name or are made
// directly, and they must be bound with SetWindow before they can find controls or post requests.
// The window tests share a fixture that supplies the application object and a language map, and
// the stop-worker and text-box-menu fixtures build on it with a host window and handlers of their
// own. Messages and timers run on the simulated machine, so a test has to pump or advance time
// before it checks delayed effects.
std::vector<std::string> g_setwrightFixtureNotes;

namespace {

using panel_testing::SkinTestHost;

// The slot of a virtual operation in its class's table, from the pointer-to-member form of the
// platform's C++ ABI (the offset into the table, plus one).
template <typename Member>
std::ptrdiff_t SlotOf(Member member) {
  // Mirrors the two words of a pointer to member; only the first one is used for the slot.
  struct {
    std::uintptr_t pointer;
    std::ptrdiff_t adjustment;
  } form;
  // Stops the build on a platform whose pointer to member has another size, where the copy below
  // would read the wrong thing.
  static_assert(sizeof(member) == sizeof(form));
  std::memcpy(&form, &member, sizeof form);
  // Offsets into the table are multiples of the pointer size, so with the added one the remainder
  // must be 1.
  EXPECT_EQ(form.pointer % sizeof(void*), 1u) << "not a virtual operation";
  // With 8-byte pointers the fourth operation holds 25: (25 - 1) / 8 gives slot 3.
  return static_cast<std::ptrdiff_t>(form.pointer - 1) / static_cast<std::ptrdiff_t>(sizeof(void*));
}

// A handler that adds an operation of its own.
class CExtendedHandler : public CBaseHandler {
 public:
  virtual void SwitchPage(const std::u16string& name, BOOL bForce) {}
};

TEST(HandlerSlotsTest, InterfacesKeepTheirSlotOrder) {
  // Calls through an interface go by position in the table, so inserting or reordering an
  // operation breaks code built against the old order even though the names still match.
  const std::vector<std::ptrdiff_t> handler = {
      SlotOf(&IHandler::OnPanelScroll), SlotOf(&IHandler::GetName),        SlotOf(&IHandler::OnInitialize),
      SlotOf(&IHandler::OnNotify),      SlotOf(&IHandler::SetWindow),      SlotOf(&IHandler::OnDestroy),
      SlotOf(&IHandler::IsPageKept),    SlotOf(&IHandler::Release),        SlotOf(&IHandler::IsStale),
      SlotOf(&IHandler::IsControlVisible), SlotOf(&IHandler::IsControlEnabled)};
  EXPECT_EQ(handler, (std::vector<std::ptrdiff_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
  // The destructor's two entries follow IsControlEnabled; what a handler adds comes after them.
  EXPECT_GT(SlotOf(&CExtendedHandler::SwitchPage), 12);

  const std::vector<std::ptrdiff_t> listeners = {
      SlotOf(&IxSkinButtonListener::OnButtonClick),        SlotOf(&IxSkinButtonListener::OnButtonRClick),
      SlotOf(&IxSkinButtonListener::OnButtonDblClick),     SlotOf(&IxSkinComboBoxListener::OnComboBoxSelChange),
      SlotOf(&IxSkinTextBoxListener::OnTextBoxReturn),     SlotOf(&IxSkinTextBoxListener::OnTextBoxContextMenu),
      SlotOf(&IxSkinTextBoxListener::OnTextBoxCaretTimer), SlotOf(&IxSkinTextBoxListener::OnTextBoxKillFocus),
      SlotOf(&IxSkinMenuListener::OnMenuShow),             SlotOf(&IxSkinMenuListener::OnMenuClosed),
      SlotOf(&IPanelVirtualSpeakerListener::OnSpeakerMoved),
      SlotOf(&IPanelVirtualSpeakerListener::OnSpeakerAnglesChanged),
      SlotOf(&IPanelVirtualSpeakerListener::OnSpeakerPanelRedraw),
      SlotOf(&IxSkinSliderListener::OnSliderPosChanged),   SlotOf(&ISoundPlayListener::OnSoundPlayStarted),
      SlotOf(&ISoundPlayListener::OnSoundPlayStopped)};
  // Numbering restarts at 0 with each interface: three button slots, one combo box, four text box,
  // two menu, three virtual speaker, one slider and two sound play slots.
  EXPECT_EQ(listeners, (std::vector<std::ptrdiff_t>{0, 1, 2, 0, 0, 1, 2, 3, 0, 1, 0, 1, 2, 0, 0, 1}));

  const std::vector<std::ptrdiff_t> mainHandler = {
      SlotOf(&IMainHandler::ShowInfoDialog),     SlotOf(&IMainHandler::ShowAppSettingDialog),
      SlotOf(&IMainHandler::RestoreMainWindow),  SlotOf(&IMainHandler::ShowAsioPanel),
      SlotOf(&IMainHandler::Notify),             SlotOf(&IMainHandler::MinimizeMainWindow),
      SlotOf(&IMainHandler::CloseMainWindow),    SlotOf(&IMainHandler::OpenFile),
      SlotOf(&IMainHandler::SwitchStatusProfile), SlotOf(&IMainHandler::OnPropertyChanged),
      SlotOf(&IMainHandler::GetMasterVolume)};
  EXPECT_EQ(mainHandler, (std::vector<std::ptrdiff_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
}

// Ends a handler through its own Release instead of delete. unique_ptr skips the deleter for null,
// so a window name that gives no handler can be held as well.
struct HandlerDeleter {
  void operator()(IHandler* handler) const { handler->Release(); }
};
using HandlerPtr = std::unique_ptr<IHandler, HandlerDeleter>;

TEST(HandlerFactoryTest, EveryWindowNameGivesItsHandlerName) {
  // The handler's name cannot be derived from the window's: "MicInVol" gives
  // "MicrophoneVolHandler", "PanelStatus" gives its own name, and "DialogMessageBox" has a handler
  // whose name is empty.
  const std::pair<const char16_t*, const char16_t*> table[] = {
      {u"MainWindow", u"MainWindow"},
      {u"SpeakerEM", u"SpeakerEMHandler"},
      {u"SpeakerSetting", u"SpeakerSettingHandler"},
      {u"SpeakerDTSSS", u"SpeakerDTSSSHandler"},
      {u"HeadPhoneDTSSS", u"HeadPhoneDTSSSHandler"},
      {u"HDMISamplingRate", u"HDMISamplingRateHandler"},
      {u"HeadPhoneSamplingRate", u"HeadPhoneSamplingRateHandler"},
      {u"LineInSamplingRate", u"LineInSamplingRateHandler"},
      {u"MicInSamplingRate", u"MicInSamplingRateHandler"},
      {u"SPDIFInSamplingRate", u"SPDIFInSamplingRateHandler"},
      {u"SPDIFOutSamplingRate", u"SPDIFOutSamplingRateHandler"},
      {u"SpeakerSamplingRate", u"SpeakerSamplingRateHandler"},
      {u"StereoMixSamplingRate", u"StereoMixSamplingRateHandler"},
      {u"AuxInSamplingRate", u"AuxInSamplingRateHandler"},
      {u"SpeakerDolbyPCEEv4", u"SpeakerDolbyPCEEv4Handler"},
      {u"SPDIFOutDolbyPCEEv4", u"SPDIFOutDolbyPCEEv4Handler"},
      {u"HeadPhoneDolbyPCEEv4", u"HeadPhoneDolbyPCEEv4Handler"},
      {u"SpeakerDolbyHPVS", u"SpeakerDolbyHPVSHandler"},
      {u"HeadPhoneDolbyHPVS", u"HeadPhoneDolbyHPVSHandler"},
      {u"SpeakerVirtual", u"SpeakerVirtualHandler"},
      {u"HeadPhoneVirtual", u"HeadPhoneVirtualHandler"},
      {u"SPDIFOutVirtual", u"SPDIFOutVirtualHandler"},
      {u"HeadPhoneEM", u"HeadPhoneEMHandler"},
      {u"SPDIFOutEM", u"SPDIFOutEMHandler"},
      {u"MicInAEC", u"MicInAECHandler"},
      {u"MicInENC", u"MicInENCHandler"},
      {u"MicInBoost", u"MicInBoostHandler"},
      {u"HeadPhoneSetting", u"HeadPhoneSettingHandler"},
      {u"SPDIFOutSetting", u"SPDIFOutSettingHandler"},
      {u"PanelDeviceList", u"PanelDeviceListHandler"},
      {u"PanelJackMenu", u"PanelJackMenuHandler"},
      {u"SystemTray", u"SystemTrayHandler"},
      {u"DialogMessageBox", u""},
      {u"Dialog_AppSetting", u"AppSettingHandler"},
      {u"Dialog_WelcomeMsg", u""},
      {u"PanelStatus", u"PanelStatus"},
      {u"PanelProfile", u"PanelProfile"},
      {u"Dialog_AddProFile", u"Dialog_AddProFile"},
      {u"Dialog_DelProFile", u"Dialog_DelProFile"},
      {u"HDMIVol", u"HDMIVolHandler"},
      {u"HeadPhoneVol", u"HeadPhoneVolHandler"},
      {u"LineInVol", u"LineInVolHandler"},
      {u"MicInVol", u"MicrophoneVolHandler"},
      {u"SPDIFInVol", u"SPDIFInVolHandler"},
      {u"SPDIFOutVol", u"SPDIFOutVolHandler"},
      {u"SpeakerVol", u"SpeakerVolHandler"},
      {u"StereoMixVol", u"StereoMixVolHandler"},
      {u"AuxInVol", u"AuxInVolHandler"},
      {u"SpeakerHWEQ", u"SpeakerHWEQ"},
      {u"HeadPhoneHWEQ", u"SpeakerHWEQ"},
      {u"SpeakerFlexBass", u"FlexBassHandler"},
      {u"SpeakerEQ", u"SpeakerEQHandler"},
      {u"HeadPhoneEQ", u"HeadPhoneEQHandler"},
      {u"SPDIFOutEQ", u"SPDIFOutEQHandler"},
      {u"SpeakerKaraoke", u"SpeakerKaraokeHandler"},
      {u"HeadPhoneVexoMelvex", u"HeadPhoneKaraokeHandler"},
      {u"SPDIFOutKaraoke", u"SPDIFOutKaraokeHandler"},
      {u"MicInKaraoke", u"MicInKaraokeHandler"},
      {u"MicInVexoMagicVoice", u"MicInVexoMagicVoiceHandler"},
      {u"SpeakerVexoSurroundSpeakers", u"SpeakerVexoSurroundSpeakersHandler"},
      {u"SpeakerVexoSurroundHeadPhone", u"SpeakerVexoSurroundHeadPhoneHandler"},
      {u"HeadPhoneVexoSurroundHeadPhone", u"HeadPhoneVexoSurroundHeadPhoneHandler"},
      {u"HeadPhoneVexoSurroundSpeakers", u"HeadPhoneVexoSurroundSpeakers"},
      {u"DialogInfo", u"InfoHandler"},
      {u"MicInBeamForming", u"MicInBeamForming"},
      {u"SpeakerDolbyPLIIx", u"SpeakerDolbyPLIIx"},
      {u"SpeakerDTSNeoPC", u"SpeakerDTSNeoPC"},
      {u"DialogInfo_DetailWindow", u"InfoDetailHandler"},
      {u"SpeakerSurroundMax", u"SpeakerSurroundMaxHandler"},
      {u"HeadPhoneSurroundMax", u"HeadPhoneSurroundMaxHandler"},
      {u"SpeakerDTSUltraPCII", u"SpeakerDTSUltraPCIIHandler"},
      {u"HeadPhoneDTSUltraPCII", u"HeadPhoneDTSUltraPCIIHandler"},
      {u"SPDIFOutDTSUltraPCII", u"SPDIFOutDTSUltraPCIIHandler"},
  };
  // Guards the table itself, so a row dropped by accident does not go unnoticed.
  ASSERT_EQ(std::size(table), 73u);
  // Keeps the type information and not the handlers: each handler is released at the end of its
  // pass, while type_info objects last for the whole program.
  std::map<std::u16string, const std::type_info*> classes;
  for (const auto& [window, name] : table) {
    HandlerPtr handler(CreateHandler(window));
    ASSERT_NE(handler, nullptr) << sim::Utf16ToUtf8(window);
    EXPECT_EQ(handler->GetName(), name) << sim::Utf16ToUtf8(window);
    EXPECT_NE(dynamic_cast<CBaseHandler*>(handler.get()), nullptr);
    classes[window] = &typeid(*handler);
  }
  // Different window names may share a class, as here, while the equalizer pages of two endpoints
  // must not.
  EXPECT_EQ(*classes[u"HeadPhoneHWEQ"], *classes[u"SpeakerHWEQ"]);
  EXPECT_EQ(*classes[u"DialogInfo_DetailWindow"], typeid(CInfoHandler));
  EXPECT_EQ(*classes[u"DialogInfo"], typeid(CInfoHandler));
  EXPECT_EQ(*classes[u"MainWindow"], typeid(CMainHandler));
  EXPECT_NE(*classes[u"SpeakerEQ"], *classes[u"HeadPhoneEQ"]);

  // The match is exact: different case, a trailing space, the empty name, a handler's own name and
  // a bare endpoint all give null.
  for (const char16_t* unknown : {u"mainwindow", u"MainWindow ", u"", u"SpeakerEQHandler", u"Speaker"})
    EXPECT_EQ(CreateHandler(unknown), nullptr) << sim::Utf16ToUtf8(unknown);
}

// A skin test machine with the application object, whose skin folder is C:\Skin\.
class HandlerWindowTest : public panel_testing::SkinTest {
 protected:
  void SetUp() override {
    SkinTest::SetUp();
    app_ = std::make_unique<CSungladeApp>();
    app_->m_skinFolder = u"C:\\Skin\\";
    // The application gets a pointer to the fixture's map, so a test can fill language_ later and
    // the application sees the entries.
    app_->m_pLanguageTable = &language_;
    Put("Skin\\DesignDictResource.rvl",
        "<ResourceDictionary.MergedDictionaries></ResourceDictionary.MergedDictionaries>");
  }
  void TearDown() override {
    // The controller and any driver instance go while the application object still exists. The
    // language pointer is cleared before the application is destroyed, because the map belongs to
    // the fixture.
    if (controller_) controller_->Release();
    if (CDriverInstance* instance = CDriverInstance::PeekInstance()) instance->Release();
    app_->m_pLanguageTable = nullptr;
    app_.reset();
    SkinTest::TearDown();
  }
  IRvlController* Controller() {
    // Created on first use, so tests without markup do without one; TearDown releases it.
    if (!controller_) controller_ = CRvlController::CreateInstance();
    return controller_;
  }
  // A control of the test's own, created under `parent` with a name and a control id.
  template <typename Control>
  Control* AddUnder(SkinTestHost& host, Control* control, IxSkinObject* parent, const std::u16string& name, int id) {
    // A null parent puts the control directly under the host's root, which the lookup tests below
    // depend on.
    host.Add(control, RECT{0, 0, 10, 10}, parent, id);
    control->SetName(name);
    return control;
  }

  std::map<std::u16string, std::u16string> language_;
  std::unique_ptr<CSungladeApp> app_;
  IRvlController* controller_ = nullptr;
};

TEST_F(HandlerWindowTest, WindowAndCanvasNamesSelectTheirHandlers) {
  const std::u16string file = Put(
      "Skin\\fixture.rvl",
      "<Window Name=\"MainWindow\" Width=\"300\" Height=\"200\">"
      "<Canvas Name=\"SpeakerEQ\" Left=\"0\" Top=\"0\" Width=\"150\" Height=\"200\">"
      "<Button Name=\"BtnInPage\" Left=\"10\" Top=\"10\" Width=\"40\" Height=\"20\"/></Canvas>"
      "<Canvas Name=\"LayoutOnly\" Left=\"150\" Top=\"0\" Width=\"150\" Height=\"200\">"
      "<Button Name=\"BtnInLayout\" Left=\"10\" Top=\"10\" Width=\"40\" Height=\"20\"/></Canvas></Window>");
  SkinTestHost host(100, 100);
  ASSERT_TRUE(Controller()->CreateWindowFromMarkup(file, &host.Dialog(), nullptr));

  auto* main = dynamic_cast<CMainHandler*>(host.Dialog().GetHandler());
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(main->GetWindow(), &host.Root());
  ASSERT_EQ(host.Root().GetChildCount(), 2);
  // The children stand in the order of the markup, so index 0 is the "SpeakerEQ" canvas and index
  // 1 the "LayoutOnly" one.
  auto* page = dynamic_cast<CxSkinPanel*>(host.Root().GetChild(0));
  auto* layout = dynamic_cast<CxSkinPanel*>(host.Root().GetChild(1));
  ASSERT_TRUE(page && layout);
  auto* pageHandler = dynamic_cast<CBaseHandler*>(page->GetHandler());
  ASSERT_NE(pageHandler, nullptr);
  EXPECT_EQ(pageHandler->GetName(), u"SpeakerEQHandler");
  EXPECT_EQ(pageHandler->GetWindow(), page);
  EXPECT_EQ(layout->GetHandler(), nullptr) << "a name outside the table gets no handler";
  // A page's handler reaches the main handler above it, and the main handler gives itself, so
  // callers need not know which of the two they hold.
  EXPECT_EQ(pageHandler->GetMainHandler(), static_cast<IHandler*>(main));
  EXPECT_EQ(main->GetMainHandler(), static_cast<IHandler*>(main));

  auto* inPage = dynamic_cast<CxSkinButton*>(pageHandler->FindControl(u"BtnInPage"));
  // The main handler looks into the canvas that has no handler of its own, so it also answers for
  // that canvas's button.
  auto* inLayout = dynamic_cast<CxSkinButton*>(main->FindControl(u"BtnInLayout"));
  ASSERT_TRUE(inPage && inLayout);
  // A button listens to the handler of the nearest enclosing window that has one: the page's for
  // "BtnInPage", the main one for "BtnInLayout".
  EXPECT_EQ(inPage->GetListener(), static_cast<IxSkinButtonListener*>(pageHandler));
  EXPECT_EQ(inLayout->GetListener(), static_cast<IxSkinButtonListener*>(main));
  EXPECT_EQ(pageHandler->FindControl(u"BtnInLayout"), nullptr) << "a page looks only inside its own window";
  // Clicks through the window reach the handlers' default answers.
  host.Click(20, 20);
  // The layout canvas starts at x 150, so its button spans x 160 to 200 and y 10 to 30, and this
  // click lands on it; the click at 20, 20 lands on the page's button.
  host.Click(170, 20);
}

// Root: a plain element holding "Dup" and "Hidden"; a panel "Box" (id 7) holding "Dup" (id 9); then "Dup"
// and "Late" (id 7).
TEST_F(HandlerWindowTest, ControlsAreFoundDepthFirstByNameAndById) {
  SkinTestHost host(200, 200);
  // A bare layer window is not a container the search goes into, so "Dup" and "Hidden" below it
  // must stay unfound although they come first.
  auto* plain = new CLayerWnd;
  plain->Create(RECT{0, 0, 50, 50}, &host.Root(), 1);
  for (const char16_t* name : {u"Dup", u"Hidden"}) {
    auto* below = new panel_testing::ProbeControl(name);
    below->SetName(name);
    below->CxSkinCtrl::Create(RECT{0, 0, 10, 10}, plain, 3);
  }
  auto* box = AddUnder(host, new CxSkinPanel, nullptr, u"Box", 7);
  auto* inner = AddUnder(host, new panel_testing::ProbeControl(u"inner"), box, u"Dup", 9);
  auto* later = AddUnder(host, new panel_testing::ProbeControl(u"later"), nullptr, u"Dup", 5);
  AddUnder(host, new panel_testing::ProbeControl(u"late"), nullptr, u"Late", 7);
  ASSERT_EQ(inner->GetParent(), box);

  HandlerPtr owner(CreateHandler(u"SpeakerEQ"));
  auto* handler = dynamic_cast<CBaseHandler*>(owner.get());
  // The factory gives a handler without a window, and a search before SetWindow has to give null.
  EXPECT_EQ(handler->FindControl(u"Dup"), nullptr) << "no window bound yet";
  handler->SetWindow(&host.Root());
  EXPECT_EQ(handler->FindControl(u"Dup"), inner) << "the container before its later sibling";
  EXPECT_EQ(handler->FindControl(u"Hidden"), nullptr) << "nothing below a plain element";
  EXPECT_EQ(handler->FindControl(u"Box"), box);
  EXPECT_EQ(handler->FindControl(u"dup"), nullptr);
  // The search covers what lies below the bound window, so binding "Box" still finds the "Dup"
  // inside it.
  handler->SetWindow(box);
  EXPECT_EQ(handler->FindControl(u"Dup"), inner);
  handler->SetWindow(&host.Root());

  // "Box" and "Late" share id 7, and the answer is "Late", although a search by name does find
  // "Box". Id 3 belongs to controls below the plain element and 42 to none, so both give an empty
  // name.
  for (const auto& [id, name] : std::vector<std::pair<int, std::u16string>>{
           {7, u"Late"}, {9, u"Dup"}, {5, u"Dup"}, {3, u""}, {42, u""}})
    EXPECT_EQ(handler->GetControlNameById(id), name) << id;
  (void)later;

  // Enabling asks the handler; warning and main content flip without a redraw.
  handler->EnableControl(u"Late", FALSE);
  // CBaseHandler answers that the control is enabled, so the FALSE passed in does not take hold.
  EXPECT_TRUE(handler->FindControl(u"Late")->IsEnabled(FALSE));
  // No control has this name; the call has to return quietly.
  handler->EnableControl(u"Missing", TRUE);
  auto* mainContent = AddUnder(host, new panel_testing::ProbeControl(u"m"), nullptr, u"MainContent", 11);
  auto* warning = AddUnder(host, new panel_testing::ProbeControl(u"w"), nullptr, u"WarningContent", 12);
  // The argument says whether the main content is shown, not the warning: FALSE hides
  // "MainContent" and shows "WarningContent".
  handler->ShowWarningContent(FALSE);
  EXPECT_FALSE(mainContent->IsVisible());
  EXPECT_TRUE(warning->IsVisible());
  handler->ShowWarningContent(TRUE);
  EXPECT_TRUE(mainContent->IsVisible());
  EXPECT_FALSE(warning->IsVisible());
}

// A handler whose every control answers "disabled".
class CDisablingHandler : public CBaseHandler {
 public:
  BOOL IsControlEnabled(const std::u16string& name) override { return FALSE; }
};

TEST_F(HandlerWindowTest, EnableControlTakesTheHandlersAnswer) {
  SkinTestHost host(100, 100);
  auto* control = AddUnder(host, new panel_testing::ProbeControl(u"c"), nullptr, u"Ctl", 2);
  // Lives on the stack and is not handed to the dialog. It is declared after the host, so it is
  // destroyed before the window it is bound to.
  CDisablingHandler handler;
  handler.SetWindow(&host.Root());
  handler.EnableControl(u"Ctl", FALSE);
  EXPECT_FALSE(control->IsEnabled(FALSE));
}

TEST_F(HandlerWindowTest, PageRequestsPostTheEndpointOfTheHandlersName) {
  SkinTestHost host(100, 100);
  struct Case {
    const char16_t* window;
    // A pointer to member lets one loop run the three kinds of request on whichever handler the
    // window name gives.
    void (CBaseHandler::*request)();
    UINT message;
    WPARAM code;
  };
  // The method picks the message and the start of the handler's name picks the code: for
  // "HeadPhoneSetting" the handler is "HeadPhoneSettingHandler", whose endpoint "HeadPhone" has
  // code 7.
  const Case cases[] = {
      {u"HeadPhoneSetting", &CBaseHandler::RequestSettingPage, 1124, 7},
      {u"MicInSamplingRate", &CBaseHandler::RequestSamplingRatePage, 1142, 10},
      {u"SpeakerVexoSurroundSpeakers", &CBaseHandler::RequestVexoSurroundPage, 1141, 1},
      {u"SPDIFInVol", &CBaseHandler::RequestSettingPage, 1124, 1004},
      {u"HDMISamplingRate", &CBaseHandler::RequestSamplingRatePage, 1142, 9},
  };
  for (const Case& c : cases) {
    HandlerPtr owner(CreateHandler(c.window));
    auto* handler = dynamic_cast<CBaseHandler*>(owner.get());
    (handler->*c.request)();  // no window: nothing to post to
    handler->SetWindow(&host.Root());
    (handler->*c.request)();
    MSG msg{};
    // The filter spans the three messages, so a request that posts the wrong one is still taken
    // out and shows in the next comparison.
    ASSERT_TRUE(PeekMessageW(&msg, host.Window(), 1124, 1142, PM_REMOVE)) << sim::Utf16ToUtf8(c.window);
    EXPECT_EQ(msg.message, c.message);
    EXPECT_EQ(msg.wParam, c.code);
    EXPECT_EQ(msg.lParam, 0);
    EXPECT_FALSE(PeekMessageW(&msg, host.Window(), 1124, 1142, PM_REMOVE)) << "one message per request";
  }
}

TEST_F(HandlerWindowTest, LanguageMapsKeysToTextsAndTextsBackToTheKeysTheyCameFrom) {
  // "ml_B" and "ml_C" share a text on purpose, so the way back cannot be settled by the text
  // alone.
  language_ = {{u"ml_A", u"Apply"}, {u"ml_B", u"Shared"}, {u"ml_C", u"Shared"}, {u"ml_Tip", u"Hint"},
               {u"ml_On", u"Checked hint"}};
  SkinTestHost host(200, 200);
  auto* box = AddUnder(host, new CxSkinPanel, nullptr, u"Box", 1);
  auto* inBox = AddUnder(host, new panel_testing::ProbeControl(u"x"), box, u"InBox", 2);
  auto* sized = AddUnder(host, new panel_testing::ProbeControl(u"y"), nullptr, u"Sized", 3);
  auto* button = AddUnder(host, new CxSkinButton, nullptr, u"Btn", 4);
  auto* unknown = AddUnder(host, new panel_testing::ProbeControl(u"z"), nullptr, u"Unknown", 5);
  box->SetText(u"ml_A");
  inBox->SetText(u"ml_C");
  inBox->SetTooltip(u"ml_Tip");
  sized->SetText(u"ml_A");
  // Marks this control as one whose width follows its text, so mapping the text has to measure it
  // again.
  sized->m_bSizedToText = TRUE;
  button->SetText(u"ml_B");
  button->SetCheckTooltip(u"ml_On");
  unknown->SetText(u"ml_Missing");

  CBaseHandler::ApplyLanguageToTree(&host.Root(), TRUE);
  EXPECT_EQ(box->GetText(), u"ml_A") << "a container is only looked into";
  EXPECT_EQ(inBox->GetText(), u"Shared");
  EXPECT_EQ(inBox->GetTooltip(), u"Hint");
  EXPECT_EQ(sized->GetText(), u"Apply");
  EXPECT_EQ(sized->GetLayout().width, sized->MeasureText().cx) << "refitted to the new text";
  EXPECT_EQ(button->GetText(), u"Shared");
  EXPECT_EQ(button->GetCheckTooltip(), u"Checked hint");
  EXPECT_EQ(unknown->GetText(), u"ml_Missing") << "an empty mapping leaves the text alone";

  // Back to keys: a text two keys share goes to the key it came from; a text no key gave goes to the
  // first key in key order that gives it.
  unknown->SetText(u"Shared");
  // A lookup by text alone would turn each "Shared" into "ml_B". The control in the box came from
  // "ml_C" and must return there, while the text set by hand just above has no key to remember.
  CBaseHandler::ApplyLanguageToTree(&host.Root(), FALSE);
  EXPECT_EQ(inBox->GetText(), u"ml_C");
  EXPECT_EQ(unknown->GetText(), u"ml_B");
  EXPECT_EQ(inBox->GetTooltip(), u"ml_Tip");
  EXPECT_EQ(sized->GetText(), u"ml_A");
  EXPECT_EQ(button->GetText(), u"ml_B");
  EXPECT_EQ(button->GetCheckTooltip(), u"ml_On");
  // A null root is accepted and does nothing.
  CBaseHandler::ApplyLanguageToTree(nullptr, TRUE);
}

// The caret tick of a focused text box reaches its handler on the timer's thread; the handler only posts
// the repaint with the box itself, and a call from anywhere else posts nothing.
TEST_F(HandlerWindowTest, TheCaretTickPostsTheRepaintWithTheBoxItself) {
  sim::gui::SetCaretBlinkTime(100);
  SkinTestHost host(200, 100);
  auto* handler = new CBaseHandler;
  // Handed to the dialog and not released by the test, unlike the handlers kept in a HandlerPtr.
  host.Dialog().SetHandler(handler);
  handler->SetWindow(&host.Root());
  auto* box = host.Add(new CxSkinTextBox, RECT{10, 10, 150, 40});
  box->SetName(u"Edit");
  MSG msg{};
  EXPECT_FALSE(handler->OnTextBoxCaretTimer(u"Edit")) << "not from the box's caret tick";
  // Looks without removing, so a message posted by mistake would also stay in the queue.
  EXPECT_FALSE(PeekMessageW(&msg, host.Window(), kMsgRedrawControl, kMsgRedrawControl, PM_NOREMOVE));

  host.Click(20, 20);
  ASSERT_TRUE(box->IsFocused());
  // With a blink time of 100 ms, 350 ms leaves room for three ticks after the click has given the
  // box the focus.
  sim::RunFor(sim::Ms(350));
  ASSERT_TRUE(PeekMessageW(&msg, host.Window(), kMsgRedrawControl, kMsgRedrawControl, PM_REMOVE));
  // The message carries the address of the CLayerWnd part. With several base classes that address
  // can differ from the text box's own, so the cast comes before the reinterpretation, and a
  // receiver must read it back as CLayerWnd.
  EXPECT_EQ(msg.wParam, reinterpret_cast<WPARAM>(static_cast<CLayerWnd*>(box)));
  // Handles what further ticks may have posted while the box still exists.
  host.Pump();
}

// The speaker test of the main handler in the fixture window, over the tests' configuration DLL.
class StopWorkerTest : public HandlerWindowTest {
 protected:
  void SetUp() override {
    HandlerWindowTest::SetUp();
    // Installed before the first GetInstance, since the module is expected to be loaded right
    // after it.
    shell_test::InstallFile(u"C:\\Program Files\\Driver\\x64\\vista\\Setwright.dll", RV_SETWRIGHT_FIXTURE);
    CDriverInstance* instance = CDriverInstance::GetInstance();
    ASSERT_NE(instance->Module(), nullptr);
    instance->AppendDeviceFromDll(0, 0);
    SHCreateDirectoryExW(nullptr, u"C:\\Program Files\\sound", nullptr);
    for (const char* file : {"L-Front", "R-Front", "L-BackSurround", "R-BackSurround", "Center", "Subwoofer",
                             "L-Surround", "R-Surround"}) {
      const std::string name = std::string("C:\\Program Files\\sound\\") + file + ".wav";
      // Widening the name character by character is enough because it is plain ASCII.
      shell_test::WriteBytes(std::u16string(name.begin(), name.end()), "RIFF");
    }
    host_ = std::make_unique<SkinTestHost>(100, 100);
    main_ = new CMainHandler;
    // The main handler goes to the dialog and is kept here as a bare pointer, while the page
    // handler stays with page_. Both are bound to the same root, which is how the page finds the
    // main handler above it.
    host_->Dialog().SetHandler(main_);
    main_->SetWindow(&host_->Root());
    page_.reset(CreateHandler(u"SpeakerVirtual"));
    Page()->SetWindow(&host_->Root());
    player_ = main_->GetSpeakerTestPlayer();
    player_->m_listener = &recorder_;
  }
  void TearDown() override {
    // The hook is static and its lambdas refer to local variables of the test that has just ended,
    // so it goes first. The page handler is then released while the window it is bound to still
    // exists.
    CBaseHandler::SetStopWorkerHook(nullptr);
    page_.reset();
    host_.reset();
    HandlerWindowTest::TearDown();
  }
  CBaseHandler* Page() { return dynamic_cast<CBaseHandler*>(page_.get()); }

  struct Recorder : ISoundPlayListener {
    std::vector<std::string> heard;
    void OnSoundPlayStarted(int channel) override { heard.push_back("started " + std::to_string(channel)); }
    void OnSoundPlayStopped(int channel) override { heard.push_back("stopped " + std::to_string(channel)); }
  };

  std::unique_ptr<SkinTestHost> host_;
  CMainHandler* main_ = nullptr;
  HandlerPtr page_;
  // Belongs to the main handler, so it must not be used once host_ is gone.
  CSpeakerTestPlayer* player_ = nullptr;
  Recorder recorder_;
};

TEST_F(StopWorkerTest, StopsAPlayingTestOnAWorkerAndNotifiesOnlyWhenAsked) {
  int workers = 0;
  // The hook runs once for each worker, which makes the count show whether a stop used one.
  CBaseHandler::SetStopWorkerHook([&] { ++workers; });
  Page()->RunStopOnWorker(TRUE);
  EXPECT_EQ(workers, 0) << "idle: no worker";

  for (BOOL notify : {TRUE, FALSE}) {
    // Set again on each pass, because a stop without notification clears the listener, as the end
    // of the loop checks.
    player_->m_listener = &recorder_;
    ASSERT_EQ(player_->SelectChannel(2), 1);
    // Drops what starting the test reported, so that only the stop is compared.
    recorder_.heard.clear();
    Page()->RunStopOnWorker(notify);
    EXPECT_FALSE(player_->IsPlaying());
    // With notify the recorder hears "stopped 2" and stays attached. Without it the listener is
    // taken off, so the player stops in silence.
    EXPECT_EQ(recorder_.heard, notify ? std::vector<std::string>{"stopped 2"} : std::vector<std::string>{});
    EXPECT_EQ(player_->m_listener, notify ? &recorder_ : nullptr);
  }
  EXPECT_EQ(workers, 2);

  // Without a main handler above it, a handler has no test to stop.
  HandlerPtr loose(CreateHandler(u"SpeakerEQ"));
  // The loose handler has no window and so no way up to the main handler; a test left running
  // shows that its call did nothing.
  ASSERT_EQ(player_->SelectChannel(1), 1);
  dynamic_cast<CBaseHandler*>(loose.get())->RunStopOnWorker(TRUE);
  EXPECT_TRUE(player_->IsPlaying());
  main_->StopAllTests();
  EXPECT_FALSE(player_->IsPlaying());
}

// A worker held past the wait: the caller returns after 5 s, a second stop leaves the player to the worker
// still running, and the worker finishes later with its event still its own.
TEST_F(StopWorkerTest, AWorkerHeldPastTheWaitFinishesAlone) {
  // Manual reset and not signalled at first, so the worker blocks in the hook until the test sets
  // it, and the event then stays set.
  HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  CBaseHandler::SetStopWorkerHook([&] { WaitForSingleObject(release, INFINITE); });
  ASSERT_EQ(player_->SelectChannel(5), 1);
  recorder_.heard.clear();
  const DWORD start = GetTickCount();
  Page()->RunStopOnWorker(TRUE);
  // The difference of two unsigned ticks stays right even if the counter wraps between them.
  EXPECT_GE(GetTickCount() - start, kStopWorkerWaitMs);
  EXPECT_TRUE(player_->IsPlaying()) << "the worker has not stopped it yet";

  // Asks for a stop without notification, which would clear the listener if it were carried out.
  // The listener still being there shows that the second call left the player alone.
  main_->RunStopOnWorker(FALSE);
  EXPECT_EQ(player_->m_listener, &recorder_) << "the player is left to the running worker";
  // A wait of 0 just polls, and FALSE means that the worker is still running.
  EXPECT_FALSE(CBaseHandler::WaitForStopWorker(0));

  SetEvent(release);
  // The worker has to end before the player and the recorder are read and before the event it
  // waits on is closed.
  EXPECT_TRUE(CBaseHandler::WaitForStopWorker(INFINITE));
  EXPECT_FALSE(player_->IsPlaying());
  // The first call, which asked for notification, decides what is heard; the later call with FALSE
  // does not change it.
  EXPECT_EQ(recorder_.heard, std::vector<std::string>{"stopped 5"});
  CloseHandle(release);
}

// The installed skin's text-box menu over a text box of the fixture window.
class TextBoxMenuTest : public HandlerWindowTest {
 protected:
  void SetUp() override {
    HandlerWindowTest::SetUp();
    // Uses the skin's own menu file, so the test also notices when its items and the command names
    // drift apart.
    shell_test::InstallFile(u"C:\\Skin\\MenuTextBox.rvl", RV_SKIN_DIR "/MenuTextBox.rvl");
    host_ = std::make_unique<SkinTestHost>(200, 100);
    handler_ = new CBaseHandler;
    host_->Dialog().SetHandler(handler_);
    handler_->SetWindow(&host_->Root());
    box_ = host_->Add(new CxSkinTextBox, RECT{10, 10, 150, 40});
    box_->SetName(u"Edit");
    box_->SetText(u"hello", FALSE);
  }
  void TearDown() override {
    // The window and its controls go while the application object, which the base TearDown
    // destroys, still exists.
    host_.reset();
    HandlerWindowTest::TearDown();
  }
  // A right click on the box, or the Applications key while it has the focus; the menu's items by name
  // with their disabled flag.
  std::map<std::u16string, bool> OpenMenu(bool byKey) {
    if (byKey) {
      host_->Key(0x5D);  // the Applications key
    } else {
      // The point 20, 20 lies inside the box, which spans 10 to 150 across and 10 to 40 down.
      host_->Move(20, 20);
      host_->RightPress();
      host_->RightRelease();
    }
    std::map<std::u16string, bool> disabled;
    CxSkinMenu* menu = handler_->GetTextBoxMenu();
    // Without a menu the map stays empty, so the caller's comparison fails instead of a null
    // pointer being followed.
    if (!menu) return disabled;
    for (int i = 0; i < menu->GetItemCount(); ++i)
      disabled[menu->Item(i)->GetName()] = (menu->Item(i)->GetFlags() & CxSkinMenuItem::kDisabled) != 0;
    return disabled;
  }

  std::unique_ptr<SkinTestHost> host_;
  CBaseHandler* handler_ = nullptr;
  CxSkinTextBox* box_ = nullptr;
};

TEST_F(TextBoxMenuTest, OffersWhatTheBoxCanDoAndCarriesOutTheChoice) {
  // An empty clipboard is what disables Paste; Cut and Copy are disabled because nothing is
  // selected.
  SetClipboardText(u"");
  EXPECT_EQ(OpenMenu(false), (std::map<std::u16string, bool>{{u"TextBox_Cut", true},
                                                        {u"TextBox_Copy", true},
                                                        {u"TextBox_Paste", true},
                                                        {u"TextBox_Delete", false},
                                                        {u"TextBox_SelectAll", false}}))
      << "an empty clipboard and no selection";
  CxSkinMenu* menu = handler_->GetTextBoxMenu();
  ASSERT_NE(menu, nullptr);
  // Asserted before the loop, which indexes the items and the command names with the same counter.
  ASSERT_EQ(menu->GetItemCount(), kTextBoxCommandCount);
  for (int i = 0; i < kTextBoxCommandCount; ++i)
    EXPECT_EQ(menu->Item(i)->GetName(), TextBoxCommandNames[i]) << "the skin lists the commands in their order";
  EXPECT_TRUE(menu->IsWindowVisible());
  // The menu takes the name of the box it was opened for, and OnMenuClosed compares that name with
  // the owner.
  EXPECT_EQ(menu->GetName(), u"Edit");
  EXPECT_EQ(handler_->GetMenuOwner(), u"Edit");

  // Another menu's report changes nothing; closing without a choice ends the box's focus.
  box_->SetFocus();
  ASSERT_TRUE(box_->IsFocused());
  handler_->OnMenuClosed(u"Other", 0, u"");
  EXPECT_EQ(handler_->GetMenuOwner(), u"Edit");
  EXPECT_TRUE(box_->IsFocused());
  // Hides the menu with nothing chosen; the results are checked after the pump has delivered the
  // pending messages.
  menu->ShowWindow(SW_HIDE);
  host_->Pump();
  EXPECT_EQ(handler_->GetMenuOwner(), u"");
  EXPECT_FALSE(box_->IsFocused());

  // With a selection and text on the clipboard every item is offered; Copy puts the selection there.
  SetClipboardText(u"other");
  box_->ExecuteCommand(u"TextBox_SelectAll");
  ASSERT_TRUE(box_->HasSelection());
  // By key: a second right click at the same point this soon would be a double click, not a press.
  const std::map<std::u16string, bool> offered = OpenMenu(true);
  EXPECT_EQ(offered.size(), 5u);
  for (const auto& [name, disabled] : offered) EXPECT_FALSE(disabled) << sim::Utf16ToUtf8(name);
  // Fetched again after the second opening instead of relying on the earlier pointer.
  menu = handler_->GetTextBoxMenu();
  ASSERT_NE(menu, nullptr);
  CxSkinMenuItem* copy = menu->Item(1);
  ASSERT_EQ(copy->GetName(), u"TextBox_Copy");
  // Reports the choice directly with the item's own id and name, without a click on the menu.
  handler_->OnMenuClosed(u"Edit", copy->GetId(), copy->GetName());
  EXPECT_EQ(ClipboardText(), u"hello");
  EXPECT_EQ(handler_->GetMenuOwner(), u"");

  // A chosen item that is no text-box command does nothing but still clears the owner.
  handler_->ShowTextBoxMenu(u"Edit");
  // The owner must be "Edit" first, or the report would be ignored as another menu's and the check
  // below would prove nothing.
  ASSERT_EQ(handler_->GetMenuOwner(), u"Edit");
  handler_->OnMenuClosed(u"Edit", 9, u"NotACommand");
  EXPECT_EQ(handler_->GetMenuOwner(), u"");
  EXPECT_EQ(box_->GetText(), u"hello");
}

}  // namespace
