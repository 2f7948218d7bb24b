/*
 * Drives kernel streaming filters and pins through device control requests. A filter handle from
 * OpenFilter and a format record from FormatRecordOf go into KsPin::Create, and the resulting pin
 * owns its own handle until its destructor stops and closes it. State changes go through
 * KsProperty, while stream data moves through Write and Read with a header describing the caller's
 * buffer.
 */
#include "platform/dsound/ks_pin.h"

#include <cstring>

#include "platform/dsound/dsound_sim.h"
#include "platform/portcls/audio_client.h"
#include "platform/portcls/ks_constants.h"
#include "platform/win32/device_io.h"
#include "platform/win32/error.h"

namespace dsound {

BOOL KsProperty(HANDLE handle, const GUID& set, ULONG id, ULONG verb, ULONG node, const void* instance,
                ULONG instanceBytes, void* value, ULONG valueBytes, ULONG* returned) {
  // Without a node only the leading KSPROPERTY part of the record is sent, and instance data
  // follows directly. A node request with 8 instance bytes is 32 + 8 = 40 bytes long.
  const ULONG head = node == kNoNode ? sizeof(KSPROPERTY) : sizeof(KSNODEPROPERTY);
  std::vector<BYTE> request(head + instanceBytes);
  KSNODEPROPERTY record{};
  record.Property = {set, id, verb | (node == kNoNode ? 0 : KSPROPERTY_TYPE_TOPOLOGY)};
  record.NodeId = node;
  std::memcpy(request.data(), &record, head);
  if (instanceBytes) std::memcpy(request.data() + head, instance, instanceBytes);
  DWORD bytes = 0;
  const BOOL ok = DeviceIoControl(handle, IOCTL_KS_PROPERTY, request.data(), DWORD(request.size()), value,
                                  valueBytes, &bytes, nullptr);
  // Written on failure too, so the result has to be checked before the count is used.
  if (returned) *returned = bytes;
  return ok;
}

BOOL PinProperty(HANDLE filter, ULONG id, ULONG pin, void* value, ULONG valueBytes) {
  KSP_PIN request{};
  request.Property = {KSPROPSETID_Pin, id, KSPROPERTY_TYPE_GET};
  request.PinId = pin;
  DWORD bytes = 0;
  return DeviceIoControl(filter, IOCTL_KS_PROPERTY, &request, sizeof request, value, valueBytes, &bytes, nullptr);
}

HANDLE OpenFilter(const std::u16string& path) {
  HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
  return handle == INVALID_HANDLE_VALUE ? nullptr : handle;
}

std::vector<BYTE> FormatRecordOf(const WAVEFORMATEX* wave) {
  // 22 is what WAVEFORMATEXTENSIBLE adds to WAVEFORMATEX (40 - 18 bytes). With a smaller cbSize
  // the SubFormat read could run past the caller's record, so such a format is taken as a plain
  // one.
  const bool extensible = wave->wFormatTag == WAVE_FORMAT_EXTENSIBLE && wave->cbSize >= 22;
  KSDATAFORMAT header{};
  header.MajorFormat = KSDATAFORMAT_TYPE_AUDIO;
  header.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
  header.Specifier = KSDATAFORMAT_SPECIFIER_WAVEFORMATEX;
  header.SampleSize = wave->nBlockAlign;
  const ULONG waveBytes = extensible ? sizeof(WAVEFORMATEXTENSIBLE) : sizeof(WAVEFORMATEX);
  if (extensible) {
    std::memcpy(&header.SubFormat, reinterpret_cast<const BYTE*>(wave) + offsetof(WAVEFORMATEXTENSIBLE, SubFormat),
                sizeof(GUID));
  } else {
    // The wave subtypes differ only in this first field: tag 1 leaves PCM as it is, and tag 3
    // gives IEEE float.
    header.SubFormat.Data1 = wave->wFormatTag;
  }
  // 64 + 18 = 82 bytes for a plain format, 64 + 40 = 104 for an extensible one.
  header.FormatSize = sizeof(KSDATAFORMAT) + waveBytes;
  std::vector<BYTE> record(header.FormatSize);
  std::memcpy(record.data(), &header, sizeof header);
  std::memcpy(record.data() + sizeof header, wave, waveBytes);
  // Extra bytes were not copied, so a cbSize left above zero would send a reader past the record's
  // end.
  if (!extensible) reinterpret_cast<WAVEFORMATEX*>(record.data() + sizeof header)->cbSize = 0;
  return record;
}

std::shared_ptr<KsPin> KsPin::Create(HANDLE filter, ULONG pinId, const std::vector<BYTE>& format, bool capture) {
  std::vector<LONGLONG> request = sim::PinConnectRequest(pinId, format);
  HANDLE handle = nullptr;
  const DWORD error =
      KsCreatePin(filter, reinterpret_cast<PKSPIN_CONNECT>(request.data()), GENERIC_READ | GENERIC_WRITE, &handle);
  if (error != ERROR_SUCCESS) {
    // KsCreatePin returns its error code, which is stored here so that callers seeing null can use
    // GetLastError.
    SetLastError(error);
    return nullptr;
  }
  std::shared_ptr<KsPin> pin(new KsPin());
  pin->handle_ = handle;
  pin->capture_ = capture;
  sim::dsound::PinOpened();
  return pin;
}

KsPin::~KsPin() {
  if (state_ != KSSTATE_STOP) SetState(KSSTATE_STOP);
  CloseHandle(handle_);
  sim::dsound::PinClosed();
}

// Moves one state at a time: STOP to RUN sends ACQUIRE, PAUSE, RUN, and the way back reverses it.
// state_ advances only after a request succeeds, so after a failure it names the last state
// reached and a later call resumes there.
BOOL KsPin::SetState(KSSTATE state) {
  while (state_ != state) {
    const KSSTATE next = static_cast<KSSTATE>(state_ < state ? state_ + 1 : state_ - 1);
    ULONG value = next;
    if (!KsProperty(handle_, KSPROPSETID_Connection, KSPROPERTY_CONNECTION_STATE, KSPROPERTY_TYPE_SET, kNoNode,
                    nullptr, 0, &value, sizeof value))
      return FALSE;
    state_ = next;
  }
  return TRUE;
}

BOOL KsPin::Write(const BYTE* data, ULONG bytes) {
  KSSTREAM_HEADER header{};
  header.Size = sizeof header;
  // The header travels in the output argument, and `data` must stay valid until the call returns.
  header.FrameExtent = bytes;
  header.DataUsed = bytes;
  header.Data = const_cast<BYTE*>(data);
  DWORD returned = 0;
  return DeviceIoControl(handle_, IOCTL_KS_WRITE_STREAM, nullptr, 0, &header, sizeof header, &returned, nullptr);
}

BOOL KsPin::Read(BYTE* data, ULONG bytes, ULONG* done) {
  KSSTREAM_HEADER header{};
  header.Size = sizeof header;
  // FrameExtent is the room offered, while DataUsed starts at zero and comes back as the bytes
  // delivered. `done` is written even on failure and must not be null.
  header.FrameExtent = bytes;
  header.Data = data;
  DWORD returned = 0;
  const BOOL ok =
      DeviceIoControl(handle_, IOCTL_KS_READ_STREAM, nullptr, 0, &header, sizeof header, &returned, nullptr);
  *done = header.DataUsed;
  return ok;
}

BOOL KsPin::ChannelValue(ULONG node, const GUID& set, ULONG id, ULONG channel, LONG value) {
  // KSNODEPROPERTY_AUDIO_CHANNEL: the channel word and a reserved one follow the node record.
  const ULONG instance[2] = {channel, 0};
  return Node(node, set, id, KSPROPERTY_TYPE_SET, instance, sizeof instance, &value, sizeof value);
}

}  // namespace dsound
