// The settings file, the version code and the launchers.
#include "panel/shell/app_settings.h"

#include "panel/shell/sunglade_app.h"
#include "panel/shell/tests/shell_test_support.h"
#include "platform/kernel/debug.h"
#include "platform/win32/ini.h"
#include "platform/win32/shell.h"
#include "platform/win32/system_info.h"

namespace {

using shell_test::ReadBytes;
using shell_test::WriteBytes;

// Gives each test an application object whose folders are set up before the first CAppSettings is
// made. The settings load in their constructor, so a test prepares the file first and then
// constructs them.
class AppSettingsTest : public shell_test::ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    app_ = std::make_unique<CSungladeApp>();
    app_->InitFolders();
    // The path follows from the data folder, which is why InitFolders has to run before this.
    file_ = app_->m_dataFolder + u"setting.ini";
  }
  void TearDown() override {
    // Reverse of SetUp: the application object goes while the base fixture's surroundings still
    // stand.
    app_.reset();
    ShellTest::TearDown();
  }
  // Writes one key through the ini API, past CAppSettings, so that a test can store text that the
  // class would cut, clamp or leave out.
  void Put(const char16_t* key, const std::u16string& value) {
    WritePrivateProfileStringW(u"Setting", key, value.c_str(), file_.c_str());
  }

  std::unique_ptr<CSungladeApp> app_;
  std::u16string file_;
};

TEST_F(AppSettingsTest, DefaultsWithoutAFile) {
  EXPECT_EQ(file_, u"C:\\ProgramData\\Sunglade\\setting.ini");
  CAppSettings settings;
  EXPECT_EQ(settings.AudioDevice, u"");
  EXPECT_EQ(settings.AsioDriver, u"");
  EXPECT_EQ(settings.MultiLanguage, u"en-US");
  EXPECT_EQ(settings.Skin, u"Sunglade");
  EXPECT_EQ(settings.LastAPOName, u"");
  EXPECT_EQ(settings.UITransparent, 1);
  EXPECT_EQ(settings.SystemTray, 1);
  EXPECT_EQ(settings.WelcomeMsg, 1);
  EXPECT_EQ(settings.MicInListenToDevice + settings.LineInListenToDevice + settings.AuxInListenToDevice, 0);
  EXPECT_EQ(settings.EQIndex, 0);
  EXPECT_EQ(settings.SpeakerSampleRate, 48000);
  EXPECT_EQ(settings.HeadPhoneBitDepth, 16);
  EXPECT_EQ(ReadBytes(file_), "<missing>") << "loading writes nothing";
}

// The first object lives in its own block and is gone before the second is made, so the values
// checked below can have come only from the file.
TEST_F(AppSettingsTest, EveryKeyRoundTripsThroughSaveAndANewLoad) {
  {
    CAppSettings settings;
    settings.AudioDevice = u"Speakers (Card)";
    settings.AsioDriver = u"Asio Link";
    settings.MultiLanguage = u"de-DE";
    settings.Skin = u"Night";
    settings.LastAPOName = u"Speaker EQ";
    settings.UITransparent = 40;
    settings.SystemTray = 0;
    settings.WelcomeMsg = 0;
    settings.MicInListenToDevice = 1;
    settings.LineInListenToDevice = 1;
    settings.AuxInListenToDevice = 1;
    // A negative number has to survive being written as text and read again.
    settings.EQIndex = -7;
    settings.SpeakerSampleRate = 96000;
    EXPECT_TRUE(settings.Save());
  }
  CAppSettings settings;
  EXPECT_EQ(settings.GetAudioDevice(), u"Speakers (Card)");
  EXPECT_EQ(settings.AsioDriver, u"Asio Link");
  EXPECT_EQ(settings.GetMultiLanguage(), u"de-DE");
  EXPECT_EQ(settings.GetSkin(), u"Night");
  EXPECT_EQ(settings.GetLastApoName(), u"Speaker EQ");
  EXPECT_EQ(settings.UITransparent, 40);
  EXPECT_EQ(settings.SystemTray, 0);
  EXPECT_EQ(settings.WelcomeMsg, 0);
  EXPECT_EQ(settings.MicInListenToDevice, 1);
  EXPECT_EQ(settings.LineInListenToDevice, 1);
  EXPECT_EQ(settings.AuxInListenToDevice, 1);
  EXPECT_EQ(settings.EQIndex, -7);
  // The sample rate is not carried by the file: the 96000 set above comes back as the default
  // 48000.
  EXPECT_EQ(settings.SpeakerSampleRate, 48000);
}

TEST_F(AppSettingsTest, AnEmptyStringInMemoryKeepsTheFilesValue) {
  Put(u"AudioDevice", u"Old Device");
  CAppSettings settings;
  // Clearing a string is no way to erase its key: Save leaves the stored text alone. The check
  // reads the file through the ini API, so it sees the key itself and not a loaded copy.
  settings.AudioDevice.clear();
  EXPECT_TRUE(settings.Save());
  WCHAR value[100];
  GetPrivateProfileStringW(u"Setting", u"AudioDevice", u"", value, 100, file_.c_str());
  EXPECT_EQ(std::u16string(value), u"Old Device");
}

TEST_F(AppSettingsTest, ValuesAreCutAndReadAsTheIniReaderDoes) {
  struct Case {
    const char16_t* key;
    std::u16string text;
    int expected;
  };
  // Numbers are read up to the first character that is not a digit, so "12abc" gives 12 and "abc"
  // gives 0. The transparency is then held to 0 to 100: 150 becomes 100 and -5 becomes 0. An empty
  // number counts as 0, not as the default, which for SystemTray would be 1.
  const Case cases[] = {
      {u"EQIndex", u"12abc", 12},       {u"WelcomeMsg", u"abc", 0},    {u"UITransparent", u"150", 100},
      {u"UITransparent", u"-5", 0},     {u"UITransparent", u"100", 100}, {u"SystemTray", u"", 0},
  };
  // Keys written by earlier cases stay in the file; this does no harm, as a case looks only at the
  // field of its own key.
  for (const Case& c : cases) {
    Put(c.key, c.text);
    CAppSettings settings;
    // Turning one side into a string makes this compare the text; two bare pointers would compare
    // addresses.
    const int got = c.key == std::u16string(u"EQIndex")      ? settings.EQIndex
                    : c.key == std::u16string(u"WelcomeMsg") ? settings.WelcomeMsg
                    : c.key == std::u16string(u"SystemTray") ? settings.SystemTray
                                                             : settings.UITransparent;
    EXPECT_EQ(got, c.expected) << std::string(c.text.begin(), c.text.end());
  }
  // Of 120 characters 99 come back, as many as a buffer of 100 holds beside its terminator.
  Put(u"Skin", std::u16string(120, u'x'));
  Put(u"MultiLanguage", u"");
  CAppSettings settings;
  EXPECT_EQ(settings.Skin, std::u16string(99, u'x'));
  EXPECT_EQ(settings.MultiLanguage, u"en-US") << "an empty value keeps the default";
}

TEST_F(AppSettingsTest, AFailedSaveKeepsTheOldFileAndIsReported) {
  // Has to come before the disk is made full, since this write needs room as well.
  Put(u"AudioDevice", u"Old Device");
  const std::string before = ReadBytes(file_);
  CAppSettings settings;
  settings.AudioDevice = u"New Device";
  settings.EQIndex = 3;
  sim::SetDiskFull(u"C:\\ProgramData\\Sunglade");
  // Emptied just before Save, so that a message found afterwards stems from this call.
  sim::ClearDebugLog();
  EXPECT_FALSE(settings.Save());
  // Compared byte for byte: neither of the two changed values may have reached the file.
  EXPECT_EQ(ReadBytes(file_), before);
  EXPECT_TRUE(sim::DebugLogContains("Tessary: cannot write C:\\ProgramData\\Sunglade\\setting.ini: The disk has no room "
                                     "left for this. (error 112)"));
  EXPECT_EQ(settings.AudioDevice, u"New Device") << "the values stay in memory";
}

TEST_F(AppSettingsTest, ABrokenFileGivesTheDefaultsOfWhatItLacks) {
  const std::string truncated = "\xFF\xFE[\0S\0e\0t\0t\0i\0n\0g\0]\0\r\0\n\0E\0Q\0I\0n\0d\0e\0x\0=\0""5\0\r\0\n\0U\0I\0T\0";
  std::string binary;
  // A repeatable mixture: the factor is odd, so each run of 256 bytes holds every byte value once,
  // zeros and line breaks included.
  for (int i = 0; i < 4096; ++i) binary.push_back(static_cast<char>((i * 7919) & 0xFF));
  for (const std::string& bytes : {truncated, binary, std::string("\xFF\xFE[", 3)}) {
    WriteBytes(file_, bytes);
    CAppSettings settings;
    EXPECT_EQ(settings.Skin, u"Sunglade");
    EXPECT_EQ(settings.SystemTray, 1);
    // Only the bounds are checked, because they must hold whatever number the bytes happen to
    // yield.
    EXPECT_GE(settings.UITransparent, 0);
    EXPECT_LE(settings.UITransparent, 100);
    if (&bytes == &truncated) {
      EXPECT_EQ(settings.EQIndex, 5);
    }
  }
}

TEST_F(AppSettingsTest, VersionCodes) {
  struct Case {
    bool nt;
    ULONG ntddi;            // NT
    DWORD minor;            // 9x
    const char16_t* servicePack;
    DWORD expected;
  };
  // The codes do not rise with the releases: Windows 8 shares 7 with Vista and so lies below the 9
  // of Windows 7. For 9x the minor number decides, and with minor 10 the service pack text " A ",
  // blanks included, raises the code from 1 to 2.
  const Case cases[] = {
      {false, 0, 0, u"", 0},           {false, 0, 10, u"", 1},          {false, 0, 10, u" A ", 2},
      {false, 0, 90, u"", 3},          {true, 0x04000000, 0, u"", 4},   {true, 0x05000000, 0, u"", 5},
      {true, NTDDI_WINXP, 0, u"", 6},  {true, NTDDI_VISTA, 0, u"", 7},  {true, NTDDI_WIN7, 0, u"", 9},
      {true, NTDDI_WIN8, 0, u"", 7},   {true, NTDDI_WIN10, 0, u"", 20},
  };
  for (const Case& c : cases) {
    if (c.nt)
      sim::SetWindowsNtVersion(c.ntddi);
    else
      sim::SetWindows9xVersion(c.minor, 1998, c.servicePack);
    EXPECT_EQ(GetWindowsVersionCode(), c.expected) << c.ntddi << " " << c.minor;
  }
  // The simulated version is set outside the fixture's objects, so it is put back by hand.
  sim::SetWindowsNtVersion(NTDDI_WIN7);
}

TEST_F(AppSettingsTest, LaunchersStartTheToolsOfTheSystem) {
  struct Case {
    ULONG ntddi;
    const char16_t* recorder;
    const char16_t* volume;
  };
  for (const Case& c : {Case{NTDDI_WIN7, u"SoundRecorder.exe", u"sndvol.exe"},
                        Case{NTDDI_WIN10, u"SoundRecorder.exe", u"sndvol.exe"},
                        Case{NTDDI_WINXP, u"sndrec32.exe", u"sndvol32.exe"}}) {
    sim::SetWindowsNtVersion(c.ntddi);
    sim::ClearShellExecuteCalls();
    // One answer for each of the three launches. ShellExecute reports success with a value above
    // 32, so 42 lets each launcher stop at its first program.
    sim::ScriptShellExecuteAnswers({42, 42, 42});
    LaunchSoundRecorder();
    LaunchVolumeControl();
    LaunchMultimediaProperties();
    const auto calls = sim::ShellExecuteCalls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].file, c.recorder);
    EXPECT_EQ(calls[1].file, c.volume);
    EXPECT_EQ(calls[2].file, u"control.exe");
    EXPECT_EQ(calls[2].parameters, u"mmsys.cpl");
    EXPECT_EQ(calls[2].verb, u"");
    EXPECT_EQ(calls[2].show, SW_SHOWNORMAL);
  }
  sim::SetWindowsNtVersion(NTDDI_WIN7);
  // The two sides of the limit: 32 is still a failure and leads to the second player, while 33 is
  // a success and ends the search after one call.
  for (INT_PTR first : {INT_PTR{32}, INT_PTR{33}}) {
    sim::ClearShellExecuteCalls();
    sim::ScriptShellExecuteAnswers({first, 42});
    LaunchMediaPlayer();
    const auto calls = sim::ShellExecuteCalls();
    // Stops the test on a wrong count, so that the indexing below stays within the list.
    ASSERT_EQ(calls.size(), first == 32 ? 2u : 1u);
    EXPECT_EQ(calls[0].file, u"wmplayer.exe");
    if (first == 32) {
      EXPECT_EQ(calls[1].file, u"mplayer2.exe");
    }
  }
}

}  // namespace
