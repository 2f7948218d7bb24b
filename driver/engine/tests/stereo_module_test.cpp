/*
 * Checks how a stereo module turns PCM pulled from a client source into float work lines, first by
 * calling its pull methods directly and then by reading the samples a running graph writes out. A
 * scripted source repeats a short byte pattern, so the value of an output frame can be worked out
 * by hand. The first fixture holds its own references to engine, source and, after Make, module,
 * and gives them up before it asks for pool leaks. The graph tests go through the engine's maker
 * instead and read one frame from the sink's staging buffer after a period has run.
 */
#include "driver/engine/fx_stereo_module.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "driver/engine/fx_engine.h"
#include "driver/engine/tests/graph_test_support.h"
#include "platform/kernel/pool.h"

namespace {

// A producer of interleaved stereo: each render hands out the next bytes of its script.
class ScriptSource final : public CFxUnknown, public CFxForwardingInterface<ScriptSource, IFxPull> {
 public:
  ScriptSource() : CFxUnknown(nullptr) {}
  NTSTATUS Connect(IFxNode* node) override {
    // Kept without a reference: the pointer serves only to show that Init connected the module as
    // the consumer.
    consumer = node;
    return STATUS_SUCCESS;
  }
  NTSTATUS Render(void* buffer, ULONG bytes, ULONG* position) override {
    // The script is read as a ring, and offset carries on between calls, so 12 bytes give the same
    // three 16-bit frames over and over. The script must not be empty, because its size is the
    // divisor.
    for (ULONG i = 0; i < bytes; ++i) static_cast<BYTE*>(buffer)[i] = script[(offset + i) % script.size()];
    offset += bytes;
    *position += bytes;
    return STATUS_SUCCESS;
  }
  std::vector<BYTE> script;
  size_t offset = 0;
  IFxNode* consumer = nullptr;

 protected:
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** result) override {
    if (iid == IID_IFxPull) return FxAnswerInterface<IFxPull>(this, result);
    return CFxUnknown::NonDelegatingQueryInterface(iid, result);
  }
};

WAVEFORMATEX Stereo(ULONG rate, WORD bits) {
  // 16 bits give frames of 4 bytes, so 192000 bytes a second at 48000 Hz; 24 bits give packed
  // frames of 6 bytes.
  const WORD align = WORD(2 * bits / 8);
  return {WAVE_FORMAT_PCM, 2, rate, rate * align, align, bits, 0};
}

class StereoModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(CreateFxEngine(&engineInterface_, nullptr, nullptr), S_OK);
    engine_ = static_cast<CFxEngine*>(engineInterface_);
    source_ = new ScriptSource;
    // The fixture's own reference keeps the source alive until TearDown, whatever the module takes
    // and gives back.
    static_cast<CFxUnknown*>(source_)->AddRef();
  }
  void TearDown() override {
    // The leak report has to come last, since it would list whatever these releases have yet to
    // free. A test that never calls Make has no module to release here.
    if (module_) static_cast<IFxNode*>(module_)->Release();
    engineInterface_->Release();
    static_cast<CFxUnknown*>(source_)->Release();
    EXPECT_EQ(sim::PoolLeakReport(), "");
  }
  void Make(ULONG kind, const WAVEFORMATEX& format) {
    module_ = new CFxStereoModule;
    static_cast<CFxUnknown*>(module_)->AddRef();
    IFxNode* node = nullptr;
    ASSERT_EQ(module_->Init(&node, source_, engine_, kind, format), S_OK);
    // Init hands out a reference of its own through node; the fixture keeps the one it took with
    // AddRef.
    node->Release();
  }
  void Script16(const std::vector<SHORT>& samples) {
    source_->script.resize(samples.size() * 2);
    std::memcpy(source_->script.data(), samples.data(), source_->script.size());
  }

  IFxEngine* engineInterface_ = nullptr;
  CFxEngine* engine_ = nullptr;
  ScriptSource* source_ = nullptr;
  CFxStereoModule* module_ = nullptr;
};

TEST_F(StereoModuleTest, OutputKindAtUnityCopiesTheSourceBitForBit) {
  Make(kFxStereoOutputKind, Stereo(48000, 16));
  EXPECT_EQ(engine_->stereoModules[kFxStereoOutputKind], module_);
  EXPECT_EQ(source_->consumer, static_cast<IFxNode*>(module_));
  Script16({32767, -32768, 1, -1, 12345, -23456});
  std::vector<float> left(300), right(300);
  ULONG flag = 0;
  ASSERT_EQ(module_->PullStereo(left.data(), right.data(), &flag, 300, 0), STATUS_SUCCESS);
  EXPECT_EQ(flag, 1u);
  const SHORT expected[3][2] = {{32767, -32768}, {1, -1}, {12345, -23456}};
  for (ULONG i = 0; i < 300; ++i) {
    ASSERT_EQ(left[i], float(expected[i % 3][0])) << i;
    ASSERT_EQ(right[i], float(expected[i % 3][1])) << i;
  }
  // Gains below unity truncate toward zero.
  module_->SetGain(1, 32767);
  // The first pull used 300 * 4 = 1200 bytes, exactly 100 turns of the 12-byte script, so this one
  // starts at 32767, -32768 again. The arrays still hold the first pull's samples, and the results
  // show them overwritten, not added to.
  module_->PullStereo(left.data(), right.data(), &flag, 3, 0);
  // 32767 * 32767 / 65535 is 16383.25, which is cut to 16383. The right side stays at full level,
  // so this SetGain call reaches the left side alone.
  EXPECT_EQ(left[0], float(LONG(32767 * (32767 / 65535.0))));
  EXPECT_EQ(right[0], -32768.0f);
}

TEST_F(StereoModuleTest, PackedTwentyFourBitSamplesFillTheTopOfThirtyTwoBits) {
  Make(kFxStereoOutputKind, Stereo(48000, 24));
  source_->script = {0xFF, 0xFF, 0x7F, 0x00, 0x00, 0x80};  // 0x7FFFFF, -0x800000
  std::vector<float> left(4), right(4);
  ULONG flag = 0;
  module_->PullStereo(left.data(), right.data(), &flag, 4, 0);
  // The bytes FF FF 7F are 0x7FFFFF with the low byte first; moved up by 8 bits they become
  // 0x7FFFFF00, which a float holds exactly.
  EXPECT_EQ(LONG(left[0]), 0x7FFFFF00);
  EXPECT_EQ(LONGLONG(right[0]), -2147483648LL);
}

TEST_F(StereoModuleTest, InputKindAddsIntoEveryPairByItsLayout) {
  Make(kFxStereoInputKind, Stereo(44100, 16));
  Script16({1000, 3001});
  std::vector<std::vector<float>> lines(8, std::vector<float>(128, 10.0f));
  ULONG flags[4] = {};
  ASSERT_EQ(module_->PullEight(lines[0].data(), lines[1].data(), &flags[0], lines[4].data(), lines[5].data(),
                               &flags[1], lines[2].data(), lines[3].data(), &flags[2], lines[6].data(),
                               lines[7].data(), &flags[3], 128, 0),
            STATUS_SUCCESS);
  const float side = 0.7079f;  // the second and fourth pairs 3 dB down
  const float expected[8] = {1010, 3011, 10 + side * 1000, 10 + side * 3001, 10 + 2000, 10, 10 + side * 1000,
                             10 + side * 3001};
  for (ULONG c = 0; c < 8; ++c) EXPECT_FLOAT_EQ(lines[c][127], expected[c]) << "line " << c;

  // The pull adds, so the sums of the eight-line form must be cleared before the six-line form is
  // measured.
  for (auto& line : lines) std::fill(line.begin(), line.end(), 0.0f);
  module_->PullSix(lines[0].data(), lines[1].data(), &flags[0], lines[4].data(), lines[5].data(), &flags[1],
                   lines[2].data(), lines[3].data(), &flags[2], 128, 0);
  // With six lines the pair 2/3 takes the source at full level, without the 0.7079 of the
  // eight-line form.
  EXPECT_EQ(lines[2][0], 1000.0f);
  EXPECT_EQ(lines[3][0], 3001.0f);
  EXPECT_EQ(lines[4][0], 2000.0f) << "the centre takes the integer mean";
  EXPECT_EQ(lines[5][0], 0.0f);
}

TEST_F(StereoModuleTest, EngineMakersCheckFormatsAndKeepOneModulePerSlot) {
  void* made = nullptr;
  WAVEFORMATEX format = Stereo(32000, 16);
  EXPECT_EQ(engine_->CreateStereoModule(&made, source_, &format), FX_E_UNSUPPORTED);
  format = Stereo(48000, 16);
  ASSERT_EQ(engine_->CreateStereoModule(&made, source_, &format), S_OK);
  ASSERT_NE(made, nullptr);
  EXPECT_NE(engine_->stereoModules[kFxStereoInputKind], nullptr);
  static_cast<IFxNode*>(made)->Release();
  // The engine's reference keeps it until the engine goes.
  EXPECT_NE(engine_->stereoModules[kFxStereoInputKind], nullptr);
}

}  // namespace

namespace {

// On a running graph the post-effects module lands in the front pair of what the render node writes out,
// also after the graph is built again.
class StereoModuleGraphTest : public fxgraph::GraphTest {
 protected:
  void StartRendering() {
    // A failed ASSERT leaves only this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE to
    // stop as well.
    ASSERT_EQ(engineInterface->SetSampleType(0), S_OK);
    ASSERT_EQ(engineInterface->Start(48000, 1, 0), S_OK);
  }
  // Runs one period and reads the front pair of a frame in the middle of what the render node wrote.
  void RunPeriodAndReadFrontPair(SHORT frame[2]) {
    host.sink->queued = 0;
    host.sink->roomBlocks = 1;
    engineInterface->RunPeriod();
    ASSERT_GE(host.sink->staging.size(), 128u * 4);
    // A frame of the staging buffer is 4 bytes here, so frame 64 of the 128 starts at byte 256.
    std::memcpy(frame, host.sink->staging.data() + 64 * 4, 2 * sizeof(SHORT));
  }
};

TEST_F(StereoModuleGraphTest, OutputModuleAddsIntoTheWrittenFrontPair) {
  ASSERT_NO_FATAL_FAILURE(StartRendering());
  auto* source = new ScriptSource;
  static_cast<CFxUnknown*>(source)->AddRef();
  source->script = {0x34, 0x12, 0xCC, 0xED};  // left 0x1234, right -0x1234
  WAVEFORMATEX format = Stereo(48000, 16);
  void* module = nullptr;
  ASSERT_EQ(engineInterface->CreateOutputStereoModule(&module, source, &format), S_OK);
  // The second pass changes the speaker configuration first, which builds the graph again; the
  // module must be heard there without being created anew.
  for (int build = 0; build < 2; ++build) {
    if (build) {
      ASSERT_EQ(engineInterface->SetSpeakerConfig(1), S_OK);
    }
    SHORT frame[2];
    ASSERT_NO_FATAL_FAILURE(RunPeriodAndReadFrontPair(frame));
    EXPECT_EQ(frame[0], 0x1234) << "build " << build;
    EXPECT_EQ(frame[1], -0x1234) << "build " << build;
  }
  static_cast<IFxNode*>(module)->Release();
  engineInterface->Stop();
  static_cast<CFxUnknown*>(source)->Release();
}

// A second module of a slot takes the first one's place on the running render node: the first is
// detached before it goes, and the second is heard.
TEST_F(StereoModuleGraphTest, ASecondModuleReplacesTheFirstOnTheRenderNode) {
  ASSERT_NO_FATAL_FAILURE(StartRendering());
  ScriptSource* sources[2] = {new ScriptSource, new ScriptSource};
  for (ScriptSource* source : sources) static_cast<CFxUnknown*>(source)->AddRef();
  sources[0]->script = {0x11, 0x01, 0x11, 0x01};  // 0x0111 both sides
  sources[1]->script = {0x22, 0x02, 0xDE, 0xFD};  // left 0x0222, right -0x0222
  WAVEFORMATEX format = Stereo(48000, 16);
  for (ScriptSource* source : sources) {
    void* module = nullptr;
    ASSERT_EQ(engineInterface->CreateOutputStereoModule(&module, source, &format), S_OK);
    // The test gives up its reference at once, so from here on the engine's side alone keeps the
    // module.
    static_cast<IFxNode*>(module)->Release();
  }
  SHORT frame[2];
  ASSERT_NO_FATAL_FAILURE(RunPeriodAndReadFrontPair(frame));
  // If both modules were still attached, the left side would read 0x0111 + 0x0222 = 0x0333 and the
  // right side -0x0111.
  EXPECT_EQ(frame[0], 0x0222);
  EXPECT_EQ(frame[1], -0x0222);
  engineInterface->Stop();
  for (ScriptSource* source : sources) static_cast<CFxUnknown*>(source)->Release();
}

}  // namespace
