/*
 * Polls the system's endpoints on a thread of its own and reports when one leaves or enters the
 * active state. Each look compares the states with those remembered from the look before.
 */
#include "outside/setwright/jack_watch.h"

#include "platform/win32/audio_endpoints.h"
#include "platform/win32/device_io.h"
#include "platform/win32/sync.h"
#include "platform/win32/thread.h"

namespace setwright {
namespace {
// Often enough that a pulled jack is reported within a tenth of a second.
constexpr DWORD kLookMs = 50;
}  // namespace

void JackWatch::Start(std::function<void(uint32_t flags)> report) {
  Stop();
  report_ = std::move(report);
  // Records the present states silently before the thread exists, so they are not reported as
  // changes and states_ needs no lock.
  Look(false);
  stop_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  thread_ = CreateThread(nullptr, 0, &JackWatch::Main, this, 0, nullptr);
}

void JackWatch::Stop() {
  if (thread_) {
    SetEvent(stop_);
    // The thread waits on stop_, so it must have ended before the event is closed. The report
    // callback runs on that thread and must not call Stop.
    WaitForSingleObject(thread_, INFINITE);
    CloseHandle(thread_);
    thread_ = nullptr;
  }
  if (stop_) CloseHandle(stop_);
  stop_ = nullptr;
}

void JackWatch::Look(bool report) {
  bool gone = false, back = false;
  for (bool capture : {false, true}) {
    for (const sim::SystemEndpoint& endpoint : sim::ListSystemEndpoints(capture)) {
      const std::u16string key = endpoint.wavePath + (capture ? u"|1" : u"|0");
      auto known = states_.find(key);
      if (known != states_.end() && known->second != endpoint.state) {
        // Only the jack's and the user's changes: an endpoint whose filter went is the device list's.
        const bool wasActive = known->second == sim::kEndpointActive;
        const bool isActive = endpoint.state == sim::kEndpointActive;
        if (endpoint.state != sim::kEndpointNotPresent && known->second != sim::kEndpointNotPresent) {
          gone = gone || (wasActive && !isActive);
          back = back || (!wasActive && isActive);
        }
      }
      // Stored even when the change was not reported, so the next look compares with the newest
      // state.
      states_[key] = endpoint.state;
    }
  }
  if (!report || !report_) return;
  if (gone) report_(2);
  if (back) report_(1);
}

DWORD JackWatch::Main(LPVOID self) {
  auto* watch = static_cast<JackWatch*>(self);
  while (WaitForSingleObject(watch->stop_, kLookMs) == WAIT_TIMEOUT) watch->Look(true);
  return 0;
}

}  // namespace setwright
