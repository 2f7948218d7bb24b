/*
 * Turns reads and writes of a filter's properties into synchronous device control calls on one
 * handle, kept between calls. The property methods fill in a request header and pass it to Send,
 * which opens the handle when there is none, so callers need not call Open first. A request that
 * finds the device gone drops the handle, and the next one opens it again. Answers with a layout
 * of their own, such as ranges and connection lists, are unpacked here into plain values.
 */
#include "outside/setwright/driver_link.h"

#include <algorithm>
#include <cstring>

#include "contracts/private_properties.h"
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
  // CreateFileW reports failure with INVALID_HANDLE_VALUE, not null. It is filtered out here
  // because the other methods take any non-null handle_ as open.
  if (handle == INVALID_HANDLE_VALUE) return false;
  handle_ = handle;
  return true;
}

void FilterLink::Close() {
  if (handle_) CloseHandle(handle_);
  // Clearing the handle makes a second Close harmless, including the destructor's after an
  // explicit one, and lets Open start afresh.
  handle_ = nullptr;
}

bool FilterLink::Send(const void* request, ULONG requestSize, void* value, ULONG valueSize, DWORD* returned) {
  if (!Open()) return false;
  *returned = 0;
  // The property header travels as the input buffer and the value as the output buffer, for a set
  // as well as a get. The handle was opened without the overlapped flag, so the call returns only
  // when the request is done.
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
  // Send leaves the reason in the thread's last error; only ERROR_NOT_READY is told apart as
  // missing power.
  return GetLastError() == ERROR_NOT_READY ? LinkResult::NoPower : LinkResult::Refused;
}

LinkResult FilterLink::PrivateSet(ULONG id, const std::vector<BYTE>& record) {
  KSPROPERTY request{KSPROPSETID_RvPrivate, id, KSPROPERTY_TYPE_SET};
  // Send takes a writable value buffer, so the caller's const record is copied and stays untouched
  // whatever the driver does with it.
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
  // The answer goes to a local first, so *value keeps its old content when the request fails.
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
  // 72 bytes are the least that hold one range: 40 of description, 16 of members header and 16 of
  // the first stepped range, which ends with answer[17]. Later channels' ranges may follow but are
  // not read.
  if (!Send(&request, sizeof request, answer, sizeof answer, &returned) || returned < 72) return false;
  // The members count serves as the channel count; zero makes the call fail.
  range->channels = ULONG(answer[12]);
  range->step = answer[14];
  range->minimum = answer[16];
  range->maximum = answer[17];
  return range->channels > 0;
}

bool FilterLink::PathFromPin(ULONG pin, std::vector<ULONG>* nodes) {
  KSPROPERTY request{KSPROPSETID_Topology, KSPROPERTY_TOPOLOGY_CONNECTIONS, KSPROPERTY_TYPE_GET};
  std::vector<BYTE> answer(sizeof(KSMULTIPLE_ITEM) + 256 * sizeof(KSTOPOLOGY_CONNECTION));
  DWORD returned = 0;
  if (!Send(&request, sizeof request, answer.data(), ULONG(answer.size()), &returned) ||
      returned < sizeof(KSMULTIPLE_ITEM))
    return false;
  KSMULTIPLE_ITEM header;
  std::memcpy(&header, answer.data(), sizeof header);
  // The header's count is trusted only as far as the bytes received: with 56 bytes, (56 - 8) / 16
  // gives 3 connections even if the header says 5.
  const ULONG count = std::min<ULONG>(header.Count, (returned - sizeof header) / sizeof(KSTOPOLOGY_CONNECTION));
  std::vector<KSTOPOLOGY_CONNECTION> connections(count);
  std::memcpy(connections.data(), answer.data() + sizeof header, count * sizeof(KSTOPOLOGY_CONNECTION));
  nodes->clear();
  // Each node of a render chain has one way on; the walk ends at a filter pin, or where a bad list loops.
  ULONG fromNode = KSFILTER_NODE, fromPin = pin;
  while (nodes->size() <= count) {
    const KSTOPOLOGY_CONNECTION* next = nullptr;
    for (const KSTOPOLOGY_CONNECTION& c : connections)
      if (c.FromNode == fromNode && (fromNode != KSFILTER_NODE || c.FromNodePin == fromPin)) {
        next = &c;
        break;
      }
    // A start pin without a connection also ends here, giving true with an empty list, so callers
    // must check for that.
    if (!next || next->ToNode == KSFILTER_NODE) return true;
    nodes->push_back(next->ToNode);
    fromNode = next->ToNode;
  }
  return true;
}

bool FilterLink::PinCategories(std::vector<GUID>* categories) {
  KSPROPERTY count{KSPROPSETID_Pin, KSPROPERTY_PIN_CTYPES, KSPROPERTY_TYPE_GET};
  ULONG pins = 0;
  DWORD returned = 0;
  // The limit bounds both the allocation and the number of requests that follow.
  if (!Send(&count, sizeof count, &pins, sizeof pins, &returned) || pins > 64) return false;
  categories->assign(pins, GUID{});
  for (ULONG pin = 0; pin < pins; ++pin) {
    KSP_PIN request{};
    request.Property = {KSPROPSETID_Pin, KSPROPERTY_PIN_CATEGORY, KSPROPERTY_TYPE_GET};
    request.PinId = pin;
    // A pin without a category keeps the null one.
    Send(&request, sizeof request, &(*categories)[pin], sizeof(GUID), &returned);
  }
  return true;
}

}  // namespace setwright
