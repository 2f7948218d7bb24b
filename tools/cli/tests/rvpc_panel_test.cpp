// "rvpc panel": the control panel installed on the simulated PC and run to its end.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "platform/gui/gdi/display.h"
#include "platform/gui/gdi/image_codec.h"
#include "platform/machine/machine_directory.h"
#include "platform/testing/program_run.h"
#include "platform/win32/error.h"
#include "platform/win32/files.h"
#include "platform/win32/ini.h"
#include "platform/win32/process.h"
#include "platform/win32/registry.h"
#include "tools/cli/tests/run_rvpc.h"
#include "tools/cli/tests/scratch_dir.h"

namespace {

sim::gui::Image LoadPng(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::optional<sim::gdi::DecodedImage> decoded = sim::gdi::DecodePng(bytes);
  if (!decoded) return {};
  return sim::gui::Image{decoded->width, decoded->height, std::move(decoded->argb)};
}

// Whether `part` shows anywhere in `whole`: a grid of its pixels found at one place.
bool Shows(const sim::gui::Image& whole, const sim::gui::Image& part) {
  constexpr int kGrid = 6;
  for (int y = 0; y + part.height <= whole.height; ++y)
    for (int x = 0; x + part.width <= whole.width; ++x) {
      bool all = true;
      for (int gy = 0; all && gy < kGrid; ++gy)
        for (int gx = 0; all && gx < kGrid; ++gx) {
          const int px = (2 * gx + 1) * part.width / (2 * kGrid), py = (2 * gy + 1) * part.height / (2 * kGrid);
          all = whole.At(x + px, y + py) == part.At(px, py);
        }
      if (all) return true;
    }
  return false;
}

using rvpc::testing::Outcome;
using rvpc::testing::RunRvpc;

TEST(RvpcPanel, InstallsThePanelAndRunsItToItsWindowWithAndWithoutTheDriverlessSwitch) {
  rvpc::testing::ScratchDir scratch;
  ASSERT_FALSE(scratch.path().empty());
  const std::string path = (scratch.path() / "machine").string();
  const std::string machine = "--machine '" + path + "'";
  // The screenshots go below the current folder.
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(scratch.path());
  // With "/d" it runs to its window, which stays until it is closed.
  Outcome run = RunRvpc(machine + " panel --close-after 3000 /d");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "exit code 0\n");
  std::filesystem::remove(scratch.path() / "out/panel/main.png");
  // Without, the card's devices make the driver ready: it runs to its window too, which is written out.
  run = RunRvpc(machine + " panel --close-after 3000");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "exit code 0\n");
  std::filesystem::current_path(before);
  const std::filesystem::path shot = scratch.path() / "out/panel/main.png";
  ASSERT_TRUE(std::filesystem::exists(shot));
  char signature[8] = {};
  std::FILE* png = std::fopen(shot.c_str(), "rb");
  ASSERT_NE(png, nullptr);
  EXPECT_EQ(std::fread(signature, 1, 8, png), 8u);
  std::fclose(png);
  EXPECT_EQ(std::string(signature + 1, 3), "PNG");
  // The dialogs the main window opens are written beside it.
  for (const char* dialog : {"welcome.png", "info.png", "info-detail.png", "settings.png"})
    EXPECT_TRUE(std::filesystem::exists(scratch.path() / "out/panel" / dialog)) << dialog;
  // The welcome is closed before the main window is written: it shows nowhere in that picture.
  const sim::gui::Image main = LoadPng(shot), welcome = LoadPng(scratch.path() / "out/panel/welcome.png");
  ASSERT_FALSE(main.Empty());
  ASSERT_FALSE(welcome.Empty());
  EXPECT_FALSE(Shows(main, welcome));
  EXPECT_TRUE(std::filesystem::exists(scratch.path() / "out/panel/jack-menu.png"));
  // The tray icon's pop-up and menu, opened from the taskbar the run puts up.
  // The default card has an ASIO driver: the menu's "ASIO" item opens its dialog.
  for (const char* name : {"out/panel/tray-popup.png", "out/panel/tray-menu.png", "out/panel/asio-panel.png"})
    EXPECT_TRUE(std::filesystem::exists(scratch.path() / name)) << name;

  std::unique_ptr<sim::MachineDirectory> opened = sim::MachineDirectory::Open(path);
  ASSERT_NE(opened, nullptr);
  sim::SetCurrentMachineDirectory(opened.get());
  PEPROCESS process = sim::CreateUserProcess("check");
  {
    sim::ProcessScope scope(process);
    for (const char16_t* installed :
         {u"Tessary.exe", u"Skin\\Sunglade\\DesignDictResource.rvl", u"lang", u"sound", u"ASIO.ini",
          u"Information.info", u"Driver\\x64\\vista", u"Driver\\x64\\xp"}) {
      const std::u16string full = std::u16string(u"C:\\Program Files\\Orlo\\Tessary\\") + installed;
      EXPECT_NE(GetFileAttributesW(full.c_str()), INVALID_FILE_ATTRIBUTES) << std::string(full.begin(), full.end());
    }
    for (const char16_t* written : {u"setting.ini", u"Profile", u"EffectPlugins"}) {
      const std::u16string full = std::u16string(u"C:\\ProgramData\\Sunglade\\") + written;
      EXPECT_NE(GetFileAttributesW(full.c_str()), INVALID_FILE_ATTRIBUTES) << std::string(full.begin(), full.end());
    }
    // The installed ASIO driver is registered: hosts find it under SOFTWARE\ASIO, COM at its installed path.
    HKEY driver = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\ASIO\\Orlo Pirel Tessary ASIO device (x64)", 0, KEY_READ,
                            &driver),
              ERROR_SUCCESS);
    char clsid[64] = {};
    DWORD size = sizeof clsid;
    EXPECT_EQ(RegQueryValueExA(driver, "CLSID", nullptr, nullptr, reinterpret_cast<LPBYTE>(clsid), &size),
              ERROR_SUCCESS);
    RegCloseKey(driver);
    const std::string server = std::string("CLSID\\") + clsid + "\\InprocServer32";
    HKEY inproc = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, server.c_str(), 0, KEY_READ, &inproc), ERROR_SUCCESS) << server;
    char path[360] = {};
    size = sizeof path;
    EXPECT_EQ(RegQueryValueExA(inproc, nullptr, nullptr, nullptr, reinterpret_cast<LPBYTE>(path), &size), ERROR_SUCCESS);
    RegCloseKey(inproc);
    EXPECT_STREQ(path, "c:\\program files\\orlo\\tessary\\asiolink.dll");
    // The next run in German, whose dialogs carry German titles.
    ASSERT_TRUE(WritePrivateProfileStringW(u"Setting", u"MultiLanguage", u"de-DE",
                                           u"C:\\ProgramData\\Sunglade\\setting.ini"));
  }
  sim::EndUserProcess(process);
  sim::SetCurrentMachineDirectory(nullptr);
  opened.reset();

  for (const char* dialog : {"info.png", "info-detail.png", "settings.png"})
    std::filesystem::remove(scratch.path() / "out/panel" / dialog);
  std::filesystem::current_path(scratch.path());
  run = RunRvpc(machine + " panel --close-after 3000");
  std::filesystem::current_path(before);
  EXPECT_EQ(run.out, "exit code 0\n");
  for (const char* dialog : {"info.png", "info-detail.png", "settings.png"})
    EXPECT_TRUE(std::filesystem::exists(scratch.path() / "out/panel" / dialog)) << dialog;
}

// A second start writes only what differs from the build's files: a damaged or missing file comes back,
// the rest stay as they are, and temporaries that killed writers left are removed. "--close-after 0" takes
// the shots as soon as the window shows.
TEST(RvpcPanel, ASecondStartHealsWhatChangedWritesNothingElseAndSweepsTemporaries) {
  rvpc::testing::ScratchDir scratch;
  ASSERT_FALSE(scratch.path().empty());
  const std::string path = (scratch.path() / "machine").string();
  const std::string run = "cd '" + scratch.path().string() + "' && " + RVPC_PROGRAM + " --machine '" + path +
                          "' panel --close-after 0 >/dev/null 2>&1; echo $?";
  auto exitOf = [&run] {
    std::string out;
    FILE* pipe = popen(run.c_str(), "r");
    char buffer[64];
    while (pipe && std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
    if (pipe) pclose(pipe);
    return out;
  };
  ASSERT_EQ(exitOf(), "0\n");
  EXPECT_TRUE(std::filesystem::exists(scratch.path() / "out/panel/main.png"));
  std::filesystem::path folder;
  {
    std::unique_ptr<sim::MachineDirectory> opened = sim::MachineDirectory::Open(path);
    ASSERT_NE(opened, nullptr);
    folder = opened->DriveRoot('C') / "Program Files" / "Orlo" / "Tessary";
  }
  const std::filesystem::path damaged = folder / "Skin" / "Sunglade" / "DesignDictResource.rvl";
  const std::filesystem::path missing = folder / "ASIO.ini";
  const std::filesystem::path untouched = folder / "Tessary.exe";
  ASSERT_TRUE(std::filesystem::exists(damaged));
  const auto sizeBefore = std::filesystem::file_size(damaged);
  std::filesystem::resize_file(damaged, sizeBefore / 2);
  ASSERT_TRUE(std::filesystem::remove(missing));
  struct stat before {};
  ASSERT_EQ(stat(untouched.c_str(), &before), 0);
  const pid_t gone = sim::testing::EndedProcessId();
  ASSERT_GT(gone, 0);
  const std::filesystem::path stale = folder / "Skin" / "Sunglade" / (".MainWindow.rvl.tmp-" + std::to_string(gone) + "-3");
  const std::filesystem::path live = folder / (".Tessary.exe.tmp-" + std::to_string(getpid()) + "-0");
  for (const auto& temporary : {stale, live}) std::ofstream(temporary) << "left by a killed install";

  ASSERT_EQ(exitOf(), "0\n");
  EXPECT_EQ(std::filesystem::file_size(damaged), sizeBefore);
  EXPECT_TRUE(std::filesystem::exists(missing));
  EXPECT_FALSE(std::filesystem::exists(stale));
  EXPECT_TRUE(std::filesystem::exists(live)) << "its writer still runs";
  struct stat after {};
  ASSERT_EQ(stat(untouched.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino) << "an unchanged file is not written again";
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
}

// A settings file that cannot be saved ends the panel's run with exit code 1, and rvpc's with it, and the
// panel says so in one line, with none of its other debug output.
TEST(RvpcPanel, AnUnsavableSettingsFileFailsTheRun) {
  rvpc::testing::ScratchDir scratch;
  ASSERT_FALSE(scratch.path().empty());
  const std::string path = (scratch.path() / "machine").string();
  auto rvpc = [&](const std::string& arguments) {
    const std::string command = "cd '" + scratch.path().string() + "' && " + RVPC_PROGRAM +
                                " --machine '" + path + "' " + arguments + " 2>&1";
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    char buffer[512];
    while (pipe && std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
    const int status = pipe ? pclose(pipe) : -1;
    return out + "rvpc status " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) + "\n";
  };
  ASSERT_NE(rvpc("panel --close-after 0").find("rvpc status 0"), std::string::npos);
  std::filesystem::path drive;
  {
    std::unique_ptr<sim::MachineDirectory> opened = sim::MachineDirectory::Open(path);
    ASSERT_NE(opened, nullptr);
    drive = opened->DriveRoot('C');
  }
  // A folder where the file should be: no write reaches it.
  const std::filesystem::path settings = drive / "ProgramData" / "Sunglade" / "setting.ini";
  ASSERT_TRUE(std::filesystem::remove(settings));
  std::filesystem::create_directory(settings);
  // The line says why, and it is the run's last word: no exit code follows it.
  EXPECT_EQ(rvpc("panel --close-after 0"),
            "Tessary: cannot write C:\\ProgramData\\Sunglade\\setting.ini: Access to the object was refused. (error 5)\n"
            "rvpc status 1\n");
  std::filesystem::remove(settings);
}

// The profile store that cannot be written is told in one line too, and that line makes rvpc's exit status 1
// whatever the panel's own exit code.
TEST(RvpcPanel, AnUnsavableProfileStoreFailsTheRun) {
  rvpc::testing::ScratchDir scratch;
  ASSERT_FALSE(scratch.path().empty());
  const std::string path = (scratch.path() / "machine").string();
  // The screenshots go below the current folder.
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(scratch.path());
  ASSERT_EQ(RunRvpc("--machine '" + path + "' panel --close-after 0").status, 0);
  std::filesystem::path driveC;
  {
    std::unique_ptr<sim::MachineDirectory> opened = sim::MachineDirectory::Open(path);
    ASSERT_NE(opened, nullptr);
    driveC = opened->DriveRoot('C');
  }
  const std::filesystem::path store = driveC / "ProgramData" / "Sunglade" / "Profile.xml";
  std::filesystem::remove(store);
  std::filesystem::create_directory(store);
  const Outcome run = RunRvpc("--machine '" + path + "' panel --close-after 0");
  EXPECT_EQ(run.status, 1);
  std::filesystem::current_path(before);
  EXPECT_EQ(run.err, "Tessary: cannot write C:\\ProgramData\\Sunglade\\Profile.xml\n");
  EXPECT_EQ(run.out, "") << "one exit: the line that failed the run, not the panel's exit code 0";
  std::filesystem::remove(store);
  // A system module that cannot be installed is told as the panel's, with the reason.
  const std::filesystem::path module = driveC / "Windows" / "System32" / "dsound.dll";
  std::filesystem::remove(module);
  std::filesystem::create_directory(module);
  std::filesystem::current_path(scratch.path());
  const Outcome blocked = RunRvpc("--machine '" + path + "' panel --close-after 0");
  std::filesystem::current_path(before);
  EXPECT_EQ(blocked.status, 1);
  EXPECT_EQ(blocked.err.rfind("rvpc: panel: cannot install ", 0), 0u) << blocked.err;
  EXPECT_NE(blocked.err.find(" as C:\\Windows\\System32\\dsound.dll: a folder is in its place\n"), std::string::npos)
      << blocked.err;
}

// A folder of the panel that cannot be made is told with the system's reason.
TEST(RvpcPanel, APanelFolderThatCannotBeMadeIsToldWithTheReason) {
  rvpc::testing::ScratchDir scratch;
  ASSERT_FALSE(scratch.path().empty());
  const std::string path = (scratch.path() / "machine").string();
  ASSERT_EQ(RunRvpc("--machine '" + path + "' endpoints").status, 0);
  std::filesystem::path panel;
  {
    std::unique_ptr<sim::MachineDirectory> opened = sim::MachineDirectory::Open(path);
    ASSERT_NE(opened, nullptr);
    panel = opened->DriveRoot('C') / "Program Files" / "Orlo" / "Tessary";
  }
  std::filesystem::create_directories(panel);
  std::ofstream(panel / "sound") << "a file where the folder goes";
  const Outcome run = RunRvpc("--machine '" + path + "' panel --close-after 0");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err,
            "rvpc: panel: cannot create C:\\Program Files\\Orlo\\Tessary\\sound: A file of that name exists already. "
            "(error 80)\n");
}

TEST(RvpcPanel, RefusesACloseAfterThatIsNoWholeNumberOfMilliseconds) {
  for (const char* value : {"", "soon", "-5", "2.5", "3000x"}) {
    const Outcome run = RunRvpc(std::string("--machine /nonexistent panel --close-after '") + value + "'");
    EXPECT_EQ(run.status, 2) << value;
    EXPECT_EQ(run.out, "") << value;
  }
}

// Without a close time the panel's run ends only with its X11 window: one that could not show it is
// refused at once, before the machine starts, with one line that says how to run it.
TEST(RvpcPanel, ARunNothingCouldEndIsRefusedAtOnce) {
  rvpc::testing::ScratchDir scratch;
  ASSERT_FALSE(scratch.path().empty());
  const std::string machine = (scratch.path() / "machine").string();
  struct Case {
    std::vector<std::string> environment;  // before the program, for /usr/bin/env
    std::string err;
  };
  const std::string nothing =
      "rvpc: panel: nothing would end this run: set DISPLAY to show the panel in a window, or give --close-after MS "
      "to close it after MS ms\n";
  const Case cases[] = {
      {{"-u", "DISPLAY"}, nothing},
      {{"DISPLAY="}, nothing},
      {{"DISPLAY=:59999"}, "rvpc: panel: no X11 window: cannot open X display \":59999\"\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.environment.back());
    std::vector<std::string> argv{"/usr/bin/env"};
    argv.insert(argv.end(), c.environment.begin(), c.environment.end());
    argv.insert(argv.end(), {RVPC_PROGRAM, "--machine", machine, "panel"});
    // Generous: a run that waits for nothing goes on until it is killed.
    const sim::testing::BoundedResult run =
        sim::testing::WaitForProgramAtMost(sim::testing::StartProgram(argv, scratch.path()), 60);
    EXPECT_FALSE(run.timedOut) << "the run waited for nothing";
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, c.err);
    EXPECT_FALSE(std::filesystem::exists(machine)) << "refused before the machine starts";
  }
}

// Every board's gallery: the pages of each device's jack menu, the dialogs and the tray's pop-ups, with
// no layout finding (each would be a line of its own before the exit code).
struct GalleryCase {
  const char* board;
  const char* culture;
};

void PrintTo(const GalleryCase& c, std::ostream* out) { *out << c.board << " " << c.culture; }

class RvpcPanelGallery : public ::testing::TestWithParam<GalleryCase> {};

// In every culture the pages are named after their English menu items, and nothing is cut or missing.
TEST_P(RvpcPanelGallery, WritesEveryPageAndFindsNothingWrong) {
  rvpc::testing::ScratchDir scratch;
  ASSERT_FALSE(scratch.path().empty());
  const std::filesystem::path folder = scratch.path() / "gallery";
  const Outcome run = RunRvpc("--machine '" + (scratch.path() / "machine").string() + "' --card " + GetParam().board +
                              " panel --gallery '" + folder.string() + "' --culture " + GetParam().culture);
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_EQ(run.out, "exit code 0\n");
  int menus = 0, pages = 0;
  std::set<std::string> devices, devicesWithMenus;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    const std::string device = name.substr(0, name.find('-', name.find('-') + 1));
    if (name.find("-menu.png") != std::string::npos) ++menus;
    else if (name[0] >= '1' && name[0] <= '9') ++pages;
    if (name[0] >= '1' && name[0] <= '9') devices.insert(device);
    if (name == device + "-jack-menu.png") devicesWithMenus.insert(device);
  }
  EXPECT_GT(menus, 0);
  EXPECT_GT(pages, menus) << "each jack menu opens pages";
  EXPECT_EQ(devicesWithMenus, devices) << "every device's jack menu";
  // The profile strip, its add and delete dialogs, and the message box that confirms a deletion.
  for (const char* shot : {"main.png", "info.png", "info-detail.png", "settings.png", "tray-popup.png", "tray-menu.png",
                           "profile-strip.png", "profile-add.png", "profile-delete.png", "profile-delete-message.png",
                           "1-menuspeakers-volume.png", "1-menuspeakers-equalizer.png",
                           // A page with its switch turned on, and the strip scrolled to the profile added.
                           "1-menuspeakers-equalizer-on.png", "profile-strip-added.png"})
    EXPECT_TRUE(std::filesystem::exists(folder / shot)) << shot;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    EXPECT_EQ(entry.path().filename().string().find("left-open"), std::string::npos) << entry.path() << " stayed open";
}

std::vector<GalleryCase> GalleryCases() {
  std::vector<GalleryCase> cases;
  // The reference board has the most pages: every culture on it, and the other boards in the cultures of
  // each script.
  for (const char* culture : {"da-DK", "de-DE", "en-US", "es-ES", "fr-FR", "id-ID", "it-IT", "ja-JP", "ko-KR", "nl-NL",
                              "pt-PT", "ru-RU", "sv-SE", "th-TH", "tr-TR", "zh-CN", "zh-TW"})
    cases.push_back({"ref_a_codec_a", culture});
  for (const char* board : {"headset_codec_c", "partner_codec_b"})
    for (const char* culture : {"en-US", "de-DE", "ja-JP", "ru-RU", "th-TH"}) cases.push_back({board, culture});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(BoardsAndCultures, RvpcPanelGallery, ::testing::ValuesIn(GalleryCases()),
                         [](const ::testing::TestParamInfo<GalleryCase>& info) {
                           std::string name = std::string(info.param.board) + "_" + info.param.culture;
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

TEST(RvpcPanel, TheGalleryRefusesAnUnknownCultureAndAFolderItCannotMake) {
  rvpc::testing::ScratchDir scratch;
  ASSERT_FALSE(scratch.path().empty());
  const std::string machine = "--machine '" + (scratch.path() / "machine").string() + "'";
  const std::string folder = (scratch.path() / "gallery").string();
  for (const char* culture : {"xx-XX", "en-us", "en"}) {
    const Outcome run = RunRvpc(machine + " panel --gallery '" + folder + "' --culture " + culture);
    EXPECT_EQ(run.status, 2) << culture;
    EXPECT_EQ(run.out, "") << culture;
    EXPECT_EQ(run.err, std::string("rvpc: --culture ") + culture +
                           " is none of the panel's cultures (da-DK, de-DE, en-US, es-ES, fr-FR, id-ID, it-IT, ja-JP, "
                           "ko-KR, nl-NL, pt-PT, ru-RU, sv-SE, th-TH, tr-TR, zh-CN, zh-TW)\n");
  }
  // Below a file, no folder can be made.
  std::FILE* file = std::fopen((scratch.path() / "plain").c_str(), "w");
  ASSERT_NE(file, nullptr);
  std::fclose(file);
  const std::string below = (scratch.path() / "plain/gallery").string();
  const Outcome run = RunRvpc(machine + " panel --gallery '" + below + "'");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "rvpc: cannot make the gallery folder " + below + ": Not a directory\n");
  EXPECT_FALSE(std::filesystem::exists(scratch.path() / "machine")) << "refused before the machine starts";
}

}  // namespace
