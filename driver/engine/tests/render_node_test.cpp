// The render node: sample types at their limits, the write at the ring's wrap, the output frames per rate,
// the 2x stage, 6 to 8 channels, the channel map, channel gains, level read-out, dither, the stereo
// sources and the node's interfaces.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "driver/engine/fx_smart_volume.h"
#include "driver/engine/tests/render_test_support.h"
#include "platform/kernel/pool.h"

namespace fxrender {
namespace {

enum Channel { L, R, BL, BR, C, LFE, SL, SR };

LONGLONG ReadSample(const BYTE* at, ULONG type) {
  switch (type) {
    case kFxSample16: {
      SHORT v;
      std::memcpy(&v, at, 2);
      return v;
    }
    case kFxSample24Packed: {
      LONG v = LONG(at[0]) | (LONG(at[1]) << 8) | (LONG(at[2]) << 16);
      return v >= 0x800000 ? v - 0x1000000 : v;
    }
    default: {
      LONG v;
      std::memcpy(&v, at, 4);
      return v;
    }
  }
}

ULONG SampleBytes(ULONG type) { return type == kFxSample16 ? 2 : type == kFxSample24Packed ? 3 : 4; }

float AsFloat(LONGLONG bits) {
  float f;
  const LONG word = LONG(bits);
  std::memcpy(&f, &word, 4);
  return f;
}

TEST_F(RenderTest, EverySampleTypeIsExactAtItsLimits) {
  struct Case {
    ULONG type;
    float input;
    LONGLONG expected;  // the container's integer; float bits for type 5
  } cases[] = {
      {kFxSample16, 32766.6f, 32767},
      {kFxSample16, -32768.2f, -32768},
      {kFxSample16, 40000.0f, 32767},
      {kFxSample16, 2.5f, 3},
      {kFxSample16, -2.5f, -3},
      {kFxSample16, -0.4f, 0},
      {kFxSample24Packed, 32768.0f, 8388607},
      {kFxSample24Packed, -32768.0f, -8388608},
      {kFxSample24Packed, 1.00390625f, 257},
      {kFxSample24Packed, -1.001953125f, -256},
      {kFxSample24In32High, 32768.0f, 0x7FFFFF00},
      {kFxSample24In32High, -32768.0f, LONG(0x80000000)},
      {kFxSample24In32High, -1.0f, -256 * 256},
      {kFxSample24In32Low, 32767.999f, 8388607},
      {kFxSample24In32Low, -40000.0f, -8388608},
      {kFxSample24In32Low, -1.001953125f, -256},
      {kFxSampleFloat, 32768.0f, 0x3F800000},
      {kFxSampleFloat, -40000.0f, LONG(0xBF800000)},
      {kFxSampleFloat, 16384.0f, 0x3F000000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.type << ", input " << c.input);
    Make({.sampleType = c.type});
    const float value = c.input;
    mix->signal = [value](int channel, ULONG) { return channel == L ? value : 0.0f; };
    std::vector<BYTE> ring(2048 * 2 * SampleBytes(c.type));
    ULONG position = 0;
    ASSERT_EQ(Render(ring, &position), STATUS_SUCCESS);
    EXPECT_EQ(position, 128 * 2 * SampleBytes(c.type));
    const LONGLONG got = ReadSample(ring.data() + 127 * 2 * SampleBytes(c.type), c.type);
    if (c.type == kFxSampleFloat) {
      EXPECT_EQ(AsFloat(got), AsFloat(c.expected));
    } else {
      EXPECT_EQ(got, c.expected);
    }
  }
}

TEST_F(RenderTest, TypeFourWritesNothingButMovesThePosition) {
  Make({.sampleType = kFxSampleNone});
  mix->signal = [](int, ULONG) { return 1000.0f; };
  std::vector<BYTE> ring(256 * 2 * 4, 0xAB);
  ULONG position = 0;
  ASSERT_EQ(Render(ring, &position), STATUS_SUCCESS);
  EXPECT_EQ(position, 128u * 8);
  for (BYTE b : ring) ASSERT_EQ(b, 0xAB);
}

// A ramp through a 16-bit stereo ring of 256 frames: a block that ends at the ring's end is one piece and
// leaves position 0; one that passes it is split, its second piece at the start.
TEST_F(RenderTest, WriteSplitsAtTheRingsEnd) {
  struct Case {
    ULONG startFrame, endFrame;
  } cases[] = {{0, 128}, {128, 0}, {192, 64}, {255, 127}};
  constexpr ULONG kFrameBytes = 4;
  for (const Case& c : cases) {
    Make({.sampleType = kFxSample16});
    mix->signal = [](int channel, ULONG n) { return channel == L ? float(n + 1) : 0.0f; };
    std::vector<BYTE> ring(256 * kFrameBytes, 0);
    ULONG position = c.startFrame * kFrameBytes;
    ASSERT_EQ(Render(ring, &position), STATUS_SUCCESS);
    EXPECT_EQ(position, c.endFrame * kFrameBytes) << c.startFrame;
    for (ULONG frame = 0; frame < 256; ++frame) {
      const ULONG written = (frame + 256 - c.startFrame) % 256;
      const LONGLONG expected = written < 128 ? written + 1 : 0;
      ASSERT_EQ(ReadSample(ring.data() + frame * kFrameBytes, kFxSample16), expected)
          << "start " << c.startFrame << ", frame " << frame;
    }
  }
}

TEST_F(RenderTest, RefusedRingsAndFailedPullsWriteNothing) {
  Make({.sampleType = kFxSample16});
  mix->signal = [](int, ULONG) { return 100.0f; };
  std::vector<BYTE> ring(256 * 4, 0);
  struct Case {
    ULONG bytes, position;
    NTSTATUS pull, expected;
  } cases[] = {
      {256 * 4 - 2, 0, STATUS_SUCCESS, STATUS_INVALID_PARAMETER},  // not whole frames
      {256 * 4, 6, STATUS_SUCCESS, STATUS_INVALID_PARAMETER},      // off a frame
      {256 * 4, 256 * 4, STATUS_SUCCESS, STATUS_INVALID_PARAMETER},
      {64 * 4, 0, STATUS_SUCCESS, STATUS_INVALID_PARAMETER},  // shorter than a block
      {256 * 4, 0, STATUS_UNSUCCESSFUL, STATUS_UNSUCCESSFUL},
  };
  for (const Case& c : cases) {
    mix->status = c.pull;
    ULONG position = c.position;
    EXPECT_EQ(static_cast<IFxPull*>(node)->Render(ring.data(), c.bytes, &position), c.expected) << c.bytes;
    EXPECT_EQ(position, c.position);
    for (BYTE b : ring) ASSERT_EQ(b, 0);
  }
  EXPECT_EQ(node->Periods(), 0u);
}

// 128 frames a period at the processing rate, 256 at 88.2 and 96 kHz, 512 at 176.4 and 192 kHz; an 8 kHz
// endpoint gets 21 or 22, 64 every three periods.
TEST_F(RenderTest, OutputFramesFollowTheRate) {
  struct Case {
    ULONG rate;
    ULONG frames[6];
  } cases[] = {
      {48000, {128, 128, 128, 128, 128, 128}},  {44100, {128, 128, 128, 128, 128, 128}},
      {96000, {256, 256, 256, 256, 256, 256}},  {88200, {256, 256, 256, 256, 256, 256}},
      {192000, {512, 512, 512, 512, 512, 512}}, {176400, {512, 512, 512, 512, 512, 512}},
      {8000, {21, 21, 22, 21, 21, 22}},
  };
  Params().ditherEnable = 1;
  for (const Case& c : cases) {
    Make({.outputRate = c.rate, .sampleType = kFxSample16});
    std::vector<BYTE> ring(4096 * 2 * 2);
    ULONG position = 0;
    const size_t allocations = sim::PoolAllocationCount();
    for (ULONG frames : c.frames) {
      const ULONG before = position;
      ASSERT_EQ(Render(ring, &position), STATUS_SUCCESS);
      EXPECT_EQ(node->LastOutputFrames(), frames) << c.rate;
      EXPECT_EQ((position + ring.size() - before) % ring.size(), frames * 4) << c.rate;
    }
    EXPECT_EQ(sim::PoolAllocationCount(), allocations) << "a period allocates nothing";
  }
}

// At 192 kHz with the dither the set-up allocates the buffer block, four stages (the smart-volume stage
// with its weighted buffer), then an interpolator and a dither state per channel. Only the block and the per-channel stages fail it; a missing stage is left
// out. Nothing is left behind either way.
TEST_F(RenderTest, SetUpFailuresLeaveNothingBehind) {
  Params().ditherEnable = 1;
  Params().speakerMode = 1;
  const size_t live = sim::PoolLiveCount(fxtest::kEngineTag);
  // The buffer block comes first and the four rate and dither stages of the two outputs last; the
  // stages between may fail without failing the set-up.
  unsigned allocations = 0;
  {
    auto* fake = new FakeMix;
    static_cast<CFxUnknown*>(fake)->AddRef();
    auto* node = new CFxRenderNode;
    static_cast<CFxUnknown*>(node)->AddRef();
    const size_t before = sim::PoolAllocationCount();
    ASSERT_EQ(node->Setup(engine, static_cast<CFxUnknown*>(fake), 1, 48000, 192000, 8), S_OK);
    allocations = unsigned(sim::PoolAllocationCount() - before);
    static_cast<CFxUnknown*>(node)->Release();
    fake->Connect(nullptr);
    static_cast<CFxUnknown*>(fake)->Release();
  }
  for (unsigned nth = 1; nth <= allocations + 1; ++nth) {
    auto* fake = new FakeMix;
    static_cast<CFxUnknown*>(fake)->AddRef();
    auto* made = new CFxRenderNode;
    static_cast<CFxUnknown*>(made)->AddRef();
    sim::PoolFailAllocation(fxtest::kEngineTag, nth);
    const HRESULT hr = made->Setup(engine, static_cast<CFxUnknown*>(fake), 1, 48000, 192000, 8);
    sim::PoolResetInjection();
    EXPECT_EQ(hr, nth == 1 || (nth > allocations - 4 && nth <= allocations) ? E_OUTOFMEMORY : S_OK) << nth;
    if (SUCCEEDED(hr)) {
      std::vector<BYTE> ring(2048 * 4);
      ULONG position = 0;
      EXPECT_EQ(static_cast<IFxPull*>(made)->Render(ring.data(), ULONG(ring.size()), &position),
                STATUS_SUCCESS);
    }
    static_cast<CFxUnknown*>(made)->Release();
    fake->Connect(nullptr);
    static_cast<CFxUnknown*>(fake)->Release();
    EXPECT_EQ(sim::PoolLiveCount(fxtest::kEngineTag), live) << nth;
  }
}

// A 1 kHz tone through the 2x stage of a 96 kHz endpoint keeps its level.
TEST_F(RenderTest, DoublingKeepsATonesLevel) {
  Make({.outputRate = 96000});
  mix->signal = [](int channel, ULONG n) { return channel == L ? Sine(16384.0, 1000.0, 48000.0, n) : 0.0f; };
  std::vector<float> left;
  for (int period = 0; period < 40; ++period) {
    const std::vector<float> frames = RenderFloat();
    ASSERT_EQ(frames.size(), 256u * 2);
    for (size_t i = 0; i < frames.size(); i += 2) left.push_back(frames[i]);
  }
  EXPECT_NEAR(ToneAmplitude(left, 960, 96 * 80, 1000.0 / 96000.0) / 16384.0, 1.0, 1e-5);
}

// With 6 mix channels into 8 outputs the back pair is lowered by 0.707 and copied to the side pair; the
// default channel list writes front pair, centre, LFE, back pair, side pair.
TEST_F(RenderTest, SixChannelsFillEightOutputsInInterleavedOrder) {
  Make({.mode = 7, .inputChannels = 6});
  const float values[8] = {1, 2, 1000, 2000, 5, 6, 0, 0};
  mix->signal = [&values](int channel, ULONG) { return values[channel]; };
  const std::vector<float> frames = RenderFloat();
  EXPECT_EQ(mix->sixPulls, 1);
  const float expected[8] = {1, 2, 5, 6, 707, 1414, 707, 1414};
  for (int i = 0; i < 8; ++i) EXPECT_FLOAT_EQ(frames[8 * 100 + i], expected[i]) << i;
}

TEST_F(RenderTest, ChannelListGivesTheOutputOrder) {
  struct Case {
    ULONG mode;
    LONG list[8];
    ULONG expected[8];
  } cases[] = {
      {1, {1, 0, 4, 5, 2, 3, 6, 7}, {1, 0}},
      {1, {4, 5, 2, 3, 6, 7, 0, 1}, {0, 1}},
      {3, {0, 1, 4, 5, 3, 2, 6, 7}, {0, 1, 3, 2}},
      {6, {0, 1, 4, 5, 2, 3, 6, 7}, {0, 1, 4, 5, 2, 3}},
      {7, {0, 1, 4, 5, 2, 3, 7, 6}, {0, 1, 4, 5, 2, 3, 7, 6}},
  };
  for (const Case& c : cases) {
    std::copy(std::begin(c.list), std::end(c.list), engine->channelMap);
    Make({.mode = c.mode});
    for (ULONG i = 0; i < node->OutputChannels(); ++i) EXPECT_EQ(node->OutputMap(i), c.expected[i]) << c.mode;
  }
}

// Levels in 16.16 decibels become the smart-volume stage's linear gains at the next period.
TEST_F(RenderTest, ChannelLevelsBecomeGains) {
  struct Case {
    double decibels;
    float gain;
  } cases[] = {{-120.0, 0.0f},           {-100.0, 0.0f},  {0.0, 1.0f},
               {-6.0, 513.0f / 1024.0f}, {23.0, 14.125f}, {40.0, 14.125f}};
  Make({.mode = 7});
  for (const Case& c : cases) {
    const LONG level = fxtest::Db(c.decibels);
    engineInterface->SetChannelLevels(0, 0, 0, 0, 0, 0, 0, level);
    RenderFloat();
    EXPECT_EQ(node->ChannelGain(SR), c.gain) << c.decibels;
    EXPECT_EQ(node->SmartVolume()->Volumes()[SR], c.gain) << c.decibels;
    EXPECT_EQ(node->ChannelGain(L), 1.0f);
  }
}

TEST_F(RenderTest, LevelsAreReadInTheInterleavedOrderOfTheCount) {
  struct Case {
    ULONG mode;
    std::vector<SHORT> expected;
  } cases[] = {
      {1, {10, 11}},
      {3, {10, 11, 12, 13}},
      {6, {10, 11, 14, 15, 12, 13}},
      {7, {10, 11, 14, 15, 12, 13, 16, 17}},
  };
  for (SHORT c = 0; c < 8; ++c) Params().channelOutputLevels[c] = SHORT(10 + c);
  for (const Case& c : cases) {
    Make({.mode = c.mode});
    std::vector<SHORT> levels(c.expected.size(), -1);
    EXPECT_EQ(node->ReadLevels(levels.data(), ULONG(levels.size())), S_OK);
    EXPECT_EQ(levels, c.expected) << c.mode;
    EXPECT_EQ(node->ReadLevels(levels.data(), ULONG(levels.size()) + 2), E_INVALIDARG) << c.mode;
  }
}

// A quarter of a step vanishes in plain rounding; dithered, the output moves around it with its mean.
TEST_F(RenderTest, DitherRunsOnSixteenBitOutputWhenSwitchedOn) {
  for (ULONG dither : {0u, 1u}) {
    Params().ditherEnable = LONG(dither);
    Make({.sampleType = kFxSample16});
    mix->signal = [](int channel, ULONG) { return channel == L ? 0.25f : 0.0f; };
    std::vector<BYTE> ring(2048 * 4);
    double sum = 0.0;
    int nonZero = 0;
    for (int period = 0; period < 16; ++period) {
      ULONG position = 0;
      ASSERT_EQ(Render(ring, &position), STATUS_SUCCESS);
      for (ULONG f = 0; f < 128; ++f) {
        LONGLONG s = ReadSample(ring.data() + 4 * f, kFxSample16);
        sum += double(s);
        nonZero += s != 0;
      }
    }
    if (dither) {
      EXPECT_GT(nonZero, 100);
      EXPECT_NEAR(sum / (16 * 128), 0.25, 0.05);
    } else {
      EXPECT_EQ(nonZero, 0);
    }
  }
}

// The pre-effects module adds into the front pair before the effects; the post-effects module adds into
// what was written, with saturation in the endpoint's type.
TEST_F(RenderTest, StereoSourcesAddBeforeTheEffectsAndAfterTheWrite) {
  struct Case {
    ULONG type;
    float output;
    float added;
    LONGLONG expected;
  } cases[] = {
      {kFxSample16, 32000.0f, 1000.0f, 32767},          {kFxSample16, -100.0f, 40.0f, -60},
      {kFxSample24Packed, 100.0f, 8388607.0f, 8388607}, {kFxSample24In32High, 32767.0f, 1.0e6f, 2147483647},
      {kFxSample24In32Low, 1.0f, -300.0f, -44},         {kFxSampleNone, 1.0f, 5.0f, 5},
      {kFxSampleFloat, 16384.0f, 24576.0f, 0x3F800000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.type);
    Make({.sampleType = c.type});
    const float output = c.output;
    mix->signal = [output](int channel, ULONG) { return channel == L ? output : 0.0f; };
    auto* post = new FakeStereoModule;
    static_cast<CFxUnknown*>(post)->AddRef();
    post->value = c.added;
    ASSERT_EQ(node->AttachStereoSource(FxStereoSlot::kPostEffects, static_cast<CFxUnknown*>(post)), S_OK);
    std::vector<BYTE> ring(256 * 2 * SampleBytes(c.type), 0);
    ULONG position = 192 * 2 * SampleBytes(c.type);
    ASSERT_EQ(Render(ring, &position), STATUS_SUCCESS);
    EXPECT_EQ(post->pulledFrames, (std::vector<ULONG>{64, 64})) << "one pull per piece";
    const LONGLONG got = ReadSample(ring.data() + 10 * 2 * SampleBytes(c.type), c.type);
    if (c.type == kFxSampleFloat) {
      EXPECT_EQ(AsFloat(got), AsFloat(c.expected));
    } else {
      EXPECT_EQ(got, c.expected);
    }
    node->DetachStereoSource(FxStereoSlot::kPostEffects);
    EXPECT_EQ(post->consumer, nullptr);
    static_cast<CFxUnknown*>(post)->Release();
  }

  Make({.mode = 3});
  auto* pre = new FakeStereoModule;
  static_cast<CFxUnknown*>(pre)->AddRef();
  pre->value = 50.0f;
  ASSERT_EQ(node->AttachStereoSource(FxStereoSlot::kPreEffects, static_cast<CFxUnknown*>(pre)), S_OK);
  mix->signal = [](int channel, ULONG) { return channel == L ? 1000.0f : 0.0f; };
  for (ULONG copy : {1u, 0u}) {
    Params().channelCopy.enable = copy;
    const std::vector<float> frames = RenderFloat();
    EXPECT_EQ(frames[4 * 5 + L], 1050.0f) << copy;
    EXPECT_EQ(frames[4 * 5 + BL], copy ? 50.0f : 0.0f) << "back pair only with channel copy";
  }
  EXPECT_EQ(pre->quadPulls, 1);
  node->DetachStereoSource(FxStereoSlot::kPreEffects);
  EXPECT_EQ(pre->consumer, nullptr);
  static_cast<CFxUnknown*>(pre)->Release();
}

// Vocal fading at 100 % takes a centred voice out of every pair and the centre.
TEST_F(RenderTest, VocalFadingRemovesACentredVoice) {
  Params().karaokeEnable = 1;
  Params().vocalFadingEnable = 1;
  Params().vocalFadingLevel = 100;
  Make({.mode = 7});
  mix->signal = [](int channel, ULONG) { return channel == LFE ? 300.0f : 1000.0f; };
  const std::vector<float> frames = RenderFloat();
  const float expected[8] = {0, 0, 0, 300, 0, 0, 0, 0};  // interleaved: LFE is the fourth
  for (int i = 0; i < 8; ++i) EXPECT_NEAR(frames[8 * 50 + i], expected[i], 1e-3f) << i;
}

// Slot 4 holds the sink; every render slot renders; the node operations reach the sink.
TEST_F(RenderTest, RenderSlotsAndTheSinkConnection) {
  Make({});
  struct Sink final : public CFxUnknown, public CFxForwardingInterface<Sink, IFxNode> {
    Sink() : CFxUnknown(nullptr) {}
    ULONG QueryRoom(ULONG) override { return 7; }
    HRESULT Process() override {
      ++processed;
      return S_OK;
    }
    int processed = 0;
  };
  auto* sink = new Sink;
  static_cast<CFxUnknown*>(sink)->AddRef();
  IFxPull* pull = node;
  EXPECT_EQ(pull->Connect(sink), STATUS_SUCCESS);
  EXPECT_EQ(sink->ReferenceCount(), 2u);
  IFxNode* asNode = node;
  EXPECT_EQ(asNode->QueryRoom(128), 7u);
  EXPECT_EQ(asNode->Process(), S_OK);
  EXPECT_EQ(sink->processed, 1);
  std::vector<BYTE> ring(2048 * 8);
  ULONG position = 0;
  EXPECT_EQ(pull->Render16(ring.data(), ULONG(ring.size()), &position), STATUS_SUCCESS);
  EXPECT_EQ(pull->Render17(ring.data(), ULONG(ring.size()), &position), STATUS_SUCCESS);
  EXPECT_EQ(pull->Render22(ring.data(), ULONG(ring.size()), &position), STATUS_SUCCESS);
  EXPECT_EQ(node->Periods(), 3u);
  EXPECT_EQ(position, 3u * 128 * 8);
  EXPECT_EQ(pull->Connect(nullptr), STATUS_SUCCESS);
  EXPECT_EQ(sink->ReferenceCount(), 1u);
  EXPECT_EQ(asNode->QueryRoom(128), 0u);
  static_cast<CFxUnknown*>(sink)->Release();
}

}  // namespace
}  // namespace fxrender
