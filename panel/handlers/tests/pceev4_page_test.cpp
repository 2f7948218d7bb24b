// The PC EE v4 pages in the panel's main window: the offer, and the start of the outside application's
// stand-in (installed in Program Files) by the path the configuration DLL reports, with the answers that
// must start nothing.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "panel/handlers/dolby_pceev4_handler.h"
#include "panel/handlers/tests/page_test_kit.h"
#include "panel/shell/driver_instance.h"
#include "platform/base/wstring.h"
#include "platform/kernel/debug.h"
#include "platform/kernel/scheduler.h"
#include "platform/win32/files.h"
#include "platform/win32/process.h"
#include "platform/win32/process_images.h"
#include "platform/win32/shell.h"

namespace {

constexpr char16_t kApp[] = u"C:\\Program Files\\PCEEv4App\\PCEEv4App.exe";
constexpr char16_t kRecord[] = u"C:\\ProgramData\\PCEEv4App\\starts.txt";

struct Start {
  std::string time, path, commandLine;
};

class PCEEv4PageTest : public page_kit::PageTest {
 protected:
  // The card with the licence bit on the speaker, the stand-in application installed, and the DLL's path
  // answer (none: the query fails).
  void StartWith(const char16_t* path) {
    Boot("partner_codec_b");
    Script(u"Speaker", u"Caps1", u"32");
    if (path) Script(u"Speaker", u"DolbyPath", path);
    ASSERT_TRUE(sim::InstallFile(RV_PCEEV4APP_FILE, kApp));
    StartPanel();
  }
  // The stand-in application's record of its starts.
  std::vector<Start> Starts() {
    sim::RunUntil([] { return sim::RunningProgramCount() == 0; }, sim::Seconds(5));
    std::vector<Start> starts;
    if (GetFileAttributesW(kRecord) == INVALID_FILE_ATTRIBUTES) return starts;
    std::istringstream lines(ReadFileBytes(kRecord));
    for (std::string line; std::getline(lines, line);) {
      Start start;
      std::istringstream fields(line);
      std::getline(fields, start.time, '\t');
      std::getline(fields, start.path, '\t');
      std::getline(fields, start.commandLine);
      starts.push_back(start);
    }
    return starts;
  }
  bool Offered() {
    bool offered = false;
    RunOnUi([&] { offered = Driver()->IsFeatureSupported(u"SpeakerDolbyPCEEv4") != 0; });
    return offered;
  }
};

TEST_F(PCEEv4PageTest, EachClickStartsTheApplicationOnceByTheReportedPath) {
  StartWith(kApp);
  EXPECT_TRUE(Offered());
  ASSERT_TRUE(OpenPage(u"SpeakerDolbyPCEEv4"));
  sim::ClearShellExecuteCalls();
  Click(u"BtnLaunchPCEEv4");
  Settle();
  ASSERT_EQ(Starts().size(), 1u);
  // The shell's default verb, no parameters or folder, shown normally.
  const std::vector<sim::ShellExecuteCall> calls = sim::ShellExecuteCalls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].verb, u"");
  EXPECT_EQ(calls[0].file, kApp);
  EXPECT_EQ(calls[0].parameters, u"");
  EXPECT_EQ(calls[0].directory, u"");
  EXPECT_EQ(calls[0].show, SW_SHOWNORMAL);
  sim::RunFor(sim::Ms(100));
  Click(u"BtnLaunchPCEEv4");
  Settle();
  const std::vector<Start> starts = Starts();
  ASSERT_EQ(starts.size(), 2u);
  for (const Start& start : starts) EXPECT_EQ(start.path, sim::Utf16ToUtf8(kApp));
  EXPECT_LT(std::stoull(starts[0].time), std::stoull(starts[1].time));
  // The page keeps no state that another client could change.
  RunOnUi([&] { EXPECT_FALSE(PageHandler()->IsStale()); });
}

TEST_F(PCEEv4PageTest, WithoutAPathThePageIsNotOfferedAndStartsNothing) {
  StartWith(nullptr);
  EXPECT_FALSE(Offered());
  ASSERT_TRUE(OpenPage(u"SpeakerDolbyPCEEv4", TRUE));
  Click(u"BtnLaunchPCEEv4");
  EXPECT_TRUE(Starts().empty());
}

TEST_F(PCEEv4PageTest, AnswersThatNameNoInstalledProgramStartNothing) {
  StartWith(kApp);
  WriteFileBytes(u"C:\\Program Files\\PCEEv4App\\readme.txt", "not a program");
  ASSERT_TRUE(OpenPage(u"SpeakerDolbyPCEEv4"));
  struct Case {
    const char* what;
    const char16_t* path;  // null: 512 bytes without a terminator
  };
  for (const Case& c : {Case{"unterminated", nullptr}, {"relative", u"PCEEv4App\\PCEEv4App.exe"},
                        {"missing", u"C:\\Program Files\\PCEEv4App\\Missing.exe"},
                        {"no program", u"C:\\Program Files\\PCEEv4App\\readme.txt"},
                        {"address", u"https://example.invalid/setup.exe"}}) {
    SCOPED_TRACE(c.what);
    if (c.path) {
      Script(u"Speaker", u"Unterminated.GetDolbyPCEEv4ExecutionFilePath", nullptr);
      Script(u"Speaker", u"DolbyPath", c.path);
    } else {
      Script(u"Speaker", u"Unterminated.GetDolbyPCEEv4ExecutionFilePath", u"1");
    }
    sim::ClearDebugLog();
    RunOnUi([&] { PageHandler()->OnButtonClick(u"BtnLaunchPCEEv4"); });
    EXPECT_TRUE(Starts().empty());
    bool said = false;
    for (const std::string& line : sim::DebugLog()) said = said || line.find("not started") != std::string::npos;
    EXPECT_TRUE(said);
  }
}

}  // namespace
