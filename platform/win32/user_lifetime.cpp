/*
 * Keeps the thread-end and process-end callbacks in two lists behind one mutex and calls them in
 * the order they were added.
 */
#include "platform/win32/user_lifetime.h"

#include <mutex>
#include <vector>

namespace sim {
namespace {

struct Listeners {
  std::mutex lock;
  std::vector<ThreadEndListener> threadEnd;
  std::vector<ProcessEndListener> processEnd;
};

// Allocated once and not destroyed, so the lists stay usable during static destruction.
Listeners& TheListeners() {
  static Listeners* listeners = new Listeners();
  return *listeners;
}

// Copies the list under the lock so that listeners run without it and may add listeners
// themselves; those are first called at the next notification.
template <typename T>
std::vector<T> Snapshot(const std::vector<T>& list) {
  std::lock_guard<std::mutex> guard(TheListeners().lock);
  return list;
}

}  // namespace

void AddThreadEndListener(ThreadEndListener listener) {
  std::lock_guard<std::mutex> guard(TheListeners().lock);
  TheListeners().threadEnd.push_back(listener);
}

void AddProcessEndListener(ProcessEndListener listener) {
  std::lock_guard<std::mutex> guard(TheListeners().lock);
  TheListeners().processEnd.push_back(listener);
}

void NotifyThreadEnd() {
  for (ThreadEndListener listener : Snapshot(TheListeners().threadEnd)) listener();
}

void NotifyProcessEnd(PEPROCESS process) {
  for (ProcessEndListener listener : Snapshot(TheListeners().processEnd)) listener(process);
}

}  // namespace sim
