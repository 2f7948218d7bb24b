// What each simulated thread keeps of its own: its interrupt request level, spin locks, process, the
// DPC owner it runs for, and values that higher layers attach (the last error, ...). A simulated thread
// runs on whichever host thread the scheduler hands it to, so none of this can be thread_local; a host
// thread that is no simulated thread has a context of its own.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "platform/kernel/irql.h"

struct EPROCESS;
struct KTHREAD;

namespace sim {

struct SimThread;

struct ThreadContext {
  KIRQL irql = PASSIVE_LEVEL;
  int spinLocks = 0;
  SimThread* self = nullptr;     // null on a host thread that has not joined the machine
  KTHREAD* identity = nullptr;   // the thread a DPC runs for, in owner-thread mode
  EPROCESS* process = nullptr;   // set by SetCurrentProcess
  std::vector<std::shared_ptr<void>> values;  // ThreadValue slots
};

ThreadContext& CurrentContext();
// For the scheduler: the context that runs on this host thread from now on (null: the host thread's own).
void SetCurrentContext(ThreadContext* context);

size_t NewThreadValueSlot();

// A variable with one value per simulated thread, default-made on first use and destroyed when the thread
// ends, as thread_local is for host threads.
template <class T>
class ThreadValue {
 public:
  ThreadValue() : slot_(NewThreadValueSlot()) {}
  ThreadValue(const ThreadValue&) = delete;
  ThreadValue& operator=(const ThreadValue&) = delete;

  T& Get() const {
    std::vector<std::shared_ptr<void>>& values = CurrentContext().values;
    if (values.size() <= slot_) values.resize(slot_ + 1);
    std::shared_ptr<void>& value = values[slot_];
    if (!value) value = std::make_shared<T>();
    return *static_cast<T*>(value.get());
  }
  // The value when it has been made; makes nothing, so a signal handler may call it.
  T* Peek() const {
    std::vector<std::shared_ptr<void>>& values = CurrentContext().values;
    return values.size() > slot_ ? static_cast<T*>(values[slot_].get()) : nullptr;
  }

 private:
  size_t slot_;
};

}  // namespace sim
