// fwsetup: the installer's run of the firmware program on the simulated PC. Boots the machine with the
// sound card, lays out the program's folder, runs the hidden check and, when the card needs it, the
// hidden write; prints one line and exits with 0 (up to date or updated), 1 (update failed) or 2 (the
// program could not run).
//
//   fwsetup [--machine DIR] [--card NAME] [--image FILE] [--interactive [--window]]
//
// --interactive starts the program's dialog instead: headless it reads the card, then closes; with
// --window it shows in an X11 window on $DISPLAY (machine time runs on the wall clock) until closed.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <filesystem>
#include <string>

#include "outside/fwsetup/firmware_card.h"
#include "outside/fwsetup/firmware_setup.h"
#include "platform/gui/messages.h"
#include "platform/gui/sim_gui.h"
#include "platform/gui/window.h"
#include "platform/gui/windowed_boxes.h"
#include "platform/gui/x11/window_run.h"
#include "platform/hw/codec_description.h"
#include "platform/hw/machine.h"
#include "platform/kernel/machine_run.h"
#include "platform/kernel/scheduler.h"
#include "platform/machine/machine_directory.h"
#include "platform/win32/error.h"
#include "platform/win32/files.h"
#include "platform/win32/process.h"
#include "platform/win32/sync.h"

namespace {

const char kUsage[] =
    "usage: fwsetup [--machine DIR] [--card NAME] [--image FILE] [--interactive [--window]]\n"
    "Updates the sound card's firmware the way the installer does: the firmware program checks the card\n"
    "and writes the image when the card needs it, then verifies it.\n"
    "  --machine DIR   the simulated PC (made when missing); without it a temporary one, gone at the end\n"
    "  --card NAME     the board to boot (default partner_codec_b)\n"
    "  --image FILE    the firmware image to install (default: the build's revision 3 image)\n"
    "  --interactive   the program's dialog instead; --window shows it in an X11 window on $DISPLAY\n"
    "exit status: 0 updated or up to date, 1 update failed (the log's last lines are printed) or a file of\n"
    "             the machine could not be saved (it is named),\n"
    "             2 could not run (bad command line, machine in use, no card, the program did not start)\n";

int Fail(const std::string& line) {
  std::fprintf(stderr, "fwsetup: %s\n", line.c_str());
  return 2;
}

// When the image file is larger than the card's EEPROM: a line naming both sizes; empty otherwise.
std::string OversizedImageProblem(const std::filesystem::path& image, unsigned long partBytes) {
  std::error_code ec;
  const auto bytes = std::filesystem::file_size(image, ec);
  if (ec || bytes <= partBytes) return {};
  return image.string() + " is " + std::to_string(bytes) + " bytes, more than the card's " + std::to_string(partBytes) +
         "-byte EEPROM holds";
}

int RunInteractive(bool window) {
  // Opened before the program starts: a run that cannot show its window does nothing else.
  std::unique_ptr<sim::gui::WindowRun> shown;
  if (window) {
    sim::gui::ViewerOptions options;
    options.area = RECT{0, 0, 640, 480};
    std::string error;
    shown = sim::gui::WindowRun::Open(options, &error);
    if (!shown) {
      std::fprintf(stderr, "fwsetup: no window: %s\n", error.c_str());
      return 2;
    }
    // The program's boxes and its open-file dialog then show in the window too.
    sim::gui::UseWindowedDialogs(true);
  }
  HANDLE process = StartReflasher(kProgramFolder, u"");
  if (!process) {
    std::printf("firmware program could not run: error %u\n", static_cast<unsigned>(GetLastError()));
    return 2;
  }
  if (!shown) {
    // Headless: the dialog's first timer reads the card, then the dialog is closed.
    HWND dialog = nullptr;
    for (int i = 0; i < 500 && !dialog && WaitForSingleObject(process, 0) != WAIT_OBJECT_0; ++i) {
      sim::RunFor(sim::Ms(10));
      dialog = FindWindowW(nullptr, u"Reflasher");
    }
    sim::RunFor(sim::Seconds(5));
    if (dialog) PostMessageW(dialog, WM_CLOSE, 0, 0);
    WaitForSingleObject(process, INFINITE);
  } else {
    // A close asks every window of the program to close, as a sign-out does: a box or the open-file dialog
    // is answered as its close box answers it, then the dialog closes. A write under way runs to its end
    // first (the program takes no message while it writes), so the card keeps a whole image.
    shown->WaitForEnd(process, sim::gui::AskOtherProgramsToClose);
  }
  CloseHandle(process);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string machinePath, board = FirmwareCard::kBoard;
  PackageFiles package = BuiltPackageFiles();
  bool interactive = false, window = false;
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    const bool hasValue = i + 1 < argc && *argv[i + 1];
    if (option == "--help" || option == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (option == "--machine" && hasValue) {
      machinePath = argv[++i];
    } else if (option == "--card" && hasValue) {
      board = argv[++i];
    } else if (option == "--image" && hasValue) {
      package.image = argv[++i];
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
  if (const std::string problem = sim::hw::CardDescriptionProblem(board); !problem.empty()) return Fail(problem);
  std::error_code ec;
  if (!std::filesystem::is_regular_file(package.image, ec))
    return Fail("no image file " + package.image.string() + (std::filesystem::exists(package.image, ec) ? " (not a regular file)" : ""));
  if (std::string why; InstalledImageName(package.image, &why).empty()) return Fail("cannot install: " + why);
  const bool temporary = machinePath.empty();
  std::string openRefusal;
  std::unique_ptr<sim::MachineDirectory> machine =
      temporary ? sim::MachineDirectory::CreateTemporary() : sim::MachineDirectory::Open(machinePath, &openRefusal);
  if (!machine) return Fail("cannot open the machine directory " + machinePath + ": " + openRefusal);
  if (std::string error; !sim::StartMachineRun("fwsetup", *machine, &error)) return Fail(error);
  if (window) sim::SetClockMode(sim::ClockMode::RealTime);
  int exitCode = 2;
  std::string line;
  {
    std::string error;
    std::unique_ptr<FirmwareCard> card = FirmwareCard::Boot(&error, board);
    if (!card) {
      std::fprintf(stderr, "fwsetup: the card did not start: %s\n", error.c_str());
    } else if (const std::string problem = OversizedImageProblem(package.image, card->Hardware().Eeprom().Size());
               !problem.empty()) {
      // A longer image would wrap round the part's address space onto its header.
      std::fprintf(stderr, "fwsetup: %s\n", problem.c_str());
    } else {
      PEPROCESS installer = sim::CreateUserProcess("setup");
      {
        sim::ProcessScope scope(installer);
        if (std::string why; !LayOutProgramFolder(package, kProgramFolder, &why)) {
          std::fprintf(stderr, "fwsetup: cannot lay out the program folder: %s\n", why.c_str());
        } else if (interactive) {
          exitCode = RunInteractive(window);
          if (exitCode == 0) line = "interactive run ended";
        } else {
          const SetupReport report = RunFirmwareSetup(kProgramFolder);
          line = report.line;
          exitCode = report.exitCode;
        }
      }
      sim::EndUserProcess(installer);
    }
  }
  // A part or hive that could not be saved has not kept what the run says it did.
  std::string saveFailure;
  const bool saved = sim::CloseMachineAfterRun("fwsetup", *machine, &saveFailure);
  // What a temporary machine's card kept goes with it.
  if (!line.empty()) std::printf("%s%s\n", line.c_str(), temporary ? " (on a temporary machine, now gone)" : "");
  if (!saved) {
    std::fprintf(stderr, "fwsetup: %s\n", saveFailure.c_str());
    if (exitCode == 0) exitCode = 1;
  }
  return exitCode;
}
