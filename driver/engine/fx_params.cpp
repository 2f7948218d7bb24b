/*
 * Holds one engine's effect settings between their writers and the render path. The constructor
 * sets the defaults and marks most masked groups as changed, so that readers pick them up at first
 * use. After that a record write stores its values and sets the whole mask, while a read or Take
 * routine clears only the bits it is given or owns. The predicates at the end combine the enables
 * with the low byte of speakerMode to tell which surround processing applies.
 */
#include "driver/engine/fx_params.h"

#include <cstring>

#include "driver/engine/fx_effect.h"
#include "driver/engine/fx_render_effects.h"

namespace {

constexpr ULONG kBit31 = 0x80000000;

// Copies the terminator too. The caller must choose offsets so that text and terminator end before
// the next text: the 32 characters put at 20 end at byte 52, clear of the one at 60.
void PutText(UCHAR* area, size_t offset, const char* text) {
  std::memcpy(area + offset, text, std::strlen(text) + 1);
}

bool IsCode(ULONG code, ULONG a, ULONG b) { return code == a || code == b; }

}  // namespace

// The class gives its fields no initialisers, so a field added there needs its default here.
CFxParams::CFxParams(CFxEngine* ownerEngine) {
  reverbLevel[0] = reverbLevel[1] = 0;
  reverbLevelChanged = 0;
  headphoneVirtualizer = nullptr;
  speakerVirtualizer = nullptr;
  headphoneVirtualizerEnable = speakerVirtualizerEnable = 0;
  headphoneVirtualizerWordA = headphoneVirtualizerWordB = 0;
  speakerVirtualizerWordA = speakerVirtualizerWordB = 0;
  speakerVirtualizerLevel = 0.0f;
  headphoneVirtualizerFloatA = headphoneVirtualizerFloatB = 0.0f;
  speakerVirtualizerFloatB = speakerVirtualizerFloatC = 0.0f;
  auxWordA = auxWordB = 0;
  gameAudio = ZUParam{1.0f, 0, 0, 2000, 60, 0};
  surroundEffectEnable = 0;
  surroundMode = 1;
  surroundType = 1;
  surroundSelector = 0;
  firPreset = 3;
  surroundParam = 3;
  virtualSurroundBlocks = 0;
  surroundChain = nullptr;
  voiceClarityEnable = 0;
  voiceClarityLevel = 5;
  voiceClarityMode = 0;
  virtualBassEnable = 0;
  virtualBassValue1 = 0;
  virtualBassValue2 = 5;
  virtualBassValue3 = 0;
  adaptiveVolumeEnable = 0;
  adaptiveVolumeValue1 = 0;
  adaptiveVolumeValue2 = 100;
  brillianceEnable = brillianceLevel = 0;
  virtualBassBlocks = adaptiveVolumeBlocks = 0;
  owner = ownerEngine;
  speakerMode = 4;
  bassEnable = bassFullRange = bassLargeKeep = 0;
  speakerCompensation = 0;
  // Engine buffers 0 and 1 start as large speakers, the other six as small.
  for (int i = 0; i < kFxChannels; ++i) speakerSizes[i] = i < 2 ? 1 : 0;
  bassCornerFrequency = 100;
  bassChangeMask = kFxBassInitialChanges;
  bassGain = 0.0f;
  // Positions are taken only after a write sets their bit; zero keeps the block free of stale bytes.
  for (int i = 0; i < kFxChannels; ++i) speakerPositionsA[i] = speakerPositionsB[i] = 0.0f;
  bassDelays = FxBassDelays{0, 0, 0};
  pl2xChangeMask = neoChangeMask = channelCopyChangeMask = kFxAllChanged;
  neoExtraWord = 1;
  pl2x = Pl2xParam{0, 2, 7, 3, 0};
  channelCopy = FxChannelCopyParam{1, 7, 3};
  // The fresh Neo mask makes the decoder take the record once, dimension included: give it the
  // setting's default rather than whatever the block held.
  neo = NeoParam{0, 1, 0.5f, 7};
  outputBoost = 0;
  surroundSelect = 0;
  dolbyHeadphoneEnable = 0;
  dolbyHeadphoneRoom = 1;
  dolbyVirtualSpeakerEnable = 0;
  dolbyVirtualSpeakerRoom = 4;
  sampleType = 0;
  equalizerEnable = 0;
  std::memset(bandGains, 0, sizeof bandGains);
  std::memset(appliedBandGains, 0, sizeof appliedBandGains);
  meterEnable = 0;
  for (LONG& meter : meters) meter = kFxIdleMeter;
  // bandGains and appliedBandGains both start at zero, so no channel is marked as changed.
  bandGainChangeMask = 0;
  fixedSwitch = 1;
  virtualSpeakerEnable = 0;
  distance0dB = 1.0f;
  static constexpr FLOAT kDefaultAzimuths[kFxChannels] = {-45, 45, -135, 135, 0, -165, 165, 90};
  for (int i = 0; i < kFxChannels; ++i) {
    speakerAzimuths[i] = kDefaultAzimuths[i];
    speakerElevations[i] = 0.0f;
    speakerDistances[i] = 1.0f;
    speakerGains[i] = 1.0f;  // what distance 1.0 at 0-dB distance 1.0 gives, matching 0 dB below
    speakerGainsDb[i] = 0;
  }
  virtualSpeakerChangeMask = kFxAllChanged;
  // Sets all five karaoke bits, 0x01 to 0x10, so that each value is taken once.
  karaokeChangeMask = 0x1F;
  karaokeEnable = 1;
  pitchShiftEnable = 0;
  vocalFadingEnable = 0;
  spareWord = 1;
  pitchShiftLevel = 2;
  vocalFadingLevel = 0;
  environmentLevel = 32767;
  outputCeiling = 32768;
  smartVolumeExtraWord = 0;
  smartVolumeMode = 0;
  for (FLOAT& gain : channelCurrentGains) gain = 1.0f;
  for (SHORT& level : channelOutputLevels) level = 0;
  channelLevelChangeMask = kFxAllChanged;
  surroundFlags = 0;
  bassManagementBypass = 0;
  ditherEnable = 0;
  lfeMute = 0;
  voiceRouting = 0;
  for (LONG& level : channelLevels) level = 0;
  rateClass = 4;
  mixNodeParameter = 0;

  // The whole area leaves the engine through GetVersionInfo: no byte may be left as allocated.
  std::memset(versionText, 0, sizeof versionText);
  PutText(versionText, 0, "1082.4.0.0");
  PutText(versionText, 20, "Effects engine of the RV driver.");
  PutText(versionText, 60, "x86 32-bit");
  PutText(versionText, 80, "1.1.3");
  PutText(versionText, 92, "1.1.3");
  PutText(versionText, 104, "1.1.4");
  PutText(versionText, 116, "1.0.1");
}

// The chain and both virtualisers belong to this object; owner is only a back pointer and is left
// alone. Destroy is a member call, so unlike delete it needs the null test.
CFxParams::~CFxParams() {
  delete surroundChain;
  if (headphoneVirtualizer) headphoneVirtualizer->Destroy();
  if (speakerVirtualizer) speakerVirtualizer->Destroy();
}

BOOL CFxParams::ReadChannelCopy(FxChannelCopyParam* record, ULONG bits) {
  if (!record) return 0;
  *record = channelCopy;
  // Only the caller's bits go: a full mask read with bits 1 becomes 0xFFFFFFFE, and a reader that
  // owns another bit still sees the change.
  channelCopyChangeMask &= ~bits;
  return 1;
}

BOOL CFxParams::WriteChannelCopy(const FxChannelCopyParam* record) {
  if (!record) return 0;
  channelCopy = *record;
  channelCopyChangeMask = kFxAllChanged;
  return 1;
}

BOOL CFxParams::ReadPl2x(Pl2xParam* record, ULONG bits) {
  if (!record) return 0;
  *record = pl2x;
  pl2xChangeMask &= ~bits;
  return 1;
}

BOOL CFxParams::WritePl2x(Pl2xParam* record) {
  if (!record) return 0;
  // The stored copy is taken before the caller's record is marked, so bit 31 never reaches pl2x.
  // The mode test below uses the masked value.
  pl2x = Pl2xParam{record->enable & ~kBit31, record->mode & ~kBit31, record->dimension & ~kBit31,
                   record->centreWidth & ~kBit31, record->panorama & ~kBit31};
  if (pl2x.mode == 3 || pl2x.mode == 2) {
    // With mode 3, a dimension of 3 is stored as 3 but goes back to the caller as 0x80000003;
    // writing that record again with mode 2 stores 3 and returns 3. In other modes the caller's
    // words stay as they were.
    for (ULONG* word : {&record->dimension, &record->centreWidth, &record->panorama})
      *word = pl2x.mode == 3 ? (*word | kBit31) : (*word & ~kBit31);
  }
  pl2xChangeMask = kFxAllChanged;
  return 1;
}

BOOL CFxParams::ReadNeo(NeoParam* record, ULONG bits) {
  if (!record) return 0;
  *record = neo;
  neoChangeMask &= ~bits;
  return 1;
}

BOOL CFxParams::WriteNeo(const NeoParam* record) {
  if (!record) return 0;
  neo = *record;
  neoChangeMask = kFxAllChanged;
  return 1;
}

FxBassSwitch CFxParams::TakeBassSwitch() {
  // The Take routines clear their bit before they read the value, so a change marked after the
  // clear keeps its bit and is taken at the next call.
  bassChangeMask &= ~kFxBassSwitchChanged;
  return FxBassSwitch{bassEnable, bassFullRange, bassLargeKeep};
}

LONG CFxParams::TakeBassCornerFrequency() {
  bassChangeMask &= ~kFxBassCornerChanged;
  return bassCornerFrequency;
}

FLOAT CFxParams::TakeBassGain() {
  bassChangeMask &= ~kFxBassGainChanged;
  return bassGain;
}

const LONG* CFxParams::TakeSpeakerSizes() {
  bassChangeMask &= ~kFxSpeakerSizesChanged;
  // Hands out the live array, not a copy, so later writes show through the pointer.
  return speakerSizes;
}

void CFxParams::TakeSpeakerPositions(const FLOAT** first, const FLOAT** second) {
  bassChangeMask &= ~kFxSpeakerPositionsChanged;
  *first = speakerPositionsA;
  *second = speakerPositionsB;
}

LONG CFxParams::TakeSpeakerCompensation() {
  bassChangeMask &= ~kFxCompensationChanged;
  return speakerCompensation;
}

FxBassDelays CFxParams::TakeBassDelays() {
  bassChangeMask &= ~kFxDelaysChanged;
  return bassDelays;
}

BOOL CFxParams::SetDolbyHeadphoneEnable(LONG value) {
  // These four settings have no change mask. The predicates below read the enables directly, so a
  // new value counts from the next test.
  if (dolbyHeadphoneEnable != value) dolbyHeadphoneEnable = value;
  return 1;
}

BOOL CFxParams::SetDolbyHeadphoneRoom(LONG value) {
  if (dolbyHeadphoneRoom != value) dolbyHeadphoneRoom = value;
  return 1;
}

BOOL CFxParams::SetDolbyVirtualSpeakerEnable(LONG value) {
  if (dolbyVirtualSpeakerEnable != value) dolbyVirtualSpeakerEnable = value;
  return 1;
}

BOOL CFxParams::SetDolbyVirtualSpeakerRoom(LONG value) {
  if (dolbyVirtualSpeakerRoom != value) dolbyVirtualSpeakerRoom = value;
  return 1;
}

void CFxParams::WriteVirtualSpeakerEnable(LONG value) {
  virtualSpeakerEnable = value;
  // Marks the whole group as changed even when the value is the same.
  virtualSpeakerChangeMask = kFxAllChanged;
}

LONG CFxParams::ReadVirtualSpeakerEnable(ULONG bits) {
  // The value is returned whether or not a change was pending, so the result does not tell the
  // caller if anything is new.
  if (virtualSpeakerChangeMask != 0) virtualSpeakerChangeMask &= ~bits;
  return virtualSpeakerEnable;
}

BOOL CFxParams::ReadChannelLevels(const LONG** levels, ULONG bits) {
  *levels = channelLevels;
  // The whole mask decides the answer, not just the caller's bits: with the mask at 2 and bits 1
  // the answer is 1 and the mask stays at 2.
  if (channelLevelChangeMask == 0) return 0;
  channelLevelChangeMask &= ~bits;
  return 1;
}

// The record must hold all kFxMeters (10) values.
void CFxParams::WriteMeters(const LONG* record) { std::memcpy(meters, record, sizeof meters); }

bool CFxParams::IsDolbyHeadphoneActive() const { return SpeakerModeCode() == 1 && dolbyHeadphoneEnable; }

bool CFxParams::IsDolbyVirtualSpeakerActive() const {
  // Only the low byte of speakerMode counts, so 0x104 is tested as code 4.
  return IsCode(SpeakerModeCode(), 4, 20) && dolbyVirtualSpeakerEnable;
}

bool CFxParams::IsVirtualizerEffectOn() const {
  ULONG code = SpeakerModeCode();
  // Wider than the two Dolby tests above: the plain virtualiser or the surround effect is enough
  // as well, each checked against the enables of the current output.
  if (code == 1) return dolbyHeadphoneEnable || headphoneVirtualizerEnable || surroundEffectEnable;
  if (IsCode(code, 4, 20))
    return dolbyVirtualSpeakerEnable || speakerVirtualizerEnable || surroundEffectEnable;
  return false;
}

bool CFxParams::IsSurroundModeActive() const {
  // The whole word is compared, so a value of 9 (bits 0 and 3) answers false.
  if (surroundFlags != 1) return false;
  ULONG code = SpeakerModeCode();
  // Codes 3, 5 and 6 need nothing more, while 4 and 1 also need their own Dolby enable.
  return code == 3 || code == 5 || code == 6 || (code == 4 && dolbyVirtualSpeakerEnable) ||
         (code == 1 && dolbyHeadphoneEnable);
}

bool CFxParams::IsSurroundFallback() const {
  if (surroundFlags != 1) return false;
  ULONG code = SpeakerModeCode();
  // The counterpart of IsSurroundModeActive for codes 4 and 1: with surroundFlags at 1, exactly
  // one of the two tests holds. For other codes this one is false.
  return (code == 4 && !dolbyVirtualSpeakerEnable) || (code == 1 && !dolbyHeadphoneEnable);
}

namespace {

// Matrix decoders run on speakers, or on headphones and stereo speakers only through a virtualiser.
bool MatrixDecoderApplies(const CFxParams& p) {
  // Only codes 1 and 4 depend on an enable; any other code, 20 included, answers true.
  ULONG code = p.SpeakerModeCode();
  if (code == 1) return p.dolbyHeadphoneEnable || p.headphoneVirtualizerEnable || p.surroundEffectEnable;
  if (code == 4) return p.dolbyVirtualSpeakerEnable || p.speakerVirtualizerEnable || p.surroundEffectEnable;
  return true;
}

}  // namespace

// This test and IsNeoActive do not exclude each other: with both records enabled, both can answer
// true.
bool CFxParams::IsPl2xActive() const { return pl2x.enable != 0 && MatrixDecoderApplies(*this); }

bool CFxParams::IsNeoActive() const { return neo.enable != 0 && MatrixDecoderApplies(*this); }
