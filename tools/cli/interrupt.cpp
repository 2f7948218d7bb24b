#include "tools/cli/interrupt.h"

#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstring>

namespace rvpc {
namespace {

// Lock-free atomics are safe to touch from a signal handler.
std::atomic<int> interruptCount{0};
static_assert(std::atomic<int>::is_always_lock_free);
char temporaryPath[4096];
std::atomic<bool> temporarySet{false};

void OnInterrupt(int) {
  if (interruptCount.fetch_add(1) + 1 < 2) return;
  // Only async-signal-safe calls from here on.
  if (temporarySet.load()) unlink(temporaryPath);
  const char message[] = "rvpc: interrupted\n";
  [[maybe_unused]] ssize_t written = write(STDERR_FILENO, message, sizeof message - 1);
  _exit(kInterruptedExit);
}

}  // namespace

void InstallInterruptHandler() {
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
}

bool Interrupted() { return interruptCount.load() > 0; }

void SetInterruptTemporary(const char* path) {
  temporarySet.store(false);
  if (!path || std::strlen(path) >= sizeof temporaryPath) return;
  std::strcpy(temporaryPath, path);
  temporarySet.store(true);
}

}  // namespace rvpc
