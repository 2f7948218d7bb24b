// A game's DirectSound 3D requests as its audio runtime sends them: KS node properties on the 3D node of a
// render pin carrying a 22.05 kHz mono 16-bit stream, opened through the audio client. The source moves
// around the listener with distance, cone and Doppler, measured at the jack recorders.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <numbers>
#include <random>
#include <vector>

#include "driver/core/driver_entry.h"
#include "driver/core/tests/core_test_machine.h"
#include "driver/core/tests/wave_test_support.h"
#include "driver/core/wave_miniport.h"
#include "driver/engine/fx_3d_math.h"
#include "platform/kernel/pool.h"
#include "platform/kernel/scheduler.h"
#include "platform/portcls/audio_client.h"
#include "platform/portcls/ks_constants.h"
#include "platform/testing/zero_crossings.h"

namespace {

using wave_test::Filters;

constexpr ULONG kSpeaker = 0;
constexpr ULONG kSourceRate = 22050;
constexpr ULONG k3dNode = 1;
constexpr ULONG kGet = KSPROPERTY_TYPE_GET;
constexpr ULONG kSet = KSPROPERTY_TYPE_SET;
// DirectSound 3D ids.
constexpr ULONG kPosition = 1, kVelocity = 2, kConeAngles = 3, kConeOrientation = 4, kConeOutsideVolume = 5;
constexpr ULONG kOrientation = 3, kDeferred = 7, kAllocate = 8;
// Jack converters: front pair, centre and LFE, rear pair, side pair.
constexpr UCHAR kFront = 0x02, kCentre = 0x03, kRear = 0x04, kSide = 0x05;
constexpr double kPi = std::numbers::pi;

// One jack's recording as stereo samples in [-1, 1).
struct Jack {
  std::vector<double> left, right;
  const std::vector<double>& Line(int channel) const { return channel ? right : left; }
  // dB of the RMS against full scale.
  double Db(int channel) const {
    const std::vector<double>& line = Line(channel);
    double sum = 1e-20;
    for (double x : line) sum += x * x;
    return 10 * std::log10(sum / double(std::max<size_t>(line.size(), 1)));
  }
  // Of the louder side.
  double Hertz(ULONG rate) const { return sim::testing::ZeroCrossingHertz(Db(0) >= Db(1) ? left : right, rate); }
};

// The lag (samples) of `later` against `earlier` in [-range, range] with the largest correlation.
int LagOf(const std::vector<double>& later, const std::vector<double>& earlier, int range) {
  int best = 0;
  double bestSum = -1e300;
  for (int lag = -range; lag <= range; ++lag) {
    double sum = 0;
    for (size_t n = size_t(range); n + size_t(range) < later.size() && n < earlier.size(); ++n)
      sum += later[n] * earlier[size_t(LONG(n) - lag)];
    if (sum > bestSum) {
      bestSum = sum;
      best = lag;
    }
  }
  return best;
}

enum class Signal { Tone, Noise };

// 1 kHz tone or seeded noise at 22.05 kHz, mono 16-bit.
std::vector<BYTE> Source(Signal signal, double seconds) {
  const size_t frames = size_t(kSourceRate * seconds);
  std::vector<BYTE> bytes(frames * 2);
  auto* samples = reinterpret_cast<SHORT*>(bytes.data());
  std::mt19937 random(11);
  std::uniform_real_distribution<double> uniform(-0.25, 0.25);
  for (size_t n = 0; n < frames; ++n) {
    const double x = signal == Signal::Tone ? 0.25 * std::sin(2 * kPi * 1000.0 * double(n) / kSourceRate)
                                            : uniform(random);
    samples[n] = SHORT(std::lround(x * 32767));
  }
  return bytes;
}

class WaveFilter3DTest : public ::testing::Test {
 protected:
  void SetUp() override { machine_ = wave_test::BootWithRecordedFilters(); }
  void TearDown() override {
    if (client_) {
      EXPECT_EQ(client_->Stop(), STATUS_SUCCESS);
    }
    client_.reset();
    source_.reset();
    recorders_.clear();
    machine_.reset();
    Filters().clear();
    SetEndpointMiniportCreators(nullptr, nullptr);
    EXPECT_EQ(sim::PoolLeakReport(), "");
  }

  // The speaker endpoint mixing `channels` at `mixRate`; a 3D stream playing `signal` from ahead at 1 m,
  // its voice made 3D by the first position before the stream runs.
  void Start(WORD channels, ULONG mixRate, Signal signal = Signal::Tone) {
    mixRate_ = mixRate;
    ASSERT_EQ(Filters()[kSpeaker]->SetCurrentFormat(wave_test::Extensible(channels, mixRate, 16, 16)),
              STATUS_SUCCESS);
    const sim::AudioClientOptions options = wave_test::ClientOptions(
        Filters()[kSpeaker],
        sim::MakeAudioFormat(sim::FormatRecord::WaveFormatEx, WAVE_FORMAT_PCM, kSourceRate, 16, 1));
    ASSERT_EQ(sim::AudioClient::Open(options, &client_), STATUS_SUCCESS);
    for (UCHAR converter : {kFront, kCentre, kRear, kSide})
      recorders_.push_back(wave_test::RecordConverter(*machine_, converter));
    ASSERT_EQ(SourceAt(0, 0, 1), STATUS_SUCCESS);
    source_ = std::make_unique<sim::BufferSource>(Source(signal, 30));
    ASSERT_EQ(client_->StartRender(source_.get()), STATUS_SUCCESS);
  }

  NTSTATUS Request(const GUID& set, ULONG id, ULONG verb, void* value, ULONG size, ULONG listener = 0) {
    KSNODEPROPERTY_AUDIO_CHANNEL request{};
    request.NodeProperty.Property = {set, id, verb | KSPROPERTY_TYPE_TOPOLOGY};
    request.NodeProperty.NodeId = k3dNode;
    request.Channel = LONG(listener);  // the instance word: the listener instance
    sim::ProcessScope scope(client_->Process());
    IO_STATUS_BLOCK io{};
    return sim::IoDeviceControl(client_->PinHandle(), IOCTL_KS_PROPERTY, &request, sizeof request, value, size,
                                UserMode, &io);
  }
  NTSTATUS Buffer(ULONG id, const void* value, ULONG size) {
    return Request(KSPROPSETID_DirectSound3DBuffer, id, kSet, const_cast<void*>(value), size);
  }
  NTSTATUS Listener(ULONG id, const void* value, ULONG size, ULONG listener = 0) {
    return Request(KSPROPSETID_DirectSound3DListener, id, kSet, const_cast<void*>(value), size, listener);
  }
  NTSTATUS SourceAt(float x, float y, float z) {
    const float p[3] = {x, y, z};
    return Buffer(kPosition, p, sizeof p);
  }
  NTSTATUS SourceAtAzimuth(double degrees, double distance = 1.0) {
    const double r = degrees * kPi / 180.0;
    return SourceAt(float(distance * std::sin(r)), 0, float(distance * std::cos(r)));
  }
  NTSTATUS ListenerFacing(float z) {
    const float orientation[6] = {0, 0, z, 0, 1, 0};
    return Listener(kOrientation, orientation, sizeof orientation);
  }

  // What the jacks play once the last change has settled: 300 ms after 150 ms, per converter.
  std::vector<Jack> Measure() {
    sim::RunFor(sim::Ms(150));
    for (auto& recorder : recorders_) recorder->Clear();
    sim::RunFor(sim::Ms(300));
    std::vector<Jack> jacks;
    for (auto& recorder : recorders_) {
      const sim::hw::PcmFormat format = recorder->Format();
      const std::vector<BYTE> bytes = recorder->Data();
      Jack jack;
      const size_t width = format.containerBits / 8;
      const size_t frames = width && format.channels ? bytes.size() / (width * format.channels) : 0;
      for (size_t f = 0; f < frames; ++f) {
        for (int c = 0; c < 2; ++c) {
          const BYTE* at = bytes.data() + (f * format.channels + size_t(c)) * width;
          double x;
          if (width == 2) {
            SHORT s;
            std::memcpy(&s, at, 2);
            x = s / 32768.0;
          } else {
            LONG s;
            std::memcpy(&s, at, 4);
            x = s / 2147483648.0;
          }
          (c ? jack.right : jack.left).push_back(x);
        }
      }
      jacks.push_back(std::move(jack));
    }
    return jacks;
  }
  Jack MeasureFront() { return Measure()[0]; }

  std::unique_ptr<core_test::CoreMachine> machine_;
  std::unique_ptr<sim::AudioClient> client_;
  std::unique_ptr<sim::BufferSource> source_;
  std::vector<std::shared_ptr<sim::hw::MemoryRecorder>> recorders_;
  ULONG mixRate_ = 0;
};

// The pan law on a stereo endpoint: the share of the right side at an azimuth, times the front and rear
// weights the stereo fold adds back together.
struct SideGains {
  double left, right;
};
SideGains PanLaw(LONG azimuth) {
  double x;
  if (azimuth >= 0) {
    x = azimuth <= 44 ? (azimuth + 45) / 90.0 : azimuth <= 134 ? 1.0 : (225 - azimuth) / 90.0;
  } else {
    x = 1.0 - (azimuth >= -44 ? (45 - azimuth) / 90.0 : azimuth >= -134 ? 1.0 : (azimuth + 225) / 90.0);
  }
  ULONG front = 0, rear = 0;
  FrontRearSplit(azimuth, 0, &front, &rear, 1.0);
  const double folded = (front + rear) / 65536.0;
  return {(1.0 - x) * folded, x * folded};
}

TEST_F(WaveFilter3DTest, StereoPanFollowsTheAzimuthLaw) {
  Start(2, 48000);
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  const Jack ahead = MeasureFront();
  ASSERT_GT(ahead.Db(0), -30.0) << "the tone plays";
  const SideGains centre = PanLaw(0);
  for (LONG azimuth : {-90, -45, 0, 45, 90}) {
    SCOPED_TRACE(azimuth);
    ASSERT_EQ(SourceAtAzimuth(azimuth), STATUS_SUCCESS);
    const Jack jack = MeasureFront();
    const SideGains law = PanLaw(azimuth);
    const double model[2] = {law.left, law.right};
    const double reference[2] = {centre.left, centre.right};
    for (int side = 0; side < 2; ++side) {
      if (model[side] > 0) {
        EXPECT_NEAR(jack.Db(side) - ahead.Db(side), 20 * std::log10(model[side] / reference[side]), 1.0)
            << "side " << side;
      } else {
        EXPECT_GE(jack.Db(1 - side) - jack.Db(side), 40.0) << "far side " << side;
      }
    }
  }
}

TEST_F(WaveFilter3DTest, DistanceConeAndDopplerOnAStereoEndpoint) {
  Start(2, 48000);
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  const double near = MeasureFront().Db(0);
  ASSERT_EQ(SourceAt(0, 0, 2), STATUS_SUCCESS);
  EXPECT_NEAR(near - MeasureFront().Db(0), 6.0, 0.3) << "twice the distance";
  ASSERT_EQ(SourceAt(0, 0, 4), STATUS_SUCCESS);
  EXPECT_NEAR(near - MeasureFront().Db(0), 12.0, 0.3) << "four times the distance";

  // A cone with -1000 mB outside, first towards the listener, then turned away.
  ASSERT_EQ(SourceAt(0, 0, 1), STATUS_SUCCESS);
  const ULONG angles[2] = {90, 180};
  ASSERT_EQ(Buffer(kConeAngles, angles, sizeof angles), STATUS_SUCCESS);
  const LONG outside = -1000;
  ASSERT_EQ(Buffer(kConeOutsideVolume, &outside, sizeof outside), STATUS_SUCCESS);
  const float towards[3] = {0, 0, -1}, away[3] = {0, 0, 1};
  ASSERT_EQ(Buffer(kConeOrientation, towards, sizeof towards), STATUS_SUCCESS);
  const double facing = MeasureFront().Db(0);
  EXPECT_NEAR(facing, near, 0.3);
  ASSERT_EQ(Buffer(kConeOrientation, away, sizeof away), STATUS_SUCCESS);
  EXPECT_NEAR(facing - MeasureFront().Db(0), 10.0, 0.5) << "turned away";

  // Far off and approaching at a tenth of the speed of sound.
  ASSERT_EQ(Buffer(kConeOrientation, towards, sizeof towards), STATUS_SUCCESS);
  ASSERT_EQ(SourceAt(0, 0, 50), STATUS_SUCCESS);
  EXPECT_NEAR(MeasureFront().Hertz(mixRate_), 1000.0, 5.0);
  const float approach[3] = {0, 0, -34.2f};
  ASSERT_EQ(Buffer(kVelocity, approach, sizeof approach), STATUS_SUCCESS);
  EXPECT_NEAR(MeasureFront().Hertz(mixRate_), 1100.0, 5.5);
}

TEST_F(WaveFilter3DTest, ListenerTurnsDefersAndRefusesOnAStereoEndpoint) {
  Start(2, 48000);
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  ASSERT_EQ(SourceAt(1, 0, 0), STATUS_SUCCESS);
  const Jack right = MeasureFront();
  EXPECT_GE(right.Db(1) - right.Db(0), 40.0);

  // Deferred, the turn waits for the commit.
  const ULONG on = 1, off = 0;
  ASSERT_EQ(Listener(kDeferred, &on, sizeof on), STATUS_SUCCESS);
  ASSERT_EQ(ListenerFacing(-1), STATUS_SUCCESS);
  const Jack waiting = MeasureFront();
  EXPECT_NEAR(waiting.Db(0), right.Db(0), 0.1);
  EXPECT_NEAR(waiting.Db(1), right.Db(1), 0.1);
  ASSERT_EQ(Listener(kDeferred, &off, sizeof off), STATUS_SUCCESS);
  const Jack turned = MeasureFront();
  EXPECT_NEAR(turned.Db(0), right.Db(1), 0.5) << "turned round, the sides swap";
  EXPECT_GE(turned.Db(0) - turned.Db(1), 40.0);

  // Refused requests change nothing audible: a NaN position and the 65th listener instance.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float bad[3] = {nan, 0, 0};
  EXPECT_EQ(Buffer(kPosition, bad, sizeof bad), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(Listener(kPosition, bad, sizeof bad), STATUS_NOT_IMPLEMENTED) << "every failed listener request";
  const ULONG allocate = 1;
  for (ULONG id = 1; id <= 64; ++id) ASSERT_EQ(Listener(kAllocate, &allocate, sizeof allocate, id), STATUS_SUCCESS);
  EXPECT_EQ(Listener(kAllocate, &allocate, sizeof allocate, 65), STATUS_NOT_IMPLEMENTED);
  const float elsewhere[3] = {-5, 0, 0};
  EXPECT_EQ(Listener(kPosition, elsewhere, sizeof elsewhere, 65), STATUS_NOT_IMPLEMENTED) << "no such instance";
  const Jack after = MeasureFront();
  EXPECT_NEAR(after.Db(0), turned.Db(0), 0.1);
  EXPECT_NEAR(after.Db(1), turned.Db(1), 0.3);
  float position[3] = {};
  ASSERT_EQ(Request(KSPROPSETID_DirectSound3DBuffer, kPosition, kGet, position, sizeof position), STATUS_SUCCESS);
  EXPECT_EQ(position[0], 1.0f) << "the refused position was not stored";
}

// On 5.1 and 7.1, each jack recorder on its own: ahead, the centre takes the extraction's gain 32 samples
// after the front pair, which the tables reduce; behind, the back pair is well above the front pair.
TEST_F(WaveFilter3DTest, CentreExtractionAndBackPairOnSurroundEndpoints) {
  for (const WORD channels : {6, 8}) {
    SCOPED_TRACE(channels);
    if (channels == 8) {  // a fresh boot
      TearDown();
      SetUp();
    }
    Start(channels, 44100, Signal::Noise);
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    // The extraction of a source ahead, whose pan law gives each front side half.
    ULONG left = 32768, right = 32768, centre = 0, backLeft = 0, backRight = 0, backOut[2] = {};
    if (channels == 6) {
      PanGainQ16(0, 0, &left, &right, &centre);
    } else {
      PanGainQ16FromAngles(0, 0, &left, &right, &centre, &backLeft, &backRight, &backOut[0], &backOut[1]);
    }
    const std::vector<Jack> ahead = Measure();
    const Jack& front = ahead[0];
    const Jack& middle = ahead[1];
    ASSERT_GT(front.Db(0), -40.0) << "the source plays";
    EXPECT_NEAR(middle.Db(0) - front.Db(0), 20 * std::log10(double(centre) / left), 1.0) << "centre gain";
    EXPECT_NEAR(front.Db(0), front.Db(1), 0.1);
    EXPECT_EQ(LagOf(middle.left, front.left, 64), 32) << "centre delay";

    // At 45 degrees nothing is extracted and the near side takes the whole source.
    ASSERT_EQ(SourceAtAzimuth(45), STATUS_SUCCESS);
    const std::vector<Jack> side = Measure();
    EXPECT_NEAR(front.Db(0) - side[0].Db(1), 20 * std::log10(left / 65536.0), 1.0) << "front pair reduced";
    EXPECT_LT(side[1].Db(0), side[0].Db(1) - 40.0) << "no centre off the axis";

    ASSERT_EQ(SourceAt(0, 0, -1), STATUS_SUCCESS);
    const std::vector<Jack> behind = Measure();
    for (int c = 0; c < 2; ++c) EXPECT_GE(behind[2].Db(c) - behind[0].Db(c), 6.0) << "back pair side " << c;
  }
}

}  // namespace
