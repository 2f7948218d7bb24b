// fwsetup: the installer's run of the firmware program on the simulated PC. Boots the machine with the
// sound card, lays out the program's folder, runs the hidden check and, when the card needs it, the
// hidden write; prints one line and exits with 0 (up to date or updated), 1 (update failed) or 2 (the
// program could not run).
//
//   fwsetup [--machine DIR] [--interactive [--window]]
//
// --interactive starts the program's dialog instead: headless it reads the card, then closes; with
// --window it shows in an X11 window on $DISPLAY (machine time runs on the wall clock) until closed.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "outside/fwsetup/firmware_card.h"
#include "outside/fwsetup/firmware_setup.h"
#include "platform/gui/messages.h"
#include "platform/gui/window.h"
#include "platform/gui/x11/viewer.h"
#include "platform/kernel/scheduler.h"
#include "platform/machine/machine_directory.h"
#include "platform/win32/error.h"
#include "platform/win32/files.h"
#include "platform/win32/process.h"
#include "platform/win32/sync.h"

namespace {

const char kUsage[] = "usage: fwsetup [--machine DIR] [--interactive [--window]]\n";

int RunInteractive(bool window) {
  HANDLE process = StartReflasher(kProgramFolder, u"");
  if (!process) {
    std::printf("firmware program could not run: error %u\n", static_cast<unsigned>(GetLastError()));
    return 2;
  }
  HWND dialog = nullptr;
  for (int i = 0; i < 500 && !dialog && WaitForSingleObject(process, 0) != WAIT_OBJECT_0; ++i) {
    sim::RunFor(sim::Ms(10));
    dialog = FindWindowW(nullptr, u"Reflasher");
  }
  std::unique_ptr<sim::gui::Viewer> viewer;
  if (window && dialog) {
    sim::gui::ViewerOptions options;
    options.area = RECT{0, 0, 640, 480};
    options.closed = [dialog] { PostMessageW(dialog, WM_CLOSE, 0, 0); };  // PostMessageW: any thread
    std::string error;
    viewer = sim::gui::OpenViewer(options, &error);
    if (!viewer) std::fprintf(stderr, "fwsetup: no window: %s\n", error.c_str());
  }
  if (!viewer) {
    // Headless: the dialog's first timer reads the card, then the dialog is closed.
    sim::RunFor(sim::Seconds(5));
    if (dialog) PostMessageW(dialog, WM_CLOSE, 0, 0);
  }
  WaitForSingleObject(process, INFINITE);
  CloseHandle(process);
  std::printf("interactive run ended\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string machinePath;
  bool interactive = false, window = false;
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--help" || option == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (option == "--machine" && i + 1 < argc && *argv[i + 1]) {
      machinePath = argv[++i];
    } else if (option == "--interactive") {
      interactive = true;
    } else if (option == "--window") {
      window = true;
    } else {
      std::fputs(kUsage, stderr);
      return 2;
    }
  }
  if (window && !interactive) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  std::unique_ptr<sim::MachineDirectory> machine =
      machinePath.empty() ? sim::MachineDirectory::CreateTemporary() : sim::MachineDirectory::Open(machinePath);
  if (!machine) {
    std::fprintf(stderr, "fwsetup: cannot open the machine directory %s\n", machinePath.c_str());
    return 2;
  }
  sim::SetCurrentMachineDirectory(machine.get());
  if (window) sim::SetClockMode(sim::ClockMode::RealTime);
  int exitCode = 2;
  {
    std::string error;
    std::unique_ptr<FirmwareCard> card = FirmwareCard::Boot(&error);
    if (!card) {
      std::fprintf(stderr, "fwsetup: the card did not start: %s\n", error.c_str());
    } else {
      PEPROCESS installer = sim::CreateUserProcess("setup");
      {
        sim::ProcessScope scope(installer);
        if (!LayOutProgramFolder(BuiltPackageFiles(), kProgramFolder)) {
          std::fprintf(stderr, "fwsetup: cannot lay out the program folder\n");
        } else if (interactive) {
          exitCode = RunInteractive(window);
        } else {
          const SetupReport report = RunFirmwareSetup(kProgramFolder);
          std::printf("%s\n", report.line.c_str());
          exitCode = report.exitCode;
        }
      }
      sim::EndUserProcess(installer);
    }
  }
  sim::SetCurrentMachineDirectory(nullptr);
  return exitCode;
}
