// The program as a user runs it: its exit status, what it prints and the files it leaves.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "tools/cli/audio_file.h"
#include "tools/cli/tests/scratch_dir.h"

namespace rvpc {
namespace {

namespace fs = std::filesystem;

struct ProgramRun {
  int exitCode = -1;
  std::string out, err;
  std::vector<std::string> ErrLines() const {
    std::vector<std::string> lines;
    std::istringstream stream(err);
    for (std::string line; std::getline(stream, line);) lines.push_back(line);
    return lines;
  }
};

std::string ReadText(const fs::path& path) {
  std::ifstream file(path);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

class RvpcProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    WriteTone("tone.wav", 48000, 1.0);
    std::ofstream(Path("text.wav")) << "just text, no audio\n";
    std::ofstream(Path("cut.wav")) << std::string("RIFF\x24\x00\x00\x00WAVEfmt ", 16);
    fs::create_directory(Path("folder.wav"));
    before_ = Names();
  }

  std::string Path(const char* name) const { return (dir_.path() / name).string(); }

  void WriteTone(const char* name, int rate, double seconds) {
    WavOutput output;
    std::string error;
    ASSERT_TRUE(output.Open(Path(name), rate, 2, 16, &error)) << error;
    std::vector<LONG> samples;
    const auto frames = static_cast<size_t>(rate * seconds);
    for (size_t i = 0; i < frames; ++i) {
      const auto value = static_cast<LONG>(std::lrint(0.5 * std::sin(2 * M_PI * 1000.0 * i / rate) * 32767)) * 65536;
      samples.push_back(value);
      samples.push_back(value);
    }
    output.Append(samples.data(), frames);
    ASSERT_TRUE(output.Commit(&error)) << error;
  }

  std::set<std::string> Names() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_.path())) names.insert(entry.path().filename().string());
    names.erase("machine");
    return names;
  }

  // Starts the program in the scratch folder with its own machine directory; the child's pid.
  pid_t Start(const std::vector<std::string>& args) {
    std::vector<std::string> all = {RVPC_PROGRAM, "--machine", Path("machine"), "--no-progress"};
    all.insert(all.end(), args.begin(), args.end());
    const pid_t child = fork();
    if (child == 0) {
      if (chdir(dir_.path().c_str()) != 0) _exit(120);
      const int out = open(Path("stdout.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int err = open(Path("stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(121);
      std::vector<char*> argv;
      for (std::string& arg : all) argv.push_back(arg.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(122);
    }
    return child;
  }

  ProgramRun Wait(pid_t child) {
    ProgramRun run;
    int status = 0;
    if (waitpid(child, &status, 0) == child && WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
    run.out = ReadText(Path("stdout.txt"));
    run.err = ReadText(Path("stderr.txt"));
    fs::remove(Path("stdout.txt"));
    fs::remove(Path("stderr.txt"));
    return run;
  }

  ProgramRun Execute(const std::vector<std::string>& args) { return Wait(Start(args)); }

  rvpc::testing::ScratchDir dir_;
  std::set<std::string> before_;
};

TEST_F(RvpcProgram, ListsTheEndpointsOfCodecBOnThePartnerBoard) {
  const ProgramRun run = Execute({"endpoints"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_NE(run.out.find("codec FA170220, board FA17C001"), std::string::npos) << run.out;
  for (const char* line : {"endpoint 0: SPKOut00     render  type SPK", "endpoint 1: HPOut00      render  type HP",
                           "endpoint 2: MicIn00      capture type Mic", "PCM        2 ch 16/16 bits: 44100 48000"})
    EXPECT_NE(run.out.find(line), std::string::npos) << line << "\n" << run.out;
  EXPECT_NE(run.out.find("feature record: effects"), std::string::npos);

  const ProgramRun other = Execute({"--card", "ref_a_codec_a", "endpoints"});
  ASSERT_EQ(other.exitCode, 0) << other.err;
  EXPECT_NE(other.out.find("codec FA170210"), std::string::npos) << other.out;
}

// Every kind of bad input: one line on stderr that says what is wrong, a non-zero exit, no output file.
TEST_F(RvpcProgram, BadInputGetsOneLineAndNoOutput) {
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"play", "missing.wav"}, "rvpc: play: cannot read missing.wav: No such file or directory"},
      {{"play", "folder.wav"}, "rvpc: play: cannot read folder.wav: Is a directory"},
      {{"play", "text.wav"}, "rvpc: play: text.wav: not an audio file format that can be read"},
      {{"play", "cut.wav"}, "rvpc: play: cut.wav: not an audio file format that can be read"},
      {{"play", "tone.wav", "--endpoint", "SPKOut09"}, "rvpc: play: no endpoint 'SPKOut09'"},
      {{"play", "tone.wav", "--endpoint", "mic"}, "rvpc: play: endpoint 'mic' is a capture endpoint"},
      {{"play", "tone.wav", "--set", "loudness=on"}, "rvpc: unknown setting 'loudness'"},
      {{"play", "tone.wav", "--set", "eq.band3=13"}, "rvpc: setting eq.band3=13 is out of range (-12 to 12 dB)"},
      {{"play", "tone.wav", "--set", "smartvolume=max"}, "rvpc: setting smartvolume takes on or off"},
      {{"settings", "bass.corner=1200"}, "rvpc: setting bass.corner=1200 is out of range (40 to 1000 Hz)"},
      {{"record", "--input", "missing.wav"}, "rvpc: record: cannot read missing.wav: No such file or directory"},
      {{"record", "--tone", "1000", "--endpoint", "SPKOut00"}, "rvpc: record: endpoint 'SPKOut00' is a render endpoint"},
      {{"record", "--tone", "1000@+6"}, "rvpc: --tone takes HZ or HZ@DBFS"},
      {{"--card", "../../etc/passwd", "endpoints"}, "rvpc: no card description '../../etc/passwd'"},
      {{"fly"}, "rvpc: unknown command 'fly'"},
  };
  for (const auto& [args, expected] : cases) {
    const ProgramRun run = Execute(args);
    EXPECT_NE(run.exitCode, 0) << expected;
    const std::vector<std::string> lines = run.ErrLines();
    ASSERT_EQ(lines.size(), 1u) << expected << "\n" << run.err;
    EXPECT_EQ(lines[0].rfind(expected, 0), 0u) << lines[0];
    EXPECT_EQ(Names(), before_) << expected;
  }
}

// Until the driver serves render streams, play says so in one line; once it does, the jack's recording
// is there with a summary.
TEST_F(RvpcProgram, PlayWritesWhatReachesTheJack) {
  const ProgramRun run = Execute({"play", "tone.wav", "-o", "out.wav"});
  if (run.exitCode != 0 && run.err.find("the render stream is not available") != std::string::npos) {
    EXPECT_EQ(run.ErrLines().size(), 1u) << run.err;
    EXPECT_EQ(Names(), before_);
    GTEST_SKIP() << run.err;
  }
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out.rfind("played ", 0), 0u) << run.out;
  EXPECT_NE(run.out.find("-> out.wav"), std::string::npos) << run.out;
  AudioData data;
  std::string error;
  ASSERT_TRUE(ReadAudioFile(Path("out.wav"), &data, &error)) << error;
  EXPECT_GE(data.Frames(), 48000u);
}

TEST_F(RvpcProgram, InterruptMidRunLeavesNoOutput) {
  WriteTone("long.wav", 48000, 20.0);
  before_ = Names();
  const pid_t child = Start({"--realtime", "play", "long.wav", "-o", "out.wav"});
  // Two seconds into the run, unless it ended before.
  auto exited = [child] {
    siginfo_t info{};
    return waitid(P_PID, child, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == child;
  };
  for (int i = 0; i < 20 && !exited(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  kill(child, SIGINT);
  const ProgramRun run = Wait(child);
  if (run.exitCode == 1 && run.err.find("the render stream is not available") != std::string::npos)
    GTEST_SKIP() << run.err;
  EXPECT_EQ(run.exitCode, 130) << run.err;
  EXPECT_EQ(run.ErrLines(), std::vector<std::string>{"rvpc: interrupted"});
  EXPECT_EQ(Names(), before_);
}

}  // namespace
}  // namespace rvpc
