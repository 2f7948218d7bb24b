// The wave filter's private property set as the configuration and hook programs use it: user-mode
// IOCTL_KS_PROPERTY requests on the speaker's wave filter of the booted card, the engine's parameter
// block and the registry behind them, and restarts of the simulated PC.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "driver/core/driver_entry.h"
#include "driver/core/effect_setting.h"
#include "driver/core/feature_record.h"
#include "driver/core/settings_store.h"
#include "driver/core/tests/core_test_machine.h"
#include "driver/core/tests/wave_test_support.h"
#include "driver/core/wave_filter_properties.h"
#include "driver/core/wave_miniport.h"
#include "driver/engine/fx_engine.h"
#include "platform/kernel/object.h"
#include "platform/kernel/pool.h"
#include "platform/kernel/registry.h"
#include "platform/portcls/ks_constants.h"

namespace {

constexpr ULONG kSpeaker = 0;
constexpr ULONG kRecord = 3;  // stereo capture
constexpr ULONG kGet = KSPROPERTY_TYPE_GET;
constexpr ULONG kSet = KSPROPERTY_TYPE_SET;
// Set on the first word of a SET to ids 5, 6 and 7, this bit turns the request into an
// announcement: it selects what the next GET answers and stores nothing. Band 3, for example, is
// announced as 0x80000003.
constexpr LONG kAnnounce = LONG(0x80000000);
// A comparison with NaN is false, so a range check that looks for values outside its limits lets
// NaN through. That is why the float requests are tried with it as well as with numbers out of
// range.
constexpr FLOAT kNaN = std::numeric_limits<FLOAT>::quiet_NaN();
constexpr FLOAT kInfinity = std::numeric_limits<FLOAT>::infinity();

using Settings = std::map<std::u16string, std::vector<BYTE>>;
using wave_test::Filters;

// A property value of 32-bit words (floats stored by their bits).
struct Words {
  // Chosen by a braced list of integers: each element takes four bytes, so {3, 0} is an 8-byte
  // value.
  Words(std::initializer_list<LONG> words) : bytes(words.size() * 4) {
    std::memcpy(bytes.data(), words.begin(), bytes.size());
  }
  // The integers come first and the floats follow with no gap, so {{3, 0}, {0.25f, 0.5f, 0.75f}}
  // is 20 bytes with the first float at byte 8, which is Float(2).
  Words(std::initializer_list<LONG> head, std::initializer_list<FLOAT> tail) : bytes((head.size() + tail.size()) * 4) {
    std::memcpy(bytes.data(), head.begin(), head.size() * 4);
    std::memcpy(bytes.data() + head.size() * 4, tail.begin(), tail.size() * 4);
  }
  // Parentheses and braces mean different things here: Words(3) is three zero bytes, while
  // Words{3} is one word that holds 3. The malformed cases use this form for sizes that are not a
  // multiple of four, such as 39.
  explicit Words(size_t byteCount) : bytes(byteCount) {}
  // The index counts words, not bytes, and is not checked, so the value must hold at least 4 * i +
  // 4 bytes. Copying the bytes out avoids reading a byte vector through a pointer of another type.
  LONG Word(size_t i) const {
    LONG w;
    std::memcpy(&w, bytes.data() + 4 * i, 4);
    return w;
  }
  FLOAT Float(size_t i) const {
    FLOAT f;
    std::memcpy(&f, bytes.data() + 4 * i, 4);
    return f;
  }
  ULONG Size() const { return ULONG(bytes.size()); }
  std::vector<BYTE> bytes;
};

// A 40-byte extensible PCM format of `channels` at 48 kHz, 16 bits.
Words FormatWords(WORD channels) {
  const WAVEFORMATEXTENSIBLE format = wave_test::Extensible(channels, 48000, 16, 16);
  Words value(sizeof format);
  std::memcpy(value.bytes.data(), &format, sizeof format);
  return value;
}

// Boots a fresh card for each test and talks to the speaker filter through a handle owned by a
// simulated user process. A test can watch a setting from three sides: the answer of a GET, the
// engine's block through Params(), and the registry through StoredSettings(). Restart() drops the
// running driver, so what a GET answers afterwards had to come from the registry.
class WaveFilterPropertyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    machine_ = wave_test::BootWithRecordedFilters();
    process_ = sim::CreateProcessContext("configuration program");
    Open();
  }
  // The order matters. The handle is closed while its process still exists, the process ends
  // before the machine goes, and the filter list and the miniport creators, which live outside the
  // fixture, are reset for the next test. The leak report comes last because memory still held by
  // the driver before that point would count as leaked.
  void TearDown() override {
    Close();
    sim::TerminateProcessContext(process_);
    machine_.reset();
    Filters().clear();
    SetEndpointMiniportCreators(nullptr, nullptr);
    EXPECT_EQ(sim::PoolLeakReport(), "");
  }

  // Looked up on every call instead of being kept in a member, so a test does not go on using a
  // pointer it took before Restart().
  CKernelLibWaveCyclic* Filter() { return Filters()[kSpeaker]; }
  // A reference into the running engine, not a copy: tests read it to see what arrived and also
  // write marks into it. The cast relies on the filter's engine being a CFxEngine. Take the
  // reference again after a restart.
  CFxParams& Params() { return *static_cast<CFxEngine*>(Filter()->Engine())->params; }

  // Finds the filter the way a program would, by walking the enabled render interfaces until a
  // path ends with a backslash and the filter's subdevice name. The backslash keeps a longer name
  // that merely ends in the same letters from matching.
  void Open() {
    PWSTR name = nullptr;
    ASSERT_EQ(Filter()->GetSubdeviceName(&name), STATUS_SUCCESS);
    const std::u16string suffix = u"\\" + std::u16string(name);
    for (const sim::DeviceInterfaceEntry& entry : sim::IoListDeviceInterfaces(&KSCATEGORY_RENDER, true)) {
      if (!entry.devicePath.ends_with(suffix)) continue;
      const std::u16string path = u"\\??\\" + entry.devicePath.substr(4);
      // Both lengths are in bytes, hence twice the number of characters. The structure points into
      // `path` without copying it, so `path` has to outlive the open call.
      UNICODE_STRING counted{USHORT(path.size() * 2), USHORT(path.size() * 2), const_cast<PWSTR>(path.c_str())};
      // A user-mode handle belongs to the process that opened it, so the open, the requests and
      // the close all enter the same process first.
      sim::ProcessScope scope(process_);
      ASSERT_EQ(sim::IoOpenFile(&counted, nullptr, GENERIC_READ | GENERIC_WRITE, UserMode, &handle_), STATUS_SUCCESS);
      return;
    }
    FAIL() << "no render interface for the speaker's wave filter";
  }
  // Does nothing without an open handle and clears it afterwards, so TearDown may follow a failed
  // Open() or a Restart() that stopped halfway.
  void Close() {
    if (!handle_) return;
    sim::ProcessScope scope(process_);
    sim::IoCloseHandle(handle_, UserMode);
    handle_ = nullptr;
  }
  // The handle is closed before the reboot because it refers to the device of the old session; a
  // new one is opened on the filter found after it.
  void Restart() {
    Close();
    ASSERT_EQ(machine_->Reboot(), STATUS_SUCCESS);
    Open();
  }

  // `value` serves both directions: it is the input of a SET and receives the answer of a GET. The
  // status block starts at zero and its count is handed back on failure too, so a caller that
  // presets `returned` to 99 can tell that a refused request reported 0 bytes.
  NTSTATUS Property(const GUID& set, ULONG id, ULONG verb, void* value, ULONG size, ULONG* returned = nullptr) {
    KSPROPERTY request{set, id, verb};
    sim::ProcessScope scope(process_);
    IO_STATUS_BLOCK io{};
    const NTSTATUS status =
        sim::IoDeviceControl(handle_, IOCTL_KS_PROPERTY, &request, sizeof request, value, size, UserMode, &io);
    if (returned) *returned = ULONG(io.Information);
    return status;
  }
  // Takes the value by reference because a GET writes its answer over the request.
  NTSTATUS Private(ULONG id, ULONG verb, Words& value, ULONG* returned = nullptr) {
    return Property(KSPROPSETID_RvPrivate, id, verb, value.bytes.data(), value.Size(), returned);
  }
  // Takes the value by copy, so a test can pass a braced list directly and its own words stay as
  // they were.
  NTSTATUS Set(ULONG id, Words value) { return Private(id, kSet, value); }
  // A GET; for the two-step kinds after the SET that announces it.
  Words Get(ULONG id, Words request, bool announce = false) {
    // The announcement is a copy of the request with the top bit added to its first word, and the
    // GET then sends the request without that bit. For {3, 0} the SET carries {0x80000003, 0} and
    // the GET {3, 0}.
    if (announce) {
      Words announcing = request;
      const LONG first = request.Word(0) | kAnnounce;
      std::memcpy(announcing.bytes.data(), &first, 4);
      EXPECT_EQ(Private(id, kSet, announcing), STATUS_SUCCESS);
    }
    EXPECT_EQ(Private(id, kGet, request), STATUS_SUCCESS) << "id " << id;
    return request;
  }

  // Every value under the driver's "Settings" key.
  Settings StoredSettings() {
    // Reads the registry directly instead of asking the driver, so a value the driver holds only
    // in memory does not show up here. Without a "Settings" key the result is an empty map and no
    // failure, which lets a test compare the state before anything was saved.
    Settings values;
    HANDLE driverKey = nullptr;
    EXPECT_EQ(IoOpenDeviceRegistryKey(machine_->Pdo(), PLUGPLAY_REGKEY_DRIVER, KEY_READ, &driverKey), STATUS_SUCCESS);
    UNICODE_STRING subKey;
    RtlInitUnicodeString(&subKey, u"Settings");
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &subKey, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, driverKey, nullptr);
    HANDLE settings = nullptr;
    if (NT_SUCCESS(ZwOpenKey(&settings, KEY_READ, &attributes))) {
      // One buffer serves all entries, and the loop ends at the first status other than success.
      // An entry with its name and data must therefore fit in 4096 bytes; the equaliser table of
      // 320 bytes does so easily.
      std::vector<BYTE> buffer(4096);
      ULONG length = 0;
      for (ULONG i = 0; ZwEnumerateValueKey(settings, i, KeyValueFullInformation, buffer.data(), ULONG(buffer.size()),
                                            &length) == STATUS_SUCCESS;
           ++i) {
        auto* info = reinterpret_cast<PKEY_VALUE_FULL_INFORMATION>(buffer.data());
        // The name's length is in bytes and the name has no terminator, so the string is built
        // from a count of characters.
        std::u16string name(info->Name, info->NameLength / 2);
        // The data lies at an offset counted from the start of the record, not from the end of the
        // name.
        values[name].assign(buffer.data() + info->DataOffset, buffer.data() + info->DataOffset + info->DataLength);
      }
      ZwClose(settings);
    }
    ZwClose(driverKey);
    return values;
  }
  // Values are kept per endpoint: the name is followed by the endpoint key in decimal, so with a
  // key of 2 "EqGain" is looked up as "EqGain2". A missing value gives an empty vector, which the
  // size checks of the callers catch.
  std::vector<BYTE> Stored(const std::u16string& name) {
    Settings values = StoredSettings();
    auto it = values.find(name + std::u16string(ToU16(Filter()->EndpointKey())));
    return it == values.end() ? std::vector<BYTE>{} : it->second;
  }
  static std::u16string ToU16(LONG number) {
    const std::string text = std::to_string(number);
    return std::u16string(text.begin(), text.end());
  }

  // What a GET of every setting of the speaker filter answers (the two-step kinds announced first).
  std::vector<std::vector<BYTE>> ReadEverySetting() {
    // Requests whose first words are selectors carry them here, for instance id 16 once with
    // selector 1 and once with 2. The order is fixed, so two results can be compared as a whole.
    const std::vector<std::pair<ULONG, Words>> reads = {
        {2, Words(40)}, {4, {0, 0}}, {11, Words(3)}, {10, {0, 0, 0, 0}}, {17, {0, 0, 0, 0, 0, 0}},
        {16, {1, 0}}, {16, {2, 0}}, {3001, {0, 0, 0}}, {3002, {0, 0, 0, 0}}, {3003, {0, 0, 0}}, {3004, {0, 0}}};
    const std::vector<std::pair<ULONG, Words>> twoStep = {
        {5, {3, 0}},        {5, {10, 0}},       {6, {2, 0, 0, 0, 0}}, {6, {8, 3, 0, 0, 0}}, {6, {8, 4, 0, 0, 0}},
        {6, {9, 0, 0, 0, 0}}, {7, {8, 0, 0, 0, 0}}, {7, {2, 0, 0, 0, 0}}, {7, {5, 1, 0, 0, 0}}, {7, {8, 1, 0, 0, 0}}};
    std::vector<std::vector<BYTE>> answers;
    for (const auto& [id, request] : reads) {
      Words value = request;
      EXPECT_EQ(Private(id, kGet, value), STATUS_SUCCESS) << id;
      answers.push_back(value.bytes);
    }
    // An announcement serves a single GET, so each of these reads makes its own. No announcement
    // is left pending afterwards, and the next request of a test starts from the same state.
    for (const auto& [id, request] : twoStep) answers.push_back(Get(id, request, true).bytes);
    return answers;
  }

  std::unique_ptr<core_test::CoreMachine> machine_;
  PEPROCESS process_ = nullptr;
  HANDLE handle_ = nullptr;
};

// A buffer of 24 bytes is refused with nothing returned, while 32 bytes take the whole feature
// record. The expected record comes straight from the adapter, so the test checks that the
// property passes it on unchanged instead of repeating its contents.
TEST_F(WaveFilterPropertyTest, FeatureRecordAndComponentIdAnswerTheHookProgram) {
  BYTE value[72] = {};
  ULONG returned = 99;
  EXPECT_EQ(Property(KSPROPSETID_RvPrivate, KSPROPERTY_RVPRIVATE_FEATURES, kGet, value, 24, &returned),
            STATUS_INVALID_DEVICE_REQUEST);
  EXPECT_EQ(returned, 0u);
  ASSERT_EQ(Property(KSPROPSETID_RvPrivate, KSPROPERTY_RVPRIVATE_FEATURES, kGet, value, 32, &returned), STATUS_SUCCESS);
  EXPECT_EQ(returned, 32u);
  RvFeatureFlags expected{};
  ASSERT_EQ(Filter()->Adapter()->GetStreamEngineInfo(kSpeaker, &expected), STATUS_SUCCESS);
  EXPECT_EQ(std::memcmp(value, &expected, sizeof expected), 0);
  EXPECT_NE(expected.effectFeatures, 0u);

  // The component id needs its full 72 bytes: 71 is the nearest size that must fail. Of the verbs
  // tried, GET answers and the basic support query is refused even with a full buffer.
  KSCOMPONENTID id{};
  EXPECT_EQ(Property(KSPROPSETID_General, KSPROPERTY_GENERAL_COMPONENTID, kGet, &id, 71, &returned),
            STATUS_INVALID_DEVICE_REQUEST);
  EXPECT_EQ(Property(KSPROPSETID_General, KSPROPERTY_GENERAL_COMPONENTID, KSPROPERTY_TYPE_BASICSUPPORT, &id, sizeof id,
                     &returned),
            STATUS_INVALID_DEVICE_REQUEST);
  ASSERT_EQ(Property(KSPROPSETID_General, KSPROPERTY_GENERAL_COMPONENTID, kGet, &id, sizeof id, &returned),
            STATUS_SUCCESS);
  EXPECT_EQ(returned, 72u);
  EXPECT_EQ(id.Manufacturer, kRvManufacturerGuid);
  EXPECT_EQ(id.Product, GUID{});
  EXPECT_EQ(id.Version, 0x00060000u);
  EXPECT_EQ(id.Revision, 0x00010000u);
}

// Word 0 of the equaliser request is the band, 0 to 9, with 10 for the on/off switch; word 1 is
// the gain in 1/65536 dB or the state of the switch. One request sets the band on all eight
// channels.
TEST_F(WaveFilterPropertyTest, EqualiserBandReachesEngineAndRegistryAndSurvivesARestart) {
  Words unannounced{3, 0};
  EXPECT_EQ(Private(5, kGet, unannounced), STATUS_UNSUCCESSFUL);

  constexpr LONG kGain = -0x50000;  // -5 dB
  ASSERT_EQ(Set(5, {3, kGain}), STATUS_SUCCESS);
  for (int channel = 0; channel < 8; ++channel) EXPECT_EQ(Params().bandGains[channel][3], kGain);
  const std::vector<BYTE> stored = Stored(u"EqGain");
  // 8 channels of 10 bands of 4 bytes make 320 bytes. Channel c starts at byte 40 * c, so band 3
  // of channel 2 lies at byte 92. Band 2 is checked as well, to show that the neighbour of the
  // changed band stayed at 0.
  ASSERT_EQ(stored.size(), 320u);
  for (int channel = 0; channel < 8; ++channel) {
    LONG band[10];
    std::memcpy(band, stored.data() + 40 * channel, sizeof band);
    EXPECT_EQ(band[3], kGain);
    EXPECT_EQ(band[2], 0);
  }
  ASSERT_EQ(Set(5, {10, 1}), STATUS_SUCCESS);

  // Announce, read once; a second read needs a new announcement.
  Words sw = Get(5, {10, 0}, true);
  EXPECT_EQ(sw.Word(0), 10);
  // Just byte 4 of the switch's answer is compared, so the test says nothing about the three bytes
  // after it.
  EXPECT_EQ(sw.bytes[4], 1);
  EXPECT_EQ(Private(5, kGet, sw), STATUS_UNSUCCESSFUL);

  // The two GETs and the engine's block are checked separately, because an answer could come from
  // the setting's own copy without the engine having received the values.
  Restart();
  EXPECT_EQ(Get(5, {3, 0}, true).Word(1), kGain);
  EXPECT_EQ(Get(5, {10, 0}, true).bytes[4], 1);
  for (int channel = 0; channel < 8; ++channel) EXPECT_EQ(Params().bandGains[channel][3], kGain);
  EXPECT_EQ(Params().equalizerEnable, 1);
}

TEST_F(WaveFilterPropertyTest, EverySettingOfTheBoardRoundTripsThroughARestart) {
  WAVEFORMATEXTENSIBLE other{};
  IStreamEngine* streamEngine = Filter()->StreamEngine();
  // Looks for a format whose sample rate differs from the current one; the last such entry of the
  // list wins. With the current format the round trip would succeed even if nothing had been
  // saved.
  for (ULONG i = 0; i < streamEngine->GetFormatCount(); ++i) {
    WAVEFORMATEXTENSIBLE listed{};
    streamEngine->GetFormat(i, &listed);
    if (listed.Format.nSamplesPerSec != Filter()->CurrentFormat().Format.nSamplesPerSec) other = listed;
  }
  ASSERT_NE(other.Format.nSamplesPerSec, 0u);
  Words format(sizeof other);
  std::memcpy(format.bytes.data(), &other, sizeof other);

  struct Case {
    const char* name;
    ULONG id;
    Words set;
    Words get;  // the request of the GET
    bool announce;
    Words expected;
  };
  // The rows are sent in this order, so a later row can replace what an earlier one set. The short
  // surround form sends {0, 1, 2, 1}, then the long form {0, 0, 3, 2, 4, 1} writes the same
  // settings, and the short GET answers the first four words of that, {0, 0, 3, 2}. Keep the long
  // form after the short one.
  const std::vector<Case> cases = {
      {"equaliser band", 5, {7, 0x30000}, {7, 0}, true, {7, 0x30000}},
      {"speaker position", 6, {{3, 0}, {0.25f, 0.5f, 0.75f}}, {3, 0, 0, 0, 0}, true, {{3, 0}, {0.25f, 0.5f, 0.75f}}},
      {"head position", 6, {{9, 0}, {0.1f, 0.2f, -0.3f}}, {9, 0, 0, 0, 0}, true, {{9, 0}, {0.1f, 0.2f, -0.3f}}},
      {"3D switch", 6, {8, 3, 1, 0, 0}, {8, 3, 0, 0, 0}, true, {8, 3, 1, 0, 0}},
      {"0-dB distance", 6, {{8, 4}, {0.6f, 0.0f, 0.0f}}, {8, 4, 0, 0, 0}, true, {{8, 4}, {0.6f, 0.0f, 0.0f}}},
      {"bass global", 7, {{8, 0, 1, 120}, {3.0f}}, {8, 0, 0, 0, 0}, true, {{8, 0, 1, 120}, {3.0f}}},
      {"speaker size", 7, {2, 0, 1, 0, 0}, {2, 0, 0, 0, 0}, true, {2, 0, 1, 0, 0}},
      {"back-pair delay", 7, {5, 1, 20, 0, 0}, {5, 1, 0, 0, 0}, true, {5, 1, 20, 0, 0}},
      {"compensation", 7, {8, 1, 1, 0, 0}, {8, 1, 0, 0, 0}, true, {8, 1, 1, 0, 0}},
      {"surround short form", 10, {0, 1, 2, 1}, {0, 0, 0, 0}, false, {0, 0, 3, 2}},  // the long form saved last
      {"surround long form", 17, {0, 0, 3, 2, 4, 1}, {0, 0, 0, 0, 0, 0}, false, {0, 0, 3, 2, 4, 1}},
      {"karaoke", 16, {0, 1}, {0, 0}, false, {0, 1}},
      {"pitch shift", 16, {1, 1}, {1, 0}, false, {1, 1}},
      {"pitch level", 16, {2, -3}, {2, 0}, false, {2, -3}},
      {"vocal fading", 16, {3, 1}, {3, 0}, false, {3, 1}},
      {"vocal level", 16, {4, 70}, {4, 0}, false, {4, 70}},
      {"voice clarity", 3001, {1, 5, 2}, {0, 0, 0}, false, {1, 5, 2}},
      {"virtual bass", 3002, {1, 2, 6, 150}, {0, 0, 0, 0}, false, {1, 2, 6, 150}},
      {"adaptive volume", 3003, {1, 3, 60}, {0, 0, 0}, false, {1, 3, 60}},
      {"brilliance", 3004, {1, 4}, {0, 0}, false, {1, 4}},
      {"global reverb", 4, {0x105, 2}, {0, 0}, false, {0x105, 2}},
      {"environment", 11, Words(3), Words(3), false, Words(3)},
      {"current format", 2, format, Words(sizeof other), false, format},
  };
  // The environment value is three single bytes, which a braced list of words cannot express. Its
  // row holds placeholders of the right size, and both loops put this value in their place by the
  // id.
  Words environment(3);
  environment.bytes = {1, 0, 1};
  // All settings are written before the one restart and read after it. A setting that saved over
  // another's value would therefore fail, which a restart after each row would not show.
  for (const Case& c : cases) {
    Words value = c.id == 11 ? environment : c.set;
    EXPECT_EQ(Set(c.id, value), STATUS_SUCCESS) << c.name;
  }
  Restart();
  for (const Case& c : cases) {
    const Words expected = c.id == 11 ? environment : c.expected;
    EXPECT_EQ(Get(c.id, c.get, c.announce).bytes, expected.bytes) << c.name;
  }
  // The engine got the stored values back at start.
  EXPECT_EQ(Params().bandGains[5][7], 0x30000);
  // The level is signed, and -3 has to come back as a negative number.
  EXPECT_EQ(Params().pitchShiftLevel, -3);
  EXPECT_EQ(Params().voiceClarityLevel, 5);
  EXPECT_EQ(Params().virtualBassValue3, 150);
  // The adaptive volume record keeps its value 2 before value 1: each reaches its own engine slot.
  EXPECT_EQ(Params().adaptiveVolumeValue1, 3);
  EXPECT_EQ(Params().adaptiveVolumeValue2, 60);
  // The preset is the fifth word of the long surround form, which the short form does not carry;
  // the value 4 can only have come from the long row.
  EXPECT_EQ(Params().firPreset, 4);
  EXPECT_EQ(Params().bassDelays.firstPairMs, 20);
}

// Each malformed request must leave three things untouched: the engine's block, the stored values
// and the answers of the GETs. It must also fail with its exact status and report no bytes.
TEST_F(WaveFilterPropertyTest, MalformedRequestsChangeNeitherEngineNorRegistry) {
  struct Case {
    const char* name;
    ULONG id;
    ULONG verb;
    Words value;
    NTSTATUS status;
  };
  // The status depends on the id as well as on the kind of mistake. A short value gives
  // STATUS_UNSUCCESSFUL for ids such as 5, 6, 7 and 16, but STATUS_INVALID_PARAMETER for 2, 3, 4
  // and 11. An unknown kind is STATUS_UNSUCCESSFUL for id 6 and STATUS_INVALID_PARAMETER for id 7.
  const std::vector<Case> cases = {
      {"equaliser short", 5, kSet, {3}, STATUS_UNSUCCESSFUL},
      {"equaliser band 11", 5, kSet, {11, 0x10000}, STATUS_INVALID_PARAMETER},
      {"equaliser band far out", 5, kSet, {0x7FFFFFFF, 0x10000}, STATUS_INVALID_PARAMETER},
      {"speaker short", 6, kSet, {2, 0, 0, 0}, STATUS_UNSUCCESSFUL},
      {"speaker NaN position", 6, kSet, {{2, 0}, {kNaN, 0.0f, 0.0f}}, STATUS_INVALID_PARAMETER},
      {"head NaN position", 6, kSet, {{9, 0}, {0.0f, kNaN, 0.0f}}, STATUS_INVALID_PARAMETER},
      {"0-dB distance NaN", 6, kSet, {{8, 4}, {kNaN, 0.0f, 0.0f}}, STATUS_INVALID_PARAMETER},
      {"speaker 10", 6, kSet, {10, 0, 0, 0, 0}, STATUS_UNSUCCESSFUL},
      {"speaker kind 7", 6, kSet, {1, 7, 0, 0, 0}, STATUS_UNSUCCESSFUL},
      {"bass short", 7, kSet, {2, 0, 1, 0}, STATUS_UNSUCCESSFUL},
      {"bass size of the LFE speaker", 7, kSet, {3, 0, 1, 0, 0}, STATUS_INVALID_PARAMETER},
      {"bass kind 7", 7, kSet, {2, 7, 1, 0, 0}, STATUS_INVALID_PARAMETER},
      {"bass delay of speaker 0", 7, kSet, {0, 1, 10, 0, 0}, STATUS_INVALID_PARAMETER},
      {"bass speaker 9", 7, kSet, {9, 0, 1, 0, 0}, STATUS_INVALID_PARAMETER},
      {"speaker infinite position", 6, kSet, {{2, 0}, {kInfinity, 0.0f, 0.0f}}, STATUS_INVALID_PARAMETER},
      {"0-dB distance negative", 6, kSet, {{8, 4}, {-1.0f, 0.0f, 0.0f}}, STATUS_INVALID_PARAMETER},
      {"speaker global kind 9", 6, kSet, {8, 9, 1, 0, 0}, STATUS_UNSUCCESSFUL},
      {"head kind 1", 6, kSet, {9, 1, 1, 0, 0}, STATUS_UNSUCCESSFUL},
      {"surround selector 2", 17, kSet, {0, 2, 1, 1, 0, 3}, STATUS_INVALID_PARAMETER},
      {"surround FIR preset 5", 17, kSet, {0, 0, 1, 1, 5, 3}, STATUS_INVALID_PARAMETER},
      {"voice clarity short", 3001, kSet, {1, 5}, STATUS_UNSUCCESSFUL},
      {"format of 3 channels", 2, kSet, FormatWords(3), STATUS_NO_MATCH},
      {"format check of 3 channels", 3, kSet, FormatWords(3), STATUS_NO_MATCH},
      {"feature record is read only", 1, kSet, Words(32), STATUS_NOT_FOUND},
      {"game audio absent on the board", 3000, kSet, Words(24), STATUS_INVALID_PARAMETER},
      {"Pl2x absent on the board", 14, kSet, Words(20), STATUS_INVALID_PARAMETER},
      {"Neo absent on the board", 15, kSet, Words(16), STATUS_INVALID_PARAMETER},
      {"smart volume absent on the board", 8, kSet, {1}, STATUS_INVALID_PARAMETER},
      {"surround short form short", 10, kSet, {0, 1, 2}, STATUS_UNSUCCESSFUL},
      {"surround long form in 16 bytes", 17, kSet, {0, 1, 2, 1}, STATUS_UNSUCCESSFUL},
      {"surround mode 5", 10, kSet, {0, 1, 5, 1}, STATUS_INVALID_PARAMETER},
      {"brilliance in 4 bytes", 3004, kSet, {1}, STATUS_UNSUCCESSFUL},
      {"karaoke short", 16, kSet, {2}, STATUS_UNSUCCESSFUL},
      {"karaoke selector 9", 16, kSet, {9, 1}, STATUS_INVALID_PARAMETER},
      {"microphone effects on render", 9, kSet, {0, 1}, STATUS_INVALID_PARAMETER},
      {"microphone effects get on render", 9, kGet, {0, 0}, STATUS_INVALID_PARAMETER},
      {"microphone array 12 on render", 12, kSet, {1}, STATUS_INVALID_PARAMETER},
      {"microphone array 18 on render", 18, kGet, {0}, STATUS_INVALID_PARAMETER},
      {"microphone array 19 on render", 19, kSet, {1}, STATUS_INVALID_PARAMETER},
      {"headphone absent on the board", 13, kSet, {1, 2}, STATUS_INVALID_PARAMETER},
      {"reverb environment 28 new form", 4, kSet, {0x11C, 1}, STATUS_INVALID_PARAMETER},
      {"reverb on and off", 4, kSet, {0x305, 1}, STATUS_INVALID_PARAMETER},
      {"reverb room size 3", 4, kSet, {0x105, 3}, STATUS_INVALID_PARAMETER},
      {"reverb negative old form", 4, kSet, {-5, 1}, STATUS_INVALID_PARAMETER},
      {"reverb old form room size -1", 4, kSet, {5, -1}, STATUS_INVALID_PARAMETER},
      {"reverb short", 4, kSet, {0x105}, STATUS_INVALID_PARAMETER},
      {"environment in 2 bytes", 11, kSet, Words(2), STATUS_INVALID_PARAMETER},
      {"current format short", 2, kSet, Words(39), STATUS_INVALID_PARAMETER},
      {"format check short", 3, kSet, Words(39), STATUS_INVALID_PARAMETER},
  };
  // The block is kept as raw bytes so that memcmp compares the whole of it, including fields added
  // later. The copy is made before the first ReadEverySetting(), so the checks below also show
  // that reading and announcing leave the engine alone.
  std::vector<BYTE> params(sizeof(CFxParams));
  std::memcpy(params.data(), &Params(), sizeof(CFxParams));
  const Settings stored = StoredSettings();
  const std::vector<std::vector<BYTE>> answers = ReadEverySetting();
  for (const Case& c : cases) {
    Words value = c.value;
    ULONG returned = 99;
    EXPECT_EQ(Private(c.id, c.verb, value, &returned), c.status) << c.name;
    EXPECT_EQ(returned, 0u) << c.name;
    EXPECT_EQ(std::memcmp(params.data(), &Params(), sizeof(CFxParams)), 0) << c.name;
    EXPECT_EQ(StoredSettings(), stored) << c.name;
    EXPECT_EQ(ReadEverySetting(), answers) << c.name;
  }
  // A null value: every id with a value refuses it before its handler reads a byte.
  for (ULONG id : {2u, 3u, 4u, 5u, 6u, 7u, 10u, 11u, 16u, 17u, 3001u, 3002u, 3003u, 3004u}) {
    // The test asks for any error severity and not for one status, since which layer turns the
    // request down is not fixed here.
    EXPECT_TRUE(NT_ERROR(Property(KSPROPSETID_RvPrivate, id, kSet, nullptr, 0))) << id;
    EXPECT_EQ(StoredSettings(), stored) << id;
  }
  EXPECT_EQ(ReadEverySetting(), answers);
  // Kernel streaming refuses verbs an item does not list before the filter sees them.
  Words value{5, 0};
  EXPECT_TRUE(NT_ERROR(Private(5, KSPROPERTY_TYPE_BASICSUPPORT, value)));
  EXPECT_EQ(StoredSettings(), stored);
  // The enhancement records are the one kind kept as sent: their engine calls take every value, so a
  // level far out of the panel's range is stored, not refused.
  ASSERT_EQ(Set(3004, {1, 99}), STATUS_SUCCESS);
  EXPECT_EQ(Get(3004, {0, 0}).Word(1), 99);
}

// The whole-endpoint bass record: the switch and the corner the engine takes are kept and saved even
// when it refuses the gain, and the request answers that refusal.
TEST_F(WaveFilterPropertyTest, ARefusedBassGainKeepsTheAcceptedSwitchAndCorner) {
  const auto bytes = [](LONG v) {
    std::vector<BYTE> b(sizeof v);
    std::memcpy(b.data(), &v, sizeof v);
    return b;
  };
  const std::vector<BYTE> gainBefore = Stored(u"BassGain");
  // The first pass shows the switch and the corner being written, and the later two show that they
  // stay. The gain is compared with what was stored before, so the check also holds if there was
  // no stored gain at all.
  for (const auto& [name, gain] : {std::pair{"bass gain NaN", kNaN}, std::pair{"bass gain 13 dB", 13.0f},
                                   std::pair{"bass gain -inf", -kInfinity}}) {
    Words value = {{8, 0, 1, 150}, {gain}};
    EXPECT_EQ(Private(7, kSet, value), STATUS_INVALID_PARAMETER) << name;
    EXPECT_EQ(Stored(u"BassManagement"), bytes(1)) << name;
    EXPECT_EQ(Stored(u"BassCornerFrequency"), bytes(150)) << name;
    EXPECT_EQ(Stored(u"BassGain"), gainBefore) << name;
    EXPECT_EQ(Params().bassCornerFrequency, 150) << name;
  }
}

// A setting the board lacks has no object in the filter, and a request for its id then answers
// STATUS_INVALID_PARAMETER.
TEST_F(WaveFilterPropertyTest, TheFeatureRecordDecidesWhichSettingsAFilterHas) {
  // The speaker of this board: virtual speaker, equaliser, bass management, both surround forms,
  // enhancement and karaoke; no smart volume, headphone, decoders or game audio.
  for (ULONG id : {6u, 5u, 7u, 10u, 17u, 16u}) EXPECT_NE(Filter()->FindEffectSetting(id), nullptr) << id;
  EXPECT_NE(Filter()->FindEffectSetting(kSettingEnhancement), nullptr);
  for (ULONG id : {8u, 9u, 13u, 14u, 15u, 3000u, kSettingMicArray}) {
    EXPECT_EQ(Filter()->FindEffectSetting(id), nullptr) << id;
    Words value{0, 0, 0, 0, 0, 0};
    // kSettingMicArray names a setting object and is not itself a property id, so the request goes
    // to 12, one of the ids tied to the microphone array. Six words are sent so that a short
    // buffer is not the reason for the refusal.
    EXPECT_EQ(Private(id == kSettingMicArray ? 12 : id, kGet, value), STATUS_INVALID_PARAMETER) << id;
  }
  // A capture filter gets none of them, and no global reverb.
  CKernelLibWaveCyclic* capture = Filters()[kRecord];
  // The null results below mean something only if this index really is a capture filter, so the
  // test stops here if it is not.
  ASSERT_TRUE(capture->IsCapture());
  for (ULONG id : {5u, 6u, 7u, 10u, 16u, 17u, kSettingEnhancement}) {
    EXPECT_EQ(capture->FindEffectSetting(id), nullptr) << id;
  }
  EXPECT_EQ(capture->GlobalReverb(), nullptr);
}

TEST_F(WaveFilterPropertyTest, TwoStepReadsAndKindRules) {
  EXPECT_EQ(Get(6, {8, 5, 0, 0, 0}, true).Word(2), 8);  // the number of speakers
  // A refused speaker-size request stores nothing; a delay of the back pair is "LsRsDelay".
  ASSERT_EQ(Set(7, {5, 1, 25, 0, 0}), STATUS_SUCCESS);
  const std::vector<BYTE> delay = Stored(u"LsRsDelay");
  ASSERT_EQ(delay.size(), 4u);
  EXPECT_EQ(delay[0], 25);
  EXPECT_EQ(Params().bassDelays.firstPairMs, 25);
  // A karaoke GET without an announcement reads the selector it is given.
  EXPECT_EQ(Get(16, {4, 0}).Word(1), 50);
}

// The channel map is checked on a started engine with an 8-channel format, so all eight entries
// have a meaning.
TEST_F(WaveFilterPropertyTest, EnvironmentRoutesTheStartedEngine) {
  ASSERT_EQ(wave_test::StartEngine(Filter(), wave_test::Extensible(8, 48000, 16, 16)), STATUS_SUCCESS);
  Words environment(3);
  environment.bytes = {0, 0, 1};
  ASSERT_EQ(Private(11, kSet, environment), STATUS_SUCCESS);
  auto* engine = static_cast<CFxEngine*>(Filter()->Engine());
  // The third byte alone exchanges the two middle pairs: entries 2 and 3 hold 4 and 5, and entries
  // 4 and 5 hold 2 and 3.
  const LONG expected[8] = {0, 1, 4, 5, 2, 3, 6, 7};
  EXPECT_EQ(std::memcmp(engine->channelMap, expected, sizeof expected), 0);

  // The same bytes again: no engine call, no registry write.
  engine->channelMap[0] = 7;
  const Settings stored = StoredSettings();
  EXPECT_EQ(Private(11, kSet, environment), STATUS_SUCCESS);
  EXPECT_EQ(engine->channelMap[0], 7);
  EXPECT_EQ(StoredSettings(), stored);
  engine->channelMap[0] = 0;

  environment.bytes = {0, 1, 1};
  ASSERT_EQ(Private(11, kSet, environment), STATUS_SUCCESS);
  // With the second byte set too, 4 and 5 change places within their pair, and the other entries
  // stay as above.
  const LONG both[8] = {0, 1, 5, 4, 2, 3, 6, 7};
  EXPECT_EQ(std::vector<LONG>(engine->channelMap, engine->channelMap + 8), std::vector<LONG>(both, both + 8));
  // The test started the engine itself, so it stops it before the fixture takes the machine down.
  wave_test::StopEngine(Filter());
}

// In the new form the low byte is the environment, 0x100 switches on and 0x200 switches off, so
// 0x105 is environment 5 switched on. The old form is the bare environment number, with 28 for
// off. A GET answers in the form of the last accepted SET.
TEST_F(WaveFilterPropertyTest, GlobalReverbRequestForms) {
  Words reverb{0, 0};
  EXPECT_EQ(Private(4, kGet, reverb), STATUS_SUCCESS);
  EXPECT_EQ(reverb.Word(0), 28);  // old form, switched off by default
  EXPECT_EQ(reverb.Word(1), 1);

  ASSERT_EQ(Set(4, {0x105, 2}), STATUS_SUCCESS);
  EXPECT_EQ(Get(4, {0, 0}).bytes, (Words{0x105, 2}).bytes);
  // 0x400 selects the new form without an on or off bit. Its room size of 0 is not taken over
  // either: the answer still has 2.
  ASSERT_EQ(Set(4, {0x400, 0}), STATUS_SUCCESS);  // the new form alone changes nothing else
  EXPECT_EQ(Get(4, {0, 0}).bytes, (Words{0x105, 2}).bytes);

  // Old form: 28 switches off and keeps the environment.
  ASSERT_EQ(Set(4, {28, 1}), STATUS_SUCCESS);
  EXPECT_EQ(Get(4, {0, 0}).bytes, (Words{28, 1}).bytes);
  ASSERT_EQ(Set(4, {0x400, 0}), STATUS_SUCCESS);
  // The switch to the new form uncovers what the old-form answer of 28 hid: 0x205 is environment
  // 5, still remembered, with the off bit.
  EXPECT_EQ(Get(4, {0, 0}).bytes, (Words{0x205, 1}).bytes);
}

TEST_F(WaveFilterPropertyTest, NodeItemsOfTheFilterWithoutAStream) {
  // Sends a node request on the filter's own handle, with no stream open. The topology flag in the
  // verb tells kernel streaming that a node id follows the property. The channel is sent in all
  // cases, also to items that have no use for it.
  auto node = [this](const GUID& set, ULONG id, ULONG verb, ULONG nodeId, ULONG channel, void* value, ULONG size,
                     ULONG* returned = nullptr) {
    KSNODEPROPERTY_AUDIO_CHANNEL request{};
    request.NodeProperty.Property = {set, id, verb | KSPROPERTY_TYPE_TOPOLOGY};
    request.NodeProperty.NodeId = nodeId;
    request.Channel = LONG(channel);
    sim::ProcessScope scope(process_);
    IO_STATUS_BLOCK io{};
    const NTSTATUS status =
        sim::IoDeviceControl(handle_, IOCTL_KS_PROPERTY, &request, sizeof request, value, size, UserMode, &io);
    if (returned) *returned = ULONG(io.Information);
    return status;
  };
  // Levels are limited to -96..0 dB and rounded down to whole decibels.
  const struct {
    LONG set;
    // Levels are in 1/65536 dB. -0x648000 is -100.5 dB and is raised to the limit of -96 dB,
    // 0xFFA00000; 0x30000 is +3 dB and becomes 0. -0xA8000 is -10.5 dB and goes down to -11 dB,
    // not toward zero. -5 dB is already whole and stays.
    LONG stored;
  } levels[] = {{-0x648000, LONG(0xFFA00000)}, {0x30000, 0}, {-0xA8000, -0xB0000}, {-0x50000, -0x50000}};
  for (const auto& level : levels) {
    LONG value = level.set;
    ASSERT_EQ(node(KSPROPSETID_Audio, KSPROPERTY_AUDIO_VOLUMELEVEL, kSet, 0, 1, &value, 4), STATUS_SUCCESS);
    // Overwrites the sent level, so the comparison sees what the GET wrote and not what was left
    // in the variable.
    value = 1;
    ASSERT_EQ(node(KSPROPSETID_Audio, KSPROPERTY_AUDIO_VOLUMELEVEL, kGet, 0, 1, &value, 4), STATUS_SUCCESS);
    EXPECT_EQ(value, level.stored) << level.set;
  }
  LONG value = 0;
  EXPECT_EQ(node(KSPROPSETID_Audio, KSPROPERTY_AUDIO_VOLUMELEVEL, kGet, 0, 8, &value, 4), STATUS_INVALID_PARAMETER);
  // Node 0 was left at -5 dB on this channel by the loop, so a 0 from node 3 shows that the two do
  // not share a level.
  EXPECT_EQ(node(KSPROPSETID_Audio, KSPROPERTY_AUDIO_VOLUMELEVEL, kGet, 3, 1, &value, 4), STATUS_SUCCESS);
  EXPECT_EQ(value, 0) << "each volume node keeps its own levels";

  BYTE support[72] = {};
  ULONG returned = 0;
  ASSERT_EQ(node(KSPROPSETID_Audio, KSPROPERTY_AUDIO_VOLUMELEVEL, KSPROPERTY_TYPE_BASICSUPPORT, 0, 0, support,
                 sizeof support, &returned),
            STATUS_SUCCESS);
  EXPECT_EQ(returned, 72u);
  // The full answer is a 40-byte description, a 16-byte members header and this 16-byte stepping
  // record, 72 bytes in all; the stepping record therefore starts at byte 56. A buffer of 8 bytes
  // is too small for the description and gets just the 4 bytes of access flags.
  KSPROPERTY_STEPPING_LONG stepping;
  std::memcpy(&stepping, support + 56, sizeof stepping);
  EXPECT_EQ(stepping.SteppingDelta, 0x10000u);
  EXPECT_EQ(stepping.Bounds.SignedMinimum, LONG(0xFFA00000));
  ASSERT_EQ(
      node(KSPROPSETID_Audio, KSPROPERTY_AUDIO_VOLUMELEVEL, KSPROPERTY_TYPE_BASICSUPPORT, 0, 0, support, 8, &returned),
      STATUS_SUCCESS);
  EXPECT_EQ(returned, 4u);

  // 30 is refused and 20 accepted. The value is set through node 6 and read through node 1, which
  // shows that it belongs to the filter and not to a node.
  LONG geometry = 30;
  EXPECT_EQ(node(KSPROPSETID_Audio, 34, kSet, 6, 0, &geometry, 4), STATUS_INVALID_PARAMETER);
  geometry = 20;
  ASSERT_EQ(node(KSPROPSETID_Audio, 34, kSet, 6, 0, &geometry, 4), STATUS_SUCCESS);
  geometry = 0;
  ASSERT_EQ(node(KSPROPSETID_Audio, 34, kGet, 1, 0, &geometry, 4), STATUS_SUCCESS);
  EXPECT_EQ(geometry, 20);

  // A sampling rate belongs to a stream, and none is open, so the request is refused.
  ULONG rate = 0;
  EXPECT_EQ(node(KSPROPSETID_Audio, KSPROPERTY_AUDIO_SAMPLING_RATE, kGet, 4, 0, &rate, 4), STATUS_INVALID_PARAMETER);
  // Starts at 7 so that the 0 checked below must have been written by the request.
  ULONG cpu = 7;
  ASSERT_EQ(node(KSPROPSETID_Audio, 33, kGet, 1, 0, &cpu, 4), STATUS_SUCCESS);
  EXPECT_EQ(cpu, 0u);
  BYTE position[64] = {};
  EXPECT_EQ(node(KSPROPSETID_DirectSound3DBuffer, 0, kSet, 1, 0, position, sizeof position), STATUS_SUCCESS);
  EXPECT_EQ(node(KSPROPSETID_3DPlaceholder, 1, kGet, 1, 0, position, 4), STATUS_SUCCESS);
}

// The capture filter's ids through user mode: each refusal leaves every answer and the registry as they
// were.
TEST_F(WaveFilterPropertyTest, RefusedRequestsOfTheCaptureFilterChangeNothing) {
  CKernelLibWaveCyclic* capture = Filters()[kRecord];
  // Opened in the fixture's process and closed when the test body ends, which is before TearDown
  // ends that process.
  wave_test::UserModeFilter filter(capture, KSCATEGORY_CAPTURE, process_);
  ASSERT_TRUE(filter.IsOpen());
  auto request = [&](ULONG id, ULONG verb, Words& value) {
    // An empty vector may still return a pointer that is not null, so a value of no bytes is
    // turned into a real null pointer here.
    return filter.Private(id, verb, value.bytes.empty() ? nullptr : value.bytes.data(), value.Size());
  };
  // Reads the format, the six selectors of the microphone effects and the three microphone array
  // ids. All of these answer a plain GET, with no announcement.
  auto answers = [&] {
    std::vector<std::vector<BYTE>> read;
    const std::vector<std::pair<ULONG, Words>> gets = {
        {2, Words(40)}, {9, {0, 0}}, {9, {1, 0}}, {9, {2, 0}}, {9, {3, 0}}, {9, {4, 0}}, {9, {5, 0}},
        {12, {0}},      {18, {0}},   {19, {0}}};
    for (const auto& [id, get] : gets) {
      Words value = get;
      EXPECT_EQ(request(id, kGet, value), STATUS_SUCCESS) << id;
      read.push_back(value.bytes);
    }
    return read;
  };
  struct Case {
    const char* name;
    ULONG id;
    Words value;
    NTSTATUS status;
  };
  const std::vector<Case> cases = {
      {"microphone effects short", 9, {0}, STATUS_UNSUCCESSFUL},
      {"microphone effects selector 9", 9, {9, 1}, STATUS_INVALID_PARAMETER},
      {"microphone effect mode 7", 9, {1, 7}, STATUS_INVALID_PARAMETER},
      {"microphone effects null", 9, Words(0), STATUS_INVALID_PARAMETER},
      {"noise cancellation in 2 bytes", 12, Words(2), STATUS_UNSUCCESSFUL},
      {"beamforming in 8 bytes", 18, {1, 1}, STATUS_UNSUCCESSFUL},
      {"noise reduction null", 19, Words(0), STATUS_UNSUCCESSFUL},
      {"format of 3 channels", 2, FormatWords(3), STATUS_NO_MATCH},
      {"no global reverb on capture", 4, {0x105, 1}, STATUS_INVALID_PARAMETER},
      {"no equaliser on capture", 5, {3, 0x10000}, STATUS_INVALID_PARAMETER},
      {"no enhancement on capture", 3001, {1, 5, 0}, STATUS_INVALID_PARAMETER},
  };
  const Settings stored = StoredSettings();
  const std::vector<std::vector<BYTE>> before = answers();
  for (const Case& c : cases) {
    Words value = c.value;
    const NTSTATUS status = request(c.id, kSet, value);
    // A null value may be turned down by kernel streaming or by the handler, each with its own
    // status, so any error is accepted and the status in these rows is not compared.
    if (c.value.bytes.empty()) {
      EXPECT_TRUE(NT_ERROR(status)) << c.name;  // refused before the handler, or by it
    } else {
      EXPECT_EQ(status, c.status) << c.name;
    }
    EXPECT_EQ(StoredSettings(), stored) << c.name;
    EXPECT_EQ(answers(), before) << c.name;
  }
}

// Kinds that no board of the fixtures offers are made on the speaker filter's engine directly; making one
// again is what a restart does to it.
class SettingKindTest : public WaveFilterPropertyTest {
 protected:
  // The object is reference counted and the caller has to release it. It works on the live engine
  // and on the registry of the speaker's endpoint, so what it sets is visible through Params() and
  // Stored(). `effectFeatures` stands in for the board's feature bits.
  IEffectSetting* Make(ULONG id, ULONG effectFeatures = 0) {
    const EffectSettingContext context{machine_->Fdo(), Filter()->EndpointKey(), Filter()->Engine(), effectFeatures};
    IEffectSetting* setting = nullptr;
    EXPECT_EQ(CreateEffectSetting(id, context, &setting), STATUS_SUCCESS) << id;
    return setting;
  }
  // The first object is released before the second is made, so the value cannot come from the
  // memory of the setting itself. The read buffer starts as zeros, so words that are not filled in
  // show up as 0.
  Words RoundTrip(ULONG id, Words value, ULONG getSize) {
    IEffectSetting* setting = Make(id);
    EXPECT_EQ(setting->Set(value.bytes.data(), value.Size()), STATUS_SUCCESS) << id;
    setting->Release();
    setting = Make(id);
    Words read(getSize);
    EXPECT_EQ(setting->Get(read.bytes.data(), read.Size()), STATUS_SUCCESS) << id;
    setting->Release();
    return read;
  }
};

TEST_F(SettingKindTest, KindsOfOtherBoardsKeepTheirValues) {
  EXPECT_EQ(RoundTrip(8, {2}, 4).Word(0), 2);
  EXPECT_EQ(Params().smartVolumeMode, 2);
  EXPECT_EQ(RoundTrip(13, {1, 3}, 8).bytes, (Words{1, 3}).bytes);  // "DolbyHeadphoneParam" is read back
  // Of this record just the third word is compared, and without its top bit.
  EXPECT_EQ(RoundTrip(14, {1, 3, 5, 2, 1}, 20).Word(2) & 0x7FFFFFFF, 5);
  // The third word of this record is a float. The list holds integers, so 0 keeps its place and
  // the bits of 0.25 are copied in at byte 8.
  Words neo{1, 2, 0, 9};
  const FLOAT centre = 0.25f;
  std::memcpy(neo.bytes.data() + 8, &centre, 4);
  EXPECT_EQ(RoundTrip(15, neo, 16).bytes, neo.bytes);
  // Here the float is the first word, and the last one, 90, is the rotation checked in the engine
  // below.
  Words gameAudio{0, 5, 6, 7, 8, 90};
  const FLOAT scale = 2.0f;
  std::memcpy(gameAudio.bytes.data(), &scale, 4);
  EXPECT_EQ(RoundTrip(3000, gameAudio, 24).bytes, gameAudio.bytes);
  EXPECT_EQ(Params().gameAudio.rotation, 90);
}

TEST_F(SettingKindTest, AShortStoredSpeakerTableFillsOnlyItsRecords) {
  // Four records of 16 bytes: speakers 0 to 3 move, 4 to 7 keep their places.
  std::vector<BYTE> stored(64, 0);
  for (int speaker = 0; speaker < 4; ++speaker) {
    const FLOAT position[3] = {0.1f * FLOAT(speaker), 0.25f, -0.5f};
    std::memcpy(stored.data() + 16 * speaker, position, sizeof position);
  }
  // Written straight to the registry, before the setting object is made, because the object loads
  // the table when it is created.
  ASSERT_EQ(SettingsReadWriteIndexed(machine_->Fdo(), kSettingsWrite, stored.data(), 64, u"VSpeakerPos",
                                     Filter()->EndpointKey()),
            STATUS_SUCCESS);
  IEffectSetting* speakers = Make(6);
  // The announcing SET and the GET share one buffer, so the GET still carries the announce bit in
  // word 0. The position comes back in words 2 to 4.
  auto positionOf = [speakers](LONG speaker) {
    Words request{speaker | kAnnounce, 0, 0, 0, 0};
    EXPECT_EQ(speakers->Set(request.bytes.data(), request.Size()), STATUS_SUCCESS);
    EXPECT_EQ(speakers->Get(request.bytes.data(), request.Size()), STATUS_SUCCESS);
    return std::vector<FLOAT>{request.Float(2), request.Float(3), request.Float(4)};
  };
  // Exact comparison works because 0.1f * 3 rounds to the same float as 0.3f. Speaker 5 is past
  // the end of the short table and reports its built-in place.
  EXPECT_EQ(positionOf(3), (std::vector<FLOAT>{0.3f, 0.25f, -0.5f}));
  EXPECT_EQ(positionOf(5), (std::vector<FLOAT>{0.7180703f, 0.5f, 0.0f}));
  speakers->Release();
}

TEST_F(SettingKindTest, AnUnchangedSmartVolumeModeMakesNoEngineCall) {
  IEffectSetting* smartVolume = Make(8);
  Words mode{3};
  ASSERT_EQ(smartVolume->Set(mode.bytes.data(), 4), STATUS_SUCCESS);
  Params().smartVolumeMode = 99;  // marks what the engine holds
  // The same mode again must stop at the setting's own copy. An engine call would replace the 99
  // by 3.
  EXPECT_EQ(smartVolume->Set(mode.bytes.data(), 4), STATUS_SUCCESS);
  EXPECT_EQ(Params().smartVolumeMode, 99);
  smartVolume->Release();
}

TEST_F(SettingKindTest, RefusalsOfTheOutputKinds) {
  IEffectSetting* headphone = Make(13);
  Words request{1, 4};
  ASSERT_EQ(headphone->Set(request.bytes.data(), 8), STATUS_SUCCESS);
  // Taken after the one request that is meant to be saved. The check at the end of the test
  // compares with it again and so covers the refusals of the other kinds too.
  const Settings stored = StoredSettings();
  EXPECT_EQ(headphone->Set(request.bytes.data(), 8), STATUS_SUCCESS);  // the same room: nothing saved
  EXPECT_EQ(StoredSettings(), stored);
  EXPECT_EQ(headphone->Set(request.bytes.data(), 7), STATUS_UNSUCCESSFUL);
  headphone->Release();

  IEffectSetting* neo = Make(15);
  // The NaN is in the third word, the float that the round trip above fills with 0.25.
  Words nan{{1, 1}, {kNaN, 7.0f}};
  EXPECT_EQ(neo->Set(nan.bytes.data(), nan.Size()), STATUS_INVALID_PARAMETER);
  neo->Release();

  IEffectSetting* zu = Make(3000);
  // A copy of the engine's record from before the refused request; comparing its bytes shows that
  // the valid words after the NaN were not taken over either.
  const ZUParam before = Params().gameAudio;
  Words bad{0, 5, 6, 7, 8, 90};
  std::memcpy(bad.bytes.data(), &kNaN, 4);
  EXPECT_EQ(zu->Set(bad.bytes.data(), 24), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(std::memcmp(&Params().gameAudio, &before, sizeof before), 0);
  zu->Release();

  // Karaoke without pitch shift on the board.
  IEffectSetting* karaoke = Make(16, RvEffectKaraokeSecond);
  Words pitch{1, 1};
  EXPECT_EQ(karaoke->Set(pitch.bytes.data(), 8), STATUS_INVALID_PARAMETER);
  karaoke->Release();
  EXPECT_EQ(StoredSettings(), stored);
}

}  // namespace
