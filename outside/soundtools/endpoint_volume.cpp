/*
 * Finds the default render endpoint, opens its topology filter and reads or sets volume and mute
 * on the nodes picked there. Open fills the node lists, and the other calls do nothing useful
 * until it has, since empty lists make them fail before topology_ is touched.
 */
#include "outside/soundtools/endpoint_volume.h"

#include <algorithm>

#include "outside/setwright/endpoint_nodes.h"
#include "platform/portcls/ks.h"
#include "platform/portcls/ks_constants.h"
#include "platform/win32/audio_endpoints.h"

namespace soundtools {

bool EndpointVolume::Open() {
  sim::SystemEndpoint endpoint;
  topology_.reset();
  volumeNodes_.clear();
  muteNodes_.clear();
  if (!sim::DefaultSystemEndpoint(false, &endpoint) || endpoint.topologyPath.empty()) return false;
  name_ = endpoint.friendlyName;
  topology_ = std::make_unique<setwright::FilterLink>(endpoint.topologyPath);
  if (!topology_->Open()) return false;
  setwright::PickRenderNodes(*topology_, setwright::ProbeNodes(*topology_), &volumeNodes_, &muteNodes_);
  // Without a range no scalar can be converted, so the level is dropped while mute may still work.
  if (!volumeNodes_.empty() && !topology_->NodeRange(volumeNodes_.front(), KSPROPERTY_AUDIO_VOLUMELEVEL, &range_))
    volumeNodes_.clear();
  return true;
}

std::optional<double> EndpointVolume::Scalar() {
  LONG level = 0;
  if (!HasLevel() || !topology_->NodeGet(volumeNodes_.front(), KSPROPERTY_AUDIO_VOLUMELEVEL, 0, &level)) return {};
  // The driver counts in 1/65536 dB: -393216 is -6.0 dB.
  return setwright::ScalarOfDb(level / 65536.0, range_);
}

bool EndpointVolume::SetScalar(double scalar) {
  return HasLevel() &&
         setwright::SetNodeLevels(*topology_, volumeNodes_, -1, setwright::DbOfScalar(std::clamp(scalar, 0.0, 1.0), range_));
}

std::optional<bool> EndpointVolume::Muted() {
  LONG on = 0;
  // Reads ask only the first node, while writes pass the whole list.
  if (!HasSwitch() || !topology_->NodeGet(muteNodes_.front(), KSPROPERTY_AUDIO_MUTE, 0, &on)) return {};
  return on != 0;
}

bool EndpointVolume::SetMuted(bool muted) { return HasSwitch() && setwright::SetNodeSwitches(*topology_, muteNodes_, muted); }

}  // namespace soundtools
