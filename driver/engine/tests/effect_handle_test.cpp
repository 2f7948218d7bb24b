/*
 * Checks the handles that stand in front of an effect and pass calls on to it. A handle without an
 * implementation must give fixed answers and leave the buffers alone, whether it was made empty or
 * its allocation failed. With a recording effect behind it, arguments and answers must come
 * through, except that SetFormat reduces its answer to 0 or -1. The last test separates plain
 * handles, which leave the effect alive, from owning ones, which destroy it.
 */
#include <gtest/gtest.h>

#include <vector>

#include "driver/engine/fx_dsp_toolkit.h"
#include "driver/engine/fx_effect.h"
#include "platform/kernel/pool.h"

namespace {

// Failure injection selects allocations by this tag, so it must be the one the engine allocates
// with; the trailing space is part of the four characters.
constexpr ULONG kEngineTag = sim::PoolTagFromString("Wdm ");

class EffectHandleTest : public testing::Test {
 protected:
  void TearDown() override {
    // Clears any failure still armed before the leak check, so that it cannot hit an allocation of
    // the next test.
    sim::PoolResetInjection();
    EXPECT_EQ(sim::PoolLeakReport(), "");
  }
};

// Every forwarder of a handle without implementation, with what it must answer.
void ExpectEmptyAnswers(CFxEffectHandle& handle) {
  std::vector<float> a(16, 3.0f), b(16, 4.0f);
  float* channels[] = {a.data(), b.data()};
  const WAVEFORMATEXTENSIBLE format{{WAVE_FORMAT_PCM, 2, 48000, 192000, 4, 16, 0}, {16}, 3, {}};
  EXPECT_EQ(handle.Hook13(a.data(), b.data(), 16), 0);
  EXPECT_EQ(handle.Hook14(a.data(), 16), 0);
  EXPECT_EQ(handle.Process(channels, channels, 16), 0u);
  EXPECT_EQ(handle.ProcessInPlace(channels, 16), 0u);
  // The one call here that reports failure: the others answer 0 or null, but a format nobody took
  // must not look accepted.
  EXPECT_EQ(handle.SetFormat(&format), -1);
  EXPECT_EQ(handle.UpdateAll(), 0);
  EXPECT_EQ(handle.GetOutputFormat(), nullptr);
  EXPECT_EQ(handle.GetInputFormat(), nullptr);
  EXPECT_EQ(a, std::vector<float>(16, 3.0f));
  EXPECT_EQ(b, std::vector<float>(16, 4.0f));
}

TEST_F(EffectHandleTest, WithoutImplementationEveryForwarderAnswersHarmlessly) {
  CFxEffectHandle empty;
  ExpectEmptyAnswers(empty);

  // A typed handle whose implementation could not be allocated behaves the same.
  sim::PoolFailAllocation(kEngineTag, 1);
  // The failure is armed just before this constructor, so it hits the first engine allocation made
  // here and leaves the handle empty.
  CFxDspToolkitHandle toolkit;
  ASSERT_EQ(toolkit.Implementation(), nullptr);
  ExpectEmptyAnswers(toolkit);
  std::vector<float> re(512, 1.0f), im(512, 2.0f);
  // Sources and destinations are the same arrays, so a transform that ran anyway would overwrite
  // the ones in re.
  EXPECT_EQ(toolkit.Fft(re.data(), im.data(), re.data(), im.data(), 512), 0);
  EXPECT_EQ(toolkit.AltTransform(re.data(), im.data(), re.data(), im.data(), 512), 0);
  EXPECT_EQ(toolkit.AltTransformInPlace(re.data(), im.data(), 512), 0);
  EXPECT_EQ(re, std::vector<float>(512, 1.0f));
}

// Records what reaches it and answers with distinct values.
class Recorder : public CFxEffect {
 public:
  explicit Recorder(bool* destroyed = nullptr) : destroyed_(destroyed) {}
  // Runs through the effect's virtual destructor; the flag it sets must outlive the recorder.
  ~Recorder() override {
    if (destroyed_) *destroyed_ = true;
  }
  LONG Hook13(float* first, float* second, LONG count) override {
    seen = {first, second, count};
    return 13;
  }
  LONG Hook14(float* data, LONG count) override {
    seen = {data, nullptr, count};
    return 14;
  }
  ULONG Process(float* const* input, float* const* output, ULONG frames) override {
    seen = {input[0], output[0], static_cast<LONG>(frames)};
    return 15;
  }
  ULONG ProcessInPlace(float* const* channels, ULONG frames) override {
    seen = {channels[0], nullptr, static_cast<LONG>(frames)};
    return 16;
  }
  LONG SetFormat(const WAVEFORMATEXTENSIBLE* format) override {
    // The base still stores the format, while the answer is replaced, so a test can pick any
    // return value.
    CFxEffect::SetFormat(format);
    return formatAnswer;
  }
  LONG UpdateAll() override { return 17; }

  struct Call {
    float* first;
    float* second;
    LONG count;
  };
  Call seen{};
  LONG formatAnswer = 0;

 private:
  bool* destroyed_;
};

TEST_F(EffectHandleTest, ForwardsArgumentsAndAnswers) {
  Recorder* recorder = new Recorder;
  CFxEffectHandle handle(recorder);
  // Left uninitialised on purpose of use: the recorder keeps the addresses and does not read the
  // samples.
  float a[4], b[4];
  float* in[] = {a};
  float* out[] = {b};
  EXPECT_EQ(handle.Hook13(a, b, 4), 13);
  EXPECT_EQ(recorder->seen.first, a);
  EXPECT_EQ(recorder->seen.second, b);
  EXPECT_EQ(handle.Hook14(b, 3), 14);
  EXPECT_EQ(recorder->seen.first, b);
  EXPECT_EQ(recorder->seen.count, 3);
  EXPECT_EQ(handle.Process(in, out, 2), 15u);
  EXPECT_EQ(recorder->seen.second, b);
  EXPECT_EQ(handle.ProcessInPlace(out, 1), 16u);
  EXPECT_EQ(recorder->seen.count, 1);
  EXPECT_EQ(handle.UpdateAll(), 17);
  EXPECT_EQ(handle.GetOutputFormat(), recorder->GetOutputFormat());
  EXPECT_EQ(handle.GetInputFormat(), recorder->GetInputFormat());

  // SetFormat answers 0 only for an implementation's 0.
  const WAVEFORMATEXTENSIBLE format{{WAVE_FORMAT_PCM, 2, 48000, 192000, 4, 16, 0}, {16}, 3, {}};
  // Any non-zero answer becomes -1, so a positive 1 or 5 counts as a refusal too.
  for (LONG answer : {0, -1, 1, 5}) {
    recorder->formatAnswer = answer;
    EXPECT_EQ(handle.SetFormat(&format), answer == 0 ? 0 : -1) << answer;
  }
  // The plain handle does not own the recorder, so the test deletes it; the handle is still in
  // scope but must not be called from here on.
  delete recorder;
}

TEST_F(EffectHandleTest, OnlyOwningHandlesDestroyTheirImplementation) {
  bool destroyed = false;
  Recorder* shared = new Recorder(&destroyed);
  // A handle living alone in its own engine block.
  CFxEffectHandle* alone = new CFxEffectHandle(shared);
  ASSERT_NE(alone, nullptr);
  delete alone;
  EXPECT_FALSE(destroyed);
  delete shared;
  EXPECT_TRUE(destroyed);

  destroyed = false;
  CFxEffectHandle* owning = new CFxOwningEffectHandle(new Recorder(&destroyed));
  ASSERT_NE(owning, nullptr);
  // Deletes through the base handle type, so the flag is set only if the owning handle's
  // destructor is reached from there.
  delete owning;
  EXPECT_TRUE(destroyed);
}

}  // namespace
