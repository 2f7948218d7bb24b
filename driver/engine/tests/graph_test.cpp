// The engine's graph: its shape for every speaker mode and rate, speaker changes and their fallback, the
// exclusion of graph changes and periods, the passes of a period, the environment chain and the links.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/engine/fx_render_node.h"
#include "driver/engine/tests/graph_test_support.h"
#include "platform/kernel/object.h"
#include "platform/kernel/scheduler.h"
#include "platform/kernel/thread.h"

namespace fxgraph {
namespace {

// Starts the engine on a host double that hands out sinks, then checks the graph that was built,
// the format the sink was asked for and what a period does with both. Graph changes and periods
// exclude each other through a change counter and a processing event: the counter reads 0 while a
// built graph is usable and 1 while it is down or being changed, and the event is clear while a
// period renders. Test producers connected to the mix nodes supply known samples and record the
// pass in which they are pulled. They are dropped before the engine stops.
constexpr ULONG kModes[] = {1, 2, 3, 4, 5, 6, 7, 19, 20};
constexpr ULONG kRates[] = {8000, 44100, 48000, 88200, 96000, 176400, 192000};

TEST_F(GraphTest, GraphIsBuiltForEverySpeakerModeAndRate) {
  for (ULONG rate : kRates) {
    for (ULONG mode : kModes) {
      SCOPED_TRACE(testing::Message() << rate << " Hz, mode " << mode);
      // The speaker mode sits in the low part of the configuration, and the host is expected to
      // see the mode alone: 0x00B40006 arrives there as 6.
      ASSERT_EQ(engineInterface->Start(rate, 0x00B40000 | mode, 0), S_OK);
      const CFxGraph& g = Graph();
      EXPECT_TRUE(g.IsBuilt());
      EXPECT_EQ(g.ChangeCounter(), 0);
      ASSERT_NE(g.MainMix(), nullptr);
      EXPECT_EQ(g.MainMix()->Rate(), engine->processingRate);
      // The main mix stays eight channels wide even for mode 1; the number of speakers shows only
      // at the render node's output and in the sink format.
      EXPECT_EQ(g.MainMix()->Channels(), 8u);
      // This mix keeps its own rate whatever the device rate is.
      EXPECT_EQ(g.VoiceMix44k()->Rate(), 44100u);
      EXPECT_EQ(g.VoiceMix44k()->RateClassCount(), 3u);
      EXPECT_EQ(g.MatrixMix1()->Channels(), 2u);
      EXPECT_NE(g.MatrixMix2(), nullptr);
      EXPECT_NE(g.MultichannelMix(), nullptr);
      EXPECT_NE(g.Decoder(0), nullptr);
      EXPECT_NE(g.Decoder(1), nullptr);
      // The higher rates in the table get no high-rate mix either, because voice routing has not
      // been switched on here.
      EXPECT_EQ(g.HighRateMix(), nullptr);
      EXPECT_EQ(g.EnvironmentMix(), nullptr);
      const ULONG channels = FxOutputChannelsForMode(mode);
      EXPECT_EQ(g.RenderNode()->OutputChannels(), channels);
      EXPECT_EQ(host.lastFormat.nChannels, channels);
      EXPECT_EQ(host.lastFormat.nSamplesPerSec, rate);
      EXPECT_EQ(host.lastFormat.wBitsPerSample, 16);
      // Two bytes per 16-bit sample: stereo at 48000 Hz gives a block align of 4 and 192000 bytes
      // per second.
      EXPECT_EQ(host.lastFormat.nBlockAlign, channels * 2);
      EXPECT_EQ(host.lastFormat.nAvgBytesPerSec, rate * channels * 2);
      // The lead is 30 ms in frames: 1440 at 48000 Hz, 1323 at 44100 Hz and 240 at 8000 Hz.
      EXPECT_EQ(host.sink->writeLead, 30 * rate / 1000);
      EXPECT_GE(host.sink->starts, 1);
      EXPECT_EQ(host.modes.back(), mode);
      ASSERT_EQ(engineInterface->Stop(), S_OK);
      EXPECT_FALSE(g.IsBuilt());
      EXPECT_EQ(g.MainMix(), nullptr);
      // Stop leaves the count at 1 and the next Start has to bring it back to 0, so a count that
      // drifted would fail in the following round.
      EXPECT_EQ(g.ChangeCounter(), 1);
    }
  }
}

TEST_F(GraphTest, GraphShapeFollowsTheMixChannelsAndTheVoiceRouting) {
  // A processingRate of 0 leaves the choice to the engine, which mixes a 96000 Hz device at 48000
  // Hz; a nonzero one is used as given. The second matrix mix, the multichannel mix and the second
  // decoder come and go together with the mix width, absent at 6 channels and present at 8. The
  // high-rate mix needs both voice routing 1 and a device rate above 48000 Hz, so 48000 Hz with
  // routing 1 has none.
  struct Case {
    ULONG rate, mode, mixChannels, voiceRouting, processingRate;
    bool matrix2, highRate;
    ULONG mainRate;
  } cases[] = {
      {48000, 7, 8, 0, 0, true, false, 48000},     {48000, 6, 6, 0, 0, false, false, 48000},
      {96000, 2, 8, 0, 0, true, false, 48000},     {96000, 2, 8, 1, 0, true, true, 48000},
      {192000, 7, 8, 1, 0, true, true, 48000},     {48000, 2, 8, 1, 0, true, false, 48000},
      {48000, 2, 8, 0, 96000, true, false, 96000}, {44100, 2, 8, 0, 192000, true, false, 192000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rate << " Hz, mode " << c.mode << ", " << c.mixChannels
                                    << " channels, routing " << c.voiceRouting);
    // The same engine serves all cases, so width and routing are set anew for each one while it is
    // stopped.
    ASSERT_EQ(engineInterface->SetOutputChannels(c.mixChannels), S_OK);
    engineInterface->SetVoiceRouting(c.voiceRouting);
    ASSERT_EQ(engineInterface->Start(c.rate, c.mode, c.processingRate), S_OK);
    const CFxGraph& g = Graph();
    EXPECT_EQ(g.MainMix()->Rate(), c.mainRate);
    EXPECT_EQ(g.MatrixMix2() != nullptr, c.matrix2);
    EXPECT_EQ(g.MultichannelMix() != nullptr, c.matrix2);
    EXPECT_EQ(g.Decoder(1) != nullptr, c.matrix2);
    EXPECT_EQ(g.HighRateMix() != nullptr, c.highRate);
    EXPECT_EQ(g.RenderNode()->HighRateLink() != nullptr, c.highRate);
    if (c.highRate) {
      EXPECT_EQ(g.HighRateMix()->Rate(), c.rate);
      EXPECT_EQ(g.HighRateMix()->Role(), kFxRoleHighRate);
    }
    ASSERT_EQ(engineInterface->Stop(), S_OK);
  }
}

TEST_F(GraphTest, ModesOutsideTheTableAreRefused) {
  // The last value shows that the upper bits do not rescue a bad mode: its low part is 8 and it is
  // refused like the plain 8.
  for (ULONG config : {0u, 8u, 9u, 0x00B40008u}) {
    EXPECT_EQ(engineInterface->Start(48000, config, 0), E_INVALIDARG) << config;
    EXPECT_FALSE(Graph().IsBuilt()) << config;
    // The refusal comes before a sink is requested, so the host has none to give back.
    EXPECT_EQ(host.sink, nullptr) << config;
  }
}

// A layout whose sink cannot be had: 5.1 becomes quad with the same geometry, anything else goes back to
// the previous request.
TEST_F(GraphTest, FailingSpeakerChangeFallsBack) {
  // In the first case six channels are refused, so 0x00B40006 becomes 0x00B40003 and a sink of
  // four channels. In the second eight are refused, and the engine returns to the stereo request
  // 0x00B40002 it was started with.
  struct Case {
    ULONG request, refusedChannels;
    ULONG requestAfter, modeAfter, sinkChannels;
  } cases[] = {
      {0x00B40006, 6, 0x00B40003, 3, 4},
      {0x00B40007, 8, 0x00B40002, 2, 2},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(engineInterface->Start(48000, 0x00B40002, 0), S_OK);
    host.failChannels = c.refusedChannels;
    // The caller sees success although the layout asked for was not reached; only the
    // configuration fields tell the difference.
    EXPECT_EQ(engineInterface->SetSpeakerConfig(c.request), S_OK) << c.request;
    // The fallback replaces the request as well as the active configuration, so the two agree
    // again afterwards.
    EXPECT_EQ(engine->requestedConfig, c.requestAfter) << c.request;
    EXPECT_EQ(engine->activeConfig, c.requestAfter) << c.request;
    EXPECT_EQ(ULONG(Params().speakerMode), c.modeAfter) << c.request;
    EXPECT_TRUE(Graph().IsBuilt()) << c.request;
    EXPECT_EQ(Graph().ChangeCounter(), 0) << c.request;
    EXPECT_EQ(host.lastFormat.nChannels, c.sinkChannels) << c.request;
    host.failChannels = 0;
    ASSERT_EQ(engineInterface->Stop(), S_OK);
  }
}

TEST_F(GraphTest, WithoutAGraphAPeriodAsksNothing) {
  ASSERT_EQ(engineInterface->Start(48000, 2, 0), S_OK);
  // With every sink refused, the new layout and the way back both fail, which leaves the engine
  // started but without a graph.
  host.failAll = true;
  EXPECT_NE(engineInterface->SetSpeakerConfig(4), S_OK);
  EXPECT_FALSE(Graph().IsBuilt());
  EXPECT_EQ(Graph().ChangeCounter(), 1);
  // The room is there as bait: a period that went on without a graph would use some of it, and the
  // count would drop below 5.
  host.sink->roomBlocks = 5;
  EXPECT_EQ(engineInterface->RunPeriod(), S_OK);
  EXPECT_EQ(host.sink->roomBlocks, 5u);
  // The event must be set again on this early way out too, since a graph change waits for it and
  // would otherwise hang.
  EXPECT_TRUE(engine->events->IsSet(CFxEngineEvent::kProcessing));
  EXPECT_EQ(engineInterface->Stop(), S_OK);
}

// A period renders blocks while the sink has room and holds less than the latency target (30 ms).
TEST_F(GraphTest, PeriodRendersUpToTheLatencyTarget) {
  // With blocks of 128 frames at 48000 Hz the target is 1440 frames. Eleven blocks hold 1408,
  // still less than the target, so a twelfth is rendered and the sink ends at 1536. At 44100 Hz
  // the target is 1323: ten blocks hold 1280, and the eleventh passes it.
  struct Case {
    ULONG rate, blocks;
  } cases[] = {{48000, 12}, {44100, 11}, {96000, 12}, {8000, 11}};
  for (const Case& c : cases) {
    // More room than any case needs, so that the latency target and not the room ends the loop.
    host.roomBlocks = 100;
    ASSERT_EQ(engineInterface->Start(c.rate, 2, 0), S_OK);
    // The sink counts its fill in blocks of this size; it has to match the rate, or the fill would
    // be measured wrongly against the target.
    host.sink->blockFrames = FxPeriodFramesForRate(c.rate);
    EXPECT_EQ(engineInterface->RunPeriod(), S_OK);
    EXPECT_EQ(host.sink->periods, c.blocks) << c.rate;
    EXPECT_EQ(Graph().RenderNode()->Periods(), c.blocks) << c.rate;
    // Nothing has drained from the sink between the calls, so the total must stay where it was.
    EXPECT_EQ(engineInterface->RunPeriod(), S_OK);
    EXPECT_EQ(host.sink->periods, c.blocks) << c.rate << ": the sink is full";
    ASSERT_EQ(engineInterface->Stop(), S_OK);
  }
}

// Voices reach the main mix in its opening pass, the graph's own nodes in its closing pass; everything
// arrives in the render node's lines.
TEST_F(GraphTest, PeriodMixesEachLinkClassInItsPass) {
  engineInterface->SetChannelCopy(0);
  host.roomBlocks = 1000;
  ASSERT_EQ(engineInterface->Start(48000, 7, 0), S_OK);
  CFxMixNode* main = Graph().MainMix();
  // Each source has its own power of ten, so the sum names the culprit: without the matrix source
  // 11111 would read 10111, and a source mixed twice would show a 2 in its digit. The closing pass
  // of the main mix carries no clear flag, since clearing there would wipe out what the opening
  // pass has mixed.
  struct Source {
    CFxMixNode* mix;
    ULONG rate, class1, class2;
    float value;
    ULONG flags;  // of its mix when the source is pulled
  } sources[] = {
      {main, 48000, 0, kFxConnectionFlag, 100.0f, kFxMixClear | kFxMixOpening},
      {main, 48000, 0, 0, 10.0f, kFxMixClear | kFxMixOpening},
      {main, 48000, 1, 1, 1.0f, kFxMixClosing},
      {Graph().MatrixMix1(), 48000, 0, kFxConnectionFlag, 1000.0f, kFxMixClear | kFxMixClosing},
      {Graph().VoiceMix44k(), 44100, 0, kFxConnectionFlag, 10000.0f, kFxMixClear | kFxMixAll},
  };
  std::vector<TestProducer*> made;
  for (const Source& s : sources) {
    TestProducer* producer = Connect(s.mix, s.rate, s.class1, s.class2);
    producer->watched = s.mix;
    float value = s.value;
    producer->signal = [value](ULONG) { return value; };
    made.push_back(producer);
  }
  // Emptying the sink before each run lets it render up to the target again. The repeated blocks
  // also give the constant from the 44.1 kHz mix time to settle through the rate conversion to
  // 48000 Hz.
  for (int run = 0; run < 3; ++run) {
    host.sink->queued = 0;
    engineInterface->RunPeriod();
  }
  for (size_t i = 0; i < made.size(); ++i) {
    // A source that was never pulled has no flags to compare and would pass the loop below
    // unnoticed.
    ASSERT_FALSE(made[i]->flagsAtPull.empty()) << i;
    for (ULONG flags : made[i]->flagsAtPull) EXPECT_EQ(flags, sources[i].flags) << "source " << i;
  }
  const float* front = Graph().RenderNode()->Line(0);
  EXPECT_NEAR(front[127], 11111.0f, 0.5f);
  EXPECT_NEAR(front[0], 11111.0f, 0.5f);
  DropProducers();
  ASSERT_EQ(engineInterface->Stop(), S_OK);
}

// Shared by both threads and kept on the test's stack, so the threads have to finish before the
// test returns.
struct PeriodRun {
  CFxEngine* engine;
  std::vector<std::string>* trace;
};

void RunOnePeriod(PVOID context) { static_cast<PeriodRun*>(context)->engine->RunPeriod(); }

void ChangeSpeakers(PVOID context) {
  auto* run = static_cast<PeriodRun*>(context);
  run->engine->SetSpeakerConfig(4);
  // Recorded only once SetSpeakerConfig has returned, so its position in the trace shows whether
  // the change waited for the period's block.
  run->trace->push_back("rebuilt");
}

void StartThread(PKSTART_ROUTINE routine, PeriodRun* run) {
  HANDLE handle;
  ASSERT_EQ(PsCreateSystemThread(&handle, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr, routine, run),
            STATUS_SUCCESS);
  // Closing the handle does not end the thread, which goes on to run when the scheduler is given
  // its turn.
  ZwClose(handle);
}

// A graph change waits for the period that is rendering; the period keeps its graph until it ends.
TEST_F(GraphTest, TearDownWaitsForARunningPeriod) {
  // Room for one block keeps the trace to a single "block" entry before the change.
  host.roomBlocks = 1;
  ASSERT_EQ(engineInterface->Start(48000, 2, 0), S_OK);
  KEVENT gate;
  // A notification event stays signalled once set, so a later wait on the gate would pass straight
  // through.
  KeInitializeEvent(&gate, NotificationEvent, FALSE);
  host.sink->gate = &gate;
  std::vector<std::string> trace;
  host.sink->trace = &trace;
  PeriodRun run{engine, &trace};

  StartThread(&RunOnePeriod, &run);
  // Lets the period thread run until it blocks on the gate in the sink; only then is a period
  // really under way when the change starts.
  sim::RunPending();
  StartThread(&ChangeSpeakers, &run);
  sim::RunPending();
  EXPECT_TRUE(trace.empty());
  EXPECT_EQ(Graph().ChangeCounter(), 1) << "the change has announced itself";
  EXPECT_NE(Graph().MainMix(), nullptr) << "the rendering period keeps its graph";
  // The clear event is what holds the change back; it is set again when the period ends.
  EXPECT_FALSE(engine->events->IsSet(CFxEngineEvent::kProcessing));

  // Opens the gate: the period finishes its block first, and the waiting change can then tear down
  // and rebuild.
  KeSetEvent(&gate, IO_NO_INCREMENT, FALSE);
  sim::RunPending();
  EXPECT_EQ(trace, (std::vector<std::string>{"block", "rebuilt"}));
  EXPECT_EQ(Params().speakerMode, 4);
  EXPECT_TRUE(Graph().IsBuilt());
  EXPECT_EQ(Graph().ChangeCounter(), 0);
  EXPECT_EQ(engineInterface->Stop(), S_OK);
}

TEST_F(GraphTest, EnvironmentModelBuildsTheEnvironmentChain) {
  SetFxEnvironmentMakers(&kEnvironmentDoubles);
  EXPECT_EQ(Graph().SetEnvironmentModel(kFxModelI3dl2), E_NOTIMPL) << "no graph yet";
  ASSERT_EQ(engineInterface->Start(48000, 2, 0), S_OK);
  // An unknown model gets the same answer as a missing graph, so the code alone does not tell a
  // caller which of the two it was.
  EXPECT_EQ(Graph().SetEnvironmentModel(3), E_NOTIMPL);
  ASSERT_EQ(Graph().SetEnvironmentModel(kFxModelI3dl2), S_OK);
  const CFxGraph& g = Graph();
  ASSERT_NE(g.EnvironmentMix(), nullptr);
  // The environment mix runs at 44100 Hz although the device was started at 48000 Hz.
  EXPECT_EQ(g.EnvironmentMix()->Rate(), 44100u);
  EXPECT_EQ(g.EnvironmentMix()->Role(), kFxRoleEnvironment);
  EXPECT_EQ(g.EnvironmentMix()->Channels(), 2u);
  ASSERT_NE(g.EnvironmentNode(), nullptr);
  EXPECT_EQ(environmentLog.reverbBlock, 128u);
  EXPECT_EQ(environmentLog.i3dl2Writes, 1);
  EXPECT_GE(environmentLog.applies, 1);
  // Adding the chain to a live graph has to end the change it opened, or later periods would find
  // the graph unavailable.
  EXPECT_EQ(g.ChangeCounter(), 0);

  // A listener block is made once; another model only changes it.
  ASSERT_EQ(Graph().SetEnvironmentModel(kFxModelEax2), S_OK);
  EXPECT_EQ(environmentLog.listenersMade, 1);
  EXPECT_EQ(g.Listener()->Model(), kFxModelEax2);
  EXPECT_EQ(g.ChangeCounter(), 0);

  // Starting from the record without reverb and altering only the room value makes the -1000 seen
  // below traceable to this call.
  FxI3dl2ListenerRecord hall = kFxEnvironmentWithoutReverb;
  hall.room = -1000;
  void* reverb = nullptr;
  ASSERT_EQ(engineInterface->QueryInterface(IID_IFxGlobalReverb, &reverb), S_OK);
  EXPECT_EQ(static_cast<IFxGlobalReverb*>(reverb)->SetEnvironment(&hall, 3), S_OK);
  // QueryInterface handed out a reference of its own, which is given back here.
  static_cast<IFxGlobalReverb*>(reverb)->Release();
  EXPECT_EQ(environmentLog.lastRoom, -1000);
  EXPECT_EQ(environmentLog.lastHold, 1u);
  EXPECT_EQ(engineInterface->Stop(), S_OK);
  // The listener goes with the graph, so a model has to be set again after the next Start.
  EXPECT_EQ(g.Listener(), nullptr);
}

// The reverb node runs the reverb per block of 128 frames and hands its output out half a block late,
// for whole and for half blocks.
TEST_F(GraphTest, EnvironmentNodeDeliversHalfABlockLate) {
  SetFxEnvironmentMakers(&kEnvironmentDoubles);
  // A pull of 64 makes the node gather two calls before the reverb can run, while a pull of 128
  // runs it on each call.
  for (ULONG pull : {128u, 64u}) {
    ASSERT_EQ(engineInterface->Start(48000, 2, 0), S_OK);
    ASSERT_EQ(Graph().SetEnvironmentModel(kFxModelI3dl2), S_OK);
    CFxMixNode* sends = Graph().EnvironmentMix();
    TestProducer* send = Connect(sends, 44100, 0, kFxConnectionFlag);
    // Counting from 1 makes every frame distinct and nonzero, so a lost, repeated or shifted frame
    // shows at once. The send has the mix's own rate, so no conversion blurs the values.
    send->signal = [](ULONG n) { return float(n + 1); };
    std::vector<float> front;
    for (int call = 0; call < 8; ++call) {
      // The send mix is run first so that the node has fresh input to collect; the pull then takes
      // the same number of frames.
      sends->RunPeriod(kFxMixClear | kFxMixClosing, pull);
      std::vector<float> l(pull), r(pull), bl(pull), br(pull);
      // Both start at 0, the value expected from the first pull of 64, when only half a block has
      // been gathered and the reverb has not run yet.
      ULONG frontFlag = 0, backFlag = 0;
      Graph().EnvironmentNode()->PullQuad(l.data(), r.data(), &frontFlag, bl.data(), br.data(), &backFlag,
                                          pull, 0);
      // The flags say whether the reverb sounded at its last block.
      EXPECT_EQ(frontFlag, call > 0 ? 1u : pull == 128 ? 1u : 0u) << call;
      EXPECT_EQ(backFlag, frontFlag) << call;
      front.insert(front.end(), l.begin(), l.end());
    }
    // Pulling 128, the first call gives 64 zeros and then 1 to 64, and keeps 65 to 128 for the
    // next. Pulling 64, the first call gives only zeros; the second completes the block and gives
    // 1 to 64. Frame 64 is therefore 1 either way.
    for (size_t n = 0; n < front.size(); ++n)
      ASSERT_FLOAT_EQ(front[n], n < 64 ? 0.0f : float(n - 64 + 1)) << "pull " << pull << ", frame " << n;
    DropProducers();
    ASSERT_EQ(engineInterface->Stop(), S_OK);
  }
}

// Links join their stage's list when made and leave it when their producer lets them go; a stage that goes
// first leaves its links detached.
TEST_F(GraphTest, NodeLinksJoinAndLeaveTheirStage) {
  auto* mix = new CFxMixNode;
  ASSERT_EQ(mix->Setup(engine, 48000, 2, kFxRoleMain), S_OK);
  // Both producers run at 44100 Hz on the first channel pair, so they share this stage and its
  // list.
  CFxMixStage* stage = mix->Stage(FxRateClassOf(44100), 0);
  TestProducer* first = Connect(mix, 44100, 1, 0);
  TestProducer* second = Connect(mix, 44100, 0, 1);
  EXPECT_EQ(stage->Links()->count, 2u);
  // Borrowed from the list without a reference; it must not be used once the second producer has
  // let go of its consumer.
  CFxNodeLink* link = stage->Links()->head;
  EXPECT_EQ(link->ClassFlag1(), 0u) << "the newest link comes first";
  EXPECT_TRUE(link->IsStarted());
  EXPECT_EQ(link->QueryRoom(128), 1u);
  void* answer = nullptr;
  // Asking for an interface the link does not offer must also clear the pointer it was given.
  EXPECT_EQ(second->consumer->QueryInterface(IID_IFxPull, &answer), E_NOINTERFACE);
  EXPECT_EQ(answer, nullptr);
  ASSERT_EQ(second->consumer->QueryInterface(IID_IFxUnknown, &answer), S_OK);
  static_cast<IFxUnknown*>(answer)->Release();
  // Stopping does not destroy the link: its state is still read on the next line, and leaving the
  // stage takes the Connect(nullptr) below.
  second->StopLink();
  EXPECT_FALSE(link->IsStarted());
  // A rate of 32000 Hz is refused, so the producer keeps the link it already has.
  EXPECT_EQ(mix->ConnectProducer(first, 32000, 0, 0), E_INVALIDARG);

  second->Connect(nullptr);
  EXPECT_EQ(stage->Links()->count, 1u);
  // The mix goes while the first producer is still connected, so its stage has to detach the link
  // rather than leave it pointing at freed memory.
  static_cast<CFxUnknown*>(mix)->Release();
  EXPECT_EQ(first->consumer->QueryRoom(64), 1u) << "a detached link still answers";
}

}  // namespace
}  // namespace fxgraph
