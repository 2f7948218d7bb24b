#include "platform/win32/version_info.h"

#include <cstring>

#include "platform/win32/error.h"
#include "platform/win32/module.h"

namespace {

inline constexpr DWORD ERROR_RESOURCE_TYPE_NOT_FOUND = 1813;

// The module's record, read with the module loaded only for the moment.
bool ReadRecord(LPCSTR fileName, VS_FIXEDFILEINFO* record) {
  HMODULE module = fileName ? LoadLibraryA(fileName) : nullptr;
  if (!module) return false;
  const auto* found = reinterpret_cast<const VS_FIXEDFILEINFO*>(GetProcAddress(module, kModuleVersionRecord));
  if (found) *record = *found;
  FreeLibrary(module);
  if (!found) SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
  return found != nullptr;
}

}  // namespace

DWORD GetFileVersionInfoSizeA(LPCSTR fileName, LPDWORD handle) {
  if (handle) *handle = 0;
  VS_FIXEDFILEINFO record;
  return ReadRecord(fileName, &record) ? DWORD(sizeof(record)) : 0;
}

BOOL GetFileVersionInfoA(LPCSTR fileName, DWORD, DWORD size, LPVOID data) {
  VS_FIXEDFILEINFO record;
  if (!data || size < sizeof(record)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  if (!ReadRecord(fileName, &record)) return FALSE;
  std::memcpy(data, &record, sizeof(record));
  return TRUE;
}

BOOL VerQueryValueA(LPCVOID block, LPCSTR subBlock, LPVOID* buffer, UINT* length) {
  if (!block || !subBlock || !buffer || std::strcmp(subBlock, "\\") != 0 ||
      static_cast<const VS_FIXEDFILEINFO*>(block)->dwSignature != VS_FFI_SIGNATURE)
    return FALSE;
  *buffer = const_cast<LPVOID>(block);
  if (length) *length = sizeof(VS_FIXEDFILEINFO);
  return TRUE;
}
