// CBT hooks: a chain per thread, the thread's own hooks before those of every thread, newest first.
#include <algorithm>

#include "platform/gui/hook.h"
#include "platform/gui/window_manager.h"
#include "platform/kernel/thread.h"
#include "platform/win32/error.h"

namespace sim::gui::detail {
namespace {

// The live hooks a thread hears, in calling order.
std::vector<Hook> ChainFor(DWORD threadId) {
  std::vector<Hook> chain;
  const auto& hooks = S().hooks;
  for (auto it = hooks.rbegin(); it != hooks.rend(); ++it)
    if (!it->removed && it->threadId == threadId) chain.push_back(*it);
  for (auto it = hooks.rbegin(); it != hooks.rend(); ++it)
    if (!it->removed && it->threadId == 0) chain.push_back(*it);
  return chain;
}

DWORD CurrentThreadId() { return static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(PsGetCurrentThreadId())); }

}  // namespace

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

void RemoveThreadHooks(DWORD threadId) {
  std::erase_if(S().hooks, [&](const Hook& h) { return h.setByThread == threadId; });
}

void RemoveProcessHooks(PEPROCESS process) {
  std::erase_if(S().hooks, [&](const Hook& h) { return h.process == process; });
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
  if (threadId == 0 && !module) {
    SetLastError(ERROR_HOOK_NEEDS_HMOD);
    return nullptr;
  }
  const DWORD self = CurrentThreadId();
  PEPROCESS process = PsGetCurrentProcess();
  Lock lock(S().lock);
  auto handle = reinterpret_cast<HHOOK>(S().nextHook);
  S().nextHook += 4;
  S().hooks.push_back(Hook{handle, proc, threadId, self, process});
  SetLastError(ERROR_SUCCESS);
  return handle;
}

HHOOK SetWindowsHookExA(int hookId, HOOKPROC proc, HINSTANCE module, DWORD threadId) {
  return SetWindowsHookExW(hookId, proc, module, threadId);
}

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
  S().hooks.erase(at);
  return TRUE;
}
