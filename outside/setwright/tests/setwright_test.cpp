// The configuration DLL stand-in as the panel's process loads it, on the booted card: its entry points
// called directly, the driver's own answers read beside them, and what reaches the jacks.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "driver/core/driver_entry.h"
#include "driver/core/tests/core_test_machine.h"
#include "driver/core/tests/wave_test_support.h"
#include "driver/core/wave_filter_properties.h"
#include "driver/core/wave_miniport.h"
#include "outside/setwright/key_table.h"
#include "outside/setwright/own_answers.h"
#include "outside/setwright/setwright_test_hooks.h"
#include "platform/hw/codec_description.h"
#include "platform/hw/codec_ids.h"
#include "platform/kernel/io.h"
#include "platform/kernel/version.h"
#include "platform/kernel/pool.h"
#include "platform/kernel/registry.h"
#include "platform/kernel/rtl_string.h"
#include "platform/kernel/scheduler.h"
#include "platform/portcls/audio_client.h"
#include "platform/portcls/ks.h"
#include "platform/portcls/ks_constants.h"
#include "platform/win32/audio_endpoints.h"
#include "platform/win32/clock.h"
#include "platform/win32/device_io.h"
#include "platform/win32/files.h"
#include "platform/win32/ini.h"
#include "platform/win32/module.h"
#include "platform/win32/process.h"
#include "platform/win32/process_images.h"
#include "platform/win32/error.h"
#include "platform/win32/registry.h"
#include "platform/win32/sync.h"
#include "platform/win32/thread.h"

namespace {

using setwright::KeySpec;
using setwright::Target;
using setwright::ValueType;

// Boot puts the DLL and its script file here, side by side.
constexpr char16_t kModuleFolder[] = u"C:\\Program Files\\Orlo\\Tessary\\Driver\\x64\\vista";
constexpr UCHAR kFrontConverter = 0x02;
constexpr ULONG kRate = 48000;

// The entry points, bound by name as the panel binds them.
struct Exports {
  int (*init)();
  int (*uninit)();
  int (*createList)();
  int (*count)(int32_t, int32_t*);
  int (*byId)(int32_t, int32_t, void*);
  int (*property)(SetwrightDeviceId, const WCHAR*, void**, void**, uint8_t);
  int (*registerCallback)(SetwrightCallback, int32_t);
  int (*play)(const WCHAR*, uint32_t, SetwrightDeviceId);
  void (*asio)(GUID);
  int (*run)(SetwrightDeviceId);
  int (*script)(const WCHAR*, const WCHAR*, const WCHAR*);
  int (*externalSet)(SetwrightDeviceId, const WCHAR*, const void*, const void*);
  int (*journalCount)();
  int (*journalEntry)(int, SetwrightJournalEntry*);
};

// The field's own type decides the cast. GetProcAddress checks no more than the name, so the
// signatures in Exports have to match the DLL's by hand.
template <typename F>
void Bind(HMODULE module, const char* name, F* entry) {
  *entry = reinterpret_cast<F>(GetProcAddress(module, name));
  ASSERT_NE(*entry, nullptr) << name;
}

// The panel's call: 1024-byte value and argument buffers.
struct Call {
  uint8_t value[1024] = {};
  uint8_t args[1024] = {};
  int result = -1;
  // The answer as text, up to the first zero unit or the end of the buffer, so an unterminated
  // answer of 512 units is read whole and no further.
  std::u16string Text() const {
    std::u16string text;
    // The last unit starts at byte 1022; the condition keeps both of its bytes inside the buffer.
    for (size_t i = 0; i + 1 < sizeof value; i += 2) {
      char16_t unit;
      std::memcpy(&unit, value + i, 2);
      if (!unit) break;
      text += unit;
    }
    return text;
  }
  // Text that is no number, an empty one included, gives 0. A refused read can thus look like a
  // zero, so tests that care check the result too.
  double Number() const {
    const std::u16string t = Text();
    return std::atof(std::string(t.begin(), t.end()).c_str());
  }
};

class SetwrightTest : public ::testing::Test {
 protected:
  // Tests that go through several boards call this themselves after each one, and the framework
  // calls it once more at the end. The second pass finds no module and no machine and has nothing
  // left to release.
  void TearDown() override {
    // One test switches to Windows XP; the next test must not inherit that.
    sim::SetOsVersion(NTDDI_WIN7SP1);
    // The panel goes first, while the machine its DLL talks to still stands.
    Unload();
    machine_.reset();
    wave_test::Filters().clear();
    SetEndpointMiniportCreators(nullptr, nullptr);
    sim::ClearModuleDirectories();
    // Checked last, when the driver has been taken down with the machine: pool memory still held
    // now would be a leak.
    EXPECT_EQ(sim::PoolLeakReport(), "");
  }

  // The card on `board` and the panel's process with the DLL loaded from the module folder; `script`
  // lines ("Section", "Key", "Value") go into "setwright-standin.ini" beside it first.
  void Boot(const char* board, const std::vector<std::array<const char16_t*, 3>>& script = {}) {
    // The board's codec description decides which endpoints and which parts the machine has.
    core_test::MachineSetup setup;
    setup.codecFile = sim::hw::CodecDescriptionPath(board);
    machine_ = wave_test::BootWithRecordedFilters(setup);
    // The DLL is loaded into this process and not into the test's own surroundings, so calls to it
    // are made inside a ProcessScope on it.
    panel_ = sim::CreateUserProcess("Tessary.exe", false);
    {
      sim::ProcessScope scope(panel_);
      ASSERT_EQ(SHCreateDirectoryExW(nullptr, kModuleFolder, nullptr), 0);
      const std::u16string ini = std::u16string(kModuleFolder) + u"\\setwright-standin.ini";
      // Written before the DLL is loaded, so the script is in place from its first call.
      for (const auto& line : script) ASSERT_TRUE(WritePrivateProfileStringW(line[0], line[1], line[2], ini.c_str()));
    }
    ASSERT_TRUE(sim::InstallFile(RV_SETWRIGHT_DIR "/Setwright.dll", std::u16string(kModuleFolder) + u"\\Setwright.dll"));
    Load();
  }
  // Kept apart from Boot because a test that restarts the PC loads the DLL again from the files
  // already installed.
  void Load() {
    sim::ProcessScope scope(panel_);
    // Loaded within the panel's scope, so the module belongs to that process, as do the entry
    // points bound next.
    module_ = LoadLibraryW((std::u16string(kModuleFolder) + u"\\Setwright.dll").c_str());
    ASSERT_NE(module_, nullptr);
    Bind(module_, "ConfLibInit", &x_.init);
    Bind(module_, "ConfLibUnInit", &x_.uninit);
    Bind(module_, "CreateDeviceList", &x_.createList);
    Bind(module_, "GetDeviceCount", &x_.count);
    Bind(module_, "GetDeviceById", &x_.byId);
    Bind(module_, "PropertyControl", &x_.property);
    Bind(module_, "RegisterCallbackFunction", &x_.registerCallback);
    Bind(module_, "PlayTestSound", &x_.play);
    Bind(module_, "ShowAsioPanel", &x_.asio);
    Bind(module_, "RunListen2Device", &x_.run);
    Bind(module_, "SetwrightTest_Script", &x_.script);
    Bind(module_, "SetwrightTest_ExternalSet", &x_.externalSet);
    Bind(module_, "SetwrightTest_JournalCount", &x_.journalCount);
    Bind(module_, "SetwrightTest_JournalEntry", &x_.journalEntry);
    // Runs after the binding, since it is called through one of the bound pointers; the tests
    // start from an initialised library.
    ASSERT_EQ(x_.init(), 0);
  }
  // Shuts the library down before freeing it, then ends the process. With no module loaded it
  // returns at once, so it can be called twice in a row.
  void Unload() {
    if (!module_) return;
    {
      sim::ProcessScope scope(panel_);
      x_.uninit();
      FreeLibrary(module_);
    }
    module_ = nullptr;
    // Done after the scope has closed: the test must not be running as the process it ends.
    sim::EndUserProcess(panel_);
    panel_ = nullptr;
  }

  // Flow 0 lists the render endpoints and flow 1 the capture ones. The list is taken as the DLL
  // holds it; a test that wants it rebuilt calls createList first.
  std::vector<SetwrightDeviceId> Devices(int flow) {
    sim::ProcessScope scope(panel_);
    // Starts at 0, so a count call that leaves it alone yields an empty list.
    int32_t count = 0;
    x_.count(flow, &count);
    std::vector<SetwrightDeviceId> ids(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) x_.byId(flow, i, &ids[size_t(i)]);
    return ids;
  }
  // The first endpoint of that code and flow.
  SetwrightDeviceId Device(uint32_t code, int flow) {
    // Codes can repeat: the ref_a_codec_a board has two capture endpoints with code 10, and the
    // first one listed is used.
    for (const SetwrightDeviceId& id : Devices(flow))
      if (id.EndpointCode == code) return id;
    // The test is marked as failed but runs on, with an all-zero id in place of the endpoint.
    ADD_FAILURE() << "no endpoint " << code << " in flow " << flow;
    return {};
  }

  // One read through PropertyControl, made as the panel makes it. The last parameter of the entry
  // point is 0 for a read and 1 for a write.
  Call Read(SetwrightDeviceId id, const char16_t* key, const void* args = nullptr, size_t argsSize = 0) {
    sim::ProcessScope scope(panel_);
    Call call;
    // The rest of the argument buffer stays zero, so a size of 0 passes a zero argument. With a
    // null args the size is ignored.
    if (args) std::memcpy(call.args, args, argsSize);
    void* value = call.value;
    void* arguments = call.args;
    call.result = x_.property(id, key, &value, &arguments, 0);
    // The DLL is handed the address of the pointer, yet it must fill the caller's buffer in place
    // instead of putting another one there.
    EXPECT_EQ(value, static_cast<void*>(call.value)) << "the pointer is kept";
    return call;
  }
  // The type of the number decides which bytes are sent, so it has to suit the key: a float for a
  // Float key, an int32_t for a whole number. An int32_t 1 sent to a Float key would arrive as a
  // tiny fraction.
  template <typename T>
  int Write(SetwrightDeviceId id, const char16_t* key, T number, const void* args = nullptr, size_t argsSize = 0) {
    sim::ProcessScope scope(panel_);
    Call call;
    std::memcpy(call.value, &number, sizeof number);
    if (args) std::memcpy(call.args, args, argsSize);
    void* value = call.value;
    void* arguments = call.args;
    // Unlike Read, a write without arguments passes no argument pointer, so both shapes of the
    // call are exercised.
    return x_.property(id, key, &value, args ? &arguments : nullptr, 1);
  }

  double ToneLevel(const std::u16string& reference, double hertz, int ms) {
    return wave_test::ToneLevelAtJack(*machine_, reference, kFrontConverter, hertz, ms);
  }

  // A private record read from another process, as any program reads it.
  std::vector<BYTE> DriverRecord(const std::u16string& path, const KeySpec& spec) {
    PEPROCESS other = sim::CreateUserProcess("other.exe", false);
    std::vector<BYTE> record(spec.recordSize, 0);
    {
      sim::ProcessScope scope(other);
      // Share mode 3 allows others to read and write, so the filter can be opened beside handles
      // that are already there.
      HANDLE filter = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 3, nullptr, OPEN_EXISTING, 0, nullptr);
      EXPECT_NE(filter, INVALID_HANDLE_VALUE);
      // The opening words tell the driver which part of the record is meant, for example which
      // equaliser band: the selector first, then the kind word if the key has one.
      std::vector<BYTE> head(spec.recordSize, 0);
      if (spec.selector != setwright::kNoWord) {
        // The top bit marks a request that only announces the selector for the GET that follows.
        const ULONG first = ULONG(spec.selector) | (spec.announced ? 0x80000000u : 0u);
        std::memcpy(head.data(), &first, 4);
        if (spec.kindWord != setwright::kNoWord) std::memcpy(head.data() + 4, &spec.kindWord, 4);
      }
      KSPROPERTY request{KSPROPSETID_RvPrivate, spec.id, KSPROPERTY_TYPE_SET};
      DWORD returned = 0;
      // An announced record takes two requests on the same handle, a SET that names the selector
      // and then the GET. Otherwise the selector travels in the GET's own buffer.
      if (spec.announced) {
        DeviceIoControl(filter, IOCTL_KS_PROPERTY, &request, sizeof request, head.data(), ULONG(head.size()), &returned,
                        nullptr);
      } else {
        record = head;
      }
      // Set and property id stay as they are; only the direction of the request changes.
      request.Flags = KSPROPERTY_TYPE_GET;
      DeviceIoControl(filter, IOCTL_KS_PROPERTY, &request, sizeof request, record.data(), ULONG(record.size()),
                      &returned, nullptr);
      CloseHandle(filter);
    }
    sim::EndUserProcess(other);
    return record;
  }

  // The driver's saved value "<name><endpoint key>" under its "Settings" key; empty when there is none.
  std::vector<BYTE> Saved(const std::u16string& name, LONG endpointKey) {
    // Stays empty on each way out but the one where the value was found and read.
    std::vector<BYTE> value;
    HANDLE driverKey = nullptr;
    if (!NT_SUCCESS(IoOpenDeviceRegistryKey(machine_->Pdo(), PLUGPLAY_REGKEY_DRIVER, KEY_READ, &driverKey)))
      return value;
    // The endpoint's key is appended in decimal: EqGain with key 3 would be looked up as EqGain3.
    const std::string number = std::to_string(endpointKey);
    const std::u16string full = name + std::u16string(number.begin(), number.end());
    UNICODE_STRING subKey, valueName;
    RtlInitUnicodeString(&subKey, u"Settings");
    RtlInitUnicodeString(&valueName, full.c_str());
    OBJECT_ATTRIBUTES attributes;
    // The driver key is the root, so Settings is opened relative to it; the name is matched
    // without regard to case.
    InitializeObjectAttributes(&attributes, &subKey, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, driverKey, nullptr);
    HANDLE settings = nullptr;
    if (NT_SUCCESS(ZwOpenKey(&settings, KEY_READ, &attributes))) {
      // Must hold the information header as well as the data. A value that does not fit fails the
      // query and comes back as empty.
      std::vector<BYTE> buffer(4096);
      ULONG length = 0;
      if (NT_SUCCESS(ZwQueryValueKey(settings, &valueName, KeyValuePartialInformation, buffer.data(),
                                     ULONG(buffer.size()), &length))) {
        auto* info = reinterpret_cast<PKEY_VALUE_PARTIAL_INFORMATION>(buffer.data());
        // The data follows a header, so DataLength gives its size; length would count the header
        // too.
        value.assign(info->Data, info->Data + info->DataLength);
      }
      ZwClose(settings);
    }
    ZwClose(driverKey);
    return value;
  }

  // A SET of a private record from another process.
  void SendRecord(const std::u16string& path, ULONG id, std::vector<LONG> words) {
    // As in DriverRecord, the request comes from outside the panel, so the DLL has no part in it.
    PEPROCESS other = sim::CreateUserProcess("other.exe", false);
    {
      sim::ProcessScope scope(other);
      HANDLE filter = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 3, nullptr, OPEN_EXISTING, 0, nullptr);
      KSPROPERTY request{KSPROPSETID_RvPrivate, id, KSPROPERTY_TYPE_SET};
      DWORD returned = 0;
      // A LONG has 4 bytes, so two words make a record of 8.
      EXPECT_TRUE(DeviceIoControl(filter, IOCTL_KS_PROPERTY, &request, sizeof request, words.data(),
                                  ULONG(words.size() * 4), &returned, nullptr));
      CloseHandle(filter);
    }
    sim::EndUserProcess(other);
  }

  // Finds the system's endpoint by the number the DLL gave it, in the capture list for flow 1 and
  // the render list otherwise. The path is empty when the number is not there.
  std::u16string WavePath(SetwrightDeviceId id) {
    for (const sim::SystemEndpoint& e : sim::ListSystemEndpoints(id.DataFlow == 1))
      if (e.number == id.DeviceNumber) return e.wavePath;
    return {};
  }

  std::unique_ptr<core_test::CoreMachine> machine_;
  // Ended by Unload, which sets it back to null together with module_.
  PEPROCESS panel_ = nullptr;
  // Null means that nothing is loaded; Unload goes by this.
  HMODULE module_ = nullptr;
  Exports x_{};
};

// The card's endpoints in both flows with their kind codes, all as one list the DLL numbers for good:
// the record is exactly 16 bytes and a new list keeps every number.
TEST_F(SetwrightTest, ListsEveryEndpointWithItsKindAndKeepsItsNumber) {
  Boot("ref_a_codec_a");
  const std::vector<SetwrightDeviceId> render = Devices(0), capture = Devices(1);
  std::vector<uint32_t> renderCodes, captureCodes;
  for (const auto& id : render) renderCodes.push_back(id.EndpointCode);
  for (const auto& id : capture) captureCodes.push_back(id.EndpointCode);
  // The order counts as well as the codes. The other tests call 1 the speaker, 7 the headphone and
  // 4 the digital output; on the capture side 10 is a microphone, 3 the line in and 6 the CD
  // input.
  EXPECT_EQ(renderCodes, (std::vector<uint32_t>{1, 7, 4}));
  EXPECT_EQ(captureCodes, (std::vector<uint32_t>{10, 10, 3, 6}));
  for (const auto& id : render) EXPECT_EQ(id.State, 1u);
  for (const auto& id : capture) EXPECT_EQ(id.DataFlow, 1u);

  sim::ProcessScope scope(panel_);
  // Eight bytes longer than a record and filled with a pattern, so a write past byte 15 shows up.
  uint8_t record[24];
  std::memset(record, 0xAB, sizeof record);
  EXPECT_EQ(x_.byId(1, 2, record), 0);
  for (size_t i = 16; i < sizeof record; ++i) EXPECT_EQ(record[i], 0xAB) << "byte " << i;
  // Four capture endpoints have the indexes 0 to 3, so 4 is the first one past the end.
  EXPECT_NE(x_.byId(1, 4, record), 0) << "past the list";
  EXPECT_EQ(x_.createList(), 0);
  const std::vector<SetwrightDeviceId> again = Devices(1);
  ASSERT_EQ(again.size(), capture.size());
  for (size_t i = 0; i < again.size(); ++i) EXPECT_EQ(again[i].DeviceNumber, capture[i].DeviceNumber);

  // An endpoint the registry remembers whose interfaces are gone stays in the list with state 4.
  HKEY key;
  // Written by hand, as if Windows still remembered an endpoint whose device has been taken away.
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE,
                            u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\MMDevices\\Audio\\Capture\\"
                            u"{0A0B0C0D-0001-5002-8003-000000000004}",
                            0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  // No interface has this path, which is what makes the endpoint an absent one.
  const std::u16string gonePath = u"\\\\?\\hdaudio#gone\\AuxIn00Wave";
  RegSetValueExW(key, u"DevicePath", 0, REG_SZ, reinterpret_cast<const BYTE*>(gonePath.c_str()),
                 DWORD((gonePath.size() + 1) * 2));
  // The kind must come back as the endpoint's code; the number lies well away from the few the
  // board's own endpoints use.
  const DWORD aux = 5, number = 40;
  RegSetValueExW(key, u"EndpointKind", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&aux), 4);
  RegSetValueExW(key, u"DeviceNumber", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), 4);
  RegCloseKey(key);
  // The registry change is looked for after the list has been made anew, and the extra endpoint is
  // expected at its end.
  EXPECT_EQ(x_.createList(), 0);
  const std::vector<SetwrightDeviceId> withGone = Devices(1);
  ASSERT_EQ(withGone.size(), capture.size() + 1);
  EXPECT_EQ(withGone.back().EndpointCode, 5u);
  EXPECT_EQ(withGone.back().State, 4u);
  EXPECT_EQ(Read(withGone.back(), u"MuteControl").result, 5) << "an absent endpoint is refused";

  EXPECT_NE(x_.script(u"Device", u"CreateDeviceListResult", u"7"), 2);
  // The scripted result takes the place of the 0 that the same call gave above.
  EXPECT_EQ(x_.createList(), 7);
}

// The equaliser reaches the driver's record and the jack: band 4 at -6 dB takes 6 dB off a 250 Hz tone,
// and back at 0 the level is what it was.
TEST_F(SetwrightTest, EqualiserBandReachesTheDriverAndTheJack) {
  Boot("ref_a_codec_a");
  const SetwrightDeviceId speaker = Device(1, 0);
  const std::u16string reference = u"SPKOut00Wave";
  // Taken before anything is changed. The checks below compare levels with this one and so do not
  // depend on the absolute level at the jack.
  const double before = ToneLevel(reference, 250, 600);
  // The band is set with the equaliser switched on, so that its effect can be heard at the jack.
  ASSERT_EQ(Write(speaker, u"Enable_EQ_GFX", int32_t(1)), 0);
  ASSERT_EQ(Write(speaker, u"EQ_Slider4", int32_t(-6)), 0);
  const Call read = Read(speaker, u"EQ_Slider4");
  EXPECT_EQ(read.result, 0);
  EXPECT_EQ(read.Text(), u"-6");
  const std::vector<BYTE> record = DriverRecord(WavePath(speaker), *setwright::FindKey(u"EQ_Slider4"));
  // The record holds the band in its first word and the gain in its second, hence offset 4.
  LONG gain = 0;
  std::memcpy(&gain, record.data() + 4, 4);
  // The sliders count from 1 and the driver's bands from 0, so slider 4 is band 3. Its gain of -6
  // dB is stored as -393216.
  EXPECT_EQ(gain, -6 * 65536) << "band 3 of the driver's equaliser in 16.16 dB";
  const std::vector<BYTE> saved = Saved(u"EqGain", wave_test::Filters()[0]->EndpointKey());
  // Eight channels of ten bands, 4 bytes each, make 320 bytes.
  ASSERT_EQ(saved.size(), 320u) << "ten bands of eight channels";
  for (int channel = 0; channel < 8; ++channel) {
    LONG band[10];
    // One channel's ten bands take 40 bytes, so channel 2 starts at byte 80 and its band 3 at byte
    // 92.
    std::memcpy(band, saved.data() + 40 * channel, sizeof band);
    EXPECT_EQ(band[3], -6 * 65536) << "channel " << channel;
  }
  // The driver's equaliser adds each band's band-pass output with the weight 10^(G/20) - 1: at the band's
  // centre -6 dB comes out a little less deep than the gain. The cut must be what the same record sent by
  // any program gives.
  const double cut = ToneLevel(reference, 250, 600);
  EXPECT_LT(cut - before, -2.0);
  EXPECT_GT(cut - before, -8.0);
  // Back to flat first, so the cut measured next can come only from the record sent directly.
  ASSERT_EQ(Write(speaker, u"EQ_Slider4", int32_t(0)), 0);
  // The same two words the slider leads to: band 3 and the gain in 16.16.
  SendRecord(WavePath(speaker), 5, {3, -6 * 65536});
  EXPECT_NEAR(ToneLevel(reference, 250, 600), cut, 0.1) << "the record sent directly";
  ASSERT_EQ(Write(speaker, u"EQ_Slider4", int32_t(0)), 0);
  EXPECT_NEAR(ToneLevel(reference, 250, 600), before, 0.1);
}

// The headset board's speaker volume: the scalar is linear in dB over the endpoint's range, so 0.5 is the
// node step nearest the middle of the range, read back on the steps; the decibel key is exact, and the
// mute silences the jack.
TEST_F(SetwrightTest, ScalarVolumeAndMuteReachTheHeadsetBoardsJack) {
  Boot("headset_codec_c");
  const SetwrightDeviceId speaker = Device(1, 0);
  const std::u16string reference = u"SPKOut00Wave";
  // As the channel argument, -1 means the master volume, not a single channel.
  const int32_t master = -1;
  const double minDb = Read(speaker, u"GetMinVol").Number(), maxDb = Read(speaker, u"GetMaxVol").Number();
  ASSERT_LT(minDb, maxDb);
  // The top of the range is the starting point: the scalar must read 1 there, and the level at the
  // jack serves as the reference.
  ASSERT_EQ(Write(speaker, u"VolumeControl", float(maxDb), &master, 4), 0);
  EXPECT_NEAR(Read(speaker, u"VolumeScalarControl", &master, 4).Number(), 1.0, 1e-6);
  const double before = ToneLevel(reference, 1000, 400);
  ASSERT_EQ(Write(speaker, u"VolumeScalarControl", 0.5f, &master, 4), 0);
  const Call read = Read(speaker, u"VolumeScalarControl", &master, 4);
  ASSERT_EQ(read.result, 0);
  // The node moves in steps of 0.75 dB, so a value may land up to 0.375 dB from the one asked for.
  // Divided by the range, that is the tolerance in scalar units.
  const double stepDb = 0.75, range = maxDb - minDb;
  EXPECT_NEAR(read.Number(), 0.5, stepDb / 2 / range);
  EXPECT_NEAR(Read(speaker, u"VolumeControl", &master, 4).Number(), minDb + range / 2, stepDb / 2);
  // From the top to the middle is half the range: were it 60 dB, the jack would have to drop by 30
  // dB.
  EXPECT_NEAR(ToneLevel(reference, 1000, 400) - before, -range / 2, stepDb / 2);
  ASSERT_EQ(Write(speaker, u"VolumeScalarControl", 0.0f, &master, 4), 0);
  EXPECT_NEAR(Read(speaker, u"VolumeControl", &master, 4).Number(), minDb, 1e-6);
  // Sixteen steps of 0.75 dB below zero, so nothing is rounded and the value must come back as
  // written.
  ASSERT_EQ(Write(speaker, u"VolumeControl", -12.0f, &master, 4), 0);
  EXPECT_NEAR(Read(speaker, u"VolumeControl", &master, 4).Number(), -12.0, 1e-6) << "on a node step";
  // Leaves the volume at a level that was heard above, so the silence that follows is the mute's
  // work.
  ASSERT_EQ(Write(speaker, u"VolumeScalarControl", 0.5f, &master, 4), 0);
  ASSERT_EQ(Write(speaker, u"MuteControl", int32_t(1)), 0);
  EXPECT_EQ(Read(speaker, u"MuteControl").Text(), u"1");
  EXPECT_LT(ToneLevel(reference, 1000, 400), -120.0);
  EXPECT_LE(Read(speaker, u"GetMinVol").Number(), Read(speaker, u"GetMaxVol").Number());
}

// Each input's analog-mix keys are its own path into the line out's mixer, apart from its own level; a
// board without an analog mixer has none.
TEST_F(SetwrightTest, TheAnalogMixKeysAreEachInputsOwnPathIntoTheMixer) {
  Boot("ref_a_codec_a");
  const SetwrightDeviceId mic = Device(10, 1), line = Device(3, 1);
  // Channel 0 is the left one.
  const int32_t left = 0;
  // Both inputs' own levels are noted before the mix levels are touched. They are compared for
  // exact equality later, because no rounding is involved if they were left alone.
  const double micOwn = Read(mic, u"VolumeControl", &left, 4).Number();
  const double lineOwn = Read(line, u"VolumeControl", &left, 4).Number();
  // Two different values, so a path shared by both inputs could not satisfy both readings.
  ASSERT_EQ(Write(mic, u"AAVolumeControl", -12.0f, &left, 4), 0);
  ASSERT_EQ(Write(line, u"AAVolumeControl", -3.0f, &left, 4), 0);
  EXPECT_NEAR(Read(mic, u"AAVolumeControl", &left, 4).Number(), -12.0, 0.75);
  EXPECT_NEAR(Read(line, u"AAVolumeControl", &left, 4).Number(), -3.0, 0.75);
  EXPECT_EQ(Read(mic, u"VolumeControl", &left, 4).Number(), micOwn);
  EXPECT_EQ(Read(line, u"VolumeControl", &left, 4).Number(), lineOwn);
  const std::u16string micMute = Read(mic, u"AAMuteControl").Text();
  // The opposite of the present state is written, so the reading below cannot be right merely
  // because nothing happened.
  const int32_t lineMute = Read(line, u"AAMuteControl").Text() == u"1" ? 0 : 1;
  ASSERT_EQ(Write(line, u"AAMuteControl", lineMute), 0);
  EXPECT_EQ(Read(line, u"AAMuteControl").Text(), lineMute ? u"1" : u"0");
  // The other input's mute must not follow.
  EXPECT_EQ(Read(mic, u"AAMuteControl").Text(), micMute);
}

TEST_F(SetwrightTest, ABoardWithoutAnAnalogMixerHasNoAnalogMixKeys) {
  Boot("partner_codec_b");
  const int32_t left = 0;
  // Both inputs do exist on this board, or Device would report a failure; it is the keys that are
  // refused. Which code they are refused with is left open.
  EXPECT_NE(Read(Device(10, 1), u"AAVolumeControl", &left, 4).result, 0);
  EXPECT_NE(Read(Device(3, 1), u"AAMuteControl").result, 0);
}

// Both call forms make HeadPhone the system's default render endpoint, which DirectSound's default follows.
TEST_F(SetwrightTest, DefaultDeviceControlSetsTheSystemsDefaultInBothForms) {
  Boot("ref_a_codec_a");
  const SetwrightDeviceId speaker = Device(1, 0), headphone = Device(7, 0), spdif = Device(4, 0);
  // Nothing has chosen a default yet, so the first render endpoint stands in for one.
  EXPECT_EQ(Read(speaker, u"DefaultDeviceControl").Text(), u"1") << "the first until one is set";
  // The two call forms differ in this argument, which is 0 in one and 1 in the other.
  const int32_t zero = 0, render = 1;
  ASSERT_EQ(Write(headphone, u"DefaultDeviceControl", int32_t(1), &zero, 4), 0);
  EXPECT_EQ(Read(headphone, u"DefaultDeviceControl").Text(), u"1");
  // There is one default per flow, so the speaker loses what the headphone gained.
  EXPECT_EQ(Read(speaker, u"DefaultDeviceControl").Text(), u"0");
  sim::ProcessScope scope(panel_);
  sim::SystemEndpoint chosen;
  // Asks the system itself, with false for the render side, so the answer does not rest on the
  // DLL.
  ASSERT_TRUE(sim::DefaultSystemEndpoint(false, &chosen));
  EXPECT_EQ(chosen.reference, u"HPOut00Wave");
  // A third endpoint is used for the second form. Choosing the headphone again would prove
  // nothing, as it is already the default.
  ASSERT_EQ(Write(spdif, u"DefaultDeviceControl", int32_t(1), &render, 4), 0);
  ASSERT_TRUE(sim::DefaultSystemEndpoint(false, &chosen));
  EXPECT_EQ(chosen.reference, u"SPDIFOut00Wave");
}

// "GetSupportFeature" answers the driver's eight words on every board, and 3 while the headset board
// reports no external power; game audio follows the record's mode.
TEST_F(SetwrightTest, SupportFeatureIsTheDriversRecord) {
  for (const char* board : {"ref_a_codec_a", "headset_codec_c", "board_d_codec_c", "partner_codec_b"}) {
    SCOPED_TRACE(board);
    Boot(board);
    for (int flow : {0, 1})
      for (const SetwrightDeviceId& id : Devices(flow)) {
        // A key description made up for this request: record 1 read as a plain block of 32 bytes,
        // which is eight words of 4.
        KeySpec feature{u"", ValueType::Block, setwright::ArgForm::None, Target::Driver, 1};
        feature.recordSize = 32;
        const std::vector<BYTE> record = DriverRecord(WavePath(id), feature);
        std::u16string expected;
        for (int i = 0; i < 8; ++i) {
          ULONG word;
          std::memcpy(&word, record.data() + 4 * i, 4);
          const std::string text = std::to_string(word);
          // The words are joined by commas with none at the end, in the form the DLL answers in.
          expected += (i ? u"," : u"") + std::u16string(text.begin(), text.end());
        }
        const Call read = Read(id, u"GetSupportFeature");
        EXPECT_EQ(read.result, 0);
        // Byte 24 is the low byte of word 6, so its bit 0 is the mode bit. On a capture endpoint
        // the key must be refused whatever that bit says.
        EXPECT_EQ(read.Text(), expected);
        // Game audio is a switch of render endpoints in game-audio mode (mode word bit 0).
        EXPECT_EQ(Read(id, u"EXControl").result == 0, flow == 0 && (record[24] & 1)) << id.EndpointCode;
      }
    if (std::string(board) == "headset_codec_c") {
      // Clears the codec's input pins, by which this board tells of its external power. The DLL
      // must then answer 3, its code for missing power.
      machine_->Codec().SetGpiData(0);
      EXPECT_EQ(Read(Device(1, 0), u"GetSupportFeature").result, 3);
    }
    // Takes this board down so that the next one starts afresh.
    TearDown();
  }
}

// The answers the stand-in gives itself.
TEST_F(SetwrightTest, OwnAnswers) {
  Boot("ref_a_codec_a", {{u"HeadPhone", u"DolbyPath", u"C:\\Dolby\\pcee4.exe"}});
  const SetwrightDeviceId speaker = Device(1, 0), headphone = Device(7, 0);
  // Level to distance and back again. Both conversions deal in whole numbers, so the round trip
  // may be off by one.
  for (int32_t level = -13; level <= 4; ++level) {
    const int32_t shift[2] = {28, level};
    const Call distance = Read(speaker, u"GetSpeakerShiftDistanceByDB", shift, 8);
    const int32_t back[2] = {28, int32_t(distance.Number())};
    EXPECT_NEAR(Read(speaker, u"GetSpeakerShiftVolumeLevel", back, 8).Number(), level, 1.0) << level;
  }
  // The same trip from the other end, over the distances 19 to 50.
  for (int32_t d = 19; d <= 50; ++d) {
    const int32_t shift[2] = {28, d};
    const int32_t back[2] = {28, int32_t(Read(speaker, u"GetSpeakerShiftVolumeLevel", shift, 8).Number())};
    EXPECT_NEAR(Read(speaker, u"GetSpeakerShiftDistanceByDB", back, 8).Number(), d, 1.0) << d;
    // The level must not rise with the distance. The first distance has no neighbour below it to
    // be compared with.
    if (d > 19) {
      const int32_t before[2] = {28, d - 1};
      EXPECT_LE(Read(speaker, u"GetSpeakerShiftVolumeLevel", shift, 8).Number(),
                Read(speaker, u"GetSpeakerShiftVolumeLevel", before, 8).Number());
    }
  }
  const int32_t minus4[2] = {28, -4};
  // One fixed point: round trips alone would also pass if both conversions were shifted by the
  // same amount.
  EXPECT_EQ(Read(speaker, u"GetSpeakerShiftDistanceByDB", minus4, 8).Text(), u"30");

  // Two 2-byte fields and one of 4 bytes leave no padding, so the struct is exactly the 8 bytes
  // passed as the argument.
  struct Format {
    uint16_t channels, bits;
    uint32_t rate;
  };
  const Format stereo{2, 16, 48000}, eight{8, 16, 48000};
  EXPECT_EQ(Read(headphone, u"IsSupportFormat", &stereo, 8).Text(), u"1");
  // The same eight-channel format is refused here and accepted on the speaker, so the answer has
  // to come from the endpoint asked.
  EXPECT_EQ(Read(headphone, u"IsSupportFormat", &eight, 8).Text(), u"0");
  EXPECT_EQ(Read(speaker, u"IsSupportFormat", &eight, 8).Text(), u"1");

  // Profiles 0 to 5 exist; 6 is tried as the first one past them and must be refused.
  for (int32_t profile = 0; profile <= 6; ++profile) {
    const Call read = Read(speaker, u"DTSUPCII_GetDefaultPropertiesForProfile", &profile, 4);
    EXPECT_EQ(read.result == 0, profile <= 5) << profile;
    if (profile == 3) {
      float boost;
      // This answer is a binary block and not text, so the float is copied from byte 48 of the
      // value buffer.
      std::memcpy(&boost, read.value + 48, 4);
      EXPECT_FLOAT_EQ(boost, 7.9f);
    }
  }
  // The script gives the path in the headphone's section only, so the speaker has none to offer.
  EXPECT_NE(Read(speaker, u"GetDolbyPCEEv4ExecutionFilePath").result, 0);
  EXPECT_EQ(Read(headphone, u"GetDolbyPCEEv4ExecutionFilePath").Text(), u"C:\\Dolby\\pcee4.exe");
  const std::u16string id = Read(speaker, u"GetDeviceID").Text();
  EXPECT_NE(id.find(u"ven_fa17"), std::u16string::npos) << std::string(id.begin(), id.end());
  EXPECT_NE(id.find(u"dev_0210"), std::u16string::npos);
  EXPECT_EQ(Read(speaker, u"GetDeviceFriendlyName").Text(), u"Speakers");
  EXPECT_EQ(Read(speaker, u"GetAudioCodecName").Text(), u"HD Audio Codec FA17:0210");
  EXPECT_EQ(Read(SetwrightDeviceId{}, u"GetDirectXVer").result, 0) << "with an all-zero id";
  EXPECT_EQ(Read(speaker, u"GetDriverVer").result, 0);
  EXPECT_EQ(Read(speaker, u"IsSupportDolbyDigitalLive").Text(), u"0");
  // The script can be changed while the DLL is loaded, and the very next read must show it.
  x_.script(u"Speaker", u"IsSupportDolbyDigitalLive", u"1");
  EXPECT_EQ(Read(speaker, u"IsSupportDolbyDigitalLive").Text(), u"1");
  EXPECT_EQ(Read(speaker, u"NoSuchKey").result, 2);
  x_.script(u"HeadPhone", u"Features", u"1,0,0,0,2,0,5,0");
  // A scripted line takes precedence over the driver's own eight words.
  EXPECT_EQ(Read(headphone, u"GetSupportFeature").Text(), u"1,0,0,0,2,0,5,0");
  EXPECT_EQ(Read(headphone, u"DTSUPCII_S2_Mode").result, 5) << "a stored key never written";
  // Supplies the initial value that ReadStore falls back on while nothing has been saved in the
  // registry.
  x_.script(u"HeadPhone", u"Store.DTSUPCII_S2_Mode", u"2");
  EXPECT_EQ(Read(headphone, u"DTSUPCII_S2_Mode").Text(), u"2");
  // The size is 0, so nothing of the argument is copied and the DLL sees a zero selector.
  const Call boost = Read(Device(10, 1), u"BoostControl", &minus4[1], 0);
  EXPECT_EQ(boost.result, 0);
}

// Every settable key on every endpoint that offers it takes another value and reads it back; a driver key
// changes the driver's own record, a stored key survives a restart of the PC.
TEST_F(SetwrightTest, EveryKeyReadsBackWhatWasWritten) {
  for (const char* board : {"ref_a_codec_a", "headset_codec_c", "partner_codec_b"}) {
    SCOPED_TRACE(board);
    // Fits both optional parts to the speaker alone, so their keys can be tested there and their
    // refusal on the other endpoints.
    Boot(board, {{u"Speaker", u"HardwareEq", u"1"}, {u"Speaker", u"HeadphoneAmplifier", u"1"}});
    size_t count = 0;
    const KeySpec* table = setwright::KeyTable(&count);
    std::vector<std::pair<SetwrightDeviceId, const KeySpec*>> stored;
    int checked = 0;
    ASSERT_FALSE(Devices(0).empty());
    ASSERT_FALSE(Devices(1).empty());
    for (int flow : {0, 1})
      for (const SetwrightDeviceId& id : Devices(flow))
        for (size_t i = 0; i < count; ++i) {
          const KeySpec& spec = table[i];
          if (!spec.settable || spec.type == ValueType::Text || spec.type == ValueType::Block ||
              spec.target == Target::Own || !setwright::KeyOfFlow(spec, flow == 1))
            continue;
          const std::u16string name(spec.name);
          SCOPED_TRACE(std::string(name.begin(), name.end()) + " on " + std::to_string(id.EndpointCode));
          const int32_t master = -1;
          // Keys with a channel argument are tried on the master; for the rest Read and Write get
          // a null and ignore the size of 4.
          const void* args = spec.arg == setwright::ArgForm::Channel ? &master : nullptr;
          const Call before = Read(id, name.c_str(), args, 4);
          // A stored key is refused until its first write, so a refusal does not rule it out. For
          // other targets it means that this endpoint lacks the key.
          if (spec.target != Target::Store && before.result != 0) continue;  // not on this endpoint
          // Picks a neighbour of the present value, so the write is a real change: 5 becomes 4, 0
          // becomes 1, and a key with no value yet gets 1.
          double wanted = before.result != 0 ? 1 : before.Number() > 0 ? before.Number() - 1 : before.Number() + 1;
          // Switches know only two states, so they are flipped.
          if (name.starts_with(u"Enable_") || name == u"MuteControl" || name == u"AAMuteControl" ||
              name.find(u"USEHP") != std::u16string::npos || name == u"EXControl")
            wanted = before.Number() != 0 ? 0 : 1;
          if (name == u"VolumeScalarControl" || name == u"AAVolumeScalarControl") wanted = 0.5;
          if (name == u"VolumeControl" || name == u"AAVolumeControl") wanted = before.Number() - 3;
          if (name == u"BoostControl") wanted = before.Number() > 0 ? 0 : 20;
          // The format keys accept particular values only; a neighbour such as 47999 Hz would not
          // be one of them.
          if (name == u"DevSampleRateControl") wanted = before.Number() == 48000 ? 44100 : 48000;
          if (name == u"DevBitDepthControl") wanted = before.Number() == 16 ? 24 : 16;
          if (name == u"DevChannelNumControl") wanted = 2;
          if (name == u"RFX_ENVIRONMENT") wanted = 5;
          if (name == u"BM_Slider_Frequency") wanted = 120;
          // The value is a mask of speakers, so one valid mask is exchanged for another.
          if (name == u"BM_LargeSpeaker") wanted = before.Number() == 3 ? 1 : 3;
          if (name == u"MagicVoice_Selection") wanted = 2;
          int result;
          // The number is sent in the key's own type, because the DLL reads as many bytes as that
          // type has.
          if (spec.type == ValueType::Float) result = Write(id, name.c_str(), float(wanted), args, 4);
          else if (spec.type == ValueType::Int16) result = Write(id, name.c_str(), int16_t(wanted), args, 4);
          else result = Write(id, name.c_str(), int32_t(std::lrint(wanted)), args, 4);
          // The script fitted the parts to the speaker, code 1. Elsewhere the write must fail, and
          // there is nothing further to check.
          if ((name.starts_with(u"HWEQ") || name == u"HPAmplifierControl") && id.EndpointCode != 1) {
            EXPECT_NE(result, 0) << "only where the script gives the part";
            continue;
          }
          ASSERT_EQ(result, 0);
          const Call after = Read(id, name.c_str(), args, 4);
          ASSERT_EQ(after.result, 0);
          // Scalar volumes get more room, because the node rounds them to its nearest step.
          EXPECT_NEAR(after.Number(), wanted, name.ends_with(u"ScalarControl") ? 0.05 : 0.01);
          // The DLL agreeing with itself is not enough for a driver key: the field is fetched
          // again from another process. Float fields are not compared here.
          if (spec.target == Target::Driver && spec.field != setwright::FieldType::Float) {
            const std::vector<BYTE> record = DriverRecord(WavePath(id), spec);
            double field = 0;
            if (spec.field == setwright::FieldType::Byte) field = record[spec.offset];
            else {
              LONG v;
              std::memcpy(&v, record.data() + spec.offset, 4);
              // Converted by hand and not through FieldIn, so a mistake in that function cannot
              // cancel itself out.
              field = spec.field == setwright::FieldType::Fixed16    ? v / 65536.0
                      : spec.field == setwright::FieldType::Selector ? (v == 0 ? 1 : 0)
                                                                     : v;
            }
            EXPECT_NEAR(field, wanted, 0.01) << "the driver's own answer";
          }
          if (spec.target == Target::Store) stored.push_back({id, &spec});
          ++checked;
        }
    // Guards against a loop that skips nearly everything and passes without having tested much.
    EXPECT_GT(checked, 20);
    const Call eq = Read(Devices(0).front(), u"EQ_Slider1");
    EXPECT_EQ(eq.result, 0) << "every board's first render endpoint has the equaliser";
    // The PC restarts: the registry comes back from the machine's files.
    Unload();
    // The check after the restart would be empty if no stored key had been written.
    ASSERT_FALSE(stored.empty());
    // The DLL and the panel's process are gone by now, so what is read afterwards cannot come from
    // their memory.
    ASSERT_EQ(machine_->Reboot(), STATUS_SUCCESS);
    panel_ = sim::CreateUserProcess("Tessary.exe", false);
    Load();
    // Only success is asked for: a stored key without a saved value would be refused, as it was
    // before its first write.
    for (const auto& [id, spec] : stored) {
      const std::u16string name(spec->name);
      EXPECT_EQ(Read(id, name.c_str()).result, 0) << std::string(name.begin(), name.end());
    }
    TearDown();
  }
}

// The bass and reverb keys in the driver's own units: the level key is the gain plus 12 dB, the large
// speakers are bits of the channel mask, and the environment of a reverb that is off still reads back.
TEST_F(SetwrightTest, BassAndReverbKeysSpeakInTheDriversUnits) {
  Boot("ref_a_codec_a");
  const SetwrightDeviceId speaker = Device(1, 0);
  const std::u16string path = WavePath(speaker);
  const KeySpec* level = setwright::FindKey(u"BM_Slider_BassLevel");
  ASSERT_NE(level, nullptr);
  // Pairs of a key value and the gain expected in the driver, which is the key less 12: 19 gives
  // +7 dB and 0 gives -12 dB.
  for (auto [key, gain] : {std::pair{0, -12.0f}, {12, 0.0f}, {19, 7.0f}, {24, 12.0f}}) {
    ASSERT_EQ(Write(speaker, u"BM_Slider_BassLevel", int32_t(key)), 0);
    float driverGain = 0;
    std::memcpy(&driverGain, DriverRecord(path, *level).data() + level->offset, 4);
    // Small whole numbers are exact in a float, so no tolerance is needed.
    EXPECT_EQ(driverGain, gain) << key;
    EXPECT_EQ(Read(speaker, u"BM_Slider_BassLevel").Number(), key);
  }

  // The driver's speakers that have a size, in its interleaved order.
  const std::array<int, 7> speakers = {0, 1, 2, 4, 5, 6, 7};
  struct Case {
    int32_t mask;
    std::array<int, 7> large;
  };
  // A copy, because the loop below puts each speaker's index into the selector and the key table
  // must stay as it is.
  KeySpec size = *setwright::FindKey(u"BM_LargeSpeaker");
  // The bits of the mask are spread over single speakers. 0x33 has the bits 0, 1, 4 and 5 set and
  // makes the speakers 0, 1, 4 and 5 large; 0x600 stands for the side pair, 6 and 7.
  for (const Case& c : {Case{0x600, {0, 0, 0, 0, 0, 1, 1}}, {0x33, {1, 1, 0, 1, 1, 0, 0}}, {0x4, {0, 0, 1, 0, 0, 0, 0}}}) {
    ASSERT_EQ(Write(speaker, u"BM_LargeSpeaker", c.mask), 0);
    for (size_t i = 0; i < speakers.size(); ++i) {
      size.selector = speakers[i];
      LONG large = -1;
      std::memcpy(&large, DriverRecord(path, size).data() + size.offset, 4);
      EXPECT_EQ(large, c.large[i]) << std::hex << c.mask << " speaker " << speakers[i];
    }
    // On reading, the separate sizes must be put together into the same mask again.
    EXPECT_EQ(Read(speaker, u"BM_LargeSpeaker").Number(), c.mask);
  }

  // A fresh driver answers in the old form, which hides the environment while the reverb is off.
  EXPECT_EQ(Read(speaker, u"Enable_RFX_GFX").Number(), 0);
  EXPECT_EQ(Read(speaker, u"RFX_ENVIRONMENT").Number(), 1);
  // Only the switch is written. The environment that read as 1 while the reverb was off must be
  // the one that comes on.
  ASSERT_EQ(Write(speaker, u"Enable_RFX_GFX", int32_t(1)), 0);
  const KeySpec* reverb = setwright::FindKey(u"Enable_RFX_GFX");
  ULONG flags = 0;
  std::memcpy(&flags, DriverRecord(path, *reverb).data(), 4);
  EXPECT_EQ(flags, 1u | 0x100u) << "the driver's first environment, on";
}

// "BoostControl" is the microphone pin's AGC switch: +20 dB or nothing, in decibels from Vista on (with
// its range at selectors 1 to 3), as a plain switch before.
TEST_F(SetwrightTest, BoostIsTheMicrophonesGainSwitch) {
  Boot("ref_a_codec_a");
  const SetwrightDeviceId mic = Device(10, 1);
  // Asks the driver's gain switch directly, from another process and past the DLL, to show that
  // the key moved the real node.
  auto agcNode = [&]() {
    std::u16string topology;
    // The switch sits on the topology filter, so that path is needed here and not the wave path.
    for (const sim::SystemEndpoint& e : sim::ListSystemEndpoints(true))
      if (e.number == mic.DeviceNumber) topology = e.topologyPath;
    PEPROCESS other = sim::CreateUserProcess("other.exe", false);
    // Neither on nor off, so a request that fails cannot be taken for a state of the switch.
    LONG on = -1;
    {
      sim::ProcessScope scope(other);
      HANDLE filter = CreateFileW(topology.c_str(), GENERIC_READ | GENERIC_WRITE, 3, nullptr, OPEN_EXISTING, 0, nullptr);
      KSNODEPROPERTY_AUDIO_CHANNEL request{};
      // The topology flag says that the request is meant for the node named below and not for the
      // filter as a whole.
      request.NodeProperty.Property = {KSPROPSETID_Audio, KSPROPERTY_AUDIO_AGC,
                                       KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_TOPOLOGY};
      request.NodeProperty.NodeId = 0;
      DWORD returned = 0;
      DeviceIoControl(filter, IOCTL_KS_PROPERTY, &request, sizeof request, &on, sizeof on, &returned, nullptr);
      CloseHandle(filter);
    }
    sim::EndUserProcess(other);
    return on;
  };
  // Selector 0 is the gain itself; 1 to 3 ask for its range.
  const int32_t value = 0;
  // The switch has no setting for 12 dB. It comes on, and the key then reads as the 20 dB the
  // switch really gives.
  ASSERT_EQ(Write(mic, u"BoostControl", 12.0f, &value, 4), 0);
  EXPECT_EQ(Read(mic, u"BoostControl", &value, 4).Number(), 20.0);
  EXPECT_EQ(agcNode(), 1);
  const double range[3] = {20, 0, 20};
  for (int32_t selector = 1; selector <= 3; ++selector)
    EXPECT_EQ(Read(mic, u"BoostControl", &selector, 4).Number(), range[selector - 1]) << selector;
  ASSERT_EQ(Write(mic, u"BoostControl", 0.0f, &value, 4), 0);
  EXPECT_EQ(Read(mic, u"BoostControl", &value, 4).Number(), 0.0);
  EXPECT_EQ(agcNode(), 0);
  // The speaker is a render endpoint and has to refuse a key of the capture side.
  EXPECT_NE(Read(Device(1, 0), u"BoostControl", &value, 4).result, 0) << "a capture key";

  // The DLL is loaded already, so it has to go by the version at the time of the call. TearDown
  // sets the version back.
  sim::SetOsVersion(NTDDI_WINXP);
  ASSERT_EQ(Write(mic, u"BoostControl", int32_t(1)), 0);
  EXPECT_EQ(Read(mic, u"BoostControl").Text(), u"1");
  EXPECT_EQ(agcNode(), 1);
}

// The buffers' limits: an answer ends at unit 511 with its terminator, the scripted unterminated answer
// fills all 512 units, a null value buffer is refused, and a 2-byte key reads only its 2 bytes.
TEST_F(SetwrightTest, AnswersKeepToTheBuffer) {
  Boot("ref_a_codec_a");
  const SetwrightDeviceId speaker = Device(1, 0);
  // Longer than the 512 units of the buffer, so the answer has to be cut.
  const std::u16string longText(600, u'x');
  x_.script(u"Speaker", u"Answer.GetDeviceFriendlyName", longText.c_str());
  const Call cut = Read(speaker, u"GetDeviceFriendlyName");
  // 511 units of text leave the last one for the terminator.
  EXPECT_EQ(cut.Text().size(), 511u);
  x_.script(u"Speaker", u"Unterminated.GetDeviceID", u"1");
  const Call open = Read(speaker, u"GetDeviceID");
  EXPECT_EQ(open.result, 0);
  // Byte 1022 is the low half of unit 511, where a terminated answer would have its zero.
  EXPECT_EQ(open.value[1022], '7');
  {
    sim::ProcessScope scope(panel_);
    // No pointer at all is tried first, then a pointer that leads to null; both must be refused.
    EXPECT_NE(x_.property(speaker, u"EQ_Slider4", nullptr, nullptr, 0), 0);
    void* null = nullptr;
    EXPECT_NE(x_.property(speaker, u"EQ_Slider4", &null, nullptr, 0), 0);
  }
  // The key is 2 bytes wide. The upper half is noise that would give a wrong channel count if four
  // bytes were read.
  const uint32_t twoChannelsAndNoise = 0xBEEF0002;
  ASSERT_EQ(Write(speaker, u"DevChannelNumControl", twoChannelsAndNoise), 0);
  EXPECT_EQ(Read(speaker, u"DevChannelNumControl").Text(), u"2");
  // The key is refused until it is first written, then works as usual.
  x_.script(u"Speaker", u"FailUntilWritten.DolbyDigitalLiveControl", u"1");
  EXPECT_EQ(Read(speaker, u"DolbyDigitalLiveControl").result, 5);
  EXPECT_EQ(Write(speaker, u"DolbyDigitalLiveControl", int32_t(1)), 0);
  EXPECT_EQ(Read(speaker, u"DolbyDigitalLiveControl").Text(), u"1");
  // The scripted result now replaces the success that the same read had a moment ago.
  x_.script(u"Speaker", u"Result.DolbyDigitalLiveControl", u"9");
  EXPECT_EQ(Read(speaker, u"DolbyDigitalLiveControl").result, 9);
  // This board was booted without script lines, so the part is not fitted.
  EXPECT_NE(Read(speaker, u"HWEQBassControl").result, 0) << "no hardware EQ without the script";
}

// Calls are journalled: the test sound's mask, the ASIO panel's GUID.
TEST_F(SetwrightTest, JournalsEveryCall) {
  Boot("ref_a_codec_a");
  const SetwrightDeviceId speaker = Device(1, 0);
  sim::ProcessScope scope(panel_);
  ASSERT_EQ(SHCreateDirectoryExW(nullptr, u"C:\\Program Files\\Orlo\\Tessary\\sound", nullptr), 0);
  HANDLE file = CreateFileW(u"C:\\Program Files\\Orlo\\Tessary\\sound\\Center.wav", GENERIC_WRITE, 0, nullptr,
                            CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  // A short 16-bit mono sound: the stand-in plays what it can read.
  const unsigned char wav[] = {'R', 'I', 'F', 'F', 40, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0, 0,
                               1, 0, 1, 0, 0x80, 0xBB, 0, 0, 0, 0x77, 1, 0, 2, 0, 16, 0, 'd', 'a', 't', 'a', 4, 0,
                               0, 0, 0x10, 0, 0x20, 0};
  DWORD written = 0;
  WriteFile(file, wav, sizeof wav, &written, nullptr);
  CloseHandle(file);
  EXPECT_EQ(x_.play(u"C:\\Program Files\\Orlo\\Tessary\\sound\\Center.wav", 0x4, speaker), 0);
  // The call fails for want of a file, but it must be recorded all the same, with its mask.
  EXPECT_NE(x_.play(u"C:\\Program Files\\Orlo\\Tessary\\sound\\Missing.wav", 0x400, speaker), 0);
  x_.asio(GUID{0x12345678, 0x9ABC, 0xDEF0, {1, 2, 3, 4, 5, 6, 7, 8}});
  // The calls made while loading and listing may have entries of their own, so the three of
  // interest are counted back from the end.
  const int n = x_.journalCount();
  ASSERT_GE(n, 3);
  SetwrightJournalEntry play{}, missing{}, asio{};
  x_.journalEntry(n - 3, &play);
  x_.journalEntry(n - 2, &missing);
  x_.journalEntry(n - 1, &asio);
  EXPECT_EQ(std::u16string(play.call), u"PlayTestSound");
  EXPECT_EQ(play.mask, 0x4u);
  EXPECT_EQ(play.result, 0);
  EXPECT_EQ(missing.mask, 0x400u);
  EXPECT_NE(missing.result, 0);
  // The usual text form of a GUID, in which the first two of the eight single bytes form a group
  // of their own.
  EXPECT_EQ(std::u16string(asio.name), u"{12345678-9ABC-DEF0-0102-030405060708}");
}

// The callback fills these on the DLL's thread while the test reads them on its own, hence the
// atomics. They outlive a single test, so each test that uses them clears them first. The size
// covers the events 0 to 64.
std::atomic<int> g_events[65];
std::atomic<DWORD> g_firstTwelveAt{0};
std::atomic<DWORD> g_callbackThread{0};
std::atomic<uint32_t> g_deviceFlags{0};

// The callback handed to the DLL. It only takes notes; the tests do the checking after machine
// time has passed.
void Record(uintptr_t, uintptr_t, int32_t event, uint32_t flags) {
  if (event >= 0 && event <= 64) ++g_events[event];
  // Only the first event 12 is timed, and 0 stands for none so far, so the delay is measured to
  // the earliest one.
  if (event == 12 && !g_firstTwelveAt.load()) g_firstTwelveAt = GetTickCount();
  g_callbackThread = GetCurrentThreadId();
  // Flags are gathered over several events, so a test that expects exactly one value also shows
  // that no other flag came.
  if (event == 20) g_deviceFlags |= flags;
}

// Another program's change fires event 12 on the DLL's thread within 500 ms of machine time; the
// panel's own writes fire none; after ConfLibUnInit nothing comes.
TEST_F(SetwrightTest, CallbackTellsOfOtherProgramsChanges) {
  Boot("ref_a_codec_a");
  for (auto& e : g_events) e = 0;
  g_firstTwelveAt = 0;
  const SetwrightDeviceId speaker = Device(1, 0);
  DWORD testThread = 0;
  {
    sim::ProcessScope scope(panel_);
    testThread = GetCurrentThreadId();
    x_.registerCallback(&Record, 0);
  }
  // Gives the DLL's thread time to run before the first change is made.
  sim::RunFor(sim::Ms(600));
  ASSERT_EQ(Write(speaker, u"EQ_Slider2", int32_t(3)), 0);
  // Twice the time within which a change by another program must be told, so a late event would
  // still be caught.
  sim::RunFor(sim::Ms(1000));
  EXPECT_EQ(g_events[12].load(), 0) << "the panel's own write";

  // Through the test hook.
  DWORD start = 0;
  {
    sim::ProcessScope scope(panel_);
    start = GetTickCount();
    int32_t value = -4;
    // Changes the key as another program would, so this time the event is due although the call
    // goes through the DLL.
    ASSERT_EQ(x_.externalSet(speaker, u"EQ_Slider2", &value, nullptr), 0);
  }
  sim::RunFor(sim::Ms(500));
  EXPECT_GE(g_events[12].load(), 1);
  // The start was noted before the change, so the whole delay counts. The unsigned difference
  // stays right even if the tick count wraps round in between.
  EXPECT_LE(g_firstTwelveAt.load() - start, 500u);
  EXPECT_NE(g_callbackThread.load(), testThread);

  // A SET of the record from another process.
  g_events[12] = 0;
  g_firstTwelveAt = 0;
  const KeySpec& band = *setwright::FindKey(u"EQ_Slider2");
  PEPROCESS other = sim::CreateUserProcess("other.exe", false);
  {
    sim::ProcessScope scope(other);
    start = GetTickCount();
    HANDLE filter = CreateFileW(WavePath(speaker).c_str(), GENERIC_READ | GENERIC_WRITE, 3, nullptr, OPEN_EXISTING, 0,
                                nullptr);
    // The band and the new gain of 5 dB in 16.16, which is 327680. It differs from the -4 set
    // before, so there is a change to notice.
    LONG record[2] = {band.selector, 5 * 65536};
    KSPROPERTY request{KSPROPSETID_RvPrivate, band.id, KSPROPERTY_TYPE_SET};
    DWORD returned = 0;
    EXPECT_TRUE(DeviceIoControl(filter, IOCTL_KS_PROPERTY, &request, sizeof request, record, 8, &returned, nullptr));
    CloseHandle(filter);
  }
  sim::EndUserProcess(other);
  sim::RunFor(sim::Ms(500));
  EXPECT_GE(g_events[12].load(), 1);
  EXPECT_LE(g_firstTwelveAt.load() - start, 500u);

  // A key that no one had written (unreadable at the last look): the panel's own first write is not
  // told, another program's is.
  ASSERT_NE(Read(speaker, u"PLIIX_MODE").result, 0);
  ASSERT_NE(Read(speaker, u"PLIIX_PANORAMA").result, 0);
  g_events[12] = 0;
  ASSERT_EQ(Write(speaker, u"PLIIX_MODE", int32_t(2)), 0);
  sim::RunFor(sim::Ms(600));
  EXPECT_EQ(g_events[12].load(), 0) << "the panel's own first write";
  {
    sim::ProcessScope scope(panel_);
    int32_t value = 1;
    ASSERT_EQ(x_.externalSet(speaker, u"PLIIX_PANORAMA", &value, nullptr), 0);
  }
  sim::RunFor(sim::Ms(600));
  EXPECT_GE(g_events[12].load(), 1) << "another program's first write";

  // A new default.
  g_deviceFlags = 0;
  const int32_t zero = 0;
  ASSERT_EQ(Write(Device(7, 0), u"DefaultDeviceControl", int32_t(1), &zero, 4), 0);
  sim::RunFor(sim::Ms(500));
  // Exactly 64: the new default is told, and no endpoint is reported as come or gone.
  EXPECT_EQ(g_deviceFlags.load(), 64u);

  // A volume change, then nothing after the end.
  const int32_t master = -1;
  ASSERT_EQ(Write(speaker, u"VolumeScalarControl", 0.25f, &master, 4), 0);
  sim::RunFor(sim::Ms(500));
  // The panel's own volume write is told as event 0, whereas its own equaliser write gave no event
  // 12.
  EXPECT_GE(g_events[0].load(), 1);
  {
    sim::ProcessScope scope(panel_);
    x_.uninit();
  }
  // Cleared once the library has been shut down, so whatever is counted from here on came too
  // late.
  for (auto& e : g_events) e = 0;
  {
    sim::ProcessScope scope(panel_);
    int32_t value = 2;
    // The result is not looked at; the call is there to cause a change that must go untold.
    x_.externalSet(speaker, u"EQ_Slider2", &value, nullptr);
  }
  sim::RunFor(sim::Ms(1000));
  // All 65 counters are checked, so an event of another kind would show as well.
  for (int e = 0; e <= 64; ++e) EXPECT_EQ(g_events[e].load(), 0) << "event " << e;
}

// An endpoint whose interfaces are disabled goes (event 20 with 2) and stays listed with state 4 until
// they are enabled again (event 20 with 1).
TEST_F(SetwrightTest, EndpointsGoAndComeBack) {
  Boot("ref_a_codec_a");
  for (auto& e : g_events) e = 0;
  {
    sim::ProcessScope scope(panel_);
    x_.registerCallback(&Record, 0);
  }
  sim::RunFor(sim::Ms(400));
  const SetwrightDeviceId cd = Device(6, 1);
  std::vector<std::u16string> links;
  // The endpoint is registered under two categories, so two interfaces have to be switched for it
  // to go.
  for (const GUID& category : {KSCATEGORY_AUDIO, KSCATEGORY_CAPTURE})
    for (const std::u16string& path : sim::InterfacePaths(category))
      if (path.ends_with(u"\\CDIn00Wave")) links.push_back(u"\\??\\" + path.substr(4));
  // With one link missing, part of the endpoint would stay and the test would prove nothing.
  ASSERT_EQ(links.size(), 2u);
  auto setState = [&](BOOLEAN enable) {
    for (const std::u16string& link : links) {
      UNICODE_STRING name;
      RtlInitUnicodeString(&name, link.c_str());
      EXPECT_EQ(IoSetDeviceInterfaceState(&name, enable), STATUS_SUCCESS);
    }
  };
  // Rebuilds the list, then finds the endpoint by its number, which must survive both the loss and
  // the return. The result 0 means not listed, which is neither of the expected states.
  auto stateOfCd = [&]() {
    sim::ProcessScope scope(panel_);
    EXPECT_EQ(x_.createList(), 0);
    for (const SetwrightDeviceId& id : Devices(1))
      if (id.DeviceNumber == cd.DeviceNumber) return id.State;
    return 0u;
  };
  g_deviceFlags = 0;
  setState(FALSE);
  sim::RunFor(sim::Ms(500));
  EXPECT_EQ(g_deviceFlags.load(), 2u);
  EXPECT_EQ(stateOfCd(), 4u);
  // Listed but absent: the endpoint still has its number, yet its keys are refused with 5.
  EXPECT_EQ(Read(cd, u"MuteControl").result, 5);
  g_deviceFlags = 0;
  setState(TRUE);
  sim::RunFor(sim::Ms(500));
  EXPECT_EQ(g_deviceFlags.load(), 1u);
  EXPECT_EQ(stateOfCd(), 1u);
  // The id taken before the endpoint went is good again.
  EXPECT_EQ(Read(cd, u"MuteControl").result, 0);
}

// A reader and a writer thread of the panel's process for 10 s of machine time, with the notifier
// looking on: every call answers, both end, and the last value written is the one read.
struct TwoThreads {
  // Points to the fixture's entry points. The struct itself lives on the test's stack, so both
  // threads have to end before the test returns.
  Exports* x;
  SetwrightDeviceId speaker;
  // Both threads count failures here, and the test reads the totals after they have ended.
  std::atomic<int> failures{0}, lastWritten{0};
  std::atomic<bool> stop{false};
};

DWORD Writer(LPVOID context) {
  auto* t = static_cast<TwoThreads*>(context);
  for (int i = 0; !t->stop.load(); ++i) {
    // Fresh buffers for each round on the thread's own stack; the two threads share the DLL but no
    // buffer.
    uint8_t value[1024] = {}, args[1024] = {};
    // Runs from -12 to 12 and starts over: i = 0 gives -12, i = 24 gives 12 and i = 25 gives -12
    // again.
    const int32_t gain = i % 25 - 12;
    std::memcpy(value, &gain, 4);
    void* v = value;
    void* a = args;
    if (t->x->property(t->speaker, u"EQ_Slider5", &v, &a, 1) != 0) ++t->failures;
    // Noted after the call, so once the thread has ended this is the value of its last write.
    t->lastWritten = gain;
    Sleep(40);
  }
  return 0;
}

DWORD Reader(LPVOID context) {
  auto* t = static_cast<TwoThreads*>(context);
  while (!t->stop.load()) {
    uint8_t value[1024] = {}, args[1024] = {};
    void* v = value;
    void* a = args;
    if (t->x->property(t->speaker, u"EQ_Slider5", &v, &a, 0) != 0) ++t->failures;
    // Much shorter than the writer's pause of 40 ms, so several reads fall between two writes.
    Sleep(3);
  }
  return 0;
}

TEST_F(SetwrightTest, ReaderAndWriterThreadsRunSideBySide) {
  Boot("ref_a_codec_a");
  TwoThreads t;
  t.x = &x_;
  t.speaker = Device(1, 0);
  HANDLE threads[2];
  {
    sim::ProcessScope scope(panel_);
    // Created within the panel's scope, so both threads belong to the process that has loaded the
    // DLL.
    threads[0] = CreateThread(nullptr, 0, &Writer, &t, 0, nullptr);
    threads[1] = CreateThread(nullptr, 0, &Reader, &t, 0, nullptr);
  }
  sim::RunFor(sim::Seconds(10));
  // Each thread looks at this once per round and finishes the call it is in before it ends.
  t.stop = true;
  {
    sim::ProcessScope scope(panel_);
    for (HANDLE thread : threads) {
      // A limit of 2 s turns two threads that block each other into a failed check instead of a
      // test that hangs.
      EXPECT_EQ(WaitForSingleObject(thread, 2000), WAIT_OBJECT_0);
      CloseHandle(thread);
    }
  }
  EXPECT_EQ(t.failures.load(), 0);
  // Read after the writer has ended, so no later write can come between the two values.
  EXPECT_EQ(Read(t.speaker, u"EQ_Slider5").Number(), t.lastWritten.load());
}

}  // namespace
