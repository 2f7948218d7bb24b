// The sample program's process, a UI thread that a test drives, and input helpers.
#pragma once

#include <gtest/gtest.h>

#include <functional>

#include "platform/gui/sim_gui.h"
#include "platform/kernel/scheduler.h"
#include "platform/mfc/tests/sample_app.h"
#include "platform/testing/ui_thread.h"
#include "platform/win32/device_io.h"
#include "platform/win32/process.h"
#include "platform/win32/sync.h"
#include "platform/win32/thread.h"

#include "platform/base/wstring.h"

inline void PrintTo(const CString& text, std::ostream* out) { *out << '"' << sim::Utf16ToUtf8(text.Str()) << '"'; }

namespace mfc_test {

inline DWORD NowMs() { return static_cast<DWORD>(sim::Now() / sim::kTicksPerMs); }

// Settles what the injected input and the messages set going.
inline void Settle() { sim::RunFor(sim::Ms(20)); }

inline POINT CenterOf(HWND window) {
  RECT r;
  GetWindowRect(window, &r);
  return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
}

inline void ClickOn(HWND window) {
  const POINT p = CenterOf(window);
  sim::gui::InjectClick(p.x, p.y);
  Settle();
}

inline void Key(int virtualKey) {
  sim::gui::InjectKeyStroke(virtualKey);
  Settle();
}

class FrameworkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::gui::DefineResources(u"Tessary.exe", sample::FillResources);
    process_ = sim::CreateUserProcess("Tessary");
    scope_ = new sim::ProcessScope(process_);
    sim::ClearMessageBoxes();
  }
  void TearDown() override {
    ui_.Stop();
    delete scope_;
    sim::EndUserProcess(process_);
  }

  // Runs `body` on a UI thread of the program's process; TearDown waits for its end.
  void StartUi(std::function<void()> body) { ui_.Start(std::move(body)); }
  // Waits for the UI thread's end.
  void JoinUi() { ui_.Join(); }

  PEPROCESS process_ = nullptr;
  sim::ProcessScope* scope_ = nullptr;
  sim::testing::UiThread ui_;
};

}  // namespace mfc_test
