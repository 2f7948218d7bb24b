// The control panel's lock: a re-entrant critical section that the layered windows, the shell and the
// handlers hold around work other threads may reach. Made ready by construction and deleted by
// destruction; Initialize and Delete let an owner do either itself, and each is harmless when repeated.
#pragma once

#include "platform/win32/critical_section.h"

class CCritSec {
 public:
  CCritSec() { Initialize(); }
  ~CCritSec() { Delete(); }
  CCritSec(const CCritSec&) = delete;
  CCritSec& operator=(const CCritSec&) = delete;

  void Initialize() {
    if (ready_) return;
    InitializeCriticalSection(&section_);
    ready_ = true;
  }
  void Delete() {
    if (!ready_) return;
    DeleteCriticalSection(&section_);
    ready_ = false;
  }
  // The thread that holds it may lock it again; each Lock needs its Unlock.
  void Lock() { EnterCriticalSection(&section_); }
  void Unlock() { LeaveCriticalSection(&section_); }

 private:
  CRITICAL_SECTION section_{};
  bool ready_ = false;
};

// Holds a CCritSec for its scope.
class CAutoLock {
 public:
  explicit CAutoLock(CCritSec& lock) : m_lock(lock) { m_lock.Lock(); }
  ~CAutoLock() { m_lock.Unlock(); }
  CAutoLock(const CAutoLock&) = delete;
  CAutoLock& operator=(const CAutoLock&) = delete;

 private:
  CCritSec& m_lock;
};
