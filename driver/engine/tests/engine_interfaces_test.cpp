// The per-effect interfaces: what each method writes, its change bits, its ranges and what it refuses.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "driver/effects/fx_engine_processors.h"
#include "driver/effects/fx_surround_chain.h"
#include "driver/engine/fx_engine.h"
#include "driver/engine/fx_render_effects.h"
#include "driver/engine/tests/engine_test_support.h"
#include "platform/kernel/pool.h"

namespace {

using fxtest::Bytes;
using fxtest::Db;

// NaN compares false with every number, so a check written as "below minimum or above maximum"
// would let it pass. That is why the float setters are tried with it separately.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Holds one pointer for each interface of a single engine. They all write to the same parameter
// block or to the engine object, so tests set a value through an interface and read the result
// directly from Params() or engine.
class EngineInterfaces : public fxtest::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    // A failed assertion in the base SetUp returns from that function alone, so this stops the
    // queries below from running without an engine.
    if (HasFatalFailure()) return;
    // Installs the makers for the render effects, which the enable calls of the surround effect
    // and the virtualisers depend on. Being done for each test, it also undoes a test that has
    // removed them.
    FxRegisterRenderEffects();
    virtualSpeaker = Query<IFxVirtualSpeaker>(IID_IFxVirtualSpeaker);
    equalizer = Query<IFxEqualizer>(IID_IFxEqualizer);
    karaoke = Query<IFxKaraoke>(IID_IFxKaraoke);
    pl2x = Query<IFxPl2x>(IID_IFxPl2x);
    dolbyHeadphone = Query<IFxDolbyHeadphone>(IID_IFxDolbyHeadphone);
    dolbyVirtualSpeaker = Query<IFxDolbyVirtualSpeaker>(IID_IFxDolbyVirtualSpeaker);
    neo = Query<IFxNeo>(IID_IFxNeo);
    bass = Query<IFxBassManagement>(IID_IFxBassManagement);
    smartVolume = Query<IFxSmartVolume>(IID_IFxSmartVolume);
    zu = Query<IFxZu>(IID_IFxZu);
    sfx = Query<IFxSfx>(IID_IFxSfx);
    headphoneVirtualizer = Query<IFxHeadphoneVirtualizer>(IID_IFxHeadphoneVirtualizer);
    speakerVirtualizer = Query<IFxSpeakerVirtualizer>(IID_IFxSpeakerVirtualizer);
    misc = Query<IFxMisc>(IID_IFxMisc);
    sfxEffect = Query<IFxSfxEffect>(IID_IFxSfxEffect);
    auxControl = Query<IFxAuxControl>(IID_IFxAuxControl);
    globalReverb = Query<IFxGlobalReverb>(IID_IFxGlobalReverb);
    renderStream = Query<IFxRenderStream>(IID_IFxRenderStream);
  }

  // Clears five masks so that a test sees just the bits of its own calls. The Neo mask is not
  // among them, and the test that reads it clears it itself.
  void ClearChangeMasks() {
    Params().bassChangeMask = 0;
    Params().karaokeChangeMask = 0;
    Params().channelLevelChangeMask = 0;
    Params().virtualSpeakerChangeMask = 0;
    Params().bandGainChangeMask = 0;
  }

  IFxVirtualSpeaker* virtualSpeaker = nullptr;
  IFxEqualizer* equalizer = nullptr;
  IFxKaraoke* karaoke = nullptr;
  IFxPl2x* pl2x = nullptr;
  IFxDolbyHeadphone* dolbyHeadphone = nullptr;
  IFxDolbyVirtualSpeaker* dolbyVirtualSpeaker = nullptr;
  IFxNeo* neo = nullptr;
  IFxBassManagement* bass = nullptr;
  IFxSmartVolume* smartVolume = nullptr;
  IFxZu* zu = nullptr;
  IFxSfx* sfx = nullptr;
  IFxHeadphoneVirtualizer* headphoneVirtualizer = nullptr;
  IFxSpeakerVirtualizer* speakerVirtualizer = nullptr;
  IFxMisc* misc = nullptr;
  IFxSfxEffect* sfxEffect = nullptr;
  IFxAuxControl* auxControl = nullptr;
  IFxGlobalReverb* globalReverb = nullptr;
  IFxRenderStream* renderStream = nullptr;
};

// Values outside a method's table or range come from property requests and applications: each is refused
// and neither the parameter block nor the engine changes.
TEST_F(EngineInterfaces, RefusedValuesWriteNothing) {
  LONG gain = 0;
  // The other three values are ordinary, so the NaN centre level alone must be the reason for the
  // refusal.
  NeoParam nanNeo = {1, 2, kNaN, 7};
  // Starts from a complete valid record and spoils one field, so that the decay time is what gets
  // refused.
  FxI3dl2ListenerRecord nanRecord = kFxEnvironmentWithoutReverb;
  nanRecord.decayTime = kNaN;
  // Each row is one call with a single bad argument. Where a range has limits, the values lie just
  // outside it: 12.5 and -12.01 for a bass gain that accepts -12 to 12, or -0.1 and 10.5 for a
  // speaker level of 0 to 10. 0xFFFFFFFF is an index of -1 seen as unsigned, which a check for the
  // upper bound alone must catch as well. The distance 2^-23 is positive and still refused, so
  // zero is not the only lower limit.
  struct Case {
    const char* call;
    std::function<HRESULT()> run;
  } cases[] = {
      {"SetBandGain band 10", [&] { return equalizer->SetBandGain(10, Db(3)); }},
      {"SetBandGain band -1", [&] { return equalizer->SetBandGain(0xFFFFFFFF, Db(3)); }},
      {"SetChannelBandGain channel 8", [&] { return equalizer->SetChannelBandGain(8, 0, Db(3)); }},
      {"SetChannelBandGain band 10", [&] { return equalizer->SetChannelBandGain(0, 10, Db(3)); }},
      {"SetSpeakerSize buffer 8", [&] { return bass->SetSpeakerSize(8, 1); }},
      {"SetSpeakerSize buffer -1", [&] { return bass->SetSpeakerSize(0xFFFFFFFF, 1); }},
      {"bass SetSpeakerPosition speaker 8", [&] { return bass->SetSpeakerPosition(8, 1.0f, 1.0f); }},
      {"bass SetSpeakerPosition NaN", [&] { return bass->SetSpeakerPosition(0, kNaN, 1.0f); }},
      {"bass SetSpeakerPosition infinity", [&] { return bass->SetSpeakerPosition(0, 1.0f, -kInf); }},
      {"SetBassGain 12.5", [&] { return bass->SetBassGain(12.5f); }},
      {"SetBassGain -12.01", [&] { return bass->SetBassGain(-12.01f); }},
      {"SetBassGain NaN", [&] { return bass->SetBassGain(kNaN); }},
      {"SetBassGain infinity", [&] { return bass->SetBassGain(kInf); }},
      {"virtual SetSpeakerPosition speaker 8",
       [&] { return virtualSpeaker->SetSpeakerPosition(8, 0, 0, 1); }},
      {"virtual SetSpeakerPosition NaN", [&] { return virtualSpeaker->SetSpeakerPosition(0, kNaN, 0, 1); }},
      {"virtual SetSpeakerPosition infinity",
       [&] { return virtualSpeaker->SetSpeakerPosition(0, 0, 0, kInf); }},
      {"SetDistance0dB 0", [&] { return virtualSpeaker->SetDistance0dB(0.0f); }},
      {"SetDistance0dB 2^-23", [&] { return virtualSpeaker->SetDistance0dB(1.1920929e-7f); }},
      {"SetDistance0dB negative", [&] { return virtualSpeaker->SetDistance0dB(-1.0f); }},
      {"SetDistance0dB NaN", [&] { return virtualSpeaker->SetDistance0dB(kNaN); }},
      {"SetDistance0dB infinity", [&] { return virtualSpeaker->SetDistance0dB(kInf); }},
      {"GetSpeakerGain speaker 8", [&] { return virtualSpeaker->GetSpeakerGain(8, &gain); }},
      {"GetSpeakerGain null", [&] { return virtualSpeaker->GetSpeakerGain(0, nullptr); }},
      {"SetSelector 2", [&] { return sfxEffect->SetSelector(2); }},
      {"surround SetMode 4", [&] { return sfxEffect->SetMode(4); }},
      {"SetType 3", [&] { return sfxEffect->SetType(3); }},
      {"SetFirPreset 5", [&] { return sfxEffect->SetFirPreset(5); }},
      {"SetSurroundParam 4", [&] { return sfxEffect->SetSurroundParam(4); }},
      {"SetSurroundParam -1", [&] { return sfxEffect->SetSurroundParam(0xFFFFFFFF); }},
      {"speaker SetLevel -0.1", [&] { return speakerVirtualizer->SetLevel(-0.1f); }},
      {"speaker SetLevel 10.5", [&] { return speakerVirtualizer->SetLevel(10.5f); }},
      {"speaker SetLevel NaN", [&] { return speakerVirtualizer->SetLevel(kNaN); }},
      {"speaker SetFloatB NaN", [&] { return speakerVirtualizer->SetFloatB(kNaN); }},
      {"speaker SetFloatC infinity", [&] { return speakerVirtualizer->SetFloatC(kInf); }},
      {"headphone SetFloatA NaN", [&] { return headphoneVirtualizer->SetFloatA(kNaN); }},
      {"headphone SetFloatB infinity", [&] { return headphoneVirtualizer->SetFloatB(-kInf); }},
      {"SetScale NaN", [&] { return zu->SetScale(kNaN); }},
      {"SetZuScale infinity", [&] { return engineInterface->SetZuScale(kInf); }},
      {"Neo SetParams null", [&] { return neo->SetParams(nullptr); }},
      {"Neo SetParams NaN centre level", [&] { return neo->SetParams(&nanNeo); }},
      {"Pl2x SetParams null", [&] { return pl2x->SetParams(nullptr); }},
      {"Pl2x GetParams null", [&] { return pl2x->GetParams(nullptr); }},
      {"SetEnvironment null record", [&] { return globalReverb->SetEnvironment(nullptr, 2); }},
      {"SetEnvironment NaN decay", [&] { return globalReverb->SetEnvironment(&nanRecord, 3); }},
  };
  for (const Case& c : cases) {
    // Taken anew for each row, so a row that does write is reported once and does not make the
    // later ones fail.
    auto paramsBefore = Bytes(Params());
    auto engineBefore = Bytes(*engine);
    EXPECT_EQ(c.run(), E_INVALIDARG) << c.call;
    // Comparing the whole block as bytes also catches a write to a neighbouring field or a change
    // bit set before the argument was checked.
    EXPECT_TRUE(Bytes(Params()) == paramsBefore) << c.call << " wrote the parameter block";
    // The engine object is compared separately, since some of these setters' relatives store their
    // value there and not in the parameter block.
    EXPECT_TRUE(Bytes(*engine) == engineBefore) << c.call << " wrote the engine";
  }
}

// Methods that store one value and set their change bits. Masks start cleared for each case.
TEST_F(EngineInterfaces, SettersStoreTheirValueAndChangeBits) {
  // The call and its check are kept apart so that the loop can clear the masks before one and test
  // the result code before the other. Rows with an empty check ask for S_OK and nothing more. Two
  // rows show one field reached by two routes: SetScale and the engine's SetZuScale both write the
  // game audio scale. Surround mode 3 is accepted but stored as 2.
  struct Case {
    const char* call;
    std::function<HRESULT()> run;
    std::function<void()> check;
  } cases[] = {
      {"EnableKaraoke", [&] { return karaoke->EnableKaraoke(0); },
       [&] {
         EXPECT_EQ(Params().karaokeEnable, 0);
         // Each karaoke setter owns one bit, from 0x01 here up to 0x10 for the fading level.
         // Comparing the whole mask also shows that no other bit was raised.
         EXPECT_EQ(Params().karaokeChangeMask, 0x01u);
       }},
      {"EnablePitchShift", [&] { return karaoke->EnablePitchShift(1); },
       [&] {
         EXPECT_EQ(Params().pitchShiftEnable, 1);
         EXPECT_EQ(Params().karaokeChangeMask, 0x02u);
       }},
      {"SetPitchShiftLevel", [&] { return karaoke->SetPitchShiftLevel(-7); },
       [&] {
         EXPECT_EQ(Params().pitchShiftLevel, -7);
         EXPECT_EQ(Params().karaokeChangeMask, 0x04u);
       }},
      {"EnableVocalFading", [&] { return karaoke->EnableVocalFading(1); },
       [&] {
         EXPECT_EQ(Params().vocalFadingEnable, 1);
         EXPECT_EQ(Params().karaokeChangeMask, 0x08u);
       }},
      {"SetVocalFadingLevel", [&] { return karaoke->SetVocalFadingLevel(100); },
       [&] {
         EXPECT_EQ(Params().vocalFadingLevel, 100);
         EXPECT_EQ(Params().karaokeChangeMask, 0x10u);
       }},
      {"SetBassCornerFrequency", [&] { return bass->SetBassCornerFrequency(80); },
       [&] {
         EXPECT_EQ(Params().bassCornerFrequency, 80);
         // The bass setters use the bits from 0x02 to 0x40; bit 0x01 belongs to SetBassManagement.
         EXPECT_EQ(Params().bassChangeMask, 0x02u);
       }},
      {"SetBassGain 12", [&] { return bass->SetBassGain(12.0f); },
       [&] {
         // 12 and -12 are the ends of the accepted range and must themselves be taken.
         EXPECT_FLOAT_EQ(Params().bassGain, 12.0f);
         EXPECT_EQ(Params().bassChangeMask, 0x04u);
       }},
      {"SetBassGain -12", [&] { return bass->SetBassGain(-12.0f); },
       [&] { EXPECT_FLOAT_EQ(Params().bassGain, -12.0f); }},
      {"SetSpeakerSize", [&] { return bass->SetSpeakerSize(7, 1); },
       [&] {
         // The size is stored under the caller's index as it stands, and 7 is the last one
         // accepted. Positions differ in this: their speaker number is translated first.
         EXPECT_EQ(Params().speakerSizes[7], 1);
         EXPECT_EQ(Params().bassChangeMask, 0x08u);
       }},
      {"bass SetSpeakerPosition", [&] { return bass->SetSpeakerPosition(3, 2.5f, -30.0f); },
       [&] {
         // Caller's speaker 3 is parameter index 7.
         EXPECT_FLOAT_EQ(Params().speakerPositionsA[7], 2.5f);
         EXPECT_FLOAT_EQ(Params().speakerPositionsB[7], -30.0f);
         EXPECT_EQ(Params().bassChangeMask, 0x10u);
       }},
      {"SetSpeakerCompensation", [&] { return bass->SetSpeakerCompensation(1); },
       [&] {
         EXPECT_EQ(Params().speakerCompensation, 1);
         EXPECT_EQ(Params().bassChangeMask, 0x20u);
       }},
      {"SetDelays", [&] { return bass->SetDelays(3, 5, 7); },
       [&] {
         // The arguments go in the order centre, first pair, second pair; three different values
         // would show a swap.
         EXPECT_EQ(Params().bassDelays.centreMs, 3);
         EXPECT_EQ(Params().bassDelays.firstPairMs, 5);
         EXPECT_EQ(Params().bassDelays.secondPairMs, 7);
         EXPECT_EQ(Params().bassChangeMask, 0x40u);
       }},
      {"smart volume SetMode", [&] { return smartVolume->SetMode(1); },
       [&] {
         EXPECT_EQ(Params().smartVolumeMode, 1);
         // The mode raises no channel level bits, whereas the extra word in the next row raises
         // all of them.
         EXPECT_EQ(Params().channelLevelChangeMask, 0u);
       }},
      {"smart volume SetExtraWord", [&] { return smartVolume->SetExtraWord(4); },
       [&] {
         EXPECT_EQ(Params().smartVolumeExtraWord, 4);
         EXPECT_EQ(Params().channelLevelChangeMask, kFxAllChanged);
       }},
      {"virtual speaker Enable", [&] { return virtualSpeaker->Enable(1); },
       [&] {
         EXPECT_EQ(Params().virtualSpeakerEnable, 1);
         // There is no bit of its own for this switch: the whole mask is set, so everything in the
         // group counts as changed.
         EXPECT_EQ(Params().virtualSpeakerChangeMask, kFxAllChanged);
       }},
      {"SetSpeakerSwitch", [&] { return virtualSpeaker->SetSpeakerSwitch(2, 1); }, [] {}},
      {"virtual speaker Reserved8", [&] { return virtualSpeaker->Reserved8(); }, [] {}},
      {"equaliser Enable", [&] { return equalizer->Enable(1); },
       [&] { EXPECT_EQ(Params().equalizerEnable, 1); }},
      {"Neo SetExtraWord", [&] { return neo->SetExtraWord(0); },
       [&] { EXPECT_EQ(Params().neoExtraWord, 0); }},
      {"SetReverbLevel", [&] { return globalReverb->SetReverbLevel(-3, 5); },
       [&] {
         EXPECT_EQ(Params().reverbLevel[0], -3);
         EXPECT_EQ(Params().reverbLevel[1], 5);
         // The pair has a plain flag in place of a bit mask, and one call sets both values and the
         // flag.
         EXPECT_EQ(Params().reverbLevelChanged, 1);
       }},
      {"SetScale", [&] { return zu->SetScale(0.5f); },
       [&] { EXPECT_FLOAT_EQ(Params().gameAudio.scale, 0.5f); }},
      {"SetZuScale", [&] { return engineInterface->SetZuScale(2.0f); },
       [&] { EXPECT_FLOAT_EQ(Params().gameAudio.scale, 2.0f); }},
      {"SetValue1", [&] { return zu->SetValue1(11); }, [&] { EXPECT_EQ(Params().gameAudio.value1, 11); }},
      {"SetValue2", [&] { return zu->SetValue2(12); }, [&] { EXPECT_EQ(Params().gameAudio.value2, 12); }},
      {"SetValue3", [&] { return zu->SetValue3(13); }, [&] { EXPECT_EQ(Params().gameAudio.value3, 13); }},
      {"SetValue4", [&] { return zu->SetValue4(14); }, [&] { EXPECT_EQ(Params().gameAudio.value4, 14); }},
      {"SetRotation", [&] { return zu->SetRotation(-90); },
       [&] { EXPECT_EQ(Params().gameAudio.rotation, -90); }},
      {"SetVoiceClarityEnable", [&] { return sfx->SetVoiceClarityEnable(1); },
       [&] { EXPECT_EQ(Params().voiceClarityEnable, 1); }},
      {"SetVoiceClarityLevel", [&] { return sfx->SetVoiceClarityLevel(9); },
       [&] { EXPECT_EQ(Params().voiceClarityLevel, 9); }},
      {"SetVoiceClarityMode", [&] { return sfx->SetVoiceClarityMode(2); },
       [&] { EXPECT_EQ(Params().voiceClarityMode, 2); }},
      {"SetVirtualBassValue1", [&] { return sfx->SetVirtualBassValue1(21); },
       [&] { EXPECT_EQ(Params().virtualBassValue1, 21); }},
      {"SetVirtualBassValue2", [&] { return sfx->SetVirtualBassValue2(22); },
       [&] { EXPECT_EQ(Params().virtualBassValue2, 22); }},
      {"SetVirtualBassValue3", [&] { return sfx->SetVirtualBassValue3(23); },
       [&] { EXPECT_EQ(Params().virtualBassValue3, 23); }},
      {"SetBrillianceEnable", [&] { return sfx->SetBrillianceEnable(1); },
       [&] { EXPECT_EQ(Params().brillianceEnable, 1); }},
      {"SetBrillianceLevel", [&] { return sfx->SetBrillianceLevel(31); },
       [&] { EXPECT_EQ(Params().brillianceLevel, 31); }},
      {"SetAdaptiveVolumeValue1", [&] { return sfx->SetAdaptiveVolumeValue1(41); },
       [&] { EXPECT_EQ(Params().adaptiveVolumeValue1, 41); }},
      {"SetAdaptiveVolumeValue2", [&] { return sfx->SetAdaptiveVolumeValue2(42); },
       [&] { EXPECT_EQ(Params().adaptiveVolumeValue2, 42); }},
      {"headphone SetWordA", [&] { return headphoneVirtualizer->SetWordA(51); },
       [&] { EXPECT_EQ(Params().headphoneVirtualizerWordA, 51); }},
      {"headphone SetWordB", [&] { return headphoneVirtualizer->SetWordB(52); },
       [&] { EXPECT_EQ(Params().headphoneVirtualizerWordB, 52); }},
      {"headphone SetFloatA", [&] { return headphoneVirtualizer->SetFloatA(0.25f); },
       [&] { EXPECT_FLOAT_EQ(Params().headphoneVirtualizerFloatA, 0.25f); }},
      {"headphone SetFloatB", [&] { return headphoneVirtualizer->SetFloatB(-0.5f); },
       [&] { EXPECT_FLOAT_EQ(Params().headphoneVirtualizerFloatB, -0.5f); }},
      {"speaker SetLevel 10", [&] { return speakerVirtualizer->SetLevel(10.0f); },
       [&] { EXPECT_FLOAT_EQ(Params().speakerVirtualizerLevel, 10.0f); }},
      {"speaker SetLevel 0", [&] { return speakerVirtualizer->SetLevel(0.0f); },
       [&] { EXPECT_FLOAT_EQ(Params().speakerVirtualizerLevel, 0.0f); }},
      {"speaker SetWordA", [&] { return speakerVirtualizer->SetWordA(61); },
       [&] { EXPECT_EQ(Params().speakerVirtualizerWordA, 61); }},
      {"speaker SetWordB", [&] { return speakerVirtualizer->SetWordB(62); },
       [&] { EXPECT_EQ(Params().speakerVirtualizerWordB, 62); }},
      {"speaker SetFloatB", [&] { return speakerVirtualizer->SetFloatB(1.5f); },
       [&] { EXPECT_FLOAT_EQ(Params().speakerVirtualizerFloatB, 1.5f); }},
      {"speaker SetFloatC", [&] { return speakerVirtualizer->SetFloatC(2.5f); },
       [&] { EXPECT_FLOAT_EQ(Params().speakerVirtualizerFloatC, 2.5f); }},
      {"misc SetWordA", [&] { return misc->SetWordA(71); }, [&] { EXPECT_EQ(Params().auxWordA, 71); }},
      {"misc SetWordB", [&] { return misc->SetWordB(72); }, [&] { EXPECT_EQ(Params().auxWordB, 72); }},
      {"SetStreamWord", [&] { return renderStream->SetStreamWord(1); },
       [&] {
         EXPECT_EQ(engine->streamWord, 1u);
         // Shows that the stream word does not land in the first auxiliary word. This row must
         // stay ahead of SetAuxWordA, because the loop does not reset values and that row leaves
         // 81 here.
         EXPECT_EQ(engine->auxWords[0], 0u);
       }},
      {"SetAuxWordA", [&] { return auxControl->SetAuxWordA(81); },
       [&] { EXPECT_EQ(engine->auxWords[0], 81u); }},
      {"SetAuxWordB", [&] { return auxControl->SetAuxWordB(82); },
       [&] { EXPECT_EQ(engine->auxWords[1], 82u); }},
      {"SetAuxWordC", [&] { return auxControl->SetAuxWordC(83); },
       [&] { EXPECT_EQ(engine->auxWords[2], 83u); }},
      {"surround SetSelector", [&] { return sfxEffect->SetSelector(1); },
       [&] { EXPECT_EQ(Params().surroundSelector, 1); }},
      {"surround SetMode 3", [&] { return sfxEffect->SetMode(3); },
       [&] { EXPECT_EQ(Params().surroundMode, 2); }},
      {"surround SetMode 0", [&] { return sfxEffect->SetMode(0); },
       [&] { EXPECT_EQ(Params().surroundMode, 0); }},
      {"SetType 2", [&] { return sfxEffect->SetType(2); }, [&] { EXPECT_EQ(Params().surroundType, 2); }},
      {"SetFirPreset 4", [&] { return sfxEffect->SetFirPreset(4); },
       [&] { EXPECT_EQ(Params().firPreset, 4); }},
      {"SetSurroundParam 0", [&] { return sfxEffect->SetSurroundParam(0); },
       [&] { EXPECT_EQ(Params().surroundParam, 0); }},
      {"Dolby headphone Enable", [&] { return dolbyHeadphone->Enable(1); },
       [&] { EXPECT_EQ(Params().dolbyHeadphoneEnable, 1); }},
      {"Dolby headphone SetRoom", [&] { return dolbyHeadphone->SetRoom(3); },
       [&] { EXPECT_EQ(Params().dolbyHeadphoneRoom, 3); }},
      {"Dolby virtual speaker Enable", [&] { return dolbyVirtualSpeaker->Enable(1); },
       [&] { EXPECT_EQ(Params().dolbyVirtualSpeakerEnable, 1); }},
      {"Dolby virtual speaker SetRoom", [&] { return dolbyVirtualSpeaker->SetRoom(5); },
       [&] { EXPECT_EQ(Params().dolbyVirtualSpeakerRoom, 5); }},
  };
  for (const Case& c : cases) {
    // Only the masks are reset between rows. Stored values stay from one row to the next, so a row
    // that expects an untouched field depends on its place in the table.
    ClearChangeMasks();
    SCOPED_TRACE(c.call);
    EXPECT_EQ(c.run(), S_OK);
    c.check();
  }
}

TEST_F(EngineInterfaces, KaraokeBitsAccumulate) {
  ClearChangeMasks();
  karaoke->EnablePitchShift(1);
  karaoke->SetVocalFadingLevel(3);
  // 0x02 from the pitch switch and 0x10 from the fading level: a setter adds its bit and keeps
  // those already waiting.
  EXPECT_EQ(Params().karaokeChangeMask, 0x12u);
}

// The mode number is turned into two switches: 0 clears both, 1 sets full range, 2 sets large
// keep. An unknown mode is not refused.
TEST_F(EngineInterfaces, BassManagementModesSetBothSwitches) {
  struct Case {
    ULONG mode;
    LONG fullRange, largeKeep;
  } cases[] = {{0, 0, 0}, {1, 1, 0}, {2, 0, 1}, {5, 0, 1}};
  // Mode 5 leaves the switches of the previous case.
  for (const Case& c : cases) {
    ClearChangeMasks();
    ASSERT_EQ(bass->SetBassManagement(1, c.mode), S_OK);
    EXPECT_EQ(Params().bassEnable, 1);
    EXPECT_EQ(Params().bassFullRange, c.fullRange) << c.mode;
    EXPECT_EQ(Params().bassLargeKeep, c.largeKeep) << c.mode;
    // The same single bit is raised for each mode, including 5, which leaves the two switches
    // alone.
    EXPECT_EQ(Params().bassChangeMask, 0x01u);
  }
  // The engine's own slot is the same routine.
  ASSERT_EQ(engineInterface->SetBassManagement(0, 2), S_OK);
  EXPECT_EQ(Params().bassEnable, 0);
  EXPECT_EQ(Params().bassLargeKeep, 1);
}

// The position is taken as x to the right, y up and z to the front. Azimuth is the angle of x
// against z, elevation that of y against the distance, and the gain is the inverse square of the
// distance, limited to 2.37. For the first row the squares add up to 0.765625, so the distance is
// 0.875 and the gain 1 / 0.765625 = 1.306.
TEST_F(EngineInterfaces, SpeakerPositionGivesAnglesDistanceAndGain) {
  struct Case {
    const char* name;
    ULONG speaker;
    float x, y, z;
    // Where the caller's speaker lands in the parameter arrays. The numbering differs from the
    // caller's: 0 and 1 stay, while 2 goes to 4, 3 to 7 and 6 to 5.
    ULONG index;
    double azimuth, elevation, distance, gain;
  } cases[] = {
      {"front left raised", 0, -0.5077524f, 0.5f, 0.5077524f, 0, -45.0, 34.85, 0.875, 1.3061224},
      {"at the listener", 1, 0, 0, 0, 1, 0.0, 0.0, 1.1920929e-7, 2.37},
      {"behind left below", 2, -1, -1, -1, 4, -135.0, -35.264, 1.7320508, 1.0 / 3.0},
      {"right", 3, 2, 0, 0, 7, 90.0, 0.0, 2.0, 0.25},
      {"behind", 6, 0, 0, -1, 5, 180.0, 0.0, 1.0, 1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A speaker exactly at the listener is valid. Its distance is stored as 2^-23 and not as 0,
    // which keeps the division for the gain finite, and the limit of 2.37 then applies.
    ASSERT_EQ(virtualSpeaker->SetSpeakerPosition(c.speaker, c.x, c.y, c.z), S_OK);
    EXPECT_NEAR(Params().speakerAzimuths[c.index], c.azimuth, 0.01);
    EXPECT_NEAR(Params().speakerElevations[c.index], c.elevation, 0.01);
    // The tolerance is relative, because a fixed one would accept anything for the distance of
    // 2^-23.
    EXPECT_NEAR(Params().speakerDistances[c.index], c.distance, c.distance * 1e-5);
    EXPECT_NEAR(Params().speakerGains[c.index], c.gain, 1e-4);
    // The decibel value treats the gain as an amplitude, with a factor of 20, and is scaled to
    // 16.16. A gain of 0.25 at 2 m gives about -12.04 dB. The allowed error of 8 units is near
    // 0.0001 dB.
    double expectedDb = 20.0 * std::log10(c.gain) * 65536.0;
    EXPECT_NEAR(Params().speakerGainsDb[c.index], expectedDb, 8.0);
    LONG gainDb = 0;
    // Takes the caller's speaker number, so it must translate it in the same way as the setter for
    // the two values to agree.
    ASSERT_EQ(virtualSpeaker->GetSpeakerGain(c.speaker, &gainDb), S_OK);
    EXPECT_EQ(gainDb, Params().speakerGainsDb[c.index]);
  }
  // 2.32 dB for the first case, in 16.16.
  EXPECT_NEAR(Params().speakerGainsDb[0] / 65536.0, 2.32, 0.005);
}

TEST_F(EngineInterfaces, ZeroDecibelDistanceRescalesEveryGain) {
  ASSERT_EQ(virtualSpeaker->SetSpeakerPosition(0, 0, 0, 2.0f), S_OK);  // index 0 at 2 m
  ASSERT_EQ(virtualSpeaker->SetSpeakerPosition(1, 0, 0, 0), S_OK);     // index 1 at the listener
  // Recomputes the gains from the distances already stored; no position is sent again. The gain
  // becomes the square of the new reference over the distance.
  ASSERT_EQ(virtualSpeaker->SetDistance0dB(1.5f), S_OK);
  EXPECT_FLOAT_EQ(Params().distance0dB, 1.5f);
  EXPECT_NEAR(Params().speakerGains[0], 0.5625, 1e-6);  // (1.5 / 2)^2
  // The speaker at the listener was at the limit before and stays there whatever the reference is.
  EXPECT_NEAR(Params().speakerGains[1], 2.37, 1e-6);
  // This speaker was never positioned and is rescaled all the same. 1.5 squared is 2.25, just
  // under the limit of 2.37.
  EXPECT_NEAR(Params().speakerGains[2], 2.25, 1e-6);  // default distance 1
  EXPECT_NEAR(Params().speakerGainsDb[2] / 65536.0, 20.0 * std::log10(2.25), 1e-4);
}

TEST_F(EngineInterfaces, EqualiserAppliesGainsLessAPositiveMean) {
  // Sets band 3 on all eight channels. The mean of the ten bands is 6 / 10 = 0.6 dB, which is
  // taken off each band: 6 becomes 5.4 and 0 becomes -0.6.
  ASSERT_EQ(equalizer->SetBandGain(3, Db(6)), S_OK);
  for (int channel = 0; channel < 8; ++channel) {
    for (int band = 0; band < 10; ++band) {
      double expected = band == 3 ? 5.4 : -0.6;
      EXPECT_NEAR(Params().appliedBandGains[channel][band] / 65536.0, expected, 1e-4)
          << channel << "/" << band;
      // The requested gains are kept apart from the applied ones. The mean has to be formed from
      // these, or each call would take it off again.
      EXPECT_EQ(Params().bandGains[channel][band], band == 3 ? Db(6) : 0);
    }
  }
  // A negative mean is not taken off.
  ASSERT_EQ(equalizer->SetChannelBandGain(2, 3, Db(-6)), S_OK);
  // The mean is now -0.6 dB. Subtracting it would raise the other bands above the 0 dB asked for,
  // so the gains are applied as they are.
  EXPECT_EQ(Params().appliedBandGains[2][3], Db(-6));
  EXPECT_EQ(Params().appliedBandGains[2][0], 0);
  // The single-channel call leaves the neighbouring channel at its earlier result.
  EXPECT_NEAR(Params().appliedBandGains[1][3] / 65536.0, 5.4, 1e-4);
  // Extreme gains saturate instead of wrapping.
  for (ULONG band = 1; band < 10; ++band)
    equalizer->SetChannelBandGain(0, band, std::numeric_limits<LONG>::max());
  // Nine bands at the largest value and this one at the smallest give a mean of about 0.8 x 2^31.
  // The sum does not fit 32 bits, and the smallest value less this mean lies below the range, so
  // it has to stop at the minimum.
  equalizer->SetChannelBandGain(0, 0, std::numeric_limits<LONG>::min());
  EXPECT_EQ(Params().appliedBandGains[0][0], std::numeric_limits<LONG>::min());
}

TEST_F(EngineInterfaces, EqualiserChangeBitsFollowTheSpeakerMode) {
  // Pairs a speaker mode with the channels it marks, one bit for each: 0x3 marks two channels, 0xF
  // four, 0x3F six and 0xFF eight. Modes 19 and 20 lie apart from the run of 1 to 7 and are
  // covered as well.
  struct Case {
    LONG code;
    ULONG mask;
  } cases[] = {{1, 0x3}, {2, 0x3}, {3, 0xF}, {4, 0x3}, {5, 0xF}, {6, 0x3F}, {7, 0xFF}, {19, 0xF}, {20, 0x3}};
  for (const Case& c : cases) {
    Params().speakerMode = c.code;
    // Bit 0x100 lies outside the eight channel bits, so finding it afterwards proves that the call
    // adds to the mask.
    Params().bandGainChangeMask = 0x100;
    ASSERT_EQ(equalizer->SetBandGain(0, Db(1)), S_OK);
    EXPECT_EQ(Params().bandGainChangeMask, 0x100u | c.mask) << c.code;
  }
  ASSERT_EQ(equalizer->SetChannelBandGain(5, 9, Db(2)), S_OK);
  // The call for one channel does not add to the mask but replaces it: the loop left 0x103, and
  // only 1 << 5 for channel 5 remains.
  EXPECT_EQ(Params().bandGainChangeMask, 0x20u);
}

TEST_F(EngineInterfaces, Pl2xRecordThroughItsInterface) {
  Pl2xParam record = {1, 3, 10, 5, 1};
  ASSERT_EQ(pl2x->SetParams(&record), S_OK);
  // SetParams writes to the caller's record: the dimension 10 comes back as 0xA with the top bit
  // set. A record that is to be reused must therefore be filled again, and it cannot be const.
  EXPECT_EQ(record.dimension, 0x8000000Au);
  Pl2xParam stored = {};
  ASSERT_EQ(pl2x->GetParams(&stored), S_OK);
  EXPECT_EQ(stored.mode, 3u);
  // The stored dimension reads back as plain 10, without the bit seen in the caller's record.
  EXPECT_EQ(stored.dimension, 10u);
  EXPECT_EQ(stored.panorama, 1u);
  EXPECT_EQ(pl2x->Reserved5(), S_OK);

  const NeoParam neoRecord = {1, 2, 0.75f, 12};
  // Cleared here by hand, so that the full mask below can only come from the SetParams call that
  // follows.
  Params().neoChangeMask = 0;
  ASSERT_EQ(neo->SetParams(&neoRecord), S_OK);
  EXPECT_EQ(Params().neo.dimension, 12u);
  EXPECT_FLOAT_EQ(Params().neo.centreLevel, 0.75f);
  EXPECT_EQ(Params().neoChangeMask, kFxAllChanged);
}

TEST_F(EngineInterfaces, SwitchingOnRestartsTheCrossFadeCounters) {
  // The rows are steps of one sequence and depend on their order. Going from off to 1 restarts the
  // counters, a repeated 1 does not, switching off does not, and 2 counts as switching on again
  // because the row before it was 0.
  struct Case {
    LONG value;
    bool resets;
  } cases[] = {{1, true}, {1, false}, {0, false}, {2, true}};
  for (const Case& c : cases) {
    // Any value other than 0 will do; it makes a counter that was left alone differ from one that
    // was restarted.
    Params().virtualBassBlocks = Params().adaptiveVolumeBlocks = 9;
    ASSERT_EQ(sfx->SetVirtualBassEnable(c.value), S_OK);
    ASSERT_EQ(sfx->SetAdaptiveVolumeEnable(c.value), S_OK);
    EXPECT_EQ(Params().virtualBassEnable, c.value);
    EXPECT_EQ(Params().adaptiveVolumeEnable, c.value);
    EXPECT_EQ(Params().virtualBassBlocks, c.resets ? 0 : 9) << c.value;
    EXPECT_EQ(Params().adaptiveVolumeBlocks, c.resets ? 0 : 9) << c.value;
  }
}

// The virtualisers are not built yet: switching them on fails as a failed allocation does, and leaves
// them off.
// A virtualiser whose object or one of its stages gets no memory is not kept.
TEST_F(EngineInterfaces, EffectsThatCannotBeMadeStayOff) {
  // With 1 the first allocation fails, so there is no object at all. With 2 the object exists and
  // a later part of it fails, so what was already made has to be given up again.
  for (unsigned failing : {1u, 2u}) {
    SCOPED_TRACE(failing);
    sim::PoolFailAllocation(fxtest::kEngineTag, failing);
    EXPECT_EQ(headphoneVirtualizer->Enable(1), E_OUTOFMEMORY);
    EXPECT_EQ(Params().headphoneVirtualizerEnable, 0);
    // The pointer must be null as well as the switch off, so that a later enable starts from
    // nothing and not from a half-made object.
    EXPECT_EQ(Params().headphoneVirtualizer, nullptr);
    // Armed a second time, because the headphone call above has already met its failure.
    sim::PoolFailAllocation(fxtest::kEngineTag, failing);
    EXPECT_EQ(speakerVirtualizer->Enable(1), E_OUTOFMEMORY);
    EXPECT_EQ(Params().speakerVirtualizerEnable, 0);
    EXPECT_EQ(Params().speakerVirtualizer, nullptr);
  }
  sim::PoolResetInjection();
  // Sets the switches by hand while both objects are still null. Switching off must then work
  // without an object, and it makes none.
  Params().headphoneVirtualizerEnable = Params().speakerVirtualizerEnable = 1;
  EXPECT_EQ(headphoneVirtualizer->Enable(0), S_OK);
  EXPECT_EQ(speakerVirtualizer->Enable(0), S_OK);
  EXPECT_EQ(Params().headphoneVirtualizerEnable, 0);
  EXPECT_EQ(Params().speakerVirtualizerEnable, 0);
}

// Without the algorithms' makers nothing can be made: the surround effect and the virtualisers stay off.
TEST_F(EngineInterfaces, EffectsWithoutMakersStayOff) {
  // An empty set of makers stands for algorithms that were never registered. The caller gets the
  // same E_OUTOFMEMORY as for a failed allocation.
  SetFxRenderEffectMakers({});
  EXPECT_EQ(sfxEffect->Enable(1), E_OUTOFMEMORY);
  EXPECT_EQ(Params().surroundChain, nullptr);
  // The switch stays off together with the null chain, so that it never claims an effect that does
  // not exist.
  EXPECT_EQ(Params().surroundEffectEnable, 0);
  EXPECT_EQ(headphoneVirtualizer->Enable(1), E_OUTOFMEMORY);
  EXPECT_EQ(speakerVirtualizer->Enable(1), E_OUTOFMEMORY);
  EXPECT_EQ(Params().headphoneVirtualizerEnable, 0);
  EXPECT_EQ(Params().speakerVirtualizerEnable, 0);
}

// The first enable makes the surround chain; every enable switches it and its room stage on (the room
// stage only with selector 0), hands it the six-channel format and restarts the dry periods.
TEST_F(EngineInterfaces, SurroundEffectEnableMakesTheChainOnce) {
  // Selector and type are set before there is a chain. They wait in the parameter block, and the
  // first Enable passes them on to the chain it makes.
  ASSERT_EQ(sfxEffect->SetSelector(1), S_OK);
  ASSERT_EQ(sfxEffect->SetType(0), S_OK);
  ASSERT_EQ(sfxEffect->Enable(1), S_OK);
  CFxEffectHandle* const made = Params().surroundChain;
  // The parameter block holds a handle, and this reaches the chain behind it. The result is
  // checked for null before use.
  CFxSurroundChain* chain = FxSurroundChainOf(made);
  ASSERT_NE(chain, nullptr);
  EXPECT_EQ(Params().surroundEffectEnable, 1);
  EXPECT_EQ(chain->ChainOn(), 1);
  // Selector 1 keeps the room stage off although the chain itself is on.
  EXPECT_EQ(chain->GetEnabled(), 0);
  EXPECT_EQ(chain->GetType(), 0);
  EXPECT_EQ(chain->Surround()->Group(), 0);
  EXPECT_EQ(chain->FormatState(), 0);
  EXPECT_EQ(chain->GetInputFormat()->Format.nChannels, 6);
  EXPECT_EQ(chain->GetInputFormat()->dwChannelMask, 0x3Fu);

  // A leftover count, so that the restart by the next Enable can be seen.
  Params().virtualSurroundBlocks = 7;
  // Switching off clears the switch but keeps the chain, which is why the handle compared further
  // down is still the first one.
  ASSERT_EQ(sfxEffect->Enable(0), S_OK);
  EXPECT_EQ(Params().surroundEffectEnable, 0);
  ASSERT_EQ(sfxEffect->SetSelector(0), S_OK);
  ASSERT_EQ(sfxEffect->SetMode(2), S_OK);
  ASSERT_EQ(sfxEffect->Enable(1), S_OK);
  EXPECT_EQ(Params().surroundChain, made);
  EXPECT_EQ(Params().virtualSurroundBlocks, 0);
  // With selector 0 the second Enable switches the room stage on in the chain that already exists,
  // so changed settings do reach it.
  EXPECT_EQ(chain->GetEnabled(), 1);
  EXPECT_EQ(chain->GetMode(), 2);
  EXPECT_EQ(chain->Surround()->Group(), 2);
}

TEST_F(EngineInterfaces, GlobalEnvironmentIsStoredUntilThereIsAMainMix) {
  FxI3dl2ListenerRecord hall = kFxEnvironmentWithoutReverb;
  hall.room = -1000;
  hall.decayTime = 4.5f;
  struct Case {
    // Bit 0 of the flags is the hold and bit 1 switches the reverb on, stored as the masked value:
    // 3 gives hold 1 and on 2. The off field is 1 exactly when bit 1 is missing. In that case the
    // record passed in is not used, and the stored room is -10000 in place of -1000.
    ULONG flags;
    ULONG hold, on, off;
    LONG room;
  } cases[] = {{3, 1, 2, 0, -1000}, {2, 0, 2, 0, -1000}, {1, 1, 0, 1, -10000}, {0, 0, 0, 1, -10000}};
  for (const Case& c : cases) {
    // E_NOTIMPL does not mean that nothing happened: without a main mix there is nothing to apply
    // the environment to, yet the fields checked below have been written.
    EXPECT_EQ(globalReverb->SetEnvironment(&hall, c.flags), E_NOTIMPL) << c.flags;
    EXPECT_EQ(engine->globalReverbHold, c.hold) << c.flags;
    EXPECT_EQ(engine->globalReverbOn, c.on) << c.flags;
    EXPECT_EQ(engine->globalReverbOff, c.off) << c.flags;
    EXPECT_EQ(engine->globalEnvironment.room, c.room) << c.flags;
  }
  // Reverb off needs no record.
  EXPECT_EQ(globalReverb->SetEnvironment(nullptr, 0), E_NOTIMPL);
  // A stored environment does not make Start fail while there is nothing to apply it to.
  ASSERT_EQ(globalReverb->SetEnvironment(&hall, 2), E_NOTIMPL);
  EXPECT_EQ(engineInterface->Start(48000, 2, 0), S_OK);
  // The stored record has to survive Start, so that it is still there for a main mix to take.
  EXPECT_FLOAT_EQ(engine->globalEnvironment.decayTime, 4.5f);
  EXPECT_EQ(engineInterface->Stop(), S_OK);
}

}  // namespace
