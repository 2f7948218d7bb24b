// The program's pieces that need no driver: command line, setting values, audio files, what is plugged
// into the jacks, and the progress and summary texts.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "platform/hw/codec.h"
#include "platform/hw/codec_description.h"
#include "platform/hw/stream_format.h"
#include "tools/cli/tests/scratch_dir.h"
#include "tools/cli/tests/sound_file.h"
#include "tools/cli/audio_file.h"
#include "tools/cli/command_line.h"
#include "tools/cli/interrupt.h"
#include "tools/cli/jack_io.h"
#include "tools/cli/progress.h"
#include "tools/cli/settings_table.h"

namespace rvpc {
namespace {

namespace fs = std::filesystem;
using rvpc::testing::WriteSoundFile;

// Drives the command-line parser, the settings table, the audio file classes, the jack classes and
// the progress texts directly with literal input, and compares exact values. Parse puts a program
// name in front because ParseCommandLine takes its arguments in argv form. Samples travel as LONG
// values with the audio in the upper bits: they go through WavOutput or WavRecorder, Commit makes
// the file visible, and ReadAudioFile brings them back for comparison. The file tests work in a
// scratch folder and list its names to prove that no temporary is left. Refusals are checked by
// the start of their message.
bool Parse(std::vector<const char*> args, CommandLine* line, std::string* error) {
  args.insert(args.begin(), "rvpc");
  return ParseCommandLine(static_cast<int>(args.size()), args.data(), line, error);
}

TEST(RvpcCommandLine, ReadsCommandsAndOptionsInAnyOrder) {
  CommandLine line;
  std::string error;
  ASSERT_TRUE(Parse({"play", "--set", "eq=on", "in.wav", "--endpoint", "hp", "-o", "out.wav", "--set",
                     "eq.band3=6", "--realtime"},
                    &line, &error))
      << error;
  EXPECT_EQ(line.command, Command::Play);
  EXPECT_EQ(line.input, "in.wav");
  EXPECT_EQ(line.output, "out.wav");
  EXPECT_EQ(line.endpoint, "hp");
  // No --card was given, so this is the parser's default.
  EXPECT_EQ(line.card, "partner_codec_b");
  EXPECT_TRUE(line.realTime);
  ASSERT_EQ(line.settings.size(), 2u);
  // Settings keep the order of the command line, so index 1 is eq.band3; its selector is the band
  // number.
  EXPECT_EQ(line.settings[1].spec->selector, 3);
  EXPECT_DOUBLE_EQ(line.settings[1].number, 6);

  ASSERT_TRUE(Parse({"record", "--tone", "440@-20", "--seconds", "2"}, &line, &error)) << error;
  EXPECT_DOUBLE_EQ(line.tone->frequencyHz, 440);
  EXPECT_DOUBLE_EQ(line.tone->levelDbfs, -20);
  EXPECT_EQ(DefaultOutput(line), "record.wav");
  // A scene's spacing is the array's usual one unless given.
  ASSERT_TRUE(Parse({"record", "--scene", "broadside"}, &line, &error)) << error;
  EXPECT_EQ(line.scene->array, sim::hw::MicArray::kBroadside);
  EXPECT_DOUBLE_EQ(line.scene->spacingMm, 70);
  ASSERT_TRUE(Parse({"record", "--scene", "endfire@21.5"}, &line, &error)) << error;
  EXPECT_EQ(line.scene->array, sim::hw::MicArray::kEndFire);
  EXPECT_DOUBLE_EQ(line.scene->spacingMm, 21.5);

  // The same line object has just held a record command, so getting Info from an empty command
  // line also shows that a parse starts from the defaults and not from what the object held.
  ASSERT_TRUE(Parse({}, &line, &error));
  EXPECT_EQ(line.command, Command::Info);
  ASSERT_TRUE(Parse({"play", "dir/song.flac"}, &line, &error));
  // The default name drops the folder and replaces the extension, so dir/song.flac gives
  // song.jack.wav in the current folder.
  EXPECT_EQ(DefaultOutput(line), "song.jack.wav");
  ASSERT_TRUE(Parse({"play", "--tone", "1000"}, &line, &error));
  EXPECT_EQ(DefaultOutput(line), "tone.jack.wav");
}

TEST(RvpcCommandLine, RefusesMalformedLinesWithOneReason) {
  // Each reason is the start of the expected message, so a case may leave out the tail, such as
  // the quoted value.
  const std::vector<std::pair<std::vector<const char*>, const char*>> cases = {
      {{"bogus"}, "unknown command 'bogus'"},
      {{"--loud"}, "unknown option --loud"},
      {{"play"}, "play needs either a FILE or --tone HZ"},
      {{"play", "a.wav", "--tone", "1000"}, "play needs either a FILE or --tone HZ"},
      {{"play", "a.wav", "b.wav"}, "play takes one FILE"},
      {{"play", "a.wav", "--endpoint"}, "--endpoint needs a value"},
      {{"record"}, "record needs one of --input FILE, --tone HZ or --scene ARRAY"},
      {{"record", "--tone", "1000", "--input", "a.wav"}, "record needs one of --input FILE, --tone HZ or --scene"},
      {{"record", "--scene", "endfire", "--tone", "1000"}, "record needs one of --input FILE, --tone HZ or --scene"},
      {{"record", "--scene", "ceiling"}, "--scene takes endfire or broadside, optionally @MM"},
      {{"record", "--scene", "broadside@0"}, "--scene takes endfire or broadside, optionally @MM"},
      {{"record", "--scene", "endfire@1001"}, "--scene takes endfire or broadside, optionally @MM"},
      {{"record", "--scene", "endfire@"}, "--scene takes endfire or broadside, optionally @MM"},
      {{"play", "a.wav", "--scene", "endfire"}, "a scene is taken by record only"},
      {{"record", "--tone", "1000@+3"}, "--tone takes HZ or HZ@DBFS"},
      {{"record", "--tone", "1000", "--seconds", "-1"}, "--seconds takes 0.01 to 10800 seconds"},
      // One rule for runs too short to hold an engine period, one limit within a WAV file's 4 GB.
      {{"record", "--tone", "1000", "--seconds", "1e-9"}, "--seconds takes 0.01 to 10800 seconds, not '1e-9'"},
      {{"play", "--tone", "1000", "--seconds", "0.009"}, "--seconds takes 0.01 to 10800 seconds"},
      {{"play", "--tone", "1000", "--seconds", "10801"}, "--seconds takes 0.01 to 10800 seconds"},
      // Decimal numbers only.
      {{"play", "--tone", "1000", "--seconds", "0x1"}, "--seconds takes 0.01 to 10800 seconds, not '0x1'"},
      {{"play", "--tone", "1000", "--seconds", " 1"}, "--seconds takes 0.01 to 10800 seconds"},
      {{"play", "--tone", "0x3E8"}, "--tone takes HZ or HZ@DBFS"},
      {{"settings", "eq.band0=0x1"}, "setting eq.band0 takes a number, not '0x1'"},
      {{"play", "--tone", "24000"}, "--tone takes HZ or HZ@DBFS (above 0 and below 24000 Hz"},
      {{"--machine", "", "info"}, "--machine needs a folder, not ''"},
      {{"endpoints", "--set", "eq=on"}, "settings are taken by play, record and settings only"},
      {{"play", "a.wav", "--set", "loudness=on"}, "unknown setting 'loudness'"},
      {{"settings", "eq.band0=21"}, "setting eq.band0=21 is out of range (-20 to 20 dB)"},
      {{"endpoints", "extra"}, "unexpected argument 'extra'"},
  };
  for (const auto& [args, reason] : cases) {
    CommandLine line;
    std::string error;
    EXPECT_FALSE(Parse(args, &line, &error)) << reason;
    // rfind with position 0 can match at the very start alone, which makes this a prefix test.
    EXPECT_EQ(error.rfind(reason, 0), 0u) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos);
  }
}

TEST(RvpcSettings, ValuesAreCheckedAgainstTheirKindAndRange) {
  struct Case {
    const char* assignment;
    bool ok;
    // What the parser stores: 1 or 0 for on and off, the position in the list for a named choice
    // (small 0, medium 1, large 2), and -1 for environment=off, which keeps 0 free as a real
    // environment number.
    double number;
    const char* shown;  // FormatSettingValue, or the start of the error
  };
  // The numbers sit on or just beyond the limits: -20 is taken and 20.5 refused for a band, 27 is
  // taken and 28 refused for the environment. Text after a number (6dB) and nan are refused as not
  // being numbers.
  const Case cases[] = {
      {"eq=on", true, 1, "on"},
      {"eq=0", true, 0, "off"},
      {"eq=yes", false, 0, "setting eq takes on or off"},
      {"eq.band9=-20", true, -20, "-20.0 dB"},
      {"eq.band9=14", true, 14, "+14.0 dB"},
      {"eq.band9=20.5", false, 0, "setting eq.band9=20.5 is out of range"},
      {"eq.band9=nan", false, 0, "setting eq.band9 takes a number"},
      {"eq.band9=6dB", false, 0, "setting eq.band9 takes a number"},
      {"eq.band10=0", false, 0, "unknown setting 'eq.band10'"},
      {"bass.corner=80", true, 80, "80 Hz"},
      {"bass.corner=20", false, 0, "setting bass.corner=20 is out of range (40 to 1000 Hz)"},
      {"smartvolume=on", true, 1, "on"},
      {"environment.room=large", true, 2, "large"},
      {"environment.room=huge", false, 0, "setting environment.room takes one of small, medium, large"},
      {"environment=27", true, 27, "27"},
      {"environment=off", true, -1, "off"},
      {"environment=28", false, 0, "setting environment=28 is out of range"},
      {"environment=2.5", false, 0, "setting environment takes a whole number"},
      {"virtualspeaker", false, 0, "setting virtualspeaker needs a value"},
  };
  for (const Case& c : cases) {
    SettingValue value;
    std::string error;
    // A wrong verdict stops the test here, because the value or the error compared below would
    // then not have been filled in.
    ASSERT_EQ(ParseSettingAssignment(c.assignment, &value, &error), c.ok) << c.assignment << ": " << error;
    if (c.ok) {
      EXPECT_DOUBLE_EQ(value.number, c.number) << c.assignment;
      EXPECT_EQ(FormatSettingValue(value), c.shown) << c.assignment;
    } else {
      EXPECT_EQ(error.rfind(c.shown, 0), 0u) << error;
    }
  }
}

TEST(RvpcSettings, EveryNameIsUniqueAndNamesItsRequest) {
  for (const SettingSpec& spec : Settings()) {
    // Compares addresses, not names: with a duplicate name the lookup would return one entry for
    // both, and the check would fail for the other. It relies on Settings() handing out the same
    // stored table on each call.
    EXPECT_EQ(FindSetting(spec.name), &spec) << spec.name;
    EXPECT_NE(spec.propertyId, 0u) << spec.name;
    EXPECT_FALSE(SettingValuesText(spec).empty());
  }
}

// Googletest builds a new fixture object for each test, so every test starts with its own scratch
// folder.
class RvpcAudioFile : public ::testing::Test {
 protected:
  testing::ScratchDir dir_;
  std::string Path(const char* name) { return (dir_.path() / name).string(); }
  // Directory iteration has no defined order, so the tests compare this list only when they expect
  // no name or a single one.
  std::vector<std::string> Names() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_.path())) names.push_back(entry.path().filename().string());
    return names;
  }
};

TEST_F(RvpcAudioFile, WavWrittenThenReadIsTheSameSamples) {
  for (int bits : {16, 24, 32}) {
    std::vector<LONG> samples;
    // The unsigned product wraps and spreads the values over the whole 32-bit range, negative ones
    // included. The mask then clears the bits the file cannot hold: for 16 bits it is 0xFFFF0000,
    // for 24 bits 0xFFFFFF00, and for 32 bits it keeps everything. Without it the narrower widths
    // could not read back equal.
    for (int i = 0; i < 2000; ++i) samples.push_back(static_cast<LONG>((i * 2654435761u) & (~0u << (32 - bits))));
    const std::string path = Path("out.wav");
    // The file of the previous width has to go, or the check that nothing is visible before Commit
    // would find it.
    fs::remove(path);
    {
      WavOutput output;
      std::string error;
      ASSERT_TRUE(output.Open(path, 44100, 2, bits, &error)) << error;
      // The count is in frames: 2000 samples in two channels are 1000 frames.
      output.Append(samples.data(), 1000);
      EXPECT_FALSE(fs::exists(path)) << "visible before it is complete";
      ASSERT_TRUE(output.Commit(&error)) << error;
    }
    AudioData data;
    std::string error;
    ASSERT_TRUE(ReadAudioFile(path, &data, &error)) << error;
    EXPECT_EQ(data.sampleRate, 44100);
    EXPECT_EQ(data.channels, 2);
    EXPECT_EQ(data.validBits, bits);
    EXPECT_EQ(data.samples, samples) << bits;
    // The single name shows that Commit left no temporary beside the output.
    EXPECT_EQ(Names(), std::vector<std::string>{"out.wav"});
  }
}

TEST_F(RvpcAudioFile, OtherFormatsLibsndfileReadsComeInToo) {
  // FLAC and float WAV, written by libsndfile itself.
  const std::pair<const char*, int> formats[] = {{"a.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16},
                                                 {"f.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT}};
  for (const auto& [name, format] : formats) {
    const float half[4] = {0.5f, -0.5f, 0.25f, 0};
    ASSERT_TRUE(WriteSoundFile(Path(name), 48000, 1, format, half, 4)) << name;
    AudioData data;
    std::string error;
    ASSERT_TRUE(ReadAudioFile(Path(name), &data, &error)) << error;
    ASSERT_EQ(data.Frames(), 4u) << name;
    // Whatever the file's format, samples arrive scaled to 32 bits, so dividing by 2^31 gives -1
    // to 1. The tolerance leaves room for about three 16-bit steps of 1/32768.
    EXPECT_NEAR(data.samples[0] / 2147483648.0, 0.5, 1e-4) << name;
    EXPECT_NEAR(data.samples[1] / 2147483648.0, -0.5, 1e-4) << name;
  }
}

TEST_F(RvpcAudioFile, BadInputGetsOneLineNamingTheFile) {
  std::ofstream(Path("text.wav")) << "not audio at all, just text\n";
  // The explicit length of 16 keeps the zero bytes inside the literal, which would otherwise end
  // the string early. The file stops right after the name of its format chunk.
  std::ofstream(Path("cut.wav")) << std::string("RIFF\x24\x00\x00\x00WAVEfmt ", 16);
  // Ten shorts serve both files below: none of them is written for the empty one, and all ten form
  // the single frame of the ten-channel one.
  const short frame[10] = {};
  WriteSoundFile(Path("empty.wav"), 48000, 2, SF_FORMAT_WAV | SF_FORMAT_PCM_16, frame, 0);
  WriteSoundFile(Path("wide.wav"), 48000, 10, SF_FORMAT_WAV | SF_FORMAT_PCM_16, frame, 1);
  const std::pair<std::string, std::string> cases[] = {
      {Path("missing.wav"), "cannot read " + Path("missing.wav") + ": No such file or directory"},
      {dir_.path().string(), "cannot read " + dir_.path().string() + ": Is a directory"},
      {Path("text.wav"), Path("text.wav") + ": not an audio file format that can be read"},
      {Path("cut.wav"), Path("cut.wav") + ": not an audio file format that can be read"},
      {Path("empty.wav"), Path("empty.wav") + ": holds no audio"},
      {Path("wide.wav"), Path("wide.wav") + ": 10 channels; the card takes 1 to 8"},
  };
  for (const auto& [path, reason] : cases) {
    AudioData data;
    std::string error;
    EXPECT_FALSE(ReadAudioFile(path, &data, &error)) << path;
    EXPECT_EQ(error.rfind(reason, 0), 0u) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos);
  }
}

TEST_F(RvpcAudioFile, AnOutputNotCommittedLeavesNothing) {
  const LONG frame[2] = {1 << 16, 2 << 16};
  {
    // Neither Commit nor Abandon is called in this block, so the destructor has to remove the
    // temporary.
    WavOutput output;
    std::string error;
    ASSERT_TRUE(output.Open(Path("out.wav"), 48000, 2, 16, &error));
    output.Append(frame, 1);
    // Shows that there was a temporary to remove; without this the empty folder below would prove
    // nothing.
    EXPECT_TRUE(fs::exists(output.TemporaryPath()));
  }
  EXPECT_TRUE(Names().empty());
  // An existing file of that name stays as it was.
  std::ofstream(Path("out.wav")) << "old";
  {
    WavOutput output;
    std::string error;
    ASSERT_TRUE(output.Open(Path("out.wav"), 48000, 2, 16, &error));
    output.Append(frame, 1);
    output.Abandon();
  }
  EXPECT_EQ(Names(), std::vector<std::string>{"out.wav"});
  // Still the three bytes of "old": the new data went to the temporary and never touched the
  // existing file.
  EXPECT_EQ(fs::file_size(Path("out.wav")), 3u);
  WavOutput output;
  std::string error;
  // A folder that does not exist is reported by Open, before any sample is appended.
  EXPECT_FALSE(output.Open(Path("no/such/folder/out.wav"), 48000, 2, 16, &error));
  EXPECT_EQ(error.rfind("cannot write " + Path("no/such/folder/out.wav") + ": ", 0), 0u) << error;
}

// A process that has an output open and gets SIGINT: the first only asks the run to stop, the second ends
// the process at once; neither leaves the temporary behind.
TEST_F(RvpcAudioFile, InterruptsLeaveNoTemporary) {
  for (int interrupts : {1, 2}) {
    // The second SIGINT ends the whole process and the handler stays installed, so each round runs
    // in a child of its own.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      InstallInterruptHandler();
      int code = 0;
      {
        WavOutput output;
        std::string error;
        // _exit skips the exit handlers and stream flushing that the child inherited from the test
        // program. Status 3 keeps a failed Open apart from the two expected results.
        if (!output.Open(Path("out.wav"), 48000, 2, 16, &error)) _exit(3);
        const LONG frame[2] = {1 << 16, 2 << 16};
        output.Append(frame, 1);
        // raise returns after the handler has run, so the first signal is already recorded when
        // the loop goes on or Interrupted is asked. With two signals the process ends inside this
        // loop.
        for (int i = 0; i < interrupts; ++i) raise(SIGINT);
        // One more than the handler's own status, so that the parent can tell a run that stopped
        // by itself from one the handler ended.
        if (Interrupted()) code = kInterruptedExit + 1;  // the run notices and cleans up itself
      }
      // Stands outside the block on purpose: _exit runs no destructors, so the output has to go
      // out of scope first to remove its temporary.
      _exit(code);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // Also requires that the second SIGINT ends the process through an exit status and not by the
    // signal's default action.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), interrupts == 1 ? kInterruptedExit + 1 : kInterruptedExit);
    EXPECT_TRUE(Names().empty()) << interrupts;
  }
}

TEST_F(RvpcAudioFile, RecorderWritesWhatReachesTheJack) {
  WavOutput output;
  WavRecorder recorder(&output, Path("jack.wav"));
  const sim::hw::PcmFormat link{48000, 16, 16, 2};
  // Three stereo frames: silence, then 1000 in the right channel alone, then -16384 and 32767.
  const short frames[6] = {0, 0, 0, 1000, -16384, 32767};
  recorder.Write(link, reinterpret_cast<const BYTE*>(frames), sizeof frames);
  const sim::hw::PcmFormat other{44100, 16, 16, 2};
  // The first write fixed the recording at 48000 Hz, so these 12 bytes at 44100 Hz are dropped and
  // counted, not mixed in.
  recorder.Write(other, reinterpret_cast<const BYTE*>(frames), sizeof frames);
  // Three frames are recorded by now, so a limit of 4 lets just the first frame of the next write
  // through.
  recorder.SetFrameLimit(4);
  recorder.Write(link, reinterpret_cast<const BYTE*>(frames), sizeof frames);
  EXPECT_EQ(recorder.Frames(), 4u);
  // Counts the write in the other format alone; the two frames cut off by the limit do not add to
  // it.
  EXPECT_EQ(recorder.DroppedBytes(), sizeof frames);
  // Sound in either channel counts: frame 1 is silent on the left and has 1000 on the right.
  EXPECT_EQ(recorder.FirstSoundFrame(), 1);
  EXPECT_NEAR(recorder.Peak(), 32767 / 32768.0, 1e-9);
  std::string error;
  ASSERT_TRUE(output.Commit(&error)) << error;
  AudioData data;
  ASSERT_TRUE(ReadAudioFile(Path("jack.wav"), &data, &error)) << error;
  // Four stereo frames with the 16-bit values moved to the upper half; the last pair is the silent
  // first frame of the third write.
  const std::vector<LONG> expected = {0, 0, 0, 1000 << 16, -16384 * 65536, 32767 << 16, 0, 0};
  EXPECT_EQ(data.samples, expected);
}

// The most negative sample peaks at full scale, after the first sound as at it, in any container.
TEST_F(RvpcAudioFile, RecorderPeakOfTheMostNegativeSampleIsFullScale) {
  const short sixteen[4] = {1000, 0, -32768, 5};
  // 24-bit samples in 32-bit containers lie in the upper bits, hence the shift by 8; INT32_MIN is
  // the 24-bit minimum in that position.
  const LONG wide[4] = {1000 << 8, 0, INT32_MIN, 5 << 8};
  const std::pair<sim::hw::PcmFormat, const BYTE*> cases[] = {
      {{48000, 16, 16, 2}, reinterpret_cast<const BYTE*>(sixteen)},
      {{48000, 24, 32, 2}, reinterpret_cast<const BYTE*>(wide)},
  };
  for (const auto& [format, data] : cases) {
    // From sample 0 the recording starts with 1000 and meets the minimum later; from sample 2 the
    // minimum is the first sound itself.
    for (size_t first : {0, 2}) {
      WavOutput output;
      WavRecorder recorder(&output, Path("peak.wav"));
      // Turns samples into bytes: with first at 2, the 16-bit case skips 4 bytes and writes 4, the
      // 32-bit case skips 8 and writes 8.
      recorder.Write(format, data + first * format.containerBits / 8, (4 - first) * format.containerBits / 8);
      // The magnitude of INT32_MIN does not fit a LONG, so the peak is held at INT32_MAX, just
      // under 1.
      EXPECT_DOUBLE_EQ(recorder.Peak(), INT32_MAX / 2147483648.0) << format.containerBits << " from " << first;
    }
  }
}

// A played file comes out as long as it went in, counted from its first sound, at the rate that arrives.
TEST_F(RvpcAudioFile, RecorderEndsTheInputsLengthAfterTheFirstSound) {
  // Five stereo frames; the first sound is in frame 2.
  const short frames[10] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3};
  // Two input frames at 48000 Hz are two recorded frames, so the recording ends at 2 + 2 = 4. At
  // 24000 Hz they last as long as four recorded frames, which gives 2 + 4 = 6.
  for (const auto& [rate, expected] : {std::pair{48000u, 4u}, std::pair{24000u, 6u}}) {
    WavOutput output;
    WavRecorder recorder(&output, Path("jack.wav"));
    recorder.LimitAfterFirstSound(2, rate);
    // The writes bring 4, 1 and 5 frames. The limit of 4 is met exactly at the end of the first
    // write, and the limit of 6 falls inside the third.
    recorder.Write({48000, 16, 16, 2}, reinterpret_cast<const BYTE*>(frames), 4 * 4);
    recorder.Write({48000, 16, 16, 2}, reinterpret_cast<const BYTE*>(frames + 8), 4);
    recorder.Write({48000, 16, 16, 2}, reinterpret_cast<const BYTE*>(frames), sizeof frames);
    EXPECT_EQ(recorder.Frames(), expected) << rate;
  }
}

// A file read in blocks as it plays gives what a whole read gives: its samples across block edges, its
// first sound, the silence after its end, and the samples a float file could not hold.
TEST_F(RvpcAudioFile, StreamedFilePlaysAsTheWholeFile) {
  struct Case {
    const char* name;
    int format, channels;
    // silentFrames is the number of leading frames left at zero, and so decides where the first
    // sound may be.
    size_t frames, silentFrames;
    bool pipe;
  };
  const Case cases[] = {
      {"s16.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 40000, 20000, false},
      {"m24.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 1, 17000, 16384, false},
      {"f8.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 8, 20000, 3, false},
      {"p16.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 30000, 5, true},
  };
  for (const Case& c : cases) {
    std::vector<float> samples(c.frames * c.channels);
    // The remaining samples step through values from -1 to 1 in a scrambled order, so a block that
    // is repeated, shifted or missing would not match.
    for (size_t i = c.silentFrames * c.channels; i < samples.size(); ++i)
      samples[i] = static_cast<float>(((i * 7919) % 2001) / 1000.0 - 1.0);
    // Only a float file can hold a value that is not a number; this one has to come out as silence
    // and be counted.
    if (c.format & SF_FORMAT_FLOAT) samples[samples.size() / 2] = std::nanf("");
    ASSERT_TRUE(WriteSoundFile(Path(c.name), 44100, c.channels, c.format, samples.data(), c.frames)) << c.name;
    AudioData whole;
    std::string error;
    ASSERT_TRUE(ReadAudioFile(Path(c.name), &whole, &error)) << error;

    std::string path = Path(c.name);
    pid_t feeder = -1;
    int pipeEnds[2] = {-1, -1};
    if (c.pipe) {
      // Through a pipe, as "/dev/stdin" of a shell pipeline would be: it cannot be rewound, so the file is
      // kept whole from the first pass.
      ASSERT_EQ(pipe(pipeEnds), 0);
      // A separate process has to do the writing: a pipe holds a limited amount, so one process
      // writing the whole file before reading any of it would block for ever.
      feeder = fork();
      if (feeder == 0) {
        close(pipeEnds[0]);
        std::ifstream in(Path(c.name), std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // A write to a pipe may take fewer bytes than offered, so the loop goes on from what was
        // accepted.
        for (size_t at = 0; at < bytes.size();) {
          const ssize_t put = write(pipeEnds[1], bytes.data() + at, bytes.size() - at);
          if (put <= 0) _exit(1);
          at += static_cast<size_t>(put);
        }
        _exit(0);
      }
      // The parent's copy of the write end must be closed, or the reader would never see the end
      // of the file.
      close(pipeEnds[1]);
      path = "/proc/self/fd/" + std::to_string(pipeEnds[0]);
    }
    AudioFileReader file;
    ASSERT_TRUE(file.Open(path, &error)) << error;
    // The wait comes after Open, which has to drain the pipe; waiting earlier could hang, with the
    // child blocked on a full pipe. The read end can be closed because the reader has kept the
    // contents.
    if (feeder > 0) {
      waitpid(feeder, nullptr, 0);
      close(pipeEnds[0]);
    }
    EXPECT_EQ(file.Frames(), whole.Frames()) << c.name;
    EXPECT_EQ(file.Channels(), c.channels);
    EXPECT_EQ(file.SampleRate(), 44100);
    EXPECT_EQ(file.ValidBits(), whole.validBits);
    // The reader finds the first sound while it scans the file in Open; the free function of the
    // same name works it out from the whole file's samples.
    EXPECT_EQ(file.FirstSoundFrame(), FirstSoundFrame(whole.samples, c.channels)) << c.name;
    EXPECT_EQ(file.SilencedSamples(), whole.silencedSamples) << c.name;

    // Read in pieces of uneven lengths, past the end, as the jack asks for them.
    FileJackSource streamed(&file), held(&whole);
    // The mono file is played to a two-channel jack, so that case also covers spreading one
    // channel over two.
    const sim::hw::PcmFormat format{44100, 24, 32, static_cast<USHORT>(c.channels == 1 ? 2 : c.channels)};
    const size_t frameBytes = format.BlockAlign();
    std::vector<BYTE> a, b;
    // The lengths run 1, 4, 13, 40, 121, 364, 1093, 3280, 840 and so on, so reads begin and end at
    // uneven positions. The loop goes at least 500 frames past the end to compare the silence too.
    for (size_t piece = 1; a.size() < (c.frames + 500) * frameBytes; piece = piece * 3 % 9001 + 1) {
      a.resize(a.size() + piece * frameBytes);
      b.resize(a.size());
      // Both buffers have already grown by this piece, so the new frames go to their tail.
      streamed.Read(format, a.data() + a.size() - piece * frameBytes, piece);
      held.Read(format, b.data() + b.size() - piece * frameBytes, piece);
    }
    EXPECT_TRUE(a == b) << c.name;
    // The silence after the end is not counted as played.
    EXPECT_EQ(streamed.FramesPlayed(), c.frames);
    EXPECT_EQ(file.Failure(), "");
  }
}

// A file cut short while it plays: what is gone plays as silence, and the reader says why.
TEST_F(RvpcAudioFile, StreamedFileCutShortIsAFailure) {
  const std::vector<short> samples(2 * 50000, 1000);
  WriteSoundFile(Path("cut.wav"), 48000, 2, SF_FORMAT_WAV | SF_FORMAT_PCM_16, samples.data(), 50000);
  AudioFileReader file;
  std::string error;
  ASSERT_TRUE(file.Open(Path("cut.wav"), &error)) << error;
  // Cut after Open, so the reader still expects 50000 frames. What stays is a 44-byte header and
  // 20000 frames of 4 bytes.
  fs::resize_file(Path("cut.wav"), 44 + 4 * 20000);
  size_t frames = 50000;
  const LONG* first = file.Window(0, &frames);
  EXPECT_EQ(first[0], 1000 << 16);
  // The count is passed by pointer and may have been changed by the call above, so it is set
  // again.
  frames = 1;
  // Frame 40000 lies in the part that was cut away, so it reads as zero.
  EXPECT_EQ(file.Window(40000, &frames)[0], 0);
  EXPECT_EQ(file.Failure().rfind(Path("cut.wav") + ": cannot be decoded", 0), 0u) << file.Failure();
}

TEST(RvpcJackSource, PlaysTheFileInTheJacksFormatThenSilence) {
  AudioData mono;
  mono.sampleRate = 48000;
  mono.channels = 1;
  mono.samples = {1 << 16, -(2 << 16), 3 << 16};
  FileJackSource source(&mono);
  // Filled with 7 so that the silence at the end must really be written; a frame left untouched
  // would still show 7.
  std::vector<short> out(8, 7);
  source.Read({48000, 16, 16, 2}, reinterpret_cast<BYTE*>(out.data()), 2);
  // One frame of the file is left for this read of two, so the second has to be filled with zeros.
  source.Read({48000, 16, 16, 2}, reinterpret_cast<BYTE*>(out.data() + 4), 2);
  EXPECT_EQ(out, (std::vector<short>{1, 1, -2, -2, 3, 3, 0, 0}));
  EXPECT_EQ(source.FramesPlayed(), 3u);
  EXPECT_FALSE(source.RateMismatch());
  // The file is at 48000 Hz; asking for 44100 Hz raises the mismatch mark, which the matching
  // reads before it did not.
  source.Read({44100, 16, 16, 2}, reinterpret_cast<BYTE*>(out.data()), 1);
  EXPECT_TRUE(source.RateMismatch());
}

// Two converters on one stream feed the line out and the headphone the same channels: the recording takes
// one jack only.
TEST(RvpcJackConnection, RecordsTheFirstJackThatCarriesTheChannels) {
  sim::hw::CodecDescription description;
  std::string error;
  ASSERT_TRUE(sim::hw::LoadCodecDescription(sim::hw::CodecDescriptionPath("partner_codec_b"), &description, &error))
      << error;
  sim::hw::Codec codec(std::move(description));
  const USHORT format = *sim::hw::EncodeStreamFormat(48000, 16, 2);
  for (ULONG converter : {0x02u, 0x03u}) {
    // An HD Audio command has the node from bit 20 up, then a 12-bit verb with 8 bits of data:
    // converter 0x02 gives 0x270610. The data's upper half is the stream, its lower half the first
    // channel.
    codec.Execute(converter << 20 | 0x706u << 8 | 0x10);  // stream 1, channel 0
    // Setting the format is a 4-bit verb with 16 bits of data, hence the shift by 16 here.
    codec.Execute(converter << 20 | 0x2u << 16 | format);
  }
  sim::hw::MemoryRecorder recorder;
  const short frames[4] = {1, 2, 3, 4};
  {
    JackConnection jacks(codec, &recorder);
    // Plugging in chooses no jack yet; the choice is made when the first audio arrives.
    EXPECT_TRUE(jacks.RecordedJacks().empty());
    codec.ReceiveRender(1, format, reinterpret_cast<const BYTE*>(frames), 2);
    EXPECT_EQ(jacks.RecordedJacks(), std::vector<UCHAR>{0x06});
  }
  // Two frames went out through two converters; four here would mean that both jacks were
  // recorded.
  EXPECT_EQ(recorder.Frames(), 2u);
  EXPECT_EQ(recorder.Format().channels, 2);
  // The connection has gone out of scope and unplugged itself, so this audio must not reach the
  // recorder.
  codec.ReceiveRender(1, format, reinterpret_cast<const BYTE*>(frames), 2);
  EXPECT_EQ(recorder.Frames(), 2u) << "unplugged with the connection";
}

// An eight-channel stream over the four line-out converters: one recording of eight channels in the
// stream's order, whatever order the jacks are written in; the second front jack only repeats the front.
TEST(RvpcJackConnection, MergesTheJacksOfAMultichannelStreamInChannelOrder) {
  sim::hw::CodecDescription description;
  std::string error;
  ASSERT_TRUE(sim::hw::LoadCodecDescription(sim::hw::CodecDescriptionPath("ref_a_codec_a"), &description, &error))
      << error;
  sim::hw::Codec codec(std::move(description));
  const USHORT format = *sim::hw::EncodeStreamFormat(48000, 16, 8);
  // The side converter takes channels 0 and 1 here, the front ones 6 and 7: the order is the stream's.
  const std::pair<ULONG, ULONG> channelOf[] = {{0x02, 6}, {0x03, 2}, {0x04, 4}, {0x05, 0}};
  for (auto [converter, channel] : channelOf) {
    // The lower half of the data is the first channel of the pair: converter 0x02 gets 0x16, for
    // stream 1 from channel 6.
    codec.Execute(converter << 20 | 0x706u << 8 | 0x10 | channel);
    codec.Execute(converter << 20 | 0x2u << 16 | format);
  }
  sim::hw::MemoryRecorder recorder;
  std::vector<short> frames;
  // Each value names its place: 203 is frame 2, channel 3. A swapped channel or frame therefore
  // shows in the comparison below.
  for (short f = 0; f < 3; ++f)
    for (short c = 0; c < 8; ++c) frames.push_back(static_cast<short>(100 * f + c));
  {
    JackConnection jacks(codec, &recorder);
    codec.ReceiveRender(1, format, reinterpret_cast<const BYTE*>(frames.data()), 2);
    // The third frame comes in a delivery of its own (2 frames of 8 channels are 16 samples), so
    // the merge has to carry on across deliveries.
    codec.ReceiveRender(1, format, reinterpret_cast<const BYTE*>(frames.data() + 16), 1);
    // Ordered by the channels carried, 0, 2, 4 and 6, and not by jack number: 0x17 has channels 0
    // and 1, 0x14 has 6 and 7.
    EXPECT_EQ(jacks.RecordedJacks(), (std::vector<UCHAR>{0x17, 0x15, 0x16, 0x14}));
  }
  ASSERT_EQ(recorder.Format().channels, 8);
  const std::vector<BYTE> data = recorder.Data();
  ASSERT_EQ(data.size(), frames.size() * 2);
  EXPECT_EQ(std::memcmp(data.data(), frames.data(), data.size()), 0);
}

TEST(RvpcJackSource, ToneAudioIsSixteenBitStereoAtItsLevel) {
  // Half a second at 48000 Hz is 24000 frames, and -6.0206 dBFS is an amplitude of 10^(-6.0206/20)
  // = 0.5.
  const AudioData tone = ToneAudio(1000, -6.0206, 0.5);
  EXPECT_EQ(tone.Frames(), 24000u);
  LONG peak = 0;
  for (size_t i = 0; i < tone.samples.size(); ++i) {
    // Empty lower halves show that the tone was rounded to 16 bits.
    EXPECT_EQ(tone.samples[i] & 0xFFFF, 0) << i;
    if (i % 2) {
      ASSERT_EQ(tone.samples[i], tone.samples[i - 1]);
    }
    peak = std::max(peak, tone.samples[i]);
  }
  // At 1000 Hz a period is 48 frames, so frame 12 falls on the crest and the largest sample
  // reaches the full amplitude.
  EXPECT_NEAR(peak / 2147483648.0, 0.5, 1e-4);
  EXPECT_EQ(tone.samples[0], 0);
  // Sample 2 is the left channel of the second frame: the tone starts at zero and rises.
  EXPECT_GT(tone.samples[2], 0);
}

TEST(RvpcProgress, BarAndSummaryTexts) {
  // A quarter of 10 cells is 2.5, and only whole cells are filled.
  EXPECT_EQ(ProgressText(2.5, 10, 10), "[##--------]  25%  2.5 s / 10.0 s");
  // A position past the end is held at the total, in the percentage as well as in the time shown.
  EXPECT_EQ(ProgressText(12, 10, 4), "[####] 100%  10.0 s / 10.0 s");
  RunSummary summary;
  summary.frames = 480000;
  summary.sampleRate = 48000;
  summary.wallSeconds = 0.5;
  summary.skippedPeriods = 1;
  summary.peak = 0.5;
  summary.offsetFrames = 1234;
  summary.output = "out.wav";
  // Worked out from the fields: 480000 / 48000 = 10 s, 10 / 0.5 = 20 times real time, 20
  // log10(0.5) = -6.02 dB, and 1234 / 48000 = 25.71 ms. A count of one takes the singular
  // "period".
  EXPECT_EQ(FormatSummary(summary),
            "played 480000 frames (10.000 s) in 0.50 s, 20.0x real time, 1 skipped period, peak -6.02 dBFS, "
            "offset 1234 frames (25.71 ms) -> out.wav");
  // An offset of -1 stands for no signal found. A peak of 0 has no finite level in dB, and an
  // empty skipped count reads as unknown, which differs from a known 0.
  summary.offsetFrames = -1;
  summary.peak = 0;
  summary.skippedPeriods.reset();
  EXPECT_NE(FormatSummary(summary).find("skipped periods unknown, peak -inf dBFS, offset unknown (no signal out)"),
            std::string::npos)
      << FormatSummary(summary);
}

}  // namespace
}  // namespace rvpc
