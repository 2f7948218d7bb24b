// The stand-in's only way to the driver: IOCTL_KS_PROPERTY on the endpoint's wave and topology filters,
// opened through the user-mode API of the calling process.
#pragma once

#include <string>
#include <vector>

#include "platform/base/guid.h"
#include "platform/base/types.h"

namespace setwright {

// What a request came to: done, refused by the driver (the value or the target is not there), or the
// device reported that its external power is missing.
enum class LinkResult { Ok, Refused, NoPower };

class FilterLink {
 public:
  FilterLink() = default;
  explicit FilterLink(const std::u16string& path) : path_(path) {}
  ~FilterLink();
  FilterLink(const FilterLink&) = delete;
  FilterLink& operator=(const FilterLink&) = delete;

  bool Known() const { return !path_.empty(); }
  // Opens the filter when it is not open yet; false when it cannot be opened (the endpoint went away).
  bool Open();
  void Close();

  // KSPROPSETID_RvPrivate: a GET answers the record into `record` (sized by the caller).
  LinkResult PrivateGet(ULONG id, std::vector<BYTE>* record);
  LinkResult PrivateSet(ULONG id, const std::vector<BYTE>& record);

  // KSPROPSETID_Audio on a node, per channel (volume in 16.16 dB, switches 0/1).
  bool NodeGet(ULONG node, ULONG property, LONG channel, LONG* value);
  bool NodeSet(ULONG node, ULONG property, LONG channel, LONG value);
  // The node's stepped range for the property: channels, and the first channel's minimum, maximum and
  // step. False when the node has no such property.
  struct Range {
    ULONG channels = 0;
    LONG minimum = 0, maximum = 0, step = 0;
  };
  bool NodeRange(ULONG node, ULONG property, Range* range);
  // The nodes a stream entering at filter pin `pin` passes, in order (KSPROPSETID_Topology's connections);
  // false when the filter does not list its connections.
  bool PathFromPin(ULONG pin, std::vector<ULONG>* nodes);
  // The category of each of the filter's pins (KSPROPSETID_Pin), in pin order.
  bool PinCategories(std::vector<GUID>* categories);

 private:
  bool Send(const void* request, ULONG requestSize, void* value, ULONG valueSize, DWORD* returned);

  std::u16string path_;
  HANDLE handle_ = nullptr;
};

}  // namespace setwright
