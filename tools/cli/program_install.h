// What "rvpc run" puts on the machine before a program starts, where an installed system has it: the
// system's modules, the hook launcher with the hook DLL, and the program itself. Each runs in the calling
// (user) process and answers false with one line in *error when something could not be installed.
#pragma once

#include <string>

namespace rvpc {

// "dsound.dll" and the system's sound tools (outside/soundtools) in C:\Windows\System32, and the control
// panel's folder with the configuration DLL and the ASIO DLL, registered as the setup registers it.
bool InstallSystemModules(std::string* error);

// A program named by a Windows path of the machine is taken as it is; a host file is installed as
// "C:\Program Files\<stem>\<file>", but a host "Reflasher.exe" as fwsetup installs it (with its
// hardware-access driver, configuration and the build's image). Its Windows path in *image.
bool InstallProgram(const std::string& path, std::u16string* image, std::string* error);

// The hook launcher with "Taphook.dll" beside it; the launcher's Windows path in *launcher.
bool InstallHookLauncher(std::u16string* launcher, std::string* error);

}  // namespace rvpc
