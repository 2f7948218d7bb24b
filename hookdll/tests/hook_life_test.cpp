// "Taphook.dll" through the launcher's hook on the booted card: a 32-bit process that retrieves a message
// loads it and, when served, gets proxies from the stand-in's creation exports; after the hook goes the
// process frees it at its next retrieval and gets the stand-in's objects again.
#include <gtest/gtest.h>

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

using dsound_test::TestCard;
using HookExport = int (*)();

class HookLifeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::dsound::Reset();
    sim::AddModuleDirectory(RV_DSOUND_DIR);
    sim::AddModuleDirectory(RV_TAPHOOK_DIR);
    card_ = TestCard::Boot();
    launcher_ = sim::CreateUserProcess("tapstarter", true);
    sim::ProcessScope scope(launcher_);
    hook_ = LoadLibraryA("Taphook.dll");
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

  std::unique_ptr<TestCard> card_;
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

// The launcher runs the game: the game's log shows the attach, the focus line and its proxy, and its line
// tells that EAX 2.0 was used; the same game without the launcher logs nothing.
TEST_F(HookLifeTest, LauncherRunsTheGameWithProxies) {
  const std::string programs = RV_PROGRAM_DIR;
  ASSERT_TRUE(sim::InstallFile(programs + "/tapstarter/tapstarter.exe", u"C:\\Games\\tapstarter.exe"));
  ASSERT_TRUE(sim::InstallFile(programs + "/dsgame/dsgame.exe", u"C:\\Games\\dsgame.exe"));
  PEPROCESS shell = Process("shell");
  sim::ProcessScope scope(shell);
  ASSERT_TRUE(CreateDirectoryW(u"C:\\logs", nullptr));
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Ravone\\Hook", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            &key, nullptr),
            ERROR_SUCCESS);
  const DWORD on = 1;
  RegSetValueExW(key, u"LogToFile", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&on), sizeof(on));
  const std::u16string prefix = u"C:\\logs", table = u"[HKD][FOC][DSI]";
  RegSetValueExW(key, u"LogFilePrefix", 0, REG_SZ, reinterpret_cast<const BYTE*>(prefix.c_str()),
                 DWORD((prefix.size() + 1) * 2));
  RegSetValueExW(key, u"LogAPITable", 0, REG_SZ, reinterpret_cast<const BYTE*>(table.c_str()),
                 DWORD((table.size() + 1) * 2));
  RegCloseKey(key);

  auto run = [](std::u16string line) {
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
  };
  auto logText = [] {
    HANDLE file = CreateFileW(u"C:\\logs\\HookLog_dsgame.txt", GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    std::string text;
    if (file == INVALID_HANDLE_VALUE) return text;
    char chunk[4096];
    DWORD got = 0;
    while (ReadFile(file, chunk, sizeof(chunk), &got, nullptr) && got) text.append(chunk, got);
    CloseHandle(file);
    return text;
  };

  sim::ClearDebugLog();
  ASSERT_EQ(run(u"C:\\Games\\tapstarter.exe \"C:\\Games\\dsgame.exe -time 200\""), 0);
  EXPECT_TRUE(sim::DebugLogContains("tapstarter: hook installed; [C:\\Games\\dsgame.exe -time 200] exit 0;"));
  EXPECT_TRUE(sim::DebugLogContains("dsgame: device null, free hardware buffers"));
  EXPECT_TRUE(sim::DebugLogContains("EAX 2.0"));
  const std::string log = logText();
  EXPECT_NE(log.find("[HKD] DLL attach (dsgame)"), std::string::npos) << log;
  EXPECT_NE(log.find("[FOC] DLL attach (dsgame) with focus="), std::string::npos);
  EXPECT_NE(log.find("[DSI] HookDirectSound(0x"), std::string::npos);
  EXPECT_NE(log.find("[HKD] DLL detach (dsgame)"), std::string::npos);

  ASSERT_TRUE(DeleteFileW(u"C:\\logs\\HookLog_dsgame.txt"));
  ASSERT_EQ(run(u"C:\\Games\\dsgame.exe -time 200"), 0);
  EXPECT_EQ(logText(), "");
}

}  // namespace
