// "Taphook.dll" through the launcher's hook on the booted card: a 32-bit process that retrieves a message
// loads it and, when served, gets proxies from the stand-in's creation exports; after the hook goes the
// process frees it at its next retrieval and gets the stand-in's objects again.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "driver/voice3d/fx_env_reverb.h"
#include "driver/voice3d/fx_environment_presets.h"
#include "hookdll/tests/voice_at_jack.h"
#include "platform/dsound/dsound.h"
#include "platform/dsound/dsound_sim.h"
#include "platform/dsound/tests/dsound_test_card.h"
#include "platform/gui/hook.h"
#include "platform/gui/messages.h"
#include "platform/kernel/debug.h"
#include "platform/win32/device_io.h"
#include "platform/win32/files.h"
#include "platform/win32/process_images.h"
#include "platform/win32/registry.h"
#include "platform/win32/sync.h"
#include "platform/kernel/scheduler.h"
#include "platform/win32/error.h"
#include "platform/win32/message_box.h"
#include "platform/win32/module.h"
#include "platform/win32/process.h"

namespace {

using dsound_test::Stereo;
using dsound_test::TestCard;
using hook_test::VoiceAtJack;
using HookExport = int (*)();

class HookLifeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::dsound::Reset();
    sim::AddModuleDirectory(RV_DSOUND_DIR);
    card_ = TestCard::Boot(boardD_);
    // Beside the launcher, where the processes it hooks load it from.
    ASSERT_TRUE(sim::InstallFile(RV_TAPHOOK_DIR "/Taphook.dll", u"C:\\Games\\Taphook.dll"));
    launcher_ = sim::CreateUserProcess("tapstarter", true);
    sim::ProcessScope scope(launcher_);
    hook_ = LoadLibraryA("C:\\Games\\Taphook.dll");
    ASSERT_NE(hook_, nullptr);
  }
  void TearDown() override {
    for (PEPROCESS process : ended_) sim::EndUserProcess(process);
    {
      sim::ProcessScope scope(launcher_);
      FreeLibrary(hook_);
    }
    sim::EndUserProcess(launcher_);
    sim::RunFor(sim::Ms(20));
    EXPECT_EQ(sim::dsound::LiveObjects(), 0);
    card_.reset();
    sim::ClearModuleDirectories();
    sim::dsound::Reset();
  }
  int Call(PEPROCESS process, HMODULE module, const char* name) {
    sim::ProcessScope scope(process);
    auto function = reinterpret_cast<HookExport>(GetProcAddress(module, name));
    return function ? function() : -1;
  }
  PEPROCESS Process(const char* name, bool is32Bit = true) {
    ended_.push_back(sim::CreateUserProcess(name, is32Bit));
    return ended_.back();
  }
  static void RetrieveMessage(PEPROCESS process) {
    sim::ProcessScope scope(process);
    MSG message;
    PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE);
  }
  static bool HasTaphook(PEPROCESS process) {
    sim::ProcessScope scope(process);
    return GetModuleHandleA("Taphook.dll") != nullptr;
  }
  // What the process's DirectSoundCreate8 hands out: "proxy", "stand-in" or "failed".
  static std::string Created(PEPROCESS process) {
    sim::ProcessScope scope(process);
    HMODULE dsound = LoadLibraryA("dsound.dll");
    auto create = reinterpret_cast<LPFNDIRECTSOUNDCREATE8>(GetProcAddress(dsound, "DirectSoundCreate8"));
    IDirectSound8* ds = nullptr;
    const HRESULT hr = create(nullptr, &ds, nullptr);
    std::string kind = FAILED(hr) || !ds ? "failed" : sim::dsound::IsStandInObject(ds) ? "stand-in" : "proxy";
    if (ds) ds->Release();
    FreeLibrary(dsound);
    return kind;
  }

  // The two programs in C:\Games, and the user's hook settings with the log on in C:\logs for `tags`.
  void InstallGame(const std::u16string& tags) {
    const std::string programs = RV_PROGRAM_DIR;
    ASSERT_TRUE(sim::InstallFile(programs + "/tapstarter/tapstarter.exe", u"C:\\Games\\tapstarter.exe"));
    ASSERT_TRUE(sim::InstallFile(programs + "/dsgame/dsgame.exe", u"C:\\Games\\dsgame.exe"));
    shell_ = Process("shell");
    {
      sim::ProcessScope scope(shell_);
      CreateDirectoryW(u"C:\\logs", nullptr);
    }
    SetUserDword(u"LogToFile", 1);
    SetUserText(u"LogFilePrefix", u"C:\\logs");
    SetUserText(u"LogAPITable", tags);
  }
  void SetUserValue(const char16_t* name, DWORD type, const void* data, DWORD size) {
    sim::ProcessScope scope(shell_);
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Ravone\\Hook", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &key, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data), size), ERROR_SUCCESS);
    RegCloseKey(key);
  }
  void SetUserDword(const char16_t* name, DWORD value) { SetUserValue(name, REG_DWORD, &value, sizeof(value)); }
  void SetUserText(const char16_t* name, const std::u16string& text) {
    SetUserValue(name, REG_SZ, text.c_str(), DWORD((text.size() + 1) * 2));
  }
  // Starts a command line from the shell and waits for it: its exit code, -1 when it could not start.
  int Run(std::u16string line) {
    sim::ProcessScope scope(shell_);
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info)) return -1;
    WaitForSingleObject(info.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(info.hProcess, &code);
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    return int(code);
  }
  // The text of a file in the simulated file system, empty when there is none.
  std::string FileText(const char16_t* path) {
    sim::ProcessScope scope(shell_);
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    std::string text;
    if (file == INVALID_HANDLE_VALUE) return text;
    char chunk[4096];
    DWORD got = 0;
    while (ReadFile(file, chunk, sizeof(chunk), &got, nullptr) && got) text.append(chunk, got);
    CloseHandle(file);
    return text;
  }
  bool FileExists(const char16_t* path) {
    sim::ProcessScope scope(shell_);
    return GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES;
  }
  std::string GameLog() { return FileText(u"C:\\logs\\HookLog_dsgame.txt"); }
  void DeleteGameLog() {
    sim::ProcessScope scope(shell_);
    DeleteFileW(u"C:\\logs\\HookLog_dsgame.txt");
  }

  bool boardD_ = false;
  std::unique_ptr<TestCard> card_;
  PEPROCESS shell_ = nullptr;
  PEPROCESS launcher_ = nullptr;
  HMODULE hook_ = nullptr;
  std::vector<PEPROCESS> ended_;
};

TEST_F(HookLifeTest, ServedGameGetsProxiesWhileTheHookLives) {
  ASSERT_EQ(Call(launcher_, hook_, "installCOMHook"), 1);
  PEPROCESS game = Process("dsgame");
  PEPROCESS quiet = Process("quietgame");
  PEPROCESS wide = Process("widegame", false);
  PEPROCESS shell = Process("Explorer");
  EXPECT_EQ(Created(game), "stand-in");  // no message retrieved yet
  for (PEPROCESS p : {game, wide, shell}) RetrieveMessage(p);
  EXPECT_TRUE(HasTaphook(game));
  EXPECT_FALSE(HasTaphook(quiet));
  EXPECT_FALSE(HasTaphook(wide));
  EXPECT_TRUE(HasTaphook(shell));
  EXPECT_EQ(Created(game), "proxy");
  EXPECT_EQ(Created(quiet), "stand-in");  // at the same time, without the hook
  EXPECT_EQ(Created(wide), "stand-in");
  EXPECT_EQ(Created(shell), "stand-in");  // excluded

  // The game's own instance holds no hook handle: its removeCOMHook answers 1 and unhooks nothing.
  HMODULE gameHook = nullptr;
  {
    sim::ProcessScope scope(game);
    gameHook = GetModuleHandleA("Taphook.dll");
  }
  EXPECT_EQ(Call(game, gameHook, "removeCOMHook"), 1);
  RetrieveMessage(game);
  EXPECT_TRUE(HasTaphook(game));

  EXPECT_EQ(Call(launcher_, hook_, "removeCOMHook"), 1);
  RetrieveMessage(game);
  EXPECT_FALSE(HasTaphook(game));
  EXPECT_EQ(Created(game), "stand-in");
}

TEST_F(HookLifeTest, FailedInstallShowsTheSystemText) {
  sim::gui::SetHookInstallFailure(ERROR_NOT_ENOUGH_MEMORY);
  sim::ClearMessageBoxes();
  EXPECT_EQ(Call(launcher_, hook_, "installCOMHook"), 0);
  const auto boxes = sim::MessageBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].caption, u"Error");
  EXPECT_EQ(boxes[0].type & 0xF0, MB_ICONINFORMATION);
  EXPECT_FALSE(boxes[0].text.empty());
  sim::gui::SetHookInstallFailure(0);
}

// The launcher runs the game: the game's log shows dsound.dll's file OS from its version block and the WOW64
// answers, the attach, the focus line, its proxy and the property set's answers, and its line tells that
// EAX 2.0 was used; the same game without the launcher logs nothing.
TEST_F(HookLifeTest, LauncherRunsTheGameWithProxies) {
  InstallGame(u"[HKD][FOC][DSI][KSP]");
  sim::ClearDebugLog();
  ASSERT_EQ(Run(u"C:\\Games\\tapstarter.exe \"C:\\Games\\dsgame.exe -time 200\""), 0);
  EXPECT_TRUE(sim::DebugLogContains("tapstarter: hook installed; [C:\\Games\\dsgame.exe -time 200] exit 0;"));
  EXPECT_TRUE(sim::DebugLogContains("dsgame: the default device (no GUID), free hardware buffers"));
  EXPECT_TRUE(sim::DebugLogContains("EAX 2.0"));
  const std::string log = GameLog();
  for (const char* line : {"[HKD] DSound.dll FileOS: 0x40004\r\n", "[HKD] Wow64Proc => ", "[HKD] Wow64Msg => 0\r\n",
                           "[HKD] DLL attach (dsgame)\r\n", "[FOC] DLL attach (dsgame) with focus=",
                           "[DSI] HookDirectSound(0x",
                           "[KSP] KsProperty::QuerySupport(DSPROPSETID_EAX20_ListenerProperties, 1 (0x1))\r\n",
                           "[KSP] KsProperty::QuerySupport() returning 3 (0x0)\r\n", "[HKD] DLL detach (dsgame)\r\n"})
    EXPECT_NE(log.find(line), std::string::npos) << line << " in\n" << log;

  DeleteGameLog();
  ASSERT_EQ(Run(u"C:\\Games\\dsgame.exe -time 200"), 0);
  EXPECT_EQ(GameLog(), "");
}

// Two served programs at once through one launcher, with "EnableEX" 0: the analyser's copy is served and
// logs to its own file, the game is not and its detach logs nothing; with "LogToFile" and an empty table
// the old log goes and nothing is written.
TEST_F(HookLifeTest, ProgramsKeepTheirOwnSettingsAndLogs) {
  InstallGame(u"[HKD][DSI]");
  ASSERT_TRUE(sim::InstallFile(std::string(RV_PROGRAM_DIR) + "/dsgame/dsgame.exe", u"C:\\Games\\rmaa.exe"));
  SetUserDword(u"EnableEX", 0);
  ASSERT_EQ(Run(u"C:\\Games\\tapstarter.exe \"C:\\Games\\rmaa.exe -time 300\" \"C:\\Games\\dsgame.exe -time 300\""), 0);
  const std::string analyser = FileText(u"C:\\logs\\HookLog_rmaa.txt"), game = GameLog();
  for (const char* line : {"[HKD] Module name: [rmaa] EnableHook = 0", "[HKD] DLL attach (rmaa)",
                           "[DSI] HookDirectSound(0x", "[HKD] DLL detach (rmaa)"})
    EXPECT_NE(analyser.find(line), std::string::npos) << line << " in\n" << analyser;
  EXPECT_NE(game.find("[HKD] Module name: [dsgame] EnableHook = 0"), std::string::npos) << game;
  for (const char* line : {"DLL attach", "DLL detach", "HookDirectSound", "rmaa"})
    EXPECT_EQ(game.find(line), std::string::npos) << line << " in\n" << game;

  SetUserText(u"LogAPITable", u"");
  ASSERT_TRUE(FileExists(u"C:\\logs\\HookLog_dsgame.txt"));
  ASSERT_EQ(Run(u"C:\\Games\\tapstarter.exe \"C:\\Games\\dsgame.exe -time 100\""), 0);
  EXPECT_FALSE(FileExists(u"C:\\logs\\HookLog_dsgame.txt"));
}

// Where the game keeps its objects: a plain array, which outlives the leak check at exit.
IUnknown* g_keptByTheGame[3];

// The game still holds its proxies when Taphook leaves it: detach logs each buffer (whose status word Play
// leaves at 0, so none is stopped), empties the list and releases nothing.
TEST_F(HookLifeTest, DetachWithLiveProxiesReleasesNothing) {
  InstallGame(u"[HKD][DSI]");
  ASSERT_EQ(Call(launcher_, hook_, "installCOMHook"), 1);
  PEPROCESS game = Process("dsgame");
  RetrieveMessage(game);
  ASSERT_TRUE(HasTaphook(game));
  // Never released: the game keeps them past the DLL's life, as games that exit without cleaning up do.
  IUnknown** kept = g_keptByTheGame;
  {
    sim::ProcessScope scope(game);
    HMODULE dsound = LoadLibraryA("dsound.dll");
    auto create = reinterpret_cast<LPFNDIRECTSOUNDCREATE8>(GetProcAddress(dsound, "DirectSoundCreate8"));
    IDirectSound8* ds = nullptr;
    ASSERT_EQ(create(nullptr, &ds, nullptr), DS_OK);
    ASSERT_FALSE(sim::dsound::IsStandInObject(ds));
    kept[0] = ds;
    ASSERT_EQ(ds->SetCooperativeLevel(nullptr, DSSCL_PRIORITY), DS_OK);
    WAVEFORMATEX mono{WAVE_FORMAT_PCM, 1, 22050, 44100, 2, 16, 0};
    for (int b = 0; b < 2; ++b) {
      DSBUFFERDESC desc{sizeof desc, DSBCAPS_LOCHARDWARE, 44100, 0, &mono, {}};
      IDirectSoundBuffer* buffer = nullptr;
      ASSERT_EQ(ds->CreateSoundBuffer(&desc, &buffer, nullptr), DS_OK);
      kept[1 + b] = buffer;
      void* samples = nullptr;
      DWORD bytes = 0;
      ASSERT_EQ(buffer->Lock(0, 0, &samples, &bytes, nullptr, nullptr, DSBLOCK_ENTIREBUFFER), DS_OK);
      for (DWORD n = 0; n < bytes / 2; ++n)
        static_cast<SHORT*>(samples)[n] = SHORT(8000 * std::sin(2 * std::numbers::pi * 500.0 * (b + 1) * n / 22050));
      buffer->Unlock(samples, bytes, nullptr, 0);
      ASSERT_EQ(buffer->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
    }
  }
  const int live = sim::dsound::LiveObjects();
  ASSERT_EQ(Call(launcher_, hook_, "removeCOMHook"), 1);
  RetrieveMessage(game);
  ASSERT_FALSE(HasTaphook(game));
  EXPECT_EQ(sim::dsound::LiveObjects(), live) << "nothing released";
  const std::string log = GameLog();
  const size_t detach = log.find("[HKD] DLL detach (dsgame)");
  ASSERT_NE(detach, std::string::npos) << log;
  size_t stopped = 0;
  for (size_t at = log.find("ForceStopAllBuffer() Buffer = 0x", detach); at != std::string::npos;
       at = log.find("ForceStopAllBuffer() Buffer = 0x", at + 1))
    ++stopped;
  EXPECT_EQ(stopped, 2u) << log.substr(detach);
  EXPECT_NE(log.find("... (Status=0x0)", detach), std::string::npos);
  EXPECT_EQ(log.find("destructor", detach), std::string::npos) << log.substr(detach);
}

// Through the launcher the game's objects are proxies, and what they play is heard as the card plays it: a
// voice at the listener's left or right leaves the far channel at least 40 dB below the near one, the same
// game without the launcher is heard within 0.1 dB, and the knock rings for the chosen environment's
// decay time.
TEST_F(HookLifeTest, LauncherGameIsHeardAtTheJack) {
  InstallGame(u"[DSI]");
  auto play = [&](const std::u16string& options, bool launched) {
    const std::u16string game = u"C:\\Games\\dsgame.exe -voices 1 -time 5200 " + options;
    DeleteGameLog();
    card_->ClearSpeaker();
    EXPECT_EQ(Run(launched ? u"C:\\Games\\tapstarter.exe \"" + game + u"\"" : game), 0);
    EXPECT_EQ(GameLog().find("[DSI] HookDirectSound(0x") != std::string::npos, launched) << "proxied";
    Stereo heard = card_->Speaker();
    return VoiceAtJack({std::move(heard.left), std::move(heard.right)});
  };
  const VoiceAtJack left = play(u"-env none -angle -90", true);
  const VoiceAtJack right = play(u"-env none -angle 90", true);
  const VoiceAtJack direct = play(u"-env none -angle -90", false);
  hook_test::ExpectPlacedAsWithoutTheHook(left, right, direct);

  for (ULONG environment : {5u, 2u}) {
    const std::string index = std::to_string(environment);
    const VoiceAtJack heard = play(u"-angle 0 -env " + std::u16string(index.begin(), index.end()), true);
    const double decay = FxEax2EnvironmentRow(environment).decayTime;
    EXPECT_NEAR(heard.KnockDecaySeconds(), decay, 0.1 * decay) << "environment " << environment;
  }

  // Each stream starts with a silent room: with the reverb's random jitter (seeded from the system time at
  // each start) held at zero, the same game after another room's gives the same reverb.
  static constexpr FxReverbRandomSeam kNoJitter{nullptr, true};
  SetFxReverbRandomSeam(&kNoJitter);
  const VoiceAtJack first = play(u"-angle -90 -env 5", true);
  play(u"-angle -90 -env 2", true);
  const VoiceAtJack again = play(u"-angle -90 -env 5", true);
  SetFxReverbRandomSeam(nullptr);
  EXPECT_NEAR(again.ToneDb(again.jack.right, 1000), first.ToneDb(first.jack.right, 1000), 0.05);
}

class HookLifeBoardDTest : public HookLifeTest {
 protected:
  HookLifeBoardDTest() { boardD_ = true; }
};

// Board D's driver does not run game audio: through the launcher the game is served, asks, reads word 6 as
// 0 and keeps the stand-in's objects.
TEST_F(HookLifeBoardDTest, LauncherGameKeepsTheStandInsObjects) {
  InstallGame(u"[HKD][DSI]");
  ASSERT_EQ(Run(u"C:\\Games\\tapstarter.exe \"C:\\Games\\dsgame.exe -time 200\""), 0);
  const std::string log = GameLog();
  EXPECT_NE(log.find("[HKD] DLL attach (dsgame)"), std::string::npos) << log;
  const size_t request = log.find("[HKD] IsZUAvailable DeviceIoControl result(1)");
  ASSERT_NE(request, std::string::npos) << log;
  const std::string line = log.substr(request, log.find('\n', request) - request);
  EXPECT_NE(line.find(" 0]"), std::string::npos) << line;
  EXPECT_EQ(log.find("[DSI] HookDirectSound"), std::string::npos) << "the stand-in's own objects";
}

}  // namespace
