// A program's run shown in the viewer's X11 window ends with that window. Each close of it, and its
// destruction by another client, asks the program to end, and a request the program has not taken within
// a second is made again (its window was not up yet, or a box of its let the request pass). From the first
// close on nobody watches the machine, so its clock stops waiting for the wall clock: whatever the program
// was busy with (its start, reading or writing the card) runs to its end at the virtual clock's pace, and
// the program takes the request moments later instead of seconds.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "platform/base/types.h"
#include "platform/gui/x11/viewer.h"

namespace sim::gui {

class WindowRun {
 public:
  // Opens the viewer with `options` (whose `closed` the run sets); null with the reason, as OpenViewer.
  static std::unique_ptr<WindowRun> Open(ViewerOptions options, std::string* error);
  ~WindowRun();  // closes the window
  WindowRun(const WindowRun&) = delete;
  WindowRun& operator=(const WindowRun&) = delete;

  // Returns once `process` has ended: `askToEnd` at each close and again while the program runs on, and
  // `whileRunning` between its waits (a few times a second of machine time).
  void WaitForEnd(HANDLE process, const std::function<void()>& askToEnd, const std::function<void()>& whileRunning = {});

 private:
  WindowRun() = default;
  std::atomic<unsigned> closes_{0};  // counted on the viewer's thread
  std::unique_ptr<Viewer> viewer_;   // after closes_: goes first
};

}  // namespace sim::gui
