/*
 * Formats debug output into a bounded buffer, cuts the text into lines and appends them to one
 * process-wide list, which the sim functions copy, empty or search. Both print calls go through
 * Print, and the list is touched only with the log's lock held.
 */
#include "platform/kernel/debug.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/base/format.h"
#include "platform/base/status.h"

namespace {

constexpr size_t kPrintBuffer = 512;

struct Log {
  std::mutex lock;
  std::vector<std::string> lines;
};

Log& TheLog() {
  // Never deleted, so code that prints while the process exits still finds a live log.
  static Log* log = new Log();
  return *log;
}

bool EchoToStderr() {
  // Read once, at the first print; changing the variable later has no effect.
  static const bool echo = [] {
    const char* value = std::getenv("RV_DEBUG_PRINT");
    return value && std::strcmp(value, "1") == 0;
  }();
  return echo;
}

void Print(PCSTR format, va_list args) {
  char text[kPrintBuffer];
  sim::FormatNarrow(text, sizeof text, format, args);
  Log& log = TheLog();
  std::lock_guard<std::mutex> guard(log.lock);
  if (EchoToStderr()) std::fputs(text, stderr);
  std::string_view rest(text);
  // "a\nb" gives the lines "a" and "b"; "a\n" gives just "a", as nothing is left after the line
  // feed; "\n" gives one empty line.
  while (!rest.empty()) {
    const size_t end = rest.find('\n');
    log.lines.emplace_back(rest.substr(0, end));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
}

}  // namespace

ULONG DbgPrint(PCSTR format, ...) {
  va_list args;
  va_start(args, format);
  Print(format, args);
  va_end(args);
  return STATUS_SUCCESS;
}

ULONG DbgPrintEx(ULONG, ULONG, PCSTR format, ...) {
  va_list args;
  va_start(args, format);
  Print(format, args);
  va_end(args);
  return STATUS_SUCCESS;
}

namespace sim {

std::vector<std::string> DebugLog() {
  Log& log = TheLog();
  std::lock_guard<std::mutex> guard(log.lock);
  return log.lines;
}

void ClearDebugLog() {
  Log& log = TheLog();
  std::lock_guard<std::mutex> guard(log.lock);
  log.lines.clear();
}

bool DebugLogContains(std::string_view text) {
  Log& log = TheLog();
  std::lock_guard<std::mutex> guard(log.lock);
  for (const std::string& line : log.lines)
    if (line.find(text) != std::string::npos) return true;
  return false;
}

}  // namespace sim
