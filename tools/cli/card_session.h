// The sound card on the simulated PC for one run of the program: plugged in with the chosen description,
// its driver started, and its endpoints as the driver installed them.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "driver/core/audio_hal.h"
#include "driver/core/stream_engine_interface.h"
#include "platform/portcls/sound_card.h"

namespace rvpc {

struct Endpoint {
  ULONG index = 0;          // the position of its stream engine in the adapter's list
  std::string name;         // the stream engine's name, e.g. "Spk00"
  std::string typeName;     // "SPK", "HP", "Rec" ...
  bool capture = false;
  std::u16string waveFilter;      // the wave filter's subdevice name: the audio client's reference string
  IStreamEngine* engine = nullptr;  // no reference; valid while the session lives
  PUNKNOWN waveMiniport = nullptr;  // the driver's wave miniport of the endpoint; no reference, as `engine`
};

// Engine periods the endpoint's wave filter has skipped since it started (a period that came while the
// last one still ran); none when the filter is not known.
std::optional<ULONG> PeriodsSkipped(const Endpoint& endpoint);

class CardSession {
 public:
  // Checks that `card` names a description of platform/hw/codecs, plugs the card in and starts the driver.
  // Null with one line in *error when the name is refused or the driver does not start.
  static std::unique_ptr<CardSession> Start(const std::string& card, std::string* error);
  // Removes the device and takes the card out.
  ~CardSession();
  CardSession(const CardSession&) = delete;
  CardSession& operator=(const CardSession&) = delete;

  sim::SoundCard& Card() { return *card_; }
  IAudioHal* Adapter() { return adapter_; }
  const std::vector<Endpoint>& Endpoints() const { return endpoints_; }
  NTSTATUS StartStatus() const { return startStatus_; }

  // An endpoint by index, name or type name (case does not matter), in the wanted direction; empty
  // `wanted`: the first speaker endpoint (play) or the first capture endpoint (record). Null with one line
  // in *error otherwise.
  const Endpoint* Find(const std::string& wanted, bool capture, std::string* error) const;

 private:
  CardSession() = default;

  std::unique_ptr<sim::SoundCard> card_;
  IAudioHal* adapter_ = nullptr;
  NTSTATUS startStatus_ = STATUS_SUCCESS;
  std::vector<Endpoint> endpoints_;
};

// True when `name` is a card description that comes with the simulated PC.
bool IsCardDescription(const std::string& name);

}  // namespace rvpc
