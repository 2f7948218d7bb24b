// The program's command line:
//
//   rvpc [options] [info]                  the machine, a clock check and the endpoints
//   rvpc [options] endpoints               the endpoints with their filters, formats and feature records
//   rvpc [options] play (FILE | --tone HZ[@DBFS] [--seconds S]) [-o OUT.wav] [--endpoint E] [--set NAME=VALUE]...
//   rvpc [options] record [-o OUT.wav] [--endpoint E] (--input FILE | --tone HZ[@DBFS] |
//                  --scene (endfire|broadside)[@MM]) [--seconds S] [--set NAME=VALUE]...
//   rvpc [options] settings [--endpoint E] [--list | --reset | NAME=VALUE...]
//   rvpc [options] run [-o OUT.wav] [--endpoint E] [--hook] [--quiet] PROGRAM [ARGUMENT]...
//                  a program image of the machine, until it ends (its exit code; see run_program.h)
//   rvpc [options] hook-settings [NAME=VALUE]...  the hook DLL's settings of the machine's user
//   rvpc [options] panel [--close-after MS] [ARGUMENT]...  the control panel installed and run, likewise
//
// options: --machine DIR (default $RV_MACHINE, else machines/default), --card NAME (a description in
// platform/hw/codecs, default partner_codec_b), --realtime, --no-progress.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/hw/mic_scene.h"
#include "tools/cli/settings_table.h"

namespace rvpc {

enum class Command { Info, Endpoints, Play, Record, Settings };

struct ToneSpec {
  double frequencyHz = 1000;
  double levelDbfs = -6;
};

// A talker straight ahead of a microphone pair in stationary noise: an end-fire or a broadside pair, 40 or
// 70 mm apart unless told (the spacings the driver assumes without a setting).
struct SceneSpec {
  sim::hw::MicArray array = sim::hw::MicArray::kEndFire;
  double spacingMm = 40;
};

struct CommandLine {
  Command command = Command::Info;
  std::string machine;
  std::string card = "partner_codec_b";
  bool realTime = false;
  bool progress = true;
  std::string input;   // play: the file played; record: the file fed to the jack
  std::string output;  // empty: the command's default name
  std::string endpoint;  // empty: the command's default endpoint
  std::optional<ToneSpec> tone;
  std::optional<SceneSpec> scene;  // record: the scene fed to the jack
  double seconds = 0;  // 0: the input file's length; for a tone 2 s (play) or 10 s (record), a scene 10 s
  std::vector<SettingValue> settings;  // one of each setting: the last where one was named more than once
  std::string repeatedSettings;        // which were, for a warning; empty when none
  bool listSettings = false;
  bool resetSettings = false;  // settings: the endpoint's (or every endpoint's) back to the driver's defaults
};

// "HZ" or "HZ@DBFS" into *tone (the level kept when not given); false when malformed. Ranges are the caller's.
bool ParseTone(const std::string& text, ToneSpec* tone);
// "endfire" or "broadside", optionally "@MM" (a spacing above 0 and up to 1000 mm); false otherwise.
bool ParseScene(const std::string& text, SceneSpec* scene);

// The options that come before the command word, as run, panel and hook-settings read them.
struct LeadingOptions {
  std::optional<std::string> machine, card;
  bool realTime = false;
  int commandAt = 1;    // argv's index of the command word (argc when there is none)
};
LeadingOptions ReadLeadingOptions(int argc, const char* const* argv);

// Whether the command line is one of the commands that run a program of the machine: run, panel and
// hook-settings (run_program.h). They live in the program rvpc-desktop, which links the window and drawing
// layers; rvpc hands such a command line over to it.
bool IsProgramCommand(int argc, const char* const* argv);

// False with one line in *error (without the program's name) for a malformed command line.
bool ParseCommandLine(int argc, const char* const* argv, CommandLine* out, std::string* error);

const char* UsageText();

// The output name when none is given: play writes "<input stem>.jack.wav" (or "tone.jack.wav") in the
// current folder, record "record.wav".
std::string DefaultOutput(const CommandLine& line);

}  // namespace rvpc
