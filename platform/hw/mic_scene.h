// A two-microphone scene as a jack source: talkers and noises, each a plane wave from its own direction,
// reach two microphones of a given spacing, with diffuse noise around them. Channel 0 is microphone 0
// (the front one of an end-fire pair, the left one of a broadside pair), channel 1 microphone 1; further
// channels are silent. Everything is synthetic and follows from the seed, so a scene plays the same
// samples every time.
//
// Directions are in degrees around the listener: 0 straight ahead (the talker's axis), 90 to the left,
// 180 behind. An end-fire pair lies along that axis, microphone 0 in front; a broadside pair lies across
// it, microphone 0 on the left. A plane wave from direction theta reaches microphone 1 later than
// microphone 0 by d cos(theta) / c (end-fire) or d sin(theta) / c (broadside), with c = 342 m/s, applied
// as windowed-sinc fractional delays. Diffuse noise has the two-microphone coherence sin(kd) / (kd) of an
// isotropic field, k = 2 pi f / c.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "platform/base/types.h"
#include "platform/hw/audio_io.h"

namespace sim::hw {

inline constexpr double kSpeedOfSound = 342.0;  // m/s, as the beamformers assume

enum class MicArray { kEndFire, kBroadside };

enum class SceneSignal {
  // A harmonic complex with a moving pitch around 120 Hz, formant-like peaks that change from syllable to
  // syllable, and a 4 Hz syllabic envelope.
  kSpeech,
  kPinkNoise,  // power falling 3 dB per octave from about 10 Hz
};

struct SceneSource {
  SceneSignal signal = SceneSignal::kSpeech;
  double directionDegrees = 0.0;
  double levelDbfs = -20.0;  // RMS at the array, relative to a full-scale amplitude of 1
};

struct MicSceneConfig {
  ULONG sampleRate = 48000;
  MicArray array = MicArray::kEndFire;
  double spacingMm = 40.0;
  std::vector<SceneSource> sources;
  std::optional<double> diffuseNoiseDbfs;  // pink, RMS at each microphone
  double micGainDb[2] = {0.0, 0.0};        // level offset of each microphone
  ULONG seed = 1;
};

// Seconds by which a plane wave from `directionDegrees` reaches microphone 1 after microphone 0.
double MicDelaySeconds(const MicSceneConfig& config, double directionDegrees);

class MicScene : public AudioSource {
 public:
  explicit MicScene(MicSceneConfig config);
  ~MicScene() override;

  // The scene runs at its own rate whatever the format's rate.
  void Read(const PcmFormat& format, BYTE* data, size_t frames) override;
  // The next frames of both microphones, full scale 1.0 (not clamped).
  void Render(float* mic0, float* mic1, size_t frames);

 private:
  struct State;
  std::unique_ptr<State> state_;
  std::vector<float> mic0_, mic1_;
};

}  // namespace sim::hw
