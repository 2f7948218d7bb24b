// A table of handles that processes own, for the user-mode API's per-process objects: handles go out in
// steps of 4 from the table's own base, only the process that made one may use it, and a process's
// entries go when it ends (the owner registers EraseProcess through AddProcessEndListener).
#pragma once

#include <map>
#include <mutex>
#include <utility>

#include "platform/base/types.h"
#include "platform/kernel/object.h"

namespace sim {

// `Entry` has a member `PEPROCESS process`, its owner. Every call takes the table's lock; the visitors run
// under it.
template <class Entry>
class ProcessHandleTable {
 public:
  explicit ProcessHandleTable(ULONG_PTR firstHandle) : next_(firstHandle) {}

  ULONG_PTR Add(Entry entry) {
    std::lock_guard<std::mutex> guard(lock_);
    const ULONG_PTR handle = next_;
    next_ += 4;
    entries_[handle] = std::move(entry);
    return handle;
  }

  // Calls `visit(entry)` when the current process owns `handle`; false when it does not.
  template <class Visit>
  bool VisitOwn(ULONG_PTR handle, Visit visit) {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = entries_.find(handle);
    if (it == entries_.end() || it->second.process != PsGetCurrentProcess()) return false;
    visit(it->second);
    return true;
  }

  // False when the current process does not own `handle`.
  bool RemoveOwn(ULONG_PTR handle) {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = entries_.find(handle);
    if (it == entries_.end() || it->second.process != PsGetCurrentProcess()) return false;
    entries_.erase(it);
    return true;
  }

  // Calls `visit(handle, entry)` for every entry.
  template <class Visit>
  void VisitAll(Visit visit) {
    std::lock_guard<std::mutex> guard(lock_);
    for (const auto& [handle, entry] : entries_) visit(handle, entry);
  }

  void EraseProcess(PEPROCESS process) {
    std::lock_guard<std::mutex> guard(lock_);
    std::erase_if(entries_, [&](const auto& item) { return item.second.process == process; });
  }

 private:
  std::mutex lock_;
  std::map<ULONG_PTR, Entry> entries_;
  ULONG_PTR next_;
};

}  // namespace sim
