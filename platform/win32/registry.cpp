/*
 * Answers the Win32 registry calls through the native key calls and translates their status to a
 * Win32 error. A key argument is either a predefined constant, which stands for a path, or a
 * handle the caller opened. UseKey opens a predefined key just for the length of a call, and
 * Release closes it again without touching a caller's own handle. The W forms do the work; the A
 * forms widen the names and go through them. No state is kept here between calls.
 */
#include "platform/win32/registry.h"

#include <algorithm>
#include <string>
#include <vector>

#include "platform/kernel/object.h"
#include "platform/kernel/rtl_string.h"
#include "platform/win32/ansi.h"
#include "platform/win32/error.h"

namespace {

// The kernel path a predefined key stands for, or null for a key the caller opened.
const char16_t* PredefinedPath(HKEY key) {
  if (key == HKEY_CLASSES_ROOT) return u"\\Registry\\Machine\\Software\\Classes";
  if (key == HKEY_LOCAL_MACHINE) return u"\\Registry\\Machine";
  if (key == HKEY_CURRENT_USER) return sim::kCurrentUserKeyPath;
  return nullptr;
}

// The predefined constants are sign-extended from 0x80000000 and up, so a bit from 31 upwards is
// set in them; the shift rules out null and small handle values before the path lookup.
bool IsPredefined(HKEY key) { return (reinterpret_cast<ULONG_PTR>(key) >> 31) != 0 && PredefinedPath(key); }

// The result points into `text` instead of copying it, so the string must outlive the native call
// that gets it. Lengths are in bytes without the terminator: "Start" gives 10.
UNICODE_STRING Counted(const std::u16string& text) {
  return UNICODE_STRING{static_cast<USHORT>(text.size() * sizeof(WCHAR)),
                        static_cast<USHORT>(text.size() * sizeof(WCHAR)), const_cast<PWSTR>(text.c_str())};
}

// STATUS_SUCCESS translates to ERROR_SUCCESS, so a status can be passed here without testing it
// first.
LSTATUS Error(NTSTATUS status) { return static_cast<LSTATUS>(RtlNtStatusToDosError(status)); }

// Opens (or, with `create`, creates) `relative` below the open key `root`, or the absolute `path`.
NTSTATUS OpenKey(HANDLE root, const std::u16string& name, ACCESS_MASK access, bool create, ULONG options,
                 HANDLE* key, ULONG* disposition) {
  UNICODE_STRING counted = Counted(name);
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &counted, OBJ_CASE_INSENSITIVE, root, nullptr);
  if (create) return NtCreateKey(key, access, &attributes, 0, nullptr, options, disposition);
  return NtOpenKey(key, access, &attributes);
}

// A handle to `key` itself, to be released with `release`: predefined keys are opened for the call.
NTSTATUS UseKey(HKEY key, ACCESS_MASK access, HANDLE* handle, bool* release) {
  *release = false;
  if (!key) return STATUS_INVALID_HANDLE;
  if (!IsPredefined(key)) {
    *handle = reinterpret_cast<HANDLE>(key);
    // `access` plays no part here: the caller's handle is passed on with the rights it was opened
    // with.
    return STATUS_SUCCESS;
  }
  NTSTATUS status = OpenKey(nullptr, PredefinedPath(key), access, false, 0, handle, nullptr);
  *release = NT_SUCCESS(status);
  return status;
}

void Release(HANDLE handle, bool release) {
  if (release) ObCloseHandle(handle, UserMode);
}

// Trailing backslashes are all dropped, so "A\B\\" becomes "A\B". A leading one is refused, and
// the test comes before the trimming, so "\" alone is refused too instead of becoming the empty
// name.
bool CleanSubKey(LPCWSTR subKey, std::u16string* out) {
  *out = subKey ? std::u16string(subKey) : std::u16string();
  if (!out->empty() && out->front() == u'\\') return false;
  while (!out->empty() && out->back() == u'\\') out->pop_back();
  return true;
}

}  // namespace

LSTATUS RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD, REGSAM desired, PHKEY result) {
  if (!result) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  std::u16string sub;
  if (!CleanSubKey(subKey, &sub)) return ERROR_BAD_PATHNAME;
  HANDLE handle;
  NTSTATUS status;
  // Below a predefined key the names are joined to one absolute path: HKEY_LOCAL_MACHINE with
  // "SYSTEM" gives "\Registry\Machine\SYSTEM". No handle to the predefined key is needed first,
  // and `desired` applies to the final key alone.
  if (const char16_t* root = IsPredefined(key) ? PredefinedPath(key) : nullptr) {
    status = OpenKey(nullptr, sub.empty() ? std::u16string(root) : root + (u"\\" + sub), desired, false, 0,
                     &handle, nullptr);
  } else if (!key) {
    return ERROR_INVALID_HANDLE;
  } else {
    status = OpenKey(reinterpret_cast<HANDLE>(key), sub, desired, false, 0, &handle, nullptr);
  }
  if (!NT_SUCCESS(status)) return Error(status);
  *result = reinterpret_cast<HKEY>(handle);
  return ERROR_SUCCESS;
}

// Walks down from `key` holding one parent handle at a time. When a component fails, the keys
// created before it stay.
LSTATUS RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD, LPWSTR, DWORD options, REGSAM desired,
                        const SECURITY_ATTRIBUTES*, PHKEY result, LPDWORD disposition) {
  if (!result) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  std::u16string sub;
  if (!CleanSubKey(subKey, &sub)) return ERROR_BAD_PATHNAME;
  HANDLE current;
  bool release;
  NTSTATUS status = UseKey(key, KEY_CREATE_SUB_KEY, &current, &release);
  if (!NT_SUCCESS(status)) return Error(status);
  // One component at a time, as only the last component of a name is ever created.
  std::vector<std::u16string> parts;
  // With "A\B" the passes take "A" (0 to 1) and "B" (2 to 3); the last one moves start past the
  // end, which stops the loop.
  for (size_t start = 0; start < sub.size();) {
    size_t end = sub.find(u'\\', start);
    if (end == std::u16string::npos) end = sub.size();
    parts.push_back(sub.substr(start, end - start));
    start = end + 1;
  }
  // One empty component makes the loop run once, so *result gets a newly opened handle with the
  // desired access and not `current`, which may be the caller's own.
  if (parts.empty()) parts.emplace_back();
  ULONG created = REG_OPENED_EXISTING_KEY;
  for (size_t i = 0; i < parts.size(); ++i) {
    const bool last = i + 1 == parts.size();
    HANDLE next;
    // Keys on the way are asked only for the right to create below them; `desired` applies to the
    // last one. Each pass overwrites `created`, so the caller is told about the last component.
    status = OpenKey(current, parts[i], last ? desired : KEY_CREATE_SUB_KEY, true, options, &next, &created);
    // The parent is let go before the status is tested, so a failure does not leave it open. On
    // the first pass `release` is false for a caller's own handle, which stays open.
    Release(current, release);
    if (!NT_SUCCESS(status)) return Error(status);
    current = next;
    // From here on `current` was opened by this loop, so the next pass has to close it.
    release = true;
  }
  *result = reinterpret_cast<HKEY>(current);
  if (disposition) *disposition = created;
  return ERROR_SUCCESS;
}

LSTATUS RegQueryValueExW(HKEY key, LPCWSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data,
                         LPDWORD dataSize) {
  // `data` without `dataSize` is refused because the buffer's room is read from *dataSize below.
  if (reserved || (data && !dataSize)) return ERROR_INVALID_PARAMETER;
  HANDLE handle;
  bool release;
  NTSTATUS status = UseKey(key, KEY_QUERY_VALUE, &handle, &release);
  if (!NT_SUCCESS(status)) return Error(status);
  const std::u16string name = valueName ? std::u16string(valueName) : std::u16string();
  UNICODE_STRING counted = Counted(name);
  constexpr ULONG kHeader = FIELD_OFFSET(KEY_VALUE_PARTIAL_INFORMATION, Data);
  const ULONG room = data ? *dataSize : 0;
  std::vector<BYTE> buffer(size_t(kHeader) + room + 8);
  ULONG needed = 0;
  status =
      NtQueryValueKey(handle, &counted, KeyValuePartialInformation, buffer.data(), kHeader + room, &needed);
  Release(handle, release);
  // An overflow is let through: the fixed part with the type and the full length is filled in even
  // when the data does not fit.
  if (!NT_SUCCESS(status) && status != STATUS_BUFFER_OVERFLOW) return Error(status);
  const auto* info = reinterpret_cast<const KEY_VALUE_PARTIAL_INFORMATION*>(buffer.data());
  if (type) *type = info->Type;
  const DWORD length = info->DataLength;
  if (dataSize) *dataSize = length;
  // A size query succeeds here even though its room of 0 made a value with data overflow.
  if (!data) return ERROR_SUCCESS;
  // A 10-byte value asked for with room for 4 leaves `data` untouched and *dataSize at 10.
  if (status == STATUS_BUFFER_OVERFLOW) return ERROR_MORE_DATA;
  std::copy(info->Data, info->Data + length, data);
  return ERROR_SUCCESS;
}

LSTATUS RegSetValueExW(HKEY key, LPCWSTR valueName, DWORD, DWORD type, const BYTE* data, DWORD dataSize) {
  HANDLE handle;
  bool release;
  NTSTATUS status = UseKey(key, KEY_SET_VALUE, &handle, &release);
  if (!NT_SUCCESS(status)) return Error(status);
  // A null name becomes the empty one, which names the key's default value.
  const std::u16string name = valueName ? std::u16string(valueName) : std::u16string();
  UNICODE_STRING counted = Counted(name);
  status = NtSetValueKey(handle, &counted, 0, type, const_cast<BYTE*>(data), dataSize);
  Release(handle, release);
  return Error(status);
}

LSTATUS RegDeleteValueW(HKEY key, LPCWSTR valueName) {
  HANDLE handle;
  bool release;
  NTSTATUS status = UseKey(key, KEY_SET_VALUE, &handle, &release);
  if (!NT_SUCCESS(status)) return Error(status);
  const std::u16string name = valueName ? std::u16string(valueName) : std::u16string();
  UNICODE_STRING counted = Counted(name);
  status = NtDeleteValueKey(handle, &counted);
  Release(handle, release);
  return Error(status);
}

LSTATUS RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, LPDWORD nameSize, LPDWORD reserved, LPWSTR,
                      LPDWORD classSize, PVOID) {
  if (reserved || !name || !nameSize) return ERROR_INVALID_PARAMETER;
  if (classSize) *classSize = 0;
  HANDLE handle;
  bool release;
  NTSTATUS status = UseKey(key, KEY_ENUMERATE_SUB_KEYS, &handle, &release);
  if (!NT_SUCCESS(status)) return Error(status);
  constexpr ULONG kHeader = FIELD_OFFSET(KEY_BASIC_INFORMATION, Name);
  std::vector<BYTE> buffer(kHeader + 512 * sizeof(WCHAR));
  ULONG needed = 0;
  status = NtEnumerateKey(handle, index, KeyBasicInformation, buffer.data(), ULONG(buffer.size()), &needed);
  Release(handle, release);
  if (status == STATUS_NO_MORE_ENTRIES) return ERROR_NO_MORE_ITEMS;
  if (!NT_SUCCESS(status)) return Error(status);
  const auto* info = reinterpret_cast<const KEY_BASIC_INFORMATION*>(buffer.data());
  const DWORD length = info->NameLength / sizeof(WCHAR);
  // The terminator needs room too: a 5-character name wants *nameSize to be at least 6 and sets it
  // to 5. When the room is too small, *nameSize keeps the caller's value.
  if (length + 1 > *nameSize) return ERROR_MORE_DATA;
  std::copy(info->Name, info->Name + length, name);
  name[length] = 0;
  *nameSize = length;
  return ERROR_SUCCESS;
}

LSTATUS RegDeleteKeyW(HKEY key, LPCWSTR subKey) {
  std::u16string sub;
  if (!CleanSubKey(subKey, &sub)) return ERROR_BAD_PATHNAME;
  // An empty name would open `key` itself below, and the call would delete that.
  if (sub.empty()) return ERROR_INVALID_PARAMETER;
  HKEY target;
  LSTATUS result = RegOpenKeyExW(key, sub.c_str(), 0, DELETE, &target);
  if (result != ERROR_SUCCESS) return result;
  NTSTATUS status = NtDeleteKey(reinterpret_cast<HANDLE>(target));
  // The handle is closed whether or not the deletion worked; `status` already holds the outcome.
  RegCloseKey(target);
  return status == STATUS_CANNOT_DELETE ? ERROR_ACCESS_DENIED : Error(status);
}

LSTATUS RegCloseKey(HKEY key) {
  // No handle stands behind a predefined key, so there is nothing to close.
  if (IsPredefined(key)) return ERROR_SUCCESS;
  if (!key) return ERROR_INVALID_HANDLE;
  return Error(ObCloseHandle(reinterpret_cast<HANDLE>(key), UserMode));
}

LSTATUS RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD options, REGSAM desired, PHKEY result) {
  const std::u16string wide = sim::WidenAnsi(subKey);
  return RegOpenKeyExW(key, subKey ? wide.c_str() : nullptr, options, desired, result);
}

LSTATUS RegCreateKeyExA(HKEY key, LPCSTR subKey, DWORD reserved, LPSTR, DWORD options, REGSAM desired,
                        const SECURITY_ATTRIBUTES* securityAttributes, PHKEY result, LPDWORD disposition) {
  const std::u16string wide = sim::WidenAnsi(subKey);
  return RegCreateKeyExW(key, subKey ? wide.c_str() : nullptr, reserved, nullptr, options, desired,
                         securityAttributes, result, disposition);
}

// Fetches the stored bytes whole before answering, because the ANSI size is known only after the
// conversion: "AB" with its terminator is 6 bytes stored and 3 answered.
LSTATUS RegQueryValueExA(HKEY key, LPCSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data,
                         LPDWORD dataSize) {
  if (data && !dataSize) return ERROR_INVALID_PARAMETER;
  const std::u16string wideName = sim::WidenAnsi(valueName);
  LPCWSTR name = valueName ? wideName.c_str() : nullptr;
  DWORD storedType = 0;
  DWORD storedSize = 0;
  LSTATUS status = RegQueryValueExW(key, name, reserved, &storedType, nullptr, &storedSize);
  if (status != ERROR_SUCCESS) return status;
  std::vector<BYTE> stored(storedSize);
  // For an empty value stored.data() may be null, which makes this a second size query that
  // succeeds as well.
  status = RegQueryValueExW(key, name, reserved, &storedType, stored.data(), &storedSize);
  if (status != ERROR_SUCCESS) return status;
  std::vector<BYTE> answer;
  if (storedType == REG_SZ || storedType == REG_EXPAND_SZ || storedType == REG_MULTI_SZ) {
    // Joins two bytes, low byte first, to one character: 0x41 0x00 gives 0x0041. An odd last byte
    // is left out, as i + 1 must lie inside the value.
    for (DWORD i = 0; i + 1 < storedSize; i += 2) {
      WCHAR c = WCHAR(stored[i] | (stored[i + 1] << 8));
      answer.push_back(static_cast<BYTE>(sim::AnsiFromWide(c)));
    }
  } else {
    answer = std::move(stored);
  }
  if (type) *type = storedType;
  if (!dataSize) return ERROR_SUCCESS;
  const DWORD needed = DWORD(answer.size());
  // *type is filled by now, so a caller whose buffer is too small learns it along with the size.
  if (data && *dataSize < needed) {
    *dataSize = needed;
    return ERROR_MORE_DATA;
  }
  if (data) std::copy(answer.begin(), answer.end(), data);
  *dataSize = needed;
  return ERROR_SUCCESS;
}
