#include "platform/gui/x11/window_run.h"

#include "platform/kernel/scheduler.h"
#include "platform/win32/sync.h"

namespace sim::gui {
namespace {

// How often the run looks whether the program ended or the window was closed, and how long a request may
// go untaken before it is made again (machine time).
constexpr DWORD kPollMs = 20;
constexpr DWORD kRepeatMs = 1000;

}  // namespace

std::unique_ptr<WindowRun> WindowRun::Open(ViewerOptions options, std::string* error) {
  std::unique_ptr<WindowRun> run(new WindowRun());
  // Only counted here, on the viewer's thread: the request is made on the run's.
  options.closed = [closes = &run->closes_] { ++*closes; };
  run->viewer_ = OpenViewer(options, error);
  if (!run->viewer_) return nullptr;
  return run;
}

WindowRun::~WindowRun() = default;

void WindowRun::WaitForEnd(HANDLE process, const std::function<void()>& askToEnd,
                           const std::function<void()>& whileRunning) {
  unsigned asked = 0;
  DWORD sinceAsked = 0;
  while (WaitForSingleObject(process, kPollMs) == WAIT_TIMEOUT) {
    if (whileRunning) whileRunning();
    sinceAsked += kPollMs;
    const unsigned seen = closes_.load();
    if (seen == 0 || (seen == asked && sinceAsked < kRepeatMs)) continue;
    if (asked == 0) StopWallClockPacing();
    askToEnd();
    asked = seen;
    sinceAsked = 0;
  }
}

}  // namespace sim::gui
