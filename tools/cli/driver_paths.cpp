/*
 * Carries audio and settings between the tool and the driver through an endpoint's wave filter, as
 * programs on the machine would. Playing and recording follow the same order: open a client, note
 * the skipped periods, start, run the simulation until the wanted amount has passed, stop.
 * Settings travel as property requests on a filter handle held by a simulated process, which
 * OpenPrivateProperties creates and its result owns. The functions after it share that object, and
 * ApplySettings reads a setting's current record before writing it.
 */
#include "tools/cli/driver_paths.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "driver/core/wave_filter_properties.h"
#include "platform/base/wave_format.h"
#include "platform/kernel/io.h"
#include "platform/kernel/scheduler.h"
#include "platform/portcls/audio_client.h"
#include "platform/portcls/ks_constants.h"
#include "platform/win32/process.h"
#include "tools/cli/jack_io.h"

namespace rvpc {
namespace {

// The status is printed as eight hex digits, STATUS_INVALID_PARAMETER as C000000D. The line is cut
// at 159 characters.
std::string StatusLine(const char* what, NTSTATUS status) {
  char text[160];
  std::snprintf(text, sizeof text, "%s (status %08X)", what, unsigned(status));
  return text;
}

// What a refusal of the driver's means for the setting sent.
std::string RefusalWords(NTSTATUS status) {
  switch (status) {
    case STATUS_INVALID_PARAMETER: return "the driver takes no such value";
    case STATUS_NO_MATCH: return "the endpoint offers no such format";
    case STATUS_NOT_SUPPORTED:
    case STATUS_INVALID_DEVICE_REQUEST: return "the endpoint does not support it";
    default: return "the driver refused it";
  }
}

// What is still in the buffers between the client and the jack when the client has written its last
// frame: the DMA buffer, the engine's lead and a service period, with room to spare.
constexpr LONGLONG kRenderTail = sim::Ms(500);

}  // namespace

bool RenderThroughEndpoint(const Endpoint& endpoint, const AudioData& audio, ProgressBar* bar,
                           StreamResult* result, std::string* error) {
  // The source can live on this stack frame: the client that reads it is destroyed before the
  // other overload returns.
  FileJackSource source(&audio);
  return RenderThroughEndpoint(endpoint, {&source, audio.Frames(), audio.sampleRate, audio.channels, audio.validBits},
                               bar, result, error);
}

bool RenderThroughEndpoint(const Endpoint& endpoint, const RenderInput& input, ProgressBar* bar,
                           StreamResult* result, std::string* error) {
  if (endpoint.waveFilter.empty()) {
    *error = "play: endpoint " + endpoint.name + " has no wave filter";
    return false;
  }
  // Mono is opened as two channels. Depths up to 16 bits use 16-bit samples and deeper ones 24
  // valid bits in 32, so a 20-bit mono input opens as 24-bit stereo in 32-bit containers.
  const USHORT channels = static_cast<USHORT>(input.channels == 1 ? 2 : input.channels);
  const USHORT containerBits = input.validBits <= 16 ? 16 : 32;
  const USHORT validBits = input.validBits <= 16 ? 16 : 24;
  sim::AudioClientOptions options;
  options.referenceString = endpoint.waveFilter;
  options.format = sim::MakeAudioFormat(sim::FormatRecord::Extensible, WAVE_FORMAT_PCM,
                                        static_cast<ULONG>(input.sampleRate), containerBits, channels, validBits);
  std::unique_ptr<sim::AudioClient> client;
  NTSTATUS status = sim::AudioClient::Open(options, &client);
  if (!NT_SUCCESS(status)) {
    *error = StatusLine("play: the render stream is not available", status);
    return false;
  }
  // The filter's count runs on from earlier streams, so it is read before the start and the
  // difference is reported: 7 before and 9 after make 2.
  const std::optional<ULONG> skippedBefore = PeriodsSkipped(endpoint);
  CountedSource& source = *input.source;
  status = client->StartRender(&source);
  if (!NT_SUCCESS(status)) {
    *error = StatusLine("play: the render stream did not start", status);
    return false;
  }
  const double rate = input.sampleRate;
  const double seconds = static_cast<double>(input.frames) / rate;
  // The last argument grows with the input: 10 s plus twice its length, so 70 s for a 30 s input.
  result->end = RunUntilDone([&] { return source.FramesPlayed() >= input.frames; },
                             [&] { return static_cast<double>(source.FramesPlayed()) / rate; }, bar,
                             sim::Seconds(10) + static_cast<LONGLONG>(2 * seconds * sim::kTicksPerSecond));
  // The source has handed out its last frame, but the jack has not had it yet; stopping at once
  // would cut off the end of the sound. A run that ended otherwise gets no tail. Skipped periods
  // are counted after the tail, so they include it.
  if (result->end == RunEnd::Done) sim::RunFor(kRenderTail);
  if (const std::optional<ULONG> skipped = PeriodsSkipped(endpoint); skipped && skippedBefore)
    result->skippedPeriods = *skipped - *skippedBefore;
  // The stream is stopped however the run ended, but a failing stop is reported only after a
  // complete run.
  status = client->Stop();
  if (result->end == RunEnd::Done && !NT_SUCCESS(status)) {
    *error = StatusLine("play: the render stream failed", status);
    return false;
  }
  // True does not mean that everything was played: a run that ended early also gets here, and
  // result->end tells the difference.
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
  const std::optional<ULONG> skippedBefore = PeriodsSkipped(endpoint);
  status = client->StartCapture(sink);
  if (!NT_SUCCESS(status)) {
    *error = StatusLine("record: the capture stream did not start", status);
    return false;
  }
  const double bytesPerSecond = format.BytesPerSecond();
  // The cast drops a part of a frame before the bytes are worked out, so the goal is whole frames:
  // half a second of 16-bit stereo at 48 kHz is 24000 frames of 4 bytes, 96000 bytes.
  const auto wanted = static_cast<ULONGLONG>(seconds * format.sampleRate) * format.BlockAlign();
  // The count is taken at the client, after the buffers, so no tail is needed here as it is for
  // playing.
  result->end = RunUntilDone([&] { return client->BytesTransferred() >= wanted; },
                             [&] { return static_cast<double>(client->BytesTransferred()) / bytesPerSecond; }, bar,
                             sim::Seconds(10) + static_cast<LONGLONG>(2 * seconds * sim::kTicksPerSecond));
  if (const std::optional<ULONG> skipped = PeriodsSkipped(endpoint); skipped && skippedBefore)
    result->skippedPeriods = *skipped - *skippedBefore;
  status = client->Stop();
  // As for playing, a run that ended early returns true and is told by result->end.
  if (result->end == RunEnd::Done && !NT_SUCCESS(status)) {
    *error = StatusLine("record: the capture stream failed", status);
    return false;
  }
  return true;
}

namespace {

// The wave filter opened by a user-mode process of its own, as the configuration DLL opens it; its requests
// are IOCTL_KS_PROPERTY on the filter handle.
class FilterProperties final : public PrivateProperties {
 public:
  // Takes over both the process and the handle; the destructor ends them, so the caller must not.
  FilterProperties(PEPROCESS process, HANDLE filter) : process_(process), filter_(filter) {}
  ~FilterProperties() override {
    {
      // The handle was opened inside this process and is closed there too. The inner block ends
      // the scope before the process itself is ended.
      sim::ProcessScope scope(process_);
      sim::IoCloseHandle(filter_, UserMode);
    }
    sim::EndUserProcess(process_);
  }
  // A copy would close the same handle and end the same process a second time.
  FilterProperties(const FilterProperties&) = delete;
  FilterProperties& operator=(const FilterProperties&) = delete;

  NTSTATUS Set(const PropertyRecord& record) override {
    // The request needs a writable buffer, so it gets a copy and the caller's record stays as it
    // is.
    std::vector<BYTE> value = record.bytes;
    return Request(record.id, KSPROPERTY_TYPE_SET, &value);
  }
  // The size of record->bytes on entry is the size of the buffer offered, so the caller sizes it
  // beforehand.
  NTSTATUS Get(PropertyRecord* record) override { return Request(record->id, KSPROPERTY_TYPE_GET, &record->bytes); }

 private:
  NTSTATUS Request(unsigned id, ULONG verb, std::vector<BYTE>* value) {
    KSPROPERTY request{KSPROPSETID_RvPrivate, id, verb};
    // Each request runs inside the process that opened the handle. The buffer keeps its size
    // whatever length the driver reports in `io`.
    sim::ProcessScope scope(process_);
    IO_STATUS_BLOCK io{};
    return sim::IoDeviceControl(filter_, IOCTL_KS_PROPERTY, &request, sizeof request, value->data(),
                                static_cast<ULONG>(value->size()), UserMode, &io);
  }

  PEPROCESS process_;
  HANDLE filter_;
};

}  // namespace

std::unique_ptr<PrivateProperties> OpenPrivateProperties(const Endpoint& endpoint, std::string* error) {
  if (endpoint.waveFilter.empty()) {
    *error = "settings: endpoint " + endpoint.name + " has no wave filter";
    return nullptr;
  }
  PEPROCESS process = sim::CreateUserProcess("rvpc settings");
  if (!process) {
    *error = "settings: no process for the setting requests";
    return nullptr;
  }
  // Preset to "not found", so that an interface that is not there takes the same error path as a
  // failed open.
  NTSTATUS status = STATUS_OBJECT_NAME_NOT_FOUND;
  HANDLE filter = nullptr;
  {
    sim::ProcessScope scope(process);
    std::u16string path;
    if (sim::FindInterface(endpoint.capture ? KSCATEGORY_CAPTURE : KSCATEGORY_RENDER, endpoint.waveFilter, &path)) {
      const std::u16string name = u"\\??\\" + path.substr(4);
      // The lengths are in bytes without a terminator, and the string points into `name`, which
      // must outlive the open.
      UNICODE_STRING counted{static_cast<USHORT>(name.size() * sizeof(WCHAR)),
                             static_cast<USHORT>(name.size() * sizeof(WCHAR)), const_cast<PWSTR>(name.c_str())};
      status = sim::IoOpenFile(&counted, nullptr, GENERIC_READ | GENERIC_WRITE, UserMode, &filter);
    }
  }
  if (!NT_SUCCESS(status)) {
    // No FilterProperties owns the process yet, so it has to be ended here.
    sim::EndUserProcess(process);
    *error = StatusLine(("settings: the wave filter of " + endpoint.name + " cannot be opened").c_str(), status);
    return nullptr;
  }
  return std::make_unique<FilterProperties>(process, filter);
}

namespace {

// A setting's current record, through the two-step read where the object wants one.
NTSTATUS ReadRecord(PrivateProperties& filter, const SettingSpec& spec, std::vector<BYTE>* record) {
  // Where the spec asks for an announcement, it is set first and its bytes become the buffer of
  // the read that follows. *record changes only on success.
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

// Works in two passes: the first reads every setting, the second writes them in the given order.
// When a write is refused, the settings before it in the list stay written.
bool ApplySettings(PrivateProperties& filter, const Endpoint& endpoint, const std::vector<SettingValue>& settings,
                   std::string* error) {
  const std::string prefix = "settings: endpoint " + endpoint.name + " ";
  // A setting the endpoint does not have (its read fails) is found before any is written.
  for (const SettingValue& value : settings) {
    std::vector<BYTE> current;
    if (NT_SUCCESS(ReadRecord(filter, *value.spec, &current))) continue;
    *error = prefix + "has no setting " + value.spec->name;
    // A setting of the other direction gets a hint, as the name itself is right and the endpoint
    // is the wrong kind.
    if (value.spec->capture != endpoint.capture)
      *error += value.spec->capture ? " (a setting of capture endpoints)" : " (a setting of render endpoints)";
    return false;
  }
  for (const SettingValue& value : settings) {
    const std::string assignment = std::string(value.spec->name) + "=" + value.text;
    // Read again: an earlier setting of the list may have changed a record this one shares.
    std::vector<BYTE> current;
    NTSTATUS status = ReadRecord(filter, *value.spec, &current);
    if (NT_SUCCESS(status)) status = filter.Set(WriteRequest(value, current));
    if (NT_SUCCESS(status)) continue;
    if (value.spec->kind == SettingKind::Choice) {
      // A choice the endpoint does not offer is named with those it does.
      std::string offered;
      bool taken = false;
      // For a Choice, value.number is the index into spec->choices. Settings other than the
      // current format get all their choices back, so `taken` becomes true and the general message
      // below is used.
      for (size_t choice : OfferedChoices(filter, *value.spec)) {
        offered += (offered.empty() ? "" : "|") + std::string(value.spec->choices[choice]);
        taken = taken || choice == static_cast<size_t>(value.number);
      }
      // An empty list means that the format could not be read, and then there is nothing to name.
      if (!offered.empty() && !taken) {
        *error = prefix + "does not take " + assignment + "; it offers " + offered;
        return false;
      }
    }
    *error = StatusLine((prefix + "refused " + assignment + ": " + RefusalWords(status)).c_str(), status);
    return false;
  }
  return true;
}

std::vector<SettingValue> ReadSettings(PrivateProperties& filter, bool capture) {
  constexpr unsigned kFeaturesId = 1;
  PropertyRecord features{kFeaturesId, std::vector<BYTE>(32, 0)};
  ULONG effectFeatures = 0;
  // The feature bits are the first four bytes of the record. If the read fails they stay 0, which
  // leaves out the settings tied to a bit but not those with a negative featureBit.
  if (NT_SUCCESS(filter.Get(&features))) std::memcpy(&effectFeatures, features.bytes.data(), sizeof effectFeatures);
  std::vector<SettingValue> values;
  for (const SettingSpec& spec : Settings()) {
    // With features 0x0A, a setting of bit 3 is kept (0x0A >> 3 is 1) and one of bit 2 is left out
    // (0x0A >> 2 is 2, whose lowest bit is 0).
    if (spec.capture != capture || (spec.featureBit >= 0 && !(effectFeatures >> spec.featureBit & 1))) continue;
    std::vector<BYTE> record;
    // A setting whose record cannot be read is left out without an error, so the result holds what
    // this endpoint answers for.
    if (NT_SUCCESS(ReadRecord(filter, spec, &record))) values.push_back(ValueInRecord(spec, record));
  }
  return values;
}

std::vector<size_t> OfferedChoices(PrivateProperties& filter, const SettingSpec& spec) {
  std::vector<size_t> offered;
  std::vector<BYTE> current;
  const bool format = spec.propertyId == kCurrentFormatId;
  // A format choice is built on the current record, so without that record none can be tried and
  // the list is empty.
  if (format && !NT_SUCCESS(ReadRecord(filter, spec, &current))) return offered;
  constexpr unsigned kFormatCheckId = 3;
  for (size_t i = 0; i < spec.choices.size(); ++i) {
    SettingValue value{&spec, static_cast<double>(i), spec.choices[i]};
    PropertyRecord check = WriteRequest(value, current);
    // The record a write would send goes out under the check's id instead, and the status alone
    // decides whether the choice is offered.
    check.id = kFormatCheckId;
    // For other settings the left side is already true, so nothing is sent to the driver.
    if (!format || NT_SUCCESS(filter.Set(check))) offered.push_back(i);
  }
  return offered;
}

// Reads the values just to learn which settings the endpoint answers for, so it costs as many
// requests as ReadSettings.
std::vector<const SettingSpec*> SettingsOf(PrivateProperties& filter, bool capture) {
  std::vector<const SettingSpec*> carried;
  for (const SettingValue& value : ReadSettings(filter, capture)) carried.push_back(value.spec);
  return carried;
}

}  // namespace rvpc
