// Reading profile documents into records, completing them, matching them against the device and applying
// them, over a programmed driver instance.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "panel/profiles/feature_property_table.h"
#include "panel/profiles/tests/profile_panel_fixture.h"
#include "platform/gui/messages.h"
#include "platform/gui/window.h"
#include "platform/win32/error.h"
#include "platform/win32/registry.h"

namespace profile_test {
namespace {

// Endpoint codes as the programmed driver and the recorded values use them. A value from the
// digital input carries 1004, while the record of such a section carries 4, the code of the
// digital output, so the two must not be compared with each other.
constexpr int kSpeaker = 1, kHeadPhone = 7, kSpdifOut = 4, kMicIn = 10, kSpdifIn = 1004;

using RecordsTest = ProfilePanelTest;

// GoogleTest wants a unique suffix of letters, digits and underscores for each case. The index
// gives that (Case0, Case1 and so on), whereas the qualified names used as parameters contain a
// dot and repeat between cases.
struct CaseName {
  template <typename Param>
  std::string operator()(const ::testing::TestParamInfo<Param>& info) const {
    return "Case" + std::to_string(info.index);
  }
};

// One section of a document, given by its name and flow words, with the prefix and the codes that
// have to come out of it.
struct SectionCase {
  const char* name;
  const char* flow;
  const char16_t* qualified;  // the name the value is recorded under
  // The code kept with the value can differ from that of the record. SPDIF with the flow In gives
  // 1004 here and 4 for the record; a section name that is not recognised gives 0 here and 1 for
  // the record.
  int valueCode;
  int recordCode;
};
class RecordSectionsTest : public ProfilePanelTest, public ::testing::WithParamInterface<SectionCase> {};

// Name and flow pick the endpoint together: SPDIF with In is recorded under SPDIFIn, and an
// unknown name still yields a record, under the prefix Unknown, instead of being dropped.
TEST_P(RecordSectionsTest, AnEndpointSectionNamesTheValuesAndTheRecordsEndpoint) {
  const SectionCase& c = GetParam();
  CPanelProfileHandler panel;
  ProfileRecord* record = Load(panel, u"One", Document(Section(c.name, c.flow, Prop("RFX_ROOMSIZE", "2"))));
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->endpointCode, c.recordCode);
  // The count is asserted first because the lookup with at throws on a missing name.
  ASSERT_EQ(record->properties.count(c.qualified), 1u);
  const ProfileValue& value = record->properties.at(c.qualified);
  EXPECT_EQ(value.endpointCode, c.valueCode);
  EXPECT_EQ(value.valueText, u"2");
  EXPECT_EQ(value.compareFlag, 1);
}

INSTANTIATE_TEST_SUITE_P(Words, RecordSectionsTest,
                         ::testing::Values(SectionCase{"Speakers", "Out", u"Speaker.RFX_ROOMSIZE", kSpeaker, 1},
                                           SectionCase{"Headphone", "Out", u"HeadPhone.RFX_ROOMSIZE", kHeadPhone, 7},
                                           SectionCase{"SPDIF", "In", u"SPDIFIn.RFX_ROOMSIZE", kSpdifIn, 4},
                                           SectionCase{"Nowhere", "Out", u"Unknown.RFX_ROOMSIZE", 0, 1}),
                         CaseName());

// Both rounds load under the same name into the same panel, so the second one also shows that a
// fresh load brings the flags back to 1 after the first has left them at 0.
TEST_F(RecordsTest, AnEqualiserRecordedOffTakesItsBandsOutOfTheComparison) {
  CPanelProfileHandler panel;
  for (const char* on : {"0", "1"}) {
    // EQ_Slider1 stands in the document twice, once before the switch and once after it. The later
    // entry decides, so with the switch at 0 band 1 is expected at 0 like the other bands.
    std::string properties = Prop("Enable_EQ_GFX", on);
    for (int band = 1; band <= 10; ++band) properties += Prop("EQ_Slider" + std::to_string(band), "3");
    // A setting before its switch is recorded as in force, whatever the switch says.
    ProfileRecord* record =
        Load(panel, u"Eq", Document(Section("Speakers", "Out", Prop("EQ_Slider1", "5") + properties)));
    ASSERT_NE(record, nullptr);
    for (int band = 1; band <= 10; ++band) {
      // A single character covers the bands 1 to 9; '0' + 10 would be a colon, so band 10 is
      // spelled out.
      const ProfileValue& value = record->properties.at(u"Speaker.EQ_Slider" + std::u16string(band == 10 ? u"10" : std::u16string(1, u'0' + band)));
      EXPECT_EQ(value.compareFlag, std::string(on) == "1" ? 1 : 0) << on << " band " << band;
    }
    // Settings the table does not record never enter a record.
    EXPECT_EQ(record->properties.count(u"Speaker.VolumeControl"), 0u);
  }
}

// The supported features are declared before the document is loaded, because the added switches
// are already in the record that Load returns.
TEST_F(RecordsTest, CompletionSwitchesOffEverySupportedFeatureTheDocumentDoesNotMention) {
  driver_.Support(u"SpeakerEM");
  driver_.Support(u"HeadPhoneEQ");
  CPanelProfileHandler panel;
  ProfileRecord* record = Load(panel, u"Eq", Document(Section("Speakers", "Out", Prop("Enable_EQ_GFX", "0"))));
  ASSERT_NE(record, nullptr);
  // The document names only the equaliser switch of the speakers. This entry comes from the
  // offered SpeakerEM feature and is recorded as off, with the compare flag set.
  ASSERT_EQ(record->properties.count(u"Speaker.Enable_RFX_GFX"), 1u);
  EXPECT_EQ(record->properties.at(u"Speaker.Enable_RFX_GFX").valueText, u"0");
  EXPECT_EQ(record->properties.at(u"Speaker.Enable_RFX_GFX").compareFlag, 1);
  // Whatever endpoint the document is for, and only where the feature is offered.
  EXPECT_EQ(record->properties.at(u"HeadPhone.Enable_EQ_GFX").endpointCode, kHeadPhone);
  EXPECT_EQ(record->properties.count(u"SPDIFOut.Enable_RFX_GFX"), 0u);
  // An added switch counts in the match like a written one: the device stops matching as soon as
  // the effect is on, although the document never mentions it.
  driver_.Set(kSpeaker, u"Enable_RFX_GFX", 0);
  EXPECT_TRUE(panel.ProfileMatchesCurrent(record));
  driver_.Set(kSpeaker, u"Enable_RFX_GFX", 1);
  EXPECT_FALSE(panel.ProfileMatchesCurrent(record));
}

// One recorded value and one state of the device, with the verdict expected from the match.
struct MatchCase {
  const char* key;
  const char* recorded;
  bool fails;     // the device cannot read the key
  float device;   // as a float for float keys, else as an integer
  bool matches;
};
class RecordMatchTest : public ProfilePanelTest, public ::testing::WithParamInterface<MatchCase> {};

TEST_P(RecordMatchTest, OneRecordedValueAgainstTheDevice) {
  const MatchCase& c = GetParam();
  CPanelProfileHandler panel;
  ProfileRecord* record = Load(panel, u"M", Document(Section("Speakers", "Out", Prop(c.key, c.recorded))));
  ASSERT_NE(record, nullptr);
  // The key is widened character by character, which is enough because the keys are plain ASCII.
  const std::u16string key(c.key, c.key + std::strlen(c.key));
  // A failing read is programmed in place of a value. Otherwise the value is stored under the kind
  // the panel itself gives the key, so 0.52 goes in as a float for HWEQBassControl and 2 as an
  // integer for RFX_ROOMSIZE.
  if (c.fails) driver_.FailReads(kSpeaker, key);
  else if (panel.GetValueKind(key) == kKindFloat) driver_.SetFloat(kSpeaker, key, c.device);
  else driver_.Set(kSpeaker, key, static_cast<int32_t>(c.device));
  EXPECT_EQ(panel.ProfileMatchesCurrent(record) != FALSE, c.matches);
  // The two searches answer differently from the match itself. FindMatchingProfile gives 0 when a
  // loaded record matches and 1 when none does; FindFirstMatchingProfile gives the key, which is
  // the loaded name with an asterisk, or P_UD when nothing matches.
  EXPECT_EQ(panel.FindMatchingProfile(), c.matches ? 0 : 1);
  EXPECT_EQ(panel.FindFirstMatchingProfile(), c.matches ? u"M*" : u"P_UD");
}

// Floats are compared with a tolerance: 0.52 against 0.50 still matches and 0.54 does not. A
// failed read is judged by the kind of key. The float is accepted, the switch counts as off, so a
// recorded 1 fails and a recorded 0 passes, and the room size recorded as 1 is accepted.
INSTANTIATE_TEST_SUITE_P(
    Values, RecordMatchTest,
    ::testing::Values(MatchCase{"HWEQBassControl", "0.50", false, 0.52f, true},
                      MatchCase{"HWEQBassControl", "0.50", false, 0.54f, false},
                      MatchCase{"HWEQBassControl", "0.50", true, 0, true},
                      MatchCase{"Enable_RFX_GFX", "1", true, 0, false},
                      MatchCase{"Enable_RFX_GFX", "0", true, 0, true},
                      MatchCase{"RFX_ROOMSIZE", "1", true, 0, true},
                      MatchCase{"RFX_ROOMSIZE", "2", false, 2, true},
                      MatchCase{"RFX_ROOMSIZE", "2", false, 1, false}),
    CaseName());

// Only values of the current default endpoint are compared. At first the headphone is not the
// default, so its 0 against the recorded 2 goes unnoticed; after SetDefaults names it, the same
// pair makes the match fail.
TEST_F(RecordsTest, ARecordWithoutValuesOfTheDefaultEndpointMatchesIt) {
  CPanelProfileHandler panel;
  ProfileRecord* record = Load(panel, u"Hp", Document(Section("Headphone", "Out", Prop("RFX_ROOMSIZE", "2"))));
  ASSERT_NE(record, nullptr);
  driver_.Set(kHeadPhone, u"RFX_ROOMSIZE", 0);
  record->endpointCode = 0;  // a record for no endpoint takes part in the add dialog's check too
  EXPECT_TRUE(panel.ProfileMatchesCurrent(record));
  EXPECT_EQ(panel.FindMatchingProfile(), 0);
  driver_.SetDefaults(u"HeadPhone", u"MicIn");
  EXPECT_FALSE(panel.ProfileMatchesCurrent(record));
  EXPECT_EQ(panel.FindMatchingProfile(), 1);
}

TEST_F(RecordsTest, EqualiserValuesAreComparedOnlyBeforeVista) {
  CPanelProfileHandler panel;
  ProfileRecord* record =
      Load(panel, u"Eq", Document(Section("Speakers", "Out", Prop("Enable_EQ_GFX", "1") + Prop("EQ_Slider6", "4"))));
  ASSERT_NE(record, nullptr);
  // The switch agrees with the record, which leaves the slider, -2 against 4, as the only
  // difference.
  driver_.Set(kSpeaker, u"Enable_EQ_GFX", 1);
  driver_.Set(kSpeaker, u"EQ_Slider6", -2);
  // The flag is consulted at each match and not when the record is loaded, so one record gives
  // both answers.
  app_->m_isVistaOrLater = TRUE;
  EXPECT_TRUE(panel.ProfileMatchesCurrent(record));
  app_->m_isVistaOrLater = FALSE;
  EXPECT_FALSE(panel.ProfileMatchesCurrent(record));
  driver_.Set(kSpeaker, u"EQ_Slider6", 4);
  EXPECT_TRUE(panel.ProfileMatchesCurrent(record));
}

// While DolbyPCEEv4 is not offered, a recorded 1 does not count against a device that holds 0.
// Support is asked for at match time: it is declared here after the record was loaded and still
// turns the result round.
TEST_F(RecordsTest, TheDolbySwitchCountsAsOffWhereTheFeatureIsMissing) {
  CPanelProfileHandler panel;
  ProfileRecord* record = Load(panel, u"G", Document(Section("Speakers", "Out", Prop("DolbyPCEEv4Control", "1"))));
  ASSERT_NE(record, nullptr);
  driver_.Set(kSpeaker, u"DolbyPCEEv4Control", 0);
  EXPECT_TRUE(panel.ProfileMatchesCurrent(record));
  driver_.Support(u"DolbyPCEEv4");
  EXPECT_FALSE(panel.ProfileMatchesCurrent(record));
}

// A window of the test's thread stands in for the main window, so what the panel posts can be taken.
class HostedRecordsTest : public ProfilePanelTest {
 protected:
  void SetUp() override {
    ProfilePanelTest::SetUp();
    WNDCLASSEXW windowClass{};
    // RegisterClassExW refuses a structure whose size field is not set.
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = DefWindowProcW;
    windowClass.lpszClassName = u"ProfileHost";
    RegisterClassExW(&windowClass);
    host_.m_hWnd = CreateWindowExW(0, u"ProfileHost", u"host", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr,
                                   nullptr);
    // The panel is only given root_, so the host window has to hang on it for the panel's posts to
    // arrive here.
    root_.SetHostWnd(&host_);
  }
  // The window goes before the base fixture is torn down, and the handle is cleared so that host_,
  // which is destroyed later, does not keep a dead one.
  void TearDown() override {
    DestroyWindow(host_.m_hWnd);
    host_.m_hWnd = nullptr;
    ProfilePanelTest::TearDown();
  }
  // The same message as lower and upper bound leaves everything else in the queue. Each call
  // removes at most one message, so a second call that returns false shows that it was posted just
  // once. It has to run on the thread that created the window, since PeekMessageW sees only that
  // thread's messages.
  bool TakePosted(UINT message) {
    MSG msg;
    return PeekMessageW(&msg, host_.m_hWnd, message, message, PM_REMOVE) != FALSE;
  }
  CWnd host_;
  CLayerWnd root_;
};

// Applying walks the document tree of the record, not the list of its values, which is why
// record->root is passed.
TEST_F(HostedRecordsTest, TheDefaultDeviceOfACaptureSectionIsSetWithArgumentZeroAndTheListRefreshed) {
  CPanelProfileHandler panel;
  panel.SetWindow(&root_);
  ProfileRecord* record =
      Load(panel, u"Mic", Document(Section("Mic", "In", Prop("DefaultDeviceControl", "1")) +
                                   Section("Speakers", "Out", Prop("DefaultDeviceControl", "1"))));
  ASSERT_NE(record, nullptr);
  // Both sections ask for 1. The microphone holds 0 and the speakers already hold 1, so exactly
  // one write may follow, to the microphone.
  driver_.Set(kMicIn, u"DefaultDeviceControl", 0);
  driver_.Set(kSpeaker, u"DefaultDeviceControl", 1);
  panel.WalkProfile(record->root, kWalkApply, nullptr);
  const std::vector<PropertyWrite> writes = driver_.WritesOf(u"DefaultDeviceControl");
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].code, kMicIn);
  EXPECT_EQ(writes[0].value, 1);
  EXPECT_TRUE(writes[0].hasArgument);
  EXPECT_EQ(writes[0].argument, 0);
  EXPECT_TRUE(TakePosted(kMsgDeviceListChanged));
  EXPECT_FALSE(TakePosted(kMsgDeviceListChanged));
  // Once the microphone is the default, nothing is written and nothing posted.
  driver_.ClearJournal();
  panel.WalkProfile(record->root, kWalkApply, nullptr);
  EXPECT_TRUE(driver_.Journal().empty());
  EXPECT_FALSE(TakePosted(kMsgDeviceListChanged));
  panel.SetWindow(nullptr);
}

// Applying uses the same tolerance as matching: a float close enough to the recorded one is left
// as it is.
TEST_F(RecordsTest, ApplyingWritesOnlyWhatDiffersAndVolumesByChannel) {
  CPanelProfileHandler panel;
  ProfileRecord* record = Load(
      panel, u"A",
      Document(Section("Speakers", "Out",
                       Prop("RFX_ROOMSIZE", "2") + Prop("RFX_ENVIRONMENT", "5") + Prop("HWEQBassControl", "0.50") +
                           "<Property Name=\"VolumeControl\" Value=\"0.80\" Args=\"1\" />")));
  ASSERT_NE(record, nullptr);
  // The room size is equal and the bass is 0.02 away from the recorded 0.50, so both stay
  // untouched. The environment, 1 against 5, and the volume, 0.2 against 0.8, have to be written.
  driver_.Set(kSpeaker, u"RFX_ROOMSIZE", 2);
  driver_.Set(kSpeaker, u"RFX_ENVIRONMENT", 1);
  driver_.SetFloat(kSpeaker, u"HWEQBassControl", 0.52f);
  driver_.SetFloat(kSpeaker, u"VolumeControl", 0.2f);
  panel.WalkProfile(record->root, kWalkApply, nullptr);
  // Keys are gathered in a set, so the comparison tells which settings were written and not how
  // often.
  std::set<std::u16string> written;
  for (const PropertyWrite& w : driver_.Journal()) written.insert(w.key);
  EXPECT_EQ(written, (std::set<std::u16string>{u"RFX_ENVIRONMENT", u"VolumeControl"}));
  EXPECT_EQ(driver_.Get(kSpeaker, u"RFX_ENVIRONMENT"), 5);
  // The Args attribute of the property arrives as the argument of the write, here channel 1.
  const PropertyWrite volume = driver_.WritesOf(u"VolumeControl").at(0);
  EXPECT_TRUE(volume.hasArgument);
  EXPECT_EQ(volume.argument, 1);
  EXPECT_FLOAT_EQ(driver_.GetFloat(kSpeaker, u"VolumeControl"), 0.8f);
}

// A click first writes 0 to the feature switches of the default endpoint and then applies the
// document, which writes only values that differ. The three clicks show a first application, a
// repeat after the selection was cleared and a click on the profile already checked.
TEST_F(RecordsTest, AProfileAlreadyInForceWritesOnlyTheSwitchesItTurnedOff) {
  driver_.SupportAll({u"Speaker", u"HeadPhone", u"SPDIFOut"}, {u"EQ", u"EM"});
  CPanelProfileHandler panel;
  std::string properties = Prop("Enable_EQ_GFX", "1") + Prop("Enable_RFX_GFX", "1") + Prop("RFX_ENVIRONMENT", "4");
  // Band minus 5 gives each slider its own value, from -4 to 5, so a mix-up of bands would show;
  // EQ_Slider6 gets 1.
  for (int band = 1; band <= 10; ++band) properties += Prop("EQ_Slider" + std::to_string(band), std::to_string(band - 5));
  ASSERT_NE(Load(panel, u"Music", Document(Section("Speakers", "Out", properties))), nullptr);
  EXPECT_TRUE(panel.OnProfileButtonClicked(u"Music*"));
  EXPECT_EQ(driver_.Get(kSpeaker, u"EQ_Slider6"), 1);
  EXPECT_EQ(panel.GetSelectedKey(), u"Music*");
  // Every feature switch of the Speaker mask went to 0 first, and none of another endpoint.
  int offs = 0;
  for (const PropertyWrite& w : driver_.Journal()) {
    EXPECT_EQ(w.code, kSpeaker) << std::string(w.key.begin(), w.key.end());
    // The & binds tighter than the &&, so this counts writes of 0 whose table row is marked as a
    // switch. A slider or another setting written as 0 is not counted.
    if (w.value == 0 && FeaturePropertyTable[FindFeatureProperty(w.key)].flags & kFeatureSwitch) ++offs;
  }
  EXPECT_GE(offs, 30);
  driver_.ClearJournal();
  // Without this the next click would find its profile still checked and return without writing,
  // as the last click of this test does.
  panel.ClearSelection();
  EXPECT_TRUE(panel.OnProfileButtonClicked(u"Music*"));
  for (const PropertyWrite& w : driver_.Journal()) {
    // The row is used as an index below, and a key that is not in the table gives a negative one,
    // hence the assertion before it.
    const int row = FindFeatureProperty(w.key);
    ASSERT_GE(row, 0);
    EXPECT_TRUE(FeaturePropertyTable[row].flags & kFeatureSwitch) << std::string(w.key.begin(), w.key.end());
  }
  EXPECT_EQ(driver_.WritesOf(u"Enable_EQ_GFX").size(), 2u);  // off, then on again
  // Switching off touches only switches, so the slider still holds 1 from the first click and
  // applying finds nothing to change.
  EXPECT_TRUE(driver_.WritesOf(u"EQ_Slider6").empty());
  // The checked profile again: nothing at all.
  driver_.ClearJournal();
  EXPECT_TRUE(panel.OnProfileButtonClicked(u"Music*"));
  EXPECT_TRUE(driver_.Journal().empty());
  // A refused click returns FALSE and leaves the selection on the profile that was checked before.
  EXPECT_FALSE(panel.OnProfileButtonClicked(u"UserDefine$"));
  EXPECT_FALSE(panel.OnProfileButtonClicked(u"Nothing*"));
  EXPECT_EQ(panel.GetSelectedKey(), u"Music*");
}

// Not even the switching-off takes place, as the empty journal shows, yet the click reports
// success and moves the selection.
TEST_F(RecordsTest, AClickWhileHdmiIsTheDefaultAppliesNothingAndStillSelects) {
  CPanelProfileHandler panel;
  ASSERT_NE(Load(panel, u"Music", Document(Section("Speakers", "Out", Prop("RFX_ENVIRONMENT", "4")))), nullptr);
  driver_.SetDefaults(u"HDMI", u"MicIn");
  EXPECT_TRUE(panel.OnProfileButtonClicked(u"Music*"));
  EXPECT_TRUE(driver_.Journal().empty());
  EXPECT_EQ(panel.GetSelectedKey(), u"Music*");
}

// The cache is filled when the lists load and stays as it was filled. FindChangedSetting only
// compares against it, so once the old values are back on the device nothing is reported any more.
TEST_F(RecordsTest, AChangedSettingIsFoundAgainstTheCacheTheListsPrimed) {
  driver_.SupportAll({u"Speaker", u"HeadPhone"}, {u"EQ", u"HWEQ", u"Setting"});
  // With no device the load does nothing and ListsLoaded stays false, so a later call can still do
  // the work.
  driver_.SetDeviceCount(0);
  CPanelProfileHandler panel;
  panel.LoadProfileLists(nullptr, RECT{});
  EXPECT_FALSE(panel.ListsLoaded());
  driver_.SetDeviceCount(1);
  // These values are set before the load that succeeds and so become the reference; the 6 is
  // therefore not reported as a change.
  driver_.SetFloat(kHeadPhone, u"HWEQTrebleControl", 0.25f);
  driver_.Set(kSpeaker, u"DevChannelNumControl", 6);
  panel.LoadProfileLists(nullptr, RECT{});
  ASSERT_TRUE(panel.ListsLoaded());
  std::u16string name;
  EXPECT_FALSE(panel.FindChangedSetting(&name));
  // The tolerance for floats holds here too: 0.27 against the cached 0.25 is no change, 0.30 is
  // one.
  driver_.SetFloat(kHeadPhone, u"HWEQTrebleControl", 0.27f);
  EXPECT_FALSE(panel.FindChangedSetting(&name));
  driver_.SetFloat(kHeadPhone, u"HWEQTrebleControl", 0.30f);
  ASSERT_TRUE(panel.FindChangedSetting(&name));
  EXPECT_EQ(name, u"HeadPhone.HWEQTrebleControl");
  // Putting back 0.25 removes the first difference, so the slider is the only one left to be
  // found.
  driver_.SetFloat(kHeadPhone, u"HWEQTrebleControl", 0.25f);
  driver_.Set(kSpeaker, u"EQ_Slider3", 2);
  ASSERT_TRUE(panel.FindChangedSetting(&name));
  EXPECT_EQ(name, u"Speaker.EQ_Slider3");
  // Features the device does not offer are not watched.
  driver_.Set(kSpeaker, u"EQ_Slider3", 0);
  driver_.Set(kSpdifOut, u"EQ_Slider3", 2);
  EXPECT_FALSE(panel.FindChangedSetting(&name));
}

// A change made outside the panel, the name under which it is reported and the selection expected
// afterwards.
struct ChangeCase {
  const char16_t* name;  // the qualified name reported
  int32_t environment;   // what the device holds then (Speaker unless the name says otherwise)
  float bass;
  bool changes;
  const char16_t* selected;
};
class SelectionChangeTest : public ProfilePanelTest, public ::testing::WithParamInterface<ChangeCase> {};

// The profiles A and B differ only in the environment, 4 against 6, so that value alone decides
// which of them matches. A is clicked first; the device is then changed directly and the panel
// learns of it only through OnPropertyChanged.
TEST_P(SelectionChangeTest, AWriteElsewhereChecksTheProfileThatNowMatches) {
  const ChangeCase& c = GetParam();
  CPanelProfileHandler panel;
  ASSERT_NE(Load(panel, u"A", Document(Section("Speakers", "Out", Prop("RFX_ENVIRONMENT", "4") +
                                                                        Prop("HWEQBassControl", "0.50")))),
            nullptr);
  ASSERT_NE(Load(panel, u"B", Document(Section("Speakers", "Out", Prop("RFX_ENVIRONMENT", "6") +
                                                                        Prop("HWEQBassControl", "0.50")))),
            nullptr);
  ASSERT_TRUE(panel.OnProfileButtonClicked(u"A*"));
  // Searching backwards from position 0 can only find the word at the very start, which makes this
  // a prefix test.
  const int code = std::u16string(c.name).rfind(u"HeadPhone", 0) == 0 ? kHeadPhone : kSpeaker;
  driver_.Set(code, u"RFX_ENVIRONMENT", c.environment);
  driver_.SetFloat(kSpeaker, u"HWEQBassControl", c.bass);
  // The return value tells whether the selection moved, not whether the device changed: a bass of
  // 0.52 is a real change and still gives FALSE.
  EXPECT_EQ(panel.OnPropertyChanged(c.name) != FALSE, c.changes);
  EXPECT_EQ(panel.GetSelectedKey(), c.selected);
}

// Environment 6 fits B, and 9 fits neither, which selects P_UD; a bass of 0.60 also fits neither.
// The selection stays for an endpoint that is not the default, for a setting that leaves A
// matching, and for names without an endpoint before the dot, even though the device then holds
// the 6 that would fit B.
INSTANTIATE_TEST_SUITE_P(
    Changes, SelectionChangeTest,
    ::testing::Values(ChangeCase{u"Speaker.RFX_ENVIRONMENT", 6, 0.5f, true, u"B*"},
                      ChangeCase{u"Speaker.RFX_ENVIRONMENT", 9, 0.5f, true, u"P_UD"},
                      ChangeCase{u"Speaker.RFX_ENVIRONMENT", 4, 0.5f, false, u"A*"},
                      ChangeCase{u"Speaker.HWEQBassControl", 4, 0.52f, false, u"A*"},
                      ChangeCase{u"Speaker.HWEQBassControl", 4, 0.60f, true, u"P_UD"},
                      ChangeCase{u"HeadPhone.RFX_ENVIRONMENT", 6, 0.5f, false, u"A*"},
                      ChangeCase{u"Speaker.RFX_ROOMSIZE", 4, 0.5f, false, u"A*"},
                      ChangeCase{u"RFX_ENVIRONMENT", 6, 0.5f, false, u"A*"},
                      ChangeCase{u".RFX_ENVIRONMENT", 6, 0.5f, false, u"A*"}),
    CaseName());

// The order matters and is checked through the journal: all the switching-off comes first, then
// the values of the document. A switch the document turns on would otherwise end up off.
TEST_F(RecordsTest, TheFactoryDefaultSwitchesEverythingOffThenAppliesEachSectionToItsEndpoint) {
  InstallProfileData();
  driver_.SupportAll({u"Speaker", u"HeadPhone", u"SPDIFOut", u"MicIn", u"LineIn", u"SPDIFIn", u"StereoMix", u"AuxIn"},
                     {u"EQ", u"EM", u"Virtual", u"Karaoke", u"FlexBass"});
  // Leftovers on several endpoints that loading the default has to remove; two of them are looked
  // at again at the end.
  driver_.Set(kSpeaker, u"Enable_EQ_GFX", 1);
  driver_.Set(kSpeaker, u"EQ_Slider6", 5);
  driver_.Set(kHeadPhone, u"RFX_ENVIRONMENT", 9);
  driver_.Set(kMicIn, u"Enable_MICECHO", 1);
  driver_.SetFloat(kHeadPhone, u"HWEQBassControl", 0.7f);
  CPanelProfileHandler panel;
  ASSERT_EQ(panel.LoadFactoryDefault(), 1);
  // First every feature switch on every endpoint of its mask, HDMI never.
  size_t offs = 0;
  // The expected number of writes comes from the table itself, so it follows when rows are added.
  // A switch row with three of the eight low mask bits set adds 3.
  for (const FeaturePropertyEntry& row : FeaturePropertyTable)
    if (row.flags & kFeatureSwitch)
      for (int32_t bit = 1; bit <= 0x80; bit <<= 1) offs += (row.endpointMask & bit) ? 1 : 0;
  const std::vector<PropertyWrite> writes = driver_.Journal();
  // There must be more writes than switches, or the document itself would have written nothing.
  ASSERT_GT(writes.size(), offs);
  std::set<std::pair<int, std::u16string>> switchedOff;
  for (size_t i = 0; i < offs; ++i) {
    EXPECT_EQ(writes[i].value, 0);
    switchedOff.insert({writes[i].code, writes[i].key});
  }
  EXPECT_TRUE(switchedOff.count({kMicIn, u"Enable_MICECHO"}));
  EXPECT_TRUE(switchedOff.count({kSpdifIn, u"Enable_EQ_GFX"}) == 0);
  for (const PropertyWrite& w : writes) EXPECT_NE(w.code, 9) << std::string(w.key.begin(), w.key.end());
  // Then every key of the document reads back its value on its own endpoint.
  CPanelProfileHandler reader;
  reader.LoadProfileFile(app_->m_moduleFolder + u"FactoryDefault.xml", TRUE);
  ProfileRecord* record = reader.GetProfiles().at(u"FactoryDefault*");
  int checked = 0;
  for (const auto& [name, value] : record->properties) {
    // Cuts off the endpoint, so HeadPhone.RFX_ENVIRONMENT becomes RFX_ENVIRONMENT. The endpoint to
    // read from is taken from the code kept with the value.
    const std::u16string key = name.substr(name.find(u'.') + 1);
    if (panel.GetValueKind(key) == kKindFloat)
      EXPECT_NEAR(driver_.GetFloat(value.endpointCode, key), std::stof(std::string(value.valueText.begin(), value.valueText.end())), 1e-6);
    else
      EXPECT_EQ(driver_.Get(value.endpointCode, key), std::stoi(std::string(value.valueText.begin(), value.valueText.end())))
          << std::string(name.begin(), name.end());
    ++checked;
  }
  // Keeps the loop from passing on an empty or nearly empty record.
  EXPECT_GT(checked, 150);
  // The slider was left at 5 and the headphone environment at 9; both now hold what the default
  // gives them.
  EXPECT_EQ(driver_.Get(kSpeaker, u"EQ_Slider6"), 0);
  EXPECT_EQ(driver_.Get(kHeadPhone, u"RFX_ENVIRONMENT"), 1);
  // The document went back; a later profile load is a record again.
  EXPECT_TRUE(panel.GetProfiles().empty());
}

// ---- the game profiles ----

std::u16string ReadText(const char16_t* path, const char16_t* name) {
  // The result tells apart a key that cannot be opened, a value that cannot be read, and contents.
  // Text comes back as it is and a number with a # in front, so the number 6 cannot be confused
  // with the text 6.
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return u"<no key>";
  // The zeroed buffer ends the text even where the stored value has no terminator, as long as it
  // does not fill the buffer. The size passed on is in bytes, 256 for 128 characters.
  WCHAR text[128] = {};
  DWORD size = sizeof text, type = 0;
  const LSTATUS status = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<LPBYTE>(text), &size);
  // Closed before the status is looked at, so that each way out below leaves no open key.
  RegCloseKey(key);
  if (status != ERROR_SUCCESS) return u"<no value>";
  if (type == REG_DWORD) {
    DWORD number = 0;
    std::memcpy(&number, text, 4);
    // A single character is formed, which covers the numbers 0 to 9.
    return std::u16string(u"#") + static_cast<char16_t>(u'0' + number);
  }
  return text;
}
// Any answer other than <no key>, including <no value>, means that the key could be opened.
bool KeyExists(const char16_t* path) { return ReadText(path, u"") != u"<no key>"; }

constexpr char16_t kDynamicKeys[] = u"Software\\Dolby\\PCEE4\\DynamicKeys";
constexpr char16_t kStaticKeys[] = u"Software\\Dolby\\PCEE4\\StaticKeys";

class GameProfilesTest : public ProfilePanelTest {
 protected:
  // The return type has to be void, because a failing ASSERT leaves the function with a plain
  // return.
  void LoadGenres(CPanelProfileHandler& panel) {
    for (const char16_t* base : {u"FPS", u"Action RPG", u"Music"})
      panel.LoadProfileFile(app_->m_factoryProfileFolder + u"default\\" + base + u".profile", TRUE);
    ASSERT_EQ(panel.GetProfiles().size(), 3u);
  }
  // Counts how often one genre number was sent to the driver; each comparison adds 1 or 0.
  int GenreWrites(int32_t value) {
    int n = 0;
    for (const PropertyWrite& w : driver_.WritesOf(u"DolbyPCEEv4Profile")) n += w.value == value;
    return n;
  }
};

// Leaving out the Dolby feature holds back only the registry import and the genre number; the
// click still succeeds.
TEST_F(GameProfilesTest, WithoutTheFeatureAGenreProfileTouchesNeitherRegistryNorGenre) {
  InstallProfileData();
  CPanelProfileHandler panel;
  LoadGenres(panel);
  EXPECT_TRUE(panel.OnProfileButtonClicked(u"FPS*"));
  EXPECT_FALSE(KeyExists(u"Software\\Dolby"));
  EXPECT_EQ(GenreWrites(6), 0);
  // The profile itself was applied.
  EXPECT_EQ(driver_.Get(kSpeaker, u"DolbyPCEEv4Control"), 1);
}

TEST_F(GameProfilesTest, WithTheFeatureTheGenreIsImportedAndToldToTheDriver) {
  InstallProfileData();
  driver_.Support(u"DolbyPCEEv4");
  CPanelProfileHandler panel;
  LoadGenres(panel);
  EXPECT_TRUE(panel.OnProfileButtonClicked(u"FPS*"));
  EXPECT_EQ(ReadText(kDynamicKeys, u"ToneCurve"), u"Footsteps");
  EXPECT_EQ(ReadText(kDynamicKeys, u"Genre"), u"#6");
  EXPECT_EQ(GenreWrites(6), 1);
  // The checked genre again: not even the import.
  HKEY key = nullptr;
  // The imported value is deleted by hand, so a second import would show by bringing it back.
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kDynamicKeys, 0, KEY_READ | KEY_WRITE, &key), ERROR_SUCCESS);
  RegDeleteValueW(key, u"ToneCurve");
  RegCloseKey(key);
  driver_.ClearJournal();
  EXPECT_TRUE(panel.OnProfileButtonClicked(u"FPS*"));
  EXPECT_EQ(ReadText(kDynamicKeys, u"ToneCurve"), u"<no value>");
  EXPECT_TRUE(driver_.Journal().empty());
  EXPECT_TRUE(panel.OnProfileButtonClicked(u"Action RPG*"));
  EXPECT_EQ(ReadText(kDynamicKeys, u"ToneCurve"), u"Ambience");
  EXPECT_EQ(GenreWrites(5), 1);
  // Other profiles import nothing.
  driver_.ClearJournal();
  EXPECT_TRUE(panel.OnProfileButtonClicked(u"Music*"));
  // The journal was cleared after the genre clicks, and counts cannot be negative, so a sum of 0
  // means that none of the four numbers was sent.
  EXPECT_EQ(GenreWrites(3) + GenreWrites(4) + GenreWrites(5) + GenreWrites(6), 0);
}

// The key is created even when there is nothing to import. A second call, once the file is there,
// fills in the values, so calling it again on an existing key is part of what is expected.
TEST_F(GameProfilesTest, TheStaticKeysAreCreatedAlsoWithoutTheirFile) {
  CPanelProfileHandler panel;
  ASSERT_FALSE(KeyExists(kStaticKeys));
  panel.ApplyDolbyStaticKeys();
  EXPECT_TRUE(KeyExists(kStaticKeys));
  EXPECT_EQ(ReadText(kStaticKeys, u"Version"), u"<no value>");
  InstallProfileData();
  panel.ApplyDolbyStaticKeys();
  EXPECT_EQ(ReadText(kStaticKeys, u"Version"), u"4.0");
}

}  // namespace
}  // namespace profile_test
