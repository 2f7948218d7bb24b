// The karaoke pages of the outputs and the microphone's echo and voice-morph pages in the panel's main
// window on the booted card, over the configuration DLL stand-in and the driver: what the clicks and drags
// write and report, what reaches the speaker jack and the capture buffer, the pages on boards that lack a
// part, the start-up defaults and the markup lint of the five pages.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "panel/handlers/karaoke_handler.h"
#include "panel/handlers/mic_karaoke_handler.h"
#include "panel/handlers/tests/page_test_kit.h"
#include "panel/shell/driver_instance.h"
#include "panel/ui/window/layer_wnd.h"
#include "panel/ui/controls/skin_button.h"
#include "platform/base/wstring.h"
#include "platform/hw/audio_io.h"
#include "platform/kernel/scheduler.h"

namespace {

using page_kit::ExpectedElement;
using page_kit::kSpeaker;
using page_kit::Report;

// The endpoint code of the microphone; the write strings expected below end in "on 10" for it.
constexpr int kMicIn = 10;
// Samples per second that the analysis assumes. StrongestHz and the burst timings turn sample
// counts into time with it, so a recording at another rate would give wrong frequencies.
constexpr double kRate = 48000;

// The frequency of the strongest sine in the second half of a recording: a coarse scan, then a fine one
// around the peak, of a Hann-windowed stretch.
double StrongestHz(const std::vector<float>& samples, double low = 50, double high = 4000) {
  // Only the second half is measured, so the latency and onset of an effect at the start of a
  // recording do not blur the peak.
  const size_t begin = samples.size() / 2;
  // An empty recording makes every power 0, so the first candidate wins both scans and the result
  // is low - 2, which is 48 with the defaults. Tests that expect a real tone then fail on the
  // number.
  const size_t n = samples.size() - begin;
  std::vector<double> windowed(n);
  for (size_t i = 0; i < n; ++i)
    windowed[i] = samples[begin + i] * (0.5 - 0.5 * std::cos(2 * M_PI * double(i) / double(n - 1)));
  // The power of one frequency by direct correlation with a cosine and a sine, so hz need not fall
  // on a transform bin. It is not normalised and serves only to compare candidates of the same
  // recording.
  auto power = [&](double hz) {
    const double w = 2 * M_PI * hz / kRate;
    double re = 0, im = 0;
    for (size_t i = 0; i < n; ++i) {
      re += windowed[i] * std::cos(w * double(i));
      im -= windowed[i] * std::sin(w * double(i));
    }
    return re * re + im * im;
  };
  auto scan = [&](double from, double to, double step) {
    // Starting below zero lets the first candidate win even in silence; the strict comparison then
    // keeps the lowest frequency on a tie.
    double best = from, bestPower = -1;
    for (double hz = from; hz <= to; hz += step)
      if (const double p = power(hz); p > bestPower) {
        bestPower = p;
        best = hz;
      }
    return best;
  };
  // The 2 Hz step cannot jump over the peak: half of a 600 ms recording lasts 0.3 s, and the main
  // lobe of a Hann window is then 4 / 0.3, about 13 Hz, wide. The second pass narrows the answer
  // to 0.05 Hz.
  const double coarse = scan(low, high, 2);
  return scan(coarse - 2, coarse + 2, 0.05);
}

// The mean square of samples [from, to) in dB. A half-scale sine has a mean square of 0.125, so
// about -9 dB. The 1e-30 keeps the logarithm finite and puts pure silence at -300, the same answer
// as an empty range.
double EnergyDb(const std::vector<float>& samples, size_t from, size_t to) {
  double sum = 0;
  // A stretch running past the end is cut to what was recorded, and the mean divides by the cut
  // length.
  to = std::min(to, samples.size());
  for (size_t i = from; i < to; ++i) sum += double(samples[i]) * samples[i];
  return to > from ? 10 * std::log10(sum / double(to - from) + 1e-30) : -300;
}

// A 1 kHz burst of 100 ms once a second, at half scale on every channel.
class BurstSource : public sim::hw::AudioSource {
 public:
  // The tone is generated for all frames first and then blanked outside the first tenth of each
  // second: at 48000 Hz, frames 0 to 4799 stay and 4800 to 47999 become zero. The tone generator
  // thus advances at the same pace as the frame count.
  void Read(const sim::hw::PcmFormat& format, BYTE* data, size_t frames) override {
    tone_.Read(format, data, frames);
    const size_t bytes = format.BlockAlign();
    for (size_t i = 0; i < frames; ++i, ++frame_)
      if (frame_ % format.sampleRate >= format.sampleRate / 10) std::memset(data + i * bytes, 0, bytes);
  }

 private:
  sim::hw::ToneSource tone_{1000.0, 0.5};
  // Frames delivered so far over all reads; it must carry on between calls, or the burst pattern
  // would depend on the size of the buffers asked for.
  size_t frame_ = 0;
};

// The fixture shared by all tests here. Its helpers filter the logs of driver writes and of
// reports, which are emptied by taking them; a test therefore takes both just before the action
// whose effects it compares exactly.
class KaraokePagesTest : public page_kit::PageTest {
 protected:
  // The card is booted before the panel starts. Tests that must script answers for the very first
  // panel start call Boot and StartPanel themselves instead of this.
  void Start(const char* card = "partner_codec_b") {
    Boot(card);
    StartPanel();
    // The stand-in's notifier takes its first look a while after the start; a change before it is missed.
    sim::RunFor(sim::Ms(1000));
  }
  // The endpoint's feature words as the stand-in answers them, with `clear` taken out of the first.
  std::u16string FeaturesWithout(int code, uint32_t clear) {
    // Needs a running panel, because the question goes through its driver object on the UI thread.
    // The answer must hold a comma: the number before it is decimal text and loses the bits of
    // `clear`, the rest is copied as it is. With clear 0x2000, "8195,7" becomes "3,7".
    char16_t answer[512] = {};
    RunOnUi([&] {
      void* buffer = answer;
      EXPECT_EQ(Driver()->GetPropertyOnEndpoint(code, u"GetSupportFeature", &buffer, kValueText, sizeof answer,
                                                nullptr, 0, 0, 0, 0),
                0);
    });
    std::u16string text(answer);
    const size_t comma = text.find(u',');
    const std::string first = sim::Utf16ToUtf8(text.substr(0, comma));
    const uint32_t word = uint32_t(std::stoul(first)) & ~clear;
    const std::string digits = std::to_string(word);
    // Decimal digits are ASCII, so widening them one by one gives valid UTF-16. The substring
    // starts at the comma, which therefore stays.
    return std::u16string(digits.begin(), digits.end()) + text.substr(comma);
  }
  // A missing control fails the test here as well as returning false, so an EXPECT_FALSE on a
  // misspelt name cannot pass unnoticed.
  bool Checked(const std::u16string& name) {
    auto* button = ControlAs<CxSkinButton>(name);
    EXPECT_NE(button, nullptr) << sim::Utf16ToUtf8(name);
    return button && button->GetCheck();
  }
  // Keeps the order of the reports and drops their flags, for tests where only the sequence
  // matters. The reports are used up by this.
  std::vector<std::u16string> ReportedKeys() {
    std::vector<std::u16string> keys;
    for (const Report& report : TakeReports()) keys.push_back(report.key);
    return keys;
  }
  // The writes of the given keys only, in order.
  std::vector<std::string> WritesOf(const std::vector<std::string>& keys) {
    // The "=" after the key and the match at position 0 keep a longer key with the same beginning
    // out. Writes of other keys are dropped from the log too, so ask for all keys of interest in
    // one call.
    std::vector<std::string> kept;
    for (const std::string& write : TakeWrites())
      for (const std::string& key : keys)
        if (write.rfind(key + "=", 0) == 0) kept.push_back(write);
    return kept;
  }
  // The microphone's recording of a tone at its jack.
  std::vector<float> RecordMicTone(double hertz, int ms) {
    // The source is attached before the capture begins and detached after it, so the tone is there
    // throughout and does not leak into a later recording.
    FeedInputJacks(std::make_shared<sim::hw::ToneSource>(hertz, 0.3));
    std::vector<float> recorded = CaptureAndRecord(kMicIn, ms);
    FeedInputJacks(nullptr);
    return recorded;
  }
};

TEST_F(KaraokePagesTest, KeyShiftRaisesTheMusicAnOctaveAndWritesWholeSemitones) {
  Start();
  ASSERT_TRUE(OpenPage(u"SpeakerKaraoke"));
  // The baseline with the effect off: 200 Hz in, 200 Hz out. Without it the octave measured later
  // would prove little.
  EXPECT_NEAR(StrongestHz(PlayToneAndRecord(kSpeaker, 200, 600)), 200, 2);
  EXPECT_FALSE(Enabled(u"KeyShifting"));
  // The disabled value box shows its number greyed, as the labels around it.
  auto brightness = [](COLORREF c) { return std::max({c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF}); };
  EXPECT_LE(brightness(BrightestPixelIn(Element(u"KeyShiftValue"))), 0x90u);
  TakeWrites();
  TakeReports();

  Click(u"BtnEnableKeyShifting");
  Settle();
  EXPECT_GE(brightness(BrightestPixelIn(Element(u"KeyShiftValue"))), 0xD0u);
  EXPECT_EQ(WritesOf({"Enable_KEYSHIFT_GFX"}), std::vector<std::string>{"Enable_KEYSHIFT_GFX=1 on 1"});
  EXPECT_EQ(TakeReports(), (std::vector<Report>{{u"Enable_KEYSHIFT_GFX", TRUE}}));
  // The column's switch turns on both its own driver property and the common "karaoke" one.
  EXPECT_EQ(ReadDriver(kSpeaker, "karaoke.pitch").number, 1);
  EXPECT_EQ(ReadDriver(kSpeaker, "karaoke").number, 1);
  EXPECT_TRUE(Checked(u"BtnEnableKeyShifting"));
  for (const char16_t* name : {u"KeyShifting", u"KeyShiftValue", u"Tick1", u"Tick5", u"Low", u"High", u"BtnKSReset",
                               u"Melvex_Logo"})
    EXPECT_TRUE(Enabled(name)) << sim::Utf16ToUtf8(name);
  // The two columns are independent: switching key shift on must not unlock the vocal slider.
  EXPECT_FALSE(Enabled(u"VocalCanellation"));

  EXPECT_FLOAT_EQ(DragSlider(u"KeyShifting", 12), 12);
  EXPECT_EQ(ReadDriver(kSpeaker, "karaoke.pitch.level").number, 12);
  EXPECT_EQ(TextOf(u"KeyShiftValue"), u"12");
  Screenshot("speaker_karaoke_key_shift");
  // Twelve semitones are a factor of 2^(12/12) = 2, so 200 Hz must come out at 400 Hz, here within
  // 1 %.
  const double shifted = StrongestHz(PlayToneAndRecord(kSpeaker, 200, 1200));
  EXPECT_NEAR(shifted, 400, 4);

  TakeWrites();
  TakeReports();
  // The slider keeps its fraction while the driver and the value box get the whole part: 3.7 is
  // written and shown as 3, not rounded to 4.
  EXPECT_NEAR(DragSlider(u"KeyShifting", 3.7f), 3.7f, 1e-3);
  const std::vector<std::string> levels = WritesOf({"KEYSHIFT_LEVEL"});
  ASSERT_FALSE(levels.empty());
  // A drag may write several levels on its way, so only the last one is compared.
  EXPECT_EQ(levels.back(), "KEYSHIFT_LEVEL=3 on 1");
  EXPECT_EQ(TextOf(u"KeyShiftValue"), u"3");
  EXPECT_EQ(ReadDriver(kSpeaker, "karaoke.pitch.level").number, 3);
  const std::vector<Report> reports = TakeReports();
  ASSERT_FALSE(reports.empty());
  // Levels are reported with FALSE, whereas the switch above was reported with TRUE.
  EXPECT_EQ(reports.back(), (Report{u"KEYSHIFT_LEVEL", FALSE}));

  // The reset writes 0 and shows it.
  Click(u"BtnKSReset");
  Settle();
  EXPECT_EQ(WritesOf({"KEYSHIFT_LEVEL"}), std::vector<std::string>{"KEYSHIFT_LEVEL=0 on 1"});
  EXPECT_FLOAT_EQ(SliderValue(u"KeyShifting"), 0);
  EXPECT_EQ(TextOf(u"KeyShiftValue"), u"0");
}

// The tick's comparison sees what another program changes on the karaoke page and not what the page
// writes itself; a column's level counts only while its switch is on.
TEST_F(KaraokePagesTest, ThePageSeesAnotherProgramsChangesAndNotItsOwn) {
  Start();
  ASSERT_TRUE(OpenPage(u"SpeakerKaraoke"));
  EXPECT_FALSE(PageIsStale());
  // Both levels change while their switches are still off, so the comparison must ignore them.
  ExternalSet(kSpeaker, u"KEYSHIFT_LEVEL", 5);
  ExternalSet(kSpeaker, u"VOCALCANCEL_LEVEL", 40);
  EXPECT_FALSE(PageIsStale()) << "levels behind switches that are off";
  Click(u"BtnEnableKeyShifting");
  Click(u"BtnEnableVocalCanellation");
  Settle();
  DragSlider(u"KeyShifting", 3);
  DragSlider(u"VocalCanellation", 60);
  Settle();
  EXPECT_FALSE(PageIsStale()) << "the page's own writes";
  // The levels differ from the page's own 3 and 60, so each is a real change. They come before the
  // switches, because a level no longer counts once its switch is off.
  const struct {
    const char16_t* key;
    int32_t value;
  } changes[] = {{u"KEYSHIFT_LEVEL", -4}, {u"VOCALCANCEL_LEVEL", 20}, {u"Enable_KEYSHIFT_GFX", 0},
                 {u"Enable_VOCALCANCEL_GFX", 0}};
  for (const auto& change : changes) ExpectSeenFromOutsideThenRefreshed(kSpeaker, change.key, change.value);
}

TEST_F(KaraokePagesTest, VocalCancellationTakesACentredToneOutAndItsResetHalvesIt) {
  Start();
  ASSERT_TRUE(OpenPage(u"SpeakerKaraoke"));
  // The level with the effect off is the reference for both later measurements; the check that it
  // exceeds -40 dB makes sure there is a tone to cancel.
  const double plain = page_kit::PageTest::LevelDb(PlayToneAndRecord(kSpeaker, 1000, 400));
  ASSERT_GT(plain, -40);

  Click(u"BtnEnableVocalCanellation");
  Settle();
  EXPECT_EQ(ReadDriver(kSpeaker, "karaoke.vocal").number, 1);
  EXPECT_TRUE(Enabled(u"Melvex_Logo"));
  EXPECT_FLOAT_EQ(DragSlider(u"VocalCanellation", 100), 100);
  EXPECT_EQ(ReadDriver(kSpeaker, "karaoke.vocal.level").number, 100);
  EXPECT_EQ(TextOf(u"VocalCancelValue"), u"100");
  const double cancelled = page_kit::PageTest::LevelDb(PlayToneAndRecord(kSpeaker, 1000, 400));
  EXPECT_LE(cancelled, plain - 30);

  TakeWrites();
  TakeReports();
  // The handler is called directly, without a Settle afterwards, so the slider and text checked
  // next can only come from the reset itself.
  RunOnUi([&] { PageHandler()->OnButtonClick(u"BtnVCReset"); });
  // The slider is at 50 at once, before any refresh.
  EXPECT_FLOAT_EQ(SliderValue(u"VocalCanellation"), 50);
  EXPECT_EQ(TextOf(u"VocalCancelValue"), u"50");
  EXPECT_EQ(WritesOf({"VOCALCANCEL_LEVEL"}), std::vector<std::string>{"VOCALCANCEL_LEVEL=50 on 1"});
  EXPECT_EQ(TakeReports(), (std::vector<Report>{{u"VOCALCANCEL_LEVEL", FALSE}}));
  const double half = page_kit::PageTest::LevelDb(PlayToneAndRecord(kSpeaker, 1000, 400));
  // At level 50 half of the amplitude remains: 20 * log10(0.5) is about -6 dB against the plain
  // tone.
  EXPECT_NEAR(half, plain - 6, 0.5);

  // Off again: the logo follows the two switches.
  Click(u"BtnEnableVocalCanellation");
  Settle();
  // Key shift was never switched on in this test, so with vocal cancellation off both switches are
  // off; the logo greys and the common driver switch falls to 0.
  EXPECT_FALSE(Enabled(u"Melvex_Logo"));
  EXPECT_EQ(ReadDriver(kSpeaker, "karaoke").number, 0);
}

// One output page with the card it is tested on and the endpoint code its writes must carry.
struct OutputPage {
  const char* card;
  const char16_t* window;
  int code;
};

// Takes the fixture's helpers and adds the parameter, so the same test body runs once for each
// output.
class OutputKaraokePageTest : public KaraokePagesTest, public ::testing::WithParamInterface<OutputPage> {};

TEST_P(OutputKaraokePageTest, ThePageWritesItsOwnEndpoint) {
  Start(GetParam().card);
  ASSERT_TRUE(OpenPage(GetParam().window));
  TakeWrites();
  Click(u"BtnEnableVocalCanellation");
  Settle();
  // The suffix of a logged write names the endpoint, so a page writing to another output's
  // endpoint fails the comparison.
  const std::string on = " on " + std::to_string(GetParam().code);
  EXPECT_EQ(WritesOf({"Enable_VOCALCANCEL_GFX"}), std::vector<std::string>{"Enable_VOCALCANCEL_GFX=1" + on});
  EXPECT_EQ(Read(GetParam().code, u"Enable_VOCALCANCEL_GFX"), 1);
}

// The window name becomes part of the test name. GoogleTest needs such names to be unique and made
// of letters, digits and underscores, which a new entry must respect.
INSTANTIATE_TEST_SUITE_P(Outputs, OutputKaraokePageTest,
                         ::testing::Values(OutputPage{"partner_codec_b", u"SpeakerKaraoke", kSpeaker},
                                           OutputPage{"partner_codec_b", u"HeadPhoneVexoMelvex", page_kit::kHeadPhone},
                                           OutputPage{"headset_codec_c", u"SPDIFOutKaraoke", page_kit::kSpdifOut}),
                         [](const ::testing::TestParamInfo<OutputPage>& info) { return sim::Utf16ToUtf8(info.param.window); });

TEST_F(KaraokePagesTest, WithoutThePitchShifterTheKeyShiftColumnIsOffThoughTheDriverReportsItOn) {
  Start();
  // The feature words are read while the panel still runs. The altered answer is scripted only
  // after StopPanel, so the next start sees the board without the part.
  const std::u16string features = FeaturesWithout(kSpeaker, 0x2000);
  StopPanel();
  Script(u"Speaker", u"Features", features.c_str());
  // Both driver switches are on before the panel starts, so the key shift column is off because of
  // the missing feature and not because of its state.
  WriteDriver(kSpeaker, "karaoke.pitch", 1);
  WriteDriver(kSpeaker, "karaoke.vocal", 1);
  StartPanel();
  ASSERT_TRUE(OpenPage(u"SpeakerKaraoke"));
  EXPECT_EQ(Read(kSpeaker, u"Enable_KEYSHIFT_GFX"), 1);
  EXPECT_FALSE(Checked(u"BtnEnableKeyShifting"));
  EXPECT_FALSE(Enabled(u"BtnEnableKeyShifting"));
  // Row 0 is the switch itself, checked just above, so the loop starts at row 1.
  for (int row = 1; row < kKaraokeElementRows; ++row)
    EXPECT_FALSE(Enabled(KaraokeElementTable[row].keyShift)) << sim::Utf16ToUtf8(KaraokeElementTable[row].keyShift);
  EXPECT_FALSE(Enabled(u"BtnKSReset"));
  EXPECT_TRUE(Checked(u"BtnEnableVocalCanellation"));
  EXPECT_TRUE(Enabled(u"VocalCanellation"));
  // The logo is lit by vocal cancellation alone, although key shift also reads as on.
  EXPECT_TRUE(Enabled(u"Melvex_Logo"));
}

TEST_F(KaraokePagesTest, EchoSwitchesTheVoiceMorphOffFirstAndTheBurstRingsOnOnlyWithTheEcho) {
  Start();
  ASSERT_TRUE(OpenPage(u"MicInKaraoke"));
  Click(u"BtnEnableMagicVoice");
  Settle();
  ASSERT_EQ(Read(kMicIn, u"Enable_MAGICVOICE"), 1);
  TakeWrites();
  TakeReports();

  Click(u"BtnEnableMircophoneEffects");
  Settle();
  // The order is part of the check: the voice morph is switched off before the echo goes on, so
  // the two are not on together.
  EXPECT_EQ(WritesOf({"Enable_MAGICVOICE", "Enable_MICECHO"}),
            (std::vector<std::string>{"Enable_MAGICVOICE=0 on 10", "Enable_MICECHO=1 on 10"}));
  EXPECT_EQ(ReportedKeys(), (std::vector<std::u16string>{u"Enable_MAGICVOICE", u"Enable_MICECHO"}));
  EXPECT_FALSE(Checked(u"BtnEnableMagicVoice"));
  EXPECT_FALSE(Enabled(u"BtnMonster"));
  EXPECT_TRUE(Checked(u"BtnEnableMircophoneEffects"));
  EXPECT_TRUE(Enabled(u"EchoLevel"));
  EXPECT_TRUE(Enabled(u"Karaoke_Logo"));
  EXPECT_EQ(Read(kMicIn, u"Enable_MAGICVOICE"), 0);
  Screenshot("mic_karaoke_echo");

  // The burst, then what follows it before the next one.
  auto tail = [&] {
    // Returns the level of the stretch from 150 to 800 ms after the onset, relative to the 100 ms
    // burst. The 50 ms after the burst are left out, and the next burst comes only at 1000 ms.
    FeedInputJacks(std::make_shared<BurstSource>());
    const std::vector<float> recorded = CaptureAndRecord(kMicIn, 2600);
    FeedInputJacks(nullptr);
    size_t onset = 0;
    while (onset < recorded.size() && std::fabs(recorded[onset]) < 0.05f) ++onset;
    // A whole second must follow the onset; otherwise the tail would be cut short or, if no burst
    // was found, be empty.
    EXPECT_LT(onset + size_t(kRate), recorded.size());
    const double burst = EnergyDb(recorded, onset, onset + size_t(kRate / 10));
    // The burst must be clearly there, since the tail is given relative to it and a weak burst
    // would distort the difference.
    EXPECT_GT(burst, -20);
    return EnergyDb(recorded, onset + size_t(kRate * 0.15), onset + size_t(kRate * 0.8)) - burst;
  };
  EXPECT_GT(tail(), -45) << "the echo's reverberation follows the burst";

  // Off again: the voice morph is left alone.
  TakeWrites();
  Click(u"BtnEnableMircophoneEffects");
  Settle();
  EXPECT_EQ(WritesOf({"Enable_MAGICVOICE", "Enable_MICECHO"}), std::vector<std::string>{"Enable_MICECHO=0 on 10"});
  EXPECT_EQ(Read(kMicIn, u"Enable_MICECHO"), 0);
  EXPECT_LT(tail(), -90) << "nothing follows the burst without the echo";
}

TEST_F(KaraokePagesTest, AFailedEchoWriteStillLeavesTheVoiceMorphOffAndReportsBoth) {
  Start();
  ASSERT_TRUE(OpenPage(u"MicInKaraoke"));
  Click(u"BtnEnableMagicVoice");
  Settle();
  ScriptResult(u"MicIn", u"Enable_MICECHO", 5);
  TakeWrites();
  TakeReports();
  BOOL answer = TRUE;
  // Calling the handler directly makes its return value visible, which a simulated click would not
  // show.
  RunOnUi([&] { answer = PageHandler()->OnButtonClick(u"BtnEnableMircophoneEffects"); });
  EXPECT_FALSE(answer);
  EXPECT_EQ(ReportedKeys(), (std::vector<std::u16string>{u"Enable_MAGICVOICE", u"Enable_MICECHO"}));
  // The voice morph is not switched back on after the failure, so both buttons end up unchecked.
  EXPECT_EQ(Read(kMicIn, u"Enable_MAGICVOICE"), 0);
  EXPECT_FALSE(Checked(u"BtnEnableMircophoneEffects"));
  EXPECT_FALSE(Checked(u"BtnEnableMagicVoice"));
}

TEST_F(KaraokePagesTest, EchoLevelWritesWholeStepsKeepsTheFractionAndIsAnnouncedOnce) {
  Start();
  ASSERT_TRUE(OpenPage(u"MicInKaraoke"));
  Click(u"BtnEnableMircophoneEffects");
  Settle();
  TakeWrites();
  TakeReports();
  EXPECT_NEAR(DragSlider(u"EchoLevel", 12.9f), 12.9f, 1e-3);
  const std::vector<std::string> writes = WritesOf({"MICECHO_Level"});
  ASSERT_FALSE(writes.empty());
  // 12.9 is cut to 12 for the driver, while the slider stays at 12.9.
  EXPECT_EQ(writes.back(), "MICECHO_Level=12 on 10");
  EXPECT_EQ(Read(kMicIn, u"MICECHO_Level"), 12);
  const std::vector<Report> reports = TakeReports();
  // However many writes the drag causes, the level is reported exactly once.
  EXPECT_EQ(std::count(reports.begin(), reports.end(), Report{u"MICECHO_Level", FALSE}), 1);
  // A refresh shows the driver's whole level, the tick keeps the page's own as it is.
  RunToNextTick();
  EXPECT_NEAR(SliderValue(u"EchoLevel"), 12.9f, 1e-3);
  // Initialising again reads the level back from the driver, so the fraction is lost and the
  // slider jumps from 12.9 to 12.
  RunOnUi([&] { PageHandler()->OnInitialize(); });
  EXPECT_FLOAT_EQ(SliderValue(u"EchoLevel"), 12);

  // The reset writes 0 without a report.
  TakeReports();
  Click(u"BtnMEReset");
  Settle();
  EXPECT_EQ(WritesOf({"MICECHO_Level"}), std::vector<std::string>{"MICECHO_Level=0 on 10"});
  EXPECT_FLOAT_EQ(SliderValue(u"EchoLevel"), 0);
  EXPECT_TRUE(TakeReports().empty());
}

TEST_F(KaraokePagesTest, EachVoiceMovesARecordedToneByItsSemitones) {
  Start();
  ASSERT_TRUE(OpenPage(u"MicInKaraoke"));
  Click(u"BtnEnableMagicVoice");
  Settle();
  struct Voice {
    const char16_t* button;
    int semitones;
  };
  // In table order; the first is checked from the start, so it comes last.
  const Voice voices[] = {{u"BtnMonster", -6}, {u"BtnCartoon", 10}, {u"BtnMan", -3}, {u"BtnWoman", 5}};
  EXPECT_TRUE(Checked(u"BtnMonster"));
  // The index into the table is also the number written to the driver. Each click therefore
  // selects a voice that is not yet checked, and the loop ends on voice 0.
  for (int i : {1, 2, 3, 0}) {
    SCOPED_TRACE(sim::Utf16ToUtf8(voices[i].button));
    TakeReports();
    Click(voices[i].button);
    Settle();
    EXPECT_EQ(Read(kMicIn, u"MagicVoice_Selection"), i);
    EXPECT_EQ(TakeReports(), (std::vector<Report>{{u"MagicVoice_Selection", FALSE}}));
    EXPECT_TRUE(Checked(voices[i].button));
    // Each semitone is a factor of 2^(1/12): -6 gives about 707 Hz, 10 about 1782, -3 about 841
    // and 5 about 1335. All lie inside the 300 to 3000 Hz scan, and the 1 % tolerance is far below
    // the 6 % of one semitone.
    const double expected = 1000 * std::pow(2.0, voices[i].semitones / 12.0);
    EXPECT_NEAR(StrongestHz(RecordMicTone(1000, 1200), 300, 3000), expected, expected * 0.01);
  }
  // A voice the driver has not: the write fails and the page keeps its selection.
  BOOL answer = TRUE;
  // The valid selections are 0 to 3, so 4 is the first beyond the table.
  RunOnUi([&] { answer = dynamic_cast<IMicInKaraokeHandler*>(PageHandler())->SetMagicVoiceSelection(4); });
  EXPECT_FALSE(answer);
  // Still 0, the voice the loop chose last.
  EXPECT_EQ(Read(kMicIn, u"MagicVoice_Selection"), 0);

  // A selection that is none of the four checks no button at the tick after another program's change.
  ScriptAnswer(u"MicIn", u"MagicVoice_Selection", u"5");
  // The echo level only serves to make the page differ from the driver; the refresh that follows
  // then reads the scripted selection 5 as well.
  ExternalSetAndTick(kMicIn, u"MICECHO_Level", 3);
  for (const char16_t* name : MagicVoiceButtonTable) EXPECT_FALSE(Checked(name)) << sim::Utf16ToUtf8(name);
}

TEST_F(KaraokePagesTest, WithoutTheSingingEchoTheVoiceMorphTakesTheEchoSectionsPlace) {
  Start();
  const std::u16string features = FeaturesWithout(kMicIn, 0x8000);
  StopPanel();
  Script(u"MicIn", u"Features", features.c_str());
  StartPanel();
  for (const char16_t* window : {u"MicInKaraoke", u"MicInVexoMagicVoice"}) {
    SCOPED_TRACE(sim::Utf16ToUtf8(window));
    // The click at the end of a pass leaves the voice morph on, and a second click would switch it
    // off. Each window therefore starts from off.
    ExternalSet(kMicIn, u"Enable_MAGICVOICE", 0);
    ASSERT_TRUE(OpenPage(window, TRUE));
    CLayerWnd* echo = Element(u"CanvasMicEcho");
    CLayerWnd* voice = Element(u"CanvasMagicVoice");
    ASSERT_NE(echo, nullptr);
    ASSERT_NE(voice, nullptr);
    EXPECT_FALSE(echo->IsVisible());
    EXPECT_TRUE(voice->IsVisible());
    // The hidden echo section keeps its rectangle, which serves as the reference for where the
    // voice section must have moved.
    const RECT a = echo->GetRect(), b = voice->GetRect();
    EXPECT_EQ(b.top, a.top);
    EXPECT_EQ(b.left, a.left);
    EXPECT_EQ(b.bottom, a.bottom);
    Screenshot(sim::Utf16ToUtf8(window) + "_without_echo");
    // The echo counts as off: switching the voice morph on writes no echo switch.
    TakeWrites();
    Click(u"BtnEnableMagicVoice");
    Settle();
    EXPECT_EQ(WritesOf({"Enable_MICECHO", "Enable_MAGICVOICE"}),
              std::vector<std::string>{"Enable_MAGICVOICE=1 on 10"});
    EXPECT_TRUE(Checked(u"BtnEnableMagicVoice"));
  }
}

TEST_F(KaraokePagesTest, UnreadableSwitchesGetTheirDefaultsOnceAtTheFirstStart) {
  // Start is not used here: the failures must be scripted before the panel's first start, which is
  // when the defaults are written.
  Boot("partner_codec_b");
  Script(u"Speaker", u"FailUntilWritten.Enable_KEYSHIFT_GFX", u"1");
  Script(u"MicIn", u"FailUntilWritten.Enable_MICECHO", u"1");
  Script(u"MicIn", u"FailUntilWritten.Enable_MAGICVOICE", u"1");
  StartPanel();
  const std::vector<std::string> keys = {"Enable_KEYSHIFT_GFX", "Enable_VOCALCANCEL_GFX", "VOCALCANCEL_LEVEL",
                                         "KEYSHIFT_LEVEL",      "Enable_MICECHO",         "MICECHO_Level",
                                         "Enable_MAGICVOICE",   "MagicVoice_Selection"};
  std::vector<std::string> first;
  // Both suffixes are needed, as " on 10" does not end in " on 1". Writes to other endpoints are
  // left out, since only the speaker and the microphone are scripted to fail.
  for (const std::string& write : WritesOf(keys))
    if (write.ends_with(" on 1") || write.ends_with(" on 10")) first.push_back(write);
  // On the speaker only the key shift switch was unreadable, yet all four karaoke values get their
  // defaults. One unreadable switch is enough for the whole group, and the order of the writes is
  // checked too.
  EXPECT_EQ(first, (std::vector<std::string>{"Enable_KEYSHIFT_GFX=0 on 1", "Enable_VOCALCANCEL_GFX=0 on 1",
                                             "VOCALCANCEL_LEVEL=50 on 1", "KEYSHIFT_LEVEL=0 on 1",
                                             "Enable_MICECHO=0 on 10", "MICECHO_Level=0 on 10",
                                             "Enable_MAGICVOICE=0 on 10", "MagicVoice_Selection=0 on 10"}));
  EXPECT_EQ(ReadDriver(kSpeaker, "karaoke.vocal.level").number, 50);

  // Readable now: the next start writes none of them.
  StopPanel();
  StartPanel();
  // The log was emptied by the first WritesOf, so anything found here would come from the second
  // start.
  EXPECT_EQ(WritesOf(keys), std::vector<std::string>{});
}

TEST_F(KaraokePagesTest, TheFivePagesPassTheLint) {
  Boot("partner_codec_b");
  std::vector<ExpectedElement> karaoke;
  // The rows must be taken by reference: the first three are recognised by their address in the
  // table, which a copy would not have.
  for (const KaraokeElementRow& row : KaraokeElementTable) {
    const bool first = &row == &KaraokeElementTable[0];
    const bool slider = &row == &KaraokeElementTable[1];
    const bool text = &row == &KaraokeElementTable[2];
    const std::u16string kind = first ? u"CheckBox" : slider ? u"Slider" : text ? u"TextBox" : u"";
    karaoke.push_back({row.keyShift, kind});
    karaoke.push_back({row.vocalCancel, kind});
  }
  karaoke.push_back({u"BtnKSReset", u"Button"});
  karaoke.push_back({u"BtnVCReset", u"Button"});
  karaoke.push_back({u"Melvex_Logo", u"Image"});
  for (const char16_t* window : {u"SpeakerKaraoke", u"HeadPhoneVexoMelvex", u"SPDIFOutKaraoke"})
    EXPECT_EQ(page_kit::LintPage(App(), window, karaoke), std::vector<std::string>{}) << sim::Utf16ToUtf8(window);

  std::vector<ExpectedElement> voice = {{u"CanvasMicEcho", u"Canvas"},
                                        {u"CanvasMagicVoice", u"Canvas"},
                                        {u"BtnEnableMircophoneEffects", u"CheckBox"},
                                        {u"BtnEnableMagicVoice", u"CheckBox"},
                                        {u"EchoLevel", u"Slider"}};
  // The four voices are radio buttons that must share one group, so that checking one clears the
  // others.
  for (const char16_t* name : MagicVoiceButtonTable) voice.push_back({name, u"RadioButton", u"MagicVoice"});
  for (const char16_t* name : MicEffectLabelTable) voice.push_back({name, u""});
  // Copied before the reset button and the logo are added: only MicInKaraoke is required to have
  // those two, while MicInVexoMagicVoice is checked against the shorter list.
  std::vector<ExpectedElement> mic = voice;
  mic.push_back({u"BtnMEReset", u"Button"});
  mic.push_back({u"Karaoke_Logo", u"Image"});
  EXPECT_EQ(page_kit::LintPage(App(), u"MicInKaraoke", mic), std::vector<std::string>{});
  EXPECT_EQ(page_kit::LintPage(App(), u"MicInVexoMagicVoice", voice), std::vector<std::string>{});
}

}  // namespace
