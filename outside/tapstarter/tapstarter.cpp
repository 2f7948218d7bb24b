// The hook launcher: installs the hook DLL's window hook, starts the programs its command line names
// (one argument each, with its own arguments inside), waits for them, removes the hook and prints one line.
// Its exit code is its first program's, 1 when the hook was not installed or that program did not start.
#include <string>
#include <vector>

#include "platform/win32/debug_output.h"
#include "platform/win32/device_io.h"
#include "platform/win32/format_message.h"
#include "platform/win32/module.h"
#include "platform/win32/process_images.h"
#include "platform/win32/sync.h"
#include "platform/win32/types.h"

namespace {

using HookExport = int (*)();

std::string Narrow(const std::u16string& text) {
  std::string narrow;
  for (char16_t c : text) narrow.push_back(c < 0x100 ? char(c) : '?');
  return narrow;
}

void Print(const std::string& line) { OutputDebugStringA((line + "\n").c_str()); }

int Main(HINSTANCE, HINSTANCE, LPWSTR, int) {
  int argc = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  std::vector<std::u16string> programs;
  for (int i = 1; i < argc; ++i) programs.emplace_back(argv[i]);
  LocalFree(argv);

  HMODULE hook = LoadLibraryA("Taphook.dll");
  auto install = hook ? reinterpret_cast<HookExport>(GetProcAddress(hook, "installCOMHook")) : nullptr;
  auto remove = hook ? reinterpret_cast<HookExport>(GetProcAddress(hook, "removeCOMHook")) : nullptr;
  if (!install || !remove || install() != 1) {
    Print("tapstarter: hook not installed");
    if (hook) FreeLibrary(hook);
    return 1;
  }
  std::vector<PROCESS_INFORMATION> started(programs.size());
  std::vector<bool> running(programs.size(), false);
  for (size_t i = 0; i < programs.size(); ++i) {
    std::u16string line = programs[i];
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    running[i] = CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                                &started[i]) != FALSE;
  }
  std::string summary = "tapstarter: hook installed;";
  DWORD firstCode = 1;
  for (size_t i = 0; i < programs.size(); ++i) {
    DWORD code = 0;
    if (running[i]) {
      WaitForSingleObject(started[i].hProcess, INFINITE);
      GetExitCodeProcess(started[i].hProcess, &code);
      CloseHandle(started[i].hThread);
      CloseHandle(started[i].hProcess);
      if (i == 0) firstCode = code;
    }
    summary += " [" + Narrow(programs[i]) + "] " + (running[i] ? "exit " + std::to_string(code) : "not started") + ";";
  }
  remove();
  FreeLibrary(hook);
  Print(summary);
  return int(firstCode);
}

}  // namespace

RV_PROGRAM_IMAGE(Main, true, false);
