// The engine object: creation and lifetime, the query map, IFxEngine's own methods.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>

#include "driver/engine/fx_engine.h"
#include "driver/engine/tests/engine_test_support.h"
#include "platform/kernel/pool.h"

namespace {

using fxtest::Bytes;
using fxtest::Db;
using fxtest::EngineTest;
using fxtest::kEngineTag;
using fxtest::Pcm;
using fxtest::TestVoice;
using fxtest::VirtualSlot;

// ---- creation and lifetime

class EngineCreation : public ::testing::Test {
 protected:
  // A test must have released its engine before its body returns, because the leak report is taken
  // here. The injection is reset first, so a planned allocation failure cannot stay armed for the
  // next test when an assertion ends a body early.
  void TearDown() override {
    sim::PoolResetInjection();
    EXPECT_EQ(sim::PoolLeakReport(), "");
  }
  // Owned by the fixture, so it outlives each engine that a test body creates with its address.
  fxtest::FakeHost host;
};

// Creation hands back exactly one reference: AddRef answers 2, so two releases bring the count to
// 0. The last release must free all six blocks, which the leak report in TearDown confirms.
TEST_F(EngineCreation, ReturnsOneReferenceAndTheLastReleaseFreesEverything) {
  IFxEngine* engine = nullptr;
  ASSERT_EQ(CreateFxEngine(&engine, &host, nullptr), S_OK);
  ASSERT_NE(engine, nullptr);
  // Engine, parameter block, event set and its three events; no coefficient file, so no reader.
  EXPECT_EQ(sim::PoolLiveCount(kEngineTag), 6u);
  EXPECT_EQ(engine->AddRef(), 2u);
  EXPECT_EQ(engine->Release(), 1u);
  EXPECT_EQ(engine->Release(), 0u);
}

TEST_F(EngineCreation, InitialisesWhatTheFilterReads) {
  IFxEngine* engineInterface = nullptr;
  ASSERT_EQ(CreateFxEngine(&engineInterface, &host, nullptr), S_OK);
  // The fields checked below are not part of the interface. The static cast steps down from the
  // IFxEngine base to the complete object and adjusts the address where needed.
  auto* engine = static_cast<CFxEngine*>(engineInterface);
  EXPECT_EQ(engine->host, &host);
  EXPECT_EQ(engine->coefficients, nullptr);
  EXPECT_EQ(engine->floatMode, 1u);
  EXPECT_EQ(engine->vectorFlag, 1u);
  EXPECT_EQ(engine->outputChannels, 8u);
  EXPECT_EQ(engine->renderNodeOption, 1u);
  EXPECT_EQ(engine->channelCopyReaderBits, 1u);
  // The default map is not the identity: entries 0, 1, 6 and 7 name themselves, while the pair at
  // 2 and 3 changes places with the pair at 4 and 5.
  const LONG defaultMap[8] = {0, 1, 4, 5, 2, 3, 6, 7};
  EXPECT_TRUE(std::equal(std::begin(defaultMap), std::end(defaultMap), engine->channelMap));
  EXPECT_EQ(Bytes(engine->identification), std::vector<unsigned char>(kFxIdentificationBytes, 0));
  // Comparing the whole record as bytes covers every field at once, including any added later.
  EXPECT_EQ(Bytes(engine->deviceRecord), std::vector<unsigned char>(sizeof(FxDeviceRecord), 0));
  const FxI3dl2ListenerRecord& r = engine->globalEnvironment;
  // I3DL2 gives these levels in hundredths of a decibel, so -10000 is -100 dB and the global
  // environment starts out silent.
  EXPECT_EQ(r.room, -10000);
  EXPECT_EQ(r.reflections, -10000);
  EXPECT_EQ(r.reverb, -10000);
  EXPECT_FLOAT_EQ(r.decayTime, 1.0f);
  EXPECT_FLOAT_EQ(r.reflectionsDelay, 0.02f);
  EXPECT_FLOAT_EQ(r.reverbDelay, 0.04f);
  EXPECT_FLOAT_EQ(r.hfReference, 5000.0f);
  EXPECT_EQ(engineInterface->Release(), 0u);
}

// Allocation order in creation: engine, parameter block, event set, event 0, 1, 2.
TEST_F(EngineCreation, AllocationFailuresAreReportedAndLeaveNothing) {
  // Allocations count from 1. When the engine's own block fails there is no object yet and the
  // answer is E_OUTOFMEMORY; a failure in any of the five later allocations, made for an engine
  // that already exists, comes back as E_FAIL.
  struct Case {
    unsigned failingAllocation;
    HRESULT expected;
  } cases[] = {{1, E_OUTOFMEMORY}, {2, E_FAIL}, {3, E_FAIL}, {4, E_FAIL}, {5, E_FAIL}, {6, E_FAIL}};
  for (const Case& c : cases) {
    sim::PoolFailAllocation(kEngineTag, c.failingAllocation);
    // The pointer starts out non-null, so the null check below passes only if creation itself
    // cleared the result.
    IFxEngine* engine = reinterpret_cast<IFxEngine*>(0x1);
    EXPECT_EQ(CreateFxEngine(&engine, &host, nullptr), c.expected) << c.failingAllocation;
    EXPECT_EQ(engine, nullptr) << c.failingAllocation;
    // The total over all tags must be zero here, inside the loop, so a leak is reported with the
    // number of the allocation that caused it.
    EXPECT_EQ(sim::PoolLiveTotal(), 0u) << c.failingAllocation;
    sim::PoolResetInjection();
  }
}

// The family's base: counting from 0, the outer unknown, the deleting destructor.
class CountedObject : public CFxUnknown {
 public:
  // The flag belongs to the caller and must outlive the object, because the destructor writes
  // through this pointer.
  CountedObject(IFxUnknown* outer, bool* destroyed) : CFxUnknown(outer), destroyed_(destroyed) {}
  ~CountedObject() override { *destroyed_ = true; }

 private:
  bool* destroyed_;
};

// An outer object that records what reaches it. Its Release only counts and never deletes, so it
// can live on the stack, and its count starts at 0, so each number read from it comes from calls
// made by the engine or the test.
class OuterDouble : public IFxUnknown {
 public:
  HRESULT QueryInterface(REFIID, void** result) override {
    ++queries;
    *result = nullptr;
    // Refusing every identifier while clearing the result lets a test tell from the query counter
    // alone that a call was forwarded here.
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++count; }
  ULONG Release() override { return --count; }
  ULONG count = 0;
  int queries = 0;
};

TEST_F(EngineCreation, UnknownBaseCountsFromZeroAndFreesItsBlock) {
  bool destroyed = false;
  auto* object = new CountedObject(nullptr, &destroyed);
  ASSERT_NE(object, nullptr);
  EXPECT_EQ(object->ReferenceCount(), 0u);
  // Without an outer unknown the object serves as its own, so callers of OuterUnknown need no null
  // case.
  EXPECT_EQ(object->OuterUnknown(), static_cast<IFxUnknown*>(object));
  void* result = reinterpret_cast<void*>(0x1);
  EXPECT_EQ(object->QueryInterface(IID_IFxEngine, &result), E_NOINTERFACE);
  EXPECT_EQ(result, nullptr);
  ASSERT_EQ(object->QueryInterface(IID_IFxUnknown, &result), S_OK);
  EXPECT_EQ(result, static_cast<IFxUnknown*>(object));
  // The 2 adds up from zero: the refused query took no reference, the successful one took the
  // first and this call the second. Two releases therefore end the object.
  EXPECT_EQ(object->AddRef(), 2u);
  EXPECT_EQ(object->Release(), 1u);
  EXPECT_FALSE(destroyed);
  EXPECT_EQ(object->Release(), 0u);
  EXPECT_TRUE(destroyed);
  // The flag shows that the destructor ran; the pool count shows in addition that the memory went
  // back under the engine's tag.
  EXPECT_EQ(sim::PoolLiveCount(kEngineTag), 0u);

  OuterDouble outer;
  destroyed = false;
  object = new CountedObject(&outer, &destroyed);
  EXPECT_EQ(object->OuterUnknown(), &outer);
  // No reference was ever taken on this second object, so it is deleted directly instead of
  // released.
  delete object;
}

TEST_F(EngineCreation, InterfacesForwardToTheOuterUnknown) {
  OuterDouble outer;
  IFxEngine* engineInterface = nullptr;
  // With an outer unknown the creation reference is taken and dropped on the outer object.
  ASSERT_EQ(CreateFxEngine(&engineInterface, &host, &outer), S_OK);
  // The one count left is the caller's reference. It is held on the outer object, while the
  // engine's own count stays at 0.
  EXPECT_EQ(outer.count, 1u);
  auto* engine = static_cast<CFxEngine*>(engineInterface);
  EXPECT_EQ(engine->ReferenceCount(), 0u);
  // Converting to another base interface selects a different method table, so the calls below
  // check forwarding from an interface other than IFxEngine. AddRef answers 2 because the outer
  // count was already 1.
  IFxEqualizer* equalizer = engine;
  EXPECT_EQ(equalizer->AddRef(), 2u);
  void* result = nullptr;
  equalizer->QueryInterface(IID_IFxNeo, &result);
  EXPECT_EQ(outer.queries, 1);
  // Releasing through the interfaces would only lower the outer count, so the engine has to be
  // deleted by hand. The cast picks the CFxUnknown base, whose destructor is virtual, so the
  // complete object is destroyed.
  delete static_cast<CFxUnknown*>(engine);
}

// ---- query map

TEST_F(EngineTest, QueryMapAnswersEveryIdentifierWithItsInterface) {
  // Each base interface sits at its own address inside the engine, so every row spells out the
  // cast that gives the expected pointer. The unknown identifier must answer with the IFxEngine
  // base, and IFxAuxControl is reached through two identifiers that give the same pointer.
  struct Case {
    const char* name;
    const IID& iid;
    IFxUnknown* expected;
  } cases[] = {
      {"IUnknown", IID_IFxUnknown, static_cast<IFxEngine*>(engine)},
      {"IFxEngine", IID_IFxEngine, static_cast<IFxEngine*>(engine)},
      {"IFxVirtualSpeaker", IID_IFxVirtualSpeaker, static_cast<IFxVirtualSpeaker*>(engine)},
      {"IFxEqualizer", IID_IFxEqualizer, static_cast<IFxEqualizer*>(engine)},
      {"IFxKaraoke", IID_IFxKaraoke, static_cast<IFxKaraoke*>(engine)},
      {"IFxPl2x", IID_IFxPl2x, static_cast<IFxPl2x*>(engine)},
      {"IFxDolbyHeadphone", IID_IFxDolbyHeadphone, static_cast<IFxDolbyHeadphone*>(engine)},
      {"IFxDolbyVirtualSpeaker", IID_IFxDolbyVirtualSpeaker, static_cast<IFxDolbyVirtualSpeaker*>(engine)},
      {"IFxNeo", IID_IFxNeo, static_cast<IFxNeo*>(engine)},
      {"IFxBassManagement", IID_IFxBassManagement, static_cast<IFxBassManagement*>(engine)},
      {"IFxSmartVolume", IID_IFxSmartVolume, static_cast<IFxSmartVolume*>(engine)},
      {"IFxZu", IID_IFxZu, static_cast<IFxZu*>(engine)},
      {"IFxSfx", IID_IFxSfx, static_cast<IFxSfx*>(engine)},
      {"IFxHeadphoneVirtualizer", IID_IFxHeadphoneVirtualizer, static_cast<IFxHeadphoneVirtualizer*>(engine)},
      {"IFxSpeakerVirtualizer", IID_IFxSpeakerVirtualizer, static_cast<IFxSpeakerVirtualizer*>(engine)},
      {"IFxMisc", IID_IFxMisc, static_cast<IFxMisc*>(engine)},
      {"IFxSfxEffect", IID_IFxSfxEffect, static_cast<IFxSfxEffect*>(engine)},
      {"IFxAuxControl", IID_IFxAuxControl, static_cast<IFxAuxControl*>(engine)},
      {"IFxAuxControl (second identifier)", IID_IFxAuxControl2, static_cast<IFxAuxControl*>(engine)},
      {"IFxGlobalReverb", IID_IFxGlobalReverb, static_cast<IFxGlobalReverb*>(engine)},
      {"IFxRenderStream", IID_IFxRenderStream, static_cast<IFxRenderStream*>(engine)},
  };
  for (const Case& c : cases) {
    ULONG before = engine->ReferenceCount();
    void* result = nullptr;
    ASSERT_EQ(engineInterface->QueryInterface(c.iid, &result), S_OK) << c.name;
    EXPECT_EQ(result, c.expected) << c.name;
    // A successful query hands the caller one new reference. The count is read afresh in each row,
    // so an imbalance is reported under the row that caused it.
    EXPECT_EQ(engine->ReferenceCount(), before + 1) << c.name;
    // Every interface reaches the same object: a query through it answers the same IFxEngine.
    void* back = nullptr;
    // The result is an untyped pointer to some interface. Each interface derives from IFxUnknown,
    // so its table begins with the same three methods and the query can be made without knowing
    // which one it is.
    ASSERT_EQ(static_cast<IFxUnknown*>(result)->QueryInterface(IID_IFxEngine, &back), S_OK) << c.name;
    EXPECT_EQ(back, engineInterface) << c.name;
    // Both queries of the row took a reference, so both are given back. Without these two calls
    // the 21 rows would leave 42 references on the engine.
    static_cast<IFxUnknown*>(back)->Release();
    static_cast<IFxUnknown*>(result)->Release();
  }
}

TEST_F(EngineTest, UnknownIdentifiersGiveNoInterfaceAndNull) {
  // The second identifier differs from IFxEngine's in its last byte alone, so a comparison that
  // stopped short of the full 16 bytes would accept it.
  const IID unknown[] = {
      IID_IFxHost,
      {0xDD8CF725,
       0x08D5,
       0x45E4,
       {0xA2, 0xE5, 0x36, 0xAF, 0x3A, 0xEA, 0x85, 0xE5}},  // IFxEngine, last byte off
      {0x697A90F8, 0xD285, 0x49B6, {0xBF, 0x65, 0x19, 0x44, 0xF2, 0xB3, 0x97, 0x09}},  // the effect module's
  };
  ULONG before = engine->ReferenceCount();
  for (const IID& iid : unknown) {
    void* result = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(engineInterface->QueryInterface(iid, &result), E_NOINTERFACE);
    EXPECT_EQ(result, nullptr);
  }
  // Refused queries must not take a reference, since the caller gets no pointer through which to
  // release it.
  EXPECT_EQ(engine->ReferenceCount(), before);
}

// ---- slot order

TEST(EngineSlots, MethodsSitInTheirTableSlots) {
  // Slots count from 0 and the three IFxUnknown methods fill 0 to 2, so an interface's own methods
  // begin at 3. Callers built against these interfaces call by slot, so a method inserted or moved
  // shifts those after it and breaks such callers. Slots belong to an interface, not to a name:
  // SetBassCornerFrequency is 14 in IFxEngine and 4 in IFxBassManagement.
  struct Case {
    const char* method;
    size_t actual;
    size_t expected;
  } cases[] = {
      {"QueryInterface", VirtualSlot(&IFxEngine::QueryInterface), 0},
      {"Release", VirtualSlot(&IFxEngine::Release), 2},
      {"Start", VirtualSlot(&IFxEngine::Start), 3},
      {"RunPeriod", VirtualSlot(&IFxEngine::RunPeriod), 7},
      {"SetChannelLevels", VirtualSlot(&IFxEngine::SetChannelLevels), 10},
      {"SetChannelMap", VirtualSlot(&IFxEngine::SetChannelMap), 11},
      {"SetBassCornerFrequency", VirtualSlot(&IFxEngine::SetBassCornerFrequency), 14},
      {"CreateStereoModule", VirtualSlot(&IFxEngine::CreateStereoModule), 16},
      {"SetChannelCopy", VirtualSlot(&IFxEngine::SetChannelCopy), 20},
      {"GetLevels", VirtualSlot(&IFxEngine::GetLevels), 25},
      {"CreateMultichannelVoice", VirtualSlot(&IFxEngine::CreateMultichannelVoice), 28},
      {"SetZuScale", VirtualSlot(&IFxEngine::SetZuScale), 35},
      {"SetOutputCeiling", VirtualSlot(&IFxEngine::SetOutputCeiling), 39},
      {"IFxBassManagement::SetBassCornerFrequency", VirtualSlot(&IFxBassManagement::SetBassCornerFrequency),
       4},
      {"IFxBassManagement::SetDelays", VirtualSlot(&IFxBassManagement::SetDelays), 9},
      {"IFxSfx::SetAdaptiveVolumeValue1", VirtualSlot(&IFxSfx::SetAdaptiveVolumeValue1), 14},
      {"IFxSfxEffect::SetSurroundParam", VirtualSlot(&IFxSfxEffect::SetSurroundParam), 8},
      {"IFxHost::OnTick", VirtualSlot(&IFxHost::OnTick), 5},
  };
  for (const Case& c : cases) EXPECT_EQ(c.actual, c.expected) << c.method;
}

// The wave filter's initialisation asks for the upmix mode and the device parameters; those calls are
// the channel copy switch (slot 20) and the channel levels (slot 10).
TEST_F(EngineTest, WaveFilterInitialisationCallsReachChannelCopyAndChannelLevels) {
  // The calls below go by name, so the test first makes sure that these names still stand at slots
  // 20 and 10; otherwise its result would say nothing about the filter's calls.
  ASSERT_EQ(VirtualSlot(&IFxEngine::SetChannelCopy), 20u);
  ASSERT_EQ(VirtualSlot(&IFxEngine::SetChannelLevels), 10u);
  // Initialize with channel copy 1 has switched it on.
  EXPECT_EQ(engine->deviceRecord.capabilities & kFxChannelCopy, kFxChannelCopy);
  EXPECT_EQ(Params().channelCopy.enable, 1u);

  for (ULONG environmentByte : {0u, 1u}) {
    EXPECT_EQ(engineInterface->SetOutputChannels(8), S_OK);
    // Both masks are cleared and one level is made non-zero beforehand, so the values checked
    // after the calls can only have been written by them.
    Params().channelCopyChangeMask = 0;
    Params().channelLevelChangeMask = 0;
    Params().channelLevels[3] = Db(-3);
    EXPECT_EQ(engineInterface->SetChannelCopy(environmentByte), S_OK);
    EXPECT_EQ(engineInterface->SetChannelLevels(0, 0, 0, 0, 0, 0, 0, 0), S_OK);

    // The argument reaches both places that hold the switch, the parameter record and the
    // capability bit, and they must agree. The pass with 0 shows that the bit is cleared again as
    // well as set.
    EXPECT_EQ(Params().channelCopy.enable, environmentByte);
    EXPECT_EQ(Params().channelCopy.balance, 7u);
    EXPECT_EQ(Params().channelCopyChangeMask, kFxAllChanged);
    EXPECT_EQ(engine->deviceRecord.capabilities & kFxChannelCopy, environmentByte ? kFxChannelCopy : 0u);
    // The eight zero arguments overwrite the -3 dB stored above, and the whole change mask is
    // raised even though most levels may already have been 0.
    EXPECT_EQ(Params().channelLevels[3], 0);
    EXPECT_EQ(Params().channelLevelChangeMask, kFxAllChanged);
  }
}

// ---- Initialize, Start, Stop

TEST_F(EngineTest, InitializeFillsTheDeviceRecordAndRateClass) {
  // The names give the position of each argument in Initialize, counted from 1. The sixth switches
  // channel copy and the seventh sets kFxSteal2DSlots. The rate class follows the ninth: 192000
  // gives 6, 96000 gives 5 and 48000 gives 4.
  struct Case {
    ULONG a3, a4, a6, a7, a9;
    ULONG capabilities;
    LONG rateClass;
  } cases[] = {
      {0, 0, 1, 0, 192000, kFxChannelCopy, 6},
      {1, 1, 0, 1, 96000, kFxCapabilityA | kFxCapabilityB | kFxSteal2DSlots, 5},
      {0, 0, 0, 0, 48000, 0, 4},
  };
  for (const Case& c : cases) {
    // The same engine is initialised three times, so the rows also show that capabilities are
    // replaced and not accumulated: channel copy from the first row is gone in the second. The
    // eighth argument stays at 96000 and sets maximumRate, independently of the ninth.
    ASSERT_EQ(engineInterface->Initialize(65, 33, c.a3, c.a4, 0xFFFFFFFF, c.a6, c.a7, 96000, c.a9, 30), S_OK);
    EXPECT_EQ(engine->deviceRecord.voices2D, 65u);
    EXPECT_EQ(engine->deviceRecord.voices3D, 33u);
    EXPECT_EQ(engine->deviceRecord.spareWord, 0xFFFFFFFFu);
    // The record's length is still 0 at this point; a successful Start fills it in with 80.
    EXPECT_EQ(engine->deviceRecord.length, 0u);
    EXPECT_EQ(engine->deviceRecord.capabilities, c.capabilities) << c.a9;
    EXPECT_EQ(engine->maximumRate, 96000u);
    EXPECT_EQ(Params().rateClass, c.rateClass);
    EXPECT_EQ(Params().mixNodeParameter, 30);
    EXPECT_EQ(Params().channelCopy.enable, c.a6);
  }
}

TEST_F(EngineTest, StartRefusesModesRatesAndOverridesOutsideItsLists) {
  // Modes 8, 9 and 21 are refused while 19 and 20 are accepted. 0xB407 passes because the mode is
  // taken from its low part, 7. An override of 0 means none; 96000 and 192000 are accepted even
  // when the output rate is 44100, but 44100 and 48000 are not valid overrides.
  struct Case {
    ULONG rate, config, override;
    HRESULT expected;
  } cases[] = {
      {48000, 8, 0, E_INVALIDARG},
      {48000, 0, 0, E_INVALIDARG},
      {48000, 9, 0, E_INVALIDARG},
      {48000, 21, 0, E_INVALIDARG},
      {11025, 2, 0, E_INVALIDARG},
      {32000, 2, 0, E_INVALIDARG},
      {48000, 2, 48000, E_INVALIDARG},
      {48000, 2, 44100, E_INVALIDARG},
      {48000, 19, 0, S_OK},
      {48000, 20, 0, S_OK},
      {48000, 0xB407, 0, S_OK},
      {8000, 1, 0, S_OK},
      {192000, 7, 96000, S_OK},
      {44100, 6, 192000, S_OK},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(engineInterface->Start(c.rate, c.config, c.override), c.expected)
        << c.rate << " Hz, configuration " << c.config << ", override " << c.override;
    EXPECT_EQ(engine->running, c.expected == S_OK ? 1u : 0u);
    // Stop is called after refused rows too, so each row begins with a stopped engine.
    engineInterface->Stop();
  }
}

TEST_F(EngineTest, StartSetsRatesModeAndVoiceTables) {
  // Without an override the processing rate is the base of the output rate's family: 44100, 88200
  // and 176400 give 44100, the other rates here give 48000, even 8000. An override takes the place
  // of this rule, as in the row where 48000 runs at 96000.
  struct Case {
    ULONG rate, override, processing;
  } cases[] = {{8000, 0, 48000},   {44100, 0, 44100},     {48000, 0, 48000},
               {88200, 0, 44100},  {96000, 0, 48000},     {176400, 0, 44100},
               {192000, 0, 48000}, {48000, 96000, 96000}, {192000, 192000, 192000}};
  ASSERT_EQ(engineInterface->Initialize(65, 32, 0, 0, 0, 1, 0, 192000, 192000, 30), S_OK);
  for (const Case& c : cases) {
    // These two words get non-zero marks in each pass, so the zeros found later show that Start
    // clears them.
    engine->auxWords[1] = 5;
    engine->infoUnlock = 7;
    ASSERT_EQ(engineInterface->Start(c.rate, 0x00B40006, c.override), S_OK);
    EXPECT_EQ(engine->outputRate, c.rate);
    EXPECT_EQ(engine->processingRate, c.processing) << c.rate;
    // The voice mixing rate does not follow the output rate; it is 44100 in every row.
    EXPECT_EQ(engine->voiceMixingRate, 44100u);
    EXPECT_EQ(engine->requestedConfig, 0x00B40006u);
    EXPECT_EQ(engine->activeConfig, 0x00B40006u);
    // The upper bits of 0x00B40006 are kept in the stored configuration, while the speaker mode
    // receives just the 6.
    EXPECT_EQ(Params().speakerMode, 6);
    EXPECT_EQ(engine->voiceSlotPolicy, 1u);
    EXPECT_EQ(engine->streamWord, 1u);
    EXPECT_EQ(engine->auxWords[1], 0u);
    EXPECT_EQ(engine->infoUnlock, 0u);
    EXPECT_EQ(engine->deviceRecord.length, 80u);
    EXPECT_EQ(engine->capacity2D, 65u);
    EXPECT_EQ(engine->capacity3D, 32u);
    ASSERT_NE(engine->slots2D, nullptr);
    ASSERT_NE(engine->slots3D, nullptr);
    // Each table has one entry more than its capacity, and that last entry stays null. With 65
    // slots, indexes 0 to 64 hold voices and index 65 ends the table.
    EXPECT_EQ(engine->slots2D[65], nullptr);
    EXPECT_EQ(engine->slots3D[32], nullptr);
    EXPECT_TRUE(engine->graph.IsBuilt());
    EXPECT_EQ(engine->graph.ChangeCounter(), 0);
    ASSERT_EQ(engineInterface->Stop(), S_OK);
  }
  EXPECT_EQ(engine->slots2D, nullptr);
  EXPECT_EQ(engine->running, 0u);
  // This flag stays set after Stop, unlike running, so it tells an engine that has been started
  // before from a fresh one.
  EXPECT_EQ(engine->startedOnce, 1u);
  EXPECT_FALSE(engine->graph.IsBuilt());
}

TEST_F(EngineTest, StartWithoutGraphCapabilityLeavesTheGraphUnbuilt) {
  // The bit is set directly in the record after initialisation. Start still succeeds, but it
  // leaves the graph unbuilt and notes the bit in graphDeferred.
  engine->deviceRecord.capabilities |= kFxNoGraph;
  ASSERT_EQ(engineInterface->Start(48000, 2, 0), S_OK);
  EXPECT_FALSE(engine->graph.IsBuilt());
  EXPECT_EQ(engine->graphDeferred, kFxNoGraph);
  EXPECT_EQ(engineInterface->Stop(), S_OK);
}

TEST_F(EngineTest, FailedStartLeavesTheEngineStoppedWithoutTables) {
  // Failing the second allocation is the harder case: the first has already succeeded and must be
  // undone, so that neither table pointer is left behind.
  for (unsigned failing : {1u, 2u}) {
    sim::PoolFailAllocation(kEngineTag, failing);
    EXPECT_EQ(engineInterface->Start(48000, 2, 0), E_OUTOFMEMORY) << failing;
    EXPECT_EQ(engine->running, 0u);
    EXPECT_EQ(engine->slots2D, nullptr);
    EXPECT_EQ(engine->slots3D, nullptr);
    sim::PoolResetInjection();
  }
}

TEST_F(EngineTest, SecondStartReplacesTheFirstWithoutLeaking) {
  ASSERT_EQ(engineInterface->Start(44100, 4, 0), S_OK);
  // This baseline is taken with the same arguments as the final Start, so the two block counts can
  // be compared. In between, the 48000 Hz start is not stopped, so the last Start has to free its
  // blocks itself.
  const size_t oneStart = sim::PoolLiveCount(kEngineTag);
  ASSERT_EQ(engineInterface->Stop(), S_OK);
  ASSERT_EQ(engineInterface->Start(48000, 2, 0), S_OK);
  ASSERT_EQ(engineInterface->Start(44100, 4, 0), S_OK);
  EXPECT_EQ(engine->outputRate, 44100u);
  EXPECT_EQ(sim::PoolLiveCount(kEngineTag), oneStart);
}

TEST_F(EngineTest, StopReleasesEveryVoicesEnvironmentBlock) {
  ASSERT_EQ(engineInterface->Start(48000, 2, 0), S_OK);
  WAVEFORMATEX format = Pcm(2, 44100, 16);
  void* voices[2] = {};
  for (void*& voice : voices)
    ASSERT_EQ(engineInterface->CreateVoice(&voice, nullptr, &format, 0, 0, nullptr), S_OK);
  ASSERT_EQ(engine->voiceCount, 2u);
  EXPECT_EQ(engineInterface->Stop(), S_OK);
  for (CFxVoice* voice = engine->voiceList; voice; voice = voice->nextVoice)
    EXPECT_EQ(static_cast<TestVoice*>(voice)->releaseSourceCalls, 1);
  // Stop had each voice let go of its source once, but it leaves the caller's references alone.
  // Both voices are therefore still valid here and must be released by the test.
  for (void* voice : voices) static_cast<IFxUnknown*>(voice)->Release();
  EXPECT_EQ(engine->voiceCount, 0u);
}

TEST_F(EngineTest, SampleRateChangesRatesAndFlagsADifferentRate) {
  ASSERT_EQ(engineInterface->Start(48000, 2, 96000), S_OK);
  // A refused rate must change nothing: the processing rate still holds the 96000 that came from
  // the override at Start.
  EXPECT_EQ(engineInterface->SetSampleRate(2, 22050), E_INVALIDARG);
  EXPECT_EQ(engine->rateChanged, 0u);
  EXPECT_EQ(engine->processingRate, 96000u);
  EXPECT_EQ(engineInterface->SetSampleRate(2, 48000), S_OK);
  EXPECT_EQ(engine->rateChanged, 0u);
  EXPECT_EQ(engine->processingRate, 48000u);  // the rate rule, not the override
  // 176400 differs from the current 48000, so the flag is raised, and the processing rate falls to
  // its family's base, 44100. The earlier call with an unchanged 48000 left the flag at 0.
  EXPECT_EQ(engineInterface->SetSampleRate(7, 176400), S_OK);
  EXPECT_EQ(engine->rateChanged, 1u);
  EXPECT_EQ(engine->outputRate, 176400u);
  EXPECT_EQ(engine->processingRate, 44100u);
  EXPECT_EQ(Params().speakerMode, 7);
  EXPECT_EQ(engineInterface->Stop(), S_OK);
}

TEST_F(EngineTest, PeriodTogglesTheProcessingEventAndLeavesItSet) {
  // A period is accepted by an engine that has not been started as well as by a running one, and
  // in both states the processing event is left set.
  for (bool started : {false, true}) {
    if (started) {
      ASSERT_EQ(engineInterface->Start(48000, 2, 0), S_OK);
    }
    EXPECT_EQ(engineInterface->RunPeriod(), S_OK);
    EXPECT_TRUE(engine->events->IsSet(CFxEngineEvent::kProcessing));
  }
  EXPECT_EQ(engineInterface->Stop(), S_OK);
}

// ---- voices

TEST_F(EngineTest, VoiceMakersRefuseFormatsOutsideTheirLists) {
  enum Maker { kVoice, kMultichannel, kStereo };
  // The flags matter to CreateVoice alone. With flag 1 it refuses 24 bits and three channels,
  // though 24 bits pass with flag 0. In these rows the multichannel maker takes 6 or 8 channels
  // but not 4, and refuses 8 bits; the stereo maker takes 1 or 2 channels and refuses 20 bits.
  struct Case {
    Maker maker;
    WORD channels, bits;
    ULONG flags;
    HRESULT expected;
  } cases[] = {
      {kVoice, 2, 24, 1, FX_E_UNSUPPORTED},
      {kVoice, 2, 24, 0, S_OK},
      {kVoice, 3, 16, 1, FX_E_UNSUPPORTED},
      {kVoice, 1, 8, 1, S_OK},
      {kVoice, 2, 12, 0, FX_E_UNSUPPORTED},
      {kVoice, 6, 32, 0, S_OK},
      {kMultichannel, 6, 16, 0, S_OK},
      {kMultichannel, 8, 32, 0, S_OK},
      {kMultichannel, 6, 8, 0, FX_E_UNSUPPORTED},
      {kMultichannel, 4, 16, 0, FX_E_UNSUPPORTED},
      {kStereo, 1, 8, 0, S_OK},
      {kStereo, 2, 32, 0, S_OK},
      {kStereo, 3, 16, 0, FX_E_UNSUPPORTED},
      {kStereo, 2, 20, 0, FX_E_UNSUPPORTED},
  };
  for (const Case& c : cases) {
    WAVEFORMATEX format = Pcm(c.channels, 48000, c.bits);
    format.wFormatTag = 0x1234;  // not examined
    void* voice = reinterpret_cast<void*>(0x1);
    HRESULT hr = c.maker == kVoice
                     ? engineInterface->CreateVoice(&voice, nullptr, &format, c.flags, 0, nullptr)
                 : c.maker == kMultichannel
                     ? engineInterface->CreateMultichannelVoice(&voice, nullptr, &format, nullptr)
                     : engineInterface->CreateStereoVoice(&voice, nullptr, &format, nullptr);
    SCOPED_TRACE(::testing::Message()
                 << "maker " << c.maker << ", " << c.channels << " x " << c.bits << " bits");
    EXPECT_EQ(hr, c.expected);
    if (hr == S_OK) {
      ASSERT_NE(voice, nullptr);
      // The untyped pointer holds an IFxUnknown address, so it is first cast back to exactly that
      // type and then down to the voice. A direct cast from void* would skip any address
      // adjustment between the two.
      auto* made = static_cast<TestVoice*>(static_cast<IFxUnknown*>(voice));
      EXPECT_EQ(made->kind, c.maker == kVoice          ? kFxVoiceKindOther
                            : c.maker == kMultichannel ? kFxVoiceKindMultichannel
                                                       : kFxVoiceKindStereo);
      EXPECT_EQ(made->Engine(), engine);
      static_cast<IFxUnknown*>(voice)->Release();
    } else {
      EXPECT_EQ(voice, nullptr);
    }
    // This holds for both outcomes: a refused format leaves no voice behind, and one release
    // destroys an accepted voice, so it had a single reference.
    EXPECT_EQ(TestVoice::live, 0);
  }
}

TEST_F(EngineTest, VoiceGetsItsArgumentsAndJoinsTheVoiceList) {
  WAVEFORMATEX format = Pcm(2, 22050, 16);
  // The address is not a real object, so nothing on this path may call through it; it is merely
  // passed along and compared.
  auto* source = reinterpret_cast<IFxPull*>(0x5000);
  void* voice = nullptr;
  // The flag values 1 and 7 differ so that swapped arguments would be noticed.
  ASSERT_EQ(engineInterface->CreateVoice(&voice, source, &format, 1, 7, nullptr), S_OK);
  auto* made = static_cast<TestVoice*>(static_cast<IFxUnknown*>(voice));
  EXPECT_EQ(made->source, source);
  EXPECT_EQ(made->flags3D, 1u);
  EXPECT_EQ(made->secondFlag, 7u);
  EXPECT_EQ(made->format.nSamplesPerSec, 22050u);
  EXPECT_EQ(made->ReferenceCount(), 1u);
  EXPECT_EQ(engine->voiceList, made);
  EXPECT_EQ(engine->voiceCount, 1u);
  static_cast<IFxUnknown*>(voice)->Release();
  // The list does not keep a voice alive. The last release takes the voice out, so the engine is
  // not left with a pointer to freed memory.
  EXPECT_EQ(engine->voiceList, nullptr);
}

TEST_F(EngineTest, VoiceFailuresDestroyTheVoiceAndClearTheResult) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    HRESULT expected;
  } cases[] = {
      {"slot refused", [] { TestVoice::script.slotResult = FX_E_UNSUPPORTED; }, FX_E_UNSUPPORTED},
      {"source refuses the connection", [] { TestVoice::script.connectResult = E_FAIL; }, E_FAIL},
      {"no voice block", [] { sim::PoolFailAll(kEngineTag, true); }, E_OUTOFMEMORY},
      {"no voice renderer", [] { SetFxVoiceMaker(nullptr); }, E_OUTOFMEMORY},
  };
  WAVEFORMATEX format = Pcm(2, 48000, 16);
  for (const Case& c : cases) {
    // Script and maker are restored before each row is arranged, because an earlier row may have
    // changed either; each row then fails for its own reason alone.
    TestVoice::script = fxtest::VoiceScript{};
    SetFxVoiceMaker(&TestVoice::Make);
    c.arrange();
    void* voice = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(engineInterface->CreateVoice(&voice, nullptr, &format, 0, 0, nullptr), c.expected) << c.name;
    EXPECT_EQ(voice, nullptr) << c.name;
    EXPECT_EQ(TestVoice::live, 0) << c.name;
    // A voice that fails part of the way through creation must not remain counted by the engine,
    // which would otherwise go on working with a destroyed object.
    EXPECT_EQ(engine->voiceCount, 0u) << c.name;
    sim::PoolResetInjection();
  }
}

// ---- the other IFxEngine methods

TEST_F(EngineTest, ChannelMapWithAnEntryOutsideTheBuffersIsRefusedAndTheOldMapKept) {
  const LONG good[8] = {1, 0, 2, 3, 4, 5, 7, 6};
  ASSERT_EQ(engineInterface->SetChannelMap(good), S_OK);
  for (LONG bad : {8, 9, -1, 1000}) {
    LONG map[8] = {0, 1, 2, 3, 4, 5, 6, 7};
    // The bad value stands at index 5, behind five valid entries that differ from the current map
    // at 0 and 1. A setter that copied while checking would already have changed those, so the
    // comparison shows that the whole map is checked before anything is stored.
    map[5] = bad;
    EXPECT_EQ(engineInterface->SetChannelMap(map), E_INVALIDARG) << bad;
    EXPECT_TRUE(std::equal(std::begin(good), std::end(good), engine->channelMap)) << bad;
  }
  EXPECT_EQ(engineInterface->SetChannelMap(nullptr), E_INVALIDARG);

  // Only as many entries as output channels are read.
  ASSERT_EQ(engineInterface->SetOutputChannels(2), S_OK);
  // The array has just two entries, so reading all eight would run past its end. Entry 2 of the
  // stored map keeps the 2 it had from the earlier map.
  const LONG pair[2] = {1, 0};
  EXPECT_EQ(engineInterface->SetChannelMap(pair), S_OK);
  EXPECT_EQ(engine->channelMap[0], 1);
  EXPECT_EQ(engine->channelMap[2], 2);
}

TEST_F(EngineTest, OutputChannelsChangeOnlyWhileStopped) {
  EXPECT_EQ(engineInterface->SetOutputChannels(8), S_OK);
  // The count must lie between 1 and 8, and a refused value leaves the old one in place. While the
  // engine runs even a valid count is refused, with E_NOTIMPL instead of E_INVALIDARG.
  EXPECT_EQ(engineInterface->SetOutputChannels(0), E_INVALIDARG);
  EXPECT_EQ(engineInterface->SetOutputChannels(9), E_INVALIDARG);
  EXPECT_EQ(engine->outputChannels, 8u);
  EXPECT_EQ(engineInterface->SetOutputChannels(6), S_OK);
  EXPECT_EQ(engine->outputChannels, 6u);
  ASSERT_EQ(engineInterface->Start(48000, 2, 0), S_OK);
  EXPECT_EQ(engineInterface->SetOutputChannels(8), E_NOTIMPL);
  EXPECT_EQ(engineInterface->SetChannelProcessors(1), E_FAIL);
  EXPECT_EQ(Params().ditherEnable, 0);
  ASSERT_EQ(engineInterface->Stop(), S_OK);
  EXPECT_EQ(engineInterface->SetOutputChannels(8), S_OK);
  EXPECT_EQ(engineInterface->SetChannelProcessors(1), S_OK);
  EXPECT_EQ(Params().ditherEnable, 1);
}

TEST_F(EngineTest, LevelsNeedTheMeterSwitch) {
  LONG meters[10] = {};
  EXPECT_EQ(engineInterface->GetLevels(meters), E_FAIL);
  // A level is planted before the meters are switched on. The first read afterwards gives the same
  // floor value in all ten entries, so the planted level does not survive.
  Params().meters[4] = Db(-3);
  ASSERT_EQ(engineInterface->EnableLevels(1), S_OK);
  ASSERT_EQ(engineInterface->GetLevels(meters), S_OK);
  for (LONG meter : meters) EXPECT_EQ(ULONG(meter), 0xFFA00000u);
  EXPECT_EQ(engineInterface->GetLevels(nullptr), E_INVALIDARG);

  // The marks show how far the call writes: with a count of 3 the third entry becomes 0 and the
  // fourth keeps its 5.
  SHORT levels[4] = {5, 5, 5, 5};
  EXPECT_EQ(engineInterface->ReadOutputLevels(levels, 3), S_OK);
  EXPECT_EQ(levels[2], 0);
  EXPECT_EQ(levels[3], 5);
}

TEST_F(EngineTest, OutputCeilingGoesThroughTheDecibelTable) {
  struct Case {
    // The expected ceilings are table entries times 32, and 1024 stands for unity, so 0 dB gives
    // 32768. For -6 dB, 0.5012 times 1024 is 513.2, cut to 513, which gives 16416. The top entry,
    // 14464, is a gain of about 23 dB, so a request for 30 dB is capped there, and -100 dB comes
    // out as 0.
    LONG level;
    LONG ceiling;
  } cases[] = {{Db(0), 32768}, {Db(-100), 0}, {Db(30), 14464 * 32}, {Db(-6), 513 * 32}};
  for (const Case& c : cases) {
    ASSERT_EQ(engineInterface->SetOutputCeiling(c.level), S_OK);
    EXPECT_EQ(Params().outputCeiling, c.ceiling) << c.level;
  }
}

TEST_F(EngineTest, VersionInfoLeavesNoPoolBytes) {
  unsigned char buffer[kFxVersionTextBytes];
  // The buffer is filled with the pattern of fresh pool memory, so any byte the call leaves
  // unwritten, or copies from an uninitialised block, is counted below.
  std::memset(buffer, fxtest::kPoolFreshFill, sizeof buffer);
  ASSERT_EQ(engineInterface->GetVersionInfo(buffer), S_OK);
  EXPECT_EQ(std::memcmp(buffer, Params().versionText, sizeof buffer), 0);
  EXPECT_EQ(std::count(std::begin(buffer), std::end(buffer), fxtest::kPoolFreshFill), 0);
  EXPECT_STREQ(reinterpret_cast<const char*>(buffer), "1082.4.0.0");
  EXPECT_STREQ(reinterpret_cast<const char*>(buffer + 60), "x86 32-bit");
  EXPECT_STREQ(reinterpret_cast<const char*>(buffer + 116), "1.0.1");
  // The first text has ten characters and ends with its terminator at byte 10, so byte 11 is the
  // first one of padding. Padding has to be zeroed as well, since the caller receives the whole
  // buffer.
  EXPECT_EQ(buffer[11], 0);
  EXPECT_EQ(buffer[127], 0);
  EXPECT_EQ(engineInterface->GetVersionInfo(nullptr), E_INVALIDARG);
}

TEST_F(EngineTest, WordSettersStoreTheirParameterBlockWord) {
  // Each row pairs a setter with the word it should change. The value 9 is neither 0 nor 1, so a
  // setter that reduced its argument to a switch would be noticed. The two reserved methods take
  // no value; their field always answers 9, which leaves the return code as the real check.
  struct Case {
    const char* method;
    std::function<HRESULT(ULONG)> call;
    std::function<LONG()> field;
  } cases[] = {
      {"SetSampleType", [&](ULONG v) { return engineInterface->SetSampleType(v); },
       [&] { return Params().sampleType; }},
      {"SetLfeMute", [&](ULONG v) { return engineInterface->SetLfeMute(v); },
       [&] { return Params().lfeMute; }},
      {"SetBassManagementBypass", [&](ULONG v) { return engineInterface->SetBassManagementBypass(v); },
       [&] { return Params().bassManagementBypass; }},
      {"SetOutputBoost", [&](ULONG v) { return engineInterface->SetOutputBoost(v); },
       [&] { return Params().outputBoost; }},
      {"SetSurroundSelect", [&](ULONG v) { return engineInterface->SetSurroundSelect(v); },
       [&] { return Params().surroundSelect; }},
      {"SetSurroundFlags", [&](ULONG v) { return engineInterface->SetSurroundFlags(v); },
       [&] { return Params().surroundFlags; }},
      {"SetVoiceRouting", [&](ULONG v) { return engineInterface->SetVoiceRouting(v); },
       [&] { return Params().voiceRouting; }},
      {"EnableLevels", [&](ULONG v) { return engineInterface->EnableLevels(v); },
       [&] { return Params().meterEnable; }},
      {"SetRenderNodeOption", [&](ULONG v) { return engineInterface->SetRenderNodeOption(v); },
       [&] { return LONG(engine->renderNodeOption); }},
      {"SetBassCornerFrequency", [&](ULONG v) { return engineInterface->SetBassCornerFrequency(v); },
       [&] { return Params().bassCornerFrequency; }},
      {"Reserved12", [&](ULONG) { return engineInterface->Reserved12(); }, [] { return 9; }},
      {"Reserved15", [&](ULONG) { return engineInterface->Reserved15(); }, [] { return 9; }},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.call(9), S_OK) << c.method;
    EXPECT_EQ(c.field(), 9) << c.method;
  }
}

TEST_F(EngineTest, ChannelCopyParamsWriteTheRecord) {
  Params().channelCopyChangeMask = 0;
  // The second member is the balance; 14 differs from the 7 that SetChannelCopy stores, so it must
  // come from this record.
  const FxChannelCopyParam record = {1, 14, 7};
  ASSERT_EQ(engineInterface->SetChannelCopyParams(&record), S_OK);
  EXPECT_EQ(Params().channelCopy.balance, 14u);
  EXPECT_EQ(Params().channelCopyChangeMask, kFxAllChanged);
  EXPECT_EQ(engineInterface->SetChannelCopyParams(nullptr), E_INVALIDARG);
}

// The module makers check their formats first; a stereo module without a source is refused after that.
TEST_F(EngineTest, ModuleMakersCheckFormats) {
  ASSERT_EQ(engineInterface->Start(48000, 2, 0), S_OK);
  // No source is passed, so E_INVALIDARG means that the format was accepted and FX_E_UNSUPPORTED
  // that it was refused. The first maker takes 44100 as well as 48000, while the output maker
  // refuses 44100 on this 48000 Hz engine. It also ties bits to the sample type: 16 with 0, 32
  // with 2 and 24 with 4.
  struct Case {
    bool output;
    WAVEFORMATEX format;
    ULONG sampleType;
    HRESULT expected;
  } cases[] = {
      {false, Pcm(2, 48000, 16), 0, E_INVALIDARG},     {false, Pcm(2, 44100, 16), 0, E_INVALIDARG},
      {false, Pcm(2, 22050, 16), 0, FX_E_UNSUPPORTED}, {false, Pcm(1, 48000, 16), 0, FX_E_UNSUPPORTED},
      {false, Pcm(2, 48000, 24), 0, FX_E_UNSUPPORTED}, {true, Pcm(2, 48000, 16), 0, E_INVALIDARG},
      {true, Pcm(2, 44100, 16), 0, FX_E_UNSUPPORTED},  {true, Pcm(2, 48000, 16), 2, FX_E_UNSUPPORTED},
      {true, Pcm(2, 48000, 32), 2, E_INVALIDARG},      {true, Pcm(2, 48000, 24), 4, E_INVALIDARG},
      {true, Pcm(2, 48000, 24), 1, FX_E_UNSUPPORTED},  {true, Pcm(2, 48000, 8), 0, FX_E_UNSUPPORTED},
  };
  for (const Case& c : cases) {
    // The sample type is written straight into the parameter block, where it takes effect for the
    // format check without a restart.
    Params().sampleType = LONG(c.sampleType);
    void* module = reinterpret_cast<void*>(0x1);
    HRESULT hr = c.output ? engineInterface->CreateOutputStereoModule(&module, nullptr, &c.format)
                          : engineInterface->CreateStereoModule(&module, nullptr, &c.format);
    EXPECT_EQ(hr, c.expected) << (c.output ? "post " : "pre ") << c.format.nSamplesPerSec << " Hz "
                              << c.format.wBitsPerSample << " bits, sample type " << c.sampleType;
    EXPECT_EQ(module, nullptr);
  }
  void* module = reinterpret_cast<void*>(0x1);
  // Without the voice renderer there is no echo reverb: the module cannot be made, with a failure code.
  EXPECT_EQ(engineInterface->CreateModule(&module), E_FAIL);
  EXPECT_EQ(module, nullptr);
  EXPECT_EQ(engineInterface->Stop(), S_OK);
}

TEST_F(EngineTest, OwnerNotificationAsksTheHostForTheRenderSink) {
  // Codes 1 and 129 are passed on to the host, while code 2 is turned away with E_NOTIMPL before
  // any call. Of the host's failures, a lack of resources becomes FX_E_UNSUPPORTED and the other
  // two become E_FAIL.
  struct Case {
    ULONG code;
    NTSTATUS hostStatus;
    HRESULT expected;
    bool reachesHost;
  } cases[] = {
      {1, STATUS_SUCCESS, S_OK, true},
      {129, STATUS_SUCCESS, S_OK, true},
      {1, STATUS_INSUFFICIENT_RESOURCES, FX_E_UNSUPPORTED, true},
      {1, STATUS_UNSUCCESSFUL, E_FAIL, true},
      {1, STATUS_INVALID_PARAMETER, E_FAIL, true},
      {2, STATUS_SUCCESS, E_NOTIMPL, false},
  };
  WAVEFORMATEX format = Pcm(8, 48000, 16);
  for (const Case& c : cases) {
    // Clearing the record in each row makes its size the number of host calls from this row alone.
    host.sinkKinds.clear();
    host.sinkStatus = c.hostStatus;
    // The fill removes the format left by the previous row and is itself non-zero, so the zeros
    // found behind the header must have come with the engine's call.
    std::memset(host.lastFormat, 0xEE, sizeof host.lastFormat);
    EXPECT_EQ(engine->NotifyOwner(c.code, nullptr, nullptr, &format), c.expected) << c.code;
    ASSERT_EQ(host.sinkKinds.size(), c.reachesHost ? 1u : 0u) << c.code;
    if (!c.reachesHost) continue;
    EXPECT_EQ(host.sinkKinds[0], c.code);
    EXPECT_EQ(std::memcmp(host.lastFormat, &format, sizeof format), 0);
    // The host reads 24 bytes: past the 18-byte header it finds zeros.
    for (size_t i = sizeof format; i < sizeof host.lastFormat; ++i) EXPECT_EQ(host.lastFormat[i], 0) << i;
  }
}

}  // namespace
