// Debugger output of user-mode code. It joins the kernel's captured debug output (platform/kernel/debug.h),
// so tests read both with sim::DebugLog().
#pragma once

#include <cstdio>
#include <functional>
#include <string>

#include "platform/base/types.h"

// Null is ignored. Text is passed on whole, in pieces when it exceeds one debug print.
void OutputDebugStringA(LPCSTR text);
void OutputDebugStringW(LPCWSTR text);

namespace sim {

// From now on every line a process writes with OutputDebugString goes to `stream` too as soon as it ends,
// prefixed with the process's name and ": "; null stops that, writing what was left without its line feed.
// With `keep`, only the lines it answers true for are written.
void EchoProgramDebugOutput(std::FILE* stream, std::function<bool(const std::string& line)> keep = nullptr);

}  // namespace sim
