/*
 * Builds and reads a minimal version resource block around the fixed record that a module exports.
 * The size and fill calls both go through ReadRecord, which loads the module, copies the record
 * out and unloads it again. VerQueryValueA works only on the finished block: it checks the header,
 * key and signature, then returns a pointer into the caller's memory.
 */
#include "platform/win32/version_info.h"

#include <cstddef>
#include <cstring>

#include "platform/win32/error.h"
#include "platform/win32/module.h"

namespace {

inline constexpr DWORD ERROR_RESOURCE_TYPE_NOT_FOUND = 1813;
inline constexpr char16_t kRootKey[] = u"VS_VERSION_INFO";

// The root block as a resource lays it out: length, value length and type words, the key, padding to a
// 32-bit boundary, then the fixed record. The module gives no string or variable children.
struct VersionBlockHeader {
  WORD wLength;
  WORD wValueLength;
  WORD wType;  // 0: binary value
  char16_t szKey[sizeof(kRootKey) / sizeof(char16_t)];
};
// The header takes 6 bytes of words and 32 of key, 38 in all, which rounds up to 40; with the
// 52-byte record the block is 92 bytes.
inline constexpr size_t kValueOffset = (sizeof(VersionBlockHeader) + 3) & ~size_t(3);
inline constexpr size_t kBlockSize = kValueOffset + sizeof(VS_FIXEDFILEINFO);

// The module's record, read with the module loaded only for the moment.
bool ReadRecord(LPCSTR fileName, VS_FIXEDFILEINFO* record) {
  HMODULE module = fileName ? LoadLibraryA(fileName) : nullptr;
  if (!module) return false;
  const auto* found = reinterpret_cast<const VS_FIXEDFILEINFO*>(GetProcAddress(module, kModuleVersionRecord));
  // The record lies in the module's own memory, so it must be copied before FreeLibrary.
  if (found) *record = *found;
  FreeLibrary(module);
  // Set after FreeLibrary, so that call cannot replace the error.
  if (!found) SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
  return found != nullptr;
}

}  // namespace

DWORD GetFileVersionInfoSizeA(LPCSTR fileName, LPDWORD handle) {
  if (handle) *handle = 0;
  VS_FIXEDFILEINFO record;
  return ReadRecord(fileName, &record) ? DWORD(kBlockSize) : 0;
}

BOOL GetFileVersionInfoA(LPCSTR fileName, DWORD, DWORD size, LPVOID data) {
  if (!data || size < kBlockSize) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  VS_FIXEDFILEINFO record;
  if (!ReadRecord(fileName, &record)) return FALSE;
  auto* bytes = static_cast<unsigned char*>(data);
  std::memset(bytes, 0, kBlockSize);
  VersionBlockHeader header{WORD(kBlockSize), WORD(sizeof(record)), 0, {}};
  std::memcpy(header.szKey, kRootKey, sizeof(kRootKey));
  std::memcpy(bytes, &header, sizeof(header));
  std::memcpy(bytes + kValueOffset, &record, sizeof(record));
  return TRUE;
}

BOOL VerQueryValueA(LPCVOID block, LPCSTR subBlock, LPVOID* buffer, UINT* length) {
  if (!block || !subBlock || !buffer || std::strcmp(subBlock, "\\") != 0) return FALSE;
  VersionBlockHeader header;
  std::memcpy(&header, block, sizeof(header));
  if (header.wLength < kBlockSize || header.wValueLength != sizeof(VS_FIXEDFILEINFO) ||
      std::memcmp(header.szKey, kRootKey, sizeof(kRootKey)) != 0)
    return FALSE;
  // The result points into the block and lasts only as long as the caller keeps that block.
  auto* value = const_cast<unsigned char*>(static_cast<const unsigned char*>(block)) + kValueOffset;
  DWORD signature = 0;
  std::memcpy(&signature, value, sizeof(signature));
  if (signature != VS_FFI_SIGNATURE) return FALSE;
  *buffer = value;
  if (length) *length = sizeof(VS_FIXEDFILEINFO);
  return TRUE;
}
