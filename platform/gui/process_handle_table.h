// A table of handles that processes own, for the user-mode API's per-process objects: handles go out in
// steps of 4 from the table's own base, and a process's entries are swept when it ends (the owner
// registers a sweep through AddProcessEndListener). The *Own calls let only the process that made a handle
// use it; Find is for a table whose handles any process may use.
#pragma once

#include <map>
#include <mutex>
#include <type_traits>
#include <utility>

#include "platform/base/types.h"
#include "platform/kernel/object.h"

namespace sim {

// For a table its subsystem already guards with a lock of its own, held around every call.
struct CallerLocked {
  void lock() {}
  void unlock() {}
};

// The owner of an entry: its member `process` unless an overload for the entry's type says otherwise
// (null: no process owns it, so no sweep takes it).
template <class Entry>
PEPROCESS OwnerOf(const Entry& entry) {
  return entry.process;
}

// Every call takes the table's `Lock`; the visitors and sweep actions run under it.
template <class Entry, class Lock = std::mutex>
class ProcessHandleTable {
 public:
  explicit ProcessHandleTable(ULONG_PTR firstHandle) : next_(firstHandle) {}

  ULONG_PTR Add(Entry entry) {
    std::lock_guard<Lock> guard(lock_);
    const ULONG_PTR handle = next_;
    next_ += 4;
    entries_[handle] = std::move(entry);
    return handle;
  }

  // The entry of `handle` or null, whoever owns it. Only for a CallerLocked table: the pointer is good
  // while the caller's lock is held and the entry stays.
  Entry* Find(ULONG_PTR handle) {
    static_assert(std::is_same_v<Lock, CallerLocked>, "Find hands out an entry outside the table's lock");
    auto it = entries_.find(handle);
    return it == entries_.end() ? nullptr : &it->second;
  }

  // Calls `visit(entry)` when the current process owns `handle`; false when it does not.
  template <class Visit>
  bool VisitOwn(ULONG_PTR handle, Visit visit) {
    std::lock_guard<Lock> guard(lock_);
    auto it = entries_.find(handle);
    if (it == entries_.end() || OwnerOf(it->second) != PsGetCurrentProcess()) return false;
    visit(it->second);
    return true;
  }

  bool Remove(ULONG_PTR handle) {
    std::lock_guard<Lock> guard(lock_);
    return entries_.erase(handle) != 0;
  }

  // False when the current process does not own `handle`.
  bool RemoveOwn(ULONG_PTR handle) {
    std::lock_guard<Lock> guard(lock_);
    auto it = entries_.find(handle);
    if (it == entries_.end() || OwnerOf(it->second) != PsGetCurrentProcess()) return false;
    entries_.erase(it);
    return true;
  }

  // Calls `visit(handle, entry)` for every entry, in handle order.
  template <class Visit>
  void VisitAll(Visit visit) {
    std::lock_guard<Lock> guard(lock_);
    for (auto& [handle, entry] : entries_) visit(handle, entry);
  }

  // Hands each entry `process` owns to `action(handle, entry)`, in handle order; the entry goes when the
  // action returns true (it may instead keep it, as a tombstone or after retiring it).
  template <class Action>
  void SweepProcess(PEPROCESS process, Action action) {
    std::lock_guard<Lock> guard(lock_);
    for (auto it = entries_.begin(); it != entries_.end();) {
      if (OwnerOf(it->second) == process && action(it->first, it->second))
        it = entries_.erase(it);
      else
        ++it;
    }
  }

  void EraseProcess(PEPROCESS process) {
    SweepProcess(process, [](ULONG_PTR, Entry&) { return true; });
  }

 private:
  Lock lock_;
  std::map<ULONG_PTR, Entry> entries_;
  ULONG_PTR next_;
};

}  // namespace sim
