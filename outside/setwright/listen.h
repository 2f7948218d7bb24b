// Listening to a capture endpoint: its audio, as a client of the system's audio takes it, played through
// the system's default render endpoint.
#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "platform/hw/audio_io.h"
#include "platform/portcls/audio_client.h"

namespace setwright {

class Monitor {
 public:
  ~Monitor() { Stop(); }
  // False when either stream does not start.
  bool Start(const std::u16string& captureReference, const std::u16string& renderReference);
  void Stop();

 private:
  // What was captured and not yet played; at most a fifth of a second is kept.
  class Ring : public sim::hw::AudioSink, public sim::hw::AudioSource {
   public:
    void Write(const sim::hw::PcmFormat& format, const BYTE* data, size_t bytes) override;
    void Read(const sim::hw::PcmFormat& format, BYTE* data, size_t frames) override;

   private:
    std::mutex lock_;
    std::deque<BYTE> bytes_;
  };

  Ring ring_;
  std::unique_ptr<sim::AudioClient> capture_, render_;
};

}  // namespace setwright
