// The mixer voice on a started engine: the main road from a stream to the 48 kHz mix, levels of every
// width, its states and setters, and the routes and slots the engine gives it.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <cstring>
#include <random>
#include <string>

#include "driver/voice3d/tests/voice_test_support.h"

namespace fxvoice {
namespace {

using fxgraph::FitSine;

std::vector<float> left, right;

// 22.05 kHz 16-bit stereo through a 2D voice, its node and the stages of matrix mix 1 arrives at 48 kHz
// as the same sine, 1 kHz within 0.1 dB, 49 samples (1.02 ms) after the source's samples.
TEST_F(VoiceTest, MainRoadReachesTheMixAt48kHz) {
  ASSERT_EQ(engineInterface->Start(48000, 2, 0), S_OK);
  constexpr double kAmplitude = 10000.0;
  constexpr ULONG kImpulseAt = 2205;  // 100 ms
  for (bool impulse : {true, false}) {
    CFxPcmVoice* voice = MakeVoice(Pcm(2, 22050, 16));
    ASSERT_NE(voice, nullptr);
    ASSERT_EQ(voice->MixingRate(), 22050u);
    streams.back()->signal = [impulse](ULONG n, ULONG) {
      if (impulse) return n == kImpulseAt ? kAmplitude : 0.0;
      return kAmplitude * std::sin(2.0 * std::numbers::pi * 1000.0 * n / 22050.0);
    };
    ASSERT_EQ(voice->Run(), S_OK);
    CFxMixNode* mix = Graph().MatrixMix1();
    std::vector<float> out;
    for (int period = 0; period < 375; ++period) {  // 1 s
      RunOnePeriod();
      out.insert(out.end(), mix->OwnLine(0), mix->OwnLine(0) + mix->Frames());
    }
    ASSERT_EQ(out.size(), 48000u);
    if (!impulse) {
      const auto fit = FitSine(out, 4800, 1000.0 / 48000.0);
      EXPECT_NEAR(20.0 * std::log10(fit.amplitude / kAmplitude), 0.0, 0.1);
      EXPECT_LT(fit.thdPlusNoiseDb, -60.0);
    } else {
      const auto peak = std::max_element(out.begin(), out.end()) - out.begin();
      const long latency = long(peak) - long(kImpulseAt * 48000 / 22050);
      EXPECT_EQ(latency, 49) << "samples at 48 kHz";
    }
    voice->Stop();
  }
}

// At the mix rate with unity gain the voice hands its samples through unchanged.
TEST_F(VoiceTest, UnityVoiceAtTheMixRateIsBitExact) {
  ASSERT_EQ(engineInterface->Start(48000, 2, 0), S_OK);
  CFxPcmVoice* voice = MakeVoice(Pcm(2, 48000, 16));
  ASSERT_NE(voice, nullptr);
  std::vector<std::int16_t> samples(2 * 4096);
  std::mt19937 random(7);
  for (auto& s : samples) s = std::int16_t(std::uniform_int_distribution<int>(-32768, 32767)(random));
  streams.back()->signal = [&samples](ULONG n, ULONG c) { return double(samples[(2 * n + c) % samples.size()]); };
  ASSERT_EQ(voice->Run(), S_OK);
  for (ULONG block = 0; block < 8; ++block) {
    PullPair(voice, left, right, 256);
    for (ULONG i = 0; i < 256; ++i) {
      const ULONG n = block * 256 + i;
      ASSERT_EQ(left[i], float(samples[(2 * n) % samples.size()])) << n;
      ASSERT_EQ(right[i], float(samples[(2 * n + 1) % samples.size()])) << n;
    }
  }
}

// 8-bit and 24-bit voices get a node (as 16- and 32-bit) and play at the level of their samples.
TEST_F(VoiceTest, EveryWidthPlaysAtItsLevel) {
  ASSERT_EQ(engineInterface->Start(48000, 2, 0), S_OK);
  for (WORD bits : {8, 16, 24, 32}) {
    CFxPcmVoice* voice = MakeVoice(Pcm(2, 48000, bits));
    ASSERT_NE(voice, nullptr) << bits;
    EXPECT_EQ(voice->OutputFormat().Format.wBitsPerSample, bits <= 16 ? 16 : 32);
    streams.back()->signal = [](ULONG n, ULONG c) {
      return (c ? -8192.0 : 8192.0) * std::sin(2.0 * std::numbers::pi * 1000.0 * n / 48000.0);
    };
    ASSERT_EQ(voice->Run(), S_OK);
    std::vector<float> l, r;
    for (int block = 0; block < 20; ++block) {
      PullPair(voice, left, right, 256);
      l.insert(l.end(), left.begin(), left.end());
      r.insert(r.end(), right.begin(), right.end());
    }
    EXPECT_NEAR(FitSine(l, 0, 1000.0 / 48000.0).amplitude, 8192.0, 8192.0 * 0.01) << bits;
    EXPECT_NEAR(FitSine(r, 0, 1000.0 / 48000.0).amplitude, 8192.0, 8192.0 * 0.01) << bits;
  }
}

// The largest rate neither overflows the step nor reads more than the conversion buffer holds.
TEST_F(VoiceTest, HugeFrequencyStaysInsideTheBuffer) {
  ASSERT_EQ(engineInterface->Start(48000, 2, 0), S_OK);
  CFxPcmVoice* voice = MakeVoice(Pcm(2, 48000, 16));
  ASSERT_NE(voice, nullptr);
  streams.back()->signal = [](ULONG n, ULONG) { return double(n % 1000); };
  ASSERT_EQ(voice->Run(), S_OK);
  ASSERT_EQ(voice->SetFrequency(0xFFFFFFFF), S_OK);
  for (int block = 0; block < 20; ++block) PullPair(voice, left, right, 256);
  EXPECT_LE(voice->Converter().Step(), kFxMaxStep);
  EXPECT_LE(streams.back()->largestRead, 10u * 256 + kFxConverterSlack + 1);
  EXPECT_GT(streams.back()->framesRead, 256u * 20);
}

TEST_F(VoiceTest, StatesAndSetters) {
  ASSERT_EQ(engineInterface->Start(48000, 2, 0), S_OK);
  CFxPcmVoice* voice = MakeVoice(Pcm(2, 22050, 16));
  ASSERT_NE(voice, nullptr);
  EXPECT_EQ(voice->PlayStatus(), kFxVoiceHalted);
  EXPECT_EQ(voice->IsConnected(), 1u);
  EXPECT_EQ(voice->runState, kFxVoiceNew);
  ASSERT_EQ(voice->Run(), S_OK);
  EXPECT_EQ(voice->PlayStatus(), kFxVoicePlaying);
  EXPECT_EQ(voice->runState, kFxVoiceRunning);

  const WAVEFORMATEX other = Pcm(1, 44100, 16);
  EXPECT_EQ(voice->SetFormat(&other), FX_E_VOICE_RUNNING);
  EXPECT_EQ(voice->SourceRate(), 22050u);

  // Position in source bytes: four bytes a frame for every frame the node played.
  for (int block = 0; block < 4; ++block) PullPair(voice, left, right, 64);
  ULONG position = 0;
  EXPECT_EQ(voice->GetPosition(&position), S_OK);
  EXPECT_EQ(position, 4u * 256);

  ASSERT_EQ(voice->SetChannelVolume(-1, 0), S_OK);
  EXPECT_EQ(voice->Volume(0), 1u);
  EXPECT_EQ(voice->Volume(1), 1u);
  EXPECT_EQ(voice->SetChannelVolume(2, 0x8000), E_INVALIDARG);

  ASSERT_EQ(voice->Stop(), S_OK);
  EXPECT_EQ(voice->PlayStatus(), kFxVoiceHalted);
  EXPECT_EQ(voice->runState, kFxVoiceStopped);
  EXPECT_EQ(voice->SetFormat(&other), S_OK);
  EXPECT_EQ(voice->SourceRate(), 44100u);
  EXPECT_EQ(voice->MixingRate(), 44100u);
  EXPECT_EQ(voice->IsConnected(), 1u);

  void* found = nullptr;
  for (const IID& iid : {IID_IFxUnknown, IID_IFxNode, IID_IFxChannelVolume}) {
    ASSERT_EQ(voice->Operations()->QueryInterface(iid, &found), S_OK);
    EXPECT_EQ(found, voice->Operations());
    voice->Operations()->Release();
  }
  EXPECT_EQ(voice->Operations()->QueryInterface(IID_IFxVoiceFormat, &found), S_OK);
  static_cast<IFxVoiceFormat*>(found)->Release();
  EXPECT_EQ(voice->Operations()->QueryInterface(IID_IFxVoicePan, &found), E_NOINTERFACE);
  // Only a 3D voice has the property interface.
  EXPECT_EQ(voice->Operations()->QueryInterface(IID_IFxPropertyHandler, &found), E_NOINTERFACE);
  EXPECT_EQ(found, nullptr);
  CFxPcmVoice* spatial = MakeVoice(Pcm(1, 22050, 16), 1);
  ASSERT_NE(spatial, nullptr);
  ASSERT_EQ(spatial->Operations()->QueryInterface(IID_IFxPropertyHandler, &found), S_OK);
  static_cast<IFxPropertyHandler*>(found)->Release();
}

TEST_F(VoiceTest, FormatsBeyondEightChannelsAreRefused) {
  ASSERT_EQ(engineInterface->Start(48000, 2, 0), S_OK);
  HRESULT hr = S_OK;
  EXPECT_EQ(MakeVoice(Pcm(9, 48000, 16), 0, &hr), nullptr);
  EXPECT_EQ(hr, FX_E_UNSUPPORTED);
  CFxPcmVoice* voice = MakeVoice(Pcm(2, 48000, 16));
  ASSERT_NE(voice, nullptr);
  const WAVEFORMATEX wide = Pcm(12, 48000, 16);
  EXPECT_EQ(voice->SetFormat(&wide), FX_E_UNSUPPORTED);
  EXPECT_EQ(voice->IsConnected(), 1u);
}

// A format given by SetFormat keeps its channel mask: a stereo pair on the rear speakers (0x30) is laid
// out as in a voice created with it, not as a front pair.
TEST_F(VoiceTest, SetFormatKeepsTheChannelMask) {
  ASSERT_EQ(engineInterface->Start(48000, 6, 0), S_OK);
  const WAVEFORMATEXTENSIBLE rear = Extensible(2, 48000, 16, 0x30);
  CFxPcmVoice* created = MakeVoice(rear.Format);
  CFxPcmVoice* changed = MakeVoice(Pcm(2, 48000, 16));
  ASSERT_TRUE(created && changed);
  ASSERT_EQ(changed->SetFormat(&rear.Format), S_OK);
  const CFxPcmConverter& want = created->Converter();
  const CFxPcmConverter& got = changed->Converter();
  EXPECT_FALSE(want.DirectLayout());
  EXPECT_EQ(got.DirectLayout(), want.DirectLayout());
  EXPECT_EQ(got.OutputChannels(), want.OutputChannels());
  for (ULONG c = 0; c < 2; ++c) {
    EXPECT_EQ(got.ChannelMap()[c], want.ChannelMap()[c]) << c;
    EXPECT_EQ(got.NodeLinesOf(c), want.NodeLinesOf(c)) << c;
  }
  EXPECT_EQ(NodeOf(changed)->OutputChannels(), NodeOf(created)->OutputChannels());
}

// Choosing the mixing rate again starts the converter on a whole source frame, on the path that makes the
// node and on the one that leaves it to Run (a stopped voice while 2D voices may take running voices' places).
TEST_F(VoiceTest, RoutingAgainClearsTheConverterFraction) {
  ASSERT_EQ(engineInterface->Start(48000, 2, 0), S_OK);
  const struct {
    const char* path;
    bool stopFirst;
    ULONG force;
  } cases[] = {{"node made again", false, 1}, {"node left to Run", true, 0}};
  for (const auto& c : cases) {
    CFxPcmVoice* voice = MakeVoice(Pcm(2, 16000, 16));
    ASSERT_NE(voice, nullptr);
    ASSERT_EQ(voice->MixingRate(), 22050u);
    ASSERT_EQ(voice->Run(), S_OK);
    PullPair(voice, left, right, 4);
    ASSERT_NE(voice->Converter().Fraction(), 0u) << c.path;
    engine->deviceRecord.capabilities &= ~kFxSteal2DSlots;
    if (c.stopFirst) {
      ASSERT_EQ(voice->Stop(), S_OK);
      engine->deviceRecord.capabilities |= kFxSteal2DSlots;
    }
    ASSERT_EQ(voice->UpdateRouting(c.force), S_OK) << c.path;
    EXPECT_EQ(voice->Converter().Fraction(), 0u) << c.path;
  }
}

// Routes: stereo voices join matrix mix 1, 96 kHz stereo the high-rate mix only with voice routing on,
// 8 channels in a 6-channel engine the main mix with 6 outputs, 3D voices the 44.1 kHz mix.
TEST_F(VoiceTest, VoicesJoinTheMixOfTheirRoute) {
  auto linksAt = [](CFxMixNode* mix, ULONG rate) { return mix->Stage(FxRateClassOf(rate), 0)->Links()->count; };
  Params().voiceRouting = 1;
  engineInterface->SetOutputChannels(6);
  engineInterface->Initialize(65, 65, 0, 0, 0xFFFFFFFF, 1, 0, 192000, 192000, 30);
  ASSERT_EQ(engineInterface->Start(96000, 6, 0), S_OK);
  ASSERT_NE(Graph().HighRateMix(), nullptr);

  ASSERT_NE(MakeVoice(Pcm(2, 96000, 16)), nullptr);
  EXPECT_EQ(linksAt(Graph().HighRateMix(), 96000), 1u);
  Params().voiceRouting = 0;
  ASSERT_NE(MakeVoice(Pcm(2, 96000, 16)), nullptr);
  EXPECT_EQ(linksAt(Graph().MatrixMix1(), 96000), 1u);

  const WAVEFORMATEXTENSIBLE eight = Extensible(8, 48000, 16, 0x63F);
  const ULONG mainLinks = linksAt(Graph().MainMix(), 48000);
  CFxPcmVoice* wide = MakeVoice(eight.Format);
  ASSERT_NE(wide, nullptr);
  EXPECT_EQ(linksAt(Graph().MainMix(), 48000), mainLinks + 1);
  EXPECT_EQ(NodeOf(wide)->OutputChannels(), 6u);

  CFxPcmVoice* spatial = MakeVoice(Pcm(1, 48000, 16), 1);
  ASSERT_NE(spatial, nullptr);
  ASSERT_EQ(spatial->Run(), S_OK) << "a 3D voice takes its node at Run";
  EXPECT_EQ(spatial->MixingRate(), 44100u);
  EXPECT_EQ(linksAt(Graph().VoiceMix44k(), 44100), 1u);
  EXPECT_EQ(engine->voicesInUse, 4u);
  EXPECT_EQ(engine->voicesInUse3D, 1u);
  EXPECT_EQ(engine->slots3D[0], spatial);
  DropVoices();
  EXPECT_EQ(engine->voicesInUse, 0u);
  EXPECT_EQ(engine->slots3D[0], nullptr);
}

// A voice made by CreateStereoVoice is forced onto the high-rate mix whatever its rate; an ordinary 48 kHz
// stereo voice joins matrix mix 1.
TEST_F(VoiceTest, StereoVoicesAreForcedOntoTheHighRateMix) {
  Params().voiceRouting = 1;
  engineInterface->Initialize(65, 65, 0, 0, 0xFFFFFFFF, 1, 0, 192000, 192000, 30);
  ASSERT_EQ(engineInterface->Start(96000, 2, 0), S_OK);
  CFxMixNode* highRate = Graph().HighRateMix();
  ASSERT_NE(highRate, nullptr);
  auto linksAt = [](CFxMixNode* mix) { return mix->Stage(FxRateClassOf(48000), 0)->Links()->count; };
  ASSERT_NE(MakeVoice(Pcm(2, 48000, 16)), nullptr);
  EXPECT_EQ(linksAt(Graph().MatrixMix1()), 1u);
  EXPECT_EQ(linksAt(highRate), 0u);

  CFxPcmVoice* stereo = MakeStereoVoice(Pcm(2, 48000, 16));
  ASSERT_NE(stereo, nullptr);
  EXPECT_EQ(stereo->MixingRate(), 48000u);
  EXPECT_EQ(linksAt(highRate), 1u);
  EXPECT_EQ(linksAt(Graph().MatrixMix1()), 1u);
}

// A 2D voice beyond the slots is refused; with the stealing capability it takes a stopped voice's slot.
TEST_F(VoiceTest, TwoDimensionalVoicesTakeOnlyStoppedSlots) {
  engineInterface->Initialize(2, 2, 0, 0, 0xFFFFFFFF, 1, 0, 192000, 192000, 30);
  ASSERT_EQ(engineInterface->Start(48000, 2, 0), S_OK);
  CFxPcmVoice* first = MakeVoice(Pcm(2, 48000, 16));
  CFxPcmVoice* second = MakeVoice(Pcm(2, 48000, 16));
  ASSERT_TRUE(first && second);
  HRESULT hr = S_OK;
  EXPECT_EQ(MakeVoice(Pcm(2, 48000, 16), 0, &hr), nullptr);
  EXPECT_EQ(hr, FX_E_UNSUPPORTED);

  engineInterface->Initialize(2, 2, 0, 0, 0xFFFFFFFF, 1, 1, 192000, 192000, 30);
  ASSERT_EQ(engineInterface->Start(48000, 2, 0), S_OK);
  DropVoices();
  first = MakeVoice(Pcm(2, 48000, 16));
  second = MakeVoice(Pcm(2, 48000, 16));
  ASSERT_TRUE(first && second);
  ASSERT_EQ(first->Run(), S_OK);
  ASSERT_EQ(second->Run(), S_OK);
  CFxPcmVoice* third = MakeVoice(Pcm(2, 48000, 16));
  ASSERT_NE(third, nullptr) << "placed at its Run";
  EXPECT_EQ(third->IsConnected(), 0u);
  EXPECT_EQ(third->Run(), E_FAIL);
  second->Stop();
  EXPECT_EQ(third->Run(), S_OK);
  EXPECT_EQ(second->IsConnected(), 0u);
  EXPECT_EQ(third->IsConnected(), 1u);
}

// Slot policy 1: a new 3D voice takes the slot of the weakest playing one when it is at least an
// eighth stronger.
class SlotVoice final : public CFxVoice {
 public:
  SlotVoice(CFxEngine* engine, ULONG weight) : CFxVoice(engine, nullptr), weight_(weight) { is3D = 1; }
  HRESULT Init(void**, IFxPull*, const WAVEFORMATEX*, ULONG, ULONG, ULONGLONG, ULONG, ULONG) override {
    return E_NOTIMPL;
  }
  void ReleaseSource() override {}
  HRESULT UpdateRouting(ULONG) override {
    if (engine_->voicesInUse3D >= engine_->capacity3D) return FX_E_UNSUPPORTED;
    engine_->ReleaseVoiceSlot(this, 1, 1);
    return S_OK;
  }
  void ReleaseOutput() override { engine_->ReleaseVoiceSlot(this, slotUse, 0); }
  void Suspend() override { runState = kFxVoiceStopped; }
  ULONG GetPriority() override { return weight_; }

 private:
  ULONG weight_;
};

TEST_F(VoiceTest, StrongerVoicesStealWeakerSlots) {
  engineInterface->Initialize(4, 2, 0, 0, 0xFFFFFFFF, 1, 0, 192000, 192000, 30);
  ASSERT_EQ(engineInterface->Start(48000, 2, 0), S_OK);
  EXPECT_EQ(engine->voiceSlotPolicy, 1u);
  SlotVoice weak(engine, 100), strong(engine, 300);
  ASSERT_EQ(engine->AllocateVoiceSlot(&weak, 0), S_OK);
  ASSERT_EQ(engine->AllocateVoiceSlot(&strong, 0), S_OK);
  weak.runState = strong.runState = kFxVoiceRunning;

  SlotVoice refused(engine, 111), taker(engine, 112);
  EXPECT_EQ(engine->AllocateVoiceSlot(&refused, 0), FX_E_UNSUPPORTED);
  EXPECT_EQ(refused.slotUse, 0u);
  EXPECT_EQ(engine->AllocateVoiceSlot(&taker, 0), S_OK);
  EXPECT_EQ(weak.slotUse, 0u);
  EXPECT_EQ(weak.runState, kFxVoiceStopped);
  EXPECT_EQ(taker.slotUse, 1u);
  EXPECT_EQ(engine->voicesInUse3D, 2u);

  // Policy 3: a larger voice-manager priority goes first, whatever its weight.
  taker.runState = kFxVoiceRunning;
  engine->voiceSlotPolicy = 3;
  strong.managerPriority = 2;
  SlotVoice newcomer(engine, 50);
  EXPECT_EQ(engine->AllocateVoiceSlot(&newcomer, 0), S_OK);
  EXPECT_EQ(strong.slotUse, 0u);
  engine->voiceSlotPolicy = 0;
  SlotVoice late(engine, 1000);
  EXPECT_EQ(engine->AllocateVoiceSlot(&late, 0), FX_E_UNSUPPORTED);
  engine->voiceSlotPolicy = 9;
  EXPECT_EQ(engine->AllocateVoiceSlot(&late, 0), E_FAIL);
  for (SlotVoice* v : {&weak, &strong, &taker, &newcomer}) v->ReleaseOutput();
  EXPECT_EQ(engine->voicesInUse, 0u);
}

}  // namespace
}  // namespace fxvoice

namespace fxvoice {
namespace {

// A send node that records what the voice asks of it and halves the direct copy.
struct SendLog {
  int made = 0, destroyed = 0, renders = 0, pending = 0;
  ULONG rate = 0, frames = 0, mode = 0;
  float firstInput = 0.0f;
};
SendLog sendLog;

class SendLink final : public CFxUnknown, public CFxForwardingInterface<SendLink, IFxPull> {
 public:
  SendLink() : CFxUnknown(nullptr) {}
  ~SendLink() override { Connect(nullptr); }
  NTSTATUS Connect(IFxNode* link) override {
    if (link) link->AddRef();
    if (link_) link_->Release();
    link_ = link;
    return STATUS_SUCCESS;
  }

 private:
  IFxNode* link_ = nullptr;
};

class TestSend final : public IFxVoiceSend {
 public:
  FX_ALLOCATED_CLASS
  TestSend() {
    static_cast<CFxUnknown*>(&*link_)->AddRef();
    ++sendLog.made;
  }
  void Reset() override {}
  ULONG Setup(ULONG rate, ULONG frames, ULONG mode) override {
    sendLog.rate = rate;
    sendLog.frames = frames;
    sendLog.mode = mode;
    return 1;
  }
  void Render(float* direct, float* input, ULONG count) override {
    ++sendLog.renders;
    sendLog.firstInput = input[0];
    for (ULONG i = 0; i < count; ++i) direct[i] = input[i] * 0.5f;
  }
  void SetPending() override { sendLog.pending = 1; }
  void ClearPending() override { sendLog.pending = 0; }
  IFxPull* PullInterface() override { return link_; }
  void Destroy() override {
    ++sendLog.destroyed;
    static_cast<CFxUnknown*>(link_)->Release();
    delete this;
  }
  static IFxVoiceSend* Make() { return new TestSend; }

 private:
  SendLink* link_ = new SendLink;
};

class VoiceSendTest : public VoiceTest {
 protected:
  void SetUp() override {
    VoiceTest::SetUp();
    sendLog = SendLog{};
    SetFxEnvironmentMakers(&fxgraph::kEnvironmentDoubles);
    SetFxVoiceSendMaker(TestSend::Make);
    BeforeStart();
    ASSERT_EQ(engineInterface->Start(outputRate, 2, 0), S_OK);
  }
  virtual void BeforeStart() {}
  void TearDown() override {
    VoiceTest::TearDown();
    SetFxVoiceSendMaker(nullptr);
  }
  ULONG EnvironmentLinks() { return Graph().EnvironmentMix()->Stage(FxRateClassOf(44100), 0)->Links()->count; }
  ULONG outputRate = 48000;
};

// With a 3D listener model 3D voices send and 2D voices do not; the send node gets each pulled block and
// gives the voice its direct copy back.
TEST_F(VoiceSendTest, SpatialVoicesSendUnderA3DListener) {
  ASSERT_EQ(Graph().SetEnvironmentModel(kFxModelI3dl2), S_OK);
  CFxPcmVoice* flat = MakeVoice(Pcm(1, 48000, 16));
  ASSERT_NE(flat, nullptr);
  EXPECT_FALSE(flat->SendsToEnvironment());
  EXPECT_EQ(flat->MixingRate(), 48000u);

  CFxPcmVoice* spatial = MakeVoice(Pcm(1, 48000, 16), 1);
  ASSERT_NE(spatial, nullptr);
  streams.back()->signal = [](ULONG, ULONG) { return 1000.0; };
  EXPECT_TRUE(spatial->SendsToEnvironment());
  ASSERT_EQ(spatial->Run(), S_OK) << "the send node comes with the node, at Run";
  EXPECT_EQ(sendLog.made, 1);
  EXPECT_EQ(sendLog.rate, 44100u);
  EXPECT_EQ(sendLog.frames, 128u);
  EXPECT_EQ(sendLog.mode, 1u);
  EXPECT_EQ(EnvironmentLinks(), 1u);
  EXPECT_EQ(sendLog.pending, 1);

  std::vector<float> mono(128);
  spatial->PullInterface()->Pull(mono.data(), 128);
  EXPECT_EQ(sendLog.renders, 1);
  EXPECT_EQ(sendLog.firstInput, 1000.0f);
  EXPECT_EQ(mono[5], 500.0f) << "the direct copy comes back";

  spatial->Stop();
  EXPECT_EQ(sendLog.pending, 0);
  DropVoices();
  EXPECT_EQ(sendLog.destroyed, 1);
  EXPECT_EQ(EnvironmentLinks(), 0u);
}

// The global reverb sends every ordinary 2D voice (at 44.1 kHz at most), multichannel ones as a mono
// mixdown; stereo-kind voices never send.
TEST_F(VoiceSendTest, GlobalReverbSendsOrdinaryVoices) {
  ASSERT_EQ(Graph().SetEnvironmentModel(kFxModelGlobal), S_OK);
  CFxPcmVoice* quad = MakeVoice(Pcm(4, 48000, 16));
  ASSERT_NE(quad, nullptr);
  streams.back()->signal = [](ULONG, ULONG channel) { return 100.0 * (channel + 1); };
  EXPECT_TRUE(quad->SendsToEnvironment());
  EXPECT_EQ(quad->MixingRate(), 44100u);
  ASSERT_EQ(quad->Run(), S_OK);
  std::vector<std::vector<float>> lines(4, std::vector<float>(128));
  float* pointers[4] = {lines[0].data(), lines[1].data(), lines[2].data(), lines[3].data()};
  quad->PullInterface()->Pull(pointers, 128);
  EXPECT_EQ(sendLog.firstInput, 500.0f) << "(100 + 200 + 300 + 400) / 2";

  CFxPcmVoice* stereo = MakeStereoVoice(Pcm(2, 48000, 16));
  ASSERT_NE(stereo, nullptr);
  EXPECT_FALSE(stereo->SendsToEnvironment());
  EXPECT_EQ(stereo->MixingRate(), 48000u);
}

// Under the global reverb a multichannel voice sends its mono mixdown by its source layout: channel c
// plays at 100 (c + 1), so each row's level names the lines that took part.
TEST_F(VoiceSendTest, SendMixdownFollowsTheSourceChannels) {
  ASSERT_EQ(Graph().SetEnvironmentModel(kFxModelGlobal), S_OK);
  ASSERT_EQ(engine->outputChannels, 8u);
  struct Row {
    WORD channels;
    DWORD mask;
    float sent;
  };
  const Row rows[] = {
      {4, 0x33, 500.0f},   // lines 0-3 x 0.5
      {6, 0x3F, 425.0f},   // lines 0-4 x 0.25, the LFE (400) left out
      {7, 0x63F, 600.0f},  // and the seventh channel once, though it plays on lines 6 and 7
      {8, 0x63F, 800.0f},  // every line but the LFE
      {3, 0x7, 0.0f},      // no row: the scratch stays silent
      {5, 0x37, 0.0f},
  };
  for (const Row& row : rows) {
    CFxPcmVoice* voice = MakeVoice(Extensible(row.channels, 48000, 16, row.mask).Format);
    ASSERT_NE(voice, nullptr) << row.channels;
    streams.back()->signal = [](ULONG, ULONG channel) { return 100.0 * (channel + 1); };
    ASSERT_TRUE(voice->SendsToEnvironment());
    ASSERT_EQ(voice->Run(), S_OK);
    std::vector<std::vector<float>> lines(8, std::vector<float>(128));
    float* pointers[8];
    for (int i = 0; i < 8; ++i) pointers[i] = lines[i].data();
    sendLog.firstInput = -1.0f;
    voice->PullInterface()->Pull(pointers, 128);
    EXPECT_EQ(sendLog.firstInput, row.sent) << row.channels << " channels";
    voice->Stop();
  }
  // A seventh channel alone: 1000 x 0.25.
  CFxPcmVoice* seven = MakeVoice(Extensible(7, 48000, 16, 0x63F).Format);
  ASSERT_NE(seven, nullptr);
  streams.back()->signal = [](ULONG, ULONG channel) { return channel == 6 ? 1000.0 : 0.0; };
  ASSERT_EQ(seven->Run(), S_OK);
  std::vector<std::vector<float>> lines(8, std::vector<float>(128));
  float* pointers[8];
  for (int i = 0; i < 8; ++i) pointers[i] = lines[i].data();
  seven->PullInterface()->Pull(pointers, 128);
  EXPECT_EQ(sendLog.firstInput, 250.0f);
}

// At a 96 kHz output with voice routing on, a 96 kHz stereo 2D voice plays on the high-rate mix in place of
// sending to the global reverb; with the word 0 it keeps its send and mixes at 44.1 kHz.
class HighRateSendTest : public VoiceSendTest {
 protected:
  void BeforeStart() override {
    outputRate = 96000;
    Params().voiceRouting = 1;
    engineInterface->Initialize(65, 65, 0, 0, 0xFFFFFFFF, 1, 0, 192000, 192000, 30);
  }
};

TEST_F(HighRateSendTest, VoiceRoutingTakesHighRateStereoOffTheSend) {
  ASSERT_NE(Graph().HighRateMix(), nullptr);
  ASSERT_EQ(Graph().SetEnvironmentModel(kFxModelGlobal), S_OK);
  CFxPcmVoice* routed = MakeVoice(Pcm(2, 96000, 16));
  ASSERT_NE(routed, nullptr);
  EXPECT_FALSE(routed->SendsToEnvironment());
  EXPECT_EQ(routed->MixingRate(), 96000u);
  EXPECT_EQ(Graph().HighRateMix()->Stage(FxRateClassOf(96000), 0)->Links()->count, 1u);
  Params().voiceRouting = 0;
  CFxPcmVoice* sending = MakeVoice(Pcm(2, 96000, 16));
  ASSERT_NE(sending, nullptr);
  EXPECT_TRUE(sending->SendsToEnvironment());
  EXPECT_EQ(sending->MixingRate(), 44100u);
}

// While the global reverb is on a 2D voice hands half its pair volumes to its environment block, so a voice
// at half volume sends half the level of one at full volume; a channel volume reaches the block always.
TEST_F(VoiceSendTest, TwoDimensionalVolumesReachTheEnvironmentBlock) {
  ASSERT_EQ(Graph().SetEnvironmentModel(kFxModelGlobal), S_OK);
  engine->globalReverbOn = 2;
  ASSERT_NE(engine->GetVoiceFlag(), 0u);
  CFxPcmVoice* voice = MakeVoice(Pcm(2, 48000, 16));
  ASSERT_NE(voice, nullptr);
  ASSERT_NE(voice->EnvironmentBlock(), nullptr);
  const ULONG* sent = voice->EnvironmentBlock()->Volumes();
  const LONG full[2] = {0xFFFF, 0xFFFF};
  const LONG half[2] = {0x8000, 0x8000};
  ASSERT_EQ(voice->SetVolumes(full), S_OK);
  EXPECT_EQ(sent[0], 0x7FFFu);
  ASSERT_EQ(voice->SetVolumes(half), S_OK);
  EXPECT_EQ(sent[0], 0x4000u);
  EXPECT_EQ(sent[1], 0x4000u);
  engine->globalReverbOn = 0;
  ASSERT_EQ(voice->SetVolumes(full), S_OK);
  EXPECT_EQ(sent[0], 0x4000u) << "without the flag the pair stays";
  ASSERT_EQ(voice->SetChannelVolume(-1, 0xFFFF), S_OK);
  EXPECT_EQ(sent[0], 0x7FFFu);
  ASSERT_EQ(voice->SetChannelVolume(-1, 0x8000), S_OK);
  EXPECT_EQ(sent[0], 0x4000u);
  EXPECT_EQ(sent[1], 0x4000u);
}

// A node that answers no channel-volume interface and counts the pair volumes it is given.
class PairOnlyNode final : public CFxUnknown, public CFxForwardingInterface<PairOnlyNode, IFxVoice3DNode> {
 public:
  PairOnlyNode() : CFxUnknown(nullptr) {}
  HRESULT Start() override { return S_OK; }
  HRESULT Stop() override { return S_OK; }
  HRESULT Forward(ULONG, ULONG, ULONG) override { return S_OK; }
  HRESULT SetVolumes(const LONG gains[2]) override {
    ++pairWrites;
    lastPair = gains[0];
    return S_OK;
  }
  HRESULT GetPosition(ULONG* position) override {
    *position = 0;
    return S_OK;
  }
  HRESULT Pause() override { return S_OK; }
  HRESULT Resume(IFxVoice3DNode*) override { return S_OK; }
  HRESULT SetChannelVolume(LONG, ULONG) override { return S_OK; }

  int pairWrites = 0;
  LONG lastPair = 0;
};
PairOnlyNode* pairOnlyNode = nullptr;

HRESULT MakePairOnlyNode(CFxMixNode*, IFxVoicePull* source, const WAVEFORMATEX*, ULONG, ULONG) {
  pairOnlyNode = new PairOnlyNode;
  static_cast<CFxUnknown*>(pairOnlyNode)->AddRef();
  source->Connect(pairOnlyNode);
  return S_OK;
}

TEST_F(VoiceTest, RoutingGivesANodeWithoutChannelVolumesThePair) {
  ASSERT_EQ(engineInterface->Start(48000, 2, 0), S_OK);
  SetFxVoiceNodeMaker(MakePairOnlyNode);
  CFxPcmVoice* voice = MakeVoice(Pcm(2, 48000, 16));
  SetFxVoiceNodeMaker(FxMakeVoice3DNode);
  ASSERT_NE(voice, nullptr);
  ASSERT_NE(pairOnlyNode, nullptr);
  EXPECT_EQ(pairOnlyNode->pairWrites, 1);
  EXPECT_EQ(pairOnlyNode->lastPair, 0xFFFF);
  DropVoices();
  static_cast<CFxUnknown*>(pairOnlyNode)->Release();
  pairOnlyNode = nullptr;
}

// A stereo voice whose mask puts it on node lines has no mono line: it sends the mean of its two channels,
// as the same voice of a plain stereo format does, period after period.
TEST_F(VoiceSendTest, StereoVoiceOnNodeLinesSendsTheMeanOfItsChannels) {
  ASSERT_EQ(Graph().SetEnvironmentModel(kFxModelGlobal), S_OK);
  const auto signal = [](ULONG, ULONG channel) { return channel == 0 ? 1000.0 : 3000.0; };
  std::vector<float> sent;
  for (bool onLines : {false, true}) {
    CFxPcmVoice* voice =
        onLines ? MakeVoice(Extensible(2, 48000, 16, 0x30).Format) : MakeVoice(Pcm(2, 48000, 16));
    ASSERT_NE(voice, nullptr);
    streams.back()->signal = signal;
    ASSERT_TRUE(voice->SendsToEnvironment());
    ASSERT_EQ(voice->Run(), S_OK);
    sendLog.renders = 0;
    for (int period = 0; period < 3; ++period) RunOnePeriod();
    EXPECT_GT(sendLog.renders, 0) << onLines;
    sent.push_back(sendLog.firstInput);
    voice->Stop();
  }
  EXPECT_EQ(sent[0], 2000.0f);
  EXPECT_EQ(sent[1], sent[0]);
}

}  // namespace
}  // namespace fxvoice

namespace fxvoice {
namespace {

TEST_F(VoiceTest, InformationRecordOpensOnlyWithTheHandshake) {
  ASSERT_EQ(engineInterface->Start(48000, 2, 0), S_OK);
  UCHAR record[kFxInfoRecordBytes] = {};
  engine->GetInfoRecord(record);
  for (UCHAR b : record) ASSERT_EQ(b, 0x42);

  UCHAR request[kFxInfoRecordBytes] = {};
  request[12] = 0x97;  // a wrong key
  engine->SetInfoUnlock(request);
  engine->GetInfoRecord(record);
  EXPECT_EQ(record[0], 0x42);

  const ULONG key = kFxInfoHandshakeKey;
  std::memcpy(request + 12, &key, 4);
  engine->SetInfoUnlock(request);
  engine->GetInfoRecord(record);
  ULONG words[3];
  std::memcpy(words, record, sizeof words);
  EXPECT_EQ(words[0], 1u);
  EXPECT_EQ(words[1], 10u);
  EXPECT_EQ(words[2], 2216u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(record + 52)), "4.12.01.2216");
  EXPECT_EQ(record[83], 0);
}

}  // namespace
}  // namespace fxvoice

namespace fxvoice {
namespace {

// A rebuilt graph gives every voice its node again; a running voice plays on, and the slot counts hold.
TEST_F(VoiceTest, VoicesMoveToARebuiltGraph) {
  ASSERT_EQ(engineInterface->Start(48000, 2, 0), S_OK);
  CFxPcmVoice* voice = MakeVoice(Pcm(2, 48000, 16));
  ASSERT_NE(voice, nullptr);
  streams.back()->signal = [](ULONG, ULONG) { return 1000.0; };
  ASSERT_EQ(voice->Run(), S_OK);
  IFxVoice3DNode* before = voice->Node();
  ASSERT_EQ(engineInterface->SetSpeakerConfig(4), S_OK);
  ASSERT_TRUE(Graph().IsBuilt());
  EXPECT_EQ(voice->IsConnected(), 1u);
  EXPECT_NE(voice->Node(), before);
  EXPECT_EQ(engine->voicesInUse, 1u);
  EXPECT_EQ(voice->runState, kFxVoiceRunning);
  EXPECT_TRUE(NodeOf(voice)->IsRunning());
  PullPair(voice, left, right, 256);
  EXPECT_EQ(left[100], 1000.0f);

  ASSERT_EQ(engineInterface->Stop(), S_OK);
  EXPECT_EQ(voice->IsConnected(), 0u);
  ASSERT_EQ(engineInterface->Start(48000, 2, 0), S_OK);
  EXPECT_EQ(voice->IsConnected(), 1u);
  EXPECT_EQ(engine->voicesInUse, 1u);
}

}  // namespace
}  // namespace fxvoice
