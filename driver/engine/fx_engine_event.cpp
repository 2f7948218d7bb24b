/*
 * Wraps kernel notification events behind indices; Create must succeed before the other calls,
 * which use the event pointers unchecked.
 */
#include "driver/engine/fx_engine_event.h"

CFxEngineEvent::~CFxEngineEvent() {
  for (KEVENT* event : events_) FxFree(event);
}

bool CFxEngineEvent::Create() {
  for (KEVENT*& event : events_) {
    event = static_cast<KEVENT*>(FxAlloc(sizeof(KEVENT)));
    if (!event) return false;
    KeInitializeEvent(event, NotificationEvent, TRUE);
  }
  return true;
}

void CFxEngineEvent::Set(int index) { KeSetEvent(events_[index], IO_NO_INCREMENT, FALSE); }

void CFxEngineEvent::Clear(int index) { KeClearEvent(events_[index]); }

void CFxEngineEvent::Wait(int index) {
  KeWaitForSingleObject(events_[index], Executive, KernelMode, TRUE, nullptr);
}

bool CFxEngineEvent::IsSet(int index) { return KeReadStateEvent(events_[index]) != 0; }

void CFxEngineEvent::EnterModuleProcessing() {
  KIRQL old;
  KeAcquireSpinLock(&moduleLock_, &old);
  // Counter and event change under one lock: otherwise a leaving thread's Set could land after a
  // newcomer's Clear and leave the event signalled while a module is still processing.
  if (modulesProcessing_++ == 0) Clear(kModule);
  KeReleaseSpinLock(&moduleLock_, old);
}

void CFxEngineEvent::LeaveModuleProcessing() {
  KIRQL old;
  KeAcquireSpinLock(&moduleLock_, &old);
  if (--modulesProcessing_ == 0) Set(kModule);
  KeReleaseSpinLock(&moduleLock_, old);
}
