// The audio client: the part of the system's audio engine that streams through a wave filter. A user-mode
// program in a simulated process of its own: it finds the filter through SetupDi (its category and the
// subdevice name, the interface's reference string), opens it, creates a pin with a data format, runs it and
// feeds it from a source (a buffer, a tone, a WAV file) or drains it into a sink, on a thread of its own.
//
// Requests go through the native user-mode entries (NtCreateFile / NtDeviceIoControlFile, here
// sim::IoOpenFile and sim::IoDeviceControl in UserMode), so every call answers the kernel's NTSTATUS.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/status.h"
#include "platform/base/types.h"
#include "platform/hw/audio_io.h"
#include "platform/kernel/object.h"
#include "platform/portcls/ks.h"

// Creates a pin of an opened filter (a handle of the current process): `connect` is followed in memory by
// the KSDATAFORMAT record of the connection. The pin handle is opened with `desiredAccess`. Returns a Win32
// error (ERROR_SUCCESS), as the user-mode KS library does.
DWORD KsCreatePin(HANDLE filterHandle, PKSPIN_CONNECT connect, ACCESS_MASK desiredAccess,
                  PHANDLE connectionHandle);

namespace sim {

// The device path of the present interface of `category` whose reference string (a filter's subdevice
// name) is `reference`, found through SetupDi in the current process.
bool FindInterface(const GUID& category, const std::u16string& reference, std::u16string* path);

// A KSPIN_CONNECT for `pinId` (standard streaming, any-instance medium, normal priority, no peer pin)
// followed by the KSDATAFORMAT record `format`, 8-byte aligned.
std::vector<LONGLONG> PinConnectRequest(ULONG pinId, const std::vector<BYTE>& format);

// KsCreatePin's request through the native entry: answers the kernel's status.
NTSTATUS CreatePinHandle(HANDLE filterHandle, const KSPIN_CONNECT* connect, ACCESS_MASK desiredAccess,
                         PHANDLE connectionHandle);

// The data format records a client passes: KSDATAFORMAT_WAVEFORMATEX (82 bytes), KSDATAFORMAT_DSOUND (90)
// and KSDATAFORMAT_WAVEFORMATEXTENSIBLE (104).
enum class FormatRecord { WaveFormatEx, DirectSound, Extensible };

// A format record for `formatTag` (WAVE_FORMAT_PCM, or a non-PCM tag such as WAVE_FORMAT_DOLBY_AC3_SPDIF for
// pass-through). The subtype is the tag's ({tag-0000-0010-8000-00AA00389B71}); the extensible record
// carries validBits (0: the container) and channelMask (0: the usual mask for the channel count).
std::vector<BYTE> MakeAudioFormat(FormatRecord record, WORD formatTag, ULONG sampleRate, USHORT bitsPerSample,
                                  USHORT channels, USHORT validBits = 0, DWORD channelMask = 0);

// The PCM layout of a format record's wave format, for sources and sinks (zeros when it has none).
hw::PcmFormat PcmFormatOf(const std::vector<BYTE>& format);

// Plays the bytes as they are (any format, pass-through included), then zeros.
class BufferSource : public hw::AudioSource {
 public:
  explicit BufferSource(std::vector<BYTE> bytes) : bytes_(std::move(bytes)) {}
  void Read(const hw::PcmFormat& format, BYTE* data, size_t frames) override;
  size_t Remaining() const { return bytes_.size() - offset_; }

 private:
  std::vector<BYTE> bytes_;
  size_t offset_ = 0;
};

struct AudioClientOptions {
  bool capture = false;
  std::u16string referenceString;  // the wave filter's subdevice name
  std::vector<BYTE> format;        // a KSDATAFORMAT record
  ULONG pinId = 0xFFFFFFFF;        // 0xFFFFFFFF: the first pin that streams in the client's direction
  ULONG chunkMs = 10;              // the size of each write or read
  bool is32Bit = false;            // the client's process
};

class AudioClient {
 public:
  // Creates the client's process, finds and opens the filter and creates the pin (in state STOP).
  // STATUS_OBJECT_NAME_NOT_FOUND when no present interface has the reference string, STATUS_NOT_FOUND when
  // the filter has no pin for the direction; otherwise the failing request's status.
  static NTSTATUS Open(const AudioClientOptions& options, std::unique_ptr<AudioClient>* client);
  // Stops the stream and ends the process (its handles close).
  ~AudioClient();
  AudioClient(const AudioClient&) = delete;
  AudioClient& operator=(const AudioClient&) = delete;

  // Render: ACQUIRE, PAUSE, one chunk written ahead, RUN; then the client's thread keeps writing chunks of
  // `source` (which must outlive the run) until Stop.
  NTSTATUS StartRender(hw::AudioSource* source);
  // Capture: ACQUIRE, PAUSE, RUN; then the client's thread reads chunks into `sink` until Stop.
  NTSTATUS StartCapture(hw::AudioSink* sink);
  // STOP, and the thread ends. Returns the status the thread ended with (STATUS_SUCCESS for a plain stop).
  NTSTATUS Stop();

  // A KSPROPSETID_Connection state request on the pin.
  NTSTATUS SetState(KSSTATE state);
  NTSTATUS GetState(KSSTATE* state);

  ULONG PinId() const { return pinId_; }
  HANDLE FilterHandle() const { return filter_; }
  HANDLE PinHandle() const { return pin_; }
  PEPROCESS Process() const { return process_; }
  // Bytes written to (render) or read from (capture) the pin so far.
  ULONGLONG BytesTransferred() const { return transferred_.load(); }

 private:
  AudioClient() = default;
  NTSTATUS StartThread();
  static void ThreadMain(PVOID context);
  NTSTATUS Transfer(BYTE* data, ULONG bytes, ULONG* done);

  AudioClientOptions options_;
  PEPROCESS process_ = nullptr;
  HANDLE filter_ = nullptr;
  HANDLE pin_ = nullptr;
  ULONG pinId_ = 0;
  hw::PcmFormat pcm_;
  ULONG chunkBytes_ = 0;
  hw::AudioSource* source_ = nullptr;
  hw::AudioSink* sink_ = nullptr;
  PVOID thread_ = nullptr;  // referenced ETHREAD
  std::atomic<bool> stopping_{false};
  std::atomic<ULONGLONG> transferred_{0};
  NTSTATUS threadStatus_ = STATUS_SUCCESS;
};

}  // namespace sim
