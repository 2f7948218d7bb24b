// Start-up defaults of the feature pages and the DirectX worker, with the families' routines noted.
#include <string>
#include <vector>

#include "panel/shell/driver_instance.h"
#include "panel/shell/tests/shell_test_support.h"
#include "platform/kernel/scheduler.h"
#include "platform/win32/module.h"
#include "platform/win32/sync.h"

// Starts the driver instance over a fixture DLL and checks which feature defaults run, in what
// order, and that Release waits for the DirectX worker. The tests program the DLL's answers
// through its exported functions, and two functions exported from here receive its notes and can
// hold back the DirectX answer. Answers have to be in place before EnumerateDevices and
// InitFeaturePages run, since those calls act on them. The globals outlive a single test, so what
// one test leaves behind must be reset before the next.
extern std::vector<std::string> g_defaultsCalls;
std::vector<std::string> g_setwrightFixtureNotes;
int g_directXAnswerDelayMs = 0;
bool g_directXAnswered = false;

extern "C" __attribute__((visibility("default"))) void RvSetwrightFixtureNote(const char* note) {
  g_setwrightFixtureNotes.push_back(note);
}
extern "C" __attribute__((visibility("default"))) void RvSetwrightFixtureBeforeAnswer(const char16_t* name) {
  if (std::u16string(name) != u"GetDirectXVer") return;
  // The delay comes before the flag, so g_directXAnswered stays false for as long as the worker is
  // held inside the call.
  if (g_directXAnswerDelayMs) Sleep(g_directXAnswerDelayMs);
  g_directXAnswered = true;
}

namespace {

constexpr char16_t kDllPath[] = u"C:\\Program Files\\Driver\\x64\\vista\\Setwright.dll";
using SetAnswerFn = void (*)(const char16_t*, const char16_t*, int);
using SetDeviceAnswerFn = void (*)(uint32_t, const char16_t*, const char16_t*, int);

class FeaturePagesTest : public shell_test::ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    g_defaultsCalls.clear();
    g_directXAnswerDelayMs = 0;
    g_directXAnswered = false;
    // The DLL file has to exist before GetInstance, whose Module is checked right after; Answer
    // then looks up its exports through that module.
    shell_test::InstallFile(kDllPath, RV_SETWRIGHT_FIXTURE);
    instance_ = CDriverInstance::GetInstance();
    ASSERT_NE(instance_->Module(), nullptr);
    Answer(u"GetDeviceID", u"hdaudio\\func_01&ven_fa17&dev_0210");
    Answer(u"GetSupportFeature", u"0,0,0,0,0,0,0");
    Answer(u"GetDirectXVer", u"DirectX 9.0c");
    Answer(u"IsSupportFormat", u"1");
    Answer(u"BoostControl", u"", 5);
  }
  void TearDown() override {
    // PeekInstance may give null, because a test can already have released the instance itself.
    if (CDriverInstance* instance = CDriverInstance::PeekInstance()) instance->Release();
    ShellTest::TearDown();
  }
  void Answer(const char16_t* name, const char16_t* text, int result = 0) {
    reinterpret_cast<SetAnswerFn>(GetProcAddress(instance_->Module(), "Fixture_SetAnswer"))(name, text, result);
  }
  void DeviceAnswer(uint32_t number, const char16_t* name, const char16_t* text, int result = 0) {
    reinterpret_cast<SetDeviceAnswerFn>(GetProcAddress(instance_->Module(), "Fixture_SetDeviceAnswer"))(
        number, name, text, result);
  }
  CDriverInstance* instance_ = nullptr;
};

TEST_F(FeaturePagesTest, EachSupportedFamilyGetsItsDefaultsInOrderAndTheWorkerReadsTheDirectXText) {
  // Speaker: virtual, EQ, bass, karaoke (0x400D), Dolby headphone and Pro Logic (Caps1 0xA); HeadPhone:
  // EM and both surround pages (0x62); microphone: karaoke and magic voice, beamforming, AEC, ENC and the
  // boost (0x29C00); line in: nothing.
  DeviceAnswer(10, u"GetSupportFeature", u"16397,0,0,0,10,0,0");
  // The masks are passed in decimal: 98 is 0x62, or 64 + 32 + 2, one bit for each of the three "7"
  // entries expected below.
  DeviceAnswer(11, u"GetSupportFeature", u"98,0,0,0,0,0,0");
  DeviceAnswer(20, u"GetSupportFeature", u"171008,0,0,0,0,0,0");
  // Replaces, for device 20, the empty text and result 5 that SetUp gives "BoostControl".
  DeviceAnswer(20, u"BoostControl", u"1.0");
  instance_->EnumerateDevices();
  CWinThread* worker = instance_->InitFeaturePages();
  EXPECT_NE(worker, nullptr);
  EXPECT_EQ(g_defaultsCalls,
            (std::vector<std::string>{"Virtual 1", "Karaoke 1", "EQ 1", "DolbyPLIIx 1", "DolbyHPVS 1",
                                      "FlexBass 1", "EM 7", "VexoSurroundHeadPhone 7", "VexoSurroundSpeakers 7",
                                      "MicInKaraoke11 10", "BeamForming 10", "AEC 10", "ENC 10", "Boost 10"}));
  // The defaults were compared before simulated time moved; the DirectX text is read after the
  // worker has had time to run.
  sim::RunFor(sim::Ms(10));
  EXPECT_EQ(instance_->DirectXVersionText(), u"DirectX 9.0c");
  // The worker runs once.
  EXPECT_EQ(instance_->InitFeaturePages(), worker);
}

TEST_F(FeaturePagesTest, ReleaseWaitsForTheWorkerOnASlowAnswer) {
  g_directXAnswerDelayMs = 1000;
  instance_->EnumerateDevices();
  instance_->InitFeaturePages();
  sim::RunFor(sim::Ms(10));
  EXPECT_FALSE(g_directXAnswered);
  const LONGLONG before = sim::Now();
  // Drops the notes of the start-up, so the final comparison sees those of Release alone.
  g_setwrightFixtureNotes.clear();
  instance_->Release();
  instance_ = nullptr;
  EXPECT_TRUE(g_directXAnswered);
  // About 10 of the 1000 ms have passed before Release, so some 990 remain; 900 leaves a margin.
  EXPECT_GE(sim::Now() - before, sim::Ms(900));
  // The DLL is uninitialised and unloaded only after the worker left it.
  EXPECT_EQ(g_setwrightFixtureNotes, (std::vector<std::string>{"ConfLibUnInit", "detach"}));
}

}  // namespace
