// Listeners for the end of a user thread and of a user process, so that layers above the user-mode API
// (the window manager) can take down what a thread or process leaves behind.
#pragma once

#include "platform/kernel/object.h"

namespace sim {

// Runs on the ending thread, in its process, before its object is signalled.
using ThreadEndListener = void (*)();
// Runs in the ending process's context, before its modules are unloaded and its handles closed.
using ProcessEndListener = void (*)(PEPROCESS process);

void AddThreadEndListener(ThreadEndListener listener);
void AddProcessEndListener(ProcessEndListener listener);

void NotifyThreadEnd();
void NotifyProcessEnd(PEPROCESS process);

}  // namespace sim
