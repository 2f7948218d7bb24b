/*
 * Drives the ASIO controls from simulated user processes and checks the replies, the mapped rings
 * and the streaming in virtual time. The usual path is settings, then CREATE_BUFFERS, which makes
 * the caller the owner and maps four rings into its process, then START with an event, STOP and
 * DISPOSE_BUFFERS. Ring headers and samples are read and written directly through the mapped
 * addresses, which hold only until the rings are freed. A fixture boots a machine for each test
 * and compares pool blocks and mappings afterwards; the removal test destroys its machine and so
 * stands outside the fixture.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <string>
#include <memory>
#include <vector>

#include "driver/core/asio_private.h"
#include "driver/core/settings_store.h"
#include "driver/core/tests/asio_test_client.h"
#include "driver/core/tests/core_test_machine.h"
#include "platform/hw/audio_io.h"
#include "platform/kernel/debug.h"
#include "platform/kernel/mdl.h"
#include "platform/kernel/pool.h"
#include "platform/kernel/registry.h"
#include "platform/kernel/scheduler.h"
#include "platform/win32/error.h"
#include "platform/win32/sync.h"

namespace {

using asio_test::AsioClient;
using asio_test::Reply;

// The streaming test puts its recorder on the pins this converter feeds.
constexpr UCHAR kLineOutConverter = 0x02;
constexpr UCHAR kMicPin = 0x08;
// Rings 0 and 1 carry output channels 0 to 3 in pairs, rings 2 and 3 the input channels likewise.
// The tests index the address list by this order.
constexpr ULONG kRings = 4;
// Pairs of (isInput, channel). They touch only the first pair in each direction, so rings 0 and 2
// become active while 1 and 3 are mapped but idle.
const std::vector<AsioCreateBuffersEntry> kStereoInAndOut = {{0, 0}, {0, 1}, {1, 0}, {1, 1}};

AsioRingHeader* HeaderAt(ULONG_PTR address) { return reinterpret_cast<AsioRingHeader*>(address); }
// The samples start right behind the header, so header and data share the one mapped address.
PBYTE DataAt(ULONG_PTR address) { return reinterpret_cast<PBYTE>(address) + sizeof(AsioRingHeader); }

// Gives each test a freshly booted machine and checks afterwards that nothing was left behind.
// Clients are locals of the test body, so they have closed their handles and ended their processes
// before TearDown counts.
class AsioInterfaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    machine_ = asio_test::BootAsioBoard();
    // Counted once the driver is up and before any client exists. A test that reboots the machine
    // must come back to the same number.
    baselineBlocks_ = sim::PoolLiveTotal();
  }
  void TearDown() override {
    EXPECT_EQ(sim::PoolLiveTotal(), baselineBlocks_) << sim::PoolLeakReport();
    EXPECT_EQ(sim::PoolGuardReport(), "");
    EXPECT_EQ(sim::MmUserMappingCount(nullptr), 0u);
  }

  // Counts the data-ready wakes during one virtual second.
  static int WakesPerSecond(AsioClient& client, HANDLE event) {
    // The event handle belongs to the client's process, so the wait has to run there.
    sim::ProcessScope scope(client.Process());
    const LONGLONG end = sim::Now() + sim::Seconds(1);
    int wakes = 0;
    while (sim::Now() < end) {
      // Each successful wait must consume the signal, so the event has to be auto-reset; a
      // manual-reset one would satisfy every wait without letting time pass. The 10 ms limit only
      // brings the loop back to its end check when no wake comes. A tick every 2 ms gives 500
      // wakes, and one more or less depending on where the second starts.
      if (WaitForSingleObject(event, 10) == WAIT_OBJECT_0 && sim::Now() <= end) ++wakes;
    }
    return wakes;
  }

  std::unique_ptr<core_test::CoreMachine> machine_;
  size_t baselineBlocks_ = 0;
};

TEST_F(AsioInterfaceTest, QueriesAnswerTheBoardsChannelsTypesAndLatencies) {
  AsioClient client("host");
  char name[32];
  // The fill makes a write past the given length visible at name[10].
  std::memset(name, 0x7F, sizeof name);
  // A call without an output buffer asks for the size: it fails with ERROR_MORE_DATA, yet reports
  // the bytes needed.
  Reply reply = client.Control(IOCTL_ASIO_GET_DEVICE_NAME, nullptr, 0, nullptr, 0);
  EXPECT_EQ(reply.error, ERROR_MORE_DATA);
  EXPECT_EQ(reply.bytes, 23u);
  // A buffer shorter than the name's 23 bytes gets a cut name and still succeeds. Of the ten bytes
  // nine are characters and the last is the terminator, so the result is always a proper string.
  reply = client.Control(IOCTL_ASIO_GET_DEVICE_NAME, nullptr, 0, name, 10);
  EXPECT_TRUE(reply.ok);
  EXPECT_EQ(reply.bytes, 10u);
  EXPECT_STREQ(name, "Ravone HD");
  EXPECT_EQ(name[10], 0x7F);

  AsioChannelCounts counts{};
  // Unlike the name, a structure is not cut short: 12 of its 16 bytes are refused.
  EXPECT_EQ(client.Control(IOCTL_ASIO_GET_CHANNELS, nullptr, 0, &counts, 12).error, ERROR_INVALID_PARAMETER);
  reply = client.Control(IOCTL_ASIO_GET_CHANNELS, nullptr, 0, &counts, sizeof counts);
  ASSERT_TRUE(reply.ok);
  EXPECT_EQ(reply.bytes, 16u);
  EXPECT_EQ(counts.ringCount, 4u);
  EXPECT_EQ(counts.outputChannels, 4u);
  EXPECT_EQ(counts.inputChannels, 4u);

  ASIOChannelInfo info{};
  // With isInput left at zero this asks for the last output channel, the second of ring 1. The
  // same structure serves as input and output.
  info.channel = 3;
  reply = client.Control(IOCTL_ASIO_GET_CHANNEL_INFO, &info, sizeof info, &info, sizeof info);
  ASSERT_TRUE(reply.ok);
  EXPECT_EQ(info.type, 27);
  EXPECT_EQ(info.isActive, 0);
  EXPECT_EQ(std::string(info.name), "HPOut00_01 ch");
  info = {};
  info.channel = 4;  // beyond the last output engine
  EXPECT_EQ(client.Control(IOCTL_ASIO_GET_CHANNEL_INFO, &info, sizeof info, &info, sizeof info).error,
            ERROR_INVALID_PARAMETER);

  reply = client.Control(IOCTL_ASIO_GET_SAMPLE_TYPES, nullptr, 0, nullptr, 0);
  EXPECT_EQ(reply.error, ERROR_MORE_DATA);
  EXPECT_EQ(reply.bytes, 20u);
  ULONG types[5] = {};
  ASSERT_TRUE(client.Control(IOCTL_ASIO_GET_SAMPLE_TYPES, nullptr, 0, types, sizeof types).ok);
  // The current type, the number of types, then the types themselves: five words, hence the 20
  // bytes above. A buffer of 16 could not take the third type and is refused.
  EXPECT_EQ(std::vector<ULONG>(types, types + 5), (std::vector<ULONG>{27, 3, 16, 26, 27}));
  EXPECT_EQ(client.Control(IOCTL_ASIO_GET_SAMPLE_TYPES, nullptr, 0, types, 16).error, ERROR_INSUFFICIENT_BUFFER);

  AsioLatencyList list{};
  // Two words and nine latencies make 11 * 4 = 44 bytes.
  EXPECT_EQ(client.Control(IOCTL_ASIO_GET_LATENCY_LIST, nullptr, 0, nullptr, 0).bytes, 44u);
  EXPECT_EQ(client.Control(IOCTL_ASIO_GET_LATENCY_LIST, nullptr, 0, &list, 40).error, ERROR_INSUFFICIENT_BUFFER);
  ASSERT_TRUE(client.Control(IOCTL_ASIO_GET_LATENCY_LIST, nullptr, 0, &list, sizeof list).ok);
  // An index into the list and not a time. Entry 4 stands for the 10 ms that the streaming test
  // sees in its copy offset.
  EXPECT_EQ(list.current, 4u);
  EXPECT_EQ(list.count, 9u);
  EXPECT_EQ(list.milliseconds[8], 50u);

  // Starts at a value the driver would not answer, so the zero below must have been written by the
  // call.
  ULONG inUse = 7;
  EXPECT_EQ(client.Control(IOCTL_ASIO_GET_IN_USE, nullptr, 0, nullptr, 0).bytes, 4u);
  EXPECT_EQ(client.Control(IOCTL_ASIO_GET_IN_USE, nullptr, 0, &inUse, 2).error, ERROR_INSUFFICIENT_BUFFER);
  ASSERT_TRUE(client.Control(IOCTL_ASIO_GET_IN_USE, nullptr, 0, &inUse, 4).ok);
  EXPECT_EQ(inUse, 0u);

  // A short output buffer is an error, not a success without data.
  ULONG rate = 0;
  reply = client.Control(IOCTL_ASIO_GET_SAMPLE_RATE, nullptr, 0, &rate, 2);
  EXPECT_EQ(reply.error, ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(client.Control(IOCTL_ASIO_GET_SAMPLE_RATE, nullptr, 0, &rate, 4).bytes, 4u);
  EXPECT_EQ(rate, 48000u);
  EXPECT_TRUE(client.Set(IOCTL_ASIO_CAN_SAMPLE_RATE, 96000).ok);
  EXPECT_EQ(client.Set(IOCTL_ASIO_CAN_SAMPLE_RATE, 22050).error, ERROR_GEN_FAILURE);
  // A function number the interface does not implement gets an error of its own, apart from that
  // for bad parameters.
  EXPECT_EQ(client.Control(CTL_CODE(FILE_DEVICE_SOUND, 0x812, METHOD_BUFFERED, 0), nullptr, 0, nullptr, 0).error,
            ERROR_NOT_SUPPORTED);
  // Clearing answers failure, whether or not there was an event to drop.
  EXPECT_EQ(client.Control(IOCTL_ASIO_CLEAR_NOTIFY_EVENT, nullptr, 0, nullptr, 0).error, ERROR_INVALID_PARAMETER);
}

TEST_F(AsioInterfaceTest, At44100HzTheSizesFollowTheLatencyAndTheRingsHold40Ms) {
  AsioClient client("host");
  ASSERT_TRUE(client.Set(IOCTL_ASIO_SET_SAMPLE_RATE, 44100).ok);
  AsioBufferSizes sizes{};
  AsioLatencies latencies{};
  ASSERT_TRUE(client.Control(IOCTL_ASIO_GET_BUFFER_SIZE, nullptr, 0, &sizes, sizeof sizes).ok);
  ASSERT_TRUE(client.Control(IOCTL_ASIO_GET_LATENCIES, nullptr, 0, &latencies, sizeof latencies).ok);
  // The size comes from whole frames per millisecond: 44100 / 1000 is cut to 44, and 10 ms make
  // 440, not 441.
  EXPECT_EQ(sizes.preferred, 440u);
  EXPECT_EQ(sizes.minimum, 440u);
  // The host's half buffer, then the 2 ms the input copy trails the driver; for output the copy offset of
  // twice 10 ms ahead and the 20480-byte cyclic buffer of 32-bit stereo (50 ms rounded up to 4096).
  EXPECT_EQ(latencies.input, 440u + 88u);
  // 50 ms of eight-byte frames are 44100 * 8 / 20 = 17640 bytes, which round up to 20480, or 2560
  // frames. The sum is 440 + 880 + 2560 = 3880.
  EXPECT_EQ(latencies.output, 440u + 880u + 20480u / 8u);

  // Set before the rings exist, because their size depends on the frame size, here four bytes.
  ASSERT_TRUE(client.Set(IOCTL_ASIO_SET_SAMPLE_TYPE, 16).ok);
  std::vector<ULONG_PTR> rings;
  ASSERT_TRUE(client.CreateBuffers({{0, 0}}, kRings, &rings).ok);
  // The ring size does not cut the rate: 44100 * 40 / 1000 = 1764 frames of four bytes make 7056
  // bytes.
  EXPECT_EQ(HeaderAt(rings[0])->dataBytes, 7056u);
  // One requested channel activates its whole ring. The other three are mapped all the same, with
  // their headers filled in.
  EXPECT_EQ(HeaderAt(rings[0])->active, 1u);
  EXPECT_EQ(HeaderAt(rings[1])->active, 0u);
  EXPECT_EQ(HeaderAt(rings[2])->isInput, 1u);
  EXPECT_EQ(HeaderAt(rings[3])->firstChannel, 2u);
  // CREATE_BUFFERS took the ownership that this control reports, and DISPOSE_BUFFERS gives it
  // back.
  ULONG inUse = 0;
  client.Control(IOCTL_ASIO_GET_IN_USE, nullptr, 0, &inUse, 4);
  EXPECT_EQ(inUse, 1u);
  ASSERT_TRUE(client.Control(IOCTL_ASIO_DISPOSE_BUFFERS, nullptr, 0, nullptr, 0).ok);
  client.Control(IOCTL_ASIO_GET_IN_USE, nullptr, 0, &inUse, 4);
  EXPECT_EQ(inUse, 0u);
}

TEST_F(AsioInterfaceTest, StreamingWakesTheClientEvery2MsAndMovesRenderAndCaptureData) {
  // Attached before the stream starts. The loop finds the output pins by the converter that feeds
  // them, so the test names no pin for the line out.
  auto recorder = std::make_shared<sim::hw::MemoryRecorder>();
  for (const auto& group : machine_->Codec().Description().groups)
    for (const auto& widget : group.widgets)
      if (widget.type == sim::hw::WidgetType::Pin && machine_->Codec().ConverterFeeding(widget.nid) == kLineOutConverter)
        machine_->Codec().SetSink(widget.nid, recorder);
  machine_->Codec().SetSource(kMicPin, std::make_shared<sim::hw::CounterSource>());

  {
    AsioClient client("host");
    std::vector<ULONG_PTR> rings;
    ASSERT_TRUE(client.CreateBuffers(kStereoInAndOut, kRings, &rings).ok);
    AsioRingHeader* out = HeaderAt(rings[0]);
    AsioRingHeader* in = HeaderAt(rings[2]);
    // 48 frames per millisecond for 40 ms at eight bytes a frame: 15360 bytes.
    ASSERT_EQ(out->dataBytes, 48u * 40 * 8);
    // A recognisable sample in every slot of the output ring.
    for (ULONG offset = 0; offset < out->dataBytes; offset += 4) {
      // The low byte is zero, so a path that keeps only the upper 24 bits still plays the sample
      // unchanged and the exact comparison below holds.
      const ULONG sample = 0x00123400;
      std::memcpy(DataAt(rings[0]) + offset, &sample, 4);
    }
    // Auto-reset, as WakesPerSecond needs.
    HANDLE dataReady = client.NewEvent(false);
    ASSERT_TRUE(client.PassEvent(IOCTL_ASIO_START, dataReady).ok);
    EXPECT_EQ(out->caughtUp, 1u);
    // Twice the 10 ms latency is 7680 bytes, half the ring, ahead of the driver.
    EXPECT_EQ(out->copyOffset, 2u * 10 * 48 * 8);
    // The input copy trails by 2 ms, 768 bytes. From position zero that wraps to 15360 - 768 =
    // 14592.
    EXPECT_EQ(in->copyOffset, in->dataBytes - 2 * 48 * 8);
    // A second START on a running stream is refused and must not disturb it; the wake count that
    // follows would show it.
    EXPECT_EQ(client.PassEvent(IOCTL_ASIO_START, dataReady).error, ERROR_INVALID_PARAMETER);

    const int wakes = WakesPerSecond(client, dataReady);
    EXPECT_GE(wakes, 499);
    EXPECT_LE(wakes, 501);
    // The field grows with the ticks, about 500 in the second just run, so 400 leaves a margin.
    EXPECT_GT(out->ready, 400u);
    // A byte offset that wraps at the ring's end, so it stays below dataBytes however long the
    // stream has run.
    EXPECT_LT(out->driverPosition, out->dataBytes);

    const std::vector<BYTE> played = recorder->Data();
    ASSERT_GE(played.size(), 4096u);
    ULONG matching = 0;
    for (size_t i = 0; i + 4 <= played.size(); i += 4) {
      ULONG sample;
      std::memcpy(&sample, played.data() + i, 4);
      matching += sample == 0x00123400;
    }
    // size / 8 is half the number of four-byte samples: a recording of 4096 bytes holds 1024, and
    // more than 512 of them must match.
    EXPECT_GT(matching, played.size() / 8) << "render ring data did not reach the line out";

    // Samples, not bytes: the converter keeps 24 of the 32 bits, so every sample's low byte is zero.
    ULONG nonZero = 0;
    for (ULONG i = 0; i + 4 <= in->dataBytes; i += 4) {
      ULONG sample;
      std::memcpy(&sample, DataAt(rings[2]) + i, 4);
      nonZero += sample != 0;
    }
    // The ring holds 3840 samples, and more than 1920 of them must differ from zero.
    EXPECT_GT(nonZero, in->dataBytes / 4 / 2) << "microphone data did not reach the input ring";

    ASSERT_TRUE(client.Control(IOCTL_ASIO_STOP, nullptr, 0, nullptr, 0).ok);
    EXPECT_EQ(DataAt(rings[0])[0], 0u);  // the active rings are silenced
    // STOP on a stream already stopped succeeds for the owner.
    EXPECT_TRUE(client.Control(IOCTL_ASIO_STOP, nullptr, 0, nullptr, 0).ok);
    // Unmaps the rings, so out, in and the addresses must not be used after this line.
    ASSERT_TRUE(client.Control(IOCTL_ASIO_DISPOSE_BUFFERS, nullptr, 0, nullptr, 0).ok);
    EXPECT_EQ(sim::MmUserMappingCount(client.Process()), 0u);
    sim::ProcessScope scope(client.Process());
    CloseHandle(dataReady);
  }
}

TEST_F(AsioInterfaceTest, TamperedRingHeadersCannotSteerTheCopies) {
  AsioClient client("host");
  std::vector<ULONG_PTR> rings;
  ASSERT_TRUE(client.CreateBuffers(kStereoInAndOut, kRings, &rings).ok);
  HANDLE dataReady = client.NewEvent(false);
  ASSERT_TRUE(client.PassEvent(IOCTL_ASIO_START, dataReady).ok);
  sim::RunFor(sim::Ms(10));
  // Taken once the stream runs, so the allocations of creating and starting it do not count.
  const size_t allocations = sim::PoolAllocationCount();
  for (ULONG_PTR address : rings) {
    AsioRingHeader* header = HeaderAt(address);
    // A size near 2 GB with a position just below it would carry a copy far outside the ring if
    // the driver took either from the header. The channel count and the direction are spoiled as
    // well, since they would change the frame size and which way the data goes.
    header->dataBytes = 0x7FFFFFF0;
    header->driverPosition = 0x7FFFFF00;
    header->channels = 0;
    header->active = 1;
    header->isInput = !header->isInput;
  }
  sim::RunFor(sim::Ms(100));
  EXPECT_EQ(sim::PoolAllocationCount(), allocations);  // the streaming paths allocate nothing
  EXPECT_EQ(sim::PoolGuardReport(), "");
  // The driver's own fields rule; the header only shows them.
  EXPECT_LT(HeaderAt(rings[0])->driverPosition, 48u * 40 * 8);
  EXPECT_TRUE(client.Control(IOCTL_ASIO_STOP, nullptr, 0, nullptr, 0).ok);
  sim::ProcessScope scope(client.Process());
  CloseHandle(dataReady);
}

// Another session may not take the rings or change their frame size; the latency any session may set,
// and the owner's next reset places the copy offset by it.
TEST_F(AsioInterfaceTest, AnotherSessionCannotTakeOrRetuneTheRings) {
  AsioClient owner("host");
  AsioClient other("panel");
  // Manual-reset, so a signal stays until ResetEvent and the waits of zero length below see it
  // even though it came earlier.
  HANDLE notify = other.NewEvent(true);
  ASSERT_TRUE(other.PassEvent(IOCTL_ASIO_SET_NOTIFY_EVENT, notify).ok);
  // A session holds one notify event at a time; a second is refused until the first is cleared.
  EXPECT_EQ(other.PassEvent(IOCTL_ASIO_SET_NOTIFY_EVENT, notify).error, ERROR_INVALID_PARAMETER);
  std::vector<ULONG_PTR> rings;
  ASSERT_TRUE(owner.CreateBuffers(kStereoInAndOut, kRings, &rings).ok);
  {
    sim::ProcessScope scope(other.Process());
    EXPECT_EQ(WaitForSingleObject(notify, 0), WAIT_OBJECT_0);  // the owner changed
    ResetEvent(notify);
  }
  EXPECT_FALSE(other.CreateBuffers(kStereoInAndOut, kRings, nullptr).ok);
  // The sample type sets the frame size the existing rings were built for, so another session gets
  // ERROR_BUSY.
  EXPECT_EQ(other.Set(IOCTL_ASIO_SET_SAMPLE_TYPE, 16).error, ERROR_BUSY);
  ASSERT_TRUE(other.Set(IOCTL_ASIO_SET_LATENCY, 0).ok);
  HANDLE dataReady = owner.NewEvent(false);
  ASSERT_TRUE(owner.PassEvent(IOCTL_ASIO_START, dataReady).ok);
  // Index 0 is the 2 ms entry: 2 * 2 * 48 * 8 = 1536 bytes.
  EXPECT_EQ(HeaderAt(rings[0])->copyOffset, 2u * 2 * 48 * 8);  // 2 ms of eight-byte frames, twice
  ASSERT_TRUE(owner.Control(IOCTL_ASIO_STOP, nullptr, 0, nullptr, 0).ok);
  EXPECT_EQ(other.Set(IOCTL_ASIO_SET_SAMPLE_RATE, 44100).error, ERROR_INVALID_PARAMETER);
  EXPECT_EQ(other.Control(IOCTL_ASIO_DISPOSE_BUFFERS, nullptr, 0, nullptr, 0).error, ERROR_INVALID_PARAMETER);
  EXPECT_EQ(other.Control(IOCTL_ASIO_STOP, nullptr, 0, nullptr, 0).error, ERROR_INVALID_PARAMETER);
  // The list has nine entries, so 9 is the first index past its end, refused even for the owner.
  EXPECT_EQ(owner.Set(IOCTL_ASIO_SET_LATENCY, 9).error, ERROR_INVALID_PARAMETER);
  EXPECT_EQ(owner.Set(IOCTL_ASIO_SET_SAMPLE_TYPE, 19).error, ERROR_INVALID_PARAMETER);
  ASSERT_TRUE(owner.Set(IOCTL_ASIO_SET_LATENCY, 2).ok);
  EXPECT_TRUE(owner.Set(IOCTL_ASIO_SET_SAMPLE_RATE, 44100).ok);  // the owner may retune its own rings
  {
    sim::ProcessScope scope(other.Process());
    // Something changed since ResetEvent has set the event again; the check does not tell which
    // change it was.
    EXPECT_EQ(WaitForSingleObject(notify, 0), WAIT_OBJECT_0);
    CloseHandle(notify);
  }
  // The owner's close frees its rings; then the other session may change the settings.
  owner.CloseDevice();
  EXPECT_TRUE(other.Set(IOCTL_ASIO_SET_SAMPLE_TYPE, 16).ok);
  // This session did register an event, and clearing it still answers failure.
  EXPECT_EQ(other.Control(IOCTL_ASIO_CLEAR_NOTIFY_EVENT, nullptr, 0, nullptr, 0).error, ERROR_INVALID_PARAMETER);
}

TEST_F(AsioInterfaceTest, FailedCreateBuffersFreesTheRingsOnce) {
  AsioClient client("host");
  // Requested channels that lie in no ring.
  EXPECT_EQ(client.CreateBuffers({{0, 9}, {2, 0}}, kRings, nullptr).error, ERROR_INVALID_PARAMETER);
  ULONG inUse = 0;
  client.Control(IOCTL_ASIO_GET_IN_USE, nullptr, 0, &inUse, 4);
  // The failed request had already claimed the device, and the claim stays although no ring is
  // left mapped.
  EXPECT_EQ(inUse, 1u);  // the caller stays owner
  EXPECT_EQ(sim::MmUserMappingCount(client.Process()), 0u);
  // A reply buffer of the wrong size, a count larger than the input holds, a huge count.
  EXPECT_EQ(client.CreateBuffers(kStereoInAndOut, 3, nullptr).error, ERROR_INVALID_PARAMETER);
  // The count is chosen to overflow in 32 bits: 0x20000001 * 8 wraps to 8, and with the eight-byte
  // header that makes 16, exactly the length of this input. A length check in 32 bits would accept
  // it.
  const ULONG liar[4] = {0, 0x20000001, 0, 0};
  EXPECT_EQ(client.Control(IOCTL_ASIO_CREATE_BUFFERS, liar, sizeof liar, nullptr, 0).error, ERROR_INVALID_PARAMETER);
  EXPECT_EQ(sim::MmUserMappingCount(client.Process()), 0u);
  // Works without rings, because the caller is still the owner. It gives up the ownership, which
  // is why the STOP after it is refused.
  EXPECT_TRUE(client.Control(IOCTL_ASIO_DISPOSE_BUFFERS, nullptr, 0, nullptr, 0).ok);
  EXPECT_TRUE(client.Control(IOCTL_ASIO_STOP, nullptr, 0, nullptr, 0).error == ERROR_INVALID_PARAMETER);
}

// The current type, as the sample-type list's first word gives it.
ULONG CurrentSampleType(AsioClient& client) {
  // Two words in front and room for every type of the table, so the list fits however many of them
  // the board offers.
  ULONG types[2 + std::size(kAsioSampleTypes)] = {};
  EXPECT_TRUE(client.Control(IOCTL_ASIO_GET_SAMPLE_TYPES, nullptr, 0, types, sizeof types).ok);
  return types[0];
}

TEST_F(AsioInterfaceTest, OnlyTheOfferedSampleTypesAreTakenAndStored) {
  AsioClient client("host");
  // The board's converters offer 16, 26 and 27; the others of the table would fail at buffer creation.
  ASSERT_TRUE(client.Set(IOCTL_ASIO_SET_SAMPLE_TYPE, 26).ok);
  // The 26 set above gives the loop a known stored type, so even the first refused type has
  // something to be compared with. A refused type must leave both the current and the stored value
  // as they were.
  for (const AsioSampleTypeFormat& type : kAsioSampleTypes) {
    SCOPED_TRACE(type.code);
    const bool offered = type.code == 16 || type.code == 26 || type.code == 27;
    const ULONG before = CurrentSampleType(client);
    EXPECT_EQ(client.Set(IOCTL_ASIO_SET_SAMPLE_TYPE, type.code).error,
              DWORD(offered ? ERROR_SUCCESS : ERROR_INVALID_PARAMETER));
    ULONG stored = 0;
    SettingsReadWrite(machine_->Fdo(), kSettingsRead, u"ASIOMLDataBitDepth", &stored, sizeof stored);
    EXPECT_EQ(CurrentSampleType(client), offered ? type.code : before);
    EXPECT_EQ(stored, offered ? type.code : before);
    if (offered) {
      // Creating the rings shows that an offered type works in practice and is not merely listed.
      EXPECT_TRUE(client.CreateBuffers(kStereoInAndOut, kRings, nullptr).ok);
    }
    // Runs for refused types too, where its answer does not matter, so the next type is always set
    // with no rings in place.
    client.Control(IOCTL_ASIO_DISPOSE_BUFFERS, nullptr, 0, nullptr, 0);
  }
}

TEST_F(AsioInterfaceTest, AStoredTypeTheFormatsDoNotOfferIsReplacedAtBringUp) {
  for (const ULONG unoffered : {17u, 25u, 99u}) {
    SCOPED_TRACE(unoffered);
    ULONG stored = unoffered;
    // Written straight to the settings, since SET_SAMPLE_TYPE would refuse these values and they
    // could never get there through the interface.
    ASSERT_EQ(SettingsReadWrite(machine_->Fdo(), kSettingsWrite, u"ASIOMLDataBitDepth", &stored, sizeof stored),
              STATUS_SUCCESS);
    // Emptied before the reboot so that the count below covers this bring-up alone.
    sim::ClearDebugLog();
    ASSERT_EQ(machine_->Reboot(), STATUS_SUCCESS);
    int lines = 0;
    for (const std::string& line : sim::DebugLog()) lines += line.find("ASIO sample type") != std::string::npos;
    EXPECT_EQ(lines, 1);
    EXPECT_TRUE(sim::DebugLogContains("ASIO sample type " + std::to_string(unoffered) + " is not offered; using 27"));
    // Opened after the reboot and gone at the end of each pass, so no handle lives through the
    // next one.
    AsioClient client("host");
    EXPECT_EQ(CurrentSampleType(client), 27u);
    SettingsReadWrite(machine_->Fdo(), kSettingsRead, u"ASIOMLDataBitDepth", &stored, sizeof stored);
    // The replacement is written back, not just used, so the settings no longer hold the bad
    // value.
    EXPECT_EQ(stored, 27u);
    EXPECT_TRUE(client.CreateBuffers(kStereoInAndOut, kRings, nullptr).ok);
    client.Control(IOCTL_ASIO_DISPOSE_BUFFERS, nullptr, 0, nullptr, 0);
  }
  // An offered type is left as stored, without a word.
  ULONG stored = 16;
  SettingsReadWrite(machine_->Fdo(), kSettingsWrite, u"ASIOMLDataBitDepth", &stored, sizeof stored);
  sim::ClearDebugLog();
  ASSERT_EQ(machine_->Reboot(), STATUS_SUCCESS);
  EXPECT_FALSE(sim::DebugLogContains("ASIO sample type"));
  AsioClient client("host");
  EXPECT_EQ(CurrentSampleType(client), 16u);
}

TEST_F(AsioInterfaceTest, APowerCycleWhileStreamingRestartsTheStream) {
  AsioClient client("host");
  std::vector<ULONG_PTR> rings;
  ASSERT_TRUE(client.CreateBuffers({{0, 0}, {0, 1}}, kRings, &rings).ok);
  HANDLE dataReady = client.NewEvent(false);
  ASSERT_TRUE(client.PassEvent(IOCTL_ASIO_START, dataReady).ok);
  sim::RunFor(sim::Ms(100));
  ASSERT_EQ(machine_->Node().SetPowerState(PowerDeviceD3), STATUS_SUCCESS);
  // Read after the device has gone to sleep, so the last tick before it is already counted.
  const ULONG readyAsleep = HeaderAt(rings[0])->ready;
  sim::RunFor(sim::Ms(100));
  EXPECT_EQ(HeaderAt(rings[0])->ready, readyAsleep);  // no ticks while asleep
  ASSERT_EQ(machine_->Node().SetPowerState(PowerDeviceD0), STATUS_SUCCESS);
  // Read before any time runs, so it shows the reset made on waking and not the work of a later
  // tick.
  EXPECT_EQ(HeaderAt(rings[0])->caughtUp, 1u);  // reset on the way back
  const int wakes = WakesPerSecond(client, dataReady);
  EXPECT_GE(wakes, 499);
  EXPECT_LE(wakes, 501);
  // Disposing while asleep leaves the engines' clients alone.
  ASSERT_EQ(machine_->Node().SetPowerState(PowerDeviceD3), STATUS_SUCCESS);
  // STOP and DISPOSE_BUFFERS must succeed without power, and the wake after them must cope with a
  // stream that no longer exists.
  EXPECT_TRUE(client.Control(IOCTL_ASIO_STOP, nullptr, 0, nullptr, 0).ok);
  EXPECT_TRUE(client.Control(IOCTL_ASIO_DISPOSE_BUFFERS, nullptr, 0, nullptr, 0).ok);
  ASSERT_EQ(machine_->Node().SetPowerState(PowerDeviceD0), STATUS_SUCCESS);
  sim::ProcessScope scope(client.Process());
  CloseHandle(dataReady);
}

TEST_F(AsioInterfaceTest, A32BitClientGetsFourByteAddressesAndPassesFourByteHandles) {
  AsioClient client("wow host", true);
  std::vector<ULONG_PTR> rings;
  ASSERT_TRUE(client.CreateBuffers({{0, 0}, {1, 1}}, kRings, &rings).ok);
  ASSERT_EQ(rings.size(), 4u);
  for (ULONG_PTR address : rings) {
    // The reply has only four bytes for an address, so each view must lie in the lower 2 GB.
    EXPECT_LT(address, 0x80000000u);
    // Reading a header through the returned address shows that it is whole and leads to the ring.
    EXPECT_EQ(HeaderAt(address)->channels, 2u);
  }
  HANDLE dataReady = client.NewEvent(false);
  ASSERT_TRUE(client.PassEvent(IOCTL_ASIO_START, dataReady).ok);
  EXPECT_GE(WakesPerSecond(client, dataReady), 499);
  // An 8-byte handle from a 32-bit process is refused.
  EXPECT_EQ(client.Control(IOCTL_ASIO_START, &dataReady, 8, nullptr, 0).error, ERROR_INVALID_PARAMETER);
  sim::ProcessScope scope(client.Process());
  CloseHandle(dataReady);
}

TEST_F(AsioInterfaceTest, TheCloseFromAnotherProcessNeitherUnmapsThereNorLeaks) {
  AsioClient owner("host");
  AsioClient other("other");
  ASSERT_TRUE(owner.CreateBuffers(kStereoInAndOut, kRings, nullptr).ok);
  EXPECT_EQ(sim::MmUserMappingCount(owner.Process()), kRings);
  // The other process holds the owner's file, so its last reference, and the close, go there.
  PVOID file = nullptr;
  {
    sim::ProcessScope scope(owner.Process());
    // Takes a reference of the test's own, so the file object can be given a second handle in the
    // other process.
    ASSERT_EQ(ObReferenceObjectByHandle(owner.Device(), 0, *IoFileObjectType, KernelMode, &file, nullptr),
              STATUS_SUCCESS);
  }
  HANDLE borrowed = nullptr;
  ASSERT_EQ(sim::ObInsertHandle(other.Process(), file, GENERIC_READ | GENERIC_WRITE, false, &borrowed),
            STATUS_SUCCESS);
  // Dropped at once. Kept longer, it would be the last reference, and the close would not happen
  // where the borrowed handle is closed.
  ObDereferenceObject(file);
  // The owner's last handle: the rings go at once, in the process they are mapped into.
  owner.CloseDevice();
  // The rings are gone although the file object lives on through the borrowed handle, so freeing
  // them does not wait for the last reference.
  EXPECT_EQ(sim::MmUserMappingCount(owner.Process()), 0u);
  ULONG inUse = 1;
  other.Control(IOCTL_ASIO_GET_IN_USE, nullptr, 0, &inUse, 4);
  EXPECT_EQ(inUse, 0u);
  {
    sim::ProcessScope scope(other.Process());
    // Now the last reference goes, in a process that never had the rings mapped. The driver has to
    // cope with finding nothing left to free.
    EXPECT_TRUE(CloseHandle(borrowed));
  }
  EXPECT_EQ(sim::MmUserMappingCount(other.Process()), 0u);
  // The device is free for the next owner.
  EXPECT_TRUE(other.CreateBuffers(kStereoInAndOut, kRings, nullptr).ok);
}

TEST_F(AsioInterfaceTest, AClientThatEndsWithoutClosingLeavesNothingBehind) {
  AsioClient client("host");
  HANDLE dataReady = client.NewEvent(false);
  ASSERT_TRUE(client.CreateBuffers(kStereoInAndOut, kRings, nullptr).ok);
  ASSERT_TRUE(client.PassEvent(IOCTL_ASIO_START, dataReady).ok);
  sim::RunFor(sim::Ms(20));
  client.EndProcess();  // its handles are closed by the exit, in its own context
  // Time runs on after the exit, so a tick still armed for the dead client would run into its
  // freed rings or event here.
  sim::RunFor(sim::Ms(20));
  AsioClient next("next");
  EXPECT_TRUE(next.CreateBuffers(kStereoInAndOut, kRings, nullptr).ok);
}

}  // namespace

namespace {

// Uses no fixture, since the machine goes away in the middle of the test and the counts taken in
// TearDown would have nothing to compare with.
TEST(AsioRemovalTest, RemovingTheDeviceUnderAStreamingClientStopsAndFreesItsRings) {
  auto machine = asio_test::BootAsioBoard();
  AsioClient client("host");
  ASSERT_TRUE(client.CreateBuffers(kStereoInAndOut, kRings, nullptr).ok);
  HANDLE dataReady = client.NewEvent(false);
  ASSERT_TRUE(client.PassEvent(IOCTL_ASIO_START, dataReady).ok);
  sim::RunFor(sim::Ms(20));
  // Destroys the machine while the client still streams and holds its handle open. The rings must
  // be unmapped by the removal itself, before any close.
  machine.reset();
  EXPECT_EQ(sim::MmUserMappingCount(client.Process()), 0u);
  // Closing a handle to a device already removed must still succeed, which CloseDevice checks.
  client.CloseDevice();
  EXPECT_EQ(sim::PoolGuardReport(), "");
}

}  // namespace
