// A skinned dialog on the simulated desktop for tests of the skin controls: a recording handler,
// input in client coordinates through the window manager's injection, time on the virtual clock with
// pumping (each message through the dialog's pre-translation, as the program's loops do), and probes of
// what the window presented.
//
// The calling thread is the dialog's user-interface thread. SkinTest gives each test a fresh machine
// with the program's process and GDI+ started.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "panel/ui/window/skin_dialog.h"
#include "platform/gui/gdi/display.h"
#include "platform/machine/machine_directory.h"
#include "platform/win32/process.h"

namespace panel_testing {

// The handler attached to the host's dialog: every call it gets is one line of `lines`.
class RecordingSkinHandler;

// Posted with a control as wParam: the host's dialog repaints that control (the caret tick's way to
// the window's thread).
inline constexpr UINT kRedrawControlMessage = 1133;

// The dialog template of the host's windows: a popup without caption or frame.
inline constexpr UINT kSkinHostTemplateId = 100;
// The popup menu's template (a popup without caption), which the program defines for its menus.
inline constexpr UINT kMenuTemplateId = 201;
// Defines the program's ("Tessary.exe") resources with that template, before its process starts.
void DefineSkinHostResources();

class SkinTestHost {
 public:
  // A dialog of width x height (its background grey, no image) shown on the desktop, centred on
  // `owner` when given, else on the screen; a corner radius other than 0 rounds its corners.
  SkinTestHost(int width, int height, CWnd* owner = nullptr, int cornerRadius = 0,
               const std::u16string& backgroundImage = u"");
  // Closes the dialog (its handler is released, its tree destroyed).
  ~SkinTestHost();
  SkinTestHost(const SkinTestHost&) = delete;
  SkinTestHost& operator=(const SkinTestHost&) = delete;

  CxSkinDialog& Dialog() { return *dialog_; }
  CLayerDialog& Root() { return dialog_->GetRoot(); }
  HWND Window() const { return dialog_ ? dialog_->m_hWnd : nullptr; }
  // Closes the window now (DestroyWindow); the object stays until the host goes.
  void Close();

  // Configures the layout rectangle, makes the control a child of `parent` (the dialog when null),
  // sets its id and creates it. The tree owns it from then on.
  template <typename Control>
  Control* Add(Control* control, RECT rect, IxSkinObject* parent = nullptr, int id = 1) {
    AddControl(control, control, rect, parent, id);
    return control;
  }
  void AddControl(CxSkinCtrl* control, IxSkinObject* object, RECT rect, IxSkinObject* parent, int id);

  // Input, in the dialog's client coordinates; each is pumped until the machine is quiet.
  void Move(int x, int y);
  void Press();
  void Release();
  void Click(int x, int y);
  void DoubleClick(int x, int y);
  void RightPress();
  void RightRelease();
  void Wheel(int delta);
  void Key(int virtualKey);
  void Char(char16_t c);
  void Ime(const std::u16string& text);
  // Stages the text on the clipboard, then types Ctrl+V.
  void Paste(const std::u16string& text);
  // Several input events queued before the dialog sees the first.
  void QueueMove(int x, int y);
  void QueueButton(bool down);
  // A left press at the first point, then moves through the others and a release there, each 10 ms
  // apart from another thread: the window manager's own modal loops (a window drag) take them.
  void Drag(const std::vector<POINT>& path);

  // Lets the virtual clock run while the dialog's messages are dispatched.
  void Advance(int ms);
  // Dispatches everything due now.
  void Pump();

  unsigned Presents() const;
  HCURSOR Cursor() const;
  UINT CursorId() const;
  CLayerWnd* Focus() { return dialog_->GetFocusCtrl(); }
  CLayerWnd* Capture() { return dialog_->GetCaptureCtrl(); }
  RECT WindowRect() const;
  POINT ToScreen(int x, int y) const;

  // The last presented image (premultiplied ARGB), one pixel of it, and the constant alpha it was
  // presented with.
  sim::gui::Image Snapshot() const;
  std::uint32_t Pixel(int x, int y) const { return Snapshot().At(x, y); }
  BYTE PresentedAlpha() const;

  // The recording handler's lines, and the count of its releases.
  std::vector<std::u16string>& Lines();
  int HandlerReleases() const;
  // The thread of the last caret tick the handler heard of (0 before the first).
  DWORD CaretTimerThread() const;

 private:
  std::unique_ptr<CxSkinDialog> dialog_;
  RecordingSkinHandler* handler_ = nullptr;
  std::shared_ptr<int> releases_;
  std::shared_ptr<std::vector<std::u16string>> lines_;
};

// A fresh machine, the program's process "Tessary" with the host's dialog template, GDI+ started.
class SkinTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Writes bytes to "C:\<relative>" on the machine's drive and answers that path.
  std::u16string Put(const std::string& relative, const std::string& bytes);
  // A PNG of one colour (straight ARGB) at "C:\<relative>".
  std::u16string PutImage(const std::string& relative, int width, int height, std::uint32_t argb);

  std::unique_ptr<sim::MachineDirectory> machine_;
  PEPROCESS process_ = nullptr;
  std::unique_ptr<sim::ProcessScope> scope_;
  ULONG_PTR gdiplusToken_ = 0;
};

// A control that draws a filled rectangle (optionally with a mark) and records what reaches it.
class ProbeControl : public CxSkinCtrl {
 public:
  explicit ProbeControl(std::u16string label, std::uint32_t fill = 0xFF2060C0)
      : label_(std::move(label)), fill_(fill) {
    ++Live();
  }
  ~ProbeControl() override;

  void Paint(HDC dc, const RECT* updateRect) override;
  void OnLButtonDown(UINT flags, CPoint point) override;
  void OnLButtonUp(UINT flags, CPoint point) override;
  void OnLButtonDblClk(UINT flags, CPoint point) override;
  void OnRButtonDown(UINT flags, CPoint point) override;
  void OnRButtonUp(UINT flags, CPoint point) override;
  void OnMouseMove(UINT flags, CPoint point) override;
  LRESULT OnMouseLeave() override;
  BOOL OnMouseWheel(UINT flags, short delta, CPoint point) override;
  void OnKeyDown(UINT key, UINT repeat, UINT flags) override;
  void OnKillFocus() override;
  LRESULT OnHostMessage(UINT message, LPARAM lParam) override;

  // A 4 x 4 mark of this colour at `at` (own coordinates), drawn through the painting frame.
  void SetMark(POINT at, std::uint32_t argb) {
    mark_ = at;
    markColour_ = argb;
    hasMark_ = true;
  }
  void SetFill(std::uint32_t argb) { fill_ = argb; }
  // A handler that throws from the press.
  void ThrowOnPress(std::u16string message) { throwOnPress_ = std::move(message); }

  // "Down(5,6)", "Up(..)", "Move(..)", "Leave", "Key(65)", "KillFocus", "Host(2025,7)", ...
  std::vector<std::string> events;
  int paints = 0;
  // Probes alive now, and every probe's events as "Label:Event", in order.
  static int& Live();
  static std::vector<std::string>& Journal();

 private:
  void Note(const std::string& line);
  std::u16string label_;
  std::uint32_t fill_;
  POINT mark_{0, 0};
  std::uint32_t markColour_ = 0;
  bool hasMark_ = false;
  std::u16string throwOnPress_;
};

// A container control (panel-like): no painting of its own, children routed by the element base.
class ProbeContainer : public CxSkinCtrl {
 public:
  BOOL IsContainer() override { return TRUE; }
  void Paint(HDC dc, const RECT* updateRect) override { CLayerWnd::Paint(dc, updateRect); }
};

}  // namespace panel_testing
