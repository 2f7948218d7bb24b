#include "platform/base/fault.h"

#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace sim {
namespace {

std::mutex& HandlerLock() {
  static std::mutex lock;
  return lock;
}

FaultHandler& Handler() {
  static FaultHandler handler;
  return handler;
}

}  // namespace

FaultHandler SetFaultHandler(FaultHandler handler) {
  std::lock_guard<std::mutex> guard(HandlerLock());
  FaultHandler previous = std::move(Handler());
  Handler() = std::move(handler);
  return previous;
}

void ReportFault(std::string kind, std::string message) {
  FaultHandler handler;
  {
    std::lock_guard<std::mutex> guard(HandlerLock());
    handler = Handler();
  }
  Fault fault{std::move(kind), std::move(message)};
  if (handler) {
    handler(fault);
    return;
  }
  std::fprintf(stderr, "platform fault [%s]: %s\n", fault.kind.c_str(), fault.message.c_str());
  // The whole machine stops, as at a bug check, even when a program of it would end alone at its own abort.
  std::signal(SIGABRT, SIG_DFL);
  std::abort();
}

void ReportFaultF(const char* kind, const char* format, ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  ReportFault(kind, text);
}

}  // namespace sim
