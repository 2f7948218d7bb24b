// Kernel-streaming requests of the DirectSound stand-in, from user mode: filter handles, pins created with
// a wave format, their states and writes and reads, and property requests on filters, pins and nodes.
#pragma once

#include <memory>
#include <vector>

#include "platform/base/types.h"
#include "platform/portcls/ks.h"

namespace dsound {

inline constexpr ULONG kVolumeNode = 0, k3dNode = 1, kSrcNode = 4, kDacNode = 6;

// IOCTL_KS_PROPERTY; TRUE on success (the last error set otherwise). A node request when `node` is not
// kNoNode; `instance` bytes follow the request record.
inline constexpr ULONG kNoNode = 0xFFFFFFFF;
BOOL KsProperty(HANDLE handle, const GUID& set, ULONG id, ULONG verb, ULONG node, const void* instance,
                ULONG instanceBytes, void* value, ULONG valueBytes, ULONG* returned = nullptr);
// A KSPROPSETID_Pin request on a filter for `pin`.
BOOL PinProperty(HANDLE filter, ULONG id, ULONG pin, void* value, ULONG valueBytes);

HANDLE OpenFilter(const std::u16string& path);

// A KSDATAFORMAT record for a wave format (WAVEFORMATEX, or WAVEFORMATEXTENSIBLE when cbSize says so).
std::vector<BYTE> FormatRecordOf(const WAVEFORMATEX* wave);

// An open pin, counted while it lives.
class KsPin {
 public:
  // Null when the filter refuses the pin.
  static std::shared_ptr<KsPin> Create(HANDLE filter, ULONG pinId, const std::vector<BYTE>& format,
                                       bool capture);
  ~KsPin();
  KsPin(const KsPin&) = delete;
  KsPin& operator=(const KsPin&) = delete;

  HANDLE Handle() const { return handle_; }
  bool IsCapture() const { return capture_; }
  // Steps the state one at a time to `state`.
  BOOL SetState(KSSTATE state);
  KSSTATE State() const { return state_; }
  BOOL Write(const BYTE* data, ULONG bytes);
  // Blocks until `bytes` came or the pin left PAUSE/RUN; *done gets what came.
  BOOL Read(BYTE* data, ULONG bytes, ULONG* done);
  // Node requests on the pin.
  BOOL Node(ULONG node, const GUID& set, ULONG id, ULONG verb, const void* instance, ULONG instanceBytes,
            void* value, ULONG valueBytes, ULONG* returned = nullptr) {
    return KsProperty(handle_, set, id, verb, node, instance, instanceBytes, value, valueBytes, returned);
  }
  BOOL ChannelValue(ULONG node, const GUID& set, ULONG id, ULONG channel, LONG value);

 private:
  KsPin() = default;
  HANDLE handle_ = nullptr;
  bool capture_ = false;
  KSSTATE state_ = KSSTATE_STOP;
};

}  // namespace dsound
