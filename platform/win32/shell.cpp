/*
 * Imitates the shell's launch call for programs under test. Each call is first recorded in shared
 * state under a lock; a queued test answer then ends it at once. Otherwise the verb, a web address
 * and finally a program image are tried in that order, and process creation errors are turned into
 * the shell's small result codes. The functions in sim read, clear and script that shared state.
 */
#include "platform/win32/shell.h"

#include <deque>
#include <mutex>

#include "platform/base/wstring.h"
#include "platform/win32/error.h"
#include "platform/win32/files.h"
#include "platform/win32/message_box.h"
#include "platform/win32/process_images.h"

namespace {

constexpr INT_PTR kStarted = 42;

// The lock guards both members. The front of scripted is the next answer, and each call consumes
// one.
struct Shell {
  std::mutex lock;
  std::vector<sim::ShellExecuteCall> calls;
  std::deque<INT_PTR> scripted;
};

Shell& TheShell() {
  static Shell* shell = new Shell();
  return *shell;
}

// The result is a number dressed as a handle, not a module that could be used or freed.
HINSTANCE Answer(INT_PTR value) { return reinterpret_cast<HINSTANCE>(value); }

// The shell says so, as it does for a name it cannot find, before it answers.
HINSTANCE NotFound(HWND window, const std::u16string& name) {
  const std::u16string text =
      u"Windows cannot find '" + name + u"'. Make sure you typed the name correctly, and then try again.";
  // Shown before the last error is set, since the message box may change that value. The caller
  // must not hold the shell's lock here, as the box can stay open for long.
  MessageBoxW(window, text.c_str(), name.c_str(), MB_OK | MB_ICONERROR);
  SetLastError(ERROR_FILE_NOT_FOUND);
  return Answer(SE_ERR_FNF);
}

bool StartsWithNoCase(std::u16string_view text, std::u16string_view prefix) {
  return text.size() >= prefix.size() && sim::EqualWideNoCase(text.substr(0, prefix.size()), prefix);
}

// The image a file names: a path as it is, a bare name in the Windows folder or its System32.
std::u16string ImagePathOf(const std::u16string& file) {
  // A name with a slash or backslash is not checked for existence; CreateProcessW reports that
  // later.
  if (file.find_first_of(u"\\/") != std::u16string::npos) return file;
  // System32 is tried first and wins when both folders have the file. No extension is added, so
  // "notepad" does not find "notepad.exe".
  for (const char16_t* folder : {u"C:\\Windows\\System32\\", u"C:\\Windows\\"}) {
    const std::u16string candidate = folder + file;
    const DWORD attributes = GetFileAttributesW(candidate.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY)) return candidate;
  }
  return {};
}

}  // namespace

HINSTANCE ShellExecuteW(HWND window, LPCWSTR operation, LPCWSTR file, LPCWSTR parameters, LPCWSTR directory,
                        INT showCommand) {
  // Null strings become empty ones, because a string cannot be built from a null pointer.
  const std::u16string verb = operation ? operation : u"";
  const std::u16string target = file ? file : u"";
  const std::u16string arguments = parameters ? parameters : u"";
  {
    Shell& shell = TheShell();
    std::lock_guard<std::mutex> guard(shell.lock);
    // Recorded before any decision, so refused and scripted calls appear in the list as well.
    shell.calls.push_back({verb, target, arguments, directory ? directory : u"", showCommand});
    if (!shell.scripted.empty()) {
      const INT_PTR answer = shell.scripted.front();
      shell.scripted.pop_front();
      return Answer(answer);
    }
  }
  if (!verb.empty() && !sim::EqualWideNoCase(verb, u"open")) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return Answer(SE_ERR_FNF);
  }
  // Must precede the image lookup, which would take the slashes of an address for a path.
  if (StartsWithNoCase(target, u"http:") || StartsWithNoCase(target, u"https:")) return Answer(kStarted);
  const std::u16string image = target.empty() ? std::u16string() : ImagePathOf(target);
  if (image.empty()) return NotFound(window, target);
  // The quotes keep a path with spaces as one argument: C:\My App\a.exe with parameter x becomes
  // "C:\My App\a.exe" x.
  std::u16string commandLine = u"\"" + image + u"\"";
  if (!arguments.empty()) commandLine += u" " + arguments;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  // Without this flag the new process would ignore wShowWindow.
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = static_cast<WORD>(showCommand);
  PROCESS_INFORMATION started{};
  // CreateProcessW takes a writable command line, hence data() of a local string. The directory
  // goes through as given, where null means the caller's current one.
  if (!CreateProcessW(image.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, directory, &startup,
                      &started)) {
    const DWORD error = GetLastError();
    if (error == ERROR_BAD_EXE_FORMAT) {
      SetLastError(ERROR_FILE_NOT_FOUND);  // a document: nothing here opens it
      return Answer(SE_ERR_FNF);
    }
    if (error == ERROR_FILE_NOT_FOUND) return NotFound(window, target);
    // No message box for a missing folder; the last error stays as CreateProcessW set it.
    if (error == ERROR_PATH_NOT_FOUND) return Answer(SE_ERR_PNF);
    return Answer(SE_ERR_ACCESSDENIED);
  }
  // Closing the handles does not end the program; keeping them would leak two for each launch.
  CloseHandle(started.hThread);
  CloseHandle(started.hProcess);
  return Answer(kStarted);
}

namespace sim {

// Returns a copy, so the caller can read it without the lock while further calls are recorded.
std::vector<ShellExecuteCall> ShellExecuteCalls() {
  Shell& shell = TheShell();
  std::lock_guard<std::mutex> guard(shell.lock);
  return shell.calls;
}

// Drops unused scripted answers too, so they cannot leak into the next test.
void ClearShellExecuteCalls() {
  Shell& shell = TheShell();
  std::lock_guard<std::mutex> guard(shell.lock);
  shell.calls.clear();
  shell.scripted.clear();
}

// Appends to answers still waiting: scripting 5 and then 42 answers 5 first.
void ScriptShellExecuteAnswers(const std::vector<INT_PTR>& answers) {
  Shell& shell = TheShell();
  std::lock_guard<std::mutex> guard(shell.lock);
  shell.scripted.insert(shell.scripted.end(), answers.begin(), answers.end());
}

}  // namespace sim
