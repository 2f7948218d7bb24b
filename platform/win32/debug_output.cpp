/*
 * Sends debug text of user-mode code two ways: to an optional echo stream as whole lines, and to
 * the kernel's debug print in pieces. The echo collects text per process until a line feed
 * arrives, so lines of different processes don't mix. One lock guards the stream, the filter and
 * the unfinished lines; the debug prints run outside it.
 */
#include "platform/win32/debug_output.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "platform/base/wstring.h"
#include "platform/kernel/debug.h"
#include "platform/kernel/object.h"

namespace {

constexpr size_t kPiece = 500;  // characters per debug print, below its 511

struct Echo {
  std::mutex lock;
  std::FILE* stream = nullptr;
  std::function<bool(const std::string&)> keep;
  struct Unfinished {
    std::string name;  // the process's, kept for a line left when it has gone
    std::string text;  // after its last line feed
  };
  std::map<PEPROCESS, Unfinished> unfinished;
};

// Created on first use and never destroyed, so it can still be used while static destructors run.
Echo& TheEcho() {
  static Echo* echo = new Echo();
  return *echo;
}

// The caller holds the lock, and keep runs under it, so keep must not write debug output itself:
// the mutex isn't recursive. It sees the line without the added prefix.
void EchoLine(const Echo& echo, const std::string& name, const std::string& line) {
  if (echo.keep && !echo.keep(line)) return;
  // A program that starts its lines with its own name gets no second one.
  const bool named = line.size() > name.size() + 1 && line.compare(0, name.size(), name) == 0 &&
                     line.compare(name.size(), 2, ": ") == 0;
  if (named) {
    std::fprintf(echo.stream, "%s\n", line.c_str());
  } else {
    std::fprintf(echo.stream, "%s: %s\n", name.c_str(), line.c_str());
  }
}

void EchoText(const std::string& text) {
  Echo& echo = TheEcho();
  std::lock_guard<std::mutex> guard(echo.lock);
  if (!echo.stream) return;
  PEPROCESS process = PsGetCurrentProcess();
  Echo::Unfinished& unfinished = echo.unfinished[process];
  unfinished.name = sim::ProcessName(process);
  // Joins what the process left open with the new text. "ab" followed by "c\nd" echoes "abc" and
  // leaves "d" pending.
  std::string& pending = unfinished.text;
  pending += text;
  size_t start = 0;
  for (size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1) {
    std::string line = pending.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    EchoLine(echo, unfinished.name, line);
  }
  pending.erase(0, start);
  std::fflush(echo.stream);
}

}  // namespace

void OutputDebugStringA(LPCSTR text) {
  if (!text) return;
  EchoText(text);
  char piece[kPiece + 1];
  // A text of 1200 characters goes out as 500, 500 and 200. An empty one prints nothing.
  for (size_t length = std::strlen(text); length > 0;) {
    size_t count = std::min(length, kPiece);
    std::memcpy(piece, text, count);
    piece[count] = '\0';
    // Passed as an argument, so percent signs in the text aren't taken for format directives.
    DbgPrint("%s", piece);
    text += count;
    length -= count;
  }
}

void OutputDebugStringW(LPCWSTR text) {
  if (!text) return;
  // The echo works on UTF-8, while the pieces below are counted in UTF-16 units.
  EchoText(sim::Utf16ToUtf8(text));
  WCHAR piece[kPiece + 1];
  for (size_t length = std::char_traits<WCHAR>::length(text); length > 0;) {
    size_t count = std::min(length, kPiece);
    std::copy(text, text + count, piece);
    piece[count] = u'\0';
    DbgPrint("%ws", piece);
    text += count;
    length -= count;
  }
}

namespace sim {

void EchoProgramDebugOutput(std::FILE* stream, std::function<bool(const std::string& line)> keep) {
  Echo& echo = TheEcho();
  std::lock_guard<std::mutex> guard(echo.lock);
  // Leftovers are written only when echoing stops, and to the old stream, so this must precede the
  // assignment below. Changing from one stream to another drops them.
  if (!stream && echo.stream) {
    for (const auto& [process, unfinished] : echo.unfinished)
      if (!unfinished.text.empty()) EchoLine(echo, unfinished.name, unfinished.text);
    std::fflush(echo.stream);
  }
  echo.unfinished.clear();
  echo.stream = stream;
  echo.keep = stream ? std::move(keep) : nullptr;
}

}  // namespace sim
