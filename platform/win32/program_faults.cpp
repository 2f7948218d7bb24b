#include "platform/win32/program_faults.h"

#include <setjmp.h>
#include <signal.h>

#include <mutex>

#include "platform/kernel/thread.h"
#include "platform/kernel/thread_context.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#include <sanitizer/common_interface_defs.h>
#endif

namespace sim {
namespace {

// Where a fault of the program code that runs on this simulated thread lands.
struct Landing {
  sigjmp_buf jump;
  volatile DWORD exitCode = 0;
};

struct LandingSlot {
  Landing* current = nullptr;
};

ThreadValue<LandingSlot>& Landings() {
  static ThreadValue<LandingSlot>* landings = new ThreadValue<LandingSlot>();
  return *landings;
}

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGABRT};
struct sigaction g_previous[sizeof kSignals / sizeof kSignals[0]];

struct sigaction& PreviousOf(int signal) {
  size_t i = 0;
  while (kSignals[i] != signal) ++i;
  return g_previous[i];
}

// The host's own handling: the previous handler, or the default action once this one returns.
void PassOn(int signal, siginfo_t* info, void* context) {
  const struct sigaction& previous = PreviousOf(signal);
  if (previous.sa_flags & SA_SIGINFO) {
    previous.sa_sigaction(signal, info, context);
  } else if (previous.sa_handler != SIG_IGN && previous.sa_handler != SIG_DFL) {
    previous.sa_handler(signal);
  } else {
    ::signal(signal, SIG_DFL);
    if (signal == SIGABRT) ::raise(SIGABRT);  // a fault's own signal comes again when the handler returns
  }
}

void OnFault(int signal, siginfo_t* info, void* context) {
  LandingSlot* slot = Landings().Peek();
  const ThreadContext& thread = CurrentContext();
  if (!slot || !slot->current || thread.irql != PASSIVE_LEVEL || thread.spinLocks != 0) {
    PassOn(signal, info, context);
    return;
  }
  slot->current->exitCode = signal == SIGABRT ? kAbortExitCode : kAccessViolation;
  siglongjmp(slot->current->jump, 1);
}

// A sanitizer's report ends the host however its end comes about.
[[maybe_unused]] void OnSanitizerDeath() {
  for (int signal : kSignals) ::signal(signal, SIG_DFL);
}

void InstallFaultHandlers() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction action {};
    action.sa_sigaction = OnFault;
    action.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    for (int signal : kSignals) sigaction(signal, &action, &PreviousOf(signal));
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    __sanitizer_set_death_callback(OnSanitizerDeath);
#endif
  });
}

}  // namespace

bool RunProgramCode(const std::function<void()>& code, DWORD* exitCode) {
  InstallFaultHandlers();
  LandingSlot& slot = Landings().Get();
  Landing landing;
  Landing* const outer = slot.current;
  slot.current = &landing;
  if (sigsetjmp(landing.jump, 1) != 0) {
    slot.current = outer;
    *exitCode = landing.exitCode;
    return false;
  }
  try {
    code();
  } catch (const ThreadExitSignal&) {
    slot.current = outer;
    throw;
  } catch (...) {
    slot.current = outer;
    *exitCode = kAbortExitCode;  // the run-time's terminate for an exception nobody caught
    return false;
  }
  slot.current = outer;
  return true;
}

}  // namespace sim
