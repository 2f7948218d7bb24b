// Doubles for the render tests: a main mix that hands out chosen signals, a stereo module, processors for
// the switched stages and a surround chain, and a fixture that sets up a render node on an engine
// initialised as the wave filter does. Every test ends with the pool empty.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "driver/engine/fx_effect.h"
#include "driver/engine/fx_render_node.h"
#include "driver/engine/tests/engine_test_support.h"

namespace fxrender {

// signal(channel, n): sample n of an internal channel position.
using Signal = std::function<float(int channel, ULONG n)>;

// The main mix: every list pull writes 128 frames of the signal and advances it.
class FakeMix final : public CFxUnknown, public CFxForwardingInterface<FakeMix, IFxPull> {
 public:
  FakeMix() : CFxUnknown(nullptr) {}
  ~FakeMix() override;
  NTSTATUS Connect(IFxNode* consumer) override;
  NTSTATUS PullSixList(float* const* lines, ULONG frames) override;
  NTSTATUS PullEightList(float* const* lines, ULONG frames) override;

  Signal signal = [](int, ULONG) { return 0.0f; };
  NTSTATUS status = STATUS_SUCCESS;
  ULONG position = 0;
  int sixPulls = 0;
  int eightPulls = 0;
  IFxNode* consumer = nullptr;

 protected:
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** result) override;

 private:
  void Fill(float* const* lines, int count, ULONG frames);
};

// A stereo module: each pull gives `value` on both lines of the pairs asked for, adding when the pair's
// flag is set.
class FakeStereoModule final : public CFxUnknown, public CFxForwardingInterface<FakeStereoModule, IFxPull> {
 public:
  FakeStereoModule() : CFxUnknown(nullptr) {}
  ~FakeStereoModule() override;
  NTSTATUS Connect(IFxNode* consumer) override;
  NTSTATUS PullStereo(float* left, float* right, ULONG* flag, ULONG frames, ULONG firstPass) override;
  NTSTATUS PullQuad(float* frontLeft, float* frontRight, ULONG* frontFlag, float* backLeft, float* backRight,
                    ULONG* backFlag, ULONG frames, ULONG firstPass) override;

  float value = 0.0f;
  std::vector<ULONG> pulledFrames;
  int quadPulls = 0;
  IFxNode* consumer = nullptr;

 protected:
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** result) override;
};

// Switched-stage processors that scale their lines by `gain`, recording what they were made for.
struct ProcessorLog {
  ULONG rate = 0;
  ULONG channels = 0;
  int made = 0;
  int valueWrites = 0;
};
extern ProcessorLog virtualBassLog;
extern ProcessorLog adaptiveVolumeLog;
inline constexpr float kProcessorGain = 0.5f;
IFxVirtualBass* MakeScalingVirtualBass(ULONG rate, ULONG channels);
IFxAdaptiveVolume* MakeScalingAdaptiveVolume(ULONG rate, ULONG channels);

// A surround chain whose stereo result is its front pair at kProcessorGain once the render node's scaling
// around the chain is undone.
class ScalingChain final : public CFxEffect {
 public:
  ULONG Process(float* const* input, float* const* output, ULONG frames) override;
};

struct RenderConfig {
  ULONG mode = 1;
  ULONG outputRate = 48000;
  ULONG inputChannels = 8;
  ULONG sampleType = kFxSampleFloat;
};

class RenderTest : public fxtest::EngineTest {
 protected:
  void TearDown() override;

  // A render node on the fixture's engine (any earlier one goes first).
  CFxRenderNode* Make(const RenderConfig& config);
  void Drop();
  // One block into `ring` at `position`; the render result.
  NTSTATUS Render(std::vector<BYTE>& ring, ULONG* position);
  // One block into a fresh ring of 2048 frames at position 0, as float samples in 16-bit scale for a
  // float endpoint: frames x output channels, interleaved.
  std::vector<float> RenderFloat();

  FakeMix* mix = nullptr;
  CFxRenderNode* node = nullptr;
};

// Max |x[n+1] - x[n]| over the samples.
double LargestStep(const std::vector<float>& samples);
// Amplitude of the component at `cyclesPerSample` in samples[first, first + count): exact for a whole
// number of cycles in the span.
double ToneAmplitude(const std::vector<float>& samples, size_t first, size_t count, double cyclesPerSample);
// amplitude x sin(2 pi hertz n / rate)
float Sine(double amplitude, double hertz, double rate, ULONG n);

}  // namespace fxrender
