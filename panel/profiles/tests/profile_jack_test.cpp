// A factory profile applied through the configuration DLL stand-in on the booted card: its settings reach
// the driver, a tone at the speaker jack changes with its equaliser as the same bands do when written by
// name, and its environment's reverberation adds to the tone.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <string>

#include "driver/core/driver_entry.h"
#include "driver/core/tests/core_test_machine.h"
#include "driver/core/tests/wave_test_support.h"
#include "panel/profiles/profile_control.h"
#include "panel/profiles/profile_dialog_handlers.h"
#include "panel/profiles/profile_panel_handler.h"
#include "panel/shell/driver_instance.h"
#include "panel/shell/tests/shell_test_support.h"
#include "platform/hw/codec_description.h"
#include "platform/kernel/pool.h"
#include "platform/win32/process.h"

// Boots a simulated card, starts a panel process, loads the configuration DLL there and measures a
// 1000 Hz tone at the speaker jack before and after profiles are applied. Panel and
// driver-instance calls run inside a ProcessScope for that process, while the tone is measured
// outside it. Each test relies on the order of its measurements, since a level is only meaningful
// for the settings in force when it was taken.
std::vector<std::string> g_setwrightFixtureNotes;

namespace {

constexpr char16_t kDllPath[] = u"C:\\Program Files\\Driver\\x64\\vista\\Setwright.dll";
constexpr char16_t kMusicPath[] = u"C:\\Program Files\\Orlo\\Tessary\\profile\\default\\Music.profile";
constexpr UCHAR kFrontConverter = 0x02;

class ProfileJackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    core_test::MachineSetup setup;
    setup.codecFile = sim::hw::CodecDescriptionPath("ref_a_codec_a");
    machine_ = wave_test::BootWithRecordedFilters(setup);
    panel_ = sim::CreateUserProcess("Tessary", false);
    sim::ProcessScope scope(panel_);
    // The DLL has to be on the drive before GetInstance, as the check on Module below expects it
    // to be loaded by then.
    shell_test::InstallFile(kDllPath, RV_SETWRIGHT_DLL);
    shell_test::InstallFile(kMusicPath, RV_SKIN_DIR "/profile/default/Music.profile");
    instance_ = CDriverInstance::GetInstance();
    ASSERT_NE(instance_->Module(), nullptr);
    // Asks for devices of both flows, index by index, until the DLL has no more; the defaults are
    // refreshed only once the list is complete.
    for (int flow = 0; flow < 2; ++flow)
      for (int index = 0; instance_->AppendDeviceFromDll(flow, index); ++index) {
      }
    instance_->RefreshDefaultDevices();
  }
  void TearDown() override {
    {
      // The controller and the driver instance belong to the panel process, so they are released
      // inside its scope, before the process ends and the machine goes. The pool is checked last,
      // when everything that could hold memory is gone.
      sim::ProcessScope scope(panel_);
      if (CProfileControl* profiles = CProfileControl::GetInstance()) profiles->Release();
      if (CDriverInstance* instance = CDriverInstance::PeekInstance()) instance->Release();
    }
    sim::EndUserProcess(panel_);
    machine_.reset();
    wave_test::Filters().clear();
    SetEndpointMiniportCreators(nullptr, nullptr);
    EXPECT_EQ(sim::PoolLeakReport(), "");
  }
  double ToneLevel() { return wave_test::ToneLevelAtJack(*machine_, u"SPKOut00Wave", kFrontConverter, 1000, 600); }
  int32_t Read(const char16_t* key) {
    sim::ProcessScope scope(panel_);
    // A value no test expects: if the read fails and leaves the buffer alone, the comparison in
    // the test fails instead of matching by chance. The trailing zeros ask for a live read, not a
    // cached one.
    int32_t value = -999;
    void* buffer = &value;
    instance_->GetPropertyOnEndpoint(1, key, &buffer, kValueInteger, 0, nullptr, 0, 0, 0, 0);
    return value;
  }
  void Write(const char16_t* key, int32_t value) {
    sim::ProcessScope scope(panel_);
    // A failed ASSERT leaves only this helper; the test records the failure and runs on.
    ASSERT_EQ(instance_->SetPropertyOnEndpoint(1, key, &value, kValueInteger, 0, nullptr, 0, 0), 0);
  }

  std::unique_ptr<core_test::CoreMachine> machine_;
  PEPROCESS panel_ = nullptr;
  CDriverInstance* instance_ = nullptr;
};

TEST_F(ProfileJackTest, MusicReachesTheDriverAndChangesTheToneAtTheSpeakerJack) {
  {
    sim::ProcessScope scope(panel_);
    ASSERT_EQ(instance_->GetDefaultRenderName(), u"Speaker");
  }
  const double before = ToneLevel();
  {
    sim::ProcessScope scope(panel_);
    CPanelProfileHandler panel;
    panel.LoadProfileFile(kMusicPath, TRUE);
    // Loading with TRUE files the profile as a factory one, under its base name with a star.
    ASSERT_EQ(panel.GetProfiles().count(u"Music*"), 1u);
    ASSERT_TRUE(panel.OnProfileButtonClicked(u"Music*"));
  }
  EXPECT_EQ(Read(u"Enable_EQ_GFX"), 1);
  EXPECT_EQ(Read(u"EQ_Slider6"), 6);
  EXPECT_EQ(Read(u"EQ_Slider8"), 5);
  EXPECT_EQ(Read(u"Enable_RFX_GFX"), 1);
  EXPECT_EQ(Read(u"RFX_ENVIRONMENT"), 5);
  // Measured while the environment is still on; the next write switches it off, so the difference
  // between the two levels is the reverberation's share alone.
  const double withRoom = ToneLevel();
  // The environment off, the equaliser alone against the same bands written by name.
  Write(u"Enable_RFX_GFX", 0);
  const double profiled = ToneLevel();
  // The profile's environment adds its reverberation's energy to the steady tone.
  EXPECT_GT(withRoom - profiled, 0.5);

  EXPECT_GT(profiled - before, 1.0);
  // Switching the equaliser off must bring back the starting level, which shows that the rise came
  // from the bands and not from some other setting of the profile.
  Write(u"Enable_EQ_GFX", 0);
  EXPECT_NEAR(ToneLevel(), before, 0.1);
  Write(u"Enable_EQ_GFX", 1);
  EXPECT_NEAR(ToneLevel(), profiled, 0.5);
}

TEST_F(ProfileJackTest, AUserProfileBringsTheToneBackToItsLevelAtTheTimeOfSaving) {
  const std::u16string night = u"C:\\ProgramData\\Sunglade\\Profile\\Speaker\\Night.profile";
  Write(u"Enable_EQ_GFX", 1);
  Write(u"EQ_Slider5", 4);
  Write(u"EQ_Slider6", 6);
  Write(u"EQ_Slider7", 4);
  // The reference level, taken with the bands at 4, 6 and 4, before the document is written from
  // these same settings.
  const double saved = ToneLevel();
  {
    sim::ProcessScope scope(panel_);
    SHCreateDirectoryExW(nullptr, u"C:\\ProgramData\\Sunglade\\Profile\\Speaker", nullptr);
    // The panel reads the endpoint's capabilities when it starts.
    instance_->RefreshCapabilities(u"Speaker");
    ASSERT_TRUE(instance_->IsFeatureSupported(u"SpeakerEQ"));
    CProfileAddingDlgHandler adding;
    ASSERT_EQ(adding.WriteProfileDocument(night), 1);
  }
  // A band changed on the equaliser page.
  Write(u"EQ_Slider6", -6);
  // Band 6 going from 6 to -6 must be audible at the jack; otherwise the final comparison would
  // hold even if the profile restored nothing.
  ASSERT_GT(std::fabs(ToneLevel() - saved), 1.0);
  {
    sim::ProcessScope scope(panel_);
    CPanelProfileHandler panel;
    panel.LoadProfileFile(night, FALSE);
    // Loaded with FALSE, as a user profile, so the key carries the endpoint name and no star.
    ASSERT_EQ(panel.GetProfiles().count(u"Speaker_Night"), 1u);
    ASSERT_TRUE(panel.OnProfileButtonClicked(u"Speaker_Night"));
  }
  EXPECT_EQ(Read(u"EQ_Slider6"), 6);
  EXPECT_NEAR(ToneLevel(), saved, 0.5);
}

}  // namespace
