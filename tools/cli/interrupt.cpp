#include "tools/cli/interrupt.h"

#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstring>

namespace rvpc {
namespace {

// Lock-free atomics are safe to touch from a signal handler.
std::atomic<int> interruptCount{0};
std::atomic<int> firstSignal{0};
static_assert(std::atomic<int>::is_always_lock_free);
char temporaryPath[4096];
std::atomic<bool> temporarySet{false};

void OnInterrupt(int signal) {
  int none = 0;
  firstSignal.compare_exchange_strong(none, signal);
  if (interruptCount.fetch_add(1) + 1 < 2) return;
  // Only async-signal-safe calls from here on.
  if (temporarySet.load()) unlink(temporaryPath);
  const char message[] = "rvpc: interrupted\n";
  [[maybe_unused]] ssize_t written = write(STDERR_FILENO, message, sizeof message - 1);
  _exit(128 + firstSignal.load());
}

}  // namespace

void InstallInterruptHandler() {
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
  // A reader that goes away is a failed write, reported as one, not a silent end.
  std::signal(SIGPIPE, SIG_IGN);
}

bool Interrupted() { return interruptCount.load() > 0; }

int InterruptedExitStatus() {
  const int signal = firstSignal.load();
  return signal ? 128 + signal : kInterruptedExit;
}

void SetInterruptTemporary(const char* path) {
  temporarySet.store(false);
  if (!path || std::strlen(path) >= sizeof temporaryPath) return;
  std::strcpy(temporaryPath, path);
  temporarySet.store(true);
}

}  // namespace rvpc
