// The 3D property handler's environment, identification and voice-manager sets, as tables of requests
// through GetProperty, SetProperty and GetSupport on a started engine with the environment installed.
#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <vector>

#include "driver/engine/fx_graph.h"
#include "driver/engine/fx_module.h"
#include "driver/engine/fx_property_handler.h"
#include "driver/voice3d/fx_environment_makers.h"
#include "driver/voice3d/fx_environment_presets.h"
#include "driver/voice3d/fx_listener_params.h"
#include "driver/voice3d/fx_voice_env_params.h"
#include "driver/voice3d/tests/voice_test_support.h"
#include "platform/portcls/ks_constants.h"

namespace fxvoice {
namespace {

// Sends hand-built property requests through one handler and checks the status, the byte count and
// what each write reached: the graph's listener, the voice's environment block, the engine or the
// effect module. Set, SetWord and Get build the requests, while the handler and the tests share
// one voice state. Buffer requests are served only after GiveBlock has put a block in that state;
// listener requests need none. Model switches and stored values persist between requests, so the
// order of steps and table rows inside a test matters. The bit below is or-ed into a property id
// to store a write without applying it.
constexpr ULONG kDeferred = 0x80000000;
const GUID& kEax2Listener = DSPROPSETID_EAX20_ListenerProperties;
const GUID& kEax2Buffer = DSPROPSETID_EAX20_BufferProperties;
const GUID& kEax1Listener = DSPROPSETID_EAX_ReverbProperties;
const GUID& kEax1Buffer = DSPROPSETID_EAXBUFFER_ReverbProperties;

// A voice's 3D state with an environment block of its own, counting its re-plans.
class StateWithBlock final : public CFxVoice3DState {
 public:
  // Counts the handler's notifications, so a test can tell a request that was turned away early
  // from one that was refused by the block but still ran its commit.
  void Changed() override { ++replans; }
  // Null until GiveBlock runs, which is the case in which buffer requests answer E_NOTIMPL.
  IFxEaxVoiceBlock* EnvironmentBlock() override { return block; }
  CFxVoice* Voice() override { return voice; }

  // Owned by the fixture: TearDown deletes it, and a test that wants a second block must delete
  // the first itself.
  CFxVoiceEnvParamsEax2* block = nullptr;
  // Borrowed from MakeVoice and never deleted here. While it is null, a voice-manager priority
  // write answers E_NOTIMPL.
  CFxVoice* voice = nullptr;
  int replans = 0;
};

class EaxPropertyHandlerTest : public VoiceTest {
 protected:
  // The makers are registered before the engine starts, and the state is initialised before it
  // joins the engine's 3D list. The handler member was built with a null engine, so it is replaced
  // here once the engine exists.
  void SetUp() override {
    VoiceTest::SetUp();
    FxRegisterEnvironment();
    ASSERT_EQ(engineInterface->Start(48000, 2, 0), S_OK);
    state.Init();
    FxListeners3D(engine)->Add(&state);
    handler = CFxPropertyHandler(engine, &state);
  }
  // The state leaves the engine's list while the engine and the block are both still alive; only
  // then is the block deleted. The makers are installed through a free function and would outlast
  // this fixture, so they are cleared for the next test.
  void TearDown() override {
    FxListeners3D(engine)->Remove(&state);
    delete state.block;
    SetFxEnvironmentMakers(nullptr);
    VoiceTest::TearDown();
  }
  // The cast gives null if the graph's listener is of another type. The tests dereference the
  // result without a check, so they rely on the environment being installed before Start.
  CFxListenerParamsEax2* Listener() { return dynamic_cast<CFxListenerParamsEax2*>(Graph().Listener()); }
  // The voice's block, made on the listener and reset for `model`.
  CFxVoiceEnvParamsEax2* GiveBlock(ULONG model) {
    // Overwrites the pointer without freeing an earlier block. A model other than the two below
    // leaves the block as its constructor made it.
    state.block = new CFxVoiceEnvParamsEax2(Listener());
    if (model == kFxModelEax2) state.block->ResetEax2Voice();
    if (model == kFxModelEax1) state.block->ResetEax1Voice();
    return state.block;
  }
  HRESULT Set(const GUID& set, ULONG id, const void* value, ULONG size, ULONG node = 0) {
    // The node stays 0 for most requests; the listener allocation test passes 1 and later finds
    // that number in the engine's last3DParamsId.
    KSNODEPROPERTY request{{set, id, KSPROPERTY_TYPE_SET}, node, 0};
    return handler.SetProperty(&request, value, size);
  }
  // The request size is the size of T, so the argument's type matters as much as its value: hence
  // the LONG, ULONG and FLOAT literals in the calls, each 4 bytes.
  template <class T>
  HRESULT SetWord(const GUID& set, ULONG id, T value) {
    return Set(set, id, &value, sizeof value);
  }
  HRESULT Get(const GUID& set, ULONG id, void* out, ULONG size, ULONG* returned) {
    KSNODEPROPERTY request{{set, id, KSPROPERTY_TYPE_GET}, 0, 0};
    return handler.GetProperty(&request, out, size, returned);
  }

  StateWithBlock state;
  CFxPropertyHandler handler{nullptr, &state};
};

TEST_F(EaxPropertyHandlerTest, GetsAnswerByTheSetsSizeRules) {
  GiveBlock(kFxModelEax2);
  ASSERT_EQ(SetWord(kEax2Listener, 0, 0), S_OK) << "the first request switches the environment to EAX 2.0";
  // The last field is the count the handler must report, not the size offered. A larger buffer is
  // fine for a get: 60 bytes offered for the buffer record report 52, while 51 are refused and
  // report 0. Id 0 of the EAX 2.0 sets succeeds with 0 bytes.
  struct Case {
    const GUID* set;
    ULONG id, size;
    HRESULT status;
    ULONG bytes;
  } cases[] = {
      {&kEax2Listener, 0, 64, S_OK, 0},       {&kEax2Listener, 1, 56, S_OK, 56},
      {&kEax2Listener, 1, 55, E_INVALIDARG, 0}, {&kEax2Listener, 15, 4, S_OK, 4},
      {&kEax2Listener, 5, 3, E_INVALIDARG, 0}, {&kEax2Listener, 16, 4, E_NOTIMPL, 0},
      {&kEax2Buffer, 0, 52, S_OK, 0},         {&kEax2Buffer, 1, 60, S_OK, 52},
      {&kEax2Buffer, 1, 51, E_INVALIDARG, 0}, {&kEax2Buffer, 14, 4, S_OK, 4},
      {&kEax2Buffer, 15, 4, E_NOTIMPL, 0},
      {&FXPROPSETID_Identification, 0, 84, S_OK, 84}, {&FXPROPSETID_Identification, 0, 83, E_INVALIDARG, 0},
      {&FXPROPSETID_Identification, 1, 4, S_OK, 4},   {&FXPROPSETID_Identification, 9, 4, S_OK, 4},
      {&FXPROPSETID_Identification, 4, 4, E_NOTIMPL, 0},
      {&PROPSETID_VoiceManager, 0, 1, S_OK, 1}, {&PROPSETID_VoiceManager, 0, 8, S_OK, 4},
      {&PROPSETID_VoiceManager, 3, 4, E_NOTIMPL, 0},
      {&I3DL2_ListenerProperties, 0, 48, E_NOTIMPL, 0}, {&I3DL2_BufferProperties, 0, 36, E_NOTIMPL, 0},
      {&DSPROPSETID_ZOOMFX_BufferProperties, 0, 64, E_NOTIMPL, 0},
      // The EAX 1.0 rows switch the environment to EAX 1.0, so they come last.
      {&kEax1Listener, 0, 16, S_OK, 16},       {&kEax1Listener, 0, 15, E_INVALIDARG, 0},
      {&kEax1Listener, 4, 4, S_OK, 4},         {&kEax1Listener, 5, 4, E_NOTIMPL, 0},
      {&kEax1Buffer, 1, 4, S_OK, 4},           {&kEax1Buffer, 2, 4, E_NOTIMPL, 0},
  };
  for (const Case& c : cases) {
    // One guard byte follows the buffer: a 56-byte request gets 57 bytes, and the last must still
    // be 0xEE afterwards.
    std::vector<UCHAR> out(c.size + 1, 0xEE);
    // Starts at a count no row expects, so a 0 proves that the handler wrote it, on refusals too.
    ULONG bytes = 99;
    EXPECT_EQ(Get(*c.set, c.id, out.data(), c.size, &bytes), c.status) << c.set->Data1 << " id " << c.id;
    EXPECT_EQ(bytes, c.bytes) << c.set->Data1 << " id " << c.id;
    EXPECT_EQ(out[c.size], 0xEE) << "nothing past the buffer";
  }
}

TEST_F(EaxPropertyHandlerTest, SetsRefuseWrongSizesAndChangeNothing) {
  GiveBlock(kFxModelEax2);
  // A value other than zero, because the refused requests below carry zero bytes and a stray store
  // would turn it into 0.
  ASSERT_EQ(SetWord(kEax2Buffer, 2, LONG(-500)), S_OK);
  // As long as the largest size in the table, so no row offers more bytes than exist.
  const UCHAR bytes[64] = {};
  // Sets are stricter than gets: a size that is too large is refused as well, such as 57 for the
  // 56-byte listener record or 8 for a 4-byte level.
  struct Case {
    const GUID* set;
    ULONG id, size;
  } cases[] = {{&kEax2Listener, 1, 55}, {&kEax2Listener, 1, 57}, {&kEax2Listener, 2, 2},
               {&kEax2Buffer, 1, 56},   {&kEax2Buffer, 2, 8},     {&kEax1Listener, 0, 4},
               {&kEax1Listener, 1, 16}, {&kEax1Buffer, 0, 8},     {&FXPROPSETID_Identification, 0, 64},
               {&FXPROPSETID_Identification, 1, 2}};
  // A copy, since Eax2() refers to the listener's live record and would otherwise be compared with
  // itself.
  const FxEax2ListenerRecord listenerBefore = Listener()->Eax2();
  for (const Case& c : cases) EXPECT_EQ(Set(*c.set, c.id, bytes, c.size), E_INVALIDARG) << c.set->Data1 << " id " << c.id;
  EXPECT_EQ(std::memcmp(&Listener()->Eax2(), &listenerBefore, sizeof listenerBefore), 0);
  LONG direct = 0;
  EXPECT_EQ(state.block->GetDirect(&direct), S_OK);
  EXPECT_EQ(direct, -500);
  EXPECT_EQ(Graph().Listener()->Model(), kFxModelEax2) << "a refused EAX 1.0 request switches nothing";
}

// Out-of-range buffer values come back as the block's refusal and leave the block as it was; the request
// still commits, binds and re-plans. A whole record keeps the fields before its first bad one and commits
// them. A voice without a block of the form has nothing to serve.
TEST_F(EaxPropertyHandlerTest, BufferWritesOutOfRangeAreRefused) {
  EXPECT_EQ(SetWord(kEax2Buffer, 2, LONG(0)), E_NOTIMPL) << "no block";
  EXPECT_EQ(SetWord(kEax1Buffer, 0, 0.5f), E_NOTIMPL) << "no block";
  GiveBlock(kFxModelEax1);
  EXPECT_EQ(SetWord(kEax2Buffer, 2, LONG(0)), E_NOTIMPL) << "an EAX 1.0 block";
  // GiveBlock does not free the old block, so it goes first.
  delete state.block;
  GiveBlock(kFxModelEax2);
  // Levels travel as LONG and factors as FLOAT. Both are 4 bytes, so the size check cannot tell
  // them apart and isLevel has to pick the right one.
  struct Case {
    ULONG id;
    LONG level;
    FLOAT factor;
    bool isLevel;
  } cases[] = {{2, 1001, 0, true},  {2, -10001, 0, true}, {3, 1, 0, true},    {4, 1001, 0, true},
               {5, 1, 0, true},     {6, 0, 10.5f, false}, {7, 1, 0, true},    {8, 0, 1.01f, false},
               {9, -10001, 0, true}, {10, 0, -0.1f, false}, {11, 0, 10.5f, false}, {12, 1, 0, true},
               {13, 0, 11.0f, false}};
  FxEax2BufferRecord before;
  ASSERT_EQ(state.block->GetEax2All(&before), S_OK);
  for (const Case& c : cases) {
    const HRESULT hr = c.isLevel ? SetWord(kEax2Buffer, c.id, c.level) : SetWord(kEax2Buffer, c.id, c.factor);
    EXPECT_EQ(hr, E_INVALIDARG) << "id " << c.id;
  }
  FxEax2BufferRecord bad = before;
  bad.room = 5000;
  EXPECT_EQ(Set(kEax2Buffer, 1, &bad, sizeof bad), E_INVALIDARG);
  FxEax2BufferRecord after;
  ASSERT_EQ(state.block->GetEax2All(&after), S_OK);
  EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0);
  // The 13 rows and the one record make 14. The three E_NOTIMPL requests above never got as far as
  // a re-plan.
  EXPECT_EQ(state.replans, int(std::size(cases)) + 1);

  // A good field beside the bad one is not stored either; the commit and re-plan still run.
  state.block->ComputeLevels();
  const LONG level = state.block->DirectLevel();
  bad.direct = -1500;
  EXPECT_EQ(Set(kEax2Buffer, 1, &bad, sizeof bad), E_INVALIDARG);
  LONG direct = 1;
  ASSERT_EQ(state.block->GetDirect(&direct), S_OK);
  EXPECT_EQ(direct, before.direct);
  // Levels are worked out afresh before the comparison, so a -1500 that had slipped through would
  // show in DirectLevel.
  state.block->ComputeLevels();
  EXPECT_EQ(state.block->DirectLevel(), level);
  EXPECT_EQ(state.replans, int(std::size(cases)) + 2);

  const int replans = state.replans;
  // An EAX 2.0 block also serves the EAX 1.0 buffer set, though an EAX 1.0 block refused the EAX
  // 2.0 set above.
  EXPECT_EQ(SetWord(kEax1Buffer, 0, 1.5f), E_INVALIDARG);
  EXPECT_EQ(SetWord(kEax1Buffer, 1, -1.5f), E_INVALIDARG);
  FLOAT mix = 0;
  ULONG bytes = 0;
  ASSERT_EQ(Get(kEax1Buffer, 0, &mix, 4, &bytes), S_OK);
  EXPECT_EQ(mix, -1.0f);
  // Written through id 1 and read back through id 0: both reach the same value.
  ASSERT_EQ(SetWord(kEax1Buffer, 1, 0.75f), S_OK);
  ASSERT_EQ(Get(kEax1Buffer, 0, &mix, 4, &bytes), S_OK);
  EXPECT_EQ(mix, 0.75f);
  // Two refused writes and one accepted write make three; the gets add nothing.
  EXPECT_EQ(state.replans, replans + 3);
}

// A deferred write is stored and read back, but reaches the applied environment (listener) or levels
// (buffer) only with the next write without the bit.
TEST_F(EaxPropertyHandlerTest, DeferredWritesWaitForTheCommit) {
  GiveBlock(kFxModelEax2);
  ASSERT_EQ(SetWord(kEax2Listener, 0, 0), S_OK);
  // Taken before the deferred write, as the reference that must still hold until the commit.
  const FLOAT appliedDecay = Listener()->Applied().decayTime;
  ASSERT_EQ(SetWord(kEax2Listener, 5 | kDeferred, 7.5f), S_OK);
  ASSERT_EQ(SetWord(kEax2Listener, 9 | kDeferred, LONG(-300)), S_OK);
  FLOAT decay = 0;
  ULONG bytes = 0;
  ASSERT_EQ(Get(kEax2Listener, 5, &decay, 4, &bytes), S_OK);
  EXPECT_EQ(decay, 7.5f);
  EXPECT_EQ(Listener()->Applied().decayTime, appliedDecay);
  // Id 0 changes no value of its own; it applies everything pending, here both the decay and the
  // reverb level.
  ASSERT_EQ(SetWord(kEax2Listener, 0, 0), S_OK) << "the commit";
  EXPECT_EQ(Listener()->Applied().decayTime, 7.5f);
  EXPECT_EQ(Listener()->Applied().reverb, -300);

  state.block->ComputeLevels();
  ASSERT_EQ(SetWord(kEax2Buffer, 2 | kDeferred, LONG(-2000)), S_OK);
  LONG direct = 0;
  ASSERT_EQ(Get(kEax2Buffer, 2, &direct, 4, &bytes), S_OK);
  EXPECT_EQ(direct, -2000);
  state.block->ComputeLevels();
  // The stored value already reads -2000, but recomputing the levels must not pick it up before a
  // commit.
  EXPECT_EQ(state.block->DirectLevel(), 0);
  // The buffer set's id 0 accepts a request of 0 bytes and serves purely as the commit.
  ASSERT_EQ(Set(kEax2Buffer, 0, &direct, 0), S_OK);
  state.block->ComputeLevels();
  EXPECT_EQ(state.block->DirectLevel(), -2000);
}

// With the engine's effect module made, every listener write also reaches the module's EAX listener.
TEST_F(EaxPropertyHandlerTest, ListenerWritesReachTheEffectModule) {
  void* control = nullptr;
  ASSERT_EQ(engineInterface->CreateModule(&control), S_OK);
  // The void pointer is first cast back to the interface type and only then down to the class, so
  // that the compiler can adjust the address if the base is not at offset 0.
  auto* module = static_cast<CFxModule*>(static_cast<IFxModuleControl*>(control));
  ASSERT_EQ(SetWord(kEax2Listener, 5 | kDeferred, 3.0f), S_OK);
  // Carries no deferred bit, so it also commits the decay written just before.
  ASSERT_EQ(SetWord(kEax2Listener, 9, LONG(-700)), S_OK);
  FLOAT decay = 0;
  const ULONG word = module->ListenerWord(5);
  // The module returns the raw 32 bits; copying them keeps the float's pattern, where a plain
  // conversion would turn the integer's value into a float.
  std::memcpy(&decay, &word, 4);
  EXPECT_EQ(decay, 3.0f);
  EXPECT_EQ(LONG(module->ListenerWord(9)), -700);
  FxEax2ListenerRecord record = Listener()->Eax2();
  record.environment = 7;
  ASSERT_EQ(Set(kEax2Listener, 1, &record, sizeof record), S_OK);
  EXPECT_EQ(module->ListenerWord(11), 7u);
  // Gives back the reference from CreateModule before TearDown takes the engine apart.
  static_cast<IFxModuleControl*>(control)->Release();
}

// Releasing the last 3D listener gives the listener block back to the global reverb: after one period it
// holds the global record at model 4, and a 2D voice sends to the environment mix again.
TEST_F(EaxPropertyHandlerTest, ReleasingTheLastListenerBringsBackTheGlobalReverb) {
  FxI3dl2ListenerRecord global = kFxEnvironmentWithoutReverb;
  global.room = -1000;
  global.decayTime = 2.5f;
  ASSERT_EQ(engine->SetEnvironment(&global, 2), S_OK);
  CFxPcmVoice* flat = MakeVoice(Pcm(2, 48000, 16));
  ASSERT_NE(flat, nullptr);
  EXPECT_TRUE(flat->SendsToEnvironment());
  const ULONG allocate = 1;
  const ULONG release = 0;
  // Id 8 allocates a 3D listener with 1 and releases it with 0; the node number 1 says which.
  ASSERT_EQ(Set(FXPROPSETID_Listener3D, 8, &allocate, 4, 1), S_OK);
  EXPECT_EQ(engine->last3DParamsId, 1u);
  // This write moves the listener from the global model to EAX 2.0, and with that the 2D voice
  // loses its send.
  ASSERT_EQ(SetWord(kEax2Listener, 11, ULONG(7)), S_OK);
  ASSERT_EQ(Graph().Listener()->Model(), kFxModelEax2);
  EXPECT_FALSE(flat->SendsToEnvironment());

  ASSERT_EQ(Set(FXPROPSETID_Listener3D, 8, &release, 4, 1), S_OK);
  // The release alone is not enough: the checks below hold after a period has run.
  RunOnePeriod();
  EXPECT_EQ(Graph().Listener()->Model(), kFxModelGlobal);
  EXPECT_EQ(Listener()->ListenerRecord().room, -1000);
  EXPECT_EQ(Listener()->ListenerRecord().decayTime, 2.5f);
  EXPECT_EQ(engine->last3DParamsId, 0u);
  EXPECT_TRUE(flat->SendsToEnvironment());
  // The voice plays at 48 kHz, but its send is found in the 44.1 kHz rate class, where it is the
  // only link.
  EXPECT_EQ(Graph().EnvironmentMix()->Stage(FxRateClassOf(44100), 0)->Links()->count, 1u);
}

TEST_F(EaxPropertyHandlerTest, EnvironmentsPastTheLastBehaveAsTheLast) {
  // Returns a copy of the applied parameters, so results can be compared after later writes. It
  // serves the EAX 1.0 requests further down too.
  const auto eax2Applied = [&](auto write) {
    EXPECT_EQ(write(), S_OK);
    return Listener()->Applied();
  };
  const CFxReverbParams last = eax2Applied([&] { return SetWord(kEax2Listener, 11, ULONG(25)); });
  for (ULONG environment : {26u, 30u}) {
    // Going back to environment 0 in between makes an ignored write visible: the old parameters of
    // 25 would otherwise still be there and match.
    SetWord(kEax2Listener, 11, ULONG(0));
    CFxReverbParams got = eax2Applied([&] { return SetWord(kEax2Listener, 11, environment); });
    EXPECT_EQ(std::memcmp(&got, &last, sizeof got), 0) << environment;
    FxEax2ListenerRecord record = Listener()->Eax2();
    record.environment = environment;
    SetWord(kEax2Listener, 11, ULONG(0));
    got = eax2Applied([&] { return Set(kEax2Listener, 1, &record, sizeof record); });
    EXPECT_EQ(got.decayTime, last.decayTime) << environment;
  }
  const CFxReverbParams last1 = eax2Applied([&] { return SetWord(kEax1Listener, 1, ULONG(25)); });
  EXPECT_EQ(Graph().Listener()->Model(), kFxModelEax1);
  for (ULONG environment : {26u, 30u}) {
    SetWord(kEax1Listener, 1, ULONG(0));
    const CFxReverbParams got = eax2Applied([&] { return SetWord(kEax1Listener, 1, environment); });
    EXPECT_EQ(std::memcmp(&got, &last1, sizeof got), 0) << environment;
    const FxEax1ListenerRecord record = {environment, 0.5f, 1.0f, 0.5f};
    eax2Applied([&] { return Set(kEax1Listener, 0, &record, sizeof record); });
    // Here the stored number itself is checked: 26 and 30 are both kept as the last valid index.
    EXPECT_EQ(Listener()->Eax1().environment, kFxEnvironmentCount - 1) << environment;
  }
}

TEST_F(EaxPropertyHandlerTest, IdentificationRecordOpensWithTheHandshake) {
  UCHAR record[84];
  ULONG bytes = 0;
  ASSERT_EQ(Get(FXPROPSETID_Identification, 0, record, 84, &bytes), S_OK);
  // Until the key has been written, the get succeeds but fills all 84 bytes with 0x42.
  EXPECT_EQ(std::vector<UCHAR>(record, record + 84), std::vector<UCHAR>(84, 0x42));
  UCHAR request[84] = {};
  const ULONG key = kFxInfoHandshakeKey;
  // The key sits in the fourth word of the request, at byte 12.
  std::memcpy(request + 12, &key, 4);
  ASSERT_EQ(Set(FXPROPSETID_Identification, 0, request, 84), S_OK);
  ASSERT_EQ(Get(FXPROPSETID_Identification, 0, record, 84, &bytes), S_OK);
  // The open record is five words in bytes 0 to 19, the engine's 32-byte identification from 20
  // and a 32-byte text from 52, which adds up to 84.
  const ULONG words[5] = {1, 10, 2216, 0, 0};
  EXPECT_EQ(std::memcmp(record, words, sizeof words), 0);
  EXPECT_EQ(std::memcmp(record + 20, engine->identification, 32), 0);
  // The array's unused tail is zero, so the comparison covers the padding as well.
  char text[32] = "4.12.01.2216";
  EXPECT_EQ(std::memcmp(record + 52, text, 32), 0);
  // One flipped bit spoils the key. The set still answers S_OK, and only the next get shows the
  // effect.
  request[12] ^= 1;
  ASSERT_EQ(Set(FXPROPSETID_Identification, 0, request, 84), S_OK);
  ASSERT_EQ(Get(FXPROPSETID_Identification, 0, record, 84, &bytes), S_OK);
  EXPECT_EQ(record[0], 0x42) << "closed again";

  ASSERT_EQ(SetWord(FXPROPSETID_Identification, 1, ULONG(0x1234)), S_OK);
  ULONG value = 0;
  ASSERT_EQ(Get(FXPROPSETID_Identification, 1, &value, 4, &bytes), S_OK);
  EXPECT_EQ(value, 0x1234u);
  ASSERT_EQ(SetWord(FXPROPSETID_Identification, 9, ULONG(4)), S_OK);
  EXPECT_EQ(engine->activeConfig & 0xFF, 4u) << "the speaker configuration";
  EXPECT_EQ(SetWord(FXPROPSETID_Identification, 9, ULONG(9)), E_NOTIMPL);
}

TEST_F(EaxPropertyHandlerTest, VoiceManagerModeIsTheSlotPolicy) {
  // Rows build on each other: a refused one expects the policy left by the row before. With 4
  // bytes or more the first four form the value, so {2, 1, 0, 0} is 258 and refused, and the 7 in
  // the last row is ignored. With 2 bytes only the first counts, so {2, 9} gives 2.
  struct Case {
    std::vector<UCHAR> value;
    HRESULT status;
    ULONG policy;
  } cases[] = {
      {{3}, S_OK, 3},          {{4}, E_INVALIDARG, 3},         {{}, E_INVALIDARG, 3},
      {{0, 0, 0, 0}, S_OK, 0}, {{2, 1, 0, 0}, E_INVALIDARG, 0}, {{2, 9}, S_OK, 2},
      {{1, 0, 0, 0, 7}, S_OK, 1},
  };
  for (const Case& c : cases) {
    const UCHAR spare = 0;
    // An empty vector may return a null pointer; the spare byte makes sure that the zero size is
    // what gets refused.
    EXPECT_EQ(Set(PROPSETID_VoiceManager, 0, c.value.empty() ? &spare : c.value.data(), ULONG(c.value.size())),
              c.status)
        << c.value.size() << " bytes";
    EXPECT_EQ(engine->voiceSlotPolicy, c.policy) << c.value.size() << " bytes";
  }
  UCHAR one = 0xEE;
  ULONG bytes = 0;
  ASSERT_EQ(Get(PROPSETID_VoiceManager, 0, &one, 1, &bytes), S_OK);
  EXPECT_EQ(one, 1);
  EXPECT_EQ(SetWord(PROPSETID_VoiceManager, 1, ULONG(5)), E_NOTIMPL) << "no voice";

  CFxPcmVoice* voice = MakeVoice(Pcm(1, 22050, 16), 1);
  ASSERT_NE(voice, nullptr);
  state.voice = voice;
  // Set directly on the voice, because the property that reports it cannot be written.
  voice->managerState = 6;
  ASSERT_EQ(SetWord(PROPSETID_VoiceManager, 1, ULONG(5)), S_OK);
  EXPECT_EQ(voice->managerPriority, 5u);
  ULONG word = 0;
  ASSERT_EQ(Get(PROPSETID_VoiceManager, 2, &word, 4, &bytes), S_OK);
  EXPECT_EQ(word, 6u);
  EXPECT_EQ(SetWord(PROPSETID_VoiceManager, 2, ULONG(1)), E_NOTIMPL) << "the state is read only";
}

TEST_F(EaxPropertyHandlerTest, SupportTableWithAndWithoutEnvironment) {
  // Flags are 1 for get and 2 for set, so 3 is both and 0 neither. The last field marks rows that
  // drop to 0 once the environment makers are gone.
  struct Row {
    const GUID* set;
    ULONG id, flags;
    bool environment;
  } rows[] = {
      {&FXPROPSETID_Listener3D, 7, 3, false},         {&FXPROPSETID_Listener3D, 8, 2, false},
      {&FXPROPSETID_Speaker, 0, 3, false},            {&FXPROPSETID_Buffer3D, 8, 3, false},
      {&kEax2Listener, 0, 3, true},                   {&kEax2Listener, 15, 3, true},
      {&kEax2Listener, 16, 0, false},                 {&kEax2Listener, 15 | kDeferred, 3, true},
      {&kEax2Buffer, 14, 3, true},                    {&kEax2Buffer, 15, 0, false},
      {&kEax1Listener, 4, 3, true},                   {&kEax1Listener, 5, 0, false},
      {&kEax1Buffer, 1, 3, true},                     {&kEax1Buffer, 2, 0, false},
      {&FXPROPSETID_Identification, 0, 3, false},     {&FXPROPSETID_Identification, 1, 3, false},
      {&FXPROPSETID_Identification, 2, 2, false},     {&FXPROPSETID_Identification, 3, 1, false},
      {&FXPROPSETID_Identification, 4, 0, false},     {&FXPROPSETID_Identification, 5, 3, false},
      {&FXPROPSETID_Identification, 9, 3, false},     {&PROPSETID_VoiceManager, 1, 3, false},
      {&PROPSETID_VoiceManager, 2, 1, false},         {&PROPSETID_VoiceManager, 3, 0, false},
      {&I3DL2_ListenerProperties, 0, 0, false},       {&I3DL2_BufferProperties, 1, 0, false},
      {&DSPROPSETID_ZOOMFX_BufferProperties, 0, 0, false},
  };
  // The installed pass must come first, since nothing puts the makers back after they are cleared.
  for (bool installed : {true, false}) {
    if (!installed) SetFxEnvironmentMakers(nullptr);
    for (const Row& r : rows) {
      // Starts as a value no row expects, so an answer of 0 has to come from the handler; even
      // unsupported ids return S_OK.
      ULONG flags = 0xFF;
      EXPECT_EQ(handler.GetSupport(*r.set, r.id, &flags), S_OK);
      EXPECT_EQ(flags, r.environment && !installed ? 0 : r.flags) << r.set->Data1 << " id " << r.id << installed;
    }
  }
  // The engine was started with the makers present, yet the write is refused now that they are
  // cleared.
  EXPECT_EQ(SetWord(kEax2Listener, 2, LONG(0)), E_NOTIMPL) << "no environment support";
}

}  // namespace
}  // namespace fxvoice
