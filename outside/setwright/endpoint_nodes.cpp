/*
 * Finds the volume, mute and gain nodes of a topology filter, chooses those that belong to a
 * render endpoint and sets them in the driver's own units. ProbeNodes supplies the candidates,
 * PickRenderNodes narrows them to node ids, and the two setters take those ids. The setters ask
 * for a node's range again on each call, so no range is stored between calls.
 */
#include "outside/setwright/endpoint_nodes.h"

#include <algorithm>
#include <cmath>

#include "platform/portcls/ks.h"
#include "platform/portcls/ks_constants.h"

namespace setwright {

double ScalarOfDb(double db, const FilterLink::Range& range) {
  const double minimum = range.minimum / 65536.0, maximum = range.maximum / 65536.0;
  // An empty range would divide by zero, so it acts as a switch at its maximum.
  if (maximum <= minimum) return db >= maximum ? 1.0 : 0.0;
  // Ranges are in 1/65536 dB. From -96 to 0 dB, -24 dB gives 72 / 96 = 0.75.
  return std::clamp((db - minimum) / (maximum - minimum), 0.0, 1.0);
}

double DbOfScalar(double scalar, const FilterLink::Range& range) {
  const double minimum = range.minimum / 65536.0, maximum = range.maximum / 65536.0;
  // The scalar is not clamped here: a value outside 0 to 1 gives a level outside the range.
  return minimum + scalar * (maximum - minimum);
}

ProbedNodes ProbeNodes(FilterLink& topology) {
  ProbedNodes probed;
  // The node ids as the topology filter numbers them: probe each for the properties it answers.
  constexpr ULONG kNodesProbed = 48;
  for (ULONG node = 0; node < kNodesProbed; ++node) {
    FilterLink::Range range;
    // The first property that answers decides the list, so a node with a volume range is not also
    // listed as a mute.
    if (topology.NodeRange(node, KSPROPERTY_AUDIO_VOLUMELEVEL, &range)) {
      probed.volumes.push_back({node, range.channels});
    } else if (topology.NodeRange(node, KSPROPERTY_AUDIO_MUTE, &range)) {
      probed.mutes.push_back({node, range.channels});
    } else if (probed.agc < 0 && topology.NodeRange(node, KSPROPERTY_AUDIO_AGC, &range)) {
      probed.agc = LONG(node);
    }
  }
  return probed;
}

void PickRenderNodes(FilterLink& topology, const ProbedNodes& probed, std::vector<ULONG>* volumeNodes,
                     std::vector<ULONG>* muteNodes) {
  std::vector<ULONG> streamPath;
  if (topology.PathFromPin(0, &streamPath) && !streamPath.empty()) {
    // An analog mix's inputs join the path and are no part of it.
    auto onPath = [&](const std::vector<std::pair<ULONG, ULONG>>& found, std::vector<ULONG>* out) {
      // The path is the outer loop, so the first match along the stream wins, not the lowest node
      // id. The output vectors must come in empty, or nothing is added.
      for (ULONG node : streamPath)
        for (auto [candidate, channels] : found)
          if (candidate == node && out->empty()) out->push_back(node);
    };
    onPath(probed.volumes, volumeNodes);
    onPath(probed.mutes, muteNodes);
    return;
  }
  // The per-pair nodes come before any wider one.
  for (auto [node, channels] : probed.volumes)
    if (channels <= 2) volumeNodes->push_back(node);
  for (auto [node, channels] : probed.mutes)
    if (channels <= 2) muteNodes->push_back(node);
  if (volumeNodes->empty() && !probed.volumes.empty()) volumeNodes->push_back(probed.volumes.front().first);
  if (muteNodes->empty() && !probed.mutes.empty()) muteNodes->push_back(probed.mutes.front().first);
}

bool SetNodeLevels(FilterLink& topology, const std::vector<ULONG>& nodes, LONG channel, double db) {
  // Counts channels on across the nodes: with two stereo nodes, channel 3 is the second node's
  // channel 1.
  LONG c = 0;
  bool any = false;
  for (ULONG node : nodes) {
    FilterLink::Range range;
    if (!topology.NodeRange(node, KSPROPERTY_AUDIO_VOLUMELEVEL, &range)) return false;
    for (ULONG n = 0; n < range.channels; ++n, ++c) {
      if (channel >= 0 && c != channel) continue;
      const double wanted = std::clamp(db * 65536.0, double(range.minimum), double(range.maximum));
      // Steps count from the minimum, not from zero: from -96 dB in 0.5 dB steps, -10.3 dB is
      // 171.4 steps, rounded to 171, which is -10.5 dB.
      LONG level = range.step > 0 ? range.minimum + LONG(std::lrint((wanted - range.minimum) / range.step)) * range.step
                                  : LONG(std::lrint(wanted));
      // Rounding up can pass the maximum when the range is not a whole number of steps.
      level = std::clamp(level, range.minimum, range.maximum);
      if (!topology.NodeSet(node, KSPROPERTY_AUDIO_VOLUMELEVEL, LONG(n), level)) return false;
      any = true;
    }
  }
  return any;
}

// The value goes to the mute property, so on silences the channels. An empty node list counts as
// success, unlike in SetNodeLevels.
bool SetNodeSwitches(FilterLink& topology, const std::vector<ULONG>& nodes, bool on) {
  for (ULONG node : nodes) {
    FilterLink::Range range;
    if (!topology.NodeRange(node, KSPROPERTY_AUDIO_MUTE, &range)) return false;
    for (ULONG n = 0; n < range.channels; ++n)
      if (!topology.NodeSet(node, KSPROPERTY_AUDIO_MUTE, LONG(n), on ? 1 : 0)) return false;
  }
  return true;
}

}  // namespace setwright
