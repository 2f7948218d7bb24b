// Named kernel objects of user mode: mutexes by name across processes. A name lives while any process holds
// a handle to its object; the end of a process closes its handles. Names compare exactly, as Windows
// compares object names. Nothing here waits on a mutex, and named events stay refused (sync.h).
#pragma once

#include "platform/base/types.h"
#include "platform/kernel/object.h"
#include "platform/win32/types.h"

inline constexpr ACCESS_MASK MUTANT_QUERY_STATE = 0x0001;
inline constexpr ACCESS_MASK MUTEX_ALL_ACCESS = 0x1F0001;

// A second create of a name gets a new handle to the same object, with ERROR_ALREADY_EXISTS; a fresh
// one ERROR_SUCCESS. `initialOwner` is accepted and not kept.
HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES mutexAttributes, BOOL initialOwner, LPCWSTR name);

namespace sim {

// Names that some handle still holds.
size_t NamedObjectCount();

}  // namespace sim
