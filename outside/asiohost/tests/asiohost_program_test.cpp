// The host program as a user runs it: a bad number, name or file gets one line and a non-zero exit before
// the card starts; what the outputs play reaches the jacks, and what the input jacks get reaches the inputs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "platform/hw/audio_io.h"
#include "platform/hw/codec_description.h"
#include "platform/hw/wav_file.h"
#include "platform/testing/program_run.h"
#include "tools/cli/tests/scratch_dir.h"

namespace {

// Exit code 2 stands for a command line that is wrong in itself, 1 for a well-formed one whose
// card, directory or file cannot be used. Both have to be found before the card starts, which the
// missing machine directory shows.
TEST(AsiohostProgram, BadArgumentsAndFilesGetOneLine) {
  rvpc::testing::ScratchDir dir;
  // text.wav serves twice: as a file that is not audio, and as a --machine path that cannot be a
  // directory. The folder made next stands where an output file should go.
  std::ofstream(dir.path() / "text.wav") << "just text\n";
  std::filesystem::create_directory(dir.path() / "folder");
  const struct Case {
    std::vector<std::string> args;
    int exitCode;
    std::string line;
  } cases[] = {
      {{"--switches", "0x10"}, 2, "asiohost: --switches takes a whole number from 1 to 1000000, not '0x10'"},
      {{"--switches", "2.5"}, 2, "asiohost: --switches takes a whole number from 1 to 1000000, not '2.5'"},
      {{"--rate", "nan"}, 2, "asiohost: --rate takes a number from 1 to 384000, not 'nan'"},
      {{"--latency", "-1"}, 2, "asiohost: --latency takes a whole number from 0 to 4294967295, not '-1'"},
      {{"--codec", "../../etc/passwd"}, 1, "asiohost: " + sim::hw::CardDescriptionProblem("../../etc/passwd")},
      {{"--card", "partner"}, 1, "asiohost: " + sim::hw::CardDescriptionProblem("partner")},
      {{"--bogus", "1"}, 2, "asiohost: unknown option --bogus"},
      {{"--play"}, 2, "asiohost: --play needs a value"},
      {{"--buffer", "0"}, 2, "asiohost: --buffer takes a whole number from 1 to 1048576, not '0'"},
      {{"--machine", ""}, 2, "asiohost: --machine needs a path, not ''"},
      {{"--machine", "text.wav"}, 1,
       "asiohost: cannot open the machine directory text.wav: " + (dir.path() / "text.wav").string() +
           "/registry: Not a directory"},
      {{"--play", "missing.wav"}, 1, "asiohost: cannot play missing.wav: No such file or directory"},
      {{"--play", "text.wav"}, 1,
       "asiohost: cannot play text.wav: not an audio file format that can be read (Format not recognised.)"},
      {{"--record", "none/r.wav"}, 1, "asiohost: cannot write none/r.wav: No such file or directory"},
      {{"--record", "folder"}, 1, "asiohost: cannot write folder: Is a directory"},
      {{"--jacks", "folder"}, 1, "asiohost: cannot write folder: Is a directory"},
      {{"--jacks", "none/j.wav"}, 1, "asiohost: cannot write none/j.wav: No such file or directory"},
      {{"--input", "missing.wav"}, 1, "asiohost: cannot feed missing.wav: No such file or directory"},
      {{"--tone", "0"}, 2, "asiohost: --tone takes HZ or HZ@DBFS (above 0 Hz, at or below 0 dBFS), not '0'"},
      {{"--scene", "ahead"}, 2,
       "asiohost: --scene takes endfire or broadside, optionally @MM (a spacing up to 1000 mm), not 'ahead'"},
      {{"--tone", "1000", "--scene", "endfire"}, 2, "asiohost: --input, --tone and --scene feed the same jacks: give one"},
  };
  for (const Case& c : cases) {
    // The case's arguments follow this --machine, so the cases that test --machine give it a
    // second time and expect the host to judge the later one. The program runs inside dir, which
    // is why the cases can use bare file names.
    std::vector<std::string> argv = {ASIOHOST_PROGRAM, "--machine", (dir.path() / "machine").string()};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const sim::testing::ProgramResult run = sim::testing::RunProgram(argv, dir.path());
    EXPECT_EQ(run.exitCode, c.exitCode) << c.line;
    // The whole of stderr is compared, so a second line of output fails the case as surely as a
    // wrong one.
    EXPECT_EQ(run.err, c.line + "\n");
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "machine")) << c.line << ": stopped before the card started";
  }
  const sim::testing::ProgramResult help = sim::testing::RunProgram({ASIOHOST_PROGRAM, "--help"}, dir.path());
  EXPECT_EQ(help.exitCode, 0);
  // rfind with position 0 tests for a prefix: the usage text must open stdout.
  EXPECT_EQ(help.out.rfind("usage: asiohost ", 0), 0u);
  EXPECT_NE(help.out.find("--play: a PCM or float WAV"), std::string::npos) << help.out;
}

// Random full-scale samples of `bits` (16 or 24), `channels` interleaved, none of them zero.
sim::hw::WavData RandomWav(uint32_t rate, USHORT bits, USHORT channels, size_t frames, unsigned seed) {
  sim::hw::WavData wav;
  wav.format.sampleRate = rate;
  wav.format.channels = channels;
  wav.format.containerBits = wav.format.validBits = bits;
  // The seed fixes the bytes, since mt19937 yields the same sequence everywhere; a failing run can
  // be repeated exactly.
  std::mt19937 random(seed);
  // For example, 9600 frames of 24-bit stereo take 9600 * 2 * 3 = 57600 bytes.
  wav.samples.resize(frames * channels * (bits / 8));
  // Setting the low bit of every byte keeps each sample apart from silence: a 16- or 24-bit sample
  // cannot be zero, and an 8-bit one cannot be 0x80, the midpoint of unsigned 8-bit WAV. Tests can
  // therefore tell the file's first frame from the quiet before it.
  for (size_t i = 0; i < wav.samples.size(); ++i) wav.samples[i] = BYTE(random() | 1);
  return wav;
}

// The ASSERT macros need a void function and return only from it, so after a failure here the
// calling test is marked failed but goes on running.
void WriteWav(const std::filesystem::path& path, const sim::hw::WavData& wav) {
  sim::hw::WavWriter writer;
  ASSERT_TRUE(writer.Open(path.string(), wav.format));
  writer.Append(wav.samples.data(), wav.samples.size());
  ASSERT_TRUE(writer.Close());
}

// Full-scale samples of channel `c` of every frame.
std::vector<LONG> Channel(const sim::hw::WavData& wav, USHORT c) {
  std::vector<LONG> samples;
  const size_t sampleBytes = wav.format.containerBits / 8;
  // Starts at the channel's own offset and steps a whole frame at a time: channel 1 of 24-bit
  // stereo is read at bytes 3, 9, 15. The bound leaves out a sample cut off at the end. ReadSample
  // brings each container size to the same scale, so files of different widths can be compared
  // directly.
  for (size_t at = c * sampleBytes; at + sampleBytes <= wav.samples.size(); at += wav.format.BlockAlign())
    samples.push_back(sim::hw::ReadSample(wav.samples.data() + at, wav.format.containerBits));
  return samples;
}

// A number the summary prints after `label`; -1 when it is not there.
long long SummaryNumber(const std::string& summary, const std::string& label) {
  // The first occurrence counts, so a label must be long enough to be unique up to the figure
  // wanted; the spaces in labels such as " out " serve that. atoll stops at the first character
  // that is not a digit, so units after the number do no harm.
  const size_t at = summary.find(label);
  return at == std::string::npos ? -1 : std::atoll(summary.c_str() + at + label.size());
}

// The jack recording's frame that holds the played file's first frame: the first switch's fill starts the
// file, and the summary gives the frames from that switch to the jacks.
long long FirstPlayedFrameAtJacks(const std::string& summary) {
  // Adds one buffer to the reported distance: with 480-frame buffers and a distance of 2400, the
  // file's first frame is looked for at frame 2880 of the recording.
  return SummaryNumber(summary, " switches of ") + SummaryNumber(summary, "the played file at the jacks ");
}

// Gives each test its own scratch directory, while all Run calls within a test share one machine
// directory under it. A later run therefore meets whatever an earlier one left on the machine, and
// several tests depend on that.
class AsiohostRun : public ::testing::Test {
 protected:
  sim::testing::ProgramResult Run(std::vector<std::string> args) {
    // Program and machine go in front, so the test's own options come last on the command line.
    args.insert(args.begin(), {ASIOHOST_PROGRAM, "--machine", (dir_.path() / "machine").string()});
    return sim::testing::RunProgram(args, dir_.path());
  }
  std::filesystem::path At(const std::string& name) const { return dir_.path() / name; }

  rvpc::testing::ScratchDir dir_;
};

// Plays random samples and looks for them bit for bit in the jack recording, at the frame the
// summary's figures point to.
TEST_F(AsiohostRun, PlayedSamplesReachTheJacksUnchangedAfterTheOutputLatency) {
  const struct Case {
    uint32_t rate;
    const char* sampleType;  // empty: the default, 27
    USHORT bits;
  } cases[] = {{48000, "", 24}, {44100, "", 24}, {96000, "", 24}, {48000, "16", 16}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rate << " Hz, type " << c.sampleType);
    // A fifth of a second, 9600 frames at 48 kHz, which leaves the 40 switches room for the
    // latency as well. The rate doubles as the seed, so a file left from another rate would not
    // match.
    const sim::hw::WavData played = RandomWav(c.rate, c.bits, 2, c.rate / 5, c.rate);
    WriteWav(At("random.wav"), played);
    std::vector<std::string> args = {"--rate", std::to_string(c.rate), "--switches", "40", "--play", "random.wav",
                                     "--jacks", "jacks.wav"};
    // An empty type leaves the option out altogether, so the host's default is what gets tested.
    if (*c.sampleType) args.insert(args.end(), {"--sample-type", c.sampleType});
    const sim::testing::ProgramResult run = Run(args);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "");
    // The driver's figure counts the host's two halves and 8 ms; the samples also wait out the 40 ms ring
    // between the DLL and the DMA stream, so they arrive later than it, never earlier.
    const long long offset = SummaryNumber(run.out, "the played file at the jacks ");
    EXPECT_GE(offset, SummaryNumber(run.out, " out ")) << run.out;
    const long long at = FirstPlayedFrameAtJacks(run.out);
    sim::hw::WavData jacks;
    std::string error;
    ASSERT_TRUE(sim::hw::ReadWavFile(At("jacks.wav").string(), &jacks, &error)) << error;
    EXPECT_EQ(jacks.format.containerBits, c.bits);
    ASSERT_GE(jacks.format.channels, 2);
    // The recording may carry more channels than the stereo file; only the two that the file feeds
    // are compared.
    for (USHORT channel = 0; channel < 2; ++channel) {
      const std::vector<LONG> in = Channel(played, channel), out = Channel(jacks, channel);
      ASSERT_GE(out.size(), size_t(at) + in.size());
      // Silence up to `at` and equality from `at` on fix the start to the exact frame, because no
      // played sample is zero. One frame early would break the first check, one frame late the
      // second.
      EXPECT_TRUE(std::all_of(out.begin(), out.begin() + at, [](LONG v) { return v == 0; }));
      EXPECT_TRUE(std::equal(in.begin(), in.end(), out.begin() + at)) << "channel " << channel;
    }
  }
}

TEST_F(AsiohostRun, FilesAreConvertedToTheSampleTypeOrRefusedWithOneLine) {
  // A 16-bit stereo file on the default 32-bit type: every sample arrives, widened.
  const sim::hw::WavData sixteen = RandomWav(48000, 16, 2, 4800, 1);
  WriteWav(At("sixteen.wav"), sixteen);
  // 30 switches of 480 frames make 14400 frames, three times the file's 4800, so the tail still
  // reaches the jacks after the latency.
  sim::testing::ProgramResult run = Run({"--switches", "30", "--play", "sixteen.wav", "--jacks", "jacks.wav"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  sim::hw::WavData jacks;
  std::string error;
  ASSERT_TRUE(sim::hw::ReadWavFile(At("jacks.wav").string(), &jacks, &error)) << error;
  const long long at = FirstPlayedFrameAtJacks(run.out);
  // Channel 1 is compared, so a mix-up of left and right would show. Both sides are at full scale,
  // so a 16-bit sample equals its widened copy.
  const std::vector<LONG> in = Channel(sixteen, 1), out = Channel(jacks, 1);
  ASSERT_GE(out.size(), size_t(at) + in.size());
  EXPECT_TRUE(std::equal(in.begin(), in.end(), out.begin() + at));

  // Six 8-bit channels on the four outputs (line out, headphone): the first ones play, the last two are
  // dropped with a warning.
  sim::hw::WavData eight = RandomWav(48000, 8, 6, 4800, 2);
  WriteWav(At("eight.wav"), eight);
  run = Run({"--switches", "30", "--play", "eight.wav", "--jacks", "jacks.wav"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.err, "asiohost: warning: eight.wav has 6 channels; the outputs take 4, the others are dropped\n");
  ASSERT_TRUE(sim::hw::ReadWavFile(At("jacks.wav").string(), &jacks, &error)) << error;
  const long long eightAt = FirstPlayedFrameAtJacks(run.out);
  // Only the first pair is looked at in the recording. The warning checked above covers the
  // dropped channels.
  for (USHORT channel = 0; channel < 2; ++channel) {
    const std::vector<LONG> fed = Channel(eight, channel), got = Channel(jacks, channel);
    ASSERT_GE(got.size(), size_t(eightAt) + fed.size());
    EXPECT_TRUE(std::equal(fed.begin(), fed.end(), got.begin() + eightAt)) << channel;
  }

  // A mono file: the second output is silent.
  WriteWav(At("mono.wav"), RandomWav(48000, 16, 1, 4800, 3));
  run = Run({"--switches", "30", "--play", "mono.wav", "--jacks", "jacks.wav"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  ASSERT_TRUE(sim::hw::ReadWavFile(At("jacks.wav").string(), &jacks, &error)) << error;
  const std::vector<LONG> right = Channel(jacks, 1), left = Channel(jacks, 0);
  // A silent right channel alone would also pass if nothing had played; the check of the left one
  // rules that out.
  EXPECT_TRUE(std::all_of(right.begin(), right.end(), [](LONG v) { return v == 0; }));
  EXPECT_TRUE(std::any_of(left.begin(), left.end(), [](LONG v) { return v != 0; }));

  // Another rate, another encoding: one line, exit 1, nothing streamed.
  WriteWav(At("cd.wav"), RandomWav(44100, 16, 1, 441, 4));
  std::ofstream odd(At("odd.wav"), std::ios::binary);
  const unsigned char header[] = {'R', 'I', 'F', 'F', 40, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0, 0,
                                  0x34, 0x12, 1, 0, 0x80, 0xBB, 0, 0, 0, 0xEE, 2, 0, 4, 0, 32, 0, 'd', 'a', 't', 'a', 4, 0,
                                  0, 0, 0, 0, 0x80, 0x3F};
  odd.write(reinterpret_cast<const char*>(header), sizeof header);
  // The host is a separate process, so the stream has to be closed, and with it flushed, before
  // the host opens the file.
  odd.close();
  // In the last case cd.wav also has the wrong rate, yet the expected line is about writing over
  // the input. That check therefore has to come before the format check, and before the output is
  // opened, or the input would be emptied.
  const struct Refusal {
    std::vector<std::string> args;
    std::string line;
  } refusals[] = {
      {{"--play", "cd.wav"},
       "asiohost: cannot play cd.wav: 44100 Hz, 16-bit, 1 channel PCM; the stream runs at 48000 Hz with sample type "
       "18 (32-bit)"},
      {{"--play", "odd.wav"}, "asiohost: cannot play odd.wav: not an audio file format that can be read (Error in "
       "WAV/W64/RF64 file. Malformed 'fmt ' chunk.)"},
      {{"--input", "cd.wav", "--record", "r.wav"},
       "asiohost: cannot feed cd.wav: 44100 Hz, 16-bit, 1 channel PCM; the stream runs at 48000 Hz"},
      {{"--jacks", "cd.wav", "--play", "cd.wav"}, "asiohost: cannot write cd.wav: it is the input file"},
  };
  for (const Refusal& refusal : refusals) {
    run = Run(refusal.args);
    EXPECT_EQ(run.exitCode, 1) << refusal.line;
    EXPECT_EQ(run.err, refusal.line + "\n");
    // No summary on stdout: the refusal comes before any streaming.
    EXPECT_EQ(run.out, "");
    // Matters for the --record case: a refused input must not leave a recording behind.
    EXPECT_FALSE(std::filesystem::exists(At("r.wav")));
  }
}

// Feeds a sine into the input jacks and measures it in what the ASIO inputs recorded.
TEST_F(AsiohostRun, TheInputJacksFeedTheAsioInputs) {
  const sim::testing::ProgramResult run = Run({"--switches", "30", "--tone", "1000@-6", "--record", "inputs.wav"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  sim::hw::WavData recorded;
  std::string error;
  ASSERT_TRUE(sim::hw::ReadWavFile(At("inputs.wav").string(), &recorded, &error)) << error;
  const std::vector<LONG> left = Channel(recorded, 0);
  LONG peak = 0;
  // A negative sample is folded as -(v + 1), because negating the lowest LONG would overflow:
  // -2147483648 becomes 2147483647.
  for (LONG v : left) peak = std::max(peak, v < 0 ? -(v + 1) : v);
  // -6 dBFS is 10^(-6/20), about 0.501 of full scale. The 0.02 leaves room for a peak that falls
  // between two samples.
  EXPECT_NEAR(peak / 2147483648.0, 0.5, 0.02);
}

// Tries each sample type, offered or not, then starts a plain session on the same machine
// directory. A refused type that left a setting behind there would make that second run fail.
TEST_F(AsiohostRun, NoSampleTypeLeavesTheMachineWhereTheNextSessionFails) {
  for (const char* type : {"16", "17", "18", "24", "25", "26", "27"}) {
    SCOPED_TRACE(type);
    // A substring search is enough because the types are two digits and the list separates them
    // with spaces, so no match can straddle two entries.
    const bool offered = std::string("16 26 27").find(type) != std::string::npos;
    sim::testing::ProgramResult run = Run({"--sample-type", type, "--switches", "5"});
    EXPECT_EQ(run.exitCode, offered ? 0 : 1);
    if (!offered) {
      EXPECT_EQ(run.err, std::string("asiohost: the device does not offer sample type ") + type + "\n");
    }
    // No --sample-type this time: the run has to work with whatever the machine now holds.
    run = Run({"--switches", "5"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
  }
}

// A DLL that cannot be put in place is told with the reason, as a full disk or a folder in its way gives it.
TEST_F(AsiohostRun, ADriverThatCannotBeInstalledIsToldWithTheReason) {
  // The first run sets up the machine and puts the DLL in place. The simulated C: drive is the
  // folder C under the machine directory.
  ASSERT_EQ(Run({"--switches", "1"}).exitCode, 0);
  const std::filesystem::path dll = At("machine") / "C" / "Program Files" / "Orlo" / "Tessary" / "Asiolink.dll";
  // Succeeds only if the first run really installed the DLL at this path, so the test cannot pass
  // by blocking the wrong place.
  ASSERT_TRUE(std::filesystem::remove(dll));
  // A folder under the DLL's own name stands in the way of the next run's installation.
  std::filesystem::create_directory(dll);
  const sim::testing::ProgramResult run = Run({"--switches", "1"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.err,
            "asiohost: the driver could not be registered: cannot install C:\\Program Files\\Orlo\\Tessary\\Asiolink.dll: "
            "a folder is in its place\n");
  EXPECT_EQ(run.out, "");
}

TEST_F(AsiohostRun, ABoardWithoutAnAsioEndpointIsNamedInOneLine) {
  const sim::testing::ProgramResult run = Run({"--codec", "ref_a_codec_a"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.err, "asiohost: the ref_a_codec_a board has no endpoint that offers ASIO\n");
}

TEST_F(AsiohostRun, AfterARateChangeTheSummaryGivesTheNewRatesLatencies) {
  // The buffers stay the 480 frames made at 48 kHz until the host makes new ones.
  const sim::testing::ProgramResult plain = Run({"--rate", "96000", "--buffer", "480", "--switches", "10"});
  // The 480 frames last 10 ms at 48 kHz but 5 ms at 96 kHz. The plain run uses 480 frames at 96
  // kHz from the start, so both runs end in the same state and must report the same latencies.
  const sim::testing::ProgramResult changed = Run({"--rate", "48000", "--rate-change", "96000", "--switches", "40"});
  ASSERT_EQ(plain.exitCode, 0) << plain.err;
  EXPECT_NE(changed.out.find(" at 96000 Hz"), std::string::npos) << changed.out;
  EXPECT_EQ(SummaryNumber(changed.out, " out "), SummaryNumber(plain.out, " out "));
  EXPECT_EQ(SummaryNumber(changed.out, "latency in "), SummaryNumber(plain.out, "latency in "));
}

TEST_F(AsiohostRun, APlayedFileRunsWholeUnlessTheSwitchesAreGivenAndACutOneIsPlayedWithAWarning) {
  // Two seconds: longer than the 100 switches of 10 ms the host runs without a file.
  const sim::hw::WavData played = RandomWav(48000, 24, 2, 96000, 7);
  WriteWav(At("long.wav"), played);
  struct Case {
    std::vector<std::string> args;
    bool whole;
  };
  // The first two cases leave the length to the host and vary latency and buffer size. The third
  // limits it: 50 switches of 480 frames are 24000 frames, a quarter of the file.
  for (const Case& c : {Case{{"--latency", "0"}, true}, Case{{"--latency", "4", "--buffer", "256"}, true},
                        Case{{"--switches", "50"}, false}}) {
    std::vector<std::string> args = {"--card", "partner_codec_b", "--play", "long.wav", "--jacks", "jacks.wav"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const sim::testing::ProgramResult run = Run(args);
    SCOPED_TRACE(run.out);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "");
    const long long offset = SummaryNumber(run.out, "the played file at the jacks ");
    const long long buffer = SummaryNumber(run.out, " switches of ");
    // The measured distance may differ from the driver's output latency by at most one buffer in
    // either direction.
    EXPECT_LE(std::llabs(offset - SummaryNumber(run.out, " out ")), buffer);
    sim::hw::WavData jacks;
    std::string error;
    ASSERT_TRUE(sim::hw::ReadWavFile(At("jacks.wav").string(), &jacks, &error)) << error;
    const std::vector<LONG> in = Channel(played, 0), out = Channel(jacks, 0);
    const size_t at = size_t(FirstPlayedFrameAtJacks(run.out));
    if (c.whole) {
      ASSERT_GE(out.size(), at + in.size());
      EXPECT_TRUE(std::equal(in.begin(), in.end(), out.begin() + long(at)));
    } else {
      // A recording that ends before the file could have ended shows that the given count of
      // switches was kept.
      EXPECT_LT(out.size(), at + in.size());
    }
  }

  // The header gives twice the frames the file holds.
  std::string bytes;
  {
    std::ifstream file(At("long.wav"), std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(file), {});
  }
  // The chunk's size field is the four bytes right after its name. The first "data" found is the
  // chunk name, since the header stands before the samples.
  const size_t dataAt = bytes.find("data") + 4;
  // The samples take 96000 * 2 * 3 = 576000 bytes, so the header claims 1152000. These are the two
  // figures in the expected warning.
  const uint32_t declared = 2 * uint32_t(played.samples.size());
  // Copies the number in the machine's own byte order, which has to be little-endian to match
  // RIFF.
  std::memcpy(&bytes[dataAt], &declared, 4);
  // The unnamed stream closes at the end of the statement, so the file is complete before the host
  // starts.
  std::ofstream(At("cut.wav"), std::ios::binary) << bytes;
  const sim::testing::ProgramResult run = Run({"--play", "cut.wav", "--jacks", "jacks.wav"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.err, "asiohost: warning: cut.wav is cut short: its data chunk declares 1152000 bytes, the file "
                     "holds 576000; it plays as far as it goes\n");
}

TEST_F(AsiohostRun, ARefusedRateIsOneLineNamingTheRatesTheBoardOffers) {
  // No board is chosen here, so the name in the message is that of the host's default board.
  const sim::testing::ProgramResult run = Run({"--rate", "22050"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.err, "asiohost: the partner_codec_b board does not take 22050 Hz; it offers 44100, 48000, 96000 "
                     "and 192000 Hz\n");
  EXPECT_EQ(run.out, "");
}

// A change of rate while streaming is told the same way.
TEST_F(AsiohostRun, ARateChangeRefusedWhileStreamingNamesTheRatesTheBoardOffers) {
  // The stream starts at a rate the board takes and asks for the refused one later, hence the
  // words "while streaming" in the line.
  const sim::testing::ProgramResult run = Run({"--switches", "20", "--rate-change", "11025"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.err, "asiohost: the partner_codec_b board does not take 11025 Hz while streaming; it offers 44100, "
                     "48000, 96000 and 192000 Hz\n");
}

TEST_F(AsiohostRun, Type26CarriesTwentyBitsOfA24BitFileAndTheSummaryNamesIt) {
  // Every byte is odd, so the low four bits of each 24-bit sample are not all zero: each sample
  // really loses something when cut to 20 bits.
  const sim::hw::WavData played = RandomWav(48000, 24, 2, 4800, 8);
  WriteWav(At("random.wav"), played);
  const sim::testing::ProgramResult run =
      Run({"--sample-type", "26", "--play", "random.wav", "--jacks", "jacks.wav"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.out.find(", sample type 26 (20 of 32 bits), "), std::string::npos) << run.out;
  sim::hw::WavData jacks;
  std::string error;
  ASSERT_TRUE(sim::hw::ReadWavFile(At("jacks.wav").string(), &jacks, &error)) << error;
  // In a full-scale LONG a 24-bit sample fills the upper three bytes, and the 20 bits that are
  // kept fill the upper 20. The sample 0x123457 is read as 0x12345700 and must arrive as
  // 0x12345000: cut off, not rounded.
  const std::vector<LONG> in = Channel(played, 1), out = Channel(jacks, 1);
  const size_t at = size_t(FirstPlayedFrameAtJacks(run.out));
  ASSERT_GE(out.size(), at + in.size());
  // Full-scale samples: the low 4 of a 24-bit sample's bits are the low 12 here.
  for (size_t i = 0; i < in.size(); ++i)
    ASSERT_EQ(out[at + i], LONG(ULONG(in[i]) & 0xFFFFF000u)) << "frame " << i;
}

}  // namespace

namespace {

// Appends the low `count` bytes, lowest first: 48000 in 4 bytes becomes 80 BB 00 00. Higher bytes
// are dropped, so a field cannot outgrow its width.
void PutLe(std::string& bytes, uint64_t value, int count) {
  for (int i = 0; i < count; ++i) bytes.push_back(char(value >> (8 * i)));
}

// A RIFF WAVE file at 48 kHz whose header fields are drawn at random around a sound one: format tags,
// channels, bits, valid bits and sub-format of an extensible header, block align and byte rate that match
// or not, a fact chunk, a data chunk named otherwise or sized beyond the file. `what` describes it.
std::string FuzzedWav(std::mt19937& random, std::string* what) {
  // Each field is the sound one, or one of its faults one time in six.
  auto pick = [&](uint32_t sound, std::initializer_list<uint32_t> faults) {
    // A second number is drawn only for a fault. The order of the pick calls thus decides the
    // whole sequence for a seed: adding or moving one changes every file after it. Some faults,
    // such as 32 bits or one channel, are merely less common values and need not make a file
    // unplayable.
    return random() % 6 != 0 ? sound : *(faults.begin() + random() % faults.size());
  };
  const bool extensible = random() % 2;
  const uint32_t tag = pick(1, {3, 6, 7, 2, 0x1234});
  const uint32_t channels = pick(2, {1, 6, 0, 9});
  const uint32_t bits = pick(random() % 2 ? 16 : 24, {32, 8, 0, 1, 33, 64, 12});
  const uint32_t validBits = pick(bits, {0, 12, 20, 33, 65535});
  // Bits are rounded up to whole bytes: 12 bits on 2 channels give 2 * 2 = 4, 33 bits give 2 * 5 =
  // 10.
  const uint32_t align = channels * ((bits + 7) / 8);
  const uint32_t blockAlign = pick(align, {0, 1, align + 2});
  // Follows the block align as drawn, not the sound one, so a wrong align comes with a byte rate
  // that agrees with it unless this field is faulted too.
  const uint32_t byteRate = pick(48000 * blockAlign, {0, 12345});
  const int fact = int(pick(0, {1, 2}));  // none, size 0, size 4
  const bool dataNamed = pick(1, {0}) != 0;
  const uint32_t frames = 64;
  // A block align of 0 counts as 1, so the data chunk still holds 64 bytes. 64 times any align is
  // even, so no pad byte is needed after the samples.
  std::string samples(size_t(frames) * std::max<uint32_t>(blockAlign, 1), '\0');
  for (char& c : samples) c = char(random() | 1);
  // The faults declare more than the file holds; the samples themselves stay as they are.
  const uint32_t dataSize = pick(uint32_t(samples.size()), {0xFFFFFFFFu, uint32_t(samples.size()) * 4});

  std::string format;
  PutLe(format, extensible ? 0xFFFE : tag, 2);
  PutLe(format, channels, 2);
  PutLe(format, 48000, 4);
  PutLe(format, byteRate, 4);
  PutLe(format, blockAlign, 2);
  PutLe(format, bits, 2);
  // Drawn for a plain header as well, where it is not used.
  const uint32_t subTag = pick(tag, {0xBEEF});
  if (extensible) {
    // The size of the extension: 2 bytes of valid bits, 4 of channel mask and 16 of sub-format
    // GUID.
    PutLe(format, 22, 2);
    PutLe(format, validBits, 2);
    // Mask 3 is front left and front right; other channel counts leave the speakers unassigned.
    PutLe(format, channels == 2 ? 3 : 0, 4);
    PutLe(format, subTag, 4);  // the sub-format GUID: the tag, then the fixed tail
    // The explicit length is needed because the bytes contain zeros, at which a plain C string
    // would end.
    format += std::string("\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 12);
  }
  std::string body = "WAVEfmt ";
  PutLe(body, format.size(), 4);
  body += format;
  if (fact) {
    body += "fact";
    PutLe(body, fact == 1 ? 0 : 4, 4);
    // A fact chunk of size 0 gets no payload, so the next chunk follows its size field directly.
    if (fact == 2) PutLe(body, frames, 4);
  }
  body += dataNamed ? "data" : "dat ";
  PutLe(body, dataSize, 4);
  body += samples;
  std::string file = "RIFF";
  // body begins with "WAVE", so its length is just what the RIFF size counts: everything after the
  // size field.
  PutLe(file, body.size(), 4);
  file += body;
  std::ostringstream text;
  text << (extensible ? "extensible " : "") << "tag " << tag << (extensible ? " sub-format " : "")
       << (extensible ? std::to_string(subTag) : "") << ", " << channels << " ch, " << bits << " bits"
       << (extensible ? ", " + std::to_string(validBits) + " valid" : "") << ", align " << blockAlign << ", byte rate "
       << byteRate << (fact ? fact == 1 ? ", fact of size 0" : ", fact" : "") << (dataNamed ? "" : ", no data marker")
       << ", data size " << dataSize;
  *what = text.str();
  return file;
}

}  // namespace

// The host reads a WAV as rvpc does: a fuzzed header that one plays, the other plays, and one that one
// refuses, the other refuses.
TEST_F(AsiohostRun, FuzzedHeadersGetTheVerdictRvpcGives) {
  // A fixed seed, so each run of the test judges the same 300 files.
  std::mt19937 random(118);
  int played = 0, disagreeing = 0;
  constexpr int kHeaders = 300;
  for (int i = 0; i < kHeaders; ++i) {
    std::string what;
    const std::string file = FuzzedWav(random, &what);
    std::ofstream(At("fuzzed.wav"), std::ios::binary).write(file.data(), std::streamsize(file.size()));
    // One switch is enough for the verdict and keeps 300 runs short.
    const sim::testing::ProgramResult host = Run({"--switches", "1", "--play", "fuzzed.wav"});
    // rvpc gets a machine directory of its own, so neither program sees the other's state.
    const sim::testing::ProgramResult rvpc = sim::testing::RunProgram(
        {RVPC_PROGRAM, "--machine", At("rvpc-machine").string(), "--no-progress", "play", "fuzzed.wav", "-o", "out.wav"},
        dir_.path());
    // Exit codes 0 and 1 are the two verdicts. Anything else, such as a crash or a usage error,
    // ends the test at once with the header's description.
    ASSERT_TRUE(host.exitCode == 0 || host.exitCode == 1) << what << "\n" << host.err;
    ASSERT_TRUE(rvpc.exitCode == 0 || rvpc.exitCode == 1) << what << "\n" << rvpc.err;
    if (host.exitCode != rvpc.exitCode) {
      ++disagreeing;
      // Records the disagreement and carries on, so one run lists every header the two programs
      // judge differently.
      ADD_FAILURE() << what << "\nasiohost " << host.exitCode << ": " << host.err << "rvpc " << rvpc.exitCode << ": "
                    << rvpc.err;
    }
    played += host.exitCode == 0;
  }
  EXPECT_EQ(disagreeing, 0) << "of " << kHeaders;
  // The set holds both verdicts in good numbers.
  EXPECT_GT(played, kHeaders / 10);
  EXPECT_LT(played, kHeaders * 9 / 10);
}

namespace {

// The size field gives the body alone; an odd body is followed by a zero byte that is not counted.
// A body of 3 bytes is stored with size 3 and takes 4.
std::string Chunk(const std::string& name, const std::string& body) {
  std::string chunk = name;
  PutLe(chunk, body.size(), 4);
  return chunk + body + (body.size() % 2 ? std::string(1, '\0') : "");
}

std::string Riff(const std::string& chunks) {
  std::string file = "RIFF";
  // The 4 counts the "WAVE" that stands between the size field and the first chunk.
  PutLe(file, 4 + chunks.size(), 4);
  return file + "WAVE" + chunks;
}

}  // namespace

// Both programs name what is wrong with a file's chunks in the same words, and a chunk the audio library
// would misread (a fact chunk of size 0, as some writers leave) does not keep a file from playing whole.
TEST_F(AsiohostRun, ChunkLayoutFaultsAreNamedAndEmptyChunksPlay) {
  const sim::hw::WavData wav = RandomWav(48000, 16, 2, 4800, 7);
  const std::string data = Chunk("data", std::string(wav.samples.begin(), wav.samples.end()));
  std::string format;
  // Tag, channels, rate, byte rate, block align and bits, each with its width: 16 bytes in all.
  // They agree with one another, 2 channels of 16 bits giving 4 bytes a frame and 48000 * 4 =
  // 192000 a second, so the chunk layout is the only fault in a case.
  for (const auto& [value, bytes] : {std::pair{1u, 2}, {2u, 2}, {48000u, 4}, {192000u, 4}, {4u, 2}, {16u, 2}})
    PutLe(format, value, bytes);
  std::string extensible = format;
  // Overwrites the format tag with 0xFFFE, low byte first, which marks the header as extensible.
  extensible[0] = char(0xFE), extensible[1] = char(0xFF);
  // Adds 2 + 2 + 4 bytes to the 16, the 24 that the expected refusal names; the 16-byte sub-format
  // is what is missing from 40.
  PutLe(extensible, 22, 2), PutLe(extensible, 16, 2), PutLe(extensible, 3, 4);  // cut off before the sub-format
  const std::string fmt = Chunk("fmt ", format);
  const struct Case {
    const char* what;
    std::string file;
    std::string refusal;  // empty: it plays
  } cases[] = {
      {"a fact chunk of size 0", Riff(fmt + Chunk("fact", "") + data), ""},
      {"a sampler chunk of size 0", Riff(fmt + Chunk("smpl", "") + Chunk("acid", "") + data), ""},
      {"no fmt chunk", Riff(data), "no fmt chunk"},
      {"two fmt chunks", Riff(fmt + fmt + data), "a second fmt chunk"},
      {"data first", Riff(data + fmt), "the data chunk comes before the fmt chunk"},
      {"an extensible fmt chunk of 24 bytes", Riff(Chunk("fmt ", extensible) + data),
       "the fmt chunk is cut short: it holds 24 bytes, an extensible format takes 40"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::ofstream(At("chunks.wav"), std::ios::binary).write(c.file.data(), std::streamsize(c.file.size()));
    // Without --switches the host plays the file to its end, so the whole of it can be compared
    // below.
    const sim::testing::ProgramResult host = Run({"--play", "chunks.wav", "--jacks", "jacks.wav"});
    const sim::testing::ProgramResult rvpc = sim::testing::RunProgram(
        {RVPC_PROGRAM, "--machine", At("rvpc-machine").string(), "--no-progress", "play", "chunks.wav", "-o", "out.wav"},
        dir_.path());
    if (!c.refusal.empty()) {
      EXPECT_EQ(host.exitCode, 1);
      // The reason must be identical in both programs; only the words in front of it differ.
      EXPECT_EQ(host.err, "asiohost: cannot play chunks.wav: " + c.refusal + "\n");
      EXPECT_EQ(rvpc.exitCode, 1);
      EXPECT_EQ(rvpc.err, "rvpc: play: chunks.wav: " + c.refusal + "\n");
      continue;
    }
    ASSERT_EQ(host.exitCode, 0) << host.err;
    // For rvpc the exit code settles it; the samples are compared on the host's jack recording.
    EXPECT_EQ(rvpc.exitCode, 0) << rvpc.err;
    sim::hw::WavData jacks;
    std::string error;
    ASSERT_TRUE(sim::hw::ReadWavFile(At("jacks.wav").string(), &jacks, &error)) << error;
    const size_t at = size_t(FirstPlayedFrameAtJacks(host.out));
    for (USHORT channel = 0; channel < 2; ++channel) {
      const std::vector<LONG> in = Channel(wav, channel), out = Channel(jacks, channel);
      ASSERT_GE(out.size(), at + in.size());
      EXPECT_TRUE(std::equal(in.begin(), in.end(), out.begin() + std::ptrdiff_t(at))) << "channel " << channel;
    }
  }
}
