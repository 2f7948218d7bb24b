// asiohost: boots the simulated PC with the sound card, registers "Asiolink.dll" as a setup would, and
// streams through it as an ASIO host application does; prints a one-line summary.
//
//   asiohost [--machine DIR] [--card NAME] [--dll DIR] [--realtime] [--switches N] [--rate HZ] [--rate-change HZ]
//            [--engine-version N] [--sample-type CODE] [--latency INDEX] [--buffer FRAMES] [--play IN.wav]
//            [--jacks OUT.wav] [--input IN.wav | --tone HZ[@DBFS] | --scene (endfire|broadside)[@MM]]
//            [--record OUT.wav]
//
// --sample-type and --latency change the device's settings first, as the driver's settings page does.
// --codec is another name for --card. Without --switches, --play runs until the whole file is at the jacks.
// --jacks records what reaches the output jacks, --record what the ASIO inputs receive from the input jacks,
// which --input, --tone or --scene feed.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "contracts/asio_ioctl.h"
#include "outside/asiohost/asio_device_setting.h"
#include "outside/asiohost/asio_host.h"
#include "outside/asiohost/sound_card_boot.h"
#include "platform/base/decimal.h"
#include "platform/base/format.h"
#include "platform/base/wstring.h"
#include "platform/hw/audio_io.h"
#include "platform/hw/codec_description.h"
#include "platform/hw/mic_scene.h"
#include "platform/hw/wav_file.h"
#include "platform/kernel/registry.h"
#include "platform/kernel/scheduler.h"
#include "platform/machine/machine_directory.h"
#include "platform/win32/com.h"
#include "platform/win32/install_manifest.h"
#include "platform/win32/module.h"
#include "platform/win32/process.h"
#include "platform/win32/process_images.h"
#include "tools/cli/audio_file.h"
#include "tools/cli/command_line.h"
#include "tools/cli/jack_io.h"

namespace {

const char kUsage[] =
    "usage: asiohost [--machine DIR] [--card NAME] [--dll DIR] [--realtime] [--switches N] [--rate HZ]\n"
    "                [--rate-change HZ] [--engine-version N] [--sample-type CODE] [--latency INDEX]\n"
    "                [--buffer FRAMES] [--play IN.wav] [--jacks OUT.wav]\n"
    "                [--input IN.wav | --tone HZ[@DBFS] | --scene (endfire|broadside)[@MM]] [--record OUT.wav]\n"
    "--card: a board of platform/hw/codecs (default partner_codec_b; --codec is the same);\n"
    "--buffer: frames per half buffer (default: the driver's preferred size);\n"
    "--play: a PCM or float WAV (or another file rvpc plays) at the stream's rate to the ASIO outputs,\n"
    "        played whole unless --switches is given;\n"
    "--jacks: what reaches the output jacks;\n"
    "--input, --tone, --scene: what the input jacks receive; --record: what the ASIO inputs get from them;\n"
    "--realtime: on the real clock\n";

// Frames per half buffer that --buffer takes: about 22 s at 48 kHz.
constexpr double kLargestBuffer = 1 << 20;

// The exit status 2 stands for a command line that cannot be used; main returns it straight away,
// before the machine directory is opened.
int Refuse(const std::string& message) {
  std::fprintf(stderr, "asiohost: %s\n", message.c_str());
  return 2;
}

// Prints the reason and gives the exit status 1. Inside the driver session the returned value is
// dropped, because main's result already starts at 1.
int Fail(const std::string& message) {
  std::fprintf(stderr, "asiohost: %s\n", message.c_str());
  return 1;
}

// A decimal number within [lowest, highest], whole when asked.
bool ParseIn(const char* text, double lowest, double highest, bool whole, double* value) {
  // Both bounds are inclusive, and the range is tested on the parsed number, so the order of the
  // tests matters. 2.5 passes for --rate, which may be fractional, and fails for --switches, where
  // it differs from its floor of 2.
  return sim::ParseDecimal(text, value) && *value >= lowest && *value <= highest && (!whole || *value == std::floor(*value));
}

// The ASIO inputs' samples of every switch as one WAV.
std::string SaveRecording(const AsioHostReport& report, rvpc::WavOutput& output, const std::string& path) {
  // Returns an empty string on success, otherwise the reason. The report must hold at least one
  // channel, since recorded[0] sets the length; main checks that before calling.
  std::string error;
  const USHORT bits = USHORT(report.sampleBytes * 8);
  if (!output.Open(path, int(report.sampleRate), int(report.recorded.size()), bits, &error)) return error;
  // The first channel gives the frame count for all of them: 4096 bytes of 4-byte samples are 1024
  // frames. The other channels are read at the same offsets, so they must be at least as long.
  const size_t frames = report.recorded[0].size() / report.sampleBytes;
  std::vector<LONG> frame(report.recorded.size());
  // The report keeps one block of samples per channel while the WAV takes whole frames, so one
  // sample from each channel is gathered before each Append.
  for (size_t f = 0; f < frames; ++f) {
    for (size_t c = 0; c < frame.size(); ++c)
      frame[c] = sim::hw::ReadSample(report.recorded[c].data() + f * report.sampleBytes, bits);
    output.Append(frame.data(), 1);
  }
  return output.Commit(&error) ? "" : error;
}

// "44100, 48000 and 96000 Hz"; "no rate" when empty.
std::string ListRates(const std::vector<double>& rates) {
  if (rates.empty()) return "no rate";
  std::string list;
  // The first rate is tested before the last, so a single rate gets no separator. With three
  // rates, the second is preceded by a comma and the third by "and".
  for (size_t i = 0; i < rates.size(); ++i)
    list += (i == 0 ? "" : i + 1 == rates.size() ? " and " : ", ") + sim::FormatNarrowF("%.0f", rates[i]);
  return list + " Hz";
}

// The first frame of a PCM file with a sample other than zero; -1 when silent.
long long FirstSoundFrame(const sim::hw::WavData& wav) {
  const size_t sampleBytes = wav.format.containerBits / 8;
  // Walks sample by sample across the channels, and the division by the frame size turns the byte
  // offset into a frame. In 32-bit stereo a frame is 8 bytes, so a first non-zero sample at byte
  // 20, the right channel, gives frame 2. A trailing partial sample is not read.
  for (size_t at = 0; at + sampleBytes <= wav.samples.size(); at += sampleBytes)
    if (sim::hw::ReadSample(wav.samples.data() + at, wav.format.containerBits) != 0)
      return (long long)(at / wav.format.BlockAlign());
  return -1;
}

// A file as the host streams it: full-scale 32-bit samples, with the file's valid bits.
sim::hw::WavData AsStreamed(const rvpc::AudioData& audio) {
  sim::hw::WavData wav;
  wav.format.sampleRate = ULONG(audio.sampleRate);
  wav.format.channels = USHORT(audio.channels);
  wav.format.containerBits = 32;
  wav.format.validBits = USHORT(audio.validBits);
  wav.samples.resize(audio.samples.size() * 4);
  // Writes each sample low byte first, as WAV data is laid out: 0x12345678 becomes 78 56 34 12.
  // The cast to an unsigned type comes before the shift so that negative samples keep their bit
  // pattern.
  for (size_t i = 0; i < audio.samples.size(); ++i)
    for (int b = 0; b < 4; ++b) wav.samples[i * 4 + b] = BYTE(ULONG(audio.samples[i]) >> (8 * b));
  return wav;
}

// The reader's one line about a file, after what the host could not do with it ("cannot play ").
std::string FileRefusal(const std::string& what, const std::string& error) {
  const std::string reading = "cannot read ";
  // rfind with position 0 can match only at the start, so this is a prefix test. "cannot read
  // a.wav: reason" after "cannot play " becomes "cannot play a.wav: reason"; an error that starts
  // otherwise is appended whole.
  return what + (error.rfind(reading, 0) == 0 ? error.substr(reading.size()) : error);
}

// A source made at the first read, at the rate the jack runs.
class SourceAtJackRate : public sim::hw::AudioSource {
 public:
  explicit SourceAtJackRate(std::function<std::unique_ptr<sim::hw::AudioSource>(ULONG rate)> make)
      : make_(std::move(make)) {}
  // The rate arrives with the format of the first read, and the source made then serves the later
  // reads too. The maker must not return null, as its result is used at once.
  void Read(const sim::hw::PcmFormat& format, BYTE* data, size_t frames) override {
    if (!source_) source_ = make_(format.sampleRate);
    source_->Read(format, data, frames);
  }

 private:
  std::function<std::unique_ptr<sim::hw::AudioSource>(ULONG rate)> make_;
  std::unique_ptr<sim::hw::AudioSource> source_;
};

// The machine's record of its installs tells an unchanged DLL without reading it at every start.
// Installs the DLL where the driver's setup puts it; false with the reason.
bool InstallAsioDll(const std::string& from, const std::u16string& to, std::string* why) {
  sim::InstallManifest manifest = sim::InstallManifest::OfCurrentMachine();
  // Without a manifest file there is no record: InstallFile gets null and the save below is
  // skipped.
  sim::InstallManifest* record = manifest.File().empty() ? nullptr : &manifest;
  std::string reason;
  if (!sim::InstallFile(from, to, sim::Durability::Synced, nullptr, record, &reason)) {
    *why = "cannot install " + sim::Utf16ToUtf8(to) + ": " + reason;
    return false;
  }
  // Saved after the install has succeeded, so a failed copy leaves no new entry in the saved
  // record.
  if (record && !manifest.Save(&reason)) {
    *why = "cannot save the record of installed files: " + reason;
    return false;
  }
  return true;
}

// Installs and registers the DLL and finds it where a host looks; false with the reason.
bool RegisterAsioDll(const std::string& from, const std::u16string& to, std::u16string* name, CLSID* clsid,
                     std::string* why) {
  // The three steps depend on each other: registration loads the DLL from its installed path, and
  // the search then looks for the key that registration should have written. The first failure
  // ends the sequence with its reason in why.
  if (!InstallAsioDll(from, to, why)) return false;
  // Compared with S_OK itself, so another success code such as S_FALSE also counts as a failed
  // registration.
  if (const HRESULT registered = sim::RegisterServer(to.c_str()); registered != S_OK) {
    *why = "its registration failed (" + sim::FormatNarrowF("0x%08X", static_cast<unsigned>(registered)) + ")";
    return false;
  }
  if (!FindAsioDriver(name, clsid)) {
    *why = "it is not listed under HKEY_LOCAL_MACHINE\\SOFTWARE\\ASIO after its registration";
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // Help is looked for in a pass of its own, so it wins over a faulty option earlier on the line,
  // and even where it stands in the place of a value, as in "--play --help".
  for (int i = 1; i < argc; ++i)
    if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) {
      std::fputs(kUsage, stdout);
      return 0;
    }
  const char* fromEnvironment = std::getenv("RV_MACHINE");
  // An empty RV_MACHINE counts as unset. The --machine option, parsed later, replaces either
  // choice.
  std::string machinePath = fromEnvironment && *fromEnvironment ? fromEnvironment : "machines/default";
  std::string dllDirectory = RV_ASIOLINK_DIR;
  std::string board = "partner_codec_b";  // the board whose endpoints offer ASIO
  AsioHostOptions options;
  // -1 means that the option was not given and the device's setting is left alone; 0 is a value
  // that can be asked for.
  long sampleType = -1, latency = -1;
  bool realTime = false;
  std::string playWav, jacksWav, recordWav, inputWav;
  std::optional<rvpc::ToneSpec> tone;
  std::optional<rvpc::SceneSpec> scene;
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--realtime") {
      // Two flags are needed: the local one switches the simulation's clock, the one in the
      // options makes the host time its switches on the wall clock as well.
      realTime = options.realTime = true;
      continue;
    }
    static const char* const kValueOptions[] = {
        "--machine", "--dll", "--play", "--record", "--jacks", "--input", "--tone", "--scene", "--card",
        "--codec", "--switches", "--rate", "--rate-change", "--engine-version", "--sample-type", "--latency",
        "--buffer"};
    // Checked before the value is asked for, so a misspelt option at the end of the line is
    // reported as unknown and not as lacking a value. A new option that takes a value needs an
    // entry here and a branch in the chain below; without the branch its value would be dropped
    // silently.
    if (std::find(std::begin(kValueOptions), std::end(kValueOptions), option) == std::end(kValueOptions))
      return Refuse("unknown option " + option);
    if (i + 1 >= argc) return Refuse(option + " needs a value");
    // Whatever follows is taken as the value, even if it starts with dashes.
    const char* text = argv[++i];
    double number = 0;
    // Prints its own refusal, which is why the callers just return 2 when it gives false. On
    // success the value is left in number.
    auto numberOf = [&](double lowest, double highest, bool whole) {
      if (ParseIn(text, lowest, highest, whole, &number)) return true;
      Refuse(option + " takes " + (whole ? "a whole number" : "a number") + " from " + sim::FormatNarrowF("%.0f", lowest) +
             " to " + sim::FormatNarrowF("%.0f", highest) + ", not '" + text + "'");
      return false;
    };
    if (option == "--machine" || option == "--dll" || option == "--play" || option == "--record" ||
        option == "--jacks" || option == "--input") {
      // Further down an empty string means that the option was not given, so an empty path has to
      // be refused here.
      if (!*text) return Refuse(option + " needs a path, not ''");
      (option == "--machine" ? machinePath
       : option == "--dll"   ? dllDirectory
       : option == "--play"  ? playWav
       : option == "--jacks" ? jacksWav
       : option == "--input" ? inputWav
                             : recordWav) = text;
    } else if (option == "--tone") {
      rvpc::ToneSpec spec;
      if (!rvpc::ParseTone(text, &spec) || spec.frequencyHz <= 0 || spec.levelDbfs > 0)
        return Refuse(std::string("--tone takes HZ or HZ@DBFS (above 0 Hz, at or below 0 dBFS), not '") + text + "'");
      tone = spec;
    } else if (option == "--scene") {
      rvpc::SceneSpec spec;
      if (!rvpc::ParseScene(text, &spec))
        return Refuse(std::string("--scene takes endfire or broadside, optionally @MM (a spacing up to 1000 mm), ") +
                      "not '" + text + "'");
      scene = spec;
    } else if (option == "--card" || option == "--codec") {
      // Named and refused as rvpc does.
      if (const std::string problem = sim::hw::CardDescriptionProblem(text); !problem.empty()) return Fail(problem);
      board = text;
    } else if (option == "--switches") {
      // Starts at 1 because 0 switches in the options means that the host chooses the number
      // itself.
      if (!numberOf(1, 1000000, true)) return 2;
      options.switches = int(number);
    } else if (option == "--rate") {
      if (!numberOf(1, 384000, false)) return 2;
      options.sampleRate = number;
    } else if (option == "--rate-change") {
      if (!numberOf(1, 384000, false)) return 2;
      options.rateChange = number;
    } else if (option == "--engine-version") {
      if (!numberOf(0, 1000, true)) return 2;
      options.engineVersion = int32_t(number);
    } else if (option == "--sample-type") {
      if (!numberOf(0, 0xFFFFFFFF, true)) return 2;
      sampleType = long(number);
    } else if (option == "--latency") {
      if (!numberOf(0, 0xFFFFFFFF, true)) return 2;
      latency = long(number);
    } else if (option == "--buffer") {
      // 0 is kept for the driver's preferred size and so is not accepted as an explicit request.
      if (!numberOf(1, kLargestBuffer, true)) return 2;
      options.bufferSize = int32_t(number);
    }
  }
  // Adds up the sources that were given: --tone with --scene makes 2 and is refused, while none at
  // all leaves the input jacks unfed.
  if (int(!inputWav.empty()) + int(tone.has_value()) + int(scene.has_value()) > 1)
    return Refuse("--input, --tone and --scene feed the same jacks: give one");
  // The files are checked before the card starts, so that a bad one fails at once. They are read as rvpc
  // reads them.
  sim::hw::WavData play;
  rvpc::AudioData fed;
  // Stays -1 without a play file or with a silent one, and then no jack offset is worked out.
  long long firstSoundIn = -1;
  std::string error;
  std::vector<std::string> cutWarnings;
  if (!playWav.empty()) {
    rvpc::AudioData audio;
    if (!rvpc::ReadAudioFile(playWav, &audio, &error)) return Fail(FileRefusal("cannot play ", error));
    if (!audio.cutWarning.empty()) cutWarnings.push_back(rvpc::CutFileWarning(audio.cutWarning));
    play = AsStreamed(audio);
    firstSoundIn = FirstSoundFrame(play);
    options.play = &play;
    options.playName = playWav;
  }
  if (!inputWav.empty()) {
    if (!rvpc::ReadAudioFile(inputWav, &fed, &error)) return Fail(FileRefusal("cannot feed ", error));
    if (!fed.cutWarning.empty()) cutWarnings.push_back(rvpc::CutFileWarning(fed.cutWarning));
    // Called by the host during the run, so the variables it captures by reference must outlive
    // that run. Rates are compared as whole numbers, and an empty answer accepts the rate.
    options.refuseAtRate = [&](double rate) -> std::string {
      if (fed.sampleRate == int(rate)) return "";
      return "cannot feed " + inputWav + ": " + DescribePcm(AsStreamed(fed).format) + " PCM; the stream runs at " +
             std::to_string(long(rate)) + " Hz";
    };
  }
  rvpc::WavOutput jacksOutput, recordOutput;
  // Both outputs are prepared before the machine opens, so a path that is refused ends the run
  // without booting the card. The files are completed by Commit at the end.
  if (!jacksWav.empty() && !jacksOutput.Prepare(jacksWav, playWav, &error)) return Fail(error);
  if (!recordWav.empty() && !recordOutput.Prepare(recordWav, inputWav, &error)) return Fail(error);
  if (realTime) sim::SetClockMode(sim::ClockMode::RealTime);
  std::string openRefusal;
  std::unique_ptr<sim::MachineDirectory> machine = sim::MachineDirectory::Open(machinePath, &openRefusal);
  if (!machine) {
    std::fprintf(stderr, "asiohost: cannot open the machine directory %s: %s\n", machinePath.c_str(),
                 openRefusal.c_str());
    return 1;
  }
  long holder = 0;
  // Taken before the directory becomes the current one, so the session below works on its settings
  // under the lock.
  if (!machine->Lock(sim::MachineDirectory::kLockWait, &holder)) return Fail(machine->LockRefusal(holder));
  sim::SetCurrentMachineDirectory(machine.get());
  sim::AddModuleDirectory(dllDirectory);
  // Stays 1 unless a run of the host sets it, so the failures before that need only print their
  // reason.
  int result = 1;
  {
    // The card lives in this block so that it is gone before the registry is saved and the machine
    // directory is detached.
    std::unique_ptr<BootedSoundCard> card = BootedSoundCard::Start(board, &error);
    if (!card) {
      std::fprintf(stderr, "asiohost: the sound card did not start %s\n", error.c_str());
      return 1;
    }
    std::shared_ptr<sim::hw::AudioSource> source;
    if (!inputWav.empty()) {
      // The source gets a pointer to the samples, so fed has to outlive the card's use of it.
      source = std::make_shared<rvpc::FileJackSource>(&fed);
    } else if (tone) {
      // Turns decibels into a linear amplitude: 0 dBFS gives 1.0 and -20 dBFS gives 0.1.
      source = std::make_shared<sim::hw::ToneSource>(tone->frequencyHz, std::pow(10.0, tone->levelDbfs / 20));
    } else if (scene) {
      // The scene needs the sample rate to be built, and that is first known when the jack is
      // read. The spec is copied into the maker, which runs later.
      source = std::make_shared<SourceAtJackRate>([spec = *scene](ULONG rate) {
        return std::make_unique<sim::hw::MicScene>(rvpc::TalkerInNoise(spec.array, spec.spacingMm, rate));
      });
    }
    // Declared outside the block of the connections, since its frames and errors are read after
    // the jacks have been disconnected.
    rvpc::WavRecorder jacks(&jacksOutput, jacksWav);
    AsioHostReport report;
    bool ran = false;
    PEPROCESS process = sim::CreateUserProcess("asiohost");
    {
      // Connected before the driver runs and disconnected when the block ends. Declared ahead of
      // the process scope, they are destroyed after it has been left.
      std::optional<rvpc::JackConnection> outputJacks, inputJacks;
      if (!jacksWav.empty()) outputJacks.emplace(card->Codec(), &jacks);
      if (source) inputJacks.emplace(card->Codec(), source);
      sim::ProcessScope scope(process);
      // Paired with CoUninitialize below, which each branch of the chain reaches; the driver is
      // released before that.
      CoInitialize(nullptr);
      // Where the driver's setup puts it.
      const std::u16string dll = u"C:\\Program Files\\Orlo\\Tessary\\Asiolink.dll";
      std::u16string name;
      CLSID clsid;
      std::string why;
      // Each condition carries out one stage, and the first that fails prints its reason and skips
      // the rest, leaving ran false. The device's settings are changed before the driver instance
      // is created.
      if (FindAsioInterfacePath().empty()) {
        // The driver registers the interface only for an endpoint whose feature record offers ASIO.
        Fail("the " + board + " board has no endpoint that offers ASIO");
      } else if (!RegisterAsioDll(dllDirectory + "/Asiolink.dll", dll, &name, &clsid, &why)) {
        Fail("the driver could not be registered: " + why);
      } else if (sampleType >= 0 && !SetAsioDeviceSetting(IOCTL_ASIO_SET_SAMPLE_TYPE, uint32_t(sampleType))) {
        Fail("the device does not offer sample type " + std::to_string(sampleType));
      } else if (latency >= 0 && !SetAsioDeviceSetting(IOCTL_ASIO_SET_LATENCY, uint32_t(latency))) {
        Fail("the device has no latency setting " + std::to_string(latency));
      } else if (IASIO* driver = CreateAsioDriverInstance(clsid)) {
        report = RunAsioHost(driver, options);
        report.deviceSampleType = GetAsioDeviceSampleType();
        driver->Release();
        ran = true;
      } else {
        Fail("the driver could not be created");
      }
      CoUninitialize();
    }
    sim::EndUserProcess(process);
    if (ran) {
      // As rvpc's player warns.
      if (report.fileError.empty()) report.warnings.insert(report.warnings.begin(), cutWarnings.begin(), cutWarnings.end());
      for (const std::string& warning : report.warnings)
        std::fprintf(stderr, "asiohost: warning: %s\n", warning.c_str());
      // A run that finished can still fail: one missed switch gives status 1 although the summary
      // is printed. The branches below can turn the result into 1 but never back to 0.
      result = report.failedStep.empty() && report.missedSwitches == 0 && report.lateSwitches == 0 ? 0 : 1;
      // The failures singled out here get a line of their own and neither summary nor WAV files. A
      // run that stopped at another step goes to the last branch, which saves what was recorded
      // and prints the summary.
      if (!report.fileError.empty()) {
        result = Fail(report.fileError);
      } else if (report.failedStep == "setSampleRate") {
        // The rate asked for may be fractional, so %.10g prints 44100.5 as given, while a whole
        // rate shows no decimals.
        result = Fail("the " + board + " board does not take " + sim::FormatNarrowF("%.10g", options.sampleRate) +
                      " Hz; it offers " + ListRates(report.sampleRates));
      } else if (report.failedStep == "setSampleRate while streaming") {
        result = Fail("the " + board + " board does not take " + sim::FormatNarrowF("%.10g", options.rateChange) +
                      " Hz while streaming; it offers " + ListRates(report.sampleRates));
      } else if (report.failedStep == "createBuffers" && options.bufferSize && report.failedResult == ASE_NoMemory) {
        result = Fail("the driver could not make buffers of " + std::to_string(options.bufferSize) + " frames");
      } else {
        if (!jacksWav.empty()) {
          const long long atJack = jacks.FirstSoundFrame();
          // The file's first frame is frame bufferSize of the stream, so both that and the silence
          // leading the file are taken off. With sound at file frame 100, buffers of 512 and the
          // first sound at jack frame 740, the offset is 128.
          if (firstSoundIn >= 0 && atJack >= 0) report.jackOffset = atJack - firstSoundIn - report.bufferSize;
          // The recorder's own error comes first because it may explain why no frames arrived.
          // Commit is reached only with frames and no error, so a failed recording is not
          // completed as a file.
          if (!jacks.Error().empty()) result = Fail(jacks.Error());
          else if (jacks.Frames() == 0) result = Fail("nothing reached the output jacks");
          else if (!jacksOutput.Commit(&error)) result = Fail(error);
        }
        if (!recordWav.empty()) {
          // SaveRecording reads the first channel without checking, so a report with no channels
          // or no samples must stop here.
          if (report.recorded.empty() || report.recorded[0].empty()) {
            result = Fail("the ASIO inputs received nothing");
          } else if (const std::string failure = SaveRecording(report, recordOutput, recordWav); !failure.empty()) {
            result = Fail(failure);
          }
        }
        // Printed after the jack offset has been set, and also when saving a WAV failed; the
        // status then stays 1.
        std::printf("%s\n", report.Summary().c_str());
      }
    }
  }
  // Done whether or not the host ran, since registration and the settings may have changed the
  // registry before a later stage failed.
  sim::SaveRegistry();
  // Asked after the registry is saved, so that a failure of that write is seen too; it turns even
  // a good run into status 1.
  if (const auto failure = machine->WriteFailure())
    result = Fail("cannot save the settings: " + failure->file.string() + ": " + failure->reason);
  // Cleared before return destroys the directory object, so the global pointer is not left
  // dangling.
  sim::SetCurrentMachineDirectory(nullptr);
  return result;
}
