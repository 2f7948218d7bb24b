/*
 * Carries out calls on the engine's per-effect interfaces by checking the arguments and then
 * storing the values in the engine's parameter block or in words of the engine itself. Some
 * setters also raise change bits, and a few act at once on the render graph, the 3D listeners or
 * an effect object made on first use. The parts share one CFxEngine, reached through Self(), and
 * its parameter block, reached through Params(). Arguments are checked before the first write, so
 * a call that answers E_INVALIDARG leaves the stored state as it was.
 */
#include "driver/engine/fx_effect_interfaces.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "driver/engine/fx_engine.h"
#include "driver/engine/fx_listener3d.h"
#include "driver/engine/fx_render_effects.h"

namespace {

// The floor for speaker distances. It keeps the divisions by distance finite, and SetDistance0dB
// refuses a reference distance at or below it.
constexpr double kTinyDistance = 1.0 / 8388608.0;  // 2^-23
// The cap on the inverse-square gain, about 7.49 dB, so that a speaker moved close to the listener
// cannot grow without limit.
constexpr double kMaxSpeakerGain = 2.37;
constexpr double kDegreesPerRadian = 180.0 / 3.14159265358979323846;

bool AllFinite(std::initializer_list<FLOAT> values) {
  return std::all_of(values.begin(), values.end(), [](FLOAT v) { return std::isfinite(v); });
}

// Tests only that these eight values are finite. Their ranges are not checked here, so a finite
// value of any size passes.
bool IsFiniteRecord(const FxI3dl2ListenerRecord& r) {
  return AllFinite({r.roomRolloffFactor, r.decayTime, r.decayHfRatio, r.reflectionsDelay, r.reverbDelay,
                    r.diffusion, r.density, r.hfReference});
}

// Clamps instead of wrapping: 3,000,000,000 becomes 2,147,483,647. ApplyChannel needs this because
// a very low gain less a positive mean can fall below the 32-bit range.
LONG SaturateToLong(LONGLONG value) {
  return LONG(
      std::clamp<LONGLONG>(value, std::numeric_limits<LONG>::min(), std::numeric_limits<LONG>::max()));
}

// A virtualiser through its maker; null without one or without memory.
IFxVirtualizer* MakeVirtualizer(IFxVirtualizer* (*maker)(CFxEngine*), CFxEngine& engine) {
  // The maker entry may be null, which gives the same null result as a maker that failed. The
  // Enable methods below therefore answer E_OUTOFMEMORY for both.
  return maker ? maker(&engine) : nullptr;
}

}  // namespace

// The body is here and not in the header because it reads a member of CFxEngine and so needs the
// complete class. Only source files that see this definition can instantiate it.
template <class Interface>
CFxParams& CFxEnginePart<Interface>::Params() {
  return *this->Self().params;
}

// ---- IFxAuxControl, IFxRenderStream, IFxGlobalReverb

HRESULT CFxAuxControlPart::SetAuxWordA(ULONG value) {
  // The three aux words and the stream word live in the engine object, not in the parameter block,
  // and storing them raises no change bit.
  Self().auxWords[0] = value;
  return S_OK;
}

HRESULT CFxAuxControlPart::SetAuxWordB(ULONG value) {
  Self().auxWords[1] = value;
  return S_OK;
}

HRESULT CFxAuxControlPart::SetAuxWordC(ULONG value) {
  Self().auxWords[2] = value;
  return S_OK;
}

HRESULT CFxRenderStreamPart::SetStreamWord(ULONG value) {
  Self().streamWord = value;
  return S_OK;
}

HRESULT CFxGlobalReverbPart::SetEnvironment(const FxI3dl2ListenerRecord* record, ULONG flags) {
  CFxEngine& engine = Self();
  // Bit 1 of the flags switches the reverb on and bit 0 is the hold word. Flags of 3 give hold 1,
  // on 2 and off 0; flags of 0 give hold 0, on 0 and off 1.
  bool reverbOn = (flags & 2) != 0;
  // The record matters only when the reverb is switched on. Switching it off accepts a null record
  // and stores kFxEnvironmentWithoutReverb instead.
  if (reverbOn && (!record || !IsFiniteRecord(*record))) return E_INVALIDARG;
  engine.globalReverbHold = flags & 1;
  engine.globalReverbOn = reverbOn ? 2 : 0;
  engine.globalEnvironment = reverbOn ? *record : kFxEnvironmentWithoutReverb;
  engine.globalReverbOff = reverbOn ? 0 : 1;
  // Without a main mix this answers E_NOTIMPL; the record stays stored and Start applies it.
  return engine.graph.ApplyGlobalReverb();
}

HRESULT CFxGlobalReverbPart::SetReverbLevel(LONG first, LONG second) {
  // Both levels share one changed flag, so a caller who wants to alter one has to pass the other
  // again.
  Params().reverbLevel[0] = first;
  Params().reverbLevel[1] = second;
  Params().reverbLevelChanged = 1;
  return S_OK;
}

// ---- IFxVirtualSpeaker

HRESULT CFxVirtualSpeakerPart::Enable(ULONG enable) {
  Params().WriteVirtualSpeakerEnable(LONG(enable));
  return S_OK;
}

// Keeps the linear gain and its decibel form in step, the latter in units of 1/65536 dB truncated
// toward zero. A gain of 1 gives 0, and 0.25 (about -12.0412 dB) gives -789132. The gain has to be
// above zero for the logarithm to be finite.
void CFxVirtualSpeakerPart::StoreGain(ULONG index, double gain) {
  Params().speakerGains[index] = FLOAT(gain);
  Params().speakerGainsDb[index] = LONG(std::trunc(20.0 * std::log10(gain) * 65536.0));
}

// Turns a position relative to the listener into azimuth, elevation, distance and gain, stores all
// four and passes azimuth and gain on to the graph. Elevation stays in the parameter block.
HRESULT CFxVirtualSpeakerPart::SetSpeakerPosition(ULONG speaker, FLOAT x, FLOAT y, FLOAT z) {
  if (speaker >= 8 || !AllFinite({x, y, z})) return E_INVALIDARG;
  CFxParams& p = Params();
  double dx = x, dy = y, dz = z;
  // A speaker at the listener's position faces straight ahead. Magnitudes are compared, so a speaker
  // behind, left and below keeps its place.
  if (std::fabs(dx) < kTinyDistance && std::fabs(dy) < kTinyDistance && std::fabs(dz) < kTinyDistance)
    dz = kTinyDistance;
  // Worked out in double precision, so squaring large float coordinates does not overflow.
  double distance = std::max(std::sqrt(dx * dx + dy * dy + dz * dz), kTinyDistance);
  // Zero degrees is straight ahead along positive z, and positive x turns it positive: x = 1, z =
  // 1 gives 45, and x = -1, z = 0 gives -90.
  double azimuth = std::clamp(std::atan2(dx, dz) * kDegreesPerRadian, -180.0, 180.0);
  // The inner clamp keeps rounding from pushing the ratio past 1, where asin would return NaN.
  double elevation =
      std::clamp(std::asin(std::clamp(dy / distance, -1.0, 1.0)) * kDegreesPerRadian, -90.0, 90.0);
  // Inverse square against the reference distance: with distance0dB at 2, a speaker at 4 gets
  // 0.25, one at 2 gets 1, and one at 1 would get 4 but is held at 2.37.
  double gain = std::min(std::pow(p.distance0dB / distance, 2.0), kMaxSpeakerGain);

  // From here on the engine's own order applies: the caller's speaker 2 is entry 4 in the arrays
  // and in the graph. The range check above also guards this lookup.
  ULONG index = kFxSpeakerIndexMap[speaker];
  p.speakerAzimuths[index] = FLOAT(azimuth);
  p.speakerElevations[index] = FLOAT(elevation);
  p.speakerDistances[index] = FLOAT(distance);
  StoreGain(index, gain);
  Self().graph.SetVirtualSpeakerChannel(index, p.speakerAzimuths[index], p.speakerGains[index]);
  return S_OK;
}

// Moves the reference distance and recomputes all eight gains from the stored distances. Positions
// need not be set again, because the angles do not depend on the reference.
HRESULT CFxVirtualSpeakerPart::SetDistance0dB(FLOAT distance) {
  if (!std::isfinite(distance) || distance <= kTinyDistance) return E_INVALIDARG;
  CFxParams& p = Params();
  p.distance0dB = distance;
  // The loop already runs in the engine's order, so the index map must not be applied here.
  for (ULONG index = 0; index < 8; ++index) {
    // A stored distance at or below the floor, zero included, takes the maximum gain directly and
    // so avoids a division by zero.
    double speakerDistance = p.speakerDistances[index];
    double gain = speakerDistance <= kTinyDistance
                      ? kMaxSpeakerGain
                      : std::min(std::pow(double(distance) / speakerDistance, 2.0), kMaxSpeakerGain);
    StoreGain(index, gain);
    Self().graph.SetVirtualSpeakerChannel(index, p.speakerAzimuths[index], p.speakerGains[index]);
  }
  return S_OK;
}

// Answers what StoreGain last wrote for the mapped speaker, so the caller divides by 65536 to get
// decibels.
HRESULT CFxVirtualSpeakerPart::GetSpeakerGain(ULONG speaker, LONG* gainDb) {
  if (speaker >= 8 || !gainDb) return E_INVALIDARG;
  *gainDb = Params().speakerGainsDb[kFxSpeakerIndexMap[speaker]];
  return S_OK;
}

HRESULT CFxVirtualSpeakerPart::SetSpeakerSwitch(ULONG, ULONG) { return S_OK; }

HRESULT CFxVirtualSpeakerPart::Reserved8() { return S_OK; }

// ---- IFxEqualizer

HRESULT CFxEqualizerPart::Enable(ULONG enable) {
  Params().equalizerEnable = LONG(enable);
  return S_OK;
}

// The applied gains are the set gains less their channel's mean when the mean is positive, so that
// raising every band does not raise the level.
void CFxEqualizerPart::ApplyChannel(ULONG channel) {
  // If a channel's mean is 3, a set gain of 12 is applied as 9 and a set gain of 0 as -3; with a
  // mean of -3 the gains are applied as set. The set gains are never overwritten, so repeated
  // calls do not subtract the mean twice.
  CFxParams& p = Params();
  // The sum is 64-bit because adding several 32-bit gains could overflow a LONG.
  LONGLONG sum = 0;
  for (LONG gain : p.bandGains[channel]) sum += gain;
  // A positive sum smaller than the number of bands truncates to a mean of 0, which leaves the
  // gains as set.
  LONGLONG mean = sum / kFxEqualizerBands;  // truncated toward zero
  for (int band = 0; band < kFxEqualizerBands; ++band) {
    LONGLONG gain = p.bandGains[channel][band];
    p.appliedBandGains[channel][band] = SaturateToLong(mean > 0 ? gain - mean : gain);
  }
}

HRESULT CFxEqualizerPart::SetBandGain(ULONG band, LONG gain) {
  if (band >= ULONG(kFxEqualizerBands)) return E_INVALIDARG;
  CFxParams& p = Params();
  for (ULONG channel = 0; channel < ULONG(kFxChannels); ++channel) {
    p.bandGains[channel][band] = gain;
    // The whole channel is derived again, since changing one band moves the mean that is taken off
    // every band.
    ApplyChannel(channel);
  }
  ULONG code = p.SpeakerModeCode();
  // Gains are stored for all channels, but only those the speaker mode uses are marked as changed.
  // Mode code 6 gives six channels and the mask 0x3F; codes 3, 5 and 19 give four and 0x0F;
  // unlisted codes fall back to two and 0x03.
  int activeChannels = (code == 3 || code == 5 || code == 19) ? 4 : code == 6 ? 6 : code == 7 ? 8 : 2;
  p.bandGainChangeMask |= (1u << activeChannels) - 1;
  return S_OK;
}

HRESULT CFxEqualizerPart::SetChannelBandGain(ULONG channel, ULONG band, LONG gain) {
  if (channel >= ULONG(kFxChannels) || band >= ULONG(kFxEqualizerBands)) return E_INVALIDARG;
  CFxParams& p = Params();
  p.bandGains[channel][band] = gain;
  ApplyChannel(channel);
  p.bandGainChangeMask = 1u << channel;
  return S_OK;
}

// ---- IFxKaraoke

HRESULT CFxKaraokePart::EnableKaraoke(ULONG enable) {
  Params().karaokeEnable = LONG(enable);
  // Each karaoke setter adds its own bit with OR, so changes made one after another accumulate
  // until the mask is cleared.
  Params().karaokeChangeMask |= kFxKaraokeEnableChanged;
  return S_OK;
}

HRESULT CFxKaraokePart::EnablePitchShift(ULONG enable) {
  Params().pitchShiftEnable = LONG(enable);
  Params().karaokeChangeMask |= kFxPitchShiftEnableChanged;
  return S_OK;
}

HRESULT CFxKaraokePart::SetPitchShiftLevel(LONG semitones) {
  Params().pitchShiftLevel = semitones;
  Params().karaokeChangeMask |= kFxPitchShiftLevelChanged;
  return S_OK;
}

HRESULT CFxKaraokePart::EnableVocalFading(ULONG enable) {
  Params().vocalFadingEnable = LONG(enable);
  Params().karaokeChangeMask |= kFxVocalFadingEnableChanged;
  return S_OK;
}

HRESULT CFxKaraokePart::SetVocalFadingLevel(LONG level) {
  Params().vocalFadingLevel = level;
  Params().karaokeChangeMask |= kFxVocalFadingLevelChanged;
  return S_OK;
}

// ---- IFxPl2x, IFxNeo

HRESULT CFxPl2xPart::SetParams(Pl2xParam* record) {
  if (!record) return E_INVALIDARG;
  Params().WritePl2x(record);
  return S_OK;
}

HRESULT CFxPl2xPart::GetParams(Pl2xParam* record) {
  if (!record) return E_INVALIDARG;
  *record = Params().pl2x;
  return S_OK;
}

HRESULT CFxPl2xPart::Reserved5() { return S_OK; }

HRESULT CFxNeoPart::SetParams(const NeoParam* record) {
  // The centre level is the one member tested here; the rest of the record goes to WriteNeo as it
  // came.
  if (!record || !std::isfinite(record->centreLevel)) return E_INVALIDARG;
  Params().WriteNeo(record);
  return S_OK;
}

HRESULT CFxNeoPart::SetExtraWord(ULONG value) {
  Params().neoExtraWord = LONG(value);
  return S_OK;
}

// ---- IFxDolbyHeadphone (speaker mode 1), IFxDolbyVirtualSpeaker (speaker mode 4)

HRESULT CFxDolbyHeadphonePart::Enable(ULONG enable) {
  CFxEngine& engine = Self();
  // The graph is switched before the new value is stored, so a failure leaves the old enable word
  // in place. Without a render node, or in another speaker mode, the value is only stored.
  if (engine.graph.HasRenderNode() && Params().SpeakerModeCode() == 1 &&
      FAILED(engine.graph.SwitchHeadphoneRoomStage(enable)))
    return E_OUTOFMEMORY;
  Params().SetDolbyHeadphoneEnable(LONG(enable));
  return S_OK;
}

HRESULT CFxDolbyHeadphonePart::SetRoom(ULONG room) {
  Params().SetDolbyHeadphoneRoom(LONG(room));
  // The room is stored in every case, but reaches the running graph only while this interface's
  // speaker mode is active.
  if (Self().graph.HasRenderNode() && Params().SpeakerModeCode() == 1) Self().graph.SetHeadphoneRoom(room);
  return S_OK;
}

HRESULT CFxDolbyVirtualSpeakerPart::Enable(ULONG enable) {
  CFxEngine& engine = Self();
  // Drives the same graph stage as the headphone part. The speaker mode decides which of the two
  // may touch it: code 1 for headphones, code 4 here.
  if (engine.graph.HasRenderNode() && Params().SpeakerModeCode() == 4 &&
      FAILED(engine.graph.SwitchHeadphoneRoomStage(enable)))
    return E_OUTOFMEMORY;
  Params().SetDolbyVirtualSpeakerEnable(LONG(enable));
  return S_OK;
}

HRESULT CFxDolbyVirtualSpeakerPart::SetRoom(ULONG room) {
  Params().SetDolbyVirtualSpeakerRoom(LONG(room));
  if (Self().graph.HasRenderNode() && Params().SpeakerModeCode() == 4) Self().graph.SetHeadphoneRoom(room);
  return S_OK;
}

// ---- IFxBassManagement (slots 3 and 4 are CFxEngine::SetBassManagement and SetBassCornerFrequency)

HRESULT CFxBassManagementPart::SetBassGain(FLOAT decibels) {
  if (!(decibels >= -12.0f && decibels <= 12.0f)) return E_INVALIDARG;  // NaN fails both
  Params().bassGain = decibels;
  Params().bassChangeMask |= kFxBassGainChanged;
  return S_OK;
}

HRESULT CFxBassManagementPart::SetSpeakerSize(ULONG buffer, LONG size) {
  if (buffer >= ULONG(kFxChannels)) return E_INVALIDARG;
  // The buffer number is used directly, without kFxSpeakerIndexMap: buffer 2 is entry 2 here,
  // while speaker 2 in SetSpeakerPosition is entry 4.
  Params().speakerSizes[buffer] = size;
  Params().bassChangeMask |= kFxSpeakerSizesChanged;
  return S_OK;
}

HRESULT CFxBassManagementPart::SetSpeakerCompensation(ULONG enable) {
  Params().speakerCompensation = LONG(enable);
  Params().bassChangeMask |= kFxCompensationChanged;
  return S_OK;
}

HRESULT CFxBassManagementPart::SetSpeakerPosition(ULONG speaker, FLOAT first, FLOAT second) {
  // The bound is kFxChannels but the map has eight entries, so kFxChannels must not grow beyond
  // eight without extending the map.
  if (speaker >= ULONG(kFxChannels) || !AllFinite({first, second})) return E_INVALIDARG;
  ULONG index = kFxSpeakerIndexMap[speaker];
  Params().speakerPositionsA[index] = first;
  Params().speakerPositionsB[index] = second;
  Params().bassChangeMask |= kFxSpeakerPositionsChanged;
  return S_OK;
}

HRESULT CFxBassManagementPart::SetDelays(LONG centreMs, LONG firstPairMs, LONG secondPairMs) {
  // The three delays are replaced as one record under a single change bit.
  Params().bassDelays = FxBassDelays{centreMs, firstPairMs, secondPairMs};
  Params().bassChangeMask |= kFxDelaysChanged;
  return S_OK;
}

// ---- IFxSmartVolume

HRESULT CFxSmartVolumePart::SetMode(ULONG mode) {
  Params().smartVolumeMode = LONG(mode);
  // The mode goes straight to the graph as well as into the block, so no change bit is raised for
  // it.
  Self().graph.SetSmartVolumeMode(mode);
  return S_OK;
}

HRESULT CFxSmartVolumePart::SetExtraWord(ULONG value) {
  Params().smartVolumeExtraWord = LONG(value);
  Params().channelLevelChangeMask = kFxAllChanged;
  return S_OK;
}

// ---- IFxZu: the game-audio values. The engine's 3D listeners take their copies when they exist.

namespace {

// Every listener takes the new values and commits.
void ShareGameAudio(CFxEngine& engine) {
  // Passes the whole set of values, not just the changed one. Without listeners the new value
  // simply stays in the parameter block.
  if (engine.listeners3D) engine.listeners3D->SetGameAudio(engine.params->gameAudio);
}

}  // namespace

HRESULT CFxZuPart::SetScale(FLOAT scale) {
  if (!std::isfinite(scale)) return E_INVALIDARG;
  Params().gameAudio.scale = scale;
  // This has to follow the store, because ShareGameAudio reads the values back from the parameter
  // block.
  ShareGameAudio(Self());
  return S_OK;
}

HRESULT CFxZuPart::SetValue1(LONG value) {
  Params().gameAudio.value1 = value;
  ShareGameAudio(Self());
  return S_OK;
}

HRESULT CFxZuPart::SetValue2(LONG value) {
  Params().gameAudio.value2 = value;
  ShareGameAudio(Self());
  return S_OK;
}

HRESULT CFxZuPart::SetValue4(LONG value) {
  Params().gameAudio.value4 = value;
  ShareGameAudio(Self());
  return S_OK;
}

HRESULT CFxZuPart::SetValue3(LONG value) {
  Params().gameAudio.value3 = value;
  ShareGameAudio(Self());
  return S_OK;
}

HRESULT CFxZuPart::SetRotation(LONG degrees) {
  Params().gameAudio.rotation = degrees;
  ShareGameAudio(Self());
  return S_OK;
}

// ---- IFxSfx

HRESULT CFxSfxPart::SetVoiceClarityEnable(LONG value) {
  // The setters of this interface raise no change bit; they only store, apart from the two that
  // also reset a block counter.
  Params().voiceClarityEnable = value;
  return S_OK;
}

HRESULT CFxSfxPart::SetVoiceClarityLevel(LONG value) {
  Params().voiceClarityLevel = value;
  return S_OK;
}

HRESULT CFxSfxPart::SetVoiceClarityMode(LONG value) {
  Params().voiceClarityMode = value;
  return S_OK;
}

// Switching virtual bass or adaptive volume on restarts its cross-fade.
HRESULT CFxSfxPart::SetVirtualBassEnable(LONG value) {
  // Compared before the store below overwrites the old value. Going from 0 to 1 restarts the count
  // and 1 to 1 leaves it running; a change from 1 to 2 restarts it too, since any new nonzero
  // value counts.
  if (value != Params().virtualBassEnable && value != 0) Params().virtualBassBlocks = 0;
  Params().virtualBassEnable = value;
  return S_OK;
}

HRESULT CFxSfxPart::SetVirtualBassValue1(LONG value) {
  Params().virtualBassValue1 = value;
  return S_OK;
}

HRESULT CFxSfxPart::SetVirtualBassValue2(LONG value) {
  Params().virtualBassValue2 = value;
  return S_OK;
}

HRESULT CFxSfxPart::SetVirtualBassValue3(LONG value) {
  Params().virtualBassValue3 = value;
  return S_OK;
}

HRESULT CFxSfxPart::SetBrillianceEnable(LONG value) {
  Params().brillianceEnable = value;
  return S_OK;
}

HRESULT CFxSfxPart::SetBrillianceLevel(LONG value) {
  Params().brillianceLevel = value;
  return S_OK;
}

HRESULT CFxSfxPart::SetAdaptiveVolumeEnable(LONG value) {
  // The same rule as for virtual bass, with a counter of its own; switching off leaves the counter
  // untouched.
  if (value != Params().adaptiveVolumeEnable && value != 0) Params().adaptiveVolumeBlocks = 0;
  Params().adaptiveVolumeEnable = value;
  return S_OK;
}

HRESULT CFxSfxPart::SetAdaptiveVolumeValue2(LONG value) {
  Params().adaptiveVolumeValue2 = value;
  return S_OK;
}

HRESULT CFxSfxPart::SetAdaptiveVolumeValue1(LONG value) {
  Params().adaptiveVolumeValue1 = value;
  return S_OK;
}

// ---- IFxHeadphoneVirtualizer, IFxSpeakerVirtualizer

HRESULT CFxHeadphoneVirtualizerPart::Enable(ULONG enable) {
  CFxParams& p = Params();
  // Switching off clears only the enable word. The virtualiser object is kept and used again by
  // the next switch-on.
  if (!enable) {
    p.headphoneVirtualizerEnable = 0;
    return S_OK;
  }
  if (!p.headphoneVirtualizer) p.headphoneVirtualizer = MakeVirtualizer(FxRenderEffects().headphoneVirtualizer, Self());
  // The enable word becomes 1 only when an object exists, so a failed creation leaves the effect
  // off and a later call tries again.
  p.headphoneVirtualizerEnable = p.headphoneVirtualizer ? 1 : 0;
  return p.headphoneVirtualizer ? S_OK : E_OUTOFMEMORY;
}

HRESULT CFxHeadphoneVirtualizerPart::SetWordA(LONG value) {
  Params().headphoneVirtualizerWordA = value;
  return S_OK;
}

HRESULT CFxHeadphoneVirtualizerPart::SetFloatA(FLOAT value) {
  if (!std::isfinite(value)) return E_INVALIDARG;
  Params().headphoneVirtualizerFloatA = value;
  return S_OK;
}

HRESULT CFxHeadphoneVirtualizerPart::SetWordB(LONG value) {
  Params().headphoneVirtualizerWordB = value;
  return S_OK;
}

HRESULT CFxHeadphoneVirtualizerPart::SetFloatB(FLOAT value) {
  if (!std::isfinite(value)) return E_INVALIDARG;
  Params().headphoneVirtualizerFloatB = value;
  return S_OK;
}

HRESULT CFxSpeakerVirtualizerPart::Enable(ULONG enable) {
  CFxParams& p = Params();
  if (!enable) {
    p.speakerVirtualizerEnable = 0;
    return S_OK;
  }
  // Made on the first switch-on and kept in its own slot, apart from the headphone virtualiser.
  if (!p.speakerVirtualizer) p.speakerVirtualizer = MakeVirtualizer(FxRenderEffects().speakerVirtualizer, Self());
  p.speakerVirtualizerEnable = p.speakerVirtualizer ? 1 : 0;
  return p.speakerVirtualizer ? S_OK : E_OUTOFMEMORY;
}

HRESULT CFxSpeakerVirtualizerPart::SetLevel(FLOAT level) {
  // Both ends are allowed: 0 and 10 pass, 10.5 and -0.1 are refused.
  if (!(level >= 0.0f && level <= 10.0f)) return E_INVALIDARG;  // NaN fails both
  Params().speakerVirtualizerLevel = level;
  return S_OK;
}

HRESULT CFxSpeakerVirtualizerPart::SetWordA(LONG value) {
  Params().speakerVirtualizerWordA = value;
  return S_OK;
}

HRESULT CFxSpeakerVirtualizerPart::SetFloatB(FLOAT value) {
  if (!std::isfinite(value)) return E_INVALIDARG;
  Params().speakerVirtualizerFloatB = value;
  return S_OK;
}

HRESULT CFxSpeakerVirtualizerPart::SetWordB(LONG value) {
  Params().speakerVirtualizerWordB = value;
  return S_OK;
}

HRESULT CFxSpeakerVirtualizerPart::SetFloatC(FLOAT value) {
  if (!std::isfinite(value)) return E_INVALIDARG;
  Params().speakerVirtualizerFloatC = value;
  return S_OK;
}

// ---- IFxMisc

HRESULT CFxMiscPart::SetWordA(LONG value) {
  // This word is in the parameter block and is separate from the engine's auxWords, which
  // SetAuxWordA writes.
  Params().auxWordA = value;
  return S_OK;
}

HRESULT CFxMiscPart::SetWordB(LONG value) {
  Params().auxWordB = value;
  return S_OK;
}

// ---- IFxSfxEffect

HRESULT CFxSfxEffectPart::Enable(ULONG enable) {
  if (!enable) {
    Params().surroundEffectEnable = 0;
    return S_OK;
  }
  CFxParams& p = Params();
  const FxRenderEffectMakers& makers = FxRenderEffects();
  // The chain is made once and survives switching off. If it cannot be made, the method returns
  // before touching the enable word or the block counter.
  if (!p.surroundChain) {
    p.surroundChain = makers.surroundChain ? makers.surroundChain() : nullptr;
    if (!p.surroundChain) return E_OUTOFMEMORY;
  }
  // Runs on every nonzero Enable, even when the effect is already on, and before the enable word
  // is set. The block counter below restarts each time as well, unlike the virtual bass counter.
  if (makers.switchOnSurroundChain) makers.switchOnSurroundChain(p.surroundChain, p, Self().processingRate);
  p.surroundEffectEnable = 1;
  p.virtualSurroundBlocks = 0;
  return S_OK;
}

HRESULT CFxSfxEffectPart::SetSelector(ULONG selector) {
  // The argument is unsigned, so a caller's -1 arrives as 4294967295 and this one test refuses it.
  if (selector > 1) return E_INVALIDARG;
  Params().surroundSelector = LONG(selector);
  return S_OK;
}

HRESULT CFxSfxEffectPart::SetMode(ULONG mode) {
  if (mode > 3) return E_INVALIDARG;
  // Mode 3 is accepted but stored as 2, so the stored mode is 0, 1 or 2.
  Params().surroundMode = LONG(std::min<ULONG>(mode, 2));
  return S_OK;
}

HRESULT CFxSfxEffectPart::SetType(ULONG type) {
  if (type > 2) return E_INVALIDARG;
  Params().surroundType = LONG(type);
  return S_OK;
}

HRESULT CFxSfxEffectPart::SetFirPreset(ULONG preset) {
  if (preset > 4) return E_INVALIDARG;
  Params().firPreset = LONG(preset);
  return S_OK;
}

HRESULT CFxSfxEffectPart::SetSurroundParam(ULONG value) {
  if (value > 3) return E_INVALIDARG;
  Params().surroundParam = LONG(value);
  return S_OK;
}
