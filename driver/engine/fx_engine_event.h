// The engine's event set: three notification events, created signalled. Graph changes wait for the
// processing event, which the period clears while it renders; module disabling waits for the module
// event, which module processing clears. Event 1 is created and never used. Several modules on several
// threads share the module event: it is set again only when the last of them leaves its processing.
#pragma once

#include "driver/engine/fx_alloc.h"
#include "platform/kernel/dispatcher.h"

class CFxEngineEvent {
 public:
  FX_ALLOCATED_CLASS

  static constexpr int kProcessing = 0;
  static constexpr int kModule = 2;
  static constexpr int kCount = 3;

  CFxEngineEvent() = default;
  ~CFxEngineEvent();
  CFxEngineEvent(const CFxEngineEvent&) = delete;
  CFxEngineEvent& operator=(const CFxEngineEvent&) = delete;

  // Allocates the events in order and stops at the first that cannot be had; false then (the destructor
  // frees those that exist).
  bool Create();

  void Set(int index);
  void Clear(int index);
  // Alertable kernel-mode wait without time-out; passive level only.
  void Wait(int index);
  bool IsSet(int index);

  // A module's processing: clears the module event on the first entry, sets it on the last exit.
  void EnterModuleProcessing();
  void LeaveModuleProcessing();

 private:
  KEVENT* events_[kCount] = {};
  KSPIN_LOCK moduleLock_ = 0;
  ULONG modulesProcessing_ = 0;
};
