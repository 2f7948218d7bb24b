// The installer's run of the firmware program: it lays out the program's folder, runs the hidden check,
// writes when the card needs the package's image, and sums the outcome up in one line and an exit code.
// Runs in a user process of the simulated PC (sim::ProcessScope).
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "outside/fwpackage/firmware_package.h"
#include "platform/base/types.h"

// When the folder's image is a valid one made for another controller than the configuration's: a line
// that says so; empty otherwise.
std::string ForeignImageProblem(const std::u16string& folder);

enum class SetupOutcome { UpToDate, Updated, UpdateFailed, CouldNotRun };

struct SetupReport {
  SetupOutcome outcome = SetupOutcome::CouldNotRun;
  std::string line;  // what the installer prints
  int exitCode = 3;
};

// Refuses a foreign image (ForeignImageProblem); then "/HIDE /CHECK", and "/HIDE /WRITE" when the card
// needs the image. `beforeWrite`, when given, runs
// between the two (tests set faults there that the check must not meet).
SetupReport RunFirmwareSetup(const std::u16string& folder, const std::function<void()>& beforeWrite = {});

// Starts "Reflasher.exe" of the folder with the arguments (none: the dialog); its process handle, or null
// with the last error (ERROR_CANCELLED when the user declined its request for administrator rights).
HANDLE StartReflasher(const std::u16string& folder, const std::u16string& arguments);

// The program's result files in the Windows folder's "Temp".
std::u16string StatusFilePath();
std::u16string LogFilePath();
// A value of the status INI; empty when missing.
std::u16string StatusValue(const char16_t* section, const char16_t* key);
// The log's lines, without their line ends; none when there is no log.
std::vector<std::string> LogLines();
