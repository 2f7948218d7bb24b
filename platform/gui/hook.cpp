// CBT hooks: a chain per thread, the thread's own hooks before those of every thread, newest first.
#include <algorithm>

#include "platform/gui/hook.h"
#include "platform/gui/window_manager.h"
#include "platform/kernel/io.h"
#include "platform/kernel/thread.h"
#include "platform/win32/error.h"
#include "platform/win32/module.h"

namespace sim::gui::detail {
namespace {

// Another process hears a hook of every thread only through its own instance of the hook's module.
bool HeardThrough(const Hook& hook, PEPROCESS process, HOOKPROC* proc) {
  *proc = hook.proc;
  // The procedure can be called directly when the hook has no module, as with hooks for a single
  // thread, or when it was set by this same process.
  if (!hook.module || hook.process == process) return true;
  for (const MappedHook& mapped : S().mappedHooks) {
    if (mapped.process == process && mapped.hook == hook.handle) {
      *proc = mapped.proc;
      return true;
    }
  }
  // This process has not mapped the module yet. The out parameter still holds the other process's
  // address here, so callers must ignore it when the result is false.
  return false;
}

// The live hooks a thread hears, in calling order, each with the procedure the calling process runs.
std::vector<Hook> ChainFor(DWORD threadId) {
  // Takes no lock; both callers hold S().lock. The result is a copy, so it stays usable after the
  // lock is released.
  std::vector<Hook> chain;
  const auto& hooks = S().hooks;
  // New hooks are appended, so walking backwards gives newest first. With A for every thread, B
  // for thread 7, C for every thread and D for thread 7, set in that order, thread 7 hears D, B,
  // C, A.
  for (auto it = hooks.rbegin(); it != hooks.rend(); ++it)
    if (!it->removed && it->threadId == threadId) chain.push_back(*it);
  PEPROCESS process = PsGetCurrentProcess();
  for (auto it = hooks.rbegin(); it != hooks.rend(); ++it) {
    HOOKPROC proc = nullptr;
    if (!it->removed && it->threadId == 0 && HeardThrough(*it, process, &proc)) {
      chain.push_back(*it);
      // Only the copy gets the procedure of this process; the shared entry keeps the one it was
      // set with.
      chain.back().proc = proc;
    }
  }
  return chain;
}

// Call with S().lock held. A handle that is no longer listed counts as dead, just like one marked
// removed.
bool HookLives(HHOOK handle) {
  return std::any_of(S().hooks.begin(), S().hooks.end(),
                     [&](const Hook& h) { return h.handle == handle && !h.removed; });
}

// Loading or freeing a module runs its entry point, which may lead back into LoadHookModules on
// the same thread. This flag makes that inner call return at once.
thread_local bool t_loadingHookModules = false;

DWORD CurrentThreadId() { return static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(PsGetCurrentThreadId())); }

}  // namespace

// Calls only the head of the chain; later hooks run only if each procedure passes the call on
// through CallNextHookEx. With no hook to hear it the result is 0. The lock is released before the
// procedure runs, since that code may call back into the functions here.
LRESULT CallCbtHook(int code, WPARAM wParam, LPARAM lParam) {
  const DWORD thread = CurrentThreadId();
  HOOKPROC first = nullptr;
  {
    Lock lock(S().lock);
    if (S().hooks.empty()) return 0;
    std::vector<Hook> chain = ChainFor(thread);
    if (chain.empty()) return 0;
    first = chain.front().proc;
  }
  return first(code, wParam, lParam);
}

// Goes by the thread that set the hook, not the thread it listens to.
void RemoveThreadHooks(DWORD threadId) {
  std::erase_if(S().hooks, [&](const Hook& h) { return h.setByThread == threadId; });
}

void RemoveProcessHooks(PEPROCESS process) {
  std::erase_if(S().hooks, [&](const Hook& h) { return h.process == process; });
  std::erase_if(S().mappedHooks, [&](const MappedHook& m) { return m.process == process; });
}

// Brings the modules mapped into the calling process in line with the live hooks. The work is
// listed under the lock, the loading and freeing is done without it, and each new mapping is
// recorded under the lock again.
void LoadHookModules() {
  if (t_loadingHookModules) return;  // a module's entry point that uses windows itself
  PEPROCESS process = PsGetCurrentProcess();
  std::vector<Hook> toLoad;
  std::vector<HINSTANCE> toFree;
  {
    Lock lock(S().lock);
    if (S().mappedHooks.empty() && S().hooks.empty()) return;
    for (auto it = S().mappedHooks.begin(); it != S().mappedHooks.end();) {
      if (it->process == process && !HookLives(it->hook)) {
        toFree.push_back(it->module);
        it = S().mappedHooks.erase(it);
      } else {
        ++it;
      }
    }
    if (IsProcess32Bit(process)) {
      for (const Hook& hook : S().hooks) {
        HOOKPROC proc = nullptr;
        // HeardThrough serves here only to ask whether a mapping is still needed; the procedure it
        // gives is not used.
        if (!hook.removed && hook.threadId == 0 && hook.module && !HeardThrough(hook, process, &proc))
          toLoad.push_back(hook);
      }
    }
  }
  if (toLoad.empty() && toFree.empty()) return;
  t_loadingHookModules = true;
  for (HINSTANCE module : toFree) FreeLibrary(module);
  for (const Hook& hook : toLoad) {
    const std::u16string path = ModulePathOf(hook.module);
    HMODULE module = path.empty() ? nullptr : LoadLibraryW(path.c_str());
    // Nothing is recorded for a module that could not be loaded, so the next call tries it again.
    if (!module) continue;
    auto proc = reinterpret_cast<HOOKPROC>(SameAddressIn(hook.module, reinterpret_cast<const void*>(hook.proc), module));
    bool kept = false;
    {
      Lock lock(S().lock);
      // The hook may have been removed while the lock was released for loading, so it is checked
      // again before the mapping is recorded.
      if (proc && HookLives(hook.handle)) {
        S().mappedHooks.push_back(MappedHook{process, hook.handle, module, proc});
        kept = true;
      }
    }
    // Each successful load ends either in a mapping, which a later call frees once the hook is
    // dead, or in this immediate release.
    if (!kept) FreeLibrary(module);
  }
  t_loadingHookModules = false;
}

}  // namespace sim::gui::detail

using namespace sim::gui::detail;

HHOOK SetWindowsHookExW(int hookId, HOOKPROC proc, HINSTANCE module, DWORD threadId) {
  if (hookId != WH_CBT) {
    SetLastError(ERROR_INVALID_HOOK_FILTER);
    return nullptr;
  }
  if (!proc) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // A hook for every thread needs a module, because other processes can run its procedure only
  // from their own instance of it.
  if (threadId == 0 && !module) {
    SetLastError(ERROR_HOOK_NEEDS_HMOD);
    return nullptr;
  }
  const DWORD self = CurrentThreadId();
  PEPROCESS process = PsGetCurrentProcess();
  Lock lock(S().lock);
  // Checked after the arguments, so a bad argument still reports its own error. A nonzero value
  // refuses each install until SetHookInstallFailure sets 0.
  if (S().hookFailure) {
    SetLastError(S().hookFailure);
    return nullptr;
  }
  auto handle = reinterpret_cast<HHOOK>(S().nextHook);
  S().nextHook += 4;
  // The module is kept only for hooks of every thread. A null module is what makes HeardThrough
  // use the procedure directly.
  S().hooks.push_back(Hook{handle, proc, threadId, self, process, false, threadId == 0 ? module : nullptr});
  SetLastError(ERROR_SUCCESS);
  return handle;
}

// None of the arguments is text, so both variants can share one implementation.
HHOOK SetWindowsHookExA(int hookId, HOOKPROC proc, HINSTANCE module, DWORD threadId) {
  return SetWindowsHookExW(hookId, proc, module, threadId);
}

// Rebuilds the chain and looks up the caller's place in it. In a chain D, B, A, passing B runs A,
// while passing A returns 0. A hook that has been unhooked in the meantime is not found and also
// gives 0.
LRESULT CallNextHookEx(HHOOK hook, int code, WPARAM wParam, LPARAM lParam) {
  HOOKPROC next = nullptr;
  {
    Lock lock(S().lock);
    std::vector<Hook> chain = ChainFor(CurrentThreadId());
    auto at = std::find_if(chain.begin(), chain.end(), [&](const Hook& h) { return h.handle == hook; });
    if (at != chain.end() && at + 1 != chain.end()) next = (at + 1)->proc;
  }
  return next ? next(code, wParam, lParam) : 0;
}

BOOL UnhookWindowsHookEx(HHOOK hook) {
  Lock lock(S().lock);
  auto at = std::find_if(S().hooks.begin(), S().hooks.end(), [&](const Hook& h) { return h.handle == hook; });
  if (at == S().hooks.end()) {
    SetLastError(ERROR_INVALID_HOOK_HANDLE);
    return FALSE;
  }
  // Instances mapped into other processes stay until each of them next runs LoadHookModules, which
  // finds the handle dead and frees them.
  S().hooks.erase(at);
  return TRUE;
}

namespace sim::gui {

void SetHookInstallFailure(DWORD error) {
  Lock lock(S().lock);
  S().hookFailure = error;
}

}  // namespace sim::gui
