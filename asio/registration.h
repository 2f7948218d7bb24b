// The registry entries that let hosts find the driver: the COM class under HKEY_CLASSES_ROOT\CLSID and
// the driver's entry under HKEY_LOCAL_MACHINE\SOFTWARE\ASIO.
#pragma once

#include "platform/base/guid.h"
#include "platform/win32/module.h"
#include "platform/win32/registry.h"

inline constexpr int kRegNoModule = -101;
inline constexpr int kRegNoModulePath = -102;
inline constexpr int kRegNoClassText = -103;
inline constexpr int kRegWriteFailed = -105;  // a key or value could not be written or deleted

inline constexpr char16_t kAsioDriverRegistrationName[] = u"Orlo Pirel Tessary ASIO device (x64)";

int RegisterAsioServer(REFCLSID clsid, HMODULE module);
int UnregisterAsioServer(REFCLSID clsid, HMODULE module);

// 0 when the key exists or was created under root\path; -1 otherwise.
int RegCreateSubKey(HKEY root, LPCWSTR path, LPCWSTR name);
// Sets a REG_SZ value (null name: the default value), stored with its terminator; 0 or -1.
int RegSetStringValue(HKEY root, LPCWSTR path, LPCWSTR valueName, LPCWSTR text);
// Deletes parent\name with every key below it, deepest first; 0 or -1.
int RegDeleteKeyTree(HKEY parent, LPCWSTR name);
