// Setting objects of the surround effect (short and long form), the enhancement processors and karaoke.

#include <cstring>

#include "driver/core/effect_setting_kinds.h"
#include "driver/core/feature_record.h"
#include "driver/engine/fx_interfaces.h"
#include "platform/kernel/pool.h"

namespace {

// Keeps the settings of the surround effect, the enhancement processors and karaoke, and passes
// them to the engine. Load reads stored values over defaults and sends them out; Set takes a
// request, updates engine, kept copy and stored value; Get answers from the kept copy. The
// surround setting exchanges a whole record of four or six words, the enhancement setting finds
// one of four records by property id, and karaoke addresses single fields by selector.
// MakeSurroundEffectSetting picks the class, and for the surround effect also the record length.
constexpr ULONG kShortWords = 4;

// ---- surround effect: enable, selector, mode, type and, in the long form, FIR preset and surround value

class CSfxEffectSetting final : public CEffectSetting {
 public:
  static constexpr ULONG kTag = sim::PoolTagFromString("SURR");
  static constexpr ULONG kLongWords = 6;
  // words is the form's length, 4 or 6. It must not exceed kLongWords, because the copies in Set
  // and Load use buffers of that size.
  CSfxEffectSetting(const EffectSettingContext& context, ULONG words)
      : CEffectSetting(context, IID_IFxSfxEffect), words_(words) {}

  NTSTATUS Set(PVOID value, ULONG size) override {
    if (!value || size < Size()) {
      // Even a null or short request sends the kept fields to the engine again before it is turned
      // down.
      Push(kept_, nullptr);
      return STATUS_UNSUCCESSFUL;
    }
    LONG request[kLongWords];
    // Starts from the kept record and lays the request over it. In the short form only 16 bytes
    // are overwritten, so words 4 and 5 stay defined and unchanged.
    std::memcpy(request, kept_, sizeof request);
    std::memcpy(request, value, Size());
    // Only changed fields go out. With {0, 0, 1, 1} kept and {1, 0, 1, 1} requested, the single
    // call is Enable(1); an identical request makes no call and succeeds.
    const HRESULT hr = Push(request, kept_);
    if (FAILED(hr)) {
      // Some new fields may have been taken before the refusal, so the whole kept record is sent
      // to put the engine back.
      Push(kept_, nullptr);
      return StatusFromEngine(hr);
    }
    std::memcpy(kept_, request, sizeof kept_);
    Save(u"SfxEffect", kept_, Size());
    return StatusFromEngine(hr);
  }
  NTSTATUS Get(PVOID value, ULONG size) override {
    if (!value || size < Size()) return STATUS_UNSUCCESSFUL;
    std::memcpy(value, kept_, Size());
    return STATUS_SUCCESS;
  }

 private:
  // Positions of the words in a request and in the stored record. Push uses an order of its own,
  // so the two must not be confused.
  enum Word { kEnable, kSelector, kMode, kType, kFirPreset, kSurroundParam };
  ULONG Size() const { return words_ * sizeof(LONG); }

  // The fields of `record` that differ from `previous` (all of them without one), in the engine's order;
  // stops at the first refusal.
  HRESULT Push(const LONG* record, const LONG* previous) {
    auto* sfx = Effect<IFxSfxEffect>();
    static constexpr struct {
      Word word;
      HRESULT (IFxSfxEffect::*call)(ULONG);
    } kOrder[] = {{kSelector, &IFxSfxEffect::SetSelector},   {kMode, &IFxSfxEffect::SetMode},
                  {kType, &IFxSfxEffect::SetType},           {kEnable, &IFxSfxEffect::Enable},
                  {kFirPreset, &IFxSfxEffect::SetFirPreset}, {kSurroundParam, &IFxSfxEffect::SetSurroundParam}};
    HRESULT hr = S_OK;
    for (const auto& step : kOrder) {
      // Skips the FIR preset and surround value in the short form, where words_ is 4.
      if (ULONG(step.word) >= words_) continue;
      if (previous && previous[step.word] == record[step.word]) continue;
      // Calls the setter through a member pointer, which lets one loop serve six different
      // methods.
      hr = (sfx->*step.call)(ULONG(record[step.word]));
      if (FAILED(hr)) return hr;
    }
    return hr;
  }

  NTSTATUS Load() override {
    // Both forms share the value: read as much as the long form holds and take this form's part, so the
    // short form keeps its values after the long form saved.
    LONG stored[kLongWords];
    // Fills the buffer with the defaults first, so that a stored value of just four words need not
    // supply the last two.
    std::memcpy(stored, kept_, sizeof stored);
    Read(u"SfxEffect", stored, sizeof stored);
    // Takes only this form's words; in the short form words 4 and 5 of kept_ stay at their
    // defaults.
    std::memcpy(kept_, stored, Size());
    auto* sfx = Effect<IFxSfxEffect>();
    sfx->Enable(ULONG(kept_[kEnable]));
    sfx->SetSelector(ULONG(kept_[kSelector]));
    sfx->SetMode(ULONG(kept_[kMode]));
    sfx->SetType(ULONG(kept_[kType]));
    if (words_ == kLongWords) {
      sfx->SetFirPreset(ULONG(kept_[kFirPreset]));
      sfx->SetSurroundParam(ULONG(kept_[kSurroundParam]));
    }
    return STATUS_SUCCESS;
  }

  ULONG words_;
  // Values in the order of Word: disabled, selector 0, mode 1, type 1, FIR preset 0 and surround
  // value 3.
  LONG kept_[kLongWords] = {0, 0, 1, 1, 0, 3};
};

// ---- enhancement processors: four records, each pushed word by word in the engine's slot order

struct EnhancementCall {
  // Index into the record's values, stored with the call because the engine's order can differ
  // from the word order.
  ULONG word;
  HRESULT (IFxSfx::*call)(LONG);
};
struct EnhancementRecord {
  ULONG propertyId;
  const WCHAR* valueName;
  // Counts both the words and the calls in use. Entries of calls beyond it are null, so loops must
  // stop here.
  ULONG words;
  LONG defaults[4];
  EnhancementCall calls[4];
};

// One entry per processor; lookup, loading and pushing all work from this table. Adaptive volume
// sends word 2 before word 1, so its defaults go out as 0, 70, 0: the switch, value 2, then value
// 1.
constexpr EnhancementRecord kEnhancementRecords[] = {
    {3001,
     u"VoiceClarityParam",
     3,
     {0, 7, 0, 0},
     {{0, &IFxSfx::SetVoiceClarityEnable}, {1, &IFxSfx::SetVoiceClarityLevel}, {2, &IFxSfx::SetVoiceClarityMode}}},
    {3002,
     u"VirtualBassParam",
     4,
     {0, 1, 5, 200},
     {{0, &IFxSfx::SetVirtualBassEnable},
      {1, &IFxSfx::SetVirtualBassValue1},
      {2, &IFxSfx::SetVirtualBassValue2},
      {3, &IFxSfx::SetVirtualBassValue3}}},
    {3003,
     u"AdaptiveVolumeParam",
     3,
     {0, 0, 70, 0},
     {{0, &IFxSfx::SetAdaptiveVolumeEnable},
      {2, &IFxSfx::SetAdaptiveVolumeValue2},
      {1, &IFxSfx::SetAdaptiveVolumeValue1}}},
    {3004, u"GlissaroParam", 2, {0, 7, 0, 0}, {{0, &IFxSfx::SetBrillianceEnable}, {1, &IFxSfx::SetBrillianceLevel}}},
};
// Also serves as the "no such record" answer of RecordOf, being one past the last valid index.
constexpr ULONG kEnhancementCount = ARRAYSIZE(kEnhancementRecords);

class CSfxParamSetting final : public CEffectSetting {
 public:
  static constexpr ULONG kTag = sim::PoolTagFromString("Toum");
  explicit CSfxParamSetting(const EffectSettingContext& context) : CEffectSetting(context, IID_IFxSfx) {
    // Copies all four default words of each record, so values_ is fully defined before Load reads
    // over it.
    for (ULONG r = 0; r < kEnhancementCount; ++r)
      std::memcpy(values_[r], kEnhancementRecords[r].defaults, sizeof values_[r]);
  }

  NTSTATUS Set(PVOID value, ULONG size) override {
    const ULONG r = RecordOf(value, size);
    if (r == kEnhancementCount) return STATUS_UNSUCCESSFUL;
    const EnhancementRecord& record = kEnhancementRecords[r];
    // Copies only the words this record has; RecordOf has already checked that the size covers
    // them.
    std::memcpy(values_[r], static_cast<EffectSettingRequest*>(value)->value, record.words * sizeof(LONG));
    Save(record.valueName, values_[r], record.words * sizeof(LONG));
    // The new values are kept and saved before they are pushed, so the engine's answers do not
    // affect the result.
    Push(r);
    return STATUS_SUCCESS;
  }
  NTSTATUS Get(PVOID value, ULONG size) override {
    const ULONG r = RecordOf(value, size);
    if (r == kEnhancementCount) return STATUS_UNSUCCESSFUL;
    std::memcpy(static_cast<EffectSettingRequest*>(value)->value, values_[r],
                kEnhancementRecords[r].words * sizeof(LONG));
    return STATUS_SUCCESS;
  }

 private:
  // The record a request names, or kEnhancementCount for a request that names none or is too short.
  static ULONG RecordOf(PVOID value, ULONG size) {
    auto* request = static_cast<EffectSettingRequest*>(value);
    if (!request || !request->value) return kEnhancementCount;
    for (ULONG r = 0; r < kEnhancementCount; ++r) {
      if (kEnhancementRecords[r].propertyId != request->propertyId) continue;
      // size measures the data behind the request's value pointer, not the request structure.
      // Property 3001 has three words and needs 12 bytes, so a size of 8 is answered like an
      // unknown id.
      return size < kEnhancementRecords[r].words * sizeof(LONG) ? kEnhancementCount : r;
    }
    return kEnhancementCount;
  }
  void Push(ULONG r) {
    auto* sfx = Effect<IFxSfx>();
    const EnhancementRecord& record = kEnhancementRecords[r];
    // Resends the whole record, even for one changed word, in the order of its calls.
    for (ULONG i = 0; i < record.words; ++i) (sfx->*record.calls[i].call)(values_[r][record.calls[i].word]);
  }
  NTSTATUS Load() override {
    for (ULONG r = 0; r < kEnhancementCount; ++r)
      Read(kEnhancementRecords[r].valueName, values_[r], kEnhancementRecords[r].words * sizeof(LONG));
    // Pushing starts only after all records have been read.
    for (ULONG r = 0; r < kEnhancementCount; ++r) Push(r);
    return STATUS_SUCCESS;
  }

  // Each row has room for the longest record; in shorter ones the spare words keep their default
  // of 0 and are neither saved nor sent.
  LONG values_[kEnhancementCount][4];
};

// ---- karaoke: the switch, pitch shift and vocal fading

class CKaraokeSetting final : public CEffectSetting {
 public:
  static constexpr ULONG kTag = sim::PoolTagFromString("MELV");
  static constexpr ULONG kRequestSize = 8;
  explicit CKaraokeSetting(const EffectSettingContext& context) : CEffectSetting(context, IID_IFxKaraoke) {}

  NTSTATUS Reserved7() override { return STATUS_SUCCESS; }

  NTSTATUS Set(PVOID value, ULONG size) override {
    if (!value || size < kRequestSize) return STATUS_UNSUCCESSFUL;
    auto* karaoke = Effect<IFxKaraoke>();
    const LONG selector = WordAt(value, 0);
    // The word at offset 4 is read twice, as a switch in its first byte and as a full level; the
    // selector decides which one is used.
    const BYTE enable = static_cast<const BYTE*>(value)[4];
    const LONG level = WordAt(value, 4);
    if (selector < 0) {
      pending_.Announce(value);
      return STATUS_SUCCESS;
    }
    switch (selector) {
      case kKaraoke:
        karaokeEnable_ = enable;
        karaoke->EnableKaraoke(enable);
        return SaveSwitch(u"EnableKaraoke", karaokeEnable_);
      case kPitchSwitch:
        // Without its feature bit, pitch shifting cannot be changed and stays off with level 0, as
        // Load left it. Vocal fading follows the same rule.
        if (!pitchAvailable_) return STATUS_INVALID_PARAMETER;
        pitchEnable_ = enable;
        karaoke->EnablePitchShift(enable);
        // Load reads this exact spelling, so both places have to change together or the stored
        // switch is no longer found.
        return SaveSwitch(u"EnablePithcShifit", pitchEnable_);
      case kPitchLevel:
        if (!pitchAvailable_) return STATUS_INVALID_PARAMETER;
        // The engine call is an argument here, so it has already run when SetLevel looks at its
        // result and decides whether to keep the level.
        return SetLevel(karaoke->SetPitchShiftLevel(level), &pitchLevel_, level, u"PithcShifitLevel");
      case kVocalSwitch:
        if (!vocalAvailable_) return STATUS_INVALID_PARAMETER;
        vocalEnable_ = enable;
        karaoke->EnableVocalFading(enable);
        return SaveSwitch(u"EnableVocalFading", vocalEnable_);
      case kVocalLevel:
        if (!vocalAvailable_) return STATUS_INVALID_PARAMETER;
        return SetLevel(karaoke->SetVocalFadingLevel(level), &vocalLevel_, level, u"VocalFadingLevel");
      default: return STATUS_INVALID_PARAMETER;
    }
  }

  NTSTATUS Get(PVOID value, ULONG size) override {
    if (!value || size < kRequestSize) return STATUS_UNSUCCESSFUL;
    pending_.Take(value);  // without an announcement the caller's selector counts
    auto* out = static_cast<BYTE*>(value);
    // Needs no check for available features: where one is absent, Load has left its switch at 0
    // and its level at 0 for pitch or 50 for vocal fading.
    switch (WordAt(value, 0)) {
      case kKaraoke: out[4] = karaokeEnable_; return STATUS_SUCCESS;
      case kPitchSwitch: out[4] = pitchEnable_; return STATUS_SUCCESS;
      case kVocalSwitch: out[4] = vocalEnable_; return STATUS_SUCCESS;
      case kPitchLevel: std::memcpy(out + 4, &pitchLevel_, 4); return STATUS_SUCCESS;
      case kVocalLevel: std::memcpy(out + 4, &vocalLevel_, 4); return STATUS_SUCCESS;
      default: return STATUS_INVALID_PARAMETER;
    }
  }

 private:
  // The numbers 0 to 4 are what callers send, so the order is fixed.
  enum Selector { kKaraoke, kPitchSwitch, kPitchLevel, kVocalSwitch, kVocalLevel };

  NTSTATUS SaveSwitch(PCWSTR name, BYTE enable) {
    // Widens the byte to a ULONG, the width ReadSwitch expects of the stored value.
    const ULONG stored = enable;
    Save(name, &stored, sizeof stored);
    return STATUS_SUCCESS;
  }
  // A level the engine refuses is neither kept nor saved.
  NTSTATUS SetLevel(HRESULT hr, LONG* kept, LONG level, PCWSTR name) {
    if (FAILED(hr)) return StatusFromEngine(hr);
    *kept = level;
    Save(name, kept, sizeof *kept);
    return STATUS_SUCCESS;
  }
  static BYTE ReadSwitch(CKaraokeSetting& self, PCWSTR name) {
    // Starts at 0, so a switch that was not stored comes out as off.
    ULONG stored = 0;
    self.Read(name, &stored, sizeof stored);
    return BYTE(stored & 0xFF);
  }

  NTSTATUS Load() override {
    auto* karaoke = Effect<IFxKaraoke>();
    // The feature bits are turned into flags first, because the rest of Load and later Set depend
    // on them.
    pitchAvailable_ = (EffectFeatures() & RvEffectKaraokeFirst) ? 1 : 0;
    vocalAvailable_ = (EffectFeatures() & RvEffectKaraokeSecond) ? 1 : 0;
    karaokeEnable_ = ReadSwitch(*this, u"EnableKaraoke");
    karaoke->EnableKaraoke(karaokeEnable_);
    if (pitchAvailable_) {
      Read(u"PithcShifitLevel", &pitchLevel_, sizeof pitchLevel_);
      karaoke->SetPitchShiftLevel(pitchLevel_);
      pitchEnable_ = ReadSwitch(*this, u"EnablePithcShifit");
    } else {
      // Without the feature the engine is still given a definite state, level 0 and switch off,
      // and stored values are not looked at.
      karaoke->SetPitchShiftLevel(0);
      pitchEnable_ = 0;
    }
    // Runs in both cases, after the level is set, so the effect is never enabled before its level
    // has been sent.
    karaoke->EnablePitchShift(pitchEnable_);
    vocalLevel_ = 50;
    if (vocalAvailable_) {
      Read(u"VocalFadingLevel", &vocalLevel_, sizeof vocalLevel_);
      karaoke->SetVocalFadingLevel(vocalLevel_);
      vocalEnable_ = ReadSwitch(*this, u"EnableVocalFading");
    } else {
      // Sends the same 50 that vocalLevel_ holds, so the engine and Get agree even though the
      // feature is absent.
      karaoke->SetVocalFadingLevel(50);
      vocalEnable_ = 0;
    }
    karaoke->EnableVocalFading(vocalEnable_);
    return STATUS_SUCCESS;
  }

  PendingRead<kRequestSize> pending_;
  BYTE pitchAvailable_ = 0;
  BYTE vocalAvailable_ = 0;
  BYTE karaokeEnable_ = 0;
  BYTE pitchEnable_ = 0;
  BYTE vocalEnable_ = 0;
  LONG pitchLevel_ = 0;
  LONG vocalLevel_ = 50;
};

}  // namespace

// Creates the object for an id. Both surround ids share one class and differ only in the number of
// words, 4 or 6. An unknown id gives an error and leaves *setting unwritten.
NTSTATUS MakeSurroundEffectSetting(ULONG id, const EffectSettingContext& context, IEffectSetting** setting) {
  switch (id) {
    case kSettingSurroundShort: return MakeEffectSetting<CSfxEffectSetting>(context, setting, kShortWords);
    case kSettingSurroundLong:
      return MakeEffectSetting<CSfxEffectSetting>(context, setting, CSfxEffectSetting::kLongWords);
    case kSettingEnhancement: return MakeEffectSetting<CSfxParamSetting>(context, setting);
    case kSettingKaraoke: return MakeEffectSetting<CKaraokeSetting>(context, setting);
    default: return STATUS_INVALID_PARAMETER;
  }
}
