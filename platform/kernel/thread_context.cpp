#include "platform/kernel/thread_context.h"

#include <atomic>

namespace sim {

namespace {
thread_local ThreadContext t_hostContext;
thread_local ThreadContext* t_current = nullptr;
}  // namespace

// Never inlined: a simulated thread may continue on another host thread after any wait, so no caller
// may keep the address of one host thread's variables.
[[gnu::noinline]] ThreadContext& CurrentContext() {
  ThreadContext* current = t_current;
  return current ? *current : t_hostContext;
}

[[gnu::noinline]] void SetCurrentContext(ThreadContext* context) { t_current = context; }

size_t NewThreadValueSlot() {
  static std::atomic<size_t> next{0};
  return next++;
}

}  // namespace sim
