#include "tools/cli/run_program.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/wstring.h"
#include "platform/kernel/scheduler.h"
#include "platform/machine/machine_directory.h"
#include "platform/win32/device_io.h"
#include "platform/win32/error.h"
#include "platform/win32/process.h"
#include "platform/win32/process_images.h"
#include "platform/win32/sync.h"
#include "tools/cli/card_session.h"
#include "tools/cli/panel_install.h"
#include "tools/cli/settings_table.h"

namespace rvpc {
namespace {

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

bool IsWindowsPath(const std::string& path) { return path.size() >= 2 && path[1] == ':'; }

int Fail(const std::string& message) {
  std::fprintf(stderr, "rvpc: run: %s\n", message.c_str());
  return 1;
}

// `install` runs in the shell's process before the program starts; false ends the run.
int Run(const std::string& machinePath, const std::string& card, const std::string& path,
        const std::vector<std::string>& arguments, const std::function<bool(std::string*)>& install = nullptr,
        const std::function<void(HANDLE)>& whileRunning = nullptr) {
  std::unique_ptr<sim::MachineDirectory> machine = sim::MachineDirectory::Open(machinePath);
  if (!machine) return Fail("cannot open the machine directory " + machinePath);
  sim::SetCurrentMachineDirectory(machine.get());
  int result = 1;
  {
    std::string error;
    std::unique_ptr<CardSession> session = CardSession::Start(card, &error);
    if (!session) {
      sim::SetCurrentMachineDirectory(nullptr);
      return Fail(error);
    }
    std::u16string image = sim::Utf8ToUtf16(path);
    if (!IsWindowsPath(path)) {
      const std::filesystem::path host(path);
      image = u"C:\\Program Files\\" + sim::Utf8ToUtf16(host.stem().string()) + u"\\" +
              sim::Utf8ToUtf16(host.filename().string());
      if (!sim::InstallFile(host, image)) {
        sim::SetCurrentMachineDirectory(nullptr);
        return Fail("cannot install " + path);
      }
    }
    std::u16string commandLine = Quoted(image);
    for (const std::string& argument : arguments) commandLine += u" " + Quoted(sim::Utf8ToUtf16(argument));
    PEPROCESS shell = sim::CreateUserProcess("explorer");
    {
      sim::ProcessScope scope(shell);
      STARTUPINFOW startup{};
      startup.cb = sizeof startup;
      PROCESS_INFORMATION started{};
      std::string installError;
      if (install && !install(&installError)) {
        Fail(installError);
      } else if (!CreateProcessW(image.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                          &started)) {
        Fail("cannot start " + path + " (error " + std::to_string(GetLastError()) + ")");
      } else {
        if (whileRunning) whileRunning(started.hProcess);
        WaitForSingleObject(started.hProcess, INFINITE);
        DWORD code = 0;
        GetExitCodeProcess(started.hProcess, &code);
        std::printf("exit code %u\n", code);
        CloseHandle(started.hThread);
        CloseHandle(started.hProcess);
        result = 0;
      }
    }
    sim::EndUserProcess(shell);
  }
  sim::SetCurrentMachineDirectory(nullptr);
  return result;
}

}  // namespace

bool RunProgramCommand(int argc, const char* const* argv, int* exitCode) {
  const char* fromEnvironment = std::getenv("RV_MACHINE");
  std::string machine = fromEnvironment && *fromEnvironment ? fromEnvironment : "machines/default";
  std::string card = "partner_codec_b";
  int i = 1;
  for (; i < argc; ++i) {
    const std::string arg = argv[i];
    if ((arg == "--machine" || arg == "--card") && i + 1 < argc) {
      (arg == "--machine" ? machine : card) = argv[++i];
    } else if (arg == "--realtime") {
      sim::SetClockMode(sim::ClockMode::RealTime);
    } else if (arg == "--no-progress") {
    } else {
      break;
    }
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
          std::fprintf(stderr, "rvpc: --close-after needs a whole number of milliseconds\n");
          *exitCode = 2;
          return true;
        }
        closeAfterMs = static_cast<long>(milliseconds);
      } else if (option == "--gallery" || option == "--culture") {
        if (i + 1 >= argc || !argv[i + 1][0]) {
          std::fprintf(stderr, "rvpc: %s needs a value\n", option.c_str());
          *exitCode = 2;
          return true;
        }
        (option == "--gallery" ? gallery : culture) = argv[i + 1];
      } else {
        break;
      }
      i += 2;
    }
    if (!culture.empty() && !IsPanelCulture(culture)) {
      std::fprintf(stderr, "rvpc: --culture %s is none of the panel's cultures\n", culture.c_str());
      *exitCode = 2;
      return true;
    }
    if (!culture.empty() && gallery.empty()) {
      std::fprintf(stderr, "rvpc: --culture goes with --gallery\n");
      *exitCode = 2;
      return true;
    }
    const std::vector<std::string> arguments(argv + i, argv + argc);
    if (!gallery.empty()) {
      std::error_code ec;
      std::filesystem::create_directories(gallery, ec);
      if (!std::filesystem::is_directory(gallery, ec)) {
        std::fprintf(stderr, "rvpc: cannot make the gallery folder %s\n", gallery.c_str());
        *exitCode = 1;
        return true;
      }
      if (gallery.back() != '/') gallery += '/';
      int found = 0;
      auto install = [&culture](std::string* error) {
        StartGalleryRecord();
        return InstallPanelWithTaskbar(error) && UsePanelCulture(culture);
      };
      auto walk = [&](HANDLE process) {
        found = RunPanelGallery(process, gallery);
        WaitForSingleObject(process, INFINITE);
        UsePanelCulture("");
      };
      const int ran = Run(machine, card, sim::Utf16ToUtf8(kPanelProgram), arguments, install, walk);
      *exitCode = ran ? ran : found;
      return true;
    }
    if (PanelShowsAWindow(closeAfterMs)) sim::SetClockMode(sim::ClockMode::RealTime);
    auto closer = [closeAfterMs](HANDLE process) { RunPanelUntilExit(process, closeAfterMs); };
    *exitCode = Run(machine, card, sim::Utf16ToUtf8(kPanelProgram), arguments, InstallPanelWithTaskbar, closer);
    return true;
  }
  if (i >= argc || std::string(argv[i]) != "run") return false;
  if (i + 1 >= argc) {
    std::fprintf(stderr, "rvpc: run needs the program's path\n");
    *exitCode = 2;
    return true;
  }
  const std::string path = argv[i + 1];
  const std::vector<std::string> arguments(argv + i + 2, argv + argc);
  *exitCode = Run(machine, card, path, arguments);
  return true;
}

}  // namespace rvpc
