// The equaliser pages in the running panel over the stand-in and the driver: the switch, the band
// sliders, the built-in presets at the jack, another program's change, the start-up defaults, the user
// presets and their file; and the hardware EQ pages.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "panel/handlers/eq_handler.h"
#include "panel/handlers/tests/page_test_kit.h"
#include "panel/ui/controls/skin_drop_list.h"
#include "panel/ui/testing/layer_test_support.h"
#include "platform/gui/input.h"
#include "platform/gui/sim_gui.h"
#include "panel/shell/driver_instance.h"
#include "panel/shell/main_handler.h"
#include "panel/ui/controls/skin_button.h"
#include "panel/ui/controls/intelli_tip.h"
#include "panel/ui/controls/skin_combo_box.h"
#include "panel/ui/controls/skin_slider.h"
#include "platform/win32/files.h"
#include "platform/kernel/scheduler.h"

namespace {

using page_kit::kHeadPhone;
using page_kit::kSpdifOut;
using page_kit::kSpeaker;
using page_kit::Report;

// The decibels of preset 3, written out here instead of taken from the preset table, so that a
// changed table fails the tests.
constexpr float kJazz[kEqBands] = {-8, 6, 0, 8, -8, 10, -2, 13, 8, 1};

// Good for ASCII names in failure messages only, as each UTF-16 unit is cut to one char.
std::string Narrow(const std::u16string& text) { return std::string(text.begin(), text.end()); }

// The bytes of one saved preset: a 4-byte count of UTF-16 units, the name without a terminator,
// then the gains as 4-byte floats. "Mine" with ten gains takes 4 + 8 + 40 = 52 bytes.
std::string Record(const std::u16string& name, const std::vector<float>& gains) {
  std::string bytes;
  const uint32_t units = static_cast<uint32_t>(name.size());
  bytes.append(reinterpret_cast<const char*>(&units), 4);
  bytes.append(reinterpret_cast<const char*>(name.data()), name.size() * 2);
  bytes.append(reinterpret_cast<const char*>(gains.data()), gains.size() * 4);
  return bytes;
}

// Most tests go through OpenEq and then TurnOn. A handler pointer belongs to the page it came
// from, so after the panel is restarted it has to be fetched again with Reopen. Bands count from 0
// in the driver's names and from 1 in the keys: eq.band3 is EQ_Slider4.
class EqPageTest : public page_kit::PageTest {
 protected:
  // The card, the panel, and the page of `window` open with its handler.
  CEQHandler* OpenEq(const char* card = "partner_codec_b", const std::u16string& window = u"SpeakerEQ") {
    Boot(card);
    StartPanel();
    return Reopen(window);
  }
  // Empties the reports and the journal after opening, so a test sees only what its own steps
  // cause.
  CEQHandler* Reopen(const std::u16string& window = u"SpeakerEQ") {
    EXPECT_TRUE(OpenPage(window)) << Narrow(window);
    auto* handler = PageHandlerAs<CEQHandler>();
    EXPECT_NE(handler, nullptr);
    TakeReports();
    ClearJournal();
    return handler;
  }
  // The click toggles, so this is for an equaliser that is off, and the check reads the speaker;
  // the S/PDIF test switches its own endpoint on by hand.
  void TurnOn() {
    Click(u"BtnEnableEQ");
    ASSERT_EQ(ReadDriver(kSpeaker, "eq").number, 1.0);
  }
  std::vector<double> DriverBands(int code = kSpeaker) {
    std::vector<double> bands;
    for (int band = 0; band < kEqBands; ++band) bands.push_back(ReadDriver(code, "eq.band" + std::to_string(band)).number);
    return bands;
  }
  // A missing list also gives an empty result, so tests expect names in it and not merely a count.
  std::vector<std::u16string> ListItems() {
    std::vector<std::u16string> items;
    auto* list = ControlAs<CxSkinComboBox>(u"EQProfileList");
    if (!list) return items;
    for (int i = 0; i < list->GetCount(); ++i) {
      std::u16string text;
      list->GetItemText(i, text);
      items.push_back(text);
    }
    return items;
  }
  std::u16string PresetFile(const char16_t* name = u"SpeakerEQProfile.dat") {
    return App().m_dataFolder + u"EffectPlugins\\" + name;
  }
  // A band set as its slider tells it, so the preset buttons follow.
  void Gain(CEQHandler* handler, int band, float gain) {
    // Goes straight to the handler without moving the slider control, so the gain arrives exactly
    // as given, fractions included.
    RunOnUi([&] { handler->OnSliderPosChanged(kEqBandTable[band].slider, gain, 0); });
  }
  // Types the name and presses "BtnSave"; the key of the message box it opened (closed again), or empty.
  std::u16string Save(const std::u16string& name, const std::u16string& answer = u"BtnClose") {
    // The order matters: the key is read while the box is still open, and the box is then answered
    // so that it does not stay in the way of the next step. An empty result means that no box came
    // up.
    Type(u"EQProfileName", name);
    Click(u"BtnSave");
    const std::u16string key = BoxTextKey();
    if (OpenBox()) AnswerBox(answer);
    return key;
  }
};

TEST_F(EqPageTest, TheSwitchTurnsTheDriversEqualiserOnAndEnablesTheBands) {
  OpenEq();
  EXPECT_EQ(ReadDriver(kSpeaker, "eq").number, 0.0);
  // The starting state, without which the enabled bands below would prove nothing about the
  // switch.
  EXPECT_FALSE(Element(u"Hz250")->IsEnabled(TRUE));
  Click(u"BtnEnableEQ");
  EXPECT_EQ(ReadDriver(kSpeaker, "eq").number, 1.0);
  // The saved switch is a single byte, and its size is checked before the byte is read.
  const std::vector<BYTE> saved = SavedSetting(kSpeaker, u"EqEnable", 1);
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0], 1);
  EXPECT_TRUE(ControlAs<CxSkinButton>(u"BtnEnableEQ")->GetCheck());
  for (const EqBand& band : kEqBandTable) EXPECT_TRUE(Element(band.slider)->IsEnabled(TRUE)) << Narrow(band.slider);
  EXPECT_EQ(TakeReports(), (std::vector<Report>{{u"Enable_EQ_GFX", TRUE}}));
  // On the screen: the switch drawn in its "on" colour, a band's thumb in the enabled thumb's.
  Screenshot("speaker_eq_on");
  const COLORREF sw = PixelAt(u"BtnEnableEQ", -45, 0);
  // The "on" colour has clearly more green than red, hence the margin of 40.
  EXPECT_GT(GetGValue(sw), GetRValue(sw) + 40) << std::hex << sw;
  const COLORREF thumb = PixelAt(u"Hz30", 0, 0);
  EXPECT_GT(GetRValue(thumb), 0xC0) << std::hex << thumb;
}

TEST_F(EqPageTest, ARefusedSwitchLeavesThePageShowingTheDriversState) {
  CEQHandler* handler = OpenEq();
  // The click is answered with 5, so the page must fall back to the driver's state: its own flag
  // 0, the button unchecked and no report.
  ScriptResult(u"Speaker", u"Enable_EQ_GFX", 5);
  Click(u"BtnEnableEQ");
  EXPECT_EQ(handler->GetEnabled(), 0);
  EXPECT_FALSE(ControlAs<CxSkinButton>(u"BtnEnableEQ")->GetCheck());
  EXPECT_EQ(TakeReports(), std::vector<Report>{});
  ClearScript(u"Speaker", u"Enable_EQ_GFX");
  EXPECT_EQ(ReadDriver(kSpeaker, "eq").number, 0.0);
}

TEST_F(EqPageTest, ADraggedBandMovesInWholeDecibelsSoItsTipShowsWhatTheDriverKeeps) {
  CEQHandler* handler = OpenEq();
  TurnOn();
  TakeReports();
  // Aimed between two steps, the thumb stops on a whole decibel.
  const float reached = DragSlider(u"Hz250", -7.6f);
  // The drag may end on either neighbour of -7.6: -8 is 0.4 away and -7 is 0.6, both under the
  // limit of 1. What counts is that it is a whole number, which the driver, the handler and the
  // tip then share.
  EXPECT_EQ(reached, std::round(reached));
  EXPECT_LT(std::fabs(reached + 7.6f), 1.0f);
  EXPECT_EQ(ReadDriver(kSpeaker, "eq.band3").number, double(reached));
  EXPECT_EQ(handler->GetBandGains()[3], reached);
  std::u16string tip;
  RunOnUi([&] { tip = ControlAs<CxSkinSlider>(u"Hz250")->GetValueTipText(); });
  EXPECT_EQ(tip, reached == -8.0f ? u"-8" : u"-7");
  const std::vector<Report> reports = TakeReports();
  ASSERT_FALSE(reports.empty());
  // One drag may report many times; each report must name this band's key, numbered 4 for band 3.
  for (const Report& r : reports) EXPECT_EQ(r, (Report{u"EQ_Slider4", FALSE}));
  // One band away from flat matches no preset, so the button for the user's own gains is the
  // checked one.
  EXPECT_TRUE(ControlAs<CxSkinButton>(u"BtnUserDefine")->GetCheck());
  // Reading the page again from the driver must not move the thumb, which shows that no fraction
  // was lost on the way.
  RunOnUi([&] { handler->OnInitialize(); });
  EXPECT_EQ(SliderValue(u"Hz250"), reached);
}

TEST_F(EqPageTest, JazzShapesTheSpeakerJackAsTheSameGainsSentStraightToTheDriver) {
  OpenEq();
  // Recorded before the equaliser is switched on, as the reference for the last comparison of the
  // test.
  const std::vector<float> flat = PlayToneAndRecord(kSpeaker, 1000, 400);
  TurnOn();
  ClearJournal();
  Click(u"BtnJazz");
  std::vector<std::string> expected;
  // One write for each band in ascending order, as whole decibels; the first is EQ_Slider1=-8.
  for (int band = 0; band < kEqBands; ++band)
    expected.push_back("EQ_Slider" + std::to_string(band + 1) + "=" + std::to_string(int(kJazz[band])) + " on 1");
  EXPECT_EQ(TakeWrites(), expected);
  EXPECT_EQ(DriverBands(), std::vector<double>(kJazz, kJazz + kEqBands));
  // The loop takes in index kEqPresets, one button more than there are presets, and only button 3
  // may be checked.
  for (int i = 0; i <= kEqPresets; ++i)
    EXPECT_EQ(ControlAs<CxSkinButton>(kEqPresetButtonNames[i])->GetCheck() != FALSE, i == 3) << i;
  const std::vector<float> jazz = PlayToneAndRecord(kSpeaker, 1000, 400);

  // The same gains, sent by another program after a flat pass.
  for (int band = 0; band < kEqBands; ++band) WriteDriver(kSpeaker, "eq.band" + std::to_string(band), 0);
  for (int band = 0; band < kEqBands; ++band) WriteDriver(kSpeaker, "eq.band" + std::to_string(band), kJazz[band]);
  const std::vector<float> straight = PlayToneAndRecord(kSpeaker, 1000, 400);
  ASSERT_EQ(jazz.size(), straight.size());
  // Compared sample for sample, not within a margin. The vectors are compared inside EXPECT_TRUE
  // so that a failure does not print them whole.
  EXPECT_TRUE(jazz == straight);
  // Jazz raises the 1 kHz band, index 5, by 10 dB. The difference from flat shows that the equal
  // recordings above were both shaped.
  EXPECT_GT(std::fabs(LevelDb(jazz) - LevelDb(flat)), 3.0) << LevelDb(jazz) << " " << LevelDb(flat);

  Click(u"BtnEnableEQ");
  EXPECT_EQ(ReadDriver(kSpeaker, "eq").number, 0.0);
  const std::vector<float> off = PlayToneAndRecord(kSpeaker, 1000, 400);
  ASSERT_EQ(off.size(), flat.size());
  // The gains are still in the driver, but switched off they leave no trace in a single sample.
  EXPECT_TRUE(off == flat);
}

TEST(EqPresets, MatchingIsWithinFiveHundredthsOfADecibelInEveryBand) {
  struct Case {
    const char* what;
    std::vector<float> gains;
    int preset;
  };
  const std::vector<float> dance(kEqPresetTable[0], kEqPresetTable[0] + kEqBands);
  // Changes only the first band, which is 5 dB in this preset, so a case differs from the table in
  // just one place.
  auto danceWith = [&](float first) {
    std::vector<float> g = dance;
    g[0] = first;
    return g;
  };
  // The limit itself is already outside: 5.04 is 0.04 away and matches, while 5.05 and 4.95 are
  // 0.05 away and count as the user's own gains. Flat is a preset too, number 11.
  const std::vector<Case> cases = {
      {"Dance, band 1 at 5.04", danceWith(5.04f), 0},
      {"Dance, band 1 at 5.05", danceWith(5.05f), kEqUserDefine},
      {"Dance, band 1 at 4.95", danceWith(4.95f), kEqUserDefine},
      {"all zero", std::vector<float>(kEqBands, 0.0f), 11},
      {"Jazz", std::vector<float>(kJazz, kJazz + kEqBands), 3},
  };
  for (const Case& c : cases) EXPECT_EQ(CEQHandler::FindMatchingPreset(c.gains.data()), c.preset) << c.what;
}

TEST_F(EqPageTest, APresetOutsideTheTableWritesNothing) {
  CEQHandler* handler = OpenEq();
  TurnOn();
  ClearJournal();
  // 12 is the first index past the table and -1 lies just before it.
  for (int preset : {12, -1}) {
    // Starts at a value the handler does not return here, so the 0 below is known to come from the
    // call.
    int answer = -5;
    RunOnUi([&] { answer = handler->ApplyPreset(preset); });
    EXPECT_EQ(answer, 0);
    EXPECT_EQ(TakeWrites(), std::vector<std::string>{}) << preset;
  }
}

TEST_F(EqPageTest, AnotherProgramsBandChangeShowsAtTheNextTickOnlyWhileTheEqualiserIsOn) {
  OpenEq();
  TurnOn();
  ExternalSetAndTick(kSpeaker, u"EQ_Slider6", 3);
  EXPECT_EQ(ReadDriver(kSpeaker, "eq.band5").number, 3.0);
  // Starts at neither TRUE nor FALSE, so an answer that was not written would be noticed.
  BOOL stale = -1;
  RunOnUi([&] { stale = PageHandler()->IsStale(); });
  EXPECT_EQ(stale, FALSE) << "refreshed at the tick";
  EXPECT_NEAR(SliderValue(u"Hz1K"), 3.0f, 1e-4);

  Click(u"BtnEnableEQ");
  ASSERT_EQ(ReadDriver(kSpeaker, "eq").number, 0.0);
  // A position the refresh would overwrite.
  RunOnUi([&] { ControlAs<CxSkinSlider>(u"Hz1K")->SetPos(-5.0f, FALSE); });
  // The driver does take the 6, so a refresh at the tick would move the thumb there. Finding it
  // still at -5 shows that the page was left alone.
  ExternalSetAndTick(kSpeaker, u"EQ_Slider6", 6);
  EXPECT_EQ(ReadDriver(kSpeaker, "eq.band5").number, 6.0);
  EXPECT_NEAR(SliderValue(u"Hz1K"), -5.0f, 1e-4);
}

TEST_F(EqPageTest, StartUpWritesTheDefaultsOnlyWhereTheSwitchCannotBeRead) {
  Boot("partner_codec_b");
  ClearJournal();
  StartPanel();
  // The switch can be read at this first start, so not one equaliser key may be written, on
  // whatever endpoint.
  for (const std::string& write : TakeWrites())
    EXPECT_EQ(write.find("EQ"), std::string::npos) << write;
  StopPanel();

  // Scripted between the two starts, and the journal is emptied so that only the second start is
  // counted.
  Script(u"Speaker", u"FailUntilWritten.Enable_EQ_GFX", u"1");
  ClearJournal();
  StartPanel();
  // The switch first, then the ten bands at 0. The comparison is exact, so defaults written to
  // another endpoint would fail it.
  std::vector<std::string> expected = {"Enable_EQ_GFX=0 on 1"};
  for (int band = 1; band <= kEqBands; ++band) expected.push_back("EQ_Slider" + std::to_string(band) + "=0 on 1");
  std::vector<std::string> eqWrites;
  for (const std::string& write : TakeWrites())
    if (write.find("EQ") != std::string::npos) eqWrites.push_back(write);
  EXPECT_EQ(eqWrites, expected);
}

TEST_F(EqPageTest, OnlyBoardsWithAnEqualiserOnSpdifOutOfferItsPage) {
  Boot("ref_a_codec_a");
  StartPanel();
  EXPECT_NE(Driver()->IsFeatureSupported(u"SPDIFOutEQ"), TRUE);
}

TEST_F(EqPageTest, TheHeadsetBoardsSpdifPageSavesItsOwnFile) {
  OpenEq("headset_codec_c", u"SPDIFOutEQ");
  EXPECT_EQ(Driver()->IsFeatureSupported(u"SPDIFOutEQ"), TRUE);
  Click(u"BtnEnableEQ");
  ASSERT_EQ(ReadDriver(kSpdifOut, "eq").number, 1.0);
  // Moves a band away from flat, because flat gains are a built-in preset and saving them would be
  // refused.
  DragSlider(u"Hz60", 2.5f);
  EXPECT_EQ(Save(u"Desk"), u"");
  // ReadFileBytes answers "<missing>" for a file that is not there. The speaker's file must not
  // appear from a save on this page.
  EXPECT_NE(ReadFileBytes(PresetFile(u"SPDIFOutEQProfile.dat")), "<missing>");
  EXPECT_EQ(ReadFileBytes(PresetFile()), "<missing>");
}

TEST_F(EqPageTest, ASavedPresetIsWrittenExactlyHiddenAndComesBackAfterARestart) {
  CEQHandler* handler = OpenEq();
  TurnOn();
  EXPECT_NEAR(DragSlider(u"Hz30", 3.0f), 3.0f, 1e-4);
  // The spaces around the name are trimmed: the record below holds "Mine", four units.
  EXPECT_EQ(Save(u"  Mine  "), u"");
  EXPECT_EQ(TextOf(u"EQProfileName"), u"");
  std::vector<float> gains(kEqBands, 0.0f);
  // Taken from the handler and not written as 3, since the file is compared byte for byte.
  gains[0] = handler->GetBandGains()[0];
  ASSERT_NEAR(gains[0], 3.0f, 1e-4);
  const std::string bytes = ReadFileBytes(PresetFile());
  EXPECT_EQ(bytes, Record(u"Mine", gains));
  // Count 4 in little-endian order, then two bytes for each letter. The length 12 has to be given
  // because the text contains zero bytes.
  EXPECT_EQ(bytes.substr(0, 12), std::string("\x04\0\0\0M\0i\0n\0e\0", 12));
  EXPECT_NE(GetFileAttributesW(PresetFile().c_str()) & FILE_ATTRIBUTE_HIDDEN, 0u);
  EXPECT_EQ(ListItems(), std::vector<std::u16string>{u"Mine"});

  // Flat in the driver, a new start of the panel: the list has it, and choosing it writes it truncated.
  WriteDriver(kSpeaker, "eq.band0", 0);
  StopPanel();
  StartPanel();
  // The restart has replaced the page, so the old handler pointer must not be used any more.
  handler = Reopen();
  EXPECT_EQ(ListItems(), std::vector<std::u16string>{u"Mine"});
  // The list is drawn as the other lists are (their label image, not an empty black bar), its drop list
  // opens from a click and offers the name, and a click on it applies it.
  const COLORREF label = PixelAt(u"EQProfileList", 50, 0);  // right of the short name, left of the drop button
  // The three channels together must exceed 144, an average of 48 each, which a black bar would
  // not reach.
  EXPECT_GT(((label >> 16) & 0xFF) + ((label >> 8) & 0xFF) + (label & 0xFF), 3u * 0x30) << std::hex << label;
  Click(u"EQProfileList");
  auto* combo = ControlAs<CxSkinComboBox>(u"EQProfileList");
  ASSERT_NE(combo, nullptr);
  CxSkinDropList* drop = combo->GetDropList();
  ASSERT_TRUE(drop && drop->m_hWnd && ::IsWindowVisible(drop->m_hWnd)) << "the drop list opens";
  ASSERT_EQ(drop->GetCount(), 1);
  const DropListItem* item = drop->Item(0);
  ASSERT_NE(item, nullptr);
  std::u16string shown;
  drop->GetItemText(0, shown);
  EXPECT_EQ(shown, u"Mine");
  RECT list{};
  ::GetWindowRect(drop->m_hWnd, &list);
  // Item positions are relative to the drop list's window, so its screen corner is added; the
  // click lands 5 pixels inside the item at half its height.
  sim::gui::InjectClick(list.left + item->x + 5, list.top + item->y + item->h / 2);
  Settle();
  EXPECT_EQ(ReadDriver(kSpeaker, "eq.band0").number, 3.0);
  const std::vector<std::string> writes = TakeWrites();
  ASSERT_FALSE(writes.empty());
  // The preset is applied from the first band on, so band 1 is the first write after the click.
  EXPECT_EQ(writes.front(), "EQ_Slider1=3 on 1");
}

TEST_F(EqPageTest, SavingRefusesBadNamesBuiltInAndKnownGainsAndAsksBeforeReplacing) {
  CEQHandler* handler = OpenEq();
  TurnOn();
  // Three names, each with gains of its own: listed in code-unit order.
  for (const auto& [name, gain] : std::vector<std::pair<std::u16string, float>>{{u"b", 1}, {u"B", 2}, {u"a", 3}}) {
    // Each name needs gains of its own, because a second save with known gains is refused.
    Gain(handler, 1, gain);
    ASSERT_EQ(handler->GetCurrentPreset(), kEqUserDefine);
    EXPECT_EQ(Save(name), u"") << Narrow(name);
  }
  // Capitals come before small letters: B is 0x42, a is 0x61 and b is 0x62.
  EXPECT_EQ(ListItems(), (std::vector<std::u16string>{u"B", u"a", u"b"}));
  // Kept to show later that the refused saves have not touched the file.
  const std::string file = ReadFileBytes(PresetFile());

  // Gains not saved so far, so the name is the only thing left to refuse.
  Gain(handler, 1, 4);
  for (const char16_t* bad : {u"a:b", u"why?"}) {
    EXPECT_EQ(Save(bad), u"ml_SpeakerEQ_ProfileName_Invalid") << Narrow(bad);
    // A refused name stays in the box for correcting, whereas a successful save empties it.
    EXPECT_EQ(TextOf(u"EQProfileName"), bad);
  }
  // Within 0.03 dB of "a" in every band: refused under any name.
  Gain(handler, 1, 3.02f);
  // The check for equal gains comes before the one for an equal name, so even "a" itself gets this
  // message.
  EXPECT_EQ(Save(u"a"), u"ml_PanelProfile_HasTheSameSettingInProfileList");
  EXPECT_EQ(Save(u"New"), u"ml_PanelProfile_HasTheSameSettingInProfileList");
  // The same name with new gains: No keeps map and file.
  Gain(handler, 1, 9);
  EXPECT_EQ(Save(u"a", u"BtnNo"), u"ml_SpeakerEQ_HasTheSameUserDefineName");
  EXPECT_NEAR(handler->GetUserPresets().at(u"a")[1], 3.0f, 1e-6);
  EXPECT_EQ(ReadFileBytes(PresetFile()), file);
  EXPECT_EQ(handler->GetUserPresets().size(), 3u);

  // Gains equal to a built-in preset are refused with a message of their own, even under a new
  // name.
  Click(u"BtnJazz");
  EXPECT_EQ(Save(u"Jazzy"), u"ml_SpeakerEQ_ProfileName_ContentSameAsPreset");
  EXPECT_EQ(ReadFileBytes(PresetFile()), file);
}

TEST_F(EqPageTest, DeletingAMissingNameRefillsTheList) {
  const std::string two = Record(u"One", std::vector<float>(kEqBands, 1.0f)) + Record(u"Two", std::vector<float>(kEqBands, 2.0f));
  Boot("partner_codec_b");
  // Written before the panel starts, so that it is there when the page loads its presets.
  WriteFileBytes(PresetFile(), two);
  StartPanel();
  CEQHandler* handler = Reopen();
  TurnOn();
  ASSERT_EQ(ListItems(), (std::vector<std::u16string>{u"One", u"Two"}));
  // The list holds a name the map does not.
  RunOnUi([&] { ControlAs<CxSkinComboBox>(u"EQProfileList")->AddString(u"Ghost"); });
  BOOL deleted = TRUE;
  bool returned = false;
  // Posted and not run to its end, because the call does not return until its message box is
  // closed, and the test itself has to close it. Row 2 is the added name, after rows 0 and 1.
  PostOnUi([&] { deleted = handler->DeleteUserPreset(2); }, &returned);
  EXPECT_EQ(BoxTextKey(), u"ml_SpeakerEQ_ProfileName_DeleteError");
  // Refilled before the box was shown.
  EXPECT_EQ(ListItems(), (std::vector<std::u16string>{u"One", u"Two"}));
  AnswerBox(u"BtnClose");
  // Becomes true once the posted call has finished; only then does the value in deleted come from
  // the handler.
  ASSERT_TRUE(returned);
  EXPECT_FALSE(deleted);
  EXPECT_EQ(ListItems(), (std::vector<std::u16string>{u"One", u"Two"}));
  EXPECT_EQ(handler->GetUserPresets().size(), 2u);
}

TEST_F(EqPageTest, TheRememberedListPositionIsKeptInsideTheList) {
  const std::string two = Record(u"One", std::vector<float>(kEqBands, 1.0f)) + Record(u"Two", std::vector<float>(kEqBands, 2.0f));
  struct Case {
    bool withFile;
    int remembered;
    int selected;
  };
  // With two presets the remembered 5 is cut to the last row, 1. With an empty list the handler
  // falls back to 0 while the control shows no selection, -1.
  for (const Case& c : {Case{true, 5, 1}, Case{false, 5, 0}}) {
    Boot("partner_codec_b");
    if (c.withFile) WriteFileBytes(PresetFile(), two);
    // Set after Boot and before StartPanel, so the page finds the position when it opens.
    Settings().EQIndex = c.remembered;
    StartPanel();
    CEQHandler* handler = Reopen();
    EXPECT_EQ(handler->GetSelectedUserPreset(), c.selected) << c.withFile;
    EXPECT_EQ(ControlAs<CxSkinComboBox>(u"EQProfileList")->GetCurSel(), c.withFile ? c.selected : -1) << c.withFile;
    // Ends the case so that the next one can boot afresh. The framework calls TearDown once more
    // at the end of the test, so it has to bear being called twice.
    TearDown();
  }
}

TEST(EqPresetFile, ReadingStopsAtTheFirstRecordThatDoesNotFitAndSkipsOnesNotFinite) {
  const std::vector<float> gains(kEqBands, 1.5f);
  const std::string first = Record(u"First", gains);
  std::string longer = Record(u"Second", gains);
  // Takes away the last gain and half of the one before it.
  longer.resize(longer.size() - 6);  // the file ends inside the record
  // Only the length is real; 600 filler bytes follow it. A name of 256 units needs 512 bytes plus
  // 40 for the gains, 552 in all, so that case has enough bytes and is refused for its length
  // alone.
  auto lengthOnly = [&](uint32_t units) {
    std::string r(reinterpret_cast<const char*>(&units), 4);
    return r + std::string(600, 'x');
  };
  struct Case {
    const char* what;
    std::string bytes;
    size_t records;
  };
  // The 2^31 case guards the size arithmetic: doubled to bytes it is 2^32, which would wrap to 0
  // in 32 bits. After a zero length even a whole record is not read.
  const std::vector<Case> cases = {
      {"a second record cut short", first + longer, 1},
      {"a name of 70000 units", first + lengthOnly(70000), 1},
      {"a name of 2^31 units", first + lengthOnly(0x80000000u), 1},
      {"a name of 256 units", first + lengthOnly(256), 1},
      {"a zero length ends the list", first + std::string(4, '\0') + first, 1},
      {"two whole records", first + Record(u"Second", gains), 2},
  };
  // A record whose gains are not all finite is skipped and the records after it are read.
  for (const float bad : {NAN, INFINITY, -INFINITY}) {
    std::vector<float> badGains = gains;
    badGains[3] = bad;
    const std::vector<EqPresetRecord> records =
        ParseEqPresetFile(first + Record(u"Bad", badGains) + Record(u"Third", gains));
    // The first and the third record remain, so a skipped record still has its full size stepped
    // over.
    ASSERT_EQ(records.size(), 2u) << bad;
    EXPECT_EQ(records[1].name, u"Third") << bad;
  }
  for (const Case& c : cases) {
    const std::vector<EqPresetRecord> records = ParseEqPresetFile(c.bytes);
    EXPECT_EQ(records.size(), c.records) << c.what;
    if (!records.empty()) {
      EXPECT_EQ(records[0].name, u"First") << c.what;
      // The last band is read because a wrong offset or a missing float would show there.
      EXPECT_EQ(records[0].gains[9], 1.5f) << c.what;
    }
  }
  // A name is taken up to its first zero unit; the gains stay where the length puts them.
  const std::vector<EqPresetRecord> cut = ParseEqPresetFile(Record(std::u16string(u"ab\0cd", 5), gains));
  // The five units take 10 bytes, so the gains start at byte 14. Counting only the two letters
  // kept would read them from byte 8 and give wrong values.
  ASSERT_EQ(cut.size(), 1u);
  EXPECT_EQ(cut[0].name, u"ab");
  EXPECT_EQ(cut[0].gains[0], 1.5f);
}

TEST_F(EqPageTest, AFileWithAnOversizedNameLoadsTheRecordsBeforeIt) {
  Boot("partner_codec_b");
  uint32_t huge = 70000;
  // The second record claims 70000 units but only 64 bytes follow. The record before it must still
  // load when the panel starts with this file.
  WriteFileBytes(PresetFile(), Record(u"Kept", std::vector<float>(kEqBands, 2.0f)) +
                                   std::string(reinterpret_cast<const char*>(&huge), 4) + std::string(64, 'y'));
  StartPanel();
  CEQHandler* handler = Reopen();
  ASSERT_EQ(handler->GetUserPresets().size(), 1u);
  EXPECT_EQ(handler->GetUserPresets().begin()->first, u"Kept");
}

TEST_F(EqPageTest, ASaveOnAFullDiskLeavesTheOldFileReadable) {
  CEQHandler* handler = OpenEq();
  TurnOn();
  Gain(handler, 2, 4);
  ASSERT_EQ(Save(u"Old"), u"");
  const std::string before = ReadFileBytes(PresetFile());
  ASSERT_NE(before, "<missing>");
  // Only writes to this folder fail from here on; the first preset is already saved.
  sim::SetDiskFull(App().m_dataFolder + u"EffectPlugins");
  // New gains, so the save is not refused as a duplicate and gets as far as writing the file.
  Gain(handler, 2, 8);
  EXPECT_EQ(Save(u"New"), u"ml_SpeakerEQ_ProfileName_SaveError");
  sim::ClearDiskFull();
  EXPECT_EQ(ReadFileBytes(PresetFile()), before);
  // The failed save must not leave its ".new" file beside the old one either.
  EXPECT_EQ(ReadFileBytes(PresetFile() + u".new"), "<missing>");
}

// ---- Hardware EQ ----

float FloatOn(CDriverInstance* driver, int code, LPCWSTR key, int fromCache = 0) {
  // -99 lies outside the values these tests use, so a read that leaves it untouched shows up in
  // the comparison.
  float value = -99;
  void* buffer = &value;
  EXPECT_EQ(driver->GetPropertyOnEndpoint(code, key, &buffer, kValueFloat, 4, nullptr, 0, 0, 0, fromCache), 0);
  return value;
}

TEST_F(EqPageTest, TheHardwareBassTakesTheSlidersValueExactlyAndTheStaleCheckAllowsThreeHundredths) {
  Boot("partner_codec_b");
  // Scripted before the panel starts, since that decides whether the page is offered; without the
  // HardwareEq entry it is not, as the next test shows for the speaker.
  for (const char16_t* key : {u"Store.HWEQBassControl", u"Store.HWEQTrebleControl"}) Script(u"Speaker", key, u"0");
  Script(u"Speaker", u"HardwareEq", u"1");
  StartPanel();
  EXPECT_EQ(Driver()->IsFeatureSupported(u"SpeakerHWEQ"), TRUE);
  ASSERT_TRUE(OpenPage(u"SpeakerHWEQ"));
  auto* handler = PageHandlerAs<CSpeakerHWEQHandler>();
  ASSERT_NE(handler, nullptr);
  TakeReports();
  // Unlike the bands of the equaliser pages, this slider keeps its fraction, and 2.5 reaches the
  // driver as it is.
  EXPECT_NEAR(DragSlider(u"BassLevel", 2.5f), 2.5f, 1e-6);
  EXPECT_EQ(FloatOn(Driver(), kSpeaker, u"HWEQBassControl"), 2.5f);
  EXPECT_EQ(TakeReports().back(), (Report{u"HWEQBassControl", FALSE}));

  struct Case {
    float cached, live;
    BOOL stale;
  };
  // 1.02 against 1.00 differs by 0.02 and is let pass; 1.00 against 1.05 differs by 0.05 and makes
  // the page stale.
  for (const Case& c : {Case{1.02f, 1.00f, FALSE}, Case{1.00f, 1.05f, TRUE}}) {
    // The first value is set and read in by OnInitialize, so it becomes the page's own. The second
    // is set behind the page's back, which is the difference IsStale is asked about.
    ExternalSetFloat(kSpeaker, u"HWEQBassControl", c.cached);
    RunOnUi([&] { handler->OnInitialize(); });
    ExternalSetFloat(kSpeaker, u"HWEQBassControl", c.live);
    BOOL stale = -1;
    RunOnUi([&] { stale = handler->IsStale(); });
    EXPECT_EQ(stale, c.stale) << c.cached << " " << c.live;
  }
  // A key that cannot be read leaves its slider where the last refresh put it.
  ExternalSetFloat(kSpeaker, u"HWEQBassControl", 2.5f);
  RunOnUi([&] { handler->OnInitialize(); });
  ASSERT_NEAR(SliderValue(u"BassLevel"), 2.5f, 1e-4);
  // Only reading fails now. The page must keep both the slider and its own value at 2.5 and not
  // fall back to 0.
  ScriptResult(u"Speaker", u"HWEQBassControl", 5);
  RunOnUi([&] { handler->OnInitialize(); });
  EXPECT_NEAR(SliderValue(u"BassLevel"), 2.5f, 1e-4);
  EXPECT_EQ(handler->GetBass(), 2.5f);
}

TEST_F(EqPageTest, WithoutAScriptedHardwareEqNoPageIsOfferedAndTheHeadphonePageServesTheHeadphone) {
  Boot("partner_codec_b");
  // Scripted for the headphone alone, so the speaker serves as the case without a hardware
  // equaliser.
  for (const char16_t* key : {u"Store.HWEQBassControl", u"Store.HWEQTrebleControl"}) Script(u"HeadPhone", key, u"0");
  Script(u"HeadPhone", u"HardwareEq", u"1");
  StartPanel();
  EXPECT_NE(Driver()->IsFeatureSupported(u"SpeakerHWEQ"), TRUE);
  EXPECT_EQ(Driver()->IsFeatureSupported(u"HeadPhoneHWEQ"), TRUE);
  ASSERT_TRUE(OpenPage(u"HeadPhoneHWEQ"));
  IHandler* handler = PageHandler();
  ASSERT_NE(handler, nullptr);
  // One handler class serves both pages and keeps the speaker's name. The treble write below goes
  // to the headphone, so the endpoint is not taken from this name.
  EXPECT_EQ(handler->GetName(), u"SpeakerHWEQ");
  EXPECT_NE(dynamic_cast<CSpeakerHWEQHandler*>(handler), nullptr);
  DragSlider(u"TrebleLevel", -3.0f);
  EXPECT_EQ(FloatOn(Driver(), kHeadPhone, u"HWEQTrebleControl"), -3.0f);
}

// ---- Markup ----

std::vector<page_kit::ExpectedElement> EqElements() {
  std::vector<page_kit::ExpectedElement> elements = {{u"BtnEnableEQ", u"CheckBox", u"", u""},
                                                     {u"EQ_Logo", u"Image", u"", u""},
                                                     {u"BtnSave", u"Button", u"", u""},
                                                     {u"BtnDelete", u"Button", u"", u""},
                                                     {u"EQProfileName", u"TextBox", u"", u""},
                                                     {u"EQProfileList", u"ComboBox", u"", u""}};
  // Bands, labels and preset buttons come from the handler's own tables, so a name added there is
  // looked for in the markup as well.
  for (const EqBand& band : kEqBandTable) elements.push_back({band.slider, u"Slider", u"", u""});
  for (const char16_t* label : kEqLabelNames) elements.push_back({label, u"TextBlock", u"", u""});
  // The buttons share one group, so checking one unchecks the others, including the one for the
  // user's own gains.
  for (const char16_t* button : kEqPresetButtonNames) elements.push_back({button, u"RadioButton", u"EQPreset", u""});
  return elements;
}

TEST_F(EqPageTest, TheFivePagesCarryTheElementsTheirHandlersNameAndTheirTextsResolve) {
  Boot("partner_codec_b");
  StartPanel();
  // Each builds in the main window with its handler.
  for (const char16_t* page : {u"SpeakerEQ", u"HeadPhoneEQ", u"SPDIFOutEQ", u"SpeakerHWEQ", u"HeadPhoneHWEQ"}) {
    EXPECT_TRUE(OpenPage(page)) << Narrow(page);
    EXPECT_NE(PageHandler(), nullptr) << Narrow(page);
  }
  const std::vector<page_kit::ExpectedElement> hw = {{u"BassLevel", u"Slider", u"", u""},
                                                     {u"TrebleLevel", u"Slider", u"", u""}};
  for (const char16_t* page : {u"SpeakerEQ", u"HeadPhoneEQ", u"SPDIFOutEQ"})
    EXPECT_EQ(page_kit::LintPage(App(), page, EqElements()), std::vector<std::string>{}) << Narrow(page);
  for (const char16_t* page : {u"SpeakerHWEQ", u"HeadPhoneHWEQ"})
    EXPECT_EQ(page_kit::LintPage(App(), page, hw), std::vector<std::string>{}) << Narrow(page);
  // Every message key the pages show has its text.
  for (const char16_t* endpoint : {u"Speaker", u"HeadPhone", u"SPDIFOut"})
    for (const char16_t* suffix : {u"ProfileName_LoadError", u"ProfileName_DeleteError", u"ProfileName_ContentSameAsPreset",
                                   u"ProfileName_Invalid", u"ProfileName_SaveError", u"HasTheSameUserDefineName"}) {
      // For instance ml_SpeakerEQ_ProfileName_Invalid. Three endpoints with six endings make 18
      // keys.
      const std::u16string key = u"ml_" + std::u16string(endpoint) + u"EQ_" + suffix;
      EXPECT_FALSE(App().GetLanguageString(key).empty()) << Narrow(key);
    }
  for (const char16_t* key : {u"ml_SpeakerEQ_ProfileName_Prompt", u"ml_DialogMsgBox_Error", u"ml_DialogMsgBox_Warning",
                              u"ml_PanelProfile_HasTheSameSettingInProfileList"})
    EXPECT_FALSE(App().GetLanguageString(key).empty()) << Narrow(key);
}

// The value tip sits left of the thumb; the bands stand far enough apart that it stays clear of the band
// beside it while it follows the thumb, and it hides a second after its last show.
TEST_F(EqPageTest, ABandsValueTipFollowsItsThumbClearOfTheBandBesideIt) {
  OpenEq();
  TurnOn();
  auto* band = ControlAs<CxSkinSlider>(u"Hz1K");
  auto* beside = ControlAs<CxSkinSlider>(u"Hz500");
  ASSERT_TRUE(band && beside);
  const HWND host = MainWindow()->m_hWnd;
  RECT besideHost{};
  beside->GetHostRect(&besideHost);
  // The right edge of the neighbour's bar, turned into screen coordinates because the tip's window
  // rectangle is in those.
  POINT besideBarRight{besideHost.left + beside->GetBarRect().right, 0};
  ::ClientToScreen(host, &besideBarRight);

  POINT p = layer_test::ThumbScreenCentreOf(host, band);
  sim::gui::InjectMouseMove(p.x, p.y);
  // The button stays down until the end of the test, so the tip is watched during one unbroken
  // drag.
  sim::gui::InjectMouseButton(sim::gui::MouseButton::Left, true);
  Settle();
  int shown = 0;
  // Sixty steps of one pixel downwards, with the tip compared after each.
  for (int step = 0; step < 60; ++step) {
    sim::gui::InjectMouseMove(p.x, ++p.y);
    Settle();
    CIntelliTip* tip = band->GetValueTip();
    // A step without a visible tip is passed over. The count after the loop allows for nine of
    // these at most, so the checks cannot be skipped wholesale.
    if (!tip || !::IsWindowVisible(tip->m_hWnd)) continue;
    ++shown;
    RECT tipRect{};
    ::GetWindowRect(tip->m_hWnd, &tipRect);
    // Read anew at each step, since the thumb has moved with the mouse.
    const POINT thumb = layer_test::ThumbScreenCentreOf(host, band);
    EXPECT_GT(tipRect.left, besideBarRight.x) << "tip \"" << Narrow(tip->GetText()) << "\" over the next band";
    EXPECT_NEAR((tipRect.top + tipRect.bottom) / 2.0, thumb.y, 1.0) << "the tip follows the thumb";
  }
  EXPECT_GT(shown, 50);
  // Dragging down lowers the gain, which proves that the thumb really travelled and the tip did
  // not follow a thumb standing still.
  EXPECT_LT(SliderValue(u"Hz1K"), -10.0f);
  // Held still, the tip goes a second after its last show.
  sim::RunFor(sim::Ms(900));
  // 900 ms after the last move the tip must still be there; the further 200 ms make 1100 and pass
  // the one second.
  ASSERT_NE(band->GetValueTip(), nullptr);
  EXPECT_TRUE(::IsWindowVisible(band->GetValueTip()->m_hWnd));
  sim::RunFor(sim::Ms(200));
  EXPECT_FALSE(::IsWindowVisible(band->GetValueTip()->m_hWnd));
  // Released only after the tip has gone, so it was the time that hid it and not the end of the
  // drag.
  sim::gui::InjectMouseButton(sim::gui::MouseButton::Left, false);
  Settle();
}

}  // namespace
