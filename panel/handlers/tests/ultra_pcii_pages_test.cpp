// The Ultra PC II pages in the panel's main window on the booted card, over the configuration DLL stand-in
// and the driver: the offer, the master switch with its conflict writes heard at the jack, the effect
// switches and the enabling of their sliders, the presets and the reset, the refresh after every
// notification, the warning content, the main handler's switch-off, the buttons that leave the page, and
// the markup lint of these three pages and of the three PC EE v4 pages.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "driver/core/tests/wave_test_support.h"
#include "outside/setwright/setwright_test_hooks.h"
#include "panel/handlers/dts_ultra_pcii_handler.h"
#include "panel/handlers/tests/page_test_kit.h"
#include "panel/shell/driver_instance.h"
#include "panel/shell/main_handler.h"
#include "panel/shell/ui_dialog.h"
#include "panel/ui/window/layer_wnd.h"
#include "panel/ui/controls/skin_button.h"
#include "platform/base/wstring.h"
#include "platform/gui/sim_gui.h"
#include "platform/kernel/scheduler.h"
#include "platform/win32/files.h"
#include "platform/win32/paths.h"
#include "platform/portcls/audio_client.h"
#include "platform/win32/module.h"
#include "platform/win32/process.h"

namespace {

using page_kit::ExpectedElement;
using page_kit::kHeadPhone;
using page_kit::kSpdifOut;
using page_kit::kSpeaker;
using page_kit::Report;

constexpr UCHAR kHeadphoneOut = 0x03;  // partner_codec_b's headphone converter

// Renders a float the way the journal shows it, as the decimal value of its four raw bytes, so
// expected writes can be compared as text. Bits(0.6f) is "1058642330" (0x3F19999A) and Bits(0.0f)
// is "0", the same text an integer zero gives.
std::string Bits(float value) {
  int32_t bits = 0;
  std::memcpy(&bits, &value, 4);
  return std::to_string(bits);
}

// One call of the stand-in's property entry point.
struct Call {
  std::string key;
  bool set;
  // The first four bytes of the call's arguments, or -1 when it had none. For the preset query
  // this is the profile number asked for.
  int32_t arg;
  std::string write;  // "key=value on code" (the value's first 4 bytes as an int32) for a write
};

// Drops the reads and keeps the writes in the order they were made, so a comparison with a list
// also checks the order.
std::vector<std::string> WritesOf(const std::vector<Call>& calls) {
  std::vector<std::string> writes;
  for (const Call& call : calls)
    if (call.set) writes.push_back(call.write);
  return writes;
}

// Drives the real panel on a simulated card and checks it through the driver's call journal, the
// reports and the controls' state. Takes are destructive: tests drain the journal or the reports
// just before the action they measure, so that their own setup writes do not count. Tests that
// need something in place before the panel starts call Boot and StartPanel themselves instead of
// Start.
class UltraPCIIPagesTest : public page_kit::PageTest {
 protected:
  // Boots the card with the licence bit scripted on every render endpoint (or none) and starts the panel.
  void Start(const char* card, bool licensed = true) {
    // The order matters: the scripts need a booted card, and they must be in place before the
    // panel starts and asks for the features.
    Boot(card);
    if (licensed)
      for (const char16_t* section : {u"Speaker", u"HeadPhone", u"SPDIFOut"}) Script(section, u"Caps1", u"128");
    StartPanel();
    // The stand-in's notifier takes its first look a while after the start.
    sim::RunFor(sim::Ms(1000));
  }
  // Sets a property through the panel's own driver object, bypassing the page, so a shown page
  // needs OnInitialize to pick the value up. The size is the number of bytes of the value handed
  // over: with 2, the low half of the int32 is passed. The ASSERT leaves just the lambda, so a
  // failed write is recorded but the test goes on.
  void Write(int code, LPCWSTR key, int32_t value, int size = 4) {
    RunOnUi([&] { ASSERT_EQ(Driver()->SetPropertyOnEndpoint(code, key, &value, 1, size, nullptr, 0, 0), 0); });
  }
  // A missing control records a failure and then counts as unchecked, so an EXPECT_FALSE on a
  // mistyped name still fails the test.
  bool Checked(const std::u16string& name) {
    auto* button = ControlAs<CxSkinButton>(name);
    EXPECT_NE(button, nullptr) << sim::Utf16ToUtf8(name);
    return button && button->GetCheck();
  }
  // Every property call of the stand-in since the last take.
  std::vector<Call> TakeCalls() {
    using CountFn = int (*)();
    using EntryFn = int (*)(int, SetwrightJournalEntry*);
    using ClearFn = void (*)();
    // The hooks are looked up in the module the panel's driver object has loaded, so the journal
    // read here is the one the panel's calls went to.
    auto count = reinterpret_cast<CountFn>(GetProcAddress(Driver()->Module(), "SetwrightTest_JournalCount"));
    auto entry = reinterpret_cast<EntryFn>(GetProcAddress(Driver()->Module(), "SetwrightTest_JournalEntry"));
    auto clear = reinterpret_cast<ClearFn>(GetProcAddress(Driver()->Module(), "SetwrightTest_ClearJournal"));
    std::vector<Call> calls;
    // Without the hooks the result is an empty list and no failure, which is why a test that
    // counts calls first asserts that there are some.
    if (!count || !entry || !clear) return calls;
    // The hooks run with the panel's process as the current one until the end of the method.
    sim::ProcessScope scope(PanelProcess());
    for (int i = 0, n = count(); i < n; ++i) {
      SetwrightJournalEntry e{};
      entry(i, &e);
      // Other journalled calls are left out here but still go away with the clear below.
      if (std::u16string(e.call) != u"PropertyControl") continue;
      // The -1 stays when the entry has no arguments, which keeps such a call apart from one whose
      // first argument is 0.
      int32_t arg = -1, value = 0;
      if (e.hasArgs) std::memcpy(&arg, e.args, 4);
      std::memcpy(&value, e.value, 4);
      const std::string key = sim::Utf16ToUtf8(e.name);
      // The text is built for reads as well; WritesOf uses the set flag to pick the entries where
      // it has a meaning.
      calls.push_back({key, e.set != 0, arg,
                       key + "=" + std::to_string(value) + " on " + std::to_string(e.id.EndpointCode)});
    }
    // Clearing after the copy makes the next take start with the calls that follow this one.
    clear();
    return calls;
  }
  // Empties the pending reports like TakeReports and keeps just their keys, in order.
  std::vector<std::u16string> ReportedKeys() {
    std::vector<std::u16string> keys;
    for (const Report& report : TakeReports()) keys.push_back(report.key);
    return keys;
  }
  // Left and right energy at the headphone converter while a 5.1 front-left tone plays into the endpoint.
  std::pair<double, double> PlayFrontLeftSurround(int code) {
    // The recorder is attached before the stream opens, so that the start of the tone is captured
    // too.
    auto recorder = wave_test::RecordConverter(Machine(), kHeadphoneOut);
    sim::AudioClientOptions options;
    options.referenceString = WaveReference(code);
    // 48 kHz, 16-bit, six channels; the mask 0x3F sets the six lowest speaker bits: front left,
    // front right, centre, low frequency, back left and back right.
    options.format = sim::MakeAudioFormat(sim::FormatRecord::Extensible, WAVE_FORMAT_PCM, 48000, 16, 6, 16, 0x3F);
    std::unique_ptr<sim::AudioClient> client;
    EXPECT_EQ(sim::AudioClient::Open(options, &client), STATUS_SUCCESS);
    if (!client) return {0, 0};
    // 14400 frames, which is 300 ms at 48 kHz and matches the time the simulation runs below.
    const int frames = 48000 * 3 / 10;
    std::vector<int16_t> samples(size_t(frames) * 6, 0);
    // Writes a 1 kHz sine at about a tenth of full scale (3277 of 32767) into index n * 6, the
    // first of the six interleaved channels. The other five keep the zeros from the vector's
    // construction, so whatever reaches the right ear has come from the front-left channel.
    for (int n = 0; n < frames; ++n)
      samples[size_t(n) * 6] = static_cast<int16_t>(3277 * std::sin(2 * M_PI * 1000.0 * n / 48000));
    std::vector<BYTE> bytes(samples.size() * 2);
    std::memcpy(bytes.data(), samples.data(), bytes.size());
    sim::BufferSource source(std::move(bytes));
    EXPECT_EQ(client->StartRender(&source), STATUS_SUCCESS);
    sim::RunFor(sim::Ms(300));
    EXPECT_EQ(client->Stop(), STATUS_SUCCESS);
    return wave_test::StereoEnergy(recorder->Format(), recorder->Data());
  }
};

// The parameter says whether the licence bit is scripted; the suite runs once with false and once
// with true.
class UltraPCIIOfferTest : public UltraPCIIPagesTest, public ::testing::WithParamInterface<bool> {};

TEST_P(UltraPCIIOfferTest, TheLicenceBitOffersTheSpeakerAndHeadphonePages) {
  const bool licensed = GetParam();
  Start("partner_codec_b", licensed);
  RunOnUi([&] {
    // The comparison with 0 turns the driver's integer answer into a bool that can be matched
    // against the parameter.
    EXPECT_EQ(Driver()->IsFeatureSupported(u"SpeakerDTSUltraPCII") != 0, licensed);
    EXPECT_EQ(Driver()->IsFeatureSupported(u"HeadPhoneDTSUltraPCII") != 0, licensed);
  });
}

INSTANTIATE_TEST_SUITE_P(Licence, UltraPCIIOfferTest, ::testing::Bool());

TEST_F(UltraPCIIPagesTest, MasterSwitchWritesTheConflictsInOrderAndTheJackHearsThePlainFoldDown) {
  Start("partner_codec_b");
  // The surround effect is switched on first so that its switch-off by the master switch is a real
  // change: the driver's state goes from 1 to 0 instead of staying at 0.
  Write(kHeadPhone, u"Enable_TERVIS_HPSPK_LFX", 1);
  ASSERT_EQ(ReadDriver(kHeadPhone, "surround").number, 1);
  ASSERT_TRUE(OpenPage(u"HeadPhoneDTSUltraPCII"));
  TakeWrites();
  TakeReports();
  Click(u"BtnEnableDTSUPC");
  // The new state is written first, then the two conflicting effects are turned off, then the
  // volume control key is set. The comparison is exact, so an extra, missing or reordered write
  // fails.
  EXPECT_EQ(TakeWrites(), (std::vector<std::string>{"Enable_UltraPCIIPlus=1 on 7", "DolbyPCEEv4Control=0 on 7",
                                                    "Enable_TERVIS_HPSPK_LFX=0 on 7",
                                                    "DTSUPCII_HWVol_Control=1 on 7"}));
  const std::vector<std::u16string> keys = ReportedKeys();
  ASSERT_FALSE(keys.empty());
  // Just the last report is pinned: the master switch has to be announced after whatever else the
  // click reports.
  EXPECT_EQ(keys.back(), u"Enable_UltraPCIIPlus");
  EXPECT_TRUE(Checked(u"BtnEnableDTSUPC"));
  Screenshot("ultra_pcii_headphone_on");
  EXPECT_EQ(ReadDriver(kHeadPhone, "surround").number, 0);
  // The virtualiser is off: a front-left tone of 5.1 stays on the left ear.
  const auto heard = PlayFrontLeftSurround(kHeadPhone);
  // The floor on the left ear keeps silence from passing. The right ear may then hold at most a
  // ten-thousandth of the left ear's energy, which is 40 dB less.
  EXPECT_GT(heard.first, 1e9);
  EXPECT_LT(heard.second, heard.first * 1e-4);

  Click(u"BtnEnableDTSUPC");
  // Switching off writes the one key; the effects that were turned off as conflicts are not
  // brought back.
  EXPECT_EQ(TakeWrites(), (std::vector<std::string>{"Enable_UltraPCIIPlus=0 on 7"}));
  EXPECT_FALSE(Checked(u"BtnEnableDTSUPC"));
}

TEST_F(UltraPCIIPagesTest, EffectSwitchesEnableTheirSlidersOnlyWhileTheMasterSwitchIsOn) {
  Start("partner_codec_b");
  ASSERT_TRUE(OpenPage(u"SpeakerDTSUltraPCII"));
  // With the master switch on and the effect off, the disabled sliders below can be put down to
  // the effect's own switch.
  Write(kSpeaker, u"Enable_UltraPCIIPlus", 1);
  Write(kSpeaker, u"DTSUPCII_LEQ_Enable", 0);
  // The two writes went past the page, so it is made to read the driver's state again before its
  // controls are checked.
  RunOnUi([&] { PageHandler()->OnInitialize(); });
  for (const char16_t* name : {u"LowFrequencyLevel", u"HighFrequencyLevel", u"TextLowFrequencyLevel"})
    EXPECT_FALSE(Enabled(name)) << sim::Utf16ToUtf8(name);
  TakeWrites();
  Click(u"BtnEnableSurroundEnhancement");
  EXPECT_EQ(TakeWrites(), (std::vector<std::string>{"DTSUPCII_LEQ_Enable=1 on 1"}));
  EXPECT_EQ(Read(kSpeaker, u"DTSUPCII_LEQ_Enable"), 1);
  EXPECT_TRUE(Checked(u"BtnEnableSurroundEnhancement"));
  for (const char16_t* name : {u"LowFrequencyLevel", u"HighFrequencyLevel", u"TextLowFrequencyLevel"})
    EXPECT_TRUE(Enabled(name)) << sim::Utf16ToUtf8(name);
  // The master switch off: the switch keeps its state, but the group and its sliders are disabled.
  Click(u"BtnEnableDTSUPC");
  EXPECT_EQ(Read(kSpeaker, u"Enable_UltraPCIIPlus"), 0);
  EXPECT_TRUE(Checked(u"BtnEnableSurroundEnhancement"));
  for (const char16_t* name : {u"BtnEnableSurroundEnhancement", u"LowFrequencyLevel", u"HighFrequencyLevel"})
    EXPECT_FALSE(Enabled(name)) << sim::Utf16ToUtf8(name);
  // Turns the master switch back on, so that the mode radio is tried with the page's effects
  // enabled.
  Click(u"BtnEnableDTSUPC");
  // The speaker page keeps both leveling switches as its markup shows them, in either mode.
  Click(u"RbHeadPhone");
  EXPECT_EQ(Read(kSpeaker, u"DTSUPCII_S2_Mode"), 1);
  EXPECT_TRUE(Visible(u"BtnEnableLoudnessLeveling"));
  EXPECT_TRUE(Visible(u"BtnEnableSymmetryLoudnessLeveling"));
}

// On this page the S2 mode decides which leveling switch is shown, unlike on the speaker page,
// where both stay visible in headphone mode.
TEST_F(UltraPCIIPagesTest, DigitalOutputInHeadphoneModeShowsOnlyTheSymmetricLeveling) {
  Start("headset_codec_c");
  ASSERT_TRUE(OpenPage(u"SPDIFOutDTSUltraPCII", TRUE));
  ASSERT_TRUE(Visible(u"MainContent"));
  Write(kSpdifOut, u"Enable_UltraPCIIPlus", 1);
  RunOnUi([&] { PageHandler()->OnInitialize(); });
  struct Case {
    const char16_t* radio;
    bool loudness, symmetry;
  };
  // Headphone mode comes first and speaker mode second, so the second case also proves that the
  // first one's hiding is undone.
  for (const Case& c : {Case{u"RbHeadPhone", false, true}, {u"RbSpeaker", true, false}}) {
    SCOPED_TRACE(sim::Utf16ToUtf8(c.radio));
    Click(c.radio);
    EXPECT_EQ(Visible(u"BtnEnableLoudnessLeveling"), c.loudness);
    EXPECT_EQ(Visible(u"BtnEnableSymmetryLoudnessLeveling"), c.symmetry);
    // The symmetry column doubles as the headphone mode flag here: the dynamics switch is expected
    // to be enabled in that mode and disabled in speaker mode.
    EXPECT_EQ(Enabled(u"BtnEnableDynamicsEnhancement"), c.symmetry);
  }
}

TEST_F(UltraPCIIPagesTest, PresetsAskTheEndpointsProfileAndWriteTheRecordInOrder) {
  Start("headset_codec_c");
  struct Case {
    const char16_t* page;
    int code;
    int mode;  // S2 mode before the click
    int32_t profile;
  };
  // The headphone page must ask for profile 3 although the mode is 0, and the speaker page for
  // profile 2 although the mode is 1, so their mode has no say. The digital output follows its
  // mode: 0 asks for 2 and 1 asks for 3.
  for (const Case& c : {Case{u"HeadPhoneDTSUltraPCII", kHeadPhone, 0, 3}, {u"SpeakerDTSUltraPCII", kSpeaker, 1, 2},
                        {u"SPDIFOutDTSUltraPCII", kSpdifOut, 0, 2}, {u"SPDIFOutDTSUltraPCII", kSpdifOut, 1, 3}}) {
    SCOPED_TRACE(sim::Utf16ToUtf8(c.page) + " mode " + std::to_string(c.mode));
    ASSERT_TRUE(OpenPage(c.page, TRUE));
    Write(c.code, u"Enable_UltraPCIIPlus", 1);
    Write(c.code, u"DTSUPCII_S2_Mode", c.mode);
    RunOnUi([&] { PageHandler()->OnInitialize(); });
    // Discards the setup's calls, so that the list taken after the click holds the preset's calls
    // alone.
    TakeCalls();
    Click(u"BtnMusic");
    const std::vector<Call> calls = TakeCalls();
    // Stays at -1 when no query was made, which matches none of the expected profiles.
    int32_t asked = -1;
    for (const Call& call : calls)
      if (call.key == "DTSUPCII_GetDefaultPropertiesForProfile") asked = call.arg;
    EXPECT_EQ(asked, c.profile);
    const std::string on = " on " + std::to_string(c.code);
    if (c.profile == 3) {
      // Music for headphones: the stand-in's record, Boost 7.9 written as 7.
      EXPECT_EQ(WritesOf(calls),
                (std::vector<std::string>{
                    "DTSUPCII_LEQ_Enable=1" + on, "DTSUPCII_LEQ_LF_Level=" + Bits(0.6f) + on,
                    "DTSUPCII_Symmetry_Enable=0" + on, "DTSUPCII_Boost_Enable=1" + on, "DTSUPCII_Boost_Level=7" + on,
                    "DTSUPCII_S2_Mode=1" + on, "DTSUPCII_S2_Enable=1" + on,
                    "DTSUPCII_S2_VoiceGain=" + Bits(0.2f) + on, "DTSUPCII_S2_StageExpansion=" + Bits(0.2f) + on,
                    "DTSUPCII_ADE_Enable=0" + on, "DTSUPCII_Bass_Enable=1" + on,
                    "DTSUPCII_Bass_Level=" + Bits(0.6f) + on}));
    } else {
      // For profile 2 the number of writes is checked, not their values; the full record is
      // compared for profile 3 above.
      EXPECT_EQ(WritesOf(calls).size(), 12u);
    }
  }
  // A failing query writes nothing.
  ASSERT_TRUE(OpenPage(u"HeadPhoneDTSUltraPCII"));
  // The query is made to return 5, a nonzero result, so the preset has no record to write from.
  // The script is cleared afterwards to leave the endpoint answering normally.
  ScriptResult(u"HeadPhone", u"DTSUPCII_GetDefaultPropertiesForProfile", 5);
  TakeWrites();
  Click(u"BtnGame");
  EXPECT_TRUE(TakeWrites().empty());
  ClearScript(u"HeadPhone", u"DTSUPCII_GetDefaultPropertiesForProfile");

  // Reset: twelve zeros; the master switch and the mode stay.
  Write(kHeadPhone, u"Enable_UltraPCIIPlus", 1);
  Write(kHeadPhone, u"DTSUPCII_S2_Mode", 1);
  TakeWrites();
  TakeReports();
  Click(u"BtnReset");
  const std::string on = " on 7", zero = Bits(0.0f);
  // The six switches go off first and the six levels follow. The boost level is an integer and the
  // others are floats, yet both kinds read as "0" because the bytes of 0.0f are all zero.
  EXPECT_EQ(TakeWrites(),
            (std::vector<std::string>{"DTSUPCII_LEQ_Enable=0" + on, "DTSUPCII_Symmetry_Enable=0" + on,
                                      "DTSUPCII_Boost_Enable=0" + on, "DTSUPCII_ADE_Enable=0" + on,
                                      "DTSUPCII_S2_Enable=0" + on, "DTSUPCII_Bass_Enable=0" + on,
                                      "DTSUPCII_Boost_Level=0" + on, "DTSUPCII_LEQ_LF_Level=" + zero + on,
                                      "DTSUPCII_LEQ_HF_Level=" + zero + on, "DTSUPCII_S2_VoiceGain=" + zero + on,
                                      "DTSUPCII_S2_StageExpansion=" + zero + on, "DTSUPCII_Bass_Level=" + zero + on}));
  // In contrast to a slider change or the master switch, the reset sends no report.
  EXPECT_TRUE(TakeReports().empty());
  EXPECT_EQ(Read(kHeadPhone, u"Enable_UltraPCIIPlus"), 1);
  EXPECT_EQ(Read(kHeadPhone, u"DTSUPCII_S2_Mode"), 1);
}

TEST_F(UltraPCIIPagesTest, ASliderNotificationWritesOnceAndRefreshesWithSixteenReads) {
  Start("partner_codec_b");
  ASSERT_TRUE(OpenPage(u"SpeakerDTSUltraPCII"));
  Write(kSpeaker, u"Enable_UltraPCIIPlus", 1);
  Write(kSpeaker, u"DTSUPCII_Bass_Enable", 1);
  TakeCalls();
  TakeReports();
  // The handler is called directly instead of dragging the slider, because a drag may deliver
  // several notifications and the counts below hold for exactly one.
  RunOnUi([&] { EXPECT_TRUE(PageHandler()->OnSliderPosChanged(u"BassEnhancementLevel", 0.5f, 0)); });
  const std::vector<Call> calls = TakeCalls();
  ASSERT_FALSE(calls.empty());
  // The write has to come before the refresh; reads made first would put the old level back on the
  // slider.
  EXPECT_EQ(calls.front().key, "DTSUPCII_Bass_Level");
  EXPECT_TRUE(calls.front().set);
  int reads = 0, writes = 0;
  // The conditional picks which of the two counters is incremented.
  for (const Call& call : calls) (call.set ? writes : reads) += 1;
  EXPECT_EQ(writes, 1);
  // The number of reads in one full page refresh. A property added to or dropped from the refresh
  // changes it.
  EXPECT_EQ(reads, 16);
  EXPECT_EQ(TakeReports(), (std::vector<Report>{{u"DTSUPCII_Bass_Level", FALSE}}));
  EXPECT_FLOAT_EQ(SliderValue(u"BassEnhancementLevel"), 0.5f);
  // A slider name the page does not know is reported as not handled.
  RunOnUi([&] { EXPECT_FALSE(PageHandler()->OnSliderPosChanged(u"NoSuchSlider", 0.5f, 0)); });

  // A refused toggle reports nothing, and the refresh shows the driver's state.
  Write(kSpeaker, u"DTSUPCII_ADE_Enable", 0);
  ScriptResult(u"Speaker", u"DTSUPCII_ADE_Enable", 5);
  RunOnUi([&] { EXPECT_FALSE(PageHandlerAs<CDTSUltraPCIIHandler>()->ToggleADE()); });
  EXPECT_TRUE(TakeReports().empty());
  // The forced result is removed before the refresh, so that the page and the final read get the
  // stored value.
  ClearScript(u"Speaker", u"DTSUPCII_ADE_Enable");
  RunOnUi([&] { PageHandler()->OnInitialize(); });
  EXPECT_FALSE(Checked(u"BtnEnableDynamicsEnhancement"));
  EXPECT_EQ(Read(kSpeaker, u"DTSUPCII_ADE_Enable"), 0);
}

TEST_F(UltraPCIIPagesTest, ABassLevelSavedInAUserProfileComesBackWhenTheProfileIsApplied) {
  // Boot and StartPanel are called separately here, because the profile files have to be in the
  // factory folder before the panel starts.
  Boot("partner_codec_b");
  for (const char16_t* section : {u"Speaker", u"HeadPhone", u"SPDIFOut"}) Script(section, u"Caps1", u"128");
  for (const char* file : {"UserDefine.rvl", "UserDefineFormwork.rvl"}) {
    // The iterator constructor widens the name character by character, which is enough for these
    // plain ASCII names.
    const std::u16string target = App().m_factoryProfileFolder + std::u16string(file, file + std::strlen(file));
    SHCreateDirectoryExW(nullptr, App().m_factoryProfileFolder.c_str(), nullptr);
    // Copies on the host's file system: the Windows path of the target is first resolved to the
    // host path behind it.
    std::filesystem::copy_file(std::string(RV_PANEL_STAGE_DIR "/profile/") + file, sim::ResolveWindowsPath(target).host,
                               std::filesystem::copy_options::overwrite_existing);
  }
  StartPanel();
  sim::RunFor(sim::Ms(1000));
  ASSERT_TRUE(OpenPage(u"SpeakerDTSUltraPCII"));
  Write(kSpeaker, u"Enable_UltraPCIIPlus", 1);
  Write(kSpeaker, u"DTSUPCII_Bass_Enable", 1);
  RunOnUi([&] { PageHandler()->OnInitialize(); });
  // A drag lands near the requested position, not exactly on it, so the value actually reached is
  // kept and the later checks compare against that.
  const float saved = DragSlider(u"BassEnhancementLevel", 0.6f);
  ASSERT_NEAR(saved, 0.6f, 0.05f);
  Click(u"PanelSwitchButton");
  sim::RunFor(sim::Ms(1000));
  Click(u"AddProfile");
  const auto& open = MainWindow()->GetChildDialogs();
  ASSERT_FALSE(open.empty());
  CUIDialog* adding = open.back();
  ASSERT_EQ(adding->GetDialogName(), u"Dialog_AddProFile");
  // The text is injected without naming a target, so it depends on the new dialog being ready to
  // receive typing.
  sim::gui::InjectText(u"Bassy");
  Settle();
  // Searches the dialog's element tree depth first and gives null when the button is not found. It
  // is a std::function because the lambda has to call itself by name.
  std::function<CLayerWnd*(CLayerWnd*)> yes = [&](CLayerWnd* element) -> CLayerWnd* {
    for (int i = 0; i < element->GetChildCount(); ++i) {
      if (element->GetChild(i)->GetName() == u"AddProFileBtnYes") return element->GetChild(i);
      if (CLayerWnd* found = yes(element->GetChild(i))) return found;
    }
    return nullptr;
  };
  CLayerWnd* button = yes(&adding->GetRoot());
  ASSERT_NE(button, nullptr);
  RECT r{};
  button->GetHostRect(&r);
  // The middle of the button in the dialog's client coordinates: edges at 100 and 180 give 140.
  // ClientToScreen then converts it, since the click is injected at a screen position.
  POINT p{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
  ::ClientToScreen(adding->m_hWnd, &p);
  sim::gui::InjectClick(p.x, p.y);
  Settle();
  ASSERT_TRUE(MainWindow()->GetChildDialogs().empty());

  // Moves the level away from the saved one. Without this step the final checks would pass even if
  // applying the profile did nothing.
  ASSERT_NEAR(DragSlider(u"BassEnhancementLevel", 0.2f), 0.2f, 0.05f);
  // The profile's button is named after the endpoint and the name typed above.
  Click(u"Speaker_Bassy");
  sim::RunFor(sim::Ms(300));  // the profile waits a moment between switching off and applying
  float level = -1;
  RunOnUi([&] {
    // The call takes the address of a buffer pointer, so the pointer needs a variable of its own.
    void* buffer = &level;
    EXPECT_EQ(Driver()->GetPropertyOnEndpoint(kSpeaker, u"DTSUPCII_Bass_Level", &buffer, kValueFloat, 4, nullptr, 0, 0,
                                              0, 0),
              0);
  });
  // The driver has to hold the saved level itself; the slider further down is allowed a small
  // rounding difference.
  EXPECT_FLOAT_EQ(level, saved);
  RunOnUi([&] { PageHandler()->OnInitialize(); });
  EXPECT_NEAR(SliderValue(u"BassEnhancementLevel"), saved, 1e-4);
}

TEST_F(UltraPCIIPagesTest, SixChannelsOrDigitalLiveShowTheWarningAndItsButtonsOpenTheirPages) {
  Start("ref_a_codec_a");
  ASSERT_TRUE(OpenPage(u"SpeakerDTSUltraPCII"));
  EXPECT_TRUE(Visible(u"MainContent"));
  // The value is handed over as two bytes, unlike the four-byte switches.
  Write(kSpeaker, u"DevChannelNumControl", 6, 2);
  RunOnUi([&] { PageHandler()->OnInitialize(); });
  EXPECT_TRUE(Visible(u"WarningContent"));
  EXPECT_FALSE(Visible(u"MainContent"));
  // Back to two channels, so that the second warning can be caused by the live control alone.
  Write(kSpeaker, u"DevChannelNumControl", 2, 2);
  ScriptAnswer(u"Speaker", u"DolbyDigitalLiveControl", u"1");
  RunOnUi([&] { PageHandler()->OnInitialize(); });
  EXPECT_TRUE(Visible(u"WarningContent"));
  Click(u"BtnSampleRate");
  Settle();
  ASSERT_NE(PageHandler(), nullptr);
  EXPECT_EQ(PageHandler()->GetName(), u"SpeakerSamplingRateHandler");
  // The first button left the page, so it is opened again; the scripted live control is still
  // active and brings the warning back with its second button.
  ASSERT_TRUE(OpenPage(u"SpeakerDTSUltraPCII"));
  Click(u"ChannelsSetting");
  Settle();
  ASSERT_NE(PageHandler(), nullptr);
  EXPECT_EQ(PageHandler()->GetName(), u"SpeakerSettingHandler");
  ClearScript(u"Speaker", u"DolbyDigitalLiveControl");
}

TEST_F(UltraPCIIPagesTest, TheEntertainmentNotificationSwitchesUltraOffAndTheShownPageFollows) {
  Start("partner_codec_b");
  ASSERT_TRUE(OpenPage(u"SpeakerDTSUltraPCII"));
  Click(u"BtnEnableDTSUPC");
  ASSERT_TRUE(Checked(u"BtnEnableDTSUPC"));
  // Written straight to the driver, so the page's own conflict handling plays no part and the
  // switch-off must come from the main handler.
  Write(kSpeaker, u"DolbyPCEEv4Control", 1);
  TakeWrites();
  RunOnUi([&] { Main()->OnNotify(1024); });
  Settle();
  const std::vector<std::string> writes = TakeWrites();
  // Searches for the write instead of comparing the whole list, as the notification may cause
  // other writes too.
  EXPECT_NE(std::find(writes.begin(), writes.end(), "Enable_UltraPCIIPlus=0 on 1"), writes.end());
  EXPECT_EQ(Read(kSpeaker, u"Enable_UltraPCIIPlus"), 0);
  // No OnInitialize is called here: the page has to have followed the change by itself.
  EXPECT_FALSE(Checked(u"BtnEnableDTSUPC"));
}

TEST_F(UltraPCIIPagesTest, AnotherClientsChangeShowsAtTheNextTick) {
  Boot("partner_codec_b");
  Script(u"HeadPhone", u"Caps1", u"128");
  // A value from the start, so that the stand-in's first look already watches the key.
  Script(u"HeadPhone", u"Store.DTSUPCII_S2_Enable", u"0");
  StartPanel();
  sim::RunFor(sim::Ms(1000));
  ASSERT_TRUE(OpenPage(u"HeadPhoneDTSUltraPCII"));
  // The master switch must be on, or the slider checked at the end would stay disabled whatever
  // the effect's state.
  Click(u"BtnEnableDTSUPC");
  ASSERT_FALSE(Checked(u"BtnEnableSpectralEnhancement"));
  // The value is changed from outside the panel, so the page can learn of it just through the
  // notification that the tick brings.
  ExternalSetAndTick(kHeadPhone, u"DTSUPCII_S2_Enable", 1);
  EXPECT_TRUE(Checked(u"BtnEnableSpectralEnhancement"));
  EXPECT_TRUE(Enabled(u"VoiceClarificationLevel"));
}

TEST_F(UltraPCIIPagesTest, AboutShowsTheInformationDialogUntilItsButtonClosesIt) {
  Start("partner_codec_b");
  ASSERT_TRUE(OpenPage(u"SpeakerDTSUltraPCII"));
  Write(kSpeaker, u"Enable_UltraPCIIPlus", 1);
  RunOnUi([&] { PageHandler()->OnInitialize(); });
  Click(u"BtnAbout");
  Settle();
  CUIDialog* box = OpenBox();
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->GetDialogName(), u"DialogInfo_DTS");
  Screenshot("ultra_pcii_about");
  AnswerBox(u"BtnClose");
  Settle();
  EXPECT_EQ(OpenBox(), nullptr);
}

TEST_F(UltraPCIIPagesTest, ExitEndsThePanelsRun) {
  Start("partner_codec_b");
  ASSERT_TRUE(OpenPage(u"SpeakerDTSUltraPCII"));
  Write(kSpeaker, u"Enable_UltraPCIIPlus", 1);
  RunOnUi([&] { PageHandler()->OnInitialize(); });
  Click(u"BtnExit");
  // Waits up to five simulated seconds for the main window's handle to disappear. The check after
  // it turns a timeout into a failure.
  sim::RunUntil([&] { return !MainWindow()->m_hWnd; }, sim::Seconds(5));
  EXPECT_EQ(MainWindow()->m_hWnd, nullptr);
}

TEST_F(UltraPCIIPagesTest, TheSixPagesAndTheAboutDialogPassTheLint) {
  // Booting is enough: the lint works on the markup through the application object, and the panel
  // is not started.
  Boot("partner_codec_b");
  // Names with their expected element types; the third value, given for the two radio buttons, is
  // the group that makes them exclude each other.
  std::vector<ExpectedElement> page = {
      {u"MainContent", u"Canvas"},       {u"WarningContent", u"Canvas"},  {u"ChannelsSetting", u"Button"},
      {u"BtnSampleRate", u"Button"},     {u"BtnAbout", u"Button"},        {u"BtnGame", u"Button"},
      {u"BtnMusic", u"Button"},          {u"BtnMovie", u"Button"},        {u"BtnReset", u"Button"},
      {u"BtnExit", u"Button"},           {u"Canvas_Speaker", u"Canvas"},  {u"Canvas_HeadPhone", u"Canvas"},
      {u"BtnEnableDTSUPC", u"CheckBox"}, {u"RbSpeaker", u"RadioButton", u"S2Mode"},
      {u"RbHeadPhone", u"RadioButton", u"S2Mode"}};
  for (const char16_t* name :
       {u"BtnEnableSurroundEnhancement", u"BtnEnableLoudnessLeveling", u"BtnEnableSymmetryLoudnessLeveling",
        u"BtnEnableDynamicsEnhancement", u"BtnEnableSpectralEnhancement", u"BtnEnableBassEnhancement"})
    page.push_back({name, u"CheckBox"});
  for (const char16_t* name : {u"LowFrequencyLevel", u"HighFrequencyLevel", u"LoudnessEnhancementLevel",
                               u"VoiceClarificationLevel", u"CenterStageExpansion", u"BassEnhancementLevel"})
    page.push_back({name, u"Slider"});
  for (const char16_t* name :
       {u"TextEnhancement", u"TextSurroundEnhancement", u"TextLowFrequencyLevel", u"TextHighFrequencyLevel",
        u"TextSymmetryBoost", u"TextLoudnessLeveling", u"TextLoudnessEnhancementLevel", u"TextAudioRestoration",
        u"TextDynamicsEnhancement", u"TextSurroundSensation", u"TextSpectralEnhancement",
        u"TextVoiceClarificationLevel", u"TextCenterStageExpansion", u"TextBassEnhancement",
        u"TextBassEnhancementLevel"})
    page.push_back({name, u"TextBlock"});
  const std::vector<ExpectedElement> launcher = {{u"BtnLaunchPCEEv4", u"Button"}, {u"PCEEv4Text", u"TextBlock"}};
  for (const char16_t* endpoint : {u"Speaker", u"HeadPhone", u"SPDIFOut"}) {
    // The lint returns its complaints as text, and comparing with an empty list makes a failure
    // print them. The same element list serves the three endpoints, so an element added for one
    // page must exist on the other two.
    EXPECT_EQ(page_kit::LintPage(App(), std::u16string(endpoint) + u"DTSUltraPCII", page), std::vector<std::string>{});
    EXPECT_EQ(page_kit::LintPage(App(), std::u16string(endpoint) + u"DolbyPCEEv4", launcher),
              std::vector<std::string>{});
  }
  EXPECT_EQ(page_kit::LintMarkup(App(), u"DialogInfo_DTS.rvl", u"DialogInfo_DTS", {{u"BtnClose", u"Button"}}),
            std::vector<std::string>{});
}

}  // namespace
