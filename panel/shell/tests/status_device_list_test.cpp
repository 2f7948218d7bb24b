// The main window's status panel, device list and jack menus over the installed skin with a programmed
// driver instance: the indicators, channel and rate labels follow the driver, the list stacks the present
// endpoints and marks the defaults, a click changes the default device and opens its page, and the jack
// menu offers only the pages the device supports.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "panel/shell/device_list_handler.h"
#include "panel/shell/status_panel_handler.h"
#include "panel/shell/tests/main_window_fixture.h"
#include "panel/ui/controls/skin_menu.h"
#include "panel/ui/controls/skin_menu_item.h"
#include "panel/ui/controls/skin_panel.h"
#include "panel/ui/controls/skin_static.h"
#include "panel/ui/window/skin_tooltip.h"
#include "platform/gui/gdi/display.h"

namespace {

using main_window_test::MainWindowTest;
using shell_dialog_test::Settle;

// Endpoint codes under which the programmed driver stores its properties; a value set under one is
// not seen by a read of the other.
constexpr int kSpeaker = 1;
constexpr int kMicIn = 10;

// Turns each 16-bit unit into one char, which keeps the text only for ASCII. It serves failure
// messages and page names, and both are ASCII here.
std::string Narrow(const std::u16string& text) { return std::string(text.begin(), text.end()); }

class StatusPanelTest : public MainWindowTest {
 protected:
  CPanelStatusHandler* Status() {
    CLayerWnd* panel = Element(u"PanelStatus");
    auto* control = dynamic_cast<CxSkinCtrl*>(panel);
    return control ? dynamic_cast<CPanelStatusHandler*>(control->GetHandler()) : nullptr;
  }
  bool Visible(const std::u16string& name) {
    CLayerWnd* element = Element(name);
    return element && element->IsVisible();
  }
  bool Enabled(const std::u16string& name) {
    CLayerWnd* element = Element(name);
    return element && element->IsEnabled(FALSE);
  }
  // The marker text keeps a missing control apart from an empty label, which is an expected result
  // in the rate and capture tests.
  std::u16string Text(const std::u16string& name) {
    auto* control = dynamic_cast<CxSkinCtrl*>(Element(name));
    return control ? control->GetText() : u"<missing>";
  }
};

TEST_F(StatusPanelTest, TheFactoryGivesThePanelsTheirHandlersAndTheMaskMappingHasBothNames) {
  Open();
  ASSERT_NE(Status(), nullptr);
  EXPECT_EQ(Status()->GetName(), u"PanelStatus");
  auto* list = dynamic_cast<CxSkinCtrl*>(Element(u"PanelDeviceList"));
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->GetHandler()->GetName(), u"PanelDeviceListHandler");
  // Compares addresses: the two names must be one function, so a change to the mapping cannot
  // reach one and miss the other.
  EXPECT_EQ(&ChannelIndexToMask, &EndpointCodeToMask);
  EXPECT_EQ(ChannelIndexToMask(9), 0x01);
  EXPECT_EQ(ChannelIndexToMask(7), 0x02);
}

// One driver state and what the panel must show for it. The indicators listed as shown include the
// separators with a slash; the enabled one is the single count that is lit.
struct ChannelCase {
  int max;
  int count;  // -1: the read fails
  std::vector<const char16_t*> shown;
  const char16_t* enabled;
};
class StatusChannelTest : public StatusPanelTest, public ::testing::WithParamInterface<ChannelCase> {};

TEST_P(StatusChannelTest, TheIndicatorsShowTheAllowedChannelsAndTheCountInUse) {
  const ChannelCase& c = GetParam();
  driver_.maxChannels = c.max;
  // The driver is programmed before the window opens, because the labels are read while it opens.
  if (c.count < 0)
    driver_.FailReads(kSpeaker, u"DevChannelNumControl");
  else
    driver_.Set(kSpeaker, u"DevChannelNumControl", c.count);
  Open();
  // Goes through all seven names rather than just the expected ones, so an indicator that is
  // visible by mistake fails as well.
  for (const char16_t* name : {u"2", u"4", u"5.1", u"7.1", u"2/", u"4/", u"5.1/"}) {
    bool expected = false;
    for (const char16_t* shown : c.shown) expected |= std::u16string(shown) == name;
    EXPECT_EQ(Visible(name), expected) << Narrow(name);
  }
  for (const char16_t* name : {u"2", u"4", u"5.1", u"7.1"})
    EXPECT_EQ(Enabled(name), std::u16string(name) == c.enabled) << Narrow(name);
}

// The limit decides what is visible and the count in use decides what is lit: with 8 allowed and 6
// in use, 7.1 is shown but 5.1 is lit. A separator appears only when the next count does, so a
// limit of 6 shows "4/" but not "5.1/". If the count cannot be read, "2" is lit.
INSTANTIATE_TEST_SUITE_P(
    Table, StatusChannelTest,
    ::testing::Values(ChannelCase{2, 2, {u"2"}, u"2"},
                      ChannelCase{6, 6, {u"2", u"4", u"5.1", u"2/", u"4/"}, u"5.1"},
                      ChannelCase{8, 6, {u"2", u"4", u"5.1", u"7.1", u"2/", u"4/", u"5.1/"}, u"5.1"},
                      ChannelCase{8, -1, {u"2", u"4", u"5.1", u"7.1", u"2/", u"4/", u"5.1/"}, u"2"}),
    main_window_test::CaseName());

// A rate in hertz, the text expected for it, and the one unit label of three that may be visible.
struct RateCase {
  int rate;  // -1: the read fails
  const char16_t* number;
  const char16_t* unit;  // null: no unit label
};
class StatusRateTest : public StatusPanelTest, public ::testing::WithParamInterface<RateCase> {};

TEST_P(StatusRateTest, TheRateShowsInKilohertzWithTheUnitLabelOfItsWidth) {
  const RateCase& c = GetParam();
  if (c.rate < 0)
    driver_.FailReads(kSpeaker, u"DevSampleRateControl");
  else
    driver_.Set(kSpeaker, u"DevSampleRateControl", c.rate);
  Open();
  EXPECT_EQ(Text(u"KHzVaule"), c.number);
  // The null check comes before the string is built, since a string cannot be constructed from a
  // null pointer. With no unit, each of the three labels must be hidden.
  for (const char16_t* unit : {u"KHz", u"KHz2", u"KHz3"})
    EXPECT_EQ(Visible(unit), c.unit && std::u16string(c.unit) == unit) << Narrow(unit);
}

// The label goes with the length of the number: 176.4 has five characters and takes KHz, 44.1 has
// four and takes KHz2, 96 has two and takes KHz3. 32 is as short as 96 but is expected without a
// label, and a failed read leaves the text empty.
INSTANTIATE_TEST_SUITE_P(Table, StatusRateTest,
                         ::testing::Values(RateCase{44100, u"44.1", u"KHz2"}, RateCase{96000, u"96", u"KHz3"},
                                           RateCase{32000, u"32", nullptr}, RateCase{176400, u"176.4", u"KHz"},
                                           RateCase{-1, u"", nullptr}),
                         main_window_test::CaseName());

// The selector value and channel count given to the driver, then which of the two indicators must
// be lit.
struct SurroundCase {
  int useHeadphone, channels;
  bool speakers, headphone;
};
class StatusSurroundTest : public StatusPanelTest, public ::testing::WithParamInterface<SurroundCase> {};

TEST_P(StatusSurroundTest, OneSurroundSwitchLightsTheSpeakerOrTheHeadphoneIndicatorOnStereo) {
  const SurroundCase& c = GetParam();
  driver_.Support(u"SpeakerVexoSurroundSpeakers");
  driver_.Support(u"SpeakerVexoSurroundHeadPhone");
  // The effect is on in every case; the second key chooses which indicator it belongs to, and the
  // channel count decides whether either may light.
  driver_.Set(kSpeaker, u"Enable_TERVIS_HPSPK_LFX", 1);
  driver_.Set(kSpeaker, u"TERVIS_HPSPK_USEHP", c.useHeadphone);
  driver_.Set(kSpeaker, u"DevChannelNumControl", c.channels);
  Open();
  EXPECT_TRUE(Visible(u"VES"));
  EXPECT_TRUE(Visible(u"VEH"));
  EXPECT_EQ(Enabled(u"VES"), c.speakers);
  EXPECT_EQ(Enabled(u"VEH"), c.headphone);
}

// With two channels the selector lights one indicator or the other. With six, neither lights,
// although the effect is still on and both indicators stay visible.
INSTANTIATE_TEST_SUITE_P(Table, StatusSurroundTest,
                         ::testing::Values(SurroundCase{1, 2, false, true}, SurroundCase{0, 2, true, false},
                                           SurroundCase{1, 6, false, false}),
                         main_window_test::CaseName());

TEST_F(StatusPanelTest, VisibleIndicatorsPackThreeToAColumnAndAGroupWithoutAnyHidesItsTitle) {
  for (const char16_t* feature : {u"SpeakerEQ", u"SpeakerEM", u"SpeakerVirtual", u"SpeakerFlexBass", u"SpeakerKaraoke",
                                  u"SpeakerVexoSurroundSpeakers", u"MicInVexoMagicVoice", u"MicInENC"})
    driver_.Support(feature);
  Open();
  // EQ EM VSS FB KS VF VES: seven of the nine "Out" codes.
  const std::vector<std::pair<const char16_t*, POINT>> placed = {
      {u"EQ", {0, 0}},  {u"EM", {0, 14}},  {u"VSS", {0, 28}}, {u"FB", {25, 0}},
      {u"KS", {25, 14}}, {u"VF", {25, 28}}, {u"VES", {50, 0}}};
  for (const auto& [name, at] : placed) {
    ASSERT_TRUE(Visible(name)) << Narrow(name);
    const RECT r = Element(name)->GetRect();
    EXPECT_EQ(r.left, at.x) << Narrow(name);
    EXPECT_EQ(r.top, at.y) << Narrow(name);
  }
  // The other two of the nine codes take no slot, and the group's title stays as long as one of
  // its indicators shows.
  EXPECT_FALSE(Visible(u"VEH"));
  EXPECT_FALSE(Visible(u"SMX"));
  EXPECT_TRUE(Visible(u"Out"));
  EXPECT_FALSE(Visible(u"Dolby"));
  EXPECT_FALSE(Visible(u"dts"));
  // Mic echo is missing but magic voice shows in its slot, so noise suppression comes second.
  EXPECT_FALSE(Visible(u"SF"));
  EXPECT_TRUE(Visible(u"MV"));
  EXPECT_TRUE(Visible(u"In"));
  // A top of 14 is the second row, so the hidden SF did not use up a row of its own next to MV.
  EXPECT_EQ(Element(u"ENC")->GetRect().top, 14);
}

TEST_F(StatusPanelTest, AMagicVoiceChangeUpdatesOnlyItsOwnIndicatorUntilTheNextFullRefresh) {
  driver_.Support(u"MicInKaraoke");
  driver_.Support(u"MicInVexoMagicVoice");
  Open();
  ASSERT_NE(Status(), nullptr);
  EXPECT_FALSE(Enabled(u"SF"));
  EXPECT_FALSE(Enabled(u"MV"));
  driver_.Set(kMicIn, u"Enable_MAGICVOICE", 1);
  // The report for this key changes MV alone; SF stays disabled although the driver's value would
  // now light it too. The second report below brings SF up to date.
  Status()->OnPropertyChanged(u"Enable_MAGICVOICE");
  EXPECT_TRUE(Enabled(u"MV"));
  EXPECT_FALSE(Enabled(u"SF"));
  Status()->OnPropertyChanged(u"");
  EXPECT_TRUE(Enabled(u"SF"));
}

// Mic echo and magic voice share one slot: both badges show there (the skin draws magic voice over mic
// echo), a magic voice change touches neither's visibility, and with magic voice on both are enabled.
TEST_F(StatusPanelTest, TheSharedMicSlotKeepsBothBadgesAndMagicVoiceLightsBoth) {
  driver_.Support(u"MicInKaraoke");
  driver_.Support(u"MicInVexoMagicVoice");
  driver_.Support(u"MicInENC");
  Open();
  ASSERT_NE(Status(), nullptr);
  EXPECT_TRUE(Visible(u"SF"));
  EXPECT_TRUE(Visible(u"MV"));
  driver_.Set(kMicIn, u"Enable_MAGICVOICE", 1);
  Status()->OnPropertyChanged(u"Enable_MAGICVOICE");
  EXPECT_TRUE(Visible(u"SF"));
  EXPECT_TRUE(Visible(u"MV"));
  Status()->OnPropertyChanged(u"");
  EXPECT_TRUE(Enabled(u"SF"));
  EXPECT_TRUE(Enabled(u"MV"));
  EXPECT_TRUE(Visible(u"SF"));
  EXPECT_TRUE(Visible(u"MV"));
  // Both badges sit at the same origin, one on top of the other, so the slot is shared and not
  // merely adjacent.
  for (const char16_t* name : {u"SF", u"MV"}) {
    EXPECT_EQ(Element(name)->GetRect().left, 0);
    EXPECT_EQ(Element(name)->GetRect().top, 0);
  }
  EXPECT_EQ(Element(u"ENC")->GetRect().top, 14) << "one slot for the two";
}

TEST_F(StatusPanelTest, TheEndpointLabelsNameTheDefaultDevices) {
  driver_.SetDefaults(u"SPDIFOut", u"StereoMix");
  Open();
  EXPECT_EQ(Text(u"Render_Method"), u"SPDIF Out");
  EXPECT_EQ(Text(u"Capture_Method"), u"Stereo Mix");
  // A name outside the table leaves the label; no capture device empties it.
  driver_.SetDefaults(u"Elsewhere", u"");
  // The labels are not expected to follow the driver by themselves here; running the
  // initialisation again makes the panel read the changed defaults.
  Status()->OnInitialize();
  EXPECT_EQ(Text(u"Render_Method"), u"SPDIF Out");
  EXPECT_EQ(Text(u"Capture_Method"), u"");
}

TEST_F(StatusPanelTest, AWriteReportedToTheMainHandlerAndAnotherProgramsChangeBothReachTheIndicator) {
  driver_.Support(u"SpeakerEQ");
  Open();
  ASSERT_TRUE(Visible(u"EQ"));
  ASSERT_FALSE(Enabled(u"EQ"));
  // Samples eight pixels left of the middle. The element is looked up again on each call, so the
  // lambda can be used before and after the change.
  const auto indicatorColour = [&] {
    const sim::gui::Image shown = sim::gui::WindowImage(window_->m_hWnd);
    RECT r{};
    Element(u"EQ")->GetHostRect(&r);
    return shown.At((r.left + r.right) / 2 - 8, (r.top + r.bottom) / 2);
  };
  const uint32_t disabledColour = indicatorColour();

  // A page writes the key and reports it.
  int32_t on = 1;
  driver_.SetPropertyOnEndpoint(kSpeaker, u"Enable_EQ_GFX", &on, kValueSwitch, 4, nullptr, 0, 0);
  window_->GetMainHandler()->OnPropertyChanged(u"Enable_EQ_GFX", TRUE);
  EXPECT_TRUE(Enabled(u"EQ"));
  // The state has already changed, but the colour is read from the window's image, so a repaint
  // has to be forced and finished first.
  window_->GetRoot().Invalidate(TRUE);
  Settle();
  EXPECT_NE(indicatorColour(), disabledColour);

  // Another program switches it off: the panel is stale until the next check after the driver's notice.
  driver_.Set(kSpeaker, u"Enable_EQ_GFX", 0);
  // The value was changed behind the panel's back, with no report to the main handler, and the
  // panel can still tell that what it shows is out of date.
  EXPECT_TRUE(Status()->IsStale());
  ConfLibCallback callback = driver_.Callback();
  ASSERT_NE(callback, nullptr);
  // Plays the driver's part by calling the callback that the window registered. The indicator is
  // checked after a further second, since the refresh comes with the window's next periodic check
  // and not inside the callback.
  callback(0, 0, 12, 0);
  sim::RunFor(sim::Ms(1000));
  EXPECT_FALSE(Enabled(u"EQ"));
  EXPECT_FALSE(Status()->IsStale());
}

// ---- device list ----

class DeviceListTest : public StatusPanelTest {
 protected:
  void SetUp() override {
    // The step is kept for the whole process, so one measured in an earlier test would otherwise
    // be used here. It has to be cleared before the window is set up and laid out.
    CPanelDeviceListHandler::ResetItemStep();
    StatusPanelTest::SetUp();
  }
  CPanelDeviceListHandler* List() {
    auto* control = dynamic_cast<CxSkinCtrl*>(Element(u"PanelDeviceList"));
    return control ? dynamic_cast<CPanelDeviceListHandler*>(control->GetHandler()) : nullptr;
  }
  CxSkinPanel* IconList() { return dynamic_cast<CxSkinPanel*>(Element(kDeviceIconList)); }
  // A missing button counts as unchecked, so only a true result proves that the button is there.
  bool Checked(const std::u16string& name) {
    auto* button = Button(name);
    return button && button->GetCheck();
  }
  // Writes a state for every row, 1 for the named endpoints and 0 for the rest, so nothing from an
  // earlier setting remains. Call it before Open, or initialise the list again afterwards.
  void OnlyPresent(std::initializer_list<const char16_t*> present) {
    for (const DeviceListRow& row : DeviceListRows) {
      bool here = false;
      for (const char16_t* name : present) here |= std::u16string(name) == row.endpoint;
      driver_.SetState(row.endpoint, here ? 1 : 0);
    }
  }
  // The marker text is returned when there is no tooltip window or the element has no entry in it,
  // which keeps that apart from an empty text.
  std::u16string ToolText(const std::u16string& name) {
    CxSkinToolTip* tip = window_->GetToolTip();
    CxSkinToolTipInfo* tool = tip ? tip->FindTool(Element(name), 0) : nullptr;
    return tool ? tool->text : u"<none>";
  }
  void PutPage(const std::string& name) {
    char bytes[512];
    // The name goes into the markup twice, and the result is cut at 511 characters, so a long name
    // would leave a broken page. The names used here are far shorter.
    std::snprintf(bytes, sizeof bytes,
                  "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Canvas Name=\"%s\" Width=\"200\" Height=\"100\">"
                  "<TextBlock Name=\"PageText\" Left=\"4\" Top=\"4\" Width=\"100\" Height=\"20\" Text=\"%s\"/></Canvas>",
                  name.c_str(), name.c_str());
    // The main handler's page name and this file name differ by the prefix: page SpeakerEQ is
    // stored as apoSpeakerEQ.rvl.
    PutSkinFile(u"apo" + std::u16string(name.begin(), name.end()) + u".rvl", bytes);
  }
};

TEST_F(DeviceListTest, ThreePresentEndpointsStackCentredInAListFourHundredHigh) {
  OnlyPresent({u"Speaker", u"HeadPhone", u"MicIn"});
  // Must follow OnlyPresent, which would set the state back to 1.
  driver_.SetState(u"HeadPhone", 8);  // unplugged: shown, disabled
  Open();
  ASSERT_NE(List(), nullptr);
  ASSERT_NE(IconList(), nullptr);
  RECT area = IconList()->GetRect();
  // Fixes the height at 400, so the expected positions do not depend on the skin; the list then
  // has to be laid out again.
  area.bottom = area.top + 400;
  IconList()->SetRect(area, FALSE);
  List()->OnInitialize();
  EXPECT_EQ(CPanelDeviceListHandler::GetItemStep(), 60);
  // Three panels with a step of 60 take 180, which leaves 400 - 180 = 220 and a margin of 110
  // above. The tops are therefore 110, 170 and 230, and the stack ends at 290.
  const std::vector<std::pair<const char16_t*, int>> tops = {
      {u"PanelSpeaker", 110}, {u"PanelHeadPhone", 170}, {u"PanelMicIn", 230}};
  for (const auto& [name, top] : tops) {
    ASSERT_TRUE(Visible(name)) << Narrow(name);
    EXPECT_EQ(Element(name)->GetRect().top, top) << Narrow(name);
  }
  // The stack ends at 290, inside the list: nothing to scroll.
  EXPECT_EQ(IconList()->GetScrollRange(TRUE), 0);
  EXPECT_EQ(IconList()->GetScrollPos(TRUE), 0);
  EXPECT_TRUE(Enabled(u"PanelSpeaker"));
  EXPECT_FALSE(Enabled(u"PanelHeadPhone"));
  for (const char16_t* gone : {u"PanelHDMI", u"PanelSPDIFOut", u"PanelLineIn", u"PanelSPDIFIn", u"PanelStereoMixer",
                               u"PanelAuxIn"})
    EXPECT_FALSE(Visible(gone)) << Narrow(gone);
  EXPECT_FALSE(Visible(u"ScrollUp"));
  EXPECT_FALSE(Visible(u"ScrollDown"));
}

TEST_F(DeviceListTest, ALayoutThatCannotTellTheStepLeavesItForALaterOne) {
  OnlyPresent({u"Speaker", u"HeadPhone", u"MicIn"});
  Open();
  auto* second = dynamic_cast<CxSkinCtrl*>(Element(u"PanelHeadPhone"));
  ASSERT_NE(second, nullptr);
  const RECT markup{10, 60, 130, 116};
  // Without the second panel there is no step to take: none is kept for the process.
  CPanelDeviceListHandler::ResetItemStep();
  // The layout finds its panels by name, so renaming one hides it from the layout without removing
  // it from the window.
  second->SetName(u"Renamed");
  List()->OnInitialize();
  EXPECT_EQ(CPanelDeviceListHandler::GetItemStep(), 0);
  second->SetName(u"PanelHeadPhone");
  // Earlier layouts have moved the panel, so its top is set to 60 again before the next one
  // measures; the step kept after that is 60.
  second->SetRect(markup, FALSE);
  List()->OnInitialize();
  EXPECT_EQ(CPanelDeviceListHandler::GetItemStep(), 60);
  EXPECT_EQ(Element(u"PanelHeadPhone")->GetRect().top - Element(u"PanelSpeaker")->GetRect().top, 60);
  EXPECT_EQ(Element(u"PanelMicIn")->GetRect().top - Element(u"PanelHeadPhone")->GetRect().top, 60);
}

TEST_F(DeviceListTest, AStackTallerThanTheListScrollsWithButtonsThatStopAtEitherEnd) {
  Open();  // all nine present
  ASSERT_TRUE(Visible(u"ScrollUp"));
  ASSERT_TRUE(Visible(u"ScrollDown"));
  EXPECT_FALSE(Enabled(u"ScrollUp"));
  EXPECT_TRUE(Enabled(u"ScrollDown"));
  // The limit of ten keeps a button that never becomes disabled from looping forever; the checks
  // after the loop then fail instead.
  for (int i = 0; i < 10 && Enabled(u"ScrollDown"); ++i) ClickElement(u"ScrollDown");
  EXPECT_EQ(IconList()->GetScrollPos(TRUE), IconList()->GetScrollRange(TRUE));
  EXPECT_FALSE(Enabled(u"ScrollDown"));
  EXPECT_TRUE(Enabled(u"ScrollUp"));
}

TEST_F(DeviceListTest, TheMarksFollowTheDefaultDevicesOfEachDirection) {
  driver_.SetDefaults(u"HeadPhone", u"LineIn");
  Open();
  // Walks every row, so exactly the two defaults, one per direction, may be marked.
  for (const DeviceListRow& row : DeviceListRows) {
    const std::u16string endpoint = row.endpoint;
    EXPECT_EQ(Checked(row.mark), endpoint == u"HeadPhone" || endpoint == u"LineIn") << Narrow(row.mark);
  }
  // Marks before the default are cleared; those after it are left alone.
  Button(u"DefaultSpeakers")->SetCheck(TRUE, FALSE);
  Button(u"DefaultSPDIFOut")->SetCheck(TRUE, FALSE);
  // The new default lies between the two marks set by hand, so one update shows what happens on
  // either side of it. The capture default stays the same and must keep its mark.
  driver_.SetDefaults(u"HDMI", u"LineIn");
  List()->UpdateDefaultMarks(FALSE);
  EXPECT_FALSE(Checked(u"DefaultSpeakers"));
  EXPECT_FALSE(Checked(u"DefaultHeadPhone"));
  EXPECT_TRUE(Checked(u"DefaultHDMI"));
  // The walk stops at the default; the group's selection is what clears the later mark.
  EXPECT_FALSE(Checked(u"DefaultSPDIFOut"));
  EXPECT_TRUE(Checked(u"DefaultLineIn"));
}

TEST_F(DeviceListTest, TooltipsGainTheDeviceNameOnceAndATextWithABracketIsLeft) {
  // Set before the window opens, because the tooltip text of the speaker button is expected to
  // contain it.
  settings_->AudioDevice = u"Tessary Card";
  Open();
  auto* headphone = dynamic_cast<CxSkinCtrl*>(Element(u"MenuHeadPhone"));
  headphone->SetTooltip(u"Phones (front)");
  headphone->AddToolTip(u"Phones (front)");
  List()->UpdateTooltips();
  // The second call must change nothing. After the first, the text already holds a bracket, and
  // such a text is left as it is, so the name is not added twice.
  List()->UpdateTooltips();
  EXPECT_EQ(ToolText(u"MenuSpeakers"), u"Speakers(Tessary Card)");
  EXPECT_EQ(ToolText(u"MenuHeadPhone"), u"Phones (front)");
}

// What is clicked, the page the driver remembers for the endpoint, and the page expected to open.
struct DefaultClickCase {
  const char16_t* click;
  const char16_t* lastPage;  // null: none remembered
  const char16_t* page;
};
class DeviceListClickTest : public DeviceListTest, public ::testing::WithParamInterface<DefaultClickCase> {};

TEST_P(DeviceListClickTest, AClickMakesTheEndpointTheDefaultAndOpensItsPage) {
  const DefaultClickCase& c = GetParam();
  // Leaving the name unset exercises the fallback, for which the page HeadPhoneVol is expected.
  if (c.lastPage) driver_.SetPageName(u"HeadPhone", c.lastPage);
  PutPage(Narrow(c.page));
  Open();
  ClickElement(c.click);
  EXPECT_EQ(driver_.GetDefaultRenderName(), u"HeadPhone");
  // Checks that the click was also applied in the driver, beyond the change of the default's name.
  // At least one application is required; more are accepted.
  EXPECT_GE(driver_.listenApplied.load(), 1);
  EXPECT_TRUE(Checked(u"MenuHeadPhone"));
  EXPECT_FALSE(Checked(u"MenuSpeakers"));
  EXPECT_TRUE(Checked(u"DefaultHeadPhone"));
  EXPECT_FALSE(Checked(u"DefaultSpeakers"));
  EXPECT_EQ(window_->GetMainHandler()->GetCurrentPageName(), c.page);
  EXPECT_EQ(Text(u"Render_Method"), u"HeadPhone");
}

// The first two rows differ only in the remembered page, which wins over the fallback when there
// is one. The third shows that a click on the menu button changes the default just as a click on
// the mark does.
INSTANTIATE_TEST_SUITE_P(Table, DeviceListClickTest,
                         ::testing::Values(DefaultClickCase{u"DefaultHeadPhone", nullptr, u"HeadPhoneVol"},
                                           DefaultClickCase{u"DefaultHeadPhone", u"HeadPhoneEQ", u"HeadPhoneEQ"},
                                           DefaultClickCase{u"MenuHeadPhone", nullptr, u"HeadPhoneVol"}),
                         main_window_test::CaseName());

// ---- jack menus ----

class JackMenuTest : public DeviceListTest {
 protected:
  CxSkinMenu* Menu() { return List() ? List()->GetJackMenu() : nullptr; }
  // Returns the names in menu order, and an empty list when there is no menu; tests therefore
  // check MenuShown first.
  std::vector<std::u16string> Items() {
    std::vector<std::u16string> names;
    if (CxSkinMenu* menu = Menu())
      for (int i = 0; i < menu->GetItemCount(); ++i) names.push_back(menu->Item(i)->GetName());
    return names;
  }
  // The menu object can exist while its window is gone or hidden, so all three conditions are
  // checked in this order.
  bool MenuShown() { return Menu() && Menu()->m_hWnd && ::IsWindowVisible(Menu()->m_hWnd); }
  void ChooseItem(const std::u16string& name) {
    CxSkinMenu* menu = Menu();
    ASSERT_NE(menu, nullptr);
    for (int i = 0; i < menu->GetItemCount(); ++i)
      if (menu->Item(i)->GetName() == name) {
        // The item's rectangle is relative to the menu window, so the window's screen position is
        // added: with a frame at 100 and an item from 0 to 80, the pointer goes to 140.
        RECT r{};
        menu->Item(i)->GetRect(&r);
        RECT frame{};
        ::GetWindowRect(menu->m_hWnd, &frame);
        sim::gui::InjectMouseMove(frame.left + (r.left + r.right) / 2, frame.top + (r.top + r.bottom) / 2);
        // The pointer's move is handled before the button goes down, as it would be with a real
        // mouse.
        Settle();
        sim::gui::InjectMouseButton(sim::gui::MouseButton::Left, true);
        sim::gui::InjectMouseButton(sim::gui::MouseButton::Left, false);
        Settle();
        // Returns at once, without touching the menu or its items again, as the choice closes the
        // menu.
        return;
      }
    // Ends only this helper, so the test goes on and its next check on the current page runs too.
    FAIL() << "no item " << Narrow(name);
  }
};

TEST_F(JackMenuTest, ARightClickLoadsTheEndpointsMenuWithOnlyTheSupportedPages) {
  PutSkinFile(u"MenuLineIn.rvl",
              "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<SkinMenu Name=\"MenuLineIn\">"
              "<SkinMenuItem Name=\"LineInVol\" Content=\"Volume\"/><SkinMenuItem Name=\"LineInEQ\" Content=\"EQ\"/>"
              "<SkinMenuItem Name=\"LineInSamplingRate\" Content=\"Rate\"/></SkinMenu>");
  // Two of the three items in the file are supported. The one in the middle must drop out while
  // the others keep their order.
  driver_.Support(u"LineInVol");
  driver_.Support(u"LineInSamplingRate");
  OnlyPresent({u"Speaker", u"LineIn"});
  Open();
  ClickElement(u"MenuLineIn", sim::gui::MouseButton::Right);
  ASSERT_TRUE(MenuShown());
  EXPECT_EQ(Items(), (std::vector<std::u16string>{u"LineInVol", u"LineInSamplingRate"}));
  // Tooltips are off while the menu is open; the next test checks that they come back both after a
  // choice and after closing without one.
  EXPECT_FALSE(window_->AreToolTipsEnabled());
}

TEST_F(JackMenuTest, ChoosingAPageOpensItAndClosingWithoutAChoiceOpensNothing) {
  for (const char16_t* feature : {u"SpeakerVol", u"SpeakerEQ"}) driver_.Support(feature);
  PutPage("SpeakerEQ");
  Open();
  ClickElement(u"MenuSpeakers", sim::gui::MouseButton::Right);
  ASSERT_TRUE(MenuShown());
  EXPECT_EQ(Items(), (std::vector<std::u16string>{u"SpeakerVol", u"SpeakerEQ"}));
  ChooseItem(u"SpeakerEQ");
  EXPECT_EQ(window_->GetMainHandler()->GetCurrentPageName(), u"SpeakerEQ");
  EXPECT_TRUE(window_->AreToolTipsEnabled());

  const std::u16string before = window_->GetMainHandler()->GetCurrentPageName();
  ClickElement(u"MenuSpeakers", sim::gui::MouseButton::Right);
  ASSERT_TRUE(MenuShown());
  EXPECT_FALSE(window_->AreToolTipsEnabled());
  // A click outside the menu closes it without a choice.
  RECT frame{};
  ::GetWindowRect(window_->m_hWnd, &frame);
  // The point is 60 left of and 80 above the window's lower right corner: still in the main
  // window, but clear of the menu opened at the speaker button.
  sim::gui::InjectClick(frame.right - 60, frame.bottom - 80);
  Settle();
  EXPECT_FALSE(MenuShown());
  // The page chosen earlier must still be current, so closing the menu is not mistaken for
  // choosing an item.
  EXPECT_EQ(window_->GetMainHandler()->GetCurrentPageName(), before);
  EXPECT_TRUE(window_->AreToolTipsEnabled());
}

TEST_F(JackMenuTest, MinimisingTheWindowClosesTheMenu) {
  driver_.Support(u"SpeakerVol");
  Open();
  ClickElement(u"MenuSpeakers", sim::gui::MouseButton::Right);
  ASSERT_TRUE(MenuShown());
  ::PostMessageW(window_->m_hWnd, WM_COMMAND, kCmdMinimize, 0);
  // The command was posted rather than sent, so it is handled only when the message queue runs
  // here.
  Settle();
  // Stricter than a hidden window: the list handler must no longer hold a menu at all.
  EXPECT_EQ(Menu(), nullptr);
}

TEST_F(JackMenuTest, AMenuFileThatFailsToLoadShowsNothing) {
  // The markup breaks off inside an element, so the file exists but cannot be parsed. The feature
  // is supported, so the missing menu is not due to an empty selection of pages.
  PutSkinFile(u"MenuSpeakers.rvl", "<SkinMenu Name=\"MenuSpeakers\"><SkinMenuItem");
  driver_.Support(u"SpeakerVol");
  Open();
  ClickElement(u"MenuSpeakers", sim::gui::MouseButton::Right);
  EXPECT_EQ(Menu(), nullptr);
  ::DeleteFileW((app_->m_skinFolder + u"MenuSpeakers.rvl").c_str());
  // The second attempt runs with the file deleted, and a file that is absent must end the same way
  // as one that is broken.
  ClickElement(u"MenuSpeakers", sim::gui::MouseButton::Right);
  EXPECT_EQ(Menu(), nullptr);
}

}  // namespace
