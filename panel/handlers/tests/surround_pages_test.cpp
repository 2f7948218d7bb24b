// The virtual surround and SurroundMax pages in the panel's main window on the booted card, over the
// configuration DLL stand-in and the driver: what the clicks write and report, what reaches the jacks,
// the speaker test of the eight virtual channels, and the markup lint of the six pages.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "driver/core/tests/wave_test_support.h"
#include "panel/handlers/speaker_channels.h"
#include "panel/handlers/surround_max_handler.h"
#include "panel/handlers/tests/page_test_kit.h"
#include "panel/handlers/vexo_surround_handler.h"
#include "panel/shell/main_handler.h"
#include "panel/shell/speaker_test_player.h"
#include "panel/shell/sunglade_app.h"
#include "panel/ui/window/layer_wnd.h"
#include "panel/ui/controls/skin_button.h"
#include "platform/hw/audio_io.h"
#include "platform/kernel/scheduler.h"
#include "platform/portcls/audio_client.h"
#include "platform/base/wstring.h"
#include "platform/win32/files.h"

namespace {

using page_kit::ExpectedElement;
using page_kit::kHeadPhone;
using page_kit::kSpeaker;
using page_kit::Report;

// partner_codec_b: the line out's converter and the headphone's.
constexpr UCHAR kLineOut = 0x02, kHeadphoneOut = 0x03;

class SurroundPagesTest : public page_kit::PageTest {
 protected:
  void Start(const char* card, int speakerChannels = 0) {
    Boot(card);
    // The test sounds beside the program, as the setup installs them.
    const std::u16string sounds = App().m_moduleFolder + u"sound";
    SHCreateDirectoryExW(nullptr, sounds.c_str(), nullptr);
    std::filesystem::copy(RV_PANEL_FILES_DIR "/sound", HostPath(sounds),
                          std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
    StartPanel();
    // The stand-in's notifier takes its first look a while after the start; a change before it is missed.
    sim::RunFor(sim::Ms(1000));
    if (speakerChannels) SetChannels(kSpeaker, speakerChannels);
  }
  bool Checked(const std::u16string& name) {
    auto* button = ControlAs<CxSkinButton>(name);
    return button && button->GetCheck();
  }
  std::vector<std::u16string> ReportedKeys() {
    std::vector<std::u16string> keys;
    for (const Report& report : TakeReports()) keys.push_back(report.key);
    return keys;
  }

  // Left and right energy at a converter while an application plays `samples` (interleaved 16-bit,
  // `channels` channels with `mask`, 48 kHz) into the endpoint.
  std::pair<double, double> PlayAndMeasure(int code, UCHAR converter, const std::vector<int16_t>& samples,
                                           USHORT channels, DWORD mask) {
    auto recorder = wave_test::RecordConverter(Machine(), converter);
    sim::AudioClientOptions options;
    options.referenceString = WaveReference(code);
    options.format = sim::MakeAudioFormat(sim::FormatRecord::Extensible, WAVE_FORMAT_PCM, 48000, 16, channels, 16, mask);
    std::unique_ptr<sim::AudioClient> client;
    EXPECT_EQ(sim::AudioClient::Open(options, &client), STATUS_SUCCESS);
    if (!client) return {0, 0};
    std::vector<BYTE> bytes(samples.size() * 2);
    std::memcpy(bytes.data(), samples.data(), bytes.size());
    sim::BufferSource source(std::move(bytes));
    EXPECT_EQ(client->StartRender(&source), STATUS_SUCCESS);
    sim::RunFor(sim::Ms(300));
    EXPECT_EQ(client->Stop(), STATUS_SUCCESS);
    return wave_test::StereoEnergy(recorder->Format(), recorder->Data());
  }
  // The same once the chain has settled: a play after a change still carries the filters' state from
  // before it.
  std::pair<double, double> PlayAndMeasureSettled(int code, UCHAR converter, const std::vector<int16_t>& samples,
                                                  USHORT channels, DWORD mask) {
    PlayAndMeasure(code, converter, samples, channels, mask);
    return PlayAndMeasure(code, converter, samples, channels, mask);
  }
};

// A 1 kHz tone of a tenth of full scale on the given channels of an interleaved block of 300 ms.
std::vector<int16_t> Tone(int channels, std::vector<int> on) {
  const int frames = 48000 * 3 / 10;
  std::vector<int16_t> samples(size_t(frames) * channels, 0);
  for (int n = 0; n < frames; ++n)
    for (int channel : on)
      samples[size_t(n) * channels + channel] = static_cast<int16_t>(3277 * std::sin(2 * M_PI * 1000.0 * n / 48000));
  return samples;
}

bool Loud(double energy) { return energy > 1e9; }
bool Quiet(double energy, double loud) { return energy < loud * 1e-4; }

TEST_F(SurroundPagesTest, HeadphoneSwitchWritesInOrderReachesTheChainAndSwitchesBackToTheFoldDown) {
  Start("partner_codec_b");
  // The plain fold-down of a 5.1 front-left tone leaves the right ear silent.
  const auto plain = PlayAndMeasure(kHeadPhone, kHeadphoneOut, Tone(6, {0}), 6, 0x3F);
  ASSERT_TRUE(Loud(plain.first));
  EXPECT_TRUE(Quiet(plain.second, plain.first));

  ASSERT_TRUE(OpenPage(u"HeadPhoneVexoSurroundHeadPhone"));
  // Off, the page offers no test of the virtual channels.
  EXPECT_FALSE(Visible(u"SpeakerTestView"));
  EXPECT_FALSE(Enabled(u"BtnSpeakerTest"));
  TakeWrites();
  TakeReports();
  Click(u"BtnEnableVexoSurroundHeadPhone");
  Settle();
  std::vector<std::string> writes = TakeWrites();
  std::vector<std::string> expected = {"Enable_TERVIS_HPSPK_LFX=1 on 7", "DolbyPCEEv4Control=0 on 7",
                                       "Enable_UltraPCIIPlus=0 on 7",    "Enable_DHDVS_LFX=0 on 7",
                                       "Enable_SURRSENS_LFX=0 on 7"};
  if (writes.size() > 5 && writes[5] == "VexoSurround71Control=1 on 7") expected.push_back(writes[5]);
  expected.push_back("TERVIS_HPSPK_USEHP=1 on 7");
  ASSERT_GE(writes.size(), expected.size());
  EXPECT_EQ(std::vector<std::string>(writes.begin(), writes.begin() + expected.size()), expected);
  std::vector<std::u16string> keys = ReportedKeys();
  ASSERT_GE(keys.size(), 4u);
  EXPECT_EQ(std::vector<std::u16string>(keys.end() - 4, keys.end()),
            (std::vector<std::u16string>{u"Enable_TERVIS_HPSPK_LFX", u"TERVIS_HPSPK_USEHP", u"DolbyPCEEv4Control",
                                         u"Enable_Channel_COPY_LFX"}));
  EXPECT_EQ(ReadDriver(kHeadPhone, "surround").number, 1);
  EXPECT_EQ(ReadDriver(kHeadPhone, "surround.selector").number, 0);
  EXPECT_TRUE(Checked(u"BtnEnableVexoSurroundHeadPhone"));
  EXPECT_TRUE(Visible(u"Headphone_Diagram_On"));
  EXPECT_FALSE(Visible(u"Headphone_Diagram_Off"));
  EXPECT_TRUE(Visible(u"SpeakerTestView"));
  EXPECT_TRUE(Enabled(u"BtnSpeakerTest"));
  // The switch shows its "on" picture (green body, left of its label).
  std::fprintf(stderr, "screenshot %s\n", Screenshot("headphone_surround_on.png").c_str());
  const COLORREF pixel = PixelAt(u"BtnEnableVexoSurroundHeadPhone", -20, 0);
  const int red = (pixel >> 16) & 0xFF, green = (pixel >> 8) & 0xFF, blue = pixel & 0xFF;
  EXPECT_TRUE(green > red + 80 && green > blue + 40) << std::hex << pixel;

  // The chain's crossfeed brings the front-left segment to the right ear too.
  const auto virtualised = PlayAndMeasure(kHeadPhone, kHeadphoneOut, Tone(6, {0}), 6, 0x3F);
  EXPECT_TRUE(Loud(virtualised.second));

  // A second click: the plain fold-down again, the test controls unchecked.
  RunOnUi([&] { ControlAs<CxSkinButton>(u"BtnSpeakerTest")->SetCheck(TRUE, FALSE); });
  RunOnUi([&] { ControlAs<CxSkinButton>(u"ImgLB")->SetCheck(TRUE, FALSE); });
  Click(u"BtnEnableVexoSurroundHeadPhone");
  Settle();
  EXPECT_EQ(Read(kHeadPhone, u"Enable_TERVIS_HPSPK_LFX"), 0);
  EXPECT_FALSE(Checked(u"BtnSpeakerTest"));
  EXPECT_FALSE(Checked(u"ImgLB"));
  EXPECT_FALSE(Checked(u"BtnEnableVexoSurroundHeadPhone"));
  EXPECT_FALSE(Visible(u"SpeakerTestView"));
  EXPECT_FALSE(Enabled(u"BtnSpeakerTest"));
  const auto again = PlayAndMeasure(kHeadPhone, kHeadphoneOut, Tone(6, {0}), 6, 0x3F);
  EXPECT_TRUE(Quiet(again.second, again.first));
}

TEST_F(SurroundPagesTest, RoomRadiosWriteTheModeAndARefusedWriteShowsTheDriversRoom) {
  Start("partner_codec_b");
  ASSERT_TRUE(OpenPage(u"HeadPhoneVexoSurroundHeadPhone"));
  Click(u"BtnEnableVexoSurroundHeadPhone");
  Settle();
  struct Case {
    const char16_t* radio;
    int mode;
  };
  for (const Case& c : {Case{u"RoomSizeS", 2}, {u"RoomSizeM", 1}, {u"RoomSizeL", 0}}) {
    TakeReports();
    Click(c.radio);
    Settle();
    EXPECT_EQ(ReadDriver(kHeadPhone, "surround.mode").number, c.mode) << std::string(c.radio, c.radio + 9);
    EXPECT_EQ(TakeReports(), (std::vector<Report>{{u"TERVIS_HPSPK_ROOMSIZE", FALSE}}));
  }
  // A value the driver refuses, with the small room's radio already moved as a click moves it.
  RunOnUi([&] {
    ControlAs<CxSkinRadioButton>(u"RoomSizeS")->SelectInGroup(FALSE);
    auto* page = PageHandlerAs<CVexoSurroundHeadPhoneHandler>();
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(page->SetRoomSize(7));
  });
  EXPECT_EQ(ReadDriver(kHeadPhone, "surround.mode").number, 0);
  EXPECT_TRUE(Checked(u"RoomSizeL"));
  EXPECT_FALSE(Checked(u"RoomSizeS"));
  EXPECT_TRUE(TakeReports().empty());
}

// Off, the room choices beside their disabled radios read greyed as the room's heading does; on, bright.
TEST_F(SurroundPagesTest, TheRoomChoicesReadGreyedWithTheirRadiosWhileTheHeadphonePageIsOff) {
  Start("partner_codec_b");
  ASSERT_TRUE(OpenPage(u"HeadPhoneVexoSurroundHeadPhone"));
  auto brightness = [](COLORREF c) { return std::max({c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF}); };
  auto expectAll = [&](bool bright) {
    for (const char16_t* reads : {u"Small", u"Medium", u"Large", u"Room size"}) {
      const std::vector<CLayerWnd*> found = TextsReading(reads);
      const std::string what = sim::Utf16ToUtf8(reads);
      ASSERT_EQ(found.size(), 1u) << what;
      const COLORREF ink = BrightestPixelIn(found[0]);
      if (bright) EXPECT_GE(brightness(ink), 0xD0u) << what << std::hex << " " << ink;
      else EXPECT_LE(brightness(ink), 0x90u) << what << std::hex << " " << ink;
    }
  };
  EXPECT_FALSE(Enabled(u"RoomSizeM"));
  expectAll(false);
  Click(u"BtnEnableVexoSurroundHeadPhone");
  Settle();
  EXPECT_TRUE(Enabled(u"RoomSizeM"));
  expectAll(true);
  // A radio disabled on its own, with its redraw, takes its label along.
  RunOnUi([&] { ControlAs<CxSkinRadioButton>(u"RoomSizeL")->EnableWindow(FALSE, TRUE); });
  Settle();
  EXPECT_LE(brightness(BrightestPixelIn(TextsReading(u"Large")[0])), 0x90u);
  EXPECT_GE(brightness(BrightestPixelIn(TextsReading(u"Medium")[0])), 0xD0u);
}

TEST_F(SurroundPagesTest, SpeakerPageSwitchesToSpeakerModeItsExpansionSelectsTheSurroundTypeAndItsAngleIsKept) {
  Start("partner_codec_b");
  const auto plain = PlayAndMeasure(kSpeaker, kLineOut, Tone(6, {0}), 6, 0x3F);
  ASSERT_TRUE(Loud(plain.first));
  ASSERT_TRUE(Quiet(plain.second, plain.first));

  ASSERT_TRUE(OpenPage(u"SpeakerVexoSurroundSpeakers"));
  // Off, both sliders are disabled with the rest of the page.
  EXPECT_FALSE(Enabled(u"SFExpansion"));
  EXPECT_FALSE(Enabled(u"SPKAngle"));
  Click(u"BtnEnableVexoSurroundSpeakers");
  Settle();
  EXPECT_EQ(Read(kSpeaker, u"TERVIS_HPSPK_USEHP"), 0);
  EXPECT_EQ(ReadDriver(kSpeaker, "surround.selector").number, 1);
  EXPECT_TRUE(Checked(u"BtnEnableVexoSurroundSpeakers"));
  // No longer the plain fold-down of the front-left segment.
  const auto virtualised = PlayAndMeasure(kSpeaker, kLineOut, Tone(6, {0}), 6, 0x3F);
  EXPECT_TRUE(!Quiet(virtualised.second, virtualised.first) ||
              std::fabs(virtualised.first - plain.first) > 0.1 * plain.first);

  // The angle follows the switch; its key reaches the FIR preset, which speaker mode does not apply, so
  // the jack hears the same.
  EXPECT_TRUE(Enabled(u"SFExpansion"));
  EXPECT_TRUE(Enabled(u"SPKAngle"));
  const auto steady = PlayAndMeasureSettled(kSpeaker, kLineOut, Tone(6, {0}), 6, 0x3F);
  for (auto [degrees, value] : {std::pair{30.0f, 4}, {15.0f, 2}}) {
    EXPECT_NEAR(DragSlider(u"SPKAngle", degrees), degrees, 0.5f);
    Settle();
    EXPECT_EQ(Read(kSpeaker, u"TERVIS_HPSPK_SPKANGLE"), value);
    EXPECT_EQ(ReadDriver(kSpeaker, "surround.fir").number, value);
    const auto angled = PlayAndMeasureSettled(kSpeaker, kLineOut, Tone(6, {0}), 6, 0x3F);
    EXPECT_NEAR(angled.first, steady.first, 1e-6 * steady.first) << degrees;
    EXPECT_NEAR(angled.second, steady.second, 1e-6 * steady.first) << degrees;
  }

  // The expansion is written as whole slider steps and read back as written; the stand-in turns the
  // steps into the surround type, and each type sounds different at the jack.
  struct Step {
    float position;
    int32_t key, type;
  };
  std::vector<std::pair<double, double>> heard;
  for (const Step& step : {Step{0.0f, 0, 0}, {1.5f, 1, 1}, {3.0f, 3, 2}}) {
    EXPECT_NEAR(DragSlider(u"SFExpansion", step.position), step.position, 0.05f);
    Settle();
    EXPECT_EQ(Read(kSpeaker, u"TERVIS_HPSPK_SFX"), step.key);
    EXPECT_EQ(ReadDriver(kSpeaker, "surround.type").number, step.type);
    heard.push_back(PlayAndMeasure(kSpeaker, kLineOut, Tone(6, {0}), 6, 0x3F));
    ASSERT_TRUE(Loud(heard.back().first));
  }
  for (size_t a = 0; a < heard.size(); ++a)
    for (size_t b = a + 1; b < heard.size(); ++b)
      EXPECT_GT(std::fabs(heard[a].first - heard[b].first) + std::fabs(heard[a].second - heard[b].second),
                0.05 * heard[a].first)
          << a << " vs " << b;
  // 3.9 writes 3; the page keeps 3.9 until the next refresh, which shows 3.
  TakeReports();
  RunOnUi([&] {
    auto* page = PageHandlerAs<CVexoSurroundSpeakersHandler>();
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(page->OnSliderPosChanged(u"SFExpansion", 3.9f, 0));
    EXPECT_FLOAT_EQ(page->GetSoundFieldExpansion(), 3.9f);
  });
  EXPECT_EQ(Read(kSpeaker, u"TERVIS_HPSPK_SFX"), 3);
  EXPECT_EQ(ReadDriver(kSpeaker, "surround.type").number, 2);
  Screenshot("speaker_surround_on.png");
  EXPECT_EQ(TakeReports(), (std::vector<Report>{{u"TERVIS_HPSPK_SFX", FALSE}}));
  RunOnUi([&] { PageHandler()->OnInitialize(); });
  EXPECT_FLOAT_EQ(SliderValue(u"SFExpansion"), 3.0f);
  // A stored 2 shows 15 degrees; every refresh of the switched-on page writes the decoder off.
  ExternalSet(kSpeaker, u"TERVIS_HPSPK_SPKANGLE", 2);
  ExternalSet(kSpeaker, u"TERVIS_HPSPK_SFX", 1);
  TakeWrites();
  RunOnUi([&] { PageHandler()->OnInitialize(); });
  EXPECT_FLOAT_EQ(SliderValue(u"SPKAngle"), 15.0f);
  EXPECT_FLOAT_EQ(SliderValue(u"SFExpansion"), 1.0f);
  EXPECT_TRUE(Enabled(u"SPKAngle"));
  const std::vector<std::string> writes = TakeWrites();
  EXPECT_NE(std::find(writes.begin(), writes.end(), "DolbyPCEEv4Control=0 on 1"), writes.end());

  // Headphone mode in the driver: the speaker page shows itself off, its sliders with it.
  ExternalSet(kSpeaker, u"TERVIS_HPSPK_USEHP", 1);
  RunOnUi([&] { PageHandler()->OnInitialize(); });
  EXPECT_FALSE(Checked(u"BtnEnableVexoSurroundSpeakers"));
  EXPECT_TRUE(Visible(u"Speaker_Diagram_Off"));
  EXPECT_FALSE(Enabled(u"SPKAngle"));
}

// The tick's comparison sees what another program changes on the switched-on speaker page, each key it
// shows, and not what the page writes itself.
TEST_F(SurroundPagesTest, TheSpeakerPageSeesAnotherProgramsChangesAndNotItsOwn) {
  Start("partner_codec_b");
  ExternalSet(kSpeaker, u"Enable_TERVIS_HPSPK_LFX", 1);
  ExternalSet(kSpeaker, u"TERVIS_HPSPK_USEHP", 0);
  ASSERT_TRUE(OpenPage(u"SpeakerVexoSurroundSpeakers"));
  EXPECT_FALSE(PageIsStale());
  DragSlider(u"SPKAngle", 30.0f);
  DragSlider(u"SFExpansion", 1.0f);
  Settle();
  EXPECT_FALSE(PageIsStale()) << "the page's own writes";
  const struct {
    const char16_t* key;
    int32_t value;
  } changes[] = {{u"TERVIS_HPSPK_SFX", 3}, {u"TERVIS_HPSPK_SPKANGLE", 2}, {u"Enable_Channel_COPY_LFX", 1},
                 {u"TERVIS_HPSPK_USEHP", 1}, {u"Enable_TERVIS_HPSPK_LFX", 0}};
  for (const auto& change : changes) ExpectSeenFromOutsideThenRefreshed(kSpeaker, change.key, change.value);
}

TEST_F(SurroundPagesTest, AngleConversionTable) {
  struct Case {
    float degrees;
    int32_t value;
  };
  for (const Case& c : {Case{5, 0}, {10, 1}, {15, 2}, {20, 3}, {25, 4}, {30, 4}, {14.9f, 1}})
    EXPECT_EQ(SpeakerAngleKeyFromDegrees(c.degrees), c.value) << c.degrees;
  for (const Case& c : {Case{5, 0}, {10, 1}, {15, 2}, {20, 3}, {30, 4}})
    EXPECT_EQ(SpeakerAngleDegreesFromKey(c.value), c.degrees) << c.value;
}

TEST_F(SurroundPagesTest, SixChannelSpeakerShowsOnlyTheWarningAndItsButtonOpensTheSettingPage) {
  Start("ref_a_codec_a", 6);
  ClearJournal();
  ASSERT_TRUE(OpenPage(u"SpeakerVexoSurroundSpeakers"));
  EXPECT_TRUE(Visible(u"WarningContent"));
  EXPECT_FALSE(Visible(u"MainContent"));
  EXPECT_TRUE(TakeWrites().empty());
  Click(u"ChannelsSetting");
  Settle();
  auto* handler = PageHandler();
  ASSERT_NE(handler, nullptr);
  EXPECT_EQ(handler->GetName(), u"SpeakerSettingHandler");
}

TEST_F(SurroundPagesTest, SpeakerTestPlaysTheEightVirtualChannelsWithEachPictureChecked) {
  Start("partner_codec_b");
  ASSERT_TRUE(OpenPage(u"HeadPhoneVexoSurroundHeadPhone"));
  Click(u"BtnEnableVexoSurroundHeadPhone");
  Settle();
  auto recorder = wave_test::RecordConverter(Machine(), kHeadphoneOut);
  Click(u"BtnSpeakerTest");
  std::vector<int> played;
  double backLeftRight = 0, backLeftLeft = 0;
  size_t mark = 0;
  bool playing = true;
  bool listener = true;
  for (int step = 0; step < 600 && playing; ++step) {
    int channel = -1;
    bool pictureChecked = false;
    RunOnUi([&] {
      CSpeakerTestPlayer* player = Main()->GetSpeakerTestPlayer();
      playing = player->IsPlaying();
      channel = player->CurrentChannel();
      pictureChecked = Checked(ImageNameFromChannel(channel));
      listener = listener && (!playing || player->m_listener == PageHandler());
    });
    if (playing && (played.empty() || played.back() != channel)) {
      if (!played.empty() && played.back() == 2) {
        const std::vector<BYTE> data = recorder->Data();
        const auto energy =
            wave_test::StereoEnergy(recorder->Format(), std::vector<BYTE>(data.begin() + mark, data.end()));
        backLeftLeft = energy.first, backLeftRight = energy.second;
      }
      played.push_back(channel);
      mark = recorder->Data().size();
      EXPECT_TRUE(pictureChecked) << "channel " << channel;
    }
    sim::RunFor(sim::Ms(50));
  }
  EXPECT_EQ(played, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
  EXPECT_TRUE(listener);
  // The back-left test sound reaches the right ear through the virtualiser.
  EXPECT_TRUE(Loud(backLeftLeft));
  EXPECT_TRUE(Loud(backLeftRight));
  EXPECT_FALSE(Checked(u"BtnSpeakerTest"));

  // Closing the page during a test stops it, and the player has no listener left.
  ExpectLeavingStopsTheSpeakerTest(u"HeadPhoneSurroundMax");
}

TEST_F(SurroundPagesTest, FirstStartWithBothVariantsLeavesTheEndpointInHeadphoneMode) {
  Boot("partner_codec_b");
  // Every feature of the first word, both virtualiser variants among them.
  Script(u"Speaker", u"Features", u"255,0,0,0,0,0,0,0");
  Script(u"Speaker", u"FailUntilWritten.Enable_TERVIS_HPSPK_LFX", u"1");
  StartPanel();
  EXPECT_EQ(Read(kSpeaker, u"Enable_TERVIS_HPSPK_LFX"), 0);
  EXPECT_EQ(Read(kSpeaker, u"TERVIS_HPSPK_USEHP"), 1);
  EXPECT_EQ(Read(kSpeaker, u"TERVIS_HPSPK_ROOMSIZE"), 1);
  std::vector<std::string> speakerWrites;
  for (const std::string& write : TakeWrites())
    if (write.find("TERVIS_HPSPK") != std::string::npos && write.find(" on 1") != std::string::npos)
      speakerWrites.push_back(write);
  // The headphone family's four, in order; the speaker family writes nothing.
  EXPECT_EQ(speakerWrites, (std::vector<std::string>{"Enable_TERVIS_HPSPK_LFX=0 on 1", "TERVIS_HPSPK_USEHP=1 on 1",
                                                     "TERVIS_HPSPK_ROOMSIZE=1 on 1"}));
}

class CrossedPagesTest : public SurroundPagesTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(CrossedPagesTest, TheSpeakerOffersNoHeadphoneModeAndTheHeadphoneNoSpeakerMode) {
  Boot(GetParam());
  StartPanel();
  RunOnUi([&] {
    EXPECT_FALSE(Driver()->IsFeatureSupported(u"SpeakerVexoSurroundHeadPhone"));
    EXPECT_FALSE(Driver()->IsFeatureSupported(u"HeadPhoneVexoSurroundSpeakers"));
  });
}

INSTANTIATE_TEST_SUITE_P(Boards, CrossedPagesTest,
                         ::testing::Values("ref_a_codec_a", "partner_codec_b", "headset_codec_c", "board_d_codec_c"));

TEST_F(SurroundPagesTest, SurroundMaxSpreadsStereoOverTheFourJacksAndShowsTheDiagram) {
  Start("ref_a_codec_a", 8);
  ASSERT_TRUE(OpenPage(u"SpeakerSurroundMax"));
  TakeReports();
  Click(u"BtnEnableSM");
  Settle();
  EXPECT_EQ(TakeReports(), (std::vector<Report>{{u"Enable_Channel_COPY_LFX", TRUE}}));
  EXPECT_EQ(Read(kSpeaker, u"Enable_Channel_COPY_LFX"), 1);
  EXPECT_TRUE(Checked(u"BtnEnableSM"));
  EXPECT_TRUE(Visible(u"Diagram_SM_8"));
  EXPECT_FALSE(Visible(u"Diagram_SM_Off"));
  Screenshot("surround_max_8.png");
  std::vector<std::pair<double, double>> on;
  for (UCHAR converter : {0x02, 0x03, 0x04, 0x05})
    on.push_back(PlayAndMeasure(kSpeaker, converter, Tone(2, {0, 1}), 2, 0x3));
  for (const auto& jack : on) EXPECT_TRUE(Loud(jack.first));
  Click(u"BtnEnableSM");
  Settle();
  EXPECT_EQ(Read(kSpeaker, u"Enable_Channel_COPY_LFX"), 0);
  EXPECT_TRUE(Visible(u"Diagram_SM_Off"));
  EXPECT_FALSE(Visible(u"Diagram_SM_8"));
  const auto front = PlayAndMeasure(kSpeaker, 0x02, Tone(2, {0, 1}), 2, 0x3);
  EXPECT_TRUE(Loud(front.first));
  for (UCHAR converter : {0x03, 0x04, 0x05})
    EXPECT_TRUE(Quiet(PlayAndMeasure(kSpeaker, converter, Tone(2, {0, 1}), 2, 0x3).first, front.first));

  // A refused write still reports the key; the refresh shows the driver's value.
  ScriptResult(u"Speaker", u"Enable_Channel_COPY_LFX", 5);
  TakeReports();
  Click(u"BtnEnableSM");
  Settle();
  EXPECT_EQ(TakeReports(), (std::vector<Report>{{u"Enable_Channel_COPY_LFX", TRUE}}));
  ClearScript(u"Speaker", u"Enable_Channel_COPY_LFX");
  RunOnUi([&] { PageHandler()->OnInitialize(); });
  EXPECT_FALSE(Checked(u"BtnEnableSM"));
  EXPECT_FALSE(CSurroundMaxHandler::IsChannelCopyOn());
}

TEST_F(SurroundPagesTest, SurroundMaxOnTwoChannelsFollowsTheVirtualiserAndShowsNoDiagramForFive) {
  Start("ref_a_codec_a", 2);
  ASSERT_TRUE(OpenPage(u"SpeakerSurroundMax"));
  EXPECT_TRUE(Visible(u"WarningContent"));
  EXPECT_FALSE(Visible(u"MainContent"));
  // Another client switches the virtualiser and channel copy on: the page follows at the next tick.
  ExternalSetAndTick(kSpeaker, u"Enable_TERVIS_HPSPK_LFX", 1);
  EXPECT_TRUE(Visible(u"MainContent"));
  EXPECT_FALSE(Visible(u"WarningContent"));
  ExternalSetAndTick(kSpeaker, u"Enable_Channel_COPY_LFX", 1);
  EXPECT_TRUE(Visible(u"Diagram_SM_8"));
  // A scripted count of 5 shows no diagram.
  ScriptAnswer(u"Speaker", u"DevChannelNumControl", u"5");
  RunOnUi([&] { PageHandler()->OnInitialize(); });
  for (const char16_t* name : {u"Diagram_SM_4", u"Diagram_SM_6", u"Diagram_SM_8"}) EXPECT_FALSE(Visible(name));
  ClearScript(u"Speaker", u"DevChannelNumControl");
  // Its button asks for the surround virtualiser page.
  ExternalSet(kSpeaker, u"Enable_TERVIS_HPSPK_LFX", 0);
  RunOnUi([&] { PageHandler()->OnInitialize(); });
  ASSERT_TRUE(Visible(u"WarningContent"));
  Click(u"ChannelsSetting");
  Settle();
  ASSERT_NE(PageHandler(), nullptr);
  EXPECT_EQ(PageHandler()->GetName(), u"SpeakerVexoSurroundSpeakersHandler");
}

TEST_F(SurroundPagesTest, AnotherClientsVirtualiserShowsOnTheSurroundPageAtTheNextTick) {
  Start("partner_codec_b");
  for (auto [code, page] : {std::pair{kHeadPhone, u"HeadPhoneVexoSurroundHeadPhone"}, {kSpeaker, u"SpeakerVexoSurroundHeadPhone"}}) {
    SCOPED_TRACE(code);
    ASSERT_TRUE(OpenPage(page));
    EXPECT_FALSE(Checked(u"BtnEnableVexoSurroundHeadPhone"));
    ExternalSetAndTick(code, u"Enable_TERVIS_HPSPK_LFX", 1);
    EXPECT_TRUE(Checked(u"BtnEnableVexoSurroundHeadPhone"));
    EXPECT_TRUE(Visible(u"Headphone_Diagram_On"));
  }
}

TEST_F(SurroundPagesTest, TheSixPagesPassTheLint) {
  Boot("partner_codec_b");
  auto add = [](std::vector<ExpectedElement>* list, std::vector<ExpectedElement> more) {
    list->insert(list->end(), more.begin(), more.end());
  };
  std::vector<ExpectedElement> test = {{u"BtnSpeakerTest", u"Button"}, {u"SpeakerTestView", u"Canvas"},
                                       {u"MainContent", u"Canvas"},    {u"WarningContent", u"Canvas"},
                                       {u"ChannelsSetting", u"Button"}, {u"ChannelCopy", u"CheckBox"}};
  for (const char16_t* name : kSpeakerImageNames) test.push_back({name, u"Button"});
  std::vector<ExpectedElement> headphone = test;
  add(&headphone, {{u"BtnEnableVexoSurroundHeadPhone", u"CheckBox"},
                   {u"Headphone_Diagram_On", u"Image"},
                   {u"Headphone_Diagram_Off", u"Image"},
                   {u"Headphone_Logo", u"Image"},
                   {u"ChannelCopy_Text", u"TextBlock"},
                   {u"RoomTitle", u"TextBlock"},
                   {u"RoomSizeS", u"RadioButton", u"RoomSize"},
                   {u"RoomSizeM", u"RadioButton", u"RoomSize"},
                   {u"RoomSizeL", u"RadioButton", u"RoomSize"}});
  std::vector<ExpectedElement> speakers = test;
  add(&speakers, {{u"BtnEnableVexoSurroundSpeakers", u"CheckBox"},
                  {u"Speaker_Diagram_On", u"Image"},
                  {u"Speaker_Diagram_Off", u"Image"},
                  {u"SFExpansion", u"Slider"},
                  {u"SPKAngle", u"Slider"}});
  for (const char16_t* name : VexoSurroundSpeakersElementNames) speakers.push_back({name, u""});
  std::vector<ExpectedElement> surroundMax = {{u"MainContent", u"Canvas"},   {u"WarningContent", u"Canvas"},
                                              {u"ChannelsSetting", u"Button"}, {u"BtnEnableSM", u"CheckBox"},
                                              {u"Diagram_SM_Off", u"Image"},  {u"Diagram_SM_4", u"Image"},
                                              {u"Diagram_SM_6", u"Image"},    {u"Diagram_SM_8", u"Image"},
                                              {u"SurroundMax_Logo_Image", u"Image"}};
  for (const char16_t* endpoint : {u"Speaker", u"HeadPhone"}) {
    const std::u16string prefix = endpoint;
    EXPECT_EQ(page_kit::LintPage(App(), prefix + u"VexoSurroundHeadPhone", headphone), std::vector<std::string>{});
    EXPECT_EQ(page_kit::LintPage(App(), prefix + u"VexoSurroundSpeakers", speakers), std::vector<std::string>{});
    EXPECT_EQ(page_kit::LintPage(App(), prefix + u"SurroundMax", surroundMax), std::vector<std::string>{});
  }
}

}  // namespace
