// The volume pages inside the control panel's main window on the booted card: the markup of the nine
// pages, and mouse and keyboard input on them heard at the jacks, kept over a restart, and another
// program's change shown at the next tick.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "panel/handlers/tests/page_test_kit.h"
#include "panel/handlers/vol_handler.h"
#include "panel/shell/app_settings.h"
#include "panel/shell/driver_instance.h"
#include "panel/ui/window/layer_wnd.h"
#include "panel/ui/controls/skin_button.h"
#include "platform/base/wstring.h"
#include "platform/kernel/scheduler.h"

namespace {

using page_kit::ExpectedElement;

constexpr UCHAR kHeadphoneConverter = 0x03;

class VolumeWindowTest : public page_kit::PageTest {
 protected:
  // Asks the driver itself rather than the page, so that a test can hold the page's slider and
  // text against it. The channel goes in by address as an integer argument. A failed call is a
  // non-fatal failure: the test goes on with whatever value holds, 0 if nothing was written.
  float ReadScalar(int32_t channel) {
    float value = 0;
    void* buffer = &value;
    void* args = &channel;
    EXPECT_EQ(Driver()->GetPropertyOnEndpoint(page_kit::kHeadPhone, u"VolumeScalarControl", &buffer, kValueFloat, 0,
                                              &args, kValueInteger, 0, 0, 0),
              0);
    return value;
  }
  float ReadDb(int32_t channel) {
    float value = 0;
    void* buffer = &value;
    void* args = &channel;
    EXPECT_EQ(Driver()->GetPropertyOnEndpoint(page_kit::kHeadPhone, u"VolumeControl", &buffer, kValueFloat, 0, &args,
                                              kValueInteger, 0, 0, 0),
              0);
    return value;
  }
  // Plays and records afresh at each call, so a level kept in a variable stays a valid reference
  // for later calls.
  double HeadphoneLevel() {
    return LevelDb(PlayToneAndRecord(page_kit::kHeadPhone, 1000, 400, kHeadphoneConverter));
  }
  // A missing button counts as unchecked but also fails the test, so an expected FALSE cannot pass
  // by a wrong name alone.
  bool Checked(const std::u16string& name) {
    auto* button = ControlAs<CxSkinButton>(name);
    EXPECT_NE(button, nullptr) << sim::Utf16ToUtf8(name);
    return button && button->GetCheck();
  }
};

// The last field of a slider is its channel number as text, the same number that ReadScalar and
// ReadDb take: 0 left, 1 right.
std::vector<ExpectedElement> ChannelPair() {
  return {{u"Mute", u"CheckBox", u"", u""},        {u"Balance", u"CheckBox", u"", u""},
          {u"LeftChannel", u"Slider", u"", u"0"},   {u"RightChannel", u"Slider", u"", u"1"},
          {u"LdB", u"TextBox", u"", u""},           {u"RdB", u"TextBox", u"", u""}};
}

TEST_F(VolumeWindowTest, TheNinePagesHoldWhatTheirHandlersLookFor) {
  Boot("partner_codec_b");
  for (const char16_t* endpoint : {u"HeadPhone", u"SPDIFOut", u"HDMI", u"SPDIFIn", u"StereoMix", u"AuxIn", u"LineIn",
                                   u"MicIn"}) {
    std::vector<ExpectedElement> expected = ChannelPair();
    const std::u16string name(endpoint);
    if (name == u"AuxIn" || name == u"LineIn" || name == u"MicIn")
      expected.push_back({u"ListenToDevice", u"CheckBox", u"", name});
    // These two pages carry a second set of pair controls. With the six of ChannelPair and the
    // listen button, LineIn and MicIn expect 13 elements, AuxIn 7 and the other pages 6.
    if (name == u"LineIn" || name == u"MicIn") {
      for (ExpectedElement e : std::vector<ExpectedElement>{{u"AAMute", u"CheckBox", u"", u""},
                                                            {u"AABalance", u"CheckBox", u"", u""},
                                                            {u"AALeft", u"Slider", u"", u"0"},
                                                            {u"AARight", u"Slider", u"", u"1"},
                                                            {u"AALdB", u"TextBox", u"", u""},
                                                            {u"AARdB", u"TextBox", u"", u""}})
        expected.push_back(e);
    }
    // Comparing with an empty list, not just its size, prints the findings on a failure, and the
    // loop still goes on to the remaining pages.
    EXPECT_EQ(page_kit::LintPage(App(), name + u"Vol", expected), std::vector<std::string>{}) << sim::Utf16ToUtf8(name);
  }
  std::vector<ExpectedElement> speaker = {{u"BtnMute", u"CheckBox", u"", u""},
                                          {u"MasterVol", u"Slider", u"", u""},
                                          {u"MasterdB", u"TextBox", u"", u""}};
  const char16_t* groups[4] = {u"FrontChannels", u"RearChannels", u"CWChannels", u"SideChannels"};
  for (const char16_t* group : groups) speaker.push_back({group, u"Canvas", u"", u""});
  for (int row = kSpeakerFirstBoxRow; row < kSpeakerFirstBoxRow + kSpeakerChannelRows; ++row) {
    const VolDbBox& box = VolDbBoxTable[row];
    // The slider's channel number is its distance from the first box row: the first row gives "0",
    // the next "1".
    speaker.push_back({box.slider, u"Slider", u"", sim::Utf8ToUtf16(std::to_string(row - kSpeakerFirstBoxRow))});
    speaker.push_back({box.box, u"TextBox", u"", u""});
    const VolChannelPair pair = CVolHandler::FindChannelPair(box.slider);
    // Adds the lock button on even rows of the table, so that two neighbouring rows list it once.
    // The parity is that of the table row, not of the channel number.
    if (row % 2 == 0) speaker.push_back({pair.lockButton, u"CheckBox", u"", u""});
  }
  EXPECT_EQ(page_kit::LintPage(App(), u"SpeakerVol", speaker), std::vector<std::string>{});
}

TEST_F(VolumeWindowTest, DraggingAndMutingTheHeadphonePairIsHeardAtTheJack) {
  Boot("partner_codec_b");
  StartPanel();
  ASSERT_TRUE(OpenPage(u"HeadPhoneVol"));
  ASSERT_NE(PageHandlerAs<CHeadPhoneVolHandler>(), nullptr);
  // Free, so that only the left channel moves.
  if (Checked(u"Balance")) Click(u"Balance");
  ASSERT_FALSE(Checked(u"Balance"));
  const double before = HeadphoneLevel();
  const float dBBefore = ReadDb(0);
  // The drag may stop a little beside 50, so the checks below use the position reached. The slider
  // runs to 100 and the driver's scalar to 1: 50 must read back as about 0.5.
  const float reached = DragSlider(u"LeftChannel", 50);
  EXPECT_NEAR(reached, 50, 1.0);
  EXPECT_NEAR(ReadScalar(0), reached / 100, 0.03);
  const float dB = ReadDb(0);
  EXPECT_EQ(TextOf(u"LdB"), CVolHandler::FormatDb(dB));
  const double level = HeadphoneLevel();
  // Only the change is compared, so the fixed gain of the playback and recording path cancels out:
  // a value 10 dB lower in the driver must give a recording 10 dB lower, within 0.1.
  EXPECT_NEAR(level - before, dB - dBBefore, 0.1);

  Click(u"Mute");
  EXPECT_LT(HeadphoneLevel(), -120.0);
  // The second click must bring back the level reached by the drag, not the one from before it.
  Click(u"Mute");
  EXPECT_NEAR(HeadphoneLevel(), level, 0.1);
}

TEST_F(VolumeWindowTest, AnotherProgramsVolumeChangeShowsOnTheOpenPageAtTheNextTick) {
  Boot("partner_codec_b");
  StartPanel();
  ASSERT_TRUE(OpenPage(u"HeadPhoneVol"));
  const float start = SliderValue(u"LeftChannel");
  // Picks a target well away from the start, so that an unchanged slider cannot pass: from 70 it
  // goes to 30, from 50 to 80, at least 20 points in each case.
  const float wanted = start > 50 ? 0.3f : 0.8f;
  ExternalSetFloat(page_kit::kHeadPhone, u"VolumeScalarControl", wanted);
  sim::RunFor(sim::Ms(600));
  RunToNextTick();
  // The page must agree closely with what the driver reports; the wider limit against the wanted
  // value leaves room for the driver to settle on a nearby step.
  EXPECT_NEAR(SliderValue(u"LeftChannel"), ReadScalar(0) * 100, 1.0);
  EXPECT_NEAR(SliderValue(u"LeftChannel"), wanted * 100, 3.0);
  EXPECT_EQ(TextOf(u"LdB"), CVolHandler::FormatDb(ReadDb(0)));
}

// At the bottom of the range the longest value shows with room to spare in the boxes of the narrow
// speaker pairs, the master level and a two-channel page.
TEST_F(VolumeWindowTest, TheLongestDecibelValueFitsItsBoxWithRoomAtBothEnds) {
  struct Case {
    const char16_t* page;
    int code;
    std::vector<const char16_t*> boxes;
  };
  const Case cases[] = {
      {u"SpeakerVol", page_kit::kSpeaker, {u"LFdB", u"RFdB", u"MasterdB"}},
      {u"HeadPhoneVol", page_kit::kHeadPhone, {u"LdB", u"RdB"}},
  };
  Boot("ref_a_codec_a");
  StartPanel();
  for (const Case& c : cases) {
    ASSERT_TRUE(OpenPage(c.page));
    ExternalSetFloat(c.code, u"VolumeScalarControl", 0.0f);
    sim::RunFor(sim::Ms(600));
    RunToNextTick();
    for (const char16_t* box : c.boxes) {
      const std::string name = sim::Utf16ToUtf8(box);
      const std::u16string shown = TextOf(box);
      // Fatal, because a shorter text would pass the margin checks below without trying the
      // longest value.
      ASSERT_EQ(shown.size(), 6u) << name << " shows " << sim::Utf16ToUtf8(shown);
      const RECT r = Element(box)->GetRect();
      const int half = (r.right - r.left) / 2;
      // The bright ink of the value along the box's middle row (the digits and the minus sign cross it).
      int first = half, last = -half;
      for (int dx = -half; dx < half; ++dx) {
        const COLORREF p = PixelAt(box, dx, 0);
        if ((GetRValue(p) + GetGValue(p) + GetBValue(p)) / 3 > 128) {
          first = std::min(first, dx);
          last = std::max(last, dx);
        }
      }
      ASSERT_LE(first, last) << name << ": no text seen";
      // Offsets count from the box's middle. With half at 30, first at -22 leaves 8 free columns
      // on the left, and last at 21 leaves 30 - 1 - 21 = 8 on the right.
      EXPECT_GE(first + half, 8) << name;
      EXPECT_GE(half - 1 - last, 8) << name;
    }
  }
}

TEST_F(VolumeWindowTest, ATypoInADecibelBoxShowsTheRangeMessageAndWritesNothing) {
  Boot("partner_codec_b");
  StartPanel();
  ASSERT_TRUE(OpenPage(u"HeadPhoneVol"));
  const std::u16string shown = TextOf(u"LdB");
  // Empties the list of writes gathered so far, so that the later call returns only those made
  // after this point.
  TakeWrites();
  Type(u"LdB", u"abc");
  // 0x0D is the Enter key, which commits the typed text.
  PressKey(0x0D);
  ASSERT_NE(OpenBox(), nullptr);
  AnswerBox(u"BtnClose");
  EXPECT_EQ(OpenBox(), nullptr);
  EXPECT_EQ(TakeWrites(), std::vector<std::string>{});
  EXPECT_EQ(TextOf(u"LdB"), shown);
}

TEST_F(VolumeWindowTest, TheListenButtonIsKeptOverARestart) {
  Boot("partner_codec_b");
  StartPanel();
  ASSERT_TRUE(OpenPage(u"LineInVol"));
  ASSERT_TRUE(Element(u"ListenToDevice")->IsVisible());
  // The button must start unchecked; otherwise the click would turn it off and the restart would
  // prove nothing.
  EXPECT_FALSE(Checked(u"ListenToDevice"));
  Click(u"ListenToDevice");
  EXPECT_EQ(Settings().LineInListenToDevice, 1);
  // The button has to be found checked by a newly started panel, so a state held by the open page
  // alone is not enough.
  StopPanel();
  StartPanel();
  ASSERT_TRUE(OpenPage(u"LineInVol"));
  EXPECT_TRUE(Checked(u"ListenToDevice"));
}

}  // namespace
