/*
 * Drives the playback stream of the speaker filter and checks its ring buffer, its timing and what
 * reaches the codec. The tests that play use the full path: a ramp voice feeds the engine, the
 * engine's periods fill the ring, and the stream's client moves the ring's data to the converter,
 * where a recorder may listen. The pull test leaves the engine out and calls the stream's steps by
 * hand with a scripted source. Positions and period counters carry on between steps, so the tests
 * take a baseline and compare differences. The engine has to be started before a voice is
 * connected, and the voice goes before the engine stops.
 */
#include "driver/core/phys_render.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "driver/core/driver_entry.h"
#include "driver/core/tests/core_test_machine.h"
#include "driver/core/tests/wave_test_support.h"
#include "driver/core/wave_miniport.h"
#include "driver/engine/fx_engine.h"
#include "driver/engine/fx_render_node.h"
#include "platform/hw/audio_io.h"
#include "platform/kernel/pool.h"
#include "platform/kernel/scheduler.h"
#include "platform/kernel/thread.h"

namespace {

using wave_test::Extensible;
using wave_test::Plain;

constexpr ULONG kSpeaker = 0;
constexpr UCHAR kSpeakerFrontConverter = 0x02;

// A pull source for the physical stream alone: each render writes `fill` into the staging buffer and
// reports `reported` bytes with `status`.
class ScriptedPull final : public wave_test::PullSource {
 public:
  NTSTATUS Render(void* buffer, ULONG bufferBytes, ULONG* written) override {
    // The whole staging buffer is filled even when fewer bytes or a failure are reported, so data
    // that is copied without permission shows up in the ring as 0x5A.
    std::memset(buffer, fill, bufferBytes);
    *written = reported;
    return status;
  }
  BYTE fill = 0x5A;
  ULONG reported = 0;
  NTSTATUS status = STATUS_SUCCESS;
};

class PhysRenderTest : public ::testing::Test {
 protected:
  void SetUp() override { machine_ = wave_test::BootWithRecordedFilters(); }
  void TearDown() override {
    // voice_ is still set here only if a test ended before StopRamp. It has to go before the
    // machine whose engine it is connected to.
    if (voice_) static_cast<CFxUnknown*>(voice_)->Release();
    machine_.reset();
    wave_test::Filters().clear();
    SetEndpointMiniportCreators(nullptr, nullptr);
    EXPECT_EQ(sim::PoolLeakReport(), "");
  }
  CKernelLibWaveCyclic* Speaker() { return wave_test::Filters()[kSpeaker]; }
  CPhysRender* Render() { return static_cast<CPhysRender*>(Speaker()->PhysicalRender()); }
  CFilterHost* Host() {
    PVOID host = nullptr;
    EXPECT_EQ(Speaker()->QueryInterface(IID_IFxHost, &host), STATUS_SUCCESS);
    // The reference is given back at once, so callers borrow the host from the filter and must not
    // release it.
    static_cast<IFxHost*>(host)->Release();
    // The untyped pointer goes back to the interface that was asked for before it is cast to the
    // class. A direct cast would give a wrong address if the interface doesn't lie at the start of
    // the object.
    return static_cast<CFilterHost*>(static_cast<IFxHost*>(host));
  }
  ULONG EnginePeriods() {
    auto* engine = static_cast<CFxEngine*>(Speaker()->Engine());
    // Without a render node there are no periods, so the count is 0 and no null pointer is
    // followed.
    return engine->graph.RenderNode() ? engine->graph.RenderNode()->Periods() : 0;
  }
  void StartRamp(const WAVEFORMATEXTENSIBLE& format) {
    ASSERT_EQ(wave_test::StartEngine(Speaker(), format), STATUS_SUCCESS);
    voice_ = wave_test::ConnectRampVoice(Speaker(), format.Format.nSamplesPerSec);
    ASSERT_NE(voice_, nullptr);
  }
  void StopRamp() {
    // Undoes StartRamp in reverse. Clearing voice_ keeps TearDown from releasing it a second time.
    static_cast<CFxUnknown*>(voice_)->Release();
    voice_ = nullptr;
    wave_test::StopEngine(Speaker());
  }

  std::unique_ptr<core_test::CoreMachine> machine_;
  wave_test::RampVoice* voice_ = nullptr;
};

// The size is a number of frames chosen by rate, times the frame size. Stereo 16-bit at 48000 Hz
// has 2048 frames of 4 bytes, 8192 in all, and 8000 Hz has 512 frames, 2048 bytes. The calculation
// needs just the format, so no machine is booted.
TEST(PhysRenderRing, RingHoldsWholeBlocksOfTheRate) {
  const struct {
    WAVEFORMATEXTENSIBLE format;
    ULONG bytes;
  } cases[] = {
      {Plain(2, 44100, 16), 8192},        {Plain(2, 48000, 16), 2048 * 4},  {Plain(2, 8000, 16), 2048},
      {Plain(2, 11025, 16), 512 * 4},     {Plain(8, 96000, 32), 4096 * 32}, {Plain(2, 88200, 16), 4096 * 4},
      {Plain(8, 192000, 32), 8704 * 32},  {Plain(2, 176400, 16), 8192 * 4},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CPhysRender::RingBytesFor(c.format.Format), c.bytes) << c.format.Format.nSamplesPerSec;
  }
}

TEST_F(PhysRenderTest, RenderedRampReachesTheCodecSampleExact) {
  for (DWORD rate : {48000u, 44100u}) {
    SCOPED_TRACE(rate);
    // The recorder is in place before the ramp starts, so that the first frame of the ramp is
    // caught.
    auto recorder = wave_test::RecordConverter(*machine_, kSpeakerFrontConverter);
    StartRamp(Plain(2, rate, 16));
    sim::RunFor(sim::Ms(1000));
    const std::vector<BYTE> data = recorder->Data();
    StopRamp();

    std::vector<SHORT> samples(data.size() / 2);
    std::memcpy(samples.data(), data.data(), samples.size() * 2);
    const size_t frames = samples.size() / 2;
    // 95 percent of a second must have arrived, at 48000 Hz at least 45600 frames.
    EXPECT_GE(frames, rate - rate / 20) << "one second of frames reached the jack";
    // The first nonzero left sample is taken as step 0 of the ramp, and the expected values are
    // counted from there.
    size_t first = 0;
    while (first < frames && samples[2 * first] == 0) ++first;
    // Start-up latency: the ring's write lead, the 50 ms DMA buffer and a few stream-engine passes.
    EXPECT_LT(first, rate / 10);
    size_t exact = 0;
    for (size_t n = first; n < frames; ++n, ++exact) {
      const SHORT expected = SHORT(wave_test::RampValue(ULONG(n - first)));
      // The right channel carries the left one negated, so swapped or shifted channels also end
      // the run.
      if (samples[2 * n] != expected || samples[2 * n + 1] != -expected) break;
    }
    // The sum reaches the frame count only if the loop ran to the end. One lost, repeated or
    // altered frame stops it early, and `exact` then tells where.
    EXPECT_EQ(first + exact, frames) << "the ramp broke at frame " << exact;
  }
}

TEST_F(PhysRenderTest, ABusyFilterSkipsItsPeriodAlsoOnTheOwnerThread) {
  StartRamp(Plain(2, 48000, 16));
  sim::RunFor(sim::Ms(100));
  const ULONG running = EnginePeriods();
  // 100 ms hold about 50 periods of 2 ms; the limit leaves room for start-up.
  EXPECT_GT(running, 30u);

  for (bool ownerThread : {false, true}) {
    SCOPED_TRACE(ownerThread ? "DPC on the owner thread" : "DPC on its own processor");
    // The timer DPC now runs on the very thread that holds the set-up scope. A lock that its owner
    // may take again would let the period through here, though it holds off another processor.
    if (ownerThread) sim::SetDpcHostThread(Render()->TimerDpc(), KeGetCurrentThread());
    const ULONG skippedBefore = Host()->PeriodsSkipped();
    const ULONG before = EnginePeriods();
    {
      // The scope marks the filter as busy until the closing brace. About 10 periods fall due in
      // the 20 ms; at least 9 must be counted as skipped and none may run.
      CKernelLibWaveCyclic::SetupScope setup(*Speaker());
      sim::RunFor(sim::Ms(20));
      EXPECT_EQ(EnginePeriods(), before);
      EXPECT_GE(Host()->PeriodsSkipped() - skippedBefore, 9u);
    }
    sim::RunFor(sim::Ms(20));
    EXPECT_GT(EnginePeriods(), before) << "periods run again once the set-up is done";
    // The DPC's tie to this thread is undone before the voice and the engine are taken down.
    sim::SetDpcHostThread(Render()->TimerDpc(), nullptr);
  }
  StopRamp();
}

TEST_F(PhysRenderTest, AnotherMasterDrainsTheRingAndItsStopResetsThePositions) {
  StartRamp(Plain(2, 48000, 16));
  sim::RunFor(sim::Ms(100));
  // Positions wrap at the end of the ring, so one of them may be 0 at this moment by chance. The
  // sum shows that the stream has moved.
  EXPECT_NE(Render()->PlayPosition() + Render()->ReadPosition(), 0u);

  // An ASIO client of another byte rate takes the DMA engine: the ring drains one 2 ms period of our own
  // frames (96 frames, 384 bytes) for every region of the new master, and none of it reaches the jack.
  auto recorder = wave_test::RecordConverter(*machine_, kSpeakerFrontConverter);
  wave_test::FrameCounter asio;
  ICyclicStreamControl* control = wave_test::ControlOf(Speaker()->StreamEngine());
  WAVEFORMATEXTENSIBLE asioFormat = Extensible(2, 96000, 32, 24);
  ASSERT_EQ(control->Open(kPriorityAsio, &asioFormat.Format, kPeriodAsio, &wave_test::FrameCounter::Callback,
                          &asio, &asio.client),
            STATUS_SUCCESS);
  ULONG period = 0;
  ASSERT_EQ(control->Start(asio.client->registration, 0, &period), STATUS_SUCCESS);
  // The stream takes over the period of the new master, although its own format stays as it was.
  EXPECT_EQ(Render()->Period(), kPeriodAsio);
  const ULONG readBefore = Render()->ReadPosition();
  // No simulated time passes between reading the position and clearing the counter, so both
  // measure from the same moment.
  asio.regions = 0;
  recorder->Clear();
  sim::RunFor(sim::Ms(40));
  ASSERT_GT(asio.regions, 10u);
  // The read position wraps with the ring. From 1152, 20 regions of 384 bytes lead to 8832, which
  // is 640 in a ring of 8192.
  EXPECT_EQ(Render()->ReadPosition(), (readBefore + asio.regions * 384) % Render()->RingBytes());
  const std::vector<BYTE> heard = recorder->Data();
  ASSERT_FALSE(heard.empty());
  EXPECT_EQ(std::count(heard.begin(), heard.end(), BYTE(0)), std::ptrdiff_t(heard.size()));

  // The stop makes our stream master again, from the ring's start.
  ASSERT_EQ(control->Stop(asio.client->registration, 0, 0), STATUS_SUCCESS);
  // No time has run since the stop, so the reset must happen within the stop call itself.
  EXPECT_EQ(Render()->ReadPosition(), 0u);
  EXPECT_EQ(Render()->PlayPosition(), 0u);
  EXPECT_EQ(Render()->Period(), kPeriodStreams);
  ASSERT_EQ(control->Close(asio.client->registration), STATUS_SUCCESS);
  control->Release();
  StopRamp();
}

TEST_F(PhysRenderTest, TheStreamLeavesTheEngineWhileTheDeviceSleeps) {
  StartRamp(Plain(2, 48000, 16));
  sim::RunFor(sim::Ms(50));
  POWER_STATE state{};
  state.DeviceState = PowerDeviceD3;
  Speaker()->PowerChangeNotify(state);
  // The client is gone while the stream still counts as running. That is how the wake-up knows it
  // has to bring playback back.
  EXPECT_EQ(Render()->Client(), nullptr);
  EXPECT_TRUE(Render()->Running());
  const ULONG asleep = EnginePeriods();
  sim::RunFor(sim::Ms(50));
  EXPECT_EQ(EnginePeriods(), asleep) << "no tick while the device sleeps";

  state.DeviceState = PowerDeviceD0;
  Speaker()->PowerChangeNotify(state);
  ASSERT_NE(Render()->Client(), nullptr);
  // The new client is already running, without a further start from the test.
  EXPECT_TRUE(Render()->Client()->running);
  sim::RunFor(sim::Ms(50));
  EXPECT_GT(EnginePeriods(), asleep);
  StopRamp();
}

// A power notice of the state the filter is in, or of a state outside D0..D3, leaves the stream playing.
TEST_F(PhysRenderTest, PowerNoticesOfTheCurrentOrNoDeviceStateLeaveTheStreamPlaying) {
  StartRamp(Plain(2, 48000, 16));
  sim::RunFor(sim::Ms(20));
  // The value 1 is D0, the state the filter is in. 0 is the unspecified state, 5 is the end marker
  // of the enumeration, and 7 lies beyond it.
  for (ULONG value : {ULONG(PowerDeviceD0), 0u, 5u, 7u}) {
    POWER_STATE state{};
    state.DeviceState = static_cast<DEVICE_POWER_STATE>(value);
    Speaker()->PowerChangeNotify(state);
    ASSERT_NE(Render()->Client(), nullptr) << "state " << value;
    EXPECT_TRUE(Render()->Client()->running) << "state " << value;
    // A client marked as running could still have stalled, so the engine's periods must also go on
    // after each notice.
    const ULONG before = EnginePeriods();
    sim::RunFor(sim::Ms(20));
    EXPECT_GT(EnginePeriods(), before) << "state " << value;
  }
  StopRamp();
}

TEST_F(PhysRenderTest, CreateRenderSinkRefusesRatesChannelsAndASecondSink) {
  IFxUnknown* engine = Speaker()->Engine();
  const struct {
    const char* name;
    ULONG kind;
    WAVEFORMATEX format;
    NTSTATUS status;
  } cases[] = {
      {"32 kHz", 1, Plain(2, 32000, 16).Format, STATUS_UNSUCCESSFUL},
      {"5 channels", 1, Plain(5, 48000, 16).Format, STATUS_UNSUCCESSFUL},
      {"another kind", 2, Plain(2, 48000, 16).Format, STATUS_NOT_IMPLEMENTED},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The buffer is larger than a WAVEFORMATEX, and its zeroed tail gives defined bytes to code
    // that reads past the basic structure.
    UCHAR format[24] = {};
    std::memcpy(format, &c.format, sizeof c.format);
    IFxNode* sink = nullptr;
    EXPECT_EQ(Host()->CreateRenderSink(c.kind, engine, &sink, reinterpret_cast<WAVEFORMATEX*>(format)), c.status);
    // A refusal must leave the caller's pointer null, so that nobody releases a sink that was not
    // created.
    EXPECT_EQ(sink, nullptr);
  }
  ASSERT_EQ(wave_test::StartEngine(Speaker(), Plain(2, 48000, 16)), STATUS_SUCCESS);
  EXPECT_TRUE(Speaker()->EngineConfigured());
  UCHAR format[24] = {};
  const WAVEFORMATEX stereo = Plain(2, 48000, 16).Format;
  std::memcpy(format, &stereo, sizeof stereo);
  IFxNode* second = nullptr;
  // The format is the one the engine has just accepted, so the refusal is due to the sink that
  // already exists.
  EXPECT_EQ(Host()->CreateRenderSink(1, engine, &second, reinterpret_cast<WAVEFORMATEX*>(format)),
            STATUS_UNSUCCESSFUL);
  wave_test::StopEngine(Speaker());
  EXPECT_FALSE(Speaker()->RenderSinkReady()) << "the graph's teardown lets the sink go";
  EXPECT_EQ(Render()->Client(), nullptr);
}

TEST_F(PhysRenderTest, APullThatDeliversNothingLeavesTheRingAlone) {
  CPhysRender* render = Render();
  WAVEFORMATEXTENSIBLE format = Plain(2, 48000, 16);
  // The stream is set up without the engine and no simulated time runs in this test, so the ring
  // changes only through the explicit Process calls.
  ASSERT_EQ(render->Init(&format.Format), STATUS_SUCCESS);
  auto* pull = new ScriptedPull;
  // This is the test's own reference. It keeps the source alive after it is unbound, so that its
  // consumer can still be read.
  static_cast<CFxUnknown*>(pull)->AddRef();
  ASSERT_EQ(render->BindSource(IID_IFxPull, pull), STATUS_SUCCESS);
  EXPECT_EQ(render->BindSource(IID_IFxPull, pull), STATUS_UNSUCCESSFUL) << "one source at a time";
  EXPECT_EQ(render->BindSource(IID_IFxNode, pull), STATUS_UNSUCCESSFUL);
  ASSERT_EQ(render->Start(), S_OK);  // the position estimate starts now
  ASSERT_EQ(render->SetWriteLead(100), STATUS_SUCCESS);
  const ULONG write = render->WritePosition();
  // A lead of 100 frames at 4 bytes per frame puts the write position at byte 400.
  EXPECT_EQ(write, 400u);
  const std::vector<BYTE> silent(render->RingBytes(), 0);

  const struct {
    const char* name;
    ULONG reported;
    NTSTATUS status;
  } empty[] = {{"no bytes", 0, STATUS_SUCCESS}, {"a failed pull", 512, STATUS_UNSUCCESSFUL}};
  for (const auto& c : empty) {
    SCOPED_TRACE(c.name);
    // The failed pull still reports 512 bytes, which shows that the status counts and not the
    // number alone.
    pull->reported = c.reported;
    pull->status = c.status;
    EXPECT_EQ(render->Process(), STATUS_SUCCESS);
    EXPECT_EQ(render->WritePosition(), write);
    EXPECT_EQ(std::memcmp(render->Ring(), silent.data(), silent.size()), 0);
  }
  // A block that was rendered lands at the write position.
  pull->reported = 512;
  pull->status = STATUS_SUCCESS;
  EXPECT_EQ(render->Process(), STATUS_SUCCESS);
  // The block covers bytes 400 to 911 and the position moves to 912. The bytes at 399 and 912 must
  // still be 0, which would reveal a copy that is shifted or too long.
  EXPECT_EQ(render->WritePosition(), write + 512);
  EXPECT_EQ(render->Ring()[write - 1], 0);
  EXPECT_EQ(render->Ring()[write], 0x5A);
  EXPECT_EQ(render->Ring()[write + 511], 0x5A);
  EXPECT_EQ(render->Ring()[write + 512], 0);

  EXPECT_EQ(render->BindSource(IID_IFxPull, nullptr), STATUS_SUCCESS);
  // Unbinding must also clear the source's pointer back to the stream, because the source outlives
  // the connection.
  EXPECT_EQ(pull->consumer, nullptr);
  EXPECT_EQ(render->Close(), STATUS_SUCCESS);
  EXPECT_FALSE(render->Running()) << "closing stops a running stream first";
  static_cast<CFxUnknown*>(pull)->Release();
}

}  // namespace
