// The speaker setting pages and the sample-rate pages over the configuration DLL stand-in on the booted
// card: the installed markup parsed into a window without a screen, clicks delivered to the page's handler
// by element name, and what reaches the driver, the jacks and the main handler.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <atomic>
#include <cstdio>
#include <utility>
#include <memory>
#include <string>
#include <vector>

#include "driver/core/driver_entry.h"
#include "driver/core/settings_store.h"
#include "driver/core/tests/core_test_machine.h"
#include "driver/core/tests/wave_test_support.h"
#include "driver/core/wave_miniport.h"
#include "outside/setwright/setwright_test_hooks.h"
#include "panel/handlers/sampling_rate_handler.h"
#include "panel/handlers/setting_handler.h"
#include "panel/handlers/speaker_channels.h"
#include "panel/shell/app_settings.h"
#include "panel/shell/driver_instance.h"
#include "panel/shell/main_handler.h"
#include "panel/shell/speaker_test_player.h"
#include "panel/shell/sunglade_app.h"
#include "panel/shell/tests/shell_test_support.h"
#include "panel/ui/window/layer_wnd.h"
#include "panel/ui/markup/rvl_controller.h"
#include "panel/ui/markup/rvl_elements.h"
#include "panel/ui/controls/skin_button.h"
#include "panel/ui/controls/skin_combo_box.h"
#include "panel/ui/window/skin_dialog.h"
#include "platform/base/wstring.h"
#include "platform/hw/codec_description.h"
#include "platform/kernel/pool.h"
#include "platform/kernel/scheduler.h"
#include "platform/gui/gdiplus/gdiplus.h"
#include "platform/win32/paths.h"
#include "platform/win32/process.h"

std::vector<std::string> g_setwrightFixtureNotes;

namespace {

// Boot installs the DLL here before it asks for the driver instance, whose module it then requires
// to be loaded.
constexpr char16_t kDllPath[] = u"C:\\Program Files\\Driver\\x64\\vista\\Setwright.dll";

using ScriptFn = int (*)(const WCHAR*, const WCHAR*, const WCHAR*);
using ExternalSetFn = int (*)(SetwrightDeviceId, const WCHAR*, const void*, const void*);
using CountFn = int (*)();
using EntryFn = int (*)(int, SetwrightJournalEntry*);
using ClearFn = void (*)();

// Creates the folder through the simulated shell, resolves it to its place on the host and copies
// the whole tree there. Files already present are overwritten, and a failed copy throws.
void InstallFolder(const std::filesystem::path& from, const std::u16string& to) {
  SHCreateDirectoryExW(nullptr, to.c_str(), nullptr);
  const std::filesystem::path target = sim::ResolveWindowsPath(to).host;
  std::filesystem::copy(from, target,
                        std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
}

TEST(SpeakerChannelsTest, PicturesAndChannelsMapBothWays) {
  const char16_t* const pictures[] = {u"ImgLF",     u"ImgRF",     u"ImgLB", u"ImgRB",
                                      u"ImgCenter", u"ImgWoofer", u"ImgLS", u"ImgRS"};
  for (int channel = 0; channel < 8; ++channel) {
    EXPECT_EQ(ImageNameFromChannel(channel), pictures[channel]);
    EXPECT_EQ(ChannelFromImageName(pictures[channel]), channel);
  }
  // An unknown or empty name gives 0, the same as ImgLF, so a caller cannot tell the two apart by
  // the result.
  EXPECT_EQ(ChannelFromImageName(u"ImgNothing"), 0);
  EXPECT_EQ(ChannelFromImageName(u""), 0);
  // Out of range on either side gives an empty name instead of a neighbouring picture.
  EXPECT_EQ(ImageNameFromChannel(-1), u"");
  EXPECT_EQ(ImageNameFromChannel(8), u"");
}

// The main handler of the test's window: every report is one line, after the writes the DLL saw since
// the line before.
class CRecordingMainHandler : public CMainHandler {
 public:
  explicit CRecordingMainHandler(std::function<void()> drainWrites) : drainWrites_(std::move(drainWrites)) {}
  // Replaces the main handler's own reaction, as the base version is not called. A report without
  // a status refresh is marked in its line, so a test comparing lines checks the flag too.
  void OnPropertyChanged(const std::u16string& key, BOOL bRefreshStatus) override {
    // Pulls in the pending writes first. Without this a write made before the report would show up
    // after it, and the tests could not check their order.
    drainWrites_();
    log.push_back("notify " + sim::Utf16ToUtf8(key) + (bRefreshStatus ? "" : " (no status)"));
  }
  std::vector<std::string> log;

 private:
  std::function<void()> drainWrites_;
};

// Counted up by the DLL's callback and set to zero by Boot. RunUntilSoundEnds waits for it to pass
// the value it had at the call.
std::atomic<int> g_testSoundsEnded{0};

// Event 8 is the end of a test sound; other notifications are ignored.
void OnDllNotify(uintptr_t, uintptr_t, int32_t event, uint32_t) {
  if (event == 8) ++g_testSoundsEnded;
}

// Boot builds the machine, the panel's process and a dialog without a page; Open then parses one
// page into the dialog and keeps its handler. Tests act on that page through Click or the handler
// itself, change settings with Write or External, and read the outcome from TakeLog, the controls
// and the driver's format. DLL writes and handler reports meet in one log, so their relative order
// can be compared. Page helpers need an open page, and everything needs Boot first.
class PagesTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // Stays null when Boot failed before creating the process; then there is nothing of the panel
    // to take down.
    if (panel_) {
      {
        // The panel's objects are released inside its own process, which is ended after this scope
        // has closed.
        sim::ProcessScope scope(panel_);
        // The page goes first: its handler gets OnDestroy while the dialog and the driver instance
        // still exist.
        ClosePage();
        dialog_.reset();
        if (controller_) controller_->Release();
        // The application holds a plain pointer to the controller released just above, so it is
        // cleared before the application is destroyed.
        if (app_) app_->m_pRvlController = nullptr;
        app_.reset();
        // GDI+ requires its objects to be gone before shutdown, so this follows the dialog and the
        // application with their skin.
        if (gdiplusToken_) Gdiplus::GdiplusShutdown(gdiplusToken_);
        // The global pointer is withdrawn before the settings object it refers to is deleted.
        SetAppSettings(nullptr);
        settings_.reset();
        if (CDriverInstance* instance = CDriverInstance::PeekInstance()) instance->Release();
      }
      sim::EndUserProcess(panel_);
    }
    machine_.reset();
    wave_test::Filters().clear();
    SetEndpointMiniportCreators(nullptr, nullptr);
    // Checked last, when the machine is gone: pool memory still allocated at this point was
    // leaked.
    EXPECT_EQ(sim::PoolLeakReport(), "");
  }

  // The card on `board`, the panel's process with the DLL, the sound files and the installed pages.
  void Boot(const char* board) {
    g_testSoundsEnded = 0;
    core_test::MachineSetup setup;
    // The board's codec description decides what the endpoints can do, for instance how many
    // channels the line out takes.
    setup.codecFile = sim::hw::CodecDescriptionPath(board);
    machine_ = wave_test::BootWithRecordedFilters(setup);
    panel_ = sim::CreateUserProcess("Tessary", false);
    // Held by the fixture, so the test body after Boot also runs as the panel's process.
    scope_ = std::make_unique<sim::ProcessScope>(panel_);
    shell_test::InstallFile(kDllPath, RV_SETWRIGHT_DLL);
    SHCreateDirectoryExW(nullptr, u"C:\\Program Files\\sound", nullptr);
    for (const auto& file : std::filesystem::directory_iterator(RV_PANEL_FILES_DIR "/sound")) {
      const std::string name = "C:\\Program Files\\sound\\" + file.path().filename().string();
      // Widens the name character by character, which is right for ASCII file names.
      shell_test::InstallFile(std::u16string(name.begin(), name.end()), file.path().c_str());
    }
    Gdiplus::GdiplusStartupInput input;
    ASSERT_EQ(Gdiplus::GdiplusStartup(&gdiplusToken_, &input, nullptr), Gdiplus::Ok);
    // The installed skin and texts, where the program finds them.
    app_ = std::make_unique<CSungladeApp>();
    // Sets the skin and module folders that the two copies below use as targets.
    app_->InitFolders();
    InstallFolder(RV_PANEL_STAGE_DIR "/Skin/Sunglade", app_->m_skinFolder);
    InstallFolder(RV_PANEL_STAGE_DIR "/lang", app_->m_moduleFolder + u"lang");
    ASSERT_TRUE(app_->LoadLanguage(u"en-US"));
    // The DLL file has to be in place by now, as the module is needed on the next line and for the
    // hooks looked up below.
    instance_ = CDriverInstance::GetInstance();
    ASSERT_NE(instance_->Module(), nullptr);
    instance_->RegisterCallback(&OnDllNotify);
    instance_->EnumerateDevices();
    // The DLL is loaded at run time, so its test hooks are found by exported name. The assertion
    // after the last lookup stops Boot if one is absent.
    script_ = reinterpret_cast<ScriptFn>(GetProcAddress(instance_->Module(), "SetwrightTest_Script"));
    external_ = reinterpret_cast<ExternalSetFn>(GetProcAddress(instance_->Module(), "SetwrightTest_ExternalSet"));
    count_ = reinterpret_cast<CountFn>(GetProcAddress(instance_->Module(), "SetwrightTest_JournalCount"));
    entry_ = reinterpret_cast<EntryFn>(GetProcAddress(instance_->Module(), "SetwrightTest_JournalEntry"));
    clear_ = reinterpret_cast<ClearFn>(GetProcAddress(instance_->Module(), "SetwrightTest_ClearJournal"));
    ASSERT_TRUE(script_ && external_ && count_ && entry_ && clear_);
    settings_ = std::make_unique<CAppSettings>();
    // The welcome message off, as after its first run; its own tests turn it on.
    settings_->WelcomeMsg = 0;
    // Hands out a plain pointer; the fixture keeps ownership and withdraws it in TearDown.
    SetAppSettings(settings_.get());
    dialog_ = std::make_unique<CxSkinDialog>();
    dialog_->GetRoot().SetHostWnd(dialog_.get());
    // The handler calls back into the fixture before logging a report, which lets it place the
    // DLL's writes ahead of it.
    main_ = new CRecordingMainHandler([this] { DrainWrites(); });
    dialog_->SetHandler(main_);
    main_->SetWindow(&dialog_->GetRoot());
    controller_ = CRvlController::CreateInstance();
    app_->m_pRvlController = controller_;
  }

  // Parses "apo<name>.rvl" as the main window does, after making its endpoint the current one; the
  // finished markup refreshes its handler.
  void Open(const std::u16string& name) {
    // One page at a time: the previous handler is told of its end before the endpoint changes.
    ClosePage();
    instance_->SelectEndpoint(name);
    // Cleared after the endpoint is selected and before the parse, so the log after Open holds
    // just what the page did while opening. Writes made by a test to prepare the page are dropped
    // here as well.
    clear_();
    main_->log.clear();
    CRvlWindow* window = CRvlWindow::CreateInstance(static_cast<CxSkinObject*>(dialog_.get()));
    ASSERT_NE(window, nullptr);
    const RECT rect{0, 0, 544, 276};
    IxSkinObject* built = controller_->ParseInto(app_->m_skinFolder + (u"apo" + name + u".rvl"), window, &rect);
    // Gives up the reference from CreateInstance; from here on the page is reached through the
    // object ParseInto returned.
    window->Release();
    page_ = built ? dynamic_cast<CLayerWnd*>(built) : nullptr;
    // On failure the message adds the file's attributes: 4294967295 means the markup file was not
    // found, any other value that it exists but did not build.
    ASSERT_NE(page_, nullptr) << sim::Utf16ToUtf8(name) << " "
                              << GetFileAttributesW((app_->m_skinFolder + (u"apo" + name + u".rvl")).c_str());
    handler_ = CxSkinObject::OfElement(page_)->GetHandler();
    ASSERT_NE(handler_, nullptr);
  }
  // May be called with no page open, as Open does the first time and TearDown does after a test
  // has closed its page. The handler pointer doubles as the mark of an open page.
  void ClosePage() {
    if (!handler_) return;
    handler_->OnDestroy();
    handler_ = nullptr;
    page_ = nullptr;
  }

  // Sets the state first and then calls the handler, so the handler sees the new state as after a
  // real click. A handler that has its write refused must put the state back itself. Other buttons
  // just get the call.
  void Click(const char16_t* name) {
    // A radio or check button changes its state on the release that clicks it.
    if (auto* radio = dynamic_cast<CxSkinRadioButton*>(Control(name))) radio->SelectInGroup(FALSE);
    else if (auto* box = dynamic_cast<CxSkinCheckbox*>(Control(name))) box->SetCheck(!box->GetCheck(), FALSE);
    handler_->OnButtonClick(name);
  }
  // Looks in the page of the current handler, so a page must be open.
  CxSkinCtrl* Control(const std::u16string& name) {
    return dynamic_cast<CBaseHandler*>(handler_)->FindControl(name);
  }
  // A control that is absent fails the test here, so a false result cannot pass for a hidden
  // control.
  bool Visible(const std::u16string& name) {
    CxSkinCtrl* control = Control(name);
    EXPECT_NE(control, nullptr) << sim::Utf16ToUtf8(name);
    return control && control->IsVisible();
  }
  bool Checked(const std::u16string& name) {
    auto* button = dynamic_cast<CxSkinButton*>(Control(name));
    EXPECT_NE(button, nullptr) << sim::Utf16ToUtf8(name);
    return button && button->GetCheck();
  }
  // Gives {-1, -1} for a control that is absent.
  std::pair<int, int> Place(const std::u16string& name) {
    CxSkinCtrl* control = Control(name);
    if (!control) return {-1, -1};
    const CPoint at = control->GetPos();
    return {at.x, at.y};
  }
  // Unlike Visible, this gives false for an absent control without failing the test.
  bool Enabled(const std::u16string& name) {
    CxSkinCtrl* control = Control(name);
    return control && control->IsEnabled(FALSE);
  }

  // The DLL's property writes since the last look, each as one line of the main handler's log.
  void DrainWrites() {
    const int n = count_();
    for (int i = 0; i < n; ++i) {
      SetwrightJournalEntry e{};
      entry_(i, &e);
      // Reads and calls other than PropertyControl are left out of the log.
      if (!e.set || std::u16string(e.call) != u"PropertyControl") continue;
      int32_t value = 0;
      // The value is taken as the first four bytes of the recorded data.
      std::memcpy(&value, e.value, sizeof value);
      main_->log.push_back("write " + sim::Utf16ToUtf8(e.name) + "=" + std::to_string(value));
    }
    // Empties the journal, so the next look starts at entry 0 and no write is logged twice.
    clear_();
  }
  std::vector<std::string> TakeLog() {
    // Collects the writes that no report has followed yet; a refused write, for example, would
    // otherwise be missing.
    DrainWrites();
    std::vector<std::string> log;
    // Leaves the handler's log empty for the next step of the test.
    log.swap(main_->log);
    return log;
  }
  // Gives -1 when the call fails. A two-byte value comes back as 0 to 65535, so there -1 can mean
  // nothing else; a four-byte value could itself be -1.
  int32_t Read(int code, const char16_t* key, int size) {
    int32_t value = 0;
    void* buffer = &value;
    if (instance_->GetPropertyOnEndpoint(code, key, &buffer, kValueSwitch, size, nullptr, 0, 0, 0, 0) != 0) return -1;
    return size == 2 ? int32_t(uint16_t(value)) : value;
  }
  // Goes through the same driver instance as the panel, so the DLL journals it like a write of the
  // page. Tests do this before Open, which clears the journal, or take the log before they
  // compare.
  void Write(int code, const char16_t* key, int32_t value, int size) {
    ASSERT_EQ(instance_->SetPropertyOnEndpoint(code, key, &value, kValueSwitch, size, nullptr, 0, 0), 0)
        << sim::Utf16ToUtf8(key);
  }
  // Another program changes the key on the endpoint.
  void External(int code, const char16_t* key, int32_t value) {
    DeviceId id{};
    instance_->GetDeviceIdOfEndpoint(code, &id);
    SetwrightDeviceId raw{};
    // The panel and the DLL each declare their own device id type. The bytes are copied across, so
    // the sizes must agree.
    static_assert(sizeof raw == sizeof id);
    std::memcpy(&raw, &id, sizeof raw);
    ASSERT_EQ(external_(raw, key, &value, nullptr), 0) << sim::Utf16ToUtf8(key);
  }
  // Returns a reference to the format the filter holds, so a call after a click shows what that
  // click set. The speaker tests use filter 0.
  const WAVEFORMATEXTENSIBLE& DriverFormat(ULONG filter) { return wave_test::Filters()[filter]->CurrentFormat(); }
  CSpeakerTestPlayer* Player() { return main_->GetSpeakerTestPlayer(); }
  // Forwards the DLL's end of a test sound as the main window does with message 1134.
  bool RunUntilSoundEnds(LONGLONG limit) {
    // Remembered at the call, so a sound that ended earlier does not count as this one's end.
    const int before = g_testSoundsEnded;
    if (!sim::RunUntil([&] { return g_testSoundsEnded > before; }, limit)) return false;
    // The player moves on to the next speaker, or stops, after this call. On a timeout it is not
    // made.
    main_->OnTestSoundDone();
    return true;
  }

  std::unique_ptr<core_test::CoreMachine> machine_;
  PEPROCESS panel_ = nullptr;
  std::unique_ptr<sim::ProcessScope> scope_;
  CDriverInstance* instance_ = nullptr;
  ScriptFn script_ = nullptr;
  ExternalSetFn external_ = nullptr;
  CountFn count_ = nullptr;
  EntryFn entry_ = nullptr;
  ClearFn clear_ = nullptr;
  std::unique_ptr<CAppSettings> settings_;
  std::unique_ptr<CSungladeApp> app_;
  ULONG_PTR gdiplusToken_ = 0;
  std::unique_ptr<CxSkinDialog> dialog_;
  CRecordingMainHandler* main_ = nullptr;
  IRvlController* controller_ = nullptr;
  CLayerWnd* page_ = nullptr;
  IHandler* handler_ = nullptr;
};

constexpr int kSpeaker = 1;
constexpr int kHeadPhone = 7;

TEST_F(PagesTest, SixSpeakersSetTheDriversFormatAndTheVirtualiserGoesOff) {
  Boot("ref_a_codec_a");
  Open(u"SpeakerSetting");
  // Another client switched the virtualiser on.
  External(kSpeaker, u"Enable_TERVIS_HPSPK_LFX", 1);
  // Drops the lines from the preparation, so the comparison below covers the click alone.
  TakeLog();
  Click(u"Channels6");
  EXPECT_EQ(TakeLog(), (std::vector<std::string>{"write DevChannelNumControl=6", "write Enable_TERVIS_HPSPK_LFX=0",
                                                 "notify Enable_TERVIS_HPSPK_LFX", "notify DevChannelNumControl",
                                                 "notify Enable_Channel_COPY_LFX"}));
  EXPECT_EQ(DriverFormat(0).Format.nChannels, 6);
  // Six channels set the lowest six mask bits, 0x3F: front left and right, centre, LFE, back left
  // and right. Two channels leave 0x3.
  EXPECT_EQ(DriverFormat(0).dwChannelMask, 0x3Fu);
  // The driver saved it as the endpoint's current format.
  WAVEFORMATEXTENSIBLE saved{};
  ASSERT_EQ(SettingsReadWriteIndexed(machine_->Fdo(), kSettingsRead, &saved, sizeof saved, u"CurrentFormat",
                                     wave_test::Filters()[0]->EndpointKey()),
            STATUS_SUCCESS);
  // The whole structure is compared, so the saved record has to match in mask and subformat as
  // well as in channel count.
  EXPECT_EQ(std::memcmp(&saved, &DriverFormat(0), sizeof saved), 0);
  EXPECT_EQ(Read(kSpeaker, u"DevChannelNumControl", 2), 6);
  EXPECT_EQ(Read(kSpeaker, u"Enable_TERVIS_HPSPK_LFX", 4), 0);
  EXPECT_FALSE(Visible(u"ImgLS"));
  EXPECT_FALSE(Visible(u"ImgRS"));
  EXPECT_TRUE(Visible(u"ImgCenter"));
  EXPECT_TRUE(Visible(u"ImgWoofer"));
  EXPECT_TRUE(Visible(u"ImgLB"));

  // Back to two: the virtualiser stays on.
  External(kSpeaker, u"Enable_TERVIS_HPSPK_LFX", 1);
  TakeLog();
  Click(u"Channels2");
  // Same click path as with six channels, but neither a write nor a report for the virtualiser.
  EXPECT_EQ(TakeLog(), (std::vector<std::string>{"write DevChannelNumControl=2", "notify DevChannelNumControl",
                                                 "notify Enable_Channel_COPY_LFX"}));
  EXPECT_EQ(Read(kSpeaker, u"Enable_TERVIS_HPSPK_LFX", 4), 1);
  EXPECT_EQ(DriverFormat(0).dwChannelMask, 0x3u);
  EXPECT_FALSE(Visible(u"ImgLB"));
  EXPECT_FALSE(Visible(u"ImgCenter"));

  // A page opened at eight channels selects its radio and shows every speaker.
  Write(kSpeaker, u"DevChannelNumControl", 8, 2);
  Open(u"SpeakerSetting");
  EXPECT_TRUE(Checked(u"Channels8"));
  EXPECT_FALSE(Checked(u"Channels2"));
  for (int channel = 0; channel < 8; ++channel) EXPECT_TRUE(Visible(ImageNameFromChannel(channel))) << channel;
}

TEST_F(PagesTest, SwitchesWriteTheEnvironmentBytesAndARefusedWritePutsTheCheckBack) {
  Boot("ref_a_codec_a");
  // Written before Open, so the page starts with all eight channels.
  Write(kSpeaker, u"DevChannelNumControl", 8, 2);
  Open(u"SpeakerSetting");
  Click(u"ChannelCopy");
  // Switching the copy on also switches two other modes off. All three writes come before the
  // first report, and the copy's own report comes last.
  EXPECT_EQ(TakeLog(), (std::vector<std::string>{"write Enable_Channel_COPY_LFX=1", "write Enable_PLIIX_LFX=0",
                                                 "write Enable_NEOPC_LFX=0", "notify Enable_PLIIX_LFX",
                                                 "notify Enable_NEOPC_LFX", "notify Enable_Channel_COPY_LFX"}));
  EXPECT_EQ(Read(kSpeaker, u"Enable_Channel_COPY_LFX", 4), 1);
  Click(u"SideBackSwap");
  EXPECT_EQ(TakeLog(), (std::vector<std::string>{"write Enable_SwapSrBk_LFX=1", "notify Enable_SwapSrBk_LFX"}));
  EXPECT_EQ(Read(kSpeaker, u"Enable_SwapSrBk_LFX", 4), 1);
  EXPECT_EQ(Read(kSpeaker, u"Enable_Channel_COPY_LFX", 4), 1) << "the other bytes of the record are kept";
  Click(u"ChannelCopy");
  // Switching it off touches its own key alone; the two other modes are not switched back on.
  EXPECT_EQ(TakeLog(), (std::vector<std::string>{"write Enable_Channel_COPY_LFX=0", "notify Enable_Channel_COPY_LFX"}));

  // Refused: the check goes back and nothing is reported.
  script_(u"Speaker", u"Result.Enable_SwapLfeCn_LFX", u"5");
  // Click turns the box on before the handler runs, so finding it off afterwards shows that the
  // handler put it back.
  ASSERT_FALSE(Checked(u"WooferCenterSwap"));
  Click(u"WooferCenterSwap");
  EXPECT_FALSE(Checked(u"WooferCenterSwap"));
  // The refused write itself may be in the log; what must be absent is a report.
  for (const std::string& line : TakeLog()) EXPECT_EQ(line.find("notify"), std::string::npos) << line;

  // A refused channel count leaves the count, its radio and the driver as they were.
  script_(u"Speaker", u"Result.DevChannelNumControl", u"5");
  // Click selects the radio for four first, so the handler has to select the one for eight again.
  Click(u"Channels4");
  EXPECT_TRUE(Checked(u"Channels8"));
  EXPECT_FALSE(Checked(u"Channels4"));
  EXPECT_EQ(DriverFormat(0).Format.nChannels, 8);
  EXPECT_TRUE(Visible(u"ImgLS"));
}

// Energy per jack channel: front, centre/LFE, rear, side; left then right.
std::vector<double> JackEnergy(const std::vector<std::shared_ptr<sim::hw::MemoryRecorder>>& recorders) {
  std::vector<double> energy;
  for (const auto& recorder : recorders) {
    const std::vector<BYTE> data = recorder->Data();
    double left = 0, right = 0;
    // A frame is two 16-bit samples, four bytes in all; an incomplete frame at the end is skipped.
    for (size_t i = 0; i + 4 <= data.size(); i += 4) {
      int16_t l, r;
      std::memcpy(&l, &data[i], 2);
      std::memcpy(&r, &data[i + 2], 2);
      left += double(l) * l;
      right += double(r) * r;
    }
    energy.push_back(left);
    energy.push_back(right);
  }
  return energy;
}

TEST_F(PagesTest, TheSpeakerTestPlaysEachShownSpeakerAloneAtItsJack) {
  Boot("ref_a_codec_a");
  Write(kSpeaker, u"DevChannelNumControl", 4, 2);
  Open(u"SpeakerSetting");
  // Jack channels of the test channels 0..3: front left, front right, rear left, rear right.
  const int jackChannel[] = {0, 1, 4, 5};
  // Waits out the 500 ms in which a further click is ignored; the later waits of 600 ms do the
  // same.
  sim::RunFor(sim::Ms(600));
  Click(u"BtnSpeakerTest");
  ASSERT_TRUE(Player()->IsSequence());
  EXPECT_TRUE(Checked(u"BtnSpeakerTest"));
  // Within 500 ms of the accepted click: ignored, the test runs on.
  sim::RunFor(sim::Ms(100));
  Click(u"BtnSpeakerTest");
  EXPECT_TRUE(Player()->IsPlaying());
  for (int channel = 0; channel < 4; ++channel) {
    // New recorders for every speaker, so the energy of the one before does not count against the
    // next.
    std::vector<std::shared_ptr<sim::hw::MemoryRecorder>> recorders;
    for (UCHAR converter : {0x02, 0x03, 0x04, 0x05})
      recorders.push_back(wave_test::RecordConverter(*machine_, converter));
    EXPECT_EQ(Player()->CurrentChannel(), channel);
    EXPECT_TRUE(Checked(ImageNameFromChannel(channel))) << channel;
    ASSERT_TRUE(RunUntilSoundEnds(sim::Seconds(3))) << channel;
    EXPECT_FALSE(Checked(ImageNameFromChannel(channel))) << channel;
    const std::vector<double> energy = JackEnergy(recorders);
    // A floor for the wanted jack, without which the ratio below could compare noise with noise.
    ASSERT_GT(energy[jackChannel[channel]], 1e6) << "test channel " << channel;
    for (size_t i = 0; i < energy.size(); ++i) {
      if (int(i) == jackChannel[channel]) continue;
      // Energies take 10 * log10, so -40 dB means at most a ten-thousandth of the wanted jack's
      // energy. The 1e-9 keeps the logarithm finite for a silent jack: against 1e6 it gives -150
      // dB.
      EXPECT_LT(10 * std::log10((energy[i] + 1e-9) / energy[jackChannel[channel]]), -40.0)
          << "test channel " << channel << " at jack channel " << i;
    }
  }
  // After the last shown speaker the sequence ends by itself and releases its button.
  EXPECT_FALSE(Player()->IsPlaying());
  EXPECT_FALSE(Checked(u"BtnSpeakerTest"));

  // One picture alone plays its channel.
  sim::RunFor(sim::Ms(600));
  Click(u"ImgLB");
  EXPECT_TRUE(Player()->IsPlaying());
  EXPECT_FALSE(Player()->IsSequence());
  EXPECT_EQ(Player()->CurrentChannel(), 2);
  EXPECT_TRUE(Checked(u"ImgLB"));
  ASSERT_TRUE(RunUntilSoundEnds(sim::Seconds(3)));
  EXPECT_FALSE(Player()->IsPlaying());

  // Closing the page during a test stops it on the worker.
  sim::RunFor(sim::Ms(600));
  Click(u"BtnSpeakerTest");
  ASSERT_TRUE(Player()->IsPlaying());
  const LONGLONG closing = sim::Now();
  ClosePage();
  EXPECT_FALSE(Player()->IsPlaying());
  EXPECT_LE(sim::Now() - closing, sim::Seconds(5));
  // The page's handler is gone by now, so the player must not keep a pointer to it.
  EXPECT_EQ(Player()->m_listener, nullptr);
}

TEST_F(PagesTest, TheHeadphonePageTakesTwoChannelsAndItsAmplifierStepsInFixedPoint) {
  Boot("ref_a_codec_a");
  script_(u"HeadPhone", u"HeadphoneAmplifier", u"1");
  // Makes the DLL answer six channels, a count the headphone page does not accept: it writes 2 on
  // opening, without a report.
  script_(u"HeadPhone", u"Answer.DevChannelNumControl", u"6");
  Open(u"HeadPhoneSetting");
  EXPECT_EQ(TakeLog(), std::vector<std::string>{"write DevChannelNumControl=2"});
  // Takes the scripted answer away, so the read below returns what was really stored.
  script_(u"HeadPhone", u"Answer.DevChannelNumControl", nullptr);
  EXPECT_EQ(Read(kHeadPhone, u"DevChannelNumControl", 2), 2);
  EXPECT_TRUE(Checked(u"HeadPhone"));
  auto* amplifier = dynamic_cast<IxSkinComboBox*>(Control(u"Amplifier"));
  ASSERT_NE(amplifier, nullptr);
  amplifier->SetCurSel(1, FALSE);
  // The selection was set without a notification, so the handler is called by hand with the new
  // position.
  handler_->OnComboBoxSelChange(u"Amplifier", 1);
  // The value is 16.16 fixed point: position 1 stands for 10, and 10 * 65536 = 655360.
  EXPECT_EQ(TakeLog(), std::vector<std::string>{"write HPAmplifierControl=655360"}) << "nothing is reported";
  EXPECT_EQ(Read(kHeadPhone, u"HPAmplifierControl", 4), 655360);
  Open(u"HeadPhoneSetting");
  EXPECT_EQ(dynamic_cast<IxSkinComboBox*>(Control(u"Amplifier"))->GetCurSel(), 1);
  // A step the list lacks selects no position: the list keeps the one it shows.
  Write(kHeadPhone, u"HPAmplifierControl", 5 << 16, 4);
  auto* list = dynamic_cast<IxSkinComboBox*>(Control(u"Amplifier"));
  // Puts the list on a position that 5 << 16 does not match, so the refresh below would show up if
  // it moved the selection.
  list->SetCurSel(2, FALSE);
  handler_->OnInitialize();
  EXPECT_EQ(list->GetCurSel(), 2);
  // The counterpart: 20 << 16 is in the list and selects position 2 when the page opens.
  Write(kHeadPhone, u"HPAmplifierControl", 20 << 16, 4);
  Open(u"HeadPhoneSetting");
  EXPECT_EQ(dynamic_cast<IxSkinComboBox*>(Control(u"Amplifier"))->GetCurSel(), 2);
}

TEST_F(PagesTest, ATwoChannelLineOutOffersOnlyTheHeadphonesSettingPage) {
  Boot("partner_codec_b");
  // The configuration itself no longer offers the speaker page here; the headphone page remains.
  EXPECT_FALSE(instance_->IsFeatureSupported(u"SpeakerSetting"));
  EXPECT_TRUE(instance_->IsFeatureSupported(u"HeadPhoneSetting"));
  // Opened all the same, the page offers no count above what the device takes.
  Open(u"SpeakerSetting");
  EXPECT_TRUE(Visible(u"Channels2"));
  for (const char16_t* canvas : {u"Canvas_Channels4", u"Canvas_Channels6", u"Canvas_Channels8"})
    EXPECT_FALSE(Visible(canvas)) << sim::Utf16ToUtf8(canvas);
}

// The probes the DLL saw since the last look, as {channels, bits, rate} texts of their 8-byte blocks.
std::vector<std::string> Probes(CountFn count, EntryFn entry, ClearFn clear) {
  std::vector<std::string> probes;
  // The count is read once, before the journal is cleared at the end.
  for (int i = 0, n = count(); i < n; ++i) {
    SetwrightJournalEntry e{};
    entry(i, &e);
    if (std::u16string(e.name) != u"IsSupportFormat") continue;
    char text[64];
    std::snprintf(text, sizeof text, "%02X %02X %02X %02X %02X %02X %02X %02X", e.args[0], e.args[1], e.args[2],
                  e.args[3], e.args[4], e.args[5], e.args[6], e.args[7]);
    probes.push_back(text);
  }
  // Empties the whole journal, property writes included, so a test that needs those has to take
  // them first.
  clear();
  return probes;
}

TEST_F(PagesTest, TheRatePagePacksTheAcceptedRatesAndSetsTheDriversFormat) {
  Boot("partner_codec_b");
  Write(kSpeaker, u"DevSampleRateControl", 48000, 4);
  Write(kSpeaker, u"DevBitDepthControl", 16, 2);
  // While no probe answers, the canvases stay where the markup puts them (hidden).
  script_(u"Speaker", u"Result.IsSupportFormat", u"5");
  Open(u"SpeakerSamplingRate");
  std::map<int, std::pair<int, int>> markup;
  // The positions are noted while all probes fail, as the page moves the canvases once rates are
  // accepted.
  for (const SampleRateEntry& entry : SampleRateTable) markup[entry.rate] = Place(entry.canvas);
  script_(u"Speaker", u"Result.IsSupportFormat", nullptr);
  // Drops the failed probes of the opening, so the first one found below belongs to the refresh.
  clear_();
  handler_->OnInitialize();
  // The numbers are little-endian: 2 channels, 0x10 = 16 bits, and 0x0000AC44 = 44100 Hz.
  EXPECT_EQ(Probes(count_, entry_, clear_).front(), "02 00 10 00 44 AC 00 00");
  EXPECT_EQ(Place(u"Canvas44100"), markup[44100]);
  // Accepted rates close the gaps left by the refused ones. With 88200 and 176400 gone, 48000
  // moves to the place of 96000, 96000 to that of 48000, and 192000 to that of 176400.
  EXPECT_EQ(Place(u"Canvas48000"), markup[96000]);
  EXPECT_EQ(Place(u"Canvas96000"), markup[48000]);
  EXPECT_EQ(Place(u"Canvas192000"), markup[176400]);
  EXPECT_FALSE(Visible(u"Canvas88200"));
  EXPECT_FALSE(Visible(u"Canvas176400"));
  EXPECT_TRUE(Visible(u"Canvas44100") && Visible(u"Canvas48000") && Visible(u"Canvas96000") && Visible(u"Canvas192000"));
  EXPECT_TRUE(Checked(u"Hz48000"));
  EXPECT_TRUE(Visible(u"Diagram48000"));
  EXPECT_FALSE(Visible(u"Diagram44100"));

  TakeLog();
  Click(u"Hz96000");
  const std::vector<std::string> log = TakeLog();
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log[0], "write DevSampleRateControl=96000");
  EXPECT_EQ(log[1], "notify DevSampleRateControl");
  // The start and the end of the log are compared separately, so lines between them are allowed.
  // The reports for the two encoded modes close the change of rate.
  EXPECT_EQ(std::vector<std::string>(log.end() - 3, log.end()),
            (std::vector<std::string>{"notify DevSampleRateControl", "notify DolbyDigitalLiveControl",
                                      "notify DTSInteractiveControl"}));
  EXPECT_EQ(DriverFormat(0).Format.nSamplesPerSec, 96000u);
  EXPECT_TRUE(Checked(u"Hz96000"));
  EXPECT_FALSE(Checked(u"Hz48000"));
  EXPECT_TRUE(Visible(u"Diagram96000"));
  EXPECT_FALSE(Visible(u"Diagram48000"));

  // Both depths are accepted at 96 kHz: the choice is offered and 24 bits reach the driver.
  EXPECT_TRUE(Visible(u"Canvas16"));
  EXPECT_TRUE(Visible(u"Canvas24"));
  EXPECT_TRUE(Visible(u"DiagramBits"));
  Click(u"BitDepth24");
  EXPECT_EQ(TakeLog().front(), "write DevBitDepthControl=24");
  // In an extensible format the valid bits give the depth, while wBitsPerSample gives the size of
  // the container and may be larger.
  EXPECT_EQ(DriverFormat(0).Samples.wValidBitsPerSample, 24);
  EXPECT_EQ(Read(kSpeaker, u"DevBitDepthControl", 2), 24);
  EXPECT_TRUE(Visible(u"Diagram24Bits"));
  EXPECT_FALSE(Visible(u"Diagram16Bits"));
}

TEST_F(PagesTest, ADepthOtherThanSixteenOrTwentyFourShowsTheSixteenBitDiagramAlone) {
  Boot("partner_codec_b");
  Write(kSpeaker, u"DevSampleRateControl", 48000, 4);
  // The answer is scripted, so the page reads 32 although no such depth was written to the driver.
  script_(u"Speaker", u"Answer.DevBitDepthControl", u"32");
  Open(u"SpeakerSamplingRate");
  EXPECT_TRUE(Checked(u"BitDepth16"));
  EXPECT_TRUE(Visible(u"Diagram16Bits"));
  EXPECT_FALSE(Visible(u"Diagram24Bits"));
  script_(u"Speaker", u"Answer.DevBitDepthControl", nullptr);
}

TEST_F(PagesTest, EveryProbeCarriesTheFormatAsEightBytes) {
  Boot("partner_codec_b");
  Write(kSpeaker, u"DevSampleRateControl", 48000, 4);
  Write(kSpeaker, u"DevBitDepthControl", 16, 2);
  Open(u"SpeakerSamplingRate");
  const std::vector<std::string> probes = Probes(count_, entry_, clear_);
  ASSERT_EQ(probes.size(), 8u) << "six rates, then 16 and 24 bits at the current rate";
  // The second rate tried is 48000, 0xBB80. The last two probes repeat it with 0x10 = 16 and 0x18
  // = 24 bits.
  EXPECT_EQ(probes[1], "02 00 10 00 80 BB 00 00");
  EXPECT_EQ(probes[6], "02 00 10 00 80 BB 00 00");
  EXPECT_EQ(probes[7], "02 00 18 00 80 BB 00 00");
}

TEST_F(PagesTest, TheSurroundModeAndTheEncodedModesShapeTheRatePage) {
  Boot("ref_a_codec_a");
  script_(u"Speaker", u"IsSupportDolbyDigitalLive", u"1");
  script_(u"Speaker", u"IsSupportDTSInteractive", u"1");
  // Boot has already enumerated the devices, so this is repeated for the two features scripted
  // above to be picked up.
  instance_->EnumerateDevices();
  Write(kSpeaker, u"DevSampleRateControl", 48000, 4);
  Write(kSpeaker, u"VexoSurround71Control", 1, 4);
  Open(u"SpeakerSamplingRate");
  // The surround mode disables the rates but does not hide them: the canvas and the diagram of the
  // current rate stay visible.
  for (const SampleRateEntry& entry : SampleRateTable) EXPECT_FALSE(Enabled(entry.canvas)) << entry.rate;
  EXPECT_TRUE(Visible(u"Diagram48000"));
  EXPECT_FALSE(Enabled(u"Diagram48000"));
  EXPECT_TRUE(Visible(u"Canvas48000"));
  EXPECT_FALSE(Enabled(u"Canvas16"));
  EXPECT_FALSE(Enabled(u"Canvas24"));
  EXPECT_FALSE(Enabled(u"DiagramBits"));
  EXPECT_FALSE(Enabled(u"Diagram16Bits"));

  Write(kSpeaker, u"VexoSurround71Control", 0, 4);
  Write(kSpeaker, u"DTSInteractiveControl", 1, 4);
  Open(u"SpeakerSamplingRate");
  EXPECT_TRUE(Checked(u"DTSInteractive"));
  // An encoded mode takes the place of the rate in the selection, so the radio of the current rate
  // is off although 48000 is still set.
  EXPECT_FALSE(Checked(u"Hz48000"));
  EXPECT_FALSE(Enabled(u"CanvasBitDepth"));
  // The rates stay enabled, unlike the bit depth, so another one can still be chosen.
  EXPECT_TRUE(Enabled(u"Canvas48000"));

  Write(kSpeaker, u"DTSInteractiveControl", 0, 4);
  Write(kSpeaker, u"Enable_UltraPCIIPlus", 1, 4);
  Open(u"SpeakerSamplingRate");
  TakeLog();
  Click(u"DolbyDigitalLive");
  const std::vector<std::string> log = TakeLog();
  ASSERT_GE(log.size(), 3u);
  // The conflicting mode has to be off, and reported so, before the encoded mode is written. Later
  // lines are not compared.
  EXPECT_EQ(std::vector<std::string>(log.begin(), log.begin() + 3),
            (std::vector<std::string>{"write Enable_UltraPCIIPlus=0", "notify Enable_UltraPCIIPlus",
                                      "write DolbyDigitalLiveControl=1"}));
  EXPECT_TRUE(Checked(u"DolbyDigitalLive"));
  EXPECT_FALSE(Enabled(u"CanvasBitDepth"));
}

TEST_F(PagesTest, RateCanvasesHiddenByAFailingProbeComeBackOnceItAnswers) {
  Boot("partner_codec_b");
  Write(kSpeaker, u"DevSampleRateControl", 48000, 4);
  Write(kSpeaker, u"DevBitDepthControl", 16, 2);
  script_(u"Speaker", u"Result.IsSupportFormat", u"5");
  Open(u"SpeakerSamplingRate");
  for (const SampleRateEntry& entry : SampleRateTable) EXPECT_FALSE(Visible(entry.canvas)) << entry.rate;
  EXPECT_FALSE(Visible(u"Canvas16"));
  // Failing probes alone do not make the page stale, so it is not refreshed over and over while
  // they fail.
  EXPECT_FALSE(handler_->IsStale());

  script_(u"Speaker", u"Result.IsSupportFormat", nullptr);
  // The change of rate by another client is what makes the page stale.
  External(kSpeaker, u"DevSampleRateControl", 44100);
  // The main handler's tick finds the page stale and refreshes it.
  ASSERT_TRUE(handler_->IsStale());
  handler_->OnInitialize();
  EXPECT_FALSE(handler_->IsStale());
  // The refresh has to show again what the failed opening hid, and 88200, which the device
  // refuses, must stay hidden.
  for (int rate : {44100, 48000, 96000, 192000})
    EXPECT_TRUE(Visible(u"Canvas" + sim::Utf8ToUtf16(std::to_string(rate)))) << rate;
  EXPECT_FALSE(Visible(u"Canvas88200"));
  EXPECT_TRUE(Checked(u"Hz44100"));
  EXPECT_TRUE(Visible(u"Canvas16"));
  EXPECT_TRUE(Visible(u"Canvas24"));
  EXPECT_TRUE(Visible(u"DiagramBits"));
}

}  // namespace
