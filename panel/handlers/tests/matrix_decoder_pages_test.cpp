// The speaker's two matrix decoder pages in the panel's main window on the booted card: the switch with the
// effects it turns off (heard at the rear jack), the controls each mode enables, the fan and gradient that
// follow the sliders (on screen), the reports, the reset, refused writes and failed reads, and the lint.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "panel/handlers/matrix_decoder_handlers.h"
#include "panel/handlers/tests/page_test_kit.h"
#include "panel/shell/driver_instance.h"
#include "panel/ui/window/layer_wnd.h"
#include "panel/ui/controls/skin_button.h"
#include "panel/ui/controls/skin_ctrl.h"
#include "panel/ui/controls/skin_shape.h"
#include "panel/ui/controls/skin_slider.h"

namespace {

using page_kit::ExpectedElement;
using page_kit::kSpeaker;
using page_kit::Report;

// Drives the two decoder pages as a user would and checks the outcome on several sides: the driver
// writes, the reports, the state of the controls, pixels on screen and the sound at the rear jack.
// The two DecoderPage records hold what differs between the pages, so one test body can loop over
// both. A test calls Start() first, sets keys in the driver, opens the page, and drops the writes
// and reports recorded so far before the action it checks. Calls that touch the driver or a page
// handler directly go through RunOnUi.
const std::vector<std::u16string> kPLIIxTable = {
    u"BtnEnableDolby_PLIIx", u"ProLogic_Logo", u"BtnMusicMode", u"BtnMovieMode", u"CenterGain",
    u"Dimension",            u"BtnReset",      u"Fan",          u"Shape",        u"BtnPanorama",
    u"Panorama",             u"FanNarrow",     u"FanWide",      u"CircleFront",  u"CircleBack",
    u"Circle",               u"Speaker_L",     u"Speaker_C",    u"Speaker_W",    u"Speaker_R",
    u"Speaker_Ls",           u"Speaker_Rs",    u"Speaker_Lb",   u"Speaker_Rb",   u"Speaker_Head"};
// The order of both tables matters. The switch comes first, which the lint uses to pick its kind,
// and the first four entries are the ones that stay enabled in Movie mode.
const std::vector<std::u16string> kNeoPCTable = {
    u"BtnEnableDTSNeoPC", u"NeoPC_Logo", u"BtnMusicMode", u"BtnMovieMode", u"CenterGain", u"Dimension",
    u"BtnReset",          u"Fan",        u"Shape",        u"FanNarrow",    u"FanWide",    u"CircleFront",
    u"CircleBack",        u"Circle",     u"Speaker_L",    u"Speaker_C",    u"Speaker_W",  u"Speaker_R",
    u"Speaker_Ls",        u"Speaker_Rs", u"Speaker_Lb",   u"Speaker_Rb",   u"Speaker_Head"};

// One decoder page as the tests drive it.
struct DecoderPage {
  const char16_t* window;
  const char16_t* switchButton;
  const char16_t* switchKey;
  // Holds 0 for Movie mode and 1 for Music mode on both pages.
  const char16_t* modeKey;
  const char16_t* centreKey;
  const char16_t* dimensionKey;
  // Points at one of the tables above, so the tests can compare the enabled controls with it,
  // entry by entry and in the same order.
  const std::vector<std::u16string>* table;
};
const DecoderPage kPLIIx{u"SpeakerDolbyPLIIx",         u"BtnEnableDolby_PLIIx",    u"Enable_PLIIX_LFX", u"PLIIX_MODE",
                         u"PLIIX_SLIDER_CENTERWIDTH", u"PLIIX_SLIDER_DIMENSION", &kPLIIxTable};
const DecoderPage kNeoPC{u"SpeakerDTSNeoPC",          u"BtnEnableDTSNeoPC",     u"Enable_NEOPC_LFX", u"NEOPC_MODE",
                         u"NEOPC_SLIDER_CENTERGAIN", u"NEOPC_SLIDER_DIMENSION", &kNeoPCTable};

// Within a few steps a channel, for colours a gradient or a clip edge may round.
bool Near(COLORREF colour, COLORREF target) {
  // Compares the three colour bytes one by one. A difference of 8 still passes and 9 does not.
  for (int shift : {0, 8, 16}) {
    const int a = static_cast<int>((colour >> shift) & 0xFF), b = static_cast<int>((target >> shift) & 0xFF);
    if (a - b > 8 || b - a > 8) return false;
  }
  return true;
}

// Cuts each UTF-16 unit down to one char, which keeps the text intact only for ASCII, as the
// window and key names here are.
std::string Narrow(const std::u16string& text) { return std::string(text.begin(), text.end()); }

// Keeps the matching writes in the order they were made, so a test can still compare the sequence.
std::vector<std::string> Only(const std::vector<std::string>& writes, const std::string& part) {
  std::vector<std::string> kept;
  for (const std::string& write : writes)
    if (write.find(part) != std::string::npos) kept.push_back(write);
  return kept;
}

class MatrixDecoderTest : public page_kit::PageTest {
 protected:
  // Boots the card with the decoder's licence bit added to the speaker's feature words (or not), brings
  // the panel up and sets the speaker's channel count.
  void Start(const char* card, int channels, bool licensed = true) {
    Boot(card);
    // Scripted before the panel starts, so that its startup already finds the decoder licensed and
    // writes the defaults.
    if (licensed) Script(u"Speaker", u"Caps1", u"0x8");
    StartPanel();
    SetChannels(kSpeaker, channels);
  }
  void SetKey(const std::u16string& key, int32_t value) {
    // A failed ASSERT inside the lambda leaves only the lambda. The test is marked as failed, but
    // the caller runs on.
    RunOnUi([&] { ASSERT_EQ(Driver()->SetPropertyOnEndpoint(kSpeaker, key.c_str(), &value, 1, 4, nullptr, 0, 0), 0); });
  }
  int32_t Key(const std::u16string& key) {
    int32_t value = -1;
    RunOnUi([&] {
      void* buffer = &value;
      // A failed read gives -1, which no key in these tests holds, so it cannot pass for a stored
      // 0.
      if (Driver()->GetPropertyOnEndpoint(kSpeaker, key.c_str(), &buffer, 1, 4, nullptr, 0, 0, 0, 0) != 0) value = -1;
    });
    return value;
  }
  bool Checked(const std::u16string& name) {
    // A name without such a button reads as unchecked.
    auto* button = ControlAs<CxSkinButton>(name);
    return button && button->GetCheck();
  }
  std::vector<std::u16string> EnabledEntries(const DecoderPage& page) {
    // Follows the table's order, not the page's, so the result compares directly with the table or
    // with its first entries.
    std::vector<std::u16string> enabled;
    for (const std::u16string& name : *page.table)
      if (Enabled(name)) enabled.push_back(name);
    return enabled;
  }
  int FanAngleShown() {
    auto* fan = ControlAs<CxSkinCtrl>(u"Fan");
    // A missing control gives -1, which lies outside the 10 to 90 degrees the sliders can set.
    return fan ? fan->GetClipAngle() : -1;
  }
  double GradientMiddleStop() {
    auto* shape = ControlAs<CxSkinShape>(u"Shape");
    // Expects exactly three stops and returns the middle one's offset. Anything else gives -1,
    // which cannot be mistaken for an offset between 0 and 1.
    return shape && shape->GetStops().size() == 3 ? shape->GetStops()[1]->m_dOffset : -1;
  }
  // A 1 kHz stereo tone played into the speaker, as the rear jack's left channel hears it.
  double RearLevelDb() { return LevelDb(PlayToneAndRecord(kSpeaker, 1000, 300, 0x04)); }
  // Opens the page with the decoder on in Music mode.
  void OpenOnInMusic(const DecoderPage& page) {
    // Both keys are set before the page opens, so it comes up with the decoder on and all controls
    // enabled, the sliders among them.
    SetKey(page.switchKey, 1);
    SetKey(page.modeKey, 1);
    ASSERT_TRUE(OpenPage(page.window, TRUE));
    ASSERT_TRUE(Visible(u"MainContent"));
    // Drops what the setup and the opening have recorded, so the caller's next TakeWrites and
    // TakeReports show only its own actions.
    TakeWrites();
    TakeReports();
  }
};

TEST_F(MatrixDecoderTest, LicensedDecoderIsOfferedAndWritesItsDefaultsOnlyAtTheFirstStart) {
  Start("ref_a_codec_a", 8);
  // Starts at the value that would fail the check, so the result has to come from the driver. The
  // unlicensed test starts from 1 for the same reason.
  int offered = 0;
  RunOnUi([&] { offered = Driver()->IsFeatureSupported(u"SpeakerDolbyPLIIx"); });
  EXPECT_NE(offered, 0);
  // Filtered to this decoder's keys, so other writes made during the start do not count.
  const std::vector<std::string> first = Only(TakeWrites(), "PLIIX");
  EXPECT_EQ(first, (std::vector<std::string>{"Enable_PLIIX_LFX=0 on 1", "PLIIX_MODE=0 on 1", "PLIIX_PANORAMA=0 on 1",
                                             "PLIIX_SLIDER_CENTERWIDTH=4 on 1", "PLIIX_SLIDER_DIMENSION=7 on 1"}));
  // Only the panel restarts. The card stays booted and still holds the values from the first
  // start, so there is nothing left to write.
  StopPanel();
  StartPanel();
  EXPECT_TRUE(Only(TakeWrites(), "PLIIX").empty());
}

TEST_F(MatrixDecoderTest, UnlicensedDecoderIsNotOffered) {
  Start("ref_a_codec_a", 8, false);
  int offered = 1;
  RunOnUi([&] { offered = Driver()->IsFeatureSupported(u"SpeakerDolbyPLIIx"); });
  EXPECT_EQ(offered, 0);
  EXPECT_TRUE(Only(TakeWrites(), "PLIIX").empty());
}

TEST_F(MatrixDecoderTest, NeoPCDefaultsCalledDirectlyWriteOnceWhileTheSwitchCannotBeRead) {
  Start("ref_a_codec_a", 8);
  // Drops the writes of the start, so the list below belongs to the direct call alone.
  TakeWrites();
  RunOnUi([] { CSpeakerDTSNeoPCHandler::EnsureEndpointDefaults(kSpeaker); });
  EXPECT_EQ(TakeWrites(), (std::vector<std::string>{"Enable_NEOPC_LFX=0 on 1", "NEOPC_MODE=0 on 1",
                                                    "NEOPC_SLIDER_CENTERGAIN=5 on 1", "NEOPC_SLIDER_DIMENSION=7 on 1"}));
  // The first call has stored the switch, so this one can read it and leaves all four keys alone.
  RunOnUi([] { CSpeakerDTSNeoPCHandler::EnsureEndpointDefaults(kSpeaker); });
  EXPECT_TRUE(TakeWrites().empty());
}

TEST_F(MatrixDecoderTest, SwitchingOnTurnsChannelCopyOffSoAStereoToneLeavesTheRearJack) {
  Start("ref_a_codec_a", 8);
  SetKey(u"Enable_Channel_COPY_LFX", 1);
  ASSERT_EQ(ReadDriver(kSpeaker, "channelcopy").number, 1);
  // Measured with channel copy on, as the level to compare with later. Without the check that the
  // tone really arrives, the drop at the end would prove nothing.
  const double copied = RearLevelDb();
  ASSERT_GT(copied, -40.0) << "channel copy brings the stereo tone to the rear jack";

  ASSERT_TRUE(OpenPage(u"SpeakerDolbyPLIIx", TRUE));
  ASSERT_TRUE(Visible(u"MainContent"));
  TakeWrites();
  TakeReports();
  Click(u"BtnEnableDolby_PLIIx");
  Settle();
  // The page's own switch is written first and the other effects are turned off after it. That
  // order lets a refused first write leave the others untouched.
  EXPECT_EQ(TakeWrites(), (std::vector<std::string>{"Enable_PLIIX_LFX=1 on 1", "Enable_NEOPC_LFX=0 on 1",
                                                    "Enable_Channel_COPY_LFX=0 on 1"}));
  // The reports come in a different order from the writes: the effects turned off first, the
  // page's own switch last.
  EXPECT_EQ(TakeReports(), (std::vector<Report>{{u"Enable_NEOPC_LFX", TRUE},
                                                {u"Enable_Channel_COPY_LFX", TRUE},
                                                {u"Enable_PLIIX_LFX", TRUE}}));
  EXPECT_TRUE(Checked(u"BtnEnableDolby_PLIIx"));
  EXPECT_EQ(ReadDriver(kSpeaker, "channelcopy").number, 0);
  // Measured against the earlier level: if the copied tone came in at -20 dB, it must now lie
  // below -80 dB.
  EXPECT_LT(RearLevelDb(), copied - 60.0);

  // A second click switches the decoder off and leaves the other effects alone.
  Click(u"BtnEnableDolby_PLIIx");
  Settle();
  EXPECT_EQ(TakeWrites(), (std::vector<std::string>{"Enable_PLIIX_LFX=0 on 1"}));
  EXPECT_EQ(TakeReports(), (std::vector<Report>{{u"Enable_PLIIX_LFX", TRUE}}));
}

TEST_F(MatrixDecoderTest, RefusedSwitchWriteTurnsNothingElseOffButStillRefreshesAndReports) {
  Start("ref_a_codec_a", 8);
  // Channel copy is on beforehand, so the test can tell whether the click wrongly turned it off.
  SetKey(u"Enable_Channel_COPY_LFX", 1);
  ASSERT_TRUE(OpenPage(u"SpeakerDolbyPLIIx", TRUE));
  TakeWrites();
  TakeReports();
  // Makes the driver answer this key with a nonzero result, which counts as failure. The attempted
  // write is still recorded, so it shows up in the list below.
  ScriptResult(u"Speaker", u"Enable_PLIIX_LFX", 5);
  Click(u"BtnEnableDolby_PLIIx");
  Settle();
  EXPECT_EQ(TakeWrites(), (std::vector<std::string>{"Enable_PLIIX_LFX=1 on 1"}));
  EXPECT_EQ(TakeReports(), (std::vector<Report>{{u"Enable_PLIIX_LFX", TRUE}}));
  // Still 1: as the decoder did not come on, the effect it would replace keeps running.
  EXPECT_EQ(ReadDriver(kSpeaker, "channelcopy").number, 1);
  EXPECT_EQ(EnabledEntries(kPLIIx), std::vector<std::u16string>{u"BtnEnableDolby_PLIIx"});
}

TEST_F(MatrixDecoderTest, TwoChannelsOpenTheWarningWhoseButtonOpensTheSpeakerSetting) {
  struct Case {
    int channels;
    bool warning;
  };
  Start("ref_a_codec_a", 2);
  for (const DecoderPage* page : {&kPLIIx, &kNeoPC}) {
    for (const Case& c : {Case{2, true}, Case{4, false}, Case{6, false}, Case{8, false}}) {
      // The channel count is set before each opening, and the page is opened anew for every count,
      // so each row sees the content chosen for its own count.
      SetChannels(kSpeaker, c.channels);
      ASSERT_TRUE(OpenPage(page->window, TRUE)) << Narrow(page->window);
      EXPECT_EQ(Visible(u"WarningContent"), c.warning) << Narrow(page->window) << " " << c.channels;
      EXPECT_EQ(Visible(u"MainContent"), !c.warning) << Narrow(page->window) << " " << c.channels;
    }
    // The loop ends at eight channels, where the warning is hidden. Two channels bring back the
    // warning and the button to click.
    SetChannels(kSpeaker, 2);
    ASSERT_TRUE(OpenPage(page->window, TRUE));
    Click(u"ChannelsSetting");
    Settle();
    // Stops the test before the next line would call GetName() through a null handler.
    ASSERT_NE(PageHandler(), nullptr);
    EXPECT_EQ(PageHandler()->GetName(), u"SpeakerSettingHandler") << Narrow(page->window);
  }
}

TEST_F(MatrixDecoderTest, EachModeEnablesItsControlsAndTheDecoderOffOnlyTheSwitch) {
  Start("ref_a_codec_a", 8);
  for (const DecoderPage* page : {&kPLIIx, &kNeoPC}) {
    // The page before this one ended with its own decoder switched off, so each round sets its
    // switch and mode itself.
    SetKey(page->switchKey, 1);
    SetKey(page->modeKey, 0);
    ASSERT_TRUE(OpenPage(page->window, TRUE));
    // The first four entries: the switch, the logo and the two mode buttons. The sliders, the
    // reset and the pictures belong to Music mode only.
    const std::vector<std::u16string> movie(page->table->begin(), page->table->begin() + 4);
    EXPECT_EQ(EnabledEntries(*page), movie) << Narrow(page->window);
    EXPECT_TRUE(Checked(u"BtnMovieMode"));

    TakeReports();
    Click(u"BtnMusicMode");
    Settle();
    EXPECT_EQ(EnabledEntries(*page), *page->table) << Narrow(page->window);
    EXPECT_TRUE(Checked(u"BtnMusicMode"));
    EXPECT_FALSE(Checked(u"BtnMovieMode"));
    EXPECT_EQ(Key(page->modeKey), 1);
    // A mode change is reported with FALSE, whereas the switches above are reported with TRUE.
    EXPECT_EQ(TakeReports(), (std::vector<Report>{{page->modeKey, FALSE}}));

    Click(page->switchButton);
    Settle();
    // With the decoder off even the mode buttons are disabled, leaving only the control that can
    // turn it on again.
    EXPECT_EQ(EnabledEntries(*page), std::vector<std::u16string>{page->switchButton}) << Narrow(page->window);
  }
}

TEST_F(MatrixDecoderTest, TheFanFollowsTheCentreSliderAndTheGradientTheDimensionOnScreen) {
  struct Case {
    const DecoderPage* page;
    float centre;
    int angle;
  };
  Start("ref_a_codec_a", 8);
  // Half the fan's angle, seen from its apex at the bottom middle: a point 30 pixels right of the middle
  // on its top row lies inside from about 42 degrees, one 60 pixels right from about 75 degrees.
  for (const Case& c : {Case{&kPLIIx, 4, 50}, Case{&kPLIIx, 8, 90}, Case{&kPLIIx, 0, 10}, Case{&kNeoPC, 5, 50},
                        Case{&kNeoPC, 10, 10}, Case{&kNeoPC, 0, 90}}) {
    const std::string label = Narrow(c.page->window) + " at " + std::to_string(c.centre);
    OpenOnInMusic(*c.page);
    EXPECT_EQ(DragSlider(u"CenterGain", c.centre), c.centre) << label;
    // The middle of the slider's range of 14, which puts the gradient's middle stop at 0.5 for
    // every row, whatever the fan does.
    EXPECT_EQ(DragSlider(u"Dimension", 7), 7.0f) << label;
    Settle();
    EXPECT_EQ(Key(c.page->centreKey), static_cast<int>(c.centre)) << label;
    EXPECT_EQ(FanAngleShown(), c.angle) << label;
    EXPECT_DOUBLE_EQ(GradientMiddleStop(), 0.5) << label;
    Screenshot("matrix_decoder_" + Narrow(c.page->window) + "_" + std::to_string(c.angle));
    // A COLORREF keeps red in its lowest byte, so this is red 0x20, green 0xA0 and blue 0xE0.
    const COLORREF fan = 0xE0A020;
    EXPECT_TRUE(Near(PixelAt(u"Fan", 0, -36), fan)) << label;
    // With the next line this tells the three angles apart: at 10 degrees neither side point is
    // inside the fan, at 50 only the nearer one, at 90 both.
    EXPECT_EQ(Near(PixelAt(u"Fan", 30, -36), fan), c.angle >= 50) << label;
    EXPECT_EQ(Near(PixelAt(u"Fan", 60, -36), fan), c.angle >= 90) << label;
    // The gradient's middle colour at the shape's centre; its ends stop 0.4 of the width to either side,
    // where the field's background shows as it does above the shape.
    EXPECT_TRUE(Near(PixelAt(u"Shape"), 0x7FE0B0)) << label;
    EXPECT_EQ(PixelAt(u"Shape", -95, 0), PixelAt(u"Shape", 0, -12)) << label;
  }
}

TEST_F(MatrixDecoderTest, DragNotificationsWriteAndOnlyTheReleaseReports) {
  Start("ref_a_codec_a", 8);
  for (const DecoderPage* page : {&kPLIIx, &kNeoPC}) {
    OpenOnInMusic(*page);
    DragSlider(u"Dimension", 12);
    Settle();
    const std::vector<std::string> writes = Only(TakeWrites(), Narrow(page->dimensionKey));
    // At least two writes show that the key is written during the drag and not just once at its
    // end.
    ASSERT_GE(writes.size(), 2u) << Narrow(page->window);
    EXPECT_EQ(writes.back(), Narrow(page->dimensionKey) + "=12 on 1");
    // However many writes the drag made, there is one single report.
    EXPECT_EQ(TakeReports(), (std::vector<Report>{{page->dimensionKey, FALSE}})) << Narrow(page->window);
    EXPECT_EQ(Key(page->dimensionKey), 12);
  }
}

TEST_F(MatrixDecoderTest, ResetWritesTheSliderDefaultsAndLeavesSwitchAndMode) {
  struct Case {
    const DecoderPage* page;
    std::vector<std::string> writes;
    std::vector<Report> reports;
  };
  const std::vector<Case> cases = {
      {&kPLIIx,
       {"PLIIX_SLIDER_CENTERWIDTH=4 on 1", "PLIIX_SLIDER_DIMENSION=7 on 1", "PLIIX_PANORAMA=0 on 1"},
       {{u"PLIIX_SLIDER_CENTERWIDTH", FALSE}, {u"PLIIX_SLIDER_DIMENSION", FALSE}, {u"PLIIX_PANORAMA", FALSE}}},
      {&kNeoPC,
       {"NEOPC_SLIDER_CENTERGAIN=5 on 1", "NEOPC_SLIDER_DIMENSION=7 on 1"},
       {{u"NEOPC_SLIDER_CENTERGAIN", FALSE}, {u"NEOPC_SLIDER_DIMENSION", FALSE}}}};
  Start("ref_a_codec_a", 8);
  for (const Case& c : cases) {
    // 1 and 13 differ from the defaults of both pages, so the reset has something to change. They
    // are set before the page opens, which keeps them out of the writes compared below.
    SetKey(c.page->centreKey, 1);
    SetKey(c.page->dimensionKey, 13);
    // Only the Dolby page has a panorama button and key, hence the separate branches for it in
    // this test.
    if (c.page == &kPLIIx) SetKey(u"PLIIX_PANORAMA", 1);
    OpenOnInMusic(*c.page);
    if (c.page == &kPLIIx) {
      EXPECT_TRUE(Checked(u"BtnPanorama"));
    }
    Click(u"BtnReset");
    Settle();
    EXPECT_EQ(TakeWrites(), c.writes) << Narrow(c.page->window);
    EXPECT_EQ(TakeReports(), c.reports) << Narrow(c.page->window);
    // Each default is the middle of its own slider: 4 of 8 on the Dolby page, 5 of 10 on the
    // other.
    EXPECT_EQ(SliderValue(u"CenterGain"), c.page == &kPLIIx ? 4.0f : 5.0f);
    EXPECT_EQ(SliderValue(u"Dimension"), 7.0f);
    if (c.page == &kPLIIx) {
      EXPECT_FALSE(Checked(u"BtnPanorama"));
    }
    // OpenOnInMusic set both keys to 1, and the reset must not touch them.
    EXPECT_EQ(Key(c.page->switchKey), 1);
    EXPECT_EQ(Key(c.page->modeKey), 1);
  }
}

TEST_F(MatrixDecoderTest, PanoramaTogglesItsKeyAndReports) {
  Start("ref_a_codec_a", 8);
  OpenOnInMusic(kPLIIx);
  EXPECT_FALSE(Checked(u"BtnPanorama"));
  Click(u"BtnPanorama");
  Settle();
  EXPECT_TRUE(Checked(u"BtnPanorama"));
  EXPECT_EQ(TakeWrites(), (std::vector<std::string>{"PLIIX_PANORAMA=1 on 1"}));
  EXPECT_EQ(TakeReports(), (std::vector<Report>{{u"PLIIX_PANORAMA", FALSE}}));
}

TEST_F(MatrixDecoderTest, NeoPCOpenedByNameSwitchesTheOtherDecoderAndChannelCopyOff) {
  Start("ref_a_codec_a", 8);
  ASSERT_TRUE(OpenPage(u"SpeakerDolbyPLIIx", TRUE));
  // Switches the first decoder on through its page, so the second page finds it running.
  Click(u"BtnEnableDolby_PLIIx");
  Settle();
  ASSERT_TRUE(Checked(u"BtnEnableDolby_PLIIx"));
  // Has to come after the click, because switching the first decoder on turns channel copy off.
  SetKey(u"Enable_Channel_COPY_LFX", 1);

  ASSERT_TRUE(OpenPage(u"SpeakerDTSNeoPC", TRUE));
  ASSERT_TRUE(Visible(u"MainContent"));
  TakeWrites();
  TakeReports();
  Click(u"BtnEnableDTSNeoPC");
  Settle();
  // The same pattern as on the Dolby page, with the decoders' roles swapped: own switch first,
  // then the other decoder, then channel copy.
  EXPECT_EQ(TakeWrites(), (std::vector<std::string>{"Enable_NEOPC_LFX=1 on 1", "Enable_PLIIX_LFX=0 on 1",
                                                    "Enable_Channel_COPY_LFX=0 on 1"}));
  EXPECT_EQ(TakeReports(), (std::vector<Report>{{u"Enable_PLIIX_LFX", TRUE},
                                                {u"Enable_Channel_COPY_LFX", TRUE},
                                                {u"Enable_NEOPC_LFX", TRUE}}));
  EXPECT_EQ(ReadDriver(kSpeaker, "channelcopy").number, 0);

  // Opens the first page again to show that it picks up the switch the other page turned off.
  ASSERT_TRUE(OpenPage(u"SpeakerDolbyPLIIx", TRUE));
  EXPECT_FALSE(Checked(u"BtnEnableDolby_PLIIx"));
  EXPECT_EQ(EnabledEntries(kPLIIx), std::vector<std::u16string>{u"BtnEnableDolby_PLIIx"});
}

TEST_F(MatrixDecoderTest, AFailedReadLeavesItsControlWhereItWas) {
  Start("ref_a_codec_a", 8);
  // 6 is not the default of 4, so a slider that fell back to its default would be noticed.
  SetKey(u"PLIIX_SLIDER_CENTERWIDTH", 6);
  OpenOnInMusic(kPLIIx);
  ASSERT_EQ(SliderValue(u"CenterGain"), 6.0f);
  ScriptResult(u"Speaker", u"PLIIX_SLIDER_CENTERWIDTH", 5);
  // The mode's refresh reads the mode (0) just before the failing key.
  Click(u"BtnMovieMode");
  Settle();
  // Shows that the click took effect and the page did refresh, so the unmoved slider below is due
  // to the failed read.
  ASSERT_EQ(Key(u"PLIIX_MODE"), 0);
  EXPECT_EQ(SliderValue(u"CenterGain"), 6.0f);
  // The fan still matches the slider's old place: 10 + 80 * 6 / 8 = 70.
  EXPECT_EQ(FanAngleShown(), 70);
  // Lets the centre key be read again, so that in the next part the mode read is the only one that
  // fails.
  ClearScript(u"Speaker", u"PLIIX_SLIDER_CENTERWIDTH");
  Click(u"BtnMusicMode");
  Settle();
  ASSERT_TRUE(Checked(u"BtnMusicMode"));

  // A failed mode read leaves both mode buttons as they were.
  ScriptResult(u"Speaker", u"PLIIX_MODE", 5);
  // Refreshes directly, because a click on a mode button would change the mode as well.
  RunOnUi([&] { PageHandlerAs<CSpeakerDolbyPLIIxHandler>()->Refresh(TRUE, FALSE); });
  EXPECT_TRUE(Checked(u"BtnMusicMode"));
  EXPECT_FALSE(Checked(u"BtnMovieMode"));
}

TEST_F(MatrixDecoderTest, TheTickSeesAnotherProgramsChangeOnlyWhileTheDecoderIsOn) {
  Start("ref_a_codec_a", 8);
  ASSERT_TRUE(OpenPage(u"SpeakerDolbyPLIIx", TRUE));
  // Off in the driver and in the cache: a changed mode behind it shows nothing.
  ExternalSet(kSpeaker, u"PLIIX_MODE", 1);
  // Starts as TRUE, so the check passes only if IsStale() really answered.
  BOOL stale = TRUE;
  RunOnUi([&] { stale = PageHandler()->IsStale(); });
  EXPECT_FALSE(stale);
  // Turning the switch on from outside makes the tick refresh the page, which now also shows the
  // mode changed earlier.
  ExternalSetAndTick(kSpeaker, u"Enable_PLIIX_LFX", 1);
  EXPECT_TRUE(Checked(u"BtnEnableDolby_PLIIx"));
  EXPECT_TRUE(Checked(u"BtnMusicMode"));
  ExternalSetAndTick(kSpeaker, u"PLIIX_SLIDER_DIMENSION", 14);
  EXPECT_EQ(SliderValue(u"Dimension"), 14.0f);
  // 14 is the top of the slider, where the middle stop reaches the gradient's start.
  EXPECT_DOUBLE_EQ(GradientMiddleStop(), 0.0);
}

TEST_F(MatrixDecoderTest, SlidersWithoutARangeLeaveThePicturesAlone) {
  Start("ref_a_codec_a", 8);
  // Decoder on and in Music mode, the state in which the sliders would normally set the fan and
  // the gradient.
  SetKey(u"Enable_PLIIX_LFX", 1);
  SetKey(u"PLIIX_MODE", 1);
  // Replaces the page's markup before it is opened. Both sliders run from 0 to 0, so a position
  // has no share of the range from which an angle or an offset could be worked out.
  PutSkinFile(u"apoSpeakerDolbyPLIIx.rvl",
              "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
              "<Canvas Name=\"SpeakerDolbyPLIIx\" Width=\"544\" Height=\"276\">\n"
              "  <Canvas Name=\"MainContent\" Left=\"0\" Top=\"0\" Width=\"544\" Height=\"276\">\n"
              "    <CheckBox Name=\"BtnEnableDolby_PLIIx\" Left=\"16\" Top=\"36\" Width=\"60\" Height=\"26\"/>\n"
              "    <RadioButton Name=\"BtnMusicMode\" GroupName=\"Mode\" Left=\"16\" Top=\"68\" Width=\"100\" Height=\"22\"/>\n"
              "    <Slider Name=\"CenterGain\" Left=\"16\" Top=\"138\" Width=\"240\" Height=\"16\" Minimum=\"0\" Maximum=\"0\"/>\n"
              "    <Slider Name=\"Dimension\" Left=\"16\" Top=\"178\" Width=\"240\" Height=\"16\" Minimum=\"0\" Maximum=\"0\"/>\n"
              "    <Image Name=\"Fan\" Left=\"300\" Top=\"20\" Width=\"160\" Height=\"80\"/>\n"
              "    <Shape Name=\"Shape\" Left=\"300\" Top=\"200\" Width=\"200\" Height=\"16\" Fill=\"Gradient\"\n"
              "        Gradient.StartPoint=\"0,0\" Gradient.EndPoint=\"1,0\"\n"
              "        Gradient.Stops=\"0,#FF000000;0.5,#FFFFFFFF;1,#FF000000\"/>\n"
              "  </Canvas>\n"
              "</Canvas>\n");
  ASSERT_TRUE(OpenPage(u"SpeakerDolbyPLIIx", TRUE));
  auto* centre = ControlAs<CxSkinSlider>(u"CenterGain");
  ASSERT_NE(centre, nullptr);
  // Confirms that the replaced markup is the one in use.
  ASSERT_EQ(centre->GetMax(), 0);
  // The fan's angle as the page shows it after opening, kept for comparison. It must not be -1,
  // which would mean that there is no fan at all.
  const int untouched = FanAngleShown();
  EXPECT_NE(untouched, -1);
  EXPECT_DOUBLE_EQ(GradientMiddleStop(), 0.5);
  // Causes one more refresh while the sliders have no range. The gradient must keep the 0.5 given
  // in the markup.
  Click(u"BtnMusicMode");
  Settle();
  EXPECT_EQ(FanAngleShown(), untouched);
  EXPECT_DOUBLE_EQ(GradientMiddleStop(), 0.5);
}

TEST(MatrixDecoderPictures, FormulasAtTheirEnds) {
  struct Case {
    float position;
    int maximum;
    bool narrowing;
    int angle;
  };
  // The last row shows that the angle is cut off and not rounded: 10 + 80 / 3 is 36.67 and gives
  // 36.
  for (const Case& c : {Case{4, 8, false, 50}, Case{0, 8, false, 10}, Case{8, 8, false, 90}, Case{5, 10, true, 50},
                        Case{10, 10, true, 10}, Case{0, 10, true, 90}, Case{1, 3, false, 36}})
    EXPECT_EQ(FanAngle(c.position, c.maximum, c.narrowing), c.angle) << c.position << "/" << c.maximum;
  EXPECT_DOUBLE_EQ(GradientCentre(7, 14), 0.5);
  // The offset falls as the slider rises, as 1 - position / maximum: 0 gives 1.0 and 14 of 14
  // gives 0.0.
  EXPECT_DOUBLE_EQ(GradientCentre(0, 14), 1.0);
  EXPECT_DOUBLE_EQ(GradientCentre(14, 14), 0.0);
}

TEST_F(MatrixDecoderTest, TheTwoPagesPassTheLint) {
  Start("ref_a_codec_a", 8);
  auto expected = [](const std::vector<std::u16string>& table) {
    std::vector<ExpectedElement> elements;
    for (const std::u16string& name : table) {
      // Images are the most frequent kind in the tables, so the chain below names only the
      // exceptions.
      std::u16string kind = u"Image";
      std::u16string group;
      if (name == table[0] || name == u"BtnPanorama") kind = u"CheckBox";
      else if (name == u"BtnMusicMode" || name == u"BtnMovieMode") kind = u"RadioButton", group = u"Mode";
      else if (name == u"CenterGain" || name == u"Dimension") kind = u"Slider";
      else if (name == u"BtnReset") kind = u"Button";
      else if (name == u"Shape") kind = u"Shape";
      // The empty tag, like the empty group of everything but the mode buttons, tells the lint not
      // to check it.
      elements.push_back({name, kind, group, u""});
    }
    // These three are not in the tables, which list only what the switch and the mode enable, but
    // the tests above rely on them by name.
    for (ExpectedElement more : {ExpectedElement{u"MainContent", u"Canvas", u"", u""},
                                 ExpectedElement{u"WarningContent", u"Canvas", u"", u""},
                                 ExpectedElement{u"ChannelsSetting", u"Button", u"", u""}})
      elements.push_back(more);
    return elements;
  };
  // Compared with an empty list instead of asking empty(), so that a failure prints the problems
  // found.
  EXPECT_EQ(page_kit::LintPage(App(), u"SpeakerDolbyPLIIx", expected(kPLIIxTable)), std::vector<std::string>{});
  EXPECT_EQ(page_kit::LintPage(App(), u"SpeakerDTSNeoPC", expected(kNeoPCTable)), std::vector<std::string>{});
}

}  // namespace
