// The page tests' fixture: the simulated PC booted with a named card, the control panel's main window up
// on its own user-interface thread over the installed skin and English texts, with the configuration DLL
// stand-in bridged to the driver. A test opens a page by its window name, clicks, drags and types into
// its controls by element name, reads what the driver holds through the wave filter's private property
// set, changes a key as another program would, scripts the stand-in's answers, and plays a tone into an
// endpoint while the jacks are recorded.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "driver/core/tests/core_test_machine.h"
#include "panel/shell/app_settings.h"
#include "panel/shell/sunglade_app.h"
#include "panel/shell/sunglade_dlg.h"
#include "panel/ui/handler_interface.h"
#include "platform/base/types.h"
#include "platform/win32/process.h"
#include "platform/hw/audio_io.h"
#include "platform/testing/ui_thread.h"
#include "tools/cli/jack_io.h"
#include "tools/cli/settings_table.h"

class CDriverInstance;
class CLayerWnd;
class CMainHandler;
class CUIDialog;

namespace page_kit {

// Endpoint codes of the driver instance.
inline constexpr int kSpeaker = 1;
inline constexpr int kHeadPhone = 7;
inline constexpr int kSpdifOut = 4;

// One report a handler made to the main handler.
struct Report {
  std::u16string key;
  BOOL refreshStatus;
  bool operator==(const Report&) const = default;
};

class PageTest : public ::testing::Test {
 protected:
  void TearDown() override;

  // ---- Start ----
  // Boots the card of platform/hw/codecs by name and makes the panel's process: the stand-in DLL, the
  // installed skin, the English texts and the settings, but no window yet (so a test may script the
  // stand-in or put files first).
  void Boot(const char* card);
  // The main window comes up on its thread: enumeration, the feature pages' start-up defaults, the main
  // handler and its start page.
  void StartPanel();
  // Ends the panel's window and its thread (also done by TearDown); a test may then StartPanel again.
  void StopPanel();

  // Puts a file into the installed skin folder (a page of the test's own, before it is opened).
  void PutSkinFile(const std::u16string& name, const std::string& bytes);

  // ---- Time ----
  static void Settle();
  // Past the main window's next stale-check tick.
  static void RunToNextTick();
  // Runs `work` on the user-interface thread and waits for it.
  void RunOnUi(std::function<void()> work);
  // Starts `work` on the user-interface thread without waiting for its end (work that opens a modal
  // box); `*done` (optional) is set when it has returned.
  void PostOnUi(std::function<void()> work, bool* done = nullptr);

  // ---- Pages and controls ----
  // SwitchPage on the main handler, also for a page no board offers; the page's handler is created by the
  // factory from the page's window name. False when no page came up.
  bool OpenPage(const std::u16string& window, BOOL force = FALSE);
  CLayerWnd* Page();
  IHandler* PageHandler();
  // The page handler's "changed from outside" answer, asked on the user-interface thread.
  bool PageIsStale();
  // Another program's write of `key` makes the page stale, and the page's refresh makes it current again.
  void ExpectSeenFromOutsideThenRefreshed(int code, const std::u16string& key, int32_t value);
  template <typename Handler>
  Handler* PageHandlerAs() {
    return dynamic_cast<Handler*>(PageHandler());
  }
  // The first element of that name, depth first through the main window (pages included).
  CLayerWnd* Element(const std::u16string& name);
  // The element of that name on a page the main handler keeps alive out of the window tree, or null.
  CLayerWnd* KeptElement(const std::u16string& name);
  template <typename Control>
  Control* ControlAs(const std::u16string& name) {
    return dynamic_cast<Control*>(Element(name));
  }
  // A mouse click at the element's centre.
  void Click(const std::u16string& name);
  // A slider's position as its listener is told it (a "SmallChange" with decimals scales the stored one).
  float SliderValue(const std::u16string& name);
  // Presses the slider's thumb and moves the mouse a pixel at a time until the slider's value (as
  // SliderValue) reaches `target` or the nearest the pixels allow, then releases; where the pixels cannot
  // hit the value, the last steps are the slider's arrow keys (it has the focus from the press). The
  // value reached.
  float DragSlider(const std::u16string& name, float target);
  // Clicks into the text box, selects its text and types `text` in its place.
  void Type(const std::u16string& name, const std::u16string& text);
  void PressKey(int virtualKey);
  // The text of a text box or label.
  std::u16string TextOf(const std::u16string& name);
  // Whether the element (which must be there) is visible, and enabled by itself, as the page left it.
  bool Visible(const std::u16string& name);
  bool Enabled(const std::u16string& name);
  // A screenshot of the main window (PNG) below the build's test output folder; its path.
  std::string Screenshot(const std::string& name);
  // The colour of the main window's pixel at the element's centre (0x00RRGGBB).
  COLORREF PixelAt(const std::u16string& name, int dx = 0, int dy = 0);
  // The shown page's texts (labels and pictures with words, named or not) that read `text`, depth first.
  std::vector<CLayerWnd*> TextsReading(const std::u16string& text);
  // The brightest of the main window's pixels inside the element (0x00RRGGBB): on a dark page, the
  // colour its text was drawn in.
  COLORREF BrightestPixelIn(CLayerWnd* element);

  // Starts the shown page's speaker test ("BtnSpeakerTest"), opens the page `other`, and checks that the
  // test stopped and the main handler's player kept no listener.
  void ExpectLeavingStopsTheSpeakerTest(const std::u16string& other);

  // ---- Message boxes ----
  // The message box open over the main window, or null.
  CUIDialog* OpenBox();
  // The text key of the box's message as the page passed it: the language key whose text is shown.
  std::u16string BoxTextKey();
  // Clicks a button of the open box ("BtnClose", "BtnYes", "BtnNo").
  void AnswerBox(const std::u16string& button);

  // ---- The main handler's reports ----
  std::vector<Report> TakeReports();

  // ---- The driver, seen as another program sees it ----
  // A setting of the wave filter's private property set by its name in the program table of
  // tools/cli/settings_table ("eq", "eq.band3", ...), read from the endpoint's wave filter.
  rvpc::SettingValue ReadDriver(int code, const std::string& setting);
  // The same for a field the program table does not name.
  rvpc::SettingValue ReadDriverRecord(int code, const rvpc::SettingSpec& spec);
  // Writes it in the same way (the whole record; the other fields read first).
  void WriteDriver(int code, const std::string& setting, double value);
  // A value the driver saved for the endpoint ("EqEnable", "EqGain"), at most `size` bytes; empty when
  // the driver saved none.
  std::vector<BYTE> SavedSetting(int code, const std::u16string& name, ULONG size);
  // The endpoint's wave filter reference ("SPKOut00Wave") and interface path.
  std::u16string WaveReference(int code);
  std::u16string WavePath(int code);

  // ---- The driver instance, as the panel uses it ----
  // A 4-byte key of the endpoint read through the panel's driver instance on the window thread; -1 when
  // the read fails.
  int32_t Read(int code, LPCWSTR key);
  // The endpoint's channel count ("DevChannelNumControl") written through the panel's driver instance.
  void SetChannels(int code, int channels);

  // ---- The stand-in ----
  // One line of the device script (SetwrightTest_Script); a null value removes it.
  void Script(const std::u16string& section, const std::u16string& key, const char16_t* value);
  // A key's read answers this text (result 0), or fails with `result`.
  void ScriptAnswer(const std::u16string& section, const std::u16string& key, const std::u16string& text);
  void ScriptResult(const std::u16string& section, const std::u16string& key, int result);
  void ClearScript(const std::u16string& section, const std::u16string& key);
  // Writes a key as another program: the change reaches the driver or the stand-in's store and the next
  // look fires event 12. A 4-byte number, a float, or a text.
  void ExternalSet(int code, const std::u16string& key, int32_t value);
  void ExternalSetFloat(int code, const std::u16string& key, float value);
  // Another program's write, then the run past the next stale-check tick, so the page saw it.
  void ExternalSetAndTick(int code, const std::u16string& key, int32_t value);
  // The stand-in's journal of the panel's writes since the last take: "key=value on code" (int32 values).
  std::vector<std::string> TakeWrites();
  void ClearJournal();

  // ---- Sound ----
  // Plays a tone of a tenth of full scale into the endpoint as an application does (48 kHz 16-bit stereo)
  // for `ms` of machine time and records the jack of `converter` (0x02: the front pair); the left channel.
  std::vector<float> PlayToneAndRecord(int code, double hertz, int ms, UCHAR converter = 0x02);
  // Plays the source into the endpoint for `ms` without recording (with RecordOutputJacks).
  void Play(int code, sim::hw::AudioSource* source, int ms);
  // The same with any source (a file: sim::hw::WavFileSource).
  std::vector<float> PlayAndRecord(int code, sim::hw::AudioSource* source, int ms, UCHAR converter = 0x02);
  // Records the capture endpoint as an application does (48 kHz 16-bit stereo) for `ms`; the left channel.
  std::vector<float> CaptureAndRecord(int code, int ms);
  // Plugs `source` into every input jack until FeedInputJacks(nullptr) or the end of the test.
  void FeedInputJacks(std::shared_ptr<sim::hw::AudioSource> source);
  // Records every output jack, merged in the stream's channel order, until StopRecordingJacks, which
  // hands back the frames recorded (interleaved samples, full scale 1.0) and their channel count.
  void RecordOutputJacks();
  std::vector<float> StopRecordingJacks(int* channels = nullptr);
  // RMS level in dB full scale over the second half of a recording.
  static double LevelDb(const std::vector<float>& samples);

  // ---- Access ----
  core_test::CoreMachine& Machine() { return *machine_; }
  CSungladeApp& App() { return *app_; }
  CAppSettings& Settings() { return *settings_; }
  CSungladeDlg* MainWindow() { return window_.get(); }
  CMainHandler* Main();
  CDriverInstance* Driver() { return driver_; }
  PEPROCESS PanelProcess() const { return process_; }
  // A Windows path of the machine as a host path (to read or plant files).
  static std::string HostPath(const std::u16string& windowsPath);
  // Whole-file helpers on the machine's file system (from the panel's process).
  std::string ReadFileBytes(const std::u16string& path);
  void WriteFileBytes(const std::u16string& path, const std::string& bytes);

 private:
  void* Export(const char* name);
  bool EndpointId(int code, void* id);

  std::unique_ptr<core_test::CoreMachine> machine_;
  PEPROCESS process_ = nullptr;
  // The test's own thread runs in the panel's process from Boot to TearDown.
  std::unique_ptr<sim::ProcessScope> scope_;
  ULONG_PTR gdiplusToken_ = 0;
  std::unique_ptr<CSungladeApp> app_;
  std::unique_ptr<CAppSettings> settings_;
  std::unique_ptr<CSungladeDlg> window_;
  CSungladeDlg* listedWindow_ = nullptr;
  CDriverInstance* driver_ = nullptr;
  sim::testing::UiThread ui_;
  std::unique_ptr<rvpc::JackConnection> inputJacks_;
  std::unique_ptr<rvpc::JackConnection> outputJacks_;
  std::shared_ptr<sim::hw::MemoryRecorder> outputRecorder_;
};

// ---- Markup lint ----

// What a handler's tables expect of one element of its page: the markup kind ("Slider", "Button",
// "RadioButton", "CheckBox", "TextBox", "ComboBox", "TextBlock", "Image", "Canvas", "Shape", "PanelVS";
// empty: any kind), the radio group (empty: none asked) and the Tag (empty: none asked).
struct ExpectedElement {
  std::u16string name;
  std::u16string kind;
  std::u16string group;
  std::u16string tag;
};

// Checks the installed page "apo<window>.rvl" of the skin folder: the root's Name is the window name,
// every expected element is there once with its kind, group and Tag, and every "ml_" key of the page
// resolves in the loaded language table. One line per problem; empty when the page passes.
std::vector<std::string> LintPage(const CSungladeApp& app, const std::u16string& window,
                                  const std::vector<ExpectedElement>& expected);
// The same for any markup file of the skin folder (a dialog's) whose root is named `window`.
std::vector<std::string> LintMarkup(const CSungladeApp& app, const std::u16string& file, const std::u16string& window,
                                    const std::vector<ExpectedElement>& expected);

}  // namespace page_kit
