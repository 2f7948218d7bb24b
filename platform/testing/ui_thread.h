// A user-interface thread a test drives in the current process. A test that stopped early leaves the
// thread's message loop running, so stopping it posts a quit before it waits.
#pragma once

#include <functional>

#include "platform/gui/messages.h"
#include "platform/kernel/scheduler.h"
#include "platform/win32/device_io.h"
#include "platform/win32/sync.h"
#include "platform/win32/thread.h"

namespace sim::testing {

class UiThread {
 public:
  UiThread() = default;
  UiThread(const UiThread&) = delete;
  UiThread& operator=(const UiThread&) = delete;
  ~UiThread() { Stop(); }

  // Runs `body` on a new thread and lets it settle for 20 ms.
  void Start(std::function<void()> body) {
    body_ = std::move(body);
    handle_ = CreateThread(
        nullptr, 0,
        [](LPVOID self) -> DWORD {
          static_cast<UiThread*>(self)->body_();
          return 0;
        },
        this, 0, &id_);
    sim::RunFor(sim::Ms(20));
  }
  // Waits for the body's end.
  void Join() {
    if (!handle_) return;
    WaitForSingleObject(handle_, INFINITE);
    CloseHandle(handle_);
    handle_ = nullptr;
  }
  // Quits a message loop still running, then waits for the end.
  void Stop() {
    if (!handle_) return;
    if (WaitForSingleObject(handle_, 0) != WAIT_OBJECT_0) PostThreadMessageW(id_, WM_QUIT, 0, 0);
    Join();
  }
  explicit operator bool() const { return handle_ != nullptr; }
  HANDLE Handle() const { return handle_; }

 private:
  HANDLE handle_ = nullptr;
  DWORD id_ = 0;
  std::function<void()> body_;
};

}  // namespace sim::testing
