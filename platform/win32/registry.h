// The registry as user mode sees it: HKEY_CLASSES_ROOT, HKEY_LOCAL_MACHINE ("\Registry\Machine") and
// HKEY_CURRENT_USER (the simulated user's key, sim::kCurrentUserKeyPath), over the same registry as the
// kernel's view (platform/kernel/registry.h). The calls return their Win32 error and leave the last error
// alone.
#pragma once

#include "platform/base/types.h"
#include "platform/kernel/registry.h"
#include "platform/win32/types.h"

struct HKEY__;
using HKEY = HKEY__*;
using PHKEY = HKEY*;
using LSTATUS = LONG;
using REGSAM = ACCESS_MASK;

// The machine's classes (COM registrations), "\Registry\Machine\Software\Classes"; no per-user part.
inline const HKEY HKEY_CLASSES_ROOT =
    reinterpret_cast<HKEY>(static_cast<LONG_PTR>(static_cast<LONG>(0x80000000)));
inline const HKEY HKEY_CURRENT_USER =
    reinterpret_cast<HKEY>(static_cast<LONG_PTR>(static_cast<LONG>(0x80000001)));
inline const HKEY HKEY_LOCAL_MACHINE =
    reinterpret_cast<HKEY>(static_cast<LONG_PTR>(static_cast<LONG>(0x80000002)));

// `subKey` null or empty opens `key` itself once more; a trailing backslash is ignored, a leading one gives
// ERROR_BAD_PATHNAME. A missing key: ERROR_FILE_NOT_FOUND.
LSTATUS RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD options, REGSAM desired, PHKEY result);
// Creates every missing key on the way. `disposition` (may be null) tells whether the last one was new.
LSTATUS RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD reserved, LPWSTR className, DWORD options,
                        REGSAM desired, const SECURITY_ATTRIBUTES* securityAttributes, PHKEY result,
                        LPDWORD disposition);
// With `data` null and `dataSize` set: the size only. A buffer too small: ERROR_MORE_DATA with the size
// needed in *dataSize. Strings come back as stored (a missing terminator is not added). A missing value:
// ERROR_FILE_NOT_FOUND.
LSTATUS RegQueryValueExW(HKEY key, LPCWSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data,
                         LPDWORD dataSize);
LSTATUS RegSetValueExW(HKEY key, LPCWSTR valueName, DWORD reserved, DWORD type, const BYTE* data,
                       DWORD dataSize);
LSTATUS RegDeleteValueW(HKEY key, LPCWSTR valueName);
// The index-th subkey's name (in the order of the upcased names) into `name` of *nameSize characters; on
// success *nameSize is its length without the terminator. Too small: ERROR_MORE_DATA. Past the last:
// ERROR_NO_MORE_ITEMS. `className` and `lastWriteTime` are not filled.
LSTATUS RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, LPDWORD nameSize, LPDWORD reserved,
                      LPWSTR className, LPDWORD classSize, PVOID lastWriteTime);
// Deletes the subkey, which must have no subkeys of its own (else ERROR_ACCESS_DENIED).
LSTATUS RegDeleteKeyW(HKEY key, LPCWSTR subKey);
LSTATUS RegCloseKey(HKEY key);

// The ANSI forms: names widened; a string value comes back one byte per character, its size counted in
// bytes (a stored value without terminator stays without one).
LSTATUS RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD options, REGSAM desired, PHKEY result);
LSTATUS RegCreateKeyExA(HKEY key, LPCSTR subKey, DWORD reserved, LPSTR className, DWORD options,
                        REGSAM desired, const SECURITY_ATTRIBUTES* securityAttributes, PHKEY result,
                        LPDWORD disposition);
LSTATUS RegQueryValueExA(HKEY key, LPCSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data,
                         LPDWORD dataSize);
