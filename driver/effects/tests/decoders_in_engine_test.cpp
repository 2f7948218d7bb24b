// The decoders reached through the engine: a stereo source on the graph's stereo matrix mix, Pl2x or Neo
// switched on through the engine's effect interfaces, and the render node's lines after the period.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "driver/effects/fx_matrix_decoders.h"
#include "driver/effects/tests/pink_noise.h"
#include "driver/engine/fx_render_node.h"
#include "driver/engine/tests/graph_test_support.h"

namespace fxgraph {
namespace {

class DecodersInEngineTest : public GraphTest {
 protected:
  void SetUp() override {
    GraphTest::SetUp();
    FxRegisterMatrixDecoders();
    engineInterface->SetChannelCopy(0);
  }

  // Levels in dB of the render node's work lines over `periods` one-block periods, the first half left
  // out for settling.
  std::vector<double> Levels(int periods) {
    std::vector<double> sums(8, 0.0);
    for (int p = 0; p < periods; ++p) {
      host.sink->queued = 0;
      host.sink->roomBlocks = 1;
      EXPECT_EQ(engineInterface->RunPeriod(), S_OK);
      if (p < periods / 2) continue;
      for (int k = 0; k < 8; ++k) {
        const float* line = Graph().RenderNode()->Line(k);
        for (int i = 0; i < 128; ++i) sums[k] += double(line[i]) * line[i];
      }
    }
    for (double& s : sums) s = 10 * std::log10(s + 1e-30);
    return sums;
  }
};

// Segments of L only, L = R and L = -R land on their speakers once the record is on, and the plain
// stereo returns when it goes off.
TEST_F(DecodersInEngineTest, RecordsSwitchTheDecodersOnAndOff) {
  const std::vector<float> noise = fxtest::PinkNoise(48000, 3276.8, 21);
  struct Case {
    ULONG speakerMode;
    bool neo;
  } cases[] = {{6, false}, {7, true}};
  for (const Case& c : cases) {
    host.roomBlocks = 1;
    ASSERT_EQ(engineInterface->Start(48000, c.speakerMode, 0), S_OK);
    TestProducer* producer = Connect(Graph().MatrixMix1(), 48000, 0, kFxConnectionFlag);
    producer->signal = [&noise](ULONG n) { return noise[n % noise.size()]; };
    void* pl2x = nullptr;
    void* neo = nullptr;
    ASSERT_EQ(engineInterface->QueryInterface(IID_IFxPl2x, &pl2x), S_OK);
    ASSERT_EQ(engineInterface->QueryInterface(IID_IFxNeo, &neo), S_OK);
    const auto switchOn = [&](ULONG enable) {
      if (c.neo) {
        NeoParam record = {enable, 1, 1.0f, 7};
        ASSERT_EQ(static_cast<IFxNeo*>(neo)->SetParams(&record), S_OK);
      } else {
        Pl2xParam record = {enable, 3, 7, 3, 0};
        ASSERT_EQ(static_cast<IFxPl2x*>(pl2x)->SetParams(&record), S_OK);
      }
    };
    switchOn(1);
    // Lines: 0 front left, 1 front right, 2 and 3 rear (surround) pair, 4 centre, 6 and 7 side pair.
    producer->rightScale = 0.0f;
    auto db = Levels(200);
    EXPECT_GE(db[0] - db[4], 10.0) << c.speakerMode;
    EXPECT_GE(db[0] - db[1], 10.0) << c.speakerMode;
    EXPECT_GE(db[0] - db[3], 10.0) << c.speakerMode;
    producer->rightScale = 1.0f;
    db = Levels(200);
    EXPECT_GE(db[4] - db[2], 10.0) << c.speakerMode;
    EXPECT_GE(db[4] - db[3], 10.0) << c.speakerMode;
    producer->rightScale = -1.0f;
    db = Levels(200);
    const int surround = c.neo ? 6 : 2;
    EXPECT_GE(db[surround] - db[4], 10.0) << c.speakerMode;
    EXPECT_GE(db[surround + 1] - db[4], 10.0) << c.speakerMode;

    switchOn(0);
    producer->rightScale = 1.0f;
    db = Levels(20);
    EXPECT_GT(db[0], 100.0) << c.speakerMode;
    EXPECT_LT(db[4], 0.0) << c.speakerMode << ": no centre from plain stereo";
    EXPECT_LT(db[2], 0.0) << c.speakerMode;

    static_cast<IFxUnknown*>(static_cast<IFxPl2x*>(pl2x))->Release();
    static_cast<IFxUnknown*>(static_cast<IFxNeo*>(neo))->Release();
    DropProducers();
    ASSERT_EQ(engineInterface->Stop(), S_OK);
  }
}

}  // namespace
}  // namespace fxgraph
