/*
 * Works out an endpoint's state from a locked list of disabled ids and the hardware's jack sense;
 * being disabled outranks being unplugged.
 */
#include "platform/win32/endpoint_states.h"

#include <mutex>
#include <vector>

#include "platform/kernel/hal.h"
#include "platform/win32/audio_endpoints.h"

namespace sim {
namespace {

std::mutex g_lock;
std::vector<GUID> g_disabled;

}  // namespace

DWORD PresentEndpointState(const GUID& deviceId, DWORD kind, bool capture) {
  {
    // Held only for the search, so the hardware bus is asked without the lock.
    std::lock_guard<std::mutex> hold(g_lock);
    for (const GUID& id : g_disabled)
      if (id == deviceId) return kEndpointDisabled;
  }
  // Unplugged needs an answer from the bus that says so; with no bus or no answer the endpoint
  // counts as active.
  bool plugged = true;
  if (HardwareBus* bus = JackSenseSource())
    if (bus->EndpointJackSense(kind, capture, &plugged) && !plugged) return kEndpointUnplugged;
  return kEndpointActive;
}

void SetSystemEndpointDisabled(const GUID& deviceId, bool disabled) {
  std::lock_guard<std::mutex> hold(g_lock);
  // Erasing first keeps each id in the list at most once.
  std::erase(g_disabled, deviceId);
  if (disabled) g_disabled.push_back(deviceId);
}

}  // namespace sim
