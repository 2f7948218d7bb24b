// The virtual speaker pages in the panel's main window on the booted card, over the configuration DLL
// stand-in and the driver: the switch and its gated elements, dragging speakers on the room panel, the
// level steps, the rotation thread with its reports, reset and channel copy, another program's changes,
// and the markup lint of the three pages.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "driver/core/tests/wave_test_support.h"
#include "panel/handlers/tests/page_test_kit.h"
#include "panel/handlers/virtual_handler.h"
#include "panel/shell/main_handler.h"
#include "panel/ui/window/layer_wnd.h"
#include "panel/ui/controls/panel_virtual_speaker.h"
#include "panel/ui/window/skin_tooltip.h"
#include "panel/ui/controls/skin_button.h"
#include "panel/ui/controls/skin_slider.h"
#include "platform/base/wstring.h"
#include "platform/gui/sim_gui.h"
#include "platform/kernel/scheduler.h"
#include "platform/portcls/audio_client.h"
#include "platform/win32/device_io.h"
#include "platform/win32/sync.h"
#include "platform/win32/thread.h"
#include "tools/cli/settings_table.h"

namespace {

using page_kit::ExpectedElement;
using page_kit::kSpdifOut;
using page_kit::kSpeaker;
using page_kit::Report;

constexpr UCHAR kFrontOut = 0x02;
// The driver's speakers of the page's speakers (C, LF, LB, LS, RF, RB, RS, LFE): the one at the same
// default angle.
constexpr int kDriverSpeaker[8] = {2, 0, 6, 4, 1, 7, 5, 3};
// Indexes in the page's own speaker order, not the driver's. The front right speaker is 4 here,
// and kDriverSpeaker[4] turns it into the driver's 1.
constexpr int kLF = 1, kRF = 4, kLFE = 7;

// Widens character by character, which is enough for a number's digits and minus sign: -5 becomes
// u"-5", the form the level labels show.
std::u16string LevelText(int level) {
  const std::string text = std::to_string(level);
  return std::u16string(text.begin(), text.end());
}

// One report of the main handler: its key and the thread the hook ran on, so that a test can tell
// whether it arrived on the window thread.
struct ThreadReport {
  std::u16string key;
  DWORD thread;
};
// Guards g_threadReports, which the hook fills on whatever thread reports while the test's thread
// empties it. Both stand outside the fixture because the hook captures nothing.
std::mutex g_lock;
std::vector<ThreadReport> g_threadReports;

class VirtualPagesTest : public page_kit::PageTest {
 protected:
  // beforePanel runs with the card booted and the panel not yet started, so results scripted there
  // are already in force during the panel's start-up. The hook is also set before StartPanel, so
  // start-up reports are recorded too.
  void Start(const char* card, const char16_t* page = u"SpeakerVirtual", std::function<void()> beforePanel = {}) {
    Boot(card);
    if (beforePanel) beforePanel();
    CMainHandler::SetReportHook([](const std::u16string& key, BOOL) {
      std::lock_guard<std::mutex> hold(g_lock);
      g_threadReports.push_back({key, ::GetCurrentThreadId()});
    });
    StartPanel();
    // The stand-in's notifier takes its first look a while after the start.
    sim::RunFor(sim::Ms(1000));
    // The id is taken by code running on the window thread itself; the rotation tests compare
    // report threads with it.
    RunOnUi([&] { ui_ = ::GetCurrentThreadId(); });
    ASSERT_TRUE(OpenPage(page));
  }
  // The hook comes off before the list is cleared, so no late report can land in the emptied list.
  // The list outlives the fixture and would otherwise carry over into the next test.
  void TearDown() override {
    PageTest::TearDown();
    CMainHandler::SetReportHook(nullptr);
    std::lock_guard<std::mutex> hold(g_lock);
    g_threadReports.clear();
  }
  // Swaps the list out under the lock, so each report is handed out once. Calling it and dropping
  // the result marks the start of a measurement.
  std::vector<ThreadReport> TakeThreadReports() {
    std::lock_guard<std::mutex> hold(g_lock);
    std::vector<ThreadReport> taken;
    taken.swap(g_threadReports);
    return taken;
  }
  // Handler and Room look the object up at every call. A pointer kept across a forced page switch
  // would dangle, because such a switch destroys the page.
  CVirtualHandler* Handler() { return PageHandlerAs<CVirtualHandler>(); }
  CPanelVirtualSpeaker* Room() { return ControlAs<CPanelVirtualSpeaker>(u"PanelVSRoom"); }

  // Returns -1000 when the call fails, a value outside the angles and distances these tests
  // expect, so a failed read shows up as a mismatch. It is assigned again after a failure so that
  // nothing the call left in the buffer is returned.
  int32_t Read(int code, LPCWSTR key) {
    int32_t value = -1000;
    RunOnUi([&] {
      void* buffer = &value;
      if (Driver()->GetPropertyOnEndpoint(code, key, &buffer, 0, 4, nullptr, 0, 0, 0, 0) != 0) value = -1000;
    });
    return value;
  }
  // Read on the test's own thread, so that no machine time passes (the window thread is parked meanwhile).
  int32_t ReadNow(int code, LPCWSTR key) {
    int32_t value = -1000;
    void* buffer = &value;
    if (Driver()->GetPropertyOnEndpoint(code, key, &buffer, 0, 4, nullptr, 0, 0, 0, 0) != 0) value = -1000;
    return value;
  }
  int32_t Query(LPCWSTR name, int32_t argument) {
    int32_t value = -1000;
    RunOnUi([&] {
      int32_t args[2] = {28, argument};
      void* buffer = &value;
      void* a = args;
      if (Driver()->GetProperty(name, &buffer, 0, 4, &a, 4, 8, 0, 0) != 0) value = -1000;
    });
    return value;
  }
  // The driver's position of a page speaker, and its gain (16.16 dB).
  double DriverAxis(int page, const char* axis) {
    // The names stand in the driver's order, so the page index goes through kDriverSpeaker first:
    // page speaker 4 becomes 1 and reads "virtualspeaker.fr". The match is by angle and not by
    // name, so the page's LB (2) reads "sl".
    static const char* const kNames[8] = {"fl", "fr", "c", "lfe", "bl", "br", "sl", "sr"};
    return ReadDriver(kSpeaker, std::string("virtualspeaker.") + kNames[kDriverSpeaker[page]] + "." + axis).number;
  }
  // Measured from straight ahead (z), positive to the right (x): x equal to a positive z gives 45,
  // and x = -1 with z = 0 gives -90. The result lies between -180 and 180, so compare across the
  // rear with wrapping in mind.
  double DriverAzimuth(int page) { return std::atan2(DriverAxis(page, "x"), DriverAxis(page, "z")) * 180 / M_PI; }
  long DriverGain(int page) {
    // The record is described by hand: a Long at offset 8 of the speaker's 20-byte record. The
    // result stays in raw fixed point, where -1 dB is -65536; the tests only compare such values
    // with each other.
    rvpc::SettingSpec spec{"gain", rvpc::SettingKind::Number, -1e9, 1e9, {}, rvpc::kVirtualSpeakerId,
                           kDriverSpeaker[page], ""};
    spec.kindWord = 2;
    spec.recordSize = 20;
    spec.announced = true;
    spec.offset = 8;
    spec.field = rvpc::FieldType::Long;
    return std::lrint(ReadDriverRecord(kSpeaker, spec).number);
  }

  // Presses the speaker's image and moves the mouse in steps to the room point (angle, distance), then
  // lets go.
  void DragSpeaker(int index, double angle, double distance) {
    CPanelVirtualSpeaker* room = Room();
    ASSERT_NE(room, nullptr);
    RECT host{};
    room->GetHostRect(&host);
    const POINT from = room->GetSpeaker(index)->GetCentre();
    const POINT to = room->PointOf(angle, distance);
    // Speaker centres and room points count from the room's host rectangle, so its corner is added
    // before the window's client coordinates become the screen coordinates the injected mouse
    // needs.
    auto screen = [&](double x, double y) {
      POINT p{host.left + static_cast<LONG>(std::lrint(x)), host.top + static_cast<LONG>(std::lrint(y))};
      ::ClientToScreen(MainWindow()->m_hWnd, &p);
      return p;
    };
    POINT p = screen(from.x, from.y);
    sim::gui::InjectMouseMove(p.x, p.y);
    sim::gui::InjectMouseButton(sim::gui::MouseButton::Left, true);
    Settle();
    // Each move is settled before the next, so the page handles a drag through intermediate points
    // and not one jump. The start point was read before the press, so the path stays straight
    // while the speaker follows; from x 100 to 150 it visits 105, 110 and so on, and step 10 lands
    // on the target.
    for (int step = 1; step <= 10; ++step) {
      p = screen(from.x + (to.x - from.x) * step / 10.0, from.y + (to.y - from.y) * step / 10.0);
      sim::gui::InjectMouseMove(p.x, p.y);
      Settle();
    }
    sim::gui::InjectMouseButton(sim::gui::MouseButton::Left, false);
    Settle();
  }

  // Expects the effect to be off, since the click works a check box. The check reads the driver
  // and not the key, so it passes only once the setting has got all the way through. The gated
  // controls are disabled until then.
  void TurnOn() {
    Click(u"BtnEnableSpeakerVirtual");
    Settle();
    ASSERT_EQ(ReadDriver(kSpeaker, "virtualspeaker").number, 1);
  }

  // Left and right energy at the front jack while an application plays a 1 kHz tone on the stream's
  // front-left channel of eight.
  std::pair<double, double> FrontLeftTone() {
    // Recording begins before the stream opens, so the stream's start is in the data too; the
    // trimming at the end relies on taking half of the whole.
    auto recorder = wave_test::RecordConverter(Machine(), kFrontOut);
    sim::AudioClientOptions options;
    options.referenceString = WaveReference(kSpeaker);
    // The mask has eight bits set, one for each channel. Its lowest bit is the front left, which
    // makes that channel sample 0 of every frame.
    options.format = sim::MakeAudioFormat(sim::FormatRecord::Extensible, WAVE_FORMAT_PCM, 48000, 16, 8, 16, 0x63F);
    std::unique_ptr<sim::AudioClient> client;
    EXPECT_EQ(sim::AudioClient::Open(options, &client), STATUS_SUCCESS);
    // A function that returns a value cannot use ASSERT, so a failed open gives zero energies. The
    // callers' strict comparisons then fail as well, since 0 is not greater than 0.
    if (!client) return {0, 0};
    // 14400 frames, which is 300 ms at 48 kHz and matches the time the machine runs below.
    const int frames = 48000 * 3 / 10;
    std::vector<int16_t> samples(size_t(frames) * 8, 0);
    // Only index n * 8 is written and the other seven channels stay silent, so energy on the right
    // can only come from the effect moving the tone. The peak of 3277 is about a tenth of full
    // scale.
    for (int n = 0; n < frames; ++n) samples[size_t(n) * 8] = int16_t(3277 * std::sin(2 * M_PI * 1000.0 * n / 48000));
    std::vector<BYTE> bytes(samples.size() * 2);
    std::memcpy(bytes.data(), samples.data(), bytes.size());
    sim::BufferSource source(std::move(bytes));
    EXPECT_EQ(client->StartRender(&source), STATUS_SUCCESS);
    sim::RunFor(sim::Ms(300));
    EXPECT_EQ(client->Stop(), STATUS_SUCCESS);
    // The second half: the stream's start reaches the jack before the effect's first period.
    std::vector<BYTE> data = recorder->Data();
    const size_t frame = recorder->Format().BlockAlign();
    // Halves the number of whole frames and not of bytes, so the remaining data still begins on a
    // frame and left and right are not swapped. With 4-byte frames and 4003 bytes, 1000 / 2 * 4 =
    // 2000 bytes go. A frame size of zero skips the division.
    if (frame) data.erase(data.begin(), data.begin() + long(data.size() / frame / 2 * frame));
    return wave_test::StereoEnergy(recorder->Format(), data);
  }
  // Sets the endpoint to the eight channels that FrontLeftTone's stream carries. Both tone tests
  // call it before they turn the effect on.
  void EightChannels() {
    int32_t channels = 8;
    RunOnUi([&] {
      ASSERT_EQ(Driver()->SetPropertyOnEndpoint(kSpeaker, u"DevChannelNumControl", &channels, 1, 2, nullptr, 0, 0), 0);
    });
    Settle();
  }

  DWORD ui_ = 0;
};

TEST(VirtualSpeakerConversions, AnglesAndDistancesBecomeTheKeysWholeValues) {
  struct Case {
    float radians;
    int32_t degrees;
  };
  // The panel counts 0.0175 radians to a degree, slightly more than pi / 180, so -0.7875 is -45 by
  // its measure and about -45.12 by the exact one; in whole degrees both give -45. Half a turn is
  // expected as -180, not 180.
  for (const Case& c : {Case{-0.7875f, -45}, {2.3625f, 135}, {float(M_PI), -180}, {0.0f, 0}, {-1.570795f, -90},
                        {0.2617992f, 15}})
    EXPECT_EQ(VirtualAngleKey(c.radians), c.degrees) << c.radians;
  // 19 is also what a drag onto the middle of the head writes, so it is the nearest distance a
  // speaker can have.
  EXPECT_EQ(VirtualDistanceKey(0.1f), 19);
  EXPECT_EQ(VirtualDistanceKey(0.6f), 30);
  EXPECT_FLOAT_EQ(VirtualPanelAngle(-45), -0.7875f);
}

TEST_F(VirtualPagesTest, TheSwitchTurnsTheDriversEffectOnAndEnablesTheGatedElements) {
  Start("partner_codec_b");
  for (const char16_t* name : VirtualGatedElements) {
    CLayerWnd* element = Element(name);
    ASSERT_NE(element, nullptr) << std::string(name, name + std::char_traits<char16_t>::length(name));
    EXPECT_FALSE(element->IsEnabled(FALSE));
  }
  // Taken while the effect is off, to prove below that the buttons are also drawn differently and
  // not merely enabled.
  const COLORREF resetOff = PixelAt(u"Reset"), minusOff = PixelAt(u"BtnSubdB");
  // Drops the start-up reports, so the last report checked below comes from the click.
  TakeThreadReports();
  TurnOn();
  for (const char16_t* name : VirtualGatedElements) EXPECT_TRUE(Element(name)->IsEnabled(FALSE));
  EXPECT_TRUE(ControlAs<CxSkinButton>(u"BtnEnableSpeakerVirtual")->GetCheck());
  std::fprintf(stderr, "screenshot %s\n", Screenshot("virtual_speaker_on").c_str());
  EXPECT_NE(PixelAt(u"Reset"), resetOff);
  EXPECT_NE(PixelAt(u"BtnSubdB"), minusOff);
  const std::vector<ThreadReport> reports = TakeThreadReports();
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.back().key, u"Enable_SS_LFX");
  // The driver saved it.
  const std::vector<BYTE> saved = SavedSetting(kSpeaker, u"EnableVexo3D", 4);
  ASSERT_EQ(saved.size(), 4u);
  // The value is saved as four bytes, lowest first, so the first byte holds the 1.
  EXPECT_EQ(saved[0], 1);
}

// Off, every text of the gated group reads greyed as its controls do: the four rotation choices beside
// their radios, the speakers' levels and units, the channel copy's label. On, they read bright.
TEST_F(VirtualPagesTest, TheTextsOfTheGatedElementsReadGreyedWhileOffAndBrightOn) {
  Start("partner_codec_b");
  struct Text {
    const char16_t* reads;
    size_t count;
  };
  // The counts pin the search itself: "-4" and "dB" must each be found eight times, once for every
  // speaker, so the start-up level is checked along the way.
  const Text texts[] = {{u"Right", 1}, {u"Left", 1}, {u"Group", 1},  {u"Manual", 1},
                        {u"-4", 8},    {u"dB", 8},   {u"Play stereo on every speaker", 1}};
  // Takes the strongest of the three colour channels, so tinted text counts as bright too. The
  // limits leave a gap: 0x90 or less is greyed, 0xD0 or more is bright, and a value such as 0xB0
  // fails in both states.
  auto brightness = [](COLORREF c) { return std::max({c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF}); };
  auto expectAll = [&](bool bright) {
    for (const Text& text : texts) {
      const std::vector<CLayerWnd*> found = TextsReading(text.reads);
      const std::string what = sim::Utf16ToUtf8(text.reads);
      ASSERT_EQ(found.size(), text.count) << what;
      for (CLayerWnd* element : found) {
        const COLORREF ink = BrightestPixelIn(element);
        if (bright) EXPECT_GE(brightness(ink), 0xD0u) << what << std::hex << " " << ink;
        else EXPECT_LE(brightness(ink), 0x90u) << what << std::hex << " " << ink;
      }
    }
  };
  expectAll(false);
  TurnOn();
  expectAll(true);
}

// At the start-up levels the speakers stand clear of each other with a pixel between them, the subwoofer
// 15 degrees beside the centre too, so that each reads as itself.
TEST_F(VirtualPagesTest, AtTheDefaultLevelsNoTwoSpeakersTouch) {
  Start("partner_codec_b");
  TurnOn();
  CPanelVirtualSpeaker* room = Room();
  ASSERT_NE(room, nullptr);
  std::vector<RECT> boxes;
  RunOnUi([&] {
    for (int i = 0; i < CPanelVirtualSpeaker::kSpeakers; ++i) boxes.push_back(room->GetSpeaker(i)->GetRect());
  });
  for (size_t a = 0; a < boxes.size(); ++a)
    for (size_t b = a + 1; b < boxes.size(); ++b) {
      // The comparison is strict because a rectangle's right and bottom edges lie outside it: a
      // right edge of 40 against a left edge of 41 leaves column 40 free, while 40 against 40
      // would touch. Being apart along one axis is enough.
      const bool apart = boxes[a].right < boxes[b].left || boxes[b].right < boxes[a].left ||
                         boxes[a].bottom < boxes[b].top || boxes[b].bottom < boxes[a].top;
      EXPECT_TRUE(apart) << "speakers " << a << " and " << b;
    }
}

TEST_F(VirtualPagesTest, DraggingASpeakerWritesItsAngleAndDistanceAndTheDriverFollows) {
  Start("partner_codec_b");
  TurnOn();
  DragSpeaker(kLF, -M_PI / 2, 0.8);
  EXPECT_NEAR(Read(kSpeaker, u"SS_LF_ANGLE"), -90, 1);
  EXPECT_NEAR(DriverAzimuth(kLF), -90, 1);
  // The speaker keeps the driver's height.
  EXPECT_NEAR(DriverAxis(kLF, "y"), 0.5, 1e-6);
  // The mouse lands on whole pixels, so the speaker need not end at exactly 0.8. The key is
  // therefore compared with the distance the room really holds, and the angles get a degree of
  // tolerance.
  EXPECT_EQ(Read(kSpeaker, u"SS_LF_DIST"), VirtualDistanceKey(Room()->GetDistance(kLF)));
  const int32_t level = Query(u"GetSpeakerShiftVolumeLevel", Read(kSpeaker, u"SS_LF_DIST"));
  EXPECT_EQ(TextOf(u"LF_dB"), LevelText(level));
  // Onto the head: the nearest distance.
  DragSpeaker(kLF, -M_PI / 2, 0.0);
  EXPECT_EQ(Read(kSpeaker, u"SS_LF_DIST"), 19);
  std::vector<std::u16string> keys;
  for (const ThreadReport& r : TakeThreadReports()) keys.push_back(r.key);
  ASSERT_FALSE(keys.empty());
  // Nothing has taken the reports since Start, so only the last one is checked: the distance from
  // the drag onto the head.
  EXPECT_EQ(keys.back(), u"SS_LF_DIST");
}

TEST_F(VirtualPagesTest, HoveringASpeakerShowsTheHandAndItsTooltipAndTheEmptyRoomTheArrow) {
  Start("partner_codec_b");
  TurnOn();
  CPanelVirtualSpeaker* room = Room();
  ASSERT_NE(room, nullptr);
  RECT host{};
  room->GetHostRect(&host);
  auto hover = [&](POINT at) {
    POINT p{host.left + at.x, host.top + at.y};
    ::ClientToScreen(MainWindow()->m_hWnd, &p);
    sim::gui::InjectMouseMove(p.x, p.y);
    sim::RunFor(sim::Ms(800));  // past the tooltip's delay
    HCURSOR shown = nullptr;
    RunOnUi([&] { shown = ::GetCursor(); });
    return shown;
  };
  // A system cursor is shared and loads as the same handle each time, so comparing handles is
  // enough.
  const HCURSOR hand = ::LoadCursorW(nullptr, IDC_HAND);
  EXPECT_EQ(hover(room->GetSpeaker(kLF)->GetCentre()), hand);
  CxSkinToolTip* tip = MainWindow()->GetToolTip();
  ASSERT_NE(tip, nullptr);
  EXPECT_FALSE(tip->IsHidden());
  EXPECT_EQ(tip->GetShownText(), u"Front left");
  EXPECT_EQ(hover(room->GetSpeaker(kRF)->GetCentre()), hand);
  EXPECT_EQ(tip->GetShownText(), u"Front right");
  // Between the head and the front speakers nothing is under the mouse.
  EXPECT_NE(hover(room->PointOf(-M_PI / 8, 0.45)), hand);
}

TEST_F(VirtualPagesTest, AFrontLeftSpeakerDraggedToTheRightMovesItsToneToTheRightChannel) {
  Start("ref_a_codec_a");
  EightChannels();
  TurnOn();
  const auto before = FrontLeftTone();
  // A hundredfold energy is 20 dB. The same margin is asked the other way round after the drag, so
  // a tone merely spread over both sides would not pass.
  EXPECT_GT(before.first, before.second * 100);
  DragSpeaker(kLF, Room()->GetAngle(kRF), Room()->GetDistance(kRF));
  EXPECT_NEAR(Read(kSpeaker, u"SS_LF_ANGLE"), 45, 2);
  const auto after = FrontLeftTone();
  // This second take is judged by nothing; it only appears in the failure message, to show whether
  // the first was still changing.
  const auto again = FrontLeftTone();
  EXPECT_GT(after.second, after.first * 100) << after.first << " " << after.second << " az " << DriverAzimuth(kLF)
                                             << " again " << again.first << " " << again.second;
}

TEST_F(VirtualPagesTest, LevelStepsWriteTheStandInsDistancesAndTheDriversGainsFall) {
  Start("ref_a_codec_a");
  EightChannels();
  TurnOn();
  // Puts every speaker at -4, so one step down must read -5 whatever the levels were before.
  Click(u"Reset");
  std::vector<long> gains;
  for (int i = 0; i < 8; ++i) gains.push_back(DriverGain(i));
  const auto loud = FrontLeftTone();
  // One speaker at the bottom already.
  int32_t far = Query(u"GetSpeakerShiftDistanceByDB", -13);
  RunOnUi([&] {
    ASSERT_EQ(Driver()->SetPropertyOnEndpoint(kSpeaker, u"SS_C_DIST", &far, 0, 4, nullptr, 0, 0), 0);
  });
  // Also drops the write of SS_C_DIST just made, leaving only the button's own writes to compare.
  TakeWrites();
  TakeThreadReports();
  Click(u"BtnSubdB");
  const int32_t distance = Query(u"GetSpeakerShiftDistanceByDB", -5);
  std::vector<std::string> expected;
  // Starts at 1 because the centre speaker, index 0, is already at the bottom and must get no
  // write. The remaining seven are expected in table order, each with one report.
  for (int i = 1; i < 8; ++i) {
    const std::u16string key = VirtualSpeakerTable[i].distanceKey;
    expected.push_back(std::string(key.begin(), key.end()) + "=" + std::to_string(distance) + " on 1");
    EXPECT_EQ(TextOf(VirtualSpeakerTable[i].levelLabel), u"-5") << i;
    EXPECT_FLOAT_EQ(ControlAs<CxSkinSlider>(VirtualSpeakerTable[i].levelBar)->GetPos(), -5.0f);
    EXPECT_LT(DriverGain(i), gains[size_t(i)]) << i;
  }
  EXPECT_EQ(TakeWrites(), expected);
  EXPECT_EQ(Read(kSpeaker, u"SS_C_DIST"), Query(u"GetSpeakerShiftDistanceByDB", -13));
  EXPECT_EQ(TakeThreadReports().size(), 7u);
  const auto quieter = FrontLeftTone();
  EXPECT_LT(quieter.first, loud.first);
  // At the top, "BtnAdddB" writes nothing for that speaker.
  int32_t near = Query(u"GetSpeakerShiftDistanceByDB", 4);
  RunOnUi([&] {
    ASSERT_EQ(Driver()->SetPropertyOnEndpoint(kSpeaker, u"SS_LF_DIST", &near, 0, 4, nullptr, 0, 0), 0);
  });
  TakeWrites();
  Click(u"BtnAdddB");
  for (const std::string& write : TakeWrites()) EXPECT_EQ(write.find("SS_LF_DIST"), std::string::npos) << write;
}

TEST_F(VirtualPagesTest, ClockwiseTurnsTheSetOnItsThreadAndReportsOnTheWindowThread) {
  Start("partner_codec_b");
  TurnOn();
  Click(u"Reset");
  std::vector<int32_t> start;
  for (const VirtualSpeakerRow& row : VirtualSpeakerTable) start.push_back(Read(kSpeaker, row.angleKey));
  CLayerWnd* page = Page();
  TakeThreadReports();
  Click(u"Clockwise");
  ASSERT_TRUE(Room()->IsRotating());
  const DWORD rotation = Room()->GetRotationThreadId();
  EXPECT_NE(rotation, ui_);
  // Read without letting machine time pass, so the step count below starts from the click.
  EXPECT_EQ(ReadNow(kSpeaker, u"__Clockwise"), 1);
  // Ten steps: the first at the start, then one every 150 ms.
  sim::RunFor(sim::Ms(9 * 150 + 75));
  for (int i = 0; i < 8; ++i) {
    const int32_t now = ReadNow(kSpeaker, VirtualSpeakerTable[i].angleKey);
    // The subwoofer stays where it is while the other seven turn.
    if (i == kLFE) {
      EXPECT_EQ(now, start[size_t(i)]);
      continue;
    }
    int moved = now - start[size_t(i)];
    // Keys jump from 179 to -180 behind the listener: from 170 to -170 the difference is -340, and
    // adding 360 gives the real 20.
    if (moved < -180) moved += 360;
    EXPECT_NEAR(moved, 20, 1) << i;
    // remainder folds the difference into -180 to 180, so a driver azimuth of 179.6 against a key
    // of -180 counts as 0.4 apart and not 359.6.
    EXPECT_NEAR(std::remainder(DriverAzimuth(i) - now, 360), 0, 1) << i;
  }
  const std::vector<ThreadReport> reports = TakeThreadReports();
  ASSERT_FALSE(reports.empty());
  // The angles change on the rotation thread, yet every report must arrive on the window thread.
  for (const ThreadReport& r : reports) EXPECT_EQ(r.thread, ui_) << std::string(r.key.begin(), r.key.end());

  // Another page and back: the same page, still turning.
  ASSERT_TRUE(OpenPage(u"SpeakerVol"));
  ASSERT_TRUE(OpenPage(u"SpeakerVirtual"));
  // The same pointer means the page was kept through the switch and not rebuilt, which is how the
  // rotation could go on.
  EXPECT_EQ(Page(), page);
  // A second click stops it and selects "Manual".
  Click(u"Clockwise");
  EXPECT_FALSE(Room()->IsRotating());
  EXPECT_TRUE(ControlAs<CxSkinButton>(u"Manual")->GetCheck());
  EXPECT_EQ(Read(kSpeaker, u"__Manual"), 1);
  EXPECT_EQ(Read(kSpeaker, u"__Clockwise"), 0);

  // The main handler's stop of all tests stops it too.
  Click(u"CounterClockwise");
  ASSERT_TRUE(Room()->IsRotating());
  RunOnUi([&] { Main()->StopAllTests(); });
  EXPECT_FALSE(Room()->IsRotating());
  // Mode 0 is manual, so stopping from outside leaves the room in the same state as a second click
  // does.
  EXPECT_EQ(Room()->GetRotateMode(), 0);

  // Closing the panel while it turns.
  Click(u"Clockwise");
  ASSERT_TRUE(Room()->IsRotating());
  sim::RunFor(sim::Ms(400));
  // The panel must close with the rotation thread in the middle of its work, about three steps in.
  StopPanel();
}

TEST_F(VirtualPagesTest, RotationStepsFromAnotherThreadWhileTheLevelsStepAreSerialised) {
  Start("partner_codec_b");
  TurnOn();
  CVirtualHandler* handler = Handler();
  ASSERT_NE(handler, nullptr);
  TakeThreadReports();
  // Calls the handler as the rotation thread would, at the same time as the button clicks below.
  // The lambda captures nothing, so that it converts to a thread function, and the handler travels
  // as the parameter. It must outlive the thread, hence the wait before the test goes on; that
  // wait polls and runs the machine in 10 ms slices.
  HANDLE thread = ::CreateThread(
      nullptr, 0,
      [](LPVOID self) -> DWORD {
        auto* h = static_cast<CVirtualHandler*>(self);
        float angles[8];
        for (int step = 0; step < 100; ++step) {
          // The offset cycles from 0 to 0.09 radians, about 5 degrees, so the angles keep changing
          // but never stray far from their defaults.
          for (int i = 0; i < 8; ++i) angles[i] = VirtualSpeakerTable[i].defaultAngle + 0.01f * float(step % 10);
          h->OnSpeakerAnglesChanged(angles, FALSE);
          ::Sleep(1);
        }
        return 0;
      },
      handler, 0, nullptr);
  for (int press = 0; press < 5; ++press) Click(press % 2 ? u"BtnAdddB" : u"BtnSubdB");
  while (::WaitForSingleObject(thread, 0) != WAIT_OBJECT_0) sim::RunFor(sim::Ms(10));
  ::CloseHandle(thread);
  Settle();
  const std::vector<ThreadReport> reports = TakeThreadReports();
  ASSERT_FALSE(reports.empty());
  for (const ThreadReport& r : reports) EXPECT_EQ(r.thread, ui_) << std::string(r.key.begin(), r.key.end());
}

TEST_F(VirtualPagesTest, ResetPutsTheDefaultsBackAndChannelCopySwitchesTheDecodersOff) {
  Start("partner_codec_b");
  TurnOn();
  // Moves one speaker off its default angle, so that Reset has something to put back.
  DragSpeaker(kLF, -M_PI / 2, 0.5);
  Click(u"Reset");
  const int32_t distance = Query(u"GetSpeakerShiftDistanceByDB", -4);
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(Read(kSpeaker, VirtualSpeakerTable[i].angleKey), VirtualAngleKey(VirtualSpeakerTable[i].defaultAngle));
    EXPECT_EQ(Read(kSpeaker, VirtualSpeakerTable[i].distanceKey), distance);
    EXPECT_EQ(TextOf(VirtualSpeakerTable[i].levelLabel), u"-4");
  }
  EXPECT_TRUE(ControlAs<CxSkinButton>(u"Manual")->GetCheck());

  ASSERT_TRUE(Element(u"ChannelCopy")->IsVisible());
  TakeWrites();
  Click(u"ChannelCopy");
  EXPECT_EQ(ReadDriver(kSpeaker, "channelcopy").number, 1);
  // Switching the copy on writes its own key first and then turns both decoders off. Switching it
  // off writes its own key alone, so the decoders are not turned on again.
  EXPECT_EQ(TakeWrites(), (std::vector<std::string>{"Enable_Channel_COPY_LFX=1 on 1", "Enable_PLIIX_LFX=0 on 1",
                                                    "Enable_NEOPC_LFX=0 on 1"}));
  Click(u"ChannelCopy");
  EXPECT_EQ(TakeWrites(), (std::vector<std::string>{"Enable_Channel_COPY_LFX=0 on 1"}));
}

TEST_F(VirtualPagesTest, WithoutSurroundMaxTheChannelCopyElementsAreHidden) {
  Start("headset_codec_c", u"SPDIFOutVirtual");
  EXPECT_FALSE(Element(u"ChannelCopy")->IsVisible());
  EXPECT_FALSE(Element(u"ChannelCopyTB")->IsVisible());
  // The same handler class serves this page too, with another endpoint behind it.
  EXPECT_EQ(Handler()->GetEndpointCode(), kSpdifOut);
}

TEST_F(VirtualPagesTest, AnotherProgramsSpeakerChangeShowsAtTheNextTick) {
  Start("partner_codec_b");
  TurnOn();
  Click(u"Reset");
  ExternalSetAndTick(kSpeaker, u"SS_RF_DIST", Query(u"GetSpeakerShiftDistanceByDB", 2));
  EXPECT_EQ(TextOf(u"RF_dB"), u"2");
  // A move of the driver's own position shows as the speaker's angle.
  WriteDriver(kSpeaker, "virtualspeaker.fr.x", -DriverAxis(kRF, "x"));
  RunToNextTick();
  EXPECT_NEAR(Room()->GetAngle(kRF), VirtualPanelAngle(-45), 0.02);
}

TEST_F(VirtualPagesTest, AnEndpointWithoutTheSwitchGetsTheDefaultsAtStart) {
  // The switch's key has to fail before the panel starts, because the defaults are written during
  // the start. Clearing the journal then leaves only the panel's own writes.
  Start("partner_codec_b", u"SpeakerVirtual", [&] {
    ScriptResult(u"Speaker", u"Enable_SS_LFX", 5);
    ClearJournal();
  });
  const int32_t distance = Query(u"GetSpeakerShiftDistanceByDB", -4);
  // The order is part of the check: the switch goes off first, then each speaker in table order
  // gets its angle followed by its distance.
  std::vector<std::string> expected = {"Enable_SS_LFX=0 on 1"};
  for (const VirtualSpeakerRow& row : VirtualSpeakerTable) {
    const std::u16string angle = row.angleKey, far = row.distanceKey;
    expected.push_back(std::string(angle.begin(), angle.end()) + "=" + std::to_string(VirtualAngleKey(row.defaultAngle)) +
                       " on 1");
    expected.push_back(std::string(far.begin(), far.end()) + "=" + std::to_string(distance) + " on 1");
  }
  std::vector<std::string> speakerWrites;
  // Other start-up writes land in the same journal, so only the switch and the speakers' keys on
  // this endpoint are kept for the comparison.
  for (const std::string& write : TakeWrites())
    if (write.ends_with(" on 1") && (write.starts_with("SS_") || write.starts_with("Enable_SS_LFX")))
      speakerWrites.push_back(write);
  EXPECT_EQ(speakerWrites, expected);
}

TEST_F(VirtualPagesTest, UnreadableKeysAndPseudoKeysGiveThePagesFallbacks) {
  Start("partner_codec_b");
  // An unreadable distance shows the level of 30, an unreadable angle the default place.
  ScriptResult(u"Speaker", u"SS_LF_DIST", 5);
  ScriptResult(u"Speaker", u"SS_LF_ANGLE", 5);
  // Runs the page's start again, now that both keys fail, to make it take its fallbacks.
  RunOnUi([&] { Handler()->OnInitialize(); });
  EXPECT_EQ(TextOf(u"LF_dB"), LevelText(Query(u"GetSpeakerShiftVolumeLevel", 30)));
  EXPECT_FLOAT_EQ(Room()->GetAngle(kLF), VirtualPanelAngle(-45));
  ClearScript(u"Speaker", u"SS_LF_DIST");
  ClearScript(u"Speaker", u"SS_LF_ANGLE");

  // With the effect off, a turning mode asked for by the pseudo keys gives manual; the set mode stays.
  struct Case {
    const char16_t* key;
    int mode;
  };
  // The effect is never turned on in this test. Both turning modes therefore fall back to 0, while
  // "__WiseArround" keeps its mode 3, which needs no rotation.
  for (const Case& c : {Case{u"__Clockwise", 0}, {u"__CounterClockwise", 0}, {u"__WiseArround", 3}, {u"__Manual", 0}}) {
    RunOnUi([&] {
      // Writes all four keys each time, one as 1 and the rest as 0, so no case inherits the mode
      // of the one before.
      for (const char16_t* key : {u"__Clockwise", u"__CounterClockwise", u"__WiseArround", u"__Manual"}) {
        int32_t value = std::u16string(key) == c.key ? 1 : 0;
        ASSERT_EQ(Driver()->SetPropertyOnEndpoint(kSpeaker, key, &value, 0, 4, nullptr, 0, 0), 0);
      }
      Handler()->RefreshControls(TRUE);
    });
    EXPECT_EQ(Room()->GetRotateMode(), c.mode) << std::string(c.key, c.key + 5);
    EXPECT_FALSE(Room()->IsRotating());
  }
}

TEST_F(VirtualPagesTest, APageDestroyedWhileItsRoomTurnsIsStoppedFirst) {
  Start("partner_codec_b");
  TurnOn();
  Click(u"Clockwise");
  ASSERT_TRUE(Room()->IsRotating());
  sim::RunFor(sim::Ms(300));
  // A forced switch destroys even a kept page.
  ASSERT_TRUE(OpenPage(u"SpeakerVol", TRUE));
  // Four step periods pass with the page gone; a rotation thread left running would work on the
  // destroyed room in this time.
  sim::RunFor(sim::Ms(600));
  ASSERT_TRUE(OpenPage(u"SpeakerVirtual"));
  // The new page takes up mode 1, clockwise, and turns again by itself, so the chosen mode
  // outlives the page although its thread does not.
  EXPECT_EQ(Room()->GetRotateMode(), 1);
  EXPECT_TRUE(Room()->IsRotating());
  Click(u"Clockwise");
  EXPECT_FALSE(Room()->IsRotating());
}

TEST_F(VirtualPagesTest, TheThreePagesPassTheLint) {
  // Only the card is booted: the lint gets the page by its window name, so no panel is started.
  Boot("partner_codec_b");
  std::vector<ExpectedElement> expected = {{u"PanelVSRoom", u"PanelVS", u"", u""},
                                           {u"BtnEnableSpeakerVirtual", u"CheckBox", u"", u""},
                                           {u"VSS_Logo", u"Image", u"", u""},
                                           {u"Reset", u"Button", u"", u""},
                                           {u"BtnSubdB", u"Button", u"", u""},
                                           {u"BtnAdddB", u"Button", u"", u""},
                                           {u"IMG_VOLUME", u"Image", u"", u""},
                                           {u"ChannelCopy", u"CheckBox", u"", u""},
                                           {u"ChannelCopyTB", u"TextBlock", u"", u""}};
  // The four radios must share the group "Rotation".
  for (const char16_t* radio : {u"Clockwise", u"CounterClockwise", u"WiseArround", u"Manual"})
    expected.push_back({radio, u"RadioButton", u"Rotation", u""});
  for (const char16_t* speaker : {u"LF", u"RF", u"C", u"W", u"LB", u"RB", u"LS", u"RS"}) {
    const std::u16string s = speaker;
    expected.push_back({s + u"_title", u"TextBlock", u"", u""});
    expected.push_back({s + u"_dB", u"TextBlock", u"", u""});
    expected.push_back({s + u"_dB_text", u"TextBlock", u"", u""});
    expected.push_back({s + u"_dB_Bar", u"Slider", u"", u""});
  }
  // All three pages are held to the same list, and an empty result means no complaint. The failure
  // message shows the window name's first six characters.
  for (const char16_t* window : {u"SpeakerVirtual", u"HeadPhoneVirtual", u"SPDIFOutVirtual"})
    EXPECT_EQ(LintPage(App(), window, expected), std::vector<std::string>{}) << std::string(window, window + 6);
}

}  // namespace
