/*
 * Runs the registry calls against a temporary machine directory and checks value queries,
 * persistence, injected failures and the handling of hive files. The fixture makes that directory
 * current; its helpers build counted names and call the Zw functions. Changes live in memory until
 * SaveRegistry or an unload writes them, so tests that look at the disk save or Restart first.
 * Restart unloads, opens the same folder again through reopened_ and makes that the current
 * directory. From then on handles opened earlier are dead, and warnings have to be read through
 * Current.
 */
#include "platform/kernel/registry.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/wstring.h"
#include "platform/kernel/io.h"
#include "platform/kernel/pool.h"
#include "platform/machine/machine_directory.h"
#include "platform/testing/fault_capture.h"

namespace {

// Points at the text: a literal or a string that outlives the result.
UNICODE_STRING Counted(std::u16string_view text) {
  // Lengths are in bytes, without a terminator: u"Level" has 5 characters and gives 10. Text over
  // 32767 characters would not fit a USHORT.
  return UNICODE_STRING{static_cast<USHORT>(text.size() * 2), static_cast<USHORT>(text.size() * 2),
                        const_cast<PWSTR>(text.data())};
}

class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    machine_ = sim::MachineDirectory::CreateTemporary();
    sim::SetCurrentMachineDirectory(machine_.get());
  }
  // Injection is cleared first so that no rule outlives the test, and the registry is unloaded
  // while its directory is still current, because unloading saves the hives there.
  void TearDown() override {
    sim::ResetRegistryInjection();
    sim::UnloadRegistry();
    sim::SetCurrentMachineDirectory(nullptr);
  }

  // Opens the machine directory afresh, as a restart of the simulated PC does.
  void Restart() {
    // The unload must come first: it writes pending changes, which the fresh open then reads.
    // machine_ stays open, so tests can go on taking paths from it.
    sim::UnloadRegistry();
    reopened_ = sim::MachineDirectory::Open(machine_->Root());
    sim::SetCurrentMachineDirectory(reopened_.get());
  }

  // Opens the key if it exists and makes it if not, telling which through disposition; just the
  // last part of the path may be missing. The name points into path, which outlives the call.
  NTSTATUS Create(const std::u16string& path, HANDLE* key, ULONG options = REG_OPTION_NON_VOLATILE,
                  ULONG* disposition = nullptr) {
    UNICODE_STRING name = Counted(path);
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr,
                               nullptr);
    return ZwCreateKey(key, KEY_ALL_ACCESS, &attributes, 0, nullptr, options, disposition);
  }

  NTSTATUS Open(const std::u16string& path, HANDLE* key) {
    UNICODE_STRING name = Counted(path);
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr,
                               nullptr);
    return ZwOpenKey(key, KEY_ALL_ACCESS, &attributes);
  }

  NTSTATUS Set(HANDLE key, const std::u16string& valueName, ULONG type, const void* data, ULONG size) {
    UNICODE_STRING name = Counted(valueName);
    return ZwSetValueKey(key, &name, 0, type, const_cast<void*>(data), size);
  }

  // The value's data, or the status when the query fails.
  NTSTATUS Get(HANDLE key, const std::u16string& valueName, ULONG* type, std::vector<BYTE>* data) {
    UNICODE_STRING name = Counted(valueName);
    // The header takes 12 bytes, leaving room for 500 of data. A longer value gives
    // STATUS_BUFFER_OVERFLOW, which NT_SUCCESS rejects, so type and data stay untouched.
    std::vector<BYTE> buffer(512);
    ULONG result = 0;
    NTSTATUS status = ZwQueryValueKey(key, &name, KeyValuePartialInformation, buffer.data(),
                                      static_cast<ULONG>(buffer.size()), &result);
    if (!NT_SUCCESS(status)) return status;
    auto* info = reinterpret_cast<PKEY_VALUE_PARTIAL_INFORMATION>(buffer.data());
    *type = info->Type;
    data->assign(info->Data, info->Data + info->DataLength);
    return status;
  }

  // After a Restart the warnings and the unusable state belong to reopened_, not to machine_.
  sim::MachineDirectory& Current() { return reopened_ ? *reopened_ : *machine_; }

  // "Level" (a DWORD) under kSettingsKey.
  void SetLevel(ULONG level) {
    HANDLE key;
    // A failed ASSERT leaves this helper but not the test that called it. The value goes to
    // memory; nothing is saved here.
    ASSERT_EQ(Create(kSettingsKey, &key), STATUS_SUCCESS);
    EXPECT_EQ(Set(key, u"Level", REG_DWORD, &level, 4), STATUS_SUCCESS);
    ZwClose(key);
  }
  // The stored level, or the status of the failed read.
  ULONG Level() {
    HANDLE key;
    // Failure statuses are large numbers, such as 0xC0000034 for a missing name, so they cannot be
    // taken for the small levels the tests store.
    if (const NTSTATUS status = Open(kSettingsKey, &key); !NT_SUCCESS(status)) return ULONG(status);
    ULONG type = 0;
    std::vector<BYTE> data;
    const NTSTATUS status = Get(key, u"Level", &type, &data);
    ZwClose(key);
    if (!NT_SUCCESS(status)) return ULONG(status);
    ULONG level = 0;
    std::memcpy(&level, data.data(), std::min<size_t>(data.size(), 4));
    return level;
  }

  static constexpr const char16_t* kSettingsKey = u"\\Registry\\Machine\\System\\Test";
  std::unique_ptr<sim::MachineDirectory> machine_;
  std::unique_ptr<sim::MachineDirectory> reopened_;
};

// Same path as kSettingsKey, held as a string so that tests can append subkeys with +.
const std::u16string kSettings = u"\\Registry\\Machine\\System\\Test";

TEST_F(RegistryTest, PartialInformationSizeRules) {
  HANDLE key;
  ASSERT_EQ(Create(kSettings, &key), STATUS_SUCCESS);
  const BYTE data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  ASSERT_EQ(Set(key, u"EqGain256", REG_BINARY, data, sizeof data), STATUS_SUCCESS);

  // The header is 12 bytes and the value 8, so 20 are needed. Below 12 nothing is written. From 12
  // to 19 the header and whatever data fits are: length 15 yields 15 - 12 = 3 bytes and
  // STATUS_BUFFER_OVERFLOW. Extra room changes nothing.
  struct Case {
    ULONG length;
    NTSTATUS status;
    bool headerWritten;
    size_t dataCopied;
  } cases[] = {
      {0, STATUS_BUFFER_TOO_SMALL, false, 0}, {11, STATUS_BUFFER_TOO_SMALL, false, 0},
      {12, STATUS_BUFFER_OVERFLOW, true, 0},  {15, STATUS_BUFFER_OVERFLOW, true, 3},
      {19, STATUS_BUFFER_OVERFLOW, true, 7},  {20, STATUS_SUCCESS, true, 8},
      {24, STATUS_SUCCESS, true, 8},
  };
  UNICODE_STRING name = Counted(u"eqgain256");  // value names compare without regard to case
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    // No data byte equals 0xCC, so a byte the query left alone can be told from a copied one.
    std::vector<BYTE> buffer(32, 0xCC);
    ULONG result = 0;
    EXPECT_EQ(ZwQueryValueKey(key, &name, KeyValuePartialInformation, c.length ? buffer.data() : nullptr,
                              c.length, &result),
              c.status);
    // The needed size is reported whatever the outcome, so a caller can ask with length 0 and then
    // allocate.
    EXPECT_EQ(result, 20u);
    auto* info = reinterpret_cast<PKEY_VALUE_PARTIAL_INFORMATION>(buffer.data());
    if (c.headerWritten) {
      EXPECT_EQ(info->Type, REG_BINARY);
      EXPECT_EQ(info->DataLength, 8u);
    } else {
      EXPECT_EQ(buffer[4], 0xCC);
    }
    for (size_t i = 12; i < 20; ++i) {
      EXPECT_EQ(buffer[i], i - 12 < c.dataCopied ? data[i - 12] : 0xCC) << "byte " << i;
    }
  }
  UNICODE_STRING missing = Counted(u"Missing");
  ULONG result;
  std::vector<BYTE> buffer(32);
  EXPECT_EQ(ZwQueryValueKey(key, &missing, KeyValuePartialInformation, buffer.data(), 32, &result),
            STATUS_OBJECT_NAME_NOT_FOUND);
  ZwClose(key);
}

TEST_F(RegistryTest, ValuesOfEveryTypeSurviveARestartAndVolatileKeysDoNot) {
  HANDLE key, scratch;
  ASSERT_EQ(Create(kSettings + u"\\Settings", &key), STATUS_OBJECT_NAME_NOT_FOUND);  // parent missing
  ASSERT_EQ(Create(kSettings, &key), STATUS_SUCCESS);
  ZwClose(key);
  ULONG disposition = 0;
  ASSERT_EQ(Create(kSettings + u"\\Settings", &key, REG_OPTION_NON_VOLATILE, &disposition), STATUS_SUCCESS);
  EXPECT_EQ(disposition, ULONG(REG_CREATED_NEW_KEY));
  ASSERT_EQ(Create(kSettings + u"\\Scratch", &scratch, REG_OPTION_VOLATILE), STATUS_SUCCESS);
  HANDLE child;
  EXPECT_EQ(Create(kSettings + u"\\Scratch\\Child", &child), STATUS_CHILD_MUST_BE_VOLATILE);

  struct Stored {
    std::u16string name;
    ULONG type;
    std::vector<BYTE> data;
  };
  const char16_t text[] = u"RVUAC.INI";
  // The hive is stored as text, so awkward content matters here: bytes 0, 255, 10 and 13, and a
  // name with spaces and a percent sign. The REG_SZ data is 20 bytes: 9 characters and a
  // terminator, 2 bytes each.
  const std::vector<Stored> values = {
      {u"Binary", REG_BINARY, {0, 255, 10, 13, 32}},
      {u"Dword", REG_DWORD, {27, 0, 0, 0}},
      {u"Qword", REG_QWORD, {1, 2, 3, 4, 5, 6, 7, 8}},
      {u"Name With Spaces%", REG_SZ,
       std::vector<BYTE>(reinterpret_cast<const BYTE*>(text),
                         reinterpret_cast<const BYTE*>(text) + sizeof text)},
      {u"Multi", REG_MULTI_SZ, {'a', 0, 0, 0, 'b', 0, 0, 0, 0, 0}},
      {u"Expand", REG_EXPAND_SZ, {'%', 0, 0, 0}},
      {u"", REG_BINARY, {}},
  };
  for (const Stored& v : values)
    ASSERT_EQ(Set(key, v.name, v.type, v.data.data(), static_cast<ULONG>(v.data.size())), STATUS_SUCCESS);
  ASSERT_EQ(Set(scratch, u"Gone", REG_DWORD, "\1\0\0\0", 4), STATUS_SUCCESS);
  ZwClose(scratch);

  Restart();
  ULONG type;
  std::vector<BYTE> data;
  EXPECT_EQ(Get(key, u"Binary", &type, &data), STATUS_KEY_DELETED);  // a handle from before the restart
  ZwClose(key);
  ASSERT_EQ(Open(u"\\REGISTRY\\machine\\system\\TEST\\settings", &key), STATUS_SUCCESS);
  for (const Stored& v : values) {
    SCOPED_TRACE(sim::Utf16ToUtf8(v.name));
    ASSERT_EQ(Get(key, v.name, &type, &data), STATUS_SUCCESS);
    EXPECT_EQ(type, v.type);
    EXPECT_EQ(data, v.data);
  }
  EXPECT_EQ(Open(kSettings + u"\\Scratch", &scratch), STATUS_OBJECT_NAME_NOT_FOUND);

  // Enumeration keeps the order and the case of the names.
  std::vector<BYTE> buffer(256);
  ULONG result;
  // Indexes count from 0 in the order the values were set, so 3 is the fourth.
  ASSERT_EQ(ZwEnumerateValueKey(key, 3, KeyValueFullInformation, buffer.data(), 256, &result),
            STATUS_SUCCESS);
  auto* full = reinterpret_cast<PKEY_VALUE_FULL_INFORMATION>(buffer.data());
  EXPECT_EQ(std::u16string(full->Name, full->NameLength / 2), u"Name With Spaces%");
  // The fixed part is 20 bytes and the name 17 characters, 34 bytes, ending at 54; the first
  // multiple of 8 the data can start at is 56.
  EXPECT_EQ(full->DataOffset % 8, 0u);
  EXPECT_EQ(std::memcmp(buffer.data() + full->DataOffset, text, sizeof text), 0);
  EXPECT_EQ(ZwEnumerateValueKey(key, 7, KeyValueBasicInformation, buffer.data(), 256, &result),
            STATUS_NO_MORE_ENTRIES);
  UNICODE_STRING dword = Counted(u"DWORD");
  EXPECT_EQ(ZwDeleteValueKey(key, &dword), STATUS_SUCCESS);
  EXPECT_EQ(ZwDeleteValueKey(key, &dword), STATUS_OBJECT_NAME_NOT_FOUND);
  ZwClose(key);
}

TEST_F(RegistryTest, InjectedFailuresHitOnlyTheMatchingCalls) {
  HANDLE key;
  ASSERT_EQ(Create(kSettings, &key), STATUS_SUCCESS);
  // Lets 1 matching call pass, then fails 1. The write to Other does not match and is not counted;
  // INIVERSION does, since names compare without case.
  sim::InjectRegistryFailure(
      {sim::RegistryOperation::SetValue, STATUS_ACCESS_DENIED, kSettings, u"IniVersion", 1, 1});
  // A count of -1 keeps failing until the reset. It concerns opens alone, so writes through the
  // handle obtained earlier go on working.
  sim::InjectRegistryFailure(
      {sim::RegistryOperation::OpenKey, STATUS_INSUFFICIENT_RESOURCES, u"", u"", 0, -1});
  const ULONG version = 3;
  EXPECT_EQ(Set(key, u"Other", REG_DWORD, &version, 4), STATUS_SUCCESS);
  EXPECT_EQ(Set(key, u"IniVersion", REG_DWORD, &version, 4), STATUS_SUCCESS);  // skipped
  EXPECT_EQ(Set(key, u"INIVERSION", REG_DWORD, &version, 4), STATUS_ACCESS_DENIED);
  EXPECT_EQ(Set(key, u"IniVersion", REG_DWORD, &version, 4), STATUS_SUCCESS);  // used up
  HANDLE again;
  EXPECT_EQ(Open(kSettings, &again), STATUS_INSUFFICIENT_RESOURCES);
  EXPECT_EQ(Open(kSettings, &again), STATUS_INSUFFICIENT_RESOURCES);
  sim::ResetRegistryInjection();
  ASSERT_EQ(Open(kSettings, &again), STATUS_SUCCESS);
  ZwClose(again);
  ZwClose(key);
}

TEST_F(RegistryTest, EveryPhysicalDeviceKeepsItsOwnDriverKeyAcrossRestarts) {
  PDEVICE_OBJECT first, second;
  // The two IDs differ just in their last part, which must be enough to give separate driver keys.
  ASSERT_EQ(sim::CreatePhysicalDevice({u"HDAUDIO\\FUNC_01&VEN_1A2B\\1", {}, nullptr}, &first),
            STATUS_SUCCESS);
  ASSERT_EQ(sim::CreatePhysicalDevice({u"HDAUDIO\\FUNC_01&VEN_1A2B\\2", {}, nullptr}, &second),
            STATUS_SUCCESS);
  const ULONG marks[] = {1, 2};
  PDEVICE_OBJECT devices[] = {first, second};
  for (int i = 0; i < 2; ++i) {
    HANDLE key;
    ASSERT_EQ(IoOpenDeviceRegistryKey(devices[i], PLUGPLAY_REGKEY_DRIVER, KEY_ALL_ACCESS, &key),
              STATUS_SUCCESS);
    ASSERT_EQ(Set(key, u"Mark", REG_DWORD, &marks[i], 4), STATUS_SUCCESS);
    ZwClose(key);
  }
  Restart();
  // Opened in reverse, so keys handed out by order of opening instead of by device would swap the
  // marks.
  for (int i = 1; i >= 0; --i) {
    HANDLE key;
    ASSERT_EQ(IoOpenDeviceRegistryKey(devices[i], PLUGPLAY_REGKEY_DRIVER, KEY_READ, &key), STATUS_SUCCESS);
    ULONG type;
    std::vector<BYTE> data;
    ASSERT_EQ(Get(key, u"Mark", &type, &data), STATUS_SUCCESS);
    EXPECT_EQ(data[0], marks[i]);
    ZwClose(key);
  }
  sim::DeletePhysicalDevice(first);
  sim::DeletePhysicalDevice(second);
  EXPECT_EQ(sim::PoolLeakReport(), "");
}

// A hive that cannot be written keeps serving from memory, and the machine directory knows which file
// failed and why until a later write of it succeeds.
TEST_F(RegistryTest, AFailedHiveWriteIsNotedAndTheValueStaysInMemory) {
  SetLevel(1);
  sim::SaveRegistry();
  const std::filesystem::path hive = machine_->RegistryDir() / "machine.hive";
  EXPECT_FALSE(machine_->WriteFailure());
  std::filesystem::rename(hive, machine_->Root() / "saved.hive");
  // A directory under the hive's name makes the write fail on disk while the registry in memory
  // carries on.
  std::filesystem::create_directory(hive);
  SetLevel(2);
  sim::SaveRegistry();
  EXPECT_EQ(Level(), 2u);
  const auto failure = machine_->WriteFailure();
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->file, hive);
  EXPECT_EQ(failure->reason, "Is a directory");
  std::filesystem::remove(hive);
  SetLevel(3);
  sim::SaveRegistry();
  EXPECT_FALSE(machine_->WriteFailure());
  Restart();
  EXPECT_EQ(Level(), 3u);
}

// Changes reach the hive file at the next save, all at once; a save or a restart that would write the same
// text leaves the file alone. A file replaced by the atomic write drops the probe's hard link.
TEST_F(RegistryTest, ASaveWritesAHiveOnceAndOnlyWhenItsTextChanged) {
  const std::filesystem::path folder = machine_->RegistryDir();
  SetLevel(1);
  sim::SaveRegistry();
  // An untouched file has two links, its own name and the probe's. A save that swaps in a new file
  // leaves the new one with a single link.
  auto replaced = [&](const char* file) { return std::filesystem::hard_link_count(folder / file) == 1; };
  auto probe = [&] {
    for (const char* file : {"machine.hive", "user.hive"}) {
      std::filesystem::remove(folder / (std::string(file) + ".probe"));
      std::filesystem::create_hard_link(folder / file, folder / (std::string(file) + ".probe"));
    }
  };
  // The steps run in order and build on each other: 2 then 3 ends at 3, so writing 3 again, or 4
  // and back to 3, yields the text already on disk.
  struct Step {
    const char* name;
    std::vector<ULONG> levels;
    bool machineReplaced;
  } steps[] = {
      {"two changes", {2, 3}, true},
      {"the same value again", {3}, false},
      {"changed and changed back", {4, 3}, false},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    probe();
    for (ULONG level : step.levels) SetLevel(level);
    EXPECT_FALSE(replaced("machine.hive")) << "before the save";
    sim::SaveRegistry();
    EXPECT_EQ(replaced("machine.hive"), step.machineReplaced);
    EXPECT_FALSE(replaced("user.hive"));
  }
  probe();
  SetLevel(7);
  Restart();  // saves on the way out, and the reload writes nothing
  EXPECT_TRUE(replaced("machine.hive"));
  EXPECT_EQ(Level(), 7u);
  probe();
  // Detaching and attaching the same directory reloads the hives; with nothing changed, neither is
  // rewritten.
  sim::SetCurrentMachineDirectory(nullptr);
  sim::SetCurrentMachineDirectory(reopened_.get());
  EXPECT_EQ(Level(), 7u);
  EXPECT_FALSE(replaced("machine.hive"));
  EXPECT_FALSE(replaced("user.hive"));
  SetLevel(8);
  reopened_.reset();  // a machine closed while current saves first
  // Both objects share one folder, so machine_ finds the 8 that closing reopened_ wrote.
  sim::SetCurrentMachineDirectory(machine_.get());
  EXPECT_EQ(Level(), 8u);
}

// A damaged hive starts from the copy kept when it last loaded intact, with a warning; with no good copy
// the hive is empty, noted unusable and left as it is on disk.
TEST_F(RegistryTest, ADamagedHiveStartsFromItsLastGoodCopy) {
  const std::filesystem::path hive = machine_->RegistryDir() / "machine.hive";
  auto hiveText = [&] {
    std::ifstream in(hive, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // next Restart.
  auto writeHive = [&](const std::string& text) { std::ofstream(hive, std::ios::binary | std::ios::trunc) << text; };
  SetLevel(1);
  Restart();  // loads intact: kept as the last good copy
  EXPECT_EQ(Level(), 1u);
  // Level 2 reaches the hive file but not the copy, which still holds 1; reading 1 later proves
  // the copy was used.
  SetLevel(2);
  sim::SaveRegistry();
  const std::string whole = hiveText();
  // For the cut after a whole line, the search starts before the final newline: in "a\nb\n" it
  // finds index 1 and keeps "a\n", dropping just the last line.
  struct Damage {
    const char* name;
    std::string text;
  } damages[] = {
      {"cut in the middle of a line", whole.substr(0, whole.size() / 2)},
      {"cut after a whole line", whole.substr(0, whole.rfind('\n', whole.size() - 2) + 1)},
      {"a changed byte", whole.substr(0, 40) + "#" + whole.substr(41)},
      {"empty", ""},
  };
  for (const Damage& damage : damages) {
    SCOPED_TRACE(damage.name);
    // The unload inside Restart must not write over this text, or the reload would find an intact
    // hive.
    writeHive(damage.text);
    Restart();
    EXPECT_EQ(Level(), 1u);
    const std::vector<std::string> warnings = Current().TakeWarnings();
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].rfind("registry file " + hive.string() + ": ", 0), 0u) << warnings[0];
    EXPECT_NE(warnings[0].find("started from its last good copy of "), std::string::npos) << warnings[0];
    EXPECT_FALSE(Current().Unusable());
  }

  writeHive("not a hive\n");
  // Without the copy there is nothing to fall back on, so the hive starts empty and the key is
  // missing.
  std::filesystem::remove(machine_->RegistryDir() / "machine.hive.last-good");
  Restart();
  EXPECT_EQ(Level(), ULONG(STATUS_OBJECT_NAME_NOT_FOUND));
  const auto unusable = Current().Unusable();
  ASSERT_TRUE(unusable);
  EXPECT_EQ(unusable->file, hive);
  EXPECT_EQ(unusable->reason, "not a hive file");
  SetLevel(4);  // served from memory, never written over the damaged file
  sim::SaveRegistry();
  EXPECT_EQ(hiveText(), "not a hive\n");
}

}  // namespace
