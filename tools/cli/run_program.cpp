#include "tools/cli/run_program.h"

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/wstring.h"
#include "platform/gui/sim_gui.h"
#include "platform/kernel/registry.h"
#include "platform/kernel/scheduler.h"
#include "platform/machine/machine_directory.h"
#include "platform/win32/debug_output.h"
#include "platform/win32/device_io.h"
#include "platform/win32/error.h"
#include "platform/win32/process.h"
#include "platform/win32/process_images.h"
#include "platform/win32/sync.h"
#include "platform/win32/system_info.h"
#include "tools/cli/audio_file.h"
#include "tools/cli/card_session.h"
#include "tools/cli/command_line.h"
#include "tools/cli/hook_settings.h"
#include "tools/cli/jack_io.h"
#include "platform/kernel/machine_run.h"
#include "tools/cli/panel_install.h"
#include "tools/cli/program_install.h"
#include "tools/cli/refusal.h"
#include "tools/cli/settings_table.h"

namespace rvpc {
namespace {

// How often a running program's registry changes are saved, in machine time.
constexpr DWORD kRegistrySaveEveryMs = 1000;

// One argument as a Windows command line carries it: quoted when it holds a blank or a quote, with the
// backslashes before a quote doubled.
std::u16string Quoted(const std::u16string& argument) {
  if (!argument.empty() && argument.find_first_of(u" \t\"") == std::u16string::npos) return argument;
  std::u16string out = u"\"";
  size_t backslashes = 0;
  for (char16_t c : argument) {
    if (c == u'\\') {
      ++backslashes;
      continue;
    }
    out.append(c == u'"' ? backslashes * 2 + 1 : backslashes, u'\\');
    backslashes = 0;
    out.push_back(c);
  }
  out.append(backslashes * 2, u'\\');
  return out + u"\"";
}


struct RunRequest {
  const char* command = "run";  // as the user typed it, for the failure lines
  std::string machine;
  std::string card;
  std::string program;  // a Windows path of the machine or a host file
  std::vector<std::string> arguments;
  std::string output;    // what reached the jacks, as "play -o" writes it; empty: nothing recorded
  std::string endpoint;  // whose jacks; empty: the speaker endpoint
  bool hook = false;     // through the hook launcher
  bool quiet = false;    // no debug output on standard error
  // With it, only the debug lines it keeps reach standard error, and any such line makes the run fail.
  std::function<bool(const std::string&)> echoOnly;
  // Before the program starts, in the shell's process; false with the reason ends the run.
  std::function<bool(std::string*)> install;
  // While the program runs, in the shell's process.
  std::function<void(HANDLE)> whileRunning;
};

int RunFailure(const RunRequest& request, const std::string& message) {
  return Fail(std::string(request.command) + ": " + message);
}

// The panel's own word that its settings could not be saved or its skin was refused; the rest of its debug
// output stays off the terminal.
bool IsPanelFailureLine(const std::string& line) {
  return line.rfind("Tessary: cannot write ", 0) == 0 || line.find(".rvl: ") != std::string::npos;
}

std::string CannotStart(const std::u16string& image, DWORD error) {
  return "cannot start " + sim::Utf16ToUtf8(image) + " (error " + std::to_string(error) + ")";
}

// Starts `commandLine` from the shell and waits for its end: its exit code, or nothing with the reason.
std::optional<DWORD> StartAndWait(const std::u16string& image, std::u16string commandLine,
                                  const std::function<void(HANDLE)>& whileRunning, std::string* error) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  if (!CreateProcessW(image.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &started)) {
    *error = CannotStart(image, GetLastError());
    return std::nullopt;
  }
  if (whileRunning) whileRunning(started.hProcess);
  // What a long run changes is on the machine as it goes, not only when it ends (a crash keeps it).
  while (WaitForSingleObject(started.hProcess, kRegistrySaveEveryMs) == WAIT_TIMEOUT) sim::SaveRegistry();
  DWORD code = 0;
  GetExitCodeProcess(started.hProcess, &code);
  CloseHandle(started.hThread);
  CloseHandle(started.hProcess);
  return code;
}

// What the run's program started and left open ends as at a sign-out: each shown window of another program
// is asked to close, and the programs get a few seconds to end before the machine goes down under them.
void CloseProgramsLeftOpen() {
  constexpr DWORD kEndWaitMs = 5000;
  constexpr DWORD kPollMs = 50;
  if (sim::RunningProgramCount() == 0) return;
  sim::gui::AskOtherProgramsToClose();
  for (DWORD waited = 0; sim::RunningProgramCount() > 0 && waited < kEndWaitMs; waited += kPollMs) Sleep(kPollMs);
}

// Installs and runs the program in a shell's process on the booted card: rvpc's exit status.
int RunOnCard(const RunRequest& request, CardSession& session) {
  WavOutput output;
  std::optional<WavRecorder> recorder;
  std::optional<JackConnection> jack;
  const Endpoint* endpoint = nullptr;
  std::string error;
  if (!request.output.empty() || !request.endpoint.empty()) {
    endpoint = session.Find(request.endpoint, false, &error);
    if (!endpoint) return RunFailure(request, error);
  }
  if (!request.output.empty()) {
    if (!output.Prepare(request.output, "", &error)) return RunFailure(request, error);
    recorder.emplace(&output, request.output);
  }
  std::atomic<bool> failureShown{false};
  std::function<bool(const std::string&)> echoOnly;
  if (request.echoOnly)
    echoOnly = [&](const std::string& line) {
      if (!request.echoOnly(line)) return false;
      failureShown = true;
      return true;
    };
  std::optional<DWORD> code;
  std::u16string image;
  PEPROCESS shell = sim::CreateUserProcess("explorer");
  {
    sim::ProcessScope scope(shell);
    std::u16string launcher;
    if (!InstallSystemModules(&error) || !InstallProgram(request.program, &image, &error) ||
        (request.hook && !InstallHookLauncher(&launcher, &error)) || (request.install && !request.install(&error))) {
      RunFailure(request, error);
    } else if (const DWORD refused = request.hook ? sim::ProgramImageError(image) : ERROR_SUCCESS) {
      // The launcher would only say that it did not start it.
      RunFailure(request, CannotStart(image, refused));
    } else {
      std::u16string commandLine = Quoted(image);
      for (const std::string& argument : request.arguments) commandLine += u" " + Quoted(sim::Utf8ToUtf16(argument));
      if (request.hook) commandLine = Quoted(launcher) + u" " + Quoted(commandLine);
      if (recorder) jack.emplace(session.Card().Codec(), &*recorder);
      if (!request.quiet) sim::EchoProgramDebugOutput(stderr, echoOnly);
      code = StartAndWait(request.hook ? launcher : image, commandLine, request.whileRunning, &error);
      CloseProgramsLeftOpen();
      sim::EchoProgramDebugOutput(nullptr);
      jack.reset();  // hands over what the jacks still hold
      if (!code) RunFailure(request, error);
    }
  }
  sim::EndUserProcess(shell);
  if (!code) return 1;
  // Standard output carries the recording when it goes there.
  FILE* const report = WavOutput::IsStandardOutput(request.output) ? stderr : stdout;
  // An exit code with both top bits set is the code of an exception that ended the process.
  const bool exception = (*code & 0xC0000000u) == 0xC0000000u;
  if (exception)
    std::fprintf(report, "%s ended with exception 0x%08X\n", sim::Utf16ToUtf8(image.substr(image.find_last_of(u'\\') + 1)).c_str(),
                 *code);
  else if (!failureShown)  // a run failed by the line shown ends with that line alone
    std::fprintf(report, "exit code %u\n", *code);
  if (recorder) {
    if (!recorder->Error().empty()) return RunFailure(request, recorder->Error());
    if (recorder->Frames() == 0) return RunFailure(request, "nothing reached the jack of " + endpoint->name);
    if (!output.Commit(&error)) return RunFailure(request, error);
  }
  if (exception || (failureShown && (*code & 0xff) == 0)) return 1;
  return int(*code & 0xff);
}

int Run(const RunRequest& request) {
  std::string error;
  std::unique_ptr<sim::MachineDirectory> machine = sim::OpenMachineForRun("rvpc", request.machine, &error);
  if (!machine) return Fail(error);
  int result = 1;
  {
    std::unique_ptr<CardSession> session = CardSession::Start(request.card, &error);
    result = session ? RunOnCard(request, *session) : RunFailure(request, error);
  }
  if (!sim::CloseMachineAfterRun("rvpc", *machine, &error)) result = Fail(error);
  return result;
}

// The options of run before PROGRAM, then PROGRAM and its arguments; 0, or rvpc's exit status for a
// malformed command line.
int ParseRun(int argc, const char* const* argv, int i, RunRequest* request) {
  for (; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&](std::string* target) {
      if (i + 1 >= argc) return false;
      *target = argv[++i];
      return true;
    };
    if (arg == "-o" || arg == "--output") {
      if (!value(&request->output) || request->output.empty()) return Malformed(arg + " needs a value");
    } else if (arg == "--endpoint") {
      if (!value(&request->endpoint)) return Malformed(arg + " needs a value");
    } else if (arg == "--hook") {
      request->hook = true;
    } else if (arg == "--quiet") {
      request->quiet = true;
    } else if (arg.size() > 1 && arg[0] == '-') {
      return Malformed("unknown option of run " + arg);
    } else {
      break;
    }
  }
  if (i >= argc) return Malformed("run needs the program's path");
  request->program = argv[i];
  request->arguments.assign(argv + i + 1, argv + argc);
  return 0;
}

}  // namespace

bool RunProgramCommand(int argc, const char* const* argv, int* exitCode) {
  const char* fromEnvironment = std::getenv("RV_MACHINE");
  RunRequest request;
  request.machine = fromEnvironment && *fromEnvironment ? fromEnvironment : "machines/default";
  request.card = "partner_codec_b";
  const LeadingOptions options = ReadLeadingOptions(argc, argv);
  if (options.machine) request.machine = *options.machine;
  if (options.card) request.card = *options.card;
  if (options.realTime) sim::SetClockMode(sim::ClockMode::RealTime);
  int i = options.commandAt;
  if (i < argc && std::string(argv[i]) == "hook-settings") {
    *exitCode = HookSettingsCommand(request.machine, std::vector<std::string>(argv + i + 1, argv + argc));
    return true;
  }
  if (i < argc && std::string(argv[i]) == "panel") {
    ++i;
    long closeAfterMs = -1;
    std::string gallery, culture;
    for (;;) {
      const std::string option = i < argc ? argv[i] : "";
      if (option == "--close-after") {
        double milliseconds = -1;
        if (i + 1 >= argc || !ParseNumber(argv[i + 1], &milliseconds) || milliseconds < 0 ||
            milliseconds != std::floor(milliseconds) || milliseconds > 0x7fffffff) {
          *exitCode = Malformed("--close-after needs a whole number of milliseconds");
          return true;
        }
        closeAfterMs = static_cast<long>(milliseconds);
      } else if (option == "--gallery" || option == "--culture") {
        if (i + 1 >= argc || !argv[i + 1][0]) {
          *exitCode = Malformed(option + " needs a value");
          return true;
        }
        (option == "--gallery" ? gallery : culture) = argv[i + 1];
      } else {
        break;
      }
      i += 2;
    }
    if (!culture.empty() && !IsPanelCulture(culture)) {
      *exitCode = Malformed("--culture " + culture + " is none of the panel's cultures (" + PanelCultureList() + ")");
      return true;
    }
    if (!culture.empty() && gallery.empty()) {
      *exitCode = Malformed("--culture goes with --gallery");
      return true;
    }
    request.command = "panel";
    request.program = sim::Utf16ToUtf8(kPanelProgram);
    request.arguments.assign(argv + i, argv + argc);
    request.echoOnly = IsPanelFailureLine;
    if (!gallery.empty()) {
      std::error_code ec;
      std::filesystem::create_directories(gallery, ec);
      if (std::error_code probe; !std::filesystem::is_directory(gallery, probe)) {
        // A file in its place makes no error of its own.
        const std::string reason = ec ? ec.message() : std::strerror(ENOTDIR);
        std::fprintf(stderr, "rvpc: cannot make the gallery folder %s: %s\n", gallery.c_str(), reason.c_str());
        *exitCode = 1;
        return true;
      }
      if (gallery.back() != '/') gallery += '/';
      int found = 0;
      request.install = [&culture](std::string* error) {
        StartGalleryRecord();
        return ShowPanelTaskbar(error) && UsePanelCulture(culture);
      };
      request.whileRunning = [&](HANDLE process) {
        found = RunPanelGallery(process, gallery, culture);
        WaitForSingleObject(process, INFINITE);
        UsePanelCulture("");
      };
      const int ran = Run(request);
      *exitCode = ran ? ran : found;
      return true;
    }
    if (const std::string problem = PanelRunProblem(closeAfterMs); !problem.empty()) {
      *exitCode = Malformed("panel: " + problem);
      return true;
    }
    if (PanelShowsAWindow(closeAfterMs)) sim::SetClockMode(sim::ClockMode::RealTime);
    request.install = ShowPanelTaskbar;
    bool windowOpened = true;
    request.whileRunning = [closeAfterMs, &windowOpened](HANDLE process) {
      windowOpened = RunPanelUntilExit(process, closeAfterMs);
    };
    *exitCode = Run(request);
    // As a display that cannot be opened at the start: the run could not do what was asked.
    if (!windowOpened && *exitCode == 0) *exitCode = 2;
    return true;
  }
  if (i >= argc || std::string(argv[i]) != "run") return false;
  if ((*exitCode = ParseRun(argc, argv, i + 1, &request)) != 0) return true;
  *exitCode = Run(request);
  return true;
}

}  // namespace rvpc
