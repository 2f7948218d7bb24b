// ShellExecuteW: every call is recorded. With no verb or "open" it starts a program image (a path, or a
// bare name in C:\Windows or its System32) with the parameters as its command line and answers 42; an
// "http:" or "https:" address is only recorded and answers 42 (no browser is simulated); anything else
// answers 2 (SE_ERR_FNF) with ERROR_FILE_NOT_FOUND; for a program it cannot find, after the shell's message
// box "Windows cannot find 'NAME'. ..." (owned by the given window, captioned with the name). A test can
// script the next answers.
#pragma once

#include <string>
#include <vector>

#include "platform/base/types.h"
#include "platform/win32/module.h"
#include "platform/win32/types.h"

inline constexpr INT_PTR SE_ERR_FNF = 2;
inline constexpr INT_PTR SE_ERR_PNF = 3;
inline constexpr INT_PTR SE_ERR_ACCESSDENIED = 5;
inline constexpr INT_PTR SE_ERR_BADFORMAT = 11;

// Above 32 on success.
HINSTANCE ShellExecuteW(HWND window, LPCWSTR operation, LPCWSTR file, LPCWSTR parameters, LPCWSTR directory,
                        INT showCommand);

namespace sim {

struct ShellExecuteCall {
  std::u16string verb;  // empty for none
  std::u16string file;
  std::u16string parameters;
  std::u16string directory;
  int show;
};

std::vector<ShellExecuteCall> ShellExecuteCalls();
void ClearShellExecuteCalls();
// The next calls answer these, in order, without doing anything but being recorded.
void ScriptShellExecuteAnswers(const std::vector<INT_PTR>& answers);

}  // namespace sim
