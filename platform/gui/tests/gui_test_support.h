// Test windows whose procedure a test can script, and trace helpers.
#pragma once

#include <functional>
#include <optional>
#include <set>
#include <vector>

#include "platform/gui/sim_gui.h"
#include "platform/gui/user.h"
#include "platform/kernel/scheduler.h"

namespace gui_test {

// Answers a message instead of the default procedure when it returns a value.
using Handler = std::function<std::optional<LRESULT>(HWND, UINT, WPARAM, LPARAM)>;
// The function-local static in an inline function gives one handler to the whole program,
// whichever thread's window calls it.
inline Handler& CurrentHandler() {
  static Handler handler;
  return handler;
}

// The script sees a message first. An empty optional passes it on to the default procedure, so a
// handler can merely observe; a returned 0 counts as an answer and stops there.
inline LRESULT TestProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (CurrentHandler())
    if (std::optional<LRESULT> answer = CurrentHandler()(window, message, wParam, lParam)) return *answer;
  return DefWindowProcW(window, message, wParam, lParam);
}

// The result is ignored, so a failed registration only shows up later, when a window of the class
// cannot be created.
inline void RegisterTestClass(LPCWSTR name, UINT style = 0, HCURSOR cursor = nullptr) {
  WNDCLASSEXW c{};
  c.cbSize = sizeof c;
  c.style = style;
  c.lpfnWndProc = TestProc;
  c.hCursor = cursor;
  c.lpszClassName = name;
  RegisterClassExW(&c);
}

// The rectangle holds edges, not a size: {100, 100, 300, 200} makes a window 200 wide and 100
// high. For a child window the menu argument carries its id.
inline HWND MakeWindow(DWORD style, DWORD exStyle, RECT r, HWND parent = nullptr, LPCWSTR className = u"Test",
                       UINT_PTR id = 0) {
  return CreateWindowExW(exStyle, className, u"", style, r.left, r.top, r.right - r.left, r.bottom - r.top, parent,
                         reinterpret_cast<HMENU>(id), nullptr, nullptr);
}

// The window's messages among `wanted`, oldest first.
inline std::vector<UINT> Messages(HWND window, const std::set<UINT>& wanted) {
  std::vector<UINT> out;
  for (const auto& m : sim::gui::MessageTrace(window))
    if (wanted.count(m.message)) out.push_back(m.message);
  return out;
}

// Filters as Messages does but keeps the whole record, for tests that check wParam or lParam.
inline std::vector<sim::gui::TracedMessage> Traced(HWND window, const std::set<UINT>& wanted) {
  std::vector<sim::gui::TracedMessage> out;
  for (const auto& m : sim::gui::MessageTrace(window))
    if (wanted.count(m.message)) out.push_back(m);
  return out;
}

inline DWORD NowMs() { return static_cast<DWORD>(sim::Now() / sim::kTicksPerMs); }

// A fresh handler per test.
class GuiTest : public ::testing::Test {
 protected:
  // The handler is shared by the whole program, so it is cleared at both ends to keep one test's
  // script out of the next.
  void SetUp() override {
    CurrentHandler() = nullptr;
    RegisterTestClass(u"Test");
  }
  void TearDown() override { CurrentHandler() = nullptr; }
};

}  // namespace gui_test
