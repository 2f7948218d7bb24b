/*
 * Drives CVoipEngine through its public interface with interleaved 16-bit stereo at 48 kHz, which
 * it resamples to an inner rate of 16 kHz and, when working in place, back again. Switches only
 * store a request; the next processing call chooses the mode and creates its processor. Some tests
 * use the real processors, while others use TestEngine, whose factory returns a Double that copies
 * its first input and writes its settings to a Journal owned by the test. Together they cover
 * resampling, block cutting, byte counts, mode choice, stored settings, failed creation, level
 * reports, threads and allocation.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <complex>
#include <cstring>
#include <functional>
#include <memory>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "driver/voice/voip_echo_canceller.h"
#include "driver/voice/voip_engine.h"
#include "driver/voice/voip_engine_interface.h"
#include "driver/voice/voip_pool.h"
#include "platform/dsp/setup.h"
#include "platform/kernel/pool.h"

namespace {

using Frames = std::vector<SHORT>;  // interleaved left, right

class EngineTest : public testing::Test {
 protected:
  // Injection is reset here as well because a failed ASSERT leaves a test early, and an armed
  // failure would reach the next test. Engines held by a test's locals are already destroyed at
  // this point, so the leak report no longer counts them.
  void TearDown() override {
    sim::PoolResetInjection();
    EXPECT_EQ(sim::PoolLeakReport(), "");
  }
};

// Left and right from functions of the frame index.
Frames Stereo(std::size_t count, const std::function<double(std::size_t)>& left,
              const std::function<double(std::size_t)>& right) {
  Frames f(2 * count);
  for (std::size_t i = 0; i < count; ++i) {
    // The functions must stay within the 16-bit range, as the cast does not clamp.
    f[2 * i] = SHORT(std::lround(left(i)));
    f[2 * i + 1] = SHORT(std::lround(right(i)));
  }
  return f;
}

double Silent(std::size_t) { return 0.0; }

// The `hz` component (amplitude and phase) of one channel over frames [from, from + count).
std::complex<double> Component(const Frames& f, int channel, double hz, std::size_t from, std::size_t count) {
  // Correlates the channel with a rotating phasor. The phase uses the absolute frame index, so
  // input and output can be compared directly. The factor 2 / count gives the amplitude of a sine
  // when the span holds whole cycles, as 24000 frames do with 500 cycles of 1 kHz.
  std::complex<double> sum = 0.0;
  for (std::size_t i = from; i < from + count; ++i)
    sum += double(f[2 * i + std::size_t(channel)]) *
           std::polar(1.0, -2.0 * std::numbers::pi * hz * double(i) / 48000.0);
  return 2.0 * sum / double(count);
}

double Amplitude(const Frames& f, int channel, double hz, std::size_t from, std::size_t count) {
  return std::abs(Component(f, channel, hz, from, count));
}

// Runs `frames` through the engine in calls of the given sizes, in place, returning the output.
Frames RunInCalls(CVoipEngineBase& engine, Frames frames, const std::vector<ULONG>& calls) {
  // Counts frames, hence the factor 2 on the pointer. The calls must not add up to more frames
  // than the buffer holds; a call of 0 frames leaves the position as it is.
  std::size_t at = 0;
  for (ULONG count : calls) {
    EXPECT_EQ(engine.ProcessInPlace(frames.data() + 2 * at, nullptr, count), STATUS_SUCCESS);
    at += count;
  }
  return frames;
}

// The engine is given back through Release, not delete. unique_ptr skips the deleter for a null
// pointer, so a failed creation is harmless here.
struct EngineDeleter {
  void operator()(CVoipEngineBase* engine) const { engine->Release(); }
};
using EnginePtr = std::unique_ptr<CVoipEngineBase, EngineDeleter>;

EnginePtr MakeEngine(VoipLevelCallback callback = nullptr) {
  CVoipEngineBase* engine = nullptr;
  EXPECT_EQ(CreateVoipEngine(&engine, callback), STATUS_SUCCESS);
  return EnginePtr(engine);
}

// With every switch off, a call must be a pure pass-through: the samples and also each byte of the
// engine object stay the same.
TEST_F(EngineTest, EverySwitchOffLeavesFramesAndStateUntouched) {
  auto engine = MakeEngine();
  auto& object = static_cast<CVoipEngine&>(*engine);
  const Frames input = Stereo(
      500, [](std::size_t i) { return 30000.0 * std::sin(0.1 * double(i)); },
      [](std::size_t i) { return -double(i); });

  // First with a fresh engine, then after the switches were on and off again (carried samples, a phase
  // and filter histories that are not zero).
  for (bool wasOn : {false, true}) {
    SCOPED_TRACE(wasOn ? "after processing" : "fresh");
    if (wasOn) {
      engine->SetNoiseReductionEnable(1);
      Frames some = input;
      // 301 is one more than a multiple of three, so the 3:1 decimation stops in the middle of a
      // group and the phase moves off its starting value of 2.
      engine->ProcessInPlace(some.data(), nullptr, 301);
      engine->SetNoiseReductionEnable(0);
      engine->ProcessInPlace(some.data(), nullptr, 0);  // the mode is chosen again here
      ASSERT_NE(object.Phase(), 2);
    }
    std::vector<unsigned char> before(sizeof(CVoipEngine));
    // The bytes serve only for the comparison below and are never used as an object. The cast to a
    // void pointer shows that copying raw bytes of a class is intended.
    std::memcpy(before.data(), static_cast<const void*>(&object), before.size());
    Frames frames = input;
    EXPECT_EQ(engine->ProcessInPlace(frames.data(), nullptr, 500), STATUS_SUCCESS);
    EXPECT_EQ(frames, input);
    EXPECT_EQ(std::memcmp(before.data(), static_cast<const void*>(&object), before.size()), 0);
  }
}

TEST_F(EngineTest, ResamplesBothChannelsWhenNoProcessorExists) {
  auto engine = MakeEngine();
  // Mode 1 whose echo canceller could not be built: the resamplers alone run.
  engine->SetAecEnable(1);
  // The mode is chosen in the call with 0 frames, so the failure hits only the creation of the
  // processor. It is lifted again before samples are processed.
  sim::PoolFailAll(kTdaTag, true);
  Frames none;
  engine->ProcessInPlace(none.data(), nullptr, 0);
  sim::PoolResetInjection();
  ASSERT_EQ(static_cast<CVoipEngine&>(*engine).Processor(VoipProcessorKind::kEchoCanceller), nullptr);
  const Frames input = Stereo(
      48000,
      [](std::size_t i) { return 10000.0 * std::sin(2.0 * std::numbers::pi * 1000.0 * double(i) / 48000.0); },
      Silent);
  const Frames output = RunInCalls(*engine, input, std::vector<ULONG>(500, 96));
  EXPECT_EQ(output[0], 0);  // the first two frames of an engine's life come from the zeroed carry
  EXPECT_EQ(output[2], 0);
  // Measured over the second half only, after the filters have settled.
  const std::complex<double> in = Component(input, 0, 1000, 24000, 24000),
                             out = Component(output, 0, 1000, 24000, 24000);
  EXPECT_NEAR(20.0 * std::log10(std::abs(out) / std::abs(in)), 0.0, 0.1);
  // 70 frames late: 35 in the decimator and 35 in the interpolator.
  const std::complex<double> late = std::polar(1.0, -2.0 * std::numbers::pi * 1000.0 * 70.0 / 48000.0);
  // Both sides are scaled to length 1, so only phase counts. A difference of 0.01 is about 0.01
  // radian, or less than a tenth of a frame at 1 kHz.
  EXPECT_LT(std::abs(out / std::abs(out) - late * in / std::abs(in)), 0.01);
  EXPECT_LT(Amplitude(output, 1, 1000, 24000, 24000), 1.0);
  // Band-limited: 10 kHz is above the 8 kHz band of the inner rate.
  const Frames high =
      RunInCalls(*engine,
                 Stereo(
                     48000,
                     [](std::size_t i) {
                       return 10000.0 * std::sin(2.0 * std::numbers::pi * 1e4 * double(i) / 48000.0);
                     },
                     Silent),
                 std::vector<ULONG>(500, 96));
  // At most 1% of the amplitude may remain, a reduction of at least 40 dB.
  EXPECT_LT(Amplitude(high, 0, 1e4, 24000, 24000), 10000.0 * 0.01);
}

TEST_F(EngineTest, OutputDoesNotDependOnHowBlocksAreCut) {
  const Frames input = Stereo(
      3000, [](std::size_t i) { return 20000.0 * std::sin(0.013 * double(i * i % 10007)); },
      [](std::size_t i) { return 8000.0 * std::cos(0.21 * double(i)); });
  // Each row adds up to 3000 frames. Calls of 0, 1 and 2 frames, and lengths that are not
  // multiples of three, make the engine carry samples and phase from one call to the next.
  const std::vector<std::vector<ULONG>> cuts = {
      {3000}, {1024, 1024, 952}, {1, 2, 4, 1000, 5, 1988}, {0, 96, 0, 97, 2807}};
  Frames reference;
  for (const auto& calls : cuts) {
    SCOPED_TRACE(testing::Message() << calls.size() << " calls");
    auto engine = MakeEngine();
    engine->SetNoiseReductionEnable(1);
    const Frames output = RunInCalls(*engine, input, calls);
    const LONG phase = static_cast<CVoipEngine&>(*engine).Phase();
    EXPECT_GE(phase, 0);
    EXPECT_LE(phase, 2);
    // The first row, one single call, sets the output that the other rows must match exactly.
    if (reference.empty()) reference = output;
    EXPECT_EQ(output, reference);
  }
}

TEST_F(EngineTest, SamplesBeyondFullScaleAreClampedNotWrapped) {
  auto engine = MakeEngine();
  engine->SetNoiseReductionEnable(1);
  // A full-scale 1 kHz square wave overshoots after band-limiting.
  const auto square = [](std::size_t i) { return (i / 24) % 2 ? -32768.0 : 32767.0; };
  const Frames output = RunInCalls(*engine, Stereo(4800, square, square), {4800});
  SHORT highest = 0, lowest = 0;
  int largestStep = 0;
  // Starts at 2 because each sample is compared with the previous one of the same channel, two
  // places back.
  for (std::size_t i = 2; i < output.size(); ++i) {
    highest = std::max(highest, output[i]);
    lowest = std::min(lowest, output[i]);
    largestStep = std::max(largestStep, std::abs(int(output[i]) - int(output[i - 2])));
  }
  // Reaching both limits shows that the overshoot really hit the clamp.
  EXPECT_EQ(highest, 32767);
  EXPECT_EQ(lowest, -32768);
  EXPECT_LT(largestStep, 50000);  // a wrapped sample would jump by about 65536
}

// A stereo frame has 4 bytes and three input frames make one output frame. The byte counts go in
// as capacities and come back as the amounts used. With room for 400 bytes, 100 frames come out
// and 300 * 4 = 1200 bytes are consumed; with plenty of room, 1024 input frames give 341, which is
// 1364 bytes.
TEST_F(EngineTest, ProcessAtSixteenKilohertzReportsBytesConsumedAndProduced) {
  struct Case {
    ULONG inBytes, outBytes, consumed, produced;
  };
  const Case cases[] = {
      {4096, 400, 1200, 400},    // phase 2: 300 input frames give the 100 output frames
      {4099, 403, 1200, 400},    // partial frames do not count
      {4096, 8192, 4096, 1364},  // 1024 input frames give 341
      {12, 400, 12, 4},         {0, 400, 0, 0},
  };
  const Frames input = Stereo(
      1024, [](std::size_t) { return 1000.0; }, [](std::size_t) { return -5000.0; });
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.inBytes << " and " << c.outBytes << " bytes");
    auto engine = MakeEngine();
    auto& object = static_cast<CVoipEngine&>(*engine);
    engine->SetMonitorTaps(1);
    // Filled with 7 so that the check after the call can detect a write beyond the frames
    // produced.
    Frames output(2 * 1400, 7);
    ULONG inBytes = c.inBytes, outBytes = c.outBytes;
    EXPECT_EQ(engine->Process(input.data(), nullptr, &inBytes, output.data(), &outBytes), STATUS_SUCCESS);
    EXPECT_EQ(inBytes, c.consumed);
    EXPECT_EQ(outBytes, c.produced);
    EXPECT_EQ(output[2 * (c.produced / 4)], 7) << "written past the frames produced";
    for (ULONG i = 0; i < c.produced / 4; ++i) {
      // The inputs are 1000 on the left and -5000 on the right, so equal output channels that
      // match the decimated left tap show that the right microphone is not passed through.
      ASSERT_EQ(output[2 * i], output[2 * i + 1]) << "frame " << i;
      ASSERT_EQ(output[2 * i], object.MonitorDecimated()[2 * i]) << "frame " << i;
    }
  }

  // The decimated left channel: a constant 1000 settles at 999.66, truncated.
  auto engine = MakeEngine();
  Frames output(2 * 341);
  // Two bytes per sample: 682 samples make 1364 bytes, exactly the 341 frames that 4096 input
  // bytes yield.
  ULONG inBytes = 4096, outBytes = ULONG(2 * output.size());
  engine->Process(input.data(), nullptr, &inBytes, output.data(), &outBytes);
  EXPECT_EQ(output[2 * 300], 999);
}

TEST_F(EngineTest, CreationFailsWhenThePoolIsExhausted) {
  // A marker address that is never dereferenced. It shows that a failed creation leaves the
  // caller's pointer alone; a null would not tell that apart from a pointer that was cleared.
  CVoipEngineBase* engine = reinterpret_cast<CVoipEngineBase*>(0x1234);
  sim::PoolFailAll(kVoipTag, true);
  EXPECT_EQ(CreateVoipEngine(&engine, nullptr), STATUS_NOT_SUPPORTED);
  EXPECT_EQ(engine, reinterpret_cast<CVoipEngineBase*>(0x1234));
}

// Mode processors for the engine to drive: each copies its first input to its output (one hop late) and
// writes down the settings it is given. `fft` runs the workspace's transforms on every frame.
struct Journal {
  std::vector<std::string> calls;
  std::vector<VoipProcessorKind> created;
  std::vector<VoipProcessorSettings> settings;
  float largestFirstInput = 0.0f;
  bool fft = false;
  bool failConstruction = false;
  float encLevelDb = 0.0f;
};

LONG ChannelsOf(VoipProcessorKind kind) {
  switch (kind) {
    case VoipProcessorKind::kAecArray: return 3;
    case VoipProcessorKind::kNoiseReducer: return 1;
    default: return 2;
  }
}

class Double : public CVoipModeProcessor {
 public:
  Double(VoipProcessorKind kind, const VoipProcessorSettings& s, Journal* journal)
      : CVoipModeProcessor(s.rate, ChannelsOf(kind), 32.0f, 16.0f, s.halfRate, s.fullScale),
        journal_(journal) {
    // The object exists but reports itself invalid, which is how a processor whose construction
    // failed looks to the engine.
    if (journal->failConstruction) Invalidate();
  }
  LONG PreFilter() const { return preFilterEnable_; }

  bool ForwardParameter(LONG v) override { return Note("ForwardParameter", v); }
  bool SetBeamCriteria(LONG v) override { return Note("SetBeamCriteria", v); }
  bool SetMicMatchingEnable(LONG v) override { return Note("SetMicMatchingEnable", v); }
  bool SetSecondStageEnable(LONG v) override { return Note("SetSecondStageEnable", v); }
  bool SetAecControl(LONG v) override { return Note("SetAecControl", v); }
  bool SetAecOption(LONG v) override { return Note("SetAecOption", v); }
  bool SetAecMode(LONG v) override { return Note("SetAecMode", v); }
  bool SelectBlockingFilter(LONG v) override { return Note("SelectBlockingFilter", v); }
  bool GetEncLevelDb(float* decibels) override {
    *decibels = journal_->encLevelDb;
    return true;
  }

 protected:
  void ProcessFrame(float* out, float* in0, float*, float*) override {
    // Keeps the peak over all frames so far, which lets a test tell whether the first input ever
    // carried a signal.
    for (LONG i = 0; i < innerHop_; ++i)
      journal_->largestFirstInput = std::max(journal_->largestFirstInput, std::fabs(in0[i]));
    if (!journal_->fft) {
      for (LONG i = 0; i < innerHop_; ++i) out[i] = in0[i];
      return;
    }
    // re and im share one scratch block, window_ floats each, with im directly behind re.
    float* re = Workspace().Scratch(window_);
    float* im = re + window_;
    // The frame fills the start of the window and the rest is zeroed, since scratch memory may
    // hold values from earlier use.
    for (LONG i = 0; i < window_; ++i) re[i] = i < innerHop_ ? in0[i] : 0.0f;
    Workspace().ForwardTransform(re, im, window_);
    Workspace().InverseTransform(re, im, window_);
    for (LONG i = 0; i < innerHop_; ++i) out[i] = re[i];
  }

 private:
  // Returns true so that the engine counts the setting as accepted, which a caller sees as
  // STATUS_SUCCESS.
  bool Note(const char* name, LONG value) {
    journal_->calls.push_back(std::string(name) + " " + std::to_string(value));
    return true;
  }
  Journal* journal_;
};

// Replaces only the factory method, so the engine's own choice of mode, its resampling and its
// handling of processors are what runs.
class TestEngine : public CVoipEngine {
 public:
  explicit TestEngine(Journal* journal, VoipLevelCallback callback = nullptr)
      : CVoipEngine(16000, callback), journal_(journal) {}

 protected:
  CVoipModeProcessor* CreateModeProcessor(VoipProcessorKind kind,
                                          const VoipProcessorSettings& settings) override {
    journal_->created.push_back(kind);
    journal_->settings.push_back(settings);
    // Clears the calls but not the kinds or settings, so calls lists what the newest processor
    // received while the other two keep the full sequence of creations.
    journal_->calls.clear();
    // The engine takes ownership and destroys the processor, also when it is invalid.
    return new Double(kind, settings, journal_);
  }

 private:
  Journal* journal_;
};

EnginePtr MakeTestEngine(Journal* journal, VoipLevelCallback callback = nullptr) {
  return EnginePtr(new TestEngine(journal, callback));
}

TEST_F(EngineTest, SwitchesChooseTheModeAndItsProcessor) {
  using K = VoipProcessorKind;
  struct Case {
    LONG aec, beam, noise, enc, arrayType;
    LONG mode;
    bool created;
    K kind;
  };
  // The rows show the precedence. The enc switch wins over the others with mode 5; aec gives mode
  // 0 with beam and 1 alone; beam gives mode 2 whether or not noise is on; noise alone gives 3 and
  // no switch gives 4. In mode 2 the array type picks the processor, end-fire for 0 and broadside
  // for 1.
  const Case cases[] = {
      {0, 0, 0, 0, 1, 4, false, K::kEnc},      {0, 0, 1, 0, 1, 3, true, K::kNoiseReducer},
      {0, 1, 1, 0, 1, 2, true, K::kBroadside}, {0, 1, 0, 0, 0, 2, true, K::kEndFire},
      {0, 1, 1, 1, 1, 5, true, K::kEnc},       {1, 0, 0, 0, 1, 1, true, K::kEchoCanceller},
      {1, 1, 0, 0, 1, 0, true, K::kAecArray},  {1, 1, 1, 1, 1, 5, true, K::kEnc},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "switches " << c.aec << c.beam << c.noise << c.enc << ", array "
                                    << c.arrayType);
    Journal journal;
    auto engine = MakeTestEngine(&journal);
    auto& object = static_cast<CVoipEngine&>(*engine);
    engine->SetArrayType(c.arrayType);
    engine->SetAecEnable(c.aec);
    engine->SetBeamFormingEnable(c.beam);
    engine->SetNoiseReductionEnable(c.noise);
    engine->SetEncEnable(c.enc);
    EXPECT_EQ(object.CurrentMode(), 4) << "nothing happens before the next block";
    Frames frames(2 * 96);
    engine->ProcessInPlace(frames.data(), nullptr, 96);
    EXPECT_EQ(object.CurrentMode(), c.mode);
    EXPECT_FALSE(object.SwitchChanged());
    // In mode 4 the factory must not be called at all.
    ASSERT_EQ(journal.created.size(), c.created ? 1u : 0u);
    if (c.created) {
      EXPECT_EQ(journal.created[0], c.kind);
      EXPECT_NE(object.Processor(c.kind), nullptr);
    }
  }
}

// The type change is only flagged by the setter. The next block then destroys the end-fire
// processor and creates the broadside one, although the mode number stays the same.
TEST_F(EngineTest, ANewArrayTypeRecreatesTheBeamformer) {
  Journal journal;
  auto engine = MakeTestEngine(&journal);
  auto& object = static_cast<CVoipEngine&>(*engine);
  engine->SetArrayType(0);
  engine->SetBeamFormingEnable(1);
  Frames frames(2 * 96);
  engine->ProcessInPlace(frames.data(), nullptr, 96);
  ASSERT_NE(object.Processor(VoipProcessorKind::kEndFire), nullptr);

  engine->SetArrayType(0);
  EXPECT_FALSE(object.SwitchChanged()) << "the same type";
  engine->SetArrayType(1);
  EXPECT_TRUE(object.SwitchChanged());
  engine->ProcessInPlace(frames.data(), nullptr, 96);
  EXPECT_EQ(object.Processor(VoipProcessorKind::kEndFire), nullptr);
  EXPECT_NE(object.Processor(VoipProcessorKind::kBroadside), nullptr);
  EXPECT_EQ(journal.created,
            (std::vector<VoipProcessorKind>{VoipProcessorKind::kEndFire, VoipProcessorKind::kBroadside}));
}

TEST_F(EngineTest, SettingsAreStoredAndAppliedWhenAProcessorIsCreated) {
  Journal journal;
  auto engine = MakeTestEngine(&journal);
  auto& object = static_cast<CVoipEngine&>(*engine);
  // Nothing to reach yet: the operations that reach into processors refuse, but keep what they store.
  engine->SetArrayType(0);
  engine->SetMicSpacing(35.0f);
  engine->SetHalfRateMode(1);
  engine->SetAecMode(2);
  // Refused because no processor exists, yet the 3 is kept and shows up in the calls below when
  // one is created.
  EXPECT_EQ(engine->SetBeamCriteria(3), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(engine->SetMicMatchingEnable(0), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(engine->SetPreFilterEnable(0), STATUS_UNSUCCESSFUL);
  // Refused and not kept: the new processor is given 1. The same holds for the AEC control and
  // option further down, which arrive as 0 although 1 was asked for.
  EXPECT_EQ(engine->SetSecondStageEnable(0), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(engine->ForwardParameter(1), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(engine->SetAecControl(1), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(engine->SetAecOption(1), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(engine->GetAecLevel(), 0.0f);

  engine->SetBeamFormingEnable(1);
  Frames frames(2 * 96);
  engine->ProcessInPlace(frames.data(), nullptr, 96);
  // Must hold before the first entry is read.
  ASSERT_EQ(journal.settings.size(), 1u);
  const VoipProcessorSettings& s = journal.settings[0];
  EXPECT_EQ(s.rate, 16000);
  EXPECT_EQ(s.halfRate, 1);
  EXPECT_EQ(s.aecMode, 2);
  EXPECT_EQ(s.micSpacing, 35.0f);
  EXPECT_EQ(s.fullScale, 32768.0f);
  // The order is part of the check. The stored AEC mode of 2 travels in the settings structure,
  // while the call made after construction passes 0.
  EXPECT_EQ(journal.calls,
            (std::vector<std::string>{"SetAecMode 0", "SetMicMatchingEnable 0", "SetAecOption 0",
                                      "SetAecControl 0", "SetSecondStageEnable 1", "SetBeamCriteria 3"}));
  // The cast is valid because TestEngine creates nothing but Doubles.
  auto* processor = static_cast<Double*>(object.Processor(VoipProcessorKind::kEndFire));
  EXPECT_EQ(processor->PreFilter(), 0);
  // The processor was built with 35, but the engine's own value reads 21 once creation has
  // succeeded.
  EXPECT_EQ(object.MicSpacing(), 21.0f);  // kept as the processors were tuned
  EXPECT_EQ(engine->SetAecControl(5), STATUS_SUCCESS);
}

TEST_F(EngineTest, AnInvalidProcessorIsDestroyedAndTheEngineOnlyResamples) {
  Journal journal;
  journal.failConstruction = true;
  auto engine = MakeTestEngine(&journal);
  auto& object = static_cast<CVoipEngine&>(*engine);
  engine->SetMicSpacing(35.0f);
  engine->SetNoiseReductionEnable(1);
  Frames frames(2 * 96, 100);
  engine->ProcessInPlace(frames.data(), nullptr, 96);
  EXPECT_EQ(journal.created.size(), 1u);
  EXPECT_EQ(object.Processor(VoipProcessorKind::kNoiseReducer), nullptr);
  // The spacing keeps the requested value when creation fails, unlike after the successful
  // creation in the test above.
  EXPECT_EQ(object.MicSpacing(), 35.0f);
}

TEST_F(EngineTest, TheRightChannelCarriesTheProcessorsResult) {
  Journal journal;
  auto engine = MakeTestEngine(&journal);
  engine->SetNoiseReductionEnable(1);  // the double copies the left microphone to its output
  const Frames input = Stereo(
      48000,
      [](std::size_t i) { return 10000.0 * std::sin(2.0 * std::numbers::pi * 1000.0 * double(i) / 48000.0); },
      Silent);
  const Frames output = RunInCalls(*engine, input, std::vector<ULONG>(500, 96));
  // The right input is silent, so a tone on the right at the same level as on the left can only
  // have come through the processor.
  const double left = Amplitude(output, 0, 1000, 24000, 24000),
               right = Amplitude(output, 1, 1000, 24000, 24000);
  EXPECT_NEAR(20.0 * std::log10(right / left), 0.0, 0.1);
}

TEST_F(EngineTest, ANullReferenceReadsAsSilence) {
  const Frames input = Stereo(
      4800, [](std::size_t i) { return 5000.0 * std::sin(0.2 * double(i)); }, Silent);
  const Frames reference = Stereo(
      4800, [](std::size_t i) { return 7000.0 * std::cos(0.1 * double(i)); }, Silent);
  // The microphone carries a tone of amplitude 5000 and the reference one of 7000. A peak above
  // 5000 therefore points to the reference, and one near 0 shows that the microphone did not take
  // its place when the pointer was null.
  for (bool withReference : {true, false}) {
    Journal journal;
    auto engine = MakeTestEngine(&journal);
    engine->SetAecEnable(1);  // mode 1: the echo canceller's first input is the reference
    Frames frames = input;
    for (std::size_t at = 0; at < 4800; at += 96)
      engine->ProcessInPlace(frames.data() + 2 * at, withReference ? reference.data() + 2 * at : nullptr, 96);
    if (withReference) {
      EXPECT_GT(journal.largestFirstInput, 5000.0f);
    } else {
      EXPECT_LT(journal.largestFirstInput, 1e-6f);
    }
  }
}

// The callback takes only the level, with no context argument, so the results are kept outside the
// test. Nothing resets the count, so it is exact only while a single test uses it.
std::atomic<int> levelReports{0};
std::atomic<LONG> lastLevel{0};
void RecordLevel(LONG level) {
  ++levelReports;
  lastLevel = level;
}

TEST_F(EngineTest, TheLevelCallbackFiresWhenTheNoiseCancellationLevelChanges) {
  Journal journal;
  auto engine = MakeTestEngine(&journal, RecordLevel);
  engine->SetEncEnable(1);
  Frames frames(2 * 96);
  // The first 0 is reported although nothing changed before it, the repeats are not, and -1.5 is
  // reported once, which makes two reports.
  for (float db : {0.0f, 0.0f, -1.5f, -1.5f}) {
    journal.encLevelDb = db;
    engine->ProcessInPlace(frames.data(), nullptr, 96);
  }
  EXPECT_EQ(levelReports, 2);
  // Levels are reported with 16 fraction bits: -1.5 * 65536 = -98304.
  EXPECT_EQ(lastLevel, LONG(-1.5f * 65536.0f));
  EXPECT_EQ(journal.calls.back(), "SetBeamCriteria 0");
  EXPECT_NE(std::find(journal.calls.begin(), journal.calls.end(), "SelectBlockingFilter 1"),
            journal.calls.end());
}

// Two engines run on two threads while a third is built and destroyed over and over: each engine's
// transforms and scratch are its own, so none touches memory another freed.
TEST_F(EngineTest, EnginesOnSeveralThreadsShareNothing) {
  std::atomic<bool> stop{false};
  // Each thread runs its own copy of the lambda with its own journal, engine and frames. Only the
  // stop flag is shared, which is why it is atomic.
  auto run = [&stop] {
    Journal journal;
    journal.fft = true;
    auto engine = MakeTestEngine(&journal);
    engine->SetNoiseReductionEnable(1);
    Frames frames = Stereo(
        480, [](std::size_t i) { return 3000.0 * std::sin(0.3 * double(i)); }, Silent);
    while (!stop) engine->ProcessInPlace(frames.data(), nullptr, 480);
  };
  std::thread first(run), second(run);
  // Each turn builds an engine, runs it long enough to create its processor and destroys both
  // while the other two threads keep processing.
  for (int i = 0; i < 50; ++i) {
    Journal journal;
    journal.fft = true;
    auto engine = MakeTestEngine(&journal);
    engine->SetNoiseReductionEnable(1);
    Frames frames(2 * 960);
    engine->ProcessInPlace(frames.data(), nullptr, 960);
  }
  // Must come before the joins, as the threads loop until they see it. The joins in turn must
  // finish before the flag goes out of scope.
  stop = true;
  first.join();
  second.join();
}

// The functions below count requests to the DSP library's allocator and pass them on to its
// default one. Releases are not counted.
std::atomic<int> kitAllocations{0};
void* CountingAllocate(std::size_t bytes) {
  ++kitAllocations;
  return dsp::DefaultAllocator().allocate(bytes);
}
void* CountingAllocateArray(std::size_t count, std::size_t size) {
  ++kitAllocations;
  return dsp::DefaultAllocator().allocateArray(count, size);
}
void* CountingReallocate(void* block, std::size_t bytes) {
  ++kitAllocations;
  return dsp::DefaultAllocator().reallocate(block, bytes);
}
void Free(void* block) { dsp::DefaultAllocator().free(block); }

// True when `work` allocated from the pool.
bool AllocatesFromPool(const std::function<void()>& work) {
  const size_t before = sim::PoolAllocationCount();
  work();
  return sim::PoolAllocationCount() != before;
}

TEST_F(EngineTest, NothingIsAllocatedOnTheAudioPathAfterConstruction) {
  // Installed before the engine exists, so that the library's allocations for it are counted from
  // the start. The inner block destroys the engine before the default allocator is put back.
  dsp::SetAllocator({CountingAllocate, CountingAllocateArray, CountingReallocate, Free});
  {
    Journal journal;
    journal.fft = true;
    auto engine = MakeTestEngine(&journal);
    engine->SetEncEnable(1);
    Frames frames = Stereo(
        96, [](std::size_t i) { return 1000.0 * std::sin(0.3 * double(i)); }, Silent);
    engine->ProcessInPlace(frames.data(), nullptr, 96);  // creates the processor
    ASSERT_NE(static_cast<CVoipEngine&>(*engine).Processor(VoipProcessorKind::kEnc), nullptr);
    // Read after the first block, because choosing the mode and building the processor may
    // allocate.
    const int kitBefore = kitAllocations;
    // Pool and library allocations are counted separately, so this checks the pool and the
    // comparison after it checks the library. Both processing entry points run inside.
    EXPECT_FALSE(AllocatesFromPool([&] {
      for (int call = 0; call < 1000; ++call) engine->ProcessInPlace(frames.data(), nullptr, 96);
      // 96 input frames give 32 output frames at the inner rate, which is what the 64 samples of
      // output hold.
      ULONG in = 96 * 4, out = 32 * 4;
      Frames output(64);
      engine->Process(frames.data(), nullptr, &in, output.data(), &out);
    }));
    EXPECT_EQ(kitAllocations, kitBefore);
  }
  dsp::SetAllocator(dsp::DefaultAllocator());
}

}  // namespace
