// The driver's mutex: a kernel mutex taken without time-out, or only tried.
#pragma once

#include "platform/kernel/dispatcher.h"

class CKernelMutex {
 public:
  CKernelMutex() { KeInitializeMutex(&mutex_, 0); }
  CKernelMutex(const CKernelMutex&) = delete;
  CKernelMutex& operator=(const CKernelMutex&) = delete;

  // Waits without time-out; passive level.
  void Lock() { KeWaitForSingleObject(&mutex_, Executive, KernelMode, FALSE, nullptr); }
  void Unlock() { KeReleaseMutex(&mutex_, FALSE); }
  // A wait with a zero time-out, so it may be used at DISPATCH_LEVEL; true when the mutex was acquired.
  bool TryLock() {
    LARGE_INTEGER zero{};
    return KeWaitForSingleObject(&mutex_, Executive, KernelMode, FALSE, &zero) == STATUS_SUCCESS;
  }

 private:
  KMUTEX mutex_;
};

// Holds a CKernelMutex for a scope.
class CKernelMutexLock {
 public:
  explicit CKernelMutexLock(CKernelMutex& mutex) : mutex_(mutex) { mutex_.Lock(); }
  ~CKernelMutexLock() { mutex_.Unlock(); }
  CKernelMutexLock(const CKernelMutexLock&) = delete;
  CKernelMutexLock& operator=(const CKernelMutexLock&) = delete;

 private:
  CKernelMutex& mutex_;
};

// Holds a spin lock for a scope (at DISPATCH_LEVEL); a null lock holds nothing.
class CSpinLockScope {
 public:
  explicit CSpinLockScope(KSPIN_LOCK* lock) : lock_(lock) {
    if (lock_) KeAcquireSpinLock(lock_, &old_);
  }
  ~CSpinLockScope() {
    if (lock_) KeReleaseSpinLock(lock_, old_);
  }
  CSpinLockScope(const CSpinLockScope&) = delete;
  CSpinLockScope& operator=(const CSpinLockScope&) = delete;

 private:
  KSPIN_LOCK* lock_;
  KIRQL old_ = PASSIVE_LEVEL;
};
