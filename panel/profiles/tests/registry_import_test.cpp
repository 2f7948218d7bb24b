// Importing a registry document: values under HKEY_LOCAL_MACHINE by type, numbers read like the run-time's
// 32-bit wcstol, keys that cannot be made skipped, and the listener never handed the tree.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "panel/profiles/profile_parser.h"
#include "panel/profiles/tests/profile_files.h"
#include "platform/kernel/registry.h"
#include "platform/win32/error.h"
#include "platform/win32/registry.h"

namespace {

using profiles_testing::ProfileFilesTest;
using profiles_testing::RecordingListener;

// The import writes below HKEY_LOCAL_MACHINE, so this path is relative to that root.
constexpr char16_t kDynamic[] = u"Software\\Dolby\\PCEE4\\DynamicKeys";

// Each test puts a profile file, runs the parser on it and reads the result back with Value. Dword
// and Text build the exact bytes a value should hold, so both type and length are compared.
class RegistryImportTest : public ProfileFilesTest {
 protected:
  // The registry is unloaded after each test, because values left behind would make the checks for
  // missing keys depend on the order the tests run in.
  void TearDown() override {
    sim::UnloadRegistry();
    ProfileFilesTest::TearDown();
  }

  // The value's type and bytes; type 0 when the value is missing, -1 when the key is.
  static std::pair<int, std::vector<BYTE>> Value(const std::u16string& keyPath, const std::u16string& name) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, keyPath.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return {-1, {}};
    DWORD type = 0;
    // Values longer than 512 bytes do not fit: the query then fails and the value is reported as
    // missing, so test data must stay below that size.
    std::vector<BYTE> data(512);
    DWORD size = static_cast<DWORD>(data.size());
    const LSTATUS status = RegQueryValueExW(key, name.c_str(), nullptr, &type, data.data(), &size);
    // Closed before the status is looked at, so that neither return path leaks the key.
    RegCloseKey(key);
    if (status != ERROR_SUCCESS) return {0, {}};
    // The query sets size to the bytes really stored. Without the cut the unused zeros of the
    // buffer would take part in the comparison.
    data.resize(size);
    return {static_cast<int>(type), data};
  }
  static std::vector<BYTE> Dword(DWORD value) {
    std::vector<BYTE> bytes(4);
    std::memcpy(bytes.data(), &value, 4);
    return bytes;
  }
  // The buffer is zero-filled and one character longer than the text, which leaves the terminator
  // in place. "Game & Music" has 12 characters and gives 26 bytes.
  static std::vector<BYTE> Text(const std::u16string& text) {
    std::vector<BYTE> bytes((text.size() + 1) * 2, 0);
    std::memcpy(bytes.data(), text.data(), text.size() * 2);
    return bytes;
  }
};

TEST_F(RegistryImportTest, WritesEachValueByItsTypeAndSkipsKeysThatCannotBeMade) {
  const std::u16string path = Put("Dolby\\DolbyFPS.profile",
                                  "<Import>\n"
                                  "  <Group>\n"
                                  "    <Key Name=\"Software\\Dolby\\PCEE4\\DynamicKeys\">\n"
                                  "      <Value Name=\"Minus\" Type=\"REG_DWORD\" Value=\"-1\" />\n"
                                  "      <Value Name=\"Letters\" Type=\"REG_DWORD\" Value=\"12abc\" />\n"
                                  "      <Value Name=\"Empty\" Type=\"REG_DWORD\" Value=\"\" />\n"
                                  "      <Value Name=\"Missing\" Type=\"REG_DWORD\" />\n"
                                  "      <Value Name=\"Huge\" Type=\"REG_DWORD\" Value=\"99999999999\" />\n"
                                  "      <Value Name=\"Tiny\" Type=\"REG_DWORD\" Value=\" -99999999999\" />\n"
                                  "      <Value Name=\"Text\" Type=\"REG_SZ\" Value=\"Game &amp; Music\" />\n"
                                  "      <Value Name=\"Lower\" Type=\"reg_sz\" Value=\"x\" />\n"
                                  "    </Key>\n"
                                  "    <Key Name=\"\\Leading\\Backslash\">\n"
                                  "      <Value Name=\"Lost\" Type=\"REG_SZ\" Value=\"x\" />\n"
                                  "    </Key>\n"
                                  "    <Key Name=\"Software\\Other\"><Value Name=\"NoType\" Value=\"1\" /></Key>\n"
                                  "  </Group>\n"
                                  "  <Second>\n"
                                  "    <Key Name=\"Software\\Dolby\\PCEE4\\StaticKeys\\\">\n"
                                  "      <Value Name=\"After\" Type=\"REG_DWORD\" Value=\"7\" />\n"
                                  "    </Key>\n"
                                  "  </Second>\n"
                                  "</Import>\n");
  RecordingListener listener;
  CProfileParser parser(&listener);
  ASSERT_EQ(parser.ParseToRegistry(path), 1);
  // One create event for each element, values that are not written included: Import, Group and
  // Second, 4 keys and 11 values make 18.
  EXPECT_EQ(listener.Count("create"), 18);
  EXPECT_EQ(listener.Count("parsed"), 0);
  EXPECT_EQ(listener.Count("error"), 0);
  EXPECT_EQ(listener.root, nullptr);

  // The number rows follow wcstol: "12abc" stops at the first letter and gives 12, empty or
  // missing text gives 0, and out-of-range numbers stop at the 32-bit limits, 0x7FFFFFFF and
  // 0x80000000. "reg_sz" in lower case is no known type, so nothing is written for it. The last
  // row shows that a trailing backslash in the key name is accepted and that the import carries on
  // after a key it had to skip.
  const struct {
    std::u16string key;
    std::u16string name;
    int type;
    std::vector<BYTE> data;
  } expected[] = {
      {kDynamic, u"Minus", REG_DWORD, Dword(0xFFFFFFFF)},
      {kDynamic, u"Letters", REG_DWORD, Dword(12)},
      {kDynamic, u"Empty", REG_DWORD, Dword(0)},
      {kDynamic, u"Missing", REG_DWORD, Dword(0)},
      {kDynamic, u"Huge", REG_DWORD, Dword(0x7FFFFFFF)},
      {kDynamic, u"Tiny", REG_DWORD, Dword(0x80000000)},
      {kDynamic, u"Text", REG_SZ, Text(u"Game & Music")},
      {kDynamic, u"Lower", 0, {}},
      {u"Leading", u"Lost", -1, {}},
      {u"Software\\Other", u"NoType", 0, {}},  // the key exists, the value does not
      {u"Software\\Dolby\\PCEE4\\StaticKeys", u"After", REG_DWORD, Dword(7)},
  };
  for (const auto& e : expected) {
    // Names the key and value in a failure message, since all rows share the same two checks.
    SCOPED_TRACE(sim::Utf16ToUtf8(e.key + u" " + e.name));
    const auto [type, data] = Value(e.key, e.name);
    EXPECT_EQ(type, e.type);
    EXPECT_EQ(data, e.data);
  }
}

// The key and its value are complete before the wrong closing tag, so this also checks that
// nothing is written until the whole document has loaded.
TEST_F(RegistryImportTest, AnUnreadableDocumentWritesNothingAndReportsTheLoadMessage) {
  RecordingListener listener;
  CProfileParser parser(&listener);
  const std::u16string path =
      Put("bad.profile", "<I><G><K Name=\"Software\\Bad\"><V Name=\"a\" Type=\"REG_SZ\" Value=\"1\"/></K></Wrong></I>");
  EXPECT_EQ(parser.ParseToRegistry(path), 0);
  // Comparing the whole list also rules out create and parsed events before the error.
  EXPECT_EQ(listener.events, std::vector<std::string>{"error"});
  EXPECT_EQ(listener.errors, std::vector<std::u16string>{u"Fail to load profile file( C:\\bad.profile )"});
  // -1 means that not even the key was made.
  EXPECT_EQ(Value(u"Software\\Bad", u"a").first, -1);
}

}  // namespace
