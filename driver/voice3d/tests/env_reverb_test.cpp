/*
 * Drives the environment reverb directly, without an engine, and checks its geometry, its early
 * reflections, its decay and how it takes parameter changes. A test initialises a reverb, hands it
 * a record with a word of change bits, runs blocks of 128 frames and looks at the four outputs,
 * while a probe reads the delay lines and taps that the outputs don't reveal. Init has to come
 * before Update, and Update before the blocks that should sound. The random seam is shared by all
 * reverbs, so the fixture sets it before each test and clears it afterwards; tests that need
 * jitter replace it before they initialise.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "driver/voice3d/fx_env_reverb.h"
#include "driver/voice3d/fx_environment_presets.h"
#include "driver/voice3d/fx_listener_params.h"
#include "driver/voice3d/tests/reverb_decay.h"

class EnvReverbProbe {
 public:
  explicit EnvReverbProbe(const CFxEnvReverb& r) : r_(r) {}
  // Distance from the read to the write position around the ring. The length is added first
  // because the values are unsigned: with length 100, write 5 and read 95 the result is 110 % 100
  // = 10.
  ULONG LineOffset(ULONG i) const {
    return (r_.lineWrite_ + r_.lineLength_ - r_.lineRead_[i]) % r_.lineLength_;
  }
  float DecayGain(ULONG i) const { return r_.taps_[i].decayGain; }
  float EarlyGainLeft(ULONG i) const { return r_.taps_[i].earlyGainLeft; }
  ULONG InputLength() const { return r_.inputLength_; }
  ULONG LateInputRead(ULONG i) const { return r_.lateInput_[i].read; }
  ULONG EarlyLeftRead(ULONG i) const { return r_.earlyLeft_[i].read; }
  // What the network holds: the unread part of every line and the line outputs
  // in hand.
  double NetworkEnergy() const {
    double energy = 0.0;
    for (ULONG i = 0; i < 4; ++i) {
      // Walks from the read position up to the write position, wrapping at the end of the line.
      // Equal positions count as an empty line.
      for (ULONG n = 0, at = r_.lineRead_[i]; n < LineOffset(i); ++n, at = (at + 1) % r_.lineLength_)
        energy += double(r_.taps_[i].line[at]) * r_.taps_[i].line[at];
      for (ULONG n = 0; n < r_.blockFrames_; ++n) energy += double(r_.taps_[i].work[n]) * r_.taps_[i].work[n];
    }
    return energy;
  }

 private:
  const CFxEnvReverb& r_;
};

namespace {

constexpr ULONG kRate = 44100;
constexpr ULONG kBlock = 128;

ULONG FixedSeed() { return 12345; }
const FxReverbRandomSeam kNoJitter = {&FixedSeed, true};
// Jitter is on, but the constant seed makes it the same in every run.
const FxReverbRandomSeam kFixedJitter = {&FixedSeed, false};

class EnvReverbTest : public ::testing::Test {
 protected:
  void SetUp() override { SetFxReverbRandomSeam(&kNoJitter); }
  void TearDown() override { SetFxReverbRandomSeam(nullptr); }

  // Sets every change bit so that the whole record is loaded. A failed assertion here only leaves
  // this helper, not the test that called it.
  void Start(CFxEnvReverb& reverb, const CFxReverbParams& record) {
    ASSERT_EQ(reverb.Init(kRate, 1, kBlock), 0);
    ULONG changed = fx_reverb_bits::kEverything;
    reverb.Update(&record, &changed);
  }

  // The four outputs of a unit click on the left (and `right`) input, with the
  // input kept present.
  static std::vector<std::vector<float>> Response(CFxEnvReverb& reverb, ULONG blocks, float right = 0.0f) {
    std::vector<std::vector<float>> out(4, std::vector<float>(size_t(blocks) * kBlock));
    std::vector<float> left(kBlock), rightIn(kBlock);
    for (ULONG b = 0; b < blocks; ++b) {
      std::fill(left.begin(), left.end(), 0.0f);
      std::fill(rightIn.begin(), rightIn.end(), 0.0f);
      if (b == 0) left[0] = 1.0f, rightIn[0] = right;
      float* outputs[4] = {&out[0][b * kBlock], &out[1][b * kBlock], &out[2][b * kBlock],
                           &out[3][b * kBlock]};
      // TRUE marks the input as present even in the silent blocks; the last FALSE has the outputs
      // overwritten instead of added to.
      reverb.RunBlock(left.data(), rightIn.data(), TRUE, outputs, FALSE);
    }
    return out;
  }
};

CFxReverbParams Generic() { return FxEax2EnvironmentRow(0); }

TEST_F(EnvReverbTest, GenericGeometryWithoutJitter) {
  CFxEnvReverb reverb;
  Start(reverb, Generic());
  // 1.25 times the decay time in blocks: 1.49 x 1.25 x 44100 / 128 = 641.7, rounded to 642.
  EXPECT_EQ(reverb.TailBlocks(), 642u);
  EnvReverbProbe probe(reverb);
  // 344 whole blocks of 128, just under one second at 44100 Hz.
  EXPECT_EQ(probe.InputLength(), 44032u);
  const ULONG offsets[4] = {4448, 5688, 3472, 4912};  // lines of 4441, 5686, 3467, 4910 on multiples of 8
  const float gains[4] = {0.6181f, 0.5426f, 0.6849f, 0.5887f};
  for (ULONG i = 0; i < 4; ++i) {
    EXPECT_EQ(probe.LineOffset(i), offsets[i]) << i;
    EXPECT_NEAR(probe.DecayGain(i), gains[i], 1e-4) << i;
  }
  // Left weights fall from 1 to 0.5 over the taps.
  const double g = std::pow(10.0, (-2602 - 1000) / 2000.0);
  const double weights[4] = {1.0, 0.880, 0.659, 0.5};
  for (ULONG i = 0; i < 4; ++i) EXPECT_NEAR(-probe.EarlyGainLeft(i) / g, weights[i], 1e-3) << i;
}

// A click on the left gives the left early taps at their delays, before
// anything of the late tail.
TEST_F(EnvReverbTest, ClickGivesEarlyReflectionsAtTheTapDelays) {
  CFxEnvReverb reverb;
  Start(reverb, Generic());
  EnvReverbProbe probe(reverb);
  auto out = Response(reverb, 12);
  const ULONG n = probe.InputLength();
  const ULONG d = ULONG(kRate * Generic().reflectionsDelay);
  // Tap positions are given in samples at 11025 Hz, so they are multiplied by 4. Rounding the read
  // position down to a multiple of 16 rounds the delay up: tap 37 with d = 308 gives 148 + 308 =
  // 456, which becomes 464.
  auto tapDelay = [&](ULONG at11025, ULONG fixed) { return n - ((n - (4 * at11025 + fixed)) & ~15u); };
  // Each output's line starts with its late input tap, of tap 0 for output 0 and of tap 1 for output 2.
  const ULONG late = ULONG((Generic().reverbDelay + Generic().reflectionsDelay) * kRate);
  const ULONG lateStart[4] = {tapDelay(37, late), tapDelay(41, late), tapDelay(70, late),
                              tapDelay(131, late)};
  struct Output {
    int index;
    ULONG taps[2];
    ULONG firstTap;
  };
  for (const Output& o : {Output{0, {37, 70}, 0}, Output{2, {131, 175}, 2}}) {
    std::vector<ULONG> expected = {tapDelay(o.taps[0], d), tapDelay(o.taps[1], d)};
    std::vector<ULONG> found;
    // Stops before the output's late sound begins, so that whatever is found can only be an early
    // tap.
    for (ULONG s = 0; s < lateStart[o.index]; ++s) {
      if (std::fabs(out[o.index][s]) > 1e-6f) found.push_back(s);
    }
    EXPECT_EQ(found, expected) << "output " << o.index;
    for (int k = 0; k < 2; ++k)
      EXPECT_NEAR(out[o.index][expected[k]], probe.EarlyGainLeft(o.firstTap + k), 1e-6);
  }
  // Outputs 1 and 3 must stay silent up to their late sound, because the click is on the left
  // input alone.
  for (int right : {1, 3}) {
    for (ULONG s = 0; s < lateStart[right]; ++s)
      ASSERT_LT(std::fabs(out[right][s]), 1e-6f) << right << " " << s;
  }
}

double MeasuredT60(const std::vector<std::vector<float>>& out) { return fxreverb::SchroederT60(out, kRate); }

TEST_F(EnvReverbTest, LateTailDecaysOverTheDecayTime) {
  SetFxReverbRandomSeam(&kFixedJitter);
  for (float decay : {0.5f, 1.49f, 5.0f}) {
    CFxReverbParams record = Generic();
    record.decayTime = decay;
    CFxEnvReverb reverb;
    Start(reverb, record);
    // Runs for one and a half decay times plus half a second, so the 60 dB point lies inside the
    // response. For a decay of 0.5 s that is 430 blocks.
    auto out = Response(reverb, ULONG((decay * 1.5 + 0.5) * kRate / kBlock), 1.0f);
    EXPECT_NEAR(MeasuredT60(out), decay, 0.1 * decay) << decay;
  }
}

TEST_F(EnvReverbTest, NetworkEnergyNeverGrows) {
  SetFxReverbRandomSeam(&kFixedJitter);
  for (ULONG env : {0u, 8u, 17u, 23u}) {
    CFxEnvReverb reverb;
    Start(reverb, FxEax2EnvironmentRow(env));
    EnvReverbProbe probe(reverb);
    std::vector<float> noise(kBlock), silence(kBlock, 0.0f), o0(kBlock), o1(kBlock), o2(kBlock), o3(kBlock);
    float* outputs[4] = {o0.data(), o1.data(), o2.data(), o3.data()};
    // A repeatable noise burst: the remainder runs from 0 to 100, which maps to -1 to 1.
    for (ULONG n = 0; n < kBlock; ++n) noise[n] = float((n * 7919) % 101) / 50.0f - 1.0f;
    reverb.RunBlock(noise.data(), noise.data(), TRUE, outputs, FALSE);
    const CFxReverbParams& row = FxEax2EnvironmentRow(env);
    // The longest late input delay in samples, with a 5% margin on the tap part. For environment 0
    // this is about 1529 samples, so filled = 11 + 2 = 13 blocks.
    const double reach = (row.reverbDelay + row.reflectionsDelay) * kRate + 4 * 175 * 1.05;
    const int filled = int(reach / kBlock) + 2;
    double previous = 0.0;
    for (int b = 1; b < filled + 300; ++b) {
      reverb.RunBlock(silence.data(), silence.data(), TRUE, outputs, FALSE);
      const double energy = probe.NetworkEnergy();
      // Once the late input taps have passed the burst only the network feeds itself.
      if (b > filled) {
        ASSERT_LE(energy, previous * (1.0 + 1e-5) + 1e-15) << "environment " << env << " block " << b;
      }
      previous = energy;
    }
    // A network that never received the burst would pass the loop above with zero energy, so some
    // must remain.
    EXPECT_GT(previous, 0.0);
  }
}

TEST_F(EnvReverbTest, SilentEnvironmentIsSilent) {
  CFxReverbParams record = Generic();
  // The levels multiply: room and reflections at -10000 each give 10^(-20000 / 2000) = 1e-10, well
  // below the limit checked here.
  record.room = record.reflections = record.reverb = -10000;
  CFxEnvReverb reverb;
  Start(reverb, record);
  for (const auto& o : Response(reverb, 100, 1.0f)) {
    for (float s : o) ASSERT_LT(std::fabs(s), 1e-8f);
  }
}

// After the input stops the reverb runs for its tail and then renders silence.
TEST_F(EnvReverbTest, TailRunsOutAfterTheInputStops) {
  CFxReverbParams record = Generic();
  record.decayTime = 0.5f;
  CFxEnvReverb reverb;
  Start(reverb, record);
  const ULONG tail = reverb.TailBlocks();
  EXPECT_EQ(tail, ULONG(std::floor(0.5 * 1.25 * kRate / kBlock + 0.5)));
  std::vector<float> click(kBlock, 0.0f), o(4 * kBlock);
  click[0] = 1.0f;
  float* outputs[4] = {&o[0], &o[kBlock], &o[2 * kBlock], &o[3 * kBlock]};
  EXPECT_TRUE(reverb.RunBlock(click.data(), click.data(), TRUE, outputs, FALSE));
  // The block with the click counts towards the tail. With tail = 215 the next 214 calls without
  // input still sound, and the one after them answers FALSE.
  for (ULONG b = 1; b < tail; ++b) ASSERT_TRUE(reverb.RunBlock(nullptr, nullptr, FALSE, outputs, FALSE)) << b;
  EXPECT_FALSE(reverb.RunBlock(nullptr, nullptr, FALSE, outputs, FALSE));
  for (float s : o) EXPECT_EQ(s, 0.0f);
  // Fills the outputs with ones so that a finished reverb writing zeros in accumulating mode would
  // show.
  std::fill(o.begin(), o.end(), 1.0f);
  EXPECT_FALSE(reverb.RunBlock(nullptr, nullptr, FALSE, outputs, TRUE));
  for (float s : o) EXPECT_EQ(s, 1.0f) << "accumulating into the outputs leaves them";
}

namespace bits = fx_reverb_bits;
// The bits an update acts on and clears; the restart bit becomes the room bit and the reflections delay
// the reverb delay, which stays.
constexpr ULONG kActedOn = bits::kRestart | bits::kRoomRolloff | bits::kReflectionsDelay | bits::kDiffusion |
                           bits::kReflections | bits::kRoom | bits::kReverb | bits::kDecayTime | bits::kSize |
                           bits::kPresetWord14 | bits::kPresetWord15;

// The caller's word keeps what the update did not act on; an update with that word moves the late input
// taps (fresh jitter) and leaves the early ones.
TEST_F(EnvReverbTest, UpdateClearsOnlyTheBitsItActedOn) {
  SetFxReverbRandomSeam(&kFixedJitter);
  CFxEnvReverb reverb;
  ASSERT_EQ(reverb.Init(kRate, 1, kBlock), 0);
  const CFxReverbParams record = Generic();
  ULONG everything = bits::kEverything;
  reverb.Update(&record, &everything);
  EXPECT_EQ(everything, bits::kRoomHF | bits::kDecayHFRatio | bits::kDecayLimit | bits::kReverbDelay |
                            bits::kAirAbsorption | bits::kHfReference | bits::kEaxFlags | bits::kRenormalise);
  // Sets bits without a name as well, to show that an update hands back whatever it does not know.
  ULONG changed = 0xFFFFFFFFu;
  reverb.Update(&record, &changed);
  EXPECT_EQ(changed, ~kActedOn);

  EnvReverbProbe probe(reverb);
  ULONG late[4], early[4];
  for (ULONG i = 0; i < 4; ++i) late[i] = probe.LateInputRead(i), early[i] = probe.EarlyLeftRead(i);
  reverb.Update(&record, &changed);
  bool moved = false;
  for (ULONG i = 0; i < 4; ++i) {
    // One moved tap is enough, since a new random draw can still round to the same position.
    moved |= probe.LateInputRead(i) != late[i];
    EXPECT_EQ(probe.EarlyLeftRead(i), early[i]) << i;
  }
  EXPECT_TRUE(moved);
}

// A second apply of an unchanged record must not re-jitter the taps or reload anything: the hand-over
// leaves the listener's word clear.
TEST_F(EnvReverbTest, ReapplyingAnUnchangedRecordKeepsTheResponse) {
  SetFxReverbRandomSeam(&kFixedJitter);
  std::vector<std::vector<float>> responses[2];
  for (int applies : {1, 2}) {
    CFxEnvReverb reverb;
    ASSERT_EQ(reverb.Init(kRate, 1, kBlock), 0);
    CFxListenerParamsEax2 listener(nullptr);
    listener.InitParams(&reverb);
    listener.ResetEax2();
    listener.Apply();
    EXPECT_EQ(listener.Changed(), 0u);
    std::vector<float> silent(4 * kBlock);
    float* outputs[4] = {&silent[0], &silent[kBlock], &silent[2 * kBlock], &silent[3 * kBlock]};
    // The first hand-over has to be taken before the second Apply; otherwise both would reach the
    // reverb as one and the test would prove nothing.
    reverb.RunBlock(nullptr, nullptr, FALSE, outputs, FALSE);  // takes the first hand-over
    if (applies == 2) listener.Apply();
    responses[applies - 1] = Response(reverb, 40, 0.5f);
  }
  for (int k = 0; k < 4; ++k)
    EXPECT_EQ(
        std::memcmp(responses[0][k].data(), responses[1][k].data(), responses[0][k].size() * sizeof(float)),
        0);
}

TEST_F(EnvReverbTest, SameSeedSameJitter) {
  SetFxReverbRandomSeam(&kFixedJitter);
  CFxEnvReverb first, second;
  Start(first, Generic());
  Start(second, Generic());
  EnvReverbProbe a(first), b(second);
  for (ULONG i = 0; i < 4; ++i) {
    EXPECT_EQ(a.LineOffset(i), b.LineOffset(i));
    EXPECT_EQ(a.EarlyGainLeft(i), b.EarlyGainLeft(i));
  }
  // 4448 is the offset without jitter, so equal results above can't come from jitter being off.
  EXPECT_NE(a.LineOffset(0), 4448u) << "the jitter moves the lines";
}

TEST_F(EnvReverbTest, BadInitIsRefused) {
  CFxEnvReverb reverb;
  // A block of zero frames is refused, and the same object can still be initialised afterwards.
  // Freeing twice must do no harm.
  EXPECT_EQ(reverb.Init(kRate, 1, 0), 5);
  EXPECT_EQ(reverb.Init(kRate, 1, kBlock), 0);
  reverb.Free();
  reverb.Free();
}

}  // namespace
