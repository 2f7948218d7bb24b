/*
 * Sends numbered planes through Interleave, checks where each sample lands, then brings them back
 * through Deinterleave and compares them with the start, for 1 to kMaxInterleaveChannels channels.
 * A ninth channel must instead report one fault per call and leave the outputs alone.
 */
#include "platform/dsp/interleave.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/testing/fault_capture.h"

namespace {

TEST(Interleave, LaysOutFramesAndRoundTripsForOneToEightChannels) {
  constexpr std::size_t kFrames = 37;
  for (std::size_t channels = 1; channels <= dsp::kMaxInterleaveChannels; ++channels) {
    std::vector<std::vector<float>> planes(channels, std::vector<float>(kFrames));
    std::vector<const float*> sources;
    for (std::size_t c = 0; c < channels; ++c) {
      // The value names its origin, as kFrames stays below 1000: channel 2, frame 5 holds 2005 and
      // must land at index 5 * channels + 2.
      for (std::size_t f = 0; f < kFrames; ++f) planes[c][f] = static_cast<float>(c * 1000 + f);
      sources.push_back(planes[c].data());
    }
    // The extra last element keeps its -1, a value no plane holds, unless Interleave writes past
    // the block.
    std::vector<float> interleaved(channels * kFrames + 1, -1.0f);
    dsp::Interleave(sources.data(), channels, interleaved.data(), kFrames);
    for (std::size_t f = 0; f < kFrames; ++f) {
      for (std::size_t c = 0; c < channels; ++c) {
        ASSERT_EQ(interleaved[f * channels + c], static_cast<float>(c * 1000 + f)) << channels << " channels";
      }
    }
    EXPECT_EQ(interleaved.back(), -1.0f) << "wrote past the block with " << channels << " channels";

    std::vector<std::vector<float>> back(channels, std::vector<float>(kFrames, -1.0f));
    std::vector<float*> targets;
    for (auto& plane : back) targets.push_back(plane.data());
    dsp::Deinterleave(interleaved.data(), channels, targets.data(), kFrames);
    EXPECT_EQ(back, planes) << channels << " channels";
  }
}

TEST(Interleave, RefusesNineChannels) {
  sim::testing::FaultExpectation faults;
  float plane[2] = {1.0f, 2.0f};
  const float* sources[9] = {plane, plane, plane, plane, plane, plane, plane, plane, plane};
  float* targets[9] = {plane, plane, plane, plane, plane, plane, plane, plane, plane};
  float interleaved[18] = {};
  dsp::Interleave(sources, 9, interleaved, 2);
  dsp::Deinterleave(interleaved, 9, targets, 2);
  EXPECT_EQ(faults.Count("dsp"), 2u);
  EXPECT_EQ(interleaved[0], 0.0f);
  // The interleaved block is all zeros, so a Deinterleave that ran anyway would have turned this 1
  // into 0.
  EXPECT_EQ(plane[0], 1.0f);
}

}  // namespace
