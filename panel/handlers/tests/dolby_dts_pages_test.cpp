// The headphone virtualiser / virtual speaker pages and the surround sensation pages in the panel's main
// window on the booted card, over the configuration DLL stand-in and the driver: which pages the feature
// words offer and their first-start defaults, what the switches write, report and switch off (heard at
// the jack), the mode pictures, the warning for other channel counts, and the markup lint of the four pages.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "driver/core/tests/wave_test_support.h"
#include "panel/handlers/dolby_hpvs_handler.h"
#include "panel/handlers/dts_ss_handler.h"
#include "panel/handlers/tests/page_test_kit.h"
#include "panel/shell/driver_instance.h"
#include "panel/ui/window/layer_wnd.h"
#include "panel/ui/controls/skin_button.h"
#include "platform/base/wstring.h"
#include "platform/hw/audio_io.h"
#include "platform/hw/wav_file.h"
#include "platform/kernel/scheduler.h"
#include "platform/portcls/audio_client.h"

namespace {

using page_kit::ExpectedElement;
using page_kit::kHeadPhone;
using page_kit::kSpeaker;
using page_kit::Report;

// partner_codec_b: the headphone's converter.
constexpr UCHAR kHeadphoneOut = 0x03;

// FeatureWords, Offered and ExpectDependents make their driver and handler calls inside RunOnUi
// and bring the result out through a captured local.
class DolbyDtsPagesTest : public page_kit::PageTest {
 protected:
  // Boots the card and brings the panel up; `caps1` adds bits to the second feature word of the listed
  // endpoints, keeping every other word the driver answers.
  void Start(const char* card, uint32_t caps1 = 0, std::vector<int> codes = {}) {
    // With extra bits the panel starts twice. The first start is needed because FeatureWords asks
    // the running panel's driver instance; the second lets the panel read the scripted words as it
    // comes up. All words are therefore collected before StopPanel, and the journal is cleared so
    // that the first start leaves nothing in it.
    Boot(card);
    StartPanel();
    if (caps1) {
      std::vector<std::u16string> words;
      for (int code : codes) words.push_back(WithCaps1(FeatureWords(code), caps1));
      StopPanel();
      ClearJournal();
      for (size_t i = 0; i < codes.size(); ++i) Script(Section(codes[i]), u"Features", words[i].c_str());
      StartPanel();
    }
    // The stand-in's notifier takes its first look a while after the start; a change before it is missed.
    sim::RunFor(sim::Ms(1000));
  }
  // Any code other than kSpeaker counts as the headphone.
  static std::u16string Section(int code) { return code == kSpeaker ? u"Speaker" : u"HeadPhone"; }
  std::u16string FeatureWords(int code) {
    char16_t text[512] = {};
    RunOnUi([&] {
      // The size passed below is in bytes, 1024 for the 512 characters. A failed ASSERT leaves
      // only the lambda, so the function still returns whatever text the buffer holds, which is
      // empty if nothing was filled in.
      void* buffer = text;
      ASSERT_EQ(Driver()->GetPropertyOnEndpoint(code, u"GetSupportFeature", &buffer, kValueText, sizeof text, nullptr,
                                                0, 0, 0, 0),
                0);
    });
    return text;
  }
  // Splits the comma-separated words, ORs the bits into the fifth field and joins the fields
  // again. With bits 0x2, a fifth field of "5" becomes "7", and an empty one becomes "2".
  static std::u16string WithCaps1(const std::u16string& words, uint32_t bits) {
    std::vector<std::u16string> pieces(1);
    for (char16_t c : words) {
      if (c == u',') pieces.emplace_back();
      else pieces.back() += c;
    }
    EXPECT_GE(pieces.size(), 7u);
    // Padding to eight fields keeps index 4 valid even for an empty answer, which splits into a
    // single empty piece. The check above has then already failed the test, but without a read
    // past the end.
    pieces.resize(std::max<size_t>(pieces.size(), 8));
    const std::string given(pieces[4].begin(), pieces[4].end());
    // The field is decimal text, both here and when it is written back. An empty field counts as
    // 0, because std::stoul throws on an empty string.
    const uint32_t word = given.empty() ? 0 : static_cast<uint32_t>(std::stoul(given));
    const std::string merged = std::to_string(word | bits);
    pieces[4] = std::u16string(merged.begin(), merged.end());
    std::u16string text;
    for (size_t i = 0; i < pieces.size(); ++i) text += (i ? u"," : u"") + pieces[i];
    return text;
  }
  bool Offered(const std::u16string& page) {
    bool offered = false;
    RunOnUi([&] { offered = Driver()->IsFeatureSupported(page) == TRUE; });
    return offered;
  }
  bool Checked(const std::u16string& name) {
    auto* button = ControlAs<CxSkinButton>(name);
    // A missing control, or one of another type, fails here. Without this check the false returned
    // below would let an EXPECT_FALSE(Checked(...)) pass for a button that does not exist.
    EXPECT_NE(button, nullptr) << std::string(name.begin(), name.end());
    return button && button->GetCheck();
  }
  // The 16 controls that follow the switch: the rule answers `enabled` for each, and each one shown has it.
  void ExpectDependents(bool enabled) {
    for (const char16_t* name : DolbyHPVSDependentNames) {
      const std::string label(name, name + std::char_traits<char16_t>::length(name));
      // Starts as the opposite of the expected answer, so the check fails if the lambda never
      // assigns it.
      BOOL rule = !enabled;
      RunOnUi([&] { rule = PageHandler()->IsControlEnabled(name); });
      EXPECT_EQ(rule != FALSE, enabled) << label;
      // A hidden control is checked by the rule alone; its own enabled state is not compared.
      if (Visible(name)) {
        EXPECT_EQ(Enabled(name), enabled) << label;
      }
    }
  }
  // Only the writes of the listed keys, in order.
  std::vector<std::string> WritesOf(const std::vector<std::string>& keys) {
    // The outer loop runs over the writes, so the result keeps the order in which they were made
    // and the order of the keys does not matter. TakeWrites also empties the list, so writes of
    // unlisted keys are gone afterwards.
    std::vector<std::string> kept;
    for (const std::string& write : TakeWrites())
      for (const std::string& key : keys)
        if (write.rfind(key + "=", 0) == 0) kept.push_back(write);
    return kept;
  }

  // Left and right energy at a converter while an application plays the source (48 kHz, `channels`
  // channels with `mask`) into the endpoint for 300 ms.
  std::pair<double, double> PlayAndMeasure(int code, UCHAR converter, sim::hw::AudioSource* source, USHORT channels,
                                           DWORD mask) {
    // The recorder is attached before the stream starts, so the first samples are captured as
    // well.
    auto recorder = wave_test::RecordConverter(Machine(), converter);
    sim::AudioClientOptions options;
    options.referenceString = WaveReference(code);
    options.format = sim::MakeAudioFormat(sim::FormatRecord::Extensible, WAVE_FORMAT_PCM, 48000, 16, channels, 16, mask);
    std::unique_ptr<sim::AudioClient> client;
    EXPECT_EQ(sim::AudioClient::Open(options, &client), STATUS_SUCCESS);
    // Zero energy satisfies neither Loud nor Quiet measured against zero, so a failed open cannot
    // pass for a valid measurement.
    if (!client) return {0, 0};
    EXPECT_EQ(client->StartRender(source), STATUS_SUCCESS);
    sim::RunFor(sim::Ms(300));
    EXPECT_EQ(client->Stop(), STATUS_SUCCESS);
    return wave_test::StereoEnergy(recorder->Format(), recorder->Data());
  }
  // The 5.1 file played from its start.
  std::pair<double, double> Play51File(const std::string& path) {
    // A new source for each call, so two measurements of the same file hear the same samples from
    // the first one on.
    sim::hw::WavFileSource file(path);
    EXPECT_TRUE(file.Ok()) << file.Error();
    // The mask 0x3F has six bits set, one for each of the six channels; the lowest is front left.
    return PlayAndMeasure(kHeadPhone, kHeadphoneOut, &file, 6, 0x3F);
  }
};

// A 5.1 file of 300 ms: a 1 kHz tone of a tenth of full scale on the front-left channel, silence elsewhere.
std::string WriteFrontLeft51File() {
  const std::string path = (std::filesystem::current_path() / "front_left_5_1.wav").string();
  // 48000 * 3 / 10 gives 14400 frames, the 300 ms that PlayAndMeasure plays. Multiplying first
  // keeps the integer arithmetic exact.
  const int frames = 48000 * 3 / 10;
  // Samples are interleaved, six to a frame, and start at zero. The loop writes only index n * 6,
  // the first channel of each frame, so the other five stay silent. The peak of 3277 is about a
  // tenth of 32767.
  std::vector<int16_t> samples(size_t(frames) * 6, 0);
  for (int n = 0; n < frames; ++n)
    samples[size_t(n) * 6] = static_cast<int16_t>(3277 * std::sin(2 * M_PI * 1000.0 * n / 48000));
  sim::hw::PcmFormat format;
  format.sampleRate = 48000;
  format.validBits = 16;
  format.containerBits = 16;
  format.channels = 6;
  sim::hw::WavWriter writer;
  EXPECT_TRUE(writer.Open(path, format)) << path;
  writer.Append(reinterpret_cast<const BYTE*>(samples.data()), samples.size() * sizeof(int16_t));
  // Closing is checked before the path is handed out, because the caller opens the file for
  // reading straight away.
  EXPECT_TRUE(writer.Close()) << path;
  return path;
}

// Loud is an absolute floor, while Quiet is relative: less than a ten-thousandth of the loud
// side's energy, or 40 dB below it. Against a loud side of 2e9, anything under 2e5 is quiet.
bool Loud(double energy) { return energy > 1e9; }
bool Quiet(double energy, double loud) { return energy < loud * 1e-4; }

const std::vector<std::string> kDolbyKeys = {"Enable_DHDVS_LFX", "DH_Mode", "DVS_Mode", "DHDVS_USEDH"};

// Uses Boot and StartPanel directly instead of Start, because the state after a first start
// without the extra bit is itself checked before the bit is scripted.
TEST_F(DolbyDtsPagesTest, FeatureWordOffersTheHeadphonePageAndItsDefaultsAreWrittenOnlyOnce) {
  Boot("partner_codec_b");
  StartPanel();
  // The driver sets no licence bits: no page of these families is offered, the dead pages never.
  for (const char16_t* page : {u"SpeakerDolbyHPVS", u"HeadPhoneDolbyHPVS", u"SpeakerDolbyPLIIx", u"SpeakerDTSSS",
                               u"HeadPhoneDTSSS", u"SpeakerDTSNeoPC"})
    EXPECT_FALSE(Offered(page)) << std::string(page, page + std::char_traits<char16_t>::length(page));
  // Where no page of the family is offered, the start writes none of its defaults.
  EXPECT_TRUE(WritesOf(kDolbyKeys).empty());

  // Must be read while the panel still runs. Only the headphone's words get the bit, so the
  // speaker page has to stay unavailable.
  const std::u16string words = WithCaps1(FeatureWords(kHeadPhone), 0x2);
  StopPanel();
  ClearJournal();
  Script(u"HeadPhone", u"Features", words.c_str());
  StartPanel();
  EXPECT_TRUE(Offered(u"HeadPhoneDolbyHPVS"));
  EXPECT_FALSE(Offered(u"SpeakerDolbyHPVS"));
  EXPECT_FALSE(Offered(u"HeadPhoneDTSSS"));
  // A write is listed as key=value on endpoint, where 7 is the headphone and 1 the speaker.
  EXPECT_EQ(WritesOf(kDolbyKeys), (std::vector<std::string>{"Enable_DHDVS_LFX=0 on 7", "DH_Mode=0 on 7",
                                                            "DVS_Mode=0 on 7", "DHDVS_USEDH=0 on 7"}));
  // The switch now reads back, so the next start leaves the endpoint as it is, whatever its value.
  ExternalSet(kHeadPhone, u"DH_Mode", 2);
  StopPanel();
  ClearJournal();
  StartPanel();
  EXPECT_TRUE(WritesOf(kDolbyKeys).empty());
  // The 2 differs from the default of 0, so a second round of defaults would show here as well as
  // in the list of writes.
  EXPECT_EQ(Read(kHeadPhone, u"DH_Mode"), 2);
}

TEST_F(DolbyDtsPagesTest, SwitchingOnTurnsTheHeadphoneVirtualiserOffAndTheFoldDownIsHeardAgain) {
  Start("partner_codec_b", 0x2, {kHeadPhone});
  ExternalSet(kHeadPhone, u"TERVIS_HPSPK_USEHP", 1);
  ExternalSet(kHeadPhone, u"Enable_TERVIS_HPSPK_LFX", 1);
  // The virtualiser has to be running in the driver beforehand, or finding it off after the click
  // would prove nothing.
  ASSERT_EQ(ReadDriver(kHeadPhone, "surround").number, 1);
  // The virtualiser's crossfeed brings the front-left channel to the right ear.
  const std::string file = WriteFrontLeft51File();
  const auto virtualised = Play51File(file);
  // The right ear must be loud first; its silence after the click is then evidence that the
  // crossfeed has stopped.
  ASSERT_TRUE(Loud(virtualised.second));

  ASSERT_TRUE(OpenPage(u"HeadPhoneDolbyHPVS"));
  ExpectDependents(false);
  // Discards what the setup and the opening of the page left behind, so the lists below hold only
  // what the click causes.
  TakeWrites();
  TakeReports();
  Click(u"BtnEnableDolbySurroundEffect");
  Settle();
  // The page writes its own switch first and turns its rivals off only afterwards. This order is
  // what leaves the rivals alone when the switch write is refused, as the last part of this test
  // checks.
  EXPECT_EQ(TakeWrites(), (std::vector<std::string>{"Enable_DHDVS_LFX=1 on 7", "Enable_SURRSENS_LFX=0 on 7",
                                                    "Enable_TERVIS_HPSPK_LFX=0 on 7"}));
  // Reports come in the other order: rivals first, the page's own switch last. Channel copy is
  // reported although no write of its key appears above.
  EXPECT_EQ(TakeReports(), (std::vector<Report>{{u"Enable_SURRSENS_LFX", TRUE},
                                                {u"Enable_TERVIS_HPSPK_LFX", TRUE},
                                                {u"Enable_Channel_COPY_LFX", TRUE},
                                                {u"Enable_DHDVS_LFX", TRUE}}));
  EXPECT_EQ(ReadDriver(kHeadPhone, "surround").number, 0);
  // The tone exists on front left only, so with the plain fold-down the left side stays loud and
  // the right falls below a ten-thousandth of it.
  const auto plain = Play51File(file);
  EXPECT_TRUE(Loud(plain.first));
  EXPECT_TRUE(Quiet(plain.second, plain.first));
  EXPECT_TRUE(Checked(u"BtnEnableDolbySurroundEffect"));
  ExpectDependents(true);

  // Off again: the switch alone.
  Click(u"BtnEnableDolbySurroundEffect");
  Settle();
  // Switching off writes no rival key, so a virtualiser that was turned off earlier does not come
  // back.
  EXPECT_EQ(TakeWrites(), (std::vector<std::string>{"Enable_DHDVS_LFX=0 on 7"}));
  EXPECT_EQ(TakeReports(), (std::vector<Report>{{u"Enable_DHDVS_LFX", TRUE}}));
  EXPECT_FALSE(Checked(u"BtnEnableDolbySurroundEffect"));
  ExpectDependents(false);

  // A refused switch write: no conflict key is touched and the switch shows off.
  ScriptResult(u"HeadPhone", u"Enable_DHDVS_LFX", 5);
  Click(u"BtnEnableDolbySurroundEffect");
  Settle();
  // The refused write is still listed, because the list holds attempts. The missing rival writes
  // and the empty reports show that the handler stopped after the failure.
  EXPECT_EQ(TakeWrites(), (std::vector<std::string>{"Enable_DHDVS_LFX=1 on 7"}));
  EXPECT_TRUE(TakeReports().empty());
  EXPECT_FALSE(Checked(u"BtnEnableDolbySurroundEffect"));
}

TEST_F(DolbyDtsPagesTest, ModePicturesFollowTheChosenProcessingAndItsMode) {
  Start("partner_codec_b", 0x2, {kHeadPhone});
  ExternalSet(kHeadPhone, u"Enable_DHDVS_LFX", 1);
  ExternalSet(kHeadPhone, u"DHDVS_USEDH", 0);
  // Both modes are non-zero and differ from each other, so a page that mixed up the two keys or
  // fell back to a default would show the wrong picture.
  ExternalSet(kHeadPhone, u"DVS_Mode", 1);
  ExternalSet(kHeadPhone, u"DH_Mode", 2);
  ASSERT_TRUE(OpenPage(u"HeadPhoneDolbyHPVS"));
  struct Case {
    const char16_t* picture;
    bool visible;
  };
  auto expectPictures = [&](std::vector<Case> cases) {
    for (const Case& c : cases)
      EXPECT_EQ(Visible(c.picture), c.visible) << std::string(c.picture, c.picture + 10);
  };
  // Only the group chosen by DHDVS_USEDH shows a mode picture: 0 selects the virtual speaker,
  // whose mode 1 is the large one.
  expectPictures({{u"BSDHP", false}, {u"ImgHPDH1", false}, {u"ImgHPDH2", false}, {u"ImgHPDH3", false},
                  {u"BSDVS", true}, {u"ImgVSSmall", false}, {u"ImgVSLarge", true}});
  EXPECT_TRUE(Checked(u"BtnEnableVS"));
  EXPECT_TRUE(Checked(u"BtnVSLarge"));
  EXPECT_FALSE(Checked(u"BtnEnableHP"));
  EXPECT_FALSE(Checked(u"BtnVSSmall"));
  // The headphone mode's button follows DH_Mode even while that group is not chosen; mode 2 is the
  // third button.
  EXPECT_TRUE(Checked(u"BtnHPDH3"));
  // On screen: the large speaker picture (orange) and the group behind the virtual speaker (blue); the
  // headphone group shows the page's own background.
  Screenshot("dolby_hpvs_large");
  const COLORREF large = PixelAt(u"ImgVSLarge", 0, -20);
  // The checks take red from bits 16 to 23, green from bits 8 to 15 and blue from the low byte. A
  // pixel of 0xE08020 passes as orange: E0 is above B0, 80 above 70, and 20 below 60.
  EXPECT_TRUE(((large >> 16) & 0xFF) > 0xB0 && ((large >> 8) & 0xFF) > 0x70 && (large & 0xFF) < 0x60) << std::hex
                                                                                                    << large;
  const COLORREF chosen = PixelAt(u"BSDVS"), other = PixelAt(u"BSDHP");
  // Blue has to exceed red by more than 40, so a neutral grey fails. For 0x3060C0 that is 192
  // against 48 + 40 = 88.
  EXPECT_TRUE((chosen & 0xFF) > ((chosen >> 16) & 0xFF) + 40) << std::hex << chosen;
  EXPECT_NE(other, chosen) << std::hex << other;

  // A mode write the stand-in refuses is still reported and leaves the driver's mode, which the next
  // refresh shows again.
  TakeReports();
  ScriptResult(u"HeadPhone", u"DVS_Mode", 5);
  Click(u"BtnVSSmall");
  Settle();
  ClearScript(u"HeadPhone", u"DVS_Mode");
  // The second value of a report is FALSE for a parameter such as a mode, and TRUE for an on/off
  // switch such as Enable_DHDVS_LFX.
  EXPECT_EQ(TakeReports(), (std::vector<Report>{{u"DVS_Mode", FALSE}}));
  EXPECT_EQ(Read(kHeadPhone, u"DVS_Mode"), 1);
  // The refresh is called by hand here to bring the buttons and the picture back to the driver's
  // mode 1.
  RunOnUi([&] { PageHandler()->OnInitialize(); });
  EXPECT_TRUE(Checked(u"BtnVSLarge"));
  EXPECT_FALSE(Checked(u"BtnVSSmall"));
  EXPECT_TRUE(Visible(u"ImgVSLarge"));

  // The headphone processing: its group and the picture of its mode; reported as a parameter.
  Click(u"BtnEnableHP");
  Settle();
  EXPECT_EQ(Read(kHeadPhone, u"DHDVS_USEDH"), 1);
  EXPECT_EQ(TakeReports(), (std::vector<Report>{{u"DHDVS_USEDH", FALSE}}));
  // DH_Mode was set to 2 at the start and has not been touched since, so choosing the headphone
  // group brings up its third picture.
  expectPictures({{u"BSDHP", true}, {u"ImgHPDH1", false}, {u"ImgHPDH2", false}, {u"ImgHPDH3", true},
                  {u"BSDVS", false}, {u"ImgVSSmall", false}, {u"ImgVSLarge", false}});
  Click(u"BtnHPDH1");
  Settle();
  // Buttons are numbered from 1 and modes from 0, so BtnHPDH1 writes 0.
  EXPECT_EQ(Read(kHeadPhone, u"DH_Mode"), 0);
  EXPECT_EQ(TakeReports(), (std::vector<Report>{{u"DH_Mode", FALSE}}));
  expectPictures({{u"ImgHPDH1", true}, {u"ImgHPDH3", false}});
  EXPECT_TRUE(Checked(u"BtnHPDH1"));
  EXPECT_FALSE(Checked(u"BtnHPDH3"));
}

TEST_F(DolbyDtsPagesTest, TickComparisonLooksPastTheSwitchOnlyWhileItIsOn) {
  Start("partner_codec_b");
  // Known values are set before the page opens, so the values it loads are the ones that the later
  // changes are compared with.
  ExternalSet(kHeadPhone, u"Enable_DHDVS_LFX", 0);
  ExternalSet(kHeadPhone, u"DH_Mode", 0);
  ASSERT_TRUE(OpenPage(u"HeadPhoneDolbyHPVS"));
  ExternalSet(kHeadPhone, u"DH_Mode", 1);
  // With the switch off, a changed mode does not make the page stale.
  EXPECT_FALSE(PageIsStale());
  ExternalSet(kHeadPhone, u"Enable_DHDVS_LFX", 1);
  // The switch itself now differs from what the page loaded, which is enough on its own. The
  // refresh that follows takes in both changes, and from then on a mode change alone counts.
  EXPECT_TRUE(PageIsStale());
  RunOnUi([&] { PageHandler()->OnInitialize(); });
  EXPECT_FALSE(PageIsStale());
  ExternalSet(kHeadPhone, u"DVS_Mode", 1);
  EXPECT_TRUE(PageIsStale());
}

TEST_F(DolbyDtsPagesTest, SixSpeakerChannelsWarnOnTheSpeakerPageOnlyAndItsButtonOpensTheSettingPage) {
  Start("ref_a_codec_a", 0x2, {kSpeaker, kHeadPhone});
  // Six channels go to the speaker only, which gives the two endpoints different channel counts.
  SetChannels(kSpeaker, 6);
  std::u16string defaultRender;
  RunOnUi([&] { defaultRender = Driver()->GetDefaultRenderName(); });
  // A precondition for the headphone part. If the headphone were the default device, a page that
  // looked at the default device's channels instead of its own would pass unnoticed.
  ASSERT_EQ(defaultRender, u"Speaker");
  EXPECT_TRUE(Offered(u"SpeakerDolbyHPVS"));
  EXPECT_TRUE(Offered(u"HeadPhoneDolbyHPVS"));

  // The headphone runs two channels while the default render device runs six: its page works, also after
  // the refresh a click makes.
  ASSERT_TRUE(OpenPage(u"HeadPhoneDolbyHPVS"));
  EXPECT_TRUE(Visible(u"MainContent"));
  EXPECT_FALSE(Visible(u"WarningContent"));
  Click(u"BtnEnableDolbySurroundEffect");
  Settle();
  EXPECT_EQ(Read(kHeadPhone, u"Enable_DHDVS_LFX"), 1);
  EXPECT_TRUE(Visible(u"MainContent"));
  EXPECT_FALSE(Visible(u"WarningContent"));
  EXPECT_TRUE(Visible(u"BtnEnableDolbySurroundEffect"));
  ExpectDependents(true);

  // Cleared just before the page opens, so the check for Dolby writes covers only the opening of a
  // page that shows the warning.
  ClearJournal();
  ASSERT_TRUE(OpenPage(u"SpeakerDolbyHPVS"));
  EXPECT_TRUE(Visible(u"WarningContent"));
  EXPECT_FALSE(Visible(u"MainContent"));
  EXPECT_TRUE(WritesOf(kDolbyKeys).empty());
  Click(u"ChannelsSetting");
  Settle();
  // Asserted because the next line dereferences the handler after the click has changed pages.
  ASSERT_NE(PageHandler(), nullptr);
  EXPECT_EQ(PageHandler()->GetName(), u"SpeakerSettingHandler");
}

// The tick's comparison sees what another program changes on the switched-on surround sensation page,
// each key it shows, and not what the page writes itself; switched off, only the switch counts.
TEST_F(DolbyDtsPagesTest, SurroundSensationSeesAnotherProgramsChangesAndNotItsOwn) {
  Start("partner_codec_b");
  // The switch must be on before the page opens, because with it off a change to the other keys
  // would not count.
  ExternalSet(kHeadPhone, u"Enable_SURRSENS_LFX", 1);
  ASSERT_TRUE(OpenPage(u"HeadPhoneDTSSS"));
  EXPECT_FALSE(PageIsStale());
  // This click also turns voice clarity on, so the 0 in the table below is a real change.
  Click(u"DTSVoiceClarity");
  Settle();
  EXPECT_FALSE(PageIsStale()) << "the page's own write";
  const struct {
    const char16_t* key;
    int32_t value;
  } changes[] = {{u"SURRSENS_CONTENTTYPE", 1},         {u"SURRSENS_EXPFACTOR", 3},
                 {u"ENABLE_SURRSENS_DIALOGCLARITY", 0}, {u"SURRSENS_DIALOGCLARITY_GAIN", 7},
                 {u"SURRSENS_SPEAKERANGLE", 2},         {u"SURRSENS_MIXLFE", 1},
                 {u"Enable_SURRSENS_USEHP", -1},        {u"Enable_SURRSENS_LFX", 0}};  // -1: the other one
  // The switch comes last in the table because turning it off hides changes to all the other keys.
  // An entry of -1 becomes 1 minus the current value, so a 0 turns into 1 and a 1 into 0, and the
  // change is real from either state.
  for (const auto& change : changes) ExpectSeenFromOutsideThenRefreshed(kHeadPhone, change.key, change.value < 0 ? 1 - Read(kHeadPhone, change.key) : change.value);
  // The loop left this key at 3, so 1 is a real difference, and it is ignored only because the
  // switch is now off.
  ExternalSet(kHeadPhone, u"SURRSENS_EXPFACTOR", 1);
  EXPECT_FALSE(PageIsStale()) << "a change behind the switched-off page";
}

TEST_F(DolbyDtsPagesTest, SurroundSensationOpensOnHeadphoneOutputAndSwitchesItsRivalsOff) {
  Start("partner_codec_b");
  // The output choice is set before the page opens, so the page has to pick it up from the driver
  // instead of showing speaker output.
  ExternalSet(kSpeaker, u"Enable_SURRSENS_USEHP", 1);
  ExternalSet(kSpeaker, u"TERVIS_HPSPK_USEHP", 0);
  ExternalSet(kSpeaker, u"Enable_TERVIS_HPSPK_LFX", 1);
  // The rival must be active in the driver first, so that the 0 read after the click shows it was
  // switched off.
  ASSERT_EQ(ReadDriver(kSpeaker, "surround").number, 1);
  ASSERT_TRUE(OpenPage(u"SpeakerDTSSS"));
  EXPECT_TRUE(Checked(u"ModeHeadphone"));
  EXPECT_FALSE(Checked(u"ModeSpeaker"));
  EXPECT_TRUE(Visible(u"DiagramHeadphone"));
  EXPECT_FALSE(Visible(u"DiagramSpeaker"));
  // The first two canvases are disabled because headphone output is chosen, the third because the
  // effect's own switch is off. The steps below enable them separately.
  EXPECT_FALSE(Enabled(u"CanvasExpanFactor"));
  EXPECT_FALSE(Enabled(u"CanvasSpeakerAngle"));
  EXPECT_FALSE(Enabled(u"CanvasEnableDTSSS"));

  TakeWrites();
  TakeReports();
  Click(u"EnableDTSSS");
  Settle();
  // The same pattern as on the Dolby page: the page's own switch first, then its rivals, here on
  // endpoint 1, the speaker.
  EXPECT_EQ(TakeWrites(), (std::vector<std::string>{"Enable_SURRSENS_LFX=1 on 1", "Enable_DHDVS_LFX=0 on 1",
                                                    "Enable_TERVIS_HPSPK_LFX=0 on 1"}));
  EXPECT_EQ(TakeReports(), (std::vector<Report>{{u"Enable_DHDVS_LFX", TRUE},
                                                {u"Enable_TERVIS_HPSPK_LFX", TRUE},
                                                {u"Enable_Channel_COPY_LFX", TRUE},
                                                {u"Enable_SURRSENS_LFX", TRUE}}));
  EXPECT_EQ(ReadDriver(kSpeaker, "surround").number, 0);
  EXPECT_TRUE(Checked(u"EnableDTSSS"));
  EXPECT_TRUE(Enabled(u"CanvasEnableDTSSS"));

  // Speaker output: its picture, and the two speaker canvases enabled.
  Click(u"ModeSpeaker");
  Settle();
  EXPECT_EQ(Read(kSpeaker, u"Enable_SURRSENS_USEHP"), 0);
  EXPECT_TRUE(Visible(u"DiagramSpeaker"));
  EXPECT_FALSE(Visible(u"DiagramHeadphone"));
  EXPECT_TRUE(Enabled(u"CanvasExpanFactor"));
  EXPECT_TRUE(Enabled(u"CanvasSpeakerAngle"));
  EXPECT_EQ(TakeReports(), (std::vector<Report>{{u"Enable_SURRSENS_USEHP", FALSE}}));
  Screenshot("surround_sensation_speakers");

  // Slider positions are truncated toward zero and reported as parameters.
  struct Case {
    const char16_t* slider;
    float position;
    LPCWSTR key;
    int32_t written;
  };
  // 12.7 and 3.9 tell truncation from rounding, which would give 13 and 4. 7.2 gives 7 either way.
  for (const Case& c : {Case{u"PhysicalSpeakerAngle", 12.7f, u"SURRSENS_SPEAKERANGLE", 12},
                        {u"SoundStageExpansionFactor", 3.9f, u"SURRSENS_EXPFACTOR", 3},
                        {u"DTSVoiceClarityGain", 7.2f, u"SURRSENS_DIALOGCLARITY_GAIN", 7}}) {
    BOOL handled = FALSE;
    // The handler is called directly with an exact position, so the fraction does not depend on
    // where a drag would land.
    RunOnUi([&] { handled = PageHandler()->OnSliderPosChanged(c.slider, c.position, 0); });
    EXPECT_TRUE(handled);
    EXPECT_EQ(Read(kSpeaker, c.key), c.written);
    EXPECT_EQ(TakeReports(), (std::vector<Report>{{c.key, FALSE}}));
  }

  // A refused slider write is reported all the same.
  ScriptResult(u"Speaker", u"SURRSENS_EXPFACTOR", 5);
  RunOnUi([&] { PageHandler()->OnSliderPosChanged(u"SoundStageExpansionFactor", 8.0f, 0); });
  ClearScript(u"Speaker", u"SURRSENS_EXPFACTOR");
  // 3 is what the loop above wrote, so the refused 8 never reached the driver.
  EXPECT_EQ(Read(kSpeaker, u"SURRSENS_EXPFACTOR"), 3);
  EXPECT_EQ(TakeReports(), (std::vector<Report>{{u"SURRSENS_EXPFACTOR", FALSE}}));

  // Voice clarity: a write that succeeds enables the gain's canvas; a refused one leaves it as it was.
  Click(u"DTSVoiceClarity");
  Settle();
  EXPECT_EQ(Read(kSpeaker, u"ENABLE_SURRSENS_DIALOGCLARITY"), 1);
  EXPECT_TRUE(Enabled(u"CanvasDTSVoiceClarityGain"));
  EXPECT_EQ(TakeReports(), (std::vector<Report>{{u"ENABLE_SURRSENS_DIALOGCLARITY", FALSE}}));
  // The next click would switch voice clarity off. Since the write is refused, the gain's canvas
  // stays enabled and nothing is reported, unlike a slider, which reports either way.
  ScriptResult(u"Speaker", u"ENABLE_SURRSENS_DIALOGCLARITY", 5);
  Click(u"DTSVoiceClarity");
  Settle();
  EXPECT_TRUE(Enabled(u"CanvasDTSVoiceClarityGain"));
  EXPECT_TRUE(TakeReports().empty());
  ClearScript(u"Speaker", u"ENABLE_SURRSENS_DIALOGCLARITY");

  // Off: the switch alone, the canvas disabled.
  TakeWrites();
  Click(u"EnableDTSSS");
  Settle();
  // As on the Dolby page, switching off touches no rival key.
  EXPECT_EQ(TakeWrites(), (std::vector<std::string>{"Enable_SURRSENS_LFX=0 on 1"}));
  EXPECT_FALSE(Enabled(u"CanvasEnableDTSSS"));
}

TEST_F(DolbyDtsPagesTest, SurroundSensationDefaultsWriteFiveForTheAngleAndZeroElsewhereOnce) {
  Start("partner_codec_b");
  ClearJournal();
  // Called directly, without opening a page, so the list holds exactly the writes of this call.
  RunOnUi([] { CDTSSSHandler::EnsureEndpointDefaults(kHeadPhone); });
  EXPECT_EQ(TakeWrites(), (std::vector<std::string>{
                              "Enable_SURRSENS_LFX=0 on 7", "Enable_SURRSENS_USEHP=0 on 7",
                              "SURRSENS_CONTENTTYPE=0 on 7", "SURRSENS_EXPFACTOR=0 on 7",
                              "ENABLE_SURRSENS_DIALOGCLARITY=0 on 7", "SURRSENS_DIALOGCLARITY_GAIN=0 on 7",
                              "SURRSENS_MIXLFE=0 on 7", "SURRSENS_SPEAKERANGLE=5 on 7"}));
  // The values written by the first call now read back, so a second call has nothing to fill in.
  RunOnUi([] { CDTSSSHandler::EnsureEndpointDefaults(kHeadPhone); });
  EXPECT_TRUE(TakeWrites().empty());
  // A stereo page shows them: speaker output, movie content, the angle at 5.
  ASSERT_TRUE(OpenPage(u"HeadPhoneDTSSS"));
  // USEHP at 0 selects speaker output and content type 0 selects movie, so the zeros written above
  // account for both checked buttons.
  EXPECT_TRUE(Checked(u"ModeSpeaker"));
  EXPECT_TRUE(Checked(u"ContentTypeMovie"));
  EXPECT_FLOAT_EQ(SliderValue(u"PhysicalSpeakerAngle"), 5.0f);
  EXPECT_FALSE(Checked(u"EnableDTSSS"));
}

TEST_F(DolbyDtsPagesTest, TheFourPagesPassTheLint) {
  Boot("partner_codec_b");
  // Each row gives a control's name, its markup type and, for radio buttons, the group. The group
  // matters because buttons in one group exclude each other: the choice of processing and the
  // modes of each processing must stay in separate groups.
  std::vector<ExpectedElement> dolby = {{u"MainContent", u"Canvas"},
                                        {u"WarningContent", u"Canvas"},
                                        {u"ChannelsSetting", u"Button"},
                                        {u"TitleDolbyHPVS", u"TextBlock"},
                                        {u"TitleCheckDolbyHPVS", u"TextBlock"},
                                        {u"BtnEnableDolbySurroundEffect", u"CheckBox"},
                                        {u"BtnEnableHP", u"RadioButton", u"DolbyProcessing"},
                                        {u"BtnEnableVS", u"RadioButton", u"DolbyProcessing"},
                                        {u"TitleCheckDolbyHP", u"TextBlock"},
                                        {u"TitleCheckDolbyVS", u"TextBlock"},
                                        {u"LogoHP", u"Image"},
                                        {u"LogoVS", u"Image"},
                                        {u"BSDHP", u"Image"},
                                        {u"BSDVS", u"Image"},
                                        {u"BtnVSSmall", u"RadioButton", u"DolbyVSMode"},
                                        {u"BtnVSLarge", u"RadioButton", u"DolbyVSMode"}};
  // The three headphone modes share a group of their own, so choosing one does not clear the
  // speaker mode.
  for (const char16_t* button : {u"BtnHPDH1", u"BtnHPDH2", u"BtnHPDH3"})
    dolby.push_back({button, u"RadioButton", u"DolbyHPMode"});
  for (const char16_t* picture : {u"ImgHPDH1", u"ImgHPDH2", u"ImgHPDH3", u"ImgVSSmall", u"ImgVSLarge"})
    dolby.push_back({picture, u"Image"});
  const std::vector<ExpectedElement> dts = {{u"MainContent", u"Canvas"},
                                            {u"WarningContent", u"Canvas"},
                                            {u"ChannelsSetting", u"Button"},
                                            {u"EnableDTSSS", u"CheckBox"},
                                            {u"CanvasEnableDTSSS", u"Canvas"},
                                            {u"ModeSpeaker", u"RadioButton", u"DTSSSOutput"},
                                            {u"ModeHeadphone", u"RadioButton", u"DTSSSOutput"},
                                            {u"DiagramSpeaker", u"Image"},
                                            {u"DiagramHeadphone", u"Image"},
                                            {u"ContentTypeMovie", u"RadioButton", u"DTSSSContent"},
                                            {u"ContentTypeMusic", u"RadioButton", u"DTSSSContent"},
                                            {u"SoundStageExpansionFactor", u"Slider"},
                                            {u"PhysicalSpeakerAngle", u"Slider"},
                                            {u"CanvasExpanFactor", u"Canvas"},
                                            {u"CanvasSpeakerAngle", u"Canvas"},
                                            {u"MixLFEChanneltoOutput", u"CheckBox"},
                                            {u"DTSVoiceClarity", u"CheckBox"},
                                            {u"DTSVoiceClarityGain", u"Slider"},
                                            {u"CanvasDTSVoiceClarityGain", u"Canvas"}};
  // One expected list serves both endpoints, so the speaker and headphone versions of a page must
  // offer the same names, types and groups. An element added to only one of them does not belong
  // in these lists.
  for (const char16_t* endpoint : {u"Speaker", u"HeadPhone"}) {
    const std::u16string prefix = endpoint;
    // Comparing with an empty list, instead of testing for emptiness, makes a failure print every
    // complaint of the lint.
    EXPECT_EQ(page_kit::LintPage(App(), prefix + u"DolbyHPVS", dolby), std::vector<std::string>{});
    EXPECT_EQ(page_kit::LintPage(App(), prefix + u"DTSSS", dts), std::vector<std::string>{});
  }
}

}  // namespace
