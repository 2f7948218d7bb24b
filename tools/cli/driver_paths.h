// The program's three ways into the driver, each behind one function: a render stream through the audio
// client on an endpoint's wave filter, a capture stream from a capture endpoint, and setting requests of
// the wave filter's private property set.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/hw/audio_io.h"
#include "tools/cli/audio_file.h"
#include "tools/cli/card_session.h"
#include "tools/cli/progress.h"
#include "tools/cli/run_loop.h"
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

// Records `seconds` from `endpoint` into `sink` in the stream format `format` (rate, bits, channels).
bool CaptureFromEndpoint(const Endpoint& endpoint, const sim::hw::PcmFormat& format,
                         double seconds, sim::hw::AudioSink* sink, ProgressBar* bar, StreamResult* result,
                         std::string* error);

// Sends each setting to the endpoint's wave filter, as the configuration DLL does.
bool ApplySettings(const Endpoint& endpoint, const std::vector<SettingValue>& settings,
                   std::string* error);

// The stored value of every setting the endpoint has.
bool ReadSettings(const Endpoint& endpoint, std::vector<SettingValue>* values,
                  std::string* error);

}  // namespace rvpc
