// The setting and sample-rate pages in the panel's main window on the booted card: clicks by mouse, what
// reaches the jacks, the stale-check tick, and the markup lint of the twelve pages.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "driver/core/tests/wave_test_support.h"
#include "panel/handlers/setting_handler.h"
#include "panel/handlers/speaker_channels.h"
#include "panel/handlers/tests/page_test_kit.h"
#include "platform/base/wstring.h"
#include "panel/shell/main_handler.h"
#include "panel/shell/sunglade_app.h"
#include "panel/shell/speaker_test_player.h"
#include "panel/ui/window/layer_wnd.h"
#include "panel/ui/controls/skin_button.h"
#include "platform/hw/audio_io.h"
#include "platform/kernel/scheduler.h"
#include "platform/portcls/audio_client.h"
#include "platform/win32/files.h"

namespace {

using page_kit::ExpectedElement;
using page_kit::kHeadPhone;
using page_kit::kSpeaker;

// Drives the setting and sample-rate pages with simulated clicks and checks the same change in
// three places: the page's controls, the driver's values and the signal at the simulated
// converters. Most tests boot the card, start the panel, open a page, click, settle and then read
// back; anything a test scripts for the start has to be set between boot and panel start. Work on
// the panel's objects goes through RunOnUi. Sound is measured as energy per jack channel and
// judged by Loud and Quiet, while the lint at the end compares page markup with lists of expected
// elements.
class SettingWindowTest : public page_kit::PageTest {
 protected:
  // Boot has to come first because the sound folder is built from the booted program's module
  // folder, and the sounds are in place before the panel starts. A speakerChannels of 0 leaves the
  // driver's channel count as it is.
  void Start(const char* card, int speakerChannels) {
    Boot(card);
    // The test sounds beside the program, as the setup installs them.
    const std::u16string sounds = App().m_moduleFolder + u"sound";
    SHCreateDirectoryExW(nullptr, sounds.c_str(), nullptr);
    // Without overwrite_existing the copy would throw as soon as one of the sound files was
    // already there.
    std::filesystem::copy(RV_PANEL_FILES_DIR "/sound", HostPath(sounds),
                          std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
    StartPanel();
    if (speakerChannels) {
      int16_t channels = static_cast<int16_t>(speakerChannels);
      RunOnUi([&] {
        // A failed ASSERT inside the lambda leaves only the lambda, so Start still returns
        // normally and the test goes on with the failure recorded.
        ASSERT_EQ(Driver()->SetPropertyOnEndpoint(kSpeaker, u"DevChannelNumControl", &channels, 1, 2, nullptr, 0, 0), 0);
      });
    }
  }
  // The driver gets the address of a pointer to the local and is expected to write through it,
  // since the local is what is returned. The call's result is not looked at; if nothing is
  // written, the answer is 0.
  int SpeakerChannels() {
    uint16_t channels = 0;
    RunOnUi([&] {
      void* buffer = &channels;
      Driver()->GetPropertyOnEndpoint(kSpeaker, u"DevChannelNumControl", &buffer, 1, 2, nullptr, 0, 0, 0, 0);
    });
    return channels;
  }
  // A null from ControlAs counts as unchecked, so a false result does not show that the control
  // exists.
  bool Checked(const std::u16string& name) {
    auto* button = ControlAs<CxSkinButton>(name);
    return button && button->GetCheck();
  }

  // Energy of each jack channel (front, centre/LFE, rear, side; left then right) while an application
  // plays `frames` of interleaved 16-bit audio in `channels` channels with `mask` at 48 kHz.
  std::vector<double> PlayAndMeasure(const std::vector<int16_t>& samples, USHORT channels, DWORD mask) {
    // The recorders are attached before the stream opens. Their order fixes the indexes of the
    // result: recorder r gives left at 2r and right at 2r + 1, so converter 0x04, the third, fills
    // elements 4 and 5.
    std::vector<std::shared_ptr<sim::hw::MemoryRecorder>> recorders;
    for (UCHAR converter : {0x02, 0x03, 0x04, 0x05})
      recorders.push_back(wave_test::RecordConverter(Machine(), converter));
    sim::AudioClientOptions options;
    options.referenceString = WaveReference(kSpeaker);
    // The plain stereo format has no field for a speaker mask, so `mask` counts only when
    // `channels` is not 2.
    options.format = channels == 2 ? sim::MakeAudioFormat(sim::FormatRecord::WaveFormatEx, WAVE_FORMAT_PCM, 48000, 16, 2)
                                   : sim::MakeAudioFormat(sim::FormatRecord::Extensible, WAVE_FORMAT_PCM, 48000, 16,
                                                          channels, 16, mask);
    std::unique_ptr<sim::AudioClient> client;
    EXPECT_EQ(sim::AudioClient::Open(options, &client), STATUS_SUCCESS);
    // Eight zeros keep the callers' indexes valid, and their Loud check on the result then fails.
    if (!client) return std::vector<double>(8, 0.0);
    std::vector<BYTE> bytes(samples.size() * 2);
    std::memcpy(bytes.data(), samples.data(), bytes.size());
    // The client is handed only a pointer, so the source must stay alive until Stop has returned.
    sim::BufferSource source(std::move(bytes));
    EXPECT_EQ(client->StartRender(&source), STATUS_SUCCESS);
    // As long as the block that Tone makes: 14400 frames at 48 kHz are 300 ms.
    sim::RunFor(sim::Ms(300));
    EXPECT_EQ(client->Stop(), STATUS_SUCCESS);
    // The converter may run at another rate than the 48 kHz stream. Only energies are returned, so
    // the front format is kept in the member for the rate test.
    frontFormat_ = recorders.front()->Format();
    std::vector<double> energy;
    for (const auto& recorder : recorders) {
      const auto [left, right] = wave_test::StereoEnergy(recorder->Format(), recorder->Data());
      energy.push_back(left);
      energy.push_back(right);
    }
    return energy;
  }
  // Set by the latest PlayAndMeasure that could open its stream; one that could not leaves the
  // earlier value here.
  sim::hw::PcmFormat frontFormat_;
};

// A 1 kHz tone of a tenth of full scale on the given channels of an interleaved block of 300 ms.
std::vector<int16_t> Tone(int channels, std::vector<int> on) {
  // Multiplied before divided, which gives 14400; 3 / 10 on its own would be 0 in integers.
  const int frames = 48000 * 3 / 10;
  std::vector<int16_t> samples(size_t(frames) * channels, 0);
  // Sample position is frame times channels plus channel: with 8 channels and channel 4, frame 1
  // lands at index 12. Each entry of `on` must be below `channels`, or the tone goes into the next
  // frame and, in the last one, past the end.
  for (int n = 0; n < frames; ++n)
    for (int channel : on)
      samples[size_t(n) * channels + channel] = static_cast<int16_t>(3277 * std::sin(2 * M_PI * 1000.0 * n / 48000));
  return samples;
}

// An absolute floor, so a run that is silent everywhere cannot pass as a working one.
bool Loud(double energy) { return energy > 1e9; }
// Relative to a loud channel, a ten-thousandth of its energy or 40 dB down. The comparison is
// strict, so with a `loud` of 0 even complete silence is not Quiet.
bool Quiet(double energy, double loud) { return energy < loud * 1e-4; }

TEST_F(SettingWindowTest, ChosenByMouseSixSpeakersShowTheirPicturesAndChannelCopyFillsThem) {
  // Starting from two speakers makes the click on six a real change.
  Start("ref_a_codec_a", 2);
  ASSERT_TRUE(OpenPage(u"SpeakerSetting"));
  Click(u"Channels6");
  Settle();
  EXPECT_EQ(SpeakerChannels(), 6);
  EXPECT_FALSE(Visible(u"ImgLS"));
  EXPECT_FALSE(Visible(u"ImgRS"));
  EXPECT_TRUE(Visible(u"ImgCenter"));
  EXPECT_TRUE(Visible(u"ImgWoofer"));
  Screenshot("speaker_setting_six.png");
  // The centre picture is drawn (not the page's background) where it stands.
  EXPECT_NE(PixelAt(u"ImgCenter"), PixelAt(u"SpeakerTestView", -120, 0));

  // Stereo with channel copy: front, centre (not the LFE) and rear; without it only the front.
  const std::vector<double> off = PlayAndMeasure(Tone(2, {0, 1}), 2, 0x3);
  // The front left is the yardstick for the Quiet checks that follow, hence an ASSERT.
  ASSERT_TRUE(Loud(off[0]));
  for (int i : {2, 3, 4, 5, 6, 7}) EXPECT_TRUE(Quiet(off[i], off[0])) << "copy off, jack channel " << i;
  Click(u"ChannelCopy");
  Settle();
  ASSERT_TRUE(Checked(u"ChannelCopy"));
  EXPECT_EQ(ReadDriver(kSpeaker, "channelcopy").number, 1);
  const std::vector<double> on = PlayAndMeasure(Tone(2, {0, 1}), 2, 0x3);
  ASSERT_TRUE(Loud(on[0]));
  // Index 1 is the front right, 2 the centre, 4 and 5 the rear pair. The LFE at 3 shares its
  // converter with the centre and is compared with it below; the side pair is not judged here.
  for (int i : {1, 2, 4, 5}) EXPECT_TRUE(Loud(on[i])) << "copy on, jack channel " << i;
  EXPECT_TRUE(Quiet(on[3], on[2])) << "the LFE stays silent";
}

TEST_F(SettingWindowTest, SideBackSwapExchangesTheBackAndSidePairsAtTheJacks) {
  Start("ref_a_codec_a", 8);
  ASSERT_TRUE(OpenPage(u"SpeakerSetting"));
  // 7.1 order of the stream: FL FR C LFE BL BR SL SR; only the back left sounds.
  const std::vector<double> straight = PlayAndMeasure(Tone(8, {4}), 8, 0x63F);
  ASSERT_TRUE(Loud(straight[4])) << "the back left at the rear jack";
  EXPECT_TRUE(Quiet(straight[6], straight[4]));
  Click(u"SideBackSwap");
  Settle();
  ASSERT_TRUE(Checked(u"SideBackSwap"));
  EXPECT_EQ(ReadDriver(kSpeaker, "swap.rearside").number, 1);
  // The mask 0x63F is 0x3F for the front pair, centre, LFE and back pair, plus 0x600 for the side
  // pair. The same tone is played as before the click, so only the swap can move it from index 4
  // to 6.
  const std::vector<double> swapped = PlayAndMeasure(Tone(8, {4}), 8, 0x63F);
  ASSERT_TRUE(Loud(swapped[6])) << "the back left at the side jack";
  EXPECT_TRUE(Quiet(swapped[4], swapped[6]));
}

TEST_F(SettingWindowTest, ARateClickReachesTheJackAndAnotherClientsChangeRefreshesAtTheTick) {
  Start("partner_codec_b", 0);
  ASSERT_TRUE(OpenPage(u"SpeakerSamplingRate"));
  // Drops what opening the page reported, so that only the click's reports are counted.
  TakeReports();
  Click(u"Hz96000");
  Settle();
  int rateReports = 0;
  // The comparison adds 1 for a matching key and 0 otherwise; reports of other keys do not disturb
  // the count.
  for (const page_kit::Report& report : TakeReports()) rateReports += report.key == u"DevSampleRateControl";
  EXPECT_EQ(rateReports, 2);
  const std::vector<double> energy = PlayAndMeasure(Tone(2, {0, 1}), 2, 0x3);
  EXPECT_TRUE(Loud(energy[0]));
  // The application still plays at 48 kHz, so 96000 here can only come from the rate chosen on the
  // page.
  EXPECT_EQ(frontFormat_.sampleRate, 96000u);
  EXPECT_TRUE(Checked(u"Hz96000"));

  // Another client goes to 44.1 kHz: the page follows at the next tick.
  ExternalSetAndTick(kSpeaker, u"DevSampleRateControl", 44100);
  EXPECT_TRUE(Checked(u"Hz44100"));
  EXPECT_FALSE(Checked(u"Hz96000"));
  EXPECT_TRUE(Visible(u"Diagram44100"));
}

// The list stays enabled whether or not the read found an amplifier, and a choice writes its step.
TEST_F(SettingWindowTest, TheAmplifierListStaysEnabledAndAChoiceWritesItsStepWhateverTheReadGave) {
  Boot("ref_a_codec_a");
  StartPanel();
  for (const bool fitted : {false, true}) {
    SCOPED_TRACE(fitted);
    // Scripted before the page opens, so the second pass reads an amplifier where the first had no
    // scripted answer.
    if (fitted) Script(u"HeadPhone", u"HeadphoneAmplifier", u"1");
    ASSERT_TRUE(OpenPage(u"HeadPhoneSetting", TRUE));
    EXPECT_TRUE(Enabled(u"Amplifier"));
    EXPECT_TRUE(Enabled(u"AmplifierTitle"));
    // Each position is worth 655360: position 2 gives 1310720. Going down from 2 to 0 makes every
    // choice differ from the one before.
    for (auto [position, level] : {std::pair{2, 1310720}, {1, 655360}, {0, 0}}) {
      TakeWrites();
      RunOnUi([&] {
        auto* page = PageHandlerAs<CHeadPhoneSettingHandler>();
        ASSERT_NE(page, nullptr);
        page->OnComboBoxSelChange(u"Amplifier", position);
      });
      const std::vector<std::string> writes = TakeWrites();
      ASSERT_EQ(writes.size(), 1u);
      // Searching with rfind from position 0 is a starts-with test. The space after the number
      // keeps 655360 from matching a longer number such as 6553600, and what follows the space is
      // left open.
      EXPECT_EQ(writes[0].rfind("HPAmplifierControl=" + std::to_string(level) + " ", 0), 0u) << writes[0];
    }
  }
}

TEST_F(SettingWindowTest, AnEncodedModeEndsWithTheOtherEncoderOrAPickedRate) {
  Boot("ref_a_codec_a");
  // The answers for both encoders are scripted before StartPanel so that the panel already finds
  // them while starting.
  Script(u"Speaker", u"IsSupportDolbyDigitalLive", u"1");
  Script(u"Speaker", u"IsSupportDTSInteractive", u"1");
  Script(u"Speaker", u"Store.DolbyDigitalLiveControl", u"0");
  Script(u"Speaker", u"Store.DTSInteractiveControl", u"0");
  StartPanel();
  ASSERT_TRUE(OpenPage(u"SpeakerSamplingRate"));
  struct Step {
    const char16_t* click;
    int dolby, dts;
  };
  // Each encoder is ended once by the other, and the third step turns one on again so that the
  // picked rate has an encoded mode to end.
  for (const Step& step : {Step{u"DolbyDigitalLive", 1, 0}, {u"DTSInteractive", 0, 1}, {u"DolbyDigitalLive", 1, 0},
                           {u"Hz44100", 0, 0}}) {
    Click(step.click);
    Settle();
    const std::string what = sim::Utf16ToUtf8(step.click);
    EXPECT_TRUE(Checked(step.click)) << what;
    EXPECT_EQ(Read(kSpeaker, u"DolbyDigitalLiveControl"), step.dolby) << what;
    EXPECT_EQ(Read(kSpeaker, u"DTSInteractiveControl"), step.dts) << what;
    // The status panel's badges of the two encoders follow.
    EXPECT_EQ(Enabled(u"DL"), step.dolby == 1) << what;
    EXPECT_EQ(Enabled(u"Interactive"), step.dts == 1) << what;
    // The bit depth can be chosen only while neither encoder is on: after the first click the sum
    // is 1 and it is disabled, after the rate click it is 0 and it is enabled.
    EXPECT_EQ(Enabled(u"CanvasBitDepth"), step.dolby + step.dts == 0) << what;
  }
  EXPECT_EQ(Read(kSpeaker, u"DevSampleRateControl"), 44100);
}

TEST_F(SettingWindowTest, TheMicrophonePageOffersItsRatesAndDepthsAndTheChosenRateIsRecorded) {
  constexpr int kMicIn = 10;
  Start("headset_codec_c", 0);
  ASSERT_TRUE(OpenPage(u"MicInSamplingRate"));
  for (const char16_t* shown : {u"Canvas44100", u"Canvas48000", u"Canvas96000", u"Canvas16", u"Canvas24"})
    EXPECT_TRUE(Visible(shown)) << sim::Utf16ToUtf8(shown);
  Click(u"Hz96000");
  Settle();
  EXPECT_TRUE(Checked(u"Hz96000"));
  // The endpoint's format as a recording program reads it: the third of its rates, 96000.
  EXPECT_EQ(ReadDriver(kMicIn, "format.rate").number, 2);
  Click(u"BitDepth24");
  Settle();
  EXPECT_TRUE(Checked(u"BitDepth24"));
}

TEST_F(SettingWindowTest, TheTestButtonPlaysTheShownSpeakersInTurnByMouse) {
  Start("ref_a_codec_a", 4);
  ASSERT_TRUE(OpenPage(u"SpeakerSetting"));
  // Longer than the 500 ms in which a repeated click is ignored, so the next click counts.
  sim::RunFor(sim::Ms(600));
  Click(u"BtnSpeakerTest");
  // A second click within 500 ms is ignored: the test runs on.
  Click(u"BtnSpeakerTest");
  std::vector<int> played;
  bool playing = true;
  // At most 200 looks of 50 ms, 10 seconds of simulated time, so a test sound that never ends
  // cannot hang the loop.
  for (int step = 0; step < 200 && playing; ++step) {
    int channel = -1;
    bool pictureChecked = false;
    // All three values are read in one call on the UI thread, so they belong to the same moment.
    RunOnUi([&] {
      CSpeakerTestPlayer* player = Main()->GetSpeakerTestPlayer();
      playing = player->IsPlaying();
      channel = player->CurrentChannel();
      pictureChecked = Checked(ImageNameFromChannel(channel));
    });
    // A channel is noted only when it differs from the last one noted, so many looks at one step
    // give one entry. The picture is judged at that first look.
    if (playing && (played.empty() || played.back() != channel)) {
      played.push_back(channel);
      EXPECT_TRUE(pictureChecked) << "channel " << channel;
    }
    sim::RunFor(sim::Ms(50));
  }
  EXPECT_EQ(played, (std::vector<int>{0, 1, 2, 3}));
  EXPECT_FALSE(Checked(u"BtnSpeakerTest"));

  // After the sequence the pictures take clicks again: the back left alone.
  sim::RunFor(sim::Ms(600));
  Click(u"ImgLB");
  int channel = -1;
  bool sequence = true;
  RunOnUi([&] {
    channel = Main()->GetSpeakerTestPlayer()->CurrentChannel();
    sequence = Main()->GetSpeakerTestPlayer()->IsSequence();
  });
  // Channel 2 is the back left, the same number it has in the sequence above.
  EXPECT_EQ(channel, 2);
  EXPECT_FALSE(sequence);
  EXPECT_TRUE(Checked(u"ImgLB"));

  // Leaving the page during a test stops it, and the player has no listener left.
  sim::RunFor(sim::Seconds(2));
  ExpectLeavingStopsTheSpeakerTest(u"SpeakerSamplingRate");
}

// Each step of the test on the 7.1 board sounds at its own speaker's jack and nowhere else. Only what was
// recorded between two looks that saw the same step counts, so the hand-over between steps is left out.
TEST_F(SettingWindowTest, EachStepOfTheTestOnTheSevenPointOneBoardReachesItsOwnJackOnly) {
  Start("ref_a_codec_a", 8);
  ASSERT_TRUE(OpenPage(u"SpeakerSetting"));
  std::vector<std::shared_ptr<sim::hw::MemoryRecorder>> recorders;
  for (UCHAR converter : {0x02, 0x03, 0x04, 0x05})
    recorders.push_back(wave_test::RecordConverter(Machine(), converter));
  // The jack channel (front, centre/LFE, rear, side; left then right) of each test channel.
  constexpr int kJackOfChannel[8] = {0, 1, 4, 5, 2, 3, 6, 7};
  // The row is the test channel and the column the jack channel. The back left, test channel 2,
  // should fill only heard[2][4].
  std::vector<std::vector<double>> heard(8, std::vector<double>(8, 0.0));
  sim::RunFor(sim::Ms(600));
  Click(u"BtnSpeakerTest");
  std::vector<int> played;
  int previous = -1;
  bool playing = true;
  for (int step = 0; step < 400 && playing; ++step) {
    int channel = -1;
    RunOnUi([&] {
      CSpeakerTestPlayer* player = Main()->GetSpeakerTestPlayer();
      playing = player->IsPlaying();
      // Once the player has stopped the channel becomes -1, so the last look adds to no row and is
      // not noted as played.
      channel = playing ? player->CurrentChannel() : -1;
    });
    // With looks that see 0, 0, 1, 1, the sound between the second and third look is dropped,
    // since it may hold both steps.
    if (channel >= 0 && channel == previous) {
      for (size_t r = 0; r < recorders.size(); ++r) {
        const auto [left, right] = wave_test::StereoEnergy(recorders[r]->Format(), recorders[r]->Data());
        heard[size_t(channel)][2 * r] += left;
        heard[size_t(channel)][2 * r + 1] += right;
      }
    }
    // Cleared after every look, also when nothing was added; otherwise the dropped hand-over would
    // be counted at the next look.
    for (const auto& recorder : recorders) recorder->Clear();
    if (channel >= 0 && (played.empty() || played.back() != channel)) played.push_back(channel);
    previous = channel;
    sim::RunFor(sim::Ms(20));
  }
  // A channel that never played would leave its row at zero, so the comparison below needs the
  // full sequence first.
  ASSERT_EQ(played, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
  for (int channel = 0; channel < 8; ++channel) {
    const std::vector<double>& jacks = heard[size_t(channel)];
    // Each row is measured against its own jack, so differences in level between the test sounds
    // do not matter.
    const double own = jacks[size_t(kJackOfChannel[channel])];
    EXPECT_TRUE(Loud(own)) << "channel " << channel << " at its jack: " << own;
    for (int jack = 0; jack < 8; ++jack) {
      if (jack == kJackOfChannel[channel]) continue;
      EXPECT_TRUE(Quiet(jacks[size_t(jack)], own)) << "channel " << channel << " at jack channel " << jack;
    }
  }
}

TEST_F(SettingWindowTest, TheTwelvePagesPassTheLint) {
  Boot("ref_a_codec_a");
  // Gives every name the same type and group, so a radio button that falls outside its group in
  // the markup shows up in the lint.
  auto radios = [](std::vector<const char16_t*> names, const char16_t* group) {
    std::vector<ExpectedElement> out;
    for (const char16_t* name : names) out.push_back({name, u"RadioButton", group, u""});
    return out;
  };
  auto add = [](std::vector<ExpectedElement>* to, const std::vector<ExpectedElement>& more) {
    to->insert(to->end(), more.begin(), more.end());
  };
  std::vector<ExpectedElement> pictures;
  for (int channel = 0; channel < 8; ++channel) pictures.push_back({ImageNameFromChannel(channel), u"Button", u"", u""});
  std::vector<ExpectedElement> speaker = radios({u"Channels2", u"Channels4", u"Channels6", u"Channels8"}, u"Channels");
  add(&speaker, pictures);
  // Entries with only a name and a type leave the remaining fields at their defaults.
  add(&speaker, {{u"Canvas_Channels4", u"Canvas"}, {u"Canvas_Channels6", u"Canvas"}, {u"Canvas_Channels8", u"Canvas"},
                 {u"ChannelCopy", u"CheckBox"}, {u"ChannelCopy_Text", u"TextBlock"}, {u"WooferCenterSwap", u"CheckBox"},
                 {u"SideBackSwap", u"CheckBox"}, {u"Canvas_ChannelCopy", u"Canvas"},
                 {u"Canvas_WooferCenterSwap", u"Canvas"}, {u"BtnSpeakerTest", u"Button"}});
  // Compared with an empty list rather than tested for emptiness, so a failure prints the findings
  // themselves.
  EXPECT_EQ(page_kit::LintPage(App(), u"SpeakerSetting", speaker), std::vector<std::string>{});
  std::vector<ExpectedElement> headphone = radios({u"HeadPhone"}, u"Channels");
  add(&headphone, {{u"ChannelCopy", u"CheckBox"}, {u"Amplifier", u"ComboBox"}, {u"BtnSpeakerTest", u"Button"},
                   {u"ImgLF", u"Button"}, {u"ImgRF", u"Button"}});
  EXPECT_EQ(page_kit::LintPage(App(), u"HeadPhoneSetting", headphone), std::vector<std::string>{});
  std::vector<ExpectedElement> spdif = radios({u"Channels2"}, u"Channels");
  add(&spdif, {{u"ChannelCopy", u"CheckBox"}, {u"BtnSpeakerTest", u"Button"}, {u"ImgLF", u"Button"},
               {u"ImgRF", u"Button"}});
  EXPECT_EQ(page_kit::LintPage(App(), u"SPDIFOutSetting", spdif), std::vector<std::string>{});

  // One list serves all nine sample-rate pages; with the three setting pages above that makes
  // twelve.
  std::vector<ExpectedElement> rate =
      radios({u"Hz44100", u"Hz48000", u"Hz88200", u"Hz96000", u"Hz176400", u"Hz192000", u"DolbyDigitalLive",
              u"DTSInteractive"},
             u"Rate");
  add(&rate, radios({u"BitDepth16", u"BitDepth24"}, u"Bits"));
  for (const char16_t* name :
       {u"Canvas44100", u"Canvas48000", u"Canvas88200", u"Canvas96000", u"Canvas176400", u"Canvas192000",
        u"CanvasBitDepth", u"Canvas16", u"Canvas24", u"DiagramBits", u"CanvasDTSInteractive", u"CanvasDolbyDigitalLive"})
    rate.push_back({name, u"Canvas"});
  for (const char16_t* name : {u"Diagram44100", u"Diagram48000", u"Diagram88200", u"Diagram96000", u"Diagram176400",
                               u"Diagram192000", u"Diagram16Bits", u"Diagram24Bits"})
    rate.push_back({name, u"Image"});
  for (const char16_t* endpoint : {u"AuxIn", u"HDMI", u"HeadPhone", u"LineIn", u"MicIn", u"SPDIFIn", u"SPDIFOut",
                                   u"Speaker", u"StereoMix"}) {
    const std::u16string window = std::u16string(endpoint) + u"SamplingRate";
    // Copying the name character by character into a narrow string works because the endpoint
    // names are plain ASCII.
    EXPECT_EQ(page_kit::LintPage(App(), window, rate), std::vector<std::string>{}) << std::string(window.begin(), window.end());
  }
}

}  // namespace
