/*
 * Plays the user-mode side of kernel streaming: it finds an audio interface, opens the filter,
 * creates a pin and moves audio through it on a thread of its own. Open builds the whole chain or
 * nothing, StartRender or StartCapture then raises the pin to the run state, and Stop or the
 * destructor ends it. Requests on the handles run inside a ProcessScope for the client's simulated
 * process, since the handles are opened there. Format helpers build and read the byte blocks that
 * describe a stream, and the interface and pin helpers can also be used without a client.
 */
#include "platform/portcls/audio_client.h"

#include <algorithm>
#include <cstring>

#include "platform/base/wstring.h"
#include "platform/kernel/io.h"
#include "platform/kernel/scheduler.h"
#include "platform/kernel/thread.h"
#include "platform/portcls/ks_constants.h"
#include "platform/win32/error.h"
#include "platform/win32/process.h"
#include "platform/win32/setupapi.h"

namespace sim {
namespace {

NTSTATUS CreatePinHandleUnchecked(HANDLE filterHandle, const KSPIN_CONNECT* connect,
                                  ACCESS_MASK desiredAccess, PHANDLE connectionHandle) {
  // The name: the pin's name text, a backslash, then KSPIN_CONNECT and the data format that follows it, as
  // binary data, relative to the filter.
  KSDATAFORMAT header;
  std::memcpy(&header, connect + 1, sizeof header);
  // FormatSize covers the KSDATAFORMAT header and whatever follows it, so this is everything from
  // connect to the end of the format.
  const size_t binaryBytes = sizeof(KSPIN_CONNECT) + header.FormatSize;
  std::u16string name(KSSTRING_Pin);
  name += u'\\';
  const size_t textChars = name.size();
  // Rounds up to whole characters: 5 bytes of binary data take 3 WCHARs, and the spare byte stays
  // 0.
  name.resize(textChars + (binaryBytes + 1) / sizeof(WCHAR), u'\0');
  std::memcpy(name.data() + textChars, connect, binaryBytes);
  // UNICODE_STRING stores its length in a USHORT, and 0xFFFE is the largest even byte count that
  // fits.
  if (name.size() * sizeof(WCHAR) > 0xFFFE) return STATUS_INVALID_PARAMETER;
  // The length is given explicitly because the binary part may contain zero characters, at which a
  // terminated string would end.
  UNICODE_STRING counted{static_cast<USHORT>(name.size() * sizeof(WCHAR)),
                         static_cast<USHORT>(name.size() * sizeof(WCHAR)), name.data()};
  return IoOpenFile(&counted, filterHandle, desiredAccess, UserMode, connectionHandle);
}

// The wave subtypes share all fields but Data1, which carries the format tag, so tag 1 gives PCM
// and tag 3 gives IEEE float.
GUID SubtypeOfTag(WORD tag) {
  GUID subtype = KSDATAFORMAT_SUBTYPE_PCM;
  subtype.Data1 = tag;
  return subtype;
}

// Used when the caller of MakeAudioFormat gives no mask. Counts without a layout in this table,
// such as 3, get 0, which assigns no speaker positions.
DWORD DefaultChannelMask(USHORT channels) {
  switch (channels) {
    case 1: return KSAUDIO_SPEAKER_MONO;
    case 2: return KSAUDIO_SPEAKER_STEREO;
    case 4: return KSAUDIO_SPEAKER_QUAD;
    case 6: return KSAUDIO_SPEAKER_5POINT1;
    case 8: return KSAUDIO_SPEAKER_7POINT1_SURROUND;
    default: return 0;
  }
}

const WAVEFORMATEX* WaveOf(const std::vector<BYTE>& format) {
  if (format.size() < sizeof(KSDATAFORMAT)) return nullptr;
  auto* header = reinterpret_cast<const KSDATAFORMAT*>(format.data());
  // The smaller of the declared and the real size is used, so a FormatSize larger than the vector
  // can't lead the parser past its end.
  return WaveFormatOf(header, std::min<ULONG>(header->FormatSize, static_cast<ULONG>(format.size())));
}

// Issues the request as a user-mode caller. The returned byte count is filled in even when the
// request fails.
NTSTATUS Control(HANDLE handle, ULONG code, PVOID input, ULONG inputLength, PVOID output, ULONG outputLength,
                 ULONG* returned = nullptr) {
  IO_STATUS_BLOCK status{};
  NTSTATUS result =
      IoDeviceControl(handle, code, input, inputLength, output, outputLength, UserMode, &status);
  if (returned) *returned = static_cast<ULONG>(status.Information);
  return result;
}

NTSTATUS PinQuery(HANDLE filter, ULONG id, ULONG pin, ULONG* value) {
  KSP_PIN request{};
  request.Property.Set = KSPROPSETID_Pin;
  request.Property.Id = id;
  request.Property.Flags = KSPROPERTY_TYPE_GET;
  request.PinId = pin;
  // The pin count is a property of the filter as a whole and is sent as a bare KSPROPERTY; the
  // other queries concern one pin and send the full KSP_PIN.
  return Control(filter, IOCTL_KS_PROPERTY, &request,
                 id == KSPROPERTY_PIN_CTYPES ? sizeof(KSPROPERTY) : sizeof request, value, sizeof *value);
}

}  // namespace

bool FindInterface(const GUID& category, const std::u16string& reference, std::u16string* path) {
  HDEVINFO set = SetupDiGetClassDevsW(&category, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  if (set == INVALID_HANDLE_VALUE) return false;
  // The reference string is the last part of an interface path. With the backslash in front, Wave
  // matches a path ending in \wave but not one ending in \MyWave.
  const std::u16string suffix = u"\\" + reference;
  bool found = false;
  SP_DEVICE_INTERFACE_DATA data{sizeof data, {}, 0, 0};
  for (DWORD i = 0; !found && SetupDiEnumDeviceInterfaces(set, nullptr, &category, i, &data); ++i) {
    DWORD required = 0;
    // This first call has no buffer and serves to learn the size that the path needs.
    SetupDiGetDeviceInterfaceDetailW(set, &data, nullptr, 0, &required, nullptr);
    std::vector<BYTE> storage(std::max<DWORD>(required, sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W)) + 8);
    auto* detail = reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_W>(storage.data());
    // cbSize must be the size of the fixed structure and not of the buffer, or the call is
    // rejected.
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
    if (!SetupDiGetDeviceInterfaceDetailW(set, &data, detail, static_cast<DWORD>(storage.size()), nullptr,
                                          nullptr))
      continue;
    const std::u16string candidate(detail->DevicePath);
    // The path has to be longer than the suffix. The first match ends the loop, and path is left
    // unchanged when nothing matches.
    if (candidate.size() > suffix.size() &&
        EqualWideNoCase(std::u16string_view(candidate).substr(candidate.size() - suffix.size()), suffix)) {
      *path = candidate;
      found = true;
    }
  }
  SetupDiDestroyDeviceInfoList(set);
  return found;
}

std::vector<LONGLONG> PinConnectRequest(ULONG pinId, const std::vector<BYTE>& format) {
  // LONGLONG elements give the 8-byte alignment that the structures need. The byte count is
  // rounded up, so 154 bytes take (154 + 7) / 8 = 20 elements, or 160 bytes.
  std::vector<LONGLONG> request((sizeof(KSPIN_CONNECT) + format.size() + 7) / 8);
  auto* connect = reinterpret_cast<PKSPIN_CONNECT>(request.data());
  connect->Interface = {KSINTERFACESETID_Standard, KSINTERFACE_STANDARD_STREAMING, 0};
  connect->Medium = {KSMEDIUMSETID_Standard, KSMEDIUM_TYPE_ANYINSTANCE, 0};
  connect->PinId = pinId;
  connect->PinToHandle = nullptr;
  connect->Priority = {KSPRIORITY_NORMAL, 1};
  // The format has to follow the connect structure directly, because CreatePinHandleUnchecked
  // reads it from connect + 1.
  std::memcpy(connect + 1, format.data(), format.size());
  return request;
}

// Clears the output handle before the attempt, so a failed open doesn't leave an old value in it.
NTSTATUS CreatePinHandle(HANDLE filterHandle, const KSPIN_CONNECT* connect, ACCESS_MASK desiredAccess,
                         PHANDLE connectionHandle) {
  if (!connect || !connectionHandle) return STATUS_INVALID_PARAMETER;
  *connectionHandle = nullptr;
  return CreatePinHandleUnchecked(filterHandle, connect, desiredAccess, connectionHandle);
}

std::vector<BYTE> MakeAudioFormat(FormatRecord record, WORD formatTag, ULONG sampleRate, USHORT bitsPerSample,
                                  USHORT channels, USHORT validBits, DWORD channelMask) {
  KSDATAFORMAT header{};
  header.MajorFormat = KSDATAFORMAT_TYPE_AUDIO;
  header.SubFormat = SubtypeOfTag(formatTag);
  header.Specifier = record == FormatRecord::DirectSound ? KSDATAFORMAT_SPECIFIER_DSOUND
                                                         : KSDATAFORMAT_SPECIFIER_WAVEFORMATEX;
  WAVEFORMATEXTENSIBLE wave{};
  // An extensible record carries WAVE_FORMAT_EXTENSIBLE here and the real encoding in SubFormat;
  // the other records put the real tag here.
  wave.Format.wFormatTag = record == FormatRecord::Extensible ? WAVE_FORMAT_EXTENSIBLE : formatTag;
  wave.Format.nChannels = channels;
  wave.Format.nSamplesPerSec = sampleRate;
  wave.Format.wBitsPerSample = bitsPerSample;
  // One frame across all channels: 2 channels of 16 bits give 2 * 16 / 8 = 4 bytes, which at 48000
  // Hz makes 192000 bytes per second.
  wave.Format.nBlockAlign = static_cast<WORD>(channels * bitsPerSample / 8);
  wave.Format.nAvgBytesPerSec = wave.Format.nBlockAlign * sampleRate;
  header.SampleSize = wave.Format.nBlockAlign;
  std::vector<BYTE> bytes;
  auto append = [&](const void* data, size_t size) {
    bytes.insert(bytes.end(), static_cast<const BYTE*>(data), static_cast<const BYTE*>(data) + size);
  };
  switch (record) {
    case FormatRecord::WaveFormatEx:
      header.FormatSize = sizeof(KSDATAFORMAT_WAVEFORMATEX);
      append(&header, sizeof header);
      append(&wave.Format, sizeof(WAVEFORMATEX));
      break;
    case FormatRecord::DirectSound: {
      header.FormatSize = sizeof(KSDATAFORMAT_DSOUND);
      append(&header, sizeof header);
      // KSDATAFORMAT_DSOUND has two ULONGs between the header and the wave format, and both are
      // sent as 0.
      const ULONG flagsAndControl[2] = {0, 0};
      append(flagsAndControl, sizeof flagsAndControl);
      append(&wave.Format, sizeof(WAVEFORMATEX));
      break;
    }
    case FormatRecord::Extensible:
      header.FormatSize = sizeof(KSDATAFORMAT_WAVEFORMATEXTENSIBLE);
      // Counts the bytes after the WAVEFORMATEX part, 40 - 18 = 22, which is the least that
      // PcmFormatOf accepts before it reads the extra fields.
      wave.Format.cbSize = sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX);
      // Zero means that all bits of the container are valid; a caller passes 24 with 32 bits per
      // sample for 24-bit audio in 32-bit containers.
      wave.Samples.wValidBitsPerSample = validBits ? validBits : bitsPerSample;
      wave.dwChannelMask = channelMask ? channelMask : DefaultChannelMask(channels);
      wave.SubFormat = header.SubFormat;
      append(&header, sizeof header);
      append(&wave, sizeof wave);
      break;
  }
  return bytes;
}

// The reverse of MakeAudioFormat for the fields that matter to a transfer. Data without a readable
// wave format gives a default PcmFormat.
hw::PcmFormat PcmFormatOf(const std::vector<BYTE>& format) {
  hw::PcmFormat pcm;
  const WAVEFORMATEX* wave = WaveOf(format);
  if (!wave) return pcm;
  pcm.sampleRate = wave->nSamplesPerSec;
  pcm.channels = wave->nChannels;
  pcm.containerBits = wave->wBitsPerSample;
  pcm.validBits = wave->wBitsPerSample;
  if (wave->wFormatTag == WAVE_FORMAT_EXTENSIBLE && wave->cbSize >= 22)
    pcm.validBits = reinterpret_cast<const WAVEFORMATEXTENSIBLE*>(wave)->Samples.wValidBitsPerSample;
  return pcm;
}

// Fills the whole request: past the end of the buffer the rest is zeros. With 100 bytes left and
// 160 wanted, it copies 100 and clears 60, and later reads return zeros throughout.
void BufferSource::Read(const hw::PcmFormat& format, BYTE* data, size_t frames) {
  const size_t bytes = frames * format.BlockAlign();
  const size_t taken = std::min(bytes, bytes_.size() - offset_);
  std::memcpy(data, bytes_.data() + offset_, taken);
  std::memset(data + taken, 0, bytes - taken);
  offset_ += taken;
}

NTSTATUS AudioClient::Open(const AudioClientOptions& options, std::unique_ptr<AudioClient>* client) {
  client->reset();
  // A failing return destroys this object, and its destructor closes whatever handles were opened
  // so far. The scope is declared after it and thus ends first, before the destructor enters and
  // ends the process.
  std::unique_ptr<AudioClient> self(new AudioClient());
  self->options_ = options;
  self->process_ = CreateUserProcess("audio client", options.is32Bit);
  if (!self->process_) return STATUS_INSUFFICIENT_RESOURCES;
  ProcessScope scope(self->process_);

  std::u16string path;
  if (!FindInterface(options.capture ? KSCATEGORY_CAPTURE : KSCATEGORY_RENDER, options.referenceString,
                     &path))
    return STATUS_OBJECT_NAME_NOT_FOUND;
  const std::u16string name = u"\\??\\" + path.substr(4);
  UNICODE_STRING counted{static_cast<USHORT>(name.size() * sizeof(WCHAR)),
                         static_cast<USHORT>(name.size() * sizeof(WCHAR)), const_cast<PWSTR>(name.c_str())};
  NTSTATUS status = IoOpenFile(&counted, nullptr, GENERIC_READ | GENERIC_WRITE, UserMode, &self->filter_);
  if (!NT_SUCCESS(status)) return status;

  ULONG pinId = options.pinId;
  // This value asks for the first suitable pin instead of a fixed one.
  if (pinId == 0xFFFFFFFF) {
    ULONG count = 0;
    status = PinQuery(self->filter_, KSPROPERTY_PIN_CTYPES, 0, &count);
    if (!NT_SUCCESS(status)) return status;
    // Direction is seen from the filter: a capture pin sends data out of it, and a render pin
    // takes data in.
    const ULONG wantedFlow = options.capture ? KSPIN_DATAFLOW_OUT : KSPIN_DATAFLOW_IN;
    for (ULONG pin = 0; pin < count && pinId == 0xFFFFFFFF; ++pin) {
      ULONG flow = 0, communication = 0;
      if (NT_SUCCESS(PinQuery(self->filter_, KSPROPERTY_PIN_DATAFLOW, pin, &flow)) &&
          NT_SUCCESS(PinQuery(self->filter_, KSPROPERTY_PIN_COMMUNICATION, pin, &communication)) &&
          flow == wantedFlow &&
          (communication == KSPIN_COMMUNICATION_SINK || communication == KSPIN_COMMUNICATION_BOTH))
        pinId = pin;
    }
    if (pinId == 0xFFFFFFFF) return STATUS_NOT_FOUND;
  }
  self->pinId_ = pinId;

  std::vector<LONGLONG> request = PinConnectRequest(pinId, options.format);
  status = CreatePinHandle(self->filter_, reinterpret_cast<PKSPIN_CONNECT>(request.data()),
                           GENERIC_READ | GENERIC_WRITE, &self->pin_);
  if (!NT_SUCCESS(status)) return status;

  self->pcm_ = PcmFormatOf(options.format);
  const ULONG blockAlign = std::max<ULONG>(1, self->pcm_.BlockAlign());
  // Divides before multiplying by the block size, so the result is a whole number of frames: 44100
  // Hz with 10 ms gives 441 frames, times 4 bytes is 1764. The lower bound is one frame for very
  // short chunks.
  self->chunkBytes_ = std::max(blockAlign, self->pcm_.sampleRate * options.chunkMs / 1000 * blockAlign);
  *client = std::move(self);
  return STATUS_SUCCESS;
}

// The thread is stopped first because it uses the pin. The pin is closed before the filter it was
// created on, and the inner block ends so that the scope is left before the process is.
AudioClient::~AudioClient() {
  if (thread_) Stop();
  if (process_) {
    {
      ProcessScope scope(process_);
      if (pin_) IoCloseHandle(pin_, UserMode);
      if (filter_) IoCloseHandle(filter_, UserMode);
    }
    EndUserProcess(process_);
  }
}

NTSTATUS AudioClient::SetState(KSSTATE state) {
  ProcessScope scope(process_);
  KSPROPERTY request{KSPROPSETID_Connection, KSPROPERTY_CONNECTION_STATE, KSPROPERTY_TYPE_SET};
  ULONG value = state;
  return Control(pin_, IOCTL_KS_PROPERTY, &request, sizeof request, &value, sizeof value);
}

NTSTATUS AudioClient::GetState(KSSTATE* state) {
  ProcessScope scope(process_);
  KSPROPERTY request{KSPROPSETID_Connection, KSPROPERTY_CONNECTION_STATE, KSPROPERTY_TYPE_GET};
  // Starts at 0, which is KSSTATE_STOP, so the state is meaningful only if the returned status is
  // a success.
  ULONG value = 0;
  NTSTATUS status = Control(pin_, IOCTL_KS_PROPERTY, &request, sizeof request, &value, sizeof value);
  *state = static_cast<KSSTATE>(value);
  return status;
}

// Moves one buffer through the pin. It enters no ProcessScope itself, so the caller must already
// be in one, as StartRender and ThreadMain are.
NTSTATUS AudioClient::Transfer(BYTE* data, ULONG bytes, ULONG* done) {
  KSSTREAM_HEADER header{};
  header.Size = sizeof header;
  header.FrameExtent = bytes;
  header.DataUsed = options_.capture ? 0 : bytes;
  header.Data = data;
  NTSTATUS status = Control(pin_, options_.capture ? IOCTL_KS_READ_STREAM : IOCTL_KS_WRITE_STREAM, nullptr, 0,
                            &header, sizeof header);
  *done = options_.capture ? header.DataUsed : (NT_SUCCESS(status) ? bytes : 0);
  transferred_ += *done;
  return status;
}

NTSTATUS AudioClient::StartRender(hw::AudioSource* source) {
  if (options_.capture || !source || thread_) return STATUS_INVALID_DEVICE_REQUEST;
  source_ = source;
  NTSTATUS status = SetState(KSSTATE_ACQUIRE);
  if (NT_SUCCESS(status)) status = SetState(KSSTATE_PAUSE);
  if (!NT_SUCCESS(status)) return status;
  {
    // One chunk is written while the pin is paused, so data is already queued when it starts to
    // run. The scope covers just this transfer, since SetState enters its own.
    ProcessScope scope(process_);
    std::vector<BYTE> chunk(chunkBytes_);
    source_->Read(pcm_, chunk.data(), chunkBytes_ / std::max<ULONG>(1, pcm_.BlockAlign()));
    ULONG done;
    status = Transfer(chunk.data(), chunkBytes_, &done);
    if (!NT_SUCCESS(status)) return status;
  }
  status = SetState(KSSTATE_RUN);
  if (!NT_SUCCESS(status)) return status;
  return StartThread();
}

// Climbs through the same states as StartRender but needs no first chunk, because the data comes
// from the device.
NTSTATUS AudioClient::StartCapture(hw::AudioSink* sink) {
  if (!options_.capture || !sink || thread_) return STATUS_INVALID_DEVICE_REQUEST;
  sink_ = sink;
  NTSTATUS status = SetState(KSSTATE_ACQUIRE);
  if (NT_SUCCESS(status)) status = SetState(KSSTATE_PAUSE);
  if (NT_SUCCESS(status)) status = SetState(KSSTATE_RUN);
  if (!NT_SUCCESS(status)) return status;
  return StartThread();
}

NTSTATUS AudioClient::StartThread() {
  // Both fields are reset before the thread exists, since it reads stopping_ at once and may write
  // threadStatus_.
  stopping_ = false;
  threadStatus_ = STATUS_SUCCESS;
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, nullptr, OBJ_KERNEL_HANDLE, nullptr, nullptr);
  HANDLE handle;
  NTSTATUS status =
      PsCreateSystemThread(&handle, THREAD_ALL_ACCESS, &attributes, nullptr, nullptr, ThreadMain, this);
  if (!NT_SUCCESS(status)) return status;
  // Stop needs the thread object to wait on, so the handle is turned into a reference and closed.
  // A non-null thread_ also marks the client as running and blocks a second start.
  status = ObReferenceObjectByHandle(handle, THREAD_ALL_ACCESS, *PsThreadType, KernelMode, &thread_, nullptr);
  ZwClose(handle);
  return status;
}

void AudioClient::ThreadMain(PVOID context) {
  auto* self = static_cast<AudioClient*>(context);
  SetThreadName(self->options_.capture ? "audio client capture" : "audio client render");
  ProcessScope scope(self->process_);
  std::vector<BYTE> chunk(self->chunkBytes_);
  const ULONG frames = self->chunkBytes_ / std::max<ULONG>(1, self->pcm_.BlockAlign());
  while (!self->stopping_) {
    ULONG done = 0;
    if (!self->options_.capture) self->source_->Read(self->pcm_, chunk.data(), frames);
    NTSTATUS status = self->Transfer(chunk.data(), self->chunkBytes_, &done);
    // Data that arrived is delivered before the status is looked at, so a last partial chunk isn't
    // lost when the transfer fails.
    if (self->options_.capture && done) self->sink_->Write(self->pcm_, chunk.data(), done);
    if (!NT_SUCCESS(status)) {
      // A transfer that fails after Stop has begun is the expected end of the stream and isn't
      // recorded as an error.
      if (!self->stopping_) self->threadStatus_ = status;
      break;
    }
  }
}

NTSTATUS AudioClient::Stop() {
  // Set before the pin is stopped, so the thread doesn't take a transfer cut short by the state
  // change for a failure.
  stopping_ = true;
  NTSTATUS status = SetState(KSSTATE_STOP);
  if (thread_) {
    // After this wait the thread no longer uses the source, the sink or the pin, so the caller may
    // release them once Stop returns.
    KeWaitForSingleObject(thread_, Executive, KernelMode, FALSE, nullptr);
    ObDereferenceObject(thread_);
    thread_ = nullptr;
  }
  // An error met by the thread while streaming takes precedence over the result of the final state
  // change.
  return NT_SUCCESS(threadStatus_) ? status : threadStatus_;
}

}  // namespace sim

// The Win32 form of CreatePinHandle: it takes the same arguments but reports a Win32 error code in
// place of an NTSTATUS.
DWORD KsCreatePin(HANDLE filterHandle, PKSPIN_CONNECT connect, ACCESS_MASK desiredAccess,
                  PHANDLE connectionHandle) {
  if (!connect || !connectionHandle) return ERROR_INVALID_PARAMETER;
  NTSTATUS status = sim::CreatePinHandle(filterHandle, connect, desiredAccess, connectionHandle);
  return NT_SUCCESS(status) ? ERROR_SUCCESS : RtlNtStatusToDosError(status);
}
