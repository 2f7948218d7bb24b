// The page kit itself: a page of the test's own opened in the running panel takes clicks, drags and
// typing by element name; the lint finds what a page lacks; the driver's setting read through the wave
// filter follows the panel's writes and another program's; a scripted answer reaches the panel.
#include <gtest/gtest.h>

#include "panel/handlers/tests/page_test_kit.h"
#include "panel/shell/driver_instance.h"
#include "panel/ui/controls/skin_button.h"
#include "panel/ui/controls/skin_slider.h"
#include "platform/hw/audio_io.h"
#include "tools/cli/jack_io.h"

namespace {

using page_kit::PageTest;

// The canvas bears the page's name from the file name, which the lint compares. The slider runs
// from -20 to 20 in steps of 0.1, so its control position counts tenths: -7.6 stands there as -76.
constexpr char kOwnPage[] = R"(<?xml version="1.0" encoding="utf-8"?>
<Canvas Name="SpeakerEM" Width="400" Height="200">
  <CheckBox Name="Check" Left="10" Top="10" Width="60" Height="20" Text="ml_Main_Close"/>
  <RadioButton Name="One" GroupName="Pair" Left="80" Top="10" Width="40" Height="20"/>
  <Slider Name="Level" Left="10" Top="50" Width="200" Height="16" Orientation="Horizontal" Minimum="-20"
          Maximum="20" SmallChange="0.1" Tag="3" Image.Bar.Normal="Main\VolumeBar.png"
          Image.Thumb.Normal="Main\VolumeThumb.png"/>
  <TextBox Name="Box" Left="10" Top="90" Width="150" Height="22"/>
</Canvas>)";

class PageKitTest : public PageTest {};

TEST_F(PageKitTest, AnOwnPageTakesClicksDragsAndTypingByName) {
  Boot("partner_codec_b");
  StartPanel();
  // The markup has to be in the skin folder before OpenPage asks for the page of that name.
  PutSkinFile(u"apoSpeakerEM.rvl", kOwnPage);
  ASSERT_TRUE(OpenPage(u"SpeakerEM"));
  ASSERT_NE(PageHandler(), nullptr);
  EXPECT_EQ(PageHandler()->GetName(), u"SpeakerEMHandler");

  auto* check = ControlAs<CxSkinButton>(u"Check");
  ASSERT_NE(check, nullptr);
  EXPECT_FALSE(check->GetCheck());
  Click(u"Check");
  EXPECT_TRUE(check->GetCheck());

  // The drag returns the value it actually reached, and the tolerance of 0.05 is half of one 0.1
  // step. The control's own position is then compared with that value times ten, not with the
  // value asked for.
  const float reached = DragSlider(u"Level", -7.6f);
  EXPECT_NEAR(reached, -7.6f, 0.05f);
  EXPECT_NEAR(ControlAs<CxSkinSlider>(u"Level")->GetPos(), reached * 10, 1e-4);

  Type(u"Box", u"Mine");
  EXPECT_EQ(TextOf(u"Box"), u"Mine");
  // Typing into a filled box replaces its text: the result is "Yours", not "MineYours".
  Type(u"Box", u"Yours");
  EXPECT_EQ(TextOf(u"Box"), u"Yours");
  EXPECT_FALSE(Screenshot("kit_own_page").empty());
}

TEST_F(PageKitTest, TheLintNamesWhatThePageLacks) {
  Boot("partner_codec_b");
  PutSkinFile(u"apoSpeakerEM.rvl", kOwnPage);
  using page_kit::ExpectedElement;
  // The lint works on the installed file, so no panel is started in this test. Each row gives
  // name, type, group and tag, and a page that meets them all yields an empty list.
  EXPECT_EQ(page_kit::LintPage(App(), u"SpeakerEM",
                               {{u"Check", u"CheckBox", u"", u""},
                                {u"One", u"RadioButton", u"Pair", u""},
                                {u"Level", u"Slider", u"", u"3"},
                                {u"Box", u"TextBox", u"", u""}}),
            std::vector<std::string>{});
  // One fault per row, and the messages come in the order of the rows.
  EXPECT_EQ(page_kit::LintPage(App(), u"SpeakerEM",
                               {{u"Missing", u"", u"", u""},
                                {u"Check", u"Slider", u"", u""},
                                {u"One", u"RadioButton", u"Other", u""},
                                {u"Level", u"Slider", u"", u"4"}}),
            (std::vector<std::string>{
                "apoSpeakerEM.rvl: no element \"Missing\"",
                "apoSpeakerEM.rvl: \"Check\" is a CheckBox, not a Slider",
                "apoSpeakerEM.rvl: \"One\" is in group \"Pair\", not \"Other\"",
                "apoSpeakerEM.rvl: \"Level\" has Tag \"3\", not \"4\"",
            }));
  // This overwrites the same page file. Even with no expected elements the lint still checks the
  // root's name and looks up the text keys.
  PutSkinFile(u"apoSpeakerEM.rvl",
              "<Canvas Name=\"Other\"><Button Name=\"B\" Text=\"ml_No_Such_Key\"/></Canvas>");
  EXPECT_EQ(page_kit::LintPage(App(), u"SpeakerEM", {}),
            (std::vector<std::string>{"apoSpeakerEM.rvl: the root is named \"Other\"",
                                      "apoSpeakerEM.rvl: \"ml_No_Such_Key\" has no text"}));
}

TEST_F(PageKitTest, TheDriversSettingFollowsThePanelAndAnotherProgram) {
  Boot("partner_codec_b");
  StartPanel();
  // Drops whatever the panel wrote while starting, so that TakeWrites returns the one write made
  // below.
  ClearJournal();
  int32_t value = -6;
  ASSERT_EQ(Driver()->SetPropertyOnEndpoint(page_kit::kSpeaker, u"EQ_Slider4", &value, kValueInteger, 0, nullptr, 0, 0), 0);
  EXPECT_EQ(TakeWrites(), std::vector<std::string>{"EQ_Slider4=-6 on 1"});
  // The driver's bands count from zero and the panel's sliders from one: EQ_Slider4 is eq.band3,
  // and EQ_Slider2 is eq.band1.
  EXPECT_EQ(ReadDriver(page_kit::kSpeaker, "eq.band3").number, -6.0);
  ExternalSet(page_kit::kSpeaker, u"EQ_Slider2", -4);
  EXPECT_EQ(ReadDriver(page_kit::kSpeaker, "eq.band1").number, -4.0);
  // Now the other direction: the value is set on the driver's side, and the panel's read has to
  // return it.
  WriteDriver(page_kit::kSpeaker, "eq.band1", 5);
  int32_t read = 0;
  // The read takes the address of a pointer to the caller's storage. All the reads below share
  // this pointer, so their results land in `read`.
  void* buffer = &read;
  ASSERT_EQ(Driver()->GetPropertyOnEndpoint(page_kit::kSpeaker, u"EQ_Slider2", &buffer, kValueInteger, 0, nullptr, 0, 0, 1, 0), 0);
  EXPECT_EQ(read, 5);

  ScriptResult(u"Speaker", u"EQ_Slider2", 5);
  EXPECT_NE(Driver()->GetPropertyOnEndpoint(page_kit::kSpeaker, u"EQ_Slider2", &buffer, kValueInteger, 0, nullptr, 0, 0, 1, 0), 0);
  // The scripted failure goes before an answer is scripted, so the next read can succeed. The band
  // still holds 5, so a 9 can come from the script alone.
  ClearScript(u"Speaker", u"EQ_Slider2");
  ScriptAnswer(u"Speaker", u"EQ_Slider2", u"9");
  ASSERT_EQ(Driver()->GetPropertyOnEndpoint(page_kit::kSpeaker, u"EQ_Slider2", &buffer, kValueInteger, 0, nullptr, 0, 0, 1, 0), 0);
  EXPECT_EQ(read, 9);

  const std::vector<float> tone = PlayToneAndRecord(page_kit::kSpeaker, 1000, 300);
  // Makes sure there is enough signal to measure before its level is judged.
  ASSERT_GT(tone.size(), 4000u);
  EXPECT_NEAR(LevelDb(tone), -23.0, 3.0);
}

TEST_F(PageKitTest, TheJacksCarryWhatIsPlayedAndFeedWhatIsCaptured) {
  Boot("partner_codec_b");
  StartPanel();
  RecordOutputJacks();
  // A sine of amplitude 0.1 peaks at -20 dB, and its effective level lies 3 dB lower, which gives
  // the -23 dB expected below.
  sim::hw::ToneSource tone(1000, 0.1);
  Play(page_kit::kSpeaker, &tone, 300);
  int channels = 0;
  const std::vector<float> recorded = StopRecordingJacks(&channels);
  // The count is also the step of the loop below, which would not advance with zero channels.
  ASSERT_GE(channels, 2);
  std::vector<float> left;
  // The recording is interleaved, so the first sample of each frame is the left one: with two
  // channels these are samples 0, 2, 4 and so on.
  for (size_t i = 0; i < recorded.size(); i += size_t(channels)) left.push_back(recorded[i]);
  EXPECT_NEAR(LevelDb(left), -23.0, 3.0);

  FeedInputJacks(std::make_shared<rvpc::ToneJackSource>(1000.0, -20.0, 48000));
  const std::vector<float> captured = CaptureAndRecord(3, 300);
  ASSERT_GT(captured.size(), 4000u);
  // A loose bound that tells a captured signal from silence without fixing the gain of the input
  // path.
  EXPECT_GT(LevelDb(captured), -60.0);
  FeedInputJacks(nullptr);
}

}  // namespace
