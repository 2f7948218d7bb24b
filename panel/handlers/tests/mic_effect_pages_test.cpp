// The microphone's effect pages in the panel's main window on the booted card, over the configuration
// DLL stand-in and the driver: the switches' writes and reports in order, the exclusive effects, what
// noise cancellation and the boost do to the recorded microphone, the change test, the start-up
// defaults and the markup lint of the four pages.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "panel/handlers/mic_effect_handlers.h"
#include "panel/handlers/tests/page_test_kit.h"
#include "panel/shell/driver_instance.h"
#include "panel/shell/sunglade_app.h"
#include "panel/ui/window/layer_wnd.h"
#include "panel/ui/controls/skin_button.h"
#include "panel/ui/controls/skin_ctrl.h"
#include "panel/ui/controls/skin_slider.h"
#include "panel/ui/controls/skin_textbox.h"
#include "platform/hw/audio_io.h"
#include "platform/hw/mic_scene.h"
#include "platform/kernel/scheduler.h"
#include "platform/kernel/version.h"

namespace {

using page_kit::ExpectedElement;
using page_kit::Report;

constexpr int kMicIn = 10;
// The headset board's GPI: power good, and bit 3 for the second microphone configuration.
constexpr ULONG kFirstMicConfig = 0x20, kSecondMicConfig = 0x28;

class MicEffectPagesTest : public page_kit::PageTest {
 protected:
  void Start(const char* card, ULONG gpi = 0) {
    Boot(card);
    if (gpi) Machine().Codec().SetGpiData(gpi);
    StartPanel();
    // The stand-in's notifier takes its first look a while after the start; a change before it is missed.
    sim::RunFor(sim::Ms(1000));
    ClearJournal();
    TakeReports();
  }
  void TearDown() override {
    PageTest::TearDown();
    sim::SetOsVersion(savedOs_);
  }
  bool Supported(const std::u16string& feature) {
    bool supported = false;
    RunOnUi([&] { supported = Driver()->IsFeatureSupported(feature) != 0; });
    return supported;
  }
  bool Checked(const std::u16string& name) {
    auto* button = ControlAs<CxSkinButton>(name);
    return button && button->GetCheck();
  }
  // The panel's writes of the microphone's keys, in order, without the endpoint.
  std::vector<std::string> MicWrites() {
    std::vector<std::string> writes;
    for (std::string write : TakeWrites()) {
      const auto on = write.find(" on ");
      if (on != std::string::npos) write.resize(on);
      writes.push_back(write);
    }
    return writes;
  }
  std::vector<std::u16string> ReportedKeys() {
    std::vector<std::u16string> keys;
    for (const Report& report : TakeReports()) keys.push_back(report.key);
    return keys;
  }
  bool DriverSwitch(const std::string& setting) { return ReadDriver(kMicIn, setting).number != 0; }
  float Boost(int32_t selector = 0) {
    float level = -1;
    RunOnUi([&] {
      void* value = &level;
      void* args = &selector;
      if (Driver()->GetPropertyOnEndpoint(kMicIn, u"BoostControl", &value, kValueFloat, 4, &args, kValueInteger, 4,
                                          0, 0) != kResultOk)
        level = -1;
    });
    return level;
  }
  // RMS level in dB of a 1 kHz tone at the microphone jack as an application records it.
  double RecordedToneDb() {
    FeedInputJacks(std::make_shared<sim::hw::ToneSource>(1000.0, 0.03));
    const double level = LevelDb(CaptureAndRecord(kMicIn, 400));
    FeedInputJacks(nullptr);
    return level;
  }

 private:
  ULONG savedOs_ = sim::OsVersion();
};

// ---- Noise cancellation, beamforming, echo cancellation ----

// A talker close to microphone 0 (10 dB louder there than at microphone 1, and reaching it 0.28 ms
// earlier) over a far noise from the side that reaches both alike.
class TalkerOverFarNoise : public sim::hw::AudioSource {
 public:
  TalkerOverFarNoise()
      : talker_(Config(sim::hw::SceneSignal::kSpeech, 0.0, -20.0, -10.0, 1)),
        noise_(Config(sim::hw::SceneSignal::kPinkNoise, 90.0, -30.0, 0.0, 2)) {}
  void Read(const sim::hw::PcmFormat& format, BYTE* data, size_t frames) override {
    std::vector<float> t0(frames), t1(frames), n0(frames), n1(frames);
    talker_.Render(t0.data(), t1.data(), frames);
    noise_.Render(n0.data(), n1.data(), frames);
    const size_t bytes = format.containerBits / 8;
    for (size_t f = 0; f < frames; ++f)
      for (USHORT c = 0; c < format.channels; ++c) {
        const double x = c == 0 ? double(t0[f]) + n0[f] : c == 1 ? double(t1[f]) + n1[f] : 0.0;
        sim::hw::WriteSample(data + (f * format.channels + c) * bytes, format.containerBits, format.validBits,
                             static_cast<LONG>(std::lround(std::clamp(x, -1.0, 1.0) * 2147483647.0)));
      }
  }

 private:
  static sim::hw::MicSceneConfig Config(sim::hw::SceneSignal signal, double direction, double level, double mic1Db,
                                        ULONG seed) {
    sim::hw::MicSceneConfig config;
    config.array = sim::hw::MicArray::kEndFire;
    config.spacingMm = 96.0;
    config.sources = {{signal, direction, level}};
    config.micGainDb[1] = mic1Db;
    config.seed = seed;
    return config;
  }
  sim::hw::MicScene talker_, noise_;
};

// The noise in the talker's pauses: the mean energy of the quietest tenth of the recording's 10 ms blocks,
// in dB.
double PauseNoiseDb(const std::vector<float>& samples) {
  constexpr size_t kBlock = 480;
  std::vector<double> energies;
  for (size_t at = 0; at + kBlock <= samples.size(); at += kBlock) {
    double sum = 0.0;
    for (size_t i = at; i < at + kBlock; ++i) sum += double(samples[i]) * samples[i];
    energies.push_back(sum / kBlock);
  }
  std::sort(energies.begin(), energies.end());
  const size_t quiet = std::max<size_t>(1, energies.size() / 10);
  double sum = 0.0;
  for (size_t i = 0; i < quiet; ++i) sum += energies[i];
  return 10.0 * std::log10(std::max(sum / double(quiet), 1e-20));
}

TEST_F(MicEffectPagesTest, TheHeadsetBoardOffersNoiseCancellationOrBeamformingByItsMicrophoneConfiguration) {
  struct Case {
    ULONG gpi;
    bool enc, beamForming;
  };
  for (const Case& c : {Case{kFirstMicConfig, true, false}, Case{kSecondMicConfig, false, true}}) {
    SCOPED_TRACE(c.gpi);
    Start("headset_codec_c", c.gpi);
    EXPECT_EQ(Supported(u"MicInENC"), c.enc);
    EXPECT_EQ(Supported(u"MicInBeamForming"), c.beamForming);
    // No board offers echo cancellation.
    EXPECT_FALSE(Supported(u"MicInAEC"));
    PageTest::TearDown();
  }
}

TEST_F(MicEffectPagesTest, NoiseCancellationSwitchesTheOthersOffAndHoldsDownFarNoise) {
  Start("headset_codec_c", kFirstMicConfig);
  WriteDriver(kMicIn, "noisereduction", 1);
  ExternalSet(kMicIn, u"Enable_AEC_LFX", 1);
  ASSERT_TRUE(OpenPage(u"MicInENC"));
  EXPECT_FALSE(Checked(u"BtnEnableENC"));
  EXPECT_FALSE(Enabled(u"MicInENC_Logo_Image"));
  EXPECT_TRUE(Visible(u"Diagram_ENCOff"));
  EXPECT_FALSE(Visible(u"Diagram_ENCOn"));

  auto scene = std::make_shared<TalkerOverFarNoise>();
  FeedInputJacks(scene);
  sim::RunFor(sim::Ms(500));
  const double offDb = PauseNoiseDb(CaptureAndRecord(kMicIn, 3000));

  ClearJournal();
  TakeReports();
  Click(u"BtnEnableENC");
  Settle();
  EXPECT_EQ(MicWrites(), (std::vector<std::string>{"Enable_ENC_LFX=1", "Enable_MICARRAY_LFX=0", "Enable_AEC_LFX=0"}));
  EXPECT_EQ(ReportedKeys(),
            (std::vector<std::u16string>{u"Enable_MICARRAY_LFX", u"Enable_AEC_LFX", u"Enable_ENC_LFX"}));
  EXPECT_TRUE(DriverSwitch("noisecancellation"));
  // Echo cancellation is the stand-in's own switch: the driver's noise reducer stays as it was.
  EXPECT_TRUE(DriverSwitch("noisereduction"));
  EXPECT_TRUE(Checked(u"BtnEnableENC"));
  EXPECT_TRUE(Enabled(u"MicInENC_Logo_Image"));
  EXPECT_TRUE(Visible(u"Diagram_ENCOn"));
  EXPECT_FALSE(Visible(u"Diagram_ENCOff"));
  EXPECT_TRUE(CMicInENCHandler::IsOn());
  Screenshot("mic_enc_on");

  // The canceller settles in its first seconds.
  sim::RunFor(sim::Ms(3000));
  const double onDb = PauseNoiseDb(CaptureAndRecord(kMicIn, 3000));
  FeedInputJacks(nullptr);
  RecordProperty("enc_pause_noise_lower_db", std::to_string(offDb - onDb));
  EXPECT_GE(offDb - onDb, 10.0) << "off " << offDb << " dB, on " << onDb << " dB";

  // Switching it off touches nothing else.
  Click(u"BtnEnableENC");
  Settle();
  EXPECT_EQ(MicWrites(), (std::vector<std::string>{"Enable_ENC_LFX=0"}));
  EXPECT_EQ(ReportedKeys(), (std::vector<std::u16string>{u"Enable_ENC_LFX"}));
  EXPECT_FALSE(DriverSwitch("noisecancellation"));
  EXPECT_FALSE(Checked(u"BtnEnableENC"));
}

TEST_F(MicEffectPagesTest, ARefusedNoiseCancellationWriteIsStillReportedAndTheRefreshShowsTheDriver) {
  Start("headset_codec_c", kFirstMicConfig);
  ASSERT_TRUE(OpenPage(u"MicInENC"));
  ScriptResult(u"MicIn", u"Enable_ENC_LFX", 5);
  Click(u"BtnEnableENC");
  Settle();
  // No conflict writes after the refusal; the key is announced all the same.
  EXPECT_EQ(ReportedKeys(), (std::vector<std::u16string>{u"Enable_ENC_LFX"}));
  EXPECT_FALSE(Checked(u"BtnEnableENC"));
  EXPECT_FALSE(CMicInENCHandler::IsOn());
}

TEST_F(MicEffectPagesTest, BeamformingSwitchesNoiseCancellationOffAndARefusedWriteLeavesTheStateFlipped) {
  Start("headset_codec_c", kSecondMicConfig);
  ExternalSet(kMicIn, u"Enable_ENC_LFX", 1);
  ASSERT_TRUE(OpenPage(u"MicInBeamForming"));
  EXPECT_FALSE(Checked(u"BtnEnableBeamForming"));
  EXPECT_FALSE(Enabled(u"MicInBF_Logo_Image"));
  ClearJournal();
  TakeReports();
  Click(u"BtnEnableBeamForming");
  Settle();
  EXPECT_EQ(MicWrites(), (std::vector<std::string>{"Enable_MICARRAY_LFX=1", "Enable_ENC_LFX=0"}));
  EXPECT_EQ(ReportedKeys(), (std::vector<std::u16string>{u"Enable_MICARRAY_LFX", u"Enable_ENC_LFX"}));
  EXPECT_TRUE(DriverSwitch("beamforming"));
  EXPECT_FALSE(DriverSwitch("noisecancellation"));
  EXPECT_TRUE(Checked(u"BtnEnableBeamForming"));
  EXPECT_TRUE(Enabled(u"MicInBF_Logo_Image"));
  EXPECT_TRUE(Visible(u"Diagram_BEAMOn"));
  EXPECT_FALSE(Visible(u"Diagram_BEAMOff"));

  // Refused: nothing is announced and the page keeps the flipped state until the next refresh.
  ScriptResult(u"MicIn", u"Enable_MICARRAY_LFX", 5);
  Click(u"BtnEnableBeamForming");
  Settle();
  EXPECT_EQ(ReportedKeys(), std::vector<std::u16string>{});
  auto* page = PageHandlerAs<CMicInBeamFormingHandler>();
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->IsBeamFormingOn(), 0);
  ClearScript(u"MicIn", u"Enable_MICARRAY_LFX");
  RunOnUi([&] { page->OnInitialize(); });
  EXPECT_EQ(page->IsBeamFormingOn(), 1);

  // Another program switches it off: the page follows at the next tick.
  ExternalSetAndTick(kMicIn, u"Enable_MICARRAY_LFX", 0);
  EXPECT_FALSE(Checked(u"BtnEnableBeamForming"));
  EXPECT_TRUE(Visible(u"Diagram_BEAMOff"));
}

TEST_F(MicEffectPagesTest, EchoCancellationOnSwitchesNoiseCancellationOffAndOffTouchesNothingElse) {
  Start("headset_codec_c", kFirstMicConfig);
  ExternalSet(kMicIn, u"Enable_ENC_LFX", 1);
  ASSERT_TRUE(OpenPage(u"MicInAEC", TRUE));
  EXPECT_TRUE(Visible(u"Diagram_AECOff"));
  ClearJournal();
  TakeReports();
  Click(u"BtnEnableAEC");
  Settle();
  EXPECT_EQ(MicWrites(), (std::vector<std::string>{"Enable_AEC_LFX=1", "Enable_ENC_LFX=0"}));
  EXPECT_EQ(ReportedKeys(), (std::vector<std::u16string>{u"Enable_ENC_LFX", u"Enable_AEC_LFX"}));
  EXPECT_FALSE(DriverSwitch("noisecancellation"));
  EXPECT_TRUE(Checked(u"BtnEnableAEC"));
  EXPECT_TRUE(Visible(u"Diagram_AECOn"));
  EXPECT_TRUE(CMicInAECHandler::IsOn());
  ExternalSet(kMicIn, u"Enable_ENC_LFX", 1);
  Click(u"BtnEnableAEC");
  Settle();
  EXPECT_EQ(MicWrites(), (std::vector<std::string>{"Enable_AEC_LFX=0"}));
  EXPECT_TRUE(DriverSwitch("noisecancellation"));
  EXPECT_FALSE(Checked(u"BtnEnableAEC"));
}

TEST_F(MicEffectPagesTest, UnreadableSwitchesGetTheirDefaultOnceAndReadableOnesNoWrite) {
  struct Case {
    ULONG gpi;
    const char16_t* key;
  };
  for (const Case& c : {Case{kFirstMicConfig, u"Enable_ENC_LFX"}, Case{kSecondMicConfig, u"Enable_MICARRAY_LFX"}}) {
    SCOPED_TRACE(c.gpi);
    const std::string key(c.key, c.key + std::char_traits<char16_t>::length(c.key));
    auto writesOfKey = [&] {
      std::vector<std::string> found;
      for (const std::string& write : MicWrites())
        if (write.rfind(key + "=", 0) == 0) found.push_back(write);
      return found;
    };
    Boot("headset_codec_c");
    Machine().Codec().SetGpiData(c.gpi);
    Script(u"MicIn", u"FailUntilWritten." + std::u16string(c.key), u"1");
    StartPanel();
    EXPECT_EQ(writesOfKey(), std::vector<std::string>{key + "=0"});
    StopPanel();
    ClearJournal();
    StartPanel();
    EXPECT_EQ(writesOfKey(), std::vector<std::string>{});
    PageTest::TearDown();
  }
}

// ---- Boost ----

TEST_F(MicEffectPagesTest, TheBoostSliderRunsOverTheDriversRangeAndADragTo20MakesTheMicrophone20DbLouder) {
  Start("partner_codec_b");
  ASSERT_TRUE(Supported(u"MicInBoost"));
  ASSERT_TRUE(OpenPage(u"MicInBoost"));
  auto* slider = ControlAs<CxSkinSlider>(u"Boost");
  ASSERT_NE(slider, nullptr);
  EXPECT_EQ(slider->GetMin(), 0);
  EXPECT_EQ(slider->GetMax(), 20);
  EXPECT_EQ(slider->GetStep(), 20);
  EXPECT_EQ(slider->GetTicks(), (std::vector<int>{0, 10, 20, 30}));
  EXPECT_EQ(TextOf(u"BoostLowValue"), u"0");
  EXPECT_EQ(TextOf(u"BoostHighValue"), u"20");
  EXPECT_EQ(TextOf(u"BoostValue"), u"0");

  const double before = RecordedToneDb();
  EXPECT_EQ(DragSlider(u"Boost", 20.0f), 20.0f);
  Settle();
  EXPECT_EQ(Boost(), 20.0f);
  EXPECT_EQ(TextOf(u"BoostValue"), u"20");
  EXPECT_EQ(ReportedKeys(), std::vector<std::u16string>{}) << "the boost reports nothing";
  Screenshot("mic_boost_20");
  const double after = RecordedToneDb();
  EXPECT_NEAR(after - before, 20.0, 0.5);

  // Refreshes keep the ticks as they are.
  RunOnUi([&] { PageHandler()->OnInitialize(); });
  EXPECT_EQ(slider->GetTicks(), (std::vector<int>{0, 10, 20, 30}));

  // A refused write shows the boost kept.
  ScriptResult(u"MicIn", u"BoostControl", 5);
  bool written = true;
  RunOnUi([&] { written = PageHandlerAs<CMicInBoostHandler>()->SetBoost(0.0f) != FALSE; });
  EXPECT_FALSE(written);
  EXPECT_EQ(TextOf(u"BoostValue"), u"20");
}

TEST_F(MicEffectPagesTest, AScriptedRangeSetsTheSliderButNotItsTicksAndSmallDifferencesAreNoChange) {
  Start("partner_codec_b");
  Script(u"MicIn", u"Answer.BoostControl.1", u"24.5");
  Script(u"MicIn", u"Answer.BoostControl.2", u"0");
  Script(u"MicIn", u"Answer.BoostControl.0", u"10.02");
  ASSERT_TRUE(OpenPage(u"MicInBoost"));
  auto* slider = ControlAs<CxSkinSlider>(u"Boost");
  ASSERT_NE(slider, nullptr);
  EXPECT_EQ(slider->GetMin(), 0);
  EXPECT_EQ(slider->GetMax(), 24);
  EXPECT_EQ(slider->GetTicks(), (std::vector<int>{0, 10, 20, 30}));
  EXPECT_EQ(TextOf(u"BoostHighValue"), u"24");
  EXPECT_EQ(TextOf(u"BoostValue"), u"10");

  struct Case {
    const char16_t* live;
    bool differs;
  };
  for (const Case& c : {Case{u"10.04", false}, Case{u"10.02", false}, Case{u"10.1", true}, Case{u"9.9", true}}) {
    Script(u"MicIn", u"Answer.BoostControl.0", c.live);
    BOOL stale = FALSE;
    RunOnUi([&] { stale = PageHandler()->IsStale(); });
    EXPECT_EQ(stale != FALSE, c.differs) << std::string(c.live, c.live + 5);
  }
}

TEST_F(MicEffectPagesTest, AnotherProgramsBoostRefreshesThePageOnceAndThenNoMore) {
  Start("partner_codec_b");
  // A fresh page with nothing remembered yet has nothing to compare against.
  BOOL stale = TRUE;
  RunOnUi([&] {
    Driver()->SelectEndpoint(u"MicIn");
    CMicInBoostHandler page;
    stale = page.IsStale();
  });
  EXPECT_FALSE(stale);

  ASSERT_TRUE(OpenPage(u"MicInBoost"));
  ExternalSetFloat(kMicIn, u"BoostControl", 20.0f);
  int refreshes = 0;
  // Each tick follows a change of another key, so that the page is asked whether it is stale.
  for (int tick = 0; tick < 10; ++tick) {
    RunOnUi([&] {
      if (auto* box = ControlAs<CxSkinTextBox>(u"BoostValue")) box->SetText(u"-", FALSE);
    });
    ExternalSetAndTick(kMicIn, u"Enable_AEC_LFX", tick & 1);
    if (TextOf(u"BoostValue") != u"-") ++refreshes;
  }
  EXPECT_EQ(refreshes, 1);
  EXPECT_EQ(PageHandlerAs<CMicInBoostHandler>()->BoostValue(), 20);
}

TEST_F(MicEffectPagesTest, BeforeVistaTheBoostIsASwitchShownAs0Or20) {
  Boot("partner_codec_b");
  sim::SetOsVersion(NTDDI_WINXP);
  App().InitFolders();
  ASSERT_FALSE(App().IsVistaOrLater());
  StartPanel();
  sim::RunFor(sim::Ms(1000));
  ASSERT_TRUE(OpenPage(u"MicInBoost"));
  auto* slider = ControlAs<CxSkinSlider>(u"Boost");
  ASSERT_NE(slider, nullptr);
  EXPECT_EQ(slider->GetMax(), 20);
  EXPECT_EQ(slider->GetStep(), 20);
  EXPECT_EQ(slider->GetTicks(), (std::vector<int>{0, 20}));
  const double before = RecordedToneDb();
  struct Case {
    float pos;
    std::string write;
    std::u16string shown;
  };
  for (const Case& c : {Case{7.0f, "BoostControl=1", u"20"}, Case{0.0f, "BoostControl=0", u"0"}}) {
    ClearJournal();
    BOOL written = FALSE;
    RunOnUi([&] { written = PageHandler()->OnSliderPosChanged(u"Boost", c.pos, 0); });
    EXPECT_TRUE(written);
    EXPECT_EQ(MicWrites(), std::vector<std::string>{c.write});
    EXPECT_EQ(TextOf(u"BoostValue"), c.shown);
    if (c.pos > 0) {
      EXPECT_NEAR(RecordedToneDb() - before, 20.0, 0.5);
    }
  }
  // Other sliders are not the boost's.
  BOOL other = TRUE;
  RunOnUi([&] { other = PageHandler()->OnSliderPosChanged(u"Volume", 20.0f, 0); });
  EXPECT_FALSE(other);
}

TEST_F(MicEffectPagesTest, AnUnreadableBoostGetsItsDefaultOnce) {
  // The feature test reads the boost itself, so a boost that cannot be read at the start is no feature:
  // the routine is called here on a board that has it.
  struct Case {
    ULONG os;
    int32_t on;  // the boost another program set: a float's bits from Vista on, the switch before
  };
  for (const Case& c : {Case{NTDDI_WIN7, 0x41A00000}, Case{NTDDI_WINXP, 1}}) {
    SCOPED_TRACE(c.os);
    Boot("partner_codec_b");
    sim::SetOsVersion(c.os);
    App().InitFolders();
    StartPanel();
    ExternalSet(kMicIn, u"BoostControl", c.on);
    Script(u"MicIn", u"FailUntilWritten.BoostControl", u"1");
    ClearJournal();
    RunOnUi([&] { CMicInBoostHandler::EnsureEndpointDefaults(kMicIn); });
    RunOnUi([&] { CMicInBoostHandler::EnsureEndpointDefaults(kMicIn); });
    EXPECT_EQ(MicWrites(), std::vector<std::string>{"BoostControl=0"});
    EXPECT_EQ(Boost(), 0.0f);
    PageTest::TearDown();
  }
}

// ---- Markup ----

TEST_F(MicEffectPagesTest, TheFourPagesPassTheLintWithOneSwitchEach) {
  Boot("partner_codec_b");
  struct Page {
    const char16_t* window;
    std::vector<ExpectedElement> elements;
  };
  const Page pages[] = {
      {u"MicInAEC",
       {{u"BtnEnableAEC", u"CheckBox"}, {u"Diagram_AECOn", u"Image"}, {u"Diagram_AECOff", u"Image"}}},
      {u"MicInENC",
       {{u"BtnEnableENC", u"CheckBox"},
        {u"MicInENC_Logo_Image", u"Image"},
        {u"Diagram_ENCOn", u"Image"},
        {u"Diagram_ENCOff", u"Image"}}},
      {u"MicInBeamForming",
       {{u"BtnEnableBeamForming", u"CheckBox"},
        {u"MicInBF_Logo_Image", u"Image"},
        {u"Diagram_BEAMOn", u"Image"},
        {u"Diagram_BEAMOff", u"Image"}}},
      {u"MicInBoost",
       {{u"Boost", u"Slider"},
        {u"BoostLowValue", u"TextBlock"},
        {u"BoostHighValue", u"TextBlock"},
        {u"BoostValue", u"TextBox"}}},
  };
  for (const Page& page : pages) {
    const std::u16string window = page.window;
    EXPECT_EQ(page_kit::LintPage(App(), window, page.elements), std::vector<std::string>{});
    // Any button of a switch page toggles its switch, so a page has no button beside it.
    const std::string markup = ReadFileBytes(App().m_skinFolder + u"apo" + window + u".rvl");
    size_t buttons = 0;
    for (const char* kind : {"<Button", "<CheckBox", "<RadioButton"})
      for (size_t at = markup.find(kind); at != std::string::npos; at = markup.find(kind, at + 1)) ++buttons;
    EXPECT_EQ(buttons, window == u"MicInBoost" ? 0u : 1u) << std::string(window.begin(), window.end());
  }
}

}  // namespace
