// CFxHandOver: how a parameter set that a request thread changes reaches the audio period that reads it.
// Two copies: the period plays the active one; a writer fills the other one off the audio path and marks
// it ready; the period swaps a ready copy in at its start. The period never waits: while a writer holds
// the spare copy it keeps the set it has and takes the new one at a later period. A writer only waits for
// another writer (or the few instructions of a swap). A set is never seen half written.
#pragma once

#include <atomic>

#include "platform/base/types.h"
#include "platform/kernel/scheduler.h"

template <class Set>
class CFxHandOver {
 public:
  // The writer's side. `fill(set, pending)` changes a copy of the latest set (the one still waiting for
  // the period when `pending`, else the one playing) and hands it over. With `fromLatest` false the copy
  // is not made: `fill` writes the whole set itself.
  template <class Fill>
  void Write(Fill&& fill, bool fromLatest = true) {
    LONG state = Claim();
    const ULONG active = active_.load(std::memory_order_relaxed);
    Set& spare = slots_[1 - active];
    const bool pending = state == kReady;
    if (fromLatest && !pending) spare = slots_[active];
    sim::HandOverPoint();
    fill(spare, pending);
    sim::HandOverPoint();
    state_.store(kReady, std::memory_order_release);
  }

  // Drops a set that the period has not taken yet (set-up paths, before the period runs again).
  void Discard() {
    LONG ready = kReady;
    state_.compare_exchange_strong(ready, kIdle, std::memory_order_acq_rel);
  }

  // The period's side, at its start: swaps in a ready set; false when there is none or a writer holds it.
  bool Take() {
    LONG ready = kReady;
    if (state_.load(std::memory_order_relaxed) != kReady ||
        !state_.compare_exchange_strong(ready, kTaking, std::memory_order_acquire))
      return false;
    active_.store(1 - active_.load(std::memory_order_relaxed), std::memory_order_relaxed);
    state_.store(kIdle, std::memory_order_release);
    return true;
  }
  bool Pending() const { return state_.load(std::memory_order_acquire) != kIdle; }

  // The set the period plays. Set-up paths that know no period runs may change it directly.
  const Set& Active() const { return slots_[active_.load(std::memory_order_relaxed)]; }
  Set& ActiveForSetup() { return slots_[active_.load(std::memory_order_relaxed)]; }
  // The latest set written, for read-outs on the writer's side.
  const Set& Latest() const {
    const ULONG active = active_.load(std::memory_order_relaxed);
    return state_.load(std::memory_order_acquire) == kReady ? slots_[1 - active] : slots_[active];
  }

 private:
  enum State : LONG { kIdle, kWriting, kReady, kTaking };

  LONG Claim() {
    for (;;) {
      LONG state = state_.load(std::memory_order_acquire);
      if ((state == kIdle || state == kReady) &&
          state_.compare_exchange_weak(state, kWriting, std::memory_order_acq_rel))
        return state;
      sim::HandOverWait();
    }
  }

  Set slots_[2] = {};
  std::atomic<ULONG> active_{0};
  std::atomic<LONG> state_{kIdle};
};
