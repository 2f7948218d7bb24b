// Node property requests on a pin of a render wave filter, as the audio stack sends them: user-mode
// IOCTL_KS_PROPERTY on the pin handle of a stream opened through the audio client. They reach that stream,
// not the filter's own values.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <numbers>
#include <vector>

#include "driver/core/driver_entry.h"
#include "driver/core/tests/core_test_machine.h"
#include "driver/core/tests/wave_test_support.h"
#include "driver/core/wave_miniport.h"
#include "driver/core/wave_stream_exclusive.h"
#include "driver/engine/fx_engine.h"
#include "platform/kernel/object.h"
#include "platform/kernel/pool.h"
#include "platform/kernel/scheduler.h"
#include "platform/portcls/audio_client.h"
#include "platform/portcls/ks_constants.h"

namespace {

constexpr ULONG kSpeaker = 0;
constexpr ULONG kSpdif = 2;
constexpr UCHAR kSpeakerFrontConverter = 0x02;
constexpr ULONG kGet = KSPROPERTY_TYPE_GET;
constexpr ULONG kSet = KSPROPERTY_TYPE_SET;
constexpr ULONG kSupport = KSPROPERTY_TYPE_BASICSUPPORT;
constexpr ULONG kVolumeNode = 0, kVolumeNode2 = 3, kSrcNode = 4, k3dNode = 1;
// One decibel in the 16.16 fixed point of volume levels, so -13 * kDb / 2 is -6.5 dB, or -425984.
constexpr LONG kDb = 0x10000;
constexpr ULONG kAllChannels = 0xFFFFFFFF;

class StreamNodePropertyTest : public ::testing::Test {
 protected:
  void SetUp() override { machine_ = wave_test::BootWithRecordedFilters(); }
  void TearDown() override {
    // Clients go first because their pins and handles live on the machine. The recorded filter
    // pointers and the creators outlast a machine, so they are cleared for the next test, and the
    // leak check comes last.
    clients_.clear();
    machine_.reset();
    wave_test::Filters().clear();
    SetEndpointMiniportCreators(nullptr, nullptr);
    EXPECT_EQ(sim::PoolLeakReport(), "");
  }
  CKernelLibWaveCyclic* Filter(ULONG endpoint) { return wave_test::Filters()[endpoint]; }
  // Downcast to reach the public reverb state that the environment test reads.
  CFxEngine* Engine() { return static_cast<CFxEngine*>(Filter(kSpeaker)->Engine()); }

  // A stopped pin of `endpoint`'s wave filter.
  sim::AudioClient* Open(std::vector<BYTE> format, ULONG endpoint = kSpeaker, ULONG pin = 0) {
    std::unique_ptr<sim::AudioClient> client;
    EXPECT_EQ(sim::AudioClient::Open(wave_test::ClientOptions(Filter(endpoint), std::move(format), pin), &client),
              STATUS_SUCCESS);
    if (!client) return nullptr;
    // The vector owns the client through a unique_ptr, so the raw pointer returned stays valid
    // when later opens make the vector grow.
    clients_.push_back(std::move(client));
    return clients_.back().get();
  }
  static std::vector<BYTE> Pcm(ULONG rate, USHORT channels) {
    return sim::MakeAudioFormat(sim::FormatRecord::WaveFormatEx, WAVE_FORMAT_PCM, rate, 16, channels);
  }

  // A node request on `handle` (the client's pin or filter handle); `channel` is the instance word.
  static NTSTATUS Node(sim::AudioClient* client, HANDLE handle, const GUID& set, ULONG id, ULONG verb, ULONG node,
                       ULONG channel, void* value, ULONG size, ULONG* returned = nullptr) {
    KSNODEPROPERTY_AUDIO_CHANNEL request{};
    // The topology flag marks the request as one for a node; it is added here so that callers pass
    // the plain verb.
    request.NodeProperty.Property = {set, id, verb | KSPROPERTY_TYPE_TOPOLOGY};
    request.NodeProperty.NodeId = node;
    request.Channel = LONG(channel);
    // The handle belongs to the client's process, so the request has to be issued in that
    // process's context.
    sim::ProcessScope scope(client->Process());
    IO_STATUS_BLOCK io{};
    const NTSTATUS status =
        sim::IoDeviceControl(handle, IOCTL_KS_PROPERTY, &request, sizeof request, value, size, UserMode, &io);
    // The byte count the driver reports, which can be smaller than the buffer offered.
    if (returned) *returned = ULONG(io.Information);
    return status;
  }
  static NTSTATUS Pin(sim::AudioClient* client, const GUID& set, ULONG id, ULONG verb, ULONG node, ULONG channel,
                      void* value, ULONG size, ULONG* returned = nullptr) {
    // The pin handle leads to the stream; tests that want the filter's own value call Node with
    // the filter handle instead.
    return Node(client, client->PinHandle(), set, id, verb, node, channel, value, size, returned);
  }
  static NTSTATUS Level(sim::AudioClient* client, ULONG verb, ULONG node, ULONG channel, LONG* level) {
    // The level is the source for a set and the destination for a get.
    return Pin(client, KSPROPSETID_Audio, KSPROPERTY_AUDIO_VOLUMELEVEL, verb, node, channel, level, sizeof *level);
  }

  std::unique_ptr<core_test::CoreMachine> machine_;
  std::vector<std::unique_ptr<sim::AudioClient>> clients_;
};

std::vector<BYTE> StereoTone(ULONG rate, double seconds, double amplitude) {
  // A fractional count is cut to whole frames of 4 bytes. Both channels get the same 1 kHz sine,
  // so any difference between them at the jack comes from the levels.
  const size_t frames = size_t(rate * seconds);
  std::vector<BYTE> bytes(frames * 4);
  auto* samples = reinterpret_cast<SHORT*>(bytes.data());
  for (size_t n = 0; n < frames; ++n) {
    const double x = amplitude * 32767 * std::sin(2 * std::numbers::pi * 1000.0 * double(n) / rate);
    samples[2 * n] = samples[2 * n + 1] = SHORT(std::lround(x));
  }
  return bytes;
}

// Level in dB of one channel of 16-bit stereo against a full-scale sine's RMS, over 1 s after the first sound.
double ChannelDb(const std::vector<BYTE>& bytes, size_t channel, ULONG rate) {
  // Copied into SHORTs instead of read through a cast pointer, so the byte vector's alignment does
  // not matter.
  std::vector<SHORT> samples(bytes.size() / 2);
  std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
  size_t first = 0;
  while (2 * first + 1 < samples.size() && samples[2 * first] == 0 && samples[2 * first + 1] == 0) ++first;
  // Skips a further 0.1 s, 4800 frames at 48 kHz, which keeps the onset out of the measurement.
  first += rate / 10;
  // A recording too short for a full second yields 0 dB, outside the ranges expected in this test
  // suite.
  if (2 * (first + rate) > samples.size()) return 0;
  double sum = 0;
  // One second holds 1000 whole periods of the tone, so no partial period distorts the mean. A
  // silent channel ends up as minus infinity and fails any comparison.
  for (size_t n = first; n < first + rate; ++n) sum += double(samples[2 * n + channel]) * samples[2 * n + channel];
  return 20 * std::log10(std::sqrt(sum / rate) / (32767 / std::sqrt(2.0)));
}

TEST_F(StreamNodePropertyTest, StreamLevelsOfBothVolumeNodesReachTheVoiceAndLeaveTheFiltersOwn) {
  sim::AudioClient* client = Open(Pcm(48000, 2));
  ASSERT_NE(client, nullptr);
  // The stream keeps fractions: no limiting or rounding to whole decibels as on the filter.
  LONG level = -13 * kDb / 2;
  ASSERT_EQ(Level(client, kSet, kVolumeNode, 0, &level), STATUS_SUCCESS);
  level = -6 * kDb;
  ASSERT_EQ(Level(client, kSet, kVolumeNode2, 1, &level), STATUS_SUCCESS);
  level = -3 * kDb;
  ASSERT_EQ(Level(client, kSet, kVolumeNode, 1, &level), STATUS_SUCCESS);

  const struct {
    ULONG node, channel;
    LONG level;
  } expected[] = {{kVolumeNode, 0, -13 * kDb / 2}, {kVolumeNode, 1, -3 * kDb}, {kVolumeNode2, 0, 0},
                  {kVolumeNode2, 1, -6 * kDb}};
  for (const auto& e : expected) {
    // Starts at 1 so that an expected 0 must really be written. The buffer has room for two
    // levels, but the answer has to be 4 bytes, the one channel asked for.
    LONG read[2] = {1, 1};
    ULONG returned = 0;
    ASSERT_EQ(Pin(client, KSPROPSETID_Audio, KSPROPERTY_AUDIO_VOLUMELEVEL, kGet, e.node, e.channel, read,
                  sizeof read, &returned),
              STATUS_SUCCESS);
    EXPECT_EQ(read[0], e.level) << "node " << e.node << " channel " << e.channel;
    EXPECT_EQ(returned, 4u);
    LONG got = 1;
    // The same request through the filter handle: its levels must still be 0 after the three sets
    // on the stream.
    ASSERT_EQ(Node(client, client->FilterHandle(), KSPROPSETID_Audio, KSPROPERTY_AUDIO_VOLUMELEVEL, kGet, e.node,
                   e.channel, &got, 4),
              STATUS_SUCCESS);
    EXPECT_EQ(got, 0) << "the filter's own level of node " << e.node << " moved";
  }

  // The two nodes' levels add up at the jack: left -6.5 dB, right -3 - 6 = -9 dB.
  auto recorder = wave_test::RecordConverter(*machine_, kSpeakerFrontConverter);
  // The 2.5 s of sound outlast the 2 s run, so the source does not run dry while the level is
  // measured.
  sim::BufferSource source(StereoTone(48000, 2.5, 1.0));
  ASSERT_EQ(client->StartRender(&source), STATUS_SUCCESS);
  sim::RunFor(sim::Seconds(2));
  ASSERT_EQ(client->Stop(), STATUS_SUCCESS);
  const std::vector<BYTE> heard = recorder->Data();
  // The full-scale tone reads 0 dB without attenuation, so the measured figure is the sum of the
  // two nodes' levels.
  EXPECT_NEAR(ChannelDb(heard, 0, 48000), -6.5, 0.05);
  EXPECT_NEAR(ChannelDb(heard, 1, 48000), -9.0, 0.05);
}

TEST_F(StreamNodePropertyTest, AStreamVolumeSetAnswersSuccessEvenWhenTheStreamRefusesIt) {
  sim::AudioClient* client = Open(Pcm(48000, 2));
  ASSERT_NE(client, nullptr);
  LONG level = -20 * kDb;
  // One request with the all-channels value must change both, which the loop then reads back one
  // by one.
  ASSERT_EQ(Level(client, kSet, kVolumeNode, kAllChannels, &level), STATUS_SUCCESS);
  for (ULONG channel : {0u, 1u}) {
    LONG got = 0;
    ASSERT_EQ(Level(client, kGet, kVolumeNode, channel, &got), STATUS_SUCCESS);
    EXPECT_EQ(got, -20 * kDb) << "channel " << channel;
  }
  // Channel 2 of a stereo stream: the stream refuses, the set still answers success and nothing moves.
  for (ULONG node : {kVolumeNode, kVolumeNode2}) {
    level = -40 * kDb;
    EXPECT_EQ(Level(client, kSet, node, 2, &level), STATUS_SUCCESS) << "node " << node;
    // The get passes on the stream's refusal, which the set hides. The variable is only a buffer
    // here.
    EXPECT_EQ(Level(client, kGet, node, 2, &level), STATUS_INVALID_PARAMETER) << "node " << node;
  }
  LONG got = 0;
  ASSERT_EQ(Level(client, kGet, kVolumeNode, 1, &got), STATUS_SUCCESS);
  EXPECT_EQ(got, -20 * kDb);
  ASSERT_EQ(Level(client, kGet, kVolumeNode2, 1, &got), STATUS_SUCCESS);
  // The second node was not set in this test, so it must still be at 0 after the refused request
  // for channel 2.
  EXPECT_EQ(got, 0);

  // A value or instance too short to hold a level is refused before the stream sees it.
  SHORT shortLevel = 0;
  EXPECT_EQ(Pin(client, KSPROPSETID_Audio, KSPROPERTY_AUDIO_VOLUMELEVEL, kSet, kVolumeNode, 0, &shortLevel, 2),
            STATUS_INVALID_PARAMETER);
  {
    // Built by hand because Node sends the longer structure. A plain KSNODEPROPERTY ends before
    // the channel, so the instance is the part that is too short.
    KSNODEPROPERTY request{};
    request.Property = {KSPROPSETID_Audio, KSPROPERTY_AUDIO_VOLUMELEVEL, kSet | KSPROPERTY_TYPE_TOPOLOGY};
    request.NodeId = kVolumeNode;
    level = -50 * kDb;
    sim::ProcessScope scope(client->Process());
    IO_STATUS_BLOCK io{};
    EXPECT_EQ(sim::IoDeviceControl(client->PinHandle(), IOCTL_KS_PROPERTY, &request, sizeof request, &level,
                                   sizeof level, UserMode, &io),
              STATUS_INVALID_PARAMETER);
  }
  ASSERT_EQ(Level(client, kGet, kVolumeNode, 0, &got), STATUS_SUCCESS);
  // Neither the 2-byte value nor the -50 dB request may have changed the level set at the
  // beginning.
  EXPECT_EQ(got, -20 * kDb);
}

TEST_F(StreamNodePropertyTest, TheSampleRateNodeReadsAndChangesTheStreamsPlaybackRate) {
  sim::AudioClient* client = Open(Pcm(44100, 2));
  ASSERT_NE(client, nullptr);
  // The size is a parameter so that the same request can be sent with a value that is too short.
  auto rate = [client](ULONG verb, ULONG* value, ULONG size = sizeof(ULONG)) {
    return Pin(client, KSPROPSETID_Audio, KSPROPERTY_AUDIO_SAMPLING_RATE, verb, kSrcNode, 0, value, size);
  };
  ULONG value = 0;
  ASSERT_EQ(rate(kGet, &value), STATUS_SUCCESS);
  EXPECT_EQ(value, 44100u);
  value = 22050;
  ASSERT_EQ(rate(kSet, &value), STATUS_SUCCESS);
  value = 0;
  ASSERT_EQ(rate(kGet, &value), STATUS_SUCCESS);
  // The new rate is half that of the format the stream was opened with, and the node reports the
  // changed rate, not the format's.
  EXPECT_EQ(value, 22050u);
  value = 8000;
  // 2 bytes cannot hold a rate, so the request is refused and the following get still finds 22050.
  EXPECT_EQ(rate(kSet, &value, 2), STATUS_INVALID_PARAMETER);
  ASSERT_EQ(rate(kGet, &value), STATUS_SUCCESS);
  EXPECT_EQ(value, 22050u);
  // The same request on the filter has no stream to go to.
  EXPECT_EQ(Node(client, client->FilterHandle(), KSPROPSETID_Audio, KSPROPERTY_AUDIO_SAMPLING_RATE, kGet, kSrcNode,
                 0, &value, 4),
            STATUS_INVALID_PARAMETER);
}

TEST_F(StreamNodePropertyTest, ThreeDAndEnvironmentRequestsReachTheStream) {
  sim::AudioClient* client = Open(Pcm(48000, 2));
  ASSERT_NE(client, nullptr);
  // Large enough for the longest answer below, 60 bytes, so the size passed in each call decides
  // whether a value fits.
  BYTE value[64] = {};
  ULONG returned = 0;

  // Before any DirectSound 3D request the stream serves no environment and supports no verb of it.
  EXPECT_EQ(Pin(client, DSPROPSETID_EAX20_ListenerProperties, 2, kGet, k3dNode, 0, value, 4), STATUS_UNSUCCESSFUL);
  ASSERT_EQ(Pin(client, DSPROPSETID_EAX20_ListenerProperties, 2, kSupport, k3dNode, 0, value, sizeof value, &returned),
            STATUS_SUCCESS);
  // 40 bytes is a full property description, although 64 were offered. Access flags of 0 then say
  // that no verb is supported.
  EXPECT_EQ(returned, 40u);
  EXPECT_EQ(reinterpret_cast<KSPROPERTY_DESCRIPTION*>(value)->AccessFlags, 0u);

  // DirectSound 3D requests reach the voice's handler through the stream; on the filter they succeed without
  // effect. A short whole-record value is never copied.
  EXPECT_EQ(Pin(client, KSPROPSETID_DirectSound3DListener, 0, kGet, k3dNode, 0, value, 40), STATUS_BUFFER_TOO_SMALL);
  // This set must come after the environment checks above, as it is the first 3D request the
  // stream accepts and changes what it serves from here on.
  EXPECT_EQ(Pin(client, KSPROPSETID_DirectSound3DBuffer, 1, kSet, k3dNode, 0, value, 12), STATUS_SUCCESS);
  ASSERT_EQ(Pin(client, KSPROPSETID_DirectSound3DListener, 0, kGet, k3dNode, 0, value, 60, &returned), STATUS_SUCCESS);
  EXPECT_EQ(returned, 60u);
  EXPECT_EQ(Node(client, client->FilterHandle(), KSPROPSETID_DirectSound3DBuffer, 1, kSet, k3dNode, 0, value, 12),
            STATUS_SUCCESS);

  // Once 3D is on, the global environment of the identification set reaches the engine's global reverb.
  ASSERT_EQ(Pin(client, FXPROPSETID_Identification, 6, kSupport, k3dNode, 0, value, 4, &returned), STATUS_SUCCESS);
  // A 4-byte buffer receives the access flags alone: 0x202 is set (0x2) and basic support (0x200),
  // without get (0x1).
  EXPECT_EQ(*reinterpret_cast<ULONG*>(value), 0x202u);
  FxI3dl2ListenerRecord record{-1000, -100, 0.0f, 1.49f, 0.83f, -2602, 0.007f, 200, 0.011f, 100.0f, 100.0f, 5000.0f};
  // Twelve 4-byte fields make 48 bytes, and the enable word behind them brings the value to 52.
  BYTE environment[52] = {};
  std::memcpy(environment, &record, sizeof record);
  const ULONG enable = 1;
  std::memcpy(environment + sizeof record, &enable, sizeof enable);
  EXPECT_EQ(Pin(client, FXPROPSETID_Identification, 6, kSet, k3dNode, 0, environment, 48), STATUS_BUFFER_TOO_SMALL);
  // The 48-byte request lacked the enable word; it must be refused before it touches the engine.
  EXPECT_EQ(Engine()->globalReverbHold, 0u);
  ASSERT_EQ(Pin(client, FXPROPSETID_Identification, 6, kSet, k3dNode, 0, environment, sizeof environment),
            STATUS_SUCCESS);
  EXPECT_EQ(Engine()->globalReverbHold, 1u);
  EXPECT_EQ(Engine()->globalReverbOn, 2u);
  // The record has to arrive in the engine byte for byte, without clamping or conversion.
  EXPECT_EQ(std::memcmp(&Engine()->globalEnvironment, &record, sizeof record), 0);
  EXPECT_EQ(Pin(client, I3DL2_ListenerProperties, 2, kSet, k3dNode, 0, value, 4), STATUS_NOT_IMPLEMENTED);
}

// The pass-through pin's stream has neither levels, a rate nor 3D state.
TEST_F(StreamNodePropertyTest, APassThroughStreamRefusesTheStreamItems) {
  // Opens the S/PDIF filter's pass-through pin with an AC-3 format, so the stream behind the
  // handle is of the exclusive kind.
  sim::AudioClient* client =
      Open(sim::MakeAudioFormat(sim::FormatRecord::WaveFormatEx, WAVE_FORMAT_DOLBY_AC3_SPDIF, 48000, 16, 2), kSpdif,
           CMiniportWaveStreamExclusive::kPin);
  ASSERT_NE(client, nullptr);
  const struct {
    const GUID* set;
    ULONG id, verb, node;
    // The statuses differ from those of an ordinary stream: a volume set is refused openly here,
    // where the other answers success even when its stream refuses.
    NTSTATUS status;
  } cases[] = {
      {&KSPROPSETID_Audio, KSPROPERTY_AUDIO_VOLUMELEVEL, kGet, kVolumeNode, STATUS_INVALID_PARAMETER},
      {&KSPROPSETID_Audio, KSPROPERTY_AUDIO_VOLUMELEVEL, kSet, kVolumeNode2, STATUS_INVALID_PARAMETER},
      {&KSPROPSETID_Audio, KSPROPERTY_AUDIO_SAMPLING_RATE, kGet, kSrcNode, STATUS_INVALID_PARAMETER},
      {&KSPROPSETID_DirectSound3DBuffer, 1, kSet, k3dNode, STATUS_UNSUCCESSFUL},
      {&DSPROPSETID_EAX20_ListenerProperties, 2, kGet, k3dNode, STATUS_INVALID_PARAMETER},
  };
  for (const auto& c : cases) {
    // 64 bytes are enough for each request in the table, so none of the refusals is due to a short
    // value.
    LONG value[16] = {};
    EXPECT_EQ(Pin(client, *c.set, c.id, c.verb, c.node, 0, value, sizeof value), c.status)
        << "id " << c.id << " node " << c.node;
  }
}

}  // namespace
