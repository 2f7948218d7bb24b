// The global reverb values against a double of the engine's global reverb, as a started engine with its
// listener block would take them, and the environment tables they push.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "driver/core/global_reverb_values.h"
#include "driver/core/settings_store.h"
#include "driver/core/tests/core_test_machine.h"
#include "driver/core/wave_environment_tables.h"
#include "driver/engine/fx_interfaces.h"
#include "platform/kernel/registry.h"

namespace {

constexpr ULONG kGet = 1;
constexpr ULONG kSet = 2;
// Attach and Store use the same index, so values written by a test land where Load looks for them.
constexpr LONG kKey = 5;

// Stands in for the engine and keeps what it was sent. AddRef and Release count nothing, because
// the double is a fixture member or a local whose lifetime must not depend on references.
class GlobalReverbDouble final : public IFxGlobalReverb {
 public:
  HRESULT QueryInterface(REFIID, void** result) override {
    *result = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return 1; }
  ULONG Release() override { return 1; }
  HRESULT SetEnvironment(const FxI3dl2ListenerRecord* record, ULONG flags) override {
    // The record is copied, so the checks do not rely on the caller's pointer staying valid after
    // the call.
    environments.push_back({*record, flags});
    return S_OK;
  }
  HRESULT SetReverbLevel(LONG first, LONG second) override {
    level[0] = first;
    level[1] = second;
    return S_OK;
  }

  struct Call {
    FxI3dl2ListenerRecord record;
    ULONG flags;
  };
  std::vector<Call> environments;
  // Starts at a value the tests never store, so a level that was not pushed cannot pass for one
  // that was.
  LONG level[2] = {-1, -1};
};

// Compares bytes, so floats must match exactly, with no tolerance.
bool SameRecord(const FxI3dl2ListenerRecord& a, const FxI3dl2ListenerRecord& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

class GlobalReverbTest : public ::testing::Test {
 protected:
  // Attaches without loading. Each test calls Load itself, which lets it put values into the store
  // first.
  void SetUp() override {
    ASSERT_EQ(machine_.BootStatus(), STATUS_SUCCESS);
    values_.Attach(&reverb_, machine_.Fdo(), kKey);
  }
  void Store(const char16_t* name, const void* value, ULONG size) {
    ASSERT_EQ(SettingsReadWriteIndexed(machine_.Fdo(), kSettingsWrite, const_cast<void*>(value), size, name, kKey),
              STATUS_SUCCESS);
  }
  NTSTATUS Request(ULONG verb, LONG* flags, LONG* size) { return values_.Property(verb, flags, size); }

  // Members are destroyed in reverse order: values_ goes before the double it points to, and the
  // machine with its device object goes last.
  core_test::CoreMachine machine_;
  GlobalReverbDouble reverb_;
  CGlobalReverbValues values_;
};

TEST_F(GlobalReverbTest, TablesHoldTheOffRecordAndTheSharedColumns) {
  for (LONG size = 0; size < kEnvironmentRoomSizes; ++size) {
    const FxI3dl2ListenerRecord& off = EnvironmentRecord(size, 0);
    EXPECT_EQ(off.room, -10000);
    EXPECT_EQ(off.reverbDelay, 0.001f);
    for (LONG row = 1; row < kEnvironmentRows; ++row) {
      const FxI3dl2ListenerRecord& r = EnvironmentRecord(size, row);
      EXPECT_EQ(r.room, -1000);
      EXPECT_EQ(r.roomRolloffFactor, 0.0f);
      EXPECT_EQ(r.hfReference, 5000.0f);
      // This column does not depend on the room size, so each table is held against the one for
      // size 0.
      EXPECT_EQ(r.roomHf, EnvironmentRecord(0, row).roomHf);
    }
  }
  // Spot rows: medium 27 is the microphone echo's record; large 5 and small 22.
  const FxI3dl2ListenerRecord echo = {-1000,  -300, 0.0f,   2.0f,  0.59f,  -1219,
                                      0.007f, 441,  0.011f, 20.0f, 100.0f, 5000.0f};
  EXPECT_TRUE(SameRecord(EnvironmentRecord(1, 27), echo));
  const FxI3dl2ListenerRecord large5 = {-1000, -2000, 0.0f,  1.2f,   0.4f,   -1002,
                                        0.08f, -352,  0.08f, 100.0f, 100.0f, 5000.0f};
  EXPECT_TRUE(SameRecord(EnvironmentRecord(2, 5), large5));
  const FxI3dl2ListenerRecord small22 = {-1000,  -1200, 0.0f,   1.795f, 0.14f, 450,
                                         0.003f, 800,   0.004f, 80.0f,  60.0f, 5000.0f};
  EXPECT_TRUE(SameRecord(EnvironmentRecord(0, 22), small22));
}

TEST_F(GlobalReverbTest, RequestsPushTheirRowAndSaveIt) {
  values_.Load();
  ASSERT_EQ(reverb_.environments.size(), 1u);
  EXPECT_EQ(reverb_.environments[0].flags, 0u);  // off by default: the record without reverb
  // Room size 1 is the default, and while the reverb is off row 0 is pushed whatever environment
  // is selected.
  EXPECT_TRUE(SameRecord(reverb_.environments[0].record, EnvironmentRecord(1, 0)));

  // In 0x105 the low byte 5 selects the row and 0x100 switches it on in the new form. With size 2
  // this pushes EnvironmentRecord(2, 5) with engine flags 2; off is pushed with flags 0.
  LONG flags = 0x105, size = 2;
  ASSERT_EQ(Request(kSet, &flags, &size), STATUS_SUCCESS);
  ASSERT_EQ(reverb_.environments.size(), 2u);
  EXPECT_EQ(reverb_.environments[1].flags, 2u);
  EXPECT_TRUE(SameRecord(reverb_.environments[1].record, EnvironmentRecord(2, 5)));

  // Refusals push nothing.
  for (auto [badFlags, badSize] :
       {std::pair{0x11C, 1}, std::pair{0x305, 1}, std::pair{0x103, 3}, std::pair{-2, 1}, std::pair{40, 1}}) {
    // Both arguments are passed by pointer and may be written, so they are set afresh for each
    // pair. 0x11C holds 28 in its low byte, which the new form refuses although the old form takes
    // it below.
    flags = badFlags;
    size = badSize;
    EXPECT_EQ(Request(kSet, &flags, &size), STATUS_INVALID_PARAMETER) << badFlags;
  }
  EXPECT_EQ(reverb_.environments.size(), 2u);

  // A refused new-form request clears the new form before it is refused: the reply is in the old form.
  flags = 0x105;
  size = 2;
  ASSERT_EQ(Request(kSet, &flags, &size), STATUS_SUCCESS);
  flags = 0x11C;
  size = 1;
  EXPECT_EQ(Request(kSet, &flags, &size), STATUS_INVALID_PARAMETER);
  ASSERT_EQ(Request(kGet, &flags, &size), STATUS_SUCCESS);
  // Environment 5 and room size 2 survive from the last accepted request; only the 0x100 part is
  // gone.
  EXPECT_EQ(flags, 5);
  EXPECT_EQ(size, 2);

  // Old form 28: off, environment kept.
  flags = 28;
  size = 1;
  ASSERT_EQ(Request(kSet, &flags, &size), STATUS_SUCCESS);
  EXPECT_EQ(reverb_.environments.back().flags, 0u);
  // Cleared so that the 28 read back must come from the object and not from the request just sent.
  flags = 0;
  ASSERT_EQ(Request(kGet, &flags, &size), STATUS_SUCCESS);
  EXPECT_EQ(flags, 28);
  EXPECT_EQ(size, 1);

  // Loaded again, the saved environment comes back on with the level.
  flags = 0x107;
  size = 0;
  ASSERT_EQ(Request(kSet, &flags, &size), STATUS_SUCCESS);
  const LONG level[2] = {-300, -600};
  Store(u"ReverbLevel", level, sizeof level);
  // A fresh object with its own double shares only the stored settings with values_, so whatever
  // it pushes must have been saved by the request above or by Store.
  CGlobalReverbValues loaded;
  GlobalReverbDouble second;
  loaded.Attach(&second, machine_.Fdo(), kKey);
  loaded.Load();
  ASSERT_EQ(second.environments.size(), 1u);
  EXPECT_EQ(second.environments[0].flags, 2u);
  EXPECT_TRUE(SameRecord(second.environments[0].record, EnvironmentRecord(0, 7)));
  EXPECT_EQ(second.level[0], -300);
  EXPECT_EQ(second.level[1], -600);
  flags = 0;
  ASSERT_EQ(loaded.Property(kGet, &flags, &size), STATUS_SUCCESS);
  EXPECT_EQ(flags, 0x107);
}

TEST_F(GlobalReverbTest, StoredValuesOutsideTheTablesGiveWayToTheDefaults) {
  const LONG index = 77, size = 9;
  const BYTE on = 1;
  Store(u"GlobalReverb", &index, sizeof index);
  Store(u"RoomSize", &size, sizeof size);
  Store(u"ReverbEnable", &on, sizeof on);
  values_.Load();
  ASSERT_EQ(reverb_.environments.size(), 1u);
  // The stored enable byte is valid and stays in force, while index 77 and size 9 are replaced by
  // 1 and 1. The result is row 1 switched on, not the off record in row 0.
  EXPECT_EQ(reverb_.environments[0].flags, 2u);
  EXPECT_TRUE(SameRecord(reverb_.environments[0].record, EnvironmentRecord(1, 1)));
}

}  // namespace
