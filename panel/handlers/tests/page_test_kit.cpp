/*
 * Boots a simulated machine with the audio driver, runs the panel's main window on it, and gives
 * page tests ways to work that window and check the result. A test calls Boot, may then change the
 * machine or script the DLL, and calls StartPanel; TearDown undoes both in reverse. The test's
 * thread moves simulated time on while the window runs on its own thread, so work on its objects
 * is handed over through one shared slot and a window timer. Clicks, drags and keys go in as
 * injected desktop input. Results can be read at several levels: the window's elements, the
 * panel's reports, the DLL's journal, the driver's own property records and the sound at the
 * converters or jacks.
 */
#include "panel/handlers/tests/page_test_kit.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>

#include "driver/core/driver_entry.h"
#include "driver/core/tests/wave_test_support.h"
#include "driver/core/settings_store.h"
#include "driver/core/wave_filter_properties.h"
#include "outside/setwright/setwright_test_hooks.h"
#include "panel/profiles/profile_control.h"
#include "panel/shell/driver_instance.h"
#include "panel/shell/main_handler.h"
#include "panel/shell/speaker_test_player.h"
#include "panel/ui/markup/rvl_controller.h"
#include "panel/ui/controls/skin_ctrl.h"
#include "panel/ui/controls/skin_object.h"
#include "panel/ui/controls/skin_slider.h"
#include "panel/ui/controls/skin_textbox.h"
#include "panel/ui/testing/layer_test_support.h"
#include "platform/base/wstring.h"
#include "platform/gui/gdi/display.h"
#include "platform/gui/gdiplus/gdiplus.h"
#include "platform/gui/sim_gui.h"
#include "platform/gui/window.h"
#include "platform/hw/audio_io.h"
#include "platform/hw/codec_description.h"
#include "platform/kernel/pool.h"
#include "platform/kernel/scheduler.h"
#include "platform/portcls/audio_client.h"
#include "platform/portcls/ks.h"
#include "platform/portcls/ks_constants.h"
#include "platform/win32/audio_endpoints.h"
#include "platform/win32/device_io.h"
#include "platform/win32/files.h"
#include "platform/win32/paths.h"
#include "platform/win32/process.h"
#include "platform/win32/sync.h"
#include "platform/win32/thread.h"
#include "tools/cli/setting_requests.h"

namespace page_kit {

using layer_test::ScreenCentreOf;

namespace {

// Boot has to copy the DLL to this path before it asks for the driver instance, because it then
// requires that instance to have its module loaded.
constexpr char16_t kDllPath[] = u"C:\\Program Files\\Driver\\x64\\vista\\Setwright.dll";

// Guards g_reports, which the panel's report hook fills and the test's thread empties.
std::mutex g_reportLock;
// Kept in the order the hook was called. The list belongs to the whole test program, so TearDown
// empties it to keep one test's reports out of the next.
std::vector<Report> g_reports;

// Work waiting for the window's thread. A timer callback is a plain function and can capture
// nothing, so the work travels through this variable. There is one slot: work stored before the
// last one was picked up replaces it.
std::function<void()> g_onUi;

// Copies a folder of the host into the machine, below a Windows path.
void InstallFolder(const std::filesystem::path& from, const std::u16string& to) {
  // Creates missing parent folders too. The result is not looked at, since a folder that exists
  // already is also answered with an error code.
  SHCreateDirectoryExW(nullptr, to.c_str(), nullptr);
  const std::filesystem::path target = sim::ResolveWindowsPath(to).host;
  std::filesystem::copy(from, target,
                        std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
}

void InstallFile(const std::u16string& windowsPath, const char* hostFile) {
  // Keeps the last backslash: a path ending in "\vista\Setwright.dll" gives the folder ending in
  // "\vista\". The folder must exist before copy_file, which creates none.
  const std::u16string folder = windowsPath.substr(0, windowsPath.find_last_of(u'\\') + 1);
  SHCreateDirectoryExW(nullptr, folder.c_str(), nullptr);
  std::filesystem::copy_file(hostFile, sim::ResolveWindowsPath(windowsPath).host,
                             std::filesystem::copy_options::overwrite_existing);
}

// Depth first, a child before its own children, and the first match wins. The starting element
// itself is not compared, so a caller that wants it included has to check it, as Element does for
// the page.
CLayerWnd* FindByName(CLayerWnd* element, const std::u16string& name) {
  if (!element) return nullptr;
  for (int i = 0; i < element->GetChildCount(); ++i) {
    CLayerWnd* child = element->GetChild(i);
    if (child->GetName() == name) return child;
    if (CLayerWnd* found = FindByName(child, name)) return found;
  }
  return nullptr;
}

// Adds matches in tree order, a parent before its children. A null element adds nothing, so a
// missing page gives an empty list. Elements that are no CxSkinCtrl are passed over, but their
// children are still searched.
void CollectTexts(CLayerWnd* element, const std::u16string& text, std::vector<CLayerWnd*>* out) {
  for (int i = 0; element && i < element->GetChildCount(); ++i) {
    CLayerWnd* child = element->GetChild(i);
    if (auto* control = dynamic_cast<CxSkinCtrl*>(child); control && control->GetText() == text) out->push_back(child);
    CollectTexts(child, text, out);
  }
}

// Widens byte by byte, which is right for ASCII alone; here it is given decimal numbers.
std::u16string Utf16(const std::string& text) { return std::u16string(text.begin(), text.end()); }

}  // namespace

// ---- Start ----

void PageTest::Boot(const char* card) {
  // The steps build on each other: the machine with its driver, then the user process, then the
  // drawing library and the application inside it, and the DLL last. A failed assertion leaves
  // Boot but not the test, which is why StartPanel checks for the application again.
  core_test::MachineSetup setup;
  setup.codecFile = sim::hw::CodecDescriptionPath(card);
  machine_ = wave_test::BootWithRecordedFilters(setup);
  ASSERT_NE(machine_, nullptr);
  DefineTessaryResources();
  process_ = sim::CreateUserProcess("Tessary", false);
  // Held until TearDown, so that the rest of Boot and the test's own calls run as the panel's
  // process.
  scope_ = std::make_unique<sim::ProcessScope>(process_);
  Gdiplus::GdiplusStartupInput input;
  ASSERT_EQ(Gdiplus::GdiplusStartup(&gdiplusToken_, &input, nullptr), Gdiplus::Ok);
  app_ = std::make_unique<CSungladeApp>();
  app_->InitFolders();
  // InitFolders has to come first, as the folder members are used from here on. Names are appended
  // to them without a separator.
  InstallFolder(RV_PANEL_STAGE_DIR "/Skin/Sunglade", app_->m_skinFolder);
  InstallFolder(RV_PANEL_STAGE_DIR "/lang", app_->m_moduleFolder + u"lang");
  ASSERT_TRUE(app_->LoadLanguage(u"en-US"));
  SHCreateDirectoryExW(nullptr, (app_->m_dataFolder + u"EffectPlugins").c_str(), nullptr);
  settings_ = std::make_unique<CAppSettings>();
  // The welcome message off, as after its first run; its own tests turn it on.
  settings_->WelcomeMsg = 0;
  // The settings are handed out twice as bare pointers, here and in the application, while
  // settings_ owns them. TearDown has to clear both before it frees the object.
  SetAppSettings(settings_.get());
  app_->m_pSettings = settings_.get();
  app_->m_pRvlController = CRvlController::CreateInstance();
  InstallFile(kDllPath, RV_SETWRIGHT_DLL);
  driver_ = CDriverInstance::GetInstance();
  ASSERT_NE(driver_->Module(), nullptr);
  app_->m_pDriverInstance = driver_;
  // Set before any window exists, so reports made while the panel starts are recorded as well. A
  // test that wants just its own reports calls TakeReports first to drop those.
  CMainHandler::SetReportHook([](const std::u16string& key, BOOL refresh) {
    std::lock_guard<std::mutex> hold(g_reportLock);
    g_reports.push_back({key, refresh});
  });
}

void PageTest::StartPanel() {
  ASSERT_NE(app_, nullptr) << "Boot first";
  // Separate from Boot so that a test can set the codec's inputs, the system version or scripted
  // answers before the panel first reads them. After StopPanel it can be called again on the same
  // machine, which shows what a second start does.
  sim::ProcessScope scope(process_);
  window_ = std::make_unique<CSungladeDlg>();
  app_->m_pMainDlg = window_.get();
  // DoModal does not return until the window closes, so it needs a thread of its own.
  ui_.Start([this] { window_->DoModal(); });
  // Gives up after five simulated seconds without failing by itself; the assertion below decides
  // whether the window came up.
  sim::RunUntil([&] { return window_->m_hWnd && ::IsWindowVisible(window_->m_hWnd); }, sim::Seconds(5));
  // The stand-in's first look (every 250 ms) takes what another program's change is compared with.
  sim::RunFor(sim::Ms(300));
  ASSERT_TRUE(window_->m_hWnd && ::IsWindow(window_->m_hWnd)) << "the main window did not come up";
}

void PageTest::StopPanel() {
  if (!ui_) return;
  sim::ProcessScope scope(process_);
  // Boxes are cancelled before the main window is told to exit, the latest first. If the same box
  // is still on top after its cancel, the loop ends instead of running forever.
  while (CUIDialog* box = OpenBox()) {
    ::PostMessageW(box->m_hWnd, WM_COMMAND, IDCANCEL, 0);
    Settle();
    if (OpenBox() == box) break;
  }
  if (window_ && window_->m_hWnd) {
    ::PostMessageW(window_->m_hWnd, WM_COMMAND, kCmdExit, 0);
    Settle();
  }
  ui_.Stop();
  // Its skin objects go while the process and the drawing library are still there.
  window_.reset();
  app_->m_pMainDlg = nullptr;
}

void PageTest::TearDown() {
  // The jack connections go while the codec they are attached to still exists. The output
  // connection was given a bare pointer to the recorder, so it has to go before the recorder does.
  inputJacks_.reset();
  outputJacks_.reset();
  outputRecorder_.reset();
  // Tests that boot several times call TearDown themselves, and the fixture then calls it once
  // more. process_ is null by then, so the second pass skips the panel's part.
  if (process_) {
    StopPanel();
    {
      // The panel's objects are released inside their own process, and bare pointers are cleared
      // before the objects they point to are freed.
      sim::ProcessScope scope(process_);
      CMainHandler::SetReportHook(nullptr);
      if (app_) {
        app_->m_pDriverInstance = nullptr;
        if (app_->m_pRvlController) app_->m_pRvlController->Release();
        app_->m_pRvlController = nullptr;
        app_->m_pSettings = nullptr;
      }
      if (CDriverInstance* instance = CDriverInstance::PeekInstance()) instance->Release();
      driver_ = nullptr;
      SetAppSettings(nullptr);
      settings_.reset();
      app_.reset();
      if (CProfileControl* profiles = CProfileControl::GetInstance()) profiles->Release();
      // GDI+ objects must be gone before the library shuts down, so this comes after the
      // application and the profiles are released.
      Gdiplus::GdiplusShutdown(gdiplusToken_);
    }
    // The test's thread has to leave the process before the process is ended.
    scope_.reset();
    sim::EndUserProcess(process_);
    process_ = nullptr;
  }
  machine_.reset();
  wave_test::Filters().clear();
  SetEndpointMiniportCreators(nullptr, nullptr);
  {
    std::lock_guard<std::mutex> hold(g_reportLock);
    g_reports.clear();
  }
  // Comes last, once the panel, the process and the machine are gone, so that whatever is still
  // allocated from the pool counts as a leak.
  EXPECT_EQ(sim::PoolLeakReport(), "");
}

void PageTest::PutSkinFile(const std::u16string& name, const std::string& bytes) {
  WriteFileBytes(app_->m_skinFolder + name, bytes);
}

// ---- Time ----

void PageTest::Settle() { sim::RunFor(sim::Ms(20)); }

// One full check period and 40 ms more: wherever in the period the call starts, a tick falls
// within it and its handler has time to finish.
void PageTest::RunToNextTick() { sim::RunFor(sim::Ms(kStaleCheckPeriodMs + 40)); }

void PageTest::RunOnUi(std::function<void()> work) {
  // Runs the work in a timer callback on the window's thread and moves simulated time on until it
  // is done. Because the call waits, the work may capture the caller's locals by reference, which
  // is how tests bring results out.
  ASSERT_NE(window_, nullptr);
  bool done = false;
  g_onUi = [&] {
    work();
    done = true;
  };
  ::SetTimer(window_->m_hWnd, 4711, 1, [](HWND w, UINT, UINT_PTR id, DWORD) {
    ::KillTimer(w, id);
    // The work is taken out of the slot before it runs, so the slot is free again if the work
    // blocks or hands over something itself. The timer is stopped first because it would otherwise
    // repeat every millisecond.
    std::function<void()> run = std::move(g_onUi);
    g_onUi = nullptr;
    if (run) run();
  });
  sim::RunUntil([&] { return done; }, sim::Seconds(5));
  Settle();
  ASSERT_TRUE(done) << "the window's thread did not run the work";
}

void PageTest::PostOnUi(std::function<void()> work, bool* done) {
  // Unlike RunOnUi this does not wait for the work to end, so it suits work that blocks, such as
  // opening a modal box. Whatever the work captures, and the flag behind done, must live until it
  // has finished. The timer has its own number because setting a timer with the same number on the
  // same window would replace the other one.
  ASSERT_NE(window_, nullptr);
  if (done) *done = false;
  g_onUi = [work = std::move(work), done] {
    work();
    if (done) *done = true;
  };
  ::SetTimer(window_->m_hWnd, 4712, 1, [](HWND w, UINT, UINT_PTR id, DWORD) {
    ::KillTimer(w, id);
    std::function<void()> run = std::move(g_onUi);
    g_onUi = nullptr;
    if (run) run();
  });
  Settle();
}

// ---- Pages and controls ----

CMainHandler* PageTest::Main() { return window_ ? window_->GetMainHandler() : nullptr; }

bool PageTest::OpenPage(const std::u16string& window, BOOL force) {
  // Success is judged by the page that is current afterwards, not by the call to switch, so a
  // switch that ends on another page or on none gives false.
  if (!Main()) return false;
  RunOnUi([&] { Main()->SwitchPage(window, force); });
  Settle();
  return Main()->GetCurrentPage() != nullptr && Main()->GetCurrentPageName() == window;
}

CLayerWnd* PageTest::Page() { return Main() ? Main()->GetCurrentPage() : nullptr; }

IHandler* PageTest::PageHandler() {
  // Null when no page is open or the page's element has no skin object.
  CLayerWnd* page = Page();
  CxSkinObject* object = page ? CxSkinObject::OfElement(page) : nullptr;
  return object ? object->GetHandler() : nullptr;
}

bool PageTest::PageIsStale() {
  // Needs an open page with a handler. The question is asked on the window's thread, as the panel
  // itself would ask it.
  BOOL stale = FALSE;
  RunOnUi([&] { stale = PageHandler()->IsStale(); });
  return stale != FALSE;
}

void PageTest::ExpectSeenFromOutsideThenRefreshed(int code, const std::u16string& key, int32_t value) {
  // The value must differ from what the page last read, or the first expectation fails.
  // OnInitialize stands for the refresh the panel would make, after which the page must agree with
  // the driver again.
  const std::string name = sim::Utf16ToUtf8(key);
  ExternalSet(code, key, value);
  EXPECT_TRUE(PageIsStale()) << name;
  RunOnUi([&] { PageHandler()->OnInitialize(); });
  EXPECT_FALSE(PageIsStale()) << name << " after the refresh";
}

CLayerWnd* PageTest::Element(const std::u16string& name) {
  // The current page is searched before the whole window, so a name used in both means the page's
  // element. The page's own name is found as well.
  if (!window_) return nullptr;
  if (CLayerWnd* page = Page()) {
    if (page->GetName() == name) return page;
    if (CLayerWnd* found = FindByName(page, name)) return found;
  }
  return FindByName(&window_->GetRoot(), name);
}

CLayerWnd* PageTest::KeptElement(const std::u16string& name) {
  if (!Main()) return nullptr;
  // The list of kept pages has no count here; the first null page ends it.
  for (size_t i = 0; CLayerWnd* kept = Main()->GetCachedPage(i); ++i) {
    if (kept->GetName() == name) return kept;
    if (CLayerWnd* found = FindByName(kept, name)) return found;
  }
  return nullptr;
}

void PageTest::Click(const std::u16string& name) {
  CLayerWnd* element = Element(name);
  ASSERT_NE(element, nullptr) << sim::Utf16ToUtf8(name);
  // The click is injected at a place on the screen, not sent to the element, so whatever window or
  // element lies on top there receives it.
  const POINT p = ScreenCentreOf(window_->m_hWnd, element);
  sim::gui::InjectClick(p.x, p.y);
  Settle();
}

float PageTest::SliderValue(const std::u16string& name) {
  auto* slider = ControlAs<CxSkinSlider>(name);
  if (!slider) return 0;
  // With a scale of 2 or more the position is a multiple of the value: position 245 at scale 10 is
  // 24.5. With scale 0 or 1 the position is the value itself.
  const unsigned scale = slider->GetScale();
  return scale >= 2 ? slider->GetPos() / static_cast<float>(scale) : slider->GetPos();
}

float PageTest::DragSlider(const std::u16string& name, float target) {
  // Drags the thumb pixel by pixel until the value is reached or passed, lets go, and makes up the
  // rest with arrow keys. It returns the value reached, which may not be the target, so the caller
  // has to compare it.
  auto* slider = ControlAs<CxSkinSlider>(name);
  EXPECT_NE(slider, nullptr) << sim::Utf16ToUtf8(name);
  if (!slider) return 0;
  RECT host{};
  slider->GetHostRect(&host);
  POINT p = layer_test::ThumbScreenCentreOf(window_->m_hWnd, slider);
  sim::gui::InjectMouseMove(p.x, p.y);
  sim::gui::InjectMouseButton(sim::gui::MouseButton::Left, true);
  Settle();
  const bool vertical = (host.bottom - host.top) > (host.right - host.left);
  auto move = [&](int towardsHigher) {
    // Up the screen is higher on a vertical slider, right on a horizontal one.
    if (vertical) p.y -= towardsHigher;
    else p.x += towardsHigher;
    sim::gui::InjectMouseMove(p.x, p.y);
    Settle();
  };
  // The value may stay the same over several pixels when the slider moves in steps, so the drag
  // gives up only after 40 moves without a change, as at the end of the track. The 4000 tries
  // bound the whole drag.
  int still = 0;
  for (int tries = 0; tries < 4000 && still < 40; ++tries) {
    const float value = SliderValue(name);
    if (std::fabs(value - target) < 1e-4f) break;
    const int direction = value < target ? 1 : -1;
    move(direction);
    const float now = SliderValue(name);
    still = now == value ? still + 1 : 0;
    // With target 12, a move from 10 to 15 has gone past and is 3 away where 10 was 2 away, so the
    // thumb goes back one pixel. A move from 10 to 14 is equally far and stays.
    const bool past = direction > 0 ? now > target : now < target;
    if (past) {
      // The nearer of the last two values.
      if (std::fabs(now - target) > std::fabs(value - target)) move(-direction);
      break;
    }
  }
  sim::gui::InjectMouseButton(sim::gui::MouseButton::Left, false);
  Settle();
  // Handles values that lie between two pixels. It stops when the target is met, when a key
  // changes nothing, or when a key steps over the target, so it cannot swing back and forth around
  // it.
  for (int keys = 0; keys < 50; ++keys) {
    const float value = SliderValue(name);
    if (std::fabs(value - target) < 1e-4f) break;
    PressKey(value < target ? VK_UP : VK_DOWN);
    const float now = SliderValue(name);
    if (now == value || (value < target ? now > target + 1e-4f : now < target - 1e-4f)) break;
  }
  return SliderValue(name);
}

void PageTest::Type(const std::u16string& name, const std::u16string& text) {
  // The click gives the box the focus. The old text is selected and deleted before the new text is
  // typed, so an empty text clears the box.
  Click(name);
  sim::gui::InjectKey(VK_CONTROL, true);
  sim::gui::InjectKeyStroke('A');
  sim::gui::InjectKey(VK_CONTROL, false);
  Settle();
  sim::gui::InjectKeyStroke(VK_DELETE);
  sim::gui::InjectText(text);
  Settle();
}

void PageTest::PressKey(int virtualKey) {
  sim::gui::InjectKeyStroke(virtualKey);
  Settle();
}

std::u16string PageTest::TextOf(const std::u16string& name) {
  // A name that is not found reads as empty text, just like an empty control, so a check for empty
  // text does not prove that the control exists.
  if (auto* box = ControlAs<CxSkinTextBox>(name)) return box->GetText();
  if (auto* control = ControlAs<CxSkinCtrl>(name)) return control->GetText();
  return {};
}

std::string PageTest::Screenshot(const std::string& name) {
  const std::string path = (std::filesystem::current_path() / "page_shots" / (name + ".png")).string();
  // An error while creating the folder is not checked here; it shows up as a failed write below.
  // The picture is cut from the desktop, so boxes lying over the window are in it.
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
  RECT r{};
  ::GetWindowRect(window_->m_hWnd, &r);
  EXPECT_TRUE(sim::gui::WritePng(sim::gui::Crop(sim::gui::DesktopSnapshot(), r), path)) << path;
  return path;
}

COLORREF PageTest::PixelAt(const std::u16string& name, int dx, int dy) {
  CLayerWnd* element = Element(name);
  if (!element) return CLR_INVALID;
  POINT p = ScreenCentreOf(window_->m_hWnd, element);
  const sim::gui::Image desktop = sim::gui::DesktopSnapshot();
  p.x += dx;
  p.y += dy;
  if (p.x < 0 || p.y < 0 || p.x >= desktop.width || p.y >= desktop.height) return CLR_INVALID;
  // The top byte is masked off so that the result can be compared with plain RGB colours. It
  // therefore cannot equal CLR_INVALID, which stands for a missing element or a point off the
  // desktop.
  return desktop.At(p.x, p.y) & 0x00FFFFFFu;
}

std::vector<CLayerWnd*> PageTest::TextsReading(const std::u16string& text) {
  std::vector<CLayerWnd*> found;
  CollectTexts(Page(), text, &found);
  return found;
}

COLORREF PageTest::BrightestPixelIn(CLayerWnd* element) {
  if (!element || !window_) return CLR_INVALID;
  RECT r{};
  element->GetHostRect(&r);
  POINT corner{r.left, r.top};
  ::ClientToScreen(window_->m_hWnd, &corner);
  const sim::gui::Image desktop = sim::gui::DesktopSnapshot();
  COLORREF best = 0;
  // Starts below zero so that even a black pixel is taken as the first best. Brightness is the sum
  // of the three channels, 0 to 765, and the first of equal pixels wins. For text on a dark ground
  // this finds the full text colour rather than the dimmer smoothed edges. An area wholly off the
  // desktop gives black.
  int bestSum = -1;
  for (int y = std::max<LONG>(corner.y, 0); y < std::min<LONG>(corner.y + r.bottom - r.top, desktop.height); ++y)
    for (int x = std::max<LONG>(corner.x, 0); x < std::min<LONG>(corner.x + r.right - r.left, desktop.width); ++x) {
      const COLORREF pixel = desktop.At(x, y) & 0x00FFFFFFu;
      const int sum = int(pixel & 0xFF) + int((pixel >> 8) & 0xFF) + int((pixel >> 16) & 0xFF);
      if (sum > bestSum) best = pixel, bestSum = sum;
    }
  return best;
}

// ---- Message boxes ----

CUIDialog* PageTest::OpenBox() {
  if (!window_) return nullptr;
  const auto& open = window_->GetChildDialogs();
  // The last dialog in the list is taken as the one on top.
  return open.empty() ? nullptr : open.back();
}

std::u16string PageTest::BoxTextKey() {
  if (!OpenBox() || !app_->m_pLanguageTable) return {};
  // Works back from the text shown to its key in the language table, so tests can name a message
  // without repeating its wording. If several keys share the text, the first in the table's order
  // is returned.
  const std::u16string text = app_->GetLanguageString(u"ml_Message_Text");
  // The box's own entry holds the text too.
  for (const auto& [key, value] : *app_->m_pLanguageTable)
    if (value == text && key != u"ml_Message_Text") return key;
  return {};
}

void PageTest::AnswerBox(const std::u16string& button) {
  CUIDialog* box = OpenBox();
  ASSERT_NE(box, nullptr);
  // Searched in the box's own tree and placed by the box's own window, since Element and Click
  // look in the main window.
  CLayerWnd* control = FindByName(&box->GetRoot(), button);
  ASSERT_NE(control, nullptr) << sim::Utf16ToUtf8(button);
  const POINT p = ScreenCentreOf(box->m_hWnd, control);
  sim::gui::InjectClick(p.x, p.y);
  Settle();
}

// ---- Reports ----

std::vector<Report> PageTest::TakeReports() {
  // Taking and emptying happen under one lock, so a report arriving meanwhile goes into the next
  // call's list and is neither lost nor returned twice.
  std::lock_guard<std::mutex> hold(g_reportLock);
  std::vector<Report> taken;
  taken.swap(g_reports);
  return taken;
}

// ---- The driver ----

std::vector<BYTE> PageTest::SavedSetting(int code, const std::u16string& name, ULONG size) {
  // The endpoint's reference string is matched with the filters' subdevice names to find the
  // filter, whose key then selects the stored setting. This reads the settings store directly,
  // without the panel or the DLL. An empty result means no such filter or a failed read.
  const std::u16string reference = WaveReference(code);
  for (CKernelLibWaveCyclic* filter : wave_test::Filters()) {
    PWSTR filterName = nullptr;
    if (!NT_SUCCESS(filter->GetSubdeviceName(&filterName)) || !filterName || reference != filterName) continue;
    std::vector<BYTE> value(size, 0);
    if (!NT_SUCCESS(SettingsReadWriteIndexed(machine_->Fdo(), kSettingsRead, value.data(), size, name.c_str(),
                                             filter->EndpointKey())))
      return {};
    return value;
  }
  return {};
}

std::u16string PageTest::WaveReference(int code) {
  // Playback endpoints are looked through before recording ones; an unknown code gives an empty
  // string.
  for (bool capture : {false, true})
    for (const sim::SystemEndpoint& e : sim::ListSystemEndpoints(capture))
      if (static_cast<int>(e.kind) == code) return e.reference;
  return {};
}

std::u16string PageTest::WavePath(int code) {
  for (bool capture : {false, true})
    for (const sim::SystemEndpoint& e : sim::ListSystemEndpoints(capture))
      if (static_cast<int>(e.kind) == code) return e.wavePath;
  return {};
}

namespace {

// A private-set request from a process of its own, as any other program sends it.
bool OtherProgramRequest(const std::u16string& path, ULONG id, ULONG verb, std::vector<BYTE>* bytes) {
  // Each request gets a new process, and the handle is closed before that process ends. The byte
  // buffer is both what is sent and what comes back, so it must already have the size the property
  // expects.
  PEPROCESS other = sim::CreateUserProcess("other", false);
  bool ok = false;
  {
    sim::ProcessScope scope(other);
    HANDLE filter = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 3, nullptr, OPEN_EXISTING, 0, nullptr);
    if (filter != INVALID_HANDLE_VALUE) {
      KSPROPERTY request{KSPROPSETID_RvPrivate, id, verb};
      DWORD returned = 0;
      ok = DeviceIoControl(filter, IOCTL_KS_PROPERTY, &request, sizeof request, bytes->data(),
                           static_cast<DWORD>(bytes->size()), &returned, nullptr) != FALSE;
      CloseHandle(filter);
    }
  }
  sim::EndUserProcess(other);
  return ok;
}

bool ReadRecordOf(const std::u16string& path, const rvpc::SettingSpec& spec, std::vector<BYTE>* record) {
  // Some settings need a set request first that announces which entry is meant. The get then has
  // to carry the bytes that came back from that request, so the two cannot be swapped.
  rvpc::ReadSteps steps = rvpc::ReadRequest(spec);
  if (steps.announce) {
    if (!OtherProgramRequest(path, steps.announce->id, KSPROPERTY_TYPE_SET, &steps.announce->bytes)) return false;
    steps.get.bytes = steps.announce->bytes;
  }
  if (!OtherProgramRequest(path, steps.get.id, KSPROPERTY_TYPE_GET, &steps.get.bytes)) return false;
  *record = std::move(steps.get.bytes);
  return true;
}

}  // namespace

// Asks the driver through its property interface, past the panel and the DLL, so it shows what
// really reached the driver.
rvpc::SettingValue PageTest::ReadDriver(int code, const std::string& setting) {
  const rvpc::SettingSpec* spec = rvpc::FindSetting(setting);
  EXPECT_NE(spec, nullptr) << setting;
  if (!spec) return {};
  std::vector<BYTE> record;
  EXPECT_TRUE(ReadRecordOf(WavePath(code), *spec, &record)) << setting << " on " << code;
  return rvpc::ValueInRecord(*spec, record);
}

rvpc::SettingValue PageTest::ReadDriverRecord(int code, const rvpc::SettingSpec& spec) {
  std::vector<BYTE> record;
  EXPECT_TRUE(ReadRecordOf(WavePath(code), spec, &record)) << spec.name << " on " << code;
  return rvpc::ValueInRecord(spec, record);
}

void PageTest::WriteDriver(int code, const std::string& setting, double value) {
  const rvpc::SettingSpec* spec = rvpc::FindSetting(setting);
  ASSERT_NE(spec, nullptr) << setting;
  std::vector<BYTE> current;
  // The present record is read first because WriteRequest builds the new one from it.
  ASSERT_TRUE(ReadRecordOf(WavePath(code), *spec, &current)) << setting;
  rvpc::SettingValue wanted;
  wanted.spec = spec;
  wanted.number = value;
  rvpc::PropertyRecord request = rvpc::WriteRequest(wanted, current);
  ASSERT_TRUE(OtherProgramRequest(WavePath(code), request.id, KSPROPERTY_TYPE_SET, &request.bytes)) << setting;
}

// ---- The stand-in ----

void* PageTest::Export(const char* name) {
  // The pointer is cast without a check, so each caller's function type has to match the DLL's
  // export exactly. Null means no driver, no module or no such export.
  return driver_ && driver_->Module() ? reinterpret_cast<void*>(GetProcAddress(driver_->Module(), name)) : nullptr;
}

void PageTest::Script(const std::u16string& section, const std::u16string& key, const char16_t* value) {
  using ScriptFn = int (*)(const WCHAR*, const WCHAR*, const WCHAR*);
  auto script = reinterpret_cast<ScriptFn>(Export("SetwrightTest_Script"));
  ASSERT_NE(script, nullptr);
  // The script has to be set in the panel's process, as that is where the panel uses the DLL. A
  // null value removes an entry, which ClearScript relies on.
  sim::ProcessScope scope(process_);
  script(section.c_str(), key.c_str(), value);
}

void PageTest::ScriptAnswer(const std::u16string& section, const std::u16string& key, const std::u16string& text) {
  Script(section, u"Answer." + key, text.c_str());
}

void PageTest::ScriptResult(const std::u16string& section, const std::u16string& key, int result) {
  // For example, key Enable_ENC_LFX with result 5 becomes the entry "Result.Enable_ENC_LFX" with
  // the text "5".
  Script(section, u"Result." + key, Utf16(std::to_string(result)).c_str());
}

void PageTest::ClearScript(const std::u16string& section, const std::u16string& key) {
  Script(section, u"Answer." + key, nullptr);
  Script(section, u"Result." + key, nullptr);
}

bool PageTest::EndpointId(int code, void* id) {
  using DeviceFn = int (*)(int32_t, int32_t, void*);
  // Goes through both data flows by index until the endpoint code matches; the first failing index
  // ends a flow, and 64 bounds it in case none fails. The caller's id must have room for a whole
  // SetwrightDeviceId.
  auto device = reinterpret_cast<DeviceFn>(Export("GetDeviceById"));
  if (!device) return false;
  sim::ProcessScope scope(process_);
  for (int flow = 0; flow < 2; ++flow)
    for (int index = 0; index < 64; ++index) {
      SetwrightDeviceId found{};
      if (device(flow, index, &found) != 0) break;
      if (static_cast<int>(found.EndpointCode) == code) {
        std::memcpy(id, &found, sizeof found);
        return true;
      }
    }
  return false;
}

void PageTest::ExternalSet(int code, const std::u16string& key, int32_t value) {
  using SetFn = int (*)(SetwrightDeviceId, const WCHAR*, const void*, const void*);
  // Changes a value as another program would, without telling the panel, which has to notice by
  // its own checks. The value is passed as 32 bits; ExternalSetFloat uses this to send a float's
  // bits.
  auto set = reinterpret_cast<SetFn>(Export("SetwrightTest_ExternalSet"));
  ASSERT_NE(set, nullptr);
  SetwrightDeviceId id{};
  ASSERT_TRUE(EndpointId(code, &id)) << code;
  sim::ProcessScope scope(process_);
  ASSERT_EQ(set(id, key.c_str(), &value, nullptr), 0) << sim::Utf16ToUtf8(key);
}

void PageTest::ExpectLeavingStopsTheSpeakerTest(const std::u16string& other) {
  Click(u"BtnSpeakerTest");
  bool started = false;
  RunOnUi([&] { started = Main()->GetSpeakerTestPlayer()->IsSequence(); });
  // Without this check a speaker test that never started would pass the expectations at the end.
  ASSERT_TRUE(started);
  ASSERT_TRUE(OpenPage(other));
  bool stillPlaying = true;
  bool stillListening = true;
  RunOnUi([&] {
    stillPlaying = Main()->GetSpeakerTestPlayer()->IsPlaying();
    stillListening = Main()->GetSpeakerTestPlayer()->m_listener != nullptr;
  });
  EXPECT_FALSE(stillPlaying);
  EXPECT_FALSE(stillListening);
}

bool PageTest::Visible(const std::u16string& name) {
  CLayerWnd* element = Element(name);
  // A missing element fails the test besides giving false, so a misspelt name cannot satisfy a
  // check that something is hidden.
  EXPECT_NE(element, nullptr) << sim::Utf16ToUtf8(name);
  return element && element->IsVisible();
}

bool PageTest::Enabled(const std::u16string& name) {
  CLayerWnd* element = Element(name);
  EXPECT_NE(element, nullptr) << sim::Utf16ToUtf8(name);
  bool enabled = false;
  if (element) RunOnUi([&] { enabled = element->IsEnabled(FALSE) != FALSE; });
  return enabled;
}

int32_t PageTest::Read(int code, LPCWSTR key) {
  // Goes through the panel's driver instance, unlike ReadDriver. A failed read gives -1, which
  // cannot be told from a stored -1.
  int32_t value = -1;
  RunOnUi([&] {
    void* buffer = &value;
    if (driver_->GetPropertyOnEndpoint(code, key, &buffer, 1, 4, nullptr, 0, 0, 0, 0) != 0) value = -1;
  });
  return value;
}

void PageTest::SetChannels(int code, int channels) {
  int32_t value = channels;
  RunOnUi([&] {
    // Inside the lambda a failed assertion marks the test as failed but leaves only the lambda;
    // the test goes on.
    ASSERT_EQ(driver_->SetPropertyOnEndpoint(code, u"DevChannelNumControl", &value, 1, 2, nullptr, 0, 0), 0);
  });
}

void PageTest::ExternalSetFloat(int code, const std::u16string& key, float value) {
  // The bits are copied, not converted: 20.0 becomes 0x41A00000, not 20.
  int32_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  ExternalSet(code, key, bits);
}

void PageTest::ExternalSetAndTick(int code, const std::u16string& key, int32_t value) {
  ExternalSet(code, key, value);
  // The stand-in looks within 500 ms; the window's check follows at its next tick.
  sim::RunFor(sim::Ms(600));
  RunToNextTick();
}

std::vector<std::string> PageTest::TakeWrites() {
  using CountFn = int (*)();
  using EntryFn = int (*)(int, SetwrightJournalEntry*);
  auto count = reinterpret_cast<CountFn>(Export("SetwrightTest_JournalCount"));
  auto entry = reinterpret_cast<EntryFn>(Export("SetwrightTest_JournalEntry"));
  std::vector<std::string> writes;
  if (!count || !entry) return writes;
  sim::ProcessScope scope(process_);
  const int n = count();
  for (int i = 0; i < n; ++i) {
    SetwrightJournalEntry e{};
    entry(i, &e);
    // Reads and other calls are in the journal too and are left out here. An entry comes out like
    // "Enable_ENC_LFX=1 on 10", with the endpoint code last.
    if (!e.set || std::u16string(e.call) != u"PropertyControl") continue;
    int32_t value = 0;
    // The first four bytes are shown as an integer whatever the type, so a float of 20.0 reads
    // 1101684736, while 0.0 reads 0.
    std::memcpy(&value, e.value, sizeof value);
    writes.push_back(sim::Utf16ToUtf8(e.name) + "=" + std::to_string(value) + " on " +
                     std::to_string(e.id.EndpointCode));
  }
  // Emptied after reading, so the next call returns later writes alone.
  ClearJournal();
  return writes;
}

void PageTest::ClearJournal() {
  using ClearFn = void (*)();
  if (auto clear = reinterpret_cast<ClearFn>(Export("SetwrightTest_ClearJournal"))) {
    sim::ProcessScope scope(process_);
    clear();
  }
}

// ---- Sound ----

std::vector<float> PageTest::PlayToneAndRecord(int code, double hertz, int ms, UCHAR converter) {
  sim::hw::ToneSource tone(hertz, 0.1);
  return PlayAndRecord(code, &tone, ms, converter);
}

void PageTest::Play(int code, sim::hw::AudioSource* source, int ms) {
  sim::AudioClientOptions options;
  options.referenceString = WaveReference(code);
  options.format = sim::MakeAudioFormat(sim::FormatRecord::WaveFormatEx, WAVE_FORMAT_PCM, 48000, 16, 2);
  std::unique_ptr<sim::AudioClient> client;
  EXPECT_EQ(sim::AudioClient::Open(options, &client), STATUS_SUCCESS);
  if (!client) return;
  // The source is a bare pointer and has to live until the stream has stopped.
  EXPECT_EQ(client->StartRender(source), STATUS_SUCCESS);
  sim::RunFor(sim::Ms(ms));
  EXPECT_EQ(client->Stop(), STATUS_SUCCESS);
}

std::vector<float> PageTest::PlayAndRecord(int code, sim::hw::AudioSource* source, int ms, UCHAR converter) {
  // The recorder is attached before playing starts, so the beginning of the sound is recorded too.
  // The result holds the left channel alone.
  auto recorder = wave_test::RecordConverter(*machine_, converter);
  Play(code, source, ms);
  return wave_test::LeftChannel(recorder->Format(), recorder->Data());
}

std::vector<float> PageTest::CaptureAndRecord(int code, int ms) {
  sim::AudioClientOptions options;
  options.capture = true;
  options.referenceString = WaveReference(code);
  // Callers that count samples depend on this rate: at 48000 Hz a block of 10 ms is 480 samples.
  options.format = sim::MakeAudioFormat(sim::FormatRecord::WaveFormatEx, WAVE_FORMAT_PCM, 48000, 16, 2);
  std::unique_ptr<sim::AudioClient> client;
  EXPECT_EQ(sim::AudioClient::Open(options, &client), STATUS_SUCCESS);
  if (!client) return {};
  sim::hw::MemoryRecorder recorder;
  EXPECT_EQ(client->StartCapture(&recorder), STATUS_SUCCESS);
  sim::RunFor(sim::Ms(ms));
  EXPECT_EQ(client->Stop(), STATUS_SUCCESS);
  return wave_test::LeftChannel(recorder.Format(), recorder.Data());
}

void PageTest::FeedInputJacks(std::shared_ptr<sim::hw::AudioSource> source) {
  // The old connection is removed before the new one is made; assigning directly would have both
  // attached for a moment. A null source just unplugs the jacks.
  inputJacks_.reset();
  if (source) inputJacks_ = std::make_unique<rvpc::JackConnection>(machine_->Codec(), std::move(source));
}

void PageTest::RecordOutputJacks() {
  outputJacks_.reset();
  outputRecorder_ = std::make_shared<sim::hw::MemoryRecorder>();
  // The connection gets a bare pointer, so outputRecorder_ has to keep the recorder alive for as
  // long as the connection exists.
  outputJacks_ = std::make_unique<rvpc::JackConnection>(machine_->Codec(), outputRecorder_.get());
}

std::vector<float> PageTest::StopRecordingJacks(int* channels) {
  // Unplugged before the data is read, so that nothing more is added to it. The samples of all
  // channels come back interleaved, and channels tells how to split them. Without a running
  // recording the result is empty and channels is left as it was.
  outputJacks_.reset();
  std::vector<float> samples;
  if (!outputRecorder_) return samples;
  const sim::hw::PcmFormat format = outputRecorder_->Format();
  const std::vector<BYTE> data = outputRecorder_->Data();
  const USHORT bytes = static_cast<USHORT>(format.containerBits / 8);
  if (channels) *channels = format.channels;
  // The test for zero bytes matters when the format was never set: the position would not advance
  // and the loop would not end. Dividing by 2^31 maps full scale to -1.0 up to just under 1.0.
  for (size_t at = 0; bytes && at + bytes <= data.size(); at += bytes)
    samples.push_back(static_cast<float>(sim::hw::ReadSample(data.data() + at, format.containerBits) / 2147483648.0));
  outputRecorder_.reset();
  return samples;
}

double PageTest::LevelDb(const std::vector<float>& samples) {
  double sum = 0;
  size_t n = 0;
  // Only the second half counts, which leaves out the start of the stream while it settles. A
  // steady 0.1 gives a mean square of 0.01, so -20 dB; a sine of amplitude 0.1 gives about -23 dB.
  // The tiny addend keeps the logarithm finite, so silence reads -300 dB, the same as no samples.
  for (size_t i = samples.size() / 2; i < samples.size(); ++i, ++n) sum += double(samples[i]) * samples[i];
  return n ? 10.0 * std::log10(sum / double(n) + 1e-30) : -300.0;
}

// ---- Files ----

std::string PageTest::HostPath(const std::u16string& windowsPath) {
  return sim::ResolveWindowsPath(windowsPath).host.string();
}

std::string PageTest::ReadFileBytes(const std::u16string& path) {
  sim::ProcessScope scope(process_);
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  // A missing file gives this marker rather than an empty string, so it can be told from an empty
  // file.
  if (file == INVALID_HANDLE_VALUE) return "<missing>";
  std::string bytes;
  char buffer[4096];
  DWORD read = 0;
  while (ReadFile(file, buffer, sizeof buffer, &read, nullptr) && read > 0) bytes.append(buffer, read);
  CloseHandle(file);
  return bytes;
}

void PageTest::WriteFileBytes(const std::u16string& path, const std::string& bytes) {
  sim::ProcessScope scope(process_);
  // Replaces the whole content of an existing file. The folder must exist already, otherwise the
  // call fails and the assertion reports it.
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  CloseHandle(file);
}

}  // namespace page_kit
