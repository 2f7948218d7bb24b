// One wake-up of the buffer-switch thread: how many frames move, how the rings and the double buffers
// advance, what is copied where, and which switches the host hears.
#include "asio/asio_transfer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

struct Ring {
  // The vector starts zero-filled, so the header fields not set here, positions and copyOffset
  // included, and all samples are 0 until a test changes them.
  Ring(uint32_t channels, uint32_t frames, uint32_t sampleBytes, bool isInput, uint32_t firstChannel = 0)
      : storage(sizeof(AsioRingHeader) + size_t(channels) * frames * sampleBytes) {
    header()->active = 1;
    header()->isInput = isInput;
    header()->channels = channels;
    header()->firstChannel = firstChannel;
    header()->dataBytes = channels * frames * sampleBytes;
  }
  AsioRingHeader* header() { return reinterpret_cast<AsioRingHeader*>(storage.data()); }
  uint8_t* data() { return AsioRingData(header()); }
  std::vector<uint8_t> storage;
};

struct Switch {
  int32_t index;
  uint32_t flags;
  uint64_t position;
};
// ASIO callbacks are plain function pointers with no context argument, so the switches are
// collected in a global, which SetUp empties before each test.
std::vector<Switch> g_switches;

// The plain callback carries neither flags nor a position, so both are recorded as 0; checking
// them takes timeInfoMode.
void OnSwitch(int32_t index, ASIOBool) { g_switches.push_back({index, 0, 0}); }
ASIOTime* OnSwitchTimeInfo(ASIOTime* time, int32_t index, ASIOBool) {
  // The position arrives as two 32-bit words: hi 1 and lo 5 join to 4294967301.
  const ASIOSamples& p = time->timeInfo.samplePosition;
  g_switches.push_back({index, time->timeInfo.flags, (uint64_t(p.hi) << 32) | p.lo});
  return time;
}

class TransferTest : public ::testing::Test {
 protected:
  void SetUp() override { g_switches.clear(); }

  // One record per (ring, channel offset); every ring in `rings` goes into the table.
  void Build(std::vector<Ring*> rings, std::vector<std::pair<uint32_t, uint32_t>> bindings, uint32_t bufferSize,
             uint32_t rate, uint32_t sampleBytes) {
    // Build appends, so a test that calls it again must first clear table_ and records_; the ring
    // index in a binding is a position in table_.
    for (Ring* ring : rings) table_.push_back(ring->header());
    for (auto [ringIndex, offset] : bindings) {
      // One block holds both halves back to back, so half[0] can be indexed across the whole
      // double buffer: with 24 frames of 2 bytes, half[1] starts at byte 48.
      auto block = std::make_unique<uint8_t[]>(2 * size_t(bufferSize) * sampleBytes);
      std::memset(block.get(), 0, 2 * size_t(bufferSize) * sampleBytes);
      AsioBufferRecord record{table_[ringIndex]->isInput, ringIndex, offset, 0, bufferSize, {}};
      record.half[0] = block.get();
      record.half[1] = block.get() + size_t(bufferSize) * sampleBytes;
      records_.push_back(record);
      blocks_.push_back(std::move(block));
    }
    // The addresses are taken after the last push_back, which may move the elements. Stream fields
    // not set here, such as halfIndex and sampleCounter, carry over when a test builds again.
    stream_.rings = table_.data();
    stream_.ringCount = uint32_t(table_.size());
    stream_.records = records_.data();
    stream_.recordCount = uint32_t(records_.size());
    stream_.sampleBytes = sampleBytes;
    stream_.bufferSize = bufferSize;
    stream_.doubleSize = 2 * bufferSize;
    stream_.sampleRate = rate;
    stream_.callbacks = &callbacks_;
  }

  ASIOCallbacks callbacks_{OnSwitch, nullptr, nullptr, OnSwitchTimeInfo};
  std::vector<AsioRingHeader*> table_;
  std::vector<AsioBufferRecord> records_;
  std::vector<std::unique_ptr<uint8_t[]>> blocks_;
  AsioStream stream_;
};

TEST_F(TransferTest, AWakeUpMovesAtMostTenWholeMillisecondsAndNoMoreThanTheLeastFilledRingOffers) {
  struct Case {
    uint32_t rate, bufferSize, availableA, availableB, moved;
  };
  // Ten whole milliseconds at 44100 Hz are 10 * 44 = 440 frames, not 441, because the frames per
  // millisecond are rounded down. In the second case the 300 frames of b undercut the limit of
  // 480.
  for (const Case& c : {Case{44100, 1024, 1000, 1000, 440}, Case{48000, 1024, 1000, 300, 300},
                        Case{48000, 1024, 1000, 1000, 480}}) {
    SCOPED_TRACE(c.rate);
    Ring a(2, 1920, 2, true), b(2, 1920, 2, true, 2);
    // Positions count bytes, and a frame of 2 channels at 2 bytes takes 4.
    a.header()->driverPosition = c.availableA * 4;
    b.header()->driverPosition = c.availableB * 4;
    table_.clear();
    records_.clear();
    Build({&a, &b}, {{0, 0}, {1, 1}}, c.bufferSize, c.rate, 2);
    TransferBuffers(stream_);
    EXPECT_EQ(a.header()->clientPosition, c.moved * 4);
    EXPECT_EQ(b.header()->clientPosition, c.moved * 4);
    // Only a move that drains the ring sets caughtUp: 300 of 300 does, 480 of 1000 does not.
    EXPECT_EQ(b.header()->caughtUp, c.moved == c.availableB ? 1u : 0u);
    EXPECT_EQ(records_[0].position, c.moved);
    EXPECT_EQ(records_[1].framesLeft, c.bufferSize - c.moved);
    EXPECT_TRUE(g_switches.empty());
  }
}

TEST_F(TransferTest, SwitchesAlternateHalvesAndNoStepCrossesAHalfBoundary) {
  Ring ring(2, 3840, 2, true);
  // At 96000 Hz the limit is 960 frames, so all 600 move, in steps of 256, 256 and 88.
  ring.header()->driverPosition = 600 * 4;
  Build({&ring}, {{0, 0}, {0, 1}}, 256, 96000, 2);
  TransferBuffers(stream_);
  ASSERT_EQ(g_switches.size(), 2u);
  EXPECT_EQ(g_switches[0].index, 0);
  EXPECT_EQ(g_switches[1].index, 1);
  for (const AsioBufferRecord& record : records_) {
    // The position runs over the double buffer of 512 frames, so 600 wraps to 88.
    EXPECT_EQ(record.position, 88u);
    EXPECT_EQ(record.framesLeft, 256u - 88u);
  }
  // The counter takes in finished halves only, not the 88 frames of the half in progress.
  EXPECT_EQ(stream_.sampleCounter, 512u);
  EXPECT_EQ(stream_.halfIndex, 0u);
}

TEST_F(TransferTest, ARenderRingThatTheDriverHasNotPlayedOffersNothingAndInactiveRingsStayPut) {
  Ring render(2, 1920, 2, false), idle(2, 1920, 2, true, 0);
  // Equal positions in a render ring mean that the driver has played nothing that could be
  // refilled.
  render.header()->driverPosition = render.header()->clientPosition = 400;
  idle.header()->active = 0;
  // If it were active, this ring would offer 200 frames.
  idle.header()->driverPosition = 800;
  Build({&render, &idle}, {{0, 0}}, 480, 48000, 2);
  TransferBuffers(stream_);
  EXPECT_EQ(render.header()->clientPosition, 400u);
  EXPECT_EQ(records_[0].position, 0u);

  render.header()->driverPosition = 400 + 100 * 4;  // the driver played 100 frames
  TransferBuffers(stream_);
  EXPECT_EQ(render.header()->clientPosition, 800u);
  EXPECT_EQ(render.header()->caughtUp, 1u);
  EXPECT_EQ(idle.header()->clientPosition, 0u);
  EXPECT_EQ(idle.header()->caughtUp, 0u);
}

TEST_F(TransferTest, SamplesMoveBetweenTheirChannelsPlaceInTheRingAndTheBufferWrappingAtBothEnds) {
  for (uint32_t sampleBytes : {2u, 3u, 4u}) {
    SCOPED_TRACE(sampleBytes);
    constexpr uint32_t kFrames = 64, kChannels = 3, kBuffer = 24;
    Ring capture(kChannels, kFrames, sampleBytes, true), render(kChannels, kFrames, sampleBytes, false, 0);
    // Start near the ring's end so the copy wraps there.
    for (Ring* ring : {&capture, &render}) {
      // With the client at frame 54 and the driver at frame 30, 30 - 54 + 64 = 40 frames are
      // available: 10 before the ring's end and 30 after it.
      ring->header()->clientPosition = ring->header()->copyOffset = (kFrames - 10) * kChannels * sampleBytes;
      ring->header()->driverPosition = 30 * kChannels * sampleBytes;  // 40 frames available
    }
    for (uint32_t i = 0; i < kFrames * kChannels * sampleBytes; ++i) capture.data()[i] = uint8_t(i * 7 + 1);
    table_.clear();
    records_.clear();
    blocks_.clear();
    Build({&capture, &render}, {{0, 2}, {1, 1}}, kBuffer, 48000, sampleBytes);
    // At 4 bytes a sample the values run from 200 down to 9, so none equals the zeros of the
    // untouched render ring.
    for (uint32_t i = 0; i < 2 * kBuffer * sampleBytes; ++i) records_[1].half[0][i] = uint8_t(200 - i);
    TransferBuffers(stream_);  // 40 frames: one full half (switch) and 16 frames into the next

    EXPECT_EQ(g_switches.size(), 1u);
    for (uint32_t f = 0; f < 40; ++f) {
      const uint32_t ringFrame = (kFrames - 10 + f) % kFrames;
      const uint8_t* ringIn = capture.data() + (ringFrame * kChannels + 2) * sampleBytes;
      const uint8_t* ringOut = render.data() + (ringFrame * kChannels + 1) * sampleBytes;
      const uint32_t bufferFrame = f % (2 * kBuffer);
      EXPECT_EQ(std::memcmp(records_[0].half[0] + bufferFrame * sampleBytes, ringIn, sampleBytes), 0) << f;
      EXPECT_EQ(std::memcmp(records_[1].half[0] + bufferFrame * sampleBytes, ringOut, sampleBytes), 0) << f;
    }
    // The other channels of the render ring are left alone.
    EXPECT_EQ(render.data()[((kFrames - 10) * kChannels + 0) * sampleBytes], 0);
    EXPECT_EQ(render.header()->copyOffset, 30 * kChannels * sampleBytes);
    EXPECT_EQ(render.header()->caughtUp, 1u);
    // SetUp runs once per test, not once per pass, so the next pass's count needs an empty list.
    g_switches.clear();
  }
}

TEST_F(TransferTest, TimeInfoSwitchesCarryTheSamplePositionAndARateChangeExactlyOnce) {
  Ring ring(2, 1920, 4, true);
  Build({&ring}, {{0, 0}}, 480, 48000, 4);
  stream_.timeInfoMode = true;
  stream_.timeRecord.timeInfo.flags = kSystemTimeValid | kSamplePositionValid | kSampleRateValid;
  stream_.timeRecord.timeInfo.flags |= kSampleRateChanged;  // as setSampleRate leaves it
  for (int wake = 0; wake < 3; ++wake) {
    // Each wake-up offers exactly one half: 480 frames of 8 bytes, or 3840 of the ring's 15360
    // bytes.
    ring.header()->driverPosition = (ring.header()->clientPosition + 480 * 8) % ring.header()->dataBytes;
    TransferBuffers(stream_);
  }
  ASSERT_EQ(g_switches.size(), 3u);
  // 7 is the three valid flags together; the change flag must be gone after the first switch.
  EXPECT_EQ(g_switches[0].flags, 7u | kSampleRateChanged);
  EXPECT_EQ(g_switches[1].flags, 7u);
  EXPECT_EQ(g_switches[2].flags, 7u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(g_switches[i].index, i % 2);
    // The position already includes the half just finished: 480, 960, 1440.
    EXPECT_EQ(g_switches[i].position, 480u * (i + 1));
  }
}

TEST(AsioRingCheck, SampleBytesFollowTheTypeAndARingMustHoldWholeFrames) {
  EXPECT_EQ(AsioSampleBytes(ASIOSTInt16LSB), 2u);
  EXPECT_EQ(AsioSampleBytes(ASIOSTInt24LSB), 3u);
  for (int32_t type : {18, 24, 25, 26, 27}) EXPECT_EQ(AsioSampleBytes(type), 4u);
  // 7684 bytes make 1921 whole frames of 2 channels at 2 bytes.
  AsioRingHeader ring{1, 0, 2, 0, 7684, 0, 0, 0, 0, 0};
  EXPECT_TRUE(AsioRingIsUsable(ring, 2));
  EXPECT_FALSE(AsioRingIsUsable(ring, 3));  // 7684 is no multiple of 6
  // Without channels a frame has 0 bytes, which leaves nothing to divide the ring by.
  ring.channels = 0;
  EXPECT_FALSE(AsioRingIsUsable(ring, 2));
  // Zero is a multiple of any frame size, so an empty ring has to be refused separately.
  ring = {1, 0, 2, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_FALSE(AsioRingIsUsable(ring, 2));
}

}  // namespace
