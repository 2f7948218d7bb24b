#include "outside/setwright/key_table.h"

#include <deque>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace setwright {
namespace {

// Private property ids of the wave filter.
constexpr uint32_t kFeatures = 1, kCurrentFormat = 2, kFormatCheck = 3, kReverb = 4, kEqualiser = 5,
                   kVirtualSpeaker = 6, kBass = 7, kSmartVolume = 8, kMicEffects = 9, kEnvironment = 11,
                   kNoiseCancellation = 12, kKaraoke = 16, kSurround = 17, kBeamforming = 18, kGameAudio = 3000;
constexpr int kWholeEndpoint = 8;
constexpr int kEqSwitch = 10;

KeySpec Key(std::u16string_view name, ValueType type, ArgForm arg, Target target) {
  KeySpec spec{name, type, arg, target};
  return spec;
}

KeySpec Field(std::u16string_view name, uint32_t id, int selector, uint32_t size, uint32_t offset, FieldType field,
              bool announced = false) {
  KeySpec spec = Key(name, ValueType::Int, ArgForm::None, Target::Driver);
  spec.id = id;
  spec.selector = selector;
  spec.recordSize = size;
  spec.offset = offset;
  spec.field = field;
  spec.announced = announced;
  return spec;
}

KeySpec Capture(KeySpec spec) {
  spec.capture = true;
  return spec;
}

KeySpec Both(KeySpec spec) {
  spec.bothFlows = true;
  return spec;
}

KeySpec ReadOnly(KeySpec spec) {
  spec.settable = false;
  return spec;
}

KeySpec Store(std::u16string_view name, ValueType type = ValueType::Int, bool capture = false) {
  KeySpec spec = Key(name, type, ArgForm::None, Target::Store);
  spec.capture = capture;
  return spec;
}

// Names the table keeps for the life of the program.
std::u16string_view Kept(std::u16string text) {
  static std::deque<std::u16string> names;  // grows without moving what it holds
  names.push_back(std::move(text));
  return names.back();
}

std::vector<KeySpec> MakeTable() {
  std::vector<KeySpec> t;
  t.reserve(200);
  // ---- Output effects in the driver's records ----
  t.push_back(Field(u"Enable_EQ_GFX", kEqualiser, kEqSwitch, 8, 4, FieldType::Byte, true));
  for (int band = 0; band < 10; ++band)
    t.push_back(Field(Kept(u"EQ_Slider" + std::u16string(band == 9 ? u"10" : std::u16string(1, char16_t(u'1' + band)))),
                      kEqualiser, band, 8, 4, FieldType::Fixed16, true));
  {
    KeySpec s = Field(u"Enable_SS_LFX", kVirtualSpeaker, kWholeEndpoint, 20, 8, FieldType::Byte, true);
    s.kindWord = 3;
    t.push_back(s);
  }
  // Speakers of the virtual-speaker record, in its order: each panel speaker goes to the driver speaker
  // that stands at the same default angle (the driver's 4 and 5 at the sides, 6 and 7 at the back).
  static const char16_t* const kSpeakers[8] = {u"LF", u"RF", u"C", u"LFE", u"LS", u"RS", u"LB", u"RB"};
  for (int speaker = 0; speaker < 8; ++speaker)
    for (const char16_t* what : {u"_ANGLE", u"_DIST"}) {
      KeySpec s = Key(Kept(u"SS_" + std::u16string(kSpeakers[speaker]) + what), ValueType::Int, ArgForm::None,
                      Target::SpeakerPlace);
      s.id = kVirtualSpeaker;
      s.selector = speaker;
      s.kindWord = 0;
      s.recordSize = 20;
      s.announced = true;
      s.offset = what[1] == u'A' ? 0 : 1;  // 0 angle, 1 distance
      t.push_back(s);
    }
  auto bass = [](std::u16string_view name, uint32_t offset, FieldType field) {
    KeySpec s = Field(name, kBass, kWholeEndpoint, 20, offset, field, true);
    s.kindWord = 0;
    return s;
  };
  t.push_back(bass(u"Enable_BM_GFX", 8, FieldType::Long));
  t.push_back(bass(u"BM_Slider_Frequency", 12, FieldType::Long));
  {
    // The key is the gain in dB plus 12 (0 to 24); the driver takes the gain.
    KeySpec s = bass(u"BM_Slider_BassLevel", 16, FieldType::Float);
    s.type = ValueType::Int;
    s.bias = -12;
    t.push_back(s);
  }
  {
    // A channel mask: one size request per speaker of its bits (the stand-in's table of sized speakers).
    KeySpec s = Key(u"BM_LargeSpeaker", ValueType::Int, ArgForm::None, Target::SpeakerSizes);
    s.id = kBass;
    s.kindWord = 0;
    s.recordSize = 20;
    s.offset = 8;
    s.announced = true;
    t.push_back(s);
  }
  t.push_back(Field(u"Enable_SMART_VOLUME_GFX", kSmartVolume, kNoWord, 4, 0, FieldType::Long));
  for (auto [name, field] : {std::pair{u"Enable_RFX_GFX", 0u}, {u"RFX_ENVIRONMENT", 1u}, {u"RFX_ROOMSIZE", 2u}}) {
    KeySpec s = Key(name, ValueType::Int, ArgForm::None, Target::Reverb);
    s.id = kReverb;
    s.recordSize = 8;
    s.offset = field;
    t.push_back(s);
  }
  t.push_back(Field(u"Enable_Channel_COPY_LFX", kEnvironment, kNoWord, 3, 0, FieldType::Byte));
  t.push_back(Field(u"Enable_SwapLfeCn_LFX", kEnvironment, kNoWord, 3, 1, FieldType::Byte));
  t.push_back(Field(u"Enable_SwapSrBk_LFX", kEnvironment, kNoWord, 3, 2, FieldType::Byte));
  for (auto [name, offset, type] : {std::tuple{u"DevSampleRateControl", 4u, ValueType::Int},
                                    {u"DevBitDepthControl", 18u, ValueType::Int16},
                                    {u"DevChannelNumControl", 2u, ValueType::Int16}}) {
    // The format keys serve the capture endpoints' sample-rate pages as well.
    KeySpec s = Both(Key(name, type, ArgForm::None, Target::Format));
    s.id = kCurrentFormat;
    s.recordSize = 40;
    s.offset = offset;
    t.push_back(s);
  }
  {
    KeySpec s = Both(Key(u"IsSupportFormat", ValueType::Int, ArgForm::Format, Target::Own));
    s.id = kFormatCheck;
    s.settable = false;
    t.push_back(s);
  }
  for (auto [name, selector, field] : {std::tuple{u"Enable_KEYSHIFT_GFX", 1, FieldType::Byte},
                                       {u"KEYSHIFT_LEVEL", 2, FieldType::Long},
                                       {u"Enable_VOCALCANCEL_GFX", 3, FieldType::Byte},
                                       {u"VOCALCANCEL_LEVEL", 4, FieldType::Long}}) {
    KeySpec s = Field(name, kKaraoke, selector, 8, 4, field);
    s.target = Target::Karaoke;
    t.push_back(s);
  }
  // The headphone/speaker virtualiser: the surround effect's long form.
  t.push_back(Field(u"Enable_TERVIS_HPSPK_LFX", kSurround, kNoWord, 24, 0, FieldType::Long));
  // Headphone mode is the record's selector 0, the chain with its headphone room stage.
  t.push_back(Field(u"TERVIS_HPSPK_USEHP", kSurround, kNoWord, 24, 4, FieldType::Selector));
  t.push_back(Field(u"TERVIS_HPSPK_ROOMSIZE", kSurround, kNoWord, 24, 8, FieldType::Long));
  t.push_back(Field(u"TERVIS_HPSPK_SPKANGLE", kSurround, kNoWord, 24, 16, FieldType::Long));
  // Speaker mode applies only the surround type, so the sound field expansion selects it; the angle is the
  // FIR preset above, which only the headphone mode's room stage applies.
  {
    KeySpec s = Field(u"TERVIS_HPSPK_SFX", kSurround, kNoWord, 24, 12, FieldType::Long);
    s.target = Target::SoundField;
    t.push_back(s);
  }
  // The sound radar is the game-audio setting's focus switch: it exists only where the driver keeps that
  // setting, and it matters only to games the hook serves, so it needs game audio on.
  t.push_back(Field(u"SoundRadarControl", kGameAudio, kNoWord, 24, 4, FieldType::Long));

  // ---- Microphone effects ----
  for (auto [name, selector, field] : {std::tuple{u"Enable_MICECHO", 2, FieldType::Byte},
                                       {u"MICECHO_Level", 3, FieldType::Fixed16},
                                       {u"MagicVoice_Selection", 4, FieldType::LongAboveKey},
                                       {u"Enable_MAGICVOICE", 5, FieldType::Byte}}) {
    KeySpec s = Capture(Field(name, kMicEffects, selector, 8, 4, field));
    s.target = Target::MicEffect;
    t.push_back(s);
  }
  t.push_back(Capture(Field(u"Enable_ENC_LFX", kNoiseCancellation, kNoWord, 4, 0, FieldType::Long)));
  t.push_back(Capture(Field(u"Enable_MICARRAY_LFX", kBeamforming, kNoWord, 4, 0, FieldType::Long)));

  // ---- Topology nodes ----
  t.push_back(Both(Key(u"VolumeScalarControl", ValueType::Float, ArgForm::Channel, Target::Volume)));
  t.push_back(Both(Key(u"VolumeControl", ValueType::Float, ArgForm::Channel, Target::Volume)));
  t.push_back(Both(Key(u"MuteControl", ValueType::Int, ArgForm::None, Target::Mute)));
  t.push_back(Capture(Key(u"AAVolumeControl", ValueType::Float, ArgForm::Channel, Target::AaVolume)));
  t.push_back(Capture(Key(u"AAVolumeScalarControl", ValueType::Float, ArgForm::Channel, Target::AaVolume)));
  t.push_back(Capture(Key(u"AAMuteControl", ValueType::Int, ArgForm::None, Target::AaMute)));
  t.push_back(Capture(Key(u"BoostControl", ValueType::Float, ArgForm::Selector, Target::Boost)));

  // ---- The stand-in's own answers ----
  for (auto [name, type, arg] : {std::tuple{u"GetSupportFeature", ValueType::Text, ArgForm::None},
                                 {u"GetDeviceID", ValueType::Text, ArgForm::None},
                                 {u"GetDeviceFriendlyName", ValueType::Text, ArgForm::None},
                                 {u"GetAudioCodecName", ValueType::Text, ArgForm::None},
                                 {u"GetDriverVer", ValueType::Text, ArgForm::None},
                                 {u"GetFirmwareVer", ValueType::Text, ArgForm::None},
                                 {u"GetDirectXVer", ValueType::Text, ArgForm::None},
                                 {u"GetDolbyPCEEv4ExecutionFilePath", ValueType::Text, ArgForm::None},
                                 {u"GetMaxVol", ValueType::Float, ArgForm::None},
                                 {u"GetMinVol", ValueType::Float, ArgForm::None},
                                 {u"GetAAMaxVol", ValueType::Float, ArgForm::None},
                                 {u"GetAAMinVol", ValueType::Float, ArgForm::None},
                                 {u"GetSpeakerShiftDistanceByDB", ValueType::Int, ArgForm::ShiftPair},
                                 {u"GetSpeakerShiftVolumeLevel", ValueType::Int, ArgForm::ShiftPair},
                                 {u"DTSUPCII_GetDefaultPropertiesForProfile", ValueType::Block, ArgForm::Profile},
                                 {u"IsSupportDolbyDigitalLive", ValueType::Int, ArgForm::None},
                                 {u"IsSupportDTSInteractive", ValueType::Int, ArgForm::None},
                                 {u"IsSupportVexoSurround71", ValueType::Int, ArgForm::None}})
    t.push_back(ReadOnly(Key(name, type, arg, Target::Own)));
  t.push_back(Key(u"DefaultDeviceControl", ValueType::Int, ArgForm::Switch, Target::Own));
  // Game audio is the hook's serving of games, on every endpoint in game-audio mode.
  t.push_back(Key(u"EXControl", ValueType::Int, ArgForm::None, Target::Own));

  // ---- Kept by the stand-in: no driver counterpart, or a target no endpoint has ----
  for (const char16_t* name :
       {u"DolbyDigitalLiveControl", u"DTSInteractiveControl", u"VexoSurround71Control",
        u"DolbyPCEEv4Control", u"DolbyPCEEv4Profile", u"HPAmplifierControl",
        // The decoders 13 to 15: no board makes them.
        u"Enable_DHDVS_LFX", u"DHDVS_USEDH", u"DH_Mode", u"DVS_Mode", u"Enable_PLIIX_LFX", u"PLIIX_MODE",
        u"PLIIX_SLIDER_DIMENSION", u"PLIIX_SLIDER_CENTERWIDTH", u"PLIIX_PANORAMA", u"Enable_NEOPC_LFX", u"NEOPC_MODE",
        u"NEOPC_SLIDER_CENTERGAIN", u"NEOPC_SLIDER_DIMENSION",
        u"Enable_UltraPCIIPlus", u"DTSUPCII_ADE_Enable", u"DTSUPCII_Bass_Enable",
        u"DTSUPCII_Boost_Enable", u"DTSUPCII_HWVol_Control", u"DTSUPCII_Boost_Level", u"DTSUPCII_LEQ_Enable", u"DTSUPCII_S2_Enable",
        u"DTSUPCII_S2_Mode", u"DTSUPCII_Symmetry_Enable",
        u"Enable_SURRSENS_LFX", u"Enable_SURRSENS_USEHP", u"ENABLE_SURRSENS_DIALOGCLARITY", u"SURRSENS_CONTENTTYPE",
        u"SURRSENS_DIALOGCLARITY_GAIN", u"SURRSENS_EXPFACTOR", u"SURRSENS_MIXLFE", u"SURRSENS_SPEAKERANGLE"})
    t.push_back(Store(name));
  // The page writes every level but Boost's as a float.
  for (const char16_t* name : {u"DTSUPCII_LEQ_LF_Level", u"DTSUPCII_LEQ_HF_Level", u"DTSUPCII_S2_StageExpansion",
                               u"DTSUPCII_S2_VoiceGain", u"DTSUPCII_Bass_Level"})
    t.push_back(Store(name, ValueType::Float));
  // The driver's id 19 is a noise reduction, not an echo cancellation.
  t.push_back(Store(u"Enable_AEC_LFX", ValueType::Int, true));
  // No board has tone nodes: the hardware EQ exists where the device script gives one.
  t.push_back(Store(u"HWEQBassControl", ValueType::Float));
  t.push_back(Store(u"HWEQTrebleControl", ValueType::Float));
  return t;
}

const std::vector<KeySpec>& Table() {
  static const std::vector<KeySpec> table = MakeTable();
  return table;
}

}  // namespace

const KeySpec* FindKey(std::u16string_view name) {
  for (const KeySpec& spec : Table())
    if (spec.name == name) return &spec;
  return nullptr;
}

const KeySpec* KeyTable(size_t* count) {
  *count = Table().size();
  return Table().data();
}

}  // namespace setwright
