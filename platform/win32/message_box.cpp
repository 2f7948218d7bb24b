/*
 * Answers message boxes from state shared by the whole process: through a presenter if one is set,
 * else with the next scripted answer, else with the default button. MessageBoxW derives the
 * buttons and the default from the style, takes one of these ways and appends the outcome to the
 * list that MessageBoxes copies out. One mutex guards the presenter, the script and the list.
 */
#include "platform/win32/message_box.h"

#include <algorithm>
#include <deque>
#include <mutex>

#include "platform/base/fault.h"
#include "platform/base/wstring.h"
#include "platform/win32/ansi.h"
#include "platform/win32/error.h"

namespace {

struct Boxes {
  std::mutex lock;
  std::vector<sim::MessageBoxRecord> shown;
  std::deque<int> script;
  sim::MessageBoxPresenter presenter = nullptr;
};

// Allocated once and never deleted, so that it still exists for code running during static
// destruction.
Boxes& TheBoxes() {
  static Boxes* boxes = new Boxes();
  return *boxes;
}

// The buttons of a style, left to right.
std::vector<int> ButtonsOf(UINT type) {
  switch (type & MB_TYPEMASK) {
    case MB_OK: return {IDOK};
    case MB_OKCANCEL: return {IDOK, IDCANCEL};
    case MB_ABORTRETRYIGNORE: return {IDABORT, IDRETRY, IDIGNORE};
    case MB_YESNOCANCEL: return {IDYES, IDNO, IDCANCEL};
    case MB_YESNO: return {IDYES, IDNO};
    case MB_RETRYCANCEL: return {IDRETRY, IDCANCEL};
    default: return {};
  }
}

}  // namespace

int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type) {
  const std::vector<int> buttons = ButtonsOf(type);
  if (buttons.empty()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // The default button's index is in bits 8 to 11 and is cut to the last button: MB_DEFBUTTON3
  // with MB_YESNO gives 2, cut to 1, so IDNO.
  const size_t defaultIndex = std::min<size_t>((type & MB_DEFMASK) >> 8, buttons.size() - 1);
  int answer = buttons[defaultIndex];
  Boxes& boxes = TheBoxes();
  const std::u16string shownText = text ? std::u16string(text) : std::u16string();
  const std::u16string shownCaption = caption ? std::u16string(caption) : std::u16string(u"Error");
  sim::MessageBoxPresenter presenter;
  {
    std::lock_guard<std::mutex> guard(boxes.lock);
    // Copied out so that the call below runs without the lock. A presenter waiting for its user
    // would otherwise hold up boxes on other threads, and one that shows a box itself would
    // deadlock.
    presenter = boxes.presenter;
  }
  if (presenter) {
    answer = presenter(owner, shownText, shownCaption, type, buttons, answer);
    std::lock_guard<std::mutex> guard(boxes.lock);
    boxes.shown.push_back({shownText, shownCaption, type, answer});
    return answer;
  }
  std::lock_guard<std::mutex> guard(boxes.lock);
  if (!boxes.script.empty()) {
    int scripted = boxes.script.front();
    // Removed before it is checked, so an answer that does not fit is used up and cannot reach the
    // next box.
    boxes.script.pop_front();
    if (std::find(buttons.begin(), buttons.end(), scripted) != buttons.end())
      answer = scripted;
    else
      sim::ReportFaultF("messagebox", "scripted answer %d is no button of style 0x%X", scripted, type);
  }
  boxes.shown.push_back({shownText, shownCaption, type, answer});
  return answer;
}

int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
  std::u16string wideText = sim::WidenAnsi(text), wideCaption = sim::WidenAnsi(caption);
  // A null caption is passed on as null, so that MessageBoxW puts in its own "Error".
  return MessageBoxW(owner, wideText.c_str(), caption ? wideCaption.c_str() : nullptr, type);
}

namespace sim {

std::vector<MessageBoxRecord> MessageBoxes() {
  Boxes& boxes = TheBoxes();
  std::lock_guard<std::mutex> guard(boxes.lock);
  return boxes.shown;
}

// Unused scripted answers go too; the presenter stays.
void ClearMessageBoxes() {
  Boxes& boxes = TheBoxes();
  std::lock_guard<std::mutex> guard(boxes.lock);
  boxes.shown.clear();
  boxes.script.clear();
}

void SetMessageBoxPresenter(MessageBoxPresenter presenter) {
  Boxes& boxes = TheBoxes();
  std::lock_guard<std::mutex> guard(boxes.lock);
  boxes.presenter = presenter;
}

void ScriptMessageBoxAnswer(int answer) {
  Boxes& boxes = TheBoxes();
  std::lock_guard<std::mutex> guard(boxes.lock);
  boxes.script.push_back(answer);
}

}  // namespace sim
