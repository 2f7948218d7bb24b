// The driver instance over a small configuration DLL of the tests' own: binding, property reads and
// writes with their buffers and the property cache, test tone, listening and the ASIO panel.
#include "panel/shell/driver_instance.h"
#include "panel/shell/property_cache.h"

#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "panel/shell/name_tables.h"
#include "panel/shell/sunglade_app.h"
#include "panel/shell/tests/shell_test_support.h"
#include "platform/kernel/scheduler.h"
#include "platform/kernel/version.h"
#include "platform/win32/files.h"
#include "platform/win32/paths.h"
#include "platform/win32/sync.h"
#include "platform/win32/system_info.h"
#include "platform/win32/thread.h"

// Drives one process-wide driver instance against small fixture DLLs installed under simulated
// Windows paths. A typical test installs a DLL, lets GetInstance bind it, appends the devices the
// DLL lists, makes calls on the instance and then compares three things: the returned values, the
// property cache and the journal the DLL keeps of the calls that reached it. The journal is
// reached through exports of the loaded module, so it can be read only while the instance is
// bound. This vector belongs to the test binary instead, so notes about unloading can still be
// read once the module is gone. Installation has to come before GetInstance, and Release ends the
// binding.
std::vector<std::string> g_setwrightFixtureNotes;

// Exported with C linkage and default visibility so that a fixture module loaded at run time can
// find it by its plain name.
extern "C" __attribute__((visibility("default"))) void RvSetwrightFixtureNote(const char* note) {
  g_setwrightFixtureNotes.push_back(note);
}

namespace {

constexpr char16_t kVistaPath[] = u"C:\\Program Files\\Driver\\x64\\vista\\Setwright.dll";
constexpr char16_t kXpPath[] = u"C:\\Program Files\\Driver\\x64\\xp\\Setwright.dll";

using JournalFn = const char* (*)();
using ClearJournalFn = void (*)(int);
using SetAnswerFn = void (*)(const char16_t*, const char16_t*, int);

// Owns the setup and cleanup around the shared instance. The helpers that talk to the DLL work
// through instance_, so Start, or a direct assignment from GetInstance, has to come first.
class DriverInstanceTest : public shell_test::ShellTest {
 protected:
  void TearDown() override {
    // PeekInstance does not create an instance, so a test that already released its own passes
    // straight through. One that stopped early at an ASSERT is released here, before the next test
    // could inherit its bound DLL.
    if (CDriverInstance* instance = CDriverInstance::PeekInstance()) instance->Release();
    // Undoes a changed Windows version, which would otherwise decide the folder that later tests
    // load from.
    sim::ResetSystemSettings();
    ShellTest::TearDown();
  }

  static void Install(const std::u16string& windowsPath, const char* hostFile = RV_SETWRIGHT_FIXTURE) {
    shell_test::InstallFile(windowsPath, hostFile);
  }

  // Puts the DLL in place before the instance is created, since an instance created without the
  // file stays unbound.
  CDriverInstance* Start(const char* hostFile = RV_SETWRIGHT_FIXTURE) {
    Install(kVistaPath, hostFile);
    instance_ = CDriverInstance::GetInstance();
    return instance_;
  }
  // Every device of the DLL's list, render then capture.
  void AppendAll() {
    // The first argument is the data flow, 0 for render and 1 for capture, and the second is the
    // index within that flow. The loops give 3 + 4 = 7 entries.
    for (int i = 0; i < 3; ++i) instance_->AppendDeviceFromDll(0, i);
    for (int i = 0; i < 4; ++i) instance_->AppendDeviceFromDll(1, i);
  }

  // Looks the export up in the module the instance itself has bound, so the state changed here is
  // the state its calls see. The module has to be loaded and the export present, because callers
  // invoke the pointer unchecked.
  template <typename F>
  F Fixture(const char* name) {
    return reinterpret_cast<F>(GetProcAddress(instance_->Module(), name));
  }
  std::string Journal() { return Fixture<JournalFn>("Fixture_Journal")(); }
  void ClearJournal(bool keep = true) { Fixture<ClearJournalFn>("Fixture_ClearJournal")(keep); }
  // Sets the text and the result code the DLL gives for one property. A nonzero result makes the
  // call fail; a null text makes the DLL fill the whole buffer without a terminator.
  void Answer(const char16_t* name, const char16_t* text, int result = 0) {
    Fixture<SetAnswerFn>("Fixture_SetAnswer")(name, text, result);
  }
  // Returns a marker for a missing key, because an empty string is a legitimate remembered value
  // and has to stay distinguishable from it.
  static std::string Cached(const std::u16string& key) {
    std::u16string text;
    if (!CPropertyCache::GetInstance()->Find(key, &text)) return "<absent>";
    return std::string(text.begin(), text.end());
  }
  // Size 0 stands for the natural four bytes of an integer. The buffer goes in by address, hence
  // the local pointer to the caller's variable.
  int ReadInt(int code, const char16_t* name, int32_t* out, int remember = 0, int fromCache = 0) {
    void* buffer = out;
    return instance_->GetPropertyOnEndpoint(code, name, &buffer, kValueInteger, 0, nullptr, 0, 0, remember,
                                            fromCache);
  }

  CDriverInstance* instance_ = nullptr;
};

TEST_F(DriverInstanceTest, TheDllUnderTheModuleFolderIsBoundAndInitialisedOnceAndFreedAtRelease) {
  g_setwrightFixtureNotes.clear();
  // Counts are compared with this baseline, so modules loaded for other reasons do not matter.
  const size_t before = sim::LoadedModuleCount();
  Start();
  ASSERT_NE(instance_->Module(), nullptr);
  EXPECT_EQ(sim::ModulePathOf(instance_->Module()), u"C:\\Program Files\\Driver/x64/vista/Setwright.dll");
  // A second GetInstance hands back the same object, and the single ConfLibInit in the journal
  // shows that it did not initialise the DLL again.
  EXPECT_EQ(CDriverInstance::GetInstance(), instance_);
  EXPECT_EQ(Journal(), "ConfLibInit\n");
  // Until devices are enumerated in full none is validated.
  EXPECT_FALSE(instance_->IsReady());
  // One Release is enough although GetInstance was called twice: the calls are not counted.
  instance_->Release();
  instance_ = nullptr;
  EXPECT_EQ(CDriverInstance::PeekInstance(), nullptr);
  EXPECT_EQ(sim::LoadedModuleCount(), before);
  // The order matters: ConfLibUnInit has to run while the module is still mapped, so it comes
  // before detach.
  EXPECT_EQ(g_setwrightFixtureNotes, (std::vector<std::string>{"ConfLibInit", "ConfLibUnInit", "detach"}));

  // A later instance binds anew; a module without ConfLibUnInit is released without calling it.
  g_setwrightFixtureNotes.clear();
  Install(kVistaPath, RV_SETWRIGHT_FIXTURE_PARTIAL);
  instance_ = CDriverInstance::GetInstance();
  ASSERT_NE(instance_->Module(), nullptr);
  instance_->Release();
  instance_ = nullptr;
  EXPECT_EQ(g_setwrightFixtureNotes, (std::vector<std::string>{"ConfLibInit", "detach"}));
  EXPECT_EQ(sim::LoadedModuleCount(), before);
}

TEST_F(DriverInstanceTest, TheEndpointKindsAreTheProfileDocumentsEndpointWords) {
  // Comparing addresses shows that both names refer to one table, not to two copies that could
  // drift apart.
  EXPECT_EQ(&EndpointKindTable[0], &EndpointWordTable[0]);
  // Each SPDIF row adds 1 for code 4, 2 for code 1004 and 8 for any other code. One row of each
  // expected code gives 1 + 2 = 3, while a stray code pushes the sum past it.
  int spdif = 0;
  for (const EndpointWord& row : EndpointKindTable)
    if (std::u16string_view(row.name) == u"SPDIF") spdif += row.code == 4 ? 1 : row.code == 1004 ? 2 : 8;
  EXPECT_EQ(spdif, 3);
  EXPECT_EQ(std::u16string(TextBoxCommandNames[4]), u"TextBox_SelectAll");
  // The same address on both calls means the empty text is one shared object, so references to it
  // stay valid between calls.
  EXPECT_EQ(&EmptyText(), &EmptyText());
  EXPECT_TRUE(EmptyText().empty());
}

// Each version is tried with the DLL in one folder only, so a wrong choice of folder shows as a
// failed load. 0x05020000 still takes the xp folder and 0x06000000 already takes the vista one.
TEST_F(DriverInstanceTest, TheFolderFollowsTheWindowsVersion) {
  struct Case {
    ULONG version;
    const char16_t* installedAt;
    bool loads;
  };
  const Case cases[] = {
      {NTDDI_WIN7, kVistaPath, true}, {NTDDI_WIN7, kXpPath, false}, {NTDDI_WINXP, kXpPath, true},
      {NTDDI_WINXP, kVistaPath, false}, {0x06000000, kVistaPath, true}, {0x05020000, kXpPath, true},
  };
  for (const Case& c : cases) {
    // Both files go first, otherwise the DLL from the previous row could satisfy a row that
    // expects no load. Removing a file that does not exist is not an error.
    std::filesystem::remove(sim::ResolveWindowsPath(kVistaPath).host);
    std::filesystem::remove(sim::ResolveWindowsPath(kXpPath).host);
    sim::SetWindowsNtVersion(c.version);
    Install(c.installedAt);
    // A new instance is needed for every row, because the folder is chosen when the DLL is bound.
    instance_ = CDriverInstance::GetInstance();
    EXPECT_EQ(instance_->Module() != nullptr, c.loads) << std::hex << c.version;
    instance_->Release();
    instance_ = nullptr;
  }
}

// The failure value depends on the operation: -1 for properties, false for the test tone, 0 for
// listening and for the callback. Callers have to check against the right one.
TEST_F(DriverInstanceTest, WithoutTheDllNothingIsBoundAndNoEntryPointIsCalled) {
  instance_ = CDriverInstance::GetInstance();
  EXPECT_EQ(instance_->Module(), nullptr);
  EXPECT_FALSE(instance_->IsReady());
  EXPECT_EQ(instance_->AppendDeviceFromDll(0, 0), nullptr);
  int32_t value = 5;
  void* buffer = &value;
  EXPECT_EQ(instance_->GetPropertyOnEndpoint(1, u"EQ_Slider4", &buffer, 0, 0, nullptr, 0, 0, 0, 0), -1);
  DeviceEntry entry;
  entry.Id = {1, 1, 0, 1};
  EXPECT_EQ(instance_->WriteProperty(&entry, u"EQ_Slider4", &value, 0, 0, nullptr, 0, 0), -1);
  EXPECT_EQ(instance_->ReadProperty(&entry, u"EQ_Slider4", &buffer, 0, 0, nullptr, 0, 0, 0, 1), -1);
  // None of the failed reads touched the caller's buffer.
  EXPECT_EQ(value, 5);
  EXPECT_FALSE(instance_->PlayTestTone(u"C:\\a.wav", 0));
  EXPECT_FALSE(instance_->StopTestTone());
  EXPECT_FALSE(instance_->CloseTestTone());
  EXPECT_EQ(instance_->RunListen(&entry), 0);
  EXPECT_EQ(instance_->StopListen(&entry), 0);
  EXPECT_EQ(instance_->RegisterCallback(nullptr), 0);
  instance_->ShowAsioPanel();
  instance_->Release();
  instance_ = nullptr;
}

TEST_F(DriverInstanceTest, AMissingExportDisablesOnlyItsOperations) {
  Start(RV_SETWRIGHT_FIXTURE_PARTIAL);
  AppendAll();
  // The complete fixture answers 7 to this call, so 0 here is the instance's own answer for an
  // export it could not bind.
  EXPECT_EQ(instance_->RegisterCallback(nullptr), 0);
  EXPECT_FALSE(instance_->PlayTestTone(u"C:\\a.wav", 1));
  EXPECT_FALSE(instance_->StopTestTone());
  // Unbound listen exports answer 0, which counts as done.
  EXPECT_EQ(instance_->SetListen(3, 1), 1);
  int32_t value = 0;
  EXPECT_EQ(ReadInt(1, u"EQ_Slider4", &value), 0);
  // 12 is what the fixture gives for a property that has no answer set.
  EXPECT_EQ(value, 12);
  const std::string journal = Journal();
  EXPECT_EQ(journal.find("Listen"), std::string::npos);
}

// A key is the endpoint name, a dot and the property name, with a channel suffix for the volume
// properties. DefaultDeviceControl is keyed by direction instead, so codes 10 and 1004 share the
// Capture prefix. Channel -1 is kept as a suffix, -2 drops it, and MuteControl ignores its
// channel. Floats are remembered with six decimals, so 0.5 becomes 0.500000.
TEST_F(DriverInstanceTest, TheCacheKeysNameEndpointPropertyAndChannel) {
  Start();
  AppendAll();
  struct Case {
    int code;
    const char16_t* name;
    int type;
    int32_t value;       // as the bits of a float for type 2
    bool withChannel;
    int32_t channel;
    const char* key;
    const char* text;
  };
  float half = 0.5f;
  int32_t halfBits;
  // Carries the float through the table's integer column bit for bit; a plain conversion would
  // turn 0.5 into 0.
  std::memcpy(&halfBits, &half, 4);
  const Case cases[] = {
      {1, u"EQ_Slider4", 0, -3, false, 0, "Speaker.EQ_Slider4", "-3"},
      {9, u"DefaultDeviceControl", 1, 1, true, 0, "Render.DefaultDeviceControl", "1"},
      {10, u"DefaultDeviceControl", 1, 0, true, 0, "Capture.DefaultDeviceControl", "0"},
      {1004, u"DefaultDeviceControl", 1, 1, true, 0, "Capture.DefaultDeviceControl", "1"},
      {7, u"VolumeScalarControl", 2, halfBits, true, 2, "HeadPhone.VolumeScalarControl.2", "0.500000"},
      {1, u"VolumeControl", 2, halfBits, true, 2, "Speaker.VolumeControl.2", "0.500000"},
      {1, u"VolumeControl", 2, halfBits, true, -1, "Speaker.VolumeControl.-1", "0.500000"},
      {7, u"VolumeControl", 2, halfBits, true, -2, "HeadPhone.VolumeControl", "0.500000"},
      {3, u"AAVolumeControl", 2, halfBits, true, 1, "LineIn.AAVolumeControl.1", "0.500000"},
      {3, u"AAVolumeScalarControl", 2, halfBits, true, 0, "LineIn.AAVolumeScalarControl.0", "0.500000"},
      {1, u"MuteControl", 1, 1, true, 3, "Speaker.MuteControl", "1"},
      {1004, u"EQ_Slider1", 0, 4, false, 0, "SPDIFIn.EQ_Slider1", "4"},
  };
  for (const Case& c : cases) {
    const int32_t channel = c.channel;
    EXPECT_EQ(instance_->SetPropertyOnEndpoint(c.code, c.name, &c.value, c.type, 0,
                                               c.withChannel ? &channel : nullptr, 0, 0),
              0);
    EXPECT_EQ(Cached(std::u16string(c.key, c.key + std::strlen(c.key))), c.text) << c.key;
  }
  // A code outside the endpoint table, and a text, which is remembered empty.
  EXPECT_EQ(CPropertyCache::KeyOf(DeviceId{0, 2, 1, 1}, u"BoostControl", nullptr), u"Unknown.BoostControl");
  const char16_t text[] = u"name";
  EXPECT_EQ(instance_->SetPropertyOnEndpoint(1, u"GetDeviceFriendlyName", text, kValueText, sizeof text, nullptr, 0, 0), 0);
  EXPECT_EQ(Cached(u"Speaker.GetDeviceFriendlyName"), "");
  char16_t answer[512];
  // The fill character reveals any write into the buffer. A cached empty text answers 1, the same
  // as a miss, and leaves the buffer alone.
  std::fill(std::begin(answer), std::end(answer), u'#');
  void* buffer = answer;
  EXPECT_EQ(instance_->GetPropertyOnEndpoint(1, u"GetDeviceFriendlyName", &buffer, kValueText, sizeof answer,
                                             nullptr, 0, 0, 0, 1),
            1);
  EXPECT_EQ(answer[0], u'#');
}

// Numbers are read from the front of the text: leading white space and a sign are accepted,
// reading stops at the first character that does not fit, and text without a number gives 0. Thus
// " -12x" gives -12, and 99999999999 is held at INT32_MAX.
TEST_F(DriverInstanceTest, AnswersConvertToTheCallersType) {
  Start();
  AppendAll();
  struct Case {
    const char16_t* answer;
    int type;
    int32_t integer;
    float number;
  };
  const Case cases[] = {
      {u"12", 0, 12, 0},          {u" -12x", 0, -12, 0},   {u"", 0, 0, 0},           {u"+7", 1, 7, 0},
      {u"abc", 0, 0, 0},          {u"\t 42", 0, 42, 0},    {u"99999999999", 0, INT32_MAX, 0},
      {u"0.5", 2, 0, 0.5f},       {u"-3.25dB", 2, 0, -3.25f}, {u"", 2, 0, 0.0f},     {u"x", 2, 0, 0.0f},
  };
  for (const Case& c : cases) {
    Answer(u"Probe", c.answer);
    BYTE bytes[8];
    // The pattern behind the first four bytes shows whether a conversion writes more than the
    // caller's type holds.
    std::memset(bytes, 0xAA, sizeof bytes);
    void* buffer = bytes;
    ASSERT_EQ(instance_->GetPropertyOnEndpoint(1, u"Probe", &buffer, c.type, 0, nullptr, 0, 0, 1, 0), 0);
    if (c.type == 2) {
      float got;
      std::memcpy(&got, bytes, 4);
      EXPECT_EQ(got, c.number) << std::string(c.answer, c.answer + std::char_traits<char16_t>::length(c.answer));
    } else {
      int32_t got;
      std::memcpy(&got, bytes, 4);
      EXPECT_EQ(got, c.integer);
    }
    EXPECT_EQ(bytes[4], 0xAA);  // size 0 means exactly 4 bytes
  }
  // The remembered read answers from the cache without reaching the DLL.
  ClearJournal();
  int32_t value = 0;
  Answer(u"EQ_Slider2", u"-5");
  ASSERT_EQ(ReadInt(1, u"EQ_Slider2", &value, 1), 0);
  value = 0;
  ASSERT_EQ(ReadInt(1, u"EQ_Slider2", &value, 0, 1), 0);
  EXPECT_EQ(value, -5);
  value = 99;
  // A miss in a cache read answers 1 and does not fall back to the DLL, so the value stays 99.
  EXPECT_EQ(ReadInt(1, u"NeverRemembered", &value, 0, 1), 1);
  EXPECT_EQ(value, 99);
  // Three reads but one journal line: the first went to the DLL, the second was served from the
  // cache and the third missed.
  EXPECT_EQ(Journal(), "PropertyControl dev=10 code=1 EQ_Slider2 set=0 value=buffer args=0\n");
}

TEST_F(DriverInstanceTest, BlocksBeyondTheBuffersAreRefusedAndAnswersEndInsideThem) {
  Start();
  AppendAll();
  // One byte more than the 1024 that fit. The limit holds for the value and for the arguments
  // alike, and a negative size is refused too.
  std::vector<BYTE> big(1025, 0x11);
  ClearJournal();
  EXPECT_EQ(instance_->SetPropertyOnEndpoint(1, u"Block", big.data(), kValueBlock, 1025, nullptr, 0, 0), -1);
  EXPECT_EQ(instance_->SetPropertyOnEndpoint(1, u"Block", big.data(), kValueBlock, 4, big.data(), kValueBlock, 1025), -1);
  EXPECT_EQ(instance_->SetPropertyOnEndpoint(1, u"Block", big.data(), kValueBlock, -4, nullptr, 0, 0), -1);
  void* buffer = big.data();
  EXPECT_EQ(instance_->GetPropertyOnEndpoint(1, u"Block", &buffer, kValueBlock, 1025, nullptr, 0, 0, 0, 0), -1);
  // The refusals came before any call into the DLL.
  EXPECT_EQ(Journal(), "");
  EXPECT_EQ(big[0], 0x11);
  EXPECT_EQ(big[1024], 0x11);
  // 1024 bytes fit.
  EXPECT_EQ(instance_->SetPropertyOnEndpoint(1, u"Block", big.data(), kValueBlock, 1024, nullptr, 0, 0), 0);

  // A 2-byte number gets 2 bytes.
  Answer(u"DevChannelNumControl", u"6");
  // The low byte 6 and the high byte 0 are written in little-endian order, and the pattern in the
  // third byte has to survive.
  BYTE two[4] = {0xAA, 0xAA, 0xAA, 0xAA};
  buffer = two;
  ASSERT_EQ(instance_->GetPropertyOnEndpoint(1, u"DevChannelNumControl", &buffer, kValueInteger, 2, nullptr, 0, 0, 1, 0), 0);
  EXPECT_EQ(two[0], 6);
  EXPECT_EQ(two[1], 0);
  EXPECT_EQ(two[2], 0xAA);
  EXPECT_EQ(Cached(u"Speaker.DevChannelNumControl"), "6");
  // A 2-byte write is remembered from its own two bytes.
  const uint16_t channels = 8;
  ASSERT_EQ(instance_->SetPropertyOnEndpoint(1, u"DevChannelNumControl", &channels, kValueInteger, 2, nullptr, 0, 0), 0);
  EXPECT_EQ(Cached(u"Speaker.DevChannelNumControl"), "8");

  // A whole buffer without a terminator is cut at unit 511.
  Answer(u"Unterminated", nullptr);
  // 512 units are exactly the 1024 bytes allowed. The terminator replaces the last unit, index
  // 511, so index 510 still holds the DLL's data.
  std::vector<char16_t> text(512, u'#');
  buffer = text.data();
  ASSERT_EQ(instance_->GetPropertyOnEndpoint(1, u"Unterminated", &buffer, kValueText, 1024, nullptr, 0, 0, 1, 0), 0);
  EXPECT_EQ(text[510], u'7');
  EXPECT_EQ(text[511], u'\0');
  int32_t number = 0;
  EXPECT_EQ(ReadInt(1, u"Unterminated", &number), 0);
  // The unterminated answer is a digit run far beyond 32 bits, so the integer saturates, and the
  // float below may come out as infinity or as a huge value.
  EXPECT_EQ(number, INT32_MAX);
  float real = 0;
  buffer = &real;
  EXPECT_EQ(instance_->GetPropertyOnEndpoint(1, u"Unterminated", &buffer, kValueFloat, 0, nullptr, 0, 0, 0, 0), 0);
  EXPECT_TRUE(std::isinf(real) || real > 1e30f);
}

// Distinguishes the codes for failure: the DLL's own result passes through unchanged, a write with
// no target device gives 100, and a read by endpoint code gives -1. A failed read leaves the
// caller's value alone.
TEST_F(DriverInstanceTest, ResultsOfTheDllAndOfMissingTargetsAreHandedOn) {
  Start();
  AppendAll();
  Answer(u"Refused", u"", 5);
  int32_t value = 77;
  EXPECT_EQ(ReadInt(1, u"Refused", &value, 1), 5);
  EXPECT_EQ(value, 77);
  // Remembering was requested, but a refused read or write must not leave a value in the cache.
  EXPECT_EQ(Cached(u"Speaker.Refused"), "<absent>");
  EXPECT_EQ(instance_->SetPropertyOnEndpoint(1, u"Refused", &value, 0, 0, nullptr, 0, 0), 5);
  EXPECT_EQ(Cached(u"Speaker.Refused"), "<absent>");
  // No device with the code; an inactive one counts as none.
  EXPECT_EQ(instance_->SetPropertyOnEndpoint(8, u"X", &value, 0, 0, nullptr, 0, 0), 100);
  EXPECT_EQ(ReadInt(5, u"X", &value), -1);
  void* buffer = &value;
  // The default-device reads report a missing target as 100, unlike the read by endpoint code,
  // which gives -1. The main render device exists in the fixture's list, so its calls succeed.
  EXPECT_EQ(instance_->GetPropertyOnDefaultRender(u"X", &buffer, 0, 0, nullptr, 0, 0, 0, 0), 100);
  EXPECT_EQ(instance_->GetPropertyOnDefaultCapture(u"X", &buffer, 0, 0, nullptr, 0, 0, 0, 0), 100);
  EXPECT_EQ(instance_->GetPropertyOnMainRender(u"X", &buffer, 0, 0, nullptr, 0, 0, 0, 0), 0);
  EXPECT_EQ(instance_->SetPropertyOnMainRender(u"X", &value, 0, 0, nullptr, 0, 0), 0);
  // The panel's own "__" keys never reach the DLL: the device description store answers them, and
  // they are not cached.
  ClearJournal();
  const int32_t on = 1;
  EXPECT_EQ(instance_->SetPropertyOnEndpoint(7, u"__Manual", &on, 0, 0, nullptr, 0, 0), 0);
  int32_t manual = 0;
  EXPECT_EQ(ReadInt(7, u"__Manual", &manual), 0);
  EXPECT_EQ(manual, 1);
  // The stored setting belongs to one endpoint: writing 1 for code 7 leaves code 1 at 0.
  EXPECT_EQ(ReadInt(1, u"__Manual", &manual), 0);
  EXPECT_EQ(manual, 0);
  EXPECT_EQ(Cached(u"HeadPhone.__Manual"), "<absent>");
  EXPECT_EQ(instance_->SetPropertyOnEndpoint(7, u"__Unknown", &value, 0, 0, nullptr, 0, 0), -1);
  EXPECT_EQ(instance_->GetPropertyOnEndpoint(1, u"__Balance", &buffer, 0, 0, nullptr, 0, 0, 0, 0), -1);
  EXPECT_EQ(Journal(), "");
  // Two leading underscores are enough on their own; a single one is not.
  EXPECT_TRUE(CDriverInstance::IsLocalProperty(u"__"));
  EXPECT_FALSE(CDriverInstance::IsLocalProperty(u"_"));
  EXPECT_FALSE(CDriverInstance::IsLocalProperty(u"_x_"));

  // Without a current device a write aimed at a present endpoint still goes there; one on the current
  // device has no target.
  sim::RunFor(sim::Ms(20));
  EXPECT_EQ(instance_->SelectEndpointByType(5), 1);  // the aux-in is not present: no current device
  EXPECT_EQ(instance_->CurrentDevice(), nullptr);
  EXPECT_EQ(instance_->SetProperty(u"EQ_Slider4", &value, 0, 0, nullptr, 0, 0), 100);
  EXPECT_EQ(instance_->GetProperty(u"EQ_Slider4", &buffer, 0, 0, nullptr, 0, 0, 0, 0), -1);
  EXPECT_EQ(instance_->SetPropertyOnEndpoint(7, u"EQ_Slider4", &value, 0, 0, nullptr, 0, 0), 0);
  EXPECT_NE(instance_->GetLastAccessTick(), 0u);
}

// A null value and null arguments reach the DLL as absent, not as zero. Writes take the arguments
// as a plain pointer, while reads take the address of a pointer to them.
TEST_F(DriverInstanceTest, WritesCarryTheCallersBytesAndReadsTheirArguments) {
  Start();
  AppendAll();
  ClearJournal();
  const int32_t gain = -6, channel = 2;
  ASSERT_EQ(instance_->SetPropertyOnEndpoint(1, u"EQ_Slider4", &gain, 0, 0, nullptr, 0, 0), 0);
  ASSERT_EQ(instance_->SetPropertyOnEndpoint(1, u"EQ_Slider4", nullptr, 0, 0, &channel, 0, 0), 0);
  int32_t value = 0, args = 2;
  void* buffer = &value;
  void* argsBuffer = &args;
  ASSERT_EQ(instance_->GetPropertyOnEndpoint(7, u"VolumeControl", &buffer, 0, 0, &argsBuffer, 0, 0, 0, 0), 0);
  EXPECT_EQ(Journal(),
            "PropertyControl dev=10 code=1 EQ_Slider4 set=1 value=-6 args=none\n"
            "PropertyControl dev=10 code=1 EQ_Slider4 set=1 value=none args=2\n"
            "PropertyControl dev=11 code=7 VolumeControl set=0 value=buffer args=2\n");
}

TEST_F(DriverInstanceTest, TheTestToneMaskFollowsTheChannelIndex) {
  Start();
  AppendAll();
  // The mask is not a simple shift by the channel index: channels 2 and 3 give 0x10 and 0x20,
  // channels 4 and 5 give 0x4 and 0x8. Indexes beyond 7, and -1 below, fall back to 0x1. The
  // journal prints the mask in decimal, so channel 6 appears as 512.
  const uint32_t masks[] = {0x1, 0x2, 0x10, 0x20, 0x4, 0x8, 0x200, 0x400, 0x1, 0x1};
  for (int channel = 0; channel < 10; ++channel) {
    ClearJournal();
    EXPECT_TRUE(instance_->PlayTestTone(u"C:\\t.wav", channel));
    EXPECT_EQ(Journal(), "PlayTestSound C:\\t.wav mask=" + std::to_string(masks[channel]) + " dev=10 code=1\n");
  }
  ClearJournal();
  EXPECT_TRUE(instance_->PlayTestTone(u"C:\\t.wav", -1));
  EXPECT_TRUE(instance_->StopTestTone());
  EXPECT_TRUE(instance_->CloseTestTone());
  // The 7 comes from the fixture and is handed back unchanged.
  EXPECT_EQ(instance_->RegisterCallback(nullptr), 7);
  EXPECT_EQ(Journal(), "PlayTestSound C:\\t.wav mask=1 dev=10 code=1\nStopTestSound\nCloseTestSound\n"
                       "RegisterCallbackFunction 0\n");
}

// A start is preceded by a stop even when nothing is being monitored, so repeating the request
// does not stack a second run. Codes 2 and 10 both reach device 20. Code 8 has no device and code
// 7 is a render endpoint, so both give 0 without a DLL call.
TEST_F(DriverInstanceTest, ListeningStopsFirstAndStartsWhenAsked) {
  Start();
  AppendAll();
  struct Case {
    int code;
    int on;
    int result;
    const char* journal;
  };
  const Case cases[] = {
      {3, 1, 1, "StopListen2Device dev=21 code=3\nRunListen2Device dev=21 code=3\n"},
      {3, 1, 1, "StopListen2Device dev=21 code=3\nRunListen2Device dev=21 code=3\n"},  // already monitored
      {3, 0, 1, "StopListen2Device dev=21 code=3\n"},
      {10, 1, 1, "StopListen2Device dev=20 code=10\nRunListen2Device dev=20 code=10\n"},
      {2, 0, 1, "StopListen2Device dev=20 code=10\n"},
      {5, 1, 1, "StopListen2Device dev=23 code=5\nRunListen2Device dev=23 code=5\n"},  // present, unplugged
      {8, 1, 0, ""},
      {7, 1, 0, ""},
  };
  for (const Case& c : cases) {
    ClearJournal();
    EXPECT_EQ(instance_->SetListen(c.code, c.on), c.result) << c.code;
    EXPECT_EQ(Journal(), c.journal) << c.code;
  }
  ClearJournal();
  instance_->StopAllListen();
  // Device 22, the SPDIFIn capture device, gets no stop call.
  EXPECT_EQ(Journal(), "StopListen2Device dev=20 code=10\nStopListen2Device dev=21 code=3\nStopListen2Device dev=23 code=5\n");
}

TEST_F(DriverInstanceTest, TheListenSettingsStartTheInputsThatAskForIt) {
  Start();
  AppendAll();
  CAppSettings settings;
  settings.MicInListenToDevice = 0;
  settings.LineInListenToDevice = 1;
  settings.AuxInListenToDevice = 2;  // only 1 means on
  ClearJournal();
  instance_->ApplyListenSettings();  // no settings yet: nothing
  EXPECT_EQ(Journal(), "");
  SetAppSettings(&settings);
  instance_->ApplyListenSettings();
  // The settings object is local to this test, so the global pointer is cleared before the object
  // goes out of scope.
  SetAppSettings(nullptr);
  // Inputs whose setting is not 1 are left alone altogether; they do not even get a stop call.
  EXPECT_EQ(Journal(), "StopListen2Device dev=21 code=3\nRunListen2Device dev=21 code=3\n");
}

// The vendor and device digits of the device ID, in upper case, form the ini section: ven_1a2b and
// dev_0c3d give 1A2B0C3D. A GUID in braces, upper-case VEN and DEV tags, or a shortened device
// number each lead to no panel call. The journal shows the first GUID field in decimal: 0x3B4D22E7
// is 994910951.
TEST_F(DriverInstanceTest, TheAsioPanelGetsTheGuidOnlyFromTheBareForm) {
  Start();
  AppendAll();
  struct Case {
    const char16_t* deviceId;
    const char* section;
    const char* guid;
    const char* journal;
  };
  const Case cases[] = {
      {u"HDAUDIO\\FUNC_01&ven_1a2b&dev_0c3d&SUBSYS", "1A2B0C3D", "3B4D22E7-CC10-4B58-A738-4478E2644723",
       "ShowAsioPanel 994910951\n"},
      {u"HDAUDIO\\FUNC_01&ven_1a2b&dev_0c3d", "1A2B0C3D", "{3B4D22E7-CC10-4B58-A738-4478E2644723}", ""},
      {u"HDAUDIO\\FUNC_01&VEN_1A2B&DEV_0C3D", "1A2B0C3D", "3B4D22E7-CC10-4B58-A738-4478E2644723", ""},
      {u"ven_1a2b&dev_0c", "1A2B0C", "3B4D22E7-CC10-4B58-A738-4478E2644723", ""},
  };
  for (const Case& c : cases) {
    std::string ini = std::string("[") + c.section + "]\r\nGUID=" + c.guid + "\r\n";
    std::u16string wide(ini.begin(), ini.end());
    // The file is written as UTF-16 little-endian with its byte order mark, two bytes for each
    // unit.
    shell_test::WriteBytes(u"C:\\Program Files\\ASIO.ini",
                           std::string("\xFF\xFE") + std::string(reinterpret_cast<const char*>(wide.data()),
                                                                 wide.size() * 2));
    Answer(u"GetDeviceID", c.deviceId);
    // The first row leaves a valid GUID behind, so the empty journals of the later rows also show
    // that an unsuccessful read does not keep the old one.
    instance_->ReadAsioGuid();
    ClearJournal();
    instance_->ShowAsioPanel();
    EXPECT_EQ(Journal(), c.journal) << c.guid;
  }
}

TEST_F(DriverInstanceTest, RolesAndNamesComeFromTheList) {
  Start();
  AppendAll();
  EXPECT_EQ(instance_->GetDeviceEntryCount(), 7);
  // One fewer than the entries, because the aux-in is listed but not active.
  EXPECT_EQ(instance_->GetActiveDeviceCount(), 6);
  EXPECT_EQ(instance_->GetCurrentEndpointName(), u"Speaker");
  EXPECT_EQ(instance_->GetMainRenderName(), u"Speaker");
  EXPECT_EQ(instance_->IsEndpointPresent(u"SPDIFIn"), 1);
  // The answer is a state number and not a yes or no: the inactive aux-in gives 4, which is
  // nonzero, and an unknown name gives 0.
  EXPECT_EQ(instance_->IsEndpointPresent(u"AuxIn"), 4);
  EXPECT_EQ(instance_->IsEndpointPresent(u"Nothing"), 0);
  // The fill value shows whether the call wrote anything, since no result tells the caller that
  // the lookup failed.
  DeviceId id{99, 99, 99, 99};
  instance_->GetDeviceIdOfEndpoint(5, &id);  // not active: left as it was
  EXPECT_EQ(id.DeviceNumber, 99u);
  instance_->GetDeviceIdOfEndpoint(1004, &id);
  EXPECT_EQ(id.DeviceNumber, 22u);
  EXPECT_EQ(id.DataFlow, 1u);
  EXPECT_EQ(instance_->GetEndpointDisplayName(u"LineIn"), u"LineInVol");
  EXPECT_EQ(instance_->SelectEndpoint(u"LineInSetting"), 1);
  // The display name of an endpoint follows the selection: choosing LineInSetting replaces the
  // earlier LineInVol.
  EXPECT_EQ(instance_->GetEndpointDisplayName(u"LineIn"), u"LineInSetting");
  EXPECT_EQ(instance_->SelectEndpoint(u"LineInVol"), 0);
  struct Case {
    const char16_t* name;
    int byName, byPrefix;
  };
  // The name lookup needs an exact, case-sensitive match, while the prefix lookup accepts a longer
  // name, so SpeakerEQ gives 1. SPDIFIn has to give 1004 although the shorter word SPDIF also
  // begins it. An empty name matches nothing.
  const Case cases[] = {{u"Speaker", 1, 1},    {u"SpeakerEQ", -1, 1}, {u"MicInAEC", -1, 10},
                        {u"SPDIFIn", 1004, 1004}, {u"speaker", -1, -1}, {u"", -1, -1}};
  for (const Case& c : cases) {
    EXPECT_EQ(instance_->EndpointTypeFromName(c.name), c.byName);
    EXPECT_EQ(instance_->EndpointTypeFromPrefix(c.name), c.byPrefix);
  }
  EXPECT_EQ(instance_->EndpointNameFromType(2), u"Unknown");
  EXPECT_EQ(instance_->EndpointNameFromType(9), u"HDMI");
}

// A reader and a writer for ten seconds of machine time: neither blocks the other for good, and every
// remembered value is one the writer wrote for that channel.
TEST_F(DriverInstanceTest, AReaderAndAWriterRunTogetherAndKeepTheCacheConsistent) {
  Start();
  AppendAll();
  ClearJournal(false);
  // Each counter is changed by one thread alone and read by the test after both have ended, so no
  // lock is needed. The end is an absolute time on the simulated clock.
  struct Shared {
    CDriverInstance* instance;
    LONGLONG end;
    int writes = 0, reads = 0, mismatches = 0;
  } shared{instance_, sim::Now() + sim::Seconds(10)};
  auto writer = [](LPVOID p) -> DWORD {
    auto* s = static_cast<Shared*>(p);
    for (int32_t i = 0; sim::Now() < s->end; ++i) {
      // The value carries its channel: i = 6 goes to channel 2, and 6 % 4 is 2 again. A value that
      // turns up under another channel can therefore be recognised.
      const int32_t channel = i % 4;
      if (s->instance->SetPropertyOnEndpoint(1, u"VolumeControl", &i, 0, 0, &channel, 0, 0) == 0) ++s->writes;
      Sleep(1);
    }
    return 0;
  };
  auto reader = [](LPVOID p) -> DWORD {
    auto* s = static_cast<Shared*>(p);
    for (int32_t i = 0; sim::Now() < s->end; ++i) {
      int32_t channel = i % 4;
      // The live read comes first and remembers its answer; the second pass asks the cache for the
      // same channel while the writer may be replacing it.
      for (int fromCache = 0; fromCache < 2; ++fromCache) {
        // -1 % 4 is -1, which equals no channel, so a read that reports success without filling
        // the buffer counts as a mismatch.
        int32_t value = -1;
        void* buffer = &value;
        void* args = &channel;
        const int result = s->instance->GetPropertyOnEndpoint(1, u"VolumeControl", &buffer, 0, 0, &args, 0, 0,
                                                              !fromCache, fromCache);
        if (result == 0) {
          ++s->reads;
          // A live read of a channel not yet written answers 12.
          if (value % 4 != channel && value != 12) ++s->mismatches;
        }
      }
      if (i % 3 == 0) Sleep(1);
    }
    return 0;
  };
  HANDLE threads[] = {CreateThread(nullptr, 0, writer, &shared, 0, nullptr),
                      CreateThread(nullptr, 0, reader, &shared, 0, nullptr)};
  // Both threads hold a pointer to a local of this test, so it must not go on to its end before
  // they have finished.
  EXPECT_EQ(WaitForMultipleObjects(2, threads, TRUE, INFINITE), WAIT_OBJECT_0);
  for (HANDLE thread : threads) CloseHandle(thread);
  EXPECT_GT(shared.writes, 1000);
  EXPECT_GT(shared.reads, 1000);
  EXPECT_EQ(shared.mismatches, 0);
  for (int channel = 0; channel < 4; ++channel) {
    const std::string text = Cached(u"Speaker.VolumeControl." + std::u16string(1, u'0' + channel));
    // Stops here on a missing entry, because std::stoi would throw on the marker text.
    ASSERT_NE(text, "<absent>");
    EXPECT_EQ(std::stoi(text) % 4, channel);
  }
}

}  // namespace
