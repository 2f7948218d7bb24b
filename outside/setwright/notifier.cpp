// The notifier thread: a look every 250 ms of machine time, and the callback's events.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "outside/setwright/own_answers.h"
#include "outside/setwright/standin.h"
#include "outside/setwright/standin_values.h"
#include "platform/base/guid.h"
#include "platform/base/wstring.h"
#include "platform/portcls/ks.h"
#include "platform/portcls/ks_constants.h"
#include "platform/win32/error.h"
#include "platform/win32/files.h"
#include "platform/win32/ini.h"
#include "platform/win32/module.h"
#include "platform/win32/registry.h"
#include "platform/win32/setupapi.h"
#include "platform/win32/sync.h"
#include "platform/win32/system_info.h"
#include "platform/win32/thread.h"

namespace setwright {

// Adds one endpoint's readings to the snapshot. An inactive endpoint adds nothing, so its entries
// are simply absent and the comparison in NotifierMain passes over them.
void StandIn::TakeDeviceSnapshot(Device* device, Snapshot* snapshot) {
  if (device->endpoint.state != sim::kEndpointActive) return;
  FindNodes(device);
  // The prefix keeps equal key names of different endpoints apart: endpoint 2 gives "2.1." for
  // capture and "2.0." for render. NoteOwnWrite must build it the same way, or its entries would
  // not replace these.
  const std::u16string prefix = Number(device->endpoint.number) + (device->endpoint.capture ? u".1." : u".0.");
  size_t count = 0;
  const KeySpec* table = KeyTable(&count);
  for (size_t i = 0; i < count; ++i) {
    const KeySpec& spec = table[i];
    if (!KeyOfFlow(spec, device->endpoint.capture)) continue;
    if (!IsDriverTarget(spec.target) && spec.target != Target::Store && spec.target != Target::Boost &&
        spec.target != Target::AaMute)
      continue;
    const Answer answer = spec.target == Target::Store ? ReadStore(device, spec)
                          : spec.target == Target::Boost || spec.target == Target::AaMute
                              ? ReadNode(device, spec, nullptr)
                              : ReadDriver(device, spec);
    // A key that fails to read is left out, not stored as empty text. Its return at a later look
    // then counts as a change, while its disappearance does not.
    if (answer.result == 0) snapshot->keys[prefix + std::u16string(spec.name)] = answer.text;
  }
  // One entry for each channel of each volume node, in node order. NotifierMain compares the lists
  // by position, so this order has to stay the same from look to look.
  std::vector<LONG> levels, mutes;
  for (ULONG node : device->volumeNodes) {
    FilterLink::Range range;
    if (!device->topology.NodeRange(node, KSPROPERTY_AUDIO_VOLUMELEVEL, &range)) continue;
    for (ULONG c = 0; c < range.channels; ++c) {
      LONG level = 0;
      device->topology.NodeGet(node, KSPROPERTY_AUDIO_VOLUMELEVEL, LONG(c), &level);
      levels.push_back(level);
    }
  }
  // Without volume nodes the levels kept in software stand in, so such an endpoint still reports
  // volume changes.
  if (device->volumeNodes.empty()) levels = device->softwareVolume;
  for (ULONG node : device->muteNodes) {
    LONG on = 0;
    device->topology.NodeGet(node, KSPROPERTY_AUDIO_MUTE, 0, &on);
    mutes.push_back(on);
  }
  if (device->muteNodes.empty()) mutes.push_back(device->softwareMute);
  snapshot->volumes[prefix] = levels;
  snapshot->mutes[prefix] = mutes;
}

// Reads every device into the maps, then the interface paths and the default endpoints. The maps
// are only added to, so the caller passes an empty snapshot, as NotifierMain does.
void StandIn::TakeSnapshot(Snapshot* snapshot) {
  for (const auto& device : devices_) TakeDeviceSnapshot(device.get(), snapshot);
  snapshot->present.clear();
  for (const std::u16string& path : sim::InterfacePaths(KSCATEGORY_AUDIO)) snapshot->present.push_back(path);
  for (bool capture : {false, true}) {
    sim::SystemEndpoint endpoint;
    // Index 0 is render and 1 is capture. A zero GUID stands for no default, so losing or gaining
    // one also shows as a difference.
    snapshot->defaults[capture] = sim::DefaultSystemEndpoint(capture, &endpoint) ? endpoint.deviceId : GUID{};
  }
}

void StandIn::NoteOwnWrite(Device* device, const KeySpec& written) {
  // The panel's own write: what it changed is known, so the next look finds no outside change there. A
  // write reaches the keys of its own record (the same private id), or only itself.
  if (!snapshotTaken_ || device->endpoint.state != sim::kEndpointActive) return;
  const std::u16string prefix = Number(device->endpoint.number) + (device->endpoint.capture ? u".1." : u".0.");
  size_t count = 0;
  const KeySpec* table = KeyTable(&count);
  for (size_t i = 0; i < count; ++i) {
    const KeySpec& spec = table[i];
    // A write to Enable_EQ_GFX, for example, also rereads the ten EQ_Slider keys, as they all
    // carry private id 5.
    const bool sameRecord = IsDriverTarget(written.target) && IsDriverTarget(spec.target) && spec.id == written.id;
    // The written key is recognised by its address, so the caller must pass the table's own entry,
    // as FindKey returns it, and not a copy.
    if (&spec != &written && !sameRecord) continue;
    if (!KeyOfFlow(spec, device->endpoint.capture)) continue;
    const Answer answer = spec.target == Target::Store ? ReadStore(device, spec)
                          : IsNodeTarget(spec.target)  ? ReadNode(device, spec, nullptr)
                                                       : ReadDriver(device, spec);
    // Only key texts are refreshed here; the snapshot's volumes and mutes stay as they were.
    if (answer.result == 0) snapshot_.keys[prefix + std::u16string(spec.name)] = answer.text;
  }
}

// The pointer is copied under the lock and called after its release, so a callback that calls back
// in does not meet a lock held here.
void StandIn::Notify(int32_t event, uint32_t flags) {
  SetwrightCallback callback = nullptr;
  {
    Lock hold(&lock_);
    callback = callback_;
  }
  if (callback) callback(0, 0, event, flags);
}

// Thread body. The wait on the stop event is also the timer: a timeout leads to a look, and any
// other result ends the thread. Events are gathered under the lock and sent after it is released.
DWORD StandIn::NotifierMain(LPVOID self) {
  StandIn* standIn = static_cast<StandIn*>(self);
  constexpr DWORD kLookMs = 250;
  while (WaitForSingleObject(standIn->stop_, kLookMs) == WAIT_TIMEOUT) {
    std::vector<std::pair<int32_t, uint32_t>> events;
    {
      Lock hold(&standIn->lock_);
      if (!standIn->initialised_) break;
      Snapshot now;
      standIn->TakeSnapshot(&now);
      // The first look has nothing to compare with and only sets the baseline, so starting up
      // raises no events.
      if (standIn->snapshotTaken_) {
        const Snapshot& before = standIn->snapshot_;
        bool volume = false, channel = false, mute = false;
        for (const auto& [prefix, levels] : now.volumes) {
          auto old = before.volumes.find(prefix);
          // An endpoint that was absent before, or whose number of levels changed, has no matching
          // old channels and is passed over.
          if (old == before.volumes.end() || old->second == levels || old->second.size() != levels.size()) continue;
          // The first channel's shift is the measure for the rest. From {-100, -100} to {-80, -80}
          // each moves by 20, which is a volume change; to {-80, -100} the shifts are 20 and 0,
          // which is a channel change.
          const LONG shift = levels.empty() ? 0 : levels[0] - old->second[0];
          bool uniform = true;
          for (size_t c = 0; c < levels.size(); ++c) uniform = uniform && levels[c] - old->second[c] == shift;
          (uniform ? volume : channel) = true;
        }
        for (const auto& [prefix, switches] : now.mutes) {
          auto old = before.mutes.find(prefix);
          if (old != before.mutes.end() && old->second != switches) mute = true;
        }
        // Each kind is sent at most once per look, however many endpoints changed. Volume and
        // channel events can both occur, from different endpoints.
        if (volume) events.push_back({0, 0});
        if (mute) events.push_back({1, 0});
        if (channel) events.push_back({2, 0});
        bool changed = false;
        // A key that could not be read at the last look and can now has changed too (another program
        // wrote it first).
        for (const auto& [key, text] : now.keys) {
          auto old = before.keys.find(key);
          if (old == before.keys.end() || old->second != text) changed = true;
        }
        // One event covers all changed keys and does not say which, so the receiver has to read
        // them again.
        if (changed) events.push_back({12, 0});
        bool added = false, removed = false;
        for (const std::u16string& path : now.present)
          added = added || std::find(before.present.begin(), before.present.end(), path) == before.present.end();
        for (const std::u16string& path : before.present)
          removed = removed || std::find(now.present.begin(), now.present.end(), path) == now.present.end();
        // Event 20 tells its cases apart by the flags: 1 for an interface that appeared, 2 for one
        // that went, 64 for a new default endpoint in either flow.
        if (added) events.push_back({20, 1});
        if (removed) events.push_back({20, 2});
        if (now.defaults[0] != before.defaults[0] || now.defaults[1] != before.defaults[1])
          events.push_back({20, 64});
      }
      // The new readings become the baseline before any callback runs, so a change is reported
      // once.
      standIn->snapshot_ = std::move(now);
      standIn->snapshotTaken_ = true;
    }
    // Outside the lock: the callback may call back in.
    for (auto [event, flags] : events) standIn->Notify(event, flags);
  }
  return 0;
}

}  // namespace setwright
