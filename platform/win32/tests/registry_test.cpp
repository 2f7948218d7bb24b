/*
 * Checks the user-mode registry calls against the kernel's Zw calls on the same temporary machine,
 * so that what one side writes the other must read. The fixture makes the machine current, then
 * creates a client process, and each test enters that process with a ProcessScope before it uses
 * the Reg functions. Two tests unload the registry midway, so that what they read next has to come
 * from the machine's files and not from memory.
 */
#include "platform/win32/registry.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "platform/kernel/registry.h"
#include "platform/machine/machine_directory.h"
#include "platform/win32/error.h"
#include "platform/win32/process.h"

namespace {

// Lengths are in bytes, so "enabled" gives 14, and USHORT limits a name to 32767 characters. The
// result only points at the text, which must outlive it; no ending null is needed.
UNICODE_STRING Counted(std::u16string_view text) {
  return UNICODE_STRING{static_cast<USHORT>(text.size() * 2), static_cast<USHORT>(text.size() * 2),
                        const_cast<PWSTR>(text.data())};
}

class UserRegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    machine_ = sim::MachineDirectory::CreateTemporary();
    sim::SetCurrentMachineDirectory(machine_.get());
    client_ = sim::CreateUserProcess("panel");
  }
  // Undone in reverse: the process ends first, and the registry is unloaded while the machine
  // directory is still current. The directories themselves are freed with the fixture's members.
  void TearDown() override {
    sim::EndUserProcess(client_);
    sim::UnloadRegistry();
    sim::SetCurrentMachineDirectory(nullptr);
  }

  // The kernel's view: creates the key (its parent must exist) and sets a value.
  static void KernelWrite(const std::u16string& path, const std::u16string& valueName, ULONG type,
                          const void* data, ULONG size) {
    UNICODE_STRING name = Counted(path);
    OBJECT_ATTRIBUTES attributes;
    // The attributes hold a pointer to name, and name points into path, so both must live until
    // ZwCreateKey returns.
    InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr,
                               nullptr);
    HANDLE key;
    // A failed ASSERT leaves only this helper; the calling test goes on.
    ASSERT_EQ(ZwCreateKey(&key, KEY_ALL_ACCESS, &attributes, 0, nullptr, REG_OPTION_NON_VOLATILE, nullptr),
              STATUS_SUCCESS);
    UNICODE_STRING value = Counted(valueName);
    ASSERT_EQ(ZwSetValueKey(key, &value, 0, type, const_cast<void*>(data), size), STATUS_SUCCESS);
    ZwClose(key);
  }

  std::unique_ptr<sim::MachineDirectory> machine_;
  // A second object on machine_'s root. It is a member because it must live until TearDown stops
  // it being the current machine.
  std::unique_ptr<sim::MachineDirectory> reopened_;
  PEPROCESS client_ = nullptr;
};

TEST_F(UserRegistryTest, AValueTheKernelWroteIsReadByUserModeAfterTheMachineIsReopened) {
  const BYTE latency[4] = {4, 0, 0, 0};
  KernelWrite(u"\\Registry\\Machine\\Software\\Ravone", u"ASIOMLDataLatency", REG_BINARY, latency, 4);
  // Unloaded before the machine is opened again, so the value read below comes from the files.
  sim::UnloadRegistry();
  reopened_ = sim::MachineDirectory::Open(machine_->Root());
  sim::SetCurrentMachineDirectory(reopened_.get());

  sim::ProcessScope scope(client_);
  HKEY key;
  // The path differs in case and ends in a backslash, and both are accepted; a leading backslash
  // is refused further down.
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\ravone\\", 0, KEY_READ, &key), ERROR_SUCCESS);
  DWORD type = 0, size = 0;
  EXPECT_EQ(RegQueryValueExW(key, u"asiomldatalatency", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_BINARY);
  EXPECT_EQ(size, 4u);
  BYTE data[4] = {};
  // Two bytes are too few for four: the call fails but sets size to 4, which the next call then
  // passes as its buffer size and succeeds.
  size = 2;
  EXPECT_EQ(RegQueryValueExW(key, u"ASIOMLDataLatency", nullptr, &type, data, &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, 4u);
  EXPECT_EQ(RegQueryValueExW(key, u"ASIOMLDataLatency", nullptr, &type, data, &size), ERROR_SUCCESS);
  EXPECT_EQ(std::memcmp(data, latency, 4), 0);
  EXPECT_EQ(RegQueryValueExW(key, u"Missing", nullptr, &type, data, &size), LSTATUS(ERROR_FILE_NOT_FOUND));

  const DWORD value = 1;
  EXPECT_EQ(RegSetValueExW(key, u"Written", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4),
            LSTATUS(ERROR_ACCESS_DENIED));  // opened for reading
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(key), LSTATUS(ERROR_INVALID_HANDLE));
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"\\Software", 0, KEY_READ, &key), LSTATUS(ERROR_BAD_PATHNAME));
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Nobody", 0, KEY_READ, &key),
            LSTATUS(ERROR_FILE_NOT_FOUND));
}

TEST_F(UserRegistryTest, CreateMakesEveryMissingKeyAndTheCurrentUserHasAKeyOfItsOwn) {
  sim::ProcessScope scope(client_);
  HKEY key;
  DWORD disposition = 0;
  // Missing parents are made on the way, unlike in KernelWrite, and the disposition tells about
  // the last key of the path.
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Ravone\\Hook", 0, nullptr, REG_OPTION_NON_VOLATILE,
                            KEY_ALL_ACCESS | KEY_WOW64_64KEY, nullptr, &key, &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, DWORD(REG_CREATED_NEW_KEY));
  const DWORD enabled = 1;
  ASSERT_EQ(RegSetValueExW(key, u"Enabled", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&enabled), 4),
            ERROR_SUCCESS);
  RegCloseKey(key);
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Ravone\\Hook", 0, nullptr, 0, KEY_READ, nullptr,
                            &key, &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, DWORD(REG_OPENED_EXISTING_KEY));
  RegCloseKey(key);

  // The kernel sees the same value under the user's own key.
  std::u16string path = std::u16string(sim::kCurrentUserKeyPath) + u"\\Software\\Ravone\\Hook";
  UNICODE_STRING name = Counted(path);
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &name, OBJ_KERNEL_HANDLE, nullptr, nullptr);
  HANDLE kernelKey;
  ASSERT_EQ(ZwOpenKey(&kernelKey, KEY_READ, &attributes), STATUS_SUCCESS);
  UNICODE_STRING valueName = Counted(u"enabled");
  // The partial information has a 12-byte header, so 16 bytes just hold it and the DWORD. Data[0]
  // is the value's low byte.
  BYTE buffer[16];
  ULONG result;
  ASSERT_EQ(
      ZwQueryValueKey(kernelKey, &valueName, KeyValuePartialInformation, buffer, sizeof buffer, &result),
      STATUS_SUCCESS);
  EXPECT_EQ(reinterpret_cast<PKEY_VALUE_PARTIAL_INFORMATION>(buffer)->Data[0], 1);
  ZwClose(kernelKey);

  // Opened again for all access, because the handle before it was for reading only and a value is
  // to be deleted.
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Ravone\\Hook", 0, KEY_ALL_ACCESS, &key),
            ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteValueW(key, u"ENABLED"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteValueW(key, u"Enabled"), LSTATUS(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(RegQueryValueExW(key, u"Enabled", nullptr, nullptr, nullptr, nullptr),
            LSTATUS(ERROR_FILE_NOT_FOUND));
  RegCloseKey(key);
}

TEST_F(UserRegistryTest, SubkeysAreListedByIndexAndOnlyAKeyWithoutSubkeysIsDeleted) {
  sim::ProcessScope scope(client_);
  HKEY key;
  // Beta is made before alpha, yet alpha is listed first: the order is by name without regard to
  // case, neither by creation nor by character code, where B comes before a.
  for (const char16_t* path : {u"SOFTWARE\\ASIO\\Beta", u"SOFTWARE\\ASIO\\alpha\\Inner"}) {
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(key);
  }
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\ASIO", 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
  WCHAR name[16];
  DWORD size = 16;
  ASSERT_EQ(RegEnumKeyExW(key, 0, name, &size, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(std::u16string(name, size), u"alpha");
  // Beta needs five characters with its null, so four are too few. size is both input and output
  // and has to be set before each call.
  size = 4;
  EXPECT_EQ(RegEnumKeyExW(key, 1, name, &size, nullptr, nullptr, nullptr, nullptr), LSTATUS(ERROR_MORE_DATA));
  size = 16;
  ASSERT_EQ(RegEnumKeyExW(key, 1, name, &size, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(std::u16string(name), u"Beta");
  size = 16;
  EXPECT_EQ(RegEnumKeyExW(key, 2, name, &size, nullptr, nullptr, nullptr, nullptr),
            LSTATUS(ERROR_NO_MORE_ITEMS));

  // alpha still holds Inner, so it is refused until Inner is deleted.
  EXPECT_EQ(RegDeleteKeyW(key, u"alpha"), LSTATUS(ERROR_ACCESS_DENIED));
  EXPECT_EQ(RegDeleteKeyW(key, u"alpha\\inner"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteKeyW(key, u"alpha"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteKeyW(key, u"alpha"), LSTATUS(ERROR_FILE_NOT_FOUND));
  RegCloseKey(key);

  // Gone from the hive file too.
  sim::UnloadRegistry();
  // The unload above dropped the keys in memory, so this looks at the stored hive: alpha must be
  // gone and Beta still there.
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\ASIO\\alpha", 0, KEY_READ, &key),
            LSTATUS(ERROR_FILE_NOT_FOUND));
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\ASIO\\Beta", 0, KEY_READ, &key), ERROR_SUCCESS);
  RegCloseKey(key);
}

}  // namespace
