/*
 * Holds one shared record of test switches, live objects with their interface pointers, and
 * tallies of pins, feeder threads and feeder passes. The switches and the pin and feeder counts
 * are atomics used without the lock, while the object map and the feeding statistics are touched
 * only under it. An object enters the map through ObjectCreated, gathers pointers through
 * AddInterface and leaves through ObjectDestroyed.
 */
#include "platform/dsound/dsound_sim.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace sim::dsound {
namespace {

struct State {
  std::mutex lock;
  std::unordered_map<const void*, std::vector<const void*>> objects;  // object -> its interface pointers
  std::atomic<bool> busy{false}, refuseSurround{false}, extraTopology{false};
  std::atomic<int> pins{0}, feeders{0};
  FeederStats feeding;
};

// Allocated on first use and never deleted, so calls that arrive during static destruction still
// find a live mutex and map.
State& TheState() {
  static State* state = new State();
  return *state;
}

}  // namespace

void SetDeviceBusy(bool busy) { TheState().busy = busy; }
bool DeviceBusy() { return TheState().busy; }
void SetRefuseSurroundConfigs(bool refuse) { TheState().refuseSurround = refuse; }
bool RefuseSurroundConfigs() { return TheState().refuseSurround; }
void SetExtraTopologyDevice(bool extra) { TheState().extraTopology = extra; }
bool ExtraTopologyDevice() { return TheState().extraTopology; }

// Compares addresses only and never dereferences `object`, so a pointer of unknown kind may be
// passed.
bool IsStandInObject(const void* object) {
  State& state = TheState();
  std::lock_guard<std::mutex> guard(state.lock);
  for (const auto& [key, interfaces] : state.objects)
    if (key == object || std::find(interfaces.begin(), interfaces.end(), object) != interfaces.end()) return true;
  return false;
}

int LiveObjects() {
  State& state = TheState();
  std::lock_guard<std::mutex> guard(state.lock);
  return int(state.objects.size());
}
int OpenPins() { return TheState().pins; }
int FeederThreads() { return TheState().feeders; }

// Objects, pins and feeders keep their counts, which go down only as their owners report the end.
void Reset() {
  State& state = TheState();
  state.busy = state.refuseSurround = state.extraTopology = false;
  std::lock_guard<std::mutex> guard(state.lock);
  state.feeding = {};
}

void ObjectCreated(const void* object) {
  State& state = TheState();
  std::lock_guard<std::mutex> guard(state.lock);
  state.objects[object];
}
void ObjectDestroyed(const void* object) {
  State& state = TheState();
  std::lock_guard<std::mutex> guard(state.lock);
  state.objects.erase(object);
}
void AddInterface(const void* object, const void* interfacePointer) {
  State& state = TheState();
  std::lock_guard<std::mutex> guard(state.lock);
  // Indexing creates a missing entry, so a call after ObjectDestroyed would make the object count
  // as live again.
  state.objects[object].push_back(interfacePointer);
}
void PinOpened() { ++TheState().pins; }
void PinClosed() { --TheState().pins; }
void FeederStarted() { ++TheState().feeders; }
void FeederEnded() { --TheState().feeders; }

FeederStats Feeding() {
  State& state = TheState();
  std::lock_guard<std::mutex> guard(state.lock);
  return state.feeding;
}

void FeederPass(double cpuMicroseconds, double gapMilliseconds) {
  State& state = TheState();
  std::lock_guard<std::mutex> guard(state.lock);
  // Passes of 40, 90 and 60 microseconds leave a total of 190, a worst pass of 90 and a count of
  // 3.
  state.feeding.cpuMicroseconds += cpuMicroseconds;
  state.feeding.worstPassMicroseconds = std::max(state.feeding.worstPassMicroseconds, cpuMicroseconds);
  state.feeding.worstGapMilliseconds = std::max(state.feeding.worstGapMilliseconds, gapMilliseconds);
  ++state.feeding.passes;
}

}  // namespace sim::dsound
