// A module's version record: the fixed part of a version resource, which a module gives as the exported
// VS_FIXEDFILEINFO named kModuleVersionRecord. GetFileVersionInfoA fills a whole VS_VERSIONINFO block
// around that record (header, key "VS_VERSION_INFO", the record); VerQueryValueA of the root block "\"
// points at the record inside it.
#pragma once

#include "platform/base/types.h"

struct VS_FIXEDFILEINFO {
  DWORD dwSignature;  // 0xFEEF04BD
  DWORD dwStrucVersion;
  DWORD dwFileVersionMS;
  DWORD dwFileVersionLS;
  DWORD dwProductVersionMS;
  DWORD dwProductVersionLS;
  DWORD dwFileFlagsMask;
  DWORD dwFileFlags;
  DWORD dwFileOS;
  DWORD dwFileType;
  DWORD dwFileSubtype;
  DWORD dwFileDateMS;
  DWORD dwFileDateLS;
};
inline constexpr DWORD VS_FFI_SIGNATURE = 0xFEEF04BD;
inline constexpr DWORD VOS_NT_WINDOWS32 = 0x00040004;
inline constexpr char kModuleVersionRecord[] = "RvModuleVersion";

// The size of the module's version block, 0 without a record (ERROR_RESOURCE_TYPE_NOT_FOUND) or module.
DWORD GetFileVersionInfoSizeA(LPCSTR fileName, LPDWORD handle);
BOOL GetFileVersionInfoA(LPCSTR fileName, DWORD handle, DWORD size, LPVOID data);
// Only the root block "\": the fixed record.
BOOL VerQueryValueA(LPCVOID block, LPCSTR subBlock, LPVOID* buffer, UINT* length);
