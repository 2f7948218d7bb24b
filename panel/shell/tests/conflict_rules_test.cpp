// The exclusive-effect rules and the device format kept around the 7.1 surround mode, against the
// configuration DLL stand-in on the booted card: what each helper writes, in order with what the main
// handler hears, and the format the driver ends up with.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "driver/core/driver_entry.h"
#include "driver/core/tests/core_test_machine.h"
#include "driver/core/tests/wave_test_support.h"
#include "outside/setwright/setwright_test_hooks.h"
#include "panel/shell/app_settings.h"
#include "panel/shell/driver_instance.h"
#include "panel/shell/main_handler.h"
#include "panel/shell/sunglade_app.h"
#include "panel/shell/tests/shell_test_support.h"
#include "panel/ui/panel_services.h"
#include "panel/ui/window/skin_dialog.h"
#include "platform/base/wstring.h"
#include "platform/hw/codec_description.h"
#include "platform/kernel/pool.h"
#include "platform/win32/process.h"

std::vector<std::string> g_setwrightFixtureNotes;

namespace {

constexpr char16_t kDllPath[] = u"C:\\Program Files\\Driver\\x64\\vista\\Setwright.dll";

using ScriptFn = int (*)(const WCHAR*, const WCHAR*, const WCHAR*);
using CountFn = int (*)();
using EntryFn = int (*)(int, SetwrightJournalEntry*);
using ClearFn = void (*)();

// The main handler of the test's window: every notification is one line, after the writes the DLL saw
// since the line before.
class CRecordingMainHandler : public CMainHandler {
 public:
  // The callback is stored rather than run here. It reaches back into the fixture through `main_`,
  // so the first notification may only arrive after SetUp has assigned that pointer.
  explicit CRecordingMainHandler(std::function<void()> drainWrites) : drainWrites_(std::move(drainWrites)) {}
  // Draining before the push is what keeps the order true: the DLL journal only knows writes, so
  // pending ones must enter the log ahead of this line. A false `bRefreshStatus` adds " (no
  // status)". No expected line below carries that suffix, so the tests also require each
  // notification to ask for a status refresh.
  void OnPropertyChanged(const std::u16string& key, BOOL bRefreshStatus) override {
    drainWrites_();
    log.push_back("notify " + sim::Utf16ToUtf8(key) + (bRefreshStatus ? "" : " (no status)"));
  }
  std::vector<std::string> log;

 private:
  std::function<void()> drainWrites_;
};

// Merges two sources into one ordered log: property writes journalled inside the DLL, and
// notifications heard by the main handler. A test arranges state, calls TakeLog to discard what
// that produced, runs one method of `page_`, and compares the next TakeLog with the exact expected
// lines, so an extra, missing or reordered step fails. The process scope stays open for the whole
// test because nearly every call here goes through the driver instance in that process.
class ConflictRulesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    core_test::MachineSetup setup;
    setup.codecFile = sim::hw::CodecDescriptionPath("ref_a_codec_a");
    machine_ = wave_test::BootWithRecordedFilters(setup);
    panel_ = sim::CreateUserProcess("Tessary", false);
    scope_ = std::make_unique<sim::ProcessScope>(panel_);
    // The DLL has to be in the process's file system before GetInstance, because the following
    // assert requires a loaded module.
    shell_test::InstallFile(kDllPath, RV_SETWRIGHT_DLL);
    instance_ = CDriverInstance::GetInstance();
    ASSERT_NE(instance_->Module(), nullptr);
    // The call in the condition does the work: for flows 0 and 1 the index climbs from 0 until
    // AppendDeviceFromDll returns zero, hence the empty body.
    for (int flow = 0; flow < 2; ++flow)
      for (int index = 0; instance_->AppendDeviceFromDll(flow, index); ++index) {
      }
    instance_->RefreshDefaultDevices();
    instance_->SelectEndpoint(u"SpeakerVexoSurroundSpeakers");
    ASSERT_EQ(instance_->GetCurrentEndpointName(), u"Speaker");
    // The hooks are found by export name, and the casts must match their real signatures because
    // nothing checks them. A missing export yields null, which the assert below stops before any
    // hook is called.
    script_ = reinterpret_cast<ScriptFn>(GetProcAddress(instance_->Module(), "SetwrightTest_Script"));
    count_ = reinterpret_cast<CountFn>(GetProcAddress(instance_->Module(), "SetwrightTest_JournalCount"));
    entry_ = reinterpret_cast<EntryFn>(GetProcAddress(instance_->Module(), "SetwrightTest_JournalEntry"));
    clear_ = reinterpret_cast<ClearFn>(GetProcAddress(instance_->Module(), "SetwrightTest_ClearJournal"));
    ASSERT_TRUE(script_ && count_ && entry_ && clear_);
    settings_ = std::make_unique<CAppSettings>();
    // The welcome message off, as after its first run; its own tests turn it on.
    settings_->WelcomeMsg = 0;
    // Only a raw pointer is registered, so `settings_` must stay alive until TearDown registers
    // null.
    SetAppSettings(settings_.get());

    // A window without a screen: the main handler on its root, the page bound to the same root.
    dialog_ = std::make_unique<CxSkinDialog>();
    dialog_->GetRoot().SetHostWnd(dialog_.get());
    // The fixture never deletes this handler itself, and `main_` is not used once TearDown has
    // destroyed the dialog.
    main_ = new CRecordingMainHandler([this] { DrainWrites(); });
    dialog_->SetHandler(main_);
    main_->SetWindow(&dialog_->GetRoot());
    page_ = NewPage();
    // Drops the journal entries that device enumeration and selection left behind, so the first
    // log holds only what the test causes.
    clear_();
  }
  void TearDown() override {
    // The order matters: the page is bound to the dialog's root, so it goes first. The settings
    // are unregistered before they are freed, and the driver instance is released while the
    // process scope is still open. The pool leak check comes last, when the machine and the
    // recorded filters are gone.
    if (page_) page_->Release();
    dialog_.reset();
    SetAppSettings(nullptr);
    settings_.reset();
    if (CDriverInstance* instance = CDriverInstance::PeekInstance()) instance->Release();
    scope_.reset();
    sim::EndUserProcess(panel_);
    machine_.reset();
    wave_test::Filters().clear();
    SetEndpointMiniportCreators(nullptr, nullptr);
    EXPECT_EQ(sim::PoolLeakReport(), "");
  }

  // The caller owns the returned page and must Release it. The dialog must already exist, since
  // the page is bound to its root.
  CBaseHandler* NewPage() {
    auto* page = dynamic_cast<CBaseHandler*>(CreateHandler(u"SpeakerVexoSurroundSpeakers"));
    page->SetWindow(&dialog_->GetRoot());
    return page;
  }

  // The DLL's property writes since the last look, each as one line of the main handler's log.
  void DrainWrites() {
    const int n = count_();
    for (int i = 0; i < n; ++i) {
      SetwrightJournalEntry e{};
      entry_(i, &e);
      // Other journalled calls, reads among them, are skipped here and then lost in the clear
      // below.
      if (!e.set || std::u16string(e.call) != u"PropertyControl") continue;
      int32_t value = 0;
      // Four bytes are copied whatever the property's size. For a two-byte property such as
      // DevBitDepthControl, the expected "=16" therefore relies on the two bytes after the word
      // being zero.
      std::memcpy(&value, e.value, sizeof value);
      main_->log.push_back("write " + sim::Utf16ToUtf8(e.name) + "=" + std::to_string(value) + " on " +
                           std::to_string(e.id.EndpointCode));
    }
    // Without this the next drain would start again at entry 0 and log the same writes twice.
    clear_();
  }
  // The drain picks up writes made after the last notification, such as the closing
  // VexoSurround71Control write. The swap leaves the handler's log empty for the next step.
  std::vector<std::string> TakeLog() {
    DrainWrites();
    std::vector<std::string> log;
    log.swap(main_->log);
    return log;
  }
  int32_t ReadOnSpeaker(const char16_t* key, int size) {
    int32_t value = -1;
    // A two-byte read fills only the low half of `value`. Starting from -1, a depth of 24 would
    // come back as 0xFFFF0018, or -65512; starting from 0 it reads as 24. Four-byte reads keep -1,
    // so an unfilled buffer stands out.
    if (size == 2) value = 0;
    void* buffer = &value;
    EXPECT_EQ(instance_->GetPropertyOnEndpoint(1, key, &buffer, kValueSwitch, size, nullptr, 0, 0, 0, 0), 0);
    return value;
  }
  // The value is narrowed first so that the pointer handed over addresses an object of the stated
  // size. A failed assert leaves only this helper; the calling test carries on.
  void WriteOnSpeaker(const char16_t* key, int32_t value, int size) {
    if (size == 2) {
      int16_t word = static_cast<int16_t>(value);
      ASSERT_EQ(instance_->SetPropertyOnEndpoint(1, key, &word, kValueSwitch, 2, nullptr, 0, 0), 0);
    } else {
      ASSERT_EQ(instance_->SetPropertyOnEndpoint(1, key, &value, kValueSwitch, 4, nullptr, 0, 0), 0);
    }
  }
  // The stored value goes back to 0 each time, so a later reading of 1 must come from the code
  // under test. Result 5 makes the read fail; null is passed for the readable case.
  void Surround71Readable(bool readable) {
    script_(u"Speaker", u"Store.VexoSurround71Control", u"0");
    script_(u"Speaker", u"Result.VexoSurround71Control", readable ? nullptr : u"5");
  }

  std::unique_ptr<core_test::CoreMachine> machine_;
  PEPROCESS panel_ = nullptr;
  std::unique_ptr<sim::ProcessScope> scope_;
  CDriverInstance* instance_ = nullptr;
  ScriptFn script_ = nullptr;
  CountFn count_ = nullptr;
  EntryFn entry_ = nullptr;
  ClearFn clear_ = nullptr;
  std::unique_ptr<CAppSettings> settings_;
  std::unique_ptr<CxSkinDialog> dialog_;
  CRecordingMainHandler* main_ = nullptr;
  CBaseHandler* page_ = nullptr;
};

TEST_F(ConflictRulesTest, EachHelperWritesItsRivalsOffAndNotifiesEveryKeyItNames) {
  struct Case {
    const char* helper;
    std::function<void(CBaseHandler*)> run;
    std::vector<std::string> log;
  };
  auto w = [](const char* key) { return std::string("write ") + key + "=0 on 1"; };
  auto n = [](const char* key) { return std::string("notify ") + key; };
  // All cases share one page, and TakeLog empties the log between them. Within a case, every write
  // comes before the first notification. The first three also notify Enable_Channel_COPY_LFX
  // without writing it, so a notification does not imply a write.
  const std::vector<Case> cases = {
      {"DTSSS", [](CBaseHandler* h) { h->DisableConflictsForDTSSS(); },
       {w("Enable_DHDVS_LFX"), w("Enable_TERVIS_HPSPK_LFX"), n("Enable_DHDVS_LFX"), n("Enable_TERVIS_HPSPK_LFX"),
        n("Enable_Channel_COPY_LFX")}},
      {"DolbyHPVS", [](CBaseHandler* h) { h->DisableConflictsForDolbyHPVS(); },
       {w("Enable_SURRSENS_LFX"), w("Enable_TERVIS_HPSPK_LFX"), n("Enable_SURRSENS_LFX"),
        n("Enable_TERVIS_HPSPK_LFX"), n("Enable_Channel_COPY_LFX")}},
      {"UltraPCII", [](CBaseHandler* h) { h->DisableConflictsForUltraPCII(); },
       {w("DolbyPCEEv4Control"), w("Enable_TERVIS_HPSPK_LFX"), n("DolbyPCEEv4Control"), n("Enable_TERVIS_HPSPK_LFX"),
        n("Enable_Channel_COPY_LFX")}},
      {"NeoPC", [](CBaseHandler* h) { h->DisableConflictsForNeoPC(); },
       {w("Enable_PLIIX_LFX"), w("Enable_Channel_COPY_LFX"), n("Enable_PLIIX_LFX"), n("Enable_Channel_COPY_LFX")}},
      {"PLIIx", [](CBaseHandler* h) { h->DisableConflictsForPLIIx(); },
       {w("Enable_NEOPC_LFX"), w("Enable_Channel_COPY_LFX"), n("Enable_NEOPC_LFX"), n("Enable_Channel_COPY_LFX")}},
      {"MatrixDecoders", [](CBaseHandler* h) { h->DisableMatrixDecoders(); },
       {w("Enable_PLIIX_LFX"), w("Enable_NEOPC_LFX"), n("Enable_PLIIX_LFX"), n("Enable_NEOPC_LFX")}},
      {"ENC conflicts", [](CBaseHandler* h) { h->DisableConflictsForENC(); },
       {w("Enable_MICARRAY_LFX"), w("Enable_AEC_LFX"), n("Enable_MICARRAY_LFX"), n("Enable_AEC_LFX")}},
      {"ENC", [](CBaseHandler* h) { h->DisableENC(); }, {w("Enable_ENC_LFX"), n("Enable_ENC_LFX")}},
      {"ChannelCopy", [](CBaseHandler* h) { h->DisableChannelCopy(); }, {w("Enable_Channel_COPY_LFX"), n("Enable_Channel_COPY_LFX")}},
  };
  for (const Case& c : cases) {
    c.run(page_);
    EXPECT_EQ(TakeLog(), c.log) << c.helper;
  }

  // Unlike the table above, this helper notifies each key straight after writing it, before moving
  // on to the next.
  const std::vector<std::string> vexo = {
      w("DolbyPCEEv4Control"), n("DolbyPCEEv4Control"), w("Enable_UltraPCIIPlus"), n("Enable_UltraPCIIPlus"),
      w("Enable_DHDVS_LFX"),   n("Enable_DHDVS_LFX"),   w("Enable_SURRSENS_LFX"),  n("Enable_SURRSENS_LFX")};
  Surround71Readable(false);
  page_->DisableConflictsForVexoSurround();
  EXPECT_EQ(TakeLog(), vexo) << "no 7.1 step while the key cannot be read";

  Surround71Readable(true);
  // A format of 96000 Hz and 24 bits is set so that the saved values checked below can be
  // recognised. TakeLog then discards these two writes.
  WriteOnSpeaker(u"DevSampleRateControl", 96000, 4);
  WriteOnSpeaker(u"DevBitDepthControl", 24, 2);
  TakeLog();
  page_->DisableConflictsForVexoSurround();
  std::vector<std::string> with71 = vexo;
  // The 7.1 switch is written last and has no notification of its own.
  with71.push_back("write VexoSurround71Control=1 on 1");
  EXPECT_EQ(TakeLog(), with71);
  EXPECT_EQ(ReadOnSpeaker(u"VexoSurround71Control", 4), 1);
  EXPECT_EQ(settings_->SpeakerSampleRate, 96000) << "the format was saved for the default render endpoint";
  EXPECT_EQ(settings_->SpeakerBitDepth, 24);
  EXPECT_EQ(page_->GetSavedSampleRate(), 96000);
}

TEST_F(ConflictRulesTest, RestoreBringsBackAValidatedFormatAtTheDriver) {
  Surround71Readable(true);
  struct Case {
    const char* what;
    int savedRate;
    short savedDepth;
    int currentDepth;
    int32_t rate;
    int16_t depth;
    bool depthWritten;
  };
  // Rate 32000 falls back to 48000 and depth 32 to 16. The "unknown rate" row expects a rate write
  // although the driver already runs at 48000, so the rate is written regardless; the depth is
  // written only when the validated value differs from the current one, as "equal depth" shows.
  const Case cases[] = {
      {"kept", 44100, 24, 16, 44100, 24, true},
      {"unknown rate", 32000, 24, 16, 48000, 24, true},
      {"unknown depth", 96000, 32, 24, 96000, 16, true},
      {"equal depth", 96000, 24, 24, 96000, 24, false},
  };
  for (const Case& c : cases) {
    WriteOnSpeaker(u"DevSampleRateControl", 48000, 4);
    WriteOnSpeaker(u"DevBitDepthControl", c.currentDepth, 2);
    settings_->SpeakerSampleRate = c.savedRate;
    settings_->SpeakerBitDepth = c.savedDepth;
    TakeLog();
    EXPECT_TRUE(page_->RestoreDeviceFormat()) << c.what;
    std::vector<std::string> expected = {"write DevSampleRateControl=" + std::to_string(c.rate) + " on 1"};
    if (c.depthWritten) expected.push_back("write DevBitDepthControl=" + std::to_string(c.depth) + " on 1");
    // One notification, for the rate key, follows the writes even when the depth changed too.
    expected.push_back("notify DevSampleRateControl");
    EXPECT_EQ(TakeLog(), expected) << c.what;
    EXPECT_EQ(ReadOnSpeaker(u"DevSampleRateControl", 4), c.rate) << c.what;
    EXPECT_EQ(ReadOnSpeaker(u"DevBitDepthControl", 2), c.depth) << c.what;
  }

  // With S/PDIF out as the default render endpoint, a handler that never saved writes its own 0 Hz and
  // depth 0, validated.
  ASSERT_EQ(instance_->SetDefaultRenderEndpoint(u"SPDIFOut"), 1);
  ASSERT_EQ(instance_->GetDefaultRenderName(), u"SPDIFOut");
  WriteOnSpeaker(u"DevSampleRateControl", 44100, 4);
  WriteOnSpeaker(u"DevBitDepthControl", 24, 2);
  // A fresh page replaces the one used for the restores above, so no format it may hold can reach
  // this check.
  page_->Release();
  page_ = NewPage();
  TakeLog();
  EXPECT_TRUE(page_->RestoreDeviceFormat());
  // The driver was at 44100 Hz and 24 bits, so both fallbacks are real changes. They still go to
  // endpoint 1, although S/PDIF out is now the default.
  EXPECT_EQ(TakeLog(), (std::vector<std::string>{"write DevSampleRateControl=48000 on 1",
                                                 "write DevBitDepthControl=16 on 1", "notify DevSampleRateControl"}));
  EXPECT_EQ(ReadOnSpeaker(u"DevSampleRateControl", 4), 48000);
  EXPECT_EQ(ReadOnSpeaker(u"DevBitDepthControl", 2), 16);

  Surround71Readable(false);
  EXPECT_FALSE(page_->RestoreDeviceFormat());
  EXPECT_EQ(TakeLog(), std::vector<std::string>{}) << "nothing written or notified";
}

}  // namespace
