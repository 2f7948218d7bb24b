// The application object: switches, folders, the single-instance rule and the order of start-up and stop.
#include "panel/shell/sunglade_app.h"

#include <algorithm>
#include <functional>
#include <vector>

#include "panel/shell/tests/language_files.h"
#include "panel/shell/tests/shell_test_support.h"
#include "panel/ui/panel_services.h"
#include "platform/gui/gdiplus/gdiplus.h"
#include "platform/kernel/scheduler.h"
#include "platform/win32/ini.h"
#include "platform/win32/message_box.h"
#include "platform/win32/system_info.h"
#include "platform/win32/named_objects.h"
#include "platform/win32/error.h"
#include "platform/win32/files.h"
#include "platform/win32/registry.h"
#include "platform/win32/sync.h"
#include "platform/win32/thread.h"

namespace {

using shell_test::Exists;
using Steps = std::vector<std::string>;

// Fixture for tests of the application object. Some tests drive a CSungladeApp directly on the
// test's thread; the others call Start, which runs the real entry point in a fresh simulated
// process and returns the steps reported through onStep, so the order of start-up and stop can be
// compared as a plain list.
class SungladeAppTest : public shell_test::ShellTest {
 protected:
  // The English texts are put in place for each test because a run without common.xaml ends before
  // the markup controller is created. The test that wants that ending deletes the file itself.
  void SetUp() override {
    ShellTest::SetUp();
    shell_test::PutEnglishStartUpTexts();
  }
  // The system culture is simulator state outside the application object. It is set back here, not
  // in the test that changes it, so that a failed assertion there cannot carry another language
  // into later tests.
  void TearDown() override {
    sim::SetSystemDefaultLCID(0x0409);
    ShellTest::TearDown();
  }

  // Runs the program's entry with the arguments on the main thread of a new process of the program;
  // `whileRunning` runs on the test's thread once the main window is up (when it comes up).
  struct Run {
    Steps steps;
    // Stays -1 until the entry returns, so a run without a result cannot pass for one that
    // returned 0 or 1.
    int exitCode = -1;
    // Whether a GDI+ start-up was already active when the "switches" step was reported; a quiet
    // run has to show false here.
    bool gdiplusAtSwitches = false;
    // The message box's text as the application kept it for the box's handler.
    std::u16string messageText;
    // The box's title, taken at the same step as its text.
    std::u16string messageTitle;
  };
  // Blocks until the program's thread has ended, so the returned record is complete. A run that
  // stays up must be brought to its end by whileRunning. The arguments are taken by value because
  // the entry wants a writable command line.
  Run Start(std::u16string arguments, std::function<void()> whileRunning = nullptr,
            const std::string& processName = "Tessary") {
    Run run;
    // The process name ends up in the module path, which is how a 300-character name reaches the
    // too-long-path case.
    PEPROCESS process = sim::CreateUserProcess(processName.c_str());
    {
      // The event and the thread are created, waited for and closed inside this scope, and the
      // scope closes before the process is ended.
      sim::ProcessScope scope(process);
      struct Context {
        std::u16string* arguments;
        Run* run;
        HANDLE windowUp;
      } context{&arguments, &run, CreateEventW(nullptr, TRUE, FALSE, nullptr)};
      // The thread function captures nothing, as CreateThread needs a plain function pointer; its
      // data travels through the context. That lives on this stack frame and stays valid because
      // the thread is waited for below.
      HANDLE thread = CreateThread(
          nullptr, 0,
          [](LPVOID p) -> DWORD {
            auto* c = static_cast<Context*>(p);
            // AfxWinMain is given no application pointer, so the object has to exist on this
            // thread before the call.
            CSungladeApp app;
            // Called on the program's thread in the middle of start-up and stop. The record needs
            // no lock, since the caller sees it after the thread has ended.
            app.onStep = [c, &app](const char* step) {
              c->run->steps.push_back(step);
              // The texts are read at this step because the language table is deleted later in the
              // stop; after that there would be nothing to look up.
              if (std::string(step) == "settings saved") {
                c->run->messageText = app.GetLanguageString(u"ml_Message_Text");
                c->run->messageTitle = app.GetLanguageString(u"ml_Message_Title");
              }
              if (std::string(step) == "switches") c->run->gdiplusAtSwitches = sim::gdiplus::ActiveStartups() > 0;
              if (std::string(step) == "main window") SetEvent(c->windowUp);
            };
            c->run->exitCode = AfxWinMain(GetModuleHandleW(nullptr), nullptr, c->arguments->data(), SW_SHOWNORMAL);
            // Set a second time for runs that end before the main window, such as /q. Without it
            // the wait below would last forever. The event is manual-reset, so setting it twice
            // does no harm.
            SetEvent(c->windowUp);
            return 0;
          },
          &context, 0, nullptr);
      WaitForSingleObject(context.windowUp, INFINITE);
      // The wait with a zero timeout asks whether the thread is still running: the event also
      // fires for runs that are already over, and those have no window to work on.
      if (whileRunning && WaitForSingleObject(thread, 0) != WAIT_OBJECT_0) {
        sim::RunFor(sim::Ms(50));
        whileRunning();
      }
      WaitForSingleObject(thread, INFINITE);
      CloseHandle(thread);
      CloseHandle(context.windowUp);
    }
    sim::EndUserProcess(process);
    return run;
  }

  // Writes the machine-wide value that InitFolders reads, creating the key if needed. The byte
  // count includes the terminating null: "D:\Shared" has 9 characters, so (9 + 1) * 2 = 20 bytes
  // are stored.
  void SetCommonAppData(const std::u16string& value, DWORD type = REG_SZ) {
    HKEY key;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders",
                              0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegSetValueExW(key, u"Common AppData", 0, type, reinterpret_cast<const BYTE*>(value.c_str()),
                   static_cast<DWORD>((value.size() + 1) * sizeof(WCHAR)));
    RegCloseKey(key);
  }
};

// Switches are case-sensitive whole words: /H and /hx set nothing, unknown words are passed over,
// quotes around a switch are dropped, and a repeated switch sets its bit once.
TEST_F(SungladeAppTest, SwitchesMatchWholeArgumentsOnly) {
  struct Case {
    std::u16string arguments;
    DWORD flags;
  };
  // The bits are combined with OR. "x /h y /d" gives 0x02 | 0x01 = 0x03, and "/q /u" gives 0x08 |
  // 0x04 = 0x0C.
  const Case cases[] = {
      {u"/d", 0x01},      {u"/H", 0},           {u"/hx", 0},   {u"/q /u", 0x0C},
      {u"/i /p", 0x50},   {u"x /h y /d", 0x03}, {u"", 0},      {u"\"/d\" /d /d", 0x01},
  };
  for (const Case& c : cases) {
    CSungladeApp app;
    // A writable copy that outlives the parse, since m_lpCmdLine merely points at it.
    std::u16string line = c.arguments;
    app.m_lpCmdLine = line.data();
    app.ParseSwitches();
    EXPECT_EQ(app.m_switchFlags, c.flags) << std::string(c.arguments.begin(), c.arguments.end());
  }
}

TEST_F(SungladeAppTest, FoldersFromTheMachinesAppDataOrTheModuleFolder) {
  struct Case {
    std::u16string value;  // empty: the value is deleted
    DWORD type;
    std::u16string dataFolder;
  };
  const Case cases[] = {
      {u"D:\\Shared", REG_SZ, u"D:\\Shared\\Sunglade\\"},
      {u"%ALLUSERS%\\Data", REG_SZ, u"%ALLUSERS%\\Data\\Sunglade\\"},
      {u"C:\\50%", REG_SZ, u"C:\\Program Files\\Sunglade\\"},
      {std::u16string(300, u'x'), REG_SZ, u"C:\\Program Files\\Sunglade\\"},
      {u"", REG_SZ, u"C:\\Program Files\\Sunglade\\"},
  };
  for (const Case& c : cases) {
    // The value is deleted, not written empty, so this case covers a missing value. It also
    // removes what the case before it left in the registry, which the cases share.
    if (c.value.empty()) {
      HKEY key;
      RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders", 0,
                    KEY_ALL_ACCESS, &key);
      RegDeleteValueW(key, u"Common AppData");
      RegCloseKey(key);
    } else {
      SetCommonAppData(c.value, c.type);
    }
    CSungladeApp app;
    app.InitFolders();
    EXPECT_EQ(app.m_moduleFolder, u"C:\\Program Files\\");
    EXPECT_EQ(app.m_dataFolder, c.dataFolder);
    EXPECT_EQ(app.m_skinFolder, u"C:\\Program Files\\Skin\\Sunglade\\");
    EXPECT_EQ(app.m_factoryProfileFolder, u"C:\\Program Files\\profile\\");
    // A folder beginning with an unexpanded percent name has no drive, so the check that the
    // subfolders were created is left to the other cases.
    if (c.dataFolder[0] != u'%') {
      EXPECT_TRUE(Exists(c.dataFolder + u"Profile\\"));
      EXPECT_TRUE(Exists(c.dataFolder + u"EffectPlugins\\"));
    }
    EXPECT_TRUE(app.IsVistaOrLater());
    EXPECT_TRUE(app.IsWin7OrLater());
    // No application is passed in, so the function relies on the folders that InitFolders has just
    // set: empty stays empty, a path with a drive is returned unchanged, and a relative one is put
    // under the skin folder.
    EXPECT_EQ(ResolveSkinPath(u""), u"");
    EXPECT_EQ(ResolveSkinPath(u"C:\\x"), u"C:\\x");
    EXPECT_EQ(ResolveSkinPath(u"Main\\a.png"), u"C:\\Program Files\\Skin\\Sunglade\\Main\\a.png");
  }
}

TEST_F(SungladeAppTest, QuietRunsEndBeforeGdiplus) {
  Run quiet = Start(u"/q");
  EXPECT_EQ(quiet.steps, (Steps{"switches", "profile controller released"}));
  EXPECT_FALSE(quiet.gdiplusAtSwitches);
  EXPECT_EQ(quiet.exitCode, 0);
  Run deleting = Start(u"/q /u");
  EXPECT_EQ(deleting.steps, (Steps{"switches", "user profiles deleted", "profile controller released"}));
  EXPECT_EQ(sim::gdiplus::ActiveStartups(), 0);
  EXPECT_FALSE(Exists(u"C:\\ProgramData\\Sunglade\\setting.ini"));
}

// A user profile is a .rvl and a .profile file with the same base name. The deletion takes
// complete pairs, in the output folders and in the Profile folder itself, and leaves a file whose
// partner is missing.
TEST_F(SungladeAppTest, QuietWithUserProfilesDeletesEveryPairAndNothingElse) {
  const std::u16string profiles = u"C:\\ProgramData\\Sunglade\\Profile\\";
  // Creates an empty file, making its folder first: for ...\Profile\Speaker\Night.rvl everything
  // before the last backslash is created. A failed assertion leaves this lambda, not the test.
  auto put = [](const std::u16string& path) {
    SHCreateDirectoryExW(nullptr, path.substr(0, path.find_last_of(u'\\')).c_str(), nullptr);
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    CloseHandle(file);
  };
  // "Old" has no output folder, so its two files lie directly in Profile.
  const std::u16string pairs[] = {u"Speaker\\Night", u"HeadPhone\\Cans", u"SPDIFOut\\Out", u"Old"};
  for (const std::u16string& pair : pairs) {
    put(profiles + pair + u".rvl");
    put(profiles + pair + u".profile");
  }
  // One lone half of each kind, to show that neither extension is deleted by itself.
  put(profiles + u"Speaker\\Lonely.rvl");
  put(profiles + u"HeadPhone\\Alone.profile");
  Run run = Start(u"/q /u");
  EXPECT_EQ(run.steps, (Steps{"switches", "user profiles deleted", "profile controller released"}));
  for (const std::u16string& pair : pairs) {
    EXPECT_FALSE(Exists(profiles + pair + u".rvl"));
    EXPECT_FALSE(Exists(profiles + pair + u".profile"));
  }
  EXPECT_TRUE(Exists(profiles + u"Speaker\\Lonely.rvl"));
  EXPECT_TRUE(Exists(profiles + u"HeadPhone\\Alone.profile"));
}

TEST_F(SungladeAppTest, QuietWithFactoryProfileAndStaticKeysStartsFully) {
  // Without its markup the main window ends the run through the normal stop at once.
  Run run = Start(u"/q /i /p /d");
  // Guards the index below; a run that broke off after one step would otherwise be read past its
  // end.
  ASSERT_GE(run.steps.size(), 2u);
  EXPECT_EQ(run.steps[1], "gdiplus started");
  EXPECT_NE(std::find(run.steps.begin(), run.steps.end(), "main window"), run.steps.end());
}

// The path is checked before the switches are reported, so the release is the single step. No
// language has been loaded by then, and the message is a plain box with fixed English text.
TEST_F(SungladeAppTest, AModulePathLongerThanTheBufferEndsStartUpWithAMessage) {
  sim::ClearMessageBoxes();
  Run run = Start(u"/d", nullptr, std::string(300, 'T'));
  EXPECT_EQ(run.steps, (Steps{"profile controller released"}));
  const auto boxes = sim::MessageBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, u"The program's path is too long.");
}

// The full start-up and stop in order. GDI+ is the first thing started and the last one stopped,
// and the language table outlives the markup controller.
TEST_F(SungladeAppTest, WithoutADriverItEndsAtTheDeviceMissingMessageAndStopsInOrder) {
  sim::ClearMessageBoxes();
  Run run = Start(u"");
  EXPECT_EQ(run.steps, (Steps{"switches", "gdiplus started", "settings loaded", "language loaded",
                              "markup controller created", "device missing", "settings saved",
                              "markup controller released", "profile controller released",
                              "driver instance released", "language table deleted", "gdiplus stopped"}));
  // The markup box (whose markup this machine lacks) was asked to show the language's text.
  EXPECT_EQ(run.messageText, u"No audio device was found.");
  EXPECT_EQ(run.messageTitle, u"Information");
  // The message went through the markup box, so the system's message box was not used as well.
  EXPECT_TRUE(sim::MessageBoxes().empty());
  EXPECT_TRUE(Exists(u"C:\\ProgramData\\Sunglade\\setting.ini"));
  EXPECT_EQ(sim::gdiplus::ActiveStartups(), 0);
}

TEST_F(SungladeAppTest, WithoutLanguageFilesStartUpEndsWithAPlainMessage) {
  DeleteFileW((std::u16string(shell_test::kLangFolder) + u"en-US\\common.xaml").c_str());
  sim::ClearMessageBoxes();
  // /d keeps the missing driver from ending the run, which leaves the language as the reason. The
  // settings were loaded by then and are still saved; the markup controller was never created, so
  // no release of it is reported.
  Run run = Start(u"/d");
  EXPECT_EQ(run.steps, (Steps{"switches", "gdiplus started", "settings loaded", "settings saved",
                              "profile controller released", "language table deleted", "gdiplus stopped"}));
  const auto boxes = sim::MessageBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, u"Failed to find language resource!");
  EXPECT_EQ(boxes[0].type, MB_OK);
}

// The order is chosen language, system culture, English. The three texts tell the sources apart:
// the first two cases must fall through to French, while the last finds its own files and ignores
// the system's culture.
TEST_F(SungladeAppTest, AChosenLanguageWithoutFilesFallsBackToTheSystemsAndThenToEnglish) {
  shell_test::PutLanguageFile(u"fr-FR", u"common.xaml",
                              shell_test::LanguageXml({{"ml_Main_DeviceNotExist", "Aucun appareil."}}));
  sim::SetSystemDefaultLCID(0x040C);
  struct Case {
    const char16_t* chosen;
    const char16_t* shown;
  };
  const Case cases[] = {
      {u"..\\lang\\en-US", u"Aucun appareil."},  // never a path: the system's culture is taken
      {u"ja-JP", u"Aucun appareil."},
      {u"en-US", u"No audio device was found."},
  };
  for (const Case& c : cases) {
    // Written again before every run, because start-up reads the choice from this file and the
    // stop saves the settings.
    WritePrivateProfileStringW(u"Setting", u"MultiLanguage", c.chosen, u"C:\\ProgramData\\Sunglade\\setting.ini");
    EXPECT_EQ(Start(u"").messageText, c.shown);
  }
  // A system culture without files ends in English.
  sim::SetSystemDefaultLCID(0x0411);
  // The French files are still installed, so English here shows that the last resort is English
  // and not just any language present.
  WritePrivateProfileStringW(u"Setting", u"MultiLanguage", u"ja-JP", u"C:\\ProgramData\\Sunglade\\setting.ini");
  EXPECT_EQ(Start(u"").messageText, u"No audio device was found.");
}

TEST_F(SungladeAppTest, StartUpBindsTheDllBesideTheProgramAndStopReleasesIt) {
  shell_test::InstallFile(u"C:\\Program Files\\Driver\\x64\\vista\\Setwright.dll", RV_SETWRIGHT_FIXTURE);
  // The fixture DLL appends to this global list, so entries from earlier tests have to go first.
  g_setwrightFixtureNotes.clear();
  Run run = Start(u"");
  // Until devices are enumerated none counts, so the device-missing message still ends the run.
  EXPECT_NE(std::find(run.steps.begin(), run.steps.end(), "device missing"), run.steps.end());
  EXPECT_NE(std::find(run.steps.begin(), run.steps.end(), "driver instance released"), run.steps.end());
  // The exact list shows one initialisation matched by one clean-up, with the DLL unloaded after
  // it.
  EXPECT_EQ(g_setwrightFixtureNotes, (std::vector<std::string>{"ConfLibInit", "ConfLibUnInit", "detach"}));
}

// With /d the device check is passed and the run reaches the main window, which cannot be built
// here. Everything started before it is still released in the usual order.
TEST_F(SungladeAppTest, DriverlessRunWithoutItsMarkupEndsThroughTheNormalStop) {
  Run run = Start(u"/d");
  EXPECT_EQ(run.steps, (Steps{"switches", "gdiplus started", "settings loaded", "language loaded",
                              "markup controller created", "main window", "settings saved",
                              "markup controller released", "profile controller released",
                              "driver instance released", "language table deleted", "gdiplus stopped"}));
  EXPECT_EQ(run.exitCode, 1) << "a main window that could not be built fails the run";
  EXPECT_EQ(FindWindowW(nullptr, u"Orlo Tessary"), nullptr);
}

// A running first instance in a process of its own: it holds the mutex and a window with the product
// name as its title, which records the self-activation messages it takes. A hung one takes none.
class FirstInstance {
 public:
  // Returns once the mutex and the window exist, so a program started next is sure to meet a first
  // instance.
  explicit FirstInstance(bool hung) : hung_(hung) {
    process_ = sim::CreateUserProcess("Tessary");
    sim::ProcessScope scope(process_);
    ready_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    stop_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    thread_ = CreateThread(
        nullptr, 0, [](LPVOID p) -> DWORD { return static_cast<FirstInstance*>(p)->Main(); }, this, 0, &threadId_);
    WaitForSingleObject(ready_, INFINITE);
  }
  ~FirstInstance() { End(); }
  // May be called more than once: a null process_ marks the instance as ended, so the destructor
  // does nothing after an explicit call.
  void End() {
    if (!process_) return;
    {
      sim::ProcessScope scope(process_);
      // Both ways of stopping are used because the thread waits either on the event (hung) or in
      // its message loop, which leaves on WM_QUIT.
      SetEvent(stop_);
      PostThreadMessageW(threadId_, WM_QUIT, 0, 0);
      WaitForSingleObject(thread_, INFINITE);
      CloseHandle(thread_);
      CloseHandle(ready_);
      CloseHandle(stop_);
    }
    sim::EndUserProcess(process_);
    process_ = nullptr;
  }
  // Filled on the first instance's thread; the tests read it after the sender's run is over.
  std::vector<WPARAM> received;

 private:
  static LRESULT Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // The registered number is the same in every process that registers this string, so the two
    // programs agree on it without sharing a constant.
    if (message == RegisterWindowMessageW(u"sunglade_self_activated")) {
      reinterpret_cast<FirstInstance*>(GetWindowLongPtrW(window, GWLP_USERDATA))->received.push_back(wParam);
      return 1;
    }
    return DefWindowProcW(window, message, wParam, lParam);
  }
  DWORD Main() {
    // The handle is not closed in this function. The mutex goes when the process ends, and the
    // last run of the switches test depends on that.
    CreateMutexW(nullptr, FALSE, u"Orlo Tessary");
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = Proc;
    windowClass.lpszClassName = u"FirstInstance";
    RegisterClassExW(&windowClass);
    HWND window = CreateWindowExW(0, u"FirstInstance", u"Orlo Tessary", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                                  nullptr, nullptr);
    // The object is attached before ready_ is set, so no activation message can arrive while the
    // pointer is still null. Messages during creation go to the default handling.
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    SetEvent(ready_);
    // Waiting on the event without taking messages is what makes the window hang: a message sent
    // to it from another process gets no answer.
    if (hung_) {
      WaitForSingleObject(stop_, INFINITE);
    } else {
      MSG message;
      while (GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);
    }
    // A window can be destroyed only by the thread that created it, so this happens here and not
    // in End.
    DestroyWindow(window);
    return 0;
  }

  bool hung_;
  PEPROCESS process_ = nullptr;
  HANDLE ready_ = nullptr;
  HANDLE stop_ = nullptr;
  HANDLE thread_ = nullptr;
  DWORD threadId_ = 0;
};

// The second instance finds the mutex, sends its switches as one number to the window with the
// product's title and ends, before GDI+ and the settings.
TEST_F(SungladeAppTest, ASecondInstanceSendsItsSwitchesToTheRunningWindowAndEnds) {
  FirstInstance first(false);
  struct Case {
    std::u16string arguments;
    WPARAM sent;
  };
  // In these cases a nonzero set of switches arrives with the /h bit (2) inverted: /u is 4 and
  // arrives as 6, /i is 16 and arrives as 18, "/h /i" is 18 and arrives as 16. No switches at all
  // arrive as 0.
  const Case cases[] = {{u"", 0}, {u"/h", 0}, {u"/u", 6}, {u"/q /u", 14}, {u"/i", 18}, {u"/h /i", 16}};
  for (const Case& c : cases) {
    first.received.clear();
    Run run = Start(c.arguments);
    EXPECT_EQ(run.steps, (Steps{"switches", "second instance", "self-activation sent", "profile controller released"}));
    EXPECT_EQ(first.received, std::vector<WPARAM>{c.sent}) << std::string(c.arguments.begin(), c.arguments.end());
  }
  EXPECT_FALSE(Exists(u"C:\\ProgramData\\Sunglade\\setting.ini"));
  EXPECT_EQ(sim::gdiplus::ActiveStartups(), 0);
  first.End();
  // With the first instance gone the "second instance" step must be missing.
  Run fresh = Start(u"/q");
  EXPECT_EQ(fresh.steps, (Steps{"switches", "profile controller released"})) << "the mutex went with the first";
}

// With no window to be found nothing is sent and the run ends at once. With a hung window the
// message is sent, and the wait for its answer is limited.
TEST_F(SungladeAppTest, ASecondInstanceWithoutAWindowOrWithAHungOneEndsInTime) {
  {
    // The mutex only, as while the first instance is still starting.
    HANDLE mutex = CreateMutexW(nullptr, FALSE, u"Orlo Tessary");
    Run run = Start(u"/i");
    EXPECT_EQ(run.steps, (Steps{"switches", "second instance", "profile controller released"}));
    CloseHandle(mutex);
  }
  FirstInstance hung(true);
  const LONGLONG before = sim::Now();
  Run run = Start(u"/u");
  const LONGLONG waited = sim::Now() - before;
  EXPECT_EQ(run.steps, (Steps{"switches", "second instance", "self-activation sent", "profile controller released"}));
  // The lower bound shows that the whole timeout was granted, the upper one that the sender gave
  // up within a further second. Both are measured in simulated time.
  EXPECT_GE(waited, sim::Ms(kSelfActivationTimeoutMs));
  EXPECT_LT(waited, sim::Ms(kSelfActivationTimeoutMs + 1000));
  hung.End();
  EXPECT_TRUE(hung.received.empty()) << "a withdrawn message is not delivered later";
}

// The window is created without WS_VISIBLE and so counts as hidden. The first switch from on to
// off must show it, or it would be out of reach with no icon. Repeating the same value, or turning
// the tray on, leaves a hidden window hidden.
TEST_F(SungladeAppTest, TurningTheTrayOffWhileHiddenRestoresTheMainWindow) {
  CSungladeApp app;
  app.InitFolders();
  CAppSettings settings;
  CSungladeDlg window;
  ASSERT_TRUE(window.CreateEx(0, u"Static", u"Orlo Tessary", WS_POPUP, 0, 0, 50, 50, nullptr, nullptr));
  // The settings reach the main window through the application object.
  app.m_pMainDlg = &window;
  settings.SetSystemTray(FALSE);
  EXPECT_TRUE(IsWindowVisible(window.GetSafeHwnd()));
  EXPECT_EQ(settings.SystemTray, 0);
  ShowWindow(window.GetSafeHwnd(), SW_HIDE);
  settings.SetSystemTray(FALSE);
  EXPECT_FALSE(IsWindowVisible(window.GetSafeHwnd())) << "no change, nothing happens";
  settings.SetSystemTray(TRUE);
  EXPECT_FALSE(IsWindowVisible(window.GetSafeHwnd()));
  EXPECT_EQ(settings.SystemTray, 1);
  window.DestroyWindow();
  // Locals are destroyed in reverse order, the window before the application, so the pointer is
  // cleared while both still exist.
  app.m_pMainDlg = nullptr;
}

}  // namespace
