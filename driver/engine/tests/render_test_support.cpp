/*
 * Stands in for the objects around a render node, so that a test can choose what the node pulls
 * and then measure what it renders. RenderTest::Make builds a fake mix and connects a node to it;
 * each Render call pulls signal samples through the mix, and RenderFloat turns the resulting bytes
 * into floats. The scaling processors and the chain apply known gains, and the two global logs
 * record how the processors were made and written to. Drop takes the pair apart and must run
 * before the base fixture's teardown.
 */
#include "driver/engine/tests/render_test_support.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <numbers>

namespace fxrender {

// ---- main mix

FakeMix::~FakeMix() {
  if (consumer) consumer->Release();
}

NTSTATUS FakeMix::Connect(IFxNode* node) {
  // Taking the new reference before releasing the old one keeps a node alive when it is connected
  // again to the same mix; null just disconnects.
  if (node) node->AddRef();
  if (consumer) consumer->Release();
  consumer = node;
  return STATUS_SUCCESS;
}

void FakeMix::Fill(float* const* lines, int count, ULONG frames) {
  for (int c = 0; c < count; ++c) {
    // Every channel reads the same sample indices, since position moves only after all lines are
    // filled: a second pull of 128 frames starts at n = 128.
    for (ULONG i = 0; i < frames; ++i) lines[c][i] = signal(c, position + i);
  }
  position += frames;
}

NTSTATUS FakeMix::PullSixList(float* const* lines, ULONG frames) {
  ++sixPulls;
  // With a failing status the lines stay untouched and position stands still, though the pull has
  // been counted.
  if (status == STATUS_SUCCESS) Fill(lines, 6, frames);
  return status;
}

NTSTATUS FakeMix::PullEightList(float* const* lines, ULONG frames) {
  ++eightPulls;
  if (status == STATUS_SUCCESS) Fill(lines, 8, frames);
  return status;
}

HRESULT FakeMix::NonDelegatingQueryInterface(REFIID iid, void** result) {
  if (result && IsEqualGUID(iid, IID_IFxPull)) return FxAnswerInterface<IFxPull>(this, result);
  return CFxUnknown::NonDelegatingQueryInterface(iid, result);
}

// ---- stereo module

FakeStereoModule::~FakeStereoModule() {
  if (consumer) consumer->Release();
}

NTSTATUS FakeStereoModule::Connect(IFxNode* node) {
  if (node) node->AddRef();
  if (consumer) consumer->Release();
  consumer = node;
  return STATUS_SUCCESS;
}

// A clear flag overwrites whatever the lines held, a set one mixes into them. With value 3 and the
// flag at 0, the first pull leaves 3 and a second pull into the same lines leaves 6.
NTSTATUS FakeStereoModule::PullStereo(float* left, float* right, ULONG* flag, ULONG frames, ULONG) {
  pulledFrames.push_back(frames);
  for (ULONG i = 0; i < frames; ++i) {
    left[i] = *flag ? left[i] + value : value;
    right[i] = *flag ? right[i] + value : value;
  }
  *flag = 1;
  return STATUS_SUCCESS;
}

NTSTATUS FakeStereoModule::PullQuad(float* frontLeft, float* frontRight, ULONG* frontFlag, float* backLeft,
                                    float* backRight, ULONG* backFlag, ULONG frames, ULONG firstPass) {
  ++quadPulls;
  // Each pair goes through PullStereo with its own flag, so one quad pull adds two entries to
  // pulledFrames, the back pair's first.
  PullStereo(backLeft, backRight, backFlag, frames, firstPass);
  return PullStereo(frontLeft, frontRight, frontFlag, frames, firstPass);
}

HRESULT FakeStereoModule::NonDelegatingQueryInterface(REFIID iid, void** result) {
  if (result && IsEqualGUID(iid, IID_IFxPull)) return FxAnswerInterface<IFxPull>(this, result);
  return CFxUnknown::NonDelegatingQueryInterface(iid, result);
}

// ---- processors

ProcessorLog virtualBassLog;
ProcessorLog adaptiveVolumeLog;

namespace {

void ScaleLines(float* const* inputs, float* const* outputs, ULONG channels, ULONG frames) {
  for (ULONG c = 0; c < channels; ++c) {
    for (ULONG i = 0; i < frames; ++i) outputs[c][i] = kProcessorGain * inputs[c][i];
  }
}

class ScalingVirtualBass final : public IFxVirtualBass {
 public:
  void SetSelector(LONG v) override { Write(selector_, v); }
  void SetLevel(LONG v) override { Write(level_, v); }
  void SetCutoff(LONG v) override { Write(cutoff_, v); }
  LONG GetSelector() override { return selector_; }
  LONG GetLevel() override { return level_; }
  LONG GetCutoff() override { return cutoff_; }
  // The output channel count is ignored: outputs needs at least inputChannels lines.
  LONG Process(float* const* inputs, ULONG inputChannels, float* const* outputs, ULONG,
               ULONG frames) override {
    ScaleLines(inputs, outputs, inputChannels, frames);
    return 1;
  }
  void Destroy() override { delete this; }

 private:
  void Write(LONG& field, LONG v) {
    field = v;
    ++virtualBassLog.valueWrites;
  }
  // Starting at -1 lets a test tell a value that was never set from a written 0.
  LONG selector_ = -1, level_ = -1, cutoff_ = -1;
};

class ScalingAdaptiveVolume final : public IFxAdaptiveVolume {
 public:
  void SetTargetLevel(LONG v) override {
    target_ = FLOAT(v) + 0.25f;  // read back with a fraction, as the processor's float
    ++adaptiveVolumeLog.valueWrites;
  }
  void SetCurve(LONG v) override {
    curve_ = v;
    ++adaptiveVolumeLog.valueWrites;
  }
  FLOAT GetTargetLevel() override { return target_; }
  LONG GetCurve() override { return curve_; }
  LONG Process(float* const* inputs, ULONG inputChannels, float* const* outputs, ULONG,
               ULONG frames) override {
    ScaleLines(inputs, outputs, inputChannels, frames);
    return 1;
  }
  void Destroy() override { delete this; }

 private:
  FLOAT target_ = -1.0f;
  LONG curve_ = -1;
};

}  // namespace

IFxVirtualBass* MakeScalingVirtualBass(ULONG rate, ULONG channels) {
  virtualBassLog.rate = rate;
  virtualBassLog.channels = channels;
  ++virtualBassLog.made;
  return new ScalingVirtualBass;
}

IFxAdaptiveVolume* MakeScalingAdaptiveVolume(ULONG rate, ULONG channels) {
  adaptiveVolumeLog.rate = rate;
  adaptiveVolumeLog.channels = channels;
  ++adaptiveVolumeLog.made;
  return new ScalingAdaptiveVolume;
}

ULONG ScalingChain::Process(float* const* input, float* const* output, ULONG frames) {
  // The factor 32768 / 62732 cancels the node's scaling around the chain: an input of 1000 leaves
  // here as about 261.2, and 62732 / 32768 brings that to 500, which is kProcessorGain times the
  // input.
  const float gain = kProcessorGain * 32768.0f / 62732.0f;
  for (int c = 0; c < 2; ++c) {
    for (ULONG i = 0; i < frames; ++i) output[c][i] = gain * input[c][i];
  }
  return frames;
}

// ---- fixture

void RenderTest::TearDown() {
  Drop();
  SetFxRenderProcessorMakers(nullptr, nullptr);
  virtualBassLog = ProcessorLog{};
  adaptiveVolumeLog = ProcessorLog{};
  fxtest::EngineTest::TearDown();
}

CFxRenderNode* RenderTest::Make(const RenderConfig& config) {
  Drop();
  mix = new FakeMix;
  static_cast<CFxUnknown*>(mix)->AddRef();
  // Setup has no argument for the sample type, so it must be in the parameter block beforehand.
  Params().speakerMode = LONG(config.mode);
  Params().sampleType = LONG(config.sampleType);
  auto* made = new CFxRenderNode;
  static_cast<CFxUnknown*>(made)->AddRef();
  HRESULT hr = made->Setup(engine, static_cast<CFxUnknown*>(mix), config.mode,
                           FxProcessingRateFor(config.outputRate), config.outputRate, config.inputChannels);
  EXPECT_EQ(hr, S_OK);
  static_cast<CFxUnknown*>(made)->Release();  // the mix holds it
  // After a failed Setup the local reference is already given back, so the pointer is not kept.
  node = SUCCEEDED(hr) ? made : nullptr;
  return node;
}

// Disconnecting explicitly releases the node even if something else still holds the mix, whose
// destructor would otherwise do it. Without a mix this returns at once, so a test may call it
// before TearDown does.
void RenderTest::Drop() {
  if (!mix) return;
  mix->Connect(nullptr);
  static_cast<CFxUnknown*>(mix)->Release();
  mix = nullptr;
  node = nullptr;
}

NTSTATUS RenderTest::Render(std::vector<BYTE>& ring, ULONG* position) {
  return static_cast<IFxPull*>(node)->Render(ring.data(), ULONG(ring.size()), position);
}

std::vector<float> RenderTest::RenderFloat() {
  const ULONG channels = node->OutputChannels();
  std::vector<BYTE> ring(size_t(2048) * channels * sizeof(float));
  ULONG position = 0;
  EXPECT_EQ(Render(ring, &position), STATUS_SUCCESS);
  // The position counts bytes: 128 stereo frames from 0 give 128 x 2 x 4 = 1024, hence 256
  // samples.
  std::vector<float> samples(position / sizeof(float));
  std::memcpy(samples.data(), ring.data(), position);
  for (float& s : samples) s *= 32768.0f;
  return samples;
}

double LargestStep(const std::vector<float>& samples) {
  double largest = 0.0;
  for (size_t n = 1; n < samples.size(); ++n)
    largest = std::max(largest, std::fabs(double(samples[n]) - samples[n - 1]));
  return largest;
}

// Correlates the span with a complex exponential. A real tone splits evenly between positive and
// negative frequency, so the sum is doubled; a constant measured at 0 cycles therefore reads twice
// its value. The span must lie inside samples and count must not be 0.
double ToneAmplitude(const std::vector<float>& samples, size_t first, size_t count, double cyclesPerSample) {
  std::complex<double> sum = 0.0;
  for (size_t n = 0; n < count; ++n)
    sum +=
        double(samples[first + n]) * std::polar(1.0, -2.0 * std::numbers::pi * cyclesPerSample * double(n));
  return 2.0 * std::abs(sum) / double(count);
}

float Sine(double amplitude, double hertz, double rate, ULONG n) {
  return float(amplitude * std::sin(2.0 * std::numbers::pi * hertz * double(n) / rate));
}

}  // namespace fxrender
