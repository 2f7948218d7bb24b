// rvpc: the simulated PC with the sound card, from the command line: lists the machine and the card's
// endpoints, plays a file through the driver and records what reaches the jack, records from a capture
// endpoint with the jack fed from a file, a tone or a two-microphone scene, and shows and changes the
// driver's settings. The commands that run a program of the machine are rvpc-desktop's (desktop_hand_over.h).
// The command line is described in command_line.h.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <new>
#include <optional>
#include <string>

#include "platform/kernel/pool.h"
#include "platform/kernel/registry.h"
#include "platform/kernel/scheduler.h"
#include "platform/machine/machine_directory.h"
#include "tools/cli/audio_file.h"
#include "tools/cli/card_session.h"
#include "tools/cli/command_line.h"
#include "tools/cli/desktop_hand_over.h"
#include "tools/cli/driver_paths.h"
#include "tools/cli/endpoint_listing.h"
#include "tools/cli/interrupt.h"
#include "tools/cli/jack_io.h"
#include "platform/kernel/machine_run.h"
#include "tools/cli/progress.h"
#include "tools/cli/refusal.h"
#include "tools/cli/settings_reset.h"

namespace rvpc {
namespace {

int InterruptedExit() {
  std::fprintf(stderr, "rvpc: interrupted\n");
  return InterruptedExitStatus();
}

double WallSecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}


// How a play or record run ended, for its last words.
struct RunOutcome {
  const char* command;  // "play"
  const char* verb;     // "played"
  std::string nothing;  // the error when no frame was recorded
  long long firstSoundIn;  // the first frame of sound put in, -1 for none
  int inputRate;
  size_t silencedSamples = 0;  // of the input, not finite numbers
};

// The failure of a streaming run, or its output committed and its summary line printed.
int FinishRun(const RunOutcome& run, const StreamResult& result, const WavRecorder& recorder, WavOutput& output,
              const std::string& outputPath, std::chrono::steady_clock::time_point start) {
  const std::string command = std::string(run.command) + ": ";
  if (result.end == RunEnd::Interrupted) return InterruptedExit();
  if (result.end == RunEnd::TimedOut) return Fail(command + "the stream stalled");
  if (!recorder.Error().empty()) return Fail(command + recorder.Error());
  if (recorder.Frames() == 0) return Fail(command + run.nothing);
  std::string error;
  if (!output.Commit(&error)) return Fail(command + error);

  RunSummary summary;
  summary.verb = run.verb;
  summary.frames = recorder.Frames();
  summary.sampleRate = static_cast<int>(recorder.Format().sampleRate);
  summary.wallSeconds = WallSecondsSince(start);
  summary.skippedPeriods = result.skippedPeriods;
  summary.peak = recorder.Peak();
  summary.silencedSamples = run.silencedSamples;
  const long long out = recorder.FirstSoundFrame();
  // The input's first sound at the output's rate.
  if (run.firstSoundIn >= 0 && out >= 0 && run.inputRate > 0)
    summary.offsetFrames = out - std::llround(static_cast<double>(run.firstSoundIn) * summary.sampleRate / run.inputRate);
  summary.output = outputPath;
  // Standard output carries the audio; the summary goes beside it.
  std::fprintf(WavOutput::IsStandardOutput(outputPath) ? stderr : stdout, "%s\n", FormatSummary(summary).c_str());
  return 0;
}

// Every setting each endpoint's wave filter answers (or the chosen endpoint's), with what it takes.
int ListSettings(const CommandLine& line) {
  std::string error;
  auto session = CardSession::Start(line.card, &error);
  if (!session) return Fail(error);
  const Endpoint* only = nullptr;
  if (!line.endpoint.empty()) {
    only = session->Find(line.endpoint, false, &error);
    if (!only) only = session->Find(line.endpoint, true, &error);
    if (!only) return Fail("settings: " + error);
  }
  for (const Endpoint& endpoint : session->Endpoints()) {
    if (only && &endpoint != only) continue;
    std::printf("endpoint %lu: %s (%s)\n", static_cast<unsigned long>(endpoint.index), endpoint.name.c_str(),
                endpoint.capture ? "capture" : "render");
    std::unique_ptr<PrivateProperties> filter = OpenPrivateProperties(endpoint, &error);
    const std::vector<const SettingSpec*> carried =
        filter ? SettingsOf(*filter, endpoint.capture) : std::vector<const SettingSpec*>{};
    if (carried.empty()) std::printf("  no settings\n");
    for (const SettingSpec* spec : carried) {
      std::string values = SettingValuesText(*spec);
      if (spec->kind == SettingKind::Choice) {
        values.clear();
        for (size_t choice : OfferedChoices(*filter, *spec)) values += (values.empty() ? "" : "|") + std::string(spec->choices[choice]);
      }
      std::printf("  %-26s %-28s %s\n", spec->name.c_str(), values.c_str(), spec->help.c_str());
    }
  }
  return 0;
}

int Endpoints(const CommandLine& line) {
  std::string error;
  auto session = CardSession::Start(line.card, &error);
  if (!session) return Fail(error);
  PrintEndpoints(*session);
  return 0;
}

// What a play's or record's --set leaves on the machine for the commands after it.
void SayKeptSettings(const CommandLine& line, const std::string& outputPath) {
  if (line.settings.empty()) return;
  std::string kept;
  for (const SettingValue& value : line.settings) kept += " " + value.spec->name + "=" + value.text;
  std::fprintf(WavOutput::IsStandardOutput(outputPath) ? stderr : stdout, "kept on the machine:%s\n", kept.c_str());
}

void WarnIfCut(const std::string& cut) {
  if (!cut.empty()) std::fprintf(stderr, "rvpc: warning: %s\n", CutFileWarning(cut).c_str());
}

int Play(const CommandLine& line) {
  std::string error;
  AudioFileReader file;
  std::unique_ptr<CountedSource> source;
  RenderInput input;
  long long firstSoundIn = -1;
  if (line.tone) {
    // Generated as it streams, so that a run of any length takes the same memory.
    const double seconds = line.seconds > 0 ? line.seconds : 2.0;
    input.frames = static_cast<size_t>(std::llround(seconds * input.sampleRate));
    source = std::make_unique<ToneJackSource>(line.tone->frequencyHz, line.tone->levelDbfs, input.frames);
    firstSoundIn = FirstSoundFrame(ToneAudio(line.tone->frequencyHz, line.tone->levelDbfs, std::min(seconds, 1.0)).samples, 2);
  } else {
    if (!file.Open(line.input, &error)) return Fail("play: " + error);
    WarnIfCut(file.CutWarning());
    if (file.SampleRate() < kLowestRenderRate || file.SampleRate() > kHighestRenderRate)
      return Fail("play: " + line.input + " is at " + std::to_string(file.SampleRate()) + " Hz; the card plays " +
                  std::to_string(kLowestRenderRate) + " to " + std::to_string(kHighestRenderRate) + " Hz");
    source = std::make_unique<FileJackSource>(&file);
    input = {source.get(), file.Frames(), file.SampleRate(), file.Channels(), file.ValidBits()};
    firstSoundIn = file.FirstSoundFrame();
  }
  input.source = source.get();
  const std::string outputPath = DefaultOutput(line);
  WavOutput output;
  if (!output.Prepare(outputPath, line.input, &error))
    return Interrupted() ? InterruptedExit() : Fail("play: " + error);  // a FIFO's open waits for its reader
  auto session = CardSession::Start(line.card, &error);
  if (!session) return Fail(error);
  const Endpoint* endpoint = session->Find(line.endpoint, false, &error);
  if (!endpoint) return Fail("play: " + error);
  if (!line.settings.empty()) {
    std::unique_ptr<PrivateProperties> filter = OpenPrivateProperties(*endpoint, &error);
    if (!filter || !ApplySettings(*filter, *endpoint, line.settings, &error)) return Fail(error);
    SayKeptSettings(line, outputPath);
  }

  WavRecorder recorder(&output, outputPath);
  if (firstSoundIn >= 0)
    recorder.LimitAfterFirstSound(input.frames - static_cast<size_t>(firstSoundIn), static_cast<ULONG>(input.sampleRate));
  StreamResult result;
  const auto start = std::chrono::steady_clock::now();
  bool ok = false;
  {
    JackConnection jack(session->Card().Codec(), &recorder);
    ProgressBar bar(stderr, static_cast<double>(input.frames) / input.sampleRate, line.progress);
    ok = RenderThroughEndpoint(*endpoint, input, &bar, &result, &error);
  }
  if (!ok) return Fail(error);
  // An input that stopped decoding during the run played silence in its place: not a finished play.
  if (!file.Failure().empty() && result.end != RunEnd::Interrupted) return Fail("play: " + file.Failure());
  return FinishRun({"play", "played", "nothing reached the jack of " + endpoint->name, firstSoundIn, input.sampleRate,
                    file.SilencedSamples()},
                   result, recorder, output, outputPath, start);
}

int Record(const CommandLine& line) {
  std::string error;
  AudioData fed;
  std::shared_ptr<sim::hw::AudioSource> source;
  std::shared_ptr<FileJackSource> fileSource;
  if (!line.input.empty()) {
    if (!ReadAudioFile(line.input, &fed, &error)) return Fail("record: " + error);
    WarnIfCut(fed.cutWarning);
    fileSource = std::make_shared<FileJackSource>(&fed);
    source = fileSource;
  } else if (line.tone) {
    source = std::make_shared<sim::hw::ToneSource>(line.tone->frequencyHz, std::pow(10.0, line.tone->levelDbfs / 20));
  }
  // The scene runs at the rate the endpoint is recorded at.
  std::optional<sim::hw::MicSceneConfig> scene;
  if (line.scene) {
    scene = TalkerInNoise(line.scene->array, line.scene->spacingMm, 48000);
    source = std::make_shared<sim::hw::MicScene>(*scene);
  }
  const std::string outputPath = DefaultOutput(line);
  const double seconds = line.seconds > 0 ? line.seconds
                         : fileSource ? static_cast<double>(fed.Frames()) / fed.sampleRate
                                      : 10.0;
  WavOutput output;
  if (!output.Prepare(outputPath, line.input, &error))
    return Interrupted() ? InterruptedExit() : Fail("record: " + error);  // a FIFO's open waits for its reader
  auto session = CardSession::Start(line.card, &error);
  if (!session) return Fail(error);
  const Endpoint* endpoint = session->Find(line.endpoint, true, &error);
  if (!endpoint) return Fail("record: " + error);
  if (!line.settings.empty()) {
    std::unique_ptr<PrivateProperties> filter = OpenPrivateProperties(*endpoint, &error);
    if (!filter || !ApplySettings(*filter, *endpoint, line.settings, &error)) return Fail(error);
    SayKeptSettings(line, outputPath);
  }

  sim::hw::PcmFormat format;
  format.sampleRate = fileSource ? static_cast<ULONG>(fed.sampleRate) : 48000;
  format.validBits = format.containerBits = 16;
  format.channels = 2;
  WavRecorder recorder(&output, outputPath);
  recorder.SetFrameLimit(static_cast<size_t>(std::llround(seconds * format.sampleRate)));
  StreamResult result;
  const auto start = std::chrono::steady_clock::now();
  bool ok = false;
  {
    JackConnection jack(session->Card().Codec(), source);
    ProgressBar bar(stderr, seconds, line.progress);
    ok = CaptureFromEndpoint(*endpoint, format, seconds, &recorder, &bar, &result, &error);
  }
  if (!ok) return Fail(error);
  if (fileSource && fileSource->RateMismatch() && result.end == RunEnd::Done)
    return Fail("record: " + line.input + " is at " + std::to_string(fed.sampleRate) +
                " Hz, another rate than the jack runs at");
  // Where the input's sound starts: the file's first sound, the scene's (within its first second), a tone's
  // first frame.
  const long long in = fileSource ? FirstSoundFrame(fed.samples, fed.channels)
                       : scene    ? FirstSoundFrame(SceneAudio(*scene, 1.0).samples, 2)
                                  : 0;
  return FinishRun({"record", "recorded", "nothing came from " + endpoint->name, in,
                    static_cast<int>(format.sampleRate), fed.silencedSamples},
                   result, recorder, output, outputPath, start);
}

// The chosen endpoint's settings, or every endpoint's, back to the driver's defaults.
int ResetSettingsCommand(const CommandLine& line) {
  std::string error;
  auto session = CardSession::Start(line.card, &error);
  if (!session) return Fail(error);
  std::vector<const Endpoint*> endpoints;
  if (line.endpoint.empty()) {
    for (const Endpoint& endpoint : session->Endpoints()) endpoints.push_back(&endpoint);
  } else {
    const Endpoint* endpoint = session->Find(line.endpoint, false, &error);
    if (!endpoint) endpoint = session->Find(line.endpoint, true, &error);
    if (!endpoint) return Fail("settings: " + error);
    endpoints.push_back(endpoint);
  }
  if (!ResetSettings(*session, endpoints, &error)) return Fail(error);
  std::printf("settings of %s back to the driver's defaults\n",
              line.endpoint.empty() ? "every endpoint" : endpoints.front()->name.c_str());
  return 0;
}

// *changed gets the line that tells what was set, for when the machine has kept it.
int SettingsCommand(const CommandLine& line, std::string* changed) {
  if (line.listSettings) return ListSettings(line);
  if (line.resetSettings) return ResetSettingsCommand(line);
  std::string error;
  auto session = CardSession::Start(line.card, &error);
  if (!session) return Fail(error);
  // A named endpoint of either direction; without one, the capture endpoint when every setting given is
  // a capture setting, else the speaker.
  bool capture = !line.settings.empty();
  for (const SettingValue& value : line.settings) capture = capture && value.spec->capture;
  const Endpoint* endpoint = session->Find(line.endpoint, capture, &error);
  if (!endpoint && !line.endpoint.empty()) endpoint = session->Find(line.endpoint, !capture, &error);
  if (!endpoint) return Fail("settings: " + error);
  std::unique_ptr<PrivateProperties> filter = OpenPrivateProperties(*endpoint, &error);
  if (!filter) return Fail(error);
  if (!line.settings.empty()) {
    if (!ApplySettings(*filter, *endpoint, line.settings, &error)) return Fail(error);
    std::string values;
    for (const SettingValue& value : line.settings)
      values += (values.empty() ? " " : ", ") + value.spec->name + " " + FormatSettingValue(value);
    *changed = "set on " + endpoint->name + ":" + values;
    return 0;
  }
  for (const SettingValue& value : ReadSettings(*filter, endpoint->capture))
    std::printf("%-26s %s\n", value.spec->name.c_str(), FormatSettingValue(value).c_str());
  return 0;
}

int Run(const CommandLine& line) {
  std::string error;
  std::unique_ptr<sim::MachineDirectory> machine = sim::OpenMachineForRun("rvpc", line.machine, &error);
  if (!machine) return Fail(error);
  int result = 0;
  std::string changed;
  switch (line.command) {
    case Command::Info:
      result = PrintMachineInfo(*machine) ? Endpoints(line) : 1;
      std::printf("pool blocks live:  %zu\n", sim::PoolLiveTotal());
      break;
    case Command::Endpoints: result = Endpoints(line); break;
    case Command::Play: result = Play(line); break;
    case Command::Record: result = Record(line); break;
    case Command::Settings: result = SettingsCommand(line, &changed); break;
  }
  // A change is told as made only once the machine has kept it.
  if (!sim::CloseMachineAfterRun("rvpc", *machine, &error)) return Fail(error);
  if (!changed.empty()) std::printf("%s\n", changed.c_str());
  return result;
}

}  // namespace
}  // namespace rvpc

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(rvpc::UsageText(), stdout);
      return 0;
    }
  }
  if (rvpc::IsProgramCommand(argc, argv)) return rvpc::HandOverToDesktop(argv);
  rvpc::CommandLine line;
  std::string error;
  if (!rvpc::ParseCommandLine(argc, argv, &line, &error)) {
    return rvpc::Malformed(error);
  }
  if (!line.repeatedSettings.empty()) std::fprintf(stderr, "rvpc: warning: %s\n", line.repeatedSettings.c_str());
  rvpc::InstallInterruptHandler();
  if (line.realTime) sim::SetClockMode(sim::ClockMode::RealTime);
  try {
    return rvpc::Run(line);
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "rvpc: out of memory\n");
    return 1;
  }
}
