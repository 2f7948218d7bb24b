/*
 * Checks how settings are written to and read from a simulated registry through the device object
 * of a booted core_test::CoreMachine. The tests write and read with SettingsReadWrite or its
 * indexed form, and StoredType bypasses both by opening the driver key itself to see what was
 * really stored. Registry failures are injected through sim and must be cleared again before a
 * later step relies on the registry.
 */
#include "driver/core/settings_store.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "driver/core/tests/core_test_machine.h"
#include "platform/kernel/pool.h"
#include "platform/kernel/registry.h"

namespace {

class SettingsStoreTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(machine_.BootStatus(), STATUS_SUCCESS); }
  // Runs even when an ASSERT_ ends the test early, so an injected failure does not reach the next
  // test.
  void TearDown() override { sim::ResetRegistryInjection(); }

  // Takes the bytes by value because the same call serves reads and writes and is given a writable
  // buffer.
  NTSTATUS Write(const WCHAR* name, std::vector<BYTE> bytes) {
    return SettingsReadWrite(machine_.Fdo(), kSettingsWrite, name, bytes.data(),
                             static_cast<ULONG>(bytes.size()));
  }

  // The value as the registry holds it under the driver key's "Settings" subkey.
  ULONG StoredType(const WCHAR* name) {
    // Answers REG_NONE when the subkey or the value is missing or cannot be read, so that result
    // alone does not tell these apart. Both ways out close the handles opened so far.
    HANDLE driverKey = nullptr;
    EXPECT_EQ(IoOpenDeviceRegistryKey(machine_.Pdo(), PLUGPLAY_REGKEY_DRIVER, KEY_READ, &driverKey),
              STATUS_SUCCESS);
    UNICODE_STRING subKey;
    RtlInitUnicodeString(&subKey, u"Settings");
    OBJECT_ATTRIBUTES attributes;
    // The driver key is the root that the relative name Settings is resolved against, so it has to
    // stay open until ZwOpenKey has returned.
    InitializeObjectAttributes(&attributes, &subKey, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, driverKey,
                               nullptr);
    HANDLE settings = nullptr;
    if (!NT_SUCCESS(ZwOpenKey(&settings, KEY_READ, &attributes))) {
      ZwClose(driverKey);
      return REG_NONE;
    }
    UNICODE_STRING valueName;
    RtlInitUnicodeString(&valueName, name);
    std::array<BYTE, 256> buffer{};
    ULONG length = 0;
    const NTSTATUS status = ZwQueryValueKey(settings, &valueName, KeyValuePartialInformation, buffer.data(),
                                            buffer.size(), &length);
    ZwClose(settings);
    ZwClose(driverKey);
    return NT_SUCCESS(status) ? reinterpret_cast<PKEY_VALUE_PARTIAL_INFORMATION>(buffer.data())->Type
                              : REG_NONE;
  }

  core_test::CoreMachine machine_;
};

TEST_F(SettingsStoreTest, ReadsOverTheDefaultBySizeRules) {
  // A shorter value succeeds and leaves the rest of the caller's default in place. The two longer
  // values fail with different codes, but both leave the buffer as it was.
  const struct {
    const char* name;
    std::vector<BYTE> stored;  // empty: no value
    NTSTATUS status;
    std::array<BYTE, 4> result;  // the caller's buffer starts as AA BB CC DD
  } cases[] = {
      {"same size", {1, 2, 3, 4}, STATUS_SUCCESS, {1, 2, 3, 4}},
      {"shorter value fills its bytes only", {1, 2}, STATUS_SUCCESS, {1, 2, 0xCC, 0xDD}},
      {"longer value", {1, 2, 3, 4, 5, 6, 7, 8}, STATUS_UNSUCCESSFUL, {0xAA, 0xBB, 0xCC, 0xDD}},
      {"much longer value", std::vector<BYTE>(64, 7), STATUS_BUFFER_OVERFLOW, {0xAA, 0xBB, 0xCC, 0xDD}},
      {"missing value", {}, STATUS_OBJECT_NAME_NOT_FOUND, {0xAA, 0xBB, 0xCC, 0xDD}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // An empty `stored` reads a name that no case writes; the others overwrite the same value in
    // turn.
    const WCHAR* name = c.stored.empty() ? u"Missing" : u"Level";
    if (!c.stored.empty()) {
      ASSERT_EQ(Write(name, c.stored), STATUS_SUCCESS);
    }
    // Refilled for every case, so bytes from an earlier read cannot satisfy a later one.
    std::array<BYTE, 4> buffer = {0xAA, 0xBB, 0xCC, 0xDD};
    EXPECT_EQ(SettingsReadWrite(machine_.Fdo(), kSettingsRead, name, buffer.data(), 4), c.status);
    EXPECT_EQ(buffer, c.result);
  }
  EXPECT_EQ(StoredType(u"Level"), REG_BINARY);
  EXPECT_EQ(sim::PoolLiveCount(sim::PoolTagFromString("hlep")), 0u);
}

TEST_F(SettingsStoreTest, IndexedNamesCarryTheEndpointKey) {
  // The key is the second argument x 256 plus the first: 2 x 256 + 2 = 514 and 7 x 256 + 1 = 1793.
  // It is appended to the name in decimal, so the plain read below finds the value as EqGain514.
  static_assert(EndpointIndexKey(0, 1) == 256);
  static_assert(EndpointIndexKey(2, 2) == 514);
  static_assert(EndpointIndexKey(1, 7) == 1793);
  ULONG gain = 0x12345678;
  ASSERT_EQ(SettingsReadWriteIndexed(machine_.Fdo(), kSettingsWrite, &gain, sizeof gain, u"EqGain",
                                     EndpointIndexKey(2, 2)),
            STATUS_SUCCESS);
  ULONG read = 0;
  EXPECT_EQ(SettingsReadWrite(machine_.Fdo(), kSettingsRead, u"EqGain514", &read, sizeof read),
            STATUS_SUCCESS);
  EXPECT_EQ(read, gain);
  // Value names compare without regard to case.
  read = 0;
  EXPECT_EQ(SettingsReadWrite(machine_.Fdo(), kSettingsRead, u"EQGAIN514", &read, sizeof read),
            STATUS_SUCCESS);
  EXPECT_EQ(read, gain);
}

TEST_F(SettingsStoreTest, OtherOperationsAndRegistryFailuresTouchNothing) {
  ULONG value = 7;
  // An operation that is neither read nor write reports success, so the missing value is the proof
  // that nothing was stored.
  EXPECT_EQ(SettingsReadWrite(machine_.Fdo(), 3, u"Level", &value, sizeof value), STATUS_SUCCESS);
  EXPECT_EQ(StoredType(u"Level"), REG_NONE);

  ASSERT_EQ(SettingsReadWrite(machine_.Fdo(), kSettingsWrite, u"Level", &value, sizeof value),
            STATUS_SUCCESS);
  sim::InjectRegistryFailure(
      {sim::RegistryOperation::QueryValue, STATUS_INSUFFICIENT_RESOURCES, u"", u"Level"});
  // 99 differs from the stored 7, so a failed read that still filled the buffer would be noticed.
  ULONG read = 99;
  EXPECT_EQ(SettingsReadWrite(machine_.Fdo(), kSettingsRead, u"Level", &read, sizeof read),
            STATUS_INSUFFICIENT_RESOURCES);
  EXPECT_EQ(read, 99u);

  sim::InjectRegistryFailure({sim::RegistryOperation::CreateKey, STATUS_ACCESS_DENIED, u"", u"", 0, -1});
  EXPECT_EQ(SettingsReadWrite(machine_.Fdo(), kSettingsWrite, u"Other", &value, sizeof value),
            STATUS_ACCESS_DENIED);
  // StoredType also gives REG_NONE when its own registry calls fail, so the injection is lifted
  // first to make the next check meaningful.
  sim::ResetRegistryInjection();
  EXPECT_EQ(StoredType(u"Other"), REG_NONE);
}

}  // namespace
