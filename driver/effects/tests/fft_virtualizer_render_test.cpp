// The FFT virtualisers switched on through the engine's interfaces and run by the render pass.
#include <gtest/gtest.h>

#include <cmath>

#include "driver/effects/fx_engine_processors.h"
#include "driver/engine/fx_interfaces.h"
#include "driver/engine/tests/render_test_support.h"

namespace {

class FftVirtualizerRender : public fxrender::RenderTest {
 protected:
  void SetUp() override {
    RenderTest::SetUp();
    FxRegisterRenderEffects();
  }
};

TEST_F(FftVirtualizerRender, TheRenderPassRunsTheEnabledVirtualizerOfItsMode) {
  struct Case {
    ULONG mode;
    bool headphone;
  };
  for (const Case c : {Case{1, true}, Case{4, false}}) {
    SCOPED_TRACE(c.mode);
    Make({c.mode, 48000, 6, kFxSampleFloat});
    mix->signal = [](int channel, ULONG n) { return channel == 0 ? 1000.0f : 0.0f; };
    auto* headphone = Query<IFxHeadphoneVirtualizer>(IID_IFxHeadphoneVirtualizer);
    auto* speaker = Query<IFxSpeakerVirtualizer>(IID_IFxSpeakerVirtualizer);
    ASSERT_EQ(c.headphone ? headphone->Enable(1) : speaker->Enable(1), S_OK);
    // Three silent blocks while the first 512 frames gather, then the processed front left.
    for (int block = 0; block < 3; ++block)
      for (float v : RenderFloat()) ASSERT_EQ(v, 0.0f);
    const auto processed = RenderFloat();
    EXPECT_GT(std::fabs(processed[2 * 100]), 100.0f);
    // Switched off, the pass folds the channels down again: front left reaches the left output as it is.
    ASSERT_EQ(c.headphone ? headphone->Enable(0) : speaker->Enable(0), S_OK);
    const auto folded = RenderFloat();
    EXPECT_EQ(folded[0], 1000.0f);
    EXPECT_EQ(folded[1], 0.0f);
  }
}

}  // namespace
