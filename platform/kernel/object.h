// Object manager: reference-counted kernel objects, per-process handle tables and the process contexts
// that keep one simulated client's handles and mappings apart from another's.
#pragma once

#include "platform/base/status.h"
#include "platform/base/types.h"

using CCHAR = char;
using KPROCESSOR_MODE = CCHAR;
inline constexpr KPROCESSOR_MODE KernelMode = 0;
inline constexpr KPROCESSOR_MODE UserMode = 1;

using ACCESS_MASK = ULONG;
using PACCESS_MASK = ACCESS_MASK*;
inline constexpr ACCESS_MASK DELETE = 0x00010000;
inline constexpr ACCESS_MASK READ_CONTROL = 0x00020000;
inline constexpr ACCESS_MASK SYNCHRONIZE = 0x00100000;
inline constexpr ACCESS_MASK STANDARD_RIGHTS_REQUIRED = 0x000F0000;
inline constexpr ACCESS_MASK GENERIC_READ = 0x80000000;
inline constexpr ACCESS_MASK GENERIC_WRITE = 0x40000000;
inline constexpr ACCESS_MASK GENERIC_EXECUTE = 0x20000000;
inline constexpr ACCESS_MASK GENERIC_ALL = 0x10000000;
inline constexpr ACCESS_MASK EVENT_QUERY_STATE = 0x0001;
inline constexpr ACCESS_MASK EVENT_MODIFY_STATE = 0x0002;
inline constexpr ACCESS_MASK EVENT_ALL_ACCESS = 0x1F0003;
inline constexpr ACCESS_MASK THREAD_ALL_ACCESS = 0x1FFFFF;
inline constexpr ACCESS_MASK PROCESS_ALL_ACCESS = 0x1FFFFF;

// Object attributes flags.
inline constexpr ULONG OBJ_INHERIT = 0x00000002;
inline constexpr ULONG OBJ_PERMANENT = 0x00000010;
inline constexpr ULONG OBJ_EXCLUSIVE = 0x00000020;
inline constexpr ULONG OBJ_CASE_INSENSITIVE = 0x00000040;
inline constexpr ULONG OBJ_OPENIF = 0x00000080;
inline constexpr ULONG OBJ_KERNEL_HANDLE = 0x00000200;

struct UNICODE_STRING;  // platform/kernel/rtl_string.h
struct OBJECT_ATTRIBUTES {
  ULONG Length;
  HANDLE RootDirectory;
  UNICODE_STRING* ObjectName;
  ULONG Attributes;
  PVOID SecurityDescriptor;
  PVOID SecurityQualityOfService;
};
using POBJECT_ATTRIBUTES = OBJECT_ATTRIBUTES*;

inline void InitializeObjectAttributes(POBJECT_ATTRIBUTES attributes, UNICODE_STRING* name, ULONG flags,
                                       HANDLE root, PVOID securityDescriptor) {
  attributes->Length = sizeof(OBJECT_ATTRIBUTES);
  attributes->RootDirectory = root;
  attributes->ObjectName = name;
  attributes->Attributes = flags;
  attributes->SecurityDescriptor = securityDescriptor;
  attributes->SecurityQualityOfService = nullptr;
}

struct OBJECT_TYPE {
  const char* Name;
};
using POBJECT_TYPE = OBJECT_TYPE*;

// As on Windows these are pointers to the type pointers: callers pass *PsThreadType.
extern POBJECT_TYPE* ExEventObjectType;
extern POBJECT_TYPE* ExSemaphoreObjectType;
extern POBJECT_TYPE* PsThreadType;
extern POBJECT_TYPE* PsProcessType;
extern POBJECT_TYPE* IoFileObjectType;
extern POBJECT_TYPE* ExCallbackObjectType;

struct EPROCESS;
using PEPROCESS = EPROCESS*;
using PKPROCESS = EPROCESS*;

struct OBJECT_HANDLE_INFORMATION {
  ULONG HandleAttributes;
  ACCESS_MASK GrantedAccess;
};
using POBJECT_HANDLE_INFORMATION = OBJECT_HANDLE_INFORMATION*;

// Resolves a handle of the calling process (kernel handles: of the system process, kernel mode only),
// checks its type and access, and returns the object with a new reference.
NTSTATUS ObReferenceObjectByHandle(HANDLE handle, ACCESS_MASK desiredAccess, POBJECT_TYPE objectType,
                                   KPROCESSOR_MODE accessMode, PVOID* object,
                                   POBJECT_HANDLE_INFORMATION handleInformation);
NTSTATUS ObReferenceObjectByPointer(PVOID object, ACCESS_MASK desiredAccess, POBJECT_TYPE objectType,
                                    KPROCESSOR_MODE accessMode);
LONG_PTR ObReferenceObject(PVOID object);
LONG_PTR ObDereferenceObject(PVOID object);
// Makes a permanent object temporary again, so that its last dereference deletes it.
void ObMakeTemporaryObject(PVOID object);
NTSTATUS ZwClose(HANDLE handle);
NTSTATUS ObCloseHandle(HANDLE handle, KPROCESSOR_MODE previousMode);

PEPROCESS PsGetCurrentProcess();

// Runs the current thread in `process`'s address space and handle table until the detach, as drivers do
// to undo a mapping they made in a client's process from another context.
struct KAPC_STATE {
  PEPROCESS previous;
};
using PRKAPC_STATE = KAPC_STATE*;
void KeStackAttachProcess(PEPROCESS process, PRKAPC_STATE state);
void KeUnstackDetachProcess(PRKAPC_STATE state);
PEPROCESS IoGetCurrentProcess();
HANDLE PsGetCurrentProcessId();
extern PEPROCESS PsInitialSystemProcess;

namespace sim {

using ObjectDeleteProcedure = void (*)(PVOID body);

// Creates an object with a zeroed body of `bodySize` bytes and one reference. `onDelete` runs before the
// body is freed by the last dereference.
PVOID ObCreateObject(POBJECT_TYPE type, SIZE_T bodySize, ObjectDeleteProcedure onDelete);
// Marks an object permanent: it outlives its last reference until made temporary.
void ObMakePermanent(PVOID object);
// True when `object` points at the body of a live object.
bool ObIsObject(PVOID object);
POBJECT_TYPE ObTypeOf(PVOID object);
LONG_PTR ObReferenceCount(PVOID object);
// Objects alive now, of every type (for leak checks).
size_t ObLiveObjectCount();

// Adds a handle to `process` (null: the current process; kernel handles always go to the system process)
// holding a new reference to `object`.
NTSTATUS ObInsertHandle(PEPROCESS process, PVOID object, ACCESS_MASK grantedAccess, bool kernelHandle,
                        HANDLE* handle);
size_t ObHandleCount(PEPROCESS process);

// A simulated user-mode process: its own handle table and address-space identity.
PEPROCESS CreateProcessContext(const char* name);
// Closes every handle of the process and drops the creator's reference.
void TerminateProcessContext(PEPROCESS process);
const char* ProcessName(PEPROCESS process);
ULONG ProcessId(PEPROCESS process);
// True when `process` is still the live process whose id was `processId`: an ended process's address may
// come back for another one. The current process is live.
bool IsSameLiveProcess(PEPROCESS process, ULONG processId);

// Sets the current thread's process (null: the system process); the previous one is restored by
// ProcessScope.
void SetCurrentProcess(PEPROCESS process);
class ProcessScope {
 public:
  explicit ProcessScope(PEPROCESS process);
  ~ProcessScope();
  ProcessScope(const ProcessScope&) = delete;
  ProcessScope& operator=(const ProcessScope&) = delete;

 private:
  PEPROCESS previous_;
};

}  // namespace sim
