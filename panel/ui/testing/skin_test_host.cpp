/*
 * Runs a skinned dialog on a simulated desktop and records what reaches it. Constructing the host
 * creates the dialog, attaches a handler that turns notifications into text lines in a vector
 * shared with the host, and pumps until nothing is due. The input methods inject events into the
 * window manager and then pump, so the effects have arrived when they return; the two Queue
 * methods inject without pumping. A host belongs between the fixture's SetUp and TearDown, because
 * it needs the resources, process and GDI+ started there. Probe controls keep their own events and
 * also write to one journal common to all probes.
 */
#include "panel/ui/testing/skin_test_host.h"

#include "panel/ui/controls/skin_resources.h"

#include <cairo.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "panel/ui/handler_interface.h"
#include "panel/ui/controls/skin_exception.h"
#include "platform/base/wstring.h"
#include "platform/gui/clipboard.h"
#include "platform/gui/gdiplus/gdiplus.h"
#include "platform/gui/input.h"
#include "platform/gui/resources.h"
#include "platform/gui/sim_gui.h"
#include "platform/kernel/scheduler.h"
#include "platform/win32/files.h"
#include "platform/win32/message_box.h"
#include "platform/win32/sync.h"
#include "platform/win32/thread.h"

namespace panel_testing {

// ---- The recording handler ----
namespace {

std::u16string Number(double value) {
  std::ostringstream out;
  out << value;
  return sim::Utf8ToUtf16(out.str());
}

// BOOL is an int and comes here, so TRUE is recorded as 1. A float is promoted to double and takes
// the overload above.
std::u16string Number(int value) { return sim::Utf8ToUtf16(std::to_string(value)); }

}  // namespace

// The handler deletes itself in Release, so it shares the lines and the release count with the
// host through shared pointers; both stay readable after it is gone.
class RecordingSkinHandler final : public IHandler {
 public:
  RecordingSkinHandler(std::shared_ptr<std::vector<std::u16string>> lines, std::shared_ptr<int> releases)
      : lines_(std::move(lines)), releases_(std::move(releases)) {}

  void OnPanelScroll(BOOL bVertical, int pos) override { Add(u"PanelScroll(" + Number(bVertical) + u", " + Number(pos) + u")"); }
  BOOL OnButtonClick(const std::u16string& name) override { return Add(u"Click(" + name + u")"); }
  BOOL OnButtonRClick(const std::u16string& name) override { return Add(u"RClick(" + name + u")"); }
  BOOL OnButtonDblClick(const std::u16string& name) override { return Add(u"DblClick(" + name + u")"); }
  void OnComboBoxSelChange(const std::u16string& name, int index) override {
    Add(u"ComboSel(" + name + u", " + Number(index) + u")");
  }
  BOOL OnTextBoxReturn(const std::u16string& name, const std::u16string& text) override {
    return Add(u"TextReturn(" + name + u", " + text + u")");
  }
  BOOL OnTextBoxContextMenu(const std::u16string& name) override { return Add(u"TextMenu(" + name + u")"); }
  // As the shell's handlers do: the tick becomes a repaint request posted to the window.
  BOOL OnTextBoxCaretTimer(const std::u16string& name) override {
    // Stored before the line is added, so whoever sees the CaretTimer line also finds the thread
    // id.
    caretThread_ = ::GetCurrentThreadId();
    Add(u"CaretTimer(" + name + u")");
    // Without a dialog, or with a name that is not in its tree, nothing is posted and the answer
    // is FALSE.
    CLayerWnd* control = dialog_ ? FindByName(&dialog_->GetRoot(), name) : nullptr;
    // Posting does not wait for the window's thread, so the control may be destroyed before the
    // message arrives. Only its address travels, and SkinHostDialog::WindowProc checks it before
    // use.
    if (control) ::PostMessageW(dialog_->m_hWnd, kRedrawControlMessage, reinterpret_cast<WPARAM>(control), 0);
    return control ? TRUE : FALSE;
  }
  BOOL OnTextBoxKillFocus(const std::u16string& name, const std::u16string& text) override {
    return Add(u"TextKillFocus(" + name + u", " + text + u")");
  }
  void OnMenuShow(const std::u16string& menuName, BOOL bShow) override {
    Add(u"MenuShow(" + menuName + u", " + Number(bShow) + u")");
  }
  void OnMenuClosed(const std::u16string& menuName, int itemId, const std::u16string& itemName) override {
    Add(u"MenuClosed(" + menuName + u", " + Number(itemId) + u", " + itemName + u")");
  }
  BOOL OnSpeakerMoved(int index, float angle, float distance, BOOL bRedraw) override {
    return Add(u"SpeakerMoved(" + Number(index) + u", " + Number(angle) + u", " + Number(distance) + u", " +
               Number(bRedraw) + u")");
  }
  BOOL OnSpeakerAnglesChanged(const float angles[8], BOOL bRedraw) override {
    std::u16string line = u"SpeakerAngles(";
    // Each of the eight angles is followed by a separator, and the redraw flag then closes the
    // list.
    for (int i = 0; i < 8; ++i) line += Number(angles[i]) + u", ";
    return Add(line + Number(bRedraw) + u")");
  }
  void OnSpeakerPanelRedraw() override { Add(u"SpeakerPanelRedraw"); }
  BOOL OnSliderPosChanged(const std::u16string& name, float pos, int code) override {
    return Add(u"Slider(" + name + u", " + Number(pos) + u", " + Number(code) + u")");
  }
  void OnSoundPlayStarted(int channel) override { Add(u"SoundStarted(" + Number(channel) + u")"); }
  void OnSoundPlayStopped(int channel) override { Add(u"SoundStopped(" + Number(channel) + u")"); }
  std::u16string GetName() override { return u"Recorder"; }
  void OnInitialize() override { Add(u"Initialize"); }
  void OnNotify(int code) override { Add(u"Notify(" + Number(code) + u")"); }
  void SetWindow(CLayerWnd*) override { Add(u"SetWindow"); }
  void OnDestroy() override { Add(u"Destroy"); }
  BOOL IsPageKept() override { return FALSE; }
  void Release() override {
    // The counter lives outside the object, so the increment survives the deletion on the next
    // line. The handler must come from new for the same reason that it deletes itself.
    ++*releases_;
    delete this;
  }
  BOOL IsStale() override { return FALSE; }
  BOOL IsControlVisible(const std::u16string&) override { return TRUE; }
  BOOL IsControlEnabled(const std::u16string&) override { return TRUE; }

  void SetDialog(CxSkinDialog* dialog) { dialog_ = dialog; }
  DWORD CaretThread() const { return caretThread_; }

 private:
  // Searches depth first, a child before its own children, and answers the first match, so of two
  // controls with the same name the earlier one in that order wins. The starting element itself is
  // not compared.
  static CLayerWnd* FindByName(CLayerWnd* element, const std::u16string& name) {
    for (int i = 0; i < element->GetChildCount(); ++i) {
      CLayerWnd* child = element->GetChild(i);
      if (child->GetName() == name) return child;
      if (CLayerWnd* found = FindByName(child, name)) return found;
    }
    return nullptr;
  }
  CxSkinDialog* dialog_ = nullptr;
  // Atomic because the tick may write it on another thread than the one that asks for it.
  std::atomic<DWORD> caretThread_{0};
  // Listeners may be called from timer and worker threads.
  BOOL Add(std::u16string line) {
    // The caller has already built the text, so the lock is held only for the append.
    std::lock_guard<std::mutex> hold(lock_);
    lines_->push_back(std::move(line));
    // The BOOL notifications that return this value thereby answer TRUE to the dialog.
    return TRUE;
  }
  std::mutex lock_;
  std::shared_ptr<std::vector<std::u16string>> lines_;
  std::shared_ptr<int> releases_;
};

// The host's dialog answers the control-redraw request, for a control that still lives in its tree.
class SkinHostDialog final : public CxSkinDialog {
 public:
  using CxSkinDialog::CxSkinDialog;
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
    if (message == kRedrawControlMessage) {
      auto* element = reinterpret_cast<CLayerWnd*>(wParam);
      // The address is looked up before the cast, because dynamic_cast reads the object and must
      // not touch one that is already destroyed.
      if (IsLiveElement(element))
        if (auto* control = dynamic_cast<CxSkinCtrl*>(element)) control->Redraw(FALSE);
      return 0;
    }
    return CxSkinDialog::WindowProc(message, wParam, lParam);
  }
};

// ---- SkinTestHost ----
SkinTestHost::SkinTestHost(int width, int height, CWnd* owner, int cornerRadius, const std::u16string& backgroundImage)
    : releases_(std::make_shared<int>(0)), lines_(std::make_shared<std::vector<std::u16string>>()) {
  dialog_ = std::make_unique<SkinHostDialog>(kSkinHostTemplateId, owner);
  handler_ = new RecordingSkinHandler(lines_, releases_);
  // Set before the window exists, so that a caret tick can find its control from the first message
  // on.
  handler_->SetDialog(dialog_.get());
  dialog_->SetHandler(handler_);
  // The qualification picks CDialog's creation of the window. The skin object's own Create is a
  // different step and is called further down through IxSkinObject.
  if (!dialog_->CDialog::Create(kSkinHostTemplateId, owner)) {
    // A fatal assertion cannot be used in a constructor, so the failure is recorded and the
    // remaining steps, which need a window, are left out.
    ADD_FAILURE() << "the skinned dialog was not created";
    return;
  }
  // Size, corners and background are in place before the skin object is created and the window
  // shown; no message is pumped until the end of the constructor.
  dialog_->SetWindowSize(width, height);
  dialog_->SetCornerRadius(cornerRadius);
  dialog_->SetBackgroundImage(backgroundImage);
  static_cast<IxSkinObject*>(dialog_.get())->Create();
  dialog_->ShowWindow(SW_SHOW);
  // Gives the pump below a repaint to deliver. A test that counts presents should therefore take
  // the count after construction as its starting value.
  Root().Invalidate(TRUE);
  Pump();
}

SkinTestHost::~SkinTestHost() {
  // The window is destroyed while the dialog object still lives, then the object goes, and the
  // last pump clears what either step left pending.
  Close();
  dialog_.reset();
  Pump();
}

void SkinTestHost::Close() {
  // The window handle is tested so that a test may close early: the destructor's second call then
  // only pumps.
  if (dialog_ && dialog_->m_hWnd) dialog_->DestroyWindow();
  Pump();
}

// The same control arrives twice, as its control base and as its skin object base. Layout, parent
// and id are set before Create, which may rely on them. A rect of {10, 20, 110, 50} gives left 10,
// top 20, width 100 and height 30.
void SkinTestHost::AddControl(CxSkinCtrl* control, IxSkinObject* object, RECT rect, IxSkinObject* parent, int id) {
  control->SetLeft(rect.left);
  control->SetTop(rect.top);
  control->SetWidth(rect.right - rect.left);
  control->SetHeight(rect.bottom - rect.top);
  object->SetParentObject(parent ? parent : static_cast<IxSkinObject*>(dialog_.get()));
  object->SetId(id);
  object->Create();
}

POINT SkinTestHost::ToScreen(int x, int y) const {
  POINT p{x, y};
  ::ClientToScreen(Window(), &p);
  return p;
}

RECT SkinTestHost::WindowRect() const {
  RECT r{};
  ::GetWindowRect(Window(), &r);
  return r;
}

namespace {

// What the calling thread has now, each message through the pre-translation chain as the program's loops
// do; false when there was nothing. A WM_QUIT stays for the loop that owns it.
bool DispatchAvailable(bool& quit) {
  bool any = false;
  MSG message;
  // The flag is tested first, so that a WM_QUIT that was posted again is not fetched again.
  while (!quit && ::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    // PeekMessageW has already removed the message, so it is posted once more with its exit code.
    // Without the flag, this loop and the one in Pump would fetch and repost it without end.
    if (message.message == WM_QUIT) {
      ::PostQuitMessage(static_cast<int>(message.wParam));
      quit = true;
      break;
    }
    // Set before pre-translation, because a message consumed there may also have caused new work
    // and Pump has to look again.
    any = true;
    if (AfxWalkPreTranslate(nullptr, &message)) continue;
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
  }
  return any;
}

}  // namespace

// Alternates between the scheduler and the message queue, since a handled message can wake a
// thread and a thread can post a message. It does not return while a handler posts a new message
// for each one it handles.
void SkinTestHost::Pump() {
  bool quit = false;
  for (;;) {
    sim::RunPending();
    if (DispatchAvailable(quit)) continue;
    // One empty look at the queue is not enough: the scheduler gets another turn, and only a
    // second empty look ends the loop.
    sim::RunPending();
    if (!DispatchAvailable(quit)) return;
  }
}

void SkinTestHost::Advance(int ms) {
  // The deadline is absolute, so time that passes while messages are handled counts towards it.
  // With 0 ms the clock is not run here and only the pumping remains.
  const LONGLONG deadline = sim::Now() + sim::Ms(ms);
  for (;;) {
    Pump();
    const LONGLONG now = sim::Now();
    if (now >= deadline) break;
    // Steps of at most 1 ms let messages be dispatched close to the moment they fall due. The last
    // step is cut to what remains, so that this call does not ask for time beyond the deadline.
    sim::RunFor(std::min<LONGLONG>(sim::Ms(1), deadline - now));
  }
  Pump();
}

void SkinTestHost::QueueMove(int x, int y) {
  const POINT p = ToScreen(x, y);
  sim::gui::InjectMouseMove(p.x, p.y);
}

// The injection takes no position, so the button acts where the last move left the pointer.
void SkinTestHost::QueueButton(bool down) { sim::gui::InjectMouseButton(sim::gui::MouseButton::Left, down); }

// For three points, the move to the first and the press are queued at once; the thread then moves
// at 10 ms and 20 ms and releases at 30 ms. A single point gives a press and a release 10 ms
// later.
void SkinTestHost::Drag(const std::vector<POINT>& path) {
  if (path.empty()) return;
  QueueMove(path.front().x, path.front().y);
  QueueButton(true);
  struct Script {
    std::vector<POINT> screen;
  };
  auto* script = new Script;
  // Converted to screen coordinates before the drag begins. If the drag moves the window,
  // converting later would shift the rest of the path along with it.
  for (size_t i = 1; i < path.size(); ++i) script->screen.push_back(ToScreen(path[i].x, path[i].y));
  HANDLE thread = ::CreateThread(
      nullptr, 0,
      [](LPVOID parameter) -> DWORD {
        // The thread takes ownership of the script and frees it when it ends, so the script does
        // not depend on this function's stack.
        std::unique_ptr<Script> owned(static_cast<Script*>(parameter));
        for (const POINT& p : owned->screen) {
          ::Sleep(10);
          sim::gui::InjectMouseMove(p.x, p.y);
        }
        ::Sleep(10);
        sim::gui::InjectMouseButton(sim::gui::MouseButton::Left, false);
        return 0;
      },
      script, 0, nullptr);
  // Dispatches the press. If that enters a modal loop, the loop runs inside this call and receives
  // the thread's moves and its release.
  Pump();
  ::WaitForSingleObject(thread, INFINITE);
  ::CloseHandle(thread);
  // Handles what the thread injected while this one was waiting for it.
  Pump();
}

void SkinTestHost::Move(int x, int y) {
  QueueMove(x, y);
  Pump();
}

void SkinTestHost::Press() {
  QueueButton(true);
  Pump();
}

void SkinTestHost::Release() {
  QueueButton(false);
  Pump();
}

// All three events are queued before the first is handled, so the release is already waiting when
// the press is dispatched. Press followed by Release pumps in between.
void SkinTestHost::Click(int x, int y) {
  QueueMove(x, y);
  QueueButton(true);
  QueueButton(false);
  Pump();
}

void SkinTestHost::DoubleClick(int x, int y) {
  const POINT p = ToScreen(x, y);
  sim::gui::InjectDoubleClick(p.x, p.y);
  Pump();
}

void SkinTestHost::RightPress() {
  sim::gui::InjectMouseButton(sim::gui::MouseButton::Right, true);
  Pump();
}

void SkinTestHost::RightRelease() {
  sim::gui::InjectMouseButton(sim::gui::MouseButton::Right, false);
  Pump();
}

void SkinTestHost::Wheel(int delta) {
  sim::gui::InjectWheel(delta);
  Pump();
}

void SkinTestHost::Key(int virtualKey) {
  sim::gui::InjectKeyStroke(virtualKey);
  Pump();
}

void SkinTestHost::Char(char16_t c) {
  // The array has no terminator, hence the explicit length of 1. A character beyond U+FFFF is two
  // UTF-16 units and needs two calls.
  const char16_t text[1] = {c};
  sim::gui::InjectText(std::u16string_view(text, 1));
  Pump();
}

void SkinTestHost::Ime(const std::u16string& text) {
  sim::gui::InjectImeResult(text);
  Pump();
}

void SkinTestHost::Paste(const std::u16string& text) {
  if (::OpenClipboard(Window())) {
    ::EmptyClipboard();
    // Includes the terminating null that CF_UNICODETEXT requires: "abc" takes 8 bytes.
    const SIZE_T bytes = (text.size() + 1) * sizeof(char16_t);
    HGLOBAL block = ::GlobalAlloc(GMEM_MOVEABLE, bytes);
    if (block) {
      void* data = ::GlobalLock(block);
      std::memcpy(data, text.c_str(), bytes);
      ::GlobalUnlock(block);
      // Once the clipboard accepts the block it owns it, so the block is freed here only when it
      // was refused.
      if (!::SetClipboardData(CF_UNICODETEXT, block)) ::GlobalFree(block);
    }
    ::CloseClipboard();
  }
  // Control is held around the V and let go afterwards, so that it does not modify later input.
  sim::gui::InjectKey(VK_CONTROL, true);
  sim::gui::InjectKeyStroke('V');
  sim::gui::InjectKey(VK_CONTROL, false);
  Pump();
}

unsigned SkinTestHost::Presents() const { return sim::gui::PresentCount(Window()); }
HCURSOR SkinTestHost::Cursor() const { return sim::gui::Cursor(); }
UINT SkinTestHost::CursorId() const { return sim::gui::CursorId(sim::gui::Cursor()); }
sim::gui::Image SkinTestHost::Snapshot() const { return sim::gui::WindowImage(Window()); }
BYTE SkinTestHost::PresentedAlpha() const { return sim::gui::LayeredConstantAlpha(Window()); }
// A reference to the vector itself, so a test can clear it between steps.
std::vector<std::u16string>& SkinTestHost::Lines() { return *lines_; }
int SkinTestHost::HandlerReleases() const { return *releases_; }
DWORD SkinTestHost::CaretTimerThread() const { return handler_ ? handler_->CaretThread() : 0; }

// ---- SkinTest ----
namespace {

// Both templates share one small popup; the host sets its real size afterwards with SetWindowSize.
void FillHostResources(sim::gui::ResourceTable& table) {
  sim::gui::DialogTemplate dialog;
  dialog.style = WS_POPUP;
  dialog.cx = 100;
  dialog.cy = 100;
  table.AddDialog(MAKEINTRESOURCEW(kSkinHostTemplateId), dialog);
  // The popup menus' template, as the program defines it.
  table.AddDialog(MAKEINTRESOURCEW(kMenuTemplateId), dialog);
  AddSkinLibraryResources(table);
}

}  // namespace

void DefineSkinHostResources() { sim::gui::DefineResources(u"Tessary.exe", FillHostResources); }

void SkinTest::SetUp() {
  machine_ = sim::MachineDirectory::CreateTemporary();
  ASSERT_NE(machine_, nullptr);
  sim::SetCurrentMachineDirectory(machine_.get());
  DefineSkinHostResources();
  process_ = sim::CreateUserProcess("Tessary");
  scope_ = std::make_unique<sim::ProcessScope>(process_);
  // This call and the next drop state that could carry over from a test run earlier in the same
  // executable.
  sim::ClearMessageBoxes();
  CxSkinCtrl::ForgetDefaultFaceName();
  Gdiplus::GdiplusStartupInput input;
  ASSERT_EQ(Gdiplus::GdiplusStartup(&gdiplusToken_, &input, nullptr), Gdiplus::Ok);
}

void SkinTest::TearDown() {
  // Undoes SetUp in reverse: GDI+ is shut down while the process scope is still active, and the
  // process ends after its scope is left.
  Gdiplus::GdiplusShutdown(gdiplusToken_);
  scope_.reset();
  sim::EndUserProcess(process_);
  EXPECT_EQ(sim::OpenDiskFileCount(), 0u) << "every file the skin opened is closed";
  // The fixture still owns the directory and frees it when it is destroyed, so the pointer must
  // not stay registered beyond this point.
  sim::SetCurrentMachineDirectory(nullptr);
}

std::u16string SkinTest::Put(const std::string& relative, const std::string& bytes) {
  std::string hostRelative = relative;
  // Tests pass Windows separators while the host's file system needs slashes: "skin\\a.png" is
  // stored under C/skin/a.png and answered as C:\skin\a.png.
  std::replace(hostRelative.begin(), hostRelative.end(), '\\', '/');
  const std::filesystem::path host = machine_->Root() / "C" / hostRelative;
  std::filesystem::create_directories(host.parent_path());
  std::filesystem::remove(host);
  // Binary mode keeps the bytes unchanged. The temporary stream closes at the end of the
  // statement, so the file is complete when the path is returned.
  std::ofstream(host, std::ios::binary) << bytes;
  return u"C:\\" + sim::Utf8ToUtf16(relative);
}

std::u16string SkinTest::PutImage(const std::string& relative, int width, int height, std::uint32_t argb) {
  std::string hostRelative = relative;
  std::replace(hostRelative.begin(), hostRelative.end(), '\\', '/');
  const std::filesystem::path host = machine_->Root() / "C" / hostRelative;
  std::filesystem::create_directories(host.parent_path());
  cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  const std::uint32_t a = argb >> 24;
  // Cairo's ARGB32 holds colours multiplied by alpha, and adding 127 rounds to the nearest value.
  // For 0x80FF0000, red becomes (255 * 128 + 127) / 255 = 128 and the pixel 0x80800000; with alpha
  // 255 a channel keeps its value.
  const auto premultiply = [a](std::uint32_t c) { return (c * a + 127) / 255; };
  const std::uint32_t pixel = (a << 24) | (premultiply((argb >> 16) & 0xFF) << 16) |
                              (premultiply((argb >> 8) & 0xFF) << 8) | premultiply(argb & 0xFF);
  auto* data = cairo_image_surface_get_data(image);
  // The stride is in bytes and may be larger than width * 4, so each row is located through it.
  const int stride = cairo_image_surface_get_stride(image);
  for (int y = 0; y < height; ++y)
    std::fill_n(reinterpret_cast<std::uint32_t*>(data + static_cast<size_t>(y) * stride), width, pixel);
  // Cairo has to be told that the pixels were written directly, before it reads the surface again.
  cairo_surface_mark_dirty(image);
  cairo_surface_write_to_png(image, host.c_str());
  cairo_surface_destroy(image);
  return u"C:\\" + sim::Utf8ToUtf16(relative);
}

// ---- ProbeControl ----
int& ProbeControl::Live() {
  // One counter for the whole executable, not for each test; the constructor adds to it and the
  // destructor subtracts.
  static int live = 0;
  return live;
}

std::vector<std::string>& ProbeControl::Journal() {
  // The journal keeps growing across tests until a test clears it.
  static std::vector<std::string> journal;
  return journal;
}

ProbeControl::~ProbeControl() { --Live(); }

namespace {
std::string At(CPoint p) { return "(" + std::to_string(p.x) + "," + std::to_string(p.y) + ")"; }
}  // namespace

void ProbeControl::Note(const std::string& line) {
  events.push_back(line);
  // The label shows which probe it was, so the journal gives the order of events between several
  // controls, which their separate lists cannot.
  Journal().push_back(sim::Utf16ToUtf8(label_) + ":" + line);
}

void ProbeControl::Paint(HDC dc, const RECT*) {
  ++paints;
  CSkinPaintFrame frame(this, dc);
  Gdiplus::SolidBrush brush{Gdiplus::Color(fill_)};
  frame.Graphics()->FillRectangle(&brush, 0, 0, m_layout.width, m_layout.height);
  if (hasMark_) {
    Gdiplus::SolidBrush mark{Gdiplus::Color(markColour_)};
    // The mark is centred on its point: at (10, 10) it covers columns and rows 8 to 11.
    frame.Graphics()->FillRectangle(&mark, mark_.x - 2, mark_.y - 2, 4, 4);
  }
}

void ProbeControl::OnLButtonDown(UINT flags, CPoint point) {
  Note("Down" + At(point));
  CxSkinCtrl::OnLButtonDown(flags, point);
  // Thrown last, so the event is recorded and the base class has handled the press by then. The
  // text is kept, so every later press throws too.
  if (!throwOnPress_.empty()) throw CxSkinControlsException(throwOnPress_);
}
void ProbeControl::OnLButtonUp(UINT flags, CPoint point) {
  Note("Up" + At(point));
  CxSkinCtrl::OnLButtonUp(flags, point);
}
void ProbeControl::OnLButtonDblClk(UINT flags, CPoint point) {
  Note("DblClk" + At(point));
  CxSkinCtrl::OnLButtonDblClk(flags, point);
}
void ProbeControl::OnRButtonDown(UINT flags, CPoint point) {
  Note("RDown" + At(point));
  CxSkinCtrl::OnRButtonDown(flags, point);
}
void ProbeControl::OnRButtonUp(UINT flags, CPoint point) {
  Note("RUp" + At(point));
  CxSkinCtrl::OnRButtonUp(flags, point);
}
void ProbeControl::OnMouseMove(UINT flags, CPoint point) {
  Note("Move" + At(point));
  UpdateCursor(TRUE);
  CxSkinCtrl::OnMouseMove(flags, point);
}
LRESULT ProbeControl::OnMouseLeave() {
  Note("Leave");
  UpdateCursor(FALSE);
  return CxSkinCtrl::OnMouseLeave();
}
BOOL ProbeControl::OnMouseWheel(UINT flags, short delta, CPoint point) {
  // The wheel stops here: the base class is not called and TRUE is returned.
  Note("Wheel(" + std::to_string(delta) + ")");
  return TRUE;
}
void ProbeControl::OnKeyDown(UINT key, UINT repeat, UINT flags) { Note("Key(" + std::to_string(key) + ")"); }
void ProbeControl::OnKillFocus() { Note("KillFocus"); }
LRESULT ProbeControl::OnHostMessage(UINT message, LPARAM lParam) {
  Note("Host(" + std::to_string(message) + "," + std::to_string(lParam) + ")");
  return 0;
}

}  // namespace panel_testing
