#include "outside/setwright/driver_link.h"

#include <cstring>

#include "driver/core/wave_filter_properties.h"
#include "platform/portcls/ks.h"
#include "platform/portcls/ks_constants.h"
#include "platform/win32/device_io.h"
#include "platform/win32/error.h"

namespace setwright {

FilterLink::~FilterLink() { Close(); }

bool FilterLink::Open() {
  if (handle_) return true;
  if (path_.empty()) return false;
  HANDLE handle = CreateFileW(path_.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  handle_ = handle;
  return true;
}

void FilterLink::Close() {
  if (handle_) CloseHandle(handle_);
  handle_ = nullptr;
}

bool FilterLink::Send(const void* request, ULONG requestSize, void* value, ULONG valueSize, DWORD* returned) {
  if (!Open()) return false;
  *returned = 0;
  if (DeviceIoControl(handle_, IOCTL_KS_PROPERTY, const_cast<void*>(request), requestSize, value, valueSize, returned,
                      nullptr))
    return true;
  // A handle on a filter that went away is of no further use; the next request opens it again.
  if (GetLastError() == ERROR_INVALID_HANDLE || GetLastError() == ERROR_DEV_NOT_EXIST) Close();
  return false;
}

LinkResult FilterLink::PrivateGet(ULONG id, std::vector<BYTE>* record) {
  KSPROPERTY request{KSPROPSETID_RvPrivate, id, KSPROPERTY_TYPE_GET};
  DWORD returned = 0;
  if (Send(&request, sizeof request, record->data(), ULONG(record->size()), &returned)) return LinkResult::Ok;
  return GetLastError() == ERROR_NOT_READY ? LinkResult::NoPower : LinkResult::Refused;
}

LinkResult FilterLink::PrivateSet(ULONG id, const std::vector<BYTE>& record) {
  KSPROPERTY request{KSPROPSETID_RvPrivate, id, KSPROPERTY_TYPE_SET};
  std::vector<BYTE> copy = record;
  DWORD returned = 0;
  if (Send(&request, sizeof request, copy.data(), ULONG(copy.size()), &returned)) return LinkResult::Ok;
  return GetLastError() == ERROR_NOT_READY ? LinkResult::NoPower : LinkResult::Refused;
}

bool FilterLink::NodeGet(ULONG node, ULONG property, LONG channel, LONG* value) {
  KSNODEPROPERTY_AUDIO_CHANNEL request{};
  request.NodeProperty.Property = {KSPROPSETID_Audio, property, KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_TOPOLOGY};
  request.NodeProperty.NodeId = node;
  request.Channel = channel;
  DWORD returned = 0;
  LONG answer = 0;
  if (!Send(&request, sizeof request, &answer, sizeof answer, &returned)) return false;
  *value = answer;
  return true;
}

bool FilterLink::NodeSet(ULONG node, ULONG property, LONG channel, LONG value) {
  KSNODEPROPERTY_AUDIO_CHANNEL request{};
  request.NodeProperty.Property = {KSPROPSETID_Audio, property, KSPROPERTY_TYPE_SET | KSPROPERTY_TYPE_TOPOLOGY};
  request.NodeProperty.NodeId = node;
  request.Channel = channel;
  DWORD returned = 0;
  return Send(&request, sizeof request, &value, sizeof value, &returned);
}

bool FilterLink::NodeRange(ULONG node, ULONG property, Range* range) {
  KSNODEPROPERTY_AUDIO_CHANNEL request{};
  request.NodeProperty.Property = {KSPROPSETID_Audio, property,
                                   KSPROPERTY_TYPE_BASICSUPPORT | KSPROPERTY_TYPE_TOPOLOGY};
  request.NodeProperty.NodeId = node;
  // The description, the members header and the channels' stepped ranges.
  LONG answer[64] = {};
  DWORD returned = 0;
  if (!Send(&request, sizeof request, answer, sizeof answer, &returned) || returned < 72) return false;
  range->channels = ULONG(answer[12]);
  range->step = answer[14];
  range->minimum = answer[16];
  range->maximum = answer[17];
  return range->channels > 0;
}

}  // namespace setwright
