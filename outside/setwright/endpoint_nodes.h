// A render endpoint's own level and switch on its topology filter, and the volume scalar's taper. Shared by
// the configuration DLL and the system's volume mixer, so that both act on the same nodes the same way.
#pragma once

#include <utility>
#include <vector>

#include "outside/setwright/driver_link.h"
#include "platform/base/types.h"

namespace setwright {

// The scalar's taper: linear in decibels over the endpoint's range, 0 at its minimum, 1 at its maximum.
double ScalarOfDb(double db, const FilterLink::Range& range);
double DbOfScalar(double scalar, const FilterLink::Range& range);

// The filter's nodes with a level, a switch, an automatic gain: node and channels, in node order.
struct ProbedNodes {
  std::vector<std::pair<ULONG, ULONG>> volumes, mutes;
  LONG agc = -1;  // the first
};
ProbedNodes ProbeNodes(FilterLink& topology);

// A render endpoint's level and switch among the probed ones: the first of each the stream passes from the
// filter's stream pin (0) to its jack; without a connection list, the per-pair nodes of each converter.
void PickRenderNodes(FilterLink& topology, const ProbedNodes& probed, std::vector<ULONG>* volumeNodes,
                     std::vector<ULONG>* muteNodes);

// Each channel of the nodes (all for channel -1, counted on across them) to the node's step nearest `db`;
// false when a node refuses or no channel was set.
bool SetNodeLevels(FilterLink& topology, const std::vector<ULONG>& nodes, LONG channel, double db);
// Every channel of the nodes' switches on or off; false when a node refuses.
bool SetNodeSwitches(FilterLink& topology, const std::vector<ULONG>& nodes, bool on);

}  // namespace setwright
