// The program as a user runs it: its exit status, what it prints and the files it leaves.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "driver/engine/fx_equalizer_stage.h"
#include "driver/engine/tests/equalizer_response.h"
#include "driver/voice/voip_engine.h"
#include "driver/voice/voip_gain_estimator.h"
#include "platform/kernel/pool.h"
#include "platform/testing/cross_spectra.h"
#include "platform/testing/program_run.h"
#include "platform/testing/sine_fit.h"
#include "tools/cli/audio_file.h"
#include "tools/cli/jack_io.h"
#include "tools/cli/tests/scratch_dir.h"
#include "tools/cli/tests/sound_file.h"

namespace rvpc {
namespace {

namespace fs = std::filesystem;
using rvpc::testing::WriteSoundFile;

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
    WriteTone("slow.wav", 50, 1.0, 10);
    std::ofstream(Path("text.wav")) << "just text, no audio\n";
    std::ofstream(Path("cut.wav")) << std::string("RIFF\x24\x00\x00\x00WAVEfmt ", 16);
    fs::create_directory(Path("folder.wav"));
    before_ = Names();
  }

  std::string Path(const char* name) const { return (dir_.path() / name).string(); }

  // A WAV file written byte by byte, with what its header says; `validBits` makes it extensible (with the
  // subformat `tag`). `dataBytes` of silence follow a data chunk that declares `declared` bytes.
  struct Header {
    int tag = 1, channels = 2, rate = 48000, byteRate = 192000, blockAlign = 4, bits = 16, validBits = 0;
    unsigned declared = 4800, dataBytes = 4800;
  };
  void WriteRawWav(const char* name, const Header& h) {
    std::string bytes;
    auto put = [&](unsigned value, int size) {
      for (int i = 0; i < size; ++i) bytes += static_cast<char>(value >> (8 * i));
    };
    const bool extensible = h.validBits != 0;
    bytes += "RIFF";
    put(4 + 8 + (extensible ? 40 : 16) + 8 + h.dataBytes, 4);
    bytes += "WAVEfmt ";
    put(extensible ? 40 : 16, 4);
    put(extensible ? 0xFFFE : h.tag, 2), put(h.channels, 2), put(h.rate, 4), put(h.byteRate, 4);
    put(h.blockAlign, 2), put(h.bits, 2);
    if (extensible) {
      put(22, 2), put(h.validBits, 2), put(3, 4), put(h.tag, 2);
      bytes += std::string("\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 14);
    }
    bytes += "data";
    put(h.declared, 4);
    bytes += std::string(h.dataBytes, '\0');
    std::ofstream(Path(name), std::ios::binary) << bytes;
  }

  // A 16-bit stereo file of `frames` frames; sample(frame, channel) in -1..1.
  template <typename Sample>
  void WriteSignal(const char* name, int rate, size_t frames, Sample sample) {
    WavOutput output;
    std::string error;
    ASSERT_TRUE(output.Open(Path(name), rate, 2, 16, &error)) << error;
    std::vector<LONG> samples;
    for (size_t i = 0; i < frames; ++i)
      for (int channel = 0; channel < 2; ++channel)
        samples.push_back(static_cast<LONG>(std::lrint(sample(i, channel) * 32767)) * 65536);
    output.Append(samples.data(), frames);
    ASSERT_TRUE(output.Commit(&error)) << error;
  }

  void WriteTone(const char* name, int rate, double seconds, double hertz = 1000, double amplitude = 0.5) {
    WriteSignal(name, rate, static_cast<size_t>(rate * seconds),
                [&](size_t i, int) { return amplitude * std::sin(2 * M_PI * hertz * static_cast<double>(i) / rate); });
  }

  // A 16-bit file of `channels` tones, channel c at hertz[c], `seconds` long at 48 kHz.
  void WriteTones(const char* name, const std::vector<double>& hertz, double amplitude, double seconds) {
    constexpr int kRate = 48000;
    const int channels = static_cast<int>(hertz.size());
    WavOutput output;
    std::string error;
    ASSERT_TRUE(output.Open(Path(name), kRate, channels, 16, &error)) << error;
    const auto frames = static_cast<size_t>(kRate * seconds);
    std::vector<LONG> samples;
    for (size_t i = 0; i < frames; ++i)
      for (int c = 0; c < channels; ++c)
        samples.push_back(static_cast<LONG>(std::lrint(amplitude * std::sin(2 * M_PI * hertz[c] * static_cast<double>(i) / kRate) * 32767)) * 65536);
    output.Append(samples.data(), frames);
    ASSERT_TRUE(output.Commit(&error)) << error;
  }

  AudioData Read(const char* name) {
    AudioData data;
    std::string error;
    EXPECT_TRUE(ReadAudioFile(Path(name), &data, &error)) << error;
    return data;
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
      const int out = open(OutputOf(getpid(), "stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int err = open(OutputOf(getpid(), "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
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
    run.out = ReadText(OutputOf(child, "stdout"));
    run.err = ReadText(OutputOf(child, "stderr"));
    fs::remove(OutputOf(child, "stdout"));
    fs::remove(OutputOf(child, "stderr"));
    return run;
  }

  // Where a child's standard output or error goes, so that several can run at once.
  std::string OutputOf(pid_t child, const char* stream) const {
    return (dir_.path() / (std::string(stream) + "-" + std::to_string(child) + ".txt")).string();
  }

  ProgramRun Execute(const std::vector<std::string>& args) { return Wait(Start(args)); }

  // Waits for the child up to `seconds` of wall time; kills it when it is still running then.
  ProgramRun WaitAtMost(pid_t child, int seconds) {
    for (int i = 0; i < seconds * 10; ++i) {
      siginfo_t info{};
      if (waitid(P_PID, child, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == child) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    kill(child, SIGKILL);
    return Wait(child);
  }

  // Three seconds of a talker straight ahead of an end-fire pair (40 mm) in stationary noise, fed to the
  // microphone jack and recorded at 48 kHz 16-bit stereo into scene.wav.
  static constexpr int kSceneSeconds = 3;
  ProgramRun RecordScene() {
    return Execute({"record", "--scene", "endfire", "--seconds", std::to_string(kSceneSeconds), "-o", "scene.wav"});
  }

  rvpc::testing::ScratchDir dir_;
  std::set<std::string> before_;
};

// The latency offset the summary line reports, -1 when there is none.
long long ReportedOffset(const std::string& summary) {
  const size_t at = summary.find("offset ");
  return at == std::string::npos ? -1 : std::atoll(summary.c_str() + at + 7);
}

// One channel from `first` on, in full-scale units.
std::vector<float> Channel(const AudioData& data, int channel, size_t first) {
  std::vector<float> samples;
  for (size_t i = first; i < data.Frames(); ++i)
    samples.push_back(static_cast<float>(data.samples[i * data.channels + channel] / 2147483648.0));
  return samples;
}

// The frequency of a sine from its rising zero crossings (interpolated) in cycles per sample, and the largest
// deviation of one period from their mean, relative to it (a gap or a repeat shows there).
struct Crossings {
  double cyclesPerSample = 0;
  double worstPeriodDeviation = 1;
};
Crossings MeasureCrossings(const std::vector<float>& samples) {
  std::vector<double> at;
  for (size_t i = 1; i < samples.size(); ++i)
    if (samples[i - 1] < 0 && samples[i] >= 0)
      at.push_back(static_cast<double>(i - 1) + samples[i - 1] / (samples[i - 1] - samples[i]));
  Crossings result;
  if (at.size() < 3) return result;
  const double period = (at.back() - at.front()) / static_cast<double>(at.size() - 1);
  result.cyclesPerSample = 1 / period;
  result.worstPeriodDeviation = 0;
  for (size_t i = 1; i < at.size(); ++i)
    result.worstPeriodDeviation = std::max(result.worstPeriodDeviation, std::abs(at[i] - at[i - 1] - period) / period);
  return result;
}

double Db(double ratio) { return 20 * std::log10(ratio); }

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

// The window and drawing libraries, and what they bring in.
bool IsWindowOrDrawingLibrary(const std::string& name) {
  for (const char* part : {"cairo", "pango", "harfbuzz", "fontconfig", "freetype", "glib", "gobject", "pixman", "xcb", "X11"})
    if (name.find(part) != std::string::npos) return true;
  return false;
}

// Commands that show no window start without the window and drawing libraries, and commands that open no
// audio file without the audio file library; the commands that run a program of the machine get the window
// libraries from the program rvpc hands over to.
TEST_F(RvpcProgram, OnlyProgramCommandsLoadTheWindowAndDrawingLibraries) {
  const struct Case {
    std::vector<std::string> args;
    bool windows;
    bool audioFile;  // writes or reads one, so loads the audio file library
  } cases[] = {
      {{"--help"}, false, false},
      {{"endpoints"}, false, false},
      {{"play", "--tone", "1000", "--seconds", "0.01", "-o", "tone.jack.wav"}, false, true},
      {{"hook-settings"}, true, false},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv = {RVPC_PROGRAM, "--machine", Path("machine")};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    std::vector<std::string> libraries;
    const sim::testing::ProgramResult run = sim::testing::RunProgramListingLibraries(argv, dir_.path(), &libraries);
    const std::string command = c.args.front();
    EXPECT_EQ(run.exitCode, 0) << command << ": " << run.err;
    // The loader's account is there.
    EXPECT_NE(std::find(libraries.begin(), libraries.end(), "libc.so.6"), libraries.end()) << command;
    EXPECT_EQ(std::find(libraries.begin(), libraries.end(), "libsndfile.so.1") != libraries.end(), c.audioFile)
        << command;
    std::vector<std::string> windowLibraries;
    std::copy_if(libraries.begin(), libraries.end(), std::back_inserter(windowLibraries), IsWindowOrDrawingLibrary);
    if (c.windows)
      EXPECT_FALSE(windowLibraries.empty()) << command;
    else
      EXPECT_EQ(windowLibraries, std::vector<std::string>{}) << command;
  }
}

// Every kind of bad input: one line on stderr that says what is wrong, a non-zero exit, no output file.
TEST_F(RvpcProgram, BadInputGetsOneLineAndNoOutput) {
  WriteRawWav("onebit.wav", {.byteRate = 12000, .blockAlign = 2, .bits = 1});
  WriteRawWav("alaw0.wav", {.tag = 6, .byteRate = 0, .blockAlign = 0, .bits = 0});
  WriteRawWav("valid24.wav", {.bits = 16, .validBits = 24});
  WriteRawWav("align.wav", {.blockAlign = 6});
  WriteRawWav("rate.wav", {.byteRate = 1000});
  before_ = Names();
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"play", "onebit.wav"}, "rvpc: play: onebit.wav: 1 bits per sample: PCM takes 8 to 32"},
      {{"play", "alaw0.wav"}, "rvpc: play: alaw0.wav: A-law with 0 bits per sample: it takes 8"},
      {{"play", "valid24.wav"}, "rvpc: play: valid24.wav: 24 valid bits in a 16-bit container"},
      {{"play", "align.wav"}, "rvpc: play: align.wav: block align 6 does not match 2 channels of 16 bits (4)"},
      {{"record", "--input", "rate.wav"},
       "rvpc: record: rate.wav: byte rate 1000 does not match 48000 Hz of 4-byte frames (192000)"},
      {{"play", "missing.wav"}, "rvpc: play: cannot read missing.wav: No such file or directory"},
      {{"play", "folder.wav"}, "rvpc: play: cannot read folder.wav: Is a directory"},
      {{"play", "text.wav"}, "rvpc: play: text.wav: not an audio file format that can be read"},
      {{"play", "cut.wav"}, "rvpc: play: cut.wav: not an audio file format that can be read"},
      {{"play", "tone.wav", "--endpoint", "SPKOut09"}, "rvpc: play: no endpoint 'SPKOut09'"},
      {{"play", "tone.wav", "--endpoint", "mic"}, "rvpc: play: endpoint 'mic' is a capture endpoint"},
      {{"play", "tone.wav", "--set", "loudness=on"}, "rvpc: unknown setting 'loudness'"},
      {{"play", "tone.wav", "--set", "eq.band3=21"}, "rvpc: setting eq.band3=21 is out of range (-20 to 20 dB)"},
      {{"play", "tone.wav", "--set", "smartvolume=max"}, "rvpc: setting smartvolume takes on or off"},
      {{"settings", "bass.corner=1200"}, "rvpc: setting bass.corner=1200 is out of range (40 to 1000 Hz)"},
      // Settings the driver's filter of the endpoint does not have.
      {{"play", "tone.wav", "--set", "smartvolume=on"}, "rvpc: settings: endpoint SPKOut00 has no setting smartvolume"},
      {{"settings", "--endpoint", "HPOut00", "bass=on"}, "rvpc: settings: endpoint HPOut00 has no setting bass"},
      {{"settings", "--endpoint", "mic", "eq=on"},
       "rvpc: settings: endpoint MicIn00 has no setting eq (a setting of render endpoints)"},
      {{"record", "--tone", "1000", "--set", "eq=on"},
       "rvpc: settings: endpoint MicIn00 has no setting eq (a setting of render endpoints)"},
      // Settings of two endpoints at once, and a value the board's endpoint does not offer, in words.
      {{"settings", "eq=on", "noisereduction=on"},
       "rvpc: settings: endpoint SPKOut00 has no setting noisereduction (a setting of capture endpoints)"},
      {{"settings", "speakers=5.1"}, "rvpc: settings: endpoint SPKOut00 does not take speakers=5.1; it offers stereo"},
      {{"record", "--input", "missing.wav"}, "rvpc: record: cannot read missing.wav: No such file or directory"},
      {{"record", "--tone", "1000", "--endpoint", "SPKOut00"}, "rvpc: record: endpoint 'SPKOut00' is a render endpoint"},
      {{"record", "--tone", "1000@+6"}, "rvpc: --tone takes HZ or HZ@DBFS"},
      {{"record", "--scene", "endfire@-5"}, "rvpc: --scene takes endfire or broadside, optionally @MM"},
      {{"--card", "../../etc/passwd", "endpoints"}, "rvpc: no card description '../../etc/passwd'"},
      // The boards a user picks from, and the test boards apart.
      {{"--card", "nosuch", "endpoints"},
       "rvpc: no card description 'nosuch' (one of: amp_without_mute, board_d_codec_c, headset_codec_c, "
       "partner_codec_b, ref_a_codec_a; test boards: family, modem_group, sequence1_only, unsupported)"},
      {{"play", "slow.wav"}, "rvpc: play: slow.wav is at 50 Hz; the card plays 100 to 192000 Hz"},
      // Outputs refused before anything runs.
      {{"play", "tone.wav", "-o", "tone.wav"}, "rvpc: play: cannot write tone.wav: it is the input file"},
      {{"play", "tone.wav", "-o", "./tone.wav"}, "rvpc: play: cannot write ./tone.wav: it is the input file"},
      {{"record", "--input", "tone.wav", "-o", "tone.wav"}, "rvpc: record: cannot write tone.wav: it is the input file"},
      {{"play", "tone.wav", "-o", "folder.wav"}, "rvpc: play: cannot write folder.wav: Is a directory"},
      {{"record", "--tone", "1000", "-o", "no/such/folder.wav"}, "rvpc: record: cannot write no/such/folder.wav: No such"},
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

// A file whose data chunk declares more than the file holds plays what it holds, with a warning.
TEST_F(RvpcProgram, AWavCutShortPlaysWithAWarning) {
  WriteRawWav("short.wav", {.declared = 192000, .dataBytes = 96000});
  const ProgramRun run = Execute({"play", "short.wav", "-o", "out.wav"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.err, "rvpc: warning: short.wav is cut short: its data chunk declares 192000 bytes, the file holds "
                     "96000; it plays as far as it goes\n");
  EXPECT_TRUE(fs::exists(Path("out.wav")));
}

// The jack's recording is there with a summary; on the virtual clock no engine period is skipped.
TEST_F(RvpcProgram, PlayWritesWhatReachesTheJack) {
  const ProgramRun run = Execute({"play", "tone.wav", "-o", "out.wav"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out.rfind("played ", 0), 0u) << run.out;
  EXPECT_NE(run.out.find(", 0 skipped periods, "), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("-> out.wav"), std::string::npos) << run.out;
  AudioData data;
  std::string error;
  ASSERT_TRUE(ReadAudioFile(Path("out.wav"), &data, &error)) << error;
  EXPECT_GE(data.Frames(), 48000u);
}

// 48 kHz 16-bit with every effect off: what reaches the jack is the file, sample for sample, from the
// offset the summary reports.
TEST_F(RvpcProgram, EveryEffectOffPlaysTheFileBitExact) {
  std::mt19937 random(11);
  std::uniform_int_distribution<int> sample(-12000, 12000);
  std::vector<double> drawn;
  WriteSignal("noise.wav", 48000, 48000, [&](size_t, int) {
    drawn.push_back(sample(random) / 32767.0);
    return drawn.back();
  });
  const ProgramRun run = Execute({"play", "noise.wav", "-o", "out.wav"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const long long offset = ReportedOffset(run.out);
  ASSERT_GE(offset, 0) << run.out;
  const AudioData in = Read("noise.wav"), out = Read("out.wav");
  ASSERT_EQ(out.sampleRate, 48000);
  ASSERT_EQ(out.channels, 2);
  ASSERT_EQ(out.Frames(), static_cast<size_t>(offset) + in.Frames()) << run.out;
  size_t differing = 0;
  const LONG* played = out.samples.data() + static_cast<size_t>(offset) * 2;
  for (size_t i = 0; i < in.samples.size(); ++i) differing += played[i] != in.samples[i];
  EXPECT_EQ(differing, 0u) << "of " << in.samples.size() << " samples, offset " << offset;
}

// A 24-bit file with every effect off: a 24-bit jack gets its samples unchanged, a 16-bit jack each one
// rounded half away from zero to 16 bits (held at 32767).
TEST_F(RvpcProgram, EveryEffectOffPlaysA24BitFileBitExactAtEveryJackWidth) {
  constexpr size_t kFrames = 48000;
  std::mt19937 random(17);
  std::uniform_int_distribution<LONG> sample(-0x800000, 0x7FFFFF);
  std::vector<LONG> pattern(2 * kFrames);
  for (LONG& s : pattern) s = sample(random);
  pattern[0] = 0x7FFFFF, pattern[1] = -0x800000, pattern[2] = 0x80, pattern[3] = -0x80;  // the ends and halves
  {
    WavOutput output;
    std::string error;
    ASSERT_TRUE(output.Open(Path("pattern24.wav"), 48000, 2, 24, &error)) << error;
    std::vector<LONG> full(pattern.size());
    for (size_t i = 0; i < pattern.size(); ++i) full[i] = static_cast<LONG>(static_cast<uint32_t>(pattern[i]) << 8);
    output.Append(full.data(), kFrames);
    ASSERT_TRUE(output.Commit(&error)) << error;
  }
  auto rounded16 = [](LONG x) {
    const LONG magnitude = (std::abs(x) + 128) >> 8;
    return x < 0 ? -std::min<LONG>(magnitude, 32768) : std::min<LONG>(magnitude, 32767);
  };
  for (int bits : {24, 16}) {
    SCOPED_TRACE(bits);
    const ProgramRun run =
        Execute({"play", "pattern24.wav", "-o", "out.wav", "--set", "format.bits=" + std::to_string(bits)});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const long long offset = ReportedOffset(run.out);
    ASSERT_GE(offset, 0) << run.out;
    const AudioData out = Read("out.wav");
    ASSERT_EQ(out.validBits, bits);
    ASSERT_EQ(out.Frames(), static_cast<size_t>(offset) + kFrames) << run.out;
    size_t differing = 0;
    const LONG* played = out.samples.data() + static_cast<size_t>(offset) * 2;
    for (size_t i = 0; i < pattern.size(); ++i) {
      const LONG expected = bits == 24 ? pattern[i] : rounded16(pattern[i]);
      differing += (played[i] >> (32 - bits)) != expected;
    }
    EXPECT_EQ(differing, 0u) << "of " << pattern.size() << " samples, offset " << offset;
    fs::remove(Path("out.wav"));
  }
}

// Equaliser band k at +6 dB: the gain at its centre is what the sections give for the normalised gains.
TEST_F(RvpcProgram, EqualiserBandGainMatchesItsSections) {
  for (int band : {2, 5, 8}) {
    const double hertz = fxtest::kEqualizerBandCentres[band];
    WriteTone("band.wav", 48000, 1.0, hertz, 0.1);
    const std::string setting = "eq.band" + std::to_string(band) + "=6";
    const ProgramRun run = Execute({"play", "band.wav", "-o", "out.wav", "--set", "eq=on", "--set", setting});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const long long offset = ReportedOffset(run.out);
    ASSERT_GE(offset, 0) << run.out;
    const AudioData out = Read("out.wav");
    ASSERT_EQ(out.sampleRate, 48000);
    const std::vector<float> left = Channel(out, 0, static_cast<size_t>(offset) + 12000);
    const double measured = Db(sim::testing::FitSine(left, 0, hertz / 48000).amplitude / 0.1);
    LONG gains[10] = {}, applied[10];
    gains[band] = 6 * 65536;
    fxtest::AppliedBandGains(gains, applied);
    const double expected = fxtest::ExpectedResponseDb(CFxEqualizerStage::SectionsFor(48000), applied, hertz, 48000);
    EXPECT_NEAR(measured, expected, 0.1) << setting;
    // Back to flat for the next band: the settings stay on the machine.
    ASSERT_EQ(Execute({"settings", setting.substr(0, setting.size() - 1) + "0", "eq=off"}).exitCode, 0);
    fs::remove(Path("out.wav"));
  }
}

// The 7.1 board: the speaker configuration is the endpoint's format. Set to 7.1, each channel of a file
// with a tone per channel comes out of its own jack channel (front, centre/LFE, rear and side jacks, in the
// stream's order); set to stereo, the front jack carries the plain fold-down.
TEST_F(RvpcProgram, SpeakerConfigurationsReachTheJacksOfTheSevenOneBoard) {
  const std::vector<double> hertz = {500, 700, 900, 1100, 1300, 1500, 1700, 1900};
  constexpr double kAmplitude = 0.125;
  WriteTones("tones.wav", hertz, kAmplitude, 1.0);
  auto play = [&](const char* speakers) {
    const ProgramRun run = Execute({"--card", "ref_a_codec_a", "play", "tones.wav", "-o", "out.wav", "--set",
                                    std::string("speakers=") + speakers});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    const long long offset = ReportedOffset(run.out);
    EXPECT_GE(offset, 0) << run.out;
    return std::pair{Read("out.wav"), static_cast<size_t>(std::max(0LL, offset)) + 4800};
  };
  auto level = [](const AudioData& out, int channel, size_t first, double hz) {
    return sim::testing::FitSine(Channel(out, channel, first), 0, hz / 48000).amplitude / kAmplitude;
  };

  const auto [surround, from] = play("7.1");
  ASSERT_EQ(surround.channels, 8);
  for (int channel = 0; channel < 8; ++channel) {
    EXPECT_NEAR(Db(level(surround, channel, from, hertz[channel])), 0.0, 0.1) << "channel " << channel;
    EXPECT_LT(level(surround, channel, from, hertz[(channel + 1) % 8]), 1e-3) << "channel " << channel;
  }

  // Plain fold-down: L = L + BL + SL + 0.70795 (C + LFE), R mirrored.
  const auto [stereo, start] = play("stereo");
  ASSERT_EQ(stereo.channels, 2);
  const double left[8] = {1, 0, 0.70795, 0.70795, 1, 0, 1, 0};
  const double right[8] = {0, 1, 0.70795, 0.70795, 0, 1, 0, 1};
  for (int channel = 0; channel < 8; ++channel) {
    EXPECT_NEAR(level(stereo, 0, start, hertz[channel]), left[channel], 2e-3) << "left from channel " << channel;
    EXPECT_NEAR(level(stereo, 1, start, hertz[channel]), right[channel], 2e-3) << "right from channel " << channel;
  }
}

// A stereo file on the 7.1 board set to 7.1: with the channel copy on, the centre, rear and side jacks carry
// it at the copy's gains (balance 7 of 14, centre level 3 of 7); with it off, only the front jack.
TEST_F(RvpcProgram, ChannelCopyFeedsEverySpeakerOfTheSevenOneBoard) {
  constexpr double kAmplitude = 0.25, kLeftHz = 500, kRightHz = 700;
  WriteTones("pair.wav", {kLeftHz, kRightHz}, kAmplitude, 1.0);
  const double b = 7.0 / 14, h = (7.0 - 3) / 7;
  const double front = std::sqrt(b) * std::sqrt(1 - h / 2), centre = std::sqrt(b) * std::sqrt(h),
               rear = 0.7079 * std::sqrt(1 - b);
  for (const char* copy : {"on", "off"}) {
    SCOPED_TRACE(copy);
    const bool on = std::string(copy) == "on";
    const ProgramRun run = Execute({"--card", "ref_a_codec_a", "play", "pair.wav", "-o", "out.wav", "--set",
                                    "speakers=7.1", "--set", std::string("channelcopy=") + copy});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const long long offset = ReportedOffset(run.out);
    ASSERT_GE(offset, 0) << run.out;
    const AudioData out = Read("out.wav");
    ASSERT_EQ(out.channels, 8);
    // Gains of the left and the right input in each output channel.
    const double expected[8][2] = {{on ? front : 1, 0}, {0, on ? front : 1}, {on ? centre : 0, on ? centre : 0},
                                   {0, 0}, {on ? rear : 0, 0}, {0, on ? rear : 0}, {on ? rear : 0, 0},
                                   {0, on ? rear : 0}};
    for (int channel = 0; channel < 8; ++channel) {
      const std::vector<float> samples = Channel(out, channel, static_cast<size_t>(offset) + 4800);
      EXPECT_NEAR(sim::testing::FitSine(samples, 0, kLeftHz / 48000).amplitude / kAmplitude, expected[channel][0], 2e-3)
          << "left input in channel " << channel;
      EXPECT_NEAR(sim::testing::FitSine(samples, 0, kRightHz / 48000).amplitude / kAmplitude, expected[channel][1], 2e-3)
          << "right input in channel " << channel;
    }
    fs::remove(Path("out.wav"));
  }
}

// The channel copy on the 7.1 board in every speaker configuration, from a stereo and a 5.1 file: the jack
// levels relative to one input channel (dB; -inf for silence). A stereo file gets the copy's gains on the
// jacks the configuration has and nothing more, so no jack is louder than in 7.1 and none louder than its
// input; a 5.1 file is spread into the side pair in 7.1 only, so elsewhere the copy changes nothing.
TEST_F(RvpcProgram, ChannelCopyFeedsOnlyTheJacksOfTheSpeakerConfiguration) {
  constexpr double kAmplitude = 0.25;
  WriteTones("pair.wav", {500, 700}, kAmplitude, 1.0);
  WriteTones("six.wav", {500, 700, 900, 1100, 1300, 1500}, kAmplitude, 1.0);
  // Front, centre (of both inputs) and rear gains at balance 7 and centre 3, in dB.
  const double front = Db(0.597614), centre = Db(0.534522 * std::sqrt(2.0)), rear = Db(0.500561);
  const double none = -INFINITY, spread = Db(0.7079);
  // On the 7.1 board unless `card` names another; `more` are further settings.
  auto levels = [&](const char* file, const char* speakers, const char* copy, const char* card = "ref_a_codec_a",
                    std::vector<std::string> more = {}) {
    std::vector<std::string> args = {"play", file, "-o", "out.wav", "--set", std::string("speakers=") + speakers,
                                     "--set", std::string("channelcopy=") + copy};
    if (*card) args.insert(args.begin(), {"--card", card});
    for (const std::string& setting : more) args.insert(args.end(), {"--set", setting});
    const ProgramRun run = Execute(args);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    const long long offset = ReportedOffset(run.out);
    EXPECT_GE(offset, 0) << run.out;
    const AudioData out = Read("out.wav");
    std::vector<double> dB;
    for (int channel = 0; channel < out.channels; ++channel) {
      double sum = 0;
      const std::vector<float> samples = Channel(out, channel, static_cast<size_t>(std::max(0LL, offset)) + 4800);
      for (float x : samples) sum += double(x) * x;
      const double rms = std::sqrt(sum / static_cast<double>(std::max<size_t>(samples.size(), 1)));
      dB.push_back(rms < 1e-6 ? none : Db(rms / (kAmplitude / std::sqrt(2.0))));
    }
    fs::remove(Path("out.wav"));
    return dB;
  };
  auto expectLevels = [](const std::vector<double>& measured, const std::vector<double>& expected,
                         double tolerance = 0.03) {
    ASSERT_EQ(measured.size(), expected.size());
    for (size_t jack = 0; jack < expected.size(); ++jack) {
      if (std::isinf(expected[jack])) {
        EXPECT_TRUE(std::isinf(measured[jack])) << "jack " << jack << " at " << measured[jack] << " dB";
      } else {
        EXPECT_NEAR(measured[jack], expected[jack], tolerance) << "jack " << jack;
      }
    }
  };
  // Jacks in the stream's order: front pair, centre, LFE, rear pair, side pair.
  const struct {
    const char* speakers;
    std::vector<double> copyOn, copyOff;
  } stereoRows[] = {
      {"stereo", {0, 0}, {0, 0}},
      {"quad", {front, front, rear, rear}, {0, 0, none, none}},
      {"5.1", {front, front, centre, none, rear, rear}, {0, 0, none, none, none, none}},
      {"7.1", {front, front, centre, none, rear, rear, rear, rear}, {0, 0, none, none, none, none, none, none}},
  };
  for (const auto& row : stereoRows) {
    SCOPED_TRACE(std::string("stereo file, ") + row.speakers);
    {
      SCOPED_TRACE("copy on");
      expectLevels(levels("pair.wav", row.speakers, "on"), row.copyOn);
    }
    SCOPED_TRACE("copy off");
    expectLevels(levels("pair.wav", row.speakers, "off"), row.copyOff);
  }
  for (const char* speakers : {"stereo", "quad", "5.1"}) {
    SCOPED_TRACE(std::string("5.1 file, ") + speakers);
    expectLevels(levels("six.wav", speakers, "on"), levels("six.wav", speakers, "off"), 0.01);
  }
  {
    SCOPED_TRACE("5.1 file, 7.1");
    expectLevels(levels("six.wav", "7.1", "on"), {0, 0, 0, 0, spread, spread, spread, spread});
    expectLevels(levels("six.wav", "7.1", "off"), {0, 0, 0, 0, none, none, 0, 0});
  }
  // The default board (a stereo one): there is nothing to copy to, so the pair plays as it came.
  {
    SCOPED_TRACE("stereo file, the default board");
    expectLevels(levels("pair.wav", "stereo", "on", ""), {0, 0});
  }
  // The surround virtualiser over two speakers hears the pair as it came: the copy changes nothing there.
  for (const char* card : {"", "ref_a_codec_a"}) {
    SCOPED_TRACE(std::string("stereo file, surround on, ") + (*card ? card : "the default board"));
    const std::vector<double> virtualised = levels("pair.wav", "stereo", "off", card, {"surround=on"});
    ASSERT_EQ(virtualised.size(), 2u);
    EXPECT_GT(virtualised[0], 3.0) << "the virtualiser lifts the front pair";
    expectLevels(levels("pair.wav", "stereo", "on", card, {"surround=on"}), virtualised, 0.01);
  }
}

// A 44.1 kHz file on the 48 kHz endpoint: the tone keeps its pitch, length and level.
TEST_F(RvpcProgram, A44100FileKeepsPitchLengthAndLevel) {
  WriteTone("cd.wav", 44100, 10.0, 1000, 0.5);
  const ProgramRun run = Execute({"play", "cd.wav", "-o", "out.wav"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const long long offset = ReportedOffset(run.out);
  ASSERT_GE(offset, 0) << run.out;
  const AudioData out = Read("out.wav");
  ASSERT_EQ(out.sampleRate, 48000);
  const double seconds = static_cast<double>(out.Frames() - static_cast<size_t>(offset)) / 48000;
  EXPECT_NEAR(seconds, 10.0, 0.010);
  const std::vector<float> left = Channel(out, 0, static_cast<size_t>(offset) + 4800);
  const std::vector<float> steady(left.begin(), left.end() - 4800);
  EXPECT_NEAR(MeasureCrossings(steady).cyclesPerSample * 48000, 1000.0, 0.5);
  EXPECT_NEAR(Db(sim::testing::FitSine(steady, 0, 1000.0 / 48000).amplitude / 0.5), 0.0, 0.1);
}

// The tone fed to the microphone jack comes back at its level and frequency, every period in place.
TEST_F(RvpcProgram, RecordCapturesTheFedToneWithoutAGap) {
  const ProgramRun run = Execute({"record", "--tone", "1000@-6", "--seconds", "3", "-o", "rec.wav"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.out.find(", 0 skipped periods, "), std::string::npos) << run.out;
  const AudioData rec = Read("rec.wav");
  ASSERT_EQ(rec.sampleRate, 48000);
  EXPECT_EQ(rec.Frames(), 3u * 48000);
  const size_t first = static_cast<size_t>(std::max(0LL, ReportedOffset(run.out))) + 2400;
  const std::vector<float> left = Channel(rec, 0, first);
  const Crossings crossings = MeasureCrossings(left);
  EXPECT_NEAR(crossings.cyclesPerSample * 48000, 1000.0, 0.5);
  EXPECT_LT(crossings.worstPeriodDeviation, 0.01);
  const sim::testing::SineFit fit = sim::testing::FitSine(left, 0, 1000.0 / 48000);
  EXPECT_NEAR(Db(fit.amplitude), -6.0, 0.1);
  EXPECT_LT(fit.thdPlusNoiseDb, -60);
}

// The scene at the microphone jack: the application's 48 kHz 16-bit stereo buffer is the jack's signal
// (16-bit there too), sample for sample, from the offset the summary reports; before it, silence.
TEST_F(RvpcProgram, RecordFeedsTheMicrophoneJackFromTheSceneBitExact) {
  const ProgramRun run = RecordScene();
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const long long offset = ReportedOffset(run.out);
  ASSERT_GE(offset, 0) << run.out;
  const AudioData rec = Read("scene.wav");
  ASSERT_EQ(rec.sampleRate, 48000);
  ASSERT_EQ(rec.channels, 2);
  ASSERT_EQ(rec.validBits, 16);
  ASSERT_EQ(rec.Frames(), size_t{kSceneSeconds} * 48000);
  const AudioData jack = SceneAudio(TalkerInNoise(sim::hw::MicArray::kEndFire, 40), kSceneSeconds);
  const size_t first = static_cast<size_t>(offset) * 2;
  ASSERT_LT(first, rec.samples.size() / 2) << run.out;
  EXPECT_TRUE(std::all_of(rec.samples.begin(), rec.samples.begin() + static_cast<long>(first),
                          [](LONG sample) { return sample == 0; }));
  size_t differing = 0;
  for (size_t i = first; i < rec.samples.size(); ++i) differing += rec.samples[i] != jack.samples[i - first];
  EXPECT_EQ(differing, 0u) << "of " << rec.samples.size() - first << " samples, offset " << offset;
  // Two microphones, not one signal twice.
  EXPECT_NE(Channel(rec, 0, first / 2), Channel(rec, 1, first / 2));
}

// The engine's 3:1 decimator and 1:3 interpolator each delay by half their 71 taps.
constexpr int kResamplerDelayFrames = 70;

// The recorded scene through the voice engine, in the capture timer's 96-frame calls, with noise reduction
// on but its processor unable to get its buffers: the decimators and interpolators alone run. Each channel
// comes out as the microphone it carries, resampled only: flat and delayed by a constant up to 6 kHz,
// 40 dB down from 9 kHz on.
TEST_F(RvpcProgram, RecordedSceneThroughTheEngineWithoutProcessorIsResampledOnly) {
  const ProgramRun run = RecordScene();
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const AudioData rec = Read("scene.wav");
  ASSERT_EQ(rec.sampleRate, 48000);
  std::vector<SHORT> frames(rec.samples.size());
  for (size_t i = 0; i < frames.size(); ++i) frames[i] = static_cast<SHORT>(rec.samples[i] >> 16);

  CVoipEngineBase* created = nullptr;
  ASSERT_EQ(CreateVoipEngine(&created, nullptr), STATUS_SUCCESS);
  auto& engine = static_cast<CVoipEngine&>(*created);
  engine.SetNoiseReductionEnable(1);
  sim::PoolFailAll(kSpxeTag, true);
  engine.ProcessInPlace(nullptr, nullptr, 0);  // the mode is chosen at the next block
  sim::PoolResetInjection();
  EXPECT_EQ(engine.CurrentMode(), 3);
  EXPECT_EQ(engine.Processor(VoipProcessorKind::kNoiseReducer), nullptr);
  std::vector<SHORT> out = frames;
  for (size_t at = 0; at < rec.Frames(); at += 96)
    ASSERT_EQ(engine.ProcessInPlace(out.data() + 2 * at, nullptr, 96), STATUS_SUCCESS);
  engine.Release();
  EXPECT_EQ(sim::PoolLeakReport(), "");

  // Input against the output moved back by the delay (unaligned segments would blur the estimate).
  constexpr size_t kSegment = 4096;
  for (int channel = 0; channel < 2; ++channel) {
    SCOPED_TRACE(channel == 0 ? "left" : "right");
    std::vector<float> in, processed;
    for (size_t i = 4800; i + kResamplerDelayFrames < rec.Frames(); ++i) {
      in.push_back(frames[2 * i + static_cast<size_t>(channel)]);
      processed.push_back(out[2 * (i + kResamplerDelayFrames) + static_cast<size_t>(channel)]);
    }
    const sim::testing::CrossSpectra s = sim::testing::Welch(in, processed, kSegment, kSegment / 2);
    double worstPassDb = 0, slopeSum = 0, slopeWeight = 0, worstStopDb = -200, powerIn = 0, powerOut = 0;
    for (size_t k = 1; k < kSegment / 2; ++k) {
      const double hertz = 48000.0 * static_cast<double>(k) / kSegment;
      const std::complex<double> response = s.p01[k] / s.p00[k];
      if (hertz >= 100 && hertz <= 6000) {
        worstPassDb = std::max(worstPassDb, std::abs(Db(std::abs(response))));
        // What is left of the delay: the phase's slope, weighted by the input's power.
        const double omega = 2 * M_PI * hertz / 48000;
        slopeSum += s.p00[k] * omega * std::arg(response);
        slopeWeight += s.p00[k] * omega * omega;
      } else if (hertz >= 9000) {
        worstStopDb = std::max(worstStopDb, Db(std::abs(response)));
        powerIn += s.p00[k];
        powerOut += s.p11[k];
      }
    }
    const double measuredDelay = kResamplerDelayFrames - slopeSum / slopeWeight;
    EXPECT_LT(worstPassDb, 0.05);
    EXPECT_NEAR(measuredDelay, kResamplerDelayFrames, 0.01);
    EXPECT_LT(worstStopDb, -40);
    EXPECT_LT(Db(std::sqrt(powerOut / powerIn)), -40) << "the output above 9 kHz against the input's";
  }
}

// SIGTERM and SIGHUP end a run as SIGINT does: no output, no temporary, the shell's status for the signal.
TEST_F(RvpcProgram, InterruptMidRunLeavesNoOutput) {
  WriteTone("long.wav", 48000, 20.0);
  before_ = Names();
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal));
    const pid_t child = Start({"--realtime", "play", "long.wav", "-o", "out.wav"});
    // Two seconds into the run, unless it ended before.
    auto exited = [child] {
      siginfo_t info{};
      return waitid(P_PID, child, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == child;
    };
    for (int i = 0; i < 20 && !exited(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    kill(child, signal);
    const ProgramRun run = Wait(child);
    EXPECT_EQ(run.exitCode, 128 + signal) << run.err;
    EXPECT_EQ(run.ErrLines(), std::vector<std::string>{"rvpc: interrupted"});
    EXPECT_EQ(Names(), before_);
  }
}

// Outputs that are not regular files are written in place and stay what they are; a link to a regular
// file stays a link to the replaced file.
TEST_F(RvpcProgram, OutputsThatAreNotRegularFilesAreWrittenInPlace) {
  ASSERT_EQ(mkfifo(Path("pipe.wav").c_str(), 0644), 0);
  // Held open for writing too until the run is over, so that the reader ends even when the run never
  // writes the FIFO.
  const int held = open(Path("pipe.wav").c_str(), O_RDWR);
  ASSERT_GE(held, 0);
  std::string fromPipe;
  std::thread reader([&] {
    std::ifstream pipe(Path("pipe.wav"), std::ios::binary);
    fromPipe.assign(std::istreambuf_iterator<char>(pipe), {});
  });
  const ProgramRun piped = Execute({"play", "--tone", "1000", "-o", "pipe.wav"});
  close(held);
  reader.join();
  ASSERT_EQ(piped.exitCode, 0) << piped.err;
  EXPECT_TRUE(fs::is_fifo(Path("pipe.wav")));
  std::ofstream(Path("from_pipe.wav"), std::ios::binary) << fromPipe;
  EXPECT_GE(Read("from_pipe.wav").Frames(), 2u * 48000);

  const ProgramRun standard = Execute({"play", "--tone", "1000", "-o", "-"});
  ASSERT_EQ(standard.exitCode, 0) << standard.err;
  EXPECT_EQ(standard.err.rfind("played ", 0), 0u) << "the summary goes to stderr: " << standard.err;
  std::ofstream(Path("from_stdout.wav"), std::ios::binary) << standard.out;
  EXPECT_GE(Read("from_stdout.wav").Frames(), 2u * 48000);

  fs::create_symlink("/dev/null", Path("null.wav"));
  fs::create_symlink("tone.wav", Path("link.wav"));
  for (const char* output : {"/dev/null", "null.wav", "link.wav"}) {
    const ProgramRun run = Execute({"play", "--tone", "500", "-o", output});
    EXPECT_EQ(run.exitCode, 0) << output << ": " << run.err;
  }
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
  EXPECT_TRUE(fs::is_symlink(Path("null.wav")));
  EXPECT_TRUE(fs::is_symlink(Path("link.wav")));
  EXPECT_GE(Read("tone.wav").Frames(), 2u * 48000) << "the link's file was replaced";
}

// The output is claimed before the card starts: an unwritable one fails at once, not after the run.
TEST_F(RvpcProgram, AnUnwritableOutputFailsBeforeTheRun) {
  const ProgramRun run =
      WaitAtMost(Start({"--realtime", "record", "--tone", "1000", "--seconds", "3600", "-o", "none/r.wav"}), 30);
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.ErrLines(), std::vector<std::string>{"rvpc: record: cannot write none/r.wav: No such file or directory"});
}

// Temporaries of runs that have ended are removed by the next run in that folder; their short names leave
// every output name the folder takes usable.
TEST_F(RvpcProgram, StaleTemporariesGoAndLongNamesWork) {
  const pid_t gone = sim::testing::EndedProcessId();
  ASSERT_GT(gone, 0);
  const std::string stale = ".rvpc-" + std::to_string(gone) + "-0.part";
  const std::string live = ".rvpc-" + std::to_string(getpid()) + "-0.part";
  std::ofstream(Path(stale.c_str())) << "left by a killed run";
  std::ofstream(Path(live.c_str())) << "still being written";
  const std::string longName = std::string(251, 'n') + ".wav";
  const ProgramRun run = Execute({"play", "--tone", "1000", "--seconds", "0.5", "-o", longName});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_TRUE(fs::exists(Path(longName.c_str())));
  EXPECT_FALSE(fs::exists(Path(stale.c_str())));
  EXPECT_TRUE(fs::exists(Path(live.c_str())));
}

// What a killed run's writes left anywhere in the machine goes with the next command that takes it, be it
// one that writes nothing there; a temporary of a running writer stays.
TEST_F(RvpcProgram, AnyCommandSweepsTheTemporariesOfKilledRuns) {
  ASSERT_EQ(Execute({"info"}).exitCode, 0);
  const pid_t gone = sim::testing::EndedProcessId();
  ASSERT_GT(gone, 0);
  const fs::path machine = Path("machine");
  const std::string ended = std::to_string(gone), running = std::to_string(getpid());
  const std::vector<fs::path> stale = {machine / (".installed.tmp-" + ended + "-0"),
                                       machine / "C" / "ProgramData" / (".setting.ini.tmp-" + ended + "-3")};
  const fs::path live = machine / (".attributes.tmp-" + running + "-1");
  for (const fs::path& file : stale) std::ofstream(file) << "left by a killed run";
  std::ofstream(live) << "still being written";
  for (const char* command : {"info", "endpoints"}) {
    SCOPED_TRACE(command);
    const ProgramRun run = Execute({command});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    for (const fs::path& file : stale) EXPECT_FALSE(fs::exists(file)) << file;
    EXPECT_TRUE(fs::exists(live));
    for (const fs::path& file : stale) std::ofstream(file) << "left again";
  }
}

// A long tone is generated and written as it streams: five minutes (115 MB of samples) stay in a few MB.
TEST_F(RvpcProgram, ALongToneStreamsInBoundedMemory) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's own bookkeeping and quarantine dominate the resident size";
#endif
  const ProgramRun run = Execute({"play", "--tone", "1000", "--seconds", "300", "-o", "long.wav"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  struct rusage usage {};
  ASSERT_EQ(getrusage(RUSAGE_CHILDREN, &usage), 0);
  EXPECT_LT(usage.ru_maxrss, 100 * 1024) << "kB resident at most";
  EXPECT_GE(Read("long.wav").Frames(), 300u * 48000);
}

// A float file's samples that are not finite numbers play as silence, counted in the summary.
TEST_F(RvpcProgram, NotFiniteSamplesPlayAsSilence) {
  std::vector<float> samples(2 * 24000, 0.25f);
  samples[100] = NAN;
  samples[101] = INFINITY;
  samples[5000] = -INFINITY;
  ASSERT_TRUE(WriteSoundFile(Path("float.wav"), 48000, 2, SF_FORMAT_WAV | SF_FORMAT_FLOAT, samples.data(), 24000));
  const ProgramRun run = Execute({"play", "float.wav", "-o", "out.wav"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.out.find(", 3 samples not finite played as silence -> out.wav"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("peak -12.04 dBFS"), std::string::npos) << run.out;
}

std::string SettingShown(const std::string& listing, const std::string& name) {
  std::istringstream lines(listing);
  for (std::string line; std::getline(lines, line);)
    if (line.rfind(name + " ", 0) == 0) return line.substr(line.find_first_not_of(' ', name.size()));
  return "(none)";
}

// A settings change that cannot be saved is reported and exits 1; the next run shows what was saved.
TEST_F(RvpcProgram, ASettingThatCannotBeSavedIsReported) {
  const fs::path registry = dir_.path() / "machine" / "registry";
  const fs::path hive = registry / "machine.hive";
  ASSERT_EQ(Execute({"settings", "eq.band5=3"}).exitCode, 0);
  ASSERT_EQ(Execute({"settings"}).exitCode, 0);  // loads it intact: its good copy

  fs::rename(hive, dir_.path() / "moved.hive");
  fs::create_directory(hive);
  const ProgramRun blocked = Execute({"settings", "eq.band5=7"});
  EXPECT_EQ(blocked.exitCode, 1);
  ASSERT_FALSE(blocked.ErrLines().empty());
  EXPECT_EQ(blocked.ErrLines().back(), "rvpc: cannot save the settings: " + hive.string() + ": Is a directory");
  EXPECT_EQ(blocked.out, "") << "nothing told as set that was not kept";
  EXPECT_EQ(SettingShown(Execute({"settings"}).out, "eq.band5"), "+3.0 dB");
  fs::remove(hive);
  fs::rename(dir_.path() / "moved.hive", hive);

  if (geteuid() != 0) {  // root writes into read-only folders
    fs::permissions(registry, fs::perms::owner_write, fs::perm_options::remove);
    const ProgramRun readOnly = Execute({"settings", "eq.band5=7"});
    fs::permissions(registry, fs::perms::owner_write, fs::perm_options::add);
    EXPECT_EQ(readOnly.exitCode, 1);
    EXPECT_EQ(readOnly.ErrLines(),
              std::vector<std::string>{"rvpc: cannot save the settings: " + hive.string() + ": Permission denied"});
  }
  const ProgramRun after = Execute({"settings"});
  EXPECT_EQ(after.exitCode, 0) << after.err;
  EXPECT_EQ(SettingShown(after.out, "eq.band5"), "+3.0 dB");

  // Every assignment is checked before any is written.
  const ProgramRun partly = Execute({"settings", "eq.band5=9", "smartvolume=on"});
  EXPECT_EQ(partly.exitCode, 1);
  EXPECT_EQ(SettingShown(Execute({"settings"}).out, "eq.band5"), "+3.0 dB");
}

// The bands take what the panel's equaliser page and its presets write, and the listing says so; a change
// names the endpoint it went to and the values it set, and a setting named twice is told once, the last taken.
TEST_F(RvpcProgram, TheEqualiserBandsTakeThePanelsRangeAndReadItBack) {
  const ProgramRun set = Execute({"settings", "eq.band3=14", "eq.band5=-20"});
  ASSERT_EQ(set.exitCode, 0) << set.err;
  EXPECT_EQ(set.out, "set on SPKOut00: eq.band3 +14.0 dB, eq.band5 -20.0 dB\n");
  const ProgramRun twice = Execute({"settings", "eq.band5=-20", "eq=on", "eq.band5=2", "eq=off", "eq.band3=14"});
  ASSERT_EQ(twice.exitCode, 0) << twice.err;
  EXPECT_EQ(twice.err, "rvpc: warning: eq.band5, eq named more than once; the last is taken: eq.band5=2 eq=off\n");
  EXPECT_EQ(twice.out, "set on SPKOut00: eq.band5 +2.0 dB, eq off, eq.band3 +14.0 dB\n");
  EXPECT_EQ(SettingShown(Execute({"settings"}).out, "eq.band5"), "+2.0 dB");
  const ProgramRun headphone = Execute({"settings", "--endpoint", "HPOut00", "eq.band5=-20"});
  EXPECT_EQ(headphone.out, "set on HPOut00: eq.band5 -20.0 dB\n");
  ASSERT_EQ(Execute({"settings", "eq.band5=-20"}).exitCode, 0);
  const ProgramRun after = Execute({"settings"});
  EXPECT_EQ(SettingShown(after.out, "eq.band3"), "+14.0 dB");
  EXPECT_EQ(SettingShown(after.out, "eq.band5"), "-20.0 dB");
  const ProgramRun list = Execute({"settings", "--list"});
  ASSERT_EQ(list.exitCode, 0) << list.err;
  std::istringstream lines(list.out);
  std::string line, name, range;
  while (std::getline(lines, line) && line.find(" eq.band3 ") == std::string::npos) {
  }
  std::istringstream fields(line);
  fields >> name;
  std::getline(fields >> std::ws, range);
  EXPECT_EQ(range.rfind("-20 to 20 dB ", 0), 0u) << list.out;
}

// A play's --set stays on the machine, and the play says so; settings --reset returns one endpoint's settings,
// or every endpoint's, to the driver's defaults and leaves the others' alone.
TEST_F(RvpcProgram, SettingsOfAPlayAreKeptUntilReset) {
  WriteTones("pair.wav", {500, 700}, 0.25, 0.2);
  const ProgramRun play =
      Execute({"play", "pair.wav", "-o", "out.wav", "--set", "eq.band3=2", "--set", "eq=on", "--set", "eq.band3=6"});
  ASSERT_EQ(play.exitCode, 0) << play.err;
  EXPECT_EQ(play.out.rfind("kept on the machine: eq=on eq.band3=6\nplayed ", 0), 0u) << play.out;
  EXPECT_EQ(play.err, "rvpc: warning: eq.band3 named more than once; the last is taken: eq.band3=6\n");
  ASSERT_EQ(Execute({"settings", "--endpoint", "HPOut00", "eq=on"}).exitCode, 0);
  EXPECT_EQ(SettingShown(Execute({"settings"}).out, "eq.band3"), "+6.0 dB");

  const ProgramRun reset = Execute({"settings", "--reset", "--endpoint", "SPKOut00"});
  ASSERT_EQ(reset.exitCode, 0) << reset.err;
  EXPECT_EQ(reset.out, "settings of SPKOut00 back to the driver's defaults\n");
  const ProgramRun speaker = Execute({"settings"});
  EXPECT_EQ(SettingShown(speaker.out, "eq"), "off");
  EXPECT_EQ(SettingShown(speaker.out, "eq.band3"), "+0.0 dB");
  EXPECT_EQ(SettingShown(Execute({"settings", "--endpoint", "HPOut00"}).out, "eq"), "on") << "another endpoint's stay";

  const ProgramRun all = Execute({"settings", "--reset"});
  ASSERT_EQ(all.exitCode, 0) << all.err;
  EXPECT_EQ(all.out, "settings of every endpoint back to the driver's defaults\n");
  EXPECT_EQ(SettingShown(Execute({"settings", "--endpoint", "HPOut00"}).out, "eq"), "off");
  const ProgramRun both = Execute({"settings", "--reset", "eq=on"});
  EXPECT_EQ(both.exitCode, 2);
  EXPECT_EQ(both.err, "rvpc: settings --reset takes no NAME=VALUE\n");
}

// A run that changes no setting leaves the hive file as it is (a hard link to it stays the same file); a
// run that changes several saves them all.
TEST_F(RvpcProgram, ARunThatChangesNoSettingLeavesTheHiveAlone) {
  const fs::path hive = dir_.path() / "machine" / "registry" / "machine.hive";
  const fs::path probe = dir_.path() / "probe.hive";
  ASSERT_EQ(Execute({"settings", "eq.band5=3"}).exitCode, 0);
  fs::create_hard_link(hive, probe);
  ASSERT_EQ(Execute({"play", "--tone", "1000", "--seconds", "0.01", "-o", "out.wav"}).exitCode, 0);
  ASSERT_EQ(Execute({"settings", "eq.band5=3"}).exitCode, 0);
  EXPECT_EQ(fs::hard_link_count(hive), 2u) << "rewritten without a change";
  ASSERT_EQ(Execute({"settings", "eq.band5=4", "eq.band6=2"}).exitCode, 0);
  EXPECT_EQ(fs::hard_link_count(hive), 1u);
  const ProgramRun after = Execute({"settings"});
  EXPECT_EQ(SettingShown(after.out, "eq.band5"), "+4.0 dB");
  EXPECT_EQ(SettingShown(after.out, "eq.band6"), "+2.0 dB");
}

// A hive cut in the middle of a line: the next run starts from its last good copy and says so; with the
// copy gone too, the program stops with what to do.
TEST_F(RvpcProgram, ACutHiveStartsFromItsLastGoodCopy) {
  const fs::path hive = dir_.path() / "machine" / "registry" / "machine.hive";
  ASSERT_EQ(Execute({"settings", "eq.band5=3"}).exitCode, 0);
  ASSERT_EQ(Execute({"settings", "eq.band6=4"}).exitCode, 0);  // loads the first change intact
  std::string text = ReadText(hive);
  fs::resize_file(hive, text.size() / 2);
  const ProgramRun run = Execute({"settings"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  const std::vector<std::string> lines = run.ErrLines();
  ASSERT_EQ(lines.size(), 1u) << run.err;
  EXPECT_EQ(lines[0].rfind("rvpc: warning: registry file " + hive.string() + ": cut short", 0), 0u) << lines[0];
  EXPECT_NE(lines[0].find("started from its last good copy of "), std::string::npos) << lines[0];
  EXPECT_EQ(SettingShown(run.out, "eq.band5"), "+3.0 dB");
  EXPECT_EQ(SettingShown(run.out, "eq.band6"), "+0.0 dB") << "saved after the copy";

  fs::resize_file(hive, 10);
  fs::remove(hive.string() + ".last-good");
  const ProgramRun stuck = Execute({"settings"});
  EXPECT_EQ(stuck.exitCode, 1);
  ASSERT_EQ(stuck.ErrLines().size(), 1u) << stuck.err;
  EXPECT_EQ(stuck.ErrLines()[0].rfind("rvpc: registry file " + hive.string() + ": ", 0), 0u) << stuck.err;
  EXPECT_NE(stuck.err.find("move it away"), std::string::npos) << stuck.err;
  EXPECT_EQ(fs::file_size(hive), 10u) << "left for its owner";
}

// Two runs at once on one machine directory: the second waits for the first (or, when the first takes too
// long, says who holds the machine and exits 1), so no change is silently lost.
TEST_F(RvpcProgram, SimultaneousRunsKeepBothChanges) {
#if defined(__SANITIZE_ADDRESS__)
  constexpr int kPairs = 5;  // each run is several times slower there
#else
  constexpr int kPairs = 20;
#endif
  for (int pair = 0; pair < kPairs; ++pair) {
    SCOPED_TRACE(pair);
    const int level = pair % 12;
    const pid_t children[2] = {Start({"settings", "eq.band2=" + std::to_string(level)}),
                               Start({"settings", "eq.band7=" + std::to_string(-level)})};
    bool saved[2];
    for (int i = 0; i < 2; ++i) {
      const ProgramRun run = Wait(children[i]);
      saved[i] = run.exitCode == 0;
      if (!saved[i]) {
        EXPECT_EQ(run.err.rfind("rvpc: machine directory in use by process ", 0), 0u) << run.err;
      }
    }
    EXPECT_TRUE(saved[0] || saved[1]);
    const ProgramRun shown = Execute({"settings"});
    char expected[2][16];
    std::snprintf(expected[0], sizeof expected[0], "%+.1f dB", double(level));
    std::snprintf(expected[1], sizeof expected[1], "%+.1f dB", -double(level));
    if (saved[0]) {
      EXPECT_EQ(SettingShown(shown.out, "eq.band2"), expected[0]);
    }
    if (saved[1]) {
      EXPECT_EQ(SettingShown(shown.out, "eq.band7"), level ? expected[1] : "+0.0 dB");
    }
  }
}

// A machine directory held by another process: the run waits a few seconds, then names the holder.
TEST_F(RvpcProgram, AMachineInUseIsReported) {
  ASSERT_EQ(Execute({"settings"}).exitCode, 0);
  const int lock = open(Path("machine/lock").c_str(), O_RDWR);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(flock(lock, LOCK_EX), 0);
  const std::string pid = std::to_string(getpid()) + "\n";
  ASSERT_EQ(ftruncate(lock, 0), 0);
  ASSERT_EQ(pwrite(lock, pid.data(), pid.size(), 0), static_cast<ssize_t>(pid.size()));
  const ProgramRun run = Execute({"settings", "eq=on"});
  close(lock);
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.ErrLines(), std::vector<std::string>{"rvpc: machine directory in use by process " + std::to_string(getpid())});
}

// A machine directory that cannot be opened or locked is told with the system's reason.
TEST_F(RvpcProgram, AMachineThatCannotBeOpenedOrLockedSaysWhy) {
  std::ofstream(Path("plain")) << "a file";
  const ProgramRun file = Execute({"--machine", Path("plain"), "settings"});
  EXPECT_EQ(file.exitCode, 1);
  EXPECT_EQ(file.ErrLines(), std::vector<std::string>{"rvpc: cannot open the machine directory " + Path("plain") + ": " +
                                                      Path("plain") + "/registry: Not a directory"});
  ASSERT_EQ(Execute({"settings"}).exitCode, 0);
  fs::remove(Path("machine/lock"));
  fs::create_directory(Path("machine/lock"));
  const ProgramRun locked = Execute({"settings"});
  EXPECT_EQ(locked.exitCode, 1);
  EXPECT_EQ(locked.ErrLines(), std::vector<std::string>{"rvpc: cannot lock the machine directory " + Path("machine") +
                                                        ": " + Path("machine") + "/lock: Is a directory"});
}

long LinesStartingWith(const std::vector<std::string>& lines, const std::string& start) {
  return std::count_if(lines.begin(), lines.end(), [&](const std::string& line) { return line.rfind(start, 0) == 0; });
}

// A panel holds the machine directory as the other commands do: settings changed while it runs wait for
// it (or are refused, naming it); none is lost under the hive the panel writes at its end.
TEST_F(RvpcProgram, SettingsMadeWhileAPanelRunsAreKeptOrRefused) {
  ASSERT_EQ(Execute({"panel", "--close-after", "0"}).exitCode, 0);  // installed: the next start is quick
  const pid_t panel = Start({"panel", "--close-after", "3000"});
  // One band each, so that every change that said it was saved can be looked for at the end.
  std::vector<std::string> kept(10);
  for (int band = 0; band < 10; ++band) {
    const ProgramRun run = Execute({"settings", "eq=on", "eq.band" + std::to_string(band) + "=" + std::to_string(band + 1)});
    if (run.exitCode == 0) {
      char shown[16];
      std::snprintf(shown, sizeof shown, "%+.1f dB", double(band + 1));
      kept[band] = shown;
    } else {
      EXPECT_EQ(run.exitCode, 1);
      EXPECT_EQ(run.err.rfind("rvpc: machine directory in use by process " + std::to_string(panel), 0), 0u) << run.err;
    }
  }
  const ProgramRun ended = Wait(panel);
  EXPECT_EQ(ended.exitCode, 0) << ended.err;
  const ProgramRun shown = Execute({"settings"});
  for (int band = 0; band < 10; ++band) {
    if (kept[band].empty()) continue;
    EXPECT_EQ(SettingShown(shown.out, "eq.band" + std::to_string(band)), kept[band]) << band;
  }
}

// The panel's run tells of registry trouble as the other commands do: a cut hive in a warning, a hive
// that cannot be saved in one line and exit 1.
TEST_F(RvpcProgram, APanelRunTellsOfRegistryTrouble) {
  const fs::path hive = dir_.path() / "machine" / "registry" / "machine.hive";
  ASSERT_EQ(Execute({"settings", "eq.band5=3"}).exitCode, 0);
  ASSERT_EQ(Execute({"settings", "eq.band6=4"}).exitCode, 0);  // the first change is the good copy now
  fs::resize_file(hive, fs::file_size(hive) / 2);
  const ProgramRun cut = Execute({"panel", "--close-after", "0"});
  EXPECT_EQ(cut.exitCode, 0) << cut.err;
  EXPECT_EQ(LinesStartingWith(cut.ErrLines(), "rvpc: warning: registry file " + hive.string() + ": cut short"), 1)
      << cut.err;

  fs::remove(hive);
  fs::create_directory(hive);
  const ProgramRun blocked = Execute({"panel", "--close-after", "0"});
  EXPECT_EQ(blocked.exitCode, 1);
  EXPECT_EQ(LinesStartingWith(blocked.ErrLines(), "rvpc: cannot save the settings: " + hive.string() + ": Is a directory"),
            1)
      << blocked.err;
}

}  // namespace
}  // namespace rvpc
