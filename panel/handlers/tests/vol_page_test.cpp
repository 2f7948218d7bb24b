// The volume pages built from their markup, against the configuration DLL stand-in on the booted card:
// what each action writes (the DLL's journal), what the controls then show, and how another program's
// change comes back at the next look.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "driver/core/driver_entry.h"
#include "driver/core/tests/core_test_machine.h"
#include "driver/core/tests/wave_test_support.h"
#include "outside/setwright/setwright_test_hooks.h"
#include "panel/handlers/vol_handler.h"
#include "panel/shell/app_settings.h"
#include "panel/shell/driver_instance.h"
#include "panel/shell/sunglade_app.h"
#include "panel/shell/tests/shell_test_support.h"
#include "panel/ui/markup/rvl_controller.h"
#include "panel/ui/markup/rvl_elements.h"
#include "panel/ui/controls/skin_button.h"
#include "panel/ui/window/skin_dialog.h"
#include "panel/ui/controls/skin_panel.h"
#include "panel/ui/controls/skin_slider.h"
#include "panel/ui/controls/skin_textbox.h"
#include "platform/base/format.h"
#include "platform/base/wstring.h"
#include "platform/hw/audio_io.h"
#include "platform/hw/codec_description.h"
#include "platform/kernel/scheduler.h"
#include "platform/kernel/pool.h"
#include "platform/win32/process.h"

std::vector<std::string> g_setwrightFixtureNotes;

namespace {

constexpr char16_t kDllPath[] = u"C:\\Program Files\\Driver\\x64\\vista\\Setwright.dll";
constexpr char16_t kSkinFolder[] = u"C:\\Program Files\\Orlo\\Tessary\\Skin\\Sunglade\\";

using ScriptFn = int (*)(const WCHAR*, const WCHAR*, const WCHAR*);
using ExternalFn = int (*)(SetwrightDeviceId, const WCHAR*, const void*, const void*);
using CountFn = int (*)();
using EntryFn = int (*)(int, SetwrightJournalEntry*);
using ClearFn = void (*)();

// One call the DLL saw.
struct Call {
  // Both texts are converted from the journal's UTF-16 to UTF-8, so tests can compare them with
  // plain string literals.
  std::string call, key;
  bool set = false;
  // Stays 0 when the entry had no argument, so a 0 here does not by itself prove that channel 0
  // was addressed.
  int32_t channel = 0;  // the argument, when there is one
  // Only one of number and integer makes sense for a given key: a mute written as the integer 1
  // reads as about 1.4e-45 here.
  float number = 0;     // a write's value as float
  int32_t integer = 0;  // the same bytes as int32
};

// There is no SetUp, because the board and the page differ per test: each test calls Boot first,
// and Boot ends in Build, which leaves page_ ready and the journal empty. Tests then drive page_
// directly and compare three views of one value: the write in the journal, the driver's answer
// through Read, and the control's own text or position.
class VolumePageTest : public ::testing::Test {
 protected:
  // Undoes Boot in reverse: the page, then the settings and application, the driver instance, the
  // process and last the machine. Members are nulled or reset as they go because a test may call
  // this itself between two boots, and the framework calls it again at the end.
  void TearDown() override {
    if (controller_) controller_->Release();
    controller_ = nullptr;
    page_ = nullptr;
    dialog_.reset();
    SetAppSettings(nullptr);
    settings_.reset();
    // The table is this fixture's language_ map, lent by pointer, so it is unhooked before the
    // application object goes.
    if (app_) app_->m_pLanguageTable = nullptr;
    app_.reset();
    // PeekInstance is used with a null check, since GetInstance would make a new instance when
    // none is left.
    if (CDriverInstance* instance = CDriverInstance::PeekInstance()) instance->Release();
    // The process scope was opened on panel_, so it is closed before that process is ended.
    scope_.reset();
    if (panel_) sim::EndUserProcess(panel_);
    panel_ = nullptr;
    instance_ = nullptr;
    machine_.reset();
    // The recorded filters are kept outside the fixture and would otherwise carry over into the
    // next test.
    wave_test::Filters().clear();
    SetEndpointMiniportCreators(nullptr, nullptr);
    // Checked last, after the machine is gone, so that whatever is still allocated counts as a
    // leak.
    EXPECT_EQ(sim::PoolLeakReport(), "");
  }

  // The card on `board` and the panel's process with the stand-in, the application object and its
  // settings; `page` (a window name) built from the installed markup with its handler.
  void Boot(const char* board, const std::u16string& page, BOOL vista = TRUE) {
    // The ASSERT checks below leave Boot only, not the test that called it; a test that boots in a
    // loop has to look at HasFatalFailure afterwards.
    core_test::MachineSetup setup;
    setup.codecFile = sim::hw::CodecDescriptionPath(board);
    machine_ = wave_test::BootWithRecordedFilters(setup);
    panel_ = sim::CreateUserProcess("Tessary", false);
    // Held in a member and not in a local, so that the scope lasts through the test body until
    // TearDown.
    scope_ = std::make_unique<sim::ProcessScope>(panel_);
    // The DLL's file has to be in place before GetInstance below, which is expected to come back
    // with the module loaded.
    shell_test::InstallFile(kDllPath, RV_SETWRIGHT_DLL);
    app_ = std::make_unique<CSungladeApp>();
    app_->m_skinFolder = kSkinFolder;
    app_->m_dataFolder = u"C:\\ProgramData\\Sunglade\\";
    // The assignment above only stores the path; the folder itself is made here, before the
    // settings object is built.
    SHCreateDirectoryExW(nullptr, app_->m_dataFolder.c_str(), nullptr);
    app_->m_pLanguageTable = &language_;
    app_->m_isVistaOrLater = vista;
    settings_ = std::make_unique<CAppSettings>();
    // The welcome message off, as after its first run; its own tests turn it on.
    settings_->WelcomeMsg = 0;
    SetAppSettings(settings_.get());
    instance_ = CDriverInstance::GetInstance();
    ASSERT_NE(instance_->Module(), nullptr);
    // The devices are enumerated before an endpoint is selected by its window name; CurrentDevice
    // is null if that name found nothing.
    instance_->EnumerateDevices();
    instance_->SelectEndpoint(page);
    ASSERT_NE(instance_->CurrentDevice(), nullptr) << sim::Utf16ToUtf8(page);
    // Has to come before Build, which ends by calling clear_.
    BindExports();
    // The shared resource file and the page's own file are both copied into the skin folder, where
    // ParsePage looks. The page's file name is built from the window name: HeadPhoneVol gives
    // apoHeadPhoneVol.rvl.
    for (const std::u16string& name : {std::u16string(u"DesignDictResource.rvl"), u"apo" + page + u".rvl"}) {
      shell_test::InstallFile(kSkinFolder + name, (std::string(RV_SKIN_DIR) + "/" + sim::Utf16ToUtf8(name)).c_str());
    }
    // Kept so that a test can call Build again later and get the same page.
    pageName_ = page;
    Build();
  }

  // The stand-in's test exports, from the module the driver instance loaded.
  void BindExports() {
    // The pointers are good only while this instance's module is loaded, so a test that releases
    // the instance and gets a new one must bind again before Build or Journal. The casts are
    // unchecked: the signatures must match the DLL's exports by hand.
    script_ = reinterpret_cast<ScriptFn>(GetProcAddress(instance_->Module(), "SetwrightTest_Script"));
    external_ = reinterpret_cast<ExternalFn>(GetProcAddress(instance_->Module(), "SetwrightTest_ExternalSet"));
    count_ = reinterpret_cast<CountFn>(GetProcAddress(instance_->Module(), "SetwrightTest_JournalCount"));
    entry_ = reinterpret_cast<EntryFn>(GetProcAddress(instance_->Module(), "SetwrightTest_JournalEntry"));
    clear_ = reinterpret_cast<ClearFn>(GetProcAddress(instance_->Module(), "SetwrightTest_ClearJournal"));
    ASSERT_TRUE(script_ && external_ && count_ && entry_ && clear_);
  }

  // The page's markup parsed into a window without a screen, as the main window loads a page.
  void Build() {
    // Also serves to rebuild the page in the middle of a test: the old controller and window go
    // first, while the driver instance and the settings stay, so the new page shows what those
    // hold now.
    if (controller_) controller_->Release();
    controller_ = nullptr;
    // Reset on its own line because a plain assignment would construct the new dialog while the
    // old one was still alive.
    dialog_.reset();
    dialog_ = std::make_unique<CxSkinDialog>();
    dialog_->GetRoot().SetHostWnd(dialog_.get());
    controller_ = CRvlController::CreateInstance();
    CLayerWnd* root = ParsePage(controller_, dialog_.get(), pageName_);
    ASSERT_NE(root, nullptr);
    // The handler is reached through the root element's object; the cast gives null if the markup
    // names a handler that is not a volume page.
    page_ = dynamic_cast<CVolHandler*>(CxSkinObject::OfElement(root)->GetHandler());
    ASSERT_NE(page_, nullptr);
    // The first fill of the controls makes driver calls of its own; the clear_ after it drops
    // them, so a test's first Journal holds only what the test caused.
    page_->OnInitialize();
    clear_();
  }
  static CLayerWnd* ParsePage(IRvlController* controller, CxSkinDialog* dialog, const std::u16string& page) {
    CRvlWindow* window = CRvlWindow::CreateInstance(static_cast<CxSkinObject*>(dialog));
    // The area the page is laid out in. The speaker page's four groups, which end at x 534 and y
    // 246, fit inside it.
    const RECT rect{0, 0, 544, 276};
    IxSkinObject* built = controller->ParseInto(kSkinFolder + (u"apo" + page + u".rvl"), window, &rect);
    // This function's reference is given up whether or not the parse worked; the caller gets only
    // the root layer, or null when nothing was built or the root is of another type.
    window->Release();
    return built ? dynamic_cast<CLayerWnd*>(built) : nullptr;
  }

  SetwrightDeviceId Id(int code) {
    // The panel and the DLL each declare their own device id type. The bytes are copied across,
    // and the static_assert guards the size but not the order of the fields.
    DeviceId id{};
    instance_->GetDeviceIdOfEndpoint(code, &id);
    SetwrightDeviceId out{};
    static_assert(sizeof out == sizeof id);
    std::memcpy(&out, &id, sizeof out);
    return out;
  }
  // Another program's level of one channel.
  void External(int code, const char16_t* key, float value, int32_t channel) {
    // Goes straight to the DLL's export and past the driver instance, so the page learns of it
    // only when it next compares its cached values. Value and channel are both passed by address,
    // and 0 means success.
    ASSERT_EQ(external_(Id(code), key, &value, &channel), 0);
  }
  // The count is a 16-bit value and takes no channel argument.
  void ExternalCount(int code, uint16_t count) { ASSERT_EQ(external_(Id(code), u"DevChannelNumControl", &count, nullptr), 0); }

  std::vector<Call> Journal(bool writesOnly = true) {
    // Reading the journal also empties it, so each call returns just what happened since the last
    // Journal or clear_.
    std::vector<Call> calls;
    const int n = count_();
    for (int i = 0; i < n; ++i) {
      SetwrightJournalEntry e{};
      entry_(i, &e);
      // The default keeps only property writes, so a test may call Read or Tone between an action
      // and Journal without upsetting the count. With false, reads and calls other than
      // PropertyControl are kept too.
      if (writesOnly && (!e.set || std::u16string(e.call) != u"PropertyControl")) continue;
      Call c;
      c.call = sim::Utf16ToUtf8(e.call);
      c.key = sim::Utf16ToUtf8(e.name);
      c.set = e.set;
      if (e.hasArgs) std::memcpy(&c.channel, e.args, 4);
      std::memcpy(&c.number, e.value, 4);
      std::memcpy(&c.integer, e.value, 4);
      calls.push_back(c);
    }
    clear_();
    return calls;
  }

  float Read(const char16_t* key, int32_t channel) {
    // GetProperty takes the address of a pointer to the buffer, for the value and for the argument
    // alike, hence the two extra locals. Channel -1 asks for the master level.
    float value = 0;
    void* buffer = &value;
    int32_t argument = channel;
    void* args = &argument;
    EXPECT_EQ(instance_->GetProperty(key, &buffer, kValueFloat, 0, &args, kValueInteger, 0, 0, 0), 0)
        << sim::Utf16ToUtf8(key);
    return value;
  }
  int32_t ReadInt(const char16_t* key) {
    // Starts at -1 so that a failed read cannot pass for a setting of 0 or 1.
    int32_t value = -1;
    void* buffer = &value;
    EXPECT_EQ(instance_->GetProperty(key, &buffer, kValueInteger, 0, nullptr, 0, 0, 0, 0), 0) << sim::Utf16ToUtf8(key);
    return value;
  }
  void WriteInt(const char16_t* key, int32_t value) {
    // Goes through the panel's driver instance, unlike External. The lock settings written this
    // way do not show up as property writes in the journal: the first test sets __Balance and
    // still counts a single write after its slider move.
    ASSERT_EQ(instance_->SetProperty(key, &value, kValueInteger, 0, nullptr, 0, 0), 0);
  }

  std::u16string Text(const char16_t* box) {
    auto* control = dynamic_cast<CxSkinTextBox*>(page_->FindControl(box));
    // EXPECT and not ASSERT, because ASSERT cannot be used in a function that returns a value. The
    // helpers here record the failure and, where they can, return a harmless default.
    EXPECT_NE(control, nullptr) << sim::Utf16ToUtf8(box);
    return control ? control->GetText() : u"";
  }
  float Pos(const char16_t* slider) {
    auto* control = dynamic_cast<CxSkinSlider*>(page_->FindControl(slider));
    EXPECT_NE(control, nullptr) << sim::Utf16ToUtf8(slider);
    return control ? control->GetPos() : -1;
  }
  BOOL Checked(const char16_t* button) {
    auto* control = dynamic_cast<CxSkinButton*>(page_->FindControl(button));
    EXPECT_NE(control, nullptr) << sim::Utf16ToUtf8(button);
    return control && control->GetCheck();
  }
  CxSkinCtrl* Control(const char16_t* name) {
    CxSkinCtrl* control = page_->FindControl(name);
    EXPECT_NE(control, nullptr) << sim::Utf16ToUtf8(name);
    return control;
  }
  // The rectangle of the slider's parent, because a refresh moves whole groups and not single
  // sliders.
  RECT GroupRect(const char16_t* slider) { return Control(slider)->GetParent()->GetRect(); }
  // A click on a toggle: the control flips itself, then tells the page.
  void Click(const char16_t* name) {
    // The page is told only the button's name, so the new state has to be on the control before
    // OnButtonClick runs.
    if (auto* button = dynamic_cast<CxSkinButton*>(page_->FindControl(name))) button->SetCheck(!button->GetCheck(), FALSE);
    page_->OnButtonClick(name);
  }
  // The main window's tick: the page is refreshed when a value differs from the cache.
  bool Tick() {
    // Returns whether a refresh was needed. A second call that returns false shows that the
    // refresh also brought the cache up to date.
    if (!page_->IsStale()) return false;
    page_->OnInitialize();
    return true;
  }
  // A 1 kHz tone played on the endpoint of `reference`: its left channel's level at the converter's jack.
  double Tone(const std::u16string& reference, UCHAR converter) {
    return wave_test::ToneLevelAtJack(*machine_, reference, converter, 1000, 400);
  }
  // What the last message box was given (the box itself cannot open without its markup).
  std::u16string MessageText() { return language_.count(u"ml_Message_Text") ? language_[u"ml_Message_Text"] : u""; }

  std::unique_ptr<core_test::CoreMachine> machine_;
  PEPROCESS panel_ = nullptr;
  std::unique_ptr<sim::ProcessScope> scope_;
  CDriverInstance* instance_ = nullptr;
  std::unique_ptr<CSungladeApp> app_;
  std::unique_ptr<CAppSettings> settings_;
  // Works in both directions: tests put message formats in, and a message box leaves its final
  // text, caption and type here for the test to read.
  std::map<std::u16string, std::u16string> language_;
  std::unique_ptr<CxSkinDialog> dialog_;
  IRvlController* controller_ = nullptr;
  // Borrowed from the parsed page, so it is valid only until the controller and dialog are
  // released or Build runs again.
  CVolHandler* page_ = nullptr;
  std::u16string pageName_;
  ScriptFn script_ = nullptr;
  ExternalFn external_ = nullptr;
  CountFn count_ = nullptr;
  EntryFn entry_ = nullptr;
  ClearFn clear_ = nullptr;
};

// The endpoint code that External and Id take for the headphone.
constexpr int kHeadPhone = 7;
constexpr UCHAR kHeadphoneConverter = 0x03;
constexpr UCHAR kFrontConverter = 0x02;

TEST_F(VolumePageTest, AHeadphoneSliderWritesItsScalarAndShowsTheDecibelsTheDriverReports) {
  Boot("partner_codec_b", u"HeadPhoneVol");
  EXPECT_EQ(page_->GetName(), u"HeadPhoneVolHandler");
  // With the lock off, the slider has to cause exactly one write.
  WriteInt(u"__Balance", 0);
  // Level and decibels are taken before the move, and later only their differences are compared,
  // so the tone's absolute level at the jack does not matter.
  const float dBBefore = Read(u"VolumeControl", 0);
  const double levelBefore = Tone(u"HPOut00Wave", kHeadphoneConverter);
  page_->OnSliderPosChanged(u"LeftChannel", 50, 0);
  const std::vector<Call> writes = Journal();
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].key, "VolumeScalarControl");
  EXPECT_EQ(writes[0].channel, 0);
  EXPECT_FLOAT_EQ(writes[0].number, 0.5f);
  const float dB = Read(u"VolumeControl", 0);
  // Half of the scalar is the middle of the endpoint's range in dB.
  EXPECT_NEAR(dB, (Read(u"GetMinVol", -1) + Read(u"GetMaxVol", -1)) / 2, 0.75);
  EXPECT_EQ(Text(u"LdB"), CVolHandler::FormatDb(dB));
  // The jack's left channel falls by what the box shows.
  const double level = Tone(u"HPOut00Wave", kHeadphoneConverter);
  EXPECT_NEAR(level - levelBefore, dB - dBBefore, 0.1);

  // Mute silences the jack; the second click brings the tone back.
  Click(u"Mute");
  EXPECT_EQ(ReadInt(u"MuteControl"), 1);
  EXPECT_LT(Tone(u"HPOut00Wave", kHeadphoneConverter), -120.0);
  Click(u"Mute");
  EXPECT_EQ(ReadInt(u"MuteControl"), 0);
  EXPECT_NEAR(Tone(u"HPOut00Wave", kHeadphoneConverter), level, 0.1);
  // The slider's write was already taken by the earlier Journal call, and the reads in between are
  // filtered out, so just the two mute writes remain.
  const std::vector<Call> mutes = Journal();
  ASSERT_EQ(mutes.size(), 2u);
  EXPECT_EQ(mutes[0].integer, 1);
  EXPECT_EQ(mutes[1].integer, 0);
}

// Another program set left 0.30 and right 0.50; the pair is locked.
TEST_F(VolumePageTest, ALockedPartnerKeepsItsDistanceFromTheMovedChannel) {
  Boot("partner_codec_b", u"HeadPhoneVol");
  WriteInt(u"__Balance", 1);
  External(kHeadPhone, u"VolumeScalarControl", 0.30f, 0);
  External(kHeadPhone, u"VolumeScalarControl", 0.50f, 1);
  // The partner is moved by keeping its distance, here 0.20. Position 60 gives 0.60 + 0.20 = 0.80.
  // Position 90 gives 1.10, which is clamped to 1.0 and shrinks the distance to 0.10. Position 30
  // then gives 0.30 + 0.10 = 0.40: the distance lost to the clamp does not come back.
  struct Step {
    float pos;
    double expectedRight;
  } steps[] = {{60, 0.80}, {90, 1.0}, {30, 0.40}};
  for (const Step& step : steps) {
    // Read anew for each step, because the driver may settle on a nearby level rather than the one
    // written; the exact expectation below has to start from the same figures the page sees.
    const float s1 = Read(u"VolumeScalarControl", 0);
    const float s2 = Read(u"VolumeScalarControl", 1);
    clear_();
    page_->OnSliderPosChanged(u"LeftChannel", step.pos, 0);
    const std::vector<Call> writes = Journal();
    ASSERT_EQ(writes.size(), 2u) << step.pos;
    EXPECT_EQ(writes[0].channel, 0);
    EXPECT_FLOAT_EQ(writes[0].number, step.pos / 100);
    EXPECT_EQ(writes[1].channel, 1);
    EXPECT_FLOAT_EQ(writes[1].number, CVolHandler::ClampUnit(float(step.pos / 100.0 - s1 + s2))) << step.pos;
    // Within the nodes' steps of the rule's figures.
    EXPECT_NEAR(writes[1].number, step.expectedRight, 0.07) << step.pos;
    EXPECT_FLOAT_EQ(Pos(u"RightChannel"), writes[1].number * 100);
    EXPECT_EQ(Text(u"RdB"), CVolHandler::FormatDb(Read(u"VolumeControl", 1)));
  }

  // Unlocked: only the moved channel; the partner's controls stay.
  Click(u"Balance");
  EXPECT_FALSE(Checked(u"Balance"));
  EXPECT_EQ(ReadInt(u"__Balance"), 0);
  const float rightPos = Pos(u"RightChannel");
  const std::u16string rightText = Text(u"RdB");
  clear_();
  page_->OnSliderPosChanged(u"LeftChannel", 70, 0);
  const std::vector<Call> writes = Journal();
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].channel, 0);
  EXPECT_EQ(Pos(u"RightChannel"), rightPos);
  EXPECT_EQ(Text(u"RdB"), rightText);
  // The second click restores the first state.
  Click(u"Balance");
  EXPECT_TRUE(Checked(u"Balance"));
  EXPECT_EQ(ReadInt(u"__Balance"), 1);

  // The free state outlives the driver instance: a new one reads it from the device description's file.
  Click(u"Balance");
  // The old page goes first: it belongs to the instance being released.
  controller_->Release();
  controller_ = nullptr;
  page_ = nullptr;
  dialog_.reset();
  instance_->Release();
  instance_ = CDriverInstance::GetInstance();
  ASSERT_NE(instance_->Module(), nullptr);
  // The old pointers came from the module of the released instance.
  BindExports();
  instance_->EnumerateDevices();
  instance_->SelectEndpoint(u"HeadPhoneVol");
  Build();
  EXPECT_EQ(ReadInt(u"__Balance"), 0);
  EXPECT_FALSE(Checked(u"Balance"));
}

TEST_F(VolumePageTest, TypedDecibelsAreTakenOrRefusedWithTheRangeMessage) {
  Boot("partner_codec_b", u"HeadPhoneVol");
  // The test supplies its own format, so the whole message can be compared with the range text
  // built below from the driver's limits.
  language_[u"ml_HeadphoneVol_VoldB_Range_Error"] = u"From {0:F2} to {1:F2} dB";
  language_[u"ml_Message_Caption"] = u"Caption";
  WriteInt(u"__Balance", 0);
  float maximum = 0, minimum = 0;
  {
    void* buffer = &maximum;
    ASSERT_EQ(instance_->GetProperty(u"GetMaxVol", &buffer, kValueFloat, 0, nullptr, 0, 0, 0, 0), 0);
    buffer = &minimum;
    ASSERT_EQ(instance_->GetProperty(u"GetMinVol", &buffer, kValueFloat, 0, nullptr, 0, 0, 0, 0), 0);
  }
  const std::u16string range =
      u"From " + CVolHandler::FormatDb(minimum) + u" to " + CVolHandler::FormatDb(maximum) + u" dB";
  const std::u16string top = CVolHandler::FormatDb(maximum);
  const std::u16string bottom = CVolHandler::FormatDb(minimum);
  // The refused texts include ones a lenient number parser would take: "5-" and "1.2.3" begin with
  // a valid number, and "nan" and "inf" are accepted by the C library. Both limits are themselves
  // allowed, while 0.01 above the maximum is not, and a trailing "dB" is.
  struct Case {
    std::u16string text;
    bool taken;
    float written;
  } cases[] = {
      {u"-0", true, 0.0f},        {u"-", false, 0},          {u".", false, 0},          {u"1.2.3", false, 0},
      {u"5-", false, 0},          {u"abc", false, 0},        {u"nan", false, 0},        {u"inf", false, 0},
      {top, true, maximum},       {bottom, true, minimum},   {sim::FormatWideF(u"%.2f", maximum + 0.01), false, 0},
      {u"-12dB", true, -12.0f},
  };
  for (const Case& c : cases) {
    const std::string label = sim::Utf16ToUtf8(c.text);
    // The last case's message is removed, so an empty text afterwards proves that no message was
    // shown this time.
    language_.erase(u"ml_Message_Text");
    clear_();
    const BOOL written = page_->OnTextBoxReturn(u"LdB", c.text);
    const std::vector<Call> writes = Journal();
    // Read after the entry: when the text is refused, the box must go back to the driver's current
    // level and not keep what was typed.
    const std::u16string shown = CVolHandler::FormatDb(Read(u"VolumeControl", 0));
    EXPECT_EQ(written, c.taken) << label;
    if (c.taken) {
      ASSERT_EQ(writes.size(), 1u) << label;
      EXPECT_EQ(writes[0].key, "VolumeControl") << label;
      EXPECT_FLOAT_EQ(writes[0].number, c.written) << label;
      EXPECT_EQ(Text(u"LdB"), CVolHandler::FormatDb(c.written)) << label;
      EXPECT_EQ(MessageText(), u"") << label;
    } else {
      EXPECT_TRUE(writes.empty()) << label;
      EXPECT_EQ(MessageText(), range) << label;
      EXPECT_EQ(language_[u"ml_Message_Type"], u"64") << label;
      EXPECT_EQ(Text(u"LdB"), shown) << label;
    }
  }
  // "-0.00" is never shown.
  EXPECT_EQ(CVolHandler::FormatDb(-0.001f), u"0.00");
}

TEST_F(VolumePageTest, ALockedEntryMovesThePartnerByTheTypedDistanceClampedAtTheBottom) {
  Boot("partner_codec_b", u"HeadPhoneVol");
  WriteInt(u"__Balance", 1);
  External(kHeadPhone, u"VolumeControl", -10.0f, 0);
  External(kHeadPhone, u"VolumeControl", -6.0f, 1);
  float minimum = 0;
  void* buffer = &minimum;
  ASSERT_EQ(instance_->GetProperty(u"GetMinVol", &buffer, kValueFloat, 0, nullptr, 0, 0, 0, 0), 0);
  // The right channel starts 4 dB above the left, so typing -20 on the left takes the right to -20
  // + 10 - 6 = -16.
  for (float typed : {-20.0f, minimum + 1.0f}) {
    const float before = Read(u"VolumeControl", 0);
    const float partner = Read(u"VolumeControl", 1);
    clear_();
    ASSERT_TRUE(page_->OnTextBoxReturn(u"LdB", sim::FormatWideF(u"%.2f", typed)));
    const std::vector<Call> writes = Journal();
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[1].channel, 1);
    const float target = std::max(typed - before + partner, minimum);
    EXPECT_FLOAT_EQ(writes[1].number, target) << typed;
    EXPECT_EQ(Text(u"RdB"), CVolHandler::FormatDb(target));
  }
}

TEST_F(VolumePageTest, TheMicrophonePageWritesBothChannelsAsOne) {
  Boot("partner_codec_b", u"MicInVol");
  EXPECT_EQ(page_->GetName(), u"MicrophoneVolHandler");
  WriteInt(u"__Balance", 1);
  page_->OnSliderPosChanged(u"LeftChannel", 40, 0);
  std::vector<Call> writes = Journal();
  ASSERT_GE(writes.size(), 2u);
  EXPECT_EQ(writes[0].channel, 0);
  EXPECT_EQ(writes[1].channel, 1);
  EXPECT_FLOAT_EQ(writes[0].number, 0.4f);
  EXPECT_FLOAT_EQ(writes[1].number, 0.4f);
  // A locked entry: both channels end at the level reported for the edited one.
  ASSERT_TRUE(page_->OnTextBoxReturn(u"LdB", u"-12"));
  // The level the driver reports after the entry, which need not be the typed -12.
  const float edited = Read(u"VolumeControl", 0);
  writes = Journal();
  // The typed entry is followed by a second pair of writes that puts the reported level on both
  // channels; entries 2 and 3 are that pair.
  ASSERT_EQ(writes.size(), 4u);
  EXPECT_FLOAT_EQ(writes[2].number, edited);
  EXPECT_EQ(writes[3].channel, 1);
  EXPECT_FLOAT_EQ(writes[3].number, edited);
}

TEST_F(VolumePageTest, NoiseCancellationHoldsTheMicrophoneLock) {
  Boot("headset_codec_c", u"MicInVol");
  // Without this feature on the board the lock would stay free and the test would prove nothing.
  ASSERT_TRUE(instance_->IsFeatureSupported(u"MicInENC"));
  // The lock is switched off behind the page's back; the refresh that follows has to switch it on
  // again and disable the button.
  WriteInt(u"__Balance", 0);
  page_->OnInitialize();
  EXPECT_EQ(ReadInt(u"__Balance"), 1);
  EXPECT_TRUE(Checked(u"Balance"));
  EXPECT_FALSE(Control(u"Balance")->IsEnabled(FALSE));
}

// The card's analog mixer takes the microphone and the line in; their pages share this refresh.
struct AnalogMixCase {
  const char16_t* page;
  // Names the endpoint's section for script_, while code names the same endpoint for External.
  const char16_t* section;
  int code;
};
class AnalogMixPageTest : public VolumePageTest, public ::testing::WithParamInterface<AnalogMixCase> {};

TEST_P(AnalogMixPageTest, ShowsTheAnalogMixOrTheListenButton) {
  const AnalogMixCase c = GetParam();
  Boot("ref_a_codec_a", c.page);
  // Both places are noted while the analog mix is still shown, since the refresh below moves the
  // channel group.
  const RECT channels = GroupRect(u"LeftChannel");
  const RECT analog = GroupRect(u"AALeft");
  EXPECT_TRUE(Control(u"AALeft")->GetParent()->IsVisible());
  EXPECT_FALSE(Control(u"ListenToDevice")->IsVisible());
  EXPECT_EQ(Text(u"AALdB"), page_->FormatClampedDb(u"AALdB", Read(u"AAVolumeControl", 0)));
  EXPECT_FLOAT_EQ(Pos(u"AARight"), Read(u"AAVolumeScalarControl", 1) * 100);
  EXPECT_FALSE(Tick()) << "nothing changed";

  // The path goes away; another program's change brings the refresh.
  script_(c.section, u"Result.AAVolumeControl", u"5");
  External(c.code, u"VolumeScalarControl", 0.25f, 0);
  ASSERT_TRUE(Tick());
  EXPECT_FALSE(Control(u"AALeft")->GetParent()->IsVisible());
  // With one group gone, the other moves to halfway between the two old places: groups at 20 and
  // 280 would leave it at 150. Left and right move by the same amount, so the width stays.
  const int offset = (analog.left - channels.left) / 2;
  EXPECT_EQ(GroupRect(u"LeftChannel").left, channels.left + offset);
  EXPECT_EQ(GroupRect(u"LeftChannel").right, channels.right + offset);
  EXPECT_TRUE(Control(u"ListenToDevice")->IsVisible());
  EXPECT_FALSE(Tick());
}

// Each row pairs a page with the section and code of the same endpoint, and the test runs once for
// each.
INSTANTIATE_TEST_SUITE_P(Inputs, AnalogMixPageTest,
                         ::testing::Values(AnalogMixCase{u"MicInVol", u"MicIn", 10},
                                           AnalogMixCase{u"LineInVol", u"LineIn", 3}));

TEST_F(VolumePageTest, TheListenButtonFlipsItsSettingAndTheListening) {
  Boot("partner_codec_b", u"LineInVol");
  // On this board the page shows the listen button from the start, so no scripting is needed.
  ASSERT_TRUE(Control(u"ListenToDevice")->IsVisible());
  EXPECT_FALSE(Checked(u"ListenToDevice"));
  Click(u"ListenToDevice");
  EXPECT_EQ(settings_->LineInListenToDevice, 1);
  // Everything is fetched and the property traffic dropped, which leaves the listening calls in
  // order. Switching on stops any earlier listening before it starts; switching off only stops.
  std::vector<std::string> calls;
  for (const Call& c : Journal(false))
    if (c.call != "PropertyControl") calls.push_back(c.call);
  EXPECT_EQ(calls, (std::vector<std::string>{"StopListen2Device", "RunListen2Device"}));
  // The settings file holds it at once: a new settings object reads it back, and a new page shows it.
  CAppSettings reloaded;
  EXPECT_EQ(reloaded.LineInListenToDevice, 1);
  Build();
  EXPECT_TRUE(Checked(u"ListenToDevice"));
  Click(u"ListenToDevice");
  EXPECT_EQ(settings_->LineInListenToDevice, 0);
  calls.clear();
  for (const Call& c : Journal(false))
    if (c.call != "PropertyControl") calls.push_back(c.call);
  EXPECT_EQ(calls, (std::vector<std::string>{"StopListen2Device"}));
}

// While listening, a tone at the line-in jack is heard at the speaker jack, also after a new start from the
// setting; switched off, it is not.
TEST_F(VolumePageTest, ListeningPlaysTheLineInAtTheSpeakerJack) {
  Boot("partner_codec_b", u"LineInVol");
  constexpr UCHAR kLineInPin = 0x09;
  machine_->Codec().SetSource(kLineInPin, std::make_shared<sim::hw::ToneSource>(1000.0, 0.1));
  // Records the speaker converter and returns the mean power in dB. Only the second half of the
  // recording counts, which keeps the start-up out. A sine of peak 0.1 has a mean square of 0.005,
  // or about -23 dB, so the -40 and -90 limits below leave wide room on both sides.
  auto speakerLevel = [&] {
    auto recorder = wave_test::RecordConverter(*machine_, 0x02);
    sim::RunFor(sim::Ms(600));
    const std::vector<float> left = wave_test::LeftChannel(recorder->Format(), recorder->Data());
    double sum = 0;
    for (size_t i = left.size() / 2; i < left.size(); ++i) sum += double(left[i]) * left[i];
    // The added 1e-30 keeps the logarithm finite: pure silence gives -300, the same figure as a
    // recording too short to measure.
    return left.size() < 2 ? -300.0 : 10.0 * std::log10(sum / double(left.size() - left.size() / 2) + 1e-30);
  };
  EXPECT_LT(speakerLevel(), -90.0);
  Click(u"ListenToDevice");
  ASSERT_EQ(settings_->LineInListenToDevice, 1);
  EXPECT_GT(speakerLevel(), -40.0);

  // A new start listens again from the setting, and the page shows the button on.
  controller_->Release();
  controller_ = nullptr;
  page_ = nullptr;
  dialog_.reset();
  instance_->Release();
  // Releasing the driver instance ends the listening, so what is heard later can only come from
  // the new start.
  EXPECT_LT(speakerLevel(), -90.0);
  instance_ = CDriverInstance::GetInstance();
  ASSERT_NE(instance_->Module(), nullptr);
  BindExports();
  instance_->EnumerateDevices();
  // The settings object has lived on with the setting at 1; this call is what turns it into
  // listening again, before any page exists.
  instance_->ApplyListenSettings();
  instance_->SelectEndpoint(u"LineInVol");
  Build();
  EXPECT_TRUE(Checked(u"ListenToDevice"));
  EXPECT_GT(speakerLevel(), -40.0);

  Click(u"ListenToDevice");
  EXPECT_LT(speakerLevel(), -90.0);
}

TEST_F(VolumePageTest, TheSpeakerPageShowsTheGroupsTheChannelCountNeeds) {
  Boot("ref_a_codec_a", u"SpeakerVol");
  auto* speaker = dynamic_cast<CSpeakerVolHandler*>(page_);
  ASSERT_NE(speaker, nullptr);
  const char16_t* groups[4] = {u"FrontChannels", u"RearChannels", u"CWChannels", u"SideChannels"};
  // The groups' places in the markup.
  const RECT markup[4] = {{10, 66, 138, 246}, {142, 66, 270, 246}, {274, 66, 402, 246}, {406, 66, 534, 246}};
  // Neighbouring groups are 132 apart: (406 - 142) / 2.
  const int step = (markup[3].left - markup[1].left) / 2;
  // The shown groups are moved so that they stay centred on the page. For two channels the shift
  // is 198, which puts the front group at 208 to 336, with its middle at 272, the middle of the
  // full row from 10 to 534. Each count differs from the one before it, so every pass has a change
  // for Tick to find.
  struct Case {
    uint16_t count;
    bool shown[4];
    int shift;
  } cases[] = {
      {4, {true, true, false, false}, step},
      {6, {true, true, true, false}, step / 2},
      {8, {true, true, true, true}, 0},
      {2, {true, false, false, false}, step * 3 / 2},
  };
  for (const Case& c : cases) {
    ExternalCount(1, c.count);
    // The lock buttons beyond the count are not refreshed.
    WriteInt(u"__SideBalance", 0);
    // The button is set against its stored value on purpose. With eight channels the refresh
    // clears it; with fewer it stays checked, which shows that it was left alone.
    if (auto* lock = dynamic_cast<CxSkinButton*>(page_->FindControl(u"SideBalance"))) lock->SetCheck(TRUE, FALSE);
    ASSERT_TRUE(Tick()) << c.count;
    EXPECT_EQ(speaker->GetChannelCount(), c.count);
    for (int i = 0; i < 4; ++i) {
      CxSkinCtrl* group = page_->FindControl(groups[i]);
      EXPECT_EQ(group->IsVisible(), c.shown[i] ? TRUE : FALSE) << c.count << " " << i;
      if (c.shown[i]) {
        EXPECT_EQ(group->GetRect().left, markup[i].left + c.shift) << c.count << " " << i;
      }
    }
    EXPECT_EQ(Checked(u"SideBalance"), c.count == 8 ? FALSE : TRUE) << c.count;
    EXPECT_FALSE(Tick()) << c.count;
  }
}

TEST_F(VolumePageTest, TheSpeakerMasterAndChannelsWriteTheirChannels) {
  Boot("ref_a_codec_a", u"SpeakerVol");
  const double before = Tone(u"SPKOut00Wave", kFrontConverter);
  // Channel -1 is the master, in reads and in writes.
  const float startDb = Read(u"VolumeControl", -1);
  page_->OnSliderPosChanged(u"MasterVol", 40, 0);
  std::vector<Call> writes = Journal();
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].channel, -1);
  EXPECT_FLOAT_EQ(writes[0].number, 0.4f);
  const float masterDb = Read(u"VolumeControl", -1);
  EXPECT_EQ(Text(u"MasterdB"), CVolHandler::FormatDb(masterDb));
  EXPECT_NEAR(Tone(u"SPKOut00Wave", kFrontConverter) - before, masterDb - startDb, 0.1);

  // A channel: itself, its locked partner, and the master as the driver reports it.
  WriteInt(u"__FrontBalance", 1);
  // Keeps the calls made while checking the master out of the next count.
  clear_();
  page_->OnSliderPosChanged(u"FrontLeft", 30, 0);
  writes = Journal();
  // The third write puts the master at the scalar the driver reports, after both channels have
  // moved.
  ASSERT_EQ(writes.size(), 3u);
  EXPECT_EQ(writes[0].channel, 0);
  EXPECT_EQ(writes[1].channel, 1);
  EXPECT_EQ(writes[2].channel, -1);
  EXPECT_FLOAT_EQ(writes[2].number, Read(u"VolumeScalarControl", -1));


  // Mute when the mute cannot be read: written 1, and the jack goes silent.
  script_(u"Speaker", u"FailUntilWritten.MuteControl", u"1");
  clear_();
  // The handler is called directly and not through Click, so the button is not flipped first.
  page_->OnButtonClick(u"BtnMute");
  writes = Journal();
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].key, "MuteControl");
  EXPECT_EQ(writes[0].integer, 1);
  EXPECT_LT(Tone(u"SPKOut00Wave", kFrontConverter), -120.0);
}

TEST_F(VolumePageTest, AChannelCountAboveEightShowsTheEightRows) {
  Boot("ref_a_codec_a", u"SpeakerVol");
  script_(u"Speaker", u"Answer.DevChannelNumControl", u"12");
  page_->OnInitialize();
  auto* speaker = dynamic_cast<CSpeakerVolHandler*>(page_);
  // The count is kept as the driver gives it, not cut to 8; channel 7, the eighth, still gets its
  // row.
  EXPECT_EQ(speaker->GetChannelCount(), 12);
  EXPECT_EQ(Text(u"RSdB"), page_->FormatClampedDb(u"SideRight", Read(u"VolumeControl", 7)));
  // The kept count has to match the driver's answer, or the page would look stale at every tick.
  EXPECT_FALSE(page_->IsStale());
}

TEST_F(VolumePageTest, BeforeVistaTheDigitalAndLineInChannelsAreFixed) {
  struct Case {
    const char* board;
    const char16_t* page;
  } cases[] = {{"ref_a_codec_a", u"LineInVol"}, {"ref_a_codec_a", u"SPDIFOutVol"}, {"ref_a_codec_a", u"SPDIFInVol"}};
  for (const Case& c : cases) {
    // Each case needs its own machine, so the one before is taken down here; on the first pass
    // there is none yet.
    if (instance_) TearDown();
    Boot(c.board, c.page, FALSE);
    if (HasFatalFailure()) return;
    const std::string label = sim::Utf16ToUtf8(c.page);
    for (const char16_t* name : {u"LeftChannel", u"RightChannel", u"Balance", u"LdB", u"RdB"})
      EXPECT_FALSE(Control(name)->IsEnabled(FALSE)) << label << " " << sim::Utf16ToUtf8(name);
    EXPECT_EQ(Text(u"LdB"), u"0.00") << label;
    EXPECT_EQ(Text(u"RdB"), u"0.00") << label;
    EXPECT_EQ(Pos(u"LeftChannel"), 100) << label;
    // Build has emptied the journal, so it now holds this second refresh alone. Journal(false)
    // includes reads, which shows that the fixed level is displayed without asking the driver for
    // it.
    page_->OnInitialize();
    for (const Call& call : Journal(false)) EXPECT_NE(call.key, "VolumeControl") << label;
  }
}

TEST_F(VolumePageTest, UnequalAnalogMixChannelsCauseOneRefreshPerChange) {
  Boot("ref_a_codec_a", u"MicInVol");
  External(10, u"AAVolumeScalarControl", 0.2f, 0);
  External(10, u"AAVolumeScalarControl", 0.7f, 1);
  int refreshes = 0;
  // Each Tick adds 1 if it refreshed. Both changes have to be taken up by the first one; a page
  // that always took 0.2 against 0.7 for a change would count 5.
  for (int tick = 0; tick < 5; ++tick) refreshes += Tick();
  EXPECT_EQ(refreshes, 1);
}

}  // namespace
