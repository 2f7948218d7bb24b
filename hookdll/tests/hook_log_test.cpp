// The hook log: which lines reach the file, how they are written, the names of ids, and a scripted run of
// an emulated device whose log matches its golden file.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "hookdll/hook_log.h"
#include "hookdll/hook_state.h"
#include "hookdll/my_direct_sound.h"
#include "hookdll/my_sound_buffer.h"
#include "platform/portcls/ks_constants.h"
#include "platform/win32/crt_stdio.h"
#include "platform/win32/tests/user_machine_test.h"

namespace {

// HookLogPath builds this name from the settings and the process name: the default prefix, then
// "HookLog_", then the program's file name in lower case without its extension. It must therefore
// agree with the "Game.exe" given in SetUp.
constexpr char kLogPath[] = "D:\\HookLog_game.txt";

class HookLogTest : public sim::testing::UserMachineTest {
 protected:
  // HookSettings is shared by the whole test process, so it is put back to its defaults here;
  // otherwise a prefix or tag table set by one test would redirect or filter the next one's log.
  void SetUp() override {
    UserMachineTest::SetUp();
    HookSettings = HookSettingsRecord{};
    SetHookProcessName("C:\\Games\\Game.exe");
  }
  static std::string LogFile() {
    ucrt::FILE* file = ucrt::fopen(kLogPath, "rb");
    if (!file) return "<none>";
    std::string text;
    char chunk[512];
    size_t got;
    while ((got = ucrt::fread(chunk, 1, sizeof chunk, file)) > 0) text.append(chunk, got);
    ucrt::fclose(file);
    return text;
  }
  static void Use(BOOL logToFile, const char* table) {
    HookSettings.LogToFile = logToFile;
    std::snprintf(HookSettings.LogAPITable, sizeof HookSettings.LogAPITable, "%s", table);
  }
};

TEST_F(HookLogTest, OnlyListedTagsReachTheFileVerbatim) {
  struct Case {
    BOOL logToFile;
    const char* table;
    std::string expected;
  };
  // Listing a tag only lets its lines through and does not order them: the last row names DSI
  // first, yet the DSB line still leads because it was logged first. The tag stays in the written
  // line, and the "\n" of the format arrives as "\r\n".
  const Case cases[] = {
      {TRUE, "", "<none>"},
      {FALSE, "[DSB][DSI]", "<none>"},
      {TRUE, "[DSB]", "[DSB] buffer 7\r\n[DSB] C:\\100%done\\%d%n 0x2A\r\n"},
      {TRUE, "[HKD][DSI]", "[DSI] object 0x1F\r\n"},
      {TRUE, "[DSI][DSB]", "[DSB] buffer 7\r\n[DSI] object 0x1F\r\n[DSB] C:\\100%done\\%d%n 0x2A\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table);
    DeleteFileA(kLogPath);
    Use(c.logToFile, c.table);
    HookLog("[DSB] buffer %d\n", 7);
    HookLog("[DSI] object 0x%X\n", 0x1F);
    HookLog("[DSB] %s 0x%X\n", "C:\\100%done\\%d%n", 42);  // the text is not a format again
    EXPECT_EQ(LogFile(), c.expected);
  }

  // A line past 255 characters is cut there; the path goes by "LogFilePrefix".
  DeleteFileA(kLogPath);
  Use(TRUE, "[D3B]");
  // The cut counts the whole line: "[D3B] " takes 6 characters, which leaves 249 of the 400 x's to
  // make 255. The newline lies beyond the cut, so the expected text has no line ending.
  HookLog("[D3B] %s\n", std::string(400, 'x').c_str());
  EXPECT_EQ(LogFile(), "[D3B] " + std::string(249, 'x'));
  std::snprintf(HookSettings.LogFilePrefix, sizeof HookSettings.LogFilePrefix, "C:\\ProgramData");
  char path[256];
  HookLogPath(path);
  EXPECT_STREQ(path, "C:\\ProgramData\\HookLog_game.txt");
  HookLog("[D3B] here\n");
  ucrt::FILE* moved = ucrt::fopen(path, "rb");
  ASSERT_NE(moved, nullptr);
  ucrt::fclose(moved);
}

TEST_F(HookLogTest, GuidNames) {
  // A copy at another address, so the lookup has to compare the id's value and not the pointer.
  constexpr GUID kCapture8 = IID_IDirectSoundCapture;  // IDirectSoundCapture8 has the same id
  EXPECT_STREQ(GuidToName(&kCapture8), "IID_IDirectSoundCapture");
  // An id without a name of its own in the lookup comes back as its registry-style text in
  // upper-case hex.
  EXPECT_STREQ(GuidToName(&KSDATAFORMAT_SUBTYPE_PCM), "{00000001-0000-0010-8000-00AA00389B71}");
  EXPECT_STREQ(GuidToName(nullptr), "NULL");
  // An id of all zeros is a valid argument with its own name, distinct from the "NULL" given for a
  // null pointer.
  const GUID null{};
  EXPECT_STREQ(GuidToName(&null), "GUID_NULL");
  EXPECT_STREQ(GuidToName(&IID_IDirectSound3DListener), "IID_IDirectSound3DListener");
  EXPECT_STREQ(GuidToName(&EAXPROPERTYID_EAX40_FXSlot3), "EAXPROPERTYID_EAX40_FXSlot3");
  EXPECT_STREQ(GuidToName(&CLSID_DirectSound8), "CLSID_DirectSound8");
  constexpr GUID kEaxDirectSound8 = {0xCA503B60, 0xB176, 0x11D4, {0xA0, 0x94, 0xD0, 0xC0, 0xBF, 0x3A, 0x56, 0x0C}};
  EXPECT_STREQ(GuidToName(&kEaxDirectSound8), "CLSID_EAXDirectSound8");
}

// Each named pointer between the hex value the run printed and its name: `toNames` for a log, the other way
// for the golden log, which is how the run is compared. Compared that way a pointer whose printed value is
// also an ordinary number of the log (its low half 0 under some allocators) still matches.
std::string SwapPointers(std::string text, const std::map<const void*, std::string>& names, bool toNames) {
  for (const auto& [pointer, name] : names) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "%X", LogPointer(pointer));
    // A value is swapped only directly after "0x" or "(", so the same digits elsewhere in a line
    // are left alone.
    for (const std::string& prefix : {std::string("0x"), std::string("(")}) {
      const std::string from = prefix + (toNames ? hex : name), to = prefix + (toNames ? name : hex);
      for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + 1)) {
        const size_t end = at + from.size();
        const unsigned char next = end < text.size() ? static_cast<unsigned char>(text[end]) : ' ';
        // Skips a match that is only the start of something longer. With pointer 1F0, "0x1F04" is
        // another number and stays; in the other direction a name followed by a letter or digit is
        // a different word. A match at the very end of the text counts as followed by a space and
        // is replaced.
        if (toNames ? std::isxdigit(next) : std::isalnum(next)) continue;
        text.replace(at, from.size(), to);
      }
    }
  }
  return text;
}

TEST_F(HookLogTest, ScriptedEmulatedRunMatchesItsGoldenLog) {
  DeleteFileA(kLogPath);
  Use(TRUE, "[HKD][DSI][DSC][DSB][D3B][D3L][KSP]");
  // With no real object behind it, the proxy plays the emulated device. The calls below are
  // compared with the golden log line by line, so adding, dropping or reordering one means a new
  // golden file.
  auto* ds = new myDirectSound(nullptr, GUID{});
  DSCAPS caps{};
  caps.dwSize = sizeof caps;
  ds->GetCaps(&caps);
  ds->SetCooperativeLevel(nullptr, DSSCL_PRIORITY);
  DSBUFFERDESC primaryDesc{sizeof primaryDesc, DSBCAPS_PRIMARYBUFFER | DSBCAPS_CTRL3D, 0, 0, nullptr, {}};
  IDirectSoundBuffer* primary = nullptr;
  ds->CreateSoundBuffer(&primaryDesc, &primary, nullptr);
  WAVEFORMATEX mono{WAVE_FORMAT_PCM, 1, 22050, 44100, 2, 16, 0};
  DSBUFFERDESC desc{sizeof desc, DSBCAPS_CTRL3D | DSBCAPS_CTRLVOLUME, 22050, 0, &mono, {}};
  IDirectSoundBuffer* buffer = nullptr;
  ds->CreateSoundBuffer(&desc, &buffer, nullptr);
  IDirectSoundBuffer* outliving = nullptr;  // still held when its owner goes
  DSBUFFERDESC softwareDesc{sizeof softwareDesc, DSBCAPS_LOCSOFTWARE, 4410, 0, &mono, {}};
  ds->CreateSoundBuffer(&softwareDesc, &outliving, nullptr);
  IDirectSound3DBuffer* spatial = nullptr;
  buffer->QueryInterface(IID_IDirectSound3DBuffer, reinterpret_cast<void**>(&spatial));
  IKsPropertySet* properties = nullptr;
  buffer->QueryInterface(IID_IKsPropertySet, reinterpret_cast<void**>(&properties));
  IDirectSound3DListener* listener = nullptr;
  primary->QueryInterface(IID_IDirectSound3DListener, reinterpret_cast<void**>(&listener));
  ULONG support = 0;
  properties->QuerySupport(DSPROPSETID_EAX20_ListenerProperties, 1, &support);
  properties->QuerySupport(I3DL2_ListenerProperties, 3, &support);
  spatial->SetPosition(-1.5f, 0, 2, DS3D_DEFERRED);
  listener->SetOrientation(0, 0, 1, 0, 1, 0, DS3D_IMMEDIATE);
  listener->CommitDeferredSettings();
  buffer->SetVolume(-600);
  buffer->Play(0, 0, DSBPLAY_LOOPING);
  buffer->SetCurrentPosition(128);
  const WAVEFORMATEX ieee{WAVE_FORMAT_IEEE_FLOAT, 2, 48000, 384000, 8, 32, 0};
  buffer->SetFormat(&ieee);
  buffer->Stop();
  properties->Release();
  spatial->Release();
  listener->Release();
  buffer->Release();  // kept: a 3D setting was deferred
  primary->Release();
  // The pointers serve only as values to look for in the text; the primary has already been
  // released here.
  const std::map<const void*, std::string> names = {
      {ds, "DS"}, {primary, "PRIMARY"}, {buffer, "BUFFER"}, {outliving, "OUTLIVING"}};
  buffer->Release();  // the over-release ends it
  ds->Release();
  outliving->Release();

  // Read after the last release, so that the lines logged while the objects go away are part of
  // the comparison.
  const std::string actual = LogFile();
  const std::string goldenPath = std::string(RV_HOOKDLL_GOLDEN_DIR) + "/emulated_run.txt";
  std::ifstream in(goldenPath, std::ios::binary);
  // An unreadable golden file yields an empty string here, so the comparison fails and the run is
  // still written out below.
  const std::string expected = SwapPointers(std::string(std::istreambuf_iterator<char>(in), {}), names, false);
  // The ".actual" file carries names instead of pointers, the same form as the golden file, so the
  // two can be compared directly.
  if (expected != actual) std::ofstream(goldenPath + ".actual", std::ios::binary) << SwapPointers(actual, names, true);
  EXPECT_EQ(expected, actual) << "actual log, pointers named, in " << goldenPath << ".actual";
}

}  // namespace
