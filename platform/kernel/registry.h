// The registry: keys and typed values under "\Registry\Machine" (HKEY_LOCAL_MACHINE) and "\Registry\User"
// (HKEY_USERS; the one simulated user's key is sim::kCurrentUserKeyPath). Key and value names compare
// without regard to case and keep the case they were created with.
//
// Both hives live in the current machine directory's registry folder, one file each, rewritten atomically
// at the next save after a change of a non-volatile key (SaveRegistry), so a value survives a simulated
// restart. The registry loads
// them on first use, and again whenever the current machine directory changes. A hive that loads intact is
// kept as its last good copy; a damaged one (a line it cannot read, or cut short: its last line gives the
// length and checksum of the rest) is started from that copy with a warning on the machine directory, and
// with no good copy it stays empty, is not written over, and the machine directory notes it unusable. A
// failed save is noted on the machine directory; the registry keeps serving the value from memory.
//
// The Zw calls are the kernel's view (previous mode KernelMode: no access checks, kernel handles with
// OBJ_KERNEL_HANDLE). The Nt calls, with the same signatures, are user mode's entry: handles of the current
// process, checked for the access they were opened with. Key handles are closed with ZwClose (or NtClose's
// equivalent, ObCloseHandle with UserMode). Passive level only.
#pragma once

#include <string>

#include "platform/base/status.h"
#include "platform/base/types.h"
#include "platform/kernel/object.h"
#include "platform/kernel/rtl_string.h"

inline constexpr NTSTATUS STATUS_KEY_DELETED = (NTSTATUS)0xC000017C;
inline constexpr NTSTATUS STATUS_CHILD_MUST_BE_VOLATILE = (NTSTATUS)0xC0000181;

// Value types.
inline constexpr ULONG REG_NONE = 0;
inline constexpr ULONG REG_SZ = 1;
inline constexpr ULONG REG_EXPAND_SZ = 2;
inline constexpr ULONG REG_BINARY = 3;
inline constexpr ULONG REG_DWORD = 4;
inline constexpr ULONG REG_DWORD_BIG_ENDIAN = 5;
inline constexpr ULONG REG_LINK = 6;
inline constexpr ULONG REG_MULTI_SZ = 7;
inline constexpr ULONG REG_QWORD = 11;

// Key access rights. The WOW64 view bits are accepted and ignored (there is one view).
inline constexpr ACCESS_MASK KEY_QUERY_VALUE = 0x0001;
inline constexpr ACCESS_MASK KEY_SET_VALUE = 0x0002;
inline constexpr ACCESS_MASK KEY_CREATE_SUB_KEY = 0x0004;
inline constexpr ACCESS_MASK KEY_ENUMERATE_SUB_KEYS = 0x0008;
inline constexpr ACCESS_MASK KEY_NOTIFY = 0x0010;
inline constexpr ACCESS_MASK KEY_CREATE_LINK = 0x0020;
inline constexpr ACCESS_MASK KEY_WOW64_64KEY = 0x0100;
inline constexpr ACCESS_MASK KEY_WOW64_32KEY = 0x0200;
inline constexpr ACCESS_MASK KEY_READ = 0x00020019;
inline constexpr ACCESS_MASK KEY_WRITE = 0x00020006;
inline constexpr ACCESS_MASK KEY_EXECUTE = 0x00020019;
inline constexpr ACCESS_MASK KEY_ALL_ACCESS = 0x000F003F;

// Create options and dispositions.
inline constexpr ULONG REG_OPTION_NON_VOLATILE = 0x0;
inline constexpr ULONG REG_OPTION_VOLATILE = 0x1;  // kept in memory only
inline constexpr ULONG REG_CREATED_NEW_KEY = 1;
inline constexpr ULONG REG_OPENED_EXISTING_KEY = 2;

enum KEY_INFORMATION_CLASS {
  KeyBasicInformation = 0,
};

struct KEY_BASIC_INFORMATION {
  LONGLONG LastWriteTime;
  ULONG TitleIndex;
  ULONG NameLength;  // bytes
  WCHAR Name[1];
};
using PKEY_BASIC_INFORMATION = KEY_BASIC_INFORMATION*;

inline constexpr NTSTATUS STATUS_CANNOT_DELETE = (NTSTATUS)0xC0000121;

enum KEY_VALUE_INFORMATION_CLASS {
  KeyValueBasicInformation = 0,
  KeyValueFullInformation = 1,
  KeyValuePartialInformation = 2,
};

struct KEY_VALUE_BASIC_INFORMATION {
  ULONG TitleIndex;
  ULONG Type;
  ULONG NameLength;  // bytes
  WCHAR Name[1];
};
using PKEY_VALUE_BASIC_INFORMATION = KEY_VALUE_BASIC_INFORMATION*;

struct KEY_VALUE_FULL_INFORMATION {
  ULONG TitleIndex;
  ULONG Type;
  ULONG DataOffset;  // from the start of the record, after the name, 8-byte aligned
  ULONG DataLength;
  ULONG NameLength;  // bytes
  WCHAR Name[1];
};
using PKEY_VALUE_FULL_INFORMATION = KEY_VALUE_FULL_INFORMATION*;

// A 12-byte header, then the data.
struct KEY_VALUE_PARTIAL_INFORMATION {
  ULONG TitleIndex;
  ULONG Type;
  ULONG DataLength;
  UCHAR Data[1];
};
using PKEY_VALUE_PARTIAL_INFORMATION = KEY_VALUE_PARTIAL_INFORMATION*;
static_assert(FIELD_OFFSET(KEY_VALUE_PARTIAL_INFORMATION, Data) == 12);

extern POBJECT_TYPE* CmKeyObjectType;

// Creates only the last component of the name: a missing parent gives STATUS_OBJECT_NAME_NOT_FOUND, and a
// non-volatile key under a volatile one STATUS_CHILD_MUST_BE_VOLATILE. `disposition` may be null.
NTSTATUS ZwCreateKey(PHANDLE keyHandle, ACCESS_MASK desiredAccess, POBJECT_ATTRIBUTES objectAttributes,
                     ULONG titleIndex, PUNICODE_STRING className, ULONG createOptions, PULONG disposition);
// A missing key: STATUS_OBJECT_NAME_NOT_FOUND; a path outside "\Registry": STATUS_OBJECT_PATH_NOT_FOUND;
// an empty component: STATUS_OBJECT_NAME_INVALID.
NTSTATUS ZwOpenKey(PHANDLE keyHandle, ACCESS_MASK desiredAccess, POBJECT_ATTRIBUTES objectAttributes);
// A null or empty name is the key's default value. `resultLength` always receives the size the whole
// record needs. A buffer shorter than the record's fixed part (12 bytes for partial and basic information,
// 20 for full) gives STATUS_BUFFER_TOO_SMALL and nothing is written; a buffer that holds the fixed part but
// not the rest gives STATUS_BUFFER_OVERFLOW with the fixed part filled and as much of the rest as fits. A
// missing value: STATUS_OBJECT_NAME_NOT_FOUND.
NTSTATUS ZwQueryValueKey(HANDLE keyHandle, PUNICODE_STRING valueName,
                         KEY_VALUE_INFORMATION_CLASS keyValueInformationClass, PVOID keyValueInformation,
                         ULONG length, PULONG resultLength);
// The data is stored as given, whatever the type.
NTSTATUS ZwSetValueKey(HANDLE keyHandle, PUNICODE_STRING valueName, ULONG titleIndex, ULONG type, PVOID data,
                       ULONG dataSize);
NTSTATUS ZwDeleteValueKey(HANDLE keyHandle, PUNICODE_STRING valueName);
// Values in the order they were created; past the last: STATUS_NO_MORE_ENTRIES. Size rules as for
// ZwQueryValueKey.
NTSTATUS ZwEnumerateValueKey(HANDLE keyHandle, ULONG index,
                             KEY_VALUE_INFORMATION_CLASS keyValueInformationClass, PVOID keyValueInformation,
                             ULONG length, PULONG resultLength);
// Subkeys by index, in the order of their upcased names; past the last: STATUS_NO_MORE_ENTRIES. Only basic
// information; size rules as for ZwQueryValueKey.
NTSTATUS ZwEnumerateKey(HANDLE keyHandle, ULONG index, KEY_INFORMATION_CLASS keyInformationClass,
                        PVOID keyInformation, ULONG length, PULONG resultLength);
// Deletes the key of the handle (opened with DELETE access); a key with subkeys gives STATUS_CANNOT_DELETE.
// Its handles stay open and answer STATUS_KEY_DELETED.
NTSTATUS ZwDeleteKey(HANDLE keyHandle);

NTSTATUS NtCreateKey(PHANDLE keyHandle, ACCESS_MASK desiredAccess, POBJECT_ATTRIBUTES objectAttributes,
                     ULONG titleIndex, PUNICODE_STRING className, ULONG createOptions, PULONG disposition);
NTSTATUS NtOpenKey(PHANDLE keyHandle, ACCESS_MASK desiredAccess, POBJECT_ATTRIBUTES objectAttributes);
NTSTATUS NtQueryValueKey(HANDLE keyHandle, PUNICODE_STRING valueName,
                         KEY_VALUE_INFORMATION_CLASS keyValueInformationClass, PVOID keyValueInformation,
                         ULONG length, PULONG resultLength);
NTSTATUS NtSetValueKey(HANDLE keyHandle, PUNICODE_STRING valueName, ULONG titleIndex, ULONG type, PVOID data,
                       ULONG dataSize);
NTSTATUS NtDeleteValueKey(HANDLE keyHandle, PUNICODE_STRING valueName);
NTSTATUS NtEnumerateValueKey(HANDLE keyHandle, ULONG index,
                             KEY_VALUE_INFORMATION_CLASS keyValueInformationClass, PVOID keyValueInformation,
                             ULONG length, PULONG resultLength);
NTSTATUS NtEnumerateKey(HANDLE keyHandle, ULONG index, KEY_INFORMATION_CLASS keyInformationClass,
                        PVOID keyInformation, ULONG length, PULONG resultLength);
NTSTATUS NtDeleteKey(HANDLE keyHandle);

// Keys of a physical device: its hardware key ("...\Enum\<instance id>\Device Parameters") and its driver
// (software) key ("...\Control\Class\{media class}\NNNN", the number kept in the hardware key's "Driver"
// value). Either is created when missing. The handle is a kernel handle. Another device than a physical
// one: STATUS_INVALID_DEVICE_REQUEST. Passive level only.
inline constexpr ULONG PLUGPLAY_REGKEY_DEVICE = 1;
inline constexpr ULONG PLUGPLAY_REGKEY_DRIVER = 2;
struct DEVICE_OBJECT;
NTSTATUS IoOpenDeviceRegistryKey(DEVICE_OBJECT* deviceObject, ULONG devInstKeyType, ACCESS_MASK desiredAccess,
                                 PHANDLE deviceRegKey);

namespace sim {

inline constexpr const char16_t* kCurrentUserKeyPath = u"\\Registry\\User\\S-1-5-21-1000-1000-1000-1001";

// Loads the current machine directory's hives now rather than at first use, so that what the machine
// directory notes about them is known before anything runs.
void LoadRegistry();

// Writes each hive changed since its last save to its file, atomically; a hive whose text did not change is
// not written. The registry saves on its own when it is unloaded and before the current machine directory
// changes or closes; a program that reports failed writes saves first.
void SaveRegistry();

// Forgets the registry as it is in memory, as a restart does: volatile keys are gone, handles still open
// give STATUS_KEY_DELETED, and the next use loads the hives from the machine directory again.
void UnloadRegistry();

// Failure injection: matching calls fail with `status` before they change anything.
enum class RegistryOperation {
  OpenKey,
  CreateKey,
  QueryValue,
  SetValue,
  DeleteValue,
  EnumerateValue,
  EnumerateKey,
  DeleteKey,
};
struct RegistryFailure {
  RegistryOperation operation;
  NTSTATUS status;
  std::u16string keyPath;    // full path ("\Registry\Machine\..."); empty: any key
  std::u16string valueName;  // value operations only; empty: any value
  unsigned skip = 0;         // let this many matching calls pass first
  int count = 1;             // then fail this many; negative: every one
};
void InjectRegistryFailure(const RegistryFailure& failure);
void ResetRegistryInjection();

}  // namespace sim
