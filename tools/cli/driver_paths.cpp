#include "tools/cli/driver_paths.h"

#include <algorithm>
#include <cstdio>
#include <memory>

#include "platform/base/wave_format.h"
#include "platform/kernel/scheduler.h"
#include "platform/portcls/audio_client.h"
#include "tools/cli/jack_io.h"

namespace rvpc {
namespace {

std::string StatusLine(const char* what, NTSTATUS status) {
  char text[160];
  std::snprintf(text, sizeof text, "%s (status %08X)", what, unsigned(status));
  return text;
}

// What is still in the buffers between the client and the jack when the client has written its last
// frame: the DMA buffer, the engine's lead and a service period, with room to spare.
constexpr LONGLONG kRenderTail = sim::Ms(500);

}  // namespace

bool RenderThroughEndpoint(const Endpoint& endpoint, const AudioData& audio, ProgressBar* bar,
                           StreamResult* result, std::string* error) {
  if (endpoint.waveFilter.empty()) {
    *error = "play: endpoint " + endpoint.name + " has no wave filter";
    return false;
  }
  const USHORT channels = static_cast<USHORT>(audio.channels == 1 ? 2 : audio.channels);
  const USHORT containerBits = audio.validBits <= 16 ? 16 : 32;
  const USHORT validBits = audio.validBits <= 16 ? 16 : 24;
  sim::AudioClientOptions options;
  options.referenceString = endpoint.waveFilter;
  options.format = sim::MakeAudioFormat(sim::FormatRecord::Extensible, WAVE_FORMAT_PCM,
                                        static_cast<ULONG>(audio.sampleRate), containerBits, channels, validBits);
  std::unique_ptr<sim::AudioClient> client;
  NTSTATUS status = sim::AudioClient::Open(options, &client);
  if (!NT_SUCCESS(status)) {
    *error = StatusLine("play: the render stream is not available", status);
    return false;
  }
  FileJackSource source(&audio);
  status = client->StartRender(&source);
  if (!NT_SUCCESS(status)) {
    *error = StatusLine("play: the render stream did not start", status);
    return false;
  }
  const double rate = audio.sampleRate;
  const double seconds = static_cast<double>(audio.Frames()) / rate;
  result->end = RunUntilDone([&] { return source.FramesPlayed() >= audio.Frames(); },
                             [&] { return static_cast<double>(source.FramesPlayed()) / rate; }, bar,
                             sim::Seconds(10) + static_cast<LONGLONG>(2 * seconds * sim::kTicksPerSecond));
  if (result->end == RunEnd::Done) sim::RunFor(kRenderTail);
  status = client->Stop();
  if (result->end == RunEnd::Done && !NT_SUCCESS(status)) {
    *error = StatusLine("play: the render stream failed", status);
    return false;
  }
  return true;
}

bool CaptureFromEndpoint(const Endpoint& endpoint, const sim::hw::PcmFormat& format, double seconds,
                         sim::hw::AudioSink* sink, ProgressBar* bar, StreamResult* result, std::string* error) {
  if (endpoint.waveFilter.empty()) {
    *error = "record: endpoint " + endpoint.name + " has no wave filter";
    return false;
  }
  sim::AudioClientOptions options;
  options.capture = true;
  options.referenceString = endpoint.waveFilter;
  options.format = sim::MakeAudioFormat(sim::FormatRecord::Extensible, WAVE_FORMAT_PCM, format.sampleRate,
                                        format.containerBits, format.channels, format.validBits);
  std::unique_ptr<sim::AudioClient> client;
  NTSTATUS status = sim::AudioClient::Open(options, &client);
  if (!NT_SUCCESS(status)) {
    *error = StatusLine("record: the capture stream is not available", status);
    return false;
  }
  status = client->StartCapture(sink);
  if (!NT_SUCCESS(status)) {
    *error = StatusLine("record: the capture stream did not start", status);
    return false;
  }
  const double bytesPerSecond = format.BytesPerSecond();
  const auto wanted = static_cast<ULONGLONG>(seconds * format.sampleRate) * format.BlockAlign();
  result->end = RunUntilDone([&] { return client->BytesTransferred() >= wanted; },
                             [&] { return static_cast<double>(client->BytesTransferred()) / bytesPerSecond; }, bar,
                             sim::Seconds(10) + static_cast<LONGLONG>(2 * seconds * sim::kTicksPerSecond));
  status = client->Stop();
  if (result->end == RunEnd::Done && !NT_SUCCESS(status)) {
    *error = StatusLine("record: the capture stream failed", status);
    return false;
  }
  return true;
}

std::unique_ptr<PrivateProperties> OpenPrivateProperties(const Endpoint&, std::string* error) {
  *error = "settings: the driver's setting requests are not available";
  return nullptr;
}

namespace {

// A setting's current record, through the two-step read where the object wants one.
NTSTATUS ReadRecord(PrivateProperties& filter, const SettingSpec& spec, std::vector<BYTE>* record) {
  ReadSteps steps = ReadRequest(spec);
  if (steps.announce) {
    const NTSTATUS status = filter.Set(*steps.announce);
    if (!NT_SUCCESS(status)) return status;
    steps.get.bytes = steps.announce->bytes;
  }
  const NTSTATUS status = filter.Get(&steps.get);
  if (NT_SUCCESS(status)) *record = std::move(steps.get.bytes);
  return status;
}

}  // namespace

bool ApplySettings(PrivateProperties& filter, const std::vector<SettingValue>& settings, std::string* error) {
  for (const SettingValue& value : settings) {
    const std::string assignment = std::string(value.spec->name) + "=" + value.text;
    std::vector<BYTE> current;
    if (SharesItsRecord(*value.spec)) {
      const NTSTATUS status = ReadRecord(filter, *value.spec, &current);
      if (!NT_SUCCESS(status)) {
        *error = StatusLine(("settings: the endpoint has no setting " + std::string(value.spec->name)).c_str(), status);
        return false;
      }
    }
    const NTSTATUS status = filter.Set(WriteRequest(value, current));
    if (!NT_SUCCESS(status)) {
      *error = StatusLine(("settings: the driver refused " + assignment).c_str(), status);
      return false;
    }
  }
  return true;
}

std::vector<SettingValue> ReadSettings(PrivateProperties& filter) {
  std::vector<SettingValue> values;
  for (const SettingSpec& spec : Settings()) {
    std::vector<BYTE> record;
    if (NT_SUCCESS(ReadRecord(filter, spec, &record))) values.push_back(ValueInRecord(spec, record));
  }
  return values;
}

}  // namespace rvpc
