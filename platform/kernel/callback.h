// Executive callback objects: a named meeting point where some parties register routines and another
// part of the system calls them all (ExNotifyCallback) without knowing who they are.
#pragma once

#include "platform/base/status.h"
#include "platform/base/types.h"
#include "platform/kernel/object.h"

struct CALLBACK_OBJECT;
using PCALLBACK_OBJECT = CALLBACK_OBJECT*;

using CALLBACK_FUNCTION = void(PVOID CallbackContext, PVOID Argument1, PVOID Argument2);
using PCALLBACK_FUNCTION = CALLBACK_FUNCTION*;

// Opens the callback object named by the attributes (names compare without regard to case), or creates it
// when `create` is set and the name is unknown; either way the caller gets a reference, released with
// ObDereferenceObject. Unknown name without `create`: STATUS_OBJECT_NAME_NOT_FOUND. As on Windows only an
// OBJ_PERMANENT object keeps its name (until ObMakeTemporaryObject); a temporary one loses it as soon as
// it is created. `allowMultipleCallbacks` of a new object decides whether a second registration is taken.
// Passive level only.
NTSTATUS ExCreateCallback(PCALLBACK_OBJECT* callbackObject, POBJECT_ATTRIBUTES objectAttributes,
                          BOOLEAN create, BOOLEAN allowMultipleCallbacks);

// Returns the registration handle, or null when the object takes no further registration or the
// registration record (non-paged pool, tag "CbRg") cannot be allocated. The registration holds a reference
// to the object. Up to APC_LEVEL.
PVOID ExRegisterCallback(PCALLBACK_OBJECT callbackObject, PCALLBACK_FUNCTION callbackFunction,
                         PVOID callbackContext);

// Removes the registration; once it returns the routine is not running and will not run again, except
// when called from inside that very routine, where it returns at once and the routine is not called
// again. Up to APC_LEVEL.
VOID ExUnregisterCallback(PVOID callbackRegistration);

// Calls every registered routine, in registration order, on the calling thread at the caller's IRQL
// (up to DISPATCH_LEVEL). A routine registered during the walk is first called by the next notify.
VOID ExNotifyCallback(PVOID callbackObject, PVOID argument1, PVOID argument2);
