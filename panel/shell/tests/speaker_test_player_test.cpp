// The speaker test player over the tests' configuration DLL: what it plays, what its listener hears, and
// how end reports move it along.
#include "panel/shell/speaker_test_player.h"

#include <memory>
#include <string>
#include <vector>

#include "panel/shell/driver_instance.h"
#include "panel/shell/tests/shell_test_support.h"
#include "platform/kernel/scheduler.h"
#include "platform/win32/module.h"

namespace {

// The fixture has to be installed at this path before the driver instance is created, because
// SetUp asserts right afterwards that the instance has loaded its module.
constexpr char16_t kDllPath[] = u"C:\\Program Files\\Driver\\x64\\vista\\Setwright.dll";
// The position in the array is the channel number: channel 3 plays R-BackSurround and channel 4
// plays Center, which is what the expected strings in the tests rely on.
constexpr const char* kFiles[8] = {"L-Front",    "R-Front",   "L-BackSurround", "R-BackSurround",
                                   "Center",     "Subwoofer", "L-Surround",     "R-Surround"};

using JournalFn = const char* (*)();
using ClearJournalFn = void (*)(int);

// Keeps starts and stops in one list, so a test checks their order as well as their number.
struct Recorder : ISoundPlayListener {
  std::vector<std::string> heard;
  void OnSoundPlayStarted(int channel) override { heard.push_back("started " + std::to_string(channel)); }
  void OnSoundPlayStopped(int channel) override { heard.push_back("stopped " + std::to_string(channel)); }
};

class SpeakerTestPlayerTest : public shell_test::ShellTest {
 protected:
  // The module must be loaded and the sound files must exist before a test selects a channel. The
  // journal is emptied last, so the first Calls() of a test shows nothing of what the preparation
  // did.
  void SetUp() override {
    ShellTest::SetUp();
    shell_test::InstallFile(kDllPath, RV_SETWRIGHT_FIXTURE);
    instance_ = CDriverInstance::GetInstance();
    ASSERT_NE(instance_->Module(), nullptr);
    instance_->AppendDeviceFromDll(0, 0);
    SHCreateDirectoryExW(nullptr, u"C:\\Program Files\\sound", nullptr);
    for (const char* file : kFiles) {
      const std::string name = std::string("C:\\Program Files\\sound\\") + file + ".wav";
      // Four bytes are enough here, since the tests look at the calls made to the DLL and not at
      // any sound.
      shell_test::WriteBytes(std::u16string(name.begin(), name.end()), "RIFF");
    }
    player_ = std::make_unique<CSpeakerTestPlayer>();
    player_->m_listener = &recorder_;
    ClearJournal();
  }
  void TearDown() override {
    // The player goes first because its destruction still calls the DLL: the last test sees a
    // close when it resets the player. Releasing the instance before it would take the module from
    // under those calls.
    player_.reset();
    if (CDriverInstance* instance = CDriverInstance::PeekInstance()) instance->Release();
    ShellTest::TearDown();
  }
  // The test calls of the DLL since the last look, one a line, without the device.
  std::string Calls() {
    // The text is copied into a string before the journal is cleared, so clearing cannot change
    // what is being parsed.
    std::string journal = reinterpret_cast<JournalFn>(GetProcAddress(instance_->Module(), "Fixture_Journal"))();
    ClearJournal();
    std::string calls;
    size_t begin = 0;
    while (begin < journal.size()) {
      // Expects a newline after each journal line, as the next line is taken to start one
      // character past it.
      const size_t end = journal.find('\n', begin);
      std::string line = journal.substr(begin, end - begin);
      // The prefix is 37 characters long, 14 for the call name with its space and 23 for the
      // folder. For L-Front.wav the extension is found at 44, so 44 - 37 = 7 characters are kept
      // and the line becomes "Play L-Front".
      if (line.starts_with("PlayTestSound C:\\Program Files\\sound\\"))
        line = "Play " + line.substr(37, line.find(".wav") - 37);
      else if (line.starts_with("StopTestSound")) line = "Stop";
      else if (line.starts_with("CloseTestSound")) line = "Close";
      // A line that matches none of the three prefixes is joined in unshortened, so an unexpected
      // call makes the comparison fail and shows itself in the message.
      calls += (calls.empty() ? "" : ",") + line;
      begin = end + 1;
    }
    return calls;
  }
  void ClearJournal() {
    reinterpret_cast<ClearJournalFn>(GetProcAddress(instance_->Module(), "Fixture_ClearJournal"))(1);
  }
  // Swapping with an empty list clears the recorder in the same step, so a later look returns just
  // what was heard since this one.
  std::vector<std::string> TakeHeard() {
    std::vector<std::string> heard;
    heard.swap(recorder_.heard);
    return heard;
  }

  CDriverInstance* instance_ = nullptr;
  // Declared before the player, which holds a pointer to it, so that the player is destroyed first
  // even without the reset in TearDown.
  Recorder recorder_;
  std::unique_ptr<CSpeakerTestPlayer> player_;
};

using Heard = std::vector<std::string>;

TEST_F(SpeakerTestPlayerTest, AChannelSelectedWhileAnotherPlaysReplacesItAfterAPause) {
  EXPECT_EQ(player_->SelectChannel(3), 1);
  EXPECT_EQ(Calls(), "Close,Play R-BackSurround");
  // Selecting the channel that is already playing returns 0 and makes no call to the DLL.
  EXPECT_EQ(player_->SelectChannel(3), 0);
  EXPECT_EQ(Calls(), "");
  // The pause is measured on the simulated clock, so it can be compared for equality: exactly 200
  // ms pass inside the call.
  const LONGLONG before = sim::Now();
  EXPECT_EQ(player_->SelectChannel(4), 1);
  EXPECT_EQ(sim::Now() - before, sim::Ms(200));
  EXPECT_EQ(Calls(), "Stop,Close,Play Center");
  EXPECT_EQ(TakeHeard(), (Heard{"started 3", "stopped 3", "started 4"}));
  // The end of the replaced sound, then the end of the new one.
  player_->OnPlayDone();
  EXPECT_EQ(TakeHeard(), (Heard{"stopped 4"}));
  EXPECT_TRUE(player_->IsPlaying());
  // Two reports are due because two sounds were started. Both are heard as "stopped 4", but the
  // first leaves the player playing and only the second makes it idle with channel -1.
  player_->OnPlayDone();
  EXPECT_EQ(TakeHeard(), (Heard{"stopped 4"}));
  EXPECT_FALSE(player_->IsPlaying());
  EXPECT_EQ(player_->CurrentChannel(), -1);
  // An idle player ignores a late report.
  player_->OnPlayDone();
  EXPECT_TRUE(TakeHeard().empty());
}

TEST_F(SpeakerTestPlayerTest, ASequencePlaysEachChannelInTurnAndEndsAfterTheLastReport) {
  EXPECT_EQ(player_->PlaySequence({0, 1, 4, 5, 2, 3}), 1);
  EXPECT_EQ(player_->PlaySequence({7}), 0);  // ignored while the list plays
  EXPECT_EQ(Calls(), "Close,Play L-Front");
  // The first channel started inside PlaySequence, so five reports bring on the other five of the
  // six. Between them the journal has Close and Play but no Stop, unlike the replacement of a
  // playing channel.
  for (int report = 0; report < 5; ++report) player_->OnPlayDone();
  EXPECT_EQ(Calls(), "Close,Play R-Front,Close,Play Center,Close,Play Subwoofer,Close,Play L-BackSurround,"
                     "Close,Play R-BackSurround");
  EXPECT_TRUE(player_->IsSequence());
  // The sixth report belongs to the last channel; until it arrives the player still counts as
  // running a sequence.
  player_->OnPlayDone();
  EXPECT_FALSE(player_->IsPlaying());
  EXPECT_FALSE(player_->IsSequence());
  EXPECT_EQ(TakeHeard(), (Heard{"started 0", "stopped 0", "started 1", "stopped 1", "started 4", "stopped 4",
                            "started 5", "stopped 5", "started 2", "stopped 2", "started 3", "stopped 3"}));
  EXPECT_EQ(player_->PlaySequence({}), 0);
  EXPECT_FALSE(player_->IsPlaying());
}

TEST_F(SpeakerTestPlayerTest, MissingFilesAreSkippedOrLeaveThePlayerIdle) {
  DeleteFileW(u"C:\\Program Files\\sound\\R-Front.wav");
  // A missing file and a channel outside 0 to 7 give the same empty path.
  EXPECT_EQ(player_->GetWavePath(1), u"");
  EXPECT_EQ(player_->GetWavePath(8), u"");
  EXPECT_EQ(player_->GetWavePath(-1), u"");
  EXPECT_EQ(player_->GetWavePath(0), u"C:\\Program Files\\sound\\L-Front.wav");
  EXPECT_EQ(player_->SelectChannel(1), 0);
  EXPECT_FALSE(player_->IsPlaying());
  // The list is refused when its first file is missing, even though the file of channel 2 exists.
  // A gap further on, as in the next list, is passed over instead.
  EXPECT_EQ(player_->PlaySequence({1, 2}), 0);
  EXPECT_FALSE(player_->IsPlaying());
  EXPECT_TRUE(TakeHeard().empty());

  EXPECT_EQ(player_->PlaySequence({0, 1, 2}), 1);
  // One report moves from channel 0 straight to channel 2; channel 1 leaves no trace in the
  // journal or with the listener.
  player_->OnPlayDone();
  EXPECT_EQ(Calls(), "Close,Play L-Front,Close,Play L-BackSurround");
  player_->OnPlayDone();
  EXPECT_FALSE(player_->IsPlaying());
  EXPECT_EQ(TakeHeard(), (Heard{"started 0", "stopped 0", "started 2", "stopped 2"}));

  // A stop while a list plays ends it at once; the player's end closes the sound.
  EXPECT_EQ(player_->PlaySequence({5, 6}), 1);
  // Drops the events and calls of the start, so the checks below see just the stop and the
  // player's end.
  TakeHeard();
  Calls();
  // The listener hears one stop, for channel 5, and channel 6 is never started.
  player_->Stop(0);
  EXPECT_EQ(TakeHeard(), (Heard{"stopped 5"}));
  player_.reset();
  // The journal was not read between the stop and the reset, so this result covers both together.
  EXPECT_EQ(Calls(), "Stop,Close");
}

}  // namespace
