// Random control codes, lengths and contents from several clients, with the clients scribbling over the
// ring headers they can write, while the rings stream: nothing may crash, overrun a pool block or leak.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "driver/core/asio_private.h"
#include "driver/core/tests/asio_test_client.h"
#include "platform/kernel/mdl.h"
#include "platform/kernel/pool.h"
#include "platform/kernel/scheduler.h"
#include "platform/win32/sync.h"

namespace {

using asio_test::AsioClient;

// The board has four rings of two channels each. CREATE_BUFFERS takes only a reply buffer with one
// address for each ring, and Scribble takes this number of mappings as the sign that a whole set
// is in place.
constexpr ULONG kRings = 4;
constexpr ULONG kCodes[] = {
    IOCTL_ASIO_GET_DEVICE_NAME,  IOCTL_ASIO_GET_CHANNELS,      IOCTL_ASIO_GET_CHANNEL_INFO,
    IOCTL_ASIO_GET_SAMPLE_TYPES, IOCTL_ASIO_GET_LATENCY_LIST,  IOCTL_ASIO_SET_NOTIFY_EVENT,
    IOCTL_ASIO_GET_IN_USE,       IOCTL_ASIO_SET_SAMPLE_TYPE,   IOCTL_ASIO_SET_LATENCY,
    IOCTL_ASIO_GET_LATENCIES,    IOCTL_ASIO_GET_SAMPLE_RATE,   IOCTL_ASIO_CAN_SAMPLE_RATE,
    IOCTL_ASIO_SET_SAMPLE_RATE,  IOCTL_ASIO_GET_BUFFER_SIZE,   IOCTL_ASIO_CREATE_BUFFERS,
    IOCTL_ASIO_DISPOSE_BUFFERS,  IOCTL_ASIO_START,             IOCTL_ASIO_STOP,
    IOCTL_ASIO_CLEAR_NOTIFY_EVENT};
// Latency indexes, sample type codes, rates and an all-ones word, mixed so that a request often
// passes the range check of one control and fails that of another.
constexpr ULONG kValues[] = {0, 1, 2, 4, 8, 9, 16, 17, 18, 24, 27, 28, 44100, 48000, 96000, 192000, 0xFFFFFFFF};

struct FuzzClient {
  std::unique_ptr<AsioClient> client;
  HANDLE event = nullptr;
  std::vector<ULONG_PTR> rings;  // while mapped
};

// Holds the one generator behind all choices, so a seed fixes the whole run. One more or one fewer
// Pick anywhere shifts every later choice, and a failure noted by its request number then moves.
class Fuzzer {
 public:
  explicit Fuzzer(unsigned seed) : random_(seed) {}

  void Open(FuzzClient& slot, int index) {
    // Slot 2 is the 32-bit client, which brings four-byte handles and addresses into the mix. The
    // new client is built before the assignment would destroy an old one, so the caller resets the
    // slot first.
    slot.client = std::make_unique<AsioClient>(index == 2 ? "wow fuzz" : "fuzz", index == 2);
    slot.event = slot.client->NewEvent(Pick(2) == 0);
    slot.rings.clear();
  }

  void Request(FuzzClient& slot) {
    const ULONG code = Pick(20) == 0 ? AsioControlCode(0x800 + Pick(24), Pick(4)) : kCodes[Pick(std::size(kCodes))];
    std::vector<BYTE> input(Pick(4) == 0 ? Pick(200) : Pick(64));
    for (BYTE& byte : input) byte = static_cast<BYTE>(random_());
    if (!input.empty() && Pick(2)) {
      // Plausible contents: a handle of the client, a known value, a small buffer request.
      const ULONG width = slot.client->Is32Bit() ? 4 : 8;
      // A 32-bit client passes just the low four bytes of the handle. When Pick(3) gives 0 these
      // codes fall through to the last branch and carry a known value in place of a handle.
      if ((code == IOCTL_ASIO_START || code == IOCTL_ASIO_SET_NOTIFY_EVENT) && Pick(3)) {
        input.assign(width, 0);
        std::memcpy(input.data(), &slot.event, width);
      } else if (code == IOCTL_ASIO_CREATE_BUFFERS && input.size() >= 8) {
        // Two times in three the count fits the entries behind the eight-byte header: 24 bytes of
        // input give (24 - 8) / 8 = 2. Otherwise it is random and may claim far more than the
        // input holds.
        const ULONG count = Pick(3) ? static_cast<ULONG>((input.size() - 8) / 8) : static_cast<ULONG>(random_());
        std::memcpy(input.data() + 4, &count, 4);
        for (size_t at = 8; at + 8 <= input.size(); at += 8) {
          // The direction may be 2 and the channel 4 or 5, which no ring has, so valid and invalid
          // entries mix in one request.
          const ULONG entry[2] = {Pick(3), Pick(6)};
          std::memcpy(input.data() + at, entry, 8);
        }
      } else if (input.size() >= 4) {
        const ULONG value = kValues[Pick(std::size(kValues))];
        std::memcpy(input.data(), &value, 4);
      }
    }
    ULONG outputLength = Pick(3) == 0 ? 0 : Pick(80);
    // Random lengths seldom hit the exact reply size, 16 bytes for the 32-bit client and 32 for
    // the others. Without this line few ring sets would be created.
    if (code == IOCTL_ASIO_CREATE_BUFFERS && Pick(2)) outputLength = kRings * (slot.client->Is32Bit() ? 4 : 8);
    std::vector<BYTE> output(outputLength);
    const auto reply = slot.client->Control(code, input.empty() ? nullptr : input.data(),
                                            static_cast<DWORD>(input.size()), output.empty() ? nullptr : output.data(),
                                            static_cast<DWORD>(output.size()));
    // The byte count may exceed the buffer, because a length query answers with the size it needs.
    // This ASSERT leaves only Request, so the test loop checks for a fatal failure itself.
    ASSERT_LE(reply.bytes, std::max<DWORD>(outputLength, 256));
    if (code == IOCTL_ASIO_CREATE_BUFFERS && reply.ok) {
      const ULONG width = slot.client->Is32Bit() ? 4 : 8;
      slot.rings.clear();
      for (ULONG i = 0; i < outputLength / width; ++i) {
        ULONGLONG address = 0;
        std::memcpy(&address, output.data() + i * width, width);
        slot.rings.push_back(static_cast<ULONG_PTR>(address));
      }
    }
    if (code == IOCTL_ASIO_DISPOSE_BUFFERS && reply.ok) slot.rings.clear();
    if (code == IOCTL_ASIO_CREATE_BUFFERS && reply.ok) ++ringSets;
  }

  // Random values in the ring headers, which the client may write.
  void Scribble(FuzzClient& slot) {
    // Recorded addresses can outlive their views, so the process must still have a full set mapped
    // before anything is written through them.
    if (slot.rings.empty() || sim::MmUserMappingCount(slot.client->Process()) != kRings) return;
    auto* header = reinterpret_cast<ULONG*>(slot.rings[Pick(slot.rings.size())]);
    for (int i = 0; i < 10; ++i) header[i] = Pick(2) ? static_cast<ULONG>(random_()) : kValues[Pick(std::size(kValues))];
    ++scribbles;
  }

  // n must not be zero; callers pass constants or the size of a container that is not empty.
  ULONG Pick(size_t n) { return static_cast<ULONG>(random_() % n); }

  int ringSets = 0;
  int scribbles = 0;

 private:
  std::mt19937 random_;
};

TEST(AsioFuzzTest, RandomRequestsAndRingHeadersNeitherCrashNorCorruptPool) {
  auto machine = asio_test::BootAsioBoard();
  // Taken after the boot, so the driver's standing allocations cancel out at the end.
  const size_t baseline = sim::PoolLiveTotal();
  Fuzzer fuzzer(19);
  FuzzClient slots[3];
  for (int i = 0; i < 3; ++i) fuzzer.Open(slots[i], i);

  constexpr int kRequests = 100000;
  for (int n = 0; n < kRequests; ++n) {
    const int index = static_cast<int>(fuzzer.Pick(3));
    FuzzClient& slot = slots[index];
    fuzzer.Request(slot);
    if (::testing::Test::HasFatalFailure()) return;
    if (fuzzer.Pick(3) == 0) fuzzer.Scribble(slot);
    // Lets 0 to 5 ms of virtual time pass between batches of 64 requests, so ticks meet whatever
    // state the requests left.
    if (n % 64 == 0) sim::RunFor(sim::Ms(fuzzer.Pick(6)));
    if (fuzzer.Pick(2000) == 0) {
      slot.client.reset();  // its exit closes the device and the event
      fuzzer.Open(slot, index);
    }
    if (n % 10000 == 0) {
      ASSERT_EQ(sim::PoolGuardReport(), "") << "after request " << n;
    }
  }
  // The run reached the streaming paths, not only the refusals.
  EXPECT_GT(fuzzer.ringSets, 50);
  EXPECT_GT(fuzzer.scribbles, 500);
  // The clients must be gone before the counts are compared, since what their sessions still hold
  // would look like a leak.
  for (FuzzClient& slot : slots) slot.client.reset();
  EXPECT_EQ(sim::PoolGuardReport(), "");
  EXPECT_EQ(sim::PoolLiveTotal(), baseline) << sim::PoolLeakReport();
  EXPECT_EQ(sim::MmUserMappingCount(nullptr), 0u);
}

}  // namespace
