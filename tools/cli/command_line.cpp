/*
 * Turns argv into a CommandLine and names the output file when none was given. ParseCommandLine
 * reads the arguments in one pass, so options may stand before or after the command word, and then
 * checks the combinations that depend on the command. ReadLeadingOptions is a smaller reader that
 * stops at the command word; IsProgramCommand uses it to recognise run, panel and hook-settings.
 * Those three are unknown to ParseCommandLine, so they have to be picked out before it is called.
 */
#include "tools/cli/command_line.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>

namespace rvpc {
namespace {

// Tones, scenes and fed tones run at 48 kHz: a tone must lie below half of it.
constexpr double kToneRate = 48000;

// The range of --seconds: long enough to hold an engine period, short enough that the output (up to 24-bit
// stereo in 32-bit containers at 48 kHz) stays within the 4 GB a WAV file holds.
constexpr double kShortestRun = 0.01, kLongestRun = 3 * 3600;

// Beyond a metre the pair is no longer a microphone array of a headset or a laptop.
constexpr double kLargestSpacingMm = 1000;

// The match is exact and case counts. A word missing here is refused by ParseCommandLine as an
// unknown command.
std::optional<Command> CommandNamed(const std::string& name) {
  if (name == "info") return Command::Info;
  if (name == "endpoints") return Command::Endpoints;
  if (name == "play") return Command::Play;
  if (name == "record") return Command::Record;
  if (name == "settings") return Command::Settings;
  return std::nullopt;
}

}  // namespace

// "440@-12" gives 440 Hz at -12 dBFS; "440" leaves the level that *tone came with. The frequency
// may already be stored when the level turns out malformed, so *tone is of use only after true.
bool ParseTone(const std::string& text, ToneSpec* tone) {
  const size_t at = text.find('@');
  // Without an '@', `at` is npos, and as a count that takes the whole text.
  if (!ParseNumber(text.substr(0, at), &tone->frequencyHz)) return false;
  if (at != std::string::npos && !ParseNumber(text.substr(at + 1), &tone->levelDbfs)) return false;
  return true;
}

bool ParseScene(const std::string& text, SceneSpec* scene) {
  const size_t at = text.find('@');
  const std::string array = text.substr(0, at);
  // The array sets its usual spacing first and "@MM" then replaces it: "broadside" gives 70 mm,
  // "broadside@55" gives 55.
  if (array == "endfire") {
    *scene = {sim::hw::MicArray::kEndFire, 40};
  } else if (array == "broadside") {
    *scene = {sim::hw::MicArray::kBroadside, 70};
  } else {
    return false;
  }
  if (at == std::string::npos) return true;
  // The number is stored before its range is checked, so after false *scene may hold a refused
  // spacing.
  return ParseNumber(text.substr(at + 1), &scene->spacingMm) && scene->spacingMm > 0 &&
         scene->spacingMm <= kLargestSpacingMm;
}

// The ranges are spelled out by hand here and in the error texts: 10800 is kLongestRun, 24000 half
// of kToneRate. Change them together.
const char* UsageText() {
  return "usage: rvpc [options] [info]\n"
         "       rvpc [options] endpoints\n"
         "       rvpc [options] play (FILE | --tone HZ[@DBFS] [--seconds S]) [-o OUT.wav] [--endpoint E]\n"
         "            [--set NAME=VALUE]...\n"
         "       rvpc [options] record [-o OUT.wav] [--endpoint E]\n"
         "            (--input FILE | --tone HZ[@DBFS] | --scene (endfire|broadside)[@MM]) [--seconds S]\n"
         "            [--set NAME=VALUE]...\n"
         "       rvpc [options] settings [--endpoint E] [--list | --reset | NAME=VALUE...]\n"
         "       rvpc [options] run [-o OUT.wav] [--endpoint E] [--hook] [--quiet] PROGRAM [ARGUMENT]...\n"
         "       rvpc [options] hook-settings [NAME=VALUE]...\n"
         "       rvpc [options] panel [--close-after MS | --gallery DIR [--culture NAME]] [ARGUMENT]...\n"
         "options: --machine DIR  --card NAME (default partner_codec_b)  --realtime  --no-progress\n"
         "--seconds S: 0.01 to 10800 (3 hours); --tone HZ: below 24000; OUT.wav may be a device, a FIFO or -\n";
}

LeadingOptions ReadLeadingOptions(int argc, const char* const* argv) {
  LeadingOptions options;
  // The loop index is the result field itself, so wherever the loop stops is the command's place:
  // for "rvpc --card x --realtime run" that is 4.
  int& i = options.commandAt;
  for (; i < argc; ++i) {
    const std::string arg = argv[i];
    // A last --machine or --card without a value fails this test and ends the loop below, which
    // leaves commandAt on the option itself.
    if ((arg == "--machine" || arg == "--card") && i + 1 < argc) {
      (arg == "--machine" ? options.machine : options.card) = argv[++i];
    } else if (arg == "--realtime") {
      options.realTime = true;
    } else if (arg != "--no-progress") {
      break;
    }
  }
  return options;
}

// An option that ReadLeadingOptions does not know hides the command: in "rvpc -o a.wav run" the
// word looked at is "-o", and the answer is false.
bool IsProgramCommand(int argc, const char* const* argv) {
  const int at = ReadLeadingOptions(argc, argv).commandAt;
  if (at >= argc) return false;
  const std::string word = argv[at];
  return word == "run" || word == "panel" || word == "hook-settings";
}

namespace {

// Keeps the last assignment of each setting, in the order they were given; the warning that says which
// were named more than once and what is taken, empty when none was.
std::string KeepLastOfEachSetting(std::vector<SettingValue>* settings) {
  // Walking backwards meets the last assignment first, and inserting at the front restores the
  // given order. A=1 B=2 A=3 becomes B=2 A=3, with the warning "A named more than once; the last
  // is taken: A=3".
  std::vector<SettingValue> kept;
  std::vector<const SettingSpec*> repeated;
  for (auto it = settings->rbegin(); it != settings->rend(); ++it) {
    // Two assignments are of the same setting when they point to the same SettingSpec; the texts
    // are not compared.
    const auto same = [&](const SettingValue& other) { return other.spec == it->spec; };
    if (std::find_if(kept.begin(), kept.end(), same) == kept.end()) kept.insert(kept.begin(), *it);
    else if (std::find(repeated.begin(), repeated.end(), it->spec) == repeated.end()) repeated.push_back(it->spec);
  }
  std::string named, taken;
  for (const SettingValue& value : kept) {
    if (std::find(repeated.begin(), repeated.end(), value.spec) == repeated.end()) continue;
    named += (named.empty() ? "" : ", ") + value.spec->name;
    taken += " " + value.spec->name + "=" + value.text;
  }
  *settings = std::move(kept);
  return named.empty() ? std::string() : named + " named more than once; the last is taken:" + taken;
}

}  // namespace

// Everything is gathered in a local CommandLine, so *out stays untouched when false is returned.
bool ParseCommandLine(int argc, const char* const* argv, CommandLine* out, std::string* error) {
  CommandLine line;
  const char* fromEnvironment = std::getenv("RV_MACHINE");
  // An RV_MACHINE that is set but empty counts as not set. A --machine read later replaces either.
  line.machine = fromEnvironment && *fromEnvironment ? fromEnvironment : "machines/default";
  bool commandSeen = false;
  std::vector<std::string> operands;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Takes the next argument whatever it looks like and moves `i` past it: "-o --list" writes to
    // a file named "--list".
    auto value = [&](std::string* target) {
      if (i + 1 >= argc) {
        *error = arg + " needs a value";
        return false;
      }
      *target = argv[++i];
      return true;
    };
    std::string text;
    if (arg == "--machine") {
      if (!value(&line.machine)) return false;
      if (line.machine.empty()) {
        *error = "--machine needs a folder, not ''";
        return false;
      }
    } else if (arg == "--card") {
      if (!value(&line.card)) return false;
    } else if (arg == "--realtime") {
      line.realTime = true;
    } else if (arg == "--no-progress") {
      line.progress = false;
    } else if (arg == "-o" || arg == "--output") {
      if (!value(&line.output)) return false;
    } else if (arg == "--endpoint") {
      if (!value(&line.endpoint)) return false;
    } else if (arg == "--input") {
      if (!value(&line.input)) return false;
    } else if (arg == "--tone") {
      if (!value(&text)) return false;
      ToneSpec tone;
      if (!ParseTone(text, &tone) || tone.frequencyHz <= 0 || tone.frequencyHz >= kToneRate / 2 ||
          tone.levelDbfs > 0) {
        *error = "--tone takes HZ or HZ@DBFS (above 0 and below 24000 Hz, half the 48000 Hz rate; a level at or "
                 "below 0 dBFS), not '" + text + "'";
        return false;
      }
      line.tone = tone;
    } else if (arg == "--scene") {
      if (!value(&text)) return false;
      SceneSpec scene;
      if (!ParseScene(text, &scene)) {
        *error = "--scene takes endfire or broadside, optionally @MM (a spacing up to 1000 mm), not '" + text + "'";
        return false;
      }
      line.scene = scene;
    } else if (arg == "--seconds") {
      if (!value(&text)) return false;
      // Zero is out of range here, which keeps 0 free to mean that no length was given.
      if (!ParseNumber(text, &line.seconds) || line.seconds < kShortestRun || line.seconds > kLongestRun) {
        *error = "--seconds takes 0.01 to 10800 seconds, not '" + text + "'";
        return false;
      }
    } else if (arg == "--set") {
      if (!value(&text)) return false;
      SettingValue setting;
      if (!ParseSettingAssignment(text, &setting, error)) return false;
      // --set and the operands of the settings command end up in this one list, duplicates
      // included, until the end of the parse.
      line.settings.push_back(setting);
    } else if (arg == "--list") {
      line.listSettings = true;
    } else if (arg == "--reset") {
      line.resetSettings = true;
    } else if (arg.size() > 1 && arg[0] == '-') {
      *error = "unknown option " + arg;
      // A lone "-" does not come here, as it is too short for an option; after -o it is taken as
      // the value.
      return false;
    } else if (!commandSeen) {
      // The first plain word is the command and later ones are operands. With no plain word the
      // command stays Info.
      const std::optional<Command> command = CommandNamed(arg);
      if (!command) {
        *error = "unknown command '" + arg + "'";
        return false;
      }
      line.command = *command;
      commandSeen = true;
    } else {
      operands.push_back(arg);
    }
  }

  if (line.scene && line.command != Command::Record) {
    *error = "a scene is taken by record only";
    return false;
  }
  switch (line.command) {
    case Command::Info:
    case Command::Endpoints:
      if (!operands.empty()) {
        *error = "unexpected argument '" + operands.front() + "'";
        return false;
      }
      break;
    case Command::Play:
      // The comparison is true when both FILE and --tone are there or both are missing, so exactly
      // one of them passes.
      if (operands.size() > 1 || (operands.empty() == !line.tone)) {
        *error = operands.size() > 1 ? "play takes one FILE" : "play needs either a FILE or --tone HZ";
        return false;
      }
      if (!operands.empty()) line.input = operands.front();
      break;
    case Command::Record:
      if (!operands.empty()) {
        *error = "unexpected argument '" + operands.front() + "'";
        return false;
      }
      // The three sources are counted and the sum must be 1. An --input with an empty name counts
      // as not given.
      if (int(!line.input.empty()) + int(line.tone.has_value()) + int(line.scene.has_value()) != 1) {
        *error = "record needs one of --input FILE, --tone HZ or --scene ARRAY";
        return false;
      }
      break;
    case Command::Settings:
      for (const std::string& operand : operands) {
        SettingValue setting;
        if (!ParseSettingAssignment(operand, &setting, error)) return false;
        line.settings.push_back(setting);
      }
      break;
  }
  if (!line.settings.empty() && line.command != Command::Play && line.command != Command::Record &&
      line.command != Command::Settings) {
    *error = "settings are taken by play, record and settings only";
    return false;
  }
  if ((line.listSettings || line.resetSettings) && line.command != Command::Settings) {
    *error = std::string(line.listSettings ? "--list" : "--reset") + " is taken by settings only";
    return false;
  }
  // The command is known to be Settings by now. --reset is refused beside any assignment, whether
  // it came by --set or as an operand.
  if (line.resetSettings && (line.listSettings || !line.settings.empty())) {
    *error = line.listSettings ? "settings takes --list or --reset, not both" : "settings --reset takes no NAME=VALUE";
    return false;
  }
  // Duplicates are dropped after the checks; a repeated setting is a warning for the caller to
  // show, not an error.
  line.repeatedSettings = KeepLastOfEachSetting(&line.settings);
  *out = std::move(line);
  return true;
}

std::string DefaultOutput(const CommandLine& line) {
  if (!line.output.empty()) return line.output;
  // Record is tested before the input name, because its --input is in line.input too and would
  // otherwise name the output.
  if (line.command == Command::Record) return "record.wav";
  if (line.input.empty()) return "tone.jack.wav";
  // The folder and the last extension go: "music/take.1.wav" gives "take.1.jack.wav".
  return std::filesystem::path(line.input).stem().string() + ".jack.wav";
}

}  // namespace rvpc
