// The program's three ways into the driver, each behind one function: a render stream through the audio
// client on an endpoint's wave filter, a capture stream from a capture endpoint, and setting requests of
// the wave filter's private property set.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/hw/audio_io.h"
#include "tools/cli/audio_file.h"
#include "tools/cli/card_session.h"
#include "tools/cli/jack_io.h"
#include "tools/cli/progress.h"
#include "tools/cli/run_loop.h"
#include "tools/cli/setting_requests.h"
#include "tools/cli/settings_table.h"

namespace rvpc {

struct StreamResult {
  RunEnd end = RunEnd::Done;
  std::optional<unsigned> skippedPeriods;  // when the driver reports them
};

// Plays `audio` on `endpoint` until it has been written and its tail has reached the jacks. False with one
// line in *error when the stream cannot be set up.
bool RenderThroughEndpoint(const Endpoint& endpoint, const AudioData& audio,
                           ProgressBar* bar, StreamResult* result, std::string* error);

// What a render stream plays: `frames` from `source` at `sampleRate`, `channels` (1: mono to both sides)
// of `validBits`.
struct RenderInput {
  CountedSource* source = nullptr;
  size_t frames = 0;
  int sampleRate = 48000, channels = 2, validBits = 16;
};
bool RenderThroughEndpoint(const Endpoint& endpoint, const RenderInput& input, ProgressBar* bar,
                           StreamResult* result, std::string* error);

// The rates the render pin takes.
inline constexpr int kLowestRenderRate = 100, kHighestRenderRate = 192000;

// Records `seconds` from `endpoint` into `sink` in the stream format `format` (rate, bits, channels).
bool CaptureFromEndpoint(const Endpoint& endpoint, const sim::hw::PcmFormat& format,
                         double seconds, sim::hw::AudioSink* sink, ProgressBar* bar, StreamResult* result,
                         std::string* error);

// The private property set of one wave filter, as the configuration DLL reaches it: a SET or GET of one
// record under its id. Get fills record->bytes (its size is the buffer's).
class PrivateProperties {
 public:
  virtual ~PrivateProperties() = default;
  virtual NTSTATUS Set(const PropertyRecord& record) = 0;
  virtual NTSTATUS Get(PropertyRecord* record) = 0;
};

// The endpoint's wave filter opened for setting requests; null with one line in *error when it cannot be.
std::unique_ptr<PrivateProperties> OpenPrivateProperties(const Endpoint& endpoint, std::string* error);

// Sends each setting to the filter of `endpoint`, reading first what a shared record holds; stops at the
// first refusal, which names the endpoint and says why in words.
bool ApplySettings(PrivateProperties& filter, const Endpoint& endpoint, const std::vector<SettingValue>& settings,
                   std::string* error);

// The stored value of every setting of the table the filter answers, of render or capture endpoints (a
// setting the endpoint does not have is left out).
std::vector<SettingValue> ReadSettings(PrivateProperties& filter, bool capture = false);

// The settings of the table the filter answers, of render or capture endpoints.
std::vector<const SettingSpec*> SettingsOf(PrivateProperties& filter, bool capture);

// The choices of a Choice setting the endpoint takes now: for the format settings, those whose format the
// driver's format check accepts (with the other format fields as they are); for others, all.
std::vector<size_t> OfferedChoices(PrivateProperties& filter, const SettingSpec& spec);

}  // namespace rvpc
