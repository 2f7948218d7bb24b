// The capture and pass-through wave streams, driven by the audio client through the port as the system's
// audio engine drives them.
#include "driver/core/wave_stream_capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "driver/core/driver_entry.h"
#include "driver/core/tests/core_test_machine.h"
#include "driver/core/tests/wave_test_support.h"
#include "driver/core/wave_stream_exclusive.h"
#include "platform/hw/audio_io.h"
#include "platform/kernel/pool.h"
#include "platform/kernel/scheduler.h"
#include "platform/portcls/audio_client.h"
#include "platform/testing/sine_fit.h"

namespace {

using wave_test::Extensible;
using wave_test::LeftChannel16;
using wave_test::Plain;

// The two endpoint numbers index the filters recorded at boot, so they depend on the order in
// which the endpoints come up.
constexpr ULONG kSpdif = 2;
constexpr ULONG kRecord = 3;
constexpr UCHAR kRearMicPin = 0x1a;
constexpr UCHAR kSpdifConverter = 0x07;
constexpr double kToneHz = 1000.0;

// Counts the services the port is asked for on a service group.
class ServiceCounter final : public CUnknown, public IServiceSink {
 public:
  ServiceCounter() : CUnknown(nullptr) {}
  DECLARE_STD_UNKNOWN();
  void RequestService() override { ++requests; }
  ULONG requests = 0;
};

NTSTATUS ServiceCounter::NonDelegatingQueryInterface(REFIID iid, PVOID* object) {
  // The cast comes first because the class has two bases: the caller must get the address of the
  // IServiceSink part, not that of the object. Other interface ids go to the base class.
  if (iid == IID_IServiceSink) return PcAnswerInterface(static_cast<IServiceSink*>(this), object);
  return CUnknown::NonDelegatingQueryInterface(iid, object);
}

class CaptureStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    machine_ = wave_test::BootWithRecordedFilters();
    // The amplitude of 0.5 is the reference for the gain check on the fitted sine, so the two must
    // change together.
    machine_->Codec().SetSource(kRearMicPin, std::make_shared<sim::hw::ToneSource>(kToneHz, 0.5));
  }
  void TearDown() override {
    // Set here only when a test stopped before its own release. A test that releases the voice
    // itself must null the pointer, or it would be released twice.
    if (voice_) static_cast<CFxUnknown*>(voice_)->Release();
    machine_.reset();
    wave_test::Filters().clear();
    SetEndpointMiniportCreators(nullptr, nullptr);
    // The pool is checked last: anything the voice or the machine still holds would be reported as
    // a leak.
    EXPECT_EQ(sim::PoolLeakReport(), "");
  }
  CKernelLibWaveCyclic* Filter(ULONG endpoint) { return wave_test::Filters()[endpoint]; }
  // Fills in what both directions need and leaves pinId at its default, so a pass-through test has
  // to set the pin itself before it opens the client.
  sim::AudioClientOptions Options(ULONG endpoint, std::vector<BYTE> format, bool capture) {
    PWSTR name = nullptr;
    EXPECT_EQ(Filter(endpoint)->GetSubdeviceName(&name), STATUS_SUCCESS);
    sim::AudioClientOptions options;
    options.capture = capture;
    options.referenceString = name;
    options.format = std::move(format);
    return options;
  }
  // A stream made as the port makes it, with its DMA channel and service group released at once.
  NTSTATUS NewStream(ULONG endpoint, ULONG pin, std::vector<BYTE> format, IMiniportWaveCyclicStream** stream) {
    // Both start null so that the releases below also work after a refused call that handed
    // nothing out.
    PDMACHANNEL dma = nullptr;
    PSERVICEGROUP group = nullptr;
    // The direction follows from the endpoint: kRecord captures, any other endpoint renders.
    const NTSTATUS status = Filter(endpoint)->NewStream(stream, nullptr, NonPagedPool, pin, endpoint == kRecord,
                                                        reinterpret_cast<PKSDATAFORMAT>(format.data()), &dma, &group);
    if (dma) dma->Release();
    if (group) group->Release();
    return status;
  }

  std::unique_ptr<core_test::CoreMachine> machine_;
  wave_test::RampVoice* voice_ = nullptr;
};

// The client asks for 48 kHz 16 bits at each hardware rate, so the stream converts in every pass,
// at 48 kHz too, where 24-bit samples in 32-bit containers become 16-bit ones.
TEST_F(CaptureStreamTest, AMicrophoneToneReachesTheClientGaplessAtEveryHardwareRate) {
  for (DWORD rate : {44100u, 48000u, 96000u, 192000u}) {
    SCOPED_TRACE(rate);
    ASSERT_EQ(Filter(kRecord)->SetCurrentFormat(Extensible(2, rate, 32, 24)), STATUS_SUCCESS);
    std::unique_ptr<sim::AudioClient> client;
    ASSERT_EQ(sim::AudioClient::Open(
                  Options(kRecord, sim::MakeAudioFormat(sim::FormatRecord::WaveFormatEx, WAVE_FORMAT_PCM, 48000, 16, 2),
                          true),
                  &client),
              STATUS_SUCCESS);
    auto* counter = new (NonPagedPool) ServiceCounter;
    // This reference keeps the counter alive after RemoveMember, as its count is read after that.
    counter->NonDelegatingAddRef();
    // Joined before the capture starts, so that the first deliveries are counted too.
    ASSERT_EQ(Filter(kRecord)->StreamServiceGroup()->AddMember(counter), STATUS_SUCCESS);
    sim::hw::MemoryRecorder recorder;
    ASSERT_EQ(client->StartCapture(&recorder), STATUS_SUCCESS);
    sim::RunFor(sim::Seconds(10));
    EXPECT_EQ(client->Stop(), STATUS_SUCCESS);
    Filter(kRecord)->StreamServiceGroup()->RemoveMember(counter);
    // A notification per delivery: one every 2 ms, and a second one where a service wraps at the ring's end.
    EXPECT_GE(counter->requests, 4950u);
    // Ten seconds of 2 ms deliveries make 5000 requests. The lower bound forgives 50 for the
    // start; this one leaves 400 for the extra requests at the ring's end.
    EXPECT_LE(counter->requests, 5400u);
    counter->NonDelegatingRelease();
    // The filter serves one capture stream at a time, so this client must be gone before the next
    // rate opens its own.
    client.reset();

    const std::vector<float> left = LeftChannel16(recorder.Data());
    EXPECT_GE(left.size(), 48000u * 10 - 4800) << "ten seconds less the start-up";
    // Skips the silence before the tone, up to the first sample at a tenth of its amplitude. That
    // must come within 4800 samples, 100 ms at 48 kHz; the fit then starts another 10 ms later.
    size_t first = 0;
    while (first < left.size() && std::fabs(left[first]) < 0.05f) ++first;
    ASSERT_LT(first, 4800u);
    // One sine of the source's frequency over the whole capture: a lost or repeated block breaks its phase.
    const sim::testing::SineFit fit = sim::testing::FitSine(left, first + 480, kToneHz / 48000.0);
    // The microphone settings take 96 kHz down to 48 kHz and back: two rate stages of 0.1 dB ripple each.
    EXPECT_NEAR(20.0 * std::log10(fit.amplitude / 0.5), 0.0, 0.2);
    EXPECT_LT(fit.thdPlusNoiseDb, -75.0);
  }
}

// The hardware runs at 48000 * 8 = 384000 bytes per second. The last case, 96000 * 4, gives the
// same number from different samples, so comparing byte rates alone would wrongly skip the
// conversion.
TEST_F(CaptureStreamTest, TheStreamConvertsWhenTheBytesDifferNotWhenTheByteRatesDo) {
  ASSERT_EQ(Filter(kRecord)->SetCurrentFormat(Extensible(2, 48000, 32, 24)), STATUS_SUCCESS);
  const struct {
    const char* name;
    std::vector<BYTE> format;
    bool converting;
  } cases[] = {
      {"the hardware's format",
       sim::MakeAudioFormat(sim::FormatRecord::Extensible, WAVE_FORMAT_PCM, 48000, 32, 2, 24), false},
      {"16 bits", sim::MakeAudioFormat(sim::FormatRecord::WaveFormatEx, WAVE_FORMAT_PCM, 48000, 16, 2), true},
      {"96 kHz 16 bits, the same byte rate",
       sim::MakeAudioFormat(sim::FormatRecord::WaveFormatEx, WAVE_FORMAT_PCM, 96000, 16, 2), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    IMiniportWaveCyclicStream* stream = nullptr;
    ASSERT_EQ(NewStream(kRecord, 0, c.format, &stream), STATUS_SUCCESS);
    // The downcast relies on pin 0 of the capture filter making this class of stream.
    EXPECT_EQ(static_cast<CMiniportWaveStreamCapture*>(stream)->Converting(), c.converting);
    IMiniportWaveCyclicStream* second = nullptr;
    // Asked for while the first stream is still held. The release at the end of the pass is what
    // lets the next case succeed.
    EXPECT_EQ(NewStream(kRecord, 0, c.format, &second), STATUS_INSUFFICIENT_RESOURCES) << "one at a time";
    EXPECT_EQ(second, nullptr);
    ULONG framing = 0;
    // A request for 20 ms is answered with 10 ms, and the framing is the bytes of that period in
    // the stream's own format: 192000 / 100 = 1920 for 48 kHz 16-bit stereo.
    EXPECT_EQ(stream->SetNotificationFreq(20, &framing), 10u);
    // The wave format lies directly behind the KSDATAFORMAT header in the same buffer.
    const auto* wave = reinterpret_cast<const WAVEFORMATEX*>(c.format.data() + sizeof(KSDATAFORMAT));
    EXPECT_EQ(framing, wave->nAvgBytesPerSec / 100);
    stream->Release();
  }
}

TEST_F(CaptureStreamTest, AHardwareFormatChangeAttachesTheRunningStreamAgainInTheNewFormat) {
  // The same format as the stream's, so that it starts without conversion and the later change has
  // to switch conversion on.
  ASSERT_EQ(Filter(kRecord)->SetCurrentFormat(Plain(2, 48000, 16)), STATUS_SUCCESS);
  IMiniportWaveCyclicStream* stream = nullptr;
  ASSERT_EQ(NewStream(kRecord, 0, sim::MakeAudioFormat(sim::FormatRecord::WaveFormatEx, WAVE_FORMAT_PCM, 48000, 16, 2),
                      &stream),
            STATUS_SUCCESS);
  auto* capture = static_cast<CMiniportWaveStreamCapture*>(stream);
  EXPECT_FALSE(capture->Converting());
  // There is no port here, so the test walks the stream through the states itself, one step at a
  // time up to RUN.
  for (KSSTATE state : {KSSTATE_ACQUIRE, KSSTATE_PAUSE, KSSTATE_RUN}) ASSERT_EQ(stream->SetState(state), STATUS_SUCCESS);
  sim::RunFor(sim::Ms(20));
  ULONG before = 0;
  stream->GetPosition(&before);
  EXPECT_NE(before, 0u);

  ASSERT_EQ(Filter(kRecord)->SetCurrentFormat(Extensible(2, 96000, 32, 24)), STATUS_SUCCESS);
  // The new format is set on the filter first; this call then makes the running stream take it up,
  // without a stop or a new stream.
  EXPECT_EQ(Filter(kRecord)->PhysicalCapture()->NotifyFormatChange(0), STATUS_SUCCESS);
  EXPECT_EQ(capture->HardwareFormat().Format.nSamplesPerSec, 96000u);
  EXPECT_TRUE(capture->Converting());
  // Read right after the change, so that the distance below covers only data delivered in the new
  // hardware format.
  ULONG changed = 0;
  stream->GetPosition(&changed);
  // The client format is unchanged, so 40 ms are 40 * 192 = 7680 bytes. That is less than the
  // 9600-byte ring, so one modulo is enough to undo a wrap. The check accepts 5760 to 7680 bytes.
  sim::RunFor(sim::Ms(40));
  ULONG after = 0;
  stream->GetPosition(&after);
  // 40 ms of 48 kHz stereo, less the new client's start.
  EXPECT_NEAR(double((after + 9600 - changed) % 9600), 7680.0 - 960.0, 960.0) << "data keeps coming";
  EXPECT_EQ(stream->SetState(KSSTATE_PAUSE), STATUS_SUCCESS);
  EXPECT_EQ(capture->SetContentId(1, nullptr), STATUS_INVALID_PARAMETER);
  stream->Release();
}

TEST_F(CaptureStreamTest, AStreamAtARateTheHardwareLacksIsRefusedWithoutAHang) {
  std::unique_ptr<sim::AudioClient> client;
  const NTSTATUS status = sim::AudioClient::Open(
      Options(kRecord, sim::MakeAudioFormat(sim::FormatRecord::WaveFormatEx, WAVE_FORMAT_PCM, 16000, 16, 2), true),
      &client);
  EXPECT_FALSE(NT_SUCCESS(status));
  EXPECT_EQ(client, nullptr);
  // Time passes after the refusal, so that anything the failed open left running would get its
  // turn before the filter is used again.
  sim::RunFor(sim::Ms(50));
  // The filter is still free for a stream it can serve.
  ASSERT_EQ(sim::AudioClient::Open(
                Options(kRecord, sim::MakeAudioFormat(sim::FormatRecord::WaveFormatEx, WAVE_FORMAT_PCM, 48000, 16, 2),
                        true),
                &client),
            STATUS_SUCCESS);
}

TEST_F(CaptureStreamTest, PassThroughBytesReachTheDmaBufferVerbatimOverThePhysicalRenderStream) {
  CKernelLibWaveCyclic* spdif = Filter(kSpdif);
  ASSERT_EQ(wave_test::StartEngine(spdif, Plain(2, 48000, 16)), STATUS_SUCCESS);
  // The voice gives the physical render stream something other than silence to play, which the
  // last check needs to tell that it is master again.
  voice_ = wave_test::ConnectRampVoice(spdif, 48000);
  ASSERT_NE(voice_, nullptr);
  auto recorder = wave_test::RecordConverter(*machine_, kSpdifConverter);
  sim::RunFor(sim::Ms(50));

  sim::AudioClientOptions options = Options(
      kSpdif, sim::MakeAudioFormat(sim::FormatRecord::WaveFormatEx, WAVE_FORMAT_DOLBY_AC3_SPDIF, 48000, 16, 2), false);
  options.pinId = CMiniportWaveStreamExclusive::kPin;
  std::unique_ptr<sim::AudioClient> client;
  ASSERT_EQ(sim::AudioClient::Open(options, &client), STATUS_SUCCESS);
  // Half a second at 192000 bytes per second. The 700 ms run below leaves 200 ms for the start.
  std::vector<BYTE> burst(192000 / 2);
  // Neighbouring bytes differ (1, 14, 27 and so on), so a shifted, scaled or mixed sample would
  // not compare equal.
  for (size_t i = 0; i < burst.size(); ++i) burst[i] = static_cast<BYTE>(i * 13 + 1);
  sim::BufferSource source(burst);
  // Drops the ramp recorded so far; the search should see only what plays from here on.
  recorder->Clear();
  ASSERT_EQ(client->StartRender(&source), STATUS_SUCCESS);
  sim::RunFor(sim::Ms(700));
  EXPECT_EQ(client->Stop(), STATUS_SUCCESS);
  client.reset();

  const std::vector<BYTE> heard = recorder->Data();
  // The burst begins at an unknown place in the recording, so its first 64 bytes are used to find
  // it.
  const auto start = std::search(heard.begin(), heard.end(), burst.begin(), burst.begin() + 64);
  ASSERT_NE(start, heard.end()) << "the burst's first bytes reached the jack";
  // Must stop the test when it fails: std::equal reads burst.size() bytes from start without
  // knowing where the recording ends.
  ASSERT_GE(size_t(heard.end() - start), burst.size());
  EXPECT_TRUE(std::equal(burst.begin(), burst.end(), start)) << "every byte as the client wrote it";

  // The physical render stream is master again.
  recorder->Clear();
  sim::RunFor(sim::Ms(100));
  const std::vector<BYTE> after = recorder->Data();
  ASSERT_FALSE(after.empty());
  EXPECT_NE(std::count(after.begin(), after.end(), BYTE(0)), std::ptrdiff_t(after.size())) << "the ramp plays";
  static_cast<CFxUnknown*>(voice_)->Release();
  // Nulled so that TearDown does not release the voice again.
  voice_ = nullptr;
  wave_test::StopEngine(spdif);
}

TEST_F(CaptureStreamTest, UnderAHigherMasterThePassThroughStreamOnlyPacesAndNotifiesEveryTenMs) {
  CKernelLibWaveCyclic* spdif = Filter(kSpdif);
  auto recorder = wave_test::RecordConverter(*machine_, kSpdifConverter);
  wave_test::FrameCounter asio;
  ICyclicStreamControl* control = wave_test::ControlOf(spdif->StreamEngine());
  WAVEFORMATEXTENSIBLE asioFormat = Plain(2, 48000, 16);
  ASSERT_EQ(control->Open(kPriorityAsio, &asioFormat.Format, kPeriodAsio, &wave_test::FrameCounter::Callback,
                          &asio, &asio.client),
            STATUS_SUCCESS);
  ULONG period = 0;
  // The ASIO client is running before the pass-through client opens, so the stream finds a master
  // of higher priority from its start.
  ASSERT_EQ(control->Start(asio.client->registration, 0, &period), STATUS_SUCCESS);

  // 44.1 kHz under a 48 kHz master: the stream's bytes advance by its own byte rate.
  sim::AudioClientOptions options = Options(
      kSpdif, sim::MakeAudioFormat(sim::FormatRecord::WaveFormatEx, WAVE_FORMAT_DOLBY_AC3_SPDIF, 44100, 16, 2), false);
  options.pinId = CMiniportWaveStreamExclusive::kPin;
  std::unique_ptr<sim::AudioClient> client;
  ASSERT_EQ(sim::AudioClient::Open(options, &client), STATUS_SUCCESS);
  auto* counter = new (NonPagedPool) ServiceCounter;
  counter->NonDelegatingAddRef();
  ASSERT_EQ(spdif->PassThroughServiceGroup()->AddMember(counter), STATUS_SUCCESS);
  // One second of the stream: 44100 * 4 bytes.
  std::vector<BYTE> burst(176400);
  for (size_t i = 0; i < burst.size(); ++i) burst[i] = static_cast<BYTE>(i * 13 + 1);
  sim::BufferSource source(burst);
  recorder->Clear();
  ASSERT_EQ(client->StartRender(&source), STATUS_SUCCESS);
  sim::RunFor(sim::Seconds(1));
  // Left before the client stops, so the count covers just the running second.
  spdif->PassThroughServiceGroup()->RemoveMember(counter);
  // 10 ms of this stream are 1764 bytes. Pacing by the master's 192000 bytes per second would give
  // about 109 requests, outside the tolerance.
  EXPECT_NEAR(double(counter->requests), 100.0, 3.0) << "once per 10 ms of the stream's bytes";
  counter->NonDelegatingRelease();
  // The port took about a second of data, as the stream's position moved on.
  EXPECT_NEAR(double(client->BytesTransferred()), 176400.0, 176400.0 * 0.1);
  const std::vector<BYTE> heard = recorder->Data();
  // The reverse of the search in the pass-through test above: getting the end iterator back means
  // that the pattern was not found.
  EXPECT_EQ(std::search(heard.begin(), heard.end(), burst.begin(), burst.begin() + 64), heard.end())
      << "nothing of the stream reaches the jack while another client is master";
  EXPECT_EQ(client->Stop(), STATUS_SUCCESS);
  // The pass-through client goes first, while its master still runs; then the ASIO registration is
  // stopped, closed and its interface released, the reverse of how they were set up.
  client.reset();
  ASSERT_EQ(control->Stop(asio.client->registration, 0, 0), STATUS_SUCCESS);
  ASSERT_EQ(control->Close(asio.client->registration), STATUS_SUCCESS);
  control->Release();
}

}  // namespace
