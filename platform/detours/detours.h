// The interception layer: a process puts its own functions (detours) in front of patchable functions of
// the system (platform/win32/detour_table.h) in one transaction. Each target is the address of a pointer
// that holds the entry; the commit installs the detours for the calling process only and rewrites each
// pointer to the entry's implementation, so the detour's call through it reaches the real code and never
// comes back to the detour. Detach and commit restore both. Other processes are never affected.
#pragma once

#include "platform/base/types.h"

// Nothing to restore in these images: TRUE.
BOOL DetourRestoreAfterWith();
// NO_ERROR, or ERROR_INVALID_OPERATION while the process has a transaction open already.
LONG DetourTransactionBegin();
// Threads need no suspension here; NO_ERROR inside a transaction, ERROR_INVALID_OPERATION outside.
LONG DetourUpdateThread(HANDLE thread);
// Queues the detour: ERROR_INVALID_OPERATION without a transaction, ERROR_INVALID_BLOCK when `pointer`
// is null or does not hold a patchable entry, ERROR_INVALID_HANDLE for a null detour.
LONG DetourAttach(PVOID* pointer, PVOID detour);
// Queues the removal: `pointer` holds the implementation a commit stored there and `detour` is the
// process's detour of that entry; ERROR_INVALID_BLOCK otherwise.
LONG DetourDetach(PVOID* pointer, PVOID detour);
// Applies what is queued and ends the transaction; ERROR_INVALID_OPERATION without one.
LONG DetourTransactionCommit();
// Drops what is queued and ends the transaction; ERROR_INVALID_OPERATION without one.
LONG DetourTransactionAbort();
