/*
 * Writes and removes the registry entries of the COM class and of the ASIO driver. Registering and
 * unregistering both begin with Identify, which yields the module path and the class id text or
 * ends the call before any registry change. Registering keeps a class entry that already points to
 * this module and otherwise rebuilds it, while the driver entry is written anew each time;
 * unregistering deletes both trees. From there on errors are gathered in a flag, so that the
 * remaining steps are still tried.
 */
#include "asio/registration.h"

#include <string>
#include <vector>

#include "platform/win32/com.h"
#include "platform/win32/error.h"

namespace {

constexpr DWORD kPathChars = 360;

std::u16string Lowered(std::u16string text) {
  for (char16_t& c : text)
    if (c >= u'A' && c <= u'Z') c = char16_t(c - u'A' + u'a');
  return text;
}

bool KeyExists(HKEY root, const std::u16string& path) {
  HKEY key;
  if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

// The module's lower-cased path and the class id's text, or the registration's error code.
int Identify(REFCLSID clsid, HMODULE module, std::u16string* path, std::u16string* classText) {
  WCHAR buffer[kPathChars];
  const DWORD length = GetModuleFileNameW(module, buffer, kPathChars);
  // A full buffer means the path was cut short, so a length of 360 is refused as well as 0.
  if (length == 0 || length >= kPathChars) return kRegNoModulePath;
  *path = Lowered(std::u16string(buffer, length));
  LPOLESTR text = nullptr;
  if (StringFromCLSID(clsid, &text) != S_OK || !text) return kRegNoClassText;
  *classText = text;
  CoTaskMemFree(text);
  return 0;
}

// Lists the tree in post-order and deletes nothing yet, so the enumeration index does not shift
// under the loop: A with A\B and A\B\C gives A\B\C, A\B, A. The names stay relative to `parent`,
// as RegDeleteKeyTree needs them. A branch that cannot be opened is left out and sets `failed`.
void CollectTree(HKEY parent, const std::u16string& name, std::vector<std::u16string>* deepestFirst,
                 bool* failed) {
  HKEY key;
  if (RegOpenKeyExW(parent, name.c_str(), 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) {
    *failed = true;
    return;
  }
  for (DWORD index = 0;; ++index) {
    WCHAR subName[kPathChars];
    DWORD size = kPathChars;
    const LSTATUS status = RegEnumKeyExW(key, index, subName, &size, nullptr, nullptr, nullptr, nullptr);
    if (status == ERROR_NO_MORE_ITEMS) break;
    if (status != ERROR_SUCCESS) {
      *failed = true;
      break;
    }
    CollectTree(parent, name + u"\\" + std::u16string(subName, size), deepestFirst, failed);
  }
  RegCloseKey(key);
  deepestFirst->push_back(name);
}

}  // namespace

// An existing key is left untouched and counts as success. `path` itself is not created: if it
// cannot be opened, the answer is -1.
int RegCreateSubKey(HKEY root, LPCWSTR path, LPCWSTR name) {
  const std::u16string full = std::u16string(path) + u"\\" + name;
  if (KeyExists(root, full)) return 0;
  HKEY parent, key;
  if (RegOpenKeyExW(root, path, 0, KEY_ALL_ACCESS, &parent) != ERROR_SUCCESS) return -1;
  const LSTATUS status = RegCreateKeyExW(parent, name, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
  RegCloseKey(parent);
  if (status != ERROR_SUCCESS) return -1;
  RegCloseKey(key);
  return 0;
}

int RegSetStringValue(HKEY root, LPCWSTR path, LPCWSTR valueName, LPCWSTR text) {
  HKEY key;
  if (RegOpenKeyExW(root, path, 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) return -1;
  const std::u16string value(text);
  // The size is in bytes and includes the terminator: "Apartment" has 9 characters, so (9 + 1) * 2
  // = 20.
  const LSTATUS status = RegSetValueExW(key, valueName, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                                        DWORD((value.size() + 1) * sizeof(WCHAR)));
  RegCloseKey(key);
  return status == ERROR_SUCCESS ? 0 : -1;
}

int RegDeleteKeyTree(HKEY parent, LPCWSTR name) {
  std::vector<std::u16string> keys;
  bool failed = false;
  CollectTree(parent, name, &keys, &failed);
  // RegDeleteKeyW refuses a key that still has subkeys, hence the order of the list; a failed
  // deletion is noted and the others are still tried.
  for (const std::u16string& key : keys)
    if (RegDeleteKeyW(parent, key.c_str()) != ERROR_SUCCESS) failed = true;
  return failed ? -1 : 0;
}

int RegisterAsioServer(REFCLSID clsid, HMODULE module) {
  std::u16string path, classText;
  if (int error = Identify(clsid, module, &path, &classText)) return error;
  const std::u16string classKey = u"CLSID\\" + classText;
  const std::u16string serverKey = classKey + u"\\InprocServer32";
  bool failed = false;

  bool keepClass = false;
  if (KeyExists(HKEY_CLASSES_ROOT, classKey)) {
    HKEY key;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, serverKey.c_str(), 0, KEY_READ, &key) == ERROR_SUCCESS) {
      // Zeroed, with one character held back from the size (720 - 2 = 718 bytes), so the text ends
      // in a null even if it was stored without one. A longer value makes the query fail, and the
      // class is then rebuilt.
      WCHAR stored[kPathChars] = {};
      DWORD size = sizeof stored - sizeof(WCHAR);
      DWORD type = 0;
      if (RegQueryValueExW(key, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(stored), &size) ==
              ERROR_SUCCESS &&
          type == REG_SZ)
        keepClass = Lowered(std::u16string(stored)) == path;
      RegCloseKey(key);
    }
    if (!keepClass && RegDeleteKeyTree(HKEY_CLASSES_ROOT, classKey.c_str()) != 0) failed = true;
  }
  if (!keepClass) {
    // The |= evaluates its right side each time, so a failure does not skip the later writes. Keys
    // come before their values because RegSetStringValue only opens existing keys.
    failed |= RegCreateSubKey(HKEY_CLASSES_ROOT, u"CLSID", classText.c_str()) != 0;
    failed |= RegSetStringValue(HKEY_CLASSES_ROOT, classKey.c_str(), nullptr, kAsioDriverRegistrationName) != 0;
    failed |= RegCreateSubKey(HKEY_CLASSES_ROOT, classKey.c_str(), u"InprocServer32") != 0;
    failed |= RegSetStringValue(HKEY_CLASSES_ROOT, serverKey.c_str(), nullptr, path.c_str()) != 0;
    failed |= RegSetStringValue(HKEY_CLASSES_ROOT, serverKey.c_str(), u"ThreadingModel", u"Apartment") != 0;
  }

  const std::u16string driverKey = std::u16string(u"SOFTWARE\\ASIO\\") + kAsioDriverRegistrationName;
  // The parent key has to exist before the driver's key can be created under it. An old driver
  // entry is deleted whole, so that none of its values survive.
  if (!KeyExists(HKEY_LOCAL_MACHINE, u"SOFTWARE\\ASIO")) {
    failed |= RegCreateSubKey(HKEY_LOCAL_MACHINE, u"SOFTWARE", u"ASIO") != 0;
  } else if (KeyExists(HKEY_LOCAL_MACHINE, driverKey)) {
    failed |= RegDeleteKeyTree(HKEY_LOCAL_MACHINE, driverKey.c_str()) != 0;
  }
  failed |= RegCreateSubKey(HKEY_LOCAL_MACHINE, u"SOFTWARE\\ASIO", kAsioDriverRegistrationName) != 0;
  failed |= RegSetStringValue(HKEY_LOCAL_MACHINE, driverKey.c_str(), u"CLSID", classText.c_str()) != 0;
  failed |= RegSetStringValue(HKEY_LOCAL_MACHINE, driverKey.c_str(), u"Description",
                              kAsioDriverRegistrationName) != 0;
  return failed ? kRegWriteFailed : 0;
}

int UnregisterAsioServer(REFCLSID clsid, HMODULE module) {
  std::u16string path, classText;
  if (int error = Identify(clsid, module, &path, &classText)) return error;
  bool failed = false;
  const std::u16string classKey = u"CLSID\\" + classText;
  // A tree that is not there is no error, so unregistering a second time gives 0 again.
  if (KeyExists(HKEY_CLASSES_ROOT, classKey)) failed |= RegDeleteKeyTree(HKEY_CLASSES_ROOT, classKey.c_str()) != 0;
  const std::u16string driverKey = std::u16string(u"SOFTWARE\\ASIO\\") + kAsioDriverRegistrationName;
  if (KeyExists(HKEY_LOCAL_MACHINE, driverKey))
    failed |= RegDeleteKeyTree(HKEY_LOCAL_MACHINE, driverKey.c_str()) != 0;
  return failed ? kRegWriteFailed : 0;
}
