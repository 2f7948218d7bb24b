// The default output endpoint's master volume and mute, on the driver's own level and switch nodes: the
// ones the configuration DLL reads and writes for the panel, with the same scalar taper.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "outside/setwright/driver_link.h"

namespace soundtools {

class EndpointVolume {
 public:
  // The flow's default render endpoint as it is now; false when there is none or it has no topology.
  bool Open();
  const std::u16string& Name() const { return name_; }
  bool HasLevel() const { return !volumeNodes_.empty(); }
  bool HasSwitch() const { return !muteNodes_.empty(); }

  // 0 to 1; nothing when the endpoint has no level or the read fails.
  std::optional<double> Scalar();
  bool SetScalar(double scalar);
  std::optional<bool> Muted();
  bool SetMuted(bool muted);

 private:
  std::u16string name_;
  std::unique_ptr<setwright::FilterLink> topology_;
  std::vector<ULONG> volumeNodes_, muteNodes_;
  setwright::FilterLink::Range range_;
};

}  // namespace soundtools
