// The environment pages and the bass management page in the panel's main window on the booted card, over
// the configuration DLL stand-in and the driver: what the clicks and choices write and report, what the
// driver then holds and plays at the jacks, the per-channel-count layout, the start-up defaults, changes
// by another program, and the markup lint of the four pages.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "driver/core/tests/wave_test_support.h"
#include "driver/core/wave_environment_tables.h"
#include "driver/voice3d/tests/reverb_decay.h"
#include "panel/handlers/em_handler.h"
#include "panel/handlers/flex_bass_handler.h"
#include "panel/handlers/tests/page_test_kit.h"
#include "panel/shell/driver_instance.h"
#include "panel/shell/main_handler.h"
#include "panel/ui/window/layer_wnd.h"
#include "panel/ui/controls/skin_button.h"
#include "panel/ui/controls/skin_combo_box.h"
#include "platform/kernel/scheduler.h"
#include "platform/portcls/audio_client.h"

namespace {

using page_kit::ExpectedElement;
using page_kit::kHeadPhone;
using page_kit::kSpdifOut;
using page_kit::kSpeaker;
using page_kit::Report;

// partner_codec_b's line out; ref_a_codec_a's front and centre/LFE converters.
constexpr UCHAR kLineOut = 0x02, kFrontOut = 0x02, kCentreOut = 0x03;
// Used to turn times into frame counts: kRate / 4 is 12000 frames, a quarter of a second, and
// kRate / 20 is 2400 frames, 50 ms.
constexpr ULONG kRate = 48000;

// Cuts each UTF-16 unit to one char, so only ASCII comes through whole. That is enough for the
// failure messages it is used in; comparisons are made on the wide strings.
std::string Narrow(const std::u16string& text) { return std::string(text.begin(), text.end()); }

// Start comes first, then OpenPage, since the helpers look up controls and the handler on the open
// page. Click drives the window, while Choose and Slide hand a change straight to the page
// handler's listener interface, so they show what the handler does with a change and not how the
// control raises it.
class EmBassPagesTest : public page_kit::PageTest {
 protected:
  void Start(const char* card) {
    Boot(card);
    StartPanel();
    // The stand-in's notifier takes its first look a while after the start; a change before it is missed.
    sim::RunFor(sim::Ms(1000));
  }
  // A missing button records a failure of its own and reads as unchecked, so
  // EXPECT_FALSE(Checked(...)) cannot pass on a misspelt name.
  bool Checked(const std::u16string& name) {
    auto* button = ControlAs<CxSkinButton>(name);
    EXPECT_NE(button, nullptr) << Narrow(name);
    return button && button->GetCheck();
  }
  int Selection(const std::u16string& list) {
    // -2 stays when the list is not found, which keeps that case apart from -1, the list's own
    // answer when nothing is selected.
    int index = -2;
    RunOnUi([&] {
      if (auto* combo = ControlAs<CxSkinComboBox>(list)) index = combo->GetCurSel();
    });
    return index;
  }
  // The shortcut checked, or empty when none is.
  std::u16string CheckedShortcut() {
    // The names are joined, so two shortcuts checked at once give a string that equals no single
    // expected name.
    std::u16string checked;
    for (const char16_t* name : {u"BtnBathroom", u"BtnConcertHall", u"BtnUnderWater", u"BtnPsychotic"})
      if (Checked(name)) checked += name;
    return checked;
  }
  // The index is the zero-based row. The call itself does not move the list's own selection, and
  // it does nothing when the handler is not a combo box listener; the missing write then fails the
  // test.
  void Choose(const std::u16string& list, int index) {
    RunOnUi([&] {
      if (auto* listener = dynamic_cast<IxSkinComboBoxListener*>(PageHandler())) listener->OnComboBoxSelChange(list, index);
    });
  }
  // Leaving the page for the volume page destroys it: its handler is told, and nothing of it is kept,
  // neither in the window tree nor among the kept pages; then it is opened again, from its markup.
  // `Handler` is the page's handler class, which a counting one stands in for while the page is left.
  template <class Handler>
  void ExpectLeavingDestroys(const std::u16string& page, const std::u16string& element) {
    // Derives from the page's real handler, so the page is torn down as usual and only the count
    // is added.
    struct Counting final : Handler {
      explicit Counting(int* count) : destroyed(count) {}
      void OnDestroy() override {
        ++*destroyed;
        Handler::OnDestroy();
      }
      // Points at a local of the helper, so this handler must be gone before the helper returns;
      // the destroyed count and the empty page cache are checked for that too.
      int* destroyed;
    };
    // Finding the element first gives the later null results their meaning: the page has gone, not
    // the name is wrong. An ASSERT that fails in here ends only this helper, and the calling test
    // goes on.
    ASSERT_NE(Element(element), nullptr);
    int destroyed = 0;
    RunOnUi([&] {
      // The swap and the switch share one UI call, so no other call of the test reaches the page
      // between them.
      CxSkinObject::OfElement(Page())->SetHandler(new Counting(&destroyed));
      Main()->SwitchPage(u"SpeakerVol", FALSE);
    });
    Settle();
    ASSERT_EQ(Main()->GetCurrentPageName(), u"SpeakerVol");
    EXPECT_EQ(destroyed, 1);
    // A page kept with the stand-in handler must not be shown again.
    ASSERT_EQ(Main()->GetCachedPageCount(), 0u);
    EXPECT_EQ(Element(element), nullptr);
    ASSERT_EQ(KeptElement(element), nullptr);
    ASSERT_TRUE(OpenPage(page));
    EXPECT_NE(Element(element), nullptr);
  }
  // The position is handed over unrounded, 7.9 as 7.9, so the test sees how the handler turns it
  // into a whole value.
  void Slide(const std::u16string& slider, float pos) {
    RunOnUi([&] {
      if (auto* listener = dynamic_cast<IxSkinSliderListener*>(PageHandler())) listener->OnSliderPosChanged(slider, pos, 0);
    });
  }

  // The decay time of what follows a full-scale click played into the speaker endpoint, measured at the
  // line out over `seconds`; the tail's RMS (full scale 1) in *level.
  double ClickDecay(double seconds, double* level) {
    // For 7 seconds this is 336000 frames; at two 16-bit samples a frame the file takes 1344000
    // bytes, silent except for the click.
    const size_t frames = size_t(seconds * kRate);
    std::vector<BYTE> file(frames * 4, 0);
    auto* samples = reinterpret_cast<int16_t*>(file.data());
    // The click sits at frame 12000, which is samples 24000 and 24001 of the interleaved pair.
    const size_t at = kRate / 4;
    samples[2 * at] = samples[2 * at + 1] = 32767;
    sim::BufferSource source(std::move(file));
    const std::vector<float> left = PlayAndRecord(kSpeaker, &source, int(seconds * 1000), kLineOut);
    EXPECT_GT(left.size(), frames / 2);
    // The click is looked up as the loudest sample because the recording need not start together
    // with the file. On a tie the first one wins. An empty recording leaves 0 here and gives an
    // empty tail below.
    size_t click = 0;
    for (size_t n = 0; n < left.size(); ++n)
      if (std::fabs(left[n]) > std::fabs(left[click])) click = n;
    // Past the click and its first reflections.
    std::vector<float> tail(left.begin() + std::min(left.size(), click + kRate / 20), left.end());
    // Summed in double, since a tail can hold hundreds of thousands of small squares. An empty
    // tail gives a level of 0 instead of a division by zero.
    double sum = 0;
    for (float v : tail) sum += double(v) * v;
    *level = tail.empty() ? 0 : std::sqrt(sum / double(tail.size()));
    // Less than a second of tail, or pure silence, has no decay to measure. The 0 returned then
    // fails the comparison with a table row, and *level is already set for a caller that wants
    // only that.
    if (tail.size() < kRate || *level == 0) return 0;
    // Schroeder's method integrates the squared tail backwards, which gives a smooth decay curve
    // from a single click. T60 is the time of a 60 dB fall, the quantity the table's decayTime is
    // compared with.
    return fxreverb::SchroederT60({tail}, kRate, -40.0);
  }

  // Left and right energy at a converter while an application plays a 50 Hz tone of a tenth of full
  // scale on the given channels of an eight-channel stream into the speaker endpoint.
  std::pair<double, double> BassTone(UCHAR converter, std::vector<int> channels) {
    // Recording starts before the stream is opened, so the beginning of the tone is in it.
    auto recorder = wave_test::RecordConverter(Machine(), converter);
    sim::AudioClientOptions options;
    options.referenceString = WaveReference(kSpeaker);
    // The mask 0x63F is 0x3F for front pair, centre, LFE and back pair, plus 0x200 and 0x400 for
    // the side pair: eight bits for eight channels. Channels follow the order of the bits, so 0
    // and 1 are the fronts.
    options.format = sim::MakeAudioFormat(sim::FormatRecord::Extensible, WAVE_FORMAT_PCM, kRate, 16, 8, 16, 0x63F);
    std::unique_ptr<sim::AudioClient> client;
    EXPECT_EQ(sim::AudioClient::Open(options, &client), STATUS_SUCCESS);
    // The failure is already recorded; zero energies let the caller go on without a client.
    if (!client) return {0, 0};
    // 0.4 seconds, 19200 frames, is 20 whole periods of 50 Hz at 960 frames each, and the same
    // length as the run below.
    const int frames = int(kRate) * 4 / 10;
    // Channels that are not asked for stay at zero, so what is measured at the LFE while only the
    // fronts play has been moved there by the driver.
    std::vector<int16_t> samples(size_t(frames) * 8, 0);
    // 3277 is a tenth of 32767. At frame 240, a quarter of a period, the sine is 1 and the sample
    // reaches that peak.
    for (int n = 0; n < frames; ++n)
      for (int channel : channels)
        samples[size_t(n) * 8 + channel] = static_cast<int16_t>(3277 * std::sin(2 * M_PI * 50.0 * n / kRate));
    std::vector<BYTE> bytes(samples.size() * 2);
    std::memcpy(bytes.data(), samples.data(), bytes.size());
    sim::BufferSource source(std::move(bytes));
    EXPECT_EQ(client->StartRender(&source), STATUS_SUCCESS);
    sim::RunFor(sim::Ms(400));
    EXPECT_EQ(client->Stop(), STATUS_SUCCESS);
    // The pair is left, then right; at the centre/LFE converter the tests take the second one as
    // the LFE.
    return wave_test::StereoEnergy(recorder->Format(), recorder->Data());
  }
};

// Channels of a pixel as the kit gives it (0x00RRGGBB).
int Red(COLORREF pixel) { return int(pixel >> 16) & 0xFF; }
int Green(COLORREF pixel) { return int(pixel >> 8) & 0xFF; }
int Blue(COLORREF pixel) { return int(pixel) & 0xFF; }

// An absolute floor, whereas Quiet below is relative to a reference: a thousandth of its energy,
// 30 dB down. Quiet says something only about a reference that was itself found Loud, so the test
// checks that one first.
bool Loud(double energy) { return energy > 1e9; }
bool Quiet(double energy, double loud) { return energy < loud * 1e-3; }

// Checked as enabled with the switch on and disabled with it off. The switch itself is not in the
// list, because it has to stay usable to turn the effect back on.
const std::vector<std::u16string> kGatedEmElements = {
    u"BtnSmallRoom", u"BtnMediumRoom", u"BtnLargeRoom", u"TextRoomSize",  u"EM_Logo",       u"EffectList",
    u"TextEM",       u"BtnUnderWater", u"BtnPsychotic", u"BtnBathroom",   u"BtnConcertHall"};

// ---- Environment pages ----

TEST_F(EmBassPagesTest, ConcertHallPlaysItsRowsReverberationLongerThanTheBathroomAndOffLeavesOnlyTheSwitch) {
  Start("partner_codec_b");
  ASSERT_TRUE(OpenPage(u"SpeakerEM"));
  // Run before anything is changed; it ends with the page opened again, and the rest of the test
  // works on that fresh page.
  ExpectLeavingDestroys<CSpeakerEMHandler>(u"SpeakerEM", u"BtnEnableEM");
  // Taking the writes and reports empties both logs, so the exact comparisons below see only what
  // the click causes.
  TakeWrites();
  TakeReports();
  Click(u"BtnEnableEM");
  Settle();
  // A write reads as key, value and endpoint code; the speaker's code is 1, the headphone's 7.
  EXPECT_EQ(TakeWrites(), std::vector<std::string>{"Enable_RFX_GFX=1 on 1"});
  // The switch is reported with TRUE, a changed environment further down with FALSE.
  EXPECT_EQ(TakeReports(), (std::vector<Report>{{u"Enable_RFX_GFX", TRUE}}));
  EXPECT_TRUE(Checked(u"BtnEnableEM"));
  for (const std::u16string& name : kGatedEmElements) EXPECT_TRUE(Enabled(name)) << Narrow(name);
  // Switched on, the driver plays the environment it kept (its first, Generic), not the row without reverb.
  EXPECT_EQ(ReadDriver(kSpeaker, "environment").number, 1);
  EXPECT_EQ(Selection(u"EffectList"), 0);

  Click(u"BtnConcertHall");
  Settle();
  // Rows count from 0 and the driver's environments from 1, so row 7 is environment 8.
  EXPECT_EQ(Selection(u"EffectList"), 7);
  EXPECT_EQ(TakeWrites(), std::vector<std::string>{"RFX_ENVIRONMENT=8 on 1"});
  EXPECT_EQ(TakeReports(), (std::vector<Report>{{u"RFX_ENVIRONMENT", FALSE}}));
  EXPECT_EQ(CheckedShortcut(), u"BtnConcertHall");
  EXPECT_EQ(ReadDriver(kSpeaker, "environment").number, 8);
  // On the screen: the chosen shortcut in its teal "on" picture, the others grey.
  std::fprintf(stderr, "screenshot %s\n", Screenshot("speaker_em_concert_hall").c_str());
  // Both pixels are taken at the same offset in their buttons, so what differs between them is the
  // checked state.
  const COLORREF on = PixelAt(u"BtnConcertHall", 0, -12), off = PixelAt(u"BtnBathroom", 0, -12);
  // Teal has clearly more green than red, hence the margin of 40; in a grey the two lie close
  // together, within 24.
  EXPECT_GT(Green(on), Red(on) + 40) << std::hex << on;
  EXPECT_LT(std::abs(Green(off) - Red(off)), 24) << std::hex << off;
  // The table is indexed by room as well as environment, so the row to compare with has to be that
  // of the room in force.
  const int room = int(ReadDriver(kSpeaker, "environment.room").number);
  double level = 0;
  // The longer reverberation gets 7 seconds and the bathroom 4, so that enough of the decay falls
  // inside the recording.
  const double hall = ClickDecay(7.0, &level);
  const double hallRow = EnvironmentRecord(room, 8).decayTime;
  // The margin is a tenth of the row: a row of 4 seconds would accept 3.6 to 4.4.
  EXPECT_NEAR(hall, hallRow, 0.1 * hallRow);

  Click(u"BtnBathroom");
  Settle();
  EXPECT_EQ(Selection(u"EffectList"), 3);
  EXPECT_EQ(ReadDriver(kSpeaker, "environment").number, 4);
  const double bathroom = ClickDecay(4.0, &level);
  const double bathroomRow = EnvironmentRecord(room, 4).decayTime;
  EXPECT_NEAR(bathroom, bathroomRow, 0.1 * bathroomRow);
  EXPECT_LT(bathroom, hall);

  Click(u"BtnEnableEM");
  Settle();
  EXPECT_EQ(Read(kSpeaker, u"Enable_RFX_GFX"), 0);
  // While the effect is off the driver answers -1, not the number of the environment chosen
  // before.
  EXPECT_EQ(ReadDriver(kSpeaker, "environment").number, -1);
  // The decay time is ignored here: with the reverberation off there may be nothing to measure.
  // Only the level counts, and it must lie below 1e-4 of full scale, which is -80 dB.
  ClickDecay(2.0, &level);
  EXPECT_LT(level, 1e-4) << "nothing follows the click";
  EXPECT_TRUE(Enabled(u"BtnEnableEM"));
  EXPECT_FALSE(Checked(u"BtnEnableEM"));
  for (const std::u16string& name : kGatedEmElements) EXPECT_FALSE(Enabled(name)) << Narrow(name);
}

TEST_F(EmBassPagesTest, AListItemWritesItsEnvironmentAndChecksItsShortcutIfAny) {
  Start("partner_codec_b");
  ASSERT_TRUE(OpenPage(u"HeadPhoneEM"));
  Click(u"BtnEnableEM");
  Settle();
  struct Case {
    int item;
    std::u16string shortcut;
  };
  // Cases with and without a shortcut alternate, so a button left checked from the case before is
  // caught: after item 3 has checked the bathroom, item 0 must leave none checked.
  for (const Case& c : {Case{3, u"BtnBathroom"}, {0, u""}, {22, u"BtnUnderWater"}, {25, u"BtnPsychotic"}, {12, u""}}) {
    TakeWrites();
    TakeReports();
    // The handler is called directly and writes before it returns, so no Settle is needed before
    // the logs are read.
    Choose(u"EffectList", c.item);
    EXPECT_EQ(TakeWrites(), std::vector<std::string>{"RFX_ENVIRONMENT=" + std::to_string(c.item + 1) + " on 7"});
    EXPECT_EQ(TakeReports(), (std::vector<Report>{{u"RFX_ENVIRONMENT", FALSE}}));
    EXPECT_EQ(CheckedShortcut(), c.shortcut) << "item " << c.item;
    EXPECT_EQ(ReadDriver(kHeadPhone, "environment").number, c.item + 1);
  }
}

TEST_F(EmBassPagesTest, RefusedRoomAndSwitchWritesShowTheDriversValueAndAnUnreadableEnvironmentSelectsNothing) {
  Start("partner_codec_b");
  ASSERT_TRUE(OpenPage(u"SpeakerEM"));
  Click(u"BtnEnableEM");
  Click(u"BtnLargeRoom");
  Settle();
  EXPECT_EQ(ReadDriver(kSpeaker, "environment.room").number, 2);
  TakeReports();
  // While this is scripted, writes of the room size answer 5 and the driver stays at room 2.
  // Scripting nullptr further down lifts it.
  Script(u"Speaker", u"WriteResult.RFX_ROOMSIZE", u"5");
  Click(u"BtnSmallRoom");
  Settle();
  // The click has moved the radio choice to the small room, so the page has to put it back to what
  // the driver holds.
  EXPECT_TRUE(Checked(u"BtnLargeRoom"));
  EXPECT_FALSE(Checked(u"BtnSmallRoom"));
  EXPECT_TRUE(TakeReports().empty());
  EXPECT_EQ(ReadDriver(kSpeaker, "environment.room").number, 2);
  Script(u"Speaker", u"WriteResult.RFX_ROOMSIZE", nullptr);

  // A refused switch shows what the driver kept, off or on, and reports nothing.
  Click(u"BtnEnableEM");
  Settle();
  TakeReports();
  Script(u"Speaker", u"WriteResult.Enable_RFX_GFX", u"5");
  // The switch is off when the loop starts. In the first pass the refused click would turn it on
  // and it stays 0; in the second the refused click would turn it off and it stays 1.
  for (int kept : {0, 1}) {
    Click(u"BtnEnableEM");
    Settle();
    EXPECT_EQ(Checked(u"BtnEnableEM"), kept == 1);
    EXPECT_EQ(Read(kSpeaker, u"Enable_RFX_GFX"), kept);
    EXPECT_TRUE(TakeReports().empty());
    Script(u"Speaker", u"WriteResult.Enable_RFX_GFX", nullptr);
    // With the refusal lifted this click goes through and flips the state for the next pass: on
    // after the first, off after the second.
    Click(u"BtnEnableEM");
    Settle();
    TakeReports();
    Script(u"Speaker", u"WriteResult.Enable_RFX_GFX", u"5");
  }
  // The last pass leaves the refusal in place, so it is lifted before the switch is used again.
  Script(u"Speaker", u"WriteResult.Enable_RFX_GFX", nullptr);
  // Two accepted clicks have brought the switch back to off, so the next click turns it on.
  ASSERT_EQ(Read(kSpeaker, u"Enable_RFX_GFX"), 0);
  Click(u"BtnEnableEM");
  Settle();

  // Something is selected and checked first, so the empty list and shortcuts below are a change
  // and not the starting state.
  Click(u"BtnConcertHall");
  Settle();
  ScriptResult(u"Speaker", u"RFX_ENVIRONMENT", 5);
  // Initialising the handler again makes the page read its state anew, now with the environment
  // failing.
  RunOnUi([&] { PageHandler()->OnInitialize(); });
  EXPECT_EQ(Selection(u"EffectList"), -1);
  EXPECT_EQ(CheckedShortcut(), u"");
}

TEST_F(EmBassPagesTest, AnotherProgramsReverbAndBassChangesShowAtTheNextTick) {
  Start("ref_a_codec_a");
  // Eight channels, so that the side speakers used further down are on the bass page.
  SetChannels(kSpeaker, 8);
  ASSERT_TRUE(OpenPage(u"SpeakerEM"));
  Click(u"BtnEnableEM");
  Settle();
  ExternalSetAndTick(kSpeaker, u"RFX_ENVIRONMENT", 4);
  EXPECT_EQ(Selection(u"EffectList"), 3);
  EXPECT_EQ(CheckedShortcut(), u"BtnBathroom");
  // Rooms count from 0: small, medium, large; so 1 is the medium one.
  ExternalSetAndTick(kSpeaker, u"RFX_ROOMSIZE", 1);
  EXPECT_TRUE(Checked(u"BtnMediumRoom"));

  ASSERT_TRUE(OpenPage(u"SpeakerFlexBass"));
  Click(u"BtnEnableFlexBass");
  Settle();
  // The setting is stored 12 above the decibels: 18 shows as 6.
  ExternalSetAndTick(kSpeaker, u"BM_Slider_BassLevel", 18);
  EXPECT_FLOAT_EQ(SliderValue(u"BassLevel"), 6.0f);
  EXPECT_EQ(TextOf(u"BassLevelValue"), u"6");
  // The two bits are the side left and side right speakers. With both set, the pair's one list
  // shows row 1, large, and the large picture takes the place of the small one.
  ExternalSetAndTick(kSpeaker, u"BM_LargeSpeaker", 0x200 | 0x400);
  EXPECT_EQ(Selection(u"SideLR"), 1);
  EXPECT_TRUE(Visible(u"SideLS_LARGE"));
  EXPECT_FALSE(Visible(u"SideLS"));
  EXPECT_EQ(ReadDriver(kSpeaker, "bass.size.sl").number, 1);
  EXPECT_EQ(ReadDriver(kSpeaker, "bass.size.sr").number, 1);
}

TEST_F(EmBassPagesTest, StartUpWritesTheDefaultsOnlyWhereTheSwitchCannotBeRead) {
  // Boot and StartPanel are called apart because the scripts must be in place before the panel
  // starts, which is when the defaults are written.
  Boot("ref_a_codec_a");
  Script(u"Speaker", u"FailUntilWritten.Enable_RFX_GFX", u"1");
  Script(u"Speaker", u"FailUntilWritten.Enable_BM_GFX", u"1");
  StartPanel();
  // Keeps only the reverb and bass keys, whatever endpoint they go to. A default written to an
  // endpoint whose switch can be read would therefore show up as an extra line.
  std::vector<std::string> ours;
  for (const std::string& write : TakeWrites())
    if (write.find("RFX_") != std::string::npos || write.find("BM_") != std::string::npos) ours.push_back(write);
  // The switch goes first and is off, then its settings follow. The level of 12 means 0 dB, which
  // is why the gain read from the driver below is 0.
  EXPECT_EQ(ours, (std::vector<std::string>{"Enable_RFX_GFX=0 on 1", "RFX_ROOMSIZE=0 on 1", "RFX_ENVIRONMENT=1 on 1",
                                            "Enable_BM_GFX=0 on 1", "BM_Slider_Frequency=100 on 1",
                                            "BM_Slider_BassLevel=12 on 1", "BM_LargeSpeaker=0 on 1"}));
  EXPECT_EQ(ReadDriver(kSpeaker, "bass.corner").number, 100);
  EXPECT_EQ(ReadDriver(kSpeaker, "bass.gain").number, 0);
}

// ---- Bass management page ----

TEST_F(EmBassPagesTest, SmallFrontsSendTheirBassToTheLfeAndLargeOnesKeepIt) {
  Start("ref_a_codec_a");
  SetChannels(kSpeaker, 8);
  ASSERT_TRUE(OpenPage(u"SpeakerFlexBass"));
  ExpectLeavingDestroys<CFlexBassHandler>(u"SpeakerFlexBass", u"BtnEnableFlexBass");
  TakeWrites();
  TakeReports();
  Click(u"BtnEnableFlexBass");
  Settle();
  EXPECT_EQ(TakeWrites(), std::vector<std::string>{"Enable_BM_GFX=1 on 1"});
  EXPECT_EQ(TakeReports(), (std::vector<Report>{{u"Enable_BM_GFX", TRUE}}));
  EXPECT_EQ(ReadDriver(kSpeaker, "bass").number, 1);
  EXPECT_TRUE(Enabled(u"MainContent"));
  // Row 0 is small and row 1 large. The recordings that follow need the fronts small as their
  // starting point.
  ASSERT_EQ(Selection(u"FrontLR"), 0);
  EXPECT_EQ(ReadDriver(kSpeaker, "bass.size.fl").number, 0);

  // Taken with small fronts, as the reference for the same two recordings made after the change.
  const auto smallFront = BassTone(kFrontOut, {0, 1});
  const auto smallLfe = BassTone(kCentreOut, {0, 1});
  EXPECT_TRUE(Loud(smallLfe.second)) << "the LFE carries the small fronts' bass: " << smallLfe.second;

  // One choice sets two speakers, one write at a time: 1 for the front left, then 3 with the front
  // right's bit added. That gives two writes and two reports for a single change.
  Choose(u"FrontLR", 1);
  EXPECT_EQ(TakeWrites(), (std::vector<std::string>{"BM_LargeSpeaker=1 on 1", "BM_LargeSpeaker=3 on 1"}));
  EXPECT_EQ(TakeReports(), (std::vector<Report>{{u"BM_LargeSpeaker", FALSE}, {u"BM_LargeSpeaker", FALSE}}));
  EXPECT_EQ(ReadDriver(kSpeaker, "bass.size.fl").number, 1);
  EXPECT_EQ(ReadDriver(kSpeaker, "bass.size.fr").number, 1);
  EXPECT_TRUE(Visible(u"FrontL_LARGE"));
  EXPECT_FALSE(Visible(u"FrontL"));
  // The large picture is drawn in its amber, the small rear ones in grey.
  std::fprintf(stderr, "screenshot %s\n", Screenshot("speaker_flex_bass_large_fronts").c_str());
  const COLORREF large = PixelAt(u"FrontL_LARGE"), small = PixelAt(u"BackLB");
  EXPECT_GT(Red(large), Blue(large) + 60) << std::hex << large;
  EXPECT_LT(std::abs(Red(small) - Blue(small)), 40) << std::hex << small;
  const auto largeFront = BassTone(kFrontOut, {0, 1});
  const auto largeLfe = BassTone(kCentreOut, {0, 1});
  EXPECT_TRUE(Loud(largeFront.first) && Loud(largeFront.second));
  // The front's bass energy must grow more than fourfold, over 6 dB, since the small front had
  // passed its bass on.
  EXPECT_GT(largeFront.first, smallFront.first * 4) << "the fronts keep their bass";
  EXPECT_TRUE(Quiet(largeLfe.second, smallLfe.second)) << largeLfe.second << " vs " << smallLfe.second;

  // A single speaker, so a single write: the centre's bit 4 joins the 3 already there and gives 7.
  Choose(u"CenterCombox", 1);
  EXPECT_EQ(TakeWrites(), std::vector<std::string>{"BM_LargeSpeaker=7 on 1"});
  EXPECT_EQ(Read(kSpeaker, u"BM_LargeSpeaker"), 7);
  EXPECT_EQ(ReadDriver(kSpeaker, "bass.size.c").number, 1);
}

TEST_F(EmBassPagesTest, LevelAndCrossoverWriteWholeValuesAndAFailedSwitchLeavesThePage) {
  Start("ref_a_codec_a");
  ASSERT_TRUE(OpenPage(u"SpeakerFlexBass"));
  Click(u"BtnEnableFlexBass");
  Settle();
  // Each slider's box reads the value the driver holds, from the start.
  EXPECT_EQ(TextOf(u"BassLevelValue"), u"0");
  EXPECT_EQ(TextOf(u"CutFrequencyValue"), u"100");
  struct Case {
    const char16_t* slider;
    float pos;
    const char* write;
    const char* setting;
    double driver;
    const char16_t* box;
    const char16_t* shown;
  };
  // The fraction is dropped, not rounded: 7.9 becomes 7 and is written as 7 + 12 = 19, and 99.9
  // becomes 99. The frequency is written without an offset. The cases run in order and the last
  // one leaves the crossover at 1000, which the refused write below relies on.
  for (const Case& c :
       {Case{u"BassLevel", -12.0f, "BM_Slider_BassLevel=0 on 1", "bass.gain", -12, u"BassLevelValue", u"-12"},
        {u"BassLevel", 0.0f, "BM_Slider_BassLevel=12 on 1", "bass.gain", 0, u"BassLevelValue", u"0"},
        {u"BassLevel", 7.9f, "BM_Slider_BassLevel=19 on 1", "bass.gain", 7, u"BassLevelValue", u"7"},
        {u"CutFrequency", 99.9f, "BM_Slider_Frequency=99 on 1", "bass.corner", 99, u"CutFrequencyValue", u"99"},
        {u"CutFrequency", 1000.0f, "BM_Slider_Frequency=1000 on 1", "bass.corner", 1000, u"CutFrequencyValue",
         u"1000"}}) {
    TakeWrites();
    TakeReports();
    Slide(c.slider, c.pos);
    EXPECT_EQ(TakeWrites(), std::vector<std::string>{c.write});
    EXPECT_EQ(ReadDriver(kSpeaker, c.setting).number, c.driver) << c.write;
    EXPECT_EQ(TakeReports().size(), 1u);
    EXPECT_EQ(TextOf(c.box), c.shown) << c.write;
  }
  // Through the slider itself.
  TakeWrites();
  // A drag may write several times on its way, so only the last write is compared.
  DragSlider(u"BassLevel", -12.0f);
  const std::vector<std::string> writes = TakeWrites();
  ASSERT_FALSE(writes.empty());
  EXPECT_EQ(writes.back(), "BM_Slider_BassLevel=0 on 1");
  EXPECT_EQ(ReadDriver(kSpeaker, "bass.gain").number, -12);
  EXPECT_EQ(TextOf(u"BassLevelValue"), u"-12");
  // A write the driver refuses leaves the box at the value it holds.
  Script(u"Speaker", u"WriteResult.BM_Slider_Frequency", u"5");
  // The refused 300 must not stay in the box; 1000 is what the last case above left in the driver.
  Slide(u"CutFrequency", 300.0f);
  EXPECT_EQ(TextOf(u"CutFrequencyValue"), u"1000");
  Script(u"Speaker", u"WriteResult.BM_Slider_Frequency", nullptr);

  TakeReports();
  // The effect is on, so this click tries to turn it off; after the refusal the button must be
  // checked again.
  Script(u"Speaker", u"WriteResult.Enable_BM_GFX", u"5");
  Click(u"BtnEnableFlexBass");
  Settle();
  EXPECT_TRUE(Checked(u"BtnEnableFlexBass"));
  EXPECT_TRUE(TakeReports().empty());
  EXPECT_EQ(ReadDriver(kSpeaker, "bass").number, 1);
}

TEST_F(EmBassPagesTest, OnlyTheSpeakersOfTheChannelCountShowAndTheHeadphoneHasNoBassPage) {
  Start("ref_a_codec_a");
  EXPECT_EQ(Driver()->IsFeatureSupported(u"SpeakerFlexBass"), TRUE);
  // An answer other than TRUE counts as not offered, so the test compares with TRUE and not with
  // FALSE.
  EXPECT_NE(Driver()->IsFeatureSupported(u"HeadPhoneFlexBass"), TRUE);
  ASSERT_TRUE(OpenPage(u"SpeakerFlexBass"));
  struct Case {
    int channels;
    std::vector<int> speakers;  // of the page's table
    bool back, centre, side, woofer;
  };
  // The rows show the table's order: 0 and 2 are the fronts, 1 the centre, 3 and 4 the sides, 5
  // and 6 the back pair. Four channels add the back pair, six the centre and the woofer, eight the
  // sides.
  for (const Case& c : {Case{2, {0, 2}, false, false, false, false},
                        {4, {0, 2, 5, 6}, true, false, false, false},
                        {6, {0, 1, 2, 5, 6}, true, true, false, true},
                        {8, {0, 1, 2, 3, 4, 5, 6}, true, true, true, true}}) {
    SetChannels(kSpeaker, c.channels);
    // Lays the page out again for the new channel count without leaving it.
    RunOnUi([&] { PageHandler()->OnInitialize(); });
    for (int i = 0; i < kFlexBassSpeakers; ++i) {
      const bool present = std::find(c.speakers.begin(), c.speakers.end(), i) != c.speakers.end();
      EXPECT_EQ(Visible(kFlexBassSpeakerTable[i].small), present) << c.channels << " channels, speaker " << i;
      // No speaker is set to large in this test, so the large pictures stay hidden even for
      // speakers that are present.
      EXPECT_FALSE(Visible(kFlexBassSpeakerTable[i].large));
    }
    EXPECT_TRUE(Visible(u"FrontLR"));
    EXPECT_EQ(Visible(u"BackLR"), c.back) << c.channels;
    EXPECT_EQ(Visible(u"ComboxTitle_LbRb"), c.back) << c.channels;
    EXPECT_EQ(Visible(u"CenterCombox"), c.centre) << c.channels;
    EXPECT_EQ(Visible(u"ComboxTitle_C"), c.centre) << c.channels;
    EXPECT_EQ(Visible(u"SideLR"), c.side) << c.channels;
    EXPECT_EQ(Visible(u"ComboxTitle_LsRs"), c.side) << c.channels;
    EXPECT_EQ(Visible(u"ImgWoofer"), c.woofer) << c.channels;
  }
}

// ---- Markup ----

TEST_F(EmBassPagesTest, TheFourPagesPassTheLint) {
  Start("partner_codec_b");
  // Name, type and radio group come first in each entry. Rooms and environments are in separate
  // groups, so choosing a room does not uncheck the environment's shortcut.
  std::vector<ExpectedElement> em = {
      {u"BtnEnableEM", u"CheckBox", u"", u""},          {u"BtnSmallRoom", u"RadioButton", u"RoomSize", u""},
      {u"BtnMediumRoom", u"RadioButton", u"RoomSize", u""}, {u"BtnLargeRoom", u"RadioButton", u"RoomSize", u""},
      {u"TextRoomSize", u"TextBlock", u"", u""},        {u"TextEM", u"TextBlock", u"", u""},
      {u"EM_Logo", u"Image", u"", u""},                 {u"BtnEffectInCombox", u"", u"", u""},
      {u"EffectList", u"ComboBox", u"", u""},           {u"BtnBathroom", u"RadioButton", u"Environment", u""},
      {u"BtnConcertHall", u"RadioButton", u"Environment", u""},
      {u"BtnUnderWater", u"RadioButton", u"Environment", u""},
      {u"BtnPsychotic", u"RadioButton", u"Environment", u""}};
  // The three environment pages must satisfy the same list. LintPage returns its complaints, so
  // comparing with an empty list prints them when it fails.
  for (const char16_t* window : {u"SpeakerEM", u"HeadPhoneEM", u"SPDIFOutEM"})
    EXPECT_EQ(page_kit::LintPage(App(), window, em), std::vector<std::string>{}) << Narrow(window);

  std::vector<ExpectedElement> bass = {
      {u"BtnEnableFlexBass", u"CheckBox", u"", u""}, {u"BassLevel", u"Slider", u"", u""},
      {u"CutFrequency", u"Slider", u"", u""},        {u"FrontLR", u"ComboBox", u"", u""},
      {u"SideLR", u"ComboBox", u"", u""},            {u"BackLR", u"ComboBox", u"", u""},
      {u"CenterCombox", u"ComboBox", u"", u""},      {u"ComboxTitle_LbRb", u"TextBlock", u"", u""},
      {u"ComboxTitle_C", u"TextBlock", u"", u""},    {u"ComboxTitle_LsRs", u"TextBlock", u"", u""},
      {u"ImgWoofer", u"Image", u"", u""},            {u"MainContent", u"Canvas", u"", u""},
      {u"FB_Logo", u"Image", u"", u""},              {u"BassLevelValue", u"TextBox", u"", u""},
      {u"CutFrequencyValue", u"TextBox", u"", u""}};
  // Taken from the handler's own table, so a speaker added there is looked for in the markup as
  // well.
  for (const FlexBassSpeaker& speaker : kFlexBassSpeakerTable) {
    bass.push_back({speaker.small, u"Image", u"", u""});
    bass.push_back({speaker.large, u"Image", u"", u""});
  }
  EXPECT_EQ(page_kit::LintPage(App(), u"SpeakerFlexBass", bass), std::vector<std::string>{});

  // The list holds the environments in preset order.
  ASSERT_TRUE(OpenPage(u"SpeakerEM"));
  std::vector<std::u16string> items;
  // An ASSERT that fails inside the lambda leaves only the lambda. The items then stay empty and
  // the count check after it stops the test.
  RunOnUi([&] {
    auto* list = ControlAs<CxSkinComboBox>(u"EffectList");
    ASSERT_NE(list, nullptr);
    for (int i = 0; i < list->GetCount(); ++i) {
      std::u16string text;
      list->GetItemText(i, text);
      items.push_back(text);
    }
  });
  // One row for each environment; the rows named below are the ones the shortcut tests use by
  // number.
  ASSERT_EQ(items.size(), size_t(kEnvironmentCount));
  EXPECT_EQ(items.front(), u"Generic");
  EXPECT_EQ(items[3], u"Bathroom");
  EXPECT_EQ(items[7], u"Concert hall");
  EXPECT_EQ(items[22], u"Underwater");
  EXPECT_EQ(items.back(), u"Psychotic");
}

}  // namespace
