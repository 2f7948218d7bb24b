// Doubles for the graph tests: a host whose render sink counts periods, producers that feed test signals
// into mix nodes, the listener block and reverb of the voice renderer, the two matrix decoders, and an
// engine started as the wave filter starts it. Every test ends with the pool empty.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "driver/engine/fx_decoder_module.h"
#include "driver/engine/fx_engine.h"
#include "driver/engine/fx_environment_node.h"
#include "driver/engine/fx_mix_node.h"
#include "platform/testing/sine_fit.h"
#include "platform/kernel/dispatcher.h"

namespace fxgraph {

// The render sink: each period renders a block from the render node into its staging buffer, as the
// physical render stream does, and adds it to the queued frames; room is given for `roomBlocks` more
// blocks. With a gate, the room query waits for it first (a period then hangs inside the sink).
class TestSink final : public CFxUnknown, public CFxForwardingInterface<TestSink, IFxNode> {
 public:
  TestSink() : CFxUnknown(nullptr) {}
  HRESULT Start() override;
  HRESULT Stop() override;
  HRESULT Process() override;
  HRESULT QueryStatus(FxNodeStatus* status) override;
  HRESULT SetWriteLead(ULONG frames) override;
  ULONG QueryRoom(ULONG frames) override;

  IFxPull* source = nullptr;  // the render node, not referenced (it holds the sink)
  std::vector<BYTE> staging;
  ULONG blockFrames = 128;
  ULONG roomBlocks = 0;
  ULONG queued = 0;
  ULONG periods = 0;
  ULONG writeLead = 0;
  int starts = 0;
  KEVENT* gate = nullptr;
  std::vector<std::string>* trace = nullptr;  // "block" for every period

 protected:
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** result) override;
};

class GraphHost final : public IFxHost {
 public:
  ~GraphHost();
  HRESULT QueryInterface(REFIID, void** result) override;
  ULONG AddRef() override { return 1; }
  ULONG Release() override { return 1; }
  NTSTATUS CreateRenderSink(ULONG kind, IFxUnknown*, IFxNode** sink, const WAVEFORMATEX* format) override;
  NTSTATUS NotifySpeakerMode(ULONG mode) override;
  NTSTATUS OnTick() override { return STATUS_SUCCESS; }
  NTSTATUS Reserved6() override { return STATUS_SUCCESS; }
  NTSTATUS Reserved7() override { return STATUS_SUCCESS; }
  NTSTATUS Reserved8() override { return STATUS_SUCCESS; }
  NTSTATUS Reserved9() override { return STATUS_SUCCESS; }
  NTSTATUS Reserved10() override { return STATUS_SUCCESS; }
  NTSTATUS Reserved11() override { return STATUS_SUCCESS; }
  NTSTATUS Reserved12() override { return STATUS_SUCCESS; }
  NTSTATUS Reserved13() override { return STATUS_SUCCESS; }
  NTSTATUS Reserved14() override { return STATUS_SUCCESS; }

  // The sink of the current graph (the host keeps one reference on it).
  TestSink* sink = nullptr;
  WAVEFORMATEX lastFormat = {};
  ULONG failChannels = 0;  // refuse sinks of this many channels
  bool failAll = false;
  std::vector<ULONG> modes;
  ULONG roomBlocks = 0;  // given to every new sink
};

// A producer connected to a mix node through a link. Each pull writes signal(n) into the front pair's
// left line and, scaled by `rightScale`, its right line; the further pairs get centre, back and side
// values. It remembers the flags of `watched` at every pull.
class TestProducer final : public CFxUnknown, public CFxForwardingInterface<TestProducer, IFxPull> {
 public:
  TestProducer() : CFxUnknown(nullptr) {}
  ~TestProducer() override;

  NTSTATUS Connect(IFxNode* consumer) override;
  NTSTATUS PullStereo(float* left, float* right, ULONG* flag, ULONG frames, ULONG firstPass) override;
  NTSTATUS PullQuad(float* frontLeft, float* frontRight, ULONG* frontFlag, float* backLeft, float* backRight,
                    ULONG* backFlag, ULONG frames, ULONG firstPass) override;
  NTSTATUS PullSix(float* frontLeft, float* frontRight, ULONG* frontFlag, float* centre, float* lfe,
                   ULONG* centreFlag, float* backLeft, float* backRight, ULONG* backFlag, ULONG frames,
                   ULONG firstPass) override;
  NTSTATUS PullEight(float* frontLeft, float* frontRight, ULONG* frontFlag, float* centre, float* lfe,
                     ULONG* centreFlag, float* backLeft, float* backRight, ULONG* backFlag, float* sideLeft,
                     float* sideRight, ULONG* sideFlag, ULONG frames, ULONG firstPass) override;

  // Starts or stops the link the node gave this producer.
  void StartLink();
  void StopLink();

  std::function<float(ULONG sample)> signal = [](ULONG) { return 0.0f; };
  float rightScale = 1.0f;
  float centreValue = 0.0f;
  float backValue = 0.0f;
  float sideValue = 0.0f;
  ULONG position = 0;  // samples handed out so far
  CFxMixNode* watched = nullptr;
  std::vector<ULONG> flagsAtPull;
  IFxNode* consumer = nullptr;
  bool delivers = true;  // false: every pull leaves the caller's pairs and flags alone

 protected:
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** result) override;

 private:
  void FillPair(float* left, float* right, ULONG* flag, ULONG frames, float leftValue, float rightValue,
                bool signal);
};

// Decoder doubles: they record what the module asks of them and mark the lines they decode.
struct DecoderLog {
  int pl2xMade = 0;
  int neoMade = 0;
  int pl2xDecodes = 0;
  int neoDecodes = 0;
  ULONG pl2xLayout = 0;
  ULONG neoOutputs = 0;
  ULONG controls[3] = {};
  ULONG options[4] = {};
  bool optionsSet = false;
  float neoCentreLevel = 0.0f;
  ULONG neoDimension = 0;
};
extern DecoderLog decoderLog;
extern const FxMatrixDecoderMakers kDecoderDoubles;

// Listener and reverb doubles. The reverb passes its input to all four outputs and always sounds.
struct EnvironmentLog {
  int listenersMade = 0;
  int reverbsMade = 0;
  int reverbInits = 0;
  ULONG reverbBlock = 0;
  int presetRecords = 0;
  int i3dl2Writes = 0;
  int applies = 0;
  ULONG lastHold = 0;
  LONG lastRoom = 0;
};
extern EnvironmentLog environmentLog;
extern const FxEnvironmentMakers kEnvironmentDoubles;

class PassReverb final : public IFxEnvironmentReverb {
 public:
  FX_ALLOCATED_CLASS
  LONG Init(ULONG rate, ULONG channels, ULONG blockFrames) override;
  void Free() override {}
  BOOL RunBlock(const float* left, const float* right, BOOL inputPresent, float* const* outputs,
                BOOL accumulate) override;
  ULONG block = 0;
};

// An engine made and initialised as the wave filter does (8 mix channels, rates up to 192 kHz, a 30 ms
// latency target), without starting it.
class GraphTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  CFxParams& Params() { return *engine->params; }
  CFxGraph& Graph() { return engine->graph; }
  // A producer linked to `mix` at `rate` with the class flags, started.
  TestProducer* Connect(CFxMixNode* mix, ULONG rate, ULONG classFlag1, ULONG classFlag2);
  // Releases the producers made by Connect.
  void DropProducers();

  GraphHost host;
  IFxEngine* engineInterface = nullptr;
  CFxEngine* engine = nullptr;
  std::vector<TestProducer*> producers;
};

// A stand-alone mix node on the fixture's engine, with a consumer that pulls its own-rate lines into
// `output` each period (two channels, or every channel).
class CollectingConsumer final : public CFxUnknown,
                                 public CFxForwardingInterface<CollectingConsumer, IFxNode> {
 public:
  explicit CollectingConsumer(CFxMixNode* mix) : CFxUnknown(nullptr), mix_(mix) {}
  HRESULT Start() override { return S_OK; }
  HRESULT Stop() override { return S_OK; }
  HRESULT Process() override;
  std::vector<float> left, right;

 private:
  CFxMixNode* mix_;
};

using sim::testing::FitSine;
using sim::testing::SineFit;

}  // namespace fxgraph
