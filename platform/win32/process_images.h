// Programs: a program image is a shared object of the build named "<name>.exe" (rv_program in
// cmake/Rv.cmake) that declares its entry point, whether it is a 32-bit program and whether its manifest
// asks for administrator rights (RV_PROGRAM_IMAGE). Installed at a Windows path of the machine, it is
// started by CreateProcessW as a new simulated process on a main thread of its own, with its own instance
// of the image and of every DLL it loads. Its end (the entry point's return or ExitProcess) closes its
// handles, unloads its modules and signals its process handle.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>

#include "platform/base/types.h"
#include "platform/kernel/object.h"
#include "platform/machine/atomic_file.h"
#include "platform/win32/install_manifest.h"
#include "platform/win32/module.h"
#include "platform/win32/show_commands.h"
#include "platform/win32/types.h"

inline constexpr DWORD ERROR_BAD_EXE_FORMAT = 193;
inline constexpr DWORD ERROR_CANCELLED = 1223;

inline constexpr DWORD STARTF_USESHOWWINDOW = 0x00000001;

struct STARTUPINFOW {
  DWORD cb;
  LPWSTR lpReserved;
  LPWSTR lpDesktop;
  LPWSTR lpTitle;
  DWORD dwX;
  DWORD dwY;
  DWORD dwXSize;
  DWORD dwYSize;
  DWORD dwXCountChars;
  DWORD dwYCountChars;
  DWORD dwFillAttribute;
  DWORD dwFlags;
  WORD wShowWindow;
  WORD cbReserved2;
  LPBYTE lpReserved2;
  HANDLE hStdInput;
  HANDLE hStdOutput;
  HANDLE hStdError;
};
using LPSTARTUPINFOW = STARTUPINFOW*;

struct PROCESS_INFORMATION {
  HANDLE hProcess;
  HANDLE hThread;
  DWORD dwProcessId;
  DWORD dwThreadId;
};
using LPPROCESS_INFORMATION = PROCESS_INFORMATION*;

namespace sim {

// The entry point, as WinMain: `commandLine` holds the arguments after the program's name.
using ProgramEntry = int (*)(HINSTANCE instance, HINSTANCE previous, LPWSTR commandLine, int showCommand);

struct ProgramImage {
  std::uint32_t magic;
  ProgramEntry entry;
  bool is32Bit;
  bool requiresAdministrator;
};
inline constexpr std::uint32_t kProgramImageMagic = 0x45505652;  // "RVPE"

}  // namespace sim

// Declares the program image of the shared object it is compiled into.
#define RV_PROGRAM_IMAGE(entry, is32Bit, requiresAdministrator)                                         \
  extern "C" __attribute__((visibility("default"))) const ::sim::ProgramImage RvProgramImage = {        \
      ::sim::kProgramImageMagic, (entry), (is32Bit), (requiresAdministrator)}

// `applicationName` (or else the first part of `commandLine`, quoted or up to a blank; ".exe" added when it
// has no extension; a bare name is looked for in the current folder, C:\Windows\System32 and C:\Windows)
// names the image. The command line is `commandLine`, or the quoted application name. The new process gets
// `currentDirectory` (else the caller's) and the show state of `startupInfo`. A missing image:
// ERROR_FILE_NOT_FOUND; a file that is no program image: ERROR_BAD_EXE_FORMAT; an image asking for
// administrator rights that the user does not grant (not an administrator, or the decline knob):
// ERROR_CANCELLED, and no process. CREATE_SUSPENDED is not supported (ERROR_NOT_SUPPORTED).
BOOL CreateProcessW(LPCWSTR applicationName, LPWSTR commandLine, LPSECURITY_ATTRIBUTES processAttributes,
                    LPSECURITY_ATTRIBUTES threadAttributes, BOOL inheritHandles, DWORD creationFlags,
                    LPVOID environment, LPCWSTR currentDirectory, LPSTARTUPINFOW startupInfo,
                    LPPROCESS_INFORMATION processInformation);
// STILL_ACTIVE while the process runs.
BOOL GetExitCodeProcess(HANDLE process, LPDWORD exitCode);
// Ends the calling program: on its main thread it does not return. Elsewhere it records the exit code and
// ends the calling thread; the program ends when its main thread does.
[[noreturn]] void ExitProcess(UINT exitCode);
// The command line the process was started with; for a process not started by CreateProcessW its
// program's quoted path.
LPWSTR GetCommandLineW();
// Splits as Windows does: the program name up to the closing quote or a blank; then arguments separated by
// blanks, with "..." grouping, 2n backslashes before a quote giving n and a quote, 2n+1 giving n and a
// literal quote. One LocalAlloc block, freed with LocalFree. An empty line gives the program's path.
LPWSTR* CommandLineToArgvW(LPCWSTR commandLine, int* argumentCount);

namespace sim {

// Copies a host file (an image, a DLL, data) to a Windows path of the machine, creating its folders;
// atomic. A file already there with the same content is left alone (*written false), so a repeated
// install writes nothing; the first install into a folder removes the temporaries of killed writers.
// With a manifest, a file whose source and target are as it recorded is left alone without reading
// either, and what was installed or found the same is recorded. False when it cannot, with the system's
// reason in *reason when given.
bool InstallFile(const std::filesystem::path& hostFile, std::u16string_view windowsPath);
bool InstallFile(const std::filesystem::path& hostFile, std::u16string_view windowsPath, Durability durability,
                 bool* written, InstallManifest* manifest = nullptr, std::string* reason = nullptr);
// Forces what InstallFile wrote Deferred below a Windows folder to disk; false with the reason.
bool FlushInstalledFiles(std::u16string_view windowsFolder, std::string* reason);
// Test knob: the user declines every request for administrator rights.
void SetDeclineElevation(bool decline);
// The path of the image the process runs (empty: none).
std::u16string ProgramImagePath(PEPROCESS process);
// At a process's end: forgets its command line.
void ForgetProcessCommandLine(PEPROCESS process);
// Programs started by CreateProcessW that have not ended.
size_t RunningProgramCount();
// Runs a thread's start routine in `process`: in a program's process a fault of the program's code ends
// the thread and decides the process's exit code, as ExitProcess does (program_faults.h).
DWORD RunProgramThread(PEPROCESS process, const std::function<DWORD()>& start);
// The error CreateProcessW would give for an image `name` (found as it finds it) that is missing, a
// folder or no program image; ERROR_SUCCESS for one it can start. Starts nothing.
DWORD ProgramImageError(std::u16string_view name);

}  // namespace sim
