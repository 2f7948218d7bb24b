/*
 * Queues detour changes per process and applies them together at commit. Begin makes an empty
 * queue, attach and detach check their arguments against the detour table and add to it, and
 * commit or abort takes it away. The mere presence of a queue, even an empty one, marks the
 * transaction as open. One mutex guards the queues of all processes.
 */
#include "platform/detours/detours.h"

#include <map>
#include <mutex>
#include <vector>

#include "platform/kernel/object.h"
#include "platform/win32/detour_table.h"
#include "platform/win32/error.h"

namespace {

// Entry and implementation are resolved when the change is queued, but `pointer` is written only
// at commit, so the caller's variable must live until then.
struct PendingChange {
  PVOID* pointer;
  void* entry;
  void* implementation;
  void* detour;  // null: a removal
};

struct Transactions {
  std::mutex lock;
  std::map<PEPROCESS, std::vector<PendingChange>> open;
};

Transactions& TheTransactions() {
  // Never deleted, so it stays usable while other statics are being destroyed.
  static Transactions* transactions = new Transactions();
  return *transactions;
}

}  // namespace

BOOL DetourRestoreAfterWith() { return TRUE; }

LONG DetourTransactionBegin() {
  Transactions& all = TheTransactions();
  std::lock_guard<std::mutex> guard(all.lock);
  if (all.open.count(PsGetCurrentProcess())) return ERROR_INVALID_OPERATION;
  all.open[PsGetCurrentProcess()];
  return NO_ERROR;
}

LONG DetourUpdateThread(HANDLE) {
  Transactions& all = TheTransactions();
  std::lock_guard<std::mutex> guard(all.lock);
  return all.open.count(PsGetCurrentProcess()) ? NO_ERROR : ERROR_INVALID_OPERATION;
}

LONG DetourAttach(PVOID* pointer, PVOID detour) {
  Transactions& all = TheTransactions();
  std::lock_guard<std::mutex> guard(all.lock);
  auto open = all.open.find(PsGetCurrentProcess());
  if (open == all.open.end()) return ERROR_INVALID_OPERATION;
  if (!pointer) return ERROR_INVALID_BLOCK;
  void* implementation = sim::DetourEntryImplementation(*pointer);
  if (!implementation) return ERROR_INVALID_BLOCK;
  if (!detour) return ERROR_INVALID_HANDLE;
  open->second.push_back({pointer, *pointer, implementation, detour});
  return NO_ERROR;
}

LONG DetourDetach(PVOID* pointer, PVOID detour) {
  Transactions& all = TheTransactions();
  std::lock_guard<std::mutex> guard(all.lock);
  auto open = all.open.find(PsGetCurrentProcess());
  if (open == all.open.end()) return ERROR_INVALID_OPERATION;
  if (!pointer) return ERROR_INVALID_BLOCK;
  // After a commit the pointer holds the implementation, so the entry has to be looked up
  // backwards from it.
  void* entry = sim::DetourEntryOfImplementation(*pointer);
  if (!entry || !detour || sim::ProcessDetour(PsGetCurrentProcess(), entry) != detour) return ERROR_INVALID_BLOCK;
  open->second.push_back({pointer, entry, *pointer, nullptr});
  return NO_ERROR;
}

LONG DetourTransactionCommit() {
  std::vector<PendingChange> changes;
  {
    Transactions& all = TheTransactions();
    std::lock_guard<std::mutex> guard(all.lock);
    auto open = all.open.find(PsGetCurrentProcess());
    if (open == all.open.end()) return ERROR_INVALID_OPERATION;
    // The queue is moved out and the transaction ended under the lock; the changes are then
    // applied without holding it.
    changes = std::move(open->second);
    all.open.erase(open);
  }
  // Applied in the order queued.
  for (const PendingChange& change : changes) {
    sim::SetProcessDetour(PsGetCurrentProcess(), change.entry, change.detour);
    *change.pointer = change.detour ? change.implementation : change.entry;
  }
  return NO_ERROR;
}

LONG DetourTransactionAbort() {
  Transactions& all = TheTransactions();
  std::lock_guard<std::mutex> guard(all.lock);
  return all.open.erase(PsGetCurrentProcess()) ? NO_ERROR : ERROR_INVALID_OPERATION;
}
