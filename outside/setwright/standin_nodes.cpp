// Keys on the topology filter's nodes: volume and mute on their steps, the analog mix, the boost switch.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "outside/setwright/endpoint_nodes.h"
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
namespace {

bool IsVistaOrLater() {
  OSVERSIONINFOW version{};
  version.dwOSVersionInfoSize = sizeof version;
  return !GetVersionExW(&version) || version.dwMajorVersion >= 6;
}

}  // namespace

bool StandIn::VolumeRange(Device* device, bool analogMix, FilterLink::Range* range) {
  FindNodes(device);
  if (analogMix)
    return device->aaVolumeNode >= 0 &&
           device->aaTopology->NodeRange(ULONG(device->aaVolumeNode), KSPROPERTY_AUDIO_VOLUMELEVEL, range);
  if (device->volumeNodes.empty()) {
    range->minimum = -96 * 65536;  // the software volume
    range->maximum = 0;
    return true;
  }
  return device->topology.NodeRange(device->volumeNodes.front(), KSPROPERTY_AUDIO_VOLUMELEVEL, range);
}

void StandIn::FindNodes(Device* device) {
  if (device->nodesFound) return;
  device->nodesFound = true;
  if (!device->topology.Known()) return;
  const ProbedNodes probed = ProbeNodes(device->topology);
  device->agcNode = probed.agc;
  if (!device->endpoint.capture) {
    PickRenderNodes(device->topology, probed, &device->volumeNodes, &device->muteNodes);
  } else {
    // Capture: the input's own pair, then its path into the analog mix where the board has one.
    if (!probed.volumes.empty()) device->volumeNodes.push_back(probed.volumes[0].first);
    if (!probed.mutes.empty()) device->muteNodes.push_back(probed.mutes[0].first);
    FindAnalogMixInput(device);
  }
}

bool StandIn::JackCategory(Device* capture, GUID* category) {
  if (!capture->jackKnown) {
    // The jack is the first pin after the stream's (pin 0) of the input's topology filter.
    std::vector<GUID> pins;
    if (!capture->topology.Known() || !capture->topology.PinCategories(&pins) || pins.size() < 2) return false;
    capture->jackCategory = pins[1];
    capture->jackKnown = true;
  }
  *category = capture->jackCategory;
  return true;
}

void StandIn::FindAnalogMixInput(Device* capture) {
  GUID jack;
  if (!JackCategory(capture, &jack)) return;
  // Inputs of one kind (two microphones) join the mix in the order the driver made their endpoints.
  size_t rank = 0;
  for (const auto& other : devices_) {
    if (other.get() == capture) break;
    GUID category;
    if (other->endpoint.capture && JackCategory(other.get(), &category) && IsEqualGUID(category, jack)) ++rank;
  }
  for (const auto& render : devices_) {
    if (render->endpoint.capture || !render->topology.Known()) continue;
    std::vector<GUID> pins;
    if (!render->topology.PinCategories(&pins)) continue;
    size_t seen = 0;
    for (ULONG pin = 1; pin < pins.size(); ++pin) {
      if (!IsEqualGUID(pins[pin], jack) || seen++ != rank) continue;
      std::vector<ULONG> path;
      if (!render->topology.PathFromPin(pin, &path)) return;
      // The input's own level and switch, up to the mix's sum (a node with neither).
      for (ULONG node : path) {
        FilterLink::Range range;
        if (render->topology.NodeRange(node, KSPROPERTY_AUDIO_VOLUMELEVEL, &range)) {
          if (capture->aaVolumeNode < 0) capture->aaVolumeNode = LONG(node);
        } else if (render->topology.NodeRange(node, KSPROPERTY_AUDIO_MUTE, &range)) {
          if (capture->aaMuteNode < 0) capture->aaMuteNode = LONG(node);
        } else {
          break;
        }
      }
      if (capture->aaVolumeNode >= 0 || capture->aaMuteNode >= 0) capture->aaTopology = &render->topology;
      return;
    }
  }
}


Answer StandIn::ReadNode(Device* device, const KeySpec& spec, const uint8_t* args) {
  FindNodes(device);
  const LONG channel = spec.arg == ArgForm::Channel ? (args ? Int32At(args) : -1) : -1;
  if (channel < -1 || channel > 7) return Fail(kRefused);
  auto levelAt = [&](FilterLink& link, const std::vector<ULONG>& nodes, LONG ch, LONG* level) {
    // Channels count on across the per-pair nodes.
    LONG c = ch < 0 ? 0 : ch;
    for (ULONG node : nodes) {
      FilterLink::Range range;
      if (!link.NodeRange(node, KSPROPERTY_AUDIO_VOLUMELEVEL, &range)) continue;
      if (c < LONG(range.channels)) return link.NodeGet(node, KSPROPERTY_AUDIO_VOLUMELEVEL, c, level);
      c -= LONG(range.channels);
    }
    return false;
  };
  switch (spec.target) {
    case Target::Volume: {
      LONG level = 0;
      if (device->volumeNodes.empty()) {
        level = device->softwareVolume[size_t(channel < 0 ? 0 : channel)];
      } else if (!levelAt(device->topology, device->volumeNodes, channel, &level)) {
        return Fail(kRefused);
      }
      const double db = level / 65536.0;
      if (spec.name == u"VolumeControl") return Text(Decimal(db));
      FilterLink::Range range;
      if (!VolumeRange(device, false, &range)) return Fail(kRefused);
      return Text(Decimal(ScalarOfDb(db, range)));
    }
    case Target::AaVolume: {
      LONG level = 0;
      if (device->aaVolumeNode < 0 || !levelAt(*device->aaTopology, {ULONG(device->aaVolumeNode)}, channel, &level))
        return Fail(kRefused);
      if (spec.name != u"AAVolumeScalarControl") return Text(Decimal(level / 65536.0));
      FilterLink::Range range;
      if (!VolumeRange(device, true, &range)) return Fail(kRefused);
      return Text(Decimal(ScalarOfDb(level / 65536.0, range)));
    }
    case Target::Mute:
    case Target::AaMute: {
      LONG on = 0;
      if (spec.target == Target::Mute && device->muteNodes.empty()) return Text(Number(device->softwareMute));
      const LONG node = spec.target == Target::Mute ? LONG(device->muteNodes.front()) : device->aaMuteNode;
      // An input without an analog mix has no filter for its mute there.
      FilterLink* link = spec.target == Target::Mute ? &device->topology : device->aaTopology;
      if (node < 0 || !link || !link->NodeGet(ULONG(node), KSPROPERTY_AUDIO_MUTE, 0, &on)) return Fail(kRefused);
      return Text(Number(on != 0));
    }
    case Target::Boost: {
      LONG on = 0;
      if (device->agcNode < 0 || !device->topology.NodeGet(ULONG(device->agcNode), KSPROPERTY_AUDIO_AGC, 0, &on))
        return Fail(kRefused);
      if (!IsVistaOrLater()) return Text(Number(on != 0));
      const LONG selector = args ? Int32At(args) : 0;
      switch (selector) {
        case 0: return Text(Decimal(on ? kBoostDb : 0));
        case 1: return Text(Decimal(kBoostDb));
        case 2: return Text(Decimal(0));
        case 3: return Text(Decimal(kBoostDb));
        default: return Fail(kRefused);
      }
    }
    default: return Fail(kRefused);
  }
}

int StandIn::WriteNode(Device* device, const KeySpec& spec, const uint8_t* value, const uint8_t* args) {
  FindNodes(device);
  const LONG channel = spec.arg == ArgForm::Channel ? (args ? Int32At(args) : -1) : -1;
  if (channel < -1 || channel > 7) return kRefused;
  const double number = ValueOf(spec, value);
  switch (spec.target) {
    case Target::Volume: {
      double db = number;
      if (spec.name == u"VolumeScalarControl") {
        FilterLink::Range range;
        if (number < 0 || number > 1 || !VolumeRange(device, false, &range)) return kRefused;
        db = DbOfScalar(number, range);
      }
      if (device->volumeNodes.empty()) {
        const LONG level = LONG(std::lrint(std::max(db, -96.0) * 65536.0));
        for (LONG c = 0; c < 8; ++c)
          if (channel < 0 || c == channel) device->softwareVolume[size_t(c)] = level;
        return 0;
      }
      return SetNodeLevels(device->topology, device->volumeNodes, channel, db) ? 0 : kRefused;
    }
    case Target::AaVolume: {
      if (device->aaVolumeNode < 0) return kRefused;
      double db = number;
      if (spec.name == u"AAVolumeScalarControl") {
        FilterLink::Range range;
        if (number < 0 || number > 1 || !VolumeRange(device, true, &range)) return kRefused;
        db = DbOfScalar(number, range);
      }
      return SetNodeLevels(*device->aaTopology, {ULONG(device->aaVolumeNode)}, channel, db) ? 0 : kRefused;
    }
    case Target::Mute:
    case Target::AaMute: {
      const LONG on = number != 0 ? 1 : 0;
      if (spec.target == Target::Mute && device->muteNodes.empty()) {
        device->softwareMute = on;
        return 0;
      }
      std::vector<ULONG> nodes = device->muteNodes;
      FilterLink* link = &device->topology;
      if (spec.target == Target::AaMute) {
        if (device->aaMuteNode < 0) return kRefused;
        nodes = {ULONG(device->aaMuteNode)};
        link = device->aaTopology;
      }
      return SetNodeSwitches(*link, nodes, on != 0) ? 0 : kRefused;
    }
    case Target::Boost: {
      if (device->agcNode < 0) return kRefused;
      if (IsVistaOrLater() && args && Int32At(args) != 0) return kRefused;  // only the value is written
      // Before Vista the value is the switch itself, an integer.
      const double wanted = IsVistaOrLater() ? number : Int32At(value);
      return device->topology.NodeSet(ULONG(device->agcNode), KSPROPERTY_AUDIO_AGC, 0, wanted > 0 ? 1 : 0)
                 ? 0
                 : kRefused;
    }
    default: return kRefused;
  }
}

}  // namespace setwright
