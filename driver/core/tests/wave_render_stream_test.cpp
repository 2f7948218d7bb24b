/*
 * Checks wave render streams on a simulated machine: a sine tone goes in through an audio client,
 * and the samples recorded at the speaker's front converter are compared for delay, level and
 * channel fold-down. One fixture boots the machine for each test and runs whole streams through
 * the client. A second fixture builds on it but calls NewStream itself, so that levels, buffers,
 * formats, states and 3D property requests can be tried on the stream object directly. Both depend
 * on release order: streams first, then the machine, then a pool leak report that must be empty. A
 * table test covers the decibel-to-gain conversion alone.
 */
#include "driver/core/wave_render_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <numbers>
#include <vector>

#include "driver/core/driver_entry.h"
#include "driver/core/tests/core_test_machine.h"
#include "driver/core/tests/wave_test_support.h"
#include "driver/core/wave_miniport.h"
#include "driver/engine/fx_engine.h"
#include "driver/voice3d/fx_pcm_voice.h"
#include "platform/kernel/pool.h"
#include "platform/kernel/scheduler.h"
#include "platform/portcls/audio_client.h"
#include "platform/portcls/ks_constants.h"

namespace {

constexpr ULONG kSpeaker = 0;
constexpr UCHAR kSpeakerFrontConverter = 0x02;

// A 1 kHz tone of 16-bit samples, the same on every channel times the channel's own factor.
std::vector<BYTE> Tone(ULONG rate, ULONG channels, double seconds, const std::vector<double>& levels) {
  // The product is cut to whole frames: 48000 Hz for 2.5 s in stereo gives 120000 frames, or
  // 480000 bytes.
  const size_t frames = size_t(rate * seconds);
  std::vector<BYTE> bytes(frames * channels * 2);
  auto* samples = reinterpret_cast<SHORT*>(bytes.data());
  for (size_t n = 0; n < frames; ++n) {
    const double x = std::sin(2 * std::numbers::pi * 1000.0 * double(n) / rate);
    // Levels must stay within -1 to 1 so that the product fits a SHORT. A negative level inverts
    // the tone, which lets a test tell channels apart by sign as well as size.
    for (ULONG c = 0; c < channels; ++c) samples[n * channels + c] = SHORT(std::lround(x * levels[c] * 32767));
  }
  return bytes;
}

// An odd last byte would be dropped by the division.
std::vector<SHORT> Samples(const std::vector<BYTE>& bytes) {
  std::vector<SHORT> samples(bytes.size() / 2);
  std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
  return samples;
}

// A frame is silent only when both channels are zero. If no sound is found, the result is the
// frame count, so callers check it against the length before they use it.
size_t FirstNonSilentFrame(const std::vector<SHORT>& stereo) {
  size_t n = 0;
  while (2 * n + 1 < stereo.size() && stereo[2 * n] == 0 && stereo[2 * n + 1] == 0) ++n;
  return n;
}

// There is no bounds check: from + frames must lie within the recording, and frames must not be
// zero because it is the divisor.
double Rms(const std::vector<SHORT>& stereo, size_t channel, size_t from, size_t frames) {
  double sum = 0;
  for (size_t n = from; n < from + frames; ++n) sum += double(stereo[2 * n + channel]) * stereo[2 * n + channel];
  return std::sqrt(sum / double(frames));
}

class WaveRenderStreamTest : public ::testing::Test {
 protected:
  void SetUp() override { machine_ = wave_test::BootWithRecordedFilters(); }
  void TearDown() override {
    // Clients go first because their streams live on the machine's filter. The leak report comes
    // last, when everything the test made should have been released; an earlier call would count
    // live objects as leaks.
    clients_.clear();
    machine_.reset();
    wave_test::Filters().clear();
    SetEndpointMiniportCreators(nullptr, nullptr);
    EXPECT_EQ(sim::PoolLeakReport(), "");
  }
  CKernelLibWaveCyclic* Speaker() { return wave_test::Filters()[kSpeaker]; }
  CFxEngine* Engine() { return static_cast<CFxEngine*>(Speaker()->Engine()); }

  sim::AudioClientOptions Options(ULONG rate, USHORT channels) {
    // Samples are 16-bit PCM in each case; more than two channels switch to the extensible format
    // record.
    return wave_test::ClientOptions(
        Speaker(), sim::MakeAudioFormat(channels > 2 ? sim::FormatRecord::Extensible : sim::FormatRecord::WaveFormatEx,
                                        WAVE_FORMAT_PCM, rate, 16, channels));
  }
  // The status is returned rather than checked here, so a test can also expect a refusal. A failed
  // open leaves clients_ unchanged, so its last entry is the newest client that did open.
  NTSTATUS Open(ULONG rate, USHORT channels) {
    std::unique_ptr<sim::AudioClient> client;
    NTSTATUS status = sim::AudioClient::Open(Options(rate, channels), &client);
    if (NT_SUCCESS(status)) clients_.push_back(std::move(client));
    return status;
  }

  // Plays `input` through a new pin-0 stream for `seconds` and answers what reached the speaker's jack.
  std::vector<SHORT> Play(ULONG rate, USHORT channels, const std::vector<BYTE>& input, LONGLONG duration) {
    EXPECT_EQ(Open(rate, channels), STATUS_SUCCESS);
    // Recording starts before the stream does, so the silence at the front of the recording is the
    // latency that the tests measure.
    auto recorder = wave_test::RecordConverter(*machine_, kSpeakerFrontConverter);
    sim::BufferSource source(input);
    EXPECT_EQ(clients_.back()->StartRender(&source), STATUS_SUCCESS);
    sim::RunFor(duration);
    // The source is a local object that the client was given by address, so the client has to stop
    // before this function returns. The client itself stays open in clients_.
    EXPECT_EQ(clients_.back()->Stop(), STATUS_SUCCESS);
    return Samples(recorder->Data());
  }

  // Declared before clients_, so even without TearDown the clients would be destroyed first, since
  // members go in reverse order.
  std::unique_ptr<core_test::CoreMachine> machine_;
  std::vector<std::unique_ptr<sim::AudioClient>> clients_;
};

TEST_F(WaveRenderStreamTest, ToneThroughTheAudioClientReachesTheJackDelayedByOneOffset) {
  // The channels differ in size and sign, so swapped or mixed channels cannot match the input.
  const std::vector<BYTE> input = Tone(48000, 2, 2.5, {0.5, -0.25});
  const std::vector<SHORT> in = Samples(input);
  const std::vector<SHORT> out = Play(48000, 2, input, sim::Seconds(2));
  const size_t frames = out.size() / 2;
  // This is 91200 frames, 95 percent of the 96000 that two seconds hold.
  ASSERT_GE(frames, 48000u * 19 / 10);

  // Latency bound: one DMA buffer (50 ms rounded up to 4096 bytes: 3072 frames), the engine's 30 ms write
  // lead (1440 frames), one 5 ms stream-engine period (240) and one 2 ms tick (96): 4848 frames, 101 ms.
  const size_t first = FirstNonSilentFrame(out);
  EXPECT_LE(first, 3072u + 1440 + 240 + 96) << "first sound after " << first << " frames";
  // The tone's frame 0 is silent, its frame 1 is not: the output is the input delayed by first - 1.
  ASSERT_GE(first, 1u);
  // Frame 1 of the tone is sin(7.5 degrees) = 0.1305, times 0.5 * 32767 about 2138, so it cannot
  // round to zero. The check above keeps this unsigned subtraction from wrapping.
  const size_t delay = first - 1;
  // The comparison starts at delay because an earlier frame would give a negative input index. It
  // demands equal samples with no tolerance and stops at the first difference, so it reaches
  // frames only if the rest of the recording matches. The input is half a second longer than the
  // run, which leaves input frames to compare with.
  size_t exact = delay;
  while (exact < frames && out[2 * exact] == in[2 * (exact - delay)] &&
         out[2 * exact + 1] == in[2 * (exact - delay) + 1])
    ++exact;
  EXPECT_EQ(exact, frames) << "output left the input delayed by " << delay << " at frame " << exact;
}

// After rate conversion the samples no longer equal the input one by one, so this test compares
// levels instead.
TEST_F(WaveRenderStreamTest, ToneAt44100IntoThe48000EndpointKeepsItsLevel) {
  const std::vector<BYTE> input = Tone(44100, 2, 2.5, {0.5, 0.5});
  const std::vector<SHORT> out = Play(44100, 2, input, sim::Seconds(2));
  ASSERT_EQ(Engine()->outputRate, 48000u);
  const size_t first = FirstNonSilentFrame(out);
  ASSERT_LT(first + 48000, out.size() / 2);
  // A sine's RMS is its peak divided by the square root of two: 16383.5 / 1.4142 is about 11585.
  const double expected = 0.5 * 32767 / std::sqrt(2.0);
  for (size_t channel : {0u, 1u}) {
    // Measuring begins 4800 frames, or 100 ms, after the first sound and so leaves out the onset.
    // The window of 48000 frames holds exactly 1000 periods of the tone, so no partial period
    // shifts the RMS. The limit of 0.1 dB is about 1.2 percent in amplitude.
    const double level = 20 * std::log10(Rms(out, channel, first + 4800, 48000) / expected);
    EXPECT_LT(std::fabs(level), 0.1) << "channel " << channel << " at " << level << " dB";
  }
}

TEST_F(WaveRenderStreamTest, TwoStreamsStartTheEngineOnceWithTheFiltersFormatAndStopItOnce) {
  ASSERT_FALSE(Speaker()->EngineStarted());
  ASSERT_EQ(Open(44100, 2), STATUS_SUCCESS);
  ASSERT_TRUE(Speaker()->EngineStarted());
  EXPECT_EQ(Engine()->outputRate, Speaker()->CurrentFormat().Format.nSamplesPerSec);
  EXPECT_EQ(Engine()->streamWord, 1u);
  // The address of the main mix node serves as a mark of this engine run: it must be unchanged
  // after the second open and after the first close.
  const CFxMixNode* graph = Engine()->graph.MainMix();
  ASSERT_NE(graph, nullptr);
  ASSERT_EQ(Open(48000, 2), STATUS_SUCCESS);
  EXPECT_EQ(Engine()->graph.MainMix(), graph) << "the second stream started the engine again";
  EXPECT_EQ(Speaker()->RenderStreamCount(), 2u);
  // This closes the stream that started the engine. The engine must keep running for the other
  // one, so its life follows the number of streams and not the first stream.
  clients_.erase(clients_.begin());
  EXPECT_TRUE(Speaker()->EngineStarted());
  EXPECT_EQ(Engine()->graph.MainMix(), graph);
  clients_.clear();
  EXPECT_FALSE(Speaker()->EngineStarted());
  EXPECT_EQ(Engine()->running, 0u);
  EXPECT_EQ(Speaker()->RenderStreamCount(), 0u);
}

TEST_F(WaveRenderStreamTest, TheSixtySixthStreamIsRefused) {
  for (int i = 0; i < 65; ++i) ASSERT_EQ(Open(48000, 2), STATUS_SUCCESS) << "stream " << i;
  EXPECT_FALSE(NT_SUCCESS(Open(48000, 2)));
  // The refused open added nothing to the list, so this closes the 65th stream. The next open must
  // then succeed, which shows that the limit counts open streams and not opens since boot.
  clients_.pop_back();
  EXPECT_EQ(Open(48000, 2), STATUS_SUCCESS);
}

}  // namespace

namespace {

// A 5.1 stream on the stereo speaker filter: the plain fold-down brings the centre and LFE in at 0.70795
// and the back pair onto its side: L = L + BL + 0.70795 (C + LFE), R = R + BR + 0.70795 (C + LFE).
TEST_F(WaveRenderStreamTest, SixChannelStreamFoldsIntoTheStereoEndpoint) {
  // Interleaved order: front left, front right, centre, LFE, back left, back right.
  const std::vector<double> levels = {0.10, 0.05, 0.20, 0.10, 0.15, -0.10};
  const std::vector<SHORT> out = Play(48000, 6, Tone(48000, 6, 2.5, levels), sim::Seconds(2));
  const size_t first = FirstNonSilentFrame(out);
  ASSERT_LT(first + 48000, out.size() / 2);
  const double k = 0.70795;
  // With these levels, left is 0.10 + 0.15 + 0.70795 * 0.30 = 0.4624 and right is 0.05 - 0.10 +
  // 0.70795 * 0.30 = 0.1624. The negative back right level lowers the right sum, so a back channel
  // sent to the wrong side would show.
  const double expected[2] = {levels[0] + levels[4] + k * (levels[2] + levels[3]),
                              levels[1] + levels[5] + k * (levels[2] + levels[3])};
  for (size_t channel : {0u, 1u}) {
    // RMS times the square root of two recovers the sine's peak, and dividing by 32767 brings it
    // to the scale of the levels.
    const double amplitude = Rms(out, channel, first + 4800, 48000) * std::sqrt(2.0) / 32767;
    EXPECT_NEAR(amplitude, expected[channel], 0.002) << "channel " << channel;
  }
}

}  // namespace

namespace {

// One decibel in 16.16 fixed point, so -6 dB is -393216.
constexpr LONG kDb = 0x10000;

TEST(DbToLinearGainTest, AttenuationsInterpolateAndBoostsStayAtUnity) {
  // The two inputs are added before conversion, and 65535 is unity. -6 dB gives 0.50119 * 65535 =
  // 32845. -6.5 dB lies halfway between the values for -6 and -7 dB: (32845 + 29273) / 2 = 31059,
  // where the exact curve would give about 31008. A sum of -100 dB or lower gives 0, while -90 dB
  // still gives 2. The two 0x7FFFFFFF inputs add up to more than a 32-bit LONG holds and must
  // still give unity.
  const struct {
    LONG a, b;
    ULONG gain;
  } cases[] = {
      {0, 0, 65535},           {-6 * kDb, 0, 32845},       {-13 * kDb / 2, 0, 31059},
      {-3 * kDb, -3 * kDb, 32845}, {-100 * kDb, 0, 0},     {0, -100 * kDb, 0},
      {-96 * kDb, -96 * kDb, 0},   {-60 * kDb, -40 * kDb, 0}, {3 * kDb, 0, 65535},
      {12 * kDb, -6 * kDb, 65535}, {0x7FFFFFFF, 0x7FFFFFFF, 65535}, {-90 * kDb, 0, 2},
  };
  for (const auto& c : cases) EXPECT_EQ(DbToLinearGain(c.a, c.b), c.gain) << c.a << " + " << c.b;
}

// Streams made on the speaker filter as port-class makes them, without a client.
class RenderStreamObjectTest : public WaveRenderStreamTest {
 protected:
  // The streams must be released while the speaker filter still exists, so this runs before the
  // base class takes the machine down.
  void TearDown() override {
    while (!streams_.empty()) Destroy(streams_.size() - 1);
    WaveRenderStreamTest::TearDown();
  }
  // Answers null when NewStream yields no stream; the expectation inside does not end the test, so
  // callers check the pointer.
  CMiniportWaveStreamRender* Make(ULONG rate, USHORT channels) {
    const std::vector<BYTE> format = sim::MakeAudioFormat(
        channels > 2 ? sim::FormatRecord::Extensible : sim::FormatRecord::WaveFormatEx, WAVE_FORMAT_PCM, rate, 16,
        channels);
    // NewStream takes a non-const format pointer, so it gets a writable copy.
    std::vector<BYTE> copy = format;
    PMINIPORTWAVECYCLICSTREAM stream = nullptr;
    PDMACHANNEL dma = nullptr;
    PSERVICEGROUP group = nullptr;
    EXPECT_EQ(Speaker()->NewStream(&stream, nullptr, NonPagedPool, 0, FALSE,
                                   reinterpret_cast<PKSDATAFORMAT>(copy.data()), &dma, &group),
              STATUS_SUCCESS);
    if (!stream) return nullptr;
    // NewStream also hands out references to the DMA channel and perhaps a service group. They are
    // dropped at once, since otherwise they would outlive the stream and the test.
    dma->Release();
    if (group) group->Release();
    streams_.push_back(static_cast<CMiniportWaveStreamRender*>(stream));
    return streams_.back();
  }
  // Later streams move down one index, so calling this twice with 0 destroys the first two in
  // order of creation. The entry leaves the list before the release, so the list does not hold a
  // dead pointer.
  void Destroy(size_t index) {
    CMiniportWaveStreamRender* stream = streams_[index];
    streams_.erase(streams_.begin() + LONG(index));
    static_cast<IMiniportWaveCyclicStream*>(stream)->Release();
  }
  // Each raw pointer stands for one reference, which Destroy gives back.
  std::vector<CMiniportWaveStreamRender*> streams_;
};

TEST_F(RenderStreamObjectTest, OneChannelLevelOfASixChannelStreamSetsItsMirrors) {
  CMiniportWaveStreamRender* stream = Make(48000, 6);
  ASSERT_NE(stream, nullptr);
  LONG level = -6 * kDb;
  // The last argument is a factor on top of the level, with 0x10000 as one. Setting channel 0 must
  // also carry over to channel 4.
  ASSERT_EQ(stream->ChannelLevel(kStreamVerbSet, 0, &level, 0x10000), STATUS_SUCCESS);
  const LONG expected[6] = {-6 * kDb, 0, 0, 0, -6 * kDb, 0};  // 2 and 3 take the larger of 0 and 1
  for (LONG c = 0; c < 6; ++c) {
    // None of the expected levels is 1, so a get that succeeds without writing an answer is
    // caught.
    LONG got = 1;
    EXPECT_EQ(stream->ChannelLevel(kStreamVerbGet, c, &got, 0), STATUS_SUCCESS);
    EXPECT_EQ(got, expected[c]) << "channel " << c;
  }
  EXPECT_EQ(stream->ChannelGain(0), 32845u);
  EXPECT_EQ(stream->ChannelGain(4), 32845u);
  EXPECT_EQ(stream->ChannelGain(2), 65535u);
  // -96 dB on both nodes sums below -100 dB: silence. A half factor halves the gain.
  level = -96 * kDb;
  stream->ChannelLevel(kStreamVerbSet, 1, &level, 0x10000);
  stream->ChannelLevel2(kStreamVerbSet, 1, &level);
  EXPECT_EQ(stream->ChannelGain(1), 0u);
  level = 0;
  // With -1 as the channel, the call reaches channel 3 as well. Both of its levels are then 0 dB
  // and the factor is one half: 65535 * 0x8000 / 0x10000 = 32767.5, cut to 32767.
  stream->ChannelLevel(kStreamVerbSet, -1, &level, 0x8000);
  stream->ChannelLevel2(kStreamVerbSet, -1, &level);
  EXPECT_EQ(stream->ChannelGain(3), 32767u);
  // Channel 6 is one past the last of six, 3 is not an accepted verb, and a null level pointer is
  // refused.
  EXPECT_EQ(stream->ChannelLevel(kStreamVerbSet, 6, &level, 0x10000), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(stream->ChannelLevel(3, 0, &level, 0x10000), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(stream->ChannelLevel2(kStreamVerbGet, 0, nullptr), STATUS_INVALID_PARAMETER);
}

TEST_F(RenderStreamObjectTest, PositionsBuffersAndContentProtection) {
  CMiniportWaveStreamRender* stream = Make(48000, 2);
  ASSERT_NE(stream, nullptr);
  ULONG framing = 0;
  // A request for 20 ms is answered with 10. At 48000 frames of 4 bytes, one second is 192000
  // bytes, so 10 ms is 1920 bytes.
  EXPECT_EQ(stream->SetNotificationFreq(20, &framing), 10u);
  EXPECT_EQ(framing, 1920u);
  // The byte position is turned into 100 ns units in place: 19200 / 192000 s is 0.1 s, or 1000000
  // units.
  LONGLONG position = 19200;
  EXPECT_EQ(stream->NormalizePhysicalPosition(&position), STATUS_SUCCESS);
  EXPECT_EQ(position, 1000000);
  // 50 ms at 192000 bytes per second. The maximum checked next is 32 times this size.
  EXPECT_EQ(stream->AllocatedBufferSize(), 9600u);
  EXPECT_EQ(stream->MaximumBufferSize(), 307200u);
  EXPECT_EQ(stream->SetContentId(1, nullptr), STATUS_INVALID_PARAMETER);

  // Ranges reaching past the end are left alone.
  auto* buffer = static_cast<BYTE*>(stream->SystemAddress());
  std::memset(buffer, 0x11, 9600);
  BYTE source[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  // Bytes 9596 to 9603 would run four past the end at 9600. The whole call is dropped, not
  // shortened, so even the bytes that would fit keep 0x11.
  stream->CopyTo(buffer + 9596, source, 8);
  stream->Silence(buffer + 9596, 8);
  EXPECT_EQ(buffer[9596], 0x11);
  EXPECT_EQ(buffer[9599], 0x11);
  // This range ends exactly at 9600 and is therefore accepted.
  stream->CopyTo(buffer + 9592, source, 8);
  EXPECT_EQ(buffer[9599], 8);
  stream->Silence(buffer, 4);
  EXPECT_EQ(buffer[0], 0);

  // The voice reads in two pieces at the size the port set, not at the allocated size.
  stream->SetBufferSize(4000);
  EXPECT_EQ(stream->BufferSize(), 4000u);
  // Only the first 4000 bytes get the pattern; those after them still hold 0x11. A read that
  // failed to wrap would find 0x11 at byte 4000, where the pattern starts again with 0.
  for (ULONG i = 0; i < 4000; ++i) buffer[i] = BYTE(i % 251);
  std::vector<BYTE> read(4800);
  // The length is in frames: 1200 frames of 4 bytes are 4800 bytes, read as 4000 up to the wrap
  // and 800 from the start. That leaves the position at 800, while BytesRead keeps the full 4800.
  stream->Read(read.data(), 1200);
  for (ULONG i = 0; i < 4800; ++i) ASSERT_EQ(read[i], BYTE((i % 4000) % 251)) << "byte " << i;
  ULONG offset = 0;
  stream->GetPosition(&offset);
  EXPECT_EQ(offset, 800u);
  EXPECT_EQ(stream->BytesRead(), 4800u);

  // Without a buffer the voice reads silence.
  stream->FreeBuffer();
  // A non-zero fill shows that Read writes the silence itself. Its 16 frames cover bytes 0 to 63,
  // and both ends are checked.
  std::fill(read.begin(), read.end(), BYTE(0x5A));
  stream->Read(read.data(), 16);
  EXPECT_EQ(read[0], 0);
  EXPECT_EQ(read[63], 0);
  // A stream without a buffer must refuse to run.
  EXPECT_EQ(stream->SetState(KSSTATE_RUN), STATUS_UNSUCCESSFUL);
}

TEST_F(RenderStreamObjectTest, FormatChangesWaitForTheStreamToStop) {
  CMiniportWaveStreamRender* stream = Make(48000, 2);
  ASSERT_NE(stream, nullptr);
  auto format = [](ULONG rate, USHORT channels, USHORT bits) {
    return sim::MakeAudioFormat(sim::FormatRecord::WaveFormatEx, WAVE_FORMAT_PCM, rate, bits, channels);
  };
  std::vector<BYTE> other = format(44100, 2, 16);
  ASSERT_EQ(stream->SetState(KSSTATE_PAUSE), STATUS_SUCCESS);
  ASSERT_EQ(stream->SetState(KSSTATE_RUN), STATUS_SUCCESS);
  // The format is refused while the stream runs. In pause the same request succeeds, even though
  // the voice already exists.
  EXPECT_EQ(stream->SetFormat(reinterpret_cast<PKSDATAFORMAT>(other.data())), STATUS_UNSUCCESSFUL);
  ASSERT_EQ(stream->SetState(KSSTATE_PAUSE), STATUS_SUCCESS);
  ASSERT_NE(stream->Voice(), nullptr);
  EXPECT_EQ(stream->SetFormat(reinterpret_cast<PKSDATAFORMAT>(other.data())), STATUS_SUCCESS);
  EXPECT_EQ(stream->AllocatedBufferSize(), 8820u) << "50 ms of the new format";
  // A separate record with the same contents, so equality has to be judged by value and not by
  // address. The buffer address staying the same shows that nothing was allocated again.
  std::vector<BYTE> same = format(44100, 2, 16);
  auto* buffer = stream->SystemAddress();
  EXPECT_EQ(stream->SetFormat(reinterpret_cast<PKSDATAFORMAT>(same.data())), STATUS_SUCCESS);
  EXPECT_EQ(stream->SystemAddress(), buffer) << "an equal format changes nothing";
  // 8-bit silence is the mid value.
  std::vector<BYTE> eight = format(44100, 2, 8);
  ASSERT_EQ(stream->SetFormat(reinterpret_cast<PKSDATAFORMAT>(eight.data())), STATUS_SUCCESS);
  stream->Silence(stream->SystemAddress(), 16);
  // Checks the last of the 16 bytes. 8-bit PCM is unsigned, so its zero level is 0x80.
  EXPECT_EQ(static_cast<BYTE*>(stream->SystemAddress())[15], 0x80);
}

// Fields not set here are zero. The stream writes the answer's length back into ValueSize, so the
// tests build a new request before each call.
PCPROPERTY_REQUEST Request(const PCPROPERTY_ITEM* item, ULONG verb, void* value, ULONG size) {
  PCPROPERTY_REQUEST request{};
  request.PropertyItem = item;
  request.Verb = verb;
  request.Value = value;
  request.ValueSize = size;
  return request;
}

TEST_F(RenderStreamObjectTest, ThreeDimensionalRequestsReachTheVoicesHandler) {
  CMiniportWaveStreamRender* stream = Make(48000, 2);
  ASSERT_NE(stream, nullptr);
  // The items carry no handler because the tests call the stream's property methods directly; the
  // set and id choose what is served.
  const PCPROPERTY_ITEM manager = {&PROPSETID_VoiceManager, 1, 0, nullptr};
  const PCPROPERTY_ITEM i3dl2 = {&I3DL2_ListenerProperties, 1, 0, nullptr};
  const PCPROPERTY_ITEM all = {&KSPROPSETID_DirectSound3DBuffer, 0, 0, nullptr};
  const PCPROPERTY_ITEM position = {&KSPROPSETID_DirectSound3DBuffer, 1, 0, nullptr};
  const PCPROPERTY_ITEM beyond = {&KSPROPSETID_DirectSound3DBuffer, 9, 0, nullptr};
  const PCPROPERTY_ITEM allocate = {&KSPROPSETID_DirectSound3DListener, 8, 0, nullptr};
  const PCPROPERTY_ITEM environment = {&FXPROPSETID_Identification, 6, 0, nullptr};
  BYTE value[64] = {};
  // A basic support answer starts with a property description, and this reads its access flags out
  // of the shared value buffer.
  const auto access = [&value] { return reinterpret_cast<KSPROPERTY_DESCRIPTION*>(value)->AccessFlags; };

  // Environment requests need a DirectSound 3D request first.
  PCPROPERTY_REQUEST request = Request(&manager, KSPROPERTY_TYPE_GET, value, 4);
  EXPECT_EQ(stream->EnvironmentProperty(&request), STATUS_UNSUCCESSFUL);
  request = Request(&manager, KSPROPERTY_TYPE_BASICSUPPORT, value, 4);
  EXPECT_EQ(stream->EnvironmentBasicSupport(&request), STATUS_SUCCESS);
  EXPECT_EQ(*reinterpret_cast<ULONG*>(value), 0u);

  // The whole record is never copied into or out of a shorter value.
  request = Request(&all, KSPROPERTY_TYPE_GET, value, 59);
  // 59 is one byte short of the 60-byte record. The request fails but still counts as the first 3D
  // request: 3D is enabled and the voice exists afterwards, and the later requests build on that.
  EXPECT_EQ(stream->ListenerProperty(&request), STATUS_BUFFER_TOO_SMALL);
  ULONG enabled = 0;
  EXPECT_EQ(stream->Enable3D(kStreamVerbGet, &enabled), STATUS_SUCCESS);
  EXPECT_EQ(enabled, 1u);
  ASSERT_NE(stream->Voice(), nullptr) << "the first 3D request makes the voice";

  // The whole record travels as its 15 words, without the handler's size word: the buffer defaults.
  ULONG words[16];
  // The array is one word longer than the record, so the filled 16th word shows any write past the
  // end.
  std::fill(std::begin(words), std::end(words), 0xDDDDDDDDu);
  request = Request(&all, KSPROPERTY_TYPE_GET, words, sizeof words);
  ASSERT_EQ(stream->BufferProperty(&request), STATUS_SUCCESS);
  EXPECT_EQ(request.ValueSize, 60u);
  EXPECT_EQ(words[6], 360u) << "inside cone angle";
  EXPECT_EQ(words[7], 360u) << "outside cone angle";
  FLOAT minimum;
  // Copies the bits of the word, because a conversion from ULONG would change the value.
  std::memcpy(&minimum, &words[12], sizeof minimum);
  EXPECT_EQ(minimum, 1.0f);
  EXPECT_EQ(words[15], 0xDDDDDDDDu) << "nothing past the record";
  words[6] = 90;
  request = Request(&all, KSPROPERTY_TYPE_SET, words, 60);
  ASSERT_EQ(stream->BufferProperty(&request), STATUS_SUCCESS);
  // Clears the caller's copy, so the 90 read back can only come from the stream.
  words[6] = 0;
  request = Request(&all, KSPROPERTY_TYPE_GET, words, 60);
  ASSERT_EQ(stream->BufferProperty(&request), STATUS_SUCCESS);
  EXPECT_EQ(words[6], 90u);

  // Single fields pass with the caller's size; the answer's length is the field's.
  const FLOAT at[3] = {1.0f, 2.0f, 3.0f};
  request = Request(&position, KSPROPERTY_TYPE_SET, const_cast<FLOAT*>(at), sizeof at);
  ASSERT_EQ(stream->BufferProperty(&request), STATUS_SUCCESS);
  // Four floats offer 16 bytes for a 12-byte field; the larger size is accepted and ValueSize
  // comes back as 12.
  FLOAT back[4] = {};
  request = Request(&position, KSPROPERTY_TYPE_GET, back, sizeof back);
  ASSERT_EQ(stream->BufferProperty(&request), STATUS_SUCCESS);
  EXPECT_EQ(request.ValueSize, 12u);
  EXPECT_EQ(back[2], 3.0f);
  // A single field answers a short size with a different status than the whole record, which
  // reports a buffer that is too small.
  request = Request(&position, KSPROPERTY_TYPE_GET, back, 8);
  EXPECT_EQ(stream->BufferProperty(&request), STATUS_INVALID_PARAMETER) << "a short value is the caller's fault";
  // One component that is not a number is enough to refuse the whole vector.
  const FLOAT nan[3] = {0.0f, std::nanf(""), 0.0f};
  request = Request(&position, KSPROPERTY_TYPE_SET, const_cast<FLOAT*>(nan), sizeof nan);
  EXPECT_EQ(stream->BufferProperty(&request), STATUS_INVALID_PARAMETER);
  request = Request(&beyond, KSPROPERTY_TYPE_GET, back, sizeof back);
  EXPECT_EQ(stream->BufferProperty(&request), STATUS_UNSUCCESSFUL);

  // A set the handler does not serve says so; basic support follows the handler's support table.
  request = Request(&i3dl2, KSPROPERTY_TYPE_SET, value, 4);
  // With 3D now enabled, the request gets past the check that failed at the start of the test, so
  // the status changes from unsuccessful to not implemented.
  EXPECT_EQ(stream->EnvironmentProperty(&request), STATUS_NOT_IMPLEMENTED);
  // The flags are the property type bits: 1 for get, 2 for set and 0x200 for basic support. The
  // whole record can be read and written, the listener item only set, and the last one answers
  // basic support alone.
  const struct {
    const PCPROPERTY_ITEM* item;
    ULONG flags;
  } support[] = {{&all, 0x203}, {&allocate, 0x202}, {&i3dl2, 0x200}};
  for (const auto& c : support) {
    request = Request(c.item, KSPROPERTY_TYPE_BASICSUPPORT, value, 64);
    ASSERT_EQ(stream->EnvironmentBasicSupport(&request), STATUS_SUCCESS);
    EXPECT_EQ(access(), c.flags) << "id " << c.item->Id;
  }

  // The global environment takes a 48-byte record and its enable word.
  request = Request(&environment, KSPROPERTY_TYPE_SET, value, 48);
  // The value needs 48 bytes for the record plus 4 for the enable word, 52 in all, so 48 is too
  // small. A get fails even at full size, which agrees with the set-only flags 0x202 below.
  EXPECT_EQ(stream->EnvironmentProperty(&request), STATUS_BUFFER_TOO_SMALL);
  request = Request(&environment, KSPROPERTY_TYPE_GET, value, 52);
  EXPECT_EQ(stream->EnvironmentProperty(&request), STATUS_UNSUCCESSFUL);
  request = Request(&environment, KSPROPERTY_TYPE_BASICSUPPORT, value, 64);
  EXPECT_EQ(stream->EnvironmentBasicSupport(&request), STATUS_SUCCESS);
  // 40 bytes is the size of KSPROPERTY_DESCRIPTION, although 64 were offered.
  EXPECT_EQ(request.ValueSize, 40u);
  EXPECT_EQ(reinterpret_cast<KSPROPERTY_DESCRIPTION*>(value)->AccessFlags, 0x202u);
  // Two bytes cannot hold even the access flags alone.
  request = Request(&environment, KSPROPERTY_TYPE_BASICSUPPORT, value, 2);
  EXPECT_EQ(stream->EnvironmentBasicSupport(&request), STATUS_UNSUCCESSFUL);
}

// Streams go while the engine pulls them: the voice leaves before the buffer it reads.
TEST_F(RenderStreamObjectTest, StreamsDestroyedWhileTheEnginePullsLeaveNothingBehind) {
  for (int round = 0; round < 3; ++round) {
    // The two streams run at different rates, so both can be pulled by the same engine only if at
    // least one is converted.
    CMiniportWaveStreamRender* a = Make(48000, 2);
    CMiniportWaveStreamRender* b = Make(44100, 2);
    ASSERT_TRUE(a && b);
    for (auto* s : {a, b}) {
      std::memset(s->SystemAddress(), 0x22, s->AllocatedBufferSize());
      ASSERT_EQ(s->SetState(KSSTATE_PAUSE), STATUS_SUCCESS);
      ASSERT_EQ(s->SetState(KSSTATE_RUN), STATUS_SUCCESS);
    }
    sim::RunFor(sim::Ms(37));
    EXPECT_GT(a->BytesRead(), 0u);
    // Removes the first stream while the engine runs. The second one then moves to index 0, so the
    // next Destroy(0) takes that one and must stop the engine.
    Destroy(0);
    sim::RunFor(sim::Ms(11));
    EXPECT_GT(b->BytesRead(), 0u);
    EXPECT_TRUE(Speaker()->EngineStarted());
    Destroy(0);
    EXPECT_FALSE(Speaker()->EngineStarted());
    // Time goes on with no streams left, so work still queued for a destroyed stream would run
    // here and touch freed memory. The next round then starts the engine afresh.
    sim::RunFor(sim::Ms(9));
  }
}

}  // namespace
