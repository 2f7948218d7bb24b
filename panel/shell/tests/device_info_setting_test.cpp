// The device description store: its built-in file, which names it serves on which endpoint, what a file
// may change, and how writes reach the file.
#include "panel/shell/device_info_setting.h"

#include <cstring>
#include <fstream>
#include <iterator>

#include "panel/profiles/profile_control.h"
#include "panel/shell/driver_instance.h"
#include "panel/shell/sunglade_app.h"
#include "panel/shell/tests/shell_test_support.h"
#include "platform/win32/files.h"
#include "platform/win32/tests/user_machine_test.h"

namespace {

using shell_test::ReadBytes;
using shell_test::WriteBytes;

// Read in binary because the tests compare it byte for byte with the written file. A file that
// cannot be opened gives an empty string.
std::string Golden() {
  std::ifstream in(RV_SHELL_TEST_DATA "/Profile.xml", std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class DeviceInfoSettingTest : public shell_test::ShellTest {
 protected:
  // InitFolders has to run before the data folder is used, as the path of the description file is
  // built from it.
  void SetUp() override {
    ShellTest::SetUp();
    app_ = std::make_unique<CSungladeApp>();
    app_->InitFolders();
    file_ = app_->m_dataFolder + u"Profile.xml";
  }
  // The singletons are released while the application object still exists, and the application
  // before the machine is taken down.
  void TearDown() override {
    if (CDriverInstance* instance = CDriverInstance::PeekInstance()) instance->Release();
    if (CProfileControl* profiles = CProfileControl::GetInstance()) profiles->Release();
    app_.reset();
    ShellTest::TearDown();
  }

  // The value text a read answers, or "-1" when the name is not served there.
  static std::string Read(CDeviceInfoSetting& store, uint32_t code, const char16_t* name) {
    // Value type 3 asks for text, and the 0 before the size selects reading, where WriteInt passes
    // 1. The size is in bytes, so 512 units are announced as 1024. The zeroed buffer gives the
    // length search a terminator to stop at.
    char16_t buffer[512] = {};
    if (store.GetLocalProperty(code, name, buffer, 3, 0, nullptr, 0, 0, 0, sizeof buffer) != 0) return "-1";
    return std::string(buffer, buffer + std::char_traits<char16_t>::length(buffer));
  }
  static int WriteInt(CDeviceInfoSetting& store, uint32_t code, const char16_t* name, int32_t value) {
    // Type 0 is a 32-bit integer, and its size of 4 bytes is given both after the type and at the
    // end.
    return store.GetLocalProperty(code, name, &value, 0, 4, nullptr, 0, 0, 1, 4);
  }

  std::unique_ptr<CSungladeApp> app_;
  std::u16string file_;
};

TEST_F(DeviceInfoSettingTest, AMissingFileIsWrittenFromTheBuiltInDescriptionWhenTheDriverInstanceStarts) {
  // Makes sure that the file found below was written by the start of the instance and not left by
  // the set-up.
  ASSERT_FALSE(shell_test::Exists(file_));
  CDriverInstance* instance = CDriverInstance::GetInstance();
  ASSERT_NE(instance, nullptr);
  const std::string golden = Golden();
  // Without this, an unreadable golden file would match a description file that came out empty.
  ASSERT_FALSE(golden.empty());
  EXPECT_EQ(ReadBytes(file_), golden);
  EXPECT_EQ(Read(instance->DeviceInfo(), 1004, u"__Balance"), "1");
  // A second start reads the file it finds and leaves it as it is.
  instance->Release();
  CDriverInstance::GetInstance();
  EXPECT_EQ(ReadBytes(file_), golden);
}

// No file is loaded here, so the answers are the built-in values.
TEST_F(DeviceInfoSettingTest, EachEndpointServesTheNamesOfItsRows) {
  CDeviceInfoSetting store;
  struct Case {
    uint32_t code;
    const char16_t* name;
    const char* value;
  };
  // The same name can be served on one endpoint and refused on another: code 1 has four separate
  // balances and no plain __Balance, while code 7 has just the plain one. Codes 0 and 2 serve
  // nothing, and the lower-case __frontbalance shows that names are matched by exact case.
  const Case cases[] = {
      {1, u"__FrontBalance", "1"}, {1, u"__CWBalance", "1"},    {1, u"__RearBalance", "1"},
      {1, u"__SideBalance", "1"},  {1, u"__WiseArround", "0"},  {1, u"__Manual", "0"},
      {1, u"__Balance", "-1"},     {7, u"__Balance", "1"},      {7, u"__Clockwise", "0"},
      {7, u"__AABalance", "-1"},   {4, u"__Balance", "1"},      {4, u"__CounterClockwise", "0"},
      {10, u"__Balance", "1"},     {10, u"__AABalance", "1"},   {3, u"__AABalance", "1"},
      {1004, u"__Balance", "1"},   {1004, u"__AABalance", "-1"}, {8, u"__Balance", "1"},
      {9, u"__Balance", "1"},      {9, u"__AABalance", "-1"},   {5, u"__AABalance", "-1"},
      {2, u"__Balance", "-1"},     {0, u"__Balance", "-1"},     {1, u"__ListenToDevice", "-1"},
      {10, u"__Manual", "-1"},     {1, u"__frontbalance", "-1"},
  };
  // Six characters of the name go into the message, which stays inside the shortest name in the
  // table, __Manual with eight.
  for (const Case& c : cases)
    EXPECT_EQ(Read(store, c.code, c.name), c.value) << c.code << " " << std::string(c.name, c.name + 6);
}

TEST_F(DeviceInfoSettingTest, AWriteChangesOneValueAndRewritesTheWholeFile) {
  CDeviceInfoSetting store;
  ASSERT_EQ(store.WriteDefaultProfileXml(), 1);
  // A single write also saves the file; no separate call to WriteDefaultProfileXml is needed.
  ASSERT_EQ(WriteInt(store, 7, u"__Manual", 1), 0);
  // Only the headphone's rotation row changes.
  std::string expected = Golden();
  // Several endpoints have a __Manual row, so the search starts at the headphone's effect and
  // takes the first such row after it.
  const size_t row = expected.find("HeadphoneVirtual");
  const size_t manual = expected.find("Value=\"0\" UIName=\"__Manual\"", row);
  ASSERT_NE(manual, std::string::npos);
  // The text Value="0" is nine characters long and its replacement has the same length, so the
  // rest of the file keeps its position.
  expected.replace(manual, 9, "Value=\"1\"");
  EXPECT_EQ(ReadBytes(file_), expected);
  EXPECT_EQ(Read(store, 7, u"__Manual"), "1");
  EXPECT_EQ(Read(store, 1, u"__Manual"), "0");
  EXPECT_EQ(Read(store, 4, u"__Manual"), "0");
  // An unserved write changes nothing.
  EXPECT_EQ(WriteInt(store, 9, u"__AABalance", 0), -1);
  EXPECT_EQ(ReadBytes(file_), expected);

  // Each value type becomes the value's text; only the bytes the caller passed are read.
  const uint16_t allBits = 0xFFFF;
  const float half = 0.5f;
  const char16_t text[] = u"on";
  // Type 1 is read as unsigned 16 bits: all bits set gives 65535 and not -1.
  EXPECT_EQ(store.GetLocalProperty(1, u"__CWBalance", const_cast<uint16_t*>(&allBits), 1, 2, nullptr, 0, 0, 1, 2), 0);
  EXPECT_EQ(Read(store, 1, u"__CWBalance"), "65535");
  // Type 2 is a float, turned into text with six decimals.
  EXPECT_EQ(store.GetLocalProperty(1, u"__CWBalance", const_cast<float*>(&half), 2, 4, nullptr, 0, 0, 1, 4), 0);
  EXPECT_EQ(Read(store, 1, u"__CWBalance"), "0.500000");
  // Type 3 is text whose size is in bytes: 2 bytes hold one UTF-16 unit, so "on" arrives as "o".
  EXPECT_EQ(store.GetLocalProperty(1, u"__CWBalance", const_cast<char16_t*>(text), 3, 2, nullptr, 0, 0, 1, 2), 0);
  EXPECT_EQ(Read(store, 1, u"__CWBalance"), "o");

  // A new store takes the file's values.
  CDeviceInfoSetting reloaded;
  // The store is built with its own values and takes the file's on this call, which answers 0 when
  // the file cannot be used.
  ASSERT_NE(reloaded.LoadProfileXml(), 0);
  EXPECT_EQ(Read(reloaded, 7, u"__Manual"), "1");
  EXPECT_EQ(Read(reloaded, 1, u"__CWBalance"), "o");
}

TEST_F(DeviceInfoSettingTest, AFileChangesOnlyTheValuesOfKnownEffectsAndProperties) {
  // Effects are found by name at any depth, so HDMIVolume counts although it sits under an unknown
  // element. Foreign is no known effect and __Nope no known property, so both are passed over.
  WriteBytes(file_,
             "<Profile Name=\"Mine\">"
             "<Anything Name=\"Elsewhere\">"
             "<ApoEffect Name=\"Foreign\"><Property UIName=\"__Balance\" Value=\"0\"/></ApoEffect>"
             "<ApoEffect Name=\"HDMIVolume\">"
             "<Property Name=\"Renamed\" Value=\"0\" UIName=\"__Balance\" ValueType=\"System.Int32\"/>"
             "<Property Value=\"0\" UIName=\"__Nope\"/>"
             "</ApoEffect>"
             "<ApoEffect Name=\"MicInVolume\"><Property UIName=\"__AABalance\"/></ApoEffect>"
             "</Anything>"
             "</Profile>");
  CDeviceInfoSetting store;
  ASSERT_NE(store.LoadProfileXml(), 0);
  EXPECT_EQ(Read(store, 9, u"__Balance"), "0");
  EXPECT_EQ(Read(store, 10, u"__AABalance"), "1") << "a property without a value keeps its own";
  // The profile's own name is not taken from the file: it says Mine, and the built-in name stays.
  EXPECT_EQ(store.GetDescriptionName(), u"Backup");
  // Saving writes out what the store holds, so the entries that were passed over on loading
  // disappear from the file.
  ASSERT_EQ(store.WriteDefaultProfileXml(), 1);
  const std::string written = ReadBytes(file_);
  EXPECT_EQ(written.find("Foreign"), std::string::npos);
  EXPECT_EQ(written.find("Renamed"), std::string::npos);
  EXPECT_EQ(written.find("__Nope"), std::string::npos);
  // Only Value came from the file. Name is still empty and ValueType still System.Boolean,
  // although the file gave Renamed and System.Int32.
  EXPECT_NE(written.find("<Property Name=\"\" Value=\"0\" UIName=\"__Balance\" ValueType=\"System.Boolean\""),
            std::string::npos);

  // A malformed file is not read: the built-in values hold.
  WriteBytes(file_, "<Profile><Endpoint Name=\"Speakers\"");
  CDeviceInfoSetting fresh;
  EXPECT_EQ(fresh.LoadProfileXml(), 0);
  EXPECT_EQ(Read(fresh, 9, u"__Balance"), "1");
}

TEST_F(DeviceInfoSettingTest, ASaveThatFailsMidwayLeavesThePreviousFile) {
  CDeviceInfoSetting store;
  ASSERT_EQ(store.WriteDefaultProfileXml(), 1);
  const std::string before = ReadBytes(file_);
  // Room for half the file lets the save begin but not finish, which is the case that could leave
  // a truncated file behind.
  sim::SetDiskFull(u"C:\\ProgramData", before.size() / 2);
  // The answer 0 says that the name is served and the value was taken, not that the file was
  // saved. The explicit save on the next line does report the failure.
  EXPECT_EQ(WriteInt(store, 10, u"__Balance", 0), 0);
  EXPECT_EQ(store.WriteDefaultProfileXml(), 0);
  sim::ClearDiskFull();
  // The old content is intact and no temporary file remains beside it, so a failed save leaves the
  // folder as it was.
  EXPECT_EQ(ReadBytes(file_), before);
  EXPECT_FALSE(sim::testing::TemporaryLeftBeside(file_));
  EXPECT_EQ(Read(store, 10, u"__Balance"), "0") << "the value stays in memory";
}

}  // namespace
