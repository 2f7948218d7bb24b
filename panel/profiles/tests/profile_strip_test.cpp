// The strip of profile buttons in the main window over the installed skin and profile data, driven by
// injected mouse input, with a programmed driver instance.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "panel/profiles/feature_property_table.h"
#include "panel/profiles/tests/profile_strip_fixture.h"
#include "panel/shell/main_handler.h"
#include "panel/shell/sunglade_dlg.h"
#include "panel/ui/controls/skin_button.h"
#include "panel/ui/controls/skin_panel.h"
#include "platform/gui/gdi/display.h"
#include "platform/gui/window.h"
#include "platform/win32/error.h"
#include "platform/win32/registry.h"

namespace profile_test {
namespace {

// With only the custom button installed, the strip still loads its lists, holds one button and
// starts with it checked. Scrolling left is disabled because the strip is already at its start.
TEST_F(StripTest, WithoutProfileDocumentsOnlyTheCustomButtonShowsCheckedAtTheStart) {
  InstallUserDefineOnly();
  Open();
  CPanelProfileHandler* panel = Panel();
  EXPECT_TRUE(panel->ListsLoaded());
  ASSERT_EQ(panel->GetButtons().size(), 1u);
  EXPECT_EQ(ShownOrder(), std::vector<std::u16string>{u"UserDefine$"});
  CLayerWnd* custom = Element(u"UserDefine$");
  // An element's rectangle moves with the scrolling, so the first place in the strip is minus the
  // scroll position and not a fixed 0.
  EXPECT_EQ(custom->GetRect().left, -List()->GetScrollPos(FALSE));
  EXPECT_TRUE(Checked(u"UserDefine$"));
  // The selection has its own key for the custom state, P_UD, which differs from the button's key
  // UserDefine$. Tests that compare GetSelectedKey must not use the button's name here.
  EXPECT_EQ(panel->GetSelectedKey(), u"P_UD");
  EXPECT_FALSE(Element(u"ScrollLeft")->IsEnabled(FALSE));
}

// With a device count of 0 the panel opens but leaves its lists unloaded and shows no button. A
// device that appears later is picked up when the panel is shown again, and then the whole set
// comes with the custom button checked.
TEST_F(StripTest, WithoutADeviceTheListsWaitForTheNextShow) {
  InstallAuthoredSet();
  driver_.SetDeviceCount(0);
  Open();
  EXPECT_FALSE(Panel()->ListsLoaded());
  EXPECT_TRUE(ShownOrder().empty());
  driver_.SetDeviceCount(1);
  // The first click takes the panel away and the second brings it back; it is this new show that
  // loads the lists.
  ClickElement(u"PanelSwitchButton");
  ClickElement(u"PanelSwitchButton");
  EXPECT_TRUE(Panel()->ListsLoaded());
  EXPECT_EQ(ShownOrder().size(), 8u);
  EXPECT_TRUE(Checked(u"UserDefine$"));
}

// Both markup files lead to an element named UserDefine$, whatever Name their markup gives ("x"
// here), but the button map has room for one per key and keeps the first. The second stays a child
// of the list without being mapped.
TEST_F(StripTest, OfTwoCustomMarkupFilesBothAreBuiltAndOnlyTheFirstIsMapped) {
  InstallUserDefineOnly();
  PutFile(app_->m_factoryProfileFolder + u"Another.rvl",
          "<RadioButton Name=\"x\" Left=\"30\" Top=\"4\" Width=\"72\" Height=\"58\" GroupName=\"ProfileStrip\" "
          "Text=\"first\"/>");
  Open();
  std::vector<CLayerWnd*> built;
  // The children are walked by index because two of them share one name, and a lookup by name
  // could not tell them apart.
  for (int i = 0; i < List()->GetChildCount(); ++i)
    if (List()->GetChild(i)->GetName() == u"UserDefine$") built.push_back(List()->GetChild(i));
  ASSERT_EQ(built.size(), 2u);
  const auto& buttons = Panel()->GetButtons();
  ASSERT_EQ(buttons.size(), 1u);
  // "Another.rvl" comes first in name order; it is the one laid out at the strip's start.
  EXPECT_EQ(static_cast<CLayerWnd*>(buttons.begin()->second), built[0]);
  EXPECT_EQ(built[0]->GetRect().left, 0);
}

// Checks the three groups of the strip in order, and that a change of the default endpoint swaps
// the middle group while the factory and custom buttons keep their places.
TEST_F(StripTest, FactoryProfilesFirstThenTheDefaultEndpointsOwnThenCustom) {
  InstallAuthoredSet();
  Open();
  // The names are ordered by code unit and not alphabetically without case: "RTS" stands before
  // "Racing" because 'T' (0x54) is less than 'a' (0x61).
  const std::vector<std::u16string> speaker = {u"Action RPG*", u"FPS*",         u"Movie*",     u"Music*",
                                               u"RTS*",        u"Racing*",      u"Speaker_Mine", u"UserDefine$"};
  EXPECT_EQ(ShownOrder(), speaker);
  // Equal left steps without a gap show that the hidden button of the other endpoint takes up no
  // place in the strip.
  for (size_t i = 0; i < speaker.size(); ++i) EXPECT_EQ(Element(speaker[i])->GetRect().left, kStep * static_cast<int>(i));
  EXPECT_FALSE(Element(u"HeadPhone_Cans")->IsVisible());
  // HeadPhone becomes the default render endpoint; the main window is refreshed as after a device change.
  const int32_t on = 1, render = 1;
  driver_.SetPropertyOnEndpoint(kHeadPhone, u"DefaultDeviceControl", &on, kValueInteger, 4, &render, kValueSwitch, 4);
  // Asserted before the refresh, so that a driver which did not take the new default is not
  // mistaken for a strip that failed to follow it.
  ASSERT_EQ(driver_.GetDefaultRenderName(), u"HeadPhone");
  window_->GetMainHandler()->Reinitialize(TRUE);
  Settle();
  std::vector<std::u16string> headphone = speaker;
  headphone[6] = u"HeadPhone_Cans";
  EXPECT_EQ(ShownOrder(), headphone);
  EXPECT_FALSE(Element(u"Speaker_Mine")->IsVisible());
  std::vector<std::u16string> own;
  // TRUE limits the keys to the default endpoint, now HeadPhone; FALSE below gives those of both
  // endpoints, with HeadPhone's before Speaker's.
  Panel()->CollectUserProfileKeys(own, TRUE);
  EXPECT_EQ(own, std::vector<std::u16string>{u"HeadPhone_Cans"});
  own.clear();
  Panel()->CollectUserProfileKeys(own, FALSE);
  EXPECT_EQ(own, (std::vector<std::u16string>{u"HeadPhone_Cans", u"Speaker_Mine"}));
}

// Drives the strip from one end to the other with the arrow buttons and the wheel, and checks
// after each stage that an arrow is enabled exactly when there is something left to scroll to on
// its side.
TEST_F(StripTest, TheScrollButtonsFollowThePositionAlsoAfterTheWheel) {
  InstallAuthoredSet();
  Open();
  CxSkinPanel* list = List();
  // The eighth button starts at 7 * kStep and is 72 wide, so that sum is the content's width; what
  // exceeds the visible 296 is the scroll range.
  const int maximum = 7 * kStep + 72 - 296;  // the list is 296 wide
  EXPECT_EQ(list->GetScrollRange(FALSE), maximum);
  EXPECT_FALSE(Element(u"ScrollLeft")->IsEnabled(FALSE));
  EXPECT_TRUE(Element(u"ScrollRight")->IsEnabled(FALSE));
  // Rounded up, because the last click may have less than a full step left and then stops at the
  // maximum. A range of 2.5 steps, for example, takes three clicks.
  const int stepsToTheEnd = (maximum + kStep - 1) / kStep;
  for (int i = 0; i < stepsToTheEnd; ++i) ClickElement(u"ScrollRight");
  EXPECT_EQ(list->GetScrollPos(FALSE), maximum);
  EXPECT_TRUE(Element(u"ScrollLeft")->IsEnabled(FALSE));
  EXPECT_FALSE(Element(u"ScrollRight")->IsEnabled(FALSE));
  // The wheel upwards over the strip moves it one page back.
  const POINT p = Centre(list);
  // The cursor is put over the strip first, so that the wheel turn is aimed at the list.
  sim::gui::InjectMouseMove(p.x, p.y);
  Settle();
  sim::gui::InjectWheel(120);
  Settle();
  EXPECT_EQ(list->GetScrollPos(FALSE), maximum - kStep);
  EXPECT_TRUE(Element(u"ScrollLeft")->IsEnabled(FALSE));
  EXPECT_TRUE(Element(u"ScrollRight")->IsEnabled(FALSE));
  // Starts at 1 because the wheel has already gone back one full step. With a range of 2.5 steps,
  // three clicks went right, the wheel leaves 1.5, and two clicks reach 0.
  for (int i = 1; i < stepsToTheEnd; ++i) ClickElement(u"ScrollLeft");
  EXPECT_EQ(list->GetScrollPos(FALSE), 0);
  EXPECT_FALSE(Element(u"ScrollLeft")->IsEnabled(FALSE));
}

// Reads the driver's journal to check the two phases of applying a profile: first every switch of
// the speaker is written as 0, then, after a pause, the values in which the profile differs from
// the device.
TEST_F(StripTest, AClickOnMusicSwitchesTheSpeakerOffThenWritesWhatDiffers) {
  InstallAuthoredSet();
  driver_.SupportAll({u"Speaker", u"HeadPhone", u"SPDIFOut"}, {u"EQ", u"EM"});
  driver_.Set(kSpeaker, u"EQ_Slider1", 4);  // already the profile's
  Open();
  EXPECT_TRUE(Checked(u"UserDefine$"));
  // Emptied after opening, so that the journal holds the writes of the click and none from the
  // start of the window.
  driver_.ClearJournal();
  ClickProfile(u"Music*");
  EXPECT_EQ(Panel()->GetSelectedKey(), u"Music*");
  EXPECT_TRUE(Checked(u"Music*"));
  EXPECT_FALSE(Checked(u"UserDefine$"));
  const std::vector<PropertyWrite> writes = driver_.Journal();
  size_t offs = 0;
  // The expected number of switch-offs is taken from the table itself, so a new switch row for the
  // speaker changes the expectation along with the panel.
  for (const FeaturePropertyEntry& row : FeaturePropertyTable)
    if ((row.flags & kFeatureSwitch) && (row.endpointMask & kMaskSpeaker)) ++offs;
  // There must be at least one write beyond the switch-offs; the loops below index up to offs and
  // compare with the write at offs - 1.
  ASSERT_GT(writes.size(), offs);
  for (size_t i = 0; i < offs; ++i) {
    EXPECT_EQ(writes[i].code, kSpeaker);
    EXPECT_EQ(writes[i].value, 0) << Narrow(writes[i].key);
  }
  std::map<std::u16string, int32_t> applied;
  for (size_t i = offs; i < writes.size(); ++i) {
    EXPECT_EQ(writes[i].code, kSpeaker);
    // The second phase may start no earlier than 50 ticks after the last switch-off; each of its
    // writes is measured against that one.
    EXPECT_GE(writes[i].tick - writes[offs - 1].tick, 50u);
    // Collected by key, so the order within the second phase is left open, and a key written twice
    // would keep its last value.
    applied[writes[i].key] = writes[i].value;
  }
  // EQ_Slider1 is missing here because the device already held the profile's 4 before the click.
  // The two Enable switches are present because the first phase had just set them to 0.
  const std::map<std::u16string, int32_t> music = {
      {u"Enable_EQ_GFX", 1}, {u"EQ_Slider2", 3}, {u"EQ_Slider3", 1}, {u"EQ_Slider4", 2}, {u"EQ_Slider5", 4},
      {u"EQ_Slider6", 6},    {u"EQ_Slider7", 5}, {u"EQ_Slider8", 5}, {u"EQ_Slider9", 4}, {u"EQ_Slider10", 3},
      {u"Enable_RFX_GFX", 1},
      {u"RFX_ENVIRONMENT", 5}, {u"RFX_ROOMSIZE", 1}};
  EXPECT_EQ(applied, music);
  // The checked profile again: nothing; the custom button: nothing, and the check stays.
  driver_.ClearJournal();
  ClickProfile(u"Music*");
  // The custom button is the last in the strip, so the strip is moved towards it before the click.
  for (int i = 0; i < 3; ++i) ClickElement(u"ScrollRight");
  ClickProfile(u"UserDefine$");
  // The journal was cleared before both clicks, so one check covers the repeated profile and the
  // custom button.
  EXPECT_TRUE(driver_.Journal().empty());
  EXPECT_EQ(Panel()->GetSelectedKey(), u"Music*");
  EXPECT_TRUE(Checked(u"Music*"));
  EXPECT_FALSE(Checked(u"UserDefine$"));
}

// The check follows the device's values and not the last click: after each reported change the
// panel looks for the profile that now matches, and falls back to the custom button if there is
// none.
TEST_F(StripTest, AWriteOnAnotherPageMovesTheCheckToTheProfileThatNowMatches) {
  InstallAuthoredSet();
  driver_.SupportAll({u"Speaker", u"HeadPhone", u"SPDIFOut"}, {u"EQ", u"EM"});
  Open();
  ClickProfile(u"Music*");
  CMainHandler* main = window_->GetMainHandler();
  ASSERT_NE(main, nullptr);
  // Another page writes the environment to Racing's: the equalisers take no part on this system and the
  // game profiles' Dolby switch counts as off without the feature, so Racing now matches.
  driver_.Set(kSpeaker, u"RFX_ENVIRONMENT", 9);
  // Setting the value in the driver does not tell the panel by itself; this call is the report
  // that makes it compare again.
  main->OnPropertyChanged(u"RFX_ENVIRONMENT", TRUE);
  Settle();
  EXPECT_EQ(Panel()->GetSelectedKey(), u"Racing*");
  EXPECT_TRUE(Checked(u"Racing*"));
  // One that no profile holds, then Music's again.
  driver_.Set(kSpeaker, u"RFX_ENVIRONMENT", 11);
  main->OnPropertyChanged(u"RFX_ENVIRONMENT", TRUE);
  Settle();
  EXPECT_EQ(Panel()->GetSelectedKey(), u"P_UD");
  EXPECT_TRUE(Checked(u"UserDefine$"));
  EXPECT_FALSE(Checked(u"Music*"));
  driver_.Set(kSpeaker, u"RFX_ENVIRONMENT", 5);
  main->OnPropertyChanged(u"RFX_ENVIRONMENT", TRUE);
  Settle();
  EXPECT_EQ(Panel()->GetSelectedKey(), u"Music*");
  EXPECT_TRUE(Checked(u"Music*"));
  // A write on an endpoint that is not the default keeps the check.
  driver_.Set(kHeadPhone, u"RFX_ENVIRONMENT", 9);
  main->OnPropertyChanged(u"HeadPhone.RFX_ENVIRONMENT", TRUE);
  Settle();
  EXPECT_TRUE(Checked(u"Music*"));
}

// Checks the painted pixels and not the button's state, by comparing the colour of the checked
// button's face with that of an unchecked one in a captured image of the window.
TEST_F(StripTest, TheStripIsDrawnWithItsCheckedButton) {
  InstallAuthoredSet();
  Open();
  ClickProfile(u"Movie*");
  Settle();
  const sim::gui::Image shot = sim::gui::WindowImage(window_->m_hWnd);
  ASSERT_FALSE(shot.Empty());
  std::error_code ec;
  // The overload with an error code does not throw; if the folder cannot be made, the check on
  // writing the picture reports it.
  std::filesystem::create_directories("out/profile", ec);
  EXPECT_TRUE(sim::gui::WritePng(shot, "out/profile/strip.png"));
  // The checked button's face is green, the others' grey; a point inside the face, clear of text and icon.
  auto face = [&](const std::u16string& name) {
    RECT r{};
    // The host rectangle is used because the image covers the whole window, while GetRect moves
    // with the strip's scrolling.
    Element(name)->GetHostRect(&r);
    return shot.At(r.left + 4, r.top + 40);
  };
  const uint32_t checked = face(u"Movie*"), plain = face(u"Music*");
  // Red is taken from bits 16 to 23 and green from bits 8 to 15. A pixel of 0xFF20A040, for
  // example, gives green 160 and red 32, a difference of 128, which passes as green.
  const int checkedGreen = (checked >> 8) & 0xFF, checkedRed = (checked >> 16) & 0xFF;
  const int plainGreen = (plain >> 8) & 0xFF, plainRed = (plain >> 16) & 0xFF;
  EXPECT_GT(checkedGreen - checkedRed, 40) << std::hex << checked;
  EXPECT_LT(std::abs(plainGreen - plainRed), 20) << std::hex << plain;
}

// Spoils four factory documents in different ways and adds a profile whose markup has no element.
// The remaining profiles must still load and apply, and neither the factory folder nor the data
// folder may change through it.
TEST_F(StripTest, UnreadableFactoryDocumentsLeaveTheirButtonsHiddenAndTheRestWorks) {
  InstallAuthoredSet();
  const std::u16string folder = app_->m_factoryProfileFolder + u"default\\";
  PutFile(folder + u"Movie.profile", "");
  // Cut off after 50 characters, so the elements it opened are never closed.
  PutFile(folder + u"RTS.profile", Document(Section("Speakers", "Out", Prop("RFX_ROOMSIZE", "2"))).substr(0, 50));
  // Here the text is complete but not well formed: the Endpoint element is still open when Profile
  // is closed.
  PutFile(folder + u"FPS.profile", "<Profile><Endpoint Name=\"Speakers\"></Profile>");
  // The document itself is well formed; it is the 5 << 20 = 5242880 spaces after it that make the
  // file too large to be taken.
  PutFile(folder + u"Racing.profile",
          Document(Section("Speakers", "Out", Prop("RFX_ROOMSIZE", "2"))) + std::string(5 << 20, ' '));
  // The reverse case: the document is good, but the markup yields no element, so the profile is
  // listed without a button.
  PutFile(folder + u"Ghost.rvl", "<!-- no element -->");
  PutFile(folder + u"Ghost.profile", Document(Section("Speakers", "Out", Prop("RFX_ROOMSIZE", "2"))));
  const auto factoryBefore = Files(app_->m_factoryProfileFolder);
  Open();
  // Recorded after Open, unlike the factory folder, so that files the start itself puts there are
  // not counted as changes.
  const auto dataBefore = Files(app_->m_dataFolder + u"Profile");
  CPanelProfileHandler* panel = Panel();
  for (const char16_t* key : {u"Movie*", u"RTS*", u"FPS*", u"Racing*"}) {
    EXPECT_EQ(panel->GetProfiles().count(key), 0u) << Narrow(key);
    ASSERT_NE(Element(key), nullptr) << Narrow(key);
    EXPECT_FALSE(Element(key)->IsVisible()) << Narrow(key);
    driver_.ClearJournal();
    // Called directly because a hidden button cannot be clicked. It has to return false and write
    // nothing, not even the switch-offs that come before a profile's values.
    EXPECT_FALSE(panel->OnProfileButtonClicked(key));
    EXPECT_TRUE(driver_.Journal().empty());
  }
  EXPECT_EQ(panel->GetProfiles().count(u"Ghost*"), 1u);
  EXPECT_EQ(panel->GetButtons().count(u"Ghost*"), 0u);
  EXPECT_EQ(ShownOrder(),
            (std::vector<std::u16string>{u"Action RPG*", u"Music*", u"Speaker_Mine", u"UserDefine$"}));
  driver_.ClearJournal();
  ClickProfile(u"Music*");
  EXPECT_EQ(panel->GetSelectedKey(), u"Music*");
  EXPECT_EQ(driver_.Get(kSpeaker, u"RFX_ENVIRONMENT"), 5);
  EXPECT_EQ(Files(app_->m_factoryProfileFolder), factoryBefore);
  EXPECT_EQ(Files(app_->m_dataFolder + u"Profile"), dataBefore);
}

// Checks that both switch flags, set before the window opens, take effect during the start: one by
// the values in the driver, the other by a registry key.
TEST_F(StripTest, TheFactoryAndStaticKeySwitchesReachThePanel) {
  InstallProfileData();
  driver_.SupportAll({u"Speaker", u"HeadPhone"}, {u"EQ", u"EM"});
  // Both values are set away from what the factory default holds, so that the reset shows: the
  // environment goes from 9 back to 1 and the equaliser switch from 1 to 0.
  driver_.Set(kHeadPhone, u"RFX_ENVIRONMENT", 9);
  driver_.Set(kSpeaker, u"Enable_EQ_GFX", 1);
  app_->m_switchFlags = kSwitchFactoryProfile | kSwitchStaticKeys;
  Open();
  EXPECT_EQ(driver_.Get(kHeadPhone, u"RFX_ENVIRONMENT"), 1);
  EXPECT_EQ(driver_.Get(kSpeaker, u"Enable_EQ_GFX"), 0);
  HKEY key = nullptr;
  // The existence of the key is the evidence for the static-keys flag; its contents are not
  // examined.
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Dolby\\PCEE4\\StaticKeys", 0, KEY_READ, &key),
            ERROR_SUCCESS);
  if (key) RegCloseKey(key);
  // The factory default is in force: no listed profile matches, the custom button is checked.
  EXPECT_TRUE(Checked(u"UserDefine$"));
}

}  // namespace
}  // namespace profile_test
