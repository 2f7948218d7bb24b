// The system's sound tools on the booted card, started as the panel's tray menu starts them: each opens its
// window, a name the machine lacks is said so and the media player falls back, and the volume mixer's
// slider and mute act on the driver's nodes of the default output, where a change made beside it shows.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "outside/setwright/driver_link.h"
#include "outside/setwright/endpoint_nodes.h"
#include "outside/soundtools/sound_tools.h"
#include "panel/shell/app_settings.h"
#include "platform/base/wstring.h"
#include "platform/gui/controls.h"
#include "platform/gui/gdi/display.h"
#include "platform/gui/messages.h"
#include "platform/gui/system_metrics.h"
#include "platform/gui/sim_gui.h"
#include "platform/gui/window.h"
#include "platform/kernel/scheduler.h"
#include "platform/machine/machine_directory.h"
#include "platform/portcls/ks.h"
#include "platform/win32/audio_endpoints.h"
#include "platform/win32/files.h"
#include "platform/win32/message_box.h"
#include "platform/win32/process.h"
#include "platform/win32/process_images.h"
#include "platform/win32/shell.h"
#include "tools/cli/card_session.h"

namespace {

POINT Centre(HWND window) {
  RECT r{};
  GetWindowRect(window, &r);
  return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
}

std::u16string TextOf(HWND window) {
  WCHAR text[128] = {};
  GetWindowTextW(window, text, 128);
  return text;
}

// The visible top-level window of that title, once it shows within two seconds.
HWND WaitForWindow(const char16_t* title) {
  HWND found = nullptr;
  sim::RunUntil([&] { return (found = FindWindowW(nullptr, title)) && IsWindowVisible(found); }, sim::Seconds(2));
  return found && IsWindowVisible(found) ? found : nullptr;
}

HWND ChildWithText(HWND parent, const char16_t* className, const std::u16string& text) {
  for (HWND child = GetWindow(parent, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
    WCHAR name[64] = {};
    GetClassNameW(child, name, 64);
    if (sim::EqualWideNoCase(name, className) && TextOf(child) == text) return child;
  }
  return nullptr;
}

class SoundToolsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    machine_ = sim::MachineDirectory::CreateTemporary();
    ASSERT_TRUE(machine_);
    sim::SetCurrentMachineDirectory(machine_.get());
    std::string error;
    session_ = rvpc::CardSession::Start("partner_codec_b", &error);
    ASSERT_TRUE(session_) << error;
    shell_ = sim::CreateUserProcess("explorer");
    scope_ = std::make_unique<sim::ProcessScope>(shell_);
    for (const char* tool : soundtools::kToolImages)
      ASSERT_TRUE(sim::InstallFile(std::string(RV_SOUND_TOOL_DIR) + "/" + tool,
                                   soundtools::kSystemFolder + sim::Utf8ToUtf16(tool)));
    sim::ClearShellExecuteCalls();
    sim::ClearMessageBoxes();
  }
  void TearDown() override {
    for (const char16_t* title : {u"Volume Mixer", u"Windows Media Player", u"Sound Recorder", u"Sound"})
      while (HWND window = FindWindowW(nullptr, title)) {
        PostMessageW(window, WM_CLOSE, 0, 0);
        sim::RunUntil([&] { return !IsWindow(window); }, sim::Seconds(2));
        if (IsWindow(window)) break;
      }
    sim::RunUntil([] { return sim::RunningProgramCount() == 0; }, sim::Seconds(5));
    EXPECT_EQ(sim::RunningProgramCount(), 0u);
    scope_.reset();
    sim::EndUserProcess(shell_);
    session_.reset();
    sim::SetCurrentMachineDirectory(nullptr);
  }

  // The default output's level and switch nodes, as the driver answers them.
  struct Nodes {
    std::unique_ptr<setwright::FilterLink> topology;
    std::vector<ULONG> volumes, mutes;
  };
  static Nodes DefaultOutputNodes() {
    Nodes nodes;
    sim::SystemEndpoint endpoint;
    EXPECT_TRUE(sim::DefaultSystemEndpoint(false, &endpoint));
    nodes.topology = std::make_unique<setwright::FilterLink>(endpoint.topologyPath);
    setwright::PickRenderNodes(*nodes.topology, setwright::ProbeNodes(*nodes.topology), &nodes.volumes, &nodes.mutes);
    EXPECT_FALSE(nodes.volumes.empty());
    EXPECT_FALSE(nodes.mutes.empty());
    return nodes;
  }

  std::unique_ptr<sim::MachineDirectory> machine_;
  std::unique_ptr<rvpc::CardSession> session_;
  PEPROCESS shell_ = nullptr;
  std::unique_ptr<sim::ProcessScope> scope_;
};

TEST_F(SoundToolsTest, EachTrayToolOpensItsWindow) {
  struct Case {
    void (*launch)();
    const char16_t* title;
  };
  for (const Case& c : {Case{LaunchVolumeControl, u"Volume Mixer"}, Case{LaunchMediaPlayer, u"Windows Media Player"},
                        Case{LaunchSoundRecorder, u"Sound Recorder"}, Case{LaunchMultimediaProperties, u"Sound"}}) {
    SCOPED_TRACE(sim::Utf16ToUtf8(c.title));
    c.launch();
    EXPECT_NE(WaitForWindow(c.title), nullptr);
  }
  EXPECT_TRUE(sim::MessageBoxes().empty());
}

// Opened one after another, the tools cascade, each caption a step below and right of the one before, and
// each closes by a click on the close box at its caption's right end.
TEST_F(SoundToolsTest, TheToolsOpenInACascadeAndEachClosesByItsCaptionsCloseBox) {
  struct Case {
    void (*launch)();
    const char16_t* title;
  };
  std::vector<HWND> windows;
  for (const Case& c : {Case{LaunchMediaPlayer, u"Windows Media Player"}, Case{LaunchSoundRecorder, u"Sound Recorder"},
                        Case{LaunchMultimediaProperties, u"Sound"}, Case{LaunchVolumeControl, u"Volume Mixer"}}) {
    c.launch();
    HWND window = WaitForWindow(c.title);
    ASSERT_NE(window, nullptr) << sim::Utf16ToUtf8(c.title);
    windows.push_back(window);
  }
  RECT first{};
  GetWindowRect(windows[0], &first);
  for (size_t i = 1; i < windows.size(); ++i) {
    RECT r{}, before{};
    GetWindowRect(windows[i], &r);
    GetWindowRect(windows[i - 1], &before);
    EXPECT_GT(r.left, before.left) << i;
    EXPECT_GE(r.top - before.top, GetSystemMetrics(SM_CYCAPTION)) << i;
    EXPECT_EQ(r.left - first.left, r.top - first.top) << i;
  }
  // From the last opened (on top) back to the first: the box is the caption's last point that answers it.
  for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
    HWND window = *it;
    RECT r{}, client{};
    GetWindowRect(window, &r);
    GetClientRect(window, &client);
    POINT corner{0, 0};
    ClientToScreen(window, &corner);
    const int y = (r.top + corner.y) / 2;
    POINT box{-1, -1};
    for (int x = r.right - 1; x > r.left && box.x < 0; --x)
      if (SendMessageW(window, WM_NCHITTEST, 0, MAKELPARAM(x, y)) == HTCLOSE) box = POINT{x - 4, y};
    ASSERT_GE(box.x, corner.x + client.right / 2) << "no close box at the caption's right end";
    // It shows a cross in the text colour on a face of its own.
    const sim::gui::Image shown = sim::gui::DesktopSnapshot();
    const COLORREF text = GetSysColor(COLOR_BTNTEXT);
    auto near = [&](std::uint32_t pixel) {
      for (int shift : {0, 8, 16})
        if (std::abs(int((pixel >> shift) & 0xFF) - int((text >> shift) & 0xFF)) > 64) return false;
      return true;
    };
    bool cross = false;
    for (int dx = -3; dx <= 3; ++dx) cross = cross || near(shown.At(box.x + dx, y));
    EXPECT_TRUE(cross);
    sim::gui::InjectClick(box.x, box.y);
    sim::RunUntil([&] { return !IsWindow(window); }, sim::Seconds(2));
    EXPECT_FALSE(IsWindow(window));
  }
}

TEST_F(SoundToolsTest, AMediaPlayerTheMachineLacksIsSaidSoAndTheOlderOneIsTried) {
  ASSERT_TRUE(DeleteFileW(u"C:\\Windows\\System32\\wmplayer.exe"));
  LaunchMediaPlayer();
  const std::vector<sim::ShellExecuteCall> calls = sim::ShellExecuteCalls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].file, u"wmplayer.exe");
  EXPECT_EQ(calls[1].file, u"mplayer2.exe");
  const std::vector<sim::MessageBoxRecord> boxes = sim::MessageBoxes();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].text,
            u"Windows cannot find 'wmplayer.exe'. Make sure you typed the name correctly, and then try again.");
  EXPECT_EQ(boxes[1].text,
            u"Windows cannot find 'mplayer2.exe'. Make sure you typed the name correctly, and then try again.");
}

TEST_F(SoundToolsTest, TheMixersMuteAndSliderReachTheDriverAndFollowItsChanges) {
  LaunchVolumeControl();
  HWND mixer = WaitForWindow(u"Volume Mixer");
  ASSERT_NE(mixer, nullptr);
  Nodes nodes = DefaultOutputNodes();
  auto driverMuted = [&] {
    LONG on = 0;
    EXPECT_TRUE(nodes.topology->NodeGet(nodes.mutes.front(), KSPROPERTY_AUDIO_MUTE, 0, &on));
    return on;
  };
  ASSERT_EQ(driverMuted(), 0);

  HWND mute = ChildWithText(mixer, u"Button", u"Mute");
  ASSERT_NE(mute, nullptr);
  POINT at = Centre(mute);
  sim::gui::InjectClick(at.x, at.y);
  sim::RunUntil([&] { return driverMuted() != 0; }, sim::Seconds(1));
  EXPECT_EQ(driverMuted(), 1);
  EXPECT_EQ(TextOf(mute), u"Unmute");
  // Unmuted beside the mixer (as the panel's tray does it): the button follows within a second.
  ASSERT_TRUE(setwright::SetNodeSwitches(*nodes.topology, nodes.mutes, false));
  sim::RunUntil([&] { return TextOf(mute) == u"Mute"; }, sim::Seconds(1));
  EXPECT_EQ(TextOf(mute), u"Mute");

  // A click at the slider's top end sets the endpoint's maximum; a level set beside it shows as its scalar.
  setwright::FilterLink::Range range;
  ASSERT_TRUE(nodes.topology->NodeRange(nodes.volumes.front(), KSPROPERTY_AUDIO_VOLUMELEVEL, &range));
  ASSERT_TRUE(setwright::SetNodeLevels(*nodes.topology, nodes.volumes, -1, range.minimum / 65536.0));
  sim::RunUntil([&] { return ChildWithText(mixer, u"Static", u"0") != nullptr; }, sim::Seconds(1));
  EXPECT_NE(ChildWithText(mixer, u"Static", u"0"), nullptr) << "the mixer shows the minimum as 0";
  RECT client{};
  GetClientRect(mixer, &client);
  POINT top{(client.left + client.right) / 2, 52};
  ClientToScreen(mixer, &top);
  sim::gui::InjectClick(top.x, top.y);
  sim::RunFor(sim::Ms(100));
  LONG level = 0;
  ASSERT_TRUE(nodes.topology->NodeGet(nodes.volumes.front(), KSPROPERTY_AUDIO_VOLUMELEVEL, 0, &level));
  EXPECT_EQ(level, range.maximum);
  const double half = setwright::DbOfScalar(0.5, range);
  ASSERT_TRUE(setwright::SetNodeLevels(*nodes.topology, nodes.volumes, -1, half));
  LONG set = 0;
  ASSERT_TRUE(nodes.topology->NodeGet(nodes.volumes.front(), KSPROPERTY_AUDIO_VOLUMELEVEL, 0, &set));
  const std::u16string shown =
      sim::Utf8ToUtf16(std::to_string(std::lround(setwright::ScalarOfDb(set / 65536.0, range) * 100)));
  sim::RunUntil([&] { return ChildWithText(mixer, u"Static", shown) != nullptr; }, sim::Seconds(1));
  EXPECT_NE(ChildWithText(mixer, u"Static", shown), nullptr) << "the mixer shows " << sim::Utf16ToUtf8(shown);
}

}  // namespace
