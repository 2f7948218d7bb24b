/*
 * Stands in for the hardware side and the signal sources around the engine, so that graph tests
 * run without a device. The engine asks the host for a sink; each sink period then pulls a block
 * through the render node, and that pull reaches the producers, which write or add their test
 * signals. The decoder and environment doubles do little work and record calls in two global logs,
 * which the fixture clears before each test. Teardown depends on its order: the objects holding
 * references go first and the pool's leak report comes last.
 */
#include "driver/engine/tests/graph_test_support.h"

#include <algorithm>
#include <cstring>

#include "platform/kernel/pool.h"

namespace fxgraph {

// ---- sink and host

HRESULT TestSink::Start() {
  ++starts;
  return S_OK;
}

HRESULT TestSink::Stop() { return S_OK; }

// Renders into the staging buffer and counts the period whatever Render returns. The queue grows
// by blockFrames, not by the position that Render reports, so tests can predict it: three periods
// at 128 frames add 384.
HRESULT TestSink::Process() {
  if (trace) trace->push_back("block");
  ULONG position = 0;
  if (source) source->Render(staging.data(), ULONG(staging.size()), &position);
  ++periods;
  queued += blockFrames;
  return S_OK;
}

HRESULT TestSink::QueryStatus(FxNodeStatus* status) {
  *status = FxNodeStatus{};
  status->queuedFrames = queued;
  return S_OK;
}

HRESULT TestSink::SetWriteLead(ULONG frames) {
  writeLead = frames;
  return S_OK;
}

ULONG TestSink::QueryRoom(ULONG) {
  // The wait has no timeout, so the calling thread hangs here until the test signals the event.
  // Clearing the gate afterwards makes one gate hold up one query; later queries pass straight on.
  if (gate) {
    KeWaitForSingleObject(gate, Executive, KernelMode, FALSE, nullptr);
    gate = nullptr;
  }
  // Room is a budget of blocks that each granted query uses up: with roomBlocks at 2, three
  // queries answer 1, 1 and 0.
  if (roomBlocks == 0) return 0;
  --roomBlocks;
  return 1;
}

HRESULT TestSink::NonDelegatingQueryInterface(REFIID iid, void** result) {
  if (result && IsEqualGUID(iid, IID_IFxNode)) return FxAnswerInterface<IFxNode>(this, result);
  return CFxUnknown::NonDelegatingQueryInterface(iid, result);
}

// Drops the host's own reference. TearDown releases the sink earlier and sets the pointer to null,
// so that reference is not given back twice.
GraphHost::~GraphHost() {
  if (sink) static_cast<CFxUnknown*>(sink)->Release();
}

HRESULT GraphHost::QueryInterface(REFIID, void** result) {
  *result = nullptr;
  return E_NOINTERFACE;
}

NTSTATUS GraphHost::CreateRenderSink(ULONG, IFxUnknown* engineObject, IFxNode** result,
                                     const WAVEFORMATEX* format) {
  // The format is stored before the refusal below, so a test can also see what was asked for when
  // the sink was denied. A refusal returns before the previous sink is touched.
  lastFormat = *format;
  if (failAll || format->nChannels == failChannels) return STATUS_UNSUCCESSFUL;
  // Gives up only the host's reference; a former sink that a render node still holds lives on
  // until that node lets go.
  if (sink) static_cast<CFxUnknown*>(sink)->Release();
  sink = new TestSink;
  sink->roomBlocks = roomBlocks;
  void* pull = nullptr;
  // The query hands over a reference, which is released at once. The node holds the sink, so a
  // counted pointer back would form a cycle and neither object would be freed. The plain pointer
  // is good only while the node lives.
  if (engineObject->QueryInterface(IID_IFxPull, &pull) == S_OK) {
    sink->source = static_cast<IFxPull*>(pull);
    sink->source->Release();
  }
  // Sized for 512 frames of the requested format: with a block align of 24 bytes that makes 12288
  // bytes.
  sink->staging.resize(size_t(512) * format->nBlockAlign);
  static_cast<CFxUnknown*>(sink)->AddRef();  // the host's
  static_cast<CFxUnknown*>(sink)->AddRef();  // the render node's
  *result = sink;
  return STATUS_SUCCESS;
}

NTSTATUS GraphHost::NotifySpeakerMode(ULONG mode) {
  modes.push_back(mode);
  return STATUS_SUCCESS;
}

// ---- producer

TestProducer::~TestProducer() {
  if (consumer) consumer->Release();
}

NTSTATUS TestProducer::Connect(IFxNode* node) {
  // The new node is referenced before the old one is released, so connecting the same node again
  // cannot drop its last reference in between. A null node just ends the connection.
  if (node) node->AddRef();
  if (consumer) consumer->Release();
  consumer = node;
  return STATUS_SUCCESS;
}

HRESULT TestProducer::NonDelegatingQueryInterface(REFIID iid, void** result) {
  if (result && IsEqualGUID(iid, IID_IFxPull)) return FxAnswerInterface<IFxPull>(this, result);
  return CFxUnknown::NonDelegatingQueryInterface(iid, result);
}

// Needs a consumer, so it may be called only after a mix node has connected this producer.
void TestProducer::StartLink() { consumer->Start(); }

void TestProducer::StopLink() { consumer->Stop(); }

void TestProducer::FillPair(float* left, float* right, ULONG* flag, ULONG frames, float leftValue,
                            float rightValue, bool useSignal) {
  if (!delivers) return;
  for (ULONG i = 0; i < frames; ++i) {
    float l = useSignal ? signal(position + i) : leftValue;
    float r = useSignal ? rightScale * l : rightValue;
    left[i] = *flag ? left[i] + l : l;
    right[i] = *flag ? right[i] + r : r;
  }
  *flag = 1;
}

// The wider pulls all end here, each having filled its own extra pair first. This is the one place
// that advances position and records the watched flags, so a pull of any width counts once.
// Position advances even when the producer delivers nothing.
NTSTATUS TestProducer::PullStereo(float* left, float* right, ULONG* flag, ULONG frames, ULONG) {
  if (watched) flagsAtPull.push_back(watched->Flags());
  FillPair(left, right, flag, frames, 0, 0, true);
  position += frames;
  return STATUS_SUCCESS;
}

NTSTATUS TestProducer::PullQuad(float* frontLeft, float* frontRight, ULONG* frontFlag, float* backLeft,
                                float* backRight, ULONG* backFlag, ULONG frames, ULONG firstPass) {
  FillPair(backLeft, backRight, backFlag, frames, backValue, backValue, false);
  return PullStereo(frontLeft, frontRight, frontFlag, frames, firstPass);
}

NTSTATUS TestProducer::PullSix(float* frontLeft, float* frontRight, ULONG* frontFlag, float* centre,
                               float* lfe, ULONG* centreFlag, float* backLeft, float* backRight,
                               ULONG* backFlag, ULONG frames, ULONG firstPass) {
  FillPair(centre, lfe, centreFlag, frames, centreValue, centreValue, false);
  return PullQuad(frontLeft, frontRight, frontFlag, backLeft, backRight, backFlag, frames, firstPass);
}

NTSTATUS TestProducer::PullEight(float* frontLeft, float* frontRight, ULONG* frontFlag, float* centre,
                                 float* lfe, ULONG* centreFlag, float* backLeft, float* backRight,
                                 ULONG* backFlag, float* sideLeft, float* sideRight, ULONG* sideFlag,
                                 ULONG frames, ULONG firstPass) {
  FillPair(sideLeft, sideRight, sideFlag, frames, sideValue, sideValue, false);
  return PullSix(frontLeft, frontRight, frontFlag, centre, lfe, centreFlag, backLeft, backRight, backFlag,
                 frames, firstPass);
}

// ---- decoders

DecoderLog decoderLog;

namespace {

class Pl2xDouble final : public IFxPl2xDecoder {
 public:
  FX_ALLOCATED_CLASS
  HRESULT Init(ULONG layout, ULONG, ULONG) override {
    decoderLog.pl2xLayout = layout;
    return S_OK;
  }
  void SetEnable(ULONG) override {}
  void SetMode(ULONG) override {}
  void SetControls(ULONG dimension, ULONG centreWidth, ULONG panorama) override {
    decoderLog.controls[0] = dimension;
    decoderLog.controls[1] = centreWidth;
    decoderLog.controls[2] = panorama;
  }
  void SetOptions(const ULONG* options) override {
    // Copies four values, so the caller's array must hold at least that many.
    std::copy(options, options + 4, decoderLog.options);
    decoderLog.optionsSet = true;
  }
  // Puts the front pair's mean into the centre line.
  void Decode(float* const* lines, ULONG, ULONG frames) override {
    ++decoderLog.pl2xDecodes;
    for (ULONG i = 0; i < frames; ++i) lines[4][i] = 0.5f * (lines[0][i] + lines[1][i]);
  }
  // Passes the rear pair through, adds nothing to the sides.
  void DecodeRear(const float* left, const float* right, float* const* outputs, ULONG frames) override {
    ++decoderLog.pl2xDecodes;
    std::memcpy(outputs[0], left, frames * sizeof(float));
    std::memcpy(outputs[1], right, frames * sizeof(float));
  }
};

// Its Decode only counts the call and leaves the lines as they were.
class NeoDouble final : public IFxNeoDecoder {
 public:
  FX_ALLOCATED_CLASS
  HRESULT Init(ULONG outputs, ULONG) override {
    decoderLog.neoOutputs = outputs;
    return S_OK;
  }
  void SetCentreLevel(FLOAT level) override { decoderLog.neoCentreLevel = level; }
  void SetMode(ULONG) override {}
  void SetDimension(ULONG dimension) override { decoderLog.neoDimension = dimension; }
  void Decode(float* const*, ULONG, ULONG) override { ++decoderLog.neoDecodes; }
};

IFxPl2xDecoder* MakePl2x(CFxEngine*) {
  ++decoderLog.pl2xMade;
  return new Pl2xDouble;
}

IFxNeoDecoder* MakeNeo(CFxEngine*) {
  ++decoderLog.neoMade;
  return new NeoDouble;
}

}  // namespace

// The entries are matched by position, so their order must follow the members of the makers
// structure.
const FxMatrixDecoderMakers kDecoderDoubles = {&MakePl2x, &MakeNeo};

// ---- environment

EnvironmentLog environmentLog;

LONG PassReverb::Init(ULONG, ULONG, ULONG blockFrames) {
  ++environmentLog.reverbInits;
  // The block length kept here sets how much RunBlock copies, so Init has to come first; before it
  // the length is 0 and nothing is copied.
  environmentLog.reverbBlock = block = blockFrames;
  return 0;
}

BOOL PassReverb::RunBlock(const float* left, const float* right, BOOL, float* const* outputs, BOOL) {
  // Even outputs get the left input and odd ones the right. The outputs are overwritten even when
  // the caller asks for accumulation.
  for (int k = 0; k < 4; ++k) std::memcpy(outputs[k], k % 2 ? right : left, block * sizeof(float));
  return TRUE;
}

namespace {

// Keeps the model number as real state, while the settings only leave traces in the log. The
// listener it reports back is a constant and does not reflect earlier writes.
class ListenerDouble final : public IFxListenerBlock {
 public:
  FX_ALLOCATED_CLASS
  ULONG Model() const override { return model_; }
  void SetModel(ULONG model) override { model_ = model; }
  void InitParams(IFxEnvironmentReverb*) override {}
  void SetPresetRecord(const FxI3dl2ListenerRecord& record, ULONG hold) override {
    ++environmentLog.presetRecords;
    environmentLog.lastHold = hold;
    environmentLog.lastRoom = record.room;
  }
  void SetI3dl2Listener(const FxI3dl2ListenerRecord&) override { ++environmentLog.i3dl2Writes; }
  FxI3dl2ListenerRecord CurrentI3dl2Listener() const override { return kFxEnvironmentWithoutReverb; }
  void ResetEax1() override {}
  void ResetEax2() override {}
  void ResetModel4() override { model_ = kFxModelGlobal; }
  void Apply() override { ++environmentLog.applies; }

 private:
  ULONG model_ = kFxModelI3dl2;
};

IFxListenerBlock* MakeListener(CFxEngine*) {
  ++environmentLog.listenersMade;
  return new ListenerDouble;
}

IFxEnvironmentReverb* MakeReverb(CFxEngine*) {
  ++environmentLog.reverbsMade;
  return new PassReverb;
}

}  // namespace

const FxEnvironmentMakers kEnvironmentDoubles = {&MakeListener, &MakeReverb};

// ---- fixture

void GraphTest::SetUp() {
  // The logs are globals that outlive a test, so counts from the previous one would otherwise
  // carry over.
  decoderLog = DecoderLog{};
  environmentLog = EnvironmentLog{};
  ASSERT_EQ(CreateFxEngine(&engineInterface, &host, nullptr), S_OK);
  engine = static_cast<CFxEngine*>(engineInterface);
  ASSERT_EQ(engineInterface->Initialize(65, 65, 0, 0, 0xFFFFFFFF, 1, 0, 192000, 192000, 30), S_OK);
}

void GraphTest::TearDown() {
  // Producers hold references on their consumers, so they go before the engine, whose release is
  // expected to bring its count to 0.
  DropProducers();
  if (engineInterface) {
    EXPECT_EQ(engineInterface->Release(), 0u);
  }
  // The host outlives this function, so leaving the sink to its destructor would make the leak
  // report below count it.
  if (host.sink) static_cast<CFxUnknown*>(host.sink)->Release();
  host.sink = nullptr;
  SetFxEnvironmentMakers(nullptr);
  SetFxMatrixDecoderMakers(nullptr);
  SetFxMixProcessorMakers(nullptr, nullptr);
  sim::PoolResetInjection();
  EXPECT_EQ(sim::PoolLeakReport(), "");
}

TestProducer* GraphTest::Connect(CFxMixNode* mix, ULONG rate, ULONG classFlag1, ULONG classFlag2) {
  auto* producer = new TestProducer;
  // This reference belongs to the fixture and keeps the producer usable after the node lets go of
  // it; DropProducers gives it back.
  static_cast<CFxUnknown*>(producer)->AddRef();
  producers.push_back(producer);
  EXPECT_EQ(mix->ConnectProducer(producer, rate, classFlag1, classFlag2), S_OK);
  producer->StartLink();
  return producer;
}

void GraphTest::DropProducers() {
  for (TestProducer* producer : producers) static_cast<CFxUnknown*>(producer)->Release();
  // Emptying the list lets a test drop its producers early, as TearDown calls this again.
  producers.clear();
}

// ---- collecting consumer and measurement

HRESULT CollectingConsumer::Process() {
  CFxMixStage* own = mix_->Stage(FxRateClassOf(mix_->Rate()), 0);
  ULONG frames = own->Frames();
  if (frames == 0) return S_OK;  // an empty vector's data may be null
  std::vector<float> l(frames), r(frames);
  // A clear flag asks for the lines to be overwritten. If it is still clear after the pull,
  // nothing was delivered and the block is recorded as silence, which keeps the output continuous
  // in time.
  ULONG flag = 0;
  mix_->PullStereo(l.data(), r.data(), &flag, frames, 0);
  if (!flag) std::fill(l.begin(), l.end(), 0.0f), std::fill(r.begin(), r.end(), 0.0f);
  left.insert(left.end(), l.begin(), l.end());
  right.insert(right.end(), r.begin(), r.end());
  return S_OK;
}


}  // namespace fxgraph
