// The creation replacements and the device test on the booted card, in a 32-bit process: which calls get a
// proxy and which the stand-in's own object; and the settings read at attach.
#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "hookdll/device_test.h"
#include "hookdll/hook_log.h"
#include "hookdll/hook_settings.h"
#include "hookdll/hook_state.h"
#include "hookdll/hooked_creation.h"
#include "platform/dsound/dsound.h"
#include "platform/dsound/dsound_sim.h"
#include "platform/dsound/tests/dsound_test_card.h"
#include "platform/kernel/pool.h"
#include "platform/kernel/scheduler.h"
#include "platform/portcls/ks_constants.h"
#include "platform/win32/audio_endpoints.h"
#include "platform/win32/com.h"
#include "platform/win32/files.h"
#include "platform/win32/mmsystem.h"
#include "platform/win32/error.h"
#include "platform/win32/module.h"
#include "platform/win32/process.h"
#include "platform/win32/registry.h"

// While set, every nothrow allocation of the program fails, as the proxies' do when memory runs out.
bool g_failNothrowNew = false;

// Takes its block from the throwing operator new, so the ordinary operator delete can free it. The
// catch is needed because this form is noexcept: an escaping exception would end the program.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  if (g_failNothrowNew) return nullptr;
  try {
    return ::operator new(size);
  } catch (...) {
    return nullptr;
  }
}

namespace {

using dsound_test::TestCard;

// There is no SetUp: each test calls Boot itself, which lets it choose the board and the process
// name. The replacements are called directly, so the hook DLL is not loaded here.
class CreationTest : public ::testing::Test {
 protected:
  // The order counts: the process must be current before the settings are read, since they depend
  // on its name, and the module directory must be known before dsound.dll is loaded by its bare
  // name.
  void Boot(bool boardD = false, const char* process = "game") {
    // Starts from a blank record because a load leaves some fields untouched, such as
    // DisableEAX50Support without its policy; an earlier test's value would otherwise stay.
    HookSettings = HookSettingsRecord{};
    sim::dsound::Reset();
    sim::AddModuleDirectory(RV_DSOUND_DIR);
    card_ = TestCard::Boot(boardD);
    game_ = sim::CreateUserProcess(process, true);
    sim::SetCurrentProcess(game_);
    LoadHookSettings();
    module_ = LoadLibraryW(u"dsound.dll");
    ASSERT_NE(module_, nullptr);
    ResolveReal(module_);
  }
  // The real functions as the DLL's attach finds them in the process that loaded `dsound`.
  static void ResolveReal(HMODULE dsound) {
    // MAKEINTRESOURCEA puts a number where a name would go, so GetProcAddress looks these exports
    // up by ordinal: 1, 11 and 10.
    RealDirectSoundCreate = reinterpret_cast<LPFNDIRECTSOUNDCREATE>(GetProcAddress(dsound, MAKEINTRESOURCEA(1)));
    RealDirectSoundCreate8 = reinterpret_cast<LPFNDIRECTSOUNDCREATE8>(GetProcAddress(dsound, MAKEINTRESOURCEA(11)));
    RealDirectSoundFullDuplexCreate =
        reinterpret_cast<LPFNDIRECTSOUNDFULLDUPLEXCREATE>(GetProcAddress(dsound, MAKEINTRESOURCEA(10)));
    // Comes from the test program's own import, not from the module passed in.
    RealCoCreateInstance = &CoCreateInstance;
  }
  // Works from the outside in: the real function pointers go before the module they point into,
  // and the module is freed while the process that loaded it is still current.
  // FullDuplexIsAlwaysProxied also calls this by hand between its two boards.
  void TearDown() override {
    RealDirectSoundCreate = nullptr;
    RealDirectSoundCreate8 = nullptr;
    RealDirectSoundFullDuplexCreate = nullptr;
    RealCoCreateInstance = nullptr;
    sim::dsound::SetDeviceBusy(false);
    // A test that forgets to release a listed proxy shows up here, before the module is unloaded.
    EXPECT_EQ(LiveDirectSoundList, nullptr);
    EXPECT_EQ(sim::dsound::LiveObjects(), 0);
    if (module_) FreeLibrary(module_);
    sim::SetCurrentProcess(nullptr);
    if (game_) sim::EndUserProcess(game_);
    // The card may already be gone, as in MachineWithoutWaveOutDevice, which resets it itself.
    if (card_) sim::RunFor(sim::Ms(20));
    card_.reset();
    sim::ClearModuleDirectories();
    sim::dsound::Reset();
    // Comes last, because whatever the process and the card still held before this point would be
    // counted as leaked.
    EXPECT_EQ(sim::PoolLeakReport(), "");
  }
  // What DirectSoundCreate8 through the replacement hands out: a proxy, the stand-in's object, or none.
  std::string Made8(const GUID* device) {
    IDirectSound8* ds = nullptr;
    const HRESULT hr = HookedDirectSoundCreate8(device, &ds, nullptr);
    // The order of the tests matters: the object is examined only after the call has succeeded and
    // returned a non-null pointer.
    std::string kind = FAILED(hr) ? "failed" : !ds ? "none" : sim::dsound::IsStandInObject(ds) ? "stand-in" : "proxy";
    if (kind == "proxy") {
      EXPECT_NE(LiveDirectSoundList, nullptr);
    }
    // Releasing here means a caller compares only the text and leaves no object behind for
    // TearDown's checks.
    if (ds) ds->Release();
    return kind;
  }

  // The hook log of `process` under "C:".
  static std::string LogText(const char* process) {
    const std::string path = std::string("C:\\HookLog_") + process + ".txt";
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    std::string text;
    // A log that was never written reads as empty text, the same as an empty one.
    if (file == INVALID_HANDLE_VALUE) return text;
    char chunk[4096];
    // ReadFile succeeds with zero bytes at the end of the file, so the loop has to test the count
    // as well as the result.
    DWORD got = 0;
    while (ReadFile(file, chunk, sizeof(chunk), &got, nullptr) && got) text.append(chunk, got);
    CloseHandle(file);
    return text;
  }

  std::unique_ptr<TestCard> card_;
  PEPROCESS game_ = nullptr;
  HMODULE module_ = nullptr;
};

TEST_F(CreationTest, GameAudioDevicesGetProxies) {
  Boot();
  // The proxies expected below depend on this default, as nothing has been stored in the registry.
  ASSERT_TRUE(HookSettings.EnableEX);
  EXPECT_EQ(Made8(nullptr), "proxy");  // waveOut device 0
  EXPECT_EQ(Made8(&GUID_NULL), "proxy");
  EXPECT_EQ(Made8(&DSDEVID_DefaultPlayback), "proxy");
  const GUID unknown = {0x12345678, 0x1, 0x2, {1, 2, 3, 4, 5, 6, 7, 8}};
  EXPECT_NE(Made8(&unknown), "proxy");
  // A null out pointer reaches the real refusal.
  EXPECT_EQ(HookedDirectSoundCreate8(nullptr, nullptr, nullptr), DSERR_INVALIDPARAM);
  EXPECT_EQ(HookedDirectSoundCreate(nullptr, nullptr, nullptr), DSERR_INVALIDPARAM);
}

// The device test by device and process: only the card's render devices whose driver answers game audio
// are served; the S/PDIF output only in the analyser and benchmark processes (its path is opened plainly
// there, behind "SPDIF" elsewhere), and a device whose driver refuses the request never.
TEST_F(CreationTest, DeviceTestByDeviceAndProcess) {
  Boot();
  sim::dsound::SetExtraTopologyDevice(true);
  GUID speaker{}, spdif{};
  for (const sim::AudioEndpoint& endpoint : sim::ListAudioEndpoints(false)) {
    // A zero GUID marks "not found yet", so the first speaker endpoint is kept, while for S/PDIF
    // the last one listed wins.
    if (endpoint.formFactor == sim::kFormFactorSpeakers && speaker == GUID{}) speaker = endpoint.deviceId;
    if (endpoint.formFactor == sim::kFormFactorSpdif) spdif = endpoint.deviceId;
  }
  ASSERT_NE(spdif, GUID{}) << "the card has an S/PDIF output";
  const std::vector<std::u16string> topology = sim::InterfacePaths(KSCATEGORY_TOPOLOGY);
  ASSERT_FALSE(topology.empty());
  const GUID refusing = sim::DeviceIdFromInterfacePath(topology.front());
  struct Case {
    const char* process;
    const GUID* device;
    const char* made;
    const char* opened;  // how the device's path reaches CreateFileA
  };
  // The refusing device is opened by its plain path in both processes and still gets no proxy, so
  // there the decision falls after the open. For the S/PDIF output in "game" the changed path
  // already shows in the log.
  const Case cases[] = {
      {"game", &speaker, "proxy", "[\\\\?\\"},          {"game", &spdif, "stand-in", "[SPDIF\\\\?\\"},
      {"rmaa", &spdif, "proxy", "[\\\\?\\"},            {"rightmark3dsoundbench", &spdif, "proxy", "[\\\\?\\"},
      {"game", &refusing, "stand-in", "[\\\\?\\"},      {"rmaa", &refusing, "stand-in", "[\\\\?\\"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.process) + (c.device == &spdif ? " S/PDIF" : c.device == &speaker ? " speaker" : " topology"));
    PEPROCESS process = sim::CreateUserProcess(c.process, true);
    {
      sim::ProcessScope scope(process);
      HookSettings = HookSettingsRecord{};
      LoadHookSettings();
      // Set after the load, which would otherwise replace these values with the stored ones.
      HookSettings.LogToFile = TRUE;
      std::strcpy(HookSettings.LogFilePrefix, "C:");
      std::strcpy(HookSettings.LogAPITable, "[HKD]");
      char path[256];
      HookLogPath(path);
      // "game" and "rmaa" occur more than once in the table and share a log name; the search below
      // takes the first match, which must belong to this case.
      DeleteFileA(path);
      HMODULE dsound = LoadLibraryW(u"dsound.dll");
      // The real functions must come from the module loaded in this case's process, not from the
      // one Boot loaded.
      ResolveReal(dsound);
      EXPECT_EQ(Made8(c.device), c.made);
      const std::string log = LogText(c.process);
      const size_t open = log.find("[HKD] IsZUAvailable CreateFile  (");
      ASSERT_NE(open, std::string::npos) << log;
      const std::string line = log.substr(open, log.find('\n', open) - open);
      // The leading ") " ties the expected text to the very start of the logged path, where the
      // "SPDIF" prefix would stand.
      EXPECT_NE(line.find(std::string(") ") + c.opened), std::string::npos) << line;
      FreeLibrary(dsound);
    }
    sim::EndUserProcess(process);
  }
  // The pointers still refer to the last case's module, which has been freed, so they go back to
  // the one game_ holds.
  ResolveReal(module_);
}

// Without a waveOut device the default device's path is empty: not served, the real answer.
TEST_F(CreationTest, MachineWithoutWaveOutDevice) {
  Boot();
  card_.reset();
  ASSERT_EQ(waveOutGetNumDevs(), 0u);
  EXPECT_EQ(Made8(nullptr), "failed");
  EXPECT_EQ(LiveDirectSoundList, nullptr);
}

// Full duplex is always wrapped, also for a board without game audio; its buffers are the real ones.
TEST_F(CreationTest, FullDuplexIsAlwaysProxied) {
  for (bool boardD : {false, true}) {
    SCOPED_TRACE(boardD ? "board D" : "game-audio board");
    if (boardD) {
      // The second round needs a fresh machine; the framework's own TearDown then covers only the
      // second boot.
      TearDown();
      game_ = nullptr;
      module_ = nullptr;
    }
    Boot(boardD);
    // Two channels of 16 bits make 4 bytes a frame, and 48000 frames make 192000 bytes a second,
    // so both buffers below hold one second.
    WAVEFORMATEX format{WAVE_FORMAT_PCM, 2, 48000, 192000, 4, 16, 0};
    DSCBUFFERDESC captureDesc{sizeof captureDesc, 0, 48000 * 4, 0, &format, 0, nullptr};
    DSBUFFERDESC renderDesc{sizeof renderDesc, 0, 48000 * 4, 0, &format, {}};
    IDirectSoundFullDuplex* duplex = nullptr;
    IDirectSoundCaptureBuffer8* capture = nullptr;
    IDirectSoundBuffer8* render = nullptr;
    ASSERT_EQ(HookedDirectSoundFullDuplexCreate(nullptr, nullptr, &captureDesc, &renderDesc, nullptr, DSSCL_PRIORITY,
                                                &duplex, &capture, &render, nullptr),
              DS_OK);
    EXPECT_FALSE(sim::dsound::IsStandInObject(duplex));
    EXPECT_TRUE(sim::dsound::IsStandInObject(capture));
    EXPECT_TRUE(sim::dsound::IsStandInObject(render));
    EXPECT_EQ(LiveDirectSoundList, nullptr) << "not listed";
    capture->Release();
    render->Release();
    // Zero shows that this was the last reference to the wrapper once both buffers had been
    // released.
    EXPECT_EQ(duplex->Release(), 0u);
  }
}

TEST_F(CreationTest, BusyServedDeviceAnswersWithEmulatingProxy) {
  Boot();
  sim::dsound::SetDeviceBusy(true);
  IDirectSound* ds = nullptr;
  // The real creation cannot succeed while the device is busy, yet the application sees DS_OK.
  // BoardWithoutGameAudioGetsStandInObjects shows the opposite for a device that is not served.
  EXPECT_EQ(HookedDirectSoundCreate(nullptr, &ds, nullptr), DS_OK);
  ASSERT_NE(ds, nullptr);
  EXPECT_FALSE(sim::dsound::IsStandInObject(ds));
  ds->Release();
}

// No proxy can be made: a served device's real object goes to the application unwrapped; with the device
// busy there is no object at all and the answer says why.
TEST_F(CreationTest, ProxyThatCannotBeMadeLeavesTheRealObjectOrFails) {
  Boot();
  for (bool busy : {false, true}) {
    sim::dsound::SetDeviceBusy(busy);
    IDirectSound* ds = nullptr;
    IDirectSound8* ds8 = nullptr;
    // Held only around the two calls, so that allocations by the test framework in the checks
    // below are not refused as well.
    g_failNothrowNew = true;
    const HRESULT created = HookedDirectSoundCreate(nullptr, &ds, nullptr);
    const HRESULT created8 = HookedDirectSoundCreate8(nullptr, &ds8, nullptr);
    g_failNothrowNew = false;
    EXPECT_EQ(created, busy ? E_OUTOFMEMORY : S_OK) << busy;
    EXPECT_EQ(created8, busy ? E_OUTOFMEMORY : S_OK) << busy;
    EXPECT_EQ(ds == nullptr, busy);
    EXPECT_EQ(ds8 == nullptr, busy);
    // Casting a null pointer keeps it null, so the busy round skips both entries.
    for (IUnknown* object : {static_cast<IUnknown*>(ds), static_cast<IUnknown*>(ds8)}) {
      if (!object) continue;
      EXPECT_TRUE(sim::dsound::IsStandInObject(object));
      object->Release();
    }
  }
}

TEST_F(CreationTest, BoardWithoutGameAudioGetsStandInObjects) {
  Boot(true);
  EXPECT_EQ(Made8(nullptr), "stand-in");
  EXPECT_EQ(Made8(&DSDEVID_DefaultPlayback), "stand-in");
  sim::dsound::SetDeviceBusy(true);
  IDirectSound* ds = nullptr;
  // An unserved device gets no emulating proxy, so the real failure passes through and the pointer
  // stays null.
  EXPECT_TRUE(FAILED(HookedDirectSoundCreate(nullptr, &ds, nullptr)));
  EXPECT_EQ(ds, nullptr);
}

TEST_F(CreationTest, CoCreateInstanceDecidesByInterface) {
  Boot();
  ASSERT_EQ(CoInitialize(nullptr), S_OK);
  ASSERT_EQ(sim::RegisterServer(kDirectSoundModulePath), S_OK);
  void* object = nullptr;
  // The class is the same in both calls; only the requested interface differs, and IID_IUnknown
  // alone leaves the object unwrapped.
  ASSERT_EQ(HookedCoCreateInstance(CLSID_DirectSound8, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &object), S_OK);
  EXPECT_TRUE(sim::dsound::IsStandInObject(object));
  static_cast<IUnknown*>(object)->Release();
  ASSERT_EQ(HookedCoCreateInstance(CLSID_DirectSound8, nullptr, CLSCTX_INPROC_SERVER, IID_IDirectSound8, &object),
            S_OK);
  auto* ds = static_cast<IDirectSound8*>(object);
  EXPECT_FALSE(sim::dsound::IsStandInObject(ds));
  // An object made through COM is not bound to a device until Initialize; null chooses the default
  // one.
  EXPECT_EQ(ds->Initialize(nullptr), DS_OK);
  ds->Release();
  CoUninitialize();
}

// Writes to the current process's user key, creating it if needed. The size is in bytes and the
// data is stored as given, so a text's terminator is there only if the caller counts it.
void SetUserValue(const char16_t* name, DWORD type, const void* data, DWORD size) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Ravone\\Hook", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            &key, nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data), size), ERROR_SUCCESS);
  RegCloseKey(key);
}
void SetUserDword(const char16_t* name, DWORD value) { SetUserValue(name, REG_DWORD, &value, sizeof(value)); }

// Served means: analyser, 3D benchmark or "EnableEX" after the exclusion list.
bool Served() { return g_isAnalyser || g_is3DBenchmark || HookSettings.EnableEX; }

TEST_F(CreationTest, SettingsByProcessName) {
  Boot();
  struct Case {
    const char* process;
    DWORD enable;  // ~0: not stored
    bool served;
  };
  // Stored values outlast their process, so the cases with nothing stored come first. "explorer2"
  // is served while "Explorer" is not, so the exclusion takes the whole name; "rmaa6" and "RMAA"
  // are both served with EnableEX 0, so the analyser's match allows a suffix and ignores case.
  const Case cases[] = {{"Explorer", ~0u, false}, {"explorer2", ~0u, true}, {"tapstarter", ~0u, false},
                        {"game", 0, false},       {"rmaa6", 0, true},       {"RMAA", 0, true},
                        {"RightMark3DSoundBench", 0, true}, {"game", 1, true}};
  for (const Case& c : cases) {
    PEPROCESS process = sim::CreateUserProcess(c.process, true);
    {
      sim::ProcessScope scope(process);
      if (c.enable != ~0u) SetUserDword(u"EnableEX", c.enable);
      HookSettings = HookSettingsRecord{};
      LoadHookSettings();
      EXPECT_EQ(Served(), c.served) << c.process;
    }
    sim::EndUserProcess(process);
  }
}

TEST_F(CreationTest, SettingsPolicyAndTexts) {
  Boot();
  SetUserDword(u"DisableEAX50Support", 1);
  // Two bytes are just the UTF-16 terminator, that is, an empty text.
  SetUserValue(u"LogFilePrefix", REG_SZ, u"", 2);
  std::u16string table(256, u'T');  // 256 characters, no terminator
  // 256 characters of 2 bytes are 512 bytes; the load keeps 255 of them and ends the text itself.
  SetUserValue(u"LogAPITable", REG_SZ, table.data(), 512);
  HookSettings = HookSettingsRecord{};
  LoadHookSettings();
  EXPECT_FALSE(HookSettings.DisableEAX50Support);  // not read without the policy
  EXPECT_STREQ(HookSettings.LogFilePrefix, "");
  EXPECT_EQ(std::strlen(HookSettings.LogAPITable), 255u);
  SetUserDword(u"OverwritePolicy", 1);
  // DisableEAX50Support is still stored as 1 from above; with a blank record, a true value can
  // only come from this second load.
  HookSettings = HookSettingsRecord{};
  LoadHookSettings();
  EXPECT_TRUE(HookSettings.DisableEAX50Support);
}

}  // namespace
