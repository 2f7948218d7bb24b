// "rvpc run" with the DirectSound game on the board with game audio, with and without the hook launcher, as
// a user runs it: what reaches the jacks, the programs' lines on standard error and the hook's log.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "driver/voice3d/fx_environment_presets.h"
#include "hookdll/tests/voice_at_jack.h"
#include "platform/testing/program_run.h"
#include "tools/cli/audio_file.h"
#include "tools/cli/tests/run_rvpc.h"
#include "tools/cli/tests/scratch_dir.h"

namespace {

using hook_test::VoiceAtJack;
using rvpc::testing::Outcome;
using rvpc::testing::RunRvpc;

class RvpcHookTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(scratch_.path().empty()); }
  std::string Machine() const {
    return "--machine '" + (scratch_.path() / "machine").string() + "' --card headset_codec_c ";
  }
  std::string Path(const std::string& name) const { return (scratch_.path() / name).string(); }
  // The game with one voice for 5.2 s (its knock, the room's ring and its steady tone), recorded to `wav`.
  Outcome Play(bool hooked, const std::string& options, const std::string& wav) const {
    return RunRvpc(Machine() + "run " + (hooked ? "--hook " : "") + "-o '" + Path(wav) + "' '" + RV_DSGAME +
                   "' -voices 1 -time 5200 -nowindow " + options);
  }
  VoiceAtJack Heard(const std::string& wav) const {
    rvpc::AudioData data;
    std::string error;
    EXPECT_TRUE(rvpc::ReadAudioFile(Path(wav), &data, &error)) << error;
    EXPECT_EQ(data.channels, 2);
    EXPECT_EQ(data.sampleRate, int(VoiceAtJack::kJackRate));
    VoiceAtJack::Lines lines;
    for (size_t n = 0; data.channels == 2 && n + 1 < data.samples.size(); n += 2) {
      lines.left.push_back(data.samples[n] / 2147483648.0);
      lines.right.push_back(data.samples[n + 1] / 2147483648.0);
    }
    return VoiceAtJack(std::move(lines));
  }
  std::string MachineFile(const std::string& relative) const {
    std::ifstream in(scratch_.path() / "machine" / relative, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  rvpc::testing::ScratchDir scratch_;
};

// Through the launcher the game's voice stands where it is placed, the far channel at least 40 dB below the
// near one, and without the launcher the same game is heard within 0.1 dB; each program's line comes on
// standard error under its name.
TEST_F(RvpcHookTest, GameThroughTheLauncherIsPlacedAsWithoutIt) {
  const Outcome left = Play(true, "-angle -90 -env none", "left.wav");
  ASSERT_EQ(left.status, 0) << left.err;
  EXPECT_EQ(left.out, "exit code 0\n");
  EXPECT_NE(left.err.find("dsgame: the default device (no GUID), free hardware buffers"), std::string::npos) << left.err;
  EXPECT_NE(left.err.find("tapstarter: hook installed; ["), std::string::npos) << left.err;
  EXPECT_EQ(left.err.find("dsgame: dsgame:"), std::string::npos) << left.err;
  ASSERT_EQ(Play(true, "-angle 90 -env none", "right.wav").status, 0);
  const Outcome direct = Play(false, "-angle -90 -env none", "direct.wav");
  ASSERT_EQ(direct.status, 0) << direct.err;
  EXPECT_EQ(direct.err.find("tapstarter"), std::string::npos) << direct.err;

  hook_test::ExpectPlacedAsWithoutTheHook(Heard("left.wav"), Heard("right.wav"), Heard("direct.wav"));
}

// The knock rings for environment 5's decay time, and a second run of the same game on the same machine
// gives the same reverb at the far channel: no stream inherits the last one's room.
TEST_F(RvpcHookTest, EnvironmentReverbIsTheSameInEveryRun) {
  const double decay = FxEax2EnvironmentRow(5).decayTime;
  double farDb[2] = {};
  for (int run = 0; run < 2; ++run) {
    const std::string wav = "room" + std::to_string(run) + ".wav";
    const Outcome played = Play(true, "-angle -90 -env 5", wav);
    ASSERT_EQ(played.status, 0) << played.err;
    const VoiceAtJack heard = Heard(wav);
    EXPECT_NEAR(heard.KnockDecaySeconds(), decay, 0.1 * decay) << "run " << run;
    farDb[run] = heard.ToneDb(heard.jack.right, 1000);
  }
  EXPECT_NEAR(farDb[1], farDb[0], 0.5);
}

// The hook log switched on through hook-settings: the game's file in that folder holds its creation lines;
// --quiet keeps the programs' lines off standard error. Names outside the hook's settings and values that
// do not fit are refused.
TEST_F(RvpcHookTest, HookLogSwitchedOnHoldsTheGamesLines) {
  const Outcome set = RunRvpc(Machine() + "hook-settings LogToFile=1 LogAPITable=[HKD][DSI] 'LogFilePrefix=D:\\logs'");
  ASSERT_EQ(set.status, 0) << set.err;
  EXPECT_EQ(set.out, "LogToFile=1\nLogFilePrefix=D:\\logs\nLogAPITable=[HKD][DSI]\n");
  const Outcome run = RunRvpc(Machine() + "run --hook --quiet '" + RV_DSGAME + "' -time 200 -nowindow");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  const std::string log = MachineFile("D/logs/HookLog_dsgame.txt");
  EXPECT_NE(log.find("[DSI] HookDirectSound(0x"), std::string::npos) << log;
  EXPECT_NE(log.find("[HKD] DLL attach (dsgame)"), std::string::npos) << log;

  for (const char* refused : {"Bogus=1", "LogToFile", "LogToFile=on", "EnableEX=-1", "EnableEX=4294967296"})
    EXPECT_EQ(RunRvpc(Machine() + "hook-settings " + refused).status, 2) << refused;
  EXPECT_EQ(RunRvpc(Machine() + "hook-settings Bogus=1").err,
            "rvpc: hook-settings: unknown setting 'Bogus' (one of EnableEX, OverwritePolicy, DisableEAX50Support, "
            "FakeEAX40Support, FakeEAX30Support, LogToFile, LogFilePrefix, LogAPITable)\n");
  EXPECT_EQ(RunRvpc(Machine() + "hook-settings 'LogAPITable=" + std::string(256, 'x') + "'").status, 2);
  EXPECT_EQ(RunRvpc(Machine() + "hook-settings").out, set.out) << "nothing changed by the refusals";
  // A log folder that cannot be made is told with the system's reason.
  std::ofstream(scratch_.path() / "machine" / "D" / "busy") << "a file where the folder goes";
  const Outcome busy = RunRvpc(Machine() + "hook-settings 'LogFilePrefix=D:\\busy'");
  EXPECT_EQ(busy.status, 1);
  EXPECT_EQ(busy.err,
            "rvpc: hook-settings: cannot create the folder D:\\busy: A file of that name exists already. (error 80)\n");
}

// Three hook-settings runs at once: each one that says it saved its value (exit 0) finds it at the end,
// the others say who holds the machine; a run waits for a play that holds it.
TEST_F(RvpcHookTest, HookSettingsRunsAtOnceLoseNothing) {
  const std::string machine = (scratch_.path() / "machine").string();
  auto start = [&](const std::string& assignment) {
    return sim::testing::StartProgram({RVPC_PROGRAM, "--machine", machine, "hook-settings", assignment},
                                      scratch_.path());
  };
  ASSERT_EQ(RunRvpc(Machine() + "hook-settings").status, 0);
  const char* names[] = {"EnableEX", "OverwritePolicy", "FakeEAX30Support"};
  for (int round = 1; round <= 8; ++round) {
    SCOPED_TRACE(round);
    std::vector<sim::testing::StartedProgram> runs;
    for (const char* name : names) runs.push_back(start(std::string(name) + "=" + std::to_string(round)));
    std::vector<bool> saved;
    for (const sim::testing::StartedProgram& run : runs) {
      const sim::testing::ProgramResult ended = sim::testing::WaitForProgram(run);
      saved.push_back(ended.exitCode == 0);
      if (ended.exitCode != 0) {
        EXPECT_EQ(ended.exitCode, 1);
        EXPECT_EQ(ended.err.rfind("rvpc: machine directory in use by process ", 0), 0u) << ended.err;
      }
    }
    const std::string listed = RunRvpc(Machine() + "hook-settings").out;
    for (size_t i = 0; i < saved.size(); ++i)
      if (saved[i]) {
        EXPECT_NE(listed.find(std::string(names[i]) + "=" + std::to_string(round) + "\n"), std::string::npos)
            << names[i] << " lost:\n" << listed;
      }
  }

  const sim::testing::StartedProgram play = sim::testing::StartProgram(
      {RVPC_PROGRAM, "--machine", machine, "play", "--tone", "1000", "--seconds", "60", "-o", Path("held.wav")},
      scratch_.path());
  // The play holds the machine once its output file is there.
  for (int i = 0; i < 500 && !std::filesystem::exists(Path("held.wav")); ++i) usleep(10000);
  const Outcome whilePlaying = RunRvpc(Machine() + "hook-settings EnableEX=99");
  sim::testing::WaitForProgram(play);
  if (whilePlaying.status != 0) {
    EXPECT_EQ(whilePlaying.status, 1);
    EXPECT_EQ(whilePlaying.err.rfind("rvpc: machine directory in use by process " + std::to_string(play.pid), 0), 0u)
        << whilePlaying.err;
  }
}

// A cut user hive: hook-settings starts from its last good copy and says so, as settings does; with the copy
// gone too it lists nothing, writes nothing and says what to do.
TEST_F(RvpcHookTest, HookSettingsOnACutUserHiveWarnsAndRefuses) {
  const std::filesystem::path hive = scratch_.path() / "machine" / "registry" / "user.hive";
  ASSERT_EQ(RunRvpc(Machine() + "hook-settings EnableEX=3").status, 0);
  ASSERT_EQ(RunRvpc(Machine() + "hook-settings LogToFile=1").status, 0);  // loads the first change intact
  std::filesystem::resize_file(hive, std::filesystem::file_size(hive) / 2);
  const Outcome cut = RunRvpc(Machine() + "hook-settings");
  EXPECT_EQ(cut.status, 0) << cut.err;
  EXPECT_EQ(cut.err.rfind("rvpc: warning: registry file " + hive.string() + ": cut short", 0), 0u) << cut.err;
  EXPECT_NE(cut.err.find("started from its last good copy of "), std::string::npos) << cut.err;
  EXPECT_EQ(cut.out, "EnableEX=3\n");

  std::filesystem::resize_file(hive, 10);
  std::filesystem::remove(hive.string() + ".last-good");
  const Outcome stuck = RunRvpc(Machine() + "hook-settings EnableEX=5");
  EXPECT_EQ(stuck.status, 1);
  EXPECT_EQ(stuck.out, "");
  EXPECT_EQ(stuck.err.rfind("rvpc: registry file " + hive.string() + ": ", 0), 0u) << stuck.err;
  EXPECT_NE(stuck.err.find("move it away"), std::string::npos) << stuck.err;
  EXPECT_EQ(std::filesystem::file_size(hive), 10u) << "left for its owner";
}

// A change the user hive cannot keep is not listed as set: the run ends with the reason alone.
TEST_F(RvpcHookTest, HookSettingsThatCannotBeSavedListNothing) {
  const std::filesystem::path hive = scratch_.path() / "machine" / "registry" / "user.hive";
  ASSERT_EQ(RunRvpc(Machine() + "hook-settings EnableEX=3").status, 0);
  ASSERT_EQ(RunRvpc(Machine() + "hook-settings").status, 0);  // loads it intact: its good copy
  std::filesystem::rename(hive, scratch_.path() / "moved.hive");
  std::filesystem::create_directory(hive);
  const Outcome blocked = RunRvpc(Machine() + "hook-settings EnableEX=0");
  EXPECT_EQ(blocked.status, 1);
  EXPECT_EQ(blocked.out, "");
  const std::string failure = "rvpc: cannot save the settings: " + hive.string() + ": Is a directory\n";
  ASSERT_GE(blocked.err.size(), failure.size());
  EXPECT_EQ(blocked.err.substr(blocked.err.size() - failure.size()), failure) << blocked.err;
  std::filesystem::remove(hive);
  std::filesystem::rename(scratch_.path() / "moved.hive", hive);
  EXPECT_EQ(RunRvpc(Machine() + "hook-settings").out, "EnableEX=3\n");
}

}  // namespace
